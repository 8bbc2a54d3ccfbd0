// The per-frame share of counting: view units per half-minute, the back end and
// refresh rate, the ten-minute flush, the automatic send, and when the opt-in question shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "analytics/consent.hpp"
#include "analytics/report.hpp"
#include "analytics/store.hpp"
#include "app/usage/usage_actions.hpp"
#include "app/usage/usage_upkeep.hpp"
#include "net/tests/peers.hpp"

namespace qx::app {
namespace {

namespace nt = net::test;
using analytics::Consent;

analytics::UsageStorePtr on_store(const nt::TempDir& dir) {
  auto s = analytics::usage_store_open(dir.path().string(), {});
  EXPECT_TRUE(usage_set_consent(*s, true));
  std::lock_guard g(s->lock);
  s->last_flush_ms = 10'000'000;
  return s;
}

uint64_t units(analytics::UsageStore& s, const std::string& venue, const std::string& symbol) {
  std::lock_guard g(s.lock);
  auto it = s.counters.views.find({venue, symbol});
  return it == s.counters.views.end() ? 0 : it->second;
}

TEST(UsageUpkeep, ViewUnitsPerWholeHalfMinute) {
  nt::TempDir dir;
  auto s = on_store(dir);
  UsageUpkeepState st;
  UsageUpkeepInput in;
  in.instruments = {{3, "BTC-USD"}, {22, "BTCUSDT"}, {33, "mytrades.csv"}, {32, "ESZ4"}, {2, std::string(25, 'A')}};
  in.renderer = "vulkan";
  in.refresh_hz = 143.6;
  uint64_t t = 10'000'000;
  auto tick = [&](uint64_t at) {
    in.now_ms = at;
    return usage_frame_upkeep(s, st, in);
  };
  tick(t);
  tick(t + 500);  // within the second: nothing
  tick(t + 28'999);
  EXPECT_EQ(units(*s, "coinbase", "BTC-USD"), 0u);
  tick(t + 30'000);
  EXPECT_EQ(units(*s, "coinbase", "BTC-USD"), 1u);
  EXPECT_EQ(units(*s, "other", "BTCUSDT"), 1u);
  EXPECT_EQ(units(*s, "other", "mytrades.csv"), 0u) << "imported files are never counted";
  EXPECT_EQ(units(*s, "other", "ESZ4"), 0u) << "nor Databento files";
  EXPECT_EQ(s->counters.views.size(), 2u) << "a name the symbol rule refuses is not counted";
  EXPECT_EQ(s->gpu_backend, "vulkan");
  EXPECT_EQ(s->refresh_hz, 144u);
  tick(t + 30'000 + 95'000);
  EXPECT_EQ(units(*s, "coinbase", "BTC-USD"), 4u) << "95 s: three more";

  // An hour off is never credited.
  ASSERT_TRUE(usage_set_consent(*s, false));
  tick(t + 200'000);
  EXPECT_EQ(st.last_view_tick, 0u);
  ASSERT_TRUE(usage_set_consent(*s, true));
  const uint64_t back = t + 3'800'000;
  {
    // The ten-minute flush takes the counters into a batch on its own thread; keep it out of
    // this count so what is counted does not depend on when that thread runs.
    std::lock_guard g(s->lock);
    s->last_flush_ms = back;
  }
  tick(back);
  tick(back + 30'000);
  EXPECT_EQ(units(*s, "coinbase", "BTC-USD"), 1u) << "counters were reset by the turn-off; one unit since";

  in.renderer = "gl";
  in.refresh_hz = 2000;
  tick(back + 60'000);
  EXPECT_EQ(s->gpu_backend, "other");
  EXPECT_EQ(s->refresh_hz, 1000u);
}

// The perf events name what draws: this build's OpenGL renderer counts as "other", no
// graphics device as "none"; the next batch shown in "My usage data" says the same.
TEST(UsageUpkeep, PerfEventsNameWhatDraws) {
  const struct {
    bool device;
    std::string counted;
  } cases[] = {{true, "other"}, {false, "none"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device ? "a device" : "no device");
    nt::TempDir dir;
    auto s = on_store(dir);
    analytics::usage_note_frame_ms(*s, 5);
    UsageUpkeepState st;
    UsageUpkeepInput in{.now_ms = 10'000'000, .renderer = usage_renderer_name(c.device)};
    usage_frame_upkeep(s, st, in);
    in.now_ms += 30'000;
    usage_frame_upkeep(s, st, in);
    {
      std::lock_guard g(s->lock);
      EXPECT_EQ(s->gpu_backend, c.counted);
    }
    const std::string report = analytics::usage_report_text(*s);
    EXPECT_NE(report.find("\"gpu_backend\": \"" + c.counted + "\""), std::string::npos) << report;
    EXPECT_EQ(report.find("vulkan"), std::string::npos) << report;
  }
}

// A clock set back (by hand or by the system's time service) makes nothing due until it
// passes the last tick again: no half-minutes are credited for the gap, no flush starts.
TEST(UsageUpkeep, ClockSetBackCreditsNothing) {
  nt::TempDir dir;
  auto s = on_store(dir);
  UsageUpkeepState st;
  const uint64_t t = 10'000'000;
  UsageUpkeepInput in{.now_ms = t, .instruments = {{3, "BTC-USD"}}};
  usage_frame_upkeep(s, st, in);
  in.now_ms = t + 30'000;
  usage_frame_upkeep(s, st, in);
  ASSERT_EQ(units(*s, "coinbase", "BTC-USD"), 1u);
  for (const uint64_t back : {t - 3'600'000, t + 29'000}) {
    in.now_ms = back;
    usage_frame_upkeep(s, st, in);
    EXPECT_EQ(units(*s, "coinbase", "BTC-USD"), 1u) << back;
    EXPECT_FALSE(s->flush_running.load()) << back;
  }
  EXPECT_EQ(st.last_second_tick, t + 30'000);
  in.now_ms = t + 60'000;
  usage_frame_upkeep(s, st, in);
  EXPECT_EQ(units(*s, "coinbase", "BTC-USD"), 2u) << "counting goes on once the clock is past the last tick";
}

TEST(UsageUpkeep, FourHundredViewKeysAtMost) {
  nt::TempDir dir;
  auto s = on_store(dir);
  {
    std::lock_guard g(s->lock);
    for (int i = 0; i < 399; ++i) s->counters.views[{"kraken", "S" + std::to_string(i)}] = 1;
    s->counters.views[{"coinbase", "BTC-USD"}] = 1;
  }
  UsageUpkeepState st;
  UsageUpkeepInput in{.now_ms = 10'000'000, .instruments = {{3, "BTC-USD"}, {3, "ETH-USD"}}};
  usage_frame_upkeep(s, st, in);
  in.now_ms += 30'000;
  usage_frame_upkeep(s, st, in);
  EXPECT_EQ(units(*s, "coinbase", "BTC-USD"), 2u);
  EXPECT_EQ(units(*s, "coinbase", "ETH-USD"), 0u);
}

TEST(UsageUpkeep, FlushEveryTenMinutesAndAutomaticSend) {
  nt::TempDir dir;
  auto s = on_store(dir);
  analytics::usage_note_frame_ms(*s, 5);
  UsageUpkeepState st;
  UsageUpkeepInput in{.now_ms = 10'000'000 + 599'000};
  EXPECT_FALSE(usage_frame_upkeep(s, st, in));
  EXPECT_FALSE(s->flush_running.load());
  const uint64_t before = s->pending_count.load();
  in.now_ms = 10'000'000 + 600'000;
  usage_frame_upkeep(s, st, in);
  for (int i = 0; i < 30000 && s->flush_running.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(s->flush_running.load());
  EXPECT_EQ(s->pending_count.load(), before + 1);

  // No address: no send. With one and batches waiting: at once, then 15 minutes apart.
  in.now_ms += 1000;
  EXPECT_FALSE(usage_frame_upkeep(s, st, in));
  ASSERT_EQ(usage_save_endpoint(*s, "https://usage.example.org"), "Server address saved.");
  in.now_ms += 1000;
  in.job_running = true;
  EXPECT_FALSE(usage_frame_upkeep(s, st, in)) << "a delete or send is running";
  in.now_ms += 1000;
  in.job_running = false;
  EXPECT_TRUE(usage_frame_upkeep(s, st, in));
  in.now_ms += 1000;
  EXPECT_FALSE(usage_frame_upkeep(s, st, in));
  in.now_ms += 900'000;
  EXPECT_TRUE(usage_frame_upkeep(s, st, in));
}

TEST(UsageNotice, ShownOnlyWhenUndecidedAndTheFirstNoticeIsOutOfTheWay) {
  nt::TempDir dir;
  auto s = analytics::usage_store_open(dir.path().string(), {});
  UsageNoticeGate g{.option = false, .start_gate = true, .answered = false, .first_run_cleared = true};
  EXPECT_TRUE(usage_notice_due(*s, g));
  EXPECT_FALSE(
      usage_notice_due(*s, {.option = false, .start_gate = false, .answered = false, .first_run_cleared = true}));
  EXPECT_TRUE(
      usage_notice_due(*s, {.option = true, .start_gate = false, .answered = false, .first_run_cleared = true}));
  EXPECT_FALSE(
      usage_notice_due(*s, {.option = true, .start_gate = true, .answered = false, .first_run_cleared = false}));
  EXPECT_FALSE(usage_notice_due(*s, {.option = true, .start_gate = true, .answered = true, .first_run_cleared = true}));
  const auto no = usage_set_consent(*s, false);
  EXPECT_EQ(usage_notice_toast(false, no), "Usage data stays off.");
  EXPECT_FALSE(
      usage_notice_due(*s, {.option = true, .start_gate = true, .answered = false, .first_run_cleared = true}));
  EXPECT_EQ(usage_notice_toast(true, {}), "Thank you. Usage data is on. You can change it any time under Usage data.");
  EXPECT_EQ(usage_notice_toast(true, std::unexpected(analytics::UsageIoError{"read-only"})),
            "Could not save your choice (read-only); usage data stays off.");
}

}  // namespace
}  // namespace qx::app
