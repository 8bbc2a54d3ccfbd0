// The chart panel through its panel operations: settings, data needs, history
// and range requests with their retries, and the scenes it builds.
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
#include "sdk/panels/chart/tests/golden.hpp"
#include "sdk/panels/chart/tests/wired_views.hpp"
#include "sdk/panels/order_intent.hpp"

namespace qx::sdk {
namespace {

constexpr int64_t kMin = 60'000'000'000;
constexpr int64_t kT0 = 1'760'000'400'000'000'000;

core::JsonValue parse(std::string_view text) {
  return *core::json_parse(text);
}

core::Instrument instrument() {
  return test::wired_instrument();
}

// A chart view of bars [lo, hi) of a series holding [first, hi).
engine::ViewSlot chart_view(int64_t first, int64_t lo, int64_t hi, uint64_t stamp, uint32_t epoch = 1) {
  engine::ChartSnapshot c;
  for (int64_t x = lo; x < hi; ++x) {
    bars::Bar b = test::wired_bar(x);
    b.volume = 10;
    b.delta = b.cum_delta = 0;
    c.bars.push_back(b);
  }
  c.ids.series_first_id = static_cast<uint64_t>(kBarIdBias + first);
  c.ids.series_end_id = static_cast<uint64_t>(kBarIdBias + hi);
  c.ids.first_id = static_cast<uint64_t>(kBarIdBias + lo);
  c.series_epoch = epoch;
  c.header.view_id = 42;
  c.header.published_ns = kT0 + hi * kMin;
  c.header.market_time_ns = kT0 + hi * kMin;
  c.last_trade = {1, c.bars.empty() ? 0 : c.bars.back().close};
  c.price_low = 9'990, c.price_high = 10'040;
  engine::ViewSlot slot;
  slot.content = std::move(c);
  slot.stamp = stamp;
  return slot;
}

struct Fixture {
  std::unique_ptr<Panel> panel;
  ChartPanel* chart = nullptr;
  scene::PanelScene scene;
  scene::ChartStyle style = scene::chart_style_from_theme(scene::builtin_themes()[0], false);

  explicit Fixture(std::string_view settings = R"({"instrument":7,"bars":"time:60"})") {
    auto p = chart_panel_from_settings(parse(settings));
    EXPECT_TRUE(p.has_value());
    panel = std::move(*p);
    chart = panel_as<ChartPanel>(*panel);
    panel->resize(900, 500);
  }
  void frame(const engine::ViewSlot& v, int64_t now) { panel->paint(&v, instrument(), style, now, scene); }
  void clear_dirty() {
    scene.quad_dirty.ranges.clear();
    scene.line_dirty.ranges.clear();
    scene.text_dirty.ranges.clear();
  }
};

TEST(ChartPanelTest, SettingsReadBackAndARefusalChangesNothing) {
  Fixture f;
  const std::string saved = core::json_to_string(f.panel->settings_to_json());
  auto again = chart_panel_from_settings(parse(saved));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(core::json_to_string((*again)->settings_to_json()), saved);

  const uint64_t revision = f.chart->state().revision;
  const auto err = f.panel->apply_settings_json(parse(R"({"bars":"time:120","events":{"cluster_px":1}})"));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(core::json_to_string(f.panel->settings_to_json()), saved);
  EXPECT_EQ(f.chart->state().revision, revision + 1);  // refused, still counted
  EXPECT_EQ(*f.panel->apply_settings_json(parse("[1]")), "chart settings must be an object");
  EXPECT_EQ(f.chart->state().revision, revision + 1);
  EXPECT_EQ(chart_panel_from_settings(parse(R"({"margins":{"left":50,"right":40}})")).error(),
            "margins.left must be from 0 to 40 percent");
}

// A saved chart opens with the entries that no longer build left out; a later patch that
// adds or edits an entry that does not build is refused whole, and the chart keeps its list.
TEST(ChartPanelTest, AnIndicatorJustAddedThatDoesNotBuildRefusesThePatch) {
  auto p = chart_panel_from_settings(parse(R"({"instrument":7,"indicators":[{"name":"script"}]})"));
  ASSERT_TRUE(p.has_value()) << p.error();
  Panel& panel = **p;
  const std::string saved = core::json_to_string(panel.settings_to_json());
  const auto err = panel.apply_settings_json(parse(R"({"indicators":[{"name":"script"},{"name":"sma"}]})"));
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "no indicator named \"sma\"");
  EXPECT_EQ(core::json_to_string(panel.settings_to_json()), saved);
  // The held entry itself stays left out, as on opening.
  EXPECT_FALSE(panel.apply_settings_json(parse(R"({"indicators":[{"name":"rsi","hidden":true},{"name":"script"}]})")));
  EXPECT_NE(core::json_to_string(panel.settings_to_json()), saved);
}

// With the tick trace's live zone shown, the candles keep out of it: the candle chart's right
// margin is the larger of the chart's own and the zone's width; otherwise the chart's own.
TEST(ChartPanelTest, TheTickTraceLiveZoneWidensTheCandlesRightMargin) {
  const struct {
    const char* settings;
    float own, candles;
  } cases[] = {
      {R"({"margins":{"right":5}})", 5, 5},
      {R"({"tick_trace":{"on":true}})", 5, 34},
      {R"({"tick_trace":{"on":true,"zone_pct":20}})", 5, 20},
      {R"({"margins":{"right":30}})", 30, 30},
      {R"({"margins":{"right":5},"tick_trace":{"on":true,"live_zone":false}})", 5, 5},
      {R"({"tick_trace":{"on":true,"live_zone":true},"chart_type":"footprint"})", 5, 5},
      {R"({"chart_type":"candle"})", 5, 20},
      {R"({"tick_trace":{"on":false}})", 5, 5},
  };
  Fixture f;
  for (const auto& c : cases) {
    ASSERT_FALSE(f.panel->apply_settings_json(parse(c.settings))) << c.settings;
    EXPECT_FLOAT_EQ(f.chart->state().candle.margin_pct.right, c.candles) << c.settings;
    EXPECT_FLOAT_EQ(f.chart->state().settings.margins.right, c.own)
        << c.settings << ": the stored margin is the chart's own";
  }
}

// A chart scrolled back into its history stays there when its settings come again with the
// same margins (a link group set, a configuration applied whole), also while the tick trace's
// live zone widens the candles' right margin; margins the user changed bring it back to the
// live edge even where the zone keeps the candles' margin as it was.
TEST(ChartPanelTest, UnchangedMarginsLeaveAScrolledChartWhereItIs) {
  Fixture f(R"({"instrument":7,"bars":"time:60","margins":{"right":5},"tick_trace":{"on":true,"zone_pct":20}})");
  ChartPanelState& st = f.chart->state();
  const auto scroll_back = [&] {
    st.candle.axis_auto.enabled = false;
    st.candle.view.offset = -40;
  };
  const struct {
    const char* settings;
    bool back_to_the_live_edge;
  } cases[] = {
      {R"({"margins":{"right":5}})", false},
      {R"({"instrument":7,"bars":"time:60","margins":{"right":5},"tick_trace":{"on":true,"zone_pct":20}})", false},
      {R"({"margins":{"right":8}})", true},  // the zone's 20 still stands for the candles
      {R"({"margins":{"right":8},"tick_trace":{"dot_size":5}})", false},
      {R"({"tick_trace":{"on":false}})", true},  // the candles' margin goes back to 8
      {R"({"margins":{"right":8}})", false},
      {R"({"margins":{"right":25}})", true},
  };
  for (const auto& c : cases) {
    scroll_back();
    ASSERT_FALSE(f.panel->apply_settings_json(parse(c.settings))) << c.settings;
    EXPECT_EQ(st.candle.axis_auto.enabled, c.back_to_the_live_edge) << c.settings;
    if (!c.back_to_the_live_edge) EXPECT_EQ(st.candle.view.offset, -40) << c.settings;
  }
}

// A tick trace switched off forgets the trades it held, and a new instrument or bar type
// starts a footprint that sizes its own rows again from one tick (a fixed row size stays).
TEST(ChartPanelTest, SwitchedOffTraceAndNewDataStartTheirStateAfresh) {
  Fixture f(R"({"instrument":7,"bars":"time:60","tick_trace":{"on":true}})");
  ChartPanelState& st = f.chart->state();
  scene::tick_trace_push(st.tick, kT0, 10'000, 1);
  scene::tick_trace_push(st.tick, kT0 + 1, 10'001, 1);
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"tick_trace":{"dot_size":5}})")));
  EXPECT_EQ(st.tick.len, 2u) << "still on: the trades stay";
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"tick_trace":{"on":false}})")));
  EXPECT_EQ(st.tick.len, 0u);

  scene::FootprintState& fp = f.chart->parts().fp;
  const struct {
    const char* settings;
    uint32_t auto_rows, rows;  // as a new chart has them: 0 (nothing chosen yet) and 1
  } cases[] = {
      {R"({"instrument":7,"bars":"time:60"})", 50, 50},  // the same data: kept
      {R"({"instrument":8})", 0, 1},
      {R"({"bars":"time:300"})", 0, 1},
      {R"({"footprint":{"row_size":4},"instrument":9})", 50, 50},
  };
  for (const auto& c : cases) {
    fp.auto_row_ticks = fp.row_ticks = 50;
    ASSERT_FALSE(f.panel->apply_settings_json(parse(c.settings))) << c.settings;
    EXPECT_EQ(fp.auto_row_ticks, c.auto_rows) << c.settings;
    EXPECT_EQ(fp.row_ticks, c.rows) << c.settings;
  }
}

// A new look of the market profile (the cube size picked in the chart's settings) takes the
// column width the user zoomed to as the fit's own, so the next frame fits the columns to
// the new look; the same look set again leaves the zoomed width to the user.
TEST(ChartPanelTest, ANewProfileLookFitsTheColumnsAgain) {
  Fixture f;
  ChartParts& p = f.chart->parts();
  p.tpo.axis.spacing = 173;
  p.tpo_mode.fit_pending = false;  // the user zoomed the columns
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"tpo":{"cube_size":"large"}})")));
  EXPECT_EQ(p.tpo.cube_size, 2);
  EXPECT_TRUE(p.tpo_mode.fit_pending);
  EXPECT_DOUBLE_EQ(p.tpo_mode.fit_width, 173);
  EXPECT_FALSE(scene::tpo_data_layout(p.tpo)) << "the chart is laid out anew";
  p.tpo_mode.fit_pending = false;
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"tpo":{"cube_size":"large"}})")));
  EXPECT_FALSE(p.tpo_mode.fit_pending);
}

// New margins hand each bar view back to automatic control at the live edge: right margin
// x width / spacing plus the view's spare slots (candles 3, footprint 4, market profile
// 0.15); top and bottom become the fitted price range's insets. Margins that did not
// change leave a view the user scrolled where it is.
TEST(ChartPanelTest, NewMarginsBringEveryBarViewBackToTheLiveEdge) {
  Fixture f;
  ChartParts& p = f.chart->parts();
  scene::CandleChartState& candle = f.chart->state().candle;
  struct View {
    const char* name;
    scene::TimeAxisView* view;
    scene::TimeAxisAuto* automatic;
    double spare;
  } views[] = {{"candles", &candle.view, &candle.axis_auto, 3},
               {"footprint", &p.fp.axis, &p.fp.nav, 4},
               {"market profile", &p.tpo.axis, &p.tpo.nav, 0.15}};
  const auto scroll_away = [&] {
    for (View& w : views) {
      *w.view = scene::TimeAxisView{8, -20, 1, 400, 800, 99, 0};
      *w.automatic = scene::TimeAxisAuto{};  // the user holds the view
    }
  };
  scroll_away();
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"margins":{"right":10,"top":20,"bottom":5}})")));
  for (const View& w : views) {
    SCOPED_TRACE(w.name);
    EXPECT_TRUE(w.automatic->enabled);
    EXPECT_FALSE(w.automatic->pending || w.automatic->initialised || w.automatic->recorded);
    EXPECT_DOUBLE_EQ(w.view->offset, 10.0 / 100 * 800 / 8 + w.spare);
  }
  EXPECT_FLOAT_EQ(candle.margins[0] + candle.margins[1], 0.20f);
  EXPECT_FLOAT_EQ(candle.margins[2] + candle.margins[3], 0.05f);
  EXPECT_DOUBLE_EQ(p.fp.margins[2], 0.20);
  EXPECT_DOUBLE_EQ(p.fp.margins[3], 0.05);
  EXPECT_DOUBLE_EQ(p.tpo.margins[2], 0.20);
  EXPECT_DOUBLE_EQ(p.tpo.margins[3], 0.05);

  for (const char* same : {R"({"margins":{"right":10}})", R"({"margins":{}})", R"({"chart_style":"candles"})"}) {
    SCOPED_TRACE(same);
    scroll_away();
    ASSERT_FALSE(f.panel->apply_settings_json(parse(same)));
    for (const View& w : views) {
      SCOPED_TRACE(w.name);
      EXPECT_FALSE(w.automatic->enabled);
      EXPECT_DOUBLE_EQ(w.view->offset, -20);
    }
  }
}

// Smooth zoom switched off in the settings stops a zoom in progress; switched on, it leaves it.
TEST(ChartPanelTest, SmoothZoomOffInTheSettingsStopsAZoom) {
  Fixture f;
  ChartNavState& n = f.chart->parts().nav;
  n.zoom.state = 1;
  n.heat.zoom_state = 1;
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"nav":{"smooth_zoom":true}})")));
  EXPECT_EQ(n.zoom.state, 1);
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"nav":{"smooth_zoom":false}})")));
  EXPECT_EQ(n.zoom.state, kAnimIdle);
  EXPECT_EQ(n.heat.zoom_state, kAnimIdle);
}

// What commands change (crosshair, legend, order book, price scale, drawing
// switches) is written with the chart, survives a document that leaves those
// members out, and a document that names them reaches the chart's views.
TEST(ChartPanelTest, CommandChangesAreSavedAndDocumentsReachTheViews) {
  Fixture f;
  const auto command = [&](std::string_view id) {
    PanelEvent e;
    e.kind = PanelEventKind::Command;
    e.text = std::string(id);
    return f.panel->handle_event(e, nullptr).tag;
  };
  for (std::string_view id : {"chart.crosshair_next", "chart.legend_toggle", "chart.toggle_orderbook",
                              "chart.scale_invert", "chart.scale_percent", "chart.draw_magnet", "chart.draw_lock"})
    EXPECT_EQ(command(id), kResponseHandled) << id;
  const auto member = [&](std::string_view object, std::string_view key) {
    const core::JsonValue doc = f.panel->settings_to_json();
    const core::JsonValue* o = core::json_object_get(doc, object);
    const core::JsonValue* v = o && !key.empty() ? core::json_object_get(*o, key) : o;
    return v ? core::json_to_string(*v) : std::string("absent");
  };
  EXPECT_EQ(member("nav", "crosshair"), "\"magnet\"");
  EXPECT_EQ(member("show_orderbook", ""), "true");
  EXPECT_EQ(member("price_scale", ""), R"({"mode":"percent","inverted":true})");
  EXPECT_EQ(member("drawing", ""), R"({"magnet":"weak","hidden":false,"locked":true})");

  // A document without those members keeps them; a saved chart reopens with them.
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"bars":"time:120"})")));
  EXPECT_EQ(member("price_scale", ""), R"({"mode":"percent","inverted":true})");
  EXPECT_TRUE(f.chart->state().drawings.locked);
  const std::string saved = core::json_to_string(f.panel->settings_to_json());
  auto again = chart_panel_from_settings(parse(saved));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(core::json_to_string((*again)->settings_to_json()), saved);
  EXPECT_EQ(panel_as<ChartPanel>(**again)->state().drawings.magnet, MagnetMode::Weak);

  // A document naming them sets the views: the drawing switches and the scale.
  ASSERT_FALSE(f.panel->apply_settings_json(
      parse(R"({"drawing":{"hidden":true,"locked":false},"price_scale":{"mode":"log"},"nav":{"crosshair":"off"}})")));
  EXPECT_TRUE(f.chart->state().drawings.hidden);
  EXPECT_FALSE(f.chart->state().drawings.locked);
  EXPECT_EQ(member("price_scale", ""), R"({"mode":"log","inverted":false})");
  EXPECT_EQ(member("nav", "crosshair"), "\"off\"");
  EXPECT_EQ(command("chart.scale_log"), kResponseHandled);
  EXPECT_EQ(member("price_scale", "mode"), "\"normal\"");
}

// `run_action` takes the chart's named actions only: a command id given to it
// changes nothing. The same ids come as command events, whose answers carry the
// orders priced from the quotes the application handed over.
TEST(ChartPanelTest, RunActionTakesNamedActionsAndCommandsComeAsEvents) {
  struct Outbox final : PanelOutbox {
    std::vector<PanelResponse> got;
    void panel_response(PanelResponse r) override { got.push_back(std::move(r)); }
  };
  Fixture f;
  auto box = std::make_shared<Outbox>();
  f.panel->set_outbox(box);
  const auto command = [&](std::string_view id) {
    PanelEvent e;
    e.kind = PanelEventKind::Command;
    e.text = std::string(id);
    return f.panel->handle_event(e, nullptr);
  };
  const auto legend = [&] {
    return core::json_to_string(
        *core::json_object_get(*core::json_object_get(f.panel->settings_to_json(), "nav"), "legend"));
  };
  EXPECT_EQ(command("ticket.buy_bid").order, nullptr) << "no bid known yet: no order";
  f.panel->set_quotes(PanelQuotes{100'000, 100'004, 3});

  const uint64_t revision = f.chart->state().revision;
  for (std::string_view id : {"ticket.buy_bid", "ticket.sell_market", "chart.legend_toggle", "no.such_action"})
    f.panel->run_action(id);
  EXPECT_TRUE(box->got.empty());
  EXPECT_EQ(f.chart->state().revision, revision);
  EXPECT_EQ(legend(), "true");

  struct Case {
    std::string_view id;
    IntentOrderType type;
    uint8_t side;
    int64_t price;
  };
  const Case cases[] = {
      {"ticket.buy_bid", IntentOrderType::Limit, kSideBuy, 100'000},
      {"ticket.sell_ask", IntentOrderType::Limit, kSideSell, 100'004},
      {"ticket.sell_market", IntentOrderType::Market, kSideSell, 0},
  };
  for (const Case& c : cases) {
    const PanelResponse r = command(c.id);
    EXPECT_EQ(r.tag, intent_tag(IntentKind::PlaceOrder)) << c.id;
    ASSERT_TRUE(r.order) << c.id;
    EXPECT_EQ(r.order->order.type, c.type) << c.id;
    EXPECT_EQ(r.order->order.side, c.side) << c.id;
    EXPECT_EQ(r.order->order.price, c.price) << c.id;
    EXPECT_EQ(r.order->order.quantity, 3) << c.id;
    EXPECT_EQ(r.order->order.instrument, 7u) << c.id;
  }
  command("chart.legend_toggle");
  EXPECT_EQ(legend(), "false");
  // A named action with nothing to act on sends nothing.
  f.panel->run_action("menu");
  EXPECT_TRUE(box->got.empty());
  EXPECT_FALSE(f.panel->take_notice());
}

TEST(ChartPanelTest, DataNeedsInOrderAndTheHeatIndex) {
  Fixture f(R"({"instrument":7,"bars":"time:60","show_iceberg":true,"show_prints":true,"show_heat":true,
               "show_orderbook":true,"compare":[{"instrument":9,"venue":"binance","symbol":"ETHUSDT"}]})");
  std::vector<PanelDataNeed> needs;
  f.panel->data_needs(needs);
  using K = engine::NeedKind;
  std::vector<K> kinds;
  for (const auto& n : needs) kinds.push_back(n.kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::Chart, K::Dom, K::Prints, K::Heat, K::Dom, K::Chart}));
  EXPECT_EQ(needs[1].dom.rows, 400);
  EXPECT_EQ(needs.back().instruments, std::vector<uint32_t>{9});
  EXPECT_EQ(needs.back().chart.bar_count, 200u);  // the chart's 200 bars, within 50..4096
  EXPECT_EQ(f.chart->heat_need_index(), 3u);
  const void* storage = needs.data();
  f.panel->data_needs(needs);  // the same list again, in place
  EXPECT_EQ(needs.data(), storage);

  auto stream = std::make_shared<engine::EngineView>();
  f.panel->attach_stream(2, stream);  // not the heat index: let go at once
  EXPECT_EQ(f.chart->state().heat_stream, nullptr);
  f.panel->attach_stream(3, stream);
  EXPECT_EQ(f.chart->state().heat_stream, stream);

  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"chart_type":"footprint"})")));
  EXPECT_EQ(f.panel->data_source().kind, K::Footprint);
  EXPECT_FALSE(f.panel->history_request());
  EXPECT_EQ(f.chart->heat_need_index(), 1u);
}

TEST(ChartPanelTest, HistoryIsAskedOnceAndAgainAfterAFailure) {
  Fixture f;
  const auto view = chart_view(0, 0, 100, 1);
  f.frame(view, kT0);
  EXPECT_TRUE(f.panel->history_due()) << "a history it has still to ask";
  const auto first = f.panel->history_request();
  EXPECT_FALSE(f.panel->history_due());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bar_kind, 10u);  // time bars are asked for as kind 10
  EXPECT_EQ(first->bar_a, 60u);
  EXPECT_EQ(first->instrument, 7u);
  EXPECT_FALSE(f.panel->history_ready());
  EXPECT_FALSE(f.panel->history_request());

  f.panel->history_reply(std::unexpected(core::ApiError::of(core::ApiErrorKind::Timeout)));
  EXPECT_FALSE(f.chart->state().history_empty);  // a failure is not an empty history
  ASSERT_TRUE(f.chart->status_text());
  EXPECT_NE(f.chart->status_text()->find("History could not be loaded"), std::string::npos);
  EXPECT_FALSE(f.panel->history_request());  // not before the pause is over
  f.frame(view, kT0 + 1'000'000'000);
  EXPECT_TRUE(f.panel->history_request());
  f.panel->history_reply(std::unexpected(core::ApiError::of(core::ApiErrorKind::Timeout)));
  f.frame(view, kT0 + 2'500'000'000);
  EXPECT_FALSE(f.panel->history_request());  // the second pause is 2 s
  f.frame(view, kT0 + 3'000'000'000);
  EXPECT_TRUE(f.panel->history_request());

  f.panel->history_reply(std::vector<bars::Bar>{});
  EXPECT_TRUE(f.chart->state().history_empty);
  EXPECT_EQ(f.chart->state().history, HistoryState::Done);
  EXPECT_FALSE(f.chart->status_text());
  EXPECT_FALSE(f.panel->history_request());
  EXPECT_FALSE(f.panel->history_due());
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"bars":"tick:100"})")));
  // Ready (nothing asked) yet due: a scripted wait for the history waits for this one too.
  EXPECT_TRUE(f.panel->history_ready());
  EXPECT_TRUE(f.panel->history_due());
  const auto tick = f.panel->history_request();  // a new bar type asks again
  ASSERT_TRUE(tick);
  EXPECT_EQ(tick->bar_kind, 1u);
  EXPECT_FALSE(f.panel->history_due());
}

// A history the engine refuses as a request (a read it does not serve, as a tester run's
// engine answers) is not asked again: the header keeps "history partial" instead of
// turning to "loading" after every pause. Failures that may pass are asked again, and a
// new bar type is a new request.
TEST(ChartPanelTest, AHistoryTheEngineRefusesIsNotAskedAgain) {
  const struct {
    core::ApiError error;
    bool asked_again;
  } cases[] = {
      {core::ApiError::invalid("unsupported"), false},
      {core::ApiError::of(core::ApiErrorKind::Timeout), true},
      {core::ApiError::no_data(), true},
      {core::ApiError::engine_stopped(), true},
      {core::ApiError::busy(200), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::api_error_text(c.error));
    Fixture f;
    const auto view = chart_view(0, 0, 100, 1);
    f.frame(view, kT0);
    ASSERT_TRUE(f.panel->history_request());
    EXPECT_EQ(f.chart->history_status_flags(), scene::kStatusLoading);
    f.panel->history_reply(std::unexpected(c.error));
    EXPECT_EQ(f.chart->history_status_flags(), scene::kStatusHistoryPartial);
    f.frame(view, kT0 + 3'600'000'000'000);  // an hour on: every pause is over
    EXPECT_EQ(f.panel->history_request().has_value(), c.asked_again);
    EXPECT_EQ(f.chart->history_status_flags(), c.asked_again ? scene::kStatusLoading : scene::kStatusHistoryPartial);
    if (!c.asked_again) {
      EXPECT_EQ(f.chart->status_text(), "History could not be loaded (Invalid(\"unsupported\")).");
      ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"bars":"tick:100"})")));
      EXPECT_TRUE(f.panel->history_request());
    }
  }
}

// History bars older than the live ones go in front of them, renumbered, and the
// placeholder that ends the engine's list stays out. The price range the chart
// remembers for the bar-builder presets stays the live view's own.
TEST(ChartPanelTest, HistoryGoesInFrontAndThePriceRangeStaysTheLiveViews) {
  Fixture f;
  const auto view = chart_view(0, 0, 100, 1);
  f.frame(view, kT0);
  ASSERT_TRUE(f.chart->state().last_price_range);
  EXPECT_EQ(*f.chart->state().last_price_range, std::make_pair(int64_t{9'990}, int64_t{10'040}));
  ASSERT_TRUE(f.panel->history_request());
  std::vector<bars::Bar> older;
  for (int64_t x = -20; x <= 0; ++x) {
    bars::Bar b;
    b.index = static_cast<uint64_t>(kBarIdBias + x);
    b.open_time = kT0 + (x - 1) * kMin;
    b.open = b.close = 9'000;
    b.low = x == -10 ? 8'500 : 8'900;
    b.high = x == -5 ? 11'000 : 9'100;
    if (x == 0) b.forming = kBarNotDrawn, b.high = 12'000;  // ends the list
    older.push_back(b);
  }
  f.panel->history_reply(older);
  f.frame(view, kT0 + 1);
  ASSERT_TRUE(f.chart->state().drawn_from_merged);
  const auto& drawn = f.chart->state().candle_bars;
  ASSERT_EQ(drawn.size(), 120u);
  EXPECT_EQ(drawn[19].open_ns, kT0 - 2 * kMin);
  EXPECT_EQ(drawn[20].open_ns, std::get<engine::ChartSnapshot>(view.content).bars.front().open_time);
  for (size_t i = 0; i < drawn.size(); ++i) ASSERT_EQ(drawn[i].index, static_cast<uint64_t>(kBarIdBias) + i);
  EXPECT_EQ(*f.chart->state().last_price_range, std::make_pair(int64_t{9'990}, int64_t{10'040}));
  // The last hour's volume the application reads goes on following the live bars.
  ASSERT_TRUE(f.chart->state().hour_volume);
  EXPECT_EQ(f.chart->state().hour_volume->volume, 60 * 10);
  auto busier = chart_view(0, 0, 101, 2);
  std::get<engine::ChartSnapshot>(busier.content).bars.back().volume = 70;
  f.frame(busier, kT0 + 2);
  ASSERT_TRUE(f.chart->state().drawn_from_merged);
  ASSERT_TRUE(f.chart->state().hour_volume);
  EXPECT_EQ(f.chart->state().hour_volume->volume, 59 * 10 + 70);
}

// Ten bars of instrument 7 with the first `n` carrying a brick of `span` ticks, each
// 5 ticks above the one before, from 10,000.
engine::ViewSlot brick_view(int64_t n, int64_t span) {
  engine::ViewSlot view = chart_view(0, 0, 10, 1);
  auto& c = std::get<engine::ChartSnapshot>(view.content);
  c.instrument_id = 7;
  for (int64_t x = 0; x < n; ++x)
    c.extras.push_back({static_cast<uint64_t>(kBarIdBias + x), 10'000 + 5 * x, 10'000 + span + 5 * x});
  return view;
}

// The spans of renko bars in the view reach the candle scene by bar id.
TEST(ChartPanelTest, BrickSpansOfTheViewReachTheScene) {
  Fixture f(R"({"instrument":7,"bars":"renko:5"})");
  f.frame(brick_view(9, 5), kT0);
  const std::vector<scene::Brick>& held = f.chart->state().bricks.bricks;
  ASSERT_EQ(held.size(), 9u);
  EXPECT_EQ(held.front().key, static_cast<uint64_t>(kBarIdBias));
  EXPECT_EQ(held.back().to, 10'045);
}

// Renko bricks and point-and-figure boxes take the box of the chart's bar type: a
// column over four box levels draws four crosses or rings, a brick three boxes tall
// two separators, whatever the tick size of the instrument.
TEST(ChartPanelTest, BricksAndBoxesTakeTheBarTypesBox) {
  struct Case {
    const char* settings;
    uint32_t box;    // what the scene draws with
    int crosses;     // diagonal strokes of rising point-and-figure columns
    int separators;  // lines across renko bricks
  };
  // Bars 0..9 of the view, each span rising 15 ticks: ten columns of crosses (whatever
  // a bar closed at against its open), over the levels from..to: 4 of 5 ticks, 16 of 1.
  const Case cases[] = {
      {R"({"instrument":7,"bars":"pnf:5:3","chart_style":"point_figure"})", 5, 10 * 4 * 2, 0},
      {R"({"instrument":7,"bars":"renko:5","chart_style":"renko"})", 5, 0, 10 * 2},
      // a bar type without a box of its own: point and figure draws boxes of one tick
      {R"({"instrument":7,"bars":"kagi:5","chart_style":"point_figure"})", 0, 10 * 16 * 2, 0},
      {R"({"instrument":7,"bars":"time:60","chart_style":"renko"})", 0, 0, 0},
  };
  for (const Case& k : cases) {
    Fixture f(k.settings);
    f.frame(brick_view(10, 15), kT0);
    EXPECT_EQ(f.chart->state().candle.box_ticks, k.box) << k.settings;
    const uint32_t up = f.style.up & 0xFFFFFFu, bg = f.style.bg & 0xFFFFFFu;
    int crosses = 0, separators = 0;
    for (const scene::Line& l : f.scene.lines) {
      if (l.width <= 0) continue;
      const bool flat = l.p0[1] == l.p1[1], upright = l.p0[0] == l.p1[0];
      if (!flat && !upright && (l.color & 0xFFFFFFu) == up) ++crosses;
      if (flat && (l.color & 0xFFFFFFu) == bg) ++separators;
    }
    EXPECT_EQ(crosses, k.crosses) << k.settings;
    EXPECT_EQ(separators, k.separators) << k.settings;
  }
}

// The line options of the settings reach the scene that draws the lines.
TEST(ChartPanelTest, LineStyleOptionsReachTheScene) {
  Fixture f(R"({"instrument":7,"bars":"time:60","chart_style":"line_break",)"
            R"("style":{"line_break":5,"baseline_pct":20,"source":"hl2","color_by_delta":true,"stats":true}})");
  const scene::CandleChartState& c = f.chart->state().candle;
  EXPECT_EQ(c.chart_style, 19);
  EXPECT_EQ(c.line_break, 5);
  EXPECT_EQ(c.baseline_pct, 20);
  EXPECT_EQ(c.source, 4);
  EXPECT_TRUE(c.color_by_delta);
  EXPECT_EQ(c.list_mode, 1);
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"style":{"stats":false,"line_break":1}})")));
  EXPECT_EQ(f.chart->state().candle.list_mode, 0);
  EXPECT_EQ(f.chart->state().candle.line_break, 1);
}

TEST(ChartPanelTest, RangeRequestsFillTheWindowAndRetryAfterAFailure) {
  Fixture f;
  auto view = chart_view(0, 9'500, 10'000, 1);
  f.frame(view, kT0);
  auto r = f.panel->range_request();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first_id, kBarIdBias + 5632);
  EXPECT_EQ(r->end_id, kBarIdBias + 10'000);
  EXPECT_EQ(r->series_key, 42u);
  EXPECT_FALSE(f.panel->range_request());  // asked once

  f.panel->range_reply(std::unexpected(core::ApiError::of(core::ApiErrorKind::Timeout)));
  EXPECT_NE(f.chart->status_text()->find("Older bars could not be loaded"), std::string::npos);
  f.frame(view, kT0 + 500'000'000);
  EXPECT_FALSE(f.panel->range_request());
  f.frame(view, kT0 + 1'000'000'000);
  r = f.panel->range_request();
  ASSERT_TRUE(r);

  auto answer = std::make_shared<RangeAnswer>();
  answer->bars = std::get<engine::ChartSnapshot>(chart_view(0, 5632, 9'500, 0).content).bars;
  f.panel->range_reply(answer);
  f.frame(view, kT0 + 1'100'000'000);
  EXPECT_EQ(f.chart->state().window.window.state, 0u);
  EXPECT_FALSE(f.panel->range_request());
  EXPECT_EQ(f.panel->cache_stats().candle_window_bars, 10'000u - 5632u);
  EXPECT_EQ(f.panel->cache_stats().bar_mirror_bytes, (10'000u - 5632u) * sizeof(bars::Bar));
  EXPECT_FALSE(f.chart->status_text());
}

TEST(ChartPanelTest, ASecondIdenticalFrameWritesNothing) {
  Fixture f;
  const auto view = chart_view(0, 0, 300, 5);
  f.frame(view, kT0);
  ASSERT_FALSE(f.scene.quads.empty());
  EXPECT_FALSE(scene::scene_has_nan(f.scene));
  const std::string dump = scene::scene_dump(f.scene);
  EXPECT_NE(dump.find("\"BTCUSDT  1m\""), std::string::npos) << "the symbol line with the bar-type label";
  ASSERT_TRUE(f.chart->state().hour_volume);
  EXPECT_EQ(f.chart->state().hour_volume->volume, 60 * 10);  // the last 60 one-minute bars
  f.clear_dirty();
  const uint64_t version = f.scene.version;
  f.frame(view, kT0);
  EXPECT_EQ(scene::scene_dirty_count(f.scene), 0u);
  EXPECT_EQ(f.scene.version, version);
  EXPECT_FALSE(f.panel->wants_frame());

  // A mode switch lays the scene out anew once; the profile mode then waits for its data.
  ASSERT_FALSE(f.panel->apply_settings_json(parse(R"({"chart_type":"tpo"})")));
  f.frame(view, kT0);
  const uint64_t switched = f.scene.version;
  EXPECT_GT(switched, version);
  EXPECT_NE(scene::scene_dump(f.scene).find("Waiting for the first trades..."), std::string::npos);
  f.clear_dirty();
  f.frame(view, kT0);
  EXPECT_EQ(f.scene.version, switched);
  EXPECT_EQ(scene::scene_dirty_count(f.scene), 0u);
}

// The whole candle-mode scene of a small chart against its readable dump in
// tests/data; QX_UPDATE_GOLDEN=1 writes the file anew.
TEST(ChartPanelTest, CandleSceneMatchesItsDump) {
  Fixture f;
  f.panel->resize(420, 260);
  PanelEvent move;
  move.kind = PanelEventKind::RawMove;
  move.x = 200, move.y = 120;  // the crosshair and the legend at the bar under it
  f.panel->handle_event(move, nullptr);
  f.frame(chart_view(0, 0, 24, 3), kT0 + 24 * kMin);
  const std::string dump = scene::scene_dump(f.scene);
  test::expect_golden(std::string(QX_CHART_TEST_DATA) + "/candles_24.txt", dump);
}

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

namespace qx::sdk {
namespace {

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

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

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
