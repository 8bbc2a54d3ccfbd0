// The Macro tab's header while a lake read runs: a turning ring beside "reading" and a
// disabled "Reload lake", both gone once the read has answered. The read is held by the
// test's spawner, so the moment between its start and its answer lasts as long as needed.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "macro/ui/draw/macro_draw.hpp"
#include "macro/ui/shell/shell.hpp"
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
    d.repaint_ns = macro_tab_header(s, pal, 1180);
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
};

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

}  // namespace
}  // namespace qx::macro_ui
