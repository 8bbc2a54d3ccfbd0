#pragma once
// Views on a shard: a subscription checks its request, binds the view to the
// shard's instruments (a chart also to a bar series the instrument keeps
// current trade by trade), adds a pipeline the shard's loop publishes, and
// hands back the reader's end of the view part.
#include <cstdint>
#include <expected>
#include <memory>

#include "core/api.hpp"
#include "engine/shard/shard_state.hpp"
#include "engine/views/pipeline.hpp"

namespace qx::engine {

// Bar-series kinds of a session calendar built on an instrument's session hours.
class SessionSpecCalendar final : public bars::SessionCalendar {
 public:
  explicit SessionSpecCalendar(const core::SessionSpec& spec) : spec_(spec) {}
  int64_t day_index(int64_t t) const override;
  bars::SessionBounds bounds_for_day(int64_t day) const override;

 private:
  core::SessionSpec spec_;
};

// A bar series an instrument keeps current with its in-session trades.
class SeriesAggregate final : public TradeAggregate {
 public:
  // None when the spec is refused.
  static std::unique_ptr<SeriesAggregate> make(const BarSpec& spec, const core::SessionSpec& session);
  void on_session_trade(int64_t time_ns, int64_t price, int64_t qty, uint8_t side) override;
  void on_session_roll(int64_t day, int64_t start_ns, int64_t end_ns) override;
  void on_reset() override;
  void digest(book::StateDigest& d) const override;
  SeriesSlot& slot() { return slot_; }

 private:
  std::unique_ptr<SessionSpecCalendar> calendar_;
  SeriesSlot slot_;
};

// Adds a view of `need` to the shard and publishes it once (unless one of its
// feeds is inside a batch). Refuses what `view_need_check` refuses and
// instruments the shard does not hold.
std::expected<spsc::TripleReader<ViewSlot>, core::ApiError> view_subscribe(ShardState& s, const PanelDataNeed& need,
                                                                           uint64_t view_id,
                                                                           std::shared_ptr<spsc::WakeSignal> wake,
                                                                           int64_t market_refresh_setting_ns = 0);

}  // namespace qx::engine
