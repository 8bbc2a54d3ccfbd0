/*
 * Keeps a table of orders and a table of positions in step with execution reports. A slot comes
 * from mirror_alloc, through mirror_insert for a command or mirror_adopt for a reported order, and
 * is indexed by key and by venue number. mirror_apply then finds the slot, updates quantities and
 * position first, and moves the state last, because the state step reads the new totals. Position
 * snapshots and single fills can describe the same trade, so event times, snapshot counts and
 * remembered fill keys decide whether a quantity is added. Finished slots wait in a ring, oldest
 * first, until mirror_alloc takes them again.
 */
#include "exec/mirror.hpp"

#include <algorithm>
#include <cstring>

namespace qx::exec {

namespace {

using oms::live::RouteCommand;
using oms::live::RouteCommandKind;

// The account fills the low 16 bits and the instrument the bits above, so two pairs cannot
// collide. Instrument 5 with account 3 gives 5 * 65536 + 3 = 327683.
uint64_t position_key(uint32_t instrument, uint16_t account) {
  return (uint64_t{instrument} << 16) | account;
}

MirrorKey key_of(const uint64_t k[2]) {
  return MirrorKey{k[0], k[1]};
}
// A zero key stands for "no key": mirror_adopt does not index it and mirror_find does not look it
// up.
bool key_zero(const uint64_t k[2]) {
  return k[0] == 0 && k[1] == 0;
}

int64_t side_sign(uint8_t side) {
  return side == 2 ? -1 : 1;
}

void free_push(OrderMirror& m, uint32_t slot) {
  if (m.free_len >= m.max_orders) return;  // the slot stays finished, never reused
  m.free_ring[(m.free_head + m.free_len) % m.max_orders] = slot;
  m.free_len += 1;
}

// The caller must have checked that free_len is above 0, as the unsigned length would wrap
// otherwise.
void free_pop(OrderMirror& m) {
  m.free_head = (m.free_head + 1) % m.max_orders;
  m.free_len -= 1;
}

void live_push(OrderMirror& m, uint32_t slot) {
  MirrorOrder& o = m.orders[slot];
  // The flag keeps a slot from being listed twice, which would make mirror_uncovered_size subtract
  // the same order twice. Finishing an order does not take its slot off the list, so readers of
  // the list test the state again.
  if (o.flags & kMirrorInLiveList) return;
  o.flags |= kMirrorInLiveList;
  m.live.push_back(slot);
}

// Changes the order alone. Putting the slot into the free ring is left to mirror_apply and
// mirror_finish, which know whether the order was live before.
void set_done(MirrorOrder& o) {
  o.state = MirrorState::Done;
  o.leaves_qty = 0;
  o.deadline_ns = 0;
}

bool has_live_order(const OrderMirror& m, uint16_t account, uint32_t instrument) {
  for (uint32_t s : m.live) {
    const MirrorOrder& o = m.orders[s];
    if (mirror_state_live(o.state) && o.account == account && o.instrument == instrument) return true;
  }
  return false;
}

void apply_position_snapshot(OrderMirror& m, const ExecReport& r) {
  MirrorPosition& p = mirror_position_mut(m, r.instrument, r.account);
  // Kept even when the checks below refuse the snapshot, so this field can differ from qty.
  p.snapshot_qty = r.qty;
  // An authoritative snapshot replaces the quantity whatever its time and whatever orders are
  // live. The time can only move forward, and the raised count marks fills recorded earlier as
  // contained in a snapshot.
  if (r.flags & kReportFlagAuthoritative) {
    p.qty = r.qty;
    p.snapshot_ns = std::max(p.snapshot_ns, r.event_ns);
    p.snapshot_count += 1;
    return;
  }
  // A snapshot may only replace our count when nothing the broker did since
  // can be missing from it: no live order, and it is not older than any fill.
  if (r.event_ns == 0 || r.event_ns < p.snapshot_ns || r.event_ns < p.last_event_ns || r.event_ns < p.last_fill_ns)
    return;
  if (has_live_order(m, r.account, r.instrument)) return;
  p.qty = r.qty;
  p.snapshot_ns = r.event_ns;
  p.snapshot_count += 1;
  // The new quantity holds every fill counted so far, so each order of this pair moves its later
  // fills into the snapshot part. With 3 in the snapshot and 2 after it, the order ends with 5 and
  // 0.
  for (MirrorOrder& o : m.orders) {
    if (o.state == MirrorState::Empty || o.account != r.account || o.instrument != r.instrument) continue;
    o.fills_in_snapshot += o.fills_after_snapshot;
    o.fills_after_snapshot = 0;
    o.cum_at_snapshot = o.cum_qty;
  }
}

void count_fill(OrderMirror& m, MirrorOrder& o, const ExecReport& r) {
  const FillKey key = fill_key_of(r);
  // A repeated fill leaves quantities and position alone. mirror_apply still runs the state step
  // afterwards, so a repeated final fill can still finish the order.
  if (m.fills.contains(key)) {
    m.counters.duplicate_fills += 1;
    return;
  }
  const int64_t q = std::max<int64_t>(r.qty, 0);
  MirrorPosition& p = mirror_position_mut(m, r.instrument, r.account);
  bool in_snapshot = false;
  if (r.event_ns != 0) {
    p.last_event_ns = std::max(p.last_event_ns, r.event_ns);
    p.last_fill_ns = std::max(p.last_fill_ns, r.event_ns);
    // A fill no later than the applied snapshot is taken as part of it. With a snapshot at 150, a
    // fill at 100 leaves the position alone, while one at 200 moves it. A fill without a time
    // counts as new.
    in_snapshot = p.snapshot_ns >= r.event_ns;
  }
  if (!in_snapshot) p.qty += side_sign(r.side) * q;
  fill_record(m, key, FillRecord{q, p.snapshot_count, in_snapshot});
  (in_snapshot ? o.fills_in_snapshot : o.fills_after_snapshot) += q;
  // The total never drops below the fills booked one by one, and a late report with a smaller
  // total cannot lower it.
  o.cum_qty = std::max(o.cum_qty, o.fills_in_snapshot + o.fills_after_snapshot);
  // A final fill without a total means the whole order is filled. If an order for 10 lost the
  // report of its first 4 and now gets a final fill of 6, the booked sum is 6 but the total
  // becomes 10.
  std::optional<int64_t> given;
  if (r.cum_qty >= 0)
    given = r.cum_qty;
  else if (r.kind == ExecReportKind::Fill)
    given = o.qty;
  if (given) {
    o.cum_qty = std::max(o.cum_qty, *given);
    if (in_snapshot) o.cum_at_snapshot = std::max(o.cum_at_snapshot, *given);
  }
  o.leaves_qty = r.leaves_qty >= 0 ? r.leaves_qty : std::max<int64_t>(o.qty - o.cum_qty, 0);
}

// Takes a fill back out of the order and the position, and may bring a finished order back to
// life. It takes the slot and not just the order because a revived order must go through
// live_push.
void bust_fill(OrderMirror& m, uint32_t slot, const ExecReport& r) {
  MirrorOrder& o = m.orders[slot];
  const FillKey key = fill_key_of(r);
  MirrorPosition& p = mirror_position_mut(m, r.instrument, r.account);
  int64_t b = 0;
  bool correct = false;
  if (auto it = m.fills.find(key); it != m.fills.end()) {
    FillRecord& f = it->second;
    // The fill is inside the snapshot if it was so when counted, or if a later snapshot raised the
    // count since. This picks the part of the order's fills that the quantity is taken from.
    const bool counted_in_snapshot = f.in_snapshot || f.snapshot_count < p.snapshot_count;
    b = f.qty;
    // The record stays with quantity 0, so a second bust takes off nothing and a repeat of the
    // fill is still a duplicate.
    f.qty = 0;
    int64_t& from = counted_in_snapshot ? o.fills_in_snapshot : o.fills_after_snapshot;
    from = std::max<int64_t>(from - b, 0);
    correct = true;
  } else {
    // The fill itself may still arrive: recording its key makes it a duplicate then.
    fill_record(m, key, FillRecord{0, p.snapshot_count, true});
    b = std::max<int64_t>(r.qty, 0);
    // For a fill never seen here, the position holds its quantity only if the snapshot is at least
    // as late as the trade time the report refers to. Otherwise there is nothing to take out.
    correct = r.ref_ns != 0 && p.snapshot_ns >= r.ref_ns;
  }
  // A snapshot taken after the bust already left the fill out.
  if (correct && (r.event_ns == 0 || r.event_ns > p.snapshot_ns)) p.qty -= side_sign(r.side) * b;
  // A reported total may only lower ours; without one the busted quantity is subtracted. The next
  // line then keeps the total from falling below the fills still booked.
  o.cum_qty = r.cum_qty >= 0 ? std::min(r.cum_qty, o.cum_qty) : o.cum_qty - b;
  o.cum_qty = std::max(o.cum_qty, o.fills_in_snapshot + o.fills_after_snapshot);
  o.cum_at_snapshot = std::min(o.cum_at_snapshot, o.cum_qty);
  o.leaves_qty = std::max<int64_t>(o.qty - o.cum_qty, 0);
  // A finished order returns to Working only if the report says quantity is still open and our own
  // total agrees. Its slot may still be in the free ring, where mirror_alloc skips it because it
  // is no longer Done.
  if (r.leaves_qty > 0 && o.state == MirrorState::Done && o.cum_qty < o.qty) {
    o.state = MirrorState::Working;
    o.leaves_qty = std::max<int64_t>(o.qty - o.cum_qty, 0);
    live_push(m, slot);
  }
}

// Works with the difference between the new and the recorded quantity. A buy of 5 corrected to 3
// gives d = -2, which is added to the order's fills and, if the position must move, to the
// position.
void correct_fill(OrderMirror& m, MirrorOrder& o, const ExecReport& r) {
  const FillKey key = fill_key_of(r);
  MirrorPosition& p = mirror_position_mut(m, r.instrument, r.account);
  int64_t d = std::max<int64_t>(r.qty, 0);
  bool moves = false, counted_in_snapshot = false;
  if (auto it = m.fills.find(key); it != m.fills.end()) {
    FillRecord& f = it->second;
    counted_in_snapshot = f.in_snapshot || f.snapshot_count < p.snapshot_count;
    const int64_t old = f.qty;
    f.qty = d;
    d -= old;
    moves = r.event_ns == 0 || r.event_ns > p.snapshot_ns;
  } else {
    counted_in_snapshot = r.ref_ns != 0 && p.snapshot_ns >= r.ref_ns;
    // The corrected quantity is recorded under the fill's key, so the original fill, if it arrives
    // later, is a duplicate and cannot add the old quantity.
    fill_record(m, key, FillRecord{d, p.snapshot_count, counted_in_snapshot});
    // With no record, the whole corrected quantity is missing from the position unless a snapshot
    // at or after the trade already covers it.
    moves = r.ref_ns == 0 || r.ref_ns > p.snapshot_ns;
  }
  int64_t& into = counted_in_snapshot ? o.fills_in_snapshot : o.fills_after_snapshot;
  into = std::max<int64_t>(into + d, 0);
  o.cum_qty = r.cum_qty >= 0 ? r.cum_qty : o.cum_qty + d;
  o.cum_qty = std::max(o.cum_qty, o.fills_in_snapshot + o.fills_after_snapshot);
  o.cum_at_snapshot = std::min(o.cum_at_snapshot, o.cum_qty);
  o.leaves_qty = std::max<int64_t>(o.qty - o.cum_qty, 0);
  if (moves) p.qty += side_sign(r.side) * d;
}

// Tells whether a report shows that the broker knows the order. A refusal that says the id is
// unknown does not, and neither does a report made on this side by make_local_reject.
bool counts_as_contact(const ExecReport& r) {
  switch (r.kind) {
    case ExecReportKind::LocalReject:
    case ExecReportKind::StatusUnknown:
      return false;
    case ExecReportKind::CancelRejected:
    case ExecReportKind::ReplaceRejected:
      return r.code != kRefusedUnknownId;
    default:
      return true;
  }
}

// The states that a New or a partial fill may turn into Working. PendingCancel and PendingReplace
// are left out so that a late acknowledgement does not wipe out a change in progress.
bool pending_or_fresh(MirrorState s) {
  return s == MirrorState::Queued || s == MirrorState::PendingNew || s == MirrorState::Unknown;
}

// Expects the quantities and the confirmed flag to be up to date already. Kinds that fall to the
// default, such as busts, corrections and local rejects, leave the state alone.
void change_state(MirrorOrder& o, const ExecReport& r) {
  const MirrorState s = o.state;
  const bool live = mirror_state_live(s);
  switch (r.kind) {
    case ExecReportKind::PendingNew:
      if (s == MirrorState::Queued || s == MirrorState::Unknown) o.state = MirrorState::PendingNew;
      o.flags &= ~kMirrorHeld;
      break;
    case ExecReportKind::New:
      if (pending_or_fresh(s)) {
        o.state = MirrorState::Working;
        o.deadline_ns = 0;
      }
      o.flags &= ~kMirrorHeld;
      if (r.qty > 0) {
        // The quantity can only grow here: an order for 5 reported as 8 becomes 8, while one
        // reported as 3 stays at 5.
        if (o.flags & kMirrorBrokerQtyWins) o.qty = std::max(o.qty, r.qty);
        o.leaves_qty = std::max<int64_t>(std::max(o.qty, r.qty) - o.cum_qty, 0);
      }
      break;
    case ExecReportKind::PartialFill:
    case ExecReportKind::FillSnapshot:
      if (pending_or_fresh(s)) {
        o.state = MirrorState::Working;
        o.deadline_ns = 0;
      }
      o.flags &= ~kMirrorHeld;
      // A partial fill that completes the order finishes it without waiting for a final report. An
      // order with quantity 0 has no known size, so it is left open.
      if (o.qty > 0 && o.cum_qty >= o.qty) set_done(o);
      break;
    case ExecReportKind::Fill:
      set_done(o);
      o.flags &= ~kMirrorHeld;
      break;
    case ExecReportKind::Canceled:
    case ExecReportKind::Rejected:
    case ExecReportKind::Expired:
      set_done(o);
      break;
    case ExecReportKind::PendingCancel:
      // The range test relies on the numeric order of MirrorState. It leaves out Unknown and Done,
      // so a late report cannot reopen a finished order.
      if (s >= MirrorState::Queued && s <= MirrorState::PendingReplace) o.state = MirrorState::PendingCancel;
      break;
    case ExecReportKind::PendingReplace:
      if (s >= MirrorState::Queued && s <= MirrorState::PendingReplace) o.state = MirrorState::PendingReplace;
      break;
    case ExecReportKind::Replaced:
      if (live) {
        o.state = MirrorState::Working;
        o.deadline_ns = 0;
      }
      if (r.qty > 0) {
        o.qty = r.qty;
        o.leaves_qty = std::max<int64_t>(o.qty - o.cum_qty, 0);
      }
      o.price = r.price;
      o.pending_qty = 0;
      break;
    case ExecReportKind::CancelRejected:
      if (s == MirrorState::PendingCancel) {
        // mirror_apply sets the confirmed flag before this step for every refusal except "unknown
        // id". PendingNew is therefore reached only when that refusal comes for an order the
        // broker has never confirmed.
        o.state = (o.flags & kMirrorConfirmed) ? MirrorState::Working : MirrorState::PendingNew;
        o.deadline_ns = 0;
      }
      break;
    case ExecReportKind::ReplaceRejected:
      if (s == MirrorState::PendingReplace) {
        o.state = MirrorState::Working;
        o.deadline_ns = 0;
      }
      o.pending_qty = 0;
      break;
    case ExecReportKind::Restated:
      if (r.qty > 0) {
        o.qty = r.qty;
        o.leaves_qty = std::max<int64_t>(o.qty - o.cum_qty, 0);
      }
      o.price = r.price;
      break;
    case ExecReportKind::StatusUnknown:
      if (live) {
        o.state = MirrorState::Unknown;
        o.deadline_ns = 0;
      }
      break;
    case ExecReportKind::OrderSnapshot:
      o.flags |= kMirrorInSnapshot;
      o.snapshot_misses = 0;
      if (r.code >= 202 && r.code <= 204) {
        set_done(o);
      } else if (r.code == 200) {
        if (live) o.state = MirrorState::PendingNew;
      } else if (r.code == 201 && s != MirrorState::PendingCancel && s != MirrorState::PendingReplace) {
        if (live) o.state = MirrorState::Working;
        o.deadline_ns = 0;
        o.flags &= ~kMirrorHeld;
        if (r.qty > 0) {
          o.qty = r.qty;
          o.pending_qty = 0;
        }
        o.leaves_qty = r.leaves_qty >= 0 ? r.leaves_qty : std::max<int64_t>(o.qty - o.cum_qty, 0);
      }
      break;
    default:
      break;
  }
}

}  // namespace

// Reserving room for all orders up front means that adding a slot never moves the existing ones,
// so references to orders stay valid. A capacity of 10 gives 16 orders and 64 fill keys.
OrderMirror mirror_new(size_t capacity) {
  OrderMirror m;
  m.max_orders = std::max<size_t>(capacity, 16);
  m.max_fill_keys = 4 * m.max_orders;
  m.orders.reserve(m.max_orders);
  m.live.reserve(m.max_orders);
  m.free_ring.assign(m.max_orders, 0);
  m.fill_fifo.assign(m.max_fill_keys, FillKey{});
  m.by_key.reserve(m.max_orders);
  m.by_venue_id.reserve(m.max_orders);
  m.fills.reserve(m.max_fill_keys);
  return m;
}

std::optional<uint32_t> mirror_alloc(OrderMirror& m, int64_t now_ns) {
  uint32_t slot = 0;
  if (m.orders.size() < m.max_orders) {
    slot = static_cast<uint32_t>(m.orders.size());
    m.orders.emplace_back();
  } else {
    while (m.free_len > 0 && m.orders[m.free_ring[m.free_head]].state != MirrorState::Done) free_pop(m);
    if (m.free_len == 0) {
      m.counters.slot_shortages += 1;
      return std::nullopt;
    }
    slot = m.free_ring[m.free_head];
    MirrorOrder& old = m.orders[slot];
    // Only the oldest finished slot is tested. With now at 100 s, a slot last changed at 50 s is
    // refused, and one changed at 40 s or before is reused.
    if (old.updated_ns > now_ns - kMirrorReuseAfterNs) {
      m.counters.slot_shortages += 1;
      return std::nullopt;
    }
    free_pop(m);
    // An index entry is erased only if it still points to this slot, because the same key or
    // number may have been given to another one since.
    if (auto it = m.by_key.find(key_of(old.venue_key)); it != m.by_key.end() && it->second == slot) m.by_key.erase(it);
    if (old.venue_order_id != 0) {
      auto it = m.by_venue_id.find(static_cast<uint64_t>(old.venue_order_id));
      if (it != m.by_venue_id.end() && it->second == slot) m.by_venue_id.erase(it);
    }
    m.counters.slot_reuses += 1;
    // The slot number is still in the live list, so the flag must outlive the reset; otherwise
    // live_push would list the slot a second time.
    const uint16_t keep = old.flags & kMirrorInLiveList;
    old = MirrorOrder{};
    old.flags = keep;
  }
  // The slot is listed while its state is still Empty. Readers of the list pass over it until the
  // caller sets a live state.
  live_push(m, slot);
  return slot;
}

std::optional<uint32_t> mirror_insert(OrderMirror& m, const RouteCommand& c, MirrorState state, int64_t now_ns,
                                      int64_t deadline_ns) {
  const MirrorKey key{c.key.prefix, c.key.seq};
  // Tested before a slot is taken, so a refused command uses none up.
  if ((key.a == 0 && key.b == 0) || m.by_key.contains(key)) return std::nullopt;
  const auto slot = mirror_alloc(m, now_ns);
  if (!slot) return std::nullopt;
  MirrorOrder& o = m.orders[*slot];
  o.venue_key[0] = key.a;
  o.venue_key[1] = key.b;
  o.order_id = c.client_order_id;
  o.list_id = static_cast<int64_t>(c.list_id);
  o.price = c.limit_price;
  o.stop_price = c.stop_price;
  o.qty = o.leaves_qty = c.qty;
  o.instrument = c.instrument_id;
  o.account = c.account;
  o.ext16 = command_ext16(c);
  o.side = c.side;
  o.order_type = c.order_type;
  o.leg = c.leg;
  o.cmd_flags = c.flags;
  o.state = state;
  o.created_ns = o.updated_ns = o.contact_ns = now_ns;
  o.deadline_ns = deadline_ns;
  // The leg is held until the broker reports it as pending, new or filled, and its quantity may be
  // raised by the broker's New.
  if (c.kind == RouteCommandKind::AttachedLeg) o.flags |= kMirrorHeld | kMirrorBrokerQtyWins;
  m.by_key[key] = *slot;
  return slot;
}

// Does not check whether the order is known, so call mirror_find first. The fill in the report is
// not counted here: the total stays 0 until the same report goes through mirror_apply.
bool mirror_adopt(OrderMirror& m, const ExecReport& r, bool foreign, int64_t now_ns) {
  const auto slot = mirror_alloc(m, now_ns);
  if (!slot) return false;
  MirrorOrder& o = m.orders[*slot];
  o.venue_key[0] = r.venue_key[0];
  o.venue_key[1] = r.venue_key[1];
  o.order_id = r.order_id;
  o.venue_order_id = r.venue_order_id;
  o.account = r.account;
  o.instrument = r.instrument;
  o.ext16 = r.ext16;
  o.side = r.side;
  o.leg = r.leg;
  o.price = r.price;
  o.order_type = 1;
  o.state = MirrorState::Working;
  // A fill's quantity is only that fill's size, so the larger of it and the total is the best
  // lower bound for the order. A fill of 3 with a total of 8 gives 8.
  if (report_is_fill(r.kind))
    o.qty = std::max({r.qty, r.cum_qty, int64_t{0}});
  else
    o.qty = r.qty > 0 ? r.qty : (r.cum_qty > 0 ? r.cum_qty : 0);
  o.leaves_qty = o.qty;
  o.created_ns = o.updated_ns = o.contact_ns = now_ns;
  o.flags |= kMirrorConfirmed;
  if (foreign) o.flags |= kMirrorForeign;
  if (r.flags & kReportFlagBrokerQtyWins) o.flags |= kMirrorBrokerQtyWins;
  if (!key_zero(r.venue_key)) m.by_key[key_of(r.venue_key)] = *slot;
  if (r.venue_order_id != 0) m.by_venue_id[static_cast<uint64_t>(r.venue_order_id)] = *slot;
  return true;
}

std::optional<uint32_t> mirror_find(const OrderMirror& m, const ExecReport& r) {
  // The key is tried first; a report with no key or an unknown one can still be matched by venue
  // number.
  if (!key_zero(r.venue_key))
    if (auto it = m.by_key.find(key_of(r.venue_key)); it != m.by_key.end()) return it->second;
  if (r.venue_order_id != 0)
    if (auto it = m.by_venue_id.find(static_cast<uint64_t>(r.venue_order_id)); it != m.by_venue_id.end())
      return it->second;
  return std::nullopt;
}

// The steps depend on their order: find the slot, learn its venue number, book quantities, note
// the contact, then change the state. A report for an unknown order changes nothing, and a
// position snapshot returns known = false because it names no order.
MirrorApplied mirror_apply(OrderMirror& m, const ExecReport& r, int64_t now_ns) {
  if (!report_kind_valid(r.kind)) return {};
  if (r.kind == ExecReportKind::PositionSnapshot) {
    apply_position_snapshot(m, r);
    return {};
  }
  const auto found = mirror_find(m, r);
  if (!found) return {};
  const uint32_t slot = *found;
  MirrorOrder* o = &m.orders[slot];
  const bool was_live = mirror_state_live(o->state);
  if (r.venue_order_id != 0 && r.venue_order_id != o->venue_order_id) {
    o->venue_order_id = r.venue_order_id;
    m.by_venue_id[static_cast<uint64_t>(r.venue_order_id)] = slot;
  }
  if (report_is_fill(r.kind)) {
    count_fill(m, *o, r);
  } else if (r.kind == ExecReportKind::TradeBust) {
    bust_fill(m, slot, r);
  } else if (r.kind == ExecReportKind::TradeCorrect) {
    correct_fill(m, *o, r);
  } else if (r.cum_qty >= 0) {
    MirrorPosition& p = mirror_position_mut(m, r.instrument, r.account);
    if (r.event_ns != 0) p.last_event_ns = std::max(p.last_event_ns, r.event_ns);
    o->cum_qty = std::max(o->cum_qty, r.cum_qty);
    if (r.event_ns != 0 && p.snapshot_ns >= r.event_ns) o->cum_at_snapshot = std::max(o->cum_at_snapshot, r.cum_qty);
  }
  o = &m.orders[slot];
  o->updated_ns = now_ns;
  if (counts_as_contact(r)) {
    o->flags |= kMirrorConfirmed;
    o->contact_ns = now_ns;
  }
  change_state(*o, r);
  const bool is_live = mirror_state_live(o->state);
  // Only the step from live to Done queues the slot, so a repeated final report does not put it
  // into the ring again.
  if (was_live && o->state == MirrorState::Done) free_push(m, slot);
  if (!was_live && is_live) live_push(m, slot);
  return {true, slot};
}

bool mirror_mark_change(OrderMirror& m, const RouteCommand& c, bool add_key, int64_t now_ns, int64_t deadline_ns) {
  const auto it = m.by_key.find(MirrorKey{c.key2.prefix, c.key2.seq});
  if (it == m.by_key.end()) return false;
  const uint32_t slot = it->second;
  MirrorOrder& o = m.orders[slot];
  if (!mirror_state_live(o.state)) return false;
  // With add_key, the replacement's key leads to the same slot as the old one, so reports under
  // either key find the order.
  if (add_key && (c.key.prefix != 0 || c.key.seq != 0)) m.by_key[MirrorKey{c.key.prefix, c.key.seq}] = slot;
  o.state = MirrorState::PendingReplace;
  // The old quantity stays in force until a Replaced report arrives; mirror_uncovered_size uses
  // the larger of the two meanwhile.
  o.pending_qty = c.qty;
  o.deadline_ns = deadline_ns;
  o.updated_ns = now_ns;
  return true;
}

void mirror_finish(OrderMirror& m, uint32_t slot) {
  // A slot outside the table throws std::out_of_range. Finishing an order that is already done is
  // harmless to the ring, because was_live is then false.
  MirrorOrder& o = m.orders.at(slot);
  const bool was_live = mirror_state_live(o.state);
  set_done(o);
  if (was_live) free_push(m, slot);
}

void mirror_collect_orders(const OrderMirror& m, uint16_t account, uint32_t instrument, std::vector<uint32_t>& out) {
  for (uint32_t s : m.live) {
    const MirrorOrder& o = m.orders[s];
    if (mirror_state_live(o.state) && o.account == account && (instrument == 0 || o.instrument == instrument))
      out.push_back(s);
  }
}

// Example: the position is +10 and a live sell of 4 has a total of 1 with no fill booked. Its open
// 3 leaves 7, the unbooked 1 leaves 6, and the result is side 2, size 6. Orders covering more than
// the position give size 0.
MirrorUncovered mirror_uncovered_size(const OrderMirror& m, uint32_t instrument, uint16_t account) {
  const MirrorPosition* pos = mirror_position(m, instrument, account);
  const int64_t p = pos ? pos->qty : 0;
  if (p == 0) return {};
  const uint8_t closing_side = p > 0 ? 2 : 1;
  int64_t q = p < 0 ? -p : p;
  for (uint32_t slot : m.live) {
    const MirrorOrder& o = m.orders[slot];
    if (!mirror_state_live(o.state) || o.account != account || o.instrument != instrument || o.side != closing_side)
      continue;
    q -= std::max<int64_t>(std::max(o.qty, o.pending_qty) - o.cum_qty, 0);
    // Fills inside the snapshot and the total known at the snapshot describe the same quantity, so
    // the larger is used and not their sum. What remains was filled but has not reached the
    // position.
    const int64_t unbooked = o.cum_qty - (std::max(o.fills_in_snapshot, o.cum_at_snapshot) + o.fills_after_snapshot);
    if (unbooked > 0) q -= unbooked;
  }
  return {closing_side, std::max<int64_t>(q, 0)};
}

const MirrorPosition* mirror_position(const OrderMirror& m, uint32_t instrument, uint16_t account) {
  const auto it = m.positions.find(position_key(instrument, account));
  return it == m.positions.end() ? nullptr : &it->second;
}

// Creates a flat entry on first use. Its times start at the minimum, so any real event time counts
// as newer. mirror_position, by contrast, creates nothing and returns null.
MirrorPosition& mirror_position_mut(OrderMirror& m, uint32_t instrument, uint16_t account) {
  return m.positions[position_key(instrument, account)];
}

// The key must not be in the map yet, as the callers check. A key entered twice would hold two
// ring places, and evicting the first would forget the fill too early.
void fill_record(OrderMirror& m, const FillKey& key, const FillRecord& record) {
  if (m.max_fill_keys > 0 && m.fifo_len >= m.max_fill_keys) {
    m.fills.erase(m.fill_fifo[m.fifo_head]);
    m.fifo_head = (m.fifo_head + 1) % m.max_fill_keys;
    m.fifo_len -= 1;
    m.counters.fill_keys_evicted += 1;
  }
  m.fills[key] = record;
  // Without a ring nothing is evicted, and the remainder below would divide by zero.
  if (m.max_fill_keys == 0) return;
  m.fill_fifo[(m.fifo_head + m.fifo_len) % m.max_fill_keys] = key;
  m.fifo_len += 1;
}

const FillRecord* fill_find(const OrderMirror& m, const FillKey& key) {
  const auto it = m.fills.find(key);
  return it == m.fills.end() ? nullptr : &it->second;
}

// Fill, bust and correction reports must agree in all of these fields to meet at the same record;
// a different side alone makes another key.
FillKey fill_key_of(const ExecReport& r) {
  FillKey k;
  k.venue_order_id = r.venue_order_id;
  k.fill_id = r.fill_id;
  k.instrument = r.instrument;
  k.account = r.account;
  k.ext16 = r.ext16;
  k.side = r.side;
  return k;
}

uint16_t command_ext16(const RouteCommand& c) {
  uint16_t v;
  // Copying the bytes avoids alignment and aliasing trouble. The value is in the machine's byte
  // order, and the offset ties this to the layout of RouteCommand.
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(&c) + 112, sizeof v);
  return v;
}

ExecReport command_report(const RouteCommand& c, ExecReportKind kind, uint16_t session, uint16_t code) {
  ExecReport r = exec_report_local(kind, session, c.account, code);
  r.venue_key[0] = c.key.prefix;
  r.venue_key[1] = c.key.seq;
  r.price = c.limit_price;
  r.qty = c.qty;
  r.order_id = c.client_order_id;
  r.instrument = c.instrument_id;
  r.side = c.side;
  r.leg = c.leg;
  r.ext16 = command_ext16(c);
  return r;
}

// Only counts and reports the refusal. Applying the report does not finish an order already
// entered in the mirror; that takes mirror_finish.
void make_local_reject(OrderMirror& m, const RouteCommand& c, uint16_t session, std::vector<ExecReport>& out) {
  m.counters.local_rejects += 1;
  out.push_back(command_report(c, ExecReportKind::LocalReject, session, kLocalRejectMirror));
}

}  // namespace qx::exec
