/*
 * Checks UTF-8 decoding and the glyph atlas: packing, the limits of its tables, resets and the
 * hash table for further characters. Most atlas tests use a source with made-up bitmap sizes, so
 * exact positions can be worked out by hand; the last one goes through FreeType and the installed
 * fonts. Text enters through ensure_text, and the tests then read the atlas's public tables
 * directly.
 */
#include "render/glyphs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace qx::render {
namespace {

// Bitmaps of fixed sizes per character, so packing is predictable.
struct FakeSource : GlyphSource {
  // A character without an entry here is still reported as found, with an advance but no bitmap,
  // so it takes up style and glyph entries without filling the atlas.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> sizes;
  RasterGlyph raster(uint32_t cp, float size_px, uint8_t face) override {
    RasterGlyph g;
    g.found = true;
    g.advance = size_px / 2;
    g.line_height = size_px;
    g.offset_y = 1;
    auto it = sizes.find(cp);
    if (it != sizes.end()) {
      g.w = it->second.first;
      g.h = it->second.second;
      g.coverage.assign(size_t{g.w} * g.h, 200);
    }
    return g;
  }
};

TEST(GlyphDecode, MatchesTheLayoutRule) {
  struct Case {
    std::string bytes;
    std::vector<uint32_t> cps;
  };
  // The first literal is split because a hex escape swallows every hex digit after it, and b is
  // one. A sequence cut short gives one U+FFFD per byte, not one for the whole.
  const Case cases[] = {
      {"a\xC3\xA9"
       "b",
       {'a', 0xE9, 'b'}},
      {"ab\xE2\x82", {'a', 'b', 0xFFFD, 0xFFFD}},
      {"\x80\xFF", {0xFFFD, 0xFFFD}},
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // above U+10FFFF
      {"\xC0\x81", {1}},                                       // overlong forms are taken as decoded
      {"\xE2\x82\xAC", {0x20AC}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> got;
    const auto* t = reinterpret_cast<const uint8_t*>(c.bytes.data());
    for (uint32_t i = 0; i < c.bytes.size();) {
      auto [cp, n] = glyph_decode(t, i, uint32_t(c.bytes.size()));
      got.push_back(cp);
      i += n;
    }
    EXPECT_EQ(got, c.cps) << c.bytes;
  }
}

// A is 10 wide, so B starts at x 11, one pixel further on. C is too wide for the rest of that
// shelf and opens a new one at y 13, below A's 12 rows and a gap. Positions and sizes hold x or
// width in the low 16 bits, y or height in the high ones.
TEST(GlyphAtlas, ShelfPacking) {
  auto src = std::make_unique<FakeSource>();
  src->sizes = {{'A', {10, 12}}, {'B', {8, 9}}, {'C', {2040, 5}}};
  GlyphAtlas a(std::move(src));
  a.ensure_text("AB", 12, 0);
  ASSERT_EQ(a.glyphs.size(), 2u);
  EXPECT_EQ(a.glyphs[0].atlas, 0u);
  EXPECT_EQ(a.glyphs[1].atlas, 11u);
  EXPECT_EQ(a.glyphs[0].size, 10u | (12u << 16));
  a.ensure_text("C", 12, 0);
  EXPECT_EQ(a.glyphs[2].atlas, 13u << 16);
  EXPECT_EQ(a.pixels[13 * kAtlasSide + 5], 200);
  // C covers rows 13 to 17, so the changed area ends at 18.
  EXPECT_EQ(a.pixel_dirty->at(3), 18u);
  EXPECT_EQ(a.glyphs[0].off_y, 1 - 6.0f);
  // Known glyphs are not added twice.
  a.ensure_text("ABC", 12, 0);
  EXPECT_EQ(a.glyphs_added, 3u);
}

TEST(GlyphAtlas, StylesAndResets) {
  GlyphAtlas a(std::make_unique<FakeSource>());
  EXPECT_FALSE(a.style_index(600, 0));
  EXPECT_FALSE(a.style_index(std::nanf(""), 0));
  EXPECT_FALSE(a.style_index(0, 0));
  EXPECT_TRUE(a.style_index(512, 0));
  // Adds 1023 sizes from 0.5 to 511.5 to the one above, which fills the table at 1024. The next
  // new size, 500.125, is refused and only asks for a reset.
  for (int k = 1; k < 1024; ++k) ASSERT_TRUE(a.style_index(float(k) * 0.5f, 1));
  EXPECT_EQ(a.styles.size(), 1024u);
  EXPECT_FALSE(a.style_index(2000.5f / 4, 0));
  EXPECT_TRUE(a.reset_wanted);
  a.reset_allowed = true;
  a.ensure_text("x", 2000.5f / 4, 0);
  EXPECT_EQ(a.generation, 1u);
  EXPECT_EQ(a.styles.size(), 1u);
  EXPECT_EQ(a.glyphs.size(), 1u);
  // The permission is used up by one reset; a further one has to be allowed again.
  EXPECT_FALSE(a.reset_allowed);
}

TEST(GlyphAtlas, ExtTableDoublesBeforeItIsHalfFull) {
  GlyphAtlas a(std::make_unique<FakeSource>());
  std::string text;
  for (uint32_t cp = 0x400; cp < 0x400 + 32; ++cp) {
    text += char(0xC0 | (cp >> 6));
    text += char(0x80 | (cp & 0x3F));
  }
  // 32 keys fill exactly half of 64 slots, which is still accepted; the next key doubles the
  // table.
  a.ensure_text(text, 10, 0);
  EXPECT_EQ(a.ext_used, 32u);
  EXPECT_EQ(a.ext.size(), 64u);
  a.ensure_text("\xD1\xA0", 10, 0);  // the 33rd key
  EXPECT_EQ(a.ext.size(), 128u);
  // Every key is still found by the probe rule the shader uses.
  for (uint32_t cp = 0x400; cp <= 0x460; ++cp) {
    // Keys are the code point plus 1, so that 0 can mark an empty slot. The probe steps forward
    // and wraps with the mask; it ends for absent characters because empty slots remain.
    uint32_t key = cp + 1, mask = uint32_t(a.ext.size() - 1), s = ext_hash(key) & mask;
    while (a.ext[s].first != 0 && a.ext[s].first != key) s = (s + 1) & mask;
    EXPECT_EQ(a.ext[s].first != 0, cp < 0x420 || cp == 0x460) << cp;
  }
}

// A takes the full width and 2000 rows, leaving no room for B's 100. B still gets an entry with
// size 0 and its advance of 12 / 2 = 6, so text keeps its spacing while no reset is allowed.
TEST(GlyphAtlas, FullAtlasWithoutPermissionKeepsSpacing) {
  auto src = std::make_unique<FakeSource>();
  src->sizes = {{'A', {2048, 2000}}, {'B', {100, 100}}};
  GlyphAtlas a(std::move(src));
  a.ensure_text("AB", 12, 0);
  EXPECT_TRUE(a.reset_wanted);
  EXPECT_EQ(a.glyphs[1].size, 0u);
  EXPECT_EQ(a.glyphs[1].advance, 6.0f);
  EXPECT_EQ(a.generation, 0u);
}

TEST(GlyphAtlas, FreeTypeRastersTheDefaultFaces) {
  FontDefinitions d = default_font_definitions();
  for (const auto& f : d.fonts) ASSERT_TRUE(f.second) << f.first << ": install the Debian package fonts-dejavu-core";
  GlyphAtlas a;
  a.ensure_text("Ag\xE2\x88\x9E", 16, 0);
  a.ensure_text("0", 16, 1);
  ASSERT_EQ(a.glyphs.size(), 4u);
  EXPECT_GT(a.glyphs[0].size & 0xFFFF, 4u);
  EXPECT_GT(a.glyphs[2].advance, 0.0f);                 // the infinity sign exists in DejaVu Sans
  // 16 * 0.602 is 9.632, so a whole-pixel advance of 10 is within the tolerance and 9 is not.
  EXPECT_NEAR(a.glyphs[3].advance, 16 * 0.602f, 0.5f);  // hinted advances are whole pixels
}

}  // namespace
}  // namespace qx::render
