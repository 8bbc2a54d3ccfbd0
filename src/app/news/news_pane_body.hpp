#pragma once
// Drawing of the news pane and the tool rail.
#include <array>
#include <atomic>
#include <span>
#include <vector>

#include "app/chrome/ui_style.hpp"
#include "app/news/news_pane.hpp"
#include "shell/keymap.hpp"

namespace qx::app {

// What the drawing takes from the App besides the pane's own state.
struct NewsPaneInputs {
  ThemePalette palette{};
  double now_s = 0;                        // wall-clock seconds, for the glide of new headlines
  int64_t now_ns = 0;                      // the same in ns, for the today strip's countdowns
  bool light_mode = false;                 // the "light" performance mode: no glide
  std::atomic<bool>* fetch_now = nullptr;  // Refresh asks the fetcher for a pass at once
  // The user's key map, for the chord the handle names.
  std::span<const shell::KeyBinding> bindings;
};

// The side panel at the right of `rect` (x, y, w, h in points): the rail at its left, the
// headlines revealed from the right edge while open.
void news_pane_draw(NewsPaneState& st, news::NewsSettings& settings, const std::vector<RailEntry>& rail,
                    std::array<float, 4> rect, int64_t now_s, const NewsPaneInputs& in, NewsPaneAnswers& answers);

}  // namespace qx::app
