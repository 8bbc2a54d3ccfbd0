#pragma once
// Volume-profile views: the instrument keeps a volume profile per session for
// as many sessions as its views ask; a view publishes one column over the
// current session or the newest N sessions, rows grouped by ticks per row,
// with its point of control, value area and totals.
#include <cstdint>
#include <optional>
#include <vector>

#include "bars/profile.hpp"
#include "core/instrument.hpp"
#include "engine/shard/instrument.hpp"
#include "engine/views/need.hpp"
#include "engine/views/snapshot.hpp"

namespace qx::engine {

struct ProfileRow {
  bars::FootprintCell cell;
  int64_t price = 0;  // lowest tick of the row
};
static_assert(sizeof(ProfileRow) == 56);

struct ProfileColumn {
  OptionalPrice poc;
  uint64_t has_value_area = 0;
  int64_t va_low = 0, va_high = 0;
  std::vector<ProfileRow> rows;  // ascending price
  ProfileColumnRequest request;
  int64_t lowest_price = 0, highest_price = -1;  // rows' prices; 0 and -1 when empty
  bars::FootprintCell totals;
  uint32_t ticks_per_row = 1;
  uint16_t sessions = 1;
};

struct VolumeProfileSnapshot {
  ProfileColumn column;
  SnapshotHeader header;
  uint32_t instrument_id = 0;
};

// Per-session volume profiles of an instrument, newest first.
class VolumeAggregate final : public TradeAggregate {
 public:
  explicit VolumeAggregate(const core::SessionSpec& session);
  void on_session_trade(int64_t time_ns, int64_t price, int64_t qty, uint8_t side) override;
  void on_session_roll(int64_t day, int64_t start_ns, int64_t end_ns) override;
  void on_reset() override;
  void digest(book::StateDigest& d) const override;

  // Keeps at least n sessions (at most 250).
  void keep(uint16_t n);
  // The newest n sessions held (the current one first).
  size_t held() const { return sessions_.size(); }
  const bars::VolumeProfile& session(size_t i) const { return sessions_[i]; }

 private:
  core::SessionSpec spec_;
  int64_t day_ = INT64_MIN;
  int64_t session_end_ = INT64_MIN;
  size_t keep_ = 1;
  std::vector<bars::VolumeProfile> sessions_;
};

struct VolumeState {
  bars::VolumeProfile merged = bars::profile_new();
  std::vector<int64_t> volumes;
};

// Fills the column for the need's scope (session or session N back); other
// scopes and a missing aggregate leave the column empty.
void volume_profile_build(VolumeState& st, const VolumeAggregate* agg, const VolumeProfileNeed& need,
                          uint32_t instrument_id, VolumeProfileSnapshot& out);

}  // namespace qx::engine
