// The paper venue's matching pass against a reference matcher built from
// absl::btree_map (price -> queue) and boost::intrusive::list (the queue),
// with the same rules: fills through the price in full at the order's price,
// fills at the price after the queue estimate shared by one running total per
// side, stop-limits triggered at or through their stop and resting behind an
// empty queue, queue estimates capped by level updates. Both see the same
// seeded walk of trades, level updates and new orders; their fill counts and
// quantities must agree or the run fails without a figure.
#include <absl/container/btree_map.h>
#include <boost/intrusive/list.hpp>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

#include "bench_common.hpp"
#include "oms/state.hpp"

namespace qx::omsbench {
namespace {

using namespace qx::oms;

// One stream of events is played through the OMS state and through RefMatcher, and the two
// Checksums are compared in main. make_events produces the trades and level updates, while Orders
// supplies the starting orders and one replacement for each completed one. Each run owns an Orders
// with the same seed, so both draw identical orders as long as they complete the same number after
// each trade. A separate benchmark times trades that reach no order.
constexpr int64_t kMid = 100'000;
constexpr uint32_t kInst = 1;

struct Ev {
  uint8_t kind;  // 0 trade, 1 level update, 2 new limit, 3 new stop-limit
  uint8_t side;  // trade: aggressor 1/2; level: book side; order: 1 buy, 2 sell
  int64_t price;
  int64_t size;
  int64_t stop;
};

// Text that does not start with a number reads as 0, not as the fallback.
int64_t env_count(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoll(v, nullptr, 10) : fallback;
}

// A new order around `mid`: a limit within 1,000 ticks, or (one in eleven) a
// stop-limit away from the market. Orders that complete are replaced this
// way, so the population stays near 22,000.
struct Orders {
  std::mt19937_64 rng{9};
  Ev next(int64_t mid) {
    const uint8_t side = rng() & 1 ? 1 : 2;
    if (rng() % 11 == 0) {
      const int64_t off = 5 + static_cast<int64_t>(rng() % 300);
      const int64_t stop = side == 1 ? mid + off : mid - off;
      // The limit lies two ticks beyond the stop in the direction of the trigger. With mid 100,000
      // and off 5, a buy stops at 100,005 with limit 100,007, and a sell stops at 99,995 with
      // limit 99,993.
      return Ev{3, side, stop + (side == 1 ? 2 : -2), 1 + static_cast<int64_t>(rng() % 10), stop};
    }
    const int64_t off = 1 + static_cast<int64_t>(rng() % 1'000);
    // Buys rest below the mid and sells above it, by 1 to 1,000 ticks.
    return Ev{2, side, side == 1 ? mid - off : mid + off, 1 + static_cast<int64_t>(rng() % 20), 0};
  }
  std::vector<Ev> initial() {
    std::vector<Ev> out;
    for (int i = 0; i < 22'000; ++i) out.push_back(next(kMid));
    return out;
  }
};

// The walk: trades (carrying the mid in `stop`) and level updates.
std::vector<Ev> make_events(int64_t trades, int64_t levels) {
  std::mt19937_64 rng(42);
  std::vector<Ev> ev;
  ev.reserve(static_cast<size_t>(trades + levels));
  int64_t mid = kMid;
  const int64_t total = trades + levels;
  for (int64_t i = 0; i < total; ++i) {
    // About one event in 16 draws a step of -1, 0 or 1; the clamp then holds the mid between
    // 99,100 and 100,900.
    if (rng() % 16 == 0) mid += static_cast<int64_t>(rng() % 3) - 1;
    mid = std::clamp<int64_t>(mid, kMid - 900, kMid + 900);
    // Each event is a trade with probability trades / total, so the split is close to the
    // requested one but not exact; only the sum is.
    if (static_cast<int64_t>(rng() % static_cast<uint64_t>(total)) < trades) {
      ev.push_back(Ev{0, static_cast<uint8_t>(1 + (rng() & 1)), mid + static_cast<int64_t>(rng() % 5) - 2,
                      1 + static_cast<int64_t>(rng() % 30), mid});
    } else {
      const uint8_t side = rng() & 1;
      const int64_t off = 1 + static_cast<int64_t>(rng() % 1'000);
      // The size may be 0, which stands for an emptied level.
      ev.push_back(Ev{1, side, side == 0 ? mid - off : mid + off, static_cast<int64_t>(rng() % 60), 0});
    }
  }
  return ev;
}

struct Checksum {
  // Equality needs both totals to match, so equal fill counts with different quantities still
  // count as a mismatch.
  uint64_t fills = 0;
  int64_t qty = 0;
  bool operator==(const Checksum&) const = default;
};

// --- ours ------------------------------------------------------------------

Checksum run_ours(const std::vector<Ev>& ev) {
  OmsState s = oms_state_new(OmsLimits{}, 1);
  core::Instrument inst;
  inst.id = kInst;
  const uint32_t r = oms_register_instrument(s, inst);
  // Stays empty for the whole run, in step with the zero queue that RefMatcher::place gives a new
  // order.
  const VecBook book;
  Checksum c;
  Orders orders;
  int64_t now = 0;
  auto place = [&](const Ev& e) {
    OrderRequest q;
    q.qty = e.size;
    q.limit_price = e.price;
    q.stop_price = e.stop;
    q.instrument_id = kInst;
    q.order_type = e.kind == 2 ? OrderType::Limit : OrderType::StopLimit;
    q.time_in_force = TimeInForce::Gtc;
    q.side = e.side == 1 ? Side::Buy : Side::Sell;
    const uint32_t slot = oms_create_order(s, r, q, OrderState::Working, now, std::nullopt, 0, OrderRole::Plain, 0);
    oms_activate_order(s, slot, now, book);
  };
  for (const Ev& e : orders.initial()) place(e);
  // Drop what placing the first orders recorded, so that the loop below reads only events caused
  // by a trade.
  s.events.clear();
  s.snapshots.clear();
  for (const Ev& e : ev) {
    ++now;
    if (e.kind == 1) {
      oms_on_level_update(s, kInst, e.side, e.price, e.size, now, book);
      continue;
    }
    oms_on_market_event(s, kInst, e.price, e.size, e.side, now, book);
    int completed = 0;
    for (size_t i = 0; i < s.events.size(); ++i) {
      const OmsEvent& x = s.events[i];
      // Events that are not fills are skipped, but the index still advances because snapshots[i]
      // belongs to events[i].
      if (x.kind != OmsEventKind::MakerFill && x.kind != OmsEventKind::TakerFill) continue;
      c.fills += 1;
      c.qty += x.qty;
      completed += s.snapshots[i].filled >= s.snapshots[i].qty;
    }
    s.events.clear();
    s.snapshots.clear();
    // Replacements go in only after all fills of the trade are counted, so they cannot take part
    // in it. They are placed around the trade's own mid, and run_reference does the same.
    for (int k = 0; k < completed; ++k) place(orders.next(e.stop));
    s.events.clear();
    s.snapshots.clear();
  }
  return c;
}

// --- reference ---------------------------------------------------------------

struct RefOrder : boost::intrusive::list_base_hook<> {
  // key is the price the order is filed under: its limit in tables 0 and 1, its stop in tables 2
  // and 3. Together with table it lets unlink find the queue.
  int64_t qty = 0, filled = 0, queue = 0, limit = 0, stop = 0, key = 0;
  uint64_t id = 0;
  uint8_t side = 1;
  uint8_t table = 0;  // 0 buy limits, 1 sell limits, 2 buy stops, 3 sell stops
  bool alive = false;
};
using Queue = boost::intrusive::list<RefOrder>;

// A note of an order found during the walk, acted on later. id tells whether the slot still holds
// the same order, price is the level it was found at, and qty is used only for kind 1.
struct RefCand {
  RefOrder* o;
  uint64_t id;
  int64_t qty;
  int64_t price;
  uint8_t kind;  // 0 through, 1 queue, 2 stop
};

// A trade works in two phases: it first lists the orders it touches, then fills or moves them.
// Filling can erase a whole price level, which would break the iterators if done during the walk.
// Orders live in a deque because growing it at the end leaves their addresses valid for the
// queues, and finished ones are reused through free_list.
struct RefMatcher {
  std::deque<RefOrder> slab;  // first: the queues that link its orders go before it
  absl::btree_map<int64_t, Queue> tables[4];
  std::vector<RefOrder*> free_list;
  std::vector<RefCand> cands;
  std::vector<std::pair<int64_t, int64_t>> consumed;  // (side << 62 | price, qty)
  uint64_t next_id = 1;
  int completed = 0;
  Checksum c;

  void link(RefOrder* o, uint8_t table, int64_t key) {
    o->table = table;
    o->key = key;
    // Adding at the back keeps orders at one price in order of arrival.
    tables[table][key].push_back(*o);
  }
  void unlink(RefOrder* o) {
    auto it = tables[o->table].find(o->key);
    it->second.erase(it->second.iterator_to(*o));
    // Empty levels are removed, so the walks in trade meet only prices that have orders.
    if (it->second.empty()) tables[o->table].erase(it);
  }
  void place(const Ev& e) {
    RefOrder* o;
    if (!free_list.empty()) {
      o = free_list.back();
      free_list.pop_back();
    } else {
      o = &slab.emplace_back();
    }
    o->qty = e.size;
    o->filled = 0;
    o->queue = 0;  // the book is empty
    o->limit = e.price;
    o->stop = e.stop;
    o->side = e.side;
    // A reused slot gets a new id too, so a RefCand that remembers the old one no longer matches.
    o->id = next_id++;
    o->alive = true;
    if (e.kind == 2)
      link(o, e.side == 1 ? 0 : 1, e.price);
    else
      link(o, e.side == 1 ? 2 : 3, e.stop);
  }
  int64_t fill(RefOrder* o, int64_t q) {
    // Never more than what is left: with qty 10, filled 7 and q 5, it fills 3, returns 3 and
    // completes the order.
    q = std::min(q, o->qty - o->filled);
    if (q < 1) return 0;
    o->filled += q;
    c.fills += 1;
    c.qty += q;
    if (o->filled >= o->qty) {
      completed += 1;
      unlink(o);
      o->alive = false;
      free_list.push_back(o);
    }
    return q;
  }
  void collect(Queue& q, int64_t price, uint8_t kind) {
    // The quantity stays 0, as kinds 0 and 2 do not use it.
    for (RefOrder& o : q) cands.push_back(RefCand{&o, o.id, 0, price, kind});
  }
  void trade(int64_t p, int64_t qty, uint8_t aggressor) {
    cands.clear();
    auto& buys = tables[0];
    // Best bid first, stopping at the first price below the trade. Bids above p were traded
    // through; bids at p are reached only when the aggressor sold.
    for (auto it = buys.rbegin(); it != buys.rend() && it->first >= p; ++it) {
      if (it->first > p) {
        collect(it->second, it->first, 0);
      } else if (aggressor == 2) {
        for (RefOrder& o : it->second) {
          // The trade first eats the queue ahead and only the rest is offered: 20 against a queue
          // of 12 leaves a queue of 0 and offers 8. Orders here start with a queue of 0, so they
          // are offered the whole trade.
          const int64_t d = o.queue;
          o.queue = std::max<int64_t>(d - qty, 0);
          if (qty > d) cands.push_back(RefCand{&o, o.id, qty - d, p, 1});
        }
      }
    }
    auto& sells = tables[1];
    for (auto it = sells.begin(); it != sells.end() && it->first <= p; ++it) {
      if (it->first < p) {
        collect(it->second, it->first, 0);
      } else if (aggressor == 1) {
        for (RefOrder& o : it->second) {
          const int64_t d = o.queue;
          o.queue = std::max<int64_t>(d - qty, 0);
          if (qty > d) cands.push_back(RefCand{&o, o.id, qty - d, p, 1});
        }
      }
    }
    // Stops are listed after the limits, so an order triggered by this trade starts to rest but is
    // not filled by it. Buy stops fire at or below p, sell stops at or above it.
    for (auto it = tables[2].begin(); it != tables[2].end() && it->first <= p; ++it) collect(it->second, it->first, 2);
    for (auto it = tables[3].rbegin(); it != tables[3].rend() && it->first >= p; ++it)
      collect(it->second, it->first, 2);
    int64_t given[2] = {0, 0};
    for (const RefCand& k : cands) {
      RefOrder* o = k.o;
      // Skip an order that has completed since it was listed, or whose slot now holds another one.
      if (!o->alive || o->id != k.id) continue;
      if (k.kind == 0) {
        if (o->table < 2 && o->key == k.price) fill(o, o->qty - o->filled);
      } else if (k.kind == 1) {
        if (o->table >= 2 || o->key != p) continue;
        // Orders at one price share the trade. If 10 trade against two orders of 6 and 8 with no
        // queue, the first takes 6 and the second gets 10 - 6 = 4.
        const int64_t avail = k.qty - given[o->side - 1];
        if (avail > 0) given[o->side - 1] += fill(o, std::min(o->qty - o->filled, avail));
      } else if (o->table >= 2) {
        // Must come before link, which overwrites the table and key that unlink searches by.
        unlink(o);
        o->queue = 0;
        link(o, o->side == 1 ? 0 : 1, o->limit);
      }
    }
  }
  void level(uint8_t side, int64_t price, int64_t size) {
    for (size_t i = 0; i < consumed.size(); ++i)
      if (consumed[i].first == ((int64_t{side} << 62) | price)) {
        consumed[i] = consumed.back();
        consumed.pop_back();
        break;
      }
    auto& t = tables[side == 0 ? 0 : 1];
    auto it = t.find(price);
    if (it == t.end()) return;
    const int64_t cap = std::max<int64_t>(size, 0);
    // An update can only lower the estimate: a queue of 30 becomes 12 at size 12 but stays 30 at
    // size 50.
    for (RefOrder& o : it->second) o.queue = std::min(o.queue, cap);
  }
};

Checksum run_reference(const std::vector<Ev>& ev) {
  RefMatcher m;
  Orders orders;
  for (const Ev& e : orders.initial()) m.place(e);
  for (const Ev& e : ev) {
    if (e.kind == 1) {
      m.level(e.side, e.price, e.size);
      continue;
    }
    // Counted anew for each trade, since it decides how many replacements are drawn.
    m.completed = 0;
    m.trade(e.price, e.size, e.side);
    for (int k = m.completed; k > 0; --k) m.place(orders.next(e.stop));
  }
  return m.c;
}

const std::vector<Ev>& events() {
  // Built once and shared by both matchers. The benchmarks call events() before their clock
  // starts, so generation is not timed.
  static const std::vector<Ev> ev =
      make_events(env_count("QX_OMS_BENCH_TRADES", 10'000'000), env_count("QX_OMS_BENCH_LEVELS", 30'000'000));
  return ev;
}

// Each stays at zero until its benchmark has run; main relies on that.
Checksum g_ours, g_ref;

void BM_Match_Ours(benchmark::State& state) {
  const auto& ev = events();
  bench::run_clocked(state, "ours", static_cast<double>(ev.size()), bench::thread_seconds,
                     [&] { g_ours = run_ours(ev); });
}
void BM_Match_Reference(benchmark::State& state) {
  const auto& ev = events();
  bench::run_clocked(state, "reference", static_cast<double>(ev.size()), bench::thread_seconds,
                     [&] { g_ref = run_reference(ev); });
}

// A print with no order within reach: resting orders only well away from it.
void BM_TradeOutOfReach(benchmark::State& state) {
  OmsState s = oms_state_new(OmsLimits{}, 1);
  core::Instrument inst;
  inst.id = kInst;
  const uint32_t r = oms_register_instrument(s, inst);
  const VecBook book;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20'000; ++i) {
    OrderRequest q;
    q.qty = 5;
    q.side = rng() & 1 ? Side::Buy : Side::Sell;
    // At least 10 ticks from kMid, while the trades below print between kMid - 4 and kMid + 3, so
    // they reach neither a limit nor a stop.
    const int64_t off = 10 + static_cast<int64_t>(rng() % 1'000);
    q.limit_price = q.side == Side::Buy ? kMid - off : kMid + off;
    q.stop_price = q.side == Side::Buy ? kMid + off : kMid - off;
    q.order_type = i % 10 == 0 ? OrderType::StopLimit : OrderType::Limit;
    q.time_in_force = TimeInForce::Gtc;
    q.instrument_id = kInst;
    const uint32_t slot = oms_create_order(s, r, q, OrderState::Working, 1, std::nullopt, 0, OrderRole::Plain, 0);
    oms_activate_order(s, slot, 1, book);
  }
  s.events.clear();
  s.snapshots.clear();
  int64_t now = 2, i = 0;
  for (auto _ : state) {
    oms_on_market_event(s, kInst, kMid + (i++ & 7) - 4, 3, 1, ++now, book);
    benchmark::DoNotOptimize(s.events.size());
  }
  state.SetItemsProcessed(state.iterations());
}

// One iteration already replays the entire walk, 40 million events by default.
BENCHMARK(BM_Match_Ours)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Match_Reference)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TradeOutOfReach);

}  // namespace
}  // namespace qx::omsbench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using qx::omsbench::g_ours;
  using qx::omsbench::g_ref;
  // A filter may leave one matcher unrun with zero fills, and then there is nothing to compare.
  if (g_ours.fills != 0 && g_ref.fills != 0) {
    if (!(g_ours == g_ref)) {
      std::fprintf(stderr, "fills differ: ours %llu fills of %lld, reference %llu fills of %lld\n",
                   static_cast<unsigned long long>(g_ours.fills), static_cast<long long>(g_ours.qty),
                   static_cast<unsigned long long>(g_ref.fills), static_cast<long long>(g_ref.qty));
      return 1;
    }
    std::printf("fills: %llu of %lld units in both\n", static_cast<unsigned long long>(g_ours.fills),
                static_cast<long long>(g_ours.qty));
  }
  // The reference matcher is our own code written plainly, not an outside peer.
  qx::bench::print_ratios({{"ours", "reference"}}, {"self oms_match"});
  return 0;
}
