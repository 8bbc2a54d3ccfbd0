#pragma once
// The news area: the headlines a trader reads in the pane at the right of the main window, picked
// by chip, search words and the chart's symbol, with the tool rail beside it; for a developer, the
// pane's lists rebuilt only when what they were built from changed (the feeds themselves are
// src/news). Owns the library qx_app_news, the state NewsPaneState, NewsSettingsForm and RailTab,
// and the "News settings" window. Uses: chrome, windows; its ui/ also settings.
//
// The news pane at the right edge of the main window and the tool rail beside it:
// which headlines the pane lists (chip, search words, the chart's tags), the unread
// count, the reading position kept when new headlines arrive, the slide of the pane,
// the rail's tabs, and the settings' form in the layout. Everything is rebuilt only
// when what it was built from changed.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/news/news_rail.hpp"
#include "app/news/news_settings_form.hpp"
#include "core/json.hpp"
#include "news/settings.hpp"
#include "news/tags.hpp"

namespace qx::news {
struct NewsSnapshot;
}
namespace qx::shell {
struct KeyBinding;
}

namespace qx::app {

// One tool tab of the rail (kind 0 is NEWS).
struct RailTab {
  uint8_t kind;
  const char* label;
  const char* title;
  const char* command;  // nullptr: none
  bool hidden;
};
extern const std::array<RailTab, 10> kRailTabs;

struct RailEntry {
  const RailTab* tab = nullptr;
  bool open = false;
  std::string shortcut;  // the chord the key map gives its command, "" when none
  std::string tooltip;   // "Strategy tester  (Ctrl+T): click to open"
};
// The tab's tooltip: title, two spaces and the chord in parentheses when it has one, ": ",
// then "click to close" or "click to open".
std::string rail_tooltip(const RailTab& tab, bool open, std::span<const shell::KeyBinding> bindings);
// The tool entries handed to the pane body (NEWS excluded): none when the rail is folded.
// `open_of` tells whether the tool of a kind is open; `bindings` is the user's key map.
template <class OpenOf>
std::vector<RailEntry> rail_entries(bool folded, std::span<const shell::KeyBinding> bindings, OpenOf&& open_of);
// The first chord the key map binds to the tab's command (as menu rows show it): none for a
// tab without a command, and none once the user's map binds nothing to it, since the
// command table's default would then run another command or nothing.
std::string rail_shortcut(const RailTab& tab, std::span<const shell::KeyBinding> bindings);

// One scheduled economic event for the today strip (ascending time in the list).
struct TodayEvent {
  int64_t time = 0;  // Unix nanoseconds
  std::string title;
  friend bool operator==(const TodayEvent&, const TodayEvent&) = default;
};
// One line of the strip: urgency 2 imminent (under 301 s or due), 1 soon (under 1,801 s), 0 later.
struct TodayRow {
  std::string title;
  std::string countdown;
  uint8_t urgency = 0;
  friend bool operator==(const TodayRow&, const TodayRow&) = default;
};
// The rows of at most four events from 30 minutes ago to 36 hours ahead, in list order.
std::vector<TodayRow> today_rows_build(const std::vector<TodayEvent>& events, int64_t now_ns);
// "now", "42s", "4m 07s", "1h 05m" or "2d 5h".
std::string today_countdown_text(int64_t seconds);

struct NewsPaneState {
  // The chart symbol tags are matched against, and the tag mask computed for it.
  std::optional<std::string> mask_symbol;
  uint64_t chart_mask = 0;
  std::vector<news::NewsTag> tags;
  // The snapshot taken and its revision.
  std::shared_ptr<const news::NewsSnapshot> snapshot;
  std::optional<uint64_t> generation;
  std::string search, search_seen;
  uint64_t search_changes = 0;
  // What the filtered list was built for (chip 255: rebuild).
  uint64_t list_gen = 0, list_search = 0, list_mask = 0;
  uint8_t list_chip = 255;
  std::vector<uint32_t> rows;  // positions in the snapshot
  std::vector<uint64_t> ids;
  std::vector<std::string> labels;
  // Counts: all, chart, per category; and unread (at most 99).
  uint32_t count_all = 0, count_chart = 0;
  std::array<uint32_t, 6> count_group{};
  std::optional<std::pair<uint64_t, uint64_t>> counts_key;
  uint32_t unread = 0;
  std::optional<std::pair<uint64_t, int64_t>> unread_key;
  // Drawing: list rectangle (x, y, w, h), scroll, row height, visible fraction, slide-in.
  std::array<float, 4> list_rect{};
  float scroll = 0, row_h = 56, visible = 0, slide_from = 0;
  bool slide = false;
  double slide_start_s = 0;
  bool scroll_dirty = false;  // the list moved the reading position: the drawing takes `scroll`
  int64_t seen_mark = 0;
  bool settings_changed = false;
  bool settings_window = false;
  NewsSettingsForm form;  // the "News settings" window's own fields
  NewsAgeCache ages;      // the rows' age texts, made again each whole minute
  // The today strip: events from the fundamentals hub when one runs (none: no strip),
  // rebuilt once a second.
  std::vector<TodayEvent> today_events;
  std::vector<TodayRow> today_rows;
  int64_t today_second = INT64_MIN;
  int64_t today_fed_second = INT64_MIN;  // when the hub's events were last taken
};

// Whether the hub's events are due to be taken again (once a whole second).
bool news_today_feed_due(NewsPaneState& st, int64_t now_s);
// The hub's upcoming events (ascending time; empty when no hub runs, which hides the
// strip); a list that differs from the one held is shown from the next step on.
void news_today_set_events(NewsPaneState& st, std::vector<TodayEvent> events);
// Rebuilds the today rows when the whole second changed.
void news_today_step(NewsPaneState& st, bool today_on, int64_t now_ns);

// What the pane's body reported this frame.
struct NewsPaneAnswers {
  uint8_t rail_click = 255;  // the kind of a clicked rail tab
  bool fold_click = false;
  bool toggle = false;  // the NEWS tab
  std::optional<float> width;
  bool open_settings = false;
  std::optional<std::string> open_link;  // a headline clicked: its web address
};
// Whether a feed's link may be handed to the browser: a plain web address only (a feed is
// outside input; "file:" or an option-like text never reaches the opener).
bool news_link_openable(std::string_view link);

// Steps of each frame before drawing: the chart's tags, the snapshot, the search, the list,
// the counts and the unread count.
void news_pane_update(NewsPaneState& st, const news::NewsSettings& settings, std::string_view chart_symbol,
                      std::shared_ptr<const news::NewsSnapshot> current, bool pointer_over_list, double now_s);
// The unread headlines at the top of a newest-first list, at most 99.
uint32_t news_unread_count(const news::NewsSnapshot& snapshot, int64_t read_mark);
// Whether the pointer at (x, y) is over the list's rectangle, its edges included; a pointer
// the toolkit does not know (off the window: -FLT_MAX) is not.
bool news_pointer_over_list(float x, float y, const std::array<float, 4>& rect);
// Where the reading position goes when the list changes under it.
float news_scroll_anchor_offset(const std::vector<uint64_t>& new_ids, uint64_t anchor, float remainder, float row_h,
                                float old_offset, float view_h);
// The NEWS toggle: closing marks what was shown as read, opening remembers the mark.
void news_pane_toggle(NewsPaneState& st, news::NewsSettings& settings, int64_t now_s);
// The pane's slide toward open or closed, linear over 0.15 s in every performance mode
// (the light mode paces the frames, not the slide).
void news_pane_slide(NewsPaneState& st, bool open, float dt_s);
// The width of the right-hand side panel: the rail alone (24) or the rail and the headlines.
float news_side_width(const NewsPaneState& st, const news::NewsSettings& settings);
// The settings' form as stored in the layout's "news" member.
core::JsonValue news_settings_to_json(const news::NewsSettings& settings);
// Puts the form into the layout's members: replaces "news" or appends it.
void news_settings_store(std::vector<core::JsonMember>& members, const news::NewsSettings& settings);

template <class OpenOf>
std::vector<RailEntry> rail_entries(bool folded, std::span<const shell::KeyBinding> bindings, OpenOf&& open_of) {
  std::vector<RailEntry> out;
  if (folded) return out;
  for (const RailTab& t : kRailTabs)
    if (!t.hidden && t.kind != 0) {
      const bool open = open_of(t.kind);
      out.push_back({&t, open, rail_shortcut(t, bindings), rail_tooltip(t, open, bindings)});
    }
  return out;
}

}  // namespace qx::app
