/*
 * Sends the risk limits from the settings to the connected engine and shows the resulting texts as
 * toasts. The phase function compares the settings' text and the connection's generation with what
 * TicketUi last stored, and applies the limits when either differs. The direct change path stores
 * the same text, so the two share one record of what was handled.
 */
#include "app/trading/order_risk.hpp"

#include "app/app.hpp"
#include "app/start/clock.hpp"
#include "app/trading/risk.hpp"
#include "app/trading/ticket_window.hpp"
#include "core/json.hpp"
#include "engine/api/engine_api.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

// Each key adds a newline even without a value, so the same value under another key gives a
// different text, and the result is never empty.
std::string risk_settings_text(const shell::SettingsStore& s) {
  std::string out;
  for (const char* key : {"risk.max_position", "risk.max_order_size", "risk.max_daily_loss", "risk.lockout_minutes"}) {
    if (auto v = shell::settings_get_value(s, key)) out += core::json_to_string(*v);
    out += '\n';
  }
  return out;
}

}  // namespace

std::string risk_refusal_message(oms::RejectReason reason) {
  return ticket_risk_refusal_message(reason);
}

std::string risk_refusal_message_for_code(uint8_t code) {
  return ticket_risk_refusal_message_for_code(code);
}

void apply_safety_limits(App& app, bool announce) {
  if (!app.connection || !app.connection->live || !app.connection->live->api) return;
  engine::EngineApi& api = *app.connection->live->api;
  SafetyLimitsIo io;
  engine::AccountSnapshot snap;
  if (api.read_account_snapshot(snap))
    io.in_force =
        engine::SafetyLimits{snap.max_position, snap.max_order_size, snap.max_daily_loss, snap.lockout_minutes};
  io.set = [&api](const engine::SafetyLimits& l) { return api.set_safety_limits(l); };
  for (std::string& t : apply_safety_limits_with(app.settings, std::move(io), announce))
    push_toast(app.toasts, std::move(t), clock_now_ns());
}

void safety_limits_phase(App& app) {
  TicketUi& ui = ticket_ui(app);
  const bool engine_here = app.connection && app.connection->live && app.connection->live->api;
  std::string now = risk_settings_text(app.settings);
  const bool changed = now != ui.limits_settings;
  // A new generation applies the limits without announcing them, even if the settings text is
  // unchanged.
  if (engine_here && app.connection->generation != ui.limits_generation) {
    ui.limits_generation = app.connection->generation;
    ui.limits_settings = std::move(now);
    apply_safety_limits(app, false);
  } else if (changed) {
    // Empty means no text was stored yet, so the first reading is only a baseline.
    const bool first = ui.limits_settings.empty();
    ui.limits_settings = std::move(now);
    if (!first && engine_here) apply_safety_limits(app, true);
  }
}

void safety_limits_changed(App& app) {
  // Stored before applying, so the next phase finds no difference and does not announce the same
  // change twice.
  ticket_ui(app).limits_settings = risk_settings_text(app.settings);
  apply_safety_limits(app, true);
}

}  // namespace qx::app
