/*
 * Copies the chart view's volume profiles into lists that the candle scene reads. A first pass
 * counts the columns to keep, so the lists get their size up front; a second fills profile, row
 * prices and source index for each kept column; a last one sets the feeds. The lists stay
 * parallel: entry k of each belongs to the same profile. Resizing a price list afterwards can
 * leave its feed pointing at old memory.
 */
#include "sdk/panels/chart/profile_feeds.hpp"

#include <algorithm>
#include <limits>

namespace qx::sdk {
namespace {

// Volumes sum and differ in 128 bits and are held back to the 64-bit range, never wrapped.
int64_t held_to_i64(__int128 v) {
  return static_cast<int64_t>(
      std::clamp<__int128>(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
}

}  // namespace

void chart_profile_from_column(const engine::ProfileColumn& c, scene::ChartProfile& out) {
  // `out` may still hold an earlier profile, so both optionals are cleared before the column gets
  // to set them.
  out.poc.reset();
  if (c.poc.present) out.poc = c.poc.price;
  out.value_area.reset();
  if (c.has_value_area) out.value_area = std::make_pair(c.va_low, c.va_high);
  out.kind = static_cast<uint16_t>(c.request.scope);
  // "composite" and "per_session" name the sessions asked for; the column says how many it holds.
  out.sessions = std::max<uint16_t>(c.request.count, 1);
  out.sessions_loaded = c.sessions;
  out.window_ms = c.request.param;
  out.ticks_per_row = std::max<uint32_t>(c.ticks_per_row, 1);
  out.rows.resize(c.rows.size());
  out.max_delta = 0;
  out.max_total = 0;
  for (size_t i = 0; i < c.rows.size(); ++i) {
    const bars::FootprintCell& cell = c.rows[i].cell;
    scene::ProfileRow& r = out.rows[i];
    r.bid = cell.sell_volume;
    r.ask = cell.buy_volume;
    r.largest = cell.largest;
    r.last_size = cell.last_size;
    r.last_time = cell.last_time;
    r.trades = cell.trades;
    r.last_side = cell.last_side;
    r.price = c.rows[i].price;
    // A row with 3 sold and 5 bought gives delta 2 and total 8; with the sides swapped it still
    // counts as 2, because the maximum ignores the sign.
    const __int128 delta = static_cast<__int128>(r.ask) - r.bid;
    out.max_delta = std::max(out.max_delta, held_to_i64(delta < 0 ? -delta : delta));
    out.max_total = std::max(out.max_total, held_to_i64(static_cast<__int128>(r.bid) + r.ask));
  }
}

void profile_feeds_take(ProfileFeeds& out, const engine::ChartSnapshot* snap) {
  size_t n = 0;
  // `n` stops at the scene's feed limit, so later columns beyond it are left out.
  if (snap)
    for (const engine::ProfileColumn& c : snap->columns)
      n += c.request.scope != engine::ProfileScope::PerSession && n < scene::kMaxFeeds;
  out.profiles.resize(n);
  out.prices.resize(n);
  out.feeds.resize(n);
  out.column.resize(n);
  size_t k = 0;
  for (size_t i = 0; snap && i < snap->columns.size() && k < n; ++i) {
    const engine::ProfileColumn& c = snap->columns[i];
    if (c.request.scope == engine::ProfileScope::PerSession) continue;
    chart_profile_from_column(c, out.profiles[k]);
    std::vector<int64_t>& prices = out.prices[k];
    prices.resize(c.rows.size());
    for (size_t r = 0; r < c.rows.size(); ++r) prices[r] = c.rows[r].price;
    // With a per-session column at 0 and kept ones at 1 and 2, `column` becomes {1, 2}.
    out.column[k] = static_cast<uint32_t>(i);
    ++k;
  }
  // The feeds point into the price lists only once every list has its final size.
  for (size_t j = 0; j < n; ++j) {
    out.feeds[j] = {};
    out.feeds[j].row_prices = out.prices[j];
    out.feeds[j].row_ticks = out.profiles[j].ticks_per_row;
  }
}

std::optional<uint32_t> profile_feed_column(const ProfileFeeds& f, uint32_t feed) {
  if (feed >= f.column.size()) return std::nullopt;
  return f.column[feed];
}

}  // namespace qx::sdk
