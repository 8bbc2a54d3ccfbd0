// Pulled and stacked liquidity.
#include "book/pullstack.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace qx::book {

namespace {

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  // Addition overflows only when both operands have the same sign, so the sign of b tells which
  // bound was crossed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  // Subtracting a negative number can overflow only upwards, and subtracting a positive one only
  // downwards.
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

void refill(PullStack& s) {
  s.free_slots.clear();
  // Pushed from the highest index down, so that slot 0 is handed out first. The slots keep their
  // old contents, which pullstack_track_order resets when it claims one.
  for (uint32_t i = s.slot_count; i-- > 0;) s.free_slots.push_back(i);
}

}  // namespace

PullStack pullstack_new(uint32_t window_ms, int64_t max_distance, uint64_t slot_count) {
  PullStack s;
  // The cap keeps slot + 1 within 32 bits, as the price map stores it with 0 meaning untracked.
  s.slot_count = static_cast<uint32_t>(std::min<uint64_t>(slot_count, kMaxPullStackSlots));
  // Like every allocation of the book, slots the machine cannot give end the process.
  bool had = true;
  // calloc may return null for a zero count, which must not be taken for a failed allocation.
  if (s.slot_count > 0) {
    s.slots.reset(static_cast<PullStackSlot*>(std::calloc(s.slot_count, sizeof(PullStackSlot))));
    had = s.slots != nullptr;
  }
  try {
    if (had) s.free_slots.reserve(s.slot_count);
  } catch (const std::exception&) {
    had = false;
  }
  if (!had) {
    std::fprintf(stderr, "book: out of memory reserving %u pulled and stacked slots\n", s.slot_count);
    std::abort();
  }
  refill(s);
  s.window_ms = window_ms;
  // One eighth of the window in nanoseconds: 1000 ms gives buckets of 125,000,000 ns.
  s.bucket_ns = int64_t{window_ms} * 125'000;
  s.max_distance = std::max<int64_t>(max_distance, 0);
  return s;
}

void pullstack_clear(PullStack& s) {
  core::paged_clear(s.levels[0]);
  core::paged_clear(s.levels[1]);
  refill(s);
  s.scan_cursor = 0;
  s.next_expiry = INT64_MIN;
  s.dropped = 0;
}

int64_t pullstack_bucket(const PullStack& s, int64_t t) {
  if (s.bucket_ns <= 0) return 0;
  int64_t q = t / s.bucket_ns;
  // Division truncates toward zero, so negative times are corrected to the floor. With bucket_ns
  // 125,000, time -1 belongs to bucket -1, not 0.
  if (t % s.bucket_ns != 0 && t < 0) --q;
  return q;
}

std::optional<uint32_t> pullstack_slot_of(const PullStack& s, uint8_t side, int64_t price) {
  if (side > 1) return std::nullopt;
  const uint32_t* v = core::paged_get(s.levels[side], price);
  if (v == nullptr || *v == 0) return std::nullopt;
  return *v - 1;
}

std::optional<uint32_t> pullstack_track_order(PullStack& s, uint8_t side, int64_t price, bool has_best, int64_t best,
                                              int64_t bucket) {
  uint32_t slot;
  if (!s.free_slots.empty()) {
    slot = s.free_slots.back();
    s.free_slots.pop_back();
  } else {
    // A full scan already showed that no slot ages out before next_expiry, so the pool is not
    // searched again until then.
    if (bucket < s.next_expiry) return std::nullopt;
    if (s.slot_count == 0) {
      s.next_expiry = INT64_MAX;
      return std::nullopt;
    }
    bool found = false;
    int64_t oldest = INT64_MAX;
    for (uint32_t n = 0; n < s.slot_count; ++n) {
      const uint32_t i = s.scan_cursor;
      s.scan_cursor = (s.scan_cursor + 1) % s.slot_count;
      const PullStackSlot& c = s.slots[i];
      // A slot last changed in bucket 10 still counts at bucket 17 and can be reused from 18 on.
      // The cursor keeps its place between calls, so the next search resumes after the slot taken
      // here.
      if (sat_sub(bucket, c.bucket) > 7) {
        slot = i;
        found = true;
        break;
      }
      oldest = std::min(oldest, c.bucket);
    }
    if (!found) {
      // Every slot was visited: none can age out before the oldest one does.
      s.next_expiry = sat_add(oldest, 8);
      return std::nullopt;
    }
    const PullStackSlot& old = s.slots[slot];
    core::PagedArray<uint32_t>& lv = s.levels[old.side & 1];
    // The old level must let go of the slot before it is reassigned, or looking up its price would
    // return another level's sums. Pages hold 256 prices: price 1000 is element 232 of page 3.
    if (core::PagedPage<uint32_t>* pg = core::paged_page(lv, old.key >> 8)) pg->elements[old.key & 255] = 0;
    core::paged_set_present(lv, old.key, false);
  }
  core::PagedArray<uint32_t>& lv = s.levels[side];
  // A side's price window is centred on first use, when a best price or at least this price is
  // known.
  if (!core::paged_is_set_up(lv)) {
    const int64_t c = has_best ? best : price;
    lv = core::paged_with_window<uint32_t>(sat_sub(c, s.max_distance), sat_add(c, s.max_distance));
    core::pool_prime_class(8, sizeof(core::PagedPage<uint32_t>), false);
  }
  core::paged_slot_mut(lv, price) = slot + 1;
  core::paged_set_present(lv, price, true);
  PullStackSlot& n = s.slots[slot];
  n = PullStackSlot{};
  n.key = price;
  n.bucket = bucket;
  n.side = side;
  return slot;
}

void pullstack_record_change(PullStack& s, const LevelChange& c, bool has_best, int64_t best, int64_t time_ns) {
  if (c.snapshot || c.far || c.side > 1) return;
  // Adding back the traded volume separates fills from cancellations. From 10 to 6 with 4 traded
  // gives 0 and is ignored, while from 10 to 5 with 2 traded gives -3, so 3 were pulled.
  const int64_t delta = sat_add(sat_sub(c.new_size, c.old_size), c.traded);
  if (delta == 0) return;
  if (has_best) {
    // Two 64-bit prices can lie further apart than 64 bits can hold, hence the wider type.
    __int128 d = static_cast<__int128>(c.price) - best;
    if (d < 0) d = -d;
    if (d > s.max_distance) return;
  }
  const int64_t bucket = pullstack_bucket(s, time_ns);
  std::optional<uint32_t> slot = pullstack_slot_of(s, c.side, c.price);
  if (!slot) slot = pullstack_track_order(s, c.side, c.price, has_best, best, bucket);
  if (!slot) {
    s.dropped += 1;
    return;
  }
  PullStackSlot& k = s.slots[*slot];
  if (bucket > k.bucket) {
    const int64_t d = sat_sub(bucket, k.bucket);
    if (d >= 8) {
      for (int i = 0; i < 8; ++i) k.pulled[i] = k.stacked[i] = 0;
    } else {
      // Ring entries of the buckets just entered still hold sums from 8 buckets earlier. Going
      // from bucket 5 to 7 clears entries 6 and 7.
      for (int64_t i = 1; i <= d; ++i) {
        const int64_t e = (k.bucket + i) & 7;
        k.pulled[e] = k.stacked[e] = 0;
      }
    }
    k.bucket = bucket;
  }
  // An event older than the slot's latest bucket is added to that latest bucket, since the ring
  // does not move back.
  const int64_t e = k.bucket & 7;
  if (delta > 0)
    k.stacked[e] = sat_add(k.stacked[e], delta);
  else
    k.pulled[e] = sat_add(k.pulled[e], delta == INT64_MIN ? INT64_MAX : -delta);
}

std::pair<int64_t, int64_t> pullstack_level_sums(const PullStack& s, uint32_t slot, int64_t bucket) {
  const PullStackSlot& k = s.slots[slot];
  if (sat_sub(bucket, k.bucket) > 7) return {0, 0};
  int64_t pulled = 0, stacked = 0;
  const int64_t hi = std::min(bucket, k.bucket);
  // The ring covers k.bucket - 7 to k.bucket, and the sum takes its overlap with the requested
  // window. For bucket 12 and a slot last changed in 10, that is buckets 5 to 10.
  for (int64_t i = std::max(bucket, k.bucket) - 7; i <= hi; ++i) {
    pulled = sat_add(pulled, k.pulled[i & 7]);
    stacked = sat_add(stacked, k.stacked[i & 7]);
  }
  return {pulled, stacked};
}

}  // namespace qx::book
