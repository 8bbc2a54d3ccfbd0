#pragma once
// The rotation book engine: one monthly-rebalanced book of sector funds marked day by
// day over the rotation panel's calendar. Decisions at the month-end, fills at the next
// close, held to the next month's fill; costs on traded notional, borrow on shorts.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "macro/signals/build.hpp"

namespace qx::macro {

// What the backtest reads of the signals state.
struct BacktestPanel {
  const RotationPanel* panel = nullptr;
  const std::vector<CompositeMonth>* models = nullptr;
  const std::map<std::string, TickerColumns>* prices = nullptr;
  uint64_t top_k = 3;
  double cost_bp = 3;
  double borrow_bp_annual = 30;
  uint64_t min_names = 6;
};
BacktestPanel backtest_panel(const SignalsState& state);

enum class VariantKind : uint8_t { SingleFeature = 0, EqualWeightComposite = 1, WalkForwardComposite = 2 };

struct VariantSpec {
  VariantKind kind = VariantKind::SingleFeature;
  uint8_t feature = 0;  // SingleFeature
  std::string name;
  bool long_only = false;
  bool evidence_gated = false;
};

struct BookPosition {
  int sector = -1;  // -1 is SPY
  double weight = 0;
};

struct BookRun {
  VariantSpec spec;
  std::vector<std::pair<int64_t, double>> daily;
  std::vector<std::pair<int64_t, double>> monthly;
  std::vector<double> turnover;
  double cost_total = 0;
  double borrow_total = 0;
  uint64_t invested_rebalances = 0;
  uint64_t unpriced_exits = 0;
};

// A close at most 5 days old at `day`.
bool backtest_close(const BacktestPanel& p, std::string_view ticker, int64_t day, double& close);
bool priced_at_fill(const BacktestPanel& p, size_t month, size_t sector);

BookRun run_variant_book(const BacktestPanel& p, const VariantSpec& spec, size_t start_month);
BookRun run_benchmark_book(const BacktestPanel& p, std::string name, bool equal_weight, size_t start_month);

// Whether the walk-forward composite's IC history known at month m clears t > 1 over at
// least 24 months.
bool evidence_gate_open(const BacktestPanel& p, size_t month);
// The walk-forward composite's rank IC of each resolved month (nothing where it has none).
std::vector<std::optional<double>> walk_forward_month_ics(const BacktestPanel& p);
bool evidence_gate_open(const BacktestPanel& p, std::span<const std::optional<double>> month_ics, size_t month);

}  // namespace qx::macro
