// The 65 standard chart indicators over 1,000,000 random-walk bars at their
// catalogue defaults: ns per bar and heap allocations per update (the closed
// state is copied into the running one on every bar, windows included), and,
// on the indicators both have, R's TTR package on the same bars (computation
// time only: its inputs are built before its clock starts; CPU time of the
// computing thread or process, best of 3 on both sides, so that other work on
// the machine does not count). Prints "ratio indicators_ttr: X" (geometric mean of TTR time over
// ours) and the lowest single ratio. Without Rscript and TTR (Debian
// r-cran-ttr) it prints our figures only.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bars/series.hpp"
#include "bench_common.hpp"
#include "core/json.hpp"
#include "core/view.hpp"
#include "sdk/indicators/indicator.hpp"

QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx;

constexpr int kBars = 1000000;
constexpr int kRounds = 3;

std::vector<bars::Bar> make_bars() {
  std::mt19937_64 rng(42);
  std::normal_distribution<double> step(0, 300);
  std::uniform_int_distribution<int64_t> wick(0, 400), vol(1, 5000);
  std::vector<bars::Bar> out(static_cast<size_t>(kBars));
  int64_t price = 6500000;
  for (int i = 0; i < kBars; ++i) {
    bars::Bar& b = out[size_t(i)];
    b.index = uint64_t(i);
    b.open_time = int64_t(1700000000) * 1000000000 + int64_t(i) * 60 * 1000000000;
    b.open = price;
    price += int64_t(std::llround(step(rng)));
    b.close = price;
    b.high = std::max(b.open, b.close) + wick(rng);
    b.low = std::min(b.open, b.close) - wick(rng);
    b.volume = vol(rng);
  }
  return out;
}

struct Ours {
  double ns_per_bar = 0;
  double allocs_per_update = 0;
  size_t points = 0;
};

Ours run_ours(const std::string& name, const std::vector<bars::Bar>& bars) {
  Ours best;
  best.ns_per_bar = 1e300;
  core::JsonValue settings = core::JsonValue::object();
  for (int round = 0; round < kRounds; ++round) {
    auto ind = sdk::indicator_by_name(name, settings);
    if (!ind) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), ind.error().c_str());
      std::exit(1);
    }
    // The chart keeps an overlay's output series between feeds, and a refeed
    // writes into storage it already has: the series start empty with their
    // memory in place, as on a refeed.
    core::SeriesList list;
    const size_t outputs = sdk::indicator_spec(name)->outputs.size();
    for (size_t k = 0; k < outputs; ++k) {
      list.series.emplace_back().id = uint32_t(k);
      list.series.back().points.resize(bars.size());
      list.series.back().points.clear();
    }
    bench::AllocCount count;
    double t0 = bench::thread_seconds();
    for (const bars::Bar& b : bars) (*ind)->update(b, list);
    double dt = bench::thread_seconds() - t0;
    uint64_t allocs = count.stop();
    size_t points = 0;
    for (const auto& s : list.series) points += s.points.size();
    if (points == 0) {
      std::fprintf(stderr, "%s wrote no point\n", name.c_str());
      std::exit(1);
    }
    if (dt * 1e9 / double(bars.size()) < best.ns_per_bar) {
      best.ns_per_bar = dt * 1e9 / double(bars.size());
      best.allocs_per_update = double(allocs) / double(bars.size());
      best.points = points;
    }
  }
  return best;
}

// Our name -> the TTR call doing the same computation at the same defaults.
const std::vector<std::pair<const char*, const char*>>& ttr_calls() {
  static const std::vector<std::pair<const char*, const char*>> calls = {
      {"wma", "WMA(cl, 20)"},
      {"dema", "DEMA(cl, 20)"},
      {"hma", "HMA(cl, 20)"},
      {"vwma", "VWMA(cl, vo, 20)"},
      {"median_avg", "SMA((hi + lo) / 2, 20)"},
      {"bollinger", "BBands(cl, 20, sd = 2)"},
      {"bb_percent", "BBands(cl, 20, sd = 2)"},
      {"bb_width", "BBands(cl, 20, sd = 2)"},
      {"keltner", "keltnerChannels(hlc, 20, atr = 2)"},
      {"donchian", "DonchianChannel(hl, 20)"},
      {"atr", "ATR(hlc, 14)"},
      {"stddev", "runSD(cl, 20, sample = FALSE)"},
      {"rsi", "RSI(cl, 14)"},
      {"macd", "MACD(cl, 12, 26, 9, percent = FALSE)"},
      {"ppo", "MACD(cl, 12, 26, 9, percent = TRUE)"},
      {"stochastic", "stoch(hlc, 14, 3, 3)"},
      {"williams_r", "WPR(hlc, 14)"},
      {"cci", "CCI(hlc, 20)"},
      {"roc", "ROC(cl, 12, type = 'discrete')"},
      {"momentum", "momentum(cl, 10)"},
      {"trix", "TRIX(cl, 15)"},
      {"awesome", "SMA((hi + lo) / 2, 5) - SMA((hi + lo) / 2, 34)"},
      {"adx", "ADX(hlc, 14)"},
      {"aroon", "aroon(hl, 25)"},
      {"obv", "OBV(cl, vo)"},
      {"mfi", "MFI(hlc, vo, 14)"},
      {"cmf", "CMF(hlc, vo, 20)"},
      {"adl", "chaikinAD(hlc, vo)"},
      {"zlema", "ZLEMA(cl, 20)"},
      {"alma", "ALMA(cl, 9, 0.85, 6)"},
      {"psar", "SAR(hl, c(0.02, 0.2))"},
      {"dpo", "DPO(cl, 20)"},
      {"cmo", "CMO(cl, 14)"},
      {"ultimate", "ultimateOscillator(hlc)"},
      {"kst", "KST(cl)"},
      {"eom", "EMV(hl, vo, 14)"},
      {"hist_vol", "volatility(ohlc, n = 20, calc = 'close', N = 1)"},
      {"vol_sma", "SMA(vo, 20)"},
  };
  return calls;
}

// TTR's best time in seconds per name, empty when R or TTR is missing.
std::map<std::string, double> run_ttr(const std::vector<bars::Bar>& bars) {
  std::map<std::string, double> out;
  if (std::system("Rscript -e 'suppressPackageStartupMessages(library(TTR))' >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "Rscript with TTR (Debian r-cran-ttr) not found: no peer figures\n");
    return out;
  }
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / ("qx_ttr_" + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  std::string csv = dir + "/bars.csv", script = dir + "/ttr.R";
  {
    std::ofstream f(csv);
    for (const bars::Bar& b : bars)
      f << b.open << ',' << b.high << ',' << b.low << ',' << b.close << ',' << b.volume << '\n';
  }
  {
    std::ofstream f(script);
    f << "suppressPackageStartupMessages(library(TTR))\n"
         "b <- read.csv('"
      << csv
      << "', header = FALSE, col.names = c('op', 'hi', 'lo', 'cl', 'vo'))\n"
         "op <- as.numeric(b$op); hi <- as.numeric(b$hi); lo <- as.numeric(b$lo)\n"
         "cl <- as.numeric(b$cl); vo <- as.numeric(b$vo)\n"
         "hlc <- cbind(High = hi, Low = lo, Close = cl); hl <- cbind(hi, lo)\n"
         "ohlc <- cbind(Open = op, High = hi, Low = lo, Close = cl)\n"
         "cpu <- function() { p <- proc.time(); p[['user.self']] + p[['sys.self']] }\n"
         "best <- function(f) { t <- Inf; for (i in 1:"
      << kRounds << ") { g <- gc(); s <- cpu(); r <- f(); t <- min(t, cpu() - s) }; t }\n";
    for (const auto& [name, call] : ttr_calls()) f << "cat('" << name << "', best(function() " << call << "), '\\n')\n";
  }
  FILE* p = popen(("Rscript " + script + " 2>&1").c_str(), "r");
  char line[512];
  while (p && fgets(line, sizeof line, p)) {
    char name[64];
    double secs = 0;
    if (std::sscanf(line, "%63s %lf", name, &secs) == 2 && secs > 0)
      out[name] = secs;
    else
      std::fprintf(stderr, "R: %s", line);
  }
  int rc = p ? pclose(p) : -1;
  fs::remove_all(dir);
  if (rc != 0 || out.size() != ttr_calls().size()) {
    std::fprintf(stderr, "the TTR run failed\n");
    std::exit(1);
  }
  return out;
}

}  // namespace

int main() {
  std::vector<bars::Bar> bars = make_bars();
  std::map<std::string, Ours> ours;
  double total = 0, worst_allocs = 0;
  std::printf("%-15s %10s %12s\n", "indicator", "ns/bar", "allocs/upd");
  for (const sdk::IndicatorSpec& row : sdk::indicator_catalogue()) {
    Ours o = run_ours(std::string(row.name), bars);
    ours[std::string(row.name)] = o;
    total += o.ns_per_bar;
    worst_allocs = std::max(worst_allocs, o.allocs_per_update);
    std::printf("%-15s %10.1f %12.6f\n", std::string(row.name).c_str(), o.ns_per_bar, o.allocs_per_update);
  }
  std::printf("all 65 together: %.1f ns per bar; most allocations per update: %.6f\n", total, worst_allocs);

  std::map<std::string, double> ttr = run_ttr(bars);
  if (ttr.empty()) return 0;
  double log_sum = 0, lowest = 1e300;
  std::string lowest_name;
  std::printf("%-15s %12s %12s %8s\n", "vs TTR", "ours ms", "TTR ms", "ratio");
  for (const auto& [name, call] : ttr_calls()) {
    double mine = ours[name].ns_per_bar * double(kBars) * 1e-9;
    double r = ttr[name] / mine;
    log_sum += std::log(r);
    if (r < lowest) lowest = r, lowest_name = name;
    std::printf("%-15s %12.2f %12.2f %8.2f\n", name, mine * 1e3, ttr[name] * 1e3, r);
  }
  std::printf("lowest single ratio: %.2f (%s)\n", lowest, lowest_name.c_str());
  std::printf("ratio indicators_ttr: %.2f\n", std::exp(log_sum / double(ttr_calls().size())));
  return 0;
}
