// The run dialog "Properties - {}": tabs About, Common and Inputs over a
// working copy of the tester's next run; OK hands it over, everything else
// drops it.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string_view>

#include "app/app.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/runs/run_dialog.hpp"
#include "app/scripts/scripts_panel.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/windows/feature_windows.hpp"
#include "core/helpers.hpp"
#include "gui/faces.hpp"
#include "gui/keyboard_focus.hpp"
#include "gui/text_field.hpp"

namespace qx::app {
namespace {

// Unpacks a packed 32-bit palette colour into the float form; the status texts push the result as
// their style colour.
ImVec4 rgba(uint32_t c) {
  return ImGui::ColorConvertU32ToFloat4(c);
}

// The text goes through "%s" because it can hold a file name or an error message, and a percent
// sign in it would otherwise be read as a format.
void weak(const std::string& text) {
  ImGui::TextDisabled("%s", text.c_str());
}

// The count means something different in each state: inputs for Ready, errors for Problems
// ("Errors (2)" for 2), and it is not read for the rest. The return after the switch covers a
// value outside the listed states, which reads as still compiling.
std::string strategy_state_text(const StrategyFileStatus& s) {
  switch (s.state) {
    case StrategyFileState::Pending:
      return "Compiling";
    case StrategyFileState::Ready:
      return "OK (" + core::count_text(s.count, "input") + ")";
    case StrategyFileState::Problems:
      return "Errors (" + std::to_string(s.count) + ")";
    case StrategyFileState::NotAStrategy:
      return "Not a strategy";
    case StrategyFileState::Python:
      return "Python";
    case StrategyFileState::Refused:
      return "Refused";
  }
  return "Compiling";
}

// Starts a row and leaves the cursor in its second cell, so the next widget submitted becomes the
// value. Call it only between BeginTable and EndTable of a two-column table.
void grid_row(const char* label) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(label);
  ImGui::TableNextColumn();
}

// The entry may be null. The tab then still draws each row, with an empty file, "Compiling" and
// zeros for the version, while the name and the input count come from the other arguments.
void about_tab(const StrategyEntry* e, const std::string& name, const InputsForm& form) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7, 3));
  if (ImGui::BeginTable("##about", 2, ImGuiTableFlags_SizingFixedFit)) {
    grid_row("Name");
    ImGui::TextUnformatted(name.c_str());
    grid_row("File");
    ImGui::TextUnformatted(e ? e->path.c_str() : "");
    grid_row("State");
    ImGui::TextUnformatted(e ? strategy_state_text(e->status).c_str() : "Compiling");
    grid_row("Version");
    // The hash is padded to sixteen hex digits, so 0x2a shows as 000000000000002a and the text
    // keeps its length as the source changes.
    ImGui::Text("source %016" PRIx64 ", change %" PRIu64, e ? e->source_hash : 0, e ? e->serial : 0);
    grid_row("Inputs");
    ImGui::Text("%zu", form.entries.size());
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  ImGui::Dummy(ImVec2(0, 8));
  gui::strong_label("Description");
  ImGui::BeginChild("##description", ImVec2(0, 0), true);
  // The source is tested before it is dereferenced. Without an entry or a source the result is
  // empty, the same as for a source that has no leading comment.
  const auto comment = e && e->source ? strategy_leading_comment(*e->source) : std::nullopt;
  if (comment)
    ImGui::TextUnformatted(comment->c_str());
  else
    weak("The file has no leading comment.");
  // ImGui wants EndChild after each BeginChild, whatever BeginChild returned; tables, combos and
  // popups are ended only when their Begin returned true.
  ImGui::EndChild();
}

// The widgets write straight into the dialog's state, so an edit is there for the rest of the
// frame and there is no separate apply step here.
void common_tab(RunDialogState& s, const std::string& instrument) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(7, 4));
  // The cell padding is pushed before the table begins, so this early way out has to pop it as
  // well or the style stack would be left unbalanced.
  if (!ImGui::BeginTable("##common", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::PopStyleVar();
    return;
  }
  grid_row("Instrument");
  weak(instrument);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Chosen in the run dialog (Settings)");
  grid_row("Candle (seconds)");
  const uint32_t lo = 1, hi = 86400;
  ImGui::SetNextItemWidth(140);
  ImGui::DragScalar("##candle", ImGuiDataType_U32, &s.candle_seconds, 0.25f, &lo, &hi, "%u",
                    ImGuiSliderFlags_AlwaysClamp);
  // The slider flag limits only what the user drags or types. This clamp also corrects a value
  // that arrived out of range without being touched: 0 becomes 1 and 100000 becomes 86400.
  s.candle_seconds = std::clamp(s.candle_seconds, lo, hi);
  grid_row("Direction");
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("##direction", std::string(direction_text(s.common.direction)).c_str())) {
    // Directions are the codes 0 to 3, and the list shows them in that order. Each text is copied
    // into a std::string that lives until the call ends, which gives ImGui a terminated string.
    for (uint8_t d = 0; d < 4; ++d)
      if (ImGui::Selectable(std::string(direction_text(d)).c_str(), s.common.direction == d)) s.common.direction = d;
    ImGui::EndCombo();
  }
  grid_row("Size");
  // A size that is not above zero stands for the strategy's own; written this way the test also
  // takes in NaN. Ticking the box stores 0, and clearing it stores 0.01 so that there is a
  // positive size to edit.
  bool own = !(s.common.size > 0);
  if (ImGui::Checkbox("the strategy's own", &own)) s.common.size = own ? 0.0 : 0.01;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Orders the strategy sends at its default size use this size instead");
  // The size is read again after the checkbox, so the field appears in the same frame in which the
  // box is cleared. Its lower limit is above zero, so dragging down cannot turn the size back into
  // the strategy's own.
  if (s.common.size > 0) {
    ImGui::SameLine();
    const double smin = 0.000001, smax = 1'000'000;
    ImGui::SetNextItemWidth(140);
    ImGui::DragScalar("##size", ImGuiDataType_Double, &s.common.size, 0.001f, &smin, &smax, "%.6g",
                      ImGuiSliderFlags_AlwaysClamp);
  }
  grid_row("Allow trading");
  ImGui::Checkbox("send orders (off = the strategy runs, nothing is sent)", &s.common.allow_trading);
  scripts_log_item("Allow trading");
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

// "Load...", "Save...", "Presets", "Save as preset...", "Reset" and the search field.
void presets_bar(RunDialogState& s, const std::optional<std::string>& folder, bool& load_requested) {
  // Without a strategy the path is empty, and the preset calls below receive that empty text.
  const std::string path = s.strategy_path.value_or("");
  if (ImGui::Button("Load...")) ImGui::OpenPopup("##load");
  if (ImGui::BeginPopup("##load")) {
    // The list is built again on each frame while the popup is open, so a file saved meanwhile can
    // appear without reopening it. With no folder the list is empty but "Browse..." stays
    // available.
    const auto files = folder ? loadable_set_files(*folder) : std::vector<SetFileEntry>{};
    if (files.empty()) weak("No saved .set files yet");
    for (const SetFileEntry& f : files)
      if (ImGui::Button(f.stem.c_str())) {
        // The file is loaded into the working copy, and the reply text becomes the message in the
        // dialog's bottom row. The popup closes whatever that reply says.
        s.message = load_inputs_file(s.edited_inputs, f.path).text;
        ImGui::CloseCurrentPopup();
      }
    ImGui::Separator();
    if (ImGui::Button("Browse...")) {
      // Only a flag is raised here; run_dialog_window starts the file chooser once the window has
      // been ended.
      load_requested = true;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Save...")) ImGui::OpenPopup("##save");
  if (ImGui::BeginPopup("##save")) {
    // A name is proposed from the strategy's path only while the field is empty, so a name typed
    // earlier is kept when the popup opens again.
    if (s.file_name.empty()) s.file_name = preset_stem(path);
    ImGui::TextUnformatted("File name");
    gui::string_field("##file_name", nullptr, s.file_name);
    scripts_log_item("file name");
    if (ImGui::Button("Save")) {
      if (!folder) {
        s.message = "The Strategies folder is not ready";
      } else {
        // The result holds either the name written or an error text, and both end up in the
        // message line.
        auto written = write_set_file(s.edited_inputs, *folder, s.file_name);
        s.message = written ? "Saved " + *written : written.error();
      }
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(110);
  if (ImGui::BeginCombo("##presets", "Presets")) {
    const auto presets = folder ? strategy_presets(*folder, path) : std::vector<SetFileEntry>{};
    if (presets.empty()) weak("None saved for this strategy");
    for (size_t i = 0; i < presets.size(); ++i) {
      // The position serves as the id, so two presets with the same stem would still be separate
      // items.
      ImGui::PushID(int(i));
      if (ImGui::Selectable(presets[i].stem.c_str()))
        s.message = load_inputs_file(s.edited_inputs, presets[i].path).text;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  if (ImGui::Button("Save as preset...")) ImGui::OpenPopup("##preset");
  if (ImGui::BeginPopup("##preset")) {
    ImGui::TextUnformatted("Preset name");
    gui::string_field("##preset_name", nullptr, s.preset_name);
    scripts_log_item("preset name");
    if (ImGui::Button("Save preset")) {
      // The folder is passed on still optional, unlike in "Save" above, which handles a missing
      // folder itself.
      s.message = save_preset(s.edited_inputs, folder, path, s.preset_name);
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  // Taken once before the button, because Reset changes the inputs in the middle of the block.
  // BeginDisabled is called in both cases with the flag as its argument, so EndDisabled always has
  // its partner.
  const bool changed = inputs_differ_from_defaults(s.edited_inputs);
  ImGui::BeginDisabled(!changed);
  if (ImGui::Button("Reset")) {
    inputs_reset_to_defaults(s.edited_inputs);
    s.message = "Back to the declared defaults.";
  }
  ImGui::EndDisabled();
  // A disabled item normally does not report hovering; the flag lets the tooltip explain the
  // button while it is greyed out.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Back to the values the strategy declares");
  ImGui::SameLine();
  gui::string_field("##search", "search", s.input_search, 110);
  scripts_log_item("search");
}

// One value cell: the editor the entry's kind calls for; the table normalises after it.
// A changed value's cell is drawn in the text colour throughout, its unit too.
void value_editor(const InputEntry& e, double& v, bool changed) {
  // Every kind keeps its value in the same double: 0 or 1 for a Bool, an index for a Choice or
  // Source, the colour's number for a Color. The editors share the id "##v", which works only
  // because the caller has pushed an id for the row.
  switch (e.kind) {
    case InputKind::Bool: {
      const bool on = !(v == 0);
      ImGui::SetNextItemWidth(110);
      if (ImGui::BeginCombo("##v", on ? "true" : "false")) {
        if (ImGui::Selectable("true", on)) v = 1;
        if (ImGui::Selectable("false", !on)) v = 0;
        ImGui::EndCombo();
      }
      break;
    }
    case InputKind::Choice:
    case InputKind::Source: {
      const bool choice = e.kind == InputKind::Choice;
      const size_t n = choice ? e.options.size() : std::size(kSourceNames);
      // The index is held within the list for display: with three options, a whole value of 7
      // shows the last one, index 2. An empty list is handled apart, since n - 1 would wrap round.
      // The value itself changes only when an item is picked.
      const size_t idx = n ? std::min<uint64_t>(input_whole_value(v), n - 1) : 0;
      const std::string shown = n ? (choice ? e.options[idx] : std::string(kSourceNames[idx])) : std::string();
      ImGui::SetNextItemWidth(choice ? 160 : 110);
      if (ImGui::BeginCombo("##v", shown.c_str())) {
        for (size_t i = 0; i < n; ++i)
          if (ImGui::Selectable(choice ? e.options[i].c_str() : std::string(kSourceNames[i]).c_str(), i == idx))
            v = double(i);
        ImGui::EndCombo();
      }
      break;
    }
    case InputKind::Color: {
      // The text is made anew from the value on each frame, but ImGui keeps its own copy while the
      // field is being edited, so half-typed text survives. Text that does not parse leaves the
      // value as it was.
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s", color_hex_text(v).c_str());
      ImGui::SetNextItemWidth(90);
      if (ImGui::InputText("##v", buf, sizeof buf))
        if (auto c = parse_color_hex(buf)) v = double(*c);
      break;
    }
    default: {
      const double h = input_step(e);
      if (ImGui::SmallButton("-")) v -= h;
      ImGui::SameLine(0, 4);
      // The field fills a box 86 by 20 points whatever the face's frame height, centred
      // on the line of its buttons.
      constexpr float kBoxWidth = 86, kBoxHeight = 20;
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // The field is lowered or raised by half the height difference: with a frame height of 24 it
      // starts 2 points lower. The padding is then chosen to give the 20-point box, so a 14-point
      // font gets 3 above and 3 below.
      ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (ImGui::GetFrameHeight() - kBoxHeight) / 2));
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x,
                                                             std::max(0.0f, (kBoxHeight - ImGui::GetFontSize()) / 2)));
      ImGui::SetNextItemWidth(kBoxWidth);
      // The drag gets limits only when both are declared; with one missing, neither is passed and
      // the 0 that replaces it is never used. The buttons and typed numbers can step past the
      // limits here, which is why inputs_table normalises the value right after the row. One pixel
      // of dragging moves a tenth of the step: 0.05 for a step of 0.5.
      const bool bounded = e.min && e.max;
      const double lo = e.min.value_or(0), hi = e.max.value_or(0);
      ImGui::DragScalar("##v", ImGuiDataType_Double, &v, float(0.1 * h), bounded ? &lo : nullptr,
                        bounded ? &hi : nullptr, "%.10g");
      ImGui::PopStyleVar();
      scripts_log_item(("value " + e.name).c_str());
      ImGui::SameLine(0, 4);
      // Goes back to the height saved before the field was shifted, so the "+" button lines up
      // with the "-" button.
      ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, at.y));
      if (ImGui::SmallButton("+")) v += h;
      if (!e.unit.empty()) {
        ImGui::SameLine(0, 4);
        if (changed)
          ImGui::TextUnformatted(e.unit.c_str());
        else
          weak(e.unit);
        scripts_log_item(("unit " + e.name).c_str());
      }
      break;
    }
  }
}

// Strong type: the text in the bold face.
void strong(std::string_view text, std::optional<uint32_t> color = std::nullopt) {
  // The view need not end in a zero byte, so the text is passed by its start and end. The colour
  // is pushed and popped under the same test, which keeps the style stack even.
  if (color) ImGui::PushStyleColor(ImGuiCol_Text, *color);
  ImGui::PushFont(gui::strong_font());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopFont();
  if (color) ImGui::PopStyleColor();
}

// The header strip: "Variable" centred over the name column, the 8-point handle that
// widens or narrows it by dragging, then "Value". The caller bounds the width next frame.
void inputs_table_header(float& name_width, uint32_t border) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The whole header is laid out with the width as it was on entry. A drag changes only
  // name_width, so in that frame the rows below already use the new width and the header follows
  // one frame later.
  const float w = name_width, text_y = at.y + (20 - ImGui::GetTextLineHeight()) / 2;
  ImGui::SetCursorScreenPos(ImVec2(at.x + std::max(0.0f, (w - ImGui::CalcTextSize("Variable").x) / 2), text_y));
  strong("Variable");
  ImGui::SetCursorScreenPos(ImVec2(at.x + w, at.y));
  qx::gui::pointer_only_area("##name_handle", 8, 20);
  // Adds the mouse's movement in this frame while the handle is held: 5 points to the right takes
  // 250 to 255. It must directly follow the handle, since the item queries refer to the last item
  // submitted.
  if (ImGui::IsItemActive()) name_width += ImGui::GetIO().MouseDelta.x;
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x + w + 4.5f, at.y), ImVec2(at.x + w + 4.5f, at.y + 20), border);
  ImGui::SetCursorScreenPos(ImVec2(at.x + w + 8, text_y));
  strong("Value");
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y));
  // The pieces were placed by absolute position, so the cursor returns to the corner and one blank
  // item claims the whole strip. What follows then starts below 20 points, wherever the last piece
  // ended.
  ImGui::Dummy(ImVec2(w + 8 + ImGui::CalcTextSize("Value").x, 20));
}

// The label, or its longest start that fits `width` followed by an ellipsis.
std::string cut_label(const std::string& label, float width, bool& cut) {
  cut = ImGui::CalcTextSize(label.c_str()).x > width;
  if (!cut) return label;
  static constexpr const char* kEllipsis = "...";
  // The ellipsis takes its share first. If a width of 50 leaves 38 beside an ellipsis 12 wide,
  // five letters of 7 points fit (35) and a sixth does not (42). When the room is negative no
  // letter is kept and the ellipsis stands alone, even if it is wider than the box.
  const float room = width - ImGui::CalcTextSize(kEllipsis).x;
  size_t n = 0;
  for (size_t i = 0; i < label.size();) {
    // Moves over a whole UTF-8 character by skipping the bytes of the form 10xxxxxx, so the cut
    // never falls inside one: the two bytes C3 A9 are taken together.
    size_t next = i + 1;
    while (next < label.size() && (static_cast<unsigned char>(label[next]) & 0xC0) == 0x80) ++next;
    if (ImGui::CalcTextSize(label.data(), label.data() + next).x > room) break;
    n = i = next;
  }
  return label.substr(0, n) + kEllipsis;
}

// One row, 24 points tall: the kind tag and the label in a box `width` wide, 8 more
// points, the value editor and, when changed, the default. True when the label was clicked.
bool inputs_row(const InputEntry& e, double& v, bool changed, float width, const ThemePalette& pal) {
  // Every part is placed relative to the row's top left corner, so a tall widget or another font
  // in one part does not push the others out of line.
  constexpr float kRow = 24;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float text_dy = (kRow - ImGui::GetTextLineHeight()) / 2;
  // The kind tag in the monospace face, dimmed, centred in the row as the label is.
  const std::string tag(input_kind_tag(e.kind));
  ImGui::PushFont(ui_mono_font());
  // The line height is asked for again here because the monospace face is now current; text_dy was
  // computed for the ordinary face and serves the label.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + (kRow - ImGui::GetTextLineHeight()) / 2));
  ImGui::PushStyleColor(ImGuiCol_Text, pal.text_muted);
  ImGui::TextUnformatted(tag.c_str());
  ImGui::PopStyleColor();
  // Measured before the font is popped, since the width depends on the face in use. The 4 is the
  // gap between tag and label.
  const float tag_w = ImGui::CalcTextSize(tag.c_str()).x + 4;
  ImGui::PopFont();
  ImGui::SetCursorScreenPos(ImVec2(top.x + tag_w, top.y + text_dy));
  bool cut = false;
  // An input without a label shows its name. The tag's width comes out of the box, and the
  // remainder is kept from going below zero.
  const std::string label = cut_label(e.label.empty() ? e.name : e.label, std::max(0.0f, width - tag_w), cut);
  if (changed)
    strong(label);
  else
    ImGui::TextUnformatted(label.c_str());
  scripts_log_item(label.c_str());
  // The label senses clicks and takes the keyboard focus (Space or Enter selects the row).
  const ImRect text = GImGui->LastItemData.Rect;
  // Remembers where the layout stood after the label, because the click area is laid over the text
  // just drawn and moves the cursor.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(text.Min);
  // The sides are at least 1 because ImGui does not accept an invisible button of zero size, which
  // an empty text would give. The click counts when the mouse goes down, not when it is released.
  const bool clicked =
      ImGui::InvisibleButton("##input-label", ImVec2(std::max(1.0f, text.GetWidth()), std::max(1.0f, text.GetHeight())),
                             ImGuiButtonFlags_PressedOnClick);
  // The invisible button's id is read from the last item, so no other item may be submitted
  // between the button and this line. The tooltip test below relies on the same order.
  ImGui::RenderNavHighlight(text, GImGui->LastItemData.ID);
  ImGui::SetCursorScreenPos(after);
  if (cut && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", (e.label.empty() ? e.name : e.label).c_str());
  ImGui::SetCursorScreenPos(ImVec2(top.x + width + 4 + 8, top.y + (kRow - ImGui::GetFrameHeight()) / 2));
  // Grouping makes the editor's several widgets one item, so the default text lands to the right
  // of all of them.
  ImGui::BeginGroup();
  // Tests the flag passed in, not the value, which the editor may change; the push and the pop
  // therefore always match.
  if (changed) ImGui::PushStyleColor(ImGuiCol_Text, pal.text);
  value_editor(e, v, changed);
  if (changed) ImGui::PopStyleColor();
  ImGui::EndGroup();
  if (changed) {
    ImGui::SameLine(0, 4);
    ImGui::AlignTextToFramePadding();
    weak("default " + input_value_text(e, e.default_value));
  }
  // Returns to the corner and claims exactly one row height, so rows stay evenly spaced whatever
  // the widgets measured. The caller reads the cursor afterwards to find the bottom of the row's
  // band.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(ImVec2(1, kRow));
  return clicked;
}

// The groups and their rows; a row is selected by a click on its label or a finished
// click anywhere on its band that no window above covers. Values are kept valid after each row.
void inputs_table(const std::vector<InputGroup>& groups, InputsForm& f, std::optional<uint64_t>& selected, float width,
                  const ThemePalette& pal) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (const InputGroup& g : groups) {
    ImGui::Dummy(ImVec2(0, 4));
    strong(g.title, pal.accent);
    // Two numberings meet here: a member is a position in the entries, while the entry's own index
    // points into the values. The selection and the ids use the first.
    for (uint64_t pos : g.members) {
      const InputEntry& e = f.entries[pos];
      if (e.index >= f.values.size()) continue;  // not shown, not touched
      double& v = f.values[e.index];
      // Compared before the editor runs, so a row takes on or drops its changed look one frame
      // after the edit.
      const bool changed = !(v == e.default_value);
      ImGui::PushID(int(pos));
      // The highlight goes underneath the row's widgets, drawn once the row knows it is selected.
      draw->ChannelsSplit(2);
      // The widgets go to the upper channel. The highlight is drawn later into channel 0, and the
      // merge puts that channel first, so the fill lies behind the text.
      draw->ChannelsSetCurrent(1);
      const ImVec2 top = ImGui::GetCursorScreenPos();
      const bool clicked = inputs_row(e, v, changed, width, pal);
      // Has to come straight after the row, before anything else reads the value, because the
      // editor can leave a number outside the declared limits.
      v = normalize_input_value(e, v);
      const ImVec2 band_max(top.x + ImGui::GetContentRegionAvail().x, ImGui::GetCursorScreenPos().y);
      // The widget that was pressed may still be active when the button is released, and that
      // would normally make the window count as not hovered. The flag allows for it, so a click on
      // "+" or in the value field selects the row too.
      const bool band_click = ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                              ImGui::IsMouseHoveringRect(top, band_max) &&
                              ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
      if (clicked || band_click) selected = pos;
      draw->ChannelsSetCurrent(0);
      if (selected == pos) draw->AddRectFilled(top, band_max, pal.raised_fill, 2);
      draw->ChannelsMerge();
      ImGui::PopID();
    }
  }
}

void inputs_tab(RunDialogState& s, const std::optional<std::string>& folder, bool& load_requested,
                const ThemePalette& pal) {
  presets_bar(s, folder, load_requested);
  ImGui::Dummy(ImVec2(0, 4));
  // Selection and width are moved out into locals and written back at the end of the function. A
  // return added in between would lose the selection and put the column back to 250.
  std::optional<uint64_t> selected = std::exchange(s.selected_input, std::nullopt);
  float width = std::exchange(s.name_column_width, 250.0f);
  InputsForm& f = s.edited_inputs;
  if (f.entries.empty()) {
    weak("This strategy has no inputs.");
  } else {
    const float avail = ImGui::GetContentRegionAvail().x;
    // The upper bound never falls below 130, which keeps it above the lower one as std::clamp
    // requires. With 600 points available the limit is 460; with 200 it is 130 instead of 60.
    width = std::clamp(width, 120.0f, std::max(avail - 140.0f, 130.0f));
    inputs_table_header(width, pal.border);
    // The search field was drawn earlier in this frame, so the groups already follow the text just
    // typed.
    const auto groups = input_groups(f.entries, s.input_search);
    if (groups.empty()) weak("No input matches the search.");
    // Keeps 60 points for the detail line, but gives the rows at least 120 if that much is there:
    // 300 available gives 240, 150 gives 120 and 100 gives 100.
    const float h = std::min(ImGui::GetContentRegionAvail().y, std::max(ImGui::GetContentRegionAvail().y - 60, 120.0f));
    ImGui::BeginChild("##rows", ImVec2(0, h), false);
    inputs_table(groups, f, selected, width, pal);
    ImGui::EndChild();
    // The selection is a position kept from frame to frame, so it is checked against the present
    // entries before use. It may also belong to a row that the search now hides, and its detail is
    // still shown.
    if (selected && *selected < f.entries.size())
      ImGui::TextWrapped("%s", input_detail_line(f.entries[*selected]).c_str());
    else
      weak("Click a row to read what it does.");
  }
  s.selected_input = selected;
  s.name_column_width = width;
  // Looks at the whole form, not at the rows the search left, so a problem in a hidden row is
  // reported as well.
  if (auto problem = first_input_problem(s.edited_inputs)) {
    ImGui::PushStyleColor(ImGuiCol_Text, rgba(pal.status_pending));
    ImGui::TextUnformatted(problem->c_str());
    ImGui::PopStyleColor();
  }
}

void run_dialog_contents(RunDialogState& s, const RunDialogFrame& f, RunDialogPress& press) {
  const ThemePalette pal = current_theme_palette();
  // The order must match the numeric values of RunDialogTab, since the loop casts its index to
  // that type and back.
  const char* tabs[] = {"About", "Common", "Inputs"};
  for (uint8_t i = 0; i < 3; ++i) {
    if (i) ImGui::SameLine();
    const bool on = uint8_t(s.tab) == i;
    // The size is given because a Selectable otherwise takes the full width and the tabs could not
    // stand side by side. The new tab is set before the switch below, so its body appears in the
    // same frame.
    if (ImGui::Selectable(tabs[i], on, 0, ImGui::CalcTextSize(tabs[i])) && !on) s.tab = RunDialogTab(i);
    scripts_log_item(tabs[i]);
  }
  // Leaves 34 points for the bottom row: 500 available gives a body of 466. In a low window the
  // body keeps 120 and the bottom row is pushed down.
  const float h = std::max(ImGui::GetContentRegionAvail().y - 34, 120.0f);
  ImGui::BeginChild("##tab", ImVec2(0, h), false);
  switch (s.tab) {
    case RunDialogTab::About:
      about_tab(f.entry, f.name, s.edited_inputs);
      break;
    case RunDialogTab::Common:
      common_tab(s, f.instrument);
      break;
    default:
      inputs_tab(s, f.strategies_folder, press.load, pal);
      break;
  }
  ImGui::EndChild();
  scripts_log_item("dialog tab body");
  // The bottom row starts on a line of its own, right under the tab body.
  if (!s.message.empty()) {
    weak(s.message);
    ImGui::SameLine();
  }
  const ImGuiStyle& st = ImGui::GetStyle();
  // The width of both buttons: their texts, padding on both sides of each (four in all) and one
  // gap. Texts of 42 and 14 with a padding of 4 and a spacing of 8 make 80. A changed button text
  // has to be changed here too.
  float right =
      ImGui::CalcTextSize("Cancel").x + ImGui::CalcTextSize("OK").x + 4 * st.FramePadding.x + st.ItemSpacing.x;
  if (f.run_going) right += ImGui::CalcTextSize("A run is going").x + st.ItemSpacing.x;
  // Aligns the buttons to the right edge, but never moves left of the current position, so a long
  // message is not drawn over.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - right));
  if (f.run_going) {
    ImGui::PushStyleColor(ImGuiCol_Text, rgba(pal.status_pending));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("A run is going");
    ImGui::PopStyleColor();
    ImGui::SameLine();
  }
  // The presses are only recorded here; run_dialog_window acts on them after the window has been
  // ended.
  press.ok = ImGui::Button("OK");
  scripts_log_item("dialog OK");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Use these values for the next Start");
  ImGui::SameLine();
  press.cancel = ImGui::Button("Cancel");
  scripts_log_item("dialog Cancel");
}

}  // namespace

// Draws the dialog first, gathering what was pressed, and then answers once. The working copy
// lives in the tester windows' state, so it lasts from frame to frame until it is handed over or
// dropped.
void run_dialog_window(App& app, TesterWindows& w, const RunDialogFrame& f) {
  RunDialogState& s = w.run_dialog;
  bool open = true;
  RunDialogPress press;
  ImGui::SetNextWindowSize(ImVec2(640, 600), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(260, 70), ImGuiCond_FirstUseEver);
  // ImGui takes the window's identity from the part starting at "###" alone, so another strategy
  // name changes the title while position and size stay.
  const std::string title = "Properties - " + f.name + "###qx-strategy-properties";
  // Begin returns false for a collapsed window; the contents are then skipped and no button can be
  // pressed. End is still required in that case.
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings)) run_dialog_contents(s, f, press);
  ImGui::End();
  // Escape counts as Cancel. It is read outside the contents, so it also works while the window is
  // collapsed, and the false argument ignores key repeat.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) press.cancel = true;
  // ImGui clears the flag when the title bar's close button is pressed, which is reported apart
  // from Cancel.
  press.closed = !open;
  if (press.load) (void)run_dialog_start_load(s, load_inputs_chooser(app));
  // The answer may write the next run. It returns a text only when there is something to report,
  // so on other frames the tester's status line stays as it is.
  if (auto status = run_dialog_answer(s, press, f.run_going, w.next_run, f.strategies_folder))
    w.tester.status_text = std::move(*status);
  // The request is made again on each frame for as long as a reply is awaited, which keeps the
  // dialog looking for it.
  if (s.load_reply) app.toolkit.request_repaint_after(100'000'000);  // the file dialog answers without input
}

}  // namespace qx::app
