/*
 * Turns account data from brokers, live sessions and the paper engine into the plain values that
 * charts, ladders and captions draw. The functions share no state: each works from its arguments
 * and returns a fresh value. Decimal broker figures are scaled to integer units and clamped on the
 * way, while engine and session snapshots are copied field by field.
 */
#include "app/trading/trade_context.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "exec/live_worker.hpp"

namespace qx::app {
namespace {

// This literal rounds to exactly 2^63, one above the largest int64_t. Hence the >= below: a double
// equal to the edge no longer fits, and casting it would be undefined behaviour.
constexpr double kI64Edge = 9.2233720368547758e18;

// Non-finite values become 0; values past the 64-bit range the largest value of that sign.
int64_t to_i64(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= kI64Edge) return std::numeric_limits<int64_t>::max();
  if (v <= -kI64Edge) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

}  // namespace

ContextPosition broker_position(double quantity, std::optional<double> average_price, const core::Instrument& inst,
                                int64_t last) {
  ContextPosition p;
  const double qty_scale = std::pow(10.0, inst.qty_exp), price_scale = std::pow(10.0, inst.price_exp);
  p.signed_size = to_i64(std::floor(quantity * qty_scale));
  // The smallest int64_t has no positive counterpart, so llabs would overflow on it; the magnitude
  // is capped instead.
  p.size = p.signed_size == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max()
                                                                : std::llabs(p.signed_size);
  if (p.signed_size == 0) {
    p.kind = 2;
    return p;
  }
  const double tick_units = inst.tick_units < 2 ? 1.0 : double(inst.tick_units);
  // Without an average the size stays usable, but kind 0 tells the reader not to trust the profit.
  if (!average_price || p.size < 1) {
    p.kind = 0;
    p.average = 0;
    return p;
  }
  // Converts a price to ticks: 101.25 with price_exp 2 and tick_units 25 gives 10125 / 25 = 405.
  // With last at 409 and a short of 200 units at qty_exp 2, the profit is 25 * 4 / 100 * -2 = -2,
  // stored as -2,000,000.
  const double avg = *average_price * price_scale / tick_units;
  p.average = std::isfinite(avg) ? avg : 0;
  // Profit with the position's sign: a short gains when the price falls.
  const double profit =
      std::round(tick_units * (double(last) - p.average) / price_scale * double(p.signed_size) / qty_scale * 1e6);
  p.profit = to_i64(profit);
  p.kind = 1;
  return p;
}

sdk::OverlayPosition session_position(const AccountPositionRow& row) {
  sdk::OverlayPosition pos;
  pos.quantity = row.quantity;
  const int64_t size = row.quantity == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max()
                                                                           : std::llabs(row.quantity);
  pos.free_quantity = size;
  pos.cost_known_quantity = size;
  // The route values every position it holds, also one whose average is not a price above 0
  // (the chart then writes the entry as unknown, the profit still stands).
  pos.avg_entry = row.average > 0 ? row.average : 0;
  pos.pnl = row.unrealised;  // the open position's alone, as on the practice account
  return pos;
}

uint8_t order_role(int64_t position, bool buy, bool trigger, int64_t price, int64_t last) {
  if (position == 0) return buy ? 0 : 3;
  const bool closing = position > 0 ? !buy : buy;
  if (!closing) return 0;
  if (trigger) return 1;
  // For a long with last at 100, a sell at 105 gives 2 and a sell at 95 gives 3; a short mirrors
  // this. A price equal to last counts as a target.
  const bool target_side = position > 0 ? price >= last : price <= last;
  return target_side || last <= 0 ? 2 : 3;
}

std::string state_notice(bool state_known, bool has_position, std::string_view account) {
  // Tested first, because has_position means nothing while the state is unknown.
  if (!state_known) return "The state of " + std::string(account) + " is not known right now (it is syncing).";
  return has_position ? std::string() : std::string("There is no position to protect.");
}

sdk::PaperAccountState paper_caption_state(const engine::AccountSnapshot& s) {
  sdk::PaperAccountState out;
  for (const oms::OmsPositionSnapshot& p : s.positions)
    if (p.position != 0) out.positions.push_back({p.cost, p.position, p.instrument_id});
  out.realised = s.realised_total;
  out.unrealised = s.unrealised_total;
  out.paused_until = s.locked_until;
  out.max_position = s.max_position;
  out.daily_loss_limit = s.max_daily_loss;
  return out;
}

std::optional<sdk::LiveAccountState> live_caption_state(const exec::LiveStatus& s) {
  if (s.route_present == 0) return std::nullopt;
  sdk::LiveAccountState out;
  for (const exec::LiveStatusPosition& p : s.positions)
    out.positions.push_back({p.position, p.avg_price, 0, p.unrealised, p.instrument});
  out.max_position = s.account_limits.max_position;
  out.daily_loss_limit = s.account_limits.max_daily_loss;
  out.armed = s.armed != 0;
  out.limits_set = s.limits_set != 0;
  return out;
}

std::string account_message(const exec::LiveStatus& s, uint32_t instrument) {
  // Points into s.notices, which need not be sorted by time; the text is copied out on return.
  const exec::LiveStatusNotice* newest = nullptr;
  for (const exec::LiveStatusNotice& n : s.notices)
    if (n.active && n.instrument == instrument && (!newest || n.time_ns >= newest->time_ns)) newest = &n;
  return newest ? newest->text : std::string();
}

}  // namespace qx::app
