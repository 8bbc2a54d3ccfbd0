// The toolbar's buttons and grid, the chips and tick-trace strips, the interval
// editor's answers and the popover's rules, without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/chart/chart_popups.hpp"
#include "app/chart/chart_strips.hpp"
#include "app/chart/drawing_menu.hpp"
#include "app/chart/toolbar_model.hpp"
#include "app/tests/user_keymap.hpp"
#include "sdk/host/draw_state.hpp"
#include "shell/keymap.hpp"

namespace qx::app {
namespace {

core::JsonValue json(std::string_view text) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : core::JsonValue{};
}

TEST(Toolbar, ButtonsInOrderWithStates) {
  const std::vector<shell::KeyBinding> builtin = shell::keymap_builtin();
  ToolbarInput in;
  auto b = toolbar_buttons(in);
  ASSERT_EQ(b.size(), kToolbarButtons);
  const char* commands[] = {"cursor", "trend",   "hline", "hray", "vline",  "ray",       "extended",
                            "arrow",  "channel", "rect",  "fib",  "fibext", "position",  "measure",
                            "text",   "magnet",  "lock",  "hide", "undo",   "remove_all"};
  const uint8_t icons[] = {14, 0, 1, 9, 2, 3, 4, 10, 11, 5, 6, 12, 13, 7, 8, 16, 17, 18, 20, 19};
  for (size_t i = 0; i < kToolbarButtons; ++i) {
    EXPECT_EQ(b[i].command, std::string("chart.draw_") + commands[i]);
    EXPECT_EQ(b[i].icon, icons[i]) << i;
  }
  EXPECT_TRUE(b[0].active);  // no tool: the cursor is active
  EXPECT_FALSE(b[1].active);
  EXPECT_FALSE(b[18].enabled);
  EXPECT_EQ(b[13].label, "Price range");
  EXPECT_EQ(b[19].label, "Delete all drawings on this chart");

  in.tool = "trend";
  in.magnet = "weak";
  in.locked = in.hidden = in.remove_all_pending = in.undo_available = true;
  in.drawings = 3;
  b = toolbar_buttons(in);
  EXPECT_FALSE(b[0].active);
  EXPECT_TRUE(b[1].active);
  EXPECT_TRUE(b[15].active);
  EXPECT_EQ(b[15].label, "Magnet: weak (click to change)");
  EXPECT_EQ(toolbar_tooltip(b[15], builtin), "Magnet: weak (click to change)  (Alt+G)");
  EXPECT_EQ(b[16].label, "Unlock all drawings");
  EXPECT_EQ(b[17].label, "Show all drawings");
  EXPECT_TRUE(b[18].enabled);
  EXPECT_EQ(toolbar_tooltip(b[18], builtin), "Undo the last drawing change  (Ctrl+Z)");
  EXPECT_EQ(b[19].label, "Delete all 3 drawings on this chart?");
  in.drawings = 1;
  EXPECT_EQ(toolbar_buttons(in)[19].label, "Delete all 1 drawings on this chart?");
  EXPECT_TRUE(b[19].active);
  // Every command of the strip has a chord in the command table.
  for (const auto& button : b) EXPECT_NE(toolbar_tooltip(button, builtin), button.label) << button.command;
}

// A tooltip names the chord that runs the button's command under the user's keymap.json,
// never a default the user has given to another command or removed.
TEST(Toolbar, TooltipsNameTheChordsOfTheUsersKeyMap) {
  const auto keys = test::user_keymap(R"({"Alt+G": "chart.draw_trend", "Alt+Shift+G": "chart.draw_magnet",)"
                                      R"( "Ctrl+U": "chart.draw_undo", "Ctrl+Z": "chart.draw_undo",)"
                                      R"( "Alt+H": "chart.draw_hline"})");
  ToolbarInput in;
  in.magnet = "weak";
  const auto b = toolbar_buttons(in);
  struct Case {
    size_t button;
    const char* tooltip;
  };
  const Case cases[] = {
      {1, "Trend line  (Alt+G)"},                             // given the magnet's default
      {15, "Magnet: weak (click to change)  (Alt+Shift+G)"},  // rebound
      {18, "Undo the last drawing change  (Ctrl+Z)"},         // its default, still bound, before a chord listed first
      {2, "Horizontal line  (Alt+H)"},                        // kept as the table has it
      {0, "Cursor (stop drawing)"},                           // the map binds it nothing
      {19, "Delete all drawings on this chart"},
  };
  for (const Case& c : cases) EXPECT_EQ(toolbar_tooltip(b[c.button], keys), c.tooltip) << b[c.button].command;
  // A command the table does not know names no chord even when the map binds one to it.
  DrawToolButton unknown{"Something", "chart.no_such"};
  EXPECT_EQ(toolbar_tooltip(unknown, test::user_keymap(R"({"Alt+Q": "chart.no_such"})")), "Something");
}

TEST(Toolbar, GridFromChartSize) {
  struct Case {
    float w, h, size;
    std::optional<float> header;
    int columns, rows;
    float top;
  };
  const Case cases[] = {
      {219, 500, 40, {}, 0, 0, 0},       // too narrow
      {500, 169, 40, {}, 0, 0, 0},       // too low
      {500, 500, 40, {}, 2, 10, 42},     // n = floor((500 - 42 - 30) / 40) = 10
      {500, 170, 40, {}, 5, 4, 42},      // n = 2, raised to 4
      {500, 1200, 28, {}, 1, 20, 42},    // one column of 20
      {500, 500, 40, 20.0f, 2, 10, 42},  // header above the default offset
      {500, 500, 40, 50.0f, 2, 10, 56},  // header pushes the strip down
  };
  for (const Case& c : cases) {
    auto g = toolbar_grid({100, 50, 100 + c.w, 50 + c.h}, c.size, c.header);
    if (c.columns == 0) {
      EXPECT_FALSE(g) << c.w << "x" << c.h;
      continue;
    }
    ASSERT_TRUE(g);
    EXPECT_EQ(g->columns, c.columns) << c.h;
    EXPECT_EQ(g->rows, c.rows) << c.h;
    EXPECT_EQ(g->y0, 50 + c.top);
    EXPECT_EQ(g->x0, 104);
  }
  auto g = toolbar_grid({0, 0, 500, 500}, 40, std::nullopt);
  const auto strip = g->strip();
  EXPECT_EQ(strip[2] - strip[0], 88);
  EXPECT_EQ(strip[3] - strip[1], 408);
  // Button 10 is the first of the second column.
  EXPECT_EQ(g->button(10)[0], 4 + 4 + 40);
  EXPECT_EQ(g->button(10)[1], 42 + 4);
  EXPECT_EQ(toolbar_button_size("small"), 28);
  EXPECT_EQ(toolbar_button_size("medium"), 34);
  EXPECT_EQ(toolbar_button_size("large"), 40);
  EXPECT_EQ(toolbar_button_size("other"), 40);
  EXPECT_EQ(toolbar_button_size("huge"), 40);
  EXPECT_EQ(toolbar_button_size(""), 40) << "a missing setting reads as empty text";
}

TEST(Toolbar, FoldsAndOpens) {
  ToolbarInput idle;
  const std::array<float, 4> seen{4, 42, 48, 86};
  // Away and idle: folded; near (within 6 points): open.
  EXPECT_FALSE(toolbar_fold(idle, std::array<float, 2>{300, 300}, seen, false, false).open);
  EXPECT_TRUE(toolbar_fold(idle, std::array<float, 2>{54, 92}, seen, false, false).open);
  EXPECT_FALSE(toolbar_fold(idle, std::array<float, 2>{54.5f, 60}, seen, false, false).open);
  // Opened by a click: stays open away from it until a click elsewhere.
  EXPECT_TRUE(toolbar_fold(idle, std::array<float, 2>{300, 300}, seen, true, false).open);
  auto f = toolbar_fold(idle, std::array<float, 2>{300, 300}, seen, true, true);
  EXPECT_FALSE(f.open);
  EXPECT_FALSE(f.open_flag);
  // Forced open while a tool is selected or a removal waits; the outside click still clears the flag.
  ToolbarInput drawing;
  drawing.tool = "hline";
  f = toolbar_fold(drawing, std::array<float, 2>{300, 300}, seen, true, true);
  EXPECT_TRUE(f.open);
  EXPECT_FALSE(f.open_flag);
  ToolbarInput pending;
  pending.remove_all_pending = true;
  EXPECT_TRUE(toolbar_fold(pending, std::nullopt, std::nullopt, false, false).open);
}

TEST(Strips, ChipsFromSettings) {
  struct Case {
    const char* settings;
    std::vector<std::string_view> labels;
    std::vector<uint8_t> cards;
    size_t indicators;
  };
  const Case cases[] = {
      {"{}", {"Events"}, {1}, 0},
      {"[1,2]", {"Events"}, {1}, 0},
      {R"({"events":{"show":false}})", {}, {}, 0},
      {R"({"events":{"show":0}})", {"Events"}, {1}, 0},
      {R"({"chart_type":"footprint","liq":{"on":true},"show_prints":true})", {"Trade bubbles", "Events"}, {2, 2}, 0},
      {R"({"chart_type":"tpo","indicators":[{"kind":"ema"},{"kind":"vwap"}],"show_heat":true})", {}, {}, 2},
      {R"({"chart_type":5,"liq":{"on":true},"tick_trace":{"on":true},"show_iceberg":true,"show_orderbook":true,)"
       R"("show_heat":true,"show_prints":true,"indicators":[{}]})",
       {"Liquidations", "Live tick trace", "Icebergs", "DOM on chart", "Resting orders", "Trade bubbles", "Events"},
       {15, 1, 14, 6, 4, 1, 1},
       1},
      {R"({"show_iceberg":1,"show_heat":"true","liq":{"on":"yes"}})", {"Events"}, {1}, 0},
  };
  for (const Case& c : cases) {
    const ChipGroup g = chart_chips(json(c.settings));
    std::vector<std::string_view> labels;
    std::vector<uint8_t> cards;
    for (const auto& chip : g.chips) {
      labels.push_back(chip.label);
      cards.push_back(chip.card);
    }
    EXPECT_EQ(labels, c.labels) << c.settings;
    EXPECT_EQ(cards, c.cards) << c.settings;
    EXPECT_EQ(g.indicators.size(), c.indicators) << c.settings;
  }
  const ChipGroup g = chart_chips(json(R"({"liq":{"on":true}})"));
  EXPECT_EQ(core::json_to_string(g.chips[0].off_patch), R"({"liq":{"on":false}})");
  EXPECT_EQ(core::json_to_string(g.chips[1].off_patch), R"({"events":{"show":false}})");
}

TEST(Strips, PlacesAndTickTrace) {
  // No toolbar yet: 40 points right of the left edge; else right of the toolbar.
  EXPECT_EQ(chip_strip_origin({100, 50, 600, 450}, 0, std::nullopt, 1), (std::array<float, 2>{140, 90}));
  EXPECT_EQ(chip_strip_origin({100, 50, 600, 450}, 48, 60.0f, 2), (std::array<float, 2>{158, 84}));
  EXPECT_EQ(tick_trace_strip_origin({100, 50}, 2, {100, 600, 0, 400}), (std::array<float, 2>{208, 216}));

  EXPECT_TRUE(tick_trace_strip_wanted(json(R"({"tick_trace":{"on":true}})")));
  EXPECT_TRUE(tick_trace_strip_wanted(json(R"({"chart_type":5,"tick_trace":{"on":true}})")));
  EXPECT_FALSE(tick_trace_strip_wanted(json(R"({"tick_trace":{"on":false}})")));
  EXPECT_FALSE(tick_trace_strip_wanted(json(R"({})")));
  EXPECT_FALSE(tick_trace_strip_wanted(json(R"({"chart_type":"footprint","tick_trace":{"on":true}})")));
  EXPECT_FALSE(tick_trace_strip_wanted(json(R"({"tick_trace":{"on":true,"color_dots":"purple"}})")));
}

TEST(IntervalEditor, ValuesAndRefusals) {
  struct Case {
    const char* text;
    std::optional<std::string> label;  // the live line
    bool warning;
  };
  const Case cases[] = {
      {"5", "= 5 minutes", false},
      {"15s", "= 15 seconds", false},
      {"1h", "= 1 hour", false},
      {"1D", "= 1 day", false},
      {"100ms", "= 100 milliseconds", false},
      {"100T", "= 100 trades", false},
      {"20R", "= 20-step range", false},  // the ladder's own name for it, as the chart's bar menu says
      {"21R", "= 21-tick range", false},
      {"60s", "= 1 minute", false},
      {"", std::nullopt, false},
      {"   ", std::nullopt, false},
      {"5x", std::nullopt, true},
      {"0", std::nullopt, true},
      {"abc", std::nullopt, true},
  };
  for (const Case& c : cases) {
    const IntervalFeedback f = interval_feedback(c.text);
    EXPECT_EQ(f.label, c.label) << c.text;
    EXPECT_EQ(f.warning.has_value(), c.warning) << c.text;
  }

  // Enter on a blank text keeps the editor open with the reader's message.
  IntervalEditor e;
  e.text = " ";
  interval_editor_keys(e, true, false);
  EXPECT_TRUE(e.open);
  ASSERT_TRUE(e.error);
  EXPECT_FALSE(e.chosen);
  // Escape after an error closes without a choice, and wins over Enter.
  e.text = "15s";
  interval_editor_keys(e, true, true);
  EXPECT_FALSE(e.open);
  EXPECT_FALSE(e.chosen);
  // Enter on a valid text chooses it and closes.
  IntervalEditor ok;
  ok.text = "15s";
  interval_editor_keys(ok, false, false);
  EXPECT_TRUE(ok.open);
  interval_editor_keys(ok, true, false);
  EXPECT_FALSE(ok.open);
  ASSERT_TRUE(ok.chosen);
  EXPECT_EQ(interval_label(*ok.chosen), "15 seconds");
  EXPECT_EQ(core::json_to_string(shell::bar_type_to_json(*ok.chosen)), R"({"second":15})");
}

TEST(DrawingMenuPlace, KeptInsideTheFreeArea) {
  // The free area below a 40-point top strip, left of a 300-point news rail, above a 24-point status bar.
  const std::array<float, 4> area{0, 40, 980, 736};
  struct Case {
    std::array<float, 2> at, size, want;
  } cases[] = {
      {{100, 200}, {260, 300}, {100, 200}},  // fits where it was asked
      {{900, 200}, {260, 300}, {720, 200}},  // moved left off the rail
      {{100, 700}, {260, 300}, {100, 476}},  // moved up off the status bar
      {{100, 10}, {260, 300}, {100, 40}},    // lowered below the top strip
      {{-30, 300}, {260, 300}, {0, 300}},    // never past the left edge
      {{500, 500}, {2000, 900}, {0, 40}},    // larger than the area: its top left corner
  };
  for (const Case& c : cases) EXPECT_EQ(menu_inside_area(c.at, c.size, area), c.want) << c.at[0] << "," << c.at[1];
}

TEST(Popover, Placement) {
  const std::array<float, 4> screen{0, 0, 1280, 800};
  // Next to the click.
  auto p = popover_place(screen, 30, {100, 200}, std::nullopt, std::nullopt, {468, 200});
  EXPECT_EQ(p.x, 106);
  EXPECT_EQ(p.y, 206);
  EXPECT_EQ(p.max_height, 800 - 30 - 16);
  // Near the bottom right: pushed inside, 4 points kept free at the bottom.
  p = popover_place(screen, 30, {1200, 780}, std::nullopt, std::nullopt, {468, 200});
  EXPECT_EQ(p.x, 1280 - 468);
  EXPECT_EQ(p.y, 800 - 4 - 200);
  // A click above the content top is lowered to it.
  p = popover_place(screen, 30, {100, 5}, std::nullopt, std::nullopt, {468, 200});
  EXPECT_EQ(p.y, 36);
  // Larger than the screen: pinned to the left and top edges.
  p = popover_place(screen, 30, {600, 400}, std::nullopt, std::nullopt, {2000, 1000});
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 30);
  // The kind's remembered place wins in the first frame, wherever the click.
  p = popover_place(screen, 30, {900, 500}, std::nullopt, std::array<float, 2>{40, 300}, {468, 200});
  EXPECT_EQ(p.x, 40);
  EXPECT_EQ(p.y, 300);
  // Later frames keep the window's own offset.
  p = popover_place(screen, 30, {100, 200}, std::array<float, 2>{10, -20}, std::array<float, 2>{40, 300}, {468, 200});
  EXPECT_EQ(p.x, 116);
  EXPECT_EQ(p.y, 186);
}

TEST(Popover, PriceAndCloseRules) {
  EXPECT_DOUBLE_EQ(popover_price(110, 10, 2, 1000, false, false), 950);
  EXPECT_DOUBLE_EQ(popover_price(110, 10, 2, 1000, true, false), 1050);
  // Logarithmic and inverted: the sign is flipped before the exponential.
  EXPECT_DOUBLE_EQ(popover_price(110, 10, 100, 1000, true, true), 1000 * std::exp(1.0));
  EXPECT_DOUBLE_EQ(popover_price(110, 10, 100, 1000, false, true), 1000 * std::exp(-1.0));

  EXPECT_FALSE(popover_closes(true, false, false, true, false));  // the opening frame's press
  EXPECT_TRUE(popover_closes(true, false, true, true, false));
  EXPECT_FALSE(popover_closes(true, false, true, true, true));  // a drop-down of the rows is open
  EXPECT_TRUE(popover_closes(true, true, false, false, true));  // Escape always
  EXPECT_TRUE(popover_closes(false, false, false, false, false));

  EXPECT_FALSE(anchored_menu_closes(false, true, false, {101.5f, 100}, {100, 100}));
  EXPECT_TRUE(anchored_menu_closes(false, true, false, {103, 100}, {100, 100}));
  EXPECT_FALSE(anchored_menu_closes(false, true, true, {300, 100}, {100, 100}));
  EXPECT_TRUE(anchored_menu_closes(true, false, false, {0, 0}, {100, 100}));
}

TEST(Popover, ProbeTargets) {
  EXPECT_EQ(probe_panel_kind("tape"), "tape");
  EXPECT_EQ(probe_panel_kind("iceberg_dom"), "dom");
  EXPECT_EQ(probe_panel_kind("watch_header"), "watchlist");
  EXPECT_EQ(probe_panel_kind("liq"), "chart");
  EXPECT_TRUE(probe_hit_qualifies("time_axis", 6, 0, 0));
  EXPECT_FALSE(probe_hit_qualifies("time_axis", 5, 0, 0));
  EXPECT_TRUE(probe_hit_qualifies("dom_cell", 2, 6500084, (7u << 8) | 4));
  EXPECT_FALSE(probe_hit_qualifies("dom_cell", 2, 4, (7u << 8) | 3)) << "the price is not the column";
  EXPECT_EQ(probe_panel_kind("dom_col:5"), "dom");
  EXPECT_TRUE(probe_hit_qualifies("book", 23, 0, 0) && probe_hit_qualifies("book", 24, 0, 0));
  EXPECT_FALSE(probe_hit_qualifies("book", 18, 0, 0) || probe_hit_qualifies("book", 19, 0, 0))
      << "the legend's entries and items are not the book";
  EXPECT_FALSE(probe_hit_qualifies("book", 20, 0, 0)) << "resting orders are the heat map's";
  EXPECT_TRUE(probe_hit_qualifies("dom_col:5", 10, 0, 5));
  EXPECT_FALSE(probe_hit_qualifies("dom_col:5", 10, 5, 4));
  EXPECT_FALSE(probe_hit_qualifies("dom_col:5", 2, 0, 5));
  EXPECT_TRUE(probe_hit_qualifies("dom_col:16", 10, 0, (3u << 8) | 16));
  for (const char* odd : {"dom_col:05", "dom_col:", "dom_col:+5", "dom_col:1000", "dom_col:5x"})
    EXPECT_FALSE(probe_hit_qualifies(odd, 10, 0, 5)) << odd;
  EXPECT_TRUE(probe_hit_qualifies("profile", 4, 0, 6500000)) << "column 0 at any price";
  EXPECT_FALSE(probe_hit_qualifies("profile", 4, 1, 0));
  EXPECT_FALSE(probe_hit_qualifies("profile", 19, 0, 0)) << "a header of the book on the chart";
  EXPECT_TRUE(probe_hit_qualifies("chart", 20, 0, 0));
  EXPECT_TRUE(probe_hit_qualifies("acceptance_fp", 9, 0, 0));

  // Rows top to bottom, left to right within a row; the first qualifying point wins.
  std::vector<std::array<float, 2>> asked;
  auto at = probe_scan(20, 20, 2, [&](float x, float y) {
    asked.push_back({x, y});
    return y >= 10 && x >= 20;
  });
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, (std::array<float, 2>{11, 5}));
  EXPECT_EQ(asked.front(), (std::array<float, 2>{4, 4}));
  EXPECT_FALSE(probe_scan(2, 100, 1, [](float, float) { return true; }));

  for (const char* name : {"liq", "tpo", "pane", "book", "profile", "heatmap", "iceberg", "footprint", "acceptance",
                           "acceptance_fp", "appearance_custom"}) {
    auto preset = probe_chart_preset(name);
    ASSERT_TRUE(preset) << name;
    EXPECT_TRUE(core::json_parse(*preset)) << name;
  }
  EXPECT_FALSE(probe_chart_preset("wallpaper"));
  EXPECT_EQ(popover_kind_name(13), "drawing");
  EXPECT_EQ(popover_kind_name(16), "appearance");
  EXPECT_EQ(popover_kind_name(17), "");
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

class DrawingMenu : public testing::Test {
 protected:
  void SetUp() override {
    a = scene::drawings_add(d.set, scene::DrawingKind::Fib, 1, 100, 2, 200,
                            scene::default_drawing_style(scene::DrawingKind::Fib));
    b = scene::drawings_add(d.set, scene::DrawingKind::HLine, 1, 150, 1, 150,
                            scene::default_drawing_style(scene::DrawingKind::HLine));
    d.dirty = false;
  }
  sdk::DrawState d;
  uint64_t a = 0, b = 0;
};

TEST_F(DrawingMenu, AnIdleMenuWritesNothing) {
  const DrawingEdit before = drawing_edit_of(d.set.items[0]);
  DrawingEdit edit = before;
  auto out = drawing_menu_apply(d, a, before, edit, std::nullopt, "");
  EXPECT_FALSE(out.written);
  EXPECT_FALSE(out.closes);
  EXPECT_FALSE(d.dirty);
}

TEST_F(DrawingMenu, EditsAreWrittenAndLevelsOnlyWhenTheyChanged) {
  const DrawingEdit before = drawing_edit_of(d.set.items[0]);
  EXPECT_EQ(level_list_text(before.levels), "0, 0.236, 0.382, 0.5, 0.618, 0.786, 1");
  DrawingEdit edit = before;
  edit.levels = {0, 0.5};
  EXPECT_TRUE(levels_differ(edit.levels, before.levels));
  edit.note = "weekly";
  auto out = drawing_menu_apply(d, a, before, edit, std::nullopt, "");
  EXPECT_TRUE(out.written);
  EXPECT_TRUE(d.dirty);
  EXPECT_EQ(d.set.items[0].text, "weekly");
  EXPECT_EQ(d.set.items[0].levels, (std::vector<double>{0, 0.5}));
  // A NaN compared with a NaN is still a change.
  EXPECT_TRUE(levels_differ({std::nan("")}, {std::nan("")}));
  EXPECT_FALSE(levels_differ({1, 2}, {1, 2}));
  EXPECT_TRUE(levels_differ({1, 2}, {1}));
}

// The menu's level text gives each level in the shortest form that reads back as the
// same number, never with an exponent and never cut to fewer digits.
TEST(DrawingMenuLevels, TextReadsBackAsTheSameLevels) {
  const struct {
    std::vector<double> levels;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{0, 0.618, 1.618}, "0, 0.618, 1.618"},
      {{0.00001, 20}, "0.00001, 20"},
      {{1.23456789012}, "1.23456789012"},
      {{-0.5, 4.236}, "-0.5, 4.236"},
  };
  for (const auto& c : cases) EXPECT_EQ(level_list_text(c.levels), c.text);
}

TEST_F(DrawingMenu, Actions) {
  DrawingEdit before = drawing_edit_of(d.set.items[0]);
  DrawingEdit edit = before;
  // Bring to front: drawn last; the menu stays.
  auto out = drawing_menu_apply(d, a, before, edit, DrawingMenuAction::BringToFront, "");
  EXPECT_FALSE(out.closes);
  EXPECT_EQ(d.set.items.back().id, a);
  // Default style for the kind: one toast, the menu stays.
  edit.style.width = 4;
  out = drawing_menu_apply(d, a, before, edit, DrawingMenuAction::DefaultStyle, "");
  EXPECT_EQ(out.toast, "New drawings of this kind will use this style.");
  EXPECT_TRUE(d.styles_dirty);
  ASSERT_EQ(d.tool_styles.size(), 1u);
  EXPECT_EQ(d.tool_styles[0].second.width, 4);
  // Save as: an empty name saves nothing; a name saves; open copies it back; remove drops it.
  before = edit;
  out = drawing_menu_apply(d, a, before, edit, DrawingMenuAction::SaveStyleAs, "  ");
  EXPECT_TRUE(d.named_styles.empty());
  out = drawing_menu_apply(d, a, before, edit, DrawingMenuAction::SaveStyleAs, "Thick");
  ASSERT_EQ(d.named_styles.size(), 1u);
  edit.style.width = 1;
  before = edit;
  out = drawing_menu_apply(d, a, before, edit, DrawingMenuAction::OpenStyle, "Thick");
  EXPECT_EQ(edit.style.width, 4);
  out = drawing_menu_apply(d, a, before, edit, DrawingMenuAction::RemoveStyle, "Thick");
  EXPECT_TRUE(d.named_styles.empty());
  // Delete closes; a drawing gone elsewhere closes without writing.
  out = drawing_menu_apply(d, b, drawing_edit_of(d.set.items[0]), edit, DrawingMenuAction::Delete, "");
  EXPECT_TRUE(out.closes);
  EXPECT_EQ(d.set.items.size(), 1u);
  d.dirty = false;
  out = drawing_menu_apply(d, b, before, edit, std::nullopt, "");
  EXPECT_TRUE(out.closes);
  EXPECT_FALSE(out.written);
  EXPECT_FALSE(d.dirty);
}

}  // namespace
}  // namespace qx::app
