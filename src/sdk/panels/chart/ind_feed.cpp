/*
 * Feeds a chart's overlays with one frame of bars while repeating as little work as possible.
 * After the instrument and unchanged-input checks, incremental_start compares the received bars
 * with the host's tail and yields the first index to feed, or none for a full replay. Overlays
 * marked as changed are first brought level from the old tail, then the new bars go to all of them
 * together. The tail is updated after both feeding steps, because they depend on its earlier
 * state. Trimming and restyling follow, and generation moves if anything was touched.
 */
#include "sdk/panels/chart/ind_feed.hpp"

#include <algorithm>

namespace qx::sdk {
namespace {

// Such a bar is not handed to overlays, yet it still enters the tail and counts in the index
// checks.
bool empty_bar(const bars::Bar& b) {
  return b.open == 0 && b.high == 0 && b.low == 0 && b.close == 0;
}

void empty_series(core::SeriesList& list) {
  for (core::OutputSeries& s : list.series) s.points.clear();
}

// Slots that take part: those with a series list beside them.
size_t feeding_slots(const IndicatorHost& h) {
  return std::min(h.slots.size(), h.series.size());
}

// The slot must have an indicator and a series list; the callers check both.
void feed_bar(IndicatorHost& h, size_t slot, const bars::Bar& b) {
  if (empty_bar(b)) return;
  h.slots[slot].indicator->update(b, h.series[slot]);
  ++h.counters.updates;
}

// Where incremental feeding starts, or none when everything must be replayed.
// `unchanged_forming` tells that the only new bar is the forming bar fed last time.
std::optional<size_t> incremental_start(const CandleTail& tail, const FeedInput& in, bool& unchanged_forming) {
  unchanged_forming = false;
  const size_t n = in.bars.size();
  if (!tail.first_key || n == 0) return std::nullopt;
  const uint64_t first = in.bars.front().index, last = in.bars.back().index;
  // Indexes 10, 11, 13 give 3 against n - 1 = 2, so the frame is replayed.
  if (last < first || last - first != n - 1) return std::nullopt;  // a hole
  // Without the series' own bars, an earlier first bar means history grew to the left, and
  // overlays cannot take older bars afterwards. With them, the older bars are passed over through
  // b.
  if (!in.content && first < *tail.first_key) return std::nullopt;
  if (tail.forming && last < tail.forming->index) return std::nullopt;
  const uint64_t b = std::max(first, *tail.first_key);
  uint64_t k = 0;
  if (!tail.last_closed) {
    if (*tail.first_key < first) return std::nullopt;
  } else {
    const uint64_t l = *tail.last_closed;
    if (b > l + 1) return std::nullopt;
    if (l >= b) {
      // Having fed 100..109 closed, a list of 103..111 gives b = 103 and k = 7. Those seven bars
      // are compared with the tail, and feeding starts at index 7, bar 110.
      k = l - b + 1;
      // The k closed bars from b must still be what was fed.
      if (b - first + k > n) return std::nullopt;
      const auto fed =
          std::find_if(tail.closed.begin(), tail.closed.end(), [&](const bars::Bar& x) { return x.index == b; });
      if (fed == tail.closed.end() || static_cast<uint64_t>(tail.closed.end() - fed) < k) return std::nullopt;
      if (!bar_lists_equal(std::span(&*fed, k), in.bars.subspan(b - first, k))) return std::nullopt;
    }
  }
  const size_t s = static_cast<size_t>(b - first + k);
  // The forming bar is not among the closed ones, so the start points at it again on each frame;
  // it needs feeding only when it differs.
  if (s + 1 == n && tail.forming && in.bars.back().forming && bar_equal(in.bars.back(), *tail.forming))
    unchanged_forming = true;
  return s;
}

}  // namespace

void indicator_host_feed(IndicatorHost& h, const FeedInput& in, const core::Instrument& instrument) {
  const size_t slots = feeding_slots(h);
  bool touched = false;

  if (!h.instrument || !instrument_context_equal(*h.instrument, instrument)) {
    h.instrument = instrument;
    for (IndicatorSlot& s : h.slots)
      if (s.indicator) s.indicator->set_instrument(instrument);
    for (size_t i = 0; i < slots; ++i) {
      if (h.slots[i].indicator) h.slots[i].indicator->reset();
      h.slots[i].changed = 0;
      empty_series(h.series[i]);
    }
    // An empty tail has no first_key, which makes incremental_start ask for a full replay below.
    // Clearing the input snapshot keeps the skip test from returning first.
    candle_tail_update(h.tail, {}, 0, true);
    h.input = FeedSnapshot{};
    ++h.generation;
    touched = true;
  }

  ++h.counters.frames;
  bool any_changed = false;
  for (IndicatorSlot& s : h.slots) {
    // Asked before the skip test, since an overlay may need a replay although the bars are the
    // same.
    if (s.indicator && s.indicator->needs_refeed()) s.changed = 1;
    any_changed = any_changed || s.changed;
  }

  const size_t n = in.bars.size();
  if (n > 0 && !any_changed && h.input.present && h.input.series_key == in.series_key && h.input.count == n &&
      bar_equal(h.input.last, in.bars.back())) {
    ++h.counters.skipped;
    return;
  }
  h.input = FeedSnapshot{n > 0, in.series_key, n, n > 0 ? in.bars.back() : bars::Bar{}};

  bool unchanged_forming = false;
  std::optional<size_t> start = incremental_start(h.tail, in, unchanged_forming);
  const bool replay = !start;
  if (replay) {
    ++h.counters.replays;
    for (size_t i = 0; i < slots; ++i) {
      if (h.slots[i].indicator) h.slots[i].indicator->reset();
      // Clearing the mark keeps the loop below from also feeding this overlay from the old tail.
      h.slots[i].changed = 0;
      empty_series(h.series[i]);
    }
    start = 0;
    touched = true;
  }

  // Overlays that asked for it are fed again from what the tail kept.
  for (size_t i = 0; i < slots; ++i) {
    IndicatorSlot& slot = h.slots[i];
    if (!slot.changed) continue;
    slot.changed = 0;
    ++h.counters.single_replays;
    empty_series(h.series[i]);
    touched = true;
    if (!slot.indicator) continue;
    slot.indicator->begin_feed(in.series_key);
    // This ends at the same bar the other overlays have reached, so the shared loop below can
    // continue all of them from one start.
    for (const bars::Bar& b : h.tail.closed) feed_bar(h, i, b);
    if (h.tail.forming) feed_bar(h, i, *h.tail.forming);
  }

  if (*start < n && !unchanged_forming) {
    for (size_t i = 0; i < slots; ++i) {
      if (!h.slots[i].indicator) continue;
      h.slots[i].indicator->begin_feed(in.series_key);
      for (size_t j = *start; j < n; ++j) feed_bar(h, i, in.bars[j]);
    }
    touched = true;
  }

  // Updating the tail any earlier would make a single replay include the new bars, which the loop
  // above feeds as well.
  candle_tail_update(h.tail, in.bars, *start, replay);

  if (n > 0) {
    const int64_t first = static_cast<int64_t>(in.bars.front().index);
    for (core::SeriesList& list : h.series) {
      for (core::OutputSeries& s : list.series) {
        size_t drop = 0;
        while (drop < s.points.size() && s.points[drop].time < first) ++drop;
        // Point times are bar indexes in ascending order: a first bar of 103 removes points 100 to
        // 102.
        if (drop) {
          s.points.erase(s.points.begin(), s.points.begin() + static_cast<ptrdiff_t>(drop));
          touched = true;
        }
      }
    }
  }

  if (!touched) return;
  for (size_t i = 0; i < slots; ++i) {
    for (core::OutputSeries& s : h.series[i].series) {
      // Styles are copied again after feeding because an overlay may have added series during it.
      // A series without a matching style keeps its own presentation.
      for (const PlotStyle& p : h.slots[i].styles) {
        if (p.id != s.id) continue;
        s.title = p.name;
        s.color = p.color;
        s.pane = p.pane;
        s.style = p.style;
        break;
      }
    }
  }
  ++h.generation;
}

}  // namespace qx::sdk
