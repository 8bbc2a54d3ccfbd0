/*
 * Fills a reader's copy of an instance from its outputs, and keeps the published status up to
 * date. A copy is cleared and refilled on each call, so one object can be reused with different
 * cursors. Items that carry text have it moved into the copy's own buffer, and their offsets are
 * rewritten to match. Status changes go through one setter that raises the change counter in the
 * outputs.
 */
#include "strat/views.hpp"

#include <algorithm>
#include <cstddef>

#include "wasm/detail/text.hpp"

namespace qx::strat {
namespace {

constexpr size_t kMaxCopiedText = 65535;
constexpr int64_t kAlertCopyAge = 9'999'999'999;

// Appends the item's text to the copy's buffer and points the item at it.
void copy_text(const std::string& arena, uint32_t& offset, uint32_t& length, std::string& out) {
  std::string_view t;
  // Adding in 64 bits keeps a large 32-bit offset plus length from wrapping to a small sum that
  // would pass.
  if (uint64_t(offset) + length <= arena.size()) {
    t = std::string_view(arena).substr(offset, length);
    if (!wasm::detail::utf8_valid(reinterpret_cast<const uint8_t*>(t.data()), t.size())) t = {};
  }
  // The cut then steps back to a character boundary: a two-byte character starting at byte 65534
  // is dropped whole, leaving 65534 bytes.
  size_t n = std::min(t.size(), kMaxCopiedText);
  while (n > 0 && !wasm::detail::utf8_boundary(reinterpret_cast<const uint8_t*>(t.data()), t.size(), n)) n--;
  // `offset` and `length` are overwritten, so callers pass a copied item, never the one in the
  // outputs. An empty text still gets a valid offset.
  offset = uint32_t(out.size());
  length = uint32_t(n);
  out.append(t.substr(0, n));
}

template <class T, class Container>
auto first_not_before(const Container& c, const OutputKey& cursor) {
  // A binary search, so the container must be sorted by key.
  return std::lower_bound(c.begin(), c.end(), cursor, [](const T& item, const OutputKey& k) { return item.key < k; });
}

}  // namespace

void strat_copy_instance_view(const InstanceView& view, const OutputKey& cursor, InstanceViewCopy& copy) {
  copy.instance_id = view.instance_id;
  copy.instrument_id = view.instrument_id;
  copy.short_name = view.short_name;
  copy.status = view.status;
  copy.status_text = short_name_of(view.status_text);
  if (copy.plot_descriptions != view.plot_descriptions) copy.plot_descriptions = view.plot_descriptions;
  if (copy.watch_declarations != view.watch_declarations) copy.watch_declarations = view.watch_declarations;
  // Clearing the points rather than the series keeps each vector's storage for the refill.
  for (CopiedSeries& s : copy.series) s.points.clear();
  copy.background.clear();
  copy.candle_colors.clear();
  copy.marks.clear();
  copy.zones.clear();
  copy.ladders.clear();
  copy.alerts.clear();
  copy.levels.clear();
  copy.shades.clear();
  copy.watch_rows.clear();
  copy.text.clear();
  // Without outputs the ids, names, status and descriptions are still copied, but every list and
  // the text stay empty.
  if (!view.outputs) {
    copy.series.clear();
    return;
  }
  const InstanceOutputs& out = *view.outputs;

  copy.series.resize(out.plots.size());
  for (size_t i = 0; i < out.plots.size(); i++) {
    CopiedSeries& s = copy.series[i];
    s.plot = uint16_t(i);
    const auto& src = out.plots[i];
    // A plot with no description counts as outside the price pane, so its values are copied
    // unscaled.
    const bool price_pane =
        view.plot_descriptions && i < view.plot_descriptions->size() && (*view.plot_descriptions)[i].pane == 0;
    for (auto it = first_not_before<PlotPoint>(src, cursor); it != src.end(); ++it) {
      PlotPoint p = *it;
      if (price_pane) p.value /= view.price_scale;
      s.points.push_back(p);
    }
  }
  for (auto [src, dst] :
       {std::pair(&out.background, &copy.background), std::pair(&out.candle_colors, &copy.candle_colors)})
    for (auto it = first_not_before<ColorPoint>(*src, cursor); it != src->end(); ++it)
      if (it->color != 0) dst->push_back(*it);
  for (auto it = first_not_before<MarkEntry>(out.marks, cursor); it != out.marks.end(); ++it) {
    MarkEntry m = *it;
    copy_text(out.text, m.text_offset, m.text_length, copy.text);
    copy.marks.push_back(m);
  }
  // Zones and ladders are not kept in key order: every one is looked at. A
  // drawing that is still on the chart goes into every copy; one that has
  // ended only into the copies from a cursor at or before its end.
  for (const ZoneEntry& z : out.zones) {
    // An end equal to the cursor still counts: a zone ended at key 2 is copied from cursor 2 but
    // not from 3.
    if (z.end_key && *z.end_key < cursor) continue;
    ZoneEntry c = z;
    copy_text(out.text, c.text_offset, c.text_length, copy.text);
    copy.zones.push_back(c);
  }
  for (const LadderEntry& l : out.ladders) {
    if (l.key < cursor) continue;
    LadderEntry c = l;
    copy_text(out.text, c.text_offset, c.text_length, copy.text);
    copy.ladders.push_back(c);
  }
  for (const AlertItem& a : out.alert_items) {
    int64_t age;
    // `now` starts at INT64_MIN, where subtracting a positive time overflows. The age is then
    // pinned to the end with the right sign, so an alert later than `now` counts as new and is
    // copied.
    if (__builtin_sub_overflow(view.now, a.time, &age)) age = view.now < a.time ? INT64_MIN : INT64_MAX;
    if (age > kAlertCopyAge) continue;
    AlertItem c = a;
    copy_text(out.text, c.text_offset, c.text_length, copy.text);
    copy.alerts.push_back(c);
  }
  copy.levels.insert(copy.levels.end(), view.levels.begin(), view.levels.end());
  copy.shades.insert(copy.shades.end(), view.shades.begin(), view.shades.end());
  if (view.watch_declarations && !view.watch_declarations->empty())
    for (auto it = first_not_before<WatchRow>(out.watch_rows, cursor); it != out.watch_rows.end(); ++it)
      copy.watch_rows.push_back(*it);
}

std::vector<std::string> strat_recent_alert_texts(const InstanceOutputs& outputs) {
  std::vector<std::string> texts;
  // Walks from the newest line back, and the limit counts only matching lines. With alerts a0 to
  // a39 it collects a39 down to a8, which the reverse puts in order.
  for (auto it = outputs.log.rbegin(); it != outputs.log.rend() && texts.size() < 32; ++it)
    if (it->size() >= 7 && it->compare(0, 7, "ALERT: ") == 0) texts.push_back(it->substr(7));
  std::reverse(texts.begin(), texts.end());
  return texts;
}

void instance_view_set_status(InstanceView& view, const StrategyState& state, std::string text) {
  // Repeating the same status leaves the counter alone, so readers comparing it see no change.
  if (view.status == state && view.status_text == text) return;
  view.status = state;
  view.status_text = std::move(text);
  if (view.outputs) view.outputs->changes++;
}

void strat_instance_refresh_status(InstanceView& view, uint8_t run_state, bool places_orders,
                                   const std::string* fault_text) {
  StrategyState s;
  if (run_state <= 6) {
    s.kind = StrategyStateKind::Paused;
    // The payload is the code plus one, so 0 gives 1 and 6 gives 7; code 9 below follows the same
    // rule with 10.
    s.payload = uint8_t(run_state + 1);
  } else if (run_state == 7) {
    s.kind = places_orders ? StrategyStateKind::Signals : StrategyStateKind::Running;
  } else if (run_state == 8) {
    s.kind = StrategyStateKind::Armed;
  } else if (run_state == 9) {
    s.kind = StrategyStateKind::Paused;
    s.payload = 10;
  } else if (run_state == 10) {
    s.kind = StrategyStateKind::Faulted;
  } else {
    s.kind = StrategyStateKind::Stopped;
  }
  // The text is replaced on every refresh, whatever the state, so a null `fault_text` clears an
  // earlier fault message.
  instance_view_set_status(view, s, fault_text ? *fault_text : std::string());
}

}  // namespace qx::strat
