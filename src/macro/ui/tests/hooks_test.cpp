// The tab's hooks: the quote worker handle and its board copy, one symbol's quote, the
// tagged headlines, and what is derived from each lake snapshot (declared rows, gauges,
// freshness by source).
#include <gtest/gtest.h>

#include <cmath>

#include "macro/ui/pages/pages.hpp"
#include "macro/ui/quotes/quotes.hpp"
#include "macro/ui/shell/decl.hpp"
#include "macro/ui/shell/news.hpp"
#include "macro/ui/shell/state.hpp"
#include "macro/ui/tests/test_support.hpp"

namespace qx::macro_ui {
namespace {

using macro::QuoteWorker;
using macro::QuoteWorkerSettings;

// A spawner that hands out threadless workers and keeps what it was asked.
struct FakeSpawns {
  // The three vectors grow together, so index i in each of them belongs to the i-th worker
  // started, and settings.size() counts the starts.
  std::vector<QuoteWorkerSettings> settings;
  // This is the same object the worker handle holds. With no thread behind it, a test plays the
  // worker by setting finished, paused or the board here.
  std::vector<std::shared_ptr<macro::QuoteWorkerShared>> shared;
  // The stop flags stay readable after the handle has been dropped, which lets a test check that a
  // released worker was told to stop.
  std::vector<std::shared_ptr<std::atomic<bool>>> stops;
};
// The returned function holds its own reference to f, so the record lives as long as any copy of
// the spawner does. No thread is started: the shared state and the stop flag change only when the
// test or the code under test writes them.
macro::QuoteWorkerSpawner fake_spawner(std::shared_ptr<FakeSpawns> f) {
  return [f](QuoteWorkerSettings s) {
    QuoteWorker w;
    w.shared = std::make_shared<macro::QuoteWorkerShared>();
    w.shared->board = macro::board_new();
    w.stop = std::make_shared<std::atomic<bool>>(false);
    f->settings.push_back(std::move(s));
    f->shared.push_back(w.shared);
    f->stops.push_back(w.stop);
    return w;
  };
}

// Builds a book with a single entry. The symbol is written into the row as well as used as the map
// key, so the two always agree whatever the caller left in row.symbol. The arrival time is in
// milliseconds and goes into the last field of the entry.
std::shared_ptr<const macro::QuoteBook> book_with(std::string symbol, feed_schwab::QuoteRow row, int64_t arrived) {
  auto b = std::make_shared<macro::QuoteBook>();
  row.symbol = symbol;
  b->entries[symbol] = macro::QuoteEntry{row, {}, {}, std::nullopt, arrived};
  return b;
}

TEST(QuoteHandle, StartsOneWorkerWithTheFixedSettingsOnlyWhenEnabled) {
  auto f = std::make_shared<FakeSpawns>();
  MacroQuotesState q;
  q.spawner = fake_spawner(f);
  q.lake_root = "/srv/lake";
  // enabled has not been touched yet, so this also pins that a new state has live quotes off, even
  // with a spawner and a lake root in place.
  macro_quotes_ensure_worker(q);
  EXPECT_TRUE(f->settings.empty()) << "live quotes off: no worker";
  EXPECT_EQ(macro_quotes_status(q), (QuoteWorkerStatus{QuoteWorkerStatusKind::Off, ""}));
  q.enabled = true;
  // Starting means switched on with no worker held yet. It ends as soon as the ensure call below
  // has stored a handle.
  EXPECT_EQ(macro_quotes_status(q).kind, QuoteWorkerStatusKind::Starting);
  macro_quotes_ensure_worker(q);
  macro_quotes_ensure_worker(q);
  ASSERT_EQ(f->settings.size(), 1u) << "two calls in one frame start one worker";
  EXPECT_EQ(q.generation, 1u);
  const QuoteWorkerSettings& s = f->settings[0];
  // The times are in milliseconds: 45 s idle, 5 s between quotes and 15 min between chain
  // refreshes. They are fixed values that do not come from the state; lake_root is the one setting
  // here that is passed through from it.
  EXPECT_EQ(s.idle_timeout_ms, std::optional<uint64_t>(45'000));
  EXPECT_EQ(s.quote_interval_ms, 5'000u);
  EXPECT_EQ(s.chain_refresh_ms, 900'000u);
  EXPECT_EQ(s.requests_per_minute, 100u);
  EXPECT_TRUE(s.fetch_daily_history);
  EXPECT_EQ(s.lake_root, std::optional<std::string>("/srv/lake"));
  EXPECT_FALSE(s.universe.groups.empty()) << "the built-in universe";
}

// The steps build on one another and show which sign wins: a quote or a sign-in turns Waiting into
// Live, a finished worker overrides both, and a pause overrides the finish.
TEST(QuoteHandle, StatusFollowsTheWorkerAndTheBoard) {
  auto f = std::make_shared<FakeSpawns>();
  MacroQuotesState q;
  q.spawner = fake_spawner(f);
  q.enabled = true;
  macro_quotes_ensure_worker(q);
  EXPECT_EQ(macro_quotes_status(q).kind, QuoteWorkerStatusKind::Waiting) << "no quote yet";
  // The status is judged from the state's own board copy, not from the worker's shared board, so
  // the test writes to q.board directly.
  q.board.signed_in = true;
  EXPECT_EQ(macro_quotes_status(q).kind, QuoteWorkerStatusKind::Live) << "an active board";
  // The sign-in is taken back first, so that the quote alone has to account for the next Live.
  q.board.signed_in = false;
  feed_schwab::QuoteRow row;
  row.last = 1;
  q.board.quotes = book_with("SPY", row, 0);
  EXPECT_EQ(macro_quotes_status(q).kind, QuoteWorkerStatusKind::Live) << "a quote on the board";
  f->shared[0]->finished.store(true);
  // The board copy carries no status text at this point, so the plain word "stopped" stands in.
  // Once the board has a text, as below, that text is given as the reason.
  EXPECT_EQ(macro_quotes_status(q), (QuoteWorkerStatus{QuoteWorkerStatusKind::Stopped, "stopped"}));
  q.board.status = "Schwab is not signed in";
  EXPECT_EQ(macro_quotes_status(q), (QuoteWorkerStatus{QuoteWorkerStatusKind::Stopped, "Schwab is not signed in"}));
  // finished is still set here. A worker that ended through idling has both flags up, so paused
  // must be looked at as well before a worker is reported as stopped.
  f->shared[0]->paused.store(true);
  EXPECT_EQ(macro_quotes_status(q).kind, QuoteWorkerStatusKind::Live) << "an idle pause is no stop";
}

// Upkeep starts a worker when none is held, refreshes the board copy and replaces a worker that
// paused itself. Releasing a worker may have to wait for its thread, so that part is handed to
// stop_spawn instead of holding up the frame.
TEST(QuoteHandle, AnIdlePausedWorkerIsReplacedAndStoppedOffTheFrame) {
  auto f = std::make_shared<FakeSpawns>();
  auto spawns = std::make_shared<testing::Spawns>();
  spawns->run_now = false;
  MacroQuotesState q;
  q.spawner = fake_spawner(f);
  q.stop_spawn = testing::spawner(spawns);
  q.enabled = true;
  macro_quotes_upkeep(q);
  macro_quotes_upkeep(q);
  ASSERT_EQ(f->settings.size(), 1u) << "a running worker is kept";
  EXPECT_TRUE(q.board_taken_at) << "a shown market page takes board copies";
  EXPECT_GT(f->shared[0]->last_demand_ms.load(), 0) << "so the worker knows it is watched";
  // Both flags together describe a worker that ended because nobody was watching. The next upkeep
  // means somebody is watching again, so a fresh worker takes its place.
  f->shared[0]->finished.store(true);
  f->shared[0]->paused.store(true);
  macro_quotes_upkeep(q);
  ASSERT_EQ(f->settings.size(), 2u);
  // The generation goes up by one with each worker started, so it tells the second worker from the
  // first.
  EXPECT_EQ(q.generation, 2u);
  EXPECT_TRUE(f->stops[0]->load()) << "the old worker was told to stop";
  EXPECT_FALSE(f->stops[1]->load());
  EXPECT_EQ(spawns->names, std::vector<std::string>{"qx-macro-qstop"}) << "joined on its own thread";
  // A stop thread that cannot start: the worker is released (joined) at once.
  spawns->failures_left = 1;
  // Dropping must clear the handle and raise the stop flag whichever way the stop thread turns
  // out. The failed start adds no name, so the count stays at the one from the replacement above.
  macro_quotes_drop_worker(q);
  EXPECT_FALSE(q.worker);
  EXPECT_TRUE(f->stops[1]->load());
  EXPECT_EQ(spawns->names.size(), 1u);
  // The handle is already empty here, so the switch is the one thing that keeps upkeep from
  // starting a third worker.
  q.enabled = false;
  macro_quotes_upkeep(q);
  EXPECT_EQ(f->settings.size(), 2u) << "switched off: not restarted";
}

// The chain window asks the same worker: a chain request is queued only with a worker,
// and a new broker login replaces a worker that has ended but leaves a running one.
TEST(QuoteHandle, ChainRequestsAndANewLogin) {
  auto f = std::make_shared<FakeSpawns>();
  auto spawns = std::make_shared<testing::Spawns>();
  MacroQuotesState q;
  q.spawner = fake_spawner(f);
  q.stop_spawn = testing::spawner(spawns);
  q.enabled = true;
  EXPECT_FALSE(macro_quotes_request_chain(q, "SPY")) << "no worker: nothing queued";
  // The switch is on, yet a login change starts nothing by itself. It acts on a worker that is
  // already held; the first start is left to the ensure call.
  macro_quotes_after_login_change(q);
  EXPECT_TRUE(f->settings.empty()) << "no worker held: none started by a login";
  macro_quotes_ensure_worker(q);
  // The request lands in the queue of the shared state, where the worker thread would pick it up.
  // Nothing takes it out here, so it can be inspected.
  EXPECT_TRUE(macro_quotes_request_chain(q, "SPY"));
  ASSERT_EQ(f->shared[0]->requests.size(), 1u);
  EXPECT_EQ(f->shared[0]->requests.front(), "SPY");
  macro_quotes_after_login_change(q);
  EXPECT_EQ(f->settings.size(), 1u) << "a running worker reads the new login itself";
  // Finished without paused is a real stop, as opposed to the idle pause, and the status reports
  // it as such.
  f->shared[0]->finished.store(true);
  EXPECT_EQ(macro_quotes_status(q).kind, QuoteWorkerStatusKind::Stopped);
  macro_quotes_after_login_change(q);
  ASSERT_EQ(f->settings.size(), 2u) << "an ended worker makes way for a new one";
  EXPECT_TRUE(f->stops[0]->load());
  EXPECT_EQ(q.generation, 2u);
  // The new worker has its own finished flag, still false, and the board copy holds neither a
  // sign-in nor a quote, so the status starts over at Waiting.
  EXPECT_EQ(macro_quotes_status(q).kind, QuoteWorkerStatusKind::Waiting);
}

TEST(QuoteHandle, TheBoardIsReadAtMostEvery250Ms) {
  auto f = std::make_shared<FakeSpawns>();
  auto clock = std::make_shared<testing::Clock>();
  MacroQuotesState q;
  q.spawner = fake_spawner(f);
  // The interval is measured on this injected clock, so the test moves time by exact steps and
  // never sleeps.
  q.mono_now = [clock] { return clock->now; };
  q.board.status = "before";
  EXPECT_EQ(macro_quote_board_cached(q).status, std::optional<std::string>("before")) << "no worker: the copy";
  // Without a worker no copy time is recorded. The first read after a worker starts is therefore
  // not held back by the interval and copies at once, although the clock has not moved.
  EXPECT_FALSE(q.board_taken_at);
  q.enabled = true;
  macro_quotes_ensure_worker(q);
  f->shared[0]->board.status = "one";
  EXPECT_EQ(macro_quote_board_cached(q).status, std::optional<std::string>("one"));
  f->shared[0]->board.status = "two";
  clock->advance_ms(100);
  EXPECT_EQ(macro_quote_board_cached(q).status, std::optional<std::string>("one")) << "100 ms: the same copy";
  // 100 + 149 = 249 ms since the copy, the last moment at which the old one is still served. The 1
  // ms step below reaches 250, so the limit itself already counts as due.
  clock->advance_ms(149);
  EXPECT_EQ(macro_quote_board_cached(q).status, std::optional<std::string>("one"));
  clock->advance_ms(1);
  EXPECT_EQ(macro_quote_board_cached(q).status, std::optional<std::string>("two")) << "250 ms: a new copy";
  f->shared[0]->board.status = "three";
  // The time since the last copy is now negative. It must count as not yet due; taken as an
  // unsigned number it would look enormous and force a new copy.
  clock->advance_ms(-1000);
  EXPECT_EQ(macro_quote_board_cached(q).status, std::optional<std::string>("two")) << "a clock that went back";
  EXPECT_GT(f->shared[0]->last_demand_ms.load(), 0) << "a copy tells the worker it is watched";
}

// The price is the first of last, mark and the middle of bid and ask that can be had: (9 + 12) / 2
// = 10.5 in the third case. The market time is the later of the quote and trade times. The delay
// is the arrival minus that time in whole seconds, cut off and not rounded: 8'999 - 6'000 = 2'999
// ms gives 2. It is never below 0, and is absent when there is no market time.
TEST(QuoteSnapshotTest, PriceKindDelayAndFreshness) {
  struct Case {
    const char* what;
    std::optional<double> last, mark, bid, ask;
    int64_t quote_time, trade_time, arrived;
    // 1 is a quote with a price, 0 an entry from which no price can be formed, and 2 a symbol the
    // board does not hold.
    uint64_t kind;
    double price;
    std::optional<int64_t> delay;
    int64_t market;
  };
  const Case cases[] = {
      {"last", 10, 11, 9, 12, 5'000, 6'000, 8'999, 1, 10, 2, 6'000},
      {"mark without last", std::nullopt, 11, 9, 12, 6'000, 5'000, 9'000, 1, 11, 3, 6'000},
      {"bid and ask", std::nullopt, std::nullopt, 9, 12, 0, 0, 9'000, 1, 10.5, std::nullopt, 0},
      {"only a bid", std::nullopt, std::nullopt, 9, std::nullopt, 0, 0, 9'000, 0, 0, std::nullopt, 0},
      {"arrived before its market time", 10, std::nullopt, std::nullopt, std::nullopt, 9'000, 0, 4'000, 1, 10, 0,
       9'000},
  };
  for (const Case& c : cases) {
    feed_schwab::QuoteRow row;
    row.last = c.last;
    row.mark = c.mark;
    row.bid = c.bid;
    row.ask = c.ask;
    row.percent_change = 1.25;
    row.quote_time = c.quote_time;
    row.trade_time = c.trade_time;
    macro::QuoteBoard board = macro::board_new();
    board.quotes = book_with("XLE", row, c.arrived);
    const QuoteSnapshot q = quote_snapshot(5'000, board, "XLE", c.arrived + 1'000);
    EXPECT_EQ(q.kind, c.kind) << c.what;
    // The price is compared for kind 1 alone; the 0 in the "only a bid" case is a filler.
    if (c.kind == 1) EXPECT_DOUBLE_EQ(q.price, c.price) << c.what;
    EXPECT_EQ(q.delay_s, c.delay) << c.what;
    EXPECT_EQ(q.market_time_ms, c.market) << c.what;
    // The percent change and the freshness do not depend on a price: the row with nothing but a
    // bid must deliver both.
    EXPECT_EQ(q.pct_change, std::optional<double>(1.25)) << c.what;
    EXPECT_NE(q.freshness.kind, macro::QuoteFreshnessKind::NoData) << c.what;
    EXPECT_EQ(quote_snapshot(5'000, board, "xle", 0).kind, 2u) << "symbols match exactly";
  }
  EXPECT_EQ(quote_snapshot(5'000, macro::board_new(), "XLE", 0).kind, 2u) << "an empty board";
}

// News.

std::shared_ptr<const news::NewsSnapshot> news_list(uint64_t revision, const std::vector<std::string>& titles) {
  auto s = std::make_shared<news::NewsSnapshot>();
  s->revision = revision;
  auto feed = std::make_shared<const std::string>("Wire");
  // The time goes up by one second per title and is also part of the link, so a link shows which
  // title a row came from: the third title ends in 1700000002.
  int64_t t = 1'700'000'000;
  for (const std::string& title : titles) {
    auto item = std::make_shared<news::NewsItem>();
    item->title = title;
    item->link = "https://news.invalid/" + std::to_string(t);
    item->source = feed;
    item->time = t++;
    s->items.push_back(std::move(item));
  }
  return s;
}

TEST(NewsRows, TheBuiltInTablesParseWhole) {
  const std::pair<std::string_view, size_t> tables[] = {
      {news_countries_text(), 28}, {news_sectors_text(), 12}, {news_commodities_text(), 17}};
  for (const auto& [text, n] : tables) {
    auto parsed = news::news_tags_parse(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->size(), n);
    // The first 18 characters are the 17 of the heading and its line break, so each table must
    // open with exactly this line.
    EXPECT_EQ(text.substr(0, 18), "# TAG ; ; aliases\n");
  }
  // The line breaks on both sides make this match a whole line, not a part of a longer alias list.
  EXPECT_NE(news_commodities_text().find("\nGold ; ; gold,bullion\n"), std::string_view::npos);
}

// Matching ignores case and goes by whole words: "Bullion" finds the alias in lower case, while
// "Goldman" does not count as "gold". One headline can carry tags from all three tables, and one
// tag from any of them is enough to keep it.
TEST(NewsRows, HeadlinesAreTaggedByTableAndUnmatchedOnesLeftOut) {
  const NewsKeywordTables tables = news_keyword_tables_builtin();
  MacroNewsRows rows;
  ASSERT_TRUE(macro_news_follow(rows,
                                news_list(3, {"Bullion climbs as buyers return", "Goldman posts record quarter",
                                              "Chinese refiners cut crude imports", "Quiet day"}),
                                tables));
  ASSERT_EQ(rows.rows.size(), 2u) << "\"Goldman\" is no gold and \"Quiet day\" matches nothing";
  // The generation is the revision of the snapshot the rows were built from. items counts the
  // headlines that came in, 4 here, not the 2 that were kept.
  EXPECT_EQ(rows.generation, 3u);
  EXPECT_EQ(rows.items, 4u);
  const MacroNewsRow& gold = rows.rows[0];
  EXPECT_TRUE(gold.countries.empty());
  EXPECT_TRUE(gold.sectors.empty());
  EXPECT_EQ(gold.commodities, std::vector<std::string>{"Gold"});
  EXPECT_EQ(gold.source, "Wire");
  EXPECT_EQ(gold.time, 1'700'000'000);
  const MacroNewsRow& china = rows.rows[1];
  EXPECT_EQ(china.countries, std::vector<std::string>{"China"});
  EXPECT_EQ(china.sectors, std::vector<std::string>{"Energy"});
  EXPECT_EQ(china.commodities, std::vector<std::string>{"Crude Oil"});
  EXPECT_EQ(china.link, "https://news.invalid/1700000002");
  // The same revision: nothing is rebuilt, even with other tables.
  const NewsKeywordTables none;
  // The revision alone decides whether to rebuild, so a changed list or changed tables under the
  // same number go unnoticed. False means the rows were left as they are; a null snapshot gives
  // the same answer.
  EXPECT_FALSE(macro_news_follow(rows, news_list(3, {"Gold"}), none));
  EXPECT_EQ(rows.rows.size(), 2u);
  EXPECT_FALSE(macro_news_follow(rows, nullptr, tables));
}

TEST(NewsRows, AtMost400HeadlinesAreLookedAt) {
  const NewsKeywordTables tables = news_keyword_tables_builtin();
  // The titles are all alike, and the 400 rows below show that equal headlines are not merged.
  std::vector<std::string> titles(401, "Copper rallies");
  MacroNewsRows rows;
  ASSERT_TRUE(macro_news_follow(rows, news_list(1, titles), tables));
  EXPECT_EQ(rows.rows.size(), 400u);
  // The limit applies to headlines looked at, not to those that match: 400 misses use it up and
  // the match behind them is never reached. The list needs the new revision 2, or the rows from
  // the first call would stay.
  titles.assign(400, "Nothing here");
  titles.push_back("Copper rallies");
  ASSERT_TRUE(macro_news_follow(rows, news_list(2, titles), tables));
  EXPECT_TRUE(rows.rows.empty()) << "the 401st headline is past the allowance";
  EXPECT_EQ(rows.items, 401u);
}

// Declared rows, gauges and freshness.

macro::MacroObservation point(int64_t period, double v) {
  macro::MacroObservation o;
  o.period_start = period;
  o.value = v;
  return o;
}

// Makes one spec and one series per label, joined by the pair of source and key. Labels must
// differ, or two specs would share one series.
macro::FactorBook book_of(std::vector<std::pair<std::string, std::vector<double>>> series) {
  macro::FactorBook b;
  for (auto& [label, values] : series) {
    macro::FactorSpec spec;
    spec.label = label;
    spec.source = "fred";
    spec.key = label + "|lin|D";
    spec.unit = label == "Brent" ? macro::SeriesUnit::UsdPerBarrel : macro::SeriesUnit::Percent;
    spec.frequency = label == "Reverse repo" ? macro::Frequency::Weekly : macro::Frequency::Daily;
    // The subscript creates the entry even when there are no values, so "Empty" is a declared
    // series that exists but has no points.
    std::vector<macro::MacroObservation>& rows = b.series[{spec.source, spec.key}];
    // Periods run from 1, so the last period of a series equals its number of points: 200 for the
    // VIX series.
    for (size_t i = 0; i < values.size(); ++i) rows.push_back(point(int64_t(i + 1), values[i]));
    b.factor_specs.push_back(std::move(spec));
  }
  return b;
}

// The percentile is the share of points that are not above the last one, the last one included. A
// series at its high gives 200 / 200 = 1, Brent ending on its lowest of four gives 1 / 4, and
// three equal values give 3 / 3. Rows keep the order of the specs.
TEST(DeclaredRows, PercentileGroupUnitAndOrder) {
  std::vector<double> rising(200);
  for (size_t i = 0; i < rising.size(); ++i) rising[i] = double(i + 1);
  const macro::FactorBook book = book_of({{"VIX close", rising},
                                          {"Empty", {}},
                                          {"Brent", {5, 4, 3, 1}},
                                          {"hy oas", {2, 2, 2}},
                                          {"Reverse repo", {1, 3, 2}}});
  const std::vector<MacroDeclRow> rows = macro_decl_rows(book);
  ASSERT_EQ(rows.size(), 4u) << "a series without points has no row";
  EXPECT_EQ(rows[0].label, "VIX close");
  EXPECT_EQ(rows[0].group, "Volatility");
  EXPECT_DOUBLE_EQ(rows[0].percentile, 1.0) << "an all-time high";
  EXPECT_EQ(rows[0].count, 200u);
  EXPECT_EQ(rows[0].last_period, 200);
  EXPECT_EQ(rows[1].group, "Dollar and oil");
  EXPECT_EQ(rows[1].unit, "USD per barrel");
  EXPECT_EQ(rows[1].series_unit, "USD per barrel");
  EXPECT_DOUBLE_EQ(rows[1].percentile, 0.25) << "an all-time low: 1 / count";
  // "hy oas" is not the known label "HY OAS", which belongs to "Credit stress". A label that is
  // not recognized falls into this group.
  EXPECT_EQ(rows[2].group, "Dollar and oil") << "labels compare case-sensitively";
  EXPECT_DOUBLE_EQ(rows[2].percentile, 1.0) << "equal values count";
  EXPECT_EQ(rows[3].group, "Liquidity");
  EXPECT_TRUE(rows[3].weekly);
  EXPECT_FALSE(rows[0].weekly);
  const std::pair<std::string_view, std::string_view> groups[] = {{"HY OAS", "Credit stress"},
                                                                  {"Financial conditions", "Credit stress"},
                                                                  {"10y-2y curve", "Rates"},
                                                                  {"5y5y forward inflation", "Rates"},
                                                                  {"Treasury cash (TGA)", "Liquidity"},
                                                                  {"Dollar index", "Dollar and oil"}};
  for (const auto& [label, group] : groups) EXPECT_EQ(macro_decl_group(label), group) << label;
}

TEST(DeclaredRows, GaugesKeepTheLast90ValuesAndFreshnessCountsLateSeries) {
  std::vector<double> values(200);
  for (size_t i = 0; i < values.size(); ++i) values[i] = double(i + 1);
  MacroTabState s;
  s.book = book_of({{"VIX close", values}, {"Brent", {70, 71}}});
  // One day in nanoseconds, the unit of the period ends and of as_of_ns.
  constexpr int64_t kDay = 86'400'000'000'000;
  LakeSnapshot snap;
  snap.as_of_ns = 1'000 * kDay;
  // Adds a series whose latest period ended days_old days before the snapshot's own time. Ages are
  // counted from as_of_ns and not from the wall clock, so the result does not depend on when the
  // test runs.
  auto series = [&](std::string source, std::optional<macro::Frequency> f, int64_t days_old, int64_t pulled) {
    RecordedSeriesRow r;
    r.source = std::move(source);
    r.frequency = f;
    r.latest_period_end = snap.as_of_ns - days_old * kDay;
    r.ingested_at = pulled;
    snap.series.push_back(r);
  };
  series("fred", macro::Frequency::Daily, 7, 5);    // late, not very late
  series("fred", macro::Frequency::Daily, 19, 9);   // both
  series("cftc", macro::Frequency::Weekly, 12, 1);  // not late: 12 is not above 12
  series("alfred", std::nullopt, 61, 1);            // 60 days without a frequency
  s.snapshot = snap;
  macro_derive_after_load(s);
  EXPECT_EQ(s.derived_generation, 1u);
  ASSERT_EQ(s.gauges.size(), 2u);
  ASSERT_EQ(s.gauges[0].trail.size(), 90u);
  // The last 90 of 200 points start at 200 - 90 + 1 = 111. The trail runs from oldest to newest.
  EXPECT_EQ(s.gauges[0].trail.front(), 111.0f) << "points 111 to 200";
  EXPECT_EQ(s.gauges[0].trail.back(), 200.0f);
  EXPECT_EQ(s.gauges[1].trail, (std::vector<float>{70, 71})) << "fewer than 90: all of them";
  ASSERT_EQ(s.freshness.size(), 3u);
  EXPECT_EQ(s.freshness[0].source, "alfred") << "in name order";
  EXPECT_EQ(s.freshness[0].late, 1u);
  EXPECT_EQ(s.freshness[1].source, "cftc");
  EXPECT_EQ(s.freshness[1].late, 0u);
  const SourceFreshness& fred = s.freshness[2];
  EXPECT_EQ(fred.series, 2u);
  // A very late series is also counted as late: the one 7 days old and the one 19 days old give 2
  // late, of which 1 is very late.
  EXPECT_EQ(fred.late, 2u);
  EXPECT_EQ(fred.very_late, 1u);
  // The two maxima are taken separately and come from different series here: the newest
  // observation from the first fred row, the latest pull from the second.
  EXPECT_EQ(fred.newest_observation, snap.as_of_ns - 7 * kDay);
  EXPECT_EQ(fred.last_pulled, 9);
  // Without a book there are no declared rows and no gauges.
  s.book.reset();
  macro_derive_after_load(s);
  // The generation counts derivations, not successes, so it moves on even though the book is gone.
  // Rows and gauges from the earlier run have to be cleared, or they would outlive their data.
  EXPECT_EQ(s.derived_generation, 2u);
  EXPECT_FALSE(s.decl_rows);
  EXPECT_TRUE(s.gauges.empty());
}

TEST(DataFreshness, StatusWordAndCellText) {
  struct Case {
    uint64_t series, late, very_late;
    std::string_view word;
    MacroTone tone;
  };
  // Half of the series being very late makes the source VERY LATE: 5 of 10 does, 4 of 10 does not,
  // even with 9 late. Below that the late count decides, where 4 of 10 is LATE and 3 of 10 still
  // FRESH. A source without series gets the worst word, since nothing shows it to be current.
  const Case cases[] = {{0, 0, 0, "VERY LATE", MacroTone::Alert},
                        {10, 5, 5, "VERY LATE", MacroTone::Alert},
                        {10, 4, 1, "LATE", MacroTone::Caution},
                        {10, 3, 0, "FRESH", MacroTone::Good},
                        {10, 9, 4, "LATE", MacroTone::Caution}};
  for (const Case& c : cases) {
    SourceFreshness f;
    f.series = c.series;
    f.late = c.late;
    f.very_late = c.very_late;
    EXPECT_EQ(freshness_status(f), std::pair(c.word, c.tone)) << c.series << " " << c.late << " " << c.very_late;
  }
  constexpr int64_t kDay = 86'400'000'000'000;
  const int64_t ref = 20'393 * kDay;  // 2025-11-01T00:00Z
  // The date is the day of the observation in UTC, followed by its age at the reference time. Ages
  // under a day are given in hours; exactly one day already reads "1 d".
  EXPECT_EQ(freshness_cell_text(ref - kDay / 2, ref), "2025-10-31 (12 h ago)");
  EXPECT_EQ(freshness_cell_text(ref - kDay, ref), "2025-10-31 (1 d ago)");
  // 2.6 days are rounded to 3, while the date comes from the exact time, 09:36 on 29 October. The
  // multiplication has to come first: 26 / 10 in whole numbers would be 2.
  EXPECT_EQ(freshness_cell_text(ref - kDay * 26 / 10, ref), "2025-10-29 (3 d ago)");
  // A time after the reference, here by one nanosecond, must not show a negative age.
  EXPECT_EQ(freshness_cell_text(ref + 1, ref), "2025-11-01 (just now)");
}

TEST(VixChangeLine, HeadlineDetailAndSourceRefForm) {
  macro::FactorChange c;
  c.formula = "last - previous";
  c.change = -1.25;
  c.unit = macro::SeriesUnit::IndexPoints;
  c.observations = 2;
  // One nanosecond before 1970. The split into date and fraction has to round down for negative
  // times; cutting towards zero would give a wrong day or a negative fraction.
  c.previous_period_start = -1;
  c.last_period_start = 0;
  c.cutoff = 86'400'000'000'000;
  c.mode = 0;
  VixChange v = vix_change_text(c);
  EXPECT_TRUE(v.available);
  EXPECT_EQ(v.text, "VIX close change: -1.2500 index points");
  EXPECT_EQ(v.detail,
            "last - previous\nTwo latest recorded observations (not time-normalized)\nn=2\n"
            "Window 1969-12-31T23:59:59.999999999Z to 1970-01-01T00:00:00.000000000Z\n"
            "As of 1970-01-02T00:00:00.000000000Z (recorded as-of)\nBatches: []\nInput provenance: []");
  // The sign is written for zero too, so an unchanged close reads "+0.0000" with the usual four
  // decimals.
  c.change = 0;
  c.batch_ids = {3, 7};
  // The strings hold a double quote, a backslash and a line break, each of which must come out as
  // an escape. Otherwise a text could end its quoted field early or break the line.
  c.origins = {std::make_shared<const macro::ObservationOrigin>(
                   macro::ObservationOrigin{"cboe:1", "https://cdn.invalid/a?b=\"c\"", "sha256:\\x"}),
               std::make_shared<const macro::ObservationOrigin>(macro::ObservationOrigin{"cboe:2", "u", "k\n"})};
  v = vix_change_text(c);
  EXPECT_EQ(v.text, "VIX close change: +0.0000 index points");
  EXPECT_NE(v.detail.find("\nBatches: [3, 7]\nInput provenance: [SourceRef { id: \"cboe:1\", url: "
                          "\"https://cdn.invalid/a?b=\\\"c\\\"\", checksum: \"sha256:\\\\x\" }, SourceRef { id: "
                          "\"cboe:2\", url: \"u\", checksum: \"k\\n\" }]"),
            std::string::npos)
      << v.detail;
}

TEST(VixChangeLine, SourceRefEscapesEveryControlCharacter) {
  // A provenance text that came from a file: every control character, the C1 ones included,
  // is written as an escape so the form stays on one line.
  struct Case {
    std::string url;
    std::string form;
  };
  // The non-ASCII characters take two bytes in UTF-8, so the escaping must go by code point:
  // U+0085 becomes one escape, not two. The NUL case gives its length of 3, because a plain
  // literal would end at the NUL. The no-break space sits right after the C1 range and marks where
  // escaping stops.
  const Case cases[] = {
      {"a\u0085b", "a\\u{85}b"},          // NEXT LINE, a C1 control
      {"\u009f", "\\u{9f}"},              // the last C1 control
      {"\u00a0x", "\u00a0x"},             // a no-break space is printed as it is
      {std::string("a\0b", 3), "a\\0b"},  // NUL
      {"\x01\x7f", "\\u{1}\\u{7f}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(source_ref_debug(macro::ObservationOrigin{"id", c.url, "k"}),
              "SourceRef { id: \"id\", url: \"" + c.form + "\", checksum: \"k\" }")
        << c.form;
}

}  // namespace
}  // namespace qx::macro_ui
