// The market panel factories: each kind builds its panel or says why not, and
// registering a kind again replaces its factory in place.
#include <gtest/gtest.h>

#include "sdk/host/panel.hpp"
#include "sdk/panels/factories.hpp"
#include "sdk/panels/tests/panel_fixture.hpp"

namespace qx::sdk {
namespace {

using test::json;

TEST(PanelFactories, EachKindBuildsItsPanelOrGivesTheReadersMessage) {
  const auto list = market_panel_factories();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].kind, "dom");
  EXPECT_EQ(list[1].kind, "tape");
  EXPECT_EQ(list[2].kind, "watchlist");
  struct Case {
    size_t entry;
    const char* good;
    const char* refused;
  };
  const Case cases[] = {{0, R"({"instrument":3})", "DOM settings must be an object"},
                        {1, R"({"instruments":[3]})", "tape settings must be an object"},
                        {2, R"({"instruments":[3]})", "watchlist settings must be an object"}};
  for (const Case& c : cases) {
    auto p = list[c.entry].create(json(c.good));
    ASSERT_TRUE(p.has_value()) << list[c.entry].kind << ": " << p.error();
    EXPECT_EQ((*p)->kind(), list[c.entry].kind);
    EXPECT_EQ((*p)->data_source().instruments, std::vector<uint32_t>{3});
    auto bad = list[c.entry].create(json("[1]"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), c.refused);
  }
  std::string error;
  EXPECT_EQ(make_tape_panel(json("{}"), &error), nullptr);
  EXPECT_EQ(error, "a tape needs at least one instrument");
  EXPECT_NE(make_dom_panel(json("{}")), nullptr);
}

TEST(PanelFactories, RegisteringAKindAgainReplacesItInPlace) {
  auto list = market_panel_factories();
  int calls = 0;
  register_panel_factory(list, "tape", [&](const core::JsonValue& v) {
    ++calls;
    return make_watchlist_panel(v) ? std::expected<std::unique_ptr<Panel>, std::string>(make_watchlist_panel(v))
                                   : std::unexpected(std::string("no"));
  });
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].kind, "tape");
  ASSERT_TRUE(list[1].create(json("{}")).has_value());
  EXPECT_EQ(calls, 1);
  register_panel_factory(list, "chart", list[0].create);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3].kind, "chart");
}

}  // namespace
}  // namespace qx::sdk
