// The line reader over arbitrary bytes: every byte is counted, no blank line is
// returned, and each line splits into one more field than it has delimiters outside
// quotes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "import/line_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t delims[] = {',', '\t', ';', '|'};
  const uint8_t delim = delims[data[0] % 4];
  const int fd = ::memfd_create("line", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) std::abort();
  ::lseek(fd, 0, SEEK_SET);
  qx::import::CsvLineReader reader(fd, delim);
  uint64_t lines = 0;
  for (;;) {
    auto r = reader.next();
    if (!r) std::abort();
    if (!*r) break;
    ++lines;
    const std::string_view line = reader.line();
    if (line.empty()) std::abort();
    size_t delimiters = 0;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      if (static_cast<uint8_t>(c) == delim && !quoted) ++delimiters;
    }
    if (reader.fields().size() != delimiters + 1) std::abort();
    uint32_t prev = 0;
    for (const auto& s : reader.fields()) {
      if (s.start < prev || s.end < s.start || s.end > line.size()) std::abort();
      prev = s.end;
    }
  }
  if (reader.byte_count() != size - 1 || reader.line_count() < lines) std::abort();
  return 0;
}
