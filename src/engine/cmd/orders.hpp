#pragma once
// Safety limits set on a shard's order management, and position records
// posted to stream readers without a position change (new limits, a new
// engine-wide lock-out), so readers see the state those changes act on.
#include <cstdint>

#include "engine/cmd/command.hpp"
#include "engine/runtime/config.hpp"  // SafetyLimits

namespace qx::engine {

inline constexpr uint8_t kPositionReasonLimits = 5;
inline constexpr uint8_t kPositionReasonLockout = 6;

// Request tags of the order-request ring: the submitting owner in the top 16
// bits (a tag below 2^48 names none); bit 47 skips the owner checks.
inline constexpr uint64_t kTagOwnerShift = 48;
inline constexpr uint64_t kTagOverride = uint64_t{1} << 47;

// An order message from the order-request ring. With a tag that names an
// owner, new orders carry the tag as their owner word and the owner may touch
// only its own orders (a cancel-all cancels its orders alone; position-wide
// messages are refused). Linked stop-and-target messages belong to live
// accounts and are refused here whatever the tag.
oms::OmsReply shard_handle_ring_order(ShardState& s, oms::OmsMessage m, uint64_t tag);

// With stream readers: one position record (with `reason`) per instrument
// whose readers follow orders, as one batch.
void stream_post_positions(ShardState& s, uint8_t reason);

// 21: stores the limits the order checks use, then posts positions.
class SafetyLimitsCommand final : public ShardCommand {
 public:
  SafetyLimitsCommand(SafetyLimits limits, Reply<bool> reply) : limits_(limits), reply_(std::move(reply)) {}
  Op op() const override { return Op::SafetyLimits; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  SafetyLimits limits_;
  Reply<bool> reply_;
};

// 22: posts positions (the engine-wide lock-out moved).
class PostPositionsCommand final : public ShardCommand {
 public:
  explicit PostPositionsCommand(Reply<bool> reply) : reply_(std::move(reply)) {}
  Op op() const override { return Op::PostPositions; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  Reply<bool> reply_;
};

}  // namespace qx::engine
