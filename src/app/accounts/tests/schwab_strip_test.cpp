// The Schwab strip over a chart of the App: only a chart whose instrument comes from
// Schwab takes a row of the body for it; in a narrow chart the strip wraps onto more rows
// and takes their height. The "Sign in to Schwab" window and the reminder that the login
// is about to end, with no Schwab panel in the layout.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/accounts/accounts_app.hpp"
#include "app/commands/commands.hpp"
#include "app/panels/link_change.hpp"
#include "app/start/boot.hpp"
#include "app/start/clock.hpp"
#include "app/tests/headless_app.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "feed_schwab/login.hpp"
#include "feed_schwab/signin.hpp"
#include "keychain/backend.hpp"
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

// The strip names tick bars ("ticks: L1 updates") from the bars the chart draws: those its
// link group gives it, and those its layout entry keeps in the text form ("tick:100").
TEST_F(HeadlessApp, TheBrokerStripReadsTheBarsTheChartDraws) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  std::optional<uint64_t> chart;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->kind == "chart" && p->link && !chart) chart = p->id;
  ASSERT_TRUE(chart);
  ASSERT_TRUE(frames_until([&] {
    const auto it = app->panels.find(*chart);
    return it != app->panels.end() && it->second.host && it->second.host->panel;
  }));
  const auto strip_text = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(940, 440));
    ImGui::Begin("body");
    ImGui::LogToBuffer();
    broker_status_row(*app, *chart, {0, 0, 900, 400});
    std::string text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::EndFrame();
    return text;
  };
  const auto to_schwab = [&] {
    shell::InstrumentRef& ref = app->layout.instruments[*shell::layout_panel_instrument(app->layout, *chart) - 1];
    ref.venue = core::VenueCode::Schwab;
    ref.symbol = *core::symbol_from_text("AAPL");
  };
  // Tick bars through the link group: the chart's own entry keeps its old bars.
  set_panel_bar_type(*app, *chart, shell::BarType{shell::BarKind::Tick, 100, 0});
  to_schwab();
  EXPECT_NE(strip_text().find("ticks: L1 updates"), std::string::npos) << strip_text();
  // Out of the group, with its entry keeping the bars as text.
  set_panel_bar_type(*app, *chart, shell::BarType{shell::BarKind::Time, 60, 0});
  shell::layout_find_panel_mut(app->layout, *chart)->link.reset();
  core::json_object_insert(shell::layout_find_panel_mut(app->layout, *chart)->settings, "bars",
                           core::JsonValue::string("tick:100"));
  app->refresh_panel(*chart);
  EXPECT_NE(strip_text().find("ticks: L1 updates"), std::string::npos) << strip_text();
  core::json_object_insert(shell::layout_find_panel_mut(app->layout, *chart)->settings, "bars",
                           core::JsonValue::string("time:60"));
  app->refresh_panel(*chart);
  EXPECT_EQ(strip_text().find("ticks: L1 updates"), std::string::npos) << "time bars name no ticks";
}

// The window opens 560 points wide, the width its card needs, and the user may narrow it:
// the card then keeps its layout (the window clips it); a login that ends tomorrow is
// announced although no panel shows Schwab's data.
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
  EXPECT_FLOAT_EQ(w->SizeFull.x, 560.0f);
  const ImVec2 card = w->ContentSize;
  EXPECT_GT(card.x, 500.0f);
  ImGui::SetWindowSize("Sign in to Schwab", ImVec2(300, 520));
  frame();
  frame();
  EXPECT_FLOAT_EQ(w->SizeFull.x, 300.0f) << "kept as the user made it";
  EXPECT_FLOAT_EQ(w->ContentSize.x, card.x) << "the card is as wide as in its own width";
  EXPECT_FLOAT_EQ(w->ContentSize.y, card.y) << "its paragraphs wrap as they did";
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

// Opening "Sign in to Schwab" reads the login again, however recently the cache loaded it
// (the clock held): a login changed elsewhere shows at once. Without an opening the cache
// reads the store at most every 20 s.
TEST_F(HeadlessApp, OpeningTheSignInWindowReadsTheLoginAgain) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  static std::atomic<int64_t> held{5'000'000'000'000};
  feed_schwab::login_status_reset_for_tests(+[] { return held.load(); });
  struct Restore {
    ~Restore() { feed_schwab::login_status_reset_for_tests(); }
  } restore;
  const auto read_ended = [] {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         feed_schwab::login_status_loading() && std::chrono::steady_clock::now() < until;)
      std::this_thread::yield();
    return !feed_schwab::login_status_loading();
  };
  ASSERT_TRUE(read_ended());  // a read an earlier frame started ends
  feed_schwab::LoginStatus in;
  in.state = feed_schwab::LoginStatus::State::SignedOut;
  in.masked_key = "...held";
  feed_schwab::login_status_store(in);
  const uint64_t reads = feed_schwab::login_status_refreshes();
  held += 10'000'000'000;
  (void)feed_schwab::schwab_login_cached();
  EXPECT_EQ(feed_schwab::login_status_refreshes(), reads) << "10 s after the load, no opening: no read";
  for (int k = 1; k <= 2; ++k) {
    run_command(*app, "schwab.signin");
    frame();
    frame();
    ASSERT_TRUE(ImGui::FindWindowByName("Sign in to Schwab"));
    ASSERT_TRUE(read_ended());
    EXPECT_EQ(feed_schwab::login_status_refreshes(), reads + k) << "each opening reads the store";
    run_command(*app, "schwab.close");
    frame();
  }
}

// A start that kept the broker's old token file tells the user so on the card too, until a
// start no longer finds the file: the card then draws the note's glyphs and nothing else
// more (the window's draw list holds one quad per glyph drawn).
TEST_F(HeadlessApp, TheSchwabCardShowsTheOldTokenNote) {
  const fs::path broker = dir / "schwab";  // the broker folder of the data folder
  fs::create_directories(broker);
  std::ofstream(broker / "token.json") << "{}";
  keychain::Keychain secrets{std::make_unique<keychain::MemoryBackend>(), keychain::make_pass_through_sealer(),
                             keychain::KeychainOptions{(dir / "keychain.lock").string(), 5000}};
  // The vertices the open card draws after a start, in a window tall enough for all of it.
  const auto card_vertices = [&] {
    app.reset();
    BootHooks h = test::headless_boot_hooks();
    h.tuning.max_steps = 100;
    h.secrets = &secrets;
    StartOptions o;
    o.practice = true;
    app = std::make_unique<App>(tk, o, app_boot(o, dir.string(), h));
    frames_until_connected();
    run_command(*app, "schwab.signin");
    frame();
    ImGui::SetWindowSize("Sign in to Schwab", ImVec2(560, 720));
    frame();
    frame();
    const ImGuiWindow* w = ImGui::FindWindowByName("Sign in to Schwab");
    const int n = w ? w->DrawList->VtxBuffer.Size : -1;
    run_command(*app, "schwab.close");
    frame();
    return n;
  };
  const int with_note = card_vertices();
  ASSERT_EQ(broker_start_notice(), std::optional<std::string>(std::string(kBrokerOldTokenNotice)));
  fs::remove(broker / "token.json");
  const int without = card_vertices();
  EXPECT_EQ(broker_start_notice(), std::nullopt) << "a later start without the file has no note";
  const auto glyphs =
      std::count_if(kBrokerOldTokenNotice.begin(), kBrokerOldTokenNotice.end(), [](char c) { return c != ' '; });
  EXPECT_EQ(with_note - without, 4 * int(glyphs));
  app.reset();
  feed_schwab::schwab_login_store_set(nullptr);
}

}  // namespace
}  // namespace qx::app
