#pragma once
// Reads a delimited text file line by line through one 1 MiB buffer: drops line
// ends, a byte-order mark on the first line and blank lines, and splits each line
// into field spans at the delimiter outside double quotes. Fields are not copied.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::import {

// One field of the current line: [start, end) byte offsets, quotes kept.
struct FieldSpan {
  uint32_t start = 0;
  uint32_t end = 0;
};

inline constexpr size_t kLineReadBuffer = 1 << 20;
// A longer line is refused: a file without line ends would otherwise be read whole.
inline constexpr size_t kMaxLineBytes = size_t{64} << 20;

class CsvLineReader {
 public:
  // Takes ownership of the open descriptor.
  CsvLineReader(int fd, uint8_t delimiter);
  ~CsvLineReader();
  CsvLineReader(const CsvLineReader&) = delete;
  CsvLineReader& operator=(const CsvLineReader&) = delete;

  // True: a line was read; false: end of file; error: the system's text, or
  // "line {} is longer than 64 MiB".
  std::expected<bool, std::string> next();

  std::string_view line() const { return line_; }
  std::span<const FieldSpan> fields() const { return spans_; }
  // Every line read so far, blank ones included; the 1-based number of the last one returned.
  uint64_t line_count() const { return line_count_; }
  // Every byte consumed so far, line ends included.
  uint64_t byte_count() const { return byte_count_; }

 private:
  bool fill();
  int fd_;
  uint8_t delim_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  int read_errno_ = 0;
  bool eof_ = false;
  std::string carry_;
  std::string_view line_;
  std::vector<FieldSpan> spans_;
  uint64_t line_count_ = 0;
  uint64_t byte_count_ = 0;
};

// Opens a file for reading; the system's error text on failure.
std::expected<int, std::string> csv_open_file(const std::string& path);

// The length of an open file, 0 when it cannot be read.
uint64_t csv_file_length(int fd);

// The system's text for an errno value.
std::string os_error_text(int err);

}  // namespace qx::import
