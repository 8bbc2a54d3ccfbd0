#include "engine/cmd/subscription.hpp"

#include <algorithm>

#include "engine/cmd/view_spec.hpp"
#include "engine/views/profile_sets.hpp"
#include "engine/views/shard_views.hpp"

namespace qx::engine {
namespace {

std::optional<size_t> find_view(const ShardState& s, uint64_t view) {
  for (size_t k = 0; k < s.pipelines.size(); ++k)
    if (s.pipelines[k].view_id == view) return k;
  return std::nullopt;
}

// The shard's slots of the pairs' instruments, in pair order; the first id
// not on the shard is the error.
ApiResult<std::vector<uint32_t>> slots_of(const ShardState& s, const InstrumentPairs& pairs) {
  std::vector<uint32_t> slots;
  slots.reserve(pairs.size());
  for (const auto& [id, value] : pairs) {
    const auto slot = shard_slot_of(s, id);
    if (!slot) return std::unexpected(core::ApiError::unknown_instrument(id));
    slots.push_back(*slot);
  }
  return slots;
}

std::vector<uint32_t> values_of(const InstrumentPairs& pairs) {
  std::vector<uint32_t> v;
  v.reserve(pairs.size());
  for (const auto& [id, value] : pairs) v.push_back(value);
  return v;
}

const BarSpec* series_spec(const PanelDataNeed& need) {
  if (need.kind == NeedKind::Chart) return &need.chart.spec;
  if (need.kind == NeedKind::Footprint) return &need.footprint.spec;
  return nullptr;
}

// What a chart or footprint view asks of its series.
SeriesDemand demand_of(const PanelDataNeed& need) {
  SeriesDemand d;
  if (need.kind == NeedKind::Chart) {
    d.chart = 1;
    d.explicit_range = need.chart.explicit_bars;
    d.absolute = need.chart.ids;
    d.bar_count = need.chart.bar_count;
    d.range_first = need.chart.first_bar;
    d.range_last = need.chart.last_bar;
    d.marks = need.chart.marks;
  } else {
    d.explicit_range = need.footprint.explicit_bars;
    d.absolute = need.footprint.ids;
    d.bar_count = need.footprint.bar_count;
    d.range_first = need.footprint.first_bar;
    d.range_last = need.footprint.last_bar;
  }
  return d;
}

// The pulled/stacked window (ms) a DOM view tracks, at least 8; 0 for none.
uint32_t pullstack_window(const PanelDataNeed& need) {
  return need.kind == NeedKind::Dom ? dom_pullstack_window(need.dom) : 0;
}

// DOM views of one window share the instrument's tracker of that window; the
// first one makes it.
void pullstack_acquire(const ShardLimits& l, InstrumentState& inst, uint32_t window) {
  if (window == 0) return;
  for (const PullStackTrack& t : inst.pullstacks)
    if (t.tracker.window_ms == window) return;
  PullStackTrack t;
  t.tracker = book::pullstack_new(window, l.pullstack_distance, l.pullstack_entries);
  inst.pullstacks.push_back(std::move(t));
}

// Builds the view's pipeline at the back of the list and takes its uses of
// shared aggregates.
ApiResult<ViewReader> build(ShardState& s, uint64_t view, PanelDataNeed need, const InstrumentPairs& pairs,
                            std::shared_ptr<spsc::WakeSignal> wake, int64_t refresh_ns,
                            std::shared_ptr<spsc::TripleBuffer<ViewSlot>> buffer = nullptr) {
  need.instruments.clear();
  for (const auto& [id, value] : pairs) need.instruments.push_back(id);
  refresh_ns = std::max(refresh_ns, s.limits.view_refresh_floor_ns);
  auto reader = view_subscribe(s, need, view, std::move(wake), refresh_ns, std::move(buffer));
  if (!reader) return reader;
  ViewPipeline& made = s.pipelines.back();
  made.min_window_ns = refresh_ns;
  made.values = values_of(pairs);
  pullstack_acquire(s.limits, s.instruments[made.slots[0]], pullstack_window(made.need));
  if (const BarSpec* spec = series_spec(need)) {
    InstrumentState& first = s.instruments[s.pipelines.back().slots[0]];
    if (!series_acquire(first, *spec, engine_now_ns())) {
      s.pipelines.pop_back();
      return refuse_invalid("invalid bar spec");
    }
  }
  return reader;
}

// Whether a view other than the one at `k` passes `pred`.
template <class Pred>
bool other_view(const ShardState& s, size_t k, Pred pred) {
  for (size_t j = 0; j < s.pipelines.size(); ++j)
    if (j != k && pred(s.pipelines[j])) return true;
  return false;
}

// Drops a TPO or session-profile aggregate nobody reads any more: it would
// otherwise be fed every trade of the instrument for as long as it lives.
template <class T>
void release_aggregate(ShardState& s, size_t k, InstrumentState& inst, T* ViewPipeline::*member) {
  const T* a = s.pipelines[k].*member;
  if (a == nullptr || other_view(s, k, [&](const ViewPipeline& q) { return q.*member == a; })) return;
  std::erase_if(inst.aggregates, [a](const auto& x) { return x.get() == a; });
}

// Whether a view other than the one at `k` reads `slot` first and passes `pred`.
template <class Pred>
bool other_view_on(const ShardState& s, size_t k, uint32_t slot, Pred pred) {
  return other_view(s, k, [&](const ViewPipeline& q) { return !q.slots.empty() && q.slots[0] == slot && pred(q); });
}

// Gives back what the view at `k` used on its first instrument (the pipeline stays).
void teardown(ShardState& s, size_t k) {
  const ViewPipeline& p = s.pipelines[k];
  if (p.slots.empty()) return;
  const uint32_t slot = p.slots[0];
  InstrumentState& inst = s.instruments[slot];
  if (const BarSpec* spec = series_spec(p.need)) {
    const auto [found, index] = series_find_by_spec(inst.bar_series, *spec);
    if (found) series_release(inst, index, engine_now_ns());
  }
  // The last heat view of the instrument drops its sampler; the last DOM of a
  // window its pulled/stacked tracker.
  if (p.need.kind == NeedKind::Heat &&
      !other_view_on(s, k, slot, [](const ViewPipeline& q) { return q.need.kind == NeedKind::Heat; }))
    inst.heat.reset();
  const uint32_t window = pullstack_window(p.need);
  if (window != 0 &&
      !other_view_on(s, k, slot, [window](const ViewPipeline& q) { return pullstack_window(q.need) == window; }))
    std::erase_if(inst.pullstacks, [window](const PullStackTrack& t) { return t.tracker.window_ms == window; });
  release_aggregate(s, k, inst, &ViewPipeline::tpo);
  session_profiles_release(s, slot, p.need);
  if (AnchoredProfile* a = p.anchored) {
    if (a->users > 0) --a->users;
    // One still asked of the loader stays until its answer (dropped then), so
    // the answer cannot land in a later profile of the same start as well.
    if (a->users == 0 && a->pending == 0)
      std::erase_if(inst.anchored_profiles, [a](const auto& x) { return x.get() == a; });
  }
}

void count_published(ShardState& s) {
  if (s.stats) s.stats->pipeline_count = static_cast<uint32_t>(s.pipelines.size());
}

// Only the ladder's columns differ: the view keeps its pipeline.
bool dom_same_geometry(const DomNeed& a, const DomNeed& b) {
  return a.anchor_mode == b.anchor_mode && a.recentre_margin == b.recentre_margin && a.fixed_price == b.fixed_price &&
         a.big_size == b.big_size && a.ticks_per_row == b.ticks_per_row && a.refresh_window_ms == b.refresh_window_ms &&
         a.rows == b.rows && a.recent_trades == b.recent_trades && a.show_orders == b.show_orders &&
         a.iceberg_rows == b.iceberg_rows;
}

}  // namespace

std::vector<SeriesDemand> series_view_demands(const ShardState& s, uint32_t slot, size_t index) {
  std::vector<SeriesDemand> demands;
  const BarSpec& wanted = s.instruments[slot].bar_series[index].spec;
  for (const ViewPipeline& q : s.pipelines) {
    const BarSpec* spec = series_spec(q.need);
    if (spec != nullptr && !q.slots.empty() && q.slots[0] == slot && bar_spec_equal(*spec, wanted))
      demands.push_back(demand_of(q.need));
  }
  return demands;
}

std::vector<SeriesDemand> ViewSeriesDemands::demands(const ShardState& s, const InstrumentState& inst,
                                                     size_t series) const {
  const auto slot = static_cast<uint32_t>(&inst - s.instruments.data());
  if (slot >= s.instruments.size() || series >= inst.bar_series.size()) return {};
  return series_view_demands(s, slot, series);
}

void series_ask_history(ShardState& s, uint32_t slot, size_t index) {
  InstrumentState& inst = s.instruments[slot];
  if (index >= inst.bar_series.size()) return;
  SeriesSlot& series = inst.bar_series[index];
  // A series still being built from the tapes asks once the build is done.
  if (series.state == kSeriesSlotFree || series.busy || inst.series_use[index].catch_up) return;
  const std::vector<SeriesDemand> demands = series_view_demands(s, slot, index);
  series_request_history(series, series_context(s, inst), demands);
}

void subscription_link_series(ShardState& s, size_t k) {
  const ViewPipeline& p = s.pipelines[k];
  const BarSpec* spec = series_spec(p.need);
  if (spec == nullptr || p.slots.empty()) return;
  const auto [found, index] = series_find_by_spec(s.instruments[p.slots[0]].bar_series, *spec);
  if (found) series_ask_history(s, p.slots[0], index);
}

ApiResult<ViewReader> subscription_create(ShardState& s, SubscriptionRequest r) {
  view_spec_normalise(r.need);
  if (r.pairs.empty()) return refuse_invalid("a subscription needs at least one instrument");
  if (auto slots = slots_of(s, r.pairs); !slots) return std::unexpected(slots.error());
  if (auto ok = view_spec_check(r.need); !ok) return std::unexpected(ok.error());
  const uint64_t view = r.view;
  const bool asp = r.asp != 0 && (r.need.kind == NeedKind::Chart || r.need.kind == NeedKind::Footprint);
  auto made = build(s, view, std::move(r.need), r.pairs, std::move(r.wake), r.market_refresh_ns, std::move(r.buffer));
  if (!made) return made;
  if (asp) s.asp_views.push_back(view);
  subscription_link_series(s, s.pipelines.size() - 1);
  return made;
}

ApiResult<void> subscription_update(ShardState& s, uint64_t view, const InstrumentPairs& pairs, PanelDataNeed need) {
  view_spec_normalise(need);
  const auto k = find_view(s, view);
  if (!k) return std::unexpected(core::ApiError::unknown_view(core::ViewId{view}));
  if (s.pipelines[*k].need.kind != need.kind) return refuse_invalid("update must keep the subscription kind");
  auto slots = slots_of(s, pairs);
  if (!slots) return std::unexpected(slots.error());
  std::vector<uint32_t> now_sorted = s.pipelines[*k].slots, new_sorted = *slots;
  std::sort(now_sorted.begin(), now_sorted.end());
  std::sort(new_sorted.begin(), new_sorted.end());
  if (now_sorted != new_sorted) return refuse_invalid("update must keep the instrument set");
  if (auto ok = view_spec_check(need); !ok) return std::unexpected(ok.error());
  if (need.kind == NeedKind::Dom && dom_same_geometry(s.pipelines[*k].need.dom, need.dom)) {
    ViewPipeline& p = s.pipelines[*k];
    need.instruments.clear();
    for (const auto& [id, value] : pairs) need.instruments.push_back(id);
    p.instrument_ids = need.instruments;
    p.slots = std::move(*slots);
    p.values = values_of(pairs);
    p.need = std::move(need);
    p.pending = 1;
    return {};
  }
  // The new state is built before the old one gives its uses back, so what
  // both read (a series of an unchanged bar type, the heat sampler) stays.
  // The new pipeline must not publish into a part of its own: its first
  // publish goes into the view's part, whole, at the next pass.
  // The window is made again from the shard's minimum, not from the old
  // view's window, so a DOM whose window shrinks is refreshed sooner again.
  const int64_t refresh = s.pipelines[*k].min_window_ns;
  const uint64_t open = s.open_batch_mask;
  s.open_batch_mask = ~uint64_t{0};
  auto built = build(s, view, std::move(need), pairs, s.pipelines[*k].wake, refresh);
  s.open_batch_mask = open;
  if (!built) return std::unexpected(built.error());
  teardown(s, *k);
  ViewPipeline fresh = std::move(s.pipelines.back());
  s.pipelines.pop_back();
  ViewPipeline& old = s.pipelines[*k];
  fresh.part = std::move(old.part);  // the view's reader stays the same
  fresh.pending = 1;
  old = std::move(fresh);
  shard_watch_dom_ranges(s);
  subscription_link_series(s, *k);
  return {};
}

ApiResult<void> subscription_remove(ShardState& s, uint64_t view) {
  const auto k = find_view(s, view);
  if (!k) return std::unexpected(core::ApiError::unknown_view(core::ViewId{view}));
  teardown(s, *k);
  s.pipelines.erase(s.pipelines.begin() + static_cast<ptrdiff_t>(*k));
  std::erase(s.asp_views, view);
  count_published(s);
  shard_watch_dom_ranges(s);
  return {};
}

void SubscribeCommand::execute(ShardState& s) {
  const uint64_t view = r_.view;
  ApiResult<ViewReader> r = subscription_create(s, std::move(r_));
  const bool made = r.has_value();
  reply_->set(std::move(r));
  if (made && requester_gone(*reply_)) (void)subscription_remove(s, view);  // nobody reads it
}
void SubscribeCommand::complete_stopped() {
  reply_->set(std::unexpected(core::ApiError::engine_stopped()));
}

void UpdateSubscriptionCommand::execute(ShardState& s) {
  reply_->set(subscription_update(s, view_, pairs_, std::move(need_)));
}
void UpdateSubscriptionCommand::complete_stopped() {
  reply_->set(std::unexpected(core::ApiError::engine_stopped()));
}

void UnsubscribeCommand::execute(ShardState& s) {
  reply_->set(subscription_remove(s, view_));
}
void UnsubscribeCommand::complete_stopped() {
  reply_->set(std::unexpected(core::ApiError::engine_stopped()));
}

}  // namespace qx::engine
