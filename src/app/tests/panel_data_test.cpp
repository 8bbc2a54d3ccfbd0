// The App without a window, its panels drawn by the real render pass on Mesa (EGL
// surfaceless): the starter heat map shows the practice market's resting orders as heat
// over the price range it shows, a chart gets the built-in calendar's rate decisions
// as event marks through its fundamentals query, a click on a watchlist row switches the
// panels linked with it, a click the DOM ladder acts on opens no popover over what it did
// while one it leaves alone opens the clicked column's, and the glyph warm-up fills the atlas.
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/chart/chart_controls.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/ui_action.hpp"
#include "app/commands/ui_actions.hpp"
#include "app/frame/render_pass.hpp"
#include "app/fundamentals/app_fund.hpp"
#include "app/fundamentals/fund_queries.hpp"
#include "app/start/clock.hpp"
#include "app/tests/body_marks.hpp"
#include "app/tests/headless_app.hpp"
#include "app/tests/heat_bands.hpp"
#include "app/trading/ticket_window.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows.hpp"
#include "core/json.hpp"
#include "core/ladder.hpp"
#include "core/time.hpp"
#include "engine/api/orders.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "fund/source.hpp"
#include "gui/input.hpp"
#include "gui/png.hpp"
#include "render/glyphs.hpp"
#include "render/headless_gl.hpp"
#include "render/renderer.hpp"
#include "scene/style.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

constexpr int64_t kSecond = 1'000'000'000;

class PanelData : public HeadlessApp {
 protected:
  void SetUp() override {
    HeadlessApp::SetUp();
    auto gl = render::HeadlessGl::create();
    ASSERT_TRUE(gl) << "the renderer tests need EGL on Mesa (scripts/setup installs it): " << gl.error();
    gl_ = std::move(*gl);
    auto r = render::Renderer::create(false, 1.0f);
    ASSERT_TRUE(r.has_value()) << render::render_error_text(r.error());
    renderer = std::move(*r);
    style = scene::chart_style_from_theme(*scene::theme_by_name("midnight"), false);
  }
  void TearDown() override {
    if (app) release_panel_targets(app->panels, renderer.get());
    HeadlessApp::TearDown();
    renderer.reset();
  }
  // One App frame, then the render pass over the panels the frame showed, at `now`.
  void frame_and_render(int64_t now) {
    frame();
    for (auto& [id, s] : app->panels)
      if (s.host && s.shown_frame == app->frame_counter) ensure_panel_target(s, *renderer);
    RenderPassInput in;
    in.frame = app->frame_counter;
    in.now_ns = now;
    in.style = &style;
    in.renderer = renderer.get();
    in.max_texture = 4096;
    in.fund = app_fund_exchange(*app);
    last = chart_render_pass(app->panels, in);
  }
  // The App on a minute of the practice market (400 steps a second for each of its ten
  // instruments), or on `steps` of it, connected.
  void start_practice(uint64_t steps = 60 * 400 * 10) {
    StartOptions o;
    o.practice = true;
    BootHooks h;
    h.symbol_catalog = false;
    h.tuning.virtual_clock = true;
    h.tuning.max_steps = steps;
    app = std::make_unique<App>(tk, o, app_boot(o, dir.string(), h));
    frames_until_connected();
  }
  // Frames until the heat map's data stand a minute in (false after two minutes of trying),
  // then a few more: the layer builds its columns within a per-frame budget.
  bool heat_map_minute() {
    int64_t now = clock_now_ns();
    const auto minute_in = [&] {
      auto [id, c] = chart(true);
      return c && c->parts().heat.data_now - 1767571200 * kSecond >= 59 * kSecond;
    };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !minute_in() && std::chrono::steady_clock::now() < until;)
      frame_and_render(now += 16'000'000);
    if (!minute_in()) return false;
    for (int i = 0; i < 30; ++i) frame_and_render(now += 16'000'000);
    return true;
  }
  // The first chart whose chart type is the resting-orders heat map (heat) or not.
  std::pair<uint64_t, sdk::ChartPanel*> chart(bool heat) {
    for (auto& [id, s] : app->panels)
      if (s.host && s.host->panel)
        if (auto* c = sdk::panel_as<sdk::ChartPanel>(*s.host->panel))
          if ((c->state().mode == sdk::ChartMode::Heat) == heat) return {id, c};
    return {0, nullptr};
  }
  // The panel texture, RGBA8 rows from the top.
  std::vector<uint32_t> pixels(uint64_t id, uint32_t& w, uint32_t& h) {
    const uint32_t t = app->panels.at(id).target;
    std::tie(w, h) = renderer->panel_size(t);
    std::vector<uint32_t> px(size_t(w) * h);
    glGetTextureImage(renderer->panel_texture(t), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(px.size() * 4), px.data());
    return px;
  }

  // QX_TEST_SHOTS: a panel's picture goes there, to be looked at.
  static void write_shot(const std::string& name, const std::vector<uint32_t>& px, uint32_t w, uint32_t h) {
    const char* shots = std::getenv("QX_TEST_SHOTS");
    if (!shots) return;
    gui::Image img;
    img.width = int(w), img.height = int(h);
    img.rgba.resize(px.size() * 4);
    std::memcpy(img.rgba.data(), px.data(), img.rgba.size());
    (void)gui::png_write(std::string(shots) + "/" + name + ".png", img);
  }

  std::unique_ptr<render::HeadlessGl> gl_;
  std::unique_ptr<render::Renderer> renderer;
  scene::ChartStyle style{};
  RenderPassResult last;
};

int channel_delta(uint32_t a, uint32_t b) {
  int d = 0;
  for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(int((a >> (8 * k)) & 255) - int((b >> (8 * k)) & 255)));
  return d;
}

// A minute of the practice market (400 steps a second for each of its ten instruments):
// the heat map's plot shows heat, not only its price line, over a good share of the
// rows the book covers, both above and below the price (a row unit of 0.25 % of the price put the
// whole book into one row, drawn as nothing but the price line).
TEST_F(PanelData, TheStarterHeatMapShowsThePracticeBookAsHeat) {
  start_practice();
  ASSERT_TRUE(heat_map_minute()) << "the practice market did not run a minute";

  auto [id, c] = chart(true);
  const sdk::HeatFeed& f = c->parts().heat;
  ASSERT_TRUE(f.mid);
  const sdk::HeatLayout& L = f.layout;
  uint32_t w = 0, hgt = 0;
  const std::vector<uint32_t> px = pixels(id, w, hgt);
  ASSERT_GT(L.w, 100);
  ASSERT_GT(L.h, 60);
  write_shot("practice_heat_map", px, w, hgt);
  const uint32_t bg = px[size_t(L.m + 2) * w + 2 + size_t(L.w) / 4];  // behind the plot's left quarter, before data
  const double px_per_tick = L.h / std::max(f.hi - f.lo, 1e-6);
  const int mid_y = int(L.m + (f.hi - *f.mid) * px_per_tick);
  // Rows of the plot within the book's depth (1,000 levels a side, $10 of BTC) above and
  // below the price, and which of them hold heat across the plot's last 30 pixels of data
  // (the newest columns, repeated up to the right edge).
  const double depth_px = 1'000 * px_per_tick;
  int above = 0, below = 0, rows_above = 0, rows_below = 0;
  const int x0 = std::max(int(L.x_r) - 30, 0), x1 = int(L.w) - 1;
  for (int y = int(L.m) + 1; y < int(L.m + L.h) - 1; ++y) {
    if (std::abs(y - mid_y) <= 3 || std::abs(y - mid_y) > depth_px) continue;
    int lit = 0;
    for (int x = x0; x < x1; ++x) lit += channel_delta(px[size_t(y) * w + x], bg) > 24;
    (y < mid_y ? rows_above : rows_below) += 1;
    if (lit * 4 > x1 - x0) (y < mid_y ? above : below) += 1;
  }
  ASSERT_GE(rows_above, 10);
  ASSERT_GE(rows_below, 10);
  EXPECT_GT(above * 3, rows_above) << above << " of " << rows_above << " rows above the price show heat; price range "
                                   << f.lo << ".." << f.hi << " ticks, mid " << *f.mid;
  EXPECT_GT(below * 3, rows_below) << below << " of " << rows_below << " rows below the price show heat";
}

// A minute of the practice market on the starter heat map with its volume strip on: the
// map asks for the trades beside its book, so its trade bubbles stand over the heat, the
// deep view's chips mark the levels traded into and the strip holds bought and sold bars.
TEST_F(PanelData, TheHeatMapDrawsThePracticeTrades) {
  start_practice();
  {
    auto [id, c] = chart(true);
    ASSERT_TRUE(c);
    auto patch = core::json_parse(R"({"heat":{"volume":true}})");
    ASSERT_TRUE(patch);
    apply_ui_action(*app, ui_panel_patch(std::move(*patch), id));
  }
  ASSERT_TRUE(heat_map_minute()) << "the practice market did not run a minute";

  auto [id, c] = chart(true);
  const sdk::HeatFeed& f = c->parts().heat;
  uint32_t w = 0, hgt = 0;
  write_shot("practice_heat_trades", pixels(id, w, hgt), w, hgt);
  ASSERT_TRUE(f.settings.volume);
  EXPECT_GE(f.dots.size(), 20u) << "trade bubbles over the minute";
  size_t bought = 0, sold = 0;
  for (const scene::HeatTrade& t : f.dots) (t.side ? bought : sold) += 1;
  EXPECT_GT(bought, 0u);
  EXPECT_GT(sold, 0u);
  EXPECT_GE(f.volume_bars.size(), 10u) << "a bar a bucket of the minute";
  EXPECT_FALSE(f.volume_legend.empty());
  EXPECT_FALSE(f.chart.dots.empty()) << "the deep view's chips of traded levels";
}

// A minute of the practice market held until the panels have subscribed, then quiet: the
// heat map goes on building the columns its frame budget left for later although no
// new data asks it to draw, until every column of the minute shows the book above and
// below the price (it used to stop with stretches holding nothing but the price line).
TEST_F(PanelData, TheHeatMapFinishesItsColumnsOnceTheMarketIsQuiet) {
  StartOptions o;
  o.practice = true;
  BootHooks h;
  h.symbol_catalog = false;
  h.tuning.virtual_clock = true;
  h.tuning.max_steps = 60 * 400 * 10;
  h.tuning.start_gate = std::make_shared<feed::SyntheticStartGate>();
  app = std::make_unique<App>(tk, o, app_boot(o, dir.string(), h));
  frames_until_connected();
  // The heat layer alone is judged: the trade marks over the heat (bubbles, the deep
  // view's chips and labels) off, since a fast market's bubbles cover the book along the
  // price's path.
  {
    auto [id, c] = chart(true);
    ASSERT_TRUE(c);
    const auto off = core::json_parse(R"({"heat": {"dots": false, "chips": false, "labels": false}})");
    ASSERT_TRUE(off);
    ASSERT_EQ(c->apply_settings_json(*off), std::nullopt);
    ASSERT_FALSE(c->parts().heat.settings.dots);
  }
  int64_t now = clock_now_ns();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !app->script_ready() && std::chrono::steady_clock::now() < until;)
    frame_and_render(now += 16'000'000);
  ASSERT_TRUE(app->script_ready()) << "the held practice run did not end";
  for (int i = 0; i < 300; ++i) frame_and_render(now += 16'000'000);
  auto [id, c] = chart(true);
  ASSERT_TRUE(c);
  const sdk::HeatFeed& f = c->parts().heat;
  ASSERT_TRUE(f.history);
  EXPECT_FALSE(f.layer_result.missing);
  EXPECT_EQ(f.layer_result.oldest_start, 1767571200 * kSecond) << "the map sees the run from its first step";
  uint32_t w = 0, hgt = 0;
  const std::vector<uint32_t> px = pixels(id, w, hgt);
  write_shot("practice_heat_quiet", px, w, hgt);
  const sdk::HeatLayout& L = f.layout;
  // Columns from 5 s to 55 s into the minute: bids (green over red) below the offers, in
  // the columns whose book lies inside the plot. The price axis follows the price, so
  // part of the minute may lie above or below the plot: such columns, told by the best
  // bid and ask the history holds for them, are left out, and a good part of the minute
  // must still be in view. Of those, nine in ten at least: where the price fell or rose several pixels
  // within one column, the book at the column's end lies over the rows where its bids
  // (or offers) stood, and one side shows as a sliver only.
  const auto x_of = [&](int64_t t) { return int(L.x_r - double(f.right - t) / f.ns_per_px); };
  const int x0 = x_of((1767571200 + 5) * kSecond), x1 = x_of((1767571200 + 55) * kSecond);
  ASSERT_GT(x1 - x0, 50);
  const double ppt = L.h / std::max(f.hi - f.lo, 1e-6);
  const auto& cols = f.history->levels[0].columns;
  const int64_t C = std::max<int64_t>(f.history->geometry.column_ns, 1);
  int in_view = 0;
  std::string unbanded;
  for (int x = x0; x < x1; ++x) {
    const int64_t t0 = f.right - int64_t((L.x_r - x) * f.ns_per_px),
                  t1 = f.right - int64_t((L.x_r - x - 1) * f.ns_per_px);
    double low = 1e300, high = -1e300;
    for (const sdk::HeatColumn& col : cols)
      if (col.index >= t0 / C && col.index <= t1 / C && col.bid_lo != sdk::kHeatAbsent &&
          col.ask_hi != sdk::kHeatAbsent) {
        low = std::min(low, double(col.bid_lo));
        high = std::max(high, double(col.ask_hi));
      }
    ASSERT_LT(low, 1e300) << "the history holds no book for pixel column " << x;
    const double y_low = L.m + (f.hi - low) * ppt, y_high = L.m + (f.hi - high) * ppt;
    if (y_high < L.m + 12 || y_low > L.m + L.h - 12) continue;
    ++in_view;
    if (!qx::app::test::heat_column_banded([&](int y) { return px[size_t(y) * w + size_t(x)]; }, int(L.m),
                                           int(L.m + L.h), 6))
      unbanded += " " + std::to_string(x);
  }
  EXPECT_GE(in_view * 10, (x1 - x0) * 4) << in_view << " of " << x1 - x0 << " columns have their book inside the plot";
  const int missed = int(std::count(unbanded.begin(), unbanded.end(), ' '));
  EXPECT_LE(missed * 10, in_view) << "columns with their book inside the plot that do not show it as heat:" << unbanded;
}

// The built-in calendar's rate decision reaches a chart as an event mark: the chart asks
// through the render pass, the hub answers, the chart keeps the marks. The hub, the App
// and the practice market all stand on 28 January 2026, five hours before the decision.
TEST_F(PanelData, AChartGetsTheCalendarsRateDecisionAsAnEventMark) {
  const int64_t t0 = core::civil_to_unix_ns({2026, 1, 28, 14, 0, 0, 0});
  StartOptions o;
  o.practice = true;
  BootHooks h;
  h.symbol_catalog = false;
  h.tuning.virtual_clock = true;
  h.tuning.max_steps = 4000;
  h.tuning.virtual_start_ns = t0;
  AppFaults faults;
  auto clock = std::make_shared<fund::ManualClock>(t0);
  faults.fund_clock = clock;
  // The App's own clock stands there too, as a scripted run's test clock sets it; the real
  // time comes back when the test ends.
  clock_set_test_anchor(t0);
  struct WallBack {
    ~WallBack() {
      clock_set_test_anchor(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
    }
  } wall_back;
  app = std::make_unique<App>(tk, o, app_boot(o, dir.string(), h), faults);
  frames_until_connected();
  const int64_t decision = core::civil_to_unix_ns({2026, 1, 28, 19, 0, 0, 0});
  int64_t now = t0;
  const auto marked = [&] {
    auto [id, c] = chart(false);
    if (!c) return false;
    for (const auto& m : c->state().events.markers)
      if (m.time_ns == decision && m.title == "Fed interest-rate decision") return true;
    return false;
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !marked() && std::chrono::steady_clock::now() < until;) {
    clock->advance(kSecond / 4);
    frame_and_render(now += kSecond / 4);
  }
  ASSERT_TRUE(marked()) << "no rate-decision mark on the chart";
  auto [id, c] = chart(false);
  EXPECT_EQ(c->state().events.banner.value_or(""), "Fed interest-rate decision");
  EXPECT_EQ(c->state().events.banner_ns, decision);
  EXPECT_FALSE(c->state().candle.events.marks.empty()) << "the marks reach the candle chart's events layer";

  // A chart whose events are switched off asks nothing more: its subscription ends.
  auto* exchange = app_fund_exchange(*app);
  ASSERT_TRUE(exchange);
  const size_t before = exchange->queries.size();
  ASSERT_GE(before, 1u);
  ASSERT_FALSE(c->apply_settings_json(core::json_parse(R"({"events":{"show":false}})").value()));
  for (int i = 0; i < 20; ++i) frame_and_render(now += kSecond / 4);
  EXPECT_EQ(exchange->queries.size(), before - 1);
}

// A click on a row of the starter watchlist switches every panel linked with it to the
// row's instrument, on the first click and on each later one: the click makes the
// watchlist the focused panel before its row reaches the App, and the row was dropped
// because the focused panel, a watchlist, cannot take it.
TEST_F(PanelData, AWatchlistRowClickSwitchesTheLinkedPanels) {
  start_practice();
  uint64_t list = 0;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->kind == "watchlist") list = p->id;
  ASSERT_NE(list, 0u);
  const std::optional<uint8_t> group = shell::layout_find_panel(app->layout, list)->link;
  ASSERT_TRUE(group) << "the starter watchlist follows a link group";
  std::vector<uint64_t> linked;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->link == group && p->kind != "watchlist") linked.push_back(p->id);
  ASSERT_GE(linked.size(), 2u);
  // The rows as the watchlist last drew them: the middle of each row on screen, by instrument.
  const auto rows = [&] {
    std::vector<std::pair<uint32_t, std::array<float, 2>>> out;
    const PanelSlot& s = app->panels.at(list);
    if (!s.host || !s.host->panel) return out;
    const float ppp = s.points_to_pixels > 0 ? s.points_to_pixels : 1.0f;
    const float x = 12 * ppp;
    std::optional<core::InstrumentId> last;
    float top = 0;
    for (float y = 0; y <= (s.rect[3] - s.rect[1]) * ppp; ++y) {
      const auto at = s.host->panel->instrument_at(x, y);
      if (at != last) {
        if (last) out.push_back({uint32_t(*last), {s.rect[0] + x / ppp, s.rect[1] + (top + y) / 2 / ppp}});
        last = at;
        top = y;
      }
    }
    return out;
  };
  int64_t now = clock_now_ns();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       rows().size() < 3 && std::chrono::steady_clock::now() < until;)
    frame_and_render(now += 16'000'000);
  ASSERT_GE(rows().size(), 3u) << "the watchlist shows its rows";
  // A press and a release at a point, the pointer and the buttons as the window system and
  // the GUI both see them, each in a frame of its own.
  const auto click_row = [&](std::array<float, 2> at) {
    ImGuiIO& io = ImGui::GetIO();
    for (int step = 0; step < 4; ++step) {
      gui::RawInput in;
      if (step == 0) in.events.push_back({gui::InputKind::Move, at[0], at[1]});
      if (step == 1 || step == 2) {
        gui::InputEvent b{gui::InputKind::Button};
        b.code = 0;
        b.down = step == 1;
        in.events.push_back(b);
      }
      app->raw_input_hook(tk, in);
      io.MousePos = ImVec2(at[0], at[1]);
      io.MouseDown[0] = step == 1;
      frame_and_render(now += 16'000'000);
    }
  };
  app->focused_panel.reset();
  const uint32_t shown = shell::layout_panel_instrument(app->layout, linked.front()).value_or(0);
  std::vector<uint32_t> picks;
  for (const auto& [id, at] : rows())
    if (id != shown && picks.size() < 2) picks.push_back(id);
  ASSERT_EQ(picks.size(), 2u);
  for (size_t click = 0; click < picks.size(); ++click) {
    SCOPED_TRACE(click == 0 ? "first click" : "second click");
    for (const auto& [id, at] : rows())
      if (id == picks[click]) click_row(at);
    EXPECT_EQ(app->focused_panel, std::optional<uint64_t>(list)) << "the click focused the watchlist";
    for (uint64_t p : linked)
      EXPECT_EQ(shell::layout_panel_instrument(app->layout, p), std::optional<uint32_t>(picks[click]))
          << shell::layout_find_panel(app->layout, p)->kind << " " << p;
  }
}

// The row a resting pointer's trades card follows, on the practice market's chart and DOM.
class RestingPointer : public PanelData {
 protected:
  // The first panel of type T whose body was drawn and for which `ready` holds.
  template <class T, class Ready>
  uint64_t live(Ready ready) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
      frame_and_render(now += 16'000'000);
      for (auto& [id, slot] : app->panels)
        if (slot.host && slot.host->panel && slot.shown_frame == app->frame_counter)
          if (T* p = sdk::panel_as<T>(*slot.host->panel); p && ready(*p)) return id;
    }
    ADD_FAILURE() << "no such panel";
    return 0;
  }
  // The pointer resting at (px, py) of panel `id`'s pixels for two frames.
  void rest_at(uint64_t id, float px, float py) {
    const PanelSlot& slot = app->panels.at(id);
    const float ppp = slot.points_to_pixels > 0 ? slot.points_to_pixels : 1.0f;
    const float x = slot.rect[0] + px / ppp, y = slot.rect[1] + py / ppp;
    gui::RawInput in;
    in.events.push_back({gui::InputKind::Move, x, y});
    app->raw_input_hook(tk, in);
    ImGui::GetIO().MousePos = ImVec2(x, y);
    frame_and_render(now += 16'000'000);
    frame_and_render(now += 16'000'000);
  }
  bool following(uint64_t id) {
    const TicketUi& ui = ticket_ui(*app);
    return ui.rest.row && ui.rest.panel == id;
  }
  int64_t now = clock_now_ns();
};

TEST_F(RestingPointer, AChartRowHasATradesCardUnlessTheCrosshairIsOff) {
  start_practice();
  const uint64_t id = live<sdk::ChartPanel>([](const sdk::ChartPanel& c) {
    return c.state().mode == sdk::ChartMode::Candles && c.state().candle.scale_valid && c.state().candle.layout;
  });
  ASSERT_NE(id, 0u);
  auto& chart = *sdk::panel_as<sdk::ChartPanel>(*app->panels.at(id).host->panel);
  const scene::CandleLayout& l = *chart.state().candle.layout;
  const float px = l.pane_x + l.pane_w / 2, py = l.header_h + l.main_h / 2;
  rest_at(id, px, py);
  EXPECT_TRUE(following(id)) << "the card waits for the rest on the chart's price row";
  ASSERT_FALSE(chart.apply_settings_json(*core::json_parse(R"({"nav": {"crosshair": "off"}})")));
  rest_at(id, px, py + 1);
  EXPECT_FALSE(following(id)) << "a chart with its crosshair off follows no row";
}

// The card's wait runs from the moment the pointer first came onto a row: moving within
// that row keeps the wait, a move to another row starts it again.
TEST_F(RestingPointer, MovingWithinOneDomRowKeepsTheTradesCardsWait) {
  // A short market that then stands still, so the ladder's rows stay under the pointer.
  start_practice(2000);
  int64_t last_best = 0;
  int still = 0;
  const uint64_t id = live<sdk::DomPanel>([&](const sdk::DomPanel& d) {
    const auto& l = d.model().ladder.layout;
    if (!l || l->visible_rows <= 4 || l->row_h < 8) return false;
    // The price of the middle row, the same for 30 frames: the market has stopped.
    const scene::PanelHit mid = scene::dom_hit_test(d.model().ladder, l->col_x[0] + l->col_w[0] / 2,
                                                    l->rows_top + l->row_h * (float(l->visible_rows / 2) + 0.5f));
    const int64_t best = mid.price;
    still = best == last_best ? still + 1 : 0;
    last_best = best;
    return still >= 30;
  });
  ASSERT_NE(id, 0u);
  const scene::DomLayout& l = *sdk::panel_as<sdk::DomPanel>(*app->panels.at(id).host->panel)->model().ladder.layout;
  const float px = l.col_x[0] + l.col_w[0] / 2, top = l.rows_top + l.row_h * float(l.visible_rows / 2);
  rest_at(id, px, top + 2);
  ASSERT_TRUE(following(id));
  const int64_t since = ticket_ui(*app).rest.since;
  const int64_t row = *ticket_ui(*app).rest.row;
  for (float dy : {3.0f, 4.0f, l.row_h - 2}) {
    rest_at(id, px + dy, top + dy);
    EXPECT_EQ(*ticket_ui(*app).rest.row, row) << dy;
    EXPECT_EQ(ticket_ui(*app).rest.since, since) << "a move of " << dy << " within the row keeps the wait";
  }
  rest_at(id, px, top + l.row_h + 2);
  EXPECT_NE(*ticket_ui(*app).rest.row, row);
  EXPECT_GT(ticket_ui(*app).rest.since, since) << "another row waits again";
}

// A pointer resting on a DOM in a moving market: the ladder re-centres on the last price,
// so another row comes under the pointer that stands still; the card is that row's, and
// its wait starts with it.
TEST_F(RestingPointer, ALadderMovingUnderARestingPointerStartsTheNewRowsWait) {
  start_practice(10 * 60 * 400 * 10);
  const uint64_t id = live<sdk::DomPanel>([](const sdk::DomPanel& d) {
    const auto& l = d.model().ladder.layout;
    return l && l->visible_rows > 4 && l->row_h >= 8;
  });
  ASSERT_NE(id, 0u);
  const scene::DomLayout& l = *sdk::panel_as<sdk::DomPanel>(*app->panels.at(id).host->panel)->model().ladder.layout;
  const float px = l.col_x[0] + l.col_w[0] / 2, py = l.rows_top + l.row_h * (float(l.visible_rows / 2) + 0.5f);
  // The first looks at the pointer lay the panel out around it: its rest starts after them.
  for (int i = 0; i < 3; ++i) rest_at(id, px, py);
  ASSERT_TRUE(following(id));
  const int64_t since = ticket_ui(*app).rest.since;
  const int64_t row = *ticket_ui(*app).rest.row;
  for (int i = 0; i < 3000 && *ticket_ui(*app).rest.row == row; ++i) rest_at(id, px, py);
  ASSERT_NE(*ticket_ui(*app).rest.row, row) << "the ladder never moved under the pointer";
  EXPECT_GT(ticket_ui(*app).rest.since, since) << "the row changed under a still pointer: its own wait starts";
}

TEST_F(RestingPointer, ARecentTradesTextStillLeavesTheDomRowItsTradesCard) {
  start_practice();
  const auto recent_sold = [](const scene::DomLayout& l) {
    for (uint32_t i = 0; i < l.col_count && i < l.col_kind.size(); ++i)
      if (l.col_kind[i] == core::kDomRecentSold) return std::optional<uint32_t>(i);
    return std::optional<uint32_t>();
  };
  const uint64_t id = live<sdk::DomPanel>([&](const sdk::DomPanel& d) { return d.model().ladder.layout.has_value(); });
  ASSERT_NE(id, 0u);
  // The ladder with its recent-sold column, whose cells explain themselves with a hover text.
  sdk::Panel& panel = *app->panels.at(id).host->panel;
  ASSERT_FALSE(panel.apply_settings_json(*core::json_parse(R"({"columns": ["price", "bid_size", "recent_sold"]})")));
  ASSERT_EQ(live<sdk::DomPanel>([&](const sdk::DomPanel& d) {
              const auto& l = d.model().ladder.layout;
              return &d == &panel && l && l->visible_rows > 2 && recent_sold(*l);
            }),
            id);
  const sdk::DomPanel& dom = *sdk::panel_as<sdk::DomPanel>(*app->panels.at(id).host->panel);
  const scene::DomLayout& l = *dom.model().ladder.layout;
  const uint32_t col = *recent_sold(l);
  const float px = l.col_x[col] + l.col_w[col] / 2, py = l.rows_top + l.row_h * (float(l.visible_rows / 2) + 0.5f);
  ASSERT_TRUE(dom.hover_text(px, py)) << "the recent column explains itself";
  rest_at(id, px, py);
  EXPECT_TRUE(following(id)) << "its row's trades card waits for the rest";
}

// A DOM's position label is drawn where the ladder's prices and "Center" leave room: a label
// wider than that is cut, and one cut to a stub is left out, so neither the bottom rows'
// prices nor the button's word are written over.
TEST_F(RestingPointer, ADomsPositionLabelKeepsClearOfThePricesAndTheCenterButton) {
  start_practice();
  const uint64_t dom = live<sdk::DomPanel>([](const sdk::DomPanel& d) { return d.model().ladder.layout.has_value(); });
  ASSERT_NE(dom, 0u);
  const std::optional<TicketSpec> spec = panel_ticket_spec(*app, dom);
  ASSERT_TRUE(spec);
  const sdk::DomModel& m = sdk::panel_as<sdk::DomPanel>(*app->panels.at(dom).host->panel)->model();
  float prices = 1e9f;
  for (uint32_t i = 0; i < m.ladder.layout->col_count; ++i)
    if (m.ladder.layout->col_kind[i] == core::kDomPrice) prices = m.ladder.layout->col_x[i] / std::max(m.scale, 0.1f);
  ASSERT_LT(prices, 1e9f) << "a price column";
  // A long position: "LONG 123456789 @ ..." with a seven-figure profit.
  engine::AccountSnapshot held;
  oms::OmsPositionSnapshot p;
  p.instrument_id = spec->instrument;
  p.position = 123'456'789;
  p.cost = __int128(p.position) * 4'321'000;
  p.unrealised = 987'654'321'000'000;
  held.positions.push_back(p);
  const uint32_t profit = current_theme_palette().positive;
  size_t drawn = 0;
  for (const float w : {900.0f, 400.0f, 250.0f, 150.0f}) {
    SCOPED_TRACE(w);
    app->engine_polls.position_snapshot = held;
    const std::array<float, 4> body{0, 20, w, 300};
    const auto label = test::drawn_box(test::marks_frame(*app, dom, body), profit, {0, 0, 900, 700});
    if (!label) continue;
    ++drawn;
    EXPECT_LE((*label)[2], prices - 2 + 0.5f) << "over the prices";
    const std::array<float, 4> r = quick_button_rect(*app, dom, body);
    if (r[2] > 0) EXPECT_LE((*label)[2], r[0] - 4 + 0.5f) << "under the button";
  }
  EXPECT_GT(drawn, 0u);
}

// A chart that shows its order book at its right edge keeps the book's sizes readable:
// "▶ Now" stands 4 points left of the book instead of over it.
TEST_F(RestingPointer, NowStandsLeftOfAChartsOrderBook) {
  start_practice();
  const uint64_t chart = live<sdk::ChartPanel>(
      [](const sdk::ChartPanel& c) { return c.state().mode == sdk::ChartMode::Candles && c.state().candle.layout; });
  ASSERT_NE(chart, 0u);
  core::JsonValue patch = core::JsonValue::object();
  core::json_object_insert(patch, "show_orderbook", core::JsonValue::boolean(true));
  apply_ui_action(*app, ui_panel_patch(patch, chart));
  const auto& c = *sdk::panel_as<sdk::ChartPanel>(*app->panels.at(chart).host->panel);
  ASSERT_EQ(live<sdk::ChartPanel>([&](const sdk::ChartPanel& p) {
              return &p == &c && p.state().candle.layout && p.state().candle.layout->book.shown == 1;
            }),
            chart);
  const scene::CandleLayout& l = *c.state().candle.layout;
  ASSERT_EQ(l.book.placement, 0) << "at the right edge";
  const float book = l.book.taken_w / std::max(l.scale, 0.1f);
  ASSERT_GT(book, 0);
  const std::array<float, 4> body{20, 20, 600, 300};
  const std::array<float, 4> r = quick_button_rect(*app, chart, body);
  ASSERT_GT(r[2], 0);
  EXPECT_NEAR(r[0] + r[2], 20 + 600 - book - 4, 0.01f);
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

// The glyph warm-up lays out the printable ASCII characters at the panels' text sizes
// in both faces once; again it adds nothing, and without a renderer it does nothing.
// Clicks on the practice market's DOM ladder: what the ladder does with a click it
// takes, and the popover of a click it leaves alone.
class LadderClicks : public RestingPointer {
 protected:
  // The practice DOM showing `columns`, with one-click trading `one_click`, once its
  // ladder has rows. One-click is the application's setting (the confirm switch every
  // order panel follows), so it is patched the way the ladder's own switch does: set on
  // the panel alone, the application would put it back at the panel's next change.
  uint64_t ladder(std::string_view columns, bool one_click) {
    const uint64_t id = live<sdk::DomPanel>([](const sdk::DomPanel& d) { return d.model().ladder.layout.has_value(); });
    if (id == 0) return 0;
    sdk::Panel& panel = *app->panels.at(id).host->panel;
    const std::string settings = std::string(R"({"one_click": )") + (one_click ? "true" : "false") +
                                 R"(, "columns": )" + std::string(columns) + "}";
    apply_ui_action(*app, ui_panel_patch(*core::json_parse(settings), id));
    return live<sdk::DomPanel>([&](const sdk::DomPanel& d) {
      const auto& l = d.model().ladder.layout;
      return &d == &panel && d.model().settings.one_click == one_click && l && l->visible_rows > 4 &&
             l->col_count == core::json_parse(columns)->arr.size();
    });
  }
  sdk::DomPanel& dom(uint64_t id) { return *sdk::panel_as<sdk::DomPanel>(*app->panels.at(id).host->panel); }
  // The middle of column `kind` of the ladder, in the middle row or (header) on its title.
  std::optional<std::array<float, 2>> spot(uint64_t id, uint8_t kind, bool header) {
    const scene::DomLayout& l = *dom(id).model().ladder.layout;
    for (uint32_t i = 0; i < l.col_count; ++i)
      if (l.col_kind[i] == kind)
        return std::array<float, 2>{
            l.col_x[i] + l.col_w[i] / 2,
            header ? l.header_h / 2 : l.rows_top + l.row_h * (float(l.visible_rows / 2) + 0.5f)};
    return std::nullopt;
  }
  // A press and a release of `button` at (px, py) of panel `id`'s pixels, as the window
  // system and the GUI both see them, each in a frame of its own after the pointer came there.
  void click_at_pixel(uint64_t id, float px, float py, int button) {
    const PanelSlot& slot = app->panels.at(id);
    const float ppp = slot.points_to_pixels > 0 ? slot.points_to_pixels : 1.0f;
    const float x = slot.rect[0] + px / ppp, y = slot.rect[1] + py / ppp;
    ImGuiIO& io = ImGui::GetIO();
    for (int step = 0; step < 3; ++step) {
      gui::RawInput in;
      if (step == 0) in.events.push_back({gui::InputKind::Move, x, y});
      if (step > 0) {
        gui::InputEvent b{gui::InputKind::Button};
        b.code = button;
        b.down = step == 1;
        in.events.push_back(b);
      }
      app->raw_input_hook(tk, in);
      io.MousePos = ImVec2(x, y);
      io.MouseDown[button] = step == 1;
      frame_and_render(now += 16'000'000);
    }
  }
  // What the click opened: the popover's kind, its placement flag and its column.
  std::optional<std::tuple<uint8_t, uint8_t, std::string>> popover() {
    ChartControls& cc = chart_controls(*app);
    if (cc.popover_request)
      return std::tuple{cc.popover_request->kind, cc.popover_request->flag, cc.popover_request->column};
    if (cc.popover) return std::tuple{cc.popover->kind, cc.popover->flag, cc.popover->column};
    return std::nullopt;
  }
  // Nothing left open from an earlier click: no popover, no question, no trades list.
  void settle() {
    ChartControls& cc = chart_controls(*app);
    cc.popover.reset();
    cc.popover_request.reset();
    app->trade->pending.reset();
    app->trade->history.clear();
    ImGui::GetCurrentContext()->OpenPopupStack.clear();
    frame_and_render(now += 16'000'000);
    frame_and_render(now += 16'000'000);
  }
};

TEST_F(LadderClicks, AClickTheLadderTakesOpensNoPopoverAndOneItLeavesAloneOpensIt) {
  start_practice();
  enum class Then { Sent, TradesList, TicketPrice, HeaderAction, Popover };
  const struct {
    const char* what;
    bool one_click;
    uint8_t column;
    bool header;
    int button;
    Then then;
    uint8_t flag = 0;  // of the popover
    const char* popover_column = "";
  } cases[] = {
      {"a one-click order cell sends its order without a question", true, core::kDomBuyOrders, false, 0, Then::Sent},
      {"a price cell lists the row's trades", true, core::kDomPrice, false, 0, Then::TradesList},
      {"an order cell without one-click picks the ticket's price", false, core::kDomSellOrders, false, 0,
       Then::TicketPrice},
      {"the recent-sold title clears the recent prints", false, core::kDomRecentSold, true, 0, Then::HeaderAction},
      {"a buyers cell is left alone: its popover", true, core::kDomBidSize, false, 0, Then::Popover, 0, "bid_size"},
      {"the buyers title is left alone: its popover", false, core::kDomBidSize, true, 0, Then::Popover, 0, "bid_size"},
      {"a secondary click on a price cell: its popover, placed for it", true, core::kDomPrice, false, 1, Then::Popover,
       1, "price"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t id = ladder(R"(["buy_orders", "bid_size", "price", "sell_orders", "recent_sold"])", c.one_click);
    ASSERT_NE(id, 0u);
    settle();
    dom(id).model().settings.ticket_price.reset();
    const auto at = spot(id, c.column, c.header);
    ASSERT_TRUE(at);
    const int64_t held = dom(id).model().position;
    click_at_pixel(id, (*at)[0], (*at)[1], c.button);
    if (c.then == Then::Popover)
      EXPECT_EQ(popover(), std::optional(std::tuple<uint8_t, uint8_t, std::string>{7, c.flag, c.popover_column}));
    else
      EXPECT_EQ(popover(), std::nullopt) << "no popover over what the click did";
    EXPECT_FALSE(app->trade->pending) << "no question";
    if (c.then == Then::Sent) {
      // The paper account takes the limit buy: it rests or, marketable, fills. (The market
      // runs on while the ladder follows it, so the row is not known to the tick.)
      const auto reached = [&] {
        const sdk::DomModel& m = dom(id).model();
        return m.position > held || (m.orders && std::any_of(m.orders->items.begin(), m.orders->items.end(),
                                                             [](const auto& o) { return o.side == 1; }));
      };
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
           !reached() && std::chrono::steady_clock::now() < until;)
        frame_and_render(now += 16'000'000);
      EXPECT_TRUE(reached()) << "the order reached the paper account";
    }
    EXPECT_EQ(dom(id).model().settings.ticket_price.has_value(), c.then == Then::TicketPrice);
    if (c.then == Then::TradesList) {
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
           app->trade->history.empty() && std::chrono::steady_clock::now() < until;)
        frame_and_render(now += 16'000'000);
      EXPECT_FALSE(app->trade->history.empty()) << "the row's trades are listed";
      EXPECT_EQ(popover(), std::nullopt);
    }
  }
}

TEST_F(PanelData, TheGlyphWarmUpLaysOutAsciiOnceAtThePanelsSizes) {
  StartOptions o;
  o.practice = true;
  start(o);
  ASSERT_FALSE(app->paint.renderer);
  prewarm_ascii_glyphs(*app, 13);  // no renderer: nothing to do
  app->paint.renderer = std::move(renderer);
  render::GlyphAtlas& atlas = app->paint.renderer->glyph_atlas();
  const size_t before = atlas.glyphs.size();
  prewarm_ascii_glyphs(*app, 13);
  const size_t warmed = atlas.glyphs.size() - before;
  // At least two sizes (13 and round(0.85 x 13) = 11) in two faces of 95 characters each.
  EXPECT_GE(warmed, 4u * 95u - 4u) << "characters without a bitmap may share an entry";
  EXPECT_LE(warmed, 6u * 95u);
  prewarm_ascii_glyphs(*app, 13);
  EXPECT_EQ(atlas.glyphs.size() - before, warmed) << "a second warm-up finds every glyph in place";
  renderer = std::move(app->paint.renderer);
}

}  // namespace
}  // namespace qx::app
