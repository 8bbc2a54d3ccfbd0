/*
 * Builds display text from the field that fits a StoreError's kind, and captures errno as an Io
 * error.
 */
#include "store/error.hpp"

#include <cerrno>
#include <cstring>

namespace qx::store {

std::string store_error_text(const StoreError& e) {
  switch (e.kind) {
    case StoreErrorKind::Io: {
      char buf[256];
      // GNU strerror_r may return a static string instead of filling buf.
      const char* msg = strerror_r(e.os_error, buf, sizeof buf);
      // msg may point into buf, so its text is copied into the result before buf goes away.
      return std::string("qx-store I/O error: ") + msg;
    }
    case StoreErrorKind::BadHeader:
      return std::string("qx-store bad header: ") + e.text;
    case StoreErrorKind::UnsupportedVersion:
      return "qx-store unsupported format version " + std::to_string(e.version);
    case StoreErrorKind::NotSealed:
      return "qx-store: the day is not sealed";
    case StoreErrorKind::Corrupt:
      return std::string("qx-store corrupt recording: ") + e.text;
  }
  // Reached only when kind holds a value outside the enumerators.
  return "qx-store";
}

// Call it before anything else can overwrite errno.
StoreError store_io_error_from_errno() {
  return StoreError::io(errno != 0 ? errno : EIO);
}

}  // namespace qx::store
