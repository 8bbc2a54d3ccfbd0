// The wired chart panel, continued: iceberg levels, the recorded scene bytes, the
// footprint and profile modes, the trade overlay's pointer input, the keys and
// wheel, the heat map's events lane, and the acceptance pane's first cases.
#include "sdk/panels/chart/tests/panel_wired_fixture.hpp"

namespace qx::sdk {
namespace {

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

  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"show_iceberg":false})")));
  w.candles();
  EXPECT_TRUE(st.iceberg_marks.empty());

  // The recent trades become bubbles over the candles, from the view after the chart's.
  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"show_prints":true,"bubble_size":1.5})")));
  const auto prints = test::wired_prints(250, 300, 9);
  const engine::ViewSlot* with_prints[] = {&w.chart_view, &prints};
  w.frame(with_prints, kWiredT0);
  const auto& pr = std::get<engine::PrintsSnapshot>(prints.content).prints;
  const CandleFlowCounts got = candle_flow_counts(st.candle.flow.get());
  ASSERT_EQ(got.bubbles, pr.size());
  EXPECT_EQ(got.last_price, pr.back().vwap_x1000);
  EXPECT_EQ(got.last_size, pr.back().total);
  EXPECT_FLOAT_EQ(got.bubble_size, 1.5f);
  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"show_prints":false})")));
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
  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"iceberg_color_buy":""})")));
  w.frame(views, kWiredT0);
  ASSERT_TRUE(label_colour().has_value());
  EXPECT_NE(*label_colour(), want);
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
  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"nav":{"legend":false}})")));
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

  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"chart_type":"candle"})")));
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
  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"chart_type":"tpo"})")));
  const auto tpo = test::wired_tpo(7);
  const engine::ViewSlot* views[] = {&tpo};
  const ChartPanelState& st = w.settle(views);
  ASSERT_EQ(st.mode, ChartMode::Profile);
  EXPECT_FALSE(st.nav.legend_box);
  EXPECT_EQ(st.nav.legend_item_count, 0);
  EXPECT_EQ(st.nav.legend_line_count, 0);
  EXPECT_FALSE(st.nav.plus_button);
  // Back on candles the legend and its box return.
  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"chart_type":"candle"})")));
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

  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"chart_type":"tpo"})")));
  for (int i = 0; i < 3; ++i) {
    w.frame(views, t += 16'000'000);
    EXPECT_FALSE(w.panel->range_request());
  }
}

}  // namespace
}  // namespace qx::sdk
