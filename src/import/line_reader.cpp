/*
 * Turns a file descriptor into a sequence of non-blank lines with field spans, and wraps the few
 * system calls this needs. next() refills the shared buffer through fill() and hands out views
 * into it, or into carry_ for a line that crosses a refill. A line and its spans therefore hold
 * only until the following next() call. Reading stops at end of file, at a system error or at a
 * line over the limit.
 */
#include "import/line_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx::import {

CsvLineReader::CsvLineReader(int fd, uint8_t delimiter) : fd_(fd), delim_(delimiter), buf_(new char[kLineReadBuffer]) {
  carry_.reserve(512);
  spans_.reserve(32);
}

CsvLineReader::~CsvLineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool CsvLineReader::fill() {
  pos_ = 0;
  len_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.get(), kLineReadBuffer);
    if (n < 0) {
      // A read interrupted by a signal is tried again and isn't reported as an error.
      if (errno == EINTR) continue;
      read_errno_ = errno;
      return false;
    }
    if (n == 0) eof_ = true;
    len_ = static_cast<size_t>(n);
    return true;
  }
}

std::expected<bool, std::string> CsvLineReader::next() {
  for (;;) {
    // Gather one physical line up to and including its LF. A line that lies inside
    // the buffer is used in place; one that crosses a refill is copied.
    carry_.clear();
    bool copied = false;
    const char* start = nullptr;
    size_t size = 0;
    for (;;) {
      if (pos_ == len_) {
        if (eof_) break;
        // fill() overwrites the buffer, so the part of the line gathered so far must be saved
        // first.
        if (copied || size > 0) {
          carry_.append(start, size);
          copied = true;
          size = 0;
        }
        if (!fill()) return std::unexpected(os_error_text(read_errno_));
        if (len_ == 0) break;
      }
      const char* from = buf_.get() + pos_;
      const void* lf = std::memchr(from, '\n', len_ - pos_);
      const size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - from) + 1 : len_ - pos_;
      if (size == 0) start = from;
      size += take;
      pos_ += take;
      // Checked while gathering, so memory stays bounded even without line ends. The two extra
      // bytes leave room for CR and LF; the exact limit is tested once they are removed.
      if (carry_.size() + size > kMaxLineBytes + 2) {
        return std::unexpected("line " + std::to_string(line_count_ + 1) + " is longer than 64 MiB");
      }
      if (lf) break;
    }
    if (copied) {
      carry_.append(start, size);
      start = carry_.data();
      size = carry_.size();
    }
    // A blank line still has its LF at this point, so zero bytes can only mean end of file.
    if (size == 0) return false;
    byte_count_ += size;
    ++line_count_;
    while (size > 0 && (start[size - 1] == '\n' || start[size - 1] == '\r')) --size;
    if (size > kMaxLineBytes) {
      return std::unexpected("line " + std::to_string(line_count_) + " is longer than 64 MiB");
    }
    if (line_count_ == 1 && size > 2 && std::memcmp(start, "\xEF\xBB\xBF", 3) == 0) {
      start += 3;
      size -= 3;
    }
    bool blank = true;
    for (size_t i = 0; i < size; ++i) {
      const char c = start[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') {
        blank = false;
        break;
      }
    }
    if (blank) continue;
    line_ = std::string_view(start, size);
    spans_.clear();
    bool quoted = false;
    uint32_t field_start = 0;
    const char delim = static_cast<char>(delim_);
    // A doubled quote toggles twice and changes nothing. For a,"b,c",d the spans are [0,1), [2,7)
    // and [8,9). The quote state starts afresh on each line, so a quoted field can't continue on
    // the next one.
    for (uint32_t i = 0; i < size; ++i) {
      const char c = start[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (c == delim && !quoted) {
        spans_.push_back(FieldSpan{field_start, i});
        field_start = i + 1;
      }
    }
    spans_.push_back(FieldSpan{field_start, static_cast<uint32_t>(size)});
    return true;
  }
}

std::expected<int, std::string> csv_open_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    // Opening a folder read-only succeeds on Linux and only reading fails, so the error is raised
    // here instead.
    return std::unexpected(os_error_text(EISDIR));
  }
  return fd;
}

uint64_t csv_file_length(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::string os_error_text(int err) {
  char buf[256];
  // This is the GNU form, which returns the text and may leave buf unused; read the returned
  // pointer, not buf.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

}  // namespace qx::import
