// Views on a shard: subscription and the DOM ranges instruments watch.
#include "engine/views/shard_views.hpp"

#include <algorithm>

#include "engine/shard/catch_up.hpp"
#include "engine/shard/heat.hpp"
#include "engine/shard/history_merge.hpp"
#include "engine/shard/view_sources.hpp"
#include "engine/views/profile_sets.hpp"

namespace qx::engine {

namespace {

TpoAggregate* find_tpo(const InstrumentState& inst, const TpoNeed& need) {
  for (const auto& a : inst.aggregates)
    if (auto* t = dynamic_cast<TpoAggregate*>(a.get()); t != nullptr && t->serves(need)) return t;
  return nullptr;
}

HistoryRequest request_of(const ShardState& s, const InstrumentState& inst, uint32_t kind) {
  HistoryRequest r;
  r.kind = kind;
  r.instrument = inst.instrument;
  r.shard = s.shard_index;
  r.from_ns = INT64_MIN;
  r.to_ns = inst.session_known ? inst.session_start_ns : inst.last_exch_ns;
  return r;
}

bool send(ShardState& s, HistoryRequest&& r) {
  return s.history_tx && s.history_tx->send_history(std::move(r));
}

// A TPO view asking for earlier sessions than the profile holds asks the
// loader for them; the profile shows as loading until the answer. Without a
// loader no older session can come.
void ask_tpo_sessions(ShardState& s, InstrumentState& inst, TpoAggregate& tpo, const TpoNeed& need) {
  const size_t want = tpo_kept_sessions(need);
  tpo.keep(want);
  if (want == 0 || tpo.loading() || tpo.history_exhausted() || tpo.history().size() >= want) return;
  HistoryRequest r = request_of(s, inst, kHistoryTpoPeriods);
  r.period_minutes = static_cast<uint16_t>(tpo.period_minutes());  // the profile's identity
  r.ticks_per_row = std::max<uint32_t>(need.ticks_per_row, 1);
  r.ib_periods = need.ib_periods;
  r.sessions = static_cast<uint16_t>(want);
  // The missing sessions, each the trading day before the one before it,
  // from the oldest session the profile holds.
  const std::vector<bars::TpoProfile>& held = tpo.history();
  const core::SessionSpec& session = inst.instrument.session;
  const int64_t earliest = held.empty() ? core::session_day_index(session, r.to_ns) : held.back().session_day;
  r.days = session_history_days(session, earliest, want - held.size());
  if (send(s, std::move(r)))
    tpo.set_loading(true);
  else
    tpo.set_history_exhausted(true);
}

// The time of the oldest trade the instrument's tapes hold (its newest event
// time when they hold none).
int64_t tapes_begin(const InstrumentState& inst) {
  const flow::InstrumentFlow& f = inst.flow;
  // A tape that reads its rows let go back from the recorded day covers them too.
  auto begin = [](const flow::TradeTape& t) {
    return t.archive != nullptr ? t.first_kept.time : flow::tape_row(t, flow::tape_first_row(t)).time;
  };
  if (f.has_previous && f.tape_prev.row_count > flow::tape_first_row(f.tape_prev)) return begin(f.tape_prev);
  if (f.tape.row_count > flow::tape_first_row(f.tape)) return begin(f.tape);
  return inst.last_exch_ns;
}

// The since-a-time profile of this start and row size, made on first use;
// when its start lies before the tapes, the recorded trades up to them are
// asked of the loader once.
AnchoredProfile* anchored_attach(ShardState& s, InstrumentState& inst, const VolumeProfileNeed& need) {
  const uint32_t ticks = std::max<uint32_t>(need.ticks_per_row, 1);
  AnchoredProfile* rec = nullptr;
  for (auto& a : inst.anchored_profiles)
    if (a->start_ns == need.column.start_ns && a->ticks_per_row == ticks) rec = a.get();
  if (rec == nullptr) {
    inst.anchored_profiles.push_back(std::make_unique<AnchoredProfile>());
    rec = inst.anchored_profiles.back().get();
    rec->start_ns = need.column.start_ns;
    rec->ticks_per_row = ticks;
  }
  ++rec->users;
  const int64_t to = tapes_begin(inst);
  // The tapes hold every trade from the start on: nothing older is needed.
  if (rec->start_ns >= to) rec->reached = 1;
  if (!rec->has_history && !rec->pending && rec->start_ns < to) {
    HistoryRequest r = request_of(s, inst, kHistoryProfile);
    r.from_ns = rec->start_ns;
    r.to_ns = to;
    r.ticks_per_row = ticks;
    if (send(s, std::move(r))) rec->pending = 1;
  }
  return rec;
}

}  // namespace

std::expected<spsc::TripleReader<ViewSlot>, core::ApiError> view_subscribe(
    ShardState& s, const PanelDataNeed& need, uint64_t view_id, std::shared_ptr<spsc::WakeSignal> wake,
    int64_t market_refresh_setting_ns, std::shared_ptr<spsc::TripleBuffer<ViewSlot>> buffer) {
  if (auto ok = view_need_check(need); !ok) return std::unexpected(ok.error());
  std::vector<uint32_t> slots;
  uint64_t feed_mask = 0;
  for (uint32_t id : need.instruments) {
    if (id == 0 || id >= s.slot_table.size() || s.slot_table[id] == 0)
      return std::unexpected(core::ApiError::unknown_instrument(id));
    const uint32_t slot = s.slot_table[id] - 1;
    slots.push_back(slot);
    feed_mask |= ring_bit(s.instruments[slot].ring_index);
  }
  InstrumentState& first = s.instruments[slots[0]];
  if (need.kind == NeedKind::Chart || need.kind == NeedKind::Footprint) {
    const BarSpec& spec = need.kind == NeedKind::Chart ? need.chart.spec : need.footprint.spec;
    if (!series_find_by_spec(first.bar_series, spec).first &&
        !instrument_add_series(first, spec, engine_now_ns()).has_value())
      return std::unexpected(core::ApiError::invalid("invalid bar spec"));
    // Room for the view's change mark, which its first publish registers.
    const auto [found, index] = series_find_by_spec(first.bar_series, spec);
    if (found) first.bar_series[index].change_marks.reserve(first.bar_series[index].change_marks.size() + 1);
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
    if (tpo == nullptr) {  // a new profile starts from the sessions the tapes hold
      auto made = std::make_unique<TpoAggregate>(first.instrument.session, need.tpo);
      tpo = made.get();
      tpo_fill_new(*tpo, first);
      first.aggregates.push_back(std::move(made));
    }
    ask_tpo_sessions(s, first, *tpo, need.tpo);
  }
  AnchoredProfile* anchored = nullptr;
  if (need.kind == NeedKind::VolumeProfile && need.profile.column.scope == ProfileScope::SinceTime)
    anchored = anchored_attach(s, first, need.profile);
  // Session profiles: the view takes its uses and earlier sessions are asked for.
  VolumeAggregate* volume = session_profiles_acquire(s, slots[0], need);
  PipelineMade made =
      view_pipeline_new(need, view_id, slots, std::move(wake), market_refresh_setting_ns, std::move(buffer));
  made.pipeline.feed_mask = feed_mask;
  for (size_t r = 0; r < s.feeds.size(); ++r)
    if (s.feeds[r].live && (feed_mask & ring_bit(r)) != 0) made.pipeline.live_latency = 1;
  made.pipeline.tpo = tpo;
  made.pipeline.volume = volume;
  made.pipeline.anchored = anchored;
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

namespace {

void widen_watched(InstrumentState& inst, const DomState& st) {
  if (st.visible_low > st.visible_high) return;
  if (inst.watched_lo > inst.watched_hi) {
    inst.watched_lo = st.visible_low;
    inst.watched_hi = st.visible_high;
  } else {
    inst.watched_lo = std::min(inst.watched_lo, st.visible_low);
    inst.watched_hi = std::max(inst.watched_hi, st.visible_high);
  }
}

}  // namespace

void shard_watch_dom_ranges(ShardState& s) {
  for (InstrumentState& inst : s.instruments) {
    inst.watched_lo = 1;
    inst.watched_hi = 0;
  }
  for (const ViewPipeline& p : s.pipelines) {
    const DomState* st = std::get_if<DomState>(&p.state);
    if (st != nullptr && !p.slots.empty()) widen_watched(s.instruments.at(p.slots[0]), *st);
  }
}

void shard_watch_dom_range(ShardState& s, uint32_t slot) {
  InstrumentState& inst = s.instruments.at(slot);
  inst.watched_lo = 1;
  inst.watched_hi = 0;
  for (const ViewPipeline& p : s.pipelines) {
    const DomState* st = std::get_if<DomState>(&p.state);
    if (st != nullptr && !p.slots.empty() && p.slots[0] == slot) widen_watched(inst, *st);
  }
}

}  // namespace qx::engine
