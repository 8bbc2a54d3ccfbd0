#include "app/frame/dialogs_pass.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/accounts/feeds_app.hpp"
#include "app/app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/palette.hpp"
#include "app/dock/app_dock.hpp"
#include "app/panel_menus/panel_menus.hpp"
#include "app/panels/link_offer.hpp"
#include "app/settings/settings_phase.hpp"
#include "app/start/clock.hpp"
#include "app/symbols/candle_history.hpp"
#include "app/symbols/schwab_candles.hpp"
#include "app/trading/feature_windows_live.hpp"
#include "app/trading/order_risk.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows.hpp"
#include "shell/file_write.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

// Toasts stacked at the bottom right (12 points in, 36 up), oldest on top, newest at the bottom,
// each a framed box of the current style: its window padding on every side of the text and
// its item spacing between boxes. Each text is one line; only a text wider than the window
// wraps, at the width that keeps its box 12 points inside the left edge too, so no word of a
// long message is lost.
void draw_toasts(const std::vector<Toast>& toasts, std::array<int, 2> size) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 pad = style.WindowPadding;
  float y = float(size[1]) - 36;
  const float wrap = std::max(1.0f, float(size[0]) - 2 * 12 - 2 * pad.x);
  for (size_t i = toasts.size(); i-- > 0;) {
    const Toast& t = toasts[i];
    const ImVec2 text = ImGui::CalcTextSize(t.text.c_str(), nullptr, false, wrap);
    // The box as the window will have it (whole pixels, at least the style's smallest
    // window), so the gap to the next box stays the style's spacing.
    const ImVec2 box(std::max(text.x + 2 * pad.x, style.WindowMinSize.x),
                     std::max(std::ceil(text.y + 2 * pad.y), style.WindowMinSize.y));
    y -= box.y;
    ImGui::SetNextWindowPos(ImVec2(float(size[0]) - 12 - box.x, y));
    ImGui::SetNextWindowSize(box);
    char id[32];
    std::snprintf(id, sizeof id, "##toast%zu", i);
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav);
    // Above every window, also one the user brought forward after the toast appeared; an
    // open menu stays above the toasts, so its rows are never covered while in use.
    if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
      ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextUnformatted(t.text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::End();
    y -= style.ItemSpacing.y;
  }
}

}  // namespace

const std::array<const char*, 25> kDialogMarks = {
    "dialogs: chips",
    "dialogs: tick trace",
    "dialogs: popover",
    "dialogs: placing",
    "dialogs: live accounts",
    "dialogs: one-click",
    "dialogs: engine polls",
    "dialogs: palette",
    "dialogs: settings",
    "dialogs: history",
    "dialogs: layout, templates",
    "dialogs: cloud sync",
    "dialogs: about",
    "dialogs: connections",
    "dialogs: diagnostics window",
    "dialogs: retention",
    "dialogs: analytics",
    "dialogs: suggest",
    "dialogs: indicators",
    "dialogs: accounts",
    "dialogs: schwab sign-in",
    "dialogs: setup guide",
    "dialogs: data feeds",
    "dialogs: schwab",
    "dialogs: panel settings, help, toasts, cards",
};

namespace {

// A live connection's own instruments get their candles on a "qx-rest-overview"
// thread: the engine's overview first, then the venue's public candles. Practice
// and replay charts never mix in real venue prices, so they keep the engine's query.
void update_overview_fetch(App& app) {
  const ConnectedEngine* live = app.connection ? app.connection->live.get() : nullptr;
  const uint64_t generation = live ? app.connection->generation : UINT64_MAX;
  EnginePolls& p = app.engine_polls;
  if (p.overview_generation == generation) return;
  p.overview_generation = generation;
  p.overview = {};
  if (!live || live->source != SourceKind::Live || !live->api) return;
  p.overview.instruments = live->instruments;
  p.overview.start = [api = std::shared_ptr<engine::EngineApi>(live->api),
                      env = app_candle_history_env(app.data_folder)](engine::history::OverviewRequest request,
                                                                     std::function<void(sdk::HistoryAnswer)> put) {
    CandleHistoryEnv e = env;
    e.engine_overview = engine_overview_reader(api, request.instrument.id);
    start_candle_history(std::move(request), std::move(e), [put = std::move(put)](CandleReply r) {
      if (!r) return put(std::unexpected(r.error()));
      engine::history::DetailAnswer a;
      a.bars = std::move(r->bars);
      put(std::move(a));
    });
  };
}

// Whether this run may open the quick tour by itself. Test builds start without it, so it
// covers no panel in their pictures; QX_TEST_START_TOUR=1 shows it as a new user's start would.
bool tour_at_start() {
#ifdef QX_TEST_HOOKS
  const char* show = std::getenv("QX_TEST_START_TOUR");
  return show && std::string_view(show) == "1";
#else
  return true;
#endif
}

}  // namespace

void dialogs_pass(App& app) {
  auto mark = [&](size_t i) { mark_phase(app.timing, kDialogMarks[i], clock_now_ns()); };
  reap_browser_openers();
  chart_chips_pass(app);
  mark(0);
  chart_tick_trace_pass(app);
  mark(1);
  chart_popover_host(app);
  mark(2);
  dock_placing_phase(app);
  mark(3);
  live_accounts_phase(app);
  mark(4);
  one_click_phase(app);
  mark(5);
  // The panel headers' help and hover popups.
  command_popups_pass(app);
  // A new engine: its safety limits, and the quick tour, offered when the first one arrives within the first 5 frames.
  if (app.connection && app.connection->live && app.connection->generation != app.safety_limits_generation) {
    app.safety_limits_generation = app.connection->generation;
    const auto tour = shell::settings_get_value(app.settings, "general.show_tour");
    if (tour && tour->is_bool() && tour->b && app.frame_counter < 5 && !app.inspection.bench && tour_at_start())
      app.quick_tour_open = true;
  }
  safety_limits_phase(app);
  {
    update_overview_fetch(app);
    auto ctl = app.panel_control();
    engine_polls_phase(app.engine_polls, app.panels, ctl.get(), app.frame_time_ns);
  }
  trade_polls_phase(app);
  mark(6);
  palette_phase(app);
  mark(7);
  settings_phase(app);
  mark(8);
  trade_history_phase(app);
  mark(9);
  order_confirm_phase(app);
  mark(10);
  // The windows of the dialogs, each in a sub-phase timed on its own.
  constexpr std::pair<size_t, FeatureDialog> kWindows[] = {
      {11, FeatureDialog::CloudSync},   {12, FeatureDialog::About},     {13, FeatureDialog::Connections},
      {14, FeatureDialog::Diagnostics}, {15, FeatureDialog::Retention}, {16, FeatureDialog::UsageData},
      {17, FeatureDialog::Suggest},
  };
  for (const auto& [i, which] : kWindows) {
    feature_dialog_phase(app, which);
    mark(i);
  }
  indicators_window_pass(app);
  mark(18);
  feature_dialog_phase(app, FeatureDialog::Accounts);
  mark(19);
  feature_dialog_phase(app, FeatureDialog::BrokerSignIn);
  mark(20);
  feature_dialog_phase(app, FeatureDialog::SetupGuide);
  mark(21);
  data_feeds_window(app);
  mark(22);
  feature_dialog_phase(app, FeatureDialog::OptionChain);
  mark(23);
  feature_dialog_phase(app, FeatureDialog::Help);
  symbol_entry_phase(app);
  // Link offer, then the toasts (expired ones go, the rest stack at the bottom right), then the event card.
  link_offer_pass(app);
  expire_toasts(app.toasts, app.frame_time_ns);
  for (auto& e : shell::file_writer_take_errors()) push_toast(app.toasts, std::move(e), app.frame_time_ns);
  draw_toasts(app.toasts, app.toolkit.window_size());
  event_card_pass(app);
  // Toasts go on time without user input.
  if (!app.toasts.empty()) app.toolkit.request_repaint_after(250'000'000);
  mark(24);
}

}  // namespace qx::app
