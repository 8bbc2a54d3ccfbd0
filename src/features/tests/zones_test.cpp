/*
 * Random streams of new zones, trades, bar closes and session ends are fed to the zone table and
 * to a plain model that scans its whole zone list, and the two must agree on records, their order
 * and every zone's outcome. The model finds a zone by the index zone_add returned, so both sides
 * keep ended zones in place. Update numbers grow with each step, because a zone can be touched
 * only by an update later than its own. Two hand-written tests then pin bounds, gaps, equal lows,
 * bar counting and groups with fixed numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "features/zones.hpp"

using namespace qx::features;

namespace {

// The bar time encodes its origin, so a wrong bar or series shows up in a comparison: bar 12 of
// series 1 gives 12001. Series 3 stands for a series without a bar.
struct FakeBars : ZoneBarSource {
  int64_t bar = 0;
  std::optional<ZoneEndBar> last_bar(uint16_t series) const override {
    if (series == 3) return std::nullopt;
    return ZoneEndBar{bar * 1000 + series, static_cast<uint16_t>(bar % 7)};
  }
};

Zone make(ZoneUntil until, int64_t lo, int64_t hi, int64_t tag = 0) {
  Zone z;
  z.until = until;
  z.low = lo;
  z.high = hi;
  z.tag = tag;
  return z;
}

// The plain model: every live zone is looked at for every event.
struct RefZone {
  // A copy with its own bars_left, which the model counts down independently of the table.
  Zone z;
  // 0 while live, 1 touched, 2 crossed, 3 ended by bar count or session end; compared directly
  // with the table's end_reason.
  uint8_t reason = 0;
  int64_t end_price = 0, end_time = INT64_MIN;
};

// Both stacks keep the zone nearest the price at the back: above has falling lows, below has
// rising highs, and equal bounds are allowed. A failing ASSERT here leaves only this helper, not
// the calling test.
void check_lists(const ZoneTable& t) {
  for (size_t i = 1; i < t.above.size(); ++i) ASSERT_GE(t.zones[t.above[i - 1]].low, t.zones[t.above[i]].low);
  for (size_t i = 1; i < t.below.size(); ++i) ASSERT_LE(t.zones[t.below[i - 1]].high, t.zones[t.below[i]].high);
  for (uint32_t a : t.above) ASSERT_EQ(t.zones[a].list, kListAbove);
  for (uint32_t b : t.below) ASSERT_EQ(t.zones[b].list, kListBelow);
  for (uint32_t c : t.inside) ASSERT_EQ(t.zones[c].list, kListInside);
  // The loops above show that listed zones carry the right mark; the count covers the other
  // direction, a marked zone that is in no list.
  size_t listed = 0;
  for (const Zone& z : t.zones) listed += z.list != kListNone;
  ASSERT_EQ(listed, t.above.size() + t.below.size() + t.inside.size());
}

}  // namespace

TEST(Zones, MatchPlainScanOverRandomStreams) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937_64 rng(seed);
    ZoneTable t;
    FakeBars bars;
    std::vector<RefZone> ref;
    std::vector<ZoneRecord> got, want;
    uint64_t update = 1;
    int64_t last = 100;
    for (int step = 0; step < 3000; ++step, ++update) {
      const uint64_t r = rng() % 100;
      if (r < 12 && ref.size() < 400) {
        // Narrow zones crowded into 80 to 121 make shared bounds and overlaps frequent.
        int64_t lo = 80 + static_cast<int64_t>(rng() % 40);
        int64_t hi = lo + static_cast<int64_t>(rng() % 3);
        // The shift binds before the or, so the high half holds the group (0 to 2) and the low
        // half the step. The step makes each tag unique, which lets the tag comparison below prove
        // the ending order.
        Zone z = make(static_cast<ZoneUntil>(rng() % 5), lo, hi, static_cast<int64_t>(rng() % 3) << 32 | step);
        // 0 when the price is above the zone, 1 when below, 2 when inside: with last 100, a zone
        // 97..99 gets 0 and 101..102 gets 1.
        z.side = last > hi ? 0 : last < lo ? 1 : 2;
        z.series = static_cast<uint16_t>(rng() % 2);
        z.bars_left = static_cast<int32_t>(rng() % 4);
        z.crossed_from_bar = bars.bar + static_cast<int64_t>(rng() % 2);
        z.count_from_bar = bars.bar + static_cast<int64_t>(rng() % 2);
        uint32_t idx = zone_add(t, z, update);
        ASSERT_EQ(idx, ref.size());
        // Copied back from the table, not from z, because the model needs the created_update that
        // zone_add was given.
        ref.push_back({t.zones[idx]});
        // Sometimes a trade in the same update as the zone was made.
        if (rng() % 2 == 0) continue;
      }
      // After an add r is still below 12, so the same step can trade with the same update number,
      // and that trade must leave the new zone alone.
      if (r < 85) {
        // Mostly small moves, sometimes a jump across many zones.
        int64_t p =
            rng() % 10 == 0 ? 70 + static_cast<int64_t>(rng() % 60) : last + static_cast<int64_t>(rng() % 5) - 2;
        int64_t time = step * 10;
        got.clear();
        zones_on_trade(t, p, update, time, bars, got);
        // The model appends in placing order, so the table must report zones touched by one trade
        // in that order too.
        want.clear();
        for (RefZone& z : ref)
          if (z.reason == 0 && z.z.until == ZoneUntil::Touched && z.z.low <= p && p <= z.z.high &&
              z.z.created_update < update) {
            z.reason = 1, z.end_price = p, z.end_time = bars.bar * 1000 + z.z.series;
            want.push_back({z.z.low, z.z.high, p, time, z.z.tag, z.z.tag2, z.z.tag3, 0, 0});
          }
        last = p;
      } else if (r < 97) {
        uint16_t s = static_cast<uint16_t>(rng() % 2);
        int64_t close = last;
        got.clear();
        zones_on_bar_close(t, s, bars.bar, bars.bar * 1000 + s, 0, close, step * 10, got);
        want.clear();
        for (RefZone& z : ref) {
          if (z.reason != 0 || z.z.series != s) continue;
          if (z.z.until == ZoneUntil::Bars && bars.bar >= z.z.count_from_bar) {
            // The count drops before the test, so 0 and 1 both end at the first counted close.
            // Running out sets the end fields but adds no record, unlike a crossing.
            if (--z.z.bars_left <= 0) z.reason = 3, z.end_price = close, z.end_time = bars.bar * 1000 + s;
          } else if (z.z.until == ZoneUntil::Crossed && bars.bar >= z.z.crossed_from_bar) {
            // A zone survives a close on its far bound: for 100..102 with side 0, a close of 100
            // holds and 99 ends it. Side 2 must close inside.
            bool ok = z.z.side == 0   ? close >= z.z.low
                      : z.z.side == 1 ? close <= z.z.high
                                      : (z.z.low <= close && close <= z.z.high);
            if (!ok) {
              z.reason = 2, z.end_price = close, z.end_time = bars.bar * 1000 + s;
              want.push_back({z.z.low, z.z.high, close, step * 10, z.z.tag, z.z.tag2, z.z.tag3, 1, 0});
            }
          }
        }
        // Both series share one bar number that moves only when series 1 closes, so series 0 may
        // close the same bar several times or skip it.
        if (s == 1) bars.bar++;
      } else {
        // Session end reports no records, so both lists stay empty for the size check.
        got.clear();
        want.clear();
        zones_on_session_end(t, bars);
        for (RefZone& z : ref)
          if (z.reason == 0 && z.z.until == ZoneUntil::SessionEnd)
            z.reason = 3, z.end_price = 0, z.end_time = bars.bar * 1000 + z.z.series;
      }
      ASSERT_EQ(got.size(), want.size()) << seed << " step " << step;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].low, want[i].low);
        ASSERT_EQ(got[i].price, want[i].price);
        ASSERT_EQ(got[i].tag, want[i].tag) << "ending order";
        ASSERT_EQ(got[i].kind, want[i].kind);
        ASSERT_EQ(got[i].time, want[i].time);
      }
      // All zones are compared, not just those hit in this step, so a later change to an ended
      // zone is caught too.
      for (size_t i = 0; i < ref.size(); ++i) {
        ASSERT_EQ(t.zones[i].end_reason, ref[i].reason) << seed << " step " << step << " zone " << i;
        if (ref[i].reason) {
          ASSERT_EQ(t.zones[i].end_price, ref[i].end_price);
          ASSERT_EQ(t.zones[i].end_bar_time, ref[i].end_time);
        }
      }
      check_lists(t);
    }
    // Live counts per group equal the live zones of the group.
    for (const ZoneGroup& g : t.groups) {
      int32_t live = 0;
      for (const RefZone& z : ref) live += zone_group(z.z) == g.group && z.reason == 0;
      EXPECT_EQ(g.live, live);
    }
  }
}

TEST(Zones, TouchesAtTheBoundsAndGapThrough) {
  ZoneTable t;
  FakeBars bars;
  std::vector<ZoneRecord> rec;
  // Sets the price to 90 first, so the next two zones start above and below it.
  zones_on_trade(t, 90, 1, 10, bars, rec);
  uint32_t a = zone_add(t, make(ZoneUntil::Touched, 100, 105), 2);
  uint32_t b = zone_add(t, make(ZoneUntil::Touched, 80, 85), 2);
  zones_on_trade(t, 100, 3, 20, bars, rec);  // exactly at low, from below
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(t.zones[a].end_reason, kZoneTouched);
  EXPECT_EQ(t.zones[a].end_price, 100);
  zones_on_trade(t, 85, 4, 30, bars, rec);  // exactly at high, from above
  EXPECT_EQ(t.zones[b].end_price, 85);

  // Gap through: the zone moves to the other stack and a later trade inside ends it.
  uint32_t c = zone_add(t, make(ZoneUntil::Touched, 90, 92), 5);
  EXPECT_EQ(t.zones[c].list, kListAbove);
  zones_on_trade(t, 95, 6, 40, bars, rec);
  EXPECT_EQ(t.zones[c].end_reason, kZoneLive);
  EXPECT_EQ(t.zones[c].list, kListBelow);
  zones_on_trade(t, 91, 7, 50, bars, rec);
  EXPECT_EQ(t.zones[c].end_reason, kZoneTouched);

  // A zone made around the price is not touched by its own update.
  uint32_t d = zone_add(t, make(ZoneUntil::Touched, 90, 92), 8);
  zones_on_trade(t, 91, 8, 60, bars, rec);
  EXPECT_EQ(t.zones[d].end_reason, kZoneLive);
  // The price stays at 91; only the newer update number makes this a touch.
  zones_on_trade(t, 91, 9, 70, bars, rec);
  EXPECT_EQ(t.zones[d].end_reason, kZoneTouched);

  // Same low: reached in placing order; ending twice keeps the first outcome.
  rec.clear();
  uint32_t e = zone_add(t, make(ZoneUntil::Touched, 120, 121, 1), 10);
  uint32_t f = zone_add(t, make(ZoneUntil::Touched, 120, 125, 2), 10);
  // The back is the next zone reached, so f, placed later with the same low, has to go in front of
  // e.
  EXPECT_EQ(t.above.back(), e);
  zones_on_trade(t, 120, 11, 80, bars, rec);
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0].tag, 1);
  EXPECT_EQ(rec[1].tag, 2);
  zone_retire(t, f, kZoneEnded, 5, 5, 5);
  EXPECT_EQ(t.zones[f].end_reason, kZoneTouched);
  EXPECT_EQ(t.zones[f].end_price, 120);

  // No bar for the series: end bar time is the minimum.
  Zone g = make(ZoneUntil::Touched, 130, 130);
  g.series = 3;
  uint32_t gi = zone_add(t, g, 12);
  zones_on_trade(t, 130, 13, 90, bars, rec);
  EXPECT_EQ(t.zones[gi].end_bar_time, INT64_MIN);
  EXPECT_EQ(t.zones[gi].end_same_time, 0);
}

TEST(Zones, CrossedBarsAndGroups) {
  ZoneTable t;
  std::vector<ZoneRecord> rec;
  Zone x = make(ZoneUntil::Crossed, 100, 104);
  x.side = 0;
  x.crossed_from_bar = 2;
  uint32_t xi = zone_add(t, x, 1);
  // 50 is far below the low, but bar 1 comes before crossed_from_bar 2 and does not count.
  zones_on_bar_close(t, 0, 1, 0, 0, 50, 7, rec);   // before crossed_from_bar
  zones_on_bar_close(t, 0, 2, 0, 0, 100, 7, rec);  // exactly at low survives
  EXPECT_EQ(t.zones[xi].end_reason, kZoneLive);
  zones_on_bar_close(t, 0, 3, 33, 2, 99, 7, rec);
  EXPECT_EQ(t.zones[xi].end_reason, kZoneCrossed);
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].kind, 1);
  EXPECT_EQ(rec[0].time, 7);
  EXPECT_EQ(t.zones[xi].flags & kZoneInSeriesList, 0);

  for (int32_t left : {0, 1, 3}) {
    Zone n = make(ZoneUntil::Bars, 0, 0, int64_t{7} << 32);
    n.bars_left = left;
    n.series = 1;
    uint32_t ni = zone_add(t, n, 2);
    int closes = 0;
    while (t.zones[ni].end_reason == kZoneLive) zones_on_bar_close(t, 1, 10 + closes++, 0, 0, 5, 0, rec);
    // Counts of 0, 1 and 3 take 1, 1 and 3 closes.
    EXPECT_EQ(closes, std::max(left, 1));
    EXPECT_EQ(t.zones[ni].end_reason, kZoneEnded);
  }
  // Retiring a zone of an unknown group adds the group with live 0.
  t.zones.push_back(make(ZoneUntil::Forever, 0, 0, int64_t{9} << 32));
  // The zone was pushed without zone_add, so group 9 was not counted; live must stay 0 and not
  // drop to -1.
  zone_retire(t, static_cast<uint32_t>(t.zones.size() - 1), kZoneEnded, 0, 0, 0);
  auto it = std::find_if(t.groups.begin(), t.groups.end(), [](const ZoneGroup& g) { return g.group == 9; });
  ASSERT_NE(it, t.groups.end());
  EXPECT_EQ(it->live, 0);
  zones_clear(t);
  EXPECT_TRUE(t.zones.empty());
  EXPECT_EQ(t.price_known, 0u);
}
