// The body of an accounts tab ("orders", "positions", "fills", "balances"):
// which account the panel shows and the chooser of it, whether orders can be
// sent from it, and its table or the sentence saying there is nothing to show.
// The rows come from the paper account's snapshot that the frame keeps fresh
// and from the fills log the engine's order records fill.
#include "app/trading/accounts_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "app/app.hpp"
#include "app/panels/panel_outbox.hpp"
#include "app/trading/accounts.hpp"
#include "app/trading/numbers.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/trading/column_fit.hpp"
#include "app/trading/paper_fills.hpp"
#include "app/commands/ui_actions.hpp"
#include "app/chrome/ui_style.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/dom/dom_panel.hpp"

namespace qx::app {
namespace {

// The last price of every instrument a DOM shows, in ticks.
std::map<uint32_t, int64_t> last_prices(App& app) {
  std::map<uint32_t, int64_t> out;
  for (auto& [id, slot] : app.panels) {
    if (!slot.host || !slot.host->panel) continue;
    if (const auto* dom = sdk::panel_as<sdk::DomPanel>(*slot.host->panel))
      if (dom->model().last_price) out[dom->model().settings.instrument] = *dom->model().last_price;
  }
  return out;
}

std::vector<core::Instrument> instrument_list(App& app) {
  if (!app.connection || !app.connection->live || !app.connection->live->api) return {};
  return app.connection->live->api->list_instruments();
}

void weak(const std::string& text) {
  ImGui::PushTextWrapPos(0);
  ImGui::TextDisabled("%s", text.c_str());
  ImGui::PopTextWrapPos();
}

void header_line(const ticket::AccountHeader& h, std::string_view kind, bool one_click, const ThemePalette& pal) {
  ImGui::TextColored(ImColor(h.badge.color), "%s", h.badge.text.c_str());
  ImGui::SameLine();
  ImGui::TextUnformatted(h.name.c_str());
  ImGui::SameLine();
  const char* word = kind == "fills"       ? "fills"
                     : kind == "orders"    ? "waiting orders"
                     : kind == "positions" ? "positions"
                                           : "balances";
  ImGui::TextDisabled("%s", word);
  if (kind != "orders" && kind != "positions") return;
  // The last part goes under the line when it does not fit beside it.
  const char* last = one_click ? " ONE-CLICK " : "each button asks first";
  const ImGuiStyle& style = ImGui::GetStyle();
  const float need = ImGui::CalcTextSize(last).x + style.ItemSpacing.x + (one_click ? 2 * style.FramePadding.x : 0);
  if (ImGui::GetItemRectMax().x + need <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x)
    ImGui::SameLine();
  if (one_click) {
    ImGui::PushStyleColor(ImGuiCol_Button, pal.warning_fill);
    ImGui::PushStyleColor(ImGuiCol_Text, pal.warning_text);
    ImGui::SmallButton(" ONE-CLICK ");
    ImGui::PopStyleColor(2);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "One-click trading is ON: these buttons send at once, with no question. Switch it off under any DOM or in "
          "Settings.");
  } else {
    ImGui::TextDisabled("each button asks first");
  }
}

// One column of an account table: its heading and how long it stays as the tab narrows
// (0 stays last).
struct Column {
  const char* head;
  uint8_t rank;
};
using CellText = std::function<std::string(size_t, int)>;
using CellColor = std::function<std::optional<ImU32>(size_t, int)>;

// A table whose columns fit the width: the least important give way first, a cell too wide
// for its column ends in "..", and hovering a row shows what was cut or left out.
void table(const char* id, std::span<const Column> cols, size_t rows, const CellText& text,
           const CellColor& color = {}) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Widths from the heading and the first rows; a later, wider cell is cut like any other.
  constexpr size_t kMeasured = 256;
  std::vector<float> need(cols.size());
  std::vector<uint8_t> rank(cols.size());
  for (size_t c = 0; c < cols.size(); ++c) {
    float w = ImGui::CalcTextSize(cols[c].head).x;
    for (size_t r = 0; r < std::min(rows, kMeasured); ++r)
      w = std::max(w, ImGui::CalcTextSize(text(r, int(c)).c_str()).x);
    need[c] = w + 2 * style.CellPadding.x;
    rank[c] = cols[c].rank;
  }
  const float avail = ImGui::GetContentRegionAvail().x - style.ScrollbarSize;
  const std::vector<uint32_t> kept = trading::fit_columns(need, rank, avail, 0);
  if (!ImGui::BeginTable(id, int(kept.size()),
                         ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingStretchProp))
    return;
  for (uint32_t c : kept) ImGui::TableSetupColumn(cols[c].head, 0, need[c]);
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableHeadersRow();
  for (size_t r = 0; r < rows; ++r) {
    ImGui::TableNextRow();
    bool cut = false, hovered = false;
    for (size_t k = 0; k < kept.size(); ++k) {
      ImGui::TableSetColumnIndex(int(k));
      const std::string whole = text(r, int(kept[k]));
      const std::string shown = fitted_text(whole, ImGui::GetContentRegionAvail().x);
      cut = cut || shown != whole;
      const std::optional<ImU32> tint = color ? color(r, int(kept[k])) : std::nullopt;
      if (tint) ImGui::PushStyleColor(ImGuiCol_Text, *tint);
      ImGui::TextUnformatted(shown.c_str());
      if (tint) ImGui::PopStyleColor();
      hovered = hovered || ImGui::IsItemHovered();
    }
    // The row's hover lists every column, whole, when any of them is cut or left out.
    if (!hovered || (!cut && kept.size() == cols.size())) continue;
    std::string hidden;
    for (size_t c = 0; c < cols.size(); ++c) {
      if (!hidden.empty()) hidden += '\n';
      hidden += cols[c].head[0] ? cols[c].head : "Value";
      hidden += ": " + text(r, int(c));
    }
    ImGui::SetTooltip("%s", hidden.c_str());
  }
  ImGui::EndTable();
}

// The account the panel's orders go to: the practice account or a live session.
void route_chooser(App& app, uint64_t panel_id, const ticket::AccountHeader& h,
                   std::span<const ticket::AccountSessionInfo> sessions) {
  ImGui::TextDisabled("Orders go to");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, 260.0f));
  const std::string shown = h.badge.text + "  " + h.name;
  ImGui::PushStyleColor(ImGuiCol_Text, ImU32(h.badge.color));
  const bool open = ImGui::BeginCombo("##route", shown.c_str());
  ImGui::PopStyleColor();
  if (!open) return;
  const OrderRoute now = panel_order_route(app, panel_id);
  if (ImGui::Selectable("PAPER  Practice account", now.kind != 1)) set_panel_order_route(app, panel_id, {});
  for (const ticket::AccountSessionInfo& s : sessions) {
    const std::string label = std::string(s.killed ? "KILLED" : s.real ? "REAL" : "SIM") + "  " + s.name;
    ImGui::PushID(s.id);
    if (ImGui::Selectable(label.c_str(), now.kind == 1 && now.session == s.id))
      set_panel_order_route(app, panel_id, {1, s.id});
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

// "Cancel all": every waiting order of the panel's account, asked first like every order action.
void cancel_all_row(App& app, bool can_send, uint64_t panel_id) {
  ImGui::BeginDisabled(!can_send);
  if (ImGui::SmallButton("Cancel all")) {
    UiAction a = ui_panel_command({}, panel_id);
    a.kind = UiActionKind::OrderAction;
    auto intent = std::make_shared<sdk::OrderIntent>();
    intent->kind = sdk::IntentKind::CancelAll;
    intent->instrument = 0;  // every instrument
    a.order = std::move(intent);
    app.ui_actions.push_back(std::move(a));
  }
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Cancels every waiting order of this account that Ostrevo placed");
}

}  // namespace

bool accounts_view_draws(std::string_view kind) {
  return kind == "orders" || kind == "positions" || kind == "fills" || kind == "balances";
}

void tab_accounts_view(App& app, uint64_t panel_id, std::string_view kind, std::array<float, 4> rect) {
  const ThemePalette pal = current_theme_palette();
  const ticket::RouteColors colors{pal.negative, pal.status_pending, pal.accent};
  const std::vector<ticket::AccountSessionInfo> sessions = desk_sessions(app);
  const ticket::AccountHeader h = ticket::account_header(desk_panel_routes(app), sessions, panel_id, colors);
  // The log is copied before anything is drawn; its lock is held only for the copy.
  std::vector<ticket::FillRecord> fills;
  if (kind == "fills" && !h.session && app.trade->fills) fills = app.trade->fills->newest_first();
  // The buttons' words follow the rule their orders are sent by, for this panel's account.
  const bool one_click = !order_asks_first(app, panel_id, OrderActionKind::CancelAll);
  char id[40];
  std::snprintf(id, sizeof id, "qx-accounts%llu", (unsigned long long)panel_id);
  ImGui::SetCursorScreenPos(ImVec2(rect[0], rect[1]));
  ImGui::BeginChild(id, ImVec2(rect[2], rect[3]), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  route_chooser(app, panel_id, h, sessions);
  header_line(h, kind, one_click, pal);
  const std::optional<std::string> note = ticket::sending_note(h);
  if (kind == "orders" || kind == "positions") {
    if (note)
      ImGui::TextColored(ImColor(pal.text), "%s", note->c_str());
    else if (h.badge.text == "PAPER")
      weak(
          "Exchanges connected for prices only (view only) have no positions or orders here: trade on the "
          "practice account.");
  }
  ImGui::Separator();
  const auto& snap = app.engine_polls.position_snapshot;
  const std::vector<core::Instrument> instruments = instrument_list(app);
  if (kind == "orders") {
    const auto rows = snap ? ticket::collect_account_rows(*snap, h, instruments) : std::vector<ticket::OrderRow>{};
    if (rows.empty()) {
      weak(ticket::empty_account_text(kind, h));
    } else {
      cancel_all_row(app, !note, panel_id);
      static constexpr Column kCols[] = {{"Symbol", 0}, {"Side", 1},  {"Type", 5}, {"Size", 2},
                                         {"Filled", 6}, {"Price", 3}, {"State", 4}};
      table("acctw-ord", kCols, rows.size(), [&](size_t r, int c) {
        const ticket::OrderRow& o = rows[r];
        const std::string* t[] = {&o.symbol, &o.side, &o.type, &o.quantity, &o.filled, &o.price, &o.state};
        return *t[c];
      });
    }
  } else if (kind == "positions") {
    const auto rows = snap ? ticket::collect_position_rows(*snap, h, instruments, last_prices(app))
                           : std::vector<ticket::PositionRow>{};
    if (rows.empty()) {
      weak(ticket::empty_account_text(kind, h));
    } else {
      static constexpr Column kCols[] = {{"Symbol", 0},  {"Side", 1}, {"Size", 2},
                                         {"Average", 3}, {"Last", 5}, {"Unreal.", 4}};
      table(
          "acctw-pos", kCols, rows.size(),
          [&](size_t r, int c) {
            const ticket::PositionRow& p = rows[r];
            if (c == 5) return ticket::format_signed_money(p.unrealised);
            const std::string* t[] = {&p.symbol, &p.side, &p.size, &p.average, &p.mark};
            return *t[c];
          },
          [&](size_t r, int c) -> std::optional<ImU32> {
            if (c != 5) return std::nullopt;
            return ImU32(ImColor(rows[r].unrealised < 0 ? pal.negative : pal.positive));
          });
    }
  } else if (kind == "fills") {
    if (fills.empty()) {
      weak(ticket::empty_account_text(kind, h));
    } else {
      std::vector<ticket::FillRow> rows;
      rows.reserve(fills.size());
      for (const ticket::FillRecord& f : fills) rows.push_back(ticket::fill_row(f, h, instruments));
      static constexpr Column kCols[] = {{"Time", 5}, {"Symbol", 0}, {"Side", 1},
                                         {"Size", 2}, {"Price", 3},  {"P&L", 4}};
      table(
          "acctw-fill", kCols, rows.size(),
          [&](size_t r, int c) {
            const ticket::FillRow& f = rows[r];
            const std::string* t[] = {&f.time, &f.symbol, &f.side, &f.quantity, &f.price, &f.pnl};
            return *t[c];
          },
          [&](size_t r, int c) -> std::optional<ImU32> {
            const ticket::FillRow& f = rows[r];
            if (c != 5 || f.pnl == "-") return std::nullopt;
            return ImU32(ImColor(f.pnl.starts_with('-') ? pal.negative : pal.positive));
          });
    }
  } else {
    // The paper account has a balance once the engine reported its first snapshot with a trade.
    const bool traded = snap && (!snap->positions.empty() || snap->realised_total != 0);
    if (!traded) {
      weak(ticket::empty_account_text("balances", h));
    } else {
      const auto lines = ticket::paper_balance_lines(snap->realised_total, snap->unrealised_total);
      static constexpr Column kCols[] = {{"Account", 2}, {"", 0}, {"Amount", 1}, {"Free", 3}, {"Locked", 4}};
      table("acctw-bal", kCols, lines.size(), [&](size_t r, int c) {
        const std::string cells[] = {h.name, lines[r].first, lines[r].second, "-", "-"};
        return cells[c];
      });
    }
  }
  ImGui::EndChild();
}

}  // namespace qx::app
