#pragma once
// Reads of an instrument's order flow: its most recent trade groups, and
// ranges of its tape rows for the current or the previous session. Tape reads
// are cut into steps of at most 1,024 rows (4,096 per request) so the shard
// keeps applying market data between them.
#include <cstdint>
#include <vector>

#include "engine/cmd/command.hpp"
#include "engine/cmd/history_forward.hpp"
#include "flow/groups.hpp"

namespace qx::engine {

inline constexpr uint32_t kTapeRowsPerRequest = 4'096;
inline constexpr uint32_t kTapeRowsPerStep = 1'024;

// The most recent trade groups (the open one first), newest first: at most
// `n`, taking only groups that began at `since` or later, of at least
// `min_qty` and over at least `min_prices` prices.
ApiResult<std::vector<flow::FlowGroup>> trade_groups_query(const ShardState& s, uint32_t instrument_id, uint32_t n,
                                                           uint16_t min_prices, int64_t since, int64_t min_qty);

// 8
class TradeGroupsCommand final : public ShardCommand {
 public:
  TradeGroupsCommand(int64_t since, int64_t min_qty, uint32_t instrument_id, uint32_t n, uint16_t min_prices,
                     Reply<ApiResult<std::vector<flow::FlowGroup>>> reply)
      : since_(since),
        min_qty_(min_qty),
        id_(instrument_id),
        n_(n),
        min_prices_(min_prices),
        reply_(std::move(reply)) {}
  Op op() const override { return Op::TradeGroups; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  int64_t since_, min_qty_;
  uint32_t id_, n_;
  uint16_t min_prices_;
  Reply<ApiResult<std::vector<flow::FlowGroup>>> reply_;
};

// Postings of one price level: which session, which price, which of them.
struct PostingsRequest {
  uint64_t session_selector = 0;  // 1: the session `session`; else the current one
  uint64_t session = 0;
  int64_t price = 0;
  int64_t min_qty = 0;
  uint32_t instrument_id = 0;
  uint32_t wanted = 0;
  uint8_t mode = 0;  // 0 most recent first, 1 largest first, else smallest first
};
struct FlowPostings {
  std::vector<flow::FlowPrint> rows;
  int64_t price = 0;
  uint64_t count = 0;  // postings that matched
  int64_t total = 0;   // their size, saturating
  uint32_t instrument_id = 0;
  uint8_t flag = 0;
};
// Session keys up to this one may be read from history.
inline constexpr uint64_t kPostingsHistoryMaxSession = 84'007;
inline constexpr uint32_t kLoadPostings = 15;

// A postings read of an older session on its way to the loader.
struct PostingsHistoryQuery final : HistoryQuery {
  PostingsRequest request;
  Reply<ApiResult<FlowPostings>> reply;
  void fail(core::ApiError e) override { reply->set(std::unexpected(std::move(e))); }
};

// The answer, or none when the read went to the loader (which answers `reply`).
std::optional<ApiResult<FlowPostings>> flow_postings_query(ShardState& s, const PostingsRequest& r,
                                                           Reply<ApiResult<FlowPostings>>& reply);

// 3
class FlowPostingsCommand final : public ShardCommand {
 public:
  FlowPostingsCommand(Reply<ApiResult<FlowPostings>> reply, PostingsRequest r) : reply_(std::move(reply)), r_(r) {}
  Op op() const override { return Op::FlowPostings; }
  void execute(ShardState& s) override;
  void complete_stopped() override;

 private:
  Reply<ApiResult<FlowPostings>> reply_;
  PostingsRequest r_;
};

struct TapeRowsAnswer {
  std::vector<flow::TapeRow> rows;  // the caller's buffer, filled
  uint32_t next_row = 0;            // the first row not copied
  uint32_t row_count = 0;           // rows the tape held
};

// 20: rows [first_row, first_row + count) of the tape of session `session`
// (the current or the previous one), into a buffer of `room` rows.
struct TapeRowsCommand final : ShardCommand {
  uint64_t session = 0;
  uint32_t instrument_id = 0;
  uint32_t first_row = 0;
  uint32_t count = 0;
  Reply<ApiResult<TapeRowsAnswer>> reply;
  std::vector<flow::TapeRow> buffer;
  size_t room = 0;

  Op op() const override { return Op::TapeRows; }
  void execute(ShardState& s) override;
  void complete_stopped() override;
};

}  // namespace qx::engine
