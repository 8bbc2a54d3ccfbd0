// Uses of an instrument's session profiles and the earlier sessions they load.
#include "engine/views/profile_sets.hpp"

#include <algorithm>

#include "engine/cmd/view_spec.hpp"
#include "engine/shard/shard_state.hpp"
#include "engine/views/volume.hpp"

namespace qx::engine {

namespace {

using Counts = std::vector<std::pair<uint16_t, uint32_t>>;

void count_up(Counts& c, uint16_t sessions) {
  for (auto& [n, uses] : c)
    if (n == sessions) {
      ++uses;
      return;
    }
  c.emplace_back(sessions, 1);
}

void count_down(Counts& c, uint16_t sessions) {
  for (auto it = c.begin(); it != c.end(); ++it)
    if (it->first == sessions) {
      if (--it->second == 0) c.erase(it);
      return;
    }
}

// Calls take(kind, sessions) for every use the request makes: kind 0 the
// current session, 1 a composite, 2 a per-session set.
template <class Take>
bool for_each_use(const PanelDataNeed& need, Take take) {
  bool any = false;
  auto one = [&](const ProfileColumnRequest& r, bool chart) {
    switch (r.scope) {
      case ProfileScope::Session:
        take(0, 1);
        any = true;
        break;
      case ProfileScope::SinceTime:
        // A since-a-time view reads the session hours of the current
        // session's profile; a chart's since-a-time column reads its bars.
        if (!chart) {
          take(0, 1);
          any = true;
        }
        break;
      case ProfileScope::SessionsBack:
        take(1, scope_sessions(r));
        any = true;
        break;
      case ProfileScope::PerSession:
        take(2, scope_sessions(r));
        any = true;
        break;
      default:
        break;
    }
  };
  if (need.kind == NeedKind::Chart)
    for (const ProfileColumnRequest& r : need.chart.columns) one(r, true);
  else if (need.kind == NeedKind::VolumeProfile)
    one(need.profile.column, false);
  return any;
}

// Whether the request reads any session profile (nothing is counted).
bool reads_profiles(const PanelDataNeed& need) {
  return for_each_use(need, [](int, uint16_t) {});
}

VolumeAggregate* find_volume(const InstrumentState& inst) {
  for (const auto& a : inst.aggregates)
    if (auto* v = dynamic_cast<VolumeAggregate*>(a.get())) return v;
  return nullptr;
}

}  // namespace

bool profile_uses_take(ProfileUses& u, const PanelDataNeed& need) {
  return for_each_use(need, [&u](int kind, uint16_t n) {
    if (kind == 0)
      ++u.session;
    else
      count_up(kind == 1 ? u.composites : u.sets, n);
  });
}

void profile_uses_give_back(ProfileUses& u, const PanelDataNeed& need) {
  for_each_use(need, [&u](int kind, uint16_t n) {
    if (kind == 0)
      u.session -= u.session > 0 ? 1 : 0;
    else
      count_down(kind == 1 ? u.composites : u.sets, n);
  });
}

bool profile_uses_empty(const ProfileUses& u) {
  return u.session == 0 && u.composites.empty() && u.sets.empty();
}

uint16_t profile_uses_previous(const ProfileUses& u) {
  uint16_t b = 0;
  for (const Counts* c : {&u.composites, &u.sets})
    for (const auto& [n, uses] : *c) b = std::max<uint16_t>(b, n - 1);
  return b;
}

std::vector<int64_t> session_history_days(const core::SessionSpec& spec, int64_t earliest_day, size_t count) {
  std::vector<int64_t> days;
  days.reserve(count);
  int64_t d = earliest_day;
  for (size_t k = 0; k < count; ++k) {
    d = core::session_prev_trading_day(spec.days, d);
    days.push_back(d);
  }
  return days;
}

void session_history_extend(ShardState& s, InstrumentState& inst, VolumeAggregate& v) {
  const uint16_t b = profile_uses_previous(v.uses());
  if (b == 0) return;
  flow::flow_keep_sessions(inst.flow, std::max<uint64_t>(inst.flow.keep, b));
  if (!s.history_tx) v.set_complete(true);  // nothing earlier can come
  if (!inst.session_known) return;
  if (inst.session_history_requested) return;  // a load is under way
  const size_t held = v.held();
  const size_t previous = held > 0 ? held - 1 : 0;
  if (previous >= b) return;
  const int64_t earliest = held > 0 ? v.day(held - 1) : inst.session_day;
  const std::vector<int64_t> days = session_history_days(v.spec(), earliest, b - previous);
  if (days.back() >= v.loaded_from_day()) return;  // asked that far back already
  v.set_loaded_from_day(days.back());
  if (!s.history_tx) return;
  // The loader reads these trading days, the ones before the earliest session known.
  HistoryRequest r;
  r.kind = kHistorySessions;
  r.instrument = inst.instrument;
  r.shard = s.shard_index;
  r.from_ns = INT64_MIN;
  r.to_ns = core::session_bounds_for_day(v.spec(), earliest).start;
  r.sessions = static_cast<uint16_t>(days.size());
  r.days = days;
  inst.session_history_requested = 1;
  v.set_loading(true);
  v.set_complete(false);
  if (!s.history_tx->send_history(std::move(r))) {
    inst.session_history_requested = 0;
    v.set_loading(false);
  }
}

VolumeAggregate* session_profiles_acquire(ShardState& s, uint32_t slot, const PanelDataNeed& need) {
  if (!reads_profiles(need)) return nullptr;
  InstrumentState& inst = s.instruments[slot];
  VolumeAggregate* v = find_volume(inst);
  if (v == nullptr) {
    auto made = std::make_unique<VolumeAggregate>(inst.instrument.session);
    v = made.get();
    inst.aggregates.push_back(std::move(made));
  }
  profile_uses_take(v->uses(), need);
  v->set_sessions(size_t{profile_uses_previous(v->uses())} + 1);
  if (inst.session_known) v->fill(inst.flow);  // a view opened mid-session sees the whole session
  session_history_extend(s, inst, *v);
  return v;
}

void session_profiles_release(ShardState& s, uint32_t slot, const PanelDataNeed& need) {
  InstrumentState& inst = s.instruments[slot];
  VolumeAggregate* v = find_volume(inst);
  if (v == nullptr || !reads_profiles(need)) return;
  profile_uses_give_back(v->uses(), need);
  const uint16_t b = profile_uses_previous(v->uses());
  // The order flow keeps only the earlier sessions the remaining users need.
  flow::flow_keep_sessions(inst.flow, b);
  if (profile_uses_empty(v->uses())) {
    // Nobody reads it: it is no longer fed trades.
    std::erase_if(inst.aggregates, [v](const auto& x) { return x.get() == v; });
    return;
  }
  v->set_sessions(size_t{b} + 1);
}

}  // namespace qx::engine
