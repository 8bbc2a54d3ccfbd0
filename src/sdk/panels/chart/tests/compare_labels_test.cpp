// The value labels of compare overlays on their own scale, read from a chart
// that drew its candles and compare lines: only absolute overlays get them, in
// the overlay's decimals and colour, on its side, one step apart inside the plot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "scene/style.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_factory.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "sdk/panels/chart/tests/wired_views.hpp"

namespace qx::sdk {
namespace {

struct Case {
  const char* name;
  const char* compare;          // the chart's "compare" member
  std::vector<size_t> labelled;  // overlays that get labels
  uint8_t side = 1;
};

TEST(CompareAxisLabels, AbsoluteOverlaysGetTheirOwnScaleOnTheirSide) {
  const std::vector<Case> cases = {
      {"absolute on the left",
       R"([{"instrument":9,"venue":"binance","symbol":"ETHUSDT","mode":"absolute","side":"left"}])", {0}, 0},
      {"percent: none", R"([{"instrument":9,"venue":"binance","symbol":"ETHUSDT","mode":"percent"}])", {}},
      {"only the absolute one of two",
       R"([{"instrument":11,"venue":"kraken","symbol":"SOL/USD","mode":"percent"},
           {"instrument":9,"venue":"binance","symbol":"ETHUSDT","mode":"absolute","side":"right"}])",
       {1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string settings = std::string(R"({"instrument":7,"bars":"time:60","compare":)") + c.compare + "}";
    auto made = chart_panel_from_settings(*core::json_parse(settings), nullptr);
    ASSERT_TRUE(made.has_value()) << made.error();
    Panel& panel = **made;
    ChartPanel& chart = *panel_as<ChartPanel>(panel);
    panel.resize(900, 500);
    // ETH quotes in ticks of 5 x 10^-4: its labels carry 4 decimals.
    core::Instrument eth = test::wired_instrument(), sol = test::wired_instrument();
    eth.id = 9, eth.price_exp = 4, eth.tick_units = 5;
    sol.id = 11;
    const core::Instrument list[] = {test::wired_instrument(), eth, sol};
    panel.set_instruments(list);
    const auto main = test::wired_chart(300, 5);
    const auto other = test::wired_chart(300, 8, 9, 500);
    const auto third = test::wired_chart(300, 8, 11, 300);
    // The views in the order the chart asks for them: its own, then one per overlay.
    std::vector<PanelDataNeed> needs;
    panel.data_needs(needs);
    std::vector<const engine::ViewSlot*> views = {&main};
    for (size_t i = 1; i < needs.size(); ++i) views.push_back(needs[i].instruments.front() == 9 ? &other : &third);
    scene::PanelScene scene;
    const scene::ChartStyle style = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
    panel.paint_views(views, list[0], style, test::kWiredT0, scene);
    panel.paint_views(views, list[0], style, test::kWiredT0, scene);

    const CompareAxisLabels r = compare_axis_labels(chart);
    ASSERT_EQ(r.plot_ready, 1u);
    EXPECT_GT(r.plot_w, 0);
    EXPECT_GT(r.plot_h, 0);
    const CompareState& cs = chart.parts().compare;
    ASSERT_EQ(r.sources.size(), cs.legend.size());
    std::vector<size_t> seen;
    for (const CompareAxisLabel& l : r.labels)
      if (seen.empty() || seen.back() != l.overlay) seen.push_back(l.overlay);
    EXPECT_EQ(seen, c.labelled);
    if (c.labelled.empty()) continue;
    ASSERT_GE(r.labels.size(), 2u);
    std::vector<double> values;
    for (const CompareAxisLabel& l : r.labels) {
      EXPECT_EQ(l.side, c.side);
      EXPECT_EQ(l.color, cs.legend[l.overlay].color);
      EXPECT_NE(l.color, 0u);
      EXPECT_GE(l.y, r.plot_y);
      EXPECT_LE(l.y, r.plot_y + r.plot_h);
      const size_t dot = l.text.find('.');
      ASSERT_NE(dot, std::string::npos) << l.text;
      EXPECT_EQ(l.text.size() - dot - 1, 4u) << l.text;
      values.push_back(std::strtod(l.text.c_str(), nullptr));
    }
    // One step apart, the higher value higher up, at even spacing on the linear scale.
    const double step = values[1] - values[0];
    const float gap = r.labels[0].y - r.labels[1].y;
    EXPECT_GT(step, 0);
    EXPECT_GT(gap, 0);
    for (size_t i = 1; i < values.size(); ++i) {
      EXPECT_NEAR(values[i] - values[i - 1], step, 1e-9);
      EXPECT_NEAR(r.labels[i - 1].y - r.labels[i].y, gap, 0.01f);
    }
  }
}

}  // namespace
}  // namespace qx::sdk
