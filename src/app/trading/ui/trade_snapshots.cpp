// What each chart and ladder draws of the account its orders go to (the paper
// account or a live session): its position on the panel's instrument (size,
// average entry, open profit where the account gives them) and its working
// orders with their role against that position. Handed to the panel only
// when it changed, so an idle frame costs one comparison per panel.
#include <cstdint>

#include "app/app.hpp"
#include "app/trading/trade_context.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/trading/trade_desk_impl.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/trade_state.hpp"

namespace qx::app {
namespace {

sdk::TradeSnapshot paper_snapshot(const engine::AccountSnapshot& s, uint32_t instrument, int64_t last) {
  sdk::TradeSnapshot t;
  t.account = "Practice account";
  t.practice = true;
  t.synced = true;
  t.armed = true;
  t.last_price = last;
  int64_t held = 0;
  for (const oms::OmsPositionSnapshot& p : s.positions)
    if (p.instrument_id == instrument && p.position != 0) {
      held = p.position;
      sdk::OverlayPosition pos;
      pos.quantity = p.position;
      pos.avg_entry = double(p.cost) / double(p.position);
      // The open position's profit: money realised earlier on the instrument today (a trade
      // already closed) is not this position's, and the ladder shows it apart.
      pos.pnl = p.unrealised;
      pos.cost_known_quantity = p.position < 0 ? -p.position : p.position;
      pos.free_quantity = pos.cost_known_quantity;
      t.position = pos;
    }
  for (const oms::OrderRow& o : s.orders) {
    if (o.instrument_id != instrument) continue;
    const bool trigger = oms::type_has_stop(o.order_type);
    sdk::OverlayOrder r;
    r.id = o.id;
    r.price = trigger ? o.stop_price : o.limit_price;
    // A market order (a triggered stop's remainder waiting for the book) has no place on
    // the price scale.
    if (r.price < 1) continue;
    r.has_second_price = o.order_type == oms::OrderType::StopLimit;
    r.second_price = r.has_second_price ? o.limit_price : 0;
    r.quantity = o.qty;
    r.filled = o.filled;
    r.pair_id = o.group_id;
    r.side = o.side == oms::Side::Buy ? sdk::kSideBuy : sdk::kSideSell;
    const uint8_t role = order_role(held, o.side == oms::Side::Buy, trigger, r.price, last);
    r.role = role == 1 ? sdk::kRoleStop : role == 2 && held != 0 ? sdk::kRoleTarget : sdk::kRolePlain;
    t.orders.push_back(r);
  }
  // The paper venue rests brackets but no separate stop or target for a
  // position: a drafted one is refused on the chart with the reason, never
  // dropped without a word.
  t.refusal = state_notice(true, held != 0, t.account);
  if (t.refusal.empty()) t.refusal = std::string(kPaperProtectRefusal);
  t.can_protect = false;
  return t;
}

// A live session's position and working orders on the instrument.
sdk::TradeSnapshot session_snapshot(const LiveAccountSession& session, uint32_t instrument, int64_t last) {
  sdk::TradeSnapshot t;
  t.account = session.name();
  // A real account's state is known only through the broker it mirrors.
  const bool known = !session.real_account() || session.has_broker();
  t.synced = known;
  t.armed = session.armed();
  t.last_price = last;
  const AccountRows rows = session.rows();
  int64_t held = 0;
  for (const AccountPositionRow& p : rows.positions)
    if (p.instrument == instrument && p.quantity != 0 && known) {
      held = p.quantity;
      t.position = session_position(p);
    }
  for (const AccountOrderRow& o : rows.orders) {
    if (o.instrument != instrument) continue;
    const bool trigger = oms::type_has_stop(o.type);
    sdk::OverlayOrder r;
    r.id = o.id;
    r.price = trigger ? o.stop_price : o.limit_price;
    if (r.price < 1) continue;  // a market order has no place on the price scale
    r.has_second_price = o.type == oms::OrderType::StopLimit;
    r.second_price = r.has_second_price ? o.limit_price : 0;
    r.quantity = o.quantity;
    // The two legs of a linked pair share the link: the chart draws them joined and moves one
    // by replacing the pair.
    r.pair_id = o.link;
    r.side = o.side == oms::Side::Buy ? sdk::kSideBuy : sdk::kSideSell;
    r.placed_outside = session.placed_outside(o.id);
    // A change the broker has not answered yet: shown as updating, and not moved again meanwhile.
    r.status = o.change_state == 2 ? sdk::kStatusChanging : sdk::kStatusWorking;
    const uint8_t role = order_role(held, o.side == oms::Side::Buy, trigger, r.price, last);
    r.role = role == 1 ? sdk::kRoleStop : role == 2 && held != 0 ? sdk::kRoleTarget : sdk::kRolePlain;
    t.orders.push_back(r);
  }
  t.refusal = state_notice(known, held != 0, t.account);
  t.can_protect = known && held != 0;
  // A protection change under way on the instrument: shown on the chart while it is idle,
  // and no stop or target of it is changed again until it ends.
  t.message = session.account_message(instrument);
  t.protection_status = t.message;
  if (!session.real_account()) {
    t.pairs_supported = true;
    t.protection_note = std::string(kSimulatedPairNote);
    t.move_note = std::string(kSimulatedMoveNote);
  }
  // A refused pair leaves room for one stop or one target: the chart refuses a second with this note.
  if (session.pair_refused()) {
    t.single_protection_only = true;
    t.protection_note = std::string(kRefusedPairNote);
  }
  return t;
}

}  // namespace

void feed_trade_snapshots(App& app) {
  TradeDesk& desk = *app.trade;
  auto& handed = desk.impl->handed;
  std::erase_if(handed, [&](const auto& e) { return !app.panels.count(e.first); });
  for (auto& [id, slot] : app.panels) {
    if (!slot.host || !slot.host->panel) continue;
    sdk::Panel& panel = *slot.host->panel;
    if (panel.kind() != "chart" && panel.kind() != "dom") continue;
    const engine::PanelDataNeed need = panel.data_source();
    if (need.instruments.empty()) continue;
    const uint32_t instrument = need.instruments.front();
    const int64_t last = last_traded_price(app, instrument);
    // A panel routed to a live session draws that session, never the paper account's position.
    std::shared_ptr<sdk::TradeSnapshot> next;
    if (const auto session = route_session(app, panel_order_route(app, id)))
      next = std::make_shared<sdk::TradeSnapshot>(session_snapshot(*session, instrument, last));
    else if (desk.impl->paper)
      next = std::make_shared<sdk::TradeSnapshot>(paper_snapshot(*desk.impl->paper, instrument, last));
    else
      continue;
    auto it = handed.find(id);
    if (it != handed.end() && it->second.first == &panel && *it->second.second == *next) continue;
    handed[id] = {&panel, next};
    panel.set_orders(next);
    slot.needs_paint = true;
  }
}

}  // namespace qx::app
