// A paper order from the ladder in the real program under a virtual X server:
// a click on the book only chooses a price (nothing is asked, nothing sent),
// Buy asks in "Confirm order" naming the practice account, and the confirmed
// order fills and shows as the ladder's position. The pictures join the run's
// contact sheet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qx::app::test::crop;

void expect_part_like_reference(const qx::gui::Image& part, const fs::path& dir, const std::string& name) {
  qx::app::test::expect_part_like_reference(part, dir, fs::path(QX_SOURCE_TESTS) / "data", name);
}

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class TradeWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_.start("1600x1200x24");
    work_ = qx::app::test::run_folder();
    fs::create_directories(work_);
  }
  // The pictures go on the run's contact sheet (window_run.hpp).
  static void TearDownTestSuite() { xvfb_.stop(); }

  // Runs the program on the practice feed with `script`; its exit code (-1: it did not end in time).
  // `values`: more settings, as JSON members ("\"dom.ticks_per_row\": 10"); `keymap`: the
  // bindings of a keymap.json in the data folder, none when empty.
  int run(const std::string& script, const std::string& size = "1280x800", const std::string& values = "",
          const std::string& keymap = "") {
    dir_ = work_ / ("trade_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    qx::app::test::scenario_folder(dir_);
    std::ofstream(dir_ / "script.txt") << script;
    // The classic menu bar: its Trade menu holds Buy.
    fs::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data" / "settings.json")
        << "{\"version\": 1, \"look\": 2, \"values\": {\"appearance.classic_menu\": true"
        << (values.empty() ? "" : ", " + values) << "}}";
    if (!keymap.empty())
      std::ofstream(dir_ / "data" / "keymap.json") << R"({"version": 1, "bindings": )" << keymap << "}";
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string s(*e);
      if (const size_t eq = s.find('='); eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
    }
    env["DISPLAY"] = std::getenv("DISPLAY");
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    env["LP_NUM_THREADS"] = qx::app::test::renderer_threads();
    env["QX_TEST_SHOTS"] = (dir_ / "shots").string();
    env["QX_TEST_CLOCK"] = "1767571200000000000";
    env["QX_TEST_PRACTICE_STEPS"] = "2000";
    env["QX_TEST_SIM_SEED"] = "1";
    env["QX_TEST_SCRIPT"] = (dir_ / "script.txt").string();
    qx::app::test::data_folder(dir_ / "data");
    std::vector<std::string> env_text,
        argv = {QX_LAUNCHER, "--fund-off", "--data-dir", (dir_ / "data").string(), "--practice", "--size", size};
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    return qx::app::test::wait_exit(pid, std::chrono::seconds(240));
  }
  std::optional<qx::gui::Image> shot(const std::string& name) {
    std::string error;
    auto img = qx::gui::png_read((dir_ / "shots" / (name + ".png")).string(), error);
    EXPECT_TRUE(img) << error;
    return img;
  }
  std::string err() const { return read_text(dir_ / "stderr.txt"); }

  static qx::gui::test::XvfbSession xvfb_;
  static fs::path work_;
  fs::path dir_;
};
qx::gui::test::XvfbSession TradeWindow::xvfb_;
fs::path TradeWindow::work_;

// How many pixels of a rectangle differ between two pictures by more than `tolerance` in a channel.
uint64_t changed_pixels(const qx::gui::Image& a, const qx::gui::Image& b, int x0, int y0, int x1, int y1,
                        int tolerance = 24) {
  uint64_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = &a.rgba[(size_t(y) * a.width + x) * 4];
      const uint8_t* q = &b.rgba[(size_t(y) * b.width + x) * 4];
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - int(q[c])) > tolerance) {
          ++n;
          break;
        }
    }
  return n;
}

TEST_F(TradeWindow, ABookClickOnlyChoosesAPriceAndAConfirmedBuyFillsAsAPosition) {
  const std::string script =
      "0 wait ready\n"
      // A click on the ladder's buy column: with one-click off it only chooses the price.
      "10 move 682 423\n12 press left\n14 release left\n"
      "24 shot trade_price_chosen\n"
      // Buy at the market: the question names the practice account.
      "26 move 209 11\n28 press left\n30 release left\n34 shot trade_menu\n"
      "36 move 203 37\n38 press left\n40 release left\n"
      "50 shot trade_confirm\n"
      "52 move 440 447\n54 press left\n56 release left\n"
      // The order's answer and the account read after it, not the wall clock.
      "60 wait ready\n80 shot trade_filled\n"
      "82 close\n";
  ASSERT_EQ(run(script), 0) << err();
  auto chosen = shot("trade_price_chosen");
  auto asking = shot("trade_confirm");
  auto filled = shot("trade_filled");
  ASSERT_TRUE(chosen && asking && filled);
  // Nothing asked after the book click: the middle of the window is still the panels.
  EXPECT_GT(changed_pixels(*chosen, *asking, 440, 340, 840, 460), 2000u) << "the question is shown after Buy";
  EXPECT_LT(changed_pixels(*chosen, *filled, 440, 340, 840, 460, 60), 6000u) << "and gone once answered";
  // The ladder's position line under the book ("No position" before) changed once the order filled.
  EXPECT_GT(changed_pixels(*chosen, *filled, 584, 470, 760, 486), 40u);
  // The ladder's status line, about 417 points wide: the position, the trade rate and the day's
  // profit each keep clear of the others.
  expect_part_like_reference(crop(*filled, 578, 468, 1000, 488), dir_, "trade_filled_dom_footer");
  // The chart's plot is short under its open strip: the position's label goes below the
  // legend and the chips under it instead of over their texts.
  expect_part_like_reference(crop(*filled, 0, 336, 578, 456), dir_, "trade_filled_chart_plot");
}

// The DOM narrowed to exactly 300 and then 299 points: the full ticket at 300
// (every button row, the price box), the compact one at 299 ("More buttons");
// after a confirmed buy the position shows in the ticket's position row and
// nothing is cut at the panel's edge. Resting on a row shows its trades card. The DOM's part of both pictures is
// compared with its committed reference (QX_UPDATE_REFERENCES=1 replaces them:
// look at them before committing) and joins the contact sheet.
// With one-click trading on, the DOM shows the ONE-CLICK ON badge on its bottom line: 4
// points above where its rows end, over the last rows and clear of the status line under
// them, with "Center" on the same line at the right.
TEST_F(TradeWindow, TheOneClickBadgeStandsWhereTheLaddersRowsEnd) {
  const std::string script =
      "0 wait ready\n2 run check.one_click:on\n4 move 700 20\n10 wait ready\n30 shot one_click_badge\n32 close\n";
  ASSERT_EQ(run(script), 0) << err();
  auto full = shot("one_click_badge");
  ASSERT_TRUE(full);
  expect_part_like_reference(crop(*full, 580, 400, 1000, 495), dir_, "one_click_dom_badge");
}

// With one-click trading on, a rest on the ladder's price column still brings up the trades
// card ending "Click for the full list": a click there opens the list, it sends nothing.
TEST_F(TradeWindow, WithOneClickOnTheTradesCardStillOffersTheFullList) {
  const std::string script =
      "0 wait ready\n2 run check.one_click:on\n4 move 700 20\n10 wait ready\n"
      "12 move 750 351\n13 move 751 351\n15 wait ready\n50 shot one_click_trades_card\n52 close\n";
  ASSERT_EQ(run(script), 0) << err();
  const std::string log = err();
  const size_t card = log.find("ends: ");
  ASSERT_NE(card, std::string::npos) << log;
  EXPECT_EQ(log.substr(card, log.find('\n', card) - card), "ends: Click for the full list");
  auto full = shot("one_click_trades_card");
  ASSERT_TRUE(full);
  // The card beside the last traded price's row: its heading, the trade and the weak last line.
  expect_part_like_reference(crop(*full, 774, 352, 966, 420), dir_, "one_click_trades_card");
}

TEST_F(TradeWindow, TheDomTicketIsWholeAt300PointsAndCompactAt299) {
  const std::string script =
      "0 wait ready\n"
      // A taller DOM (the ticket is compact under 560 points of height), then 300 points wide.
      "10 move 800 613\n12 press left\n14 move 800 700\n16 move 800 900\n18 release left\n"
      "24 move 999 300\n26 press left\n28 move 990 300\n30 move 882 300\n32 release left\n"
      // Resting on the last traded price's row brings up its trades card (while the feed still runs).
      "34 move 600 411\n35 move 601 411\n37 wait ready\n70 shot dom_trades_card\n"
      // Buy at the market from the ticket and confirm with Enter.
      "72 move 640 660\n74 press left\n76 release left\n78 move 700 20\n84 key Enter\n"
      "90 wait ready\n110 shot dom_ticket_300\n"
      "112 move 882 300\n114 press left\n116 move 881 300\n118 release left\n"
      "130 shot dom_ticket_299\n132 close\n";
  ASSERT_EQ(run(script, "1280x1000"), 0) << err();
  const std::string log = err();
  EXPECT_NE(log.find("w=300.0 h=298.0 compact=0"), std::string::npos) << log;
  EXPECT_NE(log.find("w=299.0 h=204.0 compact=1"), std::string::npos) << log;
  const size_t card = log.find("trades card panel=");
  ASSERT_NE(card, std::string::npos) << log;
  // "1 trade at this price today", "2 trades at this price today": the count's own word.
  const std::string heading = log.substr(card, log.find('\n', card) - card);
  EXPECT_TRUE(std::regex_search(heading, std::regex(R"(: (1 trade|([02-9]|[0-9]{2,}) trades) at this price today$)")))
      << heading;
  for (const char* name : {"dom_ticket_300", "dom_ticket_299"}) {
    auto full = shot(name);
    ASSERT_TRUE(full);
    ASSERT_EQ(full->width, 1280);
    ASSERT_EQ(full->height, 1000);
    expect_part_like_reference(crop(*full, 576, 30, 886, 900), dir_, std::string(name) + "_dom");
  }
}

// A DOM of the starter width (about 417 points) trading one satoshi: the size field shows
// "0.00000001" whole, and after a confirmed buy the position line ("Long 0.00000001 @ ...
// Open P&L ...") is cut to the room left of "Flatten" and "Cancel all", which stay whole
// inside the panel; the whole line is in its hover. In the compact ticket at 250 points the
// size row keeps the quick sizes that fit whole and shows no part of the others.
TEST_F(TradeWindow, ASatoshiSizeAndItsPositionLineKeepTheTicketWhole) {
  const std::string script =
      "0 wait ready\n"
      // A taller DOM (the ticket is compact under 560 points of height).
      "10 move 800 613\n12 press left\n14 move 800 700\n16 move 800 900\n18 release left\n"
      "24 move 700 20\n30 wait ready\n"
      // Buy at the market from the ticket and confirm with Enter; then rest on the position line.
      "42 move 685 673\n44 press left\n46 release left\n48 move 700 20\n54 key Enter\n"
      "60 wait ready\n80 shot satoshi_position\n"
      "82 move 620 826\n84 move 621 826\n120 shot satoshi_position_hover\n"
      // The DOM narrowed to 300 points, the narrowest whole ticket: the line no longer fits beside the buttons.
      "122 move 999 300\n124 press left\n126 move 990 300\n128 move 882 300\n130 release left\n"
      "132 move 700 20\n140 wait ready\n150 shot satoshi_300\n"
      "152 move 620 826\n154 move 621 826\n190 shot satoshi_300_hover\n"
      // Narrower still, the compact ticket: only the quick sizes that fit whole stay on the size row.
      "192 move 700 20\n194 move 882 300\n196 press left\n198 move 881 300\n200 move 832 300\n202 release left\n"
      "204 move 700 20\n210 wait ready\n220 shot satoshi_250\n222 close\n";
  ASSERT_EQ(run(script, "1280x1000", "\"trading.order_size\": \"0.00000001\""), 0) << err();
  const struct {
    const char* shot;
    std::array<int, 4> part;  // x0, y0, x1, y1
  } parts[] = {{"satoshi_position", {576, 600, 1000, 885}},
               {"satoshi_position_hover", {576, 815, 1230, 865}},
               {"satoshi_300", {576, 600, 886, 885}},
               {"satoshi_300_hover", {576, 815, 1230, 865}},
               {"satoshi_250", {576, 690, 836, 900}}};
  for (const auto& p : parts) {
    auto full = shot(p.shot);
    ASSERT_TRUE(full);
    expect_part_like_reference(crop(*full, p.part[0], p.part[1], p.part[2], p.part[3]), dir_,
                               std::string(p.shot) + "_ticket");
  }
}

// "DOM on chart" from the chart tab's menu gives the chart its own order ticket
// at the bottom of its body; its "Buy Mkt" asks in "Confirm order" naming the
// practice account, and once confirmed the position shows in the ticket's
// position row and as the chart's position line. The ticket's part of the
// filled picture is compared with its committed reference.
TEST_F(TradeWindow, AChartShowingItsBookTradesFromItsOwnTicket) {
  const std::string script =
      "0 wait ready\n"
      // A taller chart: its strip takes the top of its body, and the ticket needs room below it.
      "10 move 300 457\n12 press left\n14 move 300 600\n16 move 300 770\n18 release left\n"
      "20 move 60 50\n22 press right\n24 release right\n"
      "30 move 107 306\n32 press left\n34 release left\n36 move 700 20\n"
      "40 shot chart_ticket\n"
      "42 move 142 614\n44 press left\n46 release left\n48 move 700 20\n"
      "52 shot chart_confirm\n54 key Enter\n"
      "60 wait ready\n90 shot chart_filled\n92 close\n";
  ASSERT_EQ(run(script), 0) << err();
  const std::string log = err();
  EXPECT_NE(log.find("w=576.0 h=204.0 compact=1"), std::string::npos) << "the chart's compact ticket\n" << log;
  auto ticket = shot("chart_ticket");
  auto asking = shot("chart_confirm");
  auto filled = shot("chart_filled");
  ASSERT_TRUE(ticket && asking && filled);
  EXPECT_GT(changed_pixels(*ticket, *asking, 420, 340, 860, 460), 2000u) << "the question is shown after Buy Mkt";
  EXPECT_GT(changed_pixels(*ticket, *filled, 0, 690, 300, 706), 40u) << "the ticket's position row";
  // The position line across the candle pane, left of the book beside the candles.
  EXPECT_GT(changed_pixels(*ticket, *filled, 0, 417, 270, 437), 40u) << "the chart's position line";
  expect_part_like_reference(crop(*filled, 0, 552, 578, 762), dir_, "chart_ticket_filled");
  // The candles beside the book: the position's label stands clear of the legend, the
  // chips and the drawing-tool button at the plot's left edge.
  expect_part_like_reference(crop(*filled, 0, 330, 358, 530), dir_, "chart_filled_plot");
}

// "DOM on chart" from the chart tab's menu in a 1600x1200 window: the chart's
// book shows beside the candles at once, its sizes on the rows of the prices
// the candles stand at, the price scale moved left of it and the "Now" button
// over the scale, not over the book. The chart's part is compared with its
// committed reference.
TEST_F(TradeWindow, DomOnChartShowsTheBookBesideTheCandles) {
  const std::string script =
      "0 wait ready\n"
      "8 shot chart_without_book\n"
      "10 move 60 50\n12 press right\n14 release right\n"
      "20 move 107 306\n22 press left\n24 release left\n30 move 700 20\n"
      "60 shot chart_with_book\n62 close\n";
  ASSERT_EQ(run(script, "1600x1200"), 0) << err();
  auto before = shot("chart_without_book");
  auto after = shot("chart_with_book");
  ASSERT_TRUE(before && after);
  ASSERT_EQ(after->width, 1600);
  ASSERT_EQ(after->height, 1200);
  // The book's columns, left of the panel's right edge, where the price scale stood.
  EXPECT_GT(changed_pixels(*before, *after, 520, 262, 720, 462), 3000u) << "the book is drawn beside the candles";
  // Below the legend, whose history status ("loading", "history partial") follows the retries' timing.
  expect_part_like_reference(crop(*after, 0, 300, 730, 464), dir_, "chart_book_beside_candles");
}

// A resting buy dragged three rows down the ladder's Buy column: while the button
// is held nothing is asked (the drag line and its hint show); the release asks
// once ("Move ... -> now at"), with no earlier question replaced, and the
// confirmed move rests the order in the row it was dropped on.
TEST_F(TradeWindow, AnOrderDraggedOnTheLadderMovesOnceAtTheRelease) {
  const std::string script =
      "0 wait ready\n"
      // A taller DOM, then a buy limit at a price chosen low on the ladder's Buy column,
      // below the bid, confirmed with Enter. (The ladder is centred on the last trade, which
      // a fast market leaves tens of ticks from its bid: an order at the bid may rest off
      // the ladder.)
      "10 move 800 613\n12 press left\n14 move 800 700\n16 move 800 900\n18 release left\n"
      "20 move 682 477\n21 press left\n22 release left\n"
      "24 move 783 796\n26 press left\n28 release left\n30 move 700 20\n34 key Enter\n"
      "60 shot drag_resting\n"
      // Its row dragged three rows down.
      "62 move 682 477\n64 press left\n66 move 682 491\n68 move 682 511\n70 move 682 531\n"
      "72 shot drag_held\n74 release left\n76 move 700 20\n"
      "80 shot drag_asked\n82 key Enter\n"
      "110 shot drag_moved\n112 close\n";
  ASSERT_EQ(run(script, "1280x1000"), 0) << err();
  auto resting = shot("drag_resting");
  auto held = shot("drag_held");
  auto asked = shot("drag_asked");
  auto moved = shot("drag_moved");
  ASSERT_TRUE(resting && held && asked && moved);
  // The part of the question window over the chart: the chart while the button is held, the question after.
  EXPECT_LT(changed_pixels(*resting, *held, 405, 440, 575, 560), 400u) << "nothing is asked while dragging";
  EXPECT_GT(changed_pixels(*held, *asked, 405, 440, 575, 560), 2000u) << "the release asks";
  EXPECT_LT(changed_pixels(*resting, *asked, 840, 880, 1250, 960), 200u) << "no toast on the way";
  // The order's size mark leaves the bid's row of the Buy column for the row it was dropped on.
  EXPECT_GT(changed_pixels(*resting, *moved, 652, 470, 712, 484), 40u) << "gone from its row";
  EXPECT_GT(changed_pixels(*resting, *moved, 652, 524, 712, 538), 40u) << "resting where it was dropped";
}

// An orders tab added beside the tape, about 250 points wide, with one resting order: the
// symbol, side, size and price stay, the less important columns give way, and resting on the
// row shows every column of the order whole.
TEST_F(TradeWindow, ANarrowOrdersTabKeepsItsFirstColumnsAndShowsTheWholeOrderOnHover) {
  const std::string script =
      "0 wait ready\n"
      // A buy at the bid rests on the practice account, from the ticket of a DOM made taller for it
      // (its strip takes the top of its body) and then given its height back.
      "10 move 800 487\n12 press left\n14 move 800 600\n16 move 800 780\n18 release left\n20 wait ready\n"
      "22 move 685 557\n24 press left\n26 release left\n28 move 700 20\n32 key Enter\n34 wait ready\n"
      "36 move 800 757\n38 press left\n40 move 800 600\n42 move 800 487\n44 release left\n46 wait ready\n"
      // Add a widget: Orders, placed over the tape.
      "50 move 703 507\n52 press left\n54 release left\n60 move 730 550\n62 press left\n64 release left\n"
      "70 move 1120 300\n72 press left\n74 release left\n"
      "100 shot orders_narrow\n102 move 1030 215\n104 move 1031 215\n130 shot orders_hover\n132 close\n";
  ASSERT_EQ(run(script), 0) << err();
  auto narrow = shot("orders_narrow");
  auto hover = shot("orders_hover");
  ASSERT_TRUE(narrow && hover);
  expect_part_like_reference(crop(*narrow, 1000, 51, 1256, 235), dir_, "orders_narrow_tab");
  // The hover card over the rows and the table's right edge.
  EXPECT_GT(changed_pixels(*narrow, *hover, 1050, 219, 1156, 319), 1500u) << "the whole order shows on hover";
}

// The simulated broker connected in "Live trading", given the default limits, turned on
// (" sim-1 " typed) and armed, the DOM routed to it from its strip's chooser, and a market buy of the
// DOM's size confirmed: frames 0 to 210 of a scenario.
const char* const kArmedBuyScript =
    "0 wait ready\n"
    "10 key Ctrl+Alt+L\n20 shot live_no_account\n"
    // Connect: waited for until the window shows the broker live.
    "20 move 416 137\n22 press left\n24 release left\n25 wait ready\n40 shot live_limits_not_set\n"
    // Apply limits, tick the box, type the name with spaces around it, turn on. The
    // account's worker carries out the limits and each switch on its own thread, and
    // the next button is live only once the window shows what it did: each is waited for.
    "40 move 365 374\n42 press left\n44 release left\n45 wait ready\n"
    "50 move 338 465\n52 press left\n54 release left\n"
    "58 move 593 489\n60 press left\n62 release left\n64 text  sim-1 \n70 shot live_typed\n"
    "72 move 720 489\n74 press left\n76 release left\n77 wait ready\n"
    // Switch live trading on..., then Arm now.
    "92 move 398 518\n94 press left\n96 release left\n100 shot live_arm_confirm\n"
    "102 move 362 581\n104 press left\n106 release left\n107 wait ready\n116 shot live_armed\n"
    // Close the window; the chooser of the DOM's strip routes its orders to the simulated broker.
    "118 move 947 61\n120 press left\n122 release left\n"
    "142 move 700 116\n144 press left\n146 release left\n152 shot live_chooser\n"
    "154 move 700 154\n156 press left\n158 release left\n168 key Escape\n"
    // Buy at the market from the Trade menu and confirm.
    "172 move 760 485\n174 press left\n176 release left\n"
    "180 move 209 36\n182 press left\n184 release left\n"
    "190 move 203 62\n192 press left\n194 release left\n204 shot live_confirm\n"
    "206 move 440 455\n208 press left\n210 release left\n211 wait ready\n";

// On the light Daylight theme the question of an order routed to the simulated broker
// (turned on, not armed) names the account with its "SIM" badge in the account's amber,
// readable on the window, in front of the order's words; the question is compared with its
// committed picture.
TEST_F(TradeWindow, TheQuestionsSimBadgeReadsOnALightTheme) {
  // Every trading panel routed to the simulated broker (connected by the same command), then
  // the DOM's market buy, which asks first: the broker has had no order from this program.
  setenv("QX_TEST_COMMANDS", "2 live.select_sim;30 trade.buy", 1);
  const int rc = run("0 wait ready\n40 wait ready\n60 shot sim_question\n62 close\n", "1280x800",
                     "\"appearance.theme\": \"daylight\"");
  unsetenv("QX_TEST_COMMANDS");
  ASSERT_EQ(rc, 0) << err();
  auto question = shot("sim_question");
  ASSERT_TRUE(question);
  expect_part_like_reference(crop(*question, 400, 327, 880, 473), dir_, "sim_question_daylight");
  // The badge's letters stand out from the window: in the box around "SIM" at least 60
  // pixels differ from the window's colour (taken right of the question's words) by more
  // than 60 in a channel; the white the badge had differs by less than 30 everywhere.
  const qx::gui::Image& q = *question;
  const auto at = [&](int x, int y, int c) { return int(q.rgba[(size_t(y) * q.width + x) * 4 + c]); };
  size_t ink = 0;
  for (int y = 364; y < 382; ++y)
    for (int x = 406; x < 434; ++x) {
      int most = 0;
      for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(at(x, y, c) - at(860, 372, c)));
      ink += most > 60;
    }
  EXPECT_GE(ink, 60u) << "the SIM badge reads on the window";
}

// The simulated broker from the "Live trading" window to a filled order and the kill
// switch: connect it, apply the default limits, tick the box, type " sim-1 ", turn it on,
// arm it, route the DOM to it from its strip's chooser, buy at the market, confirm, see the
// position in the window, and press KILL. The window at each step is compared with its
// committed reference (the journal's lines and chain, which change every run, are left
// out) and joins the contact sheet.
TEST_F(TradeWindow, TheSimulatedBrokerIsArmedFillsAnOrderAndIsKilled) {
  const std::string script = std::string(kArmedBuyScript) +
                             "232 key Ctrl+Alt+L\n244 shot live_position\n"
                             "246 move 687 571\n248 press left\n250 release left\n264 shot live_killed\n"
                             // The simulator's fault switches, opened.
                             "266 move 480 236\n268 press left\n270 release left\n280 shot live_faults\n"
                             "282 close\n";
  ASSERT_EQ(run(script), 0) << err();
  const char* names[] = {"live_no_account", "live_limits_not_set", "live_armed",
                         "live_position",   "live_killed",         "live_faults"};
  std::map<std::string, qx::gui::Image> shots;
  for (const char* n : names) {
    auto img = shot(n);
    ASSERT_TRUE(img) << n;
    shots[n] = std::move(*img);
  }
  auto chooser = shot("live_chooser");
  auto confirm = shot("live_confirm");
  ASSERT_TRUE(chooser && confirm);
  // The window without its journal lines.
  for (const char* n : names)
    expect_part_like_reference(crop(shots[n], 320, 52, 960, 700), dir_, std::string(n) + "_window");
  expect_part_like_reference(crop(*chooser, 580, 106, 846, 166), dir_, "live_route_chooser");
  expect_part_like_reference(crop(*confirm, 400, 327, 880, 473), dir_, "live_confirm_question");
  // The position line ("No positions." before the fill) and the badge (LIVE, then KILLED) changed.
  EXPECT_GT(changed_pixels(shots["live_armed"], shots["live_position"], 326, 632, 760, 648), 150u);
  EXPECT_GT(changed_pixels(shots["live_position"], shots["live_killed"], 326, 126, 470, 142), 80u);
  // KILL wears the danger fill of the "LIVE ARMED" badge, also under the pointer that just pressed it.
  const auto rgb = [](const qx::gui::Image& img, int x, int y) {
    const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  const qx::gui::Image& killed = shots["live_killed"];
  EXPECT_EQ(rgb(killed, 670, 564), rgb(killed, 332, 509)) << "KILL's fill against the badge's";
  EXPECT_EQ(rgb(killed, 704, 574), rgb(killed, 332, 509));
}

// The account tables' row buttons on the simulated broker: after the armed buy of 0.01, a
// Positions tab beside the watchlist (wide enough for "Last") routed to the account from its
// chooser; Half asks "Take 0.005 BTCUSDT off" and leaves 0.005; the More menu adds a stop at
// 64,900 and moves it to 64,800, each asked first, and then reads "Stop (now 64,800.00)"
// with "Move"; a target typed as "abc" is refused in the menu's words. The table, the
// questions and the menus are compared with their references. After each answer the
// script waits until the broker has answered too, however busy the machine.
TEST_F(TradeWindow, RowButtonsHalveAPositionAndMoveItsStop) {
  const std::string script =
      std::string(kArmedBuyScript) +
      // Add a widget: Positions, into the watchlist's group; its orders go to the simulated broker.
      "220 move 703 517\n222 press left\n224 release left\n"
      "230 move 738 531\n232 press left\n234 release left\n"
      "240 move 900 650\n242 press left\n244 release left\n"
      "250 move 770 540\n252 press left\n254 release left\n260 shot rows_chooser\n"
      "262 move 770 578\n264 press left\n266 release left\n267 shot rows_tab\n"
      // Half, confirmed.
      "268 move 1125 607\n270 press left\n272 release left\n280 shot rows_half_confirm\n"
      "282 move 440 455\n284 press left\n286 release left\n287 wait ready\n300 shot rows_halved\n"
      // More: a stop at 64900, added and confirmed; then moved to 64800 and confirmed.
      "302 move 1229 607\n304 press left\n306 release left\n316 shot rows_more\n"
      "318 move 1190 709\n320 press left\n322 release left\n324 text 64900\n"
      "328 move 1260 709\n330 press left\n332 release left\n340 shot rows_stop_confirm\n"
      "342 move 440 455\n344 press left\n346 release left\n347 wait ready\n360 shot rows_stop_added\n"
      "362 move 1229 607\n364 press left\n366 release left\n"
      "370 move 1190 709\n372 press left\n374 release left\n376 text 64800\n"
      "380 move 1260 709\n382 press left\n384 release left\n392 shot rows_move_confirm\n"
      "394 move 440 455\n396 press left\n398 release left\n399 wait ready\n"
      "410 move 1229 607\n412 press left\n414 release left\n424 shot rows_moved\n"
      // A target typed as letters is refused in the menu, nothing asked.
      "426 move 1190 753\n428 press left\n430 release left\n432 text abc\n"
      "436 move 1253 753\n438 press left\n440 release left\n450 shot rows_refused\n"
      "452 close\n";
  ASSERT_EQ(run(script), 0) << err();
  std::map<std::string, qx::gui::Image> shots;
  for (const char* n :
       {"rows_tab", "rows_half_confirm", "rows_halved", "rows_move_confirm", "rows_moved", "rows_refused"}) {
    auto img = shot(n);
    ASSERT_TRUE(img) << n;
    shots[n] = std::move(*img);
  }
  expect_part_like_reference(crop(shots["rows_tab"], 580, 529, 1256, 619), dir_, "rows_positions_table");
  expect_part_like_reference(crop(shots["rows_halved"], 580, 529, 1256, 619), dir_, "rows_positions_halved");
  // The DOM routed to the same account tells the same half under its ladder ("You own 0.005 at
  // 65002.25"), not the practice account's "No position".
  expect_part_like_reference(crop(shots["rows_halved"], 582, 476, 800, 494), dir_, "rows_dom_footer_halved");
  expect_part_like_reference(crop(shots["rows_half_confirm"], 400, 327, 880, 473), dir_, "rows_half_question");
  expect_part_like_reference(crop(shots["rows_move_confirm"], 400, 327, 880, 473), dir_, "rows_move_question");
  expect_part_like_reference(crop(shots["rows_moved"], 1130, 607, 1280, 769), dir_, "rows_stop_moved_menu");
  // The refusal under the target's row, the menu moved inside the screen to show it whole.
  expect_part_like_reference(crop(shots["rows_refused"], 1076, 604, 1280, 780), dir_, "rows_target_refused_menu");
  // The size cell went from 0.01 to 0.005.
  EXPECT_GT(changed_pixels(shots["rows_tab"], shots["rows_halved"], 690, 599, 734, 615), 20u);
}

// A trade-list popup: a click on a price of the ladder opens the trades at that price
// (time, size, side, exchange); "Largest first" is shown chosen once clicked, and "At
// least" above the only trade's size leaves the list empty. Each state of the popup is
// compared with its committed reference.
TEST_F(TradeWindow, ATradeListPopupListsSortsAndFiltersThePricesTrades) {
  ASSERT_EQ(run("0 wait ready\n10 move 750 351\n12 move 751 351\n14 press left\n16 release left\n18 move 300 300\n"
                "40 shot hist_single\n"
                "42 move 193 116\n44 press left\n46 release left\n48 move 300 300\n60 shot hist_sorted\n"
                "62 move 432 118\n64 press left\n66 release left\n68 text 0.1\n70 key Tab\n90 shot hist_big\n"
                "92 close\n"),
            0)
      << err();
  auto single = shot("hist_single");
  auto sorted = shot("hist_sorted");
  auto big = shot("hist_big");
  ASSERT_TRUE(single && sorted && big);
  // The popup's header, its row of controls and the grid's first rows.
  expect_part_like_reference(crop(*single, 60, 60, 480, 200), dir_, "hist_price_popup");
  expect_part_like_reference(crop(*sorted, 60, 60, 480, 200), dir_, "hist_sorted_popup");
  expect_part_like_reference(crop(*big, 60, 60, 480, 200), dir_, "hist_filtered_popup");
  EXPECT_GT(changed_pixels(*single, *sorted, 150, 108, 236, 124), 200u) << "Largest first is shown chosen";
  EXPECT_GT(changed_pixels(*sorted, *big, 64, 158, 470, 174), 100u) << "the trade below 0.1 is left out";
}

// After the armed buy of 0.01, a Fills tab beside the watchlist routed to the simulated
// broker from its chooser lists the account's fill: its time, symbol, side, size and the
// price the position's average shows, no fee nor profit ("-"), and the LIVE account cell.
TEST_F(TradeWindow, AFillsTabRoutedToTheSimulatedBrokerListsItsFills) {
  const std::string script =
      std::string(kArmedBuyScript) +
      "220 move 703 517\n222 press left\n224 release left\n"
      "230 move 722 569\n232 press left\n234 release left\n"
      "240 move 900 650\n242 press left\n244 release left\n"
      "250 move 770 540\n252 press left\n254 release left\n260 shot fills_chooser\n"
      "262 move 770 578\n264 press left\n266 release left\n268 move 300 300\n280 shot fills_tab\n"
      "282 close\n";
  ASSERT_EQ(run(script), 0) << err();
  auto chooser = shot("fills_chooser");
  auto tab = shot("fills_tab");
  ASSERT_TRUE(chooser && tab);
  // The route and the account line. The fill's time is the session's own clock, which
  // changes every run and with it the columns' widths: the row is checked apart.
  expect_part_like_reference(crop(*tab, 580, 529, 1256, 577), dir_, "fills_sim_route");
  EXPECT_GT(changed_pixels(*chooser, *tab, 580, 599, 1256, 615), 300u) << "a fill row where the empty text was";
  // The row's account cell, "LIVE" in the live colour, at the table's right end.
  uint64_t red = 0;
  for (int y = 599; y < 615; ++y)
    for (int x = 1190; x < 1256; ++x) {
      const uint8_t* p = &tab->rgba[(size_t(y) * tab->width + x) * 4];
      red += p[0] > 180 && p[1] < 140 && p[2] < 160;
    }
  EXPECT_GT(red, 20u) << "the LIVE account cell";
}

}  // namespace

// A user whose keymap.json moved "Close position" to Ctrl+Alt+Shift+F9 and binds no chord to
// "Use stop and target": resting on the DOM strip's "Close position" names the user's chord,
// never Ctrl+Alt+F, which now runs nothing; "Stop and target" names no chord at all.
TEST_F(TradeWindow, TheDomStripsHoverTextsNameTheUsersChords) {
  const std::string script =
      "0 wait ready\n10 move 628 142\n12 move 629 142\n40 shot strip_close_hover\n"
      "42 move 740 142\n44 move 741 142\n70 shot strip_bracket_hover\n72 close\n";
  ASSERT_EQ(run(script, "1280x800", "", R"({"Ctrl+Alt+Shift+F9": "trade.flatten"})"), 0) << err();
  auto close = shot("strip_close_hover");
  auto bracket = shot("strip_bracket_hover");
  ASSERT_TRUE(close && bracket);
  // The strip with each hover text under its control.
  expect_part_like_reference(crop(*close, 580, 128, 1120, 176), dir_, "strip_close_hover_user_chord");
  expect_part_like_reference(crop(*bracket, 580, 128, 1120, 176), dir_, "strip_bracket_hover_no_chord");
}
