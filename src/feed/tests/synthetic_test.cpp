#include "feed/synthetic/synthetic.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "feed/router.hpp"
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
  for (int k = 0; k < 2048; ++k) core::rng_next_u64(r);
  const std::vector<int64_t> sizes = synthetic_size_table(r, 1'000'000, 1);
  ASSERT_EQ(sizes.size(), 1024u);
  for (size_t k = 0; k < sizes.size(); ++k) {
    int64_t want = 0;
    in >> want;
    ASSERT_EQ(sizes[k], want) << "entry " << k;
    ASSERT_GE(sizes[k], 1);
  }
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
// within its event budget.
TEST(SyntheticFeed, DeterministicAndBooksStaySound) {
  for (bool orders : {false, true}) {
    SCOPED_TRACE(orders ? "order-level" : "price-level");
    SyntheticConfig c = small_config(orders, 3);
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
          if (!orders) {
            EXPECT_LE(in_step, 20u);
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
    EXPECT_TRUE(saw_sweep);
  }
}

// Weights share the steps out through the alias table; zero weights share them evenly.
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

  MarketShape(int64_t start, int64_t price) : start_ns(start), base(price), half(price / 10 + 64) {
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
  SyntheticFeed feed(c);
  StopFlag stop{0};
  auto d = test::run_and_drain(
      feed, slots_of(c), stop, [&](const MarketEvent& e) { out.at(e.slot()).on(e); }, false);
  EXPECT_TRUE(d.result);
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
    // About 140 prints a second (0.35 a step), a busy liquid market.
    const double per_second = double(m.trades) / (double(m.steps) / 400.0);
    EXPECT_GE(per_second, 100) << r.name;
    EXPECT_LE(per_second, 200) << r.name;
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
  // A day a trader would recognise: 1 to 4 % from high to low, the spread one tick
  // nearly all the time (the first three whole days; the days start at midnight).
  EXPECT_FALSE(shape.outside);
  const double one_tick = double(shape.one_tick) / double(shape.steps - 1);
  for (size_t day = 0; day < 3; ++day) {
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (size_t h = 24 * day; h < 24 * day + 24; ++h)
      lo = std::min(lo, shape.hours.at(h).first), hi = std::max(hi, shape.hours.at(h).second);
    const double range = double(hi - lo) / double(shape.base);
    std::printf("sample day %zu: range %.3f %% (%.1f to %.1f)\n", day + 1, range * 100, double(lo) / 10,
                double(hi) / 10);
    EXPECT_GE(range, 0.01) << "day " << day + 1;
    EXPECT_LE(range, 0.04) << "day " << day + 1;
  }
  std::printf("sample days: 1-minute sd %.4f %%, one-tick spread %.1f %%\n", shape.minute_sd() * 100, one_tick * 100);
  EXPECT_GT(shape.minute_sd(), 0.00003);
  EXPECT_LT(shape.minute_sd(), 0.0008);
  EXPECT_GE(one_tick, 0.8);
  EXPECT_EQ(last.kind(), MarketEventKind::FeedStatus);
  EXPECT_EQ(last.id, 8u);
  EXPECT_EQ(last.ts_recv, 1728298080000000000);
  EXPECT_EQ(d.words[kWordMessagesIn], 1'490'400u);
  EXPECT_EQ(d.words[kWordLastMessageNs], 1728298080000000000u);
}

}  // namespace
}  // namespace qx::feed
