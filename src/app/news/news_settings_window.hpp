#pragma once
// The "News settings" window: the "Show", "Feeds" and "Tags" cards over the news
// settings, every edit applied at once. Drawn by the App side (news/ui/).
#include <array>

#include "app/news/news_pane.hpp"
#include "app/news/news_settings_form.hpp"

namespace qx::news {
struct NewsShared;
}

namespace qx::app {

// Runs the window while `st.settings_window` is set; its close button clears it.
// `rect` is the free area (x, y, w, h) the window is first placed against; `shared`
// gives each feed's last fetch (none: no status shown). `edit` says what the host
// must do afterwards; the window sets its flags and never clears them.
void news_settings_window(NewsPaneState& st, news::NewsSettings& settings, news::NewsShared* shared,
                          std::array<float, 4> rect, NewsSettingsEdit& edit);

}  // namespace qx::app
