#include "app/trading/feature_windows_live.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/app.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "app/trading/order_risk.hpp"
#include "app/start/clock.hpp"
#include "app/frame/frame.hpp"
#include "app/trading/trade_context.hpp"
#include "app/trading/trade_numbers.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/trading/live_prices.hpp"
#include "engine/live/session.hpp"
#include "exec/report.hpp"

namespace qx::app {

namespace live = engine::live;

SimAccountSession::SimAccountSession(std::unique_ptr<live::LiveSessionHandle> handle) : handle_(std::move(handle)) {}

SimAccountSession::~SimAccountSession() {
  if (handle_) live::live_session_stop(*handle_);
}

std::string SimAccountSession::name() const {
  return handle_->session->display_name;
}

bool SimAccountSession::killed() const {
  return live::live_session_killed(*handle_->session);
}

bool SimAccountSession::armed() const {
  return status().armed != 0;
}

exec::LiveStatus SimAccountSession::status() const {
  return live::live_session_status(*handle_->session);
}

uint8_t SimAccountSession::broker_link_state() const {
  return handle_->session->status->venue_state.load() == exec::kVenueReady ? 1 : 0;
}

bool SimAccountSession::placed_outside(uint64_t order_id) const {
  for (const exec::LiveStatusOrder& o : status().orders)
    if (o.client_order_id == order_id) return o.foreign != 0;
  return false;
}

AccountRows SimAccountSession::rows() const {
  const exec::LiveStatus st = status();
  AccountRows r;
  for (const exec::LiveStatusOrder& o : st.orders) {
    if (o.filled >= o.qty) continue;  // done: not a working order
    AccountOrderRow row;
    row.id = o.client_order_id;
    row.instrument = o.instrument;
    row.quantity = o.qty - o.filled;
    row.limit_price = o.price;
    row.stop_price = o.stop_price;
    row.type = oms::OrderType(std::min<uint8_t>(o.order_type, 3));
    row.side = o.side == uint8_t(oms::Side::Sell) ? oms::Side::Sell : oms::Side::Buy;
    row.change_state = o.state == uint8_t(oms::RouteOrderState::ChangePending) ? 2 : 0;
    r.orders.push_back(row);
  }
  for (const exec::LiveStatusPosition& p : st.positions)
    if (p.position != 0) r.positions.push_back({p.instrument, p.position});
  return r;
}

void SimAccountSession::queue_command(const OrderAction& action) {
  sent_before_ = true;
  for (const oms::OmsMessage& m : paper_messages(action))
    replies_.push_back(live::live_queue_command(*handle_->session, m));
}

void SimAccountSession::press_kill_switch(uint8_t mode) {
  sent_before_ = true;
  live::live_press_kill_switch(*handle_->session, mode);
}

void SimAccountSession::set_risk_limits(const std::array<int64_t, 4>& first, const std::array<int64_t, 5>& second) {
  live::live_set_risk_limits(
      *handle_->session, oms::AccountLimits{first[0], first[1], first[2], first[3]},
      exec::LiveRouteLimits{second[0], second[1], uint32_t(std::clamp<int64_t>(second[2], 0, UINT32_MAX)),
                            uint32_t(std::clamp<int64_t>(second[3], 0, UINT32_MAX)),
                            uint32_t(std::clamp<int64_t>(second[4], 0, UINT32_MAX))});
}

void SimAccountSession::send_command(uint8_t kind, bool flag) {
  sent_before_ = true;
  exec::LiveCommand c;
  c.kind = exec::LiveCommandKind(kind);
  c.bit = flag ? 1 : 0;
  live::live_send_command(*handle_->session, c);
}

std::optional<sdk::LiveAccountState> SimAccountSession::caption_state() const {
  return live_caption_state(status());
}

void SimAccountSession::hand_prices(const std::map<uint32_t, int64_t>& last_prices) {
  // The broker's list: prices of at least 1, by instrument; written only when it changed.
  std::vector<std::pair<uint32_t, int64_t>> list;
  for (const auto& [id, price] : last_prices)
    if (price >= 1) list.emplace_back(id, price);
  if (list != marks_) {
    marks_ = list;
    if (handle_->session->broker_view) exec::live_shared_set_marks(*handle_->session->broker_view, std::move(list));
  }
  // The order checks: each price that changed, so a standing market sends nothing.
  for (const auto& [id, price] : last_prices) {
    auto [it, added] = sent_.try_emplace(id, price);
    if (!added && it->second == price) continue;
    it->second = price;
    exec::LiveCommand c;
    c.kind = exec::LiveCommandKind::Mark;
    c.instrument = id;
    c.price = price;
    live::live_send_command(*handle_->session, c);
    ++mark_messages;
  }
}

std::vector<std::string> SimAccountSession::take_events() {
  std::vector<std::string> out;
  // Answers that came; the others are looked at again next frame (never waited for).
  std::erase_if(replies_, [&](const std::shared_ptr<exec::ReplySlot>& slot) {
    const auto answer = slot->wait_until(std::chrono::steady_clock::time_point{});
    if (!answer) return false;
    if (const auto* no = std::get_if<oms::OmsReject>(&*answer))
      out.push_back(name() + ": " + risk_refusal_message(no->reason));
    return true;
  });
  std::vector<exec::LiveStatusNotice> notices = status().notices;
  std::sort(notices.begin(), notices.end(), [](const auto& a, const auto& b) { return a.time_ns < b.time_ns; });
  for (const exec::LiveStatusNotice& n : notices)
    if (n.time_ns > notices_seen_ns_) {
      out.push_back(name() + ": " + n.text);
      notices_seen_ns_ = n.time_ns;
    }
  return out;
}

std::expected<std::shared_ptr<LiveAccountSession>, std::string> start_sim_broker(
    const std::vector<core::Instrument>& instruments, const std::string& data_folder) {
  live::LiveSessionConfig c;
  c.instruments = instruments;
  if (!data_folder.empty()) c.data_folder = std::filesystem::path(data_folder);
  auto handle = live::live_session_start(std::move(c));
  if (!handle) return std::unexpected(live::live_start_error_text(handle.error()));
  return std::make_shared<SimAccountSession>(std::move(*handle));
}

LiveAccountsState& live_accounts_state(App& app) {
  return app.feature_windows->live_accounts;
}

namespace {

SimAccountSession* as_sim(const std::shared_ptr<LiveAccountSession>& s) {
  return dynamic_cast<SimAccountSession*>(s.get());
}

std::shared_ptr<LiveAccountSession> find_account(const std::vector<std::shared_ptr<LiveAccountSession>>& sessions,
                                                 uint16_t id) {
  for (const auto& s : sessions)
    if (s && s->id() == id) return s;
  return nullptr;
}

std::shared_ptr<LiveAccountSession> account(const App& app, uint16_t id) {
  return find_account(app.trade->sessions, id);
}

// Creates account 1 first in the list and selects it when none is; a failure is kept.
void sim_broker_control(App& app, LiveAccountsState& st, const std::vector<core::Instrument>& instruments) {
  auto started =
      st.start_sim ? st.start_sim(instruments, app.data_folder) : start_sim_broker(instruments, app.data_folder);
  if (!started) {
    st.sim_start_error = started.error();
    return;
  }
  app.trade->sessions.insert(app.trade->sessions.begin(), std::move(*started));
  if (!st.selected_account) st.selected_account = 1;
}

class BuiltinLiveWindow final : public LiveTradingWindow {
 public:
  void draw(LiveWindowInput& in, LiveWindowAnswers& a) override {
    const ThemePalette pal = current_theme_palette();
    if (!find_account(in.sessions, 1)) {
      ImGui::TextWrapped(
          "The simulated broker trades on the live prices with pretend money, through the same "
          "orders, limits and kill switch a real account has.");
      if (ImGui::Button("Start the simulated broker")) a.start_sim = true;
    }
    if (in.sim_start_error)
      ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(pal.negative), "%s", in.sim_start_error->c_str());
    if (in.sessions.empty()) {
      ImGui::TextUnformatted("No account yet: every panel trades on the practice account.");
      return;
    }
    ImGui::Separator();
    for (const auto& s : in.sessions) {
      if (!s) continue;
      std::string label = s->name() + (s->real_account() ? "   REAL" : "   SIM");
      label += s->killed() ? "   KILLED" : s->armed() ? "   ARMED" : "   not armed";
      if (ImGui::Selectable((label + "##qx-account" + std::to_string(s->id())).c_str(), in.selected_account == s->id()))
        in.selected_account = s->id();
    }
    const auto chosen = in.selected_account ? find_account(in.sessions, *in.selected_account) : nullptr;
    if (!chosen) return;
    ImGui::Separator();
    const AccountRows rows = chosen->rows();
    ImGui::Text("%s: %zu working orders, %zu positions", chosen->name().c_str(), rows.orders.size(),
                rows.positions.size());
    ImGui::SameLine(0, 18);
    if (ImGui::SmallButton("Remove this account")) a.remove_selected = true;
    // What the account holds, by instrument, in the instrument's own units.
    auto find = [&](uint32_t id) -> const core::Instrument* {
      for (const core::Instrument& i : in.instruments)
        if (i.id == id) return &i;
      return nullptr;
    };
    if (!rows.positions.empty() && ImGui::BeginTable("##qx-live-positions", 2, ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn("Position");
      ImGui::TableSetupColumn("Size");
      ImGui::TableHeadersRow();
      for (const AccountPositionRow& p : rows.positions) {
        const core::Instrument* i = find(p.instrument);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(i ? std::string(i->symbol.view()).c_str() : "?");
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(i ? qty_text(*i, p.quantity).c_str() : std::to_string(p.quantity).c_str());
      }
      ImGui::EndTable();
    }
    if (!rows.orders.empty() && ImGui::BeginTable("##qx-live-orders", 4, ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn("Working order");
      ImGui::TableSetupColumn("Side");
      ImGui::TableSetupColumn("Size");
      ImGui::TableSetupColumn("Price");
      ImGui::TableHeadersRow();
      for (const AccountOrderRow& o : rows.orders) {
        const core::Instrument* i = find(o.instrument);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(i ? std::string(i->symbol.view()).c_str() : "?");
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(o.side == oms::Side::Sell ? "Sell" : "Buy");
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(i ? qty_text(*i, o.quantity).c_str() : std::to_string(o.quantity).c_str());
        ImGui::TableNextColumn();
        const int64_t at = o.type == oms::OrderType::Stop ? o.stop_price : o.limit_price;
        ImGui::TextUnformatted(o.type == oms::OrderType::Market ? "market"
                               : i                              ? price_text(*i, at).c_str()
                                                                : std::to_string(at).c_str());
      }
      ImGui::EndTable();
    }
  }
};

}  // namespace

void live_accounts_phase(App& app) {
  LiveAccountsState& st = live_accounts_state(app);
  TradeDesk& desk = *app.trade;
  const bool engine = app.connection && app.connection->live && app.connection->live->api;
  const std::vector<core::Instrument> no_instruments;
  const std::vector<core::Instrument>& instruments = engine ? app.connection->live->engine_instruments : no_instruments;

  // Starting the simulated broker when asked: once an engine and its instruments are
  // there, and not again after a failure.
  if ((st.auto_sim_broker || desk.live_connect_request) && !account(app, 1) && engine && !instruments.empty() &&
      !st.sim_start_error) {
    desk.live_connect_request = false;
    sim_broker_control(app, st, instruments);
    if (st.auto_sim_ready)
      if (SimAccountSession* sim = as_sim(account(app, 1))) {
        sim->ready_mark = true;
        st.sim_started_at_launch = true;
      }
  }

  // Made ready once, when the start option asks for it and its broker is connected.
  if (!desk.sessions.empty() && st.auto_sim_ready)
    if (const auto s = account(app, 1); s && !s->real_account())
      if (SimAccountSession* sim = as_sim(s); sim && !sim->auto_setup_done && sim->broker_link_state() == 1) {
        const uint8_t* qty_exp = instruments.empty() ? nullptr : &instruments.front().qty_exp;
        const windows::SimDefaultLimits l = windows::sim_default_limits(qty_exp);
        sim->set_risk_limits(
            {l.max_position, l.max_order_qty, l.max_daily_loss, l.lockout_minutes},
            {l.max_notional, l.max_notional_day, l.price_collar_bp, l.max_orders_per_minute, l.max_open_orders});
        sim->send_command(3, true);  // on for live trading
        sim->send_command(4, true);  // armed
        sim->ready_mark = sim->auto_setup_done = true;
      }

  // Prices, then what the accounts said, then frames while accounts exist.
  if (!desk.sessions.empty()) {
    std::vector<std::string> texts;
    for (const auto& s : desk.sessions)
      if (SimAccountSession* sim = as_sim(s)) {
        sim->hand_prices(desk.last_price);
        for (std::string& t : sim->take_events()) texts.push_back(std::move(t));
      }
    for (std::string& t : texts) push_toast(app.toasts, std::move(t), clock_now_ns());
    app.toolkit.request_repaint_after(100'000'000);
  }

  if (!desk.live_window_open) return;
  LiveWindowAnswers a;
  bool open = true;
  const ImVec2 screen = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(ImVec2(std::min(640.0f, screen.x), std::min(700.0f, screen.y)), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(std::max(0.0f, (screen.x - 640) / 2), std::max(0.0f, (screen.y - 700) / 2)),
                          ImGuiCond_FirstUseEver);
  // The contents see the instruments and prices as of this frame.
  const std::vector<core::Instrument> instruments_copy = instruments;
  const std::map<uint32_t, int64_t> prices_copy = desk.last_price;
  LiveWindowInput in{desk.sessions,    st.selected_account, st.sim_start_error,
                     instruments_copy, prices_copy,         st.sim_started_at_launch};
  if (ImGui::Begin("Live trading", &open, ImGuiWindowFlags_NoSavedSettings))
    (st.window ? *st.window : live_trading_window_default()).draw(in, a);
  ImGui::End();
  live_window_answers_apply(app, a);
  if (!open) desk.live_window_open = false;
}

void live_window_answers_apply(App& app, LiveWindowAnswers& a) {
  LiveAccountsState& st = live_accounts_state(app);
  TradeDesk& desk = *app.trade;
  const bool engine = app.connection && app.connection->live;
  const std::vector<core::Instrument> instruments =
      engine ? app.connection->live->engine_instruments : std::vector<core::Instrument>{};
  if (a.start_sim && !account(app, 1)) {
    st.sim_start_error.reset();  // asked again by the user
    sim_broker_control(app, st, instruments);
  }
  if (a.remove_selected && st.selected_account) {
    const uint16_t id = *st.selected_account;
    std::erase_if(desk.sessions, [id](const auto& s) { return !s || s->id() == id; });
    std::erase_if(desk.panel_routes, [id](const auto& r) { return r.second.kind == 1 && r.second.session == id; });
    st.selected_account.reset();
    for (const auto& s : desk.sessions)
      if (s) {
        st.selected_account = s->id();
        break;
      }
  }
  if (a.toast) push_toast(app.toasts, std::move(*a.toast), clock_now_ns());
}

LiveTradingWindow& live_trading_window_default() {
  static BuiltinLiveWindow window;
  return window;
}

}  // namespace qx::app
