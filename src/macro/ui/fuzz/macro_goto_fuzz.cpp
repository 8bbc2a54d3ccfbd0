// Arbitrary deep-link targets: no crash; a recognised page always leaves a finite scroll
// offset (or none), and the page id of the target's head.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "macro/ui/shell/shell.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::macro_ui;
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  MacroTabState s;
  const bool ok = macro_goto(s, target);
  if (!ok) {
    if (s.page_changed || s.scroll_hold || s.selected_sector) std::abort();
    return 0;
  }
  if (macro_page_id(s.page) != target.substr(0, target.find(':'))) std::abort();
  if (s.scroll_hold && !std::isfinite(s.scroll_hold->first)) std::abort();
  return 0;
}
