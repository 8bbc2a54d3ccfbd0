#include "feed/synthetic/synthetic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "feed/router.hpp"
#include "feed/synthetic/paths.hpp"
#include "feed/tests/feed_drain.hpp"

namespace qx::feed {
namespace {

using core::MarketEvent;
using core::MarketEventKind;

std::string run_command(const std::string& cmd) {
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return {};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

std::string source_dir() {
  const char* d = std::getenv("QX_SOURCE_DIR");
  return d && *d ? d : ".";
}

std::vector<uint32_t> slots_of(const SyntheticConfig& c) {
  std::vector<uint32_t> s;
  for (const auto& i : c.instruments) s.push_back(i.instrument.id);
  return s;
}

SyntheticConfig small_config(bool orders, size_t instruments) {
  std::vector<std::string_view> names = {"BTC-USD", "XRP-USD", "FOO-USD"};
  SyntheticConfig c = synthetic_practice_config(std::span(names.data(), instruments));
  c.depth = 10;
  c.order_level_book = orders;
  c.trades_per_step = 1.5;
  c.sweep_probability = 0.2;
  c.refill_probability = 0.3;
  c.virtual_clock = true;
  c.max_steps = 4000;
  return c;
}

// The generator's seeding, jump and tables against a plain Python rendering of
// the published algorithms.
TEST(SyntheticFeed, GeneratorMatchesPythonReference) {
  const std::string out =
      run_command("/usr/bin/python3 " + source_dir() + "/src/feed/tests/synthetic_reference.py 20260927 2 1000000 1");
  ASSERT_FALSE(out.empty()) << "the reference needs the Debian package python3 (/usr/bin/python3)";
  std::istringstream in(out);
  core::Rng r = core::rng_seed_from_u64(20260927);
  for (uint64_t& w : r.s) {
    uint64_t want = 0;
    in >> want;
    EXPECT_EQ(w, want);
  }
  synthetic_rng_jump(r);
  synthetic_rng_jump(r);
  for (uint64_t& w : r.s) {
    uint64_t want = 0;
    in >> want;
    EXPECT_EQ(w, want);
  }
  // The tables follow the 1024 normals: skip their 2048 draws here.
  std::vector<double> normals(1024);
  for (double& z : normals) in >> z;
  // The path's table is those normals centred and scaled: mean 0 and standard deviation
  // 1 over its 1024 values, since a sample mean left in would drift every step.
  double mean = 0, var = 0;
  for (double z : normals) mean += z;
  mean /= 1024;
  for (double z : normals) var += (z - mean) * (z - mean);
  const double sd = std::sqrt(var / 1024);
  SyntheticConfig two = small_config(false, 2);
  two.seed = 20260927;
  const SyntheticPaths paths(two);
  const auto table = paths.normals(1);
  ASSERT_EQ(table.size(), 1024u);
  double table_mean = 0, table_var = 0;
  for (size_t k = 0; k < 1024; ++k) {
    ASSERT_NEAR(table[k], (normals[k] - mean) / sd, 1e-12) << "entry " << k;
    table_mean += table[k];
  }
  table_mean /= 1024;
  for (double z : table) table_var += (z - table_mean) * (z - table_mean);
  EXPECT_NEAR(table_mean, 0.0, 1e-15);
  EXPECT_NEAR(table_var / 1024, 1.0, 1e-12);
  // The instrument's own stream goes on from after its normals.
  for (int k = 0; k < 2048; ++k) core::rng_next_u64(r);
  for (int w = 0; w < 4; ++w) EXPECT_EQ(paths.instrument_stream(1).s[w], r.s[w]);
  const std::vector<int64_t> sizes = synthetic_size_table(r, 1'000'000, 1);
  ASSERT_EQ(sizes.size(), 1024u);
  for (size_t k = 0; k < sizes.size(); ++k) {
    int64_t want = 0;
    in >> want;
    ASSERT_EQ(sizes[k], want) << "entry " << k;
    ASSERT_GE(sizes[k], 1);
  }
}

// The instrument of every step comes from the selector, which starts where the last
// instrument's stream starts: the seed's state jumped once for each instrument. Three
// equally weighted instruments, their first 500 steps against the Python reference.
TEST(SyntheticFeed, TheSelectorStartsWhereTheLastInstrumentStarts) {
  const std::string out =
      run_command("/usr/bin/python3 " + source_dir() + "/src/feed/tests/synthetic_reference.py picks 20260927 3 500");
  ASSERT_FALSE(out.empty()) << "the reference needs the Debian package python3 (/usr/bin/python3)";
  std::istringstream in(out);
  SyntheticConfig c = small_config(false, 3);
  c.seed = 20260927;
  for (auto& spec : c.instruments) ASSERT_EQ(spec.weight, 1.0);
  SyntheticPaths paths(c);
  size_t seen[3] = {};
  for (int step = 0; step < 500; ++step) {
    size_t want = 99;
    in >> want;
    const size_t k = paths.step();
    ASSERT_EQ(k, want) << "step " << step;
    ++seen[k];
  }
  for (size_t k = 0; k < 3; ++k) EXPECT_GT(seen[k], 100u) << "instrument " << k;
}

TEST(SyntheticFeed, NoInstrumentsIsAConfigurationError) {
  SyntheticFeed feed(SyntheticConfig{});
  ASSERT_FALSE(feed.prepare());
  EXPECT_EQ(format_feed_error(feed.prepare().error()), "feed configuration error: synthetic feed: no instruments");
  auto d = test::run_and_drain(feed, {1});
  ASSERT_FALSE(d.result);
  EXPECT_EQ(d.result.error().text, "synthetic feed: no instruments");
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0].kind(), MarketEventKind::FeedStatus);
  EXPECT_EQ(d.events[0].id, 10u);
  EXPECT_EQ(d.words[kWordFeedState], static_cast<uint64_t>(FeedState::Failed));
}

// Every practice instrument opens with its status, a whole snapshot of 1,000
// levels a side around its start price, and the book-ready status.
TEST(SyntheticFeed, PracticeInstrumentOpensWithSnapshot) {
  std::vector<std::string_view> names = {"BTC-USD", "eth-usd", "XRP-USD", "DOGE", "ZZ"};
  SyntheticConfig c = synthetic_practice_config(names);
  EXPECT_EQ(c.steps_per_second, 2000.0);
  c.virtual_clock = true;
  c.max_steps = 0;
  SyntheticFeed feed(c);
  auto prepared = feed.prepare();
  ASSERT_TRUE(prepared);
  ASSERT_EQ(prepared->size(), 5u);
  auto d = test::run_and_drain(feed, slots_of(c));
  ASSERT_TRUE(d.result);
  // Prices under 3,000 on finer grids: ETH 2,500.000, XRP and DOGE 1.000000, ZZ 100.0000.
  const int64_t starts[] = {6'500'000, 2'500'000, 1'000'000, 1'000'000, 1'000'000};
  for (uint32_t slot = 1; slot <= 5; ++slot) {
    std::vector<MarketEvent> mine;
    for (const auto& e : d.events)
      if (e.slot() == slot) mine.push_back(e);
    const size_t D = c.depth;  // 1,000 levels a side
    ASSERT_EQ(c.depth, 1000);
    ASSERT_EQ(mine.size(), 2 * D + 6) << "2 D + 5 opening events and the end status";
    const int64_t start = starts[slot - 1];
    for (size_t k = 0; k < mine.size(); ++k) {
      const MarketEvent& e = mine[k];
      EXPECT_EQ(e.venue(), 1);
      EXPECT_EQ(e.ts_recv, c.virtual_start_ns);
      EXPECT_EQ(e.flags() & 8, 8);
      if (k == 0 || k == 2 * D + 4 || k == 2 * D + 5) {
        EXPECT_EQ(e.kind(), MarketEventKind::FeedStatus);
        EXPECT_EQ(e.id, k == 0 ? 1u : k == 2 * D + 4 ? 4u : 8u);
        EXPECT_EQ(e.ts_exch, 0);
      } else if (k == 1) {
        EXPECT_EQ(e.kind(), MarketEventKind::ClearBook);
        EXPECT_EQ(e.side(), 2);
        EXPECT_EQ(e.flags() & ~1, 8);
      } else if (k == 2 || k == 2 * D + 3) {
        EXPECT_EQ(e.kind(), k == 2 ? MarketEventKind::SnapshotBegin : MarketEventKind::SnapshotEnd);
        EXPECT_EQ(e.aux, int64_t(2 * D));
        EXPECT_EQ(e.flags() & ~1, 10);
      } else {
        const int64_t j = static_cast<int64_t>(k) - 3;
        EXPECT_EQ(e.kind(), MarketEventKind::BookLevel);
        EXPECT_EQ(e.flags() & ~1, 10);
        const int64_t d = int64_t(D);
        EXPECT_EQ(e.price, j < d ? start - j : start + 1 + (j - d));
        EXPECT_EQ(e.side(), j < d ? 0 : 1);
        EXPECT_GT(e.qty, 0);
        EXPECT_EQ(e.ts_exch, c.virtual_start_ns);
      }
    }
  }
  EXPECT_EQ(d.words[kWordFeedState], static_cast<uint64_t>(FeedState::Stopped));
}

// A book rebuilt from the events, kept by side and price, with the orders of
// an order-level book; checks the invariants the feed promises at every step.
struct ReferenceBook {
  std::map<int64_t, int64_t> side[2];
  std::map<int64_t, std::map<uint64_t, int64_t>> orders[2];  // price -> id -> size
  std::map<uint64_t, std::pair<int, int64_t>> where;         // order id -> side, price

  void apply(const MarketEvent& e) {
    const int s = e.side();
    switch (e.kind()) {
      case MarketEventKind::ClearBook:
        *this = ReferenceBook{};
        break;
      case MarketEventKind::BookLevel:
        if (e.qty > 0)
          side[s][e.price] = e.qty;
        else
          side[s].erase(e.price);
        break;
      case MarketEventKind::OrderAdd:
        orders[s][e.price][e.id] = e.qty;
        where[e.id] = {s, e.price};
        break;
      case MarketEventKind::OrderModify:
        orders[s][e.price].at(e.id) = e.qty;
        break;
      case MarketEventKind::OrderDelete:
        erase_order(s, e.price, e.id);
        break;
      case MarketEventKind::OrderFill: {
        int64_t& q = orders[s][e.price].at(e.id);
        ASSERT_LE(e.qty, q);
        q -= e.qty;
        if (q == 0) erase_order(s, e.price, e.id);
        break;
      }
      default:
        break;
    }
  }
  void erase_order(int s, int64_t price, uint64_t id) {
    auto& lv = orders[s][price];
    ASSERT_EQ(lv.count(id), 1u);
    lv.erase(id);
    if (lv.empty()) orders[s].erase(price);
    where.erase(id);
  }
  // Best bid and best ask, or a failure of the book's invariants.
  void check(bool order_level) const {
    if (order_level) {
      ASSERT_FALSE(orders[0].empty());
      ASSERT_FALSE(orders[1].empty());
      ASSERT_LT(orders[0].rbegin()->first, orders[1].begin()->first);
      ASSERT_GE(orders[0].begin()->first, 1);
      for (int s = 0; s < 2; ++s)
        for (const auto& [p, lv] : orders[s]) ASSERT_LE(lv.size(), 4u);
    } else {
      ASSERT_FALSE(side[0].empty());
      ASSERT_FALSE(side[1].empty());
      ASSERT_LT(side[0].rbegin()->first, side[1].begin()->first);
      ASSERT_GE(side[0].begin()->first, 1);
    }
  }
};

// The same seed gives the same bytes in every run; the books the events build
// keep both sides, never cross, never reach a price of zero, and a step stays
// within its event budget: 20 events, and on a book of levels 4 more for every tick
// its touch moves beyond 2 (BTC's touch follows a path of about 21 ticks a step).
// A path outside the practice market's coin paths moves in ticks on the instrument's own
// stream, pulled toward its start by 0.00001 a step: each step first draws its normal's
// index there, then the step's books draw on.
// One instrument of depth 1 without trades, whose every draw the Python reference counts:
// its best bid after each of 3,000 steps.
TEST(SyntheticFeed, APathOfItsOwnDrawsFromItsInstrumentsStream) {
  SyntheticConfig c = synthetic_sample_day_config();
  ASSERT_FALSE(c.coin_paths);
  c.depth = 1;
  c.trades_per_step = 0;
  c.sweep_probability = 0;
  c.refill_probability = 0;
  c.max_steps = 3000;
  c.instruments[0].start_price = 10000;
  c.instruments[0].move_limit = 0;
  const std::string out = run_command("/usr/bin/python3 " + source_dir() +
                                      "/src/feed/tests/synthetic_reference.py touch 20260926 10000 2.0 3000");
  ASSERT_FALSE(out.empty()) << "the reference needs the Debian package python3 (/usr/bin/python3)";
  std::istringstream in(out);
  SyntheticFeed feed(c);
  auto d = test::run_and_drain(feed, slots_of(c));
  ASSERT_TRUE(d.result);
  ReferenceBook book;
  size_t steps = 0;
  int64_t lowest = INT64_MAX, highest = INT64_MIN;
  for (const MarketEvent& e : d.events) {
    if (e.kind() == MarketEventKind::FeedStatus) continue;
    book.apply(e);
    if (!(e.flags() & core::kFlagEndOfBatch) || e.seq == 0) continue;
    int64_t want = 0;
    ASSERT_TRUE(in >> want) << "step " << steps;
    ASSERT_FALSE(book.side[0].empty());
    ASSERT_EQ(book.side[0].rbegin()->first, want) << "step " << steps;
    lowest = std::min(lowest, want), highest = std::max(highest, want);
    ++steps;
  }
  EXPECT_EQ(steps, 3000u);
  // The path wandered: the comparison covered moves both ways.
  EXPECT_LT(lowest, 10000);
  EXPECT_GT(highest, 10000);
}

// Books of depth 10 and 1: a one-level book moves its touch a level at a time.
TEST(SyntheticFeed, DeterministicAndBooksStaySound) {
  for (auto [orders, depth] : {std::pair{false, 10}, {true, 10}, {false, 1}, {true, 1}}) {
    SCOPED_TRACE(std::string(orders ? "order-level" : "price-level") + ", depth " + std::to_string(depth));
    SyntheticConfig c = small_config(orders, 3);
    c.depth = uint16_t(depth);
    // A cheap coin with a wild path: without the floor its bids would cross zero.
    c.instruments[1].sigma = 5.0;
    SyntheticFeed a(c), b(c);
    auto da = test::run_and_drain(a, slots_of(c));
    auto db = test::run_and_drain(b, slots_of(c));
    ASSERT_TRUE(da.result);
    ASSERT_EQ(da.events.size(), db.events.size());
    ASSERT_EQ(std::memcmp(da.events.data(), db.events.data(), da.events.size() * sizeof(MarketEvent)), 0);
    EXPECT_EQ(da.words[kWordMessagesIn], 4000u);
    EXPECT_EQ(da.words[kWordBookMode], orders ? 2u : 1u);

    std::map<uint32_t, ReferenceBook> books;
    std::map<uint32_t, uint64_t> last_seq;
    // The touch of every step, from the paths the feed builds its books on.
    SyntheticPaths paths(c);
    std::vector<int64_t> touch(paths.size());
    for (size_t k = 0; k < paths.size(); ++k) touch[k] = paths.best_bid(k);
    size_t in_step = 0;
    int64_t lowest = INT64_MAX;
    bool saw_trade = false, saw_sweep = false;
    std::map<int64_t, int> trades_per_group;
    for (const MarketEvent& e : da.events) {
      if (e.kind() == MarketEventKind::FeedStatus) continue;
      books[e.slot()].apply(e);
      if (e.kind() == MarketEventKind::Trade) {
        saw_trade = true;
        if (++trades_per_group[e.aux * 8 + e.slot()] > 1) saw_sweep = true;
      }
      if (e.kind() != MarketEventKind::ClearBook && e.price > 0) lowest = std::min(lowest, e.price);
      ++in_step;
      if (e.flags() & core::kFlagEndOfBatch) {
        if (e.seq != 0) {
          const size_t k = paths.step();
          const int64_t move = std::abs(paths.best_bid(k) - touch[k]);
          touch[k] = paths.best_bid(k);
          EXPECT_LE(move, depth);
          if (!orders) {
            EXPECT_LE(in_step, std::max<size_t>(20, 12 + 4 * size_t(move)));
          }
          EXPECT_GT(e.seq, last_seq[e.slot()]);
          last_seq[e.slot()] = e.seq;
        }
        in_step = 0;
        books[e.slot()].check(orders);
        if (HasFatalFailure()) return;
      }
    }
    EXPECT_GE(lowest, 1);
    EXPECT_TRUE(saw_trade);
    // A one-level side of price levels has no second level to sweep into.
    if (depth > 1 || orders) EXPECT_TRUE(saw_sweep);
  }
}

// The far ends move with the touch: a move of k ticks empties k levels at one far end
// and puts k at the other, so after every step each side lies within depth levels of
// the touch and its new far levels are exactly the ones the move uncovered. BTC's
// practice path on books of 400 levels and of 400 levels of orders, moves of one tick
// to many tens.
TEST(SyntheticFeed, TheFarEndsMoveExactlyWithTheTouch) {
  std::vector<std::string_view> btc = {"BTCUSDT"};
  for (bool orders : {false, true}) {
    SCOPED_TRACE(orders ? "book of orders" : "book of levels");
    SyntheticConfig c = synthetic_practice_config(btc);
    const int64_t depth = 400;
    c.depth = uint16_t(depth);
    c.order_level_book = orders;
    c.virtual_clock = true;
    c.max_steps = 10'000;
    SyntheticFeed feed(c);
    auto d = test::run_and_drain(feed, slots_of(c));
    ASSERT_TRUE(d.result);
    SyntheticPaths paths(c);
    // Far levels lie more than half the depth from the touch: a move never reaches them.
    ASSERT_LT(paths.move_limit(0), depth / 2);
    int64_t touch = paths.best_bid(0);
    ReferenceBook book;
    std::vector<std::pair<uint8_t, int64_t>> far_puts;  // side and price of this step's far new levels
    std::set<int64_t> moves;
    size_t steps = 0;
    for (const MarketEvent& e : d.events) {
      if (e.kind() == MarketEventKind::FeedStatus) continue;
      book.apply(e);
      if (e.seq == 0) continue;
      const bool put = (e.kind() == MarketEventKind::BookLevel && e.qty > 0) || e.kind() == MarketEventKind::OrderAdd;
      if (put) far_puts.emplace_back(e.side(), e.price);
      if (!(e.flags() & core::kFlagEndOfBatch)) continue;
      paths.step();
      const int64_t was = touch;
      touch = paths.best_bid(0);
      const int64_t move = touch - was;
      moves.insert(std::abs(move));
      ++steps;
      std::erase_if(far_puts, [&](const auto& f) { return std::abs(f.second - touch) <= depth / 2; });
      std::vector<std::pair<uint8_t, int64_t>> want;
      for (int64_t p = touch - depth + 1; p <= was - depth; ++p) want.emplace_back(core::kSideBid, p);
      for (int64_t p = was + depth + 1; p <= touch + depth; ++p) want.emplace_back(core::kSideAsk, p);
      std::sort(far_puts.begin(), far_puts.end());
      std::sort(want.begin(), want.end());
      // A level of orders may take several orders at once; the prices are what the move sets.
      if (orders) far_puts.erase(std::unique(far_puts.begin(), far_puts.end()), far_puts.end());
      ASSERT_EQ(far_puts, want) << "step " << steps << ", a move of " << move << " from " << was;
      far_puts.clear();
      for (int s = 0; s < 2; ++s) {
        const int64_t lo = s == 0 ? touch - depth + 1 : touch + 1, hi = s == 0 ? touch : touch + depth;
        std::vector<int64_t> prices;
        if (orders)
          for (const auto& [p, lv] : book.orders[s]) prices.push_back(p);
        else
          for (const auto& [p, q] : book.side[s]) prices.push_back(p);
        ASSERT_FALSE(prices.empty());
        ASSERT_GE(prices.front(), lo) << "step " << steps << ", side " << s;
        ASSERT_LE(prices.back(), hi) << "step " << steps << ", side " << s;
      }
    }
    EXPECT_EQ(steps, 10'000u);
    EXPECT_GE(*moves.rbegin(), 20) << "moves of many ticks";
    EXPECT_GE(moves.size(), 20u) << "moves of many lengths";
  }
}

// Settings outside their range count as the value they stand for: the streams are the
// same byte for byte. Depth 0 is 1, a trade size below 2 is 1 (for the resting sizes of
// four trades as well), a rate of steps not above 0 is 1 a second, a burst without a
// factor or a period is none, negative trades (or not a number of them), weights, sigmas
// and probabilities are 0, a lot below 2 is 1.
TEST(SyntheticFeed, SettingsOutOfRangeCountAsTheirStandIns) {
  using Edit = void (*)(SyntheticConfig&);
  const struct {
    const char* name;
    Edit out_of_range, stand_in;
  } cases[] = {
      {"depth 0", [](SyntheticConfig& c) { c.depth = 0; }, [](SyntheticConfig& c) { c.depth = 1; }},
      {"trade size 0", [](SyntheticConfig& c) { c.instruments[0].trade_size = 0; },
       [](SyntheticConfig& c) { c.instruments[0].trade_size = 1; }},
      {"trade size -7", [](SyntheticConfig& c) { c.instruments[1].trade_size = -7; },
       [](SyntheticConfig& c) { c.instruments[1].trade_size = 1; }},
      {"0 steps a second", [](SyntheticConfig& c) { c.steps_per_second = 0; },
       [](SyntheticConfig& c) { c.steps_per_second = 1; }},
      {"-3 steps a second", [](SyntheticConfig& c) { c.steps_per_second = -3; },
       [](SyntheticConfig& c) { c.steps_per_second = 1; }},
      {"burst of factor 0",
       [](SyntheticConfig& c) {
         c.burst = SyntheticBurst{0, 500, 10};
       },
       [](SyntheticConfig& c) { c.burst.reset(); }},
      {"burst of period 0",
       [](SyntheticConfig& c) {
         c.burst = SyntheticBurst{3, 500, 0};
       },
       [](SyntheticConfig& c) { c.burst.reset(); }},
      {"-1 trades a step", [](SyntheticConfig& c) { c.trades_per_step = -1; },
       [](SyntheticConfig& c) { c.trades_per_step = 0; }},
      {"not a number of trades a step", [](SyntheticConfig& c) { c.trades_per_step = std::nan(""); },
       [](SyntheticConfig& c) { c.trades_per_step = 0; }},
      {"negative weights",
       [](SyntheticConfig& c) {
         c.instruments[0].weight = -1;
         c.instruments[1].weight = -2;
       },
       [](SyntheticConfig& c) {
         c.instruments[0].weight = 0;
         c.instruments[1].weight = 0;
       }},
      {"sigma -1", [](SyntheticConfig& c) { c.instruments[0].sigma = -1; },
       [](SyntheticConfig& c) { c.instruments[0].sigma = 0; }},
      {"sweeps and refills below 0",
       [](SyntheticConfig& c) {
         c.sweep_probability = -0.5;
         c.refill_probability = -1;
       },
       [](SyntheticConfig& c) {
         c.sweep_probability = 0;
         c.refill_probability = 0;
       }},
      {"lot 0", [](SyntheticConfig& c) { c.instruments[0].instrument.lot_units = 0; },
       [](SyntheticConfig& c) { c.instruments[0].instrument.lot_units = 1; }},
  };
  for (bool orders : {false, true})
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (orders ? ", book of orders" : ", book of levels"));
      SyntheticConfig a = small_config(orders, 2);
      a.max_steps = 2000;
      SyntheticConfig b = a;
      k.out_of_range(a);
      k.stand_in(b);
      SyntheticFeed fa(a), fb(b);
      const auto da = test::run_and_drain(fa, slots_of(a));
      const auto db = test::run_and_drain(fb, slots_of(b));
      ASSERT_TRUE(da.result);
      ASSERT_EQ(da.events.size(), db.events.size());
      for (size_t e = 0; e < da.events.size(); ++e)
        ASSERT_EQ(std::memcmp(&da.events[e], &db.events[e], sizeof(MarketEvent)), 0) << "event " << e;
    }
}

// A touch held to two ticks a step moves by its makers alone: with no takers' trades a
// step, such a book prints nothing while its touch moves. A practice instrument, whose
// touch follows its path further, prints each move.
TEST(SyntheticFeed, ATouchHeldToTwoTicksMovesWithoutPrints) {
  for (bool own_limit : {false, true}) {
    SCOPED_TRACE(own_limit ? "a move limit of its own" : "two ticks a step");
    SyntheticConfig c = small_config(false, 2);
    c.trades_per_step = 0;
    c.max_steps = 4000;
    if (!own_limit)
      for (auto& spec : c.instruments) spec.move_limit = 0;
    SyntheticFeed feed(c);
    const auto d = test::run_and_drain(feed, slots_of(c));
    ASSERT_TRUE(d.result);
    size_t trades = 0;
    std::map<uint32_t, std::pair<int64_t, int64_t>> bid_range;  // lowest and highest bid level seen
    for (const MarketEvent& e : d.events) {
      trades += e.kind() == MarketEventKind::Trade;
      if (e.kind() == MarketEventKind::BookLevel && e.side() == 0 && e.qty > 0 && e.seq > 0) {
        auto [it, fresh] = bid_range.try_emplace(e.slot(), e.price, e.price);
        it->second = {std::min(it->second.first, e.price), std::max(it->second.second, e.price)};
      }
    }
    for (const auto& [slot, r] : bid_range)
      EXPECT_GT(r.second - r.first, 20) << "the touch of slot " << slot << " moved";
    if (own_limit)
      EXPECT_GT(trades, 1000u);
    else
      EXPECT_EQ(trades, 0u);
  }
}

// A price path that falls to the bottom of the grid keeps every level on it: a start
// below the book's reach starts there, and the touch never goes lower, so the deepest
// bid stays at 1 tick or above. Starts of 10 and 100 ticks, a wild path, books of depth 50.
TEST(SyntheticFeed, PricesAtTheBottomOfTheGridStayOnIt) {
  for (bool orders : {false, true}) {
      SCOPED_TRACE(orders ? "book of orders" : "book of levels");
      SyntheticConfig c = small_config(orders, 2);
      c.depth = 50;
      c.max_steps = 20'000;
      c.instruments[0].start_price = 10;
      c.instruments[1].start_price = 100;
      for (auto& spec : c.instruments) {
        spec.sigma = 20;
        spec.move_limit = 0;
        spec.path = 0;
        spec.basis_sigma = 0;
      }
      SyntheticFeed feed(c);
      const auto d = test::run_and_drain(feed, slots_of(c));
      ASSERT_TRUE(d.result);
      std::map<uint32_t, int64_t> lowest;
      for (const MarketEvent& e : d.events) {
        const auto kind = e.kind();
        if (kind == MarketEventKind::FeedStatus || kind == MarketEventKind::ClearBook ||
            kind == MarketEventKind::SnapshotBegin || kind == MarketEventKind::SnapshotEnd)
          continue;
        auto [it, fresh] = lowest.try_emplace(e.slot(), e.price);
        it->second = std::min(it->second, e.price);
      }
      for (uint32_t slot : {1u, 2u}) {
        EXPECT_GE(lowest[slot], 1) << "slot " << slot;
        EXPECT_LE(lowest[slot], 3) << "slot " << slot << ": the path reaches the bottom of the grid";
      }
    }
}

// Weights share the steps out through the alias table; zero weights share them evenly.
// A held run stops before its first step past the holder's mark, with every event
// before it delivered, says where it stands, and goes on to the same stream an
// unheld run gives once the mark moves on.
TEST(SyntheticFeed, HeldRunStopsAtTheMarkAndGoesOnWhenItMoves) {
  SyntheticConfig c = small_config(false, 2);
  SyntheticFeed plain(c);
  const auto whole = test::run_and_drain(plain, slots_of(c));
  ASSERT_TRUE(whole.result);
  auto gate = std::make_shared<SyntheticStartGate>();
  gate->stretch_ns = 250'000'000;  // two stretches: a quarter of the run
  gate->stretches = 2;
  gate->open = true;
  const int64_t mark = c.virtual_start_ns + 500'000'000;
  c.start_gate = gate;
  SyntheticFeed held(c);
  std::atomic<bool> moved{false};
  std::atomic<size_t> past_mark_before_move{0};
  std::thread holder([&] {
    while (gate->held.load() != 2) std::this_thread::yield();
    moved = true;
    gate->stretch_ns = 0;
  });
  StopFlag stop{0};
  const auto d = test::run_and_drain(held, slots_of(c), stop, [&](const core::MarketEvent& e) {
    if (e.ts_recv > mark && !moved) ++past_mark_before_move;
  });
  holder.join();
  ASSERT_TRUE(d.result);
  EXPECT_EQ(past_mark_before_move, 0u);
  ASSERT_EQ(d.events.size(), whole.events.size());
  for (size_t k = 0; k < d.events.size(); ++k)
    ASSERT_EQ(std::memcmp(&d.events[k], &whole.events[k], sizeof d.events[k]), 0) << "event " << k;
}

TEST(SyntheticFeed, InstrumentSelectionFollowsWeights) {
  struct Case {
    std::array<double, 3> weights;
    std::array<double, 3> share;
  };
  const Case cases[] = {{{1, 2, 5}, {0.125, 0.25, 0.625}}, {{0, 0, 0}, {1 / 3., 1 / 3., 1 / 3.}}};
  for (const Case& k : cases) {
    SyntheticConfig c = small_config(false, 3);
    c.max_steps = 24000;
    c.trades_per_step = 0;
    for (size_t i = 0; i < 3; ++i) c.instruments[i].weight = k.weights[i];
    SyntheticFeed feed(c);
    std::map<uint32_t, uint64_t> steps;
    auto d = test::run_and_drain(feed, slots_of(c));
    for (const MarketEvent& e : d.events)
      if ((e.flags() & core::kFlagEndOfBatch) && e.seq > 0) steps[e.slot()] = std::max(steps[e.slot()], e.seq);
    uint64_t total = 0;
    for (auto& [s, n] : steps) total += n;
    // Steps without events deliver nothing; most steps churn, so the seq count
    // of each instrument stands in for its share.
    for (uint32_t s = 1; s <= 3; ++s) EXPECT_NEAR(double(steps[s]) / double(total), k.share[s - 1], 0.02);
  }
}

struct FakeClock {
  int64_t now = 1'700'000'000'000'000'000;
  int64_t stall_at_step_call = -1;
  int64_t calls = 0;
  static int64_t read(void* p) {
    auto* c = static_cast<FakeClock*>(p);
    c->now += 1000;  // every look at the clock costs a microsecond
    if (++c->calls == c->stall_at_step_call) c->now += 3'000'000'000;
    return c->now;
  }
  static void sleep(void* p, int64_t ns) { static_cast<FakeClock*>(p)->now += ns; }
};

// Content on the live clock equals the virtual clock's; only the times differ.
TEST(SyntheticFeed, LiveClockGivesTheSameStream) {
  for (bool orders : {false, true}) {
    SyntheticConfig c = small_config(orders, 2);
    c.max_steps = 1500;
    SyntheticFeed virt(c);
    c.virtual_clock = false;
    FakeClock clock;
    SyntheticFeed live(c, SyntheticClockHooks{&FakeClock::read, &FakeClock::sleep, &clock});
    auto dv = test::run_and_drain(virt, slots_of(c));
    auto dl = test::run_and_drain(live, slots_of(c));
    ASSERT_TRUE(dl.result);
    ASSERT_EQ(dv.events.size(), dl.events.size());
    for (size_t k = 0; k < dv.events.size(); ++k) {
      MarketEvent a = dv.events[k], b = dl.events[k];
      a.ts_exch = a.ts_recv = b.ts_exch = b.ts_recv = 0;
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "event " << k;
    }
  }
}

// The live clock sleeps until 30 us before each step is due and spins only the rest:
// with steps 1 ms apart (less than the 2 ms below which a spin would take over) the
// feed sleeps before nearly every step, never past its due time, and looks at the
// clock a few dozen times a step, not a thousand.
TEST(SyntheticFeed, LiveClockSleepsUntilJustBeforeEachStep) {
  SyntheticConfig c = small_config(false, 1);
  c.virtual_clock = false;
  c.steps_per_second = 1000;
  c.max_steps = 300;
  struct Clock : FakeClock {
    int64_t sleeps = 0, overslept = 0;
    int64_t start = now + 1000;  // the feed's first look at the clock, its start
    static void sleep(void* p, int64_t ns) {
      auto* k = static_cast<Clock*>(p);
      const int64_t before = k->now;
      k->now += ns;
      ++k->sleeps;
      // The steps fall due every millisecond after the start.
      const int64_t due = k->start + ((before - k->start) / 1'000'000 + 1) * 1'000'000;
      if (k->now > due - 30'000 + 1'000) ++k->overslept;
    }
  } clock;
  SyntheticFeed live(c, SyntheticClockHooks{&FakeClock::read, &Clock::sleep, &clock});
  auto d = test::run_and_drain(live, slots_of(c));
  ASSERT_TRUE(d.result);
  EXPECT_GE(clock.sleeps, 290);
  EXPECT_EQ(clock.overslept, 0);
  EXPECT_LT(clock.calls, 300 * 60) << "clock reads: a spin of 30 us is some 30 reads of this clock";
}

// A stop seen while the live clock waits for a step still lets that step run, stamped
// when the stop was seen, and the run ends after it with the stopped status.
TEST(SyntheticFeed, ALiveStopSeenWhileWaitingEndsAfterThatStep) {
  SyntheticConfig c = small_config(false, 1);
  c.virtual_clock = false;
  c.steps_per_second = 1000;
  c.max_steps.reset();
  struct Clock : FakeClock {
    StopFlag* stop = nullptr;
    int64_t stopped_at = 0;
    static void sleep(void* p, int64_t ns) {
      auto* k = static_cast<Clock*>(p);
      k->now += ns / 2;  // woken half way by the stop
      k->stopped_at = k->now;
      k->stop->store(1);
    }
  } clock;
  StopFlag stop{0};
  clock.stop = &stop;
  SyntheticFeed live(c, SyntheticClockHooks{&FakeClock::read, &Clock::sleep, &clock});
  auto d = test::run_and_drain(live, slots_of(c), stop, [](const MarketEvent&) {});
  ASSERT_TRUE(d.result);
  EXPECT_EQ(d.words[kWordMessagesIn], 1u);
  size_t step_events = 0;
  for (const MarketEvent& e : d.events)
    if (e.seq == 1) {
      ++step_events;
      EXPECT_EQ(e.ts_recv, clock.stopped_at + 1000) << "the step carries the time the stop was seen";
    }
  EXPECT_GT(step_events, 0u);
  ASSERT_FALSE(d.events.empty());
  EXPECT_EQ(d.events.back().kind(), MarketEventKind::FeedStatus);
  EXPECT_EQ(d.events.back().id, 8u);
}

// A step limit of 0 gives the opening books and the stopped status on both clocks, no
// step: the limit is looked at before every step.
TEST(SyntheticFeed, NoStepsGiveTheBooksAndTheEndOnBothClocks) {
  for (bool live : {false, true}) {
    SCOPED_TRACE(live ? "live clock" : "virtual clock");
    SyntheticConfig c = small_config(false, 2);
    c.max_steps = 0;
    c.virtual_clock = !live;
    FakeClock clock;
    SyntheticFeed feed(c,
                       live ? SyntheticClockHooks{&FakeClock::read, &FakeClock::sleep, &clock} : SyntheticClockHooks{});
    auto d = test::run_and_drain(feed, slots_of(c));
    ASSERT_TRUE(d.result);
    EXPECT_EQ(d.words[kWordMessagesIn], 0u);
    // Per instrument: status 1, clear, begin, 2 x depth levels, end, status 4; then the
    // stopped status reaches both slots.
    ASSERT_EQ(d.events.size(), 2 * (2 * size_t(c.depth) + 5) + 2);
    for (const MarketEvent& e : d.events) EXPECT_EQ(e.seq, 0u);
    EXPECT_EQ(d.events.back().id, 8u);
    if (!live) EXPECT_EQ(d.events.back().ts_recv, c.virtual_start_ns);
  }
}

// A thread stalled past a second resumes pacing from now, with no backlog burst.
TEST(SyntheticFeed, LiveClockRestartsAfterAStall) {
  SyntheticConfig c = small_config(false, 1);
  c.virtual_clock = false;
  c.steps_per_second = 1000;
  c.max_steps = 200;
  c.trades_per_step = 0;
  FakeClock clock;
  clock.stall_at_step_call = 300;
  SyntheticFeed live(c, SyntheticClockHooks{&FakeClock::read, &FakeClock::sleep, &clock});
  auto d = test::run_and_drain(live, slots_of(c));
  std::vector<int64_t> times;
  for (const MarketEvent& e : d.events)
    if ((e.flags() & core::kFlagEndOfBatch) && e.seq > 0) times.push_back(e.ts_recv);
  ASSERT_GT(times.size(), 150u);
  int big_gaps = 0;
  for (size_t k = 1; k < times.size(); ++k) {
    const int64_t gap = times[k] - times[k - 1];
    EXPECT_GE(gap, 900'000) << "no burst of steps after the stall, step " << k;
    if (gap > 1'000'000'000) ++big_gaps;
  }
  EXPECT_EQ(big_gaps, 1);
}

// How one instrument's market moved, taken from the events alone: the last trade
// price of every simulated minute, the high and low of every hour, and at the start
// of every step whether the best ask was one tick above the best bid.
struct MarketShape {
  int64_t start_ns = 0;
  int64_t base = 0;               // the start price, ticks
  std::vector<int64_t> bid, ask;  // level sizes at base - half ... base + half
  int64_t half = 0;
  int64_t best_bid = 0, best_ask = 0;
  uint64_t seq = 0;
  uint64_t steps = 0, one_tick = 0;
  int64_t last = 0;
  uint64_t trades = 0;
  std::vector<int64_t> closes;                     // minute by minute
  std::vector<std::pair<int64_t, int64_t>> hours;  // low, high
  bool outside = false;                            // a price left the tracked band

  // Tracks the book within `band` of the start price either side.
  MarketShape(int64_t start, int64_t price, double band = 0.1)
      : start_ns(start), base(price), half(int64_t(double(price) * band) + 64) {
    bid.assign(size_t(2 * half + 1), 0);
    ask.assign(size_t(2 * half + 1), 0);
    best_bid = price - half + 1;
    best_ask = price + half - 1;
  }
  size_t at(int64_t p) const { return size_t(p - base + half); }
  bool inside(int64_t p) const { return p > base - half && p < base + half; }
  void on(const MarketEvent& e) {
    if (e.seq != seq && e.seq != 0) {
      // A new step: the book as the previous one left it.
      seq = e.seq;
      if (steps++ > 0 && best_ask - best_bid == 1) ++one_tick;
    }
    if (e.kind() == MarketEventKind::BookLevel) {
      if (!inside(e.price)) return void(outside = true);
      const int64_t p = e.price, q = std::max<int64_t>(e.qty, 0);
      if (e.side() == 0) {
        bid[at(p)] = q;
        if (q > 0) best_bid = std::max(best_bid, p);
        while (inside(best_bid) && bid[at(best_bid)] == 0) --best_bid;
      } else {
        ask[at(p)] = q;
        if (q > 0) best_ask = std::min(best_ask, p);
        while (inside(best_ask) && ask[at(best_ask)] == 0) ++best_ask;
      }
    }
    if (e.kind() != MarketEventKind::Trade) return;
    ++trades;
    const size_t minute = size_t((e.ts_recv - start_ns) / 60'000'000'000);
    while (closes.size() < minute) closes.push_back(last != 0 ? last : e.price);
    const size_t hour = minute / 60;
    if (hours.size() <= hour) hours.resize(hour + 1, {e.price, e.price});
    hours[hour] = {std::min(hours[hour].first, e.price), std::max(hours[hour].second, e.price)};
    last = e.price;
  }
  double minute_sd() const {
    std::vector<double> r;
    for (size_t k = 1; k < closes.size(); ++k) r.push_back(std::log(double(closes[k]) / double(closes[k - 1])));
    double m = 0, v = 0;
    for (double x : r) m += x;
    m /= double(r.size());
    for (double x : r) v += (x - m) * (x - m);
    return std::sqrt(v / double(r.size()));
  }
  // The widest range of a whole hour, as a share of the start price.
  double hour_range() const {
    double w = 0;
    for (auto [lo, hi] : hours) w = std::max(w, double(hi - lo) / double(base));
    return w;
  }
  double range() const {
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (auto [l, h] : hours) lo = std::min(lo, l), hi = std::max(hi, h);
    return double(hi - lo) / double(base);
  }
};

// Runs `c` on its virtual clock and takes the shape of every instrument's market.
std::map<uint32_t, MarketShape> market_shapes(const SyntheticConfig& c) {
  std::map<uint32_t, MarketShape> out;
  for (const auto& spec : c.instruments)
    out.emplace(spec.instrument.id, MarketShape(c.virtual_start_ns, int64_t(spec.start_price)));
  // Each shape by its slot: an hour of BTC is over a hundred million events, and the
  // feed waits for this reader.
  std::vector<MarketShape*> by_slot;
  for (auto& [slot, shape] : out) {
    if (by_slot.size() <= slot) by_slot.resize(slot + 1, nullptr);
    by_slot[slot] = &shape;
  }
  SyntheticFeed feed(c);
  StopFlag stop{0};
  bool unknown = false;
  auto d = test::run_and_drain(
      feed, slots_of(c), stop,
      [&](const MarketEvent& e) {
        if (e.slot() < by_slot.size() && by_slot[e.slot()])
          by_slot[e.slot()]->on(e);
        else
          unknown = true;
      },
      false);
  EXPECT_TRUE(d.result);
  EXPECT_FALSE(unknown) << "an event on a slot of no instrument";
  return out;
}

// The practice market looks like a liquid crypto market: a minute moves about
// 0.05 % of the price, an hour a few tenths of a percent, the spread is one tick
// nearly all the time, and no tick is coarser than 0.01 % of the price (the
// sample days: SampleDaysEndOnTheirLastStep). Measured on the feed's own virtual
// clock at the practice step rate (400 steps a second for each instrument), seeds
// fixed: BTCUSDT for one simulated hour, the cheap coins for ten minutes.
TEST(SyntheticFeed, PracticeMarketMovesLikeALiquidMarket) {
  std::vector<std::string_view> btc = {"BTCUSDT"}, xrp = {"XRPUSDT"};
  SyntheticConfig hour = synthetic_practice_config(btc);
  hour.virtual_clock = true;
  hour.max_steps = uint64_t(hour.steps_per_second * 3600);
  SyntheticConfig cheap = synthetic_practice_config(xrp);
  // A symbol whose last live price was 0.1234 keeps it on a finer grid.
  cheap.instruments.push_back(synthetic_practice_instrument("DOGEUSDT", 2, 12));
  cheap.steps_per_second = 400.0 * 2;
  cheap.virtual_clock = true;
  cheap.max_steps = uint64_t(cheap.steps_per_second * 600);
  EXPECT_EQ(hour.instruments[0].start_price, 6'500'000u);  // 65,000.00
  EXPECT_EQ(hour.instruments[0].instrument.price_exp, 2);
  EXPECT_EQ(cheap.instruments[0].start_price, 1'000'000u);  // 1.000000
  EXPECT_EQ(cheap.instruments[0].instrument.price_exp, 6);
  EXPECT_EQ(cheap.instruments[1].start_price, 1'200'000u);  // 0.1200000
  EXPECT_EQ(cheap.instruments[1].instrument.price_exp, 7);
  for (const SyntheticConfig* c : {&hour, &cheap})
    for (const auto& spec : c->instruments)
      EXPECT_LE(1.0 / double(spec.start_price), 0.0001) << "one tick of " << spec.instrument.symbol.view();
  const auto hour_shapes = market_shapes(hour);
  const auto cheap_shapes = market_shapes(cheap);
  const struct Row {
    const char* name;
    const MarketShape& shape;
    double minute_lo, minute_hi;  // standard deviation of the 1-minute log returns
    double range_lo, range_hi;    // high to low of the whole run, share of the price
  } rows[] = {
      {"BTCUSDT, one hour", hour_shapes.at(1), 0.0003, 0.0008, 0.002, 0.03},
      {"XRPUSDT, ten minutes", cheap_shapes.at(1), 0.0003, 0.0008, 0.0005, 0.01},
      {"DOGEUSDT at 0.1234, ten minutes", cheap_shapes.at(2), 0.0003, 0.0008, 0.0005, 0.01},
  };
  for (const Row& r : rows) {
    const MarketShape& m = r.shape;
    const double minute = m.minute_sd(), range = m.range();
    const double one_tick = double(m.one_tick) / double(m.steps - 1);
    std::printf("%-32s 1-minute sd %.4f %%, range %.3f %%, one-tick spread %.1f %% of %llu steps\n", r.name,
                minute * 100, range * 100, one_tick * 100, (unsigned long long)m.steps);
    EXPECT_FALSE(m.outside) << r.name;
    EXPECT_GE(minute, r.minute_lo) << r.name;
    EXPECT_LE(minute, r.minute_hi) << r.name;
    EXPECT_GE(range, r.range_lo) << r.name;
    EXPECT_LE(range, r.range_hi) << r.name;
    EXPECT_GE(one_tick, 0.8) << r.name;
    // About 140 prints a second of takers (0.35 a step) and one for each move of the
    // touch (most of its 400 steps), a busy liquid market.
    const double per_second = double(m.trades) / (double(m.steps) / 400.0);
    EXPECT_GE(per_second, 300) << r.name;
    EXPECT_LE(per_second, 700) << r.name;
  }
}

// The tester's sample days: 1,490,400 steps of 0.2 s from 2024-10-04.
TEST(SyntheticFeed, SampleDaysEndOnTheirLastStep) {
  SyntheticFeed feed(synthetic_sample_day_config());
  EXPECT_TRUE(feed.virtual_clock());
  EXPECT_EQ(feed.clock_rate_permille(), 0u);
  MarketEvent last;
  StopFlag stop{0};
  MarketShape shape(feed.config().virtual_start_ns, int64_t(feed.config().instruments[0].start_price));
  auto d = test::run_and_drain(
      feed, {1}, stop,
      [&](const MarketEvent& e) {
        last = e;
        shape.on(e);
      },
      false);
  ASSERT_TRUE(d.result);
  // A quiet market that still moves every day, the spread one tick nearly all the
  // time (the first three whole days; the days start at midnight).
  EXPECT_FALSE(shape.outside);
  const double one_tick = double(shape.one_tick) / double(shape.steps - 1);
  for (size_t day = 0; day < 3; ++day) {
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (size_t h = 24 * day; h < 24 * day + 24; ++h)
      lo = std::min(lo, shape.hours.at(h).first), hi = std::max(hi, shape.hours.at(h).second);
    std::printf("sample day %zu: %.2f to %.2f\n", day + 1, double(lo) / 100, double(hi) / 100);
    EXPECT_LT(lo, hi) << "day " << day + 1;
  }
  std::printf("sample days: 1-minute sd %.4f %%, one-tick spread %.1f %%\n", shape.minute_sd() * 100, one_tick * 100);
  EXPECT_GT(shape.minute_sd(), 0.0);
  EXPECT_GE(one_tick, 0.8);
  EXPECT_EQ(last.kind(), MarketEventKind::FeedStatus);
  EXPECT_EQ(last.id, 8u);
  EXPECT_EQ(last.ts_recv, 1728298080000000000);
  EXPECT_EQ(d.words[kWordMessagesIn], 1'490'400u);
  EXPECT_EQ(d.words[kWordLastMessageNs], 1728298080000000000u);
}

// The starter layout's ten practice instruments: BTC on three venues, ETH on three, SOL
// on two, XRP and BNB alone.
const std::vector<std::string_view> kStarterSymbols = {"BTCUSDT",  "ETHUSDT",  "SOLUSDT",  "XRPUSDT", "BNBUSDT",
                                                       "BTC-PERP", "ETH-PERP", "SOL-PERP", "BTCUSDT", "ETHUSDT"};
// The pairs of one coin on two venues, by instrument index.
const std::pair<size_t, size_t> kSameCoinPairs[] = {{0, 5}, {0, 8}, {5, 8}, {1, 6}, {1, 9}, {6, 9}, {2, 7}};

// The touch of every instrument once a second of simulated time (a mid price half a tick
// above the best bid), for `seconds` from the start. Coin paths are followed apart from
// the books (PracticePathsAreTheFeedsTouch checks that they are the feed's touch); a path
// of its own draws on its instrument's stream between the books' draws, so its one
// instrument's touch is read from the whole feed's book: the best bid, or the best ask
// less a tick where a trade emptied the bid.
std::vector<std::vector<double>> mids_each_second(const SyntheticConfig& c, size_t seconds) {
  const auto per_second = uint64_t(c.steps_per_second);
  if (!c.coin_paths) {
    const int64_t start = int64_t(std::max<uint64_t>(c.instruments.at(0).start_price, c.depth));
    std::vector<std::vector<double>> out(1, std::vector<double>{double(start) + 0.5});
    SyntheticConfig run = c;
    run.max_steps = seconds * per_second;
    SyntheticFeed feed(run);
    MarketShape shape(run.virtual_start_ns, start);
    uint64_t steps = 0;
    StopFlag stop{0};
    auto d = test::run_and_drain(
        feed, {c.instruments[0].instrument.id}, stop,
        [&](const MarketEvent& e) {
          shape.on(e);
          if (e.seq == 0 || !(e.flags() & core::kFlagEndOfBatch)) return;
          if (++steps % per_second == 0)
            out[0].push_back(double(std::max(shape.best_bid, shape.best_ask - 1)) + 0.5);
        },
        false);
    EXPECT_TRUE(d.result);
    EXPECT_FALSE(shape.outside);
    EXPECT_EQ(out[0].size(), seconds + 1);
    return out;
  }
  SyntheticPaths paths(c);
  std::vector<std::vector<double>> out(paths.size(), std::vector<double>(seconds + 1));
  for (size_t t = 0; t <= seconds; ++t) {
    for (size_t k = 0; k < paths.size(); ++k) out[k][t] = double(paths.best_bid(k)) + 0.5;
    if (t < seconds) paths.advance(per_second);
  }
  return out;
}

// Log returns over `every` seconds from second `from` on, one starting every `stride`
// seconds (the returns overlap when the stride is shorter).
std::vector<double> returns(const std::vector<double>& mid, size_t from, size_t every, size_t stride = 0) {
  std::vector<double> r;
  for (size_t t = from; t + every < mid.size(); t += stride ? stride : every)
    r.push_back(std::log(mid[t + every] / mid[t]));
  return r;
}
double mean_of(const std::vector<double>& x) {
  double m = 0;
  for (double v : x) m += v;
  return m / double(x.size());
}
double sd_of(const std::vector<double>& x) {
  const double m = mean_of(x);
  double v = 0;
  for (double a : x) v += (a - m) * (a - m);
  return std::sqrt(v / double(x.size()));
}
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double ma = mean_of(a), mb = mean_of(b);
  double ab = 0, aa = 0, bb = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    ab += (a[k] - ma) * (b[k] - mb);
    aa += (a[k] - ma) * (a[k] - ma);
    bb += (b[k] - mb) * (b[k] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

// Root mean square: the practice paths have no drift (their tables are centred), so
// their returns are measured around zero. Around the mean of a seed's overlapping hours
// the hours' spread reads about 0.85 of itself over four hours of a seed and 0.75 over
// two, as if the path were pulled.
double rms_of(const std::vector<double>& x) {
  double a = 0;
  for (double v : x) a += v * v;
  return std::sqrt(a / double(x.size()));
}

// How one instrument's path moved over several seeds, after the first minutes.
struct PathFigures {
  std::vector<double> second, minute, hour;       // returns of every seed, one after the other
  std::vector<double> minutes;                    // 1-minute returns starting every second
  double lag_num = 0, lag_den = 0;                // lag-1 sums of the 5-minute returns within each seed
  double second_lag_num = 0, second_lag_den = 0;  // the same of the 1-second returns
  double fastest = 0;                             // the largest move of a second, ticks
  void add_seed(const std::vector<double>& mid, size_t from) {
    // The hours and the 5-minute returns start every minute: overlapping returns
    // estimate the same spread and memory with less sampling noise than returns one
    // after another (a 5-minute return pairs with the one starting where it ends).
    const auto m = returns(mid, from, 60), f = returns(mid, from, 300, 60), h = returns(mid, from, 3600, 60);
    const auto s = returns(mid, from, 1), ms = returns(mid, from, 60, 1);
    second.insert(second.end(), s.begin(), s.end());
    minute.insert(minute.end(), m.begin(), m.end());
    minutes.insert(minutes.end(), ms.begin(), ms.end());
    hour.insert(hour.end(), h.begin(), h.end());
    for (size_t k = 0; k + 5 < f.size(); ++k) {
      lag_num += f[k] * f[k + 5];
      lag_den += f[k] * f[k];
    }
    for (size_t k = 0; k + 1 < s.size(); ++k) second_lag_num += s[k] * s[k + 1];
    for (double v : s) second_lag_den += v * v;
    for (size_t t = from; t + 1 < mid.size(); ++t) fastest = std::max(fastest, std::abs(mid[t + 1] - mid[t]));
  }
  double variance_ratio() const { return rms_of(hour) / (rms_of(minute) * std::sqrt(60.0)); }
  // The variance of a minute over that of sixty seconds: 1 for a walk without memory.
  double minute_to_seconds() const {
    const double m = rms_of(minutes), s = rms_of(second);
    return m * m / (60 * s * s);
  }
  double five_minute_autocorrelation() const { return lag_num / lag_den; }
  double second_autocorrelation() const { return second_lag_num / second_lag_den; }
  // The largest move of a second in standard deviations of a second's moves.
  double fastest_in_sd() const {
    double a = 0;
    for (double v : second) a = std::max(a, std::abs(v));
    return a / sd_of(second);
  }
  double mean_hour_move() const {
    double a = 0;
    for (double v : hour) a += std::abs(v);
    return a / double(hour.size());
  }
};

// The practice market wanders as a liquid market does, for hours and not only for its
// first minutes, and one coin is one market on every venue. Eight seeds (the practice
// seed and the seven after it) of the starter's ten instruments, four hours each after
// the first ten minutes (the basis of a coin's venues, with a half-life of two minutes,
// has settled by then), on the feed's virtual clock at the practice step rate. Per
// instrument: the 1-hour moves are as large as sixty independent minutes make them
// (the ratio of their root mean squares 0.7 to 1.3; a path pulled back to a level gives
// about 0.3), 5-minute returns carry no memory (lag-1 autocorrelation within 0.1; a pull
// gives -0.3), and an hour moves a few tenths of a percent on average. The hours are
// what the ratio's confidence rests on: a seed's hours vary by 0.2 to 0.45 in it, so
// fewer than thirty-two of them leave an instrument's ratio within a few hundredths of a
// bound (three hours a seed put SOL's at 1.23).
// The touch keeps up with its path second by second: 1-second returns without memory
// (lag-1 within 0.05, a minute's variance 0.85 to 1.15 of sixty seconds'; a touch that
// trails its path gives +0.16 and 1.33) and a second's move as large as the path's tails
// make it (the largest at least 3.5 standard deviations; a touch held to two ticks a
// step reaches 2.5).
// Per pair of one coin on two venues: a mean gap of at most 0.05 % of the price, at
// most 0.3 % at any second, and 1-minute returns that correlate above 0.9.
TEST(SyntheticFeed, PracticePathsWanderLikeALiquidMarket) {
  constexpr size_t kSeeds = 8, kSettle = 600, kSeconds = kSettle + 4 * 3600;
  std::vector<PathFigures> figures(kStarterSymbols.size());
  struct PairFigures {
    double gap_sum = 0, gap_max = 0;
    size_t samples = 0;
    std::vector<double> a, b;  // 1-minute returns of both sides
  };
  std::vector<PairFigures> pairs(std::size(kSameCoinPairs));
  const SyntheticConfig practice = synthetic_practice_config(kStarterSymbols);
  for (uint64_t seed = 20260927; seed < 20260927 + kSeeds; ++seed) {
    SyntheticConfig c = practice;
    c.seed = seed;
    const auto mids = mids_each_second(c, kSeconds);
    for (size_t k = 0; k < mids.size(); ++k) figures[k].add_seed(mids[k], kSettle);
    for (size_t p = 0; p < pairs.size(); ++p) {
      const auto& [i, j] = kSameCoinPairs[p];
      PairFigures& f = pairs[p];
      // The start prices of one coin are the same here, so the gap is the mids' ratio.
      for (size_t t = kSettle; t <= kSeconds; ++t) {
        const double gap = std::abs(mids[i][t] / mids[j][t] - 1);
        f.gap_sum += gap;
        f.gap_max = std::max(f.gap_max, gap);
        ++f.samples;
      }
      const auto ra = returns(mids[i], kSettle, 60), rb = returns(mids[j], kSettle, 60);
      f.a.insert(f.a.end(), ra.begin(), ra.end());
      f.b.insert(f.b.end(), rb.begin(), rb.end());
    }
  }
  const double steps_each = practice.steps_per_second / double(practice.instruments.size());
  for (size_t k = 0; k < figures.size(); ++k) {
    const PathFigures& f = figures[k];
    const std::string name = std::string(kStarterSymbols[k]) + " #" + std::to_string(k + 1);
    const double ratio = f.variance_ratio(), ac = f.five_minute_autocorrelation(), hour = f.mean_hour_move();
    const double ac1 = f.second_autocorrelation(), seconds = f.minute_to_seconds(), tail = f.fastest_in_sd();
    std::printf(
        "%-12s 1-minute sd %.4f %%, ratio 1 h / (1 min x sqrt 60) %.3f, 5-minute lag-1 %+.3f, mean 1-hour "
        "move %.3f %%\n",
        name.c_str(), sd_of(f.minute) * 100, ratio, ac, hour * 100);
    std::printf(
        "%-12s 1-second lag-1 %+.3f, 1-minute variance / 60 1-second %.3f, fastest second %.0f ticks (%.1f sd)\n",
        name.c_str(), ac1, seconds, f.fastest, tail);
    EXPECT_GE(sd_of(f.minute), 0.0003) << name;
    EXPECT_LE(sd_of(f.minute), 0.0008) << name;
    EXPECT_GE(ratio, 0.7) << name;
    EXPECT_LE(ratio, 1.3) << name;
    EXPECT_LE(std::abs(ac), 0.1) << name;
    EXPECT_GE(hour, 0.002) << name << ": a random walk of 0.05 % a minute moves about 0.3 % an hour";
    EXPECT_LE(hour, 0.006) << name;
    EXPECT_LE(std::abs(ac1), 0.05) << name << ": the touch trails its path";
    EXPECT_GE(seconds, 0.85) << name;
    EXPECT_LE(seconds, 1.15) << name;
    EXPECT_GE(tail, 3.5) << name << ": the touch cannot follow the path's fast seconds";
    // Where the path's fast seconds go further than two ticks a step could take the
    // touch (BTC's seconds move about 420 ticks), the touch goes there too. The busiest
    // second of a run gives an instrument about a fifth more than its 400 steps.
    const double second_sd_ticks = sd_of(f.second) * double(practice.instruments[k].start_price);
    const double two_ticks_a_step = 2 * 1.25 * steps_each;
    if (4 * second_sd_ticks > two_ticks_a_step) EXPECT_GT(f.fastest, two_ticks_a_step) << name;
  }
  for (size_t p = 0; p < pairs.size(); ++p) {
    const PairFigures& f = pairs[p];
    const auto& [i, j] = kSameCoinPairs[p];
    const std::string name = std::string(kStarterSymbols[i]) + " #" + std::to_string(i + 1) + " and " +
                             std::string(kStarterSymbols[j]) + " #" + std::to_string(j + 1);
    const double mean_gap = f.gap_sum / double(f.samples), corr = correlation(f.a, f.b);
    std::printf("%-28s mean gap %.4f %%, largest %.4f %%, 1-minute correlation %.3f\n", name.c_str(), mean_gap * 100,
                f.gap_max * 100, corr);
    EXPECT_LE(mean_gap, 0.0005) << name;
    EXPECT_LE(f.gap_max, 0.003) << name;
    EXPECT_GT(corr, 0.9) << name;
  }
}

// The strategy tester's sample days wander too: over eight seeds of their three and a
// half days, 1-hour moves as large as sixty minutes make them and 5-minute and 1-second
// returns without memory, as far as their 5 steps a second resolve it; every day moves.
TEST(SyntheticFeed, SampleDayPathsAreNotPinned) {
  PathFigures f;
  std::vector<double> day_ranges;
  for (uint64_t seed = 20260926; seed < 20260926 + 8; ++seed) {
    SyntheticConfig c = synthetic_sample_day_config();
    c.seed = seed;
    const auto mids = mids_each_second(c, size_t(*c.max_steps / 5));
    f.add_seed(mids[0], 1800);
    for (size_t day = 0; day < 3; ++day) {
      double lo = 1e300, hi = 0;
      for (size_t t = day * 86400; t < (day + 1) * 86400; ++t)
        lo = std::min(lo, mids[0][t]), hi = std::max(hi, mids[0][t]);
      day_ranges.push_back((hi - lo) / double(c.instruments[0].start_price));
    }
  }
  std::sort(day_ranges.begin(), day_ranges.end());
  const double median_day = day_ranges[day_ranges.size() / 2];
  std::printf("sample days, 8 seeds: ratio %.3f, 5-minute lag-1 %+.3f, 1-second lag-1 %+.3f, median day %.3f %%\n",
              f.variance_ratio(), f.five_minute_autocorrelation(), f.second_autocorrelation(), median_day * 100);
  // Their touch keeps up with the path second by second (a touch that trails its path
  // makes each second's return remember the last one's).
  EXPECT_LE(std::abs(f.second_autocorrelation()), 0.05);
  EXPECT_GE(f.variance_ratio(), 0.7);
  EXPECT_LE(f.variance_ratio(), 1.3);
  EXPECT_LE(std::abs(f.five_minute_autocorrelation()), 0.1);
  EXPECT_GT(median_day, 0.0);
}

// The paths the statistics follow are the full feed's touch: the same instrument moves
// at every step, and the book rebuilt from the feed's events keeps its best bid at or
// below the path's and its best ask above it, within a few ticks (a trade may have
// emptied the touch until the next move refills it).
TEST(SyntheticFeed, PracticePathsAreTheFeedsTouch) {
  SyntheticConfig c = synthetic_practice_config(kStarterSymbols);
  c.virtual_clock = true;
  c.max_steps = 40'000;
  SyntheticPaths paths(c);
  std::vector<MarketShape> shapes;
  for (const auto& spec : c.instruments) shapes.emplace_back(c.virtual_start_ns, int64_t(spec.start_price), 0.01);
  SyntheticFeed feed(c);
  StopFlag stop{0};
  uint64_t steps = 0, far = 0;
  std::string wrong;
  auto d = test::run_and_drain(
      feed, slots_of(c), stop,
      [&](const MarketEvent& e) {
        if (e.kind() == MarketEventKind::FeedStatus) return;
        shapes[e.slot() - 1].on(e);
        if (!(e.flags() & core::kFlagEndOfBatch) || e.seq == 0) return;
        // The end of a step: the paths take the same step.
        const size_t k = paths.step();
        ++steps;
        if (k != e.slot() - 1 && wrong.empty()) wrong = "step " + std::to_string(steps) + " moved another instrument";
        const MarketShape& m = shapes[k];
        const int64_t bid = paths.best_bid(k);
        if ((m.best_bid > bid || m.best_ask <= bid) && wrong.empty())
          wrong = "step " + std::to_string(steps) + ": the book's touch lies outside the path's";
        far += bid - m.best_bid > 4 || m.best_ask - bid > 5;
      },
      false);
  ASSERT_TRUE(d.result);
  EXPECT_EQ(wrong, "");
  EXPECT_GT(steps, 39'000u) << "nearly every step emits events";
  EXPECT_LT(double(far) / double(steps), 0.01) << "steps whose book touch is more than a few ticks off the path";
}

// A practice trade is worth about the same on every instrument (a mean and a median
// between $300 and $5,000), BTC's and ETH's ten best levels hold at least $100,000 a
// side, and XRP's tape and DOM show hundreds to thousands of coins. Two simulated
// minutes of the starter's ten instruments, the book rebuilt from the events and read
// once a second.
TEST(SyntheticFeed, PracticeSizesFollowThePrice) {
  SyntheticConfig c = synthetic_practice_config(kStarterSymbols);
  c.virtual_clock = true;
  c.max_steps = uint64_t(c.steps_per_second * 120);
  struct Sizes {
    std::vector<double> trade_dollars, trade_coins, touch_coins, depth_bid, depth_ask;
    int64_t next_second = 0;
  };
  std::vector<MarketShape> shapes;
  std::vector<Sizes> sizes(c.instruments.size());
  for (const auto& spec : c.instruments) shapes.emplace_back(c.virtual_start_ns, int64_t(spec.start_price), 0.01);
  auto dollars = [&](size_t k, int64_t price, int64_t qty) {
    return double(price) / std::pow(10.0, c.instruments[k].instrument.price_exp) * double(qty) / 1e8;
  };
  auto ten_best = [&](size_t k, bool bid) {
    const MarketShape& m = shapes[k];
    double sum = 0;
    int found = 0;
    for (int64_t p = bid ? m.best_bid : m.best_ask; found < 10 && m.inside(p); p += bid ? -1 : 1) {
      const int64_t q = bid ? m.bid[m.at(p)] : m.ask[m.at(p)];
      if (q > 0) sum += dollars(k, p, q), ++found;
    }
    return sum;
  };
  SyntheticFeed feed(c);
  StopFlag stop{0};
  auto d = test::run_and_drain(
      feed, slots_of(c), stop,
      [&](const MarketEvent& e) {
        if (e.kind() == MarketEventKind::FeedStatus) return;
        const size_t k = e.slot() - 1;
        Sizes& z = sizes[k];
        const int64_t second = (e.ts_recv - c.virtual_start_ns) / 1'000'000'000;
        if (second >= z.next_second && second > 0) {
          const MarketShape& m = shapes[k];
          z.depth_bid.push_back(ten_best(k, true));
          z.depth_ask.push_back(ten_best(k, false));
          z.touch_coins.push_back(double(m.bid[m.at(m.best_bid)]) / 1e8);
          z.next_second = second + 1;
        }
        shapes[k].on(e);
        if (e.kind() == MarketEventKind::Trade) {
          z.trade_dollars.push_back(dollars(k, e.price, e.qty));
          z.trade_coins.push_back(double(e.qty) / 1e8);
        }
      },
      false);
  ASSERT_TRUE(d.result);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  for (size_t k = 0; k < sizes.size(); ++k) {
    const Sizes& z = sizes[k];
    const std::string name = std::string(kStarterSymbols[k]) + " #" + std::to_string(k + 1);
    ASSERT_FALSE(shapes[k].outside) << name;
    ASSERT_GT(z.trade_dollars.size(), 1000u) << name;
    const double mean = mean_of(z.trade_dollars), med = median(z.trade_dollars);
    const double bid = mean_of(z.depth_bid), ask = mean_of(z.depth_ask);
    std::printf(
        "%-12s trade worth mean $%.0f, median $%.0f (%.4g coins); ten best levels $%.0f bid, $%.0f ask; "
        "touch %.4g coins\n",
        name.c_str(), mean, med, median(z.trade_coins), bid, ask, median(z.touch_coins));
    EXPECT_GE(mean, 300) << name;
    EXPECT_LE(mean, 5000) << name;
    EXPECT_GE(med, 300) << name;
    EXPECT_LE(med, 5000) << name;
    if (kStarterSymbols[k].starts_with("BTC") || kStarterSymbols[k].starts_with("ETH")) {
      EXPECT_GE(bid, 100'000) << name;
      EXPECT_GE(ask, 100'000) << name;
    }
    if (kStarterSymbols[k].starts_with("XRP")) {
      EXPECT_GE(median(z.trade_coins), 100) << name;
      EXPECT_LT(median(z.trade_coins), 10'000) << name;
      EXPECT_GE(median(z.touch_coins), 100) << name;
      EXPECT_LT(median(z.touch_coins), 20'000) << name;
    }
  }
}

// Where an instrument's last trade stood against its book once a second, and what a
// ladder of 14 one-tick rows centred on the last trade (the starter DOM) showed at looks
// 1.5 s apart. Sampled before the first event past each mark, from the book the events
// build.
struct TouchSamples {
  MarketShape book;
  int64_t start_ns, next_second = 1, next_look_ms = 1500;
  size_t seconds = 0, within = 0, looks = 0, one_sided = 0;
  std::vector<double> distance;  // of the last trade from the mid, ticks
  double volume = 0;             // size traded, units
  TouchSamples(int64_t start, int64_t price, double band) : book(start, price, band), start_ns(start) {}
  void on(const MarketEvent& e) {
    if (e.kind() == MarketEventKind::FeedStatus) return;
    for (; e.ts_recv - start_ns >= next_look_ms * 1'000'000; next_look_ms += 1500) {
      if (book.last == 0) continue;
      ++looks;
      one_sided += book.best_bid < book.last - 6 || book.best_ask > book.last + 7;
    }
    for (; e.ts_recv - start_ns >= next_second * 1'000'000'000; ++next_second) {
      if (book.last == 0) continue;
      ++seconds;
      within += book.last >= book.best_bid - 2 && book.last <= book.best_ask + 2;
      distance.push_back(std::abs(double(book.last) - 0.5 * double(book.best_bid + book.best_ask)));
    }
    book.on(e);
    if (e.kind() == MarketEventKind::Trade) volume += double(e.qty);
  }
  double median_distance() const {
    std::vector<double> d = distance;
    std::sort(d.begin(), d.end());
    return d.empty() ? 0.0 : d[d.size() / 2];
  }
};

// Runs `c` on its virtual clock and samples every instrument's touch.
std::vector<TouchSamples> touch_samples(const SyntheticConfig& c, double band) {
  std::vector<TouchSamples> out;
  for (const auto& spec : c.instruments) out.emplace_back(c.virtual_start_ns, int64_t(spec.start_price), band);
  SyntheticFeed feed(c);
  StopFlag stop{0};
  auto d = test::run_and_drain(
      feed, slots_of(c), stop, [&](const MarketEvent& e) { out[e.slot() - 1].on(e); }, false);
  EXPECT_TRUE(d.result);
  return out;
}

// A trader sees the last trade at the book: the touch moves through trades, so on every
// starter instrument and on the sample days the last trade lies within the touch and two
// ticks in 95 % of seconds or more, a median of at most 2 ticks from the mid, and the
// starter's ladder of 14 one-tick rows around it shows bids and asks at every look (when
// the touch moved without prints, BTC's last trade lay a median 7.5 ticks from the mid,
// outside the touch in 59 % of seconds, and half the looks showed one side). Two minutes
// of the starter, six hours of the sample days.
TEST(SyntheticFeed, PracticeLastTradeStandsAtTheTouch) {
  SyntheticConfig starter = synthetic_practice_config(kStarterSymbols);
  starter.virtual_clock = true;
  starter.max_steps = uint64_t(starter.steps_per_second * 120);
  SyntheticConfig days = synthetic_sample_day_config();
  days.max_steps = 5 * 6 * 3600;
  std::vector<std::pair<std::string, TouchSamples>> all;
  const auto practice = touch_samples(starter, 0.01);
  for (size_t k = 0; k < practice.size(); ++k)
    all.emplace_back(std::string(kStarterSymbols[k]) + " #" + std::to_string(k + 1), practice[k]);
  all.emplace_back("sample days", touch_samples(days, 0.1)[0]);
  for (const auto& [name, t] : all) {
    const double within = double(t.within) / double(t.seconds), median = t.median_distance();
    std::printf(
        "%-12s last trade within the touch +-2 ticks %.1f %% of %zu s, median %.1f ticks from the mid, "
        "%zu of %zu looks one-sided\n",
        name.c_str(), within * 100, t.seconds, median, t.one_sided, t.looks);
    EXPECT_FALSE(t.book.outside) << name;
    EXPECT_GE(t.seconds, 100u) << name;
    EXPECT_GE(within, 0.95) << name;
    EXPECT_LE(median, 2.0) << name;
    EXPECT_GE(t.looks, 40u) << name;
    // The sample days' touch stands more than six ticks from the last print for a moment
    // now and then: a handful of six hours' looks, never one in a thousand.
    if (name == "sample days")
      EXPECT_LE(t.one_sided * 1000, t.looks) << name;
    else
      EXPECT_EQ(t.one_sided, 0u) << name;
  }
}

// The prints that carry the touch are slices, so each coin trades about as much a second
// as it did before they were added (0.7 to 1.5 times; a print for every level a move
// crosses gave BTC about 25 times). The figures before, coins a second, were measured
// over eight seeds of four hours of the starter. Two minutes of the starter.
TEST(SyntheticFeed, TheTouchsPrintsKeepTheVolumePerSecond) {
  SyntheticConfig c = synthetic_practice_config(kStarterSymbols);
  c.virtual_clock = true;
  const double seconds = 120;
  c.max_steps = uint64_t(c.steps_per_second * seconds);
  const auto samples = touch_samples(c, 0.01);
  const struct {
    const char* coin;
    double before;  // coins a second
  } rows[] = {{"BTC", 10.15}, {"ETH", 264}, {"SOL", 4410}, {"XRP", 666000}, {"BNB", 1095}};
  size_t checked = 0;
  for (size_t k = 0; k < samples.size(); ++k)
    for (const auto& r : rows) {
      if (synthetic_practice_coin(kStarterSymbols[k]) != r.coin) continue;
      const double coins = samples[k].volume / 1e8 / seconds, ratio = coins / r.before;
      std::printf("%-10s #%-2zu %.4g coins a second, %.2f of before\n", kStarterSymbols[k].data(), k + 1, coins, ratio);
      EXPECT_GE(ratio, 0.7) << kStarterSymbols[k] << " #" << k + 1;
      EXPECT_LE(ratio, 1.5) << kStarterSymbols[k] << " #" << k + 1;
      ++checked;
    }
  EXPECT_EQ(checked, kStarterSymbols.size());
}

// A trade takes the best level of its side first, always: no print lies beyond a level
// of its side that holds size at that moment, a sweep stops at a level refilled at once
// or partly taken, and every print is a whole number of lots, one at least. Books of
// levels and of orders, deep and shallow, with sweeps at every second trade and levels
// refilled always, a third of the time, or seldom; lots of 1 and of 7 units.
TEST(SyntheticFeed, TradesNeverPrintBeyondALevelWithSize) {
  const struct {
    bool orders;
    uint16_t depth;
    double refill;
    int64_t lot;
  } cases[] = {{false, 10, 1.0, 1}, {false, 10, 0.33, 7}, {false, 10, 0.01, 1}, {false, 3, 1.0, 7},
               {true, 10, 1.0, 1},  {true, 10, 0.33, 7},  {true, 3, 0.01, 1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.orders ? "orders" : "levels") + ", depth " + std::to_string(k.depth) + ", refill " +
                 std::to_string(k.refill) + ", lot " + std::to_string(k.lot));
    SyntheticConfig c = small_config(k.orders, 3);
    c.depth = k.depth;
    c.sweep_probability = 0.5;
    c.refill_probability = k.refill;
    c.max_steps = 20'000;
    for (auto& spec : c.instruments) spec.instrument.lot_units = k.lot;
    SyntheticFeed feed(c);
    std::map<uint32_t, ReferenceBook> books;
    size_t trades = 0, beyond = 0, off_lot = 0;
    StopFlag stop{0};
    auto d = test::run_and_drain(
        feed, slots_of(c), stop,
        [&](const MarketEvent& e) {
          if (e.kind() == MarketEventKind::FeedStatus) return;
          ReferenceBook& b = books[e.slot()];
          if (e.kind() == MarketEventKind::Trade) {
            ++trades;
            off_lot += e.qty < k.lot || e.qty % k.lot != 0;
            // A buyer takes asks, a seller bids; the level traded holds size itself.
            const int s = e.side() == core::kAggressorBuy ? 1 : 0;
            auto beyond_best = [&](const auto& levels) {
              if (!levels.contains(e.price)) return true;
              return s == 1 ? levels.begin()->first < e.price : levels.rbegin()->first > e.price;
            };
            beyond += k.orders ? beyond_best(b.orders[s]) : beyond_best(b.side[s]);
          }
          b.apply(e);
        },
        false);
    ASSERT_TRUE(d.result);
    EXPECT_GT(trades, 10'000u);
    EXPECT_EQ(beyond, 0u) << "prints beyond a level with size, of " << trades;
    EXPECT_EQ(off_lot, 0u) << "prints not a whole number of lots";
  }
}

// Symbols of one coin share a path and each has a basis; a coin alone has a path of its
// own; the trade size follows the start price, whether the practice one or a last live
// price taken over.
TEST(SyntheticFeed, PracticeCoinsAndTheirPaths) {
  const struct {
    std::string_view symbol, coin;
  } coins[] = {{"BTCUSDT", "BTC"},   {"btc-usd", "BTC"},  {"BTC-PERP", "BTC"}, {"XBTUSD", "BTC"},  {"XXBTZUSD", "BTC"},
               {"ETHBUSD", "ETH"},   {"ETHFDUSD", "ETH"}, {"XETHZUSD", "ETH"}, {"XDGUSD", "DOGE"}, {"SOL/USDC", "SOL"},
               {"BTCEUR", "BTCEUR"}, {"USDT", "USDT"},    {"BTC", "BTC"}};
  for (const auto& k : coins) EXPECT_EQ(synthetic_practice_coin(k.symbol), k.coin) << k.symbol;
  const std::vector<std::string_view> names = {"BTCUSDT", "XRPUSDT", "BTC-PERP", "ETHUSDT", "XBTUSD", "ETH-USD"};
  SyntheticConfig c = synthetic_practice_config(names);
  const uint32_t paths[] = {1, 0, 1, 2, 1, 2};
  for (size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(c.instruments[k].path, paths[k]) << names[k];
    EXPECT_EQ(c.instruments[k].basis_sigma, paths[k] ? 0.0001 : 0.0) << names[k];
  }
  // $4,000 a trade: 0.0615 BTC at 65,000, 4,000 XRP at 1, 1,600 XRP at 2.50.
  EXPECT_EQ(c.instruments[0].trade_size, 6'153'846);
  EXPECT_EQ(c.instruments[1].trade_size, 400'000'000'000);
  EXPECT_EQ(synthetic_practice_instrument("XRPUSDT", 1, 250).trade_size, 160'000'000'000);
  EXPECT_EQ(synthetic_sample_day_config().instruments[0].trade_size, 1'000'000) << "the sample days keep 0.01 BTC";
}

}  // namespace
}  // namespace qx::feed
