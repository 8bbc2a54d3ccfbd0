/*
 * Turns "check." command ids into scripted keyboard and pointer input. run_input_check_command
 * parses an id and stores the work in an InspectionDriver; feed_inspection_input then moves it,
 * frame by frame, into the event list: queued keys and text first, then at most one pointer
 * action. Pointer positions are fractions of the width and height passed to the feed, except those
 * in abs_clicks, which go through unscaled. check_tpo_hover stands apart: it searches a market
 * profile panel for a point with hover text and leaves it in app.hover_probe.
 */
#include "app/inspection.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/app.hpp"
#include "app/start/clock.hpp"
#include "sdk/host/host.hpp"

namespace qx::app {
namespace {

// GLFW's modifier bits and key codes used here.
constexpr int kGlfwShift = 1, kGlfwCtrl = 2, kGlfwAlt = 4;
constexpr int kKeyMinus = 45, kKeyEqual = 61;

constexpr BenchStep kNavSteps[] = {{"idle", 0, 1.5},  {"hover", 1, 2.0}, {"drag", 2, 3.0},  {"zoom", 3, 3.0},
                                   {"paxis", 4, 3.0}, {"taxis", 5, 3.0}, {"flick", 6, 3.0}, {"tail", 7, 0.6}};
constexpr BenchStep kSwitchSteps[] = {{"idle", 0, 1.5},  {"up1", 8, 3.0},    {"up2", 8, 3.0}, {"down1", 9, 3.0},
                                      {"down2", 9, 3.0}, {"quick", 10, 3.5}, {"tail", 7, 0.6}};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The whole trimmed text has to be a number: "0.5" reads, "0.5px" and "" do not. The copy into a
// string gives strtod the terminating zero that a string_view lacks.
std::optional<double> read_number(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  std::string text(s);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// The numbers of a comma list; parts that do not read are skipped.
std::vector<double> numbers(std::string_view s) {
  std::vector<double> out;
  while (true) {
    const size_t c = s.find(',');
    // A skipped part leaves no gap: "0.2,x,0.5" gives two numbers, so callers test how many were
    // read, not how many parts were written. Without a comma c is npos and substr takes the rest.
    if (auto v = read_number(s.substr(0, c))) out.push_back(*v);
    if (c == std::string_view::npos) break;
    s.remove_prefix(c + 1);
  }
  return out;
}

// Modifier names split at ",", "+" or ";"; "right" asks for the right button.
uint8_t modifiers(std::string_view s, bool* right = nullptr) {
  uint8_t m = 0;
  size_t start = 0;
  // Runs one past the end so that the last name is closed like the others. Unknown names are
  // ignored here, whereas queue_key drops the whole chord for one.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != ',' && s[i] != '+' && s[i] != ';') continue;
    const std::string_view part = trim(s.substr(start, i - start));
    if (iequal(part, "alt")) m |= kCheckAlt;
    if (iequal(part, "ctrl")) m |= kCheckCtrl;
    if (iequal(part, "shift")) m |= kCheckShift;
    if (right && iequal(part, "right")) *right = true;
    start = i + 1;
  }
  return m;
}

int glfw_mods(uint8_t m) {
  return (m & kCheckAlt ? kGlfwAlt : 0) | (m & kCheckCtrl ? kGlfwCtrl : 0) | (m & kCheckShift ? kGlfwShift : 0);
}

// Queues a press and a release for a chord such as "ctrl+k". An unknown modifier, an empty key or
// a key name without a code queues nothing.
void queue_key(InspectionDriver& d, std::string_view chord) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= chord.size(); ++i)
    if (i == chord.size() || chord[i] == '+') {
      parts.push_back(chord.substr(start, i - start));
      start = i + 1;
    }
  // A chord ending in "++" names the plus key.
  std::string_view key = parts.back();
  size_t mods_end = parts.size() - 1;
  // "ctrl++" splits into "ctrl", "" and "": the two empty parts stand for the plus key and one
  // modifier is left. "ctrl+" has just one empty part, so its key stays empty and the chord is
  // dropped.
  if (key.empty() && parts.size() >= 2 && parts[parts.size() - 2].empty()) {
    key = "+";
    mods_end = parts.size() - 2;
  }
  uint8_t m = 0;
  for (size_t i = 0; i < mods_end; ++i) {
    const std::string_view p = trim(parts[i]);
    if (iequal(p, "alt"))
      m |= kCheckAlt;
    else if (iequal(p, "ctrl"))
      m |= kCheckCtrl;
    else if (iequal(p, "shift"))
      m |= kCheckShift;
    else
      return;
  }
  int code = 0;
  key = key == "+" ? key : trim(key);
  if (key.empty()) return;
  if (key == "+" || key == "=")
    code = kKeyEqual;
  else if (key == "-")
    code = kKeyMinus;
  else
    code = gui::key_code_from_name(key);
  if (code == 0) return;
  gui::InputEvent e{gui::InputKind::Key};
  e.code = code;
  // Plus and equals share one key code; Shift is what tells "+" from "=".
  e.mods = glfw_mods(m) | (key == "+" ? kGlfwShift : 0);
  e.down = true;
  d.raw_events.push_back(e);
  e.down = false;
  d.raw_events.push_back(e);
}

// "x,y" or "x,y;suffix".
std::pair<std::string_view, std::string_view> split_suffix(std::string_view arg) {
  const size_t semi = arg.find(';');
  if (semi == std::string_view::npos) return {arg, {}};
  return {arg.substr(0, semi), arg.substr(semi + 1)};
}

// The negated test also catches NaN, so the result is at least 1, which matters because the feed
// reads zero steps as no drag. Values too large for uint32_t are capped before the cast, which
// would be undefined for them; 2.7 becomes 2.
uint32_t step_count(double v) {
  if (!(v >= 1)) return 1;
  if (v > 4294967295.0) return 4294967295u;
  return uint32_t(v);
}

gui::InputEvent move_to(float x, float y) {
  return {gui::InputKind::Move, x, y};
}

gui::InputEvent button(bool right, bool down, int mods) {
  gui::InputEvent e{gui::InputKind::Button};
  e.code = right ? 1 : 0;
  e.down = down;
  e.mods = mods;
  return e;
}

}  // namespace

void check_tpo_hover(App& app) {
  const int64_t now = clock_now_ns();
  PanelSlot* found = nullptr;
  for (auto& [id, slot] : app.panels) {
    if (slot.kind != "chart" || !slot.host || !slot.host->panel) continue;
    const core::JsonValue settings = slot.host->panel->settings_to_json();
    const core::JsonValue* type = settings.is_object() ? core::json_object_get(settings, "chart_type") : nullptr;
    if (type && type->is_string() && type->s == "tpo") {
      found = &slot;  // the map is ordered by id: the first is the smallest
      break;
    }
  }
  if (!found) {
    push_toast(app.toasts, "check.tpohover: no market profile panel", now);
    return;
  }
  // The rectangle is in points while hover_text is asked in pixels relative to the panel, hence
  // the scale there and the added left and top in the probe.
  const float left = found->rect[0], top = found->rect[1];
  const float width = found->rect[2] - left, height = found->rect[3] - top, scale = found->points_to_pixels;
  std::optional<HoverProbe> first, best;
  // Scans on a 3-point grid inside the margins. The first text with "Point of control" wins, and
  // testing best here ends the outer loop, since the break leaves only the inner one. The first
  // non-empty text is kept as a fallback.
  for (float row = 20; row < height - 20 && !best; row += 3)
    for (float col = 4; col < width - 60; col += 3) {
      auto text = found->host->panel->hover_text(col * scale, row * scale);
      if (!text || text->empty()) continue;
      HoverProbe p{left + col, top + row, *text};
      if (text->find("Point of control") != std::string::npos) {
        best = std::move(p);
        break;
      }
      if (!first) first = std::move(p);
    }
  if (!best) best = std::move(first);
  if (!best) {
    push_toast(app.toasts, "check.tpohover: no cube under any point", now);
    return;
  }
  app.hover_probe = std::move(*best);
}

// Returns false only for an id that is not handled here. A known name with too few numbers still
// returns true but changes nothing.
bool run_input_check_command(InspectionDriver& d, std::string_view id, int64_t now_ns) {
  if (!id.starts_with("check.")) return false;
  std::string_view rest = id.substr(6);
  const size_t colon = rest.find(':');
  const std::string_view name = rest.substr(0, colon);
  const std::string_view arg = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  if (name == "key") {
    queue_key(d, arg);
  } else if (name == "text") {
    // One character event per code point of the UTF-8 text.
    size_t i = 0;
    while (i < arg.size()) {
      uint32_t cp = uint8_t(arg[i]);
      size_t n = cp < 0x80 ? 1 : cp < 0xE0 ? 2 : cp < 0xF0 ? 3 : 4;
      // The mask strips the length bits of the lead byte: for C3 A9, n is 2, the mask 1F leaves 3,
      // and the next byte makes it E9. A sequence cut short at the end uses the bytes there are.
      if (n > 1) cp &= (0xFFu >> (n + 1));
      for (size_t k = 1; k < n && i + k < arg.size(); ++k) cp = (cp << 6) | (uint8_t(arg[i + k]) & 0x3F);
      gui::InputEvent e{gui::InputKind::Char};
      e.code = int(cp);
      d.raw_events.push_back(e);
      i += n;
    }
  } else if (name == "hover") {
    auto v = numbers(arg);
    if (v.size() >= 2) {
      d.pointer_override = true;
      d.pointer_x = float(v[0]);
      d.pointer_y = float(v[1]);
    }
  } else if (name == "drag" || name == "flick") {
    auto v = numbers(arg);
    if (v.size() >= 4) {
      // A drag takes 20 steps unless a fifth number says otherwise; a flick always takes 4.
      d.drag = {float(v[0]), float(v[1]), float(v[2]), float(v[3]), 20, 0, name == "flick"};
      if (name == "flick")
        d.drag.steps = 4;
      else if (v.size() >= 5)
        d.drag.steps = step_count(v[4]);
      d.drag_pressed = false;
    }
  } else if (name == "wheel") {
    auto [coords, suffix] = split_suffix(arg);
    auto v = numbers(coords);
    // "0.5,0.5,-2;ctrl" is a wheel turn of -2 at the middle with Ctrl held.
    if (v.size() >= 3) d.clicks.push_back({true, false, modifiers(suffix), float(v[2]), float(v[0]), float(v[1])});
  } else if (name == "click" || name == "clickabs") {
    auto [coords, suffix] = split_suffix(arg);
    auto v = numbers(coords);
    if (v.size() >= 2) {
      bool right = false;
      const uint8_t m = modifiers(suffix, &right);
      (name == "click" ? d.clicks : d.abs_clicks).push_back({false, right, m, 0, float(v[0]), float(v[1])});
    }
  } else if (name == "nav_bench" || name == "switch_bench") {
    const bool nav = name == "nav_bench";
    InspectionBench b;
    b.label = nav ? "nav_frame_times" : "switch_frame_times";
    b.steps = nav ? kNavSteps : kSwitchSteps;
    b.step_count = nav ? std::size(kNavSteps) : std::size(kSwitchSteps);
    b.start_ns = b.step_start_ns = now_ns;
    d.bench = std::move(b);
    d.pointer_override = true;
    d.pointer_x = d.pointer_y = 0.5f;
  } else if (name == "tester_fixture") {
    d.tester_fixture = true;
  } else {
    return false;
  }
  return true;
}

// Call once per frame. Pointer work goes in a fixed order: a due release, the running drag, an
// absolute click, a relative click, then the resting pointer.
void feed_inspection_input(InspectionDriver& d, float width, float height, std::vector<gui::InputEvent>& events) {
  // Keys and text: a key changes at most once a frame, so its release waits for the next one.
  size_t taken = 0;
  std::vector<int> keys;
  for (; taken < d.raw_events.size(); ++taken) {
    const gui::InputEvent& e = d.raw_events[taken];
    if (e.kind == gui::InputKind::Key) {
      // Stopping, not skipping, keeps the order: with A down, A up, B down queued, this frame gets
      // A down and the next gets the other two.
      if (std::find(keys.begin(), keys.end(), e.code) != keys.end()) break;
      keys.push_back(e.code);
    }
    events.push_back(e);
  }
  d.raw_events.erase(d.raw_events.begin(), d.raw_events.begin() + ptrdiff_t(taken));
  // Sent before any new pointer work, so a button is up again before the next press.
  if (d.release_next) {
    events.push_back(*d.release_next);
    d.release_next.reset();
    return;
  }
  if (d.drag.steps) {
    InspectionDrag& g = d.drag;
    if (!d.drag_pressed) {
      events.push_back(move_to(g.x0 * width, g.y0 * height));
      events.push_back(button(false, true, 0));
      d.drag_pressed = true;
      return;
    }
    // Counting first puts step 1 of 4 at a quarter of the way and step 4 at the end point. With
    // the press before and the release after, such a drag spans six frames.
    ++g.step;
    const float t = float(g.step) / float(g.steps);
    events.push_back(move_to((g.x0 + (g.x1 - g.x0) * t) * width, (g.y0 + (g.y1 - g.y0) * t) * height));
    if (g.step >= g.steps) {
      d.release_next = button(false, false, 0);
      g = {};
      d.drag_pressed = false;
    }
    return;
  }
  auto take = [&](std::vector<InspectionClick>& list, float sx, float sy) {
    if (list.empty()) return false;
    const InspectionClick c = list.front();
    list.erase(list.begin());
    // The move comes first so that the press or wheel turn happens at the clicked point.
    events.push_back(move_to(c.x * sx, c.y * sy));
    if (c.wheel) {
      gui::InputEvent w{gui::InputKind::Wheel, 0, c.delta};
      w.mods = glfw_mods(c.mods);
      events.push_back(w);
    } else {
      events.push_back(button(c.right, true, glfw_mods(c.mods)));
      d.release_next = button(c.right, false, glfw_mods(c.mods));
    }
    return true;
  };
  // The short-circuit takes at most one click per frame, and relative clicks wait until the
  // absolute list is empty.
  if (take(d.abs_clicks, 1.0f, 1.0f) || take(d.clicks, width, height)) return;
  if (d.pointer_override) events.push_back(move_to(d.pointer_x * width, d.pointer_y * height));
}

}  // namespace qx::app
