/*
 * Works out the sizes, positions, texts and choices behind the rail and the pane without calling
 * the toolkit. Results follow from the arguments alone, except for the age cache, which the caller
 * owns and passes in. On the rail, the handle's layout comes first, and its bottom edge is the
 * start given to the tab spans. The reveal and the arrival glide share one easing curve, 3s² -
 * 2s³, slow at both ends.
 */
#include "app/news/news_rail.hpp"

#include <algorithm>
#include <cmath>

#include "news/text.hpp"

namespace qx::app {

std::string news_badge_text(uint32_t unread) {
  if (unread == 0) return {};
  if (unread >= 99) return "99+";
  return std::to_string(unread);
}

NewsHandleLayout news_handle_layout(bool open, uint32_t unread, float label_width, float top, float bottom) {
  NewsHandleLayout l;
  l.badge = !open && unread > 0;
  // The larger base makes room for the badge. With top 0 and a label 30 long, an unbadged handle
  // has its label from 38 to 68 and ends at 74.
  l.base = l.badge ? 58 : 32;
  l.bottom = top + std::min(l.base + label_width + 12, std::max(0.0f, bottom - top));
  l.label_top = top + l.base + 6;
  l.label_bottom = l.label_top + label_width;
  return l;
}

std::vector<NewsTabSpan> news_tab_spans(const std::vector<float>& label_widths, float start, float bottom) {
  std::vector<NewsTabSpan> out;
  float y = start;
  for (float w : label_widths) {
    // Stops at the first tab that does not fit, even if a later one would, so span i belongs to
    // label i. From 74 with labels of 40 and a bottom of 200, the second would end at 194, past
    // 176.
    if (y + w + 20 > bottom - 24) break;
    out.push_back({y, y + w + 20});
    y += w + 20;
  }
  return out;
}

RailTabAction rail_tab_action(uint8_t kind, bool shown) {
  switch (kind) {
    case 0:
      return RailTabAction::toggle_news;
    case 2:  // tester
    case 3:  // alerts
      return RailTabAction::run_command;
    case 4:  // scripts: the tab opens and closes the panel itself (its command only opens it)
      return shown ? RailTabAction::hide : RailTabAction::show;
    case 7:  // accounts
    case 8:  // setup guide
    case 9:  // feedback
      return shown ? RailTabAction::hide : RailTabAction::run_command;
    default:  // sectors, macro and quant are never drawn as tabs
      return RailTabAction::none;
  }
}

float news_width_after_drag(float width, float dx) {
  // A NaN would pass through the clamp, so it is replaced first.
  if (!std::isfinite(width)) width = kNewsPaneDefaultWidth;
  if (!std::isfinite(dx)) dx = 0;
  return std::clamp(width - dx, kNewsPaneMinWidth, kNewsPaneMaxWidth);
}

float news_row_height(float font_px) {
  return std::max(std::round(6.2f * font_px), 56.0f);
}

float news_reveal_left(float p, float left, float right, float width) {
  const float s = std::clamp(p, 0.0f, 1.0f);
  // At p = 0.25 this gives 0.156, so 62.5 points of a 400-point pane show.
  const float e = s * s * (3 - 2 * s);
  return std::max(right - e * width, left + kNewsRailWidth);
}

float news_arrival_scroll(double now_s, double start_s, float from, bool& done) {
  // The factor 4 makes the glide last 0.25 s; a clock that steps back is held at the start.
  const float h = float(std::clamp((now_s - start_s) * 4, 0.0, 1.0));
  done = h >= 1;
  if (done) return 0;
  return (1 - h * h * (3 - 2 * h)) * from;
}

std::string news_match_text(std::string_view symbol, const std::vector<std::string_view>& tag_names) {
  if (symbol.empty()) return "No chart to match.";
  if (tag_names.empty())
    return "No instrument tags known for " + std::string(symbol) + "; add them under Settings, Tags.";
  std::string joined;
  for (std::string_view n : tag_names) {
    if (!joined.empty()) joined += ", ";
    joined += n;
  }
  return "Stories about " + joined + " (" + std::string(symbol) + ")";
}

std::string news_hover_footer(std::string_view source, std::string_view age) {
  return std::string(source) + " - " + std::string(age) + " ago - click to open";
}

bool news_tags_fit(float start, float text_width, float right) {
  return start + text_width <= right - 50;
}

std::string news_chip_label(std::string_view name, int32_t count, bool is_all) {
  std::string t(name);
  if (!is_all && count != 0) t += " " + std::to_string(count);
  return t;
}

const std::string& news_age_cached(NewsAgeCache& cache, uint64_t id, int64_t item_time_s, int64_t now_s) {
  // Rounds down for negative times too: -1 falls in minute -1, where plain division would give 0.
  const int64_t minute = now_s >= 0 ? now_s / 60 : -((-now_s + 59) / 60);
  if (minute != cache.minute) {
    cache.minute = minute;
    cache.texts.clear();
  }
  auto [it, fresh] = cache.texts.try_emplace(id);
  if (fresh) {
    it->second = news::news_age_text(now_s, item_time_s);
    ++cache.made;
  }
  return it->second;
}

}  // namespace qx::app
