/*
 * Turns the newest slot of liquidation data into drawn overlays and text. The draw routine groups
 * the slot's price levels into horizontal bars, then places labels for its largest levels beside
 * them. Both share one quad range: backdrop and bars fill it from the front, while the last six
 * quads belong to the labels. Labels are recomputed when the data version moves, whereas bars
 * follow the scale on each call. Counts kept in the layer state tell the next build which quads to
 * blank.
 */
#include "scene/nav/liq_profile.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "scene/nav/liq_layer.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {
namespace {

// Casting a double outside the int64 range is undefined behaviour, so huge values are clamped
// first and NaN becomes 0.
int64_t sat_floor(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::floor(v));
}

template <typename... A>
void append_fmt(std::string& out, const char* fmt, A... a) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, fmt, a...);
  // snprintf returns the length it wanted, which can exceed the buffer, so the appended length is
  // capped at the 63 characters actually stored.
  if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// A price with no decimals from 1000 on, else two; thousands grouped with ",".
void append_price(std::string& out, double p) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, std::fabs(p) >= 1000 ? "%.0f" : "%.2f", p);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return;
  const std::string_view s(buf, static_cast<size_t>(n));
  size_t i = 0;
  if (s[0] == '-') out.push_back('-'), i = 1;
  const size_t dot = std::min(s.find('.'), s.size());
  for (size_t k = i; k < dot; ++k) {
    // A comma goes in wherever the digits left before the point are a multiple of three: for
    // 64250, dot is 5 and k = 2 leaves 3, giving 64,250. The k > i test prevents a leading comma.
    if (k > i && (dot - k) % 3 == 0) out.push_back(',');
    out.push_back(s[k]);
  }
  out.append(s.substr(dot));
}

void set_quad_zero(PanelScene& s, uint32_t i) {
  scene_set_quad(s, i, Quad{});
}

void compute_walls(LiqLayerState& st) {
  // The version is recorded before the early return, so missing or empty data is not recomputed on
  // the next build either.
  st.walls_version = st.data_version;
  st.walls.clear();
  if (!st.data || st.data->slots.empty()) return;
  const LiqSlot& slot = st.data->slots.back();
  struct Cand {
    float size;
    double price;
  };
  std::vector<Cand> cands;
  for (uint8_t side : {uint8_t{1}, uint8_t{0}}) {
    cands.clear();
    for (const LiqLevel& l : slot.levels) {
      // A level belongs to one side only, the larger one, and a tie counts as longs.
      if ((l.long_usd >= l.short_usd) != (side == 1)) continue;
      const float size = std::max(l.long_usd, l.short_usd);
      if (size > 0) cands.push_back({size, l.price});
    }
    std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.size > b.size; });
    // Marks where this side's walls begin, so the limit of three and the spacing test ignore the
    // other side.
    const size_t first = st.walls.size();
    for (const Cand& c : cands) {
      if (st.walls.size() - first == 3) break;
      bool near = false;
      for (size_t k = first; k < st.walls.size(); ++k)
        near = near || std::fabs(st.walls[k].price - c.price) / c.price <= 0.003;
      // Candidates come largest first, so the bigger of two close levels wins. With a wall at 100,
      // a candidate at 100.2 is about 0.2% away and is dropped, while one at 101 is kept.
      if (near) continue;
      LiqWall w;
      const double d = (c.price / slot.ref_price - 1) * 100;
      w.label = liq_amount_text(c.size);
      append_fmt(w.label, " %c%.1f%%", d >= 0 ? '+' : '-', std::fabs(d));
      w.label_up = "\u25B2 " + w.label;
      w.label_down = "\u25BC " + w.label;
      w.price = c.price;
      w.size = c.size;
      w.side = side;
      st.walls.push_back(std::move(w));
    }
  }
}

}  // namespace

std::string liq_amount_text(double usd) {
  std::string out = "$";
  const double a = std::fabs(usd);
  // The unit follows the magnitude, and a decimal is kept only from 1M up to 10M and for billions:
  // 1.2e6 gives $1.2M, 25e6 gives $25M.
  if (a >= 1e9)
    append_fmt(out, "%.1fB", usd / 1e9);
  else if (a >= 1e7)
    append_fmt(out, "%.0fM", usd / 1e6);
  else if (a >= 1e6)
    append_fmt(out, "%.1fM", usd / 1e6);
  else if (a >= 1e3)
    append_fmt(out, "%.0fK", usd / 1e3);
  else
    append_fmt(out, "%.0f", usd);
  return out;
}

void liq_hover_line(const LiqHover& h, std::string& out) {
  out += "liq: ";
  out += liq_amount_text(h.usd);
  out += h.side == 1 ? " longs (sell) at " : " shorts (buy) at ";
  append_price(out, h.price);
  append_fmt(out, ", %.1f%% ", std::fabs(h.pct));
  out += h.pct < 0 ? "below" : "above";
  // The remainder of a negative time is negative in C++, so a day is added and the remainder taken
  // again, giving 0 to 86399. For example, 80000 prints as 22:13.
  const int64_t tod = ((h.time % 86'400) + 86'400) % 86'400;
  append_fmt(out, " spot, as of %02d:%02d UTC", static_cast<int>(tod / 3600), static_cast<int>(tod / 60 % 60));
}

void liq_profile_bars(std::span<const LiqLevel> levels, double band_pct, const PriceScale& scale, double ticks_per_unit,
                      float top, float height, float row_h, std::vector<LiqProfileBar>& out) {
  out.clear();
  // Two extra pixels at each end keep levels that sit just outside the plot edge. The binary
  // searches below need levels in ascending price.
  const double a = price_scale_value_at_y(scale, top - 2.0) / ticks_per_unit;
  const double b = price_scale_value_at_y(scale, static_cast<double>(top) + height + 2.0) / ticks_per_unit;
  const double lo = std::min(a, b), hi = std::max(a, b);
  const auto first =
      std::lower_bound(levels.begin(), levels.end(), lo, [](const LiqLevel& l, double v) { return l.price < v; });
  const auto last =
      std::upper_bound(levels.begin(), levels.end(), hi, [](double v, const LiqLevel& l) { return v < l.price; });
  const float h = std::max(row_h, 1.0f);
  bool pending = false;
  int64_t row = 0;
  LiqProfileBar group;
  auto emit = [&] {
    if (pending) out.push_back(group);
    pending = false;
  };
  for (auto it = first; it < last; ++it) {
    if (!(it->long_usd > 0) && !(it->short_usd > 0)) continue;
    // The band is centred on the price, half on each side: band_pct 0.2 at price 100 spans 99.9 to
    // 100.1.
    const float y0 = static_cast<float>(price_scale_y(scale, it->price * (1 - band_pct / 200) * ticks_per_unit));
    const float y1 = static_cast<float>(price_scale_y(scale, it->price * (1 + band_pct / 200) * ticks_per_unit));
    const float ya = std::min(y0, y1), yb = std::max(y0, y1);
    if (yb - ya >= h) {
      // The open group is flushed first so the bars stay in price order, and the next thin level
      // starts a new group.
      emit();
      out.push_back({ya, yb, it->long_usd, it->short_usd});
      continue;
    }
    // The row comes from the band's centre: with top 10, h 2 and centre 15 the quotient is 2.5, so
    // the level joins row 2, drawn from 14 to 16.
    const int64_t k = sat_floor(((ya + yb) / 2 - top) / h);
    if (!pending || k != row) {
      emit();
      pending = true;
      row = k;
      const float y = top + static_cast<float>(k) * h;
      group = {y, y + h, it->long_usd, it->short_usd};
    } else {
      group.long_usd += it->long_usd;
      group.short_usd += it->short_usd;
    }
  }
  // The last group has no following level to flush it.
  emit();
}

// Expects a non-null style and quad_count of at least 6, because label quads are addressed from
// quad_count - 6.
void liq_draw_profile_and_walls(LiqLayerState& st, PanelScene& scene, const LiqMapInput& in, uint32_t sell,
                                uint32_t buy) {
  const ChartStyle& style = *in.style;
  const LiqSettings& set = st.settings;
  const float s = in.display_scale;
  const float px = in.plot[0], py = in.plot[1], pw = in.plot[2], ph = in.plot[3];
  // Zero width means no profile, and the labels then move right to the plot edge. At scale 1 a 260
  // pixel plot gets 65 pixels, a quarter, instead of 72.
  const float wpr = set.profile && pw > 240 * s ? std::min(72 * s, 0.25f * pw) : 0.0f;
  const float right = px + pw;
  const uint32_t budget = in.quad_count > 6 ? in.quad_count - 6 : 0;
  uint32_t used = 0;
  if (set.profile && st.data && !st.data->slots.empty() && wpr > 0) {
    const std::optional<Rect> saved = scene.clip;
    scene.clip = Rect{px, py, pw, ph};
    if (in.quad_count >= 7) {
      Quad q = make_quad(right - wpr, py, wpr, ph, alpha_scaled(style.panel, style.light ? 0.55 : 0.5));
      if (!(ph <= 0)) q = clip_quad_to_rect(q, *scene.clip);
      scene_set_quad(scene, in.first_quad, q);
      used = 1;
    }
    liq_profile_bars(st.data->slots.back().levels, std::max(st.data->band_pct, 0.001), in.scale, st.ticks_per_unit, py,
                     ph, std::max(ph / 120, 2 * std::min(s, 1.5f)), st.bars);
    // Starting at 1 keeps the division below away from zero when the list has no larger bar.
    float peak = 1;
    for (const LiqProfileBar& b : st.bars) peak = std::max(peak, std::max(b.long_usd, b.short_usd));
    const float longest = wpr - 4 * s, xr = right - 2 * s;
    const uint32_t limit = std::max(budget, used);
    for (const LiqProfileBar& b : st.bars) {
      if (used >= limit) break;
      const float v = std::max(b.long_usd, b.short_usd);
      if (v < 0.25 * set.min_usd) continue;
      // The 0.7 power lifts small bars: half the peak gets about 62% of the full length, and 4% is
      // the minimum.
      const float len = std::min(1.0f, std::max(0.04f, std::pow(v / peak, 0.7f))) * longest;
      const uint32_t color = ((b.long_usd >= b.short_usd ? sell : buy) & 0x00FFFFFFu) | (0xD9u << 24);
      Quad q = make_quad(xr - len, b.y0, len, std::max(b.y1 - b.y0 - 0.5f, 1.0f), color);
      if (q.rect[2] > 0 && q.rect[3] > 0) q = clip_quad_to_rect(q, *scene.clip);
      scene_set_quad(scene, in.first_quad + used, q);
      ++used;
    }
    scene.clip = saved;
  }
  // Bars of the previous build that are not drawn now, also when the profile was switched off.
  for (uint32_t i = used; i < st.profile_quads; ++i) set_quad_zero(scene, in.first_quad + i);
  // The clearing loop of the next build runs up to this count, so it must match the quads written
  // here.
  st.profile_quads = used;

  if (st.walls_version != st.data_version) compute_walls(st);
  uint32_t n = 0;
  if (set.top_levels && !st.walls.empty()) {
    const float f = in.font_px;
    const float xl = right - wpr - in.pad_px;
    const float t0 = py + 0.6f * f, t1 = py + ph - 0.6f * f;
    // A label pushed by one step must clear its neighbour: the spacing test
    // allows for the rounding of the float sums.
    const float g = 1.05f * f * (1 - 1e-4f);
    float ys[6];
    for (const LiqWall& w : st.walls) {
      if (n == 6) break;
      float y = static_cast<float>(price_scale_y(in.scale, w.price * st.ticks_per_unit));
      const std::string* text = &w.label;
      // A label clamped to the bottom edge is pushed upwards and the others downwards, so that
      // clamped labels move into the plot.
      float step = 1.05f * f;
      if (y < t0)
        y = t0, text = &w.label_up;
      else if (y > t1)
        y = t1, text = &w.label_down, step = -1.05f * f;
      bool placed = false;
      for (int adds = 0;; ++adds) {
        bool near = false;
        for (uint32_t k = 0; k < n; ++k) near = near || std::fabs(y - ys[k]) < g;
        if (!near) {
          placed = true;
          break;
        }
        // Allows six pushes, so seven positions are tried. At font size 10, a label blocked at 100
        // is retried at 110.5.
        if (adds == 6) break;
        y += step;
      }
      // A label without a free place is skipped and n stays put, so the next wall takes its slot.
      if (!placed || y < py || y > py + ph) continue;
      ys[n] = y;
      const float tw = scene_text_width(*text, f, false);
      const uint32_t bg = alpha_scaled(style.panel, 0.82);
      Quad q = make_quad(xl - tw - 5 * s, y - 0.6f * f, tw + 10 * s, 1.2f * f, bg);
      if (scene.clip) q = clip_quad_to_rect(q, *scene.clip);
      scene_set_quad(scene, in.first_quad + in.quad_count - 6 + n, q);
      const uint32_t side = (w.side == 1 ? sell : buy) | 0xFF000000u;
      scene_set_text(scene, in.first_text + 1 + n, xl, y, scene_readable_text_color(side, style.bg, bg), f, 2, false,
                     *text);
      ++n;
    }
  }
  // Unused label slots are blanked on each call, which also removes labels after top_levels is
  // switched off.
  for (uint32_t k = n; k < 6; ++k) {
    scene_hide_text(scene, in.first_text + 1 + k);
    set_quad_zero(scene, in.first_quad + in.quad_count - 6 + k);
  }
  st.labels_drawn = n;
}

}  // namespace qx::scene
