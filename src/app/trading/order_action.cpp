/*
 * Carries an order action from a panel's intent to the words the user confirms and the messages
 * the paper account receives. An intent is mapped to a kind; that kind and the account facts
 * settle whether to ask and which notes apply, and the question is worded from the current orders,
 * positions and balances. Separately, the same action is translated into order-management
 * messages. A stop order's new price has to be moved to its trigger before that translation, which
 * copies both fields as they stand. Nothing is stored between calls, and a missing instrument or
 * row leads to plainer wording.
 */
#include "app/trading/order_action.hpp"

#include <algorithm>
#include <limits>

#include "app/trading/numbers.hpp"
#include "app/trading/trade_numbers.hpp"
#include "core/helpers.hpp"
#include "core/num.hpp"

namespace qx::app {
namespace {

using sdk::IntentKind;
using sdk::IntentOrderType;

// Ceiling for sizes, totals and step counts that would overflow; they are held here instead of
// wrapping to a negative number.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// An instrument missing from the list: empty symbol, 2 price decimals, 8 size decimals, a tick of 1 unit.
core::Instrument stand_in(uint32_t id) {
  core::Instrument i;
  i.id = id;
  i.price_exp = 2;
  i.qty_exp = 8;
  i.tick_units = 1;
  return i;
}

const core::Instrument* find_instrument(std::span<const core::Instrument> list, uint32_t id) {
  for (const core::Instrument& i : list)
    if (i.id == id) return &i;
  return nullptr;
}

// The symbol text, or "#" and the id for an instrument not in the list.
std::string symbol_or_id(std::span<const core::Instrument> list, uint32_t id) {
  if (const core::Instrument* i = find_instrument(list, id)) return std::string(i->symbol.view());
  return "#" + std::to_string(id);
}

// Negating the smallest int64 would overflow, so it is held at the largest value, one below its
// true magnitude.
int64_t abs_sat(int64_t v) {
  return v == std::numeric_limits<int64_t>::min() ? kMax : (v < 0 ? -v : v);
}

std::string side_text(bool buy) {
  return buy ? "Buy" : "Sell";
}

// A row with quantity 0 counts as no position, so a flat instrument gets no exit wording.
const AccountPositionRow* find_position(const AccountRows& rows, uint32_t instrument) {
  for (const AccountPositionRow& p : rows.positions)
    if (p.instrument == instrument && p.quantity != 0) return &p;
  return nullptr;
}

// The quantity an exit of `kind` sends for a position of `held` (signed).
int64_t exit_quantity(OrderActionKind kind, int64_t held, int64_t requested) {
  const int64_t size = abs_sat(held);
  // Reversing trades twice the size: long 3 sells 6, three to close and three to open short. The
  // half test comes before the doubling so that it cannot overflow.
  if (kind == OrderActionKind::Reverse) return size > kMax / 2 ? kMax : size * 2;
  // A request above the holding is cut to it and a negative one becomes 0: holding 3 and asking
  // for 5 gives 3.
  if (kind == OrderActionKind::TakeOff) return std::min(size, std::max<int64_t>(requested, 0));
  return size;
}

std::string with_exit(std::string head, OrderActionKind kind, std::span<const core::Instrument> instruments,
                      const AccountRows& rows, uint32_t instrument, int64_t requested) {
  const AccountPositionRow* p = find_position(rows, instrument);
  if (!p) return head;
  if (auto exit = describe_position_exit(instruments, rows, instrument, exit_quantity(kind, p->quantity, requested)))
    head += " (" + *exit + ")";
  return head;
}

}  // namespace

// No intent kind leads to PlaceAtDistance, so the step counts stay 0 here and a caller wanting
// that kind sets it and the steps itself.
OrderAction order_action_from_intent(const sdk::OrderIntent& intent) {
  OrderAction a;
  a.intent = intent;
  switch (intent.kind) {
    case IntentKind::PlaceOrder:
      a.kind = OrderActionKind::Place;
      break;
    case IntentKind::PlaceBracketOrder:
      a.kind = OrderActionKind::PlaceBracket;
      break;
    case IntentKind::CancelOrder:
      a.kind = OrderActionKind::Cancel;
      break;
    case IntentKind::CancelAll:
      a.kind = OrderActionKind::CancelAll;
      break;
    case IntentKind::ChangeOrder:
      a.kind = OrderActionKind::Change;
      break;
    case IntentKind::ClosePosition:
      a.kind = OrderActionKind::Close;
      break;
    case IntentKind::ReversePosition:
      a.kind = OrderActionKind::Reverse;
      break;
    case IntentKind::ScaleOut:
      a.kind = OrderActionKind::TakeOff;
      break;
    case IntentKind::PlacePair:
      a.kind = OrderActionKind::Protect;
      break;
    case IntentKind::CancelLeg:
      a.kind = OrderActionKind::CancelLeg;
      break;
  }
  return a;
}

// Works in two stages: the general setting gives a first answer, then the rules for a real live
// account may turn asking on but never off. On that account, with confirm set to false, an earlier
// command sent and no acknowledgement, the first stage says no and the second asks with ack_flag
// set.
ConfirmDecision order_confirm_decision(OrderActionKind kind, const ConfirmSettings& settings, const AccountFacts& a) {
  using K = OrderActionKind;
  auto any_of = [&](std::initializer_list<K> ks) { return std::find(ks.begin(), ks.end(), kind) != ks.end(); };
  ConfirmDecision d;
  // No stored value counts as one-click, the same reading as in wanted_one_click; the two must
  // agree or a panel would show a state that is not applied.
  const bool skip = settings.confirm ? !*settings.confirm : true;
  // A live session that never received a command from this program asks for
  // anything that opens or changes exposure, whatever the settings say.
  if (!a.live_session || a.sent_before || any_of({K::Cancel, K::CancelAll, K::Close, K::CancelLeg}))
    d.ask = !skip;
  else
    d.ask = true;
  if (a.live_session && a.kind == AccountKind::Real) {
    // The second setting covers placing, reversing, partial exits and protection, but not moves,
    // cancels or a full close; when unset it adds no question.
    if (settings.confirm_live.value_or(false) &&
        any_of({K::Place, K::PlaceAtDistance, K::PlaceBracket, K::Reverse, K::TakeOff, K::Protect}))
      d.ask = true;
    // Skipping questions on a real account needs the acknowledgement first; until it is given,
    // even a cancel is asked.
    if (skip && !a.one_click_ack) {
      d.ask = true;
      d.ack_flag = true;
    }
    // Only kinds that can name one existing order are listed; Protect is among them since it may
    // replace one.
    if (any_of({K::Cancel, K::Change, K::Protect, K::CancelLeg}) && a.names_outside && !a.outside_answered) {
      d.ask = true;
      d.outside_note = true;
    }
    // An exit from a real balance is asked regardless of both settings, since coins the user
    // already held may be sold with it.
    if (any_of({K::Close, K::TakeOff}) && a.instrument_listed) {
      d.ask = true;
      d.spot_sale_note = true;
    }
  }
  return d;
}

bool wanted_one_click(std::optional<bool> confirm) {
  return confirm ? !*confirm : true;
}

std::string describe_new_order(std::span<const core::Instrument> instruments, const sdk::OrderRequest& order) {
  const core::Instrument* found = find_instrument(instruments, order.instrument);
  const core::Instrument inst = found ? *found : stand_in(order.instrument);
  std::string out = side_text(order.side == sdk::kSideBuy) + " " + qty_text(inst, order.quantity) + " " +
                    std::string(inst.symbol.view()) + " ";
  switch (order.type) {
    case IntentOrderType::Limit:
      out += "at " + price_text(inst, order.price) + " or better";
      break;
    case IntentOrderType::Stop:
      out += "when the price reaches " + price_text(inst, order.trigger);
      break;
    case IntentOrderType::StopLimit:
      out += "when the price reaches " + price_text(inst, order.trigger) + ", limit " + price_text(inst, order.price);
      break;
    default:
      out += "at the market";
      break;
  }
  return out;
}

std::optional<std::string> describe_order_change(std::span<const core::Instrument> instruments, const AccountRows& rows,
                                                 uint64_t order_id, std::optional<int64_t> new_price,
                                                 std::optional<int64_t> new_size) {
  const AccountOrderRow* row = nullptr;
  for (const AccountOrderRow& r : rows.orders)
    if (r.id == order_id) row = &r;
  if (!row) return std::nullopt;
  const core::Instrument* inst = find_instrument(instruments, row->instrument);
  const core::Instrument shown = inst ? *inst : stand_in(row->instrument);
  const char* type = "market";
  std::optional<int64_t> price;
  switch (row->type) {
    case oms::OrderType::Limit:
      type = "limit";
      price = row->limit_price;
      break;
    case oms::OrderType::Stop:
      type = "stop";
      price = row->stop_price;
      break;
    case oms::OrderType::StopLimit:
      // The limit, as the orders table shows it: the stop only triggers it.
      type = "stop limit";
      price = row->limit_price;
      break;
    default:
      break;
  }
  // Without the instrument the size is printed as raw units, because the number of decimals is not
  // known.
  std::string out = side_text(row->side == oms::Side::Buy) + " " +
                    (inst ? qty_text(shown, row->quantity) : std::to_string(row->quantity)) + " " +
                    symbol_or_id(instruments, row->instrument) + ", " + type;
  // Without the instrument its price scale is unknown: no price is better than a made-up one.
  if (price && *price >= 1 && inst) out += " at " + price_text(shown, *price);
  // A new price below 1, or one without a known scale, shows as a dash, so the user still sees
  // that the price changes.
  if (new_price) out += " -> now at " + (*new_price >= 1 && inst ? price_text(shown, *new_price) : std::string("-"));
  if (new_size) out += " -> now size " + (inst ? qty_text(shown, *new_size) : std::to_string(*new_size));
  return out;
}

std::optional<std::string> describe_position_exit(std::span<const core::Instrument> instruments,
                                                  const AccountRows& rows, uint32_t instrument, int64_t quantity) {
  const AccountPositionRow* p = find_position(rows, instrument);
  const core::Instrument* inst = find_instrument(instruments, instrument);
  // Without the instrument its size scale is unknown, so the exit is not spelled out.
  if (!p || !inst) return std::nullopt;
  return side_text(p->quantity < 0) + " " + qty_text(*inst, quantity) + " " + std::string(inst->symbol.view()) +
         " at the market";
}

// Each kind builds its own sentence first and the notes are appended after it, which is why each
// note is joined with a full stop and a space. An order that is not among the rows gives a general
// sentence, not an empty question.
std::string order_question_text(OrderActionKind kind, const OrderAction& action,
                                std::span<const core::Instrument> instruments, const AccountRows& rows,
                                const ConfirmDecision& notes) {
  using K = OrderActionKind;
  const sdk::OrderIntent& in = action.intent;
  std::string text;
  switch (kind) {
    case K::Place:
      text = describe_new_order(instruments, in.order);
      break;
    case K::PlaceAtDistance:
      text = describe_new_order(instruments, in.order) + " with a stop " + core::count_text(action.stop_steps, "step") +
             " away and a target " + core::count_text(action.target_steps, "step") + " away";
      break;
    case K::PlaceBracket:
      text = describe_new_order(instruments, in.order) + " with a stop and a target";
      break;
    case K::Cancel:
      if (auto d = describe_order_change(instruments, rows, in.order_id, std::nullopt, std::nullopt))
        text = "Cancel " + *d;
      else
        text = "Cancel this order";
      break;
    case K::CancelAll:
      text = in.instrument != 0 ? "Cancel all " + symbol_or_id(instruments, in.instrument) + " orders"
                                : std::string("Cancel all orders");
      break;
    case K::Change: {
      const sdk::OrderChange& c = in.change;
      // A moved stop carries only a trigger once move_stop_triggers has run, so the trigger is
      // shown when there is no price. When both are set, the price is shown.
      const std::optional<int64_t> price = c.price ? c.price : c.trigger;
      if (auto d = describe_order_change(instruments, rows, c.order_id, price, c.quantity))
        text = "Move " + *d;
      else
        text = "Move this order";
      if (!in.also_change.empty())
        text += " and " + core::count_text(in.also_change.size(), "more order", "more orders") + " of that row";
      break;
    }
    case K::Close:
      text = with_exit("Close the whole " + symbol_or_id(instruments, in.instrument) + " position", kind, instruments,
                       rows, in.instrument, 0);
      break;
    case K::Reverse:
      text = with_exit("Reverse the " + symbol_or_id(instruments, in.instrument) + " position", kind, instruments, rows,
                       in.instrument, 0);
      break;
    case K::TakeOff: {
      const core::Instrument* inst = find_instrument(instruments, in.instrument);
      const core::Instrument shown = inst ? *inst : stand_in(in.instrument);
      int64_t q = in.quantity;
      // Shows the bounded size, not the request: holding 3 and asking for 5 reads as taking 3 off.
      // Without a position the request is shown as it is.
      if (const AccountPositionRow* p = find_position(rows, in.instrument)) q = exit_quantity(kind, p->quantity, q);
      // The raw request goes in, as with_exit bounds it by the same rule, so both sizes in the
      // sentence agree.
      text = with_exit("Take " + qty_text(shown, q) + " " + symbol_or_id(instruments, in.instrument) + " off", kind,
                       instruments, rows, in.instrument, in.quantity);
      break;
    }
    case K::Protect: {
      const sdk::PairRequest& p = in.pair;
      const core::Instrument* inst = find_instrument(instruments, p.instrument);
      const core::Instrument shown = inst ? *inst : stand_in(p.instrument);
      text = std::string(p.side == sdk::kSideBuy ? "Buy back" : "Sell") + " " + qty_text(shown, p.quantity) + " " +
             symbol_or_id(instruments, p.instrument) + ": stop at " + price_text(shown, p.stop_trigger) + " (limit " +
             price_text(shown, p.stop_limit) + ") and target at " + price_text(shown, p.target) +
             ", linked. When one fills or is cancelled, the exchange takes the other away";
      if (p.replaces != 0)
        text +=
            ". Your resting order is cancelled first and the pair placed after; if the pair is refused, your order is "
            "put back as it was";
      break;
    }
    case K::CancelLeg:
      text = "Cancel this leg of the linked stop and target and keep the other as a single order";
      break;
  }
  if (notes.outside_note) text += ". " + std::string(kOutsideNote);
  // The balance is matched by the instrument's whole symbol; with no such coin row the question
  // goes out without the amounts.
  if (notes.spot_sale_note && (kind == K::Close || kind == K::TakeOff))
    if (const core::Instrument* inst = find_instrument(instruments, in.instrument))
      for (const CoinBalance& c : rows.coins)
        if (c.coin == inst->symbol.view()) {
          text += ". " + spot_sale_note(c);
          break;
        }
  return text;
}

// Negative amounts count as 0 before any sum. Example: free 5, held 2, keep 3 and no reported
// total give a total of 7, and min(5, 7 - 3) sells 4. With keep at 7 or more the sale is 0.
std::string spot_sale_note(const CoinBalance& coin) {
  const int64_t free = std::max<int64_t>(coin.free, 0), held = std::max<int64_t>(coin.held, 0);
  const int64_t keep = std::max<int64_t>(coin.keep, 0);
  // A reported total wins over the sum; the sum is held at kMax, tested by subtraction so that the
  // test itself cannot overflow.
  const int64_t total = coin.total ? std::max<int64_t>(*coin.total, 0) : (free > kMax - held ? kMax : free + held);
  // What may be sold stops at the keep-untouched amount; a keep above the total sells nothing.
  const int64_t sold = std::min(free, total > keep ? total - keep : 0);
  const std::string amount = fixed_to_string_trimmed(coin.exp, sold);
  std::string note = "This sells " + amount + " " + coin.coin +
                     " at the market price. It is the free part of your "
                     "WHOLE balance of " +
                     coin.coin + " (" + fixed_to_string_trimmed(coin.exp, total) +
                     " in total), which includes coins that were not bought in Ostrevo.";
  if (keep != 0)
    note += " " + fixed_to_string_trimmed(coin.exp, keep) + " " + coin.coin +
            " stay untouched (your keep-untouched amount).";
  if (held != 0)
    note +=
        " " + fixed_to_string_trimmed(coin.exp, held) + " " + coin.coin + " are held by open orders and are not sold.";
  note += " Orders placed outside Ostrevo are not touched.";
  return note;
}

std::string_view account_line(AccountKind kind) {
  switch (kind) {
    case AccountKind::Paper:
      return "Practice trading: no real money is used.";
    case AccountKind::Simulated:
      return "Simulated broker: it goes through the same safety checks as a real broker. No real money.";
    case AccountKind::Real:
      return "REAL account: this order uses real money.";
  }
  return {};
}

// Changes the intent in place, the first change and the row's further ones alike. Run it before
// paper_messages: left as a price, the value would be sent as a limit price for an order that has
// only a trigger.
void move_stop_triggers(sdk::OrderIntent& intent, std::span<const AccountOrderRow> orders) {
  if (intent.kind != IntentKind::ChangeOrder) return;
  auto move = [&](sdk::OrderChange& c) {
    // A change that already names a trigger is left alone, so running this twice has no further
    // effect.
    if (!c.price || c.trigger) return;
    for (const AccountOrderRow& o : orders)
      if (o.id == c.order_id && o.type == oms::OrderType::Stop) {
        c.trigger = c.price;
        c.price.reset();
        return;
      }
  };
  move(intent.change);
  for (sdk::OrderChange& c : intent.also_change) move(c);
}

// One action gives one message, except Change, which gives one per order of the row in their given
// order. Sizes and prices are copied without checking; only step counts, the time in force and the
// number of targets are brought into range.
std::vector<oms::OmsMessage> paper_messages(const OrderAction& action) {
  const sdk::OrderIntent& in = action.intent;
  auto request = [](const sdk::OrderRequest& o) {
    oms::OrderRequest r;
    r.qty = o.quantity;
    r.instrument_id = o.instrument;
    r.side = o.side == sdk::kSideBuy ? oms::Side::Buy : oms::Side::Sell;
    r.reduce_only = o.reduce_only != 0 ? 1 : 0;
    // The range test comes before the cast; a value above 3 becomes Day instead of being carried
    // over as a number.
    r.time_in_force = o.time_in_force <= 3 ? oms::TimeInForce(o.time_in_force) : oms::TimeInForce::Day;
    // Sets only the prices the type uses, so a stray limit on a stop order is not passed on. An
    // unlisted type goes out as a market order.
    switch (o.type) {
      case IntentOrderType::Limit:
        r.order_type = oms::OrderType::Limit;
        r.limit_price = o.price;
        break;
      case IntentOrderType::Stop:
        r.order_type = oms::OrderType::Stop;
        r.stop_price = o.trigger;
        break;
      case IntentOrderType::StopLimit:
        r.order_type = oms::OrderType::StopLimit;
        r.limit_price = o.price;
        r.stop_price = o.trigger;
        break;
      default:
        r.order_type = oms::OrderType::Market;
        break;
    }
    return r;
  };
  auto replace = [](const sdk::OrderChange& c) {
    oms::MsgReplace m;
    m.id = c.order_id;
    m.qty = c.quantity;
    m.limit_price = c.price;
    m.stop_price = c.trigger;
    return oms::OmsMessage(m);
  };
  std::vector<oms::OmsMessage> out;
  switch (action.kind) {
    case OrderActionKind::Place:
      out.emplace_back(oms::MsgNew{request(in.order)});
      break;
    case OrderActionKind::PlaceAtDistance: {
      oms::MsgNewBracket m;
      m.entry = request(in.order);
      // Steps are unsigned and the offset is signed: without the cap a count above kMax would turn
      // negative in the cast.
      m.spec.stop_offset = int64_t(std::min<uint64_t>(action.stop_steps, uint64_t(kMax)));
      if (action.target_steps > 0) {
        m.spec.targets[0] = {int64_t(std::min<uint64_t>(action.target_steps, uint64_t(kMax))), 10000};
        m.spec.target_count = 1;
      }
      out.emplace_back(m);
      break;
    }
    case OrderActionKind::PlaceBracket: {
      if (!in.bracket) {
        out.emplace_back(oms::MsgNew{request(in.order)});
        break;
      }
      const sdk::Bracket& b = *in.bracket;
      oms::MsgNewBracket m;
      m.entry = request(in.order);
      m.spec.stop_offset = int64_t(std::min<uint64_t>(b.stop_ticks, uint64_t(kMax)));
      if (b.trail) {
        m.spec.trail_mode = 1;
        m.spec.trail_trigger = int64_t(std::min<uint64_t>(b.trail->trigger_ticks, uint64_t(kMax)));
        m.spec.trail_distance = int64_t(std::min<uint64_t>(b.trail->trail_ticks, uint64_t(kMax)));
      }
      // The cap also bounds the copy below: a count of 5 keeps the first three targets and drops
      // the rest.
      m.spec.target_count = std::min<uint8_t>(b.target_count, 3);
      for (uint8_t k = 0; k < m.spec.target_count; ++k)
        m.spec.targets[k] = {int64_t(std::min<uint64_t>(b.targets[k].ticks, uint64_t(kMax))), b.targets[k].qty_bp};
      out.emplace_back(m);
      break;
    }
    case OrderActionKind::Cancel:
      out.emplace_back(oms::MsgCancel{in.order_id});
      break;
    case OrderActionKind::CancelAll:
      // Instrument 0 stands for all instruments, so the flag tells whether the id is to be used.
      out.emplace_back(oms::MsgCancelAll{uint8_t(in.instrument != 0), in.instrument});
      break;
    case OrderActionKind::Change:
      // Every order of the dragged row moves, not only the first.
      out.push_back(replace(in.change));
      for (const sdk::OrderChange& c : in.also_change) out.push_back(replace(c));
      break;
    case OrderActionKind::Close:
      out.emplace_back(oms::MsgFlatten{in.instrument});
      break;
    case OrderActionKind::Reverse:
      out.emplace_back(oms::MsgReverse{in.instrument});
      break;
    case OrderActionKind::TakeOff:
      out.emplace_back(oms::MsgClosePart{in.quantity, in.instrument});
      break;
    case OrderActionKind::Protect: {
      oms::PairRequest p;
      p.qty = in.pair.quantity;
      p.stop_price = in.pair.stop_trigger;
      p.stop_limit_price = in.pair.stop_limit;
      p.target_price = in.pair.target;
      p.replace_id = in.pair.replaces;
      p.instrument_id = in.pair.instrument;
      p.side = in.pair.side == sdk::kSideBuy ? oms::Side::Buy : oms::Side::Sell;
      out.emplace_back(oms::MsgProtect{p});
      break;
    }
    case OrderActionKind::CancelLeg:
      out.emplace_back(oms::MsgCancelLeg{in.order_id});
      break;
  }
  return out;
}

}  // namespace qx::app
