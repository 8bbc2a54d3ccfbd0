/*
 * Applies one record or trade at a time to the shared market state and appends the resulting
 * events in order. The feed functions fill the update slot and pick a starting stage; the stages
 * then flush the aggressor order, close due time bars, switch sessions, close bars that cannot
 * take the trade, apply the update and end the batch. Every closing path moves `closed_up_to`,
 * which keeps a bar from being closed twice. Recorded trades run the same stages but leave their
 * events in a pending list that goes ahead of the next live update's events.
 */
#include "features/frame.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bars/detail/open_bar.hpp"
#include "bars/sat.hpp"
#include "features/ctx.hpp"

namespace qx::features {

using bars::sat_add;
using bars::sat_sub;

namespace {

// Rows of a bar that the per-series footprint scratch holds without growing.
constexpr size_t kFrameRowReserve = 512;

// Saturates instead of wrapping: -5 becomes 0 and 2^32 becomes 4294967295.
uint32_t clamp_u32(int64_t v) {
  if (v < 0) return 0;
  if (v > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// The returned reference points into `f.out`, so fill the event in before anything else is
// appended; a later emit may move the storage.
FrameEvent& emit(FeatureFrame& f, uint16_t kind) {
  FrameEvent& e = f.out.emplace_back();
  e.kind = kind;
  return e;
}

bool is_trade(const FrameUpdate& u) {
  return u.kind == kUpdRecordedTrade || u.kind == kUpdTrade;
}

void close_order(FeatureFrame& f) {
  const AggressorOrder& o = f.order;
  FrameEvent& e = emit(f, kEvOrderClosed);
  e.order = {o.first_time, o.last_time, o.first_price,     o.last_price, o.quantity,
             o.prints,     o.group,     o.distinct_prices, o.venue,      o.side};
  // Only the pending flag is cleared. The other fields stay until the next trade finds no pending
  // order and overwrites them all.
  f.order.pending = false;
}

// Closes bar `bar` of series `si`: bar closed event, then the zone records of that close.
void frame_close_bar(FeatureFrame& f, uint16_t si, uint64_t bar) {
  ctx_store_closed_bar(f, si, bar);
  FrameSeries& s = f.series[si];
  FrameEvent& e = emit(f, kEvBarClosed);
  e.bar = {si, static_cast<int64_t>(bar)};
  // These defaults stand when the bar has no statistics entry. That can happen because frame_reset
  // clears the statistics but keeps the bars.
  int64_t open_time = INT64_MIN;
  uint16_t same = 0;
  if (bar < s.stats.size() && bar < s.series.bars.size()) {
    open_time = s.series.bars[bar].open_time;
    same = s.stats[bar].same_time_bar;
  }
  const int64_t close = bar < s.series.bars.size() ? s.series.bars[bar].close : 0;
  // A separate scratch list is needed because apply_trade closes bars while `zone_scratch` may
  // still hold the touch records of the same trade, which are emitted later.
  f.close_zone_scratch.clear();
  zones_on_bar_close(f.zones, si, static_cast<int64_t>(bar), open_time, same, close, f.clock, f.close_zone_scratch);
  for (const ZoneRecord& z : f.close_zone_scratch) emit(f, kEvZoneEnded).zone = z;
  f.close_zone_scratch.clear();
}

void close_last_bar(FeatureFrame& f, uint16_t si) {
  FrameSeries& s = f.series[si];
  const uint64_t n = s.series.bars.size();
  // This also covers a series without bars, so n - 1 below cannot wrap around.
  if (s.closed_up_to >= n) return;
  s.closed_up_to = n;
  frame_close_bar(f, si, n - 1);
}

bool last_bar_forming(const FrameSeries& s) {
  return s.series.bars.size() > 0 && s.series.bars[s.series.bars.size() - 1].forming != 0;
}

[[gnu::always_inline]] inline bool series_completes_before_trade(const FrameSeries& s, int64_t t, int64_t p) {
  // Only a forming bar can be completed, and a trade at or after the session end is not judged
  // here.
  if (t >= s.series.session_end || !last_bar_forming(s)) return false;
  const bars::Bar& b = s.series.bars[s.series.bars.size() - 1];
  if (s.kind == kSeriesRange) {
    // The bar completes if taking the trade would stretch it past the range. With a range of 10
    // and a bar from 100 to 108, a trade at 110 spans 10 and stays, while one at 111 spans 11 and
    // completes it. The 128-bit difference cannot overflow.
    const __int128 hi = std::max(b.high, p), lo = std::min(b.low, p);
    return static_cast<__int128>(s.range_or_step) < hi - lo;
  }
  if (s.kind == kSeriesReversal) {
    // In a falling column (255) the reference is the lowest price, rounded up to a step before the
    // reversal is added. With step 4, reversal 12 and reference 101, the turn comes at 104 + 12 =
    // 116.
    if (s.direction == 255) return p >= sat_add(ceil_to_multiple(s.reference, s.range_or_step), s.reversal);
    if (s.direction == 1) {
      // A rising column mirrors this by rounding the reference down. With the same step and
      // reversal, reference 103 gives 100 - 12 = 88. Step 0 means no rounding, and a column
      // without a direction never completes here.
      const int64_t base = s.range_or_step == 0
                               ? s.reference
                               : bars::sat_mul(bars::floor_div(s.reference, s.range_or_step), s.range_or_step);
      return p <= sat_sub(base, s.reversal);
    }
  }
  return false;
}

// Next time boundary of a time series whose newest bar opened at t.
int64_t next_boundary(const FrameSeries& s, int64_t t) {
  const int64_t start = s.series.session_start, end = s.series.session_end;
  if (end == INT64_MIN) return INT64_MAX;
  int64_t w = 0;
  // Kind 9 gives its width directly in the unit of the timestamps; the other time kinds give
  // seconds, which are scaled to nanoseconds.
  if (s.type.kind == 9)
    w = s.type.param2;
  else
    w = static_cast<int64_t>(s.type.param) * 1000000000;
  if (w <= 0 || t < start || t >= end || start >= end) return INT64_MAX;
  __int128 b;
  // Kind 0 counts its steps from the session start, the others from time zero. With a start at 30
  // s, a width of 60 s and t at 100 s, kind 0 gives 150 s and the others 120 s. Both are cut off
  // at the session end.
  if (s.type.kind == 0)
    b = static_cast<__int128>(start) + ((static_cast<__int128>(t) - start) / w + 1) * w;
  else
    b = static_cast<__int128>(bars::floor_div(t, w)) * w + w;
  return static_cast<int64_t>(std::min<__int128>(b, end));
}

void add_bar_stats(FrameSeries& s) {
  // A loop, because one trade may open several bars and because a reset leaves the old bars
  // without entries; those are then rebuilt with empty counts.
  while (s.stats.size() < s.series.bars.size()) {
    const size_t i = s.stats.size();
    BarStats st;
    if (i > 0) {
      const BarStats& prev = s.stats[i - 1];
      const bool same_day =
          i < s.series.stamps.size() && s.series.stamps[i].session_day == s.series.stamps[i - 1].session_day;
      // The count within a session restarts at 0 on the first bar of another session day.
      st.session_bar = same_day ? prev.session_bar + 1 : 0;
      const bool same_open = s.series.bars[i].open_time == s.series.bars[i - 1].open_time;
      // Tells apart bars that share an open time: three such bars in a row get 0, 1 and 2. The
      // count stops at 65535 instead of wrapping back to a number already used.
      st.same_time_bar =
          same_open ? static_cast<uint16_t>(prev.same_time_bar == 65535 ? 65535 : prev.same_time_bar + 1) : 0;
    }
    s.stats.push_back(st);
  }
}

// One counted trade as every series reads it, taken out of the update slot
// once: stores into bars and cells could otherwise alias the slot and force
// a reload per series.
struct SeriesTrade {
  int64_t t, p, q;
  int64_t q_clamped;  // what a series that counts a negative quantity as 0 applies
  uint8_t side;
  bool sweep_print, big;
};

// The common trade of a series: it stays inside the open bar (no bar opens or
// closes, the bar count and forming flag stay) and the bar already has its
// statistics, so only the newest bar's statistics and the tracker follow it.
// Kind 3 series keep their reversal state on the general path. Returns false,
// having changed nothing, for any other trade.
[[gnu::always_inline]] inline bool apply_trade_in_open_bar(FrameSeries& s, const SeriesTrade& tr) {
  bars::BarSeries& bs = s.series;
  const uint64_t n = bs.bars.size();
  // After a reset the statistics are shorter than the bars, and the general path has to fill them
  // in before this one can index them.
  if (s.kind == kSeriesReversal || s.stats.size() != n) return false;
  const int64_t q = bs.clamp_negative_qty ? tr.q_clamped : tr.q;
  // Only a big trade measures what it put into the bar.
  const int64_t vol_before = tr.big && n > 0 ? bs.bars[n - 1].volume : 0;
  // The index n - 1 below depends on this call returning false for a series that has no bars.
  if (!bars::detail::apply_in_open_bar(bs, tr.t, tr.p, q, tr.side)) return false;
  BarStats& st = s.stats[n - 1];
  st.largest_print = std::max(st.largest_print, tr.q);
  if (tr.sweep_print) {
    if (tr.side == 1)
      st.buy_sweeps = st.buy_sweeps == INT32_MAX ? INT32_MAX : st.buy_sweeps + 1;
    else
      st.sell_sweeps = st.sell_sweeps == INT32_MAX ? INT32_MAX : st.sell_sweeps + 1;
  }
  if (tr.big) {
    st.big_trades = st.big_trades == INT32_MAX ? INT32_MAX : st.big_trades + 1;
    // Counts what really reached the bar: a volume going from 500 to 560 adds 60.
    const int64_t grown = sat_sub(bs.bars[n - 1].volume, vol_before);
    if (grown > 0) st.big_volume = sat_add(st.big_volume, grown);
  }
  // The tracker belongs to one bar. If that is not the newest bar it is marked invalid rather than
  // fed a price from a different bar.
  if (s.tracker.valid) {
    if (s.tracker.bar == n - 1)
      stacked_on_trade(s.tracker, bs, s.footprint, s.ticks_per_row, tr.p);
    else
      s.tracker.valid = 0;
  }
  return true;
}

// Every other trade of a series.
[[gnu::noinline]] void apply_trade_to_series(FeatureFrame& f, uint16_t si, bool sweep_print, bool big) {
  FrameSeries& s = f.series[si];
  const FrameUpdate& u = f.update;
  const int64_t t = u.t_time, p = u.t_price, q = u.t_qty;
  const bool forming_before = last_bar_forming(s);
  const uint64_t count_before = s.series.bars.size();
  // Must be asked before the trade is applied, since the answer depends on the newest bar and
  // reference as they were without it.
  const bool pre_fired = s.kind == kSeriesReversal && series_completes_before_trade(s, t, p);
  // Volumes before the trade, to measure what a big trade put into each bar.
  const uint64_t target = forming_before ? count_before - 1 : count_before;
  const int64_t vol_before = target < count_before ? s.series.bars[target].volume : 0;
  bars::ApplyResult r = bars::bar_series_apply_trade(s.series, t, p, q, u.t_side);
  add_bar_stats(s);
  const uint64_t n = s.series.bars.size();
  uint64_t newest = r.current;
  // For kind 2 the print counts for the bar where the trade began, not the one reported as
  // current. The limit keeps the index valid when no bar was added.
  if (s.type.kind == 2 && n > 0) newest = std::min<uint64_t>(target, n - 1);
  if (newest < s.stats.size()) {
    BarStats& st = s.stats[newest];
    st.largest_print = std::max(st.largest_print, q);
    if (sweep_print) {
      if (u.t_side == 1)
        st.buy_sweeps = st.buy_sweeps == INT32_MAX ? INT32_MAX : st.buy_sweeps + 1;
      else
        st.sell_sweeps = st.sell_sweeps == INT32_MAX ? INT32_MAX : st.sell_sweeps + 1;
    }
    if (big) {
      st.big_trades = st.big_trades == INT32_MAX ? INT32_MAX : st.big_trades + 1;
      // Splits a big trade by what each bar gained. If bar 4 goes from 90 to 100 and new bars 5
      // and 6 end at 100 and 40, they are credited with 10, 100 and 40.
      for (uint64_t b = newest; b < n; ++b) {
        const int64_t before = b == target ? vol_before : 0;
        const int64_t grown = sat_sub(s.series.bars[b].volume, before);
        if (grown > 0) s.stats[b].big_volume = sat_add(s.stats[b].big_volume, grown);
      }
    }
  }
  if (s.kind == kSeriesReversal) {
    // A trade at or after the session end forgets the column direction and starts a new reference.
    if (t >= s.series.session_end) {
      s.direction = 0;
      s.reference = p;
    } else if (forming_before) {
      // A completed column flips the direction and starts again from the trade price. Otherwise
      // the reference follows the extreme of the column: the highest price while rising, the
      // lowest while falling.
      if (pre_fired) {
        s.direction = s.direction == 1 ? 255 : 1;
        s.reference = p;
      } else if (s.direction == 1) {
        s.reference = std::max(s.reference, p);
      } else if (s.direction == 255) {
        s.reference = std::min(s.reference, p);
      } else if (n > 0) {
        const bars::Bar& b = s.series.bars[n - 1];
        // With no direction yet, the first move of at least `reversal` away from the bar's low or
        // high decides. With reversal 8 and a bar low of 100, a trade at 108 sets the direction to
        // rising with reference 108. The low is tested first.
        if (static_cast<__int128>(p) - b.low >= s.reversal)
          s.direction = 1, s.reference = p;
        else if (static_cast<__int128>(b.high) - p >= s.reversal)
          s.direction = 255, s.reference = p;
      }
    } else {
      // No bar was forming, so the trade starts a fresh reference while the direction is kept.
      s.reference = p;
    }
  } else if (s.kind == kSeriesTime && n > count_before && n > 0) {
    // A boundary changes only when a bar opens. The minimum over all time series has to be renewed
    // with it, because stage_time_bars skips its whole loop on that one value.
    s.next_boundary = next_boundary(s, s.series.bars[n - 1].open_time);
    int64_t lowest = INT64_MAX;
    for (const FrameSeries& o : f.series)
      if (o.kind == kSeriesTime) lowest = std::min(lowest, o.next_boundary);
    f.time_boundary_min = lowest;
  }
  if (s.tracker.valid) {
    if (!r.opened && s.tracker.bar == r.current && last_bar_forming(s))
      stacked_on_trade(s.tracker, s.series, s.footprint, s.ticks_per_row, p);
    else
      s.tracker.valid = 0;  // rebuilt for the new forming bar when a script reads it
  }
  const bool forming_now = last_bar_forming(s);
  // Bars became complete only if the count or the forming flag changed, so the naked-POC pass and
  // the close check can be left out otherwise.
  if (n != count_before || forming_now != forming_before) {
    bars::footprint_update_from_series(s.naked, s.series);
    s.naked_changes += 1;
    // The forming bar is not complete. With 6 bars, the last one forming, and `closed_up_to` at 3,
    // bars 3 and 4 are queued as the range 3 to 5.
    const uint64_t complete = n - (forming_now ? 1 : 0);
    if (complete > s.closed_up_to) {
      f.new_bars.push_back({si, s.closed_up_to, complete});
      // Moved as soon as the range is queued, although the close events follow later in
      // apply_trade, so that no other closing path takes the same bars.
      s.closed_up_to = complete;
    }
  }
  // One bit per series in a 64-bit mask, so series indexes have to stay below 64.
  f.bars_updated |= uint64_t{1} << si;
}

// Lets the zone code ask for the newest bar of a series without knowing the frame. A bar is named
// by its open time plus its number among bars with that time. It only borrows the frame, so it
// must not outlive it.
class FrameBars final : public ZoneBarSource {
 public:
  explicit FrameBars(const FeatureFrame& f) : f_(f) {}
  std::optional<ZoneEndBar> last_bar(uint16_t si) const override {
    if (si >= f_.series.size()) return std::nullopt;
    const FrameSeries& s = f_.series[si];
    const uint64_t n = s.series.bars.size();
    // A bar without statistics has no same-time number, so it is reported as absent.
    if (n == 0 || s.stats.size() < n) return std::nullopt;
    return ZoneEndBar{s.series.bars[n - 1].open_time, s.stats[n - 1].same_time_bar};
  }

 private:
  const FeatureFrame& f_;
};

// The steps have an order: the aggressor order is updated first because its sweep flag goes into
// the bars, then come series, zones and session. The trade event follows, then the closes of the
// bars it completed, and absorption last.
void apply_trade(FeatureFrame& f) {
  FrameUpdate& u = f.update;
  const int64_t t = u.t_time, p = u.t_price, q = u.t_qty;
  if (!f.windows.trade_windows.empty() || !f.windows.bucket_windows.empty()) {
    rolling_windows_expire(f.windows, t);
    rolling_windows_add_trade(f.windows, t, p, q, u.t_side);
  }
  bool sweep_print = false;
  AggressorOrder& o = f.order;
  if (o.pending && o.group == u.t_group) {
    if (p != o.last_price) {
      // Counts price changes from one print to the next, so 100, 101, 100 counts as 3. Only the
      // print that brings the count to 2 is the sweep print, which means an order adds at most one
      // sweep to a bar.
      if (o.distinct_prices != 65535) o.distinct_prices += 1;
      sweep_print = o.distinct_prices == 2;
    }
    o.last_price = p;
    o.last_time = t;
    o.quantity = sat_add(o.quantity, q);
    o.prints = o.prints == 0xFFFFFFFFu ? o.prints : o.prints + 1;
  } else {
    o = AggressorOrder{p, p, t, t, q, u.t_group, 1, 1, u.t_venue, u.t_side, 0, true};
  }
  // Stamps the current batch number. The clock flush in stage_order_flush waits for a later batch
  // before it may close this order.
  o.batch = f.end_of_batch;
  // A threshold of 0 or less turns big trades off.
  const bool big = f.settings.big_trade_size > 0 && q >= f.settings.big_trade_size;
  f.new_bars.clear();
  f.zone_scratch.clear();
  // A trade that is not counted still feeds the rolling windows and the aggressor order and gets
  // its event, but it leaves bars, zones and session untouched.
  if (u.t_counted) {
    session_add_trade(f.session, t, p, q, u.t_side == 1);
    naked_pocs_trim(f.naked, p);
    const SeriesTrade tr{t, p, q, q < 0 ? 0 : q, u.t_side, sweep_print, big};
    const size_t count = f.series.size();
    uint64_t updated = 0;
    for (size_t si = 0; si < count; ++si) {
      // The in-open-bar path changes nothing when it returns false, so the general path can then
      // apply the same trade without counting it twice.
      if (!apply_trade_in_open_bar(f.series[si], tr))
        apply_trade_to_series(f, static_cast<uint16_t>(si), sweep_print, big);
      updated |= uint64_t{1} << si;
    }
    f.bars_updated |= updated;
    FrameBars bars(f);
    zones_on_trade(f.zones, p, f.update_counter, t, bars, f.zone_scratch);
    session_snapshot_check(f.session, t);
  }
  FrameEvent& e = emit(f, kEvTrade);
  // A pair is absent only when both words are 0, and is then reported as INT64_MIN. A pair of 0
  // and 7 is passed on unchanged.
  const bool a_absent = u.pair_a[0] == 0 && u.pair_a[1] == 0;
  const bool b_absent = u.pair_b[0] == 0 && u.pair_b[1] == 0;
  uint8_t flags = 0;
  if (u.t_side_inferred) flags |= kTradeSideInferred;
  if (!u.t_counted) flags |= kTradeOutside;
  if (big) flags |= kTradeBig;
  if (o.distinct_prices > 1) flags |= kTradeMultiPrice;
  if (u.t_recorded) flags |= kTradeRecorded;
  if (f.was_reset) flags |= kTradeAfterReset;
  e.trade = {t,
             u.t_exchange_time,
             u.t_receive_time,
             p,
             q,
             static_cast<int64_t>(u.t_id),
             o.quantity,
             u.t_resting,
             a_absent ? INT64_MIN : u.pair_a[0],
             b_absent ? INT64_MIN : u.pair_b[0],
             a_absent ? INT64_MIN : u.pair_a[1],
             b_absent ? INT64_MIN : u.pair_b[1],
             u.t_group,
             u.t_second,
             o.distinct_prices,
             flags,
             u.t_side};
  // The trade event comes before the closes of the bars that this trade completed. Bars closed by
  // time or because they cannot take the trade were already reported by earlier stages.
  for (const auto& nb : f.new_bars)
    for (uint64_t b = nb.first; b < nb.end; ++b) frame_close_bar(f, nb.series, b);
  f.new_bars.clear();
  // Absorption, live trades only. Nothing above reads the detectors, so they
  // run last and write their records straight into the output, after the zone
  // records of the touch pass.
  if (u.live && !f.detectors.empty()) {
    for (const ZoneRecord& z : f.zone_scratch) emit(f, kEvZoneEnded).zone = z;
    // Emptied here, or the flush at the end of frame_apply_update would emit the same records
    // again.
    f.zone_scratch.clear();
    const AbsorptionClock c{f.clock, f.start_mark};
    // A detector makes at most three records per trade (two ends, or one end
    // and a level left, and the update), so room for all of them is made once
    // and records are written in place; one that may not be wanted is written
    // anyway and kept or not.
    const size_t base = f.out.size();
    f.out.resize(base + 3 * f.detectors.size());
    struct EventOut {
      // A raw pointer into `f.out`: nothing else may append to that vector until the final resize.
      FrameEvent* next;
      AbsorptionRecord& slot() {
        next->kind = kEvAbsorption;
        return next->absorption;
      }
      // A slot that is not kept is overwritten by the next record or cut off at the end.
      void keep(bool yes) { next += yes ? 1 : 0; }
      AbsorptionRecord& add() {
        FrameEvent& e = *next++;
        e.kind = kEvAbsorption;
        return e.absorption;
      }
    } events{f.out.data() + base};
    const AbsorptionTrade at{t, p, q, u.t_resting, u.t_side};
    for (AbsorptionDetector& d : f.detectors) absorption_on_trade_into(d, at, u.session_changed != 0, c, events);
    // Drops the unused room. Two detectors reserve 6 slots; if they write 2 records, the list ends
    // at base + 2.
    f.out.resize(static_cast<size_t>(events.next - f.out.data()));
  }
}

void apply_level(FeatureFrame& f) {
  const FrameUpdate& u = f.update;
  const StreamRecord& r = u.rec;
  // Only sides 0 (bid) and 1 (ask) exist here; a record with another side changes nothing at all.
  if (r.side > 1) return;
  const uint8_t side = r.side;
  const int64_t price = r.w[1], new_size = r.w[2], old_size = r.w[3], traded = r.w[4];
  f.fbook.live = 1;
  if (f.fbook.book) {
    book::LevelChange ch;
    book::level_book_apply_level_into(*f.fbook.book, side, price, new_size, static_cast<uint64_t>(clamp_u32(r.w[5])),
                                      false, f.clock, ch);
  } else if (f.fbook.has_pending) {
    // With no book built yet, a waiting snapshot no longer matches the market once a level has
    // changed, so it is dropped.
    f.fbook.has_pending = false;
    f.fbook.pending_bids.clear();
    f.fbook.pending_asks.clear();
  }
  // The changed side states explicitly whether it has a best price, so a best of 0 is possible
  // there. For the opposite side only the price is at hand, and 0 means none.
  const bool side_has_best = r.w[10] != INT64_MAX;
  if (side == 0) {
    f.has_best[0] = side_has_best, f.best[0] = r.w[6];
    f.has_best[1] = r.w[7] != 0, f.best[1] = r.w[7];
  } else {
    f.has_best[1] = side_has_best, f.best[1] = r.w[7];
    f.has_best[0] = r.w[6] != 0, f.best[0] = r.w[6];
  }
  // Adds the traded quantity back so that only orders placed or pulled remain. A level going from
  // 50 to 30 with 15 traded gives -5, meaning 5 were pulled.
  const int64_t net = sat_add(sat_sub(new_size, old_size), traded);
  const bool far = (r.byte2 & 1) != 0;
  const bool snapshot = (r.flags & 0x20) != 0;
  // Pull stacks take only near, non-snapshot changes; a snapshot would otherwise look like orders
  // being placed or pulled.
  if (!far && !snapshot) {
    book::LevelChange c{};
    c.price = price;
    c.old_size = old_size;
    c.new_size = new_size;
    c.traded = traded;
    c.side = side;
    for (book::PullStack& ps : f.pullstacks)
      book::pullstack_record_change(ps, c, f.has_best[side] != 0, f.best[side], f.clock);
  }
  iceberg_set(f.icebergs, side, price, clamp_u32(r.w[8]), r.w[9]);
  // A snapshot level has updated the book, best prices and icebergs by now, and stops before
  // detectors and events.
  if (snapshot) return;
  const AbsorptionClock c{f.clock, f.start_mark};
  for (AbsorptionDetector& d : f.detectors)
    absorption_on_level(d, side, price, net, far, f.has_best[0] != 0, f.best[0], f.has_best[1] != 0, f.best[1], c,
                        f.absorption_scratch);
  // Far levels still reach the detectors, which get the far flag, but produce no events.
  if (far) return;
  FrameEvent& e = emit(f, kEvLevel);
  uint8_t flags = 0;
  // The lowest flag is worked out here: the level is the best of its side and still has size. The
  // other flags are copied from bits of the record.
  if (f.has_best[side] && f.best[side] == price && new_size > 0) flags |= 1;
  if (r.flags & 0x80) flags |= 2;
  if (r.byte2 & 2) flags |= 4;
  if (r.flags & 0x40) flags |= 8;
  if (r.flags & 0x10) flags |= 16;
  e.level = {u.rec.time,
             price,
             new_size,
             old_size,
             traded,
             net,
             r.w[10] == INT64_MAX ? INT64_MIN : r.w[10],
             f.has_best[0] ? f.best[0] : INT64_MIN,
             f.has_best[1] ? f.best[1] : INT64_MIN,
             clamp_u32(r.w[5]),
             flags,
             side};
  // The iceberg event follows the level event of the same change and carries the same values that
  // iceberg_set received.
  if (r.flags & 0x80) {
    FrameEvent& ie = emit(f, kEvIceberg);
    ie.iceberg = {u.rec.time, price, r.w[9], clamp_u32(r.w[8]), side};
  }
}

void pass_through(FeatureFrame& f, uint16_t kind) {
  const StreamRecord& r = f.update.rec;
  FrameEvent& e = emit(f, kind);
  if (kind == kEvPassThrough) {
    // The word order is the event's own layout, not the record's. Readers find values by position,
    // so a changed order here has to be matched wherever the event is read. `words` must have room
    // for all 12.
    const int64_t w[12] = {r.time, r.w[0], r.w[3], r.w[4], r.w[1], r.w[2],
                           r.w[5], r.w[6], r.w[7], r.w[8], r.w[9], r.w[10]};
    std::memcpy(e.pass.words, w, sizeof w);
    e.pass.status = r.status;
    e.pass.value16 = r.value16;
    e.pass.kind = f.update.kind;
    e.pass.side = r.side;
    e.pass.byte2 = r.byte2;
  } else if (kind == kEvValues16) {
    // This kind has a different layout: the time sits at index 3, and the unused first and last
    // words are 0.
    const int64_t w[12] = {0, r.w[3], r.w[4], r.time, r.w[2], r.w[5], r.w[6], r.w[7], r.w[8], r.w[9], r.w[10], 0};
    std::memcpy(e.pass.words, w, sizeof w);
  } else {
    const int64_t w[12] = {r.time, r.w[3], r.w[4], r.w[5], r.w[6], r.w[7], 0, 0, 0, 0, 0, 0};
    std::memcpy(e.pass.words, w, sizeof w);
  }
}

void frame_apply_update(FeatureFrame& f) {
  FrameUpdate& u = f.update;
  const StreamRecord& r = u.rec;
  switch (u.kind) {
    case kUpdRecordedTrade:
    case kUpdTrade:
      apply_trade(f);
      break;
    case kUpdTopOfBook: {
      TopOfBook& t = f.top;
      t.bid_price = r.w[1], t.bid_size = r.w[2], t.ask_price = r.w[3], t.ask_size = r.w[4];
      t.bid5 = r.w[5], t.ask5 = r.w[6], t.bid10 = r.w[7], t.ask10 = r.w[8];
      t.bid_count = clamp_u32(r.w[9]), t.ask_count = clamp_u32(r.w[10]);
      t.present = 1;
      f.fbook.live = 1;
      // A side counts as present if it has a price or a positive size, so a price of 0 with size
      // 10 is still a best price.
      f.has_best[0] = t.bid_price != 0 || t.bid_size > 0, f.best[0] = t.bid_price;
      f.has_best[1] = t.ask_price != 0 || t.ask_size > 0, f.best[1] = t.ask_price;
      f.resyncing = (r.flags & 0x10) != 0;
      FrameEvent& e = emit(f, kEvTopOfBook);
      const bool no_bid = t.bid_price == 0 && t.bid_size == 0, no_ask = t.ask_price == 0 && t.ask_size == 0;
      e.top = {r.time,      no_bid ? INT64_MIN : t.bid_price,
               t.bid_size,  no_ask ? INT64_MIN : t.ask_price,
               t.ask_size,  t.bid5,
               t.ask5,      t.bid10,
               t.ask10,     t.bid_count,
               t.ask_count, f.resyncing};
      break;
    }
    case kUpdLevel:
      apply_level(f);
      break;
    case kUpdBookState:
      if (r.byte2 == 1) {
        // Any side above 1 is folded into 2, which means both sides in the clear functions.
        const uint8_t side = r.side <= 1 ? r.side : 2;
        frame_clear_book_side(f, side);
        for (AbsorptionDetector& d : f.detectors) absorption_clear_side(d, side);
      } else if (r.byte2 == 2) {
        f.resync_by_state = 1;
      } else if (r.byte2 == 3) {
        f.resync_by_state = 0;
      }
      break;
    case kUpdClock:
      // For clock records the flag is set only when the second changes, so this expiry work is not
      // repeated for every clock record within a second.
      if (u.new_bar_check) {
        const uint8_t flag = 0;
        for (AbsorptionDetector& d : f.detectors) {
          const uint8_t fl = absorption_within_mark(d, {f.clock, f.start_mark});
          absorption_expire(d, r.time, fl | flag, f.absorption_scratch);
        }
        session_snapshot_check(f.session, r.time);
      }
      break;
    case kUpdSessionMark:
      if (u.session_changed)
        for (AbsorptionDetector& d : f.detectors)
          absorption_end_session(d, f.clock, absorption_within_mark(d, {f.clock, f.start_mark}), f.absorption_scratch);
      break;
    case kUpdFeedStatus:
      if (r.status == 11) {
        // The reset comes before its event. An open aggressor order has already been reported,
        // because frame_feed_record starts this status at stage 0.
        frame_reset(f);
        emit(f, kEvFrameReset);
      } else {
        if (r.status == 1 || r.status == 2 || r.status == 3 || r.status == 9 || r.status == 10) f.resyncing = 1;
        emit(f, kEvFeedStatus).status = r.status;
      }
      break;
    case kUpdBookMarker:
      // A zero in `w[3]` sets both flags whatever the side. Otherwise side 1 sets only `was_reset`
      // and side 0 only `resyncing`.
      if (r.side == 1 || r.w[3] == 0) f.was_reset = 1;
      if (r.side == 0 || r.w[3] == 0) f.resyncing = 1;
      emit(f, kEvBookMarker);
      break;
    case kUpdValues16:
      pass_through(f, kEvValues16);
      break;
    case kUpdValues17:
      pass_through(f, kEvValues17);
      break;
    default:
      // Kinds from 9 to 15 without a case of their own are forwarded unread; other unknown kinds
      // produce no event.
      if (u.kind >= 9 && u.kind <= 15) pass_through(f, kEvPassThrough);
      break;
  }
  // Scratch records are flushed after the update's own events, zones before absorption, and the
  // lists are left empty for the next update.
  for (const ZoneRecord& z : f.zone_scratch) emit(f, kEvZoneEnded).zone = z;
  f.zone_scratch.clear();
  for (const AbsorptionRecord& a : f.absorption_scratch) emit(f, kEvAbsorption).absorption = a;
  f.absorption_scratch.clear();
}

}  // namespace

int64_t SpecCalendar::day_index(int64_t t) const {
  return core::session_day_index(spec_, t);
}

bars::SessionBounds SpecCalendar::bounds_for_day(int64_t day) const {
  const core::SessionBounds b = core::session_bounds_for_day(spec_, day);
  return {b.start, b.end};
}

// Rounds up for negative values too: with step 4, 101 becomes 104 and -5 becomes -4. Step 0
// returns the value unchanged. The 128-bit product lets results near the limits saturate instead
// of overflowing.
int64_t ceil_to_multiple(int64_t value, int64_t step) {
  if (step == 0) return value;
  const __int128 q = bars::floor_div(value, step);
  __int128 c = q * step;
  if (c < value) c += step;
  if (c > INT64_MAX) return INT64_MAX;
  if (c < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(c);
}

// Ticks become price units first and then a decimal price. With 25 units per tick and a price
// exponent of 2, 401 ticks are 10025 units, or 100.25.
double frame_price_value(const FeatureFrame& f, int64_t ticks) {
  const __int128 v = static_cast<__int128>(ticks) * static_cast<__int128>(f.instrument.tick_units);
  return static_cast<double>(v) / f.price_scale;
}

std::unique_ptr<FeatureFrame> frame_new(const FrameInstrument& inst, const FrameSettings& settings, int64_t now,
                                        bool in_session, int64_t day, int64_t start, int64_t end) {
  auto f = std::make_unique<FeatureFrame>();
  f->instrument = inst;
  f->settings = settings;
  f->calendar = std::make_unique<SpecCalendar>(inst.session);
  f->price_scale = 1.0;
  for (uint8_t i = 0; i < inst.price_exp; ++i) f->price_scale *= 10.0;
  f->qty_scale = 1.0;
  for (uint8_t i = 0; i < inst.qty_exp; ++i) f->qty_scale *= 10.0;
  f->session = session_state_new(settings.ib_length_ns, settings.ticks_per_row == 0 ? 1 : settings.ticks_per_row,
                                 settings.value_area_pct, settings.snapshots_on);
  f->prev.has_poc = 2;
  f->naked.naked_depth = settings.naked_depth;
  // Without valid bounds no session is opened here; the first trade then finds `exists` false and
  // looks its day up in the calendar.
  if (in_session && start < end) session_start(f->session, day, start, end);
  f->clock = now;
  rolling_windows_expire(f->windows, now);
  f->start_mark = now;
  // No update is waiting yet, so frame_step does nothing until a feed function sets a stage.
  f->stage = kStageDone;
  return f;
}

// Returns the index of a series that already has this type, so equal requests share one series.
// The result is empty when the table is full or the bar type cannot be built.
std::optional<uint16_t> frame_add_series(FeatureFrame& f, const bars::BarType& type) {
  for (uint16_t i = 0; i < f.series.size(); ++i) {
    const bars::BarType& t = f.series[i].type;
    if (t.kind != type.kind) continue;
    bool same;
    // Only the parameters that matter to a kind are compared. Two kind 9 types with equal `param2`
    // share a series even if `param` differs, while kind 7 needs both, with `param2` taken as 32
    // bits.
    if (type.kind == 2 || type.kind == 3 || type.kind == 9)
      same = t.param2 == type.param2;
    else if (type.kind == 7)
      same = t.param == type.param && static_cast<uint32_t>(t.param2) == static_cast<uint32_t>(type.param2);
    else
      same = t.param == type.param;
    if (same) return i;
  }
  if (f.series.size() >= kMaxFrameSeries) return std::nullopt;
  auto bs = bars::series_new_from_bar_spec(type, *f.calendar, 256, 4096);
  if (!bs) return std::nullopt;
  FrameSeries s;
  s.series = std::move(*bs);
  s.series.clamp_negative_qty = true;
  s.type = type;
  switch (type.kind) {
    case 0:
    case 8:
    case 9:
      s.kind = kSeriesTime;
      break;
    case 4:
      s.kind = kSeriesRange;
      s.range_or_step = type.param;
      break;
    case 6:
      s.kind = kSeriesReversal;
      s.range_or_step = 0;
      s.reversal = type.param;
      break;
    case 7:
      s.kind = kSeriesReversal;
      s.range_or_step = type.param;
      // Here the reversal is given in steps: a step of 4 and a count of 3 give 12 ticks. For kind
      // 6 it is given directly and there is no step.
      s.reversal = bars::sat_mul(type.param, static_cast<int64_t>(static_cast<uint32_t>(type.param2)));
      break;
    default:
      s.kind = kSeriesSelf;
      break;
  }
  s.footprint = f.settings.footprint;
  s.ticks_per_row = f.settings.ticks_per_row == 0 ? 1 : f.settings.ticks_per_row;
  s.naked.row_size = s.ticks_per_row;
  // The naked-POC pass builds each closed bar's rows in this scratch; sized up
  // front so that ordinary bars do not grow it on the trade path.
  s.naked.scratch.cells.reserve(kFrameRowReserve);
  s.naked.scratch.keys.reserve(kFrameRowReserve);
  s.section_mask = f.settings.section_mask;
  // Has to run before the push, while size() is still the index the new series will get.
  if (s.kind == kSeriesRange || s.kind == kSeriesReversal) f.pre_close_series |= uint64_t{1} << f.series.size();
  f.series.push_back(std::move(s));
  // Zones keep one list per series, indexed like `f.series`.
  if (f.zones.series_lists.size() < f.series.size()) f.zones.series_lists.resize(f.series.size());
  return static_cast<uint16_t>(f.series.size() - 1);
}

namespace {

// Stages of the step machine, one function each so that a whole update runs
// them in a row without going back through the stage byte.
[[gnu::always_inline]] inline void stage_order_flush(FeatureFrame& f) {
  const FrameUpdate& u = f.update;
  if (!f.order.pending) return;
  // An order stays open until something proves it is over: a trade of another group, a change of
  // session, a feed reset or a long enough pause. This runs before the update is applied because
  // apply_trade overwrites the order.
  bool close = false;
  if (is_trade(u))
    close = u.session_changed || u.t_group != f.order.group;
  else if (u.kind == kUpdClock)
    close = u.new_bar_check && f.end_of_batch > f.order.batch &&
            sat_add(f.order.last_time, f.settings.order_gap_ns) < u.rec.time;
  else if (u.kind == kUpdSessionMark)
    close = u.session_changed;
  else if (u.kind == kUpdFeedStatus)
    close = u.rec.status == 11;
  if (close) close_order(f);
}

[[gnu::always_inline]] inline void stage_time_bars(FeatureFrame& f) {
  const FrameUpdate& u = f.update;
  if (!u.new_bar_check) return;
  // A clock record brings its own time; otherwise the trade time decides.
  const int64_t ref = u.kind == kUpdClock ? u.rec.time : u.t_time;
  // No time series reaches its boundary yet: nothing to look at.
  if (f.time_boundary_min > ref) return;
  for (uint16_t si = 0; si < f.series.size(); ++si) {
    FrameSeries& s = f.series[si];
    // `next_boundary` keeps its old value until the next bar opens, so the `closed_up_to` test is
    // what stops a closed bar from being closed again at every later check.
    if (s.kind == kSeriesTime && s.closed_up_to < s.series.bars.size() && s.next_boundary <= ref) close_last_bar(f, si);
  }
}

// Runs while the old session is still in place. The newest bar of every series is closed, whatever
// its kind, before zones are told of the session end, and the event is sent only if there was a
// session.
void stage_session_end(FeatureFrame& f) {
  session_snapshot_now(f.session, f.clock);
  for (uint16_t si = 0; si < f.series.size(); ++si) close_last_bar(f, si);
  FrameBars bars(f);
  zones_on_session_end(f.zones, bars);
  if (f.session.exists) emit(f, kEvSessionEnded).day = f.session.day;
}

void stage_session_start(FeatureFrame& f) {
  const FrameUpdate& u = f.update;
  if (f.session.exists) {
    // The old session must be summarised and its POC recorded before session_start replaces it.
    f.prev = session_finish(f.session);
    naked_pocs_record(f.naked, f.prev);
  }
  session_start(f.session, u.day, u.session_start, u.session_end);
  iceberg_clear(f.icebergs);
  // From here on trades no longer carry the after-reset flag.
  f.was_reset = 0;
  emit(f, kEvSessionStarted).session = {u.day, u.session_start, u.session_end};
}

[[gnu::always_inline]] inline void stage_pre_trade_closes(FeatureFrame& f) {
  const FrameUpdate& u = f.update;
  if (!is_trade(u) || !u.t_counted) return;
  // Only range and reversal series close before a trade.
  for (uint64_t m = f.pre_close_series; m != 0; m &= m - 1) {
    const auto si = static_cast<uint16_t>(__builtin_ctzll(m));
    FrameSeries& s = f.series[si];
    // The bar cannot take this trade, so its close is reported ahead of the trade event. Marking
    // it closed also keeps apply_trade_to_series from queueing it again.
    if (s.closed_up_to < s.series.bars.size() && series_completes_before_trade(s, u.t_time, u.t_price))
      close_last_bar(f, si);
  }
}

[[gnu::always_inline]] inline void stage_batch_end(FeatureFrame& f) {
  const FrameUpdate& u = f.update;
  // Only a live record with its lowest flag bit set ends a batch. Bits gathered from recorded
  // trades therefore stay in the mask until the first live batch ends.
  if (u.live && (u.rec.flags & 1)) {
    emit(f, kEvBarsUpdated).mask = f.bars_updated;
    f.bars_updated = 0;
    f.end_of_batch += 1;
  }
}

// Runs stage `stage` of an update (0 to 6).
[[gnu::always_inline]] inline void run_stage_at(FeatureFrame& f, uint8_t stage) {
  switch (stage) {
    case 0:
      // Later stages rely on earlier ones: due bars close before the session ends, the old session
      // ends before the new one starts, and only then is the trade applied.
      stage_order_flush(f);
      break;
    case 1:
      stage_time_bars(f);
      break;
    case 2:
      if (f.update.session_changed) stage_session_end(f);
      break;
    case 3:
      if (f.update.session_changed) stage_session_start(f);
      break;
    case 4:
      stage_pre_trade_closes(f);
      break;
    case 5:
      frame_apply_update(f);
      break;
    case 6:
      stage_batch_end(f);
      break;
    default:
      break;
  }
}

// Runs the stages from the current one to the end in one pass.
[[gnu::always_inline]] inline void run_stages(FeatureFrame& f) {
  for (uint8_t stage = f.stage; stage < kStageDone; ++stage) run_stage_at(f, stage);
  f.stage = kStageDone;
}

}  // namespace

// Runs a single stage and moves on, leaving its events in `f.out`. Once all stages are done
// further calls change nothing.
void frame_step(FeatureFrame& f) {
  if (f.stage < kStageDone) run_stage_at(f, f.stage);
  f.stage = f.stage < kStageDone ? static_cast<uint8_t>(f.stage + 1) : kStageDone;
}

namespace {

[[gnu::always_inline]] inline void run_update(FeatureFrame& f, std::vector<FrameEvent>& out) {
  // Pending events from `pending_read` onward have not been read yet. They go in first because
  // they are older than anything this update emits.
  if (f.pending_read < f.pending.size()) [[unlikely]]
    out.insert(out.end(), f.pending.begin() + static_cast<ptrdiff_t>(f.pending_read), f.pending.end());
  f.pending.clear();
  f.pending_read = 0;
  // The stages write to `f.out`, so swapping lets them append straight to the caller's list
  // without copying; the second swap gives both lists back.
  std::swap(out, f.out);
  run_stages(f);
  std::swap(out, f.out);
}

}  // namespace

// Appends to what `out` already holds, unlike frame_feed_record, which clears it first.
void frame_run_update(FeatureFrame& f, std::vector<FrameEvent>& out) {
  run_update(f, out);
}

void frame_session_bounds(FeatureFrame& f, int64_t time) {
  const int64_t day = core::session_day_index(f.instrument.session, time);
  // Returns without touching the update when the day is the same, so callers have to set
  // `session_changed` to 0 beforehand.
  if (f.session.exists && day == f.session.day) return;
  const core::SessionBounds b = core::session_bounds_for_day(f.instrument.session, day);
  f.update.session_changed = 1;
  f.update.day = day;
  f.update.session_start = b.start;
  f.update.session_end = b.end;
}

void frame_feed_record(FeatureFrame& f, const StreamRecord& r, std::vector<FrameEvent>& out) {
  f.update_counter += 1;
  // A trade with a quantity below 1 does not move the clock and is not treated as a trade, yet it
  // still counts as an update and can end a batch.
  const bool empty_trade = r.kind == 1 && r.w[2] < 1;
  // The clock only moves forward; a late record is applied under the time already reached.
  if (!empty_trade && r.time > f.clock) {
    f.clock = r.time;
    rolling_windows_expire(f.windows, r.time);
  }
  FrameUpdate& u = f.update;
  u.rec = r;
  u.kind = empty_trade ? static_cast<uint8_t>(kUpdEmptyTrade) : r.kind;
  u.new_bar_check = 0;
  u.session_changed = 0;
  u.live = 1;
  u.t_recorded = 0;
  // Most records need only the update and batch-end stages. Those that can close an order, a bar
  // or a session go back to stage 0 below.
  uint8_t start = 5;
  if (u.kind == kUpdTrade) {
    u.t_time = r.time;
    u.t_exchange_time = r.w[10];
    u.t_receive_time = r.w[0];
    u.t_price = r.w[1];
    u.t_qty = r.w[2];
    u.t_id = static_cast<uint64_t>(r.w[9]);
    u.t_resting = r.w[3];
    u.pair_a[0] = r.w[5], u.pair_a[1] = r.w[7];
    u.pair_b[0] = r.w[6], u.pair_b[1] = r.w[8];
    u.t_group = static_cast<uint32_t>(r.i2);
    u.t_second = static_cast<uint32_t>(r.i1);
    u.t_venue = r.venue;
    // Anything other than 1 is stored as 2, so later code can test for 1 alone.
    u.t_side = r.side == 1 ? 1 : 2;
    u.t_counted = (r.flags >> 1) & 1;
    u.t_side_inferred = (r.flags >> 2) & 1;
    u.new_bar_check = 1;
    // The calendar is consulted only when there is no session or its end has been reached, not for
    // every trade.
    if (!f.session.exists || r.time >= f.session.end) frame_session_bounds(f, r.time);
    start = 0;
  } else if (u.kind == kUpdClock) {
    // True when the two times fall in different whole seconds: 10.9 s and 11.1 s do, 11.1 s and
    // 11.8 s do not.
    u.new_bar_check = bars::floor_div(r.time, 1000000000) != bars::floor_div(r.w[3], 1000000000);
    if (u.new_bar_check) start = 0;
  } else if (u.kind == kUpdSessionMark) {
    u.day = r.w[1];
    u.session_start = r.w[3];
    u.session_end = r.w[4];
    // A repeated mark for the current day changes nothing and skips the session stages.
    u.session_changed = !f.session.exists || u.day != f.session.day;
    if (u.session_changed) start = 0;
  } else if (u.kind == kUpdFeedStatus && r.status == 11) {
    // Starting at stage 0 lets the open order be reported before the reset drops it.
    start = 0;
  }
  f.stage = start;
  out.clear();
  run_update(f, out);
}

// Handles a book record by its clock and batch effects alone. It returns false when the record
// must go through frame_feed_record instead. Top of book, best prices and icebergs are not updated
// here, so use it only while nothing reads them.
bool frame_skip_book_record(FeatureFrame& f, uint8_t kind, int64_t time, uint8_t flags) {
  if (kind < kUpdTopOfBook || kind > kUpdBookState) return false;
  // Unread pending events need an output list, which this function does not have; a book, pull
  // stack or detector needs the record's contents.
  if (f.pending_read < f.pending.size() || f.fbook.book || !f.pullstacks.empty() || !f.detectors.empty()) return false;
  f.update_counter += 1;
  if (time > f.clock) {
    f.clock = time;
    rolling_windows_expire(f.windows, time);
  }
  // The update slot is left as it is: every update writes the fields it reads.
  // What the batch-end stage does, less its bars-updated event (which nothing reads here).
  if (flags & 1) {
    f.bars_updated = 0;
    f.end_of_batch += 1;
  }
  return true;
}

// Corrects the trade count of open bars by n, which may be negative. The result is limited to the
// field's range, so 3 trades with n = -5 become 0.
void frame_count_prints(FeatureFrame& f, int64_t n) {
  for (FrameSeries& fs : f.series)
    if (fs.series.bar_open && fs.series.bars.size() > 0) {
      uint32_t& trades = fs.series.bars.back().trades;
      trades = uint32_t(std::clamp<int64_t>(int64_t(trades) + n, 0, UINT32_MAX));
    }
}

void frame_feed_recorded_trade(FeatureFrame& f, const flow::TapeRow& row) {
  const int64_t time = row.time;
  // Unlike an empty live trade, this one is dropped before the update counter moves.
  if (row.qty < 1) return;
  f.update_counter += 1;
  if (time > f.clock) {
    f.clock = time;
    rolling_windows_expire(f.windows, time);
  }
  FrameUpdate& u = f.update;
  // Clears the previous record so that none of its flags or words carry over into this trade.
  u.rec = StreamRecord{};
  u.kind = kUpdRecordedTrade;
  u.live = 0;
  u.t_recorded = 1;
  u.new_bar_check = 1;
  u.session_changed = 0;
  u.t_time = time;
  u.t_exchange_time = row.ts_exch;
  u.t_receive_time = row.ts_recv;
  u.t_price = row.price;
  u.t_qty = row.qty;
  u.t_id = row.trade_id;
  u.t_resting = INT64_MIN;
  u.pair_a[0] = u.pair_a[1] = u.pair_b[0] = u.pair_b[1] = 0;
  u.t_group = row.group;
  u.t_second = 0;
  u.t_venue = row.venue;
  u.t_side = row.side == 1 ? 1 : 2;
  u.t_side_inferred = (row.flags & 0x40) != 0;
  if (!f.session.exists || time >= f.session.end) frame_session_bounds(f, time);
  const int64_t start = u.session_changed ? u.session_start : f.session.start;
  // Recorded rows get no counted flag from the feed, so it is derived from the start of the
  // session the trade falls in, which is the new one if the session is about to change.
  u.t_counted = time >= start;
  f.stage = 0;
  // Warm-up drains events into the pending list for the first live update;
  // the output list only lends its capacity.
  const size_t mark = f.out.size();
  run_stages(f);
  f.pending.insert(f.pending.end(), f.out.begin() + static_cast<std::ptrdiff_t>(mark), f.out.end());
  // Cuts the list back to its earlier length, so the drained events are not delivered a second
  // time.
  f.out.resize(mark);
}

// Builds the book on first need and does nothing afterwards. A waiting snapshot fills it and makes
// both sides ready.
void feature_book_ensure(FeatureBook& fb) {
  if (fb.book) return;
  book::BookConfig cfg;
  fb.book.emplace(book::level_book_new(cfg));
  if (fb.has_pending) {
    book::book_clear_side(*fb.book, 2);
    for (const SnapshotLevel& l : fb.pending_bids)
      book::level_book_apply_level(*fb.book, 0, l.price, l.size, l.orders, false, fb.pending_time);
    for (const SnapshotLevel& l : fb.pending_asks)
      book::level_book_apply_level(*fb.book, 1, l.price, l.size, l.orders, false, fb.pending_time);
    fb.has_pending = false;
    // Swapping with an empty vector gives the memory back, which clear() would not have to do.
    std::vector<SnapshotLevel>().swap(fb.pending_bids);
    std::vector<SnapshotLevel>().swap(fb.pending_asks);
    fb.side_ready[0] = fb.side_ready[1] = 1;
  } else {
    // Without a snapshot, the empty book is complete only if no live change has passed yet. If
    // `live` is 1, earlier levels were missed and both sides start as not ready.
    fb.side_ready[0] = fb.side_ready[1] = static_cast<uint8_t>(1 - fb.live);
  }
}

void feature_book_snapshot(FeatureBook& fb, const std::vector<SnapshotLevel>& bids,
                           const std::vector<SnapshotLevel>& asks, int64_t time) {
  if (fb.book) {
    // The old levels and the change list go first, so that the book holds exactly the snapshot
    // afterwards.
    book::book_clear_side(*fb.book, 2);
    fb.book->in_snapshot = false;
    fb.book->snapshot_done = false;
    fb.book->changes.clear();
    for (const SnapshotLevel& l : bids)
      book::level_book_apply_level(*fb.book, 0, l.price, l.size, l.orders, false, time);
    for (const SnapshotLevel& l : asks)
      book::level_book_apply_level(*fb.book, 1, l.price, l.size, l.orders, false, time);
    fb.side_ready[0] = fb.side_ready[1] = 1;
    return;
  }
  // With no book yet the levels are kept for feature_book_ensure; a newer snapshot replaces one
  // still waiting.
  fb.has_pending = true;
  fb.pending_bids = bids;
  fb.pending_asks = asks;
  fb.pending_time = time;
}

void frame_clear_book_side(FeatureFrame& f, uint8_t side) {
  FeatureBook& fb = f.fbook;
  fb.live = 1;
  if (fb.book) {
    book::book_clear_side(*fb.book, side);
  } else if (fb.has_pending) {
    // Clearing one side leaves the other side of a waiting snapshot usable. Clearing both drops
    // the snapshot altogether.
    if (side == 0)
      fb.pending_bids.clear();
    else if (side == 1)
      fb.pending_asks.clear();
    else
      fb.has_pending = false, fb.pending_bids.clear(), fb.pending_asks.clear();
  }
  for (uint8_t s = 0; s < 2; ++s)
    if (side == s || side >= 2) {
      f.has_best[s] = 0;
      // A side that was just cleared is known to be empty, so it counts as ready.
      fb.side_ready[s] = 1;
    }
}

// Empties the market state but keeps the setup: series, detectors, pull stacks and settings
// remain, and only their contents go.
void frame_reset(FeatureFrame& f) {
  for (FrameSeries& s : f.series) {
    s.values.clear();
    s.stored.clear();
    s.tracker.valid = 0;
    s.summary_cache.valid = 0;
    s.column_cache.valid = 0;
    // From here until the next general-path trade refills them, a series can have more bars than
    // statistics, which is why readers compare the sizes.
    s.stats.clear();
    s.direction = 0;
    s.reference = 0;
    // The bars stay, and so does the record of which closes were issued: a
    // script must not see a bar close twice when trading resumes.
  }
  // These two session values are saved and put back because the new state would lose them;
  // `naked_depth` below is treated the same way.
  const int64_t ib = f.session.ib_length;
  const uint8_t profile_unread = f.session.profile_unread;
  f.session = session_state_new(ib, f.settings.ticks_per_row == 0 ? 1 : f.settings.ticks_per_row,
                                f.settings.value_area_pct, f.settings.snapshots_on);
  f.session.profile_unread = profile_unread;
  f.prev = SessionSummary{};
  f.prev.has_poc = 2;
  const uint64_t depth = f.naked.naked_depth;
  f.naked = NakedPocs{};
  f.naked.naked_depth = depth;
  // Dropped without an event. A reset that comes through the feed has already closed the order in
  // stage 0.
  f.order.pending = false;
  rolling_windows_clear(f.windows);
  if (f.fbook.book)
    book::book_clear_side(*f.fbook.book, 2);
  else
    f.fbook.has_pending = false, f.fbook.pending_bids.clear(), f.fbook.pending_asks.clear();
  for (book::PullStack& ps : f.pullstacks) book::pullstack_clear(ps);
  f.top = TopOfBook{};
  f.has_best[0] = f.has_best[1] = 0;
  f.fbook.side_ready[0] = f.fbook.side_ready[1] = 1;
  f.resyncing = 1;
  f.resync_by_state = 0;
  // With `live` back at 0, a book built before the next change starts out ready.
  f.fbook.live = 0;
  iceberg_clear(f.icebergs);
  for (AbsorptionDetector& d : f.detectors) absorption_clear_side(d, 2);
  zones_clear(f.zones);
  f.start_mark = INT64_MIN;
  f.bars_updated = 0;
  f.was_reset = 0;
  // The lowest possible time lets the next record set the clock even if it is older than what came
  // before the reset.
  f.clock = INT64_MIN;
}

}  // namespace qx::features
