// The fundamentals service in a running App: the built-in calendar's next big event
// reaches the status bar, the event card offers a reminder the hub takes, and
// --fund-off leaves both out.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>

#include "app/fundamentals/app_fund.hpp"
#include "app/tests/headless_app.hpp"
#include "core/time.hpp"
#include "fund/source.hpp"
#include "strat/events.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

constexpr int64_t kSecond = 1'000'000'000;

class FundStatus : public HeadlessApp {
 protected:
  // A practice start with the hub on a clock the test moves.
  void start_with_clock(bool fund_off) {
    StartOptions o;
    o.practice = true;
    o.fund_off = fund_off;
    BootHooks h = test::headless_boot_hooks();
    AppFaults f;
    // Monday 26 January 2026, 12:00 UTC: two days before the Fed's decision.
    clock = std::make_shared<fund::ManualClock>(core::civil_to_unix_ns({2026, 1, 26, 12, 0, 0, 0}));
    f.fund_clock = clock;
    app = std::make_unique<App>(tk, o, app_boot(o, dir.string(), h), f);
    frames_until_connected();
  }
  // Frames, the hub's clock a second on each, until the status bar has its event
  // (a generous real-time deadline, never a fixed wait).
  void frames_until_next_big() {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !app_fund_next_big(*app) && std::chrono::steady_clock::now() < until;) {
      clock->advance(kSecond);
      frame();
    }
  }
  std::shared_ptr<fund::ManualClock> clock;
};

TEST_F(FundStatus, TheBuiltInCalendarFillsTheNextBigEventAndTakesReminders) {
  start_with_clock(false);
  ASSERT_TRUE(app_fund_runs(*app));
  frames_until_next_big();
  const auto next = app_fund_next_big(*app);
  ASSERT_TRUE(next) << "no event reached the status bar";
  // 14:00 in New York on 28 January 2026 (winter time) is 19:00 UTC.
  EXPECT_EQ(next->time_ns, core::civil_to_unix_ns({2026, 1, 28, 19, 0, 0, 0}));
  EXPECT_EQ(next->title, "Fed interest-rate decision");

  // Paper automation and strategy tests each get a source of their own over the hub's
  // events: the decision is there at its time, for the United States.
  const auto source = app_fund_event_source(*app);
  ASSERT_TRUE(source);
  const std::vector<core::FundKey> us = {{840, 0, core::FundKeyKind::Country}};
  std::expected<std::vector<core::FundEvent>, std::string> got;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;) {
    got = source->query(next->time_ns, next->time_ns, us);
    if (!got || !got->empty()) break;
    frame();
  }
  ASSERT_TRUE(got) << got.error();
  ASSERT_FALSE(got->empty());
  for (const core::FundEvent& e : *got) EXPECT_EQ(core::fund_event_time(e), next->time_ns);

  // The card offers "Remind me" first now that something reminds.
  OpenEventCard card;
  card.content.title = next->title;
  card.content.actions = {sdk::CardRemind{77}, sdk::CardOpenLink{"https://www.federalreserve.gov/"}};
  card.opened_frame = app->frame_counter + 1;
  card.x = 400, card.y = 400;
  app->event_card = card;
  std::vector<std::string> opened;
  app->open_url = [&](const std::string& a) { opened.push_back(a); };
  frame();
  const ImGuiWindow* w = ImGui::FindWindowByName("##qx-event-card");
  ASSERT_TRUE(w);
  const auto reminded = [&] {
    return !app->toasts.empty() && app->toasts.back().text == "We will remind you 5 minutes before.";
  };
  ASSERT_FALSE(reminded());
  for (float y = w->Pos.y + 4; y < w->Pos.y + 200 && !reminded() && app->event_card; y += 3) click_at(w->Pos.x + 14, y);
  EXPECT_TRUE(reminded());
  EXPECT_TRUE(opened.empty()) << "the first button is the reminder";

  app->on_exit();
  EXPECT_FALSE(app_fund_runs(*app)) << "the exit hook stops the hub";
}

// Six weeks on, the status bar's upcoming events are those of the weeks ahead then: the
// March decision is among them and January's, long past, is not.
TEST_F(FundStatus, TheUpcomingEventsMoveOnWithTheClock) {
  start_with_clock(false);
  frames_until_next_big();
  const int64_t january = core::civil_to_unix_ns({2026, 1, 28, 19, 0, 0, 0});
  const int64_t march = core::civil_to_unix_ns({2026, 3, 18, 18, 0, 0, 0});  // 14:00 New York, summer time
  const auto has = [&](int64_t t) {
    for (const auto& e : app_fund_upcoming(*app))
      if (e.time_ns == t && e.title == "Fed interest-rate decision") return true;
    return false;
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !has(january) && std::chrono::steady_clock::now() < until;) {
    clock->advance(kSecond);
    frame();
  }
  ASSERT_TRUE(has(january));
  EXPECT_FALSE(has(march)) << "seven weeks ahead is outside the window";
  clock->advance(43 * 86'400 * kSecond);  // 10 March, 12:00
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !has(march) && std::chrono::steady_clock::now() < until;) {
    clock->advance(kSecond);
    frame();
  }
  EXPECT_TRUE(has(march)) << "the window stayed where it was subscribed";
  EXPECT_FALSE(has(january));
  const auto next = app_fund_next_big(*app);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->time_ns, march);
}

TEST_F(FundStatus, FundOffRunsNoHubAndShowsNoEvent) {
  start_with_clock(true);
  EXPECT_FALSE(app_fund_runs(*app));
  for (int i = 0; i < 20; ++i) {
    clock->advance(kSecond);
    frame();
  }
  EXPECT_FALSE(app_fund_next_big(*app));
  EXPECT_FALSE(app_fund_event_source(*app)) << "no hub, no events for strategies";
}

}  // namespace
}  // namespace qx::app
