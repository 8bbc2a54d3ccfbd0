// The frame's timing marks, its end (slow frames, summary), the toasts, the
// performance values, the autosave timer, the bell's holds and perf.log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/frame/frame.hpp"
#include "app/frame/workers.hpp"
#include "app/start/perf_log.hpp"
#include "app/start/restart.hpp"
#include "core/idle_wait.hpp"
#include "scene/nav/tick_trace.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;

// A mark holds the whole microseconds since the mark before it, or since the frame's start for the
// first one.
TEST(FrameMarks, CapAndSaturation) {
  FrameTiming t;
  frame_start(t, 1'000'000, {});
  EXPECT_EQ(t.frame_index, 1u);
  mark_phase(t, "a", 1'002'999);          // 2.999 µs truncates to 2
  mark_phase(t, "b", 1'000'000);          // the clock stepped back: 0
  mark_phase(t, "c", 5'000'000'000'000);  // beyond 2^32 - 1 µs
  EXPECT_EQ(t.phase_marks[0].micros, 2u);
  EXPECT_EQ(t.phase_marks[1].micros, 0u);
  EXPECT_EQ(t.phase_marks[2].micros, 4'294'967'295u);
  // Three marks are already in the list, so 69 of these fill it to 72 and the other 31 are
  // dropped.
  for (int i = 0; i < 100; ++i) mark_phase(t, "x", 6'000'000'000'000 + i * 1000);
  EXPECT_EQ(t.phase_mark_count, 72u);
  mark_phase(t, "late", 7'000'000'000'000);
  EXPECT_EQ(t.last_mark_ns, 7'000'000'000'000) << "a full list still moves the last mark";
  EXPECT_EQ(kPhaseLabels.size(), 17u);
  EXPECT_STREQ(kPhaseLabels[7], "panels (dock, update, upload)");
}

// A frame is slow strictly above 33 ms, judged by its duration or by its marks: the first row sits
// on the limit both ways and stays quiet, while 33,001 µs of marks is enough in a frame of 1 ms.
// Frames start at 0 here, so the end time passed in is also the duration.
TEST(FrameEnd, SlowFrames) {
  const int64_t wall = 1'767'571'200'123'456'789;
  struct Case {
    int64_t frame_ns;
    std::vector<uint32_t> marks;
    bool slow;
  } cases[] = {
      {33'000'000, {20'000, 13'000}, false},
      {33'000'001, {}, true},
      {1'000'000, {33'001}, true},
      {1'000'000, {33'000}, false},
  };
  for (const auto& c : cases) {
    FrameTiming t;
    frame_start(t, 0, {});
    for (uint32_t m : c.marks) {
      // Written straight into the list, so the phase times are independent of the frame's own
      // clock values.
      t.phase_marks[t.phase_mark_count++] = {"p", m};
    }
    EXPECT_EQ(frame_end(t, c.frame_ns, wall, {}, {}).has_value(), c.slow) << c.frame_ns;
  }
  FrameTiming t;
  frame_start(t, 0, {true, 10, 4096, 8192});
  const char* labels[] = {"start", "engines", "keys", "top area", "panels", "dialogs", "windows", "after frame"};
  const uint32_t micros[] = {400, 40'000, 700, 900, 12'345, 500, 600, 800};
  // The line below names six phases, longest first. "dialogs" with 500 µs would be the seventh and
  // is left out, as is "start" with 400 µs.
  for (int i = 0; i < 8; ++i) t.phase_marks[t.phase_mark_count++] = {labels[i], micros[i]};
  // The process counters are reported as differences from those given at the frame's start: page
  // faults 13 - 10 = 3, read 3 KB, written 1 KB. The last three figures are printed as they are.
  auto line = frame_end(t, 57'400'000, wall, {true, 13, 4096 + 3 * 1024, 8192 + 1024}, {1, 2, 3});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "2026-01-05T00:00:00.123456789Z slow frame 57.4 ms: engines 40.0, panels 12.3, top area 0.9, after frame "
            "0.8, keys 0.7, windows 0.6 | page faults +3, read 3 KB, written 1 KB, saves queued 1, slow saves 2, "
            "failed saves 3");
  EXPECT_EQ(t.slow_frames, 1u);
  // The ring holds microseconds, so 57,400,000 ns is stored as 57,400.
  EXPECT_EQ(t.frame_time_ring.back(), 57'400u);
  // No phase of 500 µs: the line ends at " ms:".
  FrameTiming q;
  frame_start(q, 0, {});
  q.phase_marks[q.phase_mark_count++] = {"start", 499};
  EXPECT_EQ(*frame_end(q, 40'000'000, wall, {}, {}), "2026-01-05T00:00:00.123456789Z slow frame 40.0 ms:");
}

TEST(FrameEnd, SummaryLineEmptiesTheRing) {
  FrameTiming t;
  // Of the values 1 to 10, index round(0.5 × 9) = 5 holds 6, the p50 expected below; p99 rounds
  // 8.91 up to index 9, which holds 10.
  for (uint32_t v = 1; v <= 10; ++v) t.frame_time_ring.push_back(v);
  SummaryFigures f{300u << 20, 200u << 20, 17, 4};
  const std::string line = frame_summary_line(t, 0, f);
  EXPECT_TRUE(
      line.starts_with("1970-01-01T00:00:00.000000000Z summary private=300MB ws=200MB threads=17 frames=10 "
                       "p50=6us p99=10us p999=10us max=10us slow=0 mirror="))
      << line;
  EXPECT_NE(line.find(" slow_saves=4 "), std::string::npos);
  // Each summary covers the frames since the one before, so writing the line has to clear the
  // ring.
  EXPECT_TRUE(t.frame_time_ring.empty());
  // The caches, scenes and GPU figures as the App measured them.
  f.mirror_bytes = 1'572'864, f.fp_mirror_bytes = 0, f.heat_bytes = 3'670'016;
  // Megabytes are units of 1,048,576 bytes with one decimal: 1,572,864 gives 1.5 and 104,858 gives
  // 0.1.
  f.window_bars = 1'200, f.scene_quads = 45'678;
  f.gpu_buffer_bytes = 104'858, f.gpu_image_bytes = 16'777'216, f.atlas_bytes = 4'194'304, f.queue_max = 12;
  EXPECT_NE(frame_summary_line(t, 0, f).find(
                " mirror=1.5MB fp_mirror=0.0MB heat=3.5MB window_bars=1200 scene_quads=45678 gpu_buf=0.1MB "
                "gpu_img=16.0MB atlas=4.0MB queue_max=12 "),
            std::string::npos);
  // The last size measurement's recorder figures and its stores end the line.
  f.backpressure_ns = 2'340'000;
  f.rec_dropped = 7;
  // Each store prints its name, then rows, a second count and megabytes of the tape, the marks,
  // and one entry per series. The second store has no series, and the space after its marks
  // remains before the bracket.
  f.stores = {{"BTCUSDT", 1200, 30, 5u << 20, 4, {{"1 minute", 500, 20, 2u << 20}, {"100 trades", 8, 0, 0}}},
              {"ETHUSDT", 0, 0, 0, 0, {}}};
  const std::string full = frame_summary_line(t, 0, f);
  EXPECT_TRUE(
      full.ends_with(" backpressure=2.3ms rec_dropped=7 slow_saves=4 BTCUSDT[tape 1200+30/5MB marks 4 "
                     "1 minute=500b/20c/2MB 100 trades=8b/0c/0MB] ETHUSDT[tape 0+0/0MB marks 0 ]"))
      << full;
}

// The minute runs from last_summary_ns, so 61 s is the first due moment. Asking does not restart
// it: the same timer is due at 61 s and again one frame later. A refresh frame puts the summary
// off however late it is, as the row at 99 s shows.
TEST(FrameEnd, TheMinutesSummaryWaitsForAFrameThatRefreshedNoStatistics) {
  FrameTiming t;
  t.last_summary_ns = 1'000'000'000;
  const struct {
    int64_t now;
    bool refreshed;
    bool due;
  } cases[] = {
      {60'999'999'999, false, false},                                 // not a minute yet
      {61'000'000'000, false, true},  {61'000'000'000, true, false},  // the diagnostics window's refresh frame
      {61'016'666'667, false, true},                                  // the next frame then writes it
      {99'000'000'000, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(frame_summary_due(t, c.now, c.refreshed), c.due) << c.now << (c.refreshed ? " refreshed" : "");
}

TEST(FrameEnd, SlowTraceFirstFiftyThenEveryHundredth) {
  // The slow-frame count lives outside the test, so it is cleared here; otherwise slow frames
  // traced earlier in the process would shift which ones are written.
  frame_slow_trace_reset();
  // Exactly 33 ms is not slow and does not count, so the loop below starts at the first slow
  // frame.
  EXPECT_FALSE(frame_slow_trace(33'000'000, 0));
  std::vector<uint64_t> written;
  for (int i = 1; i <= 300; ++i)
    if (frame_slow_trace(40'000'000, 12'340'000)) written.push_back(i);
  // Frames 1 to 50, then 100, 200 and 300, make 53.
  ASSERT_EQ(written.size(), 53u);
  EXPECT_EQ(written[49], 50u);
  EXPECT_EQ(written[50], 100u);
  EXPECT_EQ(written[52], 300u);
  frame_slow_trace_reset();
  // Milliseconds are rounded to one decimal, 40.06 to 40.1 and 12.34 to 12.3, and the total
  // restarts at 1 after the reset.
  EXPECT_EQ(*frame_slow_trace(40'060'000, 12'340'000), "frame_slow ms=40.1 chrome_ms=12.3 slow_total=1");
}

// A child id depends on both the name and the number, and is the same on repeated calls.
TEST(BarContext, IdsPerPanelAndSizeScale) {
  EXPECT_EQ(ui_child_id("bar_context", 7), ui_child_id("bar_context", 7));
  EXPECT_NE(ui_child_id("bar_context", 7), ui_child_id("bar_context", 8));
  EXPECT_NE(ui_child_id("bar_context", 7), ui_child_id("last_time_bars", 7));
  EXPECT_EQ(size_scale_of(0), 1);
  EXPECT_EQ(size_scale_of(8), 100'000'000);
  // Ten to the 18th is the largest power of ten that int64_t can hold; beyond it the scale falls
  // back to 1.
  EXPECT_EQ(size_scale_of(18), 1'000'000'000'000'000'000);
  EXPECT_EQ(size_scale_of(19), 1) << "a power that does not fit in 64 bits";
}

TEST(Toasts, AtMostSixForFiveSeconds) {
  std::vector<Toast> list;
  // The seventh push drops the oldest toast, "t0".
  for (int i = 0; i < 7; ++i) push_toast(list, "t" + std::to_string(i), 1000 + i);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list.front().text, "t1");
  EXPECT_EQ(list.front().expires_ns, 1001 + 5'000'000'000);
  // An empty text is a toast like the others and pushes "t1" out, leaving "t2" to "t6" and itself.
  push_toast(list, "", 2000);
  EXPECT_EQ(list.back().text, "");
  expire_toasts(list, 1001 + 4'999'999'999);
  EXPECT_EQ(list.size(), 6u);
  // A toast goes at the very nanosecond it expires: "t2" and "t3", pushed at 1002 and 1003, are
  // both gone.
  expire_toasts(list, 1003 + 5'000'000'000);
  EXPECT_EQ(list.front().text, "t4");
}

TEST(Toasts, EachPushIsItsOwnToastARenewalMovesTheOneOnScreen) {
  // Two orders sent are two toasts, as any two pushes are.
  std::vector<Toast> list;
  push_toast(list, "Order sent", 1);
  push_toast(list, "Order sent", 2);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.back().expires_ns, 2 + kToastLifeNs);
  // A message a held gesture repeats every frame is renewed in place of a new one.
  for (int i = 0; i < 60; ++i) push_or_renew_toast(list, "heat.hi_pct must be above heat.lo_pct", 100 + i);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.front().text, "Order sent");
  EXPECT_EQ(list.back().expires_ns, 159 + kToastLifeNs);
  push_or_renew_toast(list, "Order sent", 500);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.back().text, "Order sent") << "renewed and moved to the newest place";
  EXPECT_EQ(list.back().expires_ns, 500 + kToastLifeNs);
  // The front one expiring at 2 plus the lifetime shows that the older of the pair, pushed at 1,
  // was the one renewed.
  EXPECT_EQ(list.front().expires_ns, 2 + kToastLifeNs)
      << "one of the two equal texts is renewed, the other keeps its time";
}

// Setting names match case-sensitively: "Max" gives the balanced values, as an unset one does. The
// mode, pause and rates are process-wide, so each row overwrites the one before and the test
// leaves the balanced values behind.
TEST(PerformanceMode, Values) {
  struct Case {
    std::optional<std::string> setting;
    uint8_t mode;
    int64_t pause;
    uint32_t rate;
  } cases[] = {{"max", 0, 0, 100},
               {"light", 2, 10'000'000, 25},
               {"balanced", 1, 5'000'000, 50},
               {"Max", 1, 5'000'000, 50},
               {std::nullopt, 1, 5'000'000, 50}};
  for (const auto& c : cases) {
    set_performance_mode(performance_mode_of(c.setting));
    EXPECT_EQ(performance_mode.load(), c.mode);
    EXPECT_EQ(core::process_idle_wait_ns().load(), uint64_t(c.pause));
    EXPECT_EQ(panel_rate.load(), c.rate);
    EXPECT_EQ(core::process_detail_percent().load(), c.rate) << "the charts' history budgets";
  }
}

// Each change restarts the one-second wait, so a burst is saved once, counted from its last change
// at 0.9 s.
TEST(Autosave, OnceAfterTheLastChangeOfABurst) {
  AutosaveTimer t;
  const int64_t s = 1'000'000'000;
  t.note_change(0);
  t.note_change(s / 2);
  t.note_change(9 * s / 10);
  EXPECT_FALSE(t.due(9 * s / 10 + s));  // exactly one second: not yet
  EXPECT_TRUE(t.due(9 * s / 10 + s + 1));
  // The true answer above used up the pending change; without a new one the timer stays quiet.
  EXPECT_FALSE(t.due(10 * s));
}

TEST(Bell, Holds) {
  PresentPacing p;
  p.mailbox = true;
  p.period_ns = 16'666'667;
  p.frame_start_ns = 1'000'000'000;
  // The hold lasts until half a period after the frame's start: 8,333,333 - 2,000,000 ns already
  // passed.
  EXPECT_EQ(bell_present_hold(p, 1'002'000'000), 6'333'333);
  p.period_ns = 0;
  // Without a known period the hold ends 4 ms after the frame's start, so 2 ms remain here, and 5
  // ms in it is 0 rather than negative.
  EXPECT_EQ(bell_present_hold(p, 1'002'000'000), 2'000'000);
  EXPECT_EQ(bell_present_hold(p, 1'005'000'000), 0);
  p.mailbox = false;
  EXPECT_EQ(bell_present_hold(p, 1'000'000'000), 0);
  struct Case {
    uint8_t mode;
    bool unfocused;
    int64_t hold;
  } cases[] = {{0, true, 0}, {1, false, 0}, {1, true, 40'000'000}, {2, false, 23'333'333}, {2, true, 90'000'000}};
  // 10 ms have passed since the earlier time, so the holds of 40, 23.3 and 90 ms mean intervals of
  // 50, 33.3 and 100 ms. Mode 0 never holds here, and mode 1 only when unfocused.
  for (const auto& c : cases)
    EXPECT_EQ(bell_interval_hold(c.mode, c.unfocused, 100'000'000, 110'000'000), c.hold) << int(c.mode);
}

std::string read_all(const fs::path& p) {
  // A file that cannot be opened reads as empty text, so a missing generation fails the comparison
  // instead of throwing.
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(PerfLog, RotatesAtOneMebibyteKeepingThreeGenerations) {
  // The process id keeps test runs at the same time apart; a leftover directory with the same id
  // is removed first.
  const fs::path dir = fs::temp_directory_path() / ("qx_perf_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path live = dir / "perf.log";
  // Exactly 1,048,575 bytes: the next line is appended.
  std::ofstream(live) << std::string(kPerfLogRotateBytes - 1, 'a');
  std::ofstream(dir / "perf.log.1") << "one";
  std::ofstream(dir / "perf.log.2") << "two";
  {
    // The log is destroyed at the end of this block, before the files are looked at, so the line
    // sent must be on disk by then.
    auto log = PerfLog::start(dir.string());
    ASSERT_TRUE(log);
    log->send("x");
  }
  // "x" and its newline add two bytes to a file one byte under the limit. The size before the
  // write decides, so a file may end slightly above the limit.
  EXPECT_EQ(fs::file_size(live), kPerfLogRotateBytes + 1);
  EXPECT_FALSE(fs::exists(dir / "perf.log.3"));
  // Now at 1,048,577 bytes: the next line starts a new file.
  {
    auto log = PerfLog::start(dir.string());
    log->send("fresh");
    log->send("second");
  }
  EXPECT_EQ(read_all(live), "fresh\nsecond\n");
  // Every generation moved up one number: the full live file became .1, "one" moved to .2 and
  // "two" to .3.
  EXPECT_EQ(fs::file_size(dir / "perf.log.1"), kPerfLogRotateBytes + 1);
  EXPECT_EQ(read_all(dir / "perf.log.2"), "one");
  EXPECT_EQ(read_all(dir / "perf.log.3"), "two");
  fs::remove_all(dir);
}

TEST(GpuPoller, PollsAfterSubmissionsAndStops) {
  // Declared outside the block so that it outlives the poller, and atomic because the poller calls
  // back from its own thread.
  std::atomic<int> device_polls{0};
  {
    GpuPoller p([&] { device_polls.fetch_add(1); });
    p.submitted();
    // The poll happens on another thread at no fixed moment, so the test yields until one is
    // counted. The 60 s limit turns a poller that never polls into a failed check instead of a
    // hang.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         p.polls() == 0 && std::chrono::steady_clock::now() < until;)
      std::this_thread::yield();
    EXPECT_GE(p.polls(), 1u);
  }  // the destructor stops and joins without a further submission
  EXPECT_GE(device_polls.load(), 1);
}

// A failed memory query or thread count publishes zeros for its part, not the figures
// of the sample before.
TEST(ProcSampler, AFailedQueryPublishesZerosForItsPart) {
  ProcSample s;
  proc_sample_store(s, ProcMemory{100, 200, 300}, 7u);
  EXPECT_EQ(s.private_bytes, 100u);
  EXPECT_EQ(s.working_set, 200u);
  EXPECT_EQ(s.peak_working_set, 300u);
  EXPECT_EQ(s.thread_count, 7u);
  proc_sample_store(s, std::nullopt, 8u);
  EXPECT_EQ(s.private_bytes, 0u);
  EXPECT_EQ(s.working_set, 0u);
  EXPECT_EQ(s.peak_working_set, 0u);
  EXPECT_EQ(s.thread_count, 8u);
  // The other way round: a missing thread count clears only that figure, and the new memory
  // figures are still stored.
  proc_sample_store(s, ProcMemory{1, 2, 3}, std::nullopt);
  EXPECT_EQ(s.working_set, 2u);
  EXPECT_EQ(s.thread_count, 0u);
}

TEST(ProcSampler, SamplesThisProcess) {
  ProcSample s;
  proc_sample_now(s);
  EXPECT_GT(s.private_bytes, 0u);
  EXPECT_GT(s.working_set, 0u);
  EXPECT_GE(s.peak_working_set, s.working_set);
  EXPECT_GE(s.thread_count, 1u);
  // Every thread of the process counts, this one and any other.
  const uint32_t alone = s.thread_count;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread other([&] {
    std::unique_lock g(m);
    // The predicate covers both spurious wakeups and a notify that comes before this thread waits.
    // Until done is set the thread stays alive, so the second sample has to count it.
    cv.wait(g, [&] { return done; });
  });
  proc_sample_now(s);
  // This must stay a non-fatal check: a fatal one would return with the thread still joinable, and
  // its destructor would end the process.
  EXPECT_GE(s.thread_count, alone + 1) << "the other thread is not counted";
  {
    std::lock_guard g(m);
    done = true;
  }
  cv.notify_all();
  other.join();
}

}  // namespace
}  // namespace qx::app
