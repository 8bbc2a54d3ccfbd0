// The "News settings" window in Dear ImGui without a renderer: the cards' resets
// appear only off the defaults and put them back, and a look-only switch saves
// without asking the fetcher again.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "app/chrome/ui_style.hpp"
#include "app/news/news_settings_window.hpp"
#include "app/settings/row_widgets.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "news/fetch.hpp"

namespace qx::app {
namespace {

class Frames {
 public:
  Frames() : gui_(1300, 900) {}
  NewsPaneState st;
  news::NewsSettings settings = news::news_settings_default();
  NewsSettingsEdit edit;
  std::vector<RowItem> log;
  bool compact_outside = false;  // the caller's style already compact

  void frame(float x = -100, float y = -100, bool down = false) {
    log.clear();
    set_row_item_log(&log);
    gui::test::begin_frame(x, y, down, 0, "host");
    ImGui::End();
    std::optional<CompactUiStyle> compact;
    if (compact_outside) compact.emplace();
    news_settings_window(st, settings, nullptr, std::array<float, 4>{0, 0, 1200, 800}, edit);
    compact.reset();
    ImGui::Render();
    set_row_item_log(nullptr);
  }
  size_t count(std::string_view text) const {
    size_t n = 0;
    for (const auto& r : log) n += r.text == text;
    return n;
  }
  // Presses and releases at the centre of the n-th item drawn with `text`.
  bool click(std::string_view text, size_t nth = 0) {
    for (const auto& r : log)
      if (r.text == text && nth-- == 0) {
        const float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
        frame(cx, cy);
        frame(cx, cy, true);
        frame(cx, cy);
        return true;
      }
    return false;
  }

 private:
  gui::test::HeadlessImGui gui_;
};

// The window draws in the compact style of the settings pages whatever style
// its caller had: its feed rows take as much room as under a compact caller.
TEST(NewsSettingsWindow, DrawsInTheCompactSettingsStyle) {
  auto feeds_height = [](bool compact_outside) {
    Frames f;
    f.compact_outside = compact_outside;
    f.frame();
    f.frame();
    float a = -1, b = -1;
    for (const RowItem& r : f.log) {
      if (r.text == "Feeds" && a < 0) a = r.y0;
      if (r.text == "Tags" && b < 0) b = r.y0;
    }
    EXPECT_GE(a, 0.0f);
    EXPECT_GT(b, a);
    return b - a;
  };
  const float plain = feeds_height(false);
  EXPECT_FLOAT_EQ(plain, feeds_height(true));
}

TEST(NewsSettingsWindow, ResetsShowOnlyOffTheDefaultsAndPutThemBack) {
  Frames f;
  f.st.settings_window = true;
  f.frame();
  f.frame();
  EXPECT_EQ(f.count("News"), 1u);
  EXPECT_EQ(f.count("Show"), 1u);
  EXPECT_EQ(f.count("Feeds"), 1u);
  EXPECT_EQ(f.count("Reset to default"), 0u) << "the defaults offer no reset";
  EXPECT_FALSE(f.edit.changed || f.edit.dirty);

  // The Today strip only changes the pane's look: saved, the fetcher not asked.
  ASSERT_TRUE(f.click("Today strip"));
  EXPECT_FALSE(f.settings.today);
  EXPECT_TRUE(f.edit.dirty);
  EXPECT_FALSE(f.edit.changed);
  f.frame();
  ASSERT_EQ(f.count("Reset to default"), 1u) << "the Show card differs";
  ASSERT_TRUE(f.click("Reset to default"));
  EXPECT_TRUE(f.settings.today);
  EXPECT_TRUE(f.edit.changed) << "a reset asks the fetcher again";
  f.frame();
  EXPECT_EQ(f.count("Reset to default"), 0u);

  // A built-in feed switched off puts the reset on the Feeds card.
  f.edit = {};
  f.settings.feeds[4].on = !f.settings.feeds[4].on;
  f.frame();
  ASSERT_EQ(f.count("Reset to default"), 1u);
  ASSERT_TRUE(f.click("Reset to default"));
  EXPECT_EQ(f.settings.feeds, news::news_builtin_feeds());
  EXPECT_TRUE(f.edit.changed);
  EXPECT_TRUE(f.st.settings_window) << "the window stays open";
}

// The tags table is edited in the monospace face, eight of its lines high.
TEST(NewsSettingsWindow, TagsEditorInTheMonospaceFace) {
  Frames f;
  ImGuiIO& io = ImGui::GetIO();
  ImFontConfig cfg;
  cfg.SizePixels = 26;  // twice the body face, so that the face shows in the editor's height
  ImFont* mono = io.Fonts->AddFontDefault(&cfg);
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  f.st.settings_window = true;
  const auto editor_height = [&](ImFont* face) {
    set_ui_mono_font(face);
    f.frame();
    f.frame();
    // The Tags card is the last one: scrolled to, so that its editor is laid out.
    for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(win->Name).find("##news_settings") != std::string_view::npos) ImGui::SetScrollY(win, 1e6f);
    f.frame();
    f.frame();
    set_ui_mono_font(nullptr);
    for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(win->Name).find("##tags") != std::string_view::npos) return win->Size.y;
    return -1.0f;
  };
  const float body = editor_height(nullptr);
  const float in_mono = editor_height(mono);
  ASSERT_GT(body, 8.0f);
  // Eight lines and 8 points: the lines of a face twice the size are twice as tall.
  EXPECT_NEAR((in_mono - 8) / (body - 8), 2.0f, 0.02f) << body << " " << in_mono;
}

// A feed's "error" and a refused tags text are drawn in the palette's bad-status colour
// (not the loss colour of prices).
TEST(NewsSettingsWindow, StatusWordsInTheStatusColours) {
  const ThemePalette before = current_theme_palette();
  ThemePalette pal = before;
  pal.negative = 0xFF0000F1u, pal.status_bad = 0xFF0000F2u, pal.status_pending = 0xFF00F3F3u;
  store_theme_palette(pal);
  Frames f;
  f.st.settings_window = true;
  auto shared = news::news_shared_new(news::NewsThreadConfig{f.settings.feeds, {}, 90});
  shared->status[0].error = "HTTP 500";
  const auto colours = [&] {
    std::vector<ImU32> out;
    for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(win->Name).find("##news_settings") != std::string_view::npos)
        for (const ImDrawVert& v : win->DrawList->VtxBuffer) out.push_back(v.col);
    return out;
  };
  const auto has = [](const std::vector<ImU32>& c, ImU32 col) { return std::find(c.begin(), c.end(), col) != c.end(); };
  for (int i = 0; i < 2; ++i) {
    f.log.clear();
    gui::test::begin_frame(-100, -100, false, 0, "host");
    ImGui::End();
    news_settings_window(f.st, f.settings, shared.get(), std::array<float, 4>{0, 0, 1200, 800}, f.edit);
    ImGui::Render();
  }
  const std::vector<ImU32> c = colours();
  store_theme_palette(before);
  EXPECT_TRUE(has(c, pal.status_bad)) << "the first feed's error";
  EXPECT_FALSE(has(c, pal.negative));
}

// A feed's address field is in the small text size (13 points) under the body text.
TEST(NewsSettingsWindow, AddressFieldsInTheSmallTextSize) {
  Frames f;
  f.st.settings_window = true;
  f.frame();
  f.frame();
  size_t n = 0;
  for (const RowItem& r : f.log) {
    if (r.text != "##url") continue;
    ++n;
    EXPECT_NEAR(r.y1 - r.y0, 13.0f + 2 * 1, 0.5f) << "13-point text and 1 point above and below";
  }
  EXPECT_GT(n, 0u);
}

// An own feed's "Remove" follows the row's texts on the same line, as the last item of
// the row read left to right, not pushed out to the row's right edge.
TEST(NewsSettingsWindow, AnOwnFeedsRemoveFollowsItsRow) {
  Frames f;
  f.st.settings_window = true;
  f.settings.feeds.push_back(
      news::NewsFeed{"custom1", "Mine", "https://example.com/feed.xml", true, news::NewsFeedGroup::crypto});
  f.frame();
  f.frame();
  const RowItem* remove = nullptr;
  const RowItem* url = nullptr;  // the last address field is the own feed's
  for (const RowItem& r : f.log) {
    if (r.text == "Remove") remove = &r;
    if (r.text == "##url") url = &r;
  }
  ASSERT_NE(remove, nullptr);
  ASSERT_NE(url, nullptr);
  EXPECT_LT(remove->y1, url->y0 + 1) << "on the feed's line, above its address";
  EXPECT_GT(remove->y1, url->y0 - 50);
  // A switch, "Mine" and "Crypto" take well under 200 points: the button comes right after them.
  EXPECT_LT(remove->x0, url->x0 + 200) << remove->x0 << " " << url->x0 << " " << url->x1;
  EXPECT_LT(remove->x1, url->x1 - 100) << "not at the row's right edge";
}

}  // namespace
}  // namespace qx::app
