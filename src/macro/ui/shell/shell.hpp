#pragma once
// The shell's headless side, run by the window layer once a frame: timings, the lake
// load start and intake, the live rows merge, the page restore and store, the page
// shortcuts, deep links and the repaint pacing. Nothing here waits.
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui {

// The page chords of one frame (already matched: Alt without Ctrl, Ctrl ignoring Alt).
struct ShellKeys {
  bool alt_left = false, alt_right = false, ctrl_page_up = false, ctrl_page_down = false;
  std::array<bool, 10> alt_digit{};  // index = the digit
};

// The page chords among a frame's key presses (GLFW key codes and modifier bits):
// Alt+Left/Right and Alt+0..9 with Ctrl and Super up, Ctrl+Page Up/Down; Shift ignored.
struct KeyPress {
  int code = 0, mods = 0;
};
ShellKeys macro_shell_keys(std::span<const KeyPress> presses);
// Whether the shell takes this press while the tab is open (the App's key map then
// does not look it up).
bool macro_shell_owns_key(int code, int mods);

// The stored page id, kept with the window state.
struct PageStore {
  std::function<std::optional<std::string>()> load;
  std::function<void(const std::string&)> store;
};

// Steps before drawing. Closed: resets the frame timings, drains the live rows (so a
// writer never waits on a hidden tab) and answers false. Open: timings, lake start
// and poll, live rows, restore, shortcuts and store; answers true.
bool macro_shell_begin(MacroTabState& s, const ShellKeys& keys, const PageStore& store);
// Steps after drawing: first-drawn and draw timings; the wait before the next
// repaint in ns (0: as soon as possible).
int64_t macro_shell_end(MacroTabState& s);

// A load is started unless one is pending; a reload resets what pages derived.
void macro_lake_load_start(MacroTabState& s);
void macro_lake_poll(MacroTabState& s);
// Up to 8 waiting batches merged into the book.
void merge_live_rows(MacroTabState& s);
inline constexpr size_t kRowBatchesPerFrame = 8;
inline constexpr size_t kKeepRows = 320;

// Pages start their workers only after the first load ended (data or error).
bool macro_lake_done(const MacroTabState& s);

// A deep link "page[:A[@B]]": A or B a finite offset holds the page scrolled there for
// 40 s (B wins); a non-number A on sectors selects that sector. False for no page.
bool macro_goto(MacroTabState& s, std::string_view target);
// The offset the page area is held at this frame; the first frame at or past the hold's
// deadline is its last.
std::optional<float> macro_scroll_hold_take(MacroTabState& s);

// ms between two monotonic readings, 0 when the later is not later.
double macro_ms_between(MonoTime from, MonoTime to);

}  // namespace qx::macro_ui
