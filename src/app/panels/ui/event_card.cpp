#include "app/panels/event_card.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "app/app.hpp"
#include "app/fundamentals/app_fund.hpp"
#include "app/settings/settings_bodies.hpp"
#include "app/start/clock.hpp"
#include "app/trading/ticket_model.hpp"

namespace qx::app {
namespace {

// The card's lines and buttons; what was pressed.
// Reminders are offered only while the fundamentals hub runs: a card never promises
// a reminder nobody sets; only https pages are opened.
EventCardFrame event_card_content(const sdk::EventCard& c, bool reminders) {
  EventCardFrame out;
  sdk::EventCard shown = c;
  std::erase_if(shown.actions, [&](const sdk::CardAction& a) {
    if (std::holds_alternative<sdk::CardRemind>(a)) return !reminders;
    if (const auto* link = std::get_if<sdk::CardOpenLink>(&a))
      return !(link->url.size() > 8 && link->url.starts_with("https://"));
    return false;
  });
  std::optional<sdk::CardAction> action;
  event_card_panel_body(out.close, action, shown);
  if (action) {
    if (const auto* remind = std::get_if<sdk::CardRemind>(&*action)) out.remind = remind->event_id;
    if (const auto* link = std::get_if<sdk::CardOpenLink>(&*action)) out.open_url = link->url;
  }
  return out;
}

}  // namespace

std::array<float, 2> event_card_place(const OpenEventCard& card, std::array<float, 4> screen) {
  if (!card.anchor) {
    // Just right of and above the pointer; a card that would pass the screen's right
    // edge opens left of the pointer instead, and one that would pass its bottom
    // rises, so that no line of it is ever cut off.
    const auto [sx0, sy0, sx1, sy1] = screen;
    float x = card.x + 8;
    if (x + kEventCardWidth > sx1 - 4) x = card.x - 8 - kEventCardWidth;
    x = std::max(std::min(x, sx1 - kEventCardWidth - 4), sx0 + 4);
    float y = std::max(card.y - 190, 8.0f);
    y = std::max(std::min(y, sy1 - kEventCardHeight - 4), sy0 + 8);
    return {x, y};
  }
  // The same rule, and the same card size, as the pinned fundamentals card beside its row.
  return fund_card_position(screen, *card.anchor);
}

bool event_card_closes(bool content_close, bool escape, std::optional<std::array<float, 2>> click_press,
                       std::array<float, 4> card_rect, bool opening_frame) {
  if (content_close || escape) return true;
  if (!click_press || opening_frame) return false;
  const auto [px, py] = *click_press;
  return px < card_rect[0] || px >= card_rect[2] || py < card_rect[1] || py >= card_rect[3];
}

void event_card_pass(App& app) {
  // The card of the row under the pointer, beside that row, while none is pinned: only
  // its lines, since the pointer leaving the row for a button would take it away.
  if (std::optional<OpenEventCard> hover = std::exchange(app.hover_event_card, std::nullopt);
      hover && !app.event_card) {
    const ImGuiIO& io = ImGui::GetIO();
    const auto place = event_card_place(*hover, {0, 0, io.DisplaySize.x, io.DisplaySize.y});
    ImGui::SetNextWindowPos(ImVec2(place[0], place[1]));
    ImGui::Begin("##qx-event-hover-card", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    (void)draw_event_card(hover->content, false);
    ImGui::End();
  }
  if (!app.event_card) return;
  const OpenEventCard card = *app.event_card;
  const ImGuiIO& io = ImGui::GetIO();
  const auto place = event_card_place(card, {0, 0, io.DisplaySize.x, io.DisplaySize.y});
  ImGui::SetNextWindowPos(ImVec2(place[0], place[1]));
  ImGui::Begin("##qx-event-card", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing);
  // Over every other window of the frame, as toasts are.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  // The keys go to the card as it opens, so that Tab reaches its buttons, unless a text
  // field is being typed in: the typing goes on there.
  if (ImGui::IsWindowAppearing()) {
    const ImGuiContext& g = *GImGui;
    if (g.ActiveId == 0 || g.ActiveId != g.InputTextState.ID) ImGui::FocusWindow(ImGui::GetCurrentWindow());
  }
  const EventCardFrame f = event_card_content(card.content, app_fund_runs(app));
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  ImGui::End();
  // A click of any button counts: a right click beside the card closes it as a left one does.
  std::optional<std::array<float, 2>> click;
  for (int b = 0; b < ImGuiMouseButton_COUNT && !click; ++b)
    if (ImGui::IsMouseReleased(b)) click = std::array<float, 2>{io.MouseClickedPos[b].x, io.MouseClickedPos[b].y};
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  if (f.open_url) app.open_url(*f.open_url);
  if (f.remind) push_toast(app.toasts, app_fund_remind_me(app, *f.remind), clock_now_ns());
  if (event_card_closes(f.close, escape, click, {pos.x, pos.y, pos.x + size.x, pos.y + size.y},
                        card.opened_frame == app.frame_counter))
    app.event_card.reset();
}

}  // namespace qx::app
