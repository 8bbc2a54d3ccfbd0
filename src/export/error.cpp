/*
 * Turns error values into display text and builds the I/O errors. export_error_text chooses by
 * kind and passes a nested I/O error on to io_error_text, so an Os error reads "cannot write the
 * file: " plus the system's text.
 */
#include "export/error.hpp"

#include <cerrno>
#include <cstring>

namespace qx::exporter {

std::string io_error_text(const IoError& e) {
  switch (e.kind) {
    case IoErrorKind::Os:
      return std::strerror(e.os_error);
    case IoErrorKind::InvalidInput:
      return e.message;
    case IoErrorKind::WriteZero:
      return "failed to write whole buffer";
  }
  return "unknown I/O error";
}

IoError io_error_from_errno() {
  // Has to run before another call changes errno; a zero errno becomes EIO, so the error carries a
  // real code.
  return IoError{IoErrorKind::Os, errno != 0 ? errno : EIO, {}};
}

IoError io_error_invalid(std::string message) {
  return IoError{IoErrorKind::InvalidInput, 0, std::move(message)};
}

std::string export_error_text(const ExportError& e) {
  switch (e.kind) {
    case ExportErrorKind::Store:
      return "cannot read the recording: " + store::store_error_text(e.store);
    case ExportErrorKind::Io:
      return "cannot write the file: " + io_error_text(e.io);
    case ExportErrorKind::NoData:
    case ExportErrorKind::Invalid:
      return e.message;
    case ExportErrorKind::Cancelled:
      return "export cancelled";
  }
  return "export failed";
}

}  // namespace qx::exporter
