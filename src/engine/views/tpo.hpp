#pragma once
// TPO views: the instrument keeps one TPO profile per (period length, ticks
// per row, initial-balance periods) a view asked for, with its earlier sessions; a view
// publishes the current session and the previous ones it asks for, merged
// into one record or one record each.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "bars/tpo.hpp"
#include "bars/tpo_view.hpp"
#include "core/instrument.hpp"
#include "engine/shard/instrument.hpp"
#include "engine/views/need.hpp"
#include "engine/views/snapshot.hpp"

namespace qx::engine {

struct TpoSnapshot {
  std::vector<bars::TpoView> sessions;  // oldest first, the current session last
  SnapshotHeader header;
  int64_t period_ns = 0;
  uint32_t instrument_id = 0;
  uint32_t period_count = 0;
};

// A TPO profile the instrument keeps current with its in-session trades.
// Its identity is (period minutes, ticks per row, initial-balance periods): period 0 counts as
// 1 and periods above 65 535 minutes as 65 535 (what a history request can
// carry), ticks per row 0 as 1. It keeps as many earlier sessions as the
// views made with or raised to it ask for (at most 250).
class TpoAggregate final : public TradeAggregate {
 public:
  TpoAggregate(const core::SessionSpec& session, const TpoNeed& need);
  void on_session_trade(int64_t time_ns, int64_t price, int64_t qty, uint8_t side) override;
  void on_session_roll(int64_t day, int64_t start_ns, int64_t end_ns) override;
  void on_reset() override;
  void digest(book::StateDigest& d) const override;

  bool serves(const TpoNeed& need) const;
  bars::TpoProfile& current() { return current_; }
  // Earlier sessions, newest first.
  std::vector<bars::TpoProfile>& history() { return history_; }

  // Set by the shard while older trades of the current session are still
  // being fetched (views show it as loading), and once no older sessions can
  // come (views then stop calling fewer held sessions partial).
  void set_loading(bool on) { loading_ = on; }
  void set_history_exhausted(bool on) { exhausted_ = on; }
  bool loading() const { return loading_; }
  bool history_exhausted() const { return exhausted_; }
  // Earlier sessions the views ask for: the largest wish so far, at most 250.
  // A session that ends goes behind the current one while there is room;
  // without any it is simply emptied.
  void keep(size_t n) { limit_ = std::max(limit_, std::min<size_t>(n, kMaxProfileSessions)); }
  size_t history_limit() const { return limit_; }
  uint32_t period_minutes() const { return period_minutes_; }
  // Moves the profile into session `day` [start_ns, end_ns) when it is in
  // another one (the ended session goes behind it as at a roll).
  void enter_session(int64_t day, int64_t start_ns, int64_t end_ns);
  // Whether the last session change put a new profile in place (the ended one
  // kept behind it) rather than emptying the current one.
  bool took_new_profile() const { return took_new_; }

 private:
  core::SessionSpec session_;
  uint32_t period_minutes_;
  uint32_t ticks_;
  uint8_t ib_periods_;
  bool started_ = false;
  bool loading_ = false;
  bool exhausted_ = false;
  bool took_new_ = false;
  size_t limit_ = 0;
  int64_t session_end_ = INT64_MIN;
  bars::TpoProfile current_;
  std::vector<bars::TpoProfile> history_;
};

// Earlier sessions a TPO view of `need` keeps: min(sessions, 250) - 1.
size_t tpo_kept_sessions(const TpoNeed& need);
// Periods a session of `session` holds at `period_minutes` per period: one
// more than the whole periods in its length (its end 0 or past 23:59 read as
// 24:00, wrapping past midnight when it does not end after its start), and 1
// when the session is shorter than one period.
uint32_t tpo_session_periods(const core::SessionSpec& session, uint32_t period_minutes);
// The price a new TPO profile is laid out around: the book's mid (truncating)
// when both sides have a best price, else the one best there is, else the last
// trade; none without any.
std::optional<int64_t> tpo_reference_price(const InstrumentState& inst);
// Fills a new profile from the instrument's tapes: the previous session's
// in-session trades first when the profile keeps earlier sessions (that
// session becomes its newest earlier one, with its value area), then the
// current session's; then makes room for the session's rows within 16 384
// prices either side of the reference price and for its periods.
void tpo_fill_new(TpoAggregate& agg, const InstrumentState& inst);
// Makes room in the current profile, before its trades come, for the rows within
// 16 384 prices either side of the book's mid (or its one best price) and for
// the session's periods; nothing while the book has no best price.
void tpo_prefault_near_book(TpoAggregate& agg, const InstrumentState& inst);

// Fills a TPO snapshot from the aggregate (none: an empty session list).
// Header flags: 0x10 while the current session is still loading, else 0x20
// when more sessions are asked for than held and older ones can still come.
void tpo_build(TpoAggregate* agg, const TpoNeed& need, uint32_t instrument_id, TpoSnapshot& out);

}  // namespace qx::engine
