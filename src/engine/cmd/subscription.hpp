#pragma once
// Views on a shard as subscriptions: created, updated and removed by view
// handle. Each view is one pipeline in the shard's list (creation order); the
// aggregates it reads are shared with the other views of its instrument and
// given back when it goes, so nothing a view no longer needs is kept busy.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/cmd/command.hpp"
#include "engine/shard/history_merge.hpp"
#include "engine/views/pipeline.hpp"

namespace qx::engine {

using ViewReader = spsc::TripleReader<ViewSlot>;
// (instrument id, value) as the request gives them.
using InstrumentPairs = std::vector<std::pair<uint32_t, uint32_t>>;

struct SubscriptionRequest {
  uint64_t view = 0;
  PanelDataNeed need;  // its instrument list is taken from `pairs`
  InstrumentPairs pairs;
  std::shared_ptr<spsc::WakeSignal> wake;
  int64_t market_refresh_ns = 0;
  uint8_t asp = 0;  // charts and footprints: the view answers reads of older bars
  // The view's slots, made by the requester with their lists reserved; the
  // shard publishes into them (null: the shard makes plain ones).
  std::shared_ptr<spsc::TripleBuffer<ViewSlot>> buffer;
};

// Adds the view and publishes it once (unless one of its feeds is inside a
// batch); the reader's end of its snapshots is the answer.
ApiResult<ViewReader> subscription_create(ShardState& s, SubscriptionRequest r);
// Changes a view's request, keeping its kind, its instruments and its reader.
ApiResult<void> subscription_update(ShardState& s, uint64_t view, const InstrumentPairs& pairs, PanelDataNeed need);
// Removes the view and gives back what it used.
ApiResult<void> subscription_remove(ShardState& s, uint64_t view);
// A built series of instrument `slot` asks the history loader for the older
// bars the charts and footprints showing it want (or the stretches their
// marks need); a series still being built from the tapes asks nothing yet.
void series_ask_history(ShardState& s, uint32_t slot, size_t index);
// What the charts and footprints of instrument `slot` showing series `index` ask of it.
std::vector<SeriesDemand> series_view_demands(const ShardState& s, uint32_t slot, size_t index);
// The shard's views as the back-fill step that follows a history answer reads them.
class ViewSeriesDemands final : public SeriesDemandSource {
 public:
  std::vector<SeriesDemand> demands(const ShardState& s, const InstrumentState& inst, size_t series) const override;
};
// The same for the series of the chart or footprint at `k`; other kinds ask nothing.
void subscription_link_series(ShardState& s, size_t k);

// 0: creates a view; when its requester gave up before the answer came, the
// view is removed again at once, so no view is left that nobody reads.
class SubscribeCommand final : public ShardCommand {
 public:
  SubscribeCommand(SubscriptionRequest r, Reply<ApiResult<ViewReader>> reply)
      : r_(std::move(r)), reply_(std::move(reply)) {}
  Op op() const override { return Op::Subscribe; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  SubscriptionRequest r_;
  Reply<ApiResult<ViewReader>> reply_;
};

// 1
class UpdateSubscriptionCommand final : public ShardCommand {
 public:
  UpdateSubscriptionCommand(uint64_t view, InstrumentPairs pairs, PanelDataNeed need, Reply<ApiResult<void>> reply)
      : view_(view), pairs_(std::move(pairs)), need_(std::move(need)), reply_(std::move(reply)) {}
  Op op() const override { return Op::UpdateSubscription; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  uint64_t view_;
  InstrumentPairs pairs_;
  PanelDataNeed need_;
  Reply<ApiResult<void>> reply_;
};

// 2
class UnsubscribeCommand final : public ShardCommand {
 public:
  UnsubscribeCommand(uint64_t view, Reply<ApiResult<void>> reply) : view_(view), reply_(std::move(reply)) {}
  Op op() const override { return Op::Unsubscribe; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  uint64_t view_;
  Reply<ApiResult<void>> reply_;
};

}  // namespace qx::engine
