/*
 * Turns the order management's stream records into a run's equity curve, closed trades, fees and
 * counts. Fills wait in a queue per instrument until a position record for that instrument
 * arrives; the queue is then replayed in order and the record's own figures replace the result of
 * the last fill. Each position record also adds or replaces one equity point. Realised figures
 * restart with an epoch, so running totals are kept from differences. At the end the tables are
 * moved out and the tracker starts afresh.
 */
#include "backtest/tracker.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "backtest/text.hpp"
#include "core/helpers.hpp"
#include "core/stream.hpp"
#include "engine/shard/stream.hpp"

namespace qx::backtest {

namespace {

using i128 = __int128;

// Clamps to the int64_t range, so an extreme total sticks at the limit and does not wrap around.
int64_t sat64(i128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}
int64_t sadd(int64_t a, int64_t b) {
  return sat64(i128(a) + b);
}
// Taken in 128 bits because the lowest int64_t has no positive counterpart in 64.
i128 abs128(i128 v) {
  return v < 0 ? -v : v;
}

int64_t word(const core::StreamRecord& r, int i) {
  return engine::record_word(r, i);
}

// One fill applied to a position and its cost by the order management's own
// rule (average cost; a reversal's remainder opens at the fill price): the
// new position and cost and the raw value the fill realised.
struct FillStep {
  int64_t position = 0;
  i128 cost = 0;
  i128 raw = 0;
};

// Cost carries the sign of the position. Long 10 at cost 1000, selling 4 at 120: share is 400, raw
// is 480 - 400 = 80, leaving 6 at cost 600. Selling 15 instead closes 10 for raw 200 and opens -5
// at cost -600. The quantity q is unsigned in meaning; sgn gives the direction.
FillStep fill_step(int64_t p, i128 c, int64_t price, int64_t q, int64_t sgn) {
  FillStep out;
  if (p != 0 && (p > 0) != (sgn > 0)) {
    const i128 ap = abs128(p);
    const i128 m = std::min<i128>(ap, q);
    // Multiplying before dividing keeps precision, and a full close takes the whole cost, so no
    // rounding remainder stays behind.
    const i128 share = c * m / ap;
    const i128 v = p > 0 ? m : -m;
    out.raw = v * price - share;
    if (q > m) {
      out.position = int64_t((q - m) * sgn);
      out.cost = i128(price) * out.position;
    } else {
      out.position = int64_t(p - v);
      out.cost = c - share;
    }
  } else {
    out.position = sadd(p, sat64(i128(q) * sgn));
    out.cost = c + i128(price) * q * sgn;
  }
  return out;
}

// Cost and position share a sign, so a short's average is positive too.
double average_price(i128 cost, int64_t position) {
  return position == 0 ? 0.0 : double(cost) / double(position);
}

}  // namespace

RunTracker run_tracker_new(int64_t initial_equity, int64_t start_ns) {
  RunTracker tr;
  tr.initial_equity = initial_equity;
  tr.peak = tr.peak_before_last = initial_equity;
  tr.last_time = start_ns;
  // The curve opens with the starting equity, so it has a point even if no position record
  // follows.
  tr.equity.push_back(EquityPoint{start_ns, initial_equity, 0, 0});
  return tr;
}

// Adds the change of the account figure to the run's total. Within one epoch, 100 then 150 adds
// 50; a first value of 20 in a new epoch adds 20, giving 170. Positions are summed from the
// instruments, so the caller must store the new position first.
void equity_track_point(RunTracker& tr, int64_t t, int64_t epoch, int64_t value) {
  if (epoch == tr.last_epoch) {
    tr.total = sadd(tr.total, sat64(i128(value) - tr.last_epoch_value));
  } else {
    tr.total = sadd(tr.total, value);
    tr.last_epoch = epoch;
  }
  tr.last_epoch_value = value;
  const int64_t equity = sadd(tr.initial_equity, tr.total);
  int64_t position = 0;
  for (const auto& [id, s] : tr.instruments) position = sadd(position, s.position);
  if (!tr.equity.empty() && tr.equity.back().t == t) {
    // The point replaces the last one: its peak is that of the points that remain.
    tr.peak = std::max(tr.peak_before_last, equity);
    tr.equity.back() = EquityPoint{t, equity, sat64(i128(equity) - tr.peak), position};
  } else {
    // Remembered so that a later point at the same time can undo this one's peak: from a peak of
    // 100, 130 replaced by 110 leaves the peak at 110.
    tr.peak_before_last = tr.peak;
    tr.peak = std::max(tr.peak, equity);
    tr.equity.push_back(EquityPoint{t, equity, sat64(i128(equity) - tr.peak), position});
  }
  tr.last_time = t;
}

void tracker_on_fill(RunTracker& tr, uint32_t instrument, const PendingFill& fill) {
  tr.instruments[instrument].pending.push_back(fill);
}

void tracker_on_refusal(RunTracker& tr, uint16_t code) {
  uint32_t& n = tr.refusals[code];
  // The count stays at its maximum and does not wrap to 0.
  if (n != UINT32_MAX) n++;
}

void tracker_on_position(RunTracker& tr, const PositionUpdate& u, const oms::MoneyScale& scale) {
  InstrumentTradeState& s = tr.instruments[u.instrument];
  // The order management restarts its realised figure with each epoch: keep one total for the run.
  int64_t realised_end;
  if (u.epoch == s.epoch) {
    realised_end = sadd(s.realised, sat64(i128(u.realised) - s.epoch_value));
  } else {
    realised_end = sadd(s.realised, u.realised);
    s.epoch = u.epoch;
  }
  // Stored after the comparison above, as the base for the next difference in this epoch.
  s.epoch_value = u.realised;

  if (s.pending.empty()) {
    // The open profit moved: the open trade's excursions and the equity follow it.
    s.realised = realised_end;
    if (s.position != 0 && u.position != 0) {
      s.mae = std::min(s.mae, u.open);
      s.mfe = std::max(s.mfe, u.open);
    }
    s.position = u.position;
    s.cost = u.cost;
    equity_track_point(tr, u.t, u.epoch, u.account);
    return;
  }

  const size_t count = s.pending.size();
  // Fills before the last are valued at their own price, since the record describes the position
  // only after the final one.
  for (size_t k = 0; k < count; k++) {
    const PendingFill f = s.pending[k];
    const bool last = k + 1 == count;
    tr.fees = sadd(tr.fees, f.fee);
    const i128 traded = abs128(f.quantity) * abs128(f.price);
    tr.turnover += i128(oms::money_from_raw(scale, traded));
    if (f.maker)
      tr.maker_fills++;
    else
      tr.taker_fills++;

    const int64_t sgn = f.side == 2 ? -1 : 1;
    const int64_t old = s.position;
    FillStep step = fill_step(old, s.cost, f.price, f.quantity, sgn);
    const int64_t realised_before = s.realised;
    // Realised is kept net of fees, so the profit of a trade is a plain difference of two realised
    // figures.
    int64_t realised_after = sadd(s.realised, sadd(oms::money_from_raw(scale, step.raw), -f.fee));
    int64_t open = step.position == 0 ? 0 : oms::money_from_raw(scale, i128(f.price) * step.position - step.cost);
    // Taking the record's figures here keeps rounding in the replay from building up over the run.
    if (last) {
      // The record is the order management's own account of the position after its last fill.
      step.position = u.position;
      step.cost = u.cost;
      realised_after = realised_end;
      open = u.open;
    }
    const int64_t now = step.position;
    const double avg = average_price(step.cost, now);

    if (old != 0 && now != 0 && (old > 0) != (now > 0)) {
      // A reversal: the fill's fee is split by the part that closed.
      const i128 q = abs128(f.quantity);
      // Closing a long 10 with a sell of 15 and a fee of 30 charges 20 to the old trade and 10 to
      // the new one.
      const int64_t share = q == 0 ? f.fee : sat64(i128(f.fee) * abs128(old) / q);
      const int64_t rest = sat64(i128(f.fee) - share);
      // realised_after already bears the whole fee, so rest is added back for the closing trade.
      // The record must be written before the fields below are reused for the new trade.
      tr.trades.push_back(TradeRecord{
          s.entry_t, u.t, s.size, s.avg_price, f.price, sat64(i128(realised_after) + rest - s.realised_at_entry),
          sadd(s.trade_fees, share), s.mae, s.mfe, uint32_t(tr.trades.size() + 1), u.instrument, s.side});
      s.entry_t = u.t;
      // Starting from the figure before the rest of the fee makes the new trade bear it.
      s.realised_at_entry = sadd(realised_after, rest);
      s.trade_fees = rest;
      s.size = int64_t(std::min<i128>(abs128(now), std::numeric_limits<int64_t>::max()));
      s.mae = std::min<int64_t>(0, open);
      s.mfe = std::max<int64_t>(0, open);
      s.side = f.side;
      s.avg_price = avg;
    } else {
      if (old == 0 && now != 0) {
        // The entry's realised figure is taken before its fill: the entry fee belongs to the trade.
        s.entry_t = u.t;
        s.realised_at_entry = realised_before;
        s.trade_fees = 0;
        s.size = 0;
        s.mae = s.mfe = 0;
        s.side = f.side;
      }
      s.trade_fees = sadd(s.trade_fees, f.fee);
      // Size is the largest position held during the trade, so partial closes do not lower it.
      s.size = std::max<int64_t>(s.size, int64_t(std::min<i128>(abs128(now), std::numeric_limits<int64_t>::max())));
      s.mae = std::min(s.mae, open);
      s.mfe = std::max(s.mfe, open);
      // A fill that goes flat leaves the average alone, because the trade record written next
      // needs it as the entry price.
      if (now != 0) s.avg_price = avg;
      if (now == 0 && old != 0)
        tr.trades.push_back(TradeRecord{s.entry_t, u.t, s.size, s.avg_price, f.price,
                                        sat64(i128(realised_after) - s.realised_at_entry), s.trade_fees, s.mae, s.mfe,
                                        uint32_t(tr.trades.size() + 1), u.instrument, s.side});
    }
    s.position = now;
    s.cost = step.cost;
    s.realised = realised_after;
  }
  s.pending.clear();
  // One point for the whole batch of fills, added after the position is stored because the point
  // sums positions.
  equity_track_point(tr, u.t, u.epoch, u.account);
}

void tracker_on_record(RunTracker& tr, const core::StreamRecord& r, const oms::MoneyScale& scale) {
  switch (r.kind) {
    case 10:
      tracker_on_refusal(tr, r.aux2);
      break;
    case 11:
      tracker_on_fill(tr, r.instrument, PendingFill{word(r, 0), word(r, 1), word(r, 5), r.aux2 == 1, r.side});
      break;
    case 16: {
      PositionUpdate u;
      u.t = r.time;
      u.instrument = r.instrument;
      u.position = word(r, 1);
      // The 128-bit cost comes as a low and a high word. The low one passes through uint64_t, or
      // its top bit would sign-extend over the high half.
      u.cost = i128(uint64_t(word(r, 2))) | (i128(word(r, 3)) << 64);
      u.realised = word(r, 4);
      u.open = word(r, 5);
      u.epoch = word(r, 8);
      u.account = word(r, 9);
      tracker_on_position(tr, u, scale);
      break;
    }
    case 17:
      if (word(r, 2) == 6 && tr.lockouts != UINT32_MAX) tr.lockouts++;
      break;
    default:
      break;
  }
}

// Each point's change from the one before goes to the later point's day: from 100, points of 110
// and 105 on one day and 120 on the next give +5 and +15. Points must be in time order, as only
// the last row is compared. Days without a point get no row.
std::vector<DailyRow> daily_rows(const std::vector<EquityPoint>& equity, int64_t initial_equity,
                                 const std::vector<TradeRecord>& trades) {
  std::vector<DailyRow> rows;
  int64_t base = initial_equity;
  for (const EquityPoint& p : equity) {
    const int64_t day = day_of_ns(p.t);
    const int64_t change = sat64(i128(p.equity) - base);
    if (!rows.empty() && rows.back().day == day)
      rows.back().pnl = sadd(rows.back().pnl, change);
    else
      rows.push_back(DailyRow{day, change, 0, 0});
    base = p.equity;
  }
  for (const TradeRecord& t : trades) {
    const int64_t day = day_of_ns(t.exit_t);
    auto it = std::find_if(rows.begin(), rows.end(), [&](const DailyRow& r) { return r.day == day; });
    // A trade whose exit day has no row is left out of the daily counts.
    if (it == rows.end()) continue;
    it->trades++;
    if (t.pnl > 0) it->wins++;
  }
  return rows;
}

// Refusals come before unsent actions, and the text gives the count of the most frequent reason,
// not the total. With no refusals and nothing unsent there is no banner.
std::optional<std::string> run_banner(const std::vector<std::pair<uint16_t, uint32_t>>& refusals, uint64_t unsent) {
  uint64_t total = 0;
  const std::pair<uint16_t, uint32_t>* top = nullptr;
  for (const auto& r : refusals) {
    total += r.second;
    // Equal counts go to the lowest code, so the banner is the same on every run.
    if (r.second > 0 && (!top || r.second > top->second || (r.second == top->second && r.first < top->first))) top = &r;
  }
  if (total > 0 && top)
    return core::count_text(top->second, "order") + " " + core::count_noun(top->second, "was", "were") +
           " refused by your risk limit " + reject_reason_name(top->first) + ".";
  if (unsent > 0)
    return core::count_text(unsent, "action") + " " + core::count_noun(unsent, "was", "were") + " never sent (unsent).";
  return std::nullopt;
}

RunTables tracker_take_tables(RunTracker& tr, int64_t start_ns) {
  RunTables t;
  t.equity = std::move(tr.equity);
  t.trades = std::move(tr.trades);
  t.initial_equity = tr.initial_equity;
  t.refusals.assign(tr.refusals.begin(), tr.refusals.end());
  // Sorts by code, giving the table a fixed order.
  std::sort(t.refusals.begin(), t.refusals.end());
  t.fees = tr.fees;
  t.turnover = sat64(tr.turnover);
  t.maker_fills = tr.maker_fills;
  t.taker_fills = tr.taker_fills;
  t.lockouts = tr.lockouts;
  // Reads the moved tables in t, since those in tr have been given away by now.
  t.daily = daily_rows(t.equity, t.initial_equity, t.trades);
  // Replaces the whole tracker, so open positions, waiting fills and counters do not leak into the
  // next use.
  tr = run_tracker_new(t.initial_equity, start_ns);
  return t;
}

}  // namespace qx::backtest
