// The live worker: requests refused before acceptance when the ring to the
// broker thread is short of room, commands the ring cannot take sent through
// the session's shared queue, answers that never block on a requester that
// left, marks from the shared market, an account without a live route, and a
// worker thread and a broker thread trading through the hub.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "exec/broker_session.hpp"
#include "exec/live_worker.hpp"
#include "exec/tests/journal_fixtures.hpp"
#include "oms/live/orders.hpp"

namespace qx::exec {
namespace {

using oms::OmsAccepted;
using oms::OmsReject;
using oms::OmsReply;
using oms::live::RouteCommand;
using oms::live::RouteCommandKind;
using testing::TempDir;

constexpr uint32_t kInst = 1;
constexpr uint16_t kAcct = 3;

// A market price of the test instrument, as the app hands it to the worker.
void send_mark(LiveWorker& w, int64_t price) {
  LiveCommand c;
  c.kind = LiveCommandKind::Mark;
  c.instrument = kInst;
  c.price = price;
  w.inbox->send(c);
}

void setup(LiveWorker& w) {
  const oms::OmsLimits limits{.max_position = 1'000, .max_order_qty = 1'000, .max_daily_loss = 1'000};
  w.oms = oms::oms_state_new(limits, 1, oms::oms_shared_new(1, {1'000, 1'000, 1'000, 0}, core::SessionSpec{}));
  core::Instrument i;
  i.id = kInst;
  w.oms.instruments[oms::oms_register_instrument(w.oms, i)].money_scale = oms::MoneyScale{};
  w.oms.route = std::make_shared<oms::live::LiveRoute>();
  w.route().kill_mask = std::make_shared<std::atomic<uint64_t>>(0);
  w.route().account = kAcct;
  w.owner = kAcct;
  w.route().route_byte = 0x42;
  w.route().venue_key_prefix = (kOwnKeyTag << 32) | 7;
  w.route().next_venue_seq = 1;
  w.route().live_enabled = 1;
  w.route().armed = 1;
  w.route().max_notional = 1'000'000'000;
}

// Gives the worker a fresh day journal in a new folder under /tmp (named in
// `dir`); returns the file's path, empty when it could not be opened.
std::string open_day_journal(LiveWorker& w, std::string& dir) {
  char tmpl[] = "/tmp/qx_live_journal_XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (!made) return {};
  dir = made;
  const std::string path = dir + "/day.ojl";
  auto file = journal_open(path, Hash32{});
  if (!file) {
    std::filesystem::remove_all(dir);
    return {};
  }
  w.journal.file = std::move(*file);
  return path;
}

// Puts a read-only descriptor of the journal at `path` in place of the worker's, so
// that its writes fail; answers the working descriptor for journal_works_again.
int journal_fails(LiveWorker& w, const std::string& path) {
  const int good = w.journal.file->fd;
  w.journal.file->fd = ::open(path.c_str(), O_RDONLY);
  return good;
}
void journal_works_again(LiveWorker& w, int good) {
  ::close(w.journal.file->fd);
  w.journal.file->fd = good;
}

// The account's position in the traded instrument, as the route keeps it.
oms::live::RoutePosition& held_position(LiveWorker& w) {
  oms::live::RoutePosition& pos = w.route().positions[(uint64_t{kInst} << 16) | kAcct];
  pos.instrument = kInst;
  pos.account = kAcct;
  return pos;
}

oms::OmsMessage limit_order(int64_t price, oms::Side side = oms::Side::Buy) {
  return oms::MsgNew{oms::OrderRequest{.qty = 1,
                                       .limit_price = price,
                                       .instrument_id = kInst,
                                       .order_type = oms::OrderType::Limit,
                                       .time_in_force = oms::TimeInForce::Gtc,
                                       .side = side}};
}

OmsReply answer(const std::shared_ptr<ReplySlot>& s) {
  const auto r = s->wait_until(std::chrono::steady_clock::now());
  EXPECT_TRUE(r.has_value());
  return r.value_or(OmsReply{});
}

// A note of the session is a journal line with its time, and its text is the last note
// until the next one; the lines keep their bound.
// The status's protection notices: each finished change with its instrument and the time it
// ended, then each change under way, marked active, with its phase's words and its instrument.
TEST(LiveWorker, ProtectionNoticesNameTheirInstrumentAndTheOneUnderWayIsActive) {
  oms::live::LiveRoute r;
  oms::live::ProtectionOutcome done;
  done.text = "Protection updated.";
  done.job_id = 4;
  done.instrument_id = 7;
  done.success = 1;
  done.done_ns = 700;
  oms::live::ProtectionOutcome alarm;
  alarm.text = "The new stop was refused and the old one could not be put back.";
  alarm.job_id = 5;
  alarm.instrument_id = 9;
  alarm.alarm = 1;
  alarm.done_ns = 900;
  r.outcome_ring = {done, alarm};
  oms::live::ProtectionJob job;
  job.job_id = 6;
  job.instrument_id = 9;
  job.started_ns = 1'000;
  job.phase = oms::live::ProtectionPhase::PlaceNew;
  r.protection_jobs.push_back(job);
  std::vector<LiveStatusNotice> out{{"stale", 1, 1, 1, 0, 1, 1}};
  protection_notices(r, out);
  struct Want {
    std::string text;
    int64_t time_ns;
    uint32_t value;
    uint16_t level;
    uint8_t success, active;
    uint32_t instrument;
  };
  const Want want[] = {
      {"Protection updated.", 700, 4, 0, 1, 0, 7},
      {"The new stop was refused and the old one could not be put back.", 900, 5, 2, 0, 0, 9},
      {"Updating protection: placing the new order.", 1'000, 6, 1, 0, 1, 9},
  };
  ASSERT_EQ(out.size(), std::size(want));
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].text, want[i].text) << i;
    EXPECT_EQ(out[i].time_ns, want[i].time_ns) << i;
    EXPECT_EQ(out[i].value, want[i].value) << i;
    EXPECT_EQ(out[i].level, want[i].level) << i;
    EXPECT_EQ(out[i].success, want[i].success) << i;
    EXPECT_EQ(out[i].active, want[i].active) << i;
    EXPECT_EQ(out[i].instrument, want[i].instrument) << i;
  }
}

TEST(LiveWorker, TheNewestNoteIsKept) {
  LiveWorkerStatus s;
  EXPECT_EQ(live_last_note(s), "");
  live_note_add(s, "journal findings acknowledged", 3'723'004'000'000);
  EXPECT_EQ(live_last_note(s), "journal findings acknowledged");
  std::vector<std::string> lines = live_lines_read(s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], journal_note_line("journal findings acknowledged", 3'723'004'000'000));
  EXPECT_TRUE(lines[0].starts_with("01:02:03.004")) << lines[0];
  for (int i = 0; i < 500; ++i) live_note_add(s, "note " + std::to_string(i), i);
  EXPECT_EQ(live_last_note(s), "note 499");
  lines = live_lines_read(s);
  EXPECT_EQ(lines.size(), kJournalLinesKept);
  EXPECT_TRUE(lines.back().ends_with("note 499")) << lines.back();
}

// A request is refused with RateLimited while the ring to the broker thread has
// fewer than 6 free slots, and never reaches order management; with 6 it is
// carried out. What the ring cannot take goes into the session's shared queue,
// and what that cannot take either is dropped.
TEST(LiveWorker, CommandsTheRingCannotTakeGoToTheSharedQueue) {
  HubOptions ho;
  ho.input_capacity = 8;
  ho.urgent_capacity = 2;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  w.shared_requests = hub.urgent_sender();
  setup(w);
  w.route().venue_state = kVenueReady;
  w.marks[kInst] = 100;
  // Three resting orders fill three slots: 5 free, and the next request is refused.
  for (int i = 0; i < 3; ++i) {
    auto r = w.inbox->request(limit_order(90 - i));
    live_worker_pass(w, 1);
    ASSERT_TRUE(std::holds_alternative<OmsAccepted>(answer(r)));
  }
  const size_t orders = w.route().route_orders.size();
  auto refused = w.inbox->request(limit_order(80));
  live_worker_pass(w, 2);
  const OmsReply no = answer(refused);
  ASSERT_TRUE(std::holds_alternative<OmsReject>(no));
  EXPECT_EQ(std::get<OmsReject>(no).reason, oms::RejectReason::RateLimited);
  EXPECT_EQ(w.route().route_orders.size(), orders);  // order management never saw it
  // The broker side takes one: 6 free, and the next request is carried out.
  RouteCommand c;
  ASSERT_TRUE(hub.next_command(c, 0));
  auto more = w.inbox->request(limit_order(70));
  live_worker_pass(w, 3);
  ASSERT_TRUE(std::holds_alternative<OmsAccepted>(answer(more)));
  std::vector<RouteCommand> seen;
  while (hub.next_command(c, 0)) seen.push_back(c);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.back().limit_price, 70);
  // Ring empty: eleven orders in one pass, each checked against its 8 free slots.
  std::vector<std::shared_ptr<ReplySlot>> burst;
  for (int i = 0; i < 11; ++i) burst.push_back(w.inbox->request(limit_order(50 - i)));
  live_worker_pass(w, 5);
  for (const auto& r : burst) ASSERT_TRUE(std::holds_alternative<OmsAccepted>(answer(r)));
  // 8 into the ring, 2 into the shared queue, the last one dropped.
  seen.clear();
  while (hub.next_command(c, 0)) seen.push_back(c);
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen[0].limit_price, 42);  // the shared queue is taken first
  EXPECT_EQ(seen[1].limit_price, 41);
  for (size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i].limit_price, 50 - int64_t(i - 2));
  EXPECT_EQ(w.status->commands_sent.load(), 4u + 10u);
}

// A change of an order is checked against the current mark of its instrument,
// not against the price the instrument had when the order was placed.
TEST(LiveWorker, AChangeOfAnOrderIsQuotedAtItsInstrumentsMark) {
  HubOptions ho;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  setup(w);
  w.route().venue_state = kVenueReady;
  w.oms.limits.price_collar_bp = 500;  // 5 %
  w.marks[kInst] = 100;
  auto placed = w.inbox->request(limit_order(99));
  live_worker_pass(w, 1);
  const OmsReply first = answer(placed);
  ASSERT_TRUE(std::holds_alternative<OmsAccepted>(first));
  const uint64_t id = std::get<OmsAccepted>(first).order_id;
  w.marks[kInst] = 200;  // the market moved
  const struct {
    int64_t price;
    bool accepted;
  } cases[] = {{195, true}, {120, false}};
  int64_t now = 2;
  for (const auto& c : cases) {
    auto moved = w.inbox->request(oms::MsgReplace{.limit_price = c.price, .id = id});
    live_worker_pass(w, now++);
    const OmsReply r = answer(moved);
    EXPECT_EQ(std::holds_alternative<OmsAccepted>(r), c.accepted) << c.price;
    if (!c.accepted) EXPECT_EQ(std::get<OmsReject>(r).reason, oms::RejectReason::InvalidPrice);
  }
}

// Orders that arrive together are checked in turn, each one counting those the
// pass accepted before it: two orders within the position limit alone may not
// open more than it together.
TEST(LiveWorker, OrdersOfOnePassCountTowardsThePositionLimitTogether) {
  HubOptions ho;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  setup(w);
  w.route().venue_state = kVenueReady;
  w.oms.limits.max_position = 10;
  w.marks[kInst] = 100;
  oms::OmsMessage six = limit_order(99);
  std::get<oms::MsgNew>(six).request.qty = 6;
  auto first = w.inbox->request(six);
  auto second = w.inbox->request(six);
  live_worker_pass(w, 1);
  EXPECT_TRUE(std::holds_alternative<OmsAccepted>(answer(first)));
  const OmsReply r = answer(second);
  ASSERT_TRUE(std::holds_alternative<OmsReject>(r));
  EXPECT_EQ(std::get<OmsReject>(r), (OmsReject{oms::RejectReason::MaxPosition, 10, 12}));
  RouteCommand c;
  int sent = 0;
  while (hub.next_command(c, 0)) sent += c.kind == RouteCommandKind::New ? 1 : 0;
  EXPECT_EQ(sent, 1);
}

TEST(LiveWorker, AnswersNeverWaitForTheRequester) {
  HubOptions ho;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  setup(w);
  w.route().venue_state = kVenueReady;
  // The requester gives up and drops its end before the worker answers.
  { auto gone = w.inbox->request(limit_order(90)); }
  EXPECT_TRUE(live_worker_pass(w, 1));
  // Not ready: refused with the reason, and the reply is there at once.
  w.route().venue_state = kVenueSyncing;
  auto r = w.inbox->request(limit_order(90));
  live_worker_pass(w, 2);
  const OmsReply reply = answer(r);
  ASSERT_TRUE(std::holds_alternative<OmsReject>(reply));
  EXPECT_EQ(std::get<OmsReject>(reply).reason, oms::RejectReason::VenueNotReady);
}

// Every command, report, refusal and control event reaches the journal; a
// failing file is counted in the status (no alert) and its records are
// written later, in order, once it works again.
TEST(LiveWorker, AFailingJournalIsCountedWithoutAnAlertAndLosesNothing) {
  HubOptions ho;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  setup(w);
  w.route().venue_state = kVenueReady;
  std::string dir;
  const std::string path = open_day_journal(w, dir);
  ASSERT_FALSE(path.empty());
  LiveCommand arm;
  arm.kind = LiveCommandKind::Arm;
  arm.bit = 1;
  w.inbox->send(arm);
  auto ok = w.inbox->request(limit_order(90));
  live_worker_pass(w, 1);
  ASSERT_TRUE(std::holds_alternative<OmsAccepted>(answer(ok)));
  ASSERT_EQ(w.journal.lines.size(), 2u);
  EXPECT_NE(w.journal.lines[0].find("live trading armed (1)"), std::string::npos);
  EXPECT_NE(w.journal.lines[1].find("NEW buy 1 @ 90"), std::string::npos);
  // The file fails: the refusal's record waits and the failure is counted; like
  // every journal error while the session runs, it raises no alert.
  const int good = journal_fails(w, path);
  w.route().venue_state = kVenueSyncing;
  auto refused = w.inbox->request(limit_order(91));
  live_worker_pass(w, 2);
  live_worker_pass(w, 3);
  EXPECT_NE(w.journal.lines.back().find("REFUSED Some(VenueNotReady)"), std::string::npos);
  EXPECT_GE(w.status->journal_failures.load(), 2u);
  EXPECT_EQ(w.status->journal_unwritten.load(), 1u);
  size_t alerts = 0;
  for (const auto& e : w.events) alerts += e.kind == oms::live::kLiveEventAlert;
  EXPECT_EQ(alerts, 0u);
  journal_works_again(w, good);
  live_worker_pass(w, 4);
  EXPECT_EQ(w.status->journal_unwritten.load(), 0u);
  const auto chain = journal_verify_chain(path);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->first, 3u);  // genesis, arm, order, refusal
  // The status counts the file's records; the last one's index is one less.
  live_worker_pass(w, 4 + kLiveStatusEveryNs);
  EXPECT_EQ(live_status_read(*w.status).journal_records, 4u);
  std::filesystem::remove_all(dir);
}

// A record the file refused in the worker's last pass is not lost with the
// session: the worker writes it before it ends.
TEST(LiveWorker, ARecordTheFileRefusedIsWrittenWhenTheWorkerEnds) {
  HubOptions ho;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  setup(w);
  w.route().venue_state = kVenueReady;
  std::string dir;
  const std::string path = open_day_journal(w, dir);
  ASSERT_FALSE(path.empty());
  auto ok = w.inbox->request(limit_order(90));
  live_worker_pass(w, 1);
  ASSERT_TRUE(std::holds_alternative<OmsAccepted>(answer(ok)));
  const int good = journal_fails(w, path);
  w.route().venue_state = kVenueSyncing;
  auto refused = w.inbox->request(limit_order(91));
  live_worker_pass(w, 2);
  ASSERT_EQ(w.status->journal_unwritten.load(), 1u);
  journal_works_again(w, good);
  // The session stops before another pass could write it again.
  std::atomic<bool> stop{true};
  std::thread worker([&] { live_worker_run(w, "Sim", stop); });
  worker.join();
  const auto chain = journal_verify_chain(path);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->first, 2u);  // genesis, order, refusal
  std::filesystem::remove_all(dir);
}

// A refusal's record names the instrument at byte 4 of its payload (that of
// the message; none for one that names an order), then the limit and the
// attempted value.
TEST(LiveWorker, RefusalRecordsNameTheInstrument) {
  TempDir dir;
  const std::string path = (dir.path / "day.ojl").string();
  HubOptions ho;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  setup(w);
  w.route().venue_state = kVenueReady;
  w.oms.limits.max_order_qty = 5;
  auto file = journal_open(path, Hash32{});
  ASSERT_TRUE(file);
  w.journal.file = std::move(*file);
  auto placed = w.inbox->request(limit_order(80));
  live_worker_pass(w, 1);
  const OmsReply first = answer(placed);
  const auto* ok = std::get_if<oms::OmsAccepted>(&first);
  ASSERT_NE(ok, nullptr);
  const uint64_t id = ok->order_id;
  oms::OmsMessage big = limit_order(90);
  std::get<oms::MsgNew>(big).request.qty = 6;
  auto refused = w.inbox->request(big);
  auto unknown = w.inbox->request(oms::MsgCancel{424242});
  // A change names an order, not an instrument: its record names none.
  auto change = w.inbox->request(oms::MsgReplace{.qty = 7, .id = id});
  live_worker_pass(w, 2);
  const auto r = std::get<OmsReject>(answer(refused));
  EXPECT_EQ(r.reason, oms::RejectReason::MaxOrderQty);
  EXPECT_TRUE(std::holds_alternative<OmsReject>(answer(unknown)));
  EXPECT_TRUE(std::holds_alternative<OmsReject>(answer(change)));
  ASSERT_TRUE(journal_flush(*w.journal.file));
  const auto records = journal_read_records(path);
  ASSERT_TRUE(records);
  struct Want {
    uint8_t code;
    uint32_t instrument;
    int64_t limit, attempted;
  };
  const Want want[] = {{static_cast<uint8_t>(oms::RejectReason::MaxOrderQty), kInst, 5, 6},
                       {static_cast<uint8_t>(oms::RejectReason::UnknownOrder), 0, 0, 424242},
                       {static_cast<uint8_t>(oms::RejectReason::MaxOrderQty), 0, 5, 7}};
  size_t seen = 0;
  for (const auto& rec : *records) {
    if (rec.kind != 4) continue;
    ASSERT_LT(seen, std::size(want));
    const Want& x = want[seen++];
    const uint8_t* p = rec.payload().data();
    uint32_t inst = 0;
    int64_t limit = 0, attempted = 0;
    std::memcpy(&inst, p + 4, 4);
    std::memcpy(&limit, p + 8, 8);
    std::memcpy(&attempted, p + 16, 8);
    EXPECT_EQ(rec.sub_code, 0);
    EXPECT_EQ(p[0], x.code + 1);
    EXPECT_EQ(inst, x.instrument);
    EXPECT_EQ(limit, x.limit);
    EXPECT_EQ(attempted, x.attempted);
  }
  EXPECT_EQ(seen, 3u);
  EXPECT_EQ(testing::run_verifier_refusals(path), "1 1 5 6\n7 0 0 424242\n1 0 5 7\n");
}

// The daily journal is flushed once 100 ms have passed since its last
// flush: quiet passes in between do not put the next flush off.
TEST(LiveWorker, AQuietPassDoesNotPutTheNextFlushOff) {
  TempDir dir;
  HubOptions ho;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  setup(w);
  auto file = journal_open((dir.path / "day.ojl").string(), Hash32{});
  ASSERT_TRUE(file);
  w.journal.file = std::move(*file);
  LiveCommand arm;
  arm.kind = LiveCommandKind::Arm;
  arm.bit = 1;
  struct Step {
    int64_t at_ns;
    bool record;
    uint32_t unflushed;  // after the pass
  };
  const Step steps[] = {
      {2 * kLiveFlushEveryNs, true, 0},                          // flushed: the last flush is now
      {2 * kLiveFlushEveryNs + kLiveFlushEveryNs / 2, true, 1},  // too soon after it
      {4 * kLiveFlushEveryNs, false, 0},                         // the waiting record goes out
      {6 * kLiveFlushEveryNs, false, 0},                         // nothing to flush
      {6 * kLiveFlushEveryNs + kLiveFlushEveryNs / 2, true, 0},  // 200 ms after the last flush
  };
  for (const Step& k : steps) {
    if (k.record) w.inbox->send(arm);
    live_worker_pass(w, k.at_ns);
    EXPECT_EQ(w.journal.file->unflushed, k.unflushed) << k.at_ns;
  }
}

// Limits, kill and unkill, and reconcile: each takes effect and is journaled
// in order; reconcile's snapshot request of the session's owner goes into the
// session's shared queue; the window's status shows the account at most every 30 ms.
TEST(LiveWorker, ControlCommandsAndTheStatus) {
  HubOptions ho;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  w.shared_requests = hub.urgent_sender();
  setup(w);
  w.route().account_label = "Sim 3";
  w.route().venue_state = kVenueReady;
  LiveCommand limits;
  limits.kind = LiveCommandKind::Limits;
  limits.account_limits = {10, 5, 250, 15};
  limits.route_limits = {50'000, 0, 40, 6, 3};
  // Commands are numbered in the order they are sent, a request among them.
  EXPECT_EQ(w.inbox->send(limits), 1u);
  auto order = w.inbox->request(limit_order(90));
  LiveCommand kill;
  kill.kind = LiveCommandKind::Control;
  kill.sub_kind = kControlKill;
  kill.price = 2;
  EXPECT_EQ(w.inbox->send(kill), 3u);
  LiveCommand reconcile;
  reconcile.kind = LiveCommandKind::Reconcile;
  EXPECT_EQ(w.inbox->send(reconcile), 4u);
  w.route().further_flags[1] = 7;
  EXPECT_EQ(live_status_read(*w.status).commands_done, 0u);
  live_worker_pass(w, 1'000);
  ASSERT_TRUE(std::holds_alternative<OmsAccepted>(answer(order)));
  const std::vector<std::string> want = {"live limits changed (50000)", "limits changed (10)", "NEW buy 1 @ 90",
                                         "KILL SWITCH (2)", "reconcile requested (0)"};
  ASSERT_EQ(w.journal.lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NE(w.journal.lines[i].find(want[i]), std::string::npos) << w.journal.lines[i];
  const oms::AccountLimits shared = oms::shared_read_limits(*w.oms.shared);
  EXPECT_EQ(shared.max_daily_loss, 250);
  EXPECT_EQ(shared.lockout_minutes, 15);
  EXPECT_EQ(w.oms.limits.max_order_qty, 5);
  EXPECT_EQ(w.route().price_collar_bp, 40u);
  EXPECT_EQ(w.route().max_open_orders, 3u);
  RouteCommand c;
  ASSERT_TRUE(hub.next_command(c, 0));  // the shared queue is taken ahead of the ring
  EXPECT_EQ(static_cast<uint8_t>(c.kind), kCommandSnapshot);
  EXPECT_EQ(c.account, kAcct);
  EXPECT_EQ(c.time_ns, 1'000);
  EXPECT_EQ(c.client_order_id, 0u);
  EXPECT_EQ(c.instrument_id, 0u);
  ASSERT_TRUE(hub.next_command(c, 0));
  EXPECT_EQ(c.kind, RouteCommandKind::New);
  EXPECT_EQ(w.hub.commands.backlog(), 0u);

  LiveStatus st = live_status_read(*w.status);
  EXPECT_EQ(st.name, "Sim 3");
  EXPECT_EQ(st.route_present, 1);
  EXPECT_EQ(st.further_flags[0], 0);  // the route's own values replace the 255 a status starts with
  EXPECT_EQ(st.further_flags[1], 7);
  EXPECT_EQ(st.limits_set, 1);
  EXPECT_EQ(st.owner, kAcct);
  ASSERT_EQ(st.orders.size(), 1u);
  EXPECT_EQ(st.orders[0].price, 90);
  EXPECT_EQ(st.route_limits.max_notional, 50'000);
  EXPECT_EQ(st.commands_done, 4u);  // the status shows what every command sent so far did
  // Activity within 30 ms of the last publication waits for a later pass, and so does
  // the count of commands carried out: a status never claims a command it does not show.
  w.route().account_label = "Sim 3 renamed";
  EXPECT_EQ(w.inbox->send(kill), 5u);
  live_worker_pass(w, 1'000 + kLiveStatusEveryNs - 1);
  EXPECT_EQ(live_status_read(*w.status).name, "Sim 3");
  EXPECT_EQ(live_status_read(*w.status).commands_done, 4u);
  live_worker_pass(w, 1'000 + kLiveStatusEveryNs);
  EXPECT_EQ(live_status_read(*w.status).name, "Sim 3 renamed");
  EXPECT_EQ(live_status_read(*w.status).commands_done, 5u);
}

// A new last price values the account's position at once: the status the next
// command publishes shows it, though the worker's own mark refresh ran moments
// before and no later command or report comes.
TEST(LiveWorker, AMarkValuesThePositionInTheNextStatus) {
  HubOptions ho;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  setup(w);
  oms::live::RoutePosition& pos = held_position(w);
  pos.qty = 2;
  pos.cost = 200;  // 2 at 100
  pos.last_price = 100;
  const auto mark = [&](int64_t price) { send_mark(w, price); };
  const auto unrealised = [&] {
    const LiveStatus st = live_status_read(*w.status);
    return st.positions.size() == 1 ? st.positions[0].unrealised : INT64_MIN;
  };
  const int64_t t0 = 1'000'000'000;
  mark(101);
  live_worker_pass(w, t0);
  EXPECT_EQ(unrealised(), 2);
  live_worker_pass(w, t0 + kLiveMarkEveryNs);  // the worker's own refresh, nothing new
  mark(110);
  live_worker_pass(w, t0 + kLiveStatusEveryNs);  // within a refresh interval of the last one
  EXPECT_EQ(unrealised(), 20);
  for (int64_t t = t0 + kLiveStatusEveryNs; t < t0 + 10 * kLiveStatusEveryNs; t += kLiveStatusEveryNs / 3)
    live_worker_pass(w, t);
  EXPECT_EQ(unrealised(), 20);
}

// A position the broker reports for an instrument the account never traded here
// takes over the route's count at the market's price, so its open result starts
// at 0 rather than at its whole value; with no price at all it shows no average
// and no open result until the first price values it.
TEST(LiveWorker, ABrokerCountForAnUntradedInstrumentIsValuedAtTheMarket) {
  for (const bool priced_before : {true, false}) {
    SCOPED_TRACE(priced_before ? "a price before the count" : "no price before the count");
    HubOptions ho;
    ExecIoHub hub(ho);
    LiveWorker w;
    w.hub = hub.add_client();
    setup(w);
    int64_t now = 1'000'000'000;
    const auto mark = [&](int64_t price) {
      send_mark(w, price);
      live_worker_pass(w, now += kLiveStatusEveryNs);
    };
    const auto shown = [&] {
      const LiveStatus st = live_status_read(*w.status);
      EXPECT_EQ(st.positions.size(), 1u);
      return st.positions.empty() ? LiveStatusPosition{} : st.positions[0];
    };
    if (priced_before) mark(110);
    // Two snapshots agree on 3 the route does not hold: the broker's count wins.
    for (int i = 0; i < 2; ++i) {
      ExecReport r = exec_report_local(ExecReportKind::PositionSnapshot, 1, kAcct, 0);
      r.instrument = kInst;
      r.qty = 3;
      r.event_ns = 50 + i;
      hub.stage(r);
    }
    hub.flush(0);
    live_worker_pass(w, now += kLiveStatusEveryNs);
    LiveStatusPosition p = shown();
    EXPECT_EQ(p.position, 3);
    EXPECT_EQ(p.replacements, 1u);
    EXPECT_EQ(p.unrealised, 0);  // not 3 x 110 of made-up profit
    EXPECT_EQ(p.avg_price, priced_before ? 110.0 : 0.0);
    if (!priced_before) {
      mark(110);  // the first price gives the position its cost
      p = shown();
      EXPECT_EQ(p.unrealised, 0);
      EXPECT_EQ(p.avg_price, 110.0);
    }
    mark(112);
    p = shown();
    EXPECT_EQ(p.unrealised, 6);
    EXPECT_EQ(w.oms.unrealised_total, 6);
  }
}

// Every 20 ms, and only while the session's switch is on, the shared market's
// marks become the worker's marks and value the open position.
TEST(LiveWorker, TheSharedMarketsMarksValueThePositionOnlyWhileTheSwitchIsOn) {
  HubOptions ho;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  setup(w);
  w.market = std::make_shared<LiveSharedBlock>();
  w.mark_refresh = std::make_shared<std::atomic<uint8_t>>(0);
  live_shared_set_marks(*w.market, {{kInst, 110}, {99, 5}});  // an instrument the account does not trade
  oms::live::RoutePosition& pos = held_position(w);
  pos.qty = 2;
  pos.cost = 200;  // 2 at 100
  pos.last_price = 100;
  live_worker_pass(w, 1'000);
  const struct {
    int64_t now;
    uint8_t on;
    int64_t market;  // the shared market's price before the pass (0: unchanged)
    int64_t unrealised;
  } steps[] = {
      {kLiveMarkEveryNs, 0, 0, 0},             // due, but switched off
      {kLiveMarkEveryNs + 1, 1, 0, 0},         // on, not due again yet
      {2 * kLiveMarkEveryNs, 1, 0, 20},        // due: 2 x (110 - 100)
      {3 * kLiveMarkEveryNs - 1, 1, 120, 20},  // a new price waits for the next refresh
      {3 * kLiveMarkEveryNs, 1, 0, 40},        // 2 x (120 - 100)
      {4 * kLiveMarkEveryNs, 0, 130, 40},      // off again: the last one stays
  };
  for (const auto& step : steps) {
    w.mark_refresh->store(step.on);
    if (step.market != 0) live_shared_set_marks(*w.market, {{kInst, step.market}, {99, 5}});
    live_worker_pass(w, step.now);
    EXPECT_EQ(w.oms.unrealised_total, step.unrealised) << step.now;
    EXPECT_EQ(w.marks.count(kInst), step.unrealised != 0 ? 1u : 0u) << step.now;
  }
  EXPECT_EQ(w.marks[kInst], 120);
  EXPECT_EQ(w.marks[99], 5);  // kept as a mark though no instrument state has it
  // A request is quoted at the refreshed mark: with a 5 % collar, 115 is in, 125 is not.
  w.route().venue_state = kVenueReady;
  w.oms.limits.price_collar_bp = 500;
  auto in = w.inbox->request(limit_order(115));
  auto out = w.inbox->request(limit_order(127));
  live_worker_pass(w, 4 * kLiveMarkEveryNs + 1);
  EXPECT_TRUE(std::holds_alternative<OmsAccepted>(answer(in)));
  EXPECT_TRUE(std::holds_alternative<OmsReject>(answer(out)));
}

// An account without a live route: broker reports are taken and dropped, the
// route's commands do nothing, and nothing is journaled; the limits still
// reach order management and reconcile still asks the broker for a snapshot.
// A pass without a report or a command publishes no status.
TEST(LiveWorker, AnAccountWithoutALiveRouteTakesAndDropsReportsAndJournalsNothing) {
  HubOptions ho;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  w.shared_requests = hub.urgent_sender();
  w.owner = 5;
  w.oms = oms::oms_state_new({}, 1, oms::oms_shared_new(1, {}, core::SessionSpec{}));
  live_worker_pass(w, 1'000);
  {
    std::lock_guard lock(w.status->status_mutex);
    EXPECT_EQ(w.status->publications, 0u);
  }
  for (int i = 0; i < 3; ++i) {
    ExecReport r;
    r.kind = ExecReportKind::VenueState;
    r.code = 4;
    hub.stage(r);
  }
  hub.flush(0);
  ASSERT_EQ(w.hub.reports.backlog(), 3u);
  LiveCommand c;
  for (const LiveCommandKind kind :
       {LiveCommandKind::Enable, LiveCommandKind::Arm, LiveCommandKind::Limits, LiveCommandKind::Control,
        LiveCommandKind::RouteAction, LiveCommandKind::Reconcile}) {
    c.kind = kind;
    c.bit = 1;
    c.sub_kind = kControlKill;
    c.account_limits = {10, 5, 250, 15};
    c.route_limits = {50'000, 0, 40, 6, 3};
    w.inbox->send(c);
  }
  live_worker_pass(w, 2'000);
  EXPECT_EQ(w.hub.reports.backlog(), 0u);
  EXPECT_EQ(w.status->reports.load(), 0u);
  EXPECT_TRUE(w.journal.lines.empty());
  EXPECT_EQ(w.journal.lines_total, 0u);
  EXPECT_EQ(w.oms.limits.max_order_qty, 5);
  EXPECT_EQ(oms::shared_read_limits(*w.oms.shared).max_daily_loss, 250);
  RouteCommand sent;
  ASSERT_TRUE(hub.next_command(sent, 0));
  EXPECT_EQ(static_cast<uint8_t>(sent.kind), kCommandSnapshot);
  EXPECT_EQ(sent.account, 5);
  EXPECT_EQ(sent.time_ns, 2'000);
  EXPECT_FALSE(hub.next_command(sent, 0));
  const LiveStatus st = live_status_read(*w.status);
  EXPECT_EQ(st.route_present, 0);
  EXPECT_EQ(st.enabled, 0);
  EXPECT_EQ(st.armed, 0);
  EXPECT_EQ(st.further_flags[0], 255);
  EXPECT_EQ(st.commands_done, 6u);
}

// The worker's own entries join the journal outbox only while it holds at
// most 65,535 entries; the rest of the pass's entries are dropped, and the
// commands are still carried out.
TEST(LiveWorker, AFullJournalOutboxDropsTheRestOfThePassesEntries) {
  HubOptions ho;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  setup(w);
  LiveCommand arm;
  arm.kind = LiveCommandKind::Arm;
  constexpr size_t kSent = oms::live::kMaxPendingJournal + 9;
  for (size_t i = 0; i < kSent; ++i) {
    arm.bit = i == kSent - 1 ? 0 : 1;  // the last one, whose entry is dropped, disarms
    w.inbox->send(arm);
  }
  live_worker_pass(w, 1);
  EXPECT_EQ(w.journal.lines_total, oms::live::kMaxPendingJournal);
  EXPECT_EQ(w.status->journal_dropped.load(), 0u);
  EXPECT_EQ(w.route().armed, 0);
  EXPECT_EQ(w.commands_done, kSent);
}

// A burst of reports waits for the next pass beyond 4,096, so that commands
// never queue behind it; switching the account off disarms it and journals
// only that; arming an account that is off journals it still disarmed; a mark
// below 1 leaves no mark and no line.
TEST(LiveWorker, TheEdgesOfAPass) {
  HubOptions ho;
  ho.output_capacity = 8'192;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  setup(w);
  for (int i = 0; i < 5'000; ++i) {
    ExecReport r;
    r.kind = ExecReportKind::VenueState;
    r.code = 4;
    hub.stage(r);
  }
  hub.flush(0);
  ASSERT_EQ(w.hub.reports.backlog(), 5'000u);
  live_worker_pass(w, 1);
  EXPECT_EQ(w.status->reports.load(), 4'096u);
  EXPECT_EQ(w.hub.reports.backlog(), 904u);
  live_worker_pass(w, 2);
  EXPECT_EQ(w.status->reports.load(), 5'000u);
  EXPECT_EQ(w.hub.reports.backlog(), 0u);

  const struct {
    LiveCommandKind kind;
    uint8_t bit;
    uint8_t enabled_before;
    uint8_t enabled, armed;
    const char* line;
  } cases[] = {
      {LiveCommandKind::Enable, 0, 1, 0, 0, "account live-enabled (0)"},
      {LiveCommandKind::Arm, 1, 0, 0, 0, "live trading armed (0)"},
      {LiveCommandKind::Arm, 1, 1, 1, 1, "live trading armed (1)"},
      {LiveCommandKind::Enable, 1, 0, 1, 0, "account live-enabled (1)"},
  };
  int64_t now = 3;
  for (const auto& c : cases) {
    w.route().live_enabled = c.enabled_before;
    w.route().armed = c.enabled_before;
    const uint64_t lines = w.journal.lines_total;
    LiveCommand cmd;
    cmd.kind = c.kind;
    cmd.bit = c.bit;
    w.inbox->send(cmd);
    live_worker_pass(w, now++);
    EXPECT_EQ(w.route().live_enabled, c.enabled) << c.line;
    EXPECT_EQ(w.route().armed, c.armed) << c.line;
    ASSERT_EQ(w.journal.lines_total, lines + 1) << c.line;
    EXPECT_NE(w.journal.lines.back().find(c.line), std::string::npos) << w.journal.lines.back();
  }

  const uint64_t lines = w.journal.lines_total;
  for (const int64_t price : {0, -5}) {
    LiveCommand mark;
    mark.kind = LiveCommandKind::Mark;
    mark.instrument = kInst;
    mark.price = price;
    w.inbox->send(mark);
  }
  live_worker_pass(w, now++);
  EXPECT_EQ(w.marks.count(kInst), 0u);
  EXPECT_EQ(w.journal.lines_total, lines);
}

// Past midnight the status shows the new trading day's result, 0, though the
// account is idle: no report, command or mark comes.
TEST(LiveWorker, ANewTradingDayIsShownWithoutActivity) {
  HubOptions ho;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  setup(w);
  oms::live::RoutePosition& pos = held_position(w);
  pos.realised = 50;
  constexpr int64_t k2300 = 1'772'578'800'000'000'000;  // 2026-03-03 23:00 UTC
  constexpr int64_t kHour = 3'600'000'000'000;
  w.oms.clock_offset_ns = k2300;
  LiveCommand on;
  on.kind = LiveCommandKind::Enable;
  on.bit = 1;
  w.inbox->send(on);
  live_worker_pass(w, 1'000);
  ASSERT_EQ(live_status_read(*w.status).realised_today, 50);
  live_worker_pass(w, 1'000 + kLiveStatusEveryNs);  // idle: nothing new to show
  w.oms.clock_offset_ns = k2300 + kHour;            // midnight
  for (int64_t t = 2; t < 5; ++t) live_worker_pass(w, 1'000 + t * kLiveStatusEveryNs);
  EXPECT_EQ(live_status_read(*w.status).realised_today, 0);
}

// The window's route action cancels what it selects, orders the broker
// reported on its own included; the status lists the newest 120 notices.
TEST(LiveWorker, RouteActionCancelsTheSelectedOrdersAndTheStatusShowsRecentActivity) {
  HubOptions ho;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  setup(w);
  core::Instrument other;
  other.id = 2;
  w.oms.instruments[oms::oms_register_instrument(w.oms, other)].money_scale = oms::MoneyScale{};
  w.route().venue_state = kVenueReady;
  std::vector<uint64_t> ids;
  for (const uint32_t inst : {kInst, kInst, 2u}) {
    oms::OmsMessage m = limit_order(90);
    std::get<oms::MsgNew>(m).request.instrument_id = inst;
    auto r = w.inbox->request(m);
    live_worker_pass(w, 1);
    const OmsReply reply = answer(r);
    ASSERT_TRUE(std::holds_alternative<OmsAccepted>(reply));
    ids.push_back(std::get<OmsAccepted>(reply).order_id);
  }
  RouteCommand c;
  while (hub.next_command(c, 0)) {
  }
  // The second one was found at the broker: a cancel-all message spares it, the route action does not.
  w.route().route_orders[w.route().order_slots.at(ids[1])].book_flags |= oms::live::kBookFoundAtBroker;
  LiveCommand action;
  action.kind = LiveCommandKind::RouteAction;
  action.filter = 1;
  action.instrument = kInst;
  w.inbox->send(action);
  live_worker_pass(w, 2);
  std::vector<uint64_t> cancelled;
  while (hub.next_command(c, 0)) {
    EXPECT_EQ(c.kind, RouteCommandKind::Cancel);
    cancelled.push_back(c.client_order_id);
  }
  EXPECT_EQ(cancelled, (std::vector<uint64_t>{ids[0], ids[1]}));
  // Every instrument; the orders already being cancelled are not asked again.
  action.filter = 0;
  w.inbox->send(action);
  live_worker_pass(w, 3);
  cancelled.clear();
  while (hub.next_command(c, 0)) cancelled.push_back(c.client_order_id);
  EXPECT_EQ(cancelled, (std::vector<uint64_t>{ids[2]}));

  for (int i = 0; i < 130; ++i) {
    oms::live::LiveEvent e;
    e.kind = oms::live::kLiveEventConnection;
    e.value32 = static_cast<uint32_t>(i);
    w.route().event_history.push_back({e, 1'000 + i});
  }
  w.inbox->send(action);
  live_worker_pass(w, kLiveStatusEveryNs * 2);
  const LiveStatus st = live_status_read(*w.status);
  ASSERT_EQ(st.activity.size(), kLiveStatusActivity);
  EXPECT_EQ(st.activity.front().event.value32, 129u);
  EXPECT_EQ(st.activity.back().event.value32, 10u);
}

TEST(LiveWorker, TradesThroughTheBrokerThread) {
  SimSessionOptions so;
  so.broker = sim_broker_default_config();
  so.broker.synthetic = {{100, 0, kInst}};
  so.broker.owners = {kAcct};
  so.broker.faults = sim_faults_none();
  so.broker.base_latency_ns = 100'000;
  SimSession session(so);
  SessionParams p;
  p.accounts.resize(1);
  p.accounts[0].account = kAcct;
  ASSERT_TRUE(session.connect(p));
  HubOptions ho;
  ho.idle_wait_ns = 1'000'000;
  ExecIoHub hub(ho);
  LiveWorker w;
  w.hub = hub.add_client();
  w.inbox = std::make_shared<LiveInbox>(w.hub.wake);
  w.broker_wake = hub.wake();
  setup(w);
  w.marks[kInst] = 100;
  std::atomic<bool> stop{false};
  std::thread broker([&] { EXPECT_TRUE(session.run(hub, stop)); });
  std::thread worker([&] { live_worker_run(w, "Sim", stop); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto status = w.status;
  while (status->venue_state.load() != kVenueReady && std::chrono::steady_clock::now() < deadline)
    status->changed->signal_wait(0, std::chrono::milliseconds(50));
  ASSERT_EQ(status->venue_state.load(), kVenueReady);
  auto reply = w.inbox->request(oms::MsgNew{oms::OrderRequest{.qty = 2,
                                                              .instrument_id = kInst,
                                                              .order_type = oms::OrderType::Market,
                                                              .time_in_force = oms::TimeInForce::Ioc,
                                                              .side = oms::Side::Buy}});
  const auto r = reply->wait_until(deadline);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(std::holds_alternative<OmsAccepted>(*r)) << int(std::get<OmsReject>(*r).reason);
  while (status->fills.load() == 0 && std::chrono::steady_clock::now() < deadline)
    status->changed->signal_wait(0, std::chrono::milliseconds(50));
  stop.store(true);
  hub.wake()->notify();
  w.inbox->wake()->notify();
  broker.join();
  worker.join();
  ASSERT_GE(status->fills.load(), 1u);
  const oms::live::RoutePosition* pos = nullptr;
  for (const auto& [k, v] : w.route().positions) pos = &v;
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->qty, 2);
  EXPECT_EQ(sim_position(session.broker(), kInst, kAcct), 2);
}

}  // namespace
}  // namespace qx::exec
