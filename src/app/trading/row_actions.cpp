/*
 * Turns what a user types or presses on a position or order row into an sdk::OrderIntent, or into
 * the sentence that explains a refusal. Typed text is first read into whole ticks or size units,
 * and a closing size is then fitted to the instrument's lot and the open quantity. Nothing is sent
 * and no state is kept here, so results depend on the arguments alone. find_protection has to run
 * on the current orders first, because protection_intent uses its result to choose between
 * changing an order and placing a new one.
 */
#include "app/trading/row_actions.hpp"

#include <limits>

#include "app/settings/amount_text.hpp"
#include "app/trading/numbers.hpp"
#include "core/trim.hpp"

namespace qx::app {
namespace {

using sdk::IntentKind;

const core::Instrument* find(std::span<const core::Instrument> list, uint32_t id) {
  for (const core::Instrument& i : list)
    if (i.id == id) return &i;
  return nullptr;
}

// Absolute value that cannot overflow: INT64_MIN has no positive counterpart, so it gives
// INT64_MAX, one unit short.
int64_t magnitude(int64_t q) {
  return q == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : (q < 0 ? -q : q);
}

}  // namespace

// Collects the digits as one unsigned integer scaled by `decimals`, then divides by the step. With
// step 5 and 2 decimals, "100.05" becomes 10005 and is Exact at 2001, while "100.07" becomes 10007
// and is Off at 2001.
GridValue parse_decimal_on_grid(int64_t step, uint8_t decimals, std::string_view text) {
  const GridValue error{};
  // A step below 1 would divide by zero or break the remainder correction at the end, which needs
  // a positive step.
  if (text.empty() || decimals > 18 || step < 1) return error;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return error;
  }
  uint64_t v = 0;
  bool point = false, digit = false;
  uint32_t taken = 0;
  for (char c : text) {
    if (c == '.') {
      if (point) return error;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return error;
    digit = true;
    // Decimals beyond the scale must be zeros and leave the value untouched: at 2 decimals "1.500"
    // reads like "1.50", but "1.505" is an Error, not Off.
    if (point && taken >= decimals) {
      if (c != '0') return error;
      continue;
    }
    if (point) ++taken;
    if (__builtin_mul_overflow(v, uint64_t{10}, &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v)) return error;
  }
  if (!digit) return error;
  for (uint32_t i = taken; i < decimals; ++i)
    if (__builtin_mul_overflow(v, uint64_t{10}, &v)) return error;
  constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
  // The negative range reaches one further than the positive one, so a magnitude of 2^63 is
  // accepted with a minus sign only. The negation below is done unsigned because that magnitude
  // does not fit in int64_t.
  if (v > kMax + (negative ? 1 : 0)) return error;
  const int64_t value = negative ? int64_t(0 - v) : int64_t(v);
  // Rounds towards minus infinity: the remainder is never negative.
  int64_t q = value / step, r = value % step;
  // C++ division truncates towards zero, so -7 by 5 gives -1 with remainder -2; this turns it into
  // -2 with remainder 3.
  if (r < 0) {
    --q;
    r += step;
  }
  return {r == 0 ? GridValue::Kind::Exact : GridValue::Kind::Off, q};
}

std::optional<int64_t> parse_price_for_instrument(std::span<const core::Instrument> instruments, uint32_t instrument,
                                                  std::string_view text) {
  const core::Instrument* inst = find(instruments, instrument);
  if (!inst) return std::nullopt;
  // Commas count as thousands separators here, "64,000.5" being 64000.5, unlike in a size, where a
  // comma is the decimal point.
  const std::string plain = strip_commas(core::trim_ascii_white(text));
  const GridValue g = parse_decimal_on_grid(inst->tick_units, inst->price_exp, plain);
  if (g.kind != GridValue::Kind::Exact || g.steps < 1) return std::nullopt;
  return g.steps;
}

std::optional<int64_t> parse_size_for_instrument(std::span<const core::Instrument> instruments, uint32_t instrument,
                                                 std::string_view text) {
  const core::Instrument* inst = find(instruments, instrument);
  // 10^18 is the largest power of ten an int64_t holds, so a larger exponent would overflow the
  // scale built below.
  if (!inst || inst->qty_exp > 18) return std::nullopt;
  int64_t scale = 1;
  for (uint8_t i = 0; i < inst->qty_exp; ++i) scale *= 10;
  return parse_amount(text, scale);
}

int64_t instrument_lot(std::span<const core::Instrument> instruments, uint32_t instrument) {
  const core::Instrument* inst = find(instruments, instrument);
  return inst && inst->lot_units >= 2 ? inst->lot_units : 1;
}

// With lot 2, a quantity of 7 halves to 3 and rounds down to 2; a quantity of 3 halves to 1,
// rounds to 0 and gives none. A short's negative quantity gives the same size as a long's.
std::optional<int64_t> half_size(int64_t quantity, int64_t lot) {
  lot = lot < 1 ? 1 : lot;
  const int64_t q = magnitude(quantity);
  int64_t h = q / 2;
  h -= h % lot;
  if (h < lot || h >= q) return std::nullopt;
  return h;
}

std::optional<int64_t> close_size(int64_t quantity, int64_t lot, int64_t typed) {
  lot = lot < 1 ? 1 : lot;
  const int64_t t = typed - typed % lot;
  const int64_t q = magnitude(quantity);
  // The cap keeps a close from exceeding the position: quantity 7, lot 2 and typed 10 give the
  // smaller of 6 and 10, so 6. A typed size of zero or less ends below one lot and gives none.
  const int64_t size = std::min(q - q % lot, t);
  if (size < lot) return std::nullopt;
  return size;
}

ProtectionInfo find_protection(std::span<const OrderRow> orders, const PositionRow& position) {
  const std::string_view closing = position.qty > 0 ? "Sell" : "Buy";
  ProtectionInfo info;
  for (const OrderRow& o : orders) {
    // Rows are matched by their side and type words, so these literals must stay equal to the
    // texts the order rows are filled with.
    if (o.instrument != position.instrument || o.side != closing) continue;
    if (o.type == "Limit" && !info.target.found) info.target = {true, o.id, o.price_ticks};
    if ((o.type == "Stop" || o.type == "Stop limit") && !info.stop.found) info.stop = {true, o.id, o.price_ticks};
  }
  return info;
}

std::string protection_label(std::span<const core::Instrument> instruments, uint32_t instrument, bool stop,
                             const ProtectionEntry& entry) {
  const std::string name = stop ? "Stop" : "Target";
  if (!entry.found) return name + " (none yet)";
  const core::Instrument* inst = find(instruments, instrument);
  std::string price = "-";
  // An unknown instrument, a tick count below 1 or an empty formatted text all show "-" in place
  // of the price.
  if (inst && entry.ticks >= 1) {
    price = format_fixed_product(inst->tick_units, inst->price_exp, entry.ticks);
    if (price.empty()) price = "-";
  }
  return name + " (now " + price + ")";
}

sdk::OrderIntent close_part_intent(uint32_t instrument, int64_t size) {
  sdk::OrderIntent in;
  in.kind = IntentKind::ScaleOut;
  in.instrument = instrument;
  in.quantity = size;
  return in;
}

sdk::OrderIntent reverse_intent(uint32_t instrument) {
  sdk::OrderIntent in;
  in.kind = IntentKind::ReversePosition;
  in.instrument = instrument;
  return in;
}

sdk::OrderIntent flatten_intent(uint32_t instrument) {
  sdk::OrderIntent in;
  in.kind = IntentKind::ClosePosition;
  in.instrument = instrument;
  return in;
}

sdk::OrderIntent cancel_order_intent(uint64_t order_id) {
  sdk::OrderIntent in;
  in.kind = IntentKind::CancelOrder;
  in.order_id = order_id;
  return in;
}

sdk::OrderIntent cancel_all_intent() {
  sdk::OrderIntent in;
  in.kind = IntentKind::CancelAll;
  in.instrument = 0;
  return in;
}

std::expected<sdk::OrderIntent, std::string_view> close_size_intent(std::span<const core::Instrument> instruments,
                                                                    const PositionRow& position,
                                                                    std::string_view text) {
  const std::optional<int64_t> typed = parse_size_for_instrument(instruments, position.instrument, text);
  if (!typed) return std::unexpected(kTypeSize);
  const std::optional<int64_t> size =
      close_size(position.qty, instrument_lot(instruments, position.instrument), *typed);
  if (!size) return std::unexpected(kTypeSize);
  return close_part_intent(position.instrument, *size);
}

std::expected<sdk::OrderIntent, std::string_view> protection_intent(std::span<const core::Instrument> instruments,
                                                                    const PositionRow& position,
                                                                    const ProtectionInfo& found, bool stop,
                                                                    std::string_view text) {
  const std::optional<int64_t> ticks = parse_price_for_instrument(instruments, position.instrument, text);
  if (!ticks) return std::unexpected(kTypePrice);
  // `found` has to come from find_protection for this same position: its order id is used as it
  // stands.
  const ProtectionEntry& entry = stop ? found.stop : found.target;
  sdk::OrderIntent in;
  if (entry.found) {
    in.kind = IntentKind::ChangeOrder;
    in.change.order_id = entry.order_id;
    (stop ? in.change.trigger : in.change.price) = *ticks;
    return in;
  }
  // A new closing order of the whole position.
  in.kind = IntentKind::PlaceOrder;
  // The quantity goes out without its sign; the side alone carries the direction, and it is the
  // same closing side find_protection looks for.
  in.order.quantity = magnitude(position.qty);
  in.order.instrument = position.instrument;
  in.order.side = position.qty > 0 ? sdk::kSideSell : sdk::kSideBuy;
  in.order.type = stop ? sdk::IntentOrderType::Stop : sdk::IntentOrderType::Limit;
  (stop ? in.order.trigger : in.order.price) = *ticks;
  in.order.reduce_only = 1;  // it closes the position; it never opens the other way
  return in;
}

std::expected<sdk::OrderIntent, std::string_view> change_order_intent(std::span<const core::Instrument> instruments,
                                                                      const OrderRow& order,
                                                                      std::string_view price_text,
                                                                      std::string_view size_text) {
  sdk::OrderIntent in;
  in.kind = IntentKind::ChangeOrder;
  in.change.order_id = order.id;
  // A Market order's price text is dropped unread, so with no size typed the change is refused
  // below even if a price was given.
  price_text = order.type == "Market" ? std::string_view() : core::trim_ascii_white(price_text);
  size_text = core::trim_ascii_white(size_text);
  if (!price_text.empty()) {
    const std::optional<int64_t> ticks = parse_price_for_instrument(instruments, order.instrument, price_text);
    if (!ticks) return std::unexpected(kTypeChange);
    (order.type == "Stop" ? in.change.trigger : in.change.price) = *ticks;
  }
  if (!size_text.empty()) {
    const std::optional<int64_t> size = parse_size_for_instrument(instruments, order.instrument, size_text);
    if (!size) return std::unexpected(kTypeChange);
    in.change.quantity = *size;
  }
  // An empty text leaves that value out of the change, so two empty texts leave nothing to send.
  if (price_text.empty() && size_text.empty()) return std::unexpected(kTypeChange);
  return in;
}

std::string order_status_text(const OrderRow& order) {
  return order.outside ? order.state + " (placed outside Ostrevo)" : order.state;
}

}  // namespace qx::app
