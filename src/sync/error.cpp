/*
 * Turns a sync error into one line for display by joining a fixed phrase for its kind with its
 * text, which comes first for some kinds and so has to read as the subject of the sentence.
 */
#include "sync/error.hpp"

namespace qx::sync {

std::string sync_error_display(const SyncError& e) {
  switch (e.kind) {
    case SyncErrorKind::File:
      return "file error: " + e.text;
    case SyncErrorKind::NotAllowed:
      return e.text + " is not something sync may send";
    case SyncErrorKind::TooLarge:
      return e.text + " is too large to sync";
    case SyncErrorKind::HeldBack:
      return "held back: " + e.text;
    case SyncErrorKind::Damaged:
      return "damaged data: " + e.text;
    case SyncErrorKind::NotSetUp:
      return "sync is not set up: " + e.text;
    case SyncErrorKind::BadAddress:
      return "bad server address: " + e.text;
    case SyncErrorKind::Server:
      return "server problem: " + e.text;
    case SyncErrorKind::Other:
      return e.text;
    case SyncErrorKind::BadJson:
      return "bad JSON: " + e.text;
  }
  // Reached when the kind matches no case.
  return e.text;
}

}  // namespace qx::sync
