/*
 * Fills the event buffer that a strategy overlay reads and works out trade results in exact
 * integer arithmetic. Pushing and interning each take the buffer's lock, a plain mutex, so neither
 * may be called from inside `overlay_events_locked`. The sample builder interns its labels first,
 * computes both closed-trade results, then pushes events with non-decreasing times, so sequence
 * order is also time order. Its times and prices are fractions of the visible range, added with
 * saturation.
 */
#include "scene/nav/strategy_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qx::scene {

void overlay_event_push(OverlayEventBuffer& buf, const OverlayEvent& ev) {
  std::lock_guard guard(buf.lock);
  if (buf.count >= buf.record_capacity || buf.count >= buf.records.size()) return;
  OverlayEvent& slot = buf.records[buf.count];
  slot = ev;
  slot.sequence = buf.count;
  ++buf.count;
}

uint32_t overlay_label_intern(OverlayEventBuffer& buf, std::string_view text) {
  std::lock_guard guard(buf.lock);
  const uint64_t at = buf.next_label;
  // Ids run from 1 to 15. Equal texts are not looked up, so interning one twice takes two cells. A
  // filled cell is refused, so an id keeps its text.
  if (at >= buf.label_capacity || at >= buf.labels.size() || buf.labels[at]) return 0;
  buf.labels[at].emplace(text);
  ++buf.next_label;
  return uint32_t(at);
}

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Saturating, NaN as 0.
int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double while kMax is not, and casting a value outside the range would be
  // undefined, so both ends are caught first.
  if (v >= 9223372036854775808.0) return kMax;
  if (v < -9223372036854775808.0) return kMin;
  return int64_t(v);
}

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? (b > 0 ? kMax : kMin) : r;
}

int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_sub_overflow(a, b, &r) ? (b < 0 ? kMax : kMin) : r;
}

// Unsigned 256-bit magnitude, lowest limb first: products of four 64-bit factors fit.
using U256 = std::array<uint64_t, 4>;

// A carry out of the top limb is dropped, so callers must keep the product below 2^256.
void mul_small(U256& x, uint64_t m) {
  unsigned __int128 carry = 0;
  for (uint64_t& limb : x) {
    const unsigned __int128 p = (unsigned __int128)limb * m + carry;
    limb = uint64_t(p);
    carry = p >> 64;
  }
}

// Long division from the top limb down. `rem` stays below d, so each quotient fits one limb; d
// must not be 0.
void div_small(U256& x, uint64_t d) {
  unsigned __int128 rem = 0;
  for (size_t i = x.size(); i-- > 0;) {
    const unsigned __int128 cur = (rem << 64) | x[i];
    x[i] = uint64_t(cur / d);
    rem = cur % d;
  }
}

uint64_t pow10(int e) {
  uint64_t v = 1;
  while (e-- > 0) v *= 10;
  return v;
}

// Negating after the cast to unsigned gives 2^63 for kMin, where -v would overflow.
uint64_t magnitude(int64_t v) {
  return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
}

}  // namespace

// Four magnitudes of at most 2^63 multiply to at most 2^252, so doubling and adding D cannot
// overflow. With a product of 25 and e = 1, x becomes 50, then 60, 30 and 3: 2.5 rounds to 3, and
// a negative result to -3.
int64_t overlay_trade_result(const core::Instrument& inst, int64_t ticks, int64_t size) {
  const bool negative = ((ticks < 0) != (size < 0)) != ((inst.tick_units < 0) != (inst.point_value < 0));
  U256 x{magnitude(ticks), 0, 0, 0};
  mul_small(x, magnitude(size));
  mul_small(x, magnitude(inst.tick_units));
  mul_small(x, magnitude(inst.point_value));
  // round(x / D) half away from zero = floor((2x + D) / 2D), with D = 10^e split in 64-bit steps.
  const int e = std::min(int(inst.price_exp) + int(inst.qty_exp), 36);
  mul_small(x, 2);
  const int e1 = std::min(e, 18);
  const int e2 = e - e1;
  // 2x + D: add D as 10^e1 × 10^e2 by scaling 10^e1 into the 256-bit number.
  U256 d{pow10(e1), 0, 0, 0};
  mul_small(d, pow10(e2));
  unsigned char carry = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const unsigned __int128 s = (unsigned __int128)x[i] + d[i] + carry;
    x[i] = uint64_t(s);
    carry = uint8_t(s >> 64);
  }
  // Floor divisions in sequence equal one floor division by the product, so splitting 2D adds no
  // rounding error.
  div_small(x, 2);
  div_small(x, pow10(e1));
  div_small(x, pow10(e2));
  if (x[1] || x[2] || x[3] || x[0] > uint64_t(kMax)) return negative ? kMin : kMax;
  return negative ? -int64_t(x[0]) : int64_t(x[0]);
}

std::unique_ptr<OverlayEventBuffer> sample_overlay_events(const core::Instrument& inst, int64_t start, int64_t end,
                                                          int64_t low, int64_t high) {
  auto buf = std::make_unique<OverlayEventBuffer>();
  const int64_t span_t = std::max<int64_t>(sat_sub(end, start), 1);
  // The minimum of 8 ticks keeps the main levels apart on an empty or reversed range: 0.16, 0.30
  // and 0.80 fall 1, 2 and 6 ticks above `low`.
  const int64_t span_p = std::max<int64_t>(sat_sub(high, low), 8);
  const auto offset = [&](double k) { return to_i64(std::round(k * double(span_p))); };
  const auto time = [&](double k) { return sat_add(start, to_i64(k * double(span_t))); };
  const auto price = [&](double k) { return sat_add(low, offset(k)); };
  const int64_t q = 2 * int64_t(pow10(std::min<int>(inst.qty_exp, 18)));

  const uint32_t long_setup = overlay_label_intern(*buf, "Long setup");
  const uint32_t short_setup = overlay_label_intern(*buf, "Short setup");
  const uint32_t stop = overlay_label_intern(*buf, "stop");
  const uint32_t roll = overlay_label_intern(*buf, "roll to next contract");

  using namespace overlay_event;
  const auto push = [&](double tk, uint64_t order, uint8_t type, uint8_t side, uint8_t leg, int64_t px, int64_t size,
                        uint32_t label = 0, int64_t px2 = 0, uint8_t flags = 0) {
    overlay_event_push(*buf, OverlayEvent{.time = time(tk),
                                          .order = order,
                                          .price = px,
                                          .price2 = px2,
                                          .size = size,
                                          .label = label,
                                          .instrument = inst.id,
                                          .type = type,
                                          .side = side,
                                          .leg = leg,
                                          .flags = flags});
  };
  const int64_t long_result = overlay_trade_result(inst, sat_sub(offset(0.80), offset(0.30)), q);
  // A short earns entry minus exit, so `q` stays positive: on a span of 100 ticks this is 70 - 88
  // = -18 ticks, a loss.
  const int64_t short_result = overlay_trade_result(inst, sat_sub(offset(0.70), offset(0.88)), q);

  push(0.10, 0, kSetup, 1, 0, price(0.24), 0, long_setup);
  push(0.10, 1, kPlaced, 1, 1, price(0.30), q, stop);
  push(0.10, 2, kPlaced, 2, 2, price(0.16), q);
  push(0.10, 3, kPlaced, 2, 3, price(0.80), q);
  push(0.16, 1, kFilled, 1, 1, price(0.30), q);
  push(0.16, 0, kPositionSize, 0, 0, price(0.30), q);
  push(0.16, 0, kPositionOpened, 1, 0, price(0.30), q);
  // The stop climbs from 0.16 to 0.36 in steps of 0.04, passing the entry at 0.30 on the fourth;
  // price2 carries the level it left.
  for (int i = 1; i <= 5; ++i)
    push(0.16 + 0.05 * i, 2, kMoved, 2, 2, price(0.16 + 0.04 * i), q, 0, price(0.16 + 0.04 * (i - 1)));
  push(0.47, 3, kFilled, 2, 3, price(0.80), q);
  push(0.47, 2, kCancelled, 2, 2, 0, 0);
  push(0.47, 0, kPositionSize, 0, 0, 0, 0);
  push(0.47, 0, kTradeClosed, 2, 0, price(0.80), q, 0, long_result);
  push(0.52, 0, kNote, 0, 0, 0, 0, roll);
  push(0.60, 0, kSetup, 2, 0, price(0.76), 0, short_setup);
  push(0.62, 4, kPlaced, 2, 1, price(0.70), q);
  push(0.62, 4, kFilled, 2, 1, price(0.70), q);
  push(0.62, 0, kPositionSize, 0, 0, price(0.70), -q);
  push(0.62, 0, kPositionOpened, 2, 0, price(0.70), q);
  push(0.62, 5, kPlaced, 1, 2, price(0.88), q);
  push(0.80, 5, kTriggered, 1, 2, price(0.88), q);
  push(0.80, 5, kFilled, 1, 2, price(0.88), q);
  push(0.80, 0, kPositionSize, 0, 0, 0, 0);
  push(0.80, 0, kTradeClosed, 1, 0, price(0.88), q, 0, short_result);
  // This long gets no closing event, so the sample ends with an open position.
  push(0.90, 6, kFilled, 1, 1, price(0.40), q);
  push(0.90, 0, kPositionSize, 0, 0, price(0.40), q);
  push(0.90, 0, kPositionOpened, 1, 0, price(0.40), q);
  push(0.90, 7, kPlaced, 2, 2, price(0.28), q);
  push(0.90, 8, kPlaced, 2, 3, price(0.62), q);
  push(0.95, 0, kSetup, 1, 0, price(0.50), 0, 0, 0, 8);
  return buf;
}

}  // namespace qx::scene
