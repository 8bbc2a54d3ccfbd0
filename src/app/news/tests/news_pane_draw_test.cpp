// The pane drawn headless: Refresh and Settings, links only from the uncovered part of
// a half-open pane, and the glide of new headlines over 0.25 s.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <vector>

#include "app/news/news_pane_body.hpp"
#include "app/windows/tests/imgui_test_context.hpp"
#include "news/fetch.hpp"
#include "shell/keymap.hpp"

namespace qx::app {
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
  std::vector<RailEntry> rail;
  NewsPaneAnswers frame(ImVec2 mouse, bool down) {
    ImGui::GetIO().MousePos = mouse;
    ImGui::GetIO().MouseDown[0] = down;
    NewsPaneAnswers a;
    ui.frame([&] { news_pane_draw(st, settings, rail, {0, 0, 1280, 800}, kNow, in, a); });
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

TEST(NewsPaneDraw, DoubleClickOnTheHandleTogglesTwiceAndOpensTheSettings) {
  Pane p;
  p.settings.read_mark = kNow - 3600;
  p.st.seen_mark = kNow - 3600;
  p.frame(ImVec2(-1, -1), false);
  // The handle is the rail's top, left of the 340-point pane at the window's right edge.
  const ImVec2 handle(1280 - 340 - 24 + 12, 16);
  p.frame(handle, false);
  int toggles = 0;
  bool settings = false;
  for (bool down : {true, false, true, false}) {
    const NewsPaneAnswers a = p.frame(handle, down);
    if (a.toggle) {
      ++toggles;
      news_pane_toggle(p.st, p.settings, kNow + 5);
    }
    settings = settings || a.open_settings;
  }
  EXPECT_EQ(toggles, 2);
  EXPECT_TRUE(settings);
  EXPECT_TRUE(p.settings.open) << "an open pane stays open";
  EXPECT_EQ(p.settings.read_mark, kNow + 5) << "no unread bars remain";
  EXPECT_EQ(p.st.seen_mark, kNow + 5);
  // One click only toggles.
  for (int i = 0; i < 40; ++i) p.frame(ImVec2(-1, -1), false);  // past the double-click time
  const NewsPaneAnswers one = p.click(handle);
  EXPECT_TRUE(one.toggle);
  EXPECT_FALSE(one.open_settings);
}

TEST(NewsPaneDraw, EachListedTabReportsItsOwnKind) {
  Pane p;
  p.rail = rail_entries(false, shell::keymap_builtin(), [](uint8_t kind) { return kind == 4; });
  p.frame(ImVec2(-1, -1), false);
  // Clicks down the rail's centre from below the handle to the window's bottom, spaced
  // wider than a double click reaches; each tab answers with its own kind, in rail order,
  // and the fold toggle sits at the bottom.
  const float x = 1280 - 340 - 24 + 12;
  std::vector<int> kinds;
  bool fold = false;
  for (float y = 90; y < 800; y += 7) {
    const NewsPaneAnswers a = p.click(ImVec2(x, y));
    if (a.rail_click != 255 && (kinds.empty() || kinds.back() != a.rail_click)) kinds.push_back(a.rail_click);
    if (a.fold_click) {
      fold = true;
      EXPECT_GE(y, 800 - 22);
    }
  }
  EXPECT_EQ(kinds, (std::vector<int>{2, 3, 4, 7, 8, 9}));
  EXPECT_TRUE(fold);
  // Folded: no tab answers, the fold toggle still does.
  p.rail.clear();
  bool any = false;
  for (float y = 90; y < 770; y += 7) any = any || p.click(ImVec2(x, y)).rail_click != 255;
  EXPECT_FALSE(any);
  EXPECT_TRUE(p.click(ImVec2(x, 790)).fold_click);
}

TEST(NewsPaneDraw, TheTodayBoxKeepsItsFivePointMarginBelowTheLastRow) {
  // Two events in the next hours: the box holds "Today" and two rows inside its 5-point
  // inner margins, the rows one font size high and the lines apart as the strip sets them.
  for (const size_t rows : {size_t(1), size_t(2)}) {
    Pane p;
    p.settings.today = true;
    p.in.now_ns = kNow * 1'000'000'000;
    p.in.palette.panel_fill_alt = IM_COL32(11, 22, 33, 255);
    for (size_t i = 0; i < rows; ++i)
      p.st.today_events.push_back({p.in.now_ns + int64_t(i + 1) * 3'600'000'000'000, "CPI " + std::to_string(i)});
    ImGui::GetStyle().AntiAliasedFill = false;
    p.frame(ImVec2(-1, -1), false);
    ASSERT_EQ(p.st.today_rows.size(), rows);
    ImGui::Render();
    // The box is the filled rectangle in the box colour inside the pane (the rail, left of
    // the pane, is filled in the same colour).
    float top = 1e9f, bottom = -1e9f;
    const ImDrawData* dd = ImGui::GetDrawData();
    for (int l = 0; l < dd->CmdListsCount; ++l)
      for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer)
        if (v.col == p.in.palette.panel_fill_alt && v.pos.x > 1280 - 340) {
          top = std::min(top, v.pos.y);
          bottom = std::max(bottom, v.pos.y);
        }
    ASSERT_LT(top, bottom);
    const float fp = p.settings.font_px;
    // 5 above "Today" (0.95 of the text size), 5 to the first row, 3 between rows, 5 below.
    const float want = 5 + 0.95f * fp + 5 + float(rows) * fp + float(rows - 1) * 3 + 5;
    EXPECT_NEAR(bottom - top, want, 0.01) << rows << " rows";
  }
}

}  // namespace
}  // namespace qx::app
