/*
 * Spreads the instruments over shards and translates the engine settings into the configuration
 * each part takes. shard_layouts first numbers the rings between feeds and shards, then gives
 * every instrument its configuration with the number of the ring it is read from. shard_build
 * turns one such layout into a shard's state, adding the shard and order limits derived from the
 * same settings. Values are clamped on the way, so what a shard holds can differ from what was
 * set.
 */
#include "engine/runtime/shard_build.hpp"

#include <algorithm>
#include <string>

#include "book/book.hpp"

namespace qx::engine {

namespace {

// The speed history covers 300 steps of 100 ms; a longer window would sum
// steps that are no longer kept.
constexpr uint32_t kMaxSpeedWindowMs = 30'000;
// Earlier sessions' order flow an instrument keeps at most.
constexpr uint64_t kMaxSessionsKept = 250;

}  // namespace

// Eight shards for three instruments give 3. No instruments, or a setting of 0, still gives 1,
// which keeps the modulo in shard_layouts from dividing by zero.
uint64_t engine_shard_count(uint64_t shards, uint64_t instruments) {
  return std::max<uint64_t>(1, std::min(shards, instruments));
}

std::vector<ShardLayout> shard_layouts(const EngineSettings& settings, const std::vector<PlacedInstrument>& table) {
  const uint64_t count = engine_shard_count(settings.shards, table.size());
  std::vector<ShardLayout> shards(count);
  uint32_t feed_count = 0;
  // One more than the highest feed index in the table, so ring_of can be indexed by any entry's
  // feed.
  for (const PlacedInstrument& p : table) feed_count = std::max(feed_count, p.feed + 1);
  // Rings: feed by feed, each to its shards in ascending order.
  std::vector<std::vector<int>> ring_of(feed_count, std::vector<int>(count, -1));
  // A ring's number is its position in the shard's feed list at the moment it is added. With two
  // shards, feed 0 serving id 1 and feed 1 serving ids 2 and 3, shard 0 lists feeds 0 and 1 as
  // rings 0 and 1, while shard 1 has feed 1 as ring 0.
  for (uint32_t j = 0; j < feed_count; ++j) {
    for (uint64_t k = 0; k < count; ++k) {
      const bool serves = std::any_of(table.begin(), table.end(), [&](const PlacedInstrument& p) {
        return p.feed == j && (p.instrument.id - 1) % count == k;
      });
      if (!serves) continue;
      ring_of[j][k] = static_cast<int>(shards[k].feeds.size());
      shards[k].feeds.push_back(j);
    }
  }
  for (const PlacedInstrument& p : table) {
    const uint64_t k = (p.instrument.id - 1) % count;
    // Never the -1 filler: this entry itself made its feed count as serving shard k above.
    const auto ring = static_cast<uint8_t>(ring_of[p.feed][k]);
    shards[k].instruments.push_back({p.instrument, instrument_config(settings, p.book_mode, ring, p.record_under)});
  }
  // Ascending ids hold whatever order the table came in.
  for (ShardLayout& s : shards)
    std::sort(
        s.instruments.begin(), s.instruments.end(),
        [](const ShardInstrumentSpec& a, const ShardInstrumentSpec& b) { return a.instrument.id < b.instrument.id; });
  return shards;
}

std::optional<std::filesystem::path> instrument_recording_root(const EngineSettings& s,
                                                               const std::string& record_under) {
  if (!s.recording_dir) return std::nullopt;
  // Returned as it is, since appending an empty path would add a trailing separator.
  if (record_under.empty()) return s.recording_dir;
  return *s.recording_dir / record_under;
}

InstrumentConfig instrument_config(const EngineSettings& s, feed::BookMode mode, uint8_t ring_index,
                                   const std::string& record_under) {
  InstrumentConfig c;
  c.book_mode = mode == feed::BookMode::Orders ? book::kBookModeMbo : 0;
  c.ring_index = ring_index;
  c.recordings = instrument_recording_root(s, record_under);
  // Capped before the cast, as a larger unsigned value would turn negative; the order capacity and
  // the pull-stack distance are treated alike.
  c.book.max_distance = static_cast<int64_t>(std::min<uint64_t>(s.level_capacity, INT64_MAX));
  c.book.order_capacity = static_cast<int64_t>(std::min<uint64_t>(s.order_capacity, INT64_MAX));
  c.book.window_bps = s.book_param;
  c.book.uncross = s.book_flag != 0;
  c.flow.group_ring = flow_ring_entries(s.flow_ring_len);
  c.flow.group_gap_us = s.flow_time_a_us;
  c.flow.sweep_hold_ms = s.flow_time_b_ms;
  c.flow.side_window_ms = s.flow_time_c_ms;
  c.flow.sessions_kept = std::min<uint64_t>(s.flow_list_len, kMaxSessionsKept);
  const uint32_t windows[3] = {s.speed_window_1_ms, s.speed_window_2_ms, s.speed_window_3_ms};
  // The instrument and its flow get the same clamped windows: a setting of 45000 ms becomes 30000
  // in both.
  for (int i = 0; i < 3; ++i) {
    c.speed_windows_ms[i] = std::min(windows[i], kMaxSpeedWindowMs);
    c.flow.speed_windows_ms[i] = c.speed_windows_ms[i];
  }
  return c;
}

ShardLimits shard_limits(const EngineSettings& s) {
  ShardLimits l;
  // Widened before multiplying: 5,000,000 µs is 5,000,000,000 ns, which 32 bits cannot hold.
  l.max_view_staleness_ns = int64_t{s.publish_interval_us} * 1'000;
  // The same setting is the sweep hold in instrument_config, so changing it moves both.
  l.view_refresh_floor_ns = int64_t{s.flow_time_b_ms} * 1'000'000;
  l.checkpoint_every_ns = s.checkpoint_every_ns;
  // A budget of 0 is raised to 1 here and in the percentage below, which is also capped at 100.
  l.query_budget_us_per_batch = std::max<uint32_t>(s.query_budget_us_per_batch, 1);
  l.query_budget_pct = std::clamp<uint8_t>(s.query_budget_pct, 1, 100);
  l.pullstack_distance = static_cast<int64_t>(std::min<uint64_t>(s.pullstack_setting, INT64_MAX));
  l.pullstack_entries = s.pullstack_entries;
  return l;
}

oms::OmsLimits oms_limits(const EngineSettings& s) {
  oms::OmsLimits l;
  l.max_position = s.safety_limits.max_position;
  l.max_order_qty = s.safety_limits.max_order_size;
  l.max_daily_loss = s.safety_limits.max_daily_loss;
  l.lockout_minutes = s.safety_limits.lockout_minutes;
  l.qty_limit_exp = s.safety_limits.qty_exp;
  return l;
}

std::expected<ShardState, EngineError> shard_build(const EngineSettings& settings, uint8_t index,
                                                   const ShardLayout& layout,
                                                   std::shared_ptr<oms::SharedAccount> account) {
  // Each shard gets its own order-management state, with only the account shared between them; the
  // layout's feed count is passed along with the instruments that name those rings.
  auto state = shard_state_new(index, layout.feeds.size(), layout.instruments, shard_limits(settings),
                               oms::oms_state_new(oms_limits(settings), index, std::move(account)));
  if (!state) return std::unexpected(EngineError::config(shard_error_text(state.error().first, state.error().second)));
  return std::move(*state);
}

}  // namespace qx::engine
