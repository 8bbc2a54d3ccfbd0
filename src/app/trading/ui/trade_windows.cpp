// The trade desk's part of each frame: the answers of the engine (orders,
// the paper account, trades at a price), the "Turn on one-click trading?"
// window, the trade popups and the "Confirm order" window.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>

#include "app/app.hpp"
#include "app/chrome/layout_dialogs.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/panels/engine_polls.hpp"
#include "app/start/clock.hpp"
#include "app/trading/accounts.hpp"
#include "app/trading/numbers.hpp"
#include "app/trading/saturating.hpp"
#include "app/trading/ticket_model.hpp"
#include "app/trading/ticket_window.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/trading/trade_desk_impl.hpp"
#include "app/trading/trade_numbers.hpp"
#include "engine/api/engine_api.hpp"
#include "gui/faces.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using core::JsonValue;

ImVec4 color_of(uint32_t abgr) {
  return ImGui::ColorConvertU32ToFloat4(abgr | 0xFF000000u);
}

// Enter and Escape pressed in this frame, never a held key's repeat.
bool pressed_once(ImGuiKey key) {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false);
}

void take_answers(App& app) {
  TradeDesk& desk = *app.trade;
  const int64_t now = clock_now_ns();
  for (auto& h : desk.impl->order_replies) {
    auto answer = h.try_take();
    if (!answer) continue;
    h.reset();
    if (!*answer) {
      push_toast(app.toasts, desk.risk.refusal_text(oms::RejectReason::EngineUnavailable), now);
    } else if (const auto* refused = std::get_if<oms::OmsReject>(&**answer)) {
      push_toast(app.toasts, desk.risk.refusal_text(refused->reason), now);
    }
    desk.paper_rows.reset();
    desk.paper_asked_ns = 0;
    // A read already on its way may predate the fill: ask again behind the order.
    desk.impl->paper_request.reset();
    desk.paper_read_owed = true;
    engine_polls_order_answered(app.engine_polls);
  }
  std::erase_if(desk.impl->order_replies, [](const auto& h) { return !h; });
  if (!desk.impl->order_replies.empty()) app.toolkit.request_repaint_after(20'000'000);

  // The paper account, read again a second after the last read (and at once after an order).
  if (desk.impl->paper_request) {
    if (auto answer = desk.impl->paper_request.try_take()) {
      desk.impl->paper_request.reset();
      desk.paper_read_owed = false;
      if (*answer) {
        desk.paper_rows = account_rows_of(**answer);
        desk.impl->paper = std::move(**answer);
      }
    }
  } else if (now - desk.paper_asked_ns >= 500'000'000) {
    if (auto ctl = app.panel_control()) {
      desk.paper_asked_ns = now;
      desk.impl->paper_request = sdk::request_positions(*ctl);
    } else {
      desk.paper_read_owed = false;  // no engine to read: nothing more will come
    }
  }

  for (auto& [popup, h] : desk.impl->history_refreshes) {
    auto answer = h.try_take();
    if (!answer) continue;
    h.reset();
    if (*answer) {
      (**answer).popup = popup;
      (void)refresh_history_result(desk.history, std::move(**answer));
      continue;
    }
    // A failed refresh keeps what the popup shows; the next second asks again.
    for (TradesAtPriceResult& r : desk.history)
      if (r.popup == popup) {
        r.refreshing = false;
        r.answered_ns = now;
      }
  }
  std::erase_if(desk.impl->history_refreshes, [](const auto& e) { return !e.second; });
  if (!desk.impl->history_refreshes.empty()) app.toolkit.request_repaint_after(20'000'000);
}

// "Turn on one-click trading?" for the panel that asked.
void one_click_window(App& app) {
  TradeDesk& desk = *app.trade;
  if (!desk.one_click_request) return;
  const uint64_t panel = *desk.one_click_request;
  if (!app.panels.count(panel)) {
    desk.one_click_request.reset();
    return;
  }
  const OrderRoute route = panel_order_route(app, panel);
  bool real = false;
  if (route.kind == 1)
    for (const auto& s : desk.sessions)
      if (s && s->id() == route.session) real = s->real_account();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(460, 0));
  uint8_t answer = 2;
  if (ImGui::Begin(std::string(kConsentTitle).c_str(), nullptr,
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                       ImGuiWindowFlags_NoSavedSettings)) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(kConsentText.data(), kConsentText.data() + kConsentText.size());
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (real) {
      ImGui::PushTextWrapPos(0);
      ImGui::Checkbox(std::string(kLiveAckText).c_str(), &desk.one_click_live_ack);
      ImGui::PopTextWrapPos();
    }
    ImGui::Checkbox("Don't show this again", &desk.one_click_dont_show);
    ImGui::Spacing();
    const bool enabled = !real || desk.one_click_live_ack;
    if (!enabled) ImGui::BeginDisabled();
    if (ImGui::Button("  Turn on  ") && desk.consent_shown_frames > 0) answer = 1;
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    desk.consent_turn_on_rect = {lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
    if (!enabled) ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) answer = 0;
    const ImVec2 clo = ImGui::GetItemRectMin(), chi = ImGui::GetItemRectMax();
    desk.consent_cancel_rect = {clo.x, clo.y, chi.x - clo.x, chi.y - clo.y};
    // Escape cancels too; Enter answers nothing here, so a held Enter never turns one-click on.
    if (pressed_once(ImGuiKey_Escape)) answer = 0;
  }
  ImGui::End();
  ++desk.consent_shown_frames;
  if (answer == 2) return;
  const bool ack = desk.one_click_live_ack;
  desk.one_click_request.reset();
  desk.one_click_live_ack = false;
  if (answer != 1) return;
  if (desk.one_click_dont_show) {
    (void)shell::shell_settings_set_text(app.settings, "trading.one_click_hint_off", JsonValue::boolean(true));
    app.save_settings_json();
  }
  JsonValue patch = JsonValue::object();
  core::json_object_insert(patch, "one_click", JsonValue::boolean(true));
  apply_ui_action(app, ui_panel_patch(std::move(patch), panel));
  if (ack) desk.one_click_consent_given = true;
}

void trade_popups(App& app) {
  TradeDesk& desk = *app.trade;
  if (desk.history.empty()) return;
  const ThemePalette pal = current_theme_palette();
  const int64_t now = clock_now_ns();
  for (size_t i = 0; i < desk.history.size(); ++i) {
    TradesAtPriceResult& r = desk.history[i];
    if (!r.open) continue;
    // Sizes in the instrument's units as the popup was opened with them (8 decimals for an
    // unknown instrument), in the look's number detail.
    const auto size = [&](int64_t q) { return popup_size_text(q, r.request.qty_exp); };
    const TradePopupTexts t = trade_popup_texts(r.request.query.price, r.request.row_ticks,
                                                [&](int64_t p) { return popup_price_text(r.request, p); });
    const std::string ident = trade_popup_window_name(t.title, i, r.request);
    ImGui::SetNextWindowSize(ImVec2(420, 420), ImGuiCond_FirstUseEver);
    bool open = true;
    if (ImGui::Begin(ident.c_str(), &open, ImGuiWindowFlags_NoSavedSettings)) {
      const bool range = r.request.row_ticks > 1;
      const auto readable = [&](uint32_t c) { return darken_for_contrast(c, pal.panel_fill, pal.panel_fill); };
      ImGui::TextUnformatted(trade_popup_header(r, t.label).c_str());
      static constexpr const char* kSorts[] = {"Newest first", "Largest first", "Smallest first"};
      bool ask = false;
      for (uint8_t k = 0; k < 3; ++k) {
        if (k) ImGui::SameLine();
        const bool chosen = r.sort == k;
        if (chosen) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_ButtonActive));
        // The order already shown asks again too: a click always brings the list up to date.
        if (ImGui::SmallButton(kSorts[k])) {
          r.sort = k;
          ask = true;
        }
        if (chosen) ImGui::PopStyleColor();
      }
      ImGui::SameLine();
      ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
      ImGui::SameLine();
      ImGui::TextUnformatted("At least");
      ImGui::SameLine();
      char box[32];
      std::snprintf(box, sizeof box, "%s", r.min_size_text.c_str());
      ImGui::SetNextItemWidth(70);
      const bool typed = ImGui::InputText("##at-least", box, sizeof box);
      if (typed) r.min_size_text = box;
      if (typed || ImGui::IsItemDeactivated()) {
        const int64_t v = parse_at_least(r.min_size_text, r.request.qty_exp);
        if (v != r.min_size) {
          r.min_size = v;
          ask = true;
        }
      }
      if (r.error) ImGui::TextColored(color_of(readable(pal.status_pending)), "%s", r.error->c_str());
      ImGui::Separator();
      const int columns = range ? 5 : 4;
      if (ImGui::BeginTable(("hist-grid##" + std::to_string(r.popup)).c_str(), columns,
                            ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY)) {
        ImGui::TableSetupColumn("Time");
        if (range) ImGui::TableSetupColumn("Price");
        ImGui::TableSetupColumn("Size");
        ImGui::TableSetupColumn("Side");
        ImGui::TableSetupColumn("Exchange");
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableHeadersRow();
        for (const size_t k : trades_order(r.items, r.sort)) {
          const flow::FlowPrint& p = r.items[k];
          if (r.min_size > 0 && p.qty < r.min_size) continue;
          ImGui::TableNextRow();
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(format_time_of_day(p.time).c_str());
          if (range) {
            ImGui::TableNextColumn();
            const int64_t at = k < r.item_prices.size() ? r.item_prices[k] : r.request.query.price;
            ImGui::TextUnformatted(popup_price_text(r.request, at).c_str());
          }
          ImGui::TableNextColumn();
          ImGui::TextUnformatted(size(p.qty).c_str());
          ImGui::TableNextColumn();
          if (p.side == 1)
            ImGui::TextColored(color_of(readable(pal.positive)), "Bought");
          else if (p.side == 2)
            ImGui::TextColored(color_of(readable(pal.negative)), "Sold");
          else
            ImGui::TextDisabled("-");
          ImGui::TableNextColumn();
          const std::string_view venue = trade_venue_text(p.venue);
          ImGui::TextUnformatted(venue.data(), venue.data() + venue.size());
        }
        ImGui::EndTable();
      }
      // A new order or filter asks again in this frame, or as soon as the scan on its way answers.
      if (ask) r.requery = true;
    }
    ImGui::End();
    r.open = open;
    if (history_refresh_due(r, now)) refresh_trades_at_price(app, r);
  }
  std::erase_if(desk.history, [](const TradesAtPriceResult& r) { return !r.open; });
}

// The question's words, broken into lines at spaces only: a price such as 64,800.00
// never splits at its comma. The first line continues the badge's line (`first` wide).
void question_lines(std::string_view text, float first) {
  const float width = ImGui::GetContentRegionAvail().x + ImGui::GetCursorPosX() - ImGui::GetCursorStartPos().x;
  float room = first;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t space = text.find(' ', start + 1);
    if (space == std::string_view::npos) space = text.size();
    const std::string_view word = text.substr(start, space - start);
    if (!line.empty() && ImGui::CalcTextSize((line + std::string(word)).c_str()).x > room) {
      ImGui::TextUnformatted(line.c_str());
      room = width;
      line.clear();
      start += start < text.size() && text[start] == ' ' ? 1 : 0;  // no space at a line's start
      continue;
    }
    line += word;
    start = space;
  }
  if (!line.empty()) ImGui::TextUnformatted(line.c_str());
}

// "Confirm order": the pending question, Confirm or Cancel.
void confirm_window(App& app) {
  TradeDesk& desk = *app.trade;
  if (!desk.pending) return;
  PendingOrderConfirmation& p = *desk.pending;
  const ThemePalette pal = current_theme_palette();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(480, 0));
  uint8_t answer = 2;  // 2 none yet, 1 Confirm, 0 Cancel
  if (ImGui::Begin(std::string(kConfirmTitle).c_str(), nullptr,
                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                       ImGuiWindowFlags_NoSavedSettings)) {
    // The badge in the colour the account's badge has everywhere: the amber of a simulated
    // or real account (a colour that reads on the window), the red of a live or killed one.
    const RouteColors rc = route_colors(pal);
    const uint32_t badge_color = p.badge == "PAPER"                      ? rc.paper
                                 : p.badge == "SIM" || p.badge == "REAL" ? rc.warning
                                                                         : rc.live;
    ImGui::SetWindowFontScale(gui::font_scale_for_points(16));
    ImGui::TextColored(color_of(badge_color), "%s", p.badge.c_str());
    ImGui::SameLine(0, 0);
    question_lines(std::string_view(p.question).substr(std::min(p.badge.size(), p.question.size())),
                   ImGui::GetContentRegionAvail().x);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::Spacing();
    const std::string_view line = account_line(p.kind);
    if (p.kind == AccountKind::Paper)
      ImGui::TextWrapped("%.*s", int(line.size()), line.data());
    else {
      // Wrapped: the simulated broker's line is longer than the window. In the theme's
      // amber, which reads on light themes too (the warning text is white on every theme).
      ImGui::PushStyleColor(ImGuiCol_Text, color_of(pal.status_pending));
      ImGui::TextWrapped("%.*s", int(line.size()), line.data());
      ImGui::PopStyleColor();
    }
    ImGui::Checkbox("Don't ask again (one-click trading)", &desk.confirm_dont_ask_again);
    const bool needs_ack = p.kind == AccountKind::Real && (p.ack_flag || desk.confirm_dont_ask_again);
    if (needs_ack) {
      ImGui::PushTextWrapPos(0);
      ImGui::Checkbox(std::string(kLiveAckText).c_str(), &desk.confirm_one_click_consent);
      ImGui::PopTextWrapPos();
    }
    ImGui::Spacing();
    // Nothing answers a question in the frame it first shows: a click or an
    // Enter meant for what stood there before must not send it.
    const bool settled = p.shown_frames > 0;
    const bool enabled = !needs_ack || desk.confirm_one_click_consent;
    if (!enabled) ImGui::BeginDisabled();
    if (ImGui::Button("  Confirm  ") && settled) answer = 1;
    if (!enabled) ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) answer = 0;
    // Enter only when this window has the keyboard, pressed (not held) after the first frame.
    if (answer == 2 && enabled && settled && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        !ImGui::GetIO().WantTextInput && (pressed_once(ImGuiKey_Enter) || pressed_once(ImGuiKey_KeyPadEnter)))
      answer = 1;
    if (pressed_once(ImGuiKey_Escape)) answer = 0;
  }
  ImGui::End();
  ++p.shown_frames;
  if (answer == 2) return;
  PendingOrderConfirmation taken = std::move(*desk.pending);
  desk.pending.reset();
  const bool dont_ask = desk.confirm_dont_ask_again, ack = desk.confirm_one_click_consent;
  desk.confirm_dont_ask_again = false;
  desk.confirm_one_click_consent = false;
  if (answer == 0) return;
  if (ack) desk.one_click_consent_given = true;
  if (dont_ask)
    if (auto c = confirm_settings_of(app).confirm; c && *c) {
      (void)shell::shell_settings_set_text(app.settings, "trading.confirm", JsonValue::boolean(false));
      app.save_settings_json();
      desk.one_click_consent_given = false;
      sync_one_click_to_panels(app);
      if (ack) desk.one_click_consent_given = true;
    }
  // A question whose panel was closed meanwhile sends nothing; the toast says so, as the
  // window closes the same way after a sent order.
  if (!shell::layout_find_panel(app.layout, taken.panel)) {
    push_toast(app.toasts, std::string(kPanelClosedToast), clock_now_ns());
    return;
  }
  // The order goes only to the account the question named, and only while the
  // panel still routes there.
  if (panel_order_route(app, taken.panel) != taken.route) {
    push_toast(app.toasts, std::string(kRouteChangedToast), clock_now_ns());
    return;
  }
  if (!run_order_action(app, taken.panel, taken.action, taken.route))
    push_toast(app.toasts, "Nothing was sent: the account of this panel cannot be reached now.", clock_now_ns());
}

}  // namespace

namespace {

// What the ticket and the order road keep per panel goes with the panel.
void forget_closed_panels(App& app) {
  const auto gone = [&](const auto& entry) { return !app.panels.count(entry.first); };
  TicketUi& ui = ticket_ui(app);
  std::erase_if(ui.states, gone);
  std::erase_if(ui.rects, gone);
  std::erase_if(app.trade->panel_routes, gone);
}

}  // namespace

bool paper_orders_settled(const App& app) {
  if (!app.trade) return true;
  const TradeDesk& desk = *app.trade;
  return desk.impl->order_replies.empty() && !desk.paper_read_owed && !app.engine_polls.position_owed;
}

void trade_polls_phase(App& app) {
  take_answers(app);
  feed_trade_snapshots(app);
}

void one_click_phase(App& app) {
  forget_closed_panels(app);
  one_click_window(app);
  sync_one_click_to_panels(app);
}

void trade_history_phase(App& app) {
  trade_popups(app);
}

void order_confirm_phase(App& app) {
  confirm_window(app);
  layout_dialogs_phase(app);
}

}  // namespace qx::app
