// The chart panel's marks and overlays through its panel operations: fundamentals
// events, indicator lines and legend, tick traces and counters, hovers, the heat map's
// trades, drawings, orders, scrolling to now and each chart type's scene.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(ChartPanelTest, FundamentalsQueryFollowsTheEventsSettings) {
  Fixture f;
  f.frame(chart_view(0, 0, 24, 3), kT0 + 24 * kMin);
  const auto q = f.panel->fund_query();
  ASSERT_TRUE(q);
  EXPECT_LE(q->time_from, kT0);                             // the oldest candle is inside the span
  EXPECT_GT(q->time_to, kT0 + 24 * kMin + 24 * 60 * kMin);  // 24 h ahead by default
  EXPECT_TRUE(q->latest_only);                              // one version per event
  EXPECT_EQ(q->limit, 1024u);
  EXPECT_EQ(q->as_of_ns % (60 * 1'000'000'000LL), 0);  // live 0, else the replay minute
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"events":{"show":false}})")));
  EXPECT_FALSE(f.panel->fund_query());
}

int64_t g_query_clock_ns = 0;
int64_t query_clock() {
  return g_query_clock_ns;
}

// The query's window is placed on the clock at the query: before the first paint too,
// and moved on by the clock while nothing repaints.
TEST(ChartPanelTest, FundamentalsQueryWindowFollowsTheClock) {
  constexpr int64_t kH = 3'600'000'000'000;
  g_query_clock_ns = 1000 * 24 * kH + 10 * kH + 25 * kMin;
  set_fund_query_clock(&query_clock);
  Fixture f;
  const auto q = f.panel->fund_query();
  set_fund_query_clock(nullptr);
  ASSERT_TRUE(q) << "no paint yet";
  EXPECT_EQ(q->time_from, 998 * 24 * kH + 10 * kH) << "48 h back without candles, to the hour";
  EXPECT_EQ(q->time_to, 1001 * 24 * kH + 11 * kH) << "24 h ahead, the next hour";
  EXPECT_EQ(q->as_of_ns, 0);
  g_query_clock_ns += 2 * kH;
  set_fund_query_clock(&query_clock);
  const auto later = f.panel->fund_query();
  set_fund_query_clock(nullptr);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->time_to, 1001 * 24 * kH + 13 * kH);
}

// A fundamentals snapshot becomes the candle chart's event marks: each kept
// event's state and icon, its texts (not UTF-8: empty), the banner's countdown
// rebuilt once a second at most, and nothing with the events layer off.
TEST(ChartPanelTest, FundSnapshotBecomesEventMarks) {
  Fixture f(R"({"instrument":7,"bars":"time:60","events":{"importance":"medium"}})");
  const int64_t now = kT0 + 10 * kMin;
  constexpr int64_t kH = 3'600'000'000'000;
  FundSnapshot s;
  s.text =
      "CPIdetail\xff\xfe"
      "FOMC";
  struct Case {
    const char* what;
    int64_t time;
    uint8_t kind, importance, flags;
    int64_t actual, expected;
    uint32_t source;
    uint8_t state;
    char icon;
  };
  const Case cases[] = {
      {"due", now + kH, 4, 2, 0, kFundNoValue, kFundNoValue, 0, 0, 'A'},
      {"just past", now - 5 * kH, 6, 3, 0, kFundNoValue, kFundNoValue, 0, 1, 'E'},
      {"long past", now - 7 * kH, 7, 2, 0, kFundNoValue, kFundNoValue, 0, 4, 'D'},
      {"above expected", now - kH, 9, 2, kFundHasValues, 5, 3, 12, 2, '8'},
      {"below expected", now - kH, 9, 2, kFundHasValues, 1, 3, 10005, 3, '4'},
      {"a value missing", now - kH, 9, 2, kFundHasValues, kFundNoValue, 3, 20000, 4, 'F'},
      {"first special state", now + kH, 12, 2, kFundStateA | kFundStateB, 0, 0, 0, 6, '!'},
      {"second special state", now + kH, 13, 2, kFundStateB, 0, 0, 0, 5, 'C'},
      {"unknown kind", now + kH, 99, 2, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    FundSnapshotEvent e;
    e.time_ns = c.time, e.kind = c.kind, e.importance = c.importance, e.flags = c.flags;
    e.actual = c.actual, e.expected = c.expected, e.source = c.source;
    e.key = s.events.size() + 1;
    e.title_at = 0, e.title_len = 3;    // "CPI"
    e.detail_at = 9, e.detail_len = 2;  // not UTF-8
    s.events.push_back(e);
  }
  FundSnapshotEvent small;  // below the chart's minimum importance
  small.importance = 1;
  s.events.push_back(small);
  s.banner = "FOMC";
  s.banner_ns = now + 90'000'000'000;
  f.panel->apply_fund_snapshot(s, instrument(), f.style, now, f.scene);
  const ChartEvents& ev = f.chart->state().events;
  ASSERT_EQ(ev.markers.size(), std::size(cases));
  for (const Case& c : cases) {
    const auto it = std::find_if(ev.markers.begin(), ev.markers.end(), [&](const FundMarker& m) {
      return m.kind == c.kind && m.time_ns == c.time && (c.kind != 9 || m.state == c.state);
    });
    ASSERT_NE(it, ev.markers.end()) << c.what;
    EXPECT_EQ(it->state, c.state) << c.what;
    EXPECT_EQ(it->icon, c.icon) << c.what;
    EXPECT_EQ(it->title, "CPI") << c.what;
    EXPECT_EQ(it->detail, "") << c.what;
  }
  EXPECT_TRUE(std::is_sorted(ev.markers.begin(), ev.markers.end(),
                             [](const FundMarker& a, const FundMarker& b) { return a.time_ns < b.time_ns; }));
  EXPECT_EQ(ev.countdown, "FOMC " + core::format_relative_duration(90'000'000'000));
  const scene::EventsLayerState& layer = f.chart->state().candle.events;
  ASSERT_EQ(layer.marks.size(), std::size(cases));
  EXPECT_EQ(layer.upcoming, s.banner_ns);
  EXPECT_EQ(layer.upcoming_label, ev.countdown);

  // Within the same second nothing is rebuilt; the next second is.
  ChartEvents copy = ev;
  EXPECT_FALSE(events_countdown_refresh(copy, f.chart->state().revision, now + 400'000'000, true));
  EXPECT_TRUE(events_countdown_refresh(copy, f.chart->state().revision, now + 1'000'000'000, true));
  EXPECT_EQ(copy.countdown, "FOMC " + core::format_relative_duration(89'000'000'000));
  EXPECT_TRUE(events_countdown_refresh(copy, f.chart->state().revision, now + 1'000'000'000, false));
  EXPECT_EQ(copy.countdown, "") << "the upcoming line is off";

  // With the events layer off the candle scene gets no marks, and switched on
  // again before the next snapshot it shows none of the old ones.
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"events":{"show":false}})")));
  EXPECT_TRUE(ev.markers.empty());
  EXPECT_FALSE(ev.banner);
  EXPECT_EQ(ev.countdown, "");
  const engine::ViewSlot v = chart_view(0, 0, 50, 1);
  f.frame(v, now);
  EXPECT_TRUE(f.chart->state().candle.events.marks.empty());
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"events":{"show":true}})")));
  f.frame(v, now);
  EXPECT_TRUE(f.chart->state().candle.events.marks.empty());
  EXPECT_FALSE(f.chart->state().candle.events.upcoming);
  f.panel->apply_fund_snapshot(s, instrument(), f.style, now, f.scene);
  EXPECT_EQ(f.chart->state().candle.events.marks.size(), std::size(cases)) << "the next snapshot builds them again";
}

// The data mark holds while the chart's need stays; a new bar type or
// instrument reads 0 until data of the new need arrives.
TEST(ChartPanelTest, DataMarkFollowsTheNeed) {
  Fixture f(R"({"instrument":7,"bars":"time:5"})");
  EXPECT_EQ(chart_data_mark(f.chart->state()), 0u) << "no data yet";
  f.frame(chart_view(0, 0, 24, 3), kT0 + 24 * kMin);
  EXPECT_EQ(chart_data_mark(f.chart->state()), 24u);
  const struct {
    const char* change;
    uint64_t after;
  } cases[] = {
      {R"({"events":{"show":false}})", 24},  // not the need
      {R"({"bars":"time:10"})", 0},
      {R"({"instrument":8})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    Fixture g(R"({"instrument":7,"bars":"time:5"})");
    g.frame(chart_view(0, 0, 24, 3), kT0 + 24 * kMin);
    ASSERT_FALSE(g.panel->apply_settings_json(parse(c.change)));
    EXPECT_EQ(chart_data_mark(g.chart->state()), c.after);
  }
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"bars":"time:10"})")));
  f.frame(chart_view(0, 0, 30, 4), kT0 + 30 * kMin);
  EXPECT_EQ(chart_data_mark(f.chart->state()), 30u) << "data of the new need";
}

// After a change of bar type the host keeps handing over the old record's view until
// the new one is in: its bars are drawn, but they are not data of the new need, so the
// chart does not count them (a tick chart that starts empty still says it waits).
TEST(ChartPanelTest, DataMarkIgnoresTheOldRecordsBarsAfterANewBarType) {
  Fixture f(R"({"instrument":7,"bars":"time:5"})");
  const engine::ViewSlot old_view = chart_view(0, 0, 24, 3);
  f.frame(old_view, kT0 + 24 * kMin);
  ASSERT_EQ(chart_data_mark(f.chart->state()), 24u);
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"bars":"tick:100"})")));
  f.panel->view_answers_need(0, false);
  f.frame(old_view, kT0 + 25 * kMin);
  EXPECT_EQ(chart_data_mark(f.chart->state()), 0u) << "the old bar type's bars";
  f.panel->view_answers_need(1, true);  // another position's record says nothing of the main view
  f.frame(old_view, kT0 + 26 * kMin);
  EXPECT_EQ(chart_data_mark(f.chart->state()), 0u);
  f.panel->view_answers_need(0, true);
  f.frame(chart_view(0, 0, 3, 4), kT0 + 27 * kMin);
  EXPECT_EQ(chart_data_mark(f.chart->state()), 3u) << "bars of the new need";
}

TEST(ChartPanelTest, PerSessionProfilesGetTheirSessionTimes) {
  Fixture f;
  auto view = chart_view(0, 0, 24, 3);
  auto& snap = std::get<engine::ChartSnapshot>(view.content);
  snap.columns.resize(3);
  snap.columns[1].request.scope = engine::ProfileScope::PerSession;
  snap.columns[2].request.scope = engine::ProfileScope::PerSession;
  f.frame(view, kT0 + 24 * kMin);
  const auto& sp = f.chart->state().session_profiles;
  ASSERT_EQ(sp.size(), 2u);
  EXPECT_EQ(sp[0].column, 1u);
  constexpr int64_t kDay = 86'400'000'000'000;
  const int64_t day_end = (kT0 / kDay + 1) * kDay;  // a UTC session of the whole day
  EXPECT_EQ(sp[0].close_ns, day_end);
  EXPECT_EQ(sp[0].open_ns, day_end - kDay);
  EXPECT_EQ(sp[1].close_ns, day_end - kDay);
}

// An event mark answers the chart's hit test as an event mark with the event's
// key, and gives the event's card: the whole card when the snapshot carried the
// event's record, else its title and time. A point above the lane is no mark.
TEST(ChartPanelTest, AnEventMarkGivesItsEventsCard) {
  Fixture f(R"({"instrument":7,"bars":"time:60","events":{"importance":"medium"}})");
  const int64_t now = kT0 + 10 * kMin;
  core::FundQueryResult r;
  r.text = "CPI";
  core::FundEvent e;
  e.id = 41;
  e.time_ns = kT0 + 5 * kMin;
  e.kind = 1;  // economic: the card tells actual, expected and before
  e.importance = 3;
  e.title_len = 3;
  e.actual = 52;
  e.expected = e.before = e.revised_before = INT64_MIN;
  r.events.push_back(e);
  FundSnapshot s;
  s.text = r.text;
  FundSnapshotEvent m;
  m.time_ns = e.time_ns, m.key = e.id, m.kind = e.kind, m.importance = e.importance;
  m.title_at = 0, m.title_len = 3;
  s.events.push_back(m);
  const auto view = chart_view(0, 0, 50, 1);
  for (const bool record : {true, false}) {
    SCOPED_TRACE(record ? "with the record" : "without it");
    s.result = record ? &r : nullptr;
    f.panel->apply_fund_snapshot(s, instrument(), f.style, now, f.scene);
    f.frame(view, now);
    const scene::EventsLayerState& lane = f.chart->state().candle.events;
    ASSERT_EQ(lane.hover.size(), 1u);
    const float x = lane.hover[0].x, y = (lane.lane_rect[1] + lane.lane_rect[3]) / 2;
    const PanelHit h = f.panel->hit_test(x, y);
    EXPECT_EQ(h.tag, kHitEventMark);
    EXPECT_EQ(h.a, 41u);
    EXPECT_NE(f.panel->hit_test(x, lane.lane_rect[1] - 20).tag, kHitEventMark);
    const auto card = f.panel->detail_at(x, y);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title, "CPI");
    const bool actual = std::any_of(card->lines.begin(), card->lines.end(),
                                    [](const std::string& l) { return l.rfind("Actual: ", 0) == 0; });
    EXPECT_EQ(actual, record);
    if (!record) EXPECT_EQ(card->lines.size(), 1u) << "the time alone";
    // An order line drawn through the lane: beside the mark the line answers, on it the mark.
    const ChartPanelState& st = f.chart->state();
    ASSERT_TRUE(st.candle.scale_valid);
    TradeSnapshot orders;
    orders.account = "paper";
    orders.synced = orders.armed = true;
    orders.last_price = 10'000;
    OverlayOrder o;
    o.id = 5;
    o.price = std::llround(scene::price_scale_value_at_y(st.candle.scale, y));
    o.quantity = 1;
    o.side = kSideBuy;
    orders.orders.push_back(o);
    f.panel->set_orders(std::make_shared<TradeSnapshot>(orders));
    f.frame(view, now);
    ASSERT_EQ(lane.hover.size(), 1u);
    EXPECT_EQ(f.panel->hit_test(lane.hover[0].x + 60, y).tag, uint32_t(ChartZone::PlotItem));
    EXPECT_EQ(f.panel->hit_test(lane.hover[0].x, y).tag, kHitEventMark);
    f.panel->set_orders(nullptr);
  }
}

TEST(ChartPanelTest, IndicatorLinesReachTheSceneAndTheLegend) {
  Fixture f;
  std::vector<ChartLine> sma(1);
  sma[0].name = "sma";
  sma[0].series_id = 0;
  for (int64_t x = 0; x < 300; ++x) sma[0].points.push_back({kBarIdBias + x, 10'000.0 + static_cast<double>(x % 9)});
  ChartPanelState& st = f.chart->state();
  st.indicator_lines.push_back({"SMA 3", sma});
  st.indicator_generation = 1;
  const auto view = chart_view(0, 0, 300, 5);
  f.frame(view, kT0);
  ASSERT_EQ(st.candle.series.size(), 1u);
  EXPECT_EQ(st.candle.series[0].points.size(), 300u);
  ASSERT_EQ(st.legend_count, 1u);
  EXPECT_EQ(st.legend[0].text, "SMA 3  100.02");  // the newest bar, 299: 10,000 + 299 mod 9 ticks
  EXPECT_NE(scene::scene_dump(f.scene).find("SMA 3  100.02"), std::string::npos);
  f.clear_dirty();
  f.frame(view, kT0);
  EXPECT_EQ(scene::scene_dirty_count(f.scene), 0u);
}

// A line without a colour of its own is drawn in the look's palette; after a switch of look
// its legend entry is written in the new palette too, though bar and indicators stay.
TEST(ChartPanelTest, TheLegendFollowsASwitchOfLook) {
  Fixture f;
  // Two lines: the second takes the palette's second colour, the look's accent.
  std::vector<ChartLine> bands(2);
  for (size_t i = 0; i < bands.size(); ++i) {
    bands[i].name = i == 0 ? "upper" : "lower";
    bands[i].series_id = uint32_t(i);
    bands[i].color = 0;
    for (int64_t x = 0; x < 300; ++x) bands[i].points.push_back({kBarIdBias + x, 10'000.0 + double(i)});
  }
  ChartPanelState& st = f.chart->state();
  st.indicator_lines.push_back({"Bands", bands});
  st.indicator_generation = 1;
  const auto view = chart_view(0, 0, 300, 5);
  f.frame(view, kT0);
  ASSERT_EQ(st.legend_count, 2u);
  EXPECT_EQ(st.legend[1].color, f.style.series_colors[1]);
  const auto themes = scene::builtin_themes();
  const auto other = std::find_if(themes.begin(), themes.end(), [&](const scene::Theme& t) {
    return scene::chart_style_from_theme(t, false).series_colors[1] != f.style.series_colors[1];
  });
  ASSERT_NE(other, themes.end());
  f.style = scene::chart_style_from_theme(*other, false);
  f.frame(view, kT0);
  ASSERT_EQ(st.legend_count, 2u);
  EXPECT_EQ(st.legend[1].color, f.style.series_colors[1]);
}

// The legend reads the bar under the pointer while the pointer is over the
// price pane, and the newest bar while it is not: below the pane, or anywhere
// with the crosshair off.
TEST(ChartPanelTest, LegendShowsTheNewestBarOffThePricePane) {
  struct Case {
    const char* settings;
    bool below_pane;  // the pointer under the price pane, else over it
    const char* text;
  } cases[] = {
      {R"({"instrument":7,"bars":"time:60"})", false, nullptr},  // the hovered bar's value
      {R"({"instrument":7,"bars":"time:60"})", true, "SMA 3  100.01"},
      {R"({"instrument":7,"bars":"time:60","nav":{"crosshair":"off"}})", false, "SMA 3  100.01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + (c.below_pane ? " below" : " over"));
    Fixture f(c.settings);
    std::vector<ChartLine> sma(1);
    sma[0].name = "sma";
    sma[0].series_id = 0;
    // 10,000 + 1 tick at the newest bar (299), 10,000 + 8 ticks at every other bar.
    for (int64_t x = 0; x < 300; ++x) sma[0].points.push_back({kBarIdBias + x, x == 299 ? 10'001.0 : 10'008.0});
    ChartPanelState& st = f.chart->state();
    st.indicator_lines.push_back({"SMA 3", sma});
    st.indicator_generation = 1;
    const auto view = chart_view(0, 0, 300, 5);
    f.frame(view, kT0);
    ASSERT_TRUE(st.candle.layout);
    const scene::CandleLayout& l = *st.candle.layout;
    PanelEvent move;
    move.kind = PanelEventKind::RawMove;
    move.x = l.pane_x + l.pane_w * 0.3f;
    move.y = c.below_pane ? l.header_h + l.main_h + 2 : l.header_h + l.main_h * 0.5f;
    f.panel->handle_event(move, nullptr);
    f.frame(view, kT0);
    ASSERT_EQ(st.legend_count, 1u);
    EXPECT_EQ(st.legend[0].text, c.text ? c.text : "SMA 3  100.08");
  }
}

// One-trade bars after the main view feed the tick ring; a batch of more than
// 256 trades is a catch-up and leaves the live marker alone.
TEST(ChartPanelTest, TickTraceRingAndLiveMarker) {
  Fixture f(R"({"instrument":7,"bars":"time:60","tick_trace":{"on":true}})");
  std::vector<PanelDataNeed> needs;
  f.panel->data_needs(needs);
  ASSERT_EQ(needs.size(), 2u);
  EXPECT_EQ(needs[1].chart.spec.kind, 1u);
  EXPECT_EQ(needs[1].chart.bar_count, 20'000u);
  const auto main = chart_view(0, 0, 50, 1);
  const int64_t now = kT0 + 1000 * kMin;
  auto ticks = chart_view(0, 0, 300, 1, 4);
  std::get<engine::ChartSnapshot>(ticks.content).header.newest_change_ns = now - 1'000'000;
  const engine::ViewSlot* views[] = {&main, &ticks};
  f.panel->paint_views(views, instrument(), f.style, now, f.scene);
  const ChartPanelState& st = f.chart->state();
  EXPECT_EQ(st.tick.len, 300u);
  EXPECT_EQ(st.tick.last_recv_ns, 0);
  auto more = chart_view(0, 295, 310, 2, 4);  // five seen again, ten new
  std::get<engine::ChartSnapshot>(more.content).header.newest_change_ns = now - 1'000'000;
  views[1] = &more;
  f.panel->paint_views(views, instrument(), f.style, now, f.scene);
  EXPECT_EQ(st.tick.len, 310u);
  EXPECT_EQ(st.tick.last_recv_ns, now - 1'000'000);
  auto rebuilt = chart_view(0, 0, 20, 3, 5);  // a new epoch starts the ring over
  views[1] = &rebuilt;
  f.panel->paint_views(views, instrument(), f.style, now, f.scene);
  EXPECT_EQ(st.tick.len, 20u);
  EXPECT_FALSE(scene::scene_has_nan(f.scene));
}

TEST(ChartPanelTest, OtherModesNoteTheirBarCount) {
  Fixture f(R"({"instrument":7,"bars":"tick:100","chart_type":"footprint"})");
  engine::ViewSlot v;
  engine::FootprintSnapshot fp;
  fp.columns.resize(5);
  v.content = std::move(fp);
  f.frame(v, kT0);
  const ChartPanelState& st = f.chart->state();
  EXPECT_EQ(noted_bar_count(st.bar_note, 7, {1, 100, 0}), 5u);
  EXPECT_EQ(noted_bar_count(st.bar_note, 7, {1, 200, 0}), 0u);
  EXPECT_FALSE(f.scene.quads.empty());  // the footprint mode draws its frame
}

TEST(ChartPanelTest, HoverTextsOfIcebergsAndAcceptance) {
  Fixture f(R"({"instrument":7,"bars":"time:60","panes":["acceptance"]})");
  f.frame(chart_view(0, 0, 100, 1), kT0);
  ChartPanelState& st = f.chart->state();
  ASSERT_TRUE(st.candle.layout);
  const float line = static_cast<float>(scene::price_scale_y(st.candle.scale, 10'010));
  st.iceberg_marks = {{10'010, 5, 3, 0}, {10'012, 7, 1, 1}};
  const float x = st.candle.layout->pane_x + 50;
  EXPECT_FALSE(f.panel->hover_text(x, line - 17 - 3 * static_cast<float>(st.candle.scale.density)));
  const auto below = f.panel->hover_text(x, line + 5);
  ASSERT_TRUE(below);
  EXPECT_EQ(below->rfind("ICEBERG on the buy side at 100.10.", 0), 0u) << *below;
  EXPECT_FALSE(f.panel->hover_text(st.candle.layout->pane_x + st.candle.layout->pane_w + 1, line));

  st.acceptance_rect = scene::Rect{0, 400, 600, 60};
  st.acceptance_entries = {{100, 4, 10'005, 12, 3, 0, true}};
  const auto acc = f.panel->hover_text(103, 420);
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->rfind("Acceptance 100.05: buying ", 0), 0u) << *acc;
  EXPECT_EQ(acc->find("prices compared"), std::string::npos);  // a count of 0 says nothing
  EXPECT_FALSE(f.panel->hover_text(110, 420) && f.panel->hover_text(110, 420)->rfind("Acceptance", 0) == 0);
}

// The heat map's own view holds the book only: the trades its dots, the deep view's chips
// and labels and its volume strip draw are asked for beside it, clusters by aggressor
// first, then the strip's one-second buckets; the heat stream stays the first need.
TEST(ChartPanelTest, TheHeatMapAsksForItsTrades) {
  struct Case {
    const char* heat;
    std::vector<uint32_t> groupings;  // of the trade needs after the heat need, in order
  };
  const Case cases[] = {
      {R"({})", {1}},
      {R"({"dots":false,"mode":"classic"})", {}},
      {R"({"dots":false,"mode":"classic","volume":true})", {2}},
      {R"({"volume":true})", {1, 2}},
      {R"({"dots":false,"chips":false})", {1}},
      {R"({"dots":false,"chips":false,"labels":false,"volume":true})", {2}},
  };
  for (const Case& c : cases) {
    Fixture f(std::string(R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders","heat":)") + c.heat + "}");
    std::vector<PanelDataNeed> needs;
    f.panel->data_needs(needs);
    ASSERT_FALSE(needs.empty()) << c.heat;
    EXPECT_EQ(needs[0].kind, engine::NeedKind::Heat) << c.heat;
    EXPECT_EQ(f.chart->heat_need_index(), 0u);
    std::vector<uint32_t> groupings;
    for (size_t i = 1; i < needs.size(); ++i) {
      EXPECT_EQ(needs[i].kind, engine::NeedKind::Prints) << c.heat;
      EXPECT_EQ(needs[i].instruments, std::vector<uint32_t>{7}) << c.heat;
      groupings.push_back(needs[i].prints.grouping);
      if (needs[i].prints.grouping == 2) EXPECT_EQ(needs[i].prints.bucket_ms, 1'000u) << c.heat;
    }
    EXPECT_EQ(groupings, c.groupings) << c.heat;
  }
}

TEST(ChartPanelTest, TheVisibleWindowReachesTheDataNeedAtMostEvery70ms) {
  Fixture f(R"({"instrument":7,"bars":"time:60","profiles":["visible"]})");
  const auto view = chart_view(0, 0, 500, 1);
  f.frame(view, kT0);
  f.frame(view, kT0 + 1);  // the first frame laid the axis out; this one commits its window at once
  std::vector<PanelDataNeed> needs;
  f.panel->data_needs(needs);
  const engine::ChartNeed& c = needs[0].chart;
  ASSERT_EQ(c.has_visible, 1);
  EXPECT_EQ(c.visible_last, static_cast<uint64_t>(kBarIdBias + 499));
  EXPECT_LT(c.visible_first, c.visible_last);
  ASSERT_TRUE(c.zoom_range);
  EXPECT_LT(c.zoom_range->first, c.zoom_range->second);
  const uint64_t first = c.visible_first;
  ChartPanelState& st = f.chart->state();
  st.candle.axis_auto.enabled = false;
  st.candle.view.offset -= 50;  // scrolled back
  f.frame(view, kT0 + 2);
  EXPECT_TRUE(st.needs.pending);
  EXPECT_TRUE(f.panel->wants_frame());
  f.panel->data_needs(needs);
  EXPECT_EQ(needs[0].chart.visible_first, first);  // not yet
  f.frame(view, kT0 + 2 + 70'000'000);
  f.panel->data_needs(needs);
  EXPECT_LT(needs[0].chart.visible_first, first);
  EXPECT_FALSE(st.needs.pending);
}

TEST(ChartPanelTest, DrawingToolbarAndTheDrawingsMapping) {
  Fixture f;
  f.frame(chart_view(0, 0, 120, 1), kT0);
  ChartPanelState& st = f.chart->state();
  EXPECT_TRUE(st.drawings.has_pane);
  ASSERT_EQ(st.drawings.bars.size(), 120u);  // no drawings yet and no slots: taken once
  auto t = f.panel->drawing_tools();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->tool, "");
  EXPECT_EQ(t->magnet, "off");
  EXPECT_FALSE(t->can_undo);
  EXPECT_FALSE(t->can_redo);
  drawstate_add_hline(st.drawings, kT0 + 50 * kMin, 10'010);
  st.drawings.active_tool = 0;
  st.drawings.magnet = MagnetMode::Strong;
  t = f.panel->drawing_tools();
  EXPECT_EQ(t->drawings, 1u);
  EXPECT_EQ(t->tool, "trend");
  EXPECT_EQ(t->magnet, "strong");
  EXPECT_TRUE(t->can_undo);
  st.drawings.gesture.tag = DrawGesture::Tag::Moving;  // no undo while a gesture runs
  EXPECT_FALSE(f.panel->drawing_tools()->can_undo);
  st.drawings.gesture.tag = DrawGesture::Tag::None;
  f.frame(chart_view(0, 0, 121, 2), kT0 + kMin);
  EXPECT_EQ(st.drawings.bars.size(), 121u);  // with drawings the slots follow the bars
}

// A preset that comes before any price (a chart just made or started again) keeps the
// bars until the first prices size it: sized from nothing, its box of 10 ticks would be
// under a pixel on a market of thousands. A bar type given after it wins; "tick1" needs
// no prices.
TEST(ChartPanelTest, BarBuilderPresetsSizeFromThePricesSeen) {
  const auto& bars = [](Fixture& f) -> const BarType& { return f.chart->state().settings.data.bars; };
  {
    Fixture f;
    ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"builder":"range"})")));
    EXPECT_EQ(bars(f).kind, 0u);  // no prices yet: still the 1-minute bars
    EXPECT_EQ(bars(f).param, 60u);
    f.frame(chart_view(0, 0, 24, 3), kT0);  // prices 99.90 to 100.40: a span of 50 ticks
    EXPECT_EQ(bars(f).kind, 4u);
    EXPECT_EQ(bars(f).param, 2u);  // 50 / 30 rounded up to 1-2-5
    EXPECT_TRUE(f.chart->state().settings.waiting_builder.empty());
    ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"builder":"pnf"})")));
    EXPECT_EQ(bars(f).kind, 7u);   // prices known: at once
    EXPECT_EQ(bars(f).param, 2u);  // 50 / 40
    EXPECT_EQ(bars(f).param2, 3);
  }
  {
    Fixture f;
    ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"builder":"renko"})")));
    ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"bars":"time:300"})")));
    f.frame(chart_view(0, 0, 24, 3), kT0);
    EXPECT_EQ(bars(f).kind, 0u);
    EXPECT_EQ(bars(f).param, 300u);
  }
  {
    Fixture f;
    ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"builder":"tick1"})")));
    EXPECT_EQ(bars(f).kind, 1u);
    EXPECT_EQ(bars(f).param, 1u);
  }
}

TEST(ChartPanelTest, AnotherInstrumentsViewIsNeverDrawn) {
  Fixture f;
  auto view = chart_view(0, 0, 50, 1);
  std::get<engine::ChartSnapshot>(view.content).instrument_id = 7;
  f.frame(view, kT0);
  EXPECT_EQ(f.chart->state().candle_bars.size(), 50u);
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"instrument":8})")));
  auto old = chart_view(0, 0, 51, 2);
  std::get<engine::ChartSnapshot>(old.content).instrument_id = 7;  // not resubscribed yet
  f.frame(old, kT0);
  EXPECT_TRUE(f.chart->state().candle_bars.empty());
  EXPECT_EQ(f.chart->state().mirror.bytes_held, 0);
  EXPECT_EQ(f.chart->state().dropped_views, 0u);
}

// A tick chart counts the trades of its forming bar while its view holds bars;
// a view without bars, or another instrument's, shows no count, and the count
// comes back with the next bars.
TEST(ChartPanelTest, TheTickCounterGoesWithTheBarsView) {
  Fixture f(R"({"instrument":7,"bars":"tick:100"})");
  auto view = chart_view(0, 0, 20, 1);
  auto& bars = std::get<engine::ChartSnapshot>(view.content).bars;
  bars.back().forming = 1;
  bars.back().trades = 37;
  f.frame(view, kT0);
  EXPECT_EQ(f.chart->state().tick_counter, (TickCounter{37, 100, 0}));
  EXPECT_EQ(f.chart->state().candle.bar_progress.quotes, 0);

  engine::ViewSlot empty;
  empty.stamp = 2;
  f.frame(empty, kT0);
  EXPECT_EQ(f.chart->state().tick_counter, TickCounter{});
  EXPECT_EQ(f.chart->state().candle.bar_progress.quotes, 2) << "absent";

  f.frame(view, kT0);
  EXPECT_EQ(f.chart->state().tick_counter, (TickCounter{37, 100, 0}));
  auto other = chart_view(0, 0, 20, 3);
  std::get<engine::ChartSnapshot>(other.content).instrument_id = 8;
  std::get<engine::ChartSnapshot>(other.content).bars.back().forming = 1;
  f.frame(other, kT0);
  EXPECT_EQ(f.chart->state().tick_counter, TickCounter{});
}

// Switching the chart from tick bars to time bars takes the count out of the header.
TEST(ChartPanelTest, SwitchingToTimeBarsTakesTheTickCountAway) {
  Fixture f(R"({"instrument":7,"bars":"tick:100"})");
  auto view = chart_view(0, 0, 20, 1);
  auto& bars = std::get<engine::ChartSnapshot>(view.content).bars;
  bars.back().forming = 1;
  bars.back().trades = 37;
  f.frame(view, kT0);
  ASSERT_EQ(f.chart->state().candle.bar_progress.done, 37u);
  ASSERT_EQ(f.chart->state().candle.bar_progress.quotes, 0);

  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"bars":"time:60"})")));
  auto timed = chart_view(0, 0, 20, 2);
  std::get<engine::ChartSnapshot>(timed.content).bars.back().forming = 1;
  f.frame(timed, kT0);
  EXPECT_EQ(f.chart->state().tick_counter, TickCounter{});
  EXPECT_EQ(f.chart->state().candle.bar_progress.quotes, 2) << "no count on time bars";
}

// While the account hands it a snapshot a chart of candles or a footprint asks for every
// frame, an empty snapshot too; a profile does not, nor a chart without one.
TEST(ChartPanelTest, OrdersOnTheChartAskForEveryFrame) {
  Fixture f;
  const auto view = chart_view(0, 0, 50, 1);
  int64_t t = kT0;
  f.frame(view, t);
  for (int i = 0; i < 400 && f.panel->wants_frame(); ++i) f.frame(view, t += 16'000'000);
  ASSERT_FALSE(f.panel->wants_frame()) << "a chart at rest";
  TradeSnapshot orders;
  orders.last_price = 10'000;
  f.panel->set_orders(std::make_shared<TradeSnapshot>(orders));
  EXPECT_TRUE(f.panel->wants_frame()) << "nothing on this instrument, a snapshot all the same";
  orders.orders.push_back(OverlayOrder{});
  f.panel->set_orders(std::make_shared<TradeSnapshot>(orders));
  EXPECT_TRUE(f.panel->wants_frame());
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"chart_type":"footprint"})")));
  EXPECT_TRUE(f.panel->wants_frame());
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"chart_type":"tpo"})")));
  for (int i = 0; i < 400 && f.panel->wants_frame(); ++i) f.frame(view, t += 16'000'000);
  EXPECT_FALSE(f.panel->wants_frame()) << "a profile at rest";
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"chart_type":"candle"})")));
  f.panel->set_orders(nullptr);
  for (int i = 0; i < 400 && f.panel->wants_frame(); ++i) f.frame(view, t += 16'000'000);
  EXPECT_FALSE(f.panel->wants_frame());
}

TEST(ChartPanelTest, ABrokenViewIsDroppedAndCounted) {
  Fixture f;
  f.frame(chart_view(0, 0, 300, 5), kT0);
  auto broken = chart_view(0, 0, 301, 6);
  std::get<engine::ChartSnapshot>(broken.content).bars[100].index += 7;  // ids no longer consecutive
  f.frame(broken, kT0);
  f.frame(broken, kT0);  // the same view again is not counted again
  EXPECT_EQ(f.chart->state().dropped_views, 1u);
  EXPECT_EQ(f.chart->state().candle_bars.size(), 300u);  // still the last good bars
  auto reversed = chart_view(0, 0, 10, 7);
  auto& snap = std::get<engine::ChartSnapshot>(reversed.content);
  std::swap(snap.ids.series_first_id, snap.ids.series_end_id);  // a series ending before it starts
  f.frame(reversed, kT0);
  EXPECT_EQ(f.chart->state().dropped_views, 2u);
  EXPECT_EQ(f.chart->state().candle_bars.size(), 300u);
}

TEST(ChartPanelTest, ScrollToNowEasesOverFourHundredMilliseconds) {
  Fixture f;
  const auto view = chart_view(0, 0, 500, 5);
  f.frame(view, kT0);
  f.chart->state().candle.view.offset = -200;
  f.chart->state().candle.axis_auto.enabled = false;
  PanelEvent e;
  e.kind = PanelEventKind::Command;
  e.text = "chart.scroll_to_now";
  f.panel->handle_event(e, nullptr);
  EXPECT_TRUE(f.panel->wants_frame());
  f.frame(view, kT0 + 1'000'000);
  const size_t midway = f.chart->state().candle.first_visible;
  f.frame(view, kT0 + 401'000'000);
  EXPECT_FALSE(f.chart->state().live.running);
  EXPECT_GT(f.chart->state().candle.view.offset, 0);
  // The frame that ends the ease draws the candles where it ends: a chart that gets no
  // further frame (a quiet market, a paused replay) does not stay short of the edge.
  EXPECT_FALSE(f.panel->wants_frame());
  const size_t last = f.chart->state().candle.first_visible;
  EXPECT_GT(last, midway + 100);
  f.frame(view, kT0 + 402'000'000);
  EXPECT_EQ(f.chart->state().candle.first_visible, last);
}

// Each chart type's view as commands and input reach it: the axes are the
// scene's own, the plot size is (0, 0) until the scene was laid out and then
// the scene's, and the heat map offers no bar view.
TEST(ChartPanelTest, ViewAccessReachesTheSceneOfEachChartType) {
  struct Case {
    const char* type;
    ChartViewKind kind;
  };
  const Case cases[] = {{"candle", ChartViewKind::Candle},
                        {"footprint", ChartViewKind::Footprint},
                        {"tpo", ChartViewKind::Tpo},
                        {"resting_orders", ChartViewKind::RestingOrders}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Fixture f(std::string(R"({"instrument":7,"bars":"time:60","chart_type":")") + c.type + "\"}");
    ChartParts& p = f.chart->parts();
    ChartPanelState& st = f.chart->state();
    p.nav.view_kind = c.kind;
    ChartViewAccess* v = active_view(p.nav);
    if (c.kind == ChartViewKind::RestingOrders) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->plot_size(), (PlotSize{0, 0}));
    const scene::TimeAxisView* axis = c.kind == ChartViewKind::Candle      ? &st.candle.view
                                      : c.kind == ChartViewKind::Footprint ? &p.fp.axis
                                                                           : &p.tpo.axis;
    EXPECT_EQ(&v->time_axis(), axis);
    EXPECT_EQ(&v->time_axis_mut(), axis);
    EXPECT_EQ(&v->price_axis(), &v->price_axis_mut());

    engine::ViewSlot view;
    if (c.kind == ChartViewKind::Candle) view = chart_view(0, 0, 50, 5);
    if (c.kind == ChartViewKind::Footprint) {
      engine::FootprintSnapshot fp;
      fp.columns.resize(5);
      view.content = std::move(fp);
    }
    if (c.kind == ChartViewKind::Tpo) view = test::wired_tpo(5);
    view.stamp = 5;
    f.frame(view, kT0);
    const PlotSize want = c.kind == ChartViewKind::Candle ? PlotSize{st.candle.layout->axis_x, st.candle.layout->main_h}
                          : c.kind == ChartViewKind::Footprint ? PlotSize{p.fp.layout.axis_x, p.fp.layout.pane_h}
                                                               : PlotSize{900, 500};
    EXPECT_GT(want.width, 0);
    EXPECT_GT(want.height, 0);
    EXPECT_EQ(v->plot_size(), want);
    EXPECT_LE(v->plot_size().width, 900);
    EXPECT_LE(v->plot_size().height, 500);
  }
}

// "Go to now" eases from where the view on screen stands: a profile chart
// scrolled back must not jump to the candle view's offset first.
TEST(ChartPanelTest, ScrollToNowStartsFromTheViewOnScreen) {
  Fixture f(R"({"instrument":7,"bars":"time:60","chart_type":"tpo"})");
  const engine::ViewSlot view = test::wired_tpo(5);
  f.frame(view, kT0);
  ChartParts& p = f.chart->parts();
  f.chart->state().candle.view.offset = 40;
  p.tpo.axis.offset = -7;
  PanelEvent e;
  e.kind = PanelEventKind::Command;
  e.text = "chart.scroll_to_now";
  f.panel->handle_event(e, nullptr);
  ASSERT_TRUE(f.chart->state().live.running);
  EXPECT_EQ(f.chart->state().live.start_offset, -7);
}

// The application's order size reaches the chart's ticket orders as it is handed,
// in every mode, whatever the instrument's lot: 250 on a lot of 100 stays 250.
TEST(ChartPanelTest, TheApplicationsOrderSizeReachesTheTicketUnchanged) {
  for (const char* type : {"candle", "footprint"}) {
    SCOPED_TRACE(type);
    Fixture f(std::string(R"({"instrument":7,"bars":"time:60","chart_type":")") + type + "\"}");
    const auto view = chart_view(0, 0, 20, 5);
    core::Instrument inst = instrument();
    inst.lot_units = 100;
    f.panel->paint(&view, inst, f.style, kT0, f.scene);
    for (int64_t size : {250, 100, 1}) {
      f.panel->set_quotes(PanelQuotes{100, 101, size});
      PanelEvent e;
      e.kind = PanelEventKind::Command;
      e.text = "ticket.buy_bid";
      const PanelResponse r = f.panel->handle_event(e, nullptr);
      ASSERT_TRUE(r.order) << size;
      EXPECT_EQ(r.order->order.quantity, size);
    }
  }
}

}  // namespace
}  // namespace qx::sdk
