// Any text must parse or fail with a message under its source label; a parsed file has
// members in every pool and a 16-digit checksum in its source.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "macro/signals/pools.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto c = qx::macro::pools_cfg_parse_text(text, "fuzz");
  if (!c) {
    if (c.error().rfind("fuzz: ", 0) != 0) std::abort();
    return 0;
  }
  for (const auto& p : c->pools)
    if (p.members.empty()) std::abort();
  if (c->source.size() != std::string_view("fuzz (checksum 0123456789abcdef)").size()) std::abort();
  return 0;
}
