#pragma once
// How the panel host compares data needs: whether a position changed at all,
// and whether a change can be an update of the running subscription (same
// kind, same instruments in the same order, same bar type) or needs a new one.
#include "engine/views/need.hpp"

namespace qx::sdk {

// Same kind and every field of that kind equal (lists element by element in order).
bool need_eq(const engine::PanelDataNeed& a, const engine::PanelDataNeed& b);
// False only for two charts or two footprints with different bar types.
bool need_same_bars(const engine::PanelDataNeed& a, const engine::PanelDataNeed& b);
// Same kind and the same instrument ids in the same order.
bool need_same_set(const engine::PanelDataNeed& a, const engine::PanelDataNeed& b);

}  // namespace qx::sdk
