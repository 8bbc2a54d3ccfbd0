/*
 * Keeps the interface's current colour palette and wraps ImGui's widgets so that they hold minimum
 * sizes while the compact style is in force. The palette is a shared value behind a lock:
 * store_theme_palette replaces it and current_theme_palette hands out a copy. The size wrappers
 * mostly fall back to the plain toolkit call when the compact style is off. readable_label joins
 * both halves, drawing muted text in a colour that readable_color has checked against the panel
 * fill.
 */
#include "app/chrome/ui_style.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "app/chrome/chrome.hpp"
#include "scene/style.hpp"

namespace qx::app {
namespace {

// Readers share this lock and a store takes it alone, so nobody sees a half-written palette. Until
// the first store g_palette is empty and "midnight" stands in.
std::shared_mutex g_palette_lock;
std::optional<ThemePalette> g_palette;

// Turns 0xRRGGBB into the byte order ImGui uses by default, red lowest, with full alpha: 0x112233
// becomes 0xFF332211. The input's top byte is dropped.
uint32_t rgba_of(uint32_t rgb) {
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16) | 0xFF000000u;
}

// 5.6 as single precision sees it.
constexpr double kReadable = 5.59999966621399;

}  // namespace

// The values are matched to ThemePalette's fields by position, so this order must follow the
// struct's. Two colours swapped here would still compile. `up` and `down` each fill two places on
// purpose of the field order.
ThemePalette palette_from_theme(const scene::Theme& t) {
  return ThemePalette{rgba_of(t.text),
                      rgba_of(t.text_dim),
                      rgba_of(t.panel),
                      rgba_of(t.panel_alt),
                      rgba_of(t.faint),
                      rgba_of(t.border),
                      rgba_of(t.accent),
                      rgba_of(t.on_accent),
                      rgba_of(t.up),
                      rgba_of(t.on_up),
                      rgba_of(t.down),
                      rgba_of(t.on_down),
                      rgba_of(t.up),
                      rgba_of(t.warning),
                      rgba_of(t.down),
                      rgba_of(t.info),
                      rgba_of(t.pair1_fill),
                      rgba_of(t.pair1_text),
                      rgba_of(t.pair2_fill),
                      rgba_of(t.pair2_text),
                      rgba_of(t.pair3_fill),
                      rgba_of(t.pair3_text),
                      rgba_of(t.pair4_fill),
                      rgba_of(t.pair4_text),
                      rgba_of(t.control_accent),
                      rgba_of(t.control_hover),
                      uint8_t(t.light ? 1 : 0)};
}

ThemePalette look_palette(const scene::Theme* theme, const ChromeColors& c) {
  if (theme) return palette_from_theme(*theme);
  // The Custom look's own base colours reach the panels and the toolkit; the windows'
  // palette stays the built-in one of its lightness, whole.
  return palette_from_theme(*scene::theme_by_name(c.light ? "daylight" : "midnight"));
}

ThemePalette current_theme_palette() {
  {
    // The lock covers only the copy and is released before the fallback palette is built.
    std::shared_lock g(g_palette_lock);
    if (g_palette) return *g_palette;
  }
  return palette_from_theme(*scene::theme_by_name("midnight"));
}

void store_theme_palette(const ThemePalette& palette) {
  std::unique_lock g(g_palette_lock);
  g_palette = palette;
}

// Returns `wanted` if it stands out enough from `background`; otherwise moves it towards
// `fallback` in tenths and returns the first blend that does. That keeps the result as near to
// `wanted` as the steps allow.
uint32_t readable_color(uint32_t fallback, uint32_t wanted, uint32_t background) {
  if (contrast_ratio(wanted, background) >= kReadable) return wanted;
  // i is the share of `wanted` in tenths. With a fallback channel of 224 and a wanted one of 128,
  // i = 7 gives 224 - 96 * 0.7 = 156.8, rounded to 157.
  for (int i = 10; i >= 0; --i) {
    uint32_t blend = 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) {
      // Held as doubles because w - f can be negative, which would wrap in unsigned arithmetic.
      const double f = (fallback >> sh) & 0xFF, w = (wanted >> sh) & 0xFF;
      const double v = std::clamp(std::round(f + (w - f) * i / 10.0), 0.0, 255.0);
      blend |= uint32_t(v) << sh;
    }
    if (contrast_ratio(blend, background) >= kReadable) return blend;
  }
  // Reached when no blend passes, so the result is not certain to meet kReadable.
  return fallback;
}

// As with ImGui::BeginCombo, call EndCombo only when this returns true.
bool ui_begin_combo(const char* id, const char* preview, int flags) {
  // A size constraint given before the list replaces the toolkit's height in rows.
  if (compact_ui_in_force()) ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, kCompactUi.list_height));
  return ImGui::BeginCombo(id, preview, flags);
}

// In the compact style this is a checkbox built from ImGui's internals: reserve the space,
// register the item, handle the press, then draw. The label is part of the clickable area.
bool ui_checkbox(const char* label, bool* value) {
  if (!compact_ui_in_force()) return ImGui::Checkbox(label, value);
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (w->SkipItems) return false;
  const ImGuiStyle& st = ImGui::GetStyle();
  const ImGuiID id = w->GetID(label);
  // Leaves out a "##" suffix from what is measured and drawn, while the id above is made from the
  // whole label.
  const char* end = ImGui::FindRenderedTextEnd(label);
  const ImVec2 text = ImGui::CalcTextSize(label, end, false);
  const float box = kCompactUi.icon_width;
  const float line = std::max({kCompactUi.min_item_height, ImGui::GetFrameHeight(), text.y});
  const ImVec2 at = w->DC.CursorPos;
  // A label with no visible text adds neither text width nor spacing, but the item still gets the
  // minimum width.
  const float width = std::max(kCompactUi.min_item_width, box + (text.x > 0 ? st.ItemInnerSpacing.x + text.x : 0));
  const ImRect bb(at, ImVec2(at.x + width, at.y + line));
  // Text put after it on the same line sits on the line's middle, as beside a framed item.
  ImGui::ItemSize(bb, (line - ImGui::GetFontSize()) / 2);
  // False when the item is clipped. ItemSize has already moved the cursor by then, so the layout
  // below stays put while scrolling.
  if (!ImGui::ItemAdd(bb, id)) return false;
  bool hovered = false, held = false;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
  if (pressed) {
    *value = !*value;
    // Lets the caller's IsItemEdited and similar queries see the change, as with the toolkit's own
    // checkbox.
    ImGui::MarkItemEdited(id);
  }
  // Centres the box in the line: a line of 24 and a box of 14 would leave 5 above and below.
  const ImVec2 b0(at.x, at.y + (line - box) / 2);
  const ImRect box_bb(b0, ImVec2(b0.x + box, b0.y + box));
  ImGui::RenderNavHighlight(box_bb, id);
  ImGui::RenderFrame(box_bb.Min, box_bb.Max,
                     ImGui::GetColorU32(held && hovered ? ImGuiCol_FrameBgActive
                                        : hovered       ? ImGuiCol_FrameBgHovered
                                                        : ImGuiCol_FrameBg),
                     true, st.FrameRounding);
  // Drawn after the toggle, so the mark shows the new value in the same frame.
  if (*value) {
    const float inner = kCompactUi.icon_inner_width, pad = (box - inner) / 2;
    ImGui::RenderCheckMark(w->DrawList, ImVec2(b0.x + pad, b0.y + pad), ImGui::GetColorU32(ImGuiCol_CheckMark), inner);
  }
  if (text.x > 0)
    ImGui::RenderText(ImVec2(box_bb.Max.x + st.ItemInnerSpacing.x, at.y + (line - text.y) / 2), label, end);
  return pressed;
}

// Zero and negative widths pass unchanged, since ImGui gives them meanings of their own, such as a
// default size or a distance from the right edge.
float ui_item_width(float width) {
  return compact_ui_in_force() && width > 0 ? std::max(width, kCompactUi.min_item_width) : width;
}

float ui_item_height(float height) {
  return compact_ui_in_force() && height > 0 ? std::max(height, kCompactUi.min_item_height) : height;
}

namespace {

// The size the toolkit gives a framed item of `label` asked at (width, height), raised to
// the dense style's minimum.
ImVec2 dense_item_size(const char* label, float width, float height) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const ImVec2 text = ImGui::CalcTextSize(label, nullptr, true);
  const ImVec2 size =
      ImGui::CalcItemSize(ImVec2(width, height), text.x + 2 * st.FramePadding.x, text.y + 2 * st.FramePadding.y);
  return ImVec2(std::max(size.x, kCompactUi.min_item_width), std::max(size.y, kCompactUi.min_item_height));
}

// A button of `size` with its text on the middle: the padding above the text is what lines
// text put beside it up with the button's own.
bool dense_button(const char* label, ImVec2 size) {
  const float text = ImGui::CalcTextSize(label, nullptr, true).y;
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(ImGui::GetStyle().FramePadding.x, std::max(0.0f, (size.y - text) / 2)));
  const bool pressed = ImGui::Button(label, size);
  ImGui::PopStyleVar();
  return pressed;
}

}  // namespace

bool ui_button(const char* label, float width, float height) {
  if (!compact_ui_in_force()) return ImGui::Button(label, ImVec2(width, height));
  return dense_button(label, dense_item_size(label, width, height));
}

bool ui_small_button(const char* label) {
  if (!compact_ui_in_force()) return ImGui::SmallButton(label);
  // Measures without vertical padding, as ImGui::SmallButton does, so the height is the text's or
  // the minimum, whichever is larger.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0));
  const ImVec2 size = dense_item_size(label, 0, 0);
  ImGui::PopStyleVar();
  return dense_button(label, size);
}

// ImGui asserts that neither side of an invisible button is zero, and the size helpers pass zero
// through, so callers must give real sizes.
bool ui_invisible_button(const char* id, float width, float height, int flags, bool own_focus_ring) {
  const bool pressed = ImGui::InvisibleButton(id, ImVec2(ui_item_width(width), ui_item_height(height)), flags);
  // The toolkit paints no focus frame around an invisible button of its own accord.
  if (!own_focus_ring) ImGui::RenderNavHighlight(GImGui->LastItemData.Rect, GImGui->LastItemData.ID);
  return pressed;
}

bool ui_selectable(const char* label, bool selected, int flags, float width, float height) {
  if (!compact_ui_in_force() || (width == 0 && height == 0))
    return ImGui::Selectable(label, selected, flags, ImVec2(width, height));
  // Width 0 stays 0, which ImGui takes as the available row width; a height of 0 becomes the
  // minimum.
  const ImVec2 size(width == 0 ? 0 : ui_item_width(width), std::max(height, kCompactUi.min_item_height));
  // Centres the label vertically, since the row may now be taller than its text.
  ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(ImGui::GetStyle().SelectableTextAlign.x, 0.5f));
  const bool pressed = ImGui::Selectable(label, selected, flags, size);
  ImGui::PopStyleVar();
  return pressed;
}

bool ui_color_button(const char* id, uint32_t rgba, int flags, float width, float height) {
  return ImGui::ColorButton(id, ImGui::ColorConvertU32ToFloat4(rgba), flags,
                            ImVec2(ui_item_width(width), ui_item_height(height)));
}

void readable_label(std::string_view text) {
  const ThemePalette p = current_theme_palette();
  const uint32_t c = readable_color(p.text, p.text_muted, p.panel_fill);
  // In the small text size whatever the region's body size.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const float scale = w->FontWindowScale, now = ImGui::GetFontSize();
  // The font size already includes the window's scale, so dividing by it cancels that scale. With
  // a scale of 1.5, a size of 24 and a small size of 12, the new scale is 0.75, and the 16 base
  // comes out at 12.
  if (now > 0) ImGui::SetWindowFontScale(scale * kCompactUi.small_text / now);
  ImGui::PushStyleColor(ImGuiCol_Text, c);
  // Takes both ends of the text, so the view needs no terminating null and a percent sign is
  // printed as it is.
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  // The scale belongs to the window, so leaving it changed would shrink whatever is drawn next.
  ImGui::SetWindowFontScale(scale);
}

void store_ui_flag(ImGuiStorage& storage, unsigned id, bool value) {
  storage.SetBool(id, value);
}

}  // namespace qx::app
