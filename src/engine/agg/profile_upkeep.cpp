// Profile upkeep per trade.
#include "engine/agg/profile_upkeep.hpp"

#include <algorithm>

namespace qx::engine {

namespace {

bars::FootprintCell* row_cell(bars::VolumeProfile& p, int64_t key) {
  if (!p.window.empty() && key >= p.base_key && static_cast<uint64_t>(key - p.base_key) < p.window.size())
    return &p.window[static_cast<uint64_t>(key - p.base_key)];
  auto it = std::lower_bound(p.overflow.begin(), p.overflow.end(), key,
                             [](const bars::SparseCell& c, int64_t k) { return c.price < k; });
  if (it != p.overflow.end() && it->price == key) return &it->cell;
  return nullptr;
}

// The candidate stands in for the counted size as largest and latest trade.
void raise_to_candidate(bars::FootprintCell& c, int64_t candidate, int64_t time_ns) {
  c.largest = std::max(c.largest, candidate);
  if (c.last_time == time_ns) c.last_size = candidate;
}

}  // namespace

void profile_add_trade_part(bars::VolumeProfile& p, int64_t key, int64_t size, int64_t candidate, uint8_t side,
                            int64_t time_ns) {
  bars::profile_add_trade(p, key, size, side, time_ns);
  if (candidate == size) return;
  if (bars::FootprintCell* c = row_cell(p, key)) raise_to_candidate(*c, candidate, time_ns);
  if (p.summary_stale) return;
  p.totals.largest = std::max(p.totals.largest, candidate);
  // The profile's latest trade is this one only when this row won the tie on
  // time; a trade at the same time on a higher row keeps its own size.
  if (p.last_trade_time == time_ns && p.last_trade_price == key) p.totals.last_size = candidate;
}

bool ProfileTapeVisitor::operator()(const TapeVisitTrade& t) {
  if (t.time < cutoff_ns) {
    bars::profile_add_trade(*profile, t.price, t.size, t.side, t.time);
    return true;
  }
  if (counter >= limit) return false;
  counter += 1;
  if (counter == limit && partial > 0)
    profile_add_trade_part(*profile, t.price, t.size - partial, t.size, t.side, t.time);
  else
    bars::profile_add_trade(*profile, t.price, t.size, t.side, t.time);
  return counter < limit;
}

}  // namespace qx::engine
