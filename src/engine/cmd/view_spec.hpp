#pragma once
// The checks a view request passes before a shard builds anything for it, in
// the order they are made (the first failing one answers, with its text as the
// user sees it), the normalisation that comes before them, and the shared bar
// series a chart or footprint takes a use of.
#include <cstdint>
#include <expected>

#include "core/api.hpp"
#include "engine/shard/instrument.hpp"
#include "engine/views/need.hpp"

namespace qx::engine {

// The latest anchor time a profile accepts: 2200-01-01T00:00:00Z plus 1 ns.
inline constexpr int64_t kLatestAnchorNs = 7'258'118'400'000'000'001;

// Sessions a composite or per-session scope stands for: 0 counts as 1, more than 250 as 250.
uint16_t scope_sessions(const ProfileColumnRequest& c);
// Columns a chart's scope list makes: one per scope, one per session of a per-session scope.
uint64_t profile_column_count(const std::vector<ProfileColumnRequest>& columns);

// Clamps every anchor time into [0, kLatestAnchorNs].
void view_spec_normalise(PanelDataNeed& need);

// Refuses what no view can be built for; no side effect.
std::expected<void, core::ApiError> view_spec_check(const PanelDataNeed& need);

// A use of the instrument's series of this bar type: the series in use with
// an equal bar type, else a new one (in the first free entry). "invalid bar
// spec" when no series can be made of it.
std::expected<size_t, core::ApiError> series_acquire(InstrumentState& inst, const BarSpec& spec, int64_t now);
// Gives a use back; the last one leaves the series idle since `now` (at least
// 1), kept for a later view of the same bar type until the shard reclaims it.
void series_release(InstrumentState& inst, size_t index, int64_t now);

}  // namespace qx::engine
