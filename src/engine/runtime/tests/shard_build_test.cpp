// Spreading instruments over shards and building each shard's state from the
// engine settings: id tables, ring numbers, and the values each instrument
// and shard is handed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "book/book.hpp"
#include "engine/runtime/shard_build.hpp"
#include "engine/shard/dispatch.hpp"
#include "engine/shard/shard.hpp"

// A book too large for the machine must come back as a refused allocation (as it does
// outside the sanitizers), so that the book's own words are written before the process ends.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace qx::engine {
namespace {

PlacedInstrument placed(uint32_t id, uint32_t feed, feed::BookMode mode = feed::BookMode::Levels) {
  PlacedInstrument p;
  p.instrument.id = id;
  p.book_mode = mode;
  p.feed = feed;
  return p;
}

EngineSettings small_settings(uint64_t shards) {
  EngineSettings s;
  s.shards = shards;
  s.order_capacity = 1 << 12;
  s.flow_ring_len = 64;
  return s;
}

TEST(ShardBuild, ShardCountFollowsInstruments) {
  EXPECT_EQ(engine_shard_count(8, 3), 3u);
  EXPECT_EQ(engine_shard_count(64, 1), 1u);
  EXPECT_EQ(engine_shard_count(1, 1), 1u);
  EXPECT_EQ(engine_shard_count(4, 100), 4u);
}

TEST(ShardBuild, RingsAndIdTablesOfEachShard) {
  // Feed 0 serves ids 2 and 4, feed 1 ids 1, 3 and 5, feed 2 id 6; two shards.
  const std::vector<PlacedInstrument> table = {placed(1, 1), placed(2, 0), placed(3, 1),
                                               placed(4, 0), placed(5, 1), placed(6, 2)};
  const EngineSettings settings = small_settings(2);
  const auto layouts = shard_layouts(settings, table);
  ASSERT_EQ(layouts.size(), 2u);

  // Reference: id k on shard (k-1) % 2; a shard's rings in feed order; each
  // instrument reads the ring of its feed.
  for (size_t k = 0; k < 2; ++k) {
    std::map<uint32_t, uint32_t> feed_of;  // id -> feed
    std::vector<uint32_t> feeds;
    for (const auto& p : table)
      if ((p.instrument.id - 1) % 2 == k) feed_of[p.instrument.id] = p.feed;
    for (uint32_t j = 0; j < 3; ++j)
      for (auto [id, f] : feed_of)
        if (f == j) {
          feeds.push_back(j);
          break;
        }
    EXPECT_EQ(layouts[k].feeds, feeds) << k;
    ASSERT_EQ(layouts[k].instruments.size(), feed_of.size());
    auto it = feed_of.begin();
    for (const auto& spec : layouts[k].instruments) {
      EXPECT_EQ(spec.instrument.id, it->first);
      EXPECT_EQ(feeds[spec.config.ring_index], it->second) << "id " << it->first;
      ++it;
    }
  }
  EXPECT_EQ(layouts[1].feeds, (std::vector<uint32_t>{0, 2}));

  // Shard 1 holds ids 2, 4 and 6: its id table maps each to its index + 1.
  auto shard = shard_build(settings, 1, layouts[1], nullptr);
  ASSERT_TRUE(shard.has_value()) << engine_error_text(shard.error());
  EXPECT_EQ(shard->slot_table, (std::vector<uint32_t>{0, 0, 1, 0, 2, 0, 3}));
  EXPECT_EQ(shard->feeds.size(), 2u);
  EXPECT_EQ(shard->shard_index, 1);
  ASSERT_EQ(shard->instruments.size(), 3u);
  EXPECT_EQ(shard->instruments[2].ring_index, 1);
}

TEST(ShardBuild, IdTableWithGaps) {
  // Four instruments on two shards: shard 1 holds ids 2 and 4.
  const std::vector<PlacedInstrument> table = {placed(1, 0), placed(2, 0), placed(3, 0), placed(4, 0)};
  const EngineSettings settings = small_settings(2);
  const auto layouts = shard_layouts(settings, table);
  auto shard = shard_build(settings, 1, layouts[1], nullptr);
  ASSERT_TRUE(shard.has_value());
  EXPECT_EQ(shard->slot_table, (std::vector<uint32_t>{0, 0, 1, 0, 2}));
}

TEST(ShardBuild, ValuesHandedToEachInstrument) {
  struct Ring {
    uint64_t len, want;
  };
  const Ring rings[] = {{0, 1},
                        {1, 1},
                        {3, 4},
                        {4096, 4096},
                        {5000, 8192},
                        {uint64_t{1} << 30, 1u << 30},
                        {(uint64_t{1} << 30) + 1, 1u << 30},
                        {UINT64_MAX, 1u << 30}};
  EngineSettings s = small_settings(1);
  for (const Ring& r : rings) {
    s.flow_ring_len = r.len;
    EXPECT_EQ(instrument_config(s, feed::BookMode::Levels, 0).flow.group_ring, r.want) << r.len;
  }

  s.speed_window_1_ms = 500;
  s.speed_window_3_ms = 60'000;
  s.flow_time_a_us = 7;
  s.flow_time_b_ms = 8;
  s.flow_time_c_ms = 9;
  s.book_param = 33;
  s.level_capacity = 1000;
  const InstrumentConfig c = instrument_config(s, feed::BookMode::Orders, 5);
  EXPECT_EQ(c.speed_windows_ms[0], 500u);
  EXPECT_EQ(c.speed_windows_ms[1], 5'000u);
  EXPECT_EQ(c.speed_windows_ms[2], 30'000u);
  EXPECT_EQ(c.flow.speed_windows_ms[2], 30'000u);
  EXPECT_EQ(c.flow.group_gap_us, 7u);
  EXPECT_EQ(c.flow.sweep_hold_ms, 8u);
  EXPECT_EQ(c.flow.side_window_ms, 9u);
  EXPECT_EQ(c.book_mode, book::kBookModeMbo);
  EXPECT_EQ(c.book.window_bps, 33u);
  EXPECT_EQ(c.book.max_distance, 1000);
  EXPECT_EQ(c.book.order_capacity, 1 << 12);
  EXPECT_EQ(c.ring_index, 5);
  EXPECT_EQ(instrument_config(s, feed::BookMode::None, 0).book_mode, 0);

  // The built state carries the ring length through to the tracker.
  s.flow_ring_len = 5000;
  const auto layouts = shard_layouts(s, {placed(1, 0, feed::BookMode::Orders)});
  auto shard = shard_build(s, 0, layouts[0], nullptr);
  ASSERT_TRUE(shard.has_value()) << engine_error_text(shard.error());
  EXPECT_EQ(shard->instruments[0].flow.groups.ring.size(), 8192u);
}

// An instrument with a folder of its own below the recordings folder reads its tape's
// older rows from there, as its recorder writes them; the others from the recordings
// folder itself, and none without recordings.
TEST(ShardBuild, AnInstrumentsOwnRecordingFolder) {
  EngineSettings s = small_settings(1);
  EXPECT_FALSE(instrument_config(s, feed::BookMode::Levels, 0, "binanceus").recordings.has_value());
  s.recording_dir = std::filesystem::path("/data/practice/1");
  EXPECT_EQ(instrument_config(s, feed::BookMode::Levels, 0).recordings, std::filesystem::path("/data/practice/1"));
  EXPECT_EQ(instrument_config(s, feed::BookMode::Levels, 0, "binanceus").recordings,
            std::filesystem::path("/data/practice/1/binanceus"));
}

TEST(ShardBuild, ShardLimitsAndOrderLimits) {
  EngineSettings s = small_settings(1);
  s.checkpoint_every_ns = 123;
  s.query_budget_us_per_batch = 0;  // refused by the checks; built as 1 all the same
  s.query_budget_pct = 200;
  const ShardLimits l = shard_limits(s);
  EXPECT_EQ(l.checkpoint_every_ns, 123);
  EXPECT_EQ(l.query_budget_us_per_batch, 1u);
  EXPECT_EQ(l.query_budget_pct, 100);
  EXPECT_EQ(l.max_view_staleness_ns, 100'000);        // the default publish interval, 100 us
  EXPECT_EQ(l.view_refresh_floor_ns, 3'000'000'000);  // flow_time_b_ms, 3,000 ms
  s.publish_interval_us = 250;
  s.flow_time_b_ms = 45'000;
  EXPECT_EQ(shard_limits(s).max_view_staleness_ns, 250'000);
  EXPECT_EQ(shard_limits(s).view_refresh_floor_ns, 45'000'000'000);
  s.query_budget_pct = 0;
  EXPECT_EQ(shard_limits(s).query_budget_pct, 1);

  s.safety_limits = {10, 20, 30, 40};
  const oms::OmsLimits o = oms_limits(s);
  EXPECT_EQ(o.max_position, 10);
  EXPECT_EQ(o.max_order_qty, 20);
  EXPECT_EQ(o.max_daily_loss, 30);
  EXPECT_EQ(o.lockout_minutes, 40);
  const auto layouts = shard_layouts(s, {placed(1, 0)});
  auto shard = shard_build(s, 0, layouts[0], nullptr);
  ASSERT_TRUE(shard.has_value());
  EXPECT_EQ(shard->oms.limits.max_position, 10);
  EXPECT_EQ(shard->limits.checkpoint_every_ns, 123);
}

core::MarketEvent trade_at(int64_t t, int64_t price) {
  core::MarketEvent e;
  e.ts_exch = t;
  e.ts_recv = t;
  e.price = price;
  e.qty = 1;
  e.meta = core::market_event_meta(1, core::MarketEventKind::Trade, 1, core::kFlagEndOfBatch, 0);
  return e;
}

// Under a stream the shard never catches up with, a changed view is rebuilt
// once the publish interval has passed since its last publish, not before.
TEST(ShardBuild, PublishIntervalSpacesRebuildsUnderLoad) {
  for (uint32_t us : {100u, 20'000u, 80'000u}) {
    EngineSettings s = small_settings(1);
    s.publish_interval_us = us;
    const auto layouts = shard_layouts(s, {placed(1, 0)});
    auto shard = shard_build(s, 0, layouts[0], nullptr);
    ASSERT_TRUE(shard.has_value()) << engine_error_text(shard.error());
    PanelDataNeed need;
    need.kind = NeedKind::Watchlist;
    need.instruments = {1};
    PipelineMade made = view_pipeline_new(need, 1, {0}, nullptr, 0);
    made.pipeline.feed_mask = 1;
    shard->pipelines.push_back(std::move(made.pipeline));
    const ViewPipeline& p = shard->pipelines[0];
    shard_schedule_views(*shard, true, 5'000'000'000);
    ASSERT_EQ(p.publishes, 1u);
    const int64_t published = p.last_publish_ns;  // stamped by the shard's own clock
    const int64_t interval = int64_t{us} * 1'000;
    shard_apply_event(*shard, trade_at(1'000, 100), 0);
    shard_schedule_views(*shard, false, published + interval - 1);
    EXPECT_EQ(p.publishes, 1u) << us;
    shard_schedule_views(*shard, false, published + interval);
    EXPECT_EQ(p.publishes, 2u) << us;
  }
}

// Each instrument keeps the order flow of up to min(flow_list_len, 250)
// earlier sessions.
TEST(ShardBuild, EarlierSessionsKeptFollowTheFlowListLength) {
  const struct { uint64_t len, keep; } cases[] = {{0, 0}, {1, 1}, {3, 3}, {20, 20}, {1'000, 250}};
  constexpr int64_t kDay = 86'400'000'000'000;
  for (const auto& c : cases) {
    EngineSettings s = small_settings(1);
    s.flow_list_len = c.len;
    const auto layouts = shard_layouts(s, {placed(1, 0)});
    auto shard = shard_build(s, 0, layouts[0], nullptr);
    ASSERT_TRUE(shard.has_value()) << engine_error_text(shard.error());
    const flow::InstrumentFlow& f = shard->instruments[0].flow;
    EXPECT_EQ(f.keep, c.keep) << c.len;
    EXPECT_GE(f.archive.capacity(), c.keep) << c.len;
    // A trade on each of six days: five sessions end, at most `keep` stay.
    for (int64_t d = 0; d < 6; ++d)
      shard_apply_event(*shard, trade_at(20'000 * kDay + d * kDay + 3'600'000'000'000, 100), 0);
    EXPECT_EQ(f.archive.size(), std::min<uint64_t>(c.keep, 5)) << c.len;
  }
}

// Like every allocation of the book, an order table the machine cannot give ends
// the process: no setting can ask for one, so there is nothing to refuse in words.
void build_a_book_too_large_for_the_machine() {
  EngineSettings s = small_settings(1);
  s.order_capacity = uint64_t{1} << 40;  // more than the machine holds
  const auto layouts = shard_layouts(s, {placed(1, 0, feed::BookMode::Orders)});
  auto shard = shard_build(s, 0, layouts[0], nullptr);
  std::fprintf(stderr, "built: %d\n", shard.has_value() ? 1 : 0);
  std::exit(0);
}

TEST(ShardBuildDeathTest, BookThatCannotBeReservedEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(build_a_book_too_large_for_the_machine(), "book: out of memory reserving");
}

}  // namespace
}  // namespace qx::engine
