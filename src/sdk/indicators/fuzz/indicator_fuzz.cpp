// libFuzzer target for the standard indicators: an overlay's settings (from a
// layout, so outside input) and any run of bars, numbers going forward, back
// or staying. Building either succeeds or answers a message; feeding never
// fails, every point is finite and each series holds one point per bar
// number, in increasing order.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bars/series.hpp"
#include "core/json.hpp"
#include "core/view.hpp"
#include "sdk/indicators/indicator.hpp"

namespace {

int64_t take(const uint8_t*& p, const uint8_t* end) {
  uint64_t v = 0;
  size_t n = std::min<size_t>(8, size_t(end - p));
  std::memcpy(&v, p, n);
  p += n;
  return int64_t(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  if (size < 1) return 0;
  auto rows = sdk::indicator_catalogue();
  const sdk::IndicatorSpec& row = rows[data[0] % rows.size()];
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(end - p)));
  std::string_view text(reinterpret_cast<const char*>(p), size_t((nul ? nul : end) - p));
  p = nul ? nul + 1 : end;
  auto settings = core::json_parse(text);
  if (!settings) return 0;
  auto ind = sdk::indicator_by_name(row.name, *settings);
  if (!ind) {
    if (ind.error().empty()) std::abort();
    return 0;
  }
  core::SeriesList out;
  uint64_t number = 0, last = 0;
  bool fed = false;
  while (end - p >= 9) {
    uint8_t op = *p++;
    // Small prices and volumes most of the time, any 64-bit value now and then.
    bars::Bar b;
    b.open_time = take(p, end);
    int64_t base = op & 0x80 ? take(p, end) / 4 : int64_t(op & 0x3f) * 1000;
    b.open = b.close = base + int64_t(op & 7);
    b.high = base + int64_t(op & 0x18);
    b.low = base - int64_t(op & 0x60);
    b.volume = op & 0x40 ? int64_t(op & 0x0f) : 0;
    switch (op % 3) {
      case 0:
        ++number;
        break;
      case 1:
        number = number > 0 ? number - (op % 5) % (number + 1) : 0;
        break;
      default:
        break;
    }
    // A feed that starts again from an earlier bar empties the written points first, as
    // the chart does: the indicator's lines are then written anew from that bar.
    if (fed && number < last)
      for (core::OutputSeries& s : out.series) s.points.clear();
    b.index = last = number;
    fed = true;
    (*ind)->update(b, out);
  }
  for (const core::OutputSeries& s : out.series) {
    for (size_t i = 0; i < s.points.size(); ++i) {
      if (!std::isfinite(s.points[i].value)) std::abort();
      if (i > 0 && s.points[i].time <= s.points[i - 1].time) std::abort();
    }
  }
  return 0;
}
