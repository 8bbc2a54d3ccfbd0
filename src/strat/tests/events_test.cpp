// Fundamental event values of a bar: the edge cases of the computation over
// hand-made event records, and the hook's cache refresh against a counting source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "strat/events.hpp"

namespace qx::strat {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1000 * kMs;
constexpr int64_t kDay = 86'400 * kSec;
constexpr int64_t kAbsent = std::numeric_limits<int64_t>::min();
const int64_t kT0 = 20'000 * kDay;

struct Ev {
  uint64_t id = 1;
  int64_t scheduled = 0, known = 0;
  uint8_t importance = 1;
  uint16_t revision = 0;
  int64_t actual = kAbsent, forecast = kAbsent, previous = kAbsent;
  int8_t exponent = 0;
  uint8_t flags = 0;
};

void put(core::FundEvent& e, size_t at, const void* v, size_t n) {
  std::memcpy(core::fund_event_raw(e) + at, v, n);
}

core::FundEvent make(const Ev& x) {
  core::FundEvent e;
  put(e, 0, &x.scheduled, 8);
  put(e, 24, &x.id, 8);
  put(e, 32, &x.actual, 8);
  put(e, 40, &x.forecast, 8);
  put(e, 48, &x.previous, 8);
  core::fund_event_raw(e)[99] = x.importance;
  core::fund_event_raw(e)[103] = static_cast<uint8_t>(x.exponent);
  core::fund_event_raw(e)[104] = x.flags;
  put(e, 106, &x.revision, 2);
  put(e, 112, &x.known, 8);
  return e;
}

// Compares with NaN equal to NaN.
void expect_values(const EventValues& got, const std::array<double, 10>& want) {
  for (size_t i = 0; i < 10; i++) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "value " << i << " = " << got[i];
    } else {
      EXPECT_DOUBLE_EQ(got[i], want[i]) << "value " << i;
    }
  }
}

const int64_t kStart = kT0, kEnd = kT0 + 60 * kSec;

TEST(EventValues, EmptyAndCases) {
  expect_values(event_values_compute({}, kStart, kEnd), {NAN, NAN, NAN, 0, 0, NAN, NAN, NAN, NAN, NAN});

  // Two revisions known during the bar count once; the higher revision's figures win.
  std::vector<core::FundEvent> two = {
      make({.id = 7,
            .scheduled = kStart + kSec,
            .known = kStart + 2 * kSec,
            .importance = 2,
            .revision = 0,
            .actual = 100,
            .forecast = 90,
            .previous = 80,
            .exponent = -1}),
      make({.id = 7,
            .scheduled = kStart + kSec,
            .known = kStart + 3 * kSec,
            .importance = 2,
            .revision = 1,
            .actual = 120,
            .forecast = 90,
            .previous = 80,
            .exponent = -1}),
  };
  expect_values(event_values_compute(two, kStart, kEnd), {NAN, NAN, NAN, 1, 1, 2, 12.0, 9.0, 8.0, 3.0});

  // Importance 3 with an earlier known time beats importance 2; no forecast gives NaN in 7 and 9 only.
  std::vector<core::FundEvent> pick = {
      make({.id = 1, .scheduled = kStart - kDay, .known = kStart + 5 * kSec, .importance = 2, .actual = 5}),
      make({.id = 2,
            .scheduled = kStart - kDay,
            .known = kStart + kSec,
            .importance = 3,
            .actual = 250,
            .previous = 240,
            .exponent = -2}),
  };
  expect_values(event_values_compute(pick, kStart, kEnd), {NAN, NAN, NAN, 2, 0, 3, 2.5, NAN, 2.4, NAN});

  // Scheduled exactly at the bar's end: distance 0 and scheduled within the bar; a
  // later importance-1 event does not change value 0.
  std::vector<core::FundEvent> edge = {
      make({.id = 3, .scheduled = kEnd, .known = kStart - kDay, .importance = 2}),
      make({.id = 4, .scheduled = kEnd + 1500 * kMs, .known = kStart - kDay, .importance = 3}),
      make({.id = 5, .scheduled = kEnd + kSec, .known = kEnd + kSec, .importance = 1}),
  };
  expect_values(event_values_compute(edge, kStart, kEnd), {0, 0, 1500, 0, 1, NAN, NAN, NAN, NAN, NAN});
}

TEST(EventValues, FlagBitOneOnlyWhenKnown) {
  // Known by the bar's end with flags bit 1: not a next event.
  std::vector<core::FundEvent> known = {
      make({.id = 9, .scheduled = kEnd + 10 * kSec, .known = kStart - kDay, .importance = 3, .flags = 2})};
  expect_values(event_values_compute(known, kStart, kEnd), {NAN, NAN, NAN, 0, 0, NAN, NAN, NAN, NAN, NAN});
  // The same record not yet known: it is.
  std::vector<core::FundEvent> later = {
      make({.id = 9, .scheduled = kEnd + 10 * kSec, .known = kEnd + kSec, .importance = 3, .flags = 2})};
  expect_values(event_values_compute(later, kStart, kEnd), {10'000, 10'000, 10'000, 0, 0, NAN, NAN, NAN, NAN, NAN});
  // A newer revision known by the end decides, not the first cached record.
  std::vector<core::FundEvent> revised = {
      make({.id = 9, .scheduled = kEnd + 10 * kSec, .known = kStart - kDay, .importance = 3}),
      make(
          {.id = 9, .scheduled = kEnd + 10 * kSec, .known = kStart - kSec, .importance = 3, .revision = 2, .flags = 2}),
  };
  expect_values(event_values_compute(revised, kStart, kEnd), {NAN, NAN, NAN, 0, 0, NAN, NAN, NAN, NAN, NAN});
}

struct CountingSource final : EventSource {
  std::vector<core::FundEvent> events;
  std::vector<std::pair<int64_t, int64_t>> windows;
  std::vector<size_t> key_counts;
  bool fail = false;
  std::expected<std::vector<core::FundEvent>, std::string> query(int64_t from, int64_t to,
                                                                 std::span<const core::FundKey> keys) override {
    windows.emplace_back(from, to);
    key_counts.push_back(keys.size());
    if (fail) return std::unexpected(std::string("store closed"));
    return events;
  }
};

TEST(EventHook, RefreshesOnlyWhenTheBarLeavesTheWindow) {
  CountingSource src;
  src.events = {make({.id = 1, .scheduled = kStart + kSec, .known = kStart + kSec, .importance = 2, .actual = 4})};
  int64_t now = kT0 + 100 * kDay;  // far after the bars: historical
  EventHook hook(src, [&] { return now; });
  EventFilter f{.key = 5, .keys = {core::FundKey{840, 0, core::FundKeyKind::Country}}};

  EventValues v = hook.compute(f, kStart, kEnd);  // first computation queries
  ASSERT_EQ(src.windows.size(), 1u);
  EXPECT_EQ(src.windows[0], std::pair(kStart - 14 * kDay, kEnd + 30 * kDay));
  EXPECT_EQ(src.key_counts[0], 1u);
  EXPECT_EQ(v[3], 1);
  EXPECT_EQ(v[6], 4);

  hook.compute(f, kStart + kDay, kEnd + kDay);  // inside the window, same key: cached
  EXPECT_EQ(src.windows.size(), 1u);
  hook.compute(f, kStart + 29 * kDay + kSec, kEnd + 29 * kDay + kSec);  // within a day of the window end
  EXPECT_EQ(src.windows.size(), 2u);
  hook.compute(f, kStart - 2 * kDay - 14 * kDay, kEnd - 2 * kDay - 14 * kDay);  // 2 days before the window
  EXPECT_EQ(src.windows.size(), 3u);
  EXPECT_EQ(src.windows[2].first, kStart - 30 * kDay);

  f.key = 6;  // a changed filter rebuilds the key list and queries
  f.keys.push_back(core::FundKey{2, 0, core::FundKeyKind::Currency});
  hook.compute(f, kStart - 16 * kDay, kEnd - 16 * kDay);
  ASSERT_EQ(src.windows.size(), 4u);
  EXPECT_EQ(src.key_counts[3], 2u);
}

TEST(EventHook, LiveEdgeRefreshesEveryFiveSecondsAndKeepsTheCacheOnFailure) {
  CountingSource src;
  src.events = {make({.id = 1, .scheduled = kEnd + 2 * kSec, .known = kStart - kDay, .importance = 3})};
  int64_t now = kEnd;
  EventHook hook(src, [&] { return now; });
  EventFilter f{.key = 1, .keys = {}};
  hook.compute(f, kStart, kEnd);
  now += 2 * kSec;
  hook.compute(f, kStart, kEnd);  // cache 2 s old
  EXPECT_EQ(src.windows.size(), 1u);
  now += 3 * kSec;
  src.fail = true;
  EventValues v = hook.compute(f, kStart, kEnd);  // 5 s old: asked again, fails, old cache used
  EXPECT_EQ(src.windows.size(), 2u);
  EXPECT_DOUBLE_EQ(v[2], 2000);
  now += kSec;
  v = hook.compute(f, kStart + 2 * kSec, kEnd + 2 * kSec);  // a bar at the live edge: the cache is old, asked again
  EXPECT_EQ(src.windows.size(), 3u);
  EXPECT_DOUBLE_EQ(v[2], 0);  // the old cache, from this bar's end
  now += 5 * kSec;
  src.fail = false;
  src.events.clear();
  v = hook.compute(f, kStart + 11 * kSec, kEnd + 11 * kSec);
  EXPECT_EQ(src.windows.size(), 4u);
  EXPECT_TRUE(std::isnan(v[2]));
}

}  // namespace
}  // namespace qx::strat
