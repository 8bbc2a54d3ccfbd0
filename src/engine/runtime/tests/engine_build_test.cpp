// Building an engine: instruments spread over shards, one ring per (feed,
// shard) with routes in ascending shard order, events routed into the right
// shard's ring, the recorder's rings only with a recordings folder, and every
// adapter released when a build fails.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/cmd/subscription.hpp"
#include "engine/runtime/tests/engine_fixture.hpp"
#include "feed/replay/replay.hpp"

namespace qx::engine {
namespace {

using test::ScriptedFeed;
using test::small_config;

std::vector<uint32_t> ids_of(const ShardState& s) {
  std::vector<uint32_t> v;
  for (const InstrumentState& i : s.instruments) v.push_back(i.instrument_id);
  return v;
}

TEST(EngineBuild, SpreadsInstrumentsAndRoutesEachFeedToItsShards) {
  // Feed "a" serves 2 and 1 (shards 1 and 0), feed "b" serves 3, 4, 5;
  // feed "idle" serves nothing.
  EngineConfig c = small_config(5, 2);
  auto control = std::make_shared<int>(7);
  c.feeds.push_back(std::make_unique<ScriptedFeed>("a", std::vector<uint32_t>{2, 1}));
  c.feeds.push_back(std::make_unique<ScriptedFeed>("b", std::vector<uint32_t>{3, 4, 5}, nullptr, control));
  c.feeds.push_back(std::make_unique<ScriptedFeed>("idle", std::vector<uint32_t>{}));
  c.settings.command_ring_capacity = 1000;
  c.settings.pullstack_setting = 300;
  c.settings.pullstack_entries = 64;
  auto built = engine_build(std::move(c), test::null_log());
  ASSERT_TRUE(built) << engine_error_text(built.error());
  Engine& e = **built;

  EXPECT_EQ(e.run, RunState::Local);
  for (const ShardState& s : e.parts->shards) {  // handed to every shard unchanged
    EXPECT_EQ(s.limits.pullstack_distance, 300);
    EXPECT_EQ(s.limits.pullstack_entries, 64u);
  }
  EXPECT_EQ(e.instrument_shard, (std::vector<uint8_t>{0, 1, 0, 1, 0}));
  ASSERT_EQ(e.parts->shards.size(), 2u);
  EXPECT_EQ(ids_of(e.parts->shards[0]), (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_EQ(ids_of(e.parts->shards[1]), (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(e.feed_handle, control);  // the first feed that offers one
  ASSERT_EQ(e.order_rings.size(), 2u);
  EXPECT_EQ(e.order_rings[0].capacity(), 1024u);
  ASSERT_EQ(e.inboxes.size(), 2u);
  EXPECT_EQ(e.inboxes[1].stats, e.parts->shards[1].stats);

  // Rings: shard 0 reads a then b; shard 1 reads a then b. "idle" has none.
  ASSERT_EQ(e.parts->feed_readers[0].size(), 2u);
  ASSERT_EQ(e.parts->feed_readers[1].size(), 2u);
  ASSERT_EQ(e.parts->feeds.size(), 3u);
  ASSERT_EQ(e.feeds.size(), 3u);
  EXPECT_EQ(e.feeds[2].name, "idle");
  EXPECT_TRUE(e.parts->feeds[2].router.routes.empty());
  const feed::FeedRouter& a = e.parts->feeds[0].router;
  ASSERT_EQ(a.routes.size(), 2u);
  EXPECT_EQ(a.route_for(1), 0);  // route 0 goes to shard 0
  EXPECT_EQ(a.route_for(2), 1);
  EXPECT_EQ(a.route_for(3), feed::kNoRoute);

  // An event of id 4 from feed b lands in shard 1's second ring (b is its
  // second feed) and wakes shard 1.
  feed::FeedRouter& b = e.parts->feeds[1].router;
  core::MarketEvent ev{};
  ev.set_slot(4);
  ev.price = 123;
  feed::feed_out_push_event(b, ev);
  feed::feed_out_flush(b);
  feed::feed_out_wake_readers(b);
  const RingReader& r = e.parts->feed_readers[1][1];
  ASSERT_EQ(r.ring->write_index.load(), 1u);
  EXPECT_EQ(r.slots[0].slot(), 4u);
  EXPECT_EQ(r.slots[0].price, 123);
  EXPECT_EQ(e.parts->feed_readers[0][1].ring->write_index.load(), 0u);
  EXPECT_EQ(e.inboxes[1].wake->state(), spsc::WakeSignal::kNotified);
  // The shard's instrument reads the ring the event went to.
  EXPECT_EQ(e.parts->shards[1].instruments[1].instrument_id, 4u);

  // No recordings folder: no recorder, shards write no recorder ring.
  EXPECT_FALSE(e.parts->recorder);
  EXPECT_EQ(e.parts->shards[0].recorder.state, 2);
  EXPECT_FALSE(e.parts->provisioner);
}

TEST(EngineBuild, RecordingFolderAndBufferPoolsAddTheirParts) {
  EngineConfig c = small_config(3, 2);
  c.settings.recording_dir = std::filesystem::temp_directory_path() / "qx-engine-build-test";
  c.settings.recorder_ring_capacity = 1500;
  c.settings.buffer_pools = true;
  c.feeds.push_back(std::make_unique<ScriptedFeed>("a", std::vector<uint32_t>{1, 2, 3}));
  auto built = engine_build(std::move(c), test::null_log());
  ASSERT_TRUE(built) << engine_error_text(built.error());
  Engine& e = **built;
  ASSERT_TRUE(e.parts->recorder);
  ASSERT_EQ(e.parts->recorder->rings.size(), 2u);
  EXPECT_EQ(e.parts->recorder->rings[0].capacity(), 2048u);
  EXPECT_EQ(e.parts->recorder->instruments.size(), 3u);
  EXPECT_EQ(e.parts->recorder->flush_interval_ms, 200u);
  for (const ShardState& s : e.parts->shards) {
    EXPECT_EQ(s.recorder.state, 0);
    EXPECT_EQ(s.recorder.wake, e.parts->recorder->wake);
    // History answers reach the shard, whose views say how far back their charts go.
    EXPECT_TRUE(s.history_tx && s.history_rx);
    EXPECT_TRUE(std::dynamic_pointer_cast<ViewSeriesDemands>(s.series_demands));
  }
  ASSERT_TRUE(e.parts->provisioner);
  ASSERT_EQ(e.parts->pools.size(), 2u);
  EXPECT_TRUE(e.parts->pools[0] && e.parts->pools[1]);
}

TEST(EngineBuild, FailedBuildsReleaseEveryAdapter) {
  struct Case {
    std::vector<std::vector<uint32_t>> feeds;
    const char* text;
  };
  const Case cases[] = {
      {{{1, 3}, {3, 2}}, "engine configuration error: instrument 3 is covered by two feeds"},
      {{{1, 2}, {4}}, "engine configuration error: feed f1 prepared instrument id 4 that was not allocated"},
      {{{1}, {2}}, "engine configuration error: instrument 3 (unknown SYM3) is not covered by any feed"},
  };
  for (const Case& k : cases) {
    auto script = std::make_shared<test::FeedScript>();
    EngineConfig c = small_config(3, 2);
    for (size_t j = 0; j < k.feeds.size(); ++j)
      c.feeds.push_back(std::make_unique<ScriptedFeed>("f" + std::to_string(j), k.feeds[j], script));
    auto built = engine_build(std::move(c), test::null_log());
    ASSERT_FALSE(built);
    std::string text = engine_error_text(built.error());
    // The venue name of code 3 may be a real venue: compare without it.
    if (std::string(k.text).find("unknown") != std::string::npos)
      EXPECT_TRUE(text.starts_with("engine configuration error: instrument 3 (") &&
                  text.ends_with(" SYM3) is not covered by any feed"))
          << text;
    else
      EXPECT_EQ(text, k.text);
    EXPECT_EQ(script->destroyed.load(), static_cast<int>(k.feeds.size())) << k.text;
  }
}

TEST(EngineBuild, NamesAreCutAtACharacterBoundary) {
  EXPECT_EQ(utf8_prefix("abc", 31), "abc");
  const std::string forty(40, 'x');
  EXPECT_EQ(utf8_prefix(forty, 31), std::string(31, 'x'));
  // "é" is two bytes; starting at byte 30 it would be split by a cut at 31.
  const std::string split = std::string(30, 'x') + "\xC3\xA9" + "yyyy";
  EXPECT_EQ(utf8_prefix(split, 31), std::string(30, 'x'));
  // A three-byte character at bytes 29..31.
  const std::string three = std::string(29, 'x') + "\xE2\x82\xAC" + "z";
  EXPECT_EQ(utf8_prefix(three, 31), std::string(29, 'x'));
  EXPECT_EQ(utf8_prefix(three, 32), three.substr(0, 32));

  EngineConfig c = small_config(1, 1);
  c.feeds.push_back(std::make_unique<ScriptedFeed>(split, std::vector<uint32_t>{1}));
  auto built = engine_build(std::move(c), test::null_log());
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->feeds[0].name, std::string(30, 'x'));
}

// A feed on a replayed or simulated clock.
class VirtualClockFeed final : public ScriptedFeed {
 public:
  using ScriptedFeed::ScriptedFeed;
  bool virtual_clock() const override { return true; }
};

TEST(EngineBuild, EachShardKnowsWhichOfItsRingsCarryALiveFeed) {
  // Feed "live" serves 1 and 2, "replayed" serves 3 and 4, over two shards.
  EngineConfig c = small_config(4, 2);
  c.feeds.push_back(std::make_unique<ScriptedFeed>("live", std::vector<uint32_t>{1, 2}));
  c.feeds.push_back(std::make_unique<VirtualClockFeed>("replayed", std::vector<uint32_t>{3, 4}));
  auto built = engine_build(std::move(c), test::null_log());
  ASSERT_TRUE(built) << engine_error_text(built.error());
  for (const ShardState& s : (*built)->parts->shards) {
    ASSERT_EQ(s.feeds.size(), 2u);
    EXPECT_TRUE(s.feeds[0].live);
    EXPECT_FALSE(s.feeds[1].live);
  }
}

// A replay's pace and pauses reach the shards through its control, so views
// carry its market time at its speed and hold it while it does not play; a
// live source has no such clock.
TEST(EngineBuild, AReplayFeedsClockFollowsItsControl) {
  feed::ReplayOptions o;
  o.root = "unused";
  o.instruments.push_back({"ESZ6", 1, core::VenueCode::Replay});
  o.from_ns = 1;
  o.to_ns = 2;
  o.speed = 2.0;
  auto replay = feed::replay_new(o);
  ASSERT_TRUE(replay.has_value()) << replay.error().text;
  feed::ReplayControl& c = *(*replay)->replay_control();
  const std::shared_ptr<FeedClock> clock = feed_clock_of(**replay);
  ASSERT_NE(clock, nullptr);
  struct Case {
    const char* name;
    bool has_speed;
    double speed;
    bool paused, finished;
    std::optional<double> want;
  };
  for (const Case& k :
       {Case{"playing 2x", true, 2.0, false, false, 2.0}, Case{"paused", true, 2.0, true, false, {}},
        Case{"at its end", true, 2.0, false, true, {}}, Case{"as fast as possible", false, 0.0, false, false, {}},
        Case{"playing 0.5x", true, 0.5, false, false, 0.5}}) {
    feed::replay_set_speed(c, k.has_speed, k.speed);
    c.paused.store(k.paused);
    c.finished.store(k.finished);
    EXPECT_EQ(clock->running_speed(), k.want) << k.name;
  }
  EXPECT_EQ(feed_clock_of(ScriptedFeed("live", std::vector<uint32_t>{1})), nullptr);
}

}  // namespace
}  // namespace qx::engine
