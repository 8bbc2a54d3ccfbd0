#pragma once
// Drawing of the news pane, the tool rail and the "News settings" window.
#include <array>
#include <vector>

#include "app/news/news_pane.hpp"

namespace qx::app::windows {

// The side panel at the right of `rect` (x, y, w, h in points): headlines while open, and the rail.
void news_pane_draw(NewsPaneState& st, news::NewsSettings& settings, const std::vector<RailEntry>& rail,
                    std::array<float, 4> rect, int64_t now_s, NewsPaneAnswers& answers);
// The settings window; `changed` is set when the user changed something.
void news_settings_window(NewsPaneState& st, news::NewsSettings& settings, std::array<float, 4> rect, bool& changed);

}  // namespace qx::app::windows
