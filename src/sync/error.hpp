#pragma once
// The error of every sync and share operation, and its display text.
#include <cstdint>
#include <string>

namespace qx::sync {

enum class SyncErrorKind : uint8_t {
  File,        // "file error: " + the I/O error's text
  NotAllowed,  // text + " is not something sync may send"
  TooLarge,    // text + " is too large to sync"
  HeldBack,    // "held back: " + text
  Damaged,     // "damaged data: " + text
  NotSetUp,    // "sync is not set up: " + text
  BadAddress,  // "bad server address: " + text
  Server,      // "server problem: " + text
  Other,       // the text alone
  BadJson,     // "bad JSON: " + text
};

struct SyncError {
  SyncErrorKind kind = SyncErrorKind::Other;
  std::string text;
  friend bool operator==(const SyncError&, const SyncError&) = default;
};

// The text users see.
std::string sync_error_display(const SyncError& e);

}  // namespace qx::sync
