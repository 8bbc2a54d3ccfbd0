// Order-flow level state, speed meter and session roll.
#include "flow/state.hpp"

#include <algorithm>
#include <cstring>

namespace qx::flow {

namespace {

// Keeps one instrument's order flow by session: totals per price, a ring of 100 ms speed buckets,
// and the tapes and groups that go with them. level_flow_apply adds trades to a level state;
// flow_roll archives the current state, swaps the two tapes and starts the next session on a
// recycled state where it can, while flow_reset empties everything. flow_query_at_price joins a
// session's cells with its tape, which is why it reaches back one session only, however many are
// archived.
constexpr int64_t kBucketNs = 100'000'000;

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

constexpr __int128 kI128Max = static_cast<__int128>((~static_cast<unsigned __int128>(0)) >> 1);
constexpr __int128 kI128Min = -kI128Max - 1;

__int128 sat_add128(__int128 a, __int128 b) {
  __int128 r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kI128Max : kI128Min;
  return r;
}

// Clears a level state, keeping its pages.
void level_clear(LevelFlow& l, uint64_t session) {
  core::paged_clear(l.cells);
  l.open.reset();
  l.high.reset();
  l.low.reset();
  l.last.reset();
  l.vwap_num = 0;
  l.volume = 0;
  l.delta = 0;
  l.trades = 0;
  l.session = session;
}

}  // namespace

LevelFlow level_flow_new(uint64_t session, int64_t lo, int64_t hi) {
  LevelFlow l;
  l.session = session;
  if (hi >= lo) {
    // The window spans at most 65,536 prices: lo 1,000 and hi 100,000 give 1,000 to 66,535. The
    // test on lo avoids overflow near INT64_MAX.
    const int64_t top = lo > INT64_MAX - 65'535 ? INT64_MAX : lo + 65'535;
    l.cells = core::paged_with_window<LevelCell>(lo, std::min(top, hi));
  }
  return l;
}

void level_flow_apply(LevelFlow& l, const FlowTrade& t) {
  LevelCell& c = core::paged_slot_mut(l.cells, t.price);
  const uint32_t old = c.count;
  int64_t* v = t.side == 1 ? &c.buy_qty : &c.sell_qty;
  *v = sat_add(*v, t.qty);
  // The count stops at its maximum; flow_query_at_price then counts on the tape instead.
  if (c.count != 0xFFFFFFFFu) c.count += 1;
  if (t.qty > c.max_qty) c.max_qty = t.qty;
  // A trade with an earlier time does not replace the cell's latest one, while l.last below
  // follows arrival order.
  if (t.time >= c.last_time) {
    c.last_qty = t.qty;
    c.last_time = t.time;
    c.last_side = t.side;
  }
  if (old == 0) core::paged_set_present(l.cells, t.price, true);
  if (!l.open) {
    l.open = l.high = l.low = t.price;
  } else {
    if (t.price > *l.high) l.high = t.price;
    if (t.price < *l.low) l.low = t.price;
  }
  l.last = t.price;
  l.volume = sat_add(l.volume, t.qty);
  if (t.side == 1) l.delta = sat_add(l.delta, t.qty);
  if (t.side == 2) l.delta = sat_add(l.delta, -t.qty);
  // Widened before multiplying, as price times qty can exceed 64 bits. Dividing by volume gives
  // the average: 2 at 100 and 1 at 103 make 303, and 303 / 3 is 101.
  l.vwap_num = sat_add128(l.vwap_num, static_cast<__int128>(t.price) * t.qty);
  l.trades += 1;
}

void level_flow_digest(const LevelFlow& l, book::StateDigest& d) {
  d.lane(l.session);
  uint64_t n = 0;
  core::paged_for_each_page(l.cells, INT64_MIN >> 8, INT64_MAX >> 8,
                            [&](int64_t pk, const core::PagedPage<LevelCell>& page) {
                              core::paged_for_each_present(page, [&](uint32_t s) {
                                const LevelCell& c = page.elements[s];
                                d.lane(static_cast<uint64_t>(pk * 256 + s));
                                d.lane(static_cast<uint64_t>(c.sell_qty));
                                d.lane(static_cast<uint64_t>(c.buy_qty));
                                d.lane(static_cast<uint64_t>(c.max_qty));
                                d.lane(static_cast<uint64_t>(c.last_qty));
                                d.lane(static_cast<uint64_t>(c.last_time));
                                d.lane((uint64_t{c.last_side} << 32) | c.count);
                                ++n;
                              });
                            });
  d.lane(n);
  for (const auto* o : {&l.open, &l.high, &l.low, &l.last}) {
    // The leading 1 or 0 keeps an unset price apart from a price of 0.
    d.lane(o->has_value() ? 1 : 0);
    if (*o) d.lane(static_cast<uint64_t>(**o));
  }
  d.lane(static_cast<uint64_t>(l.volume));
  d.lane(static_cast<uint64_t>(l.delta));
  d.lane(l.trades);
  const auto u = static_cast<unsigned __int128>(l.vwap_num);
  d.lane(static_cast<uint64_t>(u));
  d.lane(static_cast<uint64_t>(u >> 64));
}

void speed_clear(SpeedMeter& m) {
  for (SpeedBucket& b : m.buckets) b = SpeedBucket{};
  // The empty window sends the next speed_add past its shortcut, where the cleared number
  // INT64_MIN is older than any real bucket.
  m.start = 1;
  m.end = 0;
  m.index = 0;
}

void speed_add(SpeedMeter& m, int64_t time, int64_t qty) {
  if (m.start <= time && time < m.end) {
    SpeedBucket& b = m.buckets[m.index];
    b.trades += 1;
    b.qty = sat_add(b.qty, qty);
    return;
  }
  int64_t b = time / kBucketNs;
  // Rounds down instead of toward zero: time -50,000,000 belongs to bucket -1, which lands in slot
  // 299.
  if (time % kBucketNs != 0 && time < 0) --b;
  int64_t i = b % 300;
  if (i < 0) i += 300;
  SpeedBucket& k = m.buckets[i];
  if (k.number == b) {
    k.trades += 1;
    k.qty = sat_add(k.qty, qty);
  } else if (k.number > b) {
    // The slot already holds a bucket at least 30 s newer, so the late trade is dropped: buckets
    // 700 and 1,000 share slot 100.
    return;
  } else {
    k = SpeedBucket{b, 1, qty};
  }
  const __int128 start = static_cast<__int128>(b) * kBucketNs;
  m.start = static_cast<int64_t>(start);
  m.end = start + kBucketNs > INT64_MAX ? INT64_MAX : static_cast<int64_t>(start + kBucketNs);
  m.index = static_cast<uint32_t>(i);
}

InstrumentFlow instrument_flow_new(const FlowConfig& c) {
  InstrumentFlow f;
  f.config = c;
  f.tape = tape_new();
  f.tape_prev = tape_new();
  f.groups = group_tracker_new(c.group_ring, c.group_gap_us, c.sweep_hold_ms);
  f.side_window = int64_t{c.side_window_ms} * 1'000'000;
  // The meter holds 300 buckets of 100 ms, so no window may exceed 30,000 ms.
  for (int i = 0; i < 3; ++i) f.speed_windows[i] = std::min<uint32_t>(c.speed_windows_ms[i], 30'000);
  speed_clear(f.speed);
  f.keep = std::min<uint64_t>(c.sessions_kept, 250);
  f.archive.reserve(f.keep);
  return f;
}

void flow_reset(InstrumentFlow& f, uint64_t session) {
  level_clear(f.level, session);
  // With lo above hi, flow_roll sees no price range and reserves no window from it.
  f.level.cells.lo = INT64_MAX;
  f.level.cells.hi = INT64_MIN;
  for (LevelFlow& l : f.archive) {
    level_clear(l, 0);
    f.pool.push_back(std::move(l));
  }
  f.archive.clear();
  tape_clear(f.tape);
  tape_clear(f.tape_prev);
  f.has_previous = 0;
  group_reset(f.groups);
  core::paged_clear(f.side_maps[0]);
  core::paged_clear(f.side_maps[1]);
  speed_clear(f.speed);
  // flow_roll leaves cum_delta and the speed meter alone, so both run on across sessions.
  f.cum_delta = 0;
}

void flow_roll(InstrumentFlow& f, uint64_t new_session) {
  LevelFlow next;
  // A full archive gives up its oldest state for the new session, so with keep at 1 two states
  // take turns.
  if (f.keep > 0 && f.archive.size() >= f.keep) {
    next = std::move(f.archive.back());
    f.archive.pop_back();
  } else if (!f.pool.empty()) {
    next = std::move(f.pool.back());
    f.pool.pop_back();
  } else {
    const int64_t lo = f.level.cells.lo, hi = f.level.cells.hi;
    // A window is reserved only when the old range was densely used: a page distance of 9 passes
    // with 4 pages held (9 < 10) but not with 3 (9 < 8).
    if (core::pool_current() == nullptr && lo <= hi &&
        static_cast<uint64_t>(hi / 256 - lo / 256) < 2 * f.level.cells.page_count + 2)
      next = level_flow_new(0, lo, hi);
  }
  level_clear(next, new_session);
  const uint64_t old_key = f.level.session;
  LevelFlow old = std::move(f.level);
  f.level = std::move(next);
  if (f.keep > 0)
    f.archive.insert(f.archive.begin(), std::move(old));
  else
    f.pool.push_back(std::move(old));
  std::swap(f.tape, f.tape_prev);
  // After the swap this is the tape from before the previous session; tape_clear keeps its chunks
  // for the new one.
  tape_clear(f.tape);
  f.has_previous = 1;
  f.previous_session = old_key;
  group_reset(f.groups);
  core::paged_clear(f.side_maps[0]);
  core::paged_clear(f.side_maps[1]);
}

void flow_keep_sessions(InstrumentFlow& f, uint64_t wanted) {
  // wanted can raise the number above sessions_kept but not push it below; 250 is the ceiling.
  f.keep = std::min<uint64_t>(std::max(wanted, f.config.sessions_kept), 250);
  while (f.archive.size() > f.keep) {
    level_clear(f.archive.back(), 0);
    f.pool.push_back(std::move(f.archive.back()));
    f.archive.pop_back();
  }
}

void flow_reserve(InstrumentFlow& f, int64_t lo, int64_t hi) {
  uint64_t rows = 8'192;
  if (hi >= lo) {
    if (f.level.trades == 0 && !core::paged_is_set_up(f.level.cells)) f.level = level_flow_new(f.level.session, lo, hi);
    tape_prepare_prices(f.tape, lo, hi);
    tape_prepare_prices(f.tape_prev, lo, hi);
    const int64_t top = std::min(lo > INT64_MAX - 65'535 ? INT64_MAX : lo + 65'535, hi);
    if (!core::paged_is_set_up(f.groups.peak)) f.groups.peak = core::paged_with_window<int64_t>(lo, top);
    if (!core::paged_is_set_up(f.groups.swept)) f.groups.swept = core::paged_with_window<int64_t>(lo, top);
    if (!core::paged_is_set_up(f.groups.swept_block))
      f.groups.swept_block = core::paged_with_window<int64_t>(lo >> 6, top >> 6);
    for (auto& m : f.side_maps)
      if (!core::paged_is_set_up(m)) m = core::paged_with_window<SideCell>(lo, top);
    const __int128 span = static_cast<__int128>(hi) - lo;
    // Guesses one row per price in the range, held between 8,192 and 65,536: a span of 9,999 asks
    // for 10,000 rows.
    rows = span < 65'535 ? static_cast<uint64_t>(span) + 1 : 65'536;
    rows = std::max<uint64_t>(rows, 8'192);
  }
  tape_reserve(f.tape, rows);
}

FlowAnswer flow_query_at_price(InstrumentFlow& f, bool by_session, uint64_t session, int64_t price, int64_t min_qty,
                               uint64_t limit, uint8_t mode) {
  FlowAnswer a;
  TradeTape* tape = nullptr;
  const LevelFlow* level = nullptr;
  if (!by_session || session == f.level.session) {
    tape = &f.tape;
    level = &f.level;
  } else if (f.has_previous && f.previous_session == session) {
    tape = &f.tape_prev;
    // Without a matching archived state, as when keep is 0, level stays null and the tape answers
    // alone.
    if (!f.archive.empty() && f.archive.front().session == session) level = &f.archive.front();
  } else {
    return a;
  }
  a.answered = true;
  if (mode == 0) {
    const LevelCell* cell = level ? core::paged_get(level->cells, price) : nullptr;
    // With no size filter the cell already has the totals, so the tape walk can stop at limit. A
    // real min_qty, a missing level or a count at its maximum needs the full walk below.
    if (min_qty < 1 && level && !(cell && cell->count == 0xFFFFFFFFu)) {
      if (cell) {
        a.count = cell->count;
        a.volume = sat_add(cell->sell_qty, cell->buy_qty);
      }
      std::vector<uint32_t> rows;
      tape_latest_at_price(*tape, price, limit, rows);
      for (uint32_t r : rows) a.prints.push_back(tape_print(*tape, r));
    } else {
      PriceTotals t = tape_collect_at_price(*tape, price, min_qty, limit, a.prints);
      a.count = t.count;
      a.volume = t.volume;
    }
    return a;
  }
  TopResult t = tape_top_at_price(*tape, price, min_qty, limit, mode, a.prints);
  a.count = t.count;
  a.volume = t.volume;
  return a;
}

}  // namespace qx::flow
