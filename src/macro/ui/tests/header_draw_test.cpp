// The Macro tab's header while a lake read runs: a turning ring beside "reading" and a
// disabled "Reload lake", both gone once the read has answered. The read is held by the
// test's spawner, so the moment between its start and its answer lasts as long as needed.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "draw_support.hpp"
#include "gui/input.hpp"
#include "gui/keyboard_focus.hpp"
#include "gui/toolkit.hpp"
#include "macro/ui/draw/macro_draw.hpp"
#include "macro/ui/draw/options_draw.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/calendar/calendar.hpp"
#include "macro/ui/pages/lab.hpp"
#include "macro/ui/pages/options/sections.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/pages/quotes/fixture.hpp"
#include "macro/ui/pages/quotes/quotes_page.hpp"
#include "macro/ui/pages/sectors/sectors.hpp"
#include "macro/ui/pages/sectors/table.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/views.hpp"
#include "test_support.hpp"

namespace qx::macro_ui {
namespace {

struct HeaderDraw {
  ImGuiContext* ctx = ImGui::CreateContext();
  HeaderDraw() {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
  ~HeaderDraw() { ImGui::DestroyContext(ctx); }
  struct Drawn {
    int ring = 0, arc = 0;  // vertices in the spinner's two colours
    float ring_right = 0;   // right end of the ring's vertices
    float reading_left = -1;
    int64_t repaint_ns = 0;
  };
  // One frame of the header alone; what it drew.
  Drawn frame(MacroTabState& s, const MacroPalette& pal) {
    Drawn d;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 60));
    ImGui::Begin("##header_test", nullptr, ImGuiWindowFlags_NoDecoration);
    d.repaint_ns = macro_tab_header(s, pal);
    const ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 arc = pal.blue, ring = macro_fade(pal.blue, 0.35f), weak = pal.weak_text;
    for (const ImDrawVert& v : dl->VtxBuffer) {
      if (v.col == ring) ++d.ring, d.ring_right = std::max(d.ring_right, v.pos.x);
      if (v.col == arc) ++d.arc;
    }
    // The weak-text glyphs right of the subtitle are "reading"'s.
    for (const ImDrawVert& v : dl->VtxBuffer)
      if (v.col == weak && v.pos.x > 700 && (d.reading_left < 0 || v.pos.x < d.reading_left)) d.reading_left = v.pos.x;
    ImGui::End();
    ImGui::EndFrame();
    return d;
  }
  // One frame of a page's controls in a plain window 800 wide: the pointer at `mouse`
  // (none when absent); `draw` lays out the page's areas and reads what the toolkit drew.
  template <class Draw>
  auto controls_frame(std::optional<ImVec2> mouse, bool down, float height, Draw&& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse.value_or(ImVec2(-FLT_MAX, -FLT_MAX));
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, height));
    ImGui::Begin("##controls_test", nullptr, ImGuiWindowFlags_NoDecoration);
    MacroPainter page;
    page.button_pt = 14;
    page.button_pad_x = ImGui::GetStyle().FramePadding.x;
    page.button_height = 14 + 2 * ImGui::GetStyle().FramePadding.y;
    page.check_gap = ImGui::GetStyle().ItemInnerSpacing.x;
    auto out = draw(page);
    ImGui::End();
    ImGui::EndFrame();
    return out;
  }
};

// A press and a release at `at`, after a frame that brings the pointer there.
template <class Frame>
void click_at(Frame&& frame, ImVec2 at) {
  frame(at, false);
  frame(at, true);
  frame(at, false);
}

TEST(MacroHeader, ASpinnerTurnsBesideReadingWhileTheLakeIsRead) {
  HeaderDraw ui;
  auto spawns = std::make_shared<testing::Spawns>();
  spawns->run_now = false;  // the read starts and waits until the test lets it run
  MacroTabState s = testing::state_with(spawns, std::make_shared<testing::Clock>());
  s.lake_job = [](const std::string&, const std::string&, int64_t) -> LakeMessage {
    return std::unexpected(std::string("no lake here"));
  };
  const MacroPalette pal = macro_palette(ThemeColours{0xFF202020, 0xFFE0E0E0, 0xFF909090, true});

  const HeaderDraw::Drawn before = ui.frame(s, pal);
  EXPECT_EQ(before.ring + before.arc, 0) << "no read: no spinner";
  EXPECT_EQ(before.repaint_ns, 0);

  macro_lake_load_start(s);
  ASSERT_TRUE(s.lake_rx);
  ASSERT_EQ(spawns->held.size(), 1u);
  const HeaderDraw::Drawn reading = ui.frame(s, pal);
  EXPECT_GT(reading.ring, 0) << "the spinner's ring";
  EXPECT_GT(reading.arc, 0) << "the spinner's turning arc";
  EXPECT_GT(reading.repaint_ns, 0) << "painted again so it turns";
  ASSERT_GE(reading.reading_left, 0) << "\"reading\" is drawn";
  EXPECT_LT(reading.ring_right, reading.reading_left) << "the spinner sits left of \"reading\"";

  spawns->held[0]();  // the read answers
  macro_lake_poll(s);
  ASSERT_FALSE(s.lake_rx);
  const HeaderDraw::Drawn after = ui.frame(s, pal);
  EXPECT_EQ(after.ring + after.arc, 0) << "the read is over";
  EXPECT_EQ(after.repaint_ns, 0);
}

// The strip's placement, worked out by hand for each case: the title group from the left,
// the controls ending at the right end, every item centred on the tallest one's middle
// (rounded down), and never less than 18 tall.
TEST(HeaderStrip, ItemsCentreOnOneLineAndTheControlsEndAtTheRightEnd) {
  using Rect = std::array<float, 4>;
  struct Case {
    const char* name;
    float width;
    std::vector<StripItem> items;
    float height;
    std::vector<Rect> rects;
  };
  const StripItem title{60, 22}, subtitle{358, 13}, lake{27, 13, true}, field{150, 19, true}, reload{73, 19, true},
      back{92, 19, true};
  const std::vector<Case> cases = {
      {"wide",
       1000,
       {title, subtitle, lake, field, reload, back},
       22,
       {{0, 0, 60, 22}, {68, 4, 358, 13}, {634, 4, 27, 13}, {669, 1, 150, 19}, {827, 1, 73, 19}, {908, 1, 92, 19}}},
      {"reading",
       1000,
       {title, subtitle, lake, field, {19, 19, true}, {37, 12.5f, true}, reload, back},
       22,
       {{0, 0, 60, 22},
        {68, 4, 358, 13},
        {562, 4, 27, 13},
        {597, 1, 150, 19},
        {755, 1, 19, 19},
        {782, 4, 37, 12.5f},
        {827, 1, 73, 19},
        {908, 1, 92, 19}}},
      // Too narrow for both: the controls start a spacing after the subtitle and run on.
      {"narrow",
       500,
       {title, subtitle, lake, back},
       22,
       {{0, 0, 60, 22}, {68, 4, 358, 13}, {434, 4, 27, 13}, {469, 1, 92, 19}}},
      // Nothing as tall as the interaction height: the strip is 18 all the same.
      {"short items", 300, {{40, 10}, {30, 11, true}}, 18, {{0, 4, 40, 10}, {270, 3, 30, 11}}},
      {"controls only", 300, {{30, 19, true}, {50, 19, true}}, 19, {{212, 0, 30, 19}, {250, 0, 50, 19}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Rect> rects(c.items.size(), Rect{-1, -1, -1, -1});
    EXPECT_FLOAT_EQ(header_strip_layout(c.width, 8, c.items, rects), c.height);
    for (size_t i = 0; i < rects.size(); ++i)
      for (size_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(rects[i][k], c.rects[i][k]) << "item " << i << " field " << k;
  }
}

// The extent of the vertices of one colour in the current window's draw list.
struct Extent {
  float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
  bool any() const { return x1 >= x0; }
};
Extent extent_of(const ImDrawList* dl, ImU32 colour, float x_from = -FLT_MAX, float x_to = FLT_MAX) {
  Extent e;
  for (const ImDrawVert& v : dl->VtxBuffer)
    if (v.col == colour && v.pos.x >= x_from && v.pos.x <= x_to) {
      e.x0 = std::min(e.x0, v.pos.x), e.y0 = std::min(e.y0, v.pos.y);
      e.x1 = std::max(e.x1, v.pos.x), e.y1 = std::max(e.y1, v.pos.y);
    }
  return e;
}

// Drawn in a window's content (8 pt in from its sides, 13-point text, 19-point frames): the
// buttons end at the content's right edge, and the frames and the spinner sit centred on
// the 22-point title's middle; what follows starts under the strip.
TEST(MacroHeader, TheStripSpansTheWidthWithItsItemsCentredOnTheTitle) {
  HeaderDraw ui;
  auto spawns = std::make_shared<testing::Spawns>();
  spawns->run_now = false;
  MacroTabState s = testing::state_with(spawns, std::make_shared<testing::Clock>());
  s.lake_job = [](const std::string&, const std::string&, int64_t) -> LakeMessage {
    return std::unexpected(std::string("no lake here"));
  };
  const MacroPalette pal = macro_palette(ThemeColours{0xFF202020, 0xFFE0E0E0, 0xFF909090, true});
  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "while reading" : "idle");
    if (reading) macro_lake_load_start(s);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1200, 80));
    ImGui::Begin("##strip_test", nullptr, ImGuiWindowFlags_NoDecoration);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float right = origin.x + ImGui::GetContentRegionAvail().x;
    ASSERT_FLOAT_EQ(ImGui::GetFrameHeight(), 19.0f);
    macro_tab_header(s, pal);
    const float after = ImGui::GetCursorScreenPos().y;
    const ImDrawList* dl = ImGui::GetWindowDrawList();
    const Extent back = extent_of(dl, ImGui::GetColorU32(ImGuiCol_Button));
    const Extent field = extent_of(dl, ImGui::GetColorU32(ImGuiCol_FrameBg));
    const Extent ring = extent_of(dl, macro_fade(pal.blue, 0.35f));
    ImGui::End();
    ImGui::EndFrame();
    ASSERT_TRUE(back.any());
    EXPECT_FLOAT_EQ(back.x1, right) << "\"Back to charts\" ends at the strip's right end";
    EXPECT_FLOAT_EQ(back.y0, origin.y + 1);
    EXPECT_FLOAT_EQ(back.y1, origin.y + 20);
    ASSERT_TRUE(field.any());
    EXPECT_FLOAT_EQ(field.y0, origin.y + 1);
    EXPECT_FLOAT_EQ(field.y1, origin.y + 20);
    EXPECT_FLOAT_EQ(after, origin.y + 22 + ImGui::GetStyle().ItemSpacing.y);
    if (reading) {
      ASSERT_TRUE(ring.any());
      EXPECT_NEAR((ring.y0 + ring.y1) / 2, origin.y + 10.5f, 0.25f) << "the spinner on the frames' middle";
    }
  }
}

using testing::CountingToolkit;

// The pages' face: the atlas's first font.
ImFont* io_font() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  return atlas->Fonts.Size > 0 ? atlas->Fonts[0] : ImGui::GetFont();
}

// The shell's child window whose name ends in `name`.
const ImGuiWindow* child_named(std::string_view name) {
  for (const ImGuiWindow* w : GImGui->Windows)
    if (std::string_view(w->Name).find(name) != std::string_view::npos) return w;
  return nullptr;
}

// The whole tab in one frame: the navigation panel starts 2 points under the strip and the
// spacing after it, at most as wide as the region, with the theme's separator on its inner
// edge; the strip's buttons end at the region's content edge.
TEST(MacroHeader, ThePanelStartsTwoPointsUnderTheStripAndFitsTheRegion) {
  HeaderDraw ui;
  for (const float region_w : {1280.0f, 150.0f}) {
    SCOPED_TRACE(region_w);
    auto spawns = std::make_shared<testing::Spawns>();
    spawns->run_now = false;  // the lake read never answers: the tab draws without data
    MacroTabState s = testing::state_with(spawns, std::make_shared<testing::Clock>());
    s.open = true;
    s.page = MacroPage::Glossary;  // no live quotes
    s.page_explicit = true;
    CountingToolkit tk;
    ImGui::NewFrame();
    ASSERT_TRUE(
        macro_panel_shell(s, {0, 40, region_w, 700}, ThemeColours{0xFF202020, 0xFFE0E0E0, 0xFF909090, true}, tk, {}));
    ImGui::EndFrame();
    const ImGuiWindow* rail = child_named("##macro_rail");
    const ImGuiWindow* tab = child_named("##qx-macro");
    ASSERT_TRUE(rail && tab);
    const float strip_top = 40 + tab->WindowPadding.y;
    EXPECT_FLOAT_EQ(rail->Pos.y, strip_top + 22 + ImGui::GetStyle().ItemSpacing.y + 2);
    EXPECT_FLOAT_EQ(rail->Size.x, std::min(184.0f, region_w - 2 * tab->WindowPadding.x));
    // The theme's separator line on the panel's inner edge, its full height.
    const float edge = rail->Pos.x + rail->Size.x - 0.5f;
    const Extent line = extent_of(tab->DrawList, ImGui::GetColorU32(ImGuiCol_Separator), edge - 2, edge + 2);
    ASSERT_TRUE(line.any());
    EXPECT_NEAR((line.x0 + line.x1) / 2, edge, 0.5f) << "on the panel's last column";
    EXPECT_NEAR(line.y0, rail->Pos.y, 1.0f);
    EXPECT_NEAR(line.y1, rail->Pos.y + rail->Size.y, 1.0f);
    if (region_w > 1000) {
      const Extent buttons = extent_of(tab->DrawList, ImGui::GetColorU32(ImGuiCol_Button));
      EXPECT_FLOAT_EQ(buttons.x1, region_w - tab->WindowPadding.x);
    }
  }
}

TEST(MacroHeader, AFailedLoadSaysSoWithTheStaleNoteInSmallText) {
  HeaderDraw ui;
  MacroTabState s = testing::state_with(std::make_shared<testing::Spawns>(), std::make_shared<testing::Clock>());
  s.lake_error = "no lake here";
  const MacroPalette pal = macro_palette(ThemeColours{0xFF202020, 0xFFE0E0E0, 0xFF909090, true});
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(1200, 200));
  ImGui::Begin("##notice_test", nullptr, ImGuiWindowFlags_NoDecoration);
  macro_lake_error_notice(s, pal);
  // the last item is the note: one line of 12.5-point text
  const float note_h = ImGui::GetItemRectSize().y;
  const float font_after = ImGui::GetFontSize();
  ImGui::End();
  ImGui::EndFrame();
  EXPECT_FLOAT_EQ(note_h, 12.5f);
  EXPECT_FLOAT_EQ(font_after, 13.0f) << "the size is given back after the note";
}

// The controls a page asks for are the toolkit's own: "Repaint every frame" is its check
// box (its frame, and its check mark while ticked), a click on it reaches the page and
// flips the tab's switch, a selected button keeps the pressed colour, and a selectable
// label is framed only once picked.
TEST(PageControls, TheToolkitsCheckBoxAndButtonsStandInThePage) {
  HeaderDraw ui;
  MacroTabState s;
  struct Drawn {
    int frame = 0, mark = 0, pressed = 0, header = 0;
  };
  const auto frame = [&](std::optional<ImVec2> mouse, bool down) {
    return ui.controls_frame(mouse, down, 200, [&](MacroPainter& page) {
      macro_check_box(page, 10, 10, "Repaint every frame", s.repaint_every_frame, "data:repaint_every_frame");
      macro_standard_button(page, 10, 60, "XLE", "quotes:holdings:XLE", true, {},
                            s.quotes_view.open_holdings.contains("XLE"));
      macro_selectable_label(page, 10, 110, "HMM", s.rank_method == 1, "regime:method:1");
      macro_page_controls(s, page, {0, 0});
      Drawn d;
      const ImU32 frame_bg = ImGui::GetColorU32(ImGuiCol_FrameBg), mark = ImGui::GetColorU32(ImGuiCol_CheckMark),
                  pressed = ImGui::GetColorU32(ImGuiCol_ButtonActive), header = ImGui::GetColorU32(ImGuiCol_Header);
      for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) {
        const bool in_box =
            v.pos.x >= 10 && v.pos.x <= 10 + page.button_height && v.pos.y >= 10 && v.pos.y <= 10 + page.button_height;
        if (in_box && v.col == frame_bg) ++d.frame;
        if (in_box && v.col == mark) ++d.mark;
        if (v.pos.y >= 60 && v.pos.y <= 60 + page.button_height && v.col == pressed) ++d.pressed;
        if (v.pos.y >= 110 && v.pos.y <= 110 + page.button_height && v.col == header) ++d.header;
      }
      return d;
    });
  };
  const Drawn off = frame(std::nullopt, false);
  EXPECT_GT(off.frame, 0) << "the toolkit's check box frame";
  EXPECT_EQ(off.mark, 0) << "not ticked";
  EXPECT_EQ(off.pressed, 0) << "XLE's list is closed";
  // Press and release over the box: the toolkit's click, handed to the page.
  const ImVec2 box(18, 18);
  frame(box, false);
  frame(box, true);
  EXPECT_FALSE(s.repaint_every_frame) << "a click is a press and a release";
  frame(box, false);
  EXPECT_TRUE(s.repaint_every_frame);
  const Drawn on = frame(std::nullopt, false);
  EXPECT_GT(on.mark, 0) << "the toolkit's check mark";
  // The same with the button: the holdings list opens and the button shows selected.
  const ImVec2 button(20, 70);
  click_at(frame, button);
  EXPECT_TRUE(s.quotes_view.open_holdings.contains("XLE"));
  EXPECT_GT(frame(std::nullopt, false).pressed, 0) << "selected: the pressed colour";
  EXPECT_TRUE(s.repaint_every_frame) << "the button left the box alone";
  // The selectable label: no frame until it is picked, then the toolkit's selection fill.
  EXPECT_EQ(frame(std::nullopt, false).header, 0);
  const ImVec2 selectable(20, 120);
  click_at(frame, selectable);
  EXPECT_EQ(s.rank_method, 1);
  EXPECT_GT(frame(std::nullopt, false).header, 0) << "selected: framed";
}

// A combo box area is the toolkit's combo box: its frame in the area, and a click opens
// the toolkit's popup with the entries.
TEST(PageControls, AComboBoxAreaIsTheToolkitsComboBox) {
  HeaderDraw ui;
  MacroTabState s;
  const auto frame = [&](std::optional<ImVec2> mouse, bool down) {
    return ui.controls_frame(mouse, down, 300, [&](MacroPainter& page) {
      macro_combo_box(page, 10, 10, "a single sector", {"XLE Energy", "XLK Technology"}, SIZE_MAX, "risk:ladder:pick");
      macro_page_controls(s, page, {0, 0});
      int face = 0;
      const ImU32 frame_bg = ImGui::GetColorU32(ImGuiCol_FrameBg),
                  hovered = ImGui::GetColorU32(ImGuiCol_FrameBgHovered);
      for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer)
        if (v.pos.x >= 10 && v.pos.x <= 10 + page.hits[0].rect[2] && v.pos.y >= 10 &&
            v.pos.y <= 10 + page.button_height && (v.col == frame_bg || v.col == hovered))
          ++face;
      return face;
    });
  };
  EXPECT_GT(frame(std::nullopt, false), 0) << "the toolkit's frame";
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
  const ImVec2 at(30, 20);
  click_at(frame, at);
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 1) << "the toolkit's popup is open";
}

// A folding section's title row is the toolkit's collapsing header: the header colour in
// its area, ending at the area's right end; a click flips the page's section.
TEST(PageControls, AFoldTitleIsTheToolkitsCollapsingHeader) {
  HeaderDraw ui;
  MacroTabState s;
  const MacroPalette pal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
  const auto frame = [&](std::optional<ImVec2> mouse, bool down) {
    return ui.controls_frame(mouse, down, 200, [&](MacroPainter& page) {
      macro_fold_header(page, 20, 10, 400, "Last 24 months as a table", "regime_months", false,
                        macro_fold_open(s.blocks_open, "regime_months", false), pal);
      macro_page_controls(s, page, {0, 0});
      float right = 0;
      int bar = 0;
      const ImU32 header = ImGui::GetColorU32(ImGuiCol_Header), hovered = ImGui::GetColorU32(ImGuiCol_HeaderHovered);
      for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer)
        if (v.col == header || v.col == hovered) ++bar, right = std::max(right, v.pos.x);
      return std::pair{bar, right};
    });
  };
  const auto [bar, right] = frame(std::nullopt, false);
  EXPECT_GT(bar, 0) << "the toolkit's header bar";
  EXPECT_LE(right, 20 + 400 + ImGui::GetStyle().WindowPadding.x) << "not the window's width";
  const ImVec2 at(100, 18);
  click_at(frame, at);
  EXPECT_TRUE(macro_fold_open(s.blocks_open, "regime_months", false)) << "opened by the click";
  click_at(frame, at);
  EXPECT_FALSE(macro_fold_open(s.blocks_open, "regime_months", false)) << "folded again";
}

// `after` is `before` with the one character `c` put in somewhere and nothing else changed.
::testing::AssertionResult one_added(const std::string& before, const std::string& after, char c) {
  if (after.size() != before.size() + 1)
    return ::testing::AssertionFailure() << before.size() << " bytes became " << after.size();
  const size_t i = size_t(std::mismatch(before.begin(), before.end(), after.begin()).second - after.begin());
  if (after[i] != c || after.substr(0, i) + after.substr(i + 1) != before)
    return ::testing::AssertionFailure() << "changed beyond the typed character at " << i;
  return ::testing::AssertionSuccess();
}

// Runs of one colour in a draw list, in drawing order: vertices of the colour at most
// `gap` apart make one run.
std::vector<Extent> colour_runs(const ImDrawList* dl, ImU32 colour, int gap) {
  std::vector<Extent> out;
  int last = -10;
  for (int i = 0; dl && i < dl->VtxBuffer.Size; ++i) {
    const ImDrawVert& v = dl->VtxBuffer[i];
    if (v.col != colour) continue;
    if (i - last > gap) out.emplace_back();
    last = i;
    Extent& e = out.back();
    e.x0 = std::min(e.x0, v.pos.x), e.y0 = std::min(e.y0, v.pos.y);
    e.x1 = std::max(e.x1, v.pos.x), e.y1 = std::max(e.y1, v.pos.y);
  }
  return out;
}

// The toolkit's frames in a draw list, in drawing order: vertices of the frame colour
// that follow each other (a rounded frame's rim alternates with its fade) make one frame.
std::vector<Extent> frames_in(const ImDrawList* dl) {
  return colour_runs(dl, ImGui::GetColorU32(ImGuiCol_FrameBg), 2);
}

// One frame of the shell with the pointer at `mouse` (the left button held when `down`):
// answers where the page's content ends and keeps the frames drawn on the page.
struct PageFrame {
  MacroTabState& s;
  const char* page;
  CountingToolkit tk;
  std::vector<Extent> frames;
  PageFrame(MacroTabState& state, const char* child) : s(state), page(child) {
    ImGui::GetIO().DisplaySize = ImVec2(1280, 1200);
  }
  float operator()(std::optional<ImVec2> mouse, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse.value_or(ImVec2(-FLT_MAX, -FLT_MAX));
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    EXPECT_TRUE(
        macro_panel_shell(s, {0, 40, 1280, 1100}, ThemeColours{0xFF202020, 0xFFE0E0E0, 0xFF909090, true}, tk, {}));
    ImGui::EndFrame();
    const ImGuiWindow* area = child_named(page);
    EXPECT_TRUE(area);
    if (!area) return -1.0f;
    frames = frames_in(area->DrawList);
    return area->DC.CursorMaxPos.y;
  }
};

// Each of the tab's text fields edits the whole text: one far longer than any field
// shows, already stored, keeps every byte when the user clicks into the field, types a
// character and takes it back with Backspace.
TEST(TextFields, ALongTextKeepsEveryCharacterThroughAnEdit) {
  HeaderDraw ui;
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Backspace] = 8;
  const MacroPalette pal = macro_palette(ThemeColours{0xFF202020, 0xFFE0E0E0, 0xFF909090, true});
  const std::string long_text = "/mnt/recordings/" + std::string(2000, 'a') + "/macro";
  // One frame with the pointer at `mouse` (none when absent); the frames drawn where the
  // field stands.
  using Frame = std::function<std::vector<Extent>(MacroTabState&, std::optional<ImVec2>, bool)>;
  const auto window_frame = [](float w, float h, std::function<void(MacroTabState&)> draw) -> Frame {
    return [w, h, draw](MacroTabState& s, std::optional<ImVec2> mouse, bool down) {
      ImGuiIO& io = ImGui::GetIO();
      io.MousePos = mouse.value_or(ImVec2(-FLT_MAX, -FLT_MAX));
      io.MouseDown[0] = down;
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(w, h));
      ImGui::Begin("##text_field_test", nullptr, ImGuiWindowFlags_NoDecoration);
      draw(s);
      std::vector<Extent> frames = frames_in(ImGui::GetWindowDrawList());
      ImGui::End();
      ImGui::EndFrame();
      return frames;
    };
  };
  // The whole tab on one page, tall enough for every field; the frames of the page's area.
  io.DisplaySize = ImVec2(1280, 1200);
  const auto tab_frame = [](const char* page_area) -> Frame {
    return [page_area](MacroTabState& s, std::optional<ImVec2> mouse, bool down) {
      PageFrame frame(s, page_area);
      frame(mouse, down);
      return frame.frames;
    };
  };
  const auto on_page = [](MacroPage page) {
    return [page](MacroTabState& s) {
      s.open = true;
      s.page = page;
      s.page_explicit = true;
    };
  };
  using Text = std::function<std::string&(MacroTabState&)>;
  struct Case {
    const char* name;
    Text text;
    std::function<void(MacroTabState&)> prepare;
    Frame frame;
    float width;  // the field's frame among those drawn: of this width (0: any)
    int nth;      // and the nth of them in drawing order (-1: the last)
  };
  const auto lab = tab_frame("macro_scrolllab");
  const std::vector<Case> cases = {
      {"lake folder", [](MacroTabState& s) -> std::string& { return s.lake_root; }, [](MacroTabState&) {},
       window_frame(1200, 80, [&pal](MacroTabState& s) { macro_tab_header(s, pal); }), 0, 0},
      {"glossary search", [](MacroTabState& s) -> std::string& { return s.glossary_search; },
       on_page(MacroPage::Glossary), tab_frame("macro_scrollglossary"), 0, 0},
      {"explorer signal key", [](MacroTabState& s) -> std::string& { return s.lab.signal_key; },
       on_page(MacroPage::Lab), lab, 380, 0},
      {"explorer response key", [](MacroTabState& s) -> std::string& { return s.lab.response_key; },
       on_page(MacroPage::Lab), lab, 380, 1},
      {"explorer catalogue filter", [](MacroTabState& s) -> std::string& { return s.lab.catalog_filter; },
       on_page(MacroPage::Lab), lab, 160, 0},
      {"replay date", [](MacroTabState& s) -> std::string& { return s.lab.replay_date; }, on_page(MacroPage::Lab), lab,
       90, -1},
      {"recorded series search", [](MacroTabState& s) -> std::string& { return s.series_filter; },
       [&on_page](MacroTabState& s) {
         on_page(MacroPage::Data)(s);
         s.snapshot.emplace();  // a lake read that found nothing
       },
       tab_frame("macro_scrolldata"), kSeriesFilterWidth, 0},
      {"sectors find", [](MacroTabState& s) -> std::string& { return s.sectors.filter; },
       [&on_page](MacroTabState& s) {
         on_page(MacroPage::Sectors)(s);
         macro::PriceEntry xle;
         xle.has_close = 1;
         xle.label = "XLE";
         s.book.emplace().entries.push_back(xle);
       },
       tab_frame("macro_scrollsectors"), kSectorsFindWidth, 0},
      {"news tag filter", [](MacroTabState& s) -> std::string& { return s.news_filter; },
       [&on_page](MacroTabState& s) {
         on_page(MacroPage::CalendarNews)(s);
         s.news.list = std::make_shared<const news::NewsSnapshot>();
       },
       tab_frame("macro_scrollcalendar"), 160, 0},
      {"quotes board filter", [](MacroTabState& s) -> std::string& { return s.quotes_view.filter; },
       [&on_page](MacroTabState& s) {
         on_page(MacroPage::Quotes)(s);
         s.quotes.enabled = true;  // live data on, its worker never answering
       },
       tab_frame("macro_scrollquotes"), kQuotesFilterWidth, 0},
      {"options symbol entry", [](MacroTabState& s) -> std::string& { return s.options.entry; },
       [](MacroTabState& s) {
         s.options.widgets = {{OptionsWidgetKind::Entry, {10, 10, 150, 22}}};
       },
       window_frame(400, 100,
                    [](MacroTabState& s) {
                      options_page_widgets(s, {0, 0});
                    }),
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spawns = std::make_shared<testing::Spawns>();
    spawns->run_now = false;  // no lake read answers: the fields draw without data
    MacroTabState s = testing::state_with(spawns, std::make_shared<testing::Clock>());
    c.prepare(s);
    c.text(s) = long_text;
    // The page's first frame starts its workers and shows their rows from the next one on.
    c.frame(s, std::nullopt, false);
    std::vector<Extent> fields;
    for (const Extent& e : c.frame(s, std::nullopt, false))
      if (c.width == 0 || std::abs(e.x1 - e.x0 - c.width) < 0.5f) fields.push_back(e);
    ASSERT_GT(int(fields.size()), std::max(c.nth, 0)) << "the field is drawn";
    const Extent& field = c.nth < 0 ? fields.back() : fields[size_t(c.nth)];
    const ImVec2 at((field.x0 + field.x1) / 2, (field.y0 + field.y1) / 2);
    const auto frame = [&](std::optional<ImVec2> mouse, bool down) { c.frame(s, mouse, down); };
    click_at(frame, at);
    EXPECT_TRUE(c.text(s) == long_text) << "a click alone changes nothing: " << c.text(s).size() << " bytes";
    io.AddInputCharacter('b');
    frame(at, false);
    EXPECT_TRUE(one_added(long_text, c.text(s), 'b'));
    io.KeysDown[8] = true;
    frame(at, false);
    io.KeysDown[8] = false;
    frame(at, false);
    EXPECT_TRUE(c.text(s) == long_text) << "Backspace takes back the typed character only: " << c.text(s).size()
                                        << " bytes";
    frame(std::nullopt, false);
    ImGui::ClearActiveID();
  }
}

// The payoff's strike fields show the toolkit's own number display: six decimals.
TEST(OptionsFields, TheStrikesShowTheToolkitsNumberDisplay) {
  HeaderDraw ui;
  MacroTabState s;
  s.options.lower = 99;
  s.options.upper = 103;
  s.options.widgets = {{OptionsWidgetKind::LowerStrike, {10, 10, 110, 22}},
                       {OptionsWidgetKind::UpperStrike, {10, 50, 110, 22}}};
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(400, 100));
  ImGui::Begin("##strikes_test", nullptr, ImGuiWindowFlags_NoDecoration);
  options_page_widgets(s, {0, 0});
  // Each glyph is one quad of four vertices in the text colour.
  int lower = 0, upper = 0;
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) {
    if (v.col != text || v.pos.x < 10 || v.pos.x > 120) continue;
    if (v.pos.y >= 8 && v.pos.y <= 34) ++lower;
    if (v.pos.y >= 48 && v.pos.y <= 74) ++upper;
  }
  ImGui::End();
  ImGui::EndFrame();
  EXPECT_EQ(lower, 4 * int(std::string_view("99.000000").size()));
  EXPECT_EQ(upper, 4 * int(std::string_view("103.000000").size()));
}

// The Lab's explorer and replay rows and the news filter row are rows of the page: what
// follows each (the explorer's error line, the replay note, the headlines' line) starts the
// page's item spacing under the row, with no space of its own between.
TEST(PageRows, WhatFollowsARowStandsThePageSpacingUnderIt) {
  HeaderDraw ui;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1280, 1200);
  CountingToolkit tk;
  const ThemeColours theme{0xFF202020, 0xFFE0E0E0, 0xFF909090, true};
  const MacroPalette pal = macro_palette(theme);
  // Where a glyph run's top stands when the run is drawn at y 0 in the pages' face.
  const auto glyph_top = [](std::string_view text) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 100));
    ImGui::Begin("##glyph_test", nullptr, ImGuiWindowFlags_NoDecoration);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int first = dl->VtxBuffer.Size;
    dl->AddText(io_font(), kBodyPt, ImVec2(0, 50), 0xFFFFFFFF, text.data(), text.data() + text.size());
    float top = FLT_MAX;
    for (int i = first; i < dl->VtxBuffer.Size; ++i) top = std::min(top, dl->VtxBuffer[i].pos.y - 50);
    ImGui::End();
    ImGui::EndFrame();
    return top;
  };
  const struct {
    const char* name;
    MacroPage page;
    const char* area;
    std::function<void(MacroTabState&)> prepare;
    float row_field;         // a field of this width on the row (the last one drawn)
    std::string_view first;  // the first word of what follows
    ImU32 colour;            // its colour
  } cases[] = {
      {"explorer", MacroPage::Lab, "macro_scrolllab",
       [](MacroTabState& s) {
         s.lab.assume_delay = true;  // the days field is a live frame
         s.lab.explore.part.error = "NO series here";
       },
       60, "NO", kReportErrorColour},
      {"replay", MacroPage::Lab, "macro_scrolllab", [](MacroTabState&) {}, 90, "REPLAY", pal.text},
      {"news", MacroPage::CalendarNews, "macro_scrollcalendar",
       [](MacroTabState& s) { s.news.list = std::make_shared<const news::NewsSnapshot>(); }, 160, kNoHeadlineMatches,
       pal.text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spawns = std::make_shared<testing::Spawns>();
    spawns->run_now = false;
    MacroTabState s = testing::state_with(spawns, std::make_shared<testing::Clock>());
    s.open = true;
    s.page = c.page;
    s.page_explicit = true;
    c.prepare(s);
    float row_bottom = -1, text_top = FLT_MAX;
    for (int frame = 0; frame < 2; ++frame) {  // the first frame starts the page's workers
      ImGui::NewFrame();
      ASSERT_TRUE(macro_panel_shell(s, {0, 40, 1280, 1100}, theme, tk, {}));
      ImGui::EndFrame();
      const ImGuiWindow* area = child_named(c.area);
      ASSERT_TRUE(area);
      for (const Extent& e : frames_in(area->DrawList))
        if (std::abs(e.x1 - e.x0 - c.row_field) < 0.5f) row_bottom = e.y1;
      // The first word's glyphs: the run in its colour under the row, as wide as the word.
      float left = FLT_MAX;
      for (const ImDrawVert& v : area->DrawList->VtxBuffer)
        if (v.col == c.colour && v.pos.y > row_bottom) left = std::min(left, v.pos.x);
      const float word =
          io_font()->CalcTextSizeA(kBodyPt, FLT_MAX, 0, c.first.data(), c.first.data() + c.first.size()).x;
      text_top = FLT_MAX;
      for (const ImDrawVert& v : area->DrawList->VtxBuffer)
        if (v.col == c.colour && v.pos.y > row_bottom && v.pos.x <= left + word) text_top = std::min(text_top, v.pos.y);
    }
    ASSERT_GE(row_bottom, 0) << "the row's field is drawn";
    ASSERT_LT(text_top, FLT_MAX) << "what follows is drawn";
    // Within a point: a frame's filled shape and a glyph's quad round their edges apart.
    EXPECT_NEAR(text_top, row_bottom + kLineGap + glyph_top(c.first), 1.0f);
  }
}

// The tab's state on `page` with live data switched on, its workers never answering.
MacroTabState live_page_state(MacroPage page) {
  auto spawns = std::make_shared<testing::Spawns>();
  spawns->run_now = false;
  MacroTabState s = testing::state_with(spawns, std::make_shared<testing::Clock>());
  s.open = true;
  s.page = page;
  s.page_explicit = true;
  s.quotes.enabled = true;
  return s;
}

// The quote worker the tab starts serves `board`.
void serve_board(MacroTabState& s, const macro::QuoteBoard& board) {
  auto shared = std::make_shared<macro::QuoteWorkerShared>();
  shared->board = board;
  s.quotes.spawner = [shared](macro::QuoteWorkerSettings) {
    macro::QuoteWorker w;
    w.shared = shared;
    w.stop = std::make_shared<std::atomic<bool>>(false);
    return w;
  };
}

// The whole tab frame by frame with the application's keyboard focus: Tab and Shift+Tab
// move the toolkit's focus over every control, Space and Enter press the focused one.
struct FocusedShell {
  MacroTabState& s;
  CountingToolkit tk;
  gui::KeyboardFocus focus;
  explicit FocusedShell(MacroTabState& state) : s(state) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 1200);
    const int map[][2] = {{ImGuiKey_Tab, GLFW_KEY_TAB},
                          {ImGuiKey_Space, GLFW_KEY_SPACE},
                          {ImGuiKey_Enter, GLFW_KEY_ENTER},
                          {ImGuiKey_Escape, GLFW_KEY_ESCAPE}};
    for (const auto& m : map) io.KeyMap[m[0]] = m[1];
  }
  void frame(std::vector<gui::InputEvent> events) {
    gui::RawInput in;
    in.events = std::move(events);
    focus.decide(in);
    gui::imgui_apply_input(in);
    focus.before_new_frame();
    ImGui::NewFrame();
    focus.after_new_frame();
    EXPECT_TRUE(
        macro_panel_shell(s, {0, 40, 1280, 1100}, ThemeColours{0xFF202020, 0xFFE0E0E0, 0xFF909090, true}, tk, {}));
    focus.before_render();
    ImGui::Render();
  }
  // A key pressed and let go, and the frames a Tab's new focus takes to land.
  void press(int key, int mods = 0) {
    gui::InputEvent down{gui::InputKind::Key};
    down.code = key, down.mods = mods, down.down = true;
    gui::InputEvent up = down;
    up.down = false;
    frame({down});
    frame({up});
    frame({});
    frame({});
  }
  // Tab from the page's first control on until `id` holds the focus (at most 40 times).
  bool tab_to(const ImGuiWindow* page, ImGuiID id) {
    ImGui::FocusWindow(const_cast<ImGuiWindow*>(page));
    for (int tabs = 0; GImGui->NavId != id && tabs < 40; ++tabs) press(GLFW_KEY_TAB);
    return GImGui->NavId == id && !GImGui->NavDisableHighlight;
  }
};

// The Lab page ends 24 points under its last item also while "Point-in-time replay" is
// folded: its header, the last item then, keeps the closing gap under it.
TEST(LabPage, TheClosingGapStandsUnderAFoldedReplaySection) {
  HeaderDraw ui;
  MacroTabState s = live_page_state(MacroPage::Lab);
  PageFrame frame(s, "macro_scrolllab");
  frame(std::nullopt, false);
  ImGuiWindow* area = const_cast<ImGuiWindow*>(child_named("macro_scrolllab"));
  ASSERT_TRUE(area);
  for (const char* section : {"Factor explorer", "Point-in-time replay"})
    area->StateStorage.SetInt(ImHashStr(section, 0, area->ID), 0);
  frame(std::nullopt, false);
  const float end = frame(std::nullopt, false);
  // The two folded headers are the page's only frames in the header colour.
  const Extent headers = extent_of(area->DrawList, ImGui::GetColorU32(ImGuiCol_Header));
  ASSERT_TRUE(headers.any());
  EXPECT_NEAR(end - headers.y1, 24.0f, 0.5f);
}

// The quotes boards are drawn with the filter as the frame's typing leaves it: the page of
// the frame that takes the typed text already shows only the rows that pass.
TEST(QuotesFilter, AnEditReachesTheBoardsInTheFrameOfTheEdit) {
  HeaderDraw ui;
  ImGuiIO& io = ImGui::GetIO();
  MacroTabState s = live_page_state(MacroPage::Quotes);
  const auto board = quote_board_fixture("signed_in 1\nquote XLE kind=equity last=92.14\n", 0);
  ASSERT_TRUE(board) << board.error();
  serve_board(s, *board);
  PageFrame frame(s, "macro_scrollquotes");
  const std::vector<Extent>& frames = frame.frames;
  frame(std::nullopt, false);
  const float whole = frame(std::nullopt, false);
  const auto field = std::find_if(frames.begin(), frames.end(),
                                  [](const Extent& e) { return std::abs(e.x1 - e.x0 - kQuotesFilterWidth) < 0.5f; });
  ASSERT_NE(field, frames.end()) << "the filter field is drawn";
  const ImVec2 at((field->x0 + field->x1) / 2, (field->y0 + field->y1) / 2);
  click_at(frame, at);
  for (const char c : std::string_view("xle")) io.AddInputCharacter(c);
  const float typed = frame(at, false);
  EXPECT_EQ(s.quotes_view.filter, "xle");
  const float after = frame(at, false);
  EXPECT_LT(after, whole) << "the filter leaves fewer rows";
  EXPECT_FLOAT_EQ(typed, after) << "the frame of the edit draws the filtered boards";
  ImGui::ClearActiveID();
}

// The glossary's entries follow its search as the frame's typing leaves it: the frame that
// takes a typed word, and the frame of a click on "clear", already show the entries that match.
TEST(GlossarySearch, AnEditOrAClearReachesTheEntriesInTheFrameOfTheEdit) {
  HeaderDraw ui;
  ImGuiIO& io = ImGui::GetIO();
  MacroTabState s = live_page_state(MacroPage::Glossary);
  s.quotes.enabled = false;
  PageFrame frame(s, "macro_scrollglossary");
  const std::vector<Extent>& frames = frame.frames;
  frame(std::nullopt, false);
  const float whole = frame(std::nullopt, false);
  const auto field = std::find_if(frames.begin(), frames.end(),
                                  [](const Extent& e) { return std::abs(e.x1 - e.x0 - kGlossaryFindWidth) < 0.5f; });
  ASSERT_NE(field, frames.end()) << "the search field is drawn";
  const ImVec2 at((field->x0 + field->x1) / 2, (field->y0 + field->y1) / 2);
  const float right = field->x1;
  click_at(frame, at);
  for (const char c : std::string_view("hormuz")) io.AddInputCharacter(c);
  const float typed = frame(at, false);
  EXPECT_EQ(s.glossary_search, "hormuz");
  const float after = frame(at, false);
  EXPECT_LT(after, whole) << "one entry left";
  EXPECT_FLOAT_EQ(typed, after) << "the frame of the edit draws the matching entries";
  ImGui::ClearActiveID();
  // "clear", the button 8 points right of the field, empties the search in the frame of its click.
  frame(std::nullopt, false);
  const ImVec2 button(right + 8 + 12, at.y);
  frame(button, false);
  frame(button, true);
  const float cleared = frame(button, false);
  EXPECT_EQ(s.glossary_search, "");
  EXPECT_FLOAT_EQ(cleared, whole) << "the frame of the click draws every entry";
  EXPECT_FLOAT_EQ(frame(std::nullopt, false), whole);
  // A Backspace that empties the search takes "clear" away in the frame of the key.
  const auto clear_drawn = [&] {
    const ImU32 face = ImGui::GetColorU32(ImGuiCol_Button);
    for (const ImDrawVert& v : child_named("macro_scrollglossary")->DrawList->VtxBuffer)
      if (v.col == face && v.pos.x > right && v.pos.x < right + 80 && std::abs(v.pos.y - at.y) < 12) return true;
    return false;
  };
  click_at(frame, at);
  io.AddInputCharacter('h');
  frame(at, false);
  ASSERT_EQ(s.glossary_search, "h");
  EXPECT_TRUE(clear_drawn()) << "clear stands beside a search with text";
  io.KeyMap[ImGuiKey_Backspace] = 8;
  io.KeysDown[8] = true;
  frame(at, false);
  io.KeysDown[8] = false;
  EXPECT_EQ(s.glossary_search, "");
  EXPECT_FALSE(clear_drawn()) << "the frame of the key draws no clear";
  frame(at, false);
  ImGui::ClearActiveID();
}

// The expiry table's row markers are controls of the page: Tab reaches them (the toolkit's
// focus frame round the marker), Enter picks the focused row, and a click on a marker,
// which lies under the table's scroll area, picks its row as well.
TEST(OptionsExpiries, TabReachesARowMarkerAndEnterOrAClickPicksTheRow) {
  HeaderDraw ui;
  MacroTabState s = live_page_state(MacroPage::Options);
  auto chains = std::make_shared<macro::ChainBook>();
  auto chain = std::make_shared<macro::ChainSnapshot>();
  chain->chain.symbol = chain->analysis.symbol = "SPY";
  chain->chain.underlying_price = chain->analysis.spot = 100;
  // More expiries than the table's area holds: the area is a scroll area of its own over the rows.
  for (int64_t k = 0; k < 14; ++k) {
    macro::ExpiryStats e;
    e.expiry = macro_format("2026-{:02}-{:02}", uint64_t(1 + k / 4), uint64_t(2 + 7 * (k % 4)));
    e.days_to_expiration = 4 + 7 * k;
    e.atm_iv = 20 + double(k);
    chain->analysis.expiries.push_back(e);
  }
  chains->snapshots["SPY"] = chain;
  macro::QuoteWorker w;
  w.shared = std::make_shared<macro::QuoteWorkerShared>();
  w.shared->board = macro::board_new();
  w.shared->board.signed_in = true;
  w.shared->board.chains = chains;
  s.quotes.worker = std::move(w);
  s.quotes.generation = 1;
  FocusedShell shell(s);
  const auto frame = [&](std::vector<gui::InputEvent> events) { shell.frame(std::move(events)); };
  frame({});
  frame({});
  EXPECT_EQ(s.options.expiry, 1u) << "the first expiry 7 days out or more";
  const ImGuiWindow* area = child_named("macro_scrolloptions");
  ASSERT_TRUE(area);
  ASSERT_TRUE(child_named(kExpiryScrollArea)) << "the rows' scroll area stands over them";
  const ImGuiID marker = ImHashStr("expiry 2026-01-02##options:expiry:0", 0, area->ID);
  ASSERT_TRUE(shell.tab_to(area, marker)) << "Tab reaches the first row's marker, framed while focused";
  ImRect r = GImGui->NavWindow->NavRectRel[0];
  r.Translate(GImGui->NavWindow->Pos);
  shell.press(GLFW_KEY_ENTER);
  EXPECT_EQ(s.options.expiry, 0u) << "Enter picks the focused row";
  EXPECT_EQ(GImGui->NavId, marker) << "the focus stays on the picked row's marker";
  // Two rows further down (21 points apart), a click picks the third row.
  const ImVec2 third(r.GetCenter().x, r.GetCenter().y + 2 * 21);
  gui::InputEvent move{gui::InputKind::Move, third.x, third.y};
  frame({move});
  frame({move, gui::button_event(0, true, 0)});
  frame({gui::button_event(0, false, 0)});
  frame({});
  EXPECT_EQ(s.options.expiry, 2u) << "a click on a marker picks its row";
  // Tab goes on past the rows in view: the last row's marker takes the focus, the area
  // scrolls its row into view, framed there, and Enter picks it.
  const ImGuiID last = ImHashStr("expiry 2026-04-09##options:expiry:13", 0, area->ID);
  ASSERT_TRUE(shell.tab_to(area, last)) << "Tab reaches the last row's marker out of the area's view";
  const ImGuiWindow* rows = child_named(kExpiryScrollArea);
  ASSERT_TRUE(rows);
  EXPECT_GT(rows->Scroll.y, 0) << "the area scrolls to the focused row";
  ImRect focused = GImGui->NavWindow->NavRectRel[0];
  focused.Translate(GImGui->NavWindow->DC.CursorStartPos);
  EXPECT_TRUE(rows->Rect().Contains(focused))
      << "the focused marker stands in the area's view: " << focused.Min.y << ".." << focused.Max.y << " in "
      << rows->Rect().Min.y << ".." << rows->Rect().Max.y;
  shell.press(GLFW_KEY_ENTER);
  EXPECT_EQ(s.options.expiry, 13u) << "Enter picks the row that Tab scrolled into view";
  // The wheel still scrolls the rows while the focus stays on that marker: the area
  // follows the focus only when it arrives.
  const float scrolled = rows->Scroll.y;
  const ImVec2 over = rows->Rect().GetCenter();
  gui::InputEvent at{gui::InputKind::Move, over.x, over.y};
  gui::InputEvent up{gui::InputKind::Wheel, 0, 5};
  frame({at});
  frame({at, up});
  frame({});
  frame({});
  rows = child_named(kExpiryScrollArea);
  ASSERT_TRUE(rows);
  EXPECT_LT(rows->Scroll.y, scrolled) << "the wheel moved the rows back up";
  EXPECT_EQ(GImGui->NavId, last) << "the focus stays where it was";
}

// The filter row's "only problems" switch is a control of the page: Tab reaches it after
// the field and Space flips it, and the boards of the frame that flips it already keep
// only the rows with a problem.
TEST(QuotesFilter, TabReachesTheProblemsSwitchAndItsFlipReachesTheBoardsAtOnce) {
  HeaderDraw ui;
  MacroTabState s = live_page_state(MacroPage::Quotes);
  // Read at the tab's clock (New Year's Day, the stock market closed): SPY and XLE quoted a
  // second ago, every other symbol without a quote.
  const auto board = quote_board_fixture(
      "signed_in 1\nquote SPY kind=equity last=599.87 quote_age=1000 trade_age=1000 rx_age=1000\n"
      "quote XLE kind=equity last=92.14 quote_age=1000 trade_age=1000 rx_age=1000\n",
      int64_t(1'767'225'600) * 1000);
  ASSERT_TRUE(board) << board.error();
  serve_board(s, *board);
  FocusedShell shell(s);
  const auto page_end = [] { return child_named("macro_scrollquotes")->DC.CursorMaxPos.y; };
  shell.frame({});
  shell.frame({});
  const ImGuiWindow* page = child_named("macro_scrollquotes");
  ASSERT_TRUE(page);
  const float all = page_end();
  const ImGuiID problems = ImHashStr("only problems##quotes:only_problems", 0, page->ID);
  ASSERT_TRUE(shell.tab_to(page, problems)) << "Tab reaches the switch, framed while focused";
  EXPECT_FALSE(s.quotes_view.only_problems);
  gui::InputEvent space{gui::InputKind::Key};
  space.code = GLFW_KEY_SPACE, space.down = true;
  shell.frame({space});
  EXPECT_TRUE(s.quotes_view.only_problems) << "Space flips it";
  const float flipped = page_end();
  space.down = false;
  shell.frame({space});
  shell.frame({});
  EXPECT_LT(page_end(), all) << "the closed market's quoted rows are no problem";
  EXPECT_FLOAT_EQ(flipped, page_end()) << "the frame of the flip draws the boards with it";
  // Shift+Tab goes back to the field before it.
  shell.press(GLFW_KEY_TAB, GLFW_MOD_SHIFT);
  EXPECT_EQ(GImGui->NavId, ImHashStr("##macro_quotes_filter", 0, page->ID));
}

// A quotes group's title keeps the keyboard's focus when Space or Enter folds it, so the
// next press opens the group again.
TEST(QuotesGroups, TheFocusStaysOnAGroupTitleThatFoldsAndOpens) {
  HeaderDraw ui;
  MacroTabState s = live_page_state(MacroPage::Quotes);
  const auto board = quote_board_fixture("signed_in 1\nquote XLE kind=equity last=92.14\n", 0);
  ASSERT_TRUE(board) << board.error();
  serve_board(s, *board);
  FocusedShell shell(s);
  shell.frame({});
  shell.frame({});
  const ImGuiWindow* page = child_named("macro_scrollquotes");
  ASSERT_TRUE(page);
  // The title's control, by whichever name it carries while the group is open.
  const ImGuiID named[] = {ImHashStr("Broad market ETFs##quotes:group:broad", 0, page->ID),
                           ImHashStr("\xE2\x96\xBC  Broad market ETFs##quotes:group:broad", 0, page->ID)};
  ImGui::FocusWindow(const_cast<ImGuiWindow*>(page));
  for (int tabs = 0; GImGui->NavId != named[0] && GImGui->NavId != named[1] && tabs < 40; ++tabs)
    shell.press(GLFW_KEY_TAB);
  const ImGuiID title = GImGui->NavId;
  ASSERT_TRUE(title == named[0] || title == named[1]) << "Tab reaches the group's title";
  shell.press(GLFW_KEY_SPACE);
  EXPECT_TRUE(s.quotes_view.collapsed_groups.contains("broad")) << "Space folds the group";
  EXPECT_EQ(GImGui->NavId, title) << "the folded title keeps the focus";
  shell.press(GLFW_KEY_ENTER);
  EXPECT_FALSE(s.quotes_view.collapsed_groups.contains("broad")) << "Enter opens it again";
  EXPECT_EQ(GImGui->NavId, title);
}

// The Overview's gauge tiles and the rows of who is leading and lagging open a page when
// clicked; Tab reaches each of them (a gauge tile, then a row in each list), framed while
// focused, and Enter opens what a click opens.
TEST(OverviewCards, TabReachesTheGaugeTilesAndLeaderRowsAndEnterOpensThem) {
  HeaderDraw ui;
  struct Case {
    std::string control;
    MacroPage opens;
    std::optional<std::string> sector;
  };
  const Case cases[] = {{"Fear gauge (VIX)##overview:page:risk", MacroPage::Risk, std::nullopt},
                        {"Junk-bond spread##overview:page:data", MacroPage::Data, std::nullopt},
                        {"XLE 1 week leading##overview:sector:XLE:1", MacroPage::Sectors, "XLE"},
                        {"XLK 3 months lagging##overview:sector:XLK:3", MacroPage::Sectors, "XLK"}};
  for (const Case& c : cases) {
    MacroTabState s = live_page_state(MacroPage::Overview);
    s.quotes.enabled = false;
    s.snapshot.emplace();
    for (const auto& [label, unit, level] :
         {std::tuple{"VIX close", "index points", 18.5}, std::tuple{"HY OAS", "percentage points", 3.1}}) {
      MacroGauge g;
      g.row.label = label;
      g.row.unit = unit;
      g.row.last_value = level;
      g.row.count = 2;
      g.trail = {1, 2};
      s.gauges.push_back(std::move(g));
    }
    macro::FactorBook& book = s.book.emplace();
    for (const auto& [ticker, week, quarter] :
         {std::tuple{"XLE", 0.02, 0.01}, std::tuple{"XLF", 0.01, 0.0}, std::tuple{"XLK", -0.01, -0.03}}) {
      macro::PriceEntry e;
      e.label = ticker;
      e.has_close = 1;
      e.returns[0] = e.returns[2] = macro::PriceResult(std::string("needs closes"));
      e.returns[1] = macro::PriceResult(week);
      e.returns[3] = macro::PriceResult(quarter);
      book.entries.push_back(std::move(e));
    }
    FocusedShell shell(s);
    shell.frame({});
    shell.frame({});
    const ImGuiWindow* page = child_named("macro_scrolloverview");
    ASSERT_TRUE(page);
    const ImGuiID id = ImHashStr(c.control.c_str(), 0, page->ID);
    ASSERT_TRUE(shell.tab_to(page, id)) << c.control << ": Tab reaches it, framed while focused";
    EXPECT_EQ(s.page, MacroPage::Overview);
    shell.press(GLFW_KEY_ENTER);
    EXPECT_EQ(s.page, c.opens) << c.control;
    EXPECT_EQ(s.selected_sector, c.sector) << c.control;
  }
}

// The runs of the toolkit's header colour in a window's drawing: a selected button or
// label each.
std::vector<Extent> header_runs(const ImGuiWindow* area) {
  return colour_runs(area ? area->DrawList : nullptr, ImGui::GetColorU32(ImGuiCol_Header), 1);
}

// A copy of the sample lake in a temporary folder, removed with it.
struct SampleLakeDir {
  std::string path;
  explicit SampleLakeDir(std::string_view name)
      : path((std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()))).string()) {}
  ~SampleLakeDir() { std::filesystem::remove_all(path); }
};

// The tab shown on `page` over the lake at `root`; its lake read waits for
// `lake_read_answered` and no other worker answers.
MacroTabState shown_on_lake(const std::shared_ptr<testing::Spawns>& spawns, MacroPage page, const std::string& root) {
  spawns->run_now = false;
  MacroTabState s = testing::state_with(spawns, std::make_shared<testing::Clock>());
  s.open = true;
  s.page = page;
  s.page_explicit = true;
  s.lake_root = root;
  return s;
}

void lake_read_answered(testing::Spawns& spawns) {
  for (size_t i = 0; i < spawns.names.size(); ++i)
    if (spawns.names[i] == "qx-macro-load") spawns.held[i]();
}

// One frame of the whole tab, 3900 points tall, with the pointer at `mouse`.
void tall_tab_frame(MacroTabState& s, CountingToolkit& tk, ImVec2 mouse, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = mouse;
  io.MouseDown[0] = down;
  ImGui::NewFrame();
  EXPECT_TRUE(
      macro_panel_shell(s, {0, 40, 1280, 3900}, ThemeColours{0xFF202020, 0xFFE0E0E0, 0xFF909090, true}, tk, {}));
  ImGui::EndFrame();
}

// Each of the Data and Sectors pages' fields, the sector card's range labels, the
// regime method buttons and the stress ladders' "Show" row reach what they govern in the frame of the edit: the frame
// that takes a typed text, a click on "clear" or a label, a slider's press or a drag already draws the page as the next
// frame does, and that page differs from the one before.
TEST(PageFields, AnEditReachesItsPageInTheFrameOfTheEdit) {
  HeaderDraw ui;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1280, 4000);
  const SampleLakeDir lake("qx-fields-");
  ASSERT_TRUE(testing::sample_lake_copy(lake.path, 7).has_value());
  // What the page draws under the field's row (its scroll areas' too: the field and a
  // "clear" beside it are what took the edit) and where its content ends.
  using Drawn = std::pair<int, float>;
  struct Case {
    const char* name;
    MacroPage page;
    float width;  // the field's frame among those drawn: of this width
    std::function<void(MacroTabState&)> prepare;
    // before, in and after the frame of the edit, given the frame and the field's frame
    std::function<std::array<Drawn, 3>(const std::function<Drawn(ImVec2, bool)>&, const Extent&)> edit;
  };
  const auto typed = [&io](const std::function<Drawn(ImVec2, bool)>& frame, const Extent& f) {
    const ImVec2 at((f.x0 + f.x1) / 2, (f.y0 + f.y1) / 2);
    click_at(frame, at);
    const Drawn before = frame(at, false);
    for (const char c : std::string_view("zzz")) io.AddInputCharacter(c);
    const Drawn in = frame(at, false);
    const Drawn after = frame(at, false);
    ImGui::ClearActiveID();
    return std::array{before, in, after};
  };
  // A click on the "clear" `gap` points right of the field.
  const auto cleared = [](float gap) {
    return [gap](const std::function<Drawn(ImVec2, bool)>& frame, const Extent& f) {
      const ImVec2 at(f.x1 + gap + 10, (f.y0 + f.y1) / 2);
      const Drawn before = frame(at, false);
      frame(at, true);
      const Drawn in = frame(at, false);
      return std::array{before, in, frame(at, false)};
    };
  };
  const std::vector<Case> cases = {
      {"recorded series search", MacroPage::Data, kSeriesFilterWidth, [](MacroTabState&) {}, typed},
      {"recorded series clear", MacroPage::Data, kSeriesFilterWidth, [](MacroTabState& s) { s.series_filter = "zzz"; },
       cleared(8)},
      {"series wall slider", MacroPage::Data, kWallLimitWidth, [](MacroTabState&) {},
       [](const std::function<Drawn(ImVec2, bool)>& frame, const Extent& f) {
         const ImVec2 at(f.x0 + 1, (f.y0 + f.y1) / 2);  // the slider's low end: no tiles
         const Drawn before = frame(at, false);
         const Drawn in = frame(at, true);
         const Drawn after = frame(at, true);
         frame(at, false);
         return std::array{before, in, after};
       }},
      {"sectors find", MacroPage::Sectors, kSectorsFindWidth, [](MacroTabState&) {}, typed},
      {"sectors clear", MacroPage::Sectors, kSectorsFindWidth, [](MacroTabState& s) { s.sectors.filter = "zzz"; },
       cleared(kItemGapX)},
      // The "63d" label, the last of the four, stands before "Find" and the field.
      {"sectors period", MacroPage::Sectors, kSectorsFindWidth, [](MacroTabState&) {},
       [](const std::function<Drawn(ImVec2, bool)>& frame, const Extent& f) {
         const ImVec2 at(f.x0 - 70, (f.y0 + f.y1) / 2);
         const Drawn before = frame(at, false);
         frame(at, true);
         const Drawn in = frame(at, false);
         return std::array{before, in, frame(at, false)};
       }},
      // A click on one of the table's rows, well under the control row, selects its sector.
      {"sectors row", MacroPage::Sectors, kSectorsFindWidth, [](MacroTabState&) {},
       [](const std::function<Drawn(ImVec2, bool)>& frame, const Extent& f) {
         const ImVec2 at(f.x0, f.y1 + 150);
         const Drawn before = frame(at, false);
         const Drawn in = frame(at, true);
         frame(at, false);
         return std::array{before, in, frame(at, false)};
       }},
      // The open sector card's range labels: "max" is the one shown selected (the only
      // selected label under the control row); a click on "1y" beside it narrows both charts.
      {"sector chart range", MacroPage::Sectors, kSectorsFindWidth,
       [](MacroTabState& s) {
         s.selected_sector = "XLE";
         s.sectors.chart_sessions = 10000;
       },
       [](const std::function<Drawn(ImVec2, bool)>& frame, const Extent& f) {
         const ImGuiWindow* area = child_named("macro_scrollsectors");
         Extent chosen;
         if (area)
           for (const ImDrawVert& v : area->DrawList->VtxBuffer)
             if (v.col == ImGui::GetColorU32(ImGuiCol_Header) && v.pos.y > f.y1 + 40) {
               chosen.x0 = std::min(chosen.x0, v.pos.x), chosen.y0 = std::min(chosen.y0, v.pos.y);
               chosen.x1 = std::max(chosen.x1, v.pos.x), chosen.y1 = std::max(chosen.y1, v.pos.y);
             }
         EXPECT_TRUE(chosen.any()) << "the selected range label is drawn";
         EXPECT_LT(chosen.y1 - chosen.y0, 40.0f) << "one label's highlight";
         const ImVec2 at(chosen.x0 - kItemGapX - 4, (chosen.y0 + chosen.y1) / 2);
         const Drawn before = frame(at, false);
         frame(at, true);
         const Drawn in = frame(at, false);
         return std::array{before, in, frame(at, false)};
       }},
      // The regime method buttons: "K-means", the last, shown selected (the one narrow run
      // of the header colour: the folded sections' headers span the page); a click on "HMM"
      // the row's 8 points left of it picks another ranking for the table under them.
      {"regime method", MacroPage::Regime, 0,
       [](MacroTabState& s) {
         s.rank_method = 2;
         s.rank_method_restored = true;
       },
       [](const std::function<Drawn(ImVec2, bool)>& frame, const Extent&) {
         const std::vector<Extent> runs = header_runs(child_named("macro_scrollregime"));
         const auto chosen = std::find_if(runs.begin(), runs.end(), [](const Extent& e) { return e.x1 - e.x0 < 200; });
         EXPECT_NE(chosen, runs.end()) << "the selected method is drawn";
         const ImVec2 at = chosen == runs.end() ? ImVec2(-FLT_MAX, -FLT_MAX)
                                                : ImVec2(chosen->x0 - 8 - 4, (chosen->y0 + chosen->y1) / 2);
         const Drawn before = frame(at, false);
         frame(at, true);
         const Drawn in = frame(at, false);
         return std::array{before, in, frame(at, false)};
       }},
      // The stress ladders' "Show" row: "equal-weight basket", shown selected (the one narrow
      // run of the header colour), then a fund picked in the combo box beside it; a click on
      // the basket again draws the ladders with their bands in the frame of the click.
      {"stress ladders show", MacroPage::Risk, 0,
       [](MacroTabState& s) {
         ModelCard card;
         ExposureSummary e;
         e.name = "XLE";
         card.exposures.push_back(e);
         ShockLadder vix{{}, "VIX (volatility index)", "index points"};
         for (const double shock : {-5.0, 5.0, 20.0}) {
           LadderStep st;
           st.band = 1;
           st.band_low = -0.1 * shock - 1;
           st.band_high = -0.1 * shock + 1;
           st.sectors = {{"XLE", -0.3 * shock}};
           st.shock = shock;
           st.basket_move_pct = -0.1 * shock;
           vix.steps.push_back(st);
         }
         card.ladders = {vix};
         s.model.started = true;
         s.model.card = std::move(card);
       },
       [](const std::function<Drawn(ImVec2, bool)>& frame, const Extent&) {
         const std::vector<Extent> runs = header_runs(child_named("macro_scrollrisk"));
         const auto basket = std::find_if(runs.begin(), runs.end(), [](const Extent& e) { return e.x1 - e.x0 < 200; });
         EXPECT_NE(basket, runs.end()) << "the selected basket is drawn";
         const ImVec2 at = basket == runs.end() ? ImVec2(-FLT_MAX, -FLT_MAX)
                                                : ImVec2((basket->x0 + basket->x1) / 2, (basket->y0 + basket->y1) / 2);
         // The combo box 8 points right of the basket opens; its first entry is the fund.
         const ImVec2 combo(basket == runs.end() ? at.x : basket->x1 + 8 + 20, at.y);
         frame(combo, false);
         frame(combo, true);
         frame(combo, false);
         frame(combo, false);
         ImVec2 entry(-FLT_MAX, -FLT_MAX);
         for (const ImGuiWindow* w : GImGui->Windows)
           if (w->Active && (w->Flags & ImGuiWindowFlags_Popup))
             entry = ImVec2(w->Pos.x + w->WindowPadding.x + 10, w->Pos.y + w->WindowPadding.y + 4);
         EXPECT_GT(entry.x, -FLT_MAX) << "the combo box's list is open";
         // What the page draws under the row: the pick's frame already draws the fund's ladders.
         const float row_end = basket == runs.end() ? FLT_MAX : basket->y1 + 4;
         const auto under_row = [row_end] {
           int n = 0;
           if (const ImGuiWindow* area = child_named("macro_scrollrisk"))
             for (const ImDrawVert& v : area->DrawList->VtxBuffer) n += v.pos.y > row_end;
           return n;
         };
         frame(entry, false);
         frame(entry, true);
         const int basket_drawn = under_row();
         frame(entry, false);
         const int picked = under_row();
         frame(entry, false);
         EXPECT_NE(basket_drawn, under_row()) << "the fund's ladders differ from the basket's";
         EXPECT_EQ(picked, under_row()) << "the frame of the pick draws the fund's ladders";
         const Drawn before = frame(at, false);
         frame(at, true);
         const Drawn in = frame(at, false);
         return std::array{before, in, frame(at, false)};
       }},
      {"rotation trail length", MacroPage::Sectors, kTrailWeeksFieldWidth, [](MacroTabState&) {},
       [](const std::function<Drawn(ImVec2, bool)>& frame, const Extent& f) {
         const ImVec2 at((f.x0 + f.x1) / 2, (f.y0 + f.y1) / 2), on(at.x + 60, at.y);
         frame(at, false);
         frame(at, true);
         const Drawn before = frame(at, true);
         const Drawn in = frame(on, true);  // 60 points at a tenth of a week each
         const Drawn after = frame(on, true);
         frame(on, false);
         return std::array{before, in, after};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spawns = std::make_shared<testing::Spawns>();
    MacroTabState s = shown_on_lake(spawns, c.page, lake.path);
    c.prepare(s);
    CountingToolkit tk;
    const std::string area_name = "macro_scroll" + std::string(macro_page_id(c.page));
    std::vector<Extent> frames;
    float below = -FLT_MAX;
    const std::function<Drawn(ImVec2, bool)> frame = [&](ImVec2 mouse, bool down) {
      tall_tab_frame(s, tk, mouse, down);
      const ImGuiWindow* area = child_named(area_name);
      if (!area) return Drawn{-1, -1};
      frames = frames_in(area->DrawList);
      int vertices = 0;
      for (const ImGuiWindow* w : GImGui->Windows)
        if (w->Active &&
            (w == area || ImGui::IsWindowChildOf(const_cast<ImGuiWindow*>(w), const_cast<ImGuiWindow*>(area), false)))
          for (const ImDrawVert& v : w->DrawList->VtxBuffer) vertices += v.pos.y > below;
      return Drawn{vertices, area->DC.CursorMaxPos.y};
    };
    const ImVec2 away(-FLT_MAX, -FLT_MAX);
    frame(away, false);
    lake_read_answered(*spawns);
    frame(away, false);
    ASSERT_TRUE(s.snapshot.has_value()) << "the lake is read";
    frame(away, false);
    // A page without a field (width 0): the whole page counts and the edit finds its control.
    Extent field;
    if (c.width > 0) {
      const auto it = std::find_if(frames.begin(), frames.end(),
                                   [&](const Extent& e) { return std::abs(e.x1 - e.x0 - c.width) < 0.5f; });
      ASSERT_NE(it, frames.end()) << "the field is drawn";
      field = *it;
      below = field.y1 + 4;
    }
    const std::array<Drawn, 3> d = c.edit(frame, field);
    EXPECT_NE(d[0], d[2]) << "the edit changes the page";
    EXPECT_EQ(d[1], d[2]) << "the frame of the edit draws the page as it leaves it";
  }
}

// A value typed into a slider (Ctrl+click turns it into a number box) stays within the
// slider's range: the replay month within 0..274 rewrites the date of an end month, and
// the series wall never draws more tiles than a typed -1 asks for.
TEST(PageSliders, ATypedValueStaysInTheSlidersRange) {
  HeaderDraw ui;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1280, 4000);
  const SampleLakeDir lake("qx-sliders-");
  ASSERT_TRUE(testing::sample_lake_copy(lake.path, 7).has_value());
  struct Case {
    const char* name;
    MacroPage page;
    float width;  // the slider's frame: of this width
    const char* typed;
    std::function<void(const MacroTabState&)> check;
  };
  const std::vector<Case> cases = {
      {"replay month past the end", MacroPage::Lab, 220, "9999",
       [](const MacroTabState& s) {
         EXPECT_EQ(s.lab.replay_month, 274);
         EXPECT_EQ(s.lab.replay_date, "2026-11-15");
       }},
      {"replay month below the start", MacroPage::Lab, 220, "-7",
       [](const MacroTabState& s) {
         EXPECT_EQ(s.lab.replay_month, 0);
         EXPECT_EQ(s.lab.replay_date, "2004-01-15");
       }},
      {"series wall below none", MacroPage::Data, kWallLimitWidth, "-1",
       [](const MacroTabState& s) { EXPECT_EQ(s.wall_limit, 0u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto spawns = std::make_shared<testing::Spawns>();
    MacroTabState s = shown_on_lake(spawns, c.page, lake.path);
    CountingToolkit tk;
    const std::string area_name = "macro_scroll" + std::string(macro_page_id(c.page));
    std::vector<Extent> frames;
    const auto frame = [&](std::optional<ImVec2> mouse, bool down) {
      tall_tab_frame(s, tk, mouse.value_or(ImVec2(-FLT_MAX, -FLT_MAX)), down);
      if (const ImGuiWindow* area = child_named(area_name)) frames = frames_in(area->DrawList);
    };
    frame(std::nullopt, false);
    lake_read_answered(*spawns);
    frame(std::nullopt, false);
    ASSERT_TRUE(s.snapshot.has_value()) << "the lake is read";
    frame(std::nullopt, false);
    // The slider is the last frame of its width on the page.
    const auto it = std::find_if(frames.rbegin(), frames.rend(),
                                 [&](const Extent& e) { return std::abs(e.x1 - e.x0 - c.width) < 0.5f; });
    ASSERT_NE(it, frames.rend()) << "the slider is drawn";
    const ImVec2 at((it->x0 + it->x1) / 2, (it->y0 + it->y1) / 2);
    io.KeyCtrl = true;
    frame(at, false);
    frame(at, true);
    io.KeyCtrl = false;
    frame(at, false);
    for (const char ch : std::string_view(c.typed)) io.AddInputCharacter(ch);
    frame(at, false);
    frame(at, false);
    c.check(s);
    ImGui::ClearActiveID();
    frame(std::nullopt, false);
  }
}

}  // namespace
}  // namespace qx::macro_ui
