// Views on a shard: subscription and the DOM ranges instruments watch.
#include "engine/views/shard_views.hpp"

#include <algorithm>

#include "engine/shard/catch_up.hpp"
#include "engine/shard/heat.hpp"
#include "engine/shard/view_sources.hpp"

namespace qx::engine {

namespace {

TpoAggregate* find_tpo(const InstrumentState& inst, const TpoNeed& need) {
  for (const auto& a : inst.aggregates)
    if (auto* t = dynamic_cast<TpoAggregate*>(a.get()); t != nullptr && t->serves(need)) return t;
  return nullptr;
}

}  // namespace

std::expected<spsc::TripleReader<ViewSlot>, core::ApiError> view_subscribe(ShardState& s, const PanelDataNeed& need,
                                                                           uint64_t view_id,
                                                                           std::shared_ptr<spsc::WakeSignal> wake,
                                                                           int64_t market_refresh_setting_ns) {
  if (auto ok = view_need_check(need); !ok) return std::unexpected(ok.error());
  std::vector<uint32_t> slots;
  uint64_t feed_mask = 0;
  for (uint32_t id : need.instruments) {
    if (id == 0 || id >= s.slot_table.size() || s.slot_table[id] == 0)
      return std::unexpected(core::ApiError::unknown_instrument(id));
    const uint32_t slot = s.slot_table[id] - 1;
    slots.push_back(slot);
    feed_mask |= uint64_t{1} << std::min<uint8_t>(s.instruments[slot].ring_index, 63);
  }
  InstrumentState& first = s.instruments[slots[0]];
  if (need.kind == NeedKind::Chart || need.kind == NeedKind::Footprint) {
    const BarSpec& spec = need.kind == NeedKind::Chart ? need.chart.spec : need.footprint.spec;
    if (!series_find_by_spec(first.bar_series, spec).first &&
        !instrument_add_series(first, spec, engine_now_ns()).has_value())
      return std::unexpected(core::ApiError::invalid("invalid bar spec"));
  }
  if (need.kind == NeedKind::Heat && !first.heat) {
    if (need.heat.period_ns <= 0)
      return std::unexpected(core::ApiError::invalid("heat subscription without its sampler"));
    first.heat = heat_handle_new(need.heat.period_ns, need.heat.rows, need.heat.fixed_unit, need.heat.unit_divisor,
                                 need.heat.ring_capacity);
  }
  TpoAggregate* tpo = nullptr;
  if (need.kind == NeedKind::Tpo) {
    tpo = find_tpo(first, need.tpo);
    if (tpo == nullptr) {
      auto made = std::make_unique<TpoAggregate>(first.instrument.session, need.tpo);
      tpo = made.get();
      first.aggregates.push_back(std::move(made));
    }
  }
  VolumeAggregate* volume = nullptr;
  uint16_t sessions = 0;
  if (need.kind == NeedKind::VolumeProfile) sessions = std::max<uint16_t>(need.profile.column.count, 1);
  if (need.kind == NeedKind::Chart)
    for (const ProfileColumnRequest& r : need.chart.columns) {
      if (r.scope == ProfileScope::Session || r.scope == ProfileScope::SessionsBack)
        sessions = std::max<uint16_t>(sessions, std::max<uint16_t>(r.count, 1));
      else if (r.scope == ProfileScope::PerSession)  // the column at index i shows i sessions back
        sessions = std::max<uint16_t>(
            sessions, static_cast<uint16_t>(std::min<size_t>(need.chart.columns.size(), kMaxProfileSessions)));
    }
  if (sessions > 0) {
    for (const auto& a : first.aggregates)
      if (auto* v = dynamic_cast<VolumeAggregate*>(a.get())) volume = v;
    if (volume == nullptr) {
      auto made = std::make_unique<VolumeAggregate>(first.instrument.session);
      volume = made.get();
      first.aggregates.push_back(std::move(made));
    }
    volume->keep(sessions);
  }
  PipelineMade made = view_pipeline_new(need, view_id, slots, std::move(wake), market_refresh_setting_ns);
  made.pipeline.feed_mask = feed_mask;
  made.pipeline.tpo = tpo;
  made.pipeline.volume = volume;
  if (need.kind == NeedKind::Heat) made.pipeline.heat_ring = first.heat->ring;
  s.pipelines.push_back(std::move(made.pipeline));
  if (s.stats) s.stats->pipeline_count = static_cast<uint32_t>(s.pipelines.size());
  if ((s.open_batch_mask & feed_mask) == 0) {
    ShardViewSources src(s);
    ViewPipeline& p = s.pipelines.back();
    view_pipeline_publish(p, src, view_input_version(p, src), true, 0, engine_now_ns);
  }
  shard_watch_dom_ranges(s);
  return std::move(made.reader);
}

void shard_watch_dom_ranges(ShardState& s) {
  for (InstrumentState& inst : s.instruments) {
    inst.watched_lo = 1;
    inst.watched_hi = 0;
  }
  for (const ViewPipeline& p : s.pipelines) {
    const DomState* st = std::get_if<DomState>(&p.state);
    if (st == nullptr || p.slots.empty() || st->visible_low > st->visible_high) continue;
    InstrumentState& inst = s.instruments.at(p.slots[0]);
    if (inst.watched_lo > inst.watched_hi) {
      inst.watched_lo = st->visible_low;
      inst.watched_hi = st->visible_high;
    } else {
      inst.watched_lo = std::min(inst.watched_lo, st->visible_low);
      inst.watched_hi = std::max(inst.watched_hi, st->visible_high);
    }
  }
}

}  // namespace qx::engine
