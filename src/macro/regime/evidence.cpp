/*
 * Turns a nowcast into a self-describing factor record, tests such records against a fixed
 * sequence of rules, and places a growth and inflation pair in a quadrant. A record built from a
 * nowcast is not yet accepted; the pair check runs the single-record check on both sides before it
 * compares them. Refusals travel as a kind with a text and an age, and become readable wording
 * only in the error text function. Nothing here keeps state between calls.
 */
#include "macro/regime/evidence.hpp"

#include <cmath>
#include <limits>

#include "macro/core/vocabulary.hpp"

namespace qx::macro {

const char* regime_quadrant_text(RegimeQuadrant q) {
  switch (q) {
    case RegimeQuadrant::Goldilocks:
      return "Goldilocks";
    case RegimeQuadrant::Reflation:
      return "Reflation";
    case RegimeQuadrant::Stagflation:
      return "Stagflation";
    case RegimeQuadrant::Deflation:
      return "Deflation";
    case RegimeQuadrant::Neutral:
      return "Neutral";
  }
  return "Neutral";
}

std::string factor_evidence_error_text(const FactorEvidenceError& e) {
  switch (e.kind) {
    case FactorEvidenceErrorKind::NonFinite:
      return "nonfinite factor value";
    case FactorEvidenceErrorKind::CutoffsDiffer:
      return "factor information cutoffs differ";
    case FactorEvidenceErrorKind::Invalid:
      return "invalid factor evidence: " + e.text;
    case FactorEvidenceErrorKind::NotRateChange:
      return e.text + " is not declared as a change of a rate";
    case FactorEvidenceErrorKind::WrongRole:
      return e.text + " has the wrong or no regime role";
    case FactorEvidenceErrorKind::NotRateUnit:
      return e.text + " is not in a rate unit";
    case FactorEvidenceErrorKind::Stale:
      // Integer division drops the part day, so an age of 75 days and 23 hours reads as 75 days
      // old.
      return e.text + " is stale: newest input is " + std::to_string(e.age_ns / 86'400'000'000'000) + " days old";
  }
  return "nonfinite factor value";
}

// Provenance and confidence coverage stay unset, so the later check accepts this record's sourcing
// only through its batch ids. A nowcast without components gives a sample size of zero, which that
// check refuses.
FactorEvidence nowcast_factor_evidence(const Nowcast& n) {
  FactorEvidence e;
  const bool growth = n.kind == NowcastKind::Growth;
  e.id = growth ? "growth_nowcast_change" : "inflation_nowcast_change";
  std::string labels;
  for (const NowcastComponent& c : n.components) {
    if (!labels.empty()) labels += ", ";
    labels += c.label;
  }
  e.formula = std::string(growth ? "growth" : "inflation") +
              " nowcast change = mean z-score of component rate changes (" + labels +
              ") times the mean volatility of the annualised-rate components, in percentage points; components "
              "change over 3 months or 13 weeks, volatility from the trailing 120 months, values as public at the "
              "cutoff (ALFRED vintages)";
  e.value = n.change;
  e.sample_size = n.components.size();
  e.window_start = n.window_start;
  e.window_end = n.window_end;
  e.cutoff = n.cutoff;
  e.batch_ids = n.batch_ids;
  e.evidence = 1;
  e.declared = 2;
  e.role = growth ? 0 : 1;
  e.frequency = uint8_t(Frequency::Monthly);
  e.unit = 2;
  return e;
}

namespace {

// Largest accepted age in days by frequency code; Irregular (and unknown codes) has none.
std::optional<int64_t> largest_age_days(uint8_t frequency) {
  // Indexed by the frequency code: code 3 allows 75 days, code 5 allows 450.
  static constexpr int64_t kDays[] = {2, 7, 21, 75, 150, 450};
  if (frequency < 6) return kDays[frequency];
  return std::nullopt;
}

FactorEvidenceError invalid(const char* message) {
  return {FactorEvidenceErrorKind::Invalid, message, 0};
}

}  // namespace

// Rules run in order and the first one broken is returned, so a record with several faults reports
// just one.
std::expected<void, FactorEvidenceError> factor_evidence_check(const FactorEvidence& e, uint8_t role) {
  using K = FactorEvidenceErrorKind;
  if (!std::isfinite(e.value)) return std::unexpected(FactorEvidenceError{K::NonFinite, "", 0});
  if (is_blank(e.id)) return std::unexpected(invalid("missing factor identifier"));
  if (e.declared != 2) return std::unexpected(FactorEvidenceError{K::NotRateChange, e.id, 0});
  // Role 2 is refused even when the caller asks for role 2.
  if (e.role == 2 || e.role != role) return std::unexpected(FactorEvidenceError{K::WrongRole, e.id, 0});
  if (e.unit == 1 || e.unit > 4) return std::unexpected(FactorEvidenceError{K::NotRateUnit, e.id, 0});
  if (e.sample_size == 0) return std::unexpected(invalid("empty sample"));
  if (e.window_start > e.window_end || e.window_end > e.cutoff)
    return std::unexpected(invalid("sample window exceeds cutoff or is reversed"));
  if (is_blank(e.formula)) return std::unexpected(invalid("missing formula"));
  bool blank_entry = false;
  for (const ProvenanceEntry& p : e.provenance)
    for (const std::string& t : p.texts) blank_entry |= is_blank(t);
  // One blank provenance text refuses the record even if batch ids are present; an empty
  // provenance list passes when there is at least one batch id.
  if (blank_entry || (e.provenance.empty() && e.batch_ids.empty()))
    return std::unexpected(invalid("missing source provenance"));
  if (e.confidence_coverage) {
    const double c = *e.confidence_coverage;
    if (!(std::isfinite(c) && c > 0 && c < 1))
      return std::unexpected(invalid("confidence coverage must be between zero and one"));
  }
  // the age held at the signed 64-bit range rather than overflowing
  int64_t age = 0;
  // The window check above has already ensured that the window ends no later than the cutoff. A
  // difference too large for 64 bits becomes the maximum and so counts as stale.
  if (__builtin_sub_overflow(e.cutoff, e.window_end, &age))
    age = e.cutoff < e.window_end ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  const std::optional<int64_t> limit = largest_age_days(e.frequency);
  // The limit is inclusive: exactly 75 days passes for code 3, one nanosecond more does not. A
  // frequency without a limit is refused at any age.
  if (!limit || age > *limit * 86'400'000'000'000) return std::unexpected(FactorEvidenceError{K::Stale, e.id, age});
  return {};
}

std::expected<FactorPair, FactorEvidenceError> factor_pair_check(const FactorEvidence& growth,
                                                                 const FactorEvidence& inflation) {
  // Growth goes first, so its error is the one returned when both records fail.
  if (auto g = factor_evidence_check(growth, 0); !g) return std::unexpected(g.error());
  if (auto i = factor_evidence_check(inflation, 1); !i) return std::unexpected(i.error());
  // Differing evidence codes are refused under the same kind as differing cutoffs.
  if (growth.cutoff != inflation.cutoff || growth.evidence != inflation.evidence)
    return std::unexpected(FactorEvidenceError{FactorEvidenceErrorKind::CutoffsDiffer, "", 0});
  const double g = growth.value, f = inflation.value;
  RegimeQuadrant q = RegimeQuadrant::Neutral;
  // A zero on either side leaves the pair Neutral. Otherwise the signs decide: growth 0.4 with
  // inflation -0.2 gives Goldilocks, growth -0.4 with inflation -0.2 gives Deflation.
  if (g != 0 && f != 0) {
    if (g > 0)
      q = f < 0 ? RegimeQuadrant::Goldilocks : RegimeQuadrant::Reflation;
    else
      q = f > 0 ? RegimeQuadrant::Stagflation : RegimeQuadrant::Deflation;
  }
  // Growth's evidence code speaks for both records, since they were found equal above.
  return FactorPair{growth, inflation, growth.evidence == 2, q};
}

}  // namespace qx::macro
