/*
 * Plays scripted input into the app and measures frames under it. Check commands queue keys,
 * clicks and drags in an InspectionDriver, and feed_inspection_input hands them out over the
 * following frames. run_start_commands runs a queued list once the panels have their history or a
 * time limit has passed. During a benchmark, inspection_frame records the cost of the frame just
 * drawn, then adds the current step's input; after the last step it prints a JSON report and asks
 * the app to close. Chart positions are fractions of the target chart's rectangle, so scripts do
 * not depend on the window size.
 */
#include "app/commands/inspection.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "app/app.hpp"
#include "app/chart/chart_access.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/commands/command_helpers.hpp"
#include "app/commands/commands.hpp"
#include "app/frame/stats.hpp"
#include "app/start/clock.hpp"
#include "core/trim.hpp"
#include "sdk/host/draw_state.hpp"
#include "sdk/host/host.hpp"

namespace qx::app {
namespace {

// GLFW's modifier bits and key codes used here.
constexpr int kGlfwShift = 1, kGlfwCtrl = 2, kGlfwAlt = 4;
// Plus has no code of its own here: queue_key sends it as the equal key with Shift.
constexpr int kKeyMinus = 45, kKeyEqual = 61;

// Each row holds the name used in the report, the action number that bench_frame_input switches
// on, and the length in seconds. The last row must stay a tail, because bench_report_text gives no
// figures of its own for it.
constexpr BenchStep kNavSteps[] = {{"idle", 0, 1.5},  {"hover", 1, 2.0}, {"drag", 2, 3.0},  {"zoom", 3, 3.0},
                                   {"paxis", 4, 3.0}, {"taxis", 5, 3.0}, {"flick", 6, 3.0}, {"tail", 7, 0.6}};
// Repeated actions carry different names so that their figures are reported apart.
constexpr BenchStep kSwitchSteps[] = {{"idle", 0, 1.5},  {"up1", 8, 3.0},    {"up2", 8, 3.0}, {"down1", 9, 3.0},
                                      {"down2", 9, 3.0}, {"quick", 10, 3.5}, {"tail", 7, 0.6}};

// Folds ASCII letters only; other bytes must match exactly.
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

// The whole text must be a number: "2.5" is read, "2.5s" is not. strtod also takes "inf" and
// "nan", so a caller that needs a finite value has to test for it.
std::optional<double> read_number(std::string_view s) {
  s = core::trim_space_tab(s);
  if (s.empty()) return std::nullopt;
  std::string text(s);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// Modifier names split at ",", "+" or ";"; "right" asks for the right button.
uint8_t modifiers(std::string_view s, bool* right = nullptr) {
  const ModifierFlags f = parse_modifier_list(s);
  if (right) {
    size_t start = 0;
    // The loop runs one past the end so that the last name, which no separator follows, is looked
    // at too. The flag is only ever set, so the caller must start it at false.
    for (size_t i = 0; i <= s.size(); ++i) {
      if (i < s.size() && s[i] != ',' && s[i] != '+' && s[i] != ';') continue;
      if (iequal(core::trim_space_tab(s.substr(start, i - start)), "right")) *right = true;
      start = i + 1;
    }
  }
  return uint8_t((f.alt ? kCheckAlt : 0) | (f.ctrl ? kCheckCtrl : 0) | (f.shift ? kCheckShift : 0));
}

int glfw_mods(uint8_t m) {
  return (m & kCheckAlt ? kGlfwAlt : 0) | (m & kCheckCtrl ? kGlfwCtrl : 0) | (m & kCheckShift ? kGlfwShift : 0);
}

// Splits at each "+" and takes the last part as the key. A bad modifier or an unknown key queues
// nothing at all, so a misspelt chord never turns into a plain key press.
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
  // "ctrl++" splits into "ctrl" and two empty parts: the key becomes "+" and only the first part
  // is left as a modifier. A lone "+" gives two empty parts and no modifiers.
  if (key.empty() && parts.size() >= 2 && parts[parts.size() - 2].empty()) {
    key = "+";
    mods_end = parts.size() - 2;
  }
  uint8_t m = 0;
  for (size_t i = 0; i < mods_end; ++i) {
    const std::string_view p = core::trim_space_tab(parts[i]);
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
  key = key == "+" ? key : core::trim_space_tab(key);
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
  // Shift is added for "+" even if the chord does not name it; "=" goes without it.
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

// Keeps the count at 1 or more, since it divides the drag's progress and a count of zero means no
// drag is waiting. NaN fails the first test and gives 1; 2.9 gives 2.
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

// Searches a market profile chart for a point with hover text and leaves it in app.hover_probe.
// Text naming the point of control wins; failing that, the first text found is used.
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
  const float left = found->rect[0], top = found->rect[1];
  // The scan runs in points, hover_text is asked in the panel's pixels, and the probe keeps window
  // points, so the scale applies to the question only.
  const float width = found->rect[2] - left, height = found->rect[3] - top, scale = found->points_to_pixels;
  std::optional<HoverProbe> first, best;
  // Margins of 20 points above and below, 4 at the left and 60 at the right are left out. A panel
  // 200 points high is tried at rows 20, 23 and so on up to 179. The inner break leaves one row
  // only; the test on best ends the outer loop.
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

// Returns true for a known command name even when its arguments are too few and nothing is queued;
// false means the name is not one handled here.
bool run_input_check_command(InspectionDriver& d, std::string_view id, int64_t now_ns) {
  if (!id.starts_with("check.")) return false;
  std::string_view rest = id.substr(6);
  // Only the first colon splits, so the argument may hold colons itself.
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
      // The lead byte gives the length, and the mask keeps its payload bits. For the bytes C3 A9
      // the length is 2, C3 leaves 3, and 3 * 64 + 41 makes 233. The bound on the inner loop
      // covers text that ends in the middle of a character.
      size_t n = cp < 0x80 ? 1 : cp < 0xE0 ? 2 : cp < 0xF0 ? 3 : 4;
      if (n > 1) cp &= (0xFFu >> (n + 1));
      for (size_t k = 1; k < n && i + k < arg.size(); ++k) cp = (cp << 6) | (uint8_t(arg[i + k]) & 0x3F);
      gui::InputEvent e{gui::InputKind::Char};
      e.code = int(cp);
      d.raw_events.push_back(e);
      i += n;
    }
  } else if (name == "hover") {
    auto v = parse_number_list(arg);
    if (v.size() >= 2) {
      // The override stays on after this command, so the pointer is placed again on later frames
      // with nothing else to play.
      d.pointer_override = true;
      d.pointer_x = float(v[0]);
      d.pointer_y = float(v[1]);
    }
  } else if (name == "drag" || name == "flick") {
    auto v = parse_number_list(arg);
    if (v.size() >= 4) {
      // A drag takes 20 moves unless a fifth number gives the count; a flick takes 4 and ignores a
      // fifth number.
      d.drag = {float(v[0]), float(v[1]), float(v[2]), float(v[3]), 20, 0, name == "flick"};
      if (name == "flick")
        d.drag.steps = 4;
      else if (v.size() >= 5)
        d.drag.steps = step_count(v[4]);
      d.drag_pressed = false;
    }
  } else if (name == "wheel") {
    auto [coords, suffix] = split_suffix(arg);
    auto v = parse_number_list(coords);
    // The numbers are x, y and the wheel delta, with x and y as fractions of the chart.
    if (v.size() >= 3) d.clicks.push_back({true, false, modifiers(suffix), float(v[2]), float(v[0]), float(v[1])});
  } else if (name == "click" || name == "clickabs") {
    // Both forms read alike; "click" means fractions of the chart and waits for one, "clickabs"
    // means window points and needs none.
    auto [coords, suffix] = split_suffix(arg);
    auto v = parse_number_list(coords);
    if (v.size() >= 2) {
      bool right = false;
      const uint8_t m = modifiers(suffix, &right);
      (name == "click" ? d.clicks : d.abs_clicks).push_back({false, right, m, 0, float(v[0]), float(v[1])});
    }
  } else if (name == "nav_bench" || name == "switch_bench") {
    const bool nav = name == "nav_bench";
    // The new run replaces any earlier one only after it is fully set up.
    InspectionBench b;
    b.label = nav ? "nav_frame_times" : "switch_frame_times";
    b.steps = nav ? kNavSteps : kSwitchSteps;
    b.step_count = nav ? std::size(kNavSteps) : std::size(kSwitchSteps);
    b.start_ns = b.step_start_ns = now_ns;
#ifdef QX_TEST_HOOKS
    // QX_TEST_BENCH_SCALE shortens every step alike: a test reads the report's form, not its figures.
    if (const char* s = std::getenv("QX_TEST_BENCH_SCALE"); s && std::strtod(s, nullptr) > 0)
      b.seconds_scale = std::strtod(s, nullptr);
#endif
    d.bench = std::move(b);
    // The pointer starts at the chart's centre and stays there through steps that do not move it.
    d.pointer_override = true;
    d.pointer_x = d.pointer_y = 0.5f;
  } else if (name == "tester_fixture") {
    // Only a request: place_tester_fixture carries it out on a later frame, once the chart is
    // ready.
    d.tester_fixture = true;
  } else {
    return false;
  }
  return true;
}

// Plays at most one pointer action a frame, in a fixed order: a pending release, a window click, a
// drag step, a chart click, and last the resting pointer. Keys and text go ahead of these and do
// not hold them up.
void feed_inspection_input(InspectionDriver& d, const std::optional<std::array<float, 4>>& target,
                           std::vector<gui::InputEvent>& events) {
  // Keys and text: a key changes at most once a frame, so its release waits for the next one.
  size_t taken = 0;
  std::vector<int> keys;
  for (; taken < d.raw_events.size(); ++taken) {
    const gui::InputEvent& e = d.raw_events[taken];
    if (e.kind == gui::InputKind::Key) {
      // The second change of a key stops the whole queue, not just that key, so events keep their
      // order. Three taps of one key are six events and take six frames.
      if (std::find(keys.begin(), keys.end(), e.code) != keys.end()) break;
      keys.push_back(e.code);
    }
    events.push_back(e);
  }
  d.raw_events.erase(d.raw_events.begin(), d.raw_events.begin() + ptrdiff_t(taken));
  // A press and its release fall in separate frames: the toolkit loses both given in one.
  if (d.release_next) {
    // Nothing else is played with the release, so a following click cannot press the button again
    // in the same frame.
    events.push_back(*d.release_next);
    d.release_next.reset();
    return;
  }
  // A point given as fractions of the target chart.
  const auto in_chart = [&](float fx, float fy) {
    // Reads the target without a test, so it may be called only below the check for a missing
    // chart.
    const std::array<float, 4>& r = *target;
    return move_to(r[0] + fx * (r[2] - r[0]), r[1] + fy * (r[3] - r[1]));
  };
  const auto press = [&](const InspectionClick& c, gui::InputEvent at) {
    // The move goes first so that the press or wheel lands at the new position.
    events.push_back(at);
    if (c.wheel) {
      gui::InputEvent w{gui::InputKind::Wheel, 0, c.delta};
      w.mods = glfw_mods(c.mods);
      events.push_back(w);
    } else {
      events.push_back(button(c.right, true, glfw_mods(c.mods)));
      // The release repeats the press's modifiers and waits for the next call.
      d.release_next = button(c.right, false, glfw_mods(c.mods));
    }
  };
  // Clicks at window points need no chart.
  if (!d.abs_clicks.empty()) {
    // Copied out, because erasing the element would leave a reference dangling.
    const InspectionClick c = d.abs_clicks.front();
    d.abs_clicks.erase(d.abs_clicks.begin());
    press(c, move_to(c.x, c.y));
    return;
  }
  // The rest aims at the chart: with none shown it waits, untaken.
  if (!target) return;
  // The first frame only presses; each later one makes one move. The usual 20-move drag therefore
  // takes 22 frames with its separate release, and a flick takes 5.
  if (d.drag.steps) {
    InspectionDrag& g = d.drag;
    if (!d.drag_pressed) {
      events.push_back(in_chart(g.x0, g.y0));
      events.push_back(button(false, true, 0));
      d.drag_pressed = true;
      return;
    }
    // Counting before dividing makes the fraction run from 1/20 to 1 in a 20-move drag, so the
    // last move lands on the end point.
    ++g.step;
    const float t = float(g.step) / float(g.steps);
    events.push_back(in_chart(g.x0 + (g.x1 - g.x0) * t, g.y0 + (g.y1 - g.y0) * t));
    if (g.step >= g.steps) {
      // A flick lets go with its last move, so the chart sees the pointer still
      // moving and keeps scrolling; a drag comes to rest a frame before.
      if (g.flick)
        events.push_back(button(false, false, 0));
      else
        d.release_next = button(false, false, 0);
      // Clearing the drag lets later frames reach the queued clicks.
      g = {};
      d.drag_pressed = false;
    }
    return;
  }
  if (!d.clicks.empty()) {
    const InspectionClick c = d.clicks.front();
    d.clicks.erase(d.clicks.begin());
    press(c, in_chart(c.x, c.y));
    return;
  }
  if (d.pointer_override) events.push_back(in_chart(d.pointer_x, d.pointer_y));
}

}  // namespace qx::app

namespace qx::app {
namespace {

constexpr int kKeyUp = 265, kKeyDown = 264;  // GLFW_KEY_UP, GLFW_KEY_DOWN

// Uses the same queue as queue_key, so press and release are spread over frames in the same way.
void key_tap(InspectionDriver& d, int code) {
  gui::InputEvent e{gui::InputKind::Key};
  e.code = code;
  e.down = true;
  d.raw_events.push_back(e);
  e.down = false;
  d.raw_events.push_back(e);
}

// Whole microseconds of a nanosecond figure.
int64_t micros(int64_t ns) {
  // Division drops the remainder: 1999 ns gives 1.
  return ns / 1000;
}

}  // namespace

// Splits at semicolons, trims each item and drops empty ones: "a; wait:2;;b" gives "a", "wait:2"
// and "b".
std::deque<std::string> parse_start_commands(std::string_view text) {
  std::deque<std::string> out;
  while (!text.empty()) {
    const size_t semi = text.find(';');
    const std::string_view item = core::trim_space_tab(text.substr(0, semi));
    if (!item.empty()) out.emplace_back(item);
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return out;
}

// A wait holds the queue back in every case. After that it is due more than 1.5 s after the panels
// became ready, or more than 10 s after the start if that comes first. Panels ready at 3 s make it
// due past 4.5 s.
bool start_commands_due(const StartCommandQueue& q, int64_t started_ns, int64_t now_ns) {
  if (q.pending.empty() || now_ns < q.resume_at_ns) return false;
  if (q.panels_ready_at && now_ns - *q.panels_ready_at > 1'500'000'000) return true;
  return now_ns - started_ns > 10'000'000'000;
}

// Takes the commands up to the first wait, removes that wait and sets the time to resume. From
// "a", "wait:2", "b" it returns "a" and leaves "b" for a call at least 2 s later.
std::vector<std::string> take_start_commands(StartCommandQueue& q, int64_t now_ns) {
  std::vector<std::string> run;
  while (!q.pending.empty()) {
    std::string e = std::move(q.pending.front());
    q.pending.pop_front();
    if (e.size() >= 5 && e.starts_with("wait:")) {
      const std::optional<double> s = read_number(std::string_view(e).substr(5));
      // An unreadable or non-finite wait counts as 0, and the range keeps the conversion to
      // nanoseconds from overflowing. Even a zero wait ends the batch.
      const double seconds = s && std::isfinite(*s) ? std::clamp(*s, 0.0, 3600.0) : 0.0;
      q.resume_at_ns = now_ns + int64_t(seconds * 1e9);
      break;
    }
    run.push_back(std::move(e));
  }
  return run;
}

void bench_record_frame(InspectionBench& b, const BenchSample& s) {
  if (b.finished || b.step >= b.step_count) return;
  // One list per step is made with the first sample, so a step without samples reports from an
  // empty list.
  if (b.samples.size() < b.step_count) b.samples.resize(b.step_count);
  b.samples[b.step].push_back(s);
}

// Moves the benchmark on when a step's time is up, then adds that frame's input for the current
// step. Keys go through the driver's queue, pointer events straight into events.
void bench_frame_input(InspectionDriver& d, std::array<float, 4> target, int64_t now_ns,
                       std::vector<gui::InputEvent>& events) {
  if (!d.bench || d.bench->finished) return;
  InspectionBench& b = *d.bench;
  const float w = target[2] - target[0], h = target[3] - target[1];
  auto point = [&](double fx, double fy) {
    const float x = target[0] + float(fx) * w, y = target[1] + float(fy) * h;
    // The driver's own pointer stays where the benchmark put it, in the chart's fractions.
    d.pointer_x = float(fx), d.pointer_y = float(fy);
    events.push_back(move_to(x, y));
  };
  const double t = double(now_ns - b.step_start_ns) / 1e9;
  if (t >= b.steps[b.step].seconds * b.seconds_scale) {
    // A button still held by a drag or flick is let go first, or the next step would start as a
    // drag.
    if (b.primary_held) {
      point(0.5, 0.5);
      events.push_back(button(false, false, 0));
      b.primary_held = false;
    }
    ++b.step;
    // The elapsed time above is not worked out again for the new step. Only zoom reads it below,
    // and not on a step's first frame, so the old figure does no harm.
    b.step_start_ns = now_ns;
    b.frame_in_step = 0;
    if (b.step >= b.step_count) {
      b.finished = true;
      d.bench_report = bench_report_text(b);
      return;
    }
  }
  // Motion follows the frame count, not the clock. Each frame sends four moves that carry on from
  // the last: frame 2 plays path points 8 to 11.
  const uint64_t k = b.frame_in_step++;
  const double w4 = 4.0 * double(k);
  auto press_at = [&](double fx, double fy) {
    point(fx, fy);
    events.push_back(button(false, true, 0));
    b.primary_held = true;
  };
  switch (b.steps[b.step].action) {
    case 1:  // hover
      // The sine is scaled to run between 0.1 and 0.9 of the chart's width.
      for (int i = 0; i < 4; ++i) point(0.1 + 0.8 * (0.5 + 0.5 * std::sin(0.05 * (w4 + i))), 0.4);
      break;
    case 2:  // drag the chart
      if (k == 0) {
        press_at(0.5, 0.5);
        break;
      }
      for (int i = 0; i < 4; ++i)
        point(0.5 + 0.3 * std::sin(0.012 * (w4 + i)), 0.5 + 0.004 * std::cos(0.024 * (w4 + i)));
      break;
    case 3:  // zoom: one wheel step every other frame, the direction turning every half second
      if (k % 2 == 1) {
        point(0.5, 0.5);
        // Whole half seconds decide the direction: 0.3 s into the step is period 0 and scrolls up,
        // 0.7 s is period 1 and scrolls down.
        const bool up = int64_t(std::floor(t / 0.5)) % 2 == 0;
        events.push_back(gui::InputEvent{gui::InputKind::Wheel, 0, up ? 1.0 : -1.0});
      }
      break;
    case 4:  // drag the price axis
      if (k == 0) {
        press_at(0.975, 0.5);
        break;
      }
      for (int i = 0; i < 4; ++i) point(0.975, 0.5 + 0.25 * std::sin(0.015 * (w4 + i)));
      break;
    case 5:  // drag the time axis
      if (k == 0) {
        press_at(0.4, 0.99);
        break;
      }
      for (int i = 0; i < 4; ++i) point(0.4 + 0.25 * std::sin(0.015 * (w4 + i)), 0.99);
      break;
    case 6: {  // flicks in a 45-frame cycle
      // Frame 44 gives 0 and presses, frames 45 to 48 move to 0.35, 0.45, 0.55 and 0.65, and frame
      // 49 releases. The rest of the cycle sends nothing. Frames 0 to 3 make the same moves with
      // no button held, and the held flag keeps frame 4 from sending a release without a press.
      const uint64_t c = (k + 1) % 45;
      if (c == 0) {
        press_at(0.25, 0.5);
      } else if (c <= 4) {
        point(0.25 + 0.1 * double(c), 0.5);
      } else if (c == 5 && b.primary_held) {
        events.push_back(button(false, false, 0));
        b.primary_held = false;
      }
      break;
    }
    case 8:  // symbol up
      // One tap on the first frame; the remaining frames of the step measure what follows from it.
      if (k == 0) key_tap(d, kKeyUp);
      break;
    case 9:  // symbol down
      if (k == 0) key_tap(d, kKeyDown);
      break;
    case 10:  // three quick ups (each press and release a frame apart, as every key)
      if (k < 3) key_tap(d, kKeyUp);
      break;
    default:  // idle and tail
      break;
  }
}

// Builds one flat JSON object by hand. The label and step names go in unescaped, so they must stay
// free of quotes and backslashes.
std::string bench_report_text(const InspectionBench& b) {
  std::string out = "{\"bench\":\"" + b.label + "\"";
  auto member = [&](std::string_view name, int64_t v) {
    out += ",\"";
    out += name;
    out += "\":";
    out += std::to_string(v);
  };
  std::vector<int64_t> chrome, dock, panels;
  // Written as i + 1 so that the tail is left out and a step count of zero cannot wrap around.
  for (size_t i = 0; i + 1 < b.step_count; ++i) {
    const std::vector<BenchSample> none;
    const std::vector<BenchSample>& s = i < b.samples.size() ? b.samples[i] : none;
    std::vector<int64_t> interval, work, gpu, build, upload;
    for (const BenchSample& f : s) {
      if (f.interval > 0) interval.push_back(f.interval);
      work.push_back(f.work);
      gpu.push_back(f.gpu);
      build.push_back(f.build);
      upload.push_back(f.upload);
    }
    const std::string name = b.steps[i].name;
    const FrameTimeSummary iv = frame_time_summary(interval);
    // Counts the positive intervals, which is the same set the interval figures and missed
    // refreshes are taken from.
    member(name + "_frames", int64_t(interval.size()));
    member(name + "_interval_p50_us", micros(iv.p50));
    member(name + "_interval_p99_us", micros(iv.p99));
    member(name + "_interval_max_us", micros(iv.max));
    int64_t missed = 0;
    // An interval counts as missed when it is over one and a half times the step's own median.
    // With a median of 16 ms the limit is 24 ms, and one of 50 ms still adds just 1.
    for (int64_t v : interval) missed += double(v) > 1.5 * double(iv.p50);
    member(name + "_missed_refresh", missed);
    const FrameTimeSummary wk = frame_time_summary(work), gp = frame_time_summary(gpu), bd = frame_time_summary(build),
                           up = frame_time_summary(upload);
    member(name + "_work_p50_us", micros(wk.p50));
    member(name + "_work_p99_us", micros(wk.p99));
    member(name + "_work_max_us", micros(wk.max));
    member(name + "_gpu_p50_us", micros(gp.p50));
    member(name + "_gpu_p99_us", micros(gp.p99));
    member(name + "_build_p50_us", micros(bd.p50));
    member(name + "_build_p99_us", micros(bd.p99));
    member(name + "_build_max_us", micros(bd.max));
    member(name + "_upload_p50_us", micros(up.p50));
    member(name + "_upload_p99_us", micros(up.p99));
    member(name + "_upload_max_us", micros(up.max));
  }
  // The phases over every frame of the run, the tail's too.
  for (const auto& step : b.samples)
    for (const BenchSample& f : step) {
      chrome.push_back(f.chrome);
      dock.push_back(f.dock);
      panels.push_back(f.panels);
    }
  const std::pair<const char*, const std::vector<int64_t>*> phases[] = {
      {"chrome", &chrome}, {"dock", &dock}, {"panels", &panels}};
  for (const auto& [phase, list] : phases) {
    const FrameTimeSummary s = frame_time_summary(*list);
    member(std::string("phase_") + phase + "_p99_us", micros(s.p99));
    member(std::string("phase_") + phase + "_max_us", micros(s.max));
  }
  out += "}";
  return out;
}

namespace {

// What the frame just drawn cost, read from the App's frame record.
BenchSample last_frame_sample(const App& app, int64_t interval) {
  BenchSample s;
  s.interval = interval;
  // Both limits are needed: the mark count says how many are filled, the array size how many can
  // be read.
  for (uint32_t i = 0; i < app.timing.phase_mark_count && i < app.timing.phase_marks.size(); ++i) {
    const FramePhaseMark& m = app.timing.phase_marks[i];
    const int64_t ns = int64_t(m.micros) * 1000;
    s.work += ns;
    const std::string_view label = m.label;
    // Phases are recognised by their label text, so renaming a label where it is marked leaves its
    // figure here unset.
    if (label.starts_with("panels (dock")) s.dock = ns;
    if (label == "dock sync, finish") s.panels = ns;
  }
  s.chrome = chrome_last_frame_ns(app);
  s.dock = std::max<int64_t>(0, s.dock - s.chrome);  // the chrome is drawn inside the panels phase
  s.build = app.paint.build_times.values.empty() ? 0 : std::max<int64_t>(0, app.paint.build_times.values.back());
  s.upload = app.paint.upload_times.values.empty() ? 0 : std::max<int64_t>(0, app.paint.upload_times.values.back());
  // A finish time earlier than the prepare time would give a negative cost, so it is reported as
  // 0.
  s.gpu = std::max<int64_t>(0, app.paint.gpu_timing.first_done_ns - app.paint.gpu_timing.prepare_ns);
  return s;
}

// The scripted input's chart: the live chart with the smallest id drawn wider than a point.
PanelSlot* scripted_target(App& app) {
  for (auto& [id, slot] : app.panels)
    if (slot.kind == "chart" && slot.host && slot.rect[2] - slot.rect[0] > 1) return &slot;
  return nullptr;
}

// check.tester_fixture: a long/short position across the bars the target chart shows, once
// it shows 50; the request waits until then.
void place_tester_fixture(App& app) {
  PanelSlot* target = scripted_target(app);
  if (!target || !target->host->panel) return;
  const auto chart = chart_access(*target->host->panel);
  // Every early return leaves the request set, so it is tried again next frame; only a successful
  // placement clears it.
  if (!chart || !chart->draw || !sdk::drawstate_place_long_short_setup(*chart->draw)) return;
  target->needs_paint = true;
  app.inspection.tester_fixture = false;
}

}  // namespace

std::string symbol_index_report_text(const SymbolIndex& index, std::string_view status,
                                     std::span<const std::string> recents) {
  std::string out = "symbol_index status: " + std::string(status) + "\n";
  // The keys borrow the venue text from the index, which outlives this map. Its ordering groups
  // the printed lines by venue, then by class.
  std::map<std::pair<std::string_view, uint8_t>, uint64_t> counts;
  for (const SymbolEntry& e : index.entries) ++counts[{e.venue, uint8_t(e.symbol_class)}];
  for (const auto& [key, n] : counts)
    out += "symbol_index count venue=" + std::string(key.first) +
           " class=" + std::string(symbol_class_label(SymbolClass(key.second))) + " n=" + std::to_string(n) + "\n";
  out += "symbol_index total=" + std::to_string(index.entries.size()) + "\n";
  for (std::string_view q : {"mes", "/es", "spy", "aapl", "apple", "btc", "brkb", "$vix", "nvda", "xlk", "sol"}) {
    const int64_t t0 = clock_mono_ns();
    // Each query is timed on its own and may return 14 hits, of which the first three are printed.
    const std::vector<SymbolSearchHit> hits = symbol_index_search(index, q, 14, recents);
    const int64_t us = (clock_mono_ns() - t0) / 1000;
    out += "symbol_index search q=" + std::string(q) + " us=" + std::to_string(us) + " top=[";
    for (size_t i = 0; i < hits.size() && i < 3; ++i) {
      if (i) out += ", ";
      out += "\"" + std::string(hits[i].entry->venue) + ":" + std::string(hits[i].entry->symbol) + "\"";
    }
    out += "]\n";
  }
  return out;
}

void inspection_frame(App& app, std::vector<gui::InputEvent>& events) {
  InspectionDriver& d = app.inspection;
  const int64_t now = clock_now_ns();
  // The first frame has none before it, so its interval is 0 and it is not recorded.
  const int64_t interval = d.last_frame_ns ? now - d.last_frame_ns : 0;
  d.last_frame_ns = now;
  if (d.bench_report) {
    // The report is printed once, while the request to close is repeated on each frame until the
    // app ends.
    if (!d.bench_report_printed) {
      std::fprintf(stdout, "%s\n", d.bench_report->c_str());
      std::fflush(stdout);
      d.bench_report_printed = true;
    }
    app.toolkit.request_close();
    return;
  }
  if (d.tester_fixture) place_tester_fixture(app);
  if (!d.bench) return;
  // Frames follow each other without input while the benchmark runs.
  app.toolkit.request_repaint();
  const PanelSlot* target = scripted_target(app);
  if (!target) {
    // Holding the step's start at the present also means that a chart lost in the middle of a step
    // gives that step its full time again.
    d.bench->step_start_ns = now;  // nothing is played (or counted) before a chart shows
    return;
  }
  // Recording comes before the new input, because the sample belongs to the step that was running
  // when that frame was drawn, and bench_frame_input may move to the next one.
  if (interval > 0) bench_record_frame(*d.bench, last_frame_sample(app, interval));
  bench_frame_input(d, target->rect, now, events);
}

// Empty when no chart qualifies; feed_inspection_input then keeps input aimed at a chart in its
// queues.
std::optional<std::array<float, 4>> scripted_target_rect(App& app) {
  if (const PanelSlot* target = scripted_target(app)) return target->rect;
  return std::nullopt;
}

void run_start_commands(App& app) {
  StartCommandQueue& q = app.inspection.start_commands;
#ifdef QX_TEST_HOOKS
  if (!q.filled) {
    // Set even if the variable is absent, so the environment is read once and a drained queue is
    // not filled again.
    q.filled = true;
    if (const char* c = std::getenv("QX_TEST_START_COMMANDS")) q.pending = parse_start_commands(c);
  }
#endif
  if (q.pending.empty()) return;
  const int64_t now = clock_now_ns();
  if (!q.panels_ready_at) {
    // With no live panel, all would stay true, so any is needed to tell ready panels from none.
    bool any = false, all = true;
    for (const auto& [id, slot] : app.panels) {
      if (!slot.host) continue;
      any = true;
      all = all && slot.host->panel->history_ready();
    }
    // The first ready moment is kept; panels added later do not move it.
    if (any && all) q.panels_ready_at = now;
  }
  if (!start_commands_due(q, app.created_ns, now)) {
    // An idle window still reaches the moment the queue is due.
    app.toolkit.request_repaint_after(100'000'000);
    return;
  }
  // The batch has left the queue before its first command runs, so commands work from a separate
  // list.
  for (const std::string& id : take_start_commands(q, now)) run_command(app, id);
  // What follows a wait needs later frames, which an idle window would not draw by itself.
  if (!q.pending.empty()) app.toolkit.request_repaint_after(100'000'000);
}

}  // namespace qx::app
