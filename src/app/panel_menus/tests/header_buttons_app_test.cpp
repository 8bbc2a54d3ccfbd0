// The panel header's data source and look buttons in a headless App on the practice
// feed, pressed by label as a user would: a pick in a chart's or a DOM's source list
// moves that panel to the picked exchange, and a look picked in the look editor the
// chart's header opens becomes the chart's look.
#include <imgui.h>

#include "app/chart/chart_controls.hpp"
#include "app/chrome/chrome.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/exchange_menu.hpp"
#include "app/settings/look_cards.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/start/starter_layout.hpp"
#include "app/tests/headless_app.hpp"
#include "core/instrument.hpp"
#include "shell/layout.hpp"
#include "shell/layout_json.hpp"
#include "shell/settings.hpp"

namespace qx::app::test {
namespace {

class HeaderButtonsApp : public HeadlessApp {
 protected:
  // The practice starter layout, its chart given `chart_share` of the window's width.
  void write_layout(float chart_share) {
    shell::DockLayout l = build_starter_layout(starter_instruments());
    ASSERT_TRUE(l.root.is_split());
    ASSERT_EQ(l.root.ratios.size(), 2u);
    l.root.ratios = {chart_share, 1 - chart_share};
    for (const shell::DockPanel* p : shell::layout_all_panels(l)) {
      if (p->kind == "chart" && !chart) chart = p->id;
      if (p->kind == "dom" && !dom) dom = p->id;
    }
    ASSERT_TRUE(chart && dom);
    ASSERT_TRUE(shell::layout_write_file(l, (dir / "layout.json").string()));
  }
  void start_practice() {
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
  }
  // The menus' controls drawn in one frame.
  std::vector<ControlRect> drawn() {
    std::vector<ControlRect> log;
    set_control_log(&log);
    frame();
    set_control_log(nullptr);
    return log;
  }
  // The control `label` inside the panel's horizontal span (the chart's or the DOM's own);
  // frames until it is drawn, with a generous bound.
  std::optional<std::array<float, 4>> find(const std::string& label, uint64_t panel) {
    for (int i = 0; i < 600; ++i) {
      const auto it = app->panels.find(panel);
      const bool placed = it != app->panels.end() && it->second.rect[2] > 0;
      for (const auto& r : drawn()) {
        if (r.label != label || !placed) continue;
        const std::array<float, 4> pr = it->second.rect;
        const float cx = (r.x0 + r.x1) / 2;
        if (cx >= pr[0] && cx <= pr[0] + pr[2]) return std::array<float, 4>{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0};
      }
    }
    return std::nullopt;
  }
  // The settings row item `text` (a chip, a field) of a later frame, within 20 frames.
  std::optional<std::array<float, 4>> row_item(const std::string& text) {
    for (int i = 0; i < 20; ++i) {
      std::vector<RowItem> log;
      set_row_item_log(&log);
      frame();
      set_row_item_log(nullptr);
      for (const auto& r : log)
        if (r.text == text) return std::array<float, 4>{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0};
    }
    return std::nullopt;
  }
  // The venue of the panel's instrument in the layout.
  core::VenueCode venue_of(uint64_t panel) {
    const auto index = shell::layout_panel_instrument(app->layout, panel);
    if (!index || *index < 1 || *index > app->layout.instruments.size()) return core::VenueCode::None;
    return app->layout.instruments[*index - 1].venue;
  }
  uint64_t chart = 0, dom = 0;
};

// The chart's and the DOM's source buttons name where their data comes from; a pick in
// the list moves the panel to that exchange (its button then names it), and the current
// exchange's row changes nothing.
TEST_F(HeaderButtonsApp, APickInTheSourceListMovesThePanelToThatExchange) {
  write_layout(0.46f);
  start_practice();
  struct Case {
    const char* kind;
    const char* pick;
    core::VenueCode venue;
    const char* after;  // the button's label once moved
  } cases[] = {
      {"chart", "Hyperliquid perpetuals", core::VenueCode::Hyperliquid, "Exchange: Hyperliquid perpetuals"},
      {"dom", "Binance.US", core::VenueCode::BinanceUs, "Exchange: Binance.US"},
  };
  for (const Case& c : cases) {
    const uint64_t panel = std::string_view(c.kind) == "chart" ? chart : dom;
    const std::string before = "Exchange: " + std::string(exchange_source_name(venue_of(panel)));
    const auto button = find(before, panel);
    ASSERT_TRUE(button) << c.kind << ": no " << before;
    click(*button);
    const auto row = find(c.pick, panel);
    ASSERT_TRUE(row) << c.kind << ": the list holds no " << c.pick;
    click(*row);
    frame();
    EXPECT_EQ(venue_of(panel), c.venue) << c.kind;
    EXPECT_TRUE(find(c.after, panel)) << c.kind;
  }
  // The current exchange's row: the list shows it picked, and a click leaves the panel where it is.
  const auto again = find(cases[1].after, dom);
  ASSERT_TRUE(again);
  click(*again);
  const auto same = find(cases[1].pick, dom);
  ASSERT_TRUE(same);
  click(*same);
  frame();
  EXPECT_EQ(venue_of(dom), cases[1].venue);
}

// On a chart with room for it, the header's "Appearance" opens the chart's look editor
// at the panel; a ready-made look picked there becomes the chart's look and is kept in
// its settings.
TEST_F(HeaderButtonsApp, ALookPickedFromTheHeaderBecomesTheChartsLook) {
  write_layout(0.8f);
  start_practice();
  const auto look = find("Appearance", chart);
  ASSERT_TRUE(look) << "the look button is drawn on a wide chart";
  click(*look);
  ChartControls& cc = chart_controls(*app);
  for (int i = 0; i < 5 && !cc.popover; ++i) frame();
  ASSERT_TRUE(cc.popover);
  EXPECT_EQ(cc.popover->kind, 16);
  EXPECT_EQ(cc.popover->panel, chart);
  const LookChip& pick = look_chips()[1];
  const std::string label = "chip:" + std::string(pick.name);
  // The editor settles into its place over its first frames; the chip is taken from a later one.
  for (int i = 0; i < 10; ++i) frame();
  const std::optional<std::array<float, 4>> at = row_item(label);
  ASSERT_TRUE(at) << "the look editor offers " << pick.name;
  click(*at);
  frame();
  const shell::DockPanel* p = shell::layout_find_panel(app->layout, chart);
  ASSERT_TRUE(p);
  const scene::CandleAppearance got = look_of_settings(p->settings);
  const scene::CandleAppearance want = look_chip_look(pick);
  EXPECT_FALSE(got.use_theme);
  EXPECT_EQ(got.up_body, want.up_body);
  EXPECT_EQ(got.down_body, want.down_body);
  EXPECT_EQ(got.bg, want.bg);
  EXPECT_EQ(got.grid, want.grid);
  EXPECT_NE(got, scene::CandleAppearance{}) << "the look changed from the theme's";
}

// The chart strip's bar chooser opens the same list as the header's: under the time rows,
// bars of a number of trades, and a pick there sets the chart's bars.
TEST_F(HeaderButtonsApp, TheStripsBarListOffersTradesPerBar) {
  write_layout(0.8f);
  start_practice();
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "appearance.classic_menu", core::JsonValue::boolean(true)));
  const auto chooser = find("tf", chart);
  ASSERT_TRUE(chooser) << "the strip's bar chooser is drawn under the classic menu bar";
  click(*chooser);
  const std::optional<std::array<float, 4>> at = row_item("chip:500");
  ASSERT_TRUE(at) << "the list offers 500 trades per bar";
  click(*at);
  frame();
  const auto bars = shell::layout_panel_bars(app->layout, chart);
  ASSERT_TRUE(bars);
  EXPECT_EQ(bars->kind, shell::BarKind::Tick);
}

// On the starter layout's narrower chart the row has no room for the look button: the
// header leaves it out, and the ••• menu still opens the same editor.
TEST_F(HeaderButtonsApp, TheStarterChartLeavesTheLookButtonToItsMenu) {
  write_layout(0.46f);
  start_practice();
  ASSERT_TRUE(find("Exchange: " + std::string(exchange_source_name(venue_of(chart))), chart));
  for (const auto& r : drawn()) {
    const auto& pr = app->panels.at(chart).rect;
    const float cx = (r.x0 + r.x1) / 2;
    EXPECT_FALSE(r.label == "Appearance" && cx >= pr[0] && cx <= pr[0] + pr[2]);
  }
}

// A chart's header names its candle length in words (one minute when the chart sets
// none), the one the chart draws also where the layout keeps it in its text form, and
// its link dot has a row of its own, as wide as the panel, above the header's controls.
TEST_F(HeaderButtonsApp, TheHeaderNamesTheCandleLengthUnderTheLinkRow) {
  write_layout(0.8f);
  start_practice();
  std::vector<ItemRect> log;
  set_item_log(&log);
  struct Unlog {
    ~Unlog() { set_item_log(nullptr); }
  } unlog;
  // The item `label` drawn in the chart's horizontal span in the last frame.
  const auto in_chart = [&](const std::string& label) -> std::optional<ItemRect> {
    const std::array<float, 4> pr = app->panels.at(chart).rect;
    for (const ItemRect& r : log)
      if (const float cx = (r.x0 + r.x1) / 2; r.label == label && cx >= pr[0] && cx <= pr[0] + pr[2]) return r;
    return std::nullopt;
  };
  using shell::BarKind;
  struct Case {
    std::optional<shell::BarType> bars;  // none: the chart and its group set none
    const char* label;
    const char* text = nullptr;  // the chart's own "bars" in its text form instead
  } cases[] = {
      {std::nullopt, "1 minute"},
      {shell::BarType{BarKind::Time, 60, 0}, "1 minute"},
      {shell::BarType{BarKind::Time, 30, 0}, "30 seconds"},
      {shell::BarType{BarKind::Time, 300, 0}, "5 minutes"},
      {shell::BarType{BarKind::Time, 3'600, 0}, "1 hour"},
      {shell::BarType{BarKind::Time, 14'400, 0}, "4 hours"},
      {shell::BarType{BarKind::Time, 86'400, 0}, "1 day"},
      {shell::BarType{BarKind::Second, 15, 0}, "15 seconds"},
      {shell::BarType{BarKind::Tick, 500, 0}, "500 trades"},
      {std::nullopt, "15 minutes", "time:900"},
      {std::nullopt, "15 seconds", "second:15"},
  };
  for (const Case& c : cases) {
    for (shell::LinkGroup& g : app->layout.links) g.bars = c.bars;
    shell::DockPanel* p = shell::layout_find_panel_mut(app->layout, chart);
    ASSERT_TRUE(p);
    if (c.bars)
      core::json_object_insert(p->settings, "bars", shell::bar_type_to_json(*c.bars));
    else if (c.text)
      core::json_object_insert(p->settings, "bars", core::JsonValue::string(c.text));
    else
      std::erase_if(p->settings.obj, [](const auto& m) { return m.key == "bars"; });
    // The chart takes its settings from the layout, as after every change of them.
    app->refresh_panel(chart);
    const std::string label = std::string(c.label) + "##tf-min";
    std::optional<ItemRect> tf;
    for (int i = 0; i < 20 && !tf; ++i) {
      log.clear();
      frame();
      tf = in_chart(label);
    }
    EXPECT_TRUE(tf) << "the header reads " << label;
  }
  const std::optional<ItemRect> dot = in_chart("link-dot"), symbol = in_chart("symbol");
  ASSERT_TRUE(dot && symbol);
  EXPECT_LE(dot->y1, symbol->y0 + 0.5f) << "the dot's row lies above the header's";
  EXPECT_LE(dot->x0, symbol->x0 + 0.5f) << "both rows start at the panel's left";
}

}  // namespace
}  // namespace qx::app::test
