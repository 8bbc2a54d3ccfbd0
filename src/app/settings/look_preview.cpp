/*
 * Lays out a small sample chart as a flat list of shapes for a given look, theme palette and
 * rectangle. look_preview_shapes takes its measurements from look_preview_sizes and most colours
 * from look_effective_color, then appends background, grid, candles, crosshair and outline. The
 * list order is the painting order, so moving a block changes what covers what. Positions are
 * mostly rounded to whole pixels, with half-pixel offsets for the thin lines.
 */
#include "app/settings/look_preview.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace qx::app {

namespace {

struct Candle {
  float open, high, low, close;
};
// Prices are fractions of the plot height, 0 at the bottom and 1 at the top. Each open equals the
// previous close, so keep neighbours in step when editing a value.
constexpr Candle kCandles[14] = {
    {0.40f, 0.55f, 0.35f, 0.50f}, {0.50f, 0.62f, 0.45f, 0.58f}, {0.58f, 0.60f, 0.44f, 0.46f},
    {0.46f, 0.52f, 0.30f, 0.34f}, {0.34f, 0.47f, 0.28f, 0.44f}, {0.44f, 0.58f, 0.40f, 0.55f},
    {0.55f, 0.70f, 0.52f, 0.66f}, {0.66f, 0.72f, 0.55f, 0.58f}, {0.58f, 0.64f, 0.50f, 0.62f},
    {0.62f, 0.78f, 0.60f, 0.74f}, {0.74f, 0.80f, 0.62f, 0.66f}, {0.66f, 0.70f, 0.50f, 0.54f},
    {0.54f, 0.66f, 0.48f, 0.63f}, {0.63f, 0.75f, 0.58f, 0.72f},
};

float round_away(double v) {
  return float(std::round(v));  // halves away from zero
}

uint32_t with_alpha(uint32_t c, uint32_t a) {
  return (c & 0x00FFFFFFu) | (a << 24);
}

// Scales the three colour channels to 62 percent, truncating, so 255 becomes 158. The result is
// opaque whatever alpha came in.
uint32_t darkened(uint32_t c) {
  uint32_t out = 0xFF000000u;
  for (int sh = 0; sh < 24; sh += 8) out |= uint32_t(double((c >> sh) & 0xFF) * 0.62) << sh;
  return out;
}

}  // namespace

uint32_t look_effective_color(const scene::CandleAppearance& a, std::string_view key, const LookPalette& p) {
  // Zero signals "nothing of its own", whether the theme is in use, the member is unset or the key
  // is empty; that lets the lookups below chain with plain ifs.
  auto own = [&](std::string_view k) {
    const uint32_t c = k.empty() ? 0 : scene::candle_appearance_color(a, k);
    return !a.use_theme && c != 0 ? c : 0;
  };
  // A wick, border or bottom colour left unset follows its body (or top) colour, then the theme.
  struct Key {
    std::string_view name, follows;
    uint32_t theme;
  } keys[] = {{"up_body", "", p.up},
              {"down_body", "", p.down},
              {"up_wick", "up_body", p.up},
              {"down_wick", "down_body", p.down},
              {"up_border", "up_body", p.up},
              {"down_border", "down_body", p.down},
              {"bg", "", p.bg},
              {"bg_bottom", "bg", p.bg},
              {"grid", "", p.border},
              {"crosshair", "", p.text_muted}};
  for (const Key& k : keys)
    if (k.name == key) {
      // With "down_wick" unset and "down_body" set, the first lookup gives 0 and the second
      // returns the body colour; with both unset the theme's down colour is used.
      if (const uint32_t c = own(k.name)) return c;
      if (const uint32_t c = own(k.follows)) return c;
      return k.theme;
    }
  // A key outside the table gets the theme's text colour.
  return p.text;
}

PreviewSizes look_preview_sizes(const scene::CandleAppearance& a, float width) {
  PreviewSizes s;
  // The 20 is the 10 px margin on both sides. A width of 300 gives a slot of 20, and the default
  // 70 percent then gives a 14 px body; a width of 720 would give 50 and is held at 40.
  s.slot = std::clamp((width - 20) / 14, 6.0f, 40.0f);
  // Zero means unset and becomes 70; other values are held to 10 to 100, so 5 acts as 10.
  const int pct = a.body_pct != 0 ? std::clamp(int(a.body_pct), 10, 100) : 70;
  s.body = std::max(int(std::floor(double(pct) * s.slot / 100)), 1);
  s.wick = a.wick_px > 0 ? std::max(int(round_away(a.wick_px)), 1) : 1;
  s.border = a.border_px > 0 ? std::max(int(round_away(a.border_px)), 1) : 1;
  return s;
}

std::vector<PreviewShape> look_preview_shapes(const scene::CandleAppearance& a, const LookPalette& p, float left,
                                              float top, float right, float bottom) {
  using K = PreviewShape::Kind;
  std::vector<PreviewShape> out;
  const float pt = top + 10, pb = bottom - 10, pl = left + 10, pr = right - 10, H = pb - pt;
  const PreviewSizes z = look_preview_sizes(a, right - left);
  // Seven slots lie on either side of the middle, which centres the fourteen candles.
  const float S = z.slot, x0 = (left + right) / 2 - 7 * S;
  // Screen y grows downwards, so fractions are measured up from the lower edge: 0 lands on pb and
  // 1 on pt.
  auto y = [&](float f) { return round_away(pb - f * H); };
  // Background.
  if (a.use_theme || a.bg == 0)
    out.push_back({K::Fill, left, top, right, bottom, p.bg, 0, 8});
  else if (a.bg_bottom != 0 && a.bg_bottom != a.bg)
    out.push_back({K::Gradient, left, top, right, bottom, a.bg, a.bg_bottom, 0});
  else
    out.push_back({K::Fill, left, top, right, bottom, a.bg, 0, 8});
  // Grid.
  const uint32_t grid = a.use_theme || a.grid == 0 ? p.border : a.grid;
  // An unset strength uses alpha 178. Otherwise the percentage is scaled and truncated, so 50
  // gives 127, and the clamp keeps out-of-range values from spilling into the colour bytes.
  const uint32_t alpha = a.use_theme || a.grid_pct == 0
                             ? 178u
                             : uint32_t(std::clamp(std::trunc(double(a.grid_pct) / 100 * 255), 0.0, 255.0));
  for (int k = 0; k <= 4; ++k) {
    // Five lines sit at quarters of the plot height; the half pixel centres a 1 px line on a pixel
    // row.
    const float gy = round_away(pt + k * H * 0.25) + 0.5f;
    out.push_back({K::Line, left, gy, right, gy, with_alpha(grid, alpha)});
  }
  // Candles.
  const bool any_border_color = !a.use_theme && (a.up_border != 0 || a.down_border != 0);
  for (int i = 0; i < 14; ++i) {
    const Candle& c = kCandles[i];
    // A candle closing where it opened counts as up.
    const bool up = c.close >= c.open;
    const float cx = x0 + (float(i) + 0.5f) * S;
    const float wx = round_away(cx - float(z.wick) / 2);
    // The wick goes in before the body so that the body covers its middle part.
    out.push_back({K::Fill, wx, y(c.high), wx + float(z.wick), y(c.low),
                   look_effective_color(a, up ? "up_wick" : "down_wick", p)});
    const float bx = round_away(cx - float(z.body) / 2);
    const float bt = std::min(y(c.open), y(c.close));
    // Open and close may round to the same row; the extra pixel keeps such a body visible.
    const float bb = std::max({y(c.open), y(c.close), bt + 1});
    const uint32_t body = look_effective_color(a, up ? "up_body" : "down_body", p);
    out.push_back({K::Fill, bx, bt, bx + float(z.body), bb, body});
    // Bodies under 3 px get no border, since it would hide the fill. Setting one side's border
    // colour outlines both sides: with only up_border set, down candles get a darkened version of
    // their body colour.
    if (z.body >= 3 && (a.border_px > 0 || any_border_color)) {
      const uint32_t own = up ? a.up_border : a.down_border;
      const uint32_t color = !a.use_theme && own != 0 ? own : darkened(body);
      out.push_back({K::Outline, bx, bt, bx + float(z.body), bb, color, 0, 0, float(z.border)});
    }
  }
  // Crosshair, dashed.
  const uint32_t cross = with_alpha(look_effective_color(a, "crosshair", p), 200);
  auto dashes = [&](float ax, float ay, float bx, float by) {
    const float L = std::hypot(bx - ax, by - ay);
    // Each dash period is about 8 px with its first half drawn: 100 px gives 12 periods of roughly
    // 8.3 px. Below 16 px a single dash covers the first half of the line.
    int n = int(std::trunc(L / 8));
    if (n < 2) n = 1;
    for (int k = 0; k < n; ++k) {
      const float t0 = float(k) / float(n), t1 = (float(k) + 0.5f) / float(n);
      out.push_back(
          {K::Line, ax + (bx - ax) * t0, ay + (by - ay) * t0, ax + (bx - ax) * t1, ay + (by - ay) * t1, cross});
    }
  };
  // The crosshair meets the ninth candle: 8.5 slots is its centre, and the 0.62 below is its close
  // in kCandles. Change them together.
  const float vx = round_away(x0 + 8.5 * S) + 0.5f;
  dashes(vx, pt, vx, pb);
  const float hy = round_away(pb - 0.62 * H) + 0.5f;
  dashes(pl, hy, pr, hy);
  // Outline.
  out.push_back({K::Outline, left, top, right, bottom, p.border, 0, 8, 1});
  return out;
}

}  // namespace qx::app
