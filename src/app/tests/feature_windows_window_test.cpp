// The alerts window in the real program: the ALERTS tab of the rail opens it, "+ New
// alert" opens the editor on the first chart's symbol at its last price, a price typed with a thousands
// separator is saved into the alerts folder, and the window shows the new rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"
#include "net/tests/peers.hpp"

namespace {
namespace fs = std::filesystem;

// Alerts window at (40, 90), 640 x 440: the tabs on its first row, then the usage window, with the
// pointer parked on its text once the Alerts window is closed (where it stood, on the DOM's symbol
// button, its hover text would show beside the window).
const char* const USAGE_NOTICE_SCRIPT =
    "0 wait ready\n20 wait ready\n24 shot usage_notice\n25 move 600 455\n26 move 601 455\n27 move 460 455\n"
    "28 press left\n30 release left\n34 wait ready\n40 close\n";

const char* const CLOUD_SYNC_SCRIPT =
    "0 wait ready\n20 wait ready\n24 shot cloud_sync\n26 move 545 390\n28 press left\n30 release left\n"
    "34 wait ready\n38 wait ready\n40 shot cloud_sync_server\n"
    "42 move 330 469\n43 press left\n44 release left\n46 text https://sync.test\n48 wait ready\n"
    "50 shot cloud_sync_typing\n52 key Enter\n54 wait ready\n58 wait ready\n60 close\n";

const char* const SUGGEST_SCRIPT =
    "0 wait ready\n20 wait ready\n24 shot suggest_form\n26 move 330 398\n28 press left\n30 release left\n"
    "32 text ann@localhost\n38 wait ready\n40 shot suggest_bad_reply\n44 close\n";
// The Type list opened, then "New exchange or data feed" picked: the exchange boxes.
const char* const SUGGEST_EXCHANGES_SCRIPT =
    "0 wait ready\n20 wait ready\n24 move 318 159\n26 press left\n28 release left\n30 wait ready\n"
    "32 shot suggest_kinds\n34 move 300 260\n36 press left\n38 release left\n40 move 620 137\n42 wait ready\n"
    "44 shot suggest_exchanges\n48 close\n";
const char* const ALERT_TABS_SCRIPT =
    "0 wait ready\n20 wait ready\n24 shot alerts_list\n"
    "26 move 177 127\n28 press left\n30 release left\n34 wait ready\n36 shot alerts_fired\n"
    "38 move 645 161\n40 press left\n42 release left\n46 wait ready\n48 shot alerts_clear_ask\n"
    "60 wait ready\n62 move 313 127\n64 press left\n66 release left\n70 wait ready\n72 shot alerts_delivery\n"
    "74 move 667 100\n76 press left\n78 release left\n80 wait ready\n82 key ctrl+alt+u\n84 move 330 160\n"
    "90 wait ready\n100 wait ready\n104 shot usage_window\n106 move 612 300\n107 press left\n108 move 612 500\n109 "
    "move 612 780\n110 release left\n112 wait ready\n"
    "116 wait ready\n118 shot usage_window_lower\n120 move 123 699\n122 press left\n124 release left\n"
    "130 wait ready\n136 wait ready\n140 shot usage_viewer\n146 close\n";

// The import window on a wide file: the review page, its foot reached with the wheel,
// then the first rows' grid scrolled right with the wheel's other axis.
const char* const WIDE_IMPORT_SCRIPT =
    "0 wait ready\n20 wait ready\n24 shot import_wide_review\n26 move 640 500\n28 wheel 0 -30\n30 wait ready\n"
    "34 wait ready\n36 shot import_wide_first_rows\n38 move 640 600\n40 wheel -400 0\n42 wait ready\n"
    "46 wait ready\n48 shot import_wide_last_columns\n52 close\n";

using qx::app::test::read_text;

// Runs the program in `work` on the script to its end (the script closes the window);
// `env` is added to this test's environment for the program only. Its exit status.
int run_launcher(const fs::path& work, const std::string& script_text,
                 const std::vector<std::pair<std::string, std::string>>& env = {},
                 const std::vector<std::string>& extra_args = {}) {
  qx::gui::test::XvfbSession xvfb;
  xvfb.start("1600x1000x24");
  const fs::path script = work / "script.txt";
  std::ofstream(script) << script_text;
  qx::app::test::scenario_folder(work);
  std::vector<std::string> more = {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=2000"};
  for (const auto& [k, v] : env) more.push_back(k + "=" + v);
  std::vector<std::string> argv = {QX_LAUNCHER,  "--fund-off", "--data-dir", (work / "data").string(),
                                   "--practice", "--size",     "1280x800"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  const int rc = qx::app::test::run_program({argv, qx::app::test::scenario_env(work, more), true, work / "stderr.txt"},
                                            std::chrono::seconds(600));
  xvfb.stop();
  return rc;
}

// A picture of the run against its committed reference "feature_<name>.png"; the masked
// rectangles are left out of the comparison.
void expect_like_reference(const fs::path& work, const std::string& name,
                           const std::vector<qx::gui::MaskRect>& masks = {});
// The same against a reference of another name.
void expect_like_named_reference(const fs::path& work, const std::string& name, const std::string& reference_name,
                                 const std::vector<qx::gui::MaskRect>& masks = {});

TEST(FeatureWindows, AnAlertMadeInTheEditorIsSavedAndListed) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsAlerts";
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string data = (work / "data").string();
  ASSERT_EQ(run_launcher(work,
                         "0 wait ready\n4 move 1268 200\n6 press left\n8 release left\n12 move 635 130\n"
                         "14 press left\n16 release left\n18 wait ready\n19 shot alert_editor_new\n"
                         "20 move 187 260\n22 press left\n24 release left\n25 key ctrl+a\n25 key Delete\n"
                         "26 text 65,000\n28 shot alert_editor\n30 move 145 478\n32 press left\n34 release left\n"
                         "42 shot alert_saved\n44 close\n"),
            0)
      << read_text(work / "stderr.txt");

  const std::string rules = read_text(fs::path(data) / "alerts" / "symbols" / "synth_BTCUSDT.json");
  EXPECT_NE(rules.find("\"fixed\": 65000.0"), std::string::npos) << rules;
  EXPECT_NE(rules.find("\"kind\": \"cross\""), std::string::npos) << rules;
  // "+ New alert" opens on the layout's first chart: its symbol and its last price in Price.
  expect_like_reference(work, "alert_editor_new");
  // The form before Save: the ten kinds' first, "Either way", "Once" without a wait row,
  // "Never", and the two delivery switches off with the note under them.
  expect_like_reference(work, "alert_editor");

  expect_like_named_reference(work, "alert_saved", "feature_alert_saved.png");
}

// "symbol.go:binance:ada-usdt" on practice data (the starter already shows BTCUSDT, which
// switches at once): the text is reshaped to ADAUSDT, a toast says the program is
// connecting, and the linked panels follow once the practice engine serves it.
TEST(FeatureWindows, ASymbolSwitchSaysItIsConnecting) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsSymbolSwitch";
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_EQ(run_launcher(work, "0 wait ready\n40 shot symbol_switch\n42 close\n",
                         {{"QX_TEST_COMMANDS", "2 symbol.go:binance:ada-usdt"}}),
            0)
      << read_text(work / "stderr.txt");
  expect_like_named_reference(work, "symbol_switch", "feeds_symbol_switch.png");
}

// "Combine venues for this symbol" opened on the starter's BTCUSDT (Hyperliquid chosen,
// BTC-PERP suggested), then the linked panels switched to ADAUSDT while it stays open: a
// click on Hyperliquid, the exchange already chosen, refills the untouched symbol for the
// panel's new asset. The symbol field before and after the click is compared.
TEST(FeatureWindows, TheCombineDialogFollowsThePanelsNewSymbol) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsCombineFollows";
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_EQ(run_launcher(work,
                         "0 wait ready\n30 wait ready\n34 shot combine_stale\n36 move 329 116\n38 press left\n"
                         "40 release left\n44 wait ready\n48 shot combine_followed\n50 close\n",
                         {{"QX_TEST_COMMANDS", "2 feeds.add;12 symbol.go:binance:ada-usdt"}}),
            0)
      << read_text(work / "stderr.txt");
  for (const char* shot : {"combine_stale", "combine_followed"}) {
    std::string error;
    const auto picture = qx::gui::png_read((work / "shots" / (std::string(shot) + ".png")).string(), error);
    ASSERT_TRUE(picture) << error;
    // The dialog's top: the main symbol, the exchanges and the symbol field.
    qx::app::test::expect_part_like_reference(qx::app::test::crop(*picture, 62, 88, 580, 148), work / "shots",
                                              fs::path(QX_SOURCE_TESTS) / "data", std::string("feeds_") + shot);
    // The symbol field alone, where a stale suggestion differs by a few letters.
    qx::app::test::expect_part_like_reference(qx::app::test::crop(*picture, 118, 127, 358, 147), work / "shots",
                                              fs::path(QX_SOURCE_TESTS) / "data",
                                              std::string("feeds_") + shot + "_symbol");
  }
  // The currency note under the tick boxes, in the ordinary text colour like the rows above it.
  std::string error;
  const auto picture = qx::gui::png_read((work / "shots" / "combine_followed.png").string(), error);
  ASSERT_TRUE(picture) << error;
  qx::app::test::expect_part_like_reference(qx::app::test::crop(*picture, 62, 244, 560, 280), work / "shots",
                                            fs::path(QX_SOURCE_TESTS) / "data", "feeds_combine_note");
}

// The chart stepped from one minute to 100-trade bars on practice data (no trade history
// is loaded there): its notice says tick bars start from now, below the chart's header.
TEST(FeatureWindows, ATickChartSaysHowMuchTradeHistoryItHas) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsTickNotice";
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_EQ(run_launcher(work, "0 wait ready\n40 shot tick_notice\n42 close\n",
                         {{"QX_TEST_COMMANDS",
                           "2 chart.timeframe_next;3 chart.timeframe_next;4 chart.timeframe_next;"
                           "5 chart.timeframe_next"}}),
            0)
      << read_text(work / "stderr.txt");
  expect_like_named_reference(work, "tick_notice", "feeds_tick_notice.png");
}

// "Data feeds" over scripted feeds: a Live feed whose last message is 7 s old (its age
// highlighted), a Silent one with gaps, a Failed one offering Try again.
TEST(FeatureWindows, DataFeedsShowsEveryFeedsState) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsDataFeeds";
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_EQ(
      run_launcher(work, "0 wait ready\n30 shot data_feeds\n32 close\n",
                   {{"QX_TEST_COMMANDS", "2 feeds.panel"}, {"QX_TEST_FEED_ROWS", "22:3:7000:250,11:4:9000:0,2:7:0:0"}}),
      0)
      << read_text(work / "stderr.txt");
  expect_like_named_reference(work, "data_feeds", "feeds_data_feeds.png");
}

// "Data feeds" while the recorder falls behind: the warning with its count of unsaved
// events sits above the table, in the pending colour.
TEST(FeatureWindows, DataFeedsSaysRecordingIsBehind) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsRecordingBehind";
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_EQ(run_launcher(work, "0 wait ready\n30 shot recording_behind\n32 close\n",
                         {{"QX_TEST_COMMANDS", "2 feeds.panel"},
                          {"QX_TEST_FEED_ROWS", "22:3:400:120,11:3:900:40"},
                          {"QX_TEST_NOT_RECORDED", "1234"}}),
            0)
      << read_text(work / "stderr.txt");
  expect_like_named_reference(work, "recording_behind", "feeds_recording_behind.png");
}

// A layout of a Kraken chart (a venue not open in this build) and a DOM in one link group.
void write_kraken_layout(const fs::path& file) {
  std::ofstream(file) << R"({"version": 1,
    "instruments": [{"venue": "kraken", "symbol": "XBTUSD"}, {"venue": "hyperliquid", "symbol": "BTC-PERP"}],
    "root": {"type": "split", "dir": "horizontal", "ratios": [0.6, 0.4], "children": [
      {"type": "tabs", "active": 0, "panels": [{"id": 1, "kind": "chart", "link": 1,
                                                "settings": {"instrument": 1, "bars": {"time": 60}}}]},
      {"type": "tabs", "active": 0, "panels": [{"id": 2, "kind": "dom", "link": 1, "settings": {"instrument": 2}}]}]},
    "floating": [], "links": [{"id": 1, "color": "#E69F00", "instrument": 1, "bars": {"time": 60}}]})";
}

// The Kraken chart's load card says why it cannot load and what to pick instead.
TEST(FeatureWindows, AChartOfAVenueNotOpenShowsItsLoadCard) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsLoadCard";
  fs::remove_all(work);
  fs::create_directories(work);
  write_kraken_layout(work / "layout.json");
  ASSERT_EQ(run_launcher(work, "0 wait ready\n20 wait ready\n24 shot load_card\n26 close\n", {},
                         {"--layout", (work / "layout.json").string()}),
            0)
      << read_text(work / "stderr.txt");
  expect_like_named_reference(work, "load_card", "feeds_load_card.png");
}

// "symbol.go:binance:btc-usdt" on that layout, which does not hold the symbol: the text is
// reshaped to BTCUSDT, a toast says the program is connecting, and the linked panels
// follow once the practice engine serves it.
TEST(FeatureWindows, ASwitchToBtcUsdtSaysItIsConnecting) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsSwitchBtcUsdt";
  fs::remove_all(work);
  fs::create_directories(work);
  write_kraken_layout(work / "layout.json");
  ASSERT_EQ(run_launcher(work, "0 wait ready\n40 shot switch_btc\n42 close\n",
                         {{"QX_TEST_COMMANDS", "2 symbol.go:binance:btc-usdt"}},
                         {"--layout", (work / "layout.json").string()}),
            0)
      << read_text(work / "stderr.txt");
  // What the switch says is compared; the market it switched to moves at its own pace, so the
  // chart's body, the ladder's rows and the ticket's prices are left out.
  expect_like_named_reference(work, "switch_btc", "feeds_switch_btc_usdt.png",
                              {{0, 118, 752, 650}, {752, 140, 528, 320}, {755, 520, 500, 175}});
}

// Compares a picture of the run with its committed reference (QX_UPDATE_REFERENCES=1
// writes it: look at it before committing).
void expect_like_reference(const fs::path& work, const std::string& name, const std::vector<qx::gui::MaskRect>& masks) {
  expect_like_named_reference(work, name, "feature_" + name + ".png", masks);
}

void expect_like_named_reference(const fs::path& work, const std::string& name, const std::string& reference_name,
                                 const std::vector<qx::gui::MaskRect>& masks) {
  const fs::path shot = work / "shots" / (name + ".png");
  ASSERT_TRUE(fs::exists(shot)) << name << ": no picture taken";
  qx::app::test::expect_like_reference(shot, fs::path(QX_SOURCE_TESTS) / "data" / reference_name, masks);
}

// The alerts window's tabs on a fired log with a problem: rows newest first in local
// time, "Clear log" asking first, and the phone and webhook tab; then the usage-data
// window and its viewer.
TEST(FeatureWindows, AlertTabsAndUsageData) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsAlertTabs";
  fs::remove_all(work);
  fs::create_directories(work / "data" / "alerts");
  std::ofstream(work / "data" / "alerts" / "fired.jsonl")
      << R"({"ts":1767564000000000000,"alert_id":1,"title":"BTC above 90,000","text":"BTC/USDT above 90,000.00 at 90,012.50","problem":false,"sent":"webhook"})"
         "\n"
      << R"({"ts":1767567600000000000,"alert_id":1,"title":"BTC above 90,000","text":"Not delivered: webhook: the server answered 503","problem":true,"sent":""})"
         "\n";
  ASSERT_EQ(run_launcher(work, ALERT_TABS_SCRIPT, {{"QX_TEST_COMMANDS", "2 alerts.panel"}, {"TZ", "Etc/GMT-2"}}), 0)
      << read_text(work / "stderr.txt");
  for (const char* name : {"alerts_list", "alerts_fired", "alerts_clear_ask", "alerts_delivery", "usage_window",
                           "usage_window_lower", "usage_viewer"})
    expect_like_reference(work, name);
  // "No" keeps the log and its file.
  EXPECT_NE(read_text(work / "data" / "alerts" / "fired.jsonl").find("503"), std::string::npos);
}

// The news pane and "News settings" over one feed served on loopback: a first run
// leaves its layout, whose news member is then pointed at the feed with the pane
// open; the second run lists the feed's headlines newest first and the settings
// window, beside the pane, shows the feed with its item count and the cards' resets.
TEST(FeatureWindows, NewsPaneAndSettingsOnALoopbackFeed) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsNews";
  fs::remove_all(work);
  fs::create_directories(work / "feeds");
  std::ofstream(work / "feeds" / "news.xml")
      << R"(<?xml version="1.0"?><rss version="2.0"><channel><title>Desk</title>)"
         R"(<item><guid>a1</guid><title>Bitcoin ETF flows turn positive for a third day</title>)"
         R"(<link>https://news.example/a1</link></item>)"
         R"(<item><guid>a2</guid><title>Fed minutes point to a slower pace of cuts</title>)"
         R"(<link>https://news.example/a2</link></item>)"
         R"(<item><guid>a3</guid><title>Ethereum gas fees fall to a yearly low</title>)"
         R"(<link>https://news.example/a3</link></item></channel></rss>)";
  const uint16_t port = qx::net::test::free_port();
  const fs::path source = fs::path(QX_SOURCE_TESTS) / ".." / ".." / "..";

  // Run 1 only writes the layout the program saves on its way out.
  ASSERT_EQ(run_launcher(work, "0 wait ready\n10 wait ready\n12 close\n"), 0) << read_text(work / "stderr.txt");
  ASSERT_TRUE(fs::exists(work / "data" / "layout.json"));
  const std::string feed = "http://127.0.0.1:" + std::to_string(port) + "/f/news.xml";
  std::ofstream(work / "edit.py")
      << "import json, sys\n"
         "p = sys.argv[1]\n"
         "d = json.load(open(p))\n"
         "d['news'] = {'open': True, 'width': 340, 'read_mark': 0, 'chip': 'all', 'refresh_s': 90, 'font_px': 13,\n"
         "             'tags': '', 'today': True, 'feeds': [{'key': 'custom0', 'name': 'Desk wire', 'url': "
         "sys.argv[2],\n"
         "             'group': 'crypto', 'on': True}]}\n"
         "json.dump(d, open(p, 'w'), indent=1)\n";
  {
    qx::net::test::Process edit(
        {"/usr/bin/python3", (work / "edit.py").string(), (work / "data" / "layout.json").string(), feed},
        (work / "edit.log").string());
    ASSERT_TRUE(edit.wait_exit(std::chrono::seconds(30)));
  }
  // The feed is served only for the second run.
  qx::net::test::Process server({"/usr/bin/python3", (source / "src/news/tests/feed_server.py").string(),
                                 std::to_string(port), (work / "feeds").string(), (work / "requests.jsonl").string()},
                                (work / "server.log").string());
  ASSERT_TRUE(qx::net::test::wait_listening(port));
  ASSERT_EQ(run_launcher(work,
                         "0 wait ready\n20 wait ready\n40 wait ready\n60 wait ready\n80 wait ready\n"
                         "84 shot news_pane\n90 close\n",
                         {{"QX_TEST_COMMANDS", "2 news.settings"}}),
            0)
      << read_text(work / "stderr.txt");
  EXPECT_NE(read_text(work / "requests.jsonl").find("/f/news.xml"), std::string::npos) << "the feed was fetched";
  // The fetcher dates the headlines by the computer's clock, ahead of the run's: "now".
  // The loopback feed's address carries a port of this run: left out.
  expect_like_reference(work, "news_pane", {{398, 458, 300, 18}});
  // The loopback feed stays in the saved layout.
  const std::string layout = read_text(work / "data" / "layout.json");
  EXPECT_NE(layout.find(feed), std::string::npos);
}

// The "Cloud sync" window: its three cards, the folder field, and the sync server's
// address with the masked token field after "A sync server" is chosen.
TEST(FeatureWindows, CloudSyncWindow) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsCloudSync";
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_EQ(run_launcher(work, CLOUD_SYNC_SCRIPT, {{"QX_TEST_COMMANDS", "2 sync.open"}}), 0)
      << read_text(work / "stderr.txt");
  for (const char* name : {"cloud_sync", "cloud_sync_server"}) expect_like_reference(work, name);
  // Choosing the server was written to the settings; no token reached a file.
  const std::string settings = read_text(work / "data" / "settings.json");
  EXPECT_NE(settings.find("\"sync.backend\": \"server\""), std::string::npos);
  // The address typed into its field is written once Enter commits it.
  EXPECT_NE(settings.find("\"sync.server_url\": \"https://sync.test\""), std::string::npos) << settings;
}

// "Old recordings": a recordings folder with days older than the 30 the settings keep
// asks before anything goes; "Keep everything" keeps them and turns the limit off.
TEST(FeatureWindows, OldRecordingsAskBeforeAnythingIsRemoved) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsOldRecordings";
  fs::remove_all(work);
  const fs::path data = work / "data";
  // The run's clock stands at 5 January 2026: November's days are old, the newest two of
  // each symbol never go.
  std::vector<fs::path> days;
  for (const char* symbol : {"BTCUSDT", "ETHUSDT"})
    for (const char* day : {"20251101", "20251102", "20251103", "20260103", "20260104"}) {
      const fs::path d = data / "recordings" / "binance" / symbol / day;
      fs::create_directories(d);
      std::ofstream(d / "header.json") << "{}";
      std::ofstream(d / "tr.bin") << std::string(4096, 'x');
      days.push_back(d);
    }
  std::ofstream(data / "settings.json") << R"({"version": 1, "values": {"data.rec_keep_days": 30}})";
  ASSERT_EQ(run_launcher(work,
                         "0 wait ready\n20 wait ready\n40 wait ready\n60 wait ready\n64 shot old_recordings\n66 "
                         "wait ready\n70 close\n",
                         {{"QX_TEST_RETENTION_SCAN_MS", "0"}}),
            0)
      << read_text(work / "stderr.txt");
  expect_like_reference(work, "old_recordings");
  // Nothing was removed without an answer.
  for (const fs::path& d : days) EXPECT_TRUE(fs::exists(d / "header.json")) << d;
}

// "Help improve Ostrevo?" asked at the start with --usage-notice; its link shows the pointing
// hand; "No thanks" records the answer (off, decided) and the question is gone.
TEST(FeatureWindows, UsageOptInNotice) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsUsageNotice";
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_EQ(run_launcher(work, USAGE_NOTICE_SCRIPT, {}, {"--usage-notice"}), 0) << read_text(work / "stderr.txt");
  expect_like_reference(work, "usage_notice");
  // Over "What is shared" the pointer is the pointing hand of a link.
  EXPECT_NE(read_text(work / "stderr.txt").find("qx-app: pointer pointing hand\n"), std::string::npos)
      << read_text(work / "stderr.txt");
  EXPECT_FALSE(fs::exists(work / "data" / "analytics" / "pending")) << "no counting after no";
  const std::string record = read_text(work / "data" / "analytics" / "settings.json");
  EXPECT_NE(record.find("\"consent\": \"off\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"notice_version\": 1"), std::string::npos) << record;
}

// "Performance diagnostics": the grid of figures, the engine stores, the panels' scenes
// and the copy button with the path of perf.log.
TEST(FeatureWindows, PerformanceDiagnostics) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsDiagnostics";
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_EQ(run_launcher(work, "0 wait ready\n20 wait ready\n24 shot diagnostics\n30 close\n",
                         {{"QX_TEST_COMMANDS", "2 diag.open"}}),
            0)
      << read_text(work / "stderr.txt");
  // The figures themselves move from run to run (memory, frame times, rows): their
  // column and the store lines are left out of the comparison.
  expect_like_reference(work, "diagnostics", {{385, 150, 530, 180}, {200, 355, 720, 150}});
}

// About, "This is a beta", the first start's "Before you start", "Copy share link" and
// "Import from link", each in a run of its own.
TEST(FeatureWindows, AboutBetaAndFirstStartNotice) {
  const fs::path root = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsAbout";
  fs::remove_all(root);
  const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> runs[] = {
      {"about", {{"QX_TEST_COMMANDS", "2 help.about"}}},
      {"beta", {{"QX_TEST_COMMANDS", "2 help.beta"}}},
      {"first_start", {{"QX_TEST_START_NOTICE", "1"}}},
      {"share", {{"QX_TEST_COMMANDS", "2 share.copy_link"}}},
      {"share_import", {{"QX_TEST_COMMANDS", "2 share.import"}}},
  };
  for (const auto& [name, env] : runs) {
    const fs::path work = root / name;
    fs::create_directories(work);
    ASSERT_EQ(run_launcher(work, "0 wait ready\n20 wait ready\n24 shot " + std::string(name) + "\n30 close\n", env), 0)
        << read_text(work / "stderr.txt");
    expect_like_reference(work, name);
  }
}

// "Before you start": over "Read the terms and privacy policy" the pointer is the pointing
// hand of a link, as over the About window's links.
TEST(FeatureWindows, TheFirstStartNoticeLinkShowsThePointingHand) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsFirstStartLink";
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_EQ(run_launcher(work,
                         "0 wait ready\n20 wait ready\n24 move 431 600\n25 move 432 600\n26 move 668 654\n"
                         "28 wait ready\n30 close\n",
                         {{"QX_TEST_START_NOTICE", "1"}}),
            0)
      << read_text(work / "stderr.txt");
  EXPECT_NE(read_text(work / "stderr.txt").find("qx-app: pointer pointing hand\n"), std::string::npos)
      << read_text(work / "stderr.txt");
}

// "Before you start": the terms link is a control of its own, reached with Tab after the two
// buttons, and Enter on it opens the terms in the system's browser (here a stand-in opener
// that writes down the address it was given) while the notice stays.
TEST(FeatureWindows, TabReachesTheFirstStartNoticeLinkAndEnterOpensIt) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsFirstStartLinkKeys";
  fs::remove_all(work);
  const fs::path bin = work / "bin";
  fs::create_directories(bin);
  const fs::path opened = work / "opened.txt";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ASSERT_EQ(run_launcher(work,
                         "0 wait ready\n20 wait ready\n22 move 640 590\n23 press left\n24 release left\n"
                         "26 wait ready\n27 key Tab\n28 wait ready\n29 key Tab\n30 wait ready\n31 key Tab\n"
                         "32 wait ready\n33 shot first_start_link_focused\n34 key Enter\n36 wait ready\n"
                         "38 wait ready\n40 shot first_start_link_opened\n42 close\n",
                         {{"QX_TEST_START_NOTICE", "1"}, {"PATH", bin.string() + ":/usr/bin:/bin"}}),
            0)
      << read_text(work / "stderr.txt");
  EXPECT_EQ(read_text(opened), "https://ostrevo.app/legal/\n") << read_text(work / "stderr.txt");
  EXPECT_FALSE(fs::exists(work / "data" / "first_run.txt")) << "the notice was not answered";
}

// A new user's first start opens the quick tour by itself; "Got it" stores that it was
// seen, and the next start of the same data folder opens without it.
TEST(FeatureWindows, TheQuickTourGreetsANewUserUntilGotIt) {
  const fs::path root = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsQuickTour";
  fs::remove_all(root);
  const fs::path first = root / "first", next = root / "next";
  fs::create_directories(first);
  const std::vector<std::pair<std::string, std::string>> new_user = {{"QX_TEST_START_TOUR", "1"}};
  // The tour's window (x0, y0, x1, y1 in the 1280 x 800 window) and its "Got it" button.
  constexpr int kTour[4] = {320, 120, 660, 540};
  ASSERT_EQ(run_launcher(first,
                         "0 wait ready\n20 wait ready\n24 shot quick_tour\n26 move 347 451\n28 press left\n"
                         "30 release left\n34 wait ready\n36 shot quick_tour_gone\n40 close\n",
                         new_user),
            0)
      << read_text(first / "stderr.txt");
  expect_like_reference(first, "quick_tour");
  const std::string settings = read_text(first / "data" / "settings.json");
  EXPECT_NE(settings.find("\"general.show_tour\": false"), std::string::npos) << settings;

  // The same data folder again: no tour, and the setting keeps its value.
  fs::create_directories(next);
  fs::copy(first / "data", next / "data", fs::copy_options::recursive);
  ASSERT_EQ(run_launcher(next, "0 wait ready\n20 wait ready\n24 shot quick_tour_next\n30 close\n", new_user), 0)
      << read_text(next / "stderr.txt");
  EXPECT_NE(read_text(next / "data" / "settings.json").find("\"general.show_tour\": false"), std::string::npos);
  // Where the tour stood, each picture without it differs from the one with it: the tour's
  // fill is as dark as the panels behind it, so its text and edges make the difference,
  // about a quarter of its area; one left in place would differ nowhere.
  std::string error;
  const auto tour = qx::gui::png_read((first / "shots" / "quick_tour.png").string(), error);
  ASSERT_TRUE(tour) << error;
  for (const fs::path& shot : {first / "shots" / "quick_tour_gone.png", next / "shots" / "quick_tour_next.png"}) {
    const auto other = qx::gui::png_read(shot.string(), error);
    ASSERT_TRUE(other) << error;
    ASSERT_EQ(other->width, tour->width);
    size_t differ = 0;
    for (int y = kTour[1]; y < kTour[3]; ++y)
      for (int x = kTour[0]; x < kTour[2]; ++x) {
        const size_t i = (size_t(y) * size_t(tour->width) + size_t(x)) * 4;
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(tour->rgba[i + c]) - int(other->rgba[i + c])));
        differ += d > 24;
      }
    EXPECT_GT(differ * 8, size_t(kTour[2] - kTour[0]) * size_t(kTour[3] - kTour[1]))
        << shot << ": the tour is still there";
  }
}

// Without zenity the file choice of "Import a file..." is our own browser: it opens on
// the home folder, Open on a folder enters it and on a file chooses it, and the import
// wizard opens on the file; the program never waits for the dialog's thread.
TEST(FeatureWindows, TheFileBrowserChoosesAFileForTheImport) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsBrowser";
  fs::remove_all(work);
  fs::create_directories(work / "home" / "market" / "old");
  std::ofstream(work / "home" / "market" / "trades.csv") << "time,price,size\n2024-10-04T00:00:00Z,65000,1\n";
  std::ofstream(work / "home" / "market" / "notes.md") << "not market data\n";
  std::ofstream(work / "home" / "readme.txt") << "x\n";
  const std::string data = (work / "data").string();
  ASSERT_EQ(run_launcher(work,
                         "0 wait ready\n20 wait ready\n22 move 210 120\n24 press left\n26 release left\n"
                         // market/, then Open; trades.csv, then Open (single clicks: no timing to meet)
                         "40 wait ready\n42 move 198 180\n44 press left\n46 release left\n48 move 494 522\n"
                         "50 press left\n52 release left\n56 wait ready\n58 shot browser_folder\n60 move 198 199\n"
                         "62 press left\n64 release left\n66 move 494 522\n68 press left\n70 release left\n"
                         "90 wait ready\n100 shot browser_chosen\n102 move 258 123\n104 press left\n106 release left\n"
                         "140 wait ready\n150 close\n",
                         {{"QX_TEST_COMMANDS", "2 replay.open"},
                          {"HOME", (work / "home").string()},
                          {"PATH", "/nonexistent"}}),  // no zenity, whatever the computer has
            0)
      << read_text(work / "stderr.txt");
  // The chosen file went through the wizard's import: its day is in the replay folder.
  bool imported = false;
  if (fs::exists(fs::path(data) / "replay"))
    for (const auto& e : fs::recursive_directory_iterator(fs::path(data) / "replay"))
      imported |= e.path().filename() == "20241004" && fs::exists(e.path() / "header.json");
  EXPECT_TRUE(imported);
}

// A file of 70 columns in the import window: the review page, then its foot with "First
// rows of the file" starting at the first column, then that grid scrolled to its far
// right, where the 70th column ("last column") stands with "(not used)" and its values.
TEST(FeatureWindows, TheImportPreviewShowsEveryColumnOfAWideFile) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsWideImport";
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path file = work / "wide.csv";
  {
    std::ofstream out(file);
    out << "time,price,size";
    for (int c = 3; c < 69; ++c) out << ",c" << c;
    out << ",last column\n";
    for (int r = 0; r < 8; ++r) {
      out << "2024-10-04T00:00:0" << r << "Z," << 65000 + r << ",1";
      for (int c = 3; c < 69; ++c) out << "," << r;
      out << ",value " << r << " of the 70th\n";
    }
  }
  ASSERT_EQ(run_launcher(work, WIDE_IMPORT_SCRIPT, {{"QX_TEST_COMMANDS", "2 replay.import:" + file.string()}}), 0)
      << read_text(work / "stderr.txt");
  for (const char* name : {"import_wide_review", "import_wide_first_rows"}) expect_like_reference(work, name);
  // The grid alone at its far right: its last columns, header, tags and five rows.
  std::string error;
  const auto picture = qx::gui::png_read((work / "shots" / "import_wide_last_columns.png").string(), error);
  ASSERT_TRUE(picture) << error;
  qx::app::test::expect_part_like_reference(qx::app::test::crop(*picture, 196, 546, 1070, 672), work / "shots",
                                            fs::path(QX_SOURCE_TESTS) / "data", "feature_import_wide_last_columns");
}

}  // namespace

// "Suggest an improvement": the form as it opens, then a reply address without a dot
// after the "@": the warning shows and Send and Copy are off.
TEST(FeatureWindows, SuggestionForm) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsSuggest";
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_EQ(run_launcher(work, SUGGEST_SCRIPT, {{"QX_TEST_COMMANDS", "2 help.suggest"}}), 0)
      << read_text(work / "stderr.txt");
  for (const char* name : {"suggest_form", "suggest_bad_reply"}) expect_like_reference(work, name);
  EXPECT_FALSE(fs::exists(work / "data" / "suggestions.txt")) << "nothing is stored before Send or Copy";
}

// "New exchange or data feed": the twelve exchange boxes wrap onto rows inside the form.
TEST(FeatureWindows, SuggestionFormExchanges) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsSuggestExchanges";
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_EQ(run_launcher(work, SUGGEST_EXCHANGES_SCRIPT, {{"QX_TEST_COMMANDS", "2 help.suggest"}}), 0)
      << read_text(work / "stderr.txt");
  for (const char* name : {"suggest_kinds", "suggest_exchanges"}) expect_like_reference(work, name);
}

// The Automation window's "Stop all automated trading" with the pointer resting on it: it
// keeps its red danger fill, the moment before a click, and does not turn into an ordinary
// button.
TEST(FeatureWindows, StopAllKeepsItsDangerFillUnderThePointer) {
  const fs::path work = fs::path(QX_WINDOW_TEST_OUT) / "window_tests" / "FeatureWindowsStopAll";
  fs::remove_all(work);
  fs::create_directories(work);
  ASSERT_EQ(run_launcher(work,
                         "0 wait ready\n20 wait ready\n24 shot stop_all\n26 move 730 460\n30 wait ready\n"
                         "34 wait ready\n36 shot stop_all_hover\n40 close\n",
                         {{"QX_TEST_COMMANDS", "2 automation.panel"}}),
            0)
      << read_text(work / "stderr.txt");
  expect_like_reference(work, "stop_all_hover");
  // A point of the button's fill left of its text, with and without the pointer on the button.
  std::array<std::array<int, 3>, 2> fill{};
  for (int i = 0; i < 2; ++i) {
    std::string error;
    const auto picture =
        qx::gui::png_read((work / "shots" / (i ? "stop_all_hover.png" : "stop_all.png")).string(), error);
    ASSERT_TRUE(picture) << error;
    const size_t at = (size_t(448) * size_t(picture->width) + 690) * 4;
    for (int c = 0; c < 3; ++c) fill[size_t(i)][size_t(c)] = picture->rgba[at + size_t(c)];
  }
  EXPECT_GT(fill[0][0], fill[0][1] + 60) << "the button is drawn in the danger red";
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(fill[1][size_t(c)], fill[0][size_t(c)], 4) << "channel " << c;
}
