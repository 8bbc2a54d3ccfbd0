// The wired chart panel, continued: the acceptance pane's rows and settings, drawings
// in every mode, the heat map's axis, zoom, glide and older heat, the lower panes,
// and the crosshair over orders and drawings.
#include "sdk/panels/chart/tests/panel_wired_fixture.hpp"

namespace qx::sdk {
namespace {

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
    ASSERT_FALSE(w.panel->apply_settings_json(json_of(change)));
    EXPECT_TRUE(w.chart->parts().accept.rows.empty());
    EXPECT_TRUE(w.chart->parts().accept.cache.bars.empty());
    EXPECT_TRUE(w.chart->parts().accept.waiting);
  }
  // A change that keeps the data source keeps the bars.
  Wired w(R"({"instrument":7,"bars":"time:60","panes":["acceptance"]})");
  const engine::ViewSlot* views[] = {&main, &fp};
  w.settle(views);
  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"show_iceberg":false})")));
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
  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"chart_type":"candle"})")));
  w.candles();
  ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"chart_type":"resting_orders"})")));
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
    ASSERT_FALSE(w.panel->apply_settings_json(json_of(R"({"chart_type":"tpo"})")));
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
    ASSERT_FALSE(w.panel->apply_settings_json(json_of(c.to)));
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
