/*
 * Answers key-range reads of chart and footprint views from the bar series their instrument holds.
 * A read finds the view's pipeline, then the series by its spec, and compares generations before
 * it copies bars or builds footprint columns. Copying ends at the end of the range, at the first
 * key not held or at the size limit, so a short or empty answer is still a success.
 */
#include "engine/cmd/series_read.hpp"

#include <algorithm>

namespace qx::engine {
namespace {

std::unexpected<core::ApiError> unknown(uint64_t view) {
  return std::unexpected(core::ApiError::unknown_view(core::ViewId{view}));
}

// The series position of key k, when the series holds it.
std::optional<uint64_t> held(const SeriesSlot& slot, int64_t k) {
  // Testing the base first keeps the difference from going negative before it becomes unsigned.
  // With first bar number 5 and 10 bars held, key 2^40 + 7 gives position 2, while 2^40 + 4 and
  // 2^40 + 15 give nothing.
  if (k < kBarKeyBase) return std::nullopt;
  const uint64_t n = static_cast<uint64_t>(k - kBarKeyBase);
  if (n < slot.first_bar_no || n - slot.first_bar_no >= slot.series.bars.size()) return std::nullopt;
  return n - slot.first_bar_no;
}

std::vector<SeriesBarRow> chart_read(const SeriesSlot& slot, int64_t k0, int64_t k1) {
  std::vector<SeriesBarRow> rows;
  if (k1 <= k0) return rows;
  for (uint64_t m = 0; m < kSeriesReadMaxBars; ++m) {
    const int64_t k = k0 + static_cast<int64_t>(m);
    if (k == k1) break;
    const auto i = held(slot, k);
    // The first key not held ends the read, so a range that starts before the oldest held bar
    // comes back empty even when its later keys are held.
    if (!i) break;
    rows.push_back({k, slot.series.bars[*i]});
  }
  return rows;
}

SeriesColumns footprint_read(const SeriesSlot& slot, const FootprintState& fp, int64_t k0, int64_t k1) {
  SeriesColumns out;
  bars::FootprintScratch scratch;
  bars::FootprintOutput one;
  uint64_t size = 0;
  for (int64_t k = k0; k < k1; ++k) {
    const auto i = held(slot, k);
    if (!i) break;
    one.columns.clear();
    one.rows.clear();
    one.runs.clear();
    bars::footprint_column_for_bar(slot.series, *i, fp.settings, fp.row_size, scratch, one);
    const bars::BarCells cells = bars::footprint_bar_cells(slot.series, *i);
    // The column's own estimate is added before the test, so a column that would cross the budget
    // is left out and a next read can start at its key.
    size += 64 * (cells.dense_count + cells.overflow_count + one.runs.size()) + 152;
    if (k != k0 && size > kSeriesReadBudgetBytes) break;  // the first column always goes
    bars::FootprintColumn col = one.columns[0];
    col.bar.index = static_cast<uint64_t>(k);
    // All columns share one cell list, so a column's first row is the list's length before its own
    // cells go in.
    col.first_row = static_cast<uint32_t>(out.cells.size());
    out.columns.push_back(col);
    out.cells.insert(out.cells.end(), one.rows.begin(), one.rows.end());
  }
  return out;
}

}  // namespace

// The series' own generation, the figure its chart and footprint snapshots
// publish as their series epoch.
uint32_t series_generation(const SeriesSlot& slot) {
  return static_cast<uint32_t>(slot.series.generation);
}

ApiResult<SeriesAnswer> read_series(ShardState& s, uint32_t generation, uint64_t view, int64_t first_key,
                                    int64_t end_key) {
  const auto p =
      std::find_if(s.pipelines.begin(), s.pipelines.end(), [&](const ViewPipeline& v) { return v.view_id == view; });
  if (p == s.pipelines.end()) return unknown(view);
  const bool chart = p->need.kind == NeedKind::Chart;
  if (!chart && p->need.kind != NeedKind::Footprint)
    return std::unexpected(core::ApiError::invalid("read_series: not a chart or footprint view"));
  if (std::find(s.asp_views.begin(), s.asp_views.end(), view) == s.asp_views.end())
    return std::unexpected(core::ApiError::invalid("read_series: view is not ASP"));
  if (p->slots.empty()) return unknown(view);
  const InstrumentState& inst = s.instruments[p->slots[0]];
  const auto [found, k] = series_find_by_spec(inst.bar_series, chart ? p->need.chart.spec : p->need.footprint.spec);
  if (!found) return unknown(view);
  const SeriesSlot& slot = inst.bar_series[k];
  if (series_generation(slot) != generation)
    return std::unexpected(core::ApiError::invalid("stale"));
  if (chart) return chart_read(slot, first_key, end_key);
  const auto* fp = std::get_if<FootprintState>(&p->state);
  // Default settings and row size stand in when the view's state holds no footprint state.
  const FootprintState plain;
  return footprint_read(slot, fp != nullptr ? *fp : plain, first_key, end_key);
}

void ReadSeriesCommand::execute(ShardState& s) {
  reply_->set(read_series(s, generation_, view_, first_, end_));
}
void ReadSeriesCommand::complete_stopped() {
  reply_->set(std::unexpected(core::ApiError::engine_stopped()));
}

}  // namespace qx::engine
