// The chips over a chart in ImGui without a renderer, pressed by label: the
// bar-length chips give their time bars, overlay chips give their card and their
// off patch unchanged, indicator chips hide, show and remove with the patches
// written out here, and the row folds into "Indicators ({})" when it would not fit.
#include <gtest/gtest.h>

#include "app/panel_menus/chips.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"

namespace qx::app {
namespace {

using test::J;

struct Chips {
  std::vector<OverlayChip> overlays;
  std::vector<core::JsonValue> indicators;
  float width = 1000;
  ChipsOut out, seen;
  test::MenuFrames f;
  Chips() {
    f.before = [this] { out = {}; };
    f.draw = [this] { draw_chart_chips(overlays, indicators, width, ChipColors{}, out); };
  }
  ChipsOut click(std::string_view label) {
    seen = {};
    f.click(label, [this] {
      if (out.popover) seen.popover = out.popover;
      if (out.patch) seen.patch = out.patch;
      seen.open_indicators |= out.open_indicators;
    });
    return seen;
  }
};

TEST(ChartChips, BarLengthChipsGiveTheirTimeBars) {
  shell::BarType current{shell::BarKind::Time, 5 * 3600, 0};
  std::optional<shell::BarType> chosen;
  test::MenuFrames f;
  f.draw = [&] {
    if (auto c = bar_length_chips(current, ChipColors{})) chosen = c;
  };
  f.idle();
  for (const char* label : {"1m", "5m", "15m", "1H"}) ASSERT_TRUE(f.find(label)) << label;
  const ControlRect& r = *f.find("1m");
  EXPECT_GE(r.x1 - r.x0, 40);
  EXPECT_GE(r.y1 - r.y0, 26);
  EXPECT_NEAR(f.find("5m")->x0 - r.x1, 6, 0.5);
  const std::pair<const char*, uint64_t> cases[] = {{"1m", 60}, {"5m", 300}, {"15m", 900}, {"1H", 3600}};
  for (const auto& [label, seconds] : cases) {
    chosen.reset();
    f.click(label, [] {});
    ASSERT_TRUE(chosen) << label;
    EXPECT_EQ(*chosen, (shell::BarType{shell::BarKind::Time, seconds, 0})) << label;
  }
}

TEST(ChartChips, OverlayAndIndicatorChipsAndTheirFold) {
  Chips c;
  c.overlays = {{J(R"({"liq":{"on":false}})"), 15, "Liquidations"}, {J(R"({"show_iceberg":false})"), 14, "Icebergs"}};
  c.indicators = J(R"([{"name":"rsi","hidden":false},{"name":"my_script","hidden":true},7])").arr;
  c.f.idle();
  EXPECT_TRUE(c.f.find("RSI 14"));
  EXPECT_TRUE(c.f.find("my_script")) << "a name no catalogue row has shows as itself";
  EXPECT_TRUE(c.f.find("?"));
  EXPECT_TRUE(c.f.find("hide 0"));
  EXPECT_TRUE(c.f.find("show 1"));
  // Within 420 px of the first chip's left edge.
  const float left = c.f.log.front().x0;
  for (const ControlRect& r : c.f.log) EXPECT_LE(r.x1 - left, 420 + 1) << r.label;

  EXPECT_EQ(c.click("Liquidations").popover, std::optional<uint8_t>(15));
  EXPECT_EQ(core::json_to_string(*c.click("\xC3\x97 Icebergs").patch), R"({"show_iceberg":false})");
  struct Case {
    const char* label;
    const char* patch;  // "" : opens the indicators window
  };
  const Case cases[] = {
      {"hide 0", R"({"indicators":[{"name":"rsi","hidden":true},{"name":"my_script","hidden":true},7]})"},
      {"show 1", R"({"indicators":[{"name":"rsi","hidden":false},{"name":"my_script"},7]})"},
      {"hide 2",
       R"({"indicators":[{"name":"rsi","hidden":false},{"name":"my_script","hidden":true},{"hidden":true}]})"},
      {"\xC3\x97 1", R"({"indicators":[{"name":"rsi","hidden":false},7]})"},
      {"RSI 14", ""},
  };
  for (const Case& k : cases) {
    const ChipsOut got = c.click(k.label);
    if (!*k.patch) {
      EXPECT_TRUE(got.open_indicators) << k.label;
      EXPECT_FALSE(got.patch) << k.label;
      continue;
    }
    ASSERT_TRUE(got.patch) << k.label;
    EXPECT_EQ(core::json_to_string(*got.patch), k.patch) << k.label;
    EXPECT_FALSE(got.open_indicators) << k.label;
  }

  // Narrower than 480 px: one chip whatever the number; it opens the list.
  c.width = 470;
  c.f.idle();
  EXPECT_TRUE(c.f.find("Indicators (3)"));
  EXPECT_FALSE(c.f.find("RSI 14"));
  EXPECT_TRUE(c.f.find("Liquidations")) << "overlay chips never fold";
  EXPECT_TRUE(c.click("Indicators (3)").open_indicators);
  c.indicators.clear();
  c.f.idle();
  EXPECT_EQ(c.f.count_prefix("Indicators"), 0u);
}

}  // namespace
}  // namespace qx::app
