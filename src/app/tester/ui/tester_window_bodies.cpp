// What the tester and strategy windows draw. Each body only reads and edits
// its own state and returns what the user asked for; the frame carries it out.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string_view>
#include <tuple>

#include "app/chrome/ui_style.hpp"
#include "app/runs/inputs.hpp"
#include "app/runs/run_dialog.hpp"
#include "app/runs/run_prepare.hpp"
#include "app/scripts/scripts_panel.hpp"
#include "app/start/clock.hpp"
#include "app/tester/tester_journal_view.hpp"
#include "app/tester/tester_panel_text.hpp"
#include "app/tester/tester_settings_rows.hpp"
#include "app/tester/tester_speed.hpp"
#include "app/tester/tester_strategy_bar.hpp"
#include "app/tester/tester_window_state.hpp"
#include "backtest/card.hpp"
#include "backtest/text.hpp"
#include "backtest/visual_run.hpp"
#include "core/helpers.hpp"
#include "gui/faces.hpp"
#include "gui/text_field.hpp"

namespace qx::app {
namespace {

ImVec4 colour(uint32_t rgba) {
  return ImGui::ColorConvertU32ToFloat4(rgba);
}

// A field's text grows with what is typed.
struct EditorCallback {
  std::string* text;
};
int editor_callback(ImGuiInputTextCallbackData* d) {
  auto* c = static_cast<EditorCallback*>(d->UserData);
  if (d->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    c->text->resize(size_t(d->BufTextLen));
    d->Buf = c->text->data();
  }
  return 0;
}

// A one-line field over a text that grows as it is typed.
void text_field(const char* label, const char* hint, std::string& text) {
  gui::string_field(label, hint, text);
}

uint32_t tone_colour(const ThemePalette& pal, StatusTone t) {
  switch (t) {
    case StatusTone::Accent:
      return pal.accent;
    case StatusTone::Profit:
      return pal.positive;
    case StatusTone::Loss:
      return pal.negative;
    case StatusTone::Muted:
      return pal.text_muted;
  }
  return pal.text;
}

bool logged_small_button(const char* label) {
  const bool pressed = ImGui::SmallButton(label);
  scripts_log_item(label);
  return pressed;
}

// The transport's symbols (⏪ ▶ ⏸ ⏩ ⏮) are drawn as shapes: the interface faces
// have no glyphs for them, and a missing glyph would show as "?".
enum class TransportGlyph : uint8_t { Back, Play, Pause, Forward, Restart };

void draw_transport_glyph(ImDrawList* dl, TransportGlyph g, ImVec2 at, float size, uint32_t rgba) {
  const float h = size * 0.7f, top = at.y + (size - h) / 2, mid = top + h / 2, w = h * 0.6f;
  const auto right = [&](float x) {
    dl->AddTriangleFilled(ImVec2(x, top), ImVec2(x + w, mid), ImVec2(x, top + h), rgba);
  };
  const auto left = [&](float x) {
    dl->AddTriangleFilled(ImVec2(x + w, top), ImVec2(x, mid), ImVec2(x + w, top + h), rgba);
  };
  switch (g) {
    case TransportGlyph::Back:
      left(at.x);
      left(at.x + w);
      break;
    case TransportGlyph::Forward:
      right(at.x);
      right(at.x + w);
      break;
    case TransportGlyph::Play:
      right(at.x + w / 2);
      break;
    case TransportGlyph::Pause:
      dl->AddRectFilled(ImVec2(at.x + w * 0.3f, top), ImVec2(at.x + w * 0.7f, top + h), rgba);
      dl->AddRectFilled(ImVec2(at.x + w * 1.1f, top), ImVec2(at.x + w * 1.5f, top + h), rgba);
      break;
    case TransportGlyph::Restart:
      dl->AddRectFilled(ImVec2(at.x, top), ImVec2(at.x + w * 0.3f, top + h), rgba);
      left(at.x + w * 0.3f);
      left(at.x + w * 1.1f);
      break;
  }
}

// A small button whose label is a transport symbol and a text ("⏪ 1 min" is
// Back and " 1 min"; "1 min ⏩" puts the symbol last); logged under its whole label.
float transport_glyph_width() {
  return ImGui::GetFontSize() * 0.7f * 1.4f;
}

// The width of a transport button with the text `text` beside its symbol.
float transport_button_width(const char* text) {
  return transport_glyph_width() + ImGui::CalcTextSize(text).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// The next item beside the last one when `width` more points fit on its line, else on
// the next line: a narrow panel's row wraps instead of running past its edge.
void next_in_row(float width, float spacing = -1) {
  ImGui::SameLine(0, spacing);
  if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
}

// A thin upright line between groups of a row's controls.
void row_separator() {
  ImGui::SameLine(0, 8);
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
}

// The width of a small button labelled `label`.
float small_button_width(const char* label) {
  return ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
}

bool transport_button(const char* label, TransportGlyph g, const char* text, bool glyph_last = false) {
  const float size = ImGui::GetFontSize();
  const float glyph_w = transport_glyph_width();
  const ImVec2 text_size = ImGui::CalcTextSize(text);
  const ImGuiStyle& st = ImGui::GetStyle();
  ImGui::PushID(label);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(st.FramePadding.x, 0));
  const bool pressed = ImGui::Button("##transport", ImVec2(transport_button_width(text), size));
  ImGui::PopStyleVar();
  ImGui::PopID();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const uint32_t ink = ImGui::GetColorU32(ImGuiCol_Text);
  const float x0 = at.x + st.FramePadding.x;
  if (glyph_last) {
    dl->AddText(ImVec2(x0, at.y), ink, text);
    draw_transport_glyph(dl, g, ImVec2(x0 + text_size.x, at.y), size, ink);
  } else {
    draw_transport_glyph(dl, g, ImVec2(x0, at.y), size, ink);
    dl->AddText(ImVec2(x0 + glyph_w, at.y), ink, text);
  }
  scripts_log_item(label);
  return pressed;
}

// The strategies list: a grid of name, display name, status word and note, the
// buttons above it and the problems of the chosen entry below.
void strategies_tab(TesterWindows& w, std::vector<std::string>& actions) {
  TesterState& t = w.tester;
  const ThemePalette pal = current_theme_palette();
  if (logged_small_button("Open...")) actions.push_back("tester.open_file");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Copies a .vantle file into the Strategies folder (or drag one onto the window)");
  ImGui::SameLine();
  if (logged_small_button("Open folder")) actions.push_back("open_folder");
  ImGui::SameLine();
  if (logged_small_button("Rescan")) actions.push_back("rescan");
  if (w.watcher && w.strategies_folder) {
    // Where the watched files are, in full, so a user knows which folder to copy into.
    ImGui::SameLine();
    ImGui::TextColored(colour(pal.text_muted), "%s", w.strategies_folder->c_str());
    scripts_log_item(w.strategies_folder->c_str());
  }
  // At most 0.55 of the height left (never below 64 when the rows need more), and no
  // taller than the rows: a short list leaves its Problems right below it.
  const float list_h =
      std::max(1.0f, std::min(w.strategies_rows_h, std::max(64.0f, ImGui::GetContentRegionAvail().y * 0.55f)));
  std::optional<std::string> clicked;
  if (ImGui::BeginChild("##qx-tester-strategies", ImVec2(-1, list_h), false)) {
    if (w.strategies.entries.empty())
      ImGui::TextColored(colour(pal.text_muted),
                         "The Strategies folder is empty. Copy a .vantle file into it, press Open..., or drag one onto "
                         "the window.");
    if (ImGui::BeginTable("##qx-strategies-grid", 4, ImGuiTableFlags_SizingFixedFit)) {
      for (const StrategyEntry& e : w.strategies.entries) {
        ImGui::PushID(e.path.c_str());
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        const StatusWord sw = strategy_status_word(e.status);
        const std::string name = e.folder.empty() ? e.file_name : e.folder + "/" + e.file_name;
        const bool selected = t.selected_strategy && tester_paths_equal(*t.selected_strategy, e.path);
        if (sw.selectable) {
          if (ImGui::Selectable(name.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
            clicked = e.path;
            if (ImGui::IsMouseDoubleClicked(0)) actions.push_back("tester.props");
          }
          scripts_log_item(name.c_str());
        } else {
          ImGui::TextColored(colour(pal.text_muted), "%s", name.c_str());
        }
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(e.display_name.c_str());
        ImGui::TableNextColumn();
        ImGui::TextColored(colour(tone_colour(pal, sw.tone)), "%s", sw.word.c_str());
        if (ImGui::IsItemHovered())
          if (const auto tip = strategy_status_tooltip(e.status)) ImGui::SetTooltip("%s", tip->c_str());
        if (ImGui::IsItemClicked()) w.problems_target = e.path;
        if (selected && e.status.state == StrategyFileState::Problems) w.problems_target = e.path;
        ImGui::TableNextColumn();
        if (w.tester.run_strategy && tester_paths_equal(w.tester.run_strategy->first, e.path) &&
            w.tester.run_strategy->second != e.source_hash) {
          ImGui::TextColored(colour(pal.status_pending), "changed since this run");
          scripts_log_item("changed since this run");
        } else if (e.status.state == StrategyFileState::Problems && !e.problems.empty()) {
          const StrategyProblem& p = e.problems[0];
          ImGui::TextColored(colour(pal.negative), "line %u:%u %s", p.line, p.column, p.text.c_str());
        } else if (e.status.state == StrategyFileState::Refused) {
          ImGui::TextColored(colour(pal.negative), "%s", e.status.refused.c_str());
        }
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    // The rows' height in the area's own coordinates, for the next frame's size.
    w.strategies_rows_h = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  ImGui::EndChild();
  if (clicked) {
    actions.push_back("select:" + *clicked);
    for (const StrategyEntry& e : w.strategies.entries)
      if (e.path == *clicked && e.status.state == StrategyFileState::Problems) w.problems_target = e.path;
  }
  if (!w.problems_target) return;
  for (const StrategyEntry& e : w.strategies.entries) {
    if (!tester_paths_equal(e.path, *w.problems_target) || e.problems.empty()) continue;
    ImGui::Separator();
    gui::strong_label("Problems in " + e.file_name);
    if (ImGui::BeginChild("##qx-tester-problems", ImVec2(-1, 0), false))
      for (size_t i = 0; i < e.problems.size(); ++i) {
        const StrategyProblem& p = e.problems[i];
        ImGui::PushID(int(i));
        ImGui::PushStyleColor(ImGuiCol_Text, colour(pal.negative));
        const std::string row = tester_problem_text(p);
        if (ImGui::Selectable(row.c_str())) actions.push_back("open_at:" + std::to_string(p.line) + ":" + e.path);
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Open in the Scripts editor at this line");
        ImGui::PopID();
      }
    ImGui::EndChild();
    break;
  }
}

// The journal: only the rows of the visible band are laid out.
void journal_tab(TesterWindows& w, std::span<const std::pair<std::string, std::string>> keys,
                 std::vector<std::string>& actions) {
  const TesterState& t = w.tester;
  if (t.journal_lines.empty()) {
    ImGui::TextColored(colour(current_theme_palette().text_muted), "%s", tester_empty_journal_text(keys).c_str());
    return;
  }
  if (!ImGui::BeginChild("##qx-tester-journal", ImVec2(-1, 0), false)) {
    ImGui::EndChild();
    return;
  }
  // The clock of the run's zone; UTC once the run is gone. The lines are in the monospace face.
  ImGui::PushFont(ui_mono_font());
  if (t.visual_run && t.visual_run->started)
    tester_journal_rows(t.journal_lines, w.tester.selected_journal_line, actions,
                        t.visual_run->started->instrument.session);
  else
    tester_journal_rows(t.journal_lines, w.tester.selected_journal_line, actions, 0);
  ImGui::PopFont();
  ImGui::EndChild();
}

void results_tab(TesterWindows& w) {
  const TesterState& t = w.tester;
  const ThemePalette pal = current_theme_palette();
  // The tester's runs only: a "Test on history" of the editor reports in its own Test results window.
  if (t.results.empty())
    ImGui::TextColored(colour(pal.text_muted),
                       "Results appear here when a run finishes (Finish runs the rest at Max).");
  for (size_t i = t.results.size(); i-- > 0;) {
    const RunResultRow& r = t.results[i];
    const std::string row = result_row_text(r);
    ImGui::PushFont(ui_mono_font());
    ImGui::TextUnformatted(row.c_str());
    ImGui::PopFont();
    scripts_log_item("result row");
    ImGui::TextColored(colour(pal.text_muted), "%s", result_detail_text(r).c_str());
    if (r.note) ImGui::TextColored(colour(pal.text_muted), "%s", r.note->c_str());
    ImGui::Separator();
  }
  if (t.saved_card_path) ImGui::TextColored(colour(pal.text_muted), "Card: %s", t.saved_card_path->c_str());
}

// The transport of a visual run: back, play or pause, steps, the speed slider and
// Max, the clock, the go-to field and the position bar.
// What the transport bar shows of its owner: a visual run, or the replay.
struct TransportView {
  bool visual = false;          // a tester run: steps and Skip quiet; the replay: forward a minute
  std::optional<double> speed;  // none: Max
  int64_t now = 0, start = 0, end = 0;
  bool paused = false;
  core::ZoneKind zone = core::ZoneKind::Utc;
  int16_t offset = 0;
  // a tester run: the tester's keys; the replay: the user's key map
  std::span<const std::pair<std::string, std::string>> keys;
};

// The words the bar queues: a visual run's commands, or the replay's.
struct TransportWords {
  const char *back, *play_pause, *seek, *max, *fastest, *prints;
};
constexpr TransportWords kRunWords{
    "tester.back", "tester.play_pause", "seek:", "tester.speed:max", "tester.speed:1024", "tester.speed:"};
constexpr TransportWords kReplayWords{
    "replay.back", "replay.toggle", "replay.seek:", "replay.max", "replay.1024", "replay.prints:"};

// The tape-deck row of a visual run or the replay, then the position bar that seeks on a click.
void transport_controls(const TransportView& v, std::array<char, 40>& goto_field, bool& goto_focus, bool* skip_quiet,
                        std::vector<std::string>& actions, std::optional<std::string>& goto_text) {
  const TransportWords& words = v.visual ? kRunWords : kReplayWords;
  if (transport_button("\u23EA 1 min", TransportGlyph::Back, " 1 min")) actions.push_back(words.back);
  // A run's tooltips name the tester's keys; the replay's name its own commands' keys.
  const TransportHoverKeys named = transport_hover_keys(v.visual, v.keys);
  const auto hint = [&](std::string_view id, const char* text) {
    ImGui::SetTooltip("%s", tester_key_hint(v.keys, id, text).c_str());
  };
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", named.back.c_str());
  next_in_row(transport_button_width(v.paused ? " Play" : " Pause"));
  if (v.paused ? transport_button("\u25B6 Play", TransportGlyph::Play, " Play")
               : transport_button("\u23F8 Pause", TransportGlyph::Pause, " Pause"))
    actions.push_back(words.play_pause);
  if (ImGui::IsItemHovered() && !named.play.empty()) ImGui::SetTooltip("%s", named.play.c_str());
  if (v.visual) {
    const struct {
      const char* label;
      const char* tip;
      const char* word;
    } steps[] = {{"Step print", "One print of the main instrument (Right)", "tester.step_tick"},
                 {"Step candle", "To the end of the candle (Shift+Right)", "tester.step_bar"},
                 {"Next signal", "Runs at Max until the strategy signals, then pauses (N)", "tester.next_signal"},
                 {"Next fill", "Runs at Max until the next fill (F)", "tester.next_fill"}};
    for (const auto& s : steps) {
      next_in_row(small_button_width(s.label));
      if (logged_small_button(s.label)) actions.push_back(s.word);
      if (ImGui::IsItemHovered()) hint(s.word, s.tip);
    }
  } else {
    next_in_row(transport_button_width("1 min "));
    if (transport_button("1 min \u23E9", TransportGlyph::Forward, "1 min ", true)) actions.push_back("replay.forward");
  }
  row_separator();
  next_in_row(ImGui::CalcTextSize("slow").x, 8);
  ImGui::TextColored(colour(current_theme_palette().text_muted), "slow");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tester_slow_hint(named.speed).c_str());
  next_in_row(140);
  const TesterSpeed speed = v.speed ? TesterSpeed{true, *v.speed} : kSpeedMax;
  float r = speed.limited && speed.value < 0 ? float(-speed.value) : 100.0f;
  ImGui::SetNextItemWidth(140);
  // At Max there is no rate to move from; otherwise the slider sets r prints a second.
  ImGui::BeginDisabled(!speed.limited);
  if (ImGui::SliderFloat("##qx-tester-speed", &r, 0.005f, 100.0f, tester_speed_text(speed).c_str()))
    actions.push_back(words.prints + std::to_string(r) + "p");
  ImGui::EndDisabled();
  scripts_log_item("speed slider");
  next_in_row(ImGui::CalcTextSize("Max").x);
  if (ImGui::Selectable("Max", !speed.limited, 0, ImGui::CalcTextSize("Max")))
    actions.push_back(speed.limited ? words.max : words.fastest);
  scripts_log_item("Max");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tester_max_hint(named.speed).c_str());
  row_separator();
  // The run's clock in the monospace face, so its digits keep their places as it runs.
  const std::string clock = tester_clock_text(v.now, v.zone, v.offset);
  ImGui::PushFont(ui_mono_font());
  next_in_row(ImGui::CalcTextSize(clock.c_str()).x, 8);
  ImGui::TextUnformatted(clock.c_str());
  scripts_log_item("clock");
  ImGui::PopFont();
  next_in_row(110);
  ImGui::SetNextItemWidth(110);
  if (goto_focus) {
    ImGui::SetKeyboardFocusHere();
    goto_focus = false;
  }
  if (ImGui::InputTextWithHint("##qx-tester-goto", "Go to 13:45", goto_field.data(), goto_field.size(),
                               ImGuiInputTextFlags_EnterReturnsTrue) &&
      goto_field[0])
    goto_text = std::string(goto_field.data());
  if (v.visual && skip_quiet) {
    next_in_row(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize("Skip quiet").x);
    ImGui::Checkbox("Skip quiet", skip_quiet);
    scripts_log_item("Skip quiet");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Quiet stretches over 5 s play in half a second; applies from the next start");
  }
  // The position bar: a click released on it goes there; a drag along it does not.
  const int64_t d = v.end - v.start >= 2 ? v.end - v.start : 1;
  const float f = std::clamp(float(double(v.now - v.start) / double(d)), 0.0f, 1.0f);
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool released =
      ImGui::InvisibleButton("##qx-tester-position", ImVec2(width, 10), ImGuiButtonFlags_PressedOnClickRelease);
  ImGui::RenderNavHighlight(GImGui->LastItemData.Rect, GImGui->LastItemData.ID);
  scripts_log_item("position bar");
  const ThemePalette pal = current_theme_palette();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, ImVec2(at.x + width, at.y + 10), pal.raised_fill, 2);
  dl->AddRectFilled(at, ImVec2(at.x + width * f, at.y + 10), pal.accent, 2);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to go there");
  // Space or Enter on the focused bar goes where the pointer stands, when it stands anywhere.
  if (released && !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left) && ImGui::IsMousePosValid()) {
    const double g = std::clamp(double(ImGui::GetIO().MousePos.x - at.x) / double(width), 0.0, 1.0);
    const double to = double(v.start) + double(d) * g;
    const int64_t t = to >= 9.2e18 ? std::numeric_limits<int64_t>::max() : int64_t(to);
    actions.push_back(words.seek + std::to_string(t));
  }
}

// The transport of a visual run.
void transport_bar(TesterWindows& w, std::span<const std::pair<std::string, std::string>> keys,
                   std::vector<std::string>& actions, std::optional<std::string>& goto_text) {
  TesterStarted& run = *w.tester.visual_run->started;
  const backtest::PlaybackStatus st = run.run.control->status();
  TransportView v;
  v.visual = true;
  v.speed = st.speed;
  v.now = st.time;
  v.start = run.request.run.start_ns;
  v.end = run.request.run.end_ns;
  v.paused = st.paused;
  v.zone = run.instrument.session.tz;
  v.offset = run.instrument.session.offset;
  v.keys = keys;
  transport_controls(v, w.goto_field, w.tester.goto_box, &w.next_run.skip_quiet, actions, goto_text);
}

uint32_t run_word_colour(const ThemePalette& pal, RunWordTone tone) {
  switch (tone) {
    case RunWordTone::Accent:
      return pal.accent;
    case RunWordTone::Warning:
      return pal.status_pending;
    case RunWordTone::Profit:
      return pal.positive;
    case RunWordTone::Loss:
      return pal.negative;
    case RunWordTone::Text:
      break;
  }
  return pal.text;
}

// The five switches of what a visual run's chart draws (a checkbox never closes its menu).
void chart_marks_menu(TesterLayers& marks) {
  ImGui::Checkbox("Orders (pending limit / stop lines)", &marks.orders);
  ImGui::Checkbox("Fills (triangles)", &marks.fills);
  ImGui::Checkbox("Connectors (entry to exit, +/- $)", &marks.connectors);
  ImGui::Checkbox("SL / TP lines", &marks.sltp);
  ImGui::Separator();
  ImGui::Checkbox("Pop-ups (a note for each new order, fill, exit)", &marks.popups);
}

// The header: title, what the run is doing, the run and costs lines, the run's
// own message, then the command row.
void tester_header(TesterWindows& w, std::span<const std::pair<std::string, std::string>> keys,
                   std::vector<std::string>& actions) {
  TesterState& t = w.tester;
  const ThemePalette pal = current_theme_palette();
  gui::strong_label("Strategy Tester");
  const TesterStarted* run = t.visual_run && t.visual_run->started ? t.visual_run->started.get() : nullptr;
  if (!run) {
    if (t.start_reply || t.visual_save) {
      ImGui::SameLine(0, 16);
      ui_spinner(pal.accent);
      ImGui::SameLine();
      ImGui::TextUnformatted("Loading the data and the strategy...");
    } else if (t.plain_reply) {
      ImGui::SameLine(0, 16);
      ui_spinner(pal.accent);
      ImGui::SameLine();
      ImGui::TextUnformatted("Running without the chart...");
    }
  } else {
    backtest::VisualRunBoard& board = run->run.control->board();
    const RunStateWord state = tester_run_state_word(backtest::backtest_status_snapshot(board.status));
    ImGui::SameLine(0, 16);
    ImGui::TextColored(colour(run_word_colour(pal, state.tone)), "%s", state.word.c_str());
    scripts_log_item("run state");
    if (w.run_line_for.lock().get() != run) {
      const backtest::TesterRunRequest& r = run->request.run;
      std::vector<RecordedDay> days;
      for (const backtest::RecordedDayEntry& d : r.days) days.push_back(RecordedDay{d.day, uint8_t(d.depth), 0});
      w.run_line = tester_run_line(run->load.name, uint8_t(r.venue), r.symbol,
                                   data_source_text(days, r.start_ns, r.end_ns), run->strategy_fingerprint);
      w.run_line_for = t.visual_run->started;
    }
    ImGui::SameLine(0, 16);
    ImGui::TextUnformatted(w.run_line.c_str());
    const std::string costs = tester_costs_line(t.card_form);
    ImGui::SameLine(0, 16);
    if (ImGui::GetContentRegionAvail().x < ImGui::CalcTextSize(costs.c_str()).x) ImGui::NewLine();
    ImGui::TextColored(colour(pal.status_pending), "%s", costs.c_str());
    std::string notice;
    {
      std::lock_guard lock(board.notice_lock);
      notice = board.notice;
    }
    if (!notice.empty()) {
      ImGui::SameLine(0, 16);
      ImGui::TextColored(colour(pal.text_muted), "%s", notice.c_str());
    }
  }
  // The command row follows on the same line while it fits, else on the next.
  const bool finish = t.visual_run && !t.visual_run->collected;
  const ImGuiStyle& style = ImGui::GetStyle();
  float row = 0;
  for (const char* label : {"Close tester", "New run...", "Saved runs", "Show", "Properties...", "Finish"})
    if (finish || std::string_view(label) != "Finish")
      row += ImGui::CalcTextSize(label).x + 2 * style.FramePadding.x + style.ItemSpacing.x;
  ImGui::SameLine(0, 24);
  if (ImGui::GetContentRegionAvail().x < row) ImGui::NewLine();
  if (logged_small_button("Close tester")) actions.push_back("tester.close");
  ImGui::SameLine();
  if (logged_small_button("New run...")) actions.push_back("tester.dialog");
  ImGui::SameLine();
  if (logged_small_button("Saved runs")) actions.push_back("tester.runs");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Every finished run is kept: numbers, trades, inputs, notes");
  ImGui::SameLine();
  if (logged_small_button("Show")) ImGui::OpenPopup("##qx-tester-marks");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("What the chart draws while a run plays");
  if (ImGui::BeginPopup("##qx-tester-marks")) {
    chart_marks_menu(w.layers);
    t.popups_on = w.layers.popups;
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  const StrategyEntry* chosen = strategy_entry_at(w.strategies.entries, t.selected_strategy);
  ImGui::BeginDisabled(!(chosen && strategy_entry_ready(*chosen)));
  if (ImGui::SmallButton("Properties...")) actions.push_back("tester.props");
  ImGui::EndDisabled();
  scripts_log_item("Properties...##header");
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", tester_key_hint(keys, "tester.properties", "Inputs, direction, size (F7)").c_str());
  if (finish) {
    ImGui::SameLine();
    if (logged_small_button("Finish")) actions.push_back("tester.finish");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Runs the rest at Max and shows the results");
  }
}

// A new row of a labels-and-fields grid: the label, then the field's cell.
void grid_label_row(const char* label) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::TableNextColumn();
}

}  // namespace

void tester_panel_body(TesterWindows& w, std::span<const std::pair<std::string, std::string>> keys,
                       std::vector<std::string>& actions, std::optional<std::string>& goto_text) {
  const ThemePalette pal = current_theme_palette();
  const int64_t t0 = clock_mono_ns();
  tester_header(w, keys, actions);
  if (w.tester.visual_run && w.tester.visual_run->started) transport_bar(w, keys, actions, goto_text);
  if (clock_mono_ns() - t0 > 1'000'000) ++w.tester.blocking_calls;
  if (!w.tester.status_text.empty()) ImGui::TextColored(colour(pal.status_pending), "%s", w.tester.status_text.c_str());
  uint8_t& tab = w.tester.tester_tab;
  const std::string journal = "Journal (" + std::to_string(w.tester.journal_lines.size()) + ")";
  const char* labels[] = {"Strategies", journal.c_str(), "Results"};
  for (uint8_t i = 0; i < 3; ++i) {
    if (i) ImGui::SameLine(0, 16);
    if (ImGui::Selectable(labels[i], tab == i, 0, ImGui::CalcTextSize(labels[i]))) tab = i;
    scripts_log_item(i == 1 ? "Journal" : labels[i]);
  }
  ImGui::Separator();
  if (tab == 1)
    journal_tab(w, keys, actions);
  else if (tab == 2)
    results_tab(w);
  else
    strategies_tab(w, actions);
}

// A labelled row of the card's grid: one line, or a field two rows high.
void card_row(const char* label, const char* id, std::string& text, bool multi_line) {
  grid_label_row(label);
  EditorCallback cb{&text};
  if (multi_line)
    ImGui::InputTextMultiline(id, text.data(), text.capacity() + 1, ImVec2(420, ImGui::GetFrameHeight() * 2),
                              ImGuiInputTextFlags_CallbackResize, editor_callback, &cb);
  else {
    ImGui::SetNextItemWidth(420);
    ImGui::InputText(id, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize, editor_callback, &cb);
  }
  scripts_log_item(label);
}

// The test card: what is tested and how, its costs and the owner's sign-off, in a
// grid of labels and fields 10 points apart with 6 points between the rows.
void card_tab(backtest::TestCardForm& f) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5, 3));
  if (!ImGui::BeginTable("##qx-card-grid", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::PopStyleVar();
    return;
  }
  card_row("Title", "##qx-card-title", f.title, false);
  card_row("Hypothesis (your words)", "##qx-card-hypothesis", f.hypothesis, true);
  card_row("Rule", "##qx-card-rule", f.rule, true);
  card_row("Entry", "##qx-card-entry", f.entry, false);
  card_row("Stop", "##qx-card-stop", f.stop, false);
  card_row("Target", "##qx-card-target", f.target, false);
  card_row("Exit / trail", "##qx-card-exit", f.exit, false);
  card_row("Controls plan", "##qx-card-controls", f.controls_plan, true);
  card_row("Success means", "##qx-card-success", f.success_text, false);
  grid_label_row("Costs");
  ImGui::BeginChild("##qx-card-costs", ImVec2(420, ImGui::GetFrameHeightWithSpacing()), false);
  tester_cost_fields(!f.no_costs, f.commission, f.slippage);
  ImGui::EndChild();
  ImGui::Checkbox("NO COSTS (exploratory)", &f.no_costs);
  scripts_log_item("NO COSTS (exploratory)");
  grid_label_row("Sign-off");
  ImGui::Checkbox("I (the owner) signed this card", &f.owner_signed);
  scripts_log_item("I (the owner) signed this card");
  // The note goes under the tick, so the row fits the window beside the other fields; it
  // starts where the tick and every other field of the column start.
  ImGui::SetNextItemWidth(240);
  text_field("##qx-card-note", "note", f.note);
  scripts_log_item("##qx-card-note");
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

namespace {

// One input's editor by its kind; true when the value was edited. The drop-downs and the
// drag field have widths of their own: a widget without one takes part of its grid column's
// width, and the column fits its widest cell, so the editor would shrink frame after frame.
bool input_editor(const InputEntry& e, double& v) {
  const std::string id = "##qx-in" + std::to_string(e.index);
  switch (e.kind) {
    case InputKind::Bool: {
      bool on = !(v == 0);
      if (!ImGui::Checkbox(id.c_str(), &on)) return false;
      v = on ? 1 : 0;
      return true;
    }
    case InputKind::Choice:
    case InputKind::Source: {
      const bool choice = e.kind == InputKind::Choice;
      const size_t n = choice ? e.options.size() : std::size(kSourceNames);
      const size_t at = n ? std::min<uint64_t>(input_whole_value(v), n - 1) : 0;
      const std::string shown = !n ? std::string() : choice ? e.options[at] : std::string(kSourceNames[at]);
      bool edited = false;
      ImGui::SetNextItemWidth(160);
      if (ImGui::BeginCombo(id.c_str(), shown.c_str())) {
        for (size_t i = 0; i < n; ++i) {
          const std::string item = choice ? e.options[i] : std::string(kSourceNames[i]);
          if (ImGui::Selectable(item.c_str(), n && i == at)) v = double(i), edited = true;
        }
        ImGui::EndCombo();
      }
      return edited;
    }
    case InputKind::Color: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%s", color_hex_text(v).c_str());
      ImGui::SetNextItemWidth(90);
      if (!ImGui::InputText(id.c_str(), buf, sizeof buf)) return false;
      const std::optional<uint32_t> c = parse_color_hex(buf);
      if (!c) return false;
      v = double(*c);
      return true;
    }
    default: {
      const float speed = e.step ? float(std::max(std::fabs(*e.step), 1e-9)) : 0.01f;
      const bool bounded = e.min && e.max;
      const double lo = e.min.value_or(0), hi = e.max.value_or(0);
      ImGui::SetNextItemWidth(120);
      return ImGui::DragScalar(id.c_str(), ImGuiDataType_Double, &v, speed, bounded ? &lo : nullptr,
                               bounded ? &hi : nullptr, "%.10g");
    }
  }
}

bool value_changed(const InputEntry& e, double v) {
  return std::isnan(v) || v != e.default_value;
}

// The Inputs tab: the strategy's inputs by group, each edited in place in the next
// run's record, and "Defaults".
void inputs_tab_rows(InputsForm& form) {
  const ThemePalette pal = current_theme_palette();
  if (form.entries.empty()) {
    ImGui::TextColored(colour(pal.text_muted), "This strategy has no inputs.");
    return;
  }
  bool any_changed = false;
  for (const InputEntry& e : form.entries)
    any_changed = any_changed || e.index >= form.values.size() || value_changed(e, form.values[e.index]);
  // Grouped as the run dialog groups them: a declared group, else the title the name gives.
  for (const InputGroup& g : input_groups(form.entries, {})) {
    if (!g.title.empty()) gui::strong_label(g.title);
    const std::string table_id = "##qx-tester-inputs" + g.title;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 3));
    if (ImGui::BeginTable(table_id.c_str(), 3, ImGuiTableFlags_SizingFixedFit)) {
      for (uint64_t m : g.members) {
        const InputEntry& e = form.entries[m];
        if (e.index >= form.values.size()) continue;
        double& v = form.values[e.index];
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(e.label.empty() ? e.name.c_str() : e.label.c_str());
        if (!e.help.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.help.c_str());
        ImGui::TableNextColumn();
        if (input_editor(e, v)) v = normalize_input_value(e, v);
        ImGui::TableNextColumn();
        std::string unit = e.unit;
        if (value_changed(e, v)) unit += unit.empty() ? "(changed)" : "  (changed)";
        ImGui::TextColored(colour(pal.text_muted), "%s", unit.c_str());
      }
      ImGui::EndTable();
    }
    ImGui::PopStyleVar();
  }
  ImGui::BeginDisabled(!any_changed);
  if (ImGui::Button("Defaults")) inputs_reset_to_defaults(form);
  ImGui::EndDisabled();
  scripts_log_item("Defaults");
}

std::string speed_text(double v) {
  return speed_label(SpeedSetting(v));
}

// The Settings tab: what the run replays and how (the instrument, the range and
// what data it holds, candle, deposit, latency, on the chart or not, speed, skip quiet).
void settings_tab_rows(NewRunSetup& setup, const std::vector<TesterRecording>& recordings, uint32_t& candle_seconds,
                       bool& skip_quiet) {
  const ThemePalette pal = current_theme_palette();
  const TesterRecording* rec =
      setup.instrument && *setup.instrument < recordings.size() ? &recordings[*setup.instrument] : nullptr;
  auto recording_text = [](const TesterRecording& r) { return std::string(venue_name(r.venue)) + ":" + r.symbol; };
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5, 3));
  if (!ImGui::BeginTable("##qx-tester-settings", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::PopStyleVar();
    return;
  }
  grid_label_row("Instrument");
  ImGui::SetNextItemWidth(260);
  if (ImGui::BeginCombo("##qx-settings-instrument", rec ? recording_text(*rec).c_str() : "nothing recorded yet")) {
    for (size_t i = 0; i < recordings.size(); ++i) {
      const std::string item =
          recording_text(recordings[i]) + "  (" + core::count_text(recordings[i].days.size(), "day") + ")";
      if (ImGui::Selectable(item.c_str(), rec == &recordings[i])) setup.instrument = i;
    }
    ImGui::EndCombo();
  }
  scripts_log_item("Instrument");
  const core::ZoneKind zone = rec ? rec->instrument.session.tz : core::ZoneKind::Utc;
  const int16_t offset = rec ? rec->instrument.session.offset : 0;
  const std::string zone_name = core::tz_name(zone, offset);
  grid_label_row("Range");
  if (rec) {
    const struct {
      const char* label;
      QuickRange kind;
    } quick[] = {{"Last day", QuickRange::LastDay},
                 {"Last week", QuickRange::LastWeek},
                 {"All recorded", QuickRange::AllRecorded}};
    for (const auto& q : quick) {
      if (logged_small_button(q.label))
        if (auto r = quick_range(q.kind, rec->days)) std::tie(setup.from_text, setup.to_text) = *r;
      ImGui::SameLine();
    }
    const std::vector<uint32_t> usable = usable_days(rec->days);
    const struct {
      const char* label;
      std::string* text;
    } pickers[] = {{"From day", &setup.from_text}, {"To day", &setup.to_text}};
    // The lists keep a width of their own: a widget without one takes part of its column's
    // width, and a line of them after the buttons would widen the column frame after frame.
    for (const auto& p : pickers) {
      ImGui::SetNextItemWidth(100);
      ImGui::PushID(p.label);
      if (ImGui::BeginCombo("##day", p.label)) {
        for (size_t i = usable.size(); i-- > 0;) {
          const std::string day = day_number_text(usable[i]);
          if (ImGui::Selectable(day.c_str())) *p.text = day;
        }
        ImGui::EndCombo();
      }
      ImGui::PopID();
      scripts_log_item(p.label);
      ImGui::SameLine();
    }
    ImGui::NewLine();
  }
  const std::string from_label = "From (" + zone_name + ")", to_label = "To (" + zone_name + ")";
  grid_label_row(from_label.c_str());
  ImGui::SetNextItemWidth(180);
  text_field("##qx-settings-from", "YYYY-MM-DD [HH:MM]", setup.from_text);
  grid_label_row(to_label.c_str());
  ImGui::SetNextItemWidth(180);
  text_field("##qx-settings-to", "YYYY-MM-DD [HH:MM]", setup.to_text);
  const SettingsRange range = settings_range(setup.from_text, setup.to_text, zone, offset);
  grid_label_row("");
  ImGui::TextColored(colour(range.ok ? pal.text_muted : pal.status_pending), "%s", range.text.c_str());
  if (rec) {
    grid_label_row("Recorded days");
    ImGui::TextColored(colour(pal.text_muted), "%s", recorded_days_text(rec->days).c_str());
  }
  grid_label_row("Data source");
  ImGui::TextUnformatted(settings_data_source(rec ? &rec->days : nullptr, range).c_str());
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Real ticks: every recorded print and book change replays in order.                  "
        "Level 3 = market by order (every resting order), level 2 = price levels.");
  grid_label_row("Candle (seconds)");
  const uint32_t candle_lo = 1, candle_hi = 86'400;
  ImGui::DragScalar("##qx-settings-candle", ImGuiDataType_U32, &candle_seconds, 0.25f, &candle_lo, &candle_hi, "%u",
                    ImGuiSliderFlags_AlwaysClamp);
  scripts_log_item("Candle (seconds)");
  candle_seconds = std::clamp(candle_seconds, candle_lo, candle_hi);
  grid_label_row("Deposit");
  const double deposit_lo = 1, deposit_hi = 1e12;
  ImGui::DragScalar("##qx-settings-deposit", ImGuiDataType_Double, &setup.deposit, 100.0f, &deposit_lo, &deposit_hi,
                    "%.2f", ImGuiSliderFlags_AlwaysClamp);
  scripts_log_item("Deposit");
  if (!(setup.deposit >= 1)) setup.deposit = 1;
  if (setup.deposit > 1e12) setup.deposit = 1e12;
  grid_label_row("Latency (ms)");
  bool own = setup.latency_ms < 0;
  if (ImGui::Checkbox("the strategy's own (0.5 ms default)", &own)) setup.latency_ms = own ? -1 : 0.5;
  scripts_log_item("the strategy's own (0.5 ms default)");
  if (!own) {
    ImGui::SameLine();
    const double lat_lo = 0, lat_hi = 10'000;
    ImGui::SetNextItemWidth(90);  // after the tick: a width of its own, as the day lists have
    ImGui::DragScalar("##qx-settings-latency", ImGuiDataType_Double, &setup.latency_ms, 0.1f, &lat_lo, &lat_hi, "%.3f",
                      ImGuiSliderFlags_AlwaysClamp);
    scripts_log_item("Latency (ms)");
    setup.latency_ms = std::clamp(setup.latency_ms, lat_lo, lat_hi);
  }
  grid_label_row("Visual");
  ImGui::Checkbox("watch it trade on the chart (off = the plain backtest)", &setup.visual);
  scripts_log_item("watch it trade on the chart (off = the plain backtest)");
  grid_label_row("Speed");
  bool max = !setup.speed && !setup.speed_unticked;
  if (ImGui::Checkbox("Max##qx-settings-speed", &max)) {
    setup.speed_unticked = !max;
    if (max) setup.speed.reset();
  }
  scripts_log_item("Max##settings");
  if (!max) {
    const std::string shown = setup.speed ? speed_text(speed_for_label(*setup.speed)) : "Max";
    ImGui::SameLine();
    if (ImGui::BeginCombo("##qx-settings-speed-steps", shown.c_str())) {
      for (const SpeedStepRow& row : speed_step_rows(setup.speed))
        if (ImGui::Selectable(row.label.c_str(), row.selected)) setup.speed = row.speed;
      ImGui::EndCombo();
    }
    scripts_log_item("Speed");
  }
  grid_label_row("Skip quiet");
  ImGui::Checkbox("quiet stretches over 5 s play in half a second", &skip_quiet);
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

}  // namespace

void tester_new_run_body(TesterWindows& w, std::span<const std::pair<std::string, std::string>> keys,
                         std::vector<std::string>& commands) {
  NextRunInputs& next = w.next_run;
  // The Strategies folder's files; choosing one asks for "select:<path>".
  if (auto picked = tester_strategy_bar(w.strategies.entries, w.tester.selected_strategy, keys, commands))
    commands.push_back("select:" + *picked);
  const StrategyEntry* entry = strategy_entry_at(w.strategies.entries, w.tester.selected_strategy);
  if (const std::optional<std::string> line = new_run_status_line(entry))
    ImGui::TextColored(colour(current_theme_palette().negative), "%s", line->c_str());
  (void)tester_tab_selector(w.new_run_tab);
  ImGui::Separator();
  const std::optional<std::string> missing =
      backtest::card_gate_check(w.tester.card_form, w.tester.setup.from_text, w.tester.setup.to_text);
  const bool instrument_chosen = w.tester.setup.instrument && *w.tester.setup.instrument < w.tester.recordings.size();
  const bool can_start = entry && strategy_entry_ready(*entry) && instrument_chosen && !missing;
  // The tab scrolls inside at most 360 points, so Start and what it still needs stay in view.
  const float row = ImGui::GetFrameHeightWithSpacing();
  const float tab_height = std::max(row, std::min(360.0f, ImGui::GetContentRegionAvail().y - 2 * row));
  if (ImGui::BeginChild("##qx-new-run-tab", ImVec2(0, tab_height))) {
    if (w.new_run_tab == 0) {
      card_tab(w.tester.card_form);
      ImGui::TextColored(colour(current_theme_palette().text_muted),
                         "The card is a plain qx.card/1 file. Your verdict and notes are written to the card only.");
    } else if (w.new_run_tab == 2) {
      // The strategy's own inputs only: size, direction and trading are the run dialog's.
      inputs_tab_rows(next.inputs);
    } else {
      settings_tab_rows(w.tester.setup, w.tester.recordings, next.candle_seconds, next.skip_quiet);
      // The list is read again (and a scan under way is replaced by the new one).
      if (logged_small_button("Rescan recorded data")) commands.push_back("rescan");
    }
  }
  ImGui::EndChild();
  ImGui::Separator();
  // Start, then what the card still lacks.
  ImGui::BeginDisabled(!can_start);
  if (ImGui::Button("Start")) commands.push_back("start");
  ImGui::EndDisabled();
  scripts_log_item("Start");
  if (missing) {
    ImGui::SameLine();
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(colour(current_theme_palette().status_pending), "%s", missing->c_str());
    ImGui::PopTextWrapPos();
  }
}

void replay_strip_body(const ReplayPanelView& view, std::vector<std::string>& actions) {
  const ThemePalette pal = current_theme_palette();
  if (view.name) {
    // The strip: this is a replay, not live prices; leave it or start it again. A
    // narrow panel takes what does not fit beside the last item onto the next line.
    ImGui::TextColored(colour(pal.status_pending), "REPLAY");
    const std::string label = *view.name + " (recorded data, not live prices)";
    next_in_row(ImGui::CalcTextSize(label.c_str()).x);
    ImGui::TextUnformatted(label.c_str());
    next_in_row(small_button_width("Exit replay"), 16);
    if (logged_small_button("Exit replay")) actions.push_back("replay.exit");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Stops the replay and brings your own layout and live data back");
    next_in_row(transport_button_width(" Restart"));
    if (transport_button("\u23EE Restart", TransportGlyph::Restart, " Restart")) actions.push_back("replay.restart");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Back to the start of the replay");
    for (const std::string& chip : view.chips) {
      ImGui::TextColored(colour(replay_chip_warns(chip) ? pal.status_pending : pal.text_muted), "\u2022 %s",
                         chip.c_str());
    }
  }
}

void replay_panel_body(const ReplayPanelView& view, std::array<char, 40>& goto_field, bool& goto_focus,
                       std::vector<std::string>& actions, std::optional<std::string>& goto_text) {
  TransportView v;
  v.speed = view.speed;
  v.now = view.now;
  v.start = view.start;
  v.end = view.end;
  v.paused = view.paused;
  v.keys = view.keys;
  transport_controls(v, goto_field, goto_focus, nullptr, actions, goto_text);
}

void tester_notices_draw(const std::vector<TesterNotice>& notices, int64_t now_mono, float screen_bottom) {
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  const ThemePalette pal = current_theme_palette();
  // The palette's colours in order, numbered from 1.
  const uint32_t p[] = {pal.text,        pal.text_muted,     pal.panel_fill, pal.panel_fill_alt,
                        pal.raised_fill, pal.border,         pal.accent,     pal.accent_text,
                        pal.positive,    pal.positive_fill,  pal.negative,   pal.negative_fill,
                        pal.status_ok,   pal.status_pending, pal.status_bad, pal.info_accent};
  auto faded = [&](int number, float factor) {
    const uint32_t c = p[number - 1];
    const auto f = tester_notice_fade({uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)}, factor);
    return IM_COL32(f[0], f[1], f[2], f[3]);
  };
  std::vector<std::array<float, 2>> sizes;
  for (size_t i = notices.size(); i-- > 0;) {
    const ImVec2 t = ImGui::GetFont()->CalcTextSizeA(13.0f, FLT_MAX, 0, notices[i].text.c_str());
    sizes.push_back({t.x, t.y});
  }
  const auto boxes = tester_notice_boxes(sizes, screen_bottom);
  for (size_t k = 0; k < boxes.size(); ++k) {
    const TesterNotice& n = notices[notices.size() - 1 - k];
    const float o = tester_notice_opacity(tester_notice_age(n, now_mono));
    const NoticeBox& b = boxes[k];
    dl->AddRectFilled(ImVec2(b.x0, b.y0), ImVec2(b.x1, b.y1), faded(3, 0.92f * o), 4.0f);
    dl->AddRect(ImVec2(b.x0, b.y0), ImVec2(b.x1, b.y1), faded(tester_notice_outline_colour(n.kind), o), 4.0f, 0, 1.5f);
    dl->AddText(ImGui::GetFont(), 13.0f, ImVec2(b.text_x, b.text_y), faded(1, o), n.text.c_str());
  }
}

}  // namespace qx::app
