// Feeds outside text to what a saved run's settings and a tester link can
// hold: the settings reader keeps its clamps, the link parsers stay in range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/tester/saved_runs.hpp"
#include "app/tester/tester_links.hpp"

using namespace qx::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  NextRunInputs s;
  saved_settings_apply(s, text);
  if (s.common.direction > 3 || !(s.common.size >= 0) || !std::isfinite(s.common.size) || s.candle_seconds < 1 ||
      s.candle_seconds > 86'400)
    std::abort();
  if (tester_link_line(text) == 0) std::abort();
  (void)tester_link_time(text);
  (void)tester_paths_equal(text, text.substr(size / 2));
  return 0;
}
