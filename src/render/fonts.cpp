/*
 * Links the interface fonts into the program's read-only data and builds font definitions from
 * them. Assembler labels mark where each file starts and ends, the C declarations make them
 * visible to C++, and two static tables pair them with family names. skin_font_definitions()
 * starts from the default fonts, copies in the chosen faces and orders the family lists;
 * ascii_advances() measures the proportional family of such definitions through a FreeType source.
 */
#include "render/fonts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

// The font files are linked in as read-only data; QX_FONT_DIR names their folder.
#define QX_STR2(x) #x
// The second step lets QX_FONT_DIR expand first; applying # directly would give the text
// "QX_FONT_DIR" instead of the folder.
#define QX_STR(x) QX_STR2(x)
// .incbin copies the file's bytes between the two labels, and .previous returns to the section the
// compiler was writing, so that the code after it does not land in .rodata.
#define QX_EMBED(sym, file)                                       \
  __asm__(".section .rodata\n.balign 16\n.global " #sym "\n" #sym \
          ":\n.incbin \"" QX_STR(QX_FONT_DIR) "/" file "\"\n.global " #sym "_end\n" #sym "_end:\n.previous\n")
QX_EMBED(qx_font_manrope, "Manrope.ttf");
QX_EMBED(qx_font_jetbrains, "JetBrainsMono.ttf");
QX_EMBED(qx_font_dmsans, "DMSans.ttf");
QX_EMBED(qx_font_dmmono, "DMMono.ttf");
QX_EMBED(qx_font_plexsans, "IBMPlexSans.ttf");
QX_EMBED(qx_font_plexmono, "IBMPlexMono.ttf");
QX_EMBED(qx_font_grotesk, "SpaceGrotesk.ttf");
QX_EMBED(qx_font_outfit, "Outfit.ttf");
QX_EMBED(qx_font_sora, "Sora.ttf");
QX_EMBED(qx_font_fira, "FiraCode.ttf");
QX_EMBED(qx_font_symbols, "QXSymbols.ttf");
QX_EMBED(qx_font_manrope_bold, "ManropeBold.ttf");
QX_EMBED(qx_font_dmsans_bold, "DMSansBold.ttf");
QX_EMBED(qx_font_plexsans_bold, "IBMPlexSansBold.ttf");
QX_EMBED(qx_font_grotesk_bold, "SpaceGroteskBold.ttf");
QX_EMBED(qx_font_outfit_bold, "OutfitBold.ttf");
QX_EMBED(qx_font_sora_bold, "SoraBold.ttf");
QX_EMBED(qx_font_dejavu_bold, "DejaVuSansBold.ttf");

extern "C" {
// Declared as arrays, so that a name stands for the label's address; C linkage keeps the names
// unmangled to match the assembler's.
#define QX_DECL(sym) extern const uint8_t sym[], sym##_end[];
QX_DECL(qx_font_manrope)
QX_DECL(qx_font_jetbrains)
QX_DECL(qx_font_dmsans)
QX_DECL(qx_font_dmmono)
QX_DECL(qx_font_plexsans)
QX_DECL(qx_font_plexmono)
QX_DECL(qx_font_grotesk)
QX_DECL(qx_font_outfit)
QX_DECL(qx_font_sora)
QX_DECL(qx_font_fira)
QX_DECL(qx_font_symbols)
QX_DECL(qx_font_manrope_bold)
QX_DECL(qx_font_dmsans_bold)
QX_DECL(qx_font_plexsans_bold)
QX_DECL(qx_font_grotesk_bold)
QX_DECL(qx_font_outfit_bold)
QX_DECL(qx_font_sora_bold)
QX_DECL(qx_font_dejavu_bold)
}

namespace qx::render {
namespace {

// The size is the distance between the two labels, so a replaced font file needs no change here.
#define QX_FONT(name, sym)                                                    \
  SkinFont {                                                                  \
    name, std::span<const uint8_t>(sym, static_cast<size_t>(sym##_end - sym)) \
  }

// The symbol face must stay last: skin_font_definitions() takes it with back().
const std::array<SkinFont, 11>& table() {
  static const std::array<SkinFont, 11> fonts = {
      QX_FONT("Manrope", qx_font_manrope),
      QX_FONT("JetBrains Mono", qx_font_jetbrains),
      QX_FONT("DM Sans", qx_font_dmsans),
      QX_FONT("DM Mono", qx_font_dmmono),
      QX_FONT("IBM Plex Sans", qx_font_plexsans),
      QX_FONT("IBM Plex Mono", qx_font_plexmono),
      QX_FONT("Space Grotesk", qx_font_grotesk),
      QX_FONT("Outfit", qx_font_outfit),
      QX_FONT("Sora", qx_font_sora),
      QX_FONT("Fira Code", qx_font_fira),
      QX_FONT("QX Symbols", qx_font_symbols),
  };
  return fonts;
}

// Named by the family they make bold.
const std::array<SkinFont, 7>& bold_table() {
  static const std::array<SkinFont, 7> fonts = {
      QX_FONT("Manrope", qx_font_manrope_bold),        QX_FONT("DM Sans", qx_font_dmsans_bold),
      QX_FONT("IBM Plex Sans", qx_font_plexsans_bold), QX_FONT("Space Grotesk", qx_font_grotesk_bold),
      QX_FONT("Outfit", qx_font_outfit_bold),          QX_FONT("Sora", qx_font_sora_bold),
      QX_FONT("DejaVu Sans", qx_font_dejavu_bold),
  };
  return fonts;
}

// Matches the exact name, case included. The pointer leads into the static table, so it stays
// valid after the call.
const SkinFont* find(std::string_view name) {
  for (const SkinFont& f : table())
    if (f.name == name) return &f;
  return nullptr;
}

// Copies the face's bytes into the definitions under a prefixed key, "qx-skin-Sora" for "Sora",
// and returns that key for the family lists. A key already present is not added again, as when
// both families name the same face.
std::string register_face(FontDefinitions& d, const SkinFont& f) {
  std::string key = "qx-skin-" + std::string(f.name);
  const bool present = std::any_of(d.fonts.begin(), d.fonts.end(), [&](const auto& e) { return e.first == key; });
  if (!present) d.fonts.emplace_back(key, std::make_shared<const std::vector<uint8_t>>(f.data.begin(), f.data.end()));
  return key;
}

}  // namespace

std::span<const SkinFont> skin_fonts() {
  return table();
}

std::span<const SkinFont> skin_bold_fonts() {
  return bold_table();
}

const SkinFont* skin_bold_font(std::string_view family) {
  for (const SkinFont& f : bold_table())
    if (f.name == family) return &f;
  return nullptr;
}

FontDefinitions skin_font_definitions(std::string_view proportional, std::string_view monospace) {
  FontDefinitions d = default_font_definitions();
  const std::pair<std::string_view, std::vector<std::string>*> families[2] = {{proportional, &d.proportional},
                                                                              {monospace, &d.monospace}};
  for (const auto& [name, list] : families) {
    const SkinFont* f = find(name);
    // An unknown or empty name leaves that family's list at its defaults.
    if (!f) continue;
    std::string key = register_face(d, *f);
    std::erase(*list, key);
    list->insert(list->begin(), key);
  }
  // The symbol face serves only what no other face of the family has.
  std::string sym = register_face(d, table().back());
  // Erasing first moves the symbol face to the end even if it was also the chosen one. With
  // "Manrope" and an unknown monospace name, the proportional list ends as qx-skin-Manrope, DejaVu
  // Sans, qx-skin-QX Symbols, and the monospace list as DejaVu Sans Mono, qx-skin-QX Symbols.
  for (auto* list : {&d.proportional, &d.monospace}) {
    std::erase(*list, sym);
    list->push_back(sym);
  }
  return d;
}

std::array<uint16_t, 95> ascii_advances(const FontDefinitions& defs) {
  // Measured at a large size, where the whole-pixel advances are within 1/400 em of the design;
  // rounded up so that an estimate never falls short of the drawn text.
  constexpr float kSize = 200;
  std::array<uint16_t, 95> out{};
  const std::unique_ptr<GlyphSource> src = freetype_glyph_source(defs);
  for (uint32_t c = 0x20; c <= 0x7E; ++c) {
    const RasterGlyph g = src->raster(c, kSize, 0);
    // One failure gives up the whole table, so a caller gets either 95 measured widths or all
    // zeros, not a mix.
    if (!g.found) return {};
    // An advance of 125 px at 200 px is 0.625 em, stored as 6250. The lower bound of 1 keeps a
    // measured character apart from the all-zero result, and the upper one keeps the value within
    // 16 bits.
    const float em = std::ceil(g.advance / kSize * 10000.0f);
    out[c - 0x20] = static_cast<uint16_t>(std::clamp(em, 1.0f, 65535.0f));
  }
  return out;
}

}  // namespace qx::render
