#pragma once
// The error value of every store operation.
#include <cstdint>
#include <string>

namespace qx::store {

enum class StoreErrorKind : uint8_t { Io, BadHeader, UnsupportedVersion, NotSealed, Corrupt };

// One store failure. `text` is a static text for BadHeader and Corrupt; `os_error`
// is the errno of an Io failure; `version` the version refused by UnsupportedVersion.
struct StoreError {
  StoreErrorKind kind = StoreErrorKind::Io;
  int os_error = 0;
  const char* text = "";
  uint32_t version = 0;

  static StoreError io(int err) { return StoreError{StoreErrorKind::Io, err, "", 0}; }
  static StoreError bad_header(const char* t) { return StoreError{StoreErrorKind::BadHeader, 0, t, 0}; }
  static StoreError unsupported_version(uint32_t v) { return StoreError{StoreErrorKind::UnsupportedVersion, 0, "", v}; }
  static StoreError not_sealed() { return StoreError{StoreErrorKind::NotSealed, 0, "", 0}; }
  static StoreError corrupt(const char* t) { return StoreError{StoreErrorKind::Corrupt, 0, t, 0}; }
};

// The display text: "qx-store I/O error: ...", "qx-store bad header: ...", ...
std::string store_error_text(const StoreError& e);

// Io from the calling thread's errno (EIO when errno is 0).
StoreError store_io_error_from_errno();

}  // namespace qx::store
