// The "Write your own" panel's drawing: control row, run controls, draft bar,
// the editor with its problems underlined, and the Problems/Output tabs.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/automation/slot_table.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/shortcut_hints.hpp"
#include "app/scripts/saved_scripts.hpp"
#include "app/scripts/script_problems.hpp"
#include "app/scripts/scripts_window.hpp"

namespace qx::app {
namespace {

ImVec4 colour(uint32_t rgba) {
  return ImGui::ColorConvertU32ToFloat4(rgba);
}

bool button(const char* label) {
  const bool pressed = ImGui::Button(label);
  scripts_log_item(label);
  return pressed;
}

// The editor grows with what is typed; a line asked for takes the cursor once the
// field is active; the child window's scroll is read for the underlines.
struct EditorCallback {
  std::string* text;
  std::optional<uint32_t>* goto_line;
};
int editor_callback(ImGuiInputTextCallbackData* d) {
  auto* c = static_cast<EditorCallback*>(d->UserData);
  if (d->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    c->text->resize(size_t(d->BufTextLen));
    d->Buf = c->text->data();
  } else if (d->EventFlag == ImGuiInputTextFlags_CallbackAlways && *c->goto_line) {
    // The line's start counted in characters; the field's callback takes its cursor in bytes.
    const std::string_view text(d->Buf, size_t(d->BufTextLen));
    const int at = int(editor_byte_of_cursor(text, editor_cursor_for_line(text, **c->goto_line)));
    d->CursorPos = d->SelectionStart = d->SelectionEnd = at;
    c->goto_line->reset();
  }
  return 0;
}

// Underlines under the pieces a problem covers, drawn over the editor's child window.
void draw_underlines(const ScriptEditorState& e, ImGuiWindow* child, const ImVec2& frame_min, const ImVec2& frame_max) {
  if (e.compile.diagnostics.empty()) return;
  static EditorPieceScratch scratch;
  static std::vector<EditorPiece> pieces;
  const std::string_view text = e.text;
  editor_pieces(e.compile.diagnostics, uint32_t(std::min<size_t>(text.size(), UINT32_MAX)), scratch, pieces);
  const ThemePalette pal = current_theme_palette();
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  const ImVec2 scroll = child ? child->Scroll : ImVec2(0, 0);
  ImDrawList* dl = child ? child->DrawList : ImGui::GetWindowDrawList();
  dl->PushClipRect(frame_min, frame_max, true);
  static std::vector<std::pair<uint32_t, uint32_t>> segments;
  size_t line = 0, line_start = 0, scanned = 0;
  for (const EditorPiece& p : pieces) {
    if (!p.severity) continue;
    const uint32_t col = *p.severity == script::Severity::Error     ? pal.negative
                         : *p.severity == script::Severity::Warning ? pal.status_pending
                                                                    : pal.text_muted;
    // One segment per line the piece spans; line breaks carry no underline.
    editor_underline_segments(text, p.start, p.end, segments);
    for (const auto& [at, seg_end] : segments) {
      for (; scanned < at; ++scanned)
        if (text[scanned] == '\n') {
          ++line;
          line_start = scanned + 1;
        }
      const float x0 = font->CalcTextSizeA(size, FLT_MAX, 0, text.data() + line_start, text.data() + at).x;
      const float x1 = font->CalcTextSizeA(size, FLT_MAX, 0, text.data() + line_start, text.data() + seg_end).x;
      const float y = frame_min.y + pad.y + float(line + 1) * size - scroll.y;
      const float bx = frame_min.x + pad.x - scroll.x;
      if (x1 > x0) dl->AddLine(ImVec2(bx + x0, y), ImVec2(bx + x1, y), col, 1.5f);
    }
  }
  dl->PopClipRect();
}

void control_row(const ScriptsPanelView& v, ScriptEditorState& e, ScriptsPanelAsk& ask) {
  const bool new_open = v.in_menu
                            ? ImGui::BeginMenu("New")
                            : (button("New") && (ImGui::OpenPopup("##qx-new"), true), ImGui::BeginPopup("##qx-new"));
  if (new_open) {
    const auto& t = script_templates();
    for (size_t i = 0; i < t.size(); ++i) {
      const std::string label(t[i].menu_label);
      if (ImGui::Selectable(label.c_str())) {
        ask = {ScriptsAsk::Template, i, {}, {}};
        ImGui::CloseCurrentPopup();
      }
      scripts_log_item(label.c_str());
    }
    v.in_menu ? ImGui::EndMenu() : ImGui::EndPopup();
  }
  ImGui::SameLine();
  bool open_open = false;
  if (v.in_menu) {
    open_open = ImGui::BeginMenu("Open");
  } else {
    if (button("Open")) ImGui::OpenPopup("##qx-open");
    // "Open script..." opens the saved scripts below the button, wherever the pointer is.
    if (e.open_menu_wanted) {
      ImGui::OpenPopup("##qx-open");
      ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y));
    }
    open_open = ImGui::BeginPopup("##qx-open");
  }
  e.open_menu_wanted = false;
  if (open_open) {
    e.saved_names = list_saved_scripts(v.data_folder);
    if (e.saved_names.empty()) ImGui::TextUnformatted("(no saved scripts yet)");
    for (const std::string& n : e.saved_names) {
      if (ImGui::Selectable(n.c_str())) {
        ask = {ScriptsAsk::Open, 0, n, {}};
        ImGui::CloseCurrentPopup();
      }
      scripts_log_item(n.c_str());
    }
    v.in_menu ? ImGui::EndMenu() : ImGui::EndPopup();
  }
  ImGui::SameLine();
  if (button("Save")) ask = {ScriptsAsk::Save, 0, {}, {}};
  ImGui::SameLine();
  if (button(e.is_strategy ? "Update" : "Add to chart")) ask = {ScriptsAsk::Apply, 0, {}, {}};
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  if (!(e.slot && e.is_strategy)) {
    const std::string state = script_state_label(e);
    ImGui::SameLine();
    ImGui::TextUnformatted(state.c_str());
  }
  if (e.draft && !(e.slot && v.paper_trading)) {
    ImGui::SameLine();
    ImGui::TextColored(colour(current_theme_palette().status_pending), "Draft differs");
    scripts_log_item("Draft differs");
  }
  if (e.compile.compiling) {
    // A small turning arc while the compile is out.
    ImGui::SameLine();
    const float r = ImGui::GetFontSize() * 0.4f;
    const ImVec2 c = ImGui::GetCursorScreenPos();
    const ImVec2 centre(c.x + r + 2, c.y + ImGui::GetFontSize() * 0.5f);
    const float a = float(ImGui::GetTime() * 6.0);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(centre, r, a, a + 4.2f, 16);
    dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
    ImGui::Dummy(ImVec2(2 * r + 4, ImGui::GetFontSize()));
  }
}

void run_controls(const ScriptsPanelView& v, const ScriptEditorState& e, ScriptsPanelAsk& ask) {
  const ThemePalette pal = current_theme_palette();
  if (button("Test on history")) ask = {ScriptsAsk::TestOnHistory, 0, {}, {}};
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hint_text(v.bindings, kHintTestOnHistory).c_str());
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
  // Running as everywhere else: reported Armed or Paused, or started with no report yet.
  const bool running = v.paper_trading;
  if (running) {
    if (button("Stop")) ask = {ScriptsAsk::Stop, 0, {}, {}};
    ImGui::SameLine();
    if (button("Stop & close")) ask = {ScriptsAsk::StopClose, 0, {}, {}};
  } else {
    if (button("Start paper trading")) ask = {ScriptsAsk::StartPaper, 0, {}, {}};
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Trades pretend money on this chart's symbol. Nothing real is ever ordered.");
  }
  if (v.report) {
    ImGui::SameLine();
    const SlotReportState s = v.report->state;
    const uint32_t c = s == SlotReportState::Armed     ? pal.positive
                       : s == SlotReportState::Paused  ? pal.status_pending
                       : s == SlotReportState::Faulted ? pal.negative
                                                       : pal.text_muted;
    ImGui::TextColored(colour(c), "%s", slot_state_text(*v.report).c_str());
  }
  if (e.draft && running) {
    ImGui::TextColored(colour(pal.status_pending),
                       "Draft differs: the running version keeps trading until you apply this one.");
    scripts_log_item("Draft differs: the running version keeps trading until you apply this one.");
    if (button("Apply and restart paper trading")) ask = {ScriptsAsk::ApplyRestart, 0, {}, {}};
    ImGui::SameLine();
    if (button("Discard")) ask = {ScriptsAsk::Discard, 0, {}, {}};
  }
  if (v.report && v.report->last_message) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(colour(pal.negative), "%s", v.report->last_message->c_str());
    ImGui::PopTextWrapPos();
  }
}

void problems_and_output(ScriptEditorState& e, ScriptsPanelAsk& ask) {
  const std::string problems = problems_tab_label(e.compile.diagnostics.size());
  if (ImGui::Selectable(problems.c_str(), e.tab == 0, 0, ImGui::CalcTextSize(problems.c_str()))) e.tab = 0;
  scripts_log_item(problems.c_str());
  ImGui::SameLine(0, 16);
  if (ImGui::Selectable("Output", e.tab == 1, 0, ImGui::CalcTextSize("Output"))) e.tab = 1;
  scripts_log_item("Output");
  const float h = std::max(40.0f, std::min(140.0f, ImGui::GetContentRegionAvail().y));
  ImGui::BeginChild("##qx-script-problems", ImVec2(-1, h), false);
  const ThemePalette pal = current_theme_palette();
  if (e.tab == 1) {
    std::vector<std::string> lines;
    if (e.log) {
      std::lock_guard lock(e.log->lock);
      lines = e.log->lines;
    }
    if (lines.empty()) {
      ImGui::TextColored(colour(pal.text_muted), "(no output yet)");
      scripts_log_item("(no output yet)");
    }
    for (const std::string& l : lines) ImGui::TextUnformatted(l.c_str());
  } else if (e.compile.diagnostics.empty()) {
    ImGui::TextColored(colour(pal.text_muted), "No problems.");
    scripts_log_item("No problems.");
  } else {
    for (size_t i = 0; i < e.compile.diagnostics.size(); ++i) {
      const script::Diagnostic& d = e.compile.diagnostics[i];
      ImGui::PushID(int(i));
      const std::string row = problem_row_text(d);
      // The row's text is one label, wrapped to the panel; its fixes follow it.
      ImGui::PushTextWrapPos(0);
      ImGui::TextUnformatted(row.c_str());
      ImGui::PopTextWrapPos();
      scripts_log_item(row.c_str());
      for (size_t k = 0; k < d.fixes.size(); ++k) {
        if (k > 0) ImGui::SameLine();
        if (button(d.fixes[k].label.c_str())) ask = {ScriptsAsk::Fix, i, {}, d.fixes[k]};
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
}

}  // namespace

bool scripts_panel_body(const ScriptsPanelView& v, ScriptEditorState& e, ScriptsPanelAsk& ask) {
  ImGui::TextUnformatted(e.name.c_str());
  control_row(v, e, ask);
  if (e.is_strategy) run_controls(v, e, ask);
  ImGui::Separator();
  ImGuiWindow* parent = ImGui::GetCurrentWindow();
  const ImGuiID id = ImGui::GetID("##qx-script-text");
  // A field with the keyboard edits its own copy of the text: when the text was replaced
  // from outside, it lets go, so it shows the new text and never writes the old one back.
  if (e.field_version != e.text_version) {
    if (ImGui::GetActiveID() == id) ImGui::ClearActiveID();
    e.field_version = e.text_version;
  }
  if (e.goto_line) ImGui::SetKeyboardFocusHere();
  EditorCallback callback{&e.text, &e.goto_line};
  // The editor keeps its height however much the rows above it take; the window
  // scrolls when it is too short for the Problems area below.
  constexpr float kEditorHeight = 260.0f;
  // The script in the monospace face; its underlines are measured in the same face.
  ImGui::PushFont(ui_mono_font());
  const bool edited = ImGui::InputTextMultiline(
      "##qx-script-text", e.text.data(), e.text.capacity() + 1, ImVec2(-1, kEditorHeight),
      ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways | ImGuiInputTextFlags_AllowTabInput,
      editor_callback, &callback);
  const ImVec2 fmin = ImGui::GetItemRectMin(), fmax = ImGui::GetItemRectMax();
  scripts_log_item("##qx-script-text");
  ImGuiWindow* child = nullptr;
  for (ImGuiWindow* w : parent->DC.ChildWindows)
    if (w->ChildId == id) child = w;
  draw_underlines(e, child, fmin, fmax);
  ImGui::PopFont();
  ImGui::Separator();
  problems_and_output(e, ask);
  return edited;
}

}  // namespace qx::app
