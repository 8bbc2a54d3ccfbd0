#pragma once
// Two- and three-leg option strategies on one analysed chain: legs, value now, the
// profit and loss of an immediate spot move, break-evens and extremes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "macro/quotes/analysis.hpp"

namespace qx::macro {

struct OptionLeg {
  bool stock = false;
  bool put = false;
  double strike = 0;
  double years = 0;
  double quantity = 0;  // +1 long, -1 short; a stock leg's units
};

struct OptionStrategy {
  std::string label;
  std::vector<OptionLeg> legs;
  std::vector<std::pair<double, double>> curve;  // 81 (spot, profit and loss) points
  std::vector<double> break_evens;               // ascending spot
  double max_pnl = 0;
  double min_pnl = 0;
  double value_now = 0;
};

// Strategy kinds; any value above 4 builds a call vertical.
enum class StrategyKind : uint8_t { CallVertical = 0, PutVertical = 1, RiskReversal = 2, Collar = 3, Calendar = 4 };

// "call vertical K1/K2" or "put vertical K1/K2" with +1 at strike 1, -1 at strike 2.
std::pair<std::string, std::vector<OptionLeg>> option_leg_label(bool put, double strike1, double strike2, double years);

// None when an expiry index is out of range.
std::optional<OptionStrategy> option_strategy_build(const ChainAnalysis& analysis, uint8_t kind, double strike1,
                                                    double strike2, size_t expiry_index, size_t second_expiry_index);

// Volatility (fraction) of the smile nearest in maturity, at the strike; 0.2 without smiles.
double smile_iv_at(const ChainAnalysis& analysis, double years, double strike);

// Shortest text that reads back as the same value, without exponent or trailing ".0".
std::string shortest_number_text(double v);

}  // namespace qx::macro
