// Broker reports applied to the live route, one sequence per case: the order's
// state, the notices and alerts the route raises, and the position it books.
// Each case writes down what the user must see after the sequence; the
// figures are worked out by hand, not by the route's own arithmetic.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "exec/route_book.hpp"
#include "exec/route_reports.hpp"
#include "exec/session.hpp"

namespace qx::exec {
namespace {

using oms::RouteOrderState;
using oms::live::LiveEvent;
using oms::live::LiveRoute;
using oms::live::RouteOrder;
using S = RouteOrderState;
namespace live = oms::live;

// Orders, reports and position lookups below share this instrument and account. The account also
// picks an owner slot by its low six bits, so account 3 uses slot 3.
constexpr uint32_t kInst = 9;
constexpr uint16_t kAcct = 3;
// Times in this file are nanoseconds. The cases lean on two ages: 1 s, which falls inside the
// grace period, and 10 s, which falls outside it.
constexpr int64_t kSec = 1'000'000'000;

// The order every case starts from: id 1, a limit buy of 5 at 100 at the broker.
RouteOrder order(S state, int64_t created_ns, int64_t updated_ns) {
  RouteOrder o;
  // The upper half of the prefix carries the tag that marks a key as the program's own. Swapping
  // the whole prefix for another value is enough to turn this into an outside order, as the
  // adoption test does.
  o.key = {(kOwnKeyTag << 32) | 2, 1};
  o.client_order_id = 1;
  o.venue_order_id = 501;
  o.qty = 5;
  o.limit_price = 100;
  o.order_type = 1;
  o.side = 1;
  o.instrument_id = kInst;
  o.account = kAcct;
  // Both states start equal. A case that needs a change or cancel to fall back to an earlier state
  // has to set the previous one itself, as stop_in_flight does.
  o.state = o.previous_state = state;
  o.created_ns = created_ns;
  o.updated_ns = updated_ns;
  return o;
}

// Fills the order list and both lookup tables by hand, which have to agree. The slot is taken
// after the push, so it is the new order's own index. Entering a second order with the same id or
// key would redirect the table entry to it, so tests with two orders change both first. The
// broker's order number gets no table entry here, yet finding an order by that number must still
// work.
void enter(LiveRoute& route, const RouteOrder& o) {
  route.route_orders.push_back(o);
  const auto slot = static_cast<uint32_t>(route.route_orders.size() - 1);
  route.order_slots[o.client_order_id] = slot;
  route.key_slots[o.key] = slot;
}

// Copies what identifies the order, plus its side and limit price. Quantity, cumulative quantity,
// what is left open, code, fill id and event time keep their defaults, so a case must set those it
// depends on. For a stop order the price copied is its limit price of 0, not its stop price.
ExecReport about(const RouteOrder& o, ExecReportKind kind) {
  ExecReport r;
  r.kind = kind;
  r.venue_key[0] = o.key.prefix;
  r.venue_key[1] = o.key.seq;
  r.venue_order_id = o.venue_order_id;
  r.order_id = o.client_order_id;
  r.instrument = o.instrument_id;
  r.account = o.account;
  r.side = o.side;
  r.price = o.limit_price;
  return r;
}

// The event time matters here: the age of an order missing from the snapshot is measured against
// it, so a case chooses the age through this time and the order's created and updated times.
ExecReport snapshot_edge(ExecReportKind kind, int64_t t) {
  ExecReport r = exec_report_local(kind, 1, kAcct, 0);
  r.event_ns = t;
  return r;
}

// The price set last is the fill's and replaces the limit price copied from the order. The fill id
// is what a later bust or correction repeats to name this same fill.
ExecReport fill_of(const RouteOrder& o, ExecReportKind kind, int64_t fill_id, int64_t qty, int64_t price) {
  ExecReport r = about(o, kind);
  r.fill_id = fill_id;
  r.qty = qty;
  r.price = price;
  return r;
}

// The value defaults to 0, so a case that lists a bare kind also demands that the event carried no
// code.
struct Notice {
  uint8_t kind;
  uint16_t value16 = 0;
  friend bool operator==(const Notice&, const Notice&) = default;
};

// Comparing one string checks number, order and content of the notices together, and a failure
// prints both sequences whole. For example, kind 4 with value 12 followed by kind 5 reads
// "(4,12)(5,0)".
std::string text(const std::vector<Notice>& v) {
  std::string s;
  for (const Notice& n : v) s += "(" + std::to_string(n.kind) + "," + std::to_string(n.value16) + ")";
  return s;
}

// Cases are written as brace lists, so the order of these fields matters. Leaving out the last one
// is itself a check: it demands that nothing is booked as filled at the end.
struct Case {
  const char* name;
  uint8_t tolerated;
  RouteOrder start;
  // Reports in arrival order, made from the starting order.
  std::function<std::vector<ExecReport>(const RouteOrder&)> reports;
  S state;
  std::vector<Notice> notices;  // every notice of the sequence, alerts with their code
  int64_t filled = 0;
};

constexpr uint8_t kAlert = live::kLiveEventAlert;

// Each case gets a fresh route holding one order, so no miss count, notice or fill carries over
// from one case to the next.
TEST(RouteReports, SequencesEndInTheirStates) {
  using K = ExecReportKind;
  const std::vector<Case> cases = {
      {"a working order missing once with 2 tolerated misses is in doubt",
       2,
       order(S::Working, 0, 0),
       [](const RouteOrder&) {
         // No listing stands between the two edges, so the end of the snapshot counts one miss.
         // One is below the tolerance of 2, and the order is put in doubt rather than ended.
         return std::vector{snapshot_edge(K::SnapshotBegin, 10 * kSec), snapshot_edge(K::SnapshotEnd, 10 * kSec)};
       },
       S::StatusUnknown,
       {{live::kLiveEventAsking}}},
      {"missing from the next snapshot too, it is rejected as unknown",
       2,
       order(S::Working, 0, 0),
       [](const RouteOrder&) {
         // The second miss reaches the tolerance of 2, but by then the order is already in doubt.
         // It therefore ends refused with the absent notice, whereas a working order that reaches
         // its limit at the first miss ends cancelled.
         return std::vector{snapshot_edge(K::SnapshotBegin, 10 * kSec), snapshot_edge(K::SnapshotEnd, 10 * kSec),
                            snapshot_edge(K::SnapshotBegin, 20 * kSec), snapshot_edge(K::SnapshotEnd, 20 * kSec)};
       },
       S::Refused,
       {{live::kLiveEventAsking}, {live::kLiveEventAbsent}}},
      {"with 1 tolerated miss the first miss cancels it",
       1,
       order(S::Working, 0, 0),
       [](const RouteOrder&) {
         return std::vector{snapshot_edge(K::SnapshotBegin, 10 * kSec), snapshot_edge(K::SnapshotEnd, 10 * kSec)};
       },
       S::Cancelled,
       {{live::kLiveEventCancelled}}},
      {"a pending cancel missing past tolerance is cancelled",
       1,
       order(S::CancelPending, 0, 0),
       [](const RouteOrder&) {
         return std::vector{snapshot_edge(K::SnapshotBegin, 10 * kSec), snapshot_edge(K::SnapshotEnd, 10 * kSec)};
       },
       S::Cancelled,
       {{live::kLiveEventCancelled}}},
      {"updated within the grace period it is only in doubt",
       1,
       order(S::Working, 0, 9 * kSec),
       [](const RouteOrder&) {
         // The order was updated at 9 s and the snapshot began at 10 s, so it is 1 s old. That age
         // holds back the ending which a tolerance of 1 would otherwise bring at this miss.
         return std::vector{snapshot_edge(K::SnapshotBegin, 10 * kSec), snapshot_edge(K::SnapshotEnd, 10 * kSec)};
       },
       S::StatusUnknown,
       {{live::kLiveEventAsking}}},
      {"listed by the snapshot it stays working",
       1,
       order(S::Working, 0, 0),
       [](const RouteOrder& o) {
         // The listing has to arrive between the two edges to count as seen. Without it this
         // order, 10 s old with 1 tolerated miss, would end cancelled as in the case further up.
         ExecReport listed = about(o, K::OrderSnapshot);
         listed.code = 201;
         listed.qty = 5;
         return std::vector{snapshot_edge(K::SnapshotBegin, 10 * kSec), listed,
                            snapshot_edge(K::SnapshotEnd, 10 * kSec)};
       },
       S::Working,
       {}},
      {"a change reported for an order already changing leaves it as it was",
       1,
       order(S::ChangePending, 0, 0),
       [](const RouteOrder& o) { return std::vector{about(o, K::PendingReplace)}; },
       S::ChangePending,
       {}},
      {"a change reported for an order in doubt leaves it in doubt",
       1,
       order(S::StatusUnknown, 0, 0),
       [](const RouteOrder& o) { return std::vector{about(o, K::PendingReplace)}; },
       S::StatusUnknown,
       {}},
      {"the snapshot time is the one its start gave",
       1,
       order(S::Working, 0, 9 * kSec),
       [](const RouteOrder&) {
         // Measured from the start at 10 s the order is 1 s old and stays in doubt. Measured from
         // the end at 60 s it would be 51 s old, past the grace period, and would be cancelled.
         return std::vector{snapshot_edge(K::SnapshotBegin, 10 * kSec), snapshot_edge(K::SnapshotEnd, 60 * kSec)};
       },
       S::StatusUnknown,
       {{live::kLiveEventAsking}}},
      {"a new order sent within the grace period becomes unknown with an alert",
       2,
       order(S::Sent, 9 * kSec, 9 * kSec),
       [](const RouteOrder&) {
         // An order that was never acknowledged raises an alert on top of the asking notice, which
         // a working order in the same position does not.
         return std::vector{snapshot_edge(K::SnapshotBegin, 10 * kSec), snapshot_edge(K::SnapshotEnd, 10 * kSec)};
       },
       S::StatusUnknown,
       {{live::kLiveEventAsking}, {kAlert, kAlertUnknownState}}},
      {"an unknown order within the grace period stays unknown",
       2,
       order(S::StatusUnknown, 9 * kSec, 9 * kSec),
       [](const RouteOrder&) {
         // The order is already in doubt, so the miss changes nothing and the asking notice is not
         // repeated.
         return std::vector{snapshot_edge(K::SnapshotBegin, 10 * kSec), snapshot_edge(K::SnapshotEnd, 10 * kSec)};
       },
       S::StatusUnknown,
       {}},
      {"a new order older than the grace period is rejected as unknown",
       2,
       order(S::Sent, 0, 0),
       [](const RouteOrder&) {
         // One miss ends this order although 2 are tolerated: for an order sent but never
         // acknowledged, its age of 10 s decides and not the number of misses.
         return std::vector{snapshot_edge(K::SnapshotBegin, 10 * kSec), snapshot_edge(K::SnapshotEnd, 10 * kSec)};
       },
       S::Refused,
       {{live::kLiveEventAbsent}}},
      {"a cumulative quantity inside a snapshot is booked at its end",
       2,
       order(S::Working, 0, 0),
       [](const RouteOrder& o) {
         // The listing says 3 in total and arrives before the fill of 2 that is part of it.
         // Waiting for the end books the fill's 2 first and then the missing 3 - 2 = 1, giving two
         // fill notices and 3 filled. Booking the 3 on arrival could count the fill's 2 a second
         // time.
         ExecReport part = fill_of(o, K::FillSnapshot, 77, 2, 100);
         part.cum_qty = 2;
         ExecReport listed = about(o, K::OrderSnapshot);
         listed.code = 201;
         listed.cum_qty = 3;
         return std::vector{snapshot_edge(K::SnapshotBegin, 10 * kSec), listed, part,
                            snapshot_edge(K::SnapshotEnd, 10 * kSec)};
       },
       S::PartFilled,
       {{live::kLiveEventFilled}, {live::kLiveEventFilled}},
       3},
      {"outside a snapshot a cumulative quantity is booked at once",
       2,
       order(S::Working, 0, 0),
       [](const RouteOrder& o) {
         // With no snapshot open there is no end to wait for, so the whole 3 is booked by the
         // listing itself, with a single notice.
         ExecReport listed = about(o, K::OrderSnapshot);
         listed.code = 201;
         listed.cum_qty = 3;
         return std::vector{listed};
       },
       S::PartFilled,
       {{live::kLiveEventFilled}},
       3},
      {"a bust of the only fill of a filled order with nothing left ends it cancelled",
       2,
       order(S::Working, 0, 0),
       [](const RouteOrder& o) {
         // The bust repeats fill id 5 and takes back all 5, so the filled quantity returns to 0.
         // With nothing left open at the broker the order cannot go on working and ends cancelled;
         // a bust that leaves quantity open ends differently, as the position test below shows.
         ExecReport f = fill_of(o, K::Fill, 5, 5, 100);
         ExecReport bust = fill_of(o, K::TradeBust, 5, 5, 100);
         bust.leaves_qty = 0;
         return std::vector{f, bust};
       },
       S::Cancelled,
       {{live::kLiveEventFilled}, {live::kLiveEventBusted}, {kAlert, kAlertFillBusted}}},
      {"a correction of a fill is a notice of its change",
       2,
       order(S::Working, 0, 0),
       [](const RouteOrder& o) {
         // The correction names the same fill id, so its 3 replaces the first 2. The order ends
         // with 3 filled, not 2 + 3 = 5.
         return std::vector{fill_of(o, K::PartialFill, 5, 2, 100), fill_of(o, K::TradeCorrect, 5, 3, 101)};
       },
       S::PartFilled,
       {{live::kLiveEventFilled}, {live::kLiveEventCorrected}},
       3},
      {"an acknowledgement of another size alerts once",
       2,
       order(S::Sent, 0, 0),
       [](const RouteOrder& o) {
         // The order is for 5 and the broker confirms 4. Sending the same acknowledgement twice
         // checks that neither the working notice nor the alert is raised again.
         ExecReport ack = about(o, K::New);
         ack.qty = 4;
         return std::vector{ack, ack};
       },
       S::Working,
       {{live::kLiveEventWorking}, {kAlert, kAlertWrongEcho}}},
      {"a change under a new client id is known by it afterwards",
       2,
       order(S::Working, 0, 0),
       [](const RouteOrder& o) {
         // The cancel that follows carries just the new key: its order id and broker number are
         // zeroed, so it can reach the order solely if the change registered sequence 9 for it.
         ExecReport changed = about(o, K::Replaced);
         changed.venue_key[1] = 9;
         changed.qty = 4;
         ExecReport gone = about(o, K::Canceled);
         gone.venue_key[1] = 9;
         gone.order_id = 0;
         gone.venue_order_id = 0;
         return std::vector{changed, gone};
       },
       S::Cancelled,
       {{live::kLiveEventChanged}, {live::kLiveEventCancelled}}},
      {"a reject of a filled order",
       2,
       order(S::Filled, 0, 0),
       [](const RouteOrder& o) {
         // The broker's code travels on to the user, so the refusal notice must carry 12.
         ExecReport no = about(o, K::Rejected);
         no.code = 12;
         return std::vector{no};
       },
       S::Refused,
       {{live::kLiveEventRefused, 12}}},
  };
  for (const Case& c : cases) {
    LiveRoute route;
    route.account = kAcct;
    route.snapshot_misses_tolerated = c.tolerated;
    enter(route, c.start);
    RouteReportCounters counters;
    // The reports are built from the case's starting order, not from the live one, so they stay
    // what the broker would send whatever the route has done to its copy meanwhile.
    for (const ExecReport& r : c.reports(c.start)) route_apply_report(route, r, 5 * kSec, true, counters);
    // Taken after all reports are applied, because a report can add an order to the list and
    // growth of the list would invalidate an earlier reference.
    const RouteOrder& o = route.route_orders[0];
    std::vector<Notice> seen;
    for (const LiveEvent& e : route.pending_events) seen.push_back({e.kind, e.kind == kAlert ? e.value16 : e.value16});
    EXPECT_EQ(static_cast<int>(o.state), static_cast<int>(c.state)) << c.name;
    EXPECT_EQ(text(seen), text(c.notices)) << c.name;
    EXPECT_EQ(o.filled, c.filled) << c.name;
  }
}

// An order closes as cancelled in several ways; only a close that follows the account's own
// cancel request is marked as the account's cancel.
TEST(RouteReports, ACancelTheAccountAskedForIsMarkedAsItsOwn) {
  using K = ExecReportKind;
  using Reports = std::function<std::vector<ExecReport>(const RouteOrder&)>;
  // The kind is captured by value, since the returned function is called long after this one has
  // returned.
  const auto one = [](K kind) -> Reports {
    return [kind](const RouteOrder& o) { return std::vector{about(o, kind)}; };
  };
  // Sent without snapshot edges, so the listing alone has to end the order.
  const Reports listed_cancelled = [](const RouteOrder& o) {
    ExecReport r = about(o, K::OrderSnapshot);
    r.code = 203;
    return std::vector{r};
  };
  const Reports missing = [](const RouteOrder&) {
    return std::vector{snapshot_edge(K::SnapshotBegin, 10 * kSec), snapshot_edge(K::SnapshotEnd, 10 * kSec)};
  };
  // The same closing report appears with different starting states, because the mark depends on
  // whether a cancel was pending when the order closed and not on the kind of report: an expiry
  // during a pending cancel counts as the account's own.
  const struct {
    const char* name;
    S start;
    Reports reports;
    bool own;
  } cases[] = {
      {"cancelled after its cancel was asked for", S::CancelPending, one(K::Canceled), true},
      {"cancelled by the broker while working", S::Working, one(K::Canceled), false},
      {"expired while its cancel was asked for", S::CancelPending, one(K::Expired), true},
      {"listed as cancelled while its cancel was asked for", S::CancelPending, listed_cancelled, true},
      {"listed as cancelled while working", S::Working, listed_cancelled, false},
      {"missing from a snapshot while its cancel was asked for", S::CancelPending, missing, true},
      {"missing from a snapshot while working", S::Working, missing, false},
  };
  for (const auto& c : cases) {
    LiveRoute route;
    route.account = kAcct;
    // With 1 tolerated miss a single snapshot is enough to end the missing orders; a higher value
    // would leave the working one in doubt.
    route.snapshot_misses_tolerated = 1;
    enter(route, order(c.start, 0, 0));
    RouteReportCounters counters;
    for (const ExecReport& r : c.reports(route.route_orders[0])) route_apply_report(route, r, 5 * kSec, true, counters);
    const RouteOrder& o = route.route_orders[0];
    EXPECT_EQ(static_cast<int>(o.state), static_cast<int>(S::Cancelled)) << c.name;
    // Just this one bit is compared, so other flags the route may set do not disturb the check.
    EXPECT_EQ((o.book_flags & 0x0100) != 0, c.own) << c.name;
  }
}

// The bust the live side must book: a buy fill of 3 at 100 on a long of 5 that
// cost 450 leaves 2 costing 180 and realises 3 x 100 - 270 = 30.
TEST(RouteReports, BustOfABuyOnALongTradesItBackOut) {
  using K = ExecReportKind;
  LiveRoute route;
  route.account = kAcct;
  RouteOrder first = order(S::Working, 0, 0);
  // The quantities 2 and 3 match the fills sent below, so both orders are completely filled before
  // the bust arrives.
  first.qty = 2;
  enter(route, first);
  RouteOrder second = order(S::Working, 0, 0);
  second.client_order_id = 2;
  second.key.seq = 2;
  second.venue_order_id = 502;
  second.qty = 3;
  enter(route, second);
  RouteReportCounters counters;
  // The first fill costs 2 x 75 = 150 and the second 3 x 100 = 300, which makes the long of 5 at
  // 450, or 90 each. Taking 3 back out therefore releases 270 of cost.
  route_apply_report(route, fill_of(first, K::Fill, 1, 2, 75), 1, false, counters);
  route_apply_report(route, fill_of(second, K::Fill, 2, 3, 100), 2, false, counters);
  ExecReport bust = fill_of(second, K::TradeBust, 2, 3, 100);
  // The broker keeps the 3 open again, so the order returns to the part-filled state instead of
  // being cancelled.
  bust.leaves_qty = 3;
  route_apply_report(route, bust, 3, false, counters);
  const live::RoutePosition* p = route_position_find(route, kInst, kAcct);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->qty, 2);
  EXPECT_EQ(static_cast<int64_t>(p->cost), 180);
  EXPECT_EQ(static_cast<int64_t>(p->realised), 30);
  EXPECT_EQ(route.route_orders[1].state, S::PartFilled);
  EXPECT_EQ(counters.busts, 1u);
  // The bust raises its notice first and its alert second, so they are the last two events; those
  // of the two fills stand before them.
  const LiveEvent& busted = route.pending_events[route.pending_events.size() - 2];
  EXPECT_EQ(busted.kind, live::kLiveEventBusted);
  EXPECT_EQ(busted.order_id, 2u);
  EXPECT_EQ(busted.v1, 3);
  EXPECT_EQ(busted.v2, 100);
  const LiveEvent& alert = route.pending_events.back();
  EXPECT_EQ(alert.kind, live::kLiveEventAlert);
  EXPECT_EQ(alert.value16, kAlertFillBusted);
  // The alert concerns a position, not an order: it puts the account in value32 and the instrument
  // in the order id field, where the notice before it holds the order's id.
  EXPECT_EQ(alert.value32, kAcct);
  EXPECT_EQ(alert.order_id, kInst);
}

// The broker's position count: the same difference again counts up, a new
// difference starts over at 1, an agreeing count clears it.
TEST(RouteReports, PositionMismatchCountsRestartOnANewDifference) {
  LiveRoute route;
  route.account = kAcct;
  RouteReportCounters counters;
  struct Step {
    int64_t broker_qty;
    uint8_t count;
    int64_t amount;
  };
  // The route's own position stays 0, so the difference equals the broker's count. Three reports
  // of 2 count 1, 2, 3; the 3 starts again at 1; the 0 agrees and clears both fields; the last 1
  // counts as a new difference.
  const std::vector<Step> steps = {{2, 1, 2}, {2, 2, 2}, {2, 3, 2}, {3, 1, 3}, {3, 2, 3}, {0, 0, 0}, {1, 1, 1}};
  // Each count must be newer than the one before, or it would be ignored as outdated. The seven
  // steps use the times 10 to 16.
  int64_t t = 10;
  for (const Step& s : steps) {
    ExecReport r = exec_report_local(ExecReportKind::PositionSnapshot, 1, kAcct, 0);
    r.instrument = kInst;
    r.qty = s.broker_qty;
    r.event_ns = t++;
    // A snapshot in progress holds the take-over back until its end.
    route_apply_report(route, snapshot_edge(ExecReportKind::SnapshotBegin, r.event_ns), 0, true, counters);
    route_apply_report(route, r, 0, true, counters);
    const live::RoutePosition* p = route_position_find(route, kInst, kAcct);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->mismatches, s.count) << "broker " << s.broker_qty;
    EXPECT_EQ(p->mismatch_qty, s.amount) << "broker " << s.broker_qty;
    EXPECT_EQ(p->qty, 0);
    // Cleared by hand rather than with a snapshot end, since the end is where the broker's
    // position would be taken over, and the route's quantity has to stay 0 for the later steps.
    route.owner_slots[kAcct & 63].in_progress = 0;
  }
  // An older count changes nothing.
  ExecReport old = exec_report_local(ExecReportKind::PositionSnapshot, 1, kAcct, 0);
  old.instrument = kInst;
  old.qty = 7;
  // Time 5 lies before all the counts above, so the broker quantity must remain the 1 of the last
  // step and not become 7.
  old.event_ns = 5;
  route_apply_report(route, old, 0, true, counters);
  EXPECT_EQ(route_position_find(route, kInst, kAcct)->broker_qty, 1);
}

// The order made the stop leg of list 44: id 2, its own key, protective.
RouteOrder stop_leg(RouteOrder o) {
  // Works on a copy, so the caller's order is unchanged. The id and key differ from the entry's,
  // which enter needs to hold both. The broker's number remains 501 like the entry's, so a report
  // about the leg has to find it by key or id. The side is kept as well; a test that needs a
  // selling leg sets it.
  o.client_order_id = 2;
  o.key.seq = 2;
  o.list_id = 44;
  o.leg = 1;
  o.flags = live::kFlagProtective;
  return o;
}

// A stop or target missing from a snapshot waits while its entry is open and
// unfilled, and ends with its entry when that ended without a fill.
TEST(RouteReports, ProtectiveLegFollowsItsEntry) {
  using K = ExecReportKind;
  // The leg is missing from the snapshot in both rounds and has used up its 1 tolerated miss, so
  // the difference in its final state comes from the entry alone.
  for (const S entry_state : {S::Working, S::Cancelled}) {
    LiveRoute route;
    route.account = kAcct;
    route.snapshot_misses_tolerated = 1;
    RouteOrder entry = order(entry_state, 0, 0);
    entry.list_id = 44;
    enter(route, entry);
    RouteOrder leg = stop_leg(order(S::Working, 0, 0));
    enter(route, leg);
    RouteReportCounters counters;
    ExecReport listed = about(entry, K::OrderSnapshot);
    listed.code = 201;
    route_apply_report(route, snapshot_edge(K::SnapshotBegin, 10 * kSec), 5 * kSec, true, counters);
    // A working entry has to be listed, or it would itself count as missing and be cancelled. The
    // cancelled entry is already closed and is left out.
    if (entry_state == S::Working) route_apply_report(route, listed, 5 * kSec, true, counters);
    route_apply_report(route, snapshot_edge(K::SnapshotEnd, 10 * kSec), 5 * kSec, true, counters);
    EXPECT_EQ(route.route_orders[1].state, entry_state == S::Working ? S::Working : S::Cancelled);
  }
}

// One report applied at 5 s, in cumulative mode.
void apply_one(LiveRoute& route, const ExecReport& r) {
  RouteReportCounters counters;
  route_apply_report(route, r, 5 * kSec, true, counters);
}

// A stop order at 90 that was working before the cancel or change in flight.
RouteOrder stop_in_flight(S pending) {
  // The previous state is what the order falls back to when the pending change or cancel is
  // refused, so it must be the working state and not the pending one that order() copied.
  RouteOrder stop = order(pending, 0, 0);
  stop.order_type = 2;
  stop.limit_price = 0;
  stop.stop_price = 90;
  stop.previous_state = S::Working;
  return stop;
}

// A stop moved by a change rests at the new stop price once the broker says
// it is replaced (the report carries the limit price only); the change's
// values are then cleared.
TEST(RouteReports, AReplacedStopTakesTheStopPriceItWasMovedTo) {
  LiveRoute route;
  route.account = kAcct;
  RouteOrder stop = stop_in_flight(S::ChangePending);
  stop.pending_qty = 5;
  // The order rests at 90 and the change asks for 85. The broker's report below has no stop price,
  // so this field is the one place the new value can come from.
  stop.pending_stop = 85;
  enter(route, stop);
  ExecReport done = about(stop, ExecReportKind::Replaced);
  done.qty = 5;
  apply_one(route, done);
  const RouteOrder& o = route.route_orders[0];
  EXPECT_EQ(o.state, S::Working);
  EXPECT_EQ(o.stop_price, 85);
  EXPECT_EQ(o.limit_price, 0);
  EXPECT_EQ(o.pending_stop, 0);
  EXPECT_EQ(o.pending_qty, 0);
}

// A change or cancel of a stop leg refused on this side leaves the leg as it
// was, still protecting its filled entry: no alarm that the position lost its
// protection, and nothing said about the entry.
TEST(RouteReports, ALocallyRefusedChangeOfALegRaisesNoProtectionAlarm) {
  for (const S pending : {S::ChangePending, S::CancelPending}) {
    LiveRoute route;
    route.account = kAcct;
    RouteOrder entry = order(S::Filled, 0, 0);
    entry.list_id = 44;
    // The entry is filled, so there is a position for the leg to protect and a false alarm would
    // be possible.
    entry.filled = 5;
    enter(route, entry);
    RouteOrder leg = stop_leg(stop_in_flight(pending));
    leg.side = 2;
    enter(route, leg);
    ExecReport no = about(leg, ExecReportKind::LocalReject);
    no.code = 1;
    apply_one(route, no);
    EXPECT_EQ(route.route_orders[1].state, S::Working);
    // Exactly one event proves that no alarm and no notice about the entry were raised. It is an
    // assertion that stops the test, because the next lines read the first event.
    ASSERT_EQ(route.pending_events.size(), 1u);
    EXPECT_EQ(route.pending_events[0].kind,
              pending == S::ChangePending ? live::kLiveEventChangeRefused : live::kLiveEventCancelTooLate);
    EXPECT_EQ(route.pending_events[0].value16, 1);
  }
}

// A connection state for another account is listed with its account and kept
// for it, and leaves this account's state alone.
TEST(RouteReports, VenueStateOfAnotherAccountIsKeptForIt) {
  LiveRoute route;
  route.account = kAcct;
  route.venue_state = kVenueReady;
  RouteReportCounters counters;
  // The route belongs to account 3 and the report to account 4, so the state must land in slot 4
  // while the route's own state stays ready.
  route_apply_report(route, exec_report_local(ExecReportKind::VenueState, 1, kAcct + 1, kVenueKilled), 0, true,
                     counters);
  EXPECT_EQ(route.venue_state, kVenueReady);
  EXPECT_EQ(route.owner_slots[(kAcct + 1) & 63].venue_state, kVenueKilled);
  ASSERT_EQ(route.pending_events.size(), 1u);
  EXPECT_EQ(route.pending_events[0].kind, live::kLiveEventConnection);
  EXPECT_EQ(route.pending_events[0].arg, kVenueKilled);
  EXPECT_EQ(route.pending_events[0].value16, kAcct + 1);
  // Account 0 reaches the route's own state and all the owner slots at once. The code 9 ends up as
  // 0 in each, so both the ready state and the killed state stored above must be gone.
  route_apply_report(route, exec_report_local(ExecReportKind::VenueState, 1, 0, 9), 0, true, counters);
  for (const live::OwnerSnapshotSlot& s : route.owner_slots) EXPECT_EQ(s.venue_state, 0);
  EXPECT_EQ(route.venue_state, 0);
}

// A report names its order by the broker's key first, then by the order's
// id, then by the broker's order number.
TEST(RouteReports, AReportFindsItsOrderByKeyFirst) {
  LiveRoute route;
  RouteOrder a = order(S::Working, 0, 0);
  RouteOrder b = order(S::Working, 0, 0);
  b.client_order_id = 2;
  b.key.seq = 2;
  b.venue_order_id = 502;
  enter(route, a);
  enter(route, b);
  RouteReportCounters counters;
  // The report contradicts itself on purpose: its key belongs to the second order and its id to
  // the first. Cancelling the second and leaving the first working shows that the key wins.
  ExecReport r = about(b, ExecReportKind::Canceled);
  r.order_id = a.client_order_id;  // the key is b's
  route_apply_report(route, r, 1, false, counters);
  EXPECT_EQ(route.route_orders[1].state, S::Cancelled);
  EXPECT_EQ(route.route_orders[0].state, S::Working);
  // Without a key known: by id, then by the broker's number.
  r = about(a, ExecReportKind::Expired);
  // No order has key 77, so the search falls through to the id, which names the first order. An
  // expiry ends it in the cancelled state too.
  r.venue_key[1] = 77;
  route_apply_report(route, r, 2, false, counters);
  EXPECT_EQ(route.route_orders[0].state, S::Cancelled);
  RouteOrder c = order(S::Working, 0, 0);
  c.client_order_id = 3;
  c.key.seq = 3;
  c.venue_order_id = 503;
  enter(route, c);
  r = about(c, ExecReportKind::Canceled);
  r.venue_key[1] = 78;
  // Key 78 and id 99 are both unknown, which leaves the broker's number 503 as the one remaining
  // way to the third order.
  r.order_id = 99;
  route_apply_report(route, r, 3, false, counters);
  EXPECT_EQ(route.route_orders[2].state, S::Cancelled);
}

// A kill's progress carries the number of orders still unconfirmed where the
// window reads it; a kill whose cancels stay unconfirmed past its time alerts.
TEST(RouteReports, KillDoneSaysHowManyOrdersAreLeft) {
  // The rounds separate the count from the timeout: 3 orders left without the timeout code must
  // not alert, while 2 left with it must.
  for (const auto& [left, code] : {std::pair<int64_t, uint16_t>{3, 0}, {0, 0}, {2, kKillDoneTimedOut}}) {
    LiveRoute route;
    RouteReportCounters counters;
    ExecReport done = exec_report_local(ExecReportKind::KillDone, 1, kAcct, code);
    done.qty = left;
    route_apply_report(route, done, 0, true, counters);
    ASSERT_GE(route.pending_events.size(), 1u);
    const live::LiveEvent& e = route.pending_events[0];
    EXPECT_EQ(e.kind, live::kLiveEventKillProgress);
    // This event names no order, so its order id field carries the count of orders left.
    EXPECT_EQ(static_cast<int64_t>(e.order_id), left);
    EXPECT_EQ(e.value32, kAcct);
    const bool alerted = route.pending_events.size() == 2 && route.pending_events[1].kind == live::kLiveEventAlert &&
                         route.pending_events[1].value16 == kAlertKillUnconfirmed;
    EXPECT_EQ(alerted, code == kKillDoneTimedOut) << left;
  }
}

// An order the route never saw: one under the program's own key is adopted as
// its own, any other as an outside order; then the fill is booked.
TEST(RouteReports, UnknownOrdersAreAdoptedByTheirKey) {
  for (const bool own : {true, false}) {
    LiveRoute route;
    route.account = kAcct;
    RouteOrder o = order(S::Working, 0, 0);
    // Replacing the prefix removes the program's tag, which alone decides between adopting the
    // order as its own and listing it as an outside one.
    if (!own) o.key.prefix = 0x1234;
    RouteReportCounters counters;
    ExecReport f = fill_of(o, ExecReportKind::Fill, 3, 2, 100);
    // The route has no size for an order it never saw, and the report gives just 2 filled now and
    // 4 filled in total. The adopted order must take 4 as its size, since 2 would be less than
    // what is already filled.
    f.cum_qty = 4;
    route_apply_report(route, f, 0, false, counters);
    ASSERT_EQ(route.route_orders.size(), 1u);
    // Adoption has to come before the fill is booked, as the fill needs an order to belong to, so
    // its event is the first in the list.
    EXPECT_EQ(route.pending_events.front().kind, own ? live::kLiveEventAdopted : live::kLiveEventFound);
    EXPECT_EQ(own ? counters.adopted_own : counters.adopted_foreign, 1u);
    EXPECT_EQ(route.route_orders[0].qty, 4);
  }
}

}  // namespace
}  // namespace qx::exec
