#pragma once
// Who uses an instrument's session profiles, and how many earlier sessions
// they need. A chart or volume-profile view takes one use of the current
// session's profile, of the composite of its n sessions, or of the
// per-session set of n; the instrument keeps as many earlier sessions as the
// largest composite or set still in use asks for, and asks the history loader
// for the earlier sessions it lacks.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/time.hpp"
#include "engine/views/need.hpp"

namespace qx::engine {

struct ShardState;
struct InstrumentState;
class VolumeAggregate;

// Uses of the session profiles of one instrument, per identity: the current
// session (one), composites and per-session sets (each named by its session
// count, 1..250).
struct ProfileUses {
  uint32_t session = 0;
  std::vector<std::pair<uint16_t, uint32_t>> composites;  // (sessions, uses)
  std::vector<std::pair<uint16_t, uint32_t>> sets;        // (sessions, uses)
};

// Takes (or gives back) the uses a view's request makes; false when the
// request reads no session profile.
bool profile_uses_take(ProfileUses& u, const PanelDataNeed& need);
void profile_uses_give_back(ProfileUses& u, const PanelDataNeed& need);
bool profile_uses_empty(const ProfileUses& u);
// The earlier sessions the composites and sets in use need: the largest
// session count less one (0 when none).
uint16_t profile_uses_previous(const ProfileUses& u);

// The trading days before `earliest_day`, newest first: each the previous
// trading day of the one before it.
std::vector<int64_t> session_history_days(const core::SessionSpec& spec, int64_t earliest_day, size_t count);

// The instrument's session profiles for a view on `slot`, made on first use,
// with the view's uses taken and earlier sessions asked for; nullptr when the
// view reads none.
VolumeAggregate* session_profiles_acquire(ShardState& s, uint32_t slot, const PanelDataNeed& need);
// Gives the view's uses back: the instrument then keeps only the earlier
// sessions the remaining users need, and drops the profiles nobody uses.
void session_profiles_release(ShardState& s, uint32_t slot, const PanelDataNeed& need);

// Makes the instrument keep, and where needed load, the earlier sessions its
// composites and per-session sets need.
void session_history_extend(ShardState& s, InstrumentState& inst, VolumeAggregate& v);

}  // namespace qx::engine
