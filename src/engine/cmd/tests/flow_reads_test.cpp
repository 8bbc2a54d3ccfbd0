// Trade groups and tape rows read from a shard.
#include "engine/cmd/flow_reads.hpp"

#include <gtest/gtest.h>

#include "../../shard/tests/fixture.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;

void trades(ShardState& s, uint64_t n, uint8_t (*side_of)(uint64_t)) {
  for (uint64_t k = 0; k < n; ++k)
    shard_apply_event(
        s,
        test::event(1, K::Trade, side_of(k), 1'000'000 + static_cast<int64_t>(k) * 1'000'000'000,
                    100 + static_cast<int64_t>(k % 5), 1 + static_cast<int64_t>(k % 4), k + 1, core::kFlagEndOfBatch),
        0);
}

template <class T>
T take(const Reply<T>& r) {
  std::lock_guard g(r->lock);
  EXPECT_TRUE(r->answer.has_value());
  return std::move(*r->answer);
}

TEST(FlowReads, TapeRowsComeInStepsOfAtMost1024AndAtMost4096) {
  ShardState s = test::make_shard(1, 2);
  trades(s, 6'000, [](uint64_t) -> uint8_t { return 1; });
  const InstrumentState& inst = s.instruments[0];
  const uint64_t session = inst.flow.level.session;
  ASSERT_EQ(inst.flow.tape.row_count, 6'000u);
  auto read = std::make_unique<TapeRowsCommand>();
  read->session = session;
  read->instrument_id = 1;
  read->first_row = 100;
  read->count = 10'000;
  read->room = 20'000;
  read->reply = reply_new<ApiResult<TapeRowsAnswer>>();
  auto reply = read->reply;
  read->execute(s);
  int steps = 1;
  while (!pending_work_step(s)) ++steps;
  pending_work_finish(s);
  EXPECT_EQ(steps, 4);
  const auto a = take(reply);
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->rows.size(), 4'096u);
  EXPECT_EQ(a->next_row, 4'196u);
  EXPECT_EQ(a->row_count, 6'000u);
  for (size_t k = 0; k < a->rows.size(); ++k) ASSERT_EQ(a->rows[k].trade_id, 101 + k);  // row 100 holds trade 101
  // A small buffer ends the read when it is full.
  auto small = std::make_unique<TapeRowsCommand>();
  small->session = session;
  small->instrument_id = 1;
  small->count = 50;
  small->room = 10;
  small->reply = reply_new<ApiResult<TapeRowsAnswer>>();
  auto small_reply = small->reply;
  shard_exec_local(s, std::move(small));
  const auto b = take(small_reply);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->rows.size(), 10u);
  EXPECT_EQ(b->next_row, 10u);
}

TEST(FlowReads, TapeRowsAnsweredAtOnce) {
  ShardState s = test::make_shard(1, 2);
  trades(s, 20, [](uint64_t) -> uint8_t { return 1; });
  const uint64_t session = s.instruments[0].flow.level.session;
  auto ask = [&](uint32_t id, uint64_t sess, uint32_t first) {
    auto c = std::make_unique<TapeRowsCommand>();
    c->session = sess;
    c->instrument_id = id;
    c->first_row = first;
    c->count = 10;
    c->room = 10;
    c->reply = reply_new<ApiResult<TapeRowsAnswer>>();
    auto r = c->reply;
    shard_exec_local(s, std::move(c));
    return take(r);
  };
  const auto beyond = ask(1, session, 500);
  ASSERT_TRUE(beyond.has_value());
  EXPECT_TRUE(beyond->rows.empty());
  EXPECT_EQ(beyond->next_row, 20u);
  EXPECT_EQ(core::api_error_text(ask(1, session + 99, 0).error()), "NoData");
  EXPECT_EQ(core::api_error_text(ask(2, session, 0).error()), "NoData");  // nothing received yet
  EXPECT_EQ(core::api_error_text(ask(7, session, 0).error()), "UnknownInstrument(InstrumentId(7))");
}

TEST(FlowReads, RecentTradeGroupsOpenOneFirst) {
  ShardState s = test::make_shard(1, 1);
  // The aggressor side alternates every two trades: groups of two trades.
  trades(s, 9, [](uint64_t k) -> uint8_t { return (k / 2) % 2 == 0 ? 1 : 2; });
  auto groups = trade_groups_query(s, 1, 3, 0, INT64_MIN, INT64_MIN);
  ASSERT_TRUE(groups.has_value());
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_GT((*groups)[0].number, (*groups)[1].number);
  EXPECT_GT((*groups)[1].number, (*groups)[2].number);
  EXPECT_EQ((*groups)[0].last_time, 1'000'000 + 8 * int64_t{1'000'000'000});
  auto none = trade_groups_query(s, 1, 0, 0, INT64_MIN, INT64_MIN);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // A bound on the start time passes over the older groups.
  auto late = trade_groups_query(s, 1, 10, 0, 1'000'000 + 6 * int64_t{1'000'000'000}, INT64_MIN);
  ASSERT_TRUE(late.has_value());
  for (const auto& g : *late) EXPECT_GE(g.first_time, 1'000'000 + 6 * int64_t{1'000'000'000});
  EXPECT_EQ(core::api_error_text(trade_groups_query(s, 4, 3, 0, 0, 0).error()), "UnknownInstrument(InstrumentId(4))");
}

struct Loader final : HistoryQuerySink {
  std::unique_ptr<HistoryQuery> send(std::unique_ptr<HistoryQuery> q) override {
    got.push_back(std::move(q));
    return nullptr;
  }
  std::vector<std::unique_ptr<HistoryQuery>> got;
};

TEST(FlowReads, PostingsOfOnePriceByMode) {
  ShardState s = test::make_shard(1, 1);
  const int64_t sizes[] = {5, 9, 9, 1};
  for (int k = 0; k < 4; ++k)
    shard_apply_event(s, test::event(1, K::Trade, 1, 1'000 + k, 100, sizes[k], k + 1, core::kFlagEndOfBatch), 0);
  shard_apply_event(s, test::event(1, K::Trade, 1, 2'000, 101, 50, 9, core::kFlagEndOfBatch), 0);
  auto ask = [&](uint8_t mode, uint32_t wanted, uint64_t selector = 0, uint64_t session = 0) {
    PostingsRequest r{selector, session, 100, 0, 1, wanted, mode};
    auto reply = reply_new<ApiResult<FlowPostings>>();
    shard_exec_local(s, std::make_unique<FlowPostingsCommand>(reply, r));
    std::lock_guard g(reply->lock);
    return reply->answer;
  };
  auto largest = ask(1, 2);
  ASSERT_TRUE(largest && largest->has_value());
  const FlowPostings& l = **largest;
  ASSERT_EQ(l.rows.size(), 2u);
  EXPECT_EQ(l.rows[0].trade_id, 3u);  // of two equal sizes the later first
  EXPECT_EQ(l.rows[1].trade_id, 2u);
  EXPECT_EQ(l.count, 4u);
  EXPECT_EQ(l.total, 24);
  auto smallest = ask(2, 2);
  ASSERT_TRUE(smallest && smallest->has_value());
  ASSERT_EQ((*smallest)->rows.size(), 2u);
  EXPECT_EQ((*smallest)->rows[0].qty, 1);
  EXPECT_EQ((*smallest)->rows[1].qty, 5);
  auto recent = ask(0, 3);
  ASSERT_TRUE(recent && recent->has_value());
  ASSERT_EQ((*recent)->rows.size(), 3u);
  EXPECT_EQ((*recent)->rows[0].trade_id, 4u);
  EXPECT_EQ((*recent)->count, 4u);
  // Another session: from history when there is a loader and the key is small enough.
  const uint64_t other = s.instruments[0].flow.level.session + 1;
  auto none = ask(0, 3, 1, 84'008);
  ASSERT_TRUE(none);
  EXPECT_EQ(core::api_error_text(none->error()), "NoData");
  auto loader = std::make_shared<Loader>();
  s.history_queries = loader;
  ASSERT_LE(other, kPostingsHistoryMaxSession);
  EXPECT_FALSE(ask(0, 3, 1, other).has_value());  // the loader answers
  ASSERT_EQ(loader->got.size(), 1u);
  EXPECT_EQ(loader->got[0]->load_kind, kLoadPostings);
  EXPECT_EQ(core::api_error_text(ask(0, 3, 1, 84'008)->error()), "NoData");
}

// A busy session outgrows the rows a tape holds: the oldest rows are let go and the
// postings are built again over the rows still held. The count and size of every trade
// at a price still come from the session's level cells; only the listed trades and a
// size filter are limited to the rows held.
TEST(FlowReads, PostingsCountTheWholeSessionAfterOldRowsGo) {
  ShardState s = test::make_shard(1, 1);
  const uint64_t held = uint64_t{flow::kTapeHeldChunks} * flow::kRowsPerChunk;
  const uint64_t n = held + 1;  // one row more than the tape holds: the oldest chunk goes
  for (uint64_t k = 0; k < n; ++k) {
    // Ten early trades and the last one at 100 (sizes 1..10 and 7); the rest at 101.
    const bool at_100 = k < 10 || k + 1 == n;
    const int64_t qty = k < 10 ? int64_t(k) + 1 : at_100 ? 7 : 1;
    shard_apply_event(s, test::event(1, K::Trade, 1, 1'000 + int64_t(k), at_100 ? 100 : 101, qty, k + 1, 0), 0);
  }
  const InstrumentState& inst = s.instruments[0];
  ASSERT_GT(flow::tape_first_row(inst.flow.tape), 0u);  // the first rows were let go
  const uint64_t session = inst.flow.level.session;
  auto ask = [&](uint64_t selector, uint64_t sess, int64_t min_qty) {
    PostingsRequest r{selector, sess, 100, min_qty, 1, 5, 0};
    auto reply = reply_new<ApiResult<FlowPostings>>();
    shard_exec_local(s, std::make_unique<FlowPostingsCommand>(reply, r));
    return take(reply);
  };
  struct Case {
    uint64_t selector, session;
    int64_t min_qty;
    uint64_t count;
    int64_t total;
  };
  const Case cases[] = {
      {0, 0, 0, 11, 62},        // the whole session: 1 + ... + 10 and 7
      {1, session, 0, 11, 62},  // the same, by its key
      {0, 0, -3, 11, 62},       // any minimum below 1 takes the level's totals
      {0, 0, 1, 1, 7},          // a size filter walks the postings held
  };
  for (const Case& c : cases) {
    const ApiResult<FlowPostings> a = ask(c.selector, c.session, c.min_qty);
    ASSERT_TRUE(a.has_value()) << c.min_qty;
    EXPECT_EQ(a->count, c.count) << c.selector << " " << c.min_qty;
    EXPECT_EQ(a->total, c.total) << c.selector << " " << c.min_qty;
    ASSERT_EQ(a->rows.size(), 1u) << c.min_qty;  // only the newest trade is still held
    EXPECT_EQ(a->rows[0].trade_id, n);
  }
}

// The postings answer carries the chosen session's gap mark: set when that
// session missed trades, so a reader knows its counts may fall short.
TEST(FlowReads, PostingsFlagASessionWithGaps) {
  ShardState s = test::make_shard(1, 1);
  const int64_t day = 86'400'000'000'000;
  const int64_t t0 = 20'000 * day + 1'000;
  auto apply = [&](const core::MarketEvent& e) { shard_apply_event(s, e, 0); };
  auto ask = [&](uint64_t selector, uint64_t session) -> uint8_t {
    PostingsRequest r{selector, session, 501, 0, 1, 4, 0};
    auto reply = reply_new<ApiResult<FlowPostings>>();
    shard_exec_local(s, std::make_unique<FlowPostingsCommand>(reply, r));
    const ApiResult<FlowPostings> a = take(reply);
    EXPECT_TRUE(a.has_value());
    return a ? a->flag : 255;
  };
  InstrumentState& inst = s.instruments[0];
  apply(test::event(1, K::Trade, 1, t0, 501, 1, 1, core::kFlagEndOfBatch));
  EXPECT_EQ(ask(0, 0), 0);                                              // no gap yet
  apply(test::event(1, K::Gap, 1, 0, 0, 0, 5, core::kFlagEndOfBatch));  // trades missed
  apply(test::event(1, K::Trade, 1, t0 + 5, 501, 1, 6, core::kFlagEndOfBatch));
  const uint64_t first = inst.flow.level.session;
  EXPECT_EQ(ask(0, 0), 1);
  apply(test::event(1, K::Trade, 1, t0 + day, 501, 1, 7, core::kFlagEndOfBatch));  // the next day
  const uint64_t second = inst.flow.level.session;
  ASSERT_NE(first, second);
  ASSERT_TRUE(inst.flow.has_previous);
  struct Case {
    uint64_t selector, session;
    uint8_t flag;
  };
  const Case cases[] = {
      {0, 0, 0},       // the current session: the new day has no gap
      {1, second, 0},  // the same, by its key
      {1, first, 1},   // the previous day kept its gap
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.selector, c.session), c.flag) << c.selector << " " << c.session;
  apply(test::event(1, K::Gap, 1, 0, 0, 0, 8, core::kFlagEndOfBatch));
  EXPECT_EQ(ask(0, 0), 1);
  EXPECT_EQ(ask(1, first), 1);
}

}  // namespace
}  // namespace qx::engine
