// Arbitrary texts as Lab dates: no crash, and an accepted date within the nanosecond
// time line (1677 to 2262) prints as a text that reads back as the same day (blanks,
// signs and unpadded pieces are accepted, so the printed form is the canonical one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "macro/ui/pages/lab.hpp"
#include "macro/ui/pages/pages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::macro_ui;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto day = lab_date_parse(text);
  if (!day || *day < -106751 || *day > 106750) return 0;
  if (lab_date_parse(macro_date_text(*day * 86'400'000'000'000)) != day) std::abort();
  return 0;
}
