#include "script/kernels/emitters.hpp"

namespace qx::script {

KernelEmitter kernel_emitter(const KernelSpec& spec) {
  using namespace kern;
  // Indexed by the row's emitter number (rows sharing an emitter share the entry).
  // clang-format off
  static constexpr KernelEmitter kEmitters[kKernelCount] = {
      emit_sma, emit_ema, emit_rma, emit_wma, emit_vwma, emit_hma, emit_dema, emit_tema,
      emit_rsi, emit_stoch, emit_cci, emit_mfi, emit_williams_r, emit_macd, emit_roc, emit_momentum,
      nullptr,  // change: shares momentum's emitter
      emit_true_range, emit_atr, emit_stdev, emit_variance, emit_zscore, emit_bollinger, emit_keltner,
      emit_donchian, emit_adx, emit_supertrend, emit_linreg, emit_obv, emit_highest, emit_lowest,
      emit_highest_bars, emit_lowest_bars, emit_sum, emit_cum, emit_rising, emit_falling, emit_percent_rank,
      emit_correlation, emit_crosses_above, emit_crosses_below, emit_crosses, emit_bars_since, emit_value_when,
      emit_pivot_high, emit_pivot_low,
  };
  // clang-format on
  return spec.emitter < kKernelCount ? kEmitters[spec.emitter] : nullptr;
}

}  // namespace qx::script
