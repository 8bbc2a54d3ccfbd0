// The lake load start and intake, the worker frame and the live rows merge.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "macro/ui/shell/shell.hpp"
#include "test_support.hpp"

namespace qx::macro_ui {
namespace {

using testing::Clock;
using testing::Spawns;

LakeSnapshot snapshot_named(std::string root) {
  LakeSnapshot s;
  s.lake_root = std::move(root);
  return s;
}

// Bodies run at once by default here, so when macro_lake_load_start returns the job has already
// answered. The answer then waits in the channel until macro_lake_poll takes it in. A test that
// needs a load still under way sets run_now to false first.
struct LoadTest : ::testing::Test {
  std::shared_ptr<Spawns> spawns = std::make_shared<Spawns>();
  std::shared_ptr<Clock> clock = std::make_shared<Clock>();
  MacroTabState s = testing::state_with(spawns, clock);
  std::vector<LakeMessage> answers;  // what the next loads answer, in order
  int64_t seen_as_of = -1;
  void SetUp() override {
    // Each run takes the front of answers without a check for empty, so a test must queue one
    // answer for every load whose body runs. A refused or held start uses none.
    s.lake_job = [this](const std::string&, const std::string&, int64_t as_of) {
      seen_as_of = as_of;
      LakeMessage m = answers.front();
      answers.erase(answers.begin());
      return m;
    };
  }
};

TEST_F(LoadTest, ASnapshotArrivesOnTheNamedThreadAndAdvancesTheGeneration) {
  answers.push_back(snapshot_named("/lake/a"));
  s.opened_at = clock->now;
  macro_lake_load_start(s);
  EXPECT_EQ(spawns->names, std::vector<std::string>{"qx-macro-load"});
  EXPECT_EQ(seen_as_of, s.wall_now_ns()) << "the cutoff is the App's clock at the start";
  // The job has already run by now, so the clock moves between the answer and the poll. The 25 ms
  // expected below therefore shows that the time is taken when the snapshot is taken in, counted
  // from opened_at.
  clock->advance_ms(25);
  macro_lake_poll(s);
  ASSERT_TRUE(s.snapshot);
  EXPECT_EQ(s.snapshot->lake_root, "/lake/a");
  EXPECT_FALSE(s.lake_rx);
  EXPECT_EQ(s.lake_generation, 1u);
  EXPECT_DOUBLE_EQ(*s.first_snapshot_ms, 25.0);
  EXPECT_TRUE(macro_lake_done(s));
}

TEST_F(LoadTest, AStartWhileALoadIsPendingDoesNothing) {
  spawns->run_now = false;
  macro_lake_load_start(s);
  // Set by hand as a marker. A real start resets the lab, so the flag surviving the second call
  // shows that the call returned before the reset, not just that it spawned nothing.
  s.lab.catalogue_started = true;
  macro_lake_load_start(s);
  EXPECT_EQ(spawns->names.size(), 1u);
  EXPECT_TRUE(s.lab.catalogue_started) << "no reset without a new load";
  macro_lake_poll(s);
  EXPECT_TRUE(s.lake_rx) << "a running worker changes nothing";
  EXPECT_FALSE(macro_lake_done(s));
}

TEST_F(LoadTest, AnErrorKeepsTheLastGoodDataAndAReloadResetsTheLab) {
  // The first load brings the snapshot and generation 1, the second the error. What is set between
  // them belongs to the old data, and the second start must clear it before any answer is polled,
  // while the snapshot itself stays.
  answers = {snapshot_named("/lake/a"), std::unexpected(std::string("lake summary thread panicked"))};
  macro_lake_load_start(s);
  macro_lake_poll(s);
  s.lab.catalogue_started = true;
  s.lab.replay_date = "2021-05-04";
  s.lab.replay.part.error = "date must be YYYY-MM-DD";
  s.analysis.started = true;
  s.compare = std::unexpected(std::string("comparison failed"));
  macro_lake_load_start(s);
  EXPECT_FALSE(s.compare);
  EXPECT_FALSE(s.lab.catalogue_started);
  EXPECT_EQ(s.lab.replay_date, "2020-03-16");
  EXPECT_FALSE(s.lab.replay.part.error);
  EXPECT_FALSE(s.analysis.started);
  macro_lake_poll(s);
  EXPECT_EQ(s.lake_error, "lake summary thread panicked");
  ASSERT_TRUE(s.snapshot);
  EXPECT_EQ(s.snapshot->lake_root, "/lake/a");
  EXPECT_EQ(s.lake_generation, 1u);
}

TEST_F(LoadTest, AWorkerThatEndsWithoutAnAnswerIsReported) {
  // The job throws, so nothing is sent and the poll finds the channel closed. The user sees a
  // fixed text rather than the exception's own, and lake_rx is emptied, as a receiver left there
  // would count as a pending load.
  s.lake_job = [](const std::string&, const std::string&, int64_t) -> LakeMessage { throw std::runtime_error("boom"); };
  macro_lake_load_start(s);
  macro_lake_poll(s);
  EXPECT_EQ(s.lake_error, "Lake worker disconnected");
  EXPECT_FALSE(s.lake_rx);
  EXPECT_FALSE(s.snapshot);
}

TEST_F(LoadTest, AFailedFirstStartIsRetriedOnTheNextFrame) {
  answers.push_back(snapshot_named("/lake/a"));
  // One refusal: the first frame's start fails and lake_started stays false, which is what lets
  // the second frame try again. The refused body never ran, so the one queued answer is still
  // there for the retry.
  spawns->failures_left = 1;
  s.open = true;
  macro_shell_begin(s, {}, {});
  EXPECT_EQ(s.lake_error, "Resource temporarily unavailable");
  EXPECT_FALSE(s.lake_started);
  macro_shell_begin(s, {}, {});
  EXPECT_TRUE(s.lake_started);
  EXPECT_FALSE(s.lake_error);
  EXPECT_TRUE(s.snapshot) << "the same frame polls what the worker sent";
}

// A thread that cannot be started is told as the system's message and its code.
TEST(WorkerFrame, AFailedThreadStartSaysTheSystemErrorAndItsCode) {
  // The numbers in the texts are Linux's errno values, and the words before them are its C
  // library's messages, so this table holds for that platform.
  const struct {
    int code;
    const char* text;
  } cases[] = {{EAGAIN, "Resource temporarily unavailable (os error 11)"},
               {ENOMEM, "Cannot allocate memory (os error 12)"},
               {EPERM, "Operation not permitted (os error 1)"}};
  for (const auto& c : cases)
    EXPECT_EQ(macro_thread_error_text(std::error_code(c.code, std::system_category())), c.text);
}

TEST(WorkerFrame, ADroppedReceiverDiscardsTheAnswer) {
  auto spawns = std::make_shared<Spawns>();
  spawns->run_now = false;
  std::atomic<int> repaints = 0;
  auto repaint = std::make_shared<RepaintHandle>([&] { ++repaints; });
  {
    // The receiver lives just for this block while the body is still held. When the body runs
    // further down its send has nobody to reach, and it must neither block nor throw.
    auto rx = macro_worker_start<int>(
        testing::spawner(spawns), "qx-macro-lab-replay", [] { return 7; }, repaint);
    ASSERT_TRUE(rx);
  }
  ASSERT_EQ(spawns->held.size(), 1u);
  spawns->held[0]();
  EXPECT_EQ(repaints, 1) << "the worker still finishes and asks for its repaint";
  repaint->disable();
  auto rx = macro_worker_start<int>(
      testing::spawner(spawns), "qx-macro-lab-replay", [] { return 8; }, repaint);
  spawns->held[1]();
  EXPECT_EQ(repaints, 1) << "a disabled handle reaches no toolkit";
  // The poll works on an optional slot because it empties the slot once the channel has ended,
  // which is how callers tell a pending run from a finished one.
  std::optional<WorkerReceiver<int>> slot = std::move(*rx);
  std::optional<int> got;
  EXPECT_EQ(macro_worker_poll(slot, got), PollOutcome::Ready);
  EXPECT_EQ(got, 8);
}

TEST(WorkerFrame, AThrowingJobClosesTheChannelOnARealThread) {
  // An exception that left a thread's body would end the whole process through std::terminate, so
  // this passes only if the worker frame catches it on the new thread and closes the channel
  // instead.
  auto rx = macro_worker_start<int>(
      macro_default_spawner(), "qx-macro-lab-explore", []() -> int { throw std::runtime_error("x"); }, nullptr);
  ASSERT_TRUE(rx);
  std::optional<WorkerReceiver<int>> slot = std::move(*rx);
  std::optional<int> got;
  PollOutcome o = PollOutcome::Waiting;
  // The bound only ends a hung run: under a loaded sanitizer build the thread can be late.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       o == PollOutcome::Waiting && std::chrono::steady_clock::now() < until;) {
    o = macro_worker_poll(slot, got);
    if (o == PollOutcome::Waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(o, PollOutcome::Disconnected);
  EXPECT_FALSE(slot);
}

// ---- live rows

macro::MacroObservation row(const std::string& key, int64_t day, double v) {
  static const macro::SharedOrigin origin =
      std::make_shared<const macro::ObservationOrigin>(macro::ObservationOrigin{"fred", "https://x", "abc"});
  constexpr int64_t d = 86'400'000'000'000;
  macro::MacroObservation o;
  o.series_key = std::make_shared<const std::string>(key);
  o.period_start = day * d;
  o.period_end = (day + 1) * d;
  o.published_at = o.ingested_at = o.vintage_at = (day + 1) * d;
  o.value = v;
  o.batch_id = 1;
  o.origin = origin;
  return o;
}

// Adds to the load fixture a book with one declared factor, so that batches have a history to land
// in. Rows under any other key find no factor here.
struct LiveRows : LoadTest {
  static constexpr const char* kKey = "DGS10|lin|D";
  void SetUp() override {
    LoadTest::SetUp();
    macro::FactorSpec spec;
    spec.label = "10y";
    spec.source = "fred";
    spec.key = kKey;
    // Day 20,000 in nanoseconds, later than the newest row the tests build, which is day 10,339.
    s.book = macro::factor_book_new({spec}, {}, macro::PriceSpec{}, int64_t(20'000) * 86'400'000'000'000, 0);
  }
  // Looks the history up afresh at each call and dereferences both the book and the found series,
  // so it must not be called once a test has reset the book.
  std::vector<macro::MacroObservation>& history() {
    return *macro::factor_book_history_mut(*s.book, macro::SeriesIdent{"fred", kKey});
  }
  // Writes straight into the history, past the channel and the merge, so neither rows_merged nor
  // lake_generation moves. fill(319) covers days 10,000 to 10,318.
  void fill(size_t n) {
    for (size_t i = 0; i < n; ++i) history().push_back(row(kKey, 10'000 + int64_t(i), 1.0));
  }
  // The channel is bounded, so a send can block when it is full. A test that sends and merges on
  // one thread has to stay under the bound, as the nine batches below do.
  void send(std::vector<macro::MacroObservation> rows, int64_t as_of) {
    s.rows->send(RowBatch{std::move(rows), as_of});
  }
};

TEST_F(LiveRows, EightBatchesAFrameTheNinthNext) {
  for (int i = 0; i < 9; ++i) send({row(kKey, 10'000 + i, double(i))}, 0);
  merge_live_rows(s);
  EXPECT_EQ(s.rows_merged, 8u);
  EXPECT_EQ(s.rows->size(), 1u);
  // One time is kept per batch, not per merge call: a single call has added eight.
  EXPECT_EQ(s.merge_times_ms.values.size(), 8u);
  merge_live_rows(s);
  EXPECT_EQ(s.rows_merged, 9u);
  EXPECT_EQ(history().size(), 9u);
  EXPECT_EQ(s.lake_generation, 9u);
}

TEST_F(LiveRows, ARevisionBehindAFullTailIsRefused) {
  // One short of the 320 kept, so the row of day 9,000 still fits and becomes the oldest. With the
  // tail full, day 8,000 is older than everything kept and is refused with a problem text. The
  // OTHER row has no factor and raises no problem. Both still count, which gives 1 + 2 = 3.
  fill(319);
  send({row(kKey, 9'000, 5.0)}, 0);
  merge_live_rows(s);
  EXPECT_TRUE(s.book->problems.empty());
  EXPECT_EQ(history().size(), 320u) << "319 rows take a revision of any age";
  send({row(kKey, 8'000, 5.0), row("OTHER|lin|D", 1, 1.0)}, 0);
  merge_live_rows(s);
  ASSERT_EQ(s.book->problems.size(), 1u);
  EXPECT_EQ(s.book->problems[0], "fred / DGS10|lin|D: revision older than the kept tail needs a full re-read");
  EXPECT_EQ(history().size(), 320u);
  EXPECT_EQ(s.rows_merged, 3u) << "dropped rows count too";
}

TEST_F(LiveRows, AMergeKeepsTheNewest320AndTheCutoffNeverGoesBack) {
  fill(320);
  const int64_t cutoff = s.book->cutoff;
  // Days 10,000 to 10,319 plus two new ones make 322 rows, so the two oldest go and day 10,002
  // becomes the first. The batch's as_of lies one nanosecond before the book's cutoff and must not
  // pull it back.
  send({row(kKey, 10'320, 2.0), row(kKey, 10'321, 3.0)}, cutoff - 1);
  merge_live_rows(s);
  EXPECT_EQ(s.book->cutoff, cutoff);
  ASSERT_EQ(history().size(), 320u);
  EXPECT_EQ(history().back().value, 3.0);
  EXPECT_EQ(history().front().period_start, row(kKey, 10'002, 0).period_start);
  // A batch without rows still carries its time, and that alone moves the cutoff forward.
  send({}, cutoff + 5);
  merge_live_rows(s);
  EXPECT_EQ(s.book->cutoff, cutoff + 5);
}

TEST_F(LiveRows, ABatchBeforeTheFirstSnapshotIsDroppedUncounted) {
  // Without a book there is nowhere to merge. The batch must still leave the channel, or the
  // writers would fill it and stall before the first load.
  s.book.reset();
  send({row(kKey, 1, 1.0)}, 0);
  merge_live_rows(s);
  EXPECT_EQ(s.rows_merged, 0u);
  EXPECT_EQ(s.rows->size(), 0u);
}

TEST_F(LiveRows, MergedRowsReachTheDeclaredRowsAndGauges) {
  s.snapshot = snapshot_named("/lake");
  fill(3);
  macro_derive_after_load(s);
  ASSERT_TRUE(s.decl_rows);
  ASSERT_EQ(s.decl_rows->size(), 1u);
  EXPECT_EQ(s.decl_rows->front().count, 3u);
  send({row(kKey, 10'003, 7.0)}, s.book->cutoff);
  merge_live_rows(s);
  ASSERT_TRUE(s.decl_rows);
  ASSERT_EQ(s.decl_rows->size(), 1u);
  EXPECT_EQ(s.decl_rows->front().count, 4u);
  EXPECT_EQ(s.decl_rows->front().last_value, 7.0);
  EXPECT_EQ(s.decl_rows->front().last_period, row(kKey, 10'003, 0).period_start);
  ASSERT_EQ(s.gauges.size(), 1u);
  ASSERT_EQ(s.gauges.front().trail.size(), 4u);
  EXPECT_EQ(s.gauges.front().trail.back(), 7.0f);
}

TEST_F(LiveRows, FourWritersNeverWaitLongOnAClosedTab) {
  // 4 writers x 40 batches is 160, well past the bound of 64: a closed tab that
  // drained nothing would leave them waiting for ever.
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      // Each writer has its own range of days, 100 apart, so the 160 rows are distinct periods and
      // none replaces another. That is why the history ends at exactly 160.
      for (int i = 0; i < 40; ++i) send({row(kKey, 10'000 + w * 100 + i, 1.0)}, 0);
    });
  s.open = false;
  while (s.rows_merged < 160) {
    macro_shell_begin(s, {}, {});
    std::this_thread::yield();
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(s.rows_merged, 160u);
  EXPECT_EQ(history().size(), 160u);
}

}  // namespace
}  // namespace qx::macro_ui

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "macro/ui/pages/lab.hpp"
#include "macro/ui/workers/analysis.hpp"

namespace qx::macro_ui {
namespace {

// The names of this process's threads, as the system shows them.
std::vector<std::string> thread_names() {
  std::vector<std::string> out;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // A thread can end between the listing and this open. The read then fails and an empty name is
    // added, which matches nothing looked for.
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(f, name);
    out.push_back(name);
  }
  ::closedir(d);
  return out;
}

// Real threads on the default spawner carry their names while they run.
TEST(WorkerThreads, NamedInProc) {
  std::atomic<bool> go{false};
  std::atomic<int> started{0};
  // Holds each job until go is set. A thread that had already ended would be gone from /proc, so
  // all three must be inside this wait when the names are read.
  auto wait = [&] {
    ++started;
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const ThreadSpawner spawn = macro_default_spawner();
  AnalysisSlot slot;
  analysis_worker_start(slot, spawn, nullptr, "/nowhere", [&](const std::string&, const AnalysisSend&) { wait(); });
  LabState lab = lab_state_default();
  ASSERT_TRUE(lab_replay_request(lab, "/nowhere", spawn, nullptr, [&](const std::string&, int64_t) {
    wait();
    return macro::TimedCard{std::string("none"), 0};
  }));
  ASSERT_TRUE(lab_explore_start(lab, "/nowhere", spawn, nullptr, [&](const ExploreRequest&) {
    wait();
    return macro::TimedCard{std::string("none"), 0};
  }));
  while (started < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::vector<std::string> names = thread_names();
  go = true;
  for (std::string_view want : {"qx-macro-analys", "qx-macro-lab-re", "qx-macro-lab-ex"})  // 15 characters kept
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  // Each ends without waiting for the UI; its answer waits in the channel.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       (slot.rx || lab.replay.rx || lab.explore.rx) && std::chrono::steady_clock::now() < until;) {
    analysis_slot_poll(slot);
    lab_slot_poll(lab.replay);
    lab_slot_poll(lab.explore);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The analysis job returned without sending anything, so its slot reports the ended text. The
  // replay job did answer, with a card holding a string instead of a result, and that string comes
  // back as the slot's error.
  EXPECT_EQ(slot.signals.error, std::string(kAnalysisEnded));
  EXPECT_EQ(lab.replay.part.error, "none");
}

}  // namespace
}  // namespace qx::macro_ui
