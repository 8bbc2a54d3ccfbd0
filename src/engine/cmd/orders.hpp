#pragma once
// Order messages from the shard's order-request ring, safety limits set on a
// shard's order management, and position records posted without a position
// change (new limits, a new engine-wide lock-out).
//
// Records written here (with stream readers that follow the instrument's
// orders only; 120-byte stream records, words little-endian; the common
// fields — times at 0 and 8, instrument at 104, kind at 108, batch flags at
// 110, venue at 114 — as every record has them):
//   kind 9, order accepted (ring messages):
//     16 price (stop price for stop and stop-limit orders, limit price for
//        limit orders, 0 for market orders and other kinds)
//     24 quantity (new orders, close-part), else 0
//     32 the accepted order's id (0 for a cancel-all)
//     40 request tag
//     64 order type (market 0, stop 2, stop-limit 3, others 1)
//     109 side; 112 owner id (top 16 bits of the tag)
//   kind 10, order refused (ring messages): as kind 9, but
//     32 the order id the message names (cancel, replace), else 0
//     80, 88 the refusal's two values
//     115 the refusal reason code + 1
//   kind 17, position:
//     32 reason: 1 flatten, 2 reverse, 3 cancel-all over an instrument or the
//        shard, 5 new safety limits, 6 a new engine-wide lock-out
//     40 owner id (0 for engine commands); 48 1 when the position changed
//     56 position before; 64 position after; 112 owner id
// A message's records form one batch: each instrument's last record carries
// the end-of-batch flag and the batch is flushed to the readers at once.
#include <cstdint>

#include "engine/cmd/command.hpp"
#include "engine/runtime/config.hpp"  // SafetyLimits
#include "engine/shard/stream.hpp"

namespace qx::engine {

inline constexpr uint8_t kPositionReasonFlatten = 1;
inline constexpr uint8_t kPositionReasonReverse = 2;
inline constexpr uint8_t kPositionReasonCancelAll = 3;
inline constexpr uint8_t kPositionReasonLimits = 5;
inline constexpr uint8_t kPositionReasonLockout = 6;

// Request tags of the order-request ring: the submitting owner in the top 16
// bits (a tag below 2^48 names none); bit 47 skips the owner checks.
inline constexpr uint64_t kTagOwnerShift = 48;
inline constexpr uint64_t kTagOverride = uint64_t{1} << 47;

// An order message from the order-request ring. With a tag that names an
// owner, new orders carry the tag as their owner word and the owner may touch
// only its own orders (a cancel-all cancels its orders alone; position-wide
// messages are refused); a tag without one cancels or replaces only the
// orders nobody owns. Linked stop-and-target messages belong to live
// accounts and are refused here whatever the tag. With readers, the answer
// goes out as a kind 9 or 10 record and flatten, reverse and cancel-all over
// positions as kind 17 records, all in one batch.
oms::OmsReply shard_handle_ring_order(ShardState& s, oms::OmsMessage m, uint64_t tag);

// An order message of the engine (a submission waiting for its answer): no
// owner checks; with readers its records form one batch (an accepted new
// order as kind 9, positions of flatten, reverse and cancel-all as kind 17).
oms::OmsReply shard_handle_command_order(ShardState& s, const oms::OmsMessage& m);

// With stream readers: one position record (with `reason`) per instrument
// whose readers follow orders, as one batch stamped `batch_time`.
void stream_post_positions(ShardState& s, uint8_t reason, int64_t batch_time);

// The limits the shard's order checks use from now on, then the positions
// they act on posted to the readers (reason 5).
void shard_apply_safety_limits(ShardState& s, const SafetyLimits& limits, int64_t batch_time);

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
