#include "script/kernels/kernel_table.hpp"

#include <unordered_map>

namespace qx::script {
namespace {

using K = KernelParamKind;
using B = BarSeries;

constexpr KernelParam p_src_n[] = {{"src", K::series, {}}, {"n", K::number, {}}};
constexpr KernelParam p_n[] = {{"n", K::number, {}}};
constexpr KernelParam p_stoch[] = {{"k", K::number, {}}, {"k_smooth", K::number, {}}, {"d", K::number, {}}};
constexpr KernelParam p_macd[] = {
    {"src", K::series, {}}, {"fast", K::number, 12.0}, {"slow", K::number, 26.0}, {"signal", K::number, 9.0}};
constexpr KernelParam p_change[] = {{"src", K::series, {}}, {"n", K::number, 1.0}};
constexpr KernelParam p_bollinger[] = {{"src", K::series, {}}, {"n", K::number, {}}, {"mult", K::series, 2.0}};
constexpr KernelParam p_keltner[] = {{"n", K::number, {}}, {"mult", K::series, 1.5}};
constexpr KernelParam p_supertrend[] = {{"factor", K::series, {}}, {"n", K::number, {}}};
constexpr KernelParam p_linreg[] = {{"src", K::series, {}}, {"n", K::number, {}}, {"offset", K::series, 0.0}};
constexpr KernelParam p_src[] = {{"src", K::series, {}}};
constexpr KernelParam p_ab_n[] = {{"a", K::series, {}}, {"b", K::series, {}}, {"n", K::number, {}}};
constexpr KernelParam p_ab[] = {{"a", K::series, {}}, {"b", K::series, {}}};
constexpr KernelParam p_cond[] = {{"cond", K::condition, {}}};
constexpr KernelParam p_value_when[] = {
    {"cond", K::condition, {}}, {"src", K::series, {}}, {"occurrence", K::number, 0.0}};
constexpr KernelParam p_pivot[] = {{"left", K::number, {}}, {"right", K::number, {}}};

constexpr B s_v[] = {B::volume};
constexpr B s_hlc[] = {B::high, B::low, B::close};
constexpr B s_hlcv[] = {B::high, B::low, B::close, B::volume};
constexpr B s_hl[] = {B::high, B::low};
constexpr B s_cv[] = {B::close, B::volume};
constexpr B s_h[] = {B::high};
constexpr B s_l[] = {B::low};

constexpr std::span<const B> none{};
constexpr std::span<const KernelParam> no_params{};

// `change` and `momentum` share one emitter: they differ only in n's default.
constexpr std::uint8_t kMomentumEmitter = 15;

constexpr std::array<KernelSpec, kKernelCount> kTable = {{
    {0, "sma", p_src_n, none, 1, 0},
    {1, "ema", p_src_n, none, 1, 1},
    {2, "rma", p_src_n, none, 1, 2},
    {3, "wma", p_src_n, none, 1, 3},
    {4, "vwma", p_src_n, s_v, 1, 4},
    {5, "hma", p_src_n, none, 1, 5},
    {6, "dema", p_src_n, none, 1, 6},
    {7, "tema", p_src_n, none, 1, 7},
    {8, "rsi", p_src_n, none, 1, 8},
    {9, "stoch", p_stoch, s_hlc, 2, 9},
    {10, "cci", p_n, s_hlc, 1, 10},
    {11, "mfi", p_n, s_hlcv, 1, 11},
    {12, "williams_r", p_n, s_hlc, 1, 12},
    {13, "macd", p_macd, none, 3, 13},
    {14, "roc", p_src_n, none, 1, 14},
    {15, "momentum", p_src_n, none, 1, kMomentumEmitter},
    {16, "change", p_change, none, 1, kMomentumEmitter},
    {17, "true_range", no_params, s_hlc, 1, 17},
    {18, "atr", p_n, s_hlc, 1, 18},
    {19, "stdev", p_src_n, none, 1, 19},
    {20, "variance", p_src_n, none, 1, 20},
    {21, "zscore", p_src_n, none, 1, 21},
    {22, "bollinger", p_bollinger, none, 3, 22},
    {23, "keltner", p_keltner, s_hlc, 3, 23},
    {24, "donchian", p_n, s_hl, 3, 24},
    {25, "adx", p_n, s_hlc, 3, 25},
    {26, "supertrend", p_supertrend, s_hlc, 2, 26},
    {27, "linreg", p_linreg, none, 1, 27},
    {28, "obv", no_params, s_cv, 1, 28},
    {29, "highest", p_src_n, none, 1, 29},
    {30, "lowest", p_src_n, none, 1, 30},
    {31, "highest_bars", p_src_n, none, 1, 31},
    {32, "lowest_bars", p_src_n, none, 1, 32},
    {33, "sum", p_src_n, none, 1, 33},
    {34, "cum", p_src, none, 1, 34},
    {35, "rising", p_src_n, none, 1, 35},
    {36, "falling", p_src_n, none, 1, 36},
    {37, "percent_rank", p_src_n, none, 1, 37},
    {38, "correlation", p_ab_n, none, 1, 38},
    {39, "crosses_above", p_ab, none, 1, 39},
    {40, "crosses_below", p_ab, none, 1, 40},
    {41, "crosses", p_ab, none, 1, 41},
    {42, "bars_since", p_cond, none, 1, 42},
    {43, "value_when", p_value_when, none, 1, 43},
    {44, "pivot_high", p_pivot, s_h, 1, 44},
    {45, "pivot_low", p_pivot, s_l, 1, 45},
}};

static_assert([] {
  for (std::size_t i = 0; i < kTable.size(); ++i)
    if (kTable[i].row != i) return false;
  return true;
}());

}  // namespace

std::span<const KernelSpec> kernel_table() {
  return kTable;
}

const KernelSpec* kernel_lookup(std::string_view name) {
  // Built once on first use, read-only afterwards, so checker threads share it without a lock.
  static const std::unordered_map<std::string_view, const KernelSpec*> index = [] {
    std::unordered_map<std::string_view, const KernelSpec*> m;
    m.reserve(kKernelCount);
    for (const KernelSpec& k : kTable) m[k.name] = &k;
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace qx::script
