#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "features/window.hpp"

using namespace qx::features;

namespace {

struct Plain {
  int64_t time, price, size;
  bool buyer;
};

// Sums over the plain list of every trade, by the window rule written out directly.
struct Expect {
  int64_t buy = 0, sell = 0;
  uint64_t trades = 0, big = 0;
  int64_t big_volume = 0;
};

Expect exact_expect(const std::deque<Plain>& all, int64_t clock, int64_t span, int64_t min, int64_t price = INT64_MIN,
                    int64_t* largest = nullptr) {
  Expect e;
  if (largest) *largest = 0;
  for (const Plain& p : all) {
    if (!(p.time > clock - span && p.time <= clock)) continue;
    if (price != INT64_MIN && p.price != price) continue;
    (p.buyer ? e.buy : e.sell) += p.size;
    e.trades++;
    if (min > 0 && p.size >= min) e.big++, e.big_volume += p.size;
    if (largest) *largest = std::max(*largest, p.size);
  }
  return e;
}

Expect bucket_expect(const std::deque<Plain>& all, int64_t clock, int64_t bucket_ns, int64_t min) {
  Expect e;
  const int64_t head = clock / bucket_ns;  // the test keeps times positive
  for (const Plain& p : all) {
    int64_t b = p.time / bucket_ns;
    if (b <= head - 600) continue;
    (p.buyer ? e.buy : e.sell) += p.size;
    e.trades++;
    if (min > 0 && p.size >= min) e.big++, e.big_volume += p.size;
  }
  return e;
}

// The largest-trade queue of a price, front first, walked through the table's nodes.
std::vector<LargestEntry> largest_queue(const TradeWindow& tw, int64_t price) {
  std::vector<LargestEntry> out;
  const LargestQueue* q = qx::core::paged_get(tw.largest->queues, price);
  for (uint32_t n = q ? q->front : 0; n != 0; n = tw.largest->nodes[n - 1].next)
    out.push_back(tw.largest->nodes[n - 1].entry);
  return out;
}

}  // namespace

TEST(RollingWindows, ExactAndBucketedMatchPlainLists) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937_64 rng(seed);
    RollingWindows w;
    const uint32_t lens[] = {250, 1000, 60000};
    WindowHandle hs[3];
    for (int i = 0; i < 3; ++i) hs[i] = rolling_windows_register(w, lens[i], true, 5);
    WindowHandle longh = rolling_windows_register(w, 120000, true, 5);
    ASSERT_TRUE(longh.is_bucketed);
    rolling_windows_price_tables(w, hs[0].window, false);
    rolling_windows_price_tables(w, hs[0].window, true);
    std::deque<Plain> all;
    int64_t t = 1'000'000'000'000;
    for (int n = 0; n < 4000; ++n) {
      // Bursts at one instant, small steps and the odd long pause.
      t = std::max(t, w.clock);  // trades arrive in clock order
      uint64_t r = rng() % 100;
      t += r < 30   ? 0
           : r < 95 ? static_cast<int64_t>(rng() % 20'000'000)
                    : static_cast<int64_t>(rng() % 90'000'000'000);
      Plain p{t, 100 + static_cast<int64_t>(rng() % 6), 1 + static_cast<int64_t>(rng() % 9), (rng() & 1) != 0};
      rolling_windows_expire(w, t);
      rolling_windows_add_trade(w, p.time, p.price, p.size, p.buyer ? 1 : 2);
      all.push_back(p);
      if (n == 2000) {
        rolling_windows_price_tables(w, hs[2].window, false);
        rolling_windows_price_tables(w, hs[2].window, true);
      }
      if (rng() % 4 == 0) rolling_windows_expire(w, t + static_cast<int64_t>(rng() % 300'000'000));
      const int64_t clock = w.clock;
      for (int i = 0; i < 3; ++i) {
        Expect e = exact_expect(all, clock, int64_t{lens[i]} * 1'000'000, 5);
        ASSERT_EQ(window_buy_volume(w, hs[i]), e.buy) << seed << " " << n << " " << i;
        ASSERT_EQ(window_sell_volume(w, hs[i]), e.sell)
            << seed << " " << n << " " << i << " clock " << clock << " ring " << w.ring.size() << " first "
            << w.trade_windows[i].first << " base " << w.ring_base;
        ASSERT_EQ(window_trades(w, hs[i]), e.trades);
        ASSERT_EQ(window_threshold(w, hs[i]).count, e.big);
        ASSERT_EQ(window_threshold(w, hs[i]).volume, e.big_volume);
      }
      for (int64_t price = 100; price < 106; ++price) {
        for (int i : {0, 2}) {
          if (i == 2 && n < 2000) continue;
          int64_t largest;
          Expect e = exact_expect(all, clock, int64_t{lens[i]} * 1'000'000, 0, price, &largest);
          auto s = window_price_sums(w, hs[i].window, price);
          ASSERT_TRUE(s.has_value());
          ASSERT_EQ(s->buy_volume, e.buy) << n << " " << price;
          ASSERT_EQ(s->sell_volume, e.sell);
          ASSERT_EQ(s->trades, e.trades);
          ASSERT_EQ(window_largest_at(w, hs[i].window, price).value_or(-1), largest);
        }
      }
      Expect b = bucket_expect(all, clock, w.bucket_windows[0].bucket_ns, 5);
      ASSERT_EQ(window_buy_volume(w, longh), b.buy) << n;
      ASSERT_EQ(window_sell_volume(w, longh), b.sell);
      ASSERT_EQ(window_trades(w, longh), b.trades);
      ASSERT_EQ(window_threshold(w, longh).count, b.big);
      ASSERT_EQ(window_threshold(w, longh).volume, b.big_volume);
      // The ring never holds trades that every exact window has let go.
      ASSERT_LE(w.ring.size(), all.size());
      while (!all.empty() && all.front().time <= clock - 120'000'000'000) all.pop_front();
    }
    EXPECT_FALSE(window_price_sums(w, hs[1].window, 100).has_value());
    EXPECT_FALSE(window_largest_at(w, hs[1].window, 100).has_value());
  }
}

TEST(RollingWindows, RegistrationRules) {
  RollingWindows w;
  WindowHandle a = rolling_windows_register(w, 60000, false, 0);
  WindowHandle b = rolling_windows_register(w, 60001, false, 0);
  WindowHandle z = rolling_windows_register(w, 0, false, 0);
  EXPECT_FALSE(a.is_bucketed);
  EXPECT_TRUE(b.is_bucketed);
  EXPECT_EQ(w.bucket_windows[b.window].bucket_ns, (60001LL * 1'000'000 + 599) / 600);
  EXPECT_FALSE(z.is_bucketed);
  EXPECT_EQ(w.trade_windows[z.window].window_ms, 1u);
  EXPECT_EQ(rolling_windows_register(w, 60000, false, 0).window, a.window);

  // Nine distinct minimums on one long length: the ninth opens a second window.
  WindowHandle first[8];
  for (int i = 0; i < 8; ++i) first[i] = rolling_windows_register(w, 90000, true, i + 1);
  WindowHandle ninth = rolling_windows_register(w, 90000, true, 9);
  EXPECT_NE(ninth.window, first[0].window);
  for (int i = 0; i < 8; ++i) {
    WindowHandle again = rolling_windows_register(w, 90000, true, i + 1);
    EXPECT_EQ(again.window, first[i].window);
    EXPECT_EQ(again.threshold, first[i].threshold);
  }
}

TEST(RollingWindows, EdgesOfTheWindow) {
  RollingWindows w;
  WindowHandle h = rolling_windows_register(w, 1000, false, 0);
  rolling_windows_expire(w, 5'000'000'000);
  rolling_windows_add_trade(w, 5'000'000'000, 10, 3, 1);
  rolling_windows_add_trade(w, 5'000'000'001, 10, 4, 2);
  rolling_windows_expire(w, 6'000'000'000);  // first is exactly span old: gone
  EXPECT_EQ(window_buy_volume(w, h), 0);
  EXPECT_EQ(window_sell_volume(w, h), 4);
  rolling_windows_expire(w, 6'000'000'001);
  EXPECT_EQ(window_trades(w, h), 0u);
  EXPECT_TRUE(w.ring.empty());

  // Equal sizes at one price: the later trade stays in the largest queue.
  rolling_windows_price_tables(w, h.window, true);
  rolling_windows_add_trade(w, 6'100'000'000, 10, 7, 1);
  rolling_windows_add_trade(w, 6'200'000'000, 10, 7, 1);
  std::vector<LargestEntry> q10 = largest_queue(w.trade_windows[h.window], 10);
  ASSERT_EQ(q10.size(), 1u);
  EXPECT_EQ(q10.front().index, w.ring_base + 1);
  rolling_windows_expire(w, 7'150'000'000);
  EXPECT_EQ(window_largest_at(w, h.window, 10).value_or(-1), 7);

  // A late registration sums the ring trades still inside its span.
  WindowHandle late = rolling_windows_register(w, 500, true, 7);
  EXPECT_EQ(window_trades(w, late), 0u);

  // Clock jump far past 600 buckets empties a long window in one call.
  WindowHandle lh = rolling_windows_register(w, 600000, false, 0);
  rolling_windows_expire(w, 8'000'000'000);
  rolling_windows_add_trade(w, 8'000'000'000, 10, 2, 1);
  EXPECT_EQ(window_buy_volume(w, lh), 2);
  rolling_windows_expire(w, INT64_MAX);
  EXPECT_EQ(window_buy_volume(w, lh), 0);
  EXPECT_EQ(window_trades(w, lh), 0u);

  rolling_windows_clear(w);
  EXPECT_EQ(w.clock, INT64_MIN);
  EXPECT_TRUE(w.trade_windows[h.window].largest.has_value());
  EXPECT_EQ(w.bucket_windows[lh.window].head, INT64_MIN);
}

TEST(RollingWindows, OlderTradeGoesIntoItsSlot) {
  RollingWindows w;
  WindowHandle h = rolling_windows_register(w, 600000, false, 0);  // 1 s buckets
  rolling_windows_expire(w, 100'000'000'000);
  rolling_windows_add_trade(w, 100'000'000'000, 1, 5, 1);
  rolling_windows_add_trade(w, 99'500'000'000, 1, 3, 2);  // bucket 99, one behind the head
  EXPECT_EQ(window_trades(w, h), 2u);
  rolling_windows_expire(w, 699'000'000'000);  // bucket 99 slot emptied, 100 still in
  EXPECT_EQ(window_sell_volume(w, h), 0);
  EXPECT_EQ(window_buy_volume(w, h), 5);
  rolling_windows_expire(w, 700'000'000'000);
  EXPECT_EQ(window_trades(w, h), 0u);
}

// Per-price sums and largest trades of exact windows over a long stream that
// wanders across thousands of prices (and now and then to far and negative
// ones), compared after every trade with sums over the plain list; the node
// storage of the largest-trade queues is checked to be exactly the live
// entries plus the free chain, so an emptied queue leaks nothing.
TEST(RollingWindows, PerPriceTablesMatchPlainListsOverManyPrices) {
  std::mt19937_64 rng(7);
  RollingWindows w;
  struct Win {
    uint32_t ms;
    WindowHandle h;
    bool sums = false, largest = false;
    uint64_t most = 0;  // most trades the window ever held
  };
  std::vector<Win> wins = {{20, {}}, {300, {}}, {1000, {}}};
  for (Win& x : wins) x.h = rolling_windows_register(w, x.ms, false, 0);
  rolling_windows_price_tables(w, wins[0].h.window, false);
  rolling_windows_price_tables(w, wins[0].h.window, true);
  wins[0].sums = wins[0].largest = true;
  rolling_windows_price_tables(w, wins[2].h.window, false);  // sums only
  wins[2].sums = true;

  std::deque<Plain> all;
  std::vector<int64_t> seen;
  int64_t t = 1'000'000'000'000, walk = 0;
  const int kTrades = 16'000;
  for (int n = 0; n < kTrades; ++n) {
    if (n == 3'000) {  // prepared late: filled from the ring trades still inside
      rolling_windows_price_tables(w, wins[1].h.window, true);
      rolling_windows_price_tables(w, wins[1].h.window, false);
      wins[1].sums = wins[1].largest = true;
    }
    if (n == 5'000) {  // registered late, with the clock and ring already moving
      Win x{150, rolling_windows_register(w, 150, false, 0)};
      rolling_windows_price_tables(w, x.h.window, true);
      rolling_windows_price_tables(w, x.h.window, false);
      x.sums = x.largest = true;
      wins.push_back(x);
    }
    if (n == kTrades / 2) {  // a frame reset: tables stay prepared and empty
      rolling_windows_clear(w);
      all.clear();
      t = 1'000'000'000'000;
    }
    // The clock also moves between trades (checked at the next trade, when
    // the queues hold the most they have held since).
    if (n > 0 && rng() % 5 == 0) rolling_windows_expire(w, w.clock + static_cast<int64_t>(rng() % 40'000'000));
    t = std::max(t, w.clock);
    const uint64_t r = rng() % 100;
    t += r < 25 ? 0 : r < 98 ? static_cast<int64_t>(rng() % 3'000'000) : static_cast<int64_t>(rng() % 3'000'000'000);
    walk += static_cast<int64_t>(rng() % 7) - 3;
    int64_t price = walk + static_cast<int64_t>(rng() % 61) - 30;
    const uint64_t far = rng() % 100;
    if (far < 2) price = 1'000'000'000'000 + static_cast<int64_t>(rng() % 200) * 300;
    if (far == 2) price = -(int64_t{1} << 45) - static_cast<int64_t>(rng() % 50) * 511;
    const Plain p{t, price, 1 + static_cast<int64_t>(rng() % 12), rng() % 4 == 1};
    seen.push_back(price);
    rolling_windows_expire(w, t);
    rolling_windows_add_trade(w, p.time, p.price, p.size, static_cast<uint8_t>(p.buyer ? 1 : (rng() % 2) * 2));
    all.push_back(p);
    const int64_t clock = w.clock;
    while (!all.empty() && all.front().time <= clock - 1'000'000'000) all.pop_front();

    for (Win& x : wins) {
      const int64_t span = int64_t{x.ms} * 1'000'000;
      std::map<int64_t, std::pair<Expect, int64_t>> by;  // price -> sums, largest
      uint64_t held = 0;
      for (const Plain& q : all) {
        if (!(q.time > clock - span && q.time <= clock)) continue;
        auto& [e, largest] = by[q.price];
        (q.buyer ? e.buy : e.sell) += q.size;
        e.trades++;
        largest = std::max(largest, q.size);
        held++;
      }
      x.most = std::max(x.most, held);
      const TradeWindow& tw = w.trade_windows[x.h.window];
      ASSERT_EQ(window_price_sums(w, x.h.window, 0).has_value(), x.sums);
      ASSERT_EQ(window_largest_at(w, x.h.window, 0).has_value(), x.largest);
      auto check = [&](int64_t price) {
        auto it = by.find(price);
        const Expect e = it == by.end() ? Expect{} : it->second.first;
        const int64_t largest = it == by.end() ? 0 : it->second.second;
        if (x.sums) {
          const PriceSums s = *window_price_sums(w, x.h.window, price);
          ASSERT_EQ(s.buy_volume, e.buy) << n << " window " << x.ms << " price " << price;
          ASSERT_EQ(s.sell_volume, e.sell) << n << " window " << x.ms << " price " << price;
          ASSERT_EQ(s.trades, e.trades) << n << " window " << x.ms << " price " << price;
        }
        if (x.largest) {
          ASSERT_EQ(*window_largest_at(w, x.h.window, price), largest) << n << " " << x.ms;
        }
      };
      for (const auto& [price, v] : by) check(price);
      for (int k = 0; k < 6; ++k) check(seen[rng() % seen.size()]);  // mostly left the window
      if (x.largest && n % 500 == 0) {
        uint64_t live = 0, free_nodes = 0;
        for (const auto& [price, v] : by) {
          const std::vector<LargestEntry> q = largest_queue(tw, price);
          for (size_t i = 1; i < q.size(); ++i) ASSERT_GT(q[i - 1].size, q[i].size);
          live += q.size();
        }
        for (uint32_t f = tw.largest->free; f != 0; f = tw.largest->nodes[f - 1].next) free_nodes++;
        ASSERT_EQ(live + free_nodes, tw.largest->nodes.size()) << n;
        ASSERT_LE(tw.largest->nodes.size(), x.most);
      }
    }
  }
}

// A long window over times on both sides of zero, with trades that arrive
// later than their time (some older than the whole window). A trade counts in
// the bucket it was added to: its own, or the newest one when it is later
// than that; it stays while that bucket's ring slot has not been emptied,
// that is while the bucket its slot held when it was added is among the last 600.
TEST(RollingWindows, BucketedAcrossZeroWithLateTrades) {
  std::mt19937_64 rng(3);
  RollingWindows w;
  const WindowHandle h = rolling_windows_register(w, 61'000, true, 6);  // 101,666,667 ns buckets
  const int64_t bns = w.bucket_windows[h.window].bucket_ns;
  auto floor_div = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && (a < 0) ? 1 : 0); };
  struct Held {
    int64_t bucket, size;
    bool buyer;
  };
  std::vector<Held> held;
  int64_t t = -150'000'000'000;
  for (int n = 0; n < 6'000; ++n) {
    const uint64_t r = rng() % 100;
    t += r < 20 ? 0 : r < 97 ? static_cast<int64_t>(rng() % 120'000'000) : static_cast<int64_t>(rng() % 80'000'000'000);
    rolling_windows_expire(w, t);
    // Mostly at the clock, sometimes a few buckets late, now and then older than the window.
    const uint64_t late = rng() % 10;
    const int64_t tt = late < 7 ? t : late < 9 ? t - static_cast<int64_t>(rng() % (5 * bns)) : t - 70'000'000'000;
    const Held x{0, 1 + static_cast<int64_t>(rng() % 10), rng() % 2 == 0};
    rolling_windows_add_trade(w, tt, 100, x.size, x.buyer ? 1 : 2);
    const int64_t head = w.bucket_windows[h.window].head;
    int64_t b = std::min(floor_div(tt, bns), head);
    if (b < head - 599) b += (head - 599 - b + 599) / 600 * 600;  // the bucket its slot holds now
    held.push_back({b, x.size, x.buyer});
    int64_t buy = 0, sell = 0, big = 0;
    uint64_t trades = 0;
    for (const Held& e : held) {
      if (e.bucket < head - 599) continue;
      (e.buyer ? buy : sell) += e.size;
      trades++;
      if (e.size >= 6) big += e.size;
    }
    ASSERT_EQ(window_buy_volume(w, h), buy) << n;
    ASSERT_EQ(window_sell_volume(w, h), sell) << n;
    ASSERT_EQ(window_trades(w, h), trades) << n;
    ASSERT_EQ(window_threshold(w, h).volume, big) << n;
  }
}

namespace {

// The window rules step by step over plain containers, saturating in the same
// order as trades come and go, so that sums pinned at a limit must match too.
int64_t ref_sat_add(int64_t a, int64_t b) {
  const __int128 r = static_cast<__int128>(a) + b;
  return r > INT64_MAX ? INT64_MAX : r < INT64_MIN ? INT64_MIN : static_cast<int64_t>(r);
}
int64_t ref_sat_sub(int64_t a, int64_t b) {
  const __int128 r = static_cast<__int128>(a) - b;
  return r > INT64_MAX ? INT64_MAX : r < INT64_MIN ? INT64_MIN : static_cast<int64_t>(r);
}
int64_t ref_floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && (a < 0) ? 1 : 0);
}

struct RefThreshold {
  int64_t min;
  uint64_t count = 0;
  int64_t volume = 0;
  bool match(int64_t q) const { return min > 0 && q >= min; }
};

struct RefSums {
  int64_t buy = 0, sell = 0;
  uint64_t trades = 0;
  std::vector<RefThreshold> th;
  void add(int64_t q, bool buyer) {
    (buyer ? buy : sell) = ref_sat_add(buyer ? buy : sell, q);
    trades++;
    for (RefThreshold& t : th)
      if (t.match(q)) t.count++, t.volume = ref_sat_add(t.volume, q);
  }
};

struct RefExact {
  int64_t span = 0;
  uint64_t first = 0;
  RefSums s;
};

struct RefBucketed {
  int64_t bns = 1;
  int64_t head = INT64_MIN;
  RefSums s;
  std::vector<RefSums> buckets = std::vector<RefSums>(600);
  size_t slot(int64_t b) const { return static_cast<size_t>(((b % 600) + 600) % 600); }
};

struct RefWindows {
  std::deque<Plain> ring;
  uint64_t base = 0;
  int64_t clock = INT64_MIN;
  std::vector<RefExact> exact;
  std::vector<RefBucketed> bucketed;

  void add(const Plain& p) {
    if (!exact.empty()) ring.push_back(p);
    for (RefExact& e : exact) e.s.add(p.size, p.buyer);
    for (RefBucketed& b : bucketed) {
      b.s.add(p.size, p.buyer);
      int64_t k = ref_floor_div(p.time, b.bns);
      if (b.head == INT64_MIN)
        b.head = k;
      else
        k = std::min(k, b.head);
      RefSums& cell = b.buckets[b.slot(k)];
      cell.th.resize(b.s.th.size(), RefThreshold{0});
      for (size_t i = 0; i < cell.th.size(); ++i) cell.th[i].min = b.s.th[i].min;
      cell.add(p.size, p.buyer);
    }
  }
  void expire(int64_t now) {
    if (now <= clock) return;
    clock = now;
    for (RefExact& e : exact) {
      const int64_t edge = ref_sat_sub(now, e.span);
      for (; e.first - base < ring.size(); ++e.first) {
        const Plain& p = ring[e.first - base];
        if (p.time > edge) break;
        (p.buyer ? e.s.buy : e.s.sell) = ref_sat_sub(p.buyer ? e.s.buy : e.s.sell, p.size);
        e.s.trades -= e.s.trades != 0;
        for (RefThreshold& t : e.s.th)
          if (t.match(p.size)) t.count -= t.count != 0, t.volume = ref_sat_sub(t.volume, p.size);
      }
    }
    uint64_t smallest = UINT64_MAX;
    for (const RefExact& e : exact) smallest = std::min(smallest, e.first);
    while (smallest != UINT64_MAX && base < smallest) ring.pop_front(), base++;
    for (RefBucketed& b : bucketed) {
      const int64_t c = ref_floor_div(now, b.bns);
      if (b.head == INT64_MIN) {
        b.head = c;
        continue;
      }
      if (c <= b.head) continue;
      const __int128 gap = static_cast<__int128>(c) - b.head;
      for (int64_t v = 1; v <= (gap > 600 ? 600 : static_cast<int64_t>(gap)); ++v) {
        RefSums& cell = b.buckets[b.slot(static_cast<int64_t>((static_cast<__int128>(b.head) + v) % 600))];
        b.s.buy = ref_sat_sub(b.s.buy, cell.buy);
        b.s.sell = ref_sat_sub(b.s.sell, cell.sell);
        b.s.trades = b.s.trades > cell.trades ? b.s.trades - cell.trades : 0;
        for (size_t i = 0; i < cell.th.size(); ++i) {
          RefThreshold& t = b.s.th[i];
          t.count = t.count > cell.th[i].count ? t.count - cell.th[i].count : 0;
          t.volume = ref_sat_sub(t.volume, cell.th[i].volume);
        }
        cell = RefSums{};
      }
      b.head = c;
    }
  }
  void clear() {
    ring.clear();
    base = 0;
    clock = INT64_MIN;
    for (RefExact& e : exact) {
      e.first = 0;
      e.s.buy = e.s.sell = 0, e.s.trades = 0;
      for (RefThreshold& t : e.s.th) t.count = 0, t.volume = 0;
    }
    for (RefBucketed& b : bucketed) {
      b.head = INT64_MIN;
      b.s.buy = b.s.sell = 0, b.s.trades = 0;
      for (RefThreshold& t : b.s.th) t.count = 0, t.volume = 0;
      for (RefSums& cell : b.buckets) cell = RefSums{};
    }
  }
};

}  // namespace

// Late trades, sizes of 0, negative and near the limits (so that sums pin at
// them and come back), thresholds that never match, windows registered while
// trades flow, clock jumps and resets: every sum, count and position follows
// the step-by-step rules after every call.
TEST(RollingWindows, FollowTheStepsOnHostileStreams) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937_64 rng(seed);
    RollingWindows w;
    RefWindows ref;
    std::vector<WindowHandle> hs;
    auto reg = [&](uint32_t ms, bool with, int64_t min) {
      WindowHandle h = rolling_windows_register(w, ms, with, min);
      const size_t have = h.is_bucketed ? ref.bucketed.size() : ref.exact.size();
      if (h.window == have) {
        if (h.is_bucketed) {
          RefBucketed b;
          b.bns = (int64_t{ms} * 1'000'000 + 599) / 600;
          ref.bucketed.push_back(b);
        } else {
          RefExact e;
          e.span = int64_t{ms} * 1'000'000;
          // Trades come late at times, so the ring is not sorted: the search
          // rule is applied as it stands.
          const int64_t edge = ref_sat_sub(ref.clock, e.span);
          auto it =
              std::partition_point(ref.ring.begin(), ref.ring.end(), [&](const Plain& x) { return x.time <= edge; });
          e.first = ref.base + static_cast<uint64_t>(it - ref.ring.begin());
          for (uint64_t k = e.first; k - ref.base < ref.ring.size(); ++k) {
            const Plain& p = ref.ring[k - ref.base];
            e.s.add(p.size, p.buyer);
          }
          ref.exact.push_back(e);
        }
      }
      RefSums& s = h.is_bucketed ? ref.bucketed[h.window].s : ref.exact[h.window].s;
      if (with && h.threshold == s.th.size()) {
        RefThreshold t{min};
        if (!h.is_bucketed)
          for (uint64_t k = ref.exact[h.window].first; k - ref.base < ref.ring.size(); ++k)
            if (t.match(ref.ring[k - ref.base].size))
              t.count++, t.volume = ref_sat_add(t.volume, ref.ring[k - ref.base].size);
        s.th.push_back(t);
      }
      hs.push_back(h);
    };
    reg(1, true, 4);
    reg(200, true, 0);
    reg(200, true, 6);
    reg(1500, false, 0);
    reg(61'000, true, 3);
    reg(61'000, true, -2);
    int64_t t = 5'000'000'000;
    const int64_t sizes[] = {0, -7, INT64_MAX / 2, INT64_MAX, INT64_MIN, INT64_MIN / 2 + 1};
    for (int n = 0; n < 6000; ++n) {
      const uint64_t r = rng() % 1000;
      if (r < 3) {
        rolling_windows_clear(w);
        ref.clear();
      } else if (r < 8) {
        reg(1 + static_cast<uint32_t>(rng() % 2500), rng() % 2 == 0, static_cast<int64_t>(rng() % 9) - 1);
      } else if (r < 300) {
        const int64_t now = t + static_cast<int64_t>(rng() % 400'000'000);
        rolling_windows_expire(w, now);
        ref.expire(now);
        if (rng() % 50 == 0) {
          const int64_t jump = now + static_cast<int64_t>(rng() % 200'000'000'000);
          rolling_windows_expire(w, jump);
          ref.expire(jump);
        }
      } else {
        t = std::max(t, ref.clock == INT64_MIN ? t : ref.clock) + static_cast<int64_t>(rng() % 3'000'000);
        const uint64_t kind = rng() % 100;
        // Mostly in order; some late by up to two seconds, some never seen by expire first.
        const int64_t tt = kind < 80 ? t : t - static_cast<int64_t>(rng() % 2'000'000'000);
        const int64_t size = rng() % 40 == 0 ? sizes[rng() % 6] : 1 + static_cast<int64_t>(rng() % 9);
        const Plain p{tt, 100, size, rng() % 2 == 0};
        if (kind < 95) {
          rolling_windows_expire(w, tt);
          ref.expire(tt);
        }
        rolling_windows_add_trade(w, p.time, p.price, p.size, p.buyer ? 1 : static_cast<uint8_t>(2 + rng() % 2));
        ref.add(p);
      }
      ASSERT_EQ(w.clock, ref.clock) << seed << " " << n;
      ASSERT_EQ(w.ring_base, ref.base) << seed << " " << n;
      ASSERT_EQ(w.ring.size(), ref.ring.size()) << seed << " " << n;
      ASSERT_EQ(w.trade_windows.size(), ref.exact.size());
      ASSERT_EQ(w.bucket_windows.size(), ref.bucketed.size());
      for (size_t i = 0; i < ref.exact.size(); ++i) {
        ASSERT_EQ(w.trade_windows[i].first, ref.exact[i].first) << seed << " " << n << " " << i;
      }
      for (size_t i = 0; i < ref.bucketed.size(); ++i) ASSERT_EQ(w.bucket_windows[i].head, ref.bucketed[i].head);
      for (const WindowHandle& h : hs) {
        const RefSums& s = h.is_bucketed ? ref.bucketed[h.window].s : ref.exact[h.window].s;
        ASSERT_EQ(window_buy_volume(w, h), s.buy) << seed << " " << n << " " << h.is_bucketed << h.window;
        ASSERT_EQ(window_sell_volume(w, h), s.sell) << seed << " " << n;
        ASSERT_EQ(window_trades(w, h), s.trades) << seed << " " << n;
        if (h.has_threshold) {
          ASSERT_EQ(window_threshold(w, h).count, s.th[h.threshold].count) << seed << " " << n;
          ASSERT_EQ(window_threshold(w, h).volume, s.th[h.threshold].volume) << seed << " " << n;
        }
      }
    }
  }
}
