#pragma once
// Errors of the Parquet module: a kind and a short lower-case text naming what was
// wrong with the file or the request.
#include <cstdint>
#include <string>

namespace qx::parquet {

enum class ParquetErrc : uint8_t {
  Io,           // the system refused a read or a write
  Format,       // the bytes are not a valid Parquet file
  Unsupported,  // valid, but a feature we do not read (encryption, LZO, nesting, ...)
  Mismatch,     // the file does not hold what the caller asked for
  Schema,       // a message text that does not parse
  Memory,       // the system has no room for what the file holds
};

struct ParquetError {
  ParquetErrc code = ParquetErrc::Format;
  std::string text;
};

// The error's display text.
inline const std::string& parquet_error_text(const ParquetError& e) {
  return e.text;
}

inline ParquetError format_error(std::string text) {
  return ParquetError{ParquetErrc::Format, std::move(text)};
}

}  // namespace qx::parquet
