// Factor evidence: each rule in order with its text, the age limits, the pair rules and
// the quadrant table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "macro/regime/evidence.hpp"

namespace qx::macro {
namespace {

constexpr int64_t kDay = 86'400'000'000'000;

// A record that passes each rule, with its newest input 10 days before the cutoff. The cases below
// break it one edit at a time, so a refusal can be traced to that edit. The id follows the role
// because the error texts quote it.
FactorEvidence good(uint8_t role = 0) {
  FactorEvidence e;
  e.id = role == 0 ? "growth_nowcast_change" : "inflation_nowcast_change";
  e.formula = "f";
  e.batch_ids = {7};
  e.cutoff = 1000 * kDay;
  e.window_start = 900 * kDay;
  e.window_end = 990 * kDay;
  e.sample_size = 3;
  e.value = 0.5;
  e.role = role;
  return e;
}

// The rules run in a fixed order and the first one broken supplies the text, so moving a rule can
// change the message for a record with several faults.
TEST(FactorEvidence, RulesInOrderWithTheirTexts) {
  struct Case {
    void (*edit)(FactorEvidence&);
    std::string text;  // empty: accepted
  };
  // Most edits touch one field. The case with both a NaN value and an empty id settles which rule
  // comes first, and the blank id made of a tab and wide spaces shows that blank means more than
  // ASCII spaces.
  const Case cases[] = {
      {[](FactorEvidence&) {}, ""},
      {[](FactorEvidence& e) { e.value = std::numeric_limits<double>::infinity(); }, "nonfinite factor value"},
      // a NaN value is reported before a blank id
      {[](FactorEvidence& e) { e.value = std::nan(""), e.id = ""; }, "nonfinite factor value"},
      {[](FactorEvidence& e) { e.id = " \t\u00a0\u3000"; }, "invalid factor evidence: missing factor identifier"},
      {[](FactorEvidence& e) { e.declared = 1; }, "growth_nowcast_change is not declared as a change of a rate"},
      {[](FactorEvidence& e) { e.role = 2; }, "growth_nowcast_change has the wrong or no regime role"},
      {[](FactorEvidence& e) { e.role = 1; }, "growth_nowcast_change has the wrong or no regime role"},
      {[](FactorEvidence& e) { e.unit = 1; }, "growth_nowcast_change is not in a rate unit"},
      {[](FactorEvidence& e) { e.unit = 5; }, "growth_nowcast_change is not in a rate unit"},
      {[](FactorEvidence& e) { e.unit = 4; }, ""},
      {[](FactorEvidence& e) { e.sample_size = 0; }, "invalid factor evidence: empty sample"},
      {[](FactorEvidence& e) { e.window_start = e.window_end + 1; },
       "invalid factor evidence: sample window exceeds cutoff or is reversed"},
      {[](FactorEvidence& e) { e.window_end = e.cutoff + 1; },
       "invalid factor evidence: sample window exceeds cutoff or is reversed"},
      {[](FactorEvidence& e) { e.formula = "  "; }, "invalid factor evidence: missing formula"},
      {[](FactorEvidence& e) { e.batch_ids.clear(); }, "invalid factor evidence: missing source provenance"},
      {[](FactorEvidence& e) {
         // Batch ids can be absent if a provenance triple with three filled parts takes their
         // place.
         e.batch_ids.clear(), e.provenance = {{{"a", "b", "c"}}};
       },
       ""},
      {[](FactorEvidence& e) {
         // The batch id is still there, but a triple with a blank part is refused all the same.
         e.provenance = {{{"a", " ", "c"}}};
       },
       "invalid factor evidence: missing source provenance"},
      {[](FactorEvidence& e) { e.confidence_coverage = 0.5; }, ""},
      {[](FactorEvidence& e) { e.confidence_coverage = 1.0; },
       "invalid factor evidence: confidence coverage must be between zero and one"},
      {[](FactorEvidence& e) { e.confidence_coverage = 0.0; },
       "invalid factor evidence: confidence coverage must be between zero and one"},
      {[](FactorEvidence& e) { e.confidence_coverage = std::nan(""); },
       "invalid factor evidence: confidence coverage must be between zero and one"},
      // Monthly: 75 days old passes; one nanosecond more is stale, its age rounded down
      {[](FactorEvidence& e) { e.window_end = e.cutoff - 75 * kDay, e.window_start = 0; }, ""},
      {[](FactorEvidence& e) { e.window_end = e.cutoff - 75 * kDay - 1, e.window_start = 0; },
       "growth_nowcast_change is stale: newest input is 75 days old"},
      {[](FactorEvidence& e) { e.window_end = e.cutoff - 75 * kDay - kDay / 2, e.window_start = 0; },
       "growth_nowcast_change is stale: newest input is 75 days old"},
      {[](FactorEvidence& e) { e.frequency = 4, e.window_end = e.cutoff - 150 * kDay, e.window_start = 0; }, ""},
      {[](FactorEvidence& e) { e.frequency = 2, e.window_end = e.cutoff - 22 * kDay, e.window_start = 0; },
       "growth_nowcast_change is stale: newest input is 22 days old"},
      {[](FactorEvidence& e) { e.frequency = 6; }, "growth_nowcast_change is stale: newest input is 10 days old"},
      // an age beyond the 64-bit range is held at its largest value
      {[](FactorEvidence& e) {
         // The difference is 2^63 nanoseconds, one more than a signed 64-bit number holds. Held at
         // 2^63 - 1 it makes 106751 whole days, where a wrapped result would be negative and look
         // fresh.
         e.cutoff = std::numeric_limits<int64_t>::max(), e.window_end = -1, e.window_start = -2;
       },
       "growth_nowcast_change is stale: newest input is 106751 days old"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Built anew for each case, so that one edit does not carry over to the next.
    FactorEvidence e = good();
    cases[i].edit(e);
    // The second argument is the role wanted, 0 for growth, which is why an edit to role 1 is
    // refused above.
    const auto got = factor_evidence_check(e, 0);
    if (cases[i].text.empty())
      EXPECT_TRUE(got) << i << ": " << factor_evidence_error_text(got.error());
    else
      EXPECT_EQ(got ? std::string("accepted") : factor_evidence_error_text(got.error()), cases[i].text) << i;
  }
}

TEST(FactorEvidence, PairRulesAndQuadrants) {
  struct Case {
    double g, f;
    RegimeQuadrant q;
  };
  // The signs of the two changes pick the quadrant. A zero on either side is Neutral, and -0.0
  // counts as zero even though its sign bit is set.
  const Case cases[] = {
      {0.3, -0.1, RegimeQuadrant::Goldilocks},  {0.3, 0.1, RegimeQuadrant::Reflation},
      {-0.3, 0.1, RegimeQuadrant::Stagflation}, {-0.3, -0.1, RegimeQuadrant::Deflation},
      {0.0, 0.1, RegimeQuadrant::Neutral},      {0.3, -0.0, RegimeQuadrant::Neutral},
  };
  for (const Case& c : cases) {
    FactorEvidence g = good(0), f = good(1);
    g.value = c.g;
    f.value = c.f;
    const auto p = factor_pair_check(g, f);
    ASSERT_TRUE(p) << c.g;
    EXPECT_EQ(p->quadrant, c.q);
    EXPECT_FALSE(p->latest_vintage);
  }
  EXPECT_STREQ(regime_quadrant_text(RegimeQuadrant::Stagflation), "Stagflation");
  EXPECT_STREQ(regime_quadrant_text(RegimeQuadrant::Neutral), "Neutral");
  auto text = [](const FactorEvidence& g, const FactorEvidence& f) {
    const auto p = factor_pair_check(g, f);
    return p ? std::string("ok") : factor_evidence_error_text(p.error());
  };
  // the growth record is tested first, then the inflation record, then the pair
  FactorEvidence bad_g = good(0), bad_f = good(1);
  // Both records are broken in different ways, so the text shows which of them was tested first.
  bad_g.value = std::nan("");
  bad_f.sample_size = 0;
  EXPECT_EQ(text(bad_g, bad_f), "nonfinite factor value");
  EXPECT_EQ(text(good(0), bad_f), "invalid factor evidence: empty sample");
  // A growth record in the inflation place fails on its role, and the text quotes the id it
  // carries.
  EXPECT_EQ(text(good(0), good(0)), "growth_nowcast_change has the wrong or no regime role");
  FactorEvidence later = good(1);
  // A single nanosecond between the cutoffs is enough to refuse the pair.
  later.cutoff += 1;
  EXPECT_EQ(text(good(0), later), "factor information cutoffs differ");
  FactorEvidence latest = good(1);
  // The cutoffs are equal here, but the kinds of evidence differ, and that is refused with the
  // same text.
  latest.evidence = 2;
  EXPECT_EQ(text(good(0), latest), "factor information cutoffs differ");
  FactorEvidence lg = good(0), lf = good(1);
  // When both records carry evidence 2 the pair is accepted and flagged as latest vintage, so a
  // caller can tell it from the pairs above.
  lg.evidence = lf.evidence = 2;
  const auto p = factor_pair_check(lg, lf);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->latest_vintage);
}

}  // namespace
}  // namespace qx::macro
