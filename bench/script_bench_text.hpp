#pragma once
// Benchmark scripts of a given size: a head, then copies of a block with
// "{n}" replaced by the copy's number, as many as fit in `bytes`.
#include <cstddef>
#include <string>
#include <string_view>

namespace qx::bench {

inline std::string script_text(std::string_view head, std::string_view block, size_t bytes) {
  std::string s(head);
  for (int n = 0; s.size() < bytes; n++) {
    std::string b(block);
    for (size_t p = b.find("{n}"); p != std::string::npos; p = b.find("{n}", p)) b.replace(p, 3, std::to_string(n));
    if (s.size() + b.size() > bytes) break;
    s += b;
  }
  return s;
}

}  // namespace qx::bench
