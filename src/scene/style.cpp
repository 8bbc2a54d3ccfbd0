/*
 * Turns a theme into the flat style record and picks colours that stay legible on it. Two byte
 * orders are in play: theme colours and the contrast functions take 0xRRGGBB, while drawing
 * colours keep red in the lowest byte, so each crossing goes through rgba_from_rgb or
 * rgb_from_rgba. Legibility rests on one contrast ratio, which drives the dim text search, the buy
 * colour for colour-blind users and the white or dark fallback. The two memoised lookups wrap the
 * plain computations with slots held per thread, so they take no lock.
 */
#include <algorithm>
#include <cmath>

#include "scene/style.hpp"

namespace qx::scene {
namespace {

// Undoes the sRGB transfer curve for one byte. The straight segment covers bytes 0 to 10, since 10
// / 255 is about 0.039 and 11 / 255 about 0.043.
double channel_linear(uint32_t c) {
  double s = c / 255.0;
  return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// Takes 0xRRGGBB; an Rgba passed here would swap the red and blue weights. The weights add up to
// 1, so white gives 1.
double luminance(uint32_t rgb) {
  return 0.2126 * channel_linear((rgb >> 16) & 0xFF) + 0.7152 * channel_linear((rgb >> 8) & 0xFF) +
         0.0722 * channel_linear(rgb & 0xFF);
}

// Clamping comes before the cast because converting a negative double to an unsigned type is
// undefined.
uint32_t clamp_byte(double v) {
  return static_cast<uint32_t>(std::clamp(std::round(v), 0.0, 255.0));
}

// Moves each colour channel `factor` of the way to `target`; alpha 255.
Rgba shade(Rgba c, double target, double factor) {
  Rgba out = 0xFF000000u;
  for (int sh = 0; sh < 24; sh += 8) {
    double ch = (c >> sh) & 0xFF;
    // With channel 100, target 255 and factor 0.72 this gives 100 + 111.6, stored as 212.
    out |= clamp_byte(ch + (target - ch) * factor) << sh;
  }
  return out;
}

// The overlay blended over the background by the overlay's alpha (opaque result).
Rgba blend_over(Rgba bg, Rgba overlay) {
  uint32_t a = overlay >> 24;
  // The early returns leave the chosen colour's channels exact; the background's own alpha is
  // never used, only replaced by 255.
  if (a == 0) return bg | 0xFF000000u;
  if (a == 255) return overlay;
  Rgba out = 0xFF000000u;
  for (int sh = 0; sh < 24; sh += 8) {
    double b = (bg >> sh) & 0xFF, o = (overlay >> sh) & 0xFF;
    out |= clamp_byte(b + (o - b) * (a / 255.0)) << sh;
  }
  return out;
}

// Expects a in 0..255; higher bits are shifted out, so 256 would come out as 0.
Rgba with_alpha(Rgba c, uint32_t a) {
  return (c & 0x00FFFFFFu) | (a << 24);
}

// Finds the dimmest text that reaches 6.6 on both panel colours, moving from text_dim to text in
// steps of 5%. If no step reaches it, the full text colour is returned whatever its contrast.
Rgba readable_text(const Theme& t) {
  auto reads = [&](uint32_t rgb) {
    return color_contrast_ratio(rgb, t.panel) >= 6.6 && color_contrast_ratio(rgb, t.panel_alt) >= 6.6;
  };
  if (reads(t.text_dim)) return rgba_from_rgb(t.text_dim);
  for (int k = 1; k <= 20; ++k) {
    double f = k / 20.0;
    uint32_t rgb = 0;
    for (int sh = 0; sh < 24; sh += 8) {
      double d = (t.text_dim >> sh) & 0xFF, x = (t.text >> sh) & 0xFF;
      rgb |= std::min<uint32_t>(static_cast<uint32_t>(std::round((1 - f) * d + f * x)), 255) << sh;
    }
    if (reads(rgb)) return rgba_from_rgb(rgb);
  }
  return rgba_from_rgb(t.text);
}

// The colour-blind choice comes before the theme ids, so it overrides the per-theme colours; an id
// not listed gets the last value.
uint32_t hot_color_rgb(const Theme& t, bool color_blind) {
  if (color_blind) return t.light ? 0x8A2B66 : 0xF0E442;
  if (t.id == "graphite") return 0xF27AD9;
  if (t.id == "daylight") return 0xA3269A;
  if (t.id == "neon") return 0xFFE14D;
  if (t.id == "royal") return 0x8CB4FF;
  if (t.id == "paper") return 0x8E2A8E;
  return 0xC792FF;
}

}  // namespace

// The order of the arguments does not matter. The 0.05 terms keep the divisor above zero: black
// against white is 1.05 / 0.05 = 21.
double color_contrast_ratio(uint32_t a, uint32_t b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

CandleShades candle_shades(Rgba up, Rgba down, bool light, Rgba bg) {
  // Soft shades lean toward the background, strong ones away from it.
  double soft_to = light ? 255 : 0, soft_f = light ? 0.55 : 0.50;
  // For a light theme, channel 100 becomes 185 when soft and 55 when strong. Only the light flag
  // sets the direction; bg is just copied into the result.
  double strong_to = light ? 0 : 255, strong_f = light ? 0.45 : 0.72;
  CandleShades s{};
  s.up_soft = shade(up, soft_to, soft_f);
  s.up = up;
  s.up_strong = shade(up, strong_to, strong_f);
  s.down_soft = shade(down, soft_to, soft_f);
  s.down = down;
  s.down_strong = shade(down, strong_to, strong_f);
  s.bg = bg;
  s.light = light ? 1 : 0;
  return s;
}

ChartStyle chart_style_from_theme(const Theme& t, bool color_blind) {
  const auto c = rgba_from_rgb;
  Rgba buy = c(t.up), sell = c(t.down);
  // The pair is replaced before any field is filled, so bodies, tester colours and candle shades
  // all follow it. The darker blue is used only where it reaches a ratio of 3 on the panel.
  if (color_blind) {
    sell = c(0xD55E00);
    buy = color_contrast_ratio(t.panel, 0x0072B2) >= 3 ? c(0x0072B2) : c(0x56B4E9);
  }
  const Rgba readable = readable_text(t);
  const Rgba panel = c(t.panel), panel_alt = c(t.panel_alt), text = c(t.text), accent = c(t.accent);
  const Rgba highlight = c(t.highlight);

  // Zero-filling matters: soft_up and soft_down are assigned for two themes only and stay 0 for
  // the others.
  ChartStyle s{};
  const Rgba series[6] = {c(0xE69F00), accent,      c(t.light ? 0x9C7A00 : 0xF0E442),
                          c(0xCC79A7), c(0x009E73), t.light ? c(0x000000) : c(0xFFFFFF)};
  std::copy(std::begin(series), std::end(series), s.series_colors);
  // The style's bg is the theme's panel, and the style's panel is the theme's panel_alt; the
  // theme's own bg is not used.
  s.bg = panel;
  s.text = text;
  s.grid = c(t.raised);
  s.up = buy;
  s.down = sell;
  s.body_up = buy;
  s.body_down = sell;
  s.shade_up = buy;
  s.shade_down = sell;
  s.flash_ms = 1000;
  s.font_px = 12.0f;
  s.row_px = 18.0f;
  s.text_scale = 1.0f;
  s.text_dim = readable;
  s.panel = panel_alt;
  s.accent_2 = highlight;
  s.up_alt = buy;
  s.mark = c(t.light ? 0xA0467E : 0xCC79A7);
  s.accent = accent;
  s.surface = c(t.on_highlight);
  // A NaN fraction gives no alpha rather than an undefined conversion.
  float mix = std::isnan(t.mix_amount) ? 0.0f : std::clamp(t.mix_amount, 0.0f, 1.0f);
  // A mix of 0.5 gives 127.5 + 0.5, so alpha 128. The clamp above keeps the result within a byte.
  s.accent_2_fill = with_alpha(c(t.focus), static_cast<uint32_t>(mix * 255.0f + 0.5f));
  s.text_faint = c(t.text_faint);
  s.rule = c(t.border);
  s.radius_large = t.window_radius;
  s.radius = t.widget_radius;
  s.gold = c(t.warning);
  s.blue = c(t.info);
  s.border = c(t.control_fill);
  s.label_text = c(t.control_text);
  s.label_text_dim = c(t.control_text_alt);
  // A theme value of 0 means unset here and stays fully transparent instead of turning into opaque
  // black.
  s.up_deep = t.light_extra7 != 0 ? c(t.light_extra7) : 0;
  s.grid_alpha = 0.7f;
  const uint32_t stops[5] = {t.series1, t.series2, t.series3, t.series4, t.series5};
  for (int i = 0; i < 5; ++i) s.heat_stops[i] = c(stops[i]);
  s.accent_strong = c(t.control_accent);
  s.label_bg = c(t.pair4_fill);
  s.up_tint = c(t.on_up);
  s.down_tint = c(t.on_down);
  if (!color_blind && t.id == "daylight") {
    s.soft_up = c(0x2DB58C);
    s.soft_down = c(0xE8665F);
  } else if (!color_blind && t.id == "paper") {
    s.soft_up = c(0x5BAA7A);
    s.soft_down = c(0xD9786C);
  }
  s.highlight = c(hot_color_rgb(t, color_blind));
  s.size_hot_x = 2.0f;
  const Rgba tester[11] = {buy, sell, accent, sell, buy, buy, sell, readable, highlight, with_alpha(panel_alt, 0xD9),
                           text};
  std::copy(std::begin(tester), std::end(tester), s.tester_colors);
  s.shades = candle_shades(buy, sell, t.light, panel);
  // Skipped for colour-blind users, as the theme's shades would undo the replaced pair. One
  // nonzero value in a trio replaces all three, and a zero beside it becomes opaque black.
  if (!color_blind) {
    // The light themes carry hand-picked candle shades.
    if (t.light_extra1 || t.light_extra2 || t.light_extra3) {
      s.shades.up_soft = c(t.light_extra1);
      s.shades.up = c(t.light_extra2);
      s.shades.up_strong = c(t.light_extra3);
    }
    if (t.light_extra4 || t.light_extra5 || t.light_extra6) {
      s.shades.down_soft = c(t.light_extra4);
      s.shades.down = c(t.light_extra5);
      s.shades.down_strong = c(t.light_extra6);
    }
  }
  s.number_detail = 0;
  s.light = t.light ? 1 : 0;
  return s;
}

std::optional<Rgba> style_border_color(Rgba border_a, Rgba border_b, float border_w, bool pick_a, Rgba fill,
                                       bool force) {
  // Written as a negated comparison so that a NaN width counts as no border.
  if (!force && border_a == 0 && border_b == 0 && !(border_w > 0)) return std::nullopt;
  Rgba cand = pick_a ? border_a : border_b;
  if (cand != 0) return cand;
  auto cut = [](float v) { return std::min<uint32_t>(static_cast<uint32_t>(v + 0.5f), 255); };
  Rgba out = 0;
  // The derived border takes 62% of each fill channel and moves alpha 38% of the way to opaque:
  // channel 200 becomes 124, alpha 0 becomes 97.
  for (int sh = 0; sh < 24; sh += 8) out |= cut(static_cast<float>((fill >> sh) & 0xFF) * 0.62f) << sh;
  float a = static_cast<float>(fill >> 24);
  return out | (cut(a + 0.38f * (255.0f - a)) << 24);
}

Rgba scene_readable_text_color(Rgba text, Rgba bg, Rgba overlay) {
  uint32_t eff = rgb_from_rgba(blend_over(bg, overlay));
  if (color_contrast_ratio(rgb_from_rgba(text), eff) >= 5) return text;
  constexpr Rgba kWhite = 0xFFFFFFFFu, kDark = 0xFF080808u;
  // The better of the two is returned even if it stays below 5, as can happen on mid greys; a tie
  // gives white.
  return color_contrast_ratio(0x080808, eff) > color_contrast_ratio(0xFFFFFF, eff) ? kDark : kWhite;
}

namespace {

// The thread's colour memo: 16 direct-mapped slots that readable text colours and
// highlight fills share, so either kind evicts the other. A miss overwrites its slot.
constexpr uint32_t kMemoText = 0, kMemoHighlight = 1, kMemoEmpty = 0xFFFFFFFFu;
// The kind is part of the match, so a text entry is never read as a highlight, and the empty kind
// keeps a fresh slot from matching an all-zero key.
struct MemoSlot {
  uint32_t key[3] = {0, 0, 0};  // placed colour, background, fill or strength byte
  uint32_t kind = kMemoEmpty;
  uint32_t result[2] = {0, 0};  // text colour, 0; or fill, text colour
};
struct ColorMemo {
  MemoSlot slots[16];
  uint64_t text_misses = 0;
};
thread_local ColorMemo t_memo;

// Compares the whole key, because different colours can land in the same slot.
MemoSlot* memo_hit(MemoSlot& s, uint32_t kind, uint32_t a, uint32_t b, uint32_t c) {
  return s.kind == kind && s.key[0] == a && s.key[1] == b && s.key[2] == c ? &s : nullptr;
}

std::pair<Rgba, Rgba> hot_size_compute(Rgba hot, Rgba panel, float strength) {
  uint32_t start = std::min<uint32_t>(static_cast<uint32_t>(static_cast<float>(hot >> 24) * strength + 0.5f), 255);
  Rgba fill = with_alpha(hot, start);
  if (start > 0) {
    // Fades the fill until its text reaches 5.6. Each alpha is taken from start, not from the last
    // rounded value: 200 goes to 176, then 155, and ends at 72 after eight steps.
    for (int k = 1; k <= 8; ++k) {
      Rgba txt = scene_readable_text_color(hot, panel, fill);
      uint32_t eff = rgb_from_rgba(blend_over(panel, fill));
      if (color_contrast_ratio(rgb_from_rgba(txt), eff) >= 5.6) break;
      fill = with_alpha(hot, static_cast<uint32_t>(std::round(std::pow(0.88, k) * start)));
    }
  }
  // The text is chosen again because the last pass may have changed the fill after its check.
  return {fill, scene_readable_text_color(hot, panel, fill)};
}

}  // namespace

std::pair<Rgba, Rgba> hot_size_colors(const ChartStyle& style, float strength) {
  // std::clamp passes NaN through, and casting that to an integer would be undefined.
  strength = std::isnan(strength) ? 0.0f : std::clamp(strength, 0.0f, 1.0f);
  const uint32_t b = static_cast<uint32_t>(255.0f * strength);
  const Rgba hot = style.highlight, panel = style.bg;
  // Bits 12 to 15 of the wrapping unsigned sum select one of the 16 slots.
  MemoSlot& e = t_memo.slots[((panel * 51819u + hot * 31153u + b * 44597u + 1u) >> 12) & 15u];
  if (memo_hit(e, kMemoHighlight, hot, panel, b)) return {e.result[0], e.result[1]};
  const auto [fill, text] = hot_size_compute(hot, panel, strength);
  e = MemoSlot{{hot, panel, b}, kMemoHighlight, {fill, text}};
  return {fill, text};
}

Rgba scene_readable_text_color_cached(Rgba text, Rgba bg, Rgba fill) {
  MemoSlot& e = t_memo.slots[((bg * 51819u + text * 31153u + fill * 44597u) >> 12) & 15u];
  if (memo_hit(e, kMemoText, text, bg, fill)) return e.result[0];
  // Counts text misses only, including recomputing a colour that was evicted; highlight misses
  // leave it alone.
  ++t_memo.text_misses;
  const Rgba out = scene_readable_text_color(text, bg, fill);
  e = MemoSlot{{text, bg, fill}, kMemoText, {out, 0}};
  return out;
}

uint64_t readable_text_cache_misses() {
  return t_memo.text_misses;
}

}  // namespace qx::scene
