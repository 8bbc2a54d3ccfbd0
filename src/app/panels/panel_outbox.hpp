#pragma once
// What panels hand the App outside an answer to an event: the orders and
// commands their named actions and command ids produce go through one outbox
// per panel and become UI actions (orders through the trade desk's question,
// commands through the dispatcher) once the drawing of the frame is over.
// Each frame also hands every order panel the quotes it prices from, and the
// account badge of a panel is read here, the same for the ticket and for the
// question of an order.
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/trading/accounts.hpp"
#include "sdk/host/panel.hpp"

namespace qx::app {

class App;

// What the outbox keeps between frames (UI thread only).
struct PanelOutboxState {
  // One outbox per panel id, handed to whatever panel the id holds each frame
  // (a rebuilt panel has none of its own).
  std::map<uint64_t, std::shared_ptr<sdk::PanelOutbox>> outboxes;
  // The panel object each id held and the quotes it was last handed: a change repaints it.
  std::map<uint64_t, std::pair<const void*, sdk::PanelQuotes>> quoted;
  // Commands panels asked for, run after the drawing that produced them.
  std::vector<std::pair<uint64_t, sdk::PanelResponse>> commands;
};

// The routes and live sessions of the trade desk as the account texts read them.
PanelRoutes desk_panel_routes(const App& app);
std::vector<AccountSessionInfo> desk_sessions(const App& app);
// The badge ("PAPER", "SIM", "REAL", "LIVE", "KILLED") of the account panel `id` trades on.
AccountBadge panel_account_badge(const App& app, uint64_t id, const RouteColors& colors = {});

// Takes one record a panel produced outside an event answer and queues what it
// asks for: an order intent or a trades lookup as a UI action, a command as a
// panel reply run after the drawing (the same checks as an event's reply).
void take_panel_response(App& app, uint64_t panel, sdk::PanelResponse response);

// Hands panel `id` its outbox now (a panel asked to act before the next frame).
void ensure_panel_outbox(App& app, uint64_t id);

// Once a frame, before the panels are drawn: every built panel gets its outbox
// (again after a rebuild), and every chart the quotes of its instrument (best
// bid and ask and the order size of a ladder of the same instrument; without
// one the chart's own book prices and the size is one lot). Then the commands
// panels queued run.
void panel_outbox_phase(App& app);

}  // namespace qx::app
