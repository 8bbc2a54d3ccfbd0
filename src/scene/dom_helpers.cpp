/*
 * Turns outside edits into DomPanelState changes, maps a price to its ladder cell and keeps
 * per-price sold and bought totals that expire. The setters for block style, iceberg colours and
 * recent timings return early when nothing differs, so their counters move only on a real change.
 * For the totals, recent_price_key gives the key, recent_totals_add starts timers and queues them,
 * recent_totals_expire drops what is due and recent_totals_get reads. Expiry looks only at the
 * front of the queue, so it relies on callers passing times that do not run backwards.
 */
#include "scene/dom_helpers.hpp"

#include "scene/flow/dom.hpp"
#include "scene/nav/text.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qx::scene {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Overflow needs both operands to have the same sign, so the sign of b alone tells which limit was
// passed.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

// Division rounding toward minus infinity; d > 0.
int64_t floor_div(int64_t a, int64_t d) {
  // C++ division truncates toward zero: -7 / 4 gives -1 with remainder -3, so one is taken off to
  // reach -2.
  const int64_t q = a / d;
  return (a % d != 0 && a < 0) ? q - 1 : q;
}

// The view borrows the slot's bytes and lasts only as long as they do. A slot without a zero byte
// is read whole.
std::string_view slot_text(const std::array<char, kDomTitleBytes>& slot) {
  const void* z = std::memchr(slot.data(), 0, slot.size());
  const size_t n = z ? static_cast<size_t>(static_cast<const char*>(z) - slot.data()) : slot.size();
  return {slot.data(), n};
}

}  // namespace

std::string_view dom_column_title(DomColumnKind kind, const DomTitleSlots& slots) {
  // A zero first byte marks an unset slot, and a kind past the array also falls through to the
  // default title.
  if (kind < slots.size() && slots[kind][0] != 0) return slot_text(slots[kind]);
  return dom_column_title(kind);
}

void dom_set_column_title(DomPanelState& s, DomColumnKind kind, std::optional<std::string_view> text) {
  if (kind >= s.titles.size()) return;
  auto& slot = s.titles[kind];
  // Clearing the whole slot first keeps the tail of a longer old title from showing behind a
  // shorter new one.
  slot.fill(0);
  if (!text) return;
  // Fifteen bytes leave at least one zero at the end of the slot.
  const std::string_view kept = utf8_cut(*text, kDomTitleBytes - 1);
  std::memcpy(slot.data(), kept.data(), kept.size());
}

std::optional<std::string_view> dom_custom_column_title(const DomPanelState& s, DomColumnKind kind) {
  if (kind >= s.titles.size() || s.titles[kind][0] == 0) return std::nullopt;
  const std::string_view t = slot_text(s.titles[kind]);
  if (!utf8_valid(t)) return std::nullopt;
  return t;
}

std::optional<CellRect> dom_order_cell(const DomLadderState& s, int64_t price, DomColumnKind kind) {
  if (!s.layout || !s.layout->laid_out) return std::nullopt;
  const DomLadderLayout& l = *s.layout;
  const int64_t r = l.row_size <= 0 ? 1 : l.row_size;
  // Differences are taken in 128 bits so far-away prices give no cell instead of wrapping.
  const __int128 key = static_cast<__int128>(floor_div(price, r)) * r;
  // With anchor 100, row size 5 and price 93, the key is 90, the difference 10 and the row 2; with
  // first_row 1 that is screen row 1.
  const __int128 diff = static_cast<__int128>(l.anchor) - key;
  __int128 row = diff / r;
  // Truncation would put a price just above the anchor into row 0. With anchor 102, row size 5 and
  // key 105, -3 / 5 gives 0, and the step down makes it -1, which is rejected below.
  if (diff % r != 0 && diff < 0) --row;
  const __int128 screen = row - l.first_row;
  if (row < 0 || screen < 0 || screen >= l.visible_rows) return std::nullopt;
  const size_t cols = std::min<size_t>(l.column_count, core::kDomColumnCount);
  for (size_t i = 0; i < cols; ++i) {
    if (l.kinds[i] != kind) continue;
    return CellRect{l.col_x[i], static_cast<float>(static_cast<int64_t>(screen)) * l.row_height + l.first_y, l.col_w[i],
                    l.row_height};
  }
  return std::nullopt;
}

void dom_set_block_style(DomPanelState& s, const BlockSettings& style) {
  if (s.blocks == style) return;
  s.blocks = style;
  ++s.redraw_gen;
}

void dom_set_iceberg_colors(DomPanelState& s, OptionalColor buy, OptionalColor sell) {
  auto same = [](OptionalColor a, OptionalColor b) {
    return a.present == b.present && (!a.present || a.rgba == b.rgba);
  };
  if (same(s.iceberg_buy, buy) && same(s.iceberg_sell, sell)) return;
  s.iceberg_buy = buy;
  s.iceberg_sell = sell;
  ++s.iceberg_changes;
}

int64_t recent_price_key(int64_t price, int64_t row_size) {
  const int64_t r = row_size <= 0 ? 1 : row_size;
  const int64_t q = floor_div(price, r);
  int64_t key = 0;
  // A price near the bottom of the range whose row would start below it keeps the lowest whole row.
  if (__builtin_mul_overflow(q, r, &key)) return -(kMax / r) * r;
  return key;
}

void recent_totals_configure(RecentTotals& r, int64_t reset_ns, int64_t flash_ns, uint8_t hold) {
  // Any changed setting, even the flash time alone, drops all totals and timers, since running
  // timers were computed from the old values.
  if (r.reset == reset_ns && r.flash == flash_ns && r.hold == hold) return;
  for (auto& m : r.totals) m.clear();
  r.queue.clear();
  r.last_side = kRecentNoSide;
  r.reset = reset_ns;
  r.flash = flash_ns;
  r.hold = hold;
  ++r.changes;
}

bool recent_totals_expire(RecentTotals& r, int64_t now) {
  bool removed = false;
  while (!r.queue.empty() && r.queue.front().expiry <= now) {
    const RecentEntry e = r.queue.front();
    r.queue.pop_front();
    if (e.side > kRecentBought) continue;
    auto& map = r.totals[e.side];
    const auto it = map.find(e.key);
    // A restarted timer leaves its older queue entry behind. With a reset of 10 and trades at 100
    // and 105, the entry for 110 finds the total expiring at 115 and is skipped; the entry for 115
    // removes it.
    if (it == map.end() || it->second.expiry > now) continue;
    map.erase(it);
    removed = true;
  }
  return removed;
}

// Adds to whatever total the key holds without checking its expiry, so due totals must be expired
// first or a new trade joins an old sum.
void recent_totals_add(RecentTotals& r, int64_t key, uint8_t side, int64_t size, int64_t now) {
  if (side > kRecentBought) return;
  auto& map = r.totals[side];
  const bool timed = r.reset > 0;
  const auto it = map.find(key);
  if (it != map.end()) {
    it->second.total = sat_add(it->second.total, size);
    // In the other hold mode an existing total keeps the expiry set by its first trade, and no
    // second entry is queued.
    if (timed && r.hold == kRecentHoldIdle) {
      it->second.expiry = sat_add(now, r.reset);
      r.queue.push_back({it->second.expiry, key, side});
    }
  } else {
    const int64_t expiry = timed ? sat_add(now, r.reset) : kMax;
    map.emplace(key, RecentTotal{size, expiry});
    if (timed) r.queue.push_back({expiry, key, side});
  }
  r.last_key = key;
  r.last_side = side;
  r.last_time = now;
}

RecentPair recent_totals_get(const RecentTotals& r, int64_t key) {
  RecentPair p;
  // The order matches kRecentSold and kRecentBought, which index the totals; a missing key reads
  // as 0.
  int64_t* out[2] = {&p.sold, &p.bought};
  for (size_t side = 0; side < 2; ++side) {
    const auto& map = r.totals[side];
    if (map.empty()) continue;
    const auto it = map.find(key);
    if (it != map.end()) *out[side] = it->second.total;
  }
  return p;
}

std::optional<OrderbookColumns> check_orderbook_columns(std::span<const uint8_t> kinds) {
  if (kinds.empty() || kinds.size() > 8) return std::nullopt;
  constexpr uint32_t kAllowed = (1u << core::kDomBidSize) | (1u << core::kDomBidTraded) | (1u << core::kDomPrice) |
                                (1u << core::kDomAskTraded) | (1u << core::kDomAskSize) | (1u << core::kDomDelta) |
                                (1u << core::kDomVolume);
  OrderbookColumns out;
  uint32_t seen = 0;
  for (const uint8_t k : kinds) {
    // The test against 32 comes first because shifting a 32-bit value by 32 or more is undefined.
    // The seen bits reject a repeated kind.
    if (k >= 32 || !(kAllowed & (1u << k)) || (seen & (1u << k))) return std::nullopt;
    seen |= 1u << k;
    out.kinds[out.count++] = k;
  }
  return out;
}

std::vector<uint8_t> profile_visible_order(const std::array<uint8_t, 8>& slots, uint8_t n) {
  std::vector<uint8_t> out;
  for (const uint8_t e : slots)
    if (e < n) out.push_back(e);
  return out;
}

}  // namespace qx::scene
