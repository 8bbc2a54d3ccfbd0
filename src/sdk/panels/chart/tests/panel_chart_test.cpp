// The chart panel through its panel operations: settings and their patches, margins,
// commands, data needs, history and range requests with their retries, and the
// candle scenes they build.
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
// column holding three boxes draws three crosses or rings, a brick three boxes tall
// two separators, whatever the tick size of the instrument.
TEST(ChartPanelTest, BricksAndBoxesTakeTheBarTypesBox) {
  struct Case {
    const char* settings;
    uint32_t box;    // what the scene draws with
    int crosses;     // diagonal strokes of rising point-and-figure columns
    int separators;  // lines across renko bricks
  };
  // Bars 0..9 of the view, each span rising 15 ticks: ten columns of crosses (whatever
  // a bar closed at against its open), one per box [p, p + box) from..to: 3 of 5 ticks,
  // 15 of 1.
  const Case cases[] = {
      {R"({"instrument":7,"bars":"pnf:5:3","chart_style":"point_figure"})", 5, 10 * 3 * 2, 0},
      {R"({"instrument":7,"bars":"renko:5","chart_style":"renko"})", 5, 0, 10 * 2},
      // a bar type without a box of its own: point and figure draws boxes of one tick
      {R"({"instrument":7,"bars":"kagi:5","chart_style":"point_figure"})", 0, 10 * 15 * 2, 0},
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

}  // namespace
}  // namespace qx::sdk
