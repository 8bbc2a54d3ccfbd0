// Order id map: growth in place with migration, reallocation, backward shift.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "book/order_map.hpp"

namespace qx::book {
namespace {

TEST(OrderIdMap, DuplicateInsertKeepsValue) {
  OrderIdMap m = order_map_new(16);
  EXPECT_TRUE(order_map_insert(m, 7, 1));
  // The refused insert must leave the value at 1; only after a removal can the same id take a new
  // one.
  EXPECT_FALSE(order_map_insert(m, 7, 2));
  EXPECT_EQ(order_map_find(m, 7), std::optional<uint64_t>(1));
  order_map_remove(m, 7);
  EXPECT_FALSE(order_map_find(m, 7));
  EXPECT_TRUE(order_map_insert(m, 7, 3));
  EXPECT_EQ(order_map_find(m, 7), std::optional<uint64_t>(3));
}

TEST(OrderIdMap, ZeroHintReallocatesOnSecondInsert) {
  OrderIdMap m = order_map_new(0);
  // A hint of 0 still gives two slots, and the second insert doubles them to four, carrying id 1
  // across.
  EXPECT_EQ(m.reserved, 2u);
  EXPECT_EQ(m.mask, 1u);
  order_map_insert(m, 1, 10);
  order_map_insert(m, 2, 20);
  EXPECT_EQ(m.reserved, 4u);
  EXPECT_EQ(order_map_find(m, 1), std::optional<uint64_t>(10));
  EXPECT_EQ(order_map_find(m, 2), std::optional<uint64_t>(20));
}

TEST(OrderIdMap, GrowthInPlaceKeepsEveryIdFindable) {
  OrderIdMap m = order_map_new(1'048'576);
  EXPECT_EQ(m.reserved, 2'097'152u);
  // Space for 2,097,152 slots is reserved, but only 4096 are in use at first.
  EXPECT_EQ(m.mask + 1, 4096u);
  // The 2049th id is one more than half of 4096, and by then the table has doubled to 8192 within
  // its reservation.
  for (uint64_t i = 0; i < 2049; ++i) ASSERT_TRUE(order_map_insert(m, i * 7919, i));
  EXPECT_EQ(m.mask + 1, 8192u);
  EXPECT_TRUE(m.migrating);
  // Migration is still under way, so ids must be found whether or not they have moved yet.
  for (uint64_t i = 0; i < 2049; ++i) ASSERT_EQ(order_map_find(m, i * 7919), std::optional<uint64_t>(i));
  // Removing an id that is still in the old table lowers the count.
  uint64_t before = m.count;
  for (uint64_t i = 0; i < 2049; ++i) {
    order_map_remove(m, i * 7919);
    ASSERT_EQ(m.count, before - i - 1);
    ASSERT_FALSE(order_map_find(m, i * 7919));
  }
}

TEST(OrderIdMap, RandomOperationsMatchUnorderedMap) {
  std::mt19937_64 rng(4148);
  for (uint64_t hint : {0u, 3u, 100u, 5000u}) {
    OrderIdMap m = order_map_new(hint);
    std::unordered_map<uint64_t, uint64_t> ref;
    for (int i = 0; i < 60'000; ++i) {
      // Keys come from just 20,000 values over 60,000 steps, so repeated inserts and removals of
      // absent ids both occur.
      const uint64_t key = rng() % 20'000;
      switch (rng() % 3) {
        case 0:
        case 1: {
          const uint64_t v = rng() % 1'000'000;
          // emplace also keeps the old value and returns false for a present key, so it models the
          // map's insert exactly.
          ASSERT_EQ(order_map_insert(m, key, v), ref.emplace(key, v).second);
          break;
        }
        default:
          order_map_remove(m, key);
          ref.erase(key);
      }
      ASSERT_EQ(m.count, ref.size());
      if (i % 97 == 0)
        for (auto& [k, v] : ref) ASSERT_EQ(order_map_find(m, k), std::optional<uint64_t>(v));
    }
  }
}

}  // namespace
}  // namespace qx::book
