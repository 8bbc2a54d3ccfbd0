// The run dialog, the Saved runs window and the import of a dropped file in the
// real program under a virtual X server, each picture compared with its committed
// reference.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

// Where the scripts point (1280 × 800 window). The run dialog opens at (260, 70),
// 640 × 600; Saved runs at (260, 100), 900 × 560; the import window at (190, 60).
#define RUN_DIALOG_ABOUT_TAB "285 106"
#define RUN_DIALOG_COMMON_TAB "335 106"
#define RUN_DIALOG_INPUTS_TAB "387 106"
#define RUN_DIALOG_CANCEL "867 642"
#define RUN_DIALOG_FAST_PLUS "645 217"
#define RUN_DIALOG_NAME_HANDLE "522 164"
#define RUN_DIALOG_NAME_HANDLE_30 "552 164"
#define TESTER_STRATEGY_ROW "43 602"
#define BROWSER_STAR_ROW2 "305 218"
#define BROWSER_NET_HEADER "573 171"
#define BROWSER_TICK_ROW1 "278 193"
#define BROWSER_TICK_ROW2 "278 218"
#define BROWSER_COMPARE "710 139"
#define BROWSER_EXPORT_ROW1 "1067 194"
#define BROWSER_EXPORT_CSV "1109 225"
#define BROWSER_DELETE_ROW1 "1129 194"
#define BROWSER_REALLY_DELETE_ROW1 "988 213"
#define BROWSER_OPEN_ROW1 "962 194"
#define IMPORT_BUTTON "258 123"
#define IMPORT_PLAY "240 179"
#define SAMPLE_IMPORT_BUTTON "258 123"
#define IMPORT_CLOSE_BOX "1077 70"
#define IMPORT_TIME_UNIT "398 333"
#define IMPORT_TIME_TEXT "398 359"
#define IMPORT_TIME_SECONDS "398 378"

namespace {

namespace fs = std::filesystem;

class RunsWindowRun : public testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_.start("1600x1000x24"); }
  static void TearDownTestSuite() { xvfb_.stop(); }
  static qx::gui::test::XvfbSession xvfb_;
};
qx::gui::test::XvfbSession RunsWindowRun::xvfb_;

// A fresh folder for a scenario; its data folder is `data` inside it.
fs::path scenario_dir(const std::string& name) {
  const fs::path dir = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / name;
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  return dir;
}

// `data`: the data folder when not the scenario's own (a window that shows its path wants a fixed one).
void run_scenario(const fs::path& dir, const std::string& script, const std::string& commands,
                  const fs::path& data = {}) {
  std::ofstream(dir / "script.txt") << script;
  qx::app::test::scenario_folder(dir);
  const int rc = qx::app::test::run_program(
      {{QX_LAUNCHER, "--fund-off", "--data-dir", (data.empty() ? dir / "data" : data).string(), "--practice", "--size",
        "1280x800"},
       qx::app::test::scenario_env(
           dir, {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=2000", "QX_TEST_COMMANDS=" + commands}),
       true,
       dir / "stderr.txt"},
      std::chrono::seconds(300));
  ASSERT_EQ(rc, 0) << qx::app::test::read_text(dir / "stderr.txt");
}

// The toasts in the lower right come and go with the run's timing: they are left out of
// every comparison, as is anything more the scenario names.
void expect_like_reference(const fs::path& dir, const std::string& name, std::vector<qx::gui::MaskRect> masks = {}) {
  masks.push_back({990, 600, 290, 175});
  qx::app::test::expect_like_reference(dir / "shots" / (name + ".png"),
                                       fs::path(QX_RUNS_TESTS) / "data" / (name + ".png"), masks);
}

// A saved run folder as the tester writes it (run.json, trades.csv, journal.txt).
void write_run(const fs::path& runs, const std::string& folder, const std::string& strategy, const std::string& stamp,
               double net, int trades, const char* pf, double drawdown = 12.5, double win_rate = 0.5) {
  const fs::path d = runs / folder;
  fs::create_directories(d);
  std::ofstream(d / "run.json")
      << "{\"schema\": \"qx.run/1\", \"timestamp\": \"" << stamp << "\", \"strategy\": \"" << strategy
      << "\", \"strategy_file\": \"/strategies/" << strategy
      << ".vantle\", \"strategy_source_hash\": \"00000000000000aa\", \"run_hash\": "
         "\"1111222233334444\", \"instrument\": \"synth:BTCUSD\", \"symbol\": \"BTCUSD\", "
         "\"range\": \"2024-10-04\", \"mode\": \"Run without the chart\", \"speed\": \"Max\", "
         "\"inputs\": [{\"name\": \"fast\", \"text\": \"9\", \"value\": 9}], \"summary\": "
         "{\"net_profit\": "
      << net << ", \"trades\": " << trades << ", \"profit_factor\": " << pf << ", \"max_drawdown\": " << drawdown
      << ", \"win_rate\": " << win_rate
      << "}, \"note\": \"\", \"starred\": false, "
         "\"tags\": []}";
  std::ofstream(d / "trades.csv") << "n,instrument,side,entry_t,exit_t,size,entry_price,exit_price,pnl,fees,mae,mfe\n"
                                     "1,1,long,1728000000000000000,1728000600000000000,1,60000,60100,100.000000,"
                                     "1.000000,0.000000,0.000000\n";
  std::ofstream(d / "journal.txt") << "run start\nrun end";
}

// The run dialog: its three tabs, an edit dropped by Cancel, then reopened on the old values.
TEST_F(RunsWindowRun, TheRunDialogShowsItsTabsAndCancelDropsTheEdit) {
  const fs::path dir = scenario_dir("runs_dialog");
  std::ofstream(dir / "cross.vantle") << "// Two averages cross: buys the cross up, sells the cross down.\n"
                                         "strategy \"Cross\" with size = 0.01\n"
                                         "input fast = 9, \"Fast average\", min = 2, max = 50\n"
                                         "input slow = 21, \"Slow average\", min = 5, max = 200\n"
                                         "input stop_ticks = 40, \"Stop (ticks)\", min = 1\n"
                                         "f = ema(close, fast)\ns = ema(close, slow)\n"
                                         "if crosses_above(f, s) and position.is_flat\n    buy()\n";
  run_scenario(dir,
               "0 wait ready\n20 wait ready\n30 wait ready\n32 shot runs_dialog_inputs\n"
               "33 move " RUN_DIALOG_FAST_PLUS
               "\n34 press left\n35 release left\n38 wait ready\n40 shot runs_dialog_edited\n"
               "42 move " RUN_DIALOG_COMMON_TAB
               "\n44 press left\n45 release left\n48 wait ready\n50 shot runs_dialog_common\n"
               "52 move " RUN_DIALOG_ABOUT_TAB
               "\n54 press left\n55 release left\n58 wait ready\n60 shot runs_dialog_about\n"
               "62 move " RUN_DIALOG_CANCEL
               "\n64 press left\n65 release left\n68 wait ready\n70 shot runs_dialog_closed\n"
               // A double-click on the strategy in the tester's list opens the dialog again, on the
               // tab last shown; its Inputs show the next run's values, not the cancelled edit.
               "72 move " TESTER_STRATEGY_ROW
               "\n74 press left\n75 release left\n76 press left\n77 release left\n"
               "80 wait ready\n86 wait ready\n88 move " RUN_DIALOG_INPUTS_TAB
               "\n90 press left\n91 release left\n"
               "92 move 1100 700\n94 wait ready\n96 shot runs_dialog_reopened\n"
               // The header's handle dragged 30 points to the right widens the name column.
               "98 move " RUN_DIALOG_NAME_HANDLE
               "\n100 press left\n102 move 537 164\n104 move " RUN_DIALOG_NAME_HANDLE_30
               "\n106 release left\n108 move 1100 700\n110 wait ready\n112 shot runs_dialog_widened\n120 close\n",
               "2 tester.open;4 tester.import:" + (dir / "cross.vantle").string() + ";12 tester.props");
  expect_like_reference(dir, "runs_dialog_inputs");
  expect_like_reference(dir, "runs_dialog_common");
  // the strategy's file line holds the build folder's path
  expect_like_reference(dir, "runs_dialog_about", {{320, 145, 575, 18}});
  // the tester's Strategies tab names the watched folder by its path, the build folder's
  expect_like_reference(dir, "runs_dialog_closed", {{200, 573, 1080, 16}});
  expect_like_reference(dir, "runs_dialog_edited");
  expect_like_reference(dir, "runs_dialog_reopened");
  expect_like_reference(dir, "runs_dialog_widened");
}

// Saved runs: three runs listed, one starred, ordered by net, one exported.
TEST_F(RunsWindowRun, SavedRunsStarSortAndExport) {
  const fs::path dir = scenario_dir("runs_browser");
  const fs::path runs = dir / "data" / "runs";
  write_run(runs, "20241004-100000_Cross_BTCUSD", "Cross", "2024-10-04T10:00:00.000000000Z", 120.5, 4, "1.8");
  write_run(runs, "20241005-110000_Breakout_BTCUSD", "Breakout", "2024-10-05T11:00:00.000000000Z", -35.25, 7, "0.6");
  write_run(runs, "20241006-120000_Mean_BTCUSD", "Mean", "2024-10-06T12:00:00.000000000Z", 60, 2, "null");
  run_scenario(dir,
               "0 wait ready\n10 wait ready\n14 shot runs_browser_list\n"
               "16 move " BROWSER_STAR_ROW2
               "\n18 press left\n19 release left\n22 wait ready\n"
               "24 move " BROWSER_NET_HEADER
               "\n26 press left\n27 release left\n30 wait ready\n"
               "32 move " BROWSER_TICK_ROW1
               "\n34 press left\n35 release left\n"
               "36 move " BROWSER_TICK_ROW2
               "\n38 press left\n39 release left\n42 wait ready\n"
               "44 move " BROWSER_COMPARE
               "\n46 press left\n47 release left\n50 wait ready\n"
               "52 shot runs_browser_compare\n"
               "54 move " BROWSER_EXPORT_ROW1
               "\n56 press left\n57 release left\n60 wait ready\n"
               "62 move " BROWSER_EXPORT_CSV "\n64 press left\n65 release left\n70 wait ready\n80 close\n",
               "2 tester.saved_runs");
  expect_like_reference(dir, "runs_browser_list");
  expect_like_reference(dir, "runs_browser_compare");
  // The star reached the run's run.json; the export is in the exports folder.
  std::stringstream breakout;
  breakout << std::ifstream(runs / "20241005-110000_Breakout_BTCUSD" / "run.json").rdbuf();
  EXPECT_NE(breakout.str().find("\"starred\": true"), std::string::npos) << breakout.str();
  EXPECT_TRUE(fs::exists(runs / "exports" / "20241004-100000_Cross_BTCUSD.csv"));
}

// An opened run shows its header, its figures and the Inputs, Trades and Journal sections
// below the list: Trades open with one line a trade, coloured by its P&L (minus 0.004
// shows as -0.00 in the loss colour), Inputs and Journal closed.
TEST_F(RunsWindowRun, AnOpenedRunShowsItsTradesBelowTheList) {
  const fs::path dir = scenario_dir("runs_detail");
  const fs::path runs = dir / "data" / "runs";
  // Its figures are those of its three trades (each P&L after its fees): net 100 - 31.25 - 0.004,
  // one win in three, profit factor 100 / 31.254, drawdown from the peak of 100 to 68.746.
  write_run(runs, "20241004-100000_Cross_BTCUSD", "Cross", "2024-10-04T10:00:00.000000000Z", 68.746, 3,
            "3.199590452422090", 31.254, 1.0 / 3);
  std::ofstream(runs / "20241004-100000_Cross_BTCUSD" / "trades.csv")
      << "n,instrument,side,entry_t,exit_t,size,entry_price,exit_price,pnl,fees,mae,mfe\n"
         "1,1,long,1728036000000000000,1728036600000000000,0.25,60000,60404,100.000000,1.000000,0,0\n"
         "2,1,short,1728037200000000000,1728037800000000000,1,60200,60230,-31.250000,1.250000,0,0\n"
         "3,1,long,1728039000000000000,1728039060000000000,2,60150,60150,-0.004000,0.004000,0,0\n";
  run_scenario(dir,
               "0 wait ready\n10 wait ready\n14 move " BROWSER_OPEN_ROW1
               "\n16 press left\n17 release left\n20 wait ready\n22 shot runs_detail_view\n"
               "24 move 700 450\n25 wheel 0 -30\n28 wait ready\n30 shot runs_detail_scrolled\n40 close\n",
               "2 tester.saved_runs");
  expect_like_reference(dir, "runs_detail_view");
  // After a scroll over the detail: the Journal section in view, closed, with its line count.
  expect_like_reference(dir, "runs_detail_scrolled");
}

// A CSV dropped on the window opens the import window; imported, it replays.
TEST_F(RunsWindowRun, ADroppedCsvIsImportedAndReplayed) {
  const fs::path dir = scenario_dir("runs_import");
  {
    std::ofstream csv(dir / "ETHTEST.csv");
    csv << "time,price,size,side\n";
    for (int i = 0; i < 600; ++i)
      csv << "2024-10-04T10:" << (i / 60 < 10 ? "0" : "") << i / 60 << ":" << (i % 60 < 10 ? "0" : "") << i % 60 << "Z,"
          << 2400 + (i % 37) * 0.25 << "," << 0.5 + (i % 5) * 0.1 << "," << (i % 2 ? "buy" : "sell") << "\n";
  }
  run_scenario(dir,
               "0 wait ready\n10 wait ready\n12 drop " + (dir / "ETHTEST.csv").string() +
                   "\n20 wait ready\n30 wait ready\n34 shot runs_import_ready\n"
                   "36 move " IMPORT_BUTTON
                   "\n38 press left\n39 release left\n50 wait ready\n60 wait ready\n"
                   "64 shot runs_import_done\n"
                   "66 move " IMPORT_PLAY
                   "\n68 press left\n69 release left\n80 wait ready\n90 wait ready\n"
                   "94 shot runs_import_replay\n100 close\n",
               "");
  expect_like_reference(dir, "runs_import_ready");
  expect_like_reference(dir, "runs_import_done");
  // The replay plays at real time: how far it got differs from run to run, so its
  // picture is only kept for the contact sheet.
  EXPECT_TRUE(fs::exists(dir / "shots" / "runs_import_replay.png"));
  EXPECT_TRUE(fs::exists(dir / "data" / "replay"));
}

// "Try a sample file" of trades without a side: imported, then the import window is
// closed and the replay window lists the sample with its notes, day, start and speed.
TEST_F(RunsWindowRun, TheReplayWindowListsAnImportedSample) {
  const fs::path dir = scenario_dir("runs_replay_window");
  // The window names its folders: a path of the same length on every machine wraps the same.
  const fs::path data = "/tmp/qx_runs_replay_window";
  // Another checkout's run of this scenario would share the folder: one at a time.
  const int lock = ::open("/tmp/qx_runs_replay_window.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  fs::remove_all(data);
  run_scenario(dir,
               "0 wait ready\n20 wait ready\n30 wait ready\n34 shot runs_replay_sample_review\n"
               // Times read as seconds: the file is read again, no row reads and Import is off;
               // then back to date and time text.
               "35 move " IMPORT_TIME_UNIT
               "\n36 press left\n37 release left\n39 wait ready\n40 move " IMPORT_TIME_SECONDS
               "\n41 press left\n42 release left\n44 move 1200 760\n46 wait ready\n50 wait ready\n"
               "52 shot runs_replay_sample_unreadable\n"
               "53 move " IMPORT_TIME_UNIT "\n54 press left\n55 release left\n57 wait ready\n58 move " IMPORT_TIME_TEXT
               "\n59 press left\n60 release left\n62 wait ready\n64 wait ready\n"
               "66 move " SAMPLE_IMPORT_BUTTON
               "\n68 press left\n69 release left\n80 wait ready\n90 wait ready\n"
               "92 move " IMPORT_CLOSE_BOX
               "\n94 press left\n95 release left\n100 wait ready\n106 wait ready\n"
               "108 move 1200 760\n110 wait ready\n114 shot runs_replay_window\n120 close\n",
               "2 replay.sample:1", data);
  expect_like_reference(dir, "runs_replay_sample_review");
  expect_like_reference(dir, "runs_replay_sample_unreadable");
  expect_like_reference(dir, "runs_replay_window");
  EXPECT_TRUE(fs::exists(data / "replay" / "imported"));
  fs::remove_all(data);
}

}  // namespace

// A run's "Delete" asks "Really delete?" in the danger colours, and keeps them with the
// pointer on it, the moment before the click that removes the run.
TEST_F(RunsWindowRun, ReallyDeleteKeepsItsDangerFillUnderThePointer) {
  const fs::path dir = scenario_dir("runs_really_delete");
  const fs::path runs = dir / "data" / "runs";
  write_run(runs, "20241004-100000_Cross_BTCUSD", "Cross", "2024-10-04T10:00:00.000000000Z", 120.5, 4, "1.8");
  run_scenario(dir,
               "0 wait ready\n10 wait ready\n16 wait ready\n"
               "18 move " BROWSER_DELETE_ROW1
               "\n20 press left\n21 release left\n24 move 700 500\n26 wait ready\n"
               "28 shot runs_really_delete\n30 move " BROWSER_REALLY_DELETE_ROW1
               "\n32 wait ready\n"
               "34 shot runs_really_delete_hover\n40 close\n",
               "2 tester.saved_runs");
  expect_like_reference(dir, "runs_really_delete_hover");
  // The button's area is drawn alike with the pointer away and on it.
  std::optional<qx::gui::Image> part[2];
  for (int i = 0; i < 2; ++i) {
    std::string error;
    const auto picture = qx::gui::png_read(
        (dir / "shots" / (i ? "runs_really_delete_hover.png" : "runs_really_delete.png")).string(), error);
    ASSERT_TRUE(picture) << error;
    part[i] = qx::app::test::crop(*picture, 944, 204, 1034, 222);
  }
  const qx::gui::CompareResult r = qx::gui::image_compare(*part[0], *part[1], 4);
  EXPECT_EQ(r.differing, 0u) << "max channel delta " << r.max_delta;
  // Nothing was deleted without the second click.
  EXPECT_TRUE(fs::exists(runs / "20241004-100000_Cross_BTCUSD" / "run.json"));
}
