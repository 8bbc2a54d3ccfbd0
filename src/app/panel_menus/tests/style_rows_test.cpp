// The candle style and profile rows pressed by label in ImGui without a renderer,
// and the list rules behind their toggles.
#include <gtest/gtest.h>

#include "app/panel_menus/style_rows.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"

namespace qx::app {
namespace {

using test::J;
using List = std::vector<std::string>;

// A key in the list is taken out, even when the list is full; a missing key goes to the end,
// unless the list already holds the limit, and then it comes back unchanged. The remaining keys
// keep their order.
TEST(StyleRows, ListRules) {
  const List panes{"volume", "cvd_line", "acceptance", "delta_hist"};
  EXPECT_EQ(toggled_list(panes, "delta_candles", 4), panes) << "four is the limit";
  EXPECT_EQ(toggled_list(panes, "volume", 4), (List{"cvd_line", "acceptance", "delta_hist"}));
  EXPECT_EQ(toggled_list(List{"a"}, "b", 4), (List{"a", "b"}));
  const List eight{"a", "b", "c", "d", "e", "f", "g", "h"};
  EXPECT_EQ(toggled_list(eight, "session", 8), eight);
  EXPECT_EQ(toggled_list(eight, "c", 8), (List{"a", "b", "d", "e", "f", "g", "h"}));

  // The colon decides, not what follows it: "anchored:" counts, "anchored" does not, and capitals
  // matter.
  EXPECT_TRUE(is_anchored_profile("anchored:"));
  EXPECT_TRUE(is_anchored_profile("anchored:1700000000"));
  EXPECT_FALSE(is_anchored_profile("anchored"));
  EXPECT_FALSE(is_anchored_profile("Anchored:1"));

  // Columns come out in a fixed order, not in the order they were clicked. Toggling "total" on
  // {"max_trade", "other", "ask"} adds "total", puts "delta" first, drops the unknown "other" and
  // sorts the rest to delta, total, ask, max_trade.
  struct Case {
    List columns;
    const char* key;
    List want;
  } cases[] = {
      {{"delta", "count"}, "total", {"delta", "total", "count"}},
      {{"delta", "count"}, "count", {"delta"}},
      {{}, "bid", {"delta", "bid"}},
      {{"max_trade", "other", "ask"}, "total", {"delta", "total", "ask", "max_trade"}},
  };
  for (const Case& c : cases) EXPECT_EQ(toggled_columns(c.columns, c.key), c.want) << c.key;
  EXPECT_EQ(line_source_choices().size(), 7u);
  EXPECT_EQ(pane_choices().size(), 8u);
}

// Draws rows and gathers what a click on them queues. The constructor's function holds the address
// of this object, so a Rows must stay where it was made.
struct Rows {
  std::vector<UiAction> queue, seen;
  test::MenuFrames f{3000};
  Rows() {
    f.before = [&] { queue.clear(); };
  }
  // Returns a copy, so a result can still be read after the next click has emptied `seen`.
  std::vector<UiAction> click(std::string_view label) {
    seen.clear();
    f.click(label, [&] { seen.insert(seen.end(), queue.begin(), queue.end()); });
    return seen;
  }
};

TEST(StyleRows, WhichFieldsEachStyleShows) {
  struct Case {
    const char* style;
    bool source, baseline, lines;
  } cases[] = {
      {"line_markers", true, false, false}, {"baseline", true, true, false}, {"line_break", false, false, true},
      {"hollow", false, false, false},      {"area", true, false, false},
  };
  for (const Case& c : cases) {
    Rows r;
    StyleRowInputs in;
    in.style = c.style;
    // Set for each style, also those without a source field, so what appears depends on the style
    // alone.
    in.source = "hl2";
    r.f.draw = [&] { candle_style_rows(1, in, r.queue); };
    r.f.idle();
    EXPECT_EQ(bool(r.f.find("line_source")), c.source) << c.style;
    EXPECT_EQ(bool(r.f.find("baseline_pct")), c.baseline) << c.style;
    EXPECT_EQ(bool(r.f.find("line_break")), c.lines) << c.style;
    EXPECT_TRUE(r.f.find("Panes") && r.f.find("Bar statistics") && r.f.find("Color by buyers or sellers"));
  }
}

TEST(StyleRows, TogglesQueueStylePatchesAndPaneLists) {
  Rows r;
  const List panes{"volume", "cvd_line"};
  StyleRowInputs in;
  in.style = "candles";
  // Statistics start on and the coloring is left at its default, so the two presses below must
  // send false and true: each toggle sends the negation of what it was given.
  in.stats = true;
  in.panes = panes;
  r.f.draw = [&] { candle_style_rows(6, in, r.queue); };
  auto got = r.click("Color by buyers or sellers");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].panel, 6u);
  EXPECT_EQ(got[0].patch, J(R"({"style":{"color_by_delta":true}})"));
  got = r.click("Bar statistics");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].patch, J(R"({"style":{"stats":false}})"));
  // Draws the menu's entries alone, without opening it. A patch carries the whole new list, and
  // `panes` never changes here, so "Acceptance" is added to both original panes although "Volume"
  // was pressed before.
  r.f.draw = [&] { pane_menu(6, panes, r.queue); };
  got = r.click("Volume");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].patch, J(R"({"panes":["cvd_line"]})"));
  got = r.click("Acceptance");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].patch, J(R"({"panes":["volume","cvd_line","acceptance"]})"));
}

TEST(StyleRows, APaneClickQueuesItsListAndClosesThePanesMenu) {
  Rows r;
  const List panes{"volume", "cvd_line"};
  StyleRowInputs in;
  in.style = "candles";
  in.panes = panes;
  r.f.draw = [&] { candle_style_rows(6, in, r.queue); };
  r.click("Panes");
  // One more frame after the press, so that the log holds the entries of the opened menu.
  r.f.idle();
  ASSERT_TRUE(r.f.find("Delta candles")) << "the menu is open";
  const auto got = r.click("Delta candles");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].panel, 6u);
  EXPECT_EQ(got[0].patch, J(R"({"panes":["volume","cvd_line","delta_candles"]})"));
  r.f.idle();
  EXPECT_FALSE(r.f.find("Delta candles")) << "a click that queues an action closes its menu";
  EXPECT_TRUE(r.f.find("Panes"));
}

TEST(StyleRows, ProfileRowsAndTheCandlePick) {
  Rows r;
  // Not const, and read by reference in the draw function like `picking`: both are changed further
  // down to reach the other states of the rows.
  List profiles{"session", "anchored:1700000000"};
  const List columns{"delta", "count"};
  bool picking = false;
  r.f.draw = [&] { profile_rows(8, profiles, columns, picking, r.queue); };
  auto got = r.click("From a candle");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].patch, J(R"({"profiles":["session"]})")) << "a click drops the anchored profiles";
  got = r.click("Today");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].patch, J(R"({"profiles":["anchored:1700000000"]})"));
  got = r.click("Last 5 days");
  EXPECT_EQ(got[0].patch, J(R"({"profiles":["session","anchored:1700000000","composite:5"]})"));
  // "Total" lands between "delta" and "count" by the fixed order of the columns, whereas "Last 5
  // days" above went to the end of the profiles.
  got = r.click("Total");
  EXPECT_EQ(got[0].patch, J(R"({"profile_columns":["delta","total","count"]})"));
  got = r.click("Trades");
  EXPECT_EQ(got[0].patch, J(R"({"profile_columns":["delta"]})"));
  profiles = {"session", "anchored"};
  got = r.click("From a candle");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, UiActionKind::PickRangeStart) << "\"anchored\" alone is no anchored profile";
  EXPECT_EQ(got[0].panel, 8u);
  // While a pick runs, the button has another text, but pressing it queues the same action.
  picking = true;
  r.f.idle();
  EXPECT_FALSE(r.f.find("From a candle"));
  got = r.click("Click a candle...");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, UiActionKind::PickRangeStart);
}

}  // namespace
}  // namespace qx::app
