#pragma once
// PagedArray: a sparse array over signed 64-bit keys (prices in ticks or rows)
// made of pages of 256 consecutive keys.
//
// Pages near each other sit in a dense window indexed directly by page key (at
// most 65,536 pages); pages far from it are kept in a sorted list (`sparse`) found by
// binary search. The window widens toward new keys, moves onto the densest run
// of pages when far pages accumulate (`paged_rebalance`), and re-centres on the
// next miss after `paged_clear`. Pages and the arrays' storage come from the
// calling thread's BufferPool, so once warm the per-event path never calls the
// heap. An array belongs to one thread; nothing here locks.
//
// Keys: page key = key >> 8 (floor), slot = key & 255; key -1 is slot 255 of
// page -1. Elements must be trivially copyable; all-zero bytes are the blank
// element. Each page also has an occupancy bitmap and a count of set bits,
// which the owner maintains with `paged_set_present` when it needs them.
//
// Quick reference (all on the owning thread):
//   PagedArray<BookLevel> levels;                 // == paged_new<BookLevel>()
//   BookLevel& l = paged_slot_mut(levels, price);  // creates the page
//   paged_set_present(levels, price, true);        // occupancy bit
//   const BookLevel* r = paged_get(levels, price); // nullptr: page absent
//   paged_first_present / paged_last_present       // scans within [from, to]
//   paged_for_each_page / paged_for_each_present   // ascending iteration
//   paged_clear(levels);                           // blank, keep pages, re-centre next
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/paged_pool.hpp"
#include "core/paged_vec.hpp"

namespace qx::core {

inline constexpr int64_t kPagedPageKeyMin = -(int64_t{1} << 55);
inline constexpr int64_t kPagedPageKeyMax = (int64_t{1} << 55) - 1;
inline constexpr uint64_t kPagedWindowMax = 65'536;         // window slots
inline constexpr uint64_t kPagedPrefaultSpan = 16'776'960;  // keys (65,535 pages) one prefault covers

// One page: 256 elements, then the occupancy bitmap and the count of set bits.
// Taken from the pool as one block of 256 × sizeof(T) + 40 bytes, alignment 8.
template <typename T>
struct PagedPage {
  T elements[256];
  uint64_t occupancy[4];  // bit (key & 63) of word ((key >> 6) & 3)
  uint32_t present;       // set bits
};

// A far page and its key.
template <typename T>
struct PagedPair {
  int64_t page_key;
  PagedPage<T>* page;
};

template <typename T>
struct PagedArray {
  static_assert(std::is_trivially_copyable_v<T>, "page elements are blank when all bytes are zero");
  static_assert(alignof(T) <= 8, "pages are allocated with alignment 8");
  static_assert(sizeof(PagedPage<T>) == 256 * sizeof(T) + 40 || sizeof(T) % 8 != 0);
  static_assert(sizeof(PagedPair<T>) == 16);

  PoolVec<PagedPage<T>*> window;  // slot i: page of page key base + i, or nullptr
  PoolVec<PagedPair<T>> sparse;   // pages outside the window, ascending page key
  int64_t base = 0;
  int64_t lo = INT64_MAX;  // smallest key written since creation or the last clear
  int64_t hi = INT64_MIN;  // largest key written since creation or the last clear
  uint64_t page_count = 0;
  uint64_t rebalance_at = 8;
  PoolReservation window_reservation;
  PoolReservation sparse_reservation;
  uint8_t recentre = 1;  // every page is blank: the next miss may re-base the window

  PagedArray() = default;
  PagedArray(const PagedArray&) = delete;
  PagedArray& operator=(const PagedArray&) = delete;
  PagedArray(PagedArray&& o) noexcept { take(o); }
  PagedArray& operator=(PagedArray&& o) noexcept;
  ~PagedArray();

 private:
  void take(PagedArray& o) noexcept {
    window = o.window;
    sparse = o.sparse;
    base = o.base;
    lo = o.lo;
    hi = o.hi;
    page_count = o.page_count;
    rebalance_at = o.rebalance_at;
    window_reservation = o.window_reservation;
    sparse_reservation = o.sparse_reservation;
    recentre = o.recentre;
    o.window = {};
    o.sparse = {};
    o.window_reservation = {};
    o.sparse_reservation = {};
    o.page_count = 0;
    o.base = 0;
    o.lo = INT64_MAX;
    o.hi = INT64_MIN;
    o.rebalance_at = 8;
    o.recentre = 1;
  }
};

// Releases every page and both arrays to the heap and withdraws the
// reservations; the array is empty afterwards.
template <typename T>
void drop_paged_table(PagedArray<T>& a) {
  for (uint64_t i = 0; i < a.window.length; ++i) pool_heap_free(a.window.data[i], 8);
  for (uint64_t i = 0; i < a.sparse.length; ++i) pool_heap_free(a.sparse.data[i].page, 8);
  pool_vec_release(a.window_reservation, a.window);
  pool_vec_release(a.sparse_reservation, a.sparse);
  a.base = 0;
  a.lo = INT64_MAX;
  a.hi = INT64_MIN;
  a.page_count = 0;
  a.rebalance_at = 8;
  a.recentre = 1;
}

template <typename T>
PagedArray<T>& PagedArray<T>::operator=(PagedArray&& o) noexcept {
  if (this != &o) {
    drop_paged_table(*this);
    take(o);
  }
  return *this;
}

template <typename T>
PagedArray<T>::~PagedArray() {
  drop_paged_table(*this);
}

// An empty array (window and sparse empty, recentre set).
template <typename T>
PagedArray<T> paged_new() {
  return PagedArray<T>{};
}

namespace detail {

// A blank page. The pool's stock of this size is zeroed and committed by the
// provisioning thread, so an owner with a pool neither clears nor faults here.
template <typename T>
PagedPage<T>* paged_create_page(PagedArray<T>& a) {
  PoolBlock b = pool_alloc(8, sizeof(PagedPage<T>), true);
  a.page_count += 1;
  return static_cast<PagedPage<T>*>(b.ptr);
}

inline uint64_t paged_next_pow2(uint64_t v) {
  return v <= 1 ? 1 : std::bit_ceil(v);
}

// Makes the window's storage hold n slots, or announces its next buffer.
template <typename T>
void paged_window_make_room(PagedArray<T>& a, uint64_t n) {
  auto& w = a.window;
  if (n > w.capacity) {
    pool_vec_grow(a.window_reservation, w, n, PoolVecForm::Capped);
  } else if (a.window_reservation.count == 0 && w.capacity < kPagedWindowMax && n > w.capacity / 2) {
    uint64_t next = std::min(paged_next_pow2(std::max<uint64_t>(4, 2 * w.capacity)), kPagedWindowMax);
    pool_reserve_next<PagedPage<T>*>(a.window_reservation, next);
  }
}

// Index of `page_key` in the window, or -1.
template <typename T>
int64_t paged_window_index(const PagedArray<T>& a, int64_t page_key) {
  uint64_t d = static_cast<uint64_t>(page_key) - static_cast<uint64_t>(a.base);
  return d < a.window.length ? static_cast<int64_t>(d) : -1;
}

// Moves every pair whose key now lies in the window into its slot.
template <typename T>
void paged_absorb_sparse(PagedArray<T>& a) {
  uint64_t keep = 0;
  for (uint64_t i = 0; i < a.sparse.length; ++i) {
    PagedPair<T> pr = a.sparse.data[i];
    int64_t idx = paged_window_index(a, pr.page_key);
    if (idx >= 0)
      a.window.data[idx] = pr.page;
    else
      a.sparse.data[keep++] = pr;
  }
  a.sparse.length = keep;
}

}  // namespace detail

// Binary search of `sparse`: (found, index of the key or of the first
// entry with a greater key).
template <typename T>
std::pair<bool, uint64_t> paged_find_page(const PoolVec<PagedPair<T>>& sparse, int64_t page_key) {
  uint64_t lo = 0, hi = sparse.length;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (sparse.data[mid].page_key < page_key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return {lo < sparse.length && sparse.data[lo].page_key == page_key, lo};
}

// Announces a `sparse` list of `capacity` entries to the pool.
template <typename T>
void paged_pool_alloc(PoolReservation& reservation, uint64_t capacity) {
  pool_reserve_next<PagedPair<T>>(reservation, capacity);
}

// Moves the window onto the densest run of pages when that run holds more
// pages than the window does now. Called when `sparse` reaches its
// threshold; the threshold doubles with the list, so the cost is amortised.
template <typename T>
void paged_rebalance(PagedArray<T>& a) {
  a.rebalance_at = std::max<uint64_t>(8, 2 * a.sparse.length);
  std::vector<PagedPair<T>> all;
  all.reserve(a.sparse.length + a.window.length);
  uint64_t i = 0;
  const bool has_window = a.window.length > 0;
  while (i < a.sparse.length && (!has_window || a.sparse.data[i].page_key < a.base)) all.push_back(a.sparse.data[i++]);
  for (uint64_t s = 0; s < a.window.length; ++s)
    if (a.window.data[s] != nullptr) all.push_back({a.base + static_cast<int64_t>(s), a.window.data[s]});
  while (i < a.sparse.length) all.push_back(a.sparse.data[i++]);

  // Only keys within the window's key range may move; they form one run of
  // the sorted keys (keys outside it come from unshifted callers and would
  // overflow the distance below).
  uint64_t in_lo = 0, in_hi = all.size();
  while (in_lo < in_hi && all[in_lo].page_key < kPagedPageKeyMin) ++in_lo;
  while (in_hi > in_lo && all[in_hi - 1].page_key > kPagedPageKeyMax) --in_hi;
  uint64_t best_j = in_lo, best_i = in_lo, best_n = 0;
  for (uint64_t j = in_lo, k = in_lo; k < in_hi; ++k) {
    while (all[k].page_key - all[j].page_key > 65'535) ++j;
    if (k - j + 1 > best_n) {
      best_n = k - j + 1;
      best_j = j;
      best_i = k;
    }
  }
  uint64_t in_window = a.page_count - a.sparse.length;
  if (best_n <= in_window) return;

  const int64_t first = all[best_j].page_key;
  const int64_t last = all[best_i].page_key;
  const uint64_t len = static_cast<uint64_t>(last - first) + 1;
  detail::paged_window_make_room(a, len);
  std::memset(a.window.data, 0, len * sizeof(PagedPage<T>*));
  a.window.length = len;
  a.base = first;
  PoolVec<PagedPair<T>> fresh;
  for (const PagedPair<T>& pr : all) {
    if (pr.page_key >= first && pr.page_key <= last) {
      a.window.data[pr.page_key - first] = pr.page;
    } else {
      if (fresh.length == fresh.capacity) {
        uint64_t cap = std::max<uint64_t>(4, 2 * fresh.capacity);
        void* b = std::realloc(fresh.data, cap * sizeof(PagedPair<T>));
        if (b == nullptr) pool_out_of_memory(cap * sizeof(PagedPair<T>));
        fresh.data = static_cast<PagedPair<T>*>(b);
        fresh.capacity = cap;
      }
      fresh.data[fresh.length++] = pr;
    }
  }
  std::free(a.sparse.data);
  a.sparse = fresh;
}

// The re-windowing step under the name the engine's tables use.
template <typename T>
void paged_rewindow(PagedArray<T>& a) {
  paged_rebalance(a);
}

namespace detail {
// paged_page_or_create past its first test: the page is outside the window or
// not made yet.
template <typename T>
[[gnu::noinline]] PagedPage<T>& paged_page_or_create_slow(PagedArray<T>& a, int64_t page_key) {
  const bool recentre = a.recentre != 0;
  a.recentre = 0;
  const uint64_t L = a.window.length;
  int64_t idx = detail::paged_window_index(a, page_key);
  if (idx < 0) {
    auto [found, pos] = paged_find_page(a.sparse, page_key);
    if (found) return *a.sparse.data[pos].page;
    // Page keys outside the window's range can only come from a caller that
    // did not shift a key; keep them with the far pages.
    bool far = page_key < kPagedPageKeyMin || page_key > kPagedPageKeyMax;
    if (!far && recentre && a.sparse.length == 0 && L > 0) {
      // Every page is blank, so the pages may take new keys where they sit.
      int64_t b = page_key - static_cast<int64_t>(L / 2);
      a.base = std::clamp(b, kPagedPageKeyMin, kPagedPageKeyMax + 1 - static_cast<int64_t>(L));
    } else if (!far && L == 0) {
      a.base = page_key;
      if (a.window.capacity == 0) {
        PoolBlock blk = pool_alloc(8, 64 * sizeof(PagedPage<T>*), false);
        a.window.data = static_cast<PagedPage<T>**>(blk.ptr);
        a.window.capacity = 64;
        if (a.window_reservation.count == 0) pool_reserve_next<PagedPage<T>*>(a.window_reservation, 128);
      }
      a.window.length = 1;
      a.window.data[0] = nullptr;
    } else if (!far && page_key < a.base) {
      const int64_t E = a.base + static_cast<int64_t>(L) - 1;
      if (static_cast<uint64_t>(E - page_key) + 1 > kPagedWindowMax) {
        far = true;
      } else {
        uint64_t g = std::min({kPagedWindowMax - L, std::max<uint64_t>(L, static_cast<uint64_t>(a.base - page_key)),
                               static_cast<uint64_t>(a.base - kPagedPageKeyMin)});
        detail::paged_window_make_room(a, L + g);
        std::memmove(a.window.data + g, a.window.data, L * sizeof(PagedPage<T>*));
        std::memset(a.window.data, 0, g * sizeof(PagedPage<T>*));
        a.window.length = L + g;
        a.base -= static_cast<int64_t>(g);
        detail::paged_absorb_sparse(a);
      }
    } else if (!far) {
      const int64_t E = a.base + static_cast<int64_t>(L) - 1;
      if (static_cast<uint64_t>(page_key - a.base) + 1 > kPagedWindowMax) {
        far = true;
      } else {
        uint64_t g = std::min({kPagedWindowMax - L, std::max<uint64_t>(L, static_cast<uint64_t>(page_key - E)),
                               static_cast<uint64_t>(kPagedPageKeyMax - E)});
        detail::paged_window_make_room(a, L + g);
        std::memset(a.window.data + L, 0, g * sizeof(PagedPage<T>*));
        a.window.length = L + g;
        detail::paged_absorb_sparse(a);
      }
    }
    if (far) {
      PagedPage<T>* page = detail::paged_create_page(a);
      auto& p = a.sparse;
      if (p.length == p.capacity) {
        pool_vec_grow(a.sparse_reservation, p, p.length + 1);
      } else if (a.sparse_reservation.count == 0 && p.length >= p.capacity / 2) {
        paged_pool_alloc<T>(a.sparse_reservation, detail::paged_next_pow2(std::max<uint64_t>(4, 2 * p.capacity)));
      }
      std::memmove(p.data + pos + 1, p.data + pos, (p.length - pos) * sizeof(PagedPair<T>));
      p.data[pos] = PagedPair<T>{page_key, page};
      p.length += 1;
      if (p.length >= a.rebalance_at) paged_rebalance(a);
      return *page;
    }
    idx = detail::paged_window_index(a, page_key);
  }
  PagedPage<T>*& slot = a.window.data[idx];
  if (slot == nullptr) slot = detail::paged_create_page(a);
  return *slot;
}
}  // namespace detail

// The page of `page_key`, created when missing. Clears recentre. A page
// already in the window is found inline: almost every write lands there.
template <typename T>
inline PagedPage<T>& paged_page_or_create(PagedArray<T>& a, int64_t page_key) {
  const uint64_t d = static_cast<uint64_t>(page_key) - static_cast<uint64_t>(a.base);
  if (d < a.window.length) {
    if (PagedPage<T>* page = a.window.data[d]) {
      a.recentre = 0;
      return *page;
    }
  }
  return detail::paged_page_or_create_slow(a, page_key);
}

// The element of `key`, creating its page; widens lo and hi. The occupancy
// bitmap is not touched.
template <typename T>
inline T& paged_slot_mut(PagedArray<T>& a, int64_t key) {
  a.lo = std::min(a.lo, key);
  a.hi = std::max(a.hi, key);
  return paged_page_or_create(a, key >> 8).elements[key & 255];
}

namespace detail {
// A far page of `page_key`, or nullptr.
template <typename T>
[[gnu::noinline]] PagedPage<T>* paged_sparse_page(const PagedArray<T>& a, int64_t page_key) {
  auto [found, pos] = paged_find_page(a.sparse, page_key);
  return found ? a.sparse.data[pos].page : nullptr;
}
}  // namespace detail

// The page of `page_key`, or nullptr; nothing is created. The far pages'
// search stays out of line so the window's test inlines at every read.
template <typename T>
inline PagedPage<T>* paged_page(const PagedArray<T>& a, int64_t page_key) {
  int64_t idx = detail::paged_window_index(a, page_key);
  if (idx >= 0) return a.window.data[idx];
  if (a.sparse.length == 0) return nullptr;
  return detail::paged_sparse_page(a, page_key);
}

// The element of `key` when its page exists (blank if never written), else nullptr.
template <typename T>
inline const T* paged_get(const PagedArray<T>& a, int64_t key) {
  PagedPage<T>* page = paged_page(a, key >> 8);
  return page ? &page->elements[key & 255] : nullptr;
}

// Whether the occupancy bit of `key` is set.
template <typename T>
bool paged_is_present(const PagedArray<T>& a, int64_t key) {
  PagedPage<T>* page = paged_page(a, key >> 8);
  return page && ((page->occupancy[(key >> 6) & 3] >> (key & 63)) & 1);
}

// Sets (creating the page, widening lo/hi) or clears the occupancy bit of
// `key`; the page's count follows the bit.
template <typename T>
void paged_set_present(PagedArray<T>& a, int64_t key, bool on) {
  const uint64_t bit = uint64_t{1} << (key & 63);
  if (on) {
    a.lo = std::min(a.lo, key);
    a.hi = std::max(a.hi, key);
    PagedPage<T>& page = paged_page_or_create(a, key >> 8);
    uint64_t& word = page.occupancy[(key >> 6) & 3];
    if ((word & bit) == 0) {
      word |= bit;
      page.present += 1;
    }
    return;
  }
  PagedPage<T>* page = paged_page(a, key >> 8);
  if (page == nullptr) return;
  uint64_t& word = page->occupancy[(key >> 6) & 3];
  if (word & bit) {
    word &= ~bit;
    page->present -= 1;
  }
}

namespace detail {

// Visits existing pages with page key in [first, last] ascending; f returns
// true to stop.
template <typename T, typename F>
void paged_walk_up(const PagedArray<T>& a, int64_t first, int64_t last, F&& f) {
  if (first > last) return;
  const bool has_window = a.window.length > 0;
  const int64_t B = a.base;
  const int64_t E = B + static_cast<int64_t>(a.window.length) - 1;
  uint64_t i = paged_find_page(a.sparse, first).second;
  while (i < a.sparse.length && (!has_window || a.sparse.data[i].page_key < B)) {
    if (a.sparse.data[i].page_key > last) return;
    if (f(a.sparse.data[i].page_key, *a.sparse.data[i].page)) return;
    ++i;
  }
  if (has_window) {
    int64_t s = std::max(first, B), e = std::min(E, last);
    for (int64_t k = s; k <= e; ++k) {
      PagedPage<T>* page = a.window.data[k - B];
      if (page != nullptr && f(k, *page)) return;
    }
  }
  while (i < a.sparse.length && a.sparse.data[i].page_key <= last) {
    if (f(a.sparse.data[i].page_key, *a.sparse.data[i].page)) return;
    ++i;
  }
}

// The mirror image: page keys in [first, last], descending.
template <typename T, typename F>
void paged_walk_down(const PagedArray<T>& a, int64_t first, int64_t last, F&& f) {
  if (first > last) return;
  const bool has_window = a.window.length > 0;
  const int64_t B = a.base;
  const int64_t E = B + static_cast<int64_t>(a.window.length) - 1;
  // i: one past the last pair with key <= last.
  auto [found, pos] = paged_find_page(a.sparse, last);
  int64_t i = static_cast<int64_t>(pos) + (found ? 1 : 0) - 1;
  while (i >= 0 && has_window && a.sparse.data[i].page_key > E) {
    if (a.sparse.data[i].page_key < first) return;
    if (f(a.sparse.data[i].page_key, *a.sparse.data[i].page)) return;
    --i;
  }
  if (has_window) {
    int64_t s = std::max(first, B), e = std::min(E, last);
    for (int64_t k = e; k >= s; --k) {
      PagedPage<T>* page = a.window.data[k - B];
      if (page != nullptr && f(k, *page)) return;
    }
  }
  while (i >= 0 && a.sparse.data[i].page_key >= first) {
    if (f(a.sparse.data[i].page_key, *a.sparse.data[i].page)) return;
    --i;
  }
}

}  // namespace detail

// Calls visit(page_key, page) for every existing page with page key in
// [first_page_key, last_page_key], ascending.
template <typename T, typename F>
void paged_for_each_page(const PagedArray<T>& a, int64_t first_page_key, int64_t last_page_key, F&& visit) {
  detail::paged_walk_up(a, first_page_key, last_page_key, [&](int64_t k, PagedPage<T>& page) {
    visit(k, page);
    return false;
  });
}

// Calls visit(slot) for every set occupancy bit of the page, ascending.
template <typename T, typename F>
void paged_for_each_present(const PagedPage<T>& page, F&& visit) {
  if (page.present == 0) return;
  for (uint32_t w = 0; w < 4; ++w) {
    uint64_t bits = page.occupancy[w];
    while (bits != 0) {
      uint32_t b = static_cast<uint32_t>(std::countr_zero(bits));
      visit(w * 64 + b);
      bits &= bits - 1;
    }
  }
}

// The smallest key in [from, to] whose occupancy bit is set.
template <typename T>
std::optional<int64_t> paged_first_present(const PagedArray<T>& a, int64_t from, int64_t to) {
  std::optional<int64_t> out;
  if (from > to) return out;
  detail::paged_walk_up(a, from >> 8, to >> 8, [&](int64_t p, PagedPage<T>& page) {
    if (page.present == 0) return false;
    const int64_t page_start = p * 256;
    const uint64_t s = from > page_start ? static_cast<uint64_t>(from - page_start) : 0;
    if (s > 255) return false;
    for (uint64_t w = s >> 6; w < 4; ++w) {
      uint64_t bits = page.occupancy[w];
      if (w == (s >> 6)) bits &= ~uint64_t{0} << (s & 63);
      if (bits != 0) {
        int64_t key = page_start + static_cast<int64_t>(w * 64 + std::countr_zero(bits));
        if (key <= to) out = key;
        return true;
      }
    }
    return false;
  });
  return out;
}

// The largest key in [from, to] whose occupancy bit is set (the nearest
// occupied key at or below `to`, not below `from`).
template <typename T>
std::optional<int64_t> paged_last_present(const PagedArray<T>& a, int64_t from, int64_t to) {
  std::optional<int64_t> out;
  if (from > to) return out;
  detail::paged_walk_down(a, from >> 8, to >> 8, [&](int64_t p, PagedPage<T>& page) {
    if (page.present == 0) return false;
    const int64_t page_start = p * 256;
    if (page_start > to) return false;
    const uint64_t s = to >= page_start + 255 ? 255 : static_cast<uint64_t>(to - page_start);
    for (int64_t w = static_cast<int64_t>(s >> 6); w >= 0; --w) {
      uint64_t bits = page.occupancy[w];
      if (w == static_cast<int64_t>(s >> 6) && (s & 63) != 63) bits &= (uint64_t{1} << ((s & 63) + 1)) - 1;
      if (bits != 0) {
        int64_t key = page_start + w * 64 + (63 - std::countl_zero(bits));
        if (key >= from) out = key;
        return true;
      }
    }
    return false;
  });
  return out;
}

// Blanks every page (elements, bitmap, count) and keeps it; the next miss may
// re-centre the window. Window, sparse, base and page count are unchanged.
template <typename T>
void paged_clear(PagedArray<T>& a) {
  for (uint64_t i = 0; i < a.window.length; ++i)
    if (a.window.data[i] != nullptr) std::memset(a.window.data[i], 0, sizeof(PagedPage<T>));
  for (uint64_t i = 0; i < a.sparse.length; ++i) std::memset(a.sparse.data[i].page, 0, sizeof(PagedPage<T>));
  a.lo = INT64_MAX;
  a.hi = INT64_MIN;
  a.recentre = 1;
}

// Gives back to the pool every page with no element present whose page key lies
// outside [first_page_key, last_page_key], and returns how many went. An array
// keyed by price that follows the market would otherwise keep a page for every
// price it ever met. Reads of a released page see nothing, as where none was made.
template <typename T>
uint64_t paged_release_blank_pages_outside(PagedArray<T>& a, int64_t first_page_key, int64_t last_page_key) {
  uint64_t released = 0;
  auto outside = [&](int64_t k) { return k < first_page_key || k > last_page_key; };
  for (uint64_t i = 0; i < a.window.length; ++i) {
    PagedPage<T>* p = a.window.data[i];
    if (p == nullptr || p->present != 0 || !outside(a.base + static_cast<int64_t>(i))) continue;
    pool_free(p, 8, sizeof(PagedPage<T>));
    a.window.data[i] = nullptr;
    ++released;
  }
  uint64_t keep = 0;
  for (uint64_t i = 0; i < a.sparse.length; ++i) {
    const PagedPair<T> pr = a.sparse.data[i];
    if (pr.page->present == 0 && outside(pr.page_key)) {
      pool_free(pr.page, 8, sizeof(PagedPage<T>));
      ++released;
    } else {
      a.sparse.data[keep++] = pr;
    }
  }
  a.sparse.length = keep;
  a.page_count -= released;
  return released;
}

// A new array whose window covers the pages of first_key .. last_key (at most
// 65,536 pages from the first) with no page made yet: a page is made, blank,
// on the first write into it, and a read where none was made sees nothing.
// The calling thread's pool is told to keep zeroed pages of the size ready.
template <typename T>
PagedArray<T> paged_with_window(int64_t first_key, int64_t last_key) {
  PagedArray<T> a;
  if (first_key > last_key) return a;
  const int64_t f = first_key >> 8;
  const int64_t l = std::min(f + 65'535, last_key >> 8);
  const uint64_t count = static_cast<uint64_t>(l - f) + 1;
  const uint64_t cap = std::max(count, std::min(2 * count, kPagedWindowMax));
  void* storage = std::calloc(cap, sizeof(PagedPage<T>*));
  if (storage == nullptr) pool_out_of_memory(cap * sizeof(PagedPage<T>*));
  a.window.data = static_cast<PagedPage<T>**>(storage);
  a.window.capacity = cap;
  a.window.length = count;
  a.base = f;
  if (cap < kPagedWindowMax) {
    uint64_t next = std::min(detail::paged_next_pow2(std::max<uint64_t>(4, 2 * cap)), kPagedWindowMax);
    pool_reserve_next<PagedPage<T>*>(a.window_reservation, next);
  }
  pool_prime_class(8, sizeof(PagedPage<T>), true);
  pool_prime_class(8, 64 * sizeof(PagedPage<T>*), false);
  return a;
}

// A new array whose window covers the pages of first_key .. last_key (at most
// 65,536 pages from the first), all created up front and blank.
template <typename T>
PagedArray<T> paged_with_dense_range(int64_t first_key, int64_t last_key) {
  PagedArray<T> a = paged_with_window<T>(first_key, last_key);
  for (uint64_t i = 0; i < a.window.length; ++i)
    a.window.data[i] = static_cast<PagedPage<T>*>(pool_heap_alloc(8, sizeof(PagedPage<T>), true));
  a.page_count = a.window.length;
  return a;
}

// Whether the array has a window or pages (a fresh or moved-from array has neither).
template <typename T>
bool paged_is_set_up(const PagedArray<T>& a) {
  return a.window.length != 0 || a.page_count != 0 || a.sparse.length != 0;
}

// Makes sure the pages of first_key .. last_key exist (at most 65,536 pages'
// worth), before a burst of writes. No element is written.
template <typename T>
void paged_prefault(PagedArray<T>& a, int64_t first_key, int64_t last_key) {
  if (first_key > last_key) return;
  if (a.page_count == 0) {
    a = paged_with_dense_range<T>(first_key, last_key);
    return;
  }
  const int64_t end =
      first_key > INT64_MAX - static_cast<int64_t>(kPagedPrefaultSpan) ? INT64_MAX : first_key + kPagedPrefaultSpan;
  const int64_t m = std::min(end, last_key);
  for (int64_t k = first_key; k <= m; k += 256) {
    (void)paged_slot_mut(a, k);
    if (k > m - 256) break;
  }
  (void)paged_slot_mut(a, m);
}

}  // namespace qx::core
