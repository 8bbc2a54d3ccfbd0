#pragma once
// trials.ledger: every backtest configuration ever tried here, one UTF-8 line each,
// only ever appended to. Lines are compared as bytes after trimming white space; a
// carriage return before a line feed belongs to the separator; blank lines are skipped.
// The deflated Sharpe ratio deflates by the number of distinct lines.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qx::macro {

inline constexpr const char* kDesignLines[] = {
    "design:feature-set", "design:momentum-12-1",     "design:top-k",      "design:min-train-60-months",
    "design:ridge-0.25",  "design:evidence-gate-t>1", "design:cost-model", "design:p3-iterations"};
inline constexpr uint64_t kDesignLineCount = 8;

// "variant|{name}|top_k={}|cost_bp={}|borrow_bp={}".
std::string variant_ledger_line(const std::string& name, uint64_t top_k, double cost_bp, double borrow_bp);

struct TrialCount {
  uint64_t trials = 0;
  std::string note;
};

// Counts the distinct configurations on the ledger once this run's are added, and
// appends the new ones. Only a missing ledger reads as empty: a ledger that cannot be
// read is left untouched and the count falls back to this run's variants plus the
// seeded design choices.
TrialCount record_trials(const std::string& path, std::span<const std::string> variant_lines, uint64_t variants);

}  // namespace qx::macro
