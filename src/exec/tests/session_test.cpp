// Scripted broker sessions against the simulated broker with a fake clock:
// logon and start-up snapshots, orders and fills, a cancel that must never
// overtake its order, connection drops, refusals that must reach the live
// side, unanswered orders, orders the broker silently stops listing, kills,
// close-outs and the request bucket.
#include <gtest/gtest.h>

#include <algorithm>

#include "exec/broker_session.hpp"

namespace qx::exec {
namespace {

using oms::live::RouteCommand;
using oms::live::RouteCommandKind;
using K = ExecReportKind;

constexpr uint32_t kInst = 1;
constexpr uint16_t kAcct = 3;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1'000 * kMs;

// A broker that answers no new order at all.
SimFaults broker_answering_no_order() {
  SimFaults f = sim_faults_none();
  f[Fault::NoAnswer] = 1000;
  return f;
}

struct Script {
  std::shared_ptr<std::atomic<uint64_t>> kill = std::make_shared<std::atomic<uint64_t>>(0);
  SimSession session;
  int64_t now = 0;
  uint64_t next_key = 1;
  std::vector<ExecReport> out;

  static SimSessionOptions options(const SimFaults& faults, std::shared_ptr<std::atomic<uint64_t>> kill) {
    SimSessionOptions o;
    o.broker = sim_broker_default_config();
    o.broker.synthetic = {{100, 0, kInst}};
    o.broker.owners = {kAcct};
    o.broker.faults = faults;
    o.broker.faults.clock_offset_ns = 0;
    o.session_id = 9;
    o.kill_mask = std::move(kill);
    return o;
  }
  explicit Script(SimFaults faults = sim_faults_none(), uint32_t burst = 1'000'000) : session(options(faults, kill)) {
    SessionParams p;
    AccountRequest a;
    a.account = kAcct;
    p.accounts = {a};
    p.burst = burst;
    p.rate_per_s = burst == 1'000'000 ? 1'000'000 : 1;
    EXPECT_TRUE(session.connect(p));
    session.begin(now, out);
  }
  RouteCommand order(int64_t qty, uint8_t side = 1, uint8_t type = 0, int64_t price = 0) {
    RouteCommand c;
    c.key = {(kOwnKeyTag << 32) | 1, next_key};  // the live route's keys
    c.client_order_id = next_key++;
    c.limit_price = price;
    c.qty = qty;
    c.instrument_id = kInst;
    c.account = kAcct;
    c.kind = RouteCommandKind::New;
    c.side = side;
    c.order_type = type;
    c.time_in_force = 1;
    return c;
  }
  static RouteCommand cancel_of(const RouteCommand& o) {
    RouteCommand c;
    c.key = o.key;
    c.client_order_id = o.client_order_id;
    c.instrument_id = o.instrument_id;
    c.account = o.account;
    c.kind = RouteCommandKind::Cancel;
    c.flags = oms::live::kCancelByUser;
    return c;
  }
  // Advances the clock by `dt` and runs one pass with the commands given.
  std::vector<ExecReport>& step(int64_t dt, std::vector<RouteCommand> commands = {}) {
    now += dt;
    out.clear();
    session.pass(now, commands, out);
    return out;
  }
  // Runs passes every millisecond for `total`, collecting every report.
  std::vector<ExecReport> run_for(int64_t total) {
    std::vector<ExecReport> all;
    for (int64_t t = 0; t < total; t += kMs) {
      step(kMs);
      all.insert(all.end(), out.begin(), out.end());
    }
    return all;
  }
  // Asks for a snapshot of the account at once, as the run loop would, and hands it to the broker.
  void ask_snapshot() {
    request_snapshot(session.state(), kAcct, kSnapUnknown, now);
    for (const BrokerRequest& q : session.state().requests) sim_handle_request(session.broker(), q);
    session.state().requests.clear();
  }
  void ready() {
    const auto r = run_for(10 * kMs);
    ASSERT_TRUE(session_connected(session.state()));
    (void)r;
  }
  int64_t mirror_position() const {
    const MirrorPosition* p =
        qx::exec::mirror_position(const_cast<Script*>(this)->session.state().mirror, kInst, kAcct);
    return p ? p->qty : 0;
  }
};

size_t count(const std::vector<ExecReport>& v, K kind, int code = -1) {
  return static_cast<size_t>(std::count_if(
      v.begin(), v.end(), [&](const ExecReport& r) { return r.kind == kind && (code < 0 || r.code == code); }));
}

// A session of the options given for the accounts given, connected and
// ready, whose passes run a millisecond apart collecting every report.
struct OwnSession {
  SimSession session;
  int64_t now = 0;
  std::vector<ExecReport> all, out;
  OwnSession(const SimSessionOptions& o, std::initializer_list<uint16_t> accounts) : session(o) {
    SessionParams p;
    for (uint16_t a : accounts) p.accounts.emplace_back().account = a;
    EXPECT_TRUE(session.connect(p));
    session.begin(now, out);
    run(10 * kMs);
    EXPECT_TRUE(session_connected(session.state()));
  }
  void run(int64_t total, std::vector<RouteCommand> commands = {}) {
    for (int64_t t = 0; t < total; t += kMs) {
      now += kMs;
      out.clear();
      session.pass(now, commands, out);
      commands.clear();
      all.insert(all.end(), out.begin(), out.end());
    }
  }
};

TEST(BrokerSession, ConnectNeedsAccounts) {
  SimSession s(Script::options(sim_faults_none(), nullptr));
  const auto r = s.connect(SessionParams{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, 3);
  EXPECT_EQ(r.error().text, "no accounts");
  SessionParams p;
  p.accounts.resize(2);
  p.accounts[1].account = 5;
  p.shared = std::make_shared<std::vector<std::array<uint8_t, 160>>>(3);
  const auto ok = s.connect(p);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->accounts.size(), 2u);
  EXPECT_EQ(ok->accounts[1].account, 5);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(ok->accounts[0].name + 1), ok->accounts[0].name[0]), "SIM");
  EXPECT_EQ(std::string_view(ok->accounts[0].currency, 3), "USD");
  ASSERT_EQ(ok->slots.size(), 3u);
  EXPECT_EQ(ok->slots[2], (std::pair<uint32_t, uint16_t>{2, 0xFFFF}));
  EXPECT_EQ(s.name(), "sim");
  EXPECT_EQ(s.kind(), 13);
}

TEST(BrokerSession, LogsOnAndFillsOrdersOnce) {
  Script s(sim_faults_none());
  ASSERT_EQ(count(s.out, K::VenueState, kVenueSyncing), 1u);
  const auto start = s.run_for(10 * kMs);
  EXPECT_EQ(count(start, K::VenueState, kVenueReady), 1u);
  EXPECT_EQ(count(start, K::SnapshotEnd), 1u);
  s.step(kMs, {s.order(5, 1), s.order(2, 2)});
  const auto fills = s.run_for(10 * kMs);
  EXPECT_EQ(count(fills, K::Fill), 2u);
  EXPECT_EQ(s.mirror_position(), 3);
  EXPECT_EQ(sim_position(s.session.broker(), kInst, kAcct), 3);
  for (const ExecReport& r : fills) EXPECT_EQ(r.session, 9);
}

TEST(BrokerSession, FillFaultsMoveThePositionOnce) {
  for (const Fault f : {Fault::FillTwice, Fault::Repeat, Fault::BustFill, Fault::CorrectFill}) {
    SimFaults faults = sim_faults_none();
    faults[f] = 1000;
    Script s(faults);
    s.ready();
    for (int i = 0; i < 4; ++i) s.step(kMs, {s.order(3, 1)});
    s.run_for(50 * kMs);
    EXPECT_EQ(s.mirror_position(), sim_position(s.session.broker(), kInst, kAcct)) << fault_label(f);
    if (f == Fault::BustFill) {
      EXPECT_EQ(s.mirror_position(), 0);
    } else if (f != Fault::CorrectFill) {
      EXPECT_EQ(s.mirror_position(), 12) << fault_label(f);
    }
  }
}

TEST(BrokerSession, CancelNeverOvertakesItsOrder) {
  Script s(sim_faults_none());
  // Before the session is ready the order waits in the queue; its cancel takes
  // it out of the queue and nothing reaches the broker.
  const RouteCommand o = s.order(4, 1, 1, 90);
  s.step(0, {o, Script::cancel_of(o)});
  EXPECT_TRUE(s.session.state().outbox.empty());
  s.ready();
  s.run_for(20 * kMs);
  EXPECT_EQ(s.session.broker().orders.size(), 0u);
  // Once ready, a plain order held back by the bucket stays queued in order,
  // and its cancel again removes it rather than racing it.
  const RouteCommand resting = s.order(1, 1, 1, 50);
  s.step(kMs, {resting});
  s.run_for(10 * kMs);
  ASSERT_EQ(s.session.broker().orders.size(), 1u);
  s.step(kMs, {Script::cancel_of(resting)});
  const auto after = s.run_for(10 * kMs);
  EXPECT_EQ(count(after, K::Canceled), 1u);
}

// A cancel of an order the broker has not acknowledged yet goes out at once
// (the broker knows the order by its key) instead of waiting for the answer.
TEST(BrokerSession, CancelOfUnacknowledgedOrderGoesOutAtOnce) {
  Script s(sim_faults_none());
  s.ready();
  const RouteCommand o = s.order(1, 1, 1, 50);
  s.step(kMs, {o});
  ASSERT_EQ(s.session.state().mirror.orders[0].state, MirrorState::PendingNew);
  s.step(0, {Script::cancel_of(o)});
  EXPECT_EQ(s.session.state().mirror.orders[0].state, MirrorState::PendingCancel);
  ASSERT_EQ(s.session.broker().orders.size(), 1u);
  EXPECT_EQ(s.session.broker().orders[0].state, SimOrderState::Closed);
  const auto after = s.run_for(20 * kMs);
  EXPECT_EQ(count(after, K::Canceled), 1u);
  EXPECT_EQ(s.session.state().mirror.orders[0].state, MirrorState::Done);
}

TEST(BrokerSession, DropThenLogonAgain) {
  Script s(sim_faults_none());
  s.ready();
  s.step(kMs, {s.order(1, 1, 1, 50)});
  s.session.request_drop(3'000);
  auto& first = s.step(kMs);
  EXPECT_EQ(count(first, K::VenueState, kVenueDown), 1u);
  s.session.request_drop(1'000);  // a second request while dropped is discarded
  const auto during = s.run_for(2'900 * kMs);
  EXPECT_EQ(count(during, K::VenueState), 0u);
  EXPECT_GT(s.session.lost_while_dropped(), 0u);
  const auto back = s.run_for(200 * kMs);
  ASSERT_EQ(count(back, K::VenueState, kVenueSyncing), 1u);
  ASSERT_EQ(count(back, K::VenueState, kVenueReady), 1u);
  const auto syncing =
      std::find_if(back.begin(), back.end(), [](const ExecReport& r) { return r.kind == K::VenueState; });
  EXPECT_EQ(syncing->code, kVenueSyncing);
  EXPECT_EQ(s.session.drops(), 1u);
  // The resting order was relisted by the new snapshot and is still working.
  EXPECT_EQ(s.session.state().mirror.orders[0].state, MirrorState::Working);
}

TEST(BrokerSession, RefusalsReachTheLiveSide) {
  {
    SimFaults f = sim_faults_none();
    f[Fault::RefuseNew] = 1000;
    Script s(f);
    s.ready();
    s.step(kMs, {s.order(1)});
    const auto r = s.run_for(10 * kMs);
    EXPECT_EQ(count(r, K::Rejected), 1u);
    EXPECT_EQ(count(r, K::New), 0u);
  }
  {
    // A killed account: a new order is refused with code 2; a reduce-only
    // order that would flip the position is refused too.
    Script s(sim_faults_none());
    s.ready();
    s.step(kMs, {s.order(2, 1)});
    s.run_for(10 * kMs);
    ASSERT_EQ(s.mirror_position(), 2);
    s.kill->store(uint64_t{1} << kAcct);
    s.step(kMs, {s.order(1, 1)});
    EXPECT_EQ(count(s.out, K::LocalReject, kLocalRejectKilled), 1u);
    RouteCommand flip = s.order(3, 2);
    flip.flags = oms::live::kFlagProtective;
    s.step(kMs, {flip});
    EXPECT_EQ(count(s.out, K::LocalReject, kLocalRejectKilled), 1u);
    RouteCommand reduce = s.order(2, 2);
    reduce.flags = oms::live::kFlagProtective;
    s.step(kMs, {reduce});
    EXPECT_EQ(count(s.out, K::LocalReject), 0u);
    s.run_for(10 * kMs);
    EXPECT_EQ(s.mirror_position(), 0);
  }
}

TEST(BrokerSession, UnansweredOrdersBecomeUnknownThenAbsent) {
  Script s(broker_answering_no_order());
  s.ready();
  s.step(kMs, {s.order(1, 1, 1, 50)});
  const auto r = s.run_for(5'100 * kMs);
  EXPECT_EQ(count(r, K::StatusUnknown, kUnknownNewOrChange), 1u);
  EXPECT_EQ(s.session.state().mirror.orders[0].state, MirrorState::Unknown);
  // After the grace time a snapshot that does not list it rejects it as absent.
  const auto later = s.run_for(11'000 * kMs);
  EXPECT_EQ(count(later, K::Rejected, kRejectedAbsent), 1u);
  EXPECT_EQ(s.session.state().mirror.orders[0].state, MirrorState::Done);
}

// The mirror lets a working order the broker stopped listing go without a
// report of its own: the live side reads the same snapshots and ends it there.
TEST(BrokerSession, OrderNoLongerListedEndsSilently) {
  Script s(sim_faults_none());
  s.ready();
  s.step(kMs, {s.order(1, 1, 1, 50)});
  s.run_for(10 * kMs);
  ASSERT_EQ(s.session.state().mirror.orders[0].state, MirrorState::Working);
  // The broker loses the order without a word.
  s.session.broker().orders[0].state = SimOrderState::Parked;
  std::vector<ExecReport> all;
  for (int i = 0; i < 3; ++i) {
    s.now += 11 * kSec;
    s.ask_snapshot();
    const auto r = s.run_for(10 * kMs);
    all.insert(all.end(), r.begin(), r.end());
  }
  EXPECT_EQ(count(all, K::Rejected, kRejectedAbsent), 0u);
  EXPECT_EQ(count(all, K::SnapshotEnd), 3u);
  EXPECT_EQ(s.session.state().mirror.orders[0].state, MirrorState::Done);
  EXPECT_EQ(s.session.state().counters.silent_finishes, 1u);
}

// An order sent shortly before a snapshot may simply not be listed yet: it is
// in doubt, not gone, and nothing is reported for it.
TEST(BrokerSession, OrderMissingFromASnapshotSoonAfterItWasSentIsInDoubt) {
  Script s(broker_answering_no_order());
  s.ready();
  s.step(kMs, {s.order(1, 1, 1, 50)});
  for (SimOrder& o : s.session.broker().orders) o.state = SimOrderState::Parked;  // not listed
  s.now += kSec;
  s.ask_snapshot();
  const auto r = s.run_for(10 * kMs);
  EXPECT_EQ(count(r, K::SnapshotEnd), 1u);
  EXPECT_EQ(count(r, K::Rejected), 0u);
  EXPECT_EQ(count(r, K::StatusUnknown), 0u);
  EXPECT_EQ(s.session.state().mirror.orders[0].state, MirrorState::Unknown);
}

TEST(BrokerSession, KillCancelsAndConfirms) {
  Script s(sim_faults_none());
  s.ready();
  s.step(kMs, {s.order(1, 1, 1, 50), s.order(1, 1, 1, 40)});
  s.run_for(10 * kMs);
  RouteCommand kill;
  kill.kind = static_cast<RouteCommandKind>(kCommandKill);
  kill.account = kAcct;
  s.step(kMs, {kill});
  const auto r = s.run_for(2'000 * kMs);
  EXPECT_EQ(count(r, K::Canceled), 2u);
  ASSERT_GE(count(r, K::KillDone), 1u);
  const auto last = std::find_if(r.rbegin(), r.rend(), [](const ExecReport& x) { return x.kind == K::KillDone; });
  EXPECT_EQ(last->code, 0);
  EXPECT_EQ(last->qty, 0);
  EXPECT_TRUE(s.session.state().accounts[kAcct].state.kill_confirmed);
}

// Cancels the broker keeps refusing leave the kill unconfirmed: the checks
// report the orders still there, and once the confirmation time has passed
// one of them says so (code 4), once.
TEST(BrokerSession, KillLeftUnconfirmedReportsItOnceAfterTheConfirmationTime) {
  Script s(sim_faults_none());
  s.ready();
  s.step(kMs, {s.order(1, 1, 1, 50), s.order(1, 1, 1, 40)});
  s.run_for(10 * kMs);
  // The broker no longer finds the orders by their ids, so every cancel is refused.
  s.session.broker().by_client.clear();
  s.session.broker().by_broker_id.clear();
  RouteCommand kill;
  kill.kind = static_cast<RouteCommandKind>(kCommandKill);
  kill.account = kAcct;
  s.step(kMs, {kill});
  // Passes up to a millisecond before the confirmation time, then two seconds on.
  const auto before = s.run_for(s.session.state().config.kill_confirm_ns - kMs);
  const auto after = s.run_for(2 * kSec);
  EXPECT_GT(count(before, K::KillDone, 0), 0u);
  EXPECT_EQ(count(before, K::KillDone, kKillDoneTimedOut), 0u);
  EXPECT_EQ(count(after, K::KillDone, kKillDoneTimedOut), 1u);
  for (const auto* r : {&before, &after}) {
    EXPECT_EQ(count(*r, K::Canceled), 0u);
    for (const ExecReport& x : *r)
      if (x.kind == K::KillDone) EXPECT_EQ(x.qty, 2) << "both orders are still at the broker";
  }
  EXPECT_FALSE(s.session.state().accounts[kAcct].state.kill_confirmed);
}

// Every kill command tells the account's route "killed", a press that
// arrives twice (mask change and mode command) too; a release and a new kill
// tell it again.
TEST(BrokerSession, KillTellsTheRouteKilledAtEveryPress) {
  Script s(sim_faults_none());
  s.ready();
  RouteCommand kill;
  kill.kind = static_cast<RouteCommandKind>(kCommandKill);
  kill.account = kAcct;
  RouteCommand unkill = kill;
  unkill.kind = static_cast<RouteCommandKind>(kCommandUnkill);
  auto killed_states = [](const std::vector<ExecReport>& r) {
    return static_cast<size_t>(std::count_if(r.begin(), r.end(), [](const ExecReport& x) {
      return x.kind == K::VenueState && x.code == kVenueKilled && x.account == kAcct;
    }));
  };
  EXPECT_EQ(killed_states(s.step(kMs, {kill, kill})), 2u);
  EXPECT_EQ(killed_states(s.step(kMs, {kill})), 1u);
  EXPECT_EQ(killed_states(s.step(kMs, {unkill, kill})), 1u);
}

// A long position of 1, then a buy resting at 50 and a protective sell at
// 150 that covers the position, both working; `flat`: without the position.
void place_entry_and_stop(Script& s, bool flat = false) {
  if (!flat) {
    s.step(kMs, {s.order(1, 1)});
    s.run_for(10 * kMs);
    ASSERT_EQ(s.mirror_position(), 1);
  }
  RouteCommand stop = s.order(1, 2, 1, 150);
  stop.flags = oms::live::kFlagProtective;
  s.step(kMs, {s.order(1, 1, 1, 50), stop});
  s.run_for(10 * kMs);
}

// A press of the account's kill switch in `mode`.
RouteCommand kill_command(int64_t mode) {
  RouteCommand kill;
  kill.kind = static_cast<RouteCommandKind>(kCommandKill);
  kill.account = kAcct;
  kill.qty = mode;
  return kill;
}

// The kill switch's modes: "Cancel entries" leaves the stops and targets
// that cover the position at the broker (with no position there is nothing
// to cover), "Cancel everything" takes them too.
TEST(BrokerSession, KillModesSpareOrTakeProtection) {
  for (const bool flat : {false, true})
    for (const int64_t mode : {kKillModeCancelEntries, kKillModeCancelEverything}) {
      Script s(sim_faults_none());
      s.ready();
      place_entry_and_stop(s, flat);
      RouteCommand kill = kill_command(mode);
      s.step(kMs, {kill});
      const auto r = s.run_for(2'000 * kMs);
      EXPECT_EQ(count(r, K::Canceled), mode == kKillModeCancelEntries && !flat ? 1u : 2u) << mode << flat;
      EXPECT_TRUE(s.session.state().accounts[kAcct].state.kill_confirmed) << mode << flat;
    }
}

// A second press of the kill switch on a killed account: at the same level
// or below it leaves the kill alone (no second check, no new start); at a
// higher level it takes what the new level takes and is checked anew, still
// counted from the first press.
TEST(BrokerSession, SecondKillPressArmsAgainOnlyWhenItAsksForMore) {
  struct Case {
    int64_t first, second;
    bool arms_again;
  };
  const Case cases[] = {{kKillModeCancelEntries, kKillModeCancelEntries, false},
                        {kKillModeCancelEverything, kKillModeCancelEverything, false},
                        {kKillModeCancelEverything, kKillModeCancelEntries, false},
                        {kKillModeCancelEntries, kKillModeCancelEverything, true}};
  for (const Case& c : cases) {
    Script s(sim_faults_none());
    s.ready();
    place_entry_and_stop(s);
    RouteCommand kill = kill_command(c.first);
    s.step(kMs, {kill});
    const int64_t started = s.now;
    s.run_for(2'000 * kMs);
    const auto& k = s.session.state().accounts[kAcct].state;
    ASSERT_TRUE(k.kill_confirmed) << c.first << " " << c.second;
    kill.qty = c.second;
    s.step(kMs, {kill});
    EXPECT_EQ(k.kill_confirmed != 0, !c.arms_again) << c.first << " " << c.second;
    const auto r = s.run_for(2'000 * kMs);
    EXPECT_EQ(count(r, K::KillDone) != 0, c.arms_again) << c.first << " " << c.second;
    EXPECT_EQ(count(r, K::Canceled), c.arms_again ? 1u : 0u) << c.first << " " << c.second;
    EXPECT_TRUE(k.kill_confirmed) << c.first << " " << c.second;
    EXPECT_EQ(k.kill_started_ns, started) << c.first << " " << c.second;
  }
}

// An owner of 64 or more is never killed: a kill of owner 67 (mask and
// kill command alike) cancels none of its orders and refuses none of its
// new ones, nor touches owner 3, whose bit it would share past 64.
TEST(BrokerSession, OwnersFromSixtyFourUpAreNeverKilled) {
  constexpr uint16_t kHigh = kAcct + 64;
  auto kills = std::make_shared<KillRecord>();
  SimSessionOptions o = Script::options(sim_faults_none(), std::shared_ptr<std::atomic<uint64_t>>(kills, &kills->mask));
  o.broker.owners = {kAcct, kHigh};
  OwnSession own(o, {kAcct, kHigh});
  SimSession& session = own.session;
  std::vector<ExecReport>& all = own.all;
  auto run = [&](int64_t total, std::vector<RouteCommand> commands = {}) { own.run(total, std::move(commands)); };
  Script keys;  // only for its orders' keys
  RouteCommand low = keys.order(1, 1, 1, 50), high = keys.order(1, 1, 1, 50);
  high.account = kHigh;
  run(10 * kMs, {low, high});
  kill_record_set(*kills, kHigh, true);
  EXPECT_EQ(kills->mask.load(), 0u);
  RouteCommand kill;
  kill.kind = static_cast<RouteCommandKind>(kCommandKill);
  kill.account = kHigh;
  kill.qty = kKillModeCancelEverything;
  all.clear();
  run(2'000 * kMs, {kill});
  EXPECT_EQ(count(all, K::Canceled), 0u);
  EXPECT_EQ(count(all, K::VenueState), 0u);
  EXPECT_FALSE(session_account_killed(session.state(), kHigh));
  EXPECT_FALSE(session_account_killed(session.state(), kAcct));
  EXPECT_FALSE(session.state().accounts.at(kHigh).state.kill_active);
  EXPECT_FALSE(session.state().accounts.at(kAcct).state.kill_active);
  RouteCommand low2 = keys.order(1, 1, 1, 40), high2 = keys.order(1, 1, 1, 40);
  high2.account = kHigh;
  all.clear();
  run(10 * kMs, {low2, high2});
  EXPECT_EQ(count(all, K::LocalReject, kLocalRejectKilled) + count(all, K::Rejected, kLocalRejectKilled), 0u);
  EXPECT_EQ(count(all, K::New), 2u);
}

// The broker steps every pass without a tick length, else once a tick
// length has passed: a resting buy fills when a step sees the market down at it.
TEST(BrokerSession, RestingOrderMeetsTheMarketByTickLength) {
  struct Case {
    int64_t tick_ns;
    int64_t wait_ns;  // after the market moved
    bool filled;
  };
  for (const Case& c : {Case{0, kMs, true}, Case{10 * kMs, 5 * kMs, false}, Case{10 * kMs, 10 * kMs, true}}) {
    SimSessionOptions o = Script::options(sim_faults_none(), nullptr);
    o.tick_ns = c.tick_ns;
    o.shared = std::make_shared<LiveSharedBlock>();
    OwnSession own(o, {kAcct});
    Script keys;  // only for its orders' keys
    own.run(20 * kMs, {keys.order(1, 1, 1, 90)});
    ASSERT_EQ(count(own.all, K::New), 1u) << c.tick_ns;
    ASSERT_EQ(count(own.all, K::Fill), 0u) << c.tick_ns;
    live_shared_set_marks(*o.shared, {{kInst, 80}});
    own.run(c.wait_ns);
    live_shared_set_marks(*o.shared, {{kInst, 100}});  // gone again: only a step in the wait fills
    own.run(200 * kMs);
    EXPECT_EQ(count(own.all, K::Fill) == 1, c.filled) << c.tick_ns << " " << c.wait_ns;
  }
  // Without a tick length the broker's whole step runs every pass, its step
  // faults too: "Broker cancels everything" at 1000 per mille cancels the
  // resting order at the first pass after it rests; with a tick length longer
  // than the run no step runs and the order stays.
  for (const int64_t tick_ns : {int64_t{0}, 1'000 * kMs}) {
    SimFaults f = sim_faults_none();
    f[Fault::CancelEverything] = 1000;
    SimSessionOptions o = Script::options(f, nullptr);
    o.tick_ns = tick_ns;
    OwnSession own(o, {kAcct});
    Script keys;
    own.run(50 * kMs, {keys.order(1, 1, 1, 90)});
    EXPECT_EQ(count(own.all, K::New), 1u) << tick_ns;
    EXPECT_EQ(count(own.all, K::Canceled), tick_ns == 0 ? 1u : 0u) << tick_ns;
  }
}

TEST(BrokerSession, CloseOutFlattensOrAlerts) {
  {
    Script s(sim_faults_none());
    s.ready();
    s.step(kMs, {s.order(5, 1)});
    s.run_for(10 * kMs);
    ASSERT_EQ(s.mirror_position(), 5);
    closeout_start(s.session.state(), kInst, kAcct, 1, 77, 0, s.now);
    const auto r = s.run_for(20 * kMs);
    EXPECT_EQ(s.mirror_position(), 0);
    EXPECT_EQ(count(r, K::Alert), 0u);
    EXPECT_EQ(s.session.state().counters.closing_orders, 1u);
    EXPECT_FALSE(s.session.state().closeouts[0].active);
  }
  {
    // The broker refuses every closing order: at most six are sent, then alert 2.
    SimFaults f = sim_faults_none();
    Script s(f);
    s.ready();
    s.step(kMs, {s.order(5, 1)});
    s.run_for(10 * kMs);
    s.session.broker().config.faults[Fault::RefuseNew] = 1000;
    closeout_start(s.session.state(), kInst, kAcct, 0, 77, 0, s.now);
    const auto r = s.run_for(100 * kMs);
    EXPECT_EQ(s.session.state().counters.closing_orders, kCloseOutMaxOrders);
    EXPECT_EQ(count(r, K::Alert, kAlertCloseOutLeft), 1u);
    EXPECT_EQ(s.mirror_position(), 5);
  }
}

// A closing order's key never repeats one the mirror already holds (an order
// of an earlier run found at the broker under the session's own key word):
// the closing order gets the next free key, is followed to its fill, and the
// close-out ends flat with one order.
TEST(BrokerSession, CloseOutKeysSkipKeysTheMirrorHolds) {
  Script s(sim_faults_none());
  s.ready();
  const uint64_t word = s.session.state().config.key_word;
  RouteCommand earlier = s.order(5, 1);
  earlier.key = {word, 1};
  s.step(kMs, {earlier});
  s.run_for(10 * kMs);
  ASSERT_EQ(s.mirror_position(), 5);
  closeout_start(s.session.state(), kInst, kAcct, 1, 77, 0, s.now);
  ExecSession& st = s.session.state();
  ASSERT_TRUE(st.mirror.by_key.contains(MirrorKey{word, 2}));
  EXPECT_TRUE(st.mirror.orders[st.mirror.by_key.at(MirrorKey{word, 2})].flags & kMirrorClosing);
  const auto r = s.run_for(20 * kMs);
  EXPECT_EQ(s.mirror_position(), 0);
  EXPECT_EQ(st.counters.closing_orders, 1u);
  EXPECT_EQ(count(r, K::Alert), 0u);
  EXPECT_FALSE(st.closeouts[0].active);
}

// A closing order's flags: 0x2A, plus 16 times the mode, plus the low byte of the extra word.
TEST(BrokerSession, CloseOutFlagsAddTheModeAndTheExtraByte) {
  EXPECT_EQ(closeout_flags(0, 0), 0x002A);
  EXPECT_EQ(closeout_flags(1, 0), 0x003A);
  EXPECT_EQ(closeout_flags(2, 0), 0x004A);
  EXPECT_EQ(closeout_flags(3, 0), 0x005A);
  EXPECT_EQ(closeout_flags(2, 0x101), 0x004B);
}

TEST(BrokerSession, WrongEchoCancelsAndAlerts) {
  SimFaults f = sim_faults_none();
  f[Fault::EchoOtherPrice] = 1000;
  Script s(f);
  s.ready();
  s.step(kMs, {s.order(1, 1, 1, 50)});
  const auto r = s.run_for(20 * kMs);
  EXPECT_EQ(count(r, K::Alert, kAlertWrongEcho), 1u);
  EXPECT_EQ(count(r, K::Canceled), 1u);
  s.step(kMs, {s.order(1, 1, 1, 50)});  // the pair takes no new orders now
  EXPECT_EQ(count(s.out, K::LocalReject, 10), 1u);
}

// Only a priced order is held to the price it was sent with: a market order
// has none, so an acknowledgement at another price is no wrong echo.
TEST(BrokerSession, WrongPriceEchoCountsOnlyForPricedOrders) {
  for (const uint8_t type : {uint8_t{1}, uint8_t{0}}) {
    Script s(broker_answering_no_order());  // the acknowledgement below is the only answer
    s.ready();
    const RouteCommand o = s.order(1, 1, type, type == 0 ? 0 : 50);
    s.step(kMs, {o});
    ASSERT_EQ(s.session.state().mirror.orders[0].state, MirrorState::PendingNew) << int{type};
    ExecReport ack = exec_report_local(K::New, 9, kAcct, 0);
    ack.venue_key[0] = o.key.prefix;
    ack.venue_key[1] = o.key.seq;
    ack.venue_order_id = 77;
    ack.instrument = kInst;
    ack.qty = 1;
    ack.price = 51;
    std::vector<ExecReport> out;
    session_on_report(s.session.state(), ack, s.now, out);
    const bool priced = type != 0;
    EXPECT_EQ(count(out, K::Alert, kAlertWrongEcho), priced ? 1u : 0u) << int{type};
    EXPECT_EQ(s.session.state().wrong_echo.size(), priced ? 1u : 0u) << int{type};
    const uint16_t flags = s.session.state().mirror.orders[0].flags;
    EXPECT_EQ((flags & kMirrorCancelSent) != 0, priced) << int{type};
  }
}

// A cancel the broker never answers leaves the order in doubt, with its
// cancel still wanted; the snapshot that lists it again sends the cancel anew.
TEST(BrokerSession, UnansweredCancelIsSentAgainAfterTheSnapshotListsTheOrder) {
  Script s(sim_faults_none());
  s.ready();
  const RouteCommand o = s.order(1, 1, 1, 50);
  s.step(kMs, {o});
  s.run_for(10 * kMs);
  ASSERT_EQ(s.session.state().mirror.orders[0].state, MirrorState::Working);
  // The cancel request is lost on its way: the broker never hears of it.
  session_handle_command(s.session.state(), Script::cancel_of(o), s.now);
  ASSERT_EQ(s.session.state().requests.size(), 1u);
  s.session.state().requests.clear();
  const auto timed_out = s.run_for(5'100 * kMs);
  EXPECT_EQ(count(timed_out, K::StatusUnknown, kUnknownCancel), 1u);
  EXPECT_EQ(count(timed_out, K::Canceled), 0u);
  const MirrorOrder& m = s.session.state().mirror.orders[0];
  ASSERT_EQ(m.state, MirrorState::Unknown);
  EXPECT_NE(m.flags & kMirrorCancelWanted, 0);
  EXPECT_EQ(m.flags & kMirrorCancelSent, 0);
  // The grace time after its creation asks for a snapshot; it lists the
  // order, and the cancel goes out and is answered.
  const auto later = s.run_for(6'000 * kMs);
  EXPECT_EQ(count(later, K::OrderSnapshot), 1u);
  EXPECT_EQ(count(later, K::Canceled), 1u);
  EXPECT_EQ(s.session.state().mirror.orders[0].state, MirrorState::Done);
}

TEST(BrokerSession, BucketKeepsHeadroomForCancels) {
  SessionConfig c;
  c.burst = 10;
  c.rate_per_s = 0;
  ExecSession s = exec_session_new(c, nullptr);
  // A plain new order needs 4 tokens, a plain cancel 2, an urgent one 1.
  struct Case {
    int64_t tokens;
    int64_t reserve;
    bool ok;
  };
  const Case cases[] = {
      {4, s.bucket.new_reserve, true},
      {3, s.bucket.new_reserve, false},
      {2, s.bucket.cancel_reserve, true},
      {1, s.bucket.cancel_reserve, false},
      {1, 0, true},
      {0, 0, false},
  };
  for (const Case& k : cases) {
    s.bucket.tokens = k.tokens * kTokenCost;
    EXPECT_EQ(bucket_take(s.bucket, k.reserve), k.ok) << k.tokens;
  }
  // Refill saturates at the capacity.
  s.bucket.refill = 1'000'000'000;
  s.bucket.tokens = 0;
  s.bucket.refilled_ns = 0;
  bucket_refill(s.bucket, INT64_MAX);
  EXPECT_EQ(s.bucket.tokens, s.bucket.capacity);
}

TEST(BrokerSession, SnapshotPurposes) {
  Script s(sim_faults_none());
  ExecSession& st = s.session.state();
  ASSERT_EQ(st.accounts[kAcct].snapshot_purpose, kSnapStartup);
  request_snapshot(st, kAcct, kSnapUnknown, 5);  // not connected yet: nothing
  EXPECT_EQ(st.accounts[kAcct].snapshot_purpose, kSnapStartup);
  st.connection = kVenueReady;
  request_snapshot(st, kAcct, kSnapUnknown, 5);
  EXPECT_EQ(st.accounts[kAcct].snapshot_purpose, kSnapStartup);
  request_snapshot(st, kAcct, kSnapCheck, 5);
  EXPECT_EQ(st.accounts[kAcct].snapshot_purpose, kSnapCheck);
  EXPECT_TRUE(st.accounts[kAcct].state.check_requested);
}

}  // namespace
}  // namespace qx::exec

namespace qx::exec {
namespace {

RouteCommand linked_pair(uint64_t seq) {
  RouteCommand c;
  c.key = {(kOwnKeyTag << 32) | 1, seq};
  c.key2 = {(kOwnKeyTag << 32) | 1, seq + 1};
  c.client_order_id = seq;
  c.stop_price = 95;
  c.set_target_price(105);
  c.qty = 1;
  c.instrument_id = kInst;
  c.account = kAcct;
  c.kind = RouteCommandKind::LinkedPair;
  c.side = 2;
  c.order_type = 2;
  c.flags = oms::live::kFlagProtective;
  return c;
}

// The keys of the local refusals made, in order.
std::vector<uint64_t> refused_keys(const ExecSession& s, uint16_t code) {
  std::vector<uint64_t> out;
  for (const ExecReport& r : s.reports)
    if (r.kind == K::LocalReject && r.code == code) out.push_back(r.venue_key[1]);
  return out;
}

// A linked pair refused on this side ends both legs, each with a report of
// its own key: a blocked pair, a mirror without room, a killed account, an
// empty bucket, a connection not ready; a plain new order while the
// connection is not ready is refused at once rather than queued.
TEST(BrokerSession, RefusedPairsEndBothLegs) {
  struct Case {
    const char* what;
    uint16_t code;
  };
  const Case cases[] = {{"blocked pair", 10}, {"mirror full", kLocalRejectMirror}, {"killed", 2}};
  for (const Case& k : cases) {
    SessionConfig c;
    c.max_orders = 16;
    auto mask = std::make_shared<std::atomic<uint64_t>>(0);
    ExecSession s = exec_session_new(c, mask);
    s.connection = kVenueReady;
    if (k.code == 10) s.wrong_echo.insert({kAcct, kInst});
    if (k.code == 2) mask->store(uint64_t{1} << kAcct);
    int64_t at = 1;
    if (k.code == kLocalRejectMirror) {
      // A full mirror but for one slot: the pair's stop fits, its target does not.
      uint32_t last = 0;
      for (uint64_t seq = 100;; seq += 2) {
        const auto slot = mirror_insert(s.mirror, linked_pair(seq), MirrorState::Working, 0, 0);
        if (!slot) break;
        last = *slot;
      }
      mirror_finish(s.mirror, last);
      at = kMirrorReuseAfterNs + 1;
    }
    session_handle_command(s, linked_pair(1), at);
    EXPECT_EQ(refused_keys(s, k.code), (std::vector<uint64_t>{1, 2})) << k.what;
  }
  // A killed account's pair is refused even where it would only reduce the position.
  {
    auto mask = std::make_shared<std::atomic<uint64_t>>(uint64_t{1} << kAcct);
    ExecSession s = exec_session_new(SessionConfig{}, mask);
    s.connection = kVenueReady;
    s.mirror.positions[(uint64_t{kInst} << 16) | kAcct].qty = 3;
    session_handle_command(s, linked_pair(1), 1);
    EXPECT_EQ(refused_keys(s, kLocalRejectKilled), (std::vector<uint64_t>{1, 2}));
    EXPECT_TRUE(s.requests.empty());
  }
  // With an empty bucket both legs are refused for lack of budget; nothing waits.
  {
    SessionConfig c;
    c.burst = 1;
    c.rate_per_s = 0;
    ExecSession s = exec_session_new(c, nullptr);
    s.connection = kVenueReady;
    s.bucket.tokens = 0;
    session_handle_command(s, linked_pair(1), 1);
    EXPECT_EQ(refused_keys(s, kLocalRejectNoBudget), (std::vector<uint64_t>{1, 2}));
    EXPECT_TRUE(s.outbox.empty());
    EXPECT_TRUE(s.requests.empty());
    EXPECT_FALSE(s.mirror.by_key.contains(MirrorKey{(kOwnKeyTag << 32) | 1, 1}));
  }
  // Not ready: a plain order and a pair are refused at once, both legs of the pair.
  {
    ExecSession s = exec_session_new(SessionConfig{}, nullptr);
    RouteCommand plain = linked_pair(7);
    plain.kind = RouteCommandKind::New;
    plain.flags = 0;
    session_handle_command(s, plain, 1);
    EXPECT_EQ(refused_keys(s, kLocalRejectNotReady), (std::vector<uint64_t>{7}));
    session_handle_command(s, linked_pair(1), 1);
    EXPECT_EQ(refused_keys(s, kLocalRejectNotReady), (std::vector<uint64_t>{7, 1, 2}));
    EXPECT_TRUE(s.outbox.empty());
  }
}

// A closing order the mirror has no room to follow is not sent: its fills
// would never reach the mirror's position, and each later step would send
// another one until the position was reversed. The close-out stays active and
// sends once a slot is free.
TEST(BrokerSession, CloseOutSendsNoOrderTheMirrorCannotFollow) {
  SessionConfig c;
  c.max_orders = 16;
  c.accounts = {kAcct};
  ExecSession s = exec_session_new(c, nullptr);
  s.connection = kVenueReady;
  uint32_t last = 0;
  for (uint64_t seq = 100;; seq += 2) {
    RouteCommand other = linked_pair(seq);
    other.instrument_id = kInst + 1;  // orders of another instrument fill the mirror
    const auto slot = mirror_insert(s.mirror, other, MirrorState::Working, 0, 0);
    if (!slot) break;
    last = *slot;
  }
  s.mirror.positions[(uint64_t{kInst} << 16) | kAcct].qty = 5;
  closeout_start(s, kInst, kAcct, 0, 77, 0, 1);
  EXPECT_TRUE(s.requests.empty());
  EXPECT_EQ(s.counters.closing_orders, 0u);
  EXPECT_EQ(s.counters.closing_refused, 1u);
  ASSERT_EQ(s.closeouts.size(), 1u);
  EXPECT_TRUE(s.closeouts[0].active);
  EXPECT_EQ(s.closeouts[0].attempts, 0u);
  mirror_finish(s.mirror, last);
  closeout_step(s, kInst, kAcct, kMirrorReuseAfterNs + 2);
  ASSERT_EQ(s.requests.size(), 1u);
  EXPECT_EQ(s.counters.closing_orders, 1u);
  EXPECT_EQ(s.closeouts[0].sent_qty, 5);
}

// A pair sent while ready enters the mirror with both legs at once, and a
// cancel by either leg's key goes to the broker for that leg.
TEST(BrokerSession, PairGoesOutWholeAndEitherLegCancels) {
  for (const uint64_t named : {1, 2}) {
    ExecSession s = exec_session_new(SessionConfig{}, nullptr);
    s.connection = kVenueReady;
    session_handle_command(s, linked_pair(1), 1);
    ASSERT_EQ(s.requests.size(), 1u);
    EXPECT_TRUE(s.outbox.empty());
    for (const uint64_t seq : {1, 2})
      EXPECT_EQ(s.mirror.orders[s.mirror.by_key.at(MirrorKey{(kOwnKeyTag << 32) | 1, seq})].state,
                MirrorState::PendingNew);
    RouteCommand cancel;
    cancel.key = {(kOwnKeyTag << 32) | 1, named};
    cancel.account = kAcct;
    cancel.instrument_id = kInst;
    cancel.kind = RouteCommandKind::Cancel;
    session_handle_command(s, cancel, 2);
    ASSERT_EQ(s.requests.size(), 2u) << named;
    EXPECT_EQ(s.mirror.orders[s.mirror.by_key.at(MirrorKey{(kOwnKeyTag << 32) | 1, named})].state,
              MirrorState::PendingCancel);
  }
}

// A limit buy at 90 of the session's account under the live route's key word.
RouteCommand limit_buy(uint64_t seq, int64_t qty) {
  RouteCommand c;
  c.key = {(kOwnKeyTag << 32) | 1, seq};
  c.client_order_id = seq;
  c.qty = qty;
  c.limit_price = 90;
  c.instrument_id = kInst;
  c.account = kAcct;
  c.side = 1;
  c.order_type = 1;
  return c;
}

// Commands the session answers itself, one case each: the order to change
// (by the change's second key), the account killed or not, the connection,
// the tokens left in a bucket of 10 (a plain new order or change keeps 3, a
// protective change and an urgent order keep none).
TEST(BrokerSession, CommandsRefusedOrSentByTheirRules) {
  constexpr uint64_t kWord = (kOwnKeyTag << 32) | 1;
  enum class Target { None, Working, Queued, Done };
  struct Case {
    const char* what;
    RouteCommandKind kind;
    Target target;
    int64_t qty;  // the command's quantity; the working order has 5
    uint16_t flags;
    bool killed;
    bool ready;
    int64_t tokens;
    K answer;  // K::None: sent to the broker
    uint16_t code;
  };
  constexpr uint16_t kProt = oms::live::kFlagProtective;
  constexpr uint16_t kUrg = oms::live::kFlagUrgent;
  const Case cases[] = {
      {"change of an unknown order", RouteCommandKind::Replace, Target::None, 4, 0, false, true, 10, K::ReplaceRejected,
       kRefusedUnknownId},
      {"change of a closed order", RouteCommandKind::Replace, Target::Done, 4, 0, false, true, 10, K::ReplaceRejected,
       kRefusedClosed},
      {"change of an order still waiting to go out", RouteCommandKind::Replace, Target::Queued, 4, 0, false, true, 10,
       K::ReplaceRejected, kRefusedClosed},
      {"unknown order while not ready", RouteCommandKind::Replace, Target::None, 4, 0, false, false, 10,
       K::ReplaceRejected, kRefusedUnknownId},
      {"killed account grows an order", RouteCommandKind::Replace, Target::Working, 6, 0, true, true, 10,
       K::LocalReject, kLocalRejectKilled},
      {"killed account shrinks an order", RouteCommandKind::Replace, Target::Working, 4, 0, true, true, 10, K::None, 0},
      {"killed account moves its stop up in size", RouteCommandKind::Replace, Target::Working, 6, kProt, true, true, 10,
       K::None, 0},
      {"change while not ready", RouteCommandKind::Replace, Target::Working, 4, 0, false, false, 10, K::LocalReject,
       kLocalRejectNotReady},
      {"change without budget", RouteCommandKind::Replace, Target::Working, 4, 0, false, true, 3, K::LocalReject,
       kLocalRejectNoBudget},
      {"change with budget", RouteCommandKind::Replace, Target::Working, 4, 0, false, true, 4, K::None, 0},
      {"protective change goes down to the last token", RouteCommandKind::Replace, Target::Working, 4, kProt, false,
       true, 1, K::None, 0},
      {"protective change without any token", RouteCommandKind::Replace, Target::Working, 4, kProt, false, true, 0,
       K::LocalReject, kLocalRejectNoBudget},
      {"new order without budget", RouteCommandKind::New, Target::None, 1, 0, false, true, 3, K::LocalReject,
       kLocalRejectNoBudget},
      {"new order of the second kind without budget", RouteCommandKind::EntryWithLegs, Target::None, 1, 0, false, true,
       3, K::LocalReject, kLocalRejectNoBudget},
      {"new order of the second kind while not ready", RouteCommandKind::EntryWithLegs, Target::None, 1, 0, false,
       false, 10, K::LocalReject, kLocalRejectNotReady},
      {"new order with budget", RouteCommandKind::New, Target::None, 1, 0, false, true, 4, K::None, 0},
      {"urgent new order on the last token", RouteCommandKind::New, Target::None, 1, kUrg, false, true, 1, K::None, 0},
      {"held leg needs no token", RouteCommandKind::AttachedLeg, Target::None, 1, 0, false, true, 0, K::None, 0},
      {"cancel of an unknown order", RouteCommandKind::Cancel, Target::None, 0, 0, false, true, 10, K::CancelRejected,
       kRefusedUnknownId},
      {"cancel of a closed order", RouteCommandKind::Cancel, Target::Done, 0, 0, false, true, 10, K::CancelRejected,
       kRefusedClosed},
  };
  for (const Case& k : cases) {
    SessionConfig c;
    c.burst = 10;
    c.rate_per_s = 0;
    auto mask = std::make_shared<std::atomic<uint64_t>>(k.killed ? uint64_t{1} << kAcct : 0);
    ExecSession s = exec_session_new(c, mask);
    s.connection = k.ready ? kVenueReady : 0;
    const RouteCommand order = limit_buy(50, 5);
    if (k.target != Target::None) {
      const MirrorState st = k.target == Target::Queued ? MirrorState::Queued : MirrorState::Working;
      const auto slot = mirror_insert(s.mirror, order, st, 0, 0);
      ASSERT_TRUE(slot) << k.what;
      if (k.target == Target::Done) mirror_finish(s.mirror, *slot);
    }
    s.bucket.tokens = k.tokens * kTokenCost;
    RouteCommand cmd = order;
    cmd.kind = k.kind;
    cmd.qty = k.qty;
    cmd.flags = k.flags;
    if (k.kind == RouteCommandKind::Replace) {
      cmd.key = {kWord, 60};
      cmd.key2 = {kWord, 50};
    } else if (k.kind != RouteCommandKind::Cancel) {
      cmd.key = {kWord, 70};
    }
    session_handle_command(s, cmd, 1);
    if (k.answer == K::None) {
      EXPECT_TRUE(s.reports.empty()) << k.what;
      EXPECT_EQ(s.requests.size(), 1u) << k.what;
      EXPECT_TRUE(s.outbox.empty()) << k.what;
    } else {
      ASSERT_EQ(s.reports.size(), 1u) << k.what;
      EXPECT_EQ(s.reports[0].kind, k.answer) << k.what;
      EXPECT_EQ(s.reports[0].code, k.code) << k.what;
      EXPECT_TRUE(s.requests.empty()) << k.what;
      EXPECT_TRUE(s.outbox.empty()) << k.what;
    }
  }
}

// A priority order without budget waits for it; a plain one is refused.
TEST(BrokerSession, PriorityOrderWaitsForBudget) {
  SessionConfig c;
  c.burst = 10;
  c.rate_per_s = 0;
  ExecSession s = exec_session_new(c, nullptr);
  s.connection = kVenueReady;
  s.bucket.tokens = 0;
  RouteCommand order;
  order.key = {(kOwnKeyTag << 32) | 1, 5};
  order.client_order_id = 5;
  order.qty = 1;
  order.instrument_id = kInst;
  order.account = kAcct;
  order.side = 1;
  order.kind = RouteCommandKind::New;
  order.flags = oms::live::kFlagUrgent;
  session_handle_command(s, order, 1);
  EXPECT_TRUE(s.reports.empty());
  EXPECT_EQ(s.outbox.size(), 1u);
  EXPECT_EQ(s.mirror.orders[s.mirror.by_key.at(MirrorKey{(kOwnKeyTag << 32) | 1, 5})].state, MirrorState::Queued);
  s.bucket.tokens = kTokenCost;
  drain_outbox(s, 2);
  EXPECT_EQ(s.requests.size(), 1u);
  EXPECT_TRUE(s.outbox.empty());
}

// An account's orders cancelled with one request: every order at the broker
// has its cancel in flight, one still waiting here leaves the queue with a
// cancel of its own; the broker's state of an order is asked in any state of
// the connection.
TEST(BrokerSession, CancelAllAndStatusRequests) {
  constexpr uint64_t kWord = (kOwnKeyTag << 32) | 1;
  ExecSession s = exec_session_new(SessionConfig{}, nullptr);
  RouteCommand order = limit_buy(0, 2);
  for (const uint64_t seq : {1, 2, 3}) {
    order.key = {kWord, seq};
    order.client_order_id = seq;
    order.instrument_id = seq == 3 ? kInst + 1 : kInst;
    ASSERT_TRUE(mirror_insert(s.mirror, order, seq == 2 ? MirrorState::Queued : MirrorState::Working, 0, 0));
    if (seq == 2) s.outbox.push_back(order);
  }
  RouteCommand status;
  status.kind = static_cast<RouteCommandKind>(kCommandStatus);
  status.key = {kWord, 1};
  status.account = kAcct;
  status.instrument_id = kInst;
  session_handle_command(s, status, 1);  // not connected: asked all the same
  ASSERT_EQ(s.requests.size(), 1u);
  EXPECT_EQ(s.requests[0].type, RequestType::Status);
  EXPECT_EQ(s.requests[0].ids[1], 1u);
  EXPECT_EQ(s.counters.status_requests, 1u);
  s.connection = kVenueReady;
  RouteCommand all;
  all.kind = static_cast<RouteCommandKind>(kCommandCancelAll);
  all.account = kAcct;
  all.instrument_id = kInst;
  session_handle_command(s, all, 2);
  ASSERT_EQ(s.requests.size(), 2u);
  EXPECT_EQ(s.requests[1].type, RequestType::CancelAll);
  EXPECT_EQ(s.requests[1].owner, kAcct);
  EXPECT_EQ(s.requests[1].instrument, kInst);
  const auto at = [&](uint64_t seq) -> const MirrorOrder& { return s.mirror.orders[s.mirror.by_key.at({kWord, seq})]; };
  EXPECT_EQ(at(1).state, MirrorState::PendingCancel);
  EXPECT_NE(at(1).deadline_ns, 0);
  EXPECT_EQ(at(2).state, MirrorState::Done);
  EXPECT_TRUE(s.outbox.empty());
  EXPECT_EQ(at(3).state, MirrorState::Working);  // another instrument
  ASSERT_EQ(s.reports.size(), 1u);
  EXPECT_EQ(s.reports[0].kind, K::Canceled);
  EXPECT_EQ(s.reports[0].cum_qty, 0);
  EXPECT_EQ(s.reports[0].leaves_qty, 0);
}

// A kill refuses the account's orders still waiting to go out, all but its
// stops and targets, and leaves waiting cancels be; any mode but the first
// two counts as the strongest.
TEST(BrokerSession, KillRefusesTheOrdersWaitingHere) {
  constexpr uint64_t kWord = (kOwnKeyTag << 32) | 1;
  for (const int64_t mode : {kKillModeCancelEntries, int64_t{-1}, int64_t{7}}) {
    ExecSession s = exec_session_new(SessionConfig{}, nullptr);
    RouteCommand order;
    order.qty = 1;
    order.instrument_id = kInst;
    order.account = kAcct;
    order.side = 1;
    order.kind = RouteCommandKind::New;
    const auto queue = [&](uint64_t seq, uint16_t flags, uint16_t account) {
      order.key = {kWord, seq};
      order.client_order_id = seq;
      order.flags = flags;
      order.account = account;
      session_handle_command(s, order, 1);  // not ready: priority orders wait
    };
    s.mirror.positions[(uint64_t{kInst} << 16) | kAcct].qty = -1;  // the protective buy covers it
    queue(1, oms::live::kFlagUrgent, kAcct);
    queue(2, oms::live::kFlagProtective, kAcct);
    queue(3, oms::live::kFlagUrgent, kAcct + 1);
    ASSERT_EQ(s.outbox.size(), 3u);
    ASSERT_TRUE(s.reports.empty());
    session_handle_command(s, kill_command(mode), 2);
    EXPECT_EQ(refused_keys(s, kLocalRejectKilled), (std::vector<uint64_t>{1})) << mode;
    EXPECT_EQ(s.mirror.orders[s.mirror.by_key.at({kWord, 1})].state, MirrorState::Done) << mode;
    const AccountState& k = s.accounts[kAcct].state;
    EXPECT_EQ(k.kill_level, mode == kKillModeCancelEntries ? 0 : 2) << mode;
    // The other account's order waits on; the stop waits unless the kill takes protection too.
    EXPECT_EQ(s.mirror.orders[s.mirror.by_key.at({kWord, 3})].state, MirrorState::Queued) << mode;
    EXPECT_EQ(s.mirror.orders[s.mirror.by_key.at({kWord, 2})].state,
              mode == kKillModeCancelEntries ? MirrorState::Queued : MirrorState::Done)
        << mode;
    // The stop the kill takes off the queue is reported cancelled: the route
    // placed it and would otherwise wait for it for good.
    const size_t cancelled =
        static_cast<size_t>(std::count_if(s.reports.begin(), s.reports.end(), [&](const ExecReport& r) {
          return r.kind == K::Canceled && r.venue_key[0] == kWord && r.venue_key[1] == 2 && r.leaves_qty == 0;
        }));
    EXPECT_EQ(cancelled, mode == kKillModeCancelEntries ? 0u : 1u) << mode;
  }
}

// A kill that asks to flatten, beyond "Cancel entries", at a broker that takes
// cancel-all requests: every order the broker numbered has its cancel in
// flight and one request takes them all; one not yet numbered is cancelled
// once it is; an outside order goes too. Without the flatten, or with
// "Cancel entries", or at a broker without cancel-all, each order is
// cancelled by itself.
TEST(BrokerSession, FlattenKillCancelsAllWithOneRequest) {
  constexpr uint64_t kWord = (kOwnKeyTag << 32) | 1;
  struct Case {
    int64_t mode;
    uint64_t flatten;
    uint32_t options;
    bool mass;
  };
  const uint32_t with = SessionConfig{}.broker_options;
  const uint32_t without = with & ~kOptionTakesCancelAll;
  for (const Case& k : {Case{kKillModeCancelEverything, 1, with, true}, Case{kKillModeClosePositions, 1, with, true},
                        Case{kKillModeCancelEntries, 1, with, false}, Case{kKillModeCancelEverything, 0, with, false},
                        Case{kKillModeCancelEverything, 1, without, false}}) {
    SessionConfig c;
    c.broker_options = k.options;
    ExecSession s = exec_session_new(c, nullptr);
    s.connection = kVenueReady;
    for (const uint64_t seq : {1, 2, 3}) {
      RouteCommand order = limit_buy(seq, 1);
      auto slot = mirror_insert(s.mirror, order, seq == 2 ? MirrorState::PendingNew : MirrorState::Working, 0, 0);
      ASSERT_TRUE(slot);
      if (seq != 2) s.mirror.orders[*slot].venue_order_id = static_cast<int64_t>(700 + seq);
      if (seq == 3) s.mirror.orders[*slot].flags |= kMirrorForeign;
    }
    RouteCommand kill = kill_command(k.mode);
    kill.list_id = k.flatten;
    session_handle_command(s, kill, 5);
    const auto at = [&](uint64_t seq) -> const MirrorOrder& {
      return s.mirror.orders[s.mirror.by_key.at({kWord, seq})];
    };
    size_t all = 0, single = 0;
    for (const BrokerRequest& r : s.requests) {
      all += r.type == RequestType::CancelAll;
      single += r.type == RequestType::Cancel;
    }
    const std::string what = std::to_string(k.mode) + " " + std::to_string(k.flatten) + " " + std::to_string(k.options);
    EXPECT_EQ(all, k.mass ? 1u : 0u) << what;
    const bool foreign_taken = k.flatten != 0;
    EXPECT_EQ(single, k.mass ? 0u : (foreign_taken ? 2u : 1u)) << what;
    if (k.mass) {
      EXPECT_EQ(s.requests.back().owner, kAcct) << what;
      EXPECT_EQ(s.requests.back().instrument, 0u) << what;
    }
    EXPECT_EQ(at(1).state, MirrorState::PendingCancel) << what;
    EXPECT_NE(at(1).deadline_ns, 0) << what;
    EXPECT_TRUE(at(2).flags & kMirrorCancelWanted) << what;
    EXPECT_EQ(at(3).state, foreign_taken ? MirrorState::PendingCancel : MirrorState::Working) << what;
  }
}

// A pass-through command goes on to a broker that takes it, and is refused as
// not supported by one that does not; kinds outside the list are refused too.
TEST(BrokerSession, PassThroughOnlyToABrokerThatTakesIt) {
  for (const bool takes : {true, false}) {
    SessionConfig c;
    if (takes) c.broker_options |= kOptionTakesPassThrough;
    ExecSession s = exec_session_new(c, nullptr);
    s.connection = kVenueReady;
    RouteCommand pass = limit_buy(4, 2);
    pass.kind = static_cast<RouteCommandKind>(kCommandPassThrough);
    session_handle_command(s, pass, 1);
    if (takes) {
      ASSERT_EQ(s.requests.size(), 1u);
      EXPECT_EQ(s.requests[0].type, RequestType::PassThrough);
      EXPECT_EQ(s.requests[0].a.qty, 2);
      EXPECT_EQ(s.requests[0].a.client_id[1], 4u);
      EXPECT_TRUE(s.reports.empty());
    } else {
      EXPECT_TRUE(s.requests.empty());
      ASSERT_EQ(s.reports.size(), 1u);
      EXPECT_EQ(s.reports[0].kind, K::LocalReject);
      EXPECT_EQ(s.reports[0].code, 11);
    }
    for (const uint8_t other : {0, 14, 200}) {
      RouteCommand odd = pass;
      odd.kind = static_cast<RouteCommandKind>(other);
      const size_t before = s.reports.size();
      session_handle_command(s, odd, 2);
      ASSERT_EQ(s.reports.size(), before + 1) << int{other};
      EXPECT_EQ(s.reports.back().code, 11) << int{other};
    }
  }
}

// A close-out that has waited a cancel's time alerts once while its position
// stands and an order on the closing side still has quantity open, whether or
// not the close-out marked that order.
TEST(BrokerSession, CloseOutAlertsWhileAnOrderOnTheClosingSideIsOpen) {
  for (const bool open : {true, false}) {
    ExecSession s = exec_session_new(SessionConfig{}, nullptr);
    s.mirror.positions[(uint64_t{kInst} << 16) | kAcct].qty = 5;
    CloseOut c;
    c.instrument = kInst;
    c.account = kAcct;
    c.active = 1;
    c.started_ns = 0;
    s.closeouts.push_back(c);
    RouteCommand buy = limit_buy(1, 1);
    const auto closing = mirror_insert(s.mirror, buy, MirrorState::Working, 0, 0);
    ASSERT_TRUE(closing);
    s.mirror.orders[*closing].flags |= kMirrorClosing;
    RouteCommand sell = limit_buy(2, 2);
    sell.side = 2;
    const auto other = mirror_insert(s.mirror, sell, MirrorState::Working, 0, 0);
    ASSERT_TRUE(other);
    s.mirror.orders[*other].leaves_qty = open ? 2 : 0;
    std::vector<ExecReport> out;
    session_timers(s, s.config.cancel_timeout_ns, out);
    session_timers(s, s.config.cancel_timeout_ns + 1, out);
    EXPECT_EQ(count(out, K::Alert, kAlertCloseOutStops), open ? 1u : 0u) << open;
  }
}

// A kill's sweep gets half a second before the account is checked again.
TEST(BrokerSession, KillSweepGetsHalfASecond) {
  ExecSession s = exec_session_new(SessionConfig{}, nullptr);
  s.connection = kVenueReady;
  const auto slot = mirror_insert(s.mirror, limit_buy(1, 1), MirrorState::Working, 0, 0);
  ASSERT_TRUE(slot);
  s.mirror.orders[*slot].venue_order_id = 9;
  session_handle_command(s, kill_command(kKillModeCancelEverything), 7 * kSec);
  EXPECT_EQ(s.accounts[kAcct].state.kill_deadline_ns, 7 * kSec + 500 * kMs);
  EXPECT_EQ(s.accounts[kAcct].snapshot_purpose, kSnapNone);  // the cancel is still out
}

// The kill switch's press is urgent, and so is the close-out of its
// "close positions" mode: the closing order carries the urgent flag.
TEST(BrokerSession, UrgentKillClosesOutUrgently) {
  for (const bool urgent : {true, false}) {
    ExecSession s = exec_session_new(SessionConfig{}, nullptr);
    s.connection = kVenueReady;
    s.mirror.positions[(uint64_t{kInst} << 16) | kAcct].qty = 3;
    const auto slot = mirror_insert(s.mirror, limit_buy(1, 1), MirrorState::Working, 0, 0);
    ASSERT_TRUE(slot);
    s.mirror.orders[*slot].venue_order_id = 9;
    RouteCommand kill = kill_command(kKillModeClosePositions);
    kill.flags = urgent ? oms::live::kFlagUrgent : 0;
    session_handle_command(s, kill, 1);
    const auto closing = std::find_if(s.requests.begin(), s.requests.end(),
                                      [](const BrokerRequest& r) { return r.type == RequestType::New; });
    ASSERT_NE(closing, s.requests.end()) << urgent;
    EXPECT_EQ(closing->a.qty, 3) << urgent;
    EXPECT_EQ(closing->a.side, 2) << urgent;
    EXPECT_EQ((closing->a.flags & oms::live::kFlagUrgent) != 0, urgent) << urgent;
  }
}

// A session with no account to synchronise is ready at once: syncing, then ready.
TEST(BrokerSession, NoAccountsToSynchroniseIsReadyAtOnce) {
  ExecSession s = exec_session_new(SessionConfig{}, nullptr);
  session_start_sync(s, 1);
  std::vector<uint16_t> codes;
  for (const ExecReport& r : s.reports)
    if (r.kind == K::VenueState) codes.push_back(r.code);
  EXPECT_EQ(codes, (std::vector<uint16_t>{kVenueSyncing, kVenueReady}));
  EXPECT_EQ(s.connection, kVenueReady);
  EXPECT_TRUE(s.requests.empty());
}

// Resetting an account's kill tells the live side the connection's state, or
// "killed" while the kill mask still holds the account.
TEST(BrokerSession, KillResetTellsTheStateThatHolds) {
  for (const bool still_masked : {false, true}) {
    auto mask = std::make_shared<std::atomic<uint64_t>>(still_masked ? uint64_t{1} << kAcct : 0);
    ExecSession s = exec_session_new(SessionConfig{}, mask);
    s.connection = kVenueReady;
    RouteCommand reset;
    reset.kind = static_cast<RouteCommandKind>(kCommandUnkill);
    reset.account = kAcct;
    session_handle_command(s, reset, 1);
    ASSERT_EQ(s.reports.size(), 1u);
    EXPECT_EQ(s.reports[0].kind, K::VenueState);
    EXPECT_EQ(s.reports[0].account, kAcct);
    EXPECT_EQ(s.reports[0].code, still_masked ? kVenueKilled : kVenueReady);
  }
}

// A snapshot the trader asks for (the live window's Reconcile) only reads
// the broker's orders back: it cancels nothing and says nothing of a kill.
TEST(BrokerSession, AskedSnapshotLeavesOrdersWorking) {
  Script s(sim_faults_none());
  s.ready();
  s.step(kMs, {s.order(1, 1, 1, 50)});
  s.run_for(10 * kMs);
  ASSERT_EQ(s.session.state().mirror.orders[0].state, MirrorState::Working);
  RouteCommand snapshot;
  snapshot.kind = static_cast<RouteCommandKind>(kCommandSnapshot);
  snapshot.account = kAcct;
  s.step(kMs, {snapshot});
  const auto r = s.run_for(50 * kMs);
  EXPECT_EQ(count(r, K::SnapshotEnd), 1u);
  EXPECT_EQ(count(r, K::KillDone), 0u);
  EXPECT_EQ(count(r, K::Canceled), 0u);
  EXPECT_EQ(s.session.state().mirror.orders[0].state, MirrorState::Working);
}

// A change's new client id names the order from then on only where the broker
// takes new ids in a change.
TEST(BrokerSession, ChangeTakesItsNewIdOnlyWhereTheBrokerDoes) {
  for (const bool takes : {false, true}) {
    SessionConfig c;
    c.broker_options = takes ? kOptionReplaceAdoptsId : 0;
    ExecSession s = exec_session_new(c, nullptr);
    s.connection = kVenueReady;
    ASSERT_TRUE(mirror_insert(s.mirror, limit_buy(50, 5), MirrorState::Working, 0, 0));
    RouteCommand change = limit_buy(60, 4);
    change.kind = RouteCommandKind::Replace;
    change.key2 = {(kOwnKeyTag << 32) | 1, 50};
    session_handle_command(s, change, 1);
    ASSERT_EQ(s.requests.size(), 1u) << takes;
    EXPECT_EQ(s.mirror.by_key.contains({(kOwnKeyTag << 32) | 1, 60}), takes);
  }
}

// "Close positions" closes out the positions on the first 64 instruments the
// account's orders name, in the mirror's order.
TEST(BrokerSession, CloseAllTakesTheFirstSixtyFourInstruments) {
  ExecSession s = exec_session_new(SessionConfig{}, nullptr);
  s.connection = kVenueReady;
  for (uint32_t i = 1; i <= 70; ++i) {
    RouteCommand o = limit_buy(i, 1);
    o.instrument_id = 1000 + i;
    ASSERT_TRUE(mirror_insert(s.mirror, o, MirrorState::Working, 0, 0));
    s.mirror.positions[(uint64_t{1000 + i} << 16) | kAcct].qty = i == 5 ? 0 : 2;
  }
  session_handle_command(s, kill_command(kKillModeClosePositions), 1);
  std::vector<uint32_t> closed;
  for (const CloseOut& c : s.closeouts) closed.push_back(c.instrument);
  std::vector<uint32_t> want;
  for (uint32_t i = 1; i <= 64; ++i)
    if (i != 5) want.push_back(1000 + i);
  EXPECT_EQ(closed, want);
}

// A broker that takes no linked pairs: both legs are refused as not
// supported; one that takes no cancel-all: each order is cancelled by itself.
TEST(BrokerSession, WhatTheBrokerDoesNotTakeIsRefusedOrDoneOrderByOrder) {
  SessionConfig c;
  c.broker_options = 0;
  ExecSession s = exec_session_new(c, nullptr);
  s.connection = kVenueReady;
  session_handle_command(s, linked_pair(1), 1);
  EXPECT_EQ(refused_keys(s, 11), (std::vector<uint64_t>{1, 2}));
  EXPECT_TRUE(s.requests.empty());
  for (const uint64_t seq : {10, 11})
    ASSERT_TRUE(mirror_insert(s.mirror, limit_buy(seq, 1), MirrorState::Working, 0, 0));
  RouteCommand all;
  all.kind = static_cast<RouteCommandKind>(kCommandCancelAll);
  all.account = kAcct;
  session_handle_command(s, all, 2);
  ASSERT_EQ(s.requests.size(), 2u);
  for (const BrokerRequest& r : s.requests) EXPECT_EQ(r.type, RequestType::Cancel);
}

}  // namespace
}  // namespace qx::exec
