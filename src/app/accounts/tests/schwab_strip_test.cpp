// The Schwab strip over a chart of the App: only a chart whose instrument comes from
// Schwab takes a row of the body for it, and the broker counts as in use from then on.
#include <gtest/gtest.h>

#include "app/accounts/accounts_app.hpp"
#include "app/tests/headless_app.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

TEST_F(HeadlessApp, OnlyASchwabChartTakesTheBrokerStrip) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  std::optional<uint64_t> chart, other;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout)) {
    if (p->kind == "chart" && !chart) chart = p->id;
    if (p->kind != "chart" && !other && shell::layout_panel_instrument(app->layout, p->id)) other = p->id;
  }
  ASSERT_TRUE(chart && other);
  const auto strip = [&](uint64_t id) {
    ImGui::NewFrame();
    ImGui::Begin("body");
    const float h = draw_schwab_strip(*app, id, {0, 0, 900, 400});
    ImGui::End();
    ImGui::EndFrame();
    return h;
  };
  EXPECT_EQ(strip(*chart), 0) << "a chart of another venue";
  EXPECT_FALSE(app->feature_windows->accounts.signin.in_use);
  const uint32_t index = *shell::layout_panel_instrument(app->layout, *chart);
  shell::InstrumentRef& ref = app->layout.instruments[index - 1];
  ref.venue = core::VenueCode::Schwab;
  ref.symbol = *core::symbol_from_text("SPY   250117C00450000");
  EXPECT_GT(strip(*chart), 0);
  EXPECT_TRUE(app->feature_windows->accounts.signin.in_use);
  ref.symbol = *core::symbol_from_text("AAPL");
  EXPECT_GT(strip(*chart), 0);
  if (shell::layout_panel_instrument(app->layout, *other) != index) EXPECT_EQ(strip(*other), 0);
}

}  // namespace
}  // namespace qx::app
