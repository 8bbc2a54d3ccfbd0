#pragma once
// Drawing of the news pane and the tool rail.
#include <array>
#include <vector>

#include "app/news/news_pane.hpp"

namespace qx::app::windows {

// The side panel at the right of `rect` (x, y, w, h in points): headlines while open, and the rail.
void news_pane_draw(NewsPaneState& st, news::NewsSettings& settings, const std::vector<RailEntry>& rail,
                    std::array<float, 4> rect, int64_t now_s, NewsPaneAnswers& answers);

}  // namespace qx::app::windows
