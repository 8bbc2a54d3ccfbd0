#include "app/panels/panel_outbox.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/trading/trade_desk.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/dom/dom_panel.hpp"

namespace qx::app {
namespace {

// One panel's outbox. It only queues: nothing of the App changes while the
// panel that calls it is in the middle of its own work.
class AppPanelOutbox final : public sdk::PanelOutbox {
 public:
  AppPanelOutbox(App& app, uint64_t panel) : app_(app), panel_(panel) {}
  void panel_response(sdk::PanelResponse response) override { take_panel_response(app_, panel_, std::move(response)); }

 private:
  App& app_;
  uint64_t panel_;
};

PanelOutboxState& state_of(App& app) {
  if (!app.panel_outbox) app.panel_outbox = std::make_unique<PanelOutboxState>();
  return *app.panel_outbox;
}

// The quotes of the first ladder showing `instrument`, if any (a walk over
// the few panels: nothing is allocated on a steady frame).
std::optional<sdk::PanelQuotes> ladder_quotes(const App& app, uint32_t instrument) {
  for (const auto& [id, slot] : app.panels) {
    if (!slot.host || !slot.host->panel) continue;
    const auto* dom = dynamic_cast<const sdk::DomPanel*>(slot.host->panel.get());
    if (!dom) continue;
    const sdk::DomTicketQuote q = sdk::dom_ticket_quote(dom->model());
    if (q.instrument == instrument) return sdk::PanelQuotes{q.best_bid, q.best_ask, std::max<int64_t>(q.order_size, 1)};
  }
  return std::nullopt;
}

void hand_outbox(PanelOutboxState& st, App& app, uint64_t id, sdk::Panel& panel) {
  std::shared_ptr<sdk::PanelOutbox>& box = st.outboxes[id];
  if (!box) box = std::make_shared<AppPanelOutbox>(app, id);
  panel.set_outbox(box);
}

}  // namespace

void ensure_panel_outbox(App& app, uint64_t id) {
  auto it = app.panels.find(id);
  if (it != app.panels.end() && it->second.host && it->second.host->panel)
    hand_outbox(state_of(app), app, id, *it->second.host->panel);
}

PanelRoutes desk_panel_routes(const App& app) {
  PanelRoutes routes;
  for (const auto& [panel, r] : app.trade->panel_routes) routes[panel] = {r.kind, r.session};
  return routes;
}

std::vector<AccountSessionInfo> desk_sessions(const App& app) {
  std::vector<AccountSessionInfo> out;
  for (const auto& s : app.trade->sessions) {
    if (!s) continue;
    AccountSessionInfo i;
    i.id = s->id();
    i.name = s->name();
    i.real = s->real_account();
    i.armed = s->armed();
    i.killed = s->killed();
    i.turned_on = s->has_broker();
    i.link_state = s->link_state();
    out.push_back(std::move(i));
  }
  return out;
}

AccountBadge panel_account_badge(const App& app, uint64_t id, const RouteColors& colors) {
  const std::vector<AccountSessionInfo> sessions = desk_sessions(app);
  return route_account_badge(desk_panel_routes(app), sessions, id, colors);
}

void take_panel_response(App& app, uint64_t panel, sdk::PanelResponse response) {
  if (response.tag == sdk::kResponseNothing || response.tag == sdk::kResponseHandled) return;
  // Orders and trade lookups already wait for the end of the drawing as UI actions.
  if ((response.tag <= sdk::kResponseOrderLast && response.order) || response.tag == sdk::kResponseTradesAtPrice) {
    change_panel_setting(app, panel, std::move(response));
    return;
  }
  if (response.tag != sdk::kResponseCommand || response.command.empty()) return;
  state_of(app).commands.emplace_back(panel, std::move(response));
  app.toolkit.request_repaint();
}

void panel_outbox_phase(App& app) {
  PanelOutboxState& st = state_of(app);
  std::erase_if(st.outboxes, [&](const auto& e) { return !app.panels.count(e.first); });
  std::erase_if(st.quoted, [&](const auto& e) { return !app.panels.count(e.first); });
  for (auto& [id, slot] : app.panels) {
    if (!slot.host || !slot.host->panel) continue;
    sdk::Panel& panel = *slot.host->panel;
    hand_outbox(st, app, id, panel);
    // The tester's chart prices nothing from the live ladders.
    if (panel.kind() != "chart" || is_tester_panel_id(id)) continue;
    // A chart prices its ticket commands from the ladder of its instrument,
    // handed each frame. Without one the chart keeps the quotes of its own
    // book, so only the order size (one lot) is handed, once per panel.
    const core::Instrument& inst = slot.host->primary;
    const std::optional<sdk::PanelQuotes> ladder = ladder_quotes(app, inst.id);
    sdk::PanelQuotes q;
    q.order_size = std::max<int64_t>(inst.lot_units, 1);
    if (ladder) q = *ladder;
    auto [it, fresh] = st.quoted.try_emplace(id, &panel, q);
    const bool changed = fresh || it->second.first != &panel || it->second.second != q;
    if (ladder || changed) panel.set_quotes(q);
    if (changed) {
      it->second = {&panel, q};
      slot.needs_paint = true;
    }
  }
  // Commands queued since the last frame run now, in the order they came.
  std::vector<std::pair<uint64_t, sdk::PanelResponse>> taken = std::move(st.commands);
  st.commands = {};
  for (auto& [panel, r] : taken)
    if (app.panels.count(panel)) change_panel_setting(app, panel, std::move(r));
}

}  // namespace qx::app
