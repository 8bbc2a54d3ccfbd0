/*
 * Tracks one trading session and the earlier points of control that price has not revisited. Each
 * trade updates running totals, a price profile and a dense array of row volumes; levels are
 * computed from the rows while row mode lasts and from the profile after that, with caches keyed
 * by day and trade count. Snapshots freeze the levels at a moment and are worked out lazily in row
 * mode. session_start wipes the state, so session_finish must be called before it to get the
 * summary that naked_pocs_record stores. The bar clock at the end is separate and turns a bar's
 * times into calendar fields.
 */
#include "features/session.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bars/detail/profile_trade.hpp"
#include "bars/footprint.hpp"
#include "bars/sat.hpp"

namespace qx::features {

using bars::sat_add;
using bars::sat_mul;
using bars::sat_sub;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr __int128 kI128Max = static_cast<__int128>((static_cast<unsigned __int128>(1) << 127) - 1);
constexpr __int128 kI128Min = -kI128Max - 1;

// Addition overflows only when both operands have the same sign, so the sign of b alone picks the
// bound.
__int128 sat_add128(__int128 a, __int128 b) {
  __int128 r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kI128Max : kI128Min;
  return r;
}

int64_t floor_div(int64_t a, int64_t b) {
  return bars::floor_div(a, b);
}

// Rows of the session profile; the row height below 2 acts as 1.
int64_t row_height(const SessionState& s) {
  return s.ticks_per_row < 2 ? 1 : static_cast<int64_t>(s.ticks_per_row);
}

// Levels of a dense run of row volumes whose first row is `base`.
SessionLevels levels_from_dense(const std::vector<int64_t>& v, int64_t base, int64_t g, uint8_t pct) {
  // Turns row indexes back into prices, each being the lowest tick of its row: base 25, index 3
  // and height 4 give (25 + 3) * 4 = 112. That holds for vah too. Without levels the default
  // result is returned.
  SessionLevels l;
  const auto levels = bars::volume_levels(v, pct);
  if (!levels) return l;
  l.has_poc = l.has_va = 1;
  l.poc = sat_mul(sat_add(base, static_cast<int64_t>(levels->poc)), g);
  l.val = sat_mul(sat_add(base, static_cast<int64_t>(levels->value_area.first)), g);
  l.vah = sat_mul(sat_add(base, static_cast<int64_t>(levels->value_area.second)), g);
  l.poc_volume = v[levels->poc];
  return l;
}

void leave_row_mode(SessionState& s) {
  session_profile_reset(s);
}

// Adds a trade to the row array, growing it either way. The early returns drop the quantity from
// the rows without losing it, because session_add_trade has already put the trade in the profile,
// which supplies the levels from then on. Cells outside the live range must stay zero, since
// growth takes them over as they are.
void add_to_rows(SessionState& s, int64_t p, int64_t q) {
  const bars::VolumeProfile& prof = s.profile;
  if (prof.overflow.size() > 0 ||
      (prof.max_key >= prof.min_key && static_cast<__int128>(prof.max_key) - prof.min_key + 1 >= kSessionRowLimit)) {
    leave_row_mode(s);
    return;
  }
  // Row mode needs a non-zero row height; 0 acts as 1 as everywhere else. A
  // row of one tick is the price itself: no division on every trade.
  const int64_t r = s.ticks_per_row <= 1 ? p : floor_div(p, static_cast<int64_t>(s.ticks_per_row));
  if (s.row_count == 0) {
    if (s.rows.size() < 64)
      s.rows.assign(64, 0);
    else
      std::fill(s.rows.begin(), s.rows.end(), 0);
    // Starting in the middle leaves room both ways: 64 rows put the first one at index 32.
    s.row_start = s.rows.size() / 2;
    s.row_base = r;
    s.row_count = 1;
  } else if (r < s.row_base) {
    // Computed in 128 bits because the distance between two 64-bit rows can overflow.
    const __int128 grow = static_cast<__int128>(s.row_base) - r;
    const __int128 count = grow + s.row_count;
    if (count > kSessionRowLimit) {
      leave_row_mode(s);
      return;
    }
    const uint64_t g = static_cast<uint64_t>(grow), n = static_cast<uint64_t>(count);
    if (s.row_start < g) {
      // Room below: the live rows move up to start at n, everything else is zero.
      s.rows.insert(s.rows.begin(), n - s.row_start, 0);
      // With row_start 2, 10 live rows and a trade 5 rows lower, n is 15: 13 zeros go in front,
      // the live rows begin at 15, and the new start becomes 10. As many free rows remain below as
      // were live before, so a steady fall does not shift the array on each trade.
      std::fill(s.rows.begin(), s.rows.begin() + n, 0);
      std::fill(s.rows.begin() + n + s.row_count, s.rows.end(), 0);
      s.row_start = n;
    }
    s.row_start -= g;
    s.row_base = r;
    s.row_count = n;
  } else {
    const __int128 count = static_cast<__int128>(r) - s.row_base + 1;
    if (count > static_cast<__int128>(s.row_count)) {
      if (count > kSessionRowLimit) {
        leave_row_mode(s);
        return;
      }
      const uint64_t n = static_cast<uint64_t>(count);
      // At least doubles the array, so a steady rise rarely reallocates.
      if (s.row_start + n > s.rows.size()) s.rows.resize(std::max<uint64_t>(s.rows.size() * 2, s.row_start + n), 0);
      s.row_count = n;
    }
  }
  int64_t& cell = s.rows[s.row_start + static_cast<uint64_t>(r - s.row_base)];
  int64_t sum;
  // Rows must stay exact, since pending quantities are later subtracted from them. A sum that
  // doesn't fit therefore ends row mode, with the cell still unchanged.
  if (__builtin_add_overflow(cell, q, &sum)) {
    leave_row_mode(s);
    return;
  }
  cell = sum;
  // Recorded only after the cell has taken q, so rows minus pending equals the rows at the mark.
  if (s.snapshot_state == kSnapshotMarked) s.pending.emplace_back(r, q);
}

// Computes levels from the price profile by folding its cells into rows. The scratch vectors
// belong to the session and are reused, so their contents last only until the next call.
SessionLevels profile_levels(SessionState& s) {
  const int64_t g = row_height(s);
  const bars::VolumeProfile& p = s.profile;
  auto& cells = s.scratch_rows;
  auto& keys = s.scratch_keys;
  cells.clear();
  keys.clear();
  // Window keys and overflow keys never overlap; merge both into ascending rows.
  auto push = [&](int64_t key, const bars::FootprintCell& c) {
    const int64_t row = floor_div(key, g);
    // Prices arrive in ascending order, so comparing with the last row is enough. At height 4,
    // keys 20 and 23 share row 5 and key 24 opens row 6.
    if (!keys.empty() && keys.back() == row) {
      cells.back().buy_volume = sat_add(cells.back().buy_volume, c.buy_volume);
      cells.back().sell_volume = sat_add(cells.back().sell_volume, c.sell_volume);
      cells.back().trades = bars::sat_add_u32(cells.back().trades, c.trades);
      return;
    }
    bars::FootprintCell rc;
    rc.buy_volume = c.buy_volume;
    rc.sell_volume = c.sell_volume;
    rc.trades = c.trades;
    keys.push_back(row);
    cells.push_back(rc);
  };
  uint64_t o = 0;
  const uint64_t on = p.overflow.size();
  if (p.max_key >= p.min_key) {
    // The loop ends by the break inside, before ++k could overflow when max_key is the largest
    // value.
    for (int64_t k = p.min_key;; ++k) {
      while (o < on && p.overflow[o].price < k) push(p.overflow[o].price, p.overflow[o].cell), ++o;
      const bars::FootprintCell& c = p.window[static_cast<uint64_t>(k - p.base_key)];
      if (!c.empty()) push(k, c);
      if (k == p.max_key) break;
    }
  }
  for (; o < on; ++o) push(p.overflow[o].price, p.overflow[o].cell);
  SessionLevels l;
  auto poc = bars::rows_poc(cells.data(), cells.size(), keys.data());
  auto va = bars::rows_value_area(cells.data(), cells.size(), keys.data(), s.value_area_pct);
  if (!poc || !va) return l;
  l.has_poc = l.has_va = 1;
  // rows_poc returns an index into keys, while the value area comes back as row numbers already.
  l.poc = sat_mul(keys[*poc], g);
  l.val = sat_mul(va->first, g);
  l.vah = sat_mul(va->second, g);
  l.poc_volume = sat_add(cells[*poc].buy_volume, cells[*poc].sell_volume);
  return l;
}

// In row mode a snapshot is just a mark: the trade count is noted and later trades collect in
// pending, so the levels are worked out only if someone asks. Without rows to subtract from, they
// have to be computed at once.
void take_snapshot(SessionState& s, int64_t now) {
  if (s.row_mode) {
    s.snapshot_state = kSnapshotMarked;
    s.marked_trades = s.trades;
    s.pending.clear();
  } else {
    s.snapshot = session_value_area(s);
    s.snapshot_state = s.snapshot.has_poc;
  }
  s.last_snapshot = now;
  // Until another trade arrives, session_snapshot_now has nothing new to record and returns early.
  s.dirty = 0;
}

}  // namespace

SessionState session_state_new(int64_t ib_length_ns, uint32_t ticks_per_row, uint8_t value_area_pct,
                               uint8_t snapshots_on) {
  SessionState s;
  s.ib_length = ib_length_ns;
  s.ticks_per_row = ticks_per_row == 0 ? 1 : ticks_per_row;
  s.value_area_pct = value_area_pct;
  s.snapshots_on = snapshots_on;
  return s;
}

// The profile is updated before the rows, because add_to_rows may give up on the rows and leave
// the profile as the only source. With profile_unread set both are skipped and just the totals
// advance.
void session_add_trade(SessionState& s, int64_t t, int64_t p, int64_t q, bool is_buy) {
  if (!s.profile_unread) bars::detail::profile_add_trade_inline(s.profile, p, q, is_buy ? 1 : 2, t);
  // Must come before the count is raised, as a count of 0 marks the first trade.
  if (s.trades == 0) s.open = p;
  s.trades += 1;
  s.high = std::max(s.high, p);
  s.low = std::min(s.low, p);
  s.close = p;
  s.volume = sat_add(s.volume, q);
  s.delta = is_buy ? sat_add(s.delta, q) : sat_sub(s.delta, q);
  s.vwap_num = sat_add128(s.vwap_num, static_cast<__int128>(p) * q);
  // The end is exclusive: a trade stamped exactly ib_end no longer moves the initial balance.
  if (t < s.ib_end) {
    s.ib_high = s.ib_high_present ? std::max(s.ib_high, p) : p;
    s.ib_low = s.ib_low_present ? std::min(s.ib_low, p) : p;
    s.ib_high_present = s.ib_low_present = 1;
  }
  s.dirty = 1;
  if (s.row_mode && !s.profile_unread) add_to_rows(s, p, q);
}

void session_snapshot_now(SessionState& s, int64_t clock) {
  if (!s.snapshots_on || !s.dirty) return;
  take_snapshot(s, clock);
}

// Gives the current levels when fresh is set, otherwise those of the last snapshot, or none if the
// session has no snapshot yet.
SessionLevels session_levels(SessionState& s, bool fresh) {
  if (fresh) return session_value_area(s);
  if (s.snapshot_state == kSnapshotNone) return {};
  if (s.snapshot_state != kSnapshotMarked) return s.snapshot;
  // No trade since the mark means the marked levels are the current ones, so the ordinary cache
  // serves.
  if (s.marked_trades == s.trades) return session_value_area(s);
  LevelsCache& c = s.marked_cache;
  // Later trades do not change the marked result, since they enter rows and pending alike. A mark
  // at 100 trades is thus computed once and stays valid until the next mark.
  if (c.filled && c.day == s.day && c.trades == s.marked_trades) return c.levels;
  c.levels = session_rows_value_area(s, true);
  c.filled = true;
  c.day = s.day;
  c.trades = s.marked_trades;
  return c.levels;
}

// The trade count serves as the version of the data: any trade raises it and forces a new
// computation. Code that changes the rows or profile in another way has to clear levels_cache
// itself, as session_profile_reset does.
SessionLevels session_value_area(SessionState& s) {
  LevelsCache& c = s.levels_cache;
  if (c.filled && c.day == s.day && c.trades == s.trades) return c.levels;
  SessionLevels l;
  if (s.trades == 0)
    l = {};
  else if (s.row_mode)
    l = session_rows_value_area(s, false);
  else
    l = profile_levels(s);
  c.filled = true;
  c.day = s.day;
  c.trades = s.trades;
  c.levels = l;
  return l;
}

SessionLevels session_rows_value_area(const SessionState& s, bool exclude_pending) {
  if (s.row_count == 0) return {};
  std::vector<int64_t>& v = s.scratch_dense;
  // Works on a copy of the live rows, so taking out the pending trades leaves the session
  // untouched.
  v.assign(s.rows.begin() + s.row_start, s.rows.begin() + s.row_start + s.row_count);
  if (exclude_pending)
    for (const auto& [r, q] : s.pending) {
      // With row_base 20, a pending pair (22, 5) takes 5 off index 2. Rows that first appeared
      // after the mark drop to zero this way.
      const __int128 i = static_cast<__int128>(r) - s.row_base;
      if (i >= 0 && i < static_cast<__int128>(v.size())) v[static_cast<size_t>(i)] -= q;
    }
  return levels_from_dense(v, s.row_base, s.ticks_per_row == 0 ? 1 : s.ticks_per_row, s.value_area_pct);
}

// Ends row mode and frees the row storage. A marked snapshot depends on the rows and on pending,
// so it is turned into stored levels first; clearing either earlier would lose it.
void session_profile_reset(SessionState& s) {
  if (s.snapshot_state == kSnapshotMarked) {
    s.snapshot = session_rows_value_area(s, true);
    s.snapshot_state = s.snapshot.has_poc;
  }
  s.row_mode = 0;
  s.rows.clear();
  s.rows.shrink();
  s.row_start = s.row_count = 0;
  s.row_base = 0;
  // Swapping with an empty vector gives the memory back, which clear would not do.
  std::vector<std::pair<int64_t, int64_t>>().swap(s.pending);
  s.marked_cache = {};
  // The current levels no longer come from the rows.
  s.levels_cache = {};
}

SessionSummary session_finish(SessionState& s) {
  SessionLevels l = session_value_area(s);
  SessionSummary m;
  m.has_poc = l.has_poc;
  m.poc = l.poc;
  m.ib_high_present = s.ib_high_present;
  m.ib_high = s.ib_high;
  m.ib_low_present = s.ib_low_present;
  m.ib_low = s.ib_low;
  m.vwap_num = s.vwap_num;
  m.has_va = l.has_va;
  m.val = l.val;
  m.vah = l.vah;
  m.day = s.day;
  m.start = s.start;
  m.end = s.end;
  m.trades = s.trades;
  m.open = s.open;
  // Without trades high and low still hold their extreme start values, so 0 is reported instead.
  m.high = s.trades ? s.high : 0;
  m.low = s.trades ? s.low : 0;
  m.close = s.close;
  m.volume = s.volume;
  m.delta = s.delta;
  m.poc_volume = l.poc_volume;
  return m;
}

void session_start(SessionState& s, int64_t day, int64_t start, int64_t end) {
  s.exists = 1;
  s.day = day;
  s.start = start;
  s.end = end;
  bars::profile_clear(s.profile);
  s.trades = 0;
  s.open = 0;
  // The extremes let the first trade set both high and low through plain max and min.
  s.high = INT64_MIN;
  s.low = INT64_MAX;
  s.close = 0;
  s.volume = 0;
  s.delta = 0;
  s.vwap_num = 0;
  s.ib_high_present = s.ib_low_present = 0;
  s.ib_high = s.ib_low = 0;
  s.ib_end = sat_add(start, s.ib_length);
  s.snapshot_state = kSnapshotNone;
  s.snapshot = {};
  s.last_snapshot = INT64_MIN;
  s.dirty = 0;
  s.rows.clear();
  s.row_start = s.row_count = 0;
  s.row_base = 0;
  // Every session begins in row mode again, even if the one before had to leave it.
  s.row_mode = 1;
  s.pending.clear();
  s.levels_cache = {};
  s.marked_cache = {};
}

double session_vwap_ticks(__int128 vwap_num, int64_t volume) {
  if (volume <= 0) return kNaN;
  // Whole part and remainder divided separately keep the quotient exact to a double.
  const __int128 qt = vwap_num / volume, rem = vwap_num % volume;
  // Converting the 128-bit sum directly could round away the fraction. 1003 over 4 gives 250 + 3/4
  // = 250.75; for negative sums the remainder is negative too, so -7 over 2 gives -3.5.
  return static_cast<double>(qt) + static_cast<double>(rem) / static_cast<double>(volume);
}

// Treats the move from the last price to p as touching everything between, ends included: a jump
// from 100 to 105 clears a POC at 103. The flags in sessions and the entries in index must change
// together.
void naked_pocs_trim(NakedPocs& list, int64_t p) {
  if (list.index.empty()) {  // nothing naked to pass over
    list.has_last_price = true;
    list.last_price = p;
    return;
  }
  const int64_t l = list.has_last_price ? list.last_price : p;
  int64_t lo = std::min(l, p);
  const int64_t hi = std::max(l, p);
  // A POC is stored as the lowest tick of its row, so the lower end is moved down to a row start.
  // With rows of 4, a fall to 102 enters row 100 to 103 and must find the POC kept as 100.
  if (list.naked_row > 1) lo = sat_mul(floor_div(lo, list.naked_row), list.naked_row);
  // Pairing lo with the smallest day finds the first entry at that price, whatever its day.
  auto first = std::lower_bound(list.index.begin(), list.index.end(), std::make_pair(lo, INT64_MIN));
  auto last = first;
  while (last != list.index.end() && last->first <= hi) {
    for (NakedPocSession& s : list.sessions)
      if (s.day == last->second && s.poc == last->first) s.naked = 0;
    ++last;
  }
  list.index.erase(first, last);
  list.has_last_price = true;
  list.last_price = p;
}

// Adds a finished session and drops the oldest once the list is at its depth. Sessions without a
// POC are not recorded and so take up no place.
void naked_pocs_record(NakedPocs& list, const SessionSummary& m) {
  if (list.naked_depth == 0 || m.has_poc != 1) return;
  if (list.sessions.size() >= list.naked_depth) {
    const NakedPocSession old = list.sessions.front();
    list.sessions.erase(list.sessions.begin());
    // A session that is no longer naked was already taken out of the index by naked_pocs_trim.
    if (old.naked) {
      auto it = std::lower_bound(list.index.begin(), list.index.end(), std::make_pair(old.poc, old.day));
      if (it != list.index.end() && *it == std::make_pair(old.poc, old.day)) list.index.erase(it);
    }
  }
  list.sessions.push_back({m.day, m.start, m.poc, m.poc_volume, 1});
  const auto key = std::make_pair(m.poc, m.day);
  // Inserting in place keeps the index sorted by price, then day, which the binary searches depend
  // on.
  list.index.insert(std::upper_bound(list.index.begin(), list.index.end(), key), key);
}

// Looks at the last n recorded sessions and then keeps the naked ones, so it may return fewer than
// n. The result runs from nearest to farthest from the last price, newer day first on a tie.
void naked_pocs_query(const NakedPocs& list, uint64_t n, std::vector<NakedPocSession>& out) {
  out.clear();
  const size_t from = list.sessions.size() > n ? list.sessions.size() - static_cast<size_t>(n) : 0;
  for (size_t i = from; i < list.sessions.size(); ++i)
    if (list.sessions[i].naked) out.push_back(list.sessions[i]);
  const int64_t ref = list.has_last_price ? list.last_price : 0;
  auto dist = [&](int64_t poc) {
    const __int128 d = static_cast<__int128>(poc) - ref;
    return d < 0 ? -d : d;
  };
  // Days are distinct within the list, so distance then day is a total order.
  std::sort(out.begin(), out.end(), [&](const NakedPocSession& a, const NakedPocSession& b) {
    const __int128 da = dist(a.poc), db = dist(b.poc);
    if (da != db) return da < db;
    return a.day > b.day;
  });
}

namespace {

// Proleptic Gregorian date of a day count since 1970-01-01.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 1 March of year 0, which puts the leap day at the end of each counted year. Day
  // 0 becomes 719468 and comes out as 1 January 1970.
  z += 719468;
  // The adjustment for negative z turns truncating division into flooring, keeping the day within
  // the 400-year era non-negative.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the year that began in March, so they belong to the next calendar
  // year.
  if (m <= 2) ++y;
}

}  // namespace

void bar_clock_fill(int64_t n, const BarClockInput& bar, const bars::BarType& type, const core::SessionSpec& spec,
                    BarClock& out) {
  out.bar_number = static_cast<double>(n);
  out.timer_missed = 0;
  if (!bar.present) {
    out.bar_time = out.bar_end = out.session_bar = out.hour = out.minute = out.second = kNaN;
    out.weekday = out.day = out.month = out.year = kNaN;
    return;
  }
  const int64_t b = bar.open_time;
  out.bar_time = static_cast<double>(b / 1000000);
  out.session_bar = bar.session_bar;
  int64_t end = bar.end_time;
  // A stamped time bar gets its scheduled end, not the time of its last data. Bars outside the
  // session bounds and other bar types keep end_time.
  if (bar.has_stamp) {
    const core::SessionBounds sb = core::session_bounds_for_day(spec, bar.session_day);
    int64_t w = 0;
    if (type.kind == 9)
      w = type.param2;
    else if (type.kind == 8 || type.kind == 0)
      w = static_cast<int64_t>(type.param) * 1000000000;
    const bool inside = b >= sb.start && b < sb.end;
    if (w > 0 && inside && type.kind == 0) {
      // Kind 0 counts intervals from the session start: with a 09:30 start and one-hour bars, a
      // bar opened at 11:00 has k = 1 and ends at 11:30. The session end caps the result.
      const __int128 k = (static_cast<__int128>(b) - sb.start) / w;
      const __int128 e = static_cast<__int128>(sb.start) + (k + 1) * w;
      end = static_cast<int64_t>(std::min<__int128>(sb.end, e));
    } else if (w > 0 && inside && (type.kind == 8 || type.kind == 9)) {
      // Kinds 8 and 9 align to multiples of w since the epoch instead, so a one-hour bar opened at
      // 11:10 UTC ends at 12:00, whatever the session start.
      const __int128 e = static_cast<__int128>(floor_div(b, w)) * w + w;
      end = static_cast<int64_t>(std::min<__int128>(sb.end, e));
    }
  }
  out.bar_end = static_cast<double>(end / 1000000);
  const int64_t local = sat_add(b, core::tz_offset_at_ns(spec.tz, spec.offset, b));
  // Flooring keeps the second of the day between 0 and 86399 for times before 1970 as well.
  const int64_t days = floor_div(local, 86400000000000);
  const int64_t sod = (local - days * 86400000000000) / 1000000000;
  out.hour = static_cast<double>(sod / 3600);
  out.minute = static_cast<double>((sod / 60) % 60);
  out.second = static_cast<double>(sod % 60);
  // 1970-01-01 was a Thursday (4 with Monday = 1).
  out.weekday = static_cast<double>(((days + 3) % 7 + 7) % 7 + 1);
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  out.day = d;
  out.month = m;
  out.year = static_cast<double>(y);
}

}  // namespace qx::features
