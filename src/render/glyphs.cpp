/*
 * Fills the glyph atlas from text. ensure_text() finds or makes the style, decodes the UTF-8 and,
 * for a character not yet recorded, has add() rasterise it, pack its bitmap on a shelf and enter
 * its index in the ASCII or the hash table. A full atlas or style table is emptied only when
 * reset_allowed is set; otherwise reset_wanted is raised for the owner. A reset makes old style
 * and glyph indices void, so it raises generation and the text in hand starts over.
 */
#include "render/glyphs.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qx::render {
namespace {

[[noreturn]] void bounds_fail(const char* what, size_t i, size_t n) {
  std::fprintf(stderr, "qx-render: %s index %zu out of bounds (size %zu)\n", what, i, n);
  std::abort();
}

uint32_t f32_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

class FreeTypeSource final : public GlyphSource {
 public:
  // The definitions are copied because FreeType reads a memory face from the caller's buffer:
  // defs_ shares ownership of those bytes for as long as the faces are open.
  explicit FreeTypeSource(const FontDefinitions& defs) : defs_(defs) {
    if (FT_Init_FreeType(&lib_) != 0) lib_ = nullptr;
  }
  ~FreeTypeSource() override {
    // Faces go before the library they belong to; defs_, with their bytes, is destroyed only after
    // this body.
    for (auto& f : faces_) FT_Done_Face(f.second);
    if (lib_) FT_Done_FreeType(lib_);
  }

  RasterGlyph raster(uint32_t cp, float size_px, uint8_t face) override {
    RasterGlyph g;
    if (!lib_) return g;
    // The family's faces in order, then the other family's as a last resort.
    const auto& first = face == 1 ? defs_.monospace : defs_.proportional;
    const auto& second = face == 1 ? defs_.proportional : defs_.monospace;
    FT_Face ft = nullptr;
    for (const auto* list : {&first, &second}) {
      for (const std::string& key : *list) {
        FT_Face f = open(key);
        if (f && FT_Get_Char_Index(f, cp) != 0) {
          ft = f;
          break;
        }
      }
      if (ft) break;
    }
    // No face has the character: the family's first face draws its missing-glyph shape, and the
    // result still counts as found.
    if (!ft && !first.empty()) ft = open(first.front());
    if (!ft) return g;
    // FreeType takes sizes in 1/64 point, and at 72 dpi a point is a pixel: 13.5 px is passed as
    // 864.
    if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(size_px * 64.0f)), 72, 72) != 0) return g;
    if (FT_Load_Char(ft, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) return g;
    const FT_GlyphSlot s = ft->glyph;
    const float ascender = static_cast<float>(ft->size->metrics.ascender) / 64.0f;
    g.found = true;
    g.line_height = static_cast<float>(ft->size->metrics.height) / 64.0f;
    g.advance = static_cast<float>(s->advance.x) / 64.0f;
    g.offset_x = static_cast<float>(s->bitmap_left);
    // bitmap_top counts up from the baseline, offset_y down from the top of the line: an ascender
    // of 15 and a top of 11 give 4.
    g.offset_y = ascender - static_cast<float>(s->bitmap_top);
    g.w = s->bitmap.width;
    g.h = s->bitmap.rows;
    g.coverage.resize(size_t{g.w} * g.h);
    // Copied row by row, since FreeType's rows may be padded (pitch) while coverage is packed at w
    // bytes a row.
    for (uint32_t y = 0; y < g.h; ++y) {
      std::memcpy(g.coverage.data() + size_t{y} * g.w, s->bitmap.buffer + static_cast<ptrdiff_t>(y) * s->bitmap.pitch,
                  g.w);
    }
    return g;
  }

 private:
  // Opens a face on first use and keeps it for later characters. Null when the key is unknown, has
  // no bytes or FreeType refuses them.
  FT_Face open(const std::string& key) {
    for (auto& f : faces_)
      if (f.first == key) return f.second;
    for (const auto& [name, data] : defs_.fonts) {
      if (name != key || !data) continue;
      FT_Face f = nullptr;
      if (FT_New_Memory_Face(lib_, data->data(), static_cast<FT_Long>(data->size()), 0, &f) != 0) return nullptr;
      faces_.emplace_back(key, f);
      return f;
    }
    return nullptr;
  }

  FontDefinitions defs_;
  FT_Library lib_ = nullptr;
  std::vector<std::pair<std::string, FT_Face>> faces_;
};

std::shared_ptr<const std::vector<uint8_t>> read_file(const char* path) {
  // One read of the whole file rather than a character at a time: the faces are read at
  // every start and every change of theme.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return nullptr;
  const std::streamoff size = f.tellg();
  if (size < 0) return nullptr;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  f.seekg(0);
  if (!f.read(reinterpret_cast<char*>(bytes.data()), size)) return nullptr;
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

}  // namespace

bool FontDefinitions::operator==(const FontDefinitions& o) const {
  if (proportional != o.proportional || monospace != o.monospace || fonts.size() != o.fonts.size()) return false;
  for (size_t i = 0; i < fonts.size(); ++i) {
    const auto& [an, ad] = fonts[i];
    const auto& [bn, bd] = o.fonts[i];
    // Two definitions sharing one buffer are equal by pointer; only separate buffers are compared
    // byte by byte.
    if (an != bn || bool(ad) != bool(bd) || (ad && ad != bd && *ad != *bd)) return false;
  }
  return true;
}

std::unique_ptr<GlyphSource> freetype_glyph_source(const FontDefinitions& defs) {
  return std::make_unique<FreeTypeSource>(defs);
}

FontDefinitions default_font_definitions() {
  FontDefinitions d;
  // An unreadable file leaves an entry with null bytes, which open() passes over.
  d.fonts.emplace_back("DejaVu Sans", read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  d.fonts.emplace_back("DejaVu Sans Mono", read_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
  d.proportional = {"DejaVu Sans"};
  d.monospace = {"DejaVu Sans Mono"};
  return d;
}

// Needs i < len. Bytes E2 82 AC give 0x2, then 0x82, then 0x20AC with a length of 3. A stray,
// cut-off or broken sequence gives U+FFFD with a length of 1, so the caller still moves on and
// tries again at the next byte.
std::pair<uint32_t, uint32_t> glyph_decode(const uint8_t* t, uint32_t i, uint32_t len) {
  const uint32_t b0 = t[i];
  if (b0 < 0x80) return {b0, 1};
  if (b0 >= 0xF8 || b0 < 0xC0) return {0xFFFD, 1};
  uint32_t n, cp;
  if (b0 >= 0xF0) {
    n = 4;
    cp = b0 & 0x07;
  } else if (b0 >= 0xE0) {
    n = 3;
    cp = b0 & 0x0F;
  } else {
    n = 2;
    cp = b0 & 0x1F;
  }
  if (i + n > len) return {0xFFFD, 1};
  for (uint32_t k = 1; k < n; ++k) {
    uint32_t b = t[i + k];
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp > 0x10FFFF) return {0xFFFD, 1};
  return {cp, n};
}

// source_ is declared before injected_ and so initialised first: the test sees the member, not the
// emptied parameter.
GlyphAtlas::GlyphAtlas(std::unique_ptr<GlyphSource> source)
    : source_(std::move(source)), injected_(source_ != nullptr) {
  styles.reserve(16);
  glyphs.reserve(512);
  ascii.reserve(2048);
  // The size must stay a power of two, because probing uses size - 1 as a mask.
  ext.assign(64, {0, 0});
}

void GlyphAtlas::set_fonts(const FontDefinitions& defs) {
  if (fonts_ && *fonts_ == defs) return;
  fonts_ = defs;
  // Dropping the source makes add() build one from the new fonts; an injected source stays. Glyphs
  // already in the atlas remain as drawn until reset().
  if (!injected_) source_.reset();
}

void GlyphAtlas::mark_ascii(uint32_t lo, uint32_t hi) {
  if (ascii_dirty) {
    ascii_dirty = std::pair{std::min(ascii_dirty->first, lo), std::max(ascii_dirty->second, hi)};
  } else {
    ascii_dirty = std::pair{lo, hi};
  }
}

void GlyphAtlas::reset() {
  generation += 1;
  styles.clear();
  glyphs.clear();
  ascii.clear();
  ext.assign(64, {0, 0});
  ext_used = 0;
  if (!pixels.empty()) {
    // Only rows that shelves have reached can hold pixels: a shelf at 100 with height 20 means
    // clearing 120 rows.
    uint32_t rows = std::min(shelf_y_ + shelf_h_, kAtlasSide);
    std::memset(pixels.data(), 0, size_t{rows} * kAtlasSide);
  }
  shelf_x_ = shelf_y_ = shelf_h_ = 0;
  cache_face_ = 255;
  ascii_dirty.reset();
  pixel_dirty.reset();
  ext_changed = true;
  reset_wanted = false;
  // Permission is used up by one reset, so a text that does not fit an empty atlas cannot reset it
  // over and over.
  reset_allowed = false;
}

std::optional<uint32_t> GlyphAtlas::style_index(float size_px, uint8_t face) {
  // Written as a negated test so that NaN is refused too.
  if (!(size_px > 0) || size_px > 512) return std::nullopt;
  const uint32_t bits = f32_bits(size_px);
  for (uint32_t i = 0; i < styles.size(); ++i) {
    if (styles[i].size_bits == bits && styles[i].font == face) {
      cache_bits_ = bits;
      cache_face_ = face;
      cache_index_ = i;
      return i;
    }
  }
  if (styles.size() >= kMaxStyles) {
    if (!reset_allowed) {
      reset_wanted = true;
      return std::nullopt;
    }
    reset();
  }
  const uint32_t idx = static_cast<uint32_t>(styles.size());
  styles.push_back({bits, face, 0, 0});
  // Each style owns 128 slots in order: 'A' (65) in style 3 is at 3 * 128 + 65 = 449. Zero means
  // not added yet.
  ascii.resize(ascii.size() + 128, 0);
  mark_ascii(idx * 128, idx * 128 + 128);
  cache_bits_ = bits;
  cache_face_ = face;
  cache_index_ = idx;
  return idx;
}

bool GlyphAtlas::known(uint32_t style, uint32_t cp) const {
  if (cp < 128) return ascii[style * 128 + cp] != 0;
  // The code point takes the low 21 bits and the style those above; adding 1 keeps 0 free to mark
  // an empty slot. Styles stay below 1024, so the key fits in 32 bits.
  const uint32_t key = ((style << 21) | cp) + 1;
  const uint32_t mask = static_cast<uint32_t>(ext.size()) - 1;
  for (uint32_t k = 0, s = ext_hash(key) & mask; k <= mask; ++k, s = (s + 1) & mask) {
    if (ext[s].first == 0) return false;
    if (ext[s].first == key) return ext[s].second != 0;
  }
  return false;
}

// The key must be absent and a slot free: the loop stops only at an empty one.
void GlyphAtlas::ext_insert(uint32_t key, uint32_t value) {
  const uint32_t mask = static_cast<uint32_t>(ext.size()) - 1;
  uint32_t s = ext_hash(key) & mask;
  while (ext[s].first != 0) s = (s + 1) & mask;
  ext[s] = {key, value};
}

bool GlyphAtlas::add(uint32_t style, uint32_t cp) {
  if (!source_) source_ = freetype_glyph_source(fonts_ ? *fonts_ : default_font_definitions());
  // Surrogates and values out of range are drawn as U+FFFD but recorded under their own cp, so
  // known() finds them next time.
  const uint32_t ch = (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ? 0xFFFD : cp;
  float size;
  std::memcpy(&size, &styles[style].size_bits, 4);
  RasterGlyph r = source_->raster(ch, size, static_cast<uint8_t>(styles[style].font));
  GlyphInfo g{};
  uint32_t w = 0, h = 0;
  if (r.found) {
    g.off_x = std::round(r.pos_x + r.offset_x);
    // Moves the origin from the line's top to its centre: an offset of 4 in a 20 px line becomes
    // -6.
    g.off_y = r.pos_y + r.offset_y - r.line_height / 2;
    g.advance = r.advance;
    w = r.w;
    h = r.h;
  }
  if (w > 0 && h > 0) {
    bool full = w > kAtlasSide || h > kAtlasSide;
    // At x = 2040 a glyph 10 wide would end at 2050, past 2048, so it opens a new shelf below the
    // tallest glyph of this one, with one empty row between.
    if (!full && shelf_x_ + w > kAtlasSide) {
      shelf_y_ = shelf_y_ + shelf_h_ + 1;
      shelf_x_ = 0;
      shelf_h_ = 0;
    }
    full = full || shelf_y_ + h > kAtlasSide;
    if (full) {
      // After a reset the style number is void, so nothing is recorded and the caller starts
      // again. Without permission the glyph is still recorded with its advance but no bitmap, so
      // the text keeps its width and the glyph is not rasterised again before a reset.
      if (reset_allowed) {
        reset();
        return false;
      }
      reset_wanted = true;
      w = h = 0;
    } else {
      const uint32_t x = shelf_x_, y = shelf_y_;
      shelf_x_ = x + w + 1;
      shelf_h_ = std::max(shelf_h_, h);
      if (pixels.empty()) pixels.assign(size_t{kAtlasSide} * kAtlasSide, 0);
      for (uint32_t j = 0; j < h; ++j) {
        std::memcpy(pixels.data() + size_t{y + j} * kAtlasSide + x, r.coverage.data() + size_t{j} * w, w);
      }
      auto& d = pixel_dirty;
      d = d ? std::array<uint32_t, 4>{std::min((*d)[0], x), std::min((*d)[1], y), std::max((*d)[2], x + w),
                                      std::max((*d)[3], y + h)}
            : std::array<uint32_t, 4>{x, y, x + w, y + h};
      g.atlas = x | (y << 16);
      g.size = w | (h << 16);
    }
  }
  glyphs.push_back(g);
  glyphs_added += 1;
  // The size after the push is index + 1, which leaves 0 to mean absent in both tables.
  const uint32_t value = static_cast<uint32_t>(glyphs.size());
  if (cp < 128) {
    const uint32_t at = style * 128 + cp;
    if (at >= ascii.size()) bounds_fail("ascii", at, ascii.size());
    ascii[at] = value;
    mark_ascii(at, at + 1);
  } else {
    // With 64 slots and 32 used, 64 < 66 doubles the table to 128. Entries are inserted anew
    // because their slots depend on the mask.
    if (ext.size() < 2 * (size_t{ext_used} + 1)) {
      // Keep the table at most half full so probes stay short.
      std::vector<std::pair<uint32_t, uint32_t>> old = std::move(ext);
      ext.assign(old.size() * 2, {0, 0});
      for (const auto& e : old)
        if (e.first != 0) ext_insert(e.first, e.second);
    }
    ext_insert(((style << 21) | cp) + 1, value);
    ext_used += 1;
    ext_changed = true;
  }
  return true;
}

void GlyphAtlas::ensure_text(std::string_view text, float size_px, uint8_t face) {
  const auto* t = reinterpret_cast<const uint8_t*>(text.data());
  const uint32_t len = static_cast<uint32_t>(text.size());
restart:
  std::optional<uint32_t> st;
  // Consecutive texts in one style skip the search through styles.
  if (cache_face_ == face && cache_bits_ == f32_bits(size_px) && cache_index_ < styles.size()) {
    st = cache_index_;
  } else {
    st = style_index(size_px, face);
  }
  if (!st) return;
  for (uint32_t i = 0; i < len;) {
    auto [cp, n] = glyph_decode(t, i, len);
    if (!known(*st, cp)) {
      uint64_t gen = generation;
      // A reset has emptied the tables, including glyphs this text added earlier, so decoding
      // restarts at the first byte with a new style.
      if (!add(*st, cp) || gen != generation) goto restart;
    }
    i += n;
  }
}

}  // namespace qx::render
