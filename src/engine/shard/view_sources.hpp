#pragma once
// What the view pipelines read of a shard: its instruments' clocks, books,
// order flow, bar series and order management, handed out per instrument.
#include <optional>
#include <vector>

#include "engine/shard/shard_state.hpp"
#include "oms/book_view.hpp"

namespace qx::engine {

class ShardViewSources final : public ViewSources {
 public:
  explicit ShardViewSources(ShardState& s);
  InstrumentClock clock(uint32_t slot) override;
  DomInputs dom(uint32_t slot) override;
  TradeSource trades(uint32_t slot) override;
  WatchSource watch(uint32_t slot, uint32_t requested_id) override;
  SeriesSlot* series(uint32_t slot, const BarSpec& spec) override;
  ChartInputs chart(uint32_t slot) override;
  const book::HeatSampler* heat(uint32_t slot) override;
  CostHistogram* latency_window() override;
  CostHistogram* latency_all() override;
  const ShardState* bound() const { return s_; }

 private:
  const oms::BookView& book_view(uint32_t slot);

  ShardState* s_;
  // Book views and trade-cell readers per instrument, made on first use; they
  // point into the instruments, which never move while the shard runs.
  std::vector<std::optional<oms::LevelBookView>> level_views_;
  std::vector<std::optional<oms::MboBookView>> mbo_views_;
  std::vector<std::optional<TradeCellReader>> cell_readers_;
};

}  // namespace qx::engine
