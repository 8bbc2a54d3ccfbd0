// The whole risk run on the long sample lake: the report's blocks in order, its cut
// into sections, a golden of our own report (milliseconds masked; QX_UPDATE_REFERENCES=1
// replaces it, after reading the new text), and the lakes it refuses.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "macro/core/dates.hpp"
#include "macro/exposure/model.hpp"
#include "macro/exposure/panel.hpp"
#include "macro/lake/sample.hpp"
#include "macro/risk/calib.hpp"
#include "macro/risk/cov.hpp"
#include "macro/risk/replay.hpp"
#include "macro/risk/report.hpp"
#include "macro/risk/run.hpp"
#include "macro/risk/var.hpp"

namespace qx::macro {
namespace {

namespace fs = std::filesystem;

// Owns a fresh temporary directory and deletes the whole tree when it goes out of scope. Do not
// copy one: the first copy destroyed would remove the directory under the other.
struct Folder {
  std::string path;
  Folder() {
    // `mkdtemp` writes the chosen name over the six trailing X characters, so it needs a writable
    // buffer that ends in them.
    std::string t = (fs::temp_directory_path() / "qx-risk-run-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~Folder() { fs::remove_all(path); }
};

// Timings differ from run to run, so both are replaced by a mark before the golden comparison:
// "panels loaded in 12 ms" becomes "panels loaded in # ms". The second pattern asks for a newline
// on both sides, so it matches only a line that holds nothing but the total.
std::string masked(const std::string& report) {
  return std::regex_replace(
      std::regex_replace(report, std::regex("panels loaded in [0-9]+ ms"), "panels loaded in # ms"),
      std::regex("\ntotal [0-9]+ ms\n"), "\ntotal # ms\n");
}

// The long sample lake (its default 8,000 sessions) with its rows also kept as JSON
// lines for the references, written once for the tests of this file: the rows kept as
// text leave the lake as it is.
const std::string& long_lake() {
  // The folder must be initialised before the flag, whose initialiser writes into its path. Both
  // are set up on the first call and kept until the program ends, when the folder is deleted. A
  // failed write is not retried, but it is reported again in each test that asks for the lake.
  static Folder lake;
  static const bool written = macro_sample_risk_lake_write(lake.path, 7, 8000, true).has_value();
  EXPECT_TRUE(written);
  return lake.path;
}

TEST(RiskRun, SampleLakeReport) {
  auto report = risk_band_calibration(long_lake());
  ASSERT_TRUE(report.has_value()) << report.error().text;
  const std::string& r = *report;
  ASSERT_TRUE(r.starts_with("panels loaded in "));
  // the blocks in report order
  const char* heads[] = {
      "\n== walk-forward calibration of the one-day 2 sd band: VIX-only betas fitted on the 500 rows BEFORE each day, ",
      "\n== same walk-forward for the equal-weight basket of the 9 original sectors",
      "\n== If VIX +10 pts - HYPOTHETICAL linear beta x shock, one day",
      "\n== If VIX +10 pts (point-in-time VIX-only model) - honest card:",
      "\n== If VIX +10 pts - HYPOTHETICAL linear beta x shock, one day",
      "\nfactor covariance for co-movement: EWMA lambda 0.97 -> ",
      "\nfactor covariance for co-movement: EWMA lambda 0.99 -> ",
      "\nfactor covariance for co-movement: EWMA lambda 0.995 -> ",
      "\n== hypothetical scenarios, partial (other factors fixed); sector simple return %, 500d window, LATEST VINTAGE",
      "\n== hypothetical scenarios, with co-movement through the factor covariance",
      "\n== stress vix_plus_10 (partial effect, other factors fixed)\n",
      "\n== stress curve_flattener_twist (partial effect, other factors fixed)\n",
      "\n== stress vix_plus_10 with co-movement: ",
      "\n== stress curve_flattener_twist with co-movement: ",
      "\n-- 5-factor model --\n[Sep-Nov 2008 (Lehman)] ",
      "\n-- VIX-only model --\n[Apr 2025 (tariffs)] ",
      "\n== replay scoreboard: ",
      "\n== timing alignment: ",
      "\n== convexity and VIX-level test, all history to 2026-06-30: ",
      "\n== equal-weight 11-sector basket, 500 rows ",
  };
  // Each search starts just after the start of the previous match, so the headings must appear in
  // this order, and a heading listed twice must occur twice. Stepping by one character and not by
  // the heading's length lets the newline that ends one match also begin the next.
  size_t at = 0;
  for (const char* h : heads) {
    const size_t found = r.find(h, at);
    ASSERT_NE(found, std::string::npos) << h;
    at = found + 1;
  }
  EXPECT_TRUE(std::regex_search(r, std::regex("\ntotal [0-9]+ ms\n$")));
  // The first "[used]" mark must be the one found from the 0.99 line onwards, so no earlier line
  // carries one, and the next check allows no second mark. The arrow in the search text keeps it
  // from matching the 0.995 line.
  EXPECT_EQ(r.find(" [used]"), r.find("lambda 0.99 -> ") + r.substr(r.find("lambda 0.99 -> ")).find(" [used]"));
  EXPECT_EQ(r.find(" [used]", r.find(" [used]") + 1), std::string::npos);
  EXPECT_NE(r.find("curve_steepener curve_flattener"), std::string::npos);
  EXPECT_NE(r.find(" brent_plus_15pc"), std::string::npos);
  EXPECT_NE(r.find("  lehman_2008       5-factor  "), std::string::npos);
  EXPECT_NE(r.find(" of 11 sectors have |t| >= 2 on c or d."), std::string::npos);

  // cut into sections at the blank lines: each titled block is one section
  const auto sections = report_sections(r);
  ASSERT_GT(sections.size(), 40u);
  EXPECT_TRUE(sections[0].heading.starts_with("panels loaded in "));
  EXPECT_TRUE(sections[1].heading.starts_with("walk-forward calibration of the one-day 2 sd band"));
  EXPECT_EQ(sections[1].lines.size(), 9u);
  EXPECT_TRUE(sections.back().heading.starts_with("equal-weight 11-sector basket"));
  // The total follows the last block without a blank line between them, so it ends up as that
  // section's last line.
  EXPECT_TRUE(sections.back().lines.back().starts_with("total "));

  // a golden of our own report
  const char* src = std::getenv("QX_SOURCE_DIR");
  ASSERT_NE(src, nullptr) << "QX_SOURCE_DIR names the source tree";
  const fs::path golden = fs::path(src) / "src/macro/risk/tests/data/risk_report.txt";
  if (std::getenv("QX_UPDATE_REFERENCES")) {
    fs::create_directories(golden.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is read below. An updating run therefore compares the report with itself; just a run
    // without the variable tests against an earlier text.
    std::ofstream(golden, std::ios::binary) << masked(r);
  }
  // Binary mode on both the write and the read keeps line ends as they are, and the comparison is
  // byte for byte.
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in.good()) << golden << " (QX_UPDATE_REFERENCES=1 writes it; read it before committing)";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(masked(r), want.str());
}

TEST(RiskRun, LakesItRefuses) {
  Folder empty;
  auto none = risk_band_calibration(empty.path);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text, "missing series SPY|lin|D|CLOSE|split|USD");
  // A directory that does not exist gives the same error as an empty one: the first series looked
  // for is missing.
  auto missing = risk_band_calibration(empty.path + "/not-there");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "missing series SPY|lin|D|CLOSE|split|USD");
  // too short a history for the calibration
  Folder short_lake;
  // The betas for a day are fitted on the 500 rows before it, so the first scored day needs 501
  // rows. A lake of 400 sessions cannot reach that.
  ASSERT_TRUE(macro_sample_risk_lake_write(short_lake.path, 3, 400).has_value());
  auto short_run = risk_band_calibration(short_lake.path);
  ASSERT_FALSE(short_run.has_value());
  EXPECT_EQ(short_run.error().text, "insufficient data: 0 rows, 501 required");
}

// The figures in the reference's line form.
std::string calibration_lines(const BandCalibration& c) {
  // Seventeen significant digits are enough to read a double back unchanged, so the text form adds
  // no error to the comparison. The result is one line of counts and day numbers, then one line
  // per bucket. The caller splits these on semicolons, so a label may hold spaces but no
  // semicolon.
  std::ostringstream o;
  o.precision(17);
  o << "scored " << c.scored << " " << *parse_iso_day(c.first_date) << " " << *parse_iso_day(c.last_date) << "\n";
  for (const auto& r : c.rows)
    o << r.label << ";" << r.sector_days << ";" << r.dates << ";" << r.calm_share << ";" << r.cond_share << ";"
      << r.calm_rms_z << ";" << r.cond_rms_z << "\n";
  return o.str();
}

// The lake's rows through both panels into the calibrations and the basket's tail risk,
// against tools/risk_ref.py reading the same rows as JSON lines.
TEST(RiskRun, CalibrationAndTailRiskAgreeWithReference) {
  Folder lake;
  // The last argument also keeps the rows as `sample_rows.jsonl` in the lake's folder, which is
  // the input of the reference script.
  ASSERT_TRUE(macro_sample_risk_lake_write(lake.path, 11, 640, true).has_value());
  // The flag selects the vintage: false gives the point-in-time panel used for calibration, true
  // the latest-vintage panel used for the tail risk further down.
  auto a = exposure_factor_panel(MacroLake{lake.path, 0}, false, kCutoffEverythingNs);
  ASSERT_TRUE(a.has_value());
  auto targets = sector_calibration_targets(*a, a->days.size() - 1);
  ASSERT_TRUE(targets.has_value());
  auto sectors = dvix_bucket_calibration(*a, *targets);
  auto basket_target = basket_calibration_target(*a, a->days.size() - 1);
  ASSERT_TRUE(sectors.has_value() && basket_target.has_value());
  // The span views the single target inside the optional without copying it, so `basket_target`
  // has to stay alive and unchanged during the call.
  auto basket = dvix_bucket_calibration(*a, std::span<const CalibrationTarget>(&*basket_target, 1));
  ASSERT_TRUE(basket.has_value());

  const char* src = std::getenv("QX_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  const std::string out = lake.path + "/ref.txt";
  const std::string cmd = "/usr/bin/python3 '" + std::string(src) + "/tools/risk_ref.py' '" + lake.path +
                          "/sample_rows.jsonl' '" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(out);
  std::string line;
  std::vector<std::string> ref;
  while (std::getline(in, line)) ref.push_back(line);
  // Twice nine lines for the sectors and the basket (a title, the counts and seven buckets), then
  // the title "var" and one line of figures: 2 x 9 + 2 = 20.
  ASSERT_EQ(ref.size(), 20u);
  const std::string ours[2] = {calibration_lines(*sectors), calibration_lines(*basket)};
  for (int block = 0; block < 2; ++block) {
    std::istringstream got(ours[block]);
    EXPECT_EQ(ref[block * 9], block ? "basket" : "sectors");
    for (int i = 0; i < 8; ++i) {
      std::getline(got, line);
      const std::string& want = ref[block * 9 + 1 + i];
      // The counts line holds whole numbers only, so it must match as text.
      if (i == 0) {
        EXPECT_EQ(line, want);
        continue;
      }
      // label and counts exactly; shares and rms z within 1e-9 relative
      std::vector<std::string> g, w;
      std::stringstream gs(line), ws(want);
      for (std::string f; std::getline(gs, f, ';');) g.push_back(f);
      for (std::string f; std::getline(ws, f, ';');) w.push_back(f);
      ASSERT_EQ(g.size(), 7u);
      ASSERT_EQ(w.size(), 7u);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(g[k], w[k]) << want;
      for (int k = 3; k < 7; ++k) {
        const double x = std::stod(g[k]), y = std::stod(w[k]);
        // Below 1 the tolerance is an absolute 1e-9, so a share of 0.2 may differ by 1e-9 and not
        // by 2e-10. Above 1 it grows with the value: 2.5 allows 2.5e-9.
        EXPECT_NEAR(x, y, 1e-9 * std::max(1.0, std::fabs(y))) << want << " field " << k;
      }
    }
  }
  // This is more than the lake's 640 sessions, so a day must count once per scored sector. It also
  // guards against two empty calibrations agreeing with each other.
  EXPECT_GT(sectors->scored, 1000u);

  // the basket's tail risk on the latest-vintage panel
  auto b = exposure_factor_panel(MacroLake{lake.path, 0}, true, kCutoffEverythingNs);
  ASSERT_TRUE(b.has_value());
  const auto tickers = sector_tickers();
  auto w = var_window(*b, b->days.size() - 1, tickers);
  ASSERT_TRUE(w.has_value());
  const auto rep = var_report(*w, equal_weights(tickers));
  // The historical figures are optional, so both are required here before they are dereferenced
  // below.
  ASSERT_TRUE(rep.has_value() && rep->hist95 && rep->hist99);
  EXPECT_GT(rep->sigma_ewma, 1e-3);  // a real basket, not an empty one
  // The mean loss beyond the 99% point comes from a deeper part of the tail than the one beyond
  // 95%, so it has to be the larger.
  EXPECT_GT(rep->hist99->es, rep->hist95->es);
  EXPECT_EQ(ref[18], "var");
  // The line starts with the first and last day as day numbers, followed by fourteen figures. They
  // are matched by position alone, so the order of `got` must stay the order in which the script
  // writes them.
  std::istringstream vs(ref[19]);
  int64_t first = 0, last = 0;
  vs >> first >> last;
  EXPECT_EQ(format_day_iso(first), rep->first_date);
  EXPECT_EQ(format_day_iso(last), rep->last_date);
  const double got[] = {rep->sigma_ewma,   rep->sigma_cc,     rep->cc_intensity, rep->sigma_lw,     rep->lw_intensity,
                        rep->sigma_sample, rep->normal95.var, rep->normal95.es,  rep->normal99.var, rep->normal99.es,
                        rep->hist95->var,  rep->hist95->es,   rep->hist99->var,  rep->hist99->es};
  for (size_t i = 0; i < std::size(got); ++i) {
    double want = 0;
    ASSERT_TRUE(vs >> want) << i;
    EXPECT_NEAR(got[i], want, 1e-9 * std::max(1e-12, std::fabs(want))) << "var field " << i;
  }
}

// The seven past windows replayed with the VIX-only models on the point-in-time panel of
// the long sample lake, against tools/risk_ref.py: per fund the shrink weight, the shrunk
// beta and its variance, the band model, the residual variance ratio and the replay's
// prediction, bands, CAPM baseline and score; per window the scoreboard and the basket.
// tools/risk_ref.py in one of its modes over the long lake, as lines of words.
std::vector<std::vector<std::string>> reference(const std::string& mode) {
  const char* src = std::getenv("QX_SOURCE_DIR");
  // The fatal assertions of the test library work only in functions returning void. This one
  // returns lines, so it records the failure and hands back an empty list, which the callers' size
  // checks then stop on.
  EXPECT_NE(src, nullptr);
  if (!src) return {};
  // The mode is part of the file name, so the tests sharing the long lake do not overwrite each
  // other's output.
  const std::string out = long_lake() + "/ref-" + mode + ".txt";
  const std::string cmd = "/usr/bin/python3 '" + std::string(src) + "/tools/risk_ref.py' '" + long_lake() +
                          "/sample_rows.jsonl' '" + out + "' " + mode;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(out);
  std::vector<std::vector<std::string>> ref;
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    for (std::string w; ls >> w;) f.push_back(w);
    ref.push_back(f);
  }
  return ref;
}

// Within 1e-9 relative of the reference's number; a NaN there wants a NaN.
void near(double got, const std::string& want, const std::string& what) {
  const double w = std::stod(want);
  // A NaN fails a tolerance check even against another NaN, so the agreed "no value" case needs
  // its own branch.
  if (std::isnan(w)) {
    EXPECT_TRUE(std::isnan(got)) << what;
    return;
  }
  // The floor keeps the tolerance above zero when the wanted value is 0: it is then 1e-9 x 1e-12 =
  // 1e-21.
  EXPECT_NEAR(got, w, 1e-9 * std::max(1e-12, std::fabs(w))) << what;
}

std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string f; std::getline(ss, f, ',');) out.push_back(f);
  return out;
}

TEST(RiskRun, ReplaysAgreeWithReference) {
  auto a = exposure_factor_panel(MacroLake{long_lake(), 0}, false, kCutoffEverythingNs);
  ASSERT_TRUE(a.has_value());
  const auto ref = reference("replays");
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(ref[0], std::vector<std::string>{"replays"});
  const FactorId vix[] = {FactorId::VixChg};
  size_t at = 1, windows_replayed = 0;
  for (const ReplayWindow& w : replay_windows()) {
    const std::string id(w.id);
    ASSERT_LT(at, ref.size());
    ASSERT_EQ(ref[at].at(0), "window");
    ASSERT_EQ(ref[at].at(1), id);
    auto r = replay_window(*a, vix, w);
    if (ref[at].at(2) == "none") {
      EXPECT_FALSE(r.has_value()) << id;
      ++at;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << id << ": " << exposure_error_text(r.error());
    ++windows_replayed;
    EXPECT_EQ(std::to_string(r->fit_window), ref[at][2]) << id;
    EXPECT_EQ(std::to_string(r->days), ref[at][3]) << id;
    ASSERT_EQ(r->factor_moves.size(), 1u);
    near(r->factor_moves[0].second, ref[at][4], id + " VIX move");
    ++at;
    // the model set the replay fitted, as of its first day
    const auto base_day = parse_iso_day(w.base);
    ASSERT_TRUE(base_day.has_value());
    // Finds the last row dated on or before the window's base day, so a base on a day without a
    // row falls back to the row before it. This relies on the panel's days being in ascending
    // order.
    size_t base_row = 0;
    while (base_row + 1 < a->days.size() && a->days[base_row + 1] <= *base_day) ++base_row;
    // The test reads the fit's shrink weights, variances and band from a set of its own, so the
    // models are fitted again. The panel, factor, base row and number of fit rows must be those of
    // the replay, or the fit figures and the predictions would describe different models.
    const SectorModelSet set = sector_models_fit(*a, vix, base_row, r->fit_window, std::nullopt);
    for (const ReplayRow& row : r->rows) {
      ASSERT_LT(at, ref.size());
      const auto& f = ref[at++];
      ASSERT_EQ(f.size(), 14u);
      ASSERT_EQ(f[0], "row");
      ASSERT_EQ(f[1], row.ticker) << id;
      const std::string what = id + " " + row.ticker;
      // Sectors are matched by ticker and not by position, so a sector that was not replayed
      // cannot shift the pairing.
      const auto fit =
          std::find_if(set.fits.begin(), set.fits.end(), [&](const SectorFit& s) { return s.ticker == row.ticker; });
      ASSERT_NE(fit, set.fits.end()) << what;
      ASSERT_EQ(fit->shrink_weights.size(), 1u) << what;
      // With a single factor the first beta is the only one, and the covariance is a single
      // number, the beta's variance.
      near(fit->shrink_weights[0], f[2], what + " shrink weight");
      near(fit->betas[0], f[3], what + " beta");
      near(fit->cov[0], f[4], what + " beta variance");
      near(fit->band.base, f[5], what + " band base");
      near(fit->band.slope, f[6], what + " band slope");
      near(fit->resid_var_ratio, f[7], what + " residual variance ratio");
      near(row.pred, f[8], what + " pred");
      near(row.realised, f[9], what + " realised");
      near(row.cond_sd, f[10], what + " cond sd");
      near(row.calm_sd, f[11], what + " calm sd");
      near(row.capm_pred, f[12], what + " capm");
      near(row.crps, f[13], what + " crps");
    }
    ASSERT_LT(at, ref.size());
    const auto& sm = ref[at++];
    ASSERT_EQ(sm.size(), 9u);
    ASSERT_EQ(sm[0], "summary") << id;
    EXPECT_EQ(std::to_string(r->rows.size()), sm[1]) << id;
    near(r->scoreboard[0].rmse, sm[2], id + " model rmse");
    near(r->scoreboard[1].rmse, sm[3], id + " capm rmse");
    near(r->scoreboard[2].rmse, sm[4], id + " zero rmse");
    near(r->spearman, sm[5], id + " spearman");
    near(r->mean_crps, sm[6], id + " mean crps");
    near(r->cross_r2, sm[7], id + " cross r2");
    // A replay without a basket stands as NaN here, and the comparison then accepts only a NaN in
    // the reference.
    near(r->basket ? r->basket->z_cond : std::nan(""), sm[8], id + " basket z");
  }
  // The cursor must end on the last line; a window or sector present only in the reference would
  // leave lines over.
  EXPECT_EQ(at, ref.size());
  EXPECT_EQ(windows_replayed, 7u);  // the long lake reaches back past every window
}

// The five-factor sector models of the latest-vintage panel (raw betas, shrink weights,
// shrunk betas and their variances, band models) and the factor covariance's shrinkage
// for the three decay rates the report prints, against tools/risk_ref.py.
TEST(RiskRun, FiveFactorModelsAndCovarianceAgreeWithReference) {
  auto b = exposure_factor_panel(MacroLake{long_lake(), 0}, true, kCutoffEverythingNs);
  ASSERT_TRUE(b.has_value());
  // The order of this list fixes what index `j` means in the betas, weights and covariances below,
  // and it has to agree with the order the script writes. Swapping two factors would compare
  // unlike figures.
  const FactorId five[] = {FactorId::VixChg, FactorId::Us10yChgBp, FactorId::UsdBroadPct, FactorId::BrentPct,
                           FactorId::Curve2s10sChgBp};
  const SectorModelSet set = sector_models_fit(*b, five, b->days.size() - 1, 500, std::nullopt);
  const auto ref = reference("five");
  // One title line, one line per sector and one for each of the three decay rates: 1 + 11 + 3 =
  // 15.
  ASSERT_EQ(ref.size(), 1 + set.fits.size() + 3);
  EXPECT_EQ(ref[0], (std::vector<std::string>{"five", std::to_string(set.fits.size()), "1"}));
  ASSERT_EQ(set.fits.size(), 11u);
  for (size_t i = 0; i < set.fits.size(); ++i) {
    const SectorFit& f = set.fits[i];
    const auto& r = ref[1 + i];
    ASSERT_EQ(r.size(), 8u);
    ASSERT_EQ(r[1], f.ticker);
    const auto raw = split_commas(r[2]), w = split_commas(r[3]), beta = split_commas(r[4]), var = split_commas(r[5]);
    ASSERT_EQ(raw.size(), 5u);
    for (size_t j = 0; j < 5; ++j) {
      const std::string what = f.ticker + " factor " + std::to_string(j);
      near(f.betas_raw[j], raw[j], what + " raw beta");
      near(f.shrink_weights[j], w[j], what + " shrink weight");
      near(f.betas[j], beta[j], what + " beta");
      // The 5 x 5 covariance is stored as one flat run, so the variance of factor `j` is on the
      // diagonal at `j * 5 + j`; factor 2 is at entry 12.
      near(f.cov[j * 5 + j], var[j], what + " beta variance");
    }
    near(f.band.base, r[6], f.ticker + " band base");
    near(f.band.slope, r[7], f.ticker + " band slope");
  }
  for (size_t i = 0; i < 3; ++i) {
    const auto& r = ref[1 + set.fits.size() + i];
    ASSERT_EQ(r.size(), 4u);
    ASSERT_EQ(r[0], "cov");
    // The decay rate is read from the reference line itself, so both sides use the same number and
    // the test keeps no list of its own.
    auto c = factor_covariance(*b, set, std::stod(r[1]));
    ASSERT_TRUE(c.has_value()) << r[1];
    near(c->shrink_intensity, r[2], "intensity at " + r[1]);
    const auto vals = split_commas(r[3]);
    // The whole 5 x 5 matrix is compared entry by entry, the off-diagonal ones included, since
    // co-movement between factors rests on them.
    ASSERT_EQ(vals.size(), 25u);
    for (size_t j = 0; j < 25; ++j)
      near(c->values[j], vals[j], "covariance at " + r[1] + " entry " + std::to_string(j));
  }
}

}  // namespace
}  // namespace qx::macro
