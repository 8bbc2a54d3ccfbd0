#include "render/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scene/flow/tests/flow_fixture.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::render {
namespace {

TEST(SkinFonts, DefinitionsPutTheChosenFacesFirstAndSymbolsLast) {
  FontDefinitions d = skin_font_definitions("Sora", "Fira Code");
  EXPECT_EQ(d.proportional.front(), "qx-skin-Sora");
  EXPECT_EQ(d.monospace.front(), "qx-skin-Fira Code");
  EXPECT_EQ(d.proportional.back(), "qx-skin-QX Symbols");
  EXPECT_EQ(d.monospace.back(), "qx-skin-QX Symbols");
  EXPECT_EQ(skin_font_definitions("Sora", "Fira Code"), d);  // twice: no duplicates

  FontDefinitions same = skin_font_definitions("Manrope", "Manrope");
  EXPECT_EQ(std::count_if(same.fonts.begin(), same.fonts.end(), [](auto& f) { return f.first == "qx-skin-Manrope"; }),
            1);
  EXPECT_EQ(same.monospace.front(), "qx-skin-Manrope");

  FontDefinitions def = default_font_definitions();
  FontDefinitions unknown = skin_font_definitions("sora", "");
  std::vector<std::string> want = def.proportional;
  want.push_back("qx-skin-QX Symbols");
  EXPECT_EQ(unknown.proportional, want);
}

// Every face opens with FreeType, each has its licence text, and the symbol face has every listed sign.
TEST(SkinFonts, FacesLoadAndSymbolsAreComplete) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(skin_fonts().size(), 11u);
  for (const SkinFont& f : skin_fonts()) {
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(lib, f.data.data(), FT_Long(f.data.size()), 0, &face), 0) << f.name;
    if (f.name != "QX Symbols") {
      EXPECT_NE(FT_Get_Char_Index(face, 0xE9), 0u) << f.name << " lacks U+00E9";
    }
    if (f.name == "QX Symbols") {
      const uint32_t cps[] = {0xB7,   0xD7,   0x2013, 0x2014, 0x2022, 0x2026, 0x2190, 0x2191, 0x2192, 0x2193, 0x21B3,
                              0x2212, 0x25B2, 0x25B6, 0x25BC, 0x25C0, 0x25CB, 0x25CF, 0x2713, 0x221E, 0xFFFD};
      int missing = 0;
      for (uint32_t cp : cps) missing += FT_Get_Char_Index(face, cp) == 0;
      EXPECT_EQ(missing, 0);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  const char* src = std::getenv("QX_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  int licences = 0;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(src) / "src/render/fonts/licenses")) {
    licences += e.is_regular_file();
  }
  EXPECT_EQ(licences, 11);  // QX Symbols is Fira Code's; DejaVu's covers its bold face
}

// Ink of one glyph (summed coverage) at 48 pixels, the first face of the definitions.
uint64_t ink(const FontDefinitions& defs, uint32_t cp) {
  const RasterGlyph g = freetype_glyph_source(defs)->raster(cp, 48, 0);
  uint64_t sum = 0;
  for (uint8_t c : g.coverage) sum += c;
  return sum;
}

// Every look's interface family (and DejaVu Sans, the Custom look's) has a bold face built in:
// a bold TrueType face of the same family with the accented Latin letters, whose strokes carry
// clearly more ink than the regular face's.
TEST(SkinFonts, EveryInterfaceFamilyHasItsBoldFace) {
  std::vector<std::string> families = {"DejaVu Sans"};
  for (const scene::Theme& t : scene::builtin_themes())
    if (std::find(families.begin(), families.end(), t.ui_font) == families.end()) families.emplace_back(t.ui_font);
  ASSERT_GE(families.size(), 7u);
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  for (const std::string& family : families) {
    const SkinFont* bold = skin_bold_font(family);
    ASSERT_NE(bold, nullptr) << family;
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(lib, bold->data.data(), FT_Long(bold->data.size()), 0, &face), 0) << family;
    // Faces instanced from a variable font keep the default instance's name ("Outfit Thin").
    EXPECT_TRUE(std::string(face->family_name).starts_with(family)) << face->family_name;
    EXPECT_TRUE(face->style_flags & FT_STYLE_FLAG_BOLD) << family << " is " << face->style_name;
    EXPECT_NE(FT_Get_Char_Index(face, 0xE9), 0u) << family << " bold lacks U+00E9";
    FT_Done_Face(face);

    FontDefinitions regular = family == "DejaVu Sans" ? default_font_definitions() : skin_font_definitions(family, "");
    FontDefinitions strong;
    strong.fonts.emplace_back("bold",
                              std::make_shared<const std::vector<uint8_t>>(bold->data.begin(), bold->data.end()));
    strong.proportional = strong.monospace = {"bold"};
    for (uint32_t cp : {uint32_t('H'), uint32_t('o'), 0xE9u}) {
      const uint64_t plain = ink(regular, cp), heavy = ink(strong, cp);
      EXPECT_GT(plain, 0u) << family << " " << cp;
      EXPECT_GT(heavy, plain * 6 / 5) << family << " " << cp << ": the bold glyph is not heavier";
    }
  }
  FT_Done_FreeType(lib);
  EXPECT_EQ(skin_bold_font("JetBrains Mono"), nullptr);
}

// The width FreeType pens a run to in a face, as the atlas lays glyphs out (whole-pixel advances).
// Each glyph's advance is loaded from the face once per size and kept in `seen`.
struct PenAdvances {
  FT_F26Dot6 size = -1;
  std::array<float, 256> advance{};
  std::array<bool, 256> loaded{};
};
float pen_width(FT_Face face, std::string_view text, float size_px, std::vector<PenAdvances>& seen) {
  const FT_F26Dot6 size = FT_F26Dot6(std::lround(size_px * 64.0f));
  auto at = std::find_if(seen.begin(), seen.end(), [&](const PenAdvances& a) { return a.size == size; });
  if (at == seen.end()) at = seen.insert(seen.end(), PenAdvances{size, {}, {}});
  float w = 0;
  bool sized = false;
  for (unsigned char c : text) {
    if (!at->loaded[c]) {
      if (!sized) EXPECT_EQ(FT_Set_Char_Size(face, 0, size, 72, 72), 0);
      sized = true;
      EXPECT_EQ(FT_Load_Char(face, c, FT_LOAD_TARGET_LIGHT), 0);
      at->advance[c] = static_cast<float>(face->glyph->advance.x) / 64.0f;
      at->loaded[c] = true;
    }
    w += at->advance[c];
  }
  return w;
}

// The ladder's footer lays four texts side by side; measured in the drawn face they must keep
// clear of each other and of the panel's edges at every width, dropping what does not fit.
TEST(PanelTextWidths, LadderFooterTextsNeverMeetInAnyFace) {
  struct Case {
    const char* what;
    int64_t qty;
    uint8_t status;
    double rate;
  };
  const Case cases[] = {
      {"flat", 0, 0, 74},
      {"long with the day", 3, 0, 74},
      {"short with a status", -1200, scene::kDomReplay | scene::kDomTradesMissed, 1234},
  };
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  for (const SkinFont& font : skin_fonts()) {
    if (font.name == "QX Symbols") continue;
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(lib, font.data.data(), FT_Long(font.data.size()), 0, &face), 0) << font.name;
    scene::set_text_advances(ascii_advances(skin_font_definitions(font.name, "")));
    std::vector<PenAdvances> seen;
    for (const Case& c : cases) {
      for (float w = 200; w <= 900; w += 1) {
        // One visible row: the footer's texts and their x places depend on the width only
        // (the same at 60 px as at 400 in every face, case and width here, compared once),
        // and drawing the ladder's other rows was four fifths of this test's time.
        scene::test::DomFixture f(w, 60);
        f.inst.tick_units = 1;
        f.snap.position_qty = c.qty;
        f.snap.position_cost = static_cast<__int128>(10'125) * c.qty;
        f.snap.status = c.status;
        f.snap.missed_trades = 12;
        f.snap.trade_rate = c.rate;
        f.frame();
        const uint32_t base = f.st.layout->footer_text_base;
        std::vector<std::pair<float, float>> spans;
        for (uint32_t k = 0; k < 4; ++k) {
          const scene::TextRun& t = f.scene.texts[base + k];
          if (t.text_len == 0 || (t.color >> 24) == 0) continue;
          const float tw = pen_width(face, f.text(base + k), t.size_px, seen);
          const float left = t.align == 0 ? t.pos[0] : t.align == 1 ? t.pos[0] - tw / 2 : t.pos[0] - tw;
          spans.emplace_back(left, left + tw);
        }
        ASSERT_FALSE(spans.empty());
        std::sort(spans.begin(), spans.end());
        const std::string at = std::string(font.name) + " " + c.what + " at " + std::to_string(w);
        EXPECT_GE(spans.front().first, 0) << at;
        // The status text is kept while its laid-out width ends within the panel; the face's
        // hinted advances measured here run up to about two pixels longer than the layout's.
        EXPECT_LE(spans.back().second, w + 2) << at;
        for (size_t k = 1; k < spans.size(); ++k)
          ASSERT_GE(spans[k].first, spans[k - 1].second + 2) << at << ": texts " << k - 1 << " and " << k << " meet";
      }
    }
    FT_Done_Face(face);
  }
  scene::set_text_advances({});
  FT_Done_FreeType(lib);
}

}  // namespace
}  // namespace qx::render
