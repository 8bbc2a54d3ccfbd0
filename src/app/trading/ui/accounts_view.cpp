// The body of an accounts tab ("orders", "positions", "fills", "balances"):
// which account the panel shows and the chooser of it, whether orders can be
// sent from it, and its table or the sentence saying there is nothing to show.
// The rows come from the paper account's snapshot that the frame keeps fresh
// and from the fills log the engine's order records fill.
#include "app/trading/accounts_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "app/app.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/ui_actions.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panels/panel_outbox.hpp"
#include "app/trading/accounts.hpp"
#include "app/trading/column_fit.hpp"
#include "app/trading/numbers.hpp"
#include "app/trading/paper_fills.hpp"
#include "app/trading/row_actions.hpp"
#include "app/trading/trade_desk.hpp"
#include "gui/text_field.hpp"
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

// One column of an account table: its heading and how long it stays as the tab narrows
// (0 stays last).
struct Column {
  const char* head;
  uint8_t rank;
};
using CellText = std::function<std::string(size_t, int)>;
using CellColor = std::function<std::optional<ImU32>(size_t, int)>;

// Moves the current popup back inside the screen once it grew past an edge (the menus
// open where they were clicked, often at the screen's right or bottom edge).
void keep_popup_on_screen() {
  const ImVec2 screen = ImGui::GetIO().DisplaySize, at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  const ImVec2 inside(std::clamp(at.x, 0.0f, std::max(0.0f, screen.x - size.x)),
                      std::clamp(at.y, 0.0f, std::max(0.0f, screen.y - size.y)));
  if (inside.x != at.x || inside.y != at.y) ImGui::SetWindowPos(inside);
}

// The row's account cell and actions cell, drawn after its text columns. On a panel too
// narrow for the buttons beside the first four columns, the actions fold into one "..."
// menu (the cell drawn inside a menu) and the account cell goes (the line above names it).
// A table without actions (fills, balances) ends in the account cell alone.
struct RowTail {
  std::function<void(size_t)> account;
  std::function<void(size_t, bool in_menu)> actions;
  float actions_width = 0;
};

// A table whose columns fit the width: the least important give way first, a cell too wide
// for its column ends in "..", and hovering a row shows what was cut or left out.

void table(const char* id, std::span<const Column> cols, size_t rows, const CellText& text, const CellColor& color = {},
           const RowTail* tail = nullptr) {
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
  const float width = ImGui::GetContentRegionAvail().x - style.ScrollbarSize;
  float core = 0;  // the four most important columns
  for (size_t c = 0; c < cols.size(); ++c)
    if (cols[c].rank <= 3) core += need[c];
  const float account_width = ImGui::CalcTextSize("KILLED").x + 2 * style.CellPadding.x;
  const bool acts = tail && tail->actions;
  const float full_tail =
      !tail ? 0 : account_width + 2 * style.CellPadding.x + (acts ? tail->actions_width + 2 * style.CellPadding.x : 0);
  const bool folded = acts && width - full_tail < core;
  const float actions_width = folded ? ImGui::CalcTextSize("...").x + 8 : acts ? tail->actions_width : 0;
  const float tail_width = !tail ? 0 : folded ? actions_width + 2 * style.CellPadding.x : full_tail;
  const std::vector<uint32_t> kept = fit_columns(need, rank, width - tail_width, 0);
  const int tail_columns = !tail ? 0 : folded || !acts ? 1 : 2;
  if (!ImGui::BeginTable(id, int(kept.size()) + tail_columns,
                         ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingStretchProp))
    return;
  for (uint32_t c : kept) ImGui::TableSetupColumn(cols[c].head, 0, need[c]);
  if (tail && !folded) ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, account_width);
  if (acts) ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, actions_width);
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
    if (tail) {
      ImGui::PushID(int(r));
      if (!folded) {
        ImGui::TableSetColumnIndex(int(kept.size()));
        tail->account(r);
      }
      ImGui::TableSetColumnIndex(int(kept.size()) + tail_columns - 1);
      if (!acts) {
      } else if (!folded) {
        tail->actions(r, false);
      } else {
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, style.FramePadding.y));
        if (ImGui::SmallButton("...")) ImGui::OpenPopup("row");
        ImGui::PopStyleVar();
        if (ImGui::BeginPopup("row")) {
          keep_popup_on_screen();
          tail->actions(r, true);
          ImGui::EndPopup();
        }
      }
      ImGui::PopID();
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

// An order action of a table row: it goes the panel's order road like any other
// (route, limits, the question unless one-click trading is on).
void queue_intent(App& app, uint64_t panel_id, const sdk::OrderIntent& intent) {
  UiAction a = ui_panel_command({}, panel_id);
  a.kind = UiActionKind::OrderAction;
  a.order = std::make_shared<sdk::OrderIntent>(intent);
  app.ui_actions.push_back(std::move(a));
}

void hover(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// A one-line field bound to `text`; true when Enter was pressed in it (`edited`: it changed).
bool row_field(const char* id, const char* hint, std::string& text, float width, bool& edited) {
  const std::string before = text;
  const bool enter = gui::string_field(id, hint, text, width, ImGuiInputTextFlags_EnterReturnsTrue);
  edited = text != before;
  return enter;
}

// A refusal in the look's error colour, darkened on a light theme until it reads on the
// menu it stands in (the colour of the text on an error fill is white on every theme).
void refusal(std::string_view text) {
  const uint32_t menu = ImGui::GetColorU32(ImGuiCol_PopupBg) | IM_COL32_A_MASK;
  ImGui::PushStyleColor(ImGuiCol_Text, ImU32(darken_for_contrast(current_theme_palette().status_bad, menu, menu)));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  log_control(text);
}

// What a row's buttons may send, and where the typed texts are kept.
struct RowContext {
  App& app;
  uint64_t panel;
  std::span<const core::Instrument> instruments;
  bool close_ok = false;  // closing orders (a killed account still closes out)
  bool add_ok = false;    // orders that add exposure
  RowActionTexts& texts;
};

// One field row of the More menu: the field, its button, and the refusal of its last submit.
// True when the menu should close (a message was queued).
bool more_field_row(RowContext& c, const PositionRow& p, uint8_t field, const char* hint, float width,
                    const char* button, bool enabled,
                    const std::function<std::expected<sdk::OrderIntent, std::string_view>(std::string_view)>& read) {
  std::string& text = c.texts.field_text_entry(c.panel, p.instrument, field);
  const ActionFieldKey key{c.panel, p.instrument, field};
  bool edited = false;
  ImGui::BeginDisabled(!enabled);
  const bool enter = row_field(field == 0 ? "##size" : field == 1 ? "##stop" : "##target", hint, text, width, edited);
  ImGui::SameLine();
  const bool click = ImGui::SmallButton(button);
  log_control(std::string(button) + " " + hint, enabled);
  ImGui::EndDisabled();
  if (edited) c.texts.field_refused.erase(key);
  bool sent = false;
  if (enabled && (enter || click)) {
    if (auto intent = read(text)) {
      queue_intent(c.app, c.panel, *intent);
      text.clear();
      c.texts.field_refused.erase(key);
      sent = true;
    } else {
      c.texts.field_refused[key] = true;
    }
  }
  // At the end of the row; the menu is kept on the screen as it widens for it.
  if (c.texts.field_refused.contains(key)) {
    ImGui::SameLine();
    refusal(field == 0 ? kTypeSize : kTypePrice);
  }
  return sent;
}

void position_more_menu(RowContext& c, const PositionRow& p, const ProtectionInfo& found) {
  bool close = false;
  ImGui::TextUnformatted("Close a size");
  close |= more_field_row(c, p, 0, "size", 80, "Close", true,
                          [&](std::string_view t) { return close_size_intent(c.instruments, p, t); });
  ImGui::Separator();
  if (ImGui::SmallButton("Flatten")) {
    queue_intent(c.app, c.panel, flatten_intent(p.instrument));
    close = true;
  }
  hover("Cancels this symbol's waiting orders, then closes the position at the market price");
  ImGui::Separator();
  for (const bool stop : {true, false}) {
    const ProtectionEntry& e = stop ? found.stop : found.target;
    ImGui::TextUnformatted(protection_label(c.instruments, p.instrument, stop, e).c_str());
    // Moving a stop or target only closes out; adding one is a new order.
    close |= more_field_row(c, p, stop ? 1 : 2, "price", 90, e.found ? "Move" : "Add", e.found || c.add_ok,
                            [&](std::string_view t) { return protection_intent(c.instruments, p, found, stop, t); });
  }
  if (close) ImGui::CloseCurrentPopup();
}

// A button of an actions cell, or its line when the cell is drawn inside a menu; true when clicked.
bool action_button(const char* label, bool enabled, bool in_menu, const char* help = nullptr) {
  bool clicked = false;
  if (in_menu) {
    clicked = ImGui::MenuItem(label, nullptr, false, enabled);
  } else {
    ImGui::BeginDisabled(!enabled);
    clicked = ImGui::SmallButton(label) && enabled;
    ImGui::EndDisabled();
    log_control(label, enabled);
    ImGui::SameLine();
  }
  if (help) hover(help);
  return clicked;
}

// The menu button of an actions cell ("More", "Change"), or its sub-menu inside a menu.
void action_menu(const char* label, bool enabled, bool in_menu, const char* help,
                 const std::function<void()>& contents) {
  if (in_menu) {
    if (ImGui::BeginMenu(label, enabled)) {
      contents();
      ImGui::EndMenu();
    }
    if (help) hover(help);
    return;
  }
  ImGui::BeginDisabled(!enabled);
  if (ImGui::SmallButton(label)) ImGui::OpenPopup(label);
  log_control(label, enabled);
  ImGui::EndDisabled();
  if (help) hover(help);
  if (ImGui::BeginPopup(label)) {
    keep_popup_on_screen();
    contents();
    ImGui::EndPopup();
  }
}

void position_actions(RowContext& c, const PositionRow& p, const ProtectionInfo& found, bool in_menu) {
  const int64_t size = p.qty == INT64_MIN ? INT64_MAX : (p.qty < 0 ? -p.qty : p.qty);
  const std::optional<int64_t> half = half_size(p.qty, instrument_lot(c.instruments, p.instrument));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, ImGui::GetStyle().FramePadding.y));
  if (action_button("Close", c.close_ok, in_menu, "Sells or buys the whole position at the market price"))
    queue_intent(c.app, c.panel, close_part_intent(p.instrument, size));
  if (action_button("Half", c.close_ok && half.has_value(), in_menu,
                    "Closes half of the position (rounded down to whole lots) at the market price"))
    queue_intent(c.app, c.panel, close_part_intent(p.instrument, *half));
  if (action_button("Reverse", c.add_ok, in_menu,
                    "Closes the position and opens the same size the other way, at the market price"))
    queue_intent(c.app, c.panel, reverse_intent(p.instrument));
  action_menu("More", c.close_ok, in_menu, "A size to close, Flatten, and the stop and the target of this position",
              [&] { position_more_menu(c, p, found); });
  ImGui::PopStyleVar();
}

void change_order_menu(RowContext& c, const OrderRow& o) {
  auto& [price, size] = c.texts.change_entry(c.panel, o.id);
  const std::pair<uint64_t, uint64_t> key{c.panel, o.id};
  bool edited = false, any = false;
  if (o.type != "Market") {
    ImGui::TextUnformatted("New price");
    row_field("##price", o.price.c_str(), price, 100, edited);
    any |= edited;
  }
  ImGui::TextUnformatted("New size");
  row_field("##size", o.quantity.c_str(), size, 100, edited);
  any |= edited;
  if (any) c.texts.change_refused.erase(key);
  if (ImGui::SmallButton("Change the order")) {
    if (auto intent = change_order_intent(c.instruments, o, price, size)) {
      queue_intent(c.app, c.panel, *intent);
      price.clear();
      size.clear();
      c.texts.change_refused.erase(key);
      ImGui::CloseCurrentPopup();
    } else {
      c.texts.change_refused[key] = true;
    }
  }
  if (c.texts.change_refused.contains(key)) refusal(kTypeChange);
}

void order_actions(RowContext& c, const OrderRow& o, bool in_menu) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, ImGui::GetStyle().FramePadding.y));
  // A killed account still cancels; a change moves exposure, which it can no longer send.
  if (action_button("Cancel", c.close_ok, in_menu)) queue_intent(c.app, c.panel, cancel_order_intent(o.id));
  action_menu("Change", c.add_ok, in_menu, "Change the price and / or the size of this waiting order",
              [&] { change_order_menu(c, o); });
  ImGui::PopStyleVar();
}

// "Cancel all": every waiting order of the panel's account, asked first like every order action.
void cancel_all_row(App& app, bool can_send, uint64_t panel_id) {
  ImGui::BeginDisabled(!can_send);
  if (ImGui::SmallButton("Cancel all")) queue_intent(app, panel_id, cancel_all_intent());
  ImGui::EndDisabled();
  log_control("Cancel all", can_send);
  hover("Cancels every waiting order of this account that Ostrevo placed");
}

// The row's badge in its colour; hovering names the account.
void account_cell(const std::string& badge, uint32_t color, const std::string& account) {
  ImGui::TextColored(ImColor(color | 0xFF000000u), "%s", badge.c_str());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s  %s", badge.c_str(), account.c_str());
}

float buttons_width(std::initializer_list<const char*> labels) {
  const ImGuiStyle& style = ImGui::GetStyle();
  float w = 0;
  for (const char* l : labels) w += ImGui::CalcTextSize(l).x + 2 * 4 + style.ItemSpacing.x;
  return w;
}

}  // namespace

bool accounts_view_draws(std::string_view kind) {
  return kind == "orders" || kind == "positions" || kind == "fills" || kind == "balances";
}

void tab_accounts_view(App& app, uint64_t panel_id, std::string_view kind, std::array<float, 4> rect) {
  const ThemePalette pal = current_theme_palette();
  const RouteColors colors = route_colors(pal);
  const std::vector<AccountSessionInfo> sessions = desk_sessions(app);
  const AccountHeader h = account_header(desk_panel_routes(app), sessions, panel_id, colors);
  // The log is copied before anything is drawn; its lock is held only for the copy.
  std::vector<FillRecord> paper_fills;
  if (kind == "fills" && !h.session && app.trade->fills) paper_fills = app.trade->fills->newest_first();
  // The buttons' words follow the rule their orders are sent by, for this panel's account.
  const bool one_click = !order_asks_first(app, panel_id, OrderActionKind::CancelAll);
  char id[40];
  std::snprintf(id, sizeof id, "qx-accounts%llu", (unsigned long long)panel_id);
  ImGui::SetCursorScreenPos(ImVec2(rect[0], rect[1]));
  ImGui::BeginChild(id, ImVec2(rect[2], rect[3]), false);  // no margin: the rows run from the rect's edge
  order_route_chooser(app, panel_id, std::nullopt);
  log_control("route chooser");
  account_tab_header(h, kind, one_click, pal);
  const std::optional<std::string> note = sending_note(h);
  if (kind == "orders" || kind == "positions") {
    if (note)  // in the card text colour, a step brighter than the body text, so it stands out
      ImGui::TextColored(ImColor(pal.card_text | 0xFF000000u), "%s", note->c_str());
    else if (h.badge.text == "PAPER")
      weak(
          "Exchanges connected for prices only (view only) have no positions or orders here: trade on the "
          "practice account.");
  }
  const auto& snap = app.engine_polls.position_snapshot;
  const std::vector<core::Instrument> instruments = instrument_list(app);
  // A live account's rows come from its session, the practice account's from the engine's snapshot.
  std::optional<AccountRows> live_rows;
  if (h.session)
    for (const auto& s : app.trade->sessions)
      if (s && s->id() == h.session->id) live_rows = s->rows();
  auto order_rows = [&] {
    if (live_rows) return collect_session_order_rows(*live_rows, h, instruments);
    return snap ? collect_account_rows(*snap, h, instruments) : std::vector<OrderRow>{};
  };
  RowContext ctx{app, panel_id, instruments, can_close_out(h), can_add_exposure(h), app.trade->row_texts};
  if (kind == "orders") {
    const auto rows = order_rows();
    if (rows.empty()) {
      weak(empty_account_text(kind, h));
    } else {
      cancel_all_row(app, ctx.close_ok, panel_id);
      static constexpr Column kCols[] = {{"Symbol", 0}, {"Side", 1},  {"Type", 5},  {"Size", 2},
                                         {"Filled", 6}, {"Price", 3}, {"Status", 4}};
      const RowTail tail{[&](size_t r) { account_cell(rows[r].badge, rows[r].badge_color, rows[r].account); },
                         [&](size_t r, bool in_menu) { order_actions(ctx, rows[r], in_menu); },
                         buttons_width({"Cancel", "Change"})};
      table(
          "acctw-ord", kCols, rows.size(),
          [&](size_t r, int c) {
            const OrderRow& o = rows[r];
            if (c == 6) return order_status_text(o);
            const std::string* t[] = {&o.symbol, &o.side, &o.type, &o.quantity, &o.filled, &o.price};
            return *t[c];
          },
          {}, &tail);
    }
  } else if (kind == "positions") {
    const std::map<uint32_t, int64_t> last = last_prices(app);
    const auto rows = live_rows ? collect_session_position_rows(*live_rows, h, instruments, last)
                      : snap    ? collect_position_rows(*snap, h, instruments, last)
                                : std::vector<PositionRow>{};
    if (rows.empty()) {
      weak(empty_account_text(kind, h));
    } else {
      // Each position's stop and target are the first closing orders of its symbol.
      const std::vector<OrderRow> orders = order_rows();
      // "Last" only on a panel wide enough for it; narrower tables keep their first columns.
      static constexpr Column kWide[] = {{"Symbol", 0}, {"Side", 1},    {"Size", 2},    {"Average", 3},
                                         {"Last", 6},   {"Unreal.", 4}, {"Realised", 5}};
      static constexpr Column kNarrow[] = {{"Symbol", 0},  {"Side", 1},    {"Size", 2},
                                           {"Average", 3}, {"Unreal.", 4}, {"Realised", 5}};
      const bool wide = last_column_shown(rect[2]);
      const std::span<const Column> cols = wide ? std::span<const Column>(kWide) : std::span<const Column>(kNarrow);
      auto column = [&](int c) { return wide || c < 4 ? c : c + 1; };  // the index in the wide table
      const RowTail tail{
          [&](size_t r) { account_cell(rows[r].badge, rows[r].badge_color, rows[r].account); },
          [&](size_t r, bool in_menu) { position_actions(ctx, rows[r], find_protection(orders, rows[r]), in_menu); },
          buttons_width({"Close", "Half", "Reverse", "More"})};
      table(
          "acctw-pos", cols, rows.size(),
          [&](size_t r, int c) {
            const PositionRow& p = rows[r];
            c = column(c);
            if (c == 5) return format_signed_money(p.unrealised);
            if (c == 6) return format_signed_money(p.realised);
            const std::string* t[] = {&p.symbol, &p.side, &p.size, &p.average, &p.mark};
            return *t[c];
          },
          [&](size_t r, int c) -> std::optional<ImU32> {
            c = column(c);
            if (c != 5 && c != 6) return std::nullopt;
            const int64_t v = c == 5 ? rows[r].unrealised : rows[r].realised;
            if (v == 0) return std::nullopt;
            return ImU32(ImColor(v < 0 ? pal.negative : pal.positive));
          },
          &tail);
    }
  } else if (kind == "fills") {
    std::vector<FillRow> rows;
    if (live_rows) {
      rows = live_fill_rows(*live_rows, h, instruments);
    } else {
      rows.reserve(paper_fills.size());
      for (const FillRecord& f : paper_fills) rows.push_back(fill_row(f, h, instruments));
    }
    if (rows.empty()) {
      weak(empty_account_text(kind, h));
    } else {
      static constexpr Column kCols[] = {{"Time", 5},  {"Symbol", 0}, {"Side", 1}, {"Size", 2},
                                         {"Price", 3}, {"Fee", 6},    {"P&L", 4}};
      const RowTail tail{[&](size_t r) { account_cell(rows[r].badge, rows[r].badge_color, rows[r].account); }, {}, 0};
      table(
          "acctw-fill", kCols, rows.size(),
          [&](size_t r, int c) {
            const FillRow& f = rows[r];
            const std::string* t[] = {&f.time, &f.symbol, &f.side, &f.quantity, &f.price, &f.fee, &f.pnl};
            return *t[c];
          },
          [&](size_t r, int c) -> std::optional<ImU32> {
            const FillRow& f = rows[r];
            if (c != 6 || f.pnl == "-") return std::nullopt;
            return ImU32(ImColor(f.pnl.starts_with('-') ? pal.negative : pal.positive));
          },
          &tail);
    }
  } else {
    // The paper account has a balance once the engine reported its first snapshot with a
    // trade; a live account shows its coins when its venue reports them.
    std::vector<BalanceRow> rows;
    const bool practice = h.badge.text == "PAPER";
    if (practice && snap && (!snap->positions.empty() || snap->realised_total != 0))
      rows = paper_balance_rows(h, snap->realised_total, snap->unrealised_total);
    else if (!practice && live_rows)
      rows = venue_balance_rows(h, live_rows->coins);
    if (rows.empty()) {
      weak(empty_account_text("balances", h));
    } else {
      static constexpr Column kPractice[] = {{"", 0}, {"Amount", 1}};
      static constexpr Column kVenue[] = {{"Coin", 0}, {"Total", 1}, {"Free", 2}, {"Held", 3}};
      const RowTail tail{[&](size_t r) { account_cell(rows[r].badge, rows[r].badge_color, rows[r].account); }, {}, 0};
      table(
          "acctw-bal", practice ? std::span<const Column>(kPractice) : std::span<const Column>(kVenue), rows.size(),
          [&](size_t r, int c) { return c == 0 ? rows[r].label : rows[r].values[size_t(c - 1)]; }, {}, &tail);
    }
  }
  ImGui::EndChild();
}

void account_tab_header(const AccountHeader& h, std::string_view kind, bool one_click, const ThemePalette& pal) {
  ImGui::TextColored(ImColor(h.badge.color), "%s", h.badge.text.c_str());
  ImGui::SameLine();
  ImGui::TextColored(ImColor(h.badge.color), "%s", h.name.c_str());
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
    // A label on its own background, not a button: the pointer resting on it leaves its
    // colours alone and Tab does not stop on it.
    const ImVec2 text = ImGui::CalcTextSize(last);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size(text.x + 2 * style.FramePadding.x, text.y);
    ImGui::Dummy(size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), pal.warning_fill, style.FrameRounding);
    dl->AddText(ImVec2(at.x + style.FramePadding.x, at.y), pal.warning_text, last);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "One-click trading is ON: these buttons send at once, with no question. Switch it off under any DOM or in "
          "Settings.");
  } else {
    ImGui::TextDisabled("each button asks first");
  }
}

}  // namespace qx::app
