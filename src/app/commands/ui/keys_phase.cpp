/*
 * Turns one frame's input events into commands, search windows and messages to a chart. keys_phase
 * first counts the Down, Up and Enter presses into the shared CommandState, then, unless a text
 * field has focus, hands characters to handle_text and key presses to handle_escape or
 * handle_chord. A chord travels as text such as "Ctrl+Shift+K", built by key_chord_text_of. Typed
 * characters and chords without a binding both go to the chart that target_chart_panel picks, and
 * are dropped when it picks none.
 */
#include "app/commands/keys_phase.hpp"

#include <GLFW/glfw3.h>

#include "app/app.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/commands/app_commands.hpp"
#include "app/commands/command_state.hpp"
#include "app/macro/macro_tab.hpp"
#include "core/utf8.hpp"
#include "gui/input.hpp"
#include "shell/keymap.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

struct NamedKey {
  int code;
  const char* name;
};
// Two codes may share a name: main and keypad Enter give the same chord text. Keypad plus is
// "Plus" while the main key is "Equals", so those two stay distinct.
constexpr NamedKey kNamedKeys[] = {
    {GLFW_KEY_SPACE, "Space"},
    {GLFW_KEY_ESCAPE, "Escape"},
    {GLFW_KEY_ENTER, "Enter"},
    {GLFW_KEY_KP_ENTER, "Enter"},
    {GLFW_KEY_TAB, "Tab"},
    {GLFW_KEY_BACKSPACE, "Backspace"},
    {GLFW_KEY_INSERT, "Insert"},
    {GLFW_KEY_DELETE, "Delete"},
    {GLFW_KEY_RIGHT, "Right"},
    {GLFW_KEY_LEFT, "Left"},
    {GLFW_KEY_DOWN, "Down"},
    {GLFW_KEY_UP, "Up"},
    {GLFW_KEY_PAGE_UP, "PageUp"},
    {GLFW_KEY_PAGE_DOWN, "PageDown"},
    {GLFW_KEY_HOME, "Home"},
    {GLFW_KEY_END, "End"},
    {GLFW_KEY_MINUS, "Minus"},
    {GLFW_KEY_KP_SUBTRACT, "Minus"},
    {GLFW_KEY_EQUAL, "Equals"},
    {GLFW_KEY_KP_ADD, "Plus"},
    {GLFW_KEY_COMMA, "Comma"},
    {GLFW_KEY_PERIOD, "Period"},
    {GLFW_KEY_SLASH, "Slash"},
    {GLFW_KEY_BACKSLASH, "Backslash"},
    {GLFW_KEY_SEMICOLON, "Semicolon"},
    {GLFW_KEY_APOSTROPHE, "Quote"},
    {GLFW_KEY_GRAVE_ACCENT, "Backtick"},
    {GLFW_KEY_LEFT_BRACKET, "OpenBracket"},
    {GLFW_KEY_RIGHT_BRACKET, "CloseBracket"},
};

// Letters, digits and function keys are named by their offset in GLFW's consecutive code ranges,
// so the fifth F code gives "F5". Keys outside the ranges and the table, such as Ctrl pressed
// alone, give nullopt and so form no chord.
std::optional<std::string> key_name(int code) {
  if (code >= GLFW_KEY_A && code <= GLFW_KEY_Z) return std::string(1, char('A' + (code - GLFW_KEY_A)));
  if (code >= GLFW_KEY_0 && code <= GLFW_KEY_9) return std::string(1, char('0' + (code - GLFW_KEY_0)));
  if (code >= GLFW_KEY_KP_0 && code <= GLFW_KEY_KP_9) return std::string(1, char('0' + (code - GLFW_KEY_KP_0)));
  if (code >= GLFW_KEY_F1 && code <= GLFW_KEY_F25) return "F" + std::to_string(code - GLFW_KEY_F1 + 1);
  for (const NamedKey& k : kNamedKeys)
    if (k.code == code) return std::string(k.name);
  return std::nullopt;
}

// One UTF-8 character of a code point.
std::string utf8(uint32_t cp) {
  std::string s;
  // The size of the code point picks one to four bytes, with six bits in each byte after the
  // first. U+00E9 takes the second branch: 0xC0 | 3 is 0xC3, then 0x80 | 0x29 is 0xA9.
  if (cp < 0x80) {
    s += char(cp);
  } else if (cp < 0x800) {
    s += char(0xC0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += char(0xE0 | (cp >> 12));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  } else {
    s += char(0xF0 | (cp >> 18));
    s += char(0x80 | ((cp >> 12) & 0x3F));
    s += char(0x80 | ((cp >> 6) & 0x3F));
    s += char(0x80 | (cp & 0x3F));
  }
  return s;
}

void handle_text(App& app, uint32_t cp) {
  CommandState& s = command_state(app);
  // While either is open, further characters must not open a second window over it.
  if (s.palette_open || chart_controls(app).interval) return;
  const auto chart = target_chart_panel(app);
  if (!chart) return;
  if ((cp >= '0' && cp <= '9') || cp == ',') {
    open_interval_window(app, *chart, std::string(1, char(cp)));
  } else if (core::unicode_alphabetic(cp)) {  // a letter of any script
    open_symbol_search(app, utf8(cp));
    s.palette_target_panel = chart;
    app.toolkit.request_repaint();
  }
}

void handle_escape(App& app) {
  CommandState& s = command_state(app);
  ChartControls& cc = chart_controls(app);
  // Escape in an open search box or drawing menu closes that, and keeps the drawing tool.
  const bool drawing_menu = cc.drawing_menu || cc.drawing_menu_at;
  // Runs before the closing steps below, because it depends on what was open when Escape arrived.
  if (!s.palette_open && !drawing_menu) run_command(app, "chart.draw_cancel");
  // The ids are gathered first because apply_ui_action gets a mutable App, and a change to
  // app.panels during the walk could invalidate the iterator.
  std::vector<uint64_t> doms;
  for (const auto& [id, slot] : app.panels)
    if (slot.kind == "dom") doms.push_back(id);
  for (uint64_t id : doms) apply_ui_action(app, ui_panel_command("ladder.cancel", id));
  s.palette_open = false;
  cc.drawing_menu_at.reset();
  cc.price_scale_menu.reset();
  cc.plus_menu.reset();
}

// Offers the chord to the tester bindings, then the keymap, then the chart; the first taker ends
// it. A tester_key that returns false lets the chord go on.
void handle_chord(App& app, const gui::InputEvent& e, const std::string& chord) {
  CommandState& s = command_state(app);
  if (s.tester_shown && s.tester_key)
    for (const auto& [text, id] : s.tester_bindings)
      if (text == chord && s.tester_key(app, id)) return;
  if (auto id = shell::keymap_action_for(app.key_bindings, chord)) {
    run_command(app, *id);
    return;
  }
  const auto chart = target_chart_panel(app);
  auto parsed = shell::key_chord_parse(chord);
  if (!chart || !parsed) return;
  sdk::PanelEvent ev;
  ev.kind = sdk::PanelEventKind::KeyChord;
  ev.text = std::string(parsed->key());
  if (e.mods & GLFW_MOD_CONTROL) ev.mods |= sdk::kPanelModCtrl;
  if (e.mods & GLFW_MOD_ALT) ev.mods |= sdk::kPanelModAlt;
  if (e.mods & GLFW_MOD_SHIFT) ev.mods |= sdk::kPanelModShift;
  // A reply from the panel is a setting change, applied to the same panel that got the chord.
  if (auto reply = send_panel_message(app, *chart, ev)) change_panel_setting(app, *chart, std::move(*reply));
}

}  // namespace

// The modifiers come in a fixed order, so one combination has one spelling; handle_chord compares
// tester bindings by exact text. Other modifier bits are ignored.
std::optional<std::string> key_chord_text_of(int glfw_key, int glfw_mods) {
  auto name = key_name(glfw_key);
  if (!name) return std::nullopt;
  std::string out;
  if (glfw_mods & GLFW_MOD_CONTROL) out += "Ctrl+";
  if (glfw_mods & GLFW_MOD_ALT) out += "Alt+";
  if (glfw_mods & GLFW_MOD_SHIFT) out += "Shift+";
  return out + *name;
}

std::optional<uint64_t> target_chart_panel(const App& app) {
  // An active panel aims the keys at itself only: a chart, or nothing (also when the
  // layout no longer holds it).
  if (app.focused_panel) {
    const shell::DockPanel* p = shell::layout_find_panel(app.layout, *app.focused_panel);
    if (p && p->kind == "chart") return p->id;
    return std::nullopt;
  }
  // With no active panel, a chart is chosen only if it is the sole one; a second makes the target
  // ambiguous and gives nullopt.
  std::optional<uint64_t> only;
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout)) {
    if (p->kind != "chart") continue;
    if (only) return std::nullopt;
    only = p->id;
  }
  return only;
}

void keys_phase(App& app, std::span<const gui::InputEvent> events, bool text_field_focused) {
  CommandState& s = command_state(app);
  // Reset and counted before the early return, so the counts are right for this frame even when a
  // text field has focus or there are no events.
  s.frame_downs = s.frame_ups = s.frame_enters = 0;
  for (const gui::InputEvent& e : events) {
    if (e.kind != gui::InputKind::Key || !e.down) continue;
    s.frame_downs += e.code == GLFW_KEY_DOWN;
    s.frame_ups += e.code == GLFW_KEY_UP;
    s.frame_enters += e.code == GLFW_KEY_ENTER || e.code == GLFW_KEY_KP_ENTER;
  }
  if (text_field_focused || events.empty()) return;
  // The handlers can change the App, so the loop walks its own copy instead of relying on the
  // span's storage.
  const std::vector<gui::InputEvent> copied(events.begin(), events.end());
  for (const gui::InputEvent& e : copied) {
    if (e.kind == gui::InputKind::Char) {
      // The toolkit gives one event per character; the first that opens the search box or
      // the Interval window leaves the rest of the frame's characters nothing to open.
      handle_text(app, uint32_t(e.code));
    } else if (e.kind == gui::InputKind::Key && e.down) {
      // Escape is taken before the macro tab and the bindings, whatever its modifiers, so a chord
      // with Escape does not reach handle_chord.
      if (e.code == GLFW_KEY_ESCAPE) {
        handle_escape(app);
        continue;
      }
      if (macro_tab_owns_key(app, e.code, e.mods)) continue;  // the Macro tab's page chords
      if (auto chord = key_chord_text_of(e.code, e.mods)) handle_chord(app, e, *chord);
    }
  }
}

}  // namespace qx::app
