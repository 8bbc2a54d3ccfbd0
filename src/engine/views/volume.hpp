#pragma once
// Volume-profile views: the instrument keeps a volume profile per session for
// as many sessions as its views ask; a view publishes one column over the
// current session or the newest N sessions, rows grouped by ticks per row,
// with its point of control, value area and totals.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bars/profile.hpp"
#include "bars/range_profile.hpp"
#include "core/instrument.hpp"
#include "engine/agg/series.hpp"
#include "engine/shard/instrument.hpp"
#include "engine/views/need.hpp"
#include "engine/views/profile_sets.hpp"
#include "engine/views/snapshot.hpp"
#include "flow/state.hpp"

namespace qx::engine {

// A developing point of control or value area: from `time_ns` on the
// since-a-time profile had this value.
struct DevelopingPoc {
  int64_t time_ns = 0;
  int64_t price = 0;
};
struct DevelopingValueArea {
  int64_t time_ns = 0;
  int64_t low = 0, high = 0;
};

struct VolumeProfileSnapshot {
  ProfileColumn column;
  std::vector<DevelopingPoc> developing_poc;       // oldest first
  std::vector<DevelopingValueArea> developing_va;  // oldest first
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
  // Keeps exactly n sessions (1 to 250); the oldest beyond them go.
  void set_sessions(size_t n);
  size_t kept() const { return keep_; }
  ProfileUses& uses() { return uses_; }
  const ProfileUses& uses() const { return uses_; }
  // Earlier sessions: asked of the loader and not answered yet; all that can
  // come came (answered, or no loader); the oldest trading day asked for.
  bool loading() const { return loading_ != 0; }
  bool complete() const { return complete_ != 0; }
  int64_t loaded_from_day() const { return loaded_from_day_; }
  void set_loading(bool on) { loading_ = on ? 1 : 0; }
  void set_complete(bool on) { complete_ = on ? 1 : 0; }
  void set_loaded_from_day(int64_t day) { loaded_from_day_ = day; }
  // The newest n sessions held (the current one first).
  size_t held() const { return sessions_.size(); }
  const core::SessionSpec& spec() const { return spec_; }
  const bars::VolumeProfile& session(size_t i) const { return sessions_[i]; }
  // The trading day of session i.
  int64_t day(size_t i) const { return days_[i]; }
  // Fills the sessions older than the oldest one held from archived
  // order-flow sessions (newest first), while fewer than asked are held, and
  // ends a load of earlier sessions. Returns how many were added.
  size_t add_older(const std::vector<flow::LevelFlow>& archive);
  // Takes what the instrument's order flow holds: an empty aggregate the
  // current session's traded volume, then the archived sessions older than
  // the oldest held, while fewer than asked are held.
  void fill(const flow::InstrumentFlow& f);

 private:
  // Makes `day` the current session, archiving the current one when it had trades.
  void enter_day(int64_t day);
  core::SessionSpec spec_;
  int64_t day_ = INT64_MIN;
  int64_t session_end_ = INT64_MIN;
  size_t keep_ = 1;
  std::vector<bars::VolumeProfile> sessions_;
  std::vector<int64_t> days_;  // beside sessions_
  size_t take_older(const std::vector<flow::LevelFlow>& archive);

  ProfileUses uses_;
  int64_t loaded_from_day_ = INT64_MAX;  // INT64_MAX: nothing asked
  uint8_t loading_ = 0, complete_ = 0;
};

// The traded volume of one archived order-flow session as a volume profile
// (its cells have the price cell's layout), totals included.
void profile_from_level_flow(bars::VolumeProfile& p, const flow::LevelFlow& block);

// What a range column or a since-a-time view built last, so that the next
// publish adds only what is new: the tapes' rows that arrived since (while no
// bar follows them), then the bars no later trade can change (all but the
// newest). The steps run in the order a build from scratch runs them, so the
// profile is the same; anything else that moved (the series' generation or
// first bar, the instrument's reset stamps, the tapes' sessions, the recorded
// part, the range asked for) starts it over.
struct RangeKey {
  const void* source = nullptr;  // the series or the recorded part built over
  uint64_t generation = 0, base = 0, resets = 0, history = 0;
  const void* stretch = nullptr;  // the stretch trades taken before the tapes
  uint64_t stretch_count = 0;
  uint64_t session = 0, previous = 0;  // the tapes' session keys (previous + 1; 0 none)
  int64_t from = 0, to = -1;           // tape times [from, to]
  uint64_t first = 0;                  // first bar, absolute
  uint32_t prev_lo = 0, prev_hi = 0;   // previous tape's rows taken
  bool operator==(const RangeKey&) const = default;
};
struct RangeCache {
  bars::VolumeProfile stable;
  RangeKey key;
  uint32_t cur_lo = 0, cur_hi = 0;  // current tape's rows taken
  uint64_t end = 0;                 // bars [key.first, end) taken, absolute
  uint64_t rebuilds = 0;            // builds from scratch so far
  bool valid = false;
  // A visible range's bars: 16-bar blocks built once and merged, the newest
  // block's closed bars in a tail, a range moved forward by at most 32 bars
  // updated by taking out the bars that left. Made for such a column only.
  std::optional<bars::RangeProfile> bars_range;
  const void* bars_source = nullptr;  // the series it was built over
  uint64_t bars_base = 0;             // its first bar then, absolute
  uint64_t bars_resets = 0;           // the instrument's reset stamps then
  uint64_t bars_events = 0;           // the trades the series had taken then
};

struct VolumeState {
  bars::VolumeProfile merged = bars::profile_new();
  std::vector<RangeCache> range_caches;  // one per column of a chart; [0] for a since-a-time view
  std::vector<int64_t> volumes;
  // A since-a-time view's developing lists, appended at publishes that move them.
  std::vector<DevelopingPoc> developing_poc;
  std::vector<DevelopingValueArea> developing_va;
};

// Fills one column for a request of scope session, session N back or per
// session (`column_index`: the column of the per-session set, that many
// sessions back) from the instrument's session profiles; other scopes and a
// missing aggregate give an empty column. Returns header flags while fewer
// sessions are held than the column needs: 0x10 while earlier ones load,
// else 0x20 unless all that can come came.
uint16_t volume_column_build(VolumeState& st, const VolumeAggregate* agg, const ProfileColumnRequest& request,
                             uint32_t ticks_per_row, uint8_t value_area, ProfileColumn& c, size_t column_index = 0);
// A column over the state's merged profile, which the caller has filled.
void merged_column_build(VolumeState& st, const ProfileColumnRequest& request, uint32_t ticks_per_row,
                         uint8_t value_area, ProfileColumn& c);
// Adds the trades of `before` (older than the tapes), then the in-session
// trades of the instrument's tapes (the previous session's, then the current
// one), with time in [from, to] to a profile.
void profile_add_tape(bars::VolumeProfile& p, const flow::InstrumentFlow& flow, int64_t from, int64_t to,
                      std::span<const TapeVisitTrade> before = {});

// A chart's range columns over its series: `VisibleRange` covers the bars
// between the need's visible ids, since a time covers the tape's trades from
// the start time up to the first bar that opens at or after it (with the
// trades the loader answered for a stretch at that start that are older than
// the tapes), then the cells of that bar and every later one. Returns header flags: 0x10 while the
// series is back-filling, else 0x20 when the start lies before the oldest bar
// held and older bars can still come.
// With a cache the column is kept between publishes (`resets`: the
// instrument's reset stamps); without one it is built from scratch.
uint16_t range_column_build(VolumeState& st, const SeriesSlot& series, const flow::InstrumentFlow* flow,
                            const ChartNeed& need, const ProfileColumnRequest& request, ProfileColumn& c,
                            RangeCache* cache = nullptr, uint64_t resets = 0);
// A column over the cells of one bar (the current-bar scope).
void bar_column_build(VolumeState& st, const bars::BarCells& cells, const ProfileColumnRequest& request,
                      uint32_t ticks_per_row, uint8_t value_area, ProfileColumn& c);

// What a volume-profile view reads besides its session profiles.
struct VolumeInputs {
  uint32_t instrument_id = 0;
  int64_t last_exch_ns = 0;
  const flow::InstrumentFlow* flow = nullptr;  // the tapes of a since-a-time view
  const core::SessionSpec* session = nullptr;  // set when the instrument's session is known
  const AnchoredProfile* anchored = nullptr;   // a since-a-time view's recorded part
  uint64_t resets = 0;                         // the instrument's reset stamps
  bool cached = true;                          // false: build a since-a-time view from scratch
};

// Trading days of the session from the day holding from_ns to the day holding
// to_ns, both included: at least 1, at most 65,535.
uint16_t session_days_between(const core::SessionSpec& spec, int64_t from_ns, int64_t to_ns);

// Fills the column for the need's scope (session, session N back, or since a
// time from the recorded trades the loader answered and the instrument's
// tapes, whose developing point of control and value area are appended to the
// state's lists when they move); other scopes and a missing aggregate leave
// the column empty. A since-a-time view is loading (0x10) while the recorded
// part is asked for, and partial (0x20) when the recorded days did not reach
// its start.
void volume_profile_build(VolumeState& st, const VolumeAggregate* agg, const VolumeProfileNeed& need,
                          const VolumeInputs& in, VolumeProfileSnapshot& out);

}  // namespace qx::engine
