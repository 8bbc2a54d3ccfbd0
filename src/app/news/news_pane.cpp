/*
 * Decides what the news pane and its tool rail show, and leaves fetching and drawing to others.
 * State lives in the caller's NewsPaneState, and each derived part keeps the key it was built
 * from, so an unchanged frame costs little more than comparisons. The per-frame update takes the
 * chart symbol and the newest snapshot, filters the headlines into parallel row lists, moves the
 * scroll to suit, then refreshes counts and unread. Toggling changes the read mark, which the next
 * update turns into a new unread count. The today strip runs apart from this, on whole seconds,
 * and the settings are written out as one JSON member.
 */
#include "app/news/news_pane.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "news/fetch.hpp"
#include "news/text.hpp"
#include "shell/commands.hpp"
#include "shell/keymap.hpp"

namespace qx::app {

// The kind is the number by which callers ask whether a tool is open and learn which tab was
// clicked. Hidden tabs stay in the table but rail_entries skips them.
const std::array<RailTab, 10> kRailTabs = {{
    {0, "NEWS", "News", "news.toggle", false},
    {1, "SECTORS", "Global sectors", nullptr, true},
    {2, "TESTER", "Strategy tester", "tester.open", false},
    {3, "ALERTS", "Alerts", "alerts.panel", false},
    {4, "SCRIPTS", "Scripts", "scripts.panel", false},
    {5, "MACRO", "Macro", "macro.open", true},
    {6, "QUANT", "Quant", "quant.open", true},
    {7, "ACCOUNTS", "Accounts and connections", "accounts.open", false},
    {8, "SETUP", "Setup guide", "setup.open", false},
    {9, "FEEDBACK", "Feedback and requests", "help.suggest", false},
}};

// A command id the command table does not know gives an empty text, as a tab without a command
// does, so the tooltip drops its parentheses.
std::string rail_shortcut(const RailTab& tab, std::span<const shell::KeyBinding> bindings) {
  if (!tab.command || !shell::command_by_id(tab.command)) return {};
  return shell::keymap_shortcut_text(bindings, tab.command);
}

bool news_link_openable(std::string_view link) {
  if (!(link.starts_with("https://") || link.starts_with("http://"))) return false;
  // Spaces, control bytes and DEL reject the whole link. The loop variable is unsigned so that
  // bytes from 0x80 up, as in UTF-8 text, pass; as negative signed values they would count as
  // below 0x20.
  for (unsigned char c : link)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

std::string rail_tooltip(const RailTab& tab, bool open, std::span<const shell::KeyBinding> bindings) {
  const std::string chord = rail_shortcut(tab, bindings);
  return std::string(tab.title) + (chord.empty() ? "" : "  (" + chord + ")") + ": " +
         (open ? "click to close" : "click to open");
}

namespace {

// Chip 6 lists everything and chip 7 what shares at least one tag bit with the chart, so a chart
// mask of 0 lists nothing there. Other chips are compared with the item's group number.
bool passes_chip(const news::NewsItem& item, uint8_t chip, uint64_t chart_mask) {
  if (chip == 6) return true;
  if (chip == 7) return (item.tags & chart_mask) != 0;
  return uint8_t(item.group) == chip;
}

// Words of the search text, split at Unicode white space and lower-cased.
std::vector<std::string> search_words(std::string_view text) {
  std::vector<std::string> words;
  const std::string folded = news::news_collapse_whitespace(text);  // single spaces, none at the ends
  for (size_t at = 0; at < folded.size();) {
    // The last word has no space after it: find gives npos, the minimum turns that into the text's
    // length, and the next start lies past the end, which stops the loop.
    const size_t end = std::min(folded.find(' ', at), folded.size());
    words.push_back(news::news_lower(std::string_view(folded).substr(at, end - at)));
    at = end + 1;
  }
  return words;
}

}  // namespace

uint32_t news_unread_count(const news::NewsSnapshot& snapshot, int64_t read_mark) {
  uint32_t n = 0;
  for (const auto& item : snapshot.items) {
    // Stops at the first headline at or before the mark, which is right only for a newest-first
    // list.
    if (n == 99 || item->time <= read_mark) break;
    ++n;
  }
  return n;
}

bool news_pointer_over_list(float x, float y, const std::array<float, 4>& r) {
  return x >= r[0] && y >= r[1] && x <= r[0] + r[2] && y <= r[1] + r[3];
}

// With rows of 80, an anchor now at index 3 and a remainder of 12, the offset is 252. If the
// anchor has left the list, the old offset is kept but held to the end of the list: 5 such rows in
// a view of 300 allow at most 100.
float news_scroll_anchor_offset(const std::vector<uint64_t>& new_ids, uint64_t anchor, float remainder, float row_h,
                                float old_offset, float view_h) {
  const auto it = std::find(new_ids.begin(), new_ids.end(), anchor);
  if (it != new_ids.end()) return row_h * float(it - new_ids.begin()) + remainder;
  return std::min(old_offset, std::max(0.0f, float(new_ids.size()) * row_h - view_h));
}

void news_pane_update(NewsPaneState& st, const news::NewsSettings& settings, std::string_view chart_symbol,
                      std::shared_ptr<const news::NewsSnapshot> current, bool pointer_over_list, double now_s) {
  // The chart's tags, when the symbol changed.
  if (!st.mask_symbol || *st.mask_symbol != chart_symbol) {
    // The tag text is parsed only here, so an edited tag setting takes effect once mask_symbol is
    // reset or the symbol changes.
    st.tags = news::news_tags_parse_or_default(settings.tags);
    st.chart_mask = news::news_chart_tags(st.tags, chart_symbol);
    st.mask_symbol = std::string(chart_symbol);
    // Forces a rebuild even if the new mask equals the old one, because the row labels are also
    // made from the tags.
    st.list_chip = 255;
  }
  // A null snapshot leaves the one already held, and its list, in place.
  if (current && (!st.generation || *st.generation != current->revision)) {
    st.snapshot = std::move(current);
    st.generation = st.snapshot->revision;
  }
  if (st.search != st.search_seen) {
    st.search_seen = st.search;
    ++st.search_changes;
  }
  const uint64_t gen = st.generation.value_or(0);
  const uint8_t chip = uint8_t(settings.chip);
  const bool forced = st.list_chip == 255;
  if (forced || gen != st.list_gen || st.search_changes != st.list_search || chip != st.list_chip ||
      st.chart_mask != st.list_mask) {
    // Tells a new filter from new headlines alone; it must be worked out before the list_ fields
    // are overwritten below.
    const bool filter_changed =
        forced || st.search_changes != st.list_search || chip != st.list_chip || st.chart_mask != st.list_mask;
    std::vector<uint64_t> old_ids = std::move(st.ids);
    st.rows.clear();
    st.ids.clear();
    st.labels.clear();
    const std::vector<std::string> words = search_words(st.search);
    if (st.snapshot)
      for (size_t i = 0; i < st.snapshot->items.size(); ++i) {
        const news::NewsItem& item = *st.snapshot->items[i];
        if (!passes_chip(item, chip, st.chart_mask)) continue;
        if (!words.empty() &&
            !news::news_search_match(item.title, item.summary, item.source ? *item.source : std::string(), words))
          continue;
        // rows, ids and labels grow together, so one index means the same headline in all three.
        st.rows.push_back(uint32_t(i));
        st.ids.push_back(item.id);
        std::string label;
        const auto names = news::news_tag_names(st.tags, item.tags);
        for (size_t k = 0; k < names.size() && k < 4; ++k) {
          if (k) label.push_back(' ');
          label.append(names[k]);
        }
        st.labels.push_back(std::move(label));
      }
    // The reading position: back to the top on a new filter, else kept on the same headline.
    const float h = st.row_h;
    if (filter_changed || old_ids.empty()) {
      st.scroll = 0;
    } else if (st.scroll > 0.5f && h > 0 && size_t(st.scroll / h) < old_ids.size()) {
      // With rows of 80 and a scroll of 172, the top row is 2 with 12 of it scrolled off. If two
      // headlines arrive above it, it moves to index 4 and the scroll becomes 332.
      const size_t row = size_t(st.scroll / h);
      st.scroll =
          news_scroll_anchor_offset(st.ids, old_ids[row], st.scroll - float(row) * h, h, st.scroll, st.list_rect[3]);
    } else if (pointer_over_list) {
      // At the top with the pointer on the list, the old first headline stays where it is, so a
      // click does not land on a new one.
      st.scroll = news_scroll_anchor_offset(st.ids, old_ids[0], 0, h, st.scroll, st.list_rect[3]);
    } else {
      // At the top with the pointer elsewhere, the scroll starts at the old first headline and the
      // slide is started from there, or from 0 if that headline is gone.
      const auto it = std::find(st.ids.begin(), st.ids.end(), old_ids[0]);
      st.scroll = it == st.ids.end() ? 0 : h * float(it - st.ids.begin());
      st.slide_from = st.scroll;
      st.slide = true;
      st.slide_start_s = now_s;
    }
    st.scroll_dirty = true;
    st.list_gen = gen;
    st.list_search = st.search_changes;
    st.list_chip = chip;
    st.list_mask = st.chart_mask;
  }
  // The chip and the search are not in the key: the counts cover the whole snapshot, whatever the
  // list is filtered to.
  if (!st.counts_key || *st.counts_key != std::pair(gen, st.chart_mask)) {
    st.counts_key = std::pair(gen, st.chart_mask);
    st.count_all = st.count_chart = 0;
    st.count_group = {};
    if (st.snapshot)
      for (const auto& item : st.snapshot->items) {
        ++st.count_all;
        if (item->tags & st.chart_mask) ++st.count_chart;
        if (uint8_t(item->group) < 6) ++st.count_group[uint8_t(item->group)];
      }
  }
  if (!st.unread_key || *st.unread_key != std::pair(gen, settings.read_mark)) {
    st.unread_key = std::pair(gen, settings.read_mark);
    st.unread = st.snapshot ? news_unread_count(*st.snapshot, settings.read_mark) : 0;
  }
  // Set last, so the rebuild above works with the height the current scroll was measured in. A
  // font of 13 gives 81; small fonts stop at 56.
  st.row_h = std::max(std::round(settings.font_px * 6.2f), 56.0f);
}

void news_pane_toggle(NewsPaneState& st, news::NewsSettings& settings, int64_t now_s) {
  if (settings.open) {
    // Everything on the list has been seen: a headline dated ahead of the clock counts as
    // read too, or it would stay unread however often the pane is opened.
    const int64_t newest = st.snapshot && !st.snapshot->items.empty() ? st.snapshot->items.front()->time : 0;
    settings.read_mark = std::max(now_s, newest);
    settings.open = false;
  } else {
    // Keeps the mark as it was on opening, since closing moves read_mark on.
    st.seen_mark = settings.read_mark;
    settings.open = true;
  }
  st.settings_changed = true;
}

void news_pane_slide(NewsPaneState& st, bool open, float dt_s) {
  if (!open && st.visible <= 0) {
    st.visible = 0;
  } else {
    // A frame of 0.03 s moves the pane by 0.2, so a full slide takes five such frames.
    const float step = dt_s / 0.15f;
    st.visible = open ? std::min(1.0f, st.visible + step) : std::max(0.0f, st.visible - step);
  }
  if (st.visible <= 0.005f) st.slide = false;
}

float news_side_width(const NewsPaneState& st, const news::NewsSettings& settings) {
  const float w = std::clamp(settings.width, 240.0f, 640.0f);
  // The full width is held until the closing slide has ended; a width of 300 gives 324, then 24.
  return settings.open || st.visible > 0.001f ? w + 24 : 24;
}

core::JsonValue news_settings_to_json(const news::NewsSettings& s) {
  using core::JsonValue;
  JsonValue o = JsonValue::object();
  auto put = [&](const char* k, JsonValue v) { o.obj.emplace_back(k, std::move(v)); };
  put("open", JsonValue::boolean(s.open));
  put("width", JsonValue::floating(s.width));
  put("read_mark", JsonValue::integer(s.read_mark));
  put("chip", JsonValue::string(std::string(news::news_chip_text(s.chip))));
  put("refresh_s", JsonValue::integer(s.refresh_s));
  put("font_px", JsonValue::floating(s.font_px));
  put("tags", JsonValue::string(s.tags));
  put("today", JsonValue::boolean(s.today));
  JsonValue feeds = JsonValue::array();
  for (const news::NewsFeed& f : s.feeds) {
    JsonValue e = JsonValue::object();
    e.obj.emplace_back("key", JsonValue::string(f.key));
    e.obj.emplace_back("name", JsonValue::string(f.name));
    e.obj.emplace_back("url", JsonValue::string(f.url));
    e.obj.emplace_back("group", JsonValue::string(std::string(news::news_feed_group_text(f.group))));
    e.obj.emplace_back("on", JsonValue::boolean(f.on));
    feeds.arr.push_back(std::move(e));
  }
  put("feeds", std::move(feeds));
  return o;
}

void news_settings_store(std::vector<core::JsonMember>& members, const news::NewsSettings& settings) {
  for (core::JsonMember& m : members)
    if (m.key == "news") {
      // Replaced in place, so the other members and their order stay as they were.
      m.value = news_settings_to_json(settings);
      return;
    }
  members.emplace_back("news", news_settings_to_json(settings));
}

// Shows the two largest units and cuts off the rest: 3,900 gives "1h 05m" and 183,600 gives "2d
// 3h".
std::string today_countdown_text(int64_t s) {
  char buf[32];
  if (s <= 0) return "now";
  if (s >= 86'400)
    std::snprintf(buf, sizeof buf, "%lldd %lldh", (long long)(s / 86'400), (long long)(s % 86'400 / 3600));
  else if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lldh %02lldm", (long long)(s / 3600), (long long)(s % 3600 / 60));
  else if (s < 60)
    std::snprintf(buf, sizeof buf, "%llds", (long long)s);
  else
    std::snprintf(buf, sizeof buf, "%lldm %02llds", (long long)(s / 60), (long long)(s % 60));
  return buf;
}

std::vector<TodayRow> today_rows_build(const std::vector<TodayEvent>& events, int64_t now_ns) {
  std::vector<TodayRow> rows;
  for (const TodayEvent& e : events) {
    // The limit counts accepted rows, so events outside the time window do not use up places.
    if (rows.size() == 4) break;
    if (e.time < now_ns - 1'800'000'000'000 || e.time > now_ns + 129'600'000'000'000) continue;
    const int64_t d = e.time - now_ns;
    // Rounds down on both sides of zero: 300.5 s ahead becomes 300 and is imminent, while 1 ns ago
    // becomes -1, not 0.
    const int64_t s = d >= 0 ? d / 1'000'000'000 : -((-d + 999'999'999) / 1'000'000'000);  // floor
    rows.push_back({e.title, today_countdown_text(s), uint8_t(s < 301 ? 2 : s < 1801 ? 1 : 0)});
  }
  return rows;
}

void news_today_step(NewsPaneState& st, bool today_on, int64_t now_ns) {
  const int64_t sec = now_ns >= 0 ? now_ns / 1'000'000'000 : -((-now_ns + 999'999'999) / 1'000'000'000);
  // Switching the strip on or off within a second therefore shows at the next one.
  if (sec == st.today_second) return;
  st.today_second = sec;
  st.today_rows = today_on ? today_rows_build(st.today_events, now_ns) : std::vector<TodayRow>{};
}

bool news_today_feed_due(NewsPaneState& st, int64_t now_s) {
  if (now_s == st.today_fed_second) return false;
  // Asking uses up the second: a caller that gets true must take the events then, as a second call
  // gives false.
  st.today_fed_second = now_s;
  return true;
}

void news_today_set_events(NewsPaneState& st, std::vector<TodayEvent> events) {
  if (events == st.today_events) return;
  st.today_events = std::move(events);
  st.today_second = INT64_MIN;  // the rows are made again at the next step
}

}  // namespace qx::app
