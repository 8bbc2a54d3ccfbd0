/*
 * Turns raw position results into saturated integer money and shares each shard's day profit with
 * the account, so that a large enough loss locks every shard out at once. Limits and day slots
 * live in one shared account, guarded by sequence words that let readers copy several values as
 * one consistent set. An event first goes through the roll check, which starts a new trading day
 * when the session's end has passed. Publishing then revalues the queued instruments, writes this
 * shard's slot, sums the slots of the same day and extends the lockout if the loss limit is
 * reached.
 */
#include "oms/pnl.hpp"

#include <algorithm>
#include <cmath>

#include "oms/state.hpp"

namespace qx::oms {

namespace {

i128 abs128(i128 v) {
  return v < 0 ? -v : v;
}

// Euclid's algorithm on absolute values. Two zeros give 1 rather than 0, because callers divide by
// the result.
i128 gcd128(i128 a, i128 b) {
  a = abs128(a);
  b = abs128(b);
  while (b != 0) {
    const i128 t = a % b;
    a = b;
    b = t;
  }
  return a == 0 ? 1 : a;
}

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Values under a sequence word are atomic words accessed relaxed: the
// ordering comes from the fences around them (writer: odd word, release
// fence, values, release store of the even word; reader: acquire load,
// values, acquire fence, recheck), so a racing read is a retry, never a race.
int64_t load(const std::atomic<int64_t>& w) {
  return w.load(std::memory_order_relaxed);
}

void store(std::atomic<int64_t>& w, int64_t v) {
  w.store(v, std::memory_order_relaxed);
}

// The read callback may run several times, so it must do nothing but load and return a copy. An
// odd word means a write is in progress; a word that changed during the copy means the values may
// be mixed, and the copy is thrown away.
template <class T, class Read>
T seq_read(const std::atomic<uint64_t>& seq, Read read) {
  for (;;) {
    const uint64_t s = seq.load(std::memory_order_acquire);
    if (s & 1) {
      pause();
      continue;
    }
    T v = read();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq.load(std::memory_order_relaxed) == s) return v;
  }
}

// The odd word doubles as a lock between writers: going from 4, the winner sets 5, writes, then
// stores 6. The callback must not write under the same word again, or it would spin forever.
template <class Write>
void seq_write(std::atomic<uint64_t>& seq, Write write) {
  uint64_t s = seq.load(std::memory_order_relaxed);
  for (;;) {
    while (s & 1) {
      pause();
      s = seq.load(std::memory_order_relaxed);
    }
    // A failed exchange reloads s, so the loop goes back to waiting if another writer has just
    // made it odd.
    if (seq.compare_exchange_weak(s, s + 1, std::memory_order_acquire)) break;
  }
  std::atomic_thread_fence(std::memory_order_release);
  write();
  seq.store(s + 2, std::memory_order_release);
}

}  // namespace

// Rounds to nearest with halves away from zero, for a positive d: -7 / 2 truncates to -3 with
// remainder 1, and 2 * 1 >= 2 moves it to -4.
i128 div_round_i128(i128 n, i128 d) {
  i128 q = n / d;
  const i128 r = abs128(n % d);
  if (2 * r >= d) q += n < 0 ? -1 : 1;
  return q;
}

// Reduces the money value of one raw unit to a fraction, so that later products stay small and
// overflow less often. With p = 1250 and e = 2 the scale is 25/2, and the second scale, divided by
// a further 10,000, is 1/800.
MoneyScale money_scale_for_instrument(const core::Instrument& in) {
  const i128 p = static_cast<i128>(in.point_value) * in.tick_units;
  // The cap keeps the power of ten inside 128 bits, whose limit is about 1.7e38.
  const unsigned e = std::min<unsigned>(in.price_exp + in.qty_exp, 36);
  i128 d = 1;
  for (unsigned i = 0; i < e; ++i) d *= 10;
  MoneyScale m;
  const i128 g = e == 0 ? 1 : gcd128(p, d);
  m.num = p / g;
  m.den = d / g;
  i128 d4;
  if (!__builtin_mul_overflow(d, static_cast<i128>(10'000), &d4)) {
    const i128 g4 = gcd128(p, d4);
    m.num_bp = p / g4;
    m.den_bp = d4 / g4;
  } else {
    m.num_bp = p;
    // Reached when e is 35 or 36. A zero den_bp marks the second scale as having no usable
    // denominator, so it must be tested before dividing.
    m.den_bp = 0;
  }
  return m;
}

int64_t money_from_raw(i128 num, i128 den, i128 raw) {
  if (raw == 0) return 0;
  i128 prod;
  if (__builtin_mul_overflow(raw, num, &prod)) {
    // The exact product does not fit 128 bits, so precision is given up for range here.
    const double w = static_cast<double>(raw) * static_cast<double>(num) / static_cast<double>(den);
    if (std::isnan(w)) return 0;
    // The bound is 2^63, which a double holds exactly while INT64_MAX it does not. Casting
    // anything at or beyond it would be undefined.
    if (w >= 9223372036854775808.0) return INT64_MAX;
    if (w <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(std::round(w));
  }
  return sat_i128(div_round_i128(prod, den));
}

std::shared_ptr<SharedAccount> oms_shared_new(uint32_t shard_count, const AccountLimits& limits,
                                              const core::SessionSpec& session) {
  auto a = std::make_shared<SharedAccount>();
  shared_write_limits(*a, limits);
  // At least one slot exists even for a shard count of zero.
  a->slot_count = std::max<uint32_t>(shard_count, 1);
  a->day_slots = std::make_unique<DaySlot[]>(a->slot_count);
  a->spare_slots = std::make_unique<DaySlot[]>(a->slot_count);
  a->session = session;
  return a;
}

AccountLimits shared_read_limits(const SharedAccount& a) {
  const SharedLimits& l = a.limits;
  return seq_read<AccountLimits>(a.limits_seq, [&] {
    return AccountLimits{load(l.max_position), load(l.max_order_qty), load(l.max_daily_loss), load(l.lockout_minutes)};
  });
}

void shared_write_limits(SharedAccount& a, const AccountLimits& limits) {
  SharedLimits& l = a.limits;
  seq_write(a.limits_seq, [&] {
    store(l.max_position, limits.max_position);
    store(l.max_order_qty, limits.max_order_qty);
    store(l.max_daily_loss, limits.max_daily_loss);
    store(l.lockout_minutes, limits.lockout_minutes);
  });
}

DayValues day_slot_read(const DaySlot& slot) {
  return seq_read<DayValues>(slot.seq, [&] {
    return DayValues{load(slot.day), load(slot.realised), load(slot.unrealised)};
  });
}

void day_slot_publish(DaySlot& slot, const DayValues& v) {
  seq_write(slot.seq, [&] {
    store(slot.day, v.day);
    store(slot.realised, v.realised);
    store(slot.unrealised, v.unrealised);
  });
}

// Slots still on another day are left out, so a shard that has not rolled yet adds nothing. Each
// slot is consistent in itself, but the sum is not one snapshot across shards.
int64_t day_pnl_sum(const SharedAccount& a, int64_t day) {
  int64_t sum = 0;
  for (uint32_t i = 0; i < a.slot_count; ++i) {
    const DayValues v = day_slot_read(a.day_slots[i]);
    if (v.day != day) continue;
    sum = sat_add(sat_add(sum, v.realised), v.unrealised);
  }
  return sum;
}

namespace {

void lock_out_if_due(SharedAccount& a, const AccountLimits& l, int64_t day_result, int64_t now_ns) {
  // A limit below 1 turns the lockout off. Reaching the limit exactly counts: with 500, a result
  // of -499 passes and -500 locks.
  if (l.max_daily_loss < 1 || day_result > -l.max_daily_loss) return;
  const int64_t minutes = std::max<int64_t>(l.lockout_minutes, 0);
  int64_t span;
  if (__builtin_mul_overflow(minutes, int64_t{60'000'000'000}, &span)) span = INT64_MAX;
  const int64_t until = sat_add(now_ns, span);
  int64_t cur = a.lockout_until.load(std::memory_order_relaxed);
  // Raises the end time to the later of the two and never shortens it, even when several shards
  // lock at once; a failed exchange reloads cur.
  while (cur < until && !a.lockout_until.compare_exchange_weak(cur, until, std::memory_order_acq_rel)) {
  }
}

}  // namespace

void shared_lock_out_if_due(SharedAccount& a, int64_t day_result, int64_t now_ns) {
  lock_out_if_due(a, shared_read_limits(a), day_result, now_ns);
}

// Builds the closing time in local time, then subtracts the zone's offset to get UTC. A New York
// close of 1020 minutes is 17:00 local, so 22:00 UTC in winter and 21:00 in summer.
int64_t session_day_end_ns(const core::SessionSpec& session, int64_t day) {
  // A close of 0 means midnight at the end of the day, not at its start.
  const int64_t minute = session.close == 0 ? 1'440 : std::min<int64_t>(session.close, 1'440);
  int64_t local;
  if (__builtin_mul_overflow(day, int64_t{86'400'000'000'000}, &local)) local = day < 0 ? INT64_MIN : INT64_MAX;
  local = sat_add(local, minute * 60'000'000'000);
  constexpr int64_t H = 3'600'000'000'000;
  int64_t standard = 0, daylight = 0;
  bool has_dst = false;
  switch (session.tz) {
    case core::ZoneKind::Utc:
      break;
    case core::ZoneKind::FixedOffset:
      standard = int64_t{session.offset} * 60'000'000'000;
      break;
    case core::ZoneKind::NewYork:
      standard = -5 * H, daylight = -4 * H, has_dst = true;
      break;
    case core::ZoneKind::Chicago:
      standard = -6 * H, daylight = -5 * H, has_dst = true;
      break;
    case core::ZoneKind::LosAngeles:
      standard = -8 * H, daylight = -7 * H, has_dst = true;
      break;
    case core::ZoneKind::London:
      standard = 0, daylight = H, has_dst = true;
      break;
    case core::ZoneKind::Berlin:
      standard = H, daylight = 2 * H, has_dst = true;
      break;
    case core::ZoneKind::Tokyo:
      standard = 9 * H;
      break;
    case core::ZoneKind::Sydney:
      standard = 10 * H, daylight = 11 * H, has_dst = true;
      break;
  }
  if (has_dst) {
    // The offset depends on the instant being looked for, so the daylight answer is tried first
    // and kept only if daylight time holds at that instant.
    const int64_t candidate = sat_sub(local, daylight);
    if (core::tz_is_dst(session.tz, candidate)) return candidate;
  }
  return sat_sub(local, standard);
}

// Moves the day forward only; a time from an earlier day leaves the totals alone. The very first
// call just sets the day and keeps what is already realised, since there is no previous day to
// close.
void oms_day_roll(OmsState& s, int64_t t) {
  t = std::clamp(t, -(int64_t{1} << 62), int64_t{1} << 62);
  const int64_t day = core::session_day_index(s.shared->session, t);
  if (s.trading_day == INT64_MIN || day > s.trading_day) {
    if (s.trading_day != INT64_MIN) {
      s.realised_total = 0;
      s.unrealised_at_roll = s.unrealised_total;
      for (OmsInstrument& in : s.instruments) in.realised = 0;
      // A live route's broker positions keep their whole realised result: the
      // new day counts from what they hold now.
      if (s.route)
        for (auto& [key, p] : s.route->positions)
          if (const auto slot = oms_instrument_slot(s, p.instrument))
            p.realised_day_start = money_from_raw(s.instruments[*slot].money_scale, p.realised);
    }
    s.trading_day = day;
    s.dirty = 1;
    if (s.shard_byte < s.shared->slot_count) {
      day_slot_publish(s.shared->day_slots[s.shard_byte], {s.trading_day, s.realised_total, s.unrealised_total});
      // The open profit the day starts from, for the other shards' sum of the
      // account's day profit (the spare slot carries nothing else).
      day_slot_publish(s.shared->spare_slots[s.shard_byte], {s.trading_day, 0, s.unrealised_at_roll});
    }
  }
  s.next_day_ns = session_day_end_ns(s.shared->session, s.trading_day);
}

// Must run before the event's fills are booked, since a roll zeroes the realised totals. Both t
// and next_day_ns are on the offset-adjusted clock.
void oms_roll_if_due(OmsState& s, int64_t event_ns) {
  const int64_t t = sat_add(event_ns, s.clock_offset_ns);
  if (t >= s.next_day_ns) oms_day_roll(s, t);
}

// Does nothing, not even the lockout check, unless something marked the state dirty.
void oms_publish_day_pnl(OmsState& s, int64_t now_ns) {
  if (!s.dirty) return;
  s.dirty = 0;
  for (uint32_t r : s.filled_instruments) {
    OmsInstrument& in = s.instruments[r];
    // Clearing the flag along with the list lets the instrument be queued again by a later change.
    in.in_filled_list = 0;
    const int64_t mark = in.has_last_price ? in.last_price : in.last_fill_price;
    // Open profit is position times mark less cost, widened before multiplying. Holding 2 at a
    // mark of 105 with a cost of 200 gives raw 10, which a 25/2 scale turns into 125.
    const int64_t u =
        in.position == 0 ? 0 : money_from_raw(in.money_scale, static_cast<i128>(in.position) * mark - in.cost);
    // Swaps this instrument's old share of the total for the new one, so untouched instruments
    // need no visit.
    s.unrealised_total = sat_add(sat_sub(s.unrealised_total, in.unrealised), u);
    in.unrealised = u;
  }
  s.filled_instruments.clear();
  if (s.trading_day == INT64_MIN) {
    oms_day_roll(s, sat_add(now_ns, s.clock_offset_ns));
    // The roll sets dirty again, though the rest of this call publishes all there is.
    s.dirty = 0;
  }
  SharedAccount& a = *s.shared;
  if (s.shard_byte < a.slot_count) {
    // This thread is the slot's only writer, so its values can be read plainly:
    // writing the three values it already holds would change nothing a reader
    // sees, and a mark on a flat instrument mostly has nothing new to write.
    DaySlot& slot = a.day_slots[s.shard_byte];
    if (load(slot.day) != s.trading_day || load(slot.realised) != s.realised_total ||
        load(slot.unrealised) != s.unrealised_total)
      day_slot_publish(slot, {s.trading_day, s.realised_total, s.unrealised_total});
  }
  // The day's sum decides only the lockout: without a loss limit there is
  // nothing to sum it for.
  const AccountLimits l = shared_read_limits(a);
  // Uses the limits copy already read, so the test above and the lockout length come from the same
  // set.
  if (l.max_daily_loss >= 1) lock_out_if_due(a, l, day_pnl_sum(a, s.trading_day), now_ns);
}

}  // namespace qx::oms
