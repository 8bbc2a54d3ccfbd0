/*
 * Drives an export from the form's text to its result, without a window. begin_export either
 * returns a refusal and leaves the worker slot empty, or fills the slot with a worker whose
 * outcome one poll hands over while emptying the slot again. A worker dropped before its end goes
 * into a process-wide count until export_workers_finish has waited for it, so tests that run
 * earlier must leave none behind.
 */
#include "app/cloud/export_job.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "export/export.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;

std::optional<ExportPoll> wait_result(std::optional<ExportWorker>& w) {
  // The worker's thread is joined by the poll; joining here first waits for the event itself.
  if (w && w->thread.joinable()) w->thread.join();
  return poll_export_result(w);
}

TEST(ExportJob, ChecksTheFormBeforeStarting) {
  const ExportRecording rec{22, "BTCUSDT"};
  // An end given as a bare day includes that whole day, so 2026-09-30 to 2026-09-30 is a valid
  // range; with T00:00 typed, the end equals the start and is refused. The last folder is a
  // no-break space and an ideographic space in UTF-8: blank means more than ASCII spaces.
  const struct {
    std::optional<ExportRecording> rec;
    const char* from;
    const char* to;
    const char* folder;
    const char* status;
  } cases[] = {
      {std::nullopt, "2026-09-30", "2026-09-30", "/tmp", "Pick a recording first."},
      {rec, "2026-02-30", "2026-09-30", "/tmp", "The start date is not a date (use 2026-09-30)."},
      {rec, "2026-09-30", "30.09.2026", "/tmp", "The end date is not a date (use 2026-09-30)."},
      {rec, "2026-09-30", "2026-09-29", "/tmp", "The end date must not be before the start date."},
      // A typed end time is the end itself: the range would hold nothing.
      {rec, "2026-09-30 10:00", "2026-09-30 10:00", "/tmp", "The end date must not be before the start date."},
      {rec, "2026-09-30", "2026-09-30T00:00", "/tmp", "The end date must not be before the start date."},
      {rec, "2026-09-30", "2026-09-30", "   ", "Choose a folder to save in."},
      {rec, "2026-09-30", "2026-09-30", "\xC2\xA0\xE3\x80\x80", "Choose a folder to save in."},
  };
  for (const auto& c : cases) {
    std::optional<ExportWorker> w;
    EXPECT_EQ(begin_export({c.rec, c.from, c.to, 0, 10, 1, c.folder, "/nonexistent"}, w), c.status) << c.status;
    EXPECT_FALSE(w);
  }
}

TEST(ExportJob, AWorkerOutlivesItsWindowAndIsWaitedForAtTheEnd) {
  // An export held inside its run: dropping the window's worker (its App going after a
  // GPU loss) must not wait for it, and the end of the process does.
  std::mutex m;
  std::condition_variable cv;
  bool release = false, ended = false;
  {
    std::optional<ExportWorker> w(std::in_place);
    w->thread = std::thread([&] {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
      ended = true;
    });
    // The thread still waits for `release`, so a reset that joined it would hang here, and
    // destroying a joinable std::thread would terminate the process.
    w.reset();
  }
  // EXPECT rather than ASSERT: returning early would destroy `m` and `cv` while the thread still
  // uses them.
  EXPECT_EQ(export_workers_left(), 1u);
  {
    std::lock_guard lock(m);
    EXPECT_FALSE(ended);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(export_workers_finish(), 1u);
  // Read without the lock: the wait for the thread's end makes its write visible.
  EXPECT_TRUE(ended);
  EXPECT_EQ(export_workers_left(), 0u);
  EXPECT_EQ(export_workers_finish(), 0u);
}

TEST(ExportJob, TheOutputPathHasOneSlashBeforeTheName) {
  const struct {
    const char* folder;
    const char* path;
  } cases[] = {
      {"/home/you/exports", "/home/you/exports/a.parquet"},
      {"/home/you/exports/", "/home/you/exports/a.parquet"},
      {"/", "/a.parquet"},
      {"exports", "exports/a.parquet"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_output_path(c.folder, "a.parquet"), c.path) << c.folder;
}

TEST(ExportJob, AnExportWithoutDataLeavesNoFileAndSaysWhy) {
  // mkdtemp overwrites the X's in place, so it needs a writable buffer.
  std::string tmpl = (fs::temp_directory_path() / "qx_exp_XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  std::optional<ExportWorker> w;
  // The spaces around the start date must not matter, and "rec" is never created, so the run
  // itself fails, not the form check.
  const ExportForm form{ExportRecording{22, "BTCUSDT"}, " 2026-09-30 ",        "2026-09-30", 0, 10, 1,
                        (dir / "out").string(),         (dir / "rec").string()};
  EXPECT_EQ(begin_export(form, w), "Exporting...");
  ASSERT_TRUE(w);
  auto r = wait_result(w);
  ASSERT_TRUE(r);
  EXPECT_FALSE(w);
  EXPECT_FALSE(r->finished_toast);
  EXPECT_EQ(r->status, "no recording of binance/BTCUSDT between 2026-09-30T00:00:00Z and 2026-10-01T00:00:00Z under " +
                           (dir / "rec").string());
  EXPECT_FALSE(fs::exists(dir / "out" / "binance_BTCUSDT_trades_20260930_20260930.parquet"));
  EXPECT_FALSE(fs::exists(dir / "out" / "binance_BTCUSDT_trades_20260930_20260930.parquet.partial"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qx::app
