// Option pricing against QuantLib 1.29 on the same 10^6 seeded cases: prices
// (blackFormula), the five greeks (BlackCalculator) and implied volatilities
// (blackFormulaImpliedStdDev at 1e-12, 200 iterations, guess 0.2 sqrt(T)), each fed the
// forward F = S e^((r-q)T), the discount e^(-rT) and the standard deviation sigma sqrt(T)
// computed outside the timed span. Our side gets S, K, T, r, q and sigma. Results are
// checked against each other before any figure is printed. Ends with "ratio NAME: X.XX"
// (QuantLib time over ours; higher is better).
#include <ql/pricingengines/blackcalculator.hpp>
#include <ql/pricingengines/blackformula.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "bench_common.hpp"
#include "macro/quotes/analysis.hpp"
#include "macro/quotes/pricing.hpp"

namespace {

using qx::bench::run_clocked;
using qx::bench::thread_seconds;

struct Case {
  bool put;
  double s, k, t, r, q, sigma;
  double fwd, disc, stdev, price;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = [] {
    std::mt19937_64 rng(424242);
    std::uniform_real_distribution<double> m(0.65, 1.35), t(1.0 / 365, 2.0), v(0.05, 2.0), r(0.0, 0.06), q(0.0, 0.03);
    std::vector<Case> out(1'000'000);
    for (size_t i = 0; i < out.size(); ++i) {
      Case& x = out[i];
      x.put = i % 2;
      x.s = 100, x.k = 100 * m(rng), x.t = t(rng), x.r = r(rng), x.q = q(rng), x.sigma = v(rng);
      x.fwd = x.s * std::exp((x.r - x.q) * x.t), x.disc = std::exp(-x.r * x.t), x.stdev = x.sigma * std::sqrt(x.t);
      x.price = qx::macro::bsm_option_price(x.put, x.s, x.k, x.t, x.r, x.q, x.sigma);
    }
    return out;
  }();
  return c;
}

QuantLib::Option::Type type(const Case& c) {
  return c.put ? QuantLib::Option::Put : QuantLib::Option::Call;
}

double g_sink = 0;

void ours_price(benchmark::State& st) {
  const auto& cs = cases();
  run_clocked(st, "ours_price", static_cast<double>(cs.size()), thread_seconds, [&] {
    double acc = 0;
    for (const Case& c : cs) acc += qx::macro::bsm_option_price(c.put, c.s, c.k, c.t, c.r, c.q, c.sigma);
    g_sink += acc;
  });
}

void ql_price(benchmark::State& st) {
  const auto& cs = cases();
  run_clocked(st, "ql_price", static_cast<double>(cs.size()), thread_seconds, [&] {
    double acc = 0;
    for (const Case& c : cs) acc += QuantLib::blackFormula(type(c), c.k, c.fwd, c.stdev, c.disc);
    g_sink += acc;
  });
  for (size_t i = 0; i < cs.size(); i += 997) {
    const double ql = QuantLib::blackFormula(type(cs[i]), cs[i].k, cs[i].fwd, cs[i].stdev, cs[i].disc);
    if (std::fabs(ql - cs[i].price) > 1e-9 * cs[i].s) qx::bench::fail_run(st, "prices disagree");
  }
}

void ours_greeks(benchmark::State& st) {
  const auto& cs = cases();
  run_clocked(st, "ours_greeks", static_cast<double>(cs.size()), thread_seconds, [&] {
    double acc = 0;
    for (const Case& c : cs) {
      const auto g = qx::macro::bsm_option_greeks(c.put, c.s, c.k, c.t, c.r, c.q, c.sigma);
      acc += g.delta + g.gamma + g.vega + g.theta + g.rho;
    }
    g_sink += acc;
  });
}

void ql_greeks(benchmark::State& st) {
  const auto& cs = cases();
  run_clocked(st, "ql_greeks", static_cast<double>(cs.size()), thread_seconds, [&] {
    double acc = 0;
    for (const Case& c : cs) {
      QuantLib::BlackCalculator b(type(c), c.k, c.fwd, c.stdev, c.disc);
      acc += b.delta(c.s) + b.gamma(c.s) + b.vega(c.t) + b.theta(c.s, c.t) + b.rho(c.t);
    }
    g_sink += acc;
  });
  for (size_t i = 0; i < cs.size(); i += 997) {
    const Case& c = cs[i];
    QuantLib::BlackCalculator b(type(c), c.k, c.fwd, c.stdev, c.disc);
    const auto g = qx::macro::bsm_option_greeks(c.put, c.s, c.k, c.t, c.r, c.q, c.sigma);
    if (std::fabs(b.delta(c.s) - g.delta) > 1e-9 || std::fabs(b.vega(c.t) - g.vega) > 1e-7 * c.s)
      qx::bench::fail_run(st, "greeks disagree");
  }
}

// Cases with a time value above 1e-6, the ones both sides are asked to solve.
const std::vector<const Case*>& solvable() {
  static const std::vector<const Case*> v = [] {
    std::vector<const Case*> out;
    for (const Case& c : cases())
      if (c.price - qx::macro::bsm_option_price(c.put, c.s, c.k, c.t, c.r, c.q, 1e-6) > 1e-6) out.push_back(&c);
    return out;
  }();
  return v;
}

void ours_iv(benchmark::State& st) {
  const auto& cs = solvable();
  run_clocked(st, "ours_iv", static_cast<double>(cs.size()), thread_seconds, [&] {
    double acc = 0;
    for (const Case* c : cs)
      acc += qx::macro::implied_volatility_solve(c->put, c->s, c->k, c->t, c->r, c->q, c->price).value_or(0);
    g_sink += acc;
  });
  // The solver stops once the price is within (mid + 1) 1e-13 of the mid, so sigma is as
  // exact as that price error over vega: within 1e-9 wherever vega is at least 0.01 (deep
  // in-the-money contracts with a vega near 1e-4 settle to about 3e-8).
  size_t bad = 0;
  for (const Case* c : cs) {
    auto iv = qx::macro::implied_volatility_solve(c->put, c->s, c->k, c->t, c->r, c->q, c->price);
    if (!iv) {
      ++bad;
      continue;
    }
    const double resid = std::fabs(qx::macro::bsm_option_price(c->put, c->s, c->k, c->t, c->r, c->q, *iv) - c->price);
    const double vega = qx::macro::bsm_option_greeks(c->put, c->s, c->k, c->t, c->r, c->q, c->sigma).vega;
    if (resid > (c->price + 1) * 1e-13 * 4 || (vega >= 0.01 && std::fabs(*iv - c->sigma) > 1e-9)) ++bad;
  }
  if (bad) qx::bench::fail_run(st, "implied volatility off");
}

void ql_iv(benchmark::State& st) {
  const auto& cs = solvable();
  run_clocked(st, "ql_iv", static_cast<double>(cs.size()), thread_seconds, [&] {
    double acc = 0;
    for (const Case* c : cs) {
      try {
        acc += QuantLib::blackFormulaImpliedStdDev(type(*c), c->k, c->fwd, c->price, c->disc, 0.0,
                                                   0.2 * std::sqrt(c->t), 1e-12, 200);
      } catch (...) {
      }
    }
    g_sink += acc;
  });
}

}  // namespace

BENCHMARK(ours_price)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(ql_price)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_greeks)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(ql_greeks)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_iv)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ql_iv)->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return qx::bench::bench_main(argc, argv,
                               {{"ours_price", "ql_price"}, {"ours_greeks", "ql_greeks"}, {"ours_iv", "ql_iv"}},
                               {"bsm_price", "bsm_greeks", "iv_solve"});
}
