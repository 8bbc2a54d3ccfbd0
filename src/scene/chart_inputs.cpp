/*
 * Writes inputs into ChartInputsCore and marks what has to be redrawn. Values that are clamped,
 * tagged or dropped take their stored form before the comparison; otherwise the same raw input
 * would look like a change on every frame. Nothing here sets built back to true.
 */
#include "scene/chart_inputs.hpp"

namespace qx::scene {

void profile_set_options(ChartInputsCore& c, const ProfileOptions& options) {
  if (options == c.profile_options) return;
  c.profile_options = options;
  c.pending_bar_spacing = c.profile_view.spacing;
  c.pending_bar_spacing_set = true;
  c.built = false;
}

void chart_set_bar_summaries(ChartInputsCore& c, std::span<const BarSummary> rows) {
  // The min keeps last() within the span; 3,000 rows leave rows 952 to 2,999. The rows must not
  // point into c.bar_summaries, which is overwritten from them.
  replace_list(c.bar_summaries, rows.last(std::min(rows.size(), kMaxBarSummaries)));
}

void acceptance_set_input(ChartInputsCore& c, std::span<const AcceptanceBar> bars, const AcceptanceSettings& settings,
                          std::string_view message) {
  acceptance_set_input(c.acceptance, false, bars, settings, message, 0.0f);
}

void chart_set_lower_panes(ChartInputsCore& c, std::span<const uint8_t> kinds) {
  auto stored = [](uint8_t k) { return static_cast<uint8_t>(k | kLowerPaneKindBits); };
  // The sizes are compared first because std::equal reads as many stored entries as there are
  // kinds. Kinds 0 and 4 are both stored as 0x64, so swapping one for the other rebuilds nothing.
  if (c.lower_panes.size() == kinds.size() && std::equal(kinds.begin(), kinds.end(), c.lower_panes.begin(),
                                                         [&](uint8_t k, uint8_t s) { return stored(k) == s; }))
    return;
  c.lower_panes.resize(kinds.size());
  std::transform(kinds.begin(), kinds.end(), c.lower_panes.begin(), stored);
  c.built = false;
}

void chart_set_price_band(ChartInputsCore& c, std::optional<PriceBand> band) {
  // Done before the comparison, so a reversed band sent repeatedly raises the flag at most once. A
  // band with lo equal to hi is kept.
  if (band && band->lo > band->hi) band.reset();
  if (band == c.price_band) return;
  c.price_band = band;
  c.price_band_changed = true;
}

void chart_set_iceberg_marks(ChartInputsCore& c, std::span<const IcebergMark> marks) {
  if (std::ranges::equal(marks, c.iceberg_marks)) return;
  replace_list(c.iceberg_marks, marks);
  c.marks_changed = true;
}

void chart_set_mark_options(ChartInputsCore& c, const MarkOptions& options) {
  if (options == c.mark_options) return;
  c.mark_options = options;
  c.marks_changed = true;
  c.built = false;
}

void chart_set_box_options(ChartInputsCore& c, const BoxOptions& options) {
  BoxOptions next = options;
  // With the limits applied first, a percent of 150 is stored as 100 and matches when 150 arrives
  // again.
  next.count = std::max<uint8_t>(next.count, 1);
  next.percent = std::min<uint8_t>(next.percent, 100);
  if (next == c.box_options) return;
  c.box_options = next;
  c.built = false;
}

void chart_set_margins(ChartInputsCore& c, const ChartMargins& m) {
  if (!chart_set_margins(c.margins, c.axis_auto, c.view, m, kCandleSpareBars)) return;
  c.top_margin = static_cast<double>(m.top) / 100.0;
  c.bottom_margin = static_cast<double>(m.bottom) / 100.0;
  c.built = false;
}

void pane_layout_set(ChartInputsCore& c, std::span<const std::pair<int, float>> pairs) {
  pane_layout_set(c.panes, pairs);
  if (!c.panes.needs_rebuild) return;
  // Taking the request down here makes one layout change cause one rebuild, not one on every later
  // call.
  c.panes.needs_rebuild = false;
  c.built = false;
}

}  // namespace qx::scene
