/*
 * Builds a monthly panel of sector fund features and forward returns, then fits and scores it
 * month by month. The panel takes four raw features per fund, the last from past excess returns
 * under the same regime, and turns each into z-scores across the funds. The composite step pools
 * the rows of earlier months, solves a ridge regression and scores the current month. Both steps
 * use a past month only once its exit day is no later than the current close, so no future return
 * leaks in.
 */
#include "macro/signals/rotation.hpp"

#include <cmath>
#include <limits>

#include "macro/exposure/panel.hpp"

namespace qx::macro {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

RotationPanel rotation_panel_build(std::span<const int64_t> calendar, std::span<const size_t> month_ends,
                                   const SectorPrices& prices, const std::map<int64_t, std::string>& labels,
                                   const RotationConfig& config) {
  RotationPanel p;
  for (const SectorFund& s : SECTORS) p.tickers.emplace_back(s.ticker);
  p.calendar.assign(calendar.begin(), calendar.end());
  p.basis_text = std::string(price_basis_text(prices.basis));
  p.config = config;
  p.latest_vintage_basis = prices.basis != PriceBasis::AvailableAsOf;
  const size_t n = month_ends.size(), big_n = calendar.size(), nt = p.tickers.size();
  const auto price = [&](const std::string& t, size_t k) {
    return k < big_n ? close_on_or_before(prices, t, calendar[k], config.max_stale_days) : kNaN;
  };
  const auto spy = [&](size_t k) {
    return k < big_n ? spy_close_at(prices, calendar, config.max_stale_days, k) : kNaN;
  };

  p.months.reserve(n);
  for (size_t j = 0; j < n; ++j) {
    RotationMonth m;
    const size_t mj = month_ends[j];
    // A holding runs from the day after a month end to the day after the next one, so consecutive
    // holdings join. With month ends at 20 and 41, entry is 21 and exit 42, which needs a calendar
    // of at least 43 days.
    if (j + 1 < n && month_ends[j + 1] + 1 < big_n) m.exit_index = month_ends[j + 1] + 1;
    m.raw.assign(nt, FeatureRow{kNaN, kNaN, kNaN, kNaN});
    m.fwd.assign(nt, kNaN);
    m.spy_fwd = kNaN;
    const bool forward = m.exit_index && mj + 1 < big_n;
    for (size_t t = 0; t < nt; ++t) {
      const std::string& tk = p.tickers[t];
      FeatureRow& f = m.raw[t];
      // The return runs from 12 month ends back to one back; the latest month enters with its sign
      // reversed as the next feature. A missing price is NaN and makes the feature NaN.
      if (j >= 12) f[0] = price(tk, month_ends[j - 1]) / price(tk, month_ends[j - 12]) - 1;
      if (j >= 1) f[1] = -(price(tk, mj) / price(tk, month_ends[j - 1]) - 1);
      // A fund up 10 % against SPY up 5 % gives 1.10 / 1.05 - 1, about 0.048.
      if (j >= 3) f[2] = (price(tk, mj) / price(tk, month_ends[j - 3])) / (spy(mj) / spy(month_ends[j - 3])) - 1;
      if (forward) m.fwd[t] = price(tk, *m.exit_index) / price(tk, mj + 1) - 1;
    }
    if (forward) m.spy_fwd = spy(*m.exit_index) / spy(mj + 1) - 1;
    if (mj < big_n)
      if (auto it = labels.find(calendar[mj]); it != labels.end()) m.regime = it->second;
    m.month = j;
    m.close_index = mj;
    m.entry_index = mj + 1;
    m.day = mj < big_n ? calendar[mj] : 0;
    p.months.push_back(std::move(m));
  }

  for (size_t h = 0; h < n; ++h) {
    RotationMonth& mh = p.months[h];
    if (!mh.regime) continue;
    for (size_t t = 0; t < nt; ++t) {
      double sum = 0;
      uint64_t count = 0;
      for (size_t e = 0; e < h; ++e) {
        const RotationMonth& me = p.months[e];
        // The month just before h is left out, as its exit falls one day after h's close; h - 2 is
        // the latest that can count.
        if (!me.exit_index || *me.exit_index > mh.close_index || me.regime != mh.regime) continue;
        const double x = me.fwd[t] - me.spy_fwd;
        if (!std::isfinite(x)) continue;
        sum += x;
        ++count;
      }
      if (count < config.min_regime_months) continue;
      const double mean = sum / double(count);
      // Shrinks the mean towards zero when months are few: 12 months averaging 0.02 with
      // regime_shrink 12 give 0.01.
      mh.raw[t][3] = double(count) * mean / (double(count) + config.regime_shrink);
    }
  }

  std::vector<double> column(nt);
  for (RotationMonth& m : p.months) {
    m.z.assign(nt, FeatureRow{});
    for (size_t k = 0; k < kFeatureCount; ++k) {
      for (size_t t = 0; t < nt; ++t) column[t] = m.raw[t][k];
      const std::vector<double> z = zscore_min_count(column, config.min_z_count);
      for (size_t t = 0; t < nt; ++t) m.z[t][k] = z[t];
    }
  }
  return p;
}

std::optional<std::array<double, 4>> solve4(std::array<double, 16> a_in, std::array<double, 4> r) {
  constexpr size_t p = 4;
  double a[p][p + 1];
  for (size_t i = 0; i < p; ++i) {
    for (size_t c = 0; c < p; ++c) a[i][c] = a_in[i * p + c];
    a[i][p] = r[i];
  }
  for (size_t col = 0; col < p; ++col) {
    size_t best = col;
    for (size_t i = col + 1; i < p; ++i)
      if (std::fabs(a[i][col]) >= std::fabs(a[best][col])) best = i;
    // A NaN pivot fails this comparison too, so a singular or NaN matrix gives no result instead
    // of unusable coefficients.
    if (!(std::fabs(a[best][col]) >= 1e-12)) return std::nullopt;
    if (best != col)
      for (size_t c = 0; c <= p; ++c) std::swap(a[best][c], a[col][c]);
    // Clears the column above and below the pivot, so the matrix ends diagonal and no back
    // substitution is needed.
    for (size_t i = 0; i < p; ++i) {
      if (i == col) continue;
      const double f = a[i][col] / a[col][col];
      for (size_t c = col; c <= p; ++c) a[i][c] -= f * a[col][c];
    }
  }
  std::array<double, 4> b{};
  for (size_t i = 0; i < p; ++i) b[i] = a[i][p] / a[i][i];
  return b;
}

std::vector<CompositeMonth> walk_forward_composite(const RotationPanel& panel) {
  const RotationConfig& cfg = panel.config;
  std::vector<CompositeMonth> out;
  out.reserve(panel.months.size());
  const size_t nt = panel.tickers.size();
  // Each month's training rows depend only on that month: build them once.
  struct Row {
    std::array<double, 4> x;
    double y;
  };
  std::vector<std::vector<Row>> rows_of(panel.months.size());
  std::vector<double> excess(nt);
  for (size_t e = 0; e < panel.months.size(); ++e) {
    const RotationMonth& m = panel.months[e];
    if (!m.exit_index) continue;
    for (size_t t = 0; t < nt; ++t) excess[t] = m.fwd[t] - m.spy_fwd;
    const std::vector<double> target = zscore_min_count(excess, cfg.min_z_count);
    for (size_t t = 0; t < nt; ++t) {
      if (!std::isfinite(target[t])) continue;
      const FeatureRow& z = m.z[t];
      bool any = false;
      std::array<double, 4> x{};
      for (size_t k = 0; k < 4; ++k) {
        any = any || std::isfinite(z[k]);
        // A missing feature counts as 0, the mean of a z-score, so one gap does not lose the row;
        // a row with no feature at all is dropped.
        x[k] = std::isfinite(z[k]) ? z[k] : 0;
      }
      if (any) rows_of[e].push_back({x, target[t]});
    }
  }
  for (size_t k = 0; k < panel.months.size(); ++k) {
    const RotationMonth& mk = panel.months[k];
    CompositeMonth c;
    c.month = k;
    std::array<double, 16> a{};
    std::array<double, 4> r{};
    for (size_t e = 0; e < k; ++e) {
      const RotationMonth& me = panel.months[e];
      if (!me.exit_index || *me.exit_index > mk.close_index || rows_of[e].empty()) continue;
      ++c.train_months;
      for (const Row& row : rows_of[e]) {
        ++c.train_rows;
        for (size_t i = 0; i < 4; ++i) {
          for (size_t j = 0; j < 4; ++j) a[i * 4 + j] += row.x[i] * row.x[j];
          r[i] += row.x[i] * row.y;
        }
      }
    }
    if (c.train_months >= cfg.min_train_months && c.train_rows > 0) {
      // The accumulated sums grow with the row count, so the penalty is scaled alike: lambda 0.1
      // with 500 rows adds 50 to each diagonal entry.
      for (size_t i = 0; i < 4; ++i) a[i * 4 + i] += cfg.ridge_lambda * double(c.train_rows);
      c.beta = solve4(a, r);
    }
    // Too few training months or a failed solve leaves beta empty, and each score is then NaN; the
    // scores without beta are computed regardless.
    c.scores = c.beta ? composite_scores(mk.z, &*c.beta) : std::vector<double>(mk.z.size(), kNaN);
    c.ew_scores = composite_scores(mk.z, nullptr);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace qx::macro
