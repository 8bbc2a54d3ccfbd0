// TPO profile.
#include "bars/tpo.hpp"

#include <algorithm>

#include "bars/detail/poc.hpp"
#include "bars/detail/tpo_rows.hpp"

namespace qx::bars {

namespace {

// Turns a stream of trades into per-row period counts. A trade at or past period_end first moves
// the profile on, which records value areas for the finished periods, and only then is counted, so
// a record never includes the trade that closed its period. Periods only go forward within a
// session; tpo_reset starts the next one in the same storage.
constexpr int64_t kNsPerMinute = 60'000'000'000;
// The highest period that the 16-bit period fields of letters and records can hold.
constexpr int64_t kLastPeriod = 65'535;

int64_t to_price(const TpoProfile& p, int64_t row) {
  return p.row_size == 1 ? row : sat_mul(row, p.row_size);
}

}  // namespace

// Period length and row size are raised to at least 1, because both are later used as divisors.
TpoProfile tpo_new(int64_t session_day, int64_t session_start, int64_t period_minutes, int64_t row_size,
                   uint8_t ib_periods) {
  TpoProfile p;
  p.session_day = session_day;
  p.session_start = session_start;
  p.period_ns = sat_mul(std::max<int64_t>(period_minutes, 1), kNsPerMinute);
  p.row_size = std::max<int64_t>(row_size, 1);
  p.ib_periods = ib_periods;
  return p;
}

void tpo_reset(TpoProfile& p, int64_t session_day, int64_t session_start) {
  core::paged_clear(p.rows);
  p.low_row = kI64Max;
  p.high_row = kI64Min;
  p.period = -1;
  // The lowest possible end sends the first trade of the new session through tpo_advance_period,
  // which sets the real period.
  p.period_end = kI64Min;
  p.ib_low = kI64Max;
  p.ib_high = kI64Min;
  p.open = p.last = kI64Min;
  p.va_period = -1;
  p.letters.clear();
  p.va_records.clear();
  p.session_day = session_day;
  p.session_start = session_start;
  // Lets the view code see that value areas cached for the earlier session no longer apply.
  p.generation += 1;
}

void tpo_advance_period(TpoProfile& p, int64_t time_ns) {
  // Trades before the session start count as period 0.
  const int64_t elapsed = std::max<int64_t>(sat_sub(time_ns, p.session_start), 0);
  const int64_t raw = elapsed / p.period_ns;
  const int64_t np = std::min(raw, kLastPeriod);
  if (p.period >= 0 && np <= p.period) {
    p.period_end = kI64Max;
    return;
  }
  // Must run before the period changes and the new trade is counted. Going from period 2 to 5
  // records 2, 3 and 4, the idle ones with the same values.
  if (p.period >= 0) tpo_compute_value_area(p, np - 1);
  p.period = np;
  // At the last period the end becomes unreachable in practice, so later trades all stay in it.
  p.period_end = raw < kLastPeriod ? sat_add(p.session_start, sat_mul(np + 1, p.period_ns)) : kI64Max;
}

void tpo_add_trade(TpoProfile& p, int64_t time_ns, int64_t price) {
  if (time_ns >= p.period_end) tpo_advance_period(p, time_ns);
  if (p.open == kI64Min) p.open = price;
  p.last = price;
  const int64_t row = floor_div(price, p.row_size);
  TpoRow& r = core::paged_slot_mut(p.rows, row);
  // Adding 1 keeps 0 free for rows that never traded. A late trade from an earlier period takes
  // the current mark.
  const uint32_t mark = static_cast<uint32_t>(p.period + 1);
  if (r.period_mark != mark) {
    r.period_mark = mark;
    r.count += 1;
    // Appended as periods advance, so letters are ordered by period; the view cache replays them
    // in that order.
    p.letters.push_back(TpoLetter{row, static_cast<uint16_t>(p.period), {}});
    p.low_row = std::min(p.low_row, row);
    p.high_row = std::max(p.high_row, row);
  }
  if (p.period < p.ib_periods) {
    p.ib_low = std::min(p.ib_low, price);
    p.ib_high = std::max(p.ib_high, price);
  }
}

void tpo_compute_value_area(TpoProfile& p, int64_t up_to) {
  if (p.letters.empty() || p.period < 0) return;
  // Periods before the first trade get no record, and recorded ones are not redone, so repeating a
  // call adds nothing.
  const int64_t first = std::max<int64_t>(p.va_period + 1, p.letters.front().period);
  if (up_to < first) return;
  p.va_counts.clear();
  p.va_rows.clear();
  detail::tpo_for_each_row(p, [&](int64_t row, uint32_t count) {
    p.va_rows.push_back(row);
    p.va_counts.push_back(count);
  });
  int64_t poc = 0, lo = 0, hi = 0;
  const size_t n = p.va_rows.size();
  auto vol = [&](size_t i) { return p.va_counts[i]; };
  auto key = [&](size_t i) { return p.va_rows[i]; };
  if (n > 0) {
    poc = to_price(p, p.va_rows[*detail::poc(n, vol, key)]);
    auto va = *detail::value_area(n, vol, key, p.va_pct);
    lo = to_price(p, va.first);
    hi = to_price(p, va.second);
  }
  for (int64_t k = first; k <= up_to; ++k)
    p.va_records.push_back(TpoValueArea{poc, lo, hi, static_cast<uint16_t>(k), {}});
  p.va_period = up_to;
}

void tpo_prefault(TpoProfile& p, int64_t low_price, int64_t high_price, uint64_t expected_periods) {
  if (low_price > high_price) return;
  core::paged_prefault(p.rows, floor_div(low_price, p.row_size), floor_div(high_price, p.row_size));
  if (p.letters.capacity() < 16'384) p.letters.reserve(16'384);
  // Takes the larger of both sizes, so storage from a busier session is kept.
  p.va_records.reserve(std::max<size_t>(p.va_records.capacity(), expected_periods));
  const size_t more = std::max<size_t>(4'096, p.va_counts.capacity());
  p.va_counts.reserve(p.va_counts.size() + more);
  p.va_rows.reserve(p.va_rows.size() + more);
}

}  // namespace qx::bars
