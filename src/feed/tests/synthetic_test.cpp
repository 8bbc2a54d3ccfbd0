#include "feed/synthetic/synthetic.hpp"

#include "feed/tests/synthetic_fixture.hpp"

namespace qx::feed {
namespace {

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
}  // namespace
}  // namespace qx::feed
