/*
 * Turns plain facts about sessions, prices and positions into values that describe what to send;
 * nothing is sent from here and no state is kept between calls. An order check starts from one
 * percentage of the last price, rounds it to a distance in ticks, and places each price that
 * distance from the last price or from a working order's own prices. Price and size sums go
 * through the saturating helpers. A check whose need is not met gives no command.
 */
#include "app/trading/live_commands.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "app/trading/live_prices.hpp"
#include "app/trading/saturating.hpp"

namespace qx::app {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// A decimal floating-point number; none when the text is not one whole number.
std::optional<double> read_double(std::string_view s) {
  double v = 0;
  // Text such as "inf" or "nan" reads successfully here, so the caller has to test the result for
  // being finite.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}
// A lot count: an optional "+" or "-" and 1 to 16 decimal digits (so it always fits).
std::optional<int64_t> parse_signed_int(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A lone sign is refused here because nothing is left after it; a second sign or a space fails
  // in the digit loop.
  if (s.empty() || s.size() > 16) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// Stops at 10^18, the largest power of ten an int64_t holds, so an exponent of 19 or more also
// gives 10^18.
int64_t pow10(uint8_t e) {
  int64_t v = 1;
  for (uint8_t k = 0; k < e && v <= kMax / 10; ++k) v *= 10;
  return v;
}

// max(W × 50 ÷ 10,000, 1): half a percent below a stop, at least one tick.
int64_t half_percent(int64_t w) {
  return std::max<int64_t>(sat_mul(w, 50) / 10'000, 1);
}

}  // namespace

PreparedLimits prepared_limits() {
  const SimDefaultLimits l = sim_default_limits();
  return {{l.max_position, l.max_order_qty, l.max_daily_loss, l.lockout_minutes},
          {l.max_notional, l.max_notional_day, l.price_collar_bp, l.max_orders_per_minute, l.max_open_orders}};
}

KillPlan kill_switch_plan(std::span<const KillSessionFacts> sessions, bool tell_real) {
  KillPlan plan;
  if (sessions.empty()) return plan;
  bool any_real = false;
  for (const KillSessionFacts& s : sessions) {
    // The modes are positions in kKillModes: 0 leaves stops and targets working, 2 also closes
    // positions.
    plan.presses.emplace_back(s.id, s.real ? 0 : 2);
    any_real = any_real || s.real;
  }
  plan.toast = std::string(tell_real && any_real ? kKillToastReal : kKillToastSimulated);
  return plan;
}

// The list has to match the names live_check_command tests for.
bool live_order_check_named(std::string_view name) {
  for (std::string_view known : {"buy", "limit", "target", "stop", "pair", "pair_replace", "move"})
    if (name == known) return true;
  return false;
}

std::optional<LiveCheckCommand> live_check_command(std::string_view name, std::optional<std::string_view> argument,
                                                   const LiveCheckFacts& f) {
  const int64_t o = f.last_price;
  // Two percent stands when the argument is absent or does not read as a number.
  double a = 2.0;
  if (argument)
    if (auto v = read_double(*argument)) a = *v;
  // P = O × a / 100, halves away from zero, saturating; 0 for a value that is no number.
  const double raw = double(o) * a / 100.0;
  int64_t p = 0;
  if (std::isfinite(raw)) {
    const double r = std::round(raw);
    // The bounds are tested before the cast because converting a double outside the int64_t range
    // is undefined.
    p = r >= 9.2233720368547758e18 ? kMax : r <= -9.2233720368547758e18 ? kMin : int64_t(r);
  }
  // A zero or negative distance is raised to one tick, or two for a pair.
  const int64_t s = std::max<int64_t>(p, 1), u = std::max<int64_t>(p, 2);
  const int64_t lot = std::max<int64_t>(f.lot_units, 1);
  // A hundredth of a unit in whole lots, at least one: with qty_exp 8 and lots of 1,000 this is
  // 1,000 lots, or 1,000,000.
  const int64_t q = sat_mul(lot, std::max<int64_t>(pow10(uint8_t(std::max(int(f.qty_exp) - 2, 0))) / lot, 1));
  const bool is_long = f.long_quantity >= 1 && o >= 1;
  LiveCheckCommand c;
  auto codes = [&](uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3) {
    c.codes[0] = a0;
    c.codes[1] = a1;
    c.codes[2] = a2;
    c.codes[3] = a3;
  };
  if (name == "buy") {
    // Needs no last price. The argument counts lots here: "3" with lots of 10 buys 30, and "0" or
    // "-3" buys one lot.
    c.quantity = q;
    if (argument)
      if (auto n = parse_signed_int(*argument)) c.quantity = sat_mul(std::max<int64_t>(*n, 1), lot);
    codes(0, 2, 1, 0);
    return c;
  }
  if (name == "limit") {
    if (o < 1) return std::nullopt;
    c.quantity = q;
    c.limit_price = sat_sub(o, s);
    codes(1, 1, 1, 0);
    return c;
  }
  if (name == "target") {
    if (!is_long) return std::nullopt;
    c.quantity = f.long_quantity;
    c.limit_price = sat_add(o, s);
    codes(1, 1, 2, 1);
    return c;
  }
  if (name == "stop") {
    if (!is_long) return std::nullopt;
    c.quantity = f.long_quantity;
    c.trigger_price = sat_sub(o, s);
    // With a last price of 50,000 and 2 percent, the trigger is 49,000 and the limit 245 lower, at
    // 48,755.
    c.limit_price = sat_sub(c.trigger_price, half_percent(c.trigger_price));
    codes(3, 1, 2, 1);
    return c;
  }
  if (name == "pair" || name == "pair_replace") {
    if (!is_long) return std::nullopt;
    c.kind = name == "pair" ? LiveCheckKind::Pair : LiveCheckKind::PairReplace;
    c.quantity = f.long_quantity;
    c.stop_price = sat_sub(o, u);
    c.stop_limit = sat_sub(c.stop_price, half_percent(u));
    c.target_price = sat_add(o, u);
    return c;
  }
  if (name == "move") {
    if (!f.first_working || f.first_working->change_state == 2) return std::nullopt;
    const LiveCheckFacts::Working& w = *f.first_working;
    c.kind = LiveCheckKind::Replace;
    c.order_id = w.id;
    if (w.type == 2 || w.type == 3) {
      // Trigger and limit rise by the same distance, which keeps their gap; a limit of 0 stays 0
      // so a plain stop does not gain one.
      c.trigger_price = sat_add(w.trigger_price, s);
      c.limit_price = w.limit_price >= 1 ? sat_add(w.limit_price, s) : 0;
    } else {
      c.limit_price = sat_add(w.limit_price, s);
    }
    return c;
  }
  return std::nullopt;
}

}  // namespace qx::app
