// The execution I/O hub: reports routed by instrument, backlogs for clients
// that do not read, slow clients' new orders refused while their cancels pass,
// kill-switch changes turned into commands; and a broker thread running the
// simulated broker behind the hub until it is stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "exec/broker_session.hpp"
#include "exec/hub.hpp"

namespace qx::exec {
namespace {

using oms::live::RouteCommand;
using oms::live::RouteCommandKind;

ExecReport report_for(uint32_t instrument, int64_t qty = 0) {
  ExecReport r;
  r.kind = ExecReportKind::New;
  r.instrument = instrument;
  r.qty = qty;
  return r;
}

RouteCommand new_order(uint16_t account, uint64_t key) {
  RouteCommand c;
  c.kind = RouteCommandKind::New;
  c.key = {1, key};
  c.account = account;
  c.instrument_id = 1;
  c.qty = 1;
  c.side = 1;
  return c;
}

std::vector<ExecReport> drain(HubClientEnds& e) {
  std::vector<ExecReport> v;
  while (auto r = e.reports.pop()) v.push_back(*r);
  return v;
}

TEST(ExecIoHub, RoutesReportsByInstrument) {
  HubOptions o;
  o.session = 4;
  o.routes = {255, 255, 2};
  ExecIoHub hub(o);
  std::vector<HubClientEnds> c;
  for (int i = 0; i < 3; ++i) c.push_back(hub.add_client());
  hub.stage(report_for(1));             // route 255: everybody
  hub.stage(report_for(2));             // client 2 only
  hub.stage(report_for(900));           // beyond the table: everybody
  hub.set_venue_state(kVenueReady, 0);  // like instrument 0: everybody
  hub.flush(0);
  EXPECT_EQ(drain(c[0]).size(), 3u);
  EXPECT_EQ(drain(c[1]).size(), 3u);
  const auto two = drain(c[2]);
  ASSERT_EQ(two.size(), 4u);
  for (const ExecReport& r : two) EXPECT_EQ(r.session, 4);
  EXPECT_EQ(hub.stats()[kStatVenueState], kVenueReady);
  // Readers see the state in every byte of the shared table.
  const auto table = hub.venue_states();
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(table->read(i), kVenueReady);
  hub.set_venue_state(kVenueDown, 0);
  EXPECT_EQ(table->read(31), kVenueDown);
  EXPECT_EQ(hub.venue_state(), kVenueDown);
}

TEST(ExecIoHub, BacklogsSlowClientsAndRefusesTheirOrders) {
  HubOptions o;
  o.output_capacity = 4;
  o.slow_after_ns = 100;
  ExecIoHub hub(o);
  HubClientEnds c = hub.add_client();
  for (int i = 0; i < 10; ++i) hub.stage(report_for(1, i));
  hub.flush(0);
  EXPECT_EQ(hub.backlog(0), 6u);
  EXPECT_EQ(hub.stats()[kStatReportsWritten], 4u);
  EXPECT_FALSE(hub.client_slow(0));
  hub.flush(150);  // nothing read for longer than allowed
  EXPECT_TRUE(hub.client_slow(0));
  EXPECT_EQ(hub_read_stats(*hub.shared_stats())[kStatSlowMask], 1u);
  // New orders of a slow client are refused (code 9); its cancels pass.
  c.commands.push(new_order(1, 1));
  RouteCommand cancel = new_order(1, 2);
  cancel.kind = RouteCommandKind::Cancel;
  c.commands.push(cancel);
  RouteCommand got;
  ASSERT_TRUE(hub.next_command(got, 0));
  EXPECT_EQ(got.kind, RouteCommandKind::Cancel);
  EXPECT_FALSE(hub.next_command(got, 0));
  EXPECT_EQ(hub.stats()[kStatLocalRejects], 1u);
  // Reading catches up: the backlog goes first, in order, and the mark clears.
  std::vector<ExecReport> seen = drain(c);
  hub.flush(200);
  auto more = drain(c);
  seen.insert(seen.end(), more.begin(), more.end());
  hub.flush(300);
  more = drain(c);
  seen.insert(seen.end(), more.begin(), more.end());
  hub.flush(400);
  more = drain(c);
  seen.insert(seen.end(), more.begin(), more.end());
  ASSERT_EQ(seen.size(), 11u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(seen[i].qty, i);
  EXPECT_EQ(seen[10].kind, ExecReportKind::LocalReject);
  EXPECT_EQ(seen[10].code, kLocalRejectBehind);
  EXPECT_FALSE(hub.client_slow(0));
}

// The backlog keeps its storage between flushes: the growth counter moves only
// when a backlog is longer than any before, and reports leave oldest first
// however the reused storage has wrapped.
TEST(ExecIoHub, CountsBacklogStorageGrowth) {
  HubOptions o;
  o.output_capacity = 4;
  ExecIoHub hub(o);
  HubClientEnds c = hub.add_client();
  int64_t next_qty = 0;
  int64_t expect_qty = 0;
  auto stage_n = [&](int n) {
    for (int i = 0; i < n; ++i) hub.stage(report_for(1, next_qty++));
  };
  auto read_all = [&] {
    for (int guard = 0; guard < 1000 && (hub.backlog(0) > 0 || expect_qty < next_qty); ++guard) {
      for (const ExecReport& r : drain(c)) EXPECT_EQ(r.qty, expect_qty++);
      hub.flush(0);
    }
    EXPECT_EQ(expect_qty, next_qty);
  };
  struct Step {
    int staged;      // reports staged, then one flush with nothing read
    uint64_t grown;  // counter 6 afterwards
    size_t backlog;  // reports waiting afterwards
  };
  const Step steps[] = {
      {10, 1, 6},     // first storage
      {50, 1, 56},    // still fits the storage already made
      {100, 2, 156},  // longer than ever: grows
      {0, 2, 156},    // a flush with nothing new grows nothing
  };
  for (const Step& s : steps) {
    stage_n(s.staged);
    hub.flush(0);
    EXPECT_EQ(hub.stats()[kStatBacklogGrown], s.grown) << s.staged;
    EXPECT_EQ(hub.backlog(0), s.backlog) << s.staged;
  }
  EXPECT_EQ(hub_read_stats(*hub.shared_stats())[kStatBacklogGrown], 2u);
  EXPECT_EQ(hub.stats()[kStatBacklogMax], 156u);
  read_all();
  // Filled again to nearly the same length (the reused storage now starts
  // mid-way and wraps): nothing grows and the order holds.
  for (int round = 0; round < 3; ++round) {
    stage_n(150);
    hub.flush(0);
    read_all();
  }
  EXPECT_EQ(hub.stats()[kStatBacklogGrown], 2u);
  EXPECT_EQ(hub.stats()[kStatBacklogTotal], 0u);
}

TEST(ExecIoHub, KillChangesBecomeCommands) {
  HubOptions o;
  o.kill = std::make_shared<KillRecord>();
  ExecIoHub hub(o);
  HubClientEnds c = hub.add_client();
  RouteCommand got;
  o.kill->changes.store(1);  // counter moved, mask unchanged: nothing
  EXPECT_FALSE(hub.next_command(got, 0));
  o.kill->mask.store(1u << 5);
  o.kill->mask.store(0);
  o.kill->changes.store(3);  // set and cleared between two looks: nothing
  EXPECT_FALSE(hub.next_command(got, 0));
  o.kill->mask.store(1u << 5);
  o.kill->changes.store(4);
  c.commands.push(new_order(5, 1));
  RouteCommand urgent = new_order(5, 2);
  urgent.flags = oms::live::kFlagUrgent;
  c.commands.push(urgent);
  ASSERT_TRUE(hub.next_command(got, 0));
  EXPECT_EQ(static_cast<uint8_t>(got.kind), kCommandKill);
  EXPECT_EQ(got.account, 5);
  ASSERT_TRUE(hub.next_command(got, 0));  // the plain order is refused, the urgent one passes
  EXPECT_EQ(got.key.seq, 2u);
  hub.flush(0);
  const auto r = drain(c);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, kLocalRejectKilled);
  o.kill->mask.store(0);
  o.kill->changes.store(5);
  ASSERT_TRUE(hub.next_command(got, 0));
  EXPECT_EQ(static_cast<uint8_t>(got.kind), kCommandUnkill);
}

// Owners from 64 up are never killed: a kill of owner 133 counts a change
// but sets no bit, makes no kill command and refuses none of its orders,
// while owner 5's kill does.
TEST(ExecIoHub, KillChangesCoverOwnersBelowSixtyFour) {
  HubOptions o;
  o.kill = std::make_shared<KillRecord>();
  ExecIoHub hub(o);
  HubClientEnds c = hub.add_client();
  RouteCommand got;
  kill_record_set(*o.kill, 133, true);
  EXPECT_FALSE(kill_record_killed(*o.kill, 133));
  EXPECT_FALSE(kill_record_killed(*o.kill, 5));
  EXPECT_EQ(o.kill->mask.load(), 0u);
  EXPECT_EQ(o.kill->changes.load(), 1u);
  c.commands.push(new_order(133, 1));
  ASSERT_TRUE(hub.next_command(got, 0));
  EXPECT_EQ(got.account, 133);
  EXPECT_EQ(got.key.seq, 1u);
  kill_record_set(*o.kill, 5, true);
  c.commands.push(new_order(5, 2));
  c.commands.push(new_order(133, 3));
  ASSERT_TRUE(hub.next_command(got, 0));
  EXPECT_EQ(static_cast<uint8_t>(got.kind), kCommandKill);
  EXPECT_EQ(got.account, 5);
  ASSERT_TRUE(hub.next_command(got, 0));  // owner 5's order is refused, owner 133's passes
  EXPECT_EQ(got.account, 133);
  EXPECT_EQ(got.key.seq, 3u);
  hub.flush(0);
  const auto r = drain(c);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, kLocalRejectKilled);
  kill_record_set(*o.kill, 5, false);
  ASSERT_TRUE(hub.next_command(got, 0));
  EXPECT_EQ(static_cast<uint8_t>(got.kind), kCommandUnkill);
  EXPECT_EQ(got.account, 5);
  EXPECT_FALSE(hub.next_command(got, 0));
}

// An idle pass spins before it sleeps only within the spin window after the
// last pass with work; past it the sleep begins at once and is counted. A
// kill switch change not yet read counts as work waiting.
TEST(ExecIoHub, IdleWaitsSpinOnlyRightAfterWork) {
  struct Case {
    int64_t now, last_work;
    bool long_idle;
  };
  for (const Case& k : {Case{0, 0, false}, Case{49'999'999, 0, false}, Case{50'000'000, 0, true},
                        Case{79'999'999, 30'000'000, false}, Case{80'000'001, 30'000'000, true}})
    EXPECT_EQ(broker_idle_is_long(k.now, k.last_work), k.long_idle) << k.now << " " << k.last_work;
  HubOptions o;
  o.idle_wait_ns = 1;
  o.kill = std::make_shared<KillRecord>();
  ExecIoHub hub(o);
  HubClientEnds c = hub.add_client();
  hub.wait_idle(false);
  EXPECT_EQ(hub.idle_waits(), 0u);
  hub.wait_idle(true);
  hub.wait_idle(true);
  EXPECT_EQ(hub.idle_waits(), 2u);
  EXPECT_FALSE(hub.has_pending());
  kill_record_set(*o.kill, 3, true);
  EXPECT_TRUE(hub.has_pending());
  RouteCommand k;
  ASSERT_TRUE(hub.next_command(k, 0));
  EXPECT_EQ(static_cast<uint8_t>(k.kind), kCommandKill);
  EXPECT_FALSE(hub.has_pending());
  hub.note_wakeup(1234);
  hub.flush(1234);
  EXPECT_EQ(hub_read_stats(*hub.shared_stats())[kStatLastFlushNs], 1234u);
}

// The broker thread: an order goes in through the client's ring and its fill
// comes back, then the stop flag ends the run with the connection reported down.
TEST(ExecIoHub, BrokerThreadRunsUntilStopped) {
  SimSessionOptions so;
  so.broker = sim_broker_default_config();
  so.broker.synthetic = {{100, 0, 1}};
  so.broker.owners = {1};
  so.broker.faults = sim_faults_none();
  so.broker.base_latency_ns = 100'000;
  SimSession session(so);
  SessionParams p;
  p.accounts.resize(1);
  p.accounts[0].account = 1;
  ASSERT_TRUE(session.connect(p));
  HubOptions ho;
  ho.idle_wait_ns = 1'000'000;
  ExecIoHub hub(ho);
  HubClientEnds c = hub.add_client();
  std::atomic<bool> stop{false};
  std::thread broker([&] { ASSERT_TRUE(session.run(hub, stop)); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<ExecReport> seen;
  const auto wait_for = [&](ExecReportKind k, uint16_t code) {
    while (std::chrono::steady_clock::now() < deadline) {
      for (const ExecReport& r : drain(c)) seen.push_back(r);
      for (const ExecReport& r : seen)
        if (r.kind == k && r.code == code) return true;
      c.wake->signal_wait(16, std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_TRUE(wait_for(ExecReportKind::VenueState, kVenueReady));
  RouteCommand o = new_order(1, 1);
  o.key = {(kOwnKeyTag << 32) | 1, 1};
  o.qty = 2;
  ASSERT_TRUE(c.commands.push(o));
  hub.wake()->notify();
  ASSERT_TRUE(wait_for(ExecReportKind::Fill, 0));
  // With nothing to do for the spin window the thread sleeps without
  // spinning, counted; an order then still wakes it and is filled.
  while (hub.idle_waits() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(hub.idle_waits(), 1u);
  o.key = {(kOwnKeyTag << 32) | 1, 2};
  ASSERT_TRUE(c.commands.push(o));
  hub.wake()->notify();
  const auto fills = [&] {
    return std::count_if(seen.begin(), seen.end(), [](const ExecReport& r) { return r.kind == ExecReportKind::Fill; });
  };
  while (fills() < 2 && std::chrono::steady_clock::now() < deadline) {
    for (const ExecReport& r : drain(c)) seen.push_back(r);
    c.wake->signal_wait(16, std::chrono::milliseconds(50));
  }
  ASSERT_EQ(fills(), 2);
  stop.store(true);
  hub.wake()->notify();
  broker.join();
  for (const ExecReport& r : drain(c)) seen.push_back(r);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().kind, ExecReportKind::VenueState);
  EXPECT_EQ(seen.front().code, kVenueRunning);
  EXPECT_EQ(seen.back().kind, ExecReportKind::VenueState);
  EXPECT_EQ(seen.back().code, kVenueDown);
  EXPECT_EQ(sim_position(session.broker(), 1, 1), 4);
}

}  // namespace
}  // namespace qx::exec
