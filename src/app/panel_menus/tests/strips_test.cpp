// The chart and DOM strips pressed by label in ImGui without a renderer: the
// order of the strip by chart kind, the patches and popovers its rows queue, and
// the DOM's stop-and-target patch and "More" menu.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "app/panel_menus/chart_strip.hpp"
#include "app/panel_menus/dom_strip.hpp"
#include "app/panel_menus/strip_controls.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"

namespace qx::app {
namespace {

using test::J;

// Each hook logs a marker so the strip's order can be read from the log.
ChartStripHooks marker_hooks() {
  // The closure keeps only the pointer, so a marker's name must outlive the hooks, as the string
  // literals below do. The text is drawn before the name is logged, because the separator test
  // measures the rectangles logged for these markers.
  const auto mark = [](const char* name) {
    return [name] {
      ImGui::TextUnformatted(name);
      log_control(name);
    };
  };
  // Pointers to members let one loop fill the hooks that share the signature void(). colors_card
  // takes a bool and is set by itself after the loop.
  ChartStripHooks h;
  using Hook = std::function<void()> ChartStripHooks::*;
  const std::pair<Hook, const char*> named[] = {
      {&ChartStripHooks::route, "route"},
      {&ChartStripHooks::exchange, "exchange"},
      {&ChartStripHooks::chart_type, "chart_type"},
      {&ChartStripHooks::appearance, "appearance"},
      {&ChartStripHooks::events, "events"},
      {&ChartStripHooks::compare, "compare"},
      {&ChartStripHooks::icebergs, "icebergs"},
      {&ChartStripHooks::bar_rows, "bar_rows"},
      {&ChartStripHooks::footprint_bars, "footprint_bars"},
      {&ChartStripHooks::style_rows, "style_rows"},
      {&ChartStripHooks::profile_rows, "profile_rows"},
      {&ChartStripHooks::column_rows, "column_rows"},
      {&ChartStripHooks::dom_card, "dom_card"},
  };
  for (const auto& [hook, name] : named) h.*hook = mark(name);
  // Logs which value the strip passed, so the order test can tell the "resting_orders" kind
  // (false, "colors") from the general section with the heat shown (true, "colors in candle").
  h.colors_card = [](bool in_candle) {
    ImGui::TextUnformatted("colors");
    log_control(in_candle ? "colors in candle" : "colors");
  };
  return h;
}

// Joins the labels in the order they were logged, with a comma before each one but the first:
// route and exchange give "route,exchange", and an empty log gives an empty text.
std::string labels(const std::vector<ControlRect>& log) {
  std::string s;
  for (const ControlRect& r : log) s += (s.empty() ? "" : ",") + r.label;
  return s;
}

// Compares the whole sequence for each kind, so a control that is added, lost or moved fails the
// case. "Candle" shows the exact match: with a capital it keeps the general rows but loses the
// style rows, the liquidations and the DOM card that "candle" has.
TEST(ChartStrip, TheKindSectionIsChosenByExactText) {
  const std::string head = "route,exchange,chart_type,appearance,events,compare,icebergs,";
  const std::string general_tail = "Trade bubbles,Big orders,Resting orders";
  struct Case {
    std::string_view kind;
    bool heat;
    std::string after;
  } cases[] = {
      {"tpo", false, "Cubes with letters,Merge sessions,TPO settings..."},
      {"footprint", false, "footprint_bars,Footprint settings...,dom_card"},
      {"resting_orders", false, "colors"},
      {"candle", false,
       "bar_rows,style_rows,profile_rows,column_rows," + general_tail + ",Liquidations,liq note,dom_card"},
      {"Candle", false, "bar_rows,profile_rows,column_rows," + general_tail},
      {"", true, "bar_rows,profile_rows,column_rows," + general_tail + ",colors in candle"},
  };
  for (const Case& c : cases) {
    const core::JsonValue settings = J("{}");
    std::vector<UiAction> queue;
    std::optional<PopoverAsk> popover;
    test::MenuFrames f;
    // Captures this round's locals by reference, so frames may be drawn only inside the loop body.
    f.draw = [&] {
      ChartStripInputs in;
      in.panel = 4, in.kind = c.kind, in.settings = &settings, in.show_heat = c.heat;
      chart_panel_menu(in, marker_hooks(), queue, popover);
    };
    f.idle();
    // The 11 in the replacement below is the length of "tpo_display"; both must change together.
    std::string got = labels(f.log);
    // The TPO chooser logs its button under its id; show it by its text.
    if (auto at = got.find("tpo_display"); at != std::string::npos) got.replace(at, 11, "Cubes with letters");
    EXPECT_EQ(got, head + c.after) << c.kind;
    // Drawing without a press must queue nothing, or the strip would patch the panel on every
    // frame.
    EXPECT_TRUE(queue.empty());
  }
}

// One separator stands between the profile rows and "Trade bubbles", as between the
// "Icebergs" entry and the bar rows, also when the profile rows bring the column rows
// with them (the strip then has no column hook).
TEST(ChartStrip, OneSeparatorBetweenTheProfileRowsAndTradeBubbles) {
  const core::JsonValue settings = J("{}");
  ChartStripHooks h = marker_hooks();
  // An empty function stands for a hook the strip does not have: neither a marker nor a second
  // separator may take its place.
  h.column_rows = {};
  std::vector<UiAction> queue;
  std::optional<PopoverAsk> popover;
  test::MenuFrames f(3000);  // one line
  f.draw = [&] {
    ChartStripInputs in;
    in.panel = 4, in.kind = "hollow", in.settings = &settings;
    chart_panel_menu(in, h, queue, popover);
  };
  f.idle();
  // Copies, not pointers into the log, so the four rectangles stay comparable whatever the log
  // does later.
  const ControlRect icebergs = *f.find("icebergs"), bars = *f.find("bar_rows");
  const ControlRect profiles = *f.find("profile_rows"), bubbles = *f.find("Trade bubbles");
  // The gaps below are horizontal distances and mean nothing across two lines, so the test stops
  // here if the strip has wrapped.
  ASSERT_EQ(profiles.y0, bubbles.y0) << "one line";
  // Compares two gaps instead of a fixed distance, so a change of spacing in the style does not
  // break the test. If the bar rows start 20 after "icebergs", "Trade bubbles" must start 20 after
  // the profile rows; a doubled separator would widen only that second gap.
  EXPECT_FLOAT_EQ(bubbles.x0 - profiles.x1, bars.x0 - icebergs.x1);
}

TEST(ChartStrip, RowsQueueTheirPatches) {
  core::JsonValue settings = J("{}");
  // The inputs stay outside the draw function, which reads them by reference: a change made
  // between two clicks shows in the next frame drawn.
  ChartStripInputs in;
  in.panel = 9, in.kind = "candle", in.settings = &settings;
  // `queue` holds the actions of one frame, as it is cleared ahead of drawing, while `seen`
  // gathers them over all the frames of a click.
  std::vector<UiAction> queue, seen;
  std::optional<PopoverAsk> popover;
  test::MenuFrames f(3000);  // the strip in one line: the caller wraps it
  f.before = [&] { queue.clear(); };
  f.draw = [&] { chart_panel_menu(in, {}, queue, popover); };
  struct Case {
    const char* label;
    const char* patch;
  } cases[] = {
      {"Trade bubbles", R"({"show_prints":true})"},
      {"Big orders", R"({"show_iceberg":true})"},
      {"Resting orders", R"({"show_heat":true})"},
      {"Liquidations", R"({"liq":{"on":true}})"},
  };
  for (const Case& c : cases) {
    seen.clear();
    f.click(c.label, [&] { seen.insert(seen.end(), queue.begin(), queue.end()); });
    // Exactly one action over the whole click: a control that queued on the press and again on the
    // release would give two.
    ASSERT_EQ(seen.size(), 1u) << c.label;
    EXPECT_EQ(seen[0].kind, UiActionKind::PanelPatch);
    EXPECT_EQ(seen[0].panel, 9u);
    EXPECT_EQ(seen[0].patch, J(c.patch)) << c.label;
  }
  // Still hidden after the clicks above, because the patches are only collected and never applied:
  // `settings` stays "{}" and each toggle keeps starting from off.
  EXPECT_FALSE(f.find("Liquidations settings..."));
  EXPECT_FALSE(f.find("All")) << "the bubble rows wait for bubbles";

  // Everything on: each toggle sends the negation, the labels default to "big".
  in.show_prints = in.show_iceberg = in.show_heat = true;
  // Assigns to the same object, so the pointer in in.settings stays valid and the next frame reads
  // the new value.
  settings = J(R"({"liq":{"on":true}})");
  // The three bubble label buttons can be pressed now that show_prints is true. Since no patch is
  // applied, each case again starts from everything on.
  const Case on[] = {
      {"Trade bubbles", R"({"show_prints":false})"}, {"Big orders", R"({"show_iceberg":false})"},
      {"Resting orders", R"({"show_heat":false})"},  {"Liquidations", R"({"liq":{"on":false}})"},
      {"All", R"({"bubble_labels":"all"})"},         {"Big trades only", R"({"bubble_labels":"big"})"},
      {"Off", R"({"bubble_labels":"off"})"},
  };
  for (const Case& c : on) {
    seen.clear();
    f.click(c.label, [&] { seen.insert(seen.end(), queue.begin(), queue.end()); });
    ASSERT_EQ(seen.size(), 1u) << c.label;
    EXPECT_EQ(seen[0].patch, J(c.patch)) << c.label;
  }
  seen.clear();
  f.click("Liquidations settings...", [&] { seen.insert(seen.end(), queue.begin(), queue.end()); });
  EXPECT_TRUE(seen.empty()) << "a settings button only asks for the popover";
  // No earlier click asked for a popover, so this one must have set it. It outlives the click's
  // later frames, because only the queue is cleared between them.
  ASSERT_TRUE(popover);
  EXPECT_EQ(popover->kind, 15);
  EXPECT_EQ(popover->panel, 9u);
  EXPECT_FALSE(popover->placed);
  // The expected point is the button's middle, with a tolerance of 1 for the rounding: a button
  // from 100 to 141 has its middle at 120.5, and both 120 and 121 pass.
  const ControlRect* b = f.find("Liquidations settings...");
  ASSERT_TRUE(b);
  EXPECT_NEAR(popover->x, (b->x0 + b->x1) / 2, 1) << "anchored at the pointer (whole points)";
  EXPECT_NEAR(popover->y, (b->y0 + b->y1) / 2, 1);
}

TEST(ChartStrip, TpoAndFootprintSectionsQueueAndOpenTheirPopovers) {
  const core::JsonValue settings = J("{}");
  ChartStripInputs in;
  in.panel = 2, in.kind = "tpo", in.settings = &settings, in.tpo_display = "split";
  std::vector<UiAction> queue, seen;
  std::optional<PopoverAsk> popover;
  test::MenuFrames f;
  f.before = [&] { queue.clear(); };
  f.draw = [&] { chart_panel_menu(in, {}, queue, popover); };
  const auto collect = [&] { seen.insert(seen.end(), queue.begin(), queue.end()); };
  f.click("Merge sessions", collect);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].patch, J(R"({"tpo":{"merge_sessions":true}})"));
  f.click("TPO settings...", [] {});
  ASSERT_TRUE(popover);
  EXPECT_EQ(popover->kind, 3);
  // Forgets the TPO ask, so that the footprint check further down cannot pass on a popover left
  // over from here.
  popover.reset();
  // Draws the chooser's entries by themselves, so they can be pressed without opening it first.
  // "split" is the current display, yet its entry must queue a patch like the others.
  f.draw = [&] { tpo_display_entries(2, "split", queue); };
  for (const auto& [label, key] : std::array<std::pair<const char*, const char*>, 3>{
           {{"Cubes with letters", "letters"}, {"Count bars", "blocks"}, {"A column per period", "split"}}}) {
    seen.clear();
    f.click(label, collect);
    ASSERT_EQ(seen.size(), 1u) << label;
    // The button texts differ from the stored keys: "Count bars" must give
    // {"tpo":{"display":"blocks"}}.
    EXPECT_EQ(seen[0].patch, J(std::string(R"({"tpo":{"display":")") + key + "\"}}"));
  }
  // Brings the whole strip back. The function reads `in` by reference, so the kind set on the next
  // line is the one it draws.
  f.draw = [&] { chart_panel_menu(in, {}, queue, popover); };
  in.kind = "footprint";
  f.click("Footprint settings...", [] {});
  ASSERT_TRUE(popover);
  EXPECT_EQ(popover->kind, 2);
  EXPECT_EQ(popover->panel, 2u);
}

TEST(ChartStrip, FieldAndChooserTexts) {
  // The default of 35 percent goes through a float fraction: 0.35f widened to double is about
  // 0.349999994, which times 100 gives about 34.9999994 and not 35. The expected value is computed
  // the same way so that it matches exactly.
  EXPECT_EQ(bubble_percent(nullptr, "bubble_opacity", 35), double(0.35f) * 100);
  EXPECT_NE(bubble_percent(nullptr, "bubble_opacity", 35), 35.0) << "the float default widened";
  const core::JsonValue s = J(R"({"bubble_opacity":0.5,"bubble_size":2,"bubble_labels":"All","x":"off"})");
  EXPECT_EQ(bubble_percent(&s, "bubble_opacity", 35), 50);
  // A stored 2 reads as 200 percent: whole numbers count as fractions too, and the size is not cut
  // at 100.
  EXPECT_EQ(bubble_percent(&s, "bubble_size", 100), 200);
  const core::JsonValue t = J(R"({"bubble_opacity":"0.5","bubble_labels":"off"})");
  // A number stored as a text is not converted; it falls back to the default as a missing key
  // does.
  EXPECT_EQ(bubble_percent(&t, "bubble_opacity", 35), double(0.35f) * 100);
  // Texts compare exactly: one the three buttons do not know selects none of them.
  EXPECT_EQ(bubble_labels(&s), "All");
  const core::JsonValue n = J(R"({"bubble_labels":7})");
  EXPECT_EQ(bubble_labels(&n), "big") << "not a text";
  EXPECT_EQ(bubble_labels(&t), "off");
  EXPECT_EQ(bubble_labels(nullptr), "big");
  EXPECT_EQ(tpo_display_label("letters"), "Cubes with letters");
  EXPECT_EQ(tpo_display_label("blocks"), "Count bars");
  EXPECT_EQ(tpo_display_label("split"), "A column per period");
  // An unknown key, here one with a capital, gets the label of "letters".
  EXPECT_EQ(tpo_display_label("Split"), "Cubes with letters");
}

// Each value is JSON source, so 12 becomes a number and "\"12\"" a text. Entries are appended in
// the given order without looking for duplicates.
shell::SettingsStore with(std::vector<std::pair<const char*, const char*>> values) {
  shell::SettingsStore s;
  for (const auto& [k, v] : values) s.overrides.emplace_back(k, J(v));
  return s;
}

// In a narrow panel the strip's buttons go on as many rows as they need, none past the
// row's right edge; without an edge they stay on one line.
TEST(ChartStrip, ButtonsWrapAtTheRowsRightEdge) {
  for (const float right : {0.0f, 400.0f, 260.0f}) {
    const core::JsonValue settings = J(R"({"liq": {"on": true}})");
    std::vector<UiAction> queue;
    std::optional<PopoverAsk> popover;
    test::MenuFrames f;
    f.draw = [&] {
      // The edge is state kept outside the strip, so it is set ahead of the drawing and put back
      // to 0 after it; otherwise it would still hold for whatever is drawn next.
      set_row_right(right);
      ChartStripInputs in;
      in.panel = 4, in.kind = "candle", in.settings = &settings, in.show_prints = true;
      chart_panel_menu(in, {}, queue, popover);
      set_row_right(0);
    };
    f.idle();
    // Collects the distinct top edges, one for each row. The comparison is exact, so controls on
    // one row must share the very same y0.
    std::vector<float> rows;
    for (const ControlRect& r : f.log) {
      if (r.label == "liq note") continue;  // its own wrapped paragraph
      // Half a point of slack covers rounding in the layout; a control that sticks out further
      // fails and is named with the width tried.
      if (right > 0) EXPECT_LE(r.x1, right + 0.5f) << r.label << " at " << right;
      if (std::find(rows.begin(), rows.end(), r.y0) == rows.end()) rows.push_back(r.y0);
    }
    if (right == 0) EXPECT_EQ(rows.size(), 1u);
    // At 400 the strip must really have wrapped. For 260 no number of rows is fixed, only the edge
    // check above applies.
    if (right == 400) EXPECT_GE(rows.size(), 3u);
    EXPECT_TRUE(queue.empty());
  }
}

// The cases fix the order of the rules. A value that is no whole number within int64 gives the
// default, 20 for the stop and 40 for the target: so do 12.5, true, the text "12" and 9.3e18. Only
// then is the result raised to at least 1, as 0 and -3 show. -1e300 is out of range and gives 20,
// not 1.
TEST(DomStrip, TheBracketPatchReadsTheStopAndTargetSettings) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> settings;
    int64_t stop, target;
  } cases[] = {
      {{}, 20, 40},
      {{{"trading.stop_ticks", "0"}, {"trading.target_ticks", "-3"}}, 1, 1},
      {{{"trading.stop_ticks", "1"}, {"trading.target_ticks", "2"}}, 1, 2},
      {{{"trading.stop_ticks", "12.0"}, {"trading.target_ticks", "12.5"}}, 12, 40},
      {{{"trading.stop_ticks", "\"12\""}, {"trading.target_ticks", "true"}}, 20, 40},
      {{{"trading.stop_ticks", "9.2e18"}, {"trading.target_ticks", "9.3e18"}}, 9'200'000'000'000'000'000, 40},
      {{{"trading.stop_ticks", "-1e300"}, {"trading.target_ticks", "9223372036854775807"}},
       20,
       9'223'372'036'854'775'807},
  };
  for (const Case& c : cases) {
    const shell::SettingsStore s = with(c.settings);
    // The ticks are the same for on and off, so switching the bracket off sends them as well; only
    // use_bracket differs.
    for (const bool on : {true, false}) {
      const std::string want = R"({"bracket":{"stop_ticks":)" + std::to_string(c.stop) + R"(,"targets":[{"ticks":)" +
                               std::to_string(c.target) + R"(,"qty_bp":10000}]},"use_bracket":)" +
                               (on ? "true" : "false") + "}";
      // Compares the written text, which also fixes the order of the keys and that 12.0 is sent as
      // 12.
      EXPECT_EQ(core::json_to_string(dom_bracket_patch(s, on)), want) << c.stop << " " << c.target;
    }
  }
  // JSON has no way to write NaN, so the value is built directly. NaN fails every ordered
  // comparison, and the default must come back instead of a converted NaN.
  EXPECT_EQ(dom_bracket_ticks(core::JsonValue::floating(std::nan("")), 20), 20);
}

TEST(DomStrip, ControlsQueueCommandsAndThePatch) {
  const shell::SettingsStore settings = with({{"trading.stop_ticks", "7"}});
  bool use_bracket = false;
  std::vector<UiAction> queue, seen;
  const std::vector<shell::KeyBinding> keys = shell::keymap_builtin();
  test::MenuFrames f;
  f.before = [&] { queue.clear(); };
  f.draw = [&] { dom_panel_menu(5, use_bracket, settings, keys, {}, false, queue); };
  const auto collect = [&] { seen.insert(seen.end(), queue.begin(), queue.end()); };
  f.click("Close position", collect);
  f.click("Close position", collect);
  ASSERT_EQ(seen.size(), 2u) << "a second click is not held back";
  for (const UiAction& a : seen) {
    EXPECT_EQ(a.text, "trade.flatten");
    EXPECT_EQ(a.target, std::optional<uint64_t>(5));
  }
  // Tries both stored states. The patch must carry the opposite of use_bracket, and the click
  // itself leaves the variable as it is.
  for (const bool stored : {false, true}) {
    use_bracket = stored;
    seen.clear();
    f.click("Stop and target", collect);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, UiActionKind::PanelPatch);
    EXPECT_EQ(seen[0].panel, 5u);
    EXPECT_EQ(seen[0].patch, dom_bracket_patch(settings, !stored));
    // Looks into the patch itself, as the line above compares it with the result of the same
    // builder. The first member of "bracket" is stop_ticks, and 7 comes from the settings given
    // here, not from the default of 20.
    EXPECT_EQ(core::json_object_get(seen[0].patch, "bracket")->obj[0].value.i, 7);
  }
  // A null command marks the one entry that queues OpenPanelSettings for the panel instead of a
  // command text.
  const std::pair<const char*, const char*> items[] = {
      {"Reverse position", "trade.reverse"},     {"Take half off", "trade.scale_out"},
      {"Cancel all orders", "trade.cancel_all"}, {"Center on the last price", "dom.center"},
      {"Keep centered", "dom.lock_center"},      {"DOM settings...", nullptr},
  };
  for (const auto& [label, command] : items) {
    // Each choice closes the menu, so it is opened anew for every entry.
    f.click("More", [] {});
    ASSERT_TRUE(f.find(label)) << "the menu is open";
    // The menu drops from the button's lower left corner, not from the pointer.
    const ControlRect* more = f.find("More");
    const ControlRect* first = f.find("Reverse position");
    ASSERT_TRUE(more && first);
    // The click lands in the middle of "More". A menu opened at the pointer would start above the
    // button's lower edge and about half its width to the right, and so fail these two checks; 12
    // leaves room for the menu's padding.
    EXPECT_GE(first->y0, more->y1);
    EXPECT_LT(first->x0 - more->x0, 12) << "the pointer was at the button's middle";
    seen.clear();
    const ControlRect* r = f.find(label);
    // Takes the point before any further frame, as the entry leaves the log once the menu closes.
    const float x = (r->x0 + r->x1) / 2, y = (r->y0 + r->y1) / 2;
    // One frame of hovering, then the press, then the release. The queue is read after the last
    // two, so exactly one of them may act.
    f.frame(x, y, false);
    f.frame(x, y, true);
    collect();
    f.frame(x, y, false);
    collect();
    ASSERT_EQ(seen.size(), 1u) << label;
    if (command) {
      EXPECT_EQ(seen[0].text, command);
      EXPECT_EQ(seen[0].target, std::optional<uint64_t>(5));
    } else {
      EXPECT_EQ(seen[0].kind, UiActionKind::OpenPanelSettings);
      EXPECT_EQ(seen[0].panel, 5u);
    }
    // Draws one more frame, so that the log tells the state after the menu has closed.
    f.idle();
    EXPECT_FALSE(f.find(label)) << label << " closes the menu";
  }
}

}  // namespace
}  // namespace qx::app
