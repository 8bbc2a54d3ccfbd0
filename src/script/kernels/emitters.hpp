#pragma once
// The kernel emitters, one per kernel-table row (private to src/script/kernels).
#include "script/kernels/kernel.hpp"

namespace qx::script::kern {

using Outputs = std::vector<std::uint32_t>;
using Numbers = std::span<NumberArg>;
using Series = std::span<const std::uint32_t>;

#define QX_KERNEL(name) void emit_##name(Outputs& out, KernelBuilder& b, Numbers nums, Series s);
QX_KERNEL(sma)
QX_KERNEL(ema)
QX_KERNEL(rma)
QX_KERNEL(wma)
QX_KERNEL(vwma)
QX_KERNEL(hma)
QX_KERNEL(dema)
QX_KERNEL(tema)
QX_KERNEL(rsi)
QX_KERNEL(stoch)
QX_KERNEL(cci)
QX_KERNEL(mfi)
QX_KERNEL(williams_r)
QX_KERNEL(macd)
QX_KERNEL(roc)
QX_KERNEL(momentum)
QX_KERNEL(true_range)
QX_KERNEL(atr)
QX_KERNEL(stdev)
QX_KERNEL(variance)
QX_KERNEL(zscore)
QX_KERNEL(bollinger)
QX_KERNEL(keltner)
QX_KERNEL(donchian)
QX_KERNEL(adx)
QX_KERNEL(supertrend)
QX_KERNEL(highest)
QX_KERNEL(lowest)
QX_KERNEL(highest_bars)
QX_KERNEL(lowest_bars)
QX_KERNEL(sum)
QX_KERNEL(cum)
QX_KERNEL(rising)
QX_KERNEL(falling)
QX_KERNEL(percent_rank)
QX_KERNEL(linreg)
QX_KERNEL(correlation)
QX_KERNEL(obv)
QX_KERNEL(crosses_above)
QX_KERNEL(crosses_below)
QX_KERNEL(crosses)
QX_KERNEL(bars_since)
QX_KERNEL(value_when)
QX_KERNEL(pivot_high)
QX_KERNEL(pivot_low)
#undef QX_KERNEL

}  // namespace qx::script::kern
