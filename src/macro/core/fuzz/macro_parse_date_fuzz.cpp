// Arbitrary texts as dates: no crash, and an accepted period is a non-empty span of
// whole days on the time line (a period beyond it is refused, never saturated).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "macro/core/dates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::macro;
  const auto p = macro_parse_date_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!p) return 0;
  if (p->end <= p->start || p->start % kNsPerDay != 0 || p->end % kNsPerDay != 0) std::abort();
  return 0;
}
