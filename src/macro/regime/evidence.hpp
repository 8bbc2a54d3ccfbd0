#pragma once
// Factor evidence: a nowcast becomes a regime factor only with what it is, how it was
// computed, from which sample and as public at which cutoff; the growth and inflation
// records are checked together and placed in a growth/inflation quadrant.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "macro/regime/nowcast.hpp"

namespace qx::macro {

struct ProvenanceEntry {
  std::array<std::string, 3> texts;
};

struct FactorEvidence {
  std::optional<double> confidence_coverage;
  std::string formula;
  std::vector<ProvenanceEntry> provenance;
  std::vector<uint64_t> batch_ids;
  int64_t cutoff = 0;
  uint8_t evidence = 1;  // 1 archived vintages as public at the cutoff, 2 latest vintage
  uint64_t sample_size = 0;
  int64_t window_start = 0, window_end = 0;
  std::string id;
  double value = 0;
  uint8_t declared = 2;   // 2 = a change of a rate
  uint8_t role = 2;       // 0 growth, 1 inflation, 2 none
  uint8_t frequency = 3;  // a Frequency code
  uint8_t unit = 2;       // 0, 2, 3 and 4 are rate units
};

enum class RegimeQuadrant : uint8_t { Goldilocks = 0, Reflation = 1, Stagflation = 2, Deflation = 3, Neutral = 4 };
const char* regime_quadrant_text(RegimeQuadrant q);

struct FactorPair {
  FactorEvidence growth;
  FactorEvidence inflation;
  bool latest_vintage = false;
  RegimeQuadrant quadrant = RegimeQuadrant::Neutral;
};

enum class FactorEvidenceErrorKind : uint8_t {
  NonFinite,
  CutoffsDiffer,
  Invalid,
  NotRateChange,
  WrongRole,
  NotRateUnit,
  Stale
};

// Why a record or pair is refused: the first rule broken.
struct FactorEvidenceError {
  FactorEvidenceErrorKind kind = FactorEvidenceErrorKind::NonFinite;
  std::string text;    // the fixed message of Invalid, the id otherwise
  int64_t age_ns = 0;  // Stale
  friend bool operator==(const FactorEvidenceError&, const FactorEvidenceError&) = default;
};
std::string factor_evidence_error_text(const FactorEvidenceError& e);

// The record of a successful nowcast (monthly, a change of a rate in percentage points).
FactorEvidence nowcast_factor_evidence(const Nowcast& n);
// Accepts the record for the role (0 growth, 1 inflation) or names the first rule broken.
std::expected<void, FactorEvidenceError> factor_evidence_check(const FactorEvidence& e, uint8_t role);
// Both records checked, then together; the pair with its quadrant.
std::expected<FactorPair, FactorEvidenceError> factor_pair_check(const FactorEvidence& growth,
                                                                 const FactorEvidence& inflation);

}  // namespace qx::macro
