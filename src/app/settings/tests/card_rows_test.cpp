// The card rows without drawing: values alike within 1e-9, rows shown by their
// switch, the smallest nested patch of an edit, resets that put back every
// differing row (hidden ones too) in row order, every schema key a row names,
// and the heat cards' defaults, key lists and patches.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/settings/bar_menu.hpp"
#include "app/settings/card_rows.hpp"
#include "app/settings/dom_chart_cards.hpp"
#include "app/settings/heat_cards.hpp"
#include "app/settings/liq_cards.hpp"
#include "app/settings/look_cards.hpp"
#include "app/settings/look_preview.hpp"
#include "app/settings/pane_cards.hpp"
#include "app/settings/profile_cards.hpp"
#include "app/settings/tests/json_text.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using core::JsonValue;
namespace fs = std::filesystem;

using test::card_json;
using test::S;

// The kind of value is settled before its size: the whole number 2 and the decimal 2.0 are alike,
// but the text "2" and the number 2 are not. Objects are compared member by member in stored
// order, so the same two members swapped count as different.
TEST(CardRows, NumbersAlikeWithinOneBillionth) {
  struct Case {
    const char* a;
    const char* b;
    bool alike;
  } cases[] = {
      {"2", "2.0", true},
      {"2.0000000001", "2.0", true},
      {"2.001", "2.0", false},
      {"2", "3", false},
      {"\"2\"", "2", false},
      {"true", "true", true},
      {"[1,2]", "[1,2]", true},
      {"{\"a\":1}", "{\"a\":1}", true},
      {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", false},
      {"null", "null", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(card_values_alike(card_json(c.a), card_json(c.b)), c.alike) << c.a << " vs " << c.b;
}

// The two calls look at different rows. card_rows_differ counts visible rows that differ, while
// card_rows_reset_patch also takes hidden ones, so a card can report no difference and still have
// a patch. A value already at its default stays out of the patch, as delta_by_price does here.
TEST(CardRows, DifferAndResetFollowPresenceVisibilityAndOrder) {
  const std::vector<CardRow> chart = on_chart_rows();
  // This stops the test on a wrong count, because the third row is read by index straight after.
  ASSERT_EQ(chart.size(), 12u);
  // The default is the float nearest 0.35 widened to a double. A stored 0.35 is about 6e-9 away
  // from it, more than the 1e-9 allowed, so the table below expects 0.35 to differ and to be reset
  // to the long form.
  EXPECT_EQ(chart[2].def.f, 0.3499999940395355);
  size_t bubbles = 0;
  for (const CardRow& r : chart) bubbles += r.show_if.has_value();
  EXPECT_EQ(bubbles, 7u);
  struct Case {
    const char* settings;
    bool differ;
    // The expected text also fixes the member order, which follows the rows and not the settings:
    // color_by_delta comes before stats.
    const char* reset;  // null: no patch
  } cases[] = {
      {"{}", false, nullptr},
      {R"({"show_prints":false,"bubble_size":2.0})", false, R"({"bubble_size":1.0})"},  // hidden: no link, still reset
      {R"({"show_prints":true,"bubble_size":2})", true, R"({"show_prints":false,"bubble_size":1.0})"},
      {R"({"show_prints":true,"bubble_opacity":0.35})", true,
       R"({"show_prints":false,"bubble_opacity":0.3499999940395355})"},
      {R"({"show_prints":true,"bubble_opacity":0.3499999940395355})", true, R"({"show_prints":false})"},
      {R"({"style":{"stats":true,"other":1},"delta_by_price":false})", true, R"({"style":{"stats":false}})"},
      {R"({"style":{"color_by_delta":true,"stats":true}})", true,
       R"({"style":{"color_by_delta":false,"stats":false}})"},
      {R"({"style":7})", false, nullptr},
  };
  for (const Case& c : cases) {
    const JsonValue s = card_json(c.settings);
    EXPECT_EQ(card_rows_differ(s, chart), c.differ) << c.settings;
    // The result is optional: an empty one means there is nothing to put back. Both sides turn
    // that case into the word "none", so a null text is not compared.
    const auto patch = card_rows_reset_patch(s, chart);
    EXPECT_EQ(patch ? S(*patch) : "none", c.reset ? c.reset : "none") << c.settings;
  }
  // Two rows under one key merge into one member.
  const auto margins = card_rows_reset_patch(card_json(R"({"margins":{"left":3,"right":4,"top":0}})"), margin_rows());
  ASSERT_TRUE(margins);
  // Both edited sides land in a single "margins" object, and top, stored as 0, is left out. The
  // defaults are decimals, hence 0.0 where the settings held whole numbers.
  EXPECT_EQ(S(*margins), R"({"margins":{"left":0.0,"right":0.0}})");
}

// A row's switch counts as on only for a stored true: a missing switch and the text "yes" both
// leave the row hidden. An edit patch holds just the path to the edited value, one or two levels
// deep, with no neighbours.
TEST(CardRows, ShowIfAndTheEditPatch) {
  const std::vector<CardRow> sizes = sizes_rows();
  ASSERT_EQ(sizes.size(), 3u);
  for (auto [settings, shown] : {std::pair{"{}", false}, std::pair{R"({"@app":{"size_hot":"yes"}})", false},
                                 std::pair{R"({"@app":{"size_hot":true}})", true}})
    EXPECT_EQ(card_row_visible(card_json(settings), sizes[2]), shown) << settings;
  EXPECT_EQ(S(card_path_patch(traded_column_rows()[2].path, JsonValue::string("left"))),
            R"({"traded_style":{"side":"left"}})");
  EXPECT_EQ(S(card_path_patch(card_row_path({"show_prints"}), JsonValue::boolean(true))), R"({"show_prints":true})");
  // The settings are kept in a local because the returned pointer is read after the call and may
  // point into them. The last check can pass a temporary, since it only compares the result with
  // null.
  const JsonValue tpo = card_json(R"({"tpo":{"letters":false}})");
  const JsonValue* at = card_path_value(tpo, tpo_cube_rows()[1].path);
  ASSERT_TRUE(at);
  EXPECT_EQ(S(*at), "false");
  // A number stands where the outer object should be, so the path cannot be followed and the
  // lookup gives null instead of failing.
  EXPECT_EQ(card_path_value(card_json(R"({"tpo":3})"), tpo_cube_rows()[1].path), nullptr);
}

// Walks the rows of all the lists and checks each default against its own kind and limits. A new
// row with a default outside its range, or of the wrong JSON type, fails here under its label.
TEST(CardRows, EveryRowIsWellFormedAndEverySchemaKeyExists) {
  size_t settings_rows = 0;
  for (const std::vector<CardRow>& list : all_card_row_lists())
    for (const CardRow& r : list) {
      // A path is a top-level key, or a key inside one object, as in traded_style and side. A row
      // that breaks this ends the test at once, as the other checks assume a sound row.
      ASSERT_TRUE(!r.path.empty() && r.path.size() <= 2) << r.label;
      switch (r.kind) {
        case CardRowKind::Switch:
          EXPECT_TRUE(r.def.is_bool()) << r.label;
          break;
        // The type is tested first, so the integer field is read only when the default holds a
        // whole number. Both limits are allowed values.
        case CardRowKind::WholeNumber:
          EXPECT_TRUE(r.def.is_int() && r.imin <= r.def.i && r.def.i <= r.imax) << r.label;
          break;
        case CardRowKind::Percent:
        // Both kinds share the decimal limits and need a decimal default: a whole number 1 would
        // fail here even when it lies within the range.
        case CardRowKind::Decimal:
          EXPECT_TRUE(r.def.is_float() && r.fmin <= r.def.f && r.def.f <= r.fmax) << r.label;
          break;
        case CardRowKind::Choice: {
          ASSERT_TRUE(r.def.is_string()) << r.label;
          bool found = false;
          // The default is matched against the stored value of an option, not against the label it
          // shows.
          for (const CardChoice& o : r.options) found = found || o.value == r.def.s;
          EXPECT_TRUE(found) << r.label << ": default not among the options";
          break;
        }
        // These rows take their details from the settings registry, so the check is that the entry
        // found has the key the row names. The count is kept so that the check cannot pass by
        // meeting no such row.
        case CardRowKind::Setting:
          ++settings_rows;
          EXPECT_EQ(card_row_spec(r).key, r.setting);
          break;
      }
    }
  EXPECT_GE(settings_rows, 2u);
  // An unknown key ends the process with this message. The death test runs the call in a child
  // process, so the remaining tests go on.
  EXPECT_DEATH((void)card_row_setting({"x"}, "chart.no_such_key"), "no registry entry chart.no_such_key");
}

// A whole view accepts 7.0 but does not cut 7.4 down to 7. Text and booleans are not read as
// numbers either, so each gives the fallback; the fallbacks are chosen to differ from the value a
// conversion would give.
TEST(CardRows, WholeAndNumberViews) {
  EXPECT_EQ(card_whole_value(card_json("7.4"), 0), 0) << "a fraction gives the fallback";
  EXPECT_EQ(card_whole_value(card_json("7.0"), 0), 7);
  EXPECT_EQ(card_whole_value(card_json("-3"), 0), -3);
  EXPECT_EQ(card_whole_value(card_json("\"7\""), 1), 1);
  EXPECT_EQ(card_number_value(card_json("3"), 0), 3.0);
  EXPECT_EQ(card_number_value(card_json("true"), 0.5), 0.5);
}

// ---- heat

TEST(HeatCards, TheDefaultObjectAndItsKeyLists) {
  const JsonValue d = heat_default_object();
  ASSERT_TRUE(d.is_object());
  // The members are read by index next, so a wrong count must stop the test first.
  ASSERT_EQ(d.obj.size(), 39u);
  EXPECT_EQ(d.obj[0].key, "design");
  EXPECT_EQ(S(d.obj[0].value), "3");
  // Every key a card resets is in the default object.
  for (const HeatCard& c : heat_cards())
    for (std::string_view k : c.keys) EXPECT_TRUE(core::json_object_get(d, k)) << c.title << " " << k;
  EXPECT_EQ(S(heat_patch("lo_pct", JsonValue::floating(30))), R"({"heat":{"lo_pct":30.0}})");
  // With no keys the patch is still an object with an empty "heat" inside, not an absent patch.
  EXPECT_EQ(S(heat_reset_patch(d, {})), R"({"heat":{}})");
  // The nine keys of this card come back as two patches, five and then four, while the four keys
  // of "Show orders" fit in one. A caller has to apply the whole list; the first patch alone would
  // leave gamma, dim, smoothing and value as they were.
  const std::vector<JsonValue> contrast = heat_card_reset_patches(d, heat_card_keys("Contrast and shape"));
  ASSERT_EQ(contrast.size(), 2u);
  EXPECT_EQ(S(contrast[0]), R"({"heat":{"lo_pct":25.0,"hi_pct":99.0,"abs_lo":0.0,"abs_hi":10.0,"scale":"log"}})");
  EXPECT_EQ(S(contrast[1]), R"({"heat":{"gamma":1.2,"dim":0.0,"smoothing":0.5,"value":"max"}})");
  const std::vector<JsonValue> show = heat_card_reset_patches(d, heat_card_keys("Show orders"));
  ASSERT_EQ(show.size(), 1u);
  EXPECT_EQ(S(show[0]), R"({"heat":{"size_cut":0.4,"below":"hide","mode":"deep","brightness":1.0}})");
}

// Differing and looking deep are separate questions. "Classic" and 5 both differ from the default
// mode, yet only the exact text "classic" turns the deep look off. A changed palette does not
// count, since it is not among the keys of "Show orders".
TEST(HeatCards, CurrentObjectValuesAndDifferences) {
  const JsonValue d = heat_default_object();
  const auto keys = heat_card_keys("Show orders").keys;
  struct Case {
    const char* settings;
    bool differs;
    bool deep;
  } cases[] = {
      {"{}", false, true},
      {R"({"heat":7})", false, true},
      {R"({"heat":{"brightness":1}})", false, true},
      {R"({"heat":{"brightness":1.0000000001}})", false, true},
      {R"({"heat":{"brightness":1.001}})", true, true},
      {R"({"heat":{"mode":"Classic"}})", true, true},
      {R"({"heat":{"mode":"classic"}})", true, false},
      {R"({"heat":{"mode":5}})", true, true},
      {R"({"heat":{"palette":"thermal"}})", false, true},
  };
  for (const Case& c : cases) {
    // The settings and the defaults are both named locals, because the object picked from them is
    // held by reference and used in the checks below.
    const JsonValue s = card_json(c.settings);
    const JsonValue& cur = heat_current_object(s, d);
    EXPECT_EQ(heat_card_differs(cur, d, keys), c.differs) << c.settings;
    EXPECT_EQ(heat_deep_look(cur, d), c.deep) << c.settings;
  }
  // Each reader falls back key by key: a text for size_cut and a number for hist give the
  // defaults, while the valid false for dots is kept. A key unknown to both objects reads as 0.
  const JsonValue s = card_json(R"({"heat":{"size_cut":"x","dots":false,"hist":3}})");
  const JsonValue& cur = heat_current_object(s, d);
  EXPECT_EQ(heat_number(cur, d, "size_cut"), 0.4) << "a text falls back to the default";
  EXPECT_FALSE(heat_flag(cur, d, "dots"));
  EXPECT_EQ(heat_text(cur, d, "hist"), "off");
  EXPECT_EQ(heat_number(cur, d, "no_such"), 0);
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

// Turning the layer on or setting min_usd does not count as a changed look; palette, intensity and
// smooth do. An unknown palette name leaves the settings reading as unchanged.
TEST(LiqCards, LookChangedAndItsReset) {
  struct Case {
    const char* settings;
    bool changed;
  } cases[] = {
      {"{}", false},
      {R"({"liq":{"on":true,"min_usd":5}})", false},
      {R"({"liq":{"palette":"fire"}})", true},
      {R"({"liq":{"intensity":0.9}})", true},
      {R"({"liq":{"smooth":false}})", true},
      {R"({"liq":{"palette":"nonsense"}})", false},  // refused: the defaults
  };
  for (const Case& c : cases)
    EXPECT_EQ(liq_look_changed(liq_card_settings(card_json(c.settings))), c.changed) << c.settings;
  // This reset takes no settings, so it writes its twelve members whatever is stored, min_usd
  // included, and leaves "on" alone. The long decimals are the floats nearest 0.85 and 0.55
  // written out as doubles.
  EXPECT_EQ(S(liq_look_reset_patch()),
            R"({"liq":{"min_usd":1000000.0,"max_usd":0.0,"sell_color":"","buy_color":"","opacity":0.8500000238418579,)"
            R"("log_scale":true,"top_levels":true,"palette":"aurora","intensity":0.550000011920929,"smooth":true,)"
            R"("profile":true,"fade_crossed":true}})");
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

// Switching on a fifth pane returns the list as it was instead of pushing one out. Switching off
// removes each copy of the name, so volume, mystery, volume becomes just mystery.
TEST(PaneCards, SwitchesKeepAtMostFourAndUnknownNamesStay) {
  using L = std::vector<std::string>;
  struct Case {
    L list;
    const char* kind;
    bool on;
    L want;
  } cases[] = {
      {{"volume", "cvd_line", "buy_sell", "delta_hist"},
       "delta_candles",
       true,
       {"volume", "cvd_line", "buy_sell", "delta_hist"}},
      {{"volume", "cvd_line", "buy_sell"}, "delta_candles", true, {"volume", "cvd_line", "buy_sell", "delta_candles"}},
      {{"volume", "mystery", "volume"}, "volume", false, {"mystery"}},
      {{"volume", "mystery"}, "cvd_line", true, {"volume", "mystery", "cvd_line"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pane_toggle_list(c.list, c.kind, c.on), c.want) << c.kind;
  EXPECT_EQ(pane_remove_list({"volume", "cvd_line", "volume"}, "volume"), L{"cvd_line"});
  EXPECT_EQ(pane_remove_list({"cvd_line"}, "volume"), L{"cvd_line"});
  EXPECT_EQ(pane_card_title(std::string("cvd_trades"), 0), "Cumulative delta (every trade)");
  // An unknown kind or none at all is titled by its place, counted from one: index 2 gives "Pane
  // 3".
  EXPECT_EQ(pane_card_title(std::string("nope"), 2), "Pane 3");
  EXPECT_EQ(pane_card_title(std::nullopt, 0), "Pane 1");
}

// The patch works as a toggle over the whole list. If acceptance is there, its copies go and other
// entries stay, even the number 3; if not, it is added at the end unless four panes are already
// listed. A missing list, or a text in its place, counts as empty, so the result holds acceptance
// alone.
TEST(PaneCards, RemoveThisPaneTakesTheAcceptancePaneOutOrPutsItIn) {
  const struct {
    const char* settings;
    const char* want;
  } cases[] = {
      {R"({"panes":["volume","acceptance"]})", R"({"panes":["volume"]})"},
      {R"({"panes":["acceptance",3,"acceptance","cvd_line"]})", R"({"panes":[3,"cvd_line"]})"},
      {R"({"panes":["volume","delta_hist"]})", R"({"panes":["volume","delta_hist","acceptance"]})"},
      {R"({"panes":["volume","delta_hist","cvd_line","oi"]})", R"({"panes":["volume","delta_hist","cvd_line","oi"]})"},
      {R"({"panes":"acceptance"})", R"({"panes":["acceptance"]})"},
      {"{}", R"({"panes":["acceptance"]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(S(acceptance_remove_patch(card_json(c.settings))), c.want) << c.settings;
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

TEST(ProfileCards, TimeRangesNumbersMovesAndRemoval) {
  using L = std::vector<std::string>;
  const L three{"session", "visible", "composite:5"};
  // A range appears once: putting visible in place 0 replaces session there and drops the old
  // visible from place 1, so three columns become two.
  EXPECT_EQ(profile_pick_list(three, 0, "visible"), (L{"visible", "composite:5"}));
  EXPECT_EQ(profile_pick_list(three, 5, "visible"), (L{"session", "composite:5", "visible"}))
      << "a column past the end appends its choice instead of dropping it";
  EXPECT_EQ(profile_pick_list({}, 0, "session"), (L{"session"}));
  // Switching on count from an empty list also brings in delta, which leads the result.
  EXPECT_EQ(profile_numbers_list({}, "count", true), (L{"delta", "count"}));
  // A number that is switched on goes to its fixed place, here between delta and bid, not to the
  // end. Switching one off also drops names that are not known, such as odd.
  EXPECT_EQ(profile_numbers_list({"delta", "bid", "max_trade"}, "total", true),
            (L{"delta", "total", "bid", "max_trade"}));
  EXPECT_EQ(profile_numbers_list({"delta", "bid", "max_trade", "odd"}, "bid", false), (L{"delta", "max_trade"}));
  struct OrderCase {
    const char* settings;
    size_t n;
    // A stored order is used only if it lists each column once for the given count; 1.0 passes as
    // 1. Too few or too many entries give the plain order 0, 1.
    std::vector<int64_t> want;
  } orders[] = {{"{}", 2, {0, 1}},
                {R"({"profile_order":[1,0]})", 2, {1, 0}},
                {R"({"profile_order":[1.0,0]})", 2, {1, 0}},
                {R"({"profile_order":[1]})", 2, {0, 1}},
                {R"({"profile_order":[2,0,1]})", 2, {0, 1}}};
  for (const OrderCase& c : orders) EXPECT_EQ(profile_order_of(card_json(c.settings), c.n), c.want) << c.settings;
  EXPECT_EQ(S(profile_move_patch({0, 1}, 0, 1)), R"({"profile_order":[1,0]})");
  // Removing column 1 keeps the others in their drawn places: 2 1 0 becomes 1 0.
  EXPECT_EQ(S(profile_remove_patch(three, {2, 1, 0}, 1)),
            R"({"profiles":["session","composite:5"],"profile_order":[1,0]})");
  // Taking column 0 out of 0 1 2 leaves 1 2, and each index above the removed one drops by one,
  // which gives 0 1. Without that shift the order would point past the shortened list.
  EXPECT_EQ(S(profile_remove_patch(three, {0, 1, 2}, 0)),
            R"({"profiles":["visible","composite:5"],"profile_order":[0,1]})");
  const auto cands = profile_add_candidates({"session"});
  ASSERT_EQ(cands.size(), 5u);
  EXPECT_EQ(cands[0].label, "This candle");
  EXPECT_EQ(cands[4].label, "Each of the last 5 days");
  // Eight columns are the case where nothing more is offered, so the menu list is empty.
  EXPECT_TRUE(profile_add_candidates({"a", "b", "c", "d", "e", "f", "g", "h"}).empty());
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

// A chip writes its colours and grid strength together with use_theme false, but none of the
// thickness members, so body, wick and border sizes outlive a change of chip. The three change
// tests split the look the same way, into colours, thickness and background.
TEST(LookCards, ChipsFlagsAndResets) {
  ASSERT_EQ(look_chips().size(), 12u);
  EXPECT_EQ(look_chips()[0].name, "Midnight Pro");
  EXPECT_EQ(
      S(look_chip_patch(look_chips()[0])),
      R"({"appearance":{"use_theme":false,"up_body":"#26C6A0","down_body":"#F0616D","up_wick":"","down_wick":"",)"
      R"("up_border":"","down_border":"","bg":"#10141C","bg_bottom":"","grid":"#161B25","crosshair":"","grid_pct":0}})");
  struct Case {
    const char* settings;
    bool theme_default, colors, thickness, background;
  } cases[] = {
      {"{}", true, false, false, false},
      {R"({"appearance":{"bg":"#101010"}})", false, false, false, true},  // the colours card stays clean
      {R"({"appearance":{"use_theme":false,"up_wick":"#FFFFFF","wick_px":2}})", false, true, true, false},
      {R"({"appearance":{"grid_pct":40,"body_pct":50}})", false, false, true, true},
      {R"({"appearance":{"body_pct":"wide"}})", true, false, false, false},  // refused: the defaults
  };
  for (const Case& c : cases) {
    // The settings are parsed into a look first and the tests run on that, which is why a body_pct
    // of the wrong type reads as the theme's default.
    const scene::CandleAppearance a = look_of_settings(card_json(c.settings));
    EXPECT_EQ(look_is_theme_default(a), c.theme_default) << c.settings;
    EXPECT_EQ(look_colors_changed(a), c.colors) << c.settings;
    EXPECT_EQ(look_thickness_changed(a), c.thickness) << c.settings;
    EXPECT_EQ(look_background_changed(a), c.background) << c.settings;
  }
  // The three resets share no member: six colours here, three sizes, then five for the background.
  // None of them writes use_theme, so resetting one card leaves the others' values alone.
  EXPECT_EQ(
      S(look_colors_reset_patch()),
      R"({"appearance":{"up_body":"","down_body":"","up_wick":"","down_wick":"","up_border":"","down_border":""}})");
  EXPECT_EQ(S(look_thickness_reset_patch()), R"({"appearance":{"body_pct":0,"wick_px":0,"border_px":0}})");
  EXPECT_EQ(S(look_background_reset_patch()),
            R"({"appearance":{"bg":"","bg_bottom":"","grid":"","crosshair":"","grid_pct":0}})");
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

// The named width tolerates a fraction of a pixel, so 220.4 is still medium, while the exact width
// cuts the fraction off: 179.6 gives 179, not 180.
TEST(DomOnChartCards, WidthsPlacementAndColumns) {
  struct Width {
    double w;
    const char* choice;
    int64_t exact;
  } widths[] = {{200, "", 200}, {179.6, "narrow", 179}, {220.4, "medium", 220}, {340, "wide", 340}, {5000, "", 5000}};
  for (const Width& c : widths) {
    EXPECT_EQ(orderbook_width_choice(c.w), c.choice) << c.w;
    EXPECT_EQ(orderbook_exact_width(c.w), c.exact) << c.w;
  }
  // Converting NaN to an integer is undefined in C++, so this case needs its own answer, 0.
  EXPECT_EQ(orderbook_exact_width(std::nan("")), 0);
  EXPECT_EQ(orderbook_placement(card_json(R"({"orderbook_placement":"before_columns"})")), "before_columns");
  EXPECT_EQ(orderbook_placement(card_json(R"({"orderbook_placement":3})")), "right_edge");
  using K = std::vector<uint8_t>;
  // Columns are handled as numbers in drawn order; the patch check below shows these four as
  // bid_size, price, ask_size and volume.
  const K def{2, 4, 6, 10};
  struct Set {
    const char* settings;
    K want;
  } sets[] = {{R"({"orderbook_columns":["price","nonsense","volume"]})", {4, 10}},
              {R"({"orderbook_columns":["price","price"]})", def},
              {R"({"orderbook_columns":["iceberg"]})", def},
              {R"({"orderbook_columns":[]})", def},
              {R"({"orderbook_columns":["price","bid_size","ask_size","volume"]})", {4, 2, 6, 10}}};
  // Unknown names are dropped and the stored order is kept, so price, nonsense, volume becomes 4,
  // 10. An empty list, a repeated price and a lone iceberg each give the default set.
  for (const Set& c : sets) EXPECT_EQ(orderbook_column_set(card_json(c.settings)), c.want) << c.settings;
  EXPECT_EQ(orderbook_toggle({4}, 4), K{4}) << "the last column stays";
  // A column switched on goes to the end, and one switched off leaves the order of the rest as it
  // was.
  EXPECT_EQ(orderbook_toggle(def, 9), (K{2, 4, 6, 10, 9}));
  EXPECT_EQ(orderbook_toggle(def, 4), (K{2, 6, 10}));
  EXPECT_EQ(S(orderbook_columns_patch(def)), R"({"orderbook_columns":["bid_size","price","ask_size","volume"]})");
  // With the first argument false, even a width of 300 is no change. With it true, either a
  // different width or a different placement is enough, and 220.3 still passes for 220.
  EXPECT_FALSE(dom_on_chart_changed(false, 300, "right_edge"));
  EXPECT_TRUE(dom_on_chart_changed(true, 300, "right_edge"));
  EXPECT_TRUE(dom_on_chart_changed(true, 220, "left_of_scale"));
  EXPECT_FALSE(dom_on_chart_changed(true, 220.3, "right_edge"));
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

// A plain re-implementation of the sample's sizes and dashes, written from the rules.
TEST(LookPreview, SizesDashesAndBackgrounds) {
  scene::CandleAppearance a;
  // The expected slots fit (width - 20) / 14 held between 6 and 40: 300 gives 280 / 14 = 20. A
  // body_pct of 0 stands for 70 percent, so that slot has a body of 14, and a 6 px slot has 4.2
  // cut to 4. Wicks and borders of 0 are drawn 1 px thick.
  struct Size {
    float width;
    uint8_t body_pct;
    float wick_px, border_px;
    float slot;
    int body, wick, border;
  } sizes[] = {
      {104, 10, 0, 0, 6, 1, 1, 1},          // a 6 px slot: floor(0.6) raised to 1
      {20, 0, 0, 0, 6, 4, 1, 1},            // narrow: the slot never drops below 6
      {2000, 0, 2.5f, 1.4f, 40, 28, 3, 1},  // wide: slots stop at 40; 2.5 rounds away from zero
      {300, 0, 0, 0, 20, 14, 1, 1},
  };
  for (const Size& c : sizes) {
    // One look is reused for all the cases, so the three sizes are set each time and nothing
    // carries over from the case before.
    a.body_pct = c.body_pct, a.wick_px = c.wick_px, a.border_px = c.border_px;
    const PreviewSizes z = look_preview_sizes(a, c.width);
    EXPECT_FLOAT_EQ(z.slot, c.slot) << c.width;
    EXPECT_EQ(z.body, c.body) << c.width;
    EXPECT_EQ(z.wick, c.wick) << c.width;
    EXPECT_EQ(z.border, c.border) << c.width;
  }
  const LookPalette pal{0xFF101010u, 0xFF202020u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0xFF808080u};
  // 70 px tall: a plot of 50 px, six dashes on the vertical crosshair; 440 wide: 30 on the other.
  const std::vector<PreviewShape> shapes = look_preview_shapes(scene::CandleAppearance{}, pal, 0, 0, 440, 70);
  size_t dashes = 0, outlines = 0;
  for (const PreviewShape& s : shapes) {
    // The top byte of a colour is its alpha. Dashes are picked out by their alpha of 200, which
    // keeps the grid lines, at 178, out of the count.
    dashes += s.kind == PreviewShape::Kind::Line && (s.color >> 24) == 200;
    outlines += s.kind == PreviewShape::Kind::Outline;
  }
  EXPECT_EQ(dashes, size_t(6 + 52)) << "trunc(50 / 8) down, trunc(420 / 8) across";
  EXPECT_EQ(outlines, 1u) << "no candle borders on the theme's look";
  // The order of the list matters: the background comes first and the grid right after it, and the
  // checks read them by index.
  EXPECT_EQ(shapes.front().color, pal.bg);
  EXPECT_EQ(shapes[1].color >> 24, 178u) << "the grid at 178/255 on the theme's look";
  scene::CandleAppearance own;
  own.use_theme = false;
  // Two different background colours make the first shape a gradient. A grid_pct of 1 is 2.55 of
  // 255, cut to an alpha of 2.
  own.bg = 0xFF112233u, own.bg_bottom = 0xFF445566u, own.grid_pct = 1, own.border_px = 2;
  const std::vector<PreviewShape> g = look_preview_shapes(own, pal, 0, 0, 440, 100);
  EXPECT_EQ(g.front().kind, PreviewShape::Kind::Gradient);
  EXPECT_EQ(g[1].color >> 24, 2u) << "grid_pct 1 gives alpha 2";
  size_t borders = 0;
  // One outline is present even without candle borders, as counted above, so the thickness of 2 is
  // what singles out the borders, one for each of 14 candles.
  for (const PreviewShape& s : g) borders += s.kind == PreviewShape::Kind::Outline && s.thickness == 2;
  EXPECT_EQ(borders, 14u);
  // With no wick or body colour of its own, the wick takes the palette's up colour; once the body
  // has one, the wick takes that. Turning use_theme back on makes the palette win over a body
  // colour that is still set.
  EXPECT_EQ(look_effective_color(own, "up_wick", pal), pal.up);
  own.up_body = 0xFF0A0B0Cu;
  EXPECT_EQ(look_effective_color(own, "up_wick", pal), own.up_body) << "a wick follows its body";
  EXPECT_EQ(look_effective_color(own, "bg_bottom", pal), own.bg_bottom);
  own.use_theme = true;
  EXPECT_EQ(look_effective_color(own, "up_body", pal), pal.up);
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

// The boundaries between 1, 2, 5 and 10 lie at sqrt(2), sqrt(10) and sqrt(50) of the decade,
// worked out by Python's math module.
TEST(BarMenu, NiceStepsAtTheLogBoundariesAgainstPython) {
  // The process id in the name keeps test runs going on at the same time from overwriting each
  // other's script.
  const fs::path py = fs::temp_directory_path() / ("qx_nice_step_" + std::to_string(::getpid()) + ".py");
  // The stream is a temporary that closes at the end of this statement, so the script is fully on
  // disk before Python opens it.
  std::ofstream(py) << "import math\n"
                       "for b in (math.sqrt(2), math.sqrt(10), math.sqrt(50)):\n"
                       "  for d in (1, 1000):\n"
                       "    print(repr(b * d * (1 - 1e-12)), repr(b * d * (1 + 1e-12)))\n";
  std::string out;
  // If Python cannot be started the output stays empty, and the first read below then fails the
  // test. Closing the pipe waits for Python to finish, so the script can be removed afterwards.
  if (FILE* p = ::popen(("/usr/bin/python3 '" + py.string() + "'").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  fs::remove(py);
  std::istringstream lines(out);
  // The answers follow the script's loops, each boundary at 1 and then at 1000. For sqrt(2) at
  // 1000, just under 1414.2 gives 1000 and just over gives 2000.
  const int64_t below[] = {1, 1000, 2, 2000, 5, 5000}, above[] = {2, 2000, 5, 5000, 10, 10000};
  for (int i = 0; i < 6; ++i) {
    double lo = 0, hi = 0;
    ASSERT_TRUE(lines >> lo >> hi) << "python3 gave no answer";
    EXPECT_EQ(nice_step(lo), below[i]) << lo;
    EXPECT_EQ(nice_step(hi), above[i]) << hi;
  }
  // 7 lies under sqrt(50), about 7.07, and gives 5, while 7.1 gives 10; 14 lies under 14.14 and
  // gives 10. Values below 1 and NaN give 1, and a value too large for 64 bits gives the largest
  // one.
  struct Case {
    double x;
    int64_t want;
  } cases[] = {{6.67, 5}, {20, 20}, {100, 100}, {14, 10}, {7.1, 10},         {7, 5},
               {3.1, 2},  {3.2, 5}, {1, 1},     {0.5, 1}, {std::nan(""), 1}, {1e300, INT64_MAX}};
  for (const Case& c : cases) EXPECT_EQ(nice_step(c.x), c.want) << c.x;
}

TEST(BarMenu, VolumeSuggestionsFromThePace) {
  using S3 = std::array<int64_t, 3>;
  // One hour in nanoseconds, so a volume of 100 * 60 over it is a pace of 100 a minute.
  const int64_t hour = 3'600'000'000'000;
  // The three sizes fit 20, 5 and 1 bars a minute: 100 / 20 = 5, 100 / 5 = 20 and 100. At a pace
  // of 5 the first two would both be 1, so the middle one is raised to keep the choices apart.
  EXPECT_EQ(volume_suggestions({true, 100 * 60, hour, 1}), (S3{5, 20, 100})) << "100 a minute";
  EXPECT_EQ(volume_suggestions({true, 5 * 60, hour, 1}), (S3{1, 2, 5})) << "5 a minute: mid raised to 2";
  EXPECT_EQ(volume_suggestions({false, 0, 0, 1}), (S3{1, 5, 25}));
  // Without a pace the choices are 1, 5 and 25 times the last argument, here 100. With half the
  // 64-bit maximum, the factor 25 would overflow, so the result stops at the maximum.
  EXPECT_EQ(volume_suggestions({true, 0, hour, 100}), (S3{100, 500, 2500})) << "nothing traded: whole units";
  EXPECT_EQ(volume_suggestions({false, 0, 0, INT64_MAX / 2})[2], INT64_MAX) << "products saturate";
}

// A count of one reads in the singular; every other count keeps the "(s)" of the hover.
TEST(BarMenu, ChipHoversCountBarsAndTrades) {
  // Singular or plural follows the count alone: one bar a minute drops the "(s)". When the flag is
  // false the pace is left out, so the 1 passed there does not show.
  struct Case {
    std::string got, want;
  } cases[] = {
      {trade_chip_hover(50), "50 trade(s) per bar"},
      {trade_chip_hover(2000), "2000 trade(s) per bar"},
      {trade_chip_hover(1), "1 trade per bar"},
      {volume_chip_hover("2.5", 15, true), "2.5 per bar: about 15 bar(s) a minute at the pace of the last hour"},
      {volume_chip_hover("0.5", 5, true), "0.5 per bar: about 5 bar(s) a minute at the pace of the last hour"},
      {volume_chip_hover("100", 1, true), "100 per bar: about 1 bar a minute at the pace of the last hour"},
      {volume_chip_hover("25", 1, false), "25 per bar (nothing has traded on this chart yet)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace qx::app
