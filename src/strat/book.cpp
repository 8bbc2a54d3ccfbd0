/*
 * Keeps a strategy's position, cost basis and realised money in step with its order events. An
 * order event updates the maps of working orders, and a fill also runs through the fill
 * arithmetic, which turns price steps into money and settles the round trip. Reconciling with a
 * reported position ends in the same settlement without a fill. Events must be applied in the
 * order they happened, because a closing fill is priced against the basis left by earlier ones.
 * The fingerprint stands apart and touches no book.
 */
#include "strat/book.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/hash.hpp"

namespace qx::strat {
namespace {

constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

int64_t sat(__int128 x) {
  return x > kI64Max ? kI64Max : x < kI64Min ? kI64Min : int64_t(x);
}
int64_t sat_add(int64_t a, int64_t b) {
  return sat(__int128(a) + b);
}
__int128 abs128(__int128 x) {
  return x < 0 ? -x : x;
}

template <class T>
void put(std::string& s, T v) {
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  s.append(b, sizeof v);
}

// These names are hashed into the strategy fingerprint, so rewording one changes the fingerprints
// built from it.
const char* allow_name(Allow a) {
  return a == Allow::Both ? "Both" : a == Allow::Short ? "Short" : "Long";
}
const char* fault_name(OnFault f) {
  return f == OnFault::Exit ? "Exit" : f == OnFault::CancelAll ? "CancelAll" : "KeepProtection";
}

// Adds money to the open round trip and, when the position went from non-zero
// to flat or to the other side, closes the trip.
void trip_book(StrategyResults& r, int64_t money, int64_t before, int64_t after) {
  r.open_trip = sat_add(r.open_trip, money);
  // Money booked while flat, such as an opening fee, stays in open_trip and counts towards the
  // trip that closes later.
  if (before == 0 || (after != 0 && (after > 0) == (before > 0))) return;
  r.trades += 1;
  r.profit = sat_add(r.profit, r.open_trip);
  if (r.open_trip > 0) r.wins += 1;
  if (r.open_trip < 0) r.losses += 1;
  r.open_trip = 0;
}

}  // namespace

int64_t money_of_steps(__int128 r, const OrderInstrument& in) {
  __int128 m;
  // On overflow the result saturates towards the sign the product would have had.
  if (__builtin_mul_overflow(r, __int128(in.tick_units), &m) || __builtin_mul_overflow(m, __int128(in.point_value), &m))
    return (r > 0) == (in.point_value >= 0) ? kI64Max : kI64Min;
  unsigned exp = std::min<unsigned>(unsigned(in.price_exp) + in.qty_exp, 36);
  __int128 div = 1, base = 10;
  for (unsigned e = exp; e; e >>= 1, base *= base)
    if (e & 1) div *= base;
  __int128 q = m / div, rem = m % div;
  // Rounds half away from zero: m = -15 with div = 10 gives q = -1 and rem = -5, so the result is
  // -2.
  if (rem != 0 && abs128(rem) * 2 >= div) q += m < 0 ? -1 : 1;
  return sat(q);
}

// The cost basis carries the sign of the position. Long 10 at 100 has basis 1000; selling 15 at
// 110 realises 10 * 110 - 1000 = 100 and leaves -5 with basis -550. With q == 0 only the fee is
// booked.
void book_apply_fill(StrategyBook& b, int64_t q, int64_t price, int64_t fee, const OrderInstrument& in) {
  const int64_t before = b.position;
  int64_t made = 0;
  if (q != 0) {
    __int128 realised = 0;
    if (b.position == 0 || (b.position > 0) == (q > 0)) {
      b.position = sat_add(b.position, q);
      b.cost_basis += __int128(q) * price;
    } else {
      __int128 p = b.position;
      __int128 c = std::min(abs128(p), abs128(q));
      // Division truncates, but a full close has c equal to the size of p, so it takes the whole
      // basis and leaves no residue.
      __int128 part = b.cost_basis * c / abs128(p);
      realised = (p > 0 ? c : -c) * price - part;
      b.cost_basis -= part;
      if (abs128(q) > c) {
        __int128 np = abs128(q) - c;
        b.position = sat(q > 0 ? np : -np);
        b.cost_basis = __int128(b.position) * price;
      } else {
        b.position = sat(p > 0 ? p - c : p + c);
      }
    }
    made = money_of_steps(realised, in);
    b.realised = sat_add(b.realised, made);
  }
  b.realised = sat(__int128(b.realised) - fee);
  trip_book(b.results, sat(__int128(made) - fee), before, b.position);
}

OrderEventValues book_apply_order_event(StrategyBook& b, const OrderEventRecord& r, const OrderInstrument& in) {
  // Bits 32 to 46 of the client order id hold the tag, and zero means untagged: 0x500000007 gives
  // tag 5.
  uint32_t tag = uint32_t((r.client_order_id >> 32) & 0x7FFF);
  oms::Side side = r.side == 2 ? oms::Side::Sell : oms::Side::Buy;
  double status = NAN;
  switch (r.kind) {
    case 9:
      status = 1;
      if (tag) b.tagged_orders[r.order_id] = TaggedOrder{r.qty, 0, tag};
      if (r.parent == 0) b.working_entry_orders[r.order_id] = WorkingEntry{r.qty, 0, side};
      break;
    case 10:
      status = 2;
      break;
    case 11: {
      book_apply_fill(b, side == oms::Side::Sell ? -r.qty : r.qty, r.price, r.fee, in);
      b.last_fill = LastFill{r.price, r.qty, r.time, r.side == 2 ? uint8_t(2) : uint8_t(1)};
      if (r.parent == 0)
        if (auto it = b.working_entry_orders.find(r.order_id); it != b.working_entry_orders.end()) {
          // The event's filled count is a running total, so it replaces the stored value instead
          // of being added.
          it->second.filled = r.filled;
          if (r.filled >= it->second.qty) b.working_entry_orders.erase(it);
        }
      if (auto it = b.tagged_orders.find(r.order_id); it != b.tagged_orders.end()) {
        it->second.filled = r.filled;
        if (r.filled >= it->second.qty) b.tagged_orders.erase(it);
      }
      break;
    }
    case 12:
    case 15:
      status = r.kind == 12 ? 3 : 6;
      b.working_entry_orders.erase(r.order_id);
      b.tagged_orders.erase(r.order_id);
      break;
    case 13:
      status = 4;
      if (r.parent == 0)
        if (auto it = b.working_entry_orders.find(r.order_id); it != b.working_entry_orders.end())
          it->second.qty = r.qty, it->second.filled = r.filled;
      break;
    case 14:
      status = 5;
      break;
  }
  OrderEventValues v;
  v.order[0] = status;
  v.order[1] = double(r.client_order_id);
  v.order[2] = r.kind == 10 ? double(r.reason) : NAN;
  v.order[3] = r.side;
  v.order[4] = double(r.price);
  v.order[5] = double(r.qty);
  v.order[6] = double(r.filled);
  v.order[7] = double(r.time);
  if (r.kind == 11) {
    // Unused fill slots read as zero, whereas order slots that do not apply are NaN.
    std::array<double, 32> f{};
    f[0] = r.side;
    f[1] = double(r.price);
    f[2] = double(r.qty);
    f[3] = double(r.fee) / 1e6;
    f[4] = r.reason == 1 ? 1 : 0;
    f[5] = double(r.client_order_id);
    f[6] = double(r.time);
    v.fill = f;
  }
  return v;
}

std::optional<std::string> book_reconcile(StrategyBook& b, int64_t reported, const OrderInstrument& in) {
  const int64_t p = b.position;
  int64_t target;
  // The position may only shrink towards zero. Holding 5, a report of 3 gives 3, a report of 8
  // keeps 5, and a report of -2 gives 0. A flat book stays flat and returns below, before anything
  // divides by p.
  if (p != 0 && reported != 0 && (p > 0) != (reported > 0))
    target = 0;
  else
    target = abs128(reported) >= abs128(p) ? p : reported;
  const __int128 excess = __int128(p) - target;
  if (excess == 0) return std::nullopt;
  int64_t booked = 0;
  // Values the lost part at the last price: 5 held with basis 500, cut to 3 at 110, books 2 * 110
  // - 200 = 20 steps. Without a last price nothing is booked, yet position and basis still shrink.
  if (in.last_price != 0) booked = money_of_steps(excess * in.last_price - b.cost_basis * excess / p, in);
  b.realised = sat_add(b.realised, booked);
  b.cost_basis = b.cost_basis * target / p;
  b.position = target;
  trip_book(b.results, booked, p, target);  // closed outside: the trip ends when nothing is left
  char buf[160];
  std::snprintf(buf, sizeof buf, "resync: %lld of this strategy's position was closed outside it (booked %.2f)",
                static_cast<long long>(sat(excess)), double(booked) / 1e6);
  return std::string(buf);
}

uint64_t strategy_fingerprint(const wasm::ScriptModule& module, std::span<const double> inputs,
                              const StrategyParams& p) {
  std::string s = "qx.strategy/1";
  put<uint64_t>(s, module.manifest.source_hash);
  s += "0.1.0";
  const auto& defaults = module.manifest.input_defaults;
  put<uint64_t>(s, defaults.size());
  // Missing inputs are hashed as their defaults, so omitting one equals passing its default;
  // surplus inputs are ignored.
  for (size_t i = 0; i < defaults.size(); i++) put<double>(s, i < inputs.size() ? inputs[i] : defaults[i]);
  put<double>(s, p.size);
  put<double>(s, p.max_position);
  put<double>(s, p.max_loss_today);
  put<uint32_t>(s, p.max_orders_per_minute);
  put<uint32_t>(s, p.stale_after_ms);
  s += std::string(allow_name(p.allow)) + "|" + fault_name(p.on_fault) + "|" +
       (p.on_stale == OnStale::Exit ? "Exit" : "Keep") + "|" + fault_name(p.on_fault);
  s += char(p.present ? 1 : 0);
  return core::hash64_seeded(s, 0);
}

}  // namespace qx::strat
