// What the tester and strategy windows draw. Each body only reads and edits
// its own state and returns what the user asked for; the frame carries it out.
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/tester/tester_window_state.hpp"
#include "app/chrome/ui_style.hpp"
#include "backtest/text.hpp"

namespace qx::app {
namespace {

std::string utc_text(int64_t ns) {
  const std::time_t s = std::time_t(ns / 1'000'000'000);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string money(double v) {
  char buf[48];
  // A result under a cent keeps four decimals, so a small loss never reads
  // "0.00" beside a count of lost trades; below that it is even (no "-0.00").
  if (!std::isfinite(v) || std::fabs(v) < 0.00005) return "0.00";
  std::snprintf(buf, sizeof buf, std::fabs(v) < 0.005 ? "%+.4f" : "%+.2f", v);
  return buf;
}

// "1,173,424".
std::string grouped(uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Gains green, losses red, a result that rounds to nothing in the text colour.
uint32_t result_colour(const ThemePalette& pal, double v) {
  return std::fabs(v) < 0.00005 ? pal.text : v > 0 ? pal.positive : pal.negative;
}

ImVec4 colour(uint32_t rgba) {
  return ImGui::ColorConvertU32ToFloat4(rgba);
}

// The editor's text grows with what is typed; a line asked for takes the cursor
// (and with it the view) once the text field is active.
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
    const size_t at = editor_line_offset(std::string_view(d->Buf, size_t(d->BufTextLen)), **c->goto_line);
    d->CursorPos = d->SelectionStart = d->SelectionEnd = int(at);
    c->goto_line->reset();
  }
  return 0;
}

// A one-line field over a text that grows as it is typed.
void text_field(const char* label, const char* hint, std::string& text) {
  std::optional<uint32_t> no_line;
  EditorCallback cb{&text, &no_line};
  ImGui::InputTextWithHint(label, hint, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                           editor_callback, &cb);
}

void result_summary(const StrategyTestResult& r) {
  const ThemePalette pal = current_theme_palette();
  ImGui::Text("%s on %s", r.strategy_name.c_str(), r.instrument_text.c_str());
  ImGui::TextUnformatted(r.range_text.c_str());
  ImGui::TextColored(colour(result_colour(pal, r.net_profit)), "Net %s", money(r.net_profit).c_str());
  ImGui::SameLine(0, 18);
  ImGui::Text("%u trades  (%u won, %u lost, win rate %.1f%%)", r.trade_count, r.wins, r.losses, r.win_rate * 100.0);
  ImGui::Text("Max drawdown %.2f   Fees %.2f   Profit factor %s", r.max_drawdown, r.fees,
              r.profit_factor ? std::to_string(*r.profit_factor).substr(0, 5).c_str() : "-");
}

// The Strategies folder's files: a click opens one in the editor, a problem at its line.
void strategy_list(const TesterWindows& w, std::vector<std::string>& actions) {
  if (w.strategies.entries.empty()) return;
  ImGui::Separator();
  ImGui::TextUnformatted("Strategies");
  for (const StrategyEntry& e : w.strategies.entries) {
    ImGui::PushID(e.path.c_str());
    const char* state = "";
    switch (e.status.state) {
      case StrategyFileState::Pending:
        state = "loading";
        break;
      case StrategyFileState::Ready:
        state = "ready";
        break;
      case StrategyFileState::Problems:
        state = "has problems";
        break;
      case StrategyFileState::NotAStrategy:
        state = "not a strategy";
        break;
      case StrategyFileState::Python:
        state = "Python (not run here)";
        break;
      case StrategyFileState::Refused:
        state = e.status.refused.c_str();
        break;
    }
    if (ImGui::Selectable(e.display_name.c_str(), false, 0, ImVec2(220, 0))) actions.push_back("open_at:1:" + e.path);
    ImGui::SameLine(240);
    ImGui::TextUnformatted(state);
    for (const StrategyProblem& p : e.problems) {
      const std::string line = "    line " + std::to_string(p.line) + ": " + p.text;
      if (ImGui::Selectable(line.c_str())) actions.push_back("open_at:" + std::to_string(p.line) + ":" + e.path);
    }
    ImGui::PopID();
  }
}

}  // namespace

void tester_panel_body(TesterWindows& w, std::vector<std::string>& actions, std::optional<std::string>& goto_text) {
  ImGui::TextUnformatted("Strategy Tester");
  ImGui::SameLine(0, 24);
  if (ImGui::SmallButton("Test the demo strategy")) actions.push_back("scripts.demo_test");
  ImGui::SameLine();
  if (ImGui::SmallButton("New run...")) actions.push_back("tester.new_run");
  ImGui::SameLine();
  if (ImGui::SmallButton("Saved runs")) actions.push_back("tester.saved_runs");
  ImGui::SameLine();
  if (ImGui::SmallButton("Strategies folder")) actions.push_back("open_folder");
  if (w.tester.visual_run) {
    // Enter in the field or the button seeks the run.
    ImGui::SameLine(0, 24);
    ImGui::SetNextItemWidth(150);
    const bool entered = ImGui::InputTextWithHint("##qx-tester-goto", "HH:MM or YYYY-MM-DD HH:MM", w.goto_field.data(),
                                                  w.goto_field.size(), ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    if ((ImGui::SmallButton("Go to") || entered) && w.goto_field[0]) goto_text = std::string(w.goto_field.data());
  }
  if (!w.tester.status_text.empty()) ImGui::TextUnformatted(w.tester.status_text.c_str());
  ImGui::Separator();
  if (w.test.receiver) {
    const float p = w.test.cells ? float(w.test.cells->progress_permille.load()) / 1000.0f : 0.0f;
    ImGui::Text("Testing %s on history...", w.editor.name.c_str());
    ImGui::ProgressBar(p, ImVec2(320, 0));
  } else if (w.test.last_error) {
    ImGui::TextColored(colour(current_theme_palette().negative), "%s", w.test.last_error->c_str());
  } else if (w.test.last_result) {
    result_summary(*w.test.last_result);
  } else if (w.tester.results.empty()) {
    ImGui::TextUnformatted(
        "No test yet. \"Test the demo strategy\" runs an example on the practice market's sample days.");
  }
  for (const RunResultRow& row : w.tester.results) ImGui::TextUnformatted(run_summary_line(row).c_str());
  strategy_list(w, actions);
}

void test_results_body(TesterWindows& w) {
  const StrategyTestState& t = w.test;
  if (t.receiver) {
    const float p = t.cells ? float(t.cells->progress_permille.load()) / 1000.0f : 0.0f;
    ImGui::Text("Testing %s...", w.editor.name.c_str());
    ImGui::ProgressBar(p, ImVec2(-1, 0));
    return;
  }
  if (t.last_error) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(colour(current_theme_palette().negative), "%s", t.last_error->c_str());
    ImGui::PopTextWrapPos();
    return;
  }
  if (!t.last_result) {
    ImGui::TextUnformatted("No test yet.");
    return;
  }
  const StrategyTestResult& r = *t.last_result;
  result_summary(r);
  ImGui::Text("%s market events in %s ms", grouped(r.events).c_str(), grouped(r.wall_ms).c_str());
  ImGui::TextUnformatted(r.latency_text.c_str());
  ImGui::TextUnformatted(r.risk_text.c_str());
  if (r.sample) ImGui::TextUnformatted("Sample data (synthetic).");
  if (r.notice) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(r.notice->c_str());
    ImGui::PopTextWrapPos();
  }
  ImGui::Separator();
  if (ImGui::BeginTable("##trades", 6,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_BordersInnerV)) {
    ImGui::TableSetupColumn("#", ImGuiTableColumnFlags_WidthFixed, 30);
    ImGui::TableSetupColumn("Side", ImGuiTableColumnFlags_WidthFixed, 44);
    ImGui::TableSetupColumn("Entry (UTC)", ImGuiTableColumnFlags_WidthFixed, 150);
    ImGui::TableSetupColumn("Entry price");
    ImGui::TableSetupColumn("Exit price");
    ImGui::TableSetupColumn("Result");
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableHeadersRow();
    const ThemePalette pal = current_theme_palette();
    for (size_t i = 0; i < r.trades.size(); ++i) {
      const ResultTrade& tr = r.trades[i];
      ImGui::TableNextRow();
      if (t.selected_trade == i) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, pal.raised_fill);
      ImGui::TableNextColumn();
      ImGui::Text("%zu", i + 1);
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(tr.long_side ? "long" : "short");
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(utc_text(tr.entry_t).c_str());
      ImGui::TableNextColumn();
      ImGui::Text("%.2f", tr.entry_price_units);
      ImGui::TableNextColumn();
      ImGui::Text("%.2f", tr.exit_price_units);
      ImGui::TableNextColumn();
      ImGui::TextColored(colour(result_colour(pal, tr.pnl)), "%s", money(tr.pnl).c_str());
    }
    ImGui::EndTable();
  }
}

size_t editor_line_offset(std::string_view text, uint32_t line) {
  size_t at = 0;
  for (uint32_t l = 1; l < line; ++l) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return text.size();
    at = nl + 1;
  }
  return at;
}

bool scripts_window_body(TesterWindows& w, std::vector<std::string>& commands) {
  ScriptEditor& e = w.editor;
  ImGui::TextUnformatted(e.name.c_str());
  ImGui::SameLine(0, 18);
  if (ImGui::SmallButton("Apply to chart")) commands.push_back("scripts.apply");
  if (e.is_strategy) {
    ImGui::SameLine();
    if (ImGui::SmallButton("Test strategy on history")) commands.push_back("scripts.test");
  }
  const bool problems = !e.compile.diagnostics.empty();
  const float footer = ImGui::GetTextLineHeightWithSpacing() * (problems ? 4.0f : 1.5f);
  if (e.goto_line) ImGui::SetKeyboardFocusHere();
  EditorCallback callback{&e.text, &e.goto_line};
  const bool edited = ImGui::InputTextMultiline(
      "##qx-script-text", e.text.data(), e.text.capacity() + 1, ImVec2(-1, -footer),
      ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways | ImGuiInputTextFlags_AllowTabInput,
      editor_callback, &callback);
  if (e.compile.compiling)
    ImGui::TextUnformatted("compiling...");
  else if (!e.compile.status.empty())
    ImGui::TextUnformatted(e.compile.status.c_str());
  else if (e.compile.module)
    ImGui::TextUnformatted("compiled");
  if (e.update_needed) {
    ImGui::SameLine(0, 18);
    ImGui::TextUnformatted("A newer version is ready: apply it to the chart.");
  }
  // A problem clicked takes the editor to its line.
  for (size_t i = 0; i < e.compile.diagnostics.size(); ++i) {
    const script::Diagnostic& d = e.compile.diagnostics[i];
    const std::string label = "line " + std::to_string(d.line) + ": " + d.message + "##qx-problem" + std::to_string(i);
    if (ImGui::Selectable(label.c_str()) && d.line > 0) e.goto_line = d.line;
  }
  return edited;
}

void tester_new_run_body(TesterWindows& w, std::vector<std::string>& commands) {
  TesterRunSettings& s = w.run_settings;
  // The selected file, else one waiting to be selected, else the edited script.
  const TesterState& t = w.tester;
  const std::string strategy = t.selected_strategy          ? strategy_file_name(*t.selected_strategy)
                               : t.pending_select_file_name ? *t.pending_select_file_name
                                                            : w.editor.name;
  // The Strategies folder's files; choosing one asks for "select:<path>".
  ImGui::SetNextItemWidth(260);
  if (ImGui::BeginCombo("Strategy", strategy.c_str())) {
    for (const StrategyEntry& e : w.strategies.entries)
      if (ImGui::Selectable(e.file_name.c_str(), t.selected_strategy && *t.selected_strategy == e.path))
        commands.push_back("select:" + e.path);
    ImGui::EndCombo();
  }
  // What the run replays: the recorded instrument, the range, on the chart or not.
  NewRunSetup& setup = w.tester.setup;
  const std::vector<TesterRecording>& recordings = w.tester.recordings;
  auto recording_text = [](const TesterRecording& r) {
    return std::string(backtest::venue_name(r.venue)) + ":" + r.symbol;
  };
  const bool chosen = setup.instrument && *setup.instrument < recordings.size();
  const std::string shown = chosen ? recording_text(recordings[*setup.instrument]) : "nothing recorded yet";
  ImGui::SetNextItemWidth(260);
  if (ImGui::BeginCombo("Instrument", shown.c_str())) {
    for (size_t i = 0; i < recordings.size(); ++i) {
      const std::string item =
          recording_text(recordings[i]) + "  (" + std::to_string(recordings[i].days.size()) + " days)";
      if (ImGui::Selectable(item.c_str(), chosen && *setup.instrument == i)) setup.instrument = i;
    }
    ImGui::EndCombo();
  }
  ImGui::SetNextItemWidth(180);
  text_field("From", "YYYY-MM-DD [HH:MM]", setup.from_text);
  ImGui::SetNextItemWidth(180);
  text_field("To", "YYYY-MM-DD [HH:MM]", setup.to_text);
  ImGui::Checkbox("Visual: watch it trade on the chart (off = the plain backtest)", &setup.visual);
  ImGui::InputDouble("Trade size (0: the strategy's own)", &s.size, 0, 0, "%.4f");
  if (s.size < 0) s.size = 0;
  const char* directions[] = {"The strategy's own", "Long only", "Short only", "Both"};
  int dir = s.direction;
  if (ImGui::Combo("Direction", &dir, directions, 4)) s.direction = uint8_t(dir);
  int candle = s.candle_seconds;
  if (ImGui::InputInt("Candle length (s)", &candle)) s.candle_seconds = std::clamp(candle, 1, 86'400);
  ImGui::Checkbox("Trading on", &s.trading);
  ImGui::Checkbox("Skip quiet stretches", &s.skip_quiet);
  if (w.pending_inputs) ImGui::TextUnformatted("Saved inputs loaded.");
  if (ImGui::Button("Start")) commands.push_back("start");
}

void saved_runs_body(SavedRunsState& s, const std::string& folder, std::vector<SavedRunsAction>& actions) {
  ImGui::Text("%zu saved runs in %s", s.runs.size(), folder.c_str());
  if (s.runs.empty()) return;
  if (!ImGui::BeginTable("##runs", 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY)) return;
  ImGui::TableSetupColumn("When");
  ImGui::TableSetupColumn("Strategy");
  ImGui::TableSetupColumn("Symbol");
  ImGui::TableSetupColumn("Net");
  ImGui::TableSetupColumn("Trades");
  ImGui::TableSetupColumn("");
  ImGui::TableHeadersRow();
  for (size_t i = 0; i < s.runs.size(); ++i) {
    const RunListRow& r = s.runs[i];
    ImGui::PushID(int(i));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(r.timestamp.substr(0, 19).c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(r.strategy.c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(r.symbol.c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(money(r.net_profit).c_str());
    ImGui::TableNextColumn();
    ImGui::Text("%u", r.trades);
    ImGui::TableNextColumn();
    if (ImGui::SmallButton("Load inputs")) {
      if (auto d = run_detail_load(r.folder))
        actions.emplace_back(SavedRunsLoadInputs{r.strategy_file, d->set_text, d->settings_text});
      else
        actions.emplace_back(SavedRunsStatus{"could not read the run: " + runs_error_text(d.error())});
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void automation_window_body(const AutomationState& s, bool paper_enabled, std::vector<AutomationAction>& actions,
                            bool& option) {
  if (s.error) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(colour(current_theme_palette().negative), "%s", s.error->c_str());
    ImGui::PopTextWrapPos();
  }
  if (!paper_enabled) ImGui::TextUnformatted("Paper trading is off (setting automation.paper_enabled).");
  if (s.slots.empty()) {
    ImGui::TextUnformatted("No strategy is trading on the paper account.");
    return;
  }
  ImGui::Checkbox("Close the position when stopping", &option);
  if (ImGui::SmallButton("Stop all")) actions.push_back({AutomationActionKind::StopAll, 0, 0, option});
  static const char* kStates[] = {"signals", "armed", "paused", "faulted", "stopped"};
  for (const StrategySlot& slot : s.slots) {
    ImGui::PushID(int(slot.id));
    const SlotReport* r = nullptr;
    for (const SlotReport& x : s.status)
      if (x.slot == slot.id) r = &x;
    ImGui::Separator();
    ImGui::Text("%s  %s", slot.record.name.c_str(), r ? kStates[size_t(r->state) % 5] : "starting");
    if (r) {
      ImGui::SameLine(0, 18);
      ImGui::Text("position %.4f  realised %s  %zu fills", r->position, money(r->realized).c_str(), r->fills.size());
      ImGui::PushTextWrapPos(0);
      if (!r->state_text.empty()) ImGui::TextUnformatted(r->state_text.c_str());
      if (r->last_message) ImGui::TextUnformatted(r->last_message->c_str());
      ImGui::PopTextWrapPos();
    }
    if (!slot.active) {
      ImGui::BeginDisabled(!paper_enabled);
      if (ImGui::SmallButton("Start")) actions.push_back({AutomationActionKind::Start, slot.id});
      ImGui::EndDisabled();
    } else if (ImGui::SmallButton("Stop")) {
      actions.push_back({AutomationActionKind::Stop, slot.id, uint8_t(option ? 1 : 0)});
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("Close position")) actions.push_back({AutomationActionKind::ClosePosition, slot.id});
    ImGui::SameLine();
    if (ImGui::SmallButton("Remove")) actions.push_back({AutomationActionKind::Remove, slot.id});
    ImGui::PopID();
  }
}

void strategy_properties_body(PropertiesState& s, const std::string& data_line, const std::string& instrument,
                              bool run_active, PropertiesPress& press) {
  ImGui::Text("Data: %s", data_line.c_str());
  if (!instrument.empty()) ImGui::Text("Instrument: %s", instrument.c_str());
  if (run_active) ImGui::TextUnformatted("A run is going.");
  ImGui::Separator();
  for (const InputEntry& e : s.form.entries) {
    if (e.index >= s.form.values.size()) continue;
    ImGui::PushID(int(e.index));
    ImGui::InputDouble(e.label.empty() ? e.name.c_str() : e.label.c_str(), &s.form.values[e.index]);
    ImGui::PopID();
  }
  if (s.form.entries.empty()) ImGui::TextUnformatted("This strategy has no inputs.");
  ImGui::Separator();
  if (!s.message.empty()) ImGui::TextUnformatted(s.message.c_str());
  press.load = ImGui::Button("Load inputs...");
  ImGui::SameLine();
  press.cancel = ImGui::Button("Cancel");
  ImGui::SameLine();
  press.ok = ImGui::Button("OK");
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
