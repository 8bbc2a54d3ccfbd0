// PagedArray and PoolVec against plain references: a std::map of elements
// and a std::set of present keys over seeded random keys.
#include "core/paged.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace qx::core {
namespace {

// Element type for the randomised runs and the dirty-stock test. Its blank value has zero in all
// three fields. run_reference writes size and stamp and leaves orders at zero.
struct Level {
  int64_t size;
  int64_t orders;
  int64_t stamp;
};

// Structural rules that hold between operations, whatever the contents. A fatal assertion returns
// from this function only, so a caller carries on after a failure and the test is still reported
// as failed.
template <typename T>
void check_invariants(const PagedArray<T>& a) {
  // Window slots may be null, because the window spans a range of page keys and not a list of
  // pages. The page count therefore comes from counting the non-null slots and adding the sparse
  // entries.
  uint64_t in_window = 0;
  for (uint64_t i = 0; i < a.window.length; ++i) in_window += a.window.data[i] != nullptr;
  ASSERT_EQ(a.page_count, in_window + a.sparse.length);
  ASSERT_LE(a.window.length, kPagedWindowMax);
  if (a.window.length > 0) {
    ASSERT_GE(a.base, kPagedPageKeyMin);
    ASSERT_LE(a.base + static_cast<int64_t>(a.window.length) - 1, kPagedPageKeyMax);
  }
  for (uint64_t i = 0; i < a.sparse.length; ++i) {
    // Strictly ascending order also rules out two sparse entries for one page key. Ordered
    // iteration depends on it.
    if (i > 0) {
      ASSERT_LT(a.sparse.data[i - 1].page_key, a.sparse.data[i].page_key);
    }
    int64_t k = a.sparse.data[i].page_key;
    // The window covers base up to but excluding base + length. A sparse entry inside that range
    // would be a second home for its key, even where the window slot is null.
    bool in_range = a.window.length > 0 && k >= a.base && k < a.base + static_cast<int64_t>(a.window.length);
    ASSERT_FALSE(in_range) << "page key " << k << " in both window and sparse";
  }
}

// Random keys of three kinds: a dense run around a moving centre, far
// outliers in clusters, and the extremes of the key range.
struct KeySource {
  std::mt19937_64 rng;
  int64_t centre;
  explicit KeySource(uint64_t seed, int64_t c) : rng(seed), centre(c) {}
  int64_t next() {
    uint64_t r = rng() % 100;
    // 20,001 values, so both centre - 10,000 and centre + 10,000 can occur. With centre 0 that is
    // pages -40 to 39, a stretch that fits easily in one window.
    if (r < 70) return centre + static_cast<int64_t>(rng() % 20'001) - 10'000;
    if (r < 90) {
      // The two middle clusters start 70,000 pages either side of zero. That is more than the
      // 65,536 slots of a full window, so a window around page 0 cannot reach them.
      static const int64_t clusters[] = {-1'000'000'000'000, -70'000 * 256, 70'000 * 256, 5'000'000'000'000'000};
      return clusters[rng() % 4] + static_cast<int64_t>(rng() % 3'000'000);
    }
    if (r < 95) return static_cast<int64_t>(rng());
    // Page edges and sign changes: INT64_MIN and INT64_MIN + 255 are the first and last key of the
    // lowest page, INT64_MAX is the last key of the highest page, and INT64_MAX - 256 is the last
    // key of the page before it. -1 and 0 are neighbours on different pages, and so are 255 and
    // 256.
    static const int64_t extremes[] = {INT64_MIN, INT64_MIN + 255, INT64_MAX, INT64_MAX - 256, -1, 0, 255, 256};
    return extremes[rng() % 8];
  }
};

// Applies one random operation per step to the array and to both references, then compares them at
// the touched key. Out of 100 draws about 45 write, 15 remove, 37 query a range, 2 iterate over
// everything and 1 clears. Values and presence have separate references because the array tracks
// them separately.
void run_reference(uint64_t seed, int64_t centre, int steps) {
  PagedArray<Level> a;
  std::map<int64_t, Level> values;
  std::set<int64_t> present;
  KeySource keys(seed, centre);
  // Operations draw from their own generator, so changing how many numbers an operation consumes
  // leaves the sequence of the key generator alone.
  std::mt19937_64 rng(seed ^ 0x9e3779b97f4a7c15ull);
  for (int step = 0; step < steps; ++step) {
    int64_t key = keys.next();
    uint64_t op = rng() % 100;
    if (op < 45) {
      Level& l = paged_slot_mut(a, key);
      // Adds at least 1, so a written level has a positive size. The comparison below can then
      // take size 0 to mean unwritten or blanked.
      l.size += 1 + static_cast<int64_t>(rng() % 7);
      l.stamp = step;
      values[key] = l;
      paged_set_present(a, key, true);
      present.insert(key);
    } else if (op < 60) {
      paged_set_present(a, key, false);
      present.erase(key);
      // The lookup comes first because paged_slot_mut creates a missing page, and a removal must
      // not do that. If no page is found, values has no entry to erase either, since writing a key
      // creates its page.
      if (const Level* l = paged_get(a, key)) {
        // Clearing a level blanks it, as the books do.
        paged_slot_mut(a, key) = Level{};
        values.erase(key);
        (void)l;
      }
    } else if (op < 97) {
      int64_t other = keys.next();
      // The two random keys come in either order, and a reversed range yields no result, so they
      // are sorted first. Both ends are inclusive.
      int64_t from = std::min(key, other), to = std::max(key, other);
      auto first = paged_first_present(a, from, to);
      auto it = present.lower_bound(from);
      std::optional<int64_t> want_first;
      if (it != present.end() && *it <= to) want_first = *it;
      ASSERT_EQ(first, want_first) << "first in [" << from << ", " << to << "] step " << step;
      auto last = paged_last_present(a, from, to);
      // upper_bound gives the first present key beyond to, so the candidate is the one before it.
      // The test against begin() covers the case where no present key is at or below to, in which
      // std::prev would be invalid.
      auto jt = present.upper_bound(to);
      std::optional<int64_t> want_last;
      if (jt != present.begin() && *std::prev(jt) >= from) want_last = *std::prev(jt);
      ASSERT_EQ(last, want_last) << "last in [" << from << ", " << to << "] step " << step;
    } else if (op < 99) {
      // Every present key is found by iterating pages in ascending order.
      std::vector<int64_t> seen;
      int64_t prev_page = INT64_MIN;
      bool first_page = true;
      // The bounds are page keys, not element keys. Shifting the extreme element keys right by 8
      // gives the lowest and highest page that an element key can fall on.
      paged_for_each_page(a, INT64_MIN >> 8, INT64_MAX >> 8, [&](int64_t pk, PagedPage<Level>& page) {
        if (!first_page) {
          EXPECT_LT(prev_page, pk);
        }
        first_page = false;
        prev_page = pk;
        // Rebuilds the element key from page and slot. This also holds below zero, because slots
        // count upward from the start of the page: key -1 is page -1, slot 255, and -256 + 255 =
        // -1.
        paged_for_each_present(page, [&](uint32_t slot) { seen.push_back(pk * 256 + slot); });
      });
      ASSERT_EQ(seen, std::vector<int64_t>(present.begin(), present.end()));
    } else {
      // Clearing blanks the pages but keeps them allocated, so the count must not drop. It also
      // sets recentre, which lets the next page creation move the window; RecentreReusesBlankPages
      // covers that step.
      uint64_t pages = a.page_count;
      paged_clear(a);
      values.clear();
      present.clear();
      ASSERT_EQ(a.page_count, pages);
      ASSERT_EQ(a.recentre, 1);
    }
    // Stored values match the reference at the touched key.
    const Level* got = paged_get(a, key);
    auto vt = values.find(key);
    if (vt == values.end()) {
      // A key missing from the reference may still have a page, created for a neighbour or kept
      // after a clear. Both a null result and a blank level are correct here.
      if (got) {
        ASSERT_EQ(got->size, 0);
      }
    } else {
      ASSERT_NE(got, nullptr);
      ASSERT_EQ(got->size, vt->second.size);
      ASSERT_EQ(got->stamp, vt->second.stamp);
    }
    // The check walks the whole window, which can have 65,536 slots, so it runs once in 512 steps.
    if (step % 512 == 0) check_invariants(a);
  }
  check_invariants(a);
  // The steps compare only the key they touched. This final pass finds values that were lost or
  // misplaced when a window move or growth shifted pages holding other keys.
  for (const auto& [k, v] : values) {
    const Level* got = paged_get(a, k);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->size, v.size) << "key " << k;
  }
  for (int64_t k : present) ASSERT_TRUE(paged_is_present(a, k));
}

TEST(PagedArrayReference, MatchesMapWithoutPool) {
  for (uint64_t seed : {1ull, 2ull, 3ull}) run_reference(seed, 0, 20'000);
}

// These centres put the dense run around page -7,813 and page 3,906,250, so the window has to
// settle well away from page 0.
TEST(PagedArrayReference, MatchesMapNegativeAndHighCentres) {
  run_reference(11, -2'000'000, 20'000);
  run_reference(12, 1'000'000'000, 20'000);
}

// The same comparison with a pool installed. pool_install takes effect for the calling thread, so
// the run gets a thread of its own and the pool is removed before that thread ends.
TEST(PagedArrayReference, MatchesMapWithPool) {
  PoolProvisioner prov;
  std::thread t([&] {
    ASSERT_TRUE(pool_install(prov.new_pool()));
    run_reference(21, 50'000, 20'000);
    // A nonzero miss count shows that requests did reach this pool. Without it, a run that
    // bypassed the pool would pass as well.
    EXPECT_GT(pool_current()->stats().misses, 0u);
    pool_uninstall();
  });
  t.join();
}

// Adjacent keys across a page edge must land on different pages. The four writes make three pages:
// -1 for key -1, 0 for keys 0 and 255, and 1 for key 256. lo and hi follow the element keys
// written, not the page edges.
TEST(PagedArrayKeys, NegativeKeysAndPageBoundaries) {
  PagedArray<int64_t> a;
  paged_slot_mut(a, -1) = 7;
  paged_slot_mut(a, 0) = 8;
  paged_slot_mut(a, 255) = 9;
  paged_slot_mut(a, 256) = 10;
  EXPECT_NE(paged_page(a, -1), nullptr);
  // Comparing addresses shows that the page view and the key lookup reach the same storage; equal
  // values alone would not prove it.
  EXPECT_EQ(&paged_page(a, -1)->elements[255], paged_get(a, -1));
  EXPECT_EQ(&paged_page(a, 0)->elements[0], paged_get(a, 0));
  EXPECT_NE(paged_page(a, 0), paged_page(a, 1));
  EXPECT_EQ(*paged_get(a, 255), 9);
  EXPECT_EQ(*paged_get(a, 256), 10);
  EXPECT_EQ(a.page_count, 3u);
  EXPECT_EQ(a.lo, -1);
  EXPECT_EQ(a.hi, 256);
}

TEST(PagedArrayWindow, FirstWriteMakesOneSlotWindow) {
  PagedArray<int64_t> a;
  paged_slot_mut(a, 1'000);
  EXPECT_EQ(a.window.length, 1u);
  // Key 1,000 lies on page 3, which holds keys 768 to 1,023. lo and hi still record the exact key.
  EXPECT_EQ(a.base, 3);
  EXPECT_EQ(a.page_count, 1u);
  EXPECT_EQ(a.lo, 1'000);
  EXPECT_EQ(a.hi, 1'000);
  EXPECT_EQ(a.recentre, 0);
}

// Growth doubles the window, towards the side where the new page lies. Where doubling is not
// enough, the window gets the length needed.
TEST(PagedArrayWindow, GrowsFrontAndBack) {
  PagedArray<int64_t> a;
  for (int64_t p = 100; p < 104; ++p) paged_page_or_create(a, p);
  ASSERT_EQ(a.base, 100);
  ASSERT_EQ(a.window.length, 4u);
  PagedPage<int64_t>* old_first = a.window.data[0];
  paged_page_or_create(a, 99);
  // Doubling from 4 to 8 slots at the front moves the base from 100 to 96. The old first page
  // shifts to index 4, so its page key is still 96 + 4 = 100.
  EXPECT_EQ(a.base, 96);
  EXPECT_EQ(a.window.length, 8u);
  EXPECT_EQ(a.window.data[4], old_first);

  PagedArray<int64_t> b;
  paged_page_or_create(b, 0);
  paged_page_or_create(b, 5);
  EXPECT_EQ(b.base, 0);
  // Page 5 needs six slots, and doubling the one-slot window would give two, so the length becomes
  // exactly six.
  EXPECT_EQ(b.window.length, 6u);
}

TEST(PagedArrayWindow, FullWindowSendsNextPageToPairs) {
  PagedArray<int64_t> a;
  paged_page_or_create(a, 0);
  // Pages 0 and 65,535 span exactly 65,536 slots, the largest window. The slots hold pointers, so
  // only two pages are allocated. Page 65,536 would need one slot more and goes to sparse instead,
  // while the window stays where it is.
  paged_page_or_create(a, 65'535);
  EXPECT_EQ(a.window.length, 65'536u);
  EXPECT_EQ(a.sparse.length, 0u);
  paged_page_or_create(a, 65'536);
  EXPECT_EQ(a.window.length, 65'536u);
  ASSERT_EQ(a.sparse.length, 1u);
  EXPECT_EQ(a.sparse.data[0].page_key, 65'536);
  check_invariants(a);
}

TEST(PagedArrayWindow, RebalanceMovesWindowOntoDenseOutliers) {
  PagedArray<int64_t> a;
  paged_page_or_create(a, 0);
  paged_page_or_create(a, 1);
  // Seven far pages stay in sparse; the eighth triggers a rebalance, and the
  // cluster of eight outnumbers the window's two pages.
  for (int64_t i = 0; i < 7; ++i) paged_page_or_create(a, 70'000 + i);
  EXPECT_EQ(a.sparse.length, 7u);
  EXPECT_EQ(a.base, 0);
  paged_page_or_create(a, 70'007);
  EXPECT_EQ(a.base, 70'000);
  EXPECT_EQ(a.window.length, 8u);
  // The window's former pages 0 and 1 are not dropped; they change places with the cluster and
  // become sparse entries.
  EXPECT_EQ(a.sparse.length, 2u);
  // The next attempt waits for 16 sparse pages, although two are left now. Raising the threshold
  // keeps rebalances from running on each insertion.
  EXPECT_EQ(a.rebalance_at, 16u);
  check_invariants(a);
}

TEST(PagedArrayWindow, RebalanceNeedsMorePagesThanWindowAndPrefersLowerRun) {
  PagedArray<int64_t> a;
  for (int64_t p = 0; p < 5; ++p) paged_page_or_create(a, p);
  // Two runs of four far pages each: neither beats the window's five.
  for (int64_t i = 0; i < 4; ++i) paged_page_or_create(a, 200'000 + i);
  for (int64_t i = 0; i < 4; ++i) paged_page_or_create(a, 400'000 + i);
  EXPECT_EQ(a.base, 0);
  // The attempt at eight sparse pages moved nothing, because the best run has four pages against
  // five in the window. It still raised the threshold to 16.
  EXPECT_EQ(a.rebalance_at, 16u);
  // Grow both runs to eight pages; the lower run wins the tie.
  for (int64_t i = 4; i < 8; ++i) paged_page_or_create(a, 400'000 + i);
  for (int64_t i = 4; i < 8; ++i) paged_page_or_create(a, 200'000 + i);
  EXPECT_EQ(a.base, 200'000);
  EXPECT_EQ(a.window.length, 8u);
  check_invariants(a);
}

TEST(PagedArrayWindow, EdgesOfPageKeyRange) {
  PagedArray<int64_t> a;
  paged_page_or_create(a, kPagedPageKeyMax - 2);
  paged_page_or_create(a, kPagedPageKeyMax);
  // Three slots are needed, so the one-slot window grows to an exact fit that ends at the maximum.
  // Any slot beyond it would break the range rule in check_invariants.
  EXPECT_EQ(a.base + static_cast<int64_t>(a.window.length) - 1, kPagedPageKeyMax);
  paged_slot_mut(a, INT64_MAX) = 1;
  EXPECT_EQ(*paged_get(a, INT64_MAX), 1);
  check_invariants(a);

  PagedArray<int64_t> b;
  for (int64_t p = 0; p < 10; ++p) paged_page_or_create(b, p);
  paged_clear(b);
  // Ten pages gave a window of 16 slots. Centring it on the lowest page key would put the base
  // eight below the minimum, so the base is held at the minimum instead.
  paged_page_or_create(b, kPagedPageKeyMin);
  EXPECT_EQ(b.base, kPagedPageKeyMin);
  paged_slot_mut(b, INT64_MIN) = 3;
  EXPECT_EQ(*paged_get(b, INT64_MIN), 3);
  check_invariants(b);
}

TEST(PagedArrayClear, RecentreReusesBlankPages) {
  PagedArray<int64_t> a;
  for (int64_t p = 0; p < 10; ++p) paged_page_or_create(a, p);
  ASSERT_EQ(a.base, 0);
  const int64_t len = static_cast<int64_t>(a.window.length);  // grown by doubling: 16
  PagedPage<int64_t>* middle = a.window.data[len / 2];
  ASSERT_NE(middle, nullptr);
  paged_slot_mut(a, 5 * 256 + 3) = 42;
  uint64_t pages = a.page_count;
  paged_clear(a);
  // The value is gone but the page is still found under its old key. Reading does not recentre the
  // window; creating a page does.
  EXPECT_EQ(*paged_get(a, 5 * 256 + 3), 0);
  // The window re-bases around the new key; the blank page in its middle
  // slot now stands for page key 1,000.
  PagedPage<int64_t>& page = paged_page_or_create(a, 1'000);
  // With 16 slots the base becomes 992, and slot 8 stands for page 1,000. That slot held page 8
  // before the clear. Its blank page is reused, so page_count does not change, and recentre is
  // used up.
  EXPECT_EQ(a.base, 1'000 - len / 2);
  EXPECT_EQ(&page, middle);
  EXPECT_EQ(a.page_count, pages);
  EXPECT_EQ(a.recentre, 0);
}

// The page's present counter changes only when the slot's bit changes, so repeated calls do not
// make it drift. Turning a key off on a missing page leaves the page missing.
TEST(PagedArrayPresence, SetTwiceCountsOnceAndOffCreatesNothing) {
  PagedArray<uint32_t> a;
  paged_set_present(a, 77, true);
  paged_set_present(a, 77, true);
  EXPECT_EQ(paged_page(a, 0)->present, 1u);
  paged_set_present(a, 1'000'000, false);
  EXPECT_EQ(a.page_count, 1u);
  EXPECT_EQ(paged_page(a, 1'000'000 >> 8), nullptr);
  paged_set_present(a, 77, false);
  EXPECT_EQ(paged_page(a, 0)->present, 0u);
}

// Keys 300 and 700 lie on pages 1 and 2, so these searches cross a page edge. Starting at 301 must
// mask out slot 44 of page 1, which holds key 300, before moving on to the next page.
TEST(PagedArrayPresence, FirstAndLastPresent) {
  PagedArray<int64_t> a;
  paged_set_present(a, 300, true);
  paged_set_present(a, 700, true);
  EXPECT_EQ(paged_first_present(a, 301, 1'000), 700);
  EXPECT_EQ(paged_last_present(a, 0, 699), 300);
  EXPECT_EQ(paged_first_present(a, 701, 1'000), std::nullopt);
  EXPECT_EQ(paged_first_present(a, 1'000, 0), std::nullopt);
  EXPECT_EQ(paged_last_present(a, 301, 699), std::nullopt);
  EXPECT_EQ(paged_last_present(a, 300, 300), 300);
}

// Sparse entries can lie on both sides of the window, so iteration visits the entries below it,
// then the window, then those above. The pages are created out of order here to show that creation
// order does not matter.
TEST(PagedArrayIteration, PagesOnBothSidesOfWindowInOrder) {
  PagedArray<int64_t> a;
  paged_page_or_create(a, 100'000);
  paged_page_or_create(a, 100'001);
  paged_page_or_create(a, -500'000);
  paged_page_or_create(a, 900'000);
  paged_page_or_create(a, 10);  // below the window by more than 65,536: sparse
  std::vector<int64_t> seen;
  paged_for_each_page(a, INT64_MIN >> 8, INT64_MAX >> 8, [&](int64_t k, auto&) { seen.push_back(k); });
  EXPECT_EQ(seen, (std::vector<int64_t>{-500'000, 10, 100'000, 100'001, 900'000}));
  seen.clear();
  // Both bounds are inclusive page keys: 11 excludes page 10, and 100,000 includes that page but
  // not 100,001.
  paged_for_each_page(a, 11, 100'000, [&](int64_t k, auto&) { seen.push_back(k); });
  EXPECT_EQ(seen, (std::vector<int64_t>{100'000}));
}

// The requested range covers 390,626 pages. The result keeps the first 65,536, counted from the
// lower end. recentre is set as it is after a clear, so the window is not tied to this range.
TEST(PagedArrayDense, DenseRangeCapsAt65536Pages) {
  PagedArray<int64_t> a = paged_with_dense_range<int64_t>(0, 100'000'000);
  EXPECT_EQ(a.page_count, 65'536u);
  EXPECT_EQ(a.window.length, 65'536u);
  EXPECT_EQ(a.base, 0);
  EXPECT_EQ(a.recentre, 1);
  PagedArray<int64_t> empty = paged_with_dense_range<int64_t>(5, 4);
  EXPECT_EQ(empty.page_count, 0u);
}

// A window without pages: reads see nothing, a write makes one blank page,
// also when the pool's stock of that size was provisioned before anyone asked
// for zeroed pages and sits on memory the heap had handed out dirty.
TEST(PagedArrayWindow, WindowMakesBlankPagesOnFirstWriteEvenFromADirtyStock) {
  PoolProvisioner prov;
  std::thread t([&] {
    ASSERT_TRUE(pool_install(prov.new_pool()));
    {
      constexpr uint64_t kPageBytes = sizeof(PagedPage<Level>);
      std::vector<void*> dirty;
      // All blocks are held at once and freed together afterwards; freeing inside the loop could
      // fill the same block again and again. The 0xAB bytes would show up as nonzero fields in a
      // page that was not blanked.
      for (int i = 0; i < 64; ++i) {
        dirty.push_back(std::malloc(kPageBytes));
        std::memset(dirty.back(), 0xAB, kPageBytes);
      }
      for (void* d : dirty) std::free(d);
      // Stocks this size without asking for zeroed memory. The pages made below must therefore be
      // blanked when they are taken from the stock.
      pool_prime_class(8, kPageBytes, false);
      prov.run_pass();

      PagedArray<Level> a = paged_with_window<Level>(-1'000, 100'000);
      EXPECT_TRUE(paged_is_set_up(a));
      EXPECT_EQ(a.page_count, 0u);
      // The shift rounds down, so -1,000 is on page -4 and 100,000 on page 390: 395 slots without
      // a page in them.
      EXPECT_EQ(a.window.length, static_cast<uint64_t>((100'000 >> 8) - (-1'000 >> 8) + 1));
      EXPECT_EQ(paged_get(a, 5'000), nullptr);
      EXPECT_EQ(paged_first_present(a, INT64_MIN, INT64_MAX), std::nullopt);
      paged_set_present(a, 5'000, false);  // a removal where nothing was made makes nothing
      EXPECT_EQ(a.page_count, 0u);

      // The keys cover the first and last page of the window, two keys on one page, and 200,000 on
      // page 781, which lies beyond the initial window.
      const std::vector<int64_t> keys = {5'000, -1'000, 99'999, 5'001, 50'000, 200'000};
      for (int64_t k : keys) {
        paged_slot_mut(a, k).size = k;
        paged_set_present(a, k, true);
      }
      EXPECT_EQ(a.page_count, 5u);  // 5,000 and 5,001 share a page
      check_invariants(a);
      const std::set<int64_t> written(keys.begin(), keys.end());
      paged_for_each_page(a, INT64_MIN >> 8, INT64_MAX >> 8, [&](int64_t pk, PagedPage<Level>& page) {
        uint32_t present = 0;
        for (uint32_t slot = 0; slot < 256; ++slot) {
          const int64_t key = pk * 256 + slot;
          const Level& l = page.elements[slot];
          // Occupancy is kept in 64-bit words. Key 5,000 is slot 136 of page 19, so its bit is bit
          // 8 of word 2.
          const bool on = (page.occupancy[slot >> 6] >> (slot & 63)) & 1;
          if (written.count(key)) {
            EXPECT_EQ(l.size, key);
            EXPECT_TRUE(on) << key;
            ++present;
          } else {
            // The OR of the three fields is zero only if each of them is zero, so one comparison
            // covers the whole level.
            EXPECT_EQ(l.size | l.orders | l.stamp, 0) << key;
            EXPECT_FALSE(on) << key;
          }
        }
        EXPECT_EQ(page.present, present) << pk;
      });
      EXPECT_EQ(paged_get(a, 5'002)->size, 0);
      EXPECT_EQ(paged_get(a, 6'000), nullptr);
    }
    // The inner block has ended, so the array is destroyed while the pool is still installed on
    // this thread.
    pool_uninstall();
  });
  t.join();
}

TEST(PagedArrayDense, PrefaultCreatesPagesWithoutWriting) {
  PagedArray<int64_t> a;
  paged_prefault(a, -1'000, 1'000);
  EXPECT_EQ(a.page_count, 8u);  // pages -4 .. 3
  paged_prefault(a, 5'000, 6'000);
  EXPECT_NE(paged_page(a, 5'000 >> 8), nullptr);
  EXPECT_NE(paged_page(a, 6'000 >> 8), nullptr);
  // lo and hi take the bounds of this call; the earlier range from -1,000 to 1,000 is not merged
  // into them.
  EXPECT_EQ(a.lo, 5'000);
  EXPECT_EQ(a.hi, 6'000);
  EXPECT_EQ(paged_first_present(a, INT64_MIN, INT64_MAX), std::nullopt);
  // The upper bound is inclusive and is the largest key, so a loop that steps past it would
  // overflow.
  paged_prefault(a, INT64_MAX - 10, INT64_MAX);
  EXPECT_NE(paged_page(a, INT64_MAX >> 8), nullptr);
  check_invariants(a);
}

// Moving hands over the pages and resets the source to an empty array. The source stays usable,
// both for lookups and as the target of a later move.
TEST(PagedArrayMove, MovedArrayKeepsPagesAndSourceIsEmpty) {
  PagedArray<int64_t> a;
  paged_slot_mut(a, 12) = 5;
  PagedArray<int64_t> b = std::move(a);
  EXPECT_EQ(*paged_get(b, 12), 5);
  EXPECT_EQ(a.page_count, 0u);
  EXPECT_EQ(paged_get(a, 12), nullptr);
  a = std::move(b);
  EXPECT_EQ(*paged_get(a, 12), 5);
}

// --- PoolVec growth rules --------------------------------------------------

TEST(PoolVecGrowth, WithoutPoolPowerOfTwoAndNoReservation) {
  PoolVec<int64_t> v;
  PoolReservation r;
  pool_vec_prepare_push(r, v);
  EXPECT_EQ(v.capacity, 4u);
  EXPECT_EQ(r.count, 0u);
  for (int i = 0; i < 9; ++i) pool_vec_push(r, v, int64_t{i});
  EXPECT_EQ(v.capacity, 16u);
  EXPECT_EQ(r.count, 0u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(v[i], i);
  pool_vec_release(r, v);
}

// A vector that is half full keeps its capacity. The two emptier cases shrink to length + length /
// 2 + 1,024: 4,000 gives 7,024 and 2,000 gives 4,024.
TEST(PoolVecGrowth, ShrinkRule) {
  struct Case {
    uint64_t length, want;
  } cases[] = {{5'000, 10'000}, {4'000, 7'024}, {2'000, 4'024}};
  for (const Case& c : cases) {
    PoolVec<int64_t> v;
    PoolReservation r;
    pool_vec_grow(r, v, 10'000);
    // pool_vec_grow rounds up to a power of two, which would be 16,384 here. Setting the capacity
    // by hand gives the exact 10,000 that the expected values assume.
    v.capacity = 10'000;  // as an owner sized exactly would hold it
    v.length = c.length;
    pool_vec_shrink(v);
    EXPECT_EQ(v.capacity, c.want) << "length " << c.length;
    pool_vec_release(r, v);
  }
}

TEST(PoolVecGrowth, CappedFormGrowsToExactNeedAboveCap) {
  PoolVec<int64_t*> v;
  PoolReservation r;
  pool_vec_grow(r, v, 65'536, PoolVecForm::Capped);
  EXPECT_EQ(v.capacity, 65'536u);
  pool_vec_grow(r, v, 65'537, PoolVecForm::Capped);
  // One element above the cap adds one slot, where doubling would have given 131,072.
  EXPECT_EQ(v.capacity, 65'537u);
  EXPECT_EQ(r.count, 0u);
  pool_vec_release(r, v);
}

TEST(PoolVecGrowth, ReservationRedeemedFromPool) {
  PoolProvisioner prov;
  auto pool = prov.new_pool();
  // Ownership moves into pool_install below, so the raw pointer is taken first. It is used only
  // while the pool is installed.
  BufferPool* p = pool.get();
  std::thread t([&] {
    ASSERT_TRUE(pool_install(std::move(pool)));
    PoolVec<int64_t> v;
    PoolReservation r;
    for (int i = 0; i < 2; ++i) pool_vec_push(r, v, int64_t{i});
    EXPECT_EQ(v.capacity, 4u);
    EXPECT_EQ(r.count, 0u);
    // The third element would pass half of the capacity of 4, so the next size is announced before
    // it is needed. That gives the provisioner two pushes of time to prepare the buffer.
    pool_vec_prepare_push(r, v);  // length 2 of 4: announces 8
    EXPECT_EQ(r.count, 8u);
    EXPECT_EQ(r.pool_id, p->pool_id());
    EXPECT_EQ(p->class_info(r.class_index).reserved, 1u);
    pool_vec_push(r, v, int64_t{2});
    pool_vec_push(r, v, int64_t{3});
    prov.run_pass();  // the provisioner prepares the announced buffer
    EXPECT_EQ(p->class_info(r.class_index).ready, 1u);
    uint64_t hits = p->stats().hits, returned = p->stats().returned;
    // The fifth element does not fit in 4, so the prepared buffer of 8 is taken, which counts as a
    // hit, and the elements are copied over. Five is already more than half of 8, so 16 is
    // announced in the same step.
    pool_vec_push(r, v, int64_t{4});
    EXPECT_EQ(v.capacity, 8u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], i);
    EXPECT_EQ(p->stats().hits, hits + 1);
    EXPECT_EQ(p->stats().returned, returned + 1);  // the old block went back
    EXPECT_EQ(r.count, 16u);
    pool_vec_release(r, v);
    pool_uninstall();
  });
  t.join();
}

TEST(PoolVecGrowth, TooSmallReservationIsRecycledAndNextReservedAtOnce) {
  PoolProvisioner prov;
  std::thread t([&] {
    ASSERT_TRUE(pool_install(prov.new_pool()));
    BufferPool* p = pool_current();
    PoolVec<int64_t> v;
    PoolReservation r;
    pool_vec_grow(r, v, 4);  // 4 > 4 / 2: announces 8 at once
    ASSERT_EQ(r.count, 8u);
    uint8_t cls = r.class_index;
    prov.run_pass();
    uint64_t misses = p->stats().misses;
    pool_vec_grow(r, v, 100);  // needs more than the announced 8
    EXPECT_EQ(v.capacity, 128u);
    EXPECT_EQ(p->stats().misses, misses + 1);
    // The announced buffer of 8 cannot hold 100 elements. The reservation is given up so that its
    // class does not keep counting it, and the new block is obtained as a miss.
    EXPECT_EQ(p->class_info(cls).reserved, 0u);
    EXPECT_EQ(r.count, 256u);  // 100 > 128 / 2: the next growth is announced now
    pool_vec_release(r, v);
    pool_uninstall();
  });
  t.join();
}

// The reservation and the vector outlive the first pool and thread. The first thread is joined
// before the second starts, so they are not accessed at the same time.
TEST(PoolVecGrowth, ReservationFromAnotherThreadFallsBackToHeap) {
  PoolProvisioner prov;
  PoolReservation r;
  PoolVec<int64_t> v;
  std::thread a([&] {
    ASSERT_TRUE(pool_install(prov.new_pool()));
    pool_vec_grow(r, v, 4);
    EXPECT_EQ(r.count, 8u);
    pool_uninstall();
  });
  a.join();
  std::thread b([&] {
    ASSERT_TRUE(pool_install(prov.new_pool()));
    uint64_t hits = pool_current()->stats().hits;
    pool_vec_grow(r, v, 5);
    EXPECT_EQ(v.capacity, 8u);
    // The reservation carries the first pool's id, so the second pool must not count it as a hit.
    // The growth to 8 still succeeds.
    EXPECT_EQ(pool_current()->stats().hits, hits);
    EXPECT_NE(r.count, 8u);  // consumed; a new one may be placed on this pool
    pool_vec_release(r, v);
    pool_uninstall();
  });
  b.join();
}

}  // namespace
}  // namespace qx::core

namespace qx::core {
namespace {

// Puts pages straight into the far list, as a table whose window is elsewhere holds them.
void push_far_pages(PagedArray<int64_t>& a, std::initializer_list<int64_t> keys) {
  for (int64_t k : keys) {
    if (a.sparse.length == a.sparse.capacity) pool_vec_grow(a.sparse_reservation, a.sparse, a.sparse.length + 1);
    auto* page = static_cast<PagedPage<int64_t>*>(pool_heap_alloc(8, sizeof(PagedPage<int64_t>), true));
    a.sparse.data[a.sparse.length++] = PagedPair<int64_t>{k, page};
    a.page_count += 1;
  }
}

TEST(PagedRewindow, ListOfEightMovesIntoAnEmptyWindow) {
  PagedArray<int64_t> a;
  push_far_pages(a, {0, 1, 2, 3, 4, 5, 6, 7});
  paged_rewindow(a);
  EXPECT_EQ(a.base, 0);
  EXPECT_EQ(a.window.length, 8u);
  EXPECT_EQ(a.sparse.length, 0u);
  EXPECT_EQ(a.rebalance_at, 16u);
  check_invariants(a);
}

TEST(PagedRewindow, NothingMovesUnlessTheDensestStretchBeatsTheWindow) {
  PagedArray<int64_t> a;
  paged_page_or_create(a, 0);
  // One listed page against one page in the window is a tie, and a tie leaves the window in place.
  // The threshold stays at 8.
  push_far_pages(a, {70'000});
  paged_rewindow(a);
  EXPECT_EQ(a.base, 0);
  EXPECT_EQ(a.sparse.length, 1u);
  EXPECT_EQ(a.rebalance_at, 8u);
  // An array whose pages all lie in its window never lists a page.
  PagedArray<int64_t> b;
  for (int64_t k = 0; k < 40; ++k) paged_page_or_create(b, k);
  EXPECT_EQ(b.sparse.length, 0u);
  check_invariants(b);
}

TEST(PagedRewindow, KeysOutsideTheWindowRangeStayListed) {
  PagedArray<int64_t> a;
  // These are page keys, not element keys, so the extremes lie far outside the range a window may
  // cover. The distance between the two ends does not fit in a signed 64-bit integer, which a
  // search for the densest stretch has to cope with.
  push_far_pages(a, {INT64_MIN, INT64_MIN + 1, -5, -4, -3, INT64_MAX - 1, INT64_MAX});
  paged_rewindow(a);
  // The three pages around -4 form the densest run that a window may cover. The other four stay
  // listed in ascending order.
  EXPECT_EQ(a.base, -5);
  EXPECT_EQ(a.window.length, 3u);
  ASSERT_EQ(a.sparse.length, 4u);
  EXPECT_EQ(a.sparse.data[0].page_key, INT64_MIN);
  EXPECT_EQ(a.sparse.data[3].page_key, INT64_MAX);
  check_invariants(a);
}

}  // namespace
}  // namespace qx::core
