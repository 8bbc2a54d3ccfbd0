#include "sdk/panels/dom/dom_combined.hpp"

#include <algorithm>
#include <limits>

#include "core/ladder.hpp"
#include "engine/views/snapshot.hpp"
#include "scene/nav/badge.hpp"
#include "sdk/panels/dom/dom_captions.hpp"

namespace qx::sdk {
namespace {

using i128 = __int128;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// 10^e as a 128-bit value; e is at most 19 here (exponents are 0..=18).
i128 pow10(int e) {
  i128 v = 1;
  for (int i = 0; i < std::min(e, 19); ++i) v *= 10;
  return v;
}

i128 floor_div(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? (b > 0 ? kMax : kMin) : r;
}

uint32_t sat_add32(uint32_t a, uint32_t b) {
  uint32_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT32_MAX : r;
}

int64_t row_floor(int64_t price, int64_t tpr) {
  return static_cast<int64_t>(floor_div(price, tpr) * tpr);
}

// The mid of a view in price units, when it has both quotes.
std::optional<double> view_mid(const engine::DomSnapshot& v, const core::Instrument& inst) {
  if (!v.best_bid.present || !v.best_ask.present) return std::nullopt;
  const double unit = static_cast<double>(inst.tick_units) / static_cast<double>(pow10(inst.price_exp));
  return (static_cast<double>(v.best_bid.price) * unit + static_cast<double>(v.best_ask.price) * unit) * 0.5;
}

bool view_ready(const engine::DomSnapshot* v) {
  return v != nullptr && !v->rows.empty();
}

// Sizes of one overlay in the primary's units, with the power of ten taken once.
struct SizeConv {
  int dir = 0;    // 0 same, 1 multiply, -1 divide rounding half up
  int64_t f = 1;  // the factor (0: too large for 64 bits; the exact routine decides)
  uint8_t from = 0, to = 0;
  int64_t operator()(int64_t v) const {
    if (dir == 0 || v == 0) return v;
    if (f == 0 || v < 0) return convert_size(v, from, to);
    if (dir > 0) {
      int64_t r;
      return __builtin_mul_overflow(v, f, &r) ? kMax : r;
    }
    if (v > (kMax >> 2) || f > (kMax >> 2)) return convert_size(v, from, to);
    return (2 * v + f) / (2 * f);
  }
};
SizeConv size_conv(uint8_t from, uint8_t to) {
  SizeConv c;
  c.from = from;
  c.to = to;
  if (from == to) return c;
  c.dir = to > from ? 1 : -1;
  const int e = to > from ? to - from : from - to;
  c.f = e <= 18 ? static_cast<int64_t>(pow10(e)) : 0;
  return c;
}

// Prices of one overlay's rows in primary ticks: exact floor(p x A / B), walked from
// row to row by the rows' step so that a ladder costs one division, not one per row.
struct PriceWalk {
  const core::Instrument* from = nullptr;
  const core::Instrument* to = nullptr;
  i128 a = 0, b = 1;  // the ratio, common powers of ten cancelled
  bool exact_only = false;
  bool have = false;
  int64_t last_p = 0;
  i128 q = 0, r = 0;  // floor(last_p x a / b) and its remainder
  int64_t step = 0;
  i128 step_q = 0, step_r = 0;

  // The price in primary ticks into `out`; false when it does not fit. (A plain flag and
  // an out value: an optional returned through memory stalls this loop on store forwarding.)
  bool at(int64_t p, int64_t& out) {
    if (exact_only) return exact(p, out);
    if (have && p == last_p - step && step > 0) {
      q -= step_q;
      r -= step_r;
      if (r < 0) {
        r += b;
        --q;
      }
    } else {
      i128 n;
      if (__builtin_mul_overflow(static_cast<i128>(p), a, &n)) {
        have = false;
        return exact(p, out);
      }
      q = floor_div(n, b);
      r = n - q * b;
      have = true;
    }
    last_p = p;
    if (q > kMax || q < kMin) return false;
    out = static_cast<int64_t>(q);
    return true;
  }
  bool exact(int64_t p, int64_t& out) const {
    const auto v = convert_price_ticks(p, *from, *to);
    if (v) out = *v;
    return v.has_value();
  }
};
PriceWalk price_walk(const core::Instrument& from, const core::Instrument& to, int64_t step) {
  PriceWalk w;
  w.from = &from;
  w.to = &to;
  const int e = static_cast<int>(to.price_exp) - static_cast<int>(from.price_exp);
  i128 a = std::max<int64_t>(from.tick_units, 1), b = std::max<int64_t>(to.tick_units, 1);
  if ((e >= 0 && __builtin_mul_overflow(a, pow10(e), &a)) || (e < 0 && __builtin_mul_overflow(b, pow10(-e), &b))) {
    w.exact_only = true;
    return w;
  }
  w.a = a;
  w.b = b;
  i128 sa;
  if (step <= 0 || __builtin_mul_overflow(static_cast<i128>(step), a, &sa)) {
    w.exact_only = true;
    return w;
  }
  w.step = step;
  w.step_q = sa / b;
  w.step_r = sa % b;
  return w;
}

}  // namespace

FeedRelation feed_relation(std::string_view feed_symbol, std::string_view primary_symbol, bool quotes_mix) {
  const core::SplitSymbol a = core::multifeed_split_symbol(feed_symbol);
  const core::SplitSymbol b = core::multifeed_split_symbol(primary_symbol);
  if (a.base.view() != b.base.view()) return FeedRelation::OtherBase;
  if (a.quote.view() == b.quote.view()) return FeedRelation::SameMarket;
  if (quotes_mix && core::is_usd_quote(a.quote.view()) && core::is_usd_quote(b.quote.view()))
    return FeedRelation::DollarLike;
  return FeedRelation::OtherQuote;
}

std::optional<int64_t> convert_price_ticks(int64_t price, const core::Instrument& from, const core::Instrument& to) {
  // price x tick_from x 10^exp_to / (tick_to x 10^exp_from), the common power of ten cancelled first.
  const int e = static_cast<int>(to.price_exp) - static_cast<int>(from.price_exp);
  const i128 tick_to = std::max<int64_t>(to.tick_units, 1);
  i128 num = static_cast<i128>(price) * std::max<int64_t>(from.tick_units, 1);
  i128 den = tick_to;
  if (e >= 0) {
    // The quotient exceeds 2^64 whenever this product overflows, since den < 2^63.
    if (__builtin_mul_overflow(num, pow10(e), &num)) return std::nullopt;
  } else if (__builtin_mul_overflow(den, pow10(-e), &den)) {
    // |num| < 2^126 < den: the floor is 0 or -1.
    return num < 0 ? std::optional<int64_t>(-1) : std::optional<int64_t>(0);
  }
  const i128 q = floor_div(num, den);
  if (q > kMax || q < kMin) return std::nullopt;
  return static_cast<int64_t>(q);
}

int64_t convert_size(int64_t size, uint8_t from_qty_exp, uint8_t to_qty_exp) {
  if (from_qty_exp == to_qty_exp) return size;
  i128 v = size;
  if (to_qty_exp > from_qty_exp) {
    if (__builtin_mul_overflow(v, pow10(to_qty_exp - from_qty_exp), &v)) return size < 0 ? kMin : kMax;
  } else {
    const i128 d = pow10(from_qty_exp - to_qty_exp);
    v = floor_div(v * 2 + d, 2 * d);  // half up
  }
  return v > kMax ? kMax : v < kMin ? kMin : static_cast<int64_t>(v);
}

uint32_t overlay_row_ticks(const core::Instrument& primary, const core::Instrument& overlay, uint32_t ticks_per_row) {
  // The primary row height in overlay ticks, rounded half up, with the common power
  // of ten cancelled first (rounding half up of the same ratio either way).
  const int common = std::min(primary.price_exp, overlay.price_exp);
  const i128 d = static_cast<i128>(std::max<int64_t>(overlay.tick_units, 1)) * pow10(primary.price_exp - common);
  i128 n = static_cast<i128>(std::max<uint32_t>(ticks_per_row, 1)) * std::max<int64_t>(primary.tick_units, 1);
  // Overflow here means d < 2^63 and a quotient far above the clamp.
  if (__builtin_mul_overflow(n, pow10(overlay.price_exp - common), &n)) return INT32_MAX;
  const i128 g = (n + d / 2) / d;
  return static_cast<uint32_t>(std::clamp<i128>(g, 1, INT32_MAX));
}

engine::PanelDataNeed overlay_need(const core::Instrument* primary, const core::Instrument* overlay,
                                   uint32_t overlay_id, uint32_t ticks_per_row, uint32_t rows) {
  uint32_t g = 1;
  uint32_t m = 2'000;
  if (primary != nullptr && overlay != nullptr) {
    g = overlay_row_ticks(*primary, *overlay, ticks_per_row);
    m = std::min<uint32_t>(engine::kDomMaxTicks / g, 2'000);
  }
  // A row wider than 500 overlay ticks leaves no room for the usual 40 rows: group
  // more ticks per row so that 40 rows still fit the engine's 20,000-tick cap.
  if (m < 40) {
    g = engine::kDomMaxTicks / 40;
    m = 40;
  }
  const uint32_t r = std::clamp<uint32_t>(2 * rows, 40, m);
  engine::PanelDataNeed need;
  need.kind = engine::NeedKind::Dom;
  need.instruments = {overlay_id};
  need.dom.anchor_mode = engine::AnchorMode::Recentre;
  need.dom.recentre_margin = 20;
  need.dom.columns = (1u << core::kDomBidSize) | (1u << core::kDomPrice) | (1u << core::kDomAskSize);
  need.dom.ticks_per_row = g;
  need.dom.rows = static_cast<uint16_t>(r);
  need.dom.big_size = 0;
  need.dom.refresh_window_ms = 0;
  need.dom.recent_trades = 0;
  need.dom.show_orders = 0;
  return need;
}

void combined_merge(CombinedBook& book, const engine::DomSnapshot& primary_view, const core::Instrument& primary,
                    const core::FeedRef& primary_label, std::span<const CombinedSlot> slots, bool quotes_mix) {
  if (!book.merged) book.merged = std::make_shared<engine::DomSnapshot>();
  engine::DomSnapshot& out = *book.merged;
  out = primary_view;  // reuses the last merged view's buffers
  const size_t n = out.rows.size();
  book.bid.resize(n);
  book.ask.resize(n);
  for (size_t r = 0; r < n; ++r) {
    book.bid[r] = {out.rows[r].bid_size, 0, 0, 0, 0};
    book.ask[r] = {out.rows[r].ask_size, 0, 0, 0, 0};
  }
  book.legend.clear();
  CombinedFeedEntry first;
  first.label = primary_label.symbol;
  first.instrument = primary_label.instrument;
  first.venue = static_cast<uint8_t>(primary_label.venue);
  first.ready = view_ready(&primary_view) ? 1 : 0;
  first.book_kind = primary_view.book_kind;
  book.legend.push_back(first);

  const int64_t tpr = std::max<uint32_t>(out.ticks_per_row, 1);
  const int64_t top = out.top_price;
  const std::optional<double> primary_mid = view_mid(primary_view, primary);
  bool any_merged = false;
  size_t f = 0;
  for (const CombinedSlot& slot : slots) {
    if (f == kCombinedMaxOverlays || slot.instrument == nullptr) continue;
    ++f;
    const core::Instrument& oi = *slot.instrument;
    CombinedFeedEntry e;
    e.label = slot.feed.symbol;
    e.instrument = slot.feed.instrument;
    e.venue = static_cast<uint8_t>(slot.feed.venue);
    e.ready = view_ready(slot.view) ? 1 : 0;
    e.book_kind = slot.view != nullptr ? slot.view->book_kind : 0;
    e.relation = feed_relation(oi.symbol.view(), primary.symbol.view(), quotes_mix);
    if (slot.view != nullptr) {
      if (const auto mid = view_mid(*slot.view, oi)) {
        const bool same_base = core::multifeed_split_symbol(oi.symbol.view()).base.view() ==
                               core::multifeed_split_symbol(primary.symbol.view()).base.view();
        if (same_base && primary_mid && *primary_mid > 0) {
          e.value = static_cast<float>((*mid / *primary_mid - 1.0) * 10'000.0);
          e.has_basis = true;
        } else {
          e.value = static_cast<float>(*mid);
        }
      }
    }
    const bool mergeable = e.relation == FeedRelation::SameMarket || e.relation == FeedRelation::DollarLike;
    if (mergeable && !e.ready) e.relation = FeedRelation::NotReady;
    book.legend.push_back(e);
    if (!mergeable || !e.ready) continue;
    any_merged = true;
    PriceWalk walk = price_walk(oi, primary, std::max<uint32_t>(slot.view->ticks_per_row, 1));
    const SizeConv sizes = size_conv(oi.qty_exp, primary.qty_exp);
    for (const engine::DomRow& row : slot.view->rows) {
      int64_t p;
      if (!walk.at(row.price, p)) continue;
      const int64_t rp = tpr == 1 ? p : row_floor(p, tpr);
      if (rp > top) continue;
      const uint64_t idx = (static_cast<uint64_t>(top) - static_cast<uint64_t>(rp)) / static_cast<uint64_t>(tpr);
      if (idx >= n) continue;
      const size_t r = static_cast<size_t>(idx);
      const int64_t b = sizes(row.bid_size);
      const int64_t a = sizes(row.ask_size);
      engine::DomRow& m = out.rows[r];
      m.bid_size = sat_add(m.bid_size, b);
      m.ask_size = sat_add(m.ask_size, a);
      m.bid_orders = sat_add32(m.bid_orders, row.bid_orders);
      m.ask_orders = sat_add32(m.ask_orders, row.ask_orders);
      book.bid[r][f] = sat_add(book.bid[r][f], b);
      book.ask[r][f] = sat_add(book.ask[r][f], a);
    }
    if (slot.view->best_bid.present) {
      if (const auto p = convert_price_ticks(slot.view->best_bid.price, oi, primary))
        if (!out.best_bid.present || *p > out.best_bid.price) out.best_bid = {1, *p};
    }
    if (slot.view->best_ask.present) {
      if (const auto p = convert_price_ticks(slot.view->best_ask.price, oi, primary))
        if (!out.best_ask.present || *p < out.best_ask.price) out.best_ask = {1, *p};
    }
  }

  constexpr uint16_t kBits = (1u << 3) | (1u << 4) | (1u << 7);
  book.crossed = out.best_bid.present && out.best_ask.present && out.best_bid.price >= out.best_ask.price;
  const int64_t lo = out.best_ask.price, hi = out.best_bid.price;
  for (engine::DomRow& row : out.rows) {
    uint16_t f = static_cast<uint16_t>(row.flags & ~kBits);
    // [row price, row price + tpr) reaches into [ask, bid]
    if (book.crossed && row.price <= hi && static_cast<i128>(row.price) + tpr > lo) f |= 1u << 7;
    row.flags = f;
  }
  const auto mark = [&](int64_t price, uint16_t bit) {
    const i128 idx = (static_cast<i128>(top) - row_floor(price, tpr)) / tpr;
    if (top >= row_floor(price, tpr) && idx < static_cast<i128>(n)) out.rows[static_cast<size_t>(idx)].flags |= bit;
  };
  if (out.best_bid.present) mark(out.best_bid.price, 1u << 3);
  if (out.best_ask.present) mark(out.best_ask.price, 1u << 4);
  // The badge colours follow the feeds' venues in legend order (at most five badges).
  const std::vector<uint8_t> venues = combined_feed_venues(book);
  const size_t nv = std::min<size_t>(venues.size(), 5);
  book.colors = scene::venue_badge_colors(std::span<const uint8_t>(venues.data(), nv));
  if (book.legend.size() >= 2 && any_merged) {
    book.feeds = static_cast<uint8_t>(nv);
  } else {
    book.feeds = 0;
    book.bid.clear();
    book.ask.clear();
  }
}

}  // namespace qx::sdk
