#pragma once
// Money from raw price x quantity values, the trading day, and the account
// record shared by every shard of an engine: published day results per
// shard and the loss lockout.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/instrument.hpp"
#include "core/time.hpp"
#include "oms/types.hpp"

namespace qx::oms {

// Money per raw unit as a reduced fraction, and the same over 10,000 for
// basis points (den_bp 0 when that denominator does not fit).
struct MoneyScale {
  i128 num = 1;
  i128 den = 1;
  i128 num_bp = 1;
  i128 den_bp = 10'000;
};

MoneyScale money_scale_for_instrument(const core::Instrument& instrument);
// raw x num / den rounded half away from zero, saturated to 64 bits; an
// exact product beyond 128 bits falls back to double precision.
int64_t money_from_raw(i128 num, i128 den, i128 raw);
inline int64_t money_from_raw(const MoneyScale& m, i128 raw) {
  return money_from_raw(m.num, m.den, raw);
}
// n / d (d > 0) rounded half away from zero.
i128 div_round_i128(i128 n, i128 d);

// One shard's published day result. Sequence word and values on lines of
// their own; one writer (the shard), many readers. The values are atomic
// words read and written relaxed between the sequence word's fences, so a
// reader racing a writer reads words (then retries), never torn memory.
struct alignas(128) DaySlot {
  std::atomic<uint64_t> seq{0};
  alignas(128) std::atomic<int64_t> day{INT64_MIN};
  std::atomic<int64_t> realised{0};
  std::atomic<int64_t> unrealised{0};
};
static_assert(std::atomic<int64_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<int64_t>) == sizeof(int64_t));
static_assert(sizeof(DaySlot) == 256);
static_assert(offsetof(DaySlot, day) == 128);
static_assert(offsetof(DaySlot, realised) == 136);
static_assert(offsetof(DaySlot, unrealised) == 144);

struct DayValues {
  int64_t day = INT64_MIN;
  int64_t realised = 0;
  int64_t unrealised = 0;
};

struct AccountLimits {
  int64_t max_position = 0;
  int64_t max_order_qty = 0;
  int64_t max_daily_loss = 0;
  int64_t lockout_minutes = 0;
};

// The limits as shared: atomic words under limits_seq, like a DaySlot.
struct SharedLimits {
  std::atomic<int64_t> max_position{0};
  std::atomic<int64_t> max_order_qty{0};
  std::atomic<int64_t> max_daily_loss{0};
  std::atomic<int64_t> lockout_minutes{0};
};
static_assert(sizeof(SharedLimits) == sizeof(AccountLimits));

// The account of an engine (or live session), shared by its shards.
struct SharedAccount {
  alignas(128) std::atomic<uint64_t> limits_seq{0};
  alignas(128) SharedLimits limits;
  alignas(128) std::atomic<int64_t> lockout_until{0};
  std::unique_ptr<DaySlot[]> day_slots;
  // Per shard: the open profit its current trading day started from, as
  // (day, 0, unrealised), so that the account's day profit counts a position
  // held over a roll with what it moved since.
  std::unique_ptr<DaySlot[]> spare_slots;
  uint32_t slot_count = 0;
  core::SessionSpec session;
};

std::shared_ptr<SharedAccount> oms_shared_new(uint32_t shard_count, const AccountLimits& limits,
                                              const core::SessionSpec& session);
// Consistent copies under the sequence-word protocol.
AccountLimits shared_read_limits(const SharedAccount& a);
void shared_write_limits(SharedAccount& a, const AccountLimits& limits);
DayValues day_slot_read(const DaySlot& slot);
void day_slot_publish(DaySlot& slot, const DayValues& v);
// Sum of realised and unrealised results of every slot of `day`, saturating.
int64_t day_pnl_sum(const SharedAccount& a, int64_t day);
// Raises lockout_until to now + minutes (never lowers it) when the limit is
// set and the day's result is at or below -limit.
void shared_lock_out_if_due(SharedAccount& a, int64_t day_result, int64_t now_ns);

// The UTC instant at which trading day `day` of the session ends.
int64_t session_day_end_ns(const core::SessionSpec& session, int64_t day);

}  // namespace qx::oms
