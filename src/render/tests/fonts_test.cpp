#include "render/fonts.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <filesystem>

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
  EXPECT_EQ(licences, 10);  // QX Symbols is Fira Code's
}

}  // namespace
}  // namespace qx::render
