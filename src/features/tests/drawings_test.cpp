/*
 * Checks how script queries answer from drawings and from the frame's shared price queries. A
 * query is registered once against a frame and a PriceQueries table, then evaluated with the
 * current handles, a script price and a tick size. Zone reads turn the price into a tick key, pick
 * the newest handle matching site, key and family, and take state and end price from the handle
 * itself or from the zone it points at. Both tests build on the same four zones, whose indices the
 * handles refer to.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "features/drawings.hpp"

using namespace qx::features;

namespace {

constexpr int64_t kSec = 1'000'000'000;
// 01:00 UTC of day 20000, so small offsets from it stay within the same day.
const int64_t kT0 = 20'000 * 86'400 * kSec + 3600 * kSec;
constexpr double kTick = 0.25;

// A frame whose tick is 0.25 (25 units at two decimals) with four zones: live, touched at
// 401 ticks, crossed at 399 ticks, ended at the session end.
std::unique_ptr<FeatureFrame> frame_with_zones() {
  FrameInstrument inst;
  inst.tick_units = 25;
  inst.price_exp = 2;
  auto f = frame_new(inst, FrameSettings{}, kT0, false, 0, 0, 0);
  // Zones get indices 0 to 3 in the order they are added; the retire calls below and the handles
  // in the tests rely on that order.
  for (int i = 0; i < 4; ++i) {
    Zone z;
    z.until = ZoneUntil::Forever;
    z.low = 400;
    z.high = 404;
    zone_add(f->zones, z, 0);
  }
  // The last argument is the end price in ticks: 401 x 0.25 reads back as 100.25, and 399 as
  // 99.75.
  zone_retire(f->zones, 1, kZoneTouched, kT0, 0, 401);
  zone_retire(f->zones, 2, kZoneCrossed, kT0, 0, 399);
  // Ended with price 0, which must read as 0.0 and not as na.
  zone_retire(f->zones, 3, kZoneEnded, kT0, 0, 0);
  return f;
}

// The key is the price in ticks, so a read at 100.0 with tick 0.25 looks for key 400.
DrawingHandle zone_handle(uint16_t site, int64_t key, uint32_t zone) {
  DrawingHandle h;
  h.site = site;
  h.price_key = key;
  h.target = kDrawingZone;
  h.zone = zone;
  return h;
}

struct ReadCase {
  std::string name;
  std::vector<DrawingHandle> handles;
  double price;  // script price of the read
  // 0 none, 1 live, 2 touched, 3 crossed, 4 ended; NaN when the price itself cannot be turned into
  // a key.
  double state;
  double end_price;  // NaN for na
};

}  // namespace

TEST(ZoneReads, StateAndEndPriceOfTheNewestHandle) {
  auto f = frame_with_zones();
  DrawingHandle own_state;
  own_state.site = 3, own_state.price_key = 400, own_state.own = kDrawingOwnState, own_state.state = 3;
  DrawingHandle own_both = own_state;
  // 402 ticks x 0.25 gives the expected 100.5.
  own_both.own = kDrawingOwnState | kDrawingOwnPrice, own_both.own_price = 402;
  DrawingHandle zone_own_price = zone_handle(3, 400, 0);  // live zone, handle keeps its own price
  zone_own_price.own = kDrawingOwnPrice, zone_own_price.own_price = 406;
  DrawingHandle zone_own_state = zone_handle(3, 400, 1);  // own state byte wins over the zone's
  // Only the state is overridden, so the end price still comes from touched zone 1: state 0 with
  // 100.25.
  zone_own_state.own = kDrawingOwnState, zone_own_state.state = 0;
  // Sets neither a zone target nor own values; it matches by site and key and reads as live
  // without an end price.
  DrawingHandle other;
  other.site = 3, other.price_key = 400;
  DrawingHandle ray = zone_handle(3, 400, 1);
  ray.family = kDrawingFamilyRay;

  const double na = NAN;
  // 100.1 / 0.25 = 400.4 rounds to key 400. 1e18 / 0.25 = 4e18 would still fit in int64_t, so the
  // accepted key range is narrower than the type.
  const std::vector<ReadCase> cases = {
      {"no handles", {}, 100.0, 0, na},
      {"other site only", {zone_handle(4, 400, 1)}, 100.0, 0, na},
      {"other price only", {zone_handle(3, 401, 1)}, 100.0, 0, na},
      {"ray of the same site", {ray}, 100.0, 0, na},
      {"live zone", {zone_handle(3, 400, 0)}, 100.0, 1, na},
      {"touched zone", {zone_handle(3, 400, 1)}, 100.0, 2, 100.25},
      {"crossed zone", {zone_handle(3, 400, 2)}, 100.0, 3, 99.75},
      {"ended at the session end", {zone_handle(3, 400, 3)}, 100.0, 4, 0.0},
      {"price rounds to the key", {zone_handle(3, 400, 1)}, 100.1, 2, 100.25},
      {"zone index outside the table", {zone_handle(3, 400, 4)}, 100.0, 1, na},
      {"other drawing", {other}, 100.0, 1, na},
      {"own state byte", {own_state}, 100.0, 3, na},
      {"own state and price", {own_both}, 100.0, 3, 100.5},
      {"zone handle with its own price", {zone_own_price}, 100.0, 1, 101.5},
      {"own state byte over the zone", {zone_own_state}, 100.0, 0, 100.25},
      {"newest wins: touched after live", {zone_handle(3, 400, 0), zone_handle(3, 400, 1)}, 100.0, 2, 100.25},
      {"newest wins: live after touched", {zone_handle(3, 400, 1), zone_handle(3, 400, 0)}, 100.0, 1, na},
      {"newest of its site and price",
       {zone_handle(3, 400, 2), zone_handle(3, 401, 1), zone_handle(4, 400, 1)},
       100.0,
       3,
       99.75},
      {"non-finite price", {zone_handle(3, 400, 1)}, NAN, na, na},
      {"price beyond the key range", {zone_handle(3, 400, 1)}, 1e18, na, na},
  };
  PriceQueries q;
  // The first number picks the read, 10 for state and 11 for end price; the third is the site, and
  // the last is 0 for zones or 1 for rays.
  const ScriptQuery state = script_query_register(*f, q, {10, 0, 3, 0}, 0);
  const ScriptQuery end = script_query_register(*f, q, {11, 0, 3, 0}, 0);
  EXPECT_TRUE(q.queries.empty()) << "zone reads register no shared price query";
  for (const ReadCase& c : cases) {
    // Handles are listed oldest first, so the last matching one decides.
    DrawingHandles d{c.handles};
    const double s = script_query_value(*f, q, d, state, c.price, -1, kTick);
    const double e = script_query_value(*f, q, d, end, c.price, -1, kTick);
    // NaN never equals itself, so na needs its own check.
    if (std::isnan(c.state))
      EXPECT_TRUE(std::isnan(s)) << c.name << ": " << s;
    else
      EXPECT_EQ(s, c.state) << c.name;
    if (std::isnan(c.end_price))
      EXPECT_TRUE(std::isnan(e)) << c.name << ": " << e;
    else
      EXPECT_EQ(e, c.end_price) << c.name;
  }
  // A tick size that is not positive reads nothing.
  DrawingHandles d{{zone_handle(3, 400, 1)}};
  EXPECT_TRUE(std::isnan(script_query_value(*f, q, d, state, 100.0, -1, 0.0)));
}

TEST(ZoneReads, TableEntriesByKind) {
  auto f = frame_with_zones();
  frame_add_series(*f, {1, 100, 0});
  PriceQueries q;
  const ScriptQuery ray_state = script_query_register(*f, q, {10, 0, 7, 1}, 0);
  EXPECT_EQ(ray_state.type, kScriptZoneState);
  EXPECT_EQ(ray_state.site, 7);
  EXPECT_EQ(ray_state.family, kDrawingFamilyRay);
  const ScriptQuery zone_end = script_query_register(*f, q, {11, 0, 2, 0}, 0);
  EXPECT_EQ(zone_end.type, kScriptZoneEndPrice);
  EXPECT_EQ(zone_end.family, kDrawingFamilyZone);
  const ScriptQuery ses = script_query_register(*f, q, {1, 0, 0, 0}, 0);
  const ScriptQuery ses_again = script_query_register(*f, q, {1, 0, 0, 0}, 0);
  const ScriptQuery unreadable = script_query_register(*f, q, {12, 0, 0, 0}, 0);
  EXPECT_EQ(ses.type, kScriptPriceQuery);
  EXPECT_EQ(ses.query, ses_again.query);
  // One query for the entry registered twice and one for the unreadable entry; the two zone reads
  // add none.
  EXPECT_EQ(q.queries.size(), 2u);

  // A ray read finds the ray of its site, not the zone of the same number.
  DrawingHandle ray = zone_handle(7, 400, 1);
  ray.family = kDrawingFamilyRay;
  // The newer handle is a zone in state 3 at the same site and key, so reading 2 shows that the
  // family is compared before the newest is taken.
  DrawingHandles d{{ray, zone_handle(7, 400, 2)}};
  EXPECT_EQ(script_query_value(*f, q, d, ray_state, 100.0, -1, kTick), 2.0);

  // Shared queries answer as the frame's price lookup does.
  std::vector<FrameEvent> out;
  StreamRecord r{};
  // A trade of 3 at tick 400, which is the price 100.0 read below.
  r.kind = 1, r.time = kT0 + 1, r.w[1] = 400, r.w[2] = 3, r.side = 1, r.flags = 2;
  frame_feed_record(*f, r, out);
  EXPECT_EQ(script_query_value(*f, q, d, ses, 100.0, -1, kTick), 3.0);
  EXPECT_EQ(script_query_value(*f, q, d, ses, 100.0, -1, kTick), price_query_value(*f, q, ses.query, 100.0, -1, kTick));
  EXPECT_TRUE(std::isnan(script_query_value(*f, q, d, unreadable, 100.0, -1, kTick)));
  // A type outside the known ones must give na.
  ScriptQuery bad;
  bad.type = 9;
  EXPECT_TRUE(std::isnan(script_query_value(*f, q, d, bad, 100.0, -1, kTick)));
}
