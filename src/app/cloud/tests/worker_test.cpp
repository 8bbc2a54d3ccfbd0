/*
 * Drives the sync worker one frame at a time on a made-up nanosecond clock, with a fake host that
 * supplies settings and a data folder and records toasts and applied replies. One frame starts a
 * job, the job runs in real time until its reply waits in the state, and a later frame takes the
 * reply and sets the next due time. The longer tests therefore alternate worker calls with waits;
 * the smaller ones check delays, clock values and status texts without a job.
 */
#include "app/cloud/worker.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scratch.hpp"
#include "sync/run.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;
// One second in nanoseconds, the unit of the times given to the worker and of next_due_ns.
constexpr int64_t kS = 1'000'000'000;

using test::Scratch;

struct FakeHost final : CloudSyncHost {
  CloudSyncSettings settings;
  std::string data;
  bool probe = false;
  std::string live_settings = R"({"version":1,"values":{}})";
  // Not derived from live_settings, so a test that edits the settings must change this number as
  // well to show the worker an edit.
  uint64_t revision = 1;
  std::vector<std::string> toasts;
  std::vector<sync::SyncJobResult> applied;
  CloudSyncSettings sync_settings() override { return settings; }
  std::string data_folder() override { return data; }
  bool frame_probe_attached() override { return probe; }
  std::vector<sync::WatchlistSnapshot> watchlist_snapshots() override { return {}; }
  std::string settings_json() override { return live_settings; }
  uint64_t settings_revision() override { return revision; }
  void push_toast(std::string t) override { toasts.push_back(std::move(t)); }
  void request_repaint_within(std::chrono::milliseconds) override {}
  void apply_sync_reply(const sync::SyncJobResult& r) override {
    applied.push_back(sync::SyncJobResult{r.outcome, r.settings_bytes, r.keymap_bytes, r.watchlist_files, {}});
  }
  uint64_t wall_clock_ms() override { return 1700000000000; }
};

// Runs frames until the job in flight has replied and its reply is taken.
void finish_job(CloudSyncState& st, FakeHost& host, int64_t now) {
  ASSERT_TRUE(st.in_flight);
  // Waits in real time, up to a minute, while the made-up clock stands still. The reply stays in
  // the state until the next worker call takes it.
  ASSERT_TRUE(cloud_sync_wait_reply(st, std::chrono::seconds(60)));
  cloud_sync_worker(st, host, now);
  ASSERT_FALSE(st.in_flight);
}

// The figures follow 60 s doubled per further failure, raised to the automatic interval, then
// capped at 1800 s. With 10 minutes, failure 4 gives 480, raised to 600; failure 5 gives 960;
// failure 6 gives 1920, cut to 1800.
TEST(CloudSyncWorker, RetryDelays) {
  const struct {
    int64_t auto_minutes;
    std::vector<int64_t> delays;  // after failures 1, 2, ...
  } cases[] = {
      {0, {60, 120, 240, 480, 960, 1800, 1800}},
      {10, {600, 600, 600, 600, 960, 1800, 1800}},
      {60, {1800, 1800, 1800}},
  };
  for (const auto& c : cases)
    for (size_t f = 0; f < c.delays.size(); ++f)
      EXPECT_EQ(sync_retry_delay_s(uint32_t(f + 1), c.auto_minutes), c.delays[f]) << c.auto_minutes << " " << f;
  // A whole number stored as a float is accepted; a fraction or a text falls back to 5.
  EXPECT_EQ(read_auto_minutes(core::JsonValue::floating(2.0)), 2);
  EXPECT_EQ(read_auto_minutes(core::JsonValue::floating(2.5)), 5);
  EXPECT_EQ(read_auto_minutes(core::JsonValue::string("7")), 5);
}

// Microseconds are cut, not rounded: 1999 gives 1. A day before 1970 must give 0, as a negative
// count turned unsigned would become a huge time.
TEST(CloudSyncWorker, TheRunTimeIsWholeMillisecondsAndZeroBefore1970) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  const struct {
    int64_t since_1970_us;
    uint64_t ms;
  } cases[] = {
      {0, 0}, {1'999, 1}, {1'767'225'600'123'456, 1'767'225'600'123}, {-1, 0}, {-86'400'000'000, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sync_wall_clock_ms(system_clock::time_point(std::chrono::microseconds(c.since_1970_us))), c.ms)
        << c.since_1970_us;
}

TEST(CloudSyncWorker, FirstSyncAfterTwoSecondsThenOnTheSchedule) {
  Scratch dir;
  FakeHost host;
  host.data = (dir.path / "data").string();
  fs::create_directories(dir.path / "share");
  fs::create_directories(host.data);
  host.settings = {core::JsonValue::boolean(true),
                   core::JsonValue::integer(10),
                   "folder",
                   (dir.path / "share").string(),
                   "",
                   nullptr};
  CloudSyncState st;
  // The first frame starts nothing; the first sync falls due two seconds later.
  cloud_sync_worker(st, host, 0);
  EXPECT_FALSE(st.in_flight);
  EXPECT_EQ(cloud_sync_status(st, true, 0).kind, SyncStatus::Kind::Waiting);
  cloud_sync_worker(st, host, 2 * kS - 1);
  EXPECT_FALSE(st.in_flight);
  // An attached probe holds back a sync that is due. The same moment without it starts the job, so
  // the due time was not lost.
  host.probe = true;
  cloud_sync_worker(st, host, 2 * kS);
  EXPECT_FALSE(st.in_flight);
  host.probe = false;
  cloud_sync_worker(st, host, 2 * kS);
  EXPECT_EQ(cloud_sync_status(st, true, 2 * kS).kind, SyncStatus::Kind::Syncing);
  // The reply is taken at 3 s, so at 13 s the age is 10 s, and the next sync falls at 603 s,
  // counted from the reply and not from the start.
  finish_job(st, host, 3 * kS);
  const auto status = cloud_sync_status(st, true, 13 * kS);
  EXPECT_EQ(status.kind, SyncStatus::Kind::Report);
  EXPECT_EQ(status.text, "1 sent");
  EXPECT_EQ(status.age_s, 10);
  EXPECT_EQ(st.next_due_ns, 3 * kS + 600 * kS);
  // The data folder began empty; the one item is the settings.json written from the live settings.
  EXPECT_EQ(st.item_counts, (std::vector<sync::ItemCount>{{"settings", 1}}));

  // settings.json is rewritten only when the live settings differ from it.
  const auto stamp = fs::last_write_time(fs::path(host.data) / "settings.json");
  st.sync_now = true;
  cloud_sync_worker(st, host, 4 * kS);
  finish_job(st, host, 5 * kS);
  EXPECT_EQ(fs::last_write_time(fs::path(host.data) / "settings.json"), stamp);
  EXPECT_EQ(cloud_sync_status(st, true, 5 * kS).text, "everything up to date (1 items)");
  EXPECT_EQ(cloud_sync_status(st, false, 5 * kS).kind, SyncStatus::Kind::Off);
}

TEST(CloudSyncWorker, TheFailedCountIsSingularForOneItem) {
  const struct {
    size_t failed;
    const char* text;
  } cases[] = {
      {1, "1 item failed: held back: layouts/a.json is not text"},
      {2, "2 item(s) failed: held back: layouts/a.json is not text"},
  };
  for (const auto& c : cases) {
    CloudSyncState st;
    sync::SyncReport report;
    for (size_t i = 0; i < c.failed; ++i)
      report.failed.push_back({"layouts/a.json", "held back: layouts/a.json is not text"});
    // Built by hand, without a run: a sync that finished with failed items shows as a problem,
    // though it is stored as the last success.
    st.last_success = std::pair{int64_t{0}, report};
    const SyncStatus status = cloud_sync_status(st, true, 0);
    EXPECT_EQ(status.kind, SyncStatus::Kind::Problem);
    EXPECT_EQ(status.text, c.text);
  }
}

TEST(CloudSyncWorker, OneToastPerFailureStreak) {
  Scratch dir;
  FakeHost host;
  host.data = dir.path.string();
  // Port 1 on this computer normally has no listener, so the attempts fail without leaving the
  // machine.
  host.settings = {
      core::JsonValue::boolean(true), core::JsonValue::integer(0), "server", "", "http://127.0.0.1:1", nullptr};
  CloudSyncState st;
  int64_t now = 0;
  // Sets next_due_ns, which the loop reads to jump straight to the next attempt.
  cloud_sync_worker(st, host, now);
  for (int i = 0; i < 3; ++i) {
    now = *st.next_due_ns;
    cloud_sync_worker(st, host, now);
    finish_job(st, host, now);
  }
  EXPECT_EQ(st.failures, 3u);
  ASSERT_EQ(host.toasts.size(), 1u);
  EXPECT_TRUE(host.toasts[0].starts_with("Cloud sync problem: server problem: ")) << host.toasts[0];
  EXPECT_EQ(*st.next_due_ns - now, 240 * kS);
  // Settings that cannot make a back end fail without a toast and without a thread.
  host.settings.server_url = "http://example.invalid";
  // Gets past the 240 s retry delay, so the changed address is tried in this same moment.
  st.sync_now = true;
  cloud_sync_worker(st, host, now);
  EXPECT_FALSE(st.in_flight);
  EXPECT_EQ(*st.last_error, "bad server address: plain http:// is only allowed to this computer; use https://");
  EXPECT_EQ(host.toasts.size(), 1u);
  host.settings.enabled = core::JsonValue::boolean(false);
  cloud_sync_worker(st, host, now);
  EXPECT_FALSE(st.last_error);
}

// Settings changed here while the job ran are not reverted by the reply.
TEST(CloudSyncWorker, ASettingsChangeDuringTheJobIsKept) {
  Scratch dir;
  const fs::path share = dir.path / "share", other = dir.path / "other";
  fs::create_directories(share);
  fs::create_directories(other);
  std::ofstream(other / "settings.json") << R"({"version":1,"values":{"chart.theme":"light"}})";
  // The other computer's settings are newer, so this computer receives them.
  fs::last_write_time(other / "settings.json", fs::file_time_type::clock::now() + std::chrono::hours(24 * 365));
  // The folder setting below names share itself; the worker looks one level down, in OstrevoSync,
  // so the other computer's copy is put there.
  auto backend = sync::make_folder_backend((share / "OstrevoSync").string());
  ASSERT_TRUE(sync::sync_run(*backend, other.string(), 1));

  FakeHost host;
  host.data = (dir.path / "data").string();
  fs::create_directories(host.data);
  host.settings = {core::JsonValue::boolean(true), core::JsonValue::integer(5), "folder", share.string(), "", nullptr};
  CloudSyncState st;
  // Starts the job on the very first frame, without the two-second wait.
  st.sync_now = true;
  st.conflict_log.assign(20, "an older conflict");  // the log is already full
  host.live_settings = R"({"version":1,"values":{"chart.theme":"dark"}})";
  cloud_sync_worker(st, host, 0);
  // The reply must be waiting but not yet taken, so that the edit below falls between the job's
  // start and the frame that takes its reply.
  ASSERT_TRUE(cloud_sync_wait_reply(st, std::chrono::seconds(60)));
  host.revision = 2;  // the user changed a setting while the job ran
  host.live_settings = R"({"version":1,"values":{"chart.theme":"blue"}})";
  cloud_sync_worker(st, host, kS);
  ASSERT_EQ(host.applied.size(), 1u);
  // The received settings are taken out of the reply before the host sees it, so "light" cannot
  // replace "blue".
  EXPECT_FALSE(host.applied[0].settings_bytes);
  EXPECT_TRUE(st.in_flight);  // the live settings are synced again at once
  std::ifstream live(fs::path(host.data) / "settings.json");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(live), {}).find("blue"), std::string::npos);
  EXPECT_TRUE(fs::exists(fs::path(host.data) / "settings.json.conflict"));
  // The name ending in .conflict is already in use, so the received "light" settings are kept
  // under the next one.
  std::ifstream kept(fs::path(host.data) / "settings.json.conflict2");
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(kept), {}).find("light"), std::string::npos);
  // The kept copy's line joins the log, which still holds only its newest 20 lines.
  ASSERT_EQ(st.conflict_log.size(), 20u);
  EXPECT_NE(st.conflict_log.back().find("changed here during the sync"), std::string::npos);
}

}  // namespace
}  // namespace qx::app
