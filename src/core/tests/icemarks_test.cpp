// Iceberg marks: merging updates across frames and choosing what to draw.
#include "core/icemarks.hpp"

#include <gtest/gtest.h>

namespace qx::core {
namespace {

constexpr int64_t kS = 1'000'000'000;

IcebergUpdate bid(int64_t price, int64_t size, uint32_t refills, int64_t measure = 0) {
  IcebergUpdate u;
  u.price = price;
  u.bid_size = size;
  u.bid_refills = refills;
  u.bid_measure = measure;
  return u;
}

IcebergUpdate ask(int64_t price, int64_t size, uint32_t refills, int64_t measure = 0) {
  IcebergUpdate u;
  u.price = price;
  u.ask_size = size;
  u.ask_refills = refills;
  u.ask_measure = measure;
  return u;
}

void put(IcebergMarks& m, IcebergUpdate u, int64_t now, uint32_t scale = 5) {
  icemarks_update(m, &u, 1, scale, now);
}

IcebergSettings on(int64_t window_ms = 2'000, int64_t min_size = 0, uint32_t min_refills = 0) {
  return IcebergSettings{1, window_ms, min_size, min_refills};
}

TEST(IcebergUpdate, ScaleChangeRebucketsAndMerges) {
  IcebergMarks m;
  put(m, bid(100, 10, 2, 7), 1 * kS);
  put(m, bid(105, 30, 5, 3), 2 * kS);
  put(m, ask(100, 4, 1), 3 * kS);
  put(m, bid(-3, 1, 1), 4 * kS, 1);  // scale 5 -> 1: re-bucket, nothing merges
  ASSERT_EQ(m.marks.size(), 4u);
  // Scale 1 -> 10.
  icemarks_update(m, nullptr, 0, 10, 5 * kS);
  ASSERT_EQ(m.marks.size(), 3u);
  const IcebergMark& merged = m.marks[0];
  EXPECT_EQ(merged.price, 100);
  EXPECT_EQ(merged.side, 0);
  EXPECT_EQ(merged.refills, 5u);
  EXPECT_EQ(merged.size, 30);
  EXPECT_EQ(merged.measure, 7);
  EXPECT_EQ(merged.first_seen, 1 * kS);
  EXPECT_EQ(merged.last_change, 2 * kS);
  EXPECT_EQ(m.marks[1].price, 100);  // the ask stays apart
  EXPECT_EQ(m.marks[1].side, 1);
  EXPECT_EQ(m.marks[2].price, -10);  // floor toward minus infinity
}

TEST(IcebergUpdate, FirstScaleEmptiesAndZeroScaleIgnored) {
  IcebergMarks m;
  put(m, bid(100, 10, 2), kS, 0);
  EXPECT_TRUE(m.marks.empty());
  EXPECT_EQ(m.scale, 0u);
  m.marks.push_back(IcebergMark{});
  put(m, bid(100, 10, 2), kS, 5);
  ASSERT_EQ(m.marks.size(), 1u);
  EXPECT_EQ(m.marks[0].price, 100);
}

TEST(IcebergUpdate, ResetOnlyWhenCountAndSizeBothFall) {
  struct Case {
    int64_t size;
    uint32_t refills;
    bool reset;
    int64_t want_size;
    uint32_t want_refills;
    int64_t want_last_change;
  } cases[] = {
      {5, 2, true, 5, 2, 9 * kS},     // both smaller: a new hidden order
      {50, 2, false, 50, 4, 9 * kS},  // smaller count, larger size: raise size only
      {5, 6, false, 20, 6, 9 * kS},   // larger count
      {20, 4, false, 20, 4, 1 * kS},  // nothing grew
  };
  for (const Case& c : cases) {
    IcebergMarks m;
    put(m, bid(100, 20, 4), 1 * kS);
    put(m, bid(100, c.size, c.refills), 9 * kS);
    ASSERT_EQ(m.marks.size(), 1u);
    EXPECT_EQ(m.marks[0].first_seen, c.reset ? 9 * kS : 1 * kS) << c.size << "/" << c.refills;
    EXPECT_EQ(m.marks[0].size, c.want_size);
    EXPECT_EQ(m.marks[0].refills, c.want_refills);
    EXPECT_EQ(m.marks[0].last_change, c.want_last_change);
  }
}

TEST(IcebergUpdate, NinetySeventhLevelEvictsOldestChange) {
  IcebergMarks m;
  for (int i = 0; i < 96; ++i) put(m, bid(i * 5, 10, 1), (100 + i) * kS);
  put(m, bid(0, 20, 2), 500 * kS);  // level 0 changes last now; level 5 is the oldest
  put(m, bid(10'000, 1, 1), 600 * kS);
  ASSERT_EQ(m.marks.size(), 96u);
  bool has5 = false, hasNew = false;
  for (const auto& k : m.marks) {
    has5 |= k.price == 5;
    hasNew |= k.price == 10'000;
  }
  EXPECT_FALSE(has5);
  EXPECT_TRUE(hasNew);
  EXPECT_EQ(m.marks[1].price, 475);  // the last mark moved into the evicted place
  EXPECT_EQ(m.marks.back().price, 10'000);
}

TEST(IcebergRebuild, FadeOutHideAndFadeIn) {
  struct Case {
    int64_t age_ns;
    bool shown;
    int opacity;
  } cases[] = {{1 * kS, true, 255}, {2'500'000'000, true, 128}, {3 * kS, true, 1}, {3'100'000'000, false, 0}};
  for (const Case& c : cases) {
    IcebergMarks m;
    put(m, bid(100, 10, 3), 10 * kS);
    std::vector<IcebergDisplay> out;
    icemarks_rebuild(m, on(), 10 * kS + c.age_ns, out);
    ASSERT_EQ(out.size(), c.shown ? 1u : 0u) << c.age_ns;
    if (c.shown) {
      EXPECT_EQ(out[0].opacity, c.opacity) << c.age_ns;
    }
    EXPECT_EQ(m.marks[0].hidden, c.shown ? 0 : 1);
  }
  // Hidden by size, then visible again: fades in over 0.8 s.
  IcebergMarks m;
  put(m, bid(100, 10, 3), 10 * kS);
  std::vector<IcebergDisplay> out;
  icemarks_rebuild(m, on(2'000, 50), 10 * kS, out);
  EXPECT_TRUE(out.empty());
  put(m, bid(100, 60, 3), 11 * kS);
  icemarks_rebuild(m, on(2'000, 50), 11 * kS, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].opacity, 1);
  icemarks_rebuild(m, on(2'000, 50), 11 * kS + 400'000'000, out);
  EXPECT_EQ(out[0].opacity, 127);
}

TEST(IcebergRebuild, MinimumRefillsZeroCountsAsOne) {
  IcebergMarks m;
  put(m, bid(100, 10, 1), kS);
  std::vector<IcebergDisplay> out;
  icemarks_rebuild(m, on(2'000, 0, 0), kS, out);
  EXPECT_EQ(out.size(), 1u);
  icemarks_rebuild(m, on(2'000, 0, 2), kS, out);
  EXPECT_EQ(out.size(), 0u);
}

TEST(IcebergRebuild, DisabledKeepsMarks) {
  IcebergMarks m;
  put(m, bid(100, 10, 1), kS);
  std::vector<IcebergDisplay> out(3);
  icemarks_rebuild(m, IcebergSettings{0, 2'000, 0, 0}, kS, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(m.marks.size(), 1u);
}

TEST(IcebergRebuild, ShownSizeFollowsRefillsAtOnceAndSizeWithin1500ms) {
  IcebergMarks m;
  put(m, bid(100, 10, 1), 10 * kS);
  std::vector<IcebergDisplay> out;
  icemarks_rebuild(m, on(60'000), 10 * kS, out);
  put(m, bid(100, 40, 1), 10'500'000'000);
  icemarks_rebuild(m, on(60'000), 10'500'000'000, out);
  EXPECT_EQ(out[0].shown_size, 10);  // same refill count: not yet
  icemarks_rebuild(m, on(60'000), 11'500'000'000, out);
  EXPECT_EQ(out[0].shown_size, 40);  // 1.5 s after the last refresh
  put(m, bid(100, 50, 2), 11'600'000'000);
  icemarks_rebuild(m, on(60'000), 11'600'000'000, out);
  EXPECT_EQ(out[0].shown_size, 50);  // refill count changed: at once
}

IcebergMarks seven_equal_shown(std::vector<IcebergDisplay>& out) {
  IcebergMarks m;
  for (int i = 0; i < 7; ++i) put(m, bid(100 + i * 5, 10, 2), kS);
  icemarks_rebuild(m, on(600'000), kS, out);
  return m;
}

bool shows(const std::vector<IcebergDisplay>& out, int64_t price) {
  for (const auto& d : out)
    if (d.price == price) return true;
  return false;
}

TEST(IcebergRebuild, SevenEqualCandidatesShowSix) {
  std::vector<IcebergDisplay> out;
  IcebergMarks m = seven_equal_shown(out);
  ASSERT_EQ(out.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(out[i].price, 100 + static_cast<int64_t>(i) * 5);  // price ascending
}

TEST(IcebergRebuild, NewcomerWaitsUntilShownMarkIsOlderThan10s) {
  std::vector<IcebergDisplay> out;
  IcebergMarks m = seven_equal_shown(out);
  put(m, ask(500, 20, 4), 2 * kS);  // twice the key of the shown marks
  icemarks_rebuild(m, on(600'000), 10 * kS, out);
  EXPECT_FALSE(shows(out, 500));
  icemarks_rebuild(m, on(600'000), 11 * kS - 1, out);  // 1 ns short of 10 s: still kept
  EXPECT_FALSE(shows(out, 500));
  icemarks_rebuild(m, on(600'000), 11 * kS, out);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].price, 500);
  EXPECT_FALSE(shows(out, 100));  // the weakest, earliest chosen among equals
  EXPECT_EQ(out[5].price, 125);
  EXPECT_FALSE(shows(out, 130));
}

TEST(IcebergRebuild, NewcomerNeedsTwiceTheKey) {
  std::vector<IcebergDisplay> out;
  IcebergMarks m = seven_equal_shown(out);
  put(m, ask(500, 19, 4), 2 * kS);  // (4, 19) is below twice (2, 10)
  icemarks_rebuild(m, on(600'000), 20 * kS, out);
  EXPECT_FALSE(shows(out, 500));
  put(m, ask(500, 20, 4), 21 * kS);
  icemarks_rebuild(m, on(600'000), 21 * kS, out);
  EXPECT_TRUE(shows(out, 500));
  EXPECT_FALSE(shows(out, 100));
}

// A panel reads the whole book again at every frame; only the levels that changed since
// the book it read last go on to the marks. Each step reads one book: its rows cover
// [low, high] (one price each) and list the refilled levels given.
TEST(IcebergLevelsSeen, OnlyChangedLevelsGoOn) {
  struct Step {
    const char* what;
    std::vector<IcebergUpdate> book;
    int64_t low, high;
    uint32_t scale;
    std::vector<int64_t> changed;  // prices, ascending
  };
  const Step steps[] = {
      {"the first book", {bid(30, 5, 1), ask(10, 7, 2), bid(20, 1, 1)}, 0, 40, 1, {10, 20, 30}},
      {"the same book", {bid(20, 1, 1), bid(30, 5, 1), ask(10, 7, 2)}, 0, 40, 1, {}},
      {"a refill and a size", {bid(30, 5, 2), ask(10, 7, 2), bid(20, 2, 1)}, 0, 40, 1, {20, 30}},
      {"a measure", {bid(30, 5, 2), ask(10, 7, 2, 3), bid(20, 2, 1)}, 0, 40, 1, {10}},
      {"a new level", {bid(30, 5, 2), ask(10, 7, 2, 3), bid(20, 2, 1), ask(40, 1, 1)}, 0, 40, 1, {40}},
      // The ladder moved up: 10 and 20 lie below it and keep what was seen.
      {"the ladder moved", {bid(30, 5, 2), ask(40, 1, 1)}, 25, 60, 1, {}},
      {"back, unchanged", {bid(30, 5, 2), ask(10, 7, 2, 3), bid(20, 2, 1), ask(40, 1, 1)}, 0, 40, 1, {}},
      // 20 no longer listed inside the ladder (a new session): forgotten, so the same
      // values again are news.
      {"a level gone", {bid(30, 5, 2), ask(10, 7, 2, 3), ask(40, 1, 1)}, 0, 40, 1, {}},
      {"the level again", {bid(30, 5, 2), ask(10, 7, 2, 3), bid(20, 2, 1), ask(40, 1, 1)}, 0, 40, 1, {20}},
      {"a new scale", {bid(30, 5, 2), ask(10, 7, 2, 3), bid(20, 2, 1), ask(40, 1, 1)}, 0, 40, 10, {10, 20, 30, 40}},
  };
  IcebergLevelsSeen seen;
  std::vector<IcebergUpdate> changed;
  for (const Step& s : steps) {
    std::vector<IcebergUpdate> book = s.book;
    icemarks_changed_levels(seen, book, s.low, s.high, s.scale, changed);
    std::vector<int64_t> prices;
    for (const IcebergUpdate& u : changed) prices.push_back(u.price);
    EXPECT_EQ(prices, s.changed) << s.what;
  }
  // One row of 10 prices, 40 to 49, that lists only 45: 40 is forgotten, 10 to 30 below
  // it are kept, and the levels seen are in price order.
  std::vector<IcebergUpdate> book = {bid(45, 1, 1)};
  icemarks_changed_levels(seen, book, 40, 40, 10, changed);
  ASSERT_EQ(seen.levels.size(), 4u);
  EXPECT_EQ(seen.levels[0].price, 10);
  EXPECT_EQ(seen.levels[3].price, 45);
}

}  // namespace
}  // namespace qx::core
