#pragma once
// The commands a shard runs for the engine handle: one class per operation,
// each carrying its operands and the reply slot its requester waits on. A
// command runs on the shard's thread (or on the caller's thread while the
// engine has no shard threads) and answers through its slot; a command that
// will never run (the shard stopped) gets its operation's stop answer, so no
// requester waits for an answer that cannot come.
//
// Operation codes (the first byte of a command record):
//    0 subscribe          1 update subscription  2 unsubscribe
//    3 flow postings      4 read series          5 history of kind 17
//    6 history of kind 16 7 history request      8 trade groups
//    9 order message     10 instrument digest   11 order-management digest
//   12 warm up & publish 13 call with instrument 14 memory summary
//   15 register reader   16 fill consumer       17 fill consumers
//   18 reader drops inst 19 release reader      20 tape rows
//   21 safety limits     22 post positions      23 positions and orders
//   24 minimum interval  25 owner order count
// Any other code (and 0 without its subscription request) is refused with
// `Invalid`, never taken for a subscription.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/api.hpp"
#include "engine/shard/shard.hpp"
#include "oms/digest.hpp"
#include "oms/messages.hpp"

namespace qx::engine {

enum class Op : uint8_t {
  Subscribe = 0,
  UpdateSubscription = 1,
  Unsubscribe = 2,
  FlowPostings = 3,
  ReadSeries = 4,
  HistoryKind17 = 5,
  HistoryKind16 = 6,
  HistoryRequest = 7,
  TradeGroups = 8,
  OrderMessage = 9,
  InstrumentDigest = 10,
  OmsDigest = 11,
  WarmUpPublish = 12,
  WithInstrument = 13,
  MemorySummary = 14,
  RegisterReader = 15,
  FillConsumer = 16,
  FillConsumers = 17,
  ReaderDropInstrument = 18,
  ReleaseReader = 19,
  TapeRows = 20,
  SafetyLimits = 21,
  PostPositions = 22,
  Positions = 23,
  MinInterval = 24,
  OwnerOrderCount = 25,
};
inline constexpr uint8_t kOpCount = 26;

template <class T>
using ApiResult = std::expected<T, core::ApiError>;
template <class T>
using Reply = std::shared_ptr<ReplySlot<T>>;

template <class T>
Reply<T> reply_new() {
  return std::make_shared<ReplySlot<T>>();
}

// Whether the requester stopped waiting before the answer came.
template <class T>
bool requester_gone(ReplySlot<T>& slot) {
  std::lock_guard g(slot.lock);
  return slot.requester_gone;
}

// An `Invalid` refusal with the rule that failed.
inline std::unexpected<core::ApiError> refuse_invalid(const char* text) {
  return std::unexpected(core::ApiError::invalid(text));
}

// A command with its operation code.
class ShardCommand : public EngineCommand {
 public:
  virtual Op op() const = 0;
};

// The instrument's index on the shard; none when it lives elsewhere (or the id is beyond the table).
inline std::optional<uint32_t> shard_slot_of(const ShardState& s, uint32_t id) {
  if (id >= s.slot_table.size() || s.slot_table[id] == 0) return std::nullopt;
  return s.slot_table[id] - 1;
}

// Whether the instrument received market data (a trusted book or a trade).
inline bool instrument_has_data(const InstrumentState& inst) {
  return inst.book_valid != 0 || inst.last_trade_side != 255;
}

// Runs one command on a shard held without threads, then every item it
// parked, to the end (no query budget: the caller waits for the answer).
void shard_exec_local(ShardState& s, std::unique_ptr<EngineCommand> c);

// 9: an order-management message, applied on the shard that owns it.
class OrderMessageCommand final : public ShardCommand {
 public:
  OrderMessageCommand(oms::OmsMessage m, Reply<oms::OmsReply> reply) : m_(std::move(m)), reply_(std::move(reply)) {}
  Op op() const override { return Op::OrderMessage; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  oms::OmsMessage m_;
  Reply<oms::OmsReply> reply_;
};

// 10: the state digest of one instrument: (found, digest), (false, 0) when it is not on the shard.
class InstrumentDigestCommand final : public ShardCommand {
 public:
  InstrumentDigestCommand(uint32_t instrument_id, Reply<std::pair<bool, uint64_t>> reply)
      : id_(instrument_id), reply_(std::move(reply)) {}
  Op op() const override { return Op::InstrumentDigest; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  uint32_t id_;
  Reply<std::pair<bool, uint64_t>> reply_;
};

// 11: the order-management digest (0 when the shard stopped first).
class OmsDigestCommand final : public ShardCommand {
 public:
  explicit OmsDigestCommand(Reply<uint64_t> reply) : reply_(std::move(reply)) {}
  Op op() const override { return Op::OmsDigest; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  Reply<uint64_t> reply_;
};

// 12: touches the memory the tapes write next, publishes every view whose
// inputs changed and runs the parked work to the end; answers done.
class WarmUpPublishCommand final : public ShardCommand {
 public:
  explicit WarmUpPublishCommand(Reply<bool> reply) : reply_(std::move(reply)) {}
  Op op() const override { return Op::WarmUpPublish; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  Reply<bool> reply_;
};

// 13: calls `fn` once with the instrument's state, or with nullptr when the
// instrument is not on the shard (or the shard stopped first).
class WithInstrumentCommand final : public ShardCommand {
 public:
  WithInstrumentCommand(uint32_t instrument_id, std::function<void(InstrumentState*)> fn)
      : id_(instrument_id), fn_(std::move(fn)) {}
  Op op() const override { return Op::WithInstrument; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  uint32_t id_;
  std::function<void(InstrumentState*)> fn_;
};

// 14: per instrument, what its tapes and bar series hold and how many views read it.
struct SeriesMemory {
  BarSpec spec;
  uint64_t first_bar_no = 0;    // absolute number of the first bar held
  uint64_t users = 0;           // views bound to the series
  uint64_t bytes = 0;           // what its bars and cells use
  uint64_t reserved_bytes = 0;  // what its arrays hold room for
  uint64_t bars = 0;            // bars held
  uint64_t cells = 0;           // dense and outlying cells of its bars
  int64_t first_bar_start = 0;  // start of the first bar kept (0 without bars)
  int64_t last_used_ns = 0;
};
struct MemorySummaryRecord {
  char symbol[32] = {};
  uint32_t instrument_id = 0;
  uint32_t tape_rows[2] = {};  // current, previous session
  uint64_t tape_bytes = 0;
  // Of both tapes: row chunks (4 MiB), small- and large-block chunks (1 MiB), and the
  // small and large blocks in use.
  uint32_t tape_chunks[3] = {};
  uint32_t tape_blocks[2] = {};
  std::vector<SeriesMemory> series;
  uint32_t subscribers = 0;
  uint64_t view_bytes = 0;
};
std::vector<MemorySummaryRecord> shard_memory_summary(const ShardState& s);

class MemorySummaryCommand final : public ShardCommand {
 public:
  explicit MemorySummaryCommand(Reply<std::vector<MemorySummaryRecord>> reply) : reply_(std::move(reply)) {}
  Op op() const override { return Op::MemorySummary; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  Reply<std::vector<MemorySummaryRecord>> reply_;
};

// 23: positions and working orders, added up shard by shard into one
// caller-owned record. When a list has no room for this shard's rows the
// room-needed counts say how many it needs and nothing is appended.
struct PositionAccumulator {
  std::vector<oms::OmsPositionSnapshot> positions;
  std::vector<oms::OrderRow> orders;
  size_t position_capacity = 0;
  size_t order_capacity = 0;
  int64_t realised_total = 0;
  int64_t unrealised_total = 0;
  int64_t lockout_until = INT64_MIN;  // the largest shard value
  uint64_t positions_needed = 0;
  uint64_t orders_needed = 0;
};
void shard_add_positions(ShardState& s, PositionAccumulator& acc);

class PositionsCommand final : public ShardCommand {
 public:
  PositionsCommand(std::unique_ptr<PositionAccumulator> acc, Reply<std::unique_ptr<PositionAccumulator>> reply)
      : acc_(std::move(acc)), reply_(std::move(reply)) {}
  Op op() const override { return Op::Positions; }
  void execute(ShardState& s) override;
  void complete_stopped() override;  // hands the record back unchanged

 private:
  std::unique_ptr<PositionAccumulator> acc_;
  Reply<std::unique_ptr<PositionAccumulator>> reply_;
};

// 24: the minimum publish interval of every view of a subscription (a
// negative interval is none); `UnknownView` when none of its views is here.
class MinIntervalCommand final : public ShardCommand {
 public:
  MinIntervalCommand(uint64_t key, int64_t interval_ns, Reply<ApiResult<void>> reply)
      : key_(key), interval_ns_(interval_ns), reply_(std::move(reply)) {}
  Op op() const override { return Op::MinInterval; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  uint64_t key_;
  int64_t interval_ns_;
  Reply<ApiResult<void>> reply_;
};

}  // namespace qx::engine
