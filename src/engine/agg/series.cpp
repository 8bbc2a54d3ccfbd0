// Bar-series slots: trade upkeep, change marks and history requests.
#include "engine/agg/series.hpp"

#include <algorithm>

#include "bars/sat.hpp"

namespace qx::engine {

// Keeps bar series in slots matched by bar type, extends them with trades and asks a loader for
// the history they lack. Bars carry absolute numbers, first_bar_no plus their index, so change
// marks keep their meaning when old bars are trimmed. A history pass first tries to reach further
// back and turns to gaps inside known bars once no back-fill is needed or possible. The slot's
// pending and stopped flags, its counters and its gap list carry the outcome from one pass to the
// next, so that the same request is not repeated.
bool bar_spec_equal(const BarSpec& x, const BarSpec& y) {
  if (x.kind != y.kind) return false;
  switch (x.kind) {
    case 2:
    case 3:
    case 9:
      return x.param2 == y.param2;
    case 7:
      return x.param == y.param && static_cast<uint32_t>(x.param2) == static_cast<uint32_t>(y.param2);
    default:
      return x.param == y.param;
  }
}

std::string bar_spec_text(const BarSpec& s) {
  return bars::bar_type_text(s);
}

std::expected<SeriesSlot, bars::BarsError> series_slot_new(const BarSpec& spec, const bars::SessionCalendar& session,
                                                           size_t bar_capacity, size_t cell_capacity) {
  auto series = bars::series_new_from_bar_spec(spec, session, bar_capacity, cell_capacity);
  if (!series) return std::unexpected(series.error());
  SeriesSlot s;
  s.series = std::move(*series);
  s.spec = spec;
  return s;
}

bars::ApplyResult series_apply_trade(SeriesSlot& s, int64_t time_ns, int64_t price, int64_t size, uint8_t side) {
  // The bar open before the trade may be extended or closed by it; everything
  // after it is new.
  const uint64_t n = s.series.bars.size();
  // Taken before the trade is applied, since applying it can add bars: with first_bar_no 100 and 5
  // bars held the mark becomes 104, and with none held 100.
  const uint64_t first_touched = s.first_bar_no + (n > 0 ? n - 1 : 0);
  for (uint64_t& m : s.change_marks) m = std::min(m, first_touched);
  return bars::bar_series_apply_trade(s.series, time_ns, price, size, side);
}

size_t series_watch_add(SeriesSlot& s) {
  s.change_marks.push_back(s.first_bar_no);
  return s.change_marks.size() - 1;
}

uint64_t series_watch_take(SeriesSlot& s, size_t watcher) {
  const uint64_t m = s.change_marks[watcher];
  // kNoChange is the largest value, so the next trade's min lowers it without a special case.
  s.change_marks[watcher] = kNoChange;
  return m;
}

uint64_t series_slot_trim_front(SeriesSlot& s, uint64_t n) {
  const uint64_t gone = bars::series_trim_front(s.series, n);
  // Moving the base by what really went keeps the remaining bars' numbers. Marks are not raised,
  // so one taken later can be below first_bar_no.
  s.first_bar_no += gone;
  return gone;
}

std::pair<bool, size_t> series_find_by_spec(std::span<const SeriesSlot> slots, const BarSpec& spec) {
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].state != kSeriesSlotFree && bar_spec_equal(slots[i].spec, spec)) return {true, i};
  return {false, slots.size()};
}

std::span<const TapeVisitTrade> series_stretch_trades(const SeriesSlot& s, int64_t start_ns) {
  // A gap still outstanding is found too, but its trade list is empty until the answer is stored.
  for (const PendingGap& g : s.pending_gaps)
    if (g.start_ns == start_ns) return g.trades;
  return {};
}

int64_t session_open_utc(const core::SessionSpec& session, int64_t day) {
  return core::session_bounds_for_day(session, day).start;
}

namespace {

// Sends one request; false when it did not leave the shard.
bool send(const SeriesContext& ctx, HistoryRequest&& r) {
  return ctx.loader != nullptr && ctx.loader->send_history(std::move(r));
}

// Both budgets stay 0 here; the back-fill step sets them afterwards, while gap requests go out as
// they are.
HistoryRequest request_of(const SeriesSlot& s, const SeriesContext& ctx, uint32_t kind, int64_t from, int64_t to) {
  HistoryRequest r;
  r.kind = kind;
  r.spec = s.spec;
  r.instrument = *ctx.instrument;
  r.from_ns = from;
  r.to_ns = to;
  r.shard = ctx.shard;
  return r;
}

}  // namespace

void series_request_history(SeriesSlot& s, const SeriesContext& ctx, std::span<const SeriesDemand> demands) {
  // One back-fill at a time: the first bar, which decides the next range, may move when the answer
  // arrives.
  if (s.state == kSeriesSlotFree || s.backfill_pending || !ctx.session_known) return;
  if (s.backfill_stopped) {
    series_request_gaps(s, ctx, demands);
    return;
  }
  const uint64_t count = s.series.bars.size();
  uint64_t wanted = 0;
  int64_t oldest = INT64_MAX;
  for (const SeriesDemand& d : demands) {
    if (!d.explicit_range) {
      wanted = std::max(wanted, d.bar_count);
    } else if (d.absolute) {
      // The ends may come in either order. With first_bar_no 100, 50 bars held and a range from
      // 80, wanted becomes 150 - 80 = 70, 20 more than held.
      const int64_t lo = std::min(d.range_first, d.range_last);
      if (lo < static_cast<int64_t>(s.first_bar_no))
        wanted = std::max(wanted, s.first_bar_no + count - static_cast<uint64_t>(std::max<int64_t>(lo, 0)));
    }
    if (d.chart)
      for (const TimeMark& m : d.marks)
        if (m.tag == kMarkNeededTime) oldest = std::min(oldest, m.time_ns);
  }
  const core::SessionSpec& session = ctx.instrument->session;
  const int64_t day = count > 0 ? core::session_day_index(session, s.series.bars[0].open_time) : ctx.session_day;
  const int64_t b = session_open_utc(session, day);
  HistoryRequest r;
  bool for_needed_time = false;
  // A needed time before the oldest session held goes first and asks for the whole stretch at
  // once. Without such marks oldest is INT64_MAX and this never holds.
  if (oldest < b) {
    r = request_of(s, ctx, kHistoryBackfill, oldest, b);
    for_needed_time = true;
  } else if (count >= wanted || s.backfill_count >= kMaxBackfillRequests) {
    series_request_gaps(s, ctx, demands);
    return;
  } else {
    // A session answered with nothing (a weekend or holiday without a
    // recording) leaves the first bar where it was: ask the one before it
    // instead of the same again. The request count still bounds the walk.
    const int64_t first = count > 0 ? s.series.bars[0].open_time : INT64_MIN;
    // If day 10 holds the first bar and asking for day 9 brought nothing, from_day becomes 9 and
    // day 8 is asked next. On an empty slot's first pass the INT64_MAX default leaves day in
    // force.
    const int64_t from_day = first == s.backfill_asked_first ? std::min(day, s.backfill_asked_day) : day;
    const int64_t asked = core::session_prev_trading_day(session.days, from_day);
    r = request_of(s, ctx, kHistoryBackfill, session_open_utc(session, asked), session_open_utc(session, from_day));
    s.backfill_asked_day = asked;
    s.backfill_asked_first = first;
  }
  // Counts the bars already held as well, leaving room for 1,024 more: 500 held gives 1,524.
  r.bar_budget = count + 1'024;
  r.cell_budget = s.series.cells.size() + s.series.sparse.size() + 65'536;
  if (ctx.loader == nullptr) {
    // Nothing will answer: the series stays as it is instead of waiting for ever.
    s.backfill_stopped = 1;
    if (for_needed_time) s.history_incomplete = 1;
    return;
  }
  if (!send(ctx, std::move(r))) {
    s.backfill_stopped = 1;
    s.history_incomplete = 1;
    return;
  }
  s.backfill_pending = 1;
  // Requests for a needed time do not use up the limit on session-by-session requests.
  if (!for_needed_time) s.backfill_count += 1;
}

void series_request_gaps(SeriesSlot& s, const SeriesContext& ctx, std::span<const SeriesDemand> demands) {
  if (s.state == kSeriesSlotFree) return;
  const core::SessionSpec& session = ctx.instrument->session;
  const int64_t m = session_open_utc(session, ctx.session_day);
  const bars::Bar* bars_ = s.series.bars.data();
  const uint64_t n = s.series.bars.size();
  struct Stretch {
    int64_t start, last_trade;
  };
  Stretch found[kMaxGapsPerPass];
  size_t k = 0;
  for (const SeriesDemand& d : demands) {
    if (!d.chart) continue;
    for (const TimeMark& mark : d.marks) {
      if (mark.tag != kMarkNeededTime || k == kMaxGapsPerPass) continue;
      const int64_t g = mark.time_ns;
      const auto [has, i] = bars::series_bar_at_or_before(bars_, n, g);
      if (!has || i >= s.series.stamps.size()) continue;
      const int64_t last = s.series.stamps[i].last_time;
      // Only a time strictly inside a bar leaves a part to fetch: for a bar open at 10:00 with its
      // last trade at 10:05, a mark at 10:02 asks for 10:02 to 10:05, while one at 10:00 needs the
      // whole bar. Bars opened in the current session are left out.
      if (!(bars_[i].open_time < g && bars_[i].open_time < m && last >= g)) continue;
      // Answered gaps stay in the list and count as asked; the second search catches two charts
      // marking the same time in one pass.
      const bool asked = std::any_of(s.pending_gaps.begin(), s.pending_gaps.end(),
                                     [&](const PendingGap& p) { return p.start_ns == g; }) ||
                         std::any_of(found, found + k, [&](const Stretch& f) { return f.start == g; });
      if (!asked) found[k++] = {g, last};
    }
  }
  if (k == 0) return;
  if (ctx.loader == nullptr) {
    s.history_incomplete = 1;
    return;
  }
  for (size_t i = 0; i < k; ++i) {
    // The gap is recorded only once sent, so a refused one can be asked again by a later pass.
    if (send(ctx, request_of(s, ctx, kHistoryGap, found[i].start, found[i].last_trade)))
      s.pending_gaps.push_back({found[i].start, -1, {}});
    else
      s.history_incomplete = 1;
  }
}

}  // namespace qx::engine
