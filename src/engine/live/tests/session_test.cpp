// Live sessions against the simulated broker on real threads and real files:
// thread names and clean stops, the kill switch reaching the broker and the
// history, kills restored at the next start (owner ids from 64 up never killed),
// one writer of the kill switch history shared by two sessions, a lost
// history leaving the kill state unknown until the user unkills, a changed
// daily journal refusing the start, and the window's limits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "engine/live/session.hpp"
#include "engine/live/tests/live_fixtures.hpp"
#include "exec/journal_check.hpp"
#include "exec/tests/journal_fixtures.hpp"

namespace qx::engine::live {
namespace {

using exec::testing::TempDir;

namespace fs = std::filesystem;
using namespace testing;

std::set<std::string> thread_names() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream f(e.path() / "comm");
    std::string n;
    std::getline(f, n);
    out.insert(n);
  }
  return out;
}

size_t thread_count() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

TEST(LiveSession, WithoutADataFolderKeepsNoJournalAndStopsCleanly) {
  TempDir dir;
  const size_t before = thread_count();
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path);
  auto h = live_session_start(config(std::nullopt));
  fs::current_path(cwd);
  ASSERT_TRUE(h) << h.error();
  // Each thread names itself as it starts; kernel names are cut to 15 bytes.
  EXPECT_TRUE(wait_for([] {
    const auto names = thread_names();
    return names.contains("qx-exec-sim-bro") && names.contains("qx-live-sim-bro");
  }));
  EXPECT_FALSE(live_session_killed(*(*h)->session));
  EXPECT_FALSE((*h)->session->daily_path.has_value());
  live_session_stop(**h);
  // Both are gone (the count also sees a sanitizer's own thread, started with the first one).
  const auto after = thread_names();
  EXPECT_FALSE(after.contains("qx-exec-sim-bro") || after.contains("qx-live-sim-bro"));
  EXPECT_LE(thread_count(), before + 1);
  EXPECT_TRUE(fs::is_empty(dir.path));
  EXPECT_EQ(live_start_error_text("The connection was stopped."),
            "The simulated broker could not start: The connection was stopped.");
}

// A kill reaches the broker (the resting order is cancelled there), the
// history and the order journal; at the next start the owner is still killed.
TEST(LiveSession, KillReachesTheBrokerAndSurvivesARestart) {
  TempDir dir;
  {
    auto h = live_session_start(config(dir.path));
    ASSERT_TRUE(h) << h.error();
    LiveSession& s = *(*h)->session;
    make_ready(s);
    const oms::OmsReply placed = answer(live_queue_command(s, limit_buy(90)));
    ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(placed));
    ASSERT_TRUE(wait_for([&] {
      const auto st = live_session_status(s);
      return !st.orders.empty() && st.orders[0].state == static_cast<uint8_t>(oms::RouteOrderState::Working);
    }));
    // "Cancel ALL" takes a second resting order away; the first stays for the kill.
    const oms::OmsReply second = answer(live_queue_command(s, limit_buy(80)));
    ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(second));
    ASSERT_TRUE(wait_for([&] { return live_session_status(s).orders.size() == 2; }));
    live_cancel_all(s, 0, 0);
    EXPECT_TRUE(wait_for([&] {
      const auto st = live_session_status(s);
      return st.orders.size() == 2 &&
             std::all_of(st.orders.begin(), st.orders.end(), [](const exec::LiveStatusOrder& o) {
               return o.state == static_cast<uint8_t>(oms::RouteOrderState::Cancelled);
             });
    }));
    ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(answer(live_queue_command(s, limit_buy(90)))));
    ASSERT_TRUE(wait_for([&] {
      const auto st = live_session_status(s);
      return st.orders.size() == 3 && st.orders[0].state == static_cast<uint8_t>(oms::RouteOrderState::Working);
    }));
    live_press_kill_switch(s, 2);
    EXPECT_TRUE(live_session_killed(s));
    EXPECT_EQ(s.kill_presses.load(), 1u);
    EXPECT_TRUE(wait_for([&] {
      const auto st = live_session_status(s);
      return !st.orders.empty() && st.orders[0].state == static_cast<uint8_t>(oms::RouteOrderState::Cancelled);
    })) << "the kill did not cancel the resting order at the broker";
    EXPECT_TRUE(wait_for([&] { return has_line(s, "KILL SWITCH (2)"); }));
    EXPECT_TRUE(refused_killed(answer(live_queue_command(s, limit_buy(91)))));
    live_session_stop(**h);
    // Everything the worker wrote was flushed at its end: the head reaches the last record.
    const auto head = exec::journal_head_read((dir.path / "orders" / "SIM-broker" / exec::kDayHeadName).string());
    const auto records = exec::journal_read_records(*s.daily_path);
    ASSERT_TRUE(head && *head && records);
    EXPECT_EQ((*head)->records, records->size());
    EXPECT_GT(records->size(), 5u);
  }
  const fs::path control = dir.path / "orders" / "control.ojl";
  ASSERT_EQ(fs::file_size(control), 512u);
  {
    std::ifstream f(control, std::ios::binary);
    f.seekg(256);
    EXPECT_EQ(f.get(), 0x14);
  }
  EXPECT_EQ(verifier(dir.path / "orders"), "ok\n");
  auto again = live_session_start(config(dir.path));
  ASSERT_TRUE(again) << again.error();
  LiveSession& s = *(*again)->session;
  EXPECT_TRUE(live_session_killed(s));
  EXPECT_FALSE(s.kill.unknown.load());
  // The restored kill reaches the broker thread like a fresh one: it reports the account killed.
  EXPECT_TRUE(wait_for([&] { return s.status->venue_state.load() == exec::kVenueKilled; }));
  EXPECT_TRUE(s.journal_problems.empty()) << s.journal_problems.front();
  // The daily journal goes on: today's file holds both session starts, chained.
  const auto records = exec::journal_read_records(*s.daily_path);
  ASSERT_TRUE(records);
  size_t starts = 0;
  for (const auto& r : *records) starts += r.kind == 1;
  EXPECT_EQ(starts, 2u);
  EXPECT_TRUE(exec::journal_verify_chain(*s.daily_path));
  const auto& start = *std::find_if(records->rbegin(), records->rend(), [](const auto& r) { return r.kind == 1; });
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(start.payload().data()) + 8, 22), kEngineVersionText);
  live_unkill(s);
  EXPECT_FALSE(live_session_killed(s));
  live_session_stop(**again);
  auto third = live_session_start(config(dir.path));
  ASSERT_TRUE(third);
  EXPECT_FALSE(live_session_killed(*(*third)->session));
  live_session_stop(**third);
  EXPECT_EQ(verifier(dir.path / "orders"), "ok\n");
}

// Two sessions at once share one writer of the history: its chain holds
// after a kill from each; a kill of owner 70 is journaled and reaches the
// broker, but owners from 64 up are never killed: its mask stays clear, its
// orders pass and the next start restores no kill.
TEST(LiveSession, TwoSessionsShareTheKillHistory) {
  TempDir dir;
  auto a = live_session_start(config(dir.path, 1));
  LiveSessionConfig cb = config(dir.path, 70);
  cb.account_name = "SIM-second";
  auto b = live_session_start(cb);
  ASSERT_TRUE(a && b);
  live_press_kill_switch(*(*a)->session, 0);
  live_press_kill_switch(*(*b)->session, 1);
  EXPECT_TRUE(live_session_killed(*(*a)->session));
  EXPECT_FALSE(live_session_killed(*(*b)->session));
  EXPECT_EQ((*b)->session->kill.record->mask.load(), 0u);
  EXPECT_EQ((*b)->session->kill_presses.load(), 1u);
  EXPECT_FALSE(refused_killed(answer(live_queue_command(*(*b)->session, limit_buy(90)))));
  live_session_stop(**a);
  live_session_stop(**b);
  const auto chain = exec::journal_verify_chain((dir.path / "orders" / "control.ojl").string());
  ASSERT_TRUE(chain) << chain.error().text;
  EXPECT_EQ(chain->first, 2u);
  auto again = live_session_start(cb);
  ASSERT_TRUE(again);
  EXPECT_FALSE(live_session_killed(*(*again)->session));
  live_session_stop(**again);
}

// Deleting the history does not un-kill: the kill state is unknown, orders
// are refused and the reason is shown, until the user unkills.
TEST(LiveSession, ALostHistoryStopsTradingUntilUnkill) {
  TempDir dir;
  {
    auto h = live_session_start(config(dir.path));
    ASSERT_TRUE(h);
    live_press_kill_switch(*(*h)->session, 2);
    live_session_stop(**h);
  }
  fs::remove(dir.path / "orders" / "control.ojl");
  auto h = live_session_start(config(dir.path));
  ASSERT_TRUE(h) << h.error();
  LiveSession& s = *(*h)->session;
  EXPECT_TRUE(s.kill.unknown.load());
  EXPECT_TRUE(live_session_killed(s));
  EXPECT_TRUE(std::find(s.journal_problems.begin(), s.journal_problems.end(), exec::kKillStateUnknownText) !=
              s.journal_problems.end());
  EXPECT_TRUE(has_line(s, exec::kKillStateUnknownText));
  EXPECT_TRUE(refused_killed(answer(live_queue_command(s, limit_buy(90)))));
  live_unkill(s);
  EXPECT_FALSE(live_session_killed(s));
  live_prepare_account(s, true);
  // The broker tells the account it is no longer killed.
  ASSERT_TRUE(wait_for([&] { return s.status->venue_state.load() == exec::kVenueReady; }));
  live_send_command(s, exec::LiveCommand{.kind = exec::LiveCommandKind::Mark, .price = 100, .instrument = kInst});
  const oms::OmsReply r = answer(live_queue_command(s, limit_buy(90)));
  EXPECT_TRUE(std::holds_alternative<oms::OmsAccepted>(r));
  ASSERT_TRUE(wait_for([&] { return live_session_status(s).armed == 1; }));
  const exec::LiveStatus st = live_session_status(s);
  EXPECT_EQ(st.account_limits.max_position, 10 * kWholeUnit);
  EXPECT_EQ(st.account_limits.max_order_qty, kWholeUnit);
  EXPECT_EQ(st.route_limits.max_notional_day, 2'000'000'000'000);
  EXPECT_EQ(st.armed, 1);
  live_session_stop(**h);
}

// A changed daily journal refuses the start with the checker's words.
TEST(LiveSession, AnAlteredDailyJournalRefusesTheStart) {
  TempDir dir;
  std::string today;
  {
    auto h = live_session_start(config(dir.path));
    ASSERT_TRUE(h);
    today = *(*h)->session->daily_path;
    live_session_stop(**h);
  }
  {
    std::fstream f(today, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(300);
    f.put('\x5A');
  }
  const auto h = live_session_start(config(dir.path));
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), "record 1: the chain does not follow (file altered?)");
  fs::resize_file(today, 700);  // a torn record is mended, the damage before it is not
  EXPECT_EQ(live_session_start(config(dir.path)).error(), "record 1: the chain does not follow (file altered?)");
}

// A kill whose record cannot be written still kills, and says so.
TEST(LiveSession, AFailedHistoryWriteIsShown) {
  TempDir dir;
  auto h = live_session_start(config(dir.path));
  ASSERT_TRUE(h);
  LiveSession& s = *(*h)->session;
  exec::JournalWriter& w = *s.control->writer;
  const int good = w.fd;
  w.fd = ::open((dir.path / "orders" / "control.ojl").c_str(), O_RDONLY);
  live_press_kill_switch(s, 1);
  EXPECT_TRUE(live_session_killed(s));
  EXPECT_TRUE(wait_for([&] { return has_line(s, "the kill switch history could not be written: "); }));
  ::close(w.fd);
  w.fd = good;
  live_session_stop(**h);
  EXPECT_TRUE(exec::journal_verify_chain((dir.path / "orders" / "control.ojl").string()));
}

// An order of a killed account is refused by the account's worker like any
// other refusal: the day journal and the session's lines keep it.
TEST(LiveSession, AKilledAccountsRefusalIsJournaled) {
  TempDir dir;
  auto h = live_session_start(config(dir.path));
  ASSERT_TRUE(h) << h.error();
  LiveSession& s = *(*h)->session;
  make_ready(s);
  live_press_kill_switch(s, 0);
  EXPECT_TRUE(refused_killed(answer(live_queue_command(s, limit_buy(90)))));
  EXPECT_TRUE(wait_for([&] { return has_line(s, "REFUSED Some(Killed)"); }));
  live_session_stop(**h);
  const auto records = exec::journal_read_records(*s.daily_path);
  ASSERT_TRUE(records);
  size_t killed = 0;
  for (const auto& r : *records)
    killed += r.kind == 4 && r.payload()[0] == static_cast<uint8_t>(oms::RejectReason::Killed) + 1;
  EXPECT_EQ(killed, 1u);
}

// With the broker thread's inbox full, a kill waits for room instead of
// being dropped, and reaches the broker after the messages before it.
TEST(LiveSession, AKillWaitsForRoomInAFullInbox) {
  exec::HubOptions ho;
  ho.urgent_capacity = 64;
  exec::ExecIoHub hub(ho);
  LiveSession s;
  s.owner = 3;
  s.driver_wake = hub.wake();
  s.driver_inbox.emplace(hub.urgent_sender());
  s.inbox = std::make_shared<exec::LiveInbox>();
  s.status = std::make_shared<exec::LiveWorkerStatus>();
  oms::live::RouteCommand filler;
  filler.kind = oms::live::RouteCommandKind::Cancel;
  size_t queued = 0;
  while (s.driver_inbox->push(filler)) ++queued;
  ASSERT_EQ(queued, 64u);
  std::atomic<bool> pressed{false};
  std::thread press([&] {
    live_press_kill_switch(s, 2);
    pressed.store(true);
  });
  std::vector<oms::live::RouteCommand> taken;
  oms::live::RouteCommand c;
  ASSERT_TRUE(wait_for([&] {
    while (hub.next_command(c, 0)) taken.push_back(c);
    return pressed.load() && taken.size() == queued + 1;
  }));
  press.join();
  EXPECT_EQ(static_cast<uint8_t>(taken.back().kind), exec::kCommandKill);
  EXPECT_EQ(taken.back().account, 3);
  EXPECT_EQ(taken.back().qty, 2);
  EXPECT_TRUE(live_session_killed(s));
}

struct Fill {
  int64_t price = 0, qty = 0;
  uint8_t side = 0;
  friend bool operator==(const Fill&, const Fill&) = default;
};
// The fill reports a day's journal holds, in order.
std::vector<Fill> journal_fills(const fs::path& day) {
  std::vector<Fill> out;
  const auto records = exec::journal_read_records(day.string());
  EXPECT_TRUE(records) << day;
  if (!records) return out;
  for (const auto& r : *records) {
    if (r.kind != 3) continue;
    exec::ExecReport rep;
    std::memcpy(&rep, r.payload().data(), sizeof rep);
    if (rep.kind == exec::ExecReportKind::Fill || rep.kind == exec::ExecReportKind::PartialFill)
      out.push_back({rep.price, rep.qty, rep.side});
  }
  return out;
}

// A session that runs across midnight UTC keeps writing the journal it opened
// at its start, the new day's fills included; the trading day (and its
// realised result) starts again, and the kill stays. The next start makes the
// new day's file, chained from the last record of the session's file.
TEST(LiveSession, ASessionRunsAcrossMidnight) {
  TempDir dir;
  // 2026-03-03 23:00:00 UTC.
  constexpr int64_t kDay1 = 1'772'578'800'000'000'000;
  constexpr int64_t kHour = 3'600'000'000'000;
  ASSERT_EQ(exec::journal_day_name(kDay1), "2026-03-03.ojl");
  ASSERT_EQ(exec::journal_day_name(kDay1 + kHour), "2026-03-04.ojl");
  MovableClock clock{std::make_shared<std::atomic<int64_t>>(kDay1)};
  LiveSessionConfig cfg = config(dir.path);
  cfg.wall_clock = clock;
  auto h = live_session_start(cfg);
  ASSERT_TRUE(h) << h.error();
  LiveSession& s = *(*h)->session;
  make_ready(s);
  const auto position_is = [&](int64_t want) {
    return wait_for([&] {
      const auto st = live_session_status(s);
      return !st.positions.empty() && st.positions[0].position == want;
    });
  };
  // Day one: the broker's price stays at 100, so a buy at 101 fills at 101
  // and a sell at 99 at 99: a round trip that loses 2, then a long position.
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(answer(live_queue_command(s, limit(oms::Side::Buy, 101)))));
  ASSERT_TRUE(position_is(1));
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(answer(live_queue_command(s, limit(oms::Side::Sell, 99)))));
  ASSERT_TRUE(position_is(0));
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(answer(live_queue_command(s, limit(oms::Side::Buy, 101)))));
  ASSERT_TRUE(position_is(1));
  const int64_t day1_result = live_session_status(s).realised_today;
  EXPECT_LT(day1_result, 0);
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(answer(live_queue_command(s, limit_buy(90)))));
  ASSERT_TRUE(wait_for([&] {
    const auto st = live_session_status(s);
    return st.orders.size() == 4 && st.orders[0].state == static_cast<uint8_t>(oms::RouteOrderState::Working);
  }));
  // The kill cancels the resting order and keeps the position.
  live_press_kill_switch(s, static_cast<uint8_t>(exec::kKillModeCancelEverything));
  ASSERT_TRUE(wait_for([&] {
    const auto st = live_session_status(s);
    return !st.orders.empty() && st.orders[0].state == static_cast<uint8_t>(oms::RouteOrderState::Cancelled);
  }));

  // Midnight.
  clock.base->fetch_add(kHour);
  EXPECT_TRUE(wait_for([&] { return live_session_status(s).realised_today == 0; }))
      << "the trading day did not start again at midnight";
  EXPECT_TRUE(live_session_killed(s));
  EXPECT_TRUE(refused_killed(answer(live_queue_command(s, limit_buy(90)))));
  // Closing the position is still allowed: it fills on the new day.
  ASSERT_TRUE(
      std::holds_alternative<oms::OmsAccepted>(answer(live_queue_command(s, oms::MsgFlatten{.instrument_id = kInst}))));
  ASSERT_TRUE(position_is(0));
  EXPECT_EQ(live_session_status(s).realised_today, day1_result);
  EXPECT_TRUE(wait_for([&] { return has_line(s, "00:00:"); }));
  live_session_stop(**h);

  const fs::path account = dir.path / "orders" / "SIM-broker";
  const fs::path day1 = account / "2026-03-03.ojl", day2 = account / "2026-03-04.ojl";
  EXPECT_EQ(journal_fills(day1), (std::vector<Fill>{{101, 1, 1}, {99, 1, 2}, {101, 1, 1}, {99, 1, 2}}));
  EXPECT_FALSE(fs::exists(day2)) << "the session left the file it opened at its start";
  const auto first = exec::journal_read_records(day1.string());
  ASSERT_TRUE(first && !first->empty());
  EXPECT_EQ(exec::journal_day_name(first->back().time_ns), "2026-03-04.ojl");
  EXPECT_EQ(verifier(dir.path / "orders", "2026-03-04.ojl"), "ok\n");

  // A start later that day finds the folder sound and the owner still killed,
  // and opens the new day's file chained from the session's file.
  auto again = live_session_start(cfg);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(live_session_killed(*(*again)->session));
  EXPECT_TRUE((*again)->session->journal_problems.empty()) << (*again)->session->journal_problems.front();
  EXPECT_EQ(fs::path(*(*again)->session->daily_path).filename(), "2026-03-04.ojl");
  live_session_stop(**again);
  const auto second = exec::journal_read_records(day2.string());
  ASSERT_TRUE(second && second->size() >= 2u);
  EXPECT_EQ(second->front().kind, 0);
  const exec::Hash32 last = first->back().hash();
  EXPECT_TRUE(std::equal(last.begin(), last.end(), second->front().payload().begin()))
      << "the new day does not chain from the last record of the day before";
  EXPECT_EQ((*second)[1].kind, 1);
  uint64_t nonce = 0;
  std::memcpy(&nonce, (*second)[1].payload().data(), 8);
  EXPECT_EQ(nonce, cfg.nonce);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>((*second)[1].payload().data()) + 8, 22), kEngineVersionText);
  EXPECT_EQ(verifier(dir.path / "orders", "2026-03-04.ojl"), "ok\n");
}

// Messages that name a live order by its id reach the live route, not the
// paper book: a change, a cancel, a protective pair and the cancel of one of
// its legs are each accepted and carried out at the broker.
TEST(LiveSession, LiveOrdersAreChangedAndCancelledById) {
  TempDir dir;
  auto h = live_session_start(config(dir.path));
  ASSERT_TRUE(h) << h.error();
  LiveSession& s = *(*h)->session;
  make_ready(s);
  const auto order_where = [&](uint64_t id, auto&& pred) {
    return wait_for([&] {
      for (const exec::LiveStatusOrder& o : live_session_status(s).orders)
        if (o.client_order_id == id && pred(o)) return true;
      return false;
    });
  };
  const auto state_is = [](oms::RouteOrderState st) {
    return [st](const exec::LiveStatusOrder& o) { return o.state == static_cast<uint8_t>(st); };
  };
  const oms::OmsReply placed = answer(live_queue_command(s, limit_buy(90)));
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(placed));
  const uint64_t id = std::get<oms::OmsAccepted>(placed).order_id;
  ASSERT_TRUE(order_where(id, state_is(oms::RouteOrderState::Working)));
  const oms::OmsReply changed = answer(live_queue_command(s, oms::MsgReplace{.limit_price = 91, .id = id}));
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(changed)) << std::get<oms::OmsReject>(changed).b;
  EXPECT_TRUE(order_where(id, [](const exec::LiveStatusOrder& o) { return o.price == 91; }));
  const oms::OmsReply cancelled = answer(live_queue_command(s, oms::MsgCancel{id}));
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(cancelled));
  EXPECT_TRUE(order_where(id, state_is(oms::RouteOrderState::Cancelled)));
  // A cancel of an order that is no longer open is refused, as on paper.
  EXPECT_TRUE(std::holds_alternative<oms::OmsReject>(answer(live_queue_command(s, oms::MsgCancel{id}))));

  // A position, protected by a linked stop and target; one leg is cancelled.
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(answer(live_queue_command(s, limit(oms::Side::Buy, 101)))));
  ASSERT_TRUE(wait_for([&] {
    const auto st = live_session_status(s);
    return !st.positions.empty() && st.positions[0].position == 1;
  }));
  oms::PairRequest pair{.qty = 1, .stop_price = 95, .stop_limit_price = 94, .target_price = 105};
  pair.instrument_id = kInst;
  pair.side = oms::Side::Sell;
  const oms::OmsReply protect = answer(live_queue_command(s, oms::MsgProtect{pair}));
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(protect)) << std::get<oms::OmsReject>(protect).b;
  const oms::OmsAccepted legs = std::get<oms::OmsAccepted>(protect);
  const uint64_t target = legs.leg_ids[0];  // the stop is the order id
  ASSERT_NE(target, 0u);
  ASSERT_TRUE(order_where(target, state_is(oms::RouteOrderState::Working)));
  const oms::OmsReply leg = answer(live_queue_command(s, oms::MsgCancelLeg{target}));
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(leg)) << std::get<oms::OmsReject>(leg).b;
  EXPECT_TRUE(order_where(target, state_is(oms::RouteOrderState::Cancelled)));
  // The protection left working is replaced by a new pair, naming it by its id.
  uint64_t left = 0;
  ASSERT_TRUE(wait_for([&] {
    for (const exec::LiveStatusOrder& o : live_session_status(s).orders)
      if (o.state == static_cast<uint8_t>(oms::RouteOrderState::Working) && o.child) left = o.client_order_id;
    return left != 0;
  }));
  pair.replace_id = left;
  pair.target_price = 106;
  const oms::OmsReply replaced = answer(live_queue_command(s, oms::MsgProtect{pair}));
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(replaced)) << std::get<oms::OmsReject>(replaced).b;
  EXPECT_TRUE(order_where(left, [](const exec::LiveStatusOrder& o) {
    return o.state == static_cast<uint8_t>(oms::RouteOrderState::Cancelled);
  }));
  EXPECT_TRUE(wait_for([&] {
    for (const exec::LiveStatusOrder& o : live_session_status(s).orders)
      if (o.state == static_cast<uint8_t>(oms::RouteOrderState::Working) && o.price == 106) return true;
    return false;
  }));
  live_session_stop(**h);
  EXPECT_EQ(verifier(dir.path / "orders"), "ok\n");
}

// A limit means the same number of units of every instrument: an order limit
// of 1 refuses 2 units and takes 1 whether the instrument has 8 decimals or 2
// (compared as raw numbers, 1.00000000 would allow 1,000,000 units of the second).
TEST(LiveSession, SizeLimitsMeanUnitsOfTheInstrumentTraded) {
  LiveSessionConfig c = config(std::nullopt);
  core::Instrument eight, two;
  eight.id = 1;
  eight.qty_exp = 8;
  two.id = 2;
  two.qty_exp = 2;
  c.instruments = {eight, two};
  c.broker.synthetic = {{100, 0, 1}, {100, 0, 2}};
  auto h = live_session_start(c);
  ASSERT_TRUE(h) << h.error();
  LiveSession& s = *(*h)->session;
  make_ready(s);
  const auto [a, r] = live_limits_from_form(3 * kWholeUnit, kWholeUnit, 1'000'000'000, 100'000'000'000);
  live_set_risk_limits(s, a, r);
  live_send_command(s, exec::LiveCommand{.kind = exec::LiveCommandKind::Mark, .price = 100, .instrument = 2});
  struct Case {
    uint32_t instrument;
    int64_t qty;
    std::optional<oms::RejectReason> refused;
  };
  const Case cases[] = {
      {1, 2 * kWholeUnit, oms::RejectReason::MaxOrderQty},
      {2, 200, oms::RejectReason::MaxOrderQty},
      {2, 101, oms::RejectReason::MaxOrderQty},
      {1, kWholeUnit, std::nullopt},
      {2, 100, std::nullopt},
  };
  for (const Case& k : cases) {
    oms::OmsMessage m = limit_buy(90);
    std::get<oms::MsgNew>(m).request.instrument_id = k.instrument;
    std::get<oms::MsgNew>(m).request.qty = k.qty;
    const oms::OmsReply got = answer(live_queue_command(s, m));
    if (k.refused) {
      ASSERT_TRUE(std::holds_alternative<oms::OmsReject>(got)) << k.instrument << " " << k.qty;
      EXPECT_EQ(std::get<oms::OmsReject>(got).reason, *k.refused) << k.instrument << " " << k.qty;
    } else {
      EXPECT_TRUE(std::holds_alternative<oms::OmsAccepted>(got)) << k.instrument << " " << k.qty;
    }
  }
  // The position limit of 3 counts the working unit: 3 more units of the second are too many.
  oms::OmsMessage more = limit_buy(90);
  std::get<oms::MsgNew>(more).request.instrument_id = 2;
  std::get<oms::MsgNew>(more).request.qty = 100;
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(answer(live_queue_command(s, more))));
  ASSERT_TRUE(std::holds_alternative<oms::OmsAccepted>(answer(live_queue_command(s, more))));
  const oms::OmsReply fourth = answer(live_queue_command(s, more));
  ASSERT_TRUE(std::holds_alternative<oms::OmsReject>(fourth));
  EXPECT_EQ(std::get<oms::OmsReject>(fourth).reason, oms::RejectReason::MaxPosition);
  live_session_stop(**h);
}

TEST(LiveSession, WindowLimits) {
  const auto [a, r] = live_limits_from_form(10, 1, 1'000'000'000, 50'000'000'000);
  EXPECT_EQ(r.max_notional_day, 1'000'000'000'000);
  EXPECT_EQ(a.lockout_minutes, 5);
  EXPECT_EQ(r.price_collar_bp, 200u);
  EXPECT_EQ(r.max_orders_per_minute, 120u);
  EXPECT_EQ(r.max_open_orders, 50u);
  EXPECT_TRUE(live_limits_set(a, r));
  EXPECT_EQ(live_limits_from_form(1, 1, 1, INT64_MAX / 10).second.max_notional_day, INT64_MAX);
  for (int zero = 0; zero < 4; ++zero) {
    int64_t v[4] = {1, 1, 1, 1};
    v[zero] = 0;
    const auto [za, zr] = live_limits_from_form(v[0], v[1], v[2], v[3]);
    EXPECT_FALSE(live_limits_set(za, zr)) << zero;
  }
}

}  // namespace
}  // namespace qx::engine::live
