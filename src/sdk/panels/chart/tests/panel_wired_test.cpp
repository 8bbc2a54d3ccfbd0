// The whole chart panel over small synthetic engine views: every mode draws,
// a repeated frame writes nothing, indicators, lower panes and compare lines
// reach the candle scene, and pointer input reaches the trade overlay, whose
// order moves go out at the price under the pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/idle_wait.hpp"
#include "engine/agg/series.hpp"
#include "engine/cmd/view_spec.hpp"
#include "engine/views/chart.hpp"
#include "scene/flow/scene_dump.hpp"
#include "scene/format.hpp"
#include "scene/style.hpp"
#include "scene/tpo_hover.hpp"
#include "sdk/host/fund_snapshot.hpp"
#include "sdk/indicators/indicator.hpp"
#include "sdk/panels/chart/compare_overlay.hpp"
#include "sdk/panels/chart/footprint_mode.hpp"
#include "sdk/panels/chart/heat_history.hpp"
#include "sdk/panels/chart/ind_overlays.hpp"
#include "sdk/panels/chart/liq_source.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "sdk/panels/chart/tests/golden.hpp"
#include "sdk/panels/chart/tests/wired_panel.hpp"
#include "sdk/panels/chart/tests/wired_views.hpp"

namespace qx::sdk {
namespace {

using test::kWiredT0;

core::JsonValue parse(std::string_view text) {
  return *core::json_parse(text);
}

using test::Wired;

engine::ViewSlot book_slot(engine::DomSnapshot d, uint64_t stamp) {
  engine::ViewSlot v;
  v.content = std::move(d);
  v.stamp = stamp;
  return v;
}

// A book of instrument 7 in rows of one tick, best bid 10 010 and best ask 10 011.
engine::DomSnapshot tight_book() {
  engine::DomSnapshot d;
  d.instrument_id = 7;
  d.ticks_per_row = 1;
  d.best_bid = {1, 10'010};
  d.best_ask = {1, 10'011};
  return d;
}

// The tight book with twenty rows of one tick, 10 020 down to 10 001: asks from
// 10 011 up, bids below, each row's size its own.
engine::DomSnapshot twenty_row_book() {
  engine::DomSnapshot d = tight_book();
  for (int64_t r = 0; r < 20; ++r) {
    engine::DomRow row;
    row.price = 10'020 - r;
    (row.price >= 10'011 ? row.ask_size : row.bid_size) = 100 + r;
    d.rows.push_back(row);
  }
  return d;
}

bool has_text(const scene::PanelScene& s, std::string_view want) {
  return scene::scene_dump(s).find(want) != std::string::npos;
}

// Each mode over its own view draws content, and once it has settled a
// repeated frame leaves no dirty range and no new scene generation.
TEST(ChartPanelWired, EveryModeDrawsAndASteadyFrameWritesNothing) {
  const auto chart = test::wired_chart(300, 5);
  const auto footprint = test::wired_footprint(120, 6);
  const auto tpo = test::wired_tpo(7);
  const auto prints = test::wired_prints(100, 120, 8);
  test::WiredHeat heat(600);
  struct Case {
    const char* settings;
    const engine::ViewSlot* view;
    std::string_view text;  // a text the mode must show
    int64_t now;
    const engine::ViewSlot* heat = nullptr;    // the heat under candles or footprint
    const engine::ViewSlot* prints = nullptr;  // the footprint's recent trades
  } cases[] = {
      {R"({"instrument":7,"bars":"time:60"})", &chart, "BTCUSDT", kWiredT0},
      {R"({"instrument":7,"bars":"time:60","show_heat":true})", &chart, "BTCUSDT", 1'000'000'000, &heat.slot},
      {R"({"instrument":7,"bars":"time:60","chart_type":"footprint"})", &footprint, "", kWiredT0},
      {R"({"instrument":7,"bars":"time:60","chart_type":"footprint","show_heat":true})", &footprint, "", 1'000'000'000,
       &heat.slot},
      {R"({"instrument":7,"bars":"time:60","chart_type":"footprint","show_prints":true})", &footprint, "", kWiredT0,
       nullptr, &prints},
      {R"({"instrument":7,"bars":"time:60","chart_type":"tpo"})", &tpo, "", kWiredT0},
      {R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders"})", &heat.slot, "", 1'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Wired w(c.settings);
    ASSERT_TRUE(w.panel);
    const engine::ViewSlot* views[] = {c.view, c.heat ? c.heat : c.prints};
    const size_t n = c.heat || c.prints ? 2 : 1;
    for (int i = 0; i < 40; ++i) w.frame(std::span(views, n), c.now);
    if (c.prints) EXPECT_EQ(w.chart->parts().fp.bubbles.size(), 20u) << "the trades as bubbles";
    EXPECT_FALSE(w.scene.quads.empty());
    if (c.heat) EXPECT_TRUE(w.scene.heat) << "the heat layer under the bars";
    EXPECT_FALSE(scene::scene_has_nan(w.scene));
    if (!c.text.empty()) EXPECT_TRUE(has_text(w.scene, c.text));
    EXPECT_FALSE(has_text(w.scene, "Waiting for the first trades..."));
    EXPECT_FALSE(has_text(w.scene, "Waiting for resting-orders data"));
    const uint64_t version = w.scene.version;
    w.clear_dirty();
    w.frame(std::span(views, n), c.now);
    EXPECT_EQ(scene::scene_dirty_count(w.scene), 0u);
    EXPECT_EQ(w.scene.version, version);
  }
}

// The footprint chart draws a line from each point of control that no later
// bar traded through, as the engine's footprint view publishes them.
TEST(ChartPanelWired, TheFootprintDrawsItsNakedPointsOfControl) {
  engine::BarSpec spec;
  spec.kind = 1;  // bars of four trades
  spec.param = 4;
  engine::SeriesSlot series = *engine::series_slot_new(spec, bars::utc_day_calendar(), 256, 1'024);
  int64_t t = kWiredT0;
  const std::pair<int64_t, int64_t> trades[] = {
      {10'000, 5}, {10'000, 5}, {10'001, 1}, {10'002, 1},  // POC 10,000, never reached again
      {10'010, 5}, {10'010, 5}, {10'011, 1}, {10'003, 1},  // POC 10,010
      {10'020, 5}, {10'020, 5}, {10'021, 1}, {10'009, 1},  // reaches the 10,010 row
      {10'030, 1},                                         // forming
  };
  for (const auto& [price, size] : trades) engine::series_apply_trade(series, t += 1'000'000'000, price, size, 1);
  engine::FootprintNeed need;
  need.spec = spec;
  need.bar_count = 500;
  engine::FootprintState state;
  engine::footprint_state_init(state, need);
  engine::ViewSlot view;
  engine::FootprintSnapshot& snap = view.content.emplace<engine::FootprintSnapshot>();
  engine::footprint_build(state, series, need, 7, snap);
  snap.header.view_id = 61;
  snap.header.published_ns = snap.header.market_time_ns = t;
  view.stamp = 6;

  Wired w(R"({"instrument":7,"bars":"tick:4","chart_type":"footprint"})");
  ASSERT_TRUE(w.panel);
  const engine::ViewSlot* views[] = {&view};
  for (int i = 0; i < 3; ++i) w.frame(views, t);
  const auto& fp = w.chart->parts().fp;
  ASSERT_TRUE(fp.has_layout);
  ASSERT_EQ(fp.naked_lines, 2u) << "the lines of 10,000 and 10,020";
  const scene::Line& low = w.scene.lines[fp.layout.naked_lines];
  const scene::Line& high = w.scene.lines[fp.layout.naked_lines + 1];
  EXPECT_EQ(low.p0[1], low.p1[1]);
  EXPECT_GT(low.p1[0], low.p0[0]);
  EXPECT_GT(low.p0[1], high.p0[1]) << "the lower price lower on screen";
  EXPECT_LT(low.p0[0], high.p0[0]) << "each from its own bar";
}

// Indicators from the settings, a lower pane and a compare overlay reach the
// candle scene's series; a steady frame leaves them alone.
// The performance mode sizes what every chart keeps: light holds the heat history and
// the acceptance pane's bars to 64 MiB, max lets them have 256 MiB. The heat history
// follows a change at once; the acceptance pane keeps the bars it holds and takes the
// new size when it starts over (another data source or row size).
TEST(ChartPanelWired, ThePerformanceModeSizesTheHistoryBudgets) {
  test::WiredHeat heat(600);
  const auto main = test::wired_chart(300, 5);
  const auto fp = test::wired_footprint(300, 6);
  Wired map(R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders"})");
  ASSERT_TRUE(map.chart);
  struct Case {
    uint32_t percent;
    uint64_t budget;
  } cases[] = {{25, uint64_t{64} << 20}, {100, uint64_t{256} << 20}, {50, uint64_t{128} << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    core::process_detail_percent().store(c.percent);
    Wired opened(R"({"instrument":7,"bars":"time:60","panes":["acceptance"]})");
    ASSERT_TRUE(opened.chart);
    EXPECT_EQ(opened.chart->parts().accept.cache.budget, c.budget) << "a chart opened in this mode";
    const engine::ViewSlot* views[] = {&heat.slot};
    map.frame(views, 1'000'000'000);
    EXPECT_EQ(heat_budget_bytes(map.chart->parts().heat_in.budget_pct), c.budget);
  }

  core::process_detail_percent().store(50);
  Wired w(R"({"instrument":7,"bars":"time:60","panes":["acceptance"]})");
  ASSERT_TRUE(w.chart);
  const engine::ViewSlot* views[] = {&main, &fp};
  w.settle(views);
  const AcceptFeed& a = w.chart->parts().accept;
  const size_t held = a.cache.bars.size();
  ASSERT_GT(held, 0u);
  core::process_detail_percent().store(25);
  w.settle(views);
  EXPECT_EQ(a.cache.bars.size(), held) << "the bars held are kept";
  EXPECT_EQ(a.cache.budget, uint64_t{128} << 20);
  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"bars":"time:300"})")));
  EXPECT_EQ(a.cache.budget, uint64_t{64} << 20) << "starting over takes the new size";
  core::process_detail_percent().store(50);
}

TEST(ChartPanelWired, IndicatorsPanesAndComparesReachTheCandleScene) {
  Wired w(R"({"instrument":7,"bars":"time:60","indicators":[{"name":"sma","settings":{"period":5}}],
              "panes":["volume"],"compare":[{"instrument":9,"venue":"binance","symbol":"ETHUSDT"}]})");
  ASSERT_TRUE(w.panel);
  std::vector<PanelDataNeed> needs;
  w.panel->data_needs(needs);
  ASSERT_EQ(needs.size(), 2u);  // the chart, then the compared instrument
  const auto main = test::wired_chart(300, 5);
  const auto other = test::wired_chart(300, 8, 9, 500);
  const engine::ViewSlot* views[] = {&main, &other};
  w.frame(views, kWiredT0);
  w.frame(views, kWiredT0);
  const ChartPanelState& st = w.chart->state();
  ASSERT_EQ(st.indicator_lines.size(), 1u);
  ASSERT_FALSE(st.indicator_lines[0].lines.empty());
  // A 5-bar mean: its first point is the fifth bar, keyed by the bar's index.
  const auto& sma = st.indicator_lines[0].lines[0].points;
  ASSERT_EQ(sma.size(), 296u);
  EXPECT_EQ(sma.front().bar, static_cast<int64_t>(kBarIdBias + 4));
  double want = 0;
  for (int64_t x = 0; x < 5; ++x) want += static_cast<double>(10'000 + (x % 5) * 4);
  EXPECT_DOUBLE_EQ(sma.front().value, want / 5);
  EXPECT_FALSE(st.pane_series.empty()) << "the volume pane's series";
  ASSERT_EQ(st.compare_lines.size(), 1u);
  EXPECT_FALSE(st.compare_lines[0].points.empty());
  // Indicator, pane and compare series all go to the scene.
  EXPECT_EQ(st.candle.series.size(), st.indicator_lines[0].lines.size() + st.pane_series.size() + 1);
  EXPECT_TRUE(has_text(w.scene, "Volume"));
  EXPECT_GT(st.candle.line_count, 0u);
  w.clear_dirty();
  w.frame(views, kWiredT0);
  EXPECT_EQ(scene::scene_dirty_count(w.scene), 0u);

  // Another list replaces the indicators and their lines.
  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"indicators":[{"name":"ema","settings":{"period":3}}]})")));
  EXPECT_TRUE(st.indicator_lines.empty());
  w.frame(views, kWiredT0);
  ASSERT_EQ(st.indicator_lines.size(), 1u);
  EXPECT_EQ(st.indicator_lines[0].name, "EMA 3");
  EXPECT_EQ(st.indicator_lines[0].lines[0].points.size(), 300u) << "an average of every bar";
}

// Indicators are fed only the bars the candles are drawn from: a view the chart
// does not draw (an empty one, or one of another instrument, such as the one it just left)
// feeds them nothing, and the lines already computed stay as they are.
TEST(ChartPanelWired, IndicatorsTakeOnlyTheChartsOwnBars) {
  const auto own = test::wired_chart(300, 5);
  const auto other = test::wired_chart(300, 8, 9, 500);
  engine::ViewSlot empty;
  struct Case {
    const char* name;
    const char* settings;  // applied before the frame, empty for none
    const engine::ViewSlot* view;
  } cases[] = {
      {"an empty view", "", &empty},
      {"another instrument's view", "", &other},
      {"the left instrument's view after a switch", R"({"instrument":9})", &own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wired fresh(R"({"instrument":7,"bars":"time:60","indicators":[{"name":"sma","settings":{"period":5}}]})");
    ASSERT_TRUE(fresh.panel);
    const engine::ViewSlot* first[] = {&own};
    fresh.settle(first);
    const ChartPanelState& s = fresh.chart->state();
    ASSERT_EQ(s.indicator_lines.size(), 1u);
    if (*c.settings) {
      ASSERT_FALSE(fresh.panel->apply_settings_json(parse(c.settings)));
      ASSERT_EQ(s.indicator_lines.size(), 1u);
    }
    const size_t before = s.indicator_lines[0].lines.empty() ? 0 : s.indicator_lines[0].lines[0].points.size();
    const uint64_t replays = fresh.chart->parts().indicators.counters.replays;
    const engine::ViewSlot* views[] = {c.view};
    fresh.frame(views, kWiredT0);
    EXPECT_EQ(fresh.chart->parts().indicators.counters.replays, replays) << "nothing was fed again";
    ASSERT_EQ(s.indicator_lines.size(), 1u);
    const auto& lines = s.indicator_lines[0].lines;
    const size_t now = lines.empty() ? 0 : lines[0].points.size();
    EXPECT_EQ(now, before) << "the lines are left as they were";
  }
}

// With the engine's instrument list, a compared instrument's closes are read
// on its own price scale and its value labels carry its own decimals; one the
// list does not hold draws no line and its legend says there is no data.
TEST(ChartPanelWired, ComparesReadTheirOwnInstrumentsScale) {
  Wired w(R"({"instrument":7,"bars":"time:60","compare":[{"instrument":9,"venue":"binance","symbol":"ETHUSDT"},
              {"instrument":11,"venue":"binance","symbol":"SOLUSDT"}]})");
  ASSERT_TRUE(w.panel);
  core::Instrument eth = test::wired_instrument();
  eth.id = 9;
  eth.price_exp = 4;
  eth.tick_units = 5;
  const core::Instrument list[] = {test::wired_instrument(), eth};
  w.panel->set_instruments(list);
  const auto main = test::wired_chart(300, 5);
  const auto other = test::wired_chart(300, 8, 9, 500);
  const auto sol = test::wired_chart(300, 8, 11, 500);
  const engine::ViewSlot* views[] = {&main, &other, &sol};
  w.frame(views, kWiredT0);
  w.frame(views, kWiredT0);
  const CompareState& c = w.chart->parts().compare;
  ASSERT_EQ(c.series.size(), 2u);
  const auto& bars = std::get<engine::ChartSnapshot>(other.content).bars;
  ASSERT_EQ(c.series[0].size(), bars.size());
  EXPECT_DOUBLE_EQ(c.series[0].back().price, static_cast<double>(bars.back().close) * 5 / 10'000)
      << "ticks x 5 units of 10^-4";
  EXPECT_TRUE(c.series[1].empty()) << "an instrument the engine does not list";
  ASSERT_EQ(c.legend.size(), 2u);
  EXPECT_FALSE(c.legend[0].no_data);
  EXPECT_TRUE(c.legend[1].no_data);
  EXPECT_EQ(w.chart->state().compare_lines.size(), 1u);

  // A new list with another scale converts the series again.
  eth.price_exp = 3;
  const core::Instrument list2[] = {test::wired_instrument(), eth};
  w.panel->set_instruments(list2);
  w.frame(views, kWiredT0);
  w.frame(views, kWiredT0);
  EXPECT_DOUBLE_EQ(c.series[0].back().price, static_cast<double>(bars.back().close) * 5 / 1'000);

  // A compare view at its bar limit keeps its count while its prices move on:
  // each new view is read again, so the line follows the newest close.
  const auto moved = test::wired_chart(300, 9, 9, 537);
  const engine::ViewSlot* later[] = {&main, &moved, &sol};
  w.frame(later, kWiredT0);
  ASSERT_EQ(c.series[0].size(), bars.size());
  EXPECT_DOUBLE_EQ(c.series[0].back().price, static_cast<double>(bars.back().close + 37) * 5 / 1'000);
}

// The liquidation map's shared source reaches the candle scene: what the
// source publishes becomes the map's data and heat field, once per change,
// and the map's status is the one the source gives of itself, whatever data
// it holds (a source still loading may already carry a snapshot).
TEST(ChartPanelWired, TheLiquidationMapTakesItsSourcesData) {
  const struct {
    uint8_t published;
    scene::LiqStatus shown;
  } cases[] = {{kLiqStatusLoading, scene::LiqStatus::Loading},
               {kLiqStatusReady, scene::LiqStatus::Ready},
               {kLiqStatusOffline, scene::LiqStatus::Offline}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.published));
    Wired w(R"({"instrument":7,"bars":"time:60","liq":{"on":true}})");
    ASSERT_TRUE(w.panel);
    w.candles();
    const scene::LiqLayerState& liq = w.chart->state().candle.liq;
    auto data = std::make_shared<scene::LiqData>();
    data->symbol = "BTCUSDT";
    liq_source_publish(*liq_registry_get("BTCUSDT"), data, c.published);
    w.candles();
    EXPECT_EQ(liq.data, data);
    EXPECT_TRUE(liq.model);
    EXPECT_EQ(liq.status, c.shown);
    const uint64_t version = liq.data_version;
    w.candles();
    EXPECT_EQ(liq.data_version, version) << "an unchanged source changes nothing";
  }
}

// Over the resting-orders heat under the same candles the liquidation map is drawn
// at 0.55 of its opacity, so both stay readable; without the heat it keeps it whole.
TEST(ChartPanelWired, TheLiquidationMapDimsOverTheHeat) {
  test::WiredHeat heat(600);
  auto data = std::make_shared<scene::LiqData>();
  data->symbol = "BTCUSDT";
  data->slots.push_back(scene::LiqSlot{{{100.0, 5e6f, 0.0f}}, 0, 100.0});
  for (const bool with_heat : {false, true}) {
    SCOPED_TRACE(with_heat);
    Wired w(with_heat ? R"({"instrument":7,"bars":"time:60","show_heat":true,"liq":{"on":true,"opacity":0.8}})"
                      : R"({"instrument":7,"bars":"time:60","liq":{"on":true,"opacity":0.8}})");
    ASSERT_TRUE(w.panel);
    liq_source_publish(*liq_registry_get("BTCUSDT"), data, 0);
    const engine::ViewSlot* views[] = {&w.chart_view, &heat.slot};
    for (int i = 0; i < 3; ++i) w.frame(std::span(views, with_heat ? 2 : 1), 1'000'000'000);
    ASSERT_TRUE(w.scene.image) << "the map's field is drawn";
    EXPECT_FLOAT_EQ(w.scene.image->opacity, with_heat ? 0.8f * 0.55f : 0.8f);
    if (with_heat) EXPECT_TRUE(w.scene.heat) << "the heat is drawn under the same candles";
  }
}

// The order book beside the candles takes its rows and best prices from the
// book view, in the document's width and columns; the order-ticket commands
// price from the same book. A book of another instrument is never shown.
TEST(ChartPanelWired, TheOrderBookBesideTheCandlesReadsItsBookView) {
  Wired w(R"({"instrument":7,"bars":"time:60","show_orderbook":true,"orderbook_width":300,
              "orderbook_columns":["bid_size","price","ask_size"]})");
  ASSERT_TRUE(w.panel);
  std::vector<PanelDataNeed> needs;
  w.panel->data_needs(needs);
  ASSERT_EQ(needs.size(), 2u);
  EXPECT_EQ(needs[1].kind, engine::NeedKind::Dom);
  engine::DomSnapshot d;
  d.instrument_id = 7;
  d.ticks_per_row = 2;
  d.best_bid = {1, 10'010};
  d.best_ask = {1, 10'012};
  for (int64_t r = 0; r < 10; ++r) {
    engine::DomRow row;
    row.price = 10'020 - 2 * r;
    (row.price >= 10'012 ? row.ask_size : row.bid_size) = 100 + r;
    row.traded.buy_volume = r;
    d.rows.push_back(row);
  }
  engine::ViewSlot book = book_slot(d, 3);
  const engine::ViewSlot* views[] = {&w.chart_view, &book};
  const ChartPanelState& st = w.settle(views);
  EXPECT_EQ(st.candle.orderbook.shown, 1);
  EXPECT_FLOAT_EQ(st.candle.orderbook.width, 300);
  ASSERT_EQ(st.candle.orderbook.count, 3);
  ASSERT_EQ(st.candle.book.rows.size(), 10u);
  EXPECT_EQ(st.candle.book.rows[0].price, 10'020);
  EXPECT_EQ(st.candle.book.rows[0].ask_size, 100);
  EXPECT_EQ(st.candle.book.rows[9].bought, 9);
  EXPECT_EQ(st.candle.book.grouping, 2u);
  EXPECT_EQ(st.candle.book.best_bid, 10'010);

  // The ticket's sell at the ask prices from the book beside the candles.
  PanelEvent sell;
  sell.kind = PanelEventKind::Command;
  sell.text = "ticket.sell_ask";
  const PanelResponse r = w.panel->handle_event(sell, nullptr);
  ASSERT_TRUE(r.order);
  EXPECT_EQ(r.order->order.price, 10'012);

  // The footprint takes the same book beside its bars.
  Wired fp(R"({"instrument":7,"bars":"time:60","chart_type":"footprint","show_orderbook":true})");
  const auto bars = test::wired_footprint(120, 6, 100);
  const engine::ViewSlot* fviews[] = {&bars, &book};
  fp.frame(fviews, kWiredT0);
  fp.frame(fviews, kWiredT0);
  EXPECT_EQ(fp.chart->parts().fp.book_settings.shown, 1);
  EXPECT_EQ(fp.chart->parts().fp.book.rows.size(), 10u);
  // Its book asks for the rows of the footprint's pane, centred on the prices it shows.
  fp.panel->data_needs(needs);
  ASSERT_EQ(needs.size(), 2u);
  EXPECT_EQ(needs[1].dom.anchor_mode, engine::AnchorMode::Fixed);
  EXPECT_GE(needs[1].dom.fixed_price, 9'990);
  EXPECT_LE(needs[1].dom.fixed_price, 10'050);
  EXPECT_TRUE(engine::view_spec_check(needs[1]));

  // Another instrument's book: the rows stay what this instrument's book gave.
  d.instrument_id = 8;
  d.rows.resize(2);
  book.content = d;
  book.stamp = 4;
  w.frame(views, kWiredT0);
  EXPECT_EQ(st.candle.book.rows.size(), 10u);
}

// Switched off, the book beside the candles keeps no rows and no best prices;
// switched on again it fills from the book view it is handed, even an unchanged one.
TEST(ChartPanelWired, TheOrderBookSwitchedOffKeepsNoRows) {
  Wired w(R"({"instrument":7,"bars":"time:60","show_orderbook":true})");
  ASSERT_TRUE(w.panel);
  engine::DomSnapshot d;
  d.instrument_id = 7;
  d.ticks_per_row = 0;  // read in the chart's own rows
  d.best_bid = {1, 10'010};
  for (int64_t r = 0; r < 300; ++r) {
    engine::DomRow row;
    row.price = 10'300 - r;
    row.bid_size = 1 + r;
    d.rows.push_back(row);
  }
  engine::ViewSlot book = book_slot(d, 3);
  const engine::ViewSlot* views[] = {&w.chart_view, &book};
  const ChartPanelState& st = w.settle(views);
  ASSERT_EQ(st.candle.book.rows.size(), 256u) << "the first 256 rows";
  EXPECT_EQ(st.candle.book.rows[255].price, 10'045);
  EXPECT_EQ(st.candle.book.grouping, 1u);
  EXPECT_EQ(st.candle.book.best_bid, 10'010);
  EXPECT_FALSE(st.candle.book.best_ask);

  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"show_orderbook":false})")));
  const engine::ViewSlot* chart_only[] = {&w.chart_view};
  w.settle(chart_only);
  EXPECT_TRUE(st.candle.book.rows.empty());
  EXPECT_EQ(st.candle.book.grouping, 1u);
  EXPECT_FALSE(st.candle.book.best_bid);
  EXPECT_FALSE(st.candle.book.best_ask);

  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"show_orderbook":true})")));
  w.settle(views);
  EXPECT_EQ(st.candle.book.rows.size(), 256u);
  EXPECT_EQ(st.candle.book.best_bid, 10'010);
}

// A book view as the engine serves a book need: `rows` rows of `ticks` ticks,
// the anchor's row in the middle, bids below `mid` and asks from it, each
// side's sizes counting up from 700 so that every row's number is its own.
engine::DomSnapshot served_book(const engine::DomNeed& need, int64_t mid) {
  const int64_t t = std::max<uint32_t>(need.ticks_per_row, 1), n = std::max<uint16_t>(need.rows, 1);
  const int64_t a = need.fixed_price;
  const int64_t top = t * ((a >= 0 ? a / t : (a - t + 1) / t) + n / 2);
  engine::DomSnapshot d;
  d.instrument_id = 7;
  d.ticks_per_row = static_cast<uint32_t>(t);
  for (int64_t r = 0; r < n; ++r) {
    engine::DomRow row;
    row.price = top - r * t;
    (row.price >= mid ? row.ask_size : row.bid_size) = 700 + r;
    d.rows.push_back(row);
  }
  d.best_ask = {1, mid};
  d.best_bid = {1, mid - 1};
  return d;
}

// A book that does not say its row size is read in the chart's own rows; one that
// says it keeps its own.
TEST(ChartPanelWired, TheBookBesideTheCandlesTakesTheChartsRowsWhenItSaysNone) {
  const struct { uint32_t book_rows, grouping; } cases[] = {{0, 3}, {2, 2}, {1, 1}};
  for (const auto& c : cases) {
    Wired w(R"({"instrument":7,"bars":"time:60","ticks_per_row":3,"show_orderbook":true})");
    ASSERT_TRUE(w.panel);
    engine::ViewSlot book = test::wired_book(3);
    std::get<engine::DomSnapshot>(book.content).ticks_per_row = c.book_rows;
    const engine::ViewSlot* views[] = {&w.chart_view, &book};
    EXPECT_EQ(w.settle(views).candle.book.grouping, c.grouping) << c.book_rows;
  }
}

// "DOM on chart" switched on from the tab menu's command: on a chart whose
// candles span thousands of ticks the book beside them asks for rows at least
// 14 pixels tall around the pane's prices, within what one book view may hold,
// and once that book arrives every row inside the pane shows its size beside
// the candles at its price. Before the pane is laid out the request stays
// within the engine's limit whatever the chart's row size.
TEST(ChartPanelWired, TheBookBesideWideCandlesShowsEveryRowOfThePane) {
  struct Case {
    const char* settings;
    int64_t base, stretch;  // candle prices: base + stretch x (the wired bar's price - 10,000)
  } cases[] = {
      {R"({"instrument":7,"bars":"time:60","orderbook_columns":["bid_size","price","ask_size"]})", 9'000'000, 500},
      {R"({"instrument":7,"bars":"time:60","ticks_per_row":500,"orderbook_columns":["bid_size","price","ask_size"]})",
       9'000'000, 500},
      {R"({"instrument":7,"bars":"time:60","price_scale":{"inverted":true},
          "orderbook_columns":["bid_size","price","ask_size"]})",
       4'000'000, 80},
      {R"({"instrument":7,"bars":"time:60","orderbook_columns":["bid_size","price","ask_size"]})", 10'000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Wired w(c.settings);
    ASSERT_TRUE(w.panel);
    std::vector<PanelDataNeed> needs;
    w.panel->data_needs(needs);
    EXPECT_EQ(needs.size(), 1u) << "no book until it is switched on";
    PanelEvent toggle;
    toggle.kind = PanelEventKind::Command;
    toggle.text = "chart.toggle_orderbook";
    EXPECT_EQ(w.panel->handle_event(toggle, nullptr).tag, kResponseHandled);
    w.panel->data_needs(needs);
    ASSERT_EQ(needs.size(), 2u);
    ASSERT_EQ(needs[1].kind, engine::NeedKind::Dom);
    EXPECT_TRUE(engine::view_spec_check(needs[1])) << "the first request is one the engine serves";

    engine::ViewSlot chart = test::wired_chart(300, 5);
    auto& snap = std::get<engine::ChartSnapshot>(chart.content);
    const auto stretch = [&](int64_t& p) { p = c.base + (p - 10'000) * c.stretch; };
    for (bars::Bar& b : snap.bars) stretch(b.open), stretch(b.high), stretch(b.low), stretch(b.close);
    stretch(snap.price_low), stretch(snap.price_high), stretch(snap.last_trade.price);
    const int64_t mid = snap.last_trade.price;
    {
      const engine::ViewSlot* views[] = {&chart};
      w.settle(views);
    }
    w.panel->data_needs(needs);
    ASSERT_EQ(needs.size(), 2u);
    ASSERT_TRUE(engine::view_spec_check(needs[1]));
    const engine::DomNeed& need = needs[1].dom;
    const ChartPanelState& st = w.chart->state();
    ASSERT_TRUE(st.candle.layout && st.candle.scale_valid);
    const scene::CandleLayout& l = *st.candle.layout;
    const double y_lo = scene::price_scale_y(st.candle.scale, static_cast<double>(need.fixed_price));
    const double y_hi =
        scene::price_scale_y(st.candle.scale, static_cast<double>(need.fixed_price + need.ticks_per_row));
    // 14 px over the span from the pane's first to its last pixel row.
    EXPECT_GE(std::fabs(y_hi - y_lo), 14.0 * (l.main_h - 1) / l.main_h - 1e-3)
        << "a row of " << need.ticks_per_row << " ticks is readable";
    EXPECT_GT(y_lo, l.header_h) << "the book is centred inside the pane";
    EXPECT_LT(y_lo, l.header_h + l.main_h);
    const double rows_in_pane = l.main_h / std::fabs(y_hi - y_lo);
    // The book covers the pane, or as much of it as one book view holds.
    EXPECT_GE(need.rows, std::min(rows_in_pane, std::floor(double(engine::kDomMaxTicks) / need.ticks_per_row)));

    engine::ViewSlot book = book_slot(served_book(need, mid), 9);
    const engine::ViewSlot* views[] = {&chart, &book};
    w.settle(views);
    const auto& d = std::get<engine::DomSnapshot>(book.content);
    ASSERT_EQ(st.candle.book.rows.size(), d.rows.size());
    // The size texts drawn in the book's columns.
    std::vector<std::string> drawn;
    const scene::ChartBookLayout& b = l.book;
    ASSERT_EQ(b.shown, 1);
    for (const scene::TextRun& t : w.scene.texts)
      if (t.text_len > 0 && t.pos[0] >= b.book_x && t.pos[0] < b.book_x + b.book_w)
        drawn.emplace_back(reinterpret_cast<const char*>(w.scene.text_bytes.data()) + t.text_off, t.text_len);
    size_t inside = 0;
    for (const engine::DomRow& r : d.rows) {
      const double y0 = scene::price_scale_y(st.candle.scale, static_cast<double>(r.price));
      const double y1 = scene::price_scale_y(st.candle.scale, static_cast<double>(r.price + d.ticks_per_row));
      if (std::min(y0, y1) < l.header_h || std::max(y0, y1) > l.header_h + l.main_h) continue;
      ++inside;
      const std::string size = std::to_string(std::max(r.bid_size, r.ask_size));
      EXPECT_NE(std::find(drawn.begin(), drawn.end(), size), drawn.end()) << "row at " << r.price << " shows " << size;
    }
    EXPECT_GE(inside, 8u) << "the pane holds many rows of the book";

    // A press on a row's buyers or sellers cell picks that row's price for the
    // ticket; the price column picks nothing.
    const engine::DomRow* pick = nullptr;
    double pick_y = 0;
    for (const engine::DomRow& r : d.rows) {
      const double y0 = scene::price_scale_y(st.candle.scale, static_cast<double>(r.price));
      const double y1 = scene::price_scale_y(st.candle.scale, static_cast<double>(r.price + d.ticks_per_row));
      if (std::min(y0, y1) > l.header_h + 2 * l.row && std::max(y0, y1) < l.header_h + l.main_h) {
        pick = &r, pick_y = (y0 + y1) / 2;
        break;
      }
    }
    ASSERT_NE(pick, nullptr);
    const float y = static_cast<float>(pick_y);
    w.event(PanelEventKind::RawPress, b.col_x[1] + b.col_w[1] / 2, y);
    w.event(PanelEventKind::RawRelease, b.col_x[1] + b.col_w[1] / 2, y);
    EXPECT_FALSE(w.chart->parts().nav.ticket_price) << "the price column";
    // Every pixel row the row is drawn on picks it, its first and its last included.
    const auto [top, bottom] = scene::price_scale_row_span(st.candle.scale, pick->price, d.ticks_per_row);
    for (int col : {0, 2})
      for (const float py : {top + 0.5f, y, bottom - 0.5f}) {
        w.chart->parts().nav.ticket_price.reset();
        w.event(PanelEventKind::RawPress, b.col_x[col] + b.col_w[col] / 2, py);
        w.event(PanelEventKind::RawRelease, b.col_x[col] + b.col_w[col] / 2, py);
        EXPECT_EQ(w.chart->parts().nav.ticket_price, std::optional<int64_t>(pick->price))
            << "column " << col << " at y " << py << " of " << top << ".." << bottom;
      }
  }
}

// The order book beside the candles drawn as blocks explains the block under
// the pointer and where its queue comes from.
TEST(ChartPanelWired, TheBookBesideTheCandlesExplainsItsQueueBlocks) {
  Wired w(R"({"instrument":7,"bars":"time:60","show_orderbook":true,"orderbook_width":300,
              "orderbook_columns":["bid_size","price","ask_size"],
              "orderbook_blocks":{"style":"blocks","mode":"queue"}})");
  ASSERT_TRUE(w.panel);
  engine::DomSnapshot d = twenty_row_book();
  engine::ViewSlot book = book_slot(d, 3);
  const engine::ViewSlot* views[] = {&w.chart_view, &book};
  const ChartPanelState& st = w.settle(views);
  ASSERT_TRUE(st.candle.layout);
  const scene::ChartBookLayout& l = st.candle.layout->book;
  std::optional<std::string> t;
  for (const scene::BookHoverRow& r : st.candle.book.hover_rows) {
    if (r.price != 10'010) continue;
    for (float x = l.book_x; x < l.book_x + l.book_w && !t; x += 2) t = w.panel->hover_text(x, (r.top + r.bottom) / 2);
  }
  ASSERT_TRUE(t.has_value()) << "no block under the best bid's row";
  EXPECT_EQ(t->rfind("Bid at ", 0), 0u) << *t;
  EXPECT_NE(t->find("that was already here when we started watching."), std::string::npos) << *t;
  const std::string source = "Queue: inferred from size changes, not exchange order IDs";
  EXPECT_EQ(t->substr(t->size() - source.size()), source);
}

// Beside the footprint's bars, on either side of its price axis, the book answers
// the pointer as beside the candles: its blocks explain their queue, a press on a
// row's buyers picks that row's price, and its title band names its columns.
TEST(ChartPanelWired, TheBookBesideTheFootprintAnswersThePointer) {
  for (const std::string_view placement : {"right_edge", "left_of_scale"}) {
    SCOPED_TRACE(placement);
    Wired w(std::string(R"({"instrument":7,"bars":"time:60","chart_type":"footprint","show_orderbook":true,
              "orderbook_width":300,"orderbook_columns":["bid_size","price","ask_size"],
              "orderbook_blocks":{"style":"blocks","mode":"queue"},"orderbook_placement":")") +
            std::string(placement) + "\"}");
    ASSERT_TRUE(w.panel);
    engine::DomSnapshot d = twenty_row_book();
    const auto bars = test::wired_footprint(120, 6, 100);
    engine::ViewSlot book = book_slot(d, 3);
    const engine::ViewSlot* views[] = {&bars, &book};
    w.settle(views);
    const scene::FootprintState& fp = w.chart->parts().fp;
    ASSERT_TRUE(fp.has_layout);
    const scene::ChartBookLayout& l = fp.layout.book;
    ASSERT_EQ(l.shown, 1);
    ASSERT_EQ(l.count, 3);
    const auto row = std::find_if(fp.book.hover_rows.begin(), fp.book.hover_rows.end(),
                                  [](const scene::BookHoverRow& r) { return r.price == 10'010; });
    ASSERT_NE(row, fp.book.hover_rows.end()) << "the best bid's row is drawn";
    const float y = (row->top + row->bottom) / 2;

    std::optional<std::string> t;
    for (float x = l.book_x; x < l.book_x + l.book_w && !t; x += 2) t = w.panel->hover_text(x, y);
    ASSERT_TRUE(t.has_value()) << "no block under the best bid's row";
    EXPECT_EQ(t->rfind("Bid at ", 0), 0u) << *t;
    const std::string source = "Queue: inferred from size changes, not exchange order IDs";
    EXPECT_EQ(t->substr(t->size() - source.size()), source);

    const float bid_x = l.col_x[0] + l.col_w[0] / 2;
    EXPECT_EQ(w.panel->hit_test(bid_x, y).tag, uint32_t(ChartZone::BookRow));
    w.event(PanelEventKind::RawPress, bid_x, y);
    w.event(PanelEventKind::RawRelease, bid_x, y);
    EXPECT_EQ(w.chart->parts().nav.ticket_price, std::optional<int64_t>(10'010));

    const PanelHit title = w.panel->hit_test(l.col_x[2] + l.col_w[2] / 2, fp.layout.row_px / 2);
    EXPECT_EQ(title.tag, uint32_t(ChartZone::BookHeader));
    EXPECT_EQ(title.a, core::kDomAskSize);
    EXPECT_EQ(w.panel->hit_test(l.book_x + 1, y).tag, uint32_t(ChartZone::BookEdge));
  }
}

// A press on a footprint cell takes the cell's own price on every pixel row the
// cell is drawn on, its lower half included; the "+" the navigation layer draws beside
// the pointer's price opens the plus menu over a footprint as over the candles, at the
// price of the button's centre.
TEST(ChartPanelWired, AFootprintPressTakesThePriceOfTheCellUnderIt) {
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"footprint"})");
  ASSERT_TRUE(w.panel);
  const auto bars = test::wired_footprint(120, 6, 100);
  const engine::ViewSlot* views[] = {&bars};
  w.settle(views);
  const scene::FootprintState& fp = w.chart->parts().fp;
  ASSERT_TRUE(fp.has_layout);
  const float x = fp.layout.content_w / 2;
  const auto mid = static_cast<int64_t>(
      std::llround(scene::price_scale_value_at_y(fp.price_scale, fp.layout.pane_top + fp.layout.pane_h / 2)));
  for (const int64_t tick : {mid - 1, mid, mid + 1}) {
    const auto [top, bottom] = scene::price_scale_row_span(fp.price_scale, tick, 1);
    ASSERT_GE(bottom - top, 2.0f);
    for (const float y : {top + 0.5f, (top + bottom) / 2, bottom - 0.5f}) {
      const PanelHit h = w.panel->hit_test(x, y);
      EXPECT_TRUE(h.tag == uint32_t(ChartZone::Plot) || h.tag == uint32_t(ChartZone::PlotBar)) << y;
      EXPECT_EQ(static_cast<int64_t>(h.b), tick) << "at y " << y << " of " << top << ".." << bottom;
    }
  }
  const auto pressed = w.press_plus(views, fp.layout.axis_x / 2, fp.layout.pane_top + fp.layout.pane_h / 2);
  ASSERT_TRUE(pressed) << "the plus button shows beside the pointer's price";
  const auto& [plus, menu] = *pressed;
  ASSERT_EQ(menu.tag, kResponseCommand);
  EXPECT_EQ(menu.command, "chart.plus_menu");
  const scene::PriceScale& s = fp.price_scale;
  EXPECT_DOUBLE_EQ(w.chart->parts().nav.plus_price, s.top_value - (plus.y + plus.h * 0.5 - s.top) / s.density);
}

// The tick drawn on a pixel row, written plainly for a linear, upright scale: the price at
// the row's centre, rounded half up.
int64_t reference_row_tick(const scene::PriceScale& s, float y) {
  const double centre = std::floor(double(y)) + 0.5;
  return static_cast<int64_t>(std::floor(s.top_value - (centre - s.top) / s.density + 0.5));
}

// In every mode that has a plot and a price axis, a hit there carries the tick drawn on the
// pointer's pixel row; over a bar's slot the plot hit names the bar (tag 1 with its index),
// and in the profile mode the profile's own axis column and time strip answer.
TEST(ChartPanelWired, PlotAndAxisHitsCarryTheTickOfThePointersRow) {
  const auto fp_bars = test::wired_footprint(120, 6, 100);
  const auto tpo = test::wired_tpo(7);
  struct Case {
    const char* settings;
    const engine::ViewSlot* view;
  };
  const Case cases[] = {
      {R"({"instrument":7,"bars":"time:60"})", nullptr},
      {R"({"instrument":7,"bars":"time:60","chart_type":"footprint"})", &fp_bars},
      {R"({"instrument":7,"bars":"time:60","chart_type":"tpo"})", &tpo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Wired w(c.settings);
    ASSERT_TRUE(w.panel);
    const engine::ViewSlot* views[] = {c.view ? c.view : &w.chart_view};
    const ChartPanelState& st = w.settle(views);
    const ChartParts& p = w.chart->parts();
    // The plot's rectangle, where its price axis begins, the price scale and the bar axis.
    float left = 0, top = 0, bottom = 0, axis_x = 0, strip_y = 0;
    scene::PriceScale scale;
    const scene::TimeAxisView* bars = nullptr;
    if (st.mode == ChartMode::Candles) {
      ASSERT_TRUE(st.candle.layout && st.candle.scale_valid);
      const scene::CandleLayout& l = *st.candle.layout;
      left = l.pane_x, top = l.header_h, bottom = l.header_h + l.main_h, axis_x = l.axis_x;
      strip_y = l.axis_top + l.row / 2, scale = st.candle.scale, bars = &st.candle.view;
    } else if (st.mode == ChartMode::Footprint) {
      ASSERT_TRUE(p.fp.has_layout);
      const scene::FootprintLayout& l = p.fp.layout;
      top = l.pane_top, bottom = l.pane_top + l.pane_h, axis_x = l.axis_x;
      strip_y = l.time_row_top + 1, scale = p.fp.price_scale, bars = &p.fp.axis;
    } else {
      ASSERT_TRUE(scene::tpo_data_layout(p.tpo));
      const scene::TpoLayout& l = *scene::tpo_data_layout(p.tpo);
      top = l.plot_top, bottom = l.plot_bottom, axis_x = l.plot_right;
      strip_y = l.plot_bottom + 1, scale = p.tpo.price_scale, bars = &p.tpo.axis;
    }
    ASSERT_GT(scale.density, 0);
    ASSERT_EQ(scale.log, 0);
    ASSERT_EQ(scale.inverted, 0);
    // Rows across the plot, each at its top, middle and bottom.
    for (int k = 1; k < 8; ++k) {
      const float row = std::floor(top + (bottom - top) * float(k) / 8);
      for (const float y : {row, row + 0.5f, row + 0.99f}) {
        const int64_t want = reference_row_tick(scale, y);
        const PanelHit on_plot = w.panel->hit_test(left + (axis_x - left) / 2, y);
        EXPECT_TRUE(on_plot.tag == uint32_t(ChartZone::Plot) || on_plot.tag == uint32_t(ChartZone::PlotBar))
            << on_plot.tag;
        EXPECT_EQ(static_cast<int64_t>(on_plot.b), want) << "plot at y " << y;
        const PanelHit on_axis = w.panel->hit_test(axis_x + 4, y);
        EXPECT_EQ(on_axis.tag, uint32_t(ChartZone::PriceAxis)) << "at y " << y;
        EXPECT_EQ(static_cast<int64_t>(on_axis.b), want) << "axis at y " << y;
      }
    }
    EXPECT_EQ(w.panel->hit_test(left + (axis_x - left) / 2, strip_y).tag, uint32_t(ChartZone::TimeAxis));
    // The time strip runs under the plot: the corner under the price axis is no part of it.
    EXPECT_NE(w.panel->hit_test(axis_x + 4, strip_y).tag, uint32_t(ChartZone::TimeAxis));
    // The centre of the newest bar's slot names that bar.
    ASSERT_GT(bars->spacing, 0);
    const double newest = (bars->width - 1.0) - bars->spacing * (bars->offset + 0.5);
    const PanelHit bar = w.panel->hit_test(left + static_cast<float>(newest), (top + bottom) / 2);
    EXPECT_EQ(bar.tag, uint32_t(ChartZone::PlotBar));
    EXPECT_EQ(static_cast<int64_t>(bar.a), bars->last);
  }
}

// A move without buttons where the pointer already was answers 13: nothing to draw again.
TEST(ChartPanelWired, AStillPointerAsksForNoRedraw) {
  Wired w(R"({"instrument":7,"bars":"time:60"})");
  ASSERT_TRUE(w.panel);
  const engine::ViewSlot* views[] = {&w.chart_view};
  const ChartPanelState& st = w.settle(views);
  ASSERT_TRUE(st.candle.layout);
  const float x = st.candle.layout->pane_x + 100, y = st.candle.layout->header_h + 100;
  EXPECT_EQ(w.event(PanelEventKind::RawMove, x, y).tag, kResponseHandled);
  EXPECT_EQ(w.event(PanelEventKind::RawMove, x, y).tag, kResponseNothing);
  EXPECT_EQ(w.event(PanelEventKind::RawMove, x + 1, y).tag, kResponseHandled);
}

// A candle chart with the order book beside it: bid size, price and ask size.
struct BookBeside {
  Wired w{R"({"instrument":7,"bars":"time:60","show_orderbook":true,"orderbook_width":300,
              "orderbook_columns":["bid_size","price","ask_size"]})"};
  engine::DomSnapshot d = tight_book();
  engine::ViewSlot book = book_slot(d, 3);
  const engine::ViewSlot* views[2] = {&w.chart_view, &book};
};

// The order book's title band answers a hit with the DOM column kind under the pointer
// (its help card is that column's), left to right as the columns stand.
TEST(ChartPanelWired, TheBooksTitleBandNamesItsColumns) {
  BookBeside c;
  Wired& w = c.w;
  ASSERT_TRUE(w.panel);
  const std::span<const engine::ViewSlot* const> views = c.views;
  const ChartPanelState& st = w.settle(views);
  ASSERT_TRUE(st.candle.layout);
  const scene::CandleLayout& l = *st.candle.layout;
  ASSERT_EQ(l.book.count, 3);
  // The titles are drawn in the header strip, centred on its first row.
  const float y = l.row / 2;
  const uint8_t want[] = {core::kDomBidSize, core::kDomPrice, core::kDomAskSize};
  for (uint8_t i = 0; i < 3; ++i) {
    const float x = std::max(l.book.col_x[i], l.book.book_x + l.book.handle_w) + 1;
    const PanelHit h = w.panel->hit_test(x, y);
    EXPECT_EQ(h.tag, 23u) << "an item of the strip above the plot, " << int(i);
    EXPECT_EQ(h.a, want[i]) << int(i);
    // Under the header strip the book's rows begin.
    EXPECT_EQ(w.panel->hit_test(x, l.header_h + l.row / 2).tag, uint32_t(ChartZone::BookRow)) << int(i);
  }
}

// A column of the book dragged by its title moves to the place under the pointer, and
// the chart keeps the new order; a cancelled drag puts the columns back.
TEST(ChartPanelWired, DraggingABookTitleMovesItsColumn) {
  BookBeside c;
  Wired& w = c.w;
  ASSERT_TRUE(w.panel);
  const std::span<const engine::ViewSlot* const> views = c.views;
  const auto title_x = [&](uint8_t i) {
    const scene::ChartBookLayout& b = w.chart->state().candle.layout->book;
    return std::max(b.col_x[i], b.book_x + b.handle_w) + 2;
  };
  const auto kinds = [&] { return w.chart->state().settings.orderbook_columns; };
  const std::vector<uint8_t> start{core::kDomBidSize, core::kDomPrice, core::kDomAskSize};
  struct Case {
    uint8_t from, to;  // places of the titles pressed and released over
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {0, 2, {core::kDomPrice, core::kDomAskSize, core::kDomBidSize}},
      {2, 0, {core::kDomAskSize, core::kDomBidSize, core::kDomPrice}},
      {1, 1, start},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.from) << " to " << int(k.to));
    ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"orderbook_columns":["bid_size","price","ask_size"]})")));
    w.settle(views);
    ASSERT_EQ(kinds(), start);
    const float y = w.chart->state().candle.layout->row / 2;
    const float to = title_x(k.to);
    w.event(PanelEventKind::RawPress, title_x(k.from), y);
    w.event(PanelEventKind::RawMove, to, y, 1);
    w.settle(views);
    w.event(PanelEventKind::RawMove, to + 1, y, 1);
    w.event(PanelEventKind::RawRelease, to + 1, y);
    EXPECT_EQ(kinds(), k.want);
    w.settle(views);
    const scene::ChartBookLayout& b = w.chart->state().candle.layout->book;
    for (size_t i = 0; i < k.want.size(); ++i) EXPECT_EQ(b.kinds[i], k.want[i]) << "drawn in that order, " << i;
  }
  // Past the right of all columns: the last place. Then cancelled: back as at the press.
  w.event(PanelEventKind::RawPress, title_x(0), w.chart->state().candle.layout->row / 2);
  w.event(PanelEventKind::RawMove, 10'000, w.chart->state().candle.layout->row / 2, 1);
  EXPECT_EQ(kinds(), (std::vector<uint8_t>{core::kDomPrice, core::kDomAskSize, core::kDomBidSize}));
  PanelEvent cancel;
  cancel.kind = PanelEventKind::Command;
  cancel.text = "chart.draw_cancel";
  w.panel->handle_event(cancel, nullptr);
  EXPECT_EQ(kinds(), (std::vector<uint8_t>{core::kDomBidSize, core::kDomPrice, core::kDomAskSize}));
}

// The book's left edge dragged widens or narrows it by the pointer's way in drawn
// pixels, within 60 to 2000; the chart keeps the width and draws it; a cancelled drag
// gives the width back.
TEST(ChartPanelWired, DraggingTheBooksEdgeSetsItsWidth) {
  BookBeside c;
  Wired& w = c.w;
  ASSERT_TRUE(w.panel);
  const std::span<const engine::ViewSlot* const> views = c.views;
  w.settle(views);
  const scene::CandleLayout& l = *w.chart->state().candle.layout;
  const float drawn = l.book.book_w, x = l.book.book_x + 1, y = l.header_h + l.main_h / 2;
  ASSERT_EQ(w.panel->hit_test(x, y).tag, uint32_t(ChartZone::BookEdge));
  const double b = drawn / 300.0;  // drawn pixels per unit of the setting
  struct Case {
    float dx;
    double want;
  };
  const Case cases[] = {{-40, 300 + 40 / b}, {30, 300 - 30 / b}, {1'000, 60}, {-100'000, 2000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dx);
    ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"orderbook_width":300})")));
    w.settle(views);
    w.event(PanelEventKind::RawPress, x, y);
    w.event(PanelEventKind::RawMove, x + k.dx, y, 1);
    w.event(PanelEventKind::RawRelease, x + k.dx, y);
    EXPECT_NEAR(w.chart->state().settings.orderbook_width, k.want, 1e-3);
  }
  w.settle(views);
  EXPECT_NEAR(w.chart->state().candle.layout->book.book_w, 2000 * b, 1.0) << "drawn at the new width";
  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"orderbook_width":300})")));
  w.settle(views);
  w.event(PanelEventKind::RawPress, x, y);
  w.event(PanelEventKind::RawMove, x - 40, y, 1);
  PanelEvent cancel;
  cancel.kind = PanelEventKind::Command;
  cancel.text = "chart.draw_cancel";
  w.panel->handle_event(cancel, nullptr);
  EXPECT_EQ(w.chart->state().settings.orderbook_width, 300.0f);
}

// The legend's texts answer a hit of their own, in candle and footprint mode alike: the
// symbol and bar type its first header item (19), the indicator's line below them its
// indicator entry (18, no button); the box between its texts is still the plot. A press
// there starts no pan.
TEST(ChartPanelWired, TheLegendsItemsAndIndicatorLinesAnswerTheirOwnHits) {
  for (const char* type : {"candle", "footprint"}) {
    SCOPED_TRACE(type);
    const bool candles = std::string_view(type) == "candle";
    Wired w(std::string(R"({"instrument":7,"bars":"time:60","indicators":[{"name":"sma","settings":{"period":5}}],)") +
            R"("chart_type":")" + type + R"("})");
    ASSERT_TRUE(w.panel);
    const auto fp = test::wired_footprint(120, 6);
    const engine::ViewSlot* views[] = {candles ? &w.chart_view : &fp};
    const ChartPanelState& st = w.settle(views);
    ASSERT_TRUE(st.nav.legend_box);
    const scene::Rect box = *st.nav.legend_box;
    // The first row begins 3 px x scale inside the box, with the symbol and bar type.
    const PanelHit symbol = w.panel->hit_test(box.x + 6, box.y + 4);
    EXPECT_EQ(symbol.tag, 19u);
    EXPECT_EQ(symbol.a, 0u);
    EXPECT_EQ(w.panel->cursor_at(box.x + 6, box.y + 4), PanelCursor(1)) << "the hand over the legend's texts";
    // The next item of the row ("O " and the open) is the second.
    ASSERT_GE(st.nav.legend_item_count, 2);
    const scene::Rect open = st.nav.legend_items[1];
    EXPECT_EQ(w.panel->hit_test(open.x + 1, box.y + 4).a, 1u);
    // Between the two items lies the plot.
    const uint32_t gap = w.panel->hit_test(open.x - 2, box.y + 4).tag;
    EXPECT_TRUE(gap == 0 || gap == 1) << gap;
    EXPECT_EQ(w.event(PanelEventKind::RawPress, box.x + 6, box.y + 4).tag, kResponseNothing) << "no pan";
    w.event(PanelEventKind::RawRelease, box.x + 6, box.y + 4);
    if (!candles) continue;  // the indicator runs on the candles
    // The indicator's line ends the box, about a row above its bottom.
    ASSERT_EQ(st.nav.legend_line_count, 1) << "the one indicator's line is drawn";
    const PanelHit line = w.panel->hit_test(box.x + 6, box.y + box.h - 4);
    EXPECT_EQ(line.tag, 18u);
    EXPECT_EQ(line.a, 0u) << "the first indicator";
    EXPECT_EQ(line.b, 0u) << "no button";
    const float past = st.nav.legend_lines[0].x + st.nav.legend_lines[0].w + 2;
    if (past < box.x + box.w) {
      const uint32_t under = w.panel->hit_test(past, box.y + box.h - 4).tag;
      EXPECT_TRUE(under == 0 || under == 1) << under;
    }
  }
}

// Zoomed out, the iceberg book groups its prices so that its 400 rows cover the
// candle pane, in rows of the grouping step whatever the chart's own row size, and
// asks for each row's strongest price: single refills of different levels never
// add up to an iceberg.
TEST(ChartPanelWired, IcebergBookGroupsToThePaneInRowsOfItsStep) {
  Wired w(R"({"instrument":7,"bars":"time:60","show_iceberg":true,"ticks_per_row":3})");
  ASSERT_TRUE(w.panel);
  auto wide = test::wired_chart(300, 5);
  for (bars::Bar& b : std::get<engine::ChartSnapshot>(wide.content).bars) b.low -= 3'000, b.high += 3'000;
  const engine::ViewSlot* views[] = {&wide};
  const ChartPanelState& st = w.settle(views);
  ASSERT_TRUE(st.candle.layout && st.candle.scale_valid);
  const double rows = std::fabs(
      scene::price_scale_value_at_y(st.candle.scale, st.candle.layout->header_h) -
      scene::price_scale_value_at_y(st.candle.scale, st.candle.layout->header_h + st.candle.layout->main_h - 1));
  ASSERT_GT(rows, 2'000.0) << "the pane shows more prices than 400 rows of the chart's size hold";
  // ceil(rows * 1.15 / 400) ticks, taken up to the next step of 1, 2, 3, 4, 5, 6, 8, 10, ...
  const double g = std::ceil(rows * 1.15 / 400);
  uint32_t step = 50;
  for (uint32_t v : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 10u, 12u, 16u, 20u, 25u, 32u, 40u, 50u})
    if (v >= g) {
      step = v;
      break;
    }
  std::vector<PanelDataNeed> needs;
  w.panel->data_needs(needs);
  ASSERT_GE(needs.size(), 2u);
  ASSERT_EQ(needs[1].kind, engine::NeedKind::Dom);
  EXPECT_EQ(needs[1].dom.rows, 400);
  EXPECT_EQ(needs[1].dom.ticks_per_row, step);
  EXPECT_NE(step % 3, 0u) << "the step tells itself apart from whole rows of the chart's 3 ticks";
  EXPECT_EQ(needs[1].dom.columns, 0x21F7Du | (1u << 16)) << "the ladder's default columns and the icebergs";
  EXPECT_EQ(needs[1].dom.iceberg_rows, 1);
}

// Icebergs from the iceberg book view become levels over the candles and
// their hover; switched off, both are gone.
TEST(ChartPanelWired, IcebergLevelsComeFromTheBookView) {
  Wired w(R"({"instrument":7,"bars":"time:60","show_iceberg":true})");
  ASSERT_TRUE(w.panel);
  const engine::ViewSlot book = book_slot(test::iceberg_book(kWiredT0 + 300 * test::kWiredMin), 2);
  const engine::ViewSlot* views[] = {&w.chart_view, &book};
  const ChartPanelState& st = w.settle(views);
  ASSERT_TRUE(st.candle.flow);
  ASSERT_EQ(st.iceberg_marks.size(), 1u);
  EXPECT_EQ(st.iceberg_marks[0].price, 10'008);
  EXPECT_EQ(st.iceberg_marks[0].refills, 4u);
  EXPECT_EQ(st.iceberg_marks[0].side, 0);
  ASSERT_TRUE(st.candle.layout && st.candle.scale_valid);
  const float y = static_cast<float>(scene::price_scale_y(st.candle.scale, 10'008.0));
  const auto t = w.panel->hover_text(st.candle.layout->pane_x + 20, y - 2);
  ASSERT_TRUE(t.has_value());
  EXPECT_NE(t->find("ICEBERG on the buy side"), std::string::npos) << *t;

  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"show_iceberg":false})")));
  w.candles();
  EXPECT_TRUE(st.iceberg_marks.empty());

  // The recent trades become bubbles over the candles, from the view after the chart's.
  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"show_prints":true,"bubble_size":1.5})")));
  const auto prints = test::wired_prints(250, 300, 9);
  const engine::ViewSlot* with_prints[] = {&w.chart_view, &prints};
  w.frame(with_prints, kWiredT0);
  const auto& pr = std::get<engine::PrintsSnapshot>(prints.content).prints;
  const CandleFlowCounts got = candle_flow_counts(st.candle.flow.get());
  ASSERT_EQ(got.bubbles, pr.size());
  EXPECT_EQ(got.last_price, pr.back().vwap_x1000);
  EXPECT_EQ(got.last_size, pr.back().total);
  EXPECT_FLOAT_EQ(got.bubble_size, 1.5f);
  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"show_prints":false})")));
  w.candles();
  EXPECT_EQ(candle_flow_counts(st.candle.flow.get()).bubbles, 0u);
}

// The chart's own iceberg colours paint its level labels; an empty colour gives
// the theme's back.
TEST(ChartPanelWired, IcebergLevelsTakeTheChartsIcebergColours) {
  const bool dark = scene::color_contrast_ratio(scene::rgb_from_rgba(scene::builtin_themes()[0].bg),
                                                scene::rgb_from_rgba(0xFFFFFFFFu)) > 4.5;
  const std::string colour = dark ? "#F0C8FFFF" : "#300040FF";
  const uint32_t want = dark ? 0xFFC8F0u : 0x400030u;  // RGB as the scene packs it
  Wired w(R"({"instrument":7,"bars":"time:60","show_iceberg":true,"iceberg_color_buy":")" + colour + R"("})");
  ASSERT_TRUE(w.panel);
  const engine::ViewSlot book = book_slot(test::iceberg_book(kWiredT0 + 300 * test::kWiredMin), 2);
  const engine::ViewSlot* views[] = {&w.chart_view, &book};
  // The colour of the buy side's level label, none when no label is drawn.
  const auto label_colour = [&]() -> std::optional<uint32_t> {
    for (const scene::TextRun& r : w.scene.texts) {
      const std::string_view t(reinterpret_cast<const char*>(w.scene.text_bytes.data()) + r.text_off, r.text_len);
      if (t.starts_with("\u25B2 ") && t.find("\u00D7") != std::string_view::npos) return r.color & 0xFFFFFFu;
    }
    return std::nullopt;
  };
  w.settle(views);
  ASSERT_EQ(label_colour(), std::optional<uint32_t>(want));
  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"iceberg_color_buy":""})")));
  w.frame(views, kWiredT0);
  ASSERT_TRUE(label_colour().has_value());
  EXPECT_NE(*label_colour(), want);
}

TradeSnapshot working_order(int64_t price) {
  TradeSnapshot s;
  s.account = "paper";
  s.synced = true;
  s.armed = true;
  s.last_price = 10'010;
  OverlayOrder o;
  o.id = 77;
  o.price = price;
  o.quantity = 2;
  o.side = kSideBuy;
  s.orders.push_back(o);
  return s;
}

// 64-bit FNV-1a over raw bytes.
uint64_t fnv(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

// A chart with indicators, lower panes, a compared instrument, orders and the
// crosshair draws the same scene bytes, frame by frame, as the committed record
// (written by a deliberate QX_UPDATE_GOLDEN=1 run): the frame's shortcuts
// (unchanged lines not compared, an unchanged legend not redrawn, series
// segments inside their pane not clipped) never change what is drawn.
TEST(ChartPanelWired, FramesDrawTheRecordedSceneBytes) {
  Wired w(R"({"instrument":7,"bars":"time:60","indicators":[{"name":"sma","settings":{"period":5}},{"name":"ema"},
              {"name":"bollinger"},{"name":"rsi"},{"name":"macd"}],"panes":["volume","delta_hist"],
              "compare":[{"instrument":9,"venue":"binance","symbol":"ETHUSDT"}]})");
  ASSERT_TRUE(w.panel);
  w.panel->set_orders(std::make_shared<TradeSnapshot>(working_order(10'004)));
  std::vector<engine::ViewSlot> mains;
  for (int64_t n = 300; n < 303; ++n) mains.push_back(test::wired_chart(n, static_cast<uint64_t>(5 + n)));
  const auto other = test::wired_chart(300, 8, 9, 500);
  std::string got;
  int frame = 0;
  const auto paint = [&](const engine::ViewSlot& main, int64_t now) {
    const engine::ViewSlot* views[] = {&main, &other};
    w.frame(views, now);
    const scene::PanelScene& s = w.scene;
    uint64_t h = 0xcbf29ce484222325ull;
    h = fnv(h, s.quads.data(), s.quads.size() * sizeof(s.quads[0]));
    h = fnv(h, s.lines.data(), s.lines.size() * sizeof(s.lines[0]));
    const std::string dump = scene::scene_dump(s);
    h = fnv(h, dump.data(), dump.size());
    got += "frame " + std::to_string(++frame) + " quads " + std::to_string(s.quads.size()) + " lines " +
           std::to_string(s.lines.size()) + " texts " + std::to_string(s.texts.size()) + " bytes " + std::to_string(h) +
           "\n";
  };
  paint(mains[0], kWiredT0);
  paint(mains[0], kWiredT0);                    // settled
  paint(mains[1], kWiredT0 + test::kWiredMin);  // a new bar
  w.event(PanelEventKind::RawMove, 400, 200);   // the crosshair and the legend of the bar under it
  paint(mains[1], kWiredT0 + test::kWiredMin);
  paint(mains[1], kWiredT0 + test::kWiredMin);  // steady
  w.event(PanelEventKind::RawMove, 420, 180);
  paint(mains[1], kWiredT0 + test::kWiredMin);
  // Zoomed in: the lines run past the pane's edges and are clipped there.
  w.chart->state().candle.view.spacing = 14;
  paint(mains[2], kWiredT0 + 2 * test::kWiredMin);
  paint(mains[2], kWiredT0 + 2 * test::kWiredMin);
  test::expect_golden(test::source_path("src/sdk/panels/chart/tests/golden/wired_frames.txt"), got);
}

// Slots of one primitive array whose bytes differ between two scenes (the first
// `compared` bytes of each slot) and not inside the dirty ranges of the later one.
template <class T>
std::vector<uint32_t> changed_unmarked(const std::vector<T>& before, const std::vector<T>& after,
                                       const scene::DirtyRanges& dirty, size_t compared) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < after.size(); ++i) {
    if (i < before.size() && std::memcmp(&before[i], &after[i], compared) == 0) continue;
    const bool marked = std::any_of(dirty.ranges.begin(), dirty.ranges.end(),
                                    [&](const scene::DirtyRange& r) { return r.lo <= i && i < r.hi; });
    if (!marked) out.push_back(i);
  }
  return out;
}

// A chart that took its bars one at a time draws the same scene bytes as a chart
// that took them all at once, and every slot a new bar changed is marked for the
// renderer (a missed mark leaves the old segment on screen).
TEST(ChartPanelWired, NewBarsDrawWhatAFreshChartDraws) {
  constexpr std::string_view kSettings = R"({"instrument":7,"bars":"time:60",
      "indicators":[{"name":"sma","settings":{"period":5}},{"name":"ema"},{"name":"bollinger"},{"name":"rsi"},
                    {"name":"macd"}],"panes":["volume","delta_hist","cvd_line"],
      "compare":[{"instrument":9,"venue":"binance","symbol":"ETHUSDT"}]})";
  const auto other = test::wired_chart(300, 8, 9, 500);
  const auto draw = [&](Wired& w, const engine::ViewSlot& main, int64_t now) {
    const engine::ViewSlot* views[] = {&main, &other};
    w.frame(views, now);
  };
  struct Case {
    const char* what;
    double spacing;  // 0: the chart's own
  };
  const Case cases[] = {{"every bar on screen", 0}, {"zoomed in, the oldest bars off screen", 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Wired grown(kSettings), fresh(kSettings);
    ASSERT_TRUE(grown.panel && fresh.panel);
    if (c.spacing > 0) grown.chart->state().candle.view.spacing = fresh.chart->state().candle.view.spacing = c.spacing;
    int64_t n = 280;
    draw(grown, test::wired_chart(n, 100), kWiredT0);
    draw(grown, test::wired_chart(n, 100), kWiredT0);
    for (int k = 1; k <= 12; ++k) {
      ++n;
      const auto view = test::wired_chart(n, 100 + static_cast<uint64_t>(k));
      const std::vector<scene::Line> lines_before = grown.scene.lines;
      const std::vector<scene::Quad> quads_before = grown.scene.quads;
      grown.clear_dirty();
      draw(grown, view, kWiredT0 + k * test::kWiredMin);
      SCOPED_TRACE(k);
      const scene::PanelScene& s = grown.scene;
      EXPECT_EQ(changed_unmarked(lines_before, s.lines, s.line_dirty, offsetof(scene::Line, reserved)),
                std::vector<uint32_t>{});
      EXPECT_EQ(changed_unmarked(quads_before, s.quads, s.quad_dirty, sizeof(scene::Quad)), std::vector<uint32_t>{});
    }
    const auto last = test::wired_chart(n, 100 + 12);
    const int64_t now = kWiredT0 + 12 * test::kWiredMin;
    draw(fresh, last, now);
    draw(fresh, last, now);
    draw(grown, last, now);
    ASSERT_EQ(grown.scene.lines.size(), fresh.scene.lines.size());
    ASSERT_EQ(grown.scene.quads.size(), fresh.scene.quads.size());
    EXPECT_EQ(
        std::memcmp(grown.scene.lines.data(), fresh.scene.lines.data(), fresh.scene.lines.size() * sizeof(scene::Line)),
        0);
    EXPECT_EQ(
        std::memcmp(grown.scene.quads.data(), fresh.scene.quads.data(), fresh.scene.quads.size() * sizeof(scene::Quad)),
        0);
    EXPECT_EQ(scene::scene_dump(grown.scene), scene::scene_dump(fresh.scene));
  }
}

// A footprint that sizes its rows itself takes the chart's row size and its own fixed
// row size along (saved with the chart); a fixed footprint row size leaves the chart's.
TEST(ChartPanelWired, AutomaticFootprintRowsBecomeTheChartsRowSize) {
  auto fp = test::wired_footprint(120, 6);
  const engine::ViewSlot* views[] = {&fp};
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"footprint","ticks_per_row":3})");
  ASSERT_TRUE(w.panel);
  w.settle(views);
  const uint32_t rows = w.chart->parts().fp.auto_row_ticks;
  ASSERT_GT(rows, 0u);
  ASSERT_NE(rows, 3u) << "the case tells the two sizes apart";
  EXPECT_EQ(w.chart->state().settings.data.ticks_per_row, rows);
  EXPECT_EQ(w.chart->parts().fp.user_row_ticks, rows);
  const std::string saved = core::json_to_string(w.panel->settings_to_json());
  EXPECT_NE(saved.find("\"ticks_per_row\":" + std::to_string(rows)), std::string::npos) << saved;

  Wired fixed(R"({"instrument":7,"bars":"time:60","chart_type":"footprint","ticks_per_row":3,)"
              R"("footprint":{"row_size":5}})");
  fixed.settle(views);
  EXPECT_EQ(fixed.chart->state().settings.data.ticks_per_row, 3u);
}

// The footprint's rows start below the legend, at every width: the legend's lines
// (wrapped in a narrow footprint) never stand on the cells' numbers.
TEST(ChartPanelWired, FootprintRowsStartBelowTheLegend) {
  const auto fp = test::wired_footprint(120, 6);
  const auto book = test::wired_book(3);
  const engine::ViewSlot* views[] = {&fp, &book};
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"footprint","show_orderbook":true})");
  ASSERT_TRUE(w.panel);
  for (const int width : {1400, 900, 520}) {
    SCOPED_TRACE(width);
    w.panel->resize(width, 480);
    w.settle(views);
    const scene::FootprintLayout& l = w.chart->parts().fp.layout;
    const std::optional<scene::Rect>& box = w.chart->state().nav.legend_box;
    ASSERT_TRUE(box);
    EXPECT_GE(box->y, l.row_px) << "below the title row";
    EXPECT_LE(box->y + box->h, l.pane_top) << "above the first row of cells";
    EXPECT_GT(l.pane_h, 100.0f);
  }
  // The legend switched off gives the rows their room back.
  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"nav":{"legend":false}})")));
  w.settle(views);
  EXPECT_EQ(w.chart->parts().fp.layout.pane_top, w.chart->parts().fp.layout.row_px);
}

// In footprint mode the bar summaries (crosshair, legend, hover texts) are the
// footprint bars drawn; back on candles they are the candles' again.
TEST(ChartPanelWired, FootprintBarsBecomeTheBarSummaries) {
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"footprint"})");
  ASSERT_TRUE(w.panel);
  auto fp = test::wired_footprint(120, 6);
  auto& cols = std::get<engine::FootprintSnapshot>(fp.content).columns;
  const engine::ViewSlot* views[] = {&fp};
  w.settle(views);
  // The bars drawn: the window of bars around the visible ones.
  const auto& window = w.chart->parts().fp_mode.window.columns;
  const auto& sums = w.chart->state().bar_summaries;
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(sums.size(), window.size());
  EXPECT_EQ(sums.back().index, 119);
  for (const scene::BarSummary& s : sums) {
    SCOPED_TRACE(s.index);
    ASSERT_TRUE(s.index >= 0 && s.index < 120);
    const bars::Bar& b = cols[static_cast<size_t>(s.index)].bar;
    EXPECT_EQ(static_cast<int64_t>(b.index) - kFootprintKeyBias, s.index);
    EXPECT_EQ(s.time, b.open_time);
    EXPECT_EQ(std::make_tuple(s.open, s.high, s.low, s.close, s.volume),
              std::make_tuple(b.open, b.high, b.low, b.close, b.volume));
  }
  for (size_t i = 0; i < sums.size(); ++i) {
    // The delta drawn; a bar without one says so.
    EXPECT_EQ(sums[i].net_present, window[i].bar_delta != scene::kNoDelta ? 1u : 0u);
    EXPECT_EQ(sums[i].net, window[i].bar_delta);
  }
  // A new view with one more bar is summarised again.
  const auto more = test::wired_footprint(121, 7);
  const engine::ViewSlot* next[] = {&more};
  w.settle(next);
  EXPECT_EQ(w.chart->state().bar_summaries.back().index, 120);

  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"chart_type":"candle"})")));
  w.candles();
  w.candles();
  const auto& back = w.chart->state().bar_summaries;
  ASSERT_EQ(back.size(), 300u) << "the candles' own summaries";
  EXPECT_EQ(back.front().index, static_cast<int64_t>(kBarIdBias));
}

// The trade marks and the drawings' labels step clear of the legend's box; in a mode that
// draws no legend (the profile view, the heat map) there is no box left behind by the
// candles for them to step around.
TEST(ChartPanelWired, AModeWithoutTheLegendKeepsNoLegendBox) {
  Wired w(R"({"instrument":7,"bars":"time:60"})");
  ASSERT_TRUE(w.panel);
  w.candles();
  w.candles();
  ASSERT_TRUE(w.chart->state().nav.legend_box) << "the candles draw their legend";
  ASSERT_GT(w.chart->state().nav.legend_item_count, 0);
  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"chart_type":"tpo"})")));
  const auto tpo = test::wired_tpo(7);
  const engine::ViewSlot* views[] = {&tpo};
  const ChartPanelState& st = w.settle(views);
  ASSERT_EQ(st.mode, ChartMode::Profile);
  EXPECT_FALSE(st.nav.legend_box);
  EXPECT_EQ(st.nav.legend_item_count, 0);
  EXPECT_EQ(st.nav.legend_line_count, 0);
  EXPECT_FALSE(st.nav.plus_button);
  // Back on candles the legend and its box return.
  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"chart_type":"candle"})")));
  w.candles();
  w.candles();
  EXPECT_TRUE(w.chart->state().nav.legend_box);
}

// A press on an order line starts its drag; the release sends the change at the
// price the pointer stopped at, and a repeated frame draws nothing new.
TEST(ChartPanelWired, PointerInputReachesTheTradeOverlay) {
  Wired w(R"({"instrument":7,"bars":"time:60"})");
  ASSERT_TRUE(w.panel);
  const auto main = test::wired_chart(300, 5);
  const engine::ViewSlot* views[] = {&main};
  w.panel->set_orders(std::make_shared<TradeSnapshot>(working_order(10'004)));
  w.frame(views, kWiredT0);
  w.frame(views, kWiredT0);
  const ChartPanelState& st = w.chart->state();
  ASSERT_TRUE(st.candle.layout && st.candle.scale_valid);
  EXPECT_TRUE(has_text(w.scene, "100.04")) << "the order line's label";
  const scene::CandleLayout& l = *st.candle.layout;
  const float x = l.pane_x + l.pane_w * 0.5f;
  const float y = static_cast<float>(scene::price_scale_y(st.candle.scale, 10'004));

  const PanelHit hit = w.panel->hit_test(x, y);
  EXPECT_EQ(hit.tag, static_cast<uint32_t>(ChartZone::PlotItem));
  EXPECT_EQ(hit.a, 77u);

  EXPECT_EQ(w.event(PanelEventKind::RawPress, x, y).tag, kResponseHandled);
  EXPECT_EQ(w.chart->parts().overlay.state, OverlayState::DraggingOrder);
  // The pointer stops a little above the line of 100.01.
  const float y2 = static_cast<float>(scene::price_scale_y(st.candle.scale, 10'001.2));
  w.event(PanelEventKind::RawMove, x, y2, 1);
  const PanelResponse r = w.event(PanelEventKind::RawRelease, x, y2);
  ASSERT_EQ(r.tag, intent_tag(IntentKind::ChangeOrder));
  ASSERT_TRUE(r.order);
  EXPECT_EQ(r.order->change.order_id, 77u);
  EXPECT_EQ(r.order->change.price, 10'001);
  const std::optional<std::string> notice = w.panel->take_notice();
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("Moving the order from 100.04 to 100.01"), std::string::npos) << *notice;
  EXPECT_FALSE(w.panel->take_notice()) << "a notice is given once";

  // Elsewhere on the plot the press is the chart's own: a pan, not the overlay's.
  const float free_y = l.header_h + l.main_h * 0.1f;
  EXPECT_GT(w.event(PanelEventKind::RawPress, x, free_y).tag, kResponseOrderLast);
  EXPECT_EQ(w.chart->parts().overlay.state, OverlayState::Idle);
  w.event(PanelEventKind::RawRelease, x, free_y);

  // The "+" beside the pointer's price places a limit order at that price.
  const float py = static_cast<float>(scene::price_scale_y(st.candle.scale, 10'012));
  const auto pressed = w.press_plus(views, x, py);
  ASSERT_TRUE(pressed) << "the plus button shows beside the pointer's price";
  const auto& [plus, menu] = *pressed;
  ASSERT_EQ(menu.tag, kResponseCommand);
  EXPECT_EQ(menu.command, "chart.plus_menu");
  w.event(PanelEventKind::RawRelease, plus.x + plus.w * 0.5f, plus.y + plus.h * 0.5f);
  PanelEvent buy;
  buy.kind = PanelEventKind::Command;
  buy.text = "chart.plus_buy_limit";
  const PanelResponse placed = w.panel->handle_event(buy, nullptr);
  ASSERT_EQ(placed.tag, intent_tag(IntentKind::PlaceOrder));
  ASSERT_TRUE(placed.order);
  EXPECT_EQ(placed.order->order.side, kSideBuy);
  EXPECT_EQ(placed.order->order.instrument, 7u);
  // The button's centre is the pointer's price within half a tick.
  EXPECT_EQ(placed.order->order.price,
            std::llround(scene::price_scale_value_at_y(st.candle.scale, plus.y + plus.h * 0.5)));
  EXPECT_LE(std::llabs(placed.order->order.price - 10'012), 1);

  // Only an event mark has a card: the bar under the pointer has none.
  const PanelHit bar_hit = w.panel->hit_test(x, free_y);
  EXPECT_EQ(bar_hit.tag, static_cast<uint32_t>(ChartZone::PlotBar));
  EXPECT_FALSE(w.panel->detail_at(x, free_y).has_value());
}

// Every drawn candle has its summary: scrolled back 3,000 bars on a chart of 5,000,
// far past the newest 2,048, the crosshair still finds the bar under the pointer
// (its readout and price snap), as it does at the live edge.
TEST(ChartPanelWired, EveryDrawnCandleHasItsSummary) {
  Wired w(R"({"instrument":7,"bars":"time:60"})");
  ASSERT_TRUE(w.panel);
  w.chart_view = test::wired_chart(5000, 5);
  w.candles();
  w.candles();
  const ChartPanelState& st = w.chart->state();
  ASSERT_TRUE(st.candle.layout);
  const scene::CandleLayout& l = *st.candle.layout;
  const float x = l.pane_x + l.pane_w * 0.5f, y = l.header_h + l.main_h * 0.5f;
  const auto under_pointer = [&] {
    return scene::nav_hover_at({l.pane_x, l.header_h, l.axis_x - l.pane_x, l.main_h}, l.axis_x, l.axis_w,
                               st.candle.view, st.candle.scale, st.bar_summaries, x, y, 0);
  };
  EXPECT_EQ(under_pointer().state, 1u) << "at the live edge";
  // A pan 3,000 bars back, in steps of part of the plot's width.
  const float step = l.pane_w * 0.4f;
  for (double moved = 0; moved < 3000 * st.candle.view.spacing; moved += step) {
    w.drag(x, y, x + step, y);
    w.candles();
  }
  ASSERT_LT(st.candle.view.last + static_cast<int64_t>(st.candle.view.offset),
            static_cast<int64_t>(kBarIdBias) + 5000 - 2048)
      << "the view shows bars older than the newest 2,048";
  EXPECT_EQ(under_pointer().state, 1u) << "the bar under the pointer has its summary";
  EXPECT_GT(st.bar_summaries.size(), 2048u);
}

// The wheel zooms the candles smoothly, a drag on the price axis scales the
// prices, and "End" eases back to the newest bars.
TEST(ChartPanelWired, KeysAndWheelMoveTheCandleView) {
  Wired w(R"({"instrument":7,"bars":"time:60"})");
  ASSERT_TRUE(w.panel);
  w.candles();
  const ChartPanelState& st = w.chart->state();
  ASSERT_TRUE(st.candle.layout);
  const scene::CandleLayout& l = *st.candle.layout;
  const double spacing = st.candle.view.spacing;
  PanelEvent wheel;
  wheel.kind = PanelEventKind::RawScroll;
  wheel.x = l.pane_x + l.pane_w * 0.5f;
  wheel.y = l.header_h + l.main_h * 0.5f;
  wheel.dy = 1;
  EXPECT_EQ(w.panel->handle_event(wheel, nullptr).tag, kResponseHandled);
  // The zoom eases over the next frames toward its target.
  for (int i = 1; i <= 40; ++i) w.candles(kWiredT0 + i * 16'000'000);
  EXPECT_NE(st.candle.view.spacing, spacing);

  // A drag on the price axis stretches the price range and stops the automatic scale.
  const auto range = st.candle.price_range;
  const float ax = l.axis_x + l.axis_w * 0.5f, ay = l.header_h + l.main_h * 0.5f;
  w.drag(ax, ay, ax, ay + 60);
  w.candles(kWiredT0 + 40 * 16'000'000);
  EXPECT_FALSE(st.candle.auto_scale);
  EXPECT_NE(st.candle.price_range, range);

  EXPECT_EQ(w.panel->hit_test(ax, ay).tag, static_cast<uint32_t>(ChartZone::PriceAxis));
  EXPECT_EQ(w.panel->hit_test(l.pane_x + 10, l.axis_top + l.row * 0.5f).tag,
            static_cast<uint32_t>(ChartZone::TimeAxis));

  PanelEvent end;
  end.kind = PanelEventKind::KeyChord;
  end.text = "End";
  EXPECT_EQ(w.panel->handle_event(end, nullptr).tag, kResponseHandled);
  w.candles(kWiredT0 + 41 * 16'000'000);
  EXPECT_TRUE(st.live.running);
}

// The footprint's window reaches past the bars its view holds: the chart asks
// for the missing ones; once they came they are drawn from the cache and not
// asked again.
// One calendar event at a time handed to the chart, then a frame.
void show_one_event(Wired& w, std::span<const engine::ViewSlot* const> views, int64_t time_ns) {
  FundSnapshot ev;
  FundSnapshotEvent e;
  e.time_ns = time_ns;
  e.importance = 3;
  e.kind = 4;
  ev.events = {e};
  w.panel->apply_fund_snapshot(ev, w.inst, w.style, kWiredT0, w.scene);
  w.frame(views, kWiredT0);
}

// In the resting-orders heat map the events lane ends H + L down the pane (L the style's
// second size, H the pane less two lanes, and less a fifth of that for a volume strip),
// not at the heat plot's own bottom; without the side profile it spans the plot.
TEST(ChartPanelWired, TheHeatMapEventsLaneStandsOnItsOwnBaseline) {
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders"})");
  ASSERT_TRUE(w.panel);
  const engine::ViewSlot* views[] = {&w.chart_view};
  w.settle(views);
  show_one_event(w, views, kWiredT0);
  ChartParts& p = w.chart->parts();
  ASSERT_GT(p.heat.layout.plot.w, 0);
  ASSERT_EQ(p.heat.layout.p, 0) << "no side profile";
  const float s = (w.style.text_scale > 0 ? w.style.text_scale : 1) * (w.scene.scale > 0 ? w.scene.scale : 1);
  const float lane = std::max(std::round(w.style.row_px * s), 4.0f);
  float h = std::max(500 - 2 * lane, 1.0f);
  if (p.heat.layout.v > 0) h = std::max(h - std::round(std::min(std::max(0.2f * h, 4 * lane), 0.5f * h)), 1.0f);
  EXPECT_EQ(p.mode_events.lane_rect[3], h + lane);
  EXPECT_LT(h + lane, p.heat.layout.plot.y + p.heat.layout.plot.h) << "the style's second size is above its text size";
  EXPECT_EQ(p.mode_events.lane_rect[2], std::max(900 - std::round(76 * s), 1.0f));
}

// With the side profile on and a volume strip taller than a fifth, the lane stops at the
// heat plot's right edge and its bottom, so no mark stands on the profile's or the strip's bars.
TEST(ChartPanelWired, TheHeatMapEventsLaneStaysInsideTheHeatPlot) {
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders",)"
          R"("heat":{"hist":"both","volume":true,"volume_height":50}})");
  ASSERT_TRUE(w.panel);
  const engine::ViewSlot* views[] = {&w.chart_view};
  w.settle(views);
  show_one_event(w, views, kWiredT0);
  ChartParts& p = w.chart->parts();
  const HeatLayout& L = p.heat.layout;
  ASSERT_GT(L.p, 0);
  ASSERT_GT(L.v, 0);
  EXPECT_EQ(p.mode_events.lane_rect[2], L.plot.x + L.plot.w);
  EXPECT_EQ(p.mode_events.lane_rect[3], L.plot.y + L.plot.h);
}

TEST(ChartPanelWired, FootprintAsksForTheBarsItLacks) {
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"footprint"})");
  ASSERT_TRUE(w.panel);
  const auto view = test::wired_footprint(120, 6, 100);  // bars 100..119 of a series from 0
  const engine::ViewSlot* views[] = {&view};
  ChartParts& p = w.chart->parts();
  w.frame(views, kWiredT0);
  p.fp.nav.enabled = false;
  p.fp.axis.spacing = 30;  // 20 bars or so on screen: the window wants older ones
  for (int i = 0; i < 2; ++i) w.frame(views, kWiredT0);
  const std::shared_ptr<RangeRequest> r = w.panel->range_request();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tag, kRangeFootprint);
  EXPECT_GE(r->first_id, static_cast<int64_t>(kBarIdBias));
  EXPECT_LT(r->first_id, static_cast<int64_t>(kBarIdBias + 100));
  EXPECT_LT(r->first_id, r->end_id);
  EXPECT_FALSE(w.panel->range_request()) << "asked once";

  // The engine's answer: the asked bars with their rows.
  const auto older = test::wired_footprint(100, 9, r->first_id - static_cast<int64_t>(kBarIdBias));
  const auto& fp = std::get<engine::FootprintSnapshot>(older.content);
  auto answer = std::make_shared<RangeAnswer>();
  answer->footprint = fp.columns;
  answer->footprint_rows = fp.cells;
  w.panel->range_reply(answer);
  EXPECT_EQ(p.accept.cache.bars.count(r->first_id - static_cast<int64_t>(kBarIdBias)), 1u);
  w.frame(views, kWiredT0);
  const auto again = w.panel->range_request();
  if (again) EXPECT_NE(again->first_id, r->first_id) << "the bars that came are not asked again";
  EXPECT_GT(p.fp_mode.window.columns.size(), 20u) << "older bars join the window";

  // An event on one of those older bars stands on it in the events lane, as one on the
  // view's own bars does: the lane places events on the bars the footprint draws.
  const int64_t older_bar = 98;
  const float bx = static_cast<float>(scene::time_axis_bar_x(p.fp.axis, 0, older_bar));
  ASSERT_GT(bx, 0.0f);
  ASSERT_LT(bx, p.fp.layout.axis_x) << "the older bar is on screen";
  show_one_event(w, views, test::wired_bar(older_bar).open_time + test::kWiredMin / 2);
  ASSERT_EQ(p.mode_events.marks.size(), 1u);
  EXPECT_EQ(p.mode_events.marks_drawn, 1u) << "the event on a bar from the history is drawn";
  ASSERT_EQ(p.mode_events.hover.size(), 1u);
  EXPECT_NEAR(p.mode_events.hover[0].x, bx, 1.0f) << "in the middle of its bar";
}

// The diagnostics' cache report counts the footprint bars the chart keeps for
// scrolling back: 152 bytes a bar and 64 a price row.
// In footprint mode too an event inside the forming bar stands by the bars' length, not by
// how far the bar has traded: 15 s into a one-minute bar that has 3 s of trades is a quarter
// of its slot, not five slots on.
TEST(ChartPanelWired, AnEventInTheFormingFootprintBarStandsByTheBarsLength) {
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"footprint"})");
  ASSERT_TRUE(w.panel);
  auto view = test::wired_footprint(40, 6);
  auto& fp = std::get<engine::FootprintSnapshot>(view.content);
  bars::Bar& forming = fp.columns.back().bar;
  forming.end_time = forming.open_time + 3'000'000'000;  // its last trade so far
  const engine::ViewSlot* views[] = {&view};
  ChartParts& p = w.chart->parts();
  w.settle(views);
  show_one_event(w, views, forming.open_time + 15'000'000'000);
  ASSERT_EQ(p.mode_events.hover.size(), 1u);
  const auto slot = static_cast<int64_t>(forming.index - kBarIdBias);
  const float left_edge = static_cast<float>(scene::time_axis_bar_x(p.fp.axis, 0, slot) - 0.5 * p.fp.axis.spacing);
  EXPECT_NEAR(p.mode_events.hover[0].x, left_edge + 0.25f * static_cast<float>(p.fp.axis.spacing), 0.5f);
}

TEST(ChartPanelWired, TheFootprintBarsKeptCountInTheCacheReport) {
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"footprint"})");
  ASSERT_TRUE(w.panel);
  EXPECT_EQ(w.panel->cache_stats().footprint_mirror_bytes, 0u);
  const auto view = test::wired_footprint(120, 6);
  const engine::ViewSlot* views[] = {&view};
  w.settle(views);
  uint64_t want = 0;
  for (const bars::FootprintColumn& c : std::get<engine::FootprintSnapshot>(view.content).columns)
    want += 152 + 64 * uint64_t{c.row_count};
  ASSERT_GT(want, 0u);
  EXPECT_EQ(w.panel->cache_stats().footprint_mirror_bytes, want);
}

// Over a footprint bar the hover gives its prices, delta, volume and busiest
// price, the sizes in the number detail setting; the gap at the end of a slot and
// the price axis give none. A chart without its liquidation map on is never over
// one of its levels.
TEST(ChartPanelWired, FootprintBarHoverAndNoLiquidationLevel) {
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"footprint"})");
  ASSERT_TRUE(w.panel);
  ASSERT_EQ(w.inst.qty_exp, 0);
  auto view = test::wired_footprint(120, 6, 100);
  {
    bars::FootprintColumn& last = std::get<engine::FootprintSnapshot>(view.content).columns.back();
    last.bar.delta = 12'345;
    last.bar.volume = 54'321;
  }
  const engine::ViewSlot* views[] = {&view};
  for (int i = 0; i < 3; ++i) w.frame(views, kWiredT0);
  const ChartParts& p = w.chart->parts();
  ASSERT_TRUE(p.fp.has_layout);
  const scene::TimeAxisView& a = p.fp.axis;
  const float y = p.fp.layout.pane_top + p.fp.layout.pane_h / 2;
  const int64_t index = a.last;
  const float x = static_cast<float>(scene::time_axis_bar_x(a, 0, index));
  const auto it = std::find_if(p.fp_columns.begin(), p.fp_columns.end(),
                               [&](const scene::FootprintColumn& c) { return c.bar_index == index; });
  ASSERT_NE(it, p.fp_columns.end());
  const std::string prices = "O " + overlay_price_text(w.inst, it->open) + "  H " +
                             overlay_price_text(w.inst, it->high) + "  L " + overlay_price_text(w.inst, it->low) +
                             "  C " + overlay_price_text(w.inst, it->close);
  const std::string busiest = "\nBusiest price " + overlay_price_text(w.inst, it->poc);
  const struct {
    scene::NumberDetail mode;
    const char* sizes;
  } modes[] = {{scene::kDetailShort, "\nDelta +12.3k  Volume 54.3k"},
               {scene::kDetailFull, "\nDelta +12345  Volume 54321"}};
  for (const auto& m : modes) {
    scene::set_number_detail_mode(m.mode);
    const std::optional<std::string> t = w.panel->hover_text(x, y);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, prices + m.sizes + busiest) << int(m.mode);
  }
  scene::set_number_detail_mode(scene::kDetailShort);
  EXPECT_FALSE(w.panel->hover_text(x + static_cast<float>(a.spacing) * 0.47f, y)) << "the gap after the bar";
  EXPECT_FALSE(w.panel->hover_text(p.fp.layout.axis_x + 2, y)) << "the price axis";
  EXPECT_FALSE(chart_liq_map_hit(*w.chart, x, y));

  // Events reach the footprint's own events lane.
  FundSnapshot ev;
  FundSnapshotEvent e;
  e.time_ns = it->start_ns + 1;
  e.importance = 3;
  e.kind = 4;
  ev.events = {e};
  w.panel->apply_fund_snapshot(ev, w.inst, w.style, kWiredT0, w.scene);
  w.frame(views, kWiredT0);
  ASSERT_EQ(w.chart->parts().mode_events.marks.size(), 1u);
  EXPECT_EQ(w.chart->parts().mode_events.marks[0].glyph[0], 'A');
  Wired c(R"({"instrument":7,"bars":"time:60"})");
  c.candles();
  EXPECT_FALSE(chart_liq_map_hit(*c.chart, 400, 200)) << "the map is off";
}

// Over a profile row the hover reads the row (and in letter columns the period
// of the letter under the pointer); past the row's letters it reads nothing.
TEST(ChartPanelWired, ProfileRowHover) {
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"tpo"})");
  ASSERT_TRUE(w.panel);
  const auto tpo = test::wired_tpo(7);
  const engine::ViewSlot* views[] = {&tpo};
  for (int i = 0; i < 3; ++i) w.frame(views, kWiredT0);
  const scene::TpoSceneState& t = w.chart->parts().tpo;
  ASSERT_FALSE(t.hit_rows.empty());
  const scene::TpoHitRow* row = nullptr;
  for (const scene::TpoHitRow& r : t.hit_rows)
    if (!r.no_letters && r.letters_len > 0 && r.pitch > 0) row = &r;
  ASSERT_TRUE(row);
  const float y = (row->top + row->bottom) / 2;
  const std::optional<std::string> text = w.panel->hover_text(row->cube_x + row->pitch / 2, y);
  ASSERT_TRUE(text.has_value());
  scene::TpoHoverRow want;
  want.low = row->low, want.high = row->high, want.count = row->tpo_count;
  want.in_value_area = row->in_value_area, want.poc = row->has_poc, want.single_print = row->single_print;
  want.has_period = true;
  want.period = t.hover_letters[row->letters_at];
  want.start = t.drawn_start[row->column] + static_cast<int64_t>(want.period) * t.period_ns;
  want.end = want.start + t.period_ns;
  EXPECT_EQ(*text, scene::tpo_hover_text(want, w.inst));
  const float past = row->cube_x + row->pitch * (static_cast<float>(row->letters_len) + 0.5f);
  if (past <= row->right) EXPECT_FALSE(w.panel->hover_text(past, y)) << "past the row's letters";
  EXPECT_FALSE(w.panel->hover_text(2, 2)) << "the empty corner";
}

// A drag on the profile chart's price axis rescales the profiles at once, also while
// no new profile data comes: the drawing is not skipped as unchanged.
TEST(ChartPanelWired, AProfilePriceDragRedrawsWithoutNewData) {
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"tpo"})");
  ASSERT_TRUE(w.panel);
  const auto tpo = test::wired_tpo(7);
  const engine::ViewSlot* views[] = {&tpo};
  for (int i = 0; i < 3; ++i) w.frame(views, kWiredT0);
  const scene::TpoSceneState& t = w.chart->parts().tpo;
  ASSERT_TRUE(scene::tpo_data_layout(t));
  const scene::TpoLayout& l = *scene::tpo_data_layout(t);
  const scene::PriceScale before = t.price_scale;
  const float x = (l.plot_right + w.scene.size[0]) / 2, y = (l.plot_top + l.plot_bottom) / 2;
  ASSERT_EQ(w.panel->hit_test(x, y).tag, static_cast<uint32_t>(ChartZone::PriceAxis));
  w.drag(x, y, x, y + 80);
  for (int i = 0; i < 2; ++i) w.frame(views, kWiredT0);
  EXPECT_FALSE(t.auto_scale);
  EXPECT_NE(t.price_scale.density, before.density) << "the profiles are drawn on the dragged scale";
  // A second drag, with the scale already the user's.
  const scene::PriceScale dragged = t.price_scale;
  w.drag(x, y, x, y + 80);
  for (int i = 0; i < 2; ++i) w.frame(views, kWiredT0);
  EXPECT_NE(t.price_scale.density, dragged.density) << "the second drag is drawn too";
}

// The acceptance pane compares the footprint bars of its own view under the
// candles; its hover names the row it points at.
TEST(ChartPanelWired, AcceptancePaneReadsItsFootprintView) {
  Wired w(R"({"instrument":7,"bars":"time:60","panes":["acceptance"]})");
  ASSERT_TRUE(w.panel);
  std::vector<PanelDataNeed> needs;
  w.panel->data_needs(needs);
  ASSERT_EQ(needs.size(), 2u);
  EXPECT_EQ(needs[1].kind, engine::NeedKind::Footprint);
  const auto main = test::wired_chart(300, 5);
  const auto fp = test::wired_footprint(300, 6);
  const engine::ViewSlot* views[] = {&main, &fp};
  for (int i = 0; i < 3; ++i) w.frame(views, kWiredT0);
  const ChartPanelState& st = w.chart->state();
  EXPECT_FALSE(w.chart->parts().accept.rows.empty());
  ASSERT_TRUE(st.acceptance_rect);
  ASSERT_FALSE(st.acceptance_entries.empty());
  const AcceptanceEntry& e = st.acceptance_entries.back();
  const auto text = w.panel->hover_text(e.center_x, st.acceptance_rect->y + st.acceptance_rect->h * 0.5f);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("Acceptance ", 0), 0u) << *text;
  w.clear_dirty();
  w.frame(views, kWiredT0);
  EXPECT_EQ(scene::scene_dirty_count(w.scene), 0u);
}

// Each acceptance bar stands beside the candle that opened at its time, whatever the
// footprint series numbers it: here the footprint bars are numbered from the candle three
// bars later, and the newest three have no candle yet, so they are not shown.
TEST(ChartPanelWired, AcceptanceBarsStandBesideTheCandleOfTheirTime) {
  Wired w(R"({"instrument":7,"bars":"time:60","panes":["acceptance"]})");
  ASSERT_TRUE(w.panel);
  const auto main = test::wired_chart(300, 5);
  auto fp = test::wired_footprint(300, 6);
  for (bars::FootprintColumn& c : std::get<engine::FootprintSnapshot>(fp.content).columns) {
    c.bar.open_time += 3 * test::kWiredMin;
    c.bar.end_time += 3 * test::kWiredMin;
  }
  const engine::ViewSlot* views[] = {&main, &fp};
  for (int i = 0; i < 3; ++i) w.frame(views, kWiredT0);
  const auto& shown = w.chart->parts().accept_bars;
  const auto& kept = w.chart->parts().accept.scratch_bars;
  ASSERT_GT(kept.size(), 3u);
  ASSERT_EQ(shown.size(), kept.size() - 3);
  for (size_t i = 0; i < shown.size(); ++i) {
    const int64_t candle = (kept[i].start - test::kWiredT0) / test::kWiredMin;  // the candle opened at the bar's time
    ASSERT_LT(candle, 300) << i;
    EXPECT_EQ(shown[i].start, kBarIdBias + candle) << i;
    EXPECT_EQ(shown[i].end, kBarIdBias + candle) << i;
    EXPECT_EQ(shown[i].close, kept[i].close) << i;
  }
  EXPECT_EQ(shown.back().start, kBarIdBias + 299);
}

// The candles reach further back than the bars the latest view publishes (the chart keeps
// what it has seen): scrolled back there, the acceptance bars of those candles still stand
// beside them, each beside the candle that opened at its time.
TEST(ChartPanelWired, AcceptanceBarsStandBesideCandlesTheViewNoLongerPublishes) {
  Wired w(R"({"instrument":7,"bars":"time:60","panes":["acceptance"]})");
  ASSERT_TRUE(w.panel);
  const auto all = test::wired_chart(5000, 5);
  auto newest = test::wired_chart(5000, 6);
  auto& c = std::get<engine::ChartSnapshot>(newest.content);
  c.bars.erase(c.bars.begin(), c.bars.begin() + 4500);  // later views publish the newest 500
  c.ids.first_id = static_cast<uint64_t>(kBarIdBias + 4500);
  const auto fp = test::wired_footprint(5000, 7);
  const engine::ViewSlot* before[] = {&all, &fp};
  for (int i = 0; i < 3; ++i) w.frame(before, kWiredT0);
  const engine::ViewSlot* views[] = {&newest, &fp};
  w.frame(views, kWiredT0);
  const ChartPanelState& st = w.chart->state();
  ASSERT_TRUE(st.candle.layout);
  const scene::CandleLayout& l = *st.candle.layout;
  const float x = l.pane_x + l.pane_w * 0.5f, y = l.header_h + l.main_h * 0.5f, step = l.pane_w * 0.4f;
  for (double moved = 0; moved < 3000 * st.candle.view.spacing; moved += step) {
    w.drag(x, y, x + step, y);
    w.frame(views, kWiredT0);
  }
  for (int i = 0; i < 3; ++i) w.frame(views, kWiredT0);
  ASSERT_LT(st.candle.view.last + static_cast<int64_t>(st.candle.view.offset), kBarIdBias + 4500)
      << "the view shows candles older than the published bars";
  const auto& shown = w.chart->parts().accept_bars;
  ASSERT_FALSE(shown.empty());
  EXPECT_LT(shown.front().start, kBarIdBias + 4500);
  for (const scene::AcceptanceInputBar& b : shown) {
    const auto at = std::find_if(st.candle_bars.begin(), st.candle_bars.end(),
                                 [&](const scene::CandleBar& cb) { return static_cast<int64_t>(cb.index) == b.start; });
    ASSERT_NE(at, st.candle_bars.end()) << b.start;
    EXPECT_EQ(at->open_ns, test::kWiredT0 + (b.start - kBarIdBias) * test::kWiredMin) << b.start;
  }
}

// The acceptance pane asks the engine for the newest 3,000 footprint bars of the
// chart's series in rows of the pane's row size, marked by the plain rules (a 300%
// ratio, stacks of 3, bar ids), whatever the chart's own footprint settings say.
TEST(ChartPanelWired, AcceptancePaneAsksItsOwnFootprintBars) {
  struct Case {
    const char* settings;
    uint32_t rows;
  } cases[] = {
      {R"({"instrument":7,"bars":"time:60","panes":["acceptance"],"acceptance":{"row_ticks":4}})", 4},
      {R"({"instrument":7,"bars":"time:60","panes":["acceptance"],"ticks_per_row":3,"footprint":{"row_size":5,)"
       R"("imbalance_pct":200,"imbalance_min_qty":9,"stacked_min":5}})",
       3},
      {R"({"instrument":7,"bars":"time:300","panes":["acceptance"],"footprint":{"row_size":6},)"
       R"("acceptance":{"row_ticks":8}})",
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Wired w(c.settings);
    ASSERT_TRUE(w.panel);
    const std::vector<PanelDataNeed> needs = w.needs();
    ASSERT_EQ(needs.size(), 2u);
    ASSERT_EQ(needs[1].kind, engine::NeedKind::Footprint);
    const engine::FootprintNeed& f = needs[1].footprint;
    EXPECT_TRUE(engine::bar_spec_equal(f.spec, needs[0].chart.spec));
    EXPECT_EQ(f.explicit_bars, 0);
    EXPECT_EQ(f.bar_count, 3'000u);
    EXPECT_EQ(f.ticks_per_row, c.rows);
    EXPECT_EQ(f.imbalance_pct, 300u);
    EXPECT_EQ(f.imbalance_min_qty, 0);
    EXPECT_EQ(f.stacked_min, 3);
    EXPECT_EQ(f.ids, 1);
    EXPECT_EQ(f.mode, 0);
  }
}

// The candle window's missing stretch is asked first; once it is asked (also
// while it waits out the pause after a failure) the acceptance pane's footprint
// bars are asked, and the stretch again when its pause is over. A profile asks
// for neither.
TEST(ChartPanelWired, AcceptanceBarsAreAskedOnceTheWindowsStretchIs) {
  Wired w(R"({"instrument":7,"bars":"time:60","panes":["acceptance"]})");
  ASSERT_TRUE(w.panel);
  auto main = test::wired_chart(10'000, 5);
  auto& c = std::get<engine::ChartSnapshot>(main.content);
  c.bars.erase(c.bars.begin(), c.bars.begin() + 9'500);  // a series from 0 that shows its newest 500
  c.ids.first_id = static_cast<uint64_t>(kBarIdBias + 9'500);
  const auto fp = test::wired_footprint(10'000, 6, 9'990);  // the pane's view holds its newest ten
  const engine::ViewSlot* views[] = {&main, &fp};
  int64_t t = kWiredT0;
  for (int i = 0; i < 3; ++i) w.frame(views, t);

  const auto bars = w.panel->range_request();
  ASSERT_TRUE(bars);
  EXPECT_EQ(bars->tag, kRangeBars);
  w.panel->range_reply(std::unexpected(core::ApiError::of(core::ApiErrorKind::Timeout)));
  w.frame(views, t += 16'000'000);
  const auto accept = w.panel->range_request();
  ASSERT_TRUE(accept) << "the stretch waits out its pause: the pane's bars go meanwhile";
  EXPECT_EQ(accept->tag, kRangeFootprint);
  w.panel->range_reply(std::make_shared<RangeAnswer>());
  w.frame(views, t += 16'000'000);
  EXPECT_FALSE(w.panel->range_request()) << "both asked";
  w.frame(views, t += 2'000'000'000);
  const auto again = w.panel->range_request();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *bars);

  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"chart_type":"tpo"})")));
  for (int i = 0; i < 3; ++i) {
    w.frame(views, t += 16'000'000);
    EXPECT_FALSE(w.panel->range_request());
  }
}

// The acceptance pane groups each candle's prices in rows of its own row size
// when its settings give one, else (with the automatic row size off) in rows of
// the chart's row size: the row it names as a candle's strongest starts on that grid.
TEST(ChartPanelWired, AcceptancePaneRowsFollowItsOwnRowSize) {
  const auto main = test::wired_chart(300, 5);
  const auto fp = test::wired_footprint(300, 6);
  struct Case {
    const char* settings;
    int64_t rows;  // the row size every compared row's price is a multiple of
  } cases[] = {
      {R"({"instrument":7,"bars":"time:60","panes":["acceptance"],"acceptance":{"detail":"strongest","row_ticks":4}})",
       4},
      {R"({"instrument":7,"bars":"time:60","panes":["acceptance"],"ticks_per_row":3,)"
       R"("acceptance":{"detail":"strongest","row_ticks":4}})",
       4},
      {R"({"instrument":7,"bars":"time:60","panes":["acceptance"],"ticks_per_row":3,)"
       R"("footprint":{"row_size":5},"acceptance":{"detail":"strongest"}})",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Wired w(c.settings);
    ASSERT_TRUE(w.panel);
    const engine::ViewSlot* views[] = {&main, &fp};
    w.settle(views);
    const std::vector<scene::AcceptanceBar>& rows = w.chart->parts().accept.rows;
    size_t found = 0;
    for (const scene::AcceptanceBar& r : rows) {
      if (!r.strongest_found) continue;
      ++found;
      EXPECT_EQ(r.row_price % c.rows, 0) << r.row_price;
    }
    EXPECT_GT(found, 10u);
  }
  // Rows of one tick land off those grids: the cases above tell the sizes apart.
  Wired one(R"({"instrument":7,"bars":"time:60","panes":["acceptance"],"footprint":{"row_size":1},)"
            R"("acceptance":{"detail":"strongest"}})");
  const engine::ViewSlot* views[] = {&main, &fp};
  one.settle(views);
  size_t off4 = 0, off3 = 0;
  for (const scene::AcceptanceBar& r : one.chart->parts().accept.rows) {
    off4 += r.strongest_found && r.row_price % 4 != 0;
    off3 += r.strongest_found && r.row_price % 3 != 0;
  }
  EXPECT_GT(off4, 0u);
  EXPECT_GT(off3, 0u);
}

// The pane under the candles draws what the chart's own acceptance settings
// compute: its comparison, its detail, its row size and its bar colours, the same
// numbers the chart's feed compared, not those of a pane left at its defaults.
TEST(ChartPanelWired, AcceptancePaneDrawsWithTheChartsSettings) {
  const auto main = test::wired_chart(300, 5);
  const auto fp = test::wired_footprint(300, 6);
  const char* cases[] = {
      R"({"instrument":7,"bars":"time:60","panes":["acceptance"],"acceptance":{"detail":"strongest","row_ticks":4}})",
      R"({"instrument":7,"bars":"time:60","panes":["acceptance"],"ticks_per_row":3,"footprint":{"row_size":5},)"
      R"("acceptance":{"compare":"diagonal"}})",
      R"({"instrument":7,"bars":"time:60","panes":["acceptance"],"acceptance":{"compare":"whole_level",)"
      R"("detail":"strongest","row_ticks":2,"up_color":"#102030","down_color":"#405060"}})",
  };
  for (const char* settings : cases) {
    SCOPED_TRACE(settings);
    Wired w(settings);
    ASSERT_TRUE(w.panel);
    const engine::ViewSlot* views[] = {&main, &fp};
    const ChartPanelState& st = w.settle(views);
    const scene::AcceptanceLayer& drawn = st.candle.acceptance;
    EXPECT_EQ(drawn.settings, st.settings.acceptance);
    const std::vector<scene::AcceptanceBar>& fed = w.chart->parts().accept.rows;
    ASSERT_EQ(drawn.bars.size(), fed.size());
    size_t compared = 0;
    for (size_t i = 0; i < fed.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(drawn.bars[i].kind, fed[i].kind);
      EXPECT_EQ(drawn.bars[i].numerator, fed[i].numerator);
      EXPECT_EQ(drawn.bars[i].denominator, fed[i].denominator);
      EXPECT_EQ(drawn.bars[i].rows, fed[i].rows);
      EXPECT_EQ(drawn.bars[i].strongest_found, fed[i].strongest_found);
      EXPECT_EQ(drawn.bars[i].row_price, fed[i].row_price);
      compared += fed[i].kind == 0;
    }
    EXPECT_GT(compared, 10u) << "the cases compare rows";
    // The bar quads take the settings' colours (else the style's buy and sell) at 0.45 of their alpha.
    ASSERT_TRUE(st.candle.layout);
    const uint32_t first = st.candle.layout->acceptance.quads;
    const uint32_t up = drawn.settings.up_color.value_or(w.style.shade_up) & 0xFFFFFFu;
    const uint32_t down = drawn.settings.down_color.value_or(w.style.shade_down) & 0xFFFFFFu;
    size_t bars = 0;
    for (const scene::AcceptanceHoverItem& h : drawn.hover) {
      if (h.bar.kind != 0) continue;
      const scene::Quad& q = w.scene.quads[first + bars++];
      if (h.x < drawn.pane.x || h.x > drawn.pane.x + drawn.pane.w) continue;  // cut away by the pane's edge
      EXPECT_EQ(q.color & 0xFFFFFFu, h.bar.up ? up : down);
      EXPECT_EQ(q.color >> 24, 115u);
    }
    EXPECT_GT(bars, 0u);
  }
}

// With no row size of its own and the automatic row size on, the acceptance
// pane takes a row size from the candles' mean range (a twelfth of it, on a
// 1-2-5 grid), not the chart's; it moves only by a factor of two or more.
TEST(ChartPanelWired, AcceptancePaneRowSizeIsAutomatic) {
  const auto fp = test::wired_footprint(300, 6);
  // Reference: a mean range over the last 60 bars, by hand.
  const auto expected = [](int64_t spread) {
    double sum = 0;
    for (int64_t x = 240; x < 300; ++x) {
      const bars::Bar b = test::wired_bar(x);
      sum += static_cast<double>(b.high - b.low + 2 * spread);
    }
    const double a = std::max(sum / 60 / 12, 1.0);
    const double p = std::pow(10.0, std::floor(std::log10(a)));
    const double m = a / p;
    return static_cast<uint32_t>((m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10) * p);
  };
  struct Case {
    const char* settings;
    int64_t spread;  // ticks added below each low and above each high
    uint32_t rows;
  } cases[] = {
      {R"({"instrument":7,"bars":"time:60","panes":["acceptance"],"ticks_per_row":3})", 0, expected(0)},
      {R"({"instrument":7,"bars":"time:60","panes":["acceptance"],"ticks_per_row":3})", 20, expected(20)},
      {R"({"instrument":7,"bars":"time:60","panes":["acceptance"],"ticks_per_row":3,"footprint":{"row_size":3}})", 20,
       3},
      {R"({"instrument":7,"bars":"time:60","panes":["acceptance"],"acceptance":{"row_ticks":7}})", 20, 7},
  };
  ASSERT_EQ(expected(0), 2u);  // the cases tell the chart's 3 apart
  ASSERT_EQ(expected(20), 5u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    auto main = test::wired_chart(300, 5);
    for (bars::Bar& b : std::get<engine::ChartSnapshot>(main.content).bars) b.low -= c.spread, b.high += c.spread;
    Wired w(c.settings);
    ASSERT_TRUE(w.panel);
    const engine::ViewSlot* views[] = {&main, &fp};
    w.settle(views);
    EXPECT_EQ(w.chart->parts().accept.row_size_copy, c.rows);
    // The engine groups the pane's footprint bars in rows of that size.
    const std::vector<PanelDataNeed> needs = w.needs();
    ASSERT_EQ(needs.size(), 2u);
    ASSERT_EQ(needs[1].kind, engine::NeedKind::Footprint);
    EXPECT_EQ(needs[1].footprint.ticks_per_row, c.rows);
  }
  // A range a little wider keeps the row size; wider or narrower by a step changes it.
  Wired w(R"({"instrument":7,"bars":"time:60","panes":["acceptance"]})");
  auto main = test::wired_chart(300, 5);
  const engine::ViewSlot* views[] = {&main, &fp};
  w.settle(views);
  ASSERT_EQ(w.chart->parts().accept.row_size_copy, 2u);
  for (const auto& [spread, rows] : {std::pair{2, 2u}, std::pair{20, 5u}, std::pair{24, 10u}, std::pair{0, 2u}}) {
    auto wider = test::wired_chart(300, 10 + static_cast<uint64_t>(spread));
    for (bars::Bar& b : std::get<engine::ChartSnapshot>(wider.content).bars) b.low -= spread, b.high += spread;
    const engine::ViewSlot* more[] = {&wider, &fp};
    w.settle(more);
    EXPECT_EQ(w.chart->parts().accept.row_size_copy, rows) << "spread " << spread;
  }
}

// Another instrument or another bar kind drops the footprint bars kept for the
// acceptance pane: the pane never compares the old series' bars with the new.
TEST(ChartPanelWired, AcceptanceFeedStartsOverOnANewDataSource) {
  const auto main = test::wired_chart(300, 5);
  const auto fp = test::wired_footprint(300, 6);
  for (const char* change : {R"({"instrument":8})", R"({"bars":"time:300"})"}) {
    SCOPED_TRACE(change);
    Wired w(R"({"instrument":7,"bars":"time:60","panes":["acceptance"]})");
    ASSERT_TRUE(w.panel);
    const engine::ViewSlot* views[] = {&main, &fp};
    w.settle(views);
    ASSERT_FALSE(w.chart->parts().accept.rows.empty());
    ASSERT_FALSE(w.chart->parts().accept.cache.bars.empty());
    ASSERT_FALSE(w.panel->apply_settings_json(parse(change)));
    EXPECT_TRUE(w.chart->parts().accept.rows.empty());
    EXPECT_TRUE(w.chart->parts().accept.cache.bars.empty());
    EXPECT_TRUE(w.chart->parts().accept.waiting);
  }
  // A change that keeps the data source keeps the bars.
  Wired w(R"({"instrument":7,"bars":"time:60","panes":["acceptance"]})");
  const engine::ViewSlot* views[] = {&main, &fp};
  w.settle(views);
  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"show_iceberg":false})")));
  EXPECT_FALSE(w.chart->parts().accept.cache.bars.empty());
}

// The acceptance pane says why it shows no bars: its footprint view has not answered
// yet, or it answered without a bar (no trades yet); with bars it says nothing.
TEST(ChartPanelWired, AcceptancePaneSaysWhyItShowsNoBars) {
  const auto main = test::wired_chart(300, 5);
  const engine::ViewSlot unanswered;
  const auto no_trades = test::wired_footprint(0, 6);
  const auto traded = test::wired_footprint(300, 7);
  struct Case {
    const engine::ViewSlot* footprint;
    std::string_view text;
  } cases[] = {
      {&unanswered, "Acceptance: waiting for the footprint..."},
      {&no_trades, "Acceptance: no trades to compare yet"},
      {&traded, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Wired w(R"({"instrument":7,"bars":"time:60","panes":["acceptance"]})");
    ASSERT_TRUE(w.panel);
    const engine::ViewSlot* views[] = {&main, c.footprint};
    const ChartPanelState& st = w.settle(views);
    ASSERT_TRUE(st.candle.layout);
    const scene::TextRun& t = w.scene.texts.at(st.candle.layout->acceptance.message);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(w.scene.text_bytes.data()) + t.text_off, t.text_len),
              c.text);
  }
}

// A drawing made on the chart shows in the footprint, over the profiles and over
// the heat map, each placing it on its own time axis.
TEST(ChartPanelWired, DrawingsShowInEveryModeWithAPane) {
  const auto footprint = test::wired_footprint(120, 6);
  const auto tpo = test::wired_tpo(7);
  test::WiredHeat heat(600);
  struct Case {
    const char* settings;
    const engine::ViewSlot* view;
    int64_t t0, t1, now;
  } cases[] = {
      {R"({"instrument":7,"bars":"time:60","chart_type":"footprint"})", &footprint, kWiredT0 + 100 * test::kWiredMin,
       kWiredT0 + 119 * test::kWiredMin, kWiredT0},
      // From the first session's second hour to the third session's start.
      {R"({"instrument":7,"bars":"time:60","chart_type":"tpo"})", &tpo, kWiredT0 + 60 * test::kWiredMin,
       kWiredT0 + 2 * 1440 * test::kWiredMin, kWiredT0},
      {R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders"})", &heat.slot, 100'000'000'000,
       230'000'000'000, 1'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Wired w(c.settings);
    ASSERT_TRUE(w.panel);
    DrawState& d = w.chart->state().drawings;
    scene::drawings_add(d.set, scene::DrawingKind::Trend, c.t0, 9'998, c.t1, 10'006,
                        scene::default_drawing_style(scene::DrawingKind::Trend));
    const engine::ViewSlot* views[] = {c.view};
    for (int i = 0; i < 40; ++i) w.frame(views, c.now);
    EXPECT_TRUE(d.has_pane);
    EXPECT_GT(w.chart->parts().drawings.lines, 0u) << "the trend line is drawn";
    w.clear_dirty();
    w.frame(views, c.now);
    EXPECT_EQ(scene::scene_dirty_count(w.scene), 0u);
  }
}

// With too few bars in a row to measure a bar's length, the drawings map time by the bar
// type's own length, and by a minute only for bars that do not close on the clock.
TEST(ChartPanelWired, WithOneBarDrawingsTakeTheBarTypesLength) {
  const auto footprint = test::wired_footprint(1, 6);
  struct Case {
    const char* settings;
    bool footprint;
    int64_t want;
  } cases[] = {
      {R"({"instrument":7,"bars":"time:300"})", false, 300'000'000'000},
      {R"({"instrument":7,"bars":"time:300","chart_type":"footprint"})", true, 300'000'000'000},
      {R"({"instrument":7,"bars":"second:5"})", false, 5'000'000'000},
      {R"({"instrument":7,"bars":"nanos:250000000"})", false, 250'000'000},
      {R"({"instrument":7,"bars":"tick:100"})", false, 60'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Wired w(c.settings);
    ASSERT_TRUE(w.panel);
    w.chart_view = test::wired_chart(1, 5);
    const engine::ViewSlot* views[] = {c.footprint ? &footprint : &w.chart_view};
    for (int i = 0; i < 3; ++i) w.frame(views, kWiredT0);
    const DrawState& d = w.chart->state().drawings;
    ASSERT_TRUE(d.has_pane);
    EXPECT_EQ(d.view.bar_duration, c.want);
  }
}

// On the heat map an event's mark stands where the heat map draws its time:
// the heat's reference time is at the live margin's x, left of the plot's edge.
TEST(ChartPanelWired, HeatMapEventsStandAtTheirTimeOnTheHeatAxis) {
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders"})");
  ASSERT_TRUE(w.panel);
  test::WiredHeat heat(600);
  const engine::ViewSlot* views[] = {&heat.slot};
  const int64_t now = 1'000'000'000;
  for (int i = 0; i < 40; ++i) w.frame(views, now);
  const HeatFeed& f = w.chart->parts().heat;
  ASSERT_TRUE(f.time_ready);
  const int64_t at = f.right - int64_t(100 * f.ns_per_px);
  FundSnapshot events;
  events.text = "CPI";
  FundSnapshotEvent cpi;
  cpi.time_ns = at;
  cpi.kind = 4, cpi.importance = 3, cpi.key = 1, cpi.title_len = 3;
  events.events = {cpi};
  w.panel->apply_fund_snapshot(events, w.inst, w.style, now, w.scene);
  for (int i = 0; i < 3; ++i) w.frame(views, now);
  const auto& hover = w.chart->parts().mode_events.hover;
  ASSERT_EQ(hover.size(), 1u);
  // The heat map's own mapping: the reference time at x_r from the plot's left.
  const double want = f.layout.plot.x + f.layout.x_r - (double(f.right) - double(at)) / f.ns_per_px;
  EXPECT_NEAR(hover[0].x, want, 0.5);
}

// A heat map left while it glides or stands back in time comes back still and
// following now, the way another mode finds it on a switch.
TEST(ChartPanelWired, HeatMapShownAgainStartsStillAndFollowing) {
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders"})");
  ASSERT_TRUE(w.panel);
  test::WiredHeat heat(600);
  const engine::ViewSlot* views[] = {&heat.slot};
  const int64_t now = 1'000'000'000;
  for (int i = 0; i < 5; ++i) w.frame(views, now);
  HeatFeed& f = w.chart->parts().heat;
  ASSERT_TRUE(f.time_ready);
  f.following = false;
  f.fling.active = true;
  f.fling.v = 3;
  f.zoom.state = 0;
  f.zoom.target = f.ns_per_px * 4;
  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"chart_type":"candle"})")));
  w.candles();
  ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"chart_type":"resting_orders"})")));
  w.frame(views, now);
  EXPECT_TRUE(f.following);
  EXPECT_FALSE(f.fling.active);
  EXPECT_EQ(f.zoom.state, 2);
}

// The lower panes split the height below the price pane: a drag on the split
// between two of them moves height from one to the other.
TEST(ChartPanelWired, ADragOnASplitResizesTheLowerPanes) {
  Wired w(R"({"instrument":7,"bars":"time:60","panes":["volume","delta_hist"]})");
  ASSERT_TRUE(w.panel);
  w.candles();
  const ChartPanelState& st = w.chart->state();
  ASSERT_TRUE(st.candle.layout);
  ASSERT_EQ(st.candle.layout->key.sub_pane_count, 2u);
  const scene::CandleLayout& l = *st.candle.layout;
  const float x = l.pane_x + 40, y = l.header_h + l.main_h + l.pane_splits[1];
  const PanelHit hit = w.panel->hit_test(x, y);
  ASSERT_EQ(hit.tag, static_cast<uint32_t>(ChartZone::PaneDivider));
  const float above = st.candle.layout->pane_splits[1] - st.candle.layout->pane_splits[0];
  w.drag(x, y, x, y + 20);
  w.candles();
  ASSERT_TRUE(st.candle.layout);
  EXPECT_GT(st.candle.layout->pane_splits[1] - st.candle.layout->pane_splits[0], above + 10)
      << "the upper pane grew by the drag";
}

// A point inside a lower pane answers with that pane's body and index (its settings open
// there); the price pane above stays the plot.
TEST(ChartPanelWired, ALowerPaneAnswersWithItsIndex) {
  Wired w(R"({"instrument":7,"bars":"time:60","panes":["volume","delta_hist"]})");
  ASSERT_TRUE(w.panel);
  w.candles();
  const ChartPanelState& st = w.chart->state();
  ASSERT_TRUE(st.candle.layout);
  const scene::CandleLayout& l = *st.candle.layout;
  const float x = l.pane_x + l.pane_w * 0.5f, top = l.header_h + l.main_h;
  const PanelHit second = w.panel->hit_test(x, top + (l.pane_splits[1] + l.pane_splits[2]) * 0.5f);
  EXPECT_EQ(second.tag, uint32_t(scene::PanelHitKind::PaneBody));
  EXPECT_EQ(second.a, 1u);
  const PanelHit first = w.panel->hit_test(x, top + l.pane_splits[1] * 0.5f);
  EXPECT_EQ(first.tag, uint32_t(scene::PanelHitKind::PaneBody));
  EXPECT_EQ(first.a, 0u);
  EXPECT_LE(w.panel->hit_test(x, l.header_h + l.main_h * 0.5f).tag, uint32_t(ChartZone::PlotBar));
}

// The pointer over a lower pane takes the pane's own hit, not the price pane's: an arrow
// over its body, a hand over its title, and a Shift-press there measures nothing (the
// measure reads the price pane's prices), while the price pane keeps its crosshair and
// measures.
TEST(ChartPanelWired, ALowerPaneTakesItsOwnCursorAndStartsNoMeasure) {
  Wired w(R"({"instrument":7,"bars":"time:60","panes":["volume","delta_hist"]})");
  ASSERT_TRUE(w.panel);
  w.candles();
  w.candles();
  const ChartPanelState& st = w.chart->state();
  ASSERT_TRUE(st.candle.layout);
  const scene::CandleLayout& l = *st.candle.layout;
  const float top = l.header_h + l.main_h;
  const float x = l.pane_x + l.pane_w * 0.5f, body = top + (l.pane_splits[1] + l.pane_splits[2]) * 0.5f;
  const float price_pane = l.header_h + l.main_h * 0.5f;
  ASSERT_EQ(w.panel->hit_test(x, body).tag, uint32_t(scene::PanelHitKind::PaneBody));
  EXPECT_EQ(w.panel->cursor_at(x, body), PanelCursor::Arrow);
  const float title_x = l.pad + 40 * l.scale, title_y = top + l.pane_splits[0] + 4 * l.scale + l.row * 0.5f;
  ASSERT_EQ(w.panel->hit_test(title_x, title_y).tag, uint32_t(scene::PanelHitKind::PaneLegend));
  EXPECT_EQ(w.panel->cursor_at(title_x, title_y), PanelCursor::Hand);
  EXPECT_EQ(w.panel->cursor_at(x, price_pane), PanelCursor::Crosshair);

  PanelEvent shift;
  shift.kind = PanelEventKind::RawPress;
  shift.x = x, shift.y = body;
  shift.mods = kPanelModShift;
  w.panel->handle_event(shift, nullptr);
  EXPECT_NE(w.chart->parts().nav.measure, 1) << "a lower pane starts no measure";
  w.event(PanelEventKind::RawRelease, x, body);
  shift.y = price_pane;
  EXPECT_EQ(w.panel->handle_event(shift, nullptr).tag, kResponseHandled);
  EXPECT_EQ(w.chart->parts().nav.measure, 1) << "the price pane measures";
}

// The every-trade delta pane takes its trades from the recent-trades view.
TEST(ChartPanelWired, EveryTradeDeltaPaneReadsTheTrades) {
  Wired w(R"({"instrument":7,"bars":"time:60","panes":["cvd_trades"]})");
  ASSERT_TRUE(w.panel);
  std::vector<PanelDataNeed> needs;
  w.panel->data_needs(needs);
  ASSERT_EQ(needs.size(), 2u);
  EXPECT_EQ(needs[1].kind, engine::NeedKind::Prints);
  const auto prints = test::wired_prints(0, 300, 8);
  const engine::ViewSlot* views[] = {&w.chart_view, &prints};
  w.frame(views, kWiredT0);
  w.frame(views, kWiredT0);
  const ChartPanelState& st = w.chart->state();
  EXPECT_EQ(st.candle.trade_deltas.size(), 300u) << "one every-trade candle a bar";
  EXPECT_TRUE(has_text(w.scene, "Cumulative delta (every trade)"));
  w.clear_dirty();
  w.frame(views, kWiredT0);
  EXPECT_EQ(scene::scene_dirty_count(w.scene), 0u);
}

// A heat-map chart over 600 columns of heat, settled: its feed has taken its time scale.
struct HeatChart {
  Wired w{R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders"})"};
  test::WiredHeat heat{600};
  const engine::ViewSlot* views[1] = {&heat.slot};
  int64_t now = 1'000'000'000;
  HeatChart() {
    for (int i = 0; i < 40; ++i) w.frame(views, now);
  }
  const HeatFeed& feed() const { return w.chart->parts().heat; }
  void frame(int64_t step) { w.frame(views, now += step); }
  // One wheel step down over the middle of the plot.
  PanelResponse wheel() {
    const scene::Rect plot = feed().layout.plot;
    PanelEvent e;
    e.kind = PanelEventKind::RawScroll;
    e.x = plot.x + plot.w * 0.5f;
    e.y = plot.y + plot.h * 0.5f;
    e.dy = 1;
    return w.panel->handle_event(e, nullptr);
  }
};

// The heat map navigates itself: the wheel over its plot zooms its time axis.
TEST(ChartPanelWired, TheWheelZoomsTheHeatMap) {
  HeatChart c;
  ASSERT_TRUE(c.w.panel);
  const HeatFeed& f = c.feed();
  ASSERT_TRUE(f.time_ready);
  const double before = f.ns_per_px;
  const scene::Rect plot = f.layout.plot;
  EXPECT_EQ(c.w.panel->hit_test(plot.x + plot.w * 0.5f, plot.y + plot.h * 0.5f).tag,
            static_cast<uint32_t>(ChartZone::HeatPlot));
  EXPECT_NE(c.wheel().tag, kResponseNothing);
  for (int i = 1; i <= 40 && c.w.panel->wants_frame(); ++i) c.frame(16'000'000);
  c.frame(16'000'000);
  EXPECT_NE(f.ns_per_px, before);
}

// Smooth zoom switched off while the heat map's zoom still glides ends the glide where it is.
TEST(ChartPanelWired, SmoothZoomSwitchedOffStopsTheHeatMapsZoom) {
  HeatChart c;
  ASSERT_TRUE(c.w.panel);
  const HeatFeed& f = c.feed();
  ASSERT_TRUE(f.time_ready);
  c.wheel();
  c.frame(16'000'000);
  c.frame(16'000'000);
  ASSERT_NE(f.zoom.state, 2) << "the zoom glides";
  PanelEvent toggle;
  toggle.kind = PanelEventKind::Command;
  toggle.text = "chart.smooth_zoom_toggle";
  c.w.panel->handle_event(toggle, nullptr);
  EXPECT_EQ(f.zoom.state, 2);
  const double scale = f.ns_per_px;
  for (int i = 0; i < 3; ++i) c.frame(16'000'000);
  EXPECT_EQ(f.ns_per_px, scale) << "no further zoom";
}

// A heat map dragged into the past and let go while still moving glides on, frame by
// frame, from where it was let go; the next press stops it where it stands.
TEST(ChartPanelWired, AHeatMapLetGoWhileMovingGlidesOn) {
  HeatChart c;
  ASSERT_TRUE(c.w.panel);
  const HeatFeed& f = c.feed();
  ASSERT_TRUE(f.time_ready);
  const scene::Rect plot = f.layout.plot;
  const float x = plot.x + plot.w * 0.3f, y = plot.y + plot.h * 0.5f;
  c.w.event(PanelEventKind::RawPress, x, y);
  // 20 px every 10 ms: let go at 2 px per ms.
  for (int k = 1; k <= 3; ++k) {
    c.frame(10'000'000);
    c.w.event(PanelEventKind::RawMove, x + 20.0f * k, y, 1);
  }
  c.w.event(PanelEventKind::RawRelease, x + 60, y);
  ASSERT_TRUE(f.fling.active);
  const int64_t released = f.right;
  EXPECT_FALSE(f.following);
  for (int i = 0; i < 2; ++i) c.frame(100'000'000);
  EXPECT_LT(f.right, released) << "it glides on into the past";
  c.w.event(PanelEventKind::RawPress, x, y);
  EXPECT_FALSE(f.fling.active);
  const int64_t stopped = f.right;
  for (int i = 0; i < 2; ++i) c.frame(100'000'000);
  EXPECT_EQ(f.right, stopped) << "the press stopped it where it stood";
  c.w.event(PanelEventKind::RawRelease, x, y);
}

// The heat map asks once for the half hour before its oldest column and
// merges the answer in front of what the stream gave; an answer arriving after
// the heat view changed its geometry is dropped.
TEST(ChartPanelWired, TheHeatMapAsksOnceForOlderHeat) {
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders"})");
  ASSERT_TRUE(w.panel);
  test::WiredHeat heat(600);
  const engine::ViewSlot* views[] = {&heat.slot};
  for (int i = 0; i < 3; ++i) w.frame(views, 1'000'000'000);
  const HeatHistory* h = w.chart->parts().heat.history.get();
  ASSERT_TRUE(h && !h->levels[0].columns.empty());
  const HeatColumn oldest = h->levels[0].columns.front();
  const std::shared_ptr<HeatHistoryRequest> r = w.panel->heat_history_request();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->instrument, 7u);
  EXPECT_EQ(r->to_ns, oldest.start_ns);
  EXPECT_EQ(r->from_ns, oldest.start_ns - 1'800'000'000'000);
  EXPECT_EQ(r->params.period_ns, h->geometry.column_ns);
  EXPECT_EQ(r->params.rows, h->geometry.rows);
  EXPECT_EQ(int64_t(r->params.row_step), h->geometry.ticks_per_row);
  EXPECT_FALSE(w.panel->heat_history_request()) << "one question per history";

  // Twenty older columns, the first a keyframe, in the stream's own framing.
  test::HeatWriter old(heat.writer.rows, 1 << 16);
  old.column_ns = heat.writer.column_ns;
  old.raw_best = heat.writer.raw_best;
  old.raw_base = heat.writer.raw_base;
  std::mt19937_64 rng(3);
  for (int64_t c = oldest.index - 20; c < oldest.index; ++c) old.column(c, c == oldest.index - 20, rng);
  std::vector<book::HeatRecord> recs;
  spsc::BroadcastReader<book::HeatRecord> rd(old.shared(), 1);
  book::HeatRecord rec;
  while (rd.read_next(rec).status == spsc::BroadcastStatus::Record) recs.push_back(rec);
  const size_t before = h->levels[0].columns.size();
  const uint64_t revision = w.chart->state().revision;
  w.panel->heat_history_reply(recs);
  EXPECT_EQ(h->levels[0].columns.size(), before + 20);
  EXPECT_EQ(h->levels[0].columns.front().index, oldest.index - 20);
  EXPECT_TRUE(h->older_filled);
  EXPECT_GT(w.chart->state().revision, revision);
  w.panel->heat_history_reply(recs);
  EXPECT_EQ(h->levels[0].columns.size(), before + 20) << "a second answer is not merged again";

  // A failed answer leaves the history as it was and it does not ask again.
  Wired f(R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders"})");
  for (int i = 0; i < 3; ++i) f.frame(views, 1'000'000'000);
  ASSERT_TRUE(f.panel->heat_history_request());
  f.panel->heat_history_reply(std::unexpected(core::ApiError::engine_stopped()));
  EXPECT_FALSE(f.chart->parts().heat.history->older_filled);
  EXPECT_FALSE(f.panel->heat_history_request());

  // Candles without heat on the chart ask for nothing.
  Wired c(R"({"instrument":7,"bars":"time:60"})");
  c.candles();
  EXPECT_FALSE(c.panel->heat_history_request());
}

// Older heat asked for by a history that has since taken another grid (its columns
// twice as long here) is not put in front of the new history: its records were cut
// for the old grid.
TEST(ChartPanelWired, OlderHeatAskedForAnEarlierGridIsDropped) {
  Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders"})");
  ASSERT_TRUE(w.panel);
  test::WiredHeat heat(600);
  const engine::ViewSlot* views[] = {&heat.slot};
  for (int i = 0; i < 3; ++i) w.frame(views, 1'000'000'000);
  const HeatHistory* h = w.chart->parts().heat.history.get();
  ASSERT_TRUE(h && !h->levels[0].columns.empty());
  const HeatColumn oldest = h->levels[0].columns.front();
  ASSERT_TRUE(w.panel->heat_history_request());

  test::HeatWriter old(heat.writer.rows, 1 << 16);
  old.column_ns = heat.writer.column_ns;
  old.raw_best = heat.writer.raw_best;
  old.raw_base = heat.writer.raw_base;
  std::mt19937_64 rng(3);
  for (int64_t c = oldest.index - 20; c < oldest.index; ++c) old.column(c, c == oldest.index - 20, rng);
  std::vector<book::HeatRecord> recs;
  spsc::BroadcastReader<book::HeatRecord> rd(old.shared(), 1);
  book::HeatRecord rec;
  while (rd.read_next(rec).status == spsc::BroadcastStatus::Record) recs.push_back(rec);

  std::get<engine::HeatSnapshot>(heat.slot.content).base_width_ns = 2 * heat.writer.column_ns;
  w.frame(views, 1'000'000'000);
  ASSERT_EQ(h->geometry.column_ns, 2 * heat.writer.column_ns);
  const size_t before = h->levels[0].columns.size();
  w.panel->heat_history_reply(recs);
  EXPECT_EQ(h->levels[0].columns.size(), before);
  EXPECT_FALSE(h->older_filled);
}

// The footprint and the profile glide and zoom like the candles: a wheel step
// with smooth zoom eases the mode's own time axis over the next frames and
// then rests; "End" eases back to the newest bars and stops asking for frames.
TEST(ChartPanelWired, TheFootprintAndProfileZoomSmoothlyAndEaseToNow) {
  const auto footprint = test::wired_footprint(120, 6);
  const auto tpo = test::wired_tpo(7);
  struct Case {
    const char* settings;
    const engine::ViewSlot* view;
    bool footprint;
  } cases[] = {
      {R"({"instrument":7,"bars":"time:60","chart_type":"footprint"})", &footprint, true},
      {R"({"instrument":7,"bars":"time:60","chart_type":"tpo"})", &tpo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Wired w(c.settings);
    ASSERT_TRUE(w.panel);
    const engine::ViewSlot* views[] = {c.view};
    w.settle(views);
    ChartParts& p = w.chart->parts();
    scene::TimeAxisView& axis = c.footprint ? p.fp.axis : p.tpo.axis;
    const double spacing = axis.spacing;
    ASSERT_GT(spacing, 0);
    PanelEvent wheel;
    wheel.kind = PanelEventKind::RawScroll;
    wheel.x = c.footprint ? p.fp.layout.content_w * 0.5f : 450;
    wheel.y = c.footprint ? p.fp.layout.pane_top + p.fp.layout.pane_h * 0.5f : 250;
    wheel.dy = 1;
    ASSERT_EQ(w.panel->handle_event(wheel, nullptr).tag, kResponseHandled);
    EXPECT_TRUE(w.panel->wants_frame());
    int64_t t = kWiredT0;
    w.frame(views, t += 16'000'000);
    const double first = axis.spacing;
    EXPECT_NE(first, spacing) << "the first frame moves the spacing";
    for (int i = 0; i < 200 && w.panel->wants_frame(); ++i) w.frame(views, t += 16'000'000);
    EXPECT_FALSE(w.panel->wants_frame()) << "the zoom comes to rest";
    EXPECT_NE(axis.spacing, first) << "and goes on after the first frame";
    EXPECT_EQ(w.chart->state().zoom.state, 2);

    // Scrolled back, "End" eases to the newest bars within its 400 ms.
    axis.offset -= 30;
    PanelEvent end;
    end.kind = PanelEventKind::KeyChord;
    end.text = "End";
    ASSERT_EQ(w.panel->handle_event(end, nullptr).tag, kResponseHandled);
    const double back = axis.offset;
    for (int i = 0; i < 60 && w.panel->wants_frame(); ++i) w.frame(views, t += 16'000'000);
    EXPECT_FALSE(w.chart->state().live.running);
    EXPECT_FALSE(w.panel->wants_frame());
    EXPECT_GT(axis.offset, back + 20);
  }
}

// The footprint pane has the candles' crosshair: the pointer over it draws the
// navigation layer in the scene; the profile and the heat map have none.
TEST(ChartPanelWired, TheFootprintDrawsTheCrosshair) {
  const auto footprint = test::wired_footprint(120, 6);
  const auto tpo = test::wired_tpo(7);
  struct Case {
    const char* settings;
    const engine::ViewSlot* view;
    bool crosshair;
  } cases[] = {
      {R"({"instrument":7,"bars":"time:60","chart_type":"footprint"})", &footprint, true},
      {R"({"instrument":7,"bars":"time:60","chart_type":"tpo"})", &tpo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Wired w(c.settings);
    ASSERT_TRUE(w.panel);
    const engine::ViewSlot* views[] = {c.view};
    w.settle(views);
    w.event(PanelEventKind::RawMove, 300, 200);
    w.frame(views, kWiredT0);
    const scene::NavLayerState& nav = w.chart->state().nav;
    const bool drawn = nav.reserved && nav.version == w.scene.version && nav.lines_used > 0;
    EXPECT_EQ(drawn, c.crosshair);
    if (!c.crosshair) continue;
    // The pointer leaves: the crosshair goes, the legend of the newest bar stays.
    const uint32_t lines = nav.lines_used;
    w.event(PanelEventKind::Leave, 0, 0);
    w.frame(views, kWiredT0);
    EXPECT_LT(nav.lines_used, lines);
    // Switched to the profile, the layer's slots are blank.
    ASSERT_FALSE(w.panel->apply_settings_json(parse(R"({"chart_type":"tpo"})")));
    const engine::ViewSlot* other[] = {&tpo};
    w.event(PanelEventKind::RawMove, 300, 200);
    w.frame(other, kWiredT0);
    EXPECT_EQ(nav.lines_used, 0u);
  }
}

// The heat map's layer goes with the mode: switched to the profile or to a
// footprint without the resting orders it is released; a footprint that shows
// them keeps it.
TEST(ChartPanelWired, TheHeatLayerGoesWithTheHeatMap) {
  test::WiredHeat heat(600);
  const auto footprint = test::wired_footprint(120, 6);
  const auto tpo = test::wired_tpo(7);
  struct Case {
    const char* to;
    std::vector<const engine::ViewSlot*> views;
    bool kept;
  } cases[] = {
      {R"({"chart_type":"tpo"})", {&tpo}, false},
      {R"({"chart_type":"footprint"})", {&footprint}, false},
      {R"({"chart_type":"footprint","show_heat":true})", {&footprint, &heat.slot}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    Wired w(R"({"instrument":7,"bars":"time:60","chart_type":"resting_orders"})");
    ASSERT_TRUE(w.panel);
    const engine::ViewSlot* views[] = {&heat.slot};
    for (int i = 0; i < 4; ++i) w.frame(views, 1'000'000'000);
    ASSERT_TRUE(w.scene.heat) << "the heat map draws its layer";
    ASSERT_FALSE(w.panel->apply_settings_json(parse(c.to)));
    for (int i = 0; i < 4; ++i) w.frame(c.views, 1'000'000'000);
    EXPECT_EQ(static_cast<bool>(w.scene.heat), c.kept);
  }
}

// "End" eases the candles to the newest bar plus the right margin; with the tick
// trace's live zone shown the margin is at least the zone's width.
TEST(ChartPanelWired, EndEasesToTheMarginOrTheTickTraceZone) {
  struct Case {
    const char* settings;
    double margin_pct;
  } cases[] = {
      {R"({"instrument":7,"bars":"time:60","margins":{"right":5}})", 5},
      {R"({"instrument":7,"bars":"time:60","margins":{"right":5},"tick_trace":{"on":true,"zone_pct":30}})", 30},
      {R"({"instrument":7,"bars":"time:60","margins":{"right":5},)"
       R"("tick_trace":{"on":true,"zone_pct":30,"live_zone":false}})",
       5},
      {R"({"instrument":7,"bars":"time:60","margins":{"right":35},"tick_trace":{"on":true,"zone_pct":30}})", 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Wired w(c.settings);
    ASSERT_TRUE(w.panel);
    int64_t t = kWiredT0;
    w.candles(t);
    w.candles(t += 16'000'000);
    const scene::TimeAxisView& v = w.chart->state().candle.view;
    PanelEvent back;
    back.kind = PanelEventKind::KeyChord;
    back.text = "Ctrl+Left";
    for (int i = 0; i < 3; ++i) ASSERT_EQ(w.panel->handle_event(back, nullptr).tag, kResponseHandled);
    w.candles(t += 16'000'000);
    ASSERT_LT(v.offset, -10);
    PanelEvent end;
    end.kind = PanelEventKind::KeyChord;
    end.text = "End";
    ASSERT_EQ(w.panel->handle_event(end, nullptr).tag, kResponseHandled);
    for (int i = 0; i < 40; ++i) w.candles(t += 16'000'000);
    EXPECT_FALSE(w.chart->state().live.running);
    EXPECT_NEAR(v.offset, 3.0 + v.width * c.margin_pct / 100 / v.spacing, 1e-9);
  }
}

// The crosshair and legend lie over everything else the chart lays over its bars:
// the order lines and the drawings come first, then the candles' tick trace, then
// the navigation layer, in candle and footprint mode alike.
TEST(ChartPanelWired, TheCrosshairLiesOverTheOrdersAndDrawings) {
  const auto footprint = test::wired_footprint(120, 6);
  struct Case {
    const char* settings;
    const engine::ViewSlot* view;
  } cases[] = {
      {R"({"instrument":7,"bars":"time:60","tick_trace":{"on":true}})", nullptr},
      {R"({"instrument":7,"bars":"time:60","chart_type":"footprint"})", &footprint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Wired w(c.settings);
    ASSERT_TRUE(w.panel);
    w.panel->set_orders(std::make_shared<TradeSnapshot>(working_order(10'004)));
    const engine::ViewSlot* views[] = {c.view ? c.view : &w.chart_view};
    w.settle(views);
    w.event(PanelEventKind::RawMove, 300, 200);
    w.frame(views, kWiredT0);
    const ChartPanelState& st = w.chart->state();
    const scene::SceneBlock& orders = w.chart->parts().overlay_draw.block;
    ASSERT_TRUE(orders.valid && orders.version == w.scene.version);
    ASSERT_TRUE(st.nav.reserved && st.nav.version == w.scene.version);
    EXPECT_GT(st.nav.first_line, orders.line_start);
    EXPECT_GT(st.nav.first_text, orders.text_start);
    EXPECT_GT(st.nav.first_quad, orders.quad_start);
  }
}

}  // namespace
}  // namespace qx::sdk
