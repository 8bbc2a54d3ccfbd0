/*
 * Manages the overlay slots of a chart, the tail of bars already fed, and the comparisons that
 * decide whether work can be skipped. Slots and series lists are paired by index, so attaching and
 * detaching change both together. Attaching only marks a slot; its bars arrive with the next feed,
 * which replays them from the tail. Each change to slots or styles moves generation, so a reader
 * can compare that number instead of the contents.
 */
#include "sdk/panels/chart/ind_host.hpp"

#include <cassert>
#include <cmath>
#include <cstring>

namespace qx::sdk {

// The point counts must match before the loop, which indexes both lists by the size of a.
bool line_series_equal(const LineSeries& a, const LineSeries& b) {
  if (a.series_id != b.series_id || a.color != b.color || a.pane != b.pane || a.bar_style != b.bar_style ||
      a.plot_id != b.plot_id || !core::symbol_eq(a.name, b.name) || a.points.size() != b.points.size())
    return false;
  for (size_t i = 0; i < a.points.size(); ++i)
    if (a.points[i].x != b.points[i].x || !(a.points[i].value == b.points[i].value)) return false;
  return true;
}

namespace {

// The plot style's presentation copied onto a series of its plot.
void apply_style(core::OutputSeries& s, const PlotStyle& p) {
  s.title = p.name;
  s.color = p.color;
  s.pane = p.pane;
  s.style = p.style;
}

}  // namespace

size_t chart_attach_indicator(IndicatorHost& host, std::shared_ptr<Indicator> indicator) {
  if (host.instrument && indicator) {
    indicator->set_instrument(*host.instrument);
    indicator->reset();
  }
  // The 1 marks the slot as changed, so it catches up from the tail without disturbing the other
  // overlays.
  host.slots.push_back(IndicatorSlot{{}, std::move(indicator), 1});
  host.series.emplace_back();
  ++host.generation;
  return host.slots.size() - 1;
}

std::shared_ptr<Indicator> chart_detach_indicator(IndicatorHost& host, size_t slot) {
  assert(slot < host.slots.size() && "detaching a slot the chart does not have");
  std::shared_ptr<Indicator> out = std::move(host.slots[slot].indicator);
  // Later slots move down by one, in the series as in the slots: after detaching slot 1 of three,
  // the former slot 2 is slot 1. Indexes held by callers must be adjusted.
  if (slot < host.series.size()) host.series.erase(host.series.begin() + static_cast<ptrdiff_t>(slot));
  host.slots.erase(host.slots.begin() + static_cast<ptrdiff_t>(slot));
  ++host.generation;
  return out;
}

void chart_set_plot_style(IndicatorHost& host, size_t slot, const PlotStyle& style) {
  if (slot >= host.slots.size()) return;
  std::vector<PlotStyle>& styles = host.slots[slot].styles;
  bool replaced = false;
  for (PlotStyle& s : styles) {
    if (s.id == style.id) {
      s = style;
      replaced = true;
      break;
    }
  }
  // The style is kept even if its plot has no series yet; feeding applies it once the series
  // exists.
  if (!replaced) styles.push_back(style);
  if (slot < host.series.size())
    for (core::OutputSeries& s : host.series[slot].series)
      if (s.id == style.id) apply_style(s, style);
  ++host.generation;
}

// bars is the whole received list, not just the new part, because its first index also sets the
// trim limit. Bars before first_new must already be in the tail, or they are missing from later
// replays.
void candle_tail_update(CandleTail& tail, std::span<const bars::Bar> bars, size_t first_new, bool reset) {
  if (reset) {
    tail.closed.clear();
    tail.first_key.reset();
    tail.last_closed.reset();
    tail.forming.reset();
    first_new = 0;
  }
  if (bars.empty()) return;
  // Set once and kept while the window moves on, so it can lie before the oldest closed bar still
  // held.
  if (!tail.first_key) tail.first_key = bars.front().index;
  for (size_t i = first_new; i < bars.size(); ++i) {
    const bars::Bar& b = bars[i];
    // Only the last bar can be the forming one; it replaces the previous forming bar and stays out
    // of closed.
    if (i + 1 == bars.size() && b.forming) {
      tail.forming = b;
      continue;
    }
    tail.closed.push_back(b);
    tail.last_closed = b.index;
    // With 110 forming, receiving 110 closed and 111 forming moves 110 into closed, clears the old
    // forming copy and then stores 111.
    if (tail.forming && b.index >= tail.forming->index) tail.forming.reset();
  }
  // Closed bars older than the received list's first bar have left the window.
  const uint64_t first = bars.front().index;
  size_t drop = 0;
  while (drop < tail.closed.size() && tail.closed[drop].index < first) ++drop;
  // last_closed survives even when all closed bars are trimmed, so incremental_start can still
  // detect a hole after them.
  if (drop) tail.closed.erase(tail.closed.begin(), tail.closed.begin() + static_cast<ptrdiff_t>(drop));
}

// The forming flag counts as well: a bar that closes without a price change still differs and gets
// fed.
bool bar_equal(const bars::Bar& a, const bars::Bar& b) {
  return a.index == b.index && a.open_time == b.open_time && a.end_time == b.end_time && a.open == b.open &&
         a.high == b.high && a.low == b.low && a.close == b.close && a.volume == b.volume && a.delta == b.delta &&
         a.delta_high == b.delta_high && a.delta_low == b.delta_low && a.cum_delta == b.cum_delta &&
         a.trades == b.trades && a.flags == b.flags && a.forming == b.forming;
}

bool bar_lists_equal(std::span<const bars::Bar> a, std::span<const bars::Bar> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!bar_equal(a[i], b[i])) return false;
  return true;
}

bool session_key_equal(const core::SessionSpec& a, const core::SessionSpec& b) {
  if (a.tz != b.tz || a.open != b.open || a.close != b.close || a.days != b.days) return false;
  // For other zone kinds the stored offset is ignored, so a difference there does not reset the
  // overlays.
  return a.tz != core::ZoneKind::FixedOffset || a.offset == b.offset;
}

// A difference in one of these fields makes indicator_host_feed reset and replay all overlays.
bool instrument_context_equal(const core::Instrument& a, const core::Instrument& b) {
  return a.price_exp == b.price_exp && a.tick_units == b.tick_units && a.qty_exp == b.qty_exp &&
         a.lot_units == b.lot_units && a.point_value == b.point_value && a.id == b.id && a.venue == b.venue &&
         core::symbol_eq(a.symbol, b.symbol) && a.asset_class == b.asset_class &&
         session_key_equal(a.session, b.session);
}

}  // namespace qx::sdk
