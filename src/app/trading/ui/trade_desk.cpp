#include "app/trading/trade_desk.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/chrome/layout_dialogs.hpp"
#include "app/commands/command_table.hpp"
#include "app/panels/panel_input.hpp"
#include "app/panels/panel_outbox.hpp"
#include "app/start/clock.hpp"
#include "app/trading/feature_windows_live.hpp"
#include "app/trading/live_card.hpp"
#include "app/trading/live_commands.hpp"
#include "app/trading/order_risk.hpp"
#include "app/trading/paper_fills.hpp"
#include "app/trading/trade_desk_impl.hpp"
#include "engine/api/engine_api.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using core::JsonValue;

std::vector<core::Instrument> engine_instruments(const App& app) {
  if (!app.connection || !app.connection->live || !app.connection->live->api) return {};
  return app.connection->live->api->list_instruments();
}

// The order an action names, for the placed-outside check.
uint64_t named_order(const OrderAction& a) {
  switch (a.kind) {
    case OrderActionKind::Cancel:
    case OrderActionKind::CancelLeg:
      return a.intent.order_id;
    case OrderActionKind::Change:
      return a.intent.change.order_id;
    case OrderActionKind::Protect:
      return a.intent.pair.replaces;
    default:
      return 0;
  }
}

void toast(App& app, std::string_view text) {
  push_toast(app.toasts, std::string(text), clock_now_ns());
}

}  // namespace

std::shared_ptr<LiveAccountSession> find_session(const App& app, uint16_t id) {
  for (const auto& s : app.trade->sessions)
    if (s && s->id() == id) return s;
  return nullptr;
}

std::shared_ptr<LiveAccountSession> route_session(const App& app, const OrderRoute& r) {
  return r.kind == 1 ? find_session(app, r.session) : nullptr;
}

sdk::Panel* built_panel(App& app, uint64_t id) {
  auto it = app.panels.find(id);
  return it == app.panels.end() || !it->second.host ? nullptr : it->second.host->panel.get();
}

int64_t last_traded_price(const App& app, uint32_t instrument) {
  auto it = app.trade->last_price.find(instrument);
  return it == app.trade->last_price.end() ? 0 : it->second;
}

TradeDesk::TradeDesk() : impl(std::make_unique<Impl>()), dialogs(std::make_unique<LayoutDialogs>()) {
  risk.refusal_text = risk_refusal_message;
}
TradeDesk::~TradeDesk() = default;

AccountRows account_rows_of(const engine::AccountSnapshot& s) {
  AccountRows rows;
  rows.orders.reserve(s.orders.size());
  for (const oms::OrderRow& o : s.orders) {
    AccountOrderRow r;
    r.id = o.id;
    r.instrument = o.instrument_id;
    r.quantity = o.qty - o.filled;
    r.limit_price = o.limit_price;
    r.stop_price = o.stop_price;
    r.type = o.order_type;
    r.side = o.side;
    rows.orders.push_back(r);
  }
  for (const oms::OmsPositionSnapshot& p : s.positions)
    if (p.position != 0) rows.positions.push_back({p.instrument_id, p.position});
  return rows;
}

ConfirmSettings confirm_settings_of(const App& app) {
  ConfirmSettings c;
  if (auto v = shell::settings_get_value(app.settings, "trading.confirm"); v && v->is_bool()) c.confirm = v->b;
  if (auto v = shell::settings_get_value(app.settings, "trading.confirm_live"); v && v->is_bool())
    c.confirm_live = v->b;
  return c;
}

OrderRoute panel_order_route(const App& app, uint64_t panel) {
  // A route to a session that no longer exists trades on the paper account, as its badge says.
  auto it = app.trade->panel_routes.find(panel);
  if (it == app.trade->panel_routes.end() || it->second.kind != 1 || !find_session(app, it->second.session)) return {};
  return it->second;
}

void set_panel_order_route(App& app, uint64_t panel, OrderRoute route) {
  app.trade->panel_routes[panel] = route;
}

namespace {

// What the confirmation rule reads of the account a route names, for one action.
AccountFacts route_account_facts(const App& app, const std::shared_ptr<LiveAccountSession>& session,
                                 const OrderAction& action, std::span<const core::Instrument> instruments) {
  AccountFacts facts;
  if (session) {
    facts.live_session = true;
    facts.kind = session->real_account() ? AccountKind::Real : AccountKind::Simulated;
    facts.sent_before = session->sent_before();
    facts.one_click_ack = app.trade->one_click_consent_given;
    if (const uint64_t id = named_order(action); id != 0) facts.names_outside = session->placed_outside(id);
    facts.outside_answered = session->outside_answered();
  }
  if (action.kind == OrderActionKind::Close || action.kind == OrderActionKind::TakeOff)
    facts.instrument_listed = std::any_of(instruments.begin(), instruments.end(),
                                          [&](const core::Instrument& i) { return i.id == action.intent.instrument; });
  return facts;
}

}  // namespace

bool order_asks_first(const App& app, uint64_t panel, OrderActionKind kind) {
  OrderAction action;
  action.kind = kind;
  const auto session = route_session(app, panel_order_route(app, panel));
  return order_confirm_decision(kind, confirm_settings_of(app), route_account_facts(app, session, action, {})).ask;
}

void apply_order_action(App& app, uint64_t panel, const OrderAction& asked) {
  TradeDesk& desk = *app.trade;
  const OrderRoute route = panel_order_route(app, panel);
  const std::shared_ptr<LiveAccountSession> session = route_session(app, route);
  const std::vector<core::Instrument> instruments = engine_instruments(app);
  const AccountRows rows = session ? session->rows() : desk.paper_rows.value_or(AccountRows{});
  OrderAction action = asked;
  // The paper account as last read knows its orders' kinds even while its rows are fetched anew.
  move_stop_triggers(action.intent,
                     !session && desk.impl->paper ? account_rows_of(*desk.impl->paper).orders : rows.orders);
  const AccountFacts facts = route_account_facts(app, session, action, instruments);
  const ConfirmDecision d = order_confirm_decision(action.kind, confirm_settings_of(app), facts);
  if (!d.ask) {
    (void)run_order_action(app, panel, action, route);
    return;
  }
  PendingOrderConfirmation p;
  p.action = action;
  p.badge = panel_account_badge(app, panel).text;
  p.question = p.badge + ": " + order_question_text(action.kind, action, instruments, rows, d);
  p.panel = panel;
  p.route = route;
  p.kind = facts.kind;
  p.ack_flag = d.ack_flag;
  p.outside_note = d.outside_note;
  // One question at a time: a new one takes the place of one not answered yet.
  desk.pending = std::move(p);
  ++desk.questions_asked;
  desk.confirm_dont_ask_again = false;
  desk.confirm_one_click_consent = false;
}

bool queue_account_command(App& app, const OrderRoute& route, const OrderAction& action) {
  const std::shared_ptr<LiveAccountSession> session = route_session(app, route);
  if (!session) return false;
  session->queue_command(action);
  return true;
}

bool run_order_action(App& app, uint64_t panel, const OrderAction& action, const OrderRoute& route) {
  TradeDesk& desk = *app.trade;
  if (desk.risk.refuse)
    if (auto refusal = desk.risk.refuse(app, panel, action)) {
      toast(app, *refusal);
      return false;
    }
  if (route.kind == 1) {
    const std::shared_ptr<LiveAccountSession> session = find_session(app, route.session);
    if (!session) return false;
    if (session->real_account())
      if (const uint64_t id = named_order(action); id != 0 && session->placed_outside(id))
        session->mark_outside_answered();
    return queue_account_command(app, route, action);
  }
  std::shared_ptr<sdk::AsyncCtl> ctl = app.panel_control();
  if (!ctl) return false;
  const std::vector<oms::OmsMessage> messages = paper_messages(action);
  for (const oms::OmsMessage& m : messages) desk.impl->order_replies.push_back(sdk::ctl_post_order(*ctl, m));
  // The next read of the paper account fetches it anew.
  desk.paper_rows.reset();
  desk.paper_asked_ns = 0;
  app.toolkit.request_repaint();
  return !messages.empty();
}

// ---- one-click trading

bool couple_one_click_patch(App& app, const JsonValue& patch) {
  if (!patch.is_object()) return false;
  const JsonValue* c = core::json_object_get(patch, "one_click");
  if (!c || !c->is_bool()) return false;
  const std::optional<bool> confirm = confirm_settings_of(app).confirm;
  const bool d = confirm.value_or(false);
  if (c->b != d) return false;
  (void)shell::shell_settings_set_text(app.settings, "trading.confirm", JsonValue::boolean(!c->b));
  app.save_settings_json();
  app.trade->one_click_consent_given = false;
  sync_one_click_to_panels(app);
  return true;
}

void sync_one_click_to_panels(App& app) {
  const bool wanted = wanted_one_click(confirm_settings_of(app).confirm);
  TradeDesk& desk = *app.trade;
  std::erase_if(desk.one_click_synced, [&](const auto& e) { return !app.panels.count(e.first); });
  bool any = false;
  for (auto& [id, slot] : app.panels) {
    if (!slot.host || !slot.host->panel) continue;
    sdk::Panel* panel = slot.host->panel.get();
    // A panel object seen before in the wanted state needs nothing (this runs every frame),
    // unless settings reached it since: a template, for one, comes with one-click off.
    auto seen = desk.one_click_synced.find(id);
    if (seen != desk.one_click_synced.end() && seen->second.panel == panel && seen->second.wanted == wanted &&
        seen->second.settings_epoch == slot.host->settings_epoch)
      continue;
    std::optional<bool> state;
    if (auto* dom = sdk::panel_as<sdk::DomPanel>(*panel))
      state = dom->model().settings.one_click;
    else if (auto* chart = sdk::panel_as<sdk::ChartPanel>(*panel))
      state = chart->state().settings.one_click;
    if (state && *state != wanted) {
      JsonValue patch = JsonValue::object();
      core::json_object_insert(patch, "one_click", JsonValue::boolean(wanted));
      (void)sdk::panel_host_sync(*slot.host, patch);
      slot.needs_paint = true;
      any = true;
    }
    desk.one_click_synced[id] = {panel, wanted, slot.host->settings_epoch};
  }
  if (any) {
    ++app.ui_generation;
    sync_panels_into_layout(app.panels, app.layout);
  }
}

void ask_one_click_consent(App& app, uint64_t panel) {
  TradeDesk& desk = *app.trade;
  desk.one_click_request = panel;
  desk.consent_shown_frames = 0;
  desk.one_click_dont_show = false;  // "Don't show this again" starts clear at every question
}

// ---- live commands

namespace {

// The panel of `kind` with the smallest id among the built panels.
std::optional<uint64_t> smallest_panel_of(const App& app, std::string_view kind) {
  for (const auto& [id, slot] : app.panels)
    if (slot.host && slot.host->panel && slot.host->panel->kind() == kind) return id;
  return std::nullopt;
}

void live_check(App& app, std::string_view name, std::optional<std::string_view> arg) {
  TradeDesk& desk = *app.trade;
  if (name == "prepare" || name == "arm_review") {
    const std::shared_ptr<LiveAccountSession> s = find_session(app, 1);
    if (!s) return;
    if (name == "arm_review") {
      s->arm_review = true;
      desk.live_window_open = true;
      return;
    }
    if (s->real_account() || !s->has_broker()) return;
    const PreparedLimits l = prepared_limits();
    s->set_risk_limits(l.first, l.second);
    s->send_command(3, true);
    return;
  }
  if (name == "ladder" || name == "trade") {
    if (!arg) return;
    // The check actions share the order checks' target chart: without one nothing happens,
    // also for a ladder's action.
    const auto chart = smallest_panel_of(app, "chart");
    if (!chart) return;
    const auto panel = name == "ladder" ? smallest_panel_of(app, "dom") : chart;
    if (!panel) return;
    ensure_panel_outbox(app, *panel);
    auto it = app.panels.find(*panel);
    if (it == app.panels.end() || !it->second.host) return;
    // The panel's named actions only; any other text changes nothing.
    it->second.host->panel->run_action(*arg);
    return;
  }
  if (!live_order_check_named(name)) return;
  const auto chart = smallest_panel_of(app, "chart");
  if (!chart) return;
  // A chart without a route of its own is bound to account session 1 (the simulated
  // broker's); a chart the user routed elsewhere keeps its route.
  if (!desk.panel_routes.count(*chart)) set_panel_order_route(app, *chart, OrderRoute{1, 1});
  const OrderRoute route = panel_order_route(app, *chart);
  const std::shared_ptr<LiveAccountSession> session = route_session(app, route);
  if (!session) return;
  const auto& slot = app.panels.at(*chart);
  const engine::PanelDataNeed need = slot.host->panel->data_source();
  const std::vector<uint32_t>& ids = need.instruments;
  if (ids.empty()) return;
  const std::vector<core::Instrument> instruments = engine_instruments(app);
  const auto inst = std::find_if(instruments.begin(), instruments.end(),
                                 [&](const core::Instrument& i) { return i.id == ids.front(); });
  if (inst == instruments.end()) return;
  LiveCheckFacts facts;
  facts.lot_units = inst->lot_units;
  facts.qty_exp = inst->qty_exp;
  const AccountRows rows = session->rows();
  for (const AccountPositionRow& p : rows.positions)
    if (p.instrument == inst->id) facts.long_quantity = p.quantity;
  for (const AccountOrderRow& o : rows.orders)
    if (o.instrument == inst->id && !facts.first_working)
      facts.first_working = LiveCheckFacts::Working{o.id,
                                                    uint8_t(o.type == oms::OrderType::Limit       ? 1
                                                            : o.type == oms::OrderType::Stop      ? 2
                                                            : o.type == oms::OrderType::StopLimit ? 3
                                                                                                  : 0),
                                                    o.limit_price, o.stop_price, o.change_state};
  facts.last_price = last_traded_price(app, inst->id);
  const auto c = live_check_command(name, arg, facts);
  if (!c) return;
  OrderAction a;
  sdk::OrderIntent& in = a.intent;
  switch (c->kind) {
    case LiveCheckKind::New:
      a.kind = OrderActionKind::Place;
      in.kind = sdk::IntentKind::PlaceOrder;
      in.order.quantity = c->quantity;
      in.order.instrument = inst->id;
      in.order.side = c->codes[2] == 1 ? sdk::kSideBuy : sdk::kSideSell;
      in.order.type = c->codes[0] == 0   ? sdk::IntentOrderType::Market
                      : c->codes[0] == 3 ? sdk::IntentOrderType::StopLimit
                                         : sdk::IntentOrderType::Limit;
      in.order.price = c->limit_price;
      in.order.trigger = c->trigger_price;
      in.order.reduce_only = c->codes[3];    // the target and stop checks only close the position
      in.order.time_in_force = c->codes[1];  // the market buy at once or not at all, the others until cancelled
      break;
    case LiveCheckKind::Pair:
    case LiveCheckKind::PairReplace:
      a.kind = OrderActionKind::Protect;
      in.kind = sdk::IntentKind::PlacePair;
      in.pair.quantity = c->quantity;
      in.pair.stop_trigger = c->stop_price;
      in.pair.stop_limit = c->stop_limit;
      in.pair.target = c->target_price;
      in.pair.instrument = inst->id;
      in.pair.side = sdk::kSideSell;
      // A replacing pair takes the place of the account's own working stop; without
      // one it is a new pair.
      if (c->kind == LiveCheckKind::PairReplace) in.pair.replaces = session->pair_replace_order(inst->id).value_or(0);
      break;
    case LiveCheckKind::Replace:
      a.kind = OrderActionKind::Change;
      in.kind = sdk::IntentKind::ChangeOrder;
      in.change.order_id = c->order_id;
      if (c->trigger_price) in.change.trigger = c->trigger_price;
      if (c->limit_price) in.change.price = c->limit_price;
      break;
  }
  (void)queue_account_command(app, route, a);
}

}  // namespace

void press_every_kill_switch(App& app, bool tell_real) {
  std::vector<KillSessionFacts> facts;
  for (const auto& s : app.trade->sessions)
    if (s) facts.push_back({s->id(), s->real_account()});
  const KillPlan plan = kill_switch_plan(facts, tell_real);
  for (const auto& [sid, mode] : plan.presses)
    if (auto s = find_session(app, sid)) s->press_kill_switch(mode);
  if (plan.toast) toast(app, *plan.toast);
}

void run_live_command(App& app, std::string_view id, std::optional<uint64_t> target) {
  TradeDesk& desk = *app.trade;
  if (id == "live.panel") {
    desk.live_window_open = true;
    return;
  }
  if (id == "live.kill") {
    press_every_kill_switch(app, false);
    return;
  }
  if (id == "live.connect") {
    desk.live_pending_account.reset();
    live_connect_asked(app);
    return;
  }
  if (id == "live.disconnect") {
    desk.sessions.clear();
    desk.panel_routes.clear();
    // No account is left to show: the next connection picks its own (the simulated broker
    // selects itself when nothing is selected).
    live_accounts_state(app).selected_account.reset();
    return;
  }
  if (id == "live.select_sim" || id == "live.select_paper") {
    if (!find_session(app, 1)) desk.live_connect_request = true;
    const OrderRoute route{uint8_t(id == "live.select_sim" ? 1 : 0), 1};
    // The panel the command came from alone (a panel closed since routes nothing); only
    // a command without a panel routes every trading panel.
    if (target) {
      if (shell::layout_find_panel(app.layout, *target)) set_panel_order_route(app, *target, route);
      return;
    }
    for (const shell::DockPanel* p : shell::layout_all_panels(app.layout))
      if (trading_panel_kind(p->kind)) set_panel_order_route(app, p->id, route);
    return;
  }
  if (id.starts_with("live.check_")) {
    std::string_view rest = id.substr(11);
    std::optional<std::string_view> arg;
    if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
      arg = rest.substr(colon + 1);
      rest = rest.substr(0, colon);
    }
    live_check(app, rest, arg);
  }
}

void register_trading_commands(CommandTable& t) {
  command_table_add_prefix(t, "live.", run_live_command);
}

// ---- trades at a price

namespace {

// One scan of a row's trades on the history lane; none without a control worker.
std::optional<TradesAtPriceReply> post_trades_query(App& app, uint32_t instrument, int64_t price, uint32_t row_ticks,
                                                    uint32_t max_trades, uint8_t sort = 0, int64_t min_size = 0) {
  std::shared_ptr<sdk::AsyncCtl> ctl = app.panel_control();
  if (!ctl) return std::nullopt;
  TradesAtPriceResult r;
  r.request =
      trades_at_price_request(engine_instruments(app), instrument, price, row_ticks, max_trades, sort, min_size);
  r.asked_ns = clock_now_ns();
  std::optional<std::pair<int64_t, int64_t>> range;
  if (auto it = app.trade->price_ranges.find(instrument); it != app.trade->price_ranges.end()) range = it->second;
  // Up to 2,000 engine queries: on the history lane, never on the UI thread.
  return sdk::ctl_post_hist<TradesAtPriceResult>(*ctl, [r, range](engine::EngineApi& e) mutable {
    run_history_query([&](const engine::PostingsRequest& q) { return e.read_flow_postings(q); }, r, range,
                      clock_now_ns());
    return engine::ApiResult<TradesAtPriceResult>(std::move(r));
  });
}

}  // namespace

void request_trades_at_price(App& app, uint64_t panel, uint32_t instrument, int64_t price, uint32_t max_trades) {
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, panel);
  const uint32_t row_ticks =
      p && p->settings.is_object() ? ticks_per_row_of(core::json_object_get(p->settings, "ticks_per_row")) : 1;
  // The popup opens at once, empty until its first scan answers (none while there is
  // no engine to ask: the frame asks once there is one).
  TradesAtPriceResult popup;
  popup.request = trades_at_price_request(engine_instruments(app), instrument, price, row_ticks, max_trades, 0, 0);
  popup.asked_ns = clock_now_ns();
  (void)keep_history_result(app.trade->history, std::move(popup));
  refresh_trades_at_price(app, app.trade->history.back());
}

void refresh_trades_at_price(App& app, TradesAtPriceResult& popup) {
  // The request already starts at its row's first price.
  const TradesAtPriceRequest& q = popup.request;
  // The popup's order and smallest size choose which of the day's trades come back.
  if (auto h = post_trades_query(app, q.query.instrument_id, q.query.price, q.row_ticks, q.query.wanted, popup.sort,
                                 popup.min_size)) {
    popup.refreshing = true;
    popup.requery = false;
    app.trade->impl->history_refreshes.emplace_back(popup.popup, std::move(*h));
  }
}

void request_hover_trades(App& app, uint64_t panel, uint32_t instrument, int64_t row_price, uint32_t row_ticks) {
  // A newer row replaces the question of an older one: only the row under the pointer counts.
  if (auto h = post_trades_query(app, instrument, row_price, row_ticks, kHoverCardTrades))
    app.trade->impl->hover_reply = HoverTradesAsk{panel, row_price, row_ticks, std::move(*h)};
}

}  // namespace qx::app
