/*
 * Loads a chart's older bars, footprint and heat in two halves that meet in the handles of
 * `PanelReads`. On the hist lane, a job pages through the engine's series and joins the pages into
 * one answer. On the host side, a poll moves finished answers into the panel and then posts what
 * the panel asks for next. An empty handle is what permits a post, so a read in flight holds back
 * the next one of its kind.
 */
#include "sdk/host/reads.hpp"

#include <algorithm>
#include <variant>

#include "sdk/host/panel.hpp"

namespace qx::sdk {

// With keys [10, 20) and a first page of 10 to 14, the second read starts at 15. An empty stretch
// succeeds without a read. After an error `out` still holds the earlier pages, so the caller must
// discard it.
std::expected<void, core::ApiError> range_read_pages(const RangeRequest& r, const SeriesPageRead& read,
                                                     RangeAnswer& out) {
  out.bars.clear();
  out.footprint.clear();
  out.footprint_rows.clear();
  SeriesPage page;
  int64_t at = r.first_id;
  while (at < r.end_id) {
    // The page is reused, and the reader below appends bars and fills one kind per call, so
    // leftovers would be taken in again.
    page.bars.clear();
    page.columns.clear();
    page.cells.clear();
    if (auto ok = read(at, r.end_id, page); !ok) return std::unexpected(ok.error());
    // Every key must move on, or a page that repeats itself would never end the read.
    int64_t next = at;
    for (const auto& [key, bar] : page.bars) {
      // Gaps pass, repeats do not: from 10, the keys 10, 12, 12 yield two bars and the next read
      // starts at 13.
      if (key < next || key >= r.end_id) break;
      bars::Bar b = bar;
      b.index = static_cast<uint64_t>(key);
      out.bars.push_back(b);
      next = key + 1;
    }
    for (const bars::FootprintColumn& c : page.columns) {
      const auto key = static_cast<int64_t>(c.bar.index);
      if (key < next || key >= r.end_id) break;
      // Clamps the rows to the page: with 10 cells, first_row 8 and row_count 5 keep 2 rows, and
      // first_row 12 keeps none.
      const size_t end = std::min<size_t>(size_t{c.first_row} + c.row_count, page.cells.size());
      const size_t begin = std::min<size_t>(c.first_row, end);
      bars::FootprintColumn col = c;
      // Rows move from page offsets to answer offsets, so this must be taken before the insert
      // below grows `footprint_rows`.
      col.first_row = static_cast<uint32_t>(out.footprint_rows.size());
      col.row_count = static_cast<uint32_t>(end - begin);
      out.footprint.push_back(col);
      out.footprint_rows.insert(out.footprint_rows.end(), page.cells.begin() + static_cast<ptrdiff_t>(begin),
                                page.cells.begin() + static_cast<ptrdiff_t>(end));
      next = key + 1;
    }
    if (next == at) break;  // the series holds nothing more of the stretch
    at = next;
  }
  return {};
}

CtlHandle<RangeAnswerResult> ctl_read_range(AsyncCtl& ctl, RangeRequest r) {
  return ctl_post_hist<std::shared_ptr<RangeAnswer>>(ctl, [r](engine::EngineApi& e) -> RangeAnswerResult {
    engine::SeriesAnswer buffer;
    const SeriesPageRead read = [&](int64_t first, int64_t end, SeriesPage& page) -> engine::ApiResult<void> {
      if (auto ok = e.read_series(r.series_key, r.generation, first, end, buffer); !ok) return ok;
      if (auto* rows = std::get_if<std::vector<engine::SeriesBarRow>>(&buffer)) {
        for (const engine::SeriesBarRow& row : *rows) page.bars.emplace_back(row.key, row.bar);
      } else if (auto* cols = std::get_if<engine::SeriesColumns>(&buffer)) {
        page.columns = cols->columns;
        page.cells = cols->cells;
      }
      return {};
    };
    auto answer = std::make_shared<RangeAnswer>();
    // The reader's reference captures hold because it is called before this returns; a failure
    // drops the partly filled answer.
    if (auto ok = range_read_pages(r, read, *answer); !ok) return std::unexpected(ok.error());
    return answer;
  });
}

namespace {

// A finished slot's answer; a job the worker dropped answers as a stopped
// engine, so a request never stays in flight for good.
template <class V>
std::optional<V> take_finished(CtlHandle<V>& h) {
  if (!h || !h.ready()) return std::nullopt;
  std::optional<V> v = h.try_take();
  // Emptying the handle lets the poll post the next read in the same call.
  h.reset();
  if (!v) return V(std::unexpected(core::ApiError::engine_stopped()));
  return v;
}

}  // namespace

bool panel_reads_poll(PanelReads& reads, Panel& panel, AsyncCtl* ctl, std::span<const core::Instrument> instruments) {
  bool delivered = false;
  if (auto v = take_finished(reads.range)) {
    panel.range_reply(std::move(*v));
    delivered = true;
  }
  if (auto v = take_finished(reads.heat)) {
    panel.heat_history_reply(std::move(*v));
    delivered = true;
  }
  if (!ctl) return delivered;
  if (!reads.range)
    if (std::shared_ptr<RangeRequest> r = panel.range_request()) reads.range = ctl_read_range(*ctl, *r);
  if (!reads.heat)
    if (std::shared_ptr<HeatHistoryRequest> r = panel.heat_history_request()) {
      engine::history::HeatRequest h;
      h.params = r->params;
      h.from = r->from_ns;
      h.to = r->to_ns;
      // Set first so that an instrument missing from `instruments` is still requested, by its id
      // alone.
      h.instrument.id = r->instrument;
      for (const core::Instrument& i : instruments)
        if (i.id == r->instrument) h.instrument = i;
      reads.heat = ctl_read_heat_history(*ctl, r->instrument, std::move(h));
    }
  return delivered;
}

}  // namespace qx::sdk
