// The factor explorer's run on series built here: the overlap and window bounds, the
// chronological split, a planted one-window lead found and confirmed, a series against
// itself, one lag only, the notes, and the form's request and pick list.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "macro/ui/pages/lab.hpp"
#include "macro/ui/workers/explore.hpp"

namespace qx::macro_ui {
namespace {

// A small generator with fixed constants. The multiply and add wrap modulo 2^64, which is well
// defined for uint64_t, so a given seed repeats the same sequence on every run and the exact
// figures expected below stay stable.
struct Lcg {
  uint64_t s;
  double next() {  // uniform in [-0.5, 0.5)
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits are kept because a double holds 53 bits exactly. Dividing by 2^53 gives [0,
    // 1), and the subtraction centres it.
    return double(s >> 11) / double(1ull << 53) - 0.5;
  }
};

// Daily values over days [first, last], each available the day it is for.
macro::LabSeries daily(int64_t first, int64_t last, const std::function<double(int64_t)>& value) {
  // Both ends are included, so daily(0, 900, ...) holds 901 points. The row count is set to match
  // because the evidence note quotes it, as in "3 of 901 rows".
  macro::LabSeries s;
  for (int64_t d = first; d <= last; ++d) s.points.push_back({d, value(d), d});
  s.rows = s.points.size();
  return s;
}

// A random walk in levels, and a response that follows it 7 days later with noise.
struct Planted {
  std::vector<double> walk;
  // Holds days + 1 values, for days 0 to days inclusive. Each step multiplies by exp of at most
  // 0.015 either way, so the walk stays positive and its log change always exists.
  explicit Planted(int64_t days) {
    Lcg g{42};
    double v = 100;
    for (int64_t d = 0; d <= days; ++d) walk.push_back(v *= std::exp(0.03 * g.next()));
  }
  // The index is unchecked: d must lie between 0 and the days given to the constructor.
  double signal(int64_t d) const { return walk[size_t(d)]; }
  double response(int64_t d) const {
    // Seeded from the day, not from a running state, so a day's response is the same however often
    // and in whatever order it is asked for.
    Lcg g{uint64_t(d) * 7919 + 1};
    // The first seven days have no earlier walk value and take walk[0]. The noise is at most 0.1 %
    // either way against up to 1.5 % a day in the walk, which keeps the planted correlation near
    // 0.99.
    return walk[size_t(std::max<int64_t>(d - 7, 0))] * std::exp(0.002 * g.next());
  }
};

// Lags given here are the largest tried in each direction. The transforms, the 7-day window and
// the 60 % split are left at the request's defaults, which the expected texts below rely on.
ExploreRequest request(int64_t lags = 8) {
  ExploreRequest r;
  r.signal_id = "yahoo:SIG";
  r.response_id = "yahoo:RESP";
  r.max_lag = lags;
  return r;
}

std::vector<macro::CardSection> sections(const macro::TimedCard& c) {
  // The result is either the card's sections or an error text. An error is recorded as a failure
  // with its text and an empty list is returned, so callers must assert the size before indexing.
  if (auto* s = std::get_if<std::vector<macro::CardSection>>(&c.result)) return *s;
  ADD_FAILURE() << std::get<std::string>(c.result);
  return {};
}

// Overlap is the earlier last day minus the later first day. Days 0 to 419 give 419, which is 59
// whole windows of 7 and one short of the 60 needed; 420 gives exactly 60.
TEST(FactorExplorerRun, OverlapBoundAndSplit) {
  const Planted p(800);
  auto sig = [&](int64_t d) { return p.signal(d); };
  auto resp = [&](int64_t d) { return p.response(d); };
  const macro::TimedCard short_ = lab_explore_series(request(), daily(0, 419, sig), daily(0, 600, resp));
  ASSERT_TRUE(std::holds_alternative<std::string>(short_.result));
  EXPECT_EQ(std::get<std::string>(short_.result),
            "overlap is only 419 days: fewer than 60 windows of 7 days (a series recorded recently has no history "
            "under the strict availability rule)");
  // The signal starts on day 500 and the response ends on day 100, so the overlap is 100 - 500 =
  // -400. Disjoint series must come back as an error text, not as an empty report.
  const macro::TimedCard negative = lab_explore_series(request(), daily(500, 600, sig), daily(0, 100, resp));
  EXPECT_NE(std::get<std::string>(negative.result).find("overlap is only -400 days"), std::string::npos);
  // One day of overlap is counted in the singular.
  const macro::TimedCard one = lab_explore_series(request(), daily(0, 1, sig), daily(0, 600, resp));
  EXPECT_EQ(std::get<std::string>(one.result),
            "overlap is only 1 day: fewer than 60 windows of 7 days (a series recorded recently has no history under "
            "the strict availability rule)");

  // 420 days: 61 grid days, 60 usable windows, 36 to train and 24 to test.
  const macro::TimedCard ok = lab_explore_series(request(), daily(0, 420, sig), daily(0, 420, resp));
  const auto s = sections(ok);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].title, "FACTOR EXPLORER");
  EXPECT_EQ(s[0].lines[0], "signal  yahoo:SIG  (log change)");
  EXPECT_EQ(s[0].lines[1], "response yahoo:RESP  (log change)");
  EXPECT_EQ(s[0].lines[2],
            "60 windows of 7 days, 1970-01-01 to 1971-02-25; split 60% train / 40% test (chronological)");
  EXPECT_EQ(s[1].title, "Lag table");
  ASSERT_EQ(s[1].lines.size(), 1u + 17u);
  EXPECT_EQ(s[1].lines[0], "lag (windows)   train n    r     t   |  test n    r     t   |  all n    r     t   rho");
  // lag +0: 36 training pairs, 23 test pairs (the last window has no next one), 59 in all
  const std::string& lag0 = s[1].lines[1 + 8];
  EXPECT_EQ(lag0.substr(0, 32), "  +0" + std::string(14, ' ') + "      36 +0.99") << lag0;
  EXPECT_NE(lag0.find("|      23 "), std::string::npos) << lag0;
  EXPECT_NE(lag0.find("|     59 "), std::string::npos) << lag0;
  EXPECT_EQ(s[1].lines[1].substr(0, 16), "  -8 diagnostic ");
  EXPECT_EQ(s[1].lines[1 + 7].substr(0, 16), "  -1 same window");
}

// The response repeats the signal's move one 7-day window later. Lag 0 pairs a signal window with
// the next response window, so that is where the lead has to appear; lag -1 is the same window.
TEST(FactorExplorerRun, APlantedLeadIsFoundOnTrainAndConfirmedOnTest) {
  const Planted p(1500);
  const macro::TimedCard c = lab_explore_series(request(), daily(0, 1500, [&](int64_t d) { return p.signal(d); }),
                                                daily(0, 1500, [&](int64_t d) { return p.response(d); }));
  const auto s = sections(c);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].lines[3].rfind("VERDICT: ESTIMATED LINK at lag 0: train r +0.99", 0), 0u) << s[0].lines[3];
  // Only lags 0 to 8 are searched, hence 9 and not 17. Bonferroni splits 5 % over 9 two-sided
  // tests, about 0.56 % each, which gives the bar of 2.77.
  EXPECT_EQ(s[0].lines.back(),
            "note: 9 lags searched on the training windows: the bar is |t| >= 2.77 (Bonferroni at 5 %), then the test "
            "windows must agree in sign with |t| >= 2.");
  // Counts the marks over the whole table, so a second marked row fails the test even when lag 0
  // is marked too.
  size_t marked = 0;
  for (const std::string& l : s[1].lines)
    if (l.ends_with("  <- chosen on train")) {
      ++marked;
      EXPECT_EQ(l.substr(0, 4), "  +0");
    }
  EXPECT_EQ(marked, 1u);
}

TEST(FactorExplorerRun, ItselfOneLagAndNotes) {
  const Planted p(900);
  // The same series is passed as signal and as response, so its vintage and evidence notes are
  // expected twice, once for each role.
  macro::LabSeries a = daily(0, 900, [&](int64_t d) { return p.signal(d); });
  a.latest_vintage = true;
  a.no_evidence_rows = 3;
  ExploreRequest r = request(0);
  r.response_id = r.signal_id;
  r.response_transform = ExplorerTransform::Level;
  r.assume = true;
  r.assume_days = 2;
  const auto s = sections(lab_explore_series(r, a, a));
  ASSERT_EQ(s.size(), 2u);
  ASSERT_EQ(s[1].lines.size(), 2u);  // the header and lag +0 alone
  EXPECT_EQ(s[1].lines[1].substr(0, 4), "  +0");
  // The first four lines are the signal, the response, the window summary and the verdict; the
  // notes start after them.
  const std::vector<std::string> notes(s[0].lines.begin() + 4, s[0].lines.end());
  const std::vector<std::string> want = {
      "note: A LEVEL transform on a trending series correlates spuriously; prefer difference or log change.",
      "note: yahoo:SIG is LATEST VINTAGE (revision-biased).",
      "note: yahoo:SIG: 3 of 901 rows have no evidenced publication time; availability is ASSUMED period end + 2 days.",
      "note: yahoo:SIG is LATEST VINTAGE (revision-biased).",
      "note: yahoo:SIG: 3 of 901 rows have no evidenced publication time; availability is ASSUMED period end + 2 days.",
      "note: 1 lag searched on the training windows: the bar is |t| >= 1.96 (Bonferroni at 5 %), then the test "
      "windows must agree in sign with |t| >= 2."};
  // The order counts as well as the text: the transform warning, the signal's notes, the
  // response's notes, then the search bar. With a single lag no correction applies and the bar is
  // the plain 1.96.
  EXPECT_EQ(notes, want);

  // Against itself with both as log changes, the same window correlates perfectly.
  ExploreRequest same = request(2);
  same.response_id = same.signal_id;
  const auto t = sections(lab_explore_series(same, a, a));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].lines[1 + 1].substr(0, 32), "  -1 same window  " + std::string(6, ' ') + "76 +1.00") << t[1].lines[2];
}

TEST(FactorExplorerRun, TooFewUsableWindowsAndLoadErrors) {
  // A log change of a series at 0 is no number: those windows are not usable.
  const macro::TimedCard c =
      lab_explore_series(request(), daily(0, 700, [](int64_t d) { return d < 300 ? 0.0 : 1.0 + double(d % 5); }),
                         daily(0, 700, [](int64_t d) { return 1.0 + double(d % 3); }));
  // The 700 days make 100 windows, enough for the overlap bound. The signal is 0 on grid days 0 to
  // 294, so the 43 windows starting there are dropped and 100 - 43 = 57 remain.
  ASSERT_TRUE(std::holds_alternative<std::string>(c.result));
  EXPECT_EQ(std::get<std::string>(c.result), "only 57 usable windows (need 60)");
  ExploreRequest r = request();
  r.lake_root = "/nowhere";
  r.signal_id = "no colon";
  // An id without a colon is reported as such, although the lake root given is also a made-up
  // path.
  EXPECT_EQ(std::get<std::string>(lab_explore(r).result), "series id must be source:key");
}

// The whole report against tools/macro_tab_ref.py on the same daily values: a planted
// lead, pure noise and the shortest history that passes, with 8, 3 and 0 lags.
TEST(FactorExplorerRun, LinesAgreeWithThePythonReference) {
  struct Case {
    int64_t days, lags;
    bool planted;
  };
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's input. The cases take turns with the one file, each truncating it when it opens it.
  const std::string file =
      (std::filesystem::temp_directory_path() / ("qx_explore_ref_" + std::to_string(::getpid()) + ".txt")).string();
  for (const Case c : {Case{1500, 8, true}, Case{1500, 3, false}, Case{420, 0, true}, Case{2000, 8, false}}) {
    const Planted p(c.days);
    // A walk unrelated to the signal serves as the response when no lead is planted. Its seed
    // depends on the case, so the two noise cases differ.
    Lcg noise{uint64_t(c.days + c.lags)};
    std::vector<double> other;
    double v = 50;
    for (int64_t d = 0; d <= c.days; ++d) other.push_back(v *= std::exp(0.02 * noise.next()));
    auto resp = [&](int64_t d) { return c.planted ? p.response(d) : other[size_t(d)]; };
    const macro::LabSeries a = daily(0, c.days, [&](int64_t d) { return p.signal(d); });
    const macro::LabSeries b = daily(0, c.days, resp);
    {
      // The inner block closes the stream, and so flushes it, before the script opens the file.
      std::ofstream out(file);
      // Seventeen significant digits carry a double through text unchanged, so both sides compute
      // from identical values.
      out.precision(17);
      out << "7 " << c.lags << " 0.6 yahoo:SIG yahoo:RESP\n";
      for (const macro::LabPoint& q : a.points) out << "x " << q.available_day << " " << q.value << "\n";
      for (const macro::LabPoint& q : b.points) out << "y " << q.available_day << " " << q.value << "\n";
    }
    FILE* py = ::popen(("/usr/bin/python3 " QX_MACRO_SOURCE_DIR "/tools/macro_tab_ref.py " + file).c_str(), "r");
    ASSERT_TRUE(py);
    std::string text;
    char buf[4096];
    // Output is read to its end before pclose, which then returns the script's exit status; a
    // script that fails stops the test before its lines are compared.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, py)) > 0;) text.append(buf, n);
    ASSERT_EQ(::pclose(py), 0);
    std::vector<std::string> want;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) want.push_back(line);
    const auto s = sections(lab_explore_series(request(c.lags), a, b));
    ASSERT_EQ(s.size(), 2u);
    // The script prints one flat list of lines, so the two sections are joined without their
    // titles before comparing.
    std::vector<std::string> got = s[0].lines;
    got.insert(got.end(), s[1].lines.begin(), s[1].lines.end());
    EXPECT_EQ(got, want) << c.days << " days, " << c.lags << " lags";
  }
  std::filesystem::remove(file);
}

TEST(FactorExplorerForm, RequestAndPickList) {
  LabState lab = lab_state_default();
  lab.x_transform = 2;
  lab.y_transform = 0;
  lab.weekly_windows = false;
  lab.assume_days = 9;
  const ExploreRequest r = lab_explore_request_of(lab, "/lake");
  // The form's choices run opposite to the enum at both ends: choice 2 gives Level, whose value is
  // 0, and choice 0 gives value 2. Passing the index straight through would swap them.
  EXPECT_EQ(r.signal_transform, ExplorerTransform::Level);
  EXPECT_EQ(uint8_t(r.signal_transform), 0);
  EXPECT_EQ(uint8_t(r.response_transform), 2);
  EXPECT_EQ(r.window_days, 30);
  EXPECT_FALSE(r.assume);
  EXPECT_EQ(r.assume_days, 9);  // kept with the option off
  EXPECT_EQ(r.max_lag, 8);
  EXPECT_EQ(r.train_fraction, 0.6);
  EXPECT_EQ(r.signal_id, "yahoo:USO|lin|D|CLOSE|split|USD");
  EXPECT_EQ(lab_explore_request_of(lab_state_default(), "/l").window_days, 7);

  LabCatalog cat;
  // 200 rows exceed the list's cap of 80, so an empty filter, which matches every row, returns 80
  // and reports that there are more.
  for (int i = 0; i < 200; ++i) cat.rows.push_back({"fred", "S" + std::to_string(i), "series", "percent", "Daily"});
  cat.rows[150].name = "CBOE VIX close";
  cat.rows[151].key = "vixcls";
  CatalogPicks all = catalog_pick_matches(cat, "");
  EXPECT_EQ(all.rows.size(), 80u);
  EXPECT_TRUE(all.more);
  // Matching ignores case and looks at both the name (row 150) and the key (row 151). The picks
  // are row indexes in catalogue order.
  EXPECT_EQ(catalog_pick_matches(cat, "ViX").rows, (std::vector<size_t>{150, 151}));
  LabCatalog eighty;
  eighty.rows.assign(cat.rows.begin(), cat.rows.begin() + 80);
  // Exactly 80 matches fill the list with nothing left over, so the flag must stay off.
  EXPECT_FALSE(catalog_pick_matches(eighty, "").more);
}

// The filter and the row text both need folding: "énergie" must find "ÉNERGIE" and "NIÑO" must
// find "Niño". The source and key also match joined by a colon, as in "eia:k1".
TEST(ExplorerPicks, TheFilterIsLowerCasedBeyondAscii) {
  LabCatalog cat;
  cat.rows.push_back({"eia", "K1", "ÉNERGIE primaire", "percent", "Monthly"});
  cat.rows.push_back({"enso", "ONI", "Niño 3.4 index", "degrees Celsius", "Monthly"});
  cat.rows.push_back({"fred", "ÖL", "crude", "percent", "Daily"});
  const struct {
    std::string_view filter;
    std::vector<size_t> rows;
  } cases[] = {
      {"énergie", {0}}, {"ÉNERGIE", {0}}, {"NIÑO", {1}}, {"eia:k1", {0}}, {"fred:öl", {2}}, {"zz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog_pick_matches(cat, c.filter).rows, c.rows) << c.filter;
}

}  // namespace
}  // namespace qx::macro_ui
