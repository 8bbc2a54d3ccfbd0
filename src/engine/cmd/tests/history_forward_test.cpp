// History reads forwarded by the shard that holds the instrument.
#include "engine/cmd/history_forward.hpp"

#include <gtest/gtest.h>

#include "../../shard/tests/fixture.hpp"

namespace qx::engine {
namespace {

// The only answer this query can give is the error passed to fail(), so an unanswered reply means
// that nobody refused it.
struct TestQuery final : HistoryQuery {
  explicit TestQuery(uint32_t id, uint32_t kind = 0) {
    instrument_id = id;
    load_kind = kind;
  }
  void fail(core::ApiError e) override { reply->set(std::unexpected(std::move(e))); }
  Reply<ApiResult<int>> reply = reply_new<ApiResult<int>>();
};

struct Loader final : HistoryQuerySink {
  // Returning the query hands it back as not taken; returning nullptr means the loader now owns it
  // and has the answer still to give.
  std::unique_ptr<HistoryQuery> send(std::unique_ptr<HistoryQuery> q) override {
    if (gone) return q;
    got.push_back(std::move(q));
    return nullptr;
  }
  bool gone = false;
  std::vector<std::unique_ptr<HistoryQuery>> got;
};

// Reads the reply under its lock and tells three cases apart: no answer yet, a value, or the
// error's text.
std::string answer_text(const Reply<ApiResult<int>>& r) {
  std::lock_guard g(r->lock);
  if (!r->answer) return "none";
  return r->answer->has_value() ? "value" : core::api_error_text(r->answer->error());
}

ShardState shard_with_3() {
  std::vector<ShardInstrumentSpec> specs{{test::instrument(3), {}}};
  // The test queries never set a symbol, so finding this one on a query shows that it came from
  // the shard.
  specs[0].instrument.symbol = *core::symbol_from_text("ETH-USD");
  auto s = shard_state_new(0, 1, specs, ShardLimits{}, oms::oms_state_new(oms::OmsLimits{}, 0));
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

TEST(HistoryForward, RefusalsBeforeTheLoader) {
  // With no loader installed either, an UnknownInstrument answer rather than NoData shows which
  // check runs first.
  ShardState s = shard_with_3();
  // The instrument is looked up first, even without a loader.
  for (uint32_t id : {1u, 50u}) {
    auto q = std::make_unique<TestQuery>(id);
    // The reply is copied out first because the query itself is moved into the command.
    auto r = q->reply;
    shard_exec_local(s, std::make_unique<HistoryForwardCommand>(Op::HistoryKind17, std::move(q)));
    EXPECT_EQ(answer_text(r), "UnknownInstrument(InstrumentId(" + std::to_string(id) + "))");
  }
  auto q = std::make_unique<TestQuery>(3);
  auto r = q->reply;
  shard_exec_local(s, std::make_unique<HistoryForwardCommand>(Op::HistoryKind17, std::move(q)));
  EXPECT_EQ(answer_text(r), "NoData");
  auto loader = std::make_shared<Loader>();
  // The loader is installed but hands the query back, which must end in the same NoData as having
  // none.
  loader->gone = true;
  s.history_queries = loader;
  q = std::make_unique<TestQuery>(3);
  r = q->reply;
  shard_exec_local(s, std::make_unique<HistoryForwardCommand>(Op::HistoryKind16, std::move(q)));
  EXPECT_EQ(answer_text(r), "NoData");
}

TEST(HistoryForward, LoaderGetsTheKindAndTheInstrumentAsTheShardHoldsIt) {
  ShardState s = shard_with_3();
  auto loader = std::make_shared<Loader>();
  s.history_queries = loader;
  const std::pair<Op, uint32_t> cases[] = {{Op::HistoryKind17, 17}, {Op::HistoryKind16, 16}, {Op::HistoryRequest, 4}};
  for (auto [op, kind] : cases) {
    // Each query starts with load kind 4, so the 17 and 16 seen at the loader come from the op.
    auto q = std::make_unique<TestQuery>(3, 4);
    auto r = q->reply;
    shard_exec_local(s, std::make_unique<HistoryForwardCommand>(op, std::move(q)));
    EXPECT_EQ(answer_text(r), "none");  // the loader answers
    ASSERT_FALSE(loader->got.empty());
    EXPECT_EQ(loader->got.back()->load_kind, kind);
    EXPECT_EQ(loader->got.back()->instrument.symbol.view(), "ETH-USD");
  }
  auto q = std::make_unique<TestQuery>(3);
  auto r = q->reply;
  // Completed directly, without a shard: the command itself must fail the query it still holds.
  HistoryForwardCommand(Op::HistoryKind17, std::move(q)).complete_stopped();
  EXPECT_EQ(answer_text(r), "EngineStopped");
}

}  // namespace
}  // namespace qx::engine
