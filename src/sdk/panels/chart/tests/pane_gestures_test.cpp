// The chart's pointer gestures through the whole chart panel: a lower pane's
// title moves the pane to another place in the stack, carrying its height, a
// split moves height between two panes; the body of a pane and an event mark
// start no pan; Alt on a candle anchors the delta scope.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "sdk/panels/chart/tests/wired_panel.hpp"
#include "sdk/panels/chart/tests/wired_views.hpp"

namespace qx::sdk {
namespace {

using test::kWiredMin;
using test::kWiredT0;

constexpr int64_t kNow = kWiredT0 + 300 * kWiredMin;

using test::Wired;

// Paints the wired bars at the chart's clock: the candle view as laid out now.
const scene::CandleLayout& frame(Wired& w) {
  w.candles(kNow);
  return *w.chart->state().candle.layout;
}

constexpr std::string_view kThreePanes =
    R"({"instrument":7,"bars":"time:60","panes":["volume","delta_hist","cvd_line"]})";

float pane_top(const scene::CandleLayout& l, size_t i) {
  return l.header_h + l.main_h + l.pane_splits[i];
}
float pane_height(const scene::CandleLayout& l, size_t i) {
  return l.pane_splits[i + 1] - l.pane_splits[i];
}
// A point on the title at the top left of lower pane i.
std::pair<float, float> title_of(const scene::CandleLayout& l, size_t i) {
  return {l.pad + 40 * l.scale, pane_top(l, i) + l.row / 2};
}
std::array<uint8_t, 3> order(const scene::CandleLayout& l) {
  return {l.key.kinds[0], l.key.kinds[1], l.key.kinds[2]};
}

TEST(ChartPaneGestures, APanesTitleDragsThePaneToTheSlotUnderThePointer) {
  Wired c(kThreePanes);
  ASSERT_TRUE(c.panel);
  frame(c);
  ChartPanelState& st = c.chart->state();
  ASSERT_EQ(st.candle.layout->key.sub_pane_count, 3u);
  const std::array<uint8_t, 3> k = order(*st.candle.layout);
  // The first pane twice as tall as the others.
  const std::pair<int, float> taller[] = {{k[0], 2.0f}};
  scene::pane_layout_set(st.candle.panes, taller);
  st.candle.layout.reset();
  const scene::CandleLayout l = frame(c);
  ASSERT_EQ(order(l), k);
  ASSERT_NEAR(pane_height(l, 0), 2 * pane_height(l, 1), 2);

  const auto [tx, ty] = title_of(l, 0);
  const PanelHit hit = c.panel->hit_test(tx, ty);
  ASSERT_EQ(hit.tag, 9u) << "the pane's title";
  ASSERT_EQ(hit.a, 0u);
  EXPECT_EQ(c.panel->cursor_at(tx, ty), PanelCursor::Hand) << "over a title: the open hand";
  EXPECT_EQ(c.event(PanelEventKind::RawPress, tx, ty).tag, kResponseHandled);
  EXPECT_EQ(st.candle.active_pane, k[0]) << "the pane is selected";
  frame(c);
  EXPECT_EQ(c.panel->cursor_at(tx, ty), PanelCursor::Grabbing) << "and closed while the pane moves";
  // Over the third pane: the first goes last, the others move up.
  const float third = pane_top(l, 2) + pane_height(l, 2) / 2;
  EXPECT_EQ(c.event(PanelEventKind::RawMove, tx, third, 1).tag, kResponseHandled);
  const scene::CandleLayout moved = frame(c);
  EXPECT_EQ(order(moved), (std::array<uint8_t, 3>{k[1], k[2], k[0]}));
  EXPECT_NEAR(pane_height(moved, 2), 2 * pane_height(moved, 0), 2) << "the pane keeps its height";
  // Back over the first slot while the button is held: the order of the press again.
  c.event(PanelEventKind::RawMove, tx, pane_top(l, 0) + 2, 1);
  EXPECT_EQ(order(frame(c)), k);
  c.event(PanelEventKind::RawMove, tx, third, 1);
  c.event(PanelEventKind::RawRelease, tx, third);
  const scene::CandleLayout released = frame(c);
  EXPECT_EQ(order(released), (std::array<uint8_t, 3>{k[1], k[2], k[0]})) << "the release keeps the new order";

  // A cancelled drag gives the order of its press back and selects no pane.
  const auto [sx, sy] = title_of(released, 2);
  ASSERT_EQ(c.panel->hit_test(sx, sy).tag, 9u);
  c.event(PanelEventKind::RawPress, sx, sy);
  EXPECT_EQ(st.candle.active_pane, k[0]);
  c.event(PanelEventKind::RawMove, sx, pane_top(released, 0) + 2, 1);
  EXPECT_EQ(order(frame(c)), k);
  EXPECT_EQ(c.command("chart.draw_cancel").tag, kResponseHandled);
  EXPECT_EQ(order(frame(c)), (std::array<uint8_t, 3>{k[1], k[2], k[0]}));
  EXPECT_FALSE(st.candle.active_pane.has_value());
}

// A split between two lower panes moves height from one to the other, each
// keeping a quarter of the stack's average weight; every move of the drag counts,
// also two that come before the next frame.
TEST(ChartPaneGestures, ASplitDragKeepsAQuarterOfTheAverageWeight) {
  Wired c(R"({"instrument":7,"bars":"time:60","panes":["volume","delta_hist"]})");
  ASSERT_TRUE(c.panel);
  const scene::CandleLayout l = frame(c);
  ASSERT_EQ(l.key.sub_pane_count, 2u);
  const float x = l.pane_x + l.pane_w / 2, at = pane_top(l, 1);
  ASSERT_EQ(c.panel->hit_test(x, at).tag, 7u);
  ASSERT_EQ(c.panel->hit_test(x, at).a, 1u);
  const float unit = pane_height(l, 0);  // both panes weigh 1
  c.event(PanelEventKind::RawPress, x, at);
  c.event(PanelEventKind::RawMove, x, at + 1e4f, 1);
  const scene::CandleLayout far = frame(c);
  // 2 - 0.25 above the split, 0.25 below it.
  EXPECT_NEAR(pane_height(far, 0), 1.75f * unit, 2);
  EXPECT_NEAR(pane_height(far, 1), 0.25f * unit, 2);
  c.event(PanelEventKind::RawMove, x, at - 1e4f, 1);
  c.event(PanelEventKind::RawMove, x, at + 0.5f * unit, 1);
  c.event(PanelEventKind::RawRelease, x, at + 0.5f * unit);
  const scene::CandleLayout back = frame(c);
  EXPECT_NEAR(pane_height(back, 0), 1.5f * unit, 2);
  EXPECT_NEAR(pane_height(back, 1), 0.5f * unit, 2);
}

// The pane sizes a chart was saved with are the sizes it opens with; a divider
// drag moves the divider with the pointer and is saved, so the chart reopens as
// the user left it, remembering also a pane that is not shown.
TEST(ChartPaneGestures, PaneSizesAreSavedAndReopened) {
  std::array<uint8_t, 3> k{};
  {
    Wired plain(kThreePanes);
    ASSERT_TRUE(plain.panel);
    k = order(frame(plain));
  }
  // The first pane twice as tall as the others; a pane kind not on screen remembered.
  const std::string layout = R"(,"pane_layout":[{"id":)" + std::to_string(k[0]) + R"(,"w":2},{"id":250,"w":3}]})";
  Wired c(std::string(kThreePanes.substr(0, kThreePanes.size() - 1)) + layout);
  ASSERT_TRUE(c.panel);
  const scene::CandleLayout l = frame(c);
  ASSERT_EQ(order(l), k);
  EXPECT_NEAR(pane_height(l, 0), 2 * pane_height(l, 1), 2) << "the saved sizes are applied";
  EXPECT_NEAR(pane_height(l, 1), pane_height(l, 2), 2);

  // The divider under the first pane, dragged an eighth of the stack down: weights
  // 2, 1, 1 become 2.5, 0.5, 1 and the divider is where the pointer is.
  const float stack = l.pane_splits[3];
  const float x = l.pane_x + l.pane_w / 2, at = pane_top(l, 1);
  ASSERT_EQ(c.panel->hit_test(x, at).tag, 7u);
  c.drag(x, at, x, at + stack / 8);
  const scene::CandleLayout dragged = frame(c);
  EXPECT_NEAR(pane_top(dragged, 1), at + stack / 8, 2) << "the divider follows the pointer";
  EXPECT_NEAR(pane_height(dragged, 0), 5 * pane_height(dragged, 1), 3);
  EXPECT_NEAR(pane_height(dragged, 2), pane_height(l, 2), 2) << "the third pane keeps its height";

  const std::string saved = core::json_to_string(c.panel->settings_to_json());
  Wired reopened(saved);
  ASSERT_TRUE(reopened.panel);
  const scene::CandleLayout again = frame(reopened);
  ASSERT_EQ(order(again), k);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(pane_height(again, i), pane_height(dragged, i), 1) << i;
  const core::JsonValue again_saved = reopened.panel->settings_to_json();
  const core::JsonValue* panes = core::json_object_get(again_saved, "pane_layout");
  ASSERT_TRUE(panes && panes->is_array());
  bool remembered = false;
  for (const core::JsonValue& e : panes->arr) {
    const core::JsonValue* id = core::json_object_get(e, "id");
    const core::JsonValue* w = core::json_object_get(e, "w");
    if (id && w && id->is_int() && id->i == 250) remembered = w->is_number() && (w->is_int() ? w->i : w->f) == 3;
  }
  EXPECT_TRUE(remembered) << "a pane not shown keeps its size: " << saved;
}

// The lower panes are as tall as the settings' pane height (90 px unless set); the
// divider above them sets that height, shared by the panes, and the chart saves it
// and reopens with it.
TEST(ChartPaneGestures, TheDividerAboveThePanesSetsTheirHeightAndIsSaved) {
  {
    Wired set(R"({"instrument":7,"bars":"time:60","panes":["volume"],"pane_height":150})");
    ASSERT_TRUE(set.panel);
    const scene::CandleLayout l = frame(set);
    EXPECT_NEAR(pane_height(l, 0), 150 * l.scale, 1) << "the settings' height";
  }
  Wired c(R"({"instrument":7,"bars":"time:60","panes":["volume","delta_hist"]})");
  ASSERT_TRUE(c.panel);
  const scene::CandleLayout l = frame(c);
  ASSERT_EQ(l.key.sub_pane_count, 2u);
  EXPECT_NEAR(pane_height(l, 0), 90 * l.scale, 1) << "the default height";
  EXPECT_NEAR(pane_height(l, 1), 90 * l.scale, 1);
  const float x = l.pane_x + l.pane_w / 2, at = pane_top(l, 0);
  const PanelHit hit = c.panel->hit_test(x, at);
  ASSERT_EQ(hit.tag, 7u);
  ASSERT_EQ(hit.a, 0u) << "the divider above the panes";
  // 40 px up over two panes: each 20 px taller, the divider where the pointer is.
  c.drag(x, at, x, at - 40 * l.scale);
  const scene::CandleLayout dragged = frame(c);
  EXPECT_NEAR(pane_top(dragged, 0), at - 40 * l.scale, 1) << "the divider follows the pointer";
  EXPECT_NEAR(pane_height(dragged, 0), 110 * l.scale, 1);
  EXPECT_NEAR(pane_height(dragged, 1), 110 * l.scale, 1);
  // Far down: no pane under 30 px.
  c.drag(x, pane_top(dragged, 0), x, pane_top(dragged, 0) + 1e4f);
  EXPECT_NEAR(pane_height(frame(c), 0), 30 * l.scale, 1);
  c.drag(x, pane_top(frame(c), 0), x, pane_top(frame(c), 0) - 160 * l.scale);
  EXPECT_NEAR(pane_height(frame(c), 0), 110 * l.scale, 1);
  // A drag given up with the cancel command puts the height back.
  const float top = pane_top(frame(c), 0);
  c.event(PanelEventKind::RawPress, x, top);
  c.event(PanelEventKind::RawMove, x, top - 30 * l.scale, 1);
  EXPECT_NEAR(pane_height(frame(c), 0), 125 * l.scale, 1);
  EXPECT_EQ(c.command("chart.draw_cancel").tag, kResponseHandled);
  c.event(PanelEventKind::RawRelease, x, top - 30 * l.scale);
  EXPECT_NEAR(pane_height(frame(c), 0), 110 * l.scale, 1) << "the cancelled drag";

  const core::JsonValue saved = c.panel->settings_to_json();
  const core::JsonValue* h = core::json_object_get(saved, "pane_height");
  ASSERT_TRUE(h && h->is_number());
  EXPECT_NEAR(h->is_int() ? double(h->i) : h->f, 110, 0.01);
  Wired reopened(core::json_to_string(saved));
  ASSERT_TRUE(reopened.panel);
  const scene::CandleLayout again = frame(reopened);
  for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(pane_height(again, i), 110 * l.scale, 1) << i;
  // A double click on the divider gives the panes their default height again.
  const float at2 = pane_top(again, 0);
  reopened.event(PanelEventKind::RawDoublePress, x, at2);
  reopened.event(PanelEventKind::RawRelease, x, at2);
  EXPECT_NEAR(pane_height(frame(reopened), 0), 90 * l.scale, 1) << "the double click";
}

// Four lower panes in a panel without room for four of 90 px are drawn smaller; the
// divider above them still follows the pointer from its first pixel, and a drag up
// stops where the panel has no more room, so the saved height is the height drawn.
TEST(ChartPaneGestures, TheDividerAboveCrampedPanesFollowsThePointer) {
  Wired c(R"({"instrument":7,"bars":"time:60","panes":["volume","delta_hist","cvd_line","buy_sell"]})");
  ASSERT_TRUE(c.panel);
  const scene::CandleLayout l = frame(c);
  ASSERT_EQ(l.key.sub_pane_count, 4u);
  const float drawn = pane_height(l, 0);
  ASSERT_LT(drawn, 89 * l.scale) << "the panel has no room for four panes of 90 px";
  const float x = l.pane_x + l.pane_w / 2, at = pane_top(l, 0);
  ASSERT_EQ(c.panel->hit_test(x, at).tag, 7u);
  // 20 px down over four panes: each 5 px lower, at once.
  c.drag(x, at, x, at + 20 * l.scale);
  const scene::CandleLayout down = frame(c);
  EXPECT_NEAR(pane_top(down, 0), at + 20 * l.scale, 1) << "the divider follows the pointer";
  EXPECT_NEAR(pane_height(down, 0), drawn - 5 * l.scale, 1);
  // Far up: the panes stop at the room the panel has, and that is the height saved.
  c.drag(x, pane_top(down, 0), x, pane_top(down, 0) - 400 * l.scale);
  const scene::CandleLayout up = frame(c);
  EXPECT_NEAR(pane_height(up, 0), drawn, 1);
  const core::JsonValue saved = c.panel->settings_to_json();
  const core::JsonValue* h = core::json_object_get(saved, "pane_height");
  ASSERT_TRUE(h && h->is_number());
  EXPECT_NEAR(h->is_int() ? double(h->i) : h->f, drawn / l.scale, 1) << "the saved height is the one drawn";
  // And straight back down: no dead stretch before the divider moves.
  c.drag(x, pane_top(up, 0), x, pane_top(up, 0) + 8 * l.scale);
  EXPECT_NEAR(pane_height(frame(c), 0), drawn - 2 * l.scale, 1);
}

// A drag over panes drawn smaller than their height, given up with the cancel command,
// leaves the height the user set, not the smaller one drawn.
TEST(ChartPaneGestures, ACancelledDragOverCrampedPanesKeepsTheSetHeight) {
  Wired c(R"({"instrument":7,"bars":"time:60","panes":["volume","delta_hist","cvd_line","buy_sell"]})");
  ASSERT_TRUE(c.panel);
  const scene::CandleLayout l = frame(c);
  ASSERT_LT(pane_height(l, 0), 89 * l.scale) << "the panel has no room for four panes of 90 px";
  const float x = l.pane_x + l.pane_w / 2, at = pane_top(l, 0);
  c.event(PanelEventKind::RawPress, x, at);
  c.event(PanelEventKind::RawMove, x, at + 20 * l.scale, 1);
  EXPECT_EQ(c.command("chart.draw_cancel").tag, kResponseHandled);
  c.event(PanelEventKind::RawRelease, x, at + 20 * l.scale);
  frame(c);
  const core::JsonValue saved = c.panel->settings_to_json();
  const core::JsonValue* h = core::json_object_get(saved, "pane_height");
  ASSERT_TRUE(h && h->is_number());
  EXPECT_NEAR(h->is_int() ? double(h->i) : h->f, 90, 0.01) << "the height set before the drag";
}

// A drag that starts on a lower pane's body or on an event mark moves nothing;
// the same drag on the candles pans.
TEST(ChartPaneGestures, APaneBodyAndAnEventMarkStartNoPan) {
  Wired c(R"({"instrument":7,"bars":"time:60","panes":["volume"],"events":{"importance":"medium"}})");
  ASSERT_TRUE(c.panel);
  c.panel->apply_fund_snapshot(test::cpi_snapshot(kWiredT0 + 280 * kWiredMin), c.inst, c.style, kNow, c.scene);
  const scene::CandleLayout l = frame(c);
  const ChartPanelState& st = c.chart->state();
  ASSERT_EQ(st.candle.events.hover.size(), 1u);
  const scene::EventsLayerState& lane = st.candle.events;
  const float body_y = pane_top(l, 0) + pane_height(l, 0) * 0.7f;
  const struct {
    const char* what;
    float x, y;
    uint32_t tag;
    bool pans;
  } cases[] = {
      {"pane body", l.pane_x + l.pane_w / 2, body_y, 8, false},
      {"event mark", lane.hover[0].x, (lane.lane_rect[1] + lane.lane_rect[3]) / 2, 21, false},
      {"candles", l.pane_x + l.pane_w / 2, l.header_h + l.main_h / 2, 1, true},
  };
  for (const auto& t : cases) {
    ASSERT_EQ(c.panel->hit_test(t.x, t.y).tag, t.tag) << t.what;
    const double offset = st.candle.view.offset;
    EXPECT_EQ(c.event(PanelEventKind::RawPress, t.x, t.y).tag, kResponseNothing) << t.what;
    c.event(PanelEventKind::RawMove, t.x - 120, t.y, 1);
    EXPECT_EQ(st.candle.view.offset != offset, t.pans) << t.what;
    c.event(PanelEventKind::RawRelease, t.x - 120, t.y);
  }
}

// Alt and a press on a candle anchor the chart's delta scope at that candle's
// open; a press with Alt beside the candles starts a pan as any press does.
// The profile texts of the chart's saved settings.
std::vector<std::string> saved_profiles(const Wired& c) {
  std::vector<std::string> out;
  const core::JsonValue v = c.panel->settings_to_json();
  const core::JsonValue* p = core::json_object_get(v, "profiles");
  if (p && p->is_array())
    for (const core::JsonValue& e : p->arr) out.push_back(e.is_string() ? e.s : "?");
  return out;
}
// The scopes of the profile columns the chart asks the engine for, with their counts or starts.
std::vector<std::pair<int, int64_t>> asked_columns(const Wired& c) {
  std::vector<std::pair<int, int64_t>> out;
  for (const PanelDataNeed& n : c.needs())
    if (n.kind == engine::NeedKind::Chart)
      for (const engine::ProfileColumnRequest& r : n.chart.columns) {
        const int k = int(r.scope);
        out.emplace_back(k, k == 3 ? r.start_ns : k == 4 || k == 5 ? int64_t{r.count} : 0);
      }
  return out;
}

TEST(ChartPaneGestures, AltOnACandleAnchorsTheDeltaScopeAtItsOpen) {
  Wired c(R"({"instrument":7,"bars":"time:60"})");
  ASSERT_TRUE(c.panel);
  const scene::CandleLayout l = frame(c);
  const ChartPanelState& st = c.chart->state();
  const float y = l.header_h + l.main_h / 2;
  for (const float at : {0.5f, 0.75f}) {
    const float x = l.pane_x + l.pane_w * at;
    const PanelHit hit = c.panel->hit_test(x, y);
    ASSERT_EQ(hit.tag, 1u) << "a candle";
    const auto bar = std::find_if(st.candle_bars.begin(), st.candle_bars.end(),
                                  [&](const scene::CandleBar& b) { return b.index == hit.a; });
    ASSERT_NE(bar, st.candle_bars.end());
    EXPECT_EQ(c.event(PanelEventKind::RawPress, x, y, 0, kPanelModAlt).tag, kResponseHandled);
    EXPECT_EQ(c.chart->parts().nav.drag.kind, DragKind::None) << "no pan";
    // The starting two scopes, then one anchored scope, moved by the second press: saved
    // with the chart and asked for as a profile column beside the candles.
    const std::string anchored = "anchored:" + std::to_string(bar->open_ns);
    EXPECT_EQ(saved_profiles(c), (std::vector<std::string>{"current_bar", "session", anchored}));
    EXPECT_EQ(asked_columns(c), (std::vector<std::pair<int, int64_t>>{{0, 0}, {1, 0}, {3, bar->open_ns}}));
    c.event(PanelEventKind::RawRelease, x, y);
  }
}

TEST(ChartPaneGestures, TheNextScopeStepsTheLastSavedProfile) {
  struct Case {
    std::string_view profiles;
    std::vector<std::string> after;
    std::vector<std::pair<int, int64_t>> asked;
  };
  const Case cases[] = {
      {R"(["session","current_bar"])", {"session", "session"}, {{1, 0}, {1, 0}}},
      {R"(["session"])", {"visible"}, {{2, 0}}},
      {R"(["visible"])", {"composite:5"}, {{4, 5}}},
      {R"(["current_bar","composite:20"])", {"current_bar", "current_bar"}, {{0, 0}, {0, 0}}},
      {R"(["per_session:3"])", {"current_bar"}, {{0, 0}}},
      {R"(["anchored:-5"])", {"current_bar"}, {{0, 0}}},
  };
  for (const Case& k : cases) {
    Wired c(std::string(R"({"instrument":7,"bars":"time:60","profiles":)") + std::string(k.profiles) + "}");
    ASSERT_TRUE(c.panel) << k.profiles;
    frame(c);
    EXPECT_EQ(c.command("chart.scope_next").tag, kResponseHandled) << k.profiles;
    EXPECT_EQ(saved_profiles(c), k.after) << k.profiles;
    EXPECT_EQ(asked_columns(c), k.asked) << k.profiles;
  }
  // Without scopes the command is not handled and nothing is saved.
  Wired none(R"({"instrument":7,"bars":"time:60","profiles":[]})");
  ASSERT_TRUE(none.panel);
  frame(none);
  EXPECT_EQ(none.command("chart.scope_next").tag, kResponseNothing);
  EXPECT_TRUE(saved_profiles(none).empty());
}

TEST(ChartPaneGestures, FitClearsTheSavedPriceBand) {
  Wired c(R"({"instrument":7,"bars":"time:60","price_band":[100,200]})");
  ASSERT_TRUE(c.panel);
  frame(c);
  const auto band = [&] {
    return core::json_to_string(*core::json_object_get(c.panel->settings_to_json(), "price_band"));
  };
  ASSERT_EQ(band(), "[100,200]");
  EXPECT_EQ(c.command("chart.fit").tag, kResponseHandled);
  EXPECT_EQ(band(), "null");
  for (const PanelDataNeed& n : c.needs())
    if (n.kind == engine::NeedKind::Chart) EXPECT_FALSE(n.chart.price_range) << "asked without the band";
}

}  // namespace
}  // namespace qx::sdk
