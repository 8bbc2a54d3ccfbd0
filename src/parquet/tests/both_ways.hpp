#pragma once
// A file's bytes read from a file descriptor (where fixed-width chunks may be read
// straight into their columns) and from memory (always the general way): whether
// both agree on every chunk, in values and in errors. Shared by the tests and the
// fuzz target.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "parquet/reader.hpp"

namespace qx::parquet {

inline bool same_column(const ColumnValues& a, const ColumnValues& b) {
  return a.entries == b.entries && a.defined == b.defined && a.i32 == b.i32 && a.i64 == b.i64 &&
         a.f64.size() == b.f64.size() &&
         (a.f64.empty() || std::memcmp(a.f64.data(), b.f64.data(), a.f64.size() * sizeof(double)) == 0) &&
         a.bytes.size() == b.bytes.size() && [&] {
           for (size_t i = 0; i < a.bytes.size(); ++i)
             if (a.bytes[i] != b.bytes[i]) return false;
           return true;
         }();
}

// Empty when both ways agree, else what differs.
inline std::string read_both_ways_mismatch(const std::string& bytes) {
  const int fd = ::memfd_create("parquet-both-ways", MFD_CLOEXEC);
  if (fd < 0) return "no memfd";
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return "memfd write failed";
    }
    done += size_t(n);
  }
  auto file = ParquetReader::open("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  auto mem = ParquetReader::from_bytes(bytes);
  if (bool(file) != bool(mem)) return "open differs";
  if (!file) return file.error().text == mem.error().text ? "" : "open error differs";
  for (size_t g = 0; g < mem->num_row_groups(); ++g)
    for (size_t c = 0; c < mem->num_columns(); ++c) {
      // into an empty column and behind values already read, as row groups follow
      for (const size_t ahead : {size_t(0), size_t(3)}) {
        ColumnValues a, b;
        a.type = b.type = *mem->column(c).type;
        for (ColumnValues* v : {&a, &b})
          for (size_t k = 0; k < ahead; ++k) {
            v->i32.push_back(int32_t(k));
            v->i64.push_back(int64_t(k));
            v->f64.push_back(double(k));
            ++v->entries;
          }
        const auto ra = file->read_chunk(g, c, a);
        const auto rb = mem->read_chunk(g, c, b);
        const std::string at = " (group " + std::to_string(g) + ", column " + std::to_string(c) + ")";
        if (bool(ra) != bool(rb)) return "read differs" + at;
        if (!ra && ra.error().text != rb.error().text) return "error differs" + at + ": " + ra.error().text;
        if (!same_column(a, b)) return "values differ" + at;
      }
    }
  return "";
}

}  // namespace qx::parquet
