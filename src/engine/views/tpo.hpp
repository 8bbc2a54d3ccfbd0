#pragma once
// TPO views: the instrument keeps one TPO profile per (period length, ticks
// per row, variant) a view asked for, with its earlier sessions; a view
// publishes the current session and the previous ones it asks for, merged
// into one record or one record each.
#include <algorithm>
#include <cstdint>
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
  void keep(size_t n) { limit_ = std::max(limit_, std::min<size_t>(n, kMaxProfileSessions)); }
  size_t history_limit() const { return limit_; }

 private:
  core::SessionSpec session_;
  uint32_t period_minutes_;
  uint32_t ticks_;
  uint8_t variant_;
  bool started_ = false;
  bool loading_ = false;
  bool exhausted_ = false;
  size_t limit_ = 0;
  int64_t session_end_ = INT64_MIN;
  bars::TpoProfile current_;
  std::vector<bars::TpoProfile> history_;
};

// Fills a TPO snapshot from the aggregate (none: an empty session list).
// Header flags: 0x10 while the current session is still loading, else 0x20
// when more sessions are asked for than held and older ones can still come.
void tpo_build(TpoAggregate* agg, const TpoNeed& need, uint32_t instrument_id, TpoSnapshot& out);

}  // namespace qx::engine
