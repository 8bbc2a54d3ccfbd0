#pragma once
// Heat rings shared by the heat views of one instrument. The first heat view
// of an instrument creates the ring (64 MiB, every page touched here, on the
// subscribing thread, so the shard never faults pages in while it writes) and
// the writer the shard installs; later heat views take a use of the same ring.
// The last release removes the entry and closes the ring to its readers.
//
// The engine handle keeps one registry under its own lock; the local engine
// of the strategy tester keeps one used on its thread only.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "book/heat.hpp"
#include "engine/cmd/subscription.hpp"
#include "engine/shard/heat.hpp"
#include "spsc/broadcast.hpp"

namespace qx::engine {

using HeatRing = spsc::BroadcastRing<book::HeatRecord>;

// 524 288 slots of 128 bytes: 64 MiB.
inline constexpr uint64_t kHeatRingSlots = 524'288;
static_assert(sizeof(HeatRing::Slot) == 128);
// Rows per resolution a heat sampler may ask for.
inline constexpr uint32_t kHeatMinRows = 256;
inline constexpr uint32_t kHeatMaxRows = 2'048;

// What a heat view's sampler is built from: column length, the row unit
// (0: chosen from the mid once the book is trusted) and rows per resolution.
// The row unit chosen from the mid is a 1,024th of 0.25 % of it, so the finest rows
// together span 0.25 % of the price (a divisor of 1 made one row 0.25 % of the price:
// $200 of BTC, and a book of a few dollars drew as one line on the heat map).
struct HeatSettings {
  int64_t period_ns = 100'000'000;
  uint32_t row_step = 0;
  uint32_t rows = 1'024;
  uint32_t unit_divisor = 1'024;
};
// The settings of a heat request: its own where it brings a sampler, else the defaults.
HeatSettings heat_settings_of(const HeatNeed& need);

struct HeatRingEntry {
  std::shared_ptr<HeatRing> ring;
  uint32_t uses = 0;  // heat views sharing the ring
};

struct HeatRings {
  std::unordered_map<uint32_t, HeatRingEntry> entries;  // by instrument id
};

// What an acquisition gives: the writer for the shard (first use only), and
// the ring the view reads.
struct HeatRingShare {
  std::unique_ptr<HeatHandle> writer;
  std::shared_ptr<HeatRing> ring;
  HeatRing::Slot* slots = nullptr;
  uint64_t mask = 0;
};

// A use of the instrument's ring; the first one creates ring and writer
// (rows clamped to 256 … 2 048).
HeatRingShare heat_ring_acquire(HeatRings& registry, uint32_t instrument_id, const HeatSettings& settings);
// Gives a use back; the last one removes the entry and closes the ring.
void heat_ring_release(HeatRings& registry, uint32_t instrument_id);

// Installs a heat view's writer on the instrument when it has no heat view
// yet. Answers whether it did.
bool heat_writer_install(ShardState& s, uint32_t instrument_id, std::unique_ptr<HeatHandle> writer);
// After a heat subscription ran: an instrument left without heat views drops
// its writer again (a refused or abandoned first view).
void heat_writer_settle(ShardState& s, uint32_t instrument_id);

// 0 for a heat view: installs the writer the registry made for the first heat
// view of the instrument, then subscribes as any view does.
class HeatSubscribeCommand final : public ShardCommand {
 public:
  HeatSubscribeCommand(std::unique_ptr<HeatHandle> writer, SubscriptionRequest r, Reply<ApiResult<ViewReader>> reply);
  Op op() const override { return Op::Subscribe; }
  void execute(ShardState& s) override;
  void complete_stopped() override { inner_.complete_stopped(); }

 private:
  std::unique_ptr<HeatHandle> writer_;
  uint32_t instrument_id_ = 0;
  SubscribeCommand inner_;
};

}  // namespace qx::engine
