#pragma once
// The backtest card: the verdict first, how to read the signals, one block per sector
// signal with its own backtest card, every variant and benchmark, and the monthly IC.
#include <optional>
#include <string>
#include <vector>

#include "macro/backtest/suite.hpp"

namespace qx::macro {

struct CardSection {
  std::string title;
  std::vector<std::string> lines;
};

std::string variant_stats_line(const VariantStats& v);

std::vector<CardSection> backtest_card_text(const SignalsState& state, const std::optional<SuiteResult>& suite,
                                            const std::optional<std::string>& error);

}  // namespace qx::macro
