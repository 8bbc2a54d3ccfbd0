#pragma once
// Where the rail and the pane put things, apart from drawing: the NEWS handle and its
// unread badge, the tool tabs that fit under it, the pane width a drag gives, the row
// height of a text size, the reveal's visible edge, the glide of new headlines to the
// top, the chips' labels and the age texts kept for one whole minute.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qx::app {

inline constexpr float kNewsRailWidth = 24;
inline constexpr float kNewsPaneMinWidth = 240, kNewsPaneMaxWidth = 640, kNewsPaneDefaultWidth = 340;

// The badge of the closed pane: "" for none, "1".."98", "99+" (the count stops at 99).
std::string news_badge_text(uint32_t unread);

// The NEWS handle from the rail's top: its height and where the upright label sits.
struct NewsHandleLayout {
  float base = 32;         // 58 when the closed pane has unread headlines (room for the badge)
  float bottom = 0;        // the handle's bottom edge (where the tool tabs start)
  float label_top = 0;     // the label's span, first letter at the bottom
  float label_bottom = 0;  //
  bool badge = false;
};
NewsHandleLayout news_handle_layout(bool open, uint32_t unread, float label_width, float top, float bottom);

// The tool tabs under the handle: the top and bottom of each one that fits above the fold
// toggle (bottom - 24); the first that does not fit ends the column.
struct NewsTabSpan {
  float top = 0, bottom = 0;
};
std::vector<NewsTabSpan> news_tab_spans(const std::vector<float>& label_widths, float start, float bottom);

// What a click on a tool tab of `kind` does, given whether its tool is shown now. The
// scripts panel, the accounts window, the setup guide and the suggestion window are hidden
// by a second click rather than by their commands, which only open them; the accounts
// window also drops its half-filled key form then, so no typed secret stays behind.
enum class RailTabAction : uint8_t {
  none,         // not a tab of the rail
  toggle_news,  // the NEWS handle
  run_command,  // the tab's own command (the tester and alerts commands open and close)
  show,         // the scripts panel is opened directly
  hide,         // the tool is put away (for the accounts window with its form wiped)
};
RailTabAction rail_tab_action(uint8_t kind, bool shown);

// The pane width after the handle is dragged by `dx` (left widens), within 240..640.
float news_width_after_drag(float width, float dx);
// Every headline row's height: 6.2 x the text size, rounded, at least 56.
float news_row_height(float font_px);
// The left edge of the pane's visible part at reveal progress `p` (0 closed, 1 open),
// eased, never over the rail.
float news_reveal_left(float p, float left, float right, float width);
// The list offset during the glide of new headlines to the top: from `from` to 0 over
// 0.25 s, eased; `done` when it is over.
float news_arrival_scroll(double now_s, double start_s, float from, bool& done);

// A chip's label: the bare name for "All" and for a count of 0, else the name and the count.
std::string news_chip_label(std::string_view name, int32_t count, bool is_all);

// The "This chart" match line: no symbol, no tags known for it, or the tags and the symbol.
std::string news_match_text(std::string_view symbol, const std::vector<std::string_view>& tag_names);
// The hover card's last line: "{source} - {age} ago - click to open".
std::string news_hover_footer(std::string_view source, std::string_view age);
// Whether a row's tags text fits: it is drawn whole from `start` only when it ends at or
// before `right` - 50, else left out.
bool news_tags_fit(float start, float text_width, float right);

// Age texts made at most once per item per whole minute of wall-clock time.
struct NewsAgeCache {
  int64_t minute = INT64_MIN;
  std::unordered_map<uint64_t, std::string> texts;
  uint64_t made = 0;  // texts formatted so far
};
const std::string& news_age_cached(NewsAgeCache& cache, uint64_t id, int64_t item_time_s, int64_t now_s);

}  // namespace qx::app
