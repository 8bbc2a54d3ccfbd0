// The orders step of one strategy instance. One change from the plain rule set:
// the position cap is checked against the position the whole order list leads
// to (earlier accepted items of the list and the working entry orders that stay
// working included), so that one request which closes and reopens the position
// (a reversal), or plain orders stacked behind working ones, cannot pass the cap.
#include "strat/orders.hpp"

#include "strat/book.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "wasm/detail/text.hpp"

namespace qx::strat {
namespace {

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kMinuteNs = 60'000'000'000;

// NaN becomes 0 and values past the range stick to its ends. The bounds are 2^63 as a double and
// are tested before the cast, because casting an out-of-range double to int64_t is undefined.
int64_t round_sat(double x) {
  if (std::isnan(x)) return 0;
  double r = std::round(x);  // halves away from zero
  if (r >= 9.2233720368547758e18) return kI64Max;
  if (r <= -9.2233720368547758e18) return kI64Min;
  return int64_t(r);
}

// An addition can overflow only when both operands share a sign, so the sign of `b` tells which
// end to stick to.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? (b > 0 ? kI64Max : kI64Min) : r;
}
// Taking away a negative `b` can only overflow upwards, hence the sign test is the reverse of the
// one in `sat_add`.
int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_sub_overflow(a, b, &r) ? (b < 0 ? kI64Max : kI64Min) : r;
}

// Tells whether the script passed an argument. The bits as used below: 1 limit_at, 2 stop_at, 3
// stop_loss, 4 take_profit, 5 stop_loss_at, 6 take_profit_at, 7 trail, 8 trail_after, 9 stop_risk.
bool given(const wasm::OrderRequest& r, int bit) {
  return (r.argument_bits >> bit) & 1;
}
// Two bits per distance argument: place 0 is stop_loss, 1 take_profit, 2 trail, 3 trail_after.
// `distance_to_ticks` reads the value 2 as percent and other values as a price distance.
uint8_t unit_of(const wasm::OrderRequest& r, int place) {
  return uint8_t((r.unit_bits >> (2 * place)) & 3);
}

// A price in steps: the price over the tick size (as is without one), rounded; not finite gives 0.
int64_t price_steps(double price, double tick) {
  if (!std::isfinite(price)) return 0;
  return round_sat(tick > 0 ? price / tick : price);
}

// Sizes from 1e-4 up to 1e16 are written plainly, with ".0" added to whole numbers. Outside that
// range the exponent loses its plus sign and leading zeros, so "1e-05" becomes "1e-5" and "1e+20"
// becomes "1e20".
std::string size_text(double v) {
  double a = std::fabs(v);
  if (a != 0 && std::isfinite(a) && (a >= 1e16 || a < 1e-4)) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    size_t e = s.find('e');
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    bool neg = exp[0] == '-';
    size_t i = (exp[0] == '+' || exp[0] == '-') ? 1 : 0;
    while (i + 1 < exp.size() && exp[i] == '0') i++;
    return mant + "e" + (neg ? "-" : "") + exp.substr(i);
  }
  std::string s = wasm::detail::plain_decimal(v);
  if (std::isfinite(v) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

// One step of a request's order list. `Full` opens or adds and faces every guard, `Close` only
// takes position off and skips the direction, cap and loss refusals, and `Cancel` skips the guards
// altogether. Side and quantity repeat what the message holds so that the guards need not unpack
// it.
struct Item {
  enum class Kind : uint8_t { Cancel, Full, Close } kind;
  uint64_t cancel_id = 0;
  oms::Side side = oms::Side::Buy;
  int64_t qty = 0;
  oms::OmsMessage msg;
};

// Builds a plain market order without exits. `link` travels in the owner field: the request's
// client order id for a standalone exit or reduction, 0 for the closing half of a reversal.
oms::OmsMessage close_order(uint32_t instrument, oms::Side side, int64_t qty, uint64_t link) {
  oms::OrderRequest r;
  r.qty = qty;
  r.owner = link;
  r.instrument_id = instrument;
  r.order_type = oms::OrderType::Market;
  r.time_in_force = oms::TimeInForce(2);
  r.side = side;
  return oms::MsgNew{r};
}

void cancels_of_entries(const StrategyBook& b, std::vector<Item>& list) {
  for (const auto& [id, e] : b.working_entry_orders)
    list.push_back(Item{Item::Kind::Cancel, id, {}, 0, oms::MsgCancel{id}});
}

// Scales a size to quantity units, rounds to the nearest unit and then cuts down to a whole number
// of lots: 12.6 with exponent 0 and a lot of 5 becomes 13, then 10. The sign is dropped, a size
// under one lot gives 0, and a lot below 1 counts as 1, which keeps the remainder from dividing by
// zero.
std::optional<int64_t> quantity(double size, const OrderInstrument& in) {
  double x = std::fabs(size) * std::pow(10.0, in.qty_exp);
  if (!std::isfinite(x)) return std::nullopt;
  int64_t q = x + 0.5 >= 9.2233720368547758e18 ? kI64Max : int64_t(std::floor(x + 0.5));
  int64_t lot = std::max<int64_t>(in.lot_units, 1);
  return q - q % lot;
}

struct LegResult {
  std::optional<Legs> legs;
  std::string error;
};

// Works out the protective exits of a request. For the stop an absolute price wins over a risk
// amount, which wins over a distance; for the target an absolute price wins over a distance. The
// first bad argument ends the work with its message, and a request with no exit arguments gives
// neither legs nor an error.
LegResult legs_of(const wasm::OrderRequest& r, const OrderInstrument& in, const StrategyParams& params, int64_t ref) {
  Legs legs;
  bool any = false;
  auto fail = [](std::string m) { return LegResult{std::nullopt, std::move(m)}; };
  if (given(r, 5)) {
    legs.stop = {oms::PriceTag::Absolute, price_steps(r.stop_loss_at, in.tick_size)};
    any = true;
  } else if (given(r, 9)) {
    double risk = r.stop_risk;
    if (!(std::isfinite(risk) && risk > 0)) return fail("stop_risk must be a positive amount");
    double pv = double(in.point_value) / 1e6;
    if (!(pv > 0 && in.tick_size > 0 && params.size > 0)) return fail("stop_risk needs a known order size");
    // Money risked over the money one step costs at the configured size, rounded down so the stop
    // does not risk more: 100 at a point value of 50, size 2 and tick 0.25 is 100 / 25 = 4 steps.
    double steps = std::floor(risk / (pv * params.size * in.tick_size));
    if (!(steps >= 1))
      return fail("$" + wasm::detail::plain_decimal(risk) + " at " + wasm::detail::plain_decimal(params.size) +
                  " is less than one price step");
    legs.stop = {oms::PriceTag::Offset, round_sat(steps)};
    any = true;
  } else if (given(r, 3)) {
    auto d = distance_to_ticks(r.stop_loss, unit_of(r, 0), ref, in.tick_size, "stop_loss");
    if (!d) return fail(d.error());
    legs.stop = {oms::PriceTag::Offset, *d};
    any = true;
  }
  if (given(r, 6)) {
    legs.target = {oms::PriceTag::Absolute, price_steps(r.take_profit_at, in.tick_size)};
    any = true;
  } else if (given(r, 4)) {
    auto d = distance_to_ticks(r.take_profit, unit_of(r, 1), ref, in.tick_size, "take_profit");
    if (!d) return fail(d.error());
    legs.target = {oms::PriceTag::Offset, *d};
    any = true;
  }
  if (given(r, 7)) {
    auto d = distance_to_ticks(r.trail, unit_of(r, 2), ref, in.tick_size, "trail");
    if (!d) return fail(d.error());
    legs.trail = true;
    legs.trail_distance = *d;
    if (given(r, 8)) {
      auto a = distance_to_ticks(r.trail_after, unit_of(r, 3), ref, in.tick_size, "trail_after");
      if (!a) return fail(a.error());
      legs.trail_after = *a;
    }
    any = true;
  }
  return LegResult{any ? std::optional<Legs>(legs) : std::nullopt, {}};
}

// `code` selects the wording in `refusal_text`; `reason` is passed along beside it in the
// `OrderRefusal`.
struct Refusal {
  uint8_t code;
  uint8_t reason;
};
constexpr Refusal kAllow{2, 21}, kOtherArmed{4, 28}, kCap{5, 22}, kRate{6, 20}, kLoss{7, 23}, kBehind{9, 25};

// Keeps the reject times of the last minute and adds `t`; true when five are held.
bool record_reject(OrderGuards& g, int64_t t) {
  // Five slots are enough because `rejects` never grows past five: once five recent times are
  // held, `t` itself is not stored. With rejects at 0, 10, 20 and 30 seconds, one at 59 seconds
  // makes five, while at 60 seconds the first has expired and four are held.
  int64_t kept[5];
  uint8_t n = 0;
  for (uint8_t i = 0; i < g.rejects; i++)
    if (g.reject_times[i] > t || sat_sub(t, g.reject_times[i]) < kMinuteNs) kept[n++] = g.reject_times[i];
  if (n < 5) kept[n++] = t;
  std::copy(kept, kept + n, g.reject_times);
  g.rejects = n;
  return n == 5;
}

// Sends the item list of one request in order. It carries the running effect of the items already
// handled, so each check sees the position the list would lead to and not just the one in the
// book.
class Submitter {
 public:
  Submitter(OrderInstance& inst, const OrderInstrument& in, StrategyBackend& backend, int64_t t, bool live,
            bool another_armed)
      : inst_(inst), backend_(backend), t_(t), live_(live), another_armed_(another_armed) {
    // The day's result, realised plus open, is taken once and holds for the whole list.
    day_money_ = sat_add(inst.book.realised, open_money(inst.book, in));
    // What working entries may still fill. Sells are kept as a number at or below zero, so either
    // side can be added straight to a position.
    buys_left_ = inst.book.pending_buys();
    sells_left_ = inst.book.pending_sells();
  }

  void run(const std::vector<Item>& list, uint64_t coid) {
    for (const Item& item : list) {
      if (item.kind == Item::Kind::Cancel) {
        backend_.submit(item.msg, coid, t_);
        // A cancelled entry no longer counts towards the position it may reach.
        auto it = inst_.book.working_entry_orders.find(item.cancel_id);
        if (it != inst_.book.working_entry_orders.end()) {
          // Just the unfilled part is released: with 5 buys left, cancelling an entry of 3 that
          // has 1 filled leaves 3. For sells the rest is added, as their count is negative.
          int64_t rest = std::max<int64_t>(it->second.qty - it->second.filled, 0);
          if (it->second.side == oms::Side::Buy)
            buys_left_ = std::max<int64_t>(buys_left_ - rest, 0);
          else
            sells_left_ = std::min<int64_t>(sells_left_ + rest, 0);
        }
        continue;
      }
      // Without guards an instance sends its cancels and nothing else.
      if (!inst_.guards) continue;
      // A refusal drops this item alone and the walk goes on, so in a reversal the close can go
      // out while the new opening order is refused.
      if (auto refused = check(item)) {
        inst_.log.push_back(std::string("order refused: ") + refusal_text(refused->code));
        const OrderRefusal r{coid, refused->code, refused->reason, t_};
        if (inst_.refusal_sink)
          inst_.refusal_sink->refused(r);
        else
          inst_.refusals.push_back(r);
        continue;
      }
      // Counted before the answer is known, so submissions the backend refuses are included.
      inst_.submissions++;
      SubmitAnswer a = backend_.submit(item.msg, coid, t_);
      if (a == SubmitAnswer::Accepted) {
        submitted_ = sat_add(submitted_, item.side == oms::Side::Buy ? item.qty : -item.qty);
      } else if (record_reject(*inst_.guards, t_)) {
        // The fifth refusal within a minute: nothing more of this list is sent.
        if (inst_.state == InstanceRunState::Armed) inst_.state = InstanceRunState::PausedRejects;
        return;
      }
    }
  }

 private:
  // Returns the first guard that objects, or nothing. The order matters for the rate limit:
  // direction, rival and cap refusals come before a token is spent, loss and lateness refusals
  // after it.
  std::optional<Refusal> check(const Item& item) {
    OrderGuards& g = *inst_.guards;
    int64_t signed_qty = item.side == oms::Side::Buy ? item.qty : -item.qty;
    int64_t resulting = sat_add(sat_add(inst_.book.position, submitted_), signed_qty);
    std::optional<int64_t> now = backend_.now();
    // A loss block holds for the day it was set on; the book moving to another day lifts it.
    if (inst_.book.day != g.block_day) g.blocked = false;
    if (item.kind == Item::Kind::Full) {
      // Judged on the resulting position, not on the side: with long only and a position of 2,
      // selling 2 passes and selling 3 is refused.
      if ((g.allow == Allow::Long && resulting < 0) || (g.allow == Allow::Short && resulting > 0)) return kAllow;
      if (another_armed_) return kOtherArmed;
      // A cap of zero or less switches this check off.
      if (g.max_position > 0) {
        // Working entries on the same side may still fill on top of this order.
        int64_t worst = sat_add(resulting, item.side == oms::Side::Buy ? buys_left_ : sells_left_);
        // The smallest int64_t has no positive counterpart, so it is mapped to the largest value
        // before `std::abs` could overflow.
        auto mag = [](int64_t v) { return v == kI64Min ? kI64Max : std::abs(v); };
        // Both figures are needed, since working orders can push the position either way across
        // zero. With a cap of 5, position 2 and 2 working buys, a buy of 2 results in 4 but could
        // reach 6, so it is refused.
        if (mag(resulting) > g.max_position || mag(worst) > g.max_position) return kCap;
      }
    } else if (another_armed_) {
      return kOtherArmed;
    }
    // A time earlier than the last refill counts as no time passed, so tokens are not taken away.
    int64_t elapsed = std::max<int64_t>(sat_sub(t_, g.last_refill), 0);
    double sum = g.tokens + double(elapsed) * g.refill_per_ns;
    // `fmin` ignores a single NaN, so a NaN sum refills to the capacity. If both are NaN the
    // tokens stay NaN, and the negated comparison below then refuses.
    double clamped = std::fmin(sum, g.capacity);
    g.tokens = std::isnan(clamped) ? sum : clamped;
    g.last_refill = t_;
    if (!(g.tokens >= 1.0)) return kRate;
    g.tokens -= 1.0;
    // Reaching the limit exactly already counts. Closing orders still pass, because they are the
    // way out of a losing position.
    if (g.max_loss_today > 0 && day_money_ <= -g.max_loss_today) {
      g.blocked = true;
      g.block_day = inst_.book.day;
      if (item.kind == Item::Kind::Full) return kLoss;
    } else if (item.kind == Item::Kind::Full && g.blocked) {
      return kLoss;
    }
    // Applies to live runs that have a clock, and to closing orders too. The limit is in
    // milliseconds and the times in nanoseconds, so 2000 becomes 2,000,000,000.
    if (now && live_ && sat_sub(*now, t_) > int64_t(g.behind_limit_ms) * 1'000'000) return kBehind;
    return std::nullopt;
  }

  OrderInstance& inst_;
  StrategyBackend& backend_;
  int64_t t_;
  bool live_, another_armed_;
  int64_t day_money_ = 0;
  int64_t submitted_ = 0;
  int64_t buys_left_ = 0, sells_left_ = 0;
};

// Carries one script request through: fill in the size, handle cancels directly, turn the action
// number into an `OrderAction`, work out the exits, expand the action into items and hand them to
// a `Submitter`. When the instance is not armed it logs what it would have done and sends nothing.
void handle_request(OrderInstance& inst, const OrderInstrument& in, StrategyBackend& backend, int64_t t, bool live,
                    bool another_armed, bool armed, wasm::OrderRequest r) {
  const StrategyParams& params = *inst.params;
  // A missing size falls back to the configured one for entries and plain orders. Action 8, the
  // reduction, is left out, so a reduction by zero stays without effect.
  if ((r.action == 1 || r.action == 2 || r.action == 4 || r.action == 5 || r.action == 9) &&
      (r.size == 0 || std::isnan(r.size)))
    r.size = params.size;
  if (r.action == 6 || r.action == 7) {
    if (!armed) {
      inst.log.push_back(r.action == 6 ? "would cancel(tag)" : "would cancel_all");
      return;
    }
    // Advanced for each request that gets this far, as the sequence goes into the client order id.
    inst.sequence++;
    if (r.action == 7) {
      backend.cancel_all(inst.has_owner ? inst.owner_slot : 0, 1, in.id, true);
      return;
    }
    uint64_t coid = client_order_id(inst.has_owner ? inst.owner_slot : 0, r.tag, inst.sequence);
    // Just the low 15 bits of the request's tag are compared with the tags in the book.
    for (const auto& [id, o] : inst.book.tagged_orders)
      if (o.tag == (r.tag & 0x7FFF)) backend.submit(oms::MsgCancel{id}, coid, t);
    return;
  }
  const int64_t p = inst.book.position;
  std::optional<OrderAction> action;
  switch (r.action) {
    case 1:
      action = OrderAction{ActionKind::Target, r.size};
      break;
    case 2:
      action = OrderAction{ActionKind::Target, -r.size};
      break;
    case 3:
      action = OrderAction{ActionKind::Exit};
      break;
    case 4:
      // In a short-only strategy a buy entry can do no more than close an open short; when flat or
      // long it does nothing. Action 5 mirrors this for long-only.
      if (params.allow == Allow::Short) {
        if (p < 0) action = OrderAction{ActionKind::Exit};
      } else {
        action = OrderAction{ActionKind::Target, r.size};
      }
      break;
    case 5:
      if (params.allow == Allow::Long) {
        if (p > 0) action = OrderAction{ActionKind::Exit};
      } else {
        action = OrderAction{ActionKind::Target, -r.size};
      }
      break;
    case 8:
      action = OrderAction{ActionKind::Reduce, std::fabs(r.size)};
      break;
    case 9:
      action = OrderAction{ActionKind::Plain, std::fabs(r.size), r.side == 2 ? oms::Side::Sell : oms::Side::Buy};
      break;
    default:
      break;
  }
  // Unknown actions, and entries that `allow` leaves nothing to do for, end here before a sequence
  // number is used.
  if (!action) return;
  // Percent distances are measured from the price the order would trade at: its limit, else its
  // stop, else the last price. Without a tick size the first two give 0, which `distance_to_ticks`
  // reports as no reference price.
  int64_t ref = given(r, 1)   ? (in.tick_size > 0 ? price_steps(r.limit_at, in.tick_size) : 0)
                : given(r, 2) ? (in.tick_size > 0 ? price_steps(r.stop_at, in.tick_size) : 0)
                              : in.last_price;
  LegResult legs = legs_of(r, in, params, ref);
  if (!legs.error.empty()) {
    if (armed) inst.log.push_back("order refused: " + legs.error);
    // An entry must not go out without the stop or target its script asked for, so such a request
    // is dropped. If a trail was the sole exit argument, the order continues without exits.
    if (given(r, 3) || given(r, 4) || given(r, 5) || given(r, 6) || given(r, 9)) return;
    legs.legs.reset();
  }
  inst.sequence++;
  // The items of one request share this id.
  uint64_t coid = client_order_id(inst.has_owner ? inst.owner_slot : 0, r.tag, inst.sequence);
  std::vector<Item> list;
  auto full = [&](oms::Side side, int64_t q) {
    list.push_back(Item{Item::Kind::Full, 0, side, q, build_order_message(in.id, side, q, r, in.tick_size, legs.legs)});
  };
  auto close = [&](oms::Side side, int64_t q, uint64_t link) {
    list.push_back(Item{Item::Kind::Close, 0, side, q, close_order(in.id, side, q, link)});
  };
  // Buys are at or above zero and sells at or below it.
  const int64_t pb = inst.book.pending_buys(), ps = inst.book.pending_sells();
  auto mag = [](int64_t v) { return v == kI64Min ? kI64Max : std::abs(v); };
  switch (action->kind) {
    // A target is a position to reach, so what is held and what is already working count towards
    // it. Being at or beyond the target on the same side sends nothing; the excess is not sold
    // off.
    case ActionKind::Target: {
      int64_t q = quantity(action->size, in).value_or(0);
      int64_t Q = action->size < 0 ? -q : q;
      // From short to long in separate steps: with position -3 and target 2 the entries are
      // cancelled, 3 are bought to close and 2 to open. A target of 0 stops after the close.
      if (Q >= 0 && p < 0) {
        cancels_of_entries(inst.book, list);
        close(oms::Side::Buy, mag(p), 0);
        if (Q > 0) full(oms::Side::Buy, Q);
      } else if (Q >= 0) {
        // With target 5, position 2 and 1 working buy, this sends a buy of 2.
        if (Q > sat_add(pb, p)) full(oms::Side::Buy, sat_sub(Q, sat_add(pb, p)));
      } else if (p > 0) {
        cancels_of_entries(inst.book, list);
        close(oms::Side::Sell, p, 0);
        full(oms::Side::Sell, mag(Q));
      } else if (sat_add(mag(p), mag(ps)) < mag(Q)) {
        // The same top-up for shorts, on magnitudes: target -5, position -2 and 1 working sell
        // give a sell of 2.
        full(oms::Side::Sell, sat_sub(sat_sub(mag(Q), mag(p)), mag(ps)));
      }
      break;
    }
    case ActionKind::Exit:
      // Entries are cancelled even when flat, so an exit also stops a position from opening later.
      cancels_of_entries(inst.book, list);
      if (p != 0) close(p < 0 ? oms::Side::Buy : oms::Side::Sell, mag(p), coid);
      break;
    case ActionKind::Reduce: {
      auto q = quantity(action->size, in);
      if (!q || !(action->size > 0) || *q == 0 || p == 0) break;
      // Capped at the position held, so a reduction cannot flip it: reducing a position of 3 by 5
      // sells 3.
      close(p > 0 ? oms::Side::Sell : oms::Side::Buy, std::min(mag(p), *q), coid);
      break;
    }
    case ActionKind::Plain: {
      // Position and working orders are not consulted here; stacking is held back by the cap check
      // in `Submitter`.
      auto q = quantity(action->size, in);
      if (q && action->size > 0 && *q > 0) full(action->side, *q);
      break;
    }
  }
  if (!armed) {
    if (!list.empty()) inst.log.push_back("would " + order_action_text(*action));
    return;
  }
  Submitter(inst, in, backend, t, live, another_armed).run(list, coid);
}

}  // namespace

// Unfilled buy quantity of the working entries. An entry filled beyond its quantity counts as 0
// and does not offset the others.
int64_t StrategyBook::pending_buys() const {
  int64_t n = 0;
  for (const auto& [id, e] : working_entry_orders)
    if (e.side == oms::Side::Buy) n = sat_add(n, std::max<int64_t>(e.qty - e.filled, 0));
  return n;
}

// The counterpart for sells, built by subtraction, so the result is zero or negative.
int64_t StrategyBook::pending_sells() const {
  int64_t n = 0;
  for (const auto& [id, e] : working_entry_orders)
    if (e.side == oms::Side::Sell) n = sat_sub(n, std::max<int64_t>(e.qty - e.filled, 0));
  return n;
}

// Converts the script's limits into the units the checks use. The token bucket starts full and
// holds at least one order; with 30 orders a minute one token returns every two seconds.
OrderGuards order_guards_from_params(const StrategyParams& p, uint8_t qty_exp) {
  OrderGuards g;
  g.capacity = std::max<double>(p.max_orders_per_minute, 1);
  g.tokens = g.capacity;
  g.refill_per_ns = g.capacity / 60'000'000'000.0;
  double cap = p.max_position * std::pow(10.0, qty_exp);
  // A position limit of 2.5 with exponent 2 becomes 250 units. A limit that is not finite becomes
  // the largest int64_t.
  g.max_position = std::isfinite(cap) ? round_sat(std::floor(cap + 0.5)) : kI64Max;
  // Money is counted in millionths, so 500 becomes 500,000,000.
  g.max_loss_today = round_sat(p.max_loss_today * 1'000'000.0);
  g.allow = p.allow;
  return g;
}

const char* refusal_text(uint8_t code) {
  switch (code) {
    case 2:
      return "refused: not allowed by `allow`";
    case 4:
      return "refused: another strategy is armed on this instrument";
    case 5:
      return "refused: would exceed max_position";
    case 6:
      return "refused: order rate limit";
    case 7:
      return "blocked: max_loss_today reached";
    case 9:
      return "refused: running behind the market";
  }
  return "refused";
}

std::string order_action_text(const OrderAction& a) {
  switch (a.kind) {
    case ActionKind::Target:
      return "Target(" + size_text(a.size) + ")";
    case ActionKind::Exit:
      return "Exit";
    case ActionKind::Reduce:
      return "Reduce(" + size_text(a.size) + ")";
    case ActionKind::Plain:
      return std::string("Plain(") + (a.side == oms::Side::Sell ? "Sell" : "Buy") + ", " + size_text(a.size) + ")";
  }
  return "";
}

// Converts a distance to whole price steps, ignoring its sign. With a tick of 0.25, 2.0 gives 8
// steps and 0.1 rounds to 0 and is refused. One percent of a reference of 4000 steps gives 40.
std::expected<int64_t, std::string> distance_to_ticks(double value, uint8_t unit, int64_t reference_steps,
                                                      double tick_size, std::string_view name) {
  std::string n(name);
  if (!std::isfinite(value)) return std::unexpected(n + " is not a number");
  double v = std::fabs(value);
  double x;
  if (unit == 2) {
    if (reference_steps == 0) return std::unexpected(n + ": percent has no reference price");
    // The share of the reference price, counted back in steps.
    x = v / 100.0 * (double(reference_steps) * tick_size) / tick_size;
  } else {
    // A price distance: the script writes `8 ticks` as 8 × the tick size.
    if (!(tick_size > 0)) return std::unexpected(n + " is less than one price step");
    x = v / tick_size;
  }
  // Also catches a percentage with a tick size of 0, where the division above gives NaN.
  if (!std::isfinite(x)) return std::unexpected(n + " is less than one price step");
  int64_t steps = round_sat(x);
  if (steps < 1) return std::unexpected(n + " is less than one price step");
  return steps;
}

oms::OmsMessage build_order_message(uint32_t instrument, oms::Side side, int64_t qty, const wasm::OrderRequest& r,
                                    double tick_size, const std::optional<Legs>& legs) {
  oms::OrderRequest e;
  e.qty = qty;
  e.instrument_id = instrument;
  e.side = side;
  // A limit price takes precedence over a stop price when both are given; with neither, the order
  // goes to market.
  if (given(r, 1)) {
    e.order_type = oms::OrderType::Limit;
    e.time_in_force = oms::TimeInForce(1);
    e.limit_price = tick_size > 0 ? round_sat(r.limit_at / tick_size) : 0;
  } else if (given(r, 2)) {
    e.order_type = oms::OrderType::Stop;
    e.time_in_force = oms::TimeInForce(1);
    e.stop_price = tick_size > 0 ? round_sat(r.stop_at / tick_size) : 0;
  } else {
    e.order_type = oms::OrderType::Market;
    e.time_in_force = oms::TimeInForce(2);
  }
  if (!legs || (legs->stop.tag == oms::PriceTag::None && legs->target.tag == oms::PriceTag::None))
    return oms::MsgNew{e};
  oms::ExitSpec x;
  x.stop = legs->stop;
  if (legs->target.tag != oms::PriceTag::None) {
    x.targets[0] = oms::ExitTarget{legs->target, 10000};
    x.target_count = 1;
  }
  if (legs->trail) {
    x.trail_mode = 1;
    x.trail_distance = legs->trail_distance;
    x.trail_trigger = legs->trail_after;
  }
  return oms::MsgNewWithExits{x, e};
}

// The value of the position at the last price less its cost. The product is formed in 128 bits,
// since price times position can exceed 64.
int64_t open_money(const StrategyBook& b, const OrderInstrument& in) {
  return money_of_steps(__int128(in.last_price) * b.position - b.cost_basis, in);
}

void place_orders(OrderInstance& inst, const OrderInstrument& in, StrategyBackend& backend, int64_t t, bool live,
                  bool another_armed) {
  // The requests are moved out first, so anything added to `pending` while they are handled waits
  // for the next call.
  std::vector<wasm::OrderRequest> requests = std::move(inst.pending);
  inst.pending.clear();
  // Requests of an instance without parameters are discarded, as the list has already been
  // emptied.
  if (!inst.params) return;
  const bool armed = inst.state == InstanceRunState::Armed;
  for (const wasm::OrderRequest& r : requests) handle_request(inst, in, backend, t, live, another_armed, armed, r);
  daily_loss_check(inst, in, backend);
}

// Pauses an armed instance once its realised and open result reaches the day's loss limit, and
// takes it out of the market. It runs after the requests of every `place_orders` call, so the
// limit also bites when the script asks for nothing.
void daily_loss_check(OrderInstance& inst, const OrderInstrument& in, StrategyBackend& backend) {
  if (inst.state != InstanceRunState::Armed || !inst.guards || inst.guards->max_loss_today <= 0) return;
  OrderGuards& g = *inst.guards;
  if (g.blocked && g.block_day == inst.book.day) return;
  if (sat_add(inst.book.realised, open_money(inst.book, in)) > -g.max_loss_today) return;
  g.blocked = true;
  g.block_day = inst.book.day;
  inst.log.push_back("blocked: max_loss_today reached (exiting and cancelling)");
  // Paused before the owner test, so an instance without an owner stops as well, though it has no
  // orders to clear.
  inst.state = InstanceRunState::PausedLossLimit;
  if (!inst.has_owner) return;
  if (inst.book.position != 0) {
    inst.sequence++;
    uint64_t coid = client_order_id(inst.owner_slot, 0, inst.sequence);
    // These messages go straight to the backend and not through `Submitter`, so neither the rate
    // limit nor the block just set can hold back the exit.
    for (const auto& [id, e] : inst.book.working_entry_orders) backend.submit(oms::MsgCancel{id}, coid, 0);
    int64_t p = inst.book.position;
    backend.submit(
        close_order(in.id, p < 0 ? oms::Side::Buy : oms::Side::Sell, p == kI64Min ? kI64Max : std::abs(p), coid), coid,
        0);
  }
  // Sweeps what is still working, protective orders included, and runs for a flat instance too.
  backend.cancel_all(inst.owner_slot, 1, in.id, true);
}

}  // namespace qx::strat
