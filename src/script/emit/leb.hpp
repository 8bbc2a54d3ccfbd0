#pragma once
// LEB128 integers as WebAssembly encodes immediates and sizes.
#include <cstdint>
#include <string_view>
#include <vector>

namespace qx::script {

inline void write_uleb(std::vector<std::uint8_t>& out, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    out.push_back(v ? (b | 0x80) : b);
  } while (v);
}

inline void write_sleb(std::vector<std::uint8_t>& out, std::int64_t v) {
  for (;;) {
    std::uint8_t b = v & 0x7f;
    v >>= 7;  // arithmetic shift
    bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
    out.push_back(done ? b : (b | 0x80));
    if (done) return;
  }
}

// A module section: its id, its byte length and its content.
inline void write_section(std::vector<std::uint8_t>& out, std::uint8_t id, const std::vector<std::uint8_t>& content) {
  out.push_back(id);
  write_uleb(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
}

// A name as sections write it: its byte length, then its bytes.
inline void write_name(std::vector<std::uint8_t>& out, std::string_view s) {
  write_uleb(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace qx::script
