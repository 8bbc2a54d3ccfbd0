/*
 * Checks how a theme becomes a ChartStyle and how text and fill colours are picked for contrast.
 * Most tests build a style with chart_style_from_theme and compare its fields, or its raw 32-bit
 * words, with fixed colours. The highlight and readable-text functions are also compared with a
 * second implementation in namespace ref, over a repeatable run of pseudo-random inputs. Colours
 * come in two forms: plain 0xRRGGBB numbers for themes and color_contrast_ratio, and Rgba words
 * with alpha in the top byte and red in the lowest. The memo test needs its calls in a set order
 * on fresh threads, because remembered entries change later answers.
 */
#include "scene/style.hpp"
#include "scene/nav/quad_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace qx::scene {
namespace {

// Reads the style as an array of 4-byte words, so word 6 is bytes 24 to 27. The copy through
// memcpy gives the raw bits whatever the field's type is, without breaking the aliasing rules. The
// index must stay inside the struct.
uint32_t word(const ChartStyle& s, int w) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(&s) + 4 * w, 4);
  return v;
}

const Theme& theme(const char* id) {
  const Theme* t = theme_by_name(id);
  EXPECT_NE(t, nullptr) << id;
  return *t;
}

// Names match byte for byte: a capital, a trailing space or an extra letter gives null. The totals
// of two light themes and one heat theme, with the names checked at the end, also pin which themes
// carry each flag, so a new built-in theme with either flag changes this test.
TEST(Themes, LookupIsExact) {
  EXPECT_EQ(theme_by_name("midnight")->display_name, "Midnight Pro");
  for (const char* bad : {"Midnight", "midnight ", "custom", "", "neonx"}) EXPECT_EQ(theme_by_name(bad), nullptr);
  int light = 0, heat = 0;
  for (const Theme& t : builtin_themes()) {
    light += t.light;
    heat += t.heat_by_default;
  }
  EXPECT_EQ(light, 2);
  EXPECT_EQ(heat, 1);
  EXPECT_TRUE(theme("paper").light && theme("daylight").light && theme("neon").heat_by_default);
}

TEST(Colours, ContrastRatio) {
  // Equal colours give exactly 1 because both halves of the quotient are the same number. Black
  // and white give the upper limit, (1 + 0.05) / (0 + 0.05) = 21.
  EXPECT_DOUBLE_EQ(color_contrast_ratio(0x123456, 0x123456), 1.0);
  EXPECT_NEAR(color_contrast_ratio(0x000000, 0xFFFFFF), 21.0, 1e-12);
  EXPECT_NEAR(color_contrast_ratio(0x10141C, 0x0072B2), 3.56, 0.01);
  EXPECT_NEAR(color_contrast_ratio(0x000000, 0x0072B2), 4.05, 0.01);
  EXPECT_NEAR(color_contrast_ratio(0x252B36, 0x0072B2), 2.74, 0.01);
  EXPECT_NEAR(color_contrast_ratio(0xFFFFFF, 0x0072B2), 5.2, 0.02);
}

// The sell colour is the same on all five panels, while the buy blue is the darker one on four of
// them and the lighter one on arctic. Both soft candle colours must be zero in this mode.
TEST(Colours, ColourBlindBuyDependsOnThePanel) {
  struct Case {
    const char* id;
    Rgba buy;
  };
  for (Case c : {Case{"midnight", rgba_from_rgb(0x0072B2)},
                 {"carbon", rgba_from_rgb(0x0072B2)},
                 {"daylight", rgba_from_rgb(0x0072B2)},
                 {"paper", rgba_from_rgb(0x0072B2)},
                 {"arctic", rgba_from_rgb(0x56B4E9)}}) {
    ChartStyle s = chart_style_from_theme(theme(c.id), true);
    EXPECT_EQ(s.up, c.buy) << c.id;
    EXPECT_EQ(s.down, rgba_from_rgb(0xD55E00)) << c.id;
    EXPECT_EQ(s.soft_up, 0u);
    EXPECT_EQ(s.soft_down, 0u);
  }
}

TEST(Colours, LightThemeCandlesAreHandPickedOutsideColourBlindMode) {
  ChartStyle s = chart_style_from_theme(theme("daylight"), false);
  EXPECT_EQ(s.shades.up_soft, rgba_from_rgb(0x7ED3C0));
  EXPECT_EQ(s.shades.up, rgba_from_rgb(0x14A58A));
  EXPECT_EQ(s.shades.up_strong, rgba_from_rgb(0x0A5F4E));
  EXPECT_EQ(s.soft_up, rgba_from_rgb(0x2DB58C));
  EXPECT_EQ(s.soft_down, rgba_from_rgb(0xE8665F));
  // Colour-blind blue on a light panel: soft 55% toward white, strong 45% toward black.
  ChartStyle cb = chart_style_from_theme(theme("daylight"), true);
  // Worked for the green byte 0x72 = 114: soft is 114 + 0.55 x 141 = 191.55, rounded to 192 =
  // 0xC0, and strong is 114 x 0.55 = 62.7, rounded to 63 = 0x3F.
  EXPECT_EQ(cb.shades.up_soft, rgba_from_rgb(0x8CC0DC));
  EXPECT_EQ(cb.shades.up, rgba_from_rgb(0x0072B2));
  EXPECT_EQ(cb.shades.up_strong, rgba_from_rgb(0x003F62));
  // Dark: soft 50% toward black, strong 72% toward white (#26C6A0).
  ChartStyle m = chart_style_from_theme(theme("midnight"), false);
  EXPECT_EQ(m.shades.up_soft, rgba_from_rgb(0x136350));  // 19 99 80 (halves away from zero)
  // Red byte 0x26 = 38: 38 + 0.72 x 217 = 194.24, which rounds to 194 = 0xC2.
  EXPECT_EQ(m.shades.up_strong, rgba_from_rgb(0xC2EFE4));
  EXPECT_EQ(m.shades.light, 0u);
  for (const Theme& t : builtin_themes()) {
    if (t.light) continue;
    ChartStyle d = chart_style_from_theme(t, false);
    // These two words must stay zero in each dark theme, so only light themes are skipped above.
    EXPECT_EQ(word(d, 47), 0u) << t.id;
    EXPECT_EQ(word(d, 48), 0u) << t.id;
  }
}

// Pins the memory layout as well as the colours: a field added, removed or moved inside the struct
// shifts the later words and fails here even if every named field still holds the right value.
// Word 26 shows the packing: alpha 31 on top, then blue 47, green C5 and red E8, the same colour
// as word 21 but mostly transparent.
TEST(Colours, StyleWordsOfMidnight) {
  const Theme& t = theme("midnight");
  ChartStyle s = chart_style_from_theme(t, false);
  struct W {
    int w;
    uint32_t v;
  };
  const W words[] = {
      {0, rgba_from_rgb(0xE69F00)},
      {1, rgba_from_rgb(0x4C8DFF)},
      {2, rgba_from_rgb(0xF0E442)},
      {5, 0xFFFFFFFFu},
      {6, rgba_from_rgb(0x10141C)},
      {8, rgba_from_rgb(0x161B25)},
      {9, rgba_from_rgb(0x26C6A0)},
      {14, rgba_from_rgb(0xF0616D)},
      {15, 1000},
      {21, rgba_from_rgb(0xE8C547)},
      {23, rgba_from_rgb(0xCC79A7)},
      {26, (31u << 24) | 0x47C5E8},
      {36, 0},
      {49, rgba_from_rgb(0xC792FF)},
      {60, (0xD9u << 24) | 0x18110D},
      {61, rgba_from_rgb(0xD9DEE7)},
      {69, 0},
  };
  for (W w : words) EXPECT_EQ(word(s, w.w), w.v) << "word " << w.w;
  // Word 37 holds a float, so its bits are copied into one rather than compared as an integer.
  float f;
  std::memcpy(&f, reinterpret_cast<const char*>(&s) + 4 * 37, 4);
  EXPECT_EQ(f, 0.7f);
  EXPECT_EQ(s.size_hot_x, 2.0f);
  EXPECT_EQ(s.radius_large, 6.0f);
  EXPECT_EQ(s.number_detail, 0);
  EXPECT_EQ(s.light, 0);
  EXPECT_EQ(chart_style_from_theme(theme("paper"), false).light, 1);
  EXPECT_EQ(chart_style_from_theme(theme("paper"), false).up_deep, rgba_from_rgb(0x0F4F28));
}

// Covers both outcomes with made-up themes. #C0C0C0 on black is far above the needed ratio and
// stays as it is. On the #808080 panel even the main text #909090 reaches only about 1.2, yet it
// is still the answer: the fallback is not itself checked for contrast.
TEST(Colours, ReadableTextReachesItsContrastOrFallsBackToText) {
  Theme keep{};
  keep.panel = keep.panel_alt = 0x000000;
  keep.text_dim = 0xC0C0C0;
  keep.text = 0xFFFFFF;
  EXPECT_EQ(chart_style_from_theme(keep, false).text_dim, rgba_from_rgb(0xC0C0C0));
  Theme fail{};
  fail.panel = fail.panel_alt = 0x808080;
  fail.text_dim = 0x888888;
  fail.text = 0x909090;
  EXPECT_EQ(chart_style_from_theme(fail, false).text_dim, rgba_from_rgb(0x909090));
  for (const Theme& t : builtin_themes()) {
    uint32_t rgb = rgb_from_rgba(chart_style_from_theme(t, false).text_dim);
    // The dim text has to read on both panel colours, so one passing ratio is not enough. The
    // conversion back to 0xRRGGBB comes first because the theme's colours are in that form.
    bool reads = color_contrast_ratio(rgb, t.panel) >= 6.6 && color_contrast_ratio(rgb, t.panel_alt) >= 6.6;
    EXPECT_TRUE(reads || rgb == t.text) << t.id;
  }
}

// The readable-text and highlight rules against a reference that follows them step by
// step: the composite in single precision (truncating after adding a half), contrast in
// double precision, the fade with 0.88 to the power k in single precision.
namespace ref {
double lin(uint32_t v) {
  const double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// Red is taken from the lowest byte and blue from the third, the byte order of Rgba words. Alpha
// is ignored, so callers have to composite a see-through colour first.
double lum(uint32_t c) {
  return 0.2126 * lin(c & 0xFF) + 0.7152 * lin((c >> 8) & 0xFF) + 0.0722 * lin((c >> 16) & 0xFF);
}
double contrast(uint32_t a, uint32_t b) {
  const double la = lum(a), lb = lum(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// A clear fill gives the background back and an opaque one the fill, both unchanged. Anything
// between gives an opaque colour: white at alpha 128 over black is 255 x 128/255 + 0.5 = 128.5 per
// channel, cut to 128. The order of the float operations matters, since a last-bit difference can
// move a channel by one and fail the exact comparison.
uint32_t composite(uint32_t bg, uint32_t fill) {
  const float a = static_cast<float>(fill >> 24) / 255.0f;
  if (a <= 0) return bg;
  if (a >= 1) return fill;
  uint32_t out = 0xFF000000u;
  for (int sh = 0; sh < 24; sh += 8) {
    const float f = static_cast<float>((fill >> sh) & 0xFF), b = static_cast<float>((bg >> sh) & 0xFF);
    out |= static_cast<uint32_t>(std::clamp(std::trunc((f - b) * a + b + 0.5f), 0.0f, 255.0f)) << sh;
  }
  return out;
}
// Keeps the wanted colour at a ratio of 5 or more against the composited background. Otherwise the
// better of white and #080808 is returned, white on a tie, even if the wanted colour would have
// beaten it.
uint32_t readable(uint32_t text, uint32_t bg, uint32_t fill) {
  const uint32_t c = composite(bg, fill);
  if (contrast(text, c) >= 5.0) return text;
  return contrast(0xFFFFFFFFu, c) >= contrast(0xFF080808u, c) ? 0xFFFFFFFFu : 0xFF080808u;
}
// Lowers the fill's alpha until the text that readable() picks reaches 5.6 on it. After eight
// failed checks the last alpha is returned unchecked, at about 0.36 of the start: 255 ends at 92.
// A clear fill returns at once, having nothing to fade.
uint32_t fade(uint32_t text, uint32_t bg, uint32_t fill) {
  const uint32_t a0 = fill >> 24;
  if (a0 == 0) return fill;
  uint32_t cur = fill;
  for (int k = 1; k <= 8; ++k) {
    if (contrast(readable(text, bg, cur), composite(bg, cur)) >= 5.6) return cur;
    // Each alpha is worked out from the starting one, not from the last rounded value, so rounding
    // errors do not add up: 255 gives 224 for k = 1.
    const float a = std::min(255.0f, std::round(std::pow(0.88f, static_cast<float>(k)) * static_cast<float>(a0)));
    cur = (fill & 0xFFFFFFu) | (static_cast<uint32_t>(a) << 24);
  }
  return cur;
}
}  // namespace ref

TEST(Colours, HighlightFillAndReadableTextFollowTheirRules) {
  // A fixed seed makes the run repeatable, so the index printed on a failure leads to the same
  // colours next time. Adding, dropping or reordering a next() call changes every case after it.
  uint32_t x = 12345;
  const auto next = [&] {
    x = x * 1664525u + 1013904223u;
    return x;
  };
  int checked = 0;
  for (int i = 0; i < 4000; ++i) {
    ChartStyle st{};
    // Highlight and background are forced opaque, while the text and overlay drawn further down
    // keep a random alpha.
    st.highlight = next() | 0xFF000000u;
    st.bg = next() | 0xFF000000u;
    // Dividing by 999 lets the strength reach both ends, 0 and 1, so fully clear and fully opaque
    // starting fills come up too.
    const float s = static_cast<float>(next() % 1000) / 999.0f;
    const uint32_t a = std::min<uint32_t>(static_cast<uint32_t>(255.0f * s + 0.5f), 255);
    const uint32_t fill = ref::fade(st.highlight, st.bg, (st.highlight & 0xFFFFFFu) | (a << 24));
    const auto [got_fill, got_text] = hot_size_colors(st, s);
    ASSERT_EQ(got_fill, fill) << i;
    ASSERT_EQ(got_text, ref::readable(st.highlight, st.bg, fill)) << i;
    const uint32_t text = next(), over = next();
    ASSERT_EQ(scene_readable_text_color(text, st.bg, over), ref::readable(text, st.bg, over)) << i;
    ++checked;
  }
  EXPECT_EQ(checked, 4000);
}

// Readable text colours and highlight fills share the thread's 16 memo slots: a text
// colour that lands on a highlight's slot evicts it, and the next highlight of the
// same strength step is worked out from its own strength; without the eviction the
// entry keeps the fill its first strength gave.
TEST(Colours, TextColoursAndHighlightFillsShareOneMemo) {
  ChartStyle st{};
  st.highlight = 0xFFFFFFFFu;  // white on black: the first fill reads, no fading
  st.bg = 0xFF000000u;
  const uint32_t step = 100;
  // The step is the strength times 255 cut to a whole number, and the alpha is the same product
  // rounded. 100.2 and 100.7 therefore share step 100 but give alphas 100 and 101, which makes it
  // visible which strength filled an entry.
  const float s1 = (step + 0.2f) / 255.0f, s2 = (step + 0.7f) / 255.0f;  // one step, alphas 100 and 101
  // Has to stay equal to the memo's own slot hash, otherwise the text found below may land on
  // another slot and evict nothing. The last argument is 1 for highlights and 0 for text colours,
  // and bits 12 to 15 of the sum choose one of 16 slots.
  const auto slot = [](uint32_t a, uint32_t b, uint32_t c, uint32_t extra) {
    return ((b * 51819u + a * 31153u + c * 44597u + extra) >> 12) & 15u;
  };
  const uint32_t hot_slot = slot(st.highlight, st.bg, step, 1);
  uint32_t text = 0xFF000000u;
  while (slot(text, st.bg, 0, 0) != hot_slot) ++text;
  // The join comes before the return because the thread writes to a local variable through a
  // reference.
  const auto fresh = [&](float s) {  // a new thread's memo holds nothing
    std::pair<Rgba, Rgba> out;
    std::thread([&] { out = hot_size_colors(st, s); }).join();
    return out;
  };
  // Both reference answers come from empty memos, so neither can have been taken from the other's
  // entry.
  const auto first = fresh(s1), second = fresh(s2);
  ASSERT_EQ(first.first >> 24, 100u);
  ASSERT_EQ(second.first >> 24, 101u);
  // Runs on its own thread to start from an empty memo, and each call depends on the ones before
  // it: fill the slot, hit it with the second strength, evict it with the text colour, refill it
  // with the highlight, then miss with the text again.
  std::thread([&] {
    EXPECT_EQ(hot_size_colors(st, s1), first);
    EXPECT_EQ(hot_size_colors(st, s2), first) << "kept from the first strength of the step";
    // Read after the highlights and compared only as a difference. By the end it may have grown by
    // just the two text lookups, so working out a highlight again must not count as a miss.
    const uint64_t misses = readable_text_cache_misses();
    EXPECT_EQ(readable_text_cached(st.bg, text, 0), scene_readable_text_color(text, st.bg, 0));
    EXPECT_EQ(readable_text_cache_misses(), misses + 1);
    EXPECT_EQ(hot_size_colors(st, s2), second) << "the text colour took the slot";
    EXPECT_EQ(readable_text_cached(st.bg, text, 0), scene_readable_text_color(text, st.bg, 0));
    EXPECT_EQ(readable_text_cache_misses(), misses + 2) << "and the highlight took it back";
  }).join();
}

TEST(Colours, BorderRule) {
  // With both colours zero, the third argument zero and the last flag off, there is no border,
  // even for an opaque fill.
  EXPECT_FALSE(style_border_color(0, 0, 0, true, 0xFF0000FF, false));
  EXPECT_EQ(style_border_color(0, 0, 1, true, 0, false), 97u << 24);
  // The fourth argument chooses between the two given colours: the first when true, the second
  // when false.
  EXPECT_EQ(style_border_color(0x11, 0x22, 0, true, 0, false), 0x11u);
  EXPECT_EQ(style_border_color(0x11, 0x22, 0, false, 0, false), 0x22u);
  // 200 x 0.62 = 124; alpha 128 + 0.38 x 127 = 176.26.
  EXPECT_EQ(style_border_color(0, 0, 0, false, 0x80C8C8C8u, true), 0xB07C7C7Cu);
}

TEST(Colours, ReadableTextColourAndHotSizes) {
  const Rgba white = 0xFFFFFFFFu, dark = 0xFF080808u;
  EXPECT_EQ(scene_readable_text_color(0xFF000000u, white, 0), 0xFF000000u);
  // #777777 reaches about 4.48 on white and about 4.69 on black, both under 5, so it is replaced
  // in each case, by the dark colour here and by white under the opaque black overlay.
  EXPECT_EQ(scene_readable_text_color(0xFF777777u, white, 0), dark);
  EXPECT_EQ(scene_readable_text_color(0xFF777777u, white, 0xFF000000u), white);
  // A half-transparent black overlay over white is mid grey (#808080): #080808 wins.
  EXPECT_EQ(scene_readable_text_color(0xFF777777u, white, 0x80000000u), dark);

  ChartStyle s = chart_style_from_theme(theme("midnight"), false);
  auto [fill0, text0] = hot_size_colors(s, 0);
  EXPECT_EQ(fill0 >> 24, 0u);
  // At zero strength only the alpha goes to zero; the colour bits remain those of the highlight.
  EXPECT_EQ(fill0 & 0xFFFFFF, s.highlight & 0xFFFFFF);
  EXPECT_EQ(text0, scene_readable_text_color(s.highlight, s.bg, fill0));
  // 7.0 is out of range and must behave like 1.0. The others start at alphas 64, 128 and 255.
  for (float k : {0.25f, 0.5f, 1.0f, 7.0f}) {
    auto [fill, text] = hot_size_colors(s, k);
    float st = std::min(k, 1.0f);
    uint32_t start = static_cast<uint32_t>(255 * st + 0.5f);
    uint32_t a = fill >> 24;
    // Either the fill reaches the contrast, or it has faded by 0.88 per failed check.
    bool ok = false;
    // Accepts the start alpha after zero to eight fades. From 128 the first fade gives 112.64, so
    // 113.
    for (int j = 0; j <= 8; ++j) ok |= a == static_cast<uint32_t>(std::lround(std::pow(0.88, j) * start));
    EXPECT_TRUE(ok) << k << " alpha " << a;
    EXPECT_EQ(text, scene_readable_text_color(s.highlight, s.bg, fill));
    // Asking again must give the same pair, whether it is computed afresh or remembered.
    EXPECT_EQ(hot_size_colors(s, k), std::make_pair(fill, text));
  }
}

}  // namespace
}  // namespace qx::scene
