// The synthetic feed, continued: the practice market's shape, its price paths, sizes
// and touch, and the trades against the book, over long runs of the generator.
#include "feed/synthetic/synthetic.hpp"

#include "feed/tests/synthetic_fixture.hpp"

namespace qx::feed {
namespace {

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
          if (++steps % per_second == 0) out[0].push_back(double(std::max(shape.best_bid, shape.best_ask - 1)) + 0.5);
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
