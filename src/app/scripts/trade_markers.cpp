#include "app/scripts/trade_markers.hpp"

#include <algorithm>

#include "bars/series.hpp"
#include "core/view.hpp"

namespace qx::app {

void show_trade_markers(SharedTradeMarkers& shared, std::vector<TradeMarker> markers) {
  std::stable_sort(markers.begin(), markers.end(),
                   [](const TradeMarker& a, const TradeMarker& b) { return a.time < b.time; });
  std::lock_guard lock(shared.lock);
  shared.list = std::move(markers);
  shared.version.fetch_add(1, std::memory_order_release);
}

bool TradeMarkersOverlay::needs_refeed() {
  const uint64_t v = shared_->version.load(std::memory_order_acquire);
  if (v == version_) return false;
  {
    std::lock_guard lock(shared_->lock);
    copy_ = shared_->list;
  }
  version_ = v;
  previous_.reset();
  return true;
}

void TradeMarkersOverlay::emit(int64_t from, int64_t to, uint64_t key, core::SeriesList& out) const {
  const auto by_time = [](const TradeMarker& m, int64_t t) { return m.time < t; };
  const auto first = std::lower_bound(copy_.begin(), copy_.end(), from, by_time);
  const auto last = std::lower_bound(first, copy_.end(), to, by_time);
  std::optional<double> entry, exit;
  for (auto it = first; it != last; ++it) (it->exit ? exit : entry) = it->price;
  if (entry) core::series_list_put_point(out, 0, int64_t(key), *entry);
  if (exit) core::series_list_put_point(out, 1, int64_t(key), *exit);
}

void TradeMarkersOverlay::drop(uint64_t key, core::SeriesList& out) {
  for (core::OutputSeries& s : out.series)
    if ((s.id == 0 || s.id == 1) && !s.points.empty() && s.points.back().time == int64_t(key)) s.points.pop_back();
}

void TradeMarkersOverlay::update(const bars::Bar& bar, core::SeriesList& out) {
  const int64_t t0 = bar.open_time;
  if (previous_ && previous_->key < bar.index) {
    // A closed time candle's end is its scheduled end, where this one opens, not its last
    // trade: what its range reached of this candle's time is this candle's, so its points
    // are worked out again from its own time alone.
    if (previous_->end > t0) drop(previous_->key, out);
    emit(previous_->open, t0, previous_->key, out);
  }
  const int64_t last = std::max(bar.end_time, t0);
  const int64_t end = last == INT64_MAX ? last : last + 1;
  emit(t0, end, bar.index, out);
  previous_ = Candle{bar.index, t0, end};
}

}  // namespace qx::app
