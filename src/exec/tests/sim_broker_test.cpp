// The simulated broker: defaults and presets, broker ids against an
// independent XXH64, fills against the reference price, reproducible report
// streams, and every fault switched fully on showing its fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "exec/sim_broker.hpp"

namespace qx::exec {
namespace {

// The orders, prices and positions the tests look at use this instrument id, and it also indexes
// the broker's reference price table.
constexpr uint32_t kInst = 1;

// One instrument with a reference of 100 and no faults. The prices below rest on that 100: a buy
// meets the quote at 101 and a sell at 99, so a buy at 50 rests and a buy at 101 fills.
SimBrokerConfig quiet_config() {
  SimBrokerConfig c = sim_broker_default_config();
  c.synthetic = {{100, 0, kInst}};
  c.faults = sim_faults_none();
  c.owners = {1};
  return c;
}

// Owns one broker and drives it without threads or sockets. Commands go straight into
// sim_handle_request, the broker queues its reports against its own clock, and drain moves that
// clock on and collects what has come due. Tests also reach into b to read orders and counters or
// to set up states that requests alone would not give.
struct Harness {
  SimBroker b;
  uint64_t next_client = 1;
  std::vector<ExecReport> out;
  explicit Harness(SimBrokerConfig c = quiet_config()) : b(sim_broker_new(c)) {}

  // Builds a command without sending it. As used here, side 1 buys and 2 sells, type 0 is market,
  // 1 limit and 2 stop, and time in force 2 is immediate. The one price goes into both price and
  // stop_price, so the same argument serves limits and stops.
  OrderCommand leg(uint8_t side, uint8_t type, int64_t qty, int64_t price = 0, uint8_t tif = 1) {
    OrderCommand l;
    l.kind = 1;
    // The id is used up even when the leg is never sent, which is how RequestAnswers gets an id
    // the broker has not seen.
    l.client_id[0] = next_client++;
    l.client_id[1] = 0;
    l.tag = l.client_id[0];
    l.price = price;
    l.stop_price = price;
    l.qty = qty;
    l.instrument = kInst;
    l.owner = 1;
    l.side = side;
    l.order_type = type;
    l.time_in_force = tif;
    return l;
  }
  // Returns the command as sent, so that a caller can later cancel, replace or query the order by
  // its client id.
  OrderCommand send_new(OrderCommand l) {
    BrokerRequest r;
    r.type = RequestType::New;
    r.owner = l.owner;
    r.instrument = l.instrument;
    r.a = l;
    sim_handle_request(b, r);
    return l;
  }
  OrderCommand send(uint8_t side, uint8_t type, int64_t qty, int64_t price = 0, uint8_t tif = 1) {
    return send_new(leg(side, type, qty, price, tif));
  }
  // Puts the command's client id in ids and the whole command in a. For a Replace the caller first
  // sets second_client_id to the id of the order being changed.
  void request(RequestType t, const OrderCommand& l) {
    BrokerRequest r;
    r.type = t;
    r.owner = l.owner;
    r.instrument = l.instrument;
    r.ids[0] = l.client_id[0];
    r.ids[1] = l.client_id[1];
    r.a = l;
    sim_handle_request(b, r);
  }
  // Everything queued so far, delivered.
  std::vector<ExecReport> drain() {
    out.clear();
    // Twenty seconds is longer than the delays the tests provoke, LateAck included. The clock is
    // moved directly and not through sim_tick, so draining delivers reports without a step of the
    // market.
    b.clock += 20'000'000'000;
    sim_deliver_due(b, out);
    return out;
  }
  std::vector<ExecReportKind> kinds() {
    std::vector<ExecReportKind> k;
    for (const ExecReport& r : drain()) k.push_back(r.kind);
    return k;
  }
};

using K = ExecReportKind;

TEST(SimBroker, DefaultsPresetsAndLabels) {
  const SimBrokerConfig c = sim_broker_default_config();
  EXPECT_EQ(c.synthetic.size(), 2u);
  EXPECT_EQ(c.synthetic[1].start_price, 5'000);
  EXPECT_EQ(c.base_latency_ns, 2'000'000);
  EXPECT_EQ(c.options, 0x48CAFu);
  EXPECT_EQ(c.order_limit, 4096u);
  EXPECT_EQ(c.faults.clock_offset_ns, 10'000'000'000);
  const SimFaults mild = sim_faults_mild(), heavy = sim_faults_heavy();
  EXPECT_EQ(heavy.clock_offset_ns, -10'000'000'000);
  EXPECT_EQ(mild[Fault::FillInPieces], 150);
  EXPECT_EQ(heavy[Fault::HideAfterReconnect], 600);
  EXPECT_EQ(mild[Fault::RefuseLinkedPair], 0);
  EXPECT_EQ(heavy[Fault::RefuseChange], 150);
  EXPECT_EQ(fault_label(Fault::NoAnswer), "No answer at all (server error)");
  EXPECT_EQ(fault_label(Fault::RefuseLinkedPair), "Refuse a linked stop and target");
  for (size_t i = 0; i < kFaultCount; ++i) EXPECT_EQ(sim_faults_none().rates[i], 0);
  // Broker time at clock 0 with the default offset.
  SimBroker b = sim_broker_new(c);
  Harness h(c);
  // This replaces the whole fault struct, clock offset included, so the offset is set again on the
  // next line.
  h.b.config.faults = sim_faults_none();
  h.b.config.faults.clock_offset_ns = 10'000'000'000;
  h.send(1, 1, 1, 1);
  const auto r = h.drain();
  ASSERT_FALSE(r.empty());
  // The base of 1'790'000'000 s plus the 10 s offset. The stamp is taken when the order is handled
  // at clock 0. Had it been taken at delivery, the 20 s step in drain would show in it.
  EXPECT_EQ(r[0].event_ns, 1'790'000'010'000'000'000);
}

TEST(SimBroker, BrokerOrderIdsMatchAnIndependentXxh64) {
  const char* python = "/usr/bin/python3";
  ASSERT_EQ(access(python, X_OK), 0) << "the XXH64 reference needs Debian's python3 package";
  // The environment variable, when set, overrides the source directory compiled into the test.
  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::string cmd =
      std::string(python) + " " + (src ? src : QX_EXEC_SOURCE_DIR) + "/src/exec/tests/xxh64_reference.py 2000";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64];
  uint64_t seq = 0;
  while (std::fgets(line, sizeof line, p)) {
    ++seq;
    // The script prints one hexadecimal id per line, starting with sequence number 1, so seq is
    // raised before the comparison.
    ASSERT_EQ(sim_broker_order_id(seq), std::strtoull(line, nullptr, 16)) << seq;
  }
  ASSERT_EQ(pclose(p), 0);
  // If the script printed nothing, the loop would compare nothing and still pass. The count rules
  // that out.
  EXPECT_EQ(seq, 2000u);
  Harness h;
  h.send(1, 1, 1, 50);
  EXPECT_EQ(h.b.orders[0].broker_order_id, sim_broker_order_id(1));
}

TEST(SimBroker, FillsAgainstTheReferencePrice) {
  // A fill_price of 0 means that no fill is expected, and the price checks are then skipped.
  struct Case {
    uint8_t side, type, tif;
    int64_t price;
    std::vector<K> kinds;
    int64_t fill_price;
  };
  const Case cases[] = {
      {1, 1, 1, 101, {K::New, K::Fill}, 101},  // buy at reference + 1 fills
      {1, 1, 1, 100, {K::New}, 0},             // at the reference it rests
      {2, 1, 1, 99, {K::New, K::Fill}, 99},
      {2, 1, 1, 100, {K::New}, 0},
      {1, 1, 2, 100, {K::New, K::Expired}, 0},  // immediate and not marketable
      {1, 0, 2, 0, {K::New, K::Fill}, 101},     // market buy at reference + 1
      {2, 0, 2, 0, {K::New, K::Fill}, 99},
      {1, 1, 1, 120, {K::New, K::Fill}, 101},  // a limit through the quote fills at the quote
      {1, 2, 3, 150, {K::New}, 0},             // an immediate stop rests until it triggers
  };
  for (const Case& c : cases) {
    // A new broker for each case, so that an order left resting by one case cannot trade with the
    // next.
    Harness h;
    h.send(c.side, c.type, 5, c.price, c.tif);
    const auto r = h.drain();
    std::vector<K> k;
    for (const auto& x : r) k.push_back(x.kind);
    EXPECT_EQ(k, c.kinds) << int(c.side) << " " << int(c.type) << " " << c.price;
    // EXPECT_EQ above does not stop the test, so the size is checked before r[1], the report after
    // New, is read.
    if (c.fill_price && r.size() > 1) {
      EXPECT_EQ(r[1].price, c.fill_price);
      EXPECT_EQ(r[1].fee, 50);
      EXPECT_EQ(r[1].liquidity, c.type == 0 ? 2 : 1);
    }
  }
}

TEST(SimBroker, MarketOrdersWithoutAnyPriceAreRefused) {
  SimBrokerConfig c = quiet_config();
  // Without a synthetic instrument there is no reference price until sim_set_live_price gives one.
  c.synthetic.clear();
  Harness h(c);
  h.send(1, 0, 5, 0, 2);
  h.send(2, 0, 5, 0, 2);
  h.send(1, 1, 5, 100, 1);
  const auto r = h.drain();
  // New and Rejected for each of the two market orders, then New for the limit.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[1].kind, K::Rejected);
  EXPECT_EQ(r[1].code, kCodeNoMarket);
  EXPECT_EQ(r[3].kind, K::Rejected);
  EXPECT_EQ(r[4].kind, K::New);  // the limit waits for a price
  EXPECT_EQ(h.b.counters.fills, 0u);
  // A reference of 99 puts the buying quote at 100, just enough for the resting buy at 100. A tick
  // of zero length still matches resting orders.
  sim_set_live_price(h.b, kInst, 99);
  sim_tick(h.b, 0);
  EXPECT_EQ(h.kinds(), (std::vector<K>{K::Fill}));
}

TEST(SimBroker, SelfCrossBustsAndTheRandomWalk) {
  Harness h;
  h.send(1, 1, 100, 50);
  h.send(2, 1, 60, 49);  // marketable against the quote? 49 < 99: fills at the quote
  h.drain();
  Harness x;
  // With a reference of 55 the quote is 54 to 56, so the buy at 50 and the sell at 59 both rest.
  sim_set_live_price(x.b, kInst, 55);  // the quote sits between the two prices
  x.send(1, 1, 100, 50);
  x.send(2, 1, 60, 49 + 10);
  // Written straight into the order, because a sell sent at 49 would meet the quote on arrival. In
  // the tick the two own orders must be paired before the quote is tried, or the sell would fill
  // at 54 and not at 49.
  x.b.orders[1].price = 49;  // cross them while resting
  sim_tick(x.b, 1);
  const auto r = x.drain();
  ASSERT_GE(r.size(), 4u);
  EXPECT_EQ(r[2].kind, K::PartialFill);
  EXPECT_EQ(r[2].price, 49);
  EXPECT_EQ(r[2].qty, 60);
  EXPECT_EQ(r[3].kind, K::Fill);
  // Both sides of one cross carry the same fill id. The buy of 100 is filled for 60 and keeps 40
  // open, while the sell is done.
  EXPECT_EQ(r[2].fill_id, r[3].fill_id);
  EXPECT_EQ(x.b.orders[0].qty - x.b.orders[0].filled, 40);
  EXPECT_EQ(x.b.counters.self_crosses, 1u);
  SimBrokerConfig c = quiet_config();
  // Starting at 12, close to the floor of 10, makes the walk press against the floor during the
  // 2'000 steps.
  c.synthetic = {{12, 50, kInst}};
  SimBroker w = sim_broker_new(c);
  for (int i = 0; i < 2'000; ++i) {
    sim_tick(w, 1);
    ASSERT_GE(w.reference[kInst], 10);
  }
}

// Runs a fixed mix of orders, cancels, replaces, snapshots and disconnects and folds the delivered
// reports into one hash. The workload has its own generator with the constant seed 99, so two runs
// with equal faults can differ only through the broker's seed.
uint64_t stream_hash(uint64_t seed, SimFaults faults) {
  SimBrokerConfig c = sim_broker_default_config();
  c.seed = seed;
  c.faults = faults;
  Harness h(c);
  core::Rng rng = core::rng_seed_from_u64(99);
  uint64_t hash = 0;
  std::vector<OrderCommand> sent;
  for (int i = 0; i < 3'000; ++i) {
    const uint64_t r = core::rng_next_u64(rng);
    const uint8_t side = 1 + (r & 1);
    // The empty check also guards the modulo by sent.size(). The branches are tried in order, so a
    // draw divisible by both 7 and 11 becomes a cancel once something has been sent.
    if (r % 7 == 0 && !sent.empty()) {
      h.request(RequestType::Cancel, sent[(r >> 8) % sent.size()]);
    } else if (r % 11 == 0 && !sent.empty()) {
      OrderCommand l = sent[(r >> 8) % sent.size()];
      // The old id moves to second_client_id and the replacement gets a new one. The list sent
      // keeps the old command, so later requests may name an order that has since been replaced or
      // cancelled.
      l.second_client_id[0] = l.client_id[0];
      l.second_client_id[1] = l.client_id[1];
      l.client_id[0] = h.next_client++;
      l.qty += 3;
      h.request(RequestType::Replace, l);
    } else if (r % 13 == 0) {
      BrokerRequest s;
      s.type = RequestType::Snapshot;
      s.owner = 1;
      sim_handle_request(h.b, s);
    } else {
      // The remainder 0 to 20 less 10 gives prices from 9'990 to 10'010. Side, price, quantity and
      // type come from different bits of the same draw.
      const int64_t px = 10'000 + static_cast<int64_t>((r >> 16) % 21) - 10;
      sent.push_back(h.send(side, static_cast<uint8_t>((r >> 40) % 3), 1 + (r >> 32) % 20, px, 1));
    }
    // The broker is disconnected for 50 steps out of every 450: i = 400 gives 8 and disconnects, i
    // = 450 gives 0 and reconnects.
    if (i % 50 == 0) sim_set_connected(h.b, (i / 50) % 9 != 8);
    sim_tick(h.b, 1'000'000);
    // Delivers without drain, whose 20 s jump would release everything at once. At 1 ms per step,
    // late reports mix with newer requests.
    h.out.clear();
    sim_deliver_due(h.b, h.out);
    // Each hash seeds the next, so the order of reports counts as well as their content. The raw
    // bytes of the struct are hashed, so any padding must also be the same from run to run.
    for (const ExecReport& rep : h.out) hash = core::hash64_seeded(&rep, sizeof rep, hash);
  }
  return hash;
}

TEST(SimBroker, SameSeedSameReportStream) {
  EXPECT_EQ(stream_hash(7, sim_faults_heavy()), stream_hash(7, sim_faults_heavy()));
  // Guards the equalities around it: a broker that ignored its seed would pass those but not this.
  EXPECT_NE(stream_hash(7, sim_faults_heavy()), stream_hash(8, sim_faults_heavy()));
  EXPECT_EQ(stream_hash(3, sim_faults_mild()), stream_hash(3, sim_faults_mild()));
}

// Every fault at 1000 per mille shows its fault.
TEST(SimBroker, EveryFaultAtFullRateShowsItself) {
  struct Case {
    Fault fault;
    std::function<void(Harness&)> run;
  };
  auto count_kind = [](const std::vector<ExecReport>& r, K k) {
    return std::count_if(r.begin(), r.end(), [&](const ExecReport& x) { return x.kind == k; });
  };
  const std::vector<Case> cases = {
      {Fault::RefuseNew,
       [&](Harness& h) {
         for (int i = 0; i < 40; ++i) h.send(1, 1, 1, 50);
         const auto r = h.drain();
         EXPECT_EQ(count_kind(r, K::Rejected), 40);
         // The refusals vary in their code, so a share of the 40 is checked and not an exact
         // number.
         EXPECT_GT(std::count_if(r.begin(), r.end(), [](const ExecReport& x) { return x.code == 108; }), 5);
       }},
      {Fault::RefuseAfterAccept,
       [&](Harness& h) {
         h.send(1, 1, 1, 50);
         EXPECT_EQ(h.kinds(), (std::vector<K>{K::New, K::Rejected}));
       }},
      {Fault::FillBeforeAck,
       [&](Harness& h) {
         h.send(1, 1, 1, 101);
         EXPECT_EQ(h.kinds(), (std::vector<K>{K::Fill, K::New}));
       }},
      {Fault::Repeat,
       [&](Harness& h) {
         h.send(1, 1, 1, 50);
         EXPECT_EQ(h.kinds(), (std::vector<K>{K::New, K::New}));
       }},
      {Fault::Lose,
       [&](Harness& h) {
         h.send(1, 1, 1, 101);
         EXPECT_TRUE(h.drain().empty());
         // The New and the Fill are both counted as lost, though the order was accepted and
         // filled.
         EXPECT_EQ(h.b.counters.lost, 2u);
       }},
      {Fault::OutOfOrder,
       [&](Harness& h) {
         int swapped = 0;
         for (int i = 0; i < 50; ++i) {
           h.send(1, 1, 1, 50);
           h.send(1, 1, 1, 50);
           const auto r = h.drain();
           // Draining after each pair keeps the comparison within that pair. A larger venue key in
           // front means that the later report arrived first.
           swapped += r.size() == 2 && r[0].venue_key[0] > r[1].venue_key[0];
         }
         EXPECT_GT(swapped, 5);
       }},
      {Fault::FillInPieces,
       [&](Harness& h) {
         h.send(1, 1, 10, 101);
         // The remaining pieces are filled over the ticks. Only the last one is reported as Fill,
         // and together they make exactly 10.
         for (int i = 0; i < 20; ++i) sim_tick(h.b, 1);
         const auto r = h.drain();
         EXPECT_GT(count_kind(r, K::PartialFill), 0);
         EXPECT_EQ(count_kind(r, K::Fill), 1);
         EXPECT_EQ(h.b.orders[0].filled, 10);
       }},
      {Fault::Overfill,
       [&](Harness& h) {
         h.send(1, 1, 5, 101);
         const auto r = h.drain();
         ASSERT_EQ(r.size(), 2u);
         EXPECT_EQ(r[1].kind, K::Fill);
         EXPECT_EQ(r[1].qty, 6);
         EXPECT_EQ(r[1].cum_qty, 6);
         // Six are filled on an order for five, and the open quantity is reported as 0, not as -1.
         EXPECT_EQ(r[1].leaves_qty, 0);
       }},
      {Fault::CancelTooLate,
       [&](Harness& h) {
         const OrderCommand l = h.send(1, 1, 4, 50);
         h.drain();
         h.request(RequestType::Cancel, l);
         const auto r = h.drain();
         ASSERT_EQ(r.size(), 2u);
         EXPECT_EQ(r[0].kind, K::Fill);
         // The buy fills at its own limit of 50 although the quote is 101. The fill is reported
         // before the refused cancel, so the refusal has a visible cause.
         EXPECT_EQ(r[0].price, 50);
         EXPECT_EQ(r[1].kind, K::CancelRejected);
         EXPECT_EQ(r[1].code, 105);
       }},
      {Fault::LateAck,
       [&](Harness& h) {
         h.send(1, 1, 1, 50);
         // After 5 s the acknowledgement is still held back. The further 20 s in kinds() release
         // it.
         h.b.clock += 5'000'000'000;
         h.out.clear();
         sim_deliver_due(h.b, h.out);
         EXPECT_TRUE(h.out.empty());
         EXPECT_EQ(h.kinds(), (std::vector<K>{K::New}));
       }},
      {Fault::NoAnswer,
       [&](Harness& h) {
         for (int i = 0; i < 40; ++i) h.send(1, 1, 1, 101);
         EXPECT_TRUE(h.drain().empty());  // neither acknowledgement nor fill
         // Some of the unanswered orders took effect and others did not, hence bounds on both
         // sides. Silence tells the client nothing about which happened.
         EXPECT_GT(h.b.counters.fills, 5u);
         EXPECT_LT(h.b.counters.fills, 35u);
       }},
      {Fault::RateLimit,
       [&](Harness& h) {
         h.send(1, 1, 1, 50);
         EXPECT_EQ(h.kinds(), (std::vector<K>{K::Rejected}));
       }},
      {Fault::BustFill,
       [&](Harness& h) {
         h.send(1, 1, 5, 101);
         EXPECT_EQ(h.kinds(), (std::vector<K>{K::New, K::Fill, K::TradeBust}));
         EXPECT_EQ(sim_position(h.b, kInst, 1), 0);
         // The bust takes the quantity back out of the order and the position, but the order stays
         // closed and does not rest again.
         EXPECT_EQ(h.b.orders[0].filled, 0);
         EXPECT_EQ(h.b.orders[0].state, SimOrderState::Closed);
       }},
      {Fault::CorrectFill,
       [&](Harness& h) {
         h.send(1, 1, 1, 101);
         EXPECT_EQ(h.kinds(), (std::vector<K>{K::New, K::Fill, K::TradeCorrect}));
         // The fill was for 1 and the correction makes it 2, which the position follows.
         EXPECT_EQ(sim_position(h.b, kInst, 1), 2);
       }},
      {Fault::MoveResting,
       [&](Harness& h) {
         h.send(1, 1, 1, 50);
         sim_tick(h.b, 1);
         EXPECT_EQ(h.kinds(), (std::vector<K>{K::New, K::Restated}));
         EXPECT_EQ(h.b.orders[0].price, 49);
       }},
      {Fault::CancelEverything,
       [&](Harness& h) {
         h.send(1, 1, 1, 50);
         sim_tick(h.b, 1);
         EXPECT_EQ(h.kinds(), (std::vector<K>{K::New, K::Canceled}));
       }},
      {Fault::HideAfterReconnect,
       [&](Harness& h) {
         h.send(1, 1, 1, 50);
         sim_set_connected(h.b, false);
         sim_set_connected(h.b, true);
         EXPECT_EQ(h.b.counters.hidden, 1u);
         BrokerRequest s;
         s.type = RequestType::Snapshot;
         s.owner = 1;
         sim_handle_request(h.b, s);
         // The resting order is missing from the snapshot, which holds nothing but the position
         // between its begin and end.
         EXPECT_EQ(h.kinds(), (std::vector<K>{K::New, K::SnapshotBegin, K::PositionSnapshot, K::SnapshotEnd}));
       }},
      {Fault::FillTwice,
       [&](Harness& h) {
         h.send(1, 1, 1, 101);
         // The second copy of the fill arrives as a FillSnapshot, not as another Fill.
         EXPECT_EQ(h.kinds(), (std::vector<K>{K::New, K::Fill, K::FillSnapshot}));
       }},
      {Fault::OldPositionSnapshot,
       [&](Harness& h) {
         h.send(1, 1, 3, 101);
         h.drain();
         BrokerRequest s;
         s.type = RequestType::Snapshot;
         s.owner = 1;
         sim_handle_request(h.b, s);
         const auto r = h.drain();
         ASSERT_EQ(r[r.size() - 2].kind, K::PositionSnapshot);
         // The last report is SnapshotEnd, so the position is the one before it. It says 0 while
         // the broker itself holds 3.
         EXPECT_EQ(r[r.size() - 2].qty, 0);  // the newest fill is left out
         EXPECT_EQ(sim_position(h.b, kInst, 1), 3);
       }},
      {Fault::RefuseStopOrTarget,
       [&](Harness& h) {
         OrderCommand parent = h.leg(1, 1, 2, 101);
         parent.link_id = 9;
         OrderCommand child = h.leg(2, 2, 2, 90);
         child.link_id = 9;
         child.child = 1;
         // The child goes in before its parent. The two belong together through the shared
         // link_id, and just one of them is refused.
         h.send_new(child);
         h.send_new(parent);
         const auto r = h.drain();
         EXPECT_EQ(count_kind(r, K::Rejected), 1);
         EXPECT_EQ(h.b.counters.refused_legs, 1u);
       }},
      {Fault::EchoOtherPrice,
       [&](Harness& h) {
         h.send(1, 1, 1, 50);
         const auto r = h.drain();
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0].price, 51);
       }},
      {Fault::RefuseCancelOnce,
       [&](Harness& h) {
         const OrderCommand l = h.send(1, 1, 1, 50);
         h.request(RequestType::Cancel, l);
         h.request(RequestType::Cancel, l);
         // The same cancel is sent twice: the first is refused, the second goes through.
         EXPECT_EQ(h.kinds(), (std::vector<K>{K::New, K::CancelRejected, K::Canceled}));
       }},
      {Fault::RefuseChange,
       [&](Harness& h) {
         OrderCommand l = h.send(1, 1, 1, 50);
         l.second_client_id[0] = l.client_id[0];
         l.qty = 3;
         h.request(RequestType::Replace, l);
         const auto r = h.drain();
         ASSERT_EQ(r.size(), 2u);
         EXPECT_EQ(r[1].kind, K::ReplaceRejected);
         EXPECT_EQ(r[1].code, 111);
       }},
      {Fault::RefuseLinkedPair,
       [&](Harness& h) {
         BrokerRequest p;
         p.type = RequestType::LinkedPair;
         // A sell stop at 90 and a sell limit at 110 on either side of the reference of 100. Both
         // legs are answered with their own Rejected.
         p.a = h.leg(2, 2, 1, 90);
         p.b = h.leg(2, 1, 1, 110);
         sim_handle_request(h.b, p);
         EXPECT_EQ(h.kinds(), (std::vector<K>{K::Rejected, K::Rejected}));
       }},
  };
  // A fault added to the enum without a case here fails at this line.
  ASSERT_EQ(cases.size(), kFaultCount);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(fault_label(c.fault)));
    SimBrokerConfig cfg = quiet_config();
    // One fault at 1000 per mille and the others at zero, so the reports seen in a case come from
    // that fault alone.
    cfg.faults[c.fault] = 1000;
    Harness h(cfg);
    c.run(h);
  }
}

TEST(SimBroker, RequestAnswers) {
  Harness h;
  const OrderCommand filled = h.send(1, 1, 2, 101);
  const OrderCommand resting = h.send(1, 1, 2, 50);
  h.send_new(resting);  // the client id is in use
  h.drain();
  // Sends one request and expects exactly one report. With none it returns an empty report, so a
  // failure does not read past the vector.
  auto answer = [&](RequestType t, const OrderCommand& l) {
    h.request(t, l);
    const auto r = h.drain();
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? ExecReport{} : r[0];
  };
  EXPECT_EQ(answer(RequestType::Cancel, filled).code, 105);  // already filled
  EXPECT_EQ(answer(RequestType::Cancel, resting).kind, K::Canceled);
  EXPECT_EQ(answer(RequestType::Cancel, resting).code, 106);  // cancelled already
  const OrderCommand unknown = h.leg(1, 1, 1, 50);
  const ExecReport u = answer(RequestType::Cancel, unknown);
  EXPECT_EQ(u.code, 106);
  // An unknown order reports -1 as its filled quantity, which sets it apart from a known order
  // with nothing filled.
  EXPECT_EQ(u.cum_qty, -1);
  EXPECT_EQ(answer(RequestType::Status, filled).code, kStatusFilled);
  EXPECT_EQ(answer(RequestType::Status, resting).code, kStatusClosed);
  EXPECT_EQ(answer(RequestType::Status, unknown).code, 7);
  // Option bit 9 answers a repeated client id with New; without it a 107.
  EXPECT_EQ(h.b.orders[1].submissions, 2u);
  h.b.config.options &= ~kOptionRepeatedIdAnswersNew;
  h.send_new(resting);
  const auto d = h.drain();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].code, 107);
  EXPECT_EQ(d[0].venue_order_id, h.b.orders[1].broker_order_id);
  // Replace to the filled quantity is refused.
  OrderCommand part = h.send(1, 1, 5, 50);
  // Set by hand to get a partly filled order without moving the market. A replace to quantity 2
  // would then leave nothing open.
  h.b.orders.back().filled = 2;
  part.second_client_id[0] = part.client_id[0];
  part.qty = 2;
  h.request(RequestType::Replace, part);
  EXPECT_EQ(h.drain().back().code, 110);
  // The order limit: the next order gets no answer.
  SimBrokerConfig c = quiet_config();
  c.order_limit = 3;
  Harness l(c);
  for (int i = 0; i < 4; ++i) l.send(1, 1, 1, 50);
  // Three orders are acknowledged and the fourth gets no report, not even a rejection.
  EXPECT_EQ(l.drain().size(), 3u);
}

}  // namespace
}  // namespace qx::exec
