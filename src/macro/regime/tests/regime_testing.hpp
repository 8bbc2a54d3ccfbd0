#pragma once
// Helpers of the regime tests: synthetic vintage books, the sample lake, the source
// folder and running the Python references.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "macro/core/dates.hpp"
#include "macro/lake/load.hpp"
#include "macro/lake/sample.hpp"
#include "macro/regime/vintage.hpp"

namespace qx::macro::test {

// The first instant of a month; months past 12 roll into the next years.
inline int64_t month_ns(int64_t year, int64_t month) {
  year += (month - 1) / 12;
  month = (month - 1) % 12 + 1;
  return days_from_civil(year, unsigned(month), 1) * kNsPerDay;
}

// `months` monthly observations from year/month on, one vintage each public 10 days
// after its month ends; levels grow by `growth` a month with a wiggle so changes vary.
// Each series gets its own batch id, in order of creation.
inline void add_monthly(VintageBook& book, const std::string& id, int64_t year, int64_t month, int months, double level,
                        double growth = 0.01, double wiggle = 0.004) {
  auto& list = book[id];
  const uint64_t batch = book.size();
  for (int k = 0; k < months; ++k) {
    const int64_t start = month_ns(year, month + k), end = month_ns(year, month + k + 1);
    const double v = level * std::exp(growth * k + wiggle * std::sin(1.7 * k) * std::cos(0.3 * k));
    list.push_back({start, end, v, end + 10 * kNsPerDay, end + 10 * kNsPerDay, batch, true});
  }
}

inline std::string source_dir() {
  const char* s = std::getenv("QX_SOURCE_DIR");
  return s ? s : ".";
}

// Standard output of a shell command; a failing command fails the test.
inline std::string run(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << cmd;
    return {};
  }
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << cmd;
  return out;
}

// Splits a reference line into words (spaces and '|'); numbers with a point or an
// exponent compare within 1e-12 relative, every other word exactly.
inline void expect_same_line(const std::string& got, const std::string& want, const std::string& where) {
  auto words = [](const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
      if (c == ' ' || c == '|') {
        out.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    out.push_back(cur);
    return out;
  };
  const auto g = words(got), w = words(want);
  ASSERT_EQ(g.size(), w.size()) << where << "\n got: " << got << "\nwant: " << want;
  for (size_t i = 0; i < g.size(); ++i) {
    char* ge = nullptr;
    char* we = nullptr;
    const double gv = std::strtod(g[i].c_str(), &ge), wv = std::strtod(w[i].c_str(), &we);
    const bool numbers = !g[i].empty() && !w[i].empty() && *ge == 0 && *we == 0 && g[i] != "none";
    if (numbers && (g[i] + w[i]).find_first_of(".e") != std::string::npos)
      EXPECT_NEAR(gv, wv, 1e-12 * std::max(1.0, std::abs(wv))) << where << " word " << i << "\n got: " << got;
    else
      EXPECT_EQ(g[i], w[i]) << where << "\n got: " << got << "\nwant: " << want;
  }
}

// 17 significant digits.
inline std::string num(double v) {
  std::ostringstream o;
  o.precision(17);
  o << v;
  return o.str();
}

// The sample lake (seed 7) written once for the tests of this binary, with its alfred
// rows loaded.
struct SampleLake {
  std::filesystem::path dir;
  std::vector<MacroObservation> alfred;
  SampleLake() {
    dir = std::filesystem::temp_directory_path() / ("regime_sample_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(macro_sample_lake_write(dir.string(), 7));
    alfred = lake_load_source_named(MacroLake{dir.string(), 0}, "alfred")->rows;
  }
  ~SampleLake() { std::filesystem::remove_all(dir); }
  std::vector<MacroObservation> yahoo_at(int64_t cutoff) const {
    auto rows = lake_load_source(MacroLake{dir.string(), 0}, "yahoo", cutoff, 1);
    EXPECT_TRUE(rows);
    return rows->rows;
  }
};

inline const SampleLake& sample() {
  static const SampleLake lake;
  return lake;
}

}  // namespace qx::macro::test
