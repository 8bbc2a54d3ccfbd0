// View request checks, normalisation and shared series uses.
#include "engine/cmd/view_spec.hpp"

#include <gtest/gtest.h>

#include "../../shard/tests/fixture.hpp"
#include "engine/shard/catch_up.hpp"

namespace qx::engine {
namespace {

// Tests which panel data requests are accepted, how their time anchors are normalised, and how
// equal bar specs share one counted series. Small builders make a request of one kind and set only
// the fields under test; their results go through verdict(), which turns acceptance or refusal
// into text that a table can compare. The series test works on a shard fixture instead, and each
// of its steps relies on the use count left by the steps before it.
PanelDataNeed dom(uint16_t rows, uint32_t ticks) {
  PanelDataNeed n;
  n.kind = NeedKind::Dom;
  n.instruments = {1};
  n.dom.rows = rows;
  n.dom.ticks_per_row = ticks;
  return n;
}

PanelDataNeed chart(BarSpec spec, std::vector<ProfileColumnRequest> cols = {}) {
  PanelDataNeed n;
  n.kind = NeedKind::Chart;
  n.instruments = {1};
  n.chart.spec = spec;
  n.chart.columns = std::move(cols);
  return n;
}

// Instruments keep their default here and in profile(), so an "ok" verdict for these requests
// doesn't depend on naming one.
PanelDataNeed footprint(BarSpec spec) {
  PanelDataNeed n;
  n.kind = NeedKind::Footprint;
  n.footprint.spec = spec;
  return n;
}

PanelDataNeed profile(ProfileScope scope) {
  PanelDataNeed n;
  n.kind = NeedKind::VolumeProfile;
  n.profile.column.scope = scope;
  return n;
}

// With count left at 1, a column adds one to the total held against the limit of 16.
ProfileColumnRequest scope(ProfileScope s, uint16_t count = 1) {
  ProfileColumnRequest c;
  c.scope = s;
  c.count = count;
  return c;
}

// Gives "ok" or the full error text, so a reworded message fails the table just as a changed rule
// does.
std::string verdict(const PanelDataNeed& n) {
  const auto r = view_spec_check(n);
  return r ? "ok" : core::api_error_text(r.error());
}

// Where a request breaks several rules, the expected text fixes their order: bar spec, then column
// total, then Rolling. Totals add up counts, not entries: PerSession 16 plus one Session makes 17
// and is refused. For a DOM, 400 * 50 = 20 000 just passes, while 400 * 51 = 20 400 doesn't.
TEST(ViewSpecCheck, EveryRuleInItsOrder) {
  using S = ProfileScope;
  const BarSpec time60{0, 60, 0};
  const std::string bad_spec = "Invalid(\"invalid bar spec\")";
  const std::string cols16 = "Invalid(\"at most 16 profile columns\")";
  const std::string rolling = "Invalid(\"Rolling profile scopes are not served yet (CHARTS CW2)\")";
  PanelDataNeed tpo0;
  tpo0.kind = NeedKind::Tpo;
  tpo0.tpo.sessions = 0;
  PanelDataNeed tape;
  tape.kind = NeedKind::Tape;
  const std::vector<std::pair<PanelDataNeed, std::string>> cases{
      {dom(400, 50), "ok"},
      {dom(400, 51), "Invalid(\"rows * ticks_per_row exceeds 20 000 ticks\")"},
      {dom(20'000, 0), "ok"},  // 0 ticks per row counts as 1
      {dom(0, 1), "Invalid(\"a DOM needs at least one row\")"},
      {chart(time60, {scope(S::PerSession, 16)}), "ok"},
      {chart(time60, {scope(S::PerSession, 16), scope(S::Session)}), cols16},
      {chart(time60, {scope(S::PerSession, 0)}), "ok"},
      {chart(time60, {scope(S::PerSession, 300)}), cols16},
      {chart(time60, std::vector<ProfileColumnRequest>(17, scope(S::Session))), cols16},
      {chart(time60, {scope(S::PerSession, 16), scope(S::Rolling)}), cols16},  // the count is told first
      {chart(time60, {scope(S::Rolling)}), rolling},
      {chart(BarSpec{0, 0, 0}, std::vector<ProfileColumnRequest>(17, scope(S::Rolling))), bad_spec},
      {chart(BarSpec{4, 0, 0}), "ok"},  // range 0
      {chart(BarSpec{4, 2'097'151, 0}), "ok"},
      {chart(BarSpec{4, 2'097'152, 0}), bad_spec},
      {chart(BarSpec{5, 0, 0}), bad_spec},  // renko 0
      {chart(BarSpec{7, 1'000, 3'000}), bad_spec},
      {chart(BarSpec{7, 1'000, 2'097}), "ok"},
      {chart(BarSpec{7, 1, 0}), bad_spec},  // no reversal
      {chart(BarSpec{2, 0, 0}), bad_spec},  // volume 0
      {chart(BarSpec{9, 0, 1}), "ok"},      // nanos read s
      {chart(BarSpec{10, 1, 1}), bad_spec},
      {footprint(BarSpec{1, 0, 0}), bad_spec},
      {footprint(BarSpec{1, 100, 0}), "ok"},
      {profile(S::CurrentBar), "Invalid(\"CurrentBar / VisibleRange need bars: use a Chart subscription\")"},
      {profile(S::VisibleRange), "Invalid(\"CurrentBar / VisibleRange need bars: use a Chart subscription\")"},
      {profile(S::PerSession),
       "Invalid(\"PerSession needs a Chart subscription (VolumeProfileView holds one column)\")"},
      {profile(S::Rolling), rolling},
      {profile(S::Session), "ok"},
      {profile(S::SinceTime), "ok"},
      {profile(S::SessionsBack), "ok"},
      {tpo0, "Invalid(\"TPO needs at least one session\")"},
      {tape, "ok"},
  };
  // EXPECT_EQ lets the remaining cases run after a failure; the printed index counts from 0 in
  // table order.
  for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(verdict(cases[k].first), cases[k].second) << "case " << k;
}

// Normalising edits the request in place and pulls out-of-range anchors to the nearest limit
// instead of refusing them. It covers both the single profile column and each SinceTime column of
// a chart.
TEST(ViewSpecCheck, AnchorsAreClampedIntoTheirRange) {
  PanelDataNeed p = profile(ProfileScope::SinceTime);
  p.profile.column.start_ns = -5;
  view_spec_normalise(p);
  EXPECT_EQ(p.profile.column.start_ns, 0);
  p.profile.column.start_ns = INT64_MAX;
  view_spec_normalise(p);
  EXPECT_EQ(p.profile.column.start_ns, 7'258'118'400'000'000'001);
  ProfileColumnRequest a = scope(ProfileScope::SinceTime), s = scope(ProfileScope::Session);
  a.start_ns = INT64_MIN;
  s.start_ns = -9;  // not an anchor: left alone
  PanelDataNeed c = chart(BarSpec{0, 60, 0}, {a, s});
  view_spec_normalise(c);
  EXPECT_EQ(c.chart.columns[0].start_ns, 0);
  EXPECT_EQ(c.chart.columns[1].start_ns, -9);
}

TEST(SeriesUses, ChartsOfOneBarTypeShareASeriesThatStaysIdleAfterTheLast) {
  ShardState s = test::make_shard(1, 1);
  // Must be a reference: the eviction below goes through the shard, and its effect is read back
  // here.
  InstrumentState& inst = s.instruments[0];
  const BarSpec time60{0, 60, 0};
  auto a = series_acquire(inst, time60, 100);
  auto b = series_acquire(inst, BarSpec{0, 60, 99}, 200);  // time reads n only
  // Stops the test before an empty result is dereferenced.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(inst.series_use[*a].users, 2u);
  auto other = series_acquire(inst, BarSpec{1, 100, 0}, 300);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *a);
  // Two acquires need two releases: users goes 2, 1, 0. The last release passes time 0, yet 1 is
  // stored, because 0 is what last_used_ns holds while the series is in use.
  series_release(inst, *a, 400);
  series_release(inst, *a, 0);
  EXPECT_EQ(inst.series_use[*a].users, 0u);
  EXPECT_EQ(inst.series_use[*a].last_used_ns, 1);  // idle since at least 1
  // Reacquiring finds the idle series in its old slot and clears the idle time, which sets up the
  // eviction check.
  auto again = series_acquire(inst, time60, 500);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *a);
  EXPECT_EQ(inst.series_use[*a].last_used_ns, 0);
  // A series in use is never reclaimed, however old.
  shard_evict_series(s, INT64_MAX / 2);
  EXPECT_NE(inst.bar_series[*a].state, kSeriesSlotFree);
  // An invalid spec is refused with the same text that view_spec_check gives.
  EXPECT_EQ(core::api_error_text(series_acquire(inst, BarSpec{5, 0, 0}, 600).error()), "Invalid(\"invalid bar spec\")");
}

}  // namespace
}  // namespace qx::engine
