// The pane drawn headless: Refresh and Settings, links only from the uncovered part of
// a half-open pane, and the glide of new headlines over 0.25 s.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>

#include "app/news/news_pane_body.hpp"
#include "app/windows/tests/imgui_test_context.hpp"
#include "news/fetch.hpp"

namespace qx::app::windows {
namespace {

constexpr int64_t kNow = 1'750'000'000;

std::shared_ptr<const news::NewsSnapshot> items(size_t n) {
  auto s = std::make_shared<news::NewsSnapshot>();
  s->revision = 1;
  auto source = std::make_shared<const std::string>("Example wire");
  for (size_t i = 0; i < n; ++i) {
    auto item = std::make_shared<news::NewsItem>();
    item->id = 100 + i;
    item->title = "Headline " + std::to_string(i);
    item->summary = "What happened, in a few words that run on and on past the edge of the row";
    item->link = "https://example.com/" + std::to_string(i);
    item->source = source;
    item->time = kNow - int64_t(i) * 60;
    s->items.push_back(std::move(item));
  }
  return s;
}

struct Pane {
  test::ImGuiTestContext ui;
  NewsPaneState st;
  news::NewsSettings settings = news::news_settings_default();
  std::atomic<bool> fetch_now{false};
  NewsPaneInputs in;
  Pane() {
    settings.open = true;
    st.visible = 1;
    in.now_s = double(kNow);
    in.fetch_now = &fetch_now;
    news_pane_update(st, settings, "", items(30), false, double(kNow));
  }
  NewsPaneAnswers frame(ImVec2 mouse, bool down) {
    ImGui::GetIO().MousePos = mouse;
    ImGui::GetIO().MouseDown[0] = down;
    NewsPaneAnswers a;
    ui.frame([&] { news_pane_draw(st, settings, {}, {0, 0, 1280, 800}, kNow, in, a); });
    return a;
  }
  // A click: the pointer arrives, goes down, comes up; the answers of the release.
  NewsPaneAnswers click(ImVec2 at) {
    frame(at, false);
    frame(at, true);
    return frame(at, false);
  }
};

TEST(NewsPaneDraw, RefreshAsksTheFetcherAndSettingsOpensTheWindow) {
  Pane p;
  p.frame(ImVec2(-1, -1), false);
  // The header's buttons sit right to left from 8 points before the window's right edge.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float settings_w = ImGui::CalcTextSize("Settings").x + 2 * style.FramePadding.x;
  const float refresh_w = ImGui::CalcTextSize("Refresh").x + 2 * style.FramePadding.x;
  const float y = 8 + ImGui::GetFrameHeight() / 2;
  NewsPaneAnswers a = p.click(ImVec2(1280 - 8 - settings_w / 2, y));
  EXPECT_TRUE(a.open_settings);
  EXPECT_FALSE(p.fetch_now.load());
  a = p.click(ImVec2(1280 - 8 - settings_w - style.ItemSpacing.x - refresh_w / 2, y));
  EXPECT_FALSE(a.open_settings);
  EXPECT_TRUE(p.fetch_now.load());
}

TEST(NewsPaneDraw, OnlyTheUncoveredPartOfTheRevealTakesClicks) {
  Pane p;
  p.frame(ImVec2(-1, -1), false);
  const float row_y = p.st.list_rect[1] + p.st.row_h / 2;
  // Fully open, a click in the row opens its story.
  NewsPaneAnswers a = p.click(ImVec2(1000, row_y));
  ASSERT_TRUE(a.open_link);
  EXPECT_EQ(*a.open_link, "https://example.com/0");
  // At 30 % the eased reveal uncovers 0.216 of 340 points from the right edge (x >= 1206.56).
  p.st.visible = 0.3f;
  EXPECT_FALSE(p.click(ImVec2(1000, row_y)).open_link);
  EXPECT_FALSE(p.click(ImVec2(1200, row_y)).open_link);
  a = p.click(ImVec2(1250, row_y));
  ASSERT_TRUE(a.open_link);
  EXPECT_EQ(*a.open_link, "https://example.com/0");
}

TEST(NewsPaneDraw, NewHeadlinesGlideToTheTopInAQuarterSecond) {
  Pane p;
  p.frame(ImVec2(-1, -1), false);
  const float h = p.st.row_h;
  p.st.slide = true;
  p.st.slide_from = 4 * h;
  p.st.slide_start_s = double(kNow);
  const std::pair<double, float> steps[] = {{0.0, 4.0f}, {0.125, 2.0f}, {0.25, 0.0f}};
  for (const auto& [t, rows] : steps) {
    p.in.now_s = double(kNow) + t;
    p.frame(ImVec2(-1, -1), false);
    EXPECT_NEAR(p.st.scroll, rows * h, 1e-3) << t;
  }
  EXPECT_FALSE(p.st.slide);
  // In the light mode it ends at once.
  p.st.slide = true;
  p.st.slide_start_s = double(kNow);
  p.in.now_s = double(kNow);
  p.in.light_mode = true;
  p.frame(ImVec2(-1, -1), false);
  EXPECT_FALSE(p.st.slide);
  EXPECT_EQ(p.st.scroll, 0.0f);
}

}  // namespace
}  // namespace qx::app::windows
