/*
 * Turns a frame's bars and trades into line and histogram series, pane headers and per-trade
 * candles for the panes below the price. A frame without bars or panes clears the series and
 * leaves only the indicator headers. Otherwise a key made from the inputs decides whether to build
 * at all, and a build writes over the storage of the last one. The candle layout is reset here
 * when the per-trade candles differ, or when the pane kinds are cleared.
 */
#include "sdk/panels/chart/lower_panes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "scene/candle/candle_chart.hpp"
#include "sdk/docs/chart_sections.hpp"

namespace qx::sdk {
namespace {

// A bar whose delta has this value has no known delta; test for it before doing arithmetic on the
// delta.
constexpr int64_t kUnknown = std::numeric_limits<int64_t>::min();
constexpr int64_t kBias = int64_t{1} << 40;

int64_t saturate(__int128 v) {
  return static_cast<int64_t>(
      std::clamp<__int128>(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
}

struct PaneRow {
  std::string_view name;
  std::string_view header;
  uint8_t kind;
};
constexpr PaneRow kRows[] = {
    {"volume", "Volume", kPaneVolume},
    {"buy_sell", "Buy / sell volume", kPaneBuySell},
    {"delta_hist", "Delta histogram", kPaneDeltaHist},
    {"cvd_line", "Cumulative delta", kPaneCvdLine},
    {"delta_candles", "Delta candles", kPaneDeltaCandles},
    {"cvd_candles", "Cumulative delta candles", kPaneCvdCandles},
    {"cvd_trades", "Cumulative delta (every trade)", kPaneCvdTrades},
    {"acceptance", "Acceptance", kPaneAcceptance},
};

// A pane id indexes `kPaneNames`, and the name found there picks the row, so `kRows` need not
// follow id order. An id out of range, or a name with no row, gives null and the build skips that
// pane.
const PaneRow* row_of(uint8_t pane_id) {
  if (pane_id >= std::size(kPaneNames)) return nullptr;
  for (const PaneRow& r : kRows)
    if (r.name == kPaneNames[pane_id]) return &r;
  return nullptr;
}

// The bar's cumulative delta with the offset of the last table entry at or
// before its index; none while its delta is unknown.
std::optional<int64_t> cum_delta_of(const scene::CandleBar& b, std::span<const std::pair<int64_t, int64_t>> offsets) {
  if (b.delta == kUnknown) return std::nullopt;
  if (offsets.empty()) return b.cum_delta;
  const __int128 key = static_cast<__int128>(b.index) - kBias;
  // Finds the first entry past the key, so the one before it applies; the table must be sorted by
  // index. With entries (10, 5) and (20, 8), key 15 adds 5 and key 9 adds nothing.
  auto it = std::upper_bound(offsets.begin(), offsets.end(), key,
                             [](__int128 k, const std::pair<int64_t, int64_t>& e) { return k < e.first; });
  if (it == offsets.begin()) return b.cum_delta;
  return saturate(static_cast<__int128>(b.cum_delta) + std::prev(it)->second);
}

// The next series of the frame, reusing the storage of the one built there before.
LineSeries& series(LowerPanes& lp, size_t& used, uint32_t id, uint32_t color, uint8_t bar_style, uint8_t pane) {
  if (used == lp.pane_series.size()) lp.pane_series.emplace_back().points.reserve(4);
  LineSeries& s = lp.pane_series[used++];
  s.points.clear();
  s.series_id = id;
  s.color = color;
  s.bar_style = bar_style;
  s.pane = pane;
  return s;
}

void push(LineSeries& s, const scene::CandleBar& b, double v) {
  s.points.push_back(LinePoint{static_cast<int64_t>(b.index), v});
}

void build_series(LowerPanes& lp, size_t& used, uint8_t kind, const LowerPanesInput& in,
                  const scene::ChartStyle& style) {
  const uint32_t up = style.body_up, down = style.body_down;
  switch (kind) {
    case kPaneVolume: {
      LineSeries& s = series(lp, used, 1000, style.text_dim, 1, kind);
      for (const scene::CandleBar& b : in.bars) push(s, b, static_cast<double>(b.volume));
      break;
    }
    case kPaneBuySell: {
      LineSeries& buy = series(lp, used, 1010, up, 1, kind);
      LineSeries& sell = series(lp, used, 1011, down, 1, kind);
      for (const scene::CandleBar& b : in.bars) {
        if (b.delta == kUnknown) continue;
        // Volume is buys plus sells and delta is buys minus sells, so volume 10 with delta 4 gives
        // 7 bought and 3 sold. Sells are negated to hang below zero, and 128 bits keep the sum
        // from overflowing.
        const __int128 v = b.volume, d = b.delta;
        push(buy, b, static_cast<double>(static_cast<int64_t>((v + d) / 2)));
        push(sell, b, -static_cast<double>(static_cast<int64_t>((v - d) / 2)));
      }
      break;
    }
    case kPaneDeltaHist: {
      LineSeries& pos = series(lp, used, 1020, up, 1, kind);
      LineSeries& neg = series(lp, used, 1021, down, 1, kind);
      for (const scene::CandleBar& b : in.bars) {
        if (b.delta == kUnknown) continue;
        // A bar goes to one of the two series, and a delta of 0 counts as positive.
        push(b.delta >= 0 ? pos : neg, b, static_cast<double>(b.delta));
      }
      break;
    }
    case kPaneCvdLine: {
      LineSeries& s = series(lp, used, 1030, style.series_colors[1], 0, kind);
      for (const scene::CandleBar& b : in.bars)
        if (auto v = cum_delta_of(b, in.cum_delta_offsets)) push(s, b, static_cast<double>(*v));
      break;
    }
    default:
      break;
  }
}

// The cumulative delta of every trade, in N buckets per bar.
void every_trade_candles(const LowerPanesInput& in, std::vector<scene::TradeDelta>& out) {
  // At most 48, which is the size of `buckets` below.
  const uint32_t n = trade_buckets_per_bar(in.bar_spacing);
  const double width = 1.0 / n;
  // Moves forward once across the bars, so bars and trades must both be in time order. A bar takes
  // the trades from its open up to the next bar's open; the last bar takes the rest.
  size_t cursor = 0;
  struct Bucket {
    bool set = false;
    int64_t low = 0, high = 0, last = 0;
  };
  std::array<Bucket, 48> buckets;
  for (size_t i = 0; i < in.bars.size(); ++i) {
    const scene::CandleBar& b = in.bars[i];
    const int64_t next = i + 1 < in.bars.size() ? in.bars[i + 1].open_ns : std::numeric_limits<int64_t>::max();
    while (cursor < in.trades.size() && in.trades[cursor].time < b.open_ns) ++cursor;
    const size_t from = cursor;
    while (cursor < in.trades.size() && in.trades[cursor].time < next) ++cursor;
    const std::span<const CvdTrade> mine = in.trades.subspan(from, cursor - from);
    const std::optional<int64_t> cvd = cum_delta_of(b, in.cum_delta_offsets);
    if (!cvd || mine.empty()) continue;
    __int128 sum = 0;
    for (const CvdTrade& t : mine) sum += static_cast<__int128>(t.buy_qty) - t.sell_qty;
    // Works back to the value at the bar's open, so that the last trade lands on the bar's
    // cumulative delta. With 100 at the close and trades of +5 and -2, it starts at 97, then reads
    // 102 and 100.
    __int128 running = static_cast<__int128>(*cvd) - sum;
    // Trades may run past the bar's end, so the span stretches to the last one; the floor of 1
    // prevents division by zero.
    const int64_t end = std::max(b.end_ns, mine.back().time);
    const double span = std::max<double>(static_cast<double>(static_cast<__int128>(end) - b.open_ns), 1.0);
    std::fill(buckets.begin(), buckets.begin() + n, Bucket{});
    for (const CvdTrade& t : mine) {
      running += static_cast<__int128>(t.buy_qty) - t.sell_qty;
      const int64_t r = saturate(running);
      // The upper clamp keeps a trade at the very end in the last bucket: with n = 4 it gives
      // 3.999996, slot 3, while one halfway gives slot 2.
      const double f =
          std::clamp(static_cast<double>(static_cast<__int128>(t.time) - b.open_ns) / span, 0.0, 0.999999) * n;
      const uint32_t slot = std::min(static_cast<uint32_t>(f), n - 1);
      Bucket& k = buckets[slot];
      k.low = k.set ? std::min(k.low, r) : r;
      k.high = k.set ? std::max(k.high, r) : r;
      k.last = r;
      k.set = true;
    }
    for (uint32_t j = 0; j < n; ++j) {
      if (!buckets[j].set) continue;
      // A bar spans index - 0.5 to index + 0.5 and the candle sits at its bucket's centre: with n
      // = 4, bucket 0 is at index - 0.375.
      const double x = static_cast<double>(b.index) - 0.5 + (j + 0.5) / n;
      out.push_back(scene::TradeDelta{x, buckets[j].low, buckets[j].high, buckets[j].last, width});
    }
  }
}

bool trade_deltas_equal(const std::vector<scene::TradeDelta>& a, const std::vector<scene::TradeDelta>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].slot != b[i].slot || a[i].width != b[i].width || a[i].low != b[i].low || a[i].high != b[i].high ||
        a[i].value != b[i].value)
      return false;
  return true;
}

// Stores the candle-style pane bytes 0..3 as kinds 100..103; nothing when equal.
void candle_set_pane_kinds(scene::CandleChartState& candle, std::span<const uint8_t> bytes) {
  bool same = candle.sub_panes.size() == bytes.size();
  for (size_t i = 0; same && i < bytes.size(); ++i) same = candle.sub_panes[i] == bytes[i] + 100;
  if (same) return;
  candle.sub_panes.clear();
  for (uint8_t b : bytes) candle.sub_panes.push_back(static_cast<uint8_t>(b + 100));
}

}  // namespace

std::string_view lower_pane_header(uint8_t pane_id) {
  const PaneRow* r = row_of(pane_id);
  return r ? r->header : std::string_view();
}

uint32_t trade_buckets_per_bar(double bar_spacing) {
  const double r = std::round(bar_spacing * 0.5);
  // Also catches NaN and negative spacing. Spacing 6 gives 3, 0.8 rounds to 0 and gives 1, and 200
  // is capped at 48 before the cast.
  if (!(r >= 1)) return 1;
  return r > 48 ? 48 : static_cast<uint32_t>(r);
}

void lower_panes_build(LowerPanes& lp, const LowerPanesInput& in, const scene::ChartStyle& style,
                       scene::CandleChartState& candle) {
  // Four panes give at most six series: references into the list stay valid while it fills.
  lp.pane_series.reserve(8);
  size_t used = 0;
  if (!in.bars_view || in.panes.empty()) {
    // Coming from a frame with panes, the headers still name them: rebuild.
    const bool had_panes = lp.built.has_value();
    // Without this, a later frame with the same key would skip the build and be left with the
    // cleared panes.
    lp.built.reset();
    lp.pane_series.clear();
    if (!candle.sub_panes.empty()) {
      candle.sub_panes.clear();
      candle.layout.reset();
    }
    const std::pair<size_t, uint64_t> key{in.indicator_slots, in.indicator_word};
    if (had_panes || !lp.header_key_valid || lp.header_key != key) {
      lp.header_key_valid = true;
      lp.header_key = key;
      candle_set_pane_titles(candle, in.indicator_titles);
    }
    return;
  }

  LowerPanesKey key;
  key.revision = in.revision;
  key.bar_count = in.bars.size();
  key.last_index = in.bars.empty() ? 0 : in.bars.back().index;
  key.pane_count = std::min(in.panes.size(), key.panes.size());
  std::copy_n(in.panes.begin(), key.pane_count, key.panes.begin());
  // These are the four colours `build_series` reads; a further one used there must join the key,
  // or a change to it would not trigger a build.
  key.colors = {style.text_dim, style.body_up, style.body_down, style.series_colors[1]};
  // Holds the bucket count, not the spacing, so a zoom from 6 to 6.5 px (both give 3) does not
  // rebuild.
  key.samples = trade_buckets_per_bar(in.bar_spacing);
  key.indicator_slots = in.indicator_slots;
  key.indicator_word = in.indicator_word;
  // Revision 0 means unknown, so such a frame builds even when the rest of the key matches.
  if (in.revision != 0 && lp.built == key) return;
  lp.built = key;

  std::vector<scene::PaneTitle>& headers = lp.headers;
  // `headers` keeps old entries past this count for reuse, so only the first `header_count` may be
  // handed on.
  size_t header_count = 0;
  const auto header = [&](uint8_t kind, std::string_view text) {
    if (header_count == headers.size()) headers.emplace_back();
    headers[header_count].kind = kind;
    headers[header_count++].text.assign(text);
  };
  // Series panes come first and candle-style panes in a second pass, which also sets the header
  // order: series, candle-style, then indicators.
  for (uint8_t id : in.panes) {
    const PaneRow* r = row_of(id);
    if (!r || r->kind >= kPaneDeltaCandles) continue;
    header(r->kind, r->header);
    build_series(lp, used, r->kind, in, style);
  }
  // Drops series left over from a build that had more of them.
  lp.pane_series.resize(used);
  std::array<uint8_t, 8> candle_panes{};
  size_t candle_count = 0;
  for (uint8_t id : in.panes) {
    const PaneRow* r = row_of(id);
    if (!r || r->kind < kPaneDeltaCandles || candle_count == candle_panes.size()) continue;
    candle_panes[candle_count++] = static_cast<uint8_t>(r->kind - 100);
    header(r->kind, r->header);
  }
  candle_set_pane_kinds(candle, std::span(candle_panes.data(), candle_count));
  for (const scene::PaneTitle& t : in.indicator_titles) header(t.kind, t.text);
  candle_set_pane_titles(candle, std::span(headers.data(), header_count));

  const bool trades_pane = std::any_of(in.panes.begin(), in.panes.end(), [](uint8_t id) {
    const PaneRow* r = row_of(id);
    return r && r->kind == kPaneCvdTrades;
  });
  // Emptied even without a trades pane, so that the comparison below removes candles from an
  // earlier frame.
  lp.scratch.clear();
  if (trades_pane && !in.bars.empty()) every_trade_candles(in, lp.scratch);
  if (!trade_deltas_equal(lp.scratch, candle.trade_deltas)) {
    std::swap(candle.trade_deltas, lp.scratch);
    candle.layout.reset();
  }
}

}  // namespace qx::sdk
