// The popover cards in Dear ImGui without a renderer: each section drawn from a
// panel's settings, controls pressed by their labels, and the queued patches
// compared by Python's json (members in order) with goldens typed from the
// cards' own tables.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "app/chart/chart_looks.hpp"
#include "app/chrome/chrome.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/ui_action.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/popover.hpp"
#include "app/panel_menus/strip_controls.hpp"
#include "app/settings/popover_cards.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/settings/tests/json_text.hpp"
#include "app/settings/tests/popover_frames.hpp"
#include "app/settings/ui/card_parts.hpp"
#include "app/tests/test_face.hpp"
#include "gui/dock/dock_area.hpp"
#include "gui/faces.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "scene/style.hpp"

namespace qx::app {
namespace {

using core::JsonValue;
namespace fs = std::filesystem;

using test::card_json;
using test::expect_patches;
using test::Popover;
using test::S;

// With no settings at all, each row falls back to its built-in default, so no row can differ and
// no card has anything to put back. A default that did not match the value its own card resets to
// would show up here as an unexpected "Reset to default".
TEST(PopoverCards, AnEmptyChartShowsItsDefaultsAndNoReset) {
  Popover p(PopoverSection::Chart, "{}");
  // The checks below read what the drawn rows logged, so a frame has to be drawn first. The same
  // holds after changing settings, venue or target, and after opening a fold or a menu whose
  // contents are to be looked up.
  p.idle();
  EXPECT_TRUE(p.find("show-as:Candles"));
  for (const char* label : {"Color by buyers or sellers", "Trade bubbles", "Resting orders behind the candles",
                            "Bar statistics", "Delta by price", "Number detail", "Highlight sizes above average"})
    EXPECT_TRUE(p.find(label)) << label;
  EXPECT_FALSE(p.find("Bubble opacity")) << "bubble rows wait for the bubbles";
  EXPECT_FALSE(p.find("How big")) << "no highlight without @app.size_hot";
  EXPECT_EQ(p.count("Reset to default"), 0u);
  // The section headings are compared by their order in the log, so moving a card fails this line
  // even when all its rows are still there.
  EXPECT_TRUE(p.before("View", "On the chart") && p.before("On the chart", "Sizes"));
}

TEST(PopoverCards, ChartRowsQueueTheSmallestPatchAndResetPutsEveryRowBack) {
  // The size_hot member is needed for the "5×" pill to exist, since its "How big" row is hidden
  // without it. Both stats and kind are stored at their defaults, to show that stored defaults do
  // not leak into the patches: each patch names only the member its control changes.
  Popover p(PopoverSection::Chart, R"({"style":{"stats":false,"kind":"candles"},"@app":{"size_hot":true}})");
  p.idle();
  ASSERT_TRUE(p.click("Trade bubbles"));
  ASSERT_TRUE(p.click("Color by buyers or sellers"));
  ASSERT_TRUE(p.click("pill:Full"));
  // The bytes c3 97 are the multiplication sign in UTF-8, so the label reads "5×". The choice is
  // stored as the text "5", not as a number, which is what the golden pins.
  ASSERT_TRUE(p.click("pill:5\xc3\x97"));
  expect_patches(p.take(),
                 "{\"show_prints\": true}\n"
                 "{\"style\": {\"color_by_delta\": true}}\n"
                 "{\"@app\": {\"number_detail\": \"full\"}}\n"
                 "{\"@app\": {\"size_hot_x\": \"5\"}}\n",
                 "one member per edit, nested as deep as the path");
  // The panel applied a few changes: seven bubble rows, the link, and a reset that also
  // covers a row hidden by its switch.
  p.settings = card_json(R"({"show_prints":true,"bubble_size":2,"bubble_labels":"all","style":{"stats":true}})");
  p.idle();
  for (const char* label : {"Bubble opacity", "Bigger bubbles", "Smallest trade shown", "Merge overlapping bubbles",
                            "Outline only", "Add trades within (ms)", "Size labels"})
    EXPECT_TRUE(p.find(label)) << label;
  // Four stored members differ from their defaults: the bubbles' switch, their size, their labels
  // and the bar statistics. All belong to one card, so there is one reset. Its patch names just
  // those four, unlike the tick trace's reset further down, which writes out the whole card.
  ASSERT_EQ(p.count("Reset to default"), 1u);
  ASSERT_TRUE(p.click("Reset to default"));
  expect_patches(p.take(),
                 "{\"show_prints\": false, \"bubble_size\": 1.0, \"bubble_labels\": \"big\", "
                 "\"style\": {\"stats\": false}}\n",
                 "the On the chart reset");
}

TEST(PopoverCards, TheViewCardsStyleAndCandleLength) {
  // A bar text of time:60 means 60 seconds, which the Candle length button shows as "1 minute".
  // The unknown style must not leave the style button blank, since the test has to press that
  // button to choose a real one.
  Popover p(PopoverSection::Chart, R"({"bars":"time:60","chart_style":"nonsense"})");
  p.idle();
  ASSERT_TRUE(p.find("pop-style:Candles")) << "an unknown style shows Candles";
  ASSERT_TRUE(p.click("pop-style:Candles"));
  p.idle();
  EXPECT_TRUE(p.find("Bars and candles") && p.find("Lines") && p.find("Price moves"));
  // One choice of style stores three members in one patch: the chart type, the style and the
  // builder. Queued separately they would be three entries, and the size check below would fail.
  ASSERT_TRUE(p.click("style:Renko"));
  // The button still says "1 minute" after Renko was chosen, because a press only queues a patch.
  // The settings the cards draw from stay as they are until the test assigns new ones.
  ASSERT_TRUE(p.find("pop-bars:1 minute"));
  ASSERT_TRUE(p.click("pop-bars:1 minute"));
  p.idle();
  ASSERT_TRUE(p.click("preset:5 minutes"));
  ASSERT_EQ(p.queued.size(), 2u);
  EXPECT_EQ(S(p.queued[0].patch), R"({"chart_type":"candle","chart_style":"renko","builder":"renko"})");
  EXPECT_EQ(p.queued[1].kind, UiActionKind::SetBarType);
  // Time bars count in seconds: 5 minutes is 5 × 60 = 300. The bar length goes out as its own kind
  // of action carrying a BarType, not as a settings patch, so it is compared field by field and
  // not as JSON.
  EXPECT_EQ(p.queued[1].bars, (shell::BarType{shell::BarKind::Time, 300, 0}));
  p.queued.clear();
  EXPECT_FALSE(p.find("Options chain (Schwab)")) << "only the broker feed's instruments have a chain";
  // The venue is changed on the same popover and another frame drawn, so the button's absence
  // above and presence below differ by the venue alone.
  p.venue = core::VenueCode::Schwab;
  p.idle();
  ASSERT_TRUE(p.click("Options chain (Schwab)"));
  ASSERT_EQ(p.queued.size(), 1u);
  EXPECT_EQ(p.queued[0].kind, UiActionKind::RunCommand);
  EXPECT_EQ(p.queued[0].text, "schwab.chain");
  // The command names panel 7, the id these popovers draw for, so that it acts on the chart whose
  // popover was pressed. The same 7 returns in the later checks of target and panel.
  EXPECT_EQ(p.queued[0].target, std::optional<uint64_t>(7));
  p.queued.clear();
}

// The options chain button follows the Candle length row as the next item, with no space of
// its own: it stands as far below the last row as the rows stand from each other.
TEST(PopoverCards, TheOptionsChainButtonFollowsTheLastRow) {
  Popover p(PopoverSection::Chart, R"({"bars":"time:60"})");
  p.venue = core::VenueCode::Schwab;
  p.idle();
  const auto* style = p.find("pop-style:Candles");
  const auto* length = p.find("pop-bars:1 minute");
  const auto* chain = p.find("Options chain (Schwab)");
  ASSERT_TRUE(style && length && chain);
  // Each row's drop-down stands in its middle, g above and below it, so the next row's
  // drop-down is 2g further down and the item after the last row g further down.
  const float between_rows = length->y0 - style->y1;
  // Distances run from the bottom edge (y1) of one item to the top edge (y0) of the next. With g
  // of 5, for example, the two drop-downs stand 10 apart and the button 5 below the last one. An
  // extra gap before the button would make twice the second distance larger than the first.
  const float after_row = chain->y0 - length->y1;
  EXPECT_FLOAT_EQ(2 * after_row, between_rows);
}

// The Candle length button names the bars as the menu lists them.
TEST(PopoverCards, TheCandleLengthButtonShowsTheMenuLabel) {
  // The stored number and the shown one need not be the same: 500000 nanoseconds are shown as 500
  // microseconds, because 500000 / 1000 = 500. Range bars show their size in steps, and second
  // bars keep their count.
  for (const auto& [bars, face] :
       {std::pair{"range:20", "pop-bars:20-step range"}, std::pair{"second:15", "pop-bars:15 seconds"},
        std::pair{"nanos:500000", "pop-bars:500 microseconds"}}) {
    Popover p(PopoverSection::Chart, std::string(R"({"bars":")") + bars + "\"}");
    p.idle();
    EXPECT_TRUE(p.find(face)) << bars;
  }
}

TEST(PopoverCards, TradeAndVolumeBarsInTheCandleLengthList) {
  Popover p(PopoverSection::Chart, R"({"bars":"time:60"})");
  // The pace is set before the first frame because the menu needs it for its suggestions. Its
  // fifth member, left out here and given in the tests below, tells whether the instrument is
  // known. Trade counts do not need it, and this test presses no volume chip.
  p.pace = {true, 100 * 60, 3'600'000'000'000, 1};
  p.idle();
  ASSERT_TRUE(p.click("pop-bars:1 minute"));
  p.idle();
  // The first three chips are trade counts and the last three volumes. The two groups lead to
  // different kinds of bar: 233 queues Tick bars here, while 20 queues Volume bars in the tests
  // below.
  for (const char* chip : {"chip:50", "chip:233", "chip:2000", "chip:5", "chip:20", "chip:100"})
    EXPECT_TRUE(p.find(chip)) << chip;
  EXPECT_FALSE(p.find("Back to 1 minute")) << "on time bars";
  ASSERT_TRUE(p.click("chip:233"));
  ASSERT_EQ(p.queued.size(), 1u);
  EXPECT_EQ(p.queued[0].bars, (shell::BarType{shell::BarKind::Tick, 233, 0}));
  p.queued.clear();
  // On 100-trade bars the way back names the remembered time bars.
  p.settings = card_json(R"({"bars":"tick:100"})");
  p.idle();
  // The star in "chip*:100" marks the choice in use. Whether the menu is still open after the
  // earlier press is left open on purpose: its button is pressed again only when the chip is not
  // on screen.
  if (!p.find("chip*:100")) {
    ASSERT_TRUE(p.click("pop-bars:100 trades"));
    p.idle();
  }
  ASSERT_TRUE(p.find("Back to 1 minute"));
  EXPECT_TRUE(p.find("units")) << "the custom amount starts as the middle suggestion";
  // The settings now say only tick:100, so the 60 seconds cannot come from them. They were
  // remembered from the earlier frames drawn with time:60 in the same ImGui context, which is why
  // one popover is used for both halves of the test.
  ASSERT_TRUE(p.click("Back to 1 minute"));
  ASSERT_FALSE(p.queued.empty());
  EXPECT_EQ(p.queued.back().bars, (shell::BarType{shell::BarKind::Time, 60, 0}));
  p.queued.clear();
}

// The bars the menu saw last and the custom amount being typed live with the toolkit's
// context: a window opened again after a graphics device loss offers no way back to time
// bars the new window never saw, and its custom amount starts again from the suggestion.
TEST(PopoverCards, TheBarMenusMemoryEndsWithTheToolkitsContext) {
  // A chart popover on `bars` with its bar menu open (the button shows `face`).
  const auto menu_open = [](Popover& p, const char* face) {
    p.pace = {true, 100 * 60, 3'600'000'000'000, 1, true};
    p.idle();
    // A failed press is handed back as false so that the caller's ASSERT_TRUE stops the test. An
    // ASSERT inside this lambda would not compile, since it returns from its function without a
    // value and the lambda returns a bool.
    if (!p.click(face)) return false;
    p.idle();
    return true;
  };
  {
    // The inner block matters: this popover, and the toolkit context that goes with it, must be
    // gone before the second one is made. Moving both into the same scope would no longer test
    // that the memory ends with the context.
    Popover p(PopoverSection::Chart, R"({"bars":"time:60"})");
    ASSERT_TRUE(menu_open(p, "pop-bars:1 minute"));
    ASSERT_TRUE(p.click("amount"));
    p.type("abc");
    p.idle();
    // This proves that the typed text really reached the menu's memory. Without it, the later
    // check for "units" would pass even if the typing had never worked.
    ASSERT_TRUE(p.find("not a number"));
  }
  Popover again(PopoverSection::Chart, R"({"bars":"tick:100"})");
  ASSERT_TRUE(menu_open(again, "pop-bars:100 trades"));
  // Finding the chip in use shows that the second menu is open. Only then does the missing "Back
  // to 1 minute" mean something, since a closed menu would not show it either.
  ASSERT_TRUE(again.find("chip*:100"));
  EXPECT_FALSE(again.find("Back to 1 minute")) << "the bars seen in the old context are gone";
  EXPECT_TRUE(again.find("units")) << "the amount typed in the old context is gone";
}

// The custom amount is applied by Enter, the main key or the keypad's, with the keys coded
// as the window system codes them (GLFW: Enter 257, keypad Enter 335), not as the toolkit
// numbers its own named keys.
TEST(PopoverCards, EnterInTheCustomAmountSetsVolumeBars) {
  for (const auto& [key, code] : {std::pair{ImGuiKey_Enter, 257}, std::pair{ImGuiKey_KeyPadEnter, 335}}) {
    SCOPED_TRACE(code);
    Popover p(PopoverSection::Chart, R"({"bars":"time:60"})");
    ImGuiIO& io = ImGui::GetIO();
    // ImGui's KeyMap translates its named key into an index of KeysDown. It belongs to the current
    // context, so it is set after the popover exists and before the key is pressed. Code that read
    // KeysDown with the ImGuiKey number itself would look at the wrong slot and miss the press at
    // 257 or 335.
    io.KeyMap[key] = code;
    p.pace = {true, 100 * 60, 3'600'000'000'000, 1, true};
    p.idle();
    ASSERT_TRUE(p.click("pop-bars:1 minute"));
    p.idle();
    ASSERT_TRUE(p.click("amount"));
    ASSERT_TRUE(p.find("units")) << "the amount starts as the middle suggestion, 20";
    // Opening the menu and putting the cursor in the field must queue nothing, so the one action
    // found later can only come from Enter.
    ASSERT_TRUE(p.queued.empty());
    // The key is down for one frame and up for the next, which makes one press. ImGui notices a
    // press when the state changes between frames, so setting and clearing it without a frame in
    // between would go unseen.
    io.KeysDown[code] = true;
    p.idle();
    io.KeysDown[code] = false;
    p.idle();
    ASSERT_EQ(p.queued.size(), 1u);
    // Nothing was typed, so Enter applies the suggestion the field started with: 20, as Volume
    // bars. Exactly one action is expected, as applying it again on the release frame would queue
    // a second.
    EXPECT_EQ(p.queued[0].bars, (shell::BarType{shell::BarKind::Volume, 20, 0}));
  }
}

// Before the engine knows the chart's instrument a volume size would be stored in made-up
// units (20 raw steps are 2e-7 of a coin at eight decimals): the "Volume per bar" chips
// wait for it and queue nothing, while the trade counts still do.
TEST(PopoverCards, TheVolumeChipsWaitForTheInstrument) {
  for (const bool known : {false, true}) {
    SCOPED_TRACE(known ? "instrument known" : "instrument not known yet");
    Popover p(PopoverSection::Chart, R"({"bars":"time:60"})");
    p.pace = {true, 100 * 60, 3'600'000'000'000, 1, known};
    p.idle();
    ASSERT_TRUE(p.click("pop-bars:1 minute"));
    p.idle();
    // The chip is found and pressed in both rounds, so it stays on screen while the instrument is
    // unknown. What changes is the effect: no action in the first round, one in the second.
    ASSERT_TRUE(p.click("chip:20"));
    if (known) {
      ASSERT_EQ(p.queued.size(), 1u);
      EXPECT_EQ(p.queued[0].bars, (shell::BarType{shell::BarKind::Volume, 20, 0}));
    } else {
      EXPECT_TRUE(p.queued.empty());
    }
    // The first round leaves the queue empty and the second leaves one action in it. Clearing it
    // lets the size check after the trade chip expect 1 in both.
    p.queued.clear();
    p.idle();
    // The volume chip may or may not have closed the menu, depending on whether it did anything,
    // so the menu is opened again only if the trade chips are gone.
    if (!p.find("chip:233")) {
      ASSERT_TRUE(p.click("pop-bars:1 minute"));
      p.idle();
    }
    ASSERT_TRUE(p.click("chip:233"));
    ASSERT_EQ(p.queued.size(), 1u);
    EXPECT_EQ(p.queued[0].bars, (shell::BarType{shell::BarKind::Tick, 233, 0}));
  }
}

TEST(PopoverCards, TheTickTraceCardAndItsResetThatKeepsItOn) {
  Popover off(PopoverSection::Chart, "{}");
  off.idle();
  EXPECT_FALSE(off.find("Trace length")) << "only the switch while the trace is off";
  ASSERT_TRUE(off.click("Show the live tick trace"));
  expect_patches(off.take(), "{\"tick_trace\": {\"on\": true}}\n", "switching the trace on");
  // Two members are off their defaults, the glow and the live zone. The zone being off also hides
  // the row for its width, while the other rows show defaults such as 400 trades.
  Popover p(PopoverSection::Chart, R"({"tick_trace":{"on":true,"glow":0.9,"live_zone":false}})");
  p.idle();
  for (const char* t :
       {"Trace length", "400 trades", "Faint dots: opacity", "pill*:Elapsed", "fold:tt-colors", "Colors",
        "Each trade is drawn the moment it arrives: the newest is the glowing dot with its price, and "
        "the running bar grows as a candle on the right"})
    EXPECT_TRUE(p.find(t)) << t;
  EXPECT_FALSE(p.find("Width of that area"));
  ASSERT_TRUE(p.click("pill:Left"));
  ASSERT_EQ(p.count("Reset to default"), 1u);
  // The reset writes 15 members and leaves out "on", or resetting the look would also switch the
  // trace off. It says "elapsed" although "remaining" was queued just before. Values such as
  // 0.6000000238418579 are the float 0.6 widened to a double, so a default turned into a double
  // literal would change this golden.
  ASSERT_TRUE(p.click("Reset to default"));
  expect_patches(p.take(),
                 "{\"tick_trace\": {\"timer\": \"remaining\"}}\n"
                 "{\"tick_trace\": {\"dot_size\": 4.0, \"line_width\": 1.0, \"glow\": 0.6000000238418579, "
                 "\"trace_ticks\": 400, \"in_bars\": true, \"in_bars_opacity\": 0.3499999940395355, \"guide\": true, "
                 "\"live_zone\": true, \"zone_pct\": 34.0, \"timer\": \"elapsed\", \"latency\": true, "
                 "\"color_dots\": \"\", \"color_line\": \"\", \"color_head\": \"\", \"color_guide\": \"\"}}\n",
                 "the tick trace");
}

TEST(PopoverCards, ShowAsQueuesTheChosenChartType) {
  Popover p(PopoverSection::Tpo, R"({"chart_type":"tpo"})");
  p.idle();
  // The "Show as" button is inside the closed fold here, so the fold has to be opened and a frame
  // drawn before the button can be found. The list of chart types then needs a frame of its own in
  // the same way.
  ASSERT_TRUE(p.click("fold:tpo-more"));
  p.idle();
  ASSERT_TRUE(p.find("show-as:TPO (market profile)"));
  ASSERT_TRUE(p.click("show-as:TPO (market profile)"));
  p.idle();
  ASSERT_TRUE(p.find("chart-type:Footprint"));
  ASSERT_TRUE(p.click("chart-type:Footprint"));
  expect_patches(p.take(), "{\"chart_type\": \"footprint\"}\n", "Show as");
}

TEST(PopoverCards, HeatCardsOnTheMapAndBehindTheCandles) {
  // A text in "shown" must be on screen and one in "hidden" must not. The first two cases draw the
  // same section for a chart that is the map itself and for one with the map behind its candles,
  // so swapping their cards fails both ways. The third changes only the mode.
  struct Case {
    const char* settings;
    std::vector<const char*> shown, hidden;
  } cases[] = {
      {R"({"chart_type":"resting_orders"})",
       {"Chart", "Show orders", "Colors", "On the map", "Margins", "Sizes", "Look", "Brightness", "showing all orders",
        "Slides the map back when the price nears the top or bottom edge, even after you moved it by hand. Off = free "
        "pan."},
       {"Behind the candles", "Reset to default"}},
      {R"({"show_heat":true})",
       {"Show orders", "Colors", "Behind the candles", "Opacity", "Sizes"},
       {"On the map", "Look", "Brightness", "Chart"}},
      {R"({"chart_type":"resting_orders","heat":{"mode":"classic"}})", {"Look", "Reset to default"}, {"Brightness"}},
  };
  for (const Case& c : cases) {
    Popover p(PopoverSection::HeatMap, c.settings);
    p.idle();
    for (const char* t : c.shown) EXPECT_TRUE(p.find(t)) << c.settings << ": " << t;
    for (const char* t : c.hidden) EXPECT_FALSE(p.find(t)) << c.settings << ": " << t;
  }
  // Only hist counts towards a reset here. The lo_pct of 30 also differs from its default of 25,
  // but the reset that covers it is in the closed "More settings" fold, so one button is expected
  // and not two.
  Popover p(PopoverSection::HeatMap, R"({"chart_type":"resting_orders","heat":{"lo_pct":30,"hist":"bid"}})");
  p.idle();
  EXPECT_TRUE(p.before("Show orders", "Colors") && p.before("Colors", "On the map") &&
              p.before("On the map", "Margins"));
  {
    // "Which orders to show" is a block 11 pt taller than its two texts: the label 7 pt under
    // its top, the help 1 pt under the label, so the block ends 3 pt under the help and the
    // slider's line follows it at the row spacing.
    const RowItem* label = p.find("Which orders to show");
    const RowItem* help = p.find("Drag right to keep only the larger resting orders");
    const RowItem* slider = p.find("size-cut");
    ASSERT_TRUE(label && help && slider);
    EXPECT_FLOAT_EQ(help->y0, label->y1 + 1);
    // With an item spacing of 4, for example, the slider would start 3 + 4 = 7 below the help. The
    // spacing is read from the style, so a change of style alone does not break the check, while
    // an extra item between help and slider does.
    EXPECT_FLOAT_EQ(slider->y0, help->y1 + 3 + ImGui::GetStyle().ItemSpacing.y);
    // The next row is a row like any other: a separator along its top.
    const RowItem* below = p.find("Orders below the cut");
    ASSERT_TRUE(below);
    bool separated = false;
    // Being somewhere in the log is not enough: the separator must start below the slider and
    // above the next label. One from another row, further up or down, does not count.
    for (const RowItem& r : p.log) separated |= r.text == "separator" && r.y0 > slider->y1 && r.y0 < below->y0;
    EXPECT_TRUE(separated) << "a separator above \"Orders below the cut\"";
  }
  EXPECT_EQ(p.count("Reset to default"), 1u) << "On the map differs (hist)";
  ASSERT_TRUE(p.click("Trades as dots"));
  // Any stored side counts as on, so pressing the switch with hist at "bid" stores "off". "Trades
  // as dots" is not stored and is on by default, so its press stores false.
  ASSERT_TRUE(p.click("Order-book bars"));
  ASSERT_TRUE(p.click("pill:Classic"));
  ASSERT_TRUE(p.choose("Grayscale"));
  ASSERT_TRUE(p.click("pill:Manual"));
  ASSERT_TRUE(p.click("pill:Fade"));
  // The reset writes the whole "On the map" group, seven members, with dots back to true. Palette,
  // mode and contrast were pressed above but belong to other cards, so they must not appear in its
  // patch.
  ASSERT_TRUE(p.click("Reset to default"));
  expect_patches(p.take(),
                 "{\"heat\": {\"dots\": false}}\n"
                 "{\"heat\": {\"hist\": \"off\"}}\n"
                 "{\"heat\": {\"mode\": \"classic\"}}\n"
                 "{\"heat\": {\"palette\": \"grayscale\"}}\n"
                 "{\"heat\": {\"contrast_auto\": false}}\n"
                 "{\"heat\": {\"below\": \"fade\"}}\n"
                 "{\"heat\": {\"dots\": true, \"bbo\": true, \"hist\": \"off\", \"volume\": false, \"lots\": \"off\", "
                 "\"follow_price\": true, \"keep_price\": true}}\n",
                 "heat rows and the On the map reset");
}

// In a narrow body the column buttons wrap onto a further line rather than run past the
// card's rows.
TEST(PopoverCards, TheProfileColumnButtonsWrapInsideTheCard) {
  Popover p(PopoverSection::Profile, R"({"profiles":["session","visible"]})");
  const ImVec2 wide = ImGui::GetIO().DisplaySize;
  ImGui::GetIO().DisplaySize.x = 330;
  // Several frames are drawn after narrowing the display, because ImGui takes some sizes from the
  // frame before. Measuring after the first could still catch the wide layout.
  p.idle(3);
  float rows_right = 0;
  // The switches stand at the right of the card's rows, so the furthest right edge among them is
  // taken as the limit for the buttons.
  for (const RowItem& r : p.log)
    if (r.text.starts_with("switch")) rows_right = std::max(rows_right, r.x1);
  ASSERT_GT(rows_right, 0);
  for (const char* b : {"Move left", "Move right", "Remove this column", "Add another column"}) {
    const RowItem* r = p.find(b);
    ASSERT_TRUE(r) << b;
    EXPECT_LE(r->x1, rows_right) << b << " runs past the card's rows";
  }
  // The limit above could also be met by squeezing all the buttons onto one line. This asks for a
  // real wrap: the top of "Remove this column" is below the bottom of "Move left".
  EXPECT_GT(p.find("Remove this column")->y0, p.find("Move left")->y1) << "on a line of its own";
  ImGui::GetIO().DisplaySize = wide;
}

TEST(PopoverCards, AProfileColumnMovesIsRemovedInPlaceAndTakesARange) {
  // The order list holds indexes into profiles. The popover is for index 0, "session", shown as
  // "Today". In [2,0,1] it stands second, so it still has a neighbour on its left although it is
  // first in profiles.
  Popover p(PopoverSection::Profile, R"({"profiles":["session","visible","composite:5"],"profile_order":[2,0,1]})");
  p.idle();
  EXPECT_TRUE(p.before("Buying and selling by price", "Numbers next to the bars") &&
              p.before("Numbers next to the bars", "Rows") && p.before("Rows", "This column") &&
              p.before("This column", "Sizes"));
  ASSERT_TRUE(p.find("scope:Today"));
  ASSERT_TRUE(p.find("Move left") && !p.find("Move left")->disabled);
  // Moving left swaps the column with its neighbour in the order list only: [2,0,1] becomes
  // [0,2,1]. The profiles list keeps its order, so every index still names the same column.
  ASSERT_TRUE(p.click("Move left"));
  // Removing index 0 has to fix both lists in one patch. Dropping 0 from [2,0,1] leaves [2,1], and
  // since the columns behind it move down by one in profiles, that becomes [1,0]. Left as [2,1],
  // the 2 would point past the end of a list of two.
  ASSERT_TRUE(p.click("Remove this column"));
  ASSERT_TRUE(p.click("Trades"));
  expect_patches(p.take(),
                 "{\"profile_order\": [0, 2, 1]}\n"
                 "{\"profiles\": [\"visible\", \"composite:5\"], \"profile_order\": [1, 0]}\n"
                 "{\"profile_columns\": [\"delta\", \"count\"]}\n",
                 "the column card");
  // A column past the end of the list: its choice is appended, no other column is lost.
  p.target.index = 5;
  p.idle();
  // The button's label is empty after the colon because no column exists at index 5. It must still
  // be there to press, as it is the way to give the new column its range.
  ASSERT_TRUE(p.click("scope:"));
  p.idle();
  // "On screen" is stored as "visible", which the list already holds at index 1. The result has it
  // once, at the end: the earlier entry gives way to the appended one, while "session" and
  // "composite:5" keep their order.
  ASSERT_TRUE(p.click("scope-entry:On screen"));
  expect_patches(p.take(), "{\"profiles\": [\"session\", \"composite:5\", \"visible\"]}\n", "past the end");
}

TEST(PopoverCards, TheHeatFoldHoldsTheFinerCards) {
  struct Case {
    const char* settings;
    std::vector<const char*> shown, hidden;
  } cases[] = {
      {R"({"show_heat":true})",
       {"Contrast and shape", "Restore all resting-orders defaults", "Faint below"},
       {"Deep walls", "Order-book bars", "Trade dots", "Step by column"}},
      {R"({"chart_type":"resting_orders","heat":{"mode":"classic","contrast_auto":false}})",
       {"Contrast and shape", "Brightest at", "Order-book bars", "Volume bars", "Big orders", "Trade dots",
        "Step by column"},
       {"Deep walls", "Brightest above"}},
      {R"({"chart_type":"resting_orders"})",
       {"Deep walls", "Brightest above", "Outline orders"},
       {"Outline orders of"}},
  };
  for (const Case& c : cases) {
    Popover p(PopoverSection::HeatMap, c.settings);
    p.idle();
    ASSERT_TRUE(p.click("fold:heat-more")) << c.settings;
    p.idle();
    for (const char* t : c.shown) EXPECT_TRUE(p.find(t)) << c.settings << ": " << t;
    for (const char* t : c.hidden) EXPECT_FALSE(p.find(t)) << c.settings << ": " << t;
  }
  // One member of each of two cards is off its default: the gamma and the smallest dot. The gamma
  // of 5 is beyond the row's end, so 3.00 is shown, yet the stored 5 is what makes the card offer
  // its reset.
  Popover p(PopoverSection::HeatMap, R"({"chart_type":"resting_orders","heat":{"dot_min":2,"gamma":5}})");
  p.idle();
  ASSERT_TRUE(p.click("fold:heat-more"));
  p.idle();
  EXPECT_TRUE(p.find("3.00")) << "a gamma past the end shows the end";
  ASSERT_EQ(p.count("Reset to default"), 2u) << "contrast and shape, trade dots";
  ASSERT_TRUE(p.click("Reset to default", 0));
  ASSERT_TRUE(p.click("Reset to default", 1));
  ASSERT_TRUE(p.click("pill:From a size"));
  ASSERT_TRUE(p.click("Restore all resting-orders defaults"));
  // Four presses make five entries, because the reset of "Contrast and shape" queues two patches,
  // one for the contrast members and one for the shape. The other three presses queue one each,
  // and restoring everything comes last.
  ASSERT_EQ(p.queued.size(), 5u);
  EXPECT_EQ(p.queued[4].patch.obj.size(), 1u);
  // Only the number of members is pinned for the full restore, so adding or removing a heat
  // setting means changing this 39. The entry is then taken off the queue, which leaves the four
  // short patches for the golden.
  EXPECT_EQ(p.queued[4].patch.obj[0].value.obj.size(), 39u) << "the whole default object";
  p.queued.pop_back();
  expect_patches(
      p.take(),
      "{\"heat\": {\"lo_pct\": 25.0, \"hi_pct\": 99.0, \"abs_lo\": 0.0, \"abs_hi\": 10.0, \"scale\": \"log\"}}\n"
      "{\"heat\": {\"gamma\": 1.2, \"dim\": 0.0, \"smoothing\": 0.5, \"value\": \"max\"}}\n"
      "{\"heat\": {\"dot_scale\": 0.8, \"dot_opacity\": 0.5, \"dot_min\": 0.0, \"dot_labels\": \"big\"}}\n"
      "{\"heat\": {\"lots\": \"absolute\"}}\n",
      "the heat fold");
}

TEST(PopoverCards, ProfileRowsAreDescribedByTheSchema) {
  // Only the steps per row are stored, so the reset names that one member. "Value area percent"
  // stands at its default and must stay out of the patch.
  Popover p(PopoverSection::Profile, R"({"ticks_per_row":4})");
  p.idle();
  EXPECT_TRUE(p.find("Price steps per chart row"));
  EXPECT_TRUE(p.find("Value area percent"));
  ASSERT_EQ(p.count("Reset to default"), 1u);
  ASSERT_TRUE(p.click("Reset to default"));
  expect_patches(p.take(), "{\"ticks_per_row\": 1}\n", "the Rows reset");
}

TEST(PopoverCards, LiquidationMapCardsAndTheLookReset) {
  Popover p(PopoverSection::LiquidationMap, R"({"liq":{"on":true,"palette":"fire"}})");
  p.idle();
  EXPECT_TRUE(p.before("Show", "Look") && p.before("Look", "What you are looking at"));
  // The intensity is not stored, so the default 0.55 is shown as 55%. The fold is closed at first,
  // but its heading has to be there.
  EXPECT_TRUE(p.find("55%") && p.find("fold:liq-more"));
  EXPECT_FALSE(p.find("Sizes"));
  ASSERT_TRUE(p.click("Liquidation map"));
  // The reset puts the palette back from "fire" to "aurora" along with the rest of the look, and
  // leaves out "on". As in the tick trace, a card's reset must not flip the main switch.
  ASSERT_TRUE(p.click("Reset to default"));
  ASSERT_TRUE(p.click("fold:liq-more"));
  ASSERT_TRUE(p.click("pill:Linear"));
  // Log is still the current choice although Linear was just pressed, because the queued patch has
  // not been applied to the settings. Pressing the current choice must add nothing, so the golden
  // ends with the Linear patch.
  ASSERT_TRUE(p.click("pill*:Log")) << "the current choice queues nothing";
  expect_patches(p.take(),
                 "{\"liq\": {\"on\": false}}\n"
                 "{\"liq\": {\"min_usd\": 1000000.0, \"max_usd\": 0.0, \"sell_color\": \"\", \"buy_color\": \"\", "
                 "\"opacity\": 0.8500000238418579, \"log_scale\": true, \"top_levels\": true, \"palette\": \"aurora\", "
                 "\"intensity\": 0.550000011920929, \"smooth\": true, \"profile\": true, \"fade_crossed\": true}}\n"
                 "{\"liq\": {\"log_scale\": false}}\n",
                 "liquidation map");
}

TEST(PopoverCards, ADomColumnShowsItsOwnCardsFirst) {
  // The width is stored as the integer 1 while the default is the float 1.0. The comparison has to
  // be by value: comparing types or texts would offer a reset that changes nothing.
  Popover p(PopoverSection::Dom, R"({"column_widths":{"ask_traded":1}})");
  p.target.column = "ask_traded";
  p.idle();
  const RowItem* own = nullptr;
  // The heading is matched by its beginning only, so the column's readable name can change without
  // breaking the test. Its full text is then used for the order check.
  for (const RowItem& r : p.log)
    if (r.text.starts_with("This column: ")) own = &r;
  ASSERT_TRUE(own);
  EXPECT_TRUE(p.before(own->text, "Sold and bought columns") && p.before("Sold and bought columns", "Bars or blocks") &&
              p.before("Bars or blocks", "Sizes"));
  EXPECT_EQ(p.count("Reset to default"), 0u) << "a width of 1 is the default 1.0";
  Popover plain(PopoverSection::Dom, "{}");
  plain.idle();
  EXPECT_FALSE(plain.find("Sold and bought columns"));
}

TEST(PopoverCards, TheLookEditorChipsAndItsCardResets) {
  Popover p(PopoverSection::Look, "{}");
  p.idle();
  EXPECT_TRUE(p.find("chip*:Theme default"));
  EXPECT_EQ(p.count("Reset to default"), 0u);
  EXPECT_TRUE(p.before("Themes", "Candle colors") && p.before("Candle colors", "Candle thickness") &&
              p.before("Candle thickness", "Background, grid and crosshair") &&
              p.before("Background, grid and crosshair", "Save and share"));
  // A ready-made look writes every colour, with an empty text for those it does not set, so
  // nothing of an earlier look is left behind. It also turns use_theme off. The three thickness
  // members are not in the patch, so the user's candle widths survive a change of look.
  ASSERT_TRUE(p.click("chip:Midnight Pro"));
  // The switch is not stored and counts as on, so pressing it stores false. No colours are written
  // with it.
  ASSERT_TRUE(p.click("Use theme colors"));
  expect_patches(p.take(),
                 "{\"appearance\": {\"use_theme\": false, \"up_body\": \"#26C6A0\", \"down_body\": \"#F0616D\", "
                 "\"up_wick\": \"\", \"down_wick\": \"\", \"up_border\": \"\", \"down_border\": \"\", "
                 "\"bg\": \"#10141C\", \"bg_bottom\": \"\", \"grid\": \"#161B25\", \"crosshair\": \"\", "
                 "\"grid_pct\": 0}}\n"
                 "{\"appearance\": {\"use_theme\": false}}\n",
                 "a ready-made look and the theme switch");
  // Only the background is set: the candle colours card offers no reset that could not take it away.
  p.settings = card_json(R"({"appearance":{"use_theme":false,"bg":"#101010","wick_px":2}})");
  p.idle();
  ASSERT_EQ(p.count("Reset to default"), 2u) << "thickness and background";
  // The second button is pressed before the first, so the background patch comes first in the
  // golden. That ties each button to its own card: swapping the two resets would swap the patches.
  // Neither of them touches use_theme.
  ASSERT_TRUE(p.click("Reset to default", 1));
  ASSERT_TRUE(p.click("Reset to default", 0));
  expect_patches(p.take(),
                 "{\"appearance\": {\"bg\": \"\", \"bg_bottom\": \"\", \"grid\": \"\", \"crosshair\": \"\", "
                 "\"grid_pct\": 0}}\n"
                 "{\"appearance\": {\"body_pct\": 0, \"wick_px\": 0, \"border_px\": 0}}\n",
                 "the look resets");
  ASSERT_TRUE(p.click("Apply this look to all charts"));
  ASSERT_EQ(p.queued.size(), 1u);
  // Copying the look is a different kind of action from the single chart's patches. Queued as an
  // ordinary patch, it would reach only the panel it was pressed on.
  EXPECT_EQ(p.queued[0].kind, UiActionKind::PatchAllCharts);
  p.queued.clear();
}

TEST(PopoverCards, IcebergCardsWaitForTheInstrumentAndResetTheirOwnHalf) {
  // A stored refill count of 0 is shown as 1, the least the row allows, while the reset goes to
  // the default of 2. The stored size is not shown as long as the instrument is unknown, because
  // there is no scale to turn it into an amount.
  Popover chart(PopoverSection::Chart, R"({"show_iceberg":true,"iceberg_min_fills":0,"iceberg_min_qty":50000000})");
  chart.idle();
  ASSERT_TRUE(chart.find("Show iceberg lines on the chart"));
  EXPECT_TRUE(chart.find("fold:ice") && chart.find("Timing and colors")) << "the fold of the timing and colours";
  ASSERT_TRUE(chart.find("1")) << "refills of 0 show the lower bound";
  const RowItem* size = nullptr;
  // A greyed "0" is searched for by both text and state, since a usable row could also show 0. The
  // stored 50000000 must not appear as if it were an amount.
  for (const RowItem& r : chart.log)
    if (r.disabled && r.text == "0") size = &r;
  EXPECT_TRUE(size) << "no instrument yet: the size waits, greyed";
  ASSERT_EQ(chart.count("Reset to default"), 1u) << "only Icebergs differs";
  ASSERT_TRUE(chart.click("Reset to default"));
  expect_patches(chart.take(),
                 "{\"iceberg_min_fills\": 2, \"iceberg_min_qty\": 0, \"iceberg_stay_s\": 120, "
                 "\"iceberg_color_buy\": \"\", \"iceberg_color_sell\": \"\"}\n",
                 "the Icebergs card's reset keeps the switch");
  // In this section the same settings are split over two cards, and only the members of "How they
  // look" are off their defaults. Its reset therefore writes the time and the two colours, and
  // leaves the refills and the size alone. A stored time of 0 is shown as the least allowed, 1 s.
  Popover pop(PopoverSection::Icebergs,
              R"({"show_icebergs":true,"iceberg_stay_s":0,"iceberg_color_sell":" #a0b0c0 "})");
  pop.target.section = PopoverSection::Icebergs;
  pop.idle();
  EXPECT_TRUE(pop.find("Show iceberg lines on the chart")) << "a chart's popover without a kind";
  EXPECT_TRUE(pop.find("1 s"));
  ASSERT_EQ(pop.count("Reset to default"), 1u) << "only How they look";
  ASSERT_TRUE(pop.click("Reset to default"));
  expect_patches(pop.take(), "{\"iceberg_stay_s\": 120, \"iceberg_color_buy\": \"\", \"iceberg_color_sell\": \"\"}\n",
                 "How they look");
}

TEST(PopoverCards, TheDomOnTheChart) {
  Popover off(PopoverSection::DomOnChart, "{}");
  off.idle();
  EXPECT_TRUE(off.find("Show it"));
  EXPECT_TRUE(
      off.find("A DOM-style ladder on the chart, sharing its price axis: what is waiting to buy and sell, the "
               "price and what traded at each price"))
      << "the help of \"Show it\" whole";
  EXPECT_FALSE(off.find("Exact width") || off.find("Columns") || off.find("Sizes")) << "one card while it is off";
  Popover p(
      PopoverSection::DomOnChart,
      R"({"show_orderbook":true,"orderbook_width":300,"orderbook_columns":["price","bid_size","ask_size","volume"]})");
  p.idle();
  for (const char* t : {"300 px", "Columns", "Sold and bought columns", "Bars or blocks", "Icebergs", "Sizes",
                        "Total buy size waiting at this price now.", "Bought minus sold at this price today."})
    EXPECT_TRUE(p.find(t)) << t;
  ASSERT_EQ(p.count("Reset to default"), 2u) << "width off 220, columns in another order";
  // This one press queues the golden's first two patches, the size and the placement. The reset
  // goes through the named size "medium" and does not write a width in pixels, although it was the
  // width of 300 that made the card offer it.
  ASSERT_TRUE(p.click("Reset to default", 0));
  ASSERT_TRUE(p.click("Reset to default", 1));
  // "Net" is added to the columns as stored, with "price" still first, because the reset pressed
  // just before has not been applied. It goes to the end of the list and leaves the order of the
  // others alone.
  ASSERT_TRUE(p.click("Net"));
  ASSERT_TRUE(p.click("pill:Beside the scale"));
  expect_patches(p.take(),
                 "{\"orderbook_size\": \"medium\"}\n{\"orderbook_placement\": \"right_edge\"}\n"
                 "{\"orderbook_columns\": [\"bid_size\", \"price\", \"ask_size\", \"volume\"]}\n"
                 "{\"orderbook_columns\": [\"price\", \"bid_size\", \"ask_size\", \"volume\", \"delta\"]}\n"
                 "{\"orderbook_placement\": \"left_of_scale\"}\n",
                 "the DOM on the chart");
}

// A pane's card and the switches of every pane; the acceptance pane's own cards instead.
TEST(PopoverCards, PanesAndTheAcceptancePane) {
  // Four panes are already stored, which is as many as the chart takes. The unknown name counts as
  // one of them and is carried through every patch, so that settings holding a name these cards do
  // not know are not lost.
  Popover p(PopoverSection::Pane, R"({"panes":["volume","cvd_line","mystery","buy_sell"]})");
  p.pane_kind = "cvd_line";
  p.idle();
  EXPECT_TRUE(p.before("Cumulative delta", "Panes under the chart"));
  EXPECT_FALSE(p.find("Reset to default") || p.find("Sizes")) << "no reset and no sizes under a pane";
  // The refused pane still queues a patch, holding the list unchanged. A fifth name in it, or an
  // existing pane pushed out, would fail the golden.
  ASSERT_TRUE(p.click("Delta candles"));
  ASSERT_TRUE(p.click("Remove this pane"));
  expect_patches(p.take(),
                 "{\"panes\": [\"volume\", \"cvd_line\", \"mystery\", \"buy_sell\"]}\n"
                 "{\"panes\": [\"volume\", \"mystery\", \"buy_sell\"]}\n",
                 "a fifth pane springs back; the pane goes, the unknown name stays");

  Popover a(PopoverSection::Pane, R"({"panes":["volume","acceptance"],"acceptance":{"compare":"diagonal"}})");
  a.pane_kind = "acceptance";
  a.target.index = 1;
  a.idle();
  EXPECT_TRUE(a.before("What it measures", "The number") && a.before("The number", "fold:accept-more") &&
              a.before("fold:accept-more", "The pane"));
  EXPECT_FALSE(a.find("Panes under the chart"));
  ASSERT_EQ(a.count("Reset to default"), 1u);
  // Only "compare" differs, but the reset belongs to the number as a whole and writes all six
  // members, including those in the closed fold.
  ASSERT_TRUE(a.click("Reset to default"));
  ASSERT_TRUE(a.click("Remove this pane"));
  ASSERT_TRUE(a.click("fold:accept-more"));
  a.idle();
  EXPECT_TRUE(a.find("Price row height") && a.find("Green bars") && a.find("Red bars"));
  expect_patches(a.take(),
                 "{\"acceptance\": {\"compare\": \"same_side\", \"detail\": \"per_bar\", \"up_color\": \"\", "
                 "\"down_color\": \"\", \"highlight\": true, \"row_ticks\": 0}}\n"
                 "{\"panes\": [\"volume\"]}\n",
                 "the acceptance reset puts all six keys back; the pane goes");
  // Only the highlight changed: the number's card offers no reset.
  a.settings = card_json(R"({"panes":["acceptance"],"acceptance":{"highlight":false}})");
  // The highlight is among the six members the reset writes, yet a change to it alone does not
  // offer the reset. Which members are compared and which are written are two separate lists, and
  // both have to be kept in mind when a member is added.
  a.idle();
  EXPECT_EQ(a.count("Reset to default"), 0u);
}

// The rows of the acceptance pane's "More settings" fold and of the Icebergs card's "Timing
// and colors" fold start right under the fold's heading: the first row's frame is the next
// item after it, with no space of its own before it; the tick trace's "Colors" fold gives its
// rows 4 of space. The Icebergs card's fold frame follows its "Minimum size" row, and the
// tick trace's its "Show trade to screen delay" row, without a gap; the Icebergs fold ends
// the card without one.
TEST(PopoverCards, FoldRowsStartUnderTheirHeading) {
  struct Case {
    PopoverSection section;
    const char* settings;
    std::optional<std::string> pane_kind;
    const char *fold, *label, *help;
    const char *row_before, *row_before_help;  // the row right above the fold's frame, if any
    const char* next_fold;                     // a fold right after the fold's card, if any
    float lead = 0;                            // the space the fold gives before its rows
  } cases[] = {
      {PopoverSection::Pane, R"({"panes":["acceptance"]})", "acceptance", "fold:accept-more", "Price row height",
       "In price steps. 0 = the same rows as the footprint", nullptr, nullptr, nullptr},
      {PopoverSection::Chart, R"({"show_iceberg":true})", std::nullopt, "fold:ice", "Keep a level for",
       "How long it stays after it last moved", "Minimum size", "Least traded at the price (0 = any)",
       "fold:chart-more"},
      {PopoverSection::Chart, R"({"tick_trace":{"on":true}})", std::nullopt, "fold:tt-colors", "Dots",
       "Color of the trade dots", "Show trade to screen delay", "Measured: exchange message arrives to trade on screen",
       nullptr, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fold);
    Popover a(c.section, c.settings);
    a.pane_kind = c.pane_kind;
    a.idle();
    ASSERT_TRUE(a.click(c.fold));
    a.idle();
    // A row's label and help stand in its middle (row_frame_begin): its top is half the
    // room they leave above the label.
    auto row_top_and_bottom = [&](const char* label_text, const char* help_text) -> std::pair<float, float> {
      const auto* label = a.find(label_text);
      const auto* help = a.find(help_text);
      // EXPECT and an early return stand in for ASSERT, which cannot be used in a lambda that
      // returns a value. The return also keeps the lines below from reading through a null
      // pointer.
      EXPECT_TRUE(label && help) << label_text;
      if (!label || !help) return {0, 0};
      const float content = (label->y1 - label->y0) + (help->y1 - help->y0) + 1;
      const float height = row_height(label->y1 - label->y0, help->y1 - help->y0, true);
      // The log holds the texts and not the row's frame, so the top is worked out. With texts of
      // 14 and 12 the content is 14 + 12 + 1 = 27. In a row 41 high that leaves 14, half of it
      // above the label, so the top is 7 above the label.
      const float top = label->y0 - (height - content) / 2;
      return {top, top + height};
    };
    const auto* fold = a.find(c.fold);
    ASSERT_TRUE(fold);
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // ImGui puts its item spacing between any two items. Without a lead there is one spacing
    // between heading and row. A lead is an item itself and brings a second one: with 4 of lead
    // and a spacing of 4, the row starts 4 + 4 + 4 = 12 under the heading.
    EXPECT_FLOAT_EQ(row_top_and_bottom(c.label, c.help).first,
                    fold->y1 + spacing + (c.lead > 0 ? c.lead + spacing : 0));
    if (c.row_before) {
      // Rows stand back to back; the fold's frame (6 of margin above its heading) starts
      // where the row above it ends, as a next row would.
      EXPECT_FLOAT_EQ(fold->y0 - 6, row_top_and_bottom(c.row_before, c.row_before_help).second);
    }
    if (c.next_fold) {
      // The fold's frame is the last thing in its card: the card's 10 of margin follow
      // it, then the 8 of space after a card (an item's spacing before the next card).
      ASSERT_TRUE(a.click(c.fold));  // closed again: its frame ends 6 under its heading
      a.idle();
      // The fold is looked up again after the new frame, so that the position compared is that of
      // the closed fold and not the one measured while it was open.
      fold = a.find(c.fold);
      const auto* next = a.find(c.next_fold);
      ASSERT_TRUE(fold && next);
      // From the heading's bottom to the next fold's frame there are 6 to the end of this fold, 10
      // of card margin and 8 after the card, which is 24, plus one item spacing. The 6 taken off
      // the next heading is its own frame's margin.
      EXPECT_FLOAT_EQ(next->y0 - 6, fold->y1 + 6 + 10 + 8 + ImGui::GetStyle().ItemSpacing.y);
    }
  }
}

// The acceptance pane's four ways to compare, each offered by its label and stored by its name.
TEST(PopoverCards, TheAcceptanceCompareChoicesOfferTheirLabels) {
  const std::pair<const char*, const char*> cases[] = {{"same_side", "Same side, next price (default)"},
                                                       {"diagonal", "Diagonal: buying against selling next to it"},
                                                       {"same_level", "Same price: buying against selling"},
                                                       {"whole_level", "Whole next price (buying + selling)"}};
  // Each round starts from the next entry of the table, and the last wraps round to the first:
  // round 0 starts from "diagonal" and round 3 from "same_side". A choice that is already current
  // would queue nothing and leave no patch to compare.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& [name, label] = cases[i];
    // Start from another mode, so choosing this one queues a change.
    const std::string settings = std::string(R"({"panes":["acceptance"],"acceptance":{"compare":")") +
                                 cases[(i + 1) % std::size(cases)].first + "\"}}";
    Popover p(PopoverSection::Pane, settings.c_str());
    p.pane_kind = "acceptance";
    p.idle();
    ASSERT_TRUE(p.choose(label)) << label;
    expect_patches(p.take(), std::string("{\"acceptance\": {\"compare\": \"") + name + "\"}}\n", label);
  }
}

// A chart whose settings name no pane height draws its panes 90 px tall: the pane card's
// height row shows that height, and a stored height as it is.
TEST(PopoverCards, ThePaneHeightRowShowsTheHeightTheChartDraws) {
  for (const auto& [settings, shown] :
       {std::pair{R"({"panes":["volume"]})", "90"}, std::pair{R"({"panes":["volume"],"pane_height":130})", "130"}}) {
    Popover p(PopoverSection::Pane, settings);
    p.pane_kind = "volume";
    p.idle();
    ASSERT_TRUE(p.find("Pane height (px)")) << settings;
    EXPECT_TRUE(p.find(shown)) << settings;
    EXPECT_FALSE(p.find("120")) << settings;
  }
}

// The panel menu's entries: the DOM on the chart's toggle and its "DOM settings", and "Icebergs".
TEST(PopoverCards, MenuFormsOfTheDomOnTheChartAndIcebergs) {
  Popover off(PopoverSection::None, "{}");
  // The section is None and the test supplies the drawing itself, so the menu's contents are drawn
  // in place of a section's cards. The lambda holds the popover by reference, so each frame reads
  // the settings as they are at that moment.
  off.draw = [&](std::vector<UiAction>& q) { dom_on_chart_menu(7, off.settings, q); };
  off.idle();
  EXPECT_FALSE(off.find("DOM settings")) << "its cards only while it shows";
  ASSERT_TRUE(off.click("toggle:DOM on chart"));
  expect_patches(off.take(), "{\"show_orderbook\": true}\n", "the toggle");

  Popover on(
      PopoverSection::None,
      R"({"show_orderbook":true,"orderbook_width":300,"orderbook_columns":["price","bid_size","ask_size","volume"]})");
  on.draw = [&](std::vector<UiAction>& q) { dom_on_chart_menu(7, on.settings, q); };
  on.idle();
  ASSERT_TRUE(on.click("DOM settings"));
  on.idle();
  EXPECT_TRUE(on.find("300 px") && on.find("Net"));
  EXPECT_FALSE(on.find("Show it")) << "the menu has its own toggle";
  ASSERT_EQ(on.count("Reset to default"), 1u) << "the width's card offers none in a menu; Columns does";
  ASSERT_TRUE(on.click("Reset to default"));
  expect_patches(on.take(), "{\"orderbook_columns\": [\"bid_size\", \"price\", \"ask_size\", \"volume\"]}\n",
                 "the columns' reset in the menu");

  // "Colors & contrast" outside a menu: a button opening the resting-orders cards behind the candles.
  Popover heat(PopoverSection::None, R"({"show_heat":true})");
  // The entry draws only its button at first. The cards it opens follow the chart's settings: with
  // show_heat on they are those for a map behind the candles, so "On the map" must be absent.
  heat.draw = [&](std::vector<UiAction>& q) { colors_contrast_menu(7, heat.settings, true, "", q); };
  heat.idle();
  EXPECT_FALSE(heat.find("Show orders")) << "closed until pressed";
  ASSERT_TRUE(heat.click("Colors & contrast"));
  heat.idle();
  EXPECT_TRUE(heat.find("Show orders") && heat.find("Behind the candles") && !heat.find("On the map"));
  ASSERT_TRUE(heat.click("pill:Fade"));
  expect_patches(heat.take(), "{\"heat\": {\"below\": \"fade\"}}\n", "a heat row from the menu entry");

  Popover ice(PopoverSection::None, R"({"show_icebergs":true,"iceberg_stay_s":30})");
  // The panel kind "dom" changes the wording of the switch: here it marks icebergs in the DOM,
  // while the chart's cards speak of lines on the chart. The reset writes the same three members
  // as "How they look" in the popover.
  ice.draw = [&](std::vector<UiAction>& q) { icebergs_menu_contents(7, "dom", ice.settings, std::nullopt, q); };
  ice.idle();
  EXPECT_TRUE(ice.find("Mark icebergs in the DOM")) << "a DOM's own switch";
  ASSERT_EQ(ice.count("Reset to default"), 1u);
  ASSERT_TRUE(ice.click("Reset to default"));
  expect_patches(ice.take(), "{\"iceberg_stay_s\": 120, \"iceberg_color_buy\": \"\", \"iceberg_color_sell\": \"\"}\n",
                 "the icebergs menu");
}

TEST(PopoverCards, TheDomCardsCentringColumnAndDetails) {
  Popover p(PopoverSection::Dom, R"({"center":"band:35","columns":["bid_size","price","ghost","ask_size"],)"
                                 R"("column_order":["bid_size","price","ask_size","delta","volume"],)"
                                 R"("column_widths":{"delta":1.5}})");
  p.target.column = "delta";
  p.idle();
  EXPECT_FALSE(p.find("pill:Never (I scroll myself)") || p.find("entry:Never (I scroll myself)"));
  EXPECT_TRUE(p.before("DOM", "Bars or blocks"));
  // The new list is made by walking column_order and keeping what is shown, plus the pressed
  // column: bid_size, price, ask_size, delta. "volume" is in the order but not shown, so it stays
  // out. "ghost" is not in the order and drops out.
  ASSERT_TRUE(p.click("Show this column"));
  ASSERT_TRUE(p.choose("Always on the middle price"));
  ASSERT_TRUE(p.click("Reset to default"));
  ASSERT_TRUE(p.click("fold:dom-more"));
  p.idle();
  EXPECT_TRUE(p.find("Details") && p.find("Columns"));
  expect_patches(p.take(),
                 "{\"columns\": [\"bid_size\", \"price\", \"ask_size\", \"delta\"]}\n"
                 "{\"center\": \"mid\"}\n"
                 "{\"column_widths\": {\"delta\": 1.0}}\n",
                 "the DOM popover");
  // From "mid" the edge choice keeps the user's margin.
  Popover mid(PopoverSection::Dom, R"({"center":"mid"})");
  // The text "mid" carries no margin, so going back to the edge choice has to take the number from
  // elsewhere. Here that gives 20; in the next case band_pct supplies 35 and the stored text
  // becomes "band:35".
  mid.idle();
  ASSERT_TRUE(mid.choose("When the price nears the edge"));
  expect_patches(mid.take(), "{\"center\": \"band:20\"}\n", "back to the edge");
  Popover own(PopoverSection::Dom, R"({"center":"last"})");
  own.band_pct = 35;
  own.idle();
  ASSERT_TRUE(own.choose("When the price nears the edge"));
  expect_patches(own.take(), "{\"center\": \"band:35\"}\n", "the user's margin");
}

// A DOM saved before any column was moved has no order of its own: showing one more column keeps the shown ones.
TEST(PopoverCards, AColumnShownWithNoSavedOrderKeepsTheOthers) {
  // The patch does not keep the stored sequence. Without a column_order the built-in order
  // decides, so "delta" and "price" come before "bid_size", but all three shown columns are still
  // there.
  Popover p(PopoverSection::Dom, R"({"columns":["bid_size","price","ask_size"]})");
  p.target.column = "delta";
  p.idle();
  ASSERT_TRUE(p.click("Show this column"));
  expect_patches(p.take(), "{\"columns\": [\"delta\", \"price\", \"bid_size\", \"ask_size\"]}\n",
                 "the shown columns in the built-in order with the new one");
}

TEST(PopoverCards, FootprintCells) {
  Popover plain(PopoverSection::Footprint, R"({"chart_type":"footprint","footprint":{"footer":false}})");
  plain.idle();
  EXPECT_TRUE(plain.find("pill*:Bid x Ask") && plain.find("Imbalance marks"));
  EXPECT_FALSE(plain.find("Box size") || plain.find("Price steps per row"));
  EXPECT_EQ(plain.count("Reset to default"), 0u) << "the footer plays no part";
  // Both the card's choices and the stored steps are set. The reset writes row_size but not
  // ticks_per_row. It also writes the footer, although a footer that differs does not offer the
  // reset on its own, as the case above shows.
  Popover p(
      PopoverSection::Footprint,
      R"({"footprint":{"content":"delta","box_size":"fixed","coloring":"heat_delta","row_size":5,"ticks_per_row":5}})");
  p.idle();
  EXPECT_TRUE(p.find("Box size"));
  EXPECT_FALSE(p.find("Grow from")) << "fixed boxes have no scale or growth";
  EXPECT_TRUE(p.find("Now: Heat: delta (all the choices are under More settings)"));
  EXPECT_TRUE(p.find("5"));
  ASSERT_TRUE(p.choose("Auto"));
  ASSERT_TRUE(p.click("Reset to default"));
  expect_patches(p.take(),
                 "{\"footprint\": {\"row_size\": \"auto\"}}\n"
                 "{\"footprint\": {\"content\": \"bid_ask\", \"coloring\": \"bars\", \"row_size\": \"auto\", "
                 "\"show_summary\": false, \"show_poc\": true, \"spine\": true, \"dim_wicks\": true, "
                 "\"imbalance\": \"quiet\", \"footer\": true, \"box_size\": \"delta\", \"box_scale\": \"visible\", "
                 "\"box_grow\": \"left\"}}\n",
                 "footprint cells");
  Popover rows(PopoverSection::Footprint, R"({"footprint":{"ticks_per_row":4}})");
  rows.idle();
  // No row size is stored, so it counts as automatic. Choosing "A size" needs a number to start
  // from and takes the 4 steps per row, so the rows keep their height when the mode changes.
  ASSERT_TRUE(rows.choose("A size"));
  expect_patches(rows.take(), "{\"footprint\": {\"row_size\": 4}}\n", "a size from the steps per row");
}

TEST(PopoverCards, TheActionsCardOfEachKind) {
  struct Case {
    const char* kind;
    PopoverSection section;
    std::vector<const char*> buttons;
  } cases[] = {
      {"dom", PopoverSection::Dom, {"Center", "Split right", "Split down", "Save as template..."}},
      {"tape", PopoverSection::Tape, {"Export data...", "Split right", "Split down", "Save as template..."}},
      {"chart",
       PopoverSection::Chart,
       {"Fit to screen", "Scroll to now", "Export data...", "New alert at price...", "Scripts", "Split right",
        "Split down", "Save as template..."}},
      {"watchlist", PopoverSection::Watchlist, {"Split right", "Split down", "Save as template..."}},
  };
  for (const Case& c : cases) {
    Popover p(c.section, "{}");
    p.target.show_actions = true;
    p.kind = c.kind;
    p.idle();
    std::vector<std::string> shown;
    // The log is walked in drawing order and each known button is collected as it comes. Comparing
    // the whole list then checks several things at once: no button missing, none extra, none
    // twice, and all in the expected order.
    for (const RowItem& r : p.log)
      for (const char* b : {"Center", "Fit to screen", "Scroll to now", "Export data...", "New alert at price...",
                            "Scripts", "Split right", "Split down", "Save as template..."})
        if (r.text == b) shown.push_back(b);
    EXPECT_EQ(shown, std::vector<std::string>(c.buttons.begin(), c.buttons.end())) << c.kind;
    EXPECT_TRUE(p.before("Actions", "Sizes")) << c.kind;
  }
  Popover chart(PopoverSection::Chart, "{}");
  chart.target.show_actions = true;
  // The price under the pointer travels with the target and must arrive unchanged in the alert
  // action. It is held as an optional, so an alert without a price can be told apart from one at
  // 0.
  chart.target.price = 65000.5;
  chart.kind = "chart";
  chart.idle();
  ASSERT_TRUE(chart.click("New alert at price..."));
  ASSERT_TRUE(chart.click("Scripts"));
  chart.idle();
  ASSERT_TRUE(chart.click("Test a strategy on history"));
  // Three presses make two actions, since "Scripts" only opens its menu.
  ASSERT_EQ(chart.queued.size(), 2u);
  EXPECT_EQ(chart.queued[0].kind, UiActionKind::NewAlertAt);
  EXPECT_EQ(chart.queued[0].price, std::optional<double>(65000.5));
  EXPECT_EQ(chart.queued[1].kind, UiActionKind::RunCommand);
  EXPECT_EQ(chart.queued[1].text, "scripts.test");
  EXPECT_EQ(chart.queued[1].target, std::optional<uint64_t>(7));
  chart.queued.clear();
}

TEST(PopoverCards, AnAssetsExchangeAndItsDefaults) {
  Popover p(PopoverSection::Asset, "{}");
  p.target.index = 2;
  p.asset_symbol = core::symbol_from_text("BTC-PERP");
  p.asset_venue = core::VenueCode(11);
  // Neither stored value is usable: 4.5 is no row count and "red" no colour of the form read here.
  // The reset is offered all the same because of the "up" member, so the user can get rid of it.
  p.asset_settings = card_json(R"({"rows":4.5,"up":"red"})");
  p.idle();
  EXPECT_TRUE(p.find("BTC-PERP on Hyperliquid perpetuals"));
  EXPECT_TRUE(p.find("venue*:Hyperliquid perpetuals"));
  EXPECT_TRUE(p.find("Kraken (coming soon)") && p.find("asset-bars:Not set"));
  ASSERT_EQ(p.count("Reset to default"), 1u) << "an up member of any kind offers the reset";
  ASSERT_TRUE(p.click("venue*:Hyperliquid perpetuals")) << "the venue in use queues nothing";
  ASSERT_TRUE(p.click("venue:Binance.US"));
  ASSERT_TRUE(p.click("link:Request a connection")) << "a text link";
  ASSERT_TRUE(p.click("Reset to default"));
  ASSERT_TRUE(p.click("asset-bars:Not set"));
  p.idle();
  ASSERT_TRUE(p.click("asset-preset:15 minutes"));
  // Six presses leave four actions: the venue in use and the button opening the bar list add none.
  // The request for a connection has no target because it does not concern the panel, while the
  // choice of venue names panel 7.
  ASSERT_EQ(p.queued.size(), 4u);
  EXPECT_EQ(p.queued[0].text, "venue.set.binanceus");
  EXPECT_EQ(p.queued[0].target, std::optional<uint64_t>(7));
  EXPECT_EQ(p.queued[1].text, "connections.request");
  EXPECT_FALSE(p.queued[1].target);
  EXPECT_EQ(p.queued[2].kind, UiActionKind::AssetSettingsPatch);
  EXPECT_EQ(p.queued[2].instrument, 2u);
  // The reset sets all four members to null, including "bars" and "down", which were not stored.
  // The preset then stores 15 × 60 = 900 seconds.
  EXPECT_EQ(S(p.queued[2].patch), R"({"rows":null,"bars":null,"up":null,"down":null})");
  EXPECT_EQ(S(p.queued[3].patch), R"({"bars":"time:900"})");
  p.queued.clear();
}

// The way back is offered for a stored row count that reads as one (a whole number, or a float
// without fraction of at most 9.2e18), and for nothing else: past that it is absent everywhere.
TEST(PopoverCards, OnlyARowCountThatReadsOffersTheReset) {
  // The limit is 9.2e18 on both sides, included. A count of 9.22e18 would still fit a signed
  // 64-bit integer, whose largest value is about 9.223e18, but it lies past the limit and is
  // refused. The sign does not matter, so -3 reads as well.
  for (const auto& [rows, resets] : {std::pair{"4.0", 1u},
                                     {"-3", 1u},
                                     {"9.2e18", 1u},
                                     {"-9.2e18", 1u},
                                     {"9.22e18", 0u},
                                     {"-9.22e18", 0u},
                                     {"9.3e18", 0u},
                                     {"2.5", 0u}}) {
    Popover p(PopoverSection::Asset, "{}");
    p.target.index = 2;
    p.asset_symbol = core::symbol_from_text("BTC-PERP");
    p.asset_venue = core::VenueCode(11);
    p.asset_settings = card_json(std::string(R"({"rows":)") + rows + "}");
    p.idle();
    EXPECT_EQ(p.count("Reset to default"), resets) << rows;
  }
}

// The asset's colours are read as its charts read them: "#RRGGBB" or "#RRGGBBAA" exactly.
TEST(PopoverCards, AnAssetsColoursAreReadExactly) {
  Popover p(PopoverSection::Asset, "{}");
  p.target.index = 2;
  p.asset_symbol = core::symbol_from_text("BTC-PERP");
  p.asset_venue = core::VenueCode(11);
  p.asset_settings = card_json(R"({"up":"#11223344","down":" #445566"})");
  p.idle();
  EXPECT_TRUE(p.find("swatch:#112233")) << "eight digits: the colour with its alpha";
  EXPECT_FALSE(p.find("swatch:#445566")) << "blanks around: not a colour, the theme's shows";
  EXPECT_EQ(p.count("Default"), 1u) << "only the colour that reads offers the way back";
}

TEST(PopoverCards, ColumnsAndSymbolsOfLists) {
  // The 3 in the list is not a name and is passed over, so "B" has "A" above and "C" below. It is
  // also left out of the new lists. Both moves start from the stored order: down gives A, C, B and
  // up gives B, A, C.
  Popover tape(PopoverSection::Tape, R"({"column_order":["A",3,"B","C"]})");
  tape.idle();
  EXPECT_FALSE(tape.find("up:A") || tape.find("down:C")) << "no arrow past the ends";
  ASSERT_TRUE(tape.click("down:B"));
  ASSERT_TRUE(tape.click("up:B"));
  expect_patches(tape.take(), "{\"column_order\": [\"A\", \"C\", \"B\"]}\n{\"column_order\": [\"B\", \"A\", \"C\"]}\n",
                 "column moves");
  // Instruments are numbered from 1 in the order of the symbols, so SOLUSDT is 3. A press on a
  // symbol not in the list appends it and leaves the double 2 alone. A press on one that is listed
  // takes out every copy, so ETHUSDT leaves only 1.
  Popover w(PopoverSection::Watchlist, R"({"instruments":[1,2,2]})");
  w.symbols = {"BTCUSDT", "ETHUSDT", "SOLUSDT"};
  w.idle();
  ASSERT_TRUE(w.click("SOLUSDT"));
  ASSERT_TRUE(w.click("ETHUSDT"));
  expect_patches(w.take(), "{\"instruments\": [1, 2, 2, 3]}\n{\"instruments\": [1]}\n", "watchlist symbols");
  Popover one(PopoverSection::Watchlist, R"({"instruments":[1]})");
  one.symbols = {"BTCUSDT"};
  one.idle();
  ASSERT_TRUE(one.click("BTCUSDT"));
  EXPECT_TRUE(one.queued.empty()) << "the last instrument stays";
}

TEST(PopoverCards, TheChartsMoreSettingsFold) {
  Popover p(PopoverSection::Chart, R"({"nav":{"legend":false,"crosshair":"normal"},"margins":{"top":5}})");
  p.idle();
  EXPECT_FALSE(p.find("Pointer and legend")) << "closed at first";
  ASSERT_TRUE(p.click("fold:chart-more"));
  p.idle();
  ASSERT_TRUE(p.find("Pointer and legend") && p.find("Top %"));
  ASSERT_TRUE(p.choose("Snaps to the candle"));
  // The buttons are counted from the end, because the cards wanted here are the last two that
  // offer a reset. Cards further up can gain or lose theirs without moving these positions.
  const size_t resets = p.count("Reset to default");
  ASSERT_TRUE(p.click("Reset to default", resets - 2));
  // The legend's reset leaves the crosshair out, since the stored "normal" is already its default
  // and the newly chosen "magnet" is not applied yet. The margins' reset names only the top, the
  // one member stored.
  ASSERT_TRUE(p.click("Reset to default", resets - 1));
  expect_patches(p.take(),
                 "{\"nav\": {\"crosshair\": \"magnet\"}}\n{\"nav\": {\"legend\": true}}\n"
                 "{\"margins\": {\"top\": 0.0}}\n",
                 "pointer, legend and margins");
}

TEST(PopoverCards, TheScalesViewCards) {
  // The two sections are checked against each other's text: what must be found in one must be
  // missing in the other. The reset of the view is common to both and goes to panel 7 as a panel
  // command.
  for (auto [section, only, absent] :
       {std::tuple{PopoverSection::PriceScale, "Fit to screen (Auto)", "Scroll to the latest candle"},
        std::tuple{PopoverSection::TimeScale, "Scroll to the latest candle", "Fit to screen (Auto)"}}) {
    Popover p(section, "{}");
    p.idle();
    EXPECT_TRUE(p.find(only));
    EXPECT_FALSE(p.find(absent));
    ASSERT_TRUE(p.click("Reset chart view"));
    ASSERT_EQ(p.queued.size(), 1u);
    EXPECT_EQ(p.queued[0].kind, UiActionKind::PanelCommand);
    EXPECT_EQ(p.queued[0].text, "chart.reset_view");
    EXPECT_EQ(p.queued[0].panel, 7u);
  }
}

TEST(PopoverCards, TpoAndFootprintFoldsHoldTheirChartCardAndAllOptions) {
  struct Case {
    PopoverSection section;
    const char *fold, *title, *row;
  } cases[] = {{PopoverSection::Tpo, "fold:tpo-more", "All profile options", "Sessions shown"},
               {PopoverSection::Footprint, "fold:fp-more", "All cell options", "Resting orders behind the cells"}};
  for (const Case& c : cases) {
    // The bars of 300 seconds must show as "5 minutes" inside the fold, which proves that the
    // chart's card there reads this panel's settings and not a default.
    Popover p(c.section, R"({"bars":"time:300"})");
    p.idle();
    EXPECT_FALSE(p.find(c.title)) << "closed at first";
    ASSERT_TRUE(p.click(c.fold));
    p.idle();
    for (const char* t : {"Chart", "pop-bars:5 minutes", "Delta by price", c.title, c.row, "Margins"})
      EXPECT_TRUE(p.find(t)) << c.title << ": " << t;
  }
}
}  // namespace
}  // namespace qx::app
