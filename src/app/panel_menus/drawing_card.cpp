/*
 * Draws the card from one frame's copies in the io struct and edits them in place; whatever must
 * reach beyond those copies is left in its action and action name. Each row draws its control,
 * logs it and then applies the click, since the log reads the rectangle of the last ImGui item.
 * The level list exists twice, as numbers and as editable text, and the row that changes the
 * numbers rewrites the text. Pure helpers below the drawing code parse, toggle and format levels
 * and convert colours without touching ImGui.
 */
#include "app/panel_menus/drawing_card.hpp"
#include "core/helpers.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/panel_menus/control_log.hpp"
#include "core/utf8.hpp"
#include "gui/faces.hpp"
#include "gui/keyboard_focus.hpp"
#include "gui/least_width.hpp"
#include "gui/text_field.hpp"
#include "scene/nav/chart_helpers.hpp"

namespace qx::app {
namespace {

// Indexed by the drawing's kind, so the row order must match the kind numbers. The switches follow
// the struct's order: extend, fill, labels, levels, alert. Row 6, the retracement, thus has
// everything but the alert.
constexpr DrawingKindFlags kKinds[] = {
    {"Trend line", true, false, true, false, true},
    {"Horizontal line", true, false, true, false, true},
    {"Vertical line", false, false, false, false, false},
    {"Ray", true, false, true, false, true},
    {"Extended line", true, false, true, false, true},
    {"Rectangle", false, true, false, false, false},
    {"Fibonacci retracement", true, true, true, true, false},
    {"Price range", false, true, true, false, false},
    {"Text note", false, false, true, false, false},
    {"Horizontal ray", true, false, true, false, true},
    {"Arrow", false, false, false, false, false},
    {"Parallel channel", true, false, true, false, false},
    {"Fibonacci extension", true, true, true, true, false},
    {"Long / short position", false, true, true, false, false},
};

// Shared by the test that lights a chip and the removal on a click; with different tolerances a
// lit chip could fail to switch off.
constexpr double kNear = 1e-9;

bool is_separator(char c) {
  return c == ' ' || c == ',' || c == ';';
}

// Unicode white space of any kind, as the style store trims a template's name.
std::string trim(std::string_view t) {
  return std::string(core::trim_unicode_white(t));
}

void strong(const char* text) {
  gui::strong_label(text);
}
void weak(const char* text) {
  ImGui::TextDisabled("%s", text);
}

// A button that keeps on the row while it fits, else starts the next one.
void wrap_next(float width) {
  // The free width can be read only once the cursor is back on the row, so SameLine comes first
  // and NewLine takes it back when the item does not fit.
  ImGui::SameLine();
  if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
}

// The log call may follow EndDisabled because that call adds no item, so the button is still the
// last one.
bool logged_button(const char* label, bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label);
  ImGui::EndDisabled();
  log_control(label, enabled);
  return pressed && enabled;
}
// The style keeps its switches as bytes while ImGui edits a bool, so the value goes through a
// local and is written back as 0 or 1 only on a change.
bool logged_checkbox(const char* label, uint8_t& v) {
  bool b = v != 0;
  const bool changed = ImGui::Checkbox(label, &b);
  log_control(label);
  if (changed) v = b ? 1 : 0;
  return changed;
}

void color_row(DrawingCardIo& io) {
  strong("Color");
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (size_t i = 0; i < io.swatches.size(); ++i) {
    const uint32_t c = io.swatches[i];
    wrap_next(16);
    // The swatches share one label, so the index is what gives each its own ImGui ID.
    ImGui::PushID(int(i));
    const bool pressed = ImGui::InvisibleButton("swatch", ImVec2(16, 16));
    qx::gui::frame_last_item_when_focused();
    ImGui::PopID();
    log_control("swatch " + std::to_string(i));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    dl->AddRectFilled(a, b, c, 3);
    // The alpha byte is masked out, so a half transparent line still marks its swatch: 0x80E2DCD8
    // matches 0xFFE2DCD8. Swatches with equal colours are all framed.
    if ((c & 0xFFFFFF) == (io.style.color & 0xFFFFFF))
      dl->AddRect(ImVec2(a.x - 1.5f, a.y - 1.5f), ImVec2(b.x + 1.5f, b.y + 1.5f), ImGui::GetColorU32(ImGuiCol_Text), 4,
                  0, 1.5f);
    // The click takes over the swatch's alpha as well, not just its red, green and blue.
    if (pressed) io.style.color = c;
  }
  wrap_next(24);
  // Unpacks red from the lowest byte up to alpha in the highest, the same order in which
  // picked_color packs them again.
  float rgba[4] = {float(io.style.color & 0xFF) / 255, float((io.style.color >> 8) & 0xFF) / 255,
                   float((io.style.color >> 16) & 0xFF) / 255, float((io.style.color >> 24) & 0xFF) / 255};
  if (ImGui::ColorEdit4(
          "##qx-draw-color", rgba,
          ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf)) {
    io.style.color = picked_color({rgba[0], rgba[1], rgba[2], rgba[3]});
  }
  log_control("Color picker");
}

void levels_rows(DrawingCardIo& io) {
  ImGui::Separator();
  strong("Levels (click to switch on or off)");
  for (size_t i = 0; i < std::size(kLevelChips); ++i) {
    // The label comes from the same formatter as the text field, so a chip reads exactly like its
    // entry in the list.
    const std::string label = format_level_list(std::span<const double>(&kLevelChips[i], 1));
    if (i) wrap_next(ImGui::CalcTextSize(label.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x);
    const bool on = level_chip_on(io.levels, kLevelChips[i]);
    ImGui::PushID(int(i));
    const bool clicked = ImGui::Selectable(label.c_str(), on, ImGuiSelectableFlags_DontClosePopups,
                                           ImVec2(ImGui::CalcTextSize(label.c_str()).x, 0));
    ImGui::PopID();
    log_control("level " + label);
    if (clicked) {
      // The text is rebuilt after each click, which also drops anything typed but not yet applied
      // with Enter or "Set".
      io.levels = toggle_level_chip(io.levels, kLevelChips[i]);
      io.level_text = format_level_list(io.levels);
    }
  }
  const bool entered = gui::string_field("##qx-draw-levels", "0, 0.618, 1.618", io.level_text, 150,
                                         ImGuiInputTextFlags_EnterReturnsTrue);
  log_control("Levels text");
  // Giving up the window focus ends the text entry once Enter has applied it.
  if (entered) ImGui::SetWindowFocus(nullptr);
  ImGui::SameLine();
  const bool set = logged_button("Set");
  ImGui::SameLine();
  const bool reset = logged_button("Default");
  if (entered || set) {
    // When the text does not parse, the levels stay and the next line puts them back into the
    // field, so a bad entry disappears. A good one is shown in its normalised form.
    if (auto parsed = parse_level_text(io.level_text)) io.levels = std::move(*parsed);
    io.level_text = format_level_list(io.levels);
  }
  if (reset) {
    const auto d = drawing_default_levels(io.kind);
    io.levels.assign(d.begin(), d.end());
    io.level_text = format_level_list(io.levels);
  }
}

std::string lower(std::string_view t) {
  std::string out(t);
  // The cast matters: tolower is undefined for negative values other than EOF, which a plain char
  // can hold for bytes above 127.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// An unknown kind gets an empty name, for which the card's header falls back to "Drawing".
DrawingKindFlags drawing_kind_flags(uint8_t kind) {
  if (kind < std::size(kKinds)) return kKinds[kind];
  DrawingKindFlags f;
  f.labels = true;
  return f;
}

std::span<const double> drawing_default_levels(uint8_t kind) {
  return kind == uint8_t(scene::DrawingKind::FibExt) ? scene::fibext_default_levels() : scene::fib_default_levels();
}

std::string format_level_list(std::span<const double> levels) {
  return scene::fmt_level_list(levels);
}

// "0; +0.5, 1" gives the pieces 0, +0.5 and 1; the blanks after the separators yield empty pieces
// that are skipped. One bad piece, as in "0, x, 1", rejects the whole text rather than dropping
// that piece.
std::optional<std::vector<double>> parse_level_text(std::string_view text) {
  std::vector<double> values;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && !is_separator(text[j])) ++j;
    const std::string piece = trim(text.substr(i, j - i));
    // Steps over the separator; at the end of the text this passes the size by one, which just
    // ends the loop.
    i = j + 1;
    if (piece.empty()) continue;
    double v = 0;
    const char* end = piece.data() + piece.size();
    // A leading "+" is a decimal sign to a person typing levels.
    const char* start = piece.data() + (piece.front() == '+' && piece.size() > 1 ? 1 : 0);
    // from_chars takes no leading plus, hence the shifted start, and it ignores the locale.
    // Comparing the end pointer rejects trailing characters such as the x in "1.5x". A lone "+" is
    // left in place and fails here.
    auto r = std::from_chars(start, end, v);
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    values.push_back(v);
  }
  std::vector<double> normal = scene::read_drawing_levels(values);
  if (normal.empty()) return std::nullopt;
  return normal;
}

bool template_name_savable(std::string_view name) {
  return !trim(name).empty();
}

bool level_chip_on(std::span<const double> levels, double chip) {
  return std::any_of(levels.begin(), levels.end(), [&](double l) { return std::fabs(l - chip) < kNear; });
}

// Works on a copy. With levels 0 and 0.5, the chip 0.5 leaves 0 to be normalised, while the chip 1
// hands on 0, 0.5 and 1.
std::vector<double> toggle_level_chip(std::span<const double> levels, double chip) {
  std::vector<double> out(levels.begin(), levels.end());
  if (level_chip_on(levels, chip))
    std::erase_if(out, [&](double l) { return std::fabs(l - chip) < kNear; });
  else
    out.push_back(chip);
  return scene::read_drawing_levels(out);
}

std::string alerts_following_text(uint32_t n) {
  return core::count_text(n, "alert", "alert(s)") + core::count_noun(n, " follows it", " follow it");
}

std::string cut_note(std::string note) {
  if (note.size() <= 60) return note;
  // Byte 60 exists here, since the note is longer than that. If it continues a UTF-8 character,
  // the cut moves back to that character's first byte: a two-byte character at bytes 59 and 60
  // gives a note of 59 bytes.
  size_t n = 60;
  while (n > 0 && (uint8_t(note[n]) & 0xC0) == 0x80) --n;
  note.resize(n);
  return note;
}

uint32_t picked_color(const std::array<float, 4>& rgba) {
  uint32_t c = 0;
  // Each channel is clamped before rounding, so it fits its byte. Red 1, green 0.5, blue 0 and
  // alpha 1 give 255, 128, 0 and 255, packed as 0xFF0080FF.
  for (int k = 0; k < 4; ++k) c |= uint32_t(std::lround(std::clamp(rgba[k], 0.0f, 1.0f) * 255)) << (8 * k);
  return c;
}

uint32_t straight_color(uint32_t c) {
  const uint32_t a = c >> 24;
  // Alpha 0 would divide by zero, and at 255 both forms are the same.
  if (a == 0 || a == 255) return c;
  uint32_t out = a << 24;
  for (int k = 0; k < 3; ++k) {
    // At alpha 128 a channel of 64 becomes 64 × 255 / 128 + 0.5 = 128. The limit of 255 below
    // catches channels larger than their alpha, which would otherwise spill into the next byte.
    const double v = double((c >> (8 * k)) & 0xFF) * 255.0 / double(a) + 0.5;
    out |= uint32_t(std::min(255.0, std::max(0.0, v))) << (8 * k);
  }
  return out;
}

// Rows share a single action slot, so a later assignment in the same call replaces an earlier one.
// The caller has to clear the action and the close flag between frames, since nothing here resets
// them.
void drawing_properties_popup(DrawingCardIo& io) {
  const DrawingKindFlags f = drawing_kind_flags(io.kind);
  gui::least_width(230);
  // 1-2. Header: the kind's name, the close button at the right end.
  const std::string title(f.display.empty() ? std::string_view("Drawing") : f.display);
  strong(title.c_str());
  // Right-aligns the button as a square of one frame height: with the content ending at 230 and a
  // height of 20 it starts at 210. A long title pushes it further right instead of being covered.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - ImGui::GetFrameHeight()));
  if (logged_button("x")) io.close = true;
  ImGui::Separator();
  // 3. A text note's note, focused in its first two frames.
  if (io.kind == uint8_t(scene::DrawingKind::Text)) {
    // Focus is not requested while another item is active, so a press or an edit in progress is
    // not interrupted.
    if (io.frame <= io.opened_frame + 1 && !ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    gui::string_field("##qx-draw-note", "Your note", io.note, 210);
    log_control("Your note");
  }
  // 4-6. Colour, width, line.
  color_row(io);
  strong("Width");
  for (int w = 1; w <= 4; ++w) {
    ImGui::SameLine();
    const std::string label = std::to_string(w);
    // The width is a float, so it is compared with a tolerance; a width of 1.5 lights none of the
    // four.
    const bool on = std::fabs(io.style.width - float(w)) < 0.01f;
    if (ImGui::Selectable(label.c_str(), on, ImGuiSelectableFlags_DontClosePopups, ImVec2(14, 0)))
      io.style.width = float(w);
    log_control("Width " + label);
  }
  strong("Line");
  static constexpr const char* kDash[] = {"Solid", "Dashed", "Dotted"};
  for (uint8_t k = 0; k < 3; ++k) {
    ImGui::SameLine();
    if (ImGui::Selectable(kDash[k], io.style.dash == k, ImGuiSelectableFlags_DontClosePopups,
                          ImVec2(ImGui::CalcTextSize(kDash[k]).x, 0)))
      io.style.dash = k;
    log_control(kDash[k]);
  }
  // 7-9. The kind's switches.
  if (f.extend) {
    logged_checkbox("Extend left", io.style.extend_left);
    ImGui::SameLine();
    logged_checkbox("Extend right", io.style.extend_right);
  }
  if (f.fill) logged_checkbox("Fill", io.style.fill);
  if (f.labels) logged_checkbox("Show prices and labels", io.style.labels);
  // 10-11.
  if (f.levels) levels_rows(io);
  if (io.kind == uint8_t(scene::DrawingKind::Channel))
    weak("Drag the middle handle of the second line to set the width.");
  if (io.kind == uint8_t(scene::DrawingKind::Position))
    weak("Drag the handles: entry (left), target (right), stop (bottom).");
  // 12-14. Styles.
  ImGui::Separator();
  strong("Styles");
  const std::string use = "Use for new " + lower(f.display) + "s";
  wrap_next(ImGui::CalcTextSize(use.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x);
  if (logged_button(use.c_str())) io.action = DrawingCardAction::DefaultStyle;
  gui::string_field("##qx-draw-template", "Template name", io.template_name, 120);
  log_control("Template name");
  ImGui::SameLine();
  if (logged_button("Save", template_name_savable(io.template_name))) {
    io.action = DrawingCardAction::SaveTemplate;
    // The name goes out as typed; trimming is used only to decide whether the button is enabled.
    io.action_name = io.template_name;
  }
  for (size_t i = 0; i < io.templates.size(); ++i) {
    // The "remove" buttons have the same label in every row, so the row index must be part of
    // their ID.
    ImGui::PushID(int(i));
    const std::string apply = "Apply: " + io.templates[i];
    if (logged_button(apply.c_str())) {
      io.action = DrawingCardAction::ApplyTemplate;
      io.action_name = io.templates[i];
    }
    ImGui::SameLine();
    const bool remove = ImGui::Button("remove");
    log_control("remove " + io.templates[i]);
    if (remove) {
      io.action = DrawingCardAction::RemoveTemplate;
      io.action_name = io.templates[i];
    }
    ImGui::PopID();
  }
  // 15. The alert that follows the line.
  if (f.alert) {
    ImGui::Separator();
    if (logged_button("Create an alert on this line...")) io.action = DrawingCardAction::CreateAlert;
    if (io.alerts_following > 0) {
      ImGui::SameLine();
      weak(alerts_following_text(io.alerts_following).c_str());
    }
  }
  // 16.
  ImGui::Separator();
  bool locked = io.locked;
  if (ImGui::Checkbox("Lock", &locked)) io.locked = locked;
  log_control("Lock");
  ImGui::SameLine();
  if (logged_button("Bring to front")) io.action = DrawingCardAction::BringToFront;
  ImGui::SameLine();
  // Reads the lock after the checkbox above has been applied, so locking disables the button in
  // the same frame.
  if (logged_button("Delete", !io.locked)) io.action = DrawingCardAction::Delete;
  // Runs on each call, after the text field, so the note handed back never exceeds the limit,
  // whatever the kind.
  io.note = cut_note(std::move(io.note));
}

}  // namespace qx::app
