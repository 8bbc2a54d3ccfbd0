/*
 * Hands queued input events to ImGui frame by frame, and parses the text of input scripts into
 * steps. Events wait in the recorder's queue until take_frame moves a batch out, and
 * imgui_apply_input writes that batch into the current context's IO. A process-wide flag tells
 * whether a script drives the run, and the recorder's push_from_window drops events while it is
 * set. The parser works line by line, stops at the first error and looks up key names with
 * key_code_from_name.
 */
#include "gui/input.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

namespace qx::gui {
namespace {

struct KeyName {
  std::string_view name;
  int code;
};
constexpr KeyName kKeyNames[] = {
    {"Space", GLFW_KEY_SPACE},
    {"Escape", GLFW_KEY_ESCAPE},
    {"Enter", GLFW_KEY_ENTER},
    {"Tab", GLFW_KEY_TAB},
    {"Backspace", GLFW_KEY_BACKSPACE},
    {"Insert", GLFW_KEY_INSERT},
    {"Delete", GLFW_KEY_DELETE},
    {"Right", GLFW_KEY_RIGHT},
    {"Left", GLFW_KEY_LEFT},
    {"Down", GLFW_KEY_DOWN},
    {"Up", GLFW_KEY_UP},
    {"PageUp", GLFW_KEY_PAGE_UP},
    {"PageDown", GLFW_KEY_PAGE_DOWN},
    {"Home", GLFW_KEY_HOME},
    {"End", GLFW_KEY_END},
    {"Minus", GLFW_KEY_MINUS},
    {"Equals", GLFW_KEY_EQUAL},
    {"Plus", GLFW_KEY_KP_ADD},
    {"Comma", GLFW_KEY_COMMA},
    {"Period", GLFW_KEY_PERIOD},
    {"Slash", GLFW_KEY_SLASH},
};

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter because tolower is undefined for negative char values.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

// Key of a held state: buttons and keys live in separate spaces.
int state_key(const InputEvent& e) {
  // Button 0 becomes -1 and button 2 becomes -3, while a key keeps its code, so one set can hold
  // both.
  return e.kind == InputKind::Button ? -1 - e.code : e.code;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    // The words are views into the line, and the parser relies on this to find where a text
    // argument starts. Runs of blanks yield no empty words.
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::optional<double> number(std::string_view t) {
  char* end = nullptr;
  std::string s(t);
  const double v = std::strtod(s.c_str(), &end);
  // The whole token must be a number, so "12x" is refused. An empty token needs its own test,
  // since strtod then stops at the terminator just as it does after a full match.
  if (s.empty() || *end) return std::nullopt;
  return v;
}

}  // namespace

int key_code_from_name(std::string_view name) {
  if (name.size() == 1) {
    const char c = char(std::toupper((unsigned char)name[0]));
    if (c >= 'A' && c <= 'Z') return GLFW_KEY_A + (c - 'A');
    if (c >= '0' && c <= '9') return GLFW_KEY_0 + (c - '0');
  }
  // "F12" parses 12 and gives GLFW_KEY_F1 + 11. A lone "F" was already taken as the letter above,
  // and "F26" falls through to the table and ends as 0.
  if ((name[0] == 'F' || name[0] == 'f') && name.size() <= 3) {
    int n = 0;
    auto r = std::from_chars(name.data() + 1, name.data() + name.size(), n);
    if (r.ec == std::errc() && r.ptr == name.data() + name.size() && n >= 1 && n <= 25) return GLFW_KEY_F1 + n - 1;
  }
  for (const auto& k : kKeyNames)
    if (ieq(k.name, name)) return k.code;
  return 0;
}

namespace {
std::atomic<bool> g_scripted_input{false};
}  // namespace

void set_scripted_input(bool on) {
  g_scripted_input.store(on);
}
bool scripted_input() {
  return g_scripted_input.load();
}

// For press, move, release of one button, the first call returns the press and the move, and the
// release stays at the front of the queue with everything behind it, so order is kept. The set
// starts empty on each call, so the front event always goes out and the queue cannot stall. Key
// repeats change no state and pass freely.
RawInput InputRecorder::take_frame() {
  RawInput out;
  std::set<int> changed;
  while (!queue_.empty()) {
    const InputEvent& e = queue_.front();
    if ((e.kind == InputKind::Button || (e.kind == InputKind::Key && !e.repeat))) {
      if (!changed.insert(state_key(e)).second) break;  // its second change waits for the next frame
    }
    // Copied before the pop, which destroys the element that e refers to.
    out.events.push_back(e);
    queue_.pop_front();
  }
  return out;
}

void imgui_apply_input(const RawInput& in) {
  ImGuiIO& io = ImGui::GetIO();
  for (const InputEvent& e : in.events) {
    switch (e.kind) {
      case InputKind::Move:
        io.MousePos = ImVec2(float(e.x), float(e.y));
        break;
      case InputKind::Leave:
        // ImGui reads this position as no mouse at all, so nothing stays hovered after the pointer
        // leaves.
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        break;
      case InputKind::Button:
        if (e.code >= 0 && e.code < 5) io.MouseDown[e.code] = e.down;
        break;
      case InputKind::Wheel: {
        // ImGui scrolls by lines: points as 40 to a line, a page as 3 lines.
        const double per = e.code == kWheelPoints ? 1.0 / 40 : e.code == kWheelPages ? 3.0 : 1.0;
        // Amounts add up, so several wheel events in one frame all count: 120 points scroll 3
        // lines and 2 pages scroll 6.
        io.MouseWheelH += float(e.x * per);
        io.MouseWheel += float(e.y * per);
        break;
      }
      case InputKind::Zoom:  // the panels take it; ImGui has no zoom gesture
        break;
      case InputKind::Key:
        // GLFW reports keys it does not know as -1, which must not index the array. The modifiers
        // below are still taken from such an event.
        if (e.code >= 0 && e.code < int(IM_ARRAYSIZE(io.KeysDown))) io.KeysDown[e.code] = e.down;
        io.KeyCtrl = (e.mods & GLFW_MOD_CONTROL) != 0;
        io.KeyShift = (e.mods & GLFW_MOD_SHIFT) != 0;
        io.KeyAlt = (e.mods & GLFW_MOD_ALT) != 0;
        io.KeySuper = (e.mods & GLFW_MOD_SUPER) != 0;
        break;
      case InputKind::Char:
        io.AddInputCharacter(unsigned(e.code));
        break;
      case InputKind::Focus:
        io.AddFocusEvent(e.down);
        break;
    }
  }
}

std::optional<InputScript> parse_input_script(std::string_view text, std::string& error) {
  InputScript s;
  size_t line_no = 0, pos = 0;
  uint64_t last_frame = 0;
  // The bound includes text.size(), so an empty text or one ending in a newline gets a last empty
  // line, which leaves the loop below. An empty text therefore gives a script without steps.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_no;
    // The cut comes before the words are split, so a # also ends the argument of text, run or
    // drop.
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    auto w = words(line);
    if (w.empty()) {
      if (end == text.size()) break;
      continue;
    }
    auto fail = [&](std::string why) {
      error = "line " + std::to_string(line_no) + ": " + why;
      return std::nullopt;
    };
    ScriptStep st;
    auto f = number(w[0]);
    // The cast back rejects fractions: 10.5 becomes 10 and differs. Equal frame numbers pass the
    // next check, so several steps may share a frame.
    if (!f || *f < 0 || *f != uint64_t(*f)) return fail("a step starts with its frame number");
    st.frame = uint64_t(*f);
    if (st.frame < last_frame) return fail("frame numbers never decrease");
    last_frame = st.frame;
    if (w.size() < 2) return fail("a step needs an action");
    const std::string_view a = w[1];
    if (a == "move" || a == "wheel") {
      // A wheel's amounts are lines unless a unit follows: "lines", "points" or "pages".
      if (w.size() != 4 && !(a == "wheel" && w.size() == 5)) return fail(std::string(a) + " needs two numbers");
      auto x = number(w[2]), y = number(w[3]);
      if (!x || !y) return fail(std::string(a) + " needs two numbers");
      st.kind = a == "move" ? ScriptStep::Kind::Move : ScriptStep::Kind::Wheel;
      st.x = *x, st.y = *y;
      if (w.size() == 5) {
        if (w[4] == "lines")
          st.button = kWheelLines;
        else if (w[4] == "points")
          st.button = kWheelPoints;
        else if (w[4] == "pages")
          st.button = kWheelPages;
        else
          return fail("wheel units are lines, points and pages");
      }
    } else if (a == "pinch") {
      auto f = w.size() == 3 ? number(w[2]) : std::nullopt;
      // strtod also accepts "inf" and "nan", so being a number is not enough here.
      if (!f || !std::isfinite(*f) || *f <= 0) return fail("pinch needs a zoom factor above 0");
      st.kind = ScriptStep::Kind::Pinch;
      st.x = *f;
    } else if (a == "press" || a == "release") {
      if (w.size() != 3) return fail(std::string(a) + " needs a button");
      st.kind = a == "press" ? ScriptStep::Kind::Press : ScriptStep::Kind::Release;
      if (w[2] == "left")
        st.button = 0;
      else if (w[2] == "right")
        st.button = 1;
      else if (w[2] == "middle")
        st.button = 2;
      else
        return fail("buttons are left, right and middle");
    } else if (a == "key") {
      if (w.size() != 3) return fail("key needs a chord");
      st.kind = ScriptStep::Kind::Key;
      std::string_view chord = w[2];
      // Takes modifiers off the front until only the key is left: "ctrl+shift+F5" sets two bits
      // and leaves "F5". A trailing plus ends the loop, so the key lookup, which reads the first
      // character, gets a chord that is not empty; "ctrl+" then fails as an unknown key.
      for (;;) {
        const size_t plus = chord.find('+');
        if (plus == std::string_view::npos || plus + 1 == chord.size()) break;
        std::string_view m = chord.substr(0, plus);
        if (ieq(m, "ctrl"))
          st.mods |= GLFW_MOD_CONTROL;
        else if (ieq(m, "shift"))
          st.mods |= GLFW_MOD_SHIFT;
        else if (ieq(m, "alt"))
          st.mods |= GLFW_MOD_ALT;
        else if (ieq(m, "meta") || ieq(m, "super"))
          st.mods |= GLFW_MOD_SUPER;
        else
          return fail("unknown modifier " + std::string(m));
        chord = chord.substr(plus + 1);
      }
      st.key = key_code_from_name(chord);
      if (!st.key) return fail("unknown key " + std::string(chord));
    } else if (a == "text" || a == "shot" || a == "wait" || a == "drop" || a == "run") {
      if (w.size() < 3) return fail(std::string(a) + (a == "drop" ? " needs a path" : " needs a word"));
      st.kind = a == "text"   ? ScriptStep::Kind::Text
                : a == "shot" ? ScriptStep::Kind::Shot
                : a == "drop" ? ScriptStep::Kind::Drop
                : a == "run"  ? ScriptStep::Kind::Run
                              : ScriptStep::Kind::Wait;
      // The text starts at its first word (a search for that word could find it in the frame number: "50 text 5").
      const size_t at = size_t(w[2].data() - line.data());
      // The rest of the line is taken as it stands, so blanks between words survive: "50 text a
      // b" starts at offset 8 and gives "a  b" with both spaces.
      st.text = std::string(line.substr(at));
      while (!st.text.empty() && (st.text.back() == ' ' || st.text.back() == '\r')) st.text.pop_back();
      if (st.kind == ScriptStep::Kind::Wait && st.text != "ready" && st.text != "events" && st.text != "history")
        return fail("only \"wait ready\", \"wait events\" and \"wait history\" are known");
      if (st.kind == ScriptStep::Kind::Shot)
        for (char c : st.text)
          if (!std::isalnum((unsigned char)c) && c != '_' && c != '-')
            return fail("picture names are letters, digits, _ and -");
    } else if (a == "close") {
      st.kind = ScriptStep::Kind::Close;
      if (w.size() >= 3) {
        if (w[2] != "window") return fail("close takes nothing or \"window\"");
        st.kind = ScriptStep::Kind::CloseWindow;
      }
    } else {
      return fail("unknown action " + std::string(a));
    }
    s.steps.push_back(std::move(st));
    // A last line without a newline ends here, after its step is stored.
    if (end == text.size()) break;
  }
  return s;
}

}  // namespace qx::gui
