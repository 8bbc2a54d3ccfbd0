#pragma once
// Orders, positions and safety limits through the engine: where an order
// message goes (the shard of its instrument, the shard named in the top byte
// of its order id, or every shard), what is refused before anything is sent,
// and how the answers of several shards make one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/api.hpp"
#include "engine/cmd/orders.hpp"
#include "engine/runtime/engine.hpp"
#include "oms/digest.hpp"
#include "oms/messages.hpp"

namespace qx::engine {

// The account as every shard holds a part of it, added up shard by shard.
struct AccountSnapshot {
  std::vector<oms::OmsPositionSnapshot> positions;  // instruments with a position or working orders
  std::vector<oms::OrderRow> orders;                // working orders
  int64_t lockout_max = 0;                          // the largest lock-out a shard reports; 0 when none
  int64_t realised_total = 0;                       // summed with saturation
  int64_t unrealised_total = 0;
  int64_t locked_until = 0;  // the engine-wide lock-out when read (ns)
  int64_t max_position = 0;  // the published limits
  int64_t max_order_size = 0;
  int64_t max_daily_loss = 0;
  uint32_t lockout_minutes = 0;
};

// Where an order message goes: one shard, every shard, or nowhere (refused
// here with the reason, nothing sent).
struct RouteAllShards {
  friend bool operator==(RouteAllShards, RouteAllShards) { return true; }
};
using OrderRoute = std::variant<uint8_t, RouteAllShards, oms::RejectReason>;

// Kinds 9 and 10 (a linked stop and target) belong to live venue accounts:
// NoRoute. An instrument id outside 1 … instrument count: UnknownInstrument;
// an order id whose top byte names no shard: UnknownOrder. A cancel-all
// without its instrument goes to every shard.
OrderRoute order_message_route(const Engine& e, const oms::OmsMessage& m);

// A submission's refusal made here (both values 0).
inline oms::OmsReply order_refusal(oms::RejectReason r) {
  return oms::OmsReject{r, 0, 0};
}

// The answer of a message sent to one shard or to every shard, from the
// shards' answers in shard order (none: the shard did not answer in time).
// The first refusal stands, a silent shard counting as the refusal
// EngineUnavailable; otherwise the last acceptance.
oms::OmsReply order_answers_fold(const std::vector<std::optional<oms::OmsReply>>& a);

// The published limits as the safety-limits record (lockout minutes clamped
// into 32 bits).
SafetyLimits published_safety_limits(const oms::SharedAccount& a);

// A list too small for a shard's rows grows beyond what the shard asks by
// this many rows, so that a few new ones between two rounds still fit.
inline constexpr size_t kSnapshotPositionSlack = 16;
inline constexpr size_t kSnapshotOrderSlack = 64;
// Rounds per shard while its rows keep outgrowing the lists.
inline constexpr int kSnapshotRounds = 8;

}  // namespace qx::engine
