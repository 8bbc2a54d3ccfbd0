#pragma once
// Views on a shard: a subscription checks its request, binds the view to the
// shard's instruments (charts and footprints to a bar series the instrument
// builds from its tapes and keeps current, TPO views to a TPO profile), adds
// the pipeline the shard's loop publishes, publishes it once, and hands back
// the reader's end of the view part.
#include <cstdint>
#include <expected>
#include <memory>

#include "core/api.hpp"
#include "engine/shard/shard_state.hpp"
#include "engine/views/pipeline.hpp"

namespace qx::engine {

// Adds a view of `need` to the shard and publishes it once (unless one of its
// feeds is inside a batch). Refuses what `view_need_check` refuses and
// instruments the shard does not hold.
std::expected<spsc::TripleReader<ViewSlot>, core::ApiError> view_subscribe(
    ShardState& s, const PanelDataNeed& need, uint64_t view_id, std::shared_ptr<spsc::WakeSignal> wake,
    int64_t market_refresh_setting_ns = 0, std::shared_ptr<spsc::TripleBuffer<ViewSlot>> buffer = nullptr);

// Sets each instrument's watched price range to the union of the ladders its
// DOM views showed last ((1, 0) without any), so book changes inside any of
// them wake those views. Run after DOM views publish and whenever views were
// added, changed or removed.
void shard_watch_dom_ranges(ShardState& s);
// The same for one instrument (by its index): run after one of its DOM views published.
void shard_watch_dom_range(ShardState& s, uint32_t slot);

}  // namespace qx::engine
