// The frame's engine polls against an engine that answers from tables: the
// position snapshot's refresh, the series answer (a dropped job answers as an
// error, a stale answer is dropped) and the per-panel history, recent-window
// and study requests.
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <thread>

#include "app/automation/tests/fake_engine.hpp"
#include "app/panels/engine_polls.hpp"
#include "app/panels/hosted_panel.hpp"
#include "app/tests/test_panels.hpp"
#include "sdk/host/host.hpp"
#include "spsc/wake.hpp"

namespace qx::app {
namespace {

using test::RecordingPanel;

constexpr int64_t kMs = 1'000'000;

struct Rig {
  std::shared_ptr<test::FakeEngine> engine = std::make_shared<test::FakeEngine>();
  std::shared_ptr<sdk::AsyncCtl> ctl = std::make_shared<sdk::AsyncCtl>(engine);
  EnginePolls polls;
  PanelMap panels;
  // Polls until `done` holds (a generous deadline, never a fixed wait).
  template <class F>
  bool poll_until(int64_t now, F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      engine_polls_phase(polls, panels, ctl.get(), now);
      std::this_thread::yield();
    }
    return true;
  }
  RecordingPanel& add(uint64_t id) {
    auto p = std::make_unique<RecordingPanel>();
    RecordingPanel& ref = *p;
    panels[id].kind = "chart";
    panels[id].host = std::move(*sdk::panel_host_new(std::move(p), ctl, spsc::WakeSignal::create()));
    return ref;
  }
};

TEST(EnginePolls, PositionSnapshotRefreshesAfter250ms) {
  Rig r;
  r.engine->account.realised_total = 42;
  ASSERT_TRUE(r.poll_until(1000 * kMs, [&] { return r.polls.position_snapshot.has_value(); }));
  EXPECT_EQ(r.polls.position_snapshot->realised_total, 42);
  const int64_t at = r.polls.position_snapshot_time;
  engine_polls_phase(r.polls, r.panels, r.ctl.get(), at + 250 * kMs);
  EXPECT_FALSE(r.polls.position_slot) << "exactly 250 ms old still counts as fresh";
  engine_polls_phase(r.polls, r.panels, r.ctl.get(), at + 251 * kMs);
  EXPECT_TRUE(r.polls.position_slot);
  // Without a control handle nothing new starts.
  Rig idle;
  engine_polls_phase(idle.polls, idle.panels, nullptr, 0);
  EXPECT_FALSE(idle.polls.position_slot);
}

TEST(EnginePolls, SeriesAnswerNeverStaysInFlight) {
  Rig r;
  r.add(1);
  r.polls.series_request = SeriesRequest{1, 0, 5000, {}, 0};
  engine_polls_phase(r.polls, r.panels, r.ctl.get(), 10 * kMs);
  EXPECT_EQ(r.polls.series_request->series_time, -1);
  // The engine refuses: an empty answer, stamped.
  ASSERT_TRUE(r.poll_until(20 * kMs, [&] { return r.polls.series_request->series_time != -1; }));
  EXPECT_EQ(r.polls.series_request->series_time, 20 * kMs);
  EXPECT_TRUE(r.polls.series_request->answer.empty());

  // A slot whose job left no answer counts as an error answer.
  auto dropped = std::make_shared<sdk::CtlSlot<SeriesReply>>();
  dropped->complete([](bool, std::optional<SeriesReply>&) {});
  r.polls.series_slot = sdk::CtlHandle<SeriesReply>(dropped);
  r.polls.series_request->series_time = -1;
  r.polls.series_request->answer.push_back({});
  engine_polls_phase(r.polls, r.panels, r.ctl.get(), 30 * kMs);
  EXPECT_EQ(r.polls.series_request->series_time, 30 * kMs);
  EXPECT_TRUE(r.polls.series_request->answer.empty());

  // An answer for a request that changed meanwhile is dropped; the new one starts the frame after.
  r.polls.series_request = SeriesRequest{1, 0, 10, {}, 0};
  engine_polls_phase(r.polls, r.panels, r.ctl.get(), 40 * kMs);
  r.polls.series_request = SeriesRequest{1, 5, 10, {}, 0};
  ASSERT_TRUE(r.poll_until(50 * kMs, [&] { return r.polls.series_request->series_time != 0; }));
  EXPECT_EQ(r.polls.series_request->series_time, -1) << "the new request was started after the old answer went";
  EXPECT_EQ(r.polls.series_key_start, 5);
}

TEST(EnginePolls, HistoryRequestsOnePerPanelAndDroppedForClosedPanels) {
  Rig r;
  RecordingPanel& a = r.add(1);
  RecordingPanel& b = r.add(2);
  a.want_history = sdk::HistoryRequest{0, 60, 0, INT64_MAX, 1, 100, 0};
  b.want_history = a.want_history;
  engine_polls_phase(r.polls, r.panels, r.ctl.get(), kMs);
  EXPECT_EQ(r.polls.history_slots.size(), 2u);
  r.panels.erase(2);  // closed with its request in flight
  ASSERT_TRUE(r.poll_until(kMs, [&] { return r.polls.history_slots.empty(); }));
  EXPECT_EQ(a.history_answers, std::vector<std::string>{"NoData"});
}

// Time candles of the live connection's own instruments go to the overview fetch; any
// other instrument or bar kind is the engine's history query on the worker.
TEST(EnginePolls, ConnectionInstrumentsTakeTheOverviewFetch) {
  Rig r;
  core::Instrument x, y;
  x.id = 1, x.venue = core::VenueCode::Binance, x.symbol = *core::symbol_from_text("BTCUSDT");
  y.id = 2, y.venue = core::VenueCode::Kraken, y.symbol = *core::symbol_from_text("XBTUSD");
  std::vector<engine::history::OverviewRequest> started;
  std::vector<std::function<void(sdk::HistoryAnswer)>> answers;
  r.polls.overview.instruments = {shell::InstrumentRef{x.symbol, x.venue}};
  r.polls.overview.start = [&](engine::history::OverviewRequest q, std::function<void(sdk::HistoryAnswer)> put) {
    started.push_back(q);
    answers.push_back(std::move(put));
  };
  RecordingPanel& on_x = r.add(1);
  RecordingPanel& on_y = r.add(2);
  RecordingPanel& ticks = r.add(3);
  for (uint64_t id : {1, 2, 3}) r.panels[id].host->instruments = {x, y};
  on_x.want_history = sdk::HistoryRequest{0, 60, 0, INT64_MAX, 1, 100, 0};
  on_y.want_history = sdk::HistoryRequest{0, 60, 0, INT64_MAX, 2, 100, 0};
  ticks.want_history = sdk::HistoryRequest{1, 500, 0, INT64_MAX, 1, 100, 0};
  engine_polls_phase(r.polls, r.panels, r.ctl.get(), kMs);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].interval_kind, engine::history::kIntervalSeconds);
  EXPECT_EQ(started[0].seconds, 60u);
  EXPECT_EQ(started[0].count, 100u);
  EXPECT_EQ(started[0].before, INT64_MAX);
  EXPECT_EQ(started[0].instrument.id, 1u);
  ASSERT_TRUE(r.poll_until(kMs, [&] { return on_y.history_answers.size() + ticks.history_answers.size() == 2; }));
  EXPECT_EQ(on_y.history_answers, std::vector<std::string>{"NoData"}) << "the worker's engine query";
  EXPECT_TRUE(on_x.history_answers.empty()) << "still in flight on its thread";
  EXPECT_EQ(r.polls.history_slots.count(1), 1u);

  engine::history::DetailAnswer three;
  three.bars.resize(3);
  answers[0](three);
  engine_polls_phase(r.polls, r.panels, r.ctl.get(), kMs);
  EXPECT_EQ(on_x.history_answers, std::vector<std::string>{"bars 3"});
  EXPECT_TRUE(r.panels[1].needs_paint);

  // A failed fetch reaches the panel as its error.
  on_x.want_history = sdk::HistoryRequest{0, 300, 0, INT64_MAX, 1, 10, 0};
  engine_polls_phase(r.polls, r.panels, r.ctl.get(), kMs);
  ASSERT_EQ(started.size(), 2u);
  answers[1](std::unexpected(core::ApiError::engine_stopped()));
  engine_polls_phase(r.polls, r.panels, r.ctl.get(), kMs);
  ASSERT_EQ(on_x.history_answers.size(), 2u);
  EXPECT_NE(on_x.history_answers[1], "bars 3");
}

// The recent-window and study families: one request per panel at a time, the
// window reaching 30 minutes back from the chart's newest time, a study read
// from its view; a study's error leaves the picture alone, a window's repaints;
// answers for closed panels are dropped, and without a connection nothing starts.
TEST(EnginePolls, RecentWindowAndStudyRequestsOnePerPanel) {
  Rig r;
  constexpr int64_t kNewest = 10'000 * 1'000'000'000LL;
  struct Case {
    bool engine_answers;
    const char* window;  // what the panel was handed
    const char* study;
    bool repaints_after_study;
  };
  for (const Case c : {Case{false, "NoData", "NoData", false}, Case{true, "bars 2", "rows 3", true}}) {
    SCOPED_TRACE(c.engine_answers);
    {
      std::lock_guard lock(r.engine->reads_lock);
      r.engine->detail_reads.clear();
      r.engine->series_reads.clear();
      if (c.engine_answers) {
        r.engine->detail_answer.emplace().bars.resize(2);
        r.engine->series_rows.emplace(3);
      }
    }
    r.panels.clear();
    RecordingPanel& p = r.add(1);
    p.want_window = sdk::RecentWindowRequest{7, 0, 60, 0, kNewest};
    engine_polls_phase(r.polls, r.panels, r.ctl.get(), kMs);
    EXPECT_EQ(r.polls.window_slots.size(), 1u);
    ASSERT_TRUE(r.poll_until(kMs, [&] { return r.polls.window_slots.empty(); }));
    EXPECT_EQ(p.window_answers, std::vector<std::string>{c.window});
    EXPECT_TRUE(r.panels[1].needs_paint) << "a window's answer repaints, an error too";
    {
      std::lock_guard lock(r.engine->reads_lock);
      ASSERT_EQ(r.engine->detail_reads.size(), 1u);
      EXPECT_EQ(r.engine->detail_reads[0].from, kNewest - sdk::kRecentWindowNs);
      EXPECT_EQ(r.engine->detail_reads[0].to, kNewest);
      EXPECT_EQ(r.engine->detail_reads[0].spec.param, 60u);
    }

    r.panels[1].needs_paint = false;
    p.want_study = sdk::StudyRequest{5, 0, 100, 4100};
    engine_polls_phase(r.polls, r.panels, r.ctl.get(), kMs);
    ASSERT_TRUE(r.poll_until(kMs, [&] { return r.polls.study_slots.empty(); }));
    if (c.engine_answers) {
      // Read in pieces of at most 2,000 keys, each piece's rows kept.
      std::lock_guard lock(r.engine->reads_lock);
      const std::vector<std::array<int64_t, 3>> pieces = {{5, 100, 2100}, {5, 2100, 4100}};
      EXPECT_EQ(r.engine->series_reads, pieces);
      EXPECT_EQ(p.study_answers, std::vector<std::string>{"rows 6"});
    } else {
      EXPECT_EQ(p.study_answers, std::vector<std::string>{c.study});
    }
    EXPECT_EQ(r.panels[1].needs_paint, c.repaints_after_study);
  }

  // A panel closed with both requests in flight gets nothing; a panel without a connection asks nothing.
  RecordingPanel& gone = r.add(2);
  gone.want_window = sdk::RecentWindowRequest{7, 0, 60, 0, kNewest};
  gone.want_study = sdk::StudyRequest{5, 0, 0, 10};
  engine_polls_phase(r.polls, r.panels, r.ctl.get(), kMs);
  EXPECT_EQ(r.polls.window_slots.count(2) + r.polls.study_slots.count(2), 2u);
  r.panels.erase(2);
  ASSERT_TRUE(r.poll_until(kMs, [&] { return r.polls.window_slots.empty() && r.polls.study_slots.empty(); }));
  RecordingPanel& idle = r.add(3);
  idle.want_window = sdk::RecentWindowRequest{7, 0, 60, 0, kNewest};
  engine_polls_phase(r.polls, r.panels, nullptr, kMs);
  EXPECT_TRUE(r.polls.window_slots.empty());
  EXPECT_TRUE(idle.want_window.has_value()) << "not even asked";
}

// A tester run's chart shows the run's engine: its history and its recent window are read
// there, also without a data connection, never from the connection's engine, whose
// instrument of the same number is another market. Its time candles are not the
// overview fetch's either. The connection's own panels keep the connection's engine.
TEST(EnginePolls, ATesterPanelReadsItsHistoryFromTheRunsEngine) {
  for (const bool connected : {true, false}) {
    SCOPED_TRACE(connected);
    Rig r;
    auto run = std::make_shared<test::FakeEngine>();
    run->detail_answer.emplace().bars.resize(4);
    int overview_starts = 0;
    r.polls.overview.instruments = {shell::InstrumentRef{*core::symbol_from_text("BTCUSD"), core::VenueCode::Synth}};
    r.polls.overview.start = [&](engine::history::OverviewRequest, std::function<void(sdk::HistoryAnswer)>) {
      ++overview_starts;
    };
    auto panel = std::make_unique<RecordingPanel>();
    RecordingPanel& tester = *panel;
    PanelSlot& slot = r.panels[TESTER_CHART_PANEL_ID];
    slot.kind = "chart";
    slot.host = std::move(
        *sdk::panel_host_new(std::move(panel), std::make_shared<sdk::AsyncCtl>(run), spsc::WakeSignal::create()));
    core::Instrument btc;
    btc.id = 1, btc.venue = core::VenueCode::Synth, btc.symbol = *core::symbol_from_text("BTCUSD");
    slot.host->instruments = {btc};
    RecordingPanel& docked = r.add(1);
    docked.want_history = sdk::HistoryRequest{1, 500, 0, INT64_MAX, 1, 100, 0};
    tester.want_history = sdk::HistoryRequest{0, 60, 0, INT64_MAX, 1, 100, 0};
    tester.want_window = sdk::RecentWindowRequest{1, 0, 60, 0, 10'000 * 1'000'000'000LL};
    sdk::AsyncCtl* connection = connected ? r.ctl.get() : nullptr;
    const auto done = [&] { return !tester.history_answers.empty() && !tester.window_answers.empty(); };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !done() && std::chrono::steady_clock::now() < until;) {
      engine_polls_phase(r.polls, r.panels, connection, kMs);
      std::this_thread::yield();
    }
    EXPECT_EQ(tester.history_answers, std::vector<std::string>{"bars 4"});
    EXPECT_EQ(tester.window_answers, std::vector<std::string>{"bars 4"});
    EXPECT_EQ(overview_starts, 0);
    {
      std::lock_guard lock(run->reads_lock);
      EXPECT_EQ(run->detail_reads.size(), 2u);
    }
    if (connected) {
      ASSERT_TRUE(r.poll_until(kMs, [&] { return !docked.history_answers.empty(); }));
      EXPECT_EQ(docked.history_answers, std::vector<std::string>{"NoData"}) << "the connection's engine";
    } else {
      EXPECT_TRUE(docked.want_history.has_value()) << "no engine to ask: not even asked";
    }
    std::lock_guard lock(r.engine->reads_lock);
    EXPECT_EQ(r.engine->detail_reads.size(), connected ? 1u : 0u) << "the docked chart's only";
  }
}

}  // namespace
}  // namespace qx::app
