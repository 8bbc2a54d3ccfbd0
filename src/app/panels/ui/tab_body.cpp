#include "app/panels/tab_body.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/accounts/accounts_app.hpp"
#include "app/app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/chrome/chrome.hpp"
#include "app/chrome/text_lines.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/commands.hpp"
#include "app/panel_menus/panel_menus.hpp"
#include "app/panels/event_card.hpp"
#include "app/panels/load_indicators.hpp"
#include "app/panels/panel_gpu.hpp"
#include "app/start/clock.hpp"
#include "app/trading/accounts_view.hpp"
#include "app/trading/ticket_window.hpp"
#include "app/trading/trade_desk.hpp"
#include "core/utf8.hpp"
#include "fund_ui/card_at.hpp"
#include "gui/faces.hpp"
#include "gui/keyboard_focus.hpp"
#include "gui/pointer.hpp"
#include "render/renderer.hpp"
#include "scene/style.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

// Composites one panel texture where ImGui paints the body; clipped like ImGui's own draws.
void composite_callback(const ImDrawList*, const ImDrawCmd* cmd);

// The look's error colour, so an error reads on a light theme as on a dark one.
ImU32 error_color() {
  return current_theme_palette().negative;
}

// A message centred in the body, each line on its own; a line too wide for the body breaks
// between words into lines of even length. `y` is the window-relative top of a one-line
// message; with `middle` a longer one is centred on the same middle, else it starts there.
void centred_text(const char* text, float body_x, float body_w, float y, ImU32 color, bool middle = true) {
  const std::string_view all(text);
  const auto lines = centred_text_lines(all, std::max(body_w - 16, 1.0f), [](std::string_view piece) {
    return ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x;
  });
  const float line_h = ImGui::GetTextLineHeight();
  if (middle) y -= (float(lines.size()) - 1) * line_h / 2;
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  for (const TextLine& line : lines) {
    ImGui::SetCursorPos(ImVec2(std::round(body_x + (body_w - line.width) / 2), std::round(y)));
    ImGui::TextUnformatted(all.data() + line.begin, all.data() + line.end);
    y += line_h;
  }
  ImGui::PopStyleColor();
}

// A state text of the body at its own size in points: centred as centred_text does.
void centred_text_at(float points, const char* text, float body_x, float body_w, float y, ImU32 color,
                     bool middle = true) {
  ImGui::SetWindowFontScale(gui::font_scale_for_points(points));
  centred_text(text, body_x, body_w, y, color, middle);
  ImGui::SetWindowFontScale(1.0f);
}

// What lies under a point: the front-most shown top-level window containing it
// (`own` is the root of the window the body is drawn in, so a dock's child
// windows count as the panel's own layer).
LayerUnder layer_at(const void* own, double x, double y) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  for (int i = g.Windows.Size - 1; i >= 0; --i) {
    const ImGuiWindow* w = g.Windows[i];
    if (!(w->Active || w->WasActive) || w->Hidden || w->IsFallbackWindow || (w->Flags & ImGuiWindowFlags_ChildWindow))
      continue;
    if (!w->OuterRectClipped.Contains(ImVec2(float(x), float(y)))) continue;
    if (w == own) return LayerUnder::Own;
    return (w->Flags & ImGuiWindowFlags_Tooltip) ? LayerUnder::Tooltip : LayerUnder::Other;
  }
  return LayerUnder::None;
}

// The pointer shape of a panel's cursor kind.
gui::PointerShape pointer_shape(sdk::PanelCursor c) {
  switch (c) {
    case sdk::PanelCursor::Hand:
      return gui::PointerShape::PointingHand;
    case sdk::PanelCursor::Grab:
      return gui::PointerShape::OpenHand;
    case sdk::PanelCursor::Grabbing:
      return gui::PointerShape::ClosedHand;
    case sdk::PanelCursor::Crosshair:
      return gui::PointerShape::Crosshair;
    case sdk::PanelCursor::ResizeH:
      return gui::PointerShape::ResizeH;
    case sdk::PanelCursor::ResizeV:
      return gui::PointerShape::ResizeV;
    case sdk::PanelCursor::Text:
      return gui::PointerShape::Text;
    case sdk::PanelCursor::NotAllowed:
      return gui::PointerShape::NotAllowed;
    default:
      return gui::PointerShape::Arrow;
  }
}

// Hands the panel its share of the frame's input and runs the hover logic; true when a
// primary click the panel left alone was released on it this frame.
bool route_input(App& app, uint64_t id, PanelSlot& slot, std::array<float, 4> r, float ppp, bool hovered,
                 bool settings_window) {
  if (!slot.host || !slot.host->panel || slot.failure) return false;
  sdk::Panel& panel = *slot.host->panel;
  // The panel's share of the frame's input: nothing that happened over another window.
  const ImGuiIO& io = ImGui::GetIO();
  std::vector<sdk::PanelEvent> events;
  panel_frame_input(app.frame_events, layer_at, ImGui::GetCurrentWindow()->RootWindow,
                    ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId), slot.pressed_buttons,
                    {r[0], r[1], r[0] + r[2], r[1] + r[3]}, ppp, slot.input, &panel, app.alt_once,
                    panel.wants_raw_pointer(), clock_now_ns() / 1'000'000, events);
  // A double click on what has a popover opens it; the panel never sees that double click.
  const auto hits = [&](float px, float py) { return popover_target_at(app, id, px, py).has_value(); };
  if (const auto at = take_double_click_popover(events, hits))
    panel_body_click(app, id, {r[0] + (*at)[0] / ppp, r[1] + (*at)[1] / ppp}, false, settings_window);
  bool left_alone = false;
  for (const sdk::PanelEvent& e : events) {
    auto reply = send_panel_message(app, id, e);
    left_alone |= primary_click_step(slot.primary_click, e, reply ? reply->tag : sdk::kResponseNothing);
    if (reply) change_panel_setting(app, id, std::move(*reply));
  }
  if (!slot.host || !hovered || !slot.input.inside) return left_alone;
  // Cursor and hover text at the pointer, in panel pixels.
  const float x = (io.MousePos.x - r[0]) * ppp, y = (io.MousePos.y - r[1]) * ppp;
  gui::set_pointer_shape(pointer_shape(slot.host->panel->cursor_at(x, y)));
  if (slot.input.drag == PanelInputState::Drag::None) {
    // A fundamentals row or figure card: a primary click pins its event card beside it.
    const auto fund_card = fund_ui::fund_card_at(*slot.host->panel, x, y);
    const auto card_beside_row = [&] {
      OpenEventCard open;
      open.content = fund_card->card;
      open.x = io.MousePos.x;
      open.y = io.MousePos.y;
      // The card pass later in this frame sees the release that opened it.
      open.opened_frame = app.frame_counter;
      open.anchor =
          std::array<float, 4>{r[0], r[1] + fund_card->top / ppp, r[0] + r[2], r[1] + fund_card->bottom / ppp};
      return open;
    };
    // An event mark of a chart or a watchlist row: its card beside the pointer while
    // no card is pinned; the same click pins it.
    const auto detail = fund_card ? std::nullopt : fund_ui::detail_card_at(*slot.host->panel, x, y);
    const auto card_at_pointer = [&](const sdk::EventCard& content) {
      OpenEventCard open;
      open.content = content;
      open.x = io.MousePos.x;
      open.y = io.MousePos.y;
      open.opened_frame = app.frame_counter;
      return open;
    };
    const bool clicked =
        ImGui::IsMouseReleased(ImGuiMouseButton_Left) && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) &&
        std::abs(io.MouseClickedPos[0].x - io.MousePos.x) + std::abs(io.MouseClickedPos[0].y - io.MousePos.y) < 5;
    if (clicked && fund_card) app.event_card = card_beside_row();
    if (clicked && detail) app.event_card = card_at_pointer(*detail);
    if (detail && !app.event_card) {
      app.hover_event_card = card_at_pointer(*detail);
      gui::set_pointer_shape(gui::PointerShape::PointingHand);
    }
    // While no card is pinned a fundamentals item shows its card: a What's coming row
    // beside the row (where a click pins it), any other item at the pointer.
    if (fund_card && !app.event_card) {
      app.hover_event_card = fund_card->calendar_row ? card_beside_row() : card_at_pointer(fund_card->card);
      gui::set_pointer_shape(gui::PointerShape::PointingHand);
    }
    // A fundamentals item's hover text is its card's text: while that card is on screen
    // (the hover card, or the item's own pinned card) the text would say it twice over it.
    const bool own_card_shown =
        fund_card && (!app.event_card || (app.event_card->anchor == card_beside_row().anchor &&
                                          app.event_card->content.title == fund_card->card.title));
    if (!own_card_shown) {
      // The hover text and, unless the text already tells the row's queue or blocks, the row's trades.
      const auto text = slot.host->panel->hover_text(x, y);
      if (text && !text->empty()) chrome_panel_hover_text(app, id, *text);
      (void)draw_trades_card(app, id, x, y, text ? std::string_view(*text) : std::string_view());
    }
    // A column header's help card once the pointer has rested on it.
    const auto card = help_card_at(slot.kind, slot.host->panel->hit_test(x, y));
    const ColumnHelpStep step =
        column_help_step(slot.column_help, card ? std::optional<uint32_t>(card->id) : std::nullopt, ImGui::GetTime());
    if (step.show)
      chrome_panel_column_help(app, id, card->text);
    else if (step.repaint_after_s > 0)
      app.toolkit.request_repaint_after(int64_t(step.repaint_after_s * 1e9));
  } else {
    slot.column_help = {};
  }
  return left_alone;
}

// Whether the body (the item just drawn, the body's area) was clicked this frame with the
// primary button: pressed and released on it without a drag.
bool body_primary_click() {
  const ImGuiIO& io = ImGui::GetIO();
  return ImGui::IsItemDeactivated() && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
         ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
         io.MouseDragMaxDistanceSqr[0] <= io.MouseDragThreshold * io.MouseDragThreshold;
}

constexpr float kLoadCardPadY = 10;
// The card's words are read from across the chart: 14 points whatever the interface's text size.
constexpr float kLoadCardTextPx = 14;

// The height of a load card's text `wrap` points wide.
float load_card_text_height(const std::string& text, float wrap) {
  return ImGui::GetFont()->CalcTextSizeA(kLoadCardTextPx, FLT_MAX, wrap, text.c_str()).y;
}

// The inside of a load card `width` points wide: the stage, the message, and
// the buttons; the press of one of them, if any.
std::optional<uint8_t> load_card_body(float width, const ChartLoadCard& state, bool in_progress, uint64_t panel) {
  ImGui::PushID(static_cast<int>(panel));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 24);
  ImGui::SetWindowFontScale(gui::font_scale_for_points(kLoadCardTextPx));
  ImGui::TextUnformatted(state.stage.c_str());
  if (!state.message.empty()) ImGui::TextDisabled("%s", state.message.c_str());
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopTextWrapPos();
  std::optional<uint8_t> press;
  if (!in_progress) {
    if ((state.buttons & kLoadCardTryAgain) && ImGui::Button("Try again")) press = kLoadTryAgain;
    if (state.buttons == (kLoadCardTryAgain | kLoadCardSignIn)) ImGui::SameLine();
    if ((state.buttons & kLoadCardSignIn) && ImGui::Button("Sign in to Schwab")) press = kLoadSignIn;
  }
  ImGui::PopID();
  return press;
}

// "Loading <name>…" at the bottom left while data is on its way; a chart's
// load card over a chart being prepared; a chart's notice at its top left.
void draw_load_indicators(App& app, uint64_t id, const PanelSlot& slot, std::array<float, 4> r) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ThemePalette pal = current_theme_palette();
  auto darker = [](uint32_t c, float f) {
    uint32_t out = 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) out |= uint32_t(float((c >> sh) & 0xFF) * f) << sh;
    return out;
  };
  if (auto p = pending_position(*slot.host)) {
    const auto& need = slot.host->needs[*p];
    const engine::PanelDataNeed* shown = slot.host->switch_needs ? &slot.host->switch_needs->first : nullptr;
    const std::string text = "Loading " + load_name(need, shown, app.layout.instruments) + "\xE2\x80\xA6";
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const auto box = loading_box_rect(r, quick_button_line(app, id, r), size.x, size.y);
    dl->AddRectFilled(ImVec2(box[0], box[1]), ImVec2(box[2], box[3]), darker(pal.raised_fill, 0.82f), 4);
    dl->AddText(ImVec2(box[0] + 7, box[1] + 3), ImGui::GetColorU32(ImGuiCol_TextDisabled), text.c_str());
    app.toolkit.request_repaint_after(100'000'000);
  }
  if (!slot.chart) return;
  ChartControls& cc = chart_controls(app);
  if (auto it = cc.load_states.find(id); it != cc.load_states.end()) {
    // A veil over the whole body, the card centred in its upper part.
    dl->AddRectFilled(ImVec2(r[0], r[1]), ImVec2(r[0] + r[2], r[1] + r[3]), darker(pal.raised_fill, 0.72f));
    const auto [x, y, w] = load_card_place(r);
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    char name[48];
    std::snprintf(name, sizeof name, "qx-load-card%llu", static_cast<unsigned long long>(id));
    // A child takes the height it is given: the card's is that of its lines.
    const ChartLoadCard& st = it->second;
    const ImGuiStyle& style = ImGui::GetStyle();
    float h = 2 * kLoadCardPadY + load_card_text_height(st.stage, w - 24);
    if (!st.message.empty()) h += style.ItemSpacing.y + load_card_text_height(st.message, w - 24);
    if (!st.in_progress && st.buttons != 0) h += style.ItemSpacing.y + ImGui::GetFrameHeight();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, kLoadCardPadY));
    if (ImGui::BeginChild(name, ImVec2(w, h), true,
                          ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                              ImGuiWindowFlags_NoScrollWithMouse)) {
      if (const auto press = load_card_body(w, st, st.in_progress, id)) {
        cc.load_request = {id, *press};
        if (*press == kLoadSignIn) app.ui_actions.push_back(ui_run_command("schwab.signin"));
      }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    if (st.in_progress) app.toolkit.request_repaint_after(250'000'000);
  }
  if (auto it = app.chart_notices.find(id); it != app.chart_notices.end()) {
    // Low in the plot, clear of the header's legend lines and chips above, of the price
    // axis and the "Now" button at the right, and of the loading line below it.
    const float wrap = std::max(120.0f, std::min(notice_wrap_width(r[2]), r[2] - 56 - 150));
    const ImVec2 size = ImGui::CalcTextSize(it->second.c_str(), nullptr, false, wrap);
    const ImVec2 at(r[0] + 56, std::max(r[1] + 34, r[1] + r[3] - 44 - size.y));
    dl->AddRectFilled(ImVec2(at.x - 3, at.y - 3), ImVec2(at.x + size.x + 3, at.y + size.y + 3),
                      darker(pal.raised_fill, 0.70f), 3);
    dl->AddText(nullptr, 0, at, ImGui::GetColorU32(ImGuiCol_TextDisabled), it->second.c_str(), nullptr, wrap);
  }
}

void composite_callback(const ImDrawList*, const ImDrawCmd* cmd) {
  const auto* c = static_cast<const PanelComposite*>(cmd->UserCallbackData);
  if (!c->renderer) return;
  panel_composite_draw(*c, cmd->ClipRect.x, cmd->ClipRect.y, cmd->ClipRect.z, cmd->ClipRect.w);
}

// A chart on live exchange data whose instrument has not traded since the start
// says why it has no candles yet, near its foot.
void draw_no_trade_note(App& app, uint64_t panel_id, ImVec2 local, float w, float h) {
  if (!app.trade || !app.connection || !app.connection->live) return;
  const ConnectedEngine& live = *app.connection->live;
  const auto index = shell::layout_panel_instrument(app.layout, panel_id);
  if (!index) return;
  std::string_view symbol;
  for (const core::Instrument& i : live.engine_instruments)
    if (i.id == *index) symbol = i.symbol.view();
  const auto note = no_trade_note(live.source == SourceKind::Live, app.trade->trades_seen.count, *index, symbol);
  if (!note) return;
  centred_text_at(14, note->c_str(), local.x, w, local.y + h - 40, ImGui::GetColorU32(ImGuiCol_TextDisabled), false);
}

// The value labels of a chart's compare overlays on their own scale, at the
// side of the price plot each overlay names, in the overlay's colour.
void draw_compare_axis_labels(const PanelSlot& slot, std::array<float, 4> r, float ppp) {
  const sdk::ChartPanel* chart =
      slot.host && slot.host->panel ? sdk::panel_as<sdk::ChartPanel>(*slot.host->panel) : nullptr;
  if (!chart) return;
  const sdk::CompareAxisLabels labels = sdk::compare_axis_labels(*chart);
  if (labels.plot_ready == 0 || labels.labels.empty()) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* font = ImGui::GetFont();
  constexpr float kSize = 11, kPadX = 3, kInset = 2;
  const uint32_t chip = (current_theme_palette().raised_fill & 0x00FFFFFFu) | 0xD0000000u;
  const float left = r[0] + labels.plot_x / ppp, right = r[0] + (labels.plot_x + labels.plot_w) / ppp;
  for (const sdk::CompareAxisLabel& l : labels.labels) {
    const ImVec2 size = font->CalcTextSizeA(kSize, FLT_MAX, 0, l.text.c_str());
    const float y = r[1] + l.y / ppp - size.y / 2;
    const float x = l.side == 0 ? left + kInset + kPadX : right - kInset - kPadX - size.x;
    dl->AddRectFilled(ImVec2(x - kPadX, y), ImVec2(x + size.x + kPadX, y + size.y), chip, 2);
    dl->AddText(font, kSize, ImVec2(x, y), l.color != 0 ? l.color | 0xFF000000u : current_theme_palette().text,
                l.text.c_str());
  }
}

}  // namespace

float ticket_height(float body_width, float tab_height, bool extra_buttons, bool bracket_row, float label_row) {
  const float bracket = bracket_row ? 26 : 0;
  if (body_width < 300 || tab_height < 560)
    return 152 + (extra_buttons ? 64 + std::max(label_row, 0.0f) : 26) + bracket;
  return 220 + 30 + 22 + bracket;
}

bool ticket_fits(float body_width, float body_height, float ticket) {
  return body_width > 200 && body_height > 120 + ticket;
}

std::string panel_failure_text(uint32_t failures, std::string_view error) {
  std::string text = failures <= kPanelMaxFailures
                         ? "This panel hit an error and will retry in a moment."
                         : "This panel hit an error and was paused. Re-open the tab to retry.";
  text += '\n';
  text += core::utf8_first_chars(error, 160);
  return text;
}

void panel_tab_body(App& app, uint64_t panel_id, std::array<float, 4> rect, bool live, bool settings_window) {
  const ImVec2 origin = ImGui::GetWindowPos();
  // Strips over the body: the panel's control strip when its layout asks for one (a DOM's
  // then carries the position row; without it the row stands alone), a DOM or tape with overlay feeds which feeds it
  // shows, and a broker chart how its data arrive.
  const auto take = [&](float taken) {
    if (taken <= 0) return;
    rect[1] += taken;
    rect[3] = std::max(rect[3] - taken, 1.0f);
  };
  const float strip = draw_panel_strip(app, panel_id, rect);
  take(strip);
  if (strip <= 0) take(draw_position_row(app, panel_id, rect));
  for (const auto row : {draw_feed_legend, broker_status_row}) take(row(app, panel_id, rect));
  const ImVec2 local(rect[0] - origin.x, rect[1] - origin.y);
  const float w = rect[2];
  float h = rect[3];
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, panel_id);
  if (!p && !is_tester_panel_id(panel_id)) {
    centred_text("This panel is not in the layout.", local.x, w, local.y + h / 2 - 8,
                 ImGui::GetColorU32(ImGuiCol_Text));
    return;
  }
  auto it = app.panels.find(panel_id);
  if (it == app.panels.end()) return;
  PanelSlot& slot = it->second;
  // A DOM gives the bottom of its tab to its order ticket; the body is what is left above it.
  const float ticket = panel_ticket_height(app, panel_id, w, h, h);
  h -= ticket;
  rect[3] = h;
  // The body senses clicks: a click makes the panel the focused one.
  char body_id[40];
  std::snprintf(body_id, sizeof body_id, "qx-body%llu", (unsigned long long)panel_id);
  ImGui::SetCursorPos(local);
  // It takes the keyboard focus too (Tab): pressed with Space or Enter, the panel is the focused one.
  const bool body_pressed = ImGui::InvisibleButton(
      body_id, ImVec2(std::max(1.0f, w), std::max(1.0f, h)),
      ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight | ImGuiButtonFlags_MouseButtonMiddle);
  ImGui::RenderNavHighlight(GImGui->LastItemData.Rect, GImGui->LastItemData.ID);
  const gui::TabAnchor body_anchor = gui::last_item_tab_anchor();
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left) || ImGui::IsItemClicked(ImGuiMouseButton_Right) ||
      ImGui::IsItemClicked(ImGuiMouseButton_Middle) || (body_pressed && GImGui->ActiveIdSource == ImGuiInputSource_Nav))
    app.focused_panel = panel_id;
  // A click opens the settings popover of what lies under it: a secondary click always, a
  // primary one on a panel that leaves its clicks to gestures and left this one alone
  // (below, once the panel has answered the click's events, clear of the quick button).
  const bool primary_click = body_primary_click();
  const bool raw = slot.host && slot.host->panel && slot.host->panel->wants_raw_pointer();
  if (ImGui::IsItemClicked(ImGuiMouseButton_Right) && click_asks_popover(1, raw))
    panel_body_click(app, panel_id, {ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y}, true, settings_window);
  const bool hovered = ImGui::IsItemHovered();
  const float ppp = ImGui::GetIO().DisplayFramebufferScale.x > 0 ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;

  if (slot.error) {
    const std::string text = "This panel could not start: " + *slot.error;
    centred_text_at(14, text.c_str(), local.x, w, local.y + h / 2 - 8, error_color());
    return;
  }
  if (accounts_view_draws(slot.kind)) {
    tab_accounts_view(app, panel_id, slot.kind, rect);
    return;
  }
  if (!slot.host) {
    centred_text_at(16, chrome_waiting_panel_text(app).c_str(), local.x, w, local.y + h / 2 - 8,
                    ImGui::GetColorU32(ImGuiCol_TextDisabled));
    return;
  }
  // Shown: the render pass paints this panel on this surface this frame.
  slot.shown_frame = app.frame_counter;
  if (!live) slot.resting_frame = app.frame_counter;
  slot.surface = -1;
  slot.shown_context = ImGui::GetCurrentContext();
  slot.rect = {rect[0], rect[1], rect[0] + w, rect[1] + h};
  slot.points_to_pixels = ppp;
  slot.body_tab_anchor = {body_anchor.window, body_anchor.item};
  if (app.paint.renderer && slot.has_target) {
    ImGuiIO& io = ImGui::GetIO();
    PanelComposite& c = app.paint.composites.emplace_back();
    c.renderer = app.paint.renderer.get();
    c.target = slot.target;
    c.px = {rect[0] * ppp, rect[1] * ppp, w * ppp, h * ppp};
    c.fb_height = int(io.DisplaySize.y * ppp);
    c.scale = ppp;
    c.timing = &app.paint.gpu_timing;
    c.fence = slot.fence.get();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddCallback(composite_callback, &c);
    dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
  }
  note_chart_heat_legend(app, panel_id, slot);
  if (slot.chart) draw_compare_axis_labels(slot, {rect[0], rect[1], w, h}, ppp);
  draw_load_indicators(app, panel_id, slot, rect);
  chart_drawing_toolbar(app, panel_id, slot, rect);
  // The market panels' bodies under a tint while the App asks for it.
  if (app.tint_market_panels &&
      (slot.kind == "dom" || slot.kind == "tape" || slot.kind == "chart" || slot.kind == "watchlist"))
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(rect[0], rect[1]), ImVec2(rect[0] + w, rect[1] + h),
                                              (current_theme_palette().accent & 0x00FFFFFFu) | (36u << 24));
  if (!slot.failure && slot.chart && render::shape_limit_hit()) {
    // The renderer drew only part of a scene that held more shapes than a panel draws.
    const char* cut = "Too many shapes to draw - showing part of the chart. Zoom in or lower the history.";
    ImGui::SetWindowFontScale(gui::font_scale_for_points(12));
    const ImVec2 size = ImGui::CalcTextSize(cut);
    ImGui::SetCursorPos(ImVec2(std::round(local.x + w - 8 - size.x), std::round(local.y + 30)));
    ImGui::TextUnformatted(cut);
    ImGui::SetWindowFontScale(1.0f);
  }
  if (slot.failure) {
    const std::string text = panel_failure_text(slot.failures, *slot.failure);
    centred_text_at(13, text.c_str(), local.x, w, local.y + 30, error_color(), false);
  }
  if (slot.chart) draw_no_trade_note(app, panel_id, local, w, h);
  if (ticket > 0) draw_order_ticket(app, panel_id, {rect[0], rect[1] + h, w, ticket}, h + ticket);
  draw_body_marks(app, panel_id, rect);
  // The pointer over the quick button is the button's, not the panel's.
  const std::array<float, 4> centre = quick_button_rect(app, panel_id, rect);
  // The panel leaves out what the button would cover: a new place paints it again.
  std::optional<std::array<float, 4>> cover;
  if (centre[2] > 0)
    cover = std::array<float, 4>{(centre[0] - rect[0]) * ppp, (centre[1] - rect[1]) * ppp, centre[2] * ppp,
                                 centre[3] * ppp};
  if (cover != slot.cover_px) {
    slot.cover_px = cover;
    slot.needs_paint = true;
  }
  const bool on_centre =
      centre[2] > 0 && slot.pressed_buttons == 0 &&
      ImGui::IsMouseHoveringRect(ImVec2(centre[0], centre[1]), ImVec2(centre[0] + centre[2], centre[1] + centre[3]));
  if (on_centre) return;
  const bool left_alone = route_input(app, panel_id, slot, rect, ppp, hovered, settings_window);
  if (primary_click && left_alone && click_asks_popover(0, raw))
    panel_body_click(app, panel_id, {ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y}, false, settings_window);
}

std::optional<std::string> no_trade_note(bool show, const std::map<uint32_t, uint64_t>& trades_seen,
                                         uint32_t instrument, std::string_view symbol) {
  const auto it = trades_seen.find(instrument);
  if (!show || it == trades_seen.end() || it->second != 0) return std::nullopt;
  return "No " + std::string(symbol) + " trade yet since the app started. The candles start with the first trade.";
}

void draw_panel_areas(App& app, std::array<float, 4> rect) {
  const float gap = 2.0f;
  for (const PanelArea& a : layout_panel_areas(app.layout.root, rect)) {
    const shell::DockPanel* p = shell::layout_find_panel(app.layout, a.id);
    if (!p) continue;
    ImGui::SetNextWindowPos(ImVec2(a.rect[0] + gap, a.rect[1] + gap));
    ImGui::SetNextWindowSize(ImVec2(std::max(1.0f, a.rect[2] - 2 * gap), std::max(1.0f, a.rect[3] - 2 * gap)));
    char id[48];
    std::snprintf(id, sizeof id, "##panel%llu", (unsigned long long)a.id);
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    if (p->link) {
      uint32_t color = shell::link_group_color(*p->link);
      for (const auto& g : app.layout.links)
        if (g.id == *p->link) color = g.color;
      dl->AddRectFilled(ImVec2(origin.x + 8, origin.y + 9), ImVec2(origin.x + 18, origin.y + 19), color, 2.0f);
      ImGui::SetCursorPosX(26);
    }
    ImGui::TextUnformatted(shell::panel_display_title(*p).c_str());
    ImGui::Separator();
    // The body: what is left of the window below the title row.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    panel_tab_body(app, a.id, {top.x, top.y, std::max(1.0f, avail.x), std::max(1.0f, avail.y)});
    ImGui::End();
  }
}

}  // namespace qx::app
