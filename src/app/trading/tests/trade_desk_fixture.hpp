#pragma once
// The App's order road with the practice engine and no window: a simulated broker's
// session that records what reached it, and the fixture that opens the App with a
// ladder and drives its frames.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "app/app.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panels/panel_edits.hpp"
#include "app/tests/glyph_contrast.hpp"
#include "app/tests/headless_app.hpp"
#include "app/tests/test_panels.hpp"
#include "app/trading/accounts.hpp"
#include "app/trading/accounts_view.hpp"
#include "app/trading/feature_windows_live.hpp"
#include "app/trading/live_commands.hpp"
#include "app/trading/numbers.hpp"
#include "app/trading/order_risk.hpp"
#include "app/trading/paper_fills.hpp"
#include "app/trading/row_actions.hpp"
#include "app/trading/ticket_window.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/trading/trade_desk_impl.hpp"
#include "app/trading/trade_history.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/live/session.hpp"
#include "engine/shard/stream.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/trade_state.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "shell/settings.hpp"
#include "spsc/wake.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

// A simulated broker's session that records what reached it.
class RecordingSession final : public LiveAccountSession {
 public:
  RecordingSession(uint16_t id, bool real) : id_(id), real_(real) {}
  uint16_t id() const override { return id_; }
  std::string name() const override { return "session " + std::to_string(id_); }
  bool real_account() const override { return real_; }
  bool killed() const override { return false; }
  bool armed() const override { return false; }
  bool sent_before() const override { return !got.empty(); }
  bool placed_outside(uint64_t) const override { return false; }
  bool outside_answered() const override { return false; }
  void mark_outside_answered() override {}
  AccountRows rows() const override { return held; }
  void queue_command(const OrderAction& a) override { got.push_back(a); }
  void press_kill_switch(uint8_t mode) override { kills.push_back(mode); }
  bool has_broker() const override { return broker; }
  void set_risk_limits(const std::array<int64_t, 4>& a, const std::array<int64_t, 5>& b) override { limits = {a, b}; }
  void send_command(uint8_t kind, bool flag) override { commands.emplace_back(kind, flag); }
  std::optional<sdk::LiveAccountState> caption_state() const override { return state; }
  bool pair_refused() const override { return refused_pair; }
  std::string account_message(uint32_t) const override { return changing_protection; }
  std::optional<sdk::LiveAccountState> state;
  std::string changing_protection;
  bool refused_pair = false;
  std::optional<PreparedLimits> limits;
  std::vector<std::pair<uint8_t, bool>> commands;
  std::vector<OrderAction> got;
  std::vector<uint8_t> kills;
  AccountRows held;
  bool broker = true;

 private:
  uint16_t id_;
  bool real_;
};

class TradeDeskTest : public HeadlessApp {
 protected:
  ImGuiWindow* show_simulated_question();
  void open() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = 257;  // the window's own key codes
    io.KeyMap[ImGuiKey_Escape] = 256;
    io.KeyMap[ImGuiKey_KeyPadEnter] = 335;
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
    frame();
    for (const auto& [id, slot] : app->panels)
      if (slot.host && slot.host->panel && slot.host->panel->kind() == "dom") dom = id;
    ASSERT_NE(dom, 0u);
  }
  // Opened with one-click trading: orders go out without a question.
  void open_without_questions() {
    open();
    (void)shell::shell_settings_set_text(app->settings, "trading.confirm", core::JsonValue::boolean(false));
    frame();
  }
  sdk::DomPanel& ladder() { return *sdk::panel_as<sdk::DomPanel>(*app->panels.at(dom).host->panel); }
  // Ticks of the ladder's instrument for a price given in hundredths; 0 when it is not listed.
  int64_t ladder_ticks(int64_t hundredths) {
    for (const core::Instrument& i : app->connection->live->api->list_instruments())
      if (i.id == ladder().model().settings.instrument) {
        for (int e = 2; e < i.price_exp; ++e) hundredths *= 10;
        return hundredths / i.tick_units;
      }
    return 0;
  }
  // A market buy of the ladder's order size, as the ladder answers "trade.buy".
  void buy_at_market(uint64_t panel) {
    sdk::OrderIntent i;
    i.kind = sdk::IntentKind::PlaceOrder;
    i.order.quantity = sdk::dom_order_size(ladder().model());
    i.order.instrument = ladder().model().settings.instrument;
    i.order.type = sdk::IntentOrderType::Market;
    i.order.side = sdk::kSideBuy;
    UiAction a = ui_panel_command({}, panel);
    a.kind = UiActionKind::OrderAction;
    a.order = std::make_shared<const sdk::OrderIntent>(i);
    apply_ui_action(*app, std::move(a));
  }
  // Frames until `done` holds (a generous deadline, finished at once on success).
  template <class F>
  bool frames_until(F done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      frame();
    }
    return done();
  }
  int64_t paper_position() {
    if (!app->trade->paper_rows) return 0;
    for (const auto& p : app->trade->paper_rows->positions) return p.quantity;
    return 0;
  }
  // One frame with a key held down (down: it is pressed in this frame).
  void frame_with_key(ImGuiKey key, bool down) {
    ImGui::GetIO().KeysDown[ImGui::GetIO().KeyMap[key]] = down;
    frame();
  }
  std::vector<std::string> toast_texts() const {
    std::vector<std::string> out;
    for (const Toast& t : app->toasts) out.push_back(t.text);
    return out;
  }
  bool has_toast(std::string_view text) {
    for (const Toast& t : app->toasts)
      if (t.text == text) return true;
    return false;
  }
  uint64_t dom = 0;
};

}  // namespace
}  // namespace qx::app
