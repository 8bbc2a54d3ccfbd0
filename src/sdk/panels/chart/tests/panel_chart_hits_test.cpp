// The chart panel under the pointer: profile columns and their hit tests, drawing
// settings, the heat under the candles, the view's motion, event marks and pane
// dividers, indicator panes and the titled profile columns beside the candles.
#include <gtest/gtest.h>

#include <cstring>

#include "core/fund.hpp"
#include "core/helpers.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/views/pipeline.hpp"
#include "scene/flow/scene_dump.hpp"
#include "scene/style.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_frame.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "sdk/panels/chart/tests/chart_panel_fixture.hpp"
#include "sdk/panels/chart/tests/golden.hpp"
#include "sdk/panels/chart/tests/wired_views.hpp"
#include "sdk/panels/order_intent.hpp"

namespace qx::sdk {
namespace {

using namespace chart_panel_test;

// A point on a profile column over the candles (a per-session one) is that column (its
// index in the chart's list, the start of its row under the point); a point off every column,
// or beside a column's rows, is the plot. A press on a column asks for the trades at that
// row's price. Profiles of other scopes stand beside the candles, not over them.
TEST(ChartPanelTest, AProfileColumnAnswersTheHitTestAndAPressThereWithItsRow) {
  Fixture f;
  auto view = chart_view(0, 0, 24, 3);
  auto column = [](int64_t lo, int64_t hi) {
    engine::ProfileColumn col;
    col.request.scope = engine::ProfileScope::PerSession;
    for (int64_t price = lo; price <= hi; ++price) {
      engine::ProfileRow r;
      r.price = price;
      r.cell.sell_volume = 5, r.cell.buy_volume = 4;
      col.rows.push_back(r);
    }
    return col;
  };
  auto& cols = std::get<engine::ChartSnapshot>(view.content).columns;
  cols.push_back(column(9'995, 10'002));
  cols.back().request.scope = engine::ProfileScope::Session;
  cols.push_back(column(10'010, 10'020));
  cols.back().ticks_per_row = 5;
  f.frame(view, kT0 + 24 * kMin);
  const ChartPanelState& st = f.chart->state();
  ASSERT_TRUE(st.candle.layout && st.candle.scale_valid);
  const ProfileColumnsState& pc = f.chart->parts().profile_columns;
  ASSERT_GT(pc.drawn[0].w, 0);
  EXPECT_EQ(pc.drawn[1].w, 0) << "the session's profile is no column over the candles";
  const float x = pc.drawn[0].x + 2;
  // The pointer on the middle of a tick's row, where the tick is drawn.
  auto y_of = [&](double price) { return float(scene::price_scale_y(st.candle.scale, price)); };
  struct Case {
    float x, y;
    bool on_column;
    uint64_t index;
    int64_t row;  // the start of the column's row under the point
  } cases[] = {
      {x, y_of(10'017), true, 1, 10'015},                              // rows of 5 ticks
      {x, y_of(10'000), false, 0, 0},                                  // the session's rows stand beside the candles
      {x, y_of(10'006), false, 0, 0},                                  // below the column's rows
      {pc.drawn[0].x + pc.drawn[0].w + 3, y_of(10'000), false, 0, 0},  // right of it
  };
  for (const Case& c : cases) {
    const PanelHit h = f.panel->hit_test(c.x, c.y);
    PanelEvent press;
    press.kind = PanelEventKind::RawPress;
    press.x = c.x, press.y = c.y;
    const PanelResponse r = f.panel->handle_event(press, nullptr);
    PanelEvent release = press;
    release.kind = PanelEventKind::RawRelease;
    f.panel->handle_event(release, nullptr);
    if (c.on_column) {
      EXPECT_EQ(h.tag, uint32_t(ChartZone::ProfileColumn)) << c.x << ", " << c.y;
      EXPECT_EQ(h.a, c.index);
      EXPECT_EQ(h.b, uint64_t(c.row));
      ASSERT_EQ(r.tag, kResponseTradesAtPrice) << "a press on the column picks its row";
      EXPECT_EQ(r.price, c.row);
      EXPECT_EQ(r.max_trades, 1000u);
    } else {
      EXPECT_TRUE(h.tag == uint32_t(ChartZone::Plot) || h.tag == uint32_t(ChartZone::PlotBar)) << h.tag;
      EXPECT_NE(r.tag, kResponseTradesAtPrice);
    }
  }
  // No columns drawn: none to hit.
  cols.clear();
  view.stamp = 4;
  f.frame(view, kT0 + 24 * kMin);
  EXPECT_NE(f.panel->hit_test(x, y_of(10'000)).tag, uint32_t(ChartZone::ProfileColumn));
}

// Settings that change only how the chart draws reach the picture: the session
// profile's width, point of control and value area (its point of control in the
// position colour); the TPO view's poor highs and lows and open and close marks; and
// the footprint's look, which redraws a chart whose data stands still.
TEST(ChartPanelTest, DrawingSettingsReachThePicture) {
  Fixture f;
  auto view = chart_view(0, 0, 24, 3);
  engine::ProfileColumn col;
  col.request.scope = engine::ProfileScope::PerSession;
  col.poc = {1, 10'008};
  col.has_value_area = 1;
  col.va_low = 10'000, col.va_high = 10'012;
  for (int64_t price = 9'995; price <= 10'020; ++price) {
    engine::ProfileRow r;
    r.price = price;
    r.cell.sell_volume = 5 + price % 3, r.cell.buy_volume = 4 + price % 4;
    col.rows.push_back(r);
  }
  std::get<engine::ChartSnapshot>(view.content).columns.push_back(col);
  const int64_t now = kT0 + 24 * kMin;
  f.frame(view, now);
  const ProfileColumnsState& pc = f.chart->parts().profile_columns;
  ASSERT_TRUE(pc.reserved);
  const auto poc = [&] { return f.scene.lines.at(pc.first_line); };
  const auto marker = [&] { return f.scene.quads.at(pc.first_quad + kProfileSlotQuads - 1); };
  ASSERT_GT(poc().width, 0);
  EXPECT_EQ(poc().color, f.style.accent_2) << "the position colour, not the entry-order colour";
  EXPECT_GT(marker().rect[3], 0) << "the value-area marker";
  const float narrow = poc().p1[0] - poc().p0[0];
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"session_profile":{"width_pct":90}})")));
  f.frame(view, now);
  EXPECT_NEAR(poc().p1[0] - poc().p0[0], narrow * 3, 1.5) << "90 % of the bars instead of 30 %";
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"session_profile":{"poc":false,"value_area":false}})")));
  f.frame(view, now);
  EXPECT_EQ(poc().width, 0) << "no point-of-control line";
  EXPECT_EQ(marker().rect[3], 0) << "no value-area marker";

  // The TPO view gets every display switch the document holds.
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"tpo":{"show_poor":false,"show_open_close":false}})")));
  EXPECT_FALSE(f.chart->parts().tpo.show_poor);
  EXPECT_FALSE(f.chart->parts().tpo.show_open_close);
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"tpo":{"show_poor":true,"show_open_close":true}})")));
  EXPECT_TRUE(f.chart->parts().tpo.show_poor);
  EXPECT_TRUE(f.chart->parts().tpo.show_open_close);

  // A footprint whose data stands still draws each changed look setting at once.
  // (Delta boxes sized by the delta, and rows the engine marked as imbalances, so that
  // every setting shows.)
  Fixture fp(
      R"({"instrument":7,"bars":"time:60","chart_type":"footprint","footprint":{"content":"delta","box_size":"delta"}})");
  engine::ViewSlot bars = test::wired_footprint(6, 5);
  auto& cells = std::get<engine::FootprintSnapshot>(bars.content).cells;
  for (size_t k = 0; k < cells.size(); k += 3) cells[k].flags = k % 2 ? 1 : 2;
  fp.frame(bars, kT0);
  fp.frame(bars, kT0);
  for (const char* change :
       {R"({"imbalance":"strong"})", R"({"imbalance":"off"})", R"({"box_scale":"bar"})", R"({"box_grow":"centre"})",
        R"({"box_size":"fixed"})", R"({"spine":false})", R"({"dim_wicks":false})"}) {
    SCOPED_TRACE(change);
    fp.clear_dirty();
    fp.frame(bars, kT0);
    ASSERT_EQ(scene::scene_dirty_count(fp.scene), 0u) << "a steady frame writes nothing";
    ASSERT_FALSE(fp.panel->apply_settings_json(parse(std::string(R"({"footprint":)") + change + "}")));
    fp.frame(bars, kT0);
    EXPECT_GT(scene::scene_dirty_count(fp.scene), 0u) << "the bars are drawn anew";
  }
}

// With the heat under the candles on, every frame lays the drawn bars within two of the
// visible range under it, whole, up to the first bar whose state byte says not to draw it;
// this needs no heat view yet.
TEST(ChartPanelTest, TheHeatUnderCandlesTakesTheVisibleBarsUpToOneNotDrawn) {
  Fixture f(R"({"instrument":7,"bars":"time:60","show_heat":true})");
  f.panel->resize(300, 500);  // fewer bars than the series holds
  const auto expected_range = [&] {
    const scene::TimeAxisView& v = f.chart->state().candle.view;
    const int64_t a = v.last - kBarIdBias, b = v.first - kBarIdBias;
    const double right = static_cast<double>(a) + v.offset;
    const auto at = [&](double x) {
      return std::clamp(static_cast<int64_t>(std::ceil(std::round(x * 1e6) / 1e6)), b, a);
    };
    return std::make_pair(std::max<int64_t>(at(right - (v.width - 1) / v.spacing) - 2, 0),
                          std::min<int64_t>(at(right) + 2, 99));
  };
  const struct {
    int64_t not_drawn;  // the bar whose state byte is 2; -1 for none
    bool before_range;  // that bar lies left of the visible range
  } cases[] = {{-1, false}, {97, false}, {1, true}};
  uint64_t stamp = 1;
  for (const auto& c : cases) {
    engine::ViewSlot view = chart_view(0, 0, 100, stamp++);
    auto& bars = std::get<engine::ChartSnapshot>(view.content).bars;
    if (c.not_drawn >= 0) bars[static_cast<size_t>(c.not_drawn)].forming = 2;
    f.frame(view, kT0 + 100 * kMin);
    const auto [lo, hi] = expected_range();
    ASSERT_LT(lo, 90) << "the chart shows more than ten bars";
    ASSERT_GT(lo, 1) << "the chart does not show all bars";
    const int64_t end = c.not_drawn >= 0 && !c.before_range ? c.not_drawn - 1 : hi;
    const std::vector<bars::Bar>& got = f.chart->parts().heat_bars;
    ASSERT_EQ(static_cast<int64_t>(got.size()), end - lo + 1) << c.not_drawn;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].index, static_cast<uint64_t>(kBarIdBias + lo + static_cast<int64_t>(i)));
      EXPECT_EQ(std::memcmp(&got[i], &bars[static_cast<size_t>(lo) + i], sizeof(bars::Bar)), 0) << "copied whole";
    }
  }
}

// The candle styles that draw a provisional brick for the open bar learn from the drawn bars
// which one is still forming.
TEST(ChartPanelTest, TheDrawnBarsKeepWhichIsStillForming) {
  Fixture f(R"({"instrument":7,"bars":"time:60","chart_style":"kagi"})");
  engine::ViewSlot view = chart_view(0, 0, 50, 1);
  std::get<engine::ChartSnapshot>(view.content).bars.back().forming = 1;
  f.frame(view, kT0 + 50 * kMin);
  const std::vector<scene::CandleBar>& drawn = f.chart->state().candle_bars;
  ASSERT_EQ(drawn.size(), 50u);
  EXPECT_EQ(drawn.back().forming, 1);
  EXPECT_EQ(drawn[48].forming, 0);
}

// A press, a handled key and a zoom gesture each take the view out of the hands of what
// was moving it: the glide of a fling and a smooth zoom stop, and a key also stops the ease
// to the live edge, so the step the user asked for is not undone by the next frame.
TEST(ChartPanelTest, APressAKeyAndAZoomGestureStopTheViewsMotion) {
  const auto press = [] {
    PanelEvent e;
    e.kind = PanelEventKind::RawPress;
    e.x = 300, e.y = 200;
    return e;
  };
  const auto key = [] {
    PanelEvent e;
    e.kind = PanelEventKind::KeyChord;
    e.text = "Left";
    return e;
  };
  const auto zoom = [] {
    PanelEvent e;
    e.kind = PanelEventKind::Zoom;
    e.x = 300, e.y = 200;
    e.zoom = 1.1f;
    return e;
  };
  const struct {
    const char* name;
    PanelEvent event;
    bool stops_ease;
  } cases[] = {{"press", press(), false}, {"key", key(), true}, {"zoom", zoom(), false}};
  for (const auto& c : cases) {
    Fixture f;
    f.frame(chart_view(0, 0, 300, 1), kT0 + 300 * kMin);
    ChartPanelState& st = f.chart->state();
    st.fling = {true, st.candle.view.offset, 100, 300, 2.0};
    st.zoom = {0, st.candle.view.spacing * 2, 0, NAN};
    st.live = {true, st.candle.view.offset, INT64_MIN};
    (void)f.panel->handle_event(c.event, nullptr);
    EXPECT_FALSE(st.fling.active) << c.name << ": the glide goes on";
    EXPECT_EQ(st.zoom.state, 2) << c.name << ": the smooth zoom goes on";
    EXPECT_EQ(st.live.running, !c.stops_ease) << c.name;
    // The next frame leaves the view where the event put it.
    if (!c.stops_ease) st.live.running = false;
    const double offset = st.candle.view.offset, spacing = st.candle.view.spacing;
    f.frame(chart_view(0, 0, 300, 1), kT0 + 300 * kMin + 50'000'000);
    EXPECT_DOUBLE_EQ(st.candle.view.offset, offset) << c.name;
    EXPECT_DOUBLE_EQ(st.candle.view.spacing, spacing) << c.name;
  }
}

// An ease to the live edge that a bar mode started runs out its 400 ms in the heat map
// too, which has no bar axis: coming back later finds it over instead of jumping.
TEST(ChartPanelTest, AnEaseToNowRunsOutInTheHeatMap) {
  const struct {
    int64_t started_ago_ns;  // INT64_MIN: not stepped yet
    bool running;
  } cases[] = {
      {INT64_MIN, true}, {100'000'000, true}, {399'000'000, true}, {400'000'000, false}, {5'000'000'000, false}};
  for (const auto& c : cases) {
    Fixture f(R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders"})");
    const int64_t now = kT0 + 10 * kMin;
    ChartPanelState& st = f.chart->state();
    st.live = {true, -3.0, c.started_ago_ns == INT64_MIN ? INT64_MIN : now - c.started_ago_ns};
    f.frame(engine::ViewSlot{}, now);
    EXPECT_EQ(st.live.running, c.running) << c.started_ago_ns;
    EXPECT_EQ(st.live.start_ns, c.started_ago_ns == INT64_MIN ? now : now - c.started_ago_ns) << c.started_ago_ns;
    EXPECT_EQ(st.live.start_offset, -3.0);
  }
}

// With history put in front of the live bars, the bars under the heat come from the merged
// list, history bars included.
TEST(ChartPanelTest, TheHeatUnderCandlesTakesHistoryBarsPutInFront) {
  Fixture f(R"({"instrument":7,"bars":"time:60","show_heat":true})");
  f.panel->resize(300, 500);
  const engine::ViewSlot view = chart_view(90, 90, 100, 1);
  f.frame(view, kT0 + 100 * kMin);
  ASSERT_TRUE(f.panel->history_request());
  std::vector<bars::Bar> history;
  for (int64_t x = 0; x < 90; ++x) history.push_back(test::wired_bar(x));
  f.panel->history_reply(history);
  f.frame(view, kT0 + 100 * kMin + 1);
  ASSERT_TRUE(f.chart->state().drawn_from_merged);
  const std::vector<bars::Bar>& got = f.chart->parts().heat_bars;
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().index, static_cast<uint64_t>(kBarIdBias + 99));
  ASSERT_LT(got.front().index, static_cast<uint64_t>(kBarIdBias + 90)) << "history bars are on screen";
  const int64_t x = static_cast<int64_t>(got.front().index) - kBarIdBias;
  EXPECT_EQ(got.front().open_time, history[static_cast<size_t>(x)].open_time);
  EXPECT_EQ(got.front().close, history[static_cast<size_t>(x)].close);
}

// An event marker answers the pointer within 3 px beyond its half-width, over the whole
// width of its lane's band; further out it does not.
TEST(ChartPanelTest, AnEventMarkIsHitWithinThreePixelsOfItsEdge) {
  Fixture f(R"({"instrument":7,"bars":"time:60","events":{"importance":"medium"}})");
  const int64_t now = kT0 + 10 * kMin;
  f.panel->apply_fund_snapshot(test::cpi_snapshot(kT0 + 5 * kMin), instrument(), f.style, now, f.scene);
  f.frame(chart_view(0, 0, 50, 1), now);
  const scene::EventsLayerState& lane = f.chart->state().candle.events;
  ASSERT_EQ(lane.hover.size(), 1u);
  const float x = lane.hover[0].x, half = lane.hover[0].radius, y = (lane.lane_rect[1] + lane.lane_rect[3]) / 2;
  const struct {
    float dx;
    bool hit;
  } cases[] = {{0, true}, {half, true}, {half + 2.5f, true}, {-(half + 2.5f), true}, {half + 3.5f, false}};
  for (const auto& c : cases) {
    const PanelHit h = f.panel->hit_test(x + c.dx, y);
    EXPECT_EQ(h.tag == kHitEventMark, c.hit) << c.dx;
    const auto card = f.panel->detail_at(x + c.dx, y);
    EXPECT_EQ(card && card->title == "CPI", c.hit) << c.dx << ": the event's card";
  }
}

// A lower pane's divider takes the pointer within three widths of its line (at least 2 px):
// the line of the pane the user works in is drawn twice as thick, so it takes twice as far.
TEST(ChartPanelTest, APaneDividerTakesThePointerWithinThreeLineWidths) {
  for (const bool active : {false, true}) {
    Fixture f(R"({"instrument":7,"bars":"time:60","panes":["volume","delta_hist"]})");
    f.frame(chart_view(0, 0, 100, 1), kT0 + 100 * kMin);
    ChartPanelState& st = f.chart->state();
    ASSERT_TRUE(st.candle.layout);
    const scene::CandleLayout& l = *st.candle.layout;
    ASSERT_EQ(l.key.sub_pane_count, 2u);
    if (active) st.candle.active_pane = l.key.kinds[1];
    const float line = active ? std::max(2 * l.scale, 2.0f) : std::max(l.scale, 1.0f);
    const float reach = std::max(3 * line, 2.0f);
    const float at = l.header_h + l.main_h + l.pane_splits[1];
    const float x = l.pane_x + l.pane_w / 2;
    for (const float dy : {0.0f, reach - 0.25f, -(reach - 0.25f)}) {
      const PanelHit h = f.panel->hit_test(x, at + dy);
      EXPECT_EQ(h.tag, 7u) << active << " " << dy;
      EXPECT_EQ(h.a, 1u) << active << " " << dy;
    }
    EXPECT_NE(f.panel->hit_test(x, at + reach + 0.25f).tag, 7u) << active;
  }
}

// A lower pane an indicator draws into is headed by the indicator's name; two indicators in
// one pane share its header, names two blanks apart, after the chart's own panes' headers.
TEST(ChartPanelTest, IndicatorPanesAreHeadedByTheIndicatorsNames) {
  const auto line = [](uint8_t pane) {
    std::vector<ChartLine> l(1);
    l[0].pane = pane;
    for (int64_t x = 0; x < 50; ++x) l[0].points.push_back({kBarIdBias + x, 50.0});
    return l;
  };
  const std::vector<ChartLine> rsi = line(1), mfi = line(1), sma = line(0);
  const struct {
    const char* settings;
    std::vector<std::pair<uint8_t, std::string>> titles;
  } cases[] = {
      {R"({"instrument":7,"bars":"time:60"})", {{1, "RSI 14  MFI 14"}}},
      {R"({"instrument":7,"bars":"time:60","panes":["volume"]})", {{50, "Volume"}, {1, "RSI 14  MFI 14"}}},
  };
  for (const auto& c : cases) {
    Fixture f(c.settings);
    ChartPanelState& st = f.chart->state();
    st.indicator_lines = {{"SMA 20", sma}, {"RSI 14", rsi}, {"MFI 14", mfi}};
    st.indicator_generation = 1;
    f.frame(chart_view(0, 0, 50, 1), kT0 + 50 * kMin);
    std::vector<std::pair<uint8_t, std::string>> got;
    for (const scene::PaneTitle& t : st.candle.pane_titles) got.emplace_back(t.kind, t.text);
    EXPECT_EQ(got, c.titles) << c.settings;
  }
}

// The text a slot shows.
std::string_view slot_text(const scene::PanelScene& s, uint32_t slot) {
  const scene::TextRun& t = s.texts.at(slot);
  return {reinterpret_cast<const char*>(s.text_bytes.data()) + t.text_off, t.text_len};
}

// A profile column of the view with rows at [lo, hi].
engine::ProfileColumn profile_of(engine::ProfileScope scope, int64_t lo, int64_t hi) {
  engine::ProfileColumn col;
  col.request.scope = scope;
  for (int64_t price = lo; price <= hi; ++price) {
    engine::ProfileRow r;
    r.price = price;
    r.cell.sell_volume = 5 + price % 3, r.cell.buy_volume = 4 + price % 5;
    r.cell.trades = 2;
    col.rows.push_back(r);
  }
  return col;
}

// The chart's profiles other than the per-session ones stand in titled columns right of
// the candles, with the value columns the settings name; the per-session ones lie over
// the bars. Header, titles and rows answer the hit test with the column's index in the
// chart's profile list.
TEST(ChartPanelTest, ProfilesStandInTitledColumnsBesideTheCandles) {
  Fixture f;
  auto view = chart_view(0, 0, 24, 3);
  auto& cols = std::get<engine::ChartSnapshot>(view.content).columns;
  cols.push_back(profile_of(engine::ProfileScope::CurrentBar, 10'000, 10'004));
  cols.push_back(profile_of(engine::ProfileScope::PerSession, 9'995, 10'010));
  cols.push_back(profile_of(engine::ProfileScope::Session, 9'995, 10'010));
  f.frame(view, kT0 + 24 * kMin);
  const ChartPanelState& st = f.chart->state();
  ASSERT_TRUE(st.candle.layout && st.candle.scale_valid);
  const scene::CandleLayout& l = *st.candle.layout;
  ASSERT_EQ(l.key.feed_count, 2u) << "the per-session profile is not a column";
  EXPECT_EQ(f.chart->parts().profiles.size(), 1u) << "it lies over the bars";

  const struct {
    uint32_t block;
    const char* scope;
    uint64_t column;
  } blocks[] = {{0, "This candle", 0}, {1, "Today", 2}};
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.scope);
    const scene::FeedBlock& fb = l.feeds[b.block];
    ASSERT_TRUE(fb.present);
    EXPECT_GE(fb.x, l.pane_x + l.pane_w) << "beside the candles, not over them";
    EXPECT_LE(fb.x + fb.width, l.axis_x) << "clear of the price scale";
    EXPECT_EQ(slot_text(f.scene, fb.t_label), b.scope);
    EXPECT_EQ(slot_text(f.scene, fb.t_titles), "Net");
    EXPECT_EQ(slot_text(f.scene, fb.t_titles + 1), "Total");
    const struct {
      float x, y;
      ChartZone zone;
      uint64_t second;
    } hits[] = {
        {fb.x + fb.width / 2, l.row / 2, ChartZone::ProfileHeader, 0},
        {fb.x + fb.net_w / 2, 1.5f * l.row, ChartZone::ProfileTitle, 0},
        {fb.x + fb.net_w + fb.col_w / 2, 1.5f * l.row, ChartZone::ProfileTitle, 2},
        {fb.x + fb.net_w / 2, float(scene::price_scale_y(st.candle.scale, 10'002)), ChartZone::ProfileColumn, 10'002},
    };
    for (const auto& h : hits) {
      const PanelHit got = f.panel->hit_test(h.x, h.y);
      EXPECT_EQ(got.tag, uint32_t(h.zone)) << h.x << ", " << h.y;
      EXPECT_EQ(got.a, b.column) << h.x << ", " << h.y;
      EXPECT_EQ(got.b, h.second) << h.x << ", " << h.y;
    }
  }
  EXPECT_EQ(st.candle.profile_rows[0], 5u) << "each row of the candle's profile";
  EXPECT_EQ(st.candle.profile_rows[1], 16u);

  // Other value columns: their titles, no net column.
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"profile_columns":["bid","count"]})")));
  f.frame(view, kT0 + 24 * kMin);
  const scene::CandleLayout& m = *st.candle.layout;
  EXPECT_EQ(m.feeds[0].net_w, 0);
  EXPECT_EQ(slot_text(f.scene, m.feeds[0].t_titles + 1), "Sold");
  EXPECT_EQ(slot_text(f.scene, m.feeds[0].t_titles + 2), "Trades");
  const PanelHit trades = f.panel->hit_test(m.feeds[0].x + 1.5f * m.feeds[0].col_w, 1.5f * m.row);
  EXPECT_EQ(trades.tag, uint32_t(ChartZone::ProfileTitle));
  EXPECT_EQ(trades.b, 16u);

  // Without profiles the chart has no columns and its candles take the width.
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"profiles":[]})")));
  cols.clear();
  view.stamp = 5;
  f.frame(view, kT0 + 24 * kMin);
  EXPECT_EQ(st.candle.layout->key.feed_count, 0u);
}

}  // namespace
}  // namespace qx::sdk
