#pragma once
// PoolVec: the growable array of the aggregations that run on pooled threads.
//
// Whenever an array becomes at least half full it announces the buffer its
// next growth will want to the calling thread's BufferPool (a
// `PoolReservation`); the provisioner prepares that buffer ahead of time, and
// the real growth is a pop from a ring plus a copy instead of a heap call.
// Without a ready buffer the array grows on the heap by powers of two, so
// correctness never depends on the pool.
//
// Storage is always a plain heap block (element alignment at most 8, so
// std::free releases it). Elements must be trivially copyable: they are moved
// with memcpy and the all-zero bytes are their blank value.
//
// Typical owner loop:
//   PoolVec<Bar> bars; PoolReservation next;
//   pool_vec_prepare_push(next, bars);  bars.data[bars.length++] = bar;
//   ... pool_vec_release(next, bars);
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/paged_pool.hpp"

namespace qx::core {

// The ordinary layout of a growable array; the owner keeps its reservation apart.
template <typename T>
struct PoolVec {
  static_assert(std::is_trivially_copyable_v<T>, "PoolVec elements are copied as bytes");
  static_assert(alignof(T) <= 8, "PoolVec storage is a plain heap block");
  uint64_t capacity = 0;
  T* data = nullptr;
  uint64_t length = 0;

  T& operator[](uint64_t i) { return data[i]; }
  const T& operator[](uint64_t i) const { return data[i]; }
  T* begin() { return data; }
  T* end() { return data + length; }
  const T* begin() const { return data; }
  const T* end() const { return data + length; }
};

// Page windows of PagedArray use the form capped at 65,536 elements.
enum class PoolVecForm : uint8_t { Plain, Capped };
inline constexpr uint64_t kPoolVecCap = 65'536;

namespace detail {

[[noreturn]] inline void pool_vec_overflow() {
  std::abort();  // a size no caller can reach: callers bound their sizes
}

inline uint64_t pow2_at_least(uint64_t v) {
  if (v <= 1) return 1;
  if (v > (uint64_t{1} << 63)) pool_vec_overflow();
  return std::bit_ceil(v);
}

template <typename T>
bool bytes_fit(uint64_t n) {
  return n <= static_cast<uint64_t>(INT64_MAX) / sizeof(T);
}

}  // namespace detail

// Announces a buffer of n elements to the calling thread's pool and records it
// in `reservation`. Nothing when the thread has no pool, no class slot is left
// or the byte size overflows.
template <typename T>
void pool_reserve_next(PoolReservation& reservation, uint64_t n) {
  if (!detail::bytes_fit<T>(n)) return;
  pool_reserve_class(reservation, n, alignof(T), n * sizeof(T));
}

// Makes capacity at least `need` (need > capacity), keeping the first length
// elements. Always consumes the reservation; may place the next one.
template <typename T>
void pool_vec_grow(PoolReservation& reservation, PoolVec<T>& v, uint64_t need, PoolVecForm form = PoolVecForm::Plain) {
  const bool capped = form == PoolVecForm::Capped;
  PoolReservation held = reservation;
  reservation = PoolReservation{};
  bool grown = false;
  if (held.count != 0 && detail::bytes_fit<T>(held.count)) {
    const uint64_t bytes = held.count * sizeof(T);
    void* b = pool_redeem(held, alignof(T), bytes, held.count >= need);
    if (b != nullptr) {
      if (v.length != 0) std::memcpy(b, v.data, v.length * sizeof(T));
      if (v.capacity != 0) pool_free(v.data, alignof(T), v.capacity * sizeof(T));
      v.data = static_cast<T*>(b);
      v.capacity = held.count;
      grown = true;
    }
  }
  if (!grown) {
    pool_count_miss();
    if (need > UINT64_MAX / 2) detail::pool_vec_overflow();
    uint64_t cap = detail::pow2_at_least(std::max({2 * v.capacity, need, uint64_t{4}}));
    if (capped) cap = std::min(cap, std::max(need, kPoolVecCap));
    if (cap > v.capacity) {
      if (!detail::bytes_fit<T>(cap)) detail::pool_vec_overflow();
      void* b = std::realloc(v.data, cap * sizeof(T));
      if (b == nullptr) pool_out_of_memory(cap * sizeof(T));
      v.data = static_cast<T*>(b);
      v.capacity = cap;
    }
  }
  if (need > v.capacity / 2) {
    if (capped && v.capacity >= kPoolVecCap) return;
    uint64_t next = detail::pow2_at_least(std::max({2 * v.capacity, need, uint64_t{4}}));
    if (capped) next = std::min(next, std::max(need, kPoolVecCap));
    pool_reserve_next<T>(reservation, next);
  }
}

// The step before appending one element: grow when full, else announce the
// next buffer once the array is half full.
template <typename T>
void pool_vec_prepare_push(PoolReservation& reservation, PoolVec<T>& v, PoolVecForm form = PoolVecForm::Plain) {
  if (v.length == v.capacity) {
    pool_vec_grow(reservation, v, v.length + 1, form);
  } else if (reservation.count == 0 && v.length >= v.capacity / 2) {
    if (form == PoolVecForm::Capped && v.capacity >= kPoolVecCap) return;
    uint64_t next = detail::pow2_at_least(std::max(2 * v.capacity, uint64_t{4}));
    if (form == PoolVecForm::Capped) next = std::min(next, kPoolVecCap);
    pool_reserve_next<T>(reservation, next);
  }
}

// The same for an owner about to hold `total` elements at once.
template <typename T>
void pool_vec_prepare_total(PoolReservation& reservation, PoolVec<T>& v, uint64_t total,
                            PoolVecForm form = PoolVecForm::Plain) {
  if (total > v.capacity) {
    pool_vec_grow(reservation, v, total, form);
  } else if (reservation.count == 0 && total >= v.capacity / 2 && total > 0) {
    if (form == PoolVecForm::Capped && v.capacity >= kPoolVecCap) return;
    uint64_t next = detail::pow2_at_least(std::max(2 * v.capacity, uint64_t{4}));
    if (form == PoolVecForm::Capped) next = std::min(next, kPoolVecCap);
    pool_reserve_next<T>(reservation, next);
  }
}

// Appends one element (prepare_push, then store).
template <typename T>
void pool_vec_push(PoolReservation& reservation, PoolVec<T>& v, const T& value) {
  pool_vec_prepare_push(reservation, v);
  v.data[v.length++] = value;
}

// After removing many elements: when 2 × length + 1,024 < capacity the storage
// is resized on the heap to length + length / 2 + 1,024. Owners withdraw their
// reservation afterwards (pool_free_page), since its size no longer fits.
template <typename T>
void pool_vec_shrink(PoolVec<T>& v) {
  if (2 * v.length + 1024 >= v.capacity) return;
  uint64_t cap = v.length + v.length / 2 + 1024;
  void* b = std::realloc(v.data, cap * sizeof(T));
  if (b == nullptr) pool_out_of_memory(cap * sizeof(T));
  v.data = static_cast<T*>(b);
  v.capacity = cap;
}

// Releases the storage to the heap and withdraws the reservation.
template <typename T>
void pool_vec_release(PoolReservation& reservation, PoolVec<T>& v) {
  std::free(v.data);
  v = PoolVec<T>{};
  pool_free_page(reservation);
}

}  // namespace qx::core
