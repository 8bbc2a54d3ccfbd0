// The Macro pages' monospace text in the window: measured and drawn in the interface's
// monospace face at the size each text asks for, never in the proportional UI face.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "draw_support.hpp"
#include "gui/faces.hpp"
#include "macro/ui/draw/macro_draw.hpp"
#include "test_support.hpp"

namespace qx::macro_ui {
namespace {

// A context whose first face is the UI face and whose monospace face is another one with
// wider advances (the built-in face with extra room after every glyph), so the two measure
// and draw apart.
struct TwoFaces {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImFont* ui = nullptr;
  ImFont* mono = nullptr;
  TwoFaces() {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 1000);
    io.DeltaTime = 1.0f / 60;
    ui = io.Fonts->AddFontDefault();
    ImFontConfig wide;
    wide.GlyphExtraSpacing.x = 4;
    mono = io.Fonts->AddFontDefault(&wide);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    gui::set_mono_font(mono);
  }
  ~TwoFaces() {
    gui::set_mono_font(nullptr);
    ImGui::DestroyContext(ctx);
  }
};

float width_in(ImFont* face, std::string_view t, float size) {
  return face->CalcTextSizeA(size, FLT_MAX, 0, t.data(), t.data() + t.size()).x;
}

// The atlas corners of `face`'s glyph for `c`.
std::pair<float, float> glyph_uv(ImFont* face, char c) {
  const ImFontGlyph* g = face->FindGlyphNoFallback(ImWchar(c));
  return g ? std::pair{g->U0, g->V0} : std::pair{-1.0f, -1.0f};
}

TEST(MacroFaces, MonospaceTextIsMeasuredInTheMonospaceFace) {
  TwoFaces f;
  ImGui::NewFrame();
  const struct {
    FontFamily family;
    ImFont* face;
  } cases[] = {{FontFamily::Monospace, f.mono}, {FontFamily::Proportional, f.ui}};
  for (const auto& c : cases)
    for (const float size : {11.0f, 12.0f, 12.5f, 13.0f, 15.0f}) {
      SCOPED_TRACE(size);
      EXPECT_EQ(macro_face(c.family), c.face);
      EXPECT_FLOAT_EQ(macro_text_width("+0.1520 VIX pt", size, c.family), width_in(c.face, "+0.1520 VIX pt", size));
    }
  EXPECT_GT(width_in(f.mono, "+0.1520", 12.5f), width_in(f.ui, "+0.1520", 12.5f) + 20) << "the faces measure apart";
  ImGui::EndFrame();
}

// A report's lines on the Pools page are monospace labels: their glyphs are the monospace
// face's, and the proportional face draws none of them.
TEST(MacroFaces, AReportsLinesAreDrawnInTheMonospaceFace) {
  TwoFaces f;
  auto spawns = std::make_shared<testing::Spawns>();
  spawns->run_now = false;  // no lake is read: the page shows the report it holds
  MacroTabState s = testing::state_with(spawns, std::make_shared<testing::Clock>());
  s.open = true;
  s.page = MacroPage::Pools;
  s.page_explicit = true;
  const std::string line = "QQQQQQQQ  WWWWWWWW  QQQQQQQQ";
  s.analysis.pools.result = TextCard{{{"pool table", {line}}}, 5};
  testing::CountingToolkit tk;
  const ThemeColours theme{0xFF202020, 0xFFE0E0E0, 0xFF909090, true};
  const MacroPalette pal = macro_palette(theme);
  std::set<std::pair<float, float>> drawn;
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    ASSERT_TRUE(macro_panel_shell(s, {0, 40, 1280, 900}, theme, tk, {}));
    ImGui::EndFrame();
  }
  for (const ImGuiWindow* w : GImGui->Windows)
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
      if (v.col == pal.text) drawn.insert({v.uv.x, v.uv.y});
  // A glyph quad's first corner holds the glyph's (U0, V0).
  for (const char c : {'Q', 'W'}) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(drawn.count(glyph_uv(f.mono, c))) << "drawn in the monospace face";
    EXPECT_FALSE(drawn.count(glyph_uv(f.ui, c))) << "not in the proportional face";
  }
}

}  // namespace
}  // namespace qx::macro_ui
