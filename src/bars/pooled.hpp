#pragma once
// A growable array over the thread's buffer pool: the pooled array of core
// (which announces its next buffer at half capacity and grows from a ready
// pooled buffer) together with its reservation, behind the few container
// operations the aggregations use. Elements are trivially copyable.
#include <algorithm>  // core/paged_vec.hpp uses std::max over a list without including it
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/paged_vec.hpp"

namespace qx::bars {

template <typename T>
class PooledArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  PooledArray() = default;
  PooledArray(const PooledArray& o) { assign(o.begin(), o.end()); }
  PooledArray& operator=(const PooledArray& o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  PooledArray(PooledArray&& o) noexcept : v_(o.v_), r_(o.r_) {
    o.v_ = {};
    o.r_ = {};
  }
  PooledArray& operator=(PooledArray&& o) noexcept {
    if (this != &o) {
      release();
      v_ = o.v_;
      r_ = o.r_;
      o.v_ = {};
      o.r_ = {};
    }
    return *this;
  }
  ~PooledArray() { release(); }

  uint64_t size() const { return v_.length; }
  uint64_t capacity() const { return v_.capacity; }
  bool empty() const { return v_.length == 0; }
  T* data() { return v_.data; }
  const T* data() const { return v_.data; }
  T* begin() { return v_.data; }
  T* end() { return v_.data + v_.length; }
  const T* begin() const { return v_.data; }
  const T* end() const { return v_.data + v_.length; }
  T& operator[](uint64_t i) { return v_.data[i]; }
  const T& operator[](uint64_t i) const { return v_.data[i]; }
  T& front() { return v_.data[0]; }
  const T& front() const { return v_.data[0]; }
  T& back() { return v_.data[v_.length - 1]; }
  const T& back() const { return v_.data[v_.length - 1]; }

  void push_back(const T& x) {
    core::pool_vec_prepare_push(r_, v_);
    v_.data[v_.length++] = x;
  }
  template <class... A>
  void emplace_back(A&&... a) {
    push_back(T{std::forward<A>(a)...});
  }
  void pop_back() { --v_.length; }
  void clear() { v_.length = 0; }
  void reserve(uint64_t n) {
    if (n > v_.capacity) core::pool_vec_grow(r_, v_, n);
  }
  // Room for exactly n elements straight from the heap, announcing nothing: a new
  // owner's first storage, which may never grow, should not have the pool prepare
  // (or count a miss for) a buffer twice its size.
  void reserve_from_heap(uint64_t n) {
    if (n <= v_.capacity) return;
    if (n > static_cast<uint64_t>(INT64_MAX) / sizeof(T)) core::pool_out_of_memory(UINT64_MAX);
    void* b = std::realloc(v_.data, n * sizeof(T));
    if (b == nullptr) core::pool_out_of_memory(n * sizeof(T));
    v_.data = static_cast<T*>(b);
    v_.capacity = n;
  }
  void resize(uint64_t n, const T& fill = T{}) {
    if (n > v_.length) {
      core::pool_vec_prepare_total(r_, v_, n);
      for (uint64_t i = v_.length; i < n; ++i) v_.data[i] = fill;
    }
    v_.length = n;
  }
  void assign(uint64_t n, const T& fill) {
    clear();
    resize(n, fill);
  }
  void assign(const T* first, const T* last) {
    const uint64_t n = static_cast<uint64_t>(last - first);
    clear();
    if (n == 0) return;
    core::pool_vec_prepare_total(r_, v_, n);
    std::memmove(static_cast<void*>(v_.data), first, n * sizeof(T));
    v_.length = n;
  }
  T* insert(T* pos, const T& x) { return insert(pos, 1, x); }
  T* insert(T* pos, uint64_t count, const T& x) {
    const uint64_t i = static_cast<uint64_t>(pos - v_.data);
    if (count == 0) return v_.data + i;
    core::pool_vec_prepare_total(r_, v_, v_.length + count);
    std::memmove(static_cast<void*>(v_.data + i + count), v_.data + i, (v_.length - i) * sizeof(T));
    for (uint64_t k = 0; k < count; ++k) v_.data[i + k] = x;
    v_.length += count;
    return v_.data + i;
  }
  T* erase(T* pos) { return erase(pos, pos + 1); }
  T* erase(T* first, T* last) {
    const uint64_t i = static_cast<uint64_t>(first - v_.data), n = static_cast<uint64_t>(last - first);
    if (n == 0) return first;
    std::memmove(static_cast<void*>(v_.data + i), v_.data + i + n, (v_.length - i - n) * sizeof(T));
    v_.length -= n;
    return v_.data + i;
  }
  // Withdraws the announced next buffer, keeping the storage.
  void withdraw() { core::pool_free_page(r_); }
  // Gives memory back after a large removal and withdraws the reservation.
  void shrink() {
    core::pool_vec_shrink(v_);
    core::pool_free_page(r_);
  }

 private:
  void release() { core::pool_vec_release(r_, v_); }
  core::PoolVec<T> v_;
  core::PoolReservation r_;
};

}  // namespace qx::bars
