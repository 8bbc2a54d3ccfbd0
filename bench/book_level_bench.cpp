// Level book and market-by-order book against ordered-map peers on the same
// event streams; resident memory per level and per resting order.
#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>

#include <list>
#include <map>
#include <memory>
#include <random>

#include "book/level_book.hpp"
#include "book/mbo.hpp"
#include "book_bench_common.hpp"

namespace qx::bookbench {
namespace {

using core::MarketEvent;
using core::MarketEventKind;

constexpr size_t kEvents = 1'000'000;

// The defaulted `aux` lands in `PeerLevel::orders` when `MapBook` applies a level event; `PeerMbo`
// does not read it.
MarketEvent make(MarketEventKind k, uint8_t side, uint64_t id, int64_t price, int64_t qty, int64_t aux = 1) {
  MarketEvent e;
  e.id = id;
  e.price = price;
  e.qty = qty;
  e.aux = aux;
  e.meta = core::market_event_meta(1, k, side, 0, 0);
  return e;
}

// A random walk of level updates around the touch; `width` is how far from the mid levels land.
std::vector<MarketEvent> l2_stream(int64_t width, uint64_t seed) {
  // The seed fixes the whole stream, and reducing raw draws with `%` instead of a standard
  // distribution gives the same values under every standard library. Adding, removing or
  // reordering a draw changes every event after it.
  std::mt19937_64 rng(seed);
  std::vector<MarketEvent> v;
  v.reserve(kEvents);
  int64_t mid = 5'000'000;
  for (size_t i = 0; i < kEvents; ++i) {
    if (rng() % 8 == 0) mid += static_cast<int64_t>(rng() % 3) - 1;
    const uint8_t side = rng() & 1;
    // The offset is 1 to `width`, so an update never lands on `mid` itself: with width 20 and mid
    // 5,000,000, bids fall in 4,999,980 to 4,999,999 and asks in 5,000,001 to 5,000,020.
    const int64_t off = 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(width));
    const int64_t p = side == 0 ? mid - off : mid + off;
    // One update in three is a removal (quantity 0), and it may name a price that holds no level;
    // the others write a size of 1 to 1000.
    const int64_t q = rng() % 3 == 0 ? 0 : 1 + static_cast<int64_t>(rng() % 1000);
    v.push_back(make(MarketEventKind::BookLevel, side, 0, p, q, 1 + static_cast<int64_t>(rng() % 8)));
  }
  return v;
}

struct PeerLevel {
  int64_t size, updated_ns, traded;
  uint32_t orders;
};

// The same work a level book does per event, on an ordered map per side:
// write or erase the level, report the old size and whether the best moved.
template <template <class...> class Map>
struct MapBook {
  // Index 0 holds bids and 1 asks. Both maps sort ascending, so the best bid is the last key and
  // the best ask the first.
  Map<int64_t, PeerLevel> side[2];
  int64_t apply(const MarketEvent& e, int64_t now) {
    auto& m = side[e.side()];
    const bool bid = e.side() == 0;
    // The best is kept as a price, not an iterator, because inserting into or erasing from a btree
    // invalidates its iterators. 0 stands for an empty side, so the first level written at a
    // non-zero price counts as a move of the best.
    const int64_t best_before = m.empty() ? 0 : (bid ? m.rbegin()->first : m.begin()->first);
    int64_t old = 0;
    if (e.qty <= 0) {
      auto it = m.find(e.price);
      if (it != m.end()) {
        old = it->second.size;
        m.erase(it);
      }
    } else {
      // One lookup serves both insert and update: a new level starts at size 0, so `old` reads 0
      // for it, while an existing level keeps its size until the next lines read and replace it.
      auto [it, ins] = m.try_emplace(e.price, PeerLevel{0, 0, 0, 0});
      old = it->second.size;
      it->second = PeerLevel{e.qty, now, 0, static_cast<uint32_t>(e.aux)};
    }
    const int64_t best_after = m.empty() ? 0 : (bid ? m.rbegin()->first : m.begin()->first);
    // Folding both results into one number makes the caller's sum depend on them. Removing a best
    // bid of size 7 with another bid below it returns 7 + 1 = 8.
    return old + (best_before != best_after);
  }
};

template <class K, class V>
using BTree = absl::btree_map<K, V>;
template <class K, class V>
using StdMap = std::map<K, V>;

// Built on first call and then shared, so both sides of a pair replay the same events. The call is
// evaluated before `run_prepared` starts, which keeps generation out of the timing.
const std::vector<MarketEvent>& near_stream() {
  static const auto v = l2_stream(20, 1);
  return v;
}
const std::vector<MarketEvent>& wide_stream() {
  static const auto v = l2_stream(5'000, 2);
  return v;
}

void ours(benchmark::State& st, const std::vector<MarketEvent>& ev, const char* name) {
  // The book's up-front pages are built when its first price arrives: build
  // them before the timing by writing the first event's level and taking it
  // out again, which leaves the same empty book anchored where the stream
  // would anchor it (at its first non-removal).
  run_prepared(
      st, name, ev.size(),
      [&] {
        book::LevelBook b = book::level_book_new(book::BookConfig{});
        // The bound stops at the last event, so the index stays valid even if the stream holds
        // nothing but removals. The stream must not be empty.
        size_t first = 0;
        while (first + 1 < ev.size() && ev[first].qty <= 0) ++first;
        MarketEvent e = ev[first];
        e.qty = 1;
        book::l2_book_apply_event(b, e, 0);
        e.qty = 0;
        book::l2_book_apply_event(b, e, 0);
        return b;
      },
      [&](book::LevelBook& b) {
        // Only the old sizes are summed here, while the peer's sum also includes its best-moved
        // flag, so the two totals cannot be compared as a correctness check.
        int64_t acc = 0;
        for (size_t i = 0; i < ev.size(); ++i)
          acc += book::l2_book_apply_event(b, ev[i], static_cast<int64_t>(i)).change.old_size;
        benchmark::DoNotOptimize(acc);
      });
}
template <class Book>
void peer(benchmark::State& st, const std::vector<MarketEvent>& ev, const char* name) {
  // Each iteration starts from empty maps, so the peer's node allocations happen inside the timed
  // span as levels arrive.
  run_prepared(
      st, name, ev.size(), [] { return Book{}; },
      [&](Book& b) {
        int64_t acc = 0;
        for (size_t i = 0; i < ev.size(); ++i) acc += b.apply(ev[i], static_cast<int64_t>(i));
        benchmark::DoNotOptimize(acc);
      });
}

// The name passed here is the tally key that the pairs in `main` look up. A mismatch raises no
// error: the missing side has rate 0 and its ratio line is not printed.
void BM_LevelNear_Ours(benchmark::State& s) {
  ours(s, near_stream(), "near_ours");
}
void BM_LevelNear_Btree(benchmark::State& s) {
  peer<MapBook<BTree>>(s, near_stream(), "near_btree");
}
void BM_LevelNear_StdMap(benchmark::State& s) {
  peer<MapBook<StdMap>>(s, near_stream(), "near_map");
}
void BM_LevelWide_Ours(benchmark::State& s) {
  ours(s, wide_stream(), "wide_ours");
}
void BM_LevelWide_Btree(benchmark::State& s) {
  peer<MapBook<BTree>>(s, wide_stream(), "wide_btree");
}
void BM_LevelWide_StdMap(benchmark::State& s) {
  peer<MapBook<StdMap>>(s, wide_stream(), "wide_map");
}
// The fixed count replays the stream five times, so each tally covers 5,000,000 events.
BENCHMARK(BM_LevelNear_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LevelNear_Btree)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LevelNear_StdMap)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LevelWide_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LevelWide_Btree)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LevelWide_StdMap)->Unit(benchmark::kMillisecond)->Iterations(5);

// --- market-by-order mix ---

std::vector<MarketEvent> mbo_stream(uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<MarketEvent> v;
  v.reserve(kEvents);
  // Ids of the orders still resting, so modifies, deletes and fills always name an order added
  // earlier.
  std::vector<uint64_t> live;
  live.reserve(kEvents);
  uint64_t next = 1;
  int64_t mid = 5'000'000;
  for (size_t i = 0; i < kEvents; ++i) {
    if (rng() % 16 == 0) mid += static_cast<int64_t>(rng() % 3) - 1;
    const unsigned op = static_cast<unsigned>(rng() % 100);
    // The floor makes the first 1000 events adds and keeps `live` non-empty for the modulo below.
    // Above it, the mix is 40% adds, 20% modifies, 25% deletes and 15% fills, so adds and removals
    // balance.
    if (op < 40 || live.size() < 1000) {
      const uint8_t side = rng() & 1;
      const int64_t off = 1 + static_cast<int64_t>(rng() % 50);
      v.push_back(make(MarketEventKind::OrderAdd, side, next, side == 0 ? mid - off : mid + off,
                       1 + static_cast<int64_t>(rng() % 100)));
      live.push_back(next++);
      continue;
    }
    const size_t k = rng() % live.size();
    const uint64_t id = live[k];
    if (op < 60) {
      v.push_back(make(MarketEventKind::OrderModify, 0, id, 0, 1 + static_cast<int64_t>(rng() % 100)));
      v.back().price = -1;  // resolved below: same price
    } else {
      const bool exec = op >= 85;
      // Adds and modifies draw sizes of 1 to 100, so a fill of 1000 covers the whole order, which
      // is why its id leaves `live` just as a deleted one does.
      v.push_back(make(exec ? MarketEventKind::OrderFill : MarketEventKind::OrderDelete, 0, id, 0, exec ? 1000 : 0));
      // Overwriting with the last id and popping removes in constant time, since order in `live`
      // does not matter: {5, 6, 7, 8} with k = 1 becomes {5, 8, 7}.
      live[k] = live.back();
      live.pop_back();
    }
  }
  return v;
}

// Modify events keep the order's price: resolve it once from a replay.
const std::vector<MarketEvent>& mix_stream() {
  static const auto v = [] {
    auto ev = mbo_stream(3);
    absl::flat_hash_map<uint64_t, int64_t> price;
    for (auto& e : ev) {
      if (e.kind_byte() == 6) price[e.id] = e.price;
      // The add always comes earlier in the stream, so the lookup finds a real price. Ids are not
      // reused, so entries of removed orders can stay in the map.
      if (e.kind_byte() == 7) e.price = price[e.id];
    }
    return ev;
  }();
  return v;
}

// Peer: id -> list iterator, and per side an ordered map of FIFO lists with totals.
struct PeerMbo {
  struct Order {
    uint64_t id;
    int64_t size;
  };
  struct Level {
    // Equals the sum of the sizes in `queue`; each branch of `apply` adjusts it together with the
    // list.
    int64_t total = 0;
    std::list<Order> queue;
  };
  // Holds the price rather than a pointer to the level, because the btree may relocate its values
  // when it changes. The list iterator survives that, as moving a `std::list` keeps iterators to
  // its elements valid.
  struct Ref {
    uint8_t side;
    int64_t price;
    std::list<Order>::iterator it;
  };
  absl::flat_hash_map<uint64_t, Ref> ids;
  absl::btree_map<int64_t, Level> side[2];
  // Room for 1,048,576 ids exceeds the 1,000,000 events or orders used here, so the table does not
  // rehash during a run.
  PeerMbo() { ids.reserve(1 << 20); }
  int64_t apply(const MarketEvent& e) {
    switch (e.kind_byte()) {
      case 6: {
        Level& l = side[e.side()][e.price];
        l.queue.push_back({e.id, e.qty});
        l.total += e.qty;
        ids.emplace(e.id, Ref{e.side(), e.price, std::prev(l.queue.end())});
        return l.total;
      }
      case 7: {
        auto r = ids.find(e.id);
        if (r == ids.end()) return 0;
        // The level comes from the stored reference, not the event, since generated modifies carry
        // side 0 whatever side the order rests on.
        Level& l = side[r->second.side][r->second.price];
        auto it = r->second.it;
        // Must run before the size is overwritten, as it needs the old one: a total of 30 with an
        // order going from 10 to 25 becomes 45.
        l.total += e.qty - it->size;
        // A larger size sends the order to the back of the queue, while an equal or smaller one
        // keeps its place. `splice` relinks the same node, so the iterator in `ids` stays valid.
        if (e.qty > it->size) {
          l.queue.splice(l.queue.end(), l.queue, it);
        }
        it->size = e.qty;
        return l.total;
      }
      // Deletes and fills both end here and remove the whole order, whatever quantity the event
      // carries.
      default: {
        auto r = ids.find(e.id);
        if (r == ids.end()) return 0;
        auto lit = side[r->second.side].find(r->second.price);
        Level& l = lit->second;
        l.total -= r->second.it->size;
        l.queue.erase(r->second.it);
        // Copied out because erasing an emptied level destroys the object `l` refers to.
        // `ids.erase` comes last since `r` is still read on the line before it.
        const int64_t t = l.total;
        if (l.queue.empty()) side[r->second.side].erase(lit);
        ids.erase(r);
        return t;
      }
    }
  }
};

void BM_MboMix_Ours(benchmark::State& st) {
  const auto& ev = mix_stream();
  run_prepared(
      st, "mbo_ours", ev.size(), [] { return book::mbo_book_new(book::BookConfig{}); },
      [&](book::MboBook& b) {
        int64_t acc = 0;
        for (size_t i = 0; i < ev.size(); ++i)
          acc += book::mbo_book_apply_event(b, ev[i], static_cast<int64_t>(i)).change.new_size;
        benchmark::DoNotOptimize(acc);
      });
}
void BM_MboMix_FlatHashLists(benchmark::State& st) {
  const auto& ev = mix_stream();
  // The peer keeps its id table in a unique_ptr so the prepared object moves cheaply.
  run_prepared(
      st, "mbo_peer", ev.size(), [] { return std::make_unique<PeerMbo>(); },
      [&](std::unique_ptr<PeerMbo>& b) {
        int64_t acc = 0;
        for (const auto& e : ev) acc += b->apply(e);
        benchmark::DoNotOptimize(acc);
      });
}
BENCHMARK(BM_MboMix_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MboMix_FlatHashLists)->Unit(benchmark::kMillisecond)->Iterations(5);

// --- resident memory ---

void report_memory() {
  // Sides alternate over consecutive prices: 200,000 bids run from 5,000,000 down to 4,800,001 and
  // 200,000 asks from 5,000,000 up to 5,199,999.
  constexpr int64_t kLevels = 400'000;
  {
    // Sampled before the book exists, so memory it touches up front is spread over the levels too;
    // the second sample is taken while the book is still alive.
    const int64_t before = resident_bytes();
    book::LevelBook b = book::level_book_new(book::BookConfig{});
    for (int64_t i = 0; i < kLevels; ++i)
      book::l2_book_apply_event(b, make(MarketEventKind::BookLevel, i & 1, 0, 5'000'000 + (i & 1 ? i / 2 : -i / 2), 10),
                                0);
    std::printf("memory level_book: %.1f bytes per level (%lld levels)\n",
                static_cast<double>(resident_bytes() - before) / kLevels, static_cast<long long>(kLevels));
  }
  {
    const int64_t before = resident_bytes();
    MapBook<BTree> b;
    for (int64_t i = 0; i < kLevels; ++i)
      b.apply(make(MarketEventKind::BookLevel, i & 1, 0, 5'000'000 + (i & 1 ? i / 2 : -i / 2), 10), 0);
    std::printf("memory btree_book: %.1f bytes per level\n", static_cast<double>(resident_bytes() - before) / kLevels);
  }
  // Parity ties `i % 500` to the side, giving 250 distinct prices per side with 2000 orders at
  // each, so the figure reflects the cost of orders far more than of levels.
  constexpr int64_t kOrders = 1'000'000;
  {
    const int64_t before = resident_bytes();
    book::MboBook b = book::mbo_book_new(book::BookConfig{});
    for (int64_t i = 0; i < kOrders; ++i)
      book::mbo_book_apply_event(b,
                                 make(MarketEventKind::OrderAdd, i & 1, static_cast<uint64_t>(i + 1),
                                      5'000'000 + (i & 1 ? 1 : -1) * (1 + i % 500), 5),
                                 0);
    std::printf("memory mbo_book: %.1f bytes per resting order (%lld orders)\n",
                static_cast<double>(resident_bytes() - before) / kOrders, static_cast<long long>(kOrders));
  }
  {
    const int64_t before = resident_bytes();
    PeerMbo b;
    for (int64_t i = 0; i < kOrders; ++i)
      b.apply(make(MarketEventKind::OrderAdd, i & 1, static_cast<uint64_t>(i + 1),
                   5'000'000 + (i & 1 ? 1 : -1) * (1 + i % 500), 5));
    std::printf("memory flat_hash_lists: %.1f bytes per resting order\n",
                static_cast<double>(resident_bytes() - before) / kOrders);
  }
}

}  // namespace
}  // namespace qx::bookbench

int main(int argc, char** argv) {
  // Memory first, in a fresh process, so freed blocks of the runs do not hide growth.
  bool filtered = false;
  // Scanned before `bench_main`, because the library's initialisation removes the flags it
  // recognises from `argv`. A filtered run skips the memory report.
  for (int i = 1; i < argc; ++i) filtered = filtered || std::string(argv[i]).rfind("--benchmark_filter", 0) == 0;
  if (!filtered) qx::bookbench::report_memory();
  // Pairs and labels are matched by index, so both lists must keep the same length and order. A
  // filter that leaves out one side of a pair drops that pair's line.
  return qx::bookbench::bench_main(
      argc, argv,
      {{"near_ours", "near_btree"},
       {"near_ours", "near_map"},
       {"wide_ours", "wide_btree"},
       {"wide_ours", "wide_map"},
       {"mbo_ours", "mbo_peer"}},
      {"level_book_near_vs_btree", "level_book_near_vs_std_map", "level_book_wide_vs_btree",
       "level_book_wide_vs_std_map", "mbo_mix_vs_flat_hash_map_lists"});
}
