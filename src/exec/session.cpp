#include "exec/session.hpp"

#include <algorithm>
#include <limits>
#include <map>

namespace qx::exec {

namespace {

using oms::live::kFlagCovered;
using oms::live::kFlagProtective;
using oms::live::kFlagUrgent;
using oms::live::RouteCommand;
using oms::live::RouteCommandKind;

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : INT64_MIN;
  return r;
}

AccountSlot& slot_of(ExecSession& s, uint16_t account) {
  return s.accounts[account];
}

const AccountSlot& slot_of(const ExecSession& s, uint16_t account) {
  static const AccountSlot kNone;
  const auto it = s.accounts.find(account);
  return it == s.accounts.end() ? kNone : it->second;
}

OrderCommand leg_of(const RouteCommand& c) {
  OrderCommand l;
  l.kind = static_cast<uint8_t>(c.kind);
  l.client_id[0] = c.key.prefix;
  l.client_id[1] = c.key.seq;
  l.second_client_id[0] = c.key2.prefix;
  l.second_client_id[1] = c.key2.seq;
  l.tag = c.client_order_id;
  l.price = c.limit_price;
  l.stop_price = c.stop_price;
  l.qty = c.qty;
  l.link_id = c.list_id;
  l.instrument = c.instrument_id;
  l.owner = c.account;
  l.side = c.side;
  l.order_type = c.order_type;
  l.time_in_force = c.time_in_force;
  l.flags = c.flags;
  l.child = c.leg;
  l.aux = command_ext16(c);
  return l;
}

// The request that sends a command's order (or pair, or change).
BrokerRequest new_request(const RouteCommand& c) {
  BrokerRequest r;
  r.owner = c.account;
  r.instrument = c.instrument_id;
  r.a = leg_of(c);
  r.ids[0] = c.key.prefix;
  r.ids[1] = c.key.seq;
  if (c.kind == RouteCommandKind::LinkedPair) {
    r.type = RequestType::LinkedPair;
    r.b = r.a;
    r.b.client_id[0] = c.key2.prefix;
    r.b.client_id[1] = c.key2.seq;
    r.b.second_client_id[0] = r.b.second_client_id[1] = 0;
    r.b.tag = c.client_order_id + 1;
    r.b.price = c.target_price();
    r.b.stop_price = 0;
    r.b.order_type = 1;
    r.b.child = 2;
  } else if (c.kind == RouteCommandKind::Replace) {
    r.type = RequestType::Replace;
  } else {
    r.type = RequestType::New;
  }
  return r;
}

BrokerRequest cancel_request(const MirrorOrder& o, bool urgent) {
  BrokerRequest r;
  r.type = RequestType::Cancel;
  r.owner = o.account;
  r.instrument = o.instrument;
  r.ids[0] = o.venue_key[0];
  r.ids[1] = o.venue_key[1];
  r.ids[2] = static_cast<uint64_t>(o.venue_order_id);
  r.a.client_id[0] = o.venue_key[0];
  r.a.client_id[1] = o.venue_key[1];
  r.a.tag = o.order_id;
  r.a.owner = o.account;
  r.a.instrument = o.instrument;
  r.a.flags = urgent ? kFlagUrgent : 0;
  return r;
}

// A report about one order made on this side.
ExecReport order_report(const ExecSession& s, const MirrorOrder& o, ExecReportKind kind, uint16_t code) {
  ExecReport r = exec_report_local(kind, s.config.session_id, o.account, code);
  r.venue_key[0] = o.venue_key[0];
  r.venue_key[1] = o.venue_key[1];
  r.order_id = o.order_id;
  r.instrument = o.instrument;
  r.price = o.price;
  r.qty = o.qty;
  r.side = o.side;
  r.leg = o.leg;
  r.ext16 = o.ext16;
  return r;
}

ExecReport command_reject(const ExecSession& s, const RouteCommand& c, uint16_t code) {
  return command_report(c, ExecReportKind::LocalReject, s.config.session_id, code);
}

// The target leg of a linked pair as a command of its own: it has its own
// key, and the live side tracks it as an order of its own.
RouteCommand target_leg(const RouteCommand& c) {
  RouteCommand target = c;
  target.key = c.key2;
  target.key2 = {};
  target.client_order_id = c.client_order_id + 1;
  target.limit_price = c.target_price();
  target.stop_price = 0;
  target.order_type = 1;
  target.leg = 2;
  return target;
}

// A refused command ends every order it carries: a linked pair's two legs
// each get their report, or the live side would wait for the other for good.
void reject_command(ExecSession& s, const RouteCommand& c, uint16_t code) {
  s.reports.push_back(command_report(c, ExecReportKind::LocalReject, s.config.session_id, code));
  if (c.kind == RouteCommandKind::LinkedPair)
    s.reports.push_back(command_report(target_leg(c), ExecReportKind::LocalReject, s.config.session_id, code));
}

// The mirror has no room for the command: the mirror's own refusal, counted there,
// with the target leg's report for a linked pair as above.
void refuse_in_mirror(ExecSession& s, const RouteCommand& c) {
  make_local_reject(s.mirror, c, s.config.session_id, s.reports);
  if (c.kind == RouteCommandKind::LinkedPair)
    s.reports.push_back(
        command_report(target_leg(c), ExecReportKind::LocalReject, s.config.session_id, kLocalRejectMirror));
}

std::optional<uint32_t> find_by_key(const ExecSession& s, uint64_t a, uint64_t b) {
  if (a == 0 && b == 0) return std::nullopt;
  const auto it = s.mirror.by_key.find(MirrorKey{a, b});
  if (it == s.mirror.by_key.end()) return std::nullopt;
  return it->second;
}

int64_t position_qty(const ExecSession& s, uint32_t instrument, uint16_t account) {
  const MirrorPosition* p = mirror_position(s.mirror, instrument, account);
  return p ? p->qty : 0;
}

// A killed account sends only urgent or protective orders that reduce its
// position without turning it; any other account sends everything.
bool killed_may_send(const ExecSession& s, const RouteCommand& c) {
  if (!session_account_killed(s, c.account)) return true;
  const int64_t q = c.side == 2 ? -c.qty : c.qty;
  const int64_t p = position_qty(s, c.instrument_id, c.account);
  const bool reduces = p != 0 && ((p > 0) != (q > 0)) && (p < 0 ? -p : p) >= (q < 0 ? -q : q);
  return (c.flags & (kFlagUrgent | kFlagProtective)) != 0 && reduces;
}

bool snapshot_pending(const ExecSession& s, uint16_t account) {
  return slot_of(s, account).snapshot_purpose != kSnapNone;
}

bool closeout_active_for(const ExecSession& s, uint16_t account, const CloseOut* except = nullptr) {
  for (const CloseOut& c : s.closeouts)
    if (&c != except && c.active && c.account == account) return true;
  return false;
}

// Orders without a broker number yet cannot be cancelled by it: they are
// cancelled as soon as the broker names them.
bool cancel_must_wait(const MirrorOrder& o) {
  return (o.state == MirrorState::PendingNew || o.state == MirrorState::PendingReplace ||
          o.state == MirrorState::Unknown) &&
         o.venue_order_id == 0;
}

void kill_check(ExecSession& s, uint16_t account, int64_t now_ns) {
  AccountState& k = slot_of(s, account).state;
  if (!k.kill_active || k.check_requested || k.kill_confirmed || !session_connected(s)) return;
  if (now_ns < k.kill_deadline_ns && (k.kill_pending != 0 || closeout_active_for(s, account))) return;
  if (snapshot_pending(s, account)) return;
  k.check_requested = 1;
  request_snapshot(s, account, kSnapCheck, now_ns);
}

void kill_count_down(ExecSession& s, MirrorOrder& o) {
  if (!(o.flags & kMirrorInKill)) return;
  AccountState& k = slot_of(s, o.account).state;
  if (k.kill_pending > 0) k.kill_pending -= 1;
}

// Orders an account's kill takes: all of them when it takes protection too,
// else all but the stops and targets that still cover the position; others'
// orders only when asked.
void kill_collect(const ExecSession& s, uint16_t account, std::vector<uint32_t>& out) {
  const AccountState& k = slot_of(s, account).state;
  std::vector<uint32_t> all;
  mirror_collect_orders(s.mirror, account, 0, all);
  // Protection already counted per (instrument, side), in the mirror's order.
  std::map<std::pair<uint32_t, uint8_t>, int64_t> covered;
  for (uint32_t slot : all) {
    const MirrorOrder& o = s.mirror.orders[slot];
    if ((o.flags & kMirrorForeign) && !k.kill_foreign) continue;
    const bool protective = (o.cmd_flags & kFlagProtective) || o.leg != 0 || o.order_type == 2 || o.order_type == 3;
    if (protective && !k.kill_protective && !(o.flags & kMirrorForeign)) {
      const int64_t p = position_qty(s, o.instrument, o.account);
      const uint8_t closing = p < 0 ? 1 : 2;
      if (p != 0 && o.side == closing) {
        int64_t& before = covered[{o.instrument, o.side}];
        const int64_t remaining = std::max<int64_t>(std::max(o.qty, o.pending_qty) - o.cum_qty, 0);
        const int64_t size = p < 0 ? -p : p;
        const bool covers = size >= sat_add(remaining, before);
        before = sat_add(before, remaining);
        if (covers) continue;
      }
    }
    out.push_back(slot);
  }
}

void reconcile(ExecSession& s, uint16_t account, uint8_t purpose, int64_t requested_ns, int64_t now_ns,
               std::vector<ExecReport>& out) {
  OrderMirror& m = s.mirror;
  std::vector<uint32_t> missed;
  for (uint32_t slot : m.live) {
    MirrorOrder& o = m.orders[slot];
    if (!mirror_state_live(o.state) || o.account != account || (o.flags & kMirrorInSnapshot)) continue;
    if (o.snapshot_misses < 255) o.snapshot_misses += 1;
    missed.push_back(slot);
  }
  for (uint32_t slot : missed) {
    MirrorOrder& o = m.orders[slot];
    if (o.flags & kMirrorHeld) {
      // A leg waits for its entry: it ends only when the entry ended unfilled.
      for (const MirrorOrder& e : m.orders)
        if (e.list_id == o.list_id && o.list_id != 0 && e.leg == 0 && e.state == MirrorState::Done && e.cum_qty == 0 &&
            e.account == o.account) {
          o.pending_qty = 0;
          o.created_ns = 0;
          mirror_finish(m, slot);
          break;
        }
      continue;
    }
    if (o.state == MirrorState::PendingNew || o.state == MirrorState::Unknown) {
      if (sat_add(o.created_ns, s.config.grace_ns) < requested_ns) {
        ExecReport r = order_report(s, o, ExecReportKind::Rejected, kRejectedAbsent);
        r.event_ns = requested_ns;
        kill_count_down(s, o);
        mirror_apply(m, r, now_ns);
        s.counters.absent += 1;
        out.push_back(r);
      } else {
        mirror_apply(m, order_report(s, o, ExecReportKind::StatusUnknown, kUnknownNewOrChange), now_ns);
      }
    } else if (o.state == MirrorState::Working || o.state == MirrorState::PendingCancel ||
               o.state == MirrorState::PendingReplace) {
      if (o.snapshot_misses > 1 && sat_add(o.contact_ns, s.config.grace_ns) < requested_ns) {
        // The broker no longer lists it. The live side follows the same
        // snapshots and ends the order there by its own count of misses.
        kill_count_down(s, o);
        mirror_finish(m, slot);
        s.counters.silent_finishes += 1;
      }
    }
  }
  AccountSlot& a = slot_of(s, account);
  if (purpose == kSnapStartup) {
    if (s.startup_pending > 0) s.startup_pending -= 1;
    if (s.startup_pending == 0 && s.connection == kVenueSyncing) {
      s.connection = kVenueReady;
      out.push_back(exec_report_local(ExecReportKind::VenueState, s.config.session_id, 0, kVenueReady));
      for (uint16_t acc : s.config.accounts)
        if (session_account_killed(s, acc))
          out.push_back(exec_report_local(ExecReportKind::VenueState, s.config.session_id, acc, kVenueKilled));
      drain_outbox(s, now_ns);
    }
  } else if (purpose == kSnapCheck) {
    AccountState& k = a.state;
    k.check_requested = 0;
    std::vector<uint32_t> left;
    kill_collect(s, account, left);
    if (!left.empty() || closeout_active_for(s, account)) {
      uint16_t code = 0;
      if (now_ns - k.kill_started_ns >= s.config.kill_confirm_ns && !k.kill_timeout_sent) {
        code = kKillDoneTimedOut;
        k.kill_timeout_sent = 1;
      }
      ExecReport r = exec_report_local(ExecReportKind::KillDone, s.config.session_id, account, code);
      r.qty = static_cast<int64_t>(left.size());
      r.event_ns = requested_ns;
      out.push_back(r);
      for (uint32_t slot : left) {
        MirrorOrder& o = m.orders[slot];
        o.flags |= kMirrorInKill;
        if (cancel_must_wait(o)) {
          o.flags |= kMirrorCancelWanted;
        } else {
          o.flags &= ~kMirrorCancelSent;
          request_cancel(s, slot, true, now_ns);
        }
      }
      k.kill_pending = static_cast<uint32_t>(left.size());
      k.kill_deadline_ns = sat_add(now_ns, s.config.kill_recheck_ns);
    } else {
      k.kill_confirmed = 1;
      k.kill_pending = 0;
      ExecReport r = exec_report_local(ExecReportKind::KillDone, s.config.session_id, account, 0);
      r.qty = 0;
      r.event_ns = requested_ns;
      out.push_back(r);
    }
  }
  std::vector<uint32_t> live;
  mirror_collect_orders(m, account, 0, live);
  for (uint32_t slot : live) {
    const MirrorOrder& o = m.orders[slot];
    if ((o.flags & kMirrorCancelWanted) && !(o.flags & kMirrorCancelSent) && o.state != MirrorState::Queued &&
        o.venue_order_id != 0)
      request_cancel(s, slot, true, now_ns);
  }
  for (size_t i = 0; i < s.closeouts.size(); ++i)
    if (s.closeouts[i].active && s.closeouts[i].account == account)
      closeout_step(s, s.closeouts[i].instrument, account, now_ns);
}

bool wrong_echo(const MirrorOrder& o, const ExecReport& r) {
  if (r.kind != ExecReportKind::New && r.kind != ExecReportKind::PartialFill) return false;
  if (r.kind != ExecReportKind::New || r.qty <= 0 || (o.flags & kMirrorForeign)) return false;
  const bool priced = o.order_type != 0 && r.price != o.price;
  if (r.qty == o.qty) return priced;
  return !(o.flags & kMirrorBrokerQtyWins) || priced;
}

}  // namespace

void bucket_refill(TokenBucket& b, int64_t now_ns) {
  if (now_ns > b.refilled_ns) {
    int64_t add;
    if (__builtin_mul_overflow(now_ns - b.refilled_ns, static_cast<int64_t>(b.refill), &add))
      add = std::numeric_limits<int64_t>::max();
    b.tokens = std::min(sat_add(b.tokens, add), b.capacity);
  }
  b.refilled_ns = std::max(b.refilled_ns, now_ns);
}

bool bucket_take(TokenBucket& b, int64_t reserve) {
  if (b.tokens - kTokenCost < reserve) return false;
  b.tokens -= kTokenCost;
  return true;
}

namespace {

// Refuses a command on this side, counted.
void refuse_command(ExecSession& s, const RouteCommand& c, uint16_t code) {
  s.counters.local_rejects += 1;
  reject_command(s, c, code);
}

// Takes a request token that leaves `reserve`; without one the command is refused for want of budget.
bool take_token_or_refuse(ExecSession& s, const RouteCommand& c, int64_t reserve, int64_t now_ns) {
  bucket_refill(s.bucket, now_ns);
  if (bucket_take(s.bucket, reserve)) return true;
  s.counters.bucket_refusals += 1;
  refuse_command(s, c, kLocalRejectNoBudget);
  return false;
}

}  // namespace

bool kill_record_killed(const KillRecord& k, uint16_t owner) {
  return owner < 64 && ((k.mask.load(std::memory_order_acquire) >> owner) & 1) != 0;
}

void kill_record_set(KillRecord& k, uint16_t owner, bool killed) {
  if (owner < 64) {
    const uint64_t bit = uint64_t{1} << owner;
    if (killed)
      k.mask.fetch_or(bit, std::memory_order_acq_rel);
    else
      k.mask.fetch_and(~bit, std::memory_order_acq_rel);
  }
  k.changes.fetch_add(1, std::memory_order_acq_rel);
}

ExecSession exec_session_new(const SessionConfig& config, std::shared_ptr<std::atomic<uint64_t>> kill_mask) {
  ExecSession s;
  s.config = config;
  s.mirror = mirror_new(config.max_orders);
  const int64_t burst = std::max<int64_t>(config.burst, 1);
  s.bucket.capacity = burst * kTokenCost;
  s.bucket.tokens = s.bucket.capacity;
  s.bucket.refill = config.rate_per_s;
  const int64_t cancel_pct = std::min<int64_t>(config.cancel_headroom_pct, 100);
  s.bucket.new_reserve = (std::min<int64_t>(config.new_headroom_pct, 100) + cancel_pct) * burst * 10'000'000;
  s.bucket.cancel_reserve = cancel_pct * burst * 10'000'000;
  s.kill_mask = std::move(kill_mask);
  s.requests.reserve(1024);
  s.reports.reserve(256);
  return s;
}

bool session_connected(const ExecSession& s) {
  return s.connection == 4 || s.connection == 5;
}

bool session_account_killed(const ExecSession& s, uint16_t account) {
  return account < 64 && s.kill_mask && ((s.kill_mask->load(std::memory_order_acquire) >> account) & 1) != 0;
}

void session_start_sync(ExecSession& s, int64_t now_ns) {
  s.connection = kVenueSyncing;
  s.startup_pending = 0;
  for (uint16_t a : s.config.accounts) {
    const uint8_t before = slot_of(s, a).snapshot_purpose;
    request_snapshot(s, a, kSnapStartup, now_ns);
    if (before == kSnapNone && slot_of(s, a).snapshot_purpose == kSnapStartup) s.startup_pending += 1;
  }
  s.reports.push_back(exec_report_local(ExecReportKind::VenueState, s.config.session_id, 0, kVenueSyncing));
  // Nothing to wait for: ready at once, and the live side hears both steps.
  if (s.startup_pending == 0) {
    s.connection = kVenueReady;
    s.reports.push_back(exec_report_local(ExecReportKind::VenueState, s.config.session_id, 0, kVenueReady));
  }
}

void session_handle_command(ExecSession& s, const RouteCommand& c, int64_t now_ns) {
  const auto kind = static_cast<uint8_t>(c.kind);
  // An owner of 64 or more is never killed: the order gate and the hub let
  // its orders through, so its kill cancels nothing here either.
  if ((kind == kCommandKill || kind == kCommandUnkill) && c.account >= 64) return;
  if (kind == kCommandKill) {
    // The account's route is told "killed" by every press so it stops sending at once.
    s.reports.push_back(exec_report_local(ExecReportKind::VenueState, s.config.session_id, c.account, kVenueKilled));
    // A kill that asks to flatten carries it in the command's list id.
    session_kill(s, c.account, c.qty, c.list_id != 0, now_ns);
    // The kill switch's "close positions" mode: the account's open positions
    // are closed out too, on the first 64 instruments its orders name.
    if (c.qty != kKillModeCancelEntries && c.qty != kKillModeCancelEverything) {
      std::vector<uint32_t> named;
      for (const MirrorOrder& o : s.mirror.orders) {
        if (named.size() == 64) break;
        if (o.state == MirrorState::Empty || o.account != c.account) continue;
        if (std::find(named.begin(), named.end(), o.instrument) == named.end()) named.push_back(o.instrument);
      }
      // An urgent press closes out urgently: its cancels and closing orders
      // go down to the last token.
      const uint8_t mode = (c.flags & kFlagUrgent) != 0 ? 1 : 0;
      for (const uint32_t instrument : named)
        if (position_qty(s, instrument, c.account) != 0) closeout_start(s, instrument, c.account, mode, 0, 0, now_ns);
    }
    return;
  }
  if (kind == kCommandUnkill) {
    slot_of(s, c.account).state = AccountState{};
    // Its kill had told the account's route "killed" in place of the
    // connection's state: tell it the state again, or it stays shut.
    // While the kill mask still holds the account, it stays killed there.
    const uint16_t state = session_account_killed(s, c.account) ? kVenueKilled : s.connection;
    s.reports.push_back(exec_report_local(ExecReportKind::VenueState, s.config.session_id, c.account, state));
    return;
  }
  if (kind == kCommandSnapshot) {
    // Asked for: the snapshot reads the broker's orders back, nothing more
    // (a kill's check would cancel what it finds).
    request_snapshot(s, c.account, kSnapUnknown, now_ns);
    return;
  }
  if (kind == kCommandStatus) {
    // Asked whatever the connection's state: the answer is the broker's own.
    s.counters.status_requests += 1;
    BrokerRequest r;
    r.type = RequestType::Status;
    r.owner = c.account;
    r.instrument = c.instrument_id;
    r.ids[0] = c.key.prefix;
    r.ids[1] = c.key.seq;
    s.requests.push_back(r);
    return;
  }
  if (kind == kCommandPassThrough) {
    // Handed on untouched, only to a broker that takes it.
    if (!(s.config.broker_options & kOptionTakesPassThrough)) {
      s.reports.push_back(command_reject(s, c, 11));
      return;
    }
    BrokerRequest r = new_request(c);
    r.type = RequestType::PassThrough;
    s.requests.push_back(r);
    return;
  }
  if (kind == kCommandCancelAll) {
    std::vector<uint32_t> live;
    mirror_collect_orders(s.mirror, c.account, c.instrument_id, live);
    if (!(s.config.broker_options & kOptionTakesCancelAll)) {
      for (const uint32_t slot : live) request_cancel(s, slot, (c.flags & kFlagUrgent) != 0, now_ns);
      return;
    }
    // One request takes them all at the broker; an order that never left
    // this side is simply taken off the queue.
    for (const uint32_t slot : live) {
      MirrorOrder& o = s.mirror.orders[slot];
      if (o.state == MirrorState::Queued) {
        request_cancel(s, slot, true, now_ns);
        continue;
      }
      if (o.state != MirrorState::Unknown) o.state = MirrorState::PendingCancel;
      o.flags |= kMirrorCancelSent;
      o.deadline_ns = sat_add(now_ns, s.config.cancel_timeout_ns);
      o.updated_ns = now_ns;
    }
    BrokerRequest r;
    r.type = RequestType::CancelAll;
    r.owner = c.account;
    r.instrument = c.instrument_id;
    s.requests.push_back(r);
    return;
  }
  switch (c.kind) {
    case RouteCommandKind::Cancel: {
      const auto slot = find_by_key(s, c.key.prefix, c.key.seq);
      if (!slot) {
        s.reports.push_back(command_reject(s, c, kRefusedUnknownId));
        s.reports.back().kind = ExecReportKind::CancelRejected;
        return;
      }
      const MirrorOrder& o = s.mirror.orders[*slot];
      if (!mirror_state_live(o.state)) {
        s.reports.push_back(command_reject(s, c, kRefusedClosed));
        s.reports.back().kind = ExecReportKind::CancelRejected;
        return;
      }
      // Sent at once even before the broker acknowledged the order: the
      // broker knows it by our key, and it has the order already (requests
      // reach it in the order they were made).
      const size_t before = s.reports.size();
      request_cancel(s, *slot, (c.flags & kFlagUrgent) != 0, now_ns);
      // A cancel answered here carries the price it was asked with.
      for (size_t i = before; i < s.reports.size(); ++i)
        if (s.reports[i].venue_key[0] == c.key.prefix && s.reports[i].venue_key[1] == c.key.seq)
          s.reports[i].price = c.limit_price;
      return;
    }
    case RouteCommandKind::Replace: {
      const auto refuse_change = [&](uint16_t code) {
        s.reports.push_back(command_reject(s, c, code));
        s.reports.back().kind = ExecReportKind::ReplaceRejected;
      };
      const auto slot = find_by_key(s, c.key2.prefix, c.key2.seq);
      if (!slot) {
        refuse_change(kRefusedUnknownId);
        return;
      }
      const MirrorOrder& o = s.mirror.orders[*slot];
      // Only an order the broker has can change; one still waiting here cannot.
      if (!mirror_state_live(o.state) || o.state == MirrorState::Queued) {
        refuse_change(kRefusedClosed);
        return;
      }
      // A killed account may shrink its orders, and move its stops and targets, but not grow them.
      const bool protective = (c.flags & kFlagProtective) != 0;
      if (session_account_killed(s, c.account) && c.qty > o.qty && !protective) {
        refuse_command(s, c, kLocalRejectKilled);
        return;
      }
      if (!session_connected(s)) {
        refuse_command(s, c, kLocalRejectNotReady);
        return;
      }
      if (!take_token_or_refuse(s, c, protective ? 0 : s.bucket.new_reserve, now_ns)) return;
      const bool new_id = (s.config.broker_options & kOptionReplaceAdoptsId) != 0;
      if (!mirror_mark_change(s.mirror, c, new_id, now_ns, sat_add(now_ns, s.config.ack_timeout_ns))) {
        refuse_change(kRefusedClosed);
        return;
      }
      s.requests.push_back(new_request(c));
      return;
    }
    case RouteCommandKind::New:
    case RouteCommandKind::EntryWithLegs:
    case RouteCommandKind::AttachedLeg:
    case RouteCommandKind::LinkedPair:
    case RouteCommandKind::CloseOut:
      break;
    default:
      s.reports.push_back(command_reject(s, c, 11));
      return;
  }
  if (s.wrong_echo.contains({c.account, c.instrument_id})) {
    s.counters.local_rejects += 1;
    reject_command(s, c, 10);
    return;
  }
  if (c.kind == RouteCommandKind::CloseOut) {
    closeout_start(s, c.instrument_id, c.account, static_cast<uint8_t>((c.flags >> 4) & 3), c.owner, 0, now_ns);
    return;
  }
  // Refused at once rather than queued: a killed account's order that adds
  // exposure, and a plain new order while the connection is not ready (it
  // would go out at some later moment the trader did not choose).
  // A killed account places no stop-and-target pair at all: a pair opens no
  // position, but either leg alone could once the other has gone.
  if (!killed_may_send(s, c) || (c.kind == RouteCommandKind::LinkedPair && session_account_killed(s, c.account))) {
    refuse_command(s, c, kLocalRejectKilled);
    return;
  }
  const bool priority = (c.flags & (kFlagUrgent | kFlagCovered | kFlagProtective)) != 0;
  const bool plain_new = !priority && (c.kind == RouteCommandKind::New || c.kind == RouteCommandKind::EntryWithLegs);
  const bool pair = c.kind == RouteCommandKind::LinkedPair;
  if (!session_connected(s) && (plain_new || pair)) {
    refuse_command(s, c, kLocalRejectNotReady);
    return;
  }
  if (session_connected(s) && pair && !(s.config.broker_options & kOptionTakesLinkedPairs)) {
    s.reports.push_back(command_reject(s, c, 11));
    s.reports.push_back(command_reject(s, target_leg(c), 11));
    return;
  }
  if (session_connected(s) && (plain_new || pair || c.kind == RouteCommandKind::AttachedLeg)) {
    // Sent at once or refused at once: a plain order that has to wait for
    // budget would go out at some later moment the trader did not choose. A
    // stop or target held for its entry costs no budget; a pair goes down to
    // the last token.
    if (c.kind != RouteCommandKind::AttachedLeg && !take_token_or_refuse(s, c, pair ? 0 : s.bucket.new_reserve, now_ns))
      return;
    // A token taken before the mirror refuses the order is not given back.
    const int64_t deadline = c.kind == RouteCommandKind::AttachedLeg ? 0 : sat_add(now_ns, s.config.ack_timeout_ns);
    const auto slot = mirror_insert(s.mirror, c, MirrorState::PendingNew, now_ns, deadline);
    if (!slot) {
      refuse_in_mirror(s, c);
      return;
    }
    if (pair && !mirror_insert(s.mirror, target_leg(c), MirrorState::PendingNew, now_ns, deadline)) {
      mirror_finish(s.mirror, *slot);
      refuse_in_mirror(s, c);
      return;
    }
    s.requests.push_back(new_request(c));
    return;
  }
  const auto slot = mirror_insert(s.mirror, c, MirrorState::Queued, now_ns, 0);
  if (!slot) {
    refuse_in_mirror(s, c);
    return;
  }
  if (c.kind == RouteCommandKind::LinkedPair) {
    if (!mirror_insert(s.mirror, target_leg(c), MirrorState::Queued, now_ns, 0)) {
      mirror_finish(s.mirror, *slot);
      refuse_in_mirror(s, c);
      return;
    }
  }
  s.outbox.push_back(c);
  s.counters.queued += 1;
  drain_outbox(s, now_ns);
}

void session_kill(ExecSession& s, uint16_t account, int64_t level, bool foreign, int64_t now_ns) {
  AccountState& k = slot_of(s, account).state;
  const uint8_t lvl = level == kKillModeCancelEntries ? 0 : level == kKillModeCancelEverything ? 1 : 2;
  const bool fresh = !k.kill_active;
  if (fresh) {
    k = AccountState{};
    k.kill_active = 1;
    k.kill_started_ns = now_ns;
  }
  // Only a press that asks for more than the kill under way arms it again:
  // it then has to be confirmed anew, but it is still the kill that began
  // at the first press, whose start the unconfirmed-cancel alert counts from.
  if (fresh || lvl > k.kill_level || (foreign && !k.kill_foreign)) {
    k.kill_level = std::max(k.kill_level, lvl);
    // "Cancel entries" spares stops and targets; the other modes take them too.
    k.kill_protective = k.kill_level != 0;
    k.kill_foreign |= foreign;
    k.kill_confirmed = 0;
  }
  k.kill_deadline_ns = sat_add(now_ns, s.config.kill_recheck_ns);
  // Orders still waiting here are refused as the kill's, all but the stops
  // and targets that protect a position; cancels waiting for budget stay.
  for (auto it = s.outbox.begin(); it != s.outbox.end();) {
    const RouteCommand q = *it;
    if (q.account != account || q.kind == RouteCommandKind::Cancel || (q.flags & kFlagProtective)) {
      ++it;
      continue;
    }
    it = s.outbox.erase(it);
    for (const auto& key : {q.key, q.kind == RouteCommandKind::LinkedPair ? q.key2 : oms::live::VenueKey{}})
      if (const auto slot = find_by_key(s, key.prefix, key.seq)) mirror_finish(s.mirror, *slot);
    refuse_command(s, q, kLocalRejectKilled);
  }
  std::vector<uint32_t> orders;
  kill_collect(s, account, orders);
  // A kill that flattens, beyond cancelling entries only, takes the account's
  // orders at a broker that cancels all at once with a single request.
  const bool mass = foreign && level != 0 && (s.config.broker_options & kOptionTakesCancelAll) != 0;
  for (uint32_t slot : orders) {
    MirrorOrder& o = s.mirror.orders[slot];
    // An order an earlier press of this kill swept is counted once.
    const bool counted = fresh || !(o.flags & kMirrorInKill);
    o.flags |= kMirrorInKill;
    if (o.state == MirrorState::Queued) {
      request_cancel(s, slot, true, now_ns);
      continue;
    }
    if (counted) k.kill_pending += 1;
    if (mass && o.venue_order_id != 0) {
      if (o.state != MirrorState::Unknown) o.state = MirrorState::PendingCancel;
      o.flags |= kMirrorCancelSent;
      o.deadline_ns = sat_add(now_ns, s.config.cancel_timeout_ns);
      o.updated_ns = now_ns;
    } else if (cancel_must_wait(o)) {
      o.flags |= kMirrorCancelWanted;
    } else {
      request_cancel(s, slot, true, now_ns);
    }
  }
  if (mass) {
    BrokerRequest r;
    r.type = RequestType::CancelAll;
    r.owner = account;
    s.requests.push_back(r);
  }
  kill_check(s, account, now_ns);
}

void request_snapshot(ExecSession& s, uint16_t account, uint8_t purpose, int64_t now_ns) {
  AccountSlot& a = slot_of(s, account);
  if (purpose != kSnapStartup) {
    if (!session_connected(s)) return;
    if (a.snapshot_purpose != kSnapNone) {
      if (purpose == kSnapCheck) {
        a.snapshot_purpose = kSnapCheck;
        a.state.check_requested = 1;
      }
      return;
    }
  } else if (a.snapshot_purpose != kSnapNone) {
    return;
  }
  a.snapshot_purpose = purpose;
  a.snapshot_requested_ns = now_ns;
  s.counters.snapshots += 1;
  std::vector<uint32_t> live;
  mirror_collect_orders(s.mirror, account, 0, live);
  for (uint32_t slot : live) s.mirror.orders[slot].flags &= ~kMirrorInSnapshot;
  const int64_t since = s.last_fill_ns == INT64_MIN ? 0 : sat_add(s.last_fill_ns, -s.config.fills_lookback_ns);
  BrokerRequest r;
  r.type = RequestType::Snapshot;
  r.owner = account;
  r.ids[0] = static_cast<uint64_t>(now_ns);
  r.ids[1] = static_cast<uint64_t>(since);
  s.requests.push_back(r);
}

void request_cancel(ExecSession& s, uint32_t slot, bool urgent, int64_t now_ns) {
  MirrorOrder& o = s.mirror.orders[slot];
  if (o.state == MirrorState::Queued) {
    // Never sent: taking its command off the queue is the whole cancel, so a
    // cancel can never reach the broker ahead of its order. A linked pair
    // leaves the queue whole, whichever leg was named: both legs end.
    const auto is = [&](const oms::live::VenueKey& k) { return k.prefix == o.venue_key[0] && k.seq == o.venue_key[1]; };
    const auto it = std::find_if(s.outbox.begin(), s.outbox.end(), [&](const RouteCommand& c) {
      return c.kind != RouteCommandKind::Cancel &&
             (is(c.key) || (c.kind == RouteCommandKind::LinkedPair && is(c.key2)));
    });
    std::vector<uint32_t> ended = {slot};
    if (it != s.outbox.end()) {
      if (it->kind == RouteCommandKind::LinkedPair)
        for (const auto& k : {it->key, it->key2})
          if (const auto other = find_by_key(s, k.prefix, k.seq); other && *other != slot) ended.push_back(*other);
      s.outbox.erase(it);
    }
    for (const uint32_t e : ended) {
      if (s.mirror.orders[e].state != MirrorState::Queued) continue;
      mirror_finish(s.mirror, e);
      // The live side asked for the cancel and must hear that it is done, or
      // its order would wait for an answer the broker will never give.
      ExecReport done = order_report(s, s.mirror.orders[e], ExecReportKind::Canceled, 0);
      done.cum_qty = s.mirror.orders[e].cum_qty;
      done.leaves_qty = 0;
      s.reports.push_back(done);
    }
    return;
  }
  if (!mirror_state_live(o.state) || (o.flags & kMirrorCancelSent)) return;
  const auto mark = [&](int64_t deadline) {
    if (o.state != MirrorState::Unknown) o.state = MirrorState::PendingCancel;
    o.flags |= kMirrorCancelSent;
    o.deadline_ns = deadline;
    o.updated_ns = now_ns;
  };
  if (session_connected(s)) {
    bucket_refill(s.bucket, now_ns);
    if (bucket_take(s.bucket, urgent ? 0 : s.bucket.cancel_reserve)) {
      mark(sat_add(now_ns, s.config.cancel_timeout_ns));
      if (urgent) s.counters.urgent_cancels += 1;
      s.requests.push_back(cancel_request(o, urgent));
      return;
    }
    s.counters.bucket_refusals += 1;
  }
  mark(0);
  RouteCommand c;
  c.key = {o.venue_key[0], o.venue_key[1]};
  c.client_order_id = o.order_id;
  c.instrument_id = o.instrument;
  c.account = o.account;
  c.kind = RouteCommandKind::Cancel;
  c.flags = urgent ? kFlagUrgent : 0;
  s.outbox.push_back(c);
  s.counters.queued += 1;
}

void drain_outbox(ExecSession& s, int64_t now_ns) {
  if (!session_connected(s)) return;
  for (const bool cancels : {true, false}) {
    for (auto it = s.outbox.begin(); it != s.outbox.end();) {
      const RouteCommand c = *it;
      const bool is_cancel = c.kind == RouteCommandKind::Cancel;
      if (is_cancel != cancels) {
        ++it;
        continue;
      }
      const bool plain = !is_cancel && !(c.flags & (kFlagUrgent | kFlagCovered | kFlagProtective));
      int64_t reserve = 0;
      if (!(c.flags & kFlagUrgent)) reserve = is_cancel ? s.bucket.cancel_reserve : (plain ? s.bucket.new_reserve : 0);
      bucket_refill(s.bucket, now_ns);
      if (!bucket_take(s.bucket, reserve)) {
        (plain ? s.counters.held_by_headroom : s.counters.bucket_refusals) += 1;
        return;  // later commands wait their turn
      }
      it = s.outbox.erase(it);
      const auto slot = find_by_key(s, c.key.prefix, c.key.seq);
      if (!slot) continue;
      MirrorOrder& o = s.mirror.orders[*slot];
      if (is_cancel) {
        if (!mirror_state_live(o.state)) continue;
        if (o.state != MirrorState::Unknown) o.state = MirrorState::PendingCancel;
        o.flags |= kMirrorCancelSent;
        o.deadline_ns = sat_add(now_ns, s.config.cancel_timeout_ns);
        o.updated_ns = now_ns;
        s.requests.push_back(cancel_request(o, (c.flags & kFlagUrgent) != 0));
        continue;
      }
      if (o.state != MirrorState::Queued) continue;
      if (!killed_may_send(s, c)) {
        mirror_finish(s.mirror, *slot);
        if (c.kind == RouteCommandKind::LinkedPair)
          if (const auto t = find_by_key(s, c.key2.prefix, c.key2.seq)) mirror_finish(s.mirror, *t);
        s.counters.local_rejects += 1;
        reject_command(s, c, kLocalRejectKilled);
        continue;
      }
      const int64_t deadline = c.kind == RouteCommandKind::AttachedLeg ? 0 : sat_add(now_ns, s.config.ack_timeout_ns);
      o.state = MirrorState::PendingNew;
      o.created_ns = now_ns;
      o.deadline_ns = deadline;
      if (c.kind == RouteCommandKind::LinkedPair)
        if (const auto t = find_by_key(s, c.key2.prefix, c.key2.seq)) {
          MirrorOrder& target = s.mirror.orders[*t];
          target.state = MirrorState::PendingNew;
          target.created_ns = now_ns;
          target.deadline_ns = deadline;
        }
      if (c.flags & kFlagCovered) s.counters.covered_sent += 1;
      s.requests.push_back(new_request(c));
    }
  }
}

uint16_t closeout_flags(uint8_t mode, uint32_t extra) {
  // The base, the mode in sixteens and the low byte of the extra word, added:
  // a flatten's mode 2 marks its closing order reduce-only (0x40).
  return static_cast<uint16_t>(kCloseOutFlags + 16u * mode + (extra & 0xFF));
}

void closeout_start(ExecSession& s, uint32_t instrument, uint16_t account, uint8_t mode, int64_t tag, uint32_t extra,
                    int64_t now_ns) {
  std::vector<uint32_t> orders;
  mirror_collect_orders(s.mirror, account, instrument, orders);
  const bool include_foreign = mode != 0 && (slot_of(s, account).state.kill_foreign & 1);
  for (uint32_t slot : orders) {
    MirrorOrder& o = s.mirror.orders[slot];
    if ((o.flags & kMirrorForeign) && !include_foreign) continue;
    o.flags |= kMirrorClosing;
    if (o.flags & kMirrorNoCloseOut) continue;
    if (cancel_must_wait(o))
      o.flags |= kMirrorCancelWanted;
    else
      request_cancel(s, slot, mode != 0, now_ns);
  }
  auto it = std::find_if(s.closeouts.begin(), s.closeouts.end(),
                         [&](const CloseOut& c) { return c.instrument == instrument && c.account == account; });
  if (it == s.closeouts.end()) {
    s.closeouts.push_back(CloseOut{});
    it = s.closeouts.end() - 1;
    it->instrument = instrument;
    it->account = account;
  }
  if (it->active) {
    it->mode |= mode;
  } else {
    it->sent_qty = 0;
    it->started_ns = now_ns;
    it->tag = tag;
    it->attempts = 0;
    it->active = 1;
    it->mode = mode;
    it->alert_sent = 0;
    it->extra = extra;
  }
  closeout_step(s, instrument, account, now_ns);
}

void closeout_step(ExecSession& s, uint32_t instrument, uint16_t account, int64_t now_ns) {
  auto it = std::find_if(s.closeouts.begin(), s.closeouts.end(), [&](const CloseOut& c) {
    return c.active && c.instrument == instrument && c.account == account;
  });
  if (it == s.closeouts.end() || snapshot_pending(s, account)) return;
  std::vector<uint32_t> orders;
  if (session_connected(s)) {
    const MirrorUncovered u = mirror_uncovered_size(s.mirror, instrument, account);
    const int64_t q = u.size;
    if (q >= 1 && it->attempts < kCloseOutMaxOrders) {
      bucket_refill(s.bucket, now_ns);
      if (!bucket_take(s.bucket, 0)) {
        s.counters.bucket_refusals += 1;
        s.counters.closing_refused += 1;
        return;
      }
      RouteCommand c;
      while (find_by_key(s, s.config.key_word, s.key_seq)) s.key_seq += 1;  // a key the route already used
      c.key = {s.config.key_word, s.key_seq++};
      c.time_ns = now_ns;
      c.qty = q;
      c.owner = it->tag;
      c.instrument_id = instrument;
      c.account = account;
      c.route_tag = s.config.session_id;
      c.kind = RouteCommandKind::New;
      c.side = u.side;
      c.order_type = 0;
      c.time_in_force = 2;
      c.flags = closeout_flags(it->mode, it->extra);
      const auto slot =
          mirror_insert(s.mirror, c, MirrorState::PendingNew, now_ns, sat_add(now_ns, s.config.ack_timeout_ns));
      if (!slot) {
        // No room to track it: an order we could not follow is not sent.
        s.counters.closing_refused += 1;
        return;
      }
      s.mirror.orders[*slot].flags |= kMirrorClosing;
      s.requests.push_back(new_request(c));
      it->sent_qty += q;
      it->attempts += 1;
      s.counters.closing_orders += 1;
    }
    mirror_collect_orders(s.mirror, account, instrument, orders);
    for (uint32_t slot : orders)
      if (s.mirror.orders[slot].flags & kMirrorClosing) return;
  } else {
    if (it->mode != 0 || now_ns - it->started_ns < s.config.closeout_wait_ns) return;
    mirror_collect_orders(s.mirror, account, instrument, orders);
  }
  for (uint32_t slot : orders) s.mirror.orders[slot].flags &= ~kMirrorClosing;
  it->active = 0;
  if (position_qty(s, instrument, account) != 0) {
    ExecReport r = exec_report_local(ExecReportKind::Alert, s.config.session_id, account, kAlertCloseOutLeft);
    r.instrument = instrument;
    s.reports.push_back(r);
  }
  kill_check(s, account, now_ns);
}

void session_on_report(ExecSession& s, ExecReport r, int64_t now_ns, std::vector<ExecReport>& out) {
  if (!report_kind_valid(r.kind)) return;
  if (report_is_fill(r.kind) && r.event_ns != 0) s.last_fill_ns = std::max(s.last_fill_ns, r.event_ns);
  OrderMirror& m = s.mirror;
  std::optional<uint32_t> slot = mirror_find(m, r);
  if (!slot && report_bears_order(r.kind) && (r.venue_key[0] != 0 || r.venue_key[1] != 0 || r.venue_order_id != 0)) {
    const bool keyed = r.venue_key[0] != 0 || r.venue_key[1] != 0;
    const bool own = keyed && (r.venue_key[0] == s.config.key_word || (r.venue_key[0] >> 32) == kOwnKeyTag);
    if (!own) r.flags |= kReportFlagForeign;
    if (mirror_adopt(m, r, !own, now_ns)) {
      s.counters.adopted += 1;
      slot = mirror_find(m, r);
    }
  }
  mirror_apply(m, r, now_ns);
  if (r.kind == ExecReportKind::SnapshotBegin) {
    out.push_back(r);
    return;
  }
  if (r.kind == ExecReportKind::SnapshotEnd) {
    out.push_back(r);
    AccountSlot& a = slot_of(s, r.account);
    const uint8_t purpose = a.snapshot_purpose;
    const int64_t requested = a.snapshot_requested_ns;
    a.snapshot_purpose = kSnapNone;
    a.snapshot_requested_ns = 0;
    reconcile(s, r.account, purpose, requested, now_ns, out);
    return;
  }
  out.push_back(r);
  if (!slot) return;
  MirrorOrder& o = m.orders[*slot];
  const bool live = mirror_state_live(o.state);
  switch (r.kind) {
    case ExecReportKind::New:
    case ExecReportKind::PartialFill:
      if (wrong_echo(o, r)) {
        s.counters.wrong_echoes += 1;
        s.wrong_echo.insert({o.account, o.instrument});
        ExecReport a = exec_report_local(ExecReportKind::Alert, s.config.session_id, o.account, kAlertWrongEcho);
        a.instrument = o.instrument;
        out.push_back(a);
        request_cancel(s, *slot, false, now_ns);
      } else if ((o.flags & kMirrorCancelWanted) && !(o.flags & kMirrorCancelSent)) {
        request_cancel(s, *slot, true, now_ns);
      }
      break;
    default:
      break;
  }
  if ((r.kind == ExecReportKind::Fill || r.kind == ExecReportKind::FillSnapshot) && o.list_id != 0 && o.leg == 0) {
    int64_t filled = 0;
    for (const MirrorOrder& e : m.orders)
      if (e.list_id == o.list_id && e.leg == 0 && e.account == o.account) filled = std::max(filled, e.cum_qty);
    for (uint32_t ls : m.live) {
      MirrorOrder& leg = m.orders[ls];
      if (!mirror_state_live(leg.state) || leg.list_id != o.list_id || leg.leg == 0 || leg.qty >= filled) continue;
      leg.qty = filled;
      leg.leaves_qty = std::max<int64_t>(filled - leg.cum_qty, 0);
      if (leg.flags & kMirrorHeld) {
        leg.flags &= ~kMirrorHeld;
        leg.created_ns = now_ns;
        if (leg.state == MirrorState::PendingNew) leg.deadline_ns = sat_add(now_ns, s.config.ack_timeout_ns);
      }
    }
  }
  const bool ends = r.kind == ExecReportKind::Canceled || r.kind == ExecReportKind::Rejected ||
                    r.kind == ExecReportKind::Expired || r.kind == ExecReportKind::Fill;
  if (ends && (o.flags & kMirrorInKill)) {
    kill_count_down(s, o);
    const AccountState& k = slot_of(s, o.account).state;
    if (now_ns >= k.kill_deadline_ns || (k.kill_pending == 0 && !closeout_active_for(s, o.account)))
      kill_check(s, o.account, now_ns);
  }
  if (r.kind == ExecReportKind::CancelRejected) {
    if (r.code == kCancelSentAgain && live) {
      o.flags &= ~kMirrorCancelSent;
      request_cancel(s, *slot, (o.flags & kMirrorInKill) != 0, now_ns);
    } else if (r.code != kRefusedClosed) {
      if (o.flags & kMirrorInKill) {
        kill_count_down(s, o);
        o.flags &= ~kMirrorCancelSent;
        kill_check(s, o.account, now_ns);
      } else if (live) {
        o.flags &= ~kMirrorCancelSent;
      }
    }
    if (o.state == MirrorState::PendingNew && !(o.flags & kMirrorConfirmed)) o.deadline_ns = now_ns;
  }
  if (r.kind == ExecReportKind::OrderSnapshot && live && (o.flags & kMirrorCancelWanted) &&
      !(o.flags & kMirrorCancelSent))
    request_cancel(s, *slot, (o.flags & kMirrorInKill) != 0, now_ns);
  const auto k = static_cast<uint8_t>(r.kind);
  if (k >= 2 && k <= 19) closeout_step(s, o.instrument, o.account, now_ns);
}

void session_timers(ExecSession& s, int64_t now_ns, std::vector<ExecReport>& out) {
  OrderMirror& m = s.mirror;
  std::erase_if(m.live, [&](uint32_t slot) {
    MirrorOrder& o = m.orders[slot];
    if (mirror_state_live(o.state)) return false;
    o.flags &= ~kMirrorInLiveList;
    return true;
  });
  for (size_t i = 0; i < m.live.size(); ++i) {
    const uint32_t slot = m.live[i];
    MirrorOrder& o = m.orders[slot];
    if ((o.flags & kMirrorHeld) || o.deadline_ns == 0 || now_ns < o.deadline_ns) continue;
    o.deadline_ns = 0;
    const bool cancel = o.state == MirrorState::PendingCancel;
    ExecReport r = order_report(s, o, ExecReportKind::StatusUnknown, cancel ? kUnknownCancel : kUnknownNewOrChange);
    r.session = s.config.session_id;
    if (cancel) {
      o.flags |= kMirrorCancelWanted;
      o.flags &= ~kMirrorCancelSent;
    }
    mirror_apply(m, r, now_ns);
    out.push_back(r);
    s.counters.unknown += 1;
    if (s.config.setting & kSettingStatusQuery) {
      BrokerRequest q;
      q.type = RequestType::Status;
      q.owner = o.account;
      q.instrument = o.instrument;
      q.ids[0] = o.venue_key[0];
      q.ids[1] = o.venue_key[1];
      s.requests.push_back(q);
    }
  }
  if (session_connected(s)) {
    for (uint16_t a : s.config.accounts) {
      if (snapshot_pending(s, a)) continue;
      int64_t due = std::numeric_limits<int64_t>::max();
      for (uint32_t slot : m.live) {
        const MirrorOrder& o = m.orders[slot];
        if (o.account == a && o.state == MirrorState::Unknown)
          due = std::min(due, sat_add(o.created_ns, s.config.grace_ns));
      }
      if (due != std::numeric_limits<int64_t>::max() && now_ns >= due) request_snapshot(s, a, kSnapUnknown, now_ns);
      kill_check(s, a, now_ns);
    }
  }
  for (CloseOut& c : s.closeouts) {
    if (!c.active || c.alert_sent || now_ns - c.started_ns < s.config.cancel_timeout_ns) continue;
    if (position_qty(s, c.instrument, c.account) == 0) continue;
    std::vector<uint32_t> orders;
    mirror_collect_orders(m, c.account, c.instrument, orders);
    const int64_t p = position_qty(s, c.instrument, c.account);
    bool closing = false, open = false;
    // Any live order on the closing side with quantity still open keeps the
    // position from closing, whichever of them the close-out marked.
    for (uint32_t slot : orders) {
      const MirrorOrder& o = m.orders[slot];
      if (o.flags & kMirrorClosing) closing = true;
      if (o.side == (p > 0 ? 2 : 1) && o.leaves_qty > 0) open = true;
    }
    if (!closing || !open) continue;
    c.alert_sent = 1;
    ExecReport a = exec_report_local(ExecReportKind::Alert, s.config.session_id, c.account, kAlertCloseOutStops);
    a.instrument = c.instrument;
    out.push_back(a);
  }
}

void session_dropped(ExecSession& s, std::vector<ExecReport>& out) {
  if (s.connection != kVenueDown) {
    s.connection = kVenueDown;
    s.reports.push_back(exec_report_local(ExecReportKind::VenueState, s.config.session_id, 0, kVenueDown));
  }
  for (auto& [id, a] : s.accounts) {
    a.snapshot_purpose = kSnapNone;
    a.state.check_requested = 0;
  }
  s.startup_pending = 0;
  out.insert(out.end(), s.reports.begin(), s.reports.end());
  s.reports.clear();
}

}  // namespace qx::exec
