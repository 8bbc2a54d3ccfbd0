// The views' hold on the quote worker: started only when broker quotes are enabled, a
// worker that ended for lack of demand replaced, one that ended for another reason kept,
// the board copied at most every 250 ms, chain requests queued only with a worker.
#include <gtest/gtest.h>

#include "macro/quotes/handle.hpp"

namespace qx::macro {
namespace {

// A worker without a thread: its shared state is the test's to set.
struct Spawned {
  int count = 0;
  std::shared_ptr<QuoteWorkerShared> last;
};

MacroQuotes quotes_with(Spawned& sp) {
  MacroQuotes q;
  q.settings = [] { return QuoteWorkerSettings{}; };
  q.spawner = [&sp](QuoteWorkerSettings) {
    QuoteWorker w;
    w.shared = std::make_shared<QuoteWorkerShared>();
    w.stop = std::make_shared<std::atomic<bool>>(false);
    sp.last = w.shared;
    ++sp.count;
    return w;
  };
  return q;
}

TEST(MacroQuotes, StartsReplacesAndCopies) {
  Spawned sp;
  MacroQuotes q = quotes_with(sp);
  macro_quotes_ensure_worker(q);
  EXPECT_EQ(sp.count, 0) << "broker quotes off: no worker";
  EXPECT_FALSE(macro_quotes_request_chain(q, "SPY"));
  q.broker_quotes_enabled = true;
  macro_quotes_ensure_worker(q);
  macro_quotes_ensure_worker(q);
  ASSERT_EQ(sp.count, 1);
  EXPECT_TRUE(macro_quotes_request_chain(q, "SPY"));
  EXPECT_EQ(sp.last->requests.front(), "SPY");

  // The board is copied at once for a new worker, then at most every 250 ms.
  auto book = std::make_shared<ChainBook>();
  sp.last->board.chains = book;
  sp.last->board.status = "not signed in";
  EXPECT_EQ(macro_quotes_snapshot(q, 1'000).chains, book);
  auto newer = std::make_shared<ChainBook>();
  sp.last->board.chains = newer;
  EXPECT_EQ(macro_quotes_snapshot(q, 1'249).chains, book);
  EXPECT_EQ(macro_quotes_snapshot(q, 1'250).chains, newer);
  EXPECT_EQ(macro_quotes_snapshot(q, 1'250).status, "not signed in");

  // Ended for another reason (a refused login): kept, its reason readable.
  sp.last->finished = true;
  macro_quotes_ensure_worker(q);
  EXPECT_EQ(sp.count, 1);
  EXPECT_TRUE(macro_quotes_snapshot(q, 2'000).ended);
  // Ended for lack of demand: a new worker.
  sp.last->paused = true;
  macro_quotes_ensure_worker(q);
  EXPECT_EQ(sp.count, 2);
  EXPECT_FALSE(sp.last->finished);
  // A new login: a worker still running stays; one that ended makes way for a new one.
  macro_quotes_after_login_change(q);
  EXPECT_EQ(sp.count, 2);
  sp.last->finished = true;
  macro_quotes_after_login_change(q);
  EXPECT_EQ(sp.count, 3);
  drop_quote_worker_handle(q);
  EXPECT_FALSE(q.worker);
  macro_quotes_after_login_change(q);
  EXPECT_EQ(sp.count, 3) << "no worker held: none started";
}

}  // namespace
}  // namespace qx::macro
