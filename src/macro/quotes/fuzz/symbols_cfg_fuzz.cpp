// Any symbols.cfg text must parse or fail with a "symbols.cfg" message; a parsed universe
// has at least one group and a 16-digit fingerprint.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "macro/quotes/universe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto u = qx::macro::universe_parse(text);
  if (!u) {
    if (u.error().rfind("symbols.cfg", 0) != 0) std::abort();
    return 0;
  }
  if (u->groups.empty() || u->fingerprint.size() != 16) std::abort();
  (void)qx::macro::universe_symbols_unique(u->groups);
  return 0;
}
