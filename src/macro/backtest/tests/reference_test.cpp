// The engine, the statistics, the IC table and the sector legs on 200 seeded panels
// against tools/bt_ref.py, a standard-library version written from the rules.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "macro/backtest/suite.hpp"
#include "macro/core/numbers.hpp"
#include "macro/exposure/tests/testing.hpp"

namespace qx::macro {
namespace {

using namespace test;

struct Seeded {
  RotationPanel panel;
  std::vector<CompositeMonth> models;
  std::map<std::string, TickerColumns> prices;
  // Holds pointers to the three members above. A copied or moved Seeded still points at the old
  // object, so whoever stores one has to set these pointers again.
  BacktestPanel view;
  size_t start = 0;
};

// JSON has no NaN or infinity, so missing values travel as null.
std::string js(double v) {
  return std::isfinite(v) ? format_shortest(v) : "null";
}

// The seed alone fixes the panel. Draws come from one stream, and some happen only on certain
// branches, so adding or reordering a draw changes what follows it in the panel.
Seeded seeded_panel(uint64_t seed) {
  Gen g{seed * 0x9E3779B97F4A7C15ull + 1};
  const auto u = [&] { return g.next() + 0.5; };  // [0, 1)
  Seeded s;
  for (const SectorFund& f : SECTORS) s.panel.tickers.emplace_back(f.ticker);
  const size_t months = 26 + size_t(u() * 14);
  const size_t days = months * 5 + 1;
  // Five days are followed by a gap of two: index 4 is day 1004 and index 5 is day 1007. Ages in
  // days therefore differ from index distances, which tests the rule for stale closes.
  for (size_t d = 0; d < days; ++d) s.panel.calendar.push_back(int64_t(1000 + d + (d / 5) * 2));
  // prices: random walks with gaps; one ticker missing in some panels, SPY in most
  std::vector<std::string> tickers{"SPY"};
  for (const auto& t : s.panel.tickers) tickers.push_back(t);
  for (const std::string& t : tickers) {
    if ((t == "XLRE" && u() < 0.5) || (t == "SPY" && u() < 0.1)) continue;
    TickerColumns c;
    double p = 50 + 100 * u();
    // About one ticker in five stops trading early, possibly at index 0, which leaves a ticker
    // with empty columns.
    const size_t stop = u() < 0.2 ? size_t(u() * double(days)) : days;
    for (size_t d = 0; d < stop; ++d) {
      // The price moves before the day may be skipped, so the next recorded close includes the
      // moves of the missing days.
      p *= 1 + 0.03 * g.next();
      if (u() < 0.08) continue;  // a missing day
      c.days.push_back(s.panel.calendar[d]);
      c.close.push_back(p);
      c.volume.push_back(kNaN);
    }
    s.prices[t] = c;
  }
  // In about half the panels the scores contain 0.8 of the forward return and so predict it; in
  // the others they are noise. The evidence gate thus meets both kinds of input.
  const double signal = u() < 0.5 ? 0.8 : 0;
  for (size_t m = 0; m < months; ++m) {
    RotationMonth mo;
    mo.month = m;
    mo.close_index = 5 * m + 4;
    mo.entry_index = mo.close_index + 1;
    if (m + 1 < months) mo.exit_index = 5 * (m + 1) + 5;
    mo.day = s.panel.calendar[mo.close_index];
    mo.spy_fwd = u() < 0.05 ? kNaN : 0.02 * g.next();
    CompositeMonth c;
    c.month = m;
    for (size_t t = 0; t < 11; ++t) {
      const double fwd = u() < 0.05 ? kNaN : 0.05 * g.next();
      mo.fwd.push_back(fwd);
      FeatureRow z;
      for (double& v : z) v = u() < 0.1 ? kNaN : g.next() * 2;
      // Zeros of both signs land in the first feature. They compare equal and so must tie, which a
      // ranking based on bit patterns would get wrong.
      if (u() < 0.05) z[0] = u() < 0.5 ? 0.0 : -0.0;
      mo.raw.push_back(z);
      mo.z.push_back(z);
      c.ew_scores.push_back(u() < 0.1 ? kNaN : g.next());
      // A missing forward return makes the score NaN too, even with signal 0, since 0 * NaN is
      // NaN. The first three months have no scores, matching the beta left unset below.
      c.scores.push_back(m < 3 ? kNaN : signal * fwd + 0.02 * g.next());
    }
    if (m >= 3) c.beta = std::array<double, 4>{1, 0, 0, 0};
    s.panel.months.push_back(mo);
    s.models.push_back(c);
  }
  s.view.panel = &s.panel;
  s.view.models = &s.models;
  s.view.prices = &s.prices;
  s.view.top_k = 1 + uint64_t(u() * 4);
  s.view.cost_bp = 10 * u();
  s.view.borrow_bp_annual = 100 * u();
  s.view.min_names = 4 + uint64_t(u() * 3);
  // The start is 0 to 5, so some runs begin before month 3, where the composite has no scores yet.
  s.start = size_t(u() * 6);
  return s;
}

std::string panel_json(const Seeded& s) {
  std::ostringstream o;
  o << "{\"calendar\":[";
  for (size_t i = 0; i < s.panel.calendar.size(); ++i) o << (i ? "," : "") << s.panel.calendar[i];
  o << "],\"tickers\":[";
  for (size_t i = 0; i < s.panel.tickers.size(); ++i) o << (i ? "," : "") << '"' << s.panel.tickers[i] << '"';
  o << "],\"months\":[";
  for (size_t m = 0; m < s.panel.months.size(); ++m) {
    const RotationMonth& mo = s.panel.months[m];
    o << (m ? "," : "") << "{\"close\":" << mo.close_index << ",\"entry\":" << mo.entry_index
      << ",\"exit\":" << (mo.exit_index ? std::to_string(*mo.exit_index) : "null") << ",\"day\":" << mo.day
      << ",\"spy_fwd\":" << js(mo.spy_fwd) << ",\"z\":[";
    for (size_t t = 0; t < mo.z.size(); ++t) {
      o << (t ? "," : "") << "[";
      // Negative zero is written as -0.0 because Python reads a JSON -0 as the integer 0 and would
      // lose the sign.
      for (size_t k = 0; k < 4; ++k)
        o << (k ? "," : "") << (mo.z[t][k] == 0 && std::signbit(mo.z[t][k]) ? "-0.0" : js(mo.z[t][k]));
      o << "]";
    }
    o << "],\"fwd\":[";
    for (size_t t = 0; t < mo.fwd.size(); ++t) o << (t ? "," : "") << js(mo.fwd[t]);
    o << "]}";
  }
  o << "],\"models\":[";
  for (size_t m = 0; m < s.models.size(); ++m) {
    o << (m ? "," : "") << "{\"scores\":[";
    for (size_t t = 0; t < 11; ++t) o << (t ? "," : "") << js(s.models[m].scores[t]);
    o << "],\"ew\":[";
    for (size_t t = 0; t < 11; ++t) o << (t ? "," : "") << js(s.models[m].ew_scores[t]);
    o << "]}";
  }
  o << "],\"prices\":{";
  bool first = true;
  for (const auto& [t, c] : s.prices) {
    o << (first ? "" : ",") << '"' << t << "\":[[";
    first = false;
    for (size_t i = 0; i < c.days.size(); ++i) o << (i ? "," : "") << c.days[i];
    o << "],[";
    for (size_t i = 0; i < c.close.size(); ++i) o << (i ? "," : "") << format_shortest(c.close[i]);
    o << "]]";
  }
  o << "},\"top_k\":" << s.view.top_k << ",\"cost_bp\":" << format_shortest(s.view.cost_bp)
    << ",\"borrow_bp\":" << format_shortest(s.view.borrow_bp_annual) << ",\"min_names\":" << s.view.min_names
    << ",\"start\":" << s.start << "}";
  return o.str();
}

// Empty fields are kept, so "a||b" gives three parts and field positions stay fixed. Text without
// the separator comes back as one part.
std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> out;
  size_t a = 0;
  for (;;) {
    const size_t b = s.find(c, a);
    out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) return out;
    a = b + 1;
  }
}

// NaN matches only NaN. Otherwise the tolerance is 1e-11, absolute for values up to 1 and relative
// above that.
void near(double got, const std::string& want, const std::string& what) {
  const double w = want == "nan" ? kNaN : std::stod(want);
  if (std::isnan(w))
    EXPECT_TRUE(std::isnan(got)) << what;
  else
    EXPECT_NEAR(got, w, 1e-11 * std::max(1.0, std::fabs(w))) << what;
}

TEST(BacktestReference, TwoHundredSeededPanels) {
  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::string root = src ? src : QX_MACRO_SOURCE_DIR;
  std::vector<Seeded> panels;
  for (uint64_t seed = 1; seed <= 200; ++seed) panels.push_back(seeded_panel(seed));
  // This has to wait until the vector is full, since growing it moves the panels.
  for (Seeded& s : panels) {  // the views point into the panels where they now live
    s.view.panel = &s.panel;
    s.view.models = &s.models;
    s.view.prices = &s.prices;
  }
  const std::string file =
      (std::filesystem::temp_directory_path() / ("qx_bt_ref_" + std::to_string(::getpid()) + ".json")).string();
  {
    // The inner block closes the stream, so the whole file is on disk before Python opens it.
    std::ofstream out(file);
    out << "[";
    for (size_t i = 0; i < panels.size(); ++i) out << (i ? "," : "") << panel_json(panels[i]);
    out << "]";
  }
  // The output is read to its end before pclose, because a child blocked on a full pipe would
  // never exit.
  FILE* p = ::popen(("/usr/bin/python3 " + root + "/tools/bt_ref.py " + file).c_str(), "r");
  ASSERT_TRUE(p);
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  ASSERT_EQ(::pclose(p), 0);
  if (!std::getenv("QX_KEEP_BT_JSON")) std::filesystem::remove(file);
  std::istringstream in(text);
  std::string line;
  size_t gated_open = 0, checked = 0;
  for (size_t i = 0; i < panels.size(); ++i) {
    const Seeded& s = panels[i];
    std::vector<BookRun> runs;
    // The output is matched by position: fourteen variants, two benchmarks, the IC rows and then
    // the sector legs for each panel. The order of these calls must follow the script's.
    for (const VariantSpec& v : suite_variants()) runs.push_back(run_variant_book(s.view, v, s.start));
    runs.push_back(run_benchmark_book(s.view, "SPY buy-and-hold", false, s.start));
    runs.push_back(run_benchmark_book(s.view, "equal-weight sectors", true, s.start));
    if (runs[12].invested_rebalances > 0) ++gated_open;
    for (const BookRun& r : runs) {
      ASSERT_TRUE(std::getline(in, line));
      const auto f = split(line.substr(5), '|');
      ASSERT_EQ(f.size(), 14u) << line;
      const std::string what = "panel " + std::to_string(i) + " " + f[0];
      EXPECT_EQ(f[0], r.spec.name);
      EXPECT_EQ(std::stoul(f[1]), r.monthly.size()) << what;
      // Each series is compared through its sum, together with the number of months.
      double sm = 0, sd = 0, st = 0;
      for (const auto& [l, v] : r.monthly) sm += v;
      for (const auto& [d, v] : r.daily) sd += v;
      for (double v : r.turnover) st += v;
      near(sm, f[2], what + " monthly");
      near(sd, f[3], what + " daily");
      near(st, f[4], what + " turnover");
      near(r.cost_total, f[5], what + " cost");
      near(r.borrow_total, f[6], what + " borrow");
      EXPECT_EQ(std::stoul(f[7]), r.invested_rebalances) << what;
      EXPECT_EQ(std::stoul(f[8]), r.unpriced_exits) << what;
      // The reference draws the bootstrap for every tenth panel, and so does this side.
      const bool boot = i % 10 == 0;
      const VariantStats v = book_stats(r, boot);
      near(v.sharpe, f[9], what + " sharpe");
      if (boot) {
        near(v.boot_low, f[10], what + " boot low");
        near(v.boot_high, f[11], what + " boot high");
      }
      near(v.max_drawdown, f[12], what + " drawdown");
      EXPECT_EQ(std::stoul(f[13]), v.max_drawdown_days) << what;
      ++checked;
    }
    for (const IcRow& r : ic_table(s.view)) {
      ASSERT_TRUE(std::getline(in, line));
      const auto f = split(line.substr(3), '|');
      EXPECT_EQ(f[0], r.name);
      EXPECT_EQ(std::stoul(f[1]), r.n) << i << " " << r.name;
      near(r.mean, f[2], "ic mean");
      near(r.t, f[3], "ic t");
    }
    // The legs are counted from the panel's start month, while the IC table above takes no start.
    for (const SectorLegRow& r : sector_leg_table(s.view, s.start)) {
      ASSERT_TRUE(std::getline(in, line));
      const auto f = split(line.substr(4), '|');
      EXPECT_EQ(f[0], r.ticker);
      EXPECT_EQ(std::stoul(f[1]), r.top_n) << i << " " << r.ticker;
      near(r.top_mean, f[2], "top mean");
      EXPECT_EQ(std::stoul(f[3]), r.bottom_n) << i << " " << r.ticker;
      near(r.bottom_mean, f[4], "bottom mean");
    }
  }
  // 200 panels with 14 variants and 2 benchmarks make 3200 books.
  EXPECT_EQ(checked, 200u * 16u);
  EXPECT_GT(gated_open, 0u) << "some panels must open the evidence gate";
}

}  // namespace
}  // namespace qx::macro
