// The background control worker on a real engine: lanes, names, stacks,
// slots, the order of jobs, and what answers when a job throws or a lane ends.
#include "sdk/host/ctl.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.hpp"
#include "sdk/host/subscribe.hpp"
#include "sdk/host/tests/injected_engine.hpp"

namespace qx::sdk {
namespace {

using test::EngineRig;
using test::eventually;
using test::Gate;

constexpr CtlLane kLanes[] = {CtlLane::Order, CtlLane::Ctl, CtlLane::Hist};

engine::ApiResult<int> stopped_int() {
  return std::unexpected(core::ApiError::engine_stopped());
}

template <class F>
CtlHandle<engine::ApiResult<int>> post_int(AsyncCtl& ctl, CtlLane lane, F f) {
  return ctl_post<engine::ApiResult<int>>(ctl, lane, std::move(f), &stopped_int);
}

template <class V>
V wait_take(CtlHandle<V>& h) {
  std::optional<V> v;
  EXPECT_TRUE(eventually([&] { return (v = h.try_take()).has_value(); }));
  return v ? std::move(*v) : V{};
}

std::string text(const engine::ApiResult<int>& r) {
  return r ? std::to_string(*r) : core::api_error_text(r.error());
}

// Drops the control object and waits for its three workers to end.
void drop_and_wait(std::shared_ptr<AsyncCtl>& ctl) {
  std::vector<std::shared_ptr<CtlLaneState>> states;
  for (CtlLane l : kLanes) states.push_back(ctl->lane_state(l));
  ctl.reset();
  for (auto& s : states) EXPECT_TRUE(ctl_wait_ended(*s, std::chrono::seconds(20)));
}

TEST(AsyncCtl, WorkersAreNamedWithTwoMiBStacks) {
  EngineRig rig;
  auto ctl = std::make_shared<AsyncCtl>(rig.api);
  for (CtlLane lane : kLanes) {
    std::string full, kernel;
    size_t stack = 0;
    auto h = post_int(*ctl, lane, [&](engine::EngineApi&) -> engine::ApiResult<int> {
      full = platform::current_thread_name();
      kernel = platform::kernel_thread_name();
      pthread_attr_t a;
      pthread_getattr_np(pthread_self(), &a);
      pthread_attr_getstacksize(&a, &stack);
      pthread_attr_destroy(&a);
      return 1;
    });
    EXPECT_EQ(text(wait_take(h)), "1");
    EXPECT_EQ(full, ctl_lane_thread_name(lane));
    EXPECT_EQ(kernel, ctl_lane_thread_name(lane));
    EXPECT_EQ(stack, kCtlWorkerStackBytes);
  }
  EXPECT_STREQ(ctl_lane_thread_name(CtlLane::Order), "qx-app-order");
  EXPECT_STREQ(ctl_lane_thread_name(CtlLane::Ctl), "qx-app-ctl");
  EXPECT_STREQ(ctl_lane_thread_name(CtlLane::Hist), "qx-app-hist");
  EXPECT_EQ(ctl->counter(kCtlOrderPosted), 1u);
  EXPECT_EQ(ctl->counter(kCtlCtlPosted), 1u);
  EXPECT_EQ(ctl->counter(kCtlHistPosted), 1u);
  drop_and_wait(ctl);
}

TEST(AsyncCtl, SlotsAnswerOnceAndNeverBlockWhilePending) {
  EngineRig rig;
  auto ctl = std::make_shared<AsyncCtl>(rig.api);
  Gate gate;
  auto held = post_int(*ctl, CtlLane::Hist, [&](engine::EngineApi&) -> engine::ApiResult<int> {
    gate.wait();
    return 7;
  });
  gate.wait_entered();
  // The job is running and holds nothing the poll needs: pending, at once.
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(held.try_take().has_value());
  gate.release();
  EXPECT_EQ(text(wait_take(held)), "7");
  EXPECT_FALSE(held.try_take().has_value());  // taken: pending again

  // A handle dropped before its job runs: the job still calls the engine and
  // its answer is dropped at delivery.
  Gate first;
  auto blocker = post_int(*ctl, CtlLane::Order, [&](engine::EngineApi&) -> engine::ApiResult<int> {
    first.wait();
    return 0;
  });
  first.wait_entered();
  const uint64_t before = rig.api->calls(test::kOrder);
  { auto dropped = ctl_post_order(*ctl, oms::MsgCancelAll{}); }
  auto after = post_int(*ctl, CtlLane::Order, [](engine::EngineApi&) -> engine::ApiResult<int> { return 2; });
  first.release();
  EXPECT_EQ(text(wait_take(after)), "2");
  EXPECT_EQ(rig.api->calls(test::kOrder), before + 1);

  // Two deliveries to one slot: the later answer replaces the earlier one.
  CtlSlot<int> slot;
  slot.deliver(1);
  slot.deliver(2);
  EXPECT_EQ(slot.try_take(), 2);
  drop_and_wait(ctl);
}

TEST(AsyncCtl, AnOrderNeverWaitsBehindAHistoryJob) {
  EngineRig rig;
  auto ctl = std::make_shared<AsyncCtl>(rig.api);
  Gate history;
  rig.api->script(test::kAccount, test::hold(history));
  auto positions = request_positions(*ctl);
  history.wait_entered();
  auto order = ctl_post_order(*ctl, oms::MsgFlatten{1});
  auto reply = wait_take(order);
  ASSERT_TRUE(reply.has_value()) << core::api_error_text(reply.error());
  EXPECT_FALSE(positions.ready());  // still held while the order answered
  history.release();
  auto snap = wait_take(positions);
  EXPECT_TRUE(snap.has_value());
  drop_and_wait(ctl);
}

// History reads answer through the hist lane whatever the engine says.
TEST(AsyncCtl, HistoryReadsAnswerOnTheHistLane) {
  EngineRig rig;
  auto ctl = std::make_shared<AsyncCtl>(rig.api);
  engine::history::DetailRequest d;
  d.spec = bars::BarType{0, 60, 0};
  d.to = 1;
  auto bars = ctl_read_history(*ctl, 1, d);
  auto heat = ctl_read_heat_history(*ctl, 99, engine::history::HeatRequest{});
  auto b = wait_take(bars);
  engine::history::DetailAnswer direct;
  auto want = rig.real->read_history_detail(1, d, direct);
  EXPECT_EQ(b.has_value(), want.has_value());
  if (!b && !want) {
    EXPECT_EQ(b.error(), want.error());
  }
  auto h = wait_take(heat);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(core::api_error_text(h.error()), "UnknownInstrument(InstrumentId(99))");
  EXPECT_EQ(ctl->counter(kCtlHistPosted), 2u);
  drop_and_wait(ctl);
}

TEST(AsyncCtl, WaitPositionsGivesUpAtItsDeadline) {
  EngineRig rig;
  auto ctl = std::make_shared<AsyncCtl>(rig.api);
  auto got = wait_positions(*ctl, std::chrono::seconds(3600));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->has_value());
  Gate history;
  rig.api->script(test::kAccount, test::hold(history));
  EXPECT_FALSE(wait_positions(*ctl, std::chrono::milliseconds(5)).has_value());
  history.release();
  drop_and_wait(ctl);
}

TEST(AsyncCtlDeathTest, WaitPositionsRefusesADeadlineTheClockCannotHold) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The engine answers at once, so only the deadline itself can end the process.
  EXPECT_DEATH(
      {
        EngineRig rig;
        auto ctl = std::make_shared<AsyncCtl>(rig.api);
        (void)wait_positions(*ctl, std::chrono::nanoseconds::max());
      },
      "wait_positions: a deadline .* cannot be represented");
}

// What the program's panic hook saw: the thread it ran on and the exception's text.
struct PanicSeen {
  std::mutex m;
  std::vector<std::string> entries;  // "<thread>: <text>"
};
PanicSeen g_panics;

void record_panic() {
  std::string text;
  try {
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "?";
  }
  std::lock_guard g(g_panics.m);
  g_panics.entries.push_back(platform::current_thread_name() + ": " + text);
}

std::vector<std::string> panics_seen() {
  std::lock_guard g(g_panics.m);
  return std::exchange(g_panics.entries, {});
}

// A job that throws ends its worker through the panic hook: its own slot and
// the slots queued behind it stay pending for good (polling them never
// blocks), every later post answers the lane's worker-gone answer at once,
// and the other lanes run on.
TEST(AsyncCtl, AThrowingJobEndsItsLaneWithItsSlotAndTheQueuedSlotsPending) {
  platform::set_thread_panic_reporter(&record_panic);
  struct Case {
    CtlLane lane;
    std::string want;
  };
  for (const Case& c : {Case{CtlLane::Order, "refused 10"}, Case{CtlLane::Hist, "EngineStopped"}}) {
    EngineRig rig;
    auto ctl = std::make_shared<AsyncCtl>(rig.api);
    Gate gate;
    auto first = post_int(*ctl, c.lane, [&](engine::EngineApi&) -> engine::ApiResult<int> {
      gate.wait();
      throw std::runtime_error("disk on fire");
    });
    gate.wait_entered();
    std::vector<CtlHandle<OrderAnswer>> orders;
    std::vector<CtlHandle<PositionsAnswer>> reads;
    for (int i = 0; i < 3; ++i) {
      if (c.lane == CtlLane::Order)
        orders.push_back(ctl_post_order(*ctl, oms::MsgCancelAll{}));
      else
        reads.push_back(request_positions(*ctl));
    }
    gate.release();
    // The worker drops every job before it reports its end: what is pending now stays so.
    ASSERT_TRUE(ctl_wait_ended(*ctl->lane_state(c.lane), std::chrono::seconds(20)));
    EXPECT_EQ(panics_seen(), std::vector<std::string>{std::string(ctl_lane_thread_name(c.lane)) + ": disk on fire"});
    EXPECT_FALSE(first.ready());
    EXPECT_FALSE(first.try_take().has_value());
    for (auto& h : orders) EXPECT_FALSE(h.ready() || h.try_take().has_value());
    for (auto& h : reads) EXPECT_FALSE(h.ready() || h.try_take().has_value());
    EXPECT_EQ(rig.api->calls(test::kOrder) + rig.api->calls(test::kAccount), 0u);  // none of them ran
    auto answer_text = [](auto& h) -> std::string {
      auto a = wait_take(h);
      if (!a) return core::api_error_text(a.error());
      if constexpr (std::is_same_v<std::decay_t<decltype(*a)>, oms::OmsReply>) {
        if (auto* r = std::get_if<oms::OmsReject>(&*a)) return "refused " + std::to_string(int(r->reason));
      }
      return "ok";
    };
    // A post after the worker ended answers on the very next poll.
    if (c.lane == CtlLane::Order) {
      auto late = ctl_post_order(*ctl, oms::MsgCancelAll{});
      ASSERT_TRUE(late.ready());
      EXPECT_EQ(answer_text(late), c.want);
    } else {
      auto late = request_positions(*ctl);
      ASSERT_TRUE(late.ready());
      EXPECT_EQ(answer_text(late), c.want);
    }
    auto other = post_int(*ctl, CtlLane::Ctl, [](engine::EngineApi&) -> engine::ApiResult<int> { return 3; });
    EXPECT_EQ(text(wait_take(other)), "3");
    // Giving the pending handles up is the requester's only action, and a safe one.
    first.reset();
    orders.clear();
    reads.clear();
    drop_and_wait(ctl);
  }
  platform::set_thread_panic_reporter(nullptr);
}

// The same through a throwing engine call of an order message.
TEST(AsyncCtl, AThrowingEngineCallLeavesItsSlotPendingAndEndsTheLane) {
  platform::set_thread_panic_reporter(&record_panic);
  EngineRig rig;
  auto ctl = std::make_shared<AsyncCtl>(rig.api);
  rig.api->script(test::kOrder, test::throws());
  auto order = ctl_post_order(*ctl, oms::MsgCancelAll{});
  ASSERT_TRUE(ctl_wait_ended(*ctl->lane_state(CtlLane::Order), std::chrono::seconds(20)));
  EXPECT_EQ(panics_seen(), std::vector<std::string>{"qx-app-order: injected engine fault"});
  EXPECT_FALSE(order.ready());
  EXPECT_FALSE(order.try_take().has_value());
  EXPECT_FALSE(ctl->lane_ended(CtlLane::Ctl));
  EXPECT_FALSE(ctl->lane_ended(CtlLane::Hist));
  drop_and_wait(ctl);
  platform::set_thread_panic_reporter(nullptr);
}

TEST(AsyncCtl, DroppingItRunsEveryQueuedJobFirst) {
  EngineRig rig;
  auto ctl = std::make_shared<AsyncCtl>(rig.api);
  Gate gate;
  auto blocker = post_int(*ctl, CtlLane::Hist, [&](engine::EngineApi&) -> engine::ApiResult<int> {
    gate.wait();
    return 0;
  });
  gate.wait_entered();
  std::vector<CtlHandle<engine::ApiResult<int>>> queued;
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i)
    queued.push_back(post_int(*ctl, CtlLane::Hist, [&, i](engine::EngineApi&) -> engine::ApiResult<int> {
      ran.fetch_add(1);
      return i;
    }));
  auto state = ctl->lane_state(CtlLane::Hist);
  ctl.reset();
  gate.release();
  ASSERT_TRUE(ctl_wait_ended(*state, std::chrono::seconds(20)));
  EXPECT_EQ(ran.load(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(text(wait_take(queued[i])), std::to_string(i));
}

// A ctl job whose key was forgotten before it ran: counted superseded, no
// engine call, the slot holds "superseded"; the release list is still drained.
TEST(AsyncCtl, ForgottenKeySupersedesItsQueuedJob) {
  EngineRig rig;
  auto ctl = std::make_shared<AsyncCtl>(rig.api);
  engine::PanelDataNeed need;
  need.kind = engine::NeedKind::Dom;
  need.instruments = {1};
  need.dom.rows = 10;
  auto made = rig.api->subscribe(need);
  ASSERT_TRUE(made);
  {
    std::lock_guard g(ctl->shared()->releases_lock);
    ctl->shared()->releases.push_back(made->handle);
  }
  Gate gate;
  auto blocker = post_int(*ctl, CtlLane::Ctl, [&](engine::EngineApi&) -> engine::ApiResult<int> {
    gate.wait();
    return 0;
  });
  gate.wait_entered();
  const uint64_t key = ctl_next_synthetic_key();
  EXPECT_NE(key & kSyntheticKeyBit, 0u);
  auto sub = ctl_post_subscribe(*ctl, key, need, spsc::WakeSignal::create());
  ctl_forget_key(*ctl, key);
  gate.release();
  auto a = wait_take(sub);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(core::api_error_text(a.error()), R"(Invalid("superseded"))");
  EXPECT_EQ(ctl->counter(kCtlSuperseded), 1u);
  EXPECT_EQ(rig.api->calls(test::kSubscribe), 1u);  // only the test's own
  EXPECT_EQ(ctl->counter(kCtlReleased), 1u);
  EXPECT_EQ(rig.real->subscription_count(), 0u);
  // A subscribe slot keeps the ctl lane open (its continuation may still
  // queue a close), so the lane ends only once the slot is given up.
  sub.reset();
  drop_and_wait(ctl);
}

// A record nobody took yet, displaced by a newer subscribe under its key or
// left behind by a dropped handle, is closed by the next ctl job.
TEST(AsyncCtl, UnclaimedRecordsAreClosed) {
  EngineRig rig;
  auto ctl = std::make_shared<AsyncCtl>(rig.api);
  engine::PanelDataNeed need;
  need.kind = engine::NeedKind::Tape;
  need.instruments = {2};
  const uint64_t key = ctl_next_synthetic_key();
  auto first = ctl_post_subscribe(*ctl, key, need, spsc::WakeSignal::create());
  ASSERT_TRUE(eventually([&] { return first.ready(); }));
  auto second = ctl_post_subscribe(*ctl, key, need, spsc::WakeSignal::create());
  auto a = wait_take(second);
  ASSERT_TRUE(a.has_value());
  auto displaced = wait_take(first);
  ASSERT_FALSE(displaced.has_value());
  EXPECT_EQ(displaced.error(), ctl_superseded());
  EXPECT_EQ(rig.real->subscription_count(), 1u);

  // A handle dropped while its record waits in the slot: the release
  // continuation queues the id and a flush job closes it.
  auto third = ctl_post_subscribe(*ctl, ctl_next_synthetic_key(), need, spsc::WakeSignal::create());
  ASSERT_TRUE(eventually([&] { return third.ready(); }));
  third.reset();
  auto barrier = post_int(*ctl, CtlLane::Ctl, [](engine::EngineApi&) -> engine::ApiResult<int> { return 0; });
  wait_take(barrier);
  EXPECT_EQ(rig.real->subscription_count(), 1u);
  EXPECT_EQ(ctl->counter(kCtlReleased), 2u);
  first.reset();
  second.reset();
  drop_and_wait(ctl);
}

}  // namespace
}  // namespace qx::sdk
