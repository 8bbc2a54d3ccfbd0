/*
 * Draws the rows of the settings cards with Dear ImGui and reports what the user changed through
 * return values. A typical row measures its label and help, reserves its whole rectangle, paints
 * the text, moves the cursor back inside to place the control, then restores the cursor to below
 * the row. Cards push their inner width and an open surface on stacks that rows read and that the
 * matching end call pops, so begin and end calls must pair in order. A flag in the window's state
 * storage tells the first row to leave out its separator. An optional log records what was drawn
 * and where.
 */
#include "app/settings/row_widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/chrome/ui_style.hpp"
#include "app/panels/link_change.hpp"
#include "app/settings/card_frame.hpp"
#include "gui/faces.hpp"
#include "gui/least_width.hpp"
#include "scene/style.hpp"

namespace qx::app {

namespace {

// Not owned: the vector must stay alive until set_row_item_log gets another one or null. Null
// turns recording off.
std::vector<RowItem>* g_log = nullptr;
std::vector<float> g_row_widths;  // the content widths of the open cards
// Per open surface: the window it lays out in and the item spacings its rows set there.
struct RowsSurface {
  ImGuiWindow* window = nullptr;
  int spacings = 0;
};
// A stack, since surfaces can nest. A choice row whose pills stand below it counts the spacing it
// leaves pushed in the top entry, and settings_rows_end pops that many.
std::vector<RowsSurface> g_rows_spacing;

constexpr float kLabelPt = kCompactUi.body_text, kHelpPt = kCompactUi.small_text,
                kResetCaptionPt = kCompactUi.small_text;
// The key is looked up in the current window's storage, so two windows keep separate flags under
// the same hash.
const ImGuiID kFirstRowId = ImHashStr("qx-settings-first-row");

ImVec4 v4(uint32_t c) {
  return ImGui::ColorConvertU32ToFloat4(c);
}

// Reads Dear ImGui's last-item data, so it must run right after the widget it describes, before
// another item is submitted.
void log_last_item(std::string_view text) {
  if (!g_log) return;
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  row_item_note(text, a.x, a.y, b.x, b.y, (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0);
}

// The text goes through "%s", so a percent sign in it is shown as it is and not read as a format.
void hover_text(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// The unit becomes part of a printf format, where a lone percent sign would start a conversion. A
// unit of "%" turns into "%%", so "%g%%" shows 50 as "50%".
std::string escape_percent(std::string_view unit) {
  std::string out;
  for (char c : unit) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// The label's colour: the pushed text colour when one is set, else the style's.
uint32_t label_color() {
  // GetColorU32 also applies the style's alpha, so a label inside a disabled block is dimmed with
  // its controls.
  return ImGui::GetColorU32(ImGuiCol_Text);
}

// A pill's width: its label with 14 on each side, at least an item's width.
float pill_width(std::string_view label) {
  return ui_item_width(text_width_15px(label) + 28);
}

// A pill: a 32-tall button with its label, the selected one in the accent colour.
bool pill(std::string_view label, bool selected, const ThemePalette& p, uint32_t pill_fill) {
  const float w = pill_width(label);
  const uint32_t fill = selected ? p.accent : pill_fill;
  ImGui::PushStyleColor(ImGuiCol_Button, v4(fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(selected ? fill : color_mix(fill, p.text, 0.08)));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, v4(selected ? fill : color_mix(fill, p.text, 0.14)));
  ImGui::PushStyleColor(ImGuiCol_Text, v4(selected ? p.accent_text : p.text));
  ImGui::PushStyleColor(ImGuiCol_Border, v4(p.border));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, selected ? 0.0f : 1.0f);
  // A string_view need not end in a zero, which the C string handed to the button needs, hence the
  // copy.
  const std::string text(label);
  const bool clicked = ui_button(text.c_str(), w, 32);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  log_last_item((selected ? "pill*:" : "pill:") + text);
  // A click on the pill that is already selected is swallowed, so true means a real change of
  // choice.
  return clicked && !selected;
}

}  // namespace

void row_item_note(std::string_view text, float x0, float y0, float x1, float y1, bool disabled) {
  if (g_log) g_log->push_back({std::string(text), x0, y0, x1, y1, disabled});
}

void set_row_item_log(std::vector<RowItem>* log) {
  g_log = log;
}

// A wrap of 0 measures the text without wrapping. Dear ImGui reads a null end pointer as
// "zero-terminated", so a view without data must not get here; the rows count an empty help as
// zero height instead.
ImVec2 text_size(std::string_view t, float size, float wrap) {
  return ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, wrap, t.data(), t.data() + t.size());
}

void paint_text(ImDrawList* d, ImVec2 pos, uint32_t color, std::string_view t, float size, float wrap) {
  if (t.empty()) return;
  d->AddText(ImGui::GetFont(), size, pos, color, t.data(), t.data() + t.size(), wrap);
  // The text is measured a second time just for the log, so drawing without a log doesn't pay for
  // it.
  if (g_log) {
    const ImVec2 s = text_size(t, size, wrap);
    row_item_note(t, pos.x, pos.y, pos.x + s.x, pos.y + s.y);
  }
}

void sized_label(std::string_view t, float size, uint32_t color, float wrap) {
  const float w = wrap > 0 ? wrap : row_width();
  const ImVec2 s = text_size(t, size, w);
  // The position is taken before Dummy, which moves the cursor on. Dummy reserves the space in the
  // layout, as painting into the draw list alone doesn't.
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(std::max(s.x, 1.0f), s.y));
  paint_text(ImGui::GetWindowDrawList(), p, color, t, size, w);
}

// Inside a card this is the innermost card's content width. With no card open, rows fill what is
// left of the window's content region.
float row_width() {
  return g_row_widths.empty() ? ImGui::GetContentRegionAvail().x : g_row_widths.back();
}

void settings_rows_begin() {
  g_rows_spacing.push_back({ImGui::GetCurrentWindow(), 0});
}

// Must run in the window where settings_rows_begin ran, because style pushes have to be popped in
// the window that made them. With no surface open it does nothing.
void settings_rows_end() {
  if (g_rows_spacing.empty()) return;
  if (g_rows_spacing.back().spacings > 0) ImGui::PopStyleVar(g_rows_spacing.back().spacings);
  g_rows_spacing.pop_back();
}

void settings_card_begin(SettingsCardFrame& c, float W, bool fill, float margin_y) {
  c.width = W;
  c.fill = fill;
  c.margin_y = margin_y;
  c.start = ImGui::GetCursorScreenPos();
  if (fill) {  // the fill goes under the rows: a channel of its own
    c.split.Split(ImGui::GetWindowDrawList(), 2);
    c.split.SetCurrentChannel(ImGui::GetWindowDrawList(), 1);
  }
  ImGui::SetCursorScreenPos(ImVec2(c.start.x + 14, c.start.y + margin_y));
  ImGui::BeginGroup();
  // The inner width leaves 14 on each side and 2 more, but never falls below 120: a card of 400
  // gives rows of 370, and one of 140 gives 120 rather than 110.
  g_row_widths.push_back(std::max(120.0f, W - 2 * 14 - 2));
  settings_rows_begin();
}

void settings_card_end(SettingsCardFrame& c) {
  // Unwinds in the reverse order of settings_card_begin. Spacings left by choice rows go first, so
  // the group closes under the spacing it was opened with.
  settings_rows_end();
  g_row_widths.pop_back();
  ImGui::EndGroup();
  // EndGroup makes the group the last item, so its rectangle gives the bottom of the rows. The
  // card's height is known only from here on.
  const float bottom = ImGui::GetItemRectMax().y + c.margin_y;
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ThemePalette p = current_theme_palette();
  const ImVec2 a = c.start, b(c.start.x + c.width, bottom);
  if (c.fill) {
    // The rows went into channel 1, so a fill drawn now into channel 0 ends up behind them once
    // Merge joins the channels in order. The border follows in the same channel and lies over the
    // fill.
    c.split.SetCurrentChannel(d, 0);
    d->AddRectFilled(a, b, color_mix(p.panel_fill, p.text, 0.05), 10);
  }
  d->AddRect(a, b, p.border, 10, 0, 1);
  if (c.fill) c.split.Merge(d);
  // The card's extent without an item spacing of its own under it: what follows stands
  // its own space under the card, no more.
  ImGui::SetCursorScreenPos(ImVec2(c.start.x, bottom));
  gui::least_width(c.width);
}

bool reset_to_default_button() {
  const ThemePalette p = current_theme_palette();
  const uint32_t tone = color_mix(p.panel_fill, p.text, 0.05);
  // The small caption takes the accent colour only when it reaches a contrast of 5.6 on the card's
  // tone; otherwise it falls back to the plain text colour.
  const uint32_t text = contrast_ratio(p.accent, tone) >= 5.6 ? p.accent : p.text;
  ImGui::PushStyleColor(ImGuiCol_Text, v4(text));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  const float scale = ImGui::GetCurrentWindow()->FontWindowScale;
  // GetFontSize already includes the window's scale, so dividing by it makes the result exactly
  // the caption size. With scale 2 and a current size of 32, a caption of 12 gives 2 * 12 / 32 =
  // 0.75, and the base size of 16 becomes 12. The old scale is put back after the button.
  ImGui::SetWindowFontScale(scale * kResetCaptionPt / ImGui::GetFontSize());
  const bool clicked = ui_small_button("Reset to default");
  ImGui::SetWindowFontScale(scale);
  ImGui::PopStyleColor(2);
  log_last_item("Reset to default");
  hover_text("Put every setting of this card back to its default");
  return clicked;
}

// The title line is reserved first and the reset button is laid over its right end, so a card's
// header is equally tall with and without the button. Returns true in the frame the button is
// clicked.
bool settings_card_header(std::string_view title, bool changed) {
  const float W = row_width();
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetFrameHeight();
  const ThemePalette p = current_theme_palette();
  ImGui::Dummy(ImVec2(W, h));
  {
    // The scope covers both measuring and painting the title, so its centring fits the face it is
    // drawn in, and ends before the reset caption is measured.
    const gui::StrongFace bold;
    const ImVec2 ts = text_size(title, 16, 0);
    paint_text(ImGui::GetWindowDrawList(), ImVec2(p0.x, p0.y + (h - ts.y) / 2), p.text, title, 16, 0);
  }
  bool clicked = false;
  if (changed) {
    const ImVec2 after = ImGui::GetCursorScreenPos();
    const float bw =
        ui_item_width(text_size("Reset to default", kResetCaptionPt, 0).x + 2 * ImGui::GetStyle().FramePadding.x);
    const float bh = ui_item_height(kResetCaptionPt);
    ImGui::SetCursorScreenPos(ImVec2(p0.x + W - bw, p0.y + (h - bh) / 2));
    // The button's caption is the same on each card, so the title goes into the ID to tell them
    // apart within one window.
    ImGui::PushID(title.data(), title.data() + title.size());
    clicked = reset_to_default_button();
    ImGui::PopID();
    // Takes back the cursor movement of the button, so the first row starts under the title line.
    ImGui::SetCursorScreenPos(after);
  }
  return clicked;
}

RowColors current_row_colors() {
  const ThemePalette p = current_theme_palette();
  RowColors c;
  // The same mix that settings_card_end fills the card with. The help colour is chosen for
  // contrast against it and the other tones build on it, so the two mixes must change together.
  c.card_tone = color_mix(p.panel_fill, p.text, 0.05);
  c.help = readable_color(p.text, p.text_muted, c.card_tone);
  c.separator = color_mix(c.card_tone, p.border, 0.7);
  c.hover = color_mix(c.card_tone, p.text, 0.05);
  c.pill = color_mix(c.card_tone, p.text, 0.06);
  return c;
}

// Reads and clears in one go, so a row must call it exactly once, in the window where the flag was
// set. A second call within one row would return false and bring a separator back.
bool ui_take_first_row_flag() {
  ImGuiStorage* s = ImGui::GetStateStorage();
  const bool v = s->GetBool(kFirstRowId, false);
  s->SetBool(kFirstRowId, false);
  return v;
}

void ui_set_first_row_flag() {
  store_ui_flag(*ImGui::GetStateStorage(), kFirstRowId, true);
}

void paint_row_separator(ImDrawList* d, float y, float x0, float x1) {
  d->AddLine(ImVec2(x0, y), ImVec2(x1, y), current_row_colors().separator, 1);
}

uint32_t choice_pill_fill() {
  return current_row_colors().pill;
}

float text_width_15px(std::string_view t) {
  return text_size(t, kLabelPt, 0).x;
}

// Leaves six colours and one style variable pushed. The matching pops are in
// unstyle_settings_widgets, whose counts must follow each push added or removed here.
void style_settings_widgets() {
  const ThemePalette p = current_theme_palette();
  const uint32_t tone = color_mix(p.panel_fill, p.text, 0.05);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, v4(color_mix(tone, p.text, 0.38)));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, v4(color_mix(tone, p.text, 0.5)));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, v4(color_mix(tone, p.text, 0.5)));
  ImGui::PushStyleColor(ImGuiCol_SliderGrab, v4(p.text));
  ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, v4(p.accent));
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, v4(p.accent));
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, 6);
}

namespace {
void unstyle_settings_widgets() {
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(6);
}

// Rows lay out without the style's vertical item spacing, so that one row's
// separator is the line between it and the row above.
void reserve(ImVec2 size) {
  // ItemSize adds the current vertical spacing to the cursor's advance, so the push needs to cover
  // just this call.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  ImGui::ItemSize(size);
  ImGui::PopStyleVar();
}

// The cursor along with the previous line's position and height, which SameLine works from.
// Restoring the cursor alone would let a later SameLine line up with the row's control instead of
// the row.
struct CursorState {
  ImVec2 pos, prev_line;
  float prev_height;
};
CursorState cursor_save() {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  return {w->DC.CursorPos, w->DC.CursorPosPrevLine, w->DC.PrevLineSize.y};
}
void cursor_restore(const CursorState& s) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  w->DC.CursorPos = s.pos;
  w->DC.CursorPosPrevLine = s.prev_line;
  w->DC.PrevLineSize.y = s.prev_height;
}
// A stack, so that a row opened while another is still open gets its own saved cursor back.
thread_local std::vector<CursorState> g_after_rows;
}  // namespace

// Reserves and paints a row and returns its rectangle for row_control_at. Each call needs one
// row_frame_end after the control is placed. A negative control_width keeps no column free, so the
// text wraps at the full row width.
RowFrame row_frame_begin(std::string_view label, std::string_view help, float control_width, bool clickable) {
  const bool first = ui_take_first_row_flag();
  const float W = row_width();
  const float wrap = control_width < 0 ? std::max(W, 20.0f) : row_label_wrap(W, control_width);
  const ImVec2 ls = text_size(label, kLabelPt, wrap);
  const ImVec2 hs = help.empty() ? ImVec2(0, 0) : text_size(help, kHelpPt, wrap);
  const float h = row_height(ls.y, hs.y, !help.empty());
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const ImRect r(p0, ImVec2(p0.x + W, p0.y + h));
  RowFrame f{r.Min.x, r.Min.y, r.Max.x, r.Max.y};
  reserve(r.GetSize());
  ImGui::PushID(label.data(), label.data() + label.size());
  // The label's ID scope is closed again here, so callers push the label themselves around their
  // controls. A row that isn't clickable gets ID 0, which Dear ImGui treats as an item that can't
  // be activated.
  const ImGuiID id = clickable ? ImGui::GetID("##row") : 0;
  ImGui::PopID();
  ImGui::ItemAdd(r, id);
  if (clickable) {
    bool held = false;
    // The row is submitted before its control and covers it. Allowing overlap lets the control,
    // submitted later, take the mouse over its own area; without it the row would hold on to the
    // click.
    f.clicked = ImGui::ButtonBehavior(r, id, &f.hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
    ImGui::RenderNavHighlight(r, id);
  } else {
    f.hovered = ImGui::IsItemHovered();
  }
  // Saved after reserve, so this cursor already stands below the row, whatever the control does to
  // the layout in between.
  g_after_rows.push_back(cursor_save());
  const RowColors c = current_row_colors();
  ImDrawList* d = ImGui::GetWindowDrawList();
  if (!first) {
    d->AddLine(r.Min, ImVec2(r.Max.x, r.Min.y), c.separator, 1);
    row_item_note("separator", r.Min.x, r.Min.y, r.Max.x, r.Min.y);
  }
  // Painted before the text so that it lies behind it, and kept 1 off the top and bottom so that
  // the separator lines stay visible.
  if (clickable && f.hovered)
    d->AddRectFilled(ImVec2(r.Min.x - 6, r.Min.y + 1), ImVec2(r.Max.x + 6, r.Max.y - 1), c.hover, 6);
  // The text block is label, a gap of 1, and help, centred as one piece. A label of 18 and a help
  // of 15 make 34, so in a row of 50 the text starts 8 below the top.
  const float content = ls.y + (help.empty() ? 0 : hs.y + 1);
  const float y = r.Min.y + (h - content) / 2;
  paint_text(d, ImVec2(r.Min.x, y), label_color(), label, kLabelPt, wrap);
  if (!help.empty()) paint_text(d, ImVec2(r.Min.x, y + ls.y + 1), c.help, help, kHelpPt, wrap);
  if (!help.empty() && f.hovered) ImGui::SetTooltip("%.*s", int(help.size()), help.data());
  return f;
}

// Measures from the row's right edge to the control's left edge and centres the control
// vertically. In a row from 100 to 150, a control 32 tall starts at 109.
void row_control_at(const RowFrame& f, float from_right, float height) {
  ImGui::SetCursorScreenPos(ImVec2(f.right - from_right, f.top + (f.bottom - f.top - height) / 2));
}

void row_frame_end(const RowFrame&) {
  if (g_after_rows.empty()) return;
  cursor_restore(g_after_rows.back());
  g_after_rows.pop_back();
}

bool settings_switch(bool& value) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // The item may be taller than the track: it stands on the track's middle.
  const float lift = (ui_item_height(26) - 26) / 2;
  ImGui::SetCursorScreenPos(ImVec2(p.x, p.y - lift));
  const bool clicked = ui_invisible_button("##switch", 46, 26, 0, true);
  // Flipped before painting, so the new state shows in the same frame as the click.
  if (clicked) value = !value;
  const ThemePalette pal = current_theme_palette();
  const RowColors c = current_row_colors();
  uint32_t track = value ? pal.accent : c.help;
  if (ImGui::IsItemHovered()) track = color_mix(track, pal.text, 0.12);
  const uint32_t knob = value ? pal.accent_text : c.card_tone;
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled(p, ImVec2(p.x + 46, p.y + 26), track, 13);
  d->AddCircleFilled(ImVec2(value ? p.x + 46 - 13 : p.x + 13, p.y + 13), 10, knob);
  if (ImGui::IsItemFocused() && !GImGui->NavDisableHighlight)
    d->AddRect(ImVec2(p.x - 2, p.y - 2), ImVec2(p.x + 48, p.y + 28), pal.accent, 15, 0, 2);
  log_last_item(value ? "switch:on" : "switch:off");
  return clicked;
}

// Returns the new value when the row or its switch was clicked, and nothing otherwise. Both
// outcomes give the opposite of the value passed in, so reports from both in one frame still flip
// it once.
std::optional<bool> settings_toggle_row(std::string_view label, std::string_view help, bool value) {
  const RowFrame f = row_frame_begin(label, help, kToggleColumn, true);
  ImGui::PushID(label.data(), label.data() + label.size());
  row_control_at(f, 46, 26);
  bool copy = value;
  const bool switched = settings_switch(copy);
  ImGui::PopID();
  row_frame_end(f);
  if (switched) return copy;
  if (f.clicked) return !value;
  return std::nullopt;
}

IntRowResult settings_int_row(std::string_view label, std::string_view help, int64_t value, int64_t min, int64_t max,
                              std::string_view unit) {
  const RowFrame f = row_frame_begin(label, help, kNumberColumn);
  // The range must have min no greater than max, as std::clamp requires.
  const int64_t start = std::clamp(value, min, max), step = int_row_step(min, max);
  int64_t v = start;
  const float gap = 4, step_w = ui_item_width(32), step_h = ui_item_height(32);
  // The drag field gets what the number column has left after the two step buttons and a gap on
  // each side. The three controls are placed from the right edge and edit the same v.
  const float drag = kNumberColumn - 2 * step_w - 2 * gap;
  ImGui::PushID(label.data(), label.data() + label.size());
  row_control_at(f, step_w, step_h);
  // Compares against max - step before adding, so v + step can't overflow near the top of the
  // 64-bit range. With max 100 and step 5, 97 is above 95 and goes straight to 100.
  if (ui_button("+", 32, 32)) v = v > max - step ? max : v + step;
  log_last_item("+");
  hover_text("More");
  row_control_at(f, step_w + gap + drag, ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(drag);
  const std::string fmt = "%lld" + escape_percent(unit);
  ImGui::DragScalar("##value", ImGuiDataType_S64, &v, 0.25f, &min, &max, fmt.c_str(), ImGuiSliderFlags_AlwaysClamp);
  log_last_item(std::to_string(v) + std::string(unit));
  row_control_at(f, kNumberColumn, step_h);
  // The mirrored test for the lower end: with min 0 and step 5, 3 is below 5 and becomes 0.
  if (ui_button("\xe2\x88\x92", 32, 32)) v = v < min + step ? min : v - step;
  log_last_item("\xe2\x88\x92");
  hover_text("Less");
  ImGui::PopID();
  row_frame_end(f);
  v = std::clamp(v, min, max);
  // Compared with the clamped start, not with the value passed in. A value of 120 with a max of
  // 100 therefore comes back as 100 but unchanged until the user edits it.
  return {v != start, v};
}

NumberRowResult settings_float_row(std::string_view label, std::string_view help, double value, double min, double max,
                                   double speed, std::string_view unit) {
  const RowFrame f = row_frame_begin(label, help, kNumberColumn);
  // NaN compares false with everything, so clamp would let it through; it is replaced by min
  // first.
  double v = std::isnan(value) ? min : std::clamp(value, min, max);
  ImGui::PushID(label.data(), label.data() + label.size());
  row_control_at(f, kNumberColumn - 4, ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(kNumberColumn - 4);
  const std::string fmt = "%g" + escape_percent(unit);
  const bool changed = ImGui::DragScalar("##value", ImGuiDataType_Double, &v, float(speed), &min, &max, fmt.c_str(),
                                         ImGuiSliderFlags_AlwaysClamp);
  char shown[64];
  std::snprintf(shown, sizeof shown, "%g", v);
  log_last_item(std::string(shown) + std::string(unit));
  ImGui::PopID();
  row_frame_end(f);
  return {changed, std::clamp(v, min, max)};
}

// Shows the value multiplied by scale and divides the edited number by it again, so scale must not
// be 0. With a range of 0 to 1 and a scale of 100, 0.25 appears as 25 and an edit to 40 returns
// 0.4.
NumberRowResult settings_number_row(std::string_view label, std::string_view help, double value, double min, double max,
                                    double scale, std::string_view unit, int decimals) {
  const RowFrame f = row_frame_begin(label, help, kSliderColumn);
  // A negative scale turns the range around, so the ends are sorted again for the clamp and the
  // widgets.
  const double lo = std::min(min * scale, max * scale), hi = std::max(min * scale, max * scale);
  double v = std::isnan(value) ? lo : std::clamp(value * scale, lo, hi);
  const std::string fmt = "%." + std::to_string(std::clamp(decimals, 0, 9)) + "f" + escape_percent(unit);
  const float box = kSliderColumn - 130 - 6;
  ImGui::PushID(label.data(), label.data() + label.size());
  style_settings_widgets();
  bool changed = false;
  row_control_at(f, kSliderColumn, ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(130);
  // The empty format keeps the number off the slider, as the box beside it shows it. Both edit the
  // same v, so the box follows the slider within the frame.
  changed |= ImGui::SliderScalar("##slider", ImGuiDataType_Double, &v, &lo, &hi, "", ImGuiSliderFlags_AlwaysClamp);
  log_last_item("slider");
  row_control_at(f, box, ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(box);
  // The drag speed is a 200th of the range per pixel: 0.5 for a range of 0 to 100.
  changed |= ImGui::DragScalar("##box", ImGuiDataType_Double, &v, float((hi - lo) / 200), &lo, &hi, fmt.c_str(),
                               ImGuiSliderFlags_AlwaysClamp);
  char shown[64];
  std::snprintf(shown, sizeof shown, ("%." + std::to_string(std::clamp(decimals, 0, 9)) + "f").c_str(), v);
  log_last_item(std::string(shown) + std::string(unit));
  unstyle_settings_widgets();
  ImGui::PopID();
  row_frame_end(f);
  // Without an edit the original value is returned untouched, so it picks up no rounding from
  // scaling there and back, and an out-of-range or NaN value isn't silently replaced.
  if (!changed) return {false, value};
  return {true, std::clamp(v, lo, hi) / scale};
}

ColorRowResult settings_color_row(std::string_view label, std::string_view help, std::optional<uint32_t> custom,
                                  uint32_t theme) {
  const RowFrame f = row_frame_begin(label, help, kNumberColumn);
  ColorRowResult out;
  const uint32_t shown = custom.value_or(theme);
  ImGui::PushID(label.data(), label.data() + label.size());
  row_control_at(f, 54, ui_item_height(32));
  if (ui_color_button("##swatch", shown, ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoTooltip, 54, 32))
    ImGui::OpenPopup("##picker");
  log_last_item("swatch:" + hex_color_text(shown));
  // Opened and begun inside the same label ID scope, which the popup's name is hashed with; moving
  // one of the two out would keep the picker from appearing.
  if (ImGui::BeginPopup("##picker")) {
    ImVec4 c = v4(shown);
    if (ImGui::ColorPicker3("##pick", &c.x, ImGuiColorEditFlags_NoAlpha)) {
      out.kind = ColorRowResult::Kind::Set;
      // The picker edits three channels, so the alpha is set to fully opaque whatever the shown
      // colour had.
      out.rgba = ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, 1));
    }
    ImGui::EndPopup();
  }
  if (custom) {
    const float w = ui_item_width(ImGui::CalcTextSize("Default").x + 2 * ImGui::GetStyle().FramePadding.x);
    row_control_at(f, 54 + 6 + w, ui_item_height(32));
    // Runs after the picker, so a reset wins over a colour set in the same frame.
    if (ui_button("Default", w, 32)) out = {ColorRowResult::Kind::Reset, 0};
    log_last_item("Default");
    hover_text("Go back to the theme's color");
  }
  ImGui::PopID();
  row_frame_end(f);
  return out;
}

std::optional<std::string> settings_choice_row(std::string_view label, std::string_view help, std::string_view current,
                                               std::span<const ChoiceOption> options) {
  const ChoiceOption* selected = nullptr;
  // The first option with the current value is taken. Later comparisons use its address, so a
  // duplicate value isn't marked twice, and when nothing matches no option is marked.
  for (const ChoiceOption& o : options)
    if (o.value == current) {
      selected = &o;
      break;
    }
  float P = 0;
  // The estimate takes the label's width alone, so the 28 of padding that pill_width added is
  // taken off again. An item-width minimum applied there stays in the number.
  for (const ChoiceOption& o : options) P += pill_estimate(pill_width(o.label) - 28);
  const float W = row_width();
  std::optional<std::string> picked;
  const ThemePalette pal = current_theme_palette();
  const uint32_t pill_fill = choice_pill_fill();
  ImGui::PushID(label.data(), label.data() + label.size());
  switch (choice_layout(P, W, options.size())) {
    case ChoiceLayout::PillsInRow: {
      const RowFrame f = row_frame_begin(label, help, P + 4);
      float from_right = 0;
      // Goes from the last option to the first because positions count from the right edge. Pills
      // of 60 and 80 put the last at 80 from the edge and the first at 80 + 10 + 60 = 150. The
      // order on screen stays that of the options.
      for (size_t i = options.size(); i-- > 0;) {
        const ChoiceOption& o = options[i];
        from_right += pill_width(o.label);
        row_control_at(f, from_right, 32);
        ImGui::PushID(int(i));
        if (pill(o.label, &o == selected, pal, pill_fill)) picked = std::string(o.value);
        ImGui::PopID();
        from_right += 10;
      }
      row_frame_end(f);
      break;
    }
    case ChoiceLayout::DropDown: {
      // 180 wide, or as wide as its longest option needs (its arrow and padding too) while
      // 100 points of the row stay for the label, so that the shown choice is not cut short.
      float widest = 0;
      for (const ChoiceOption& o : options)
        widest = std::max(widest, ImGui::CalcTextSize(o.label.data(), o.label.data() + o.label.size()).x);
      // The upper bound is itself at least 180, since clamp needs its bounds in order. In a row of
      // 400, a need of 250 gives 250 and a need of 350 is cut to 300; in a row of 260 the box is
      // 180.
      const float box = std::clamp(widest + 2 * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight(), 180.0f,
                                   std::max(180.0f, W - 100));
      const RowFrame f = row_frame_begin(label, help, std::max(kDropDownColumn, box + 10));
      row_control_at(f, box, ImGui::GetFrameHeight());
      ImGui::SetNextItemWidth(box);
      const std::string preview = selected ? std::string(selected->label) : std::string();
      const std::string id = "##" + std::string(label);
      if (ui_begin_combo(id.c_str(), preview.c_str())) {
        for (size_t i = 0; i < options.size(); ++i) {
          ImGui::PushID(int(i));
          const std::string text(options[i].label);
          // Unlike a pill, choosing the entry that is already selected still returns its value.
          if (ImGui::Selectable(text.c_str(), &options[i] == selected)) picked = std::string(options[i].value);
          log_last_item((&options[i] == selected ? "entry*:" : "entry:") + text);
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      log_last_item("combo:" + preview);
      row_frame_end(f);
      break;
    }
    case ChoiceLayout::PillsBelow: {
      // This layout doesn't go through row_frame_begin, so it takes the flag, reserves the text
      // area and paints the separator itself.
      const bool first = ui_take_first_row_flag();
      const float wrap = std::max(W, 20.0f);
      const ImVec2 ls = text_size(label, kLabelPt, wrap);
      const ImVec2 hs = help.empty() ? ImVec2(0, 0) : text_size(help, kHelpPt, wrap);
      // The extra 10 is the 7 above the label and 3 between the text and the first line of pills.
      const float h = ls.y + (help.empty() ? 0 : hs.y + 1) + 10;
      const ImVec2 p0 = ImGui::GetCursorScreenPos();
      reserve(ImVec2(W, h));
      ImGui::ItemAdd(ImRect(p0, ImVec2(p0.x + W, p0.y + h)), 0);
      const bool hovered = ImGui::IsItemHovered();
      const RowColors c = current_row_colors();
      ImDrawList* d = ImGui::GetWindowDrawList();
      if (!first) d->AddLine(p0, ImVec2(p0.x + W, p0.y), c.separator, 1);
      paint_text(d, ImVec2(p0.x, p0.y + 7), label_color(), label, kLabelPt, wrap);
      if (!help.empty()) paint_text(d, ImVec2(p0.x, p0.y + 7 + ls.y + 1), c.help, help, kHelpPt, wrap);
      if (!help.empty() && hovered) ImGui::SetTooltip("%.*s", int(help.size()), help.data());
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 8));
      float x = p0.x;
      for (size_t i = 0; i < options.size(); ++i) {
        const float w = pill_width(options[i].label);
        // A pill joins the line if its right edge still fits. In a width of 300 with pills of 100,
        // the second ends at 210 and stays, while the third would end at 320 and starts a new
        // line, where the cursor already stands.
        if (i > 0 && x + w <= p0.x + W)
          ImGui::SameLine(0, 10);
        else if (i > 0)
          x = p0.x;
        ImGui::PushID(int(i));
        if (pill(options[i].label, &options[i] == selected, pal, pill_fill)) picked = std::string(options[i].value);
        ImGui::PopID();
        x = ImGui::GetItemRectMax().x + 10;
      }
      // The spacing stays for what the surface lays out after the row (the description,
      // the rows below); its surface takes it back when it ends. Rows drawn with no
      // surface open in this window give it back here: Dear ImGui pops every push in the
      // window that made it.
      if (g_rows_spacing.empty() || g_rows_spacing.back().window != ImGui::GetCurrentWindow())
        ImGui::PopStyleVar();
      else
        ++g_rows_spacing.back().spacings;
      ImGui::Dummy(ImVec2(0, 6));
      break;
    }
  }
  ImGui::PopID();
  // Describes the option that was current on entry, so after a pick the new text appears once the
  // caller passes the new value in.
  if (selected) settings_help_text(selected->description);
  return picked;
}

std::optional<std::string> settings_choice_row_simple(
    std::string_view label, std::string_view help, std::string_view current,
    std::span<const std::pair<std::string_view, std::string_view>> pairs) {
  std::vector<ChoiceOption> options;
  options.reserve(pairs.size());
  // The empty description means that no help text follows the row.
  for (const auto& [v, l] : pairs) options.push_back({v, l, {}});
  return settings_choice_row(label, help, current, options);
}

// Paints the text 7 below the top but adds just extra to the measured text height, so extra has to
// include those 7 or the text runs past the reserved block. Returns whether the block is hovered.
bool settings_label_block(std::string_view label, std::string_view help, float extra) {
  const float W = row_width();
  const float wrap = std::max(W, 20.0f);
  const ImVec2 ls = text_size(label, kLabelPt, wrap), hs = help.empty() ? ImVec2() : text_size(help, kHelpPt, wrap);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImDrawList* d = ImGui::GetWindowDrawList();
  if (!ui_take_first_row_flag()) {
    paint_row_separator(d, top.y, top.x, top.x + W);
    row_item_note("separator", top.x, top.y, top.x + W, top.y);
  }
  paint_text(d, ImVec2(top.x, top.y + 7), ImGui::GetColorU32(ImGuiCol_Text), label, kLabelPt, wrap);
  if (!help.empty()) paint_text(d, ImVec2(top.x, top.y + 7 + ls.y + 1), current_row_colors().help, help, kHelpPt, wrap);
  ImGui::Dummy(ImVec2(W, ls.y + (help.empty() ? 0 : hs.y + 1) + extra));
  return ImGui::IsItemHovered();
}

void settings_help_text(std::string_view text) {
  // Returns before the Dummy too, so an empty text leaves no gap of 4 behind.
  if (text.empty()) return;
  sized_label(text, kHelpPt, current_row_colors().help);
  ImGui::Dummy(ImVec2(0, 4));
}

// Writes to picked when an entry is clicked, the current one included, and otherwise leaves what
// the caller had in it.
void bar_type_preset_list(const shell::BarType& current, std::optional<core::JsonValue>& picked) {
  const auto& ladder = bar_type_ladder();
  const std::optional<size_t> at = bar_type_ladder_index(current);  // the ladder's own matching rule
  for (size_t i = 0; i < ladder.size(); ++i) {
    const shell::BarType& b = ladder[i].bars;
    // An empty optional equals no index, so a current bar type that isn't on the ladder leaves all
    // entries unmarked.
    const bool same = at == i;
    ImGui::PushID(int(i));
    const std::string text(ladder[i].label);
    if (ImGui::Selectable(text.c_str(), same)) picked = shell::bar_type_to_json(b);
    log_last_item((same ? "preset*:" : "preset:") + text);
    ImGui::PopID();
  }
}

}  // namespace qx::app
