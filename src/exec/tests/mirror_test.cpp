// The broker-side order mirror: state changes per report, fills counted once,
// snapshots applied only when nothing can be missing from them, busts and
// corrections, slot reuse after a minute, fill-key eviction; a randomised run
// of duplicated, reordered, busted and corrected fills against a plain map of
// surviving fills; and the simulated broker with its fill faults fully on,
// whose own positions the mirror must match.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "exec/mirror.hpp"
#include "exec/sim_broker.hpp"

namespace qx::exec {
namespace {

using oms::live::RouteCommand;
using oms::live::RouteCommandKind;
using K = ExecReportKind;

constexpr uint32_t kInst = 7;
constexpr uint16_t kAcct = 2;
constexpr int64_t kSec = 1'000'000'000;

RouteCommand command(uint64_t key, int64_t qty, uint8_t side = 1, uint8_t type = 1) {
  RouteCommand c;
  c.key = {0xABCDull, key};
  c.client_order_id = key;
  c.limit_price = 100;
  c.qty = qty;
  c.instrument_id = kInst;
  c.account = kAcct;
  c.side = side;
  c.order_type = type;
  c.kind = RouteCommandKind::New;
  return c;
}

ExecReport report(K kind, uint64_t key, int64_t qty = 0, int64_t event_ns = 0, uint8_t side = 1) {
  ExecReport r;
  r.kind = kind;
  r.venue_key[0] = 0xABCDull;
  r.venue_key[1] = key;
  r.instrument = kInst;
  r.account = kAcct;
  r.qty = qty;
  r.event_ns = event_ns;
  r.side = side;
  r.venue_order_id = static_cast<int64_t>(1000 + key);
  return r;
}

ExecReport fill(K kind, uint64_t key, int64_t fill_id, int64_t qty, int64_t event_ns, uint8_t side = 1) {
  ExecReport r = report(kind, key, qty, event_ns, side);
  r.fill_id = fill_id;
  r.price = 100;
  return r;
}

ExecReport position_snapshot(int64_t qty, int64_t event_ns, uint8_t flags = 0) {
  ExecReport r;
  r.kind = K::PositionSnapshot;
  r.instrument = kInst;
  r.account = kAcct;
  r.qty = qty;
  r.event_ns = event_ns;
  r.flags = flags;
  return r;
}

int64_t pos(const OrderMirror& m) {
  const MirrorPosition* p = mirror_position(m, kInst, kAcct);
  return p ? p->qty : 0;
}

TEST(OrderMirror, StateChangesByReport) {
  struct Case {
    const char* name;
    MirrorState before;
    ExecReport r;
    MirrorState after;
  };
  ExecReport cancel_refused = report(K::CancelRejected, 1);
  ExecReport snap_pending = report(K::OrderSnapshot, 1);
  snap_pending.code = 200;
  ExecReport snap_working = report(K::OrderSnapshot, 1, 10);
  snap_working.code = 201;
  ExecReport snap_done = report(K::OrderSnapshot, 1);
  snap_done.code = 203;
  const Case cases[] = {
      {"new while a cancel is on its way", MirrorState::PendingCancel, report(K::New, 1, 10),
       MirrorState::PendingCancel},
      {"new answers a pending new", MirrorState::PendingNew, report(K::New, 1, 10), MirrorState::Working},
      {"new answers an unknown", MirrorState::Unknown, report(K::New, 1, 10), MirrorState::Working},
      {"pending new from queued", MirrorState::Queued, report(K::PendingNew, 1), MirrorState::PendingNew},
      {"pending new leaves working", MirrorState::Working, report(K::PendingNew, 1), MirrorState::Working},
      {"cancelled", MirrorState::Working, report(K::Canceled, 1), MirrorState::Done},
      {"expired", MirrorState::PendingCancel, report(K::Expired, 1), MirrorState::Done},
      {"pending cancel", MirrorState::Working, report(K::PendingCancel, 1), MirrorState::PendingCancel},
      {"pending cancel of an unknown stays", MirrorState::Unknown, report(K::PendingCancel, 1), MirrorState::Unknown},
      {"cancel refused", MirrorState::PendingCancel, cancel_refused, MirrorState::Working},
      {"replace refused", MirrorState::PendingReplace, report(K::ReplaceRejected, 1), MirrorState::Working},
      {"status unknown", MirrorState::Working, report(K::StatusUnknown, 1), MirrorState::Unknown},
      {"snapshot: pending", MirrorState::Working, snap_pending, MirrorState::PendingNew},
      {"snapshot: working", MirrorState::Unknown, snap_working, MirrorState::Working},
      {"snapshot: working keeps a cancel", MirrorState::PendingCancel, snap_working, MirrorState::PendingCancel},
      {"snapshot: finished", MirrorState::Working, snap_done, MirrorState::Done},
      {"replaced", MirrorState::PendingReplace, report(K::Replaced, 1, 4), MirrorState::Working},
  };
  for (const Case& c : cases) {
    OrderMirror m = mirror_new(16);
    ASSERT_TRUE(mirror_insert(m, command(1, 10), c.before, 0, 5 * kSec)) << c.name;
    const MirrorApplied a = mirror_apply(m, c.r, kSec);
    EXPECT_TRUE(a.known) << c.name;
    EXPECT_EQ(m.orders[a.slot].state, c.after) << c.name;
    if (c.after == MirrorState::Done) {
      EXPECT_EQ(m.orders[a.slot].leaves_qty, 0) << c.name;
      EXPECT_EQ(m.free_len, 1u) << c.name;
    }
  }
}

TEST(OrderMirror, FillsAreCountedOnceAndFinishTheOrder) {
  OrderMirror m = mirror_new(16);
  mirror_insert(m, command(1, 10), MirrorState::PendingNew, 0, 5 * kSec);
  ExecReport f = fill(K::PartialFill, 1, 55, 4, 100);
  f.cum_qty = 4;
  mirror_apply(m, f, 1);
  mirror_apply(m, f, 2);  // the same fill again
  ExecReport again = f;
  again.kind = K::FillSnapshot;  // and listed by a snapshot
  mirror_apply(m, again, 3);
  EXPECT_EQ(pos(m), 4);
  EXPECT_EQ(m.counters.duplicate_fills, 2u);
  EXPECT_EQ(m.orders[0].state, MirrorState::Working);
  EXPECT_EQ(m.orders[0].cum_qty, 4);
  EXPECT_EQ(m.orders[0].leaves_qty, 6);
  // A partial fill whose cumulative quantity reaches the order quantity ends it.
  ExecReport g = fill(K::PartialFill, 1, 56, 6, 200);
  g.cum_qty = 10;
  mirror_apply(m, g, 4);
  EXPECT_EQ(m.orders[0].state, MirrorState::Done);
  EXPECT_EQ(pos(m), 10);
  // A sell fill moves the position down.
  mirror_insert(m, command(2, 3, 2), MirrorState::PendingNew, 0, 0);
  mirror_apply(m, fill(K::Fill, 2, 57, 3, 300, 2), 5);
  EXPECT_EQ(pos(m), 7);
  EXPECT_EQ(m.orders[1].state, MirrorState::Done);
  EXPECT_EQ(m.orders[1].cum_qty, 3);  // a Fill without a cumulative quantity takes the order's
}

// What a close-out still has to send: the position less the open quantity of
// live closing-side orders; buys of a long position and finished orders do not count.
TEST(OrderMirror, UncoveredSizeOfAPosition) {
  OrderMirror m = mirror_new(16);
  EXPECT_EQ(mirror_uncovered_size(m, kInst, kAcct).size, 0);
  mirror_insert(m, command(1, 10), MirrorState::PendingNew, 0, 0);
  mirror_apply(m, fill(K::Fill, 1, 50, 10, 100), 1);  // long 10
  mirror_insert(m, command(2, 3, 2), MirrorState::PendingNew, 0, 0);
  mirror_insert(m, command(3, 4, 1), MirrorState::PendingNew, 0, 0);  // a buy does not close
  mirror_insert(m, command(4, 2, 2), MirrorState::PendingNew, 0, 0);
  ExecReport part = fill(K::PartialFill, 4, 51, 1, 200, 2);
  part.cum_qty = 1;
  mirror_apply(m, part, 2);  // long 9; order 4 has 1 open
  MirrorUncovered u = mirror_uncovered_size(m, kInst, kAcct);
  EXPECT_EQ(u.side, 2);
  EXPECT_EQ(u.size, 9 - 3 - 1);
  mirror_insert(m, command(5, 20, 2), MirrorState::PendingNew, 0, 0);  // more than covers it
  EXPECT_EQ(mirror_uncovered_size(m, kInst, kAcct).size, 0);
  mirror_apply(m, report(K::Canceled, 5, 0, 300, 2), 3);
  EXPECT_EQ(mirror_uncovered_size(m, kInst, kAcct).size, 5);
}

TEST(OrderMirror, PositionSnapshotsApplyOnlyWhenComplete) {
  OrderMirror m = mirror_new(16);
  mirror_insert(m, command(1, 10), MirrorState::PendingNew, 0, 0);
  mirror_apply(m, fill(K::Fill, 1, 1, 10, 500), 1);
  ASSERT_EQ(pos(m), 10);
  // Older than the latest fill: remembered, not applied.
  mirror_apply(m, position_snapshot(0, 400), 2);
  EXPECT_EQ(pos(m), 10);
  EXPECT_EQ(mirror_position(m, kInst, kAcct)->snapshot_qty, 0);
  // The same snapshot marked authoritative is applied.
  mirror_apply(m, position_snapshot(0, 400, kReportFlagAuthoritative), 3);
  EXPECT_EQ(pos(m), 0);
  mirror_apply(m, position_snapshot(10, 600), 4);
  EXPECT_EQ(pos(m), 10);
  EXPECT_EQ(mirror_position(m, kInst, kAcct)->snapshot_count, 2u);
  EXPECT_EQ(m.orders[0].fills_in_snapshot, 10);
  EXPECT_EQ(m.orders[0].fills_after_snapshot, 0);
  // A fill the applied snapshot already holds does not move the position.
  mirror_insert(m, command(2, 5), MirrorState::PendingNew, 0, 0);
  mirror_apply(m, fill(K::Fill, 2, 2, 5, 550), 5);
  EXPECT_EQ(pos(m), 10);
  EXPECT_EQ(m.orders[1].fills_in_snapshot, 5);
  // Not applied while an order of the pair is live.
  mirror_insert(m, command(3, 5), MirrorState::Working, 0, 0);
  mirror_apply(m, position_snapshot(99, 900), 6);
  EXPECT_EQ(pos(m), 10);
  EXPECT_EQ(mirror_position(m, kInst, kAcct)->snapshot_qty, 99);
}

TEST(OrderMirror, BustsAndCorrections) {
  OrderMirror m = mirror_new(16);
  mirror_insert(m, command(1, 10), MirrorState::PendingNew, 0, 0);
  ExecReport f = fill(K::Fill, 1, 1, 10, 100);
  mirror_apply(m, f, 1);
  ASSERT_EQ(m.orders[0].state, MirrorState::Done);
  // The broker takes 10 back and reopens the order.
  ExecReport bust = fill(K::TradeBust, 1, 1, 10, 200);
  bust.ref_ns = 100;
  bust.leaves_qty = 10;
  mirror_apply(m, bust, 2);
  EXPECT_EQ(pos(m), 0);
  EXPECT_EQ(m.orders[0].cum_qty, 0);
  EXPECT_EQ(m.orders[0].state, MirrorState::Working);
  mirror_apply(m, bust, 3);  // a second bust of the same fill takes nothing more
  EXPECT_EQ(pos(m), 0);
  // A correction of an earlier fill to a new quantity.
  ExecReport g = fill(K::PartialFill, 1, 2, 4, 300);
  mirror_apply(m, g, 4);
  ExecReport corr = fill(K::TradeCorrect, 1, 2, 3, 400);
  corr.ref_ns = 300;
  mirror_apply(m, corr, 5);
  EXPECT_EQ(pos(m), 3);
  EXPECT_EQ(m.orders[0].cum_qty, 3);

  // A bust of a fill never seen: corrects the position only when the last
  // snapshot covers the fill's time, and only when the bust came after it.
  for (const bool covered : {true, false}) {
    OrderMirror n = mirror_new(16);
    mirror_insert(n, command(1, 10), MirrorState::PendingNew, 0, 0);
    mirror_apply(n, report(K::Canceled, 1), 1);
    mirror_apply(n, position_snapshot(10, 1000), 2);
    ASSERT_EQ(pos(n), 10);
    ExecReport b = fill(K::TradeBust, 1, 9, 10, 2000);
    b.ref_ns = covered ? 900 : 1100;
    mirror_apply(n, b, 3);
    EXPECT_EQ(pos(n), covered ? 0 : 10) << covered;
    // The busted fill arriving late is a duplicate.
    mirror_apply(n, fill(K::FillSnapshot, 1, 9, 10, 1100), 4);
    EXPECT_EQ(pos(n), covered ? 0 : 10) << covered;
  }
}

TEST(OrderMirror, SlotsAreReusedOnlyAfterAMinute) {
  OrderMirror m = mirror_new(16);
  for (uint64_t k = 1; k <= 16; ++k) ASSERT_TRUE(mirror_insert(m, command(k, 1), MirrorState::Working, 0, 0));
  EXPECT_FALSE(mirror_insert(m, command(17, 1), MirrorState::Working, 0, 0));
  EXPECT_EQ(m.counters.slot_shortages, 1u);
  mirror_apply(m, report(K::Canceled, 3), kSec);                                       // slot 2 finished at 1 s
  EXPECT_FALSE(mirror_insert(m, command(17, 1), MirrorState::Working, 60 * kSec, 0));  // 59 s later
  EXPECT_EQ(m.counters.slot_shortages, 2u);
  // A late report about the finished order still finds it.
  EXPECT_TRUE(mirror_apply(m, report(K::Canceled, 3), 60 * kSec).known);
  const auto s = mirror_insert(m, command(17, 1), MirrorState::Working, 121 * kSec, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, 2u);
  EXPECT_EQ(m.counters.slot_reuses, 1u);
  EXPECT_FALSE(mirror_apply(m, report(K::Canceled, 3), 122 * kSec).known);  // old keys gone
  EXPECT_EQ(m.orders[2].order_id, 17u);
  // Zero and known keys are refused.
  RouteCommand zero = command(0, 1);
  zero.key = {};
  EXPECT_FALSE(mirror_insert(m, zero, MirrorState::Working, 200 * kSec, 0));
  EXPECT_FALSE(mirror_insert(m, command(17, 1), MirrorState::Working, 200 * kSec, 0));
}

TEST(OrderMirror, FillKeysAreKeptForFourTimesTheOrders) {
  OrderMirror m = mirror_new(16);
  ASSERT_EQ(m.max_fill_keys, 64u);
  mirror_insert(m, command(1, 1'000), MirrorState::Working, 0, 0);
  for (int64_t i = 1; i <= 65; ++i) mirror_apply(m, fill(K::PartialFill, 1, i, 1, i), 1);
  EXPECT_EQ(m.counters.fill_keys_evicted, 1u);
  EXPECT_EQ(fill_find(m, fill_key_of(fill(K::PartialFill, 1, 1, 1, 1))), nullptr);
  ASSERT_NE(fill_find(m, fill_key_of(fill(K::PartialFill, 1, 2, 1, 2))), nullptr);
  mirror_apply(m, fill(K::PartialFill, 1, 2, 1, 2), 1);
  EXPECT_EQ(pos(m), 65);
}

TEST(OrderMirror, CommandsAdoptionContactAndLocalRejects) {
  OrderMirror m = mirror_new(16);
  RouteCommand leg = command(1, 5);
  leg.kind = RouteCommandKind::AttachedLeg;
  leg.leg = 1;
  leg.list_id = 42;
  leg.reserved0[8] = 0x34;
  leg.reserved0[9] = 0x12;
  const auto s = mirror_insert(m, leg, MirrorState::Queued, 0, 0);
  ASSERT_TRUE(s);
  const MirrorOrder& o = m.orders[*s];
  EXPECT_EQ(o.flags & (kMirrorHeld | kMirrorBrokerQtyWins), kMirrorHeld | kMirrorBrokerQtyWins);
  EXPECT_EQ(o.ext16, 0x1234);
  EXPECT_EQ(o.list_id, 42);
  // The broker's larger quantity wins for this order.
  mirror_apply(m, report(K::New, 1, 8), 1);
  EXPECT_EQ(m.orders[*s].qty, 8);
  EXPECT_EQ(m.orders[*s].flags & kMirrorHeld, 0);

  // A refusal for an unknown id is no sign of life.
  mirror_insert(m, command(2, 5), MirrorState::PendingCancel, 0, 0);
  ExecReport r = report(K::CancelRejected, 2);
  r.code = kRefusedUnknownId;
  mirror_apply(m, r, 7);
  EXPECT_EQ(m.orders[1].flags & kMirrorConfirmed, 0);
  EXPECT_EQ(m.orders[1].contact_ns, 0);
  EXPECT_EQ(m.orders[1].state, MirrorState::PendingNew);

  // A change adds its new key for the same order.
  RouteCommand change = command(3, 9);
  change.kind = RouteCommandKind::Replace;
  change.key2 = {0xABCDull, 2};
  EXPECT_TRUE(mirror_mark_change(m, change, true, 8, 99));
  EXPECT_EQ(m.orders[1].state, MirrorState::PendingReplace);
  EXPECT_EQ(m.orders[1].pending_qty, 9);
  EXPECT_EQ(mirror_find(m, report(K::Replaced, 3)), std::optional<uint32_t>(1));

  // Adopting an order found at the broker by its order number only.
  ExecReport found = fill(K::Fill, 0, 5, 2, 10);
  found.venue_key[0] = found.venue_key[1] = 0;
  found.cum_qty = 6;
  found.venue_order_id = 777;
  EXPECT_FALSE(mirror_apply(m, found, 9).known);
  ASSERT_TRUE(mirror_adopt(m, found, true, 9));
  const auto a = mirror_find(m, found);
  ASSERT_TRUE(a);
  EXPECT_EQ(m.orders[*a].qty, 6);
  EXPECT_EQ(m.orders[*a].flags & (kMirrorForeign | kMirrorConfirmed), kMirrorForeign | kMirrorConfirmed);

  std::vector<ExecReport> out;
  make_local_reject(m, command(9, 3, 2), 5, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, K::LocalReject);
  EXPECT_EQ(out[0].code, 107);
  EXPECT_EQ(out[0].cum_qty, -1);
  EXPECT_EQ(out[0].leaves_qty, -1);
  EXPECT_EQ(out[0].session, 5);
  EXPECT_EQ(out[0].order_id, 9u);
  EXPECT_EQ(out[0].local_ns, 0);
  // Reports of no kind change nothing.
  ExecReport none = report(K::Canceled, 2);
  none.kind = static_cast<K>(27);
  EXPECT_FALSE(mirror_apply(m, none, 10).known);
  none.kind = K::None;
  EXPECT_FALSE(mirror_apply(m, none, 10).known);
  EXPECT_EQ(m.orders[1].state, MirrorState::PendingReplace);
}

TEST(OrderMirror, AlertTexts) {
  EXPECT_EQ(alert_text(1), "A position has no stop or target at the broker");
  EXPECT_EQ(alert_text(11), "The broker's position replaced ours after a check");
  EXPECT_EQ(alert_text(12), "Alert");
  EXPECT_EQ(alert_text(0), "Alert");
}

// Fills arrive duplicated and out of order, some busted or corrected (the bust
// or correction possibly ahead of the fill it names): the position is the sum
// of what survives.
TEST(OrderMirror, RandomisedFillsMatchTheSurvivingSum) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    std::mt19937_64 rng(seed);
    OrderMirror m = mirror_new(64);
    std::map<int64_t, int64_t> surviving;  // fill id -> signed quantity
    std::vector<ExecReport> stream;
    int64_t fill_id = 0;
    for (uint64_t k = 1; k <= 8; ++k) {
      const uint8_t side = rng() % 2 ? 1 : 2;
      mirror_insert(m, command(k, 1'000, side), MirrorState::PendingNew, 0, 0);
      for (int n = int(rng() % 6); n > 0; --n) {
        const int64_t q = 1 + int64_t(rng() % 9);
        const int64_t t = 1'000 * ++fill_id;
        ExecReport f = fill(rng() % 3 ? K::PartialFill : K::FillSnapshot, k, fill_id, q, t, side);
        const int64_t sign = side == 1 ? 1 : -1;
        surviving[fill_id] = sign * q;
        stream.push_back(f);
        if (rng() % 3 == 0) stream.push_back(f);  // duplicate
        const unsigned fate = rng() % 5;
        if (fate == 0) {
          ExecReport b = fill(K::TradeBust, k, fill_id, q, t + 500, side);
          b.ref_ns = t;
          stream.push_back(b);
          surviving[fill_id] = 0;
        } else if (fate == 1) {
          const int64_t nq = int64_t(rng() % 12);
          ExecReport c = fill(K::TradeCorrect, k, fill_id, nq, t + 500, side);
          c.ref_ns = t;
          stream.push_back(c);
          surviving[fill_id] = sign * nq;
        }
      }
    }
    // Reorder by swapping neighbours at random.
    for (size_t i = 1; i < stream.size(); ++i)
      if (rng() % 3 == 0) std::swap(stream[i - 1], stream[i]);
    for (const ExecReport& r : stream) mirror_apply(m, r, 1);
    int64_t want = 0;
    for (const auto& [id, q] : surviving) want += q;
    ASSERT_EQ(pos(m), want) << "seed " << seed;
  }
}

// The simulated broker with duplicated, repeated, busted or corrected fills
// switched fully on: the mirror's position follows the broker's own.
TEST(OrderMirror, FollowsTheSimulatedBrokerThroughFillFaults) {
  for (const Fault fault : {Fault::FillTwice, Fault::Repeat, Fault::BustFill, Fault::CorrectFill, Fault::OutOfOrder}) {
    SimBrokerConfig c = sim_broker_default_config();
    c.synthetic = {{100, 0, kInst}};
    c.faults = sim_faults_none();
    c.faults[fault] = 1000;
    c.owners = {kAcct};
    c.jitter_ns = 5'000'000;
    SimBroker b = sim_broker_new(c);
    OrderMirror m = mirror_new(64);
    std::vector<ExecReport> out;
    for (uint64_t k = 1; k <= 12; ++k) {
      RouteCommand rc = command(k, 1 + k % 4, k % 3 ? 1 : 2, 0);
      mirror_insert(m, rc, MirrorState::PendingNew, b.clock, 0);
      BrokerRequest req;
      req.type = RequestType::New;
      req.owner = kAcct;
      req.instrument = kInst;
      req.a.kind = 1;
      req.a.client_id[0] = rc.key.prefix;
      req.a.client_id[1] = rc.key.seq;
      req.a.tag = k;
      req.a.qty = rc.qty;
      req.a.instrument = kInst;
      req.a.owner = kAcct;
      req.a.side = rc.side;
      req.a.order_type = 0;
      sim_handle_request(b, req);
      b.clock += 1'000'000;
      out.clear();
      sim_deliver_due(b, out);
      for (const ExecReport& r : out) mirror_apply(m, r, b.clock);
    }
    b.clock += 60 * kSec;
    out.clear();
    sim_deliver_due(b, out);
    for (const ExecReport& r : out) mirror_apply(m, r, b.clock);
    EXPECT_EQ(pos(m), sim_position(b, kInst, kAcct)) << fault_label(fault);
    if (fault == Fault::BustFill) {
      EXPECT_EQ(pos(m), 0);  // every fill taken back
    } else {
      EXPECT_NE(pos(m), 0) << fault_label(fault);
    }
    if (fault == Fault::FillTwice || fault == Fault::Repeat) {
      EXPECT_GT(m.counters.duplicate_fills, 0u);
    }
  }
}

}  // namespace
}  // namespace qx::exec
