// The Schwab strip over a chart of the App: only a chart whose instrument comes from
// Schwab takes a row of the body for it; in a narrow chart the strip wraps onto more rows
// and takes their height. The "Sign in to Schwab" window and the reminder that the login
// is about to end, with no Schwab panel in the layout.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/accounts/accounts_app.hpp"
#include "app/commands/commands.hpp"
#include "app/start/clock.hpp"
#include "app/tests/headless_app.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "feed_schwab/signin.hpp"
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
  const auto strip = [&](uint64_t id, float width = 900) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width + 40, 440));
    ImGui::Begin("body");
    const float h = broker_status_row(*app, id, {0, 0, width, 400});
    ImGui::End();
    ImGui::EndFrame();
    return h;
  };
  EXPECT_EQ(strip(*chart), 0) << "a chart of another venue";
  const uint32_t index = *shell::layout_panel_instrument(app->layout, *chart);
  shell::InstrumentRef& ref = app->layout.instruments[index - 1];
  ref.venue = core::VenueCode::Schwab;
  ref.symbol = *core::symbol_from_text("SPY   250117C00450000");
  EXPECT_GT(strip(*chart), 0);
  const float one_row = strip(*chart);
  EXPECT_GT(one_row, 0);
  // An option's strip at 240 points: its pickers and buttons go onto further rows, and
  // from the next frame on the body gives the strip their height.
  strip(*chart, 240);
  const float narrow = strip(*chart, 240);
  EXPECT_GT(narrow, one_row + 30) << one_row;
  EXPECT_LE(narrow, 200.0f) << "at most half the body";
  EXPECT_EQ(strip(*chart, 900), narrow) << "the wide strip shrinks back a frame later";
  EXPECT_EQ(strip(*chart, 900), one_row);
  ref.symbol = *core::symbol_from_text("AAPL");
  EXPECT_GT(strip(*chart), 0);
  if (shell::layout_panel_instrument(app->layout, *other) != index) EXPECT_EQ(strip(*other), 0);
}

// The window opens 540 points wide, and a login that ends tomorrow is announced
// although no panel shows Schwab's data.
TEST_F(HeadlessApp, TheSchwabWindowAndTheReminderNeedNoSchwabPanel) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  for (const shell::InstrumentRef& ref : app->layout.instruments) ASSERT_NE(ref.venue, core::VenueCode::Schwab);
  run_command(*app, "schwab.signin");
  frame();
  frame();
  const ImGuiWindow* w = ImGui::FindWindowByName("Sign in to Schwab");
  ASSERT_TRUE(w);
  EXPECT_FLOAT_EQ(w->SizeFull.x, 540.0f);
  run_command(*app, "schwab.close");

  feed_schwab::LoginStatus in;
  in.state = feed_schwab::LoginStatus::State::SignedIn;
  in.until = clock_now_ns() / 1'000'000'000 + 30 * 3600;
  const std::string text =
      "Your Schwab sign-in ends tomorrow. Sign in again any time (Accounts, Schwab) to keep the Schwab prices.";
  const auto toasted = [&] {
    for (const Toast& t : app->toasts)
      if (t.text == text) return true;
    return false;
  };
  SchwabSetupState& st = app->feature_windows->accounts.signin;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !toasted() && std::chrono::steady_clock::now() < until;) {
    // The cached login as a signed-in user's, checked again every frame (a reload of the
    // cache that was already under way cannot put the check off by a minute).
    feed_schwab::login_status_store(in);
    if (!st.reminder_rx) st.reminder_checked_at.reset();
    frame();
  }
  EXPECT_TRUE(toasted());
  feed_schwab::login_status_store({});
}

}  // namespace
}  // namespace qx::app
