// Start and end texts of any bytes in every zone: a range that is read has
// its start before its end and a description; a refusal is one of the two
// messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backtest/dates.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const auto zone = static_cast<qx::core::ZoneKind>(data[0] % 10);
  const int16_t offset = static_cast<int16_t>(int(data[1]) * 8 - 1024);
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t cut = rest.find('|');
  const std::string_view start = rest.substr(0, cut);
  const std::string_view end = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  auto r = qx::backtest::parse_date_range(start, end, zone, offset);
  if (r) {
    if (r->start_ns >= r->end_ns || r->description.empty()) std::abort();
  } else if (r.error() != "the start must be before the end" &&
             r.error().find(" is not a date (YYYY-MM-DD [HH:MM])") == std::string::npos) {
    std::abort();
  }
  (void)qx::backtest::parse_date_time_text(rest);
  return 0;
}
