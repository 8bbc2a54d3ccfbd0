// View request checks.
#include "engine/views/need.hpp"

#include <gtest/gtest.h>

namespace qx::engine {
namespace {

// Runs a table of needs through the check and compares the error text exactly, so rewording a
// message in the check means changing it here as well.
TEST(ViewNeed, RefusesWhatNoPipelineServes) {
  struct Case {
    const char* name;
    PanelDataNeed need;
    const char* text;  // nullptr: accepted
  };
  auto dom = [](uint16_t rows, uint32_t ticks) {
    PanelDataNeed n;
    n.kind = NeedKind::Dom;
    n.instruments = {1};
    n.dom.rows = rows;
    n.dom.ticks_per_row = ticks;
    return n;
  };
  auto chart = [](uint32_t kind, uint32_t a, size_t columns, ProfileScope scope) {
    PanelDataNeed n;
    n.kind = NeedKind::Chart;
    n.instruments = {1};
    n.chart.spec.kind = kind;
    n.chart.spec.param = a;
    // All columns are copies of one request, so a case varies either their number or their scope.
    n.chart.columns.assign(columns, ProfileColumnRequest{scope, 1, 0, 0});
    return n;
  };
  auto profile = [](ProfileScope scope) {
    PanelDataNeed n;
    n.kind = NeedKind::VolumeProfile;
    n.instruments = {1};
    n.profile.column.scope = scope;
    return n;
  };
  // Starts from a need that is otherwise acceptable, so the missing instrument is the only
  // possible cause of refusal.
  PanelDataNeed none = dom(10, 1);
  none.instruments.clear();
  PanelDataNeed tpo;
  tpo.kind = NeedKind::Tpo;
  tpo.instruments = {1};
  tpo.tpo.sessions = 0;
  // Limits are tested on both sides: 200 * 100 is exactly 20,000 ticks and passes, 201 * 100 is
  // 20,100 and fails; 16 columns pass, 17 fail. Zero ticks per row is accepted, and the unknown
  // chart kind has a nonzero parameter, so only its kind can be refused.
  const Case cases[] = {
      {"no instrument", none, "a subscription needs at least one instrument"},
      {"dom ok", dom(200, 100), nullptr},
      {"dom zero ticks", dom(20'000, 0), nullptr},
      {"dom no row", dom(0, 1), "a DOM needs at least one row"},
      {"dom too many ticks", dom(201, 100), "rows * ticks_per_row exceeds 20 000 ticks"},
      {"chart ok", chart(0, 60, 16, ProfileScope::Session), nullptr},
      {"chart 17 columns", chart(0, 60, 17, ProfileScope::Session), "at most 16 profile columns"},
      {"chart rolling", chart(0, 60, 1, ProfileScope::Rolling),
       "Rolling profile scopes are not served yet (CHARTS CW2)"},
      {"chart bad spec", chart(0, 0, 0, ProfileScope::Session), "invalid bar spec"},
      {"chart unknown kind", chart(12, 5, 0, ProfileScope::Session), "invalid bar spec"},
      {"profile current bar", profile(ProfileScope::CurrentBar),
       "CurrentBar / VisibleRange need bars: use a Chart subscription"},
      {"profile per session", profile(ProfileScope::PerSession),
       "PerSession needs a Chart subscription (VolumeProfileView holds one column)"},
      {"profile sessions back", profile(ProfileScope::SessionsBack), nullptr},
      {"tpo no session", tpo, "TPO needs at least one session"},
  };
  for (const Case& c : cases) {
    const auto r = view_need_check(c.need);
    if (c.text == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.name;
    } else {
      // This has to stop the test, because reading the error of a result that holds a value is not
      // valid.
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().kind, core::ApiErrorKind::Invalid) << c.name;
      EXPECT_EQ(r.error().text, c.text) << c.name;
    }
  }
  // As bits, 0x7D is 0 and 2 to 6, 0x52 is 1, 4 and 6, and 0x90 is 4 and 7. The three kinds share
  // only bit 4.
  EXPECT_EQ(need_watch_mask(NeedKind::Dom), 0x7D);
  EXPECT_EQ(need_watch_mask(NeedKind::Prints), 0x52);
  EXPECT_EQ(need_watch_mask(NeedKind::Heat), 0x90);
}

}  // namespace
}  // namespace qx::engine
