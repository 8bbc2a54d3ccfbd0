#pragma once
// The parts every settings card of a popover is drawn with, inside ui/: the queued
// patch, the card frame with its heading and reset link, the "More settings" fold,
// the full-width action row and plain buttons, and the cards drawn in files of
// their own (lists and instruments, the look editor).
#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/chrome/ui_style.hpp"
#include "app/commands/ui_action.hpp"
#include "app/settings/card_frame.hpp"
#include "app/settings/popover_cards.hpp"
#include "app/settings/row_widgets.hpp"
#include "core/json.hpp"
#include "gui/faces.hpp"
#include "gui/least_width.hpp"
#include "scene/appearance.hpp"

namespace qx::app {

inline constexpr float kHelpPt = kCompactUi.small_text;
inline constexpr float kAfterCard = 8;

inline void push_patch(std::vector<UiAction>& out, uint64_t panel, core::JsonValue patch) {
  out.push_back(ui_panel_patch(std::move(patch), panel));
}

// A card frame with its heading; true when "Reset to default" was pressed.
bool card_head(std::string_view title, std::string_view help, bool changed);
template <typename Body>
bool inline_card(std::string_view title, std::string_view help, bool changed, Body&& body) {
  ImGui::PushID(title.data(), title.data() + title.size());
  SettingsCardFrame frame;
  settings_card_begin(frame, ImGui::GetContentRegionAvail().x);
  const bool reset = card_head(title, help, changed);
  body();
  settings_card_end(frame);
  ImGui::PopID();
  ImGui::Dummy(ImVec2(0, kAfterCard));
  return reset;
}

// The dense look of menus for the cards of a menu entry, `width` wide at least; the caller's
// style comes back after.
template <typename Body>
void compact_menu_body(float width, Body&& body) {
  const CompactUiStyle dense;
  gui::least_width(width);
  body();
}

// A muted note under the cards (`readable_label`) that wraps at the rows' right edge, not past the card.
inline void card_note(std::string_view text) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + row_width());
  readable_label(text);
  ImGui::PopTextWrapPos();
}

// A full-width action row with its hover text (none when empty); true when pressed.
bool action_row(std::string_view label, std::string_view hover = {});

// A fold in an unfilled frame ("More settings" unless titled otherwise), closed at first,
// its id from the fold key; open, `lead` points of space come before its body, and `after`
// points follow its frame (a card's space; none for a fold that ends a card).
template <typename Body>
void more_fold(std::string_view key, Body&& body, std::string_view title = "More settings", float lead = 4,
               float after = kAfterCard) {
  SettingsCardFrame frame;
  settings_card_begin(frame, ImGui::GetContentRegionAvail().x, false, 6);
  const std::string id = "qx-more-fold" + std::string(key);
  ImGui::PushID(id.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool open = ImGui::TreeNodeEx(
      "fold", ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_SpanAvailWidth | ImGuiTreeNodeFlags_FramePadding,
      "%s", "");
  const ImVec2 r0 = ImGui::GetItemRectMin(), r1 = ImGui::GetItemRectMax();
  const float h = r1.y - r0.y;
  {
    const gui::StrongFace bold;
    const ImVec2 ts = text_size(title, 16, 0);
    paint_text(ImGui::GetWindowDrawList(), ImVec2(at.x + ImGui::GetTreeNodeToLabelSpacing(), at.y + (h - ts.y) / 2),
               ImGui::GetColorU32(ImGuiCol_Text), title, 16, 0);
  }
  row_item_note("fold:" + std::string(key), r0.x, r0.y, r1.x, r1.y);
  if (open) {
    if (lead > 0) ImGui::Dummy(ImVec2(0, lead));
    body();
  }
  ImGui::PopID();
  settings_card_end(frame);
  if (after > 0) ImGui::Dummy(ImVec2(0, after));
}

// Whether the last item was activated: the toolkit's click on it, or a primary click (a
// press and its release, not a drag) completed in this frame while the pointer is over it,
// wherever the toolkit placed that click: a button that moved under a resting pointer, or
// appeared under it, still acts. Over it means nothing else is drawn there (a menu open
// over the button takes the click for its own item, never for the button under it too).
inline bool card_item_activated(bool clicked) {
  if (clicked) return true;
  if (!ImGui::IsMouseReleased(ImGuiMouseButton_Left)) return false;
  const ImGuiIO& io = ImGui::GetIO();
  if (io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] > io.MouseDragThreshold * io.MouseDragThreshold) return false;
  return ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
}

// A plain button, logged for the tests; true when activated (`card_item_activated`).
inline bool plain_button(const char* label) {
  const bool pressed = card_item_activated(ui_button(label));
  row_item_note(label, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                ImGui::GetItemRectMax().y);
  return pressed;
}

// Lays the next button beside the last one while it fits in the card.
inline void flow(float right, const char* next) {
  const float w = ui_item_width(ImGui::CalcTextSize(next).x + 2 * ImGui::GetStyle().FramePadding.x);
  if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + w <= right) ImGui::SameLine();
}

// The columns of a tape or watchlist, a watchlist's symbols, and an instrument's exchange and defaults.
void columns_card(uint64_t panel, const core::JsonValue& settings, std::vector<UiAction>& out);
void watchlist_symbols_card(uint64_t panel, const core::JsonValue& settings, const std::vector<std::string>& symbols,
                            std::vector<UiAction>& out);
void asset_section(uint64_t panel, uint32_t asset, const PopoverContext& ctx, std::vector<UiAction>& out);

// A sample chart in the look, the full width and `height` tall; it takes no clicks.
void look_preview(const scene::CandleAppearance& a, float height);
// The look editor: the sample, themes, candle colours and thickness, background, save and share.
void look_section(uint64_t panel, const core::JsonValue& settings, std::vector<UiAction>& out);

}  // namespace qx::app
