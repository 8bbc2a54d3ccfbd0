// The order ticket under a DOM and the marks over trading panels' bodies. The
// rules (layout, texts, what each field and button queues) live in
// app/ticket; this file only lays out widgets and pushes the UI actions they
// produce. No button sends an order: each queues a panel command
// ("ticket.buy_market", "trade.flatten", ...) that the panel turns into an
// order action, which the order road confirms or sends.
#include "app/trading/ticket_window.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/app.hpp"
#include "app/chrome/chrome.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/shortcut_hints.hpp"
#include "app/panels/panel_input.hpp"
#include "app/panels/panel_outbox.hpp"
#include "app/panels/tab_body.hpp"
#include "app/start/clock.hpp"
#include "app/trading/accounts.hpp"
#include "app/trading/legend.hpp"
#include "app/trading/numbers.hpp"
#include "app/trading/trade_context.hpp"
#include "app/trading/trade_desk_impl.hpp"
#include "core/ladder.hpp"
#include "core/multifeed.hpp"
#include "gui/faces.hpp"
#include "gui/keyboard_focus.hpp"
#include "scene/nav/badge.hpp"
#include "scene/nav/price_scale.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "sdk/panels/dom/dom_captions.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "sdk/panels/tape/tape_panel.hpp"

namespace qx::app {
namespace {

sdk::DomPanel* dom_of(App& app, uint64_t id) {
  auto it = app.panels.find(id);
  if (it == app.panels.end() || !it->second.host || !it->second.host->panel || it->second.failure) return nullptr;
  return sdk::panel_as<sdk::DomPanel>(*it->second.host->panel);
}

TicketSpec dom_ticket_spec(const sdk::DomPanel& dom) {
  const sdk::DomTicketQuote q = sdk::dom_ticket_quote(dom.model());
  TicketSpec s;
  s.best_bid = q.best_bid;
  s.best_ask = q.best_ask;
  s.fallback_price = q.fallback;
  s.limit_price = q.ticket_price;
  s.quantity = q.order_size;
  s.instrument = q.instrument;
  s.one_click = q.one_click;
  s.bracket_on = dom.model().settings.use_bracket;
  s.bracket_row = true;
  s.working_orders = q.working_orders;
  return s;
}

sdk::ChartPanel* chart_of(App& app, uint64_t id) {
  auto it = app.panels.find(id);
  if (it == app.panels.end() || !it->second.host || !it->second.host->panel || it->second.failure) return nullptr;
  return sdk::panel_as<sdk::ChartPanel>(*it->second.host->panel);
}

// A chart trades from its ticket while it shows its order book beside the candles or
// the footprint: that is where its ticket price is picked and where it answers
// "Flatten" and "Cancel all"; otherwise it reports no ticket.
std::optional<TicketSpec> chart_ticket_spec(const sdk::ChartPanel& chart) {
  const sdk::ChartNavState& n = chart.parts().nav;
  const bool book_view = n.view_kind == sdk::ChartViewKind::Candle || n.view_kind == sdk::ChartViewKind::Footprint;
  if (!n.show_orderbook || !book_view || n.instrument == 0) return std::nullopt;
  TicketSpec s;
  s.best_bid = n.best_bid;
  s.best_ask = n.best_ask;
  const std::optional<sdk::TradeSnapshot>& orders = chart.parts().overlay.snapshot;
  if (orders && orders->last_price > 0) s.fallback_price = orders->last_price;
  s.limit_price = n.ticket_price;
  s.quantity = n.order_qty > 0 ? n.order_qty : std::max<int64_t>(n.app_order_size, 1);
  s.instrument = n.instrument;
  s.one_click = n.one_click;
  s.bracket_on = n.use_bracket;
  s.bracket_row = true;
  if (orders)
    s.working_orders =
        static_cast<uint32_t>(std::count_if(orders->orders.begin(), orders->orders.end(),
                                            [](const sdk::OverlayOrder& o) { return o.filled < o.quantity; }));
  return s;
}

// What the panel reports to its ticket: a DOM always, a chart while it trades, nothing else.
std::optional<TicketSpec> ticket_spec_of(App& app, uint64_t id) {
  // The tester's panels show a replayed market: an order from them would reach the live account.
  if (is_tester_panel_id(id)) return std::nullopt;
  if (const sdk::DomPanel* dom = dom_of(app, id)) {
    if (dom->model().settings.instrument == 0) return std::nullopt;
    return dom_ticket_spec(*dom);
  }
  if (const sdk::ChartPanel* chart = chart_of(app, id)) return chart_ticket_spec(*chart);
  return std::nullopt;
}

// The paper account's position in an instrument, from the snapshot the frame keeps fresh.
const oms::OmsPositionSnapshot* paper_position(const App& app, uint32_t instrument) {
  if (!app.engine_polls.position_snapshot) return nullptr;
  for (const oms::OmsPositionSnapshot& p : app.engine_polls.position_snapshot->positions)
    if (p.instrument_id == instrument && p.position != 0) return &p;
  return nullptr;
}

// A position text without what the account does not tell: "Long 2" of "Long 2 @ 100.50   Open P&L +1.00".
std::string unpriced(std::string text, bool priced) {
  if (!priced) text = text.substr(0, text.find(" @ "));
  return text;
}

uint32_t scale_rgb(uint32_t c, float f, uint32_t alpha) {
  uint32_t out = alpha << 24;
  for (int sh = 0; sh < 24; sh += 8) out |= uint32_t(std::lround(float((c >> sh) & 0xFF) * f)) << sh;
  return out;
}

uint32_t toward(uint32_t c, uint32_t to, float f) {
  uint32_t out = 0xFF000000u;
  for (int sh = 0; sh < 24; sh += 8) {
    const float a = float((c >> sh) & 0xFF), b = float((to >> sh) & 0xFF);
    out |= uint32_t(std::lround(a + (b - a) * f)) << sh;
  }
  return out;
}

// White or black, whichever reads better on `bg`.
uint32_t readable_text_color(uint32_t bg) {
  return qx::app::readable_text_color(bg, std::nullopt);
}

std::array<float, 4> last_item_rect() {
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  return {a.x, a.y, b.x - a.x, b.y - a.y};
}

void tooltip(const std::string& text) {
  if (!text.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text.c_str());
}

// A coloured order button: label over (large) or beside its price; true when clicked.
// The label in the interface face, the price in the monospace one (digits that keep their
// places as the price ticks); `price_at` gets where the price was drawn.
bool order_button(const TicketButton& b, bool large, uint32_t color, float w, float h,
                  std::array<float, 4>* price_at = nullptr) {
  const ThemePalette pal = current_theme_palette();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushID(b.command.c_str());
  ImGui::BeginDisabled(!b.enabled);
  const bool clicked = ImGui::InvisibleButton("##order", ImVec2(w, h)) && b.enabled;
  ImGui::EndDisabled();
  ImGui::PopID();
  ImGui::RenderNavHighlight(GImGui->LastItemData.Rect, GImGui->LastItemData.ID);
  const bool hovered = b.enabled && ImGui::IsItemHovered();
  const bool pressed = b.enabled && ImGui::IsItemActive();
  uint32_t fill = color;
  if (!b.enabled)
    fill = scale_rgb(color, 0.45f, 115);
  else if (pressed)
    fill = scale_rgb(color, 0.8f, 204);
  else if (hovered)
    fill = toward(color, pal.text, 0.14f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 end(at.x + w, at.y + h);
  dl->AddRectFilled(at, end, fill, 4);
  if (hovered) {
    dl->AddRect(at, end, (pal.text & 0x00FFFFFFu) | (140u << 24), 4, 0, 1);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  const uint32_t text = readable_text_color(fill | 0xFF000000u);
  ImFont* font = ImGui::GetFont();
  ImFont* mono = ui_mono_font();
  const float label_px = large ? 15 : 13;
  const ImVec2 ls = font->CalcTextSizeA(label_px, FLT_MAX, 0, b.label.c_str());
  const ImVec2 ps = mono->CalcTextSizeA(12, FLT_MAX, 0, b.price_text.c_str());
  ImVec2 price;
  if (large) {
    const float top = at.y + std::round((h - ls.y - ps.y) / 2);
    dl->AddText(font, label_px, ImVec2(std::round(at.x + (w - ls.x) / 2), top), text, b.label.c_str());
    price = ImVec2(std::round(at.x + (w - ps.x) / 2), top + ls.y);
  } else {
    const float gap = font->CalcTextSizeA(12, FLT_MAX, 0, "  ").x;
    const float x = std::round(at.x + (w - ls.x - gap - ps.x) / 2);
    dl->AddText(font, label_px, ImVec2(x, std::round(at.y + (h - ls.y) / 2)), text, b.label.c_str());
    price = ImVec2(x + ls.x + gap, std::round(at.y + (h - ps.y) / 2));
  }
  dl->AddText(mono, 12, price, text, b.price_text.c_str());
  if (price_at) *price_at = {price.x, price.y, ps.x, ps.y};
  tooltip(b.enabled ? b.tooltip : b.disabled_tooltip);
  return clicked;
}

void padlock_icon(ImDrawList* dl, float x, float y, bool locked, uint32_t color) {
  const ThemePalette pal = current_theme_palette();
  dl->AddRectFilled(ImVec2(x - 6, y - 1.5f), ImVec2(x + 6, y + 7.5f), color, 2);
  dl->AddCircleFilled(ImVec2(x, y + 3), 1.3f, scale_rgb(pal.panel_fill, 220.0f / 255.0f, 220));
  if ((color >> 24) == 0) return;
  const float lift = locked ? 0 : 4;
  ImVec2 pts[11];
  for (int i = 0; i <= 10; ++i) {
    const float a = float(M_PI) * (1.0f - float(i) / 10.0f);
    pts[i] = ImVec2(x + 3.5f * std::cos(a), y - 1.5f - lift - 3.15f * std::sin(a));
  }
  dl->AddPolyline(pts, 11, color, 0, 1.7f);
  if (!locked) dl->AddLine(pts[0], ImVec2(pts[0].x, y - 1.5f), color, 1.7f);
}

constexpr const char* kCenterLabel = "Center";
constexpr const char* kNowLabel = "\u25B6 Now";
// Kept clear under a chart's quick button: the time scale's labels.
constexpr float kBottomInset = 22;

BodyMarkLines body_lines(App& app, uint64_t id, std::array<float, 4> body) {
  std::optional<float> reserve;
  if (auto it = app.panels.find(id); it != app.panels.end() && it->second.host && it->second.host->panel)
    reserve = it->second.host->panel->bottom_reserve();
  const ImGuiIO& io = ImGui::GetIO();
  const float ppp = io.DisplayFramebufferScale.x > 0 ? io.DisplayFramebufferScale.x : 1.0f;
  return body_mark_lines(body[1], body[1] + body[3], reserve, ppp, kBottomInset);
}

struct TicketCtx {
  App& app;
  uint64_t id;
  const core::Instrument& inst;
  const TicketSpec& spec;
  TicketState& st;
  const TicketLayout& layout;
  std::string_view kind;  // the panel's kind: "dom" or "chart"
  float width;
  std::string route_label;
  uint32_t route_color;
  TicketRects& rects;
};

void queue_command(App& app, const std::string& command, uint64_t id) {
  app.ui_actions.push_back(ui_panel_command(command, id));
}

bool ends_in_digit(const std::string& t) {
  return !t.empty() && t.back() >= '0' && t.back() <= '9';
}

// What is left of the current line right of the last item, in points.
float line_rest() {
  return ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - ImGui::GetItemRectMax().x;
}

void size_row(TicketCtx& c) {
  ImGui::TextColored(ImColor(c.route_color), "%s", c.route_label.c_str());
  tooltip(std::string("Where the orders of this ") + (c.kind == "dom" ? "DOM" : "chart") +
          " go. Blue = paper (practice money), amber = simulated broker, red = live trading armed.");
  ImGui::SameLine();
  ImGui::TextUnformatted("Size");
  ImGui::SameLine();
  // Wide enough for the size it holds (a size in satoshis has eight decimals, a big one
  // has its whole digits too), up to what is left of the row.
  const float fit = ImGui::CalcTextSize(c.st.quantity_text.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x + 4;
  const float rest = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - ImGui::GetCursorScreenPos().x;
  ImGui::SetNextItemWidth(std::clamp(fit, 70.0f, std::max(70.0f, rest)));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s", c.st.quantity_text.c_str());
  const bool edited = ImGui::InputText("##qx-ticket-qty", buf, sizeof buf);
  c.st.quantity_text = buf;
  c.rects.size_box = last_item_rect();
  tooltip("How much every button below buys or sells.");
  if (ImGui::IsItemDeactivated() || (edited && ends_in_digit(c.st.quantity_text))) {
    if (auto size = ticket_size_edit(c.st.quantity_text, c.spec.quantity, c.inst)) {
      c.st.quantity_value = *size;
      c.app.ui_actions.push_back(ui_panel_patch(order_size_patch(c.kind, *size, c.st.quantity_text), c.id));
    }
  }
  const auto sizes = quick_sizes(c.app.settings, c.inst.qty_exp);
  for (const auto& [token, value] : sizes) {
    const float w = ImGui::CalcTextSize(token.c_str()).x + 8;
    // Only the quick sizes that fit whole on the line are offered.
    if (line_rest() < w + 4) break;
    ImGui::SameLine(0, 4);
    // Each size keeps 4 points of its own on both sides, so a picked size's
    // highlight never touches the next one's digits.
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    const bool picked = ImGui::Selectable(token.c_str(), value == c.spec.quantity, 0, ImVec2(w, 0));
    ImGui::PopStyleVar();
    if (&token == &sizes.front().first) c.rects.quick_first = last_item_rect();
    if (picked) {
      c.st.quantity_text = token;
      c.st.quantity_value = value;
      c.app.ui_actions.push_back(ui_panel_patch(order_size_patch(c.kind, value, token), c.id));
    }
    tooltip("Set the size to " + token);
  }
}

void button_row(TicketCtx& c, int row, float h) {
  const ThemePalette pal = current_theme_palette();
  const auto b = ticket_row_buttons(row, c.layout.compact, c.spec, c.inst);
  const bool large = row == 0 && !c.layout.compact;
  std::array<float, 4> price_at{};
  if (order_button(b[0], large, pal.positive, c.layout.button_width, h, &price_at))
    queue_command(c.app, b[0].command, c.id);
  if (row == 0) {
    c.rects.buy_market = last_item_rect();
    c.rects.buy_market_price = price_at;
  }
  ImGui::SameLine(0, c.layout.spacing_x);
  if (order_button(b[1], large, pal.negative, c.layout.button_width, h)) queue_command(c.app, b[1].command, c.id);
}

void limit_row(TicketCtx& c) {
  const ThemePalette pal = current_theme_palette();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Price");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(c.layout.compact ? 70 : 90);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s", c.st.price_text.c_str());
  const bool edited = ImGui::InputTextWithHint("##qx-ticket-price", "click a price", buf, sizeof buf);
  c.st.price_text = buf;
  tooltip(c.kind == "dom"
              ? "The price for the two limit buttons. Click a price in the DOM's Buy or Sell column to fill "
                "it, or type one."
              : "The price for the two limit buttons. Click a price in the chart's order book to fill it, "
                "or type one.");
  if (ImGui::IsItemDeactivated() || (edited && ends_in_digit(c.st.price_text))) {
    if (auto e = ticket_price_edit(c.st.price_text, c.spec, c.inst)) {
      c.st.price_present = e->ticks.has_value();
      c.st.price = e->ticks.value_or(0);
      c.app.ui_actions.push_back(ui_panel_patch(ticket_price_patch(e->ticks), c.id));
    }
  }
  const auto b = ticket_limit_buttons(c.spec);
  // What is left of this line after the price box.
  const float rest = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - ImGui::GetItemRectMax().x;
  const float w = std::max(40.0f, std::floor((rest - 2 * c.layout.spacing_x) / 2));
  for (int k = 0; k < 2; ++k) {
    ImGui::SameLine(0, c.layout.spacing_x);
    const uint32_t fill = k == 0 ? pal.positive : pal.negative;
    // The theme's own text colour on buy (on sell) where it reads on the fill, else black or white.
    const uint32_t label = qx::app::readable_text_color(fill, k == 0 ? pal.positive_fill : pal.negative_fill);
    c.rects.limit_label[k] = label;
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, toward(fill, pal.text, 0.14f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, scale_rgb(fill, 0.8f, 204));
    ImGui::PushStyleColor(ImGuiCol_Text, label);
    ImGui::BeginDisabled(!b[k].enabled);
    if (ImGui::Button(b[k].label.c_str(), ImVec2(w, c.layout.limit_h)) && b[k].enabled)
      queue_command(c.app, b[k].command, c.id);
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    tooltip(b[k].enabled ? b[k].tooltip : b[k].disabled_tooltip);
  }
}

void position_row(TicketCtx& c) {
  const ThemePalette pal = current_theme_palette();
  const std::optional<RoutedPosition> p = route_position(c.app, c.id, c.spec.instrument);
  // The two buttons on the same line, at its right end; the position text gets what is left of it.
  const std::string cancel = cancel_all_label(c.spec.working_orders);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float buttons = ImGui::CalcTextSize("Flatten").x + ImGui::CalcTextSize(cancel.c_str()).x +
                        4 * style.FramePadding.x + style.ItemSpacing.x;
  const float room = ImGui::GetWindowContentRegionMax().x - ImGui::GetCursorPosX() - buttons - style.ItemSpacing.x;
  const std::string whole = p ? unpriced(ticket_position_text(p->size, p->cost, p->pnl, c.inst), p->priced)
                              : std::string("Flat: no position");
  const std::string shown = fitted_text(whole, room);
  if (p && p->priced)
    ImGui::TextColored(ImColor(p->pnl < 0 ? pal.negative : pal.positive), "%s", shown.c_str());
  else
    ImGui::TextUnformatted(shown.c_str());
  const std::string help =
      "Your position in this symbol on the account shown at the left, and its profit or loss at the last price.";
  tooltip(shown == whole ? help : whole + "\n" + help);
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - buttons));
  ImGui::BeginDisabled(!p);
  if (ImGui::Button("Flatten") && p) queue_command(c.app, "trade.flatten", c.id);
  ImGui::EndDisabled();
  tooltip(p ? hint_text(c.app.key_bindings, kHintTicketFlatten) : "There is no position to close.");
  ImGui::SameLine();
  ImGui::BeginDisabled(c.spec.working_orders == 0);
  if (ImGui::Button(cancel.c_str()) && c.spec.working_orders != 0) queue_command(c.app, "trade.cancel_all", c.id);
  ImGui::EndDisabled();
  tooltip(c.spec.working_orders != 0 ? hint_text(c.app.key_bindings, kHintTicketCancelAll) : "No orders are waiting.");
}

constexpr const char* kOneClickHelp =
    "One switch for the whole program. ON: every order action (Buy, Sell, a click on the Buy or Sell column, Cancel, "
    "Close, Reverse, moving an order) goes out at once, with no question. OFF (the default): each one asks you to "
    "confirm first, and clicks on the book only select prices.";

void one_click_switch(TicketCtx& c) {
  const ThemePalette pal = current_theme_palette();
  const bool on = c.spec.one_click;
  const uint32_t one_click = pal.status_pending;
  const uint32_t normal = ImGui::GetColorU32(ImGuiCol_Text);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(16, 18));
  padlock_icon(dl, at.x + 8, at.y + 9 - 2, !on, on ? one_click : normal);
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(ImColor(on ? one_click : normal), on ? "One-click trading: ON" : "One-click trading: OFF");
  tooltip(kOneClickHelp);
  ImGui::SameLine();
  const ImVec2 s = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("##qx-one-click", ImVec2(38, 20));
  qx::gui::frame_last_item_when_focused();
  c.rects.one_click = last_item_rect();
  tooltip(kOneClickHelp);
  const uint32_t track = on ? one_click : toward(pal.text_muted, pal.panel_fill, 0.35f);
  dl->AddRectFilled(s, ImVec2(s.x + 38, s.y + 20), track, 10);
  dl->AddRect(s, ImVec2(s.x + 38, s.y + 20), ImGui::GetColorU32(ImGuiCol_Border), 10, 0, 1);
  dl->AddCircleFilled(ImVec2(on ? s.x + 38 - 10 : s.x + 10, s.y + 10), 7.5f, readable_text_color(track));
  if (!clicked) return;
  if (on) {
    core::JsonValue p = core::JsonValue::object();
    p.obj.emplace_back("one_click", core::JsonValue::boolean(false));
    c.app.ui_actions.push_back(ui_panel_patch(std::move(p), c.id));
  } else if (one_click_on_without_consent(c.app.settings, c.route_label)) {
    core::JsonValue p = core::JsonValue::object();
    p.obj.emplace_back("one_click", core::JsonValue::boolean(true));
    c.app.ui_actions.push_back(ui_panel_patch(std::move(p), c.id));
  } else {
    // The consent window decides; the switch itself does not move.
    ask_one_click_consent(c.app, c.id);
  }
}

}  // namespace

TicketUi& ticket_ui(App& app) {
  if (!app.ticket_ui) app.ticket_ui = std::make_unique<TicketUi>();
  return *app.ticket_ui;
}

std::optional<TicketSpec> panel_ticket_spec(App& app, uint64_t id) {
  return ticket_spec_of(app, id);
}

bool panel_has_ticket(App& app, uint64_t id) {
  return ticket_spec_of(app, id).has_value();
}

std::optional<RoutedPosition> route_position(App& app, uint64_t panel, uint32_t instrument) {
  const OrderRoute route = panel_order_route(app, panel);
  if (route.kind == 1)
    if (const std::shared_ptr<LiveAccountSession> session = route_session(app, route)) {
      // The session's own record: its size, its average and open profit where it keeps them.
      if (const std::optional<sdk::LiveAccountState> st = session->caption_state()) {
        for (const sdk::LivePosition& p : st->positions)
          if (p.instrument == instrument && p.size != 0) {
            RoutedPosition r;
            r.size = p.size;
            r.pnl = p.open;
            r.priced = p.average > 0 && std::isfinite(p.average);
            if (r.priced) r.cost = static_cast<__int128>(std::llround(static_cast<double>(p.size) * p.average));
            return r;
          }
        return std::nullopt;
      }
      for (const AccountPositionRow& p : session->rows().positions)
        if (p.instrument == instrument && p.quantity != 0) {
          RoutedPosition r;
          r.size = p.quantity;
          r.priced = false;
          return r;
        }
      return std::nullopt;
    }
  if (const oms::OmsPositionSnapshot* p = paper_position(app, instrument))
    return RoutedPosition{p->cost, p->position, p->unrealised, true};
  return std::nullopt;
}

namespace {

// The height the paper account's label takes in a compact ticket (its line and the rows' gap).
float paper_label_row(App& app, uint64_t id) {
  return paper_route_caption(app, id) ? ImGui::GetTextLineHeight() + 3 : 0;
}

}  // namespace

float panel_ticket_height(App& app, uint64_t id, float w, float h, float tab_height) {
  if (!panel_has_ticket(app, id)) return 0;
  auto& states = ticket_ui(app).states;
  auto it = states.find(id);
  const bool extra = it != states.end() && it->second.extra_buttons;
  // Extra rows that do not fit leave the compact ticket (and its toggle) in place
  // rather than taking the whole ticket off the panel.
  for (const bool rows : {extra, false}) {
    const float t = ticket_height(w, tab_height, rows, true, paper_label_row(app, id));
    if (ticket_fits(w, h, t)) return t;
  }
  return 0;
}

void draw_order_ticket(App& app, uint64_t id, std::array<float, 4> rect, float tab_height) {
  const std::optional<TicketSpec> reported = ticket_spec_of(app, id);
  if (!reported) return;
  const TicketSpec& spec = *reported;
  const core::Instrument& inst = app.panels.at(id).host->primary;
  TicketState& st = ticket_ui(app).states[id];
  // The ticket's own area: its strip of the body shrunk by 6 points left and
  // right and 4 top and bottom, under a line across the strip's full width.
  constexpr float kInsetX = 6, kInsetY = 4;
  const float inner_w = std::max(rect[2] - 2 * kInsetX, 1.0f);
  // Compact or whole by the body's width; the two button columns share the inner width.
  // The extra rows show only where the panel gave the ticket their room.
  const bool extra_shown =
      st.extra_buttons && rect[3] >= ticket_height(rect[2], tab_height, true, true, paper_label_row(app, id));
  TicketLayout layout = ticket_layout(rect[2], tab_height, extra_shown);
  layout.button_width = std::max(std::floor((inner_w - layout.spacing_x) * 0.5f), 40.0f);
  const ThemePalette pal = current_theme_palette();
  const AccountBadge badge = panel_account_badge(app, id, route_colors(pal));

  ImGui::SetCursorScreenPos(ImVec2(rect[0], rect[1]));
  char child[40];
  std::snprintf(child, sizeof child, "qx-ticket%llu", (unsigned long long)id);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kInsetX, kInsetY));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 2));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(layout.spacing_x, layout.spacing_y));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, pal.panel_fill_alt);
  ImGui::BeginChild(
      child, ImVec2(rect[2], rect[3]), false,
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGui::GetWindowDrawList()->AddLine(ImVec2(rect[0], rect[1] + 0.5f), ImVec2(rect[0] + rect[2], rect[1] + 0.5f),
                                      pal.border, 1.0f);
  // The fields' ids, asked before drawing: a field with keyboard focus keeps what the user types.
  const ImGuiID active = ImGui::GetActiveID();
  ticket_sync_texts(st, spec, inst, active != 0 && active == ImGui::GetID("##qx-ticket-qty"),
                    active != 0 && active == ImGui::GetID("##qx-ticket-price"));
  TicketRects& rects = ticket_ui(app).rects[id];
#ifdef QX_TEST_HOOKS
  // Window tests learn the ticket's size and form from the log.
  if (rects.area != rect || rects.compact != layout.compact)
    std::fprintf(stderr, "ticket panel=%llu w=%.1f h=%.1f compact=%d\n", (unsigned long long)id, rect[2], rect[3],
                 layout.compact ? 1 : 0);
#endif
  rects.area = rect;
  rects.compact = layout.compact;
  TicketCtx ci{app, id, inst, spec, st, layout, app.panels.at(id).kind, inner_w, badge.text, badge.color, rects};
  size_row(ci);
  // Under the route, what the paper account holds in the instrument and made today.
  if (const std::optional<sdk::AccountCaption> paper = paper_route_caption(app, id)) {
    const std::string whole = paper->position + "   " + paper->day;
    const std::string shown = fitted_text(whole, ImGui::GetContentRegionAvail().x);
    ImGui::TextColored(ImColor(readable_color(pal.text, pal.text_muted, pal.panel_fill_alt)), "%s", shown.c_str());
    if (shown != whole) tooltip(whole);
  }
  button_row(ci, 0, layout.market_h);
  button_row(ci, 1, layout.join_h);
  if (layout.take_and_limit) {
    button_row(ci, 2, layout.take_h);
    limit_row(ci);
  }
  if (layout.compact) {
    const bool no_room = st.extra_buttons && !extra_shown;
    ImGui::BeginDisabled(no_room);
    if (ImGui::Button(extra_shown ? "Fewer buttons" : "More buttons")) st.extra_buttons = !st.extra_buttons;
    ImGui::EndDisabled();
    rects.more = last_item_rect();
    if (no_room)
      tooltip("The panel is too short for more buttons: make it taller to show them.");
    else
      tooltip("Show or hide the take-at-the-price buttons and the price box.");
  }
  position_row(ci);
  if (spec.bracket_row) {
    const BracketTicks b = bracket_ticks(app.settings);
    bool on = spec.bracket_on;
    // A narrow ticket cuts the label with ".." rather than at the panel edge, and its hover
    // then opens with the whole label, so the two distances still read somewhere.
    const float box = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x;
    const std::string whole = bracket_label(b);
    const std::string label = fitted_text(whole, ImGui::GetContentRegionAvail().x - box);
    if (ImGui::Checkbox((label + "###qx-ticket-bracket").c_str(), &on))
      app.ui_actions.push_back(ui_panel_patch(bracket_patch(b, on), id));
    rects.bracket = last_item_rect();
    const std::string hint = hint_text(app.key_bindings, kHintTicketBracket);
    tooltip(label == whole ? hint : whole + "\n" + hint);
  }
  one_click_switch(ci);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

namespace {

// "Center" of a DOM, "▶ Now" of a chart: drawn over the picture and hit-tested by
// hand, so the body keeps its own input; the tab body holds the pointer back from the
// panel while it is over the button. Like any button it acts when a primary press that
// began on it ends on it.
void draw_quick_button(App& app, uint64_t id, std::array<float, 4> body) {
  const std::array<float, 4> r = quick_button_rect(app, id, body);
  if (r[2] <= 0) return;
  const bool dom = dom_of(app, id) != nullptr;
  char name[40];
  std::snprintf(name, sizeof name, "%s%llu", dom ? "qx-center" : "qx-now", (unsigned long long)id);
  const ImGuiID bid = ImGui::GetID(name);
  ImGuiStorage* held_store = ImGui::GetStateStorage();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 min(r[0], r[1]), max(r[0] + r[2], r[1] + r[3]);
  const bool over =
      ImGui::IsMouseHoveringRect(min, max) && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  bool held = held_store->GetBool(bid, false);
  if (over && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) held = true;
  if (held && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
    if (over) queue_command(app, dom ? "dom.center" : "chart.scroll_to_now", id);
    held = false;
  } else if (held && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    held = false;  // the release happened where this frame did not see it
  }
  held_store->SetBool(bid, held);
  const uint32_t text = ImGui::GetColorU32(ImGuiCol_Text);
  if (dom) {
    dl->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_Button), 3);
    const float mid = min.y + r[3] / 2;
    const ImVec2 ring(min.x + 12, mid);
    dl->AddCircle(ring, 4.5f, text, 0, 1.2f);
    dl->AddCircleFilled(ring, 1.6f, text);
    const ImVec2 ts = ImGui::CalcTextSize(kCenterLabel);
    dl->AddText(ImVec2(max.x - 8 - ts.x, mid - ts.y / 2), text, kCenterLabel);
    return;
  }
  // An ordinary button: the style's frame, its three states and its centred text.
  const ImGuiCol col = held && over ? ImGuiCol_ButtonActive : over ? ImGuiCol_ButtonHovered : ImGuiCol_Button;
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::RenderFrame(min, max, ImGui::GetColorU32(col), true, style.FrameRounding);
  const ImVec2 ts = ImGui::CalcTextSize(kNowLabel);
  const ImRect bb(min, max);
  // Centred across the whole 20 points: the frame's padding would leave the text too little height.
  ImGui::RenderTextClipped(ImVec2(min.x + style.FramePadding.x, min.y), ImVec2(max.x - style.FramePadding.x, max.y),
                           kNowLabel, nullptr, &ts, style.ButtonTextAlign, &bb);
}

// A hover text of several lines, one under the other, each wrapped at 420 points.
void text_lines_tooltip(const std::vector<std::string>& lines) {
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
  for (const std::string& line : lines) ImGui::TextUnformatted(line.c_str());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

}  // namespace

void draw_body_marks(App& app, uint64_t id, std::array<float, 4> body) {
  // The tester's chart and DOM show a replayed market and take no orders: a chip saying where
  // orders go, a one-click badge or the account's position would speak of another market.
  // They keep only their quick button.
  sdk::DomPanel* dom = is_tester_panel_id(id) ? nullptr : dom_of(app, id);
  const sdk::ChartPanel* chart = dom || is_tester_panel_id(id) ? nullptr : chart_of(app, id);
  if (!dom && !chart) {
    draw_quick_button(app, id, body);
    return;
  }
  const ThemePalette pal = current_theme_palette();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* font = ImGui::GetFont();
  const float left = body[0], top = body[1], right = body[0] + body[2], bottom = body[1] + body[3];
  const float line = body_lines(app, id, body).marks;
  // Account chip: once an account session exists, the account the orders go to.
  if (auto chip = account_chip(desk_panel_routes(app), desk_sessions(app), id, pal.status_pending, route_colors(pal))) {
    dl->AddRect(ImVec2(left, top), ImVec2(right, bottom), chip->color, 0, 0, 2);
    const ImVec2 ts = font->CalcTextSizeA(12, FLT_MAX, 0, chip->text.c_str());
    const ImVec2 max(right - 2, top + 2 + ts.y + 4);
    const ImVec2 min(max.x - ts.x - 12, top + 2);
    dl->AddRectFilled(min, max, chip->color, 2);
    dl->AddText(font, 12, ImVec2(min.x + 6, min.y + 2), readable_text_color(chip->color), chip->text.c_str());
  }
  const std::optional<TicketSpec> reported = dom ? std::optional(dom_ticket_spec(*dom)) : chart_ticket_spec(*chart);
  const uint32_t badge_fill = pal.warning_fill, badge_text = pal.warning_text;
  float label_bottom = line;
  if (reported && reported->one_click) {
    const char* t = "ONE-CLICK ON";
    const ImVec2 ts = font->CalcTextSizeA(12, FLT_MAX, 0, t);
    const ImVec2 min(left + 6, line - ts.y - 6), max(min.x + ts.x + 30, line);
    dl->AddRectFilled(min, max, badge_fill, 3);
    const float mid = (min.y + max.y) / 2;
    dl->AddCircleFilled(ImVec2(min.x + 12, mid - 2), 3, badge_text);
    dl->AddText(font, 12, ImVec2(min.x + 24, mid - ts.y / 2), badge_text, t);
    label_bottom = min.y - 4;
  }
  if (!dom) {
    draw_quick_button(app, id, body);
    return;
  }
  const TicketSpec& spec = *reported;
  if (const std::optional<RoutedPosition> p = route_position(app, id, spec.instrument)) {
    const std::string whole =
        unpriced(position_label_text(p->size, p->cost, p->pnl, app.panels.at(id).host->primary), p->priced);
    const uint32_t fill = p->pnl > 0 ? pal.positive : p->pnl < 0 ? pal.negative : pal.text_muted;
    // The label keeps clear of the ladder's prices and of the quick button; where that
    // leaves too little room it is left out (the status line under the rows says the same).
    float limit = right - 4;
    if (const auto q = quick_button_rect(app, id, body); q[2] > 0) limit = std::min(limit, q[0] - 4);
    const sdk::DomModel& m = dom->model();
    if (m.ladder.layout)
      for (uint32_t i = 0; i < m.ladder.layout->col_count; ++i)
        if (m.ladder.layout->col_kind[i] == core::kDomPrice)
          limit = std::min(limit, left + m.ladder.layout->col_x[i] / std::max(m.scale, 0.1f) - 2);
    std::string t = fitted_text(whole, limit - left - 6 - 14, 12);
    if (t != whole && t.size() < 10) t.clear();  // a stub says nothing the status line does not
    if (t.empty()) {
      draw_quick_button(app, id, body);
      return;
    }
    const ImVec2 ts = font->CalcTextSizeA(12, FLT_MAX, 0, t.c_str());
    const ImVec2 min(left + 6, label_bottom - ts.y - 6), max(min.x + ts.x + 14, label_bottom);
    dl->AddRectFilled(min, max, fill, 3);
    dl->AddText(font, 12, ImVec2(min.x + 7, min.y + 3), readable_text_color(fill), t.c_str());
  }
  draw_quick_button(app, id, body);
}

std::vector<FeedLegendRow> dom_legend_rows(const sdk::DomModel& m, uint32_t crossed_color) {
  const sdk::DomSettings& s = m.settings;
  if (s.overlay_feeds.empty()) return {};
  const sdk::CombinedBook& b = m.combined;
  if (s.combined_book && b.legend.size() > 1) {
    std::vector<MergeRecord> records;
    for (size_t i = 0; i < b.legend.size(); ++i) {
      const sdk::CombinedFeedEntry& e = b.legend[i];
      MergeRecord r;
      if (e.has_basis) r.diff_bp = e.value;
      r.label = core::feed_label(core::FeedRef{e.label, e.instrument, static_cast<core::VenueCode>(e.venue)});
      r.symbol = std::string(e.label.view());
      r.status = static_cast<uint8_t>(e.relation);
      r.book_kind = e.book_kind;
      r.color_index = static_cast<int32_t>(i);
      records.push_back(std::move(r));
    }
    return dom_merge_legend(records, b.colors, b.crossed, crossed_color);
  }
  // Feeds the ladder does not add together are drawn nowhere else: each takes its venue's
  // colour lightened by its place in the list.
  std::vector<LegendFeed> feeds;
  for (size_t i = 0; i < s.overlay_feeds.size(); ++i) {
    const core::FeedRef& f = s.overlay_feeds[i];
    feeds.push_back(
        {core::feed_label(f), scene::venue_badge_color(static_cast<uint8_t>(f.venue), i), static_cast<int32_t>(i)});
  }
  return dom_feed_legend(feeds);
}

std::vector<FeedLegendRow> tape_legend_rows(const sdk::TapeModel& m, const core::Instrument& inst) {
  const sdk::TapeSettings& s = m.settings;
  if (s.overlay_feeds.empty()) return {};
  std::vector<core::FeedRef> list;
  list.push_back(s.primary_feed.value_or(core::FeedRef{inst.symbol, inst.id, inst.venue}));
  list.insert(list.end(), s.overlay_feeds.begin(), s.overlay_feeds.end());
  // The colours of the tape's exchange tags: the first five feeds each their own, later ones the fifth's.
  std::array<uint8_t, 5> venues{};
  const size_t nv = std::min<size_t>(list.size(), venues.size());
  for (size_t i = 0; i < nv; ++i) venues[i] = static_cast<uint8_t>(list[i].venue);
  const std::array<uint32_t, 5> colors = scene::venue_badge_colors(std::span<const uint8_t>(venues.data(), nv));
  // One row per feed of the tape's feed list; the main feed is the tape's own and has none.
  // Each bullet is the colour of the feed's tag in the tape, which counts the main feed first.
  std::vector<LegendFeed> feeds;
  for (size_t i = 0; i < s.overlay_feeds.size(); ++i)
    feeds.push_back(
        {core::feed_label(s.overlay_feeds[i]), colors[std::min<size_t>(i + 1, 4)], static_cast<int32_t>(i)});
  return tape_feed_legend(feeds);
}

std::vector<FeedLegendRow> chart_legend_rows(const sdk::ChartPanel& chart) {
  const std::vector<sdk::CompareOverlay>& overlays = chart.state().settings.compare;
  const auto& series = chart.parts().compare.series;
  std::vector<CompareSeries> list;
  for (size_t k = 0; k < overlays.size(); ++k) {
    const sdk::CompareOverlay& o = overlays[k];
    CompareSeries c;
    c.name = core::feed_label(o.feed);
    c.currency = std::string(core::multifeed_split_symbol(o.feed.symbol.view()).quote.view());
    c.percent_mode = o.mode == 0;
    c.right = o.side == 1;
    // The colour the chart drew the line in when none was chosen.
    const auto& drawn = chart.state().compare_lines;
    c.color = o.color != 0 ? o.color : k < drawn.size() ? drawn[k].color : 0;
    c.id = k;
    const std::vector<sdk::ComparePoint>* pts = k < series.size() ? &series[k] : nullptr;
    c.waiting = !pts || pts->empty();
    if (!c.waiting) {
      const double first = pts->front().price, last = pts->back().price;
      if (first > 0 && std::isfinite(last)) c.change_pct = (last / first - 1) * 100;
      char buf[48];
      std::snprintf(buf, sizeof buf, "%.10g", last);
      c.last_price = buf;
    }
    list.push_back(std::move(c));
  }
  std::vector<FeedLegendRow> rows;
  for (const CompareLegendRow& r : compare_legend_rows(list))
    rows.push_back({r.label, r.color, r.tooltip, r.waiting, static_cast<int32_t>(r.id)});
  return rows;
}

float draw_feed_legend(App& app, uint64_t id, std::array<float, 4> body) {
  const ThemePalette pal = current_theme_palette();
  std::vector<FeedLegendRow> rows;
  if (sdk::DomPanel* dom = dom_of(app, id))
    rows = dom_legend_rows(dom->model(), pal.warning_fill);
  else if (sdk::Panel* p = built_panel(app, id)) {
    if (const auto* chart = sdk::panel_as<sdk::ChartPanel>(*p))
      rows = chart_legend_rows(*chart);
    else if (const auto* tape = sdk::panel_as<sdk::TapePanel>(*p))
      rows = tape_legend_rows(tape->model(), app.panels.at(id).host->primary);
  }
  if (rows.empty()) return 0;
  // One paragraph of text runs: per feed a bullet at size 22 in the feed's colour, its label
  // at size 11, then five spaces at size 14 before the next feed; the runs of a line share
  // their baseline, and a feed that does not fit on the line starts the next one. A label
  // longer than a whole line goes on over the next lines, broken between its words.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* font = ImGui::GetFont();
  constexpr float kBullet = 22, kLabel = 11, kGap = 14, kPad = 4;
  constexpr const char* kBulletText = "\xE2\x80\xA2 ";
  constexpr uint32_t kGapColor = IM_COL32(160, 160, 160, 255);
  const auto ascent = [&](float size) { return font->FontSize > 0 ? font->Ascent * size / font->FontSize : size; };
  const auto width = [&](float size, const char* t) { return font->CalcTextSizeA(size, FLT_MAX, 0, t).x; };
  const float bullet_w = width(kBullet, kBulletText), gap_w = width(kGap, "     ");
  const float kLine = kBullet;  // the tallest run of a line
  const float right = body[0] + body[2] - kPad;
  float x = body[0] + kPad, y = body[1] + 2;
  for (const FeedLegendRow& r : rows) {
    const float w = bullet_w + width(kLabel, r.label.c_str());
    if (x + w > right && x > body[0] + kPad) {
      x = body[0] + kPad;
      y += kLine;
    }
    const float baseline = y + ascent(kBullet);
    dl->AddText(font, kBullet, ImVec2(x, y), r.color != 0 ? r.color | 0xFF000000u : pal.text, kBulletText);
    const uint32_t text = r.dimmed ? pal.text_muted : pal.text;
    x += bullet_w;
    float line_base = baseline;
    for (size_t at = 0; at < r.label.size();) {
      // One word with the spaces after it; a word that passes the line's end starts the next.
      size_t end = r.label.find(' ', at);
      end = end == std::string::npos ? r.label.size() : r.label.find_first_not_of(' ', end);
      if (end == std::string::npos) end = r.label.size();
      const std::string word = r.label.substr(at, end - at);
      const size_t trimmed = word.find_last_not_of(' ');
      const float word_w = width(kLabel, word.substr(0, trimmed == std::string::npos ? 0 : trimmed + 1).c_str());
      if (x + word_w > right && x > body[0] + kPad) {
        x = body[0] + kPad;
        y += kLine;
        line_base = y + ascent(kBullet);
      }
      dl->AddText(font, kLabel, ImVec2(x, line_base - ascent(kLabel)), text, word.c_str());
      x += width(kLabel, word.c_str());
      at = end;
    }
    dl->AddText(font, kGap, ImVec2(x, line_base - ascent(kGap)), kGapColor, "     ");
    x += gap_w;
  }
  const float height = std::min(y + kLine + 2 - body[1], body[3]);
  if (ImGui::IsMouseHoveringRect(ImVec2(body[0], body[1]), ImVec2(body[0] + body[2], body[1] + height)) &&
      ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
    std::vector<std::string> lines;
    for (const FeedLegendRow& r : rows) lines.push_back(r.help);
    text_lines_tooltip(lines);
  }
  return height;
}

std::optional<sdk::AccountCaption> panel_account_caption(App& app, uint64_t id) {
  if (!dom_of(app, id)) return std::nullopt;
  const core::Instrument& inst = app.panels.at(id).host->primary;
  const OrderRoute route = panel_order_route(app, id);
  if (route.kind == 1) {
    // A live account: what its session knows; nothing while it cannot tell (never the paper account's).
    const std::shared_ptr<LiveAccountSession> session = route_session(app, route);
    if (!session) return std::nullopt;
    const std::optional<sdk::LiveAccountState> state = session->caption_state();
    if (!state) return std::nullopt;
    return sdk::account_state_caption(session->name(), *state, inst);
  }
  return paper_route_caption(app, id);
}

std::optional<sdk::AccountCaption> paper_route_caption(App& app, uint64_t id) {
  auto it = app.panels.find(id);
  if (it == app.panels.end() || !it->second.host || !app.trade) return std::nullopt;
  if (panel_order_route(app, id).kind == 1) return std::nullopt;
  const std::optional<engine::AccountSnapshot>& paper = app.trade->impl->paper;
  if (!paper) return std::nullopt;
  return sdk::paper_account_caption(paper_caption_state(*paper), it->second.host->primary, clock_now_ns());
}

bool trades_card_settled(const App& app) {
  if (!app.ticket_ui) return true;
  const TicketUi& ui = *app.ticket_ui;
  // A pointer that moved off the panels leaves its rest behind: only last frame's counts.
  if (!ui.rest.row || ui.rest_frame + 1 < app.frame_counter) return true;
  if (clock_now_ns() - ui.rest.since <= kTradesCardRestNs) return false;
  return !(app.trade && app.trade->impl->hover_reply);
}

namespace {

// The row whose trades the card lists: a ladder row of a DOM, or the price row of a
// chart's candle plot (its ticks per row wide) under the pointer.
struct HoverRow {
  uint32_t instrument = 0;
  int64_t price = 0;  // ticks, the row's first price
  uint32_t ticks = 1;
  uint8_t qty_exp = 0;
};

std::optional<HoverRow> hover_row_at(App& app, uint64_t id, float x, float y) {
  if (sdk::DomPanel* dom = dom_of(app, id)) {
    const sdk::DomModel& m = dom->model();
    const scene::PanelHit h = scene::dom_hit_test(m.ladder, x, y);
    if (h.kind != scene::PanelHitKind::Cell) return std::nullopt;
    return HoverRow{m.settings.instrument, h.price,
                    static_cast<uint32_t>(std::clamp<int64_t>(m.ladder.row_ticks, 1, UINT32_MAX)),
                    m.instrument.qty_exp};
  }
  auto it = app.panels.find(id);
  if (it == app.panels.end() || !it->second.host || !it->second.host->panel || it->second.failure) return std::nullopt;
  const auto* chart = sdk::panel_as<sdk::ChartPanel>(*it->second.host->panel);
  if (!chart) return std::nullopt;
  const sdk::ChartPanelState& st = chart->state();
  // With the crosshair off the chart follows no row under the pointer.
  if (st.settings.nav.crosshair == sdk::CrosshairMode::Off) return std::nullopt;
  if (st.mode != sdk::ChartMode::Candles || !st.candle.scale_valid || !st.candle.layout) return std::nullopt;
  const scene::CandleLayout& l = *st.candle.layout;
  if (x < l.pane_x || x >= l.pane_x + l.pane_w || y < l.header_h || y >= l.header_h + l.main_h) return std::nullopt;
  const std::optional<int64_t> row = chart_row_at(st.candle.scale, y, st.settings.data.ticks_per_row);
  if (!row) return std::nullopt;
  const int64_t n = std::clamp<int64_t>(st.settings.data.ticks_per_row, 1, 1'000'000);
  return HoverRow{st.instrument.id, *row, static_cast<uint32_t>(n), st.instrument.qty_exp};
}

}  // namespace

bool draw_trades_card(App& app, uint64_t id, float x, float y, std::string_view hover_text) {
  TicketUi& ui = ticket_ui(app);
  const std::optional<HoverRow> row =
      hover_text_allows_trades_card(hover_text) ? hover_row_at(app, id, x, y) : std::nullopt;
  if (!row) {
    ui.rest.row.reset();
    return false;
  }
  const int64_t now = clock_now_ns(), rest = kTradesCardRestNs;
  ui.rest_frame = app.frame_counter;
  if (!card_rest_step(ui.rest, id, row->price, row->ticks, x, y, now)) {
    app.toolkit.request_repaint_after(std::max<int64_t>(1, rest - (now - ui.rest.since)));
    return false;
  }
  const uint32_t tpr = row->ticks;
  const auto key = static_cast<uint64_t>(row->price);
  HoverTradesCache& c = ui.hover;
  const bool fresh = !c.present || c.panel != id || c.row_key != key || c.ticks_per_row != tpr;
  const auto detail = static_cast<uint8_t>(scene::number_detail_mode());
  std::vector<std::string> lines = hover_card_lines(c, id, key, tpr, row->qty_exp, detail);
  TradeDesk::Impl& impl = *app.trade->impl;
  if (fresh) request_hover_trades(app, id, row->instrument, row->price, tpr);
  if (impl.hover_reply) {
    if (auto answer = impl.hover_reply->reply.try_take()) {
      const HoverTradesAsk ask = {
          impl.hover_reply->panel, impl.hover_reply->row_price, impl.hover_reply->row_ticks, {}};
      impl.hover_reply.reset();
      // Only the answer for the row the card is keyed to fills it.
      if (*answer && ask.panel == c.panel && static_cast<uint64_t>(ask.row_price) == c.row_key &&
          ask.row_ticks == c.ticks_per_row) {
        const TradesAtPriceResult& r = **answer;
        c.trade_count = r.count;
        c.rows.clear();
        for (size_t i = 0; i < r.items.size() && i < kHoverCardTrades; ++i) {
          const flow::FlowPrint& p = r.items[i];
          c.rows.push_back({p.time, p.qty, static_cast<uint8_t>(p.side == 1 ? 1 : p.side == 2 ? 2 : 0)});
        }
        lines = hover_card_lines(c, id, key, tpr, row->qty_exp, detail);
#ifdef QX_TEST_HOOKS
        if (!lines.empty())
          std::fprintf(stderr, "trades card panel=%llu: %s\ntrades card panel=%llu ends: %s\n", (unsigned long long)id,
                       lines.front().c_str(), (unsigned long long)id, lines.back().c_str());
#endif
      }
    } else {
      app.toolkit.request_repaint_after(20'000'000);
    }
  }
  if (lines.empty()) return false;
  trades_card_tooltip(lines, panel_hover_text_box(int64_t(id)));
  return true;
}

void trades_card_tooltip(const std::vector<std::string>& lines, std::optional<std::array<float, 4>> hover_box) {
  // Under the panel's hover text when that shows too, never over it.
  if (hover_box) ImGui::SetNextWindowPos(ImVec2((*hover_box)[0], (*hover_box)[1] + (*hover_box)[3] + 4));
  ImGui::BeginTooltip();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 0)
      gui::strong_label(lines[i]);  // the heading
    else if (i + 1 == lines.size())
      ImGui::TextDisabled("%s", lines[i].c_str());  // the invitation, not a trade
    else
      ImGui::TextUnformatted(lines[i].c_str());
  }
  ImGui::EndTooltip();
}

float quick_button_line(App& app, uint64_t id, std::array<float, 4> body) {
  return body_lines(app, id, body).button;
}

std::array<float, 4> quick_button_rect(App& app, uint64_t id, std::array<float, 4> body) {
  auto it = app.panels.find(id);
  if (it == app.panels.end() || !it->second.host || it->second.failure) return {0, 0, 0, 0};
  const bool dom = dom_of(app, id) != nullptr;
  if (!dom && it->second.kind != "chart") return {0, 0, 0, 0};
  const float text = ImGui::CalcTextSize(dom ? kCenterLabel : kNowLabel).x + (dom ? 18 : 0);
  const float w = std::max(text + 20, 68.0f), h = 20;
  // Shown only on a body with room under and over it (and wider than 90).
  const float line = body_lines(app, id, body).button;
  if (body[3] <= body[1] + body[3] - line + 30 || body[2] <= 90) return {0, 0, 0, 0};
  const float y = line - h;
  // A chart's order book at the right edge holds sizes where the button would
  // sit: it moves left of the book, over the price scale as without the book.
  float right = body[0] + body[2];
  if (const sdk::ChartPanel* c = chart_of(app, id)) {
    const sdk::ChartPanelState& st = c->state();
    if (st.mode == sdk::ChartMode::Candles && st.candle.layout && st.candle.layout->book.shown == 1 &&
        st.candle.layout->book.placement == 0)
      right -= st.candle.layout->book.taken_w / std::max(st.candle.layout->scale, 0.1f);
  }
  if (right - 4 - w < body[0]) return {0, 0, 0, 0};
  return {right - 4 - w, y, w, h};
}

}  // namespace qx::app
