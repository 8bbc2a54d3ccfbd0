// Commands that drive the program: the "check." input driver and its feeding
// into frames, and the layout edits of the add, split and link commands.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <map>
#include <regex>
#include <thread>

#include "app/accounts/feed_change.hpp"
#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/inspection.hpp"
#include "app/fundamentals/app_fund.hpp"
#include "app/panels/event_card.hpp"
#include "app/panels/link_offer.hpp"
#include "app/panels/panel_edits.hpp"
#include "app/tests/headless_app.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

// The events of one fed frame as text, with the target chart at `chart` (the whole of a
// 1000 x 500 window unless given).
std::string fed(InspectionDriver& d,
                std::optional<std::array<float, 4>> chart = std::array<float, 4>{0, 0, 1000, 500}) {
  std::vector<gui::InputEvent> ev;
  feed_inspection_input(d, chart, ev);
  std::string out;
  char buf[64];
  for (const auto& e : ev) {
    switch (e.kind) {
      case gui::InputKind::Move:
        std::snprintf(buf, sizeof buf, "move %g,%g", e.x, e.y);
        break;
      case gui::InputKind::Button:
        std::snprintf(buf, sizeof buf, "%s %d m%d", e.down ? "down" : "up", e.code, e.mods);
        break;
      case gui::InputKind::Wheel:
        std::snprintf(buf, sizeof buf, "wheel %g m%d", e.y, e.mods);
        break;
      case gui::InputKind::Key:
        std::snprintf(buf, sizeof buf, "key %d %s m%d", e.code, e.down ? "down" : "up", e.mods);
        break;
      case gui::InputKind::Char:
        std::snprintf(buf, sizeof buf, "char %d", e.code);
        break;
      default:
        std::snprintf(buf, sizeof buf, "other");
    }
    out += out.empty() ? "" : "; ";
    out += buf;
  }
  return out;
}

TEST(InspectionDriver, QueuesInputForTheNextFrames) {
  InspectionDriver d;
  // Keys: modifiers then a key name; an unknown modifier or key queues nothing.
  EXPECT_TRUE(run_input_check_command(d, "check.key:ctrl+shift+s", 0));
  EXPECT_EQ(fed(d), "key 83 down m3");
  EXPECT_EQ(fed(d), "key 83 up m3") << "the release comes a frame later";
  EXPECT_TRUE(run_input_check_command(d, "check.key:meta+s", 0));
  EXPECT_TRUE(run_input_check_command(d, "check.key:ctrl+", 0));
  EXPECT_TRUE(run_input_check_command(d, "check.key:nosuchkey", 0));
  EXPECT_EQ(fed(d), "");
  EXPECT_TRUE(run_input_check_command(d, "check.key:ctrl++", 0));
  EXPECT_EQ(fed(d), "key 61 down m3");
  EXPECT_EQ(fed(d), "key 61 up m3");
  EXPECT_TRUE(run_input_check_command(d, "check.text:h\xC3\xA9", 0));
  EXPECT_EQ(fed(d), "char 104; char 233");

  // A click: press this frame, release the next.
  EXPECT_TRUE(run_input_check_command(d, "check.click:0.5,0.5;Shift, right", 0));
  EXPECT_EQ(fed(d), "move 500,250; down 1 m1");
  EXPECT_EQ(fed(d), "up 1 m1");
  EXPECT_TRUE(run_input_check_command(d, "check.clickabs:12,34", 0));
  EXPECT_EQ(fed(d), "move 12,34; down 0 m0");
  EXPECT_EQ(fed(d), "up 0 m0");
  // A line of a command file written with CRLF endings: its numbers and modifiers read
  // with the line break trimmed, as every list item is.
  EXPECT_TRUE(run_input_check_command(d, "check.clickabs:12,34\r", 0));
  EXPECT_EQ(fed(d), "move 12,34; down 0 m0");
  EXPECT_EQ(fed(d), "up 0 m0");
  EXPECT_TRUE(run_input_check_command(d, "check.clickabs:12,34;ctrl\r", 0));
  EXPECT_EQ(fed(d), "move 12,34; down 0 m2");
  EXPECT_EQ(fed(d), "up 0 m2");
  // A wheel needs three numbers; with two it is handled and queues nothing.
  EXPECT_TRUE(run_input_check_command(d, "check.wheel:0.1,0.2", 0));
  EXPECT_EQ(fed(d), "");
  EXPECT_TRUE(run_input_check_command(d, "check.wheel:0.1,0.2,-3;ctrl", 0));
  EXPECT_EQ(fed(d), "move 100,100; wheel -3 m2");

  // Drags: 20 steps by default, at least 1.
  EXPECT_TRUE(run_input_check_command(d, "check.drag:0.1,0.1,0.2,0.1", 0));
  EXPECT_EQ(d.drag.steps, 20u);
  EXPECT_TRUE(run_input_check_command(d, "check.drag:0,0,1,0,0", 0));
  EXPECT_EQ(d.drag.steps, 1u);
  EXPECT_EQ(fed(d), "move 0,0; down 0 m0");
  EXPECT_EQ(fed(d), "move 1000,0");
  EXPECT_EQ(fed(d), "up 0 m0");
  // A flick of 4 frames lets go on its 5th frame, together with its last move.
  EXPECT_TRUE(run_input_check_command(d, "check.flick:0,0,1,1", 0));
  EXPECT_EQ(d.drag.steps, 4u);
  EXPECT_TRUE(d.drag.flick);
  EXPECT_EQ(fed(d), "move 0,0; down 0 m0");
  EXPECT_EQ(fed(d), "move 250,125");
  EXPECT_EQ(fed(d), "move 500,250");
  EXPECT_EQ(fed(d), "move 750,375");
  EXPECT_EQ(fed(d), "move 1000,500; up 0 m0");
  EXPECT_EQ(fed(d), "") << "nothing is left to release";

  EXPECT_TRUE(run_input_check_command(d, "check.nav_bench", 7));
  ASSERT_TRUE(d.bench);
  EXPECT_EQ(d.bench->label, "nav_frame_times");
  EXPECT_EQ(d.bench->step_count, 8u);
  EXPECT_EQ(fed(d), "move 500,250") << "the benchmark holds the pointer in the middle";
  EXPECT_FALSE(run_input_check_command(d, "check.nothing_like_it", 0));
}

// Hover, clicks, wheels and drags land inside the target chart, as fractions of it; with
// no chart shown they wait, untaken, and clicks at window points do not.
TEST(InspectionDriver, PointerInputLandsInTheChartAndWaitsForOne) {
  const std::array<float, 4> chart{100, 50, 500, 450};  // 400 x 400 at (100, 50)
  InspectionDriver d;
  ASSERT_TRUE(run_input_check_command(d, "check.click:0.5,0.25", 0));
  ASSERT_TRUE(run_input_check_command(d, "check.clickabs:12,34", 0));
  EXPECT_EQ(fed(d, std::nullopt), "move 12,34; down 0 m0") << "a window point needs no chart";
  EXPECT_EQ(fed(d, std::nullopt), "up 0 m0");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fed(d, std::nullopt), "") << "the chart click waits";
  EXPECT_EQ(fed(d, chart), "move 300,150; down 0 m0");
  EXPECT_EQ(fed(d, chart), "up 0 m0") << "its release in the next frame";
  struct Case {
    const char* command;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {"check.wheel:1,1,2", {"move 500,450; wheel 2 m0"}},
      {"check.drag:0,0,1,0.5,2", {"move 100,50; down 0 m0", "move 300,150", "move 500,250", "up 0 m0"}},
      {"check.flick:0,1,0.5,1", {"move 100,450; down 0 m0", "move 150,450", "move 200,450", "move 250,450",
                                 "move 300,450; up 0 m0"}},
      {"check.hover:0.25,0.75", {"move 200,350", "move 200,350"}},
  };
  for (const Case& c : cases) {
    InspectionDriver k;
    ASSERT_TRUE(run_input_check_command(k, c.command, 0)) << c.command;
    EXPECT_EQ(fed(k, std::nullopt), "") << c.command << ": nothing before a chart shows";
    for (const std::string& want : c.frames) EXPECT_EQ(fed(k, chart), want) << c.command;
  }
  // The benchmark holds the pointer in the middle of the chart it plays on.
  InspectionDriver b;
  ASSERT_TRUE(run_input_check_command(b, "check.nav_bench", 7));
  EXPECT_EQ(fed(b, chart), "move 300,250");
  // Its hover step keeps the pointer at 0.4 of the chart's height, wherever the chart is.
  std::vector<gui::InputEvent> ev;
  bench_frame_input(b, chart, 7 + 1'500'000'001, ev);  // past the idle step: the hover step
  b.raw_events.clear();
  EXPECT_FLOAT_EQ(b.pointer_y, 0.4f);
  EXPECT_GE(b.pointer_x, 0.1f);
  EXPECT_LE(b.pointer_x, 0.9f);
  EXPECT_TRUE(fed(b, std::array<float, 4>{0, 0, 200, 100}).ends_with(",40"));
}

// The start commands: due 1.5 s after the panels were ready (or 10 s after the
// start), "wait:" pauses the rest, clamped to 0..3600 s.
TEST(StartCommands, DueTimesAndWaits) {
  constexpr int64_t kS = 1'000'000'000;
  StartCommandQueue q;
  q.pending = parse_start_commands(" a ;;wait:2; b;wait:7200;c;wait:;d;wait:abc;e");
  ASSERT_EQ(q.pending.size(), 9u);
  EXPECT_EQ(q.pending.front(), "a");
  EXPECT_FALSE(start_commands_due(q, 0, 10 * kS)) << "exactly 10 s is not yet";
  EXPECT_TRUE(start_commands_due(q, 0, 10 * kS + 1));
  q.panels_ready_at = 1 * kS;
  EXPECT_FALSE(start_commands_due(q, 0, 2 * kS + kS / 2));
  EXPECT_TRUE(start_commands_due(q, 0, 2 * kS + kS / 2 + 1));
  const int64_t t = 3 * kS;
  EXPECT_EQ(take_start_commands(q, t), std::vector<std::string>{"a"});
  EXPECT_EQ(q.resume_at_ns, t + 2 * kS);
  EXPECT_FALSE(start_commands_due(q, 0, t + 2 * kS - 1));
  EXPECT_EQ(take_start_commands(q, t + 2 * kS), std::vector<std::string>{"b"});
  EXPECT_EQ(q.resume_at_ns, t + 2 * kS + 3600 * kS) << "a wait is cut to an hour";
  EXPECT_EQ(take_start_commands(q, 0), std::vector<std::string>{"c"});
  EXPECT_EQ(q.resume_at_ns, 0) << "nothing after the colon waits 0 s";
  EXPECT_EQ(take_start_commands(q, 5), std::vector<std::string>{"d"});
  EXPECT_EQ(q.resume_at_ns, 5) << "a number that does not read waits 0 s";
  EXPECT_EQ(take_start_commands(q, 5), std::vector<std::string>{"e"});
  EXPECT_TRUE(q.pending.empty());
  EXPECT_FALSE(start_commands_due(q, 0, 100 * kS)) << "an empty queue is never due";
}

// A frame benchmark played at 60 frames a second on a chart at (100, 100)-(500, 400):
// the steps' input lands inside the chart, the held button is let go at a step's
// end, and the report has every step but the tail and the three phases.
TEST(InspectionDriver, BenchmarkPlaysItsStepsAndWritesOneReport) {
  for (const char* name : {"check.nav_bench", "check.switch_bench"}) {
    SCOPED_TRACE(name);
    InspectionDriver d;
    const int64_t frame = 16'666'667;
    int64_t now = 1'000'000'000;
    ASSERT_TRUE(run_input_check_command(d, name, now));
    const std::array<float, 4> chart{100, 100, 500, 400};
    size_t presses = 0, releases = 0, keys = 0, outside = 0, frames = 0;
    bool nav = std::string_view(name) == "check.nav_bench";
    bool drag_pressed_at_centre = false;
    while (!d.bench_report && frames < 5000) {
      std::vector<gui::InputEvent> ev;
      bench_frame_input(d, chart, now, ev);
      // The frame drawn with this input.
      bench_record_frame(*d.bench, BenchSample{frame, 2'000'000, 0, 500'000, 0, 100'000, 300'000, 400'000});
      for (const auto& e : ev) {
        if (e.kind == gui::InputKind::Move && (e.x < 100 || e.x > 500 || e.y < 100 || e.y > 400)) ++outside;
        if (e.kind == gui::InputKind::Button) {
          (e.down ? presses : releases)++;
          if (e.down && nav && d.bench->steps[d.bench->step].action == 2) drag_pressed_at_centre = true;
        }
      }
      for (const auto& e : d.raw_events) keys += e.kind == gui::InputKind::Key && e.down;
      d.raw_events.clear();
      now += frame;
      ++frames;
    }
    ASSERT_TRUE(d.bench_report);
    const double seconds = double(frames) * double(frame) / 1e9;
    EXPECT_NEAR(seconds, nav ? 19.1 : 17.6, 0.1) << "every step ran its time";
    EXPECT_EQ(outside, 0u);
    EXPECT_EQ(presses, releases) << "no button is left held";
    if (nav) {
      EXPECT_TRUE(drag_pressed_at_centre);
      EXPECT_GT(presses, 3u);
    } else {
      EXPECT_EQ(keys, 7u) << "four single steps and three quick ones";
    }
    const std::string& r = *d.bench_report;
    EXPECT_TRUE(std::regex_match(r, std::regex(std::string(R"(^\{"bench":")") + (nav ? "nav" : "switch") +
                                               R"(_frame_times","idle_frames":[0-9]+,.*\}$)")))
        << r;
    EXPECT_EQ(r.find("tail_"), std::string::npos);
    const size_t steps = nav ? 7 : 6;
    EXPECT_EQ(size_t(std::count(r.begin(), r.end(), ':')), 1 + steps * 16 + 6);
    EXPECT_NE(r.find(R"("idle_frames":90,)"), std::string::npos) << r;
    EXPECT_NE(r.find(R"("idle_interval_p50_us":16666,)"), std::string::npos);
    EXPECT_NE(r.find(R"("idle_work_p99_us":2000,)"), std::string::npos);
    EXPECT_NE(r.find(R"("idle_missed_refresh":0,)"), std::string::npos);
    EXPECT_NE(r.find(R"("phase_dock_p99_us":300,"phase_dock_max_us":300,"phase_panels_p99_us":400)"),
              std::string::npos);
    EXPECT_EQ(r.back(), '}');
  }
}

// symbol.index_report's text: the status, the counts by venue and class in order,
// the total and eleven timed searches with at most three hits each.
TEST(SymbolIndexReport, CountsTotalAndElevenSearches) {
  std::vector<SymbolRow> rows = {{"SPY", "SPDR S&P 500 ETF", "schwab", 1, SymbolClass::Etf},
                                 {"AAPL", "Apple Inc", "schwab", 1, SymbolClass::Stock},
                                 {"BTCUSDT", "Bitcoin", "binance", 1, SymbolClass::CryptoPair},
                                 {"ETHUSDT", "Ether", "binance", 0, SymbolClass::CryptoPair},
                                 {"BTC-PERP", "Bitcoin perpetual", "hyperliquid", 1, SymbolClass::Perpetual}};
  const SymbolIndex index = build_symbol_index(std::move(rows), 0);
  const std::string text = symbol_index_report_text(index, "5 symbols", {});
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 1u + 4 + 1 + 11);
  EXPECT_EQ(lines[0], "symbol_index status: 5 symbols");
  EXPECT_EQ(lines[1], "symbol_index count venue=binance class=crypto n=2");
  EXPECT_EQ(lines[2], "symbol_index count venue=hyperliquid class=perpetual n=1");
  EXPECT_EQ(lines[3], "symbol_index count venue=schwab class=stock n=1");
  EXPECT_EQ(lines[4], "symbol_index count venue=schwab class=ETF n=1");
  EXPECT_EQ(lines[5], "symbol_index total=5");
  const std::regex search(
      R"(^symbol_index search q=\S+ us=[0-9]+ top=\[("[a-z]+:[A-Z-]+"(, "[a-z]+:[A-Z-]+"){0,2})?\]$)");
  for (size_t i = 6; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], search)) << lines[i];
  EXPECT_EQ(lines[6].rfind("symbol_index search q=mes ", 0), 0u);
  EXPECT_NE(lines[11].find("\"binance:BTCUSDT\""), std::string::npos) << lines[11];  // "btc"
}

// The event card stands left of its calendar row, or right of it when that
// would leave the screen, never above 28 points from the top nor closer than
// 254 to the bottom where the screen allows; opened from a point, beside it.
TEST(EventCard, PlacedBesideItsRowOrNearItsPoint) {
  struct Case {
    float x, y;  // where it was opened
    std::optional<std::array<float, 4>> anchor;
    std::array<float, 4> screen;
    std::array<float, 2> place;
  };
  const std::array<float, 4> screen{0, 0, 1280, 800};
  const Case cases[] = {
      {100, 500, std::nullopt, screen, {108, 310}},
      {100, 100, std::nullopt, screen, {108, 8}},                             // near the top
      {0, 0, std::array<float, 4>{800, 300, 1000, 320}, screen, {430, 70}},   // left of the row
      {0, 0, std::array<float, 4>{50, 300, 250, 320}, screen, {256, 70}},     // near the left edge: right of it
      {0, 0, std::array<float, 4>{800, 870, 1000, 900}, screen, {430, 546}},  // kept 254 above the bottom
      {0, 0, std::array<float, 4>{800, 100, 1000, 120}, screen, {430, 28}},   // kept 28 below the top
      {0, 0, std::array<float, 4>{120, 300, 300, 320}, {100, 50, 1380, 850}, {306, 78}},
      {0, 0, std::array<float, 4>{1100, 300, 1270, 320}, {0, 0, 1400, 200}, {730, 28}},  // a short screen
  };
  for (const Case& c : cases) {
    OpenEventCard card;
    card.x = c.x, card.y = c.y, card.anchor = c.anchor;
    const auto got = event_card_place(card, c.screen);
    EXPECT_EQ(got[0], c.place[0]) << c.x << "," << c.y;
    EXPECT_EQ(got[1], c.place[1]) << c.x << "," << c.y;
  }
}

// Opened from a point near any edge, the whole card stays on the screen: left of
// the pointer where the right of it has no room, raised near the bottom.
TEST(EventCard, OpenedFromAPointStaysOnTheScreen) {
  struct Case {
    float x, y;
    std::array<float, 2> place;
  };
  const std::array<float, 4> screen{0, 0, 1280, 800};
  const Case cases[] = {
      {100, 500, {108, 310}},   // room everywhere: right of and above the pointer
      {900, 500, {908, 310}},   // the card ends 8 points short of the right edge
      {904, 500, {912, 310}},   // ends exactly 4 points short: still right of it
      {905, 500, {533, 310}},   // one point more: left of the pointer
      {1270, 500, {898, 310}},  // at the right edge
      {1279, 10, {907, 8}},     // top-right corner
      {1279, 799, {907, 546}},  // bottom-right corner: raised, 4 above the bottom
      {100, 790, {108, 546}},   // near the bottom
      {100, 736, {108, 546}},   // its bottom exactly 4 above the screen's
      {2, 400, {10, 210}},      // near the left edge
      {300, 0, {308, 8}},       // at the top
  };
  for (const Case& c : cases) {
    OpenEventCard card;
    card.x = c.x, card.y = c.y;
    const auto got = event_card_place(card, screen);
    EXPECT_EQ(got[0], c.place[0]) << c.x << "," << c.y;
    EXPECT_EQ(got[1], c.place[1]) << c.x << "," << c.y;
    EXPECT_GE(got[0], screen[0]);
    EXPECT_LE(got[0] + kEventCardWidth, screen[2]) << c.x << "," << c.y;
    EXPECT_LE(got[1] + kEventCardHeight, screen[3]) << c.x << "," << c.y;
  }
  // A screen narrower than the card keeps its left edge on the screen.
  OpenEventCard card;
  card.x = 200, card.y = 300;
  EXPECT_EQ(event_card_place(card, {0, 0, 300, 800})[0], 4);
}

class AppEdits : public HeadlessApp {
 protected:
  void SetUp() override {
    HeadlessApp::SetUp();
    start({});
  }
  std::string last_toast() { return app->toasts.empty() ? "" : app->toasts.back().text; }
};

TEST_F(AppEdits, AddSplitAndLinkPanels) {
  const size_t before = shell::layout_all_panel_ids(app->layout).size();
  // Link new panels: the one group in use is joined, with its instrument.
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "general.link_new_panels", core::JsonValue::boolean(true)));
  run_command(*app, "panel.add_dom");
  ASSERT_TRUE(app->focused_panel);
  const shell::DockPanel* dom = shell::layout_find_panel(app->layout, *app->focused_panel);
  ASSERT_TRUE(dom);
  EXPECT_EQ(dom->kind, "dom");
  EXPECT_EQ(dom->link, shell::layout_find_panel(app->layout, 1)->link);
  EXPECT_EQ(shell::layout_all_panel_ids(app->layout).size(), before + 1);
  EXPECT_EQ(app->panels.size(), before + 1) << "the panels follow the layout";

  // A split copies the focused panel with the next id.
  const uint64_t next = shell::layout_next_panel_id(app->layout);
  run_command(*app, "panel.split_down");
  EXPECT_EQ(app->focused_panel, next);
  EXPECT_EQ(shell::layout_find_panel(app->layout, next)->kind, "dom");

  const size_t panels_now = app->panels.size();
  run_command(*app, "panel.add_anything");
  EXPECT_EQ(app->panels.size(), panels_now) << "only the add commands of the command table add panels";
  EXPECT_EQ(last_toast(), "Not available yet: panel.add_anything");
  run_command(*app, "link.clear");
  EXPECT_EQ(last_toast(), "All panels are unlinked.");
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout)) {
    EXPECT_FALSE(p->link);
    if (p->kind == "watchlist") EXPECT_FALSE(core::json_object_get(p->settings, "instrument"));
  }
  run_command(*app, "link.all");
  EXPECT_EQ(last_toast(), "Chart, DOM and tape are linked (orange): they switch symbol together.");
  EXPECT_EQ(shell::layout_find_panel(app->layout, next)->link, 1);

  // New panels are not linked with the setting off.
  ASSERT_TRUE(
      shell::shell_settings_set_text(app->settings, "general.link_new_panels", core::JsonValue::boolean(false)));
  run_command(*app, "panel.add_chart");
  EXPECT_FALSE(shell::layout_find_panel(app->layout, *app->focused_panel)->link);
  EXPECT_EQ(link_colour_name(10), "sky blue");
}

// check.props compiles its sample strategy and walks its inputs through the
// saved-inputs text, validation, reset and the next run's inputs: every stage
// passes on the real compiler, and the command answers with one toast.
TEST_F(AppEdits, StrategyInputsInspectionPassesEveryStage) {
  run_command(*app, "check.props");
  EXPECT_EQ(last_toast(),
            "check.props: set round trip, validation, reset, apply-to-next-run, refuse-while-running: ok");
}

// The card closes on Escape or on a click outside it, but not on the click of
// the frame that opened it nor on one inside it.
TEST_F(AppEdits, EventCardClosesOnEscapeOrAClickOutside) {
  struct Case {
    bool close, escape;
    std::optional<std::array<float, 2>> press;
    bool opening;
    bool closes;
  };
  const std::array<float, 4> rect{100, 100, 464, 350};
  const Case cases[] = {
      {true, false, std::nullopt, true, true},
      {false, true, std::nullopt, true, true},
      {false, false, std::nullopt, false, false},
      {false, false, std::array<float, 2>{200, 200}, false, false},
      {false, false, std::array<float, 2>{50, 200}, false, true},
      {false, false, std::array<float, 2>{50, 200}, true, false},
      {false, false, std::array<float, 2>{464, 200}, false, true},
  };
  for (const Case& c : cases) EXPECT_EQ(event_card_closes(c.close, c.escape, c.press, rect, c.opening), c.closes);

  const auto open = [&] {
    OpenEventCard card;
    card.content.title = "US jobs report";
    card.content.rows = {{"Time", "Fri 8:30 am"}};
    // A page that is not https is never offered.
    card.content.actions = {sdk::CardRemind{77}, sdk::CardOpenLink{"http://www.bls.gov/"},
                            sdk::CardOpenLink{"https://www.bls.gov/"}};
    card.anchor = std::array<float, 4>{700, 400, 1000, 420};
    card.opened_frame = app->frame_counter + 1;
    app->event_card = card;
    frame();
  };
  open();
  ASSERT_TRUE(app->event_card) << "shown, and left open by a frame without input";
  const ImGuiWindow* w = ImGui::FindWindowByName("##qx-event-card");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Pos.x, 700 - kEventCardWidth - 6);
  EXPECT_EQ(w->Pos.y, 420 - kEventCardHeight);
  click_at(w->Pos.x + 4, w->Pos.y + 4);
  EXPECT_TRUE(app->event_card) << "a click inside keeps it";
  click_at(20, 780);
  EXPECT_FALSE(app->event_card) << "a click outside closes it";
  open();
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = 256;
  io.KeysDown[256] = true;
  frame();
  io.KeysDown[256] = false;
  EXPECT_FALSE(app->event_card) << "Escape closes it";

  // Down the card's left side the first button opens the event's https page
  // (no reminder is offered while nothing would remind, and no other page).
  app_fund_stop(*app);
  std::vector<std::string> opened;
  app->open_url = [&](const std::string& a) { opened.push_back(a); };
  open();
  const size_t toasts = app->toasts.size();
  for (float y = w->Pos.y + 4; y < w->Pos.y + 200 && opened.empty() && app->event_card; y += 3)
    click_at(w->Pos.x + 14, y);
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.bls.gov/"});
  EXPECT_TRUE(app->event_card) << "the card stays open";
  EXPECT_EQ(app->toasts.size(), toasts) << "no reminder promised";
}

TEST_F(AppEdits, LinkingNeedsTwoPanels) {
  run_command(*app, "layout.reset");
  EXPECT_EQ(last_toast(), "Back to the starter layout.");
  for (uint64_t id : shell::layout_all_panel_ids(app->layout)) apply_ui_action(*app, ui_close_panel(id));
  run_command(*app, "link.all");
  EXPECT_EQ(last_toast(), "Add a chart and a DOM or tape first: there is nothing to link yet.");
}

// Linking all panels switches the ones that showed another symbol as a symbol change does:
// their configuration names the group's instrument and that asset's stored row size
// reaches them; a panel already on the symbol is left as it is, its compare overlays kept.
TEST_F(AppEdits, LinkAllSwitchesThePanelsWithTheAssetsStoredSettings) {
  run_command(*app, "link.clear");
  uint64_t chart = 0, dom = 0;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout)) {
    if (!chart && p->kind == "chart") chart = p->id;
    if (!dom && p->kind == "dom") dom = p->id;
  }
  ASSERT_TRUE(chart && dom);
  ASSERT_GE(app->layout.instruments.size(), 2u);
  const auto chart_instrument = shell::layout_panel_instrument(app->layout, chart);
  ASSERT_TRUE(chart_instrument);
  const uint32_t other = *chart_instrument == 1 ? 2 : 1;
  // Every linkable panel but the chart shows the other symbol.
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->id != chart && (p->kind == "chart" || p->kind == "dom" || p->kind == "tape"))
      core::json_object_insert(shell::layout_find_panel_mut(app->layout, p->id)->settings, "instrument",
                               core::JsonValue::integer(other));
  // The chart compares its symbol with the other one.
  const shell::InstrumentRef& compared = app->layout.instruments[other - 1];
  ASSERT_TRUE(add_compare_overlay(shell::layout_find_panel_mut(app->layout, chart)->settings,
                                  core::FeedRef{compared.symbol, other, compared.venue}, *chart_instrument, 0, 1));
  const auto compare_of = [&](uint64_t id) {
    const core::JsonValue* v = core::json_object_get(shell::layout_find_panel(app->layout, id)->settings, "compare");
    return v ? core::json_to_string(*v) : std::string("absent");
  };
  const std::string overlays = compare_of(chart);
  ASSERT_NE(overlays, "[]");
  app->rebuild_all_panels(true);
  UiAction a;
  a.kind = UiActionKind::AssetSettingsPatch;
  a.instrument = *chart_instrument;
  a.patch = *core::json_parse(R"({"rows":5})");
  apply_ui_action(*app, a);
  const auto member = [&](uint64_t id, const char* key) -> std::optional<int64_t> {
    const core::JsonValue* v = core::json_object_get(shell::layout_find_panel(app->layout, id)->settings, key);
    return v && v->is_int() ? std::optional(v->i) : std::nullopt;
  };
  const auto chart_rows = member(chart, "ticks_per_row");

  run_command(*app, "link.all");
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, dom), chart_instrument);
  EXPECT_EQ(member(dom, "instrument"), int64_t(*chart_instrument)) << "the configuration names the group's symbol";
  EXPECT_EQ(member(dom, "ticks_per_row"), 5) << "the asset's stored row size";
  EXPECT_EQ(member(chart, "ticks_per_row"), chart_rows) << "the chart stayed on its symbol";
  EXPECT_EQ(compare_of(chart), overlays) << "and kept what it compares with";
}

// Linking and unlinking change which panels follow a group, not the panels: one that
// keeps its symbol keeps its live state (its loaded bars, where it was scrolled to).
TEST_F(AppEdits, LinkingAndUnlinkingKeepThePanelsThatStayOnTheirSymbol) {
  app.reset();
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  const auto live = [&] {
    std::map<uint64_t, const sdk::Panel*> out;
    for (const auto& [id, slot] : app->panels)
      if (slot.host && slot.host->panel) out[id] = slot.host->panel.get();
    return out;
  };
  run_command(*app, "link.all");
  const auto linked = live();
  ASSERT_GE(linked.size(), 2u);
  run_command(*app, "link.clear");
  EXPECT_EQ(live(), linked) << "unlinking leaves every panel showing what it showed";
  run_command(*app, "link.all");
  EXPECT_EQ(live(), linked) << "linking again moves no panel to another symbol";
}

TEST_F(AppEdits, AssetSettingsAreKeptPerInstrumentInTheLayout) {
  auto asset_settings = [&]() -> const core::JsonValue* {
    for (const auto& m : app->layout.extras)
      if (m.key == "asset_settings") return &m.value;
    return nullptr;
  };
  UiAction a;
  a.kind = UiActionKind::AssetSettingsPatch;
  a.instrument = 0;
  a.patch = *core::json_parse(R"({"rows":40})");
  apply_ui_action(*app, a);
  EXPECT_FALSE(asset_settings()) << "instrument 0 stores nothing";
  a.instrument = 1;
  a.patch = *core::json_parse(R"({"rows":40,"ticks":5})");
  apply_ui_action(*app, a);
  ASSERT_TRUE(asset_settings());
  const std::string key = core::json_to_string(*asset_settings());
  EXPECT_NE(key.find("\"rows\":40"), std::string::npos) << key;
  // A null member removes the stored one; an emptied object removes the instrument's key.
  a.patch = *core::json_parse(R"({"rows":null})");
  apply_ui_action(*app, a);
  EXPECT_EQ(core::json_to_string(*asset_settings()).find("rows"), std::string::npos);
  a.patch = *core::json_parse(R"({"ticks":null})");
  apply_ui_action(*app, a);
  EXPECT_EQ(core::json_to_string(*asset_settings()), "{}");
}

TEST_F(AppEdits, LinkOfferAsksOnceForUnlinkedPanels) {
  EXPECT_FALSE(link_offer_needed(app->layout)) << "the starter panels are linked already";
  run_command(*app, "link.clear");
  EXPECT_TRUE(link_offer_needed(app->layout));
  // Charts alone, or a single linkable panel, are not offered.
  shell::DockLayout lone = app->layout;
  lone.root = shell::DockNode::leaf(*shell::layout_find_panel(app->layout, 1));
  lone.floating.clear();
  EXPECT_FALSE(link_offer_needed(lone));
  answer_link_offer(*app, false);
  EXPECT_FALSE(link_offer_needed(app->layout)) << "\"Not now\" is kept in the layout";
  EXPECT_EQ(app->link_offer_state, 0);
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout)) EXPECT_FALSE(p->link);
  // "Link" links them.
  app->layout.extras.clear();
  answer_link_offer(*app, true);
  EXPECT_TRUE(shell::layout_find_panel(app->layout, 1)->link);
  frame();
  EXPECT_EQ(app->link_offer_state, 0);
}

}  // namespace
}  // namespace qx::app
