// Feed preparation and placing: every feed prepares at once, each logs one
// line, and the results are placed by id with the build's texts for every
// way a feed set can fail to cover the wanted instruments.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "engine/runtime/prepare.hpp"

namespace qx::engine {
namespace {

// A one-time meeting point for threads: each caller of enter() adds itself and blocks until enough
// have arrived. The count is not lowered again, so a second round needs a new Gate.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  size_t entered = 0;
  size_t want = 0;
  // Waits until `want` prepares are inside at once; false after the deadline.
  bool enter() {
    std::unique_lock g(m);
    ++entered;
    // The waiters are woken before this caller waits itself. With want = 3, the third arrival
    // finds its own condition already true and releases the two before it.
    cv.notify_all();
    // Waiting gives up the mutex, which lets the next caller in to raise the count. The deadline
    // turns prepares that run one after another into a test failure instead of a hang.
    return cv.wait_for(g, std::chrono::seconds(60), [&] { return entered >= want; });
  }
};

// A feed whose prepare() follows a script: pass the gate if there is one, then throw or hand back
// the stored result.
class ScriptFeed : public feed::FeedAdapter {
 public:
  ScriptFeed(std::string name, PrepareResult result, Gate* gate = nullptr, bool throws = false)
      : name_(std::move(name)), result_(std::move(result)), gate_(gate), throws_(throws) {}
  std::string_view name() const override { return name_; }
  uint8_t venue() const override { return 2; }
  PrepareResult prepare() override {
    // A missed meeting is recorded without ending the call, so the engine still gets a result and
    // the test can run to its end.
    if (gate_ && !gate_->enter()) ADD_FAILURE() << "prepares did not run at the same time";
    if (throws_) throw std::runtime_error("boom");
    return result_;
  }
  std::expected<void, feed::FeedError> run(feed::FeedRouter&, const feed::StopFlag&) override { return {}; }

 private:
  std::string name_;
  PrepareResult result_;
  // Borrowed, may be null; the Gate has to outlive the feed.
  Gate* gate_;
  bool throws_;
};

// Ids go in as given, with no check or sorting, so a test can build a bad answer: serves({1, 1})
// holds id 1 twice.
PrepareResult serves(std::initializer_list<uint32_t> ids, feed::BookMode mode = feed::BookMode::Levels) {
  std::vector<feed::PreparedInstrument> v;
  for (uint32_t id : ids) {
    feed::PreparedInstrument p;
    p.instrument.id = id;
    p.book_mode = mode;
    v.push_back(p);
  }
  return v;
}

// An instrument's id is its position plus one: wanting(4) has ETH-USD at index 1, which is id 2.
EngineConfig wanting(size_t n) {
  EngineConfig c;
  const char* symbols[] = {"BTC-USD", "ETH-USD", "SOL-USD", "XRP-USD"};
  for (size_t i = 0; i < n; ++i) c.instruments.push_back({3, symbols[i % 4]});
  return c;
}

TEST(EnginePrepare, AllFeedsPrepareAtOnceAndEachLogsALine) {
  Gate gate;
  // Must equal the number of gated feeds below; a larger value would leave them all waiting for
  // the deadline.
  gate.want = 3;
  EngineConfig c = wanting(4);
  c.feeds.push_back(std::make_unique<ScriptFeed>("coinbase", serves({1, 3}), &gate));
  c.feeds.push_back(std::make_unique<ScriptFeed>("binanceus", serves({2}, feed::BookMode::Orders), &gate));
  c.feeds.push_back(std::make_unique<ScriptFeed>("synthetic", serves({4}), &gate));

  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  auto results = engine_prepare_feeds(c, log);
  // The stream was just written to, so it has to be repositioned before it can be read.
  std::rewind(log);
  char buf[4096] = {};
  const size_t got = std::fread(buf, 1, sizeof buf - 1, log);
  std::fclose(log);
  const std::string text(buf, got);
  for (const char* name : {"coinbase", "binanceus", "synthetic"}) {
    // Each name is searched for separately because feeds that run together may log in any order.
    // The pattern is tied to a line start and accepts any duration.
    const std::regex line(std::string("(^|\n)engine_build prepare feed=") + name + " ms=[0-9]+\n");
    EXPECT_TRUE(std::regex_search(text, line)) << name << " in:\n" << text;
  }

  auto table = engine_place(c, std::move(results));
  ASSERT_TRUE(table.has_value()) << engine_error_text(table.error());
  ASSERT_EQ(table->size(), 4u);
  // Indexed by id - 1: ids 1 and 3 come from feed 0, id 2 from feed 1 and id 4 from feed 2.
  const uint32_t feed_of[] = {0, 1, 0, 2};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*table)[i].instrument.id, i + 1);
    EXPECT_EQ((*table)[i].feed, feed_of[i]);
  }
  EXPECT_EQ((*table)[1].book_mode, feed::BookMode::Orders);
}

TEST(EnginePrepare, ThrowingPrepareIsTheFeedsConfigurationError) {
  EngineConfig c = wanting(1);
  // The scripted result would cover the one wanted instrument, so only the exception can make
  // placing fail.
  c.feeds.push_back(std::make_unique<ScriptFeed>("bad", serves({1}), nullptr, true));
  auto results = engine_prepare_feeds(c, nullptr);
  auto table = engine_place(c, std::move(results));
  ASSERT_FALSE(table.has_value());
  // The expected text is fixed wording; the exception's own "boom" does not appear in it.
  EXPECT_EQ(engine_error_text(table.error()),
            "engine feed error: " + feed::format_feed_error(feed::FeedError::config("a feed's prepare panicked")));
}

TEST(EnginePrepare, PlacingRefusals) {
  struct Case {
    const char* name;
    size_t wanted;
    // One entry per feed, in feed order.
    std::vector<PrepareResult> results;
    std::string want;
  };
  const feed::FeedError net_down = feed::FeedError::protocol("no answer");
  Case cases[] = {
      {"first failed feed decides",
       2,
       {serves({1}), std::unexpected(net_down), std::unexpected(feed::FeedError::config("later"))},
       "engine feed error: " + feed::format_feed_error(net_down)},
      {"failure after a bad id still counts in feed order",
       2,
       {std::unexpected(net_down), serves({9})},
       "engine feed error: " + feed::format_feed_error(net_down)},
      {"id 0", 2, {serves({0})}, "engine configuration error: feed f0 prepared instrument id 0 that was not allocated"},
      {"id past the list",
       2,
       {serves({1, 2}), serves({3})},
       "engine configuration error: feed f1 prepared instrument id 3 that was not allocated"},
      {"two feeds",
       2,
       {serves({1, 2}), serves({2})},
       "engine configuration error: instrument 2 is covered by two feeds"},
      {"twice by one feed", 2, {serves({1, 1})}, "engine configuration error: instrument 1 is covered by two feeds"},
      {"uncovered, first in id order",
       4,
       {serves({1, 4})},
       "engine configuration error: instrument 2 (coinbase ETH-USD) is not covered by any feed"},
      {"covered", 2, {serves({2}), serves({1})}, "ok"},
  };
  // The reference is not const because each case's results are moved into engine_place. They are
  // passed in directly, so the feeds made here only need to match them in number and supply names
  // such as f1.
  for (Case& k : cases) {
    EngineConfig c = wanting(k.wanted);
    for (size_t j = 0; j < k.results.size(); ++j)
      c.feeds.push_back(std::make_unique<ScriptFeed>("f" + std::to_string(j), serves({})));
    auto table = engine_place(c, std::move(k.results));
    EXPECT_EQ(table ? std::string("ok") : engine_error_text(table.error()), k.want) << k.name;
  }

  // An unknown venue code shows as "unknown".
  EngineConfig c = wanting(1);
  c.instruments[0].venue = 200;
  c.feeds.push_back(std::make_unique<ScriptFeed>("f0", serves({})));
  std::vector<PrepareResult> none;
  // One successful but empty answer for the one feed, so the refusal comes from the uncovered
  // instrument and not from a failed feed.
  none.push_back(serves({}));
  auto table = engine_place(c, std::move(none));
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(engine_error_text(table.error()),
            "engine configuration error: instrument 1 (unknown BTC-USD) is not covered by any feed");
}

}  // namespace
}  // namespace qx::engine
