// The loader thread: queued requests answered in order even when stop is
// already set, the channel's close ending the thread, replies to shards.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "engine/history/loader.hpp"
#include "engine/runtime/commands.hpp"
#include "store/tests/test_util.hpp"

namespace qx::engine::history {
namespace {

// Both thread tests use a temporary store with nothing written to it, so a well-formed range for
// this instrument ends in no_data.
core::Instrument instrument() {
  return store::test::make_instrument(7, 22, "BTCUSDT");
}

// All five requests are queued and stop is already true before the thread starts, so a loader that
// obeyed stop before draining its queue would leave slots empty and fail the ASSERT_TRUE checks.
// The sender is still alive at the join, so it is the flag, not a closed channel, that ends this
// thread.
TEST(HistoryLoader, ServesQueuedRequestsBeforeSeeingStop) {
  store::test::TempDir tmp;
  auto [channel, sender] = HistoryChannel::create();
  std::vector<std::shared_ptr<ReplySlot<DetailReply>>> details;
  auto overview = std::make_shared<ReplySlot<OverviewReply>>();
  for (int i = 0; i < 3; ++i) {
    details.push_back(std::make_shared<ReplySlot<DetailReply>>());
    // The first is an empty range, the others find no recording.
    sender.send(DetailLoad{{{0, 60, 0}, i == 0 ? 5 : 0, 5, instrument()}, details.back()});
  }
  sender.send(OverviewLoad{{12, 60, 0, 1, 0, instrument()}, overview});
  auto heat = std::make_shared<ReplySlot<HeatReply>>();
  sender.send(HeatLoad{{{}, 0, 1'000'000'000, instrument()}, heat});
  EXPECT_EQ(history_load_kind(OverviewLoad{}), 16u);
  EXPECT_EQ(history_load_kind(HeatLoad{}), 17u);
  // A detail load reports the first number of its request as its kind, here 4, while default-built
  // overview and heat loads already report 16 and 17.
  EXPECT_EQ(history_load_kind(DetailLoad{{{4, 1, 0}, 0, 0, {}}, nullptr}), 4u);

  LoaderState st;
  st.requests = channel;
  st.store_root = tmp.path;
  st.stop = std::make_shared<std::atomic<bool>>(true);
  std::string name;
  // Writes name from the loader thread, so the test may read it only after the join.
  st.enter = [&](const std::string& n) { name = n; };
  std::thread t([st = std::move(st)]() mutable { history_loader_main(std::move(st)); });
  t.join();  // ends on the first empty wait: everything queued was answered first
  EXPECT_EQ(name, "qx-load");
  ASSERT_TRUE(details[0]->answer);
  EXPECT_EQ(details[0]->answer->error(), core::ApiError::invalid("read_detail: empty range"));
  for (int i = 1; i < 3; ++i) {
    ASSERT_TRUE(details[size_t(i)]->answer);
    EXPECT_EQ(details[size_t(i)]->answer->error(), core::ApiError::no_data());
  }
  ASSERT_TRUE(overview->answer);
  EXPECT_EQ(overview->answer->error().text, "read_overview: interval not built from bars_1m yet");
  ASSERT_TRUE(heat->answer);
  EXPECT_EQ(heat->answer->error(), core::ApiError::no_data());
}

TEST(HistoryLoader, EndsWhenEverySenderIsGoneAndAnswersWaiters) {
  store::test::TempDir tmp;
  auto [channel, first] = HistoryChannel::create();
  // The copy counts as a sender of its own, so the channel stays open until both are gone; the
  // channel handle the test keeps does not hold it open.
  HistorySender second = first;
  LoaderState st;
  st.requests = channel;
  st.store_root = tmp.path;
  st.stop = std::make_shared<std::atomic<bool>>(false);
  std::thread t([st = std::move(st)]() mutable { history_loader_main(std::move(st)); });
  auto slot = std::make_shared<ReplySlot<DetailReply>>();
  second.send(DetailLoad{{{0, 60, 0}, 0, 1, instrument()}, slot});
  auto got = reply_wait(*slot, std::chrono::seconds(60));
  ASSERT_TRUE(got);
  // The outer check tells that an answer came within 60 seconds, this one that the answer is an
  // error.
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error(), core::ApiError::no_data());
  { HistorySender gone = std::move(first); }
  { HistorySender gone = std::move(second); }
  t.join();  // no stop flag: the closed channel alone ends the thread
}

TEST(HistoryLoader, RepliesToShardsInRangeOnly) {
  std::vector<ShardReplyEnd> shards;
  for (int i = 0; i < 4; ++i) shards.push_back({std::make_shared<HistoryInbox>(), spsc::WakeSignal::create()});
  HistoryResult r;
  r.instrument_slot = 9;
  // Four shards give the valid indices 0 to 3, so 7 is refused.
  EXPECT_FALSE(history_reply_to_shard(shards, 7, std::move(r)));
  EXPECT_TRUE(history_reply_to_shard(shards, 2, HistoryResult{3, HistoryStretch{}}));
  EXPECT_EQ(shards[2].wake->state(), spsc::WakeSignal::kNotified);
  auto got = shards[2].inbox->try_receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->instrument_slot, 3u);
  // A closed inbox refuses the result and the wake signal stays idle: the shard is not woken for
  // something it never got.
  shards[1].inbox->close();
  EXPECT_FALSE(history_reply_to_shard(shards, 1, HistoryResult{}));
  EXPECT_EQ(shards[1].wake->state(), spsc::WakeSignal::kIdle);
}

}  // namespace
}  // namespace qx::engine::history
