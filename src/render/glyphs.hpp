#pragma once
// The glyph atlas: every (size, face, character) that panel text uses,
// rasterised once and shelf-packed into one 2048 x 2048 coverage texture, with
// the style, glyph, ASCII and hash tables the text shaders read.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::render {

inline constexpr uint32_t kAtlasSide = 2048;
inline constexpr uint32_t kMaxStyles = 1024;
inline constexpr uint32_t kMaxTextRun = 1024;  // bytes of one run laid out

// Shader-facing style record.
struct GlyphStyle {
  uint32_t size_bits;  // f32 bits of the font size in pixels
  uint32_t font;       // 0 proportional, 1 monospaced
  uint32_t p0, p1;
};
static_assert(sizeof(GlyphStyle) == 16);

// Shader-facing glyph record.
struct GlyphInfo {
  uint32_t atlas;  // x | y << 16
  uint32_t size;   // w | h << 16; 0 without a bitmap
  float off_x;     // bitmap left relative to the pen (whole pixels)
  float off_y;     // bitmap top relative to the line box centre
  float advance;
  uint32_t p0, p1, p2;
};
static_assert(sizeof(GlyphInfo) == 32);

// One rasterised character as a font system gives it.
struct RasterGlyph {
  bool found = false;  // false: zero metrics, no bitmap
  float pos_x = 0, pos_y = 0, advance = 0, line_height = 0, offset_x = 0, offset_y = 0;
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> coverage;  // w * h bytes
};

// Named font files and the two families' face lists, first face first.
struct FontDefinitions {
  std::vector<std::pair<std::string, std::shared_ptr<const std::vector<uint8_t>>>> fonts;
  std::vector<std::string> proportional;
  std::vector<std::string> monospace;
  // Equal names, family lists and font bytes.
  bool operator==(const FontDefinitions& o) const;
};

// Rasterises single characters; the atlas owns one.
class GlyphSource {
 public:
  virtual ~GlyphSource() = default;
  virtual RasterGlyph raster(uint32_t cp, float size_px, uint8_t face) = 0;
};
// A FreeType rasteriser over the definitions (falls back along the family's list).
std::unique_ptr<GlyphSource> freetype_glyph_source(const FontDefinitions& defs);
// DejaVu Sans and DejaVu Sans Mono from the system (Debian fonts-dejavu-core).
FontDefinitions default_font_definitions();

// UTF-8 decoding shared with the layout shader: (code point, bytes), U+FFFD for one bad byte.
std::pair<uint32_t, uint32_t> glyph_decode(const uint8_t* text, uint32_t i, uint32_t len);
// Hash of an ext table key, shared with the shaders.
inline uint32_t ext_hash(uint32_t key) {
  uint32_t x = key * 0x9E3779B1u;
  return x ^ (x >> 15);
}

class GlyphAtlas {
 public:
  // An atlas over a given rasteriser (tests), or over the default fonts when null.
  explicit GlyphAtlas(std::unique_ptr<GlyphSource> source = nullptr);

  // Installs new font definitions; the next glyph addition rasterises with them.
  void set_fonts(const FontDefinitions& defs);
  std::optional<uint32_t> style_index(float size_px, uint8_t face);
  // Adds every missing glyph of the text in that style.
  void ensure_text(std::string_view text, float size_px, uint8_t face);
  void reset();

  uint64_t generation = 0;
  bool reset_allowed = false;
  bool reset_wanted = false;
  uint32_t glyphs_added = 0;

  std::vector<GlyphStyle> styles;
  std::vector<GlyphInfo> glyphs;
  std::vector<uint32_t> ascii;
  std::vector<std::pair<uint32_t, uint32_t>> ext;  // (key, glyph index + 1); key 0 empty
  uint32_t ext_used = 0;
  std::vector<uint8_t> pixels;  // kAtlasSide^2 once the first bitmap is placed
  // Upload bookkeeping.
  std::optional<std::pair<uint32_t, uint32_t>> ascii_dirty;
  std::optional<std::array<uint32_t, 4>> pixel_dirty;  // x0, y0, x1, y1
  bool ext_changed = true;

 private:
  bool add(uint32_t style, uint32_t cp);  // false when the atlas reset
  bool known(uint32_t style, uint32_t cp) const;
  void ext_insert(uint32_t key, uint32_t value);
  void mark_ascii(uint32_t lo, uint32_t hi);

  std::unique_ptr<GlyphSource> source_;
  std::optional<FontDefinitions> fonts_;
  bool injected_ = false;
  uint32_t shelf_x_ = 0, shelf_y_ = 0, shelf_h_ = 0;
  uint32_t cache_bits_ = 0, cache_index_ = 0;
  uint8_t cache_face_ = 255;
};

}  // namespace qx::render
