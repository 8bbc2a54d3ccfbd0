/*
 * Spreads each slot's price levels over a shared log-price grid and packs the result into half
 * floats. liq_model_build first finds the price range, then sizes the grid, adds one bell curve
 * per level, lets align_slots shift older columns towards newer ones, and only then compresses the
 * values logarithmically. Columns lie one after another, `rows` values each, in both the density
 * and the texels.
 */
#include "scene/nav/liq.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace qx::scene {
namespace {

constexpr uint32_t kMaxRows = 2048;

LiqModel empty_model() {
  LiqModel m;
  // Empty but not null, so readers may dereference the texels of an empty model.
  m.texels = std::make_shared<const std::vector<uint16_t>>();
  return m;
}

// Lines each older slot up with its newer neighbour by the lag of best
// correlation (a shift costs 1 % of the match per row), refined below a row.
void align_slots(std::vector<float>& density, uint32_t rows, uint32_t slots, int L) {
  // Starts as the newest column, which stays where it is; each older column is matched to its
  // already shifted neighbour.
  std::vector<float> E(density.end() - rows, density.end());
  std::vector<float> c(static_cast<size_t>(2 * L + 1));
  std::vector<float> moved(rows);
  for (int64_t s = static_cast<int64_t>(slots) - 2; s >= 0; --s) {
    float* d = density.data() + static_cast<size_t>(s) * rows;
    for (int k = -L; k <= L; ++k) {
      float sum = 0;
      // The bounds keep both m and m - k inside the column. A positive k tests moving the older
      // column up by k rows.
      for (int64_t m = std::max<int64_t>(0, k); m < std::min<int64_t>(rows, rows + k); ++m) sum += E[m] * d[m - k];
      c[static_cast<size_t>(k + L)] = sum;
    }
    float best = -3.4028235e38f;
    int b = 0;
    for (int k = -L; k <= L; ++k) {
      const float score = (1.0f - 0.01f * static_cast<float>(std::abs(k))) * c[static_cast<size_t>(k + L)];
      if (score > best) best = score, b = k;
    }
    double t = b;
    // Fits a parabola through the best lag and its two neighbours, so the best lag must not sit at
    // either end. With 6, 8, 7 the peak lies (6 - 7) * 0.5 / -3 = 0.17 rows above b.
    if (b > -L && b < L && best > 0) {
      const double a = c[static_cast<size_t>(b - 1 + L)], m = c[static_cast<size_t>(b + L)],
                   dd = c[static_cast<size_t>(b + 1 + L)];
      const double q = a - 2 * m + dd;
      if (q < 0) t = b + std::clamp((a - dd) * 0.5 / q, -0.5, 0.5);
    }
    if (t != 0) {
      // Splits the shift between two source rows: t = 1.25 gives U = 1, f = 0.25, so row j takes
      // 75 % of row j - 1 and 25 % of row j - 2. Rows from outside the column count as 0.
      const auto U = static_cast<int64_t>(std::floor(t));
      const double f = t - static_cast<double>(U);
      const auto at = [&](int64_t j) { return j >= 0 && j < rows ? static_cast<double>(d[j]) : 0.0; };
      for (int64_t j = 0; j < rows; ++j) moved[j] = static_cast<float>(at(j - U) * (1 - f) + at(j - U - 1) * f);
      std::copy(moved.begin(), moved.end(), d);
    }
    // The shifted column becomes the reference for the next older one, so shifts add up going back
    // in time.
    E.assign(d, d + rows);
  }
}

}  // namespace

uint16_t float_to_half(float f) {
  const uint32_t x = std::bit_cast<uint32_t>(f);
  const uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000);
  const uint32_t exp = (x >> 23) & 0xFF;
  uint32_t mant = x & 0x7FFFFF;
  if (exp == 0xFF) return static_cast<uint16_t>(sign | 0x7C00 | (mant ? 0x200 : 0));
  const int e = static_cast<int>(exp) - 127 + 15;
  if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00);
  if (e <= 0) {
    // Below half of the smallest subnormal everything rounds to a signed zero.
    if (e < -10) return sign;
    // Makes the implicit leading 1 explicit, since a subnormal half has none.
    mant |= 0x800000;
    const int shift = 14 - e;
    uint32_t half = mant >> shift;
    const uint32_t rest = mant & ((1u << shift) - 1), mid = 1u << (shift - 1);
    if (rest > mid || (rest == mid && (half & 1))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = (static_cast<uint32_t>(e) << 10) | (mant >> 13);
  const uint32_t rest = mant & 0x1FFF;
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // a carry may round up to infinity, as it should
  return static_cast<uint16_t>(sign | half);
}

size_t liq_levels_lower_bound(std::span<const LiqLevel> levels, double p, double d) {
  // A binary search, so the levels must be sorted; one exactly on the edge is not counted.
  const double edge = p - d;
  return static_cast<size_t>(
      std::partition_point(levels.begin(), levels.end(), [edge](const LiqLevel& l) { return l.price < edge; }) -
      levels.begin());
}

LiqModel liq_model_build(const LiqData& data) {
  double lo = std::numeric_limits<double>::infinity(), hi = 0;
  const auto widen = [&](double p) {
    if (p > hi) hi = p;
    if (p < lo) lo = p;
  };
  for (const LiqSlot& s : data.slots) {
    for (const LiqLevel& l : s.levels)
      if (l.price > 0 && (l.long_usd > 0 || l.short_usd > 0)) widen(l.price);
    if (s.ref_price > 0) widen(s.ref_price);
  }
  // No slot gave a positive price, so the logarithms below would have no range.
  if (!std::isfinite(lo) || !(hi > 0)) return empty_model();

  // Width of one band in log price; the grid has four rows per band unless the row limit makes it
  // coarser.
  const double h = std::log(1 + std::max(data.band_pct, 0.001) / 100);
  double step = h / 4;
  const double need = (8 * h + std::log(hi) - std::log(lo)) / step;
  // Coarsens by a whole factor: a need of 5000 rows triples the step.
  if (need > kMaxRows) step *= std::ceil(need / kMaxRows);
  // The base is a whole multiple of the step, so row centres stay on the same prices when the
  // range grows. The margin of 4 h leaves room for the curves of the outermost levels.
  const double base = std::floor((std::log(lo) - 4 * h) / step) * step;
  double q = std::ceil((std::log(hi) + 4 * h - base) / step);
  if (!(q > 0)) q = 0;
  const auto rows = static_cast<uint32_t>(std::clamp(q + 1, 2.0, static_cast<double>(kMaxRows)));
  const auto slots = static_cast<uint32_t>(data.slots.size());

  std::vector<float> density(static_cast<size_t>(rows) * slots, 0.0f);
  const double sigma = h / 2;
  for (uint32_t s = 0; s < slots; ++s) {
    float* col = density.data() + static_cast<size_t>(s) * rows;
    for (const LiqLevel& l : data.slots[s].levels) {
      const double w = static_cast<double>(l.long_usd) + static_cast<double>(l.short_usd);
      if (!(l.price > 0) || !(w > 0)) continue;
      const double x = std::log(l.price);
      // The curve is cut at 1.5 h, which is three sigma, and at the ends of the grid.
      const double first = std::max(std::floor((x - 1.5 * h - base) / step), 0.0);
      const double last = std::min(std::ceil((x + 1.5 * h - base) / step), static_cast<double>(rows - 1));
      for (double r = first; r <= last; ++r) {
        const double z = (base + r * step - x) / sigma;
        col[static_cast<size_t>(r)] += static_cast<float>(std::exp(-z * z / 2) * w);
      }
    }
  }
  // The search reaches as far as a curve does: 6 rows at the normal step, at least 1.
  if (slots >= 2) align_slots(density, rows, slots, std::max(1, static_cast<int>(std::round(1.5 * h / step))));

  LiqModel m;
  auto texels = std::make_shared<std::vector<uint16_t>>(density.size(), 0);
  for (size_t i = 0; i < density.size(); ++i) {
    const float v = density[i];
    if (v > 1 && std::isfinite(v)) {
      // Maps 1 to 1e12 dollars onto 0 to 1, so a million gives 0.5. Values of 1 or less keep texel
      // 0, meaning nothing there.
      const auto t = static_cast<float>(std::log10(static_cast<double>(v)) / 12);
      (*texels)[i] = float_to_half(t);
      m.max_value = std::max(m.max_value, t);
    }
  }
  m.texels = std::move(texels);
  m.log_base = base;
  m.log_step = step;
  m.rows = rows;
  m.slots = slots;
  for (const LiqSlot& s : data.slots) {
    m.slot_times.push_back(s.time);
    m.slot_prices.push_back(s.ref_price);
  }
  return m;
}

}  // namespace qx::scene
