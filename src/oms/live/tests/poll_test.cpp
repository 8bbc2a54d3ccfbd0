// The live route's poll: notices into order events, entries left without
// protection cancelled, connection states, and protection changes through
// every phase with each outcome text as the user reads it.
#include <gtest/gtest.h>

#include "oms/live/orders.hpp"
#include "oms/live/poll.hpp"
#include "oms/messages.hpp"

namespace qx::oms::live {
namespace {

constexpr uint32_t kInst = 7;
// Base time in nanoseconds. Tests poll at small offsets from it, so the order of polls can be read
// from the numbers.
constexpr int64_t kT0 = 1'000'000'000;

// An order state that owns a live route, with one registered instrument and account 3. No venue is
// connected: tests write order states and notices themselves, then call the poll and look at what
// it did.
struct Fixture {
  OmsState oms;
  LiveRoute* route = nullptr;

  Fixture() {
    // The limits are far above the quantities used here, so they do not get in the way of the
    // orders under test.
    const OmsLimits limits{.max_position = 1'000, .max_order_qty = 1'000, .max_daily_loss = 1'000};
    oms = oms_state_new(limits, 1, oms_shared_new(1, {1'000, 1'000, 1'000, 0}, core::SessionSpec{}));
    core::Instrument i;
    i.id = kInst;
    oms.instruments[oms_register_instrument(oms, i)].money_scale = MoneyScale{};
    oms.route = std::make_shared<LiveRoute>();
    // A plain pointer to the object that oms.route owns, usable as long as oms keeps that route.
    route = oms.route.get();
    // Each outcome text begins with this label, which is why the expected strings start with
    // "SIM:".
    route->account_label = "SIM";
    route->account = 3;
    route->route_byte = 0x42;
    route->venue_key_prefix = 0xABCD;
    // One bit for each account number. Account 3 is stopped by 1 << 3, and 0 stops nobody.
    route->kill_mask = std::make_shared<std::atomic<uint64_t>>(0);
  }
  // A reduce-only sell stop for 4 at 90, the order that later gets replaced. The helper returns a
  // value, so it cannot use a gtest ASSERT; a failed submit is reported and yields id 0.
  uint64_t old_stop() {
    OrderRequest r{.qty = 4,
                   .limit_price = 0,
                   .stop_price = 90,
                   .instrument_id = kInst,
                   .order_type = OrderType::Stop,
                   .time_in_force = TimeInForce::Gtc,
                   .side = Side::Sell,
                   .reduce_only = 1};
    const auto id = route_submit_single(oms, *route, r, kT0);
    EXPECT_TRUE(id);
    return id.value_or(0);
  }
  RouteOrder& order(uint64_t id) { return route->route_orders[route->order_slots.at(id)]; }
  void set(uint64_t id, RouteOrderState s) { order(id).state = s; }
  // A job replacing one old stop by a stop-and-target pair.
  ProtectionJob& job_for(uint64_t old_id) {
    ProtectionJob j;
    j.old_ids = {old_id};
    const RouteOrder& o = order(old_id);
    // The job keeps a copy of the old order's terms. Putting it back later works from this copy,
    // since the old order itself is finished by then.
    j.old_orders = {OldOrder{o.qty, o.limit_price, o.stop_price, o.side, o.order_type, o.time_in_force, 0}};
    j.new_protection.qty = 4;
    // The new stop is 85 while the old one is 90, so a test can tell from the price which of the
    // two was placed.
    j.new_protection.stop_price = 85;
    j.new_protection.stop_limit_price = 84;
    j.new_protection.target_price = 120;
    j.new_protection.instrument_id = kInst;
    j.new_protection.side = 2;
    // Numbers start at 1 in a fresh fixture, which the check on the oldest kept outcome relies on.
    j.job_id = ++route->next_job_id;
    // Both clocks start at kT0, so the waiting times and the total limit are measured from there.
    j.started_ns = j.last_action_ns = kT0;
    j.instrument_id = kInst;
    j.account = route->account;
    route->protection_jobs.push_back(j);
    set(old_id, RouteOrderState::CancelPending);  // the handler has sent its cancel
    // The reference points into the route's job list and stops being valid once a poll ends the
    // job and removes it.
    return route->protection_jobs.back();
  }
  // at(0) throws when the job has ended, so tests check the list itself before reading a job that
  // may be gone.
  const ProtectionJob& job() { return route->protection_jobs.at(0); }
  std::string last_outcome() { return route->outcome_ring.empty() ? "" : route->outcome_ring.back().text; }
  // Counts alerts in the history and not in the pending list, so an alarm is seen only after a
  // poll has moved it there.
  size_t alarms() {
    size_t n = 0;
    for (const HistoryEntry& h : route->event_history) n += h.event.kind == kLiveEventAlert && h.event.value16 == 1;
    return n;
  }
  void refuse(uint64_t id, uint16_t code) {
    set(id, RouteOrderState::Refused);
    // A refusal has two halves: the state in the order table and a notice carrying the code. The
    // poll gets both, as a table entry alone would not say why.
    LiveEvent e;
    e.kind = kLiveEventRefused;
    e.value16 = code;
    e.order_id = id;
    route->pending_events.push_back(e);
  }
};

TEST(LivePoll, PhaseTexts) {
  EXPECT_EQ(protection_phase_text(ProtectionPhase::TakeOld), "Updating protection: taking the old order away first.");
  EXPECT_EQ(protection_phase_text(ProtectionPhase::PlaceNew), "Updating protection: placing the new order.");
  EXPECT_EQ(protection_phase_text(ProtectionPhase::NewRefused), "Updating protection: the new order was refused.");
  EXPECT_EQ(protection_phase_text(ProtectionPhase::PutBack), "Updating protection: putting your order back.");
  // Goes to the job's common form and back. The values 100 and 95 differ, so a mix-up of the two
  // prices would show in stop_price.
  const SingleProtection s{5, 100, 95, 2, 3, 1};
  const SingleProtection back = protection_single(protection_from_single(s));
  EXPECT_EQ(back.qty, 5);
  EXPECT_EQ(back.stop_price, 95);
  EXPECT_EQ(back.order_type, 3);
}

// The normal path, one step for each poll: wait while the old stop's cancel is open, place the
// pair once it is cancelled, and finish when both new legs work. The new orders are never sent
// while the old one may still fill.
TEST(LivePoll, ReplacesAStopByAPair) {
  Fixture f;
  const uint64_t old = f.old_stop();
  f.job_for(old);
  live_route_poll(f.oms, kT0 + 1);
  ASSERT_EQ(f.job().phase, ProtectionPhase::TakeOld);  // cancel still pending
  f.set(old, RouteOrderState::Cancelled);
  live_route_poll(f.oms, kT0 + 2);
  ASSERT_EQ(f.job().phase, ProtectionPhase::PlaceNew);
  ASSERT_EQ(f.job().new_ids.size(), 2u);
  EXPECT_EQ(f.route->command_queue.back().kind, RouteCommandKind::LinkedPair);
  // Both legs are set to Working before the poll, as the success text speaks for the stop and the
  // target together.
  for (uint64_t id : f.job().new_ids) f.set(id, RouteOrderState::Working);
  live_route_poll(f.oms, kT0 + 3);
  EXPECT_TRUE(f.route->protection_jobs.empty());
  EXPECT_EQ(f.last_outcome(),
            "SIM: the stop and the target now rest as one linked pair. When one fills or is cancelled, the other is "
            "taken away.");
  EXPECT_TRUE(f.route->outcome_ring.back().success);
  EXPECT_EQ(f.route->outcome_ring.back().done_ns, kT0 + 3) << "the outcome carries the time its change ended";
}

// When only one leg is refused, the other may still be live at the exchange. The poll cancels it
// first and puts the old stop back only after that cancel is done; otherwise two orders could
// close the same position.
TEST(LivePoll, RefusedPairIsUndoneAndTheOldStopPutBack) {
  Fixture f;
  const uint64_t old = f.old_stop();
  f.job_for(old);
  f.set(old, RouteOrderState::Cancelled);
  live_route_poll(f.oms, kT0 + 1);
  // A copy is needed because the job's list is replaced by the put-back order's id later in this
  // test.
  const std::vector<uint64_t> ids = f.job().new_ids;
  ASSERT_EQ(ids.size(), 2u);
  f.set(ids[0], RouteOrderState::Working);
  f.refuse(ids[1], 9);
  const size_t before = f.route->command_queue.size();
  live_route_poll(f.oms, kT0 + 2);
  ASSERT_EQ(f.job().phase, ProtectionPhase::NewRefused);
  ASSERT_EQ(f.route->command_queue.size(), before + 1);
  EXPECT_EQ(f.route->command_queue.back().kind, RouteCommandKind::Cancel);
  f.set(ids[0], RouteOrderState::Cancelled);
  live_route_poll(f.oms, kT0 + 3);
  ASSERT_EQ(f.job().phase, ProtectionPhase::PutBack);
  ASSERT_EQ(f.job().new_ids.size(), 1u);
  const RouteOrder& back = f.order(f.job().new_ids[0]);
  // Price 90 and quantity 4 come from the saved old order. A stop at 85 here would mean the
  // refused protection had been sent again.
  EXPECT_EQ(back.stop_price, 90);
  EXPECT_EQ(back.qty, 4);
  f.set(back.client_order_id, RouteOrderState::Working);
  live_route_poll(f.oms, kT0 + 4);
  EXPECT_EQ(f.last_outcome(), "SIM: the linked stop and target was refused, so your stop was put back as it was.");
  // The position is protected again, so this refusal ends without an alarm.
  EXPECT_EQ(f.alarms(), 0u);
}

// The worst ending: the old stop is gone, the pair is refused and the put-back is refused too. The
// outcome must say that nothing protects the position, and it must raise an alarm.
TEST(LivePoll, PutBackRefusedLeavesAnAlarm) {
  Fixture f;
  const uint64_t old = f.old_stop();
  f.job_for(old);
  f.set(old, RouteOrderState::Cancelled);
  live_route_poll(f.oms, kT0 + 1);
  for (uint64_t id : f.job().new_ids) f.refuse(id, 9);
  live_route_poll(f.oms, kT0 + 2);  // nothing of it works: straight to putting back
  ASSERT_EQ(f.job().phase, ProtectionPhase::PutBack);
  // The put-back is refused with a different code from the pair's, so the two refusals do not look
  // alike.
  f.refuse(f.job().new_ids[0], 0xFFFF);
  live_route_poll(f.oms, kT0 + 3);
  ASSERT_TRUE(f.route->protection_jobs.empty());
  const std::string text = f.last_outcome();
  // rfind with position 0 tests only the beginning of the text, and the next check looks for its
  // end. What stands between the two is deliberately left open by this test.
  EXPECT_EQ(text.rfind("SIM: the linked stop and target was refused AND your old stop could not be put back", 0), 0u);
  EXPECT_NE(text.find(". This position has NO protection at the exchange now. Place a stop or close the position."),
            std::string::npos);
  EXPECT_TRUE(f.route->outcome_ring.back().alarm);
  EXPECT_EQ(f.alarms(), 1u);
}

// Three ways a change can stop while still taking the old order away. In each the job ends with a
// text for the user, and no new order may follow.
TEST(LivePoll, EndingsBeforeAnythingNewIsPlaced) {
  {
    Fixture f;
    const uint64_t old = f.old_stop();
    f.job_for(old);
    // A filled stop has already closed its part of the position, so a fresh pair would be
    // protection for something that is gone.
    f.set(old, RouteOrderState::Filled);
    live_route_poll(f.oms, kT0 + 1);
    EXPECT_EQ(f.last_outcome(), "SIM: the order was filled while it was being replaced, so nothing new was placed.");
  }
  {
    Fixture f;
    const uint64_t old = f.old_stop();
    f.job_for(old);
    // Going from CancelPending back to Working means the cancel did not take effect. The old stop
    // still rests, and placing a pair beside it would double the protection.
    f.set(old, RouteOrderState::Working);
    live_route_poll(f.oms, kT0 + 1);
    EXPECT_EQ(f.last_outcome(), "SIM: the exchange did not cancel the order, so nothing was changed.");
  }
  {
    Fixture f;
    const uint64_t old = f.old_stop();
    f.job_for(old);
    f.set(old, RouteOrderState::Cancelled);
    // The bit for account 3. The old stop is already cancelled at this point, yet the kill switch
    // still wins over placing the new pair.
    f.route->kill_mask->store(1u << 3);
    const size_t before = f.route->command_queue.size();
    live_route_poll(f.oms, kT0 + 1);
    EXPECT_EQ(f.last_outcome(), "SIM: the kill switch was pressed, so nothing new was placed.");
    EXPECT_EQ(f.route->command_queue.size(), before);
  }
}

// While the old order's cancel is open the job only waits: the other leg is
// neither read nor cancelled again, however long the wait.
TEST(LivePoll, AnOpenCancelOfTheOldOrderHoldsTheOtherLeg) {
  // Both states are tried because each could tempt the job to act: a working leg could be
  // cancelled, and a filled one could end the change.
  for (const RouteOrderState other : {RouteOrderState::Working, RouteOrderState::Filled}) {
    Fixture f;
    const uint64_t old = f.old_stop();
    // A second ordinary stop serves as the other leg, since the job knows it only by its id.
    const uint64_t leg = f.old_stop();
    f.set(leg, other);
    f.job_for(old).other_leg_ids = {leg};
    const size_t before = f.route->command_queue.size();
    // One nanosecond past the wait for repeating a cancel, but still within the total limit, as
    // the job is still there afterwards.
    live_route_poll(f.oms, kT0 + kProtectionRecancelNs + 1);
    ASSERT_EQ(f.route->protection_jobs.size(), 1u);
    EXPECT_EQ(f.job().phase, ProtectionPhase::TakeOld);
    EXPECT_EQ(f.route->command_queue.size(), before);
    EXPECT_TRUE(f.route->outcome_ring.empty());
  }
}

// The limit is inclusive: at exactly kProtectionLimitNs after the start the job keeps waiting, and
// one nanosecond later it ends with an alarm. The old stop's cancel is never answered in either
// round.
TEST(LivePoll, TimeLimit) {
  for (const int64_t extra : {int64_t{0}, int64_t{1}}) {
    Fixture f;
    const uint64_t old = f.old_stop();
    f.job_for(old);
    live_route_poll(f.oms, kT0 + kProtectionLimitNs + extra);
    if (extra == 0) {
      EXPECT_EQ(f.route->protection_jobs.size(), 1u);
      continue;
    }
    EXPECT_TRUE(f.route->protection_jobs.empty());
    EXPECT_EQ(f.last_outcome(),
              "SIM: changing the protection took too long and NOTHING protects this position at the exchange. Check "
              "the order list and place a stop.");
    EXPECT_EQ(f.alarms(), 1u);
  }
}

TEST(LivePoll, NoticesHistoryOutcomesAndConnection) {
  Fixture f;
  const uint64_t id = f.old_stop();
  // Clears what the submit itself produced, so the counts below belong to the poll alone.
  f.oms.events.clear();
  f.oms.snapshots.clear();
  LiveEvent fill;
  fill.kind = kLiveEventFilled;
  fill.order_id = id;
  // v1 is the filled quantity and v2 the price; they reappear as qty 2 and price 91 in the order
  // event.
  fill.v1 = 2;
  fill.v2 = 91;
  f.route->pending_events.push_back(fill);
  LiveEvent stranger = fill;
  stranger.order_id = 999;  // not in the table: history only
  f.route->pending_events.push_back(stranger);
  live_route_poll(f.oms, kT0);
  ASSERT_EQ(f.oms.events.size(), 1u);
  EXPECT_EQ(f.oms.events[0].qty, 2);
  EXPECT_EQ(f.oms.events[0].price, 91);
  EXPECT_EQ(f.oms.snapshots.size(), 1u);
  // The history keeps the newest 400.
  for (int i = 0; i < 401; ++i)
    f.route->pending_events.push_back(LiveEvent{.kind = kLiveEventTriggered, .order_id = 5});
  live_route_poll(f.oms, kT0 + 1);
  EXPECT_EQ(f.route->event_history.size(), kEventHistoryKept);
  // Connection states: another account's, ours, and all accounts' each set the state.
  f.route->venue_state = 4;
  // arg is the new connection state and value16 the account it concerns, with 0 for all accounts.
  // The state goes from 4 to 5, then 7, then 0.
  f.route->pending_events.push_back(LiveEvent{.kind = kLiveEventConnection, .arg = 5, .value16 = 9});
  live_route_poll(f.oms, kT0 + 2);
  EXPECT_EQ(f.route->venue_state, 5);
  f.route->pending_events.push_back(LiveEvent{.kind = kLiveEventConnection, .arg = 7, .value16 = 3});
  live_route_poll(f.oms, kT0 + 3);
  EXPECT_EQ(f.route->venue_state, 7);
  f.route->pending_events.push_back(LiveEvent{.kind = kLiveEventConnection, .arg = 0, .value16 = 0});
  live_route_poll(f.oms, kT0 + 4);
  EXPECT_EQ(f.route->venue_state, 0);
  // An entry left without protection is cancelled.
  f.route->pending_events.push_back(LiveEvent{.kind = kLiveEventEntryUnprotected, .order_id = id});
  // The stop is still open in the table, as the fill above was only a notice, so its cancel is
  // accepted and exactly one command is added.
  const size_t before = f.route->command_queue.size();
  live_route_poll(f.oms, kT0 + 5);
  ASSERT_EQ(f.route->command_queue.size(), before + 1);
  EXPECT_EQ(f.route->command_queue.back().kind, RouteCommandKind::Cancel);
  // The ninth outcome drops the oldest.
  for (int i = 0; i < 9; ++i) {
    // Each round's old order is already filled, so its job starts and ends within one poll and
    // leaves one outcome. Jobs 1 to 9 give nine outcomes, and job 1 falls out.
    const uint64_t o = f.old_stop();
    f.job_for(o);
    f.set(o, RouteOrderState::Filled);
    live_route_poll(f.oms, kT0 + 6);
  }
  EXPECT_EQ(f.route->outcome_ring.size(), kOutcomesKept);
  EXPECT_EQ(f.route->outcome_ring.front().job_id, 2u);
  // No route: nothing at all.
  OmsState bare = oms_state_new(OmsLimits{}, 1);
  live_route_poll(bare, kT0);
  EXPECT_TRUE(bare.events.empty());
}

// Protect and CancelLeg through the order checks: the checks refuse what
// cannot protect the position, and an accepted change starts a job.
TEST(LivePoll, ProtectionChangesStartFromMessages) {
  Fixture f;
  // Connected, enabled, armed and with a high notional limit, so the refusals below come from the
  // protection request itself.
  f.route->venue_state = 4;
  f.route->live_enabled = 1;
  f.route->armed = 1;
  f.route->max_notional = 1'000'000'000;
  // Long 4 is what the request is measured against: it must sell, and no more than 4. A buy and a
  // sell of 5 are both refused with InvalidQty.
  f.oms.instruments[*oms_instrument_slot(f.oms, kInst)].position = 4;
  const uint64_t old = f.old_stop();
  f.set(old, RouteOrderState::Working);
  // The last argument is the market price, 100, and the book is empty.
  const auto apply = [&](const OmsMessage& m) { return oms_apply_message(f.oms, m, kT0, VecBook{}, 100); };
  // A reply that is not a reject is mapped to EngineUnavailable, so that value cannot be told
  // apart from success here. The checks below all expect other reasons.
  const auto reason = [](const OmsReply& r) {
    return std::holds_alternative<OmsReject>(r) ? std::get<OmsReject>(r).reason : RejectReason::EngineUnavailable;
  };
  MsgProtect p;
  // The qualified name picks the message layer's request, which has a Side and a replace_id. The
  // unqualified PairRequest used further down is the route's own and takes its side as a number.
  p.pair = qx::oms::PairRequest{.qty = 4,
                                .stop_price = 90,
                                .stop_limit_price = 89,
                                .target_price = 120,
                                .replace_id = old,
                                .owner = 0,
                                .instrument_id = kInst,
                                .side = Side::Sell};
  MsgProtect wrong_side = p;
  wrong_side.pair.side = Side::Buy;
  EXPECT_EQ(reason(apply(wrong_side)), RejectReason::InvalidQty);
  MsgProtect too_big = p;
  too_big.pair.qty = 5;
  EXPECT_EQ(reason(apply(too_big)), RejectReason::InvalidQty);
  MsgProtect crossed = p;
  // 95 is above the stop at 90 but below the market at 100, so it is the market price that makes
  // it wrong.
  crossed.pair.target_price = 95;  // a sell's target must be above the market
  EXPECT_EQ(reason(apply(crossed)), RejectReason::InvalidPrice);
  const OmsReply ok = apply(p);
  ASSERT_TRUE(std::holds_alternative<OmsAccepted>(ok));
  // The reply names the old order, as the new ones have no ids yet.
  EXPECT_EQ(std::get<OmsAccepted>(ok).order_id, old);
  ASSERT_EQ(f.route->protection_jobs.size(), 1u);
  // Number 1 shows that the three refused requests used up no job number.
  EXPECT_EQ(f.route->protection_jobs[0].job_id, 1u);
  // The handler sends the old order's cancel at once, without waiting for a poll.
  EXPECT_EQ(f.order(old).state, RouteOrderState::CancelPending);
  // While a job is open the same request is turned away, so two changes cannot work on one order
  // together.
  EXPECT_EQ(reason(apply(p)), RejectReason::ProtectionBusy);
  // A linked pair in place: dropping one leg places the other on its own.
  Fixture g;
  g.route->venue_state = 4;
  g.route->live_enabled = 1;
  g.route->armed = 1;
  g.route->max_notional = 1'000'000'000;
  // No position is set in this fixture, so dropping a leg is accepted without the comparison that
  // a protect request goes through.
  const auto ids = route_submit_pair(
      g.oms, *g.route,
      PairRequest{
          .qty = 3, .stop_price = 90, .stop_limit_price = 89, .target_price = 120, .instrument_id = kInst, .side = 2},
      kT0);
  ASSERT_TRUE(ids);
  g.set(ids->first, RouteOrderState::Working);
  g.set(ids->second, RouteOrderState::Working);
  const OmsReply dropped = oms_apply_message(g.oms, MsgCancelLeg{ids->first}, kT0, VecBook{}, 100);
  ASSERT_TRUE(std::holds_alternative<OmsAccepted>(dropped));
  ASSERT_EQ(g.route->protection_jobs.size(), 1u);
  const ProtectionJob& job = g.route->protection_jobs[0];
  // The user asked for this leg to go, so it must not be put back if the rest of the change fails.
  EXPECT_TRUE(job.no_restore);
  EXPECT_EQ(job.other_leg_ids, std::vector<uint64_t>{ids->second});
  // The stop leg was dropped, so what gets placed alone is the target, a single order at limit
  // 120.
  EXPECT_EQ(protection_single(job.new_protection).limit_price, 120);
  // index() goes by position, so this check depends on the order in which OmsReply lists its
  // alternatives.
  EXPECT_EQ(oms_apply_message(g.oms, MsgCancelLeg{ids->first}, kT0, VecBook{}, 100).index(), 1u);
}

}  // namespace
}  // namespace qx::oms::live
