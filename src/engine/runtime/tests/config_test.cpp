// The engine configuration checks: every refusal text in its order, the
// boundaries of each range, the display prefixes, the defaults and the bound
// that keeps in-range capacities from asking for more memory than exists.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "engine/runtime/config.hpp"

namespace qx::engine {
namespace {

// Checks the engine configuration by taking a configuration that passes, changing one or a few
// fields, and comparing the outcome, turned into text, with a wanted string. Table rows carry the
// edit and the expected answer, and each round of a table loop starts from a newly built
// configuration. The stub adapter only fills the feed list: if the check called its prepare or
// run, the test would be marked failed. The last tests cover the default settings, the shard count
// rule and the text put before each kind of error.
class NullFeed : public feed::FeedAdapter {
 public:
  std::string_view name() const override { return "null"; }
  uint8_t venue() const override { return 1; }
  std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> prepare() override {
    // ADD_FAILURE marks the test failed but does not leave the function, so a value still has to
    // be returned.
    ADD_FAILURE() << "a configuration check must not call the adapter";
    return std::vector<feed::PreparedInstrument>{};
  }
  std::expected<void, feed::FeedError> run(feed::FeedRouter&, const feed::StopFlag&) override {
    ADD_FAILURE() << "a configuration check must not call the adapter";
    return {};
  }
};

// Used below as a number of ring slots, 2^30 = 1 073 741 824, not as a size in bytes.
constexpr uint64_t kGiB = uint64_t{1} << 30;

// The starting point of the cases: one instrument and one feed are the least that pass, since an
// empty list of either is refused. The shard count is fixed at 4, so a case that leaves it alone
// cannot fail on shards.
EngineConfig valid() {
  EngineConfig c;
  c.settings.shards = 4;
  c.instruments.push_back({1, "BTCUSDT"});
  c.feeds.push_back(std::make_unique<NullFeed>());
  return c;
}

// Turns the result into one comparable string: "ok" on success, otherwise the full error text. The
// kind is checked here too, and a mismatch does not stop the function, so the text is still
// returned and compared.
std::string check_text(const EngineConfig& c) {
  auto r = engine_config_check(c);
  if (r) return "ok";
  EXPECT_EQ(r.error().kind, EngineErrorKind::Config);
  return engine_error_text(r.error());
}

// One table row: `set` edits a passing configuration in place, and `name` only labels a failure
// message.
struct Case {
  const char* name;
  std::function<void(EngineConfig&)> set;
  std::string want;  // "ok" or the text after the prefix
};

TEST(EngineConfig, EachRangeBoundaryAndItsText) {
  const std::string shards0 = "shards must be 1..=64 (got 0)";
  const Case cases[] = {
      {"defaults", [](EngineConfig&) {}, "ok"},
      {"shards 0", [](EngineConfig& c) { c.settings.shards = 0; }, "shards must be 1..=64 (got 0)"},
      {"shards 65", [](EngineConfig& c) { c.settings.shards = 65; }, "shards must be 1..=64 (got 65)"},
      {"shards max", [](EngineConfig& c) { c.settings.shards = UINT64_MAX; },
       "shards must be 1..=64 (got 18446744073709551615)"},
      {"shards 64", [](EngineConfig& c) { c.settings.shards = 64; }, "ok"},
      {"shards 1", [](EngineConfig& c) { c.settings.shards = 1; }, "ok"},
      {"feed ring 63", [](EngineConfig& c) { c.settings.feed_ring_capacity = 63; },
       "feed_ring_capacity must be at least 64"},
      {"feed ring 64", [](EngineConfig& c) { c.settings.feed_ring_capacity = 64; }, "ok"},
      {"recorder 0 without folder", [](EngineConfig& c) { c.settings.recorder_ring_capacity = 0; }, "ok"},
      {"recorder 0 with folder",
       [](EngineConfig& c) {
         // The recorder's minimum applies only when a recordings folder is set: the row above
         // passes with the same 0 because it has none.
         c.settings.recorder_ring_capacity = 0;
         c.settings.recording_dir = "/tmp/rec";
       },
       "recorder_ring_capacity must be at least 1 024"},
      {"recorder 1023 with folder",
       [](EngineConfig& c) {
         c.settings.recorder_ring_capacity = 1023;
         c.settings.recording_dir = "/tmp/rec";
       },
       "recorder_ring_capacity must be at least 1 024"},
      {"recorder 1024 with folder",
       [](EngineConfig& c) {
         c.settings.recorder_ring_capacity = 1024;
         c.settings.recording_dir = "/tmp/rec";
       },
       "ok"},
      {"max views 0", [](EngineConfig& c) { c.settings.max_views = 0; }, "max_views must be at least 1"},
      {"max views 1", [](EngineConfig& c) { c.settings.max_views = 1; }, "ok"},
      {"stream 63", [](EngineConfig& c) { c.settings.stream_ring_capacity = 63; },
       "stream_ring_capacity must be 64..=2^30"},
      {"stream 64", [](EngineConfig& c) { c.settings.stream_ring_capacity = 64; }, "ok"},
      {"stream 2^30", [](EngineConfig& c) { c.settings.stream_ring_capacity = kGiB; }, "ok"},
      {"stream 2^30+1", [](EngineConfig& c) { c.settings.stream_ring_capacity = kGiB + 1; },
       "stream_ring_capacity must be 64..=2^30"},
      {"readers 0", [](EngineConfig& c) { c.settings.max_stream_readers = 0; }, "max_stream_readers must be 1..=32"},
      {"readers 33", [](EngineConfig& c) { c.settings.max_stream_readers = 33; }, "max_stream_readers must be 1..=32"},
      {"readers 1", [](EngineConfig& c) { c.settings.max_stream_readers = 1; }, "ok"},
      {"readers 32", [](EngineConfig& c) { c.settings.max_stream_readers = 32; }, "ok"},
      {"command 1", [](EngineConfig& c) { c.settings.command_ring_capacity = 1; },
       "command_ring_capacity must be 2..=2^20"},
      {"command 2", [](EngineConfig& c) { c.settings.command_ring_capacity = 2; }, "ok"},
      {"command 2^20", [](EngineConfig& c) { c.settings.command_ring_capacity = 1 << 20; }, "ok"},
      {"command 2^20+1", [](EngineConfig& c) { c.settings.command_ring_capacity = (1 << 20) + 1; },
       "command_ring_capacity must be 2..=2^20"},
      {"pct 0", [](EngineConfig& c) { c.settings.query_budget_pct = 0; }, "query_budget_pct must be 1..=100"},
      {"pct 101", [](EngineConfig& c) { c.settings.query_budget_pct = 101; }, "query_budget_pct must be 1..=100"},
      {"pct 1", [](EngineConfig& c) { c.settings.query_budget_pct = 1; }, "ok"},
      {"pct 100", [](EngineConfig& c) { c.settings.query_budget_pct = 100; }, "ok"},
      {"budget 0", [](EngineConfig& c) { c.settings.query_budget_us_per_batch = 0; },
       "query_budget_us_per_batch must be at least 1"},
      {"checkpoint 0", [](EngineConfig& c) { c.settings.checkpoint_every_ns = 0; },
       "checkpoint_every_ns must be positive"},
      {"checkpoint -1", [](EngineConfig& c) { c.settings.checkpoint_every_ns = -1; },
       "checkpoint_every_ns must be positive"},
      {"checkpoint 1", [](EngineConfig& c) { c.settings.checkpoint_every_ns = 1; }, "ok"},
      {"no instruments", [](EngineConfig& c) { c.instruments.clear(); }, "no instruments"},
      {"no feeds", [](EngineConfig& c) { c.feeds.clear(); }, "no feed adapters"},
      {"neither",
       [](EngineConfig& c) {
         // Both lists are empty but only one text comes back, so the instruments are checked
         // before the feeds.
         c.instruments.clear();
         c.feeds.clear();
       },
       "no instruments"},
      // First failure only, in the fixed order.
      {"shards before feed ring",
       [](EngineConfig& c) {
         // Both values are out of range (0 shards, 10 slots against a minimum of 64), yet only the
         // shards text may appear.
         c.settings.shards = 0;
         c.settings.feed_ring_capacity = 10;
       },
       "shards must be 1..=64 (got 0)"},
      {"every field wrong but shards",
       [](EngineConfig& c) {
         // Shards stay at 4, so the feed ring is the first failure; the recorder ring, views,
         // stream ring and instruments are wrong as well and must not show in the text.
         c.settings.feed_ring_capacity = 1;
         c.settings.recording_dir = "/r";
         c.settings.recorder_ring_capacity = 1;
         c.settings.max_views = 0;
         c.settings.stream_ring_capacity = 1;
         c.instruments.clear();
       },
       "feed_ring_capacity must be at least 64"},
      {"checkpoint before instruments",
       [](EngineConfig& c) {
         // Fixes the order between settings and lists: a bad setting is reported ahead of an empty
         // instrument list.
         c.settings.checkpoint_every_ns = 0;
         c.instruments.clear();
       },
       "checkpoint_every_ns must be positive"},
  };
  for (const Case& k : cases) {
    // Built anew for each row, so one row's edit cannot carry over into the next.
    EngineConfig c = valid();
    k.set(c);
    // Rows hold only the tail of a refusal; "no instruments" becomes "engine configuration error:
    // no instruments", while "ok" stays bare.
    const std::string want = k.want == "ok" ? "ok" : "engine configuration error: " + k.want;
    EXPECT_EQ(check_text(c), want) << k.name;
  }
}

TEST(EngineConfig, CapacitiesInRangePassWhateverTheyAskOfMemory) {
  // Only the table's ranges refuse: a capacity in range passes however much memory it
  // would take (a stream ring of 2^30 slots of 120 bytes is 120 GiB a shard).
  const Case cases[] = {
      {"stream 2^30", [](EngineConfig& c) { c.settings.stream_ring_capacity = kGiB; }, "ok"},
      {"feed ring 2^40", [](EngineConfig& c) { c.settings.feed_ring_capacity = uint64_t{1} << 40; }, "ok"},
      {"feed ring max", [](EngineConfig& c) { c.settings.feed_ring_capacity = UINT64_MAX; }, "ok"},
      {"recorder ring 2^30",
       [](EngineConfig& c) {
         // Without a folder the recorder capacity would not be checked at all, and this row would
         // prove nothing about its range.
         c.settings.recording_dir = "/r";
         c.settings.recorder_ring_capacity = kGiB;
       },
       "ok"},
      {"orders max", [](EngineConfig& c) { c.settings.order_capacity = UINT64_MAX; }, "ok"},
      {"flow ring max", [](EngineConfig& c) { c.settings.flow_ring_len = UINT64_MAX; }, "ok"},
  };
  for (const Case& k : cases) {
    EngineConfig c = valid();
    // Eight shards multiply the demand: the 2^30 stream ring alone would come to 8 x 120 = 960
    // GiB, and the check must still pass.
    c.settings.shards = 8;
    k.set(c);
    const auto r = engine_config_check(c);
    // error() may be read only when the result holds no value, hence the conditional.
    EXPECT_TRUE(r.has_value()) << k.name << ": " << (r ? std::string() : engine_error_text(r.error()));
  }
  // A stream capacity of 100 is a ring of 128 slots.
  EXPECT_EQ(ring_slots(100), 128u);
  // A capacity that is already a power of two stays as it is and is not doubled.
  EXPECT_EQ(ring_slots(64), 64u);
  // Rounding this value up would need 2^64, which does not fit in 64 bits; the result stops at
  // 2^62.
  EXPECT_EQ(ring_slots(UINT64_MAX), uint64_t{1} << 62);
}

TEST(EngineConfig, DefaultsAndShardCountRule) {
  // The rows fit n / 4 rounded down and held within 1..4: 15 gives 3, 64 gives 16 and is cut to 4,
  // and 0 is raised to 1.
  const std::pair<uint64_t, uint64_t> rule[] = {{1, 1},  {2, 1},  {3, 1},  {4, 1},  {7, 1}, {8, 2},
                                                {12, 3}, {15, 3}, {16, 4}, {64, 4}, {0, 1}};
  for (auto [n, want] : rule) EXPECT_EQ(default_shard_count(n), want) << n;

  const EngineSettings app = engine_settings_app();
  EXPECT_TRUE(app.pin_threads && app.high_priority && app.buffer_pools);
  EXPECT_EQ(app.oms_settings.v1, 1000u);
  EXPECT_EQ(app.oms_settings.v5, 127u);
  // In nanoseconds: 600 seconds, or ten minutes.
  EXPECT_EQ(app.checkpoint_every_ns, 600'000'000'000);
  // 2^18, inside the accepted 64..=2^30.
  EXPECT_EQ(app.stream_ring_capacity, 262'144u);
  EXPECT_EQ(app.query_budget_pct, 5);
  const EngineSettings tester = engine_settings_tester();
  // Joined with "or", so a single one of the three being on fails the test.
  EXPECT_FALSE(tester.pin_threads || tester.high_priority || tester.buffer_pools);
  EXPECT_FALSE(tester.recording_dir.has_value());
  EXPECT_EQ(tester.shards, app.shards);

  // The application defaults pass on this machine with one instrument and feed.
  EngineConfig c = valid();
  // Replaces all the settings, including the 4 shards from valid(), so the default shard count
  // itself goes through the check; the instrument and feed stay.
  c.settings = app;
  EXPECT_TRUE(engine_config_check(c).has_value());
}

TEST(EngineConfig, DisplayPrefixes) {
  EXPECT_EQ(engine_error_text(EngineError::config("no instruments")), "engine configuration error: no instruments");
  // The engine prefix goes in front of the feed's own formatted text. That part is computed rather
  // than spelled out, so this line tests only the wrapping.
  EXPECT_EQ(engine_error_text(EngineError::from_feed(feed::FeedError::config("bad symbol"))),
            "engine feed error: " + feed::format_feed_error(feed::FeedError::config("bad symbol")));
  // The errno value is shown as the system's message for it, not as a number.
  EXPECT_EQ(engine_error_text(EngineError::io(ENOENT)), "engine I/O error: No such file or directory");
}

}  // namespace
}  // namespace qx::engine
