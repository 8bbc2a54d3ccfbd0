// The whole chart panel over small synthetic engine views: every mode draws,
// a repeated frame writes nothing, indicators, lower panes and compare lines
// reach the candle scene, and pointer input reaches the trade overlay, whose
// order moves go out at the price under the pointer.
#include "sdk/panels/chart/tests/panel_wired_fixture.hpp"

namespace qx::sdk {
namespace {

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
  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"bars":"time:300"})")));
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
  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"indicators":[{"name":"ema","settings":{"period":3}}]})")));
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
      ASSERT_FALSE(fresh.panel->apply_settings_json(json_of(c.settings)));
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

  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"show_orderbook":false})")));
  const engine::ViewSlot* chart_only[] = {&w.chart_view};
  w.settle(chart_only);
  EXPECT_TRUE(st.candle.book.rows.empty());
  EXPECT_EQ(st.candle.book.grouping, 1u);
  EXPECT_FALSE(st.candle.book.best_bid);
  EXPECT_FALSE(st.candle.book.best_ask);

  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"show_orderbook":true})")));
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
    ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"orderbook_columns":["bid_size","price","ask_size"]})")));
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
    ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"orderbook_width":300})")));
    w.settle(views);
    w.event(PanelEventKind::RawPress, x, y);
    w.event(PanelEventKind::RawMove, x + k.dx, y, 1);
    w.event(PanelEventKind::RawRelease, x + k.dx, y);
    EXPECT_NEAR(w.chart->state().settings.orderbook_width, k.want, 1e-3);
  }
  w.settle(views);
  EXPECT_NEAR(w.chart->state().candle.layout->book.book_w, 2000 * b, 1.0) << "drawn at the new width";
  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"orderbook_width":300})")));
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
}  // namespace
}  // namespace qx::sdk
