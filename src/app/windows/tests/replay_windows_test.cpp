// The replay window and the import wizard without a screen: the list worker, the
// open-file dialog's answers, a whole import of a sample file and its replay, and
// the failures of workers that end without answering.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/windows/open_dialog.hpp"
#include "app/windows/replay_windows.hpp"
#include "imgui_test_context.hpp"

namespace qx::app::windows {
namespace {
namespace fs = std::filesystem;
using namespace replay_ui;

// Plays the user's part: each call hands over whatever answers the test queued and leaves the
// queue at its defaults, so one queued click reaches exactly one frame. The counters tell whether
// a window's body was called at all.
struct DrivenBody final : ReplayWindowsBody {
  ReplayWindowAnswers next;
  ImportWizardAnswers next_wizard;
  int replays = 0, wizards = 0;
  void replay(ReplayBlock&, bool, const std::string&, ReplayWindowAnswers& a) override {
    ++replays;
    a = std::exchange(next, {});
  }
  void wizard(ImportSession&, bool, ImportWizardAnswers& a) override {
    ++wizards;
    a = std::exchange(next_wizard, {});
  }
};

// Keeps the reply senders instead of opening anything, so a test decides when a dialog answers.
// Destroying a kept sender is how a test cancels its dialog.
struct FakeDialog final : OpenFileDialog {
  std::vector<import::OneShotSender<std::string>> pending;
  std::string title;
  bool start(std::string t, std::vector<FileFilter>, import::OneShotSender<std::string> reply) override {
    title = std::move(t);
    pending.push_back(std::move(reply));
    return true;
  }
};

// Keeps the entry list along with the request, because a request names its entry by index and
// means nothing without the list it was made from.
struct RecordingStarter final : ReplayStarter {
  std::vector<ReplayRequest> started;
  std::vector<ReplayEntry> entries;
  std::optional<std::string> start(const std::vector<ReplayEntry>& e, const ReplayRequest& r) override {
    entries = e;
    started.push_back(r);
    return std::nullopt;
  }
};

class ReplayWindows : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run side by side out of each
    // other's files.
    dir = fs::temp_directory_path() / ("qx_replay_windows_" + std::to_string(::getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that ended before TearDown may have left a folder of this
    // name.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The environment points at the fixture's own members, which are declared before it and so
    // outlive it.
    env = {dir.string(), &body, &dialog, &starter};
  }
  void TearDown() override { fs::remove_all(dir); }
  bool frame() {
    bool busy = false;
    ui.frame([&] { busy = replay_windows_frame(st, env, toasts); });
    return busy;
  }
  // Frames until `done` holds, with a generous deadline.
  bool frames_until(const std::function<bool()>& done) {
    // The condition is read after a frame, since it is the frame that takes a worker's answer into
    // the state. The steady clock keeps the deadline right when the wall clock is changed.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
      frame();
      if (done()) return true;
      std::this_thread::yield();
    }
    return false;
  }
  test::ImGuiTestContext ui;
  fs::path dir;
  DrivenBody body;
  FakeDialog dialog;
  RecordingStarter starter;
  ReplayWindowsEnv env;
  ReplayWindowsState st;
  std::vector<std::string> toasts;
};

TEST_F(ReplayWindows, FirstOpeningListsOnceAndReopeningListsNothing) {
  frame();
  EXPECT_FALSE(st.list_rx) << "closed: no worker";
  st.data.replay.window_open = true;
  EXPECT_TRUE(frame()) << "the list worker runs: repaint";
  EXPECT_EQ(body.replays, 1);
  ASSERT_TRUE(frames_until([&] { return st.data.replay.list_loaded; }));
  EXPECT_FALSE(st.list_rx);
  EXPECT_TRUE(st.data.replay.entries.empty());
  body.next.open_file = false;
  st.data.replay.window_open = false;
  frame();
  st.data.replay.window_open = true;
  EXPECT_FALSE(frame()) << "reopened after the list was read: no worker, no repaint";
  EXPECT_FALSE(st.list_rx);
}

TEST_F(ReplayWindows, OpenFileKeepsOnlyTheNewestDialogAndCancelChangesNothing) {
  st.data.replay.window_open = true;
  // With the list marked as read no list worker starts, so the dialog is the only thing under
  // test.
  st.data.replay.list_loaded = true;
  body.next.open_file = true;
  frame();
  body.next.open_file = true;
  frame();
  ASSERT_EQ(dialog.pending.size(), 2u);
  EXPECT_EQ(dialog.title, "Import a market-data file");
  // The second opening replaced the receiver in st.open_rx, so a late answer to the first dialog
  // has nowhere to go and send returns false.
  EXPECT_FALSE(dialog.pending[0].send("/first.csv")) << "the first dialog's receiver was released";
  dialog.pending.clear();  // the second dialog is cancelled: its sender goes without answering
  frame();
  EXPECT_FALSE(st.open_rx);
  EXPECT_FALSE(st.data.import);
  EXPECT_TRUE(toasts.empty());
}

TEST_F(ReplayWindows, WorkersThatEndWithoutAnsweringAreFailures) {
  {
    // The sender dies at the end of this block while the receiver lives on in the state, just as
    // when a worker ends without a result.
    auto [tx, rx] = import::one_shot_channel<std::vector<ReplayEntry>>();
    st.list_rx.emplace(std::move(rx));
  }
  frame();
  EXPECT_FALSE(st.list_rx);
  EXPECT_TRUE(st.data.replay.list_loaded) << "not started again every frame";
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0], kReplayListFailed);
  // A worker that never answers leaves the frame as it was, busy but not waiting.
  auto [tx, rx] = import::one_shot_channel<std::vector<ReplayEntry>>();
  // This sender lives until the test returns, so the channel stays open and empty. The toast count
  // below stays at the one from the first failure.
  st.list_rx.emplace(std::move(rx));
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(frame());
  EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(ReplayWindows, SampleImportedThenReplayedAtMaxSpeed) {
  st.data.replay.window_open = true;
  st.data.replay.speed_index = 12;  // past the table: "Max"
  body.next.sample = 0;
  frame();
  ASSERT_TRUE(st.data.import) << "the sample opens the wizard";
  EXPECT_TRUE(fs::exists(dir / "replay" / "samples" / "sample_trades_with_side.csv"));
  ASSERT_TRUE(frames_until([&] { return st.data.import->detection.has_value(); }));
  // Only the first frame of the loop sees this click; later frames get default answers, so the
  // import is asked for once.
  body.next_wizard.import = true;
  // Only success ends the loop: a failed import runs to the deadline, and its message is then
  // printed.
  ASSERT_TRUE(frames_until([&] { return std::holds_alternative<ImportDone>(st.data.import->phase); }))
      << (std::holds_alternative<ImportFailed>(st.data.import->phase)
              ? std::get<ImportFailed>(st.data.import->phase).message
              : "");
  // A copy, because the next frame closes the wizard and destroys the detection it comes from.
  const std::string symbol = st.data.import->detection->plan.symbol;
  ASSERT_FALSE(symbol.empty());
  body.next_wizard.replay_symbol = symbol;
  frame();
  EXPECT_FALSE(st.data.import) << "the wizard closes";
  ASSERT_EQ(starter.started.size(), 1u);
  const ReplayRequest& r = starter.started[0];
  ASSERT_LT(r.entry, starter.entries.size());
  EXPECT_EQ(starter.entries[r.entry].venue, core::VenueCode::Imported);
  EXPECT_EQ(starter.entries[r.entry].symbol, symbol);
  EXPECT_EQ(r.day, 0u);
  // The index 12 set above arrives as speed 7.
  EXPECT_EQ(r.speed, 7u);
  EXPECT_EQ(st.data.replay.entry_index, r.entry);
}

TEST_F(ReplayWindows, ClosingTheWizardCancelsARunningImport) {
  st.data.replay.window_open = true;
  body.next.sample = 3;
  frame();
  ASSERT_TRUE(frames_until([&] { return st.data.import && st.data.import->detection.has_value(); }));
  body.next_wizard.import = true;
  frame();
  auto* running = std::get_if<ImportImporting>(&st.data.import->phase);
  // The worker may finish before the phase is looked at, and then there is nothing left to cancel.
  if (!running) GTEST_SKIP() << "the import ended within one frame";
  // Held apart from the phase, which goes away with the wizard, so that the cancel flag can still
  // be read afterwards.
  auto progress = running->progress;
  body.next_wizard.close = true;
  frame();
  EXPECT_TRUE(progress->cancel.load());
  EXPECT_FALSE(st.data.import);
}

TEST(FileFilters, ExtensionsIgnoreLetterCase) {
  const FileFilter market{"Market data", {".csv", ".txt", ".tsv"}};
  EXPECT_TRUE(file_filter_accepts(market, "trades.CSV"));
  EXPECT_TRUE(file_filter_accepts(market, "a.tsv"));
  // Only the end of the name counts: ".csv" in the middle does not help a name that ends in ".gz".
  EXPECT_FALSE(file_filter_accepts(market, "a.csv.gz"));
  // A filter with no extensions takes every name.
  EXPECT_TRUE(file_filter_accepts({"All files", {}}, "anything"));
}

}  // namespace
}  // namespace qx::app::windows
