// The interface and the panels draw a sign from the same face: the first face of the family
// (the look's face, then DejaVu Sans, then the program's symbol face) that has it; strong text
// puts the look's bold face before the family. A face is
// told apart by its advance width, read here straight from each file's metrics.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <imstb_truetype.h>

#include "app/chrome/chrome.hpp"
#include "app/chrome/ui_style.hpp"
#include "gui/faces.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "render/fonts.hpp"
#include "render/glyphs.hpp"
#include "scene/style.hpp"

namespace qx::app {
namespace {

std::vector<uint8_t> file_bytes(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> built_in(std::string_view name, bool bold = false) {
  if (bold) {
    const render::SkinFont* f = render::skin_bold_font(name);
    return f ? std::vector<uint8_t>(f->data.begin(), f->data.end()) : std::vector<uint8_t>{};
  }
  for (const render::SkinFont& f : render::skin_fonts())
    if (f.name == name) return {f.data.begin(), f.data.end()};
  return {};
}

struct Face {
  std::vector<uint8_t> bytes;
  stbtt_fontinfo info{};
};

// The family's faces in order; the first holding the character gives its advance at `size`
// (as the toolkit scales, by pixel height, or as the panels do, by the em).
std::optional<float> expected_advance(std::vector<Face>& family, uint32_t cp, float size, bool per_em) {
  for (Face& f : family) {
    if (f.bytes.empty()) continue;
    if (!f.info.data && !stbtt_InitFont(&f.info, f.bytes.data(), stbtt_GetFontOffsetForIndex(f.bytes.data(), 0)))
      continue;
    if (stbtt_FindGlyphIndex(&f.info, static_cast<int>(cp)) == 0) continue;
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&f.info, static_cast<int>(cp), &advance, &bearing);
    const float scale =
        per_em ? stbtt_ScaleForMappingEmToPixels(&f.info, size) : stbtt_ScaleForPixelHeight(&f.info, size);
    return advance * scale;
  }
  return std::nullopt;
}

TEST(InterfaceFonts, EverySignComesFromTheSameFaceAsInThePanels) {
  gui::test::HeadlessImGui gui(800, 600);
  const std::vector<uint8_t> dejavu = file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::vector<uint8_t> dejavu_mono = file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  ASSERT_FALSE(dejavu.empty());
  ASSERT_FALSE(dejavu_mono.empty());
  const uint32_t signs[] = {0x2013, 0x2022, 0x2026, 0x2212, 0x2191, 0x21B3, 0x221E,
                            0x25B2, 0x25B6, 0x25BC, 0x25CB, 0x25CF, 0x2713};
  std::vector<std::string> looks = {"custom"};
  for (const auto& t : scene::builtin_themes()) looks.emplace_back(t.id);
  AppearanceMemory mem;
  for (const std::string& look : looks) {
    Appearance a;
    a.theme_name = look;
    apply_appearance(a, mem);
    const scene::Theme* t = scene::theme_by_name(look);
    const std::string_view ui = t ? std::string_view(t->ui_font) : "";
    const std::string_view mono = t ? std::string_view(t->mono_font) : "";
    const std::vector<uint8_t> symbols = built_in("QX Symbols");
    std::vector<Face> prop{{built_in(ui)}, {dejavu}, {symbols}};
    std::vector<Face> monos{{built_in(mono)}, {dejavu_mono}, {symbols}};
    std::vector<Face> bold{{built_in(t ? ui : "DejaVu Sans", true)}, {built_in(ui)}, {dejavu}, {symbols}};
    const std::unique_ptr<render::GlyphSource> panels =
        render::freetype_glyph_source(render::skin_font_definitions(ui, mono));
    const struct {
      const char* name;
      ImFont* font;
      std::vector<Face>* family;
      uint8_t panel_face;  // 255: strong text, which the panels do not draw
    } families[] = {{"interface", ImGui::GetIO().Fonts->Fonts[0], &prop, 0},
                    {"monospaced", ui_mono_font(), &monos, 1},
                    {"bold", gui::bold_font(), &bold, 255}};
    for (const auto& fam : families) {
      ASSERT_NE(fam.font, nullptr) << look << " " << fam.name;
      for (const uint32_t cp : signs) {
        const auto want = expected_advance(*fam.family, cp, fam.font->FontSize, false);
        ASSERT_TRUE(want.has_value()) << look << " " << fam.name << " U+" << std::hex << cp;
        const ImFontGlyph* g = fam.font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
        ASSERT_NE(g, nullptr) << look << " " << fam.name << " U+" << std::hex << cp;
        EXPECT_NEAR(g->AdvanceX, *want, 0.01) << look << " " << fam.name << " U+" << std::hex << cp;
        if (fam.panel_face == 255) continue;
        const auto panel_want = expected_advance(*fam.family, cp, 48, true);
        const render::RasterGlyph r = panels->raster(cp, 48, fam.panel_face);
        ASSERT_TRUE(r.found) << look << " panels " << fam.name << " U+" << std::hex << cp;
        EXPECT_NEAR(r.advance, *panel_want, 1.0) << look << " panels " << fam.name << " U+" << std::hex << cp;
      }
    }
  }
}

// The faces tell apart: where the symbol face and DejaVu Sans both have a sign, their
// advances differ, so a sign from the wrong face fails the comparison above.
TEST(InterfaceFonts, TheSymbolFaceAndDejaVuSansHaveDifferentAdvances) {
  std::vector<Face> dejavu{{file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")}};
  std::vector<Face> symbols{{built_in("QX Symbols")}};
  for (const uint32_t cp : {0x25B2u, 0x25CFu, 0x2713u, 0x21B3u})
    EXPECT_GT(std::fabs(*expected_advance(dejavu, cp, 15, false) - *expected_advance(symbols, cp, 15, false)), 0.5)
        << std::hex << cp;
}

}  // namespace
}  // namespace qx::app
