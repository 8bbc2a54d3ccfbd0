#pragma once
// Errors of the export: a file I/O failure (the system's or the Parquet writer's own
// check) and the export's error with its display text.
#include <cstdint>
#include <string>

#include "store/error.hpp"

namespace qx::exporter {

// What kind of I/O failure: the system's errno, a refused input, or a write that took nothing.
enum class IoErrorKind : uint8_t { Os, InvalidInput, WriteZero };

struct IoError {
  IoErrorKind kind = IoErrorKind::Os;
  int os_error = 0;     // Os only
  std::string message;  // InvalidInput only
};

// The system's text for Os, the message for InvalidInput, "failed to write whole buffer" for WriteZero.
std::string io_error_text(const IoError& e);
IoError io_error_from_errno();
IoError io_error_invalid(std::string message);

enum class ExportErrorKind : uint8_t { Store = 0, Io = 1, NoData = 2, Invalid = 3, Cancelled = 4 };

struct ExportError {
  ExportErrorKind kind = ExportErrorKind::Io;
  store::StoreError store;  // Store
  IoError io;               // Io
  std::string message;      // NoData, Invalid

  static ExportError from_store(const store::StoreError& e) { return {ExportErrorKind::Store, e, {}, {}}; }
  static ExportError from_io(IoError e) { return {ExportErrorKind::Io, {}, std::move(e), {}}; }
  static ExportError no_data(std::string m) { return {ExportErrorKind::NoData, {}, {}, std::move(m)}; }
  static ExportError invalid(std::string m) { return {ExportErrorKind::Invalid, {}, {}, std::move(m)}; }
  static ExportError cancelled() { return {ExportErrorKind::Cancelled, {}, {}, {}}; }
};

// "cannot read the recording: …", "cannot write the file: …", the message, or "export cancelled".
std::string export_error_text(const ExportError& e);

}  // namespace qx::exporter
