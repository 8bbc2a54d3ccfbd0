// The quote board's tables and queries: filing replies (futures roots, the tick rule),
// freshness, term structure, request queueing and snapshots with poisoned locks.
#include <gtest/gtest.h>

#include <cmath>

#include "macro/core/dates.hpp"
#include "macro/quotes/board.hpp"
#include "macro/quotes/md.hpp"
#include "macro/quotes/worker.hpp"

namespace qx::macro {
namespace {

using feed_schwab::QuoteAssetKind;
using feed_schwab::QuoteRow;

// New York wall time as a UTC instant in milliseconds. The offset is negative, so subtracting it
// moves forward: noon on 4 November 2026 becomes 17:00 UTC.
int64_t ny(int64_t y, uint32_t m, uint32_t d, int h, int mi) {
  return (days_from_civil(y, m, d) * 86400 + h * 3600 + mi * 60 - us_eastern_utc_offset(y, m, d)) * 1000;
}

// Fields not set here keep their defaults, so a row has no bid, ask or trade time unless the test
// adds them.
QuoteRow row(std::string symbol, std::optional<double> last, QuoteAssetKind kind = QuoteAssetKind::EquityLike) {
  QuoteRow r;
  r.symbol = std::move(symbol);
  r.last = last;
  r.asset_kind = kind;
  return r;
}

TEST(QuoteBook, FuturesRootsAreFiledUnderTheRoot) {
  QuoteBook book;
  const std::vector<std::string> batch = {"/ES", "SPY"};
  // The batch asks for the root while the reply names the contract. The entry must be found under
  // the requested key, with the contract's own name kept beside it.
  quote_book_file_reply(book, batch, {row("/ESZ26", 5000, QuoteAssetKind::Future), row("SPY", 500)}, 1000);
  ASSERT_TRUE(book.entries.count("/ES"));
  EXPECT_EQ(book.entries["/ES"].contract_symbol, "/ESZ26");
  EXPECT_EQ(book.entries["/ES"].row.symbol, "/ESZ26");
  // With a row of exactly /ES in the same reply, the contract row keeps its own key.
  QuoteBook both;
  quote_book_file_reply(both, batch, {row("/ESZ26", 5000, QuoteAssetKind::Future), row("/ES", 5001)}, 1000);
  EXPECT_TRUE(both.entries.count("/ESZ26"));
  EXPECT_FALSE(both.entries["/ES"].contract_symbol);
}

// The steps run in order against one book, so each expected count depends on the ticks before it.
// The price of 11 must leave no trace: had it been remembered, the 10 at 1400 would count as a
// change and add a tick.
TEST(QuoteBook, TickRule) {
  struct Step {
    int64_t at;
    std::optional<double> price;
    size_t ticks;
  } steps[] = {{1000, 10, 1},           {1000, 11, 1},  // same time: nothing
               {1400, 10, 1},                           // 400 ms later, same price: nothing
               {1800, 12, 2},                           // changed price: a tick
               {2800, 12, 3},                           // more than 999 ms: a tick
               {2900, std::nan(""), 4},                 // NaN counts as changed
               {3000, std::nullopt, 4}};                // no price: nothing
  QuoteBook book;
  for (const Step& s : steps) {
    quote_book_file_reply(book, std::vector<std::string>{"A"}, {row("A", s.price)}, s.at);
    EXPECT_EQ(book.entries["A"].ticks.size(), s.ticks) << s.at;
  }
  // Without a last price the middle of bid and ask stands in: (1 + 3) / 2 = 2.
  QuoteRow mid = row("B", std::nullopt);
  mid.bid = 1, mid.ask = 3;
  quote_book_file_reply(book, std::vector<std::string>{"B"}, {mid}, 10);
  EXPECT_EQ(book.entries["B"].ticks[0].price, 2);
  // The filings are 2 s apart and each adds a tick, but only the newest 180 are kept. Prices 0 to
  // 19 are dropped, so the front is 20.
  for (int i = 0; i < 200; ++i) quote_book_file_reply(book, std::vector<std::string>{"C"}, {row("C", i)}, i * 2000);
  ASSERT_EQ(book.entries["C"].ticks.size(), 180u);
  EXPECT_EQ(book.entries["C"].ticks.front().price, 20);
}

TEST(QuoteBook, Freshness) {
  const int64_t noon = ny(2026, 11, 4, 12, 0);  // a Wednesday
  QuoteBook book;
  EXPECT_EQ(quotes_lookup_symbol(book, "SPY", noon, 5000).kind, QuoteFreshnessKind::NoData);
  QuoteEntry e;
  // An age of 40 s is beyond the 5000 ms limit passed first and within the 60000 ms limit passed
  // later, so the same entry goes from stale to live.
  e.updated_ms = noon - 40'000;
  e.row.asset_kind = QuoteAssetKind::EquityLike;
  e.row.trade_time = noon - 40'000;
  book.entries["SPY"] = e;
  QuoteFreshness f = quotes_lookup_symbol(book, "SPY", noon, 5000);
  EXPECT_EQ(f.kind, QuoteFreshnessKind::Stale);
  EXPECT_EQ(quote_freshness_text(f), "STALE 40s");
  EXPECT_EQ(quotes_lookup_symbol(book, "SPY", noon, 60'000).kind, QuoteFreshnessKind::Live);
  // Last trade ten minutes ago in regular hours: quiet; at 17:00 the same entry is live.
  book.entries["SPY"].updated_ms = noon - 1000;
  // The entry itself was refreshed a second ago, so it is not stale; the old trade alone makes it
  // quiet.
  book.entries["SPY"].row.trade_time = noon - 600'000;
  f = quotes_lookup_symbol(book, "SPY", noon, 5000);
  EXPECT_EQ(quote_freshness_text(f), "quiet 600s");
  // 17:00 is minute 1020, past the regular close at minute 960, so the age of the last trade no
  // longer makes the entry quiet.
  const int64_t five = ny(2026, 11, 4, 17, 0);
  book.entries["SPY"].updated_ms = five - 1000;
  book.entries["SPY"].row.trade_time = five - 600'000;
  f = quotes_lookup_symbol(book, "SPY", five, 5000);
  EXPECT_EQ(f.kind, QuoteFreshnessKind::Live);
  EXPECT_TRUE(f.flag);
  // For an index the same ten-minute-old trade in regular hours does not count as quiet.
  book.entries["SPY"].row.asset_kind = QuoteAssetKind::Index;
  book.entries["SPY"].updated_ms = noon - 1000;
  book.entries["SPY"].row.trade_time = noon - 600'000;
  EXPECT_EQ(quotes_lookup_symbol(book, "SPY", noon, 5000).kind, QuoteFreshnessKind::Live);
  // Sunday 19:00: futures trade, equities are closed.
  const int64_t sunday = ny(2026, 11, 8, 19, 0);
  QuoteEntry fut;
  fut.row.asset_kind = QuoteAssetKind::Future;
  fut.updated_ms = sunday;
  book.entries["/ES"] = fut;
  // SPY is refreshed at this very instant, so its "closed" comes from the session and not from its
  // age.
  book.entries["SPY"].updated_ms = sunday;
  EXPECT_EQ(quotes_lookup_symbol(book, "/ES", sunday, 5000).kind, QuoteFreshnessKind::Live);
  EXPECT_EQ(quote_freshness_text(quotes_lookup_symbol(book, "SPY", sunday, 5000)), "closed");
}

// The poisoned flags are set by hand to reach the failure paths without a thread dying under the
// lock. The order matters: each lock is first used healthy, then poisoned, so the two outcomes can
// be compared.
TEST(QuoteBoardShared, QueueSnapshotAndPoisonedLocks) {
  QuoteWorkerShared sh;
  sh.board = board_new();
  sh.clock_ms = [] { return int64_t{777}; };
  quote_worker_push_request(sh, "SPY");
  EXPECT_EQ(sh.requests.size(), 1u);
  sh.request_lock.poisoned = true;
  // With the request lock poisoned the symbol is dropped quietly and the queue keeps its single
  // entry.
  quote_worker_push_request(sh, "QQQ");
  EXPECT_EQ(sh.requests.size(), 1u);
  sh.board.status = "x";
  EXPECT_EQ(quote_board_snapshot(sh).status, "x");
  // Taking a snapshot also stamps the demand time from the injected clock.
  EXPECT_EQ(sh.last_demand_ms.load(), 777);
  sh.board_lock.poisoned = true;
  // A poisoned board lock yields a blank board: the status set above is gone, yet the quote book
  // pointer is still usable.
  const QuoteBoard b = quote_board_snapshot(sh);
  EXPECT_FALSE(b.status);
  ASSERT_TRUE(b.quotes);
  EXPECT_TRUE(b.quotes->entries.empty());
}

TEST(QuoteWorkerFailures, BackOffTable) {
  using feed_schwab::MdError;
  using feed_schwab::MdErrorKind;
  // One state is carried through all nine calls, since the growing delay comes from its failure
  // count. The time stays at 1000, so subtracting it leaves the bare delay.
  MdFailureState st;
  MdError net;
  net.kind = MdErrorKind::Network;
  net.text = "timed out";
  std::vector<int64_t> delays;
  for (int i = 0; i < 9; ++i) {
    md_note_failure(st, net, 1000);
    delays.push_back(st.next_attempt_ms - 1000);
  }
  EXPECT_EQ(delays, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  EXPECT_EQ(st.last_error, "network: timed out");
  st.consecutive_failures = UINT32_MAX;
  md_note_failure(st, net, 0);
  EXPECT_EQ(st.consecutive_failures, UINT32_MAX);  // stays at its maximum
  struct Rate {
    std::optional<uint64_t> after;
    int64_t delay;
  } rates[] = {{0, 1000}, {7, 7000}, {1000, 300000}, {std::nullopt, 5000}};
  for (const Rate& r : rates) {
    // A new state for each case keeps one wait from hiding another.
    MdFailureState s;
    MdError e;
    e.kind = MdErrorKind::RateLimited;
    e.retry_after = r.after;
    md_note_failure(s, e, 500);
    EXPECT_EQ(s.not_before_ms, 500 + r.delay);
    EXPECT_EQ(s.bucket.last_refill_ms, 500 + r.delay);
    EXPECT_EQ(s.bucket.level, 0);
    // Being rate limited says nothing about the sign-in, which must survive it.
    EXPECT_TRUE(s.signed_in);
  }
  MdFailureState a;
  md_note_failure(a, feed_schwab::md_auth("that request is not allowed"), 10);
  // 10 + 60000: the wait counts from the time passed in.
  EXPECT_EQ(a.next_attempt_ms, 60'010);
  EXPECT_FALSE(a.signed_in);
  EXPECT_EQ(a.last_error, "auth: that request is not allowed");
  // The leading space and the part after the colon go, and slash and dollar sign are escaped,
  // while the commas between symbols stay plain.
  EXPECT_EQ(quote_worker_quotes_path(std::vector<std::string>{"BRK/B:12.58", " $SPX", "/ES"}),
            "/marketdata/v1/quotes?symbols=BRK%2FB,%24SPX,%2FES&fields=quote&indicative=false");
}

TEST(QuoteBoardShared, LakeDailySeries) {
  // A day in nanoseconds, the unit of the row times.
  const int64_t day = 86'400'000'000'000;
  // The rows are out of order and include near misses: SPYX begins with the wanted symbol and
  // ADJCLOSE ends with the wanted field, so a loose text match would let in 99 or 98.
  const std::vector<LakeRowView> rows = {{"SPY|CLOSE|D", 20000 * day + 5, 10},
                                         {"SPYX|CLOSE|D", 20000 * day, 99},
                                         {"SPY|ADJCLOSE|D", 20001 * day, 98},
                                         {"SPY|CLOSE|D", 19999 * day, 9},
                                         {"SPY|CLOSE|D", 20000 * day + 7, 11},
                                         {"SPY|VOLUME|D", 20000 * day, 5},
                                         {"SPY|CLOSE|D", -1, 1}};
  const auto m = lake_daily_series(rows, "SPY", "CLOSE");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.at(20000), 11);  // the later row of the same day wins
  EXPECT_EQ(m.at(19999), 9);
  // Plain integer division would turn -1 into day 0.
  EXPECT_EQ(m.at(-1), 1);  // before 1970 the day rounds down
  EXPECT_EQ(lake_daily_series(rows, "SPY", "VOLUME").at(20000), 5);
  EXPECT_TRUE(lake_daily_series(rows, "QQQ", "CLOSE").empty());
}

TEST(QuoteBoardShared, TermStructurePoints) {
  // The middle expiry is left without a volatility and must be skipped, not reported as zero.
  std::vector<ExpiryStats> ex(3);
  ex[0].days_to_expiration = 5, ex[0].atm_iv = 20;
  ex[2].days_to_expiration = 40, ex[2].atm_iv = 22;
  const auto pts = chain_term_structure_points(ex);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[1], (std::pair<int64_t, double>{40, 22}));
}

}  // namespace
}  // namespace qx::macro
