/*
 * Plays a broker inside the process: it takes requests, keeps orders, fills and positions, and
 * queues reports that fall due later on its own clock. sim_handle_request changes state at once
 * and sim_tick moves clock, prices and resting orders, but what they report reaches the caller
 * only when sim_deliver_due finds it due, so a driver must call them in turn. The work sits in
 * Sim, a short-lived wrapper that shares the SimBroker with its random generator. Faults are drawn
 * from that generator, so the same seed, configuration and sequence of calls give the same run.
 */
#include "exec/sim_broker.hpp"

#include <algorithm>

namespace qx::exec {

namespace {

// Indexed by the numeric value of Fault, so a new fault must take the same position here and in
// the enum.
constexpr std::array<std::string_view, kFaultCount> kFaultLabels = {
    "Refuse new orders",
    "Refuse after accepting",
    "Fill before the acknowledgement",
    "Repeat a message",
    "Lose a message",
    "Deliver out of order",
    "Fill in pieces",
    "Fill one unit too many",
    "Cancel arrives too late",
    "Acknowledge very late",
    "No answer at all (server error)",
    "Rate-limit reply",
    "Cancel a fill afterwards",
    "Correct a fill afterwards",
    "Move a resting order by a tick",
    "Broker cancels everything",
    "Hide an order after reconnect",
    "Report a fill twice",
    "Old position snapshot",
    "Refuse a stop or target",
    "Echo another price",
    "Refuse a cancel once (clock)",
    "Refuse a change",
    "Refuse a linked stop and target",
};

// Chances in thousandths, as Sim::fires reads them: a rate of 30 fires on draws 0 to 29 out of 0
// to 999, which is 3 %. A rate of 0 switches a fault off.
constexpr std::array<uint16_t, kFaultCount> kMild = {30, 15, 50, 40, 30,  60, 150, 10, 60, 20, 15, 15,
                                                     10, 10, 15, 5,  300, 40, 200, 30, 5,  30, 40, 0};
constexpr std::array<uint16_t, kFaultCount> kHeavy = {100, 60, 200, 150, 120, 250, 400, 40,  200, 80,  60,  60,
                                                      40,  40, 60,  20,  600, 150, 500, 100, 20,  100, 150, 0};
constexpr int64_t kTenSeconds = 10'000'000'000;

// Adds and stops at the ends of the int64 range. An overflow needs both operands to have the same
// sign, so the sign of b alone tells which end was passed: INT64_MAX plus 1 stays INT64_MAX.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Packs both ids into one map key without collisions, since the owner fills exactly the low 16
// bits: instrument 3 with owner 2 gives 3 * 65536 + 2 = 196610.
uint64_t position_key(uint32_t instrument, uint16_t owner) {
  return (uint64_t{instrument} << 16) | owner;
}

// The standard heap functions keep the largest element in front, so "later" has to count as larger
// for the earliest delivery to come out first. Equal due times fall back to the sequence number,
// which keeps reports in the order they were queued; the block of a snapshot relies on this.
bool heap_later(const Delivery& x, const Delivery& y) {
  return x.due != y.due ? x.due > y.due : x.seq > y.seq;
}

// Both values are handled alike here: whatever cannot fill on entry expires instead of resting.
bool immediate(const SimOrder& o) {
  return o.time_in_force == 2 || o.time_in_force == 3;
}
// Type 3 changes class during its life: before its trigger it is a stop, afterwards it is priced
// and matched like a limit order. A triggered type 2 stays out of this class and so fills at the
// market price.
bool limit_class(const SimOrder& o) {
  return o.order_type == 1 || (o.order_type == 3 && o.triggered);
}
bool is_stop(const SimOrder& o) {
  return o.order_type == 2 || o.order_type == 3;
}
bool working(const SimOrder& o) {
  return o.state == SimOrderState::Working;
}

// All work on one broker, with the generator and the broker time.
struct Sim {
  SimBroker& b;
  bool muted = false;  // the request in hand gets no answer at all

  uint64_t next() { return core::rng_next_u64(b.rng); }
  // Draws an unbiased number from 0 to n - 1; n must not be 0. The high half of a 128-bit product
  // is the result, and the threshold, 2^64 mod n, rejects the few draws that would favour some
  // results. For n = 1000 the threshold is 616, so a product whose low half is below 616 is drawn
  // again.
  uint64_t below(uint64_t n) {
    const uint64_t threshold = (0 - n) % n;
    for (;;) {
      const unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
      if (static_cast<uint64_t>(m) >= threshold) return static_cast<uint64_t>(m >> 64);
    }
  }
  // Both ends are included: range(-2, 2) picks one of five values. An empty or reversed interval
  // returns a without using a random number.
  int64_t range(int64_t a, int64_t z) {
    if (a >= z) return a;
    return a + static_cast<int64_t>(below(static_cast<uint64_t>(z - a) + 1));
  }
  // A rate of 0 returns before drawing, so switching a fault on or off shifts the random sequence
  // for everything after it, even under the same seed.
  bool fires(Fault f) {
    const uint16_t rate = b.config.faults[f];
    return rate != 0 && below(1000) < rate;
  }
  // Gives strictly rising stamps: when the clock has not moved since the last call, the result is
  // the last stamp plus 1 ns. Fill and close times are therefore distinct, and a snapshot can
  // compare them with its earliest time. Every call uses up a stamp, so fetch one once and keep it
  // where two records must agree.
  int64_t broker_time() {
    const int64_t t = std::max(sat_add(sat_add(b.clock, b.config.faults.clock_offset_ns), kBrokerEpochNs),
                               b.last_time == INT64_MIN ? INT64_MIN : b.last_time + 1);
    b.last_time = t;
    return t;
  }
  std::optional<int64_t> ref(uint32_t instrument) const {
    auto it = b.reference.find(instrument);
    return it == b.reference.end() ? std::nullopt : std::optional<int64_t>(it->second);
  }
  // Creates a flat entry when the pair has none yet; read-only paths use find instead, so that
  // asking does not add entries.
  int64_t& position(uint32_t instrument, uint16_t owner) { return b.positions[position_key(instrument, owner)]; }

  void enqueue(const ExecReport& r, int64_t due) {
    b.queue.push_back(Delivery{r, due, b.delivery_seq++});
    std::push_heap(b.queue.begin(), b.queue.end(), heap_later);
  }
  // The normal way out for a report, with the message faults applied. Loss is decided first, so a
  // lost report is not repeated either. Without faults the report is due one base latency from now
  // plus extra.
  void push(const ExecReport& r, int64_t extra) {
    if (muted) return;
    if (fires(Fault::Lose)) {
      b.counters.lost += 1;
      return;
    }
    int64_t due = sat_add(sat_add(b.clock, b.config.base_latency_ns), extra);
    if (fires(Fault::OutOfOrder)) due = sat_add(due, range(0, std::max<int64_t>(b.config.jitter_ns, 1)));
    if (fires(Fault::Repeat)) {
      b.counters.repeated += 1;
      // The copy is due at the same moment as the original or up to one jitter later, and carries
      // identical content, so the receiver has to recognise it by its ids.
      enqueue(r, sat_add(due, range(0, std::max<int64_t>(b.config.jitter_ns, 1))));
    }
    enqueue(r, due);
  }
  // Skips the message faults: what is sent this way cannot be lost, repeated or shuffled by them.
  // Snapshots, status answers, busts and corrections use it; only muting still holds it back.
  void direct(const ExecReport& r, int64_t due) {
    if (!muted) enqueue(r, due);
  }

  // Copies the order as it stands at this moment, so build the report after the state change it
  // should show, or before one it must not show. Fill reports overwrite price, quantity and time
  // afterwards.
  ExecReport report(const SimOrder& o, ExecReportKind kind, uint16_t code = 0) {
    ExecReport r;
    r.venue_key[0] = o.client_id[0];
    r.venue_key[1] = o.client_id[1];
    r.event_ns = broker_time();
    r.venue_order_id = o.broker_order_id;
    r.price = o.price;
    r.qty = o.qty;
    // Without cumulative reporting both quantities are -1, which keeps "not given" apart from a
    // true 0. An overfilled order would have a negative rest, hence the floor at 0.
    r.cum_qty = b.config.cumulative ? o.filled : -1;
    r.leaves_qty = b.config.cumulative ? std::max<int64_t>(o.qty - o.filled, 0) : -1;
    r.order_id = o.tag;
    r.instrument = o.instrument;
    r.account = o.owner;
    r.code = code;
    r.kind = kind;
    r.side = o.side;
    r.flags = o.child ? 0x10 : 0;
    r.leg = o.child;
    r.aux = o.aux;
    return r;
  }

  // The order stays in the list after closing, because snapshots, late cancels and repeated ids
  // still look it up. The reason steers status_of, and the closing time decides whether a snapshot
  // still includes the order.
  void close(SimOrder& o, uint16_t reason) {
    o.state = SimOrderState::Closed;
    o.reason = reason;
    o.closed = broker_time();
  }

  // Numbers run per instrument, so an execution is identified by instrument and number together,
  // not by the number alone.
  uint64_t next_exec_id(uint32_t instrument) { return ++b.last_exec_id[instrument]; }

  std::optional<uint32_t> create(const OrderCommand& leg) {
    // At the limit nothing is recorded and the caller gets no index. The limit also keeps the
    // order vector within the space sim_broker_new reserved, so references into it held across
    // calls stay valid.
    if (b.orders.size() >= b.config.order_limit) return std::nullopt;
    SimOrder o;
    o.client_id[0] = leg.client_id[0];
    o.client_id[1] = leg.client_id[1];
    o.broker_order_id = sim_broker_order_id(b.order_seq++);
    o.price = leg.price;
    o.stop_price = leg.stop_price;
    o.qty = leg.qty;
    o.link_id = leg.link_id;
    o.created = b.clock;
    o.tag = leg.tag;
    o.instrument = leg.instrument;
    o.owner = leg.owner;
    o.aux = leg.aux;
    o.flags = leg.flags;
    o.side = leg.side;
    o.order_type = leg.order_type;
    o.time_in_force = leg.time_in_force;
    o.child = leg.child;
    const auto idx = static_cast<uint32_t>(b.orders.size());
    b.orders.push_back(o);
    b.by_client[{o.client_id[0], o.client_id[1]}] = idx;
    b.by_broker_id[o.broker_order_id] = idx;
    b.counters.orders += 1;
    return idx;
  }

  // The fill is one tick worse than the reference, yet never beyond the order's own limit. With
  // the reference at 100, a buy limited to 105 pays 101.
  int64_t limit_price(const SimOrder& o, int64_t r) const {
    return o.side == 1 ? std::min(o.price, r + 1) : std::max(o.price, r - 1);
  }
  int64_t market_price(const SimOrder& o, int64_t r) const { return o.side == 1 ? r + 1 : r - 1; }

  // Brings one order as far as the current reference price allows: trigger, then marketability,
  // then reduce-only, then the fill. It can be called on an order in any state, since orders that
  // are not working return at once. at_entry marks the first attempt, the one moment at which an
  // immediate order may expire for want of a match.
  void try_fill(uint32_t i, bool at_entry) {
    if (!working(b.orders[i])) return;
    const auto r = ref(b.orders[i].instrument);
    if (is_stop(b.orders[i]) && !b.orders[i].triggered) {
      // Without any price there is nothing a stop could be triggered by.
      if (!r) return;
      SimOrder& o = b.orders[i];
      if (!(o.side == 1 ? *r >= o.stop_price : *r <= o.stop_price)) return;
      // The flag lasts, so a stop stays triggered even if the price moves back, and Triggered is
      // reported once. The same call then goes on to try the fill.
      o.triggered = 1;
      push(report(o, ExecReportKind::Triggered), 0);
    }
    SimOrder& o = b.orders[i];
    const bool limit = limit_class(o);
    if (!r) {
      // No market at all: a market-class order is refused instead of filling
      // at a made-up price; a limit-class order waits for a price.
      if (!limit) {
        close(o, kCodeNoMarket);
        push(report(o, ExecReportKind::Rejected, kCodeNoMarket), 0);
      } else if (at_entry && immediate(o)) {
        close(o, 0);
        push(report(o, ExecReportKind::Expired), 0);
      }
      return;
    }
    // The comparison is strict: with the reference at 100 a buy at 101 fills, while a buy at 100
    // rests.
    const bool marketable = !limit || (o.side == 1 ? o.price > *r : o.price < *r);
    if (!marketable) {
      if (at_entry && immediate(o)) {
        close(o, 0);
        push(report(o, ExecReportKind::Expired), 0);
      }
      return;
    }
    int64_t remaining = o.qty - o.filled;
    if (remaining < 1) return;
    // Needs both the broker's option and the order's flag; an order with only the flag fills like
    // any other.
    const bool enforced = (b.config.options & kOptionEnforceReduceOnly) && (o.flags & kFlagReduceOnly);
    if (enforced) {
      auto it = b.positions.find(position_key(o.instrument, o.owner));
      const int64_t pos = it == b.positions.end() ? 0 : it->second;
      const bool reduces = (o.side == 2 && pos > 0) || (o.side == 1 && pos < 0);
      if (!reduces) {
        close(o, 0);
        push(report(o, ExecReportKind::Expired), 0);
        return;
      }
      const int64_t ap = pos < 0 ? -pos : pos;
      if (ap < remaining) {
        // Shrinks the order to what the position can still absorb. An order for 10 with 2 filled
        // against a position of 5 becomes an order for 7 with 5 left, so its next full fill closes
        // it and leaves the position flat.
        o.qty = o.filled + ap;
        remaining = ap;
      }
    }
    const int64_t price = limit ? limit_price(o, *r) : market_price(o, *r);
    int64_t q = remaining;
    bool piece = false;
    if (remaining > 1 && fires(Fault::FillInPieces)) {
      // The piece may turn out to be the whole rest, so the code after the fill checks again
      // whether the order still works.
      q = range(1, remaining);
      piece = true;
    } else if (!enforced && fires(Fault::Overfill)) {
      // Enforced reduce-only orders are left out, since one unit more would carry the position
      // through zero.
      q = remaining + 1;
      b.counters.overfills += 1;
    }
    apply_fill(i, q, price, std::nullopt);
    if (piece && at_entry && immediate(b.orders[i]) && working(b.orders[i])) {
      close(b.orders[i], 0);
      push(report(b.orders[i], ExecReportKind::Expired), 0);
    }
  }

  // Books one execution: fill record, position, order quantity, reports, possible bust or
  // correction, and last the linked orders. The caller chooses quantity and price, and nothing
  // here limits them to the rest of the order. exec is given when two orders trade with each other
  // and must share one execution number.
  void apply_fill(uint32_t i, int64_t q, int64_t price, std::optional<uint64_t> exec) {
    const uint64_t exec_id = exec ? *exec : next_exec_id(b.orders[i].instrument);
    const int64_t t = broker_time();
    SimOrder& o = b.orders[i];
    SimFill f;
    f.client_id[0] = o.client_id[0];
    f.client_id[1] = o.client_id[1];
    f.broker_order_id = o.broker_order_id;
    f.exec_id = exec_id;
    f.qty = q;
    f.price = price;
    f.cum_qty = o.filled + q;
    f.time = t;
    f.instrument = o.instrument;
    f.owner = o.owner;
    f.side = o.side;
    f.order = i;
    b.fills.push_back(f);
    b.counters.fills += 1;
    const int64_t sign = o.side == 1 ? 1 : -1;
    int64_t& pos = position(o.instrument, o.owner);
    const int64_t before = pos;
    pos += sign * q;
    if (o.flags & kFlagFlipCheck) {
      // Units above the order's quantity are taken out before judging, so the overfill fault is
      // not blamed on the order. Long 5 and selling 5, a fill of 6 has over = 1, and after is 5 -
      // 5 = 0: no violation.
      const int64_t over = std::min(q, std::max<int64_t>(o.filled + q - o.qty, 0));
      const int64_t after = before + sign * (q - over);
      const auto abs = [](int64_t v) { return v < 0 ? -v : v; };
      // Counts a fill that crosses zero or makes the position larger. Long 5 with a sell of 8 ends
      // at -3 and is counted; long 5 with a sell of 3 ends at 2 and is not. Only the first case
      // keeps its details.
      if ((before != 0 && after != 0 && (before > 0) != (after > 0)) || abs(after) > abs(before)) {
        b.counters.flip_violations += 1;
        if (!b.first_violation.set) {
          b.first_violation.set = true;
          b.first_violation.client_id[0] = o.client_id[0];
          b.first_violation.client_id[1] = o.client_id[1];
          b.first_violation.before = before;
          b.first_violation.after = after;
        }
      }
    }
    o.filled += q;
    // The order has to be closed before the report is built, and an overfill closes it too.
    if (o.filled >= o.qty) close(o, 0);
    ExecReport r = report(o, o.filled < o.qty ? ExecReportKind::PartialFill : ExecReportKind::Fill);
    r.event_ns = t;
    r.fill_id = static_cast<int64_t>(exec_id);
    r.price = price;
    r.qty = q;
    r.fee = q * b.config.fee_per_unit;
    r.liquidity = o.order_type == 0 ? 2 : 1;
    push(r, 0);
    if (fires(Fault::FillTwice)) {
      // The second message has the same fill_id but comes as a snapshot kind, one base latency
      // later, so a receiver must match fills by id across kinds or it counts the quantity twice.
      ExecReport twice = r;
      twice.kind = ExecReportKind::FillSnapshot;
      twice.flags |= 1;
      push(twice, b.config.base_latency_ns);
    }
    if (fires(Fault::BustFill)) {
      SimFill& last = b.fills.back();
      SimOrder& bo = b.orders[i];
      // Takes the whole fill back out of the position and the order. The record stays in the list
      // with quantity 0, which snapshots skip, so later requests no longer show it.
      position(bo.instrument, bo.owner) -= sign * last.qty;
      bo.filled -= last.qty;
      ExecReport bust = report(bo, ExecReportKind::TradeBust);
      bust.fill_id = static_cast<int64_t>(last.exec_id);
      bust.ref_ns = last.time;
      bust.price = last.price;
      bust.qty = last.qty;
      bust.cum_qty = bo.filled;
      bust.leaves_qty = 0;
      last.qty = 0;
      b.counters.busts += 1;
      // Due after four base latencies, while the fill report without jitter is due after one, so
      // the bust normally finds a fill it can refer to.
      direct(bust, sat_add(b.clock, 4 * b.config.base_latency_ns));
    } else if (fires(Fault::CorrectFill)) {
      SimFill& last = b.fills.back();
      // Moves the fill by one unit either way, but a fill of one unit can only grow, so a
      // correction never turns into a bust.
      const int64_t u = last.qty < 2 ? 1 : ((next() >> 63) ? 1 : -1);
      SimOrder& co = b.orders[i];
      position(co.instrument, co.owner) += sign * u;
      co.filled += u;
      if (u > 0 && co.filled > co.qty) b.counters.overfills += 1;
      last.qty += u;
      last.cum_qty += u;
      ExecReport corr = report(co, ExecReportKind::TradeCorrect);
      corr.fill_id = static_cast<int64_t>(last.exec_id);
      corr.ref_ns = last.time;
      corr.price = last.price;
      corr.qty = last.qty;
      corr.cum_qty = co.filled;
      corr.leaves_qty = std::max<int64_t>(co.qty - co.filled, 0);
      b.counters.corrections += 1;
      direct(corr, sat_add(b.clock, 4 * b.config.base_latency_ns));
    }
    const SimOrder& n = b.orders[i];
    // Linked orders come last, after a bust or correction has settled the filled quantity they
    // depend on. A fill on the order with child 0 starts or enlarges its children; a child that is
    // completely filled cancels the other children of the link.
    if (n.link_id == 0) return;
    if (n.child == 0) {
      for (uint32_t k = 0; k < b.orders.size(); ++k) {
        SimOrder& c = b.orders[k];
        if (c.child == 0 || c.link_id != n.link_id) continue;
        // A child already at work only grows: when its parent goes from 3 filled to 5, the child
        // goes from 3 to 5.
        if (working(c))
          c.qty = std::max(c.qty, b.orders[i].filled);
        else if (c.state == SimOrderState::Parked)
          activate_child(k);
      }
    } else if (n.filled >= n.qty) {
      for (uint32_t k = 0; k < b.orders.size(); ++k) {
        const SimOrder& c = b.orders[k];
        if (k != i && c.child != 0 && c.link_id == b.orders[i].link_id &&
            (working(c) || c.state == SimOrderState::Parked))
          cancel(k, 0);
      }
    }
  }

  // Turns a parked child into a working order sized to what the parent side of the link has
  // filled, with 1 as the least. It may fill within this same call if the price already allows,
  // which in turn can cancel its siblings.
  void activate_child(uint32_t i) {
    int64_t sum = 0;
    for (const SimOrder& o : b.orders)
      if (o.link_id == b.orders[i].link_id && o.child == 0) sum += o.filled;
    if (b.orders[i].state != SimOrderState::Parked) return;
    SimOrder& o = b.orders[i];
    o.qty = std::max<int64_t>(1, sum);
    if (fires(Fault::RefuseStopOrTarget)) {
      close(o, kCodeRefused);
      b.counters.refused_legs += 1;
      push(report(o, ExecReportKind::Rejected, kCodeRefused), 0);
      return;
    }
    o.state = SimOrderState::Working;
    o.acknowledged = 1;
    push(report(o, ExecReportKind::New), 0);
    try_fill(i, false);
  }

  // Closes the order and whatever must not outlive it. An order already closed is left alone
  // without a report, so loops may call this on orders that an earlier cancel took along.
  void cancel(uint32_t i, int64_t extra) {
    SimOrder& o = b.orders[i];
    if (o.state == SimOrderState::Closed) return;
    close(o, 0);
    b.counters.cancels += 1;
    push(report(o, ExecReportKind::Canceled), extra);
    const uint64_t link = b.orders[i].link_id;
    if (link == 0) return;
    // The partners are closed directly rather than through cancel, which would send each of them
    // back over the same group.
    if (b.orders[i].flags & kFlagOco) {
      for (uint32_t k = 0; k < b.orders.size(); ++k) {
        SimOrder& s = b.orders[k];
        if (k == i || s.link_id != link || !(s.flags & kFlagOco) || s.state == SimOrderState::Closed) continue;
        close(s, 0);
        b.counters.cancels += 1;
        push(report(s, ExecReportKind::Canceled), extra);
      }
    }
    // Parked children go only if the parent never filled. After a partial fill they have a
    // position to act on and stay.
    if (b.orders[i].child == 0 && b.orders[i].filled == 0) {
      for (uint32_t k = 0; k < b.orders.size(); ++k) {
        SimOrder& c = b.orders[k];
        if (c.link_id != link || c.child == 0 || c.state != SimOrderState::Parked) continue;
        close(c, 0);
        push(report(c, ExecReportKind::Canceled), extra);
      }
    }
  }

  // Instrument 0 stands for all instruments. Parked children are passed over here and go with
  // their parent through cancel. The broker flag affects only the counter.
  void cancel_all(uint16_t owner, uint32_t instrument, bool broker) {
    for (uint32_t k = 0; k < b.orders.size(); ++k) {
      const SimOrder& o = b.orders[k];
      if (o.owner != owner || (instrument != 0 && o.instrument != instrument)) continue;
      if (o.state == SimOrderState::New || o.state == SimOrderState::Working) cancel(k, b.config.cancel_delay_ns);
    }
    if (broker) b.counters.broker_cancels += 1;
  }

  std::optional<uint32_t> find_client(uint64_t a, uint64_t c) const {
    auto it = b.by_client.find({a, c});
    return it == b.by_client.end() ? std::nullopt : std::optional<uint32_t>(it->second);
  }

  // Quantity is looked at before the reason, so a completely filled order reads as filled whatever
  // closed it. A parked order reads as working.
  uint16_t status_of(const SimOrder& o) const {
    if (o.state == SimOrderState::New) return kStatusNew;
    if (o.state != SimOrderState::Closed) return kStatusWorking;
    if (o.qty >= 1 && o.filled >= o.qty) return kStatusFilled;
    return o.reason == 0 || o.reason == kCodeTooLateOrFilled ? kStatusClosed : kStatusClosedOther;
  }

  // For answers that cannot be built from a stored order: it carries the ids of the request leg,
  // and replace_request adds the time and, if the order was found, the broker's id.
  ExecReport leg_report(const OrderCommand& leg, ExecReportKind kind, uint16_t code) {
    ExecReport r;
    r.venue_key[0] = leg.client_id[0];
    r.venue_key[1] = leg.client_id[1];
    r.order_id = leg.tag;
    r.instrument = leg.instrument;
    r.account = leg.owner;
    r.leg = leg.child;
    r.kind = kind;
    r.code = code;
    return r;
  }

  // The answer to a request whose order the broker does not know.
  ExecReport unknown_order(const BrokerRequest& r, ExecReportKind kind, uint16_t code) {
    ExecReport rep;
    rep.venue_key[0] = r.ids[0];
    rep.venue_key[1] = r.ids[1];
    rep.venue_order_id = r.ids[2];
    rep.instrument = r.instrument;
    rep.account = r.owner;
    rep.kind = kind;
    rep.code = code;
    rep.event_ns = broker_time();
    return rep;
  }

  // Takes a single order through the entry faults in a fixed order. The order is stored before any
  // of them is drawn, so even a refused one keeps its client id occupied and shows up in
  // snapshots.
  void new_order(const OrderCommand& leg) {
    if (auto existing = find_client(leg.client_id[0], leg.client_id[1])) {
      SimOrder& o = b.orders[*existing];
      // Sending an id again never makes a second order. Depending on the options the sender gets
      // the stored order's current state as New, or a duplicate-id refusal.
      o.submissions += 1;
      if (b.config.options & kOptionRepeatedIdAnswersNew)
        push(report(o, ExecReportKind::New), 0);
      else
        push(report(o, ExecReportKind::Rejected, kCodeDuplicateId), 0);
      return;
    }
    const auto idx = create(leg);
    if (!idx) return;
    const uint32_t i = *idx;
    // A child gets no acknowledgement while parked. If the parent filled before the child arrived,
    // it is activated at once, because no later fill might come to do it.
    if (leg.kind == 7 || leg.child) {
      b.orders[i].state = SimOrderState::Parked;
      for (const SimOrder& p : b.orders)
        if (p.link_id == leg.link_id && p.child == 0 && p.filled > 0) {
          activate_child(i);
          break;
        }
      return;
    }
    if (fires(Fault::RefuseNew) || fires(Fault::RateLimit)) {
      static constexpr uint16_t kCodes[4] = {101, 102, 110, 109};
      // Half of the refusals carry 108; the other half are spread evenly over the four listed
      // codes, an eighth each.
      const uint16_t code = (next() >> 63) == 0 ? 108 : kCodes[next() >> 62];
      close(b.orders[i], code);
      push(report(b.orders[i], ExecReportKind::Rejected, code), 0);
      return;
    }
    if (fires(Fault::NoAnswer)) {
      b.counters.unanswered += 1;
      // Silence has two possible truths, and the sender must find out which. In one half the order
      // is gone: its client id is erased, snapshots skip it, and sending the id again creates a
      // new order. In the other half it works and may even have filled.
      if (below(2) == 1) {
        close(b.orders[i], kCodeUnknown);
        b.by_client.erase({leg.client_id[0], leg.client_id[1]});
      } else {
        b.orders[i].state = SimOrderState::Working;
        b.orders[i].acknowledged = 1;
        // The request has no answer at all: neither an acknowledgement nor a fill report.
        muted = true;
        try_fill(i, true);
        muted = false;
      }
      return;
    }
    // With the default settings this is 8 s, longer than the session's default acknowledgement
    // timeout of 5 s, so the session has given up waiting when the answer comes.
    const int64_t late = fires(Fault::LateAck) ? b.config.late_ack_ns : 0;
    const bool fill_first = fires(Fault::FillBeforeAck);
    SimOrder& o = b.orders[i];
    o.state = SimOrderState::Working;
    o.acknowledged = 1;
    // Built before the first fill attempt, so the acknowledgement shows nothing filled even when
    // it is sent after the fill.
    ExecReport ack = report(o, ExecReportKind::New);
    // Only the echoed price differs; the order itself keeps the price it was given. Market orders
    // have no price to echo wrongly.
    if (fires(Fault::EchoOtherPrice) && o.order_type != 0) ack.price = o.price + 1;
    if (fill_first) {
      try_fill(i, true);
      push(ack, sat_add(late, b.config.base_latency_ns));
    } else {
      push(ack, late);
      try_fill(i, true);
    }
    // The order may have filled or expired on entry, so it has to be checked again; only what
    // still works is refused. The extra latency puts the refusal behind an ordinary
    // acknowledgement.
    if (fires(Fault::RefuseAfterAccept) && working(b.orders[i])) {
      close(b.orders[i], kCodeRefused);
      b.counters.refused_after_accept += 1;
      push(report(b.orders[i], ExecReportKind::Rejected, kCodeRefused), b.config.base_latency_ns);
    }
  }

  // Looks the order up by client id first and by broker id second, which still finds an order
  // whose client id is not known here.
  void cancel_request(const BrokerRequest& r) {
    auto idx = find_client(r.ids[0], r.ids[1]);
    if (!idx) {
      auto it = b.by_broker_id.find(r.ids[2]);
      if (it != b.by_broker_id.end()) idx = it->second;
    }
    if (!idx) {
      push(unknown_order(r, ExecReportKind::CancelRejected, kCodeUnknownOrClosed), 0);
      return;
    }
    const uint32_t i = *idx;
    SimOrder& o = b.orders[i];
    if (o.state == SimOrderState::Closed) {
      const bool filled = o.qty >= 1 && o.filled >= o.qty;
      push(report(o, ExecReportKind::CancelRejected, filled ? kCodeTooLateOrFilled : kCodeUnknownOrClosed), 0);
      return;
    }
    // The mark on the order makes this refusal happen at most once, so a second cancel goes
    // through to the next checks.
    if (!o.cancel_refused_once && fires(Fault::RefuseCancelOnce)) {
      b.orders[i].cancel_refused_once = 1;
      push(report(b.orders[i], ExecReportKind::CancelRejected, kCodeCancelRefusedOnce), 0);
      return;
    }
    if (!working(b.orders[i]) || !fires(Fault::CancelTooLate)) {
      cancel(i, b.config.cancel_delay_ns);
      return;
    }
    // The cancel loses the race: the rest is filled first and the refusal is due a cancel delay
    // after the fill report, so the sender normally learns of the fill before the refusal.
    const int64_t remaining = b.orders[i].qty - b.orders[i].filled;
    if (remaining > 0) {
      const SimOrder& w = b.orders[i];
      const int64_t rf = ref(w.instrument).value_or(0);
      apply_fill(i, remaining, limit_class(w) ? limit_price(w, rf) : market_price(w, rf), std::nullopt);
    }
    push(report(b.orders[i], ExecReportKind::CancelRejected, kCodeTooLateOrFilled), b.config.cancel_delay_ns);
  }

  // The order is found by the second client id; the first one is the id the order may take on. A
  // refused change leaves the order as it was.
  void replace_request(const BrokerRequest& r) {
    const OrderCommand& a = r.a;
    ExecReport rej = leg_report(a, ExecReportKind::ReplaceRejected, 0);
    const std::optional<uint32_t> found = find_client(a.second_client_id[0], a.second_client_id[1]);
    if (!found) {
      rej.code = kCodeUnknownOrClosed;
      rej.event_ns = broker_time();
      push(rej, 0);
      return;
    }
    const uint32_t i = *found;
    if (!working(b.orders[i]) || fires(Fault::RefuseChange)) {
      rej.code = working(b.orders[i]) ? kCodeChangeRefused : kCodeTooLateOrFilled;
      rej.venue_order_id = b.orders[i].broker_order_id;
      rej.event_ns = broker_time();
      push(rej, 0);
      return;
    }
    // The new quantity is the order's total, not its rest: with 4 filled, a change to 4 is refused
    // and a change to 5 leaves 1 working.
    if (a.qty <= b.orders[i].filled) {
      rej.code = kCodeQtyNotAboveFilled;
      rej.venue_order_id = b.orders[i].broker_order_id;
      rej.event_ns = broker_time();
      push(rej, 0);
      return;
    }
    SimOrder& o = b.orders[i];
    o.qty = a.qty;
    o.price = a.price;
    // Zero means the stop price is kept, whereas price and quantity are always taken from the
    // request.
    if (a.stop_price != 0) o.stop_price = a.stop_price;
    if ((b.config.options & kOptionReplaceAdoptsId) && (a.client_id[0] | a.client_id[1]) != 0) {
      o.client_id[0] = a.client_id[0];
      o.client_id[1] = a.client_id[1];
      // The old id is not removed, so both ids lead to the same order and a cancel sent under the
      // earlier one still finds it.
      b.by_client[{a.client_id[0], a.client_id[1]}] = i;
    }
    b.counters.replaces += 1;
    push(report(b.orders[i], ExecReportKind::Replaced), 0);
    // The new price may already be marketable, so it is tried now rather than at the next tick.
    try_fill(i, false);
  }

  // Sends begin, orders, fills, positions and end, all with one due time; the queue's sequence
  // numbers keep them in that order. ids[0] comes back as the time of the begin and end reports,
  // which lets the sender match them to its request. ids[1] is the earliest broker time for closed
  // orders and fills.
  void snapshot(const BrokerRequest& r) {
    b.counters.snapshots += 1;
    const int64_t due = sat_add(b.clock, b.config.base_latency_ns);
    const uint16_t owner = r.owner;
    const int64_t earliest = static_cast<int64_t>(r.ids[1]);
    ExecReport begin;
    begin.kind = ExecReportKind::SnapshotBegin;
    begin.event_ns = static_cast<int64_t>(r.ids[0]);
    begin.account = owner;
    begin.flags = 1;
    direct(begin, due);
    for (const SimOrder& o : b.orders) {
      if (o.owner != owner || o.state == SimOrderState::Parked || o.hidden_until > b.clock) continue;
      // Live orders are listed whatever their age; the time limit applies to closed ones. An order
      // that vanished without an answer stays out, as if it had never arrived.
      if (o.state == SimOrderState::Closed && (o.closed < earliest || o.reason == kCodeUnknown)) continue;
      ExecReport rep = report(o, ExecReportKind::OrderSnapshot, status_of(o));
      rep.flags |= 1;
      direct(rep, due);
    }
    for (const SimFill& f : b.fills) {
      if (f.owner != owner || f.qty == 0 || f.time < earliest || b.orders[f.order].hidden_until > b.clock) continue;
      const SimOrder& o = b.orders[f.order];
      ExecReport rep = report(o, ExecReportKind::FillSnapshot);
      rep.fill_id = static_cast<int64_t>(f.exec_id);
      rep.price = f.price;
      rep.qty = f.qty;
      rep.cum_qty = b.config.cumulative ? f.cum_qty : -1;
      rep.leaves_qty = b.config.cumulative ? std::max<int64_t>(o.qty - f.cum_qty, 0) : -1;
      rep.fee = f.qty * b.config.fee_per_unit;
      rep.liquidity = o.order_type == 0 ? 2 : 1;
      rep.event_ns = f.time;
      rep.flags |= 1;
      direct(rep, due);
    }
    for (const SynthInstrument& s : b.config.synthetic) {
      ExecReport rep;
      rep.kind = ExecReportKind::PositionSnapshot;
      rep.instrument = s.instrument;
      rep.account = owner;
      rep.flags = 1;
      auto it = b.positions.find(position_key(s.instrument, owner));
      // A flat position is reported as 0 instead of being left out, so the receiver can correct a
      // position it wrongly believes in.
      rep.qty = it == b.positions.end() ? 0 : it->second;
      rep.event_ns = broker_time();
      if (fires(Fault::OldPositionSnapshot)) {
        for (auto f = b.fills.rbegin(); f != b.fills.rend(); ++f)
          if (f->owner == owner && f->instrument == s.instrument && f->qty != 0) {
            // Takes back the latest fill that still counts and dates the report 1 ns before it, so
            // quantity and time agree with each other and are merely old. A position of 5 after a
            // buy of 2 is reported as 3.
            rep.qty -= f->side == 1 ? f->qty : -f->qty;
            rep.event_ns = f->time - 1;
            break;
          }
      }
      direct(rep, due);
    }
    ExecReport end = begin;
    end.kind = ExecReportKind::SnapshotEnd;
    direct(end, due);
  }

  void linked_pair(const BrokerRequest& r) {
    // One used id refuses both legs, before either is stored, so no leg is left standing alone.
    if (find_client(r.a.client_id[0], r.a.client_id[1]) || find_client(r.b.client_id[0], r.b.client_id[1])) {
      for (const OrderCommand* leg : {&r.a, &r.b}) {
        ExecReport rep = leg_report(*leg, ExecReportKind::Rejected, kCodeDuplicateId);
        push(rep, 0);
      }
      return;
    }
    const auto a = create(r.a);
    if (!a) return;
    const auto c = create(r.b);
    if (!c) return;
    if (fires(Fault::RefuseLinkedPair)) {
      for (uint32_t i : {*a, *c}) {
        close(b.orders[i], kCodeRefused);
        b.counters.refused_legs += 1;
        push(report(b.orders[i], ExecReportKind::Rejected, kCodeRefused), 0);
      }
      return;
    }
    // Both legs work and are acknowledged before either may fill. If the fill of the first cancels
    // the second, it finds a working order to close, and the later try_fill on that one returns at
    // once.
    for (uint32_t i : {*a, *c}) {
      b.orders[i].state = SimOrderState::Working;
      b.orders[i].acknowledged = 1;
      push(report(b.orders[i], ExecReportKind::New), 0);
    }
    try_fill(*a, true);
    try_fill(*c, true);
  }
};

}  // namespace

std::string_view fault_label(Fault f) {
  return kFaultLabels[static_cast<size_t>(f)];
}

SimFaults sim_faults_none() {
  return SimFaults{};
}
// The mild set runs the broker's clock ten seconds ahead and the heavy set ten seconds behind, so
// time differences of either sign get exercised.
SimFaults sim_faults_mild() {
  return SimFaults{kTenSeconds, kMild};
}
SimFaults sim_faults_heavy() {
  return SimFaults{-kTenSeconds, kHeavy};
}

SimBrokerConfig sim_broker_default_config() {
  SimBrokerConfig c;
  c.synthetic = {{10'000, 2, 1}, {5'000, 2, 2}};
  c.owners = {1, 2};
  c.seed = 1;
  c.base_latency_ns = 2'000'000;
  c.jitter_ns = 6'000'000;
  c.late_ack_ns = 8'000'000'000;
  c.hide_window_ns = 3'000'000'000;
  c.faults = sim_faults_mild();
  c.order_limit = 4096;
  c.cancel_delay_ns = 1'000'000;
  c.fee_per_unit = 10;
  // The same number as the default broker_options in SessionConfig; change both together, or the
  // session expects a different broker from the one it talks to.
  c.options = 298'159;
  c.cumulative = true;
  return c;
}

// Hashes the counter into an id that does not reveal the order of creation. The bytes are laid out
// by shifts, so the id is the same on any machine, and a hash of 0 becomes 1 so that 0 is never a
// broker id.
uint64_t sim_broker_order_id(uint64_t seq) {
  uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(seq >> (8 * i));
  const uint64_t h = core::hash64_seeded(le, 8, 0);
  return h == 0 ? 1 : h;
}

SimBroker sim_broker_new(const SimBrokerConfig& config) {
  SimBroker b;
  b.config = config;
  b.rng = core::rng_seed_from_u64(config.seed);
  // Space for every order up to the limit is set aside now, because Sim holds references into the
  // vector while it works; without it a push could move the orders away from under them.
  const uint64_t n = std::max<uint64_t>(config.order_limit, 64);
  b.orders.reserve(n);
  b.fills.reserve(4 * n);
  b.queue.reserve(8 * n);
  b.by_client.reserve(n);
  b.by_broker_id.reserve(n);
  b.reference.reserve(128);
  for (const SynthInstrument& s : config.synthetic) b.reference[s.instrument] = s.start_price;
  return b;
}

namespace {

// Resting orders against each other and against the market; a step also moves
// resting orders and cancels everything when those faults fire.
void match_resting(SimBroker& b, Sim& sim) {
  b.scratch.clear();
  for (uint32_t i = 0; i < b.orders.size(); ++i)
    if (working(b.orders[i]) && b.orders[i].order_type == 1 && b.orders[i].filled < b.orders[i].qty)
      b.scratch.push_back(i);
  // Only plain limit orders of the same owner and instrument meet here, at the seller's price and
  // under one execution number. A buy of 5 at 102 and a sell of 3 at 100 trade 3 at 100.
  for (size_t x = 0; x < b.scratch.size(); ++x)
    for (size_t y = x + 1; y < b.scratch.size(); ++y) {
      const uint32_t i = b.scratch[x], j = b.scratch[y];
      const SimOrder& p = b.orders[i];
      const SimOrder& q = b.orders[j];
      // Checked afresh for each pair, since an earlier pair may have filled an order or cancelled
      // it through its link.
      if (!working(p) || !working(q) || p.side == q.side || p.instrument != q.instrument || p.owner != q.owner)
        continue;
      const uint32_t buy = p.side == 1 ? i : j, sell = p.side == 1 ? j : i;
      if (b.orders[buy].price < b.orders[sell].price) continue;
      const int64_t n = std::min(b.orders[buy].qty - b.orders[buy].filled, b.orders[sell].qty - b.orders[sell].filled);
      if (n <= 0) continue;
      const uint64_t exec = sim.next_exec_id(b.orders[buy].instrument);
      const int64_t price = b.orders[sell].price;
      sim.apply_fill(buy, n, price, exec);
      sim.apply_fill(sell, n, price, exec);
      b.counters.self_crosses += 1;
    }
  // The list is built again because the crossing above closed orders and may have activated
  // children. It holds indexes, which stay valid as orders are never removed.
  b.scratch.clear();
  for (uint32_t i = 0; i < b.orders.size(); ++i)
    if (working(b.orders[i])) b.scratch.push_back(i);
  for (size_t x = 0; x < b.scratch.size(); ++x) {
    const uint32_t i = b.scratch[x];
    if (!working(b.orders[i])) continue;
    if (b.orders[i].order_type == 1 && sim.fires(Fault::MoveResting)) {
      // The move is away from the market: a buy goes down a tick and a sell goes up, so it makes a
      // fill less likely in this step.
      b.orders[i].price += b.orders[i].side == 1 ? -1 : 1;
      sim.push(sim.report(b.orders[i], ExecReportKind::Restated), 0);
    }
    sim.try_fill(i, false);
  }
  if (sim.fires(Fault::CancelEverything) && !b.config.owners.empty()) {
    // Hits one owner picked at random, on all instruments.
    const uint16_t owner = b.config.owners[sim.below(b.config.owners.size())];
    sim.cancel_all(owner, 0, true);
  }
}

}  // namespace

// A negative elapsed time counts as 0, so the clock never runs backwards. Prices move first and
// matching follows, so orders meet the new prices.
void sim_tick(SimBroker& b, int64_t elapsed_ns) {
  Sim sim{b};
  b.clock = sat_add(b.clock, std::max<int64_t>(elapsed_ns, 0));
  for (const SynthInstrument& s : b.config.synthetic) {
    // Drawn before the check for a live price, so giving an instrument a live price does not shift
    // the random numbers of the others in this loop.
    const int64_t delta = sim.range(-s.step, s.step);
    if (std::find(b.live_priced.begin(), b.live_priced.end(), s.instrument) != b.live_priced.end()) continue;
    auto it = b.reference.find(s.instrument);
    const int64_t cur = it == b.reference.end() ? s.start_price : it->second;
    // The walk cannot fall below 10, which keeps prices positive.
    b.reference[s.instrument] = std::max<int64_t>(cur + delta, 10);
  }
  match_resting(b, sim);
}

// While disconnected a request is counted and dropped without an answer, as on a real broken line.
// Each request gets its own Sim, so muting cannot carry over to the next.
void sim_handle_request(SimBroker& b, const BrokerRequest& r) {
  b.counters.requests += 1;
  if (!b.connected) {
    b.counters.dropped_requests += 1;
    return;
  }
  Sim sim{b};
  switch (r.type) {
    case RequestType::New:
      sim.new_order(r.a);
      break;
    case RequestType::Cancel:
      sim.cancel_request(r);
      break;
    case RequestType::Replace:
      sim.replace_request(r);
      break;
    case RequestType::CancelAll:
      sim.cancel_all(r.owner, r.instrument, false);
      break;
    case RequestType::Status: {
      const int64_t due = sat_add(b.clock, b.config.base_latency_ns);
      // Status answers skip the message faults, so a query settles an unanswered order: either its
      // present state or a refusal that says it is unknown.
      if (auto i = sim.find_client(r.ids[0], r.ids[1])) {
        ExecReport rep = sim.report(b.orders[*i], ExecReportKind::OrderSnapshot, sim.status_of(b.orders[*i]));
        rep.flags |= 1;
        sim.direct(rep, due);
      } else {
        sim.direct(sim.unknown_order(r, ExecReportKind::Rejected, kCodeUnknown), due);
      }
      break;
    }
    case RequestType::Snapshot:
      sim.snapshot(r);
      break;
    case RequestType::LinkedPair:
      sim.linked_pair(r);
      break;
    default:
      break;
  }
}

// Appends to out, earliest first. Reports that fall due while disconnected are dropped for good,
// which is why a fresh snapshot is needed after reconnecting; those due later still arrive.
void sim_deliver_due(SimBroker& b, std::vector<ExecReport>& out) {
  while (!b.queue.empty() && b.queue.front().due <= b.clock) {
    // Moves the front element to the back of the vector, where it is read and then removed; until
    // the pop_back the last element is no longer part of the heap.
    std::pop_heap(b.queue.begin(), b.queue.end(), heap_later);
    if (b.connected)
      out.push_back(b.queue.back().report);
    else
      b.counters.dropped_reports += 1;
    b.queue.pop_back();
  }
}

// From the first live price on, sim_tick leaves this instrument alone and the price changes only
// through this call. Orders are not matched here but at the next tick.
void sim_set_live_price(SimBroker& b, uint32_t instrument, int64_t price) {
  if (std::find(b.live_priced.begin(), b.live_priced.end(), instrument) == b.live_priced.end())
    b.live_priced.push_back(instrument);
  b.reference[instrument] = price;
}

void sim_set_connected(SimBroker& b, bool connected) {
  // Only the step from down to up draws the hiding fault; setting the same state again changes
  // nothing.
  const bool reconnect = connected && !b.connected;
  b.connected = connected;
  if (!reconnect) return;
  Sim sim{b};
  for (SimOrder& o : b.orders) {
    // Only orders created within the hide window can vanish. They are missing from snapshots until
    // hidden_until passes, though they keep working and can fill meanwhile.
    if (o.state == SimOrderState::Closed || sat_add(o.created, b.config.hide_window_ns) < b.clock) continue;
    if (sim.fires(Fault::HideAfterReconnect)) {
      o.hidden_until = sat_add(b.clock, b.config.hide_window_ns);
      b.counters.hidden += 1;
    }
  }
}

int64_t sim_position(const SimBroker& b, uint32_t instrument, uint16_t owner) {
  auto it = b.positions.find(position_key(instrument, owner));
  return it == b.positions.end() ? 0 : it->second;
}

}  // namespace qx::exec
