// The model worker: shock lines and ladders, the run through its seams (order of the
// replays, skipped sizes, the first failure ending the run) and the whole run on the
// long sample lake.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "macro/lake/sample.hpp"
#include "macro/ui/workers/model.hpp"
#include "test_support.hpp"

namespace qx::macro_ui {
namespace {

namespace fs = std::filesystem;
using macro::ExposureError;
using macro::FactorId;

TEST(ModelLines, ShockLineTextsAndStatuses) {
  const StressFactorRow rows[] = {
      {FactorId::VixChg, 10.0, 2.34, 14, 500, FactorShockStatus::Tail},
      {FactorId::Us10yChgBp, -0.04, 0.0, 0, 250, FactorShockStatus::Inside},
      {FactorId::BrentPct, 13.976, 7.25, 1, 1000, FactorShockStatus::OutOfRange},
  };
  const auto lines = factor_shock_lines(rows);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "VIX (index points) +10.0: 2.3 sd of the window's daily moves, 14 comparable day(s) of 500 (TAIL SHOCK)");
  EXPECT_EQ(
      lines[1],
      "US 10y yield (bp) -0.0: 0.0 sd of the window's daily moves, 0 comparable day(s) of 250 (inside fit range)");
  EXPECT_EQ(lines[2],
            "Brent spot (log-%) +14.0: 7.2 sd of the window's daily moves, 1 comparable day of 1000 "
            "(OUT OF FIT RANGE)");
  EXPECT_TRUE(factor_shock_lines({}).empty());
}

// A fake stress replay that records every scenario it is handed.
struct FakeStress {
  // Holds its own copies of the scenario's id and description, so a test can read them after the
  // run, when the scenario passed by reference may be gone.
  struct Call {
    std::string id, label;
    uint8_t mode;
    double size;
  };
  std::vector<Call> calls;
  // Returning an error here makes that one replay fail; the default lets every replay through.
  std::function<std::optional<ExposureError>(const Call&)> fail = [](const Call&) { return std::nullopt; };
  std::function<BasketTag(const Call&)> basket = [](const Call&) { return BasketTag::Band; };
  // The tail status sits between two inside ones, so a worst status of 1 can't come from looking
  // at just the first or the last row.
  std::vector<FactorShockStatus> statuses = {FactorShockStatus::Inside, FactorShockStatus::Tail,
                                             FactorShockStatus::Inside};

  // The returned function holds a pointer to this object, so the fake must stay alive and in place
  // while the function is used. In return, hooks and statuses changed after fn() was called still
  // take effect, which the seam tests rely on when they set fake.basket late.
  StressFn fn() {
    return [this](const macro::RiskCard&, const macro::MacroScenario& sc,
                  uint8_t mode) -> std::expected<StressReading, ExposureError> {
      // The size recorded is the value of the first shock, or 0 for a scenario without shocks. For
      // the ladder scenarios this is the ladder size itself.
      Call c{sc.id, sc.description, mode, sc.shocks.empty() ? 0 : sc.shocks[0].value};
      // Recorded before the failure hook is asked, so a replay that fails is still counted in
      // calls.
      calls.push_back(c);
      if (auto e = fail(c)) return std::unexpected(*e);
      StressReading r;
      r.basket = basket(c);
      // The move follows from the size, which ties a ladder step to its replay: size 5 gives -7.5.
      r.basket_move_pct = -1.5 * c.size;
      r.band_low_pct = -3;
      r.band_high_pct = 1;
      r.vix_after = 27.5;
      r.id = sc.id;
      r.label = sc.description;
      // One row is made per entry of statuses; an empty list gives a reading without factor rows.
      for (auto s : statuses) r.factors.push_back({FactorId::VixChg, c.size, 1.0, 3, 500, s});
      // The last field marks XLK as extrapolated and XLE as not, so both outcomes of the sector's
      // band_valid flag are covered.
      r.sectors = {{"XLE", 2.0, 1.0, 3.0, false}, {"XLK", -4.0, -6.0, -2.0, true}};
      r.band_text = "band of " + sc.id;
      return r;
    };
  }
};

TEST(ModelLadder, IdsLabelsSkippedSizesAndWorstStatus) {
  FakeStress fake;
  // Size -5 has no basket at all, while the other sizes have a basket without a band. The first
  // must lose its step; the others must keep theirs with band 0.
  fake.basket = [](const FakeStress::Call& c) { return c.size == -5 ? BasketTag::NoBasket : BasketTag::NoBand; };
  const macro::RiskCard card;
  // The sizes are not sorted, so the checks on the calls also show that the replays follow the
  // order given. 10.0 must appear as "10" in id and label, and -0.5 must keep its fraction.
  const double sizes[] = {-5, 5, 10.0, -0.5};
  auto ladder = shock_ladder_build(fake.fn(), card, "VIX (volatility index)", FactorId::VixChg,
                                   macro::ShockUnit::IndexPoints, sizes);
  ASSERT_TRUE(ladder.has_value()) << ladder.error();
  EXPECT_EQ(ladder->title, "VIX (volatility index)");
  EXPECT_EQ(ladder->unit, "index points");
  ASSERT_EQ(fake.calls.size(), 4u);
  EXPECT_EQ(fake.calls[0].id, "vix_chg_-5");
  EXPECT_EQ(fake.calls[1].id, "vix_chg_5");
  EXPECT_EQ(fake.calls[1].label, "HYPOTHETICAL: VIX (index points) +5 index points");
  EXPECT_EQ(fake.calls[2].id, "vix_chg_10");
  EXPECT_EQ(fake.calls[2].label, "HYPOTHETICAL: VIX (index points) +10 index points");
  EXPECT_EQ(fake.calls[3].id, "vix_chg_-0.5");
  EXPECT_EQ(fake.calls[3].label, "HYPOTHETICAL: VIX (index points) -0.5 index points");
  for (const auto& c : fake.calls) EXPECT_EQ(c.mode, 0) << "ladders hold the other factors fixed";
  ASSERT_EQ(ladder->steps.size(), 3u) << "the size without a basket has no step";
  // Step 0 belongs to the second replay, size 5, because the dropped -5 shifts the steps against
  // the calls.
  const auto& st = ladder->steps[0];
  EXPECT_EQ(st.shock, 5);
  EXPECT_EQ(st.band, 0);
  EXPECT_EQ(st.basket_move_pct, -7.5);
  EXPECT_EQ(st.worst_status, 1);
  ASSERT_EQ(st.sectors.size(), 2u);
  EXPECT_EQ(st.sectors[1], (std::pair<std::string, double>{"XLK", -4.0}));
  // The text " (inside fit range)" is 19 characters long, so this says the first "; " comes
  // straight after the first factor line. It also fails if the separator is missing: find then
  // gives npos on both sides, and npos + 19 wraps round to 18.
  EXPECT_EQ(st.factor_lines.find("; "), st.factor_lines.find(" (inside fit range); ") + 19);

  // Without factor rows the step still exists, with status 0 and an empty text. The span passes
  // one size, the 5 at index 1.
  fake.statuses.clear();
  auto empty_rows = shock_ladder_build(fake.fn(), card, "t", FactorId::BrentPct, macro::ShockUnit::Percent,
                                       std::span<const double>(sizes + 1, 1));
  ASSERT_TRUE(empty_rows);
  EXPECT_EQ(empty_rows->steps.at(0).worst_status, 0);
  EXPECT_EQ(empty_rows->steps.at(0).factor_lines, "");
  EXPECT_EQ(empty_rows->unit, "percent");

  // A ladder with no sizes is a success with no steps, and it keeps its title.
  auto none = shock_ladder_build(fake.fn(), card, "Oil (Brent)", FactorId::BrentPct, macro::ShockUnit::Percent, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->steps.empty());
  EXPECT_EQ(none->title, "Oil (Brent)");

  // The third of four sizes fails, after size 5 has already given a step. The result is the error
  // text alone, not a shorter ladder.
  fake.fail = [](const FakeStress::Call& c) {
    return c.size == 10 ? std::optional(ExposureError::missing_series("VIX_CLOSE")) : std::nullopt;
  };
  auto failed = shock_ladder_build(fake.fn(), card, "t", FactorId::VixChg, macro::ShockUnit::IndexPoints, sizes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "missing series VIX_CLOSE");
}

// A card whose 500-session set holds one fit, and a seam over the fake replay.
struct Harness {
  FakeStress fake;
  int panels = 0, cards = 0;
  // Read when the panel function runs, not when the harness is built, so a test may set it
  // afterwards.
  bool no_days = false;
  ModelSeam seam;
  // The seam's functions point back to this harness, so a copy's seam would go on using the fake
  // and the counters of the object it was copied from.
  Harness(const Harness&) = delete;
  Harness() {
    seam.panel = [this](const std::string&) -> std::expected<macro::FactorPanel, ExposureError> {
      ++panels;
      macro::FactorPanel p;
      if (!no_days) p.days = {19723, 19724};
      p.latest_vintage = false;
      return p;
    };
    seam.card = [this](const macro::FactorPanel&) -> std::expected<macro::RiskCard, ExposureError> {
      ++cards;
      macro::RiskCard c;
      // The 250-session set comes first and has no fits, and default_set picks index 1. A worker
      // that took the first set would report no exposures and a fit length other than 500.
      macro::SectorModelSet small, set;
      small.window = 250;
      set.window = 500;
      macro::SectorFit f;
      f.ticker = "XLE";
      f.factors = {FactorId::Us10yChgBp, FactorId::VixChg};
      // Betas are per unit of the factor in log return, and the worker reports them as simple
      // percent: 0.01 becomes (exp(0.01) - 1) * 100 = 1.005..., not 1. The t statistics pass
      // through unchanged.
      f.betas = {0.01, -0.002};
      f.t_hac = {2.5, -1.25};
      f.r2 = 0.42;
      f.n = 480;
      // Days are counted from 1970-01-01: 19723 is 2024-01-01 and 20453 is 2025-12-31, the two
      // ends of the window text the test expects.
      f.first_day = 19723;
      f.last_day = 20453;
      set.fits.push_back(f);
      c.model_sets = {small, set};
      c.default_set = 1;
      return c;
    };
    seam.stress = fake.fn();
    seam.library = [] { return macro::scenario_library(); };
  }
};
// The test framework builds a new fixture object for each test, so the recorded calls, counters
// and hooks start fresh every time.
struct SeamTest : ::testing::Test, Harness {};

TEST_F(SeamTest, ExposuresScenariosAndLaddersInOrder) {
  auto r = model_worker_run(seam, "/lake");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->exposures.size(), 1u);
  const auto& e = r->exposures[0];
  EXPECT_EQ(e.name, "XLE");
  EXPECT_EQ(e.window, "2024-01-01 to 2025-12-31");
  EXPECT_EQ(e.method,
            "OLS of daily log return on same-day factor changes [us10y_chg_bp, vix_chg], Newey-West errors, shrunk "
            "toward the SPY beta; available as-of: unadjusted close (price return), VIX only");
  EXPECT_EQ(e.r2, 0.42);
  EXPECT_EQ(e.n, 480);
  ASSERT_EQ(e.factors.size(), 2u);
  EXPECT_EQ(e.factors[0].factor_label, "US 10y yield (bp)");
  EXPECT_EQ(e.factors[0].unit_label, "basis points");
  EXPECT_NEAR(e.factors[0].beta_pct, 1.00501670841679, 1e-12);
  EXPECT_EQ(e.factors[0].t_stat, 2.5);
  EXPECT_EQ(e.factors[1].unit_label, "index points");
  EXPECT_NEAR(e.factors[1].beta_pct, (std::exp(-0.002) - 1) * 100, 1e-14);

  // 14 scenario replays (each scenario, mode 0 then 1), then 7 + 6 + 7 + 6 ladder sizes.
  ASSERT_EQ(fake.calls.size(), 40u);
  const auto lib = macro::scenario_library();
  // Calls 0 and 1 are the first scenario in modes 0 and 1, calls 2 and 3 the second, and so on; i
  // / 2 gives the scenario and i % 2 the mode.
  for (size_t i = 0; i < 14; ++i) {
    EXPECT_EQ(fake.calls[i].id, lib[i / 2].id);
    EXPECT_EQ(fake.calls[i].mode, i % 2);
  }
  // The ladders start at 14, 14 + 7 = 21, 21 + 6 = 27 and 27 + 7 = 34, and the last has 6 sizes,
  // so it ends at call 39.
  EXPECT_EQ(fake.calls[14].id, "vix_chg_-5");
  EXPECT_EQ(fake.calls[21].id, "us10y_chg_bp_-100");
  EXPECT_EQ(fake.calls[27].id, "brent_pct_-30");
  EXPECT_EQ(fake.calls[27].label, "HYPOTHETICAL: Brent spot (log-%) -30 percent");
  EXPECT_EQ(fake.calls[34].id, "usd_broad_pct_-5");
  EXPECT_EQ(fake.calls[39].id, "usd_broad_pct_5");

  const char* shorts[] = {"VIX +10 pts", "10y +50 bp",     "10y -50 bp",    "Dollar +3%",
                          "Oil +15%",    "Curve steepens", "Curve flattens"};
  ASSERT_EQ(r->partial.size(), 7u);
  ASSERT_EQ(r->comove.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(r->partial[i].short_label, shorts[i]);
    EXPECT_EQ(r->comove[i].short_label, shorts[i]);
    EXPECT_EQ(r->partial[i].id, lib[i].id);
  }
  const auto& o = r->partial[0];
  EXPECT_EQ(o.basket_present, 1);
  EXPECT_EQ(o.band, 1);
  EXPECT_EQ(o.band_text, "band of vix_plus_10");
  EXPECT_EQ(o.post_shock_vix, 27.5);
  EXPECT_EQ(o.description, lib[0].description);
  EXPECT_EQ(o.worst_status, 1);
  ASSERT_EQ(o.sectors.size(), 2u);
  EXPECT_EQ(o.sectors[0].band_valid, 1);
  EXPECT_EQ(o.sectors[1].band_valid, 0) << "an extrapolated sector has no valid band";
  EXPECT_EQ(o.factor_lines.size(), 3u);

  ASSERT_EQ(r->ladders.size(), 4u);
  const char* titles[] = {"VIX (volatility index)", "10-year yield", "Oil (Brent)", "Dollar (broad index)"};
  const char* units[] = {"index points", "basis points", "percent", "percent"};
  const size_t steps[] = {7, 6, 7, 6};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r->ladders[i].title, titles[i]);
    EXPECT_EQ(r->ladders[i].unit, units[i]);
    EXPECT_EQ(r->ladders[i].steps.size(), steps[i]);
  }
  EXPECT_EQ(r->data_text, "available as-of: unadjusted close (price return), VIX only");
  EXPECT_EQ(r->loss_cap_pct, 5.0);
  EXPECT_EQ(r->fit_sessions, 500);
  // The run is timed by a real clock, so just the sign can be checked.
  EXPECT_GE(r->elapsed_ms, 0);
}

TEST_F(SeamTest, NoBasketIsNotAnError) {
  // Takes the basket from the second scenario in both modes, since the mode is not looked at, and
  // from every size of the oil ladder. The run must still succeed: the scenario keeps its place in
  // both lists, and the ladder keeps its place with no steps.
  fake.basket = [](const FakeStress::Call& c) {
    return c.id == "y10_plus_50bp" || c.id.starts_with("brent_pct") ? BasketTag::NoBasket : BasketTag::Band;
  };
  auto r = model_worker_run(seam, "/lake");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->partial[1].basket_present, 0);
  EXPECT_EQ(r->partial[1].band, 0);
  EXPECT_EQ(r->partial[1].band_text, "no basket");
  EXPECT_EQ(r->comove[1].band_text, "no basket");
  ASSERT_EQ(r->ladders.size(), 4u) << "a ladder without a step still counts";
  EXPECT_TRUE(r->ladders[2].steps.empty());
}

TEST_F(SeamTest, TheFirstFailureEndsTheRun) {
  struct Case {
    const char* what;
    std::function<void(Harness&)> arrange;
    std::string error;
    // Counts the replays up to and including the one that fails, which shows that nothing was
    // replayed after it.
    size_t stress_calls;
    // Counts runs of the harness's own card function. The card error case swaps that function out,
    // so it expects 0 although the worker did ask for a card.
    int cards;
  };
  const Case cases[] = {
      {"panel error",
       [](Harness& t) {
         t.seam.panel = [](const std::string&) -> std::expected<macro::FactorPanel, ExposureError> {
           return std::unexpected(ExposureError::missing_series("SPY|lin|D|CLOSE|split|USD"));
         };
       },
       "missing series SPY|lin|D|CLOSE|split|USD", 0, 0},
      {"no days", [](Harness& t) { t.no_days = true; }, "the factor panel has no days", 0, 0},
      {"card error",
       [](Harness& t) {
         t.seam.card = [](const macro::FactorPanel&) -> std::expected<macro::RiskCard, ExposureError> {
           return std::unexpected(ExposureError::insufficient(0, 500));
         };
       },
       "insufficient data: 0 rows, 500 required", 0, 0},
      {"second scenario's co-movement replay",
       [](Harness& t) {
         // Call 4 is the first to match: two replays of the first scenario, then modes 0 and 1 of
         // the second.
         t.fake.fail = [](const FakeStress::Call& c) {
           return c.id == "y10_plus_50bp" && c.mode == 1 ? std::optional(ExposureError::singular()) : std::nullopt;
         };
       },
       "singular design (collinear factors)", 4, 1},
      {"a ladder size",
       [](Harness& t) {
         // The fourth size of the oil ladder fails, after 14 scenario replays and the full VIX and
         // 10-year ladders of 7 and 6 sizes.
         t.fake.fail = [](const FakeStress::Call& c) {
           return c.id == "brent_pct_5" ? std::optional(ExposureError::non_finite()) : std::nullopt;
         };
       },
       "non-finite input", 14 + 7 + 6 + 4, 1},
  };
  for (const auto& c : cases) {
    // A new harness for each case keeps the replaced functions and the counts of one case out of
    // the next.
    Harness t;
    c.arrange(t);
    t.seam.stress = t.fake.fn();
    auto r = model_worker_run(t.seam, "/lake");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(t.fake.calls.size(), c.stress_calls) << c.what;
    EXPECT_EQ(t.cards, c.cards) << c.what;
  }
}

TEST(ModelSlot, StartsOnTheNamedThreadAndTakesTheAnswer) {
  auto spawns = std::make_shared<testing::Spawns>();
  // Thread bodies are kept in held instead of being run, so the test decides when the worker
  // finishes and can look at the slot before that.
  spawns->run_now = false;
  ModelSlot slot;
  std::string seen_root;
  model_worker_start(
      slot, testing::spawner(spawns), nullptr,
      [&](const std::string& root) -> ModelResult {
        seen_root = root;
        return std::unexpected(std::string("lake: unreadable"));
      },
      "/data/macro");
  EXPECT_TRUE(slot.started);
  EXPECT_EQ(spawns->names, std::vector<std::string>{"qx-macro-model"});
  model_worker_poll(slot);
  EXPECT_FALSE(slot.error) << "still running";
  spawns->held.at(0)();
  // Emptied so that the next body started is again at index 0.
  spawns->held.clear();
  model_worker_poll(slot);
  EXPECT_EQ(seen_root, "/data/macro");
  EXPECT_EQ(slot.error, "lake: unreadable");

  // An exception from the job must not escape the thread body, where it would end the program on a
  // real thread. Here it ends as a fixed error text that the poll picks up.
  ModelSlot thrown;
  model_worker_start(
      thrown, testing::spawner(spawns), nullptr, [](const std::string&) -> ModelResult { throw std::bad_alloc(); },
      "/x");
  spawns->held.at(0)();
  spawns->held.clear();
  model_worker_poll(thrown);
  EXPECT_EQ(thrown.error, "model worker ended without a result");

  // Makes the next spawn fail once. The slot must stay not started, because a slot marked as
  // started would block the retry below.
  spawns->failures_left = 1;
  ModelSlot refused;
  model_worker_start(
      refused, testing::spawner(spawns), nullptr, [](const std::string&) { return ModelResult{}; }, "/x");
  EXPECT_FALSE(refused.started) << "a refused start is tried again on the next frame";
  EXPECT_EQ(refused.error, "Resource temporarily unavailable");
  model_worker_start(
      refused, testing::spawner(spawns), nullptr, [](const std::string&) { return ModelResult{}; }, "/x");
  EXPECT_TRUE(refused.started);
  EXPECT_FALSE(refused.error) << "the retry that starts clears the refusal";
}

TEST(ModelSlot, OneRunAtATimeAndAFailedRunKeepsTheLastCard) {
  auto spawns = std::make_shared<testing::Spawns>();
  spawns->run_now = false;
  std::vector<ModelResult> answers;
  answers.push_back(ModelCard{.data_text = "first"});
  answers.push_back(std::unexpected(std::string("lake: unreadable")));
  const ModelJob job = [&](const std::string&) {
    // Copied out before the erase, which would leave a reference to the first element pointing at
    // the wrong answer.
    ModelResult r = answers.front();
    answers.erase(answers.begin());
    return r;
  };
  ModelSlot slot;
  model_worker_start(slot, testing::spawner(spawns), nullptr, job, "/x");
  model_worker_start(slot, testing::spawner(spawns), nullptr, job, "/x");
  EXPECT_EQ(spawns->names.size(), 1u) << "a second start while one runs launches nothing";
  // held is not emptied after this run, so the body of the next run is found at index 1.
  spawns->held.at(0)();
  model_worker_poll(slot);
  ASSERT_TRUE(slot.card);

  // The next run (started directly, as the owner of the slot may) fails with a text.
  model_worker_start(slot, testing::spawner(spawns), nullptr, job, "/x");
  ASSERT_EQ(spawns->names.size(), 2u);
  ASSERT_TRUE(slot.card) << "the last card stays while the new run is outstanding";
  spawns->held.at(1)();
  spawns->held.clear();
  model_worker_poll(slot);
  ASSERT_TRUE(slot.card) << "a failed run leaves the last card beside its error";
  EXPECT_EQ(slot.card->data_text, "first");
  EXPECT_EQ(slot.error, "lake: unreadable");
}

struct Folder {
  std::string path;
  // Only picks a random name under the temp directory; the folder itself is not created here.
  Folder() {
    std::random_device rd;
    path = (fs::temp_directory_path() / ("qx-model-" + std::to_string(rd()))).string();
  }
  // Runs also when a failed ASSERT leaves the test early. remove_all treats a missing path as
  // nothing to remove, so it does not matter whether the lake was written.
  ~Folder() { fs::remove_all(path); }
};

// Runs the default seam on a written lake instead of the fakes. The figures come from real fits,
// so the checks are on counts, ids, text beginnings and finite values rather than on exact
// results.
TEST(ModelRun, SampleLake) {
  Folder lake;
  auto written = macro::macro_sample_risk_lake_write(lake.path, 7);
  ASSERT_TRUE(written.has_value()) << written.error();
  auto r = model_worker_run(model_seam_default(), lake.path);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->data_text, "LATEST VINTAGE (revision-biased): adjusted close (total return), FRED factors");
  ASSERT_GE(r->exposures.size(), 11u);
  for (const auto& e : r->exposures) {
    ASSERT_EQ(e.factors.size(), 5u) << e.name;
    EXPECT_EQ(e.factors[4].factor_label, "2s10s slope (bp)");
    EXPECT_TRUE(e.method.starts_with(
        "OLS of daily log return on same-day factor changes [vix_chg, us10y_chg_bp, usd_broad_pct, brent_pct, "
        "curve_2s10s_chg_bp], "))
        << e.method;
    // Two dates of 10 characters with " to " between them: 10 + 4 + 10 = 24.
    EXPECT_EQ(e.window.size(), 24u);
    EXPECT_GT(e.n, 0);
    for (const auto& f : e.factors) EXPECT_TRUE(std::isfinite(f.beta_pct) && std::isfinite(f.t_stat)) << e.name;
  }
  const auto lib = macro::scenario_library();
  ASSERT_EQ(r->partial.size(), 7u);
  ASSERT_EQ(r->comove.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(r->partial[i].id, lib[i].id);
    EXPECT_EQ(r->comove[i].description, lib[i].description);
    EXPECT_EQ(r->partial[i].basket_present, 1);
    EXPECT_FALSE(r->partial[i].sectors.empty());
    EXPECT_NE(r->partial[i].short_label, "Scenario");
  }
  EXPECT_TRUE(r->partial[0].band_text.starts_with("central estimate ")) << r->partial[0].band_text;
  EXPECT_TRUE(r->partial[0].factor_lines.at(0).starts_with("VIX (index points) +10.0: "))
      << r->partial[0].factor_lines[0];
  // The value is optional, and just its presence is checked, as the level depends on the sample
  // data.
  ASSERT_TRUE(r->partial[0].post_shock_vix);
  ASSERT_EQ(r->ladders.size(), 4u);
  EXPECT_EQ(r->ladders[0].steps.size(), 7u);
  EXPECT_EQ(r->ladders[3].steps.size(), 6u);
  // The first oil step is the first size of that ladder, so -30 was not skipped for want of a
  // basket.
  EXPECT_EQ(r->ladders[2].steps.at(0).shock, -30);
}

}  // namespace
}  // namespace qx::macro_ui
