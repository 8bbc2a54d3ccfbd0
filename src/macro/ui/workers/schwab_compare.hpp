#pragma once
// The broker-versus-public comparison on "qx-macro-schwab-cmp": the daily closes that
// Schwab and Yahoo both recorded for each universe symbol, symbol by symbol, sorted
// into matching, slightly offset and systematically different, with the worst isolated
// bad prints. Run only on request: the broker partition is large.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "macro/lake/records.hpp"

namespace qx::macro_ui {

struct WorstPrint {
  std::string symbol, date;
  double broker_close = 0, public_close = 0;
};

struct CompareReport {
  std::vector<std::string> matching;
  std::vector<std::pair<std::string, double>> small_offset;
  struct Systematic {
    std::string symbol;
    uint64_t days_over_1pct = 0;
    double median = 0;
  };
  std::vector<Systematic> systematic;
  std::vector<WorstPrint> worst_prints;
  uint64_t symbols = 0, common_days = 0, isolated_days = 0;
  double elapsed_ms = 0;
};
using CompareMessage = std::expected<CompareReport, std::string>;

inline constexpr std::string_view kCompareEnded = "comparison worker ended without a result";

// The key prefix of a symbol's daily series: "/ES" is "F_ES", "$SPX" "SPX", "BRK/B" "BRK_B".
std::string lake_key_for_symbol(std::string_view symbol);

// The comparison of two sources' rows over `symbols` (elapsed_ms left 0).
CompareReport schwab_compare_rows(std::span<const macro::MacroObservation> broker,
                                  std::span<const macro::MacroObservation> public_rows,
                                  std::span<const std::string> symbols);

// The worker's job: both sources of the lake, the built-in universe's symbols.
CompareMessage schwab_compare_run(const std::string& lake_root);

}  // namespace qx::macro_ui
