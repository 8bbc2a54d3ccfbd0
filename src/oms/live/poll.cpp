/*
 * Carries a live route forward on each poll: notices become order events, protection changes move
 * on a step, and positions and the day result are rebuilt. A protection job is a small state
 * machine that takes the old order away, places the new one and, if that is refused, puts the old
 * one back. Each step sends commands and returns; a later poll reads the outcome from the order
 * table. Notices are handled before jobs because a job looks up refusal reasons in the history
 * they fill. Positions come last, so they reflect what the pass has sent.
 */
#include "oms/live/poll.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "oms/live/orders.hpp"
#include "oms/live/reject_text.hpp"

namespace qx::oms::live {

namespace {

using S = RouteOrderState;

// Read-only lookup; null means the table has no such order, which the job steps treat as an order
// that is gone.
const RouteOrder* order_of(const LiveRoute& route, uint64_t id) {
  const auto it = route.order_slots.find(id);
  return it == route.order_slots.end() ? nullptr : &route.route_orders[it->second];
}

bool killed(const LiveRoute& route, uint16_t account) {
  return live_route_killed(route, account);
}

// Drops the oldest entry when the history is full. events_recorded goes on counting, so it gives
// the total recorded and not the number kept.
void remember(LiveRoute& route, const LiveEvent& e, int64_t now_ns) {
  if (route.event_history.size() >= kEventHistoryKept) route.event_history.pop_front();
  route.event_history.push_back(HistoryEntry{e, now_ns});
  route.events_recorded += 1;
}

// Written straight to the history, not to pending_events, so it does not pass through the notice
// loop. The order_id field carries the instrument id here.
void alarm_event(LiveRoute& route, const ProtectionJob& job, int64_t now_ns) {
  LiveEvent e;
  e.kind = kLiveEventAlert;
  e.value16 = 1;  // a position without stop or target at the broker
  e.value32 = job.account;
  e.order_id = job.instrument_id;
  remember(route, e, now_ns);
}

// Names the old protection for the user's message. Only the first saved order is looked at, and
// order types 2 and 3 count as stops.
std::string what_of(const ProtectionJob& job) {
  if (job.old_was_pair) return "stop and target";
  if (!job.old_orders.empty())
    return job.old_orders[0].order_type == 2 || job.old_orders[0].order_type == 3 ? "stop" : "target";
  return "order";
}

// Guards the casts to Side: a stored byte other than 1 or 2 becomes the fallback.
uint8_t side_or(uint8_t v, uint8_t fallback) {
  return v == 1 || v == 2 ? v : fallback;
}
// Guards the casts to OrderType and TimeInForce: 0 to 3 pass, while 7, for example, becomes 1.
uint8_t upto3_or1(uint8_t v) {
  return v <= 3 ? v : 1;
}

// Builds the request for a lone protective order. It has no owner, so it is journalled as manual,
// and reduce_only makes route_submit_single mark it protective, which the timeout check in advance
// looks for.
OrderRequest single_request(int64_t qty, int64_t limit, int64_t stop, uint8_t side, uint8_t type, uint8_t tif,
                            uint32_t instrument) {
  OrderRequest r;
  r.qty = qty;
  r.limit_price = limit;
  r.stop_price = stop;
  r.owner = 0;
  r.instrument_id = instrument;
  r.side = static_cast<Side>(side_or(side, 2));
  r.order_type = static_cast<OrderType>(upto3_or1(type));
  r.time_in_force = static_cast<TimeInForce>(upto3_or1(tif));
  r.reduce_only = 1;
  return r;
}

// Searches the recorded history for a reject code belonging to one of these orders; the fallback
// is handed on for the text lookup.
std::string reason_of(const LiveRoute& route, const std::vector<uint64_t>& ids, std::string_view fallback) {
  const std::vector<HistoryEntry> history(route.event_history.begin(), route.event_history.end());
  const RejectCodeFound f = find_reject_code(history, ids);
  return std::string(venue_reject_text(f.found, f.code, fallback));
}

// Result of one job step. The default, not done, keeps the job in the list for the next poll.
struct Step {
  bool done = false;
  ProtectionOutcome outcome;
};

Step finish(const ProtectionJob& job, std::string text, bool alarm = false, bool success = false) {
  Step s;
  s.done = true;
  s.outcome.text = std::move(text);
  s.outcome.job_id = job.job_id;
  s.outcome.instrument_id = job.instrument_id;
  s.outcome.alarm = alarm;
  s.outcome.success = success;
  return s;
}

// Puts the old protection back (or tells why it cannot be).
Step put_back(OmsState& oms, LiveRoute& route, ProtectionJob& job, const std::string& reason, int64_t now_ns) {
  const std::string& label = route.account_label;
  if (killed(route, job.account)) return finish(job, label + ": the kill switch was pressed, so nothing was put back.");
  // Without saved orders, or when restoring is ruled out, control falls to the alarm at the end:
  // the position is reported as unprotected.
  if (!job.no_restore && !job.old_orders.empty()) {
    job.phase = ProtectionPhase::PutBack;
    job.last_action_ns = now_ns;
    job.new_ids.clear();
    bool sent = true;
    // Orders that were linked go back as one linked pair, so that they stay tied to each other;
    // otherwise each is sent singly.
    if (job.old_orders.size() == 2 && job.old_was_pair) {
      // The saved order may be in either sequence. Type 1, a limit, marks the target, and the
      // other one is then the stop.
      const bool first_is_target = job.old_orders[0].order_type == 1;
      const OldOrder& target = first_is_target ? job.old_orders[0] : job.old_orders[1];
      const OldOrder& stop = first_is_target ? job.old_orders[1] : job.old_orders[0];
      PairRequest p;
      // A linked pair has one quantity for both legs, so the smaller is used: a target of 5 and a
      // stop of 3 go back as 3.
      p.qty = std::min(target.qty, stop.qty);
      p.stop_price = stop.stop_price;
      p.stop_limit_price = stop.limit_price;
      p.target_price = target.limit_price;
      p.owner = job.owner;
      p.instrument_id = job.instrument_id;
      p.side = side_or(stop.side, 2);
      const auto ids = route_submit_pair(oms, route, p, now_ns);
      if (ids) {
        job.new_ids = {ids->first, ids->second};
      } else {
        sent = false;
      }
    } else {
      for (const OldOrder& o : job.old_orders) {
        const auto id = route_submit_single(oms, route,
                                            single_request(o.qty, o.limit_price, o.stop_price, o.side, o.order_type,
                                                           o.time_in_force, job.instrument_id),
                                            now_ns);
        if (!id) {
          sent = false;
          break;
        }
        job.new_ids.push_back(*id);
      }
    }
    // Sent does not yet mean accepted. The job stays in PutBack and a later poll judges new_ids.
    if (sent) return {};
    alarm_event(route, job, now_ns);
    return finish(job,
                  label + ": the new order was refused (" + reason + ") AND your old " + what_of(job) +
                      " could not be put back. This position has NO protection at the exchange now. Place a stop or "
                      "close the position.",
                  true);
  }
  alarm_event(route, job, now_ns);
  return finish(job,
                label + ": the order could not be placed (" + reason +
                    "). This position has NO protection at the exchange now. Place a stop or close the position.",
                true);
}

// After a refusal of the new protection: cancel what of it works, then put back.
Step after_refusal(OmsState& oms, LiveRoute& route, ProtectionJob& job, const std::string& reason, int64_t now_ns) {
  // For a pair with one leg refused and the other resting, the resting leg is cancelled first, so
  // that the old protection is not put back beside it.
  bool working = false;
  for (uint64_t id : job.new_ids) {
    const RouteOrder* o = order_of(route, id);
    // The range test leans on the order of the RouteOrderState values from Working to
    // ChangePending; reordering the enum would change which orders are cancelled.
    if (o && o->state >= S::Working && o->state <= S::ChangePending) {
      (void)route_cancel_order(route, id, now_ns, kCancelBySystem);
      working = true;
    }
  }
  if (working) {
    // The put-back waits in NewRefused until these cancels are settled. If nothing was working, it
    // happens in this same step.
    job.phase = ProtectionPhase::NewRefused;
    job.last_action_ns = now_ns;
    return {};
  }
  return put_back(oms, route, job, reason, now_ns);
}

Step place_new(OmsState& oms, LiveRoute& route, ProtectionJob& job, int64_t now_ns) {
  job.phase = ProtectionPhase::PlaceNew;
  job.last_action_ns = now_ns;
  job.new_ids.clear();
  const PairRequest& p = job.new_protection;
  // The side field tells the two forms apart: 1 or 2 is a real pair, while protection_from_single
  // sets 0 to mark a packed single order.
  if (p.side == 1 || p.side == 2) {
    const auto ids = route_submit_pair(oms, route, p, now_ns);
    if (ids) {
      job.new_ids = {ids->first, ids->second};
      return {};
    }
  } else {
    const SingleProtection s = protection_single(p);
    const auto id = route_submit_single(
        oms, route,
        single_request(s.qty, s.limit_price, s.stop_price, s.side, s.order_type, s.time_in_force, job.instrument_id),
        now_ns);
    if (id) {
      job.new_ids = {*id};
      return {};
    }
  }
  // Reached when the send itself was refused. new_ids is empty then, so after_refusal goes on to
  // put_back at once.
  return after_refusal(oms, route, job, "the new order could not be sent", now_ns);
}

Step take_old(OmsState& oms, LiveRoute& route, ProtectionJob& job, int64_t now_ns) {
  const std::string& label = route.account_label;
  // All old orders are read before deciding. A fill outranks an order that is still live, and that
  // outranks one still waiting for its cancel.
  bool filled = false, kept = false, waiting = false;
  for (uint64_t id : job.old_ids) {
    const RouteOrder* o = order_of(route, id);
    if (!o) continue;
    // A fill ends the job, since a new reduce-only order could be meant for a position that this
    // fill has already closed or changed.
    if (o->state == S::Filled) filled = true;
    if (o->state == S::Sent || o->state == S::Working || o->state == S::PartFilled || o->state == S::ChangePending)
      kept = true;
    if (o->state == S::CancelPending || o->state == S::StatusUnknown) waiting = true;
  }
  if (filled)
    return finish(job, label + ": the order was filled while it was being replaced, so nothing new was placed.");
  if (kept) return finish(job, label + ": the exchange did not cancel the order, so nothing was changed.");
  // The old order's cancel is still open: nothing else is looked at or sent
  // until it is gone, so the other legs are not cancelled again meanwhile.
  if (waiting) return {};
  // A pair's other legs must be gone as well before anything new is placed, or two sets of exits
  // could rest for one position.
  for (uint64_t id : job.other_leg_ids) {
    const RouteOrder* o = order_of(route, id);
    if (!o || o->state == S::Cancelled || o->state == S::Refused) continue;
    if (o->state == S::Filled)
      return finish(job,
                    label + ": the other leg was filled while the pair was being changed, so nothing new was placed.");
    waiting = true;
    // A leg that is still live after kProtectionRecancelNs is cancelled again. Legs also listed in
    // old_ids are left out, and sending one cancel restarts the wait for the legs after it too.
    if (o->state != S::CancelPending && o->state != S::StatusUnknown &&
        now_ns - job.last_action_ns > kProtectionRecancelNs &&
        std::find(job.old_ids.begin(), job.old_ids.end(), id) == job.old_ids.end()) {
      (void)route_cancel_order(route, id, now_ns, kCancelByUser);
      job.last_action_ns = now_ns;
    }
  }
  // The kill switch is checked after this wait, directly before placing, so a kill pressed while
  // the cancels were open still stops the new order.
  if (waiting) return {};
  if (killed(route, job.account))
    return finish(job, label + ": the kill switch was pressed, so nothing new was placed.");
  return place_new(oms, route, job, now_ns);
}

Step advance(OmsState& oms, LiveRoute& route, ProtectionJob& job, int64_t now_ns) {
  const std::string& label = route.account_label;
  // The time limit is tested before the phase, so it ends a job in whichever phase it is stuck.
  if (now_ns - job.started_ns > kProtectionLimitNs) {
    // Looks for a leg or protective order resting on the same instrument and account, whoever
    // placed it. Finding one ends the job without an alarm; otherwise the position is reported as
    // bare.
    for (const RouteOrder& o : route.route_orders)
      if ((o.state == S::Working || o.state == S::PartFilled) && o.instrument_id == job.instrument_id &&
          o.account == job.account && (o.leg != 0 || (o.flags & kFlagProtective) != 0))
        return finish(
            job, label + ": changing the protection took too long, so it was left as it is. Check the order list.");
    alarm_event(route, job, now_ns);
    return finish(job,
                  label +
                      ": changing the protection took too long and NOTHING protects this position at the "
                      "exchange. Check the order list and place a stop.",
                  true);
  }
  switch (job.phase) {
    case ProtectionPhase::TakeOld:
      return take_old(oms, route, job, now_ns);
    case ProtectionPhase::PlaceNew:
    case ProtectionPhase::PutBack: {
      // Both phases wait for the same answer about new_ids and differ only in what follows from
      // it.
      bool pending = false, refused = false, accepted = false;
      for (uint64_t id : job.new_ids) {
        const RouteOrder* o = order_of(route, id);
        // An order missing from the table counts as refused. States not named here, Filled among
        // them, count as accepted.
        if (!o || o->state == S::Cancelled || o->state == S::Refused)
          refused = true;
        else if (o->state == S::Sent || o->state == S::StatusUnknown)
          pending = true;
        else
          accepted = true;
      }
      // Nothing is decided while one order is open. With one leg refused and the other just sent,
      // acting now would miss the second leg, which after_refusal does not cancel in state Sent.
      if (pending) return {};
      const bool back = job.phase == ProtectionPhase::PutBack;
      if (!refused && accepted) {
        if (back)
          return finish(job, label + ": the linked stop and target was refused, so your " + what_of(job) +
                                 " was put back as it was.");
        const bool pair = job.new_protection.side == 1 || job.new_protection.side == 2;
        return finish(job,
                      pair ? label +
                                 ": the stop and the target now rest as one linked pair. When one fills or is "
                                 "cancelled, the other is taken away."
                           : label + ": the other order stays, as a single order.",
                      false, true);
      }
      // The old protection was itself refused. There is no further attempt: the job ends with an
      // alarm.
      if (back) {
        const std::string reason = reason_of(route, job.new_ids, "");
        const std::string suffix = reason.empty() ? "" : " (" + reason + ")";
        alarm_event(route, job, now_ns);
        return finish(job,
                      label + ": the linked stop and target was refused AND your old " + what_of(job) +
                          " could not be put back" + suffix +
                          ". This position has NO protection at the exchange now. Place a stop or close the position.",
                      true);
      }
      return after_refusal(oms, route, job, reason_of(route, job.new_ids, "no reason given"), now_ns);
    }
    case ProtectionPhase::NewRefused:
      for (uint64_t id : job.new_ids) {
        const RouteOrder* o = order_of(route, id);
        // Relies on the states up to StatusUnknown being the unfinished ones. The old protection
        // goes back once none of the new orders is among them.
        if (o && o->state <= S::StatusUnknown) return {};
      }
      return put_back(oms, route, job, "the new order was refused", now_ns);
  }
  return {};
}

// Maps a notice to an order event. With `yields` false the returned New is a mere filler; a "sent"
// notice lands there because append_new has already published that event.
OmsEventKind oms_kind_of(uint8_t kind, bool& yields) {
  yields = true;
  switch (kind) {
    case kLiveEventRefused:
    case kLiveEventCancelled:
    case kLiveEventAbsent:
      return OmsEventKind::Cancelled;
    case kLiveEventFilled:
      return OmsEventKind::TakerFill;
    case kLiveEventChanged:
    case kLiveEventRestated:
      return OmsEventKind::Changed;
    case kLiveEventExpired:
      return OmsEventKind::SystemCancelled;
    case kLiveEventTriggered:
      return OmsEventKind::StopTriggered;
    default:
      yields = false;
      return OmsEventKind::New;
  }
}

}  // namespace

// Has no default case, so a value outside the enum ends in the empty text.
std::string_view protection_phase_text(ProtectionPhase phase) {
  switch (phase) {
    case ProtectionPhase::TakeOld:
      return "Updating protection: taking the old order away first.";
    case ProtectionPhase::PlaceNew:
      return "Updating protection: placing the new order.";
    case ProtectionPhase::NewRefused:
      return "Updating protection: the new order was refused.";
    case ProtectionPhase::PutBack:
      return "Updating protection: putting your order back.";
  }
  return "";
}

// Reads a single order out of the bytes of a PairRequest: quantity at 0, limit at 8, stop at 16,
// then side, type and time in force at 24, 25 and 26. The offsets must match
// protection_from_single, and the named fields of `p` have no meaning in this form.
SingleProtection protection_single(const PairRequest& p) {
  unsigned char raw[sizeof p];
  std::memcpy(raw, &p, sizeof p);
  SingleProtection s;
  std::memcpy(&s.qty, raw, 8);
  std::memcpy(&s.limit_price, raw + 8, 8);
  std::memcpy(&s.stop_price, raw + 16, 8);
  s.side = raw[24];
  s.order_type = raw[25];
  s.time_in_force = raw[26];
  return s;
}

// Packs a single order into a PairRequest so that a job needs one field for both forms. The
// remaining bytes are zeroed.
PairRequest protection_from_single(const SingleProtection& s) {
  unsigned char raw[sizeof(PairRequest)] = {};
  std::memcpy(raw, &s.qty, 8);
  std::memcpy(raw + 8, &s.limit_price, 8);
  std::memcpy(raw + 16, &s.stop_price, 8);
  raw[24] = s.side;
  raw[25] = s.order_type;
  raw[26] = s.time_in_force;
  PairRequest p;
  std::memcpy(&p, raw, sizeof p);
  // Set after the copy as the mark place_new tests. It must lie outside the first 27 bytes, or it
  // would overwrite the packed order.
  p.side = 0;
  return p;
}

void live_route_poll(OmsState& oms, int64_t now_ns) {
  if (!oms.route) return;
  LiveRoute& route = *oms.route;
  // Notices become order events.
  std::vector<LiveEvent> events;
  // Swapping empties the list first, so notices raised by the cancels and orders of this pass wait
  // for the next poll.
  events.swap(route.pending_events);
  std::vector<uint64_t> unprotected;
  for (const LiveEvent& e : events) {
    // Recorded before any filter, so notices that yield no order event are in the history too.
    remember(route, e, now_ns);
    // Collected now and cancelled after the loop, once the events of this batch have been
    // published.
    if (e.kind == kLiveEventEntryUnprotected) unprotected.push_back(e.order_id);
    // A state for every account (0), for another account or for this route's own one: the
    // own account's counts too, so that a kill reported after a reconnect's ready stays.
    if (e.kind == kLiveEventConnection) route.venue_state = e.arg;
    bool yields = false;
    const OmsEventKind kind = oms_kind_of(e.kind, yields);
    if (!yields) continue;
    const RouteOrder* o = order_of(route, e.order_id);
    if (!o) continue;
    OmsEvent ev;
    ev.id = e.order_id;
    ev.kind = kind;
    if (e.kind == kLiveEventFilled) {
      ev.qty = e.v1;
      ev.price = e.v2;
      ev.time = now_ns;
      ev.instrument_id = o->instrument_id;
      ev.side = static_cast<Side>(side_or(o->side, 1));
    }
    const auto owner = route.owner_links.find(e.order_id);
    oms.events.push_back(ev);
    // The snapshot shows the row as it stands now. Two notices for one order in the same batch
    // therefore carry the same filled quantity, while each fill's own size is in its event.
    oms.snapshots.push_back(OmsOrderSnapshot{
        owner == route.owner_links.end() ? 0 : owner->second, o->limit_price, o->stop_price, o->qty, o->filled, 0,
        o->instrument_id, static_cast<OrderType>(upto3_or1(o->order_type)), static_cast<Side>(side_or(o->side, 1))});
  }
  for (uint64_t id : unprotected) (void)route_cancel_order(route, id, now_ns, kCancelBySystem);
  // Protection jobs.
  std::vector<ProtectionJob> jobs;
  // Jobs are moved out so that the list can take new ones while the old ones advance; those are
  // joined on after the loop.
  jobs.swap(route.protection_jobs);
  std::vector<ProtectionJob> running;
  std::vector<ProtectionOutcome> outcomes;
  for (ProtectionJob& job : jobs) {
    Step s = advance(oms, route, job, now_ns);
    if (s.done) {
      s.outcome.done_ns = now_ns;
      outcomes.push_back(std::move(s.outcome));
    } else
      running.push_back(std::move(job));
  }
  for (ProtectionJob& j : route.protection_jobs) running.push_back(std::move(j));  // made during the pass
  route.protection_jobs = std::move(running);
  for (ProtectionOutcome& o : outcomes) {
    if (route.outcome_ring.size() >= kOutcomesKept) route.outcome_ring.pop_front();
    route.outcome_ring.push_back(std::move(o));
  }
  live_route_refresh_positions(oms, now_ns);
}

// The part of an entry that can still add exposure. Legs and reduce-only or protective orders give
// 0. During a change the larger quantity counts: with 5 asked, 8 pending and 2 filled, 6 are left.
int64_t route_order_working_part(const LiveRoute& route, const RouteOrder& o) {
  if (o.account != route.account || static_cast<uint8_t>(o.state) > static_cast<uint8_t>(S::StatusUnknown)) return 0;
  if (o.leg != 0 || (o.flags & (kFlagReduceOnly | kFlagProtective)) != 0) return 0;
  return std::max<int64_t>(std::max(o.qty, o.pending_qty) - o.filled, 0);
}

// Rebuilds the instruments' positions, working quantities and day results from the route's tables
// instead of adjusting them, so repeating the call without new data gives the same figures.
void live_route_refresh_positions(OmsState& oms, int64_t now_ns) {
  if (!oms.route) return;
  const LiveRoute& route = *oms.route;
  struct Working {
    int64_t qty[2] = {0, 0};
    uint32_t count = 0;
  };
  std::vector<Working> working(oms.instruments.size());
  for (const RouteOrder& o : route.route_orders) {
    if (o.account != route.account || static_cast<uint8_t>(o.state) > static_cast<uint8_t>(S::StatusUnknown)) continue;
    const auto slot = oms_instrument_slot(oms, o.instrument_id);
    if (!slot) continue;
    Working& w = working[*slot];
    // The count covers resting orders, protective ones included, while the sums below leave those
    // out but include entries still sent, pending or in doubt. The two need not agree.
    if (o.state == S::Working || o.state == S::PartFilled) w.count += 1;
    const int64_t left = route_order_working_part(route, o);
    if (left == 0) continue;
    int64_t& sum = w.qty[o.side == 2 ? 1 : 0];
    // Parts are positive here, so an overflow can only go upwards and is held at the largest
    // value.
    if (__builtin_add_overflow(sum, left, &sum)) sum = INT64_MAX;
  }
  bool changed = false;
  int64_t total = 0;
  for (size_t i = 0; i < oms.instruments.size(); ++i) {
    OmsInstrument& in = oms.instruments[i];
    // The key joins instrument and account: instrument 3 on account 2 is 3 * 65536 + 2 = 196610.
    // An instrument without an entry takes the default record, so old figures do not linger.
    const auto it = route.positions.find((uint64_t{in.instrument.id} << 16) | route.account);
    const RoutePosition none;
    const RoutePosition& p = it == route.positions.end() ? none : it->second;
    int64_t today = 0;
    // Today's result is the realised money less its value at the start of the day: 1200 less 500
    // gives 700. An overflow is held at the end it ran past, which the sign of the day start
    // tells.
    if (__builtin_sub_overflow(money_from_raw(in.money_scale, p.realised), p.realised_day_start, &today))
      today = p.realised_day_start < 0 ? INT64_MAX : INT64_MIN;
    // A position of unknown cost is held at the mark it is valued at: no open result
    // until a price gives it a cost.
    const i128 cost =
        p.cost_unknown ? static_cast<i128>(p.qty) * (in.has_last_price ? in.last_price : in.last_fill_price) : p.cost;
    // Compared before the fields are overwritten; afterwards the difference would be lost. Working
    // quantities do not count as a change.
    if (p.qty != in.position || cost != in.cost || today != in.realised) changed = true;
    in.position = p.qty;
    in.cost = cost;
    in.realised = today;
    // Without a mark the position is valued at its latest fill, never at 0
    // (which would show its whole value as a loss or a profit).
    if (p.last_price != 0) in.last_fill_price = p.last_price;
    in.working_qty[0] = working[i].qty[0];
    in.working_qty[1] = working[i].qty[1];
    in.working_count = working[i].count;
    // A sum can only overflow when both parts have the same sign, so the sign of `today` tells
    // which limit to hold.
    if (__builtin_add_overflow(total, today, &total)) total = today > 0 ? INT64_MAX : INT64_MIN;
  }
  oms.realised_total = total;
  if (changed) {
    oms.dirty = 1;
    // One changed instrument lists them all. The in_filled_list mark keeps an instrument from
    // being added twice.
    for (uint32_t i = 0; i < oms.instruments.size(); ++i)
      if (!oms.instruments[i].in_filled_list) {
        oms.instruments[i].in_filled_list = 1;
        oms.filled_instruments.push_back(i);
      }
  }
  // Both calls come after the positions and realised_total are written, so they work on this
  // poll's figures.
  oms_roll_if_due(oms, now_ns);
  oms_publish_day_pnl(oms, now_ns);
}

}  // namespace qx::oms::live
