#pragma once
// The strategy tester, the script editor and the strategy windows in the
// main window: the tester's per-frame step and its bottom panel, the "Write
// your own", "Test results", "Strategy Tester - new run" and "Saved runs"
// windows, the strategy demo and the tester's notices. Each window has a
// title, a default size and place and a close button bound to its open flag;
// what its body returns is carried out after it, in order; background work
// answers over one-message channels that are polled, never waited on.
#include <array>
#include <cstdint>
#include <string_view>

namespace qx::app {

class App;
struct CommandTable;
struct TesterWindows;

struct TesterWindowsDeleter {
  void operator()(TesterWindows* p) const;
};

// The "tester, news" stretch: the tester's step, its frame benchmark and the
// repaint while a run or a tester task is under way.
void tester_news_phase(App& app);
// The frame probes' samples for the tester frame benchmark while it measures:
// the frame's work so far, its panels' pass and its chrome time.
void tester_bench_samples(App& app, int64_t now_ns);
// The tester's bottom panel inside `area` (x, y, w, h in points), with its
// actions carried out; the area left above it.
std::array<float, 4> tester_bottom_panel(App& app, std::array<float, 4> area);
// The main area: a visual run's chart and DOM while the tester shows one, else the dock.
void tester_central_area(App& app, std::array<float, 4> rect);
// The strategy windows of the "windows" phase, in their fixed order.
void tester_windows_phase(App& app);
// Registers the tester's, script editor's and demo commands ("tester.", "scripts.", "automation.").
void register_tester_commands(CommandTable& t);
// Runs one of the tester's ten table commands for a key; false when the tester did not
// take it (no run to take it), so the key goes on to the key map.
bool tester_key_command(App& app, std::string_view id);
// The tester's default keys and their runner, taken by the key phase while the tester shows.
void tester_keys_install(App& app);
// No strategy test, demo or compile under way (a scripted run waits for this).
bool tester_windows_settled(const App& app);
// Test builds: the command `id` a script's "run" step names, queued behind those of the
// environment; it runs in this frame's news phase once the data connection is live, and
// a scripted run waits for it.
void tester_queue_script_command(App& app, std::string id);
// The exit hook's step: paper automation is told to stop all (positions are kept) and
// its worker is released to end on a thread of its own.
void tester_windows_exit(App& app);
// The strategy tester's UI-side step, also run before every frame.
void tester_runner_step(App& app);

}  // namespace qx::app
