#pragma once
// The running state of each standard indicator and the constructors that build
// its initial state from the catalogue parameters (counts already truncated to
// whole numbers). Each state's `step` turns one bar into its output values and
// lives in the source file of its family.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sdk/indicators/blocks.hpp"

namespace qx::sdk::ind {

// ---- weighted and multi-stage averages (averages.cpp)

enum class MovingAverageKind : uint8_t { Wma = 0, Dema = 1, Tema = 2, Hma = 3 };

struct MovingAverageState {
  MovingAverageKind kind = MovingAverageKind::Wma;
  uint64_t n = 1;
  RollingWindow full, half, root;
  SeededEma e1, e2, e3;
  void step(const BarIn& in, double* v);
};
MovingAverageState moving_average_state_new(MovingAverageKind kind, uint64_t period);

struct T3State {
  double c1 = 0, c2 = 0, c3 = 0, c4 = 1;
  std::array<SeededEma, 6> e;
  void step(const BarIn& in, double* v);
};
T3State t3_state_new(uint64_t period, double volume_factor);

struct ZlemaState {
  uint64_t lag = 0;
  RollingWindow lagged;
  uint64_t n = 1;
  SeededEma ema;
  void step(const BarIn& in, double* v);
};
ZlemaState zlema_state_new(uint64_t period);

// ---- adaptive and volume-weighted averages (adaptive.cpp)

struct KamaState {
  RollingWindow closes;
  uint64_t n = 1;
  double fast = 0, slow = 0;
  uint64_t count = 0;
  double sum = 0;
  double value = kNaN;
  void step(const BarIn& in, double* v);
};
KamaState kama_state_new(uint64_t period, uint64_t fast, uint64_t slow);

struct McGinleyState {
  uint64_t n = 1;
  uint64_t count = 0;
  double value = kNaN;
  void step(const BarIn& in, double* v);
};
McGinleyState mcginley_state_new(uint64_t period);

struct AlmaState {
  std::vector<double> weights;
  double weight_sum = 0;
  RollingWindow closes;
  void step(const BarIn& in, double* v);
};
AlmaState alma_state_new(uint64_t period, double offset, double sigma);

// Two windows of the same length: (close x volume, volume) for vwma, (highs,
// lows) for donchian and williams_r, (money-flow volume, volume) for cmf.
struct TwoWindowState {
  RollingWindow a, b;
};
TwoWindowState two_window_state_new(uint64_t period);

struct VwmaState : TwoWindowState {
  void step(const BarIn& in, double* v);
};

// One window of the period: cci, stddev, zscore, median_avg, vol_sma.
struct WindowState {
  RollingWindow w;
};
WindowState window_state_new(uint64_t period);

struct MedianAvgState : WindowState {
  void step(const BarIn& in, double* v);
};

struct VwapState {
  double pv = 0, vol = 0;
  void step(const BarIn& in, double* v);
};

// ---- Bollinger and envelope bands (bands.cpp)

// A window of closes and the band width (deviations or percent).
struct BandState {
  RollingWindow w;
  double width = 0;
};
BandState band_state_new(uint64_t period, double width);

struct BollingerState : BandState {
  void step(const BarIn& in, double* v);
};
struct EnvelopesState : BandState {
  void step(const BarIn& in, double* v);
};

struct BollingerRatioState {
  RollingWindow w;
  double deviations = 0;
  uint8_t width_flag = 0;  // 0 %B, 1 bandwidth
  void step(const BarIn& in, double* v);
};
BollingerRatioState bollinger_ratio_state_new(uint64_t period, double deviations, uint8_t width_flag);

struct StddevState : WindowState {
  void step(const BarIn& in, double* v);
};

// ---- range channels (bands.cpp)

struct AtrState {
  std::optional<double> prev_close;
  WilderAverage atr;
  void step(const BarIn& in, double* v);
};

struct KeltnerState {
  std::optional<double> prev_close;
  WilderAverage atr;
  SeededEma mid;
  double multiplier = 0;
  void step(const BarIn& in, double* v);
};

struct DonchianState : TwoWindowState {
  void step(const BarIn& in, double* v);
};

// ---- momentum oscillators (momentum.cpp)

struct RsiCore {
  std::optional<double> prev_close;
  WilderAverage gain, loss;
  // Steps with one close; the RSI, or NaN while warming up.
  double step(double close);
};

struct RsiState {
  RsiCore rsi;
  void step(const BarIn& in, double* v);
};

struct StochasticState {
  RollingWindow highs, lows, k;
  void step(const BarIn& in, double* v);
};
StochasticState stochastic_state_new(uint64_t period, uint64_t smooth);

struct WilliamsState : TwoWindowState {
  void step(const BarIn& in, double* v);
};

struct CciState : WindowState {
  void step(const BarIn& in, double* v);
};

struct ChangeState {
  RollingWindow closes;
  uint8_t percent = 0;  // 1 rate of change, 0 momentum
  void step(const BarIn& in, double* v);
};
ChangeState change_state_new(uint64_t period, uint8_t percent);

struct AwesomeState {
  RollingWindow fast, slow;
  void step(const BarIn& in, double* v);
};
AwesomeState awesome_state_new();

// ---- trend oscillators (trend.cpp)

// Fast, slow and signal averages: macd and ppo.
struct MacdState {
  SeededEma fast, slow, signal;
  void step(const BarIn& in, double* v);
};
MacdState macd_state_new(uint64_t fast, uint64_t slow, uint64_t signal);

struct PpoState : MacdState {
  void step(const BarIn& in, double* v);
};

struct TrixState {
  SeededEma e1, e2, e3;
  double prev = kNaN;
  void step(const BarIn& in, double* v);
};

struct AdxState {
  std::optional<std::array<double, 3>> prev;  // high, low, close
  uint64_t n = 1;
  uint64_t count = 0;
  double sum_tr = 0, sum_pdm = 0, sum_mdm = 0;
  double s_tr = 0, s_pdm = 0, s_mdm = 0;
  uint64_t dx_count = 0;
  double dx_sum = 0;
  double adx = kNaN;
  void step(const BarIn& in, double* v);
};

struct AroonState {
  RollingWindow highs, lows;
  uint64_t n = 1;
  void step(const BarIn& in, double* v);
};
AroonState aroon_state_new(uint64_t period);

// ---- volume indicators (volume.cpp)

struct ObvState {
  std::optional<double> prev_close;
  double total = 0;
  void step(const BarIn& in, double* v);
};
struct AdlState {
  double total = 0;
  void step(const BarIn& in, double* v);
};
struct CmfState : TwoWindowState {
  void step(const BarIn& in, double* v);
};
struct MfiState {
  std::optional<double> prev_typical;
  RollingWindow pos, neg;
  uint64_t n = 1;
  void step(const BarIn& in, double* v);
};
MfiState mfi_state_new(uint64_t period);
struct ForceState {
  std::optional<double> prev_close;
  SeededEma ema;
  void step(const BarIn& in, double* v);
};

// ---- smoothed and composite oscillators (oscillators.cpp)

struct TsiState {
  std::optional<double> prev_close;
  SeededEma m_long, m_short, a_long, a_short;
  void step(const BarIn& in, double* v);
};
struct CmoState {
  std::optional<double> prev_close;
  RollingWindow gains, losses;
  void step(const BarIn& in, double* v);
};
CmoState cmo_state_new(uint64_t period);
struct KstState {
  std::array<WindowRoc, 4> roc;
  std::array<RollingWindow, 4> avg;
  RollingWindow signal;
  void step(const BarIn& in, double* v);
};
KstState kst_state_new();
struct CoppockState {
  WindowRoc long_roc, short_roc;
  RollingWindow wma;
  void step(const BarIn& in, double* v);
};
CoppockState coppock_state_new(uint64_t long_period, uint64_t short_period, uint64_t wma);
struct DpoState {
  RollingWindow lagged, avg;
  void step(const BarIn& in, double* v);
};
DpoState dpo_state_new(uint64_t period);
struct StochRsiState {
  RsiCore rsi;
  RollingWindow rsis, k, d;
  void step(const BarIn& in, double* v);
};
StochRsiState stoch_rsi_state_new(uint64_t rsi_period, uint64_t stoch, uint64_t smooth_k, uint64_t smooth_d);
struct UltimateState {
  std::optional<double> prev_close;
  std::array<RollingWindow, 3> pressure, range;
  void step(const BarIn& in, double* v);
};
UltimateState ultimate_state_new();
struct ElderState {
  SeededEma ema;
  void step(const BarIn& in, double* v);
};

// ---- volume and volatility (volatility.cpp)

struct EomState {
  std::optional<double> prev_mid;
  RollingWindow w;
  void step(const BarIn& in, double* v);
};
EomState eom_state_new(uint64_t period);
struct ChaikinOscState {
  double total = 0;
  SeededEma fast, slow;
  void step(const BarIn& in, double* v);
};
struct VolOscState {
  SeededEma fast, slow;
  void step(const BarIn& in, double* v);
};
struct VolSmaState : WindowState {
  void step(const BarIn& in, double* v);
};
struct HistVolState {
  std::optional<double> prev_close;
  RollingWindow returns;
  void step(const BarIn& in, double* v);
};
HistVolState hist_vol_state_new(uint64_t period);
struct ZscoreState : WindowState {
  void step(const BarIn& in, double* v);
};
struct MassIndexState {
  RollingWindow ratios;
  SeededEma e1, e2;
  void step(const BarIn& in, double* v);
};
MassIndexState mass_index_state_new(uint64_t ema, uint64_t sum);
struct VortexState {
  std::optional<BarIn> prev;
  RollingWindow up, down, range;
  void step(const BarIn& in, double* v);
};
VortexState vortex_state_new(uint64_t period);

// ---- regression, pivots and VWAP levels (levels.cpp)

struct LinregState {
  RollingWindow w;
  double deviations = 0;
  uint32_t slope = 0;  // 1: the slope is the only output
  void step(const BarIn& in, double* v);
};
LinregState linreg_state_new(uint64_t period, double deviations, uint32_t slope);

struct PivotState {
  std::optional<BarIn> prev;
  uint8_t fib = 0;
  void step(const BarIn& in, double* v);
};

// VWAP with a one-deviation band. The spread is kept as a running weighted sum
// of squared deviations from the running mean (West's update), so a single
// price gives a band of exactly 0 instead of the cancellation left by
// sum(p^2 v)/sum(v) - vwap^2 at large prices.
struct VwapBandState {
  uint64_t kind = 0;  // 0 restarted every UTC day, 1 from the anchor
  int64_t anchor = 0;
  int64_t day = std::numeric_limits<int64_t>::min();
  double pv = 0, vol = 0;
  double mean = 0, m2 = 0;
  void step(const BarIn& in, double* v);
};

// ---- trailing stops and Ichimoku (stops.cpp)

struct PsarState {
  std::optional<BarIn> prev, before;
  double step_ = 0, maximum = 0;
  double sar = kNaN, extreme = kNaN;
  double factor = 0;
  uint8_t is_long = 1, started = 0;
  void step(const BarIn& in, double* v);
};
struct SupertrendState {
  std::optional<double> prev_close;
  WilderAverage atr;
  double multiplier = 0;
  double before_close = kNaN;
  double upper = kNaN, lower = kNaN, line = kNaN;
  void step(const BarIn& in, double* v);
};
struct ChandelierState {
  std::optional<double> prev_close;
  WilderAverage atr;
  RollingWindow highs, lows;
  double multiplier = 0;
  void step(const BarIn& in, double* v);
};
ChandelierState chandelier_state_new(uint64_t period, double multiplier);
struct IchimokuState {
  std::array<RollingWindow, 3> highs, lows;  // 9, 26 and 52 bars
  RollingWindow delay_a, delay_b;            // the cloud edges, 26 bars late
  uint32_t cloud = 0;
  void step(const BarIn& in, double* v);
};
IchimokuState ichimoku_state_new(uint32_t cloud);

// The indicator types that serve more than one catalogue row.
using MovingAverageIndicator = StateSnapshots<MovingAverageState>;
using BollingerRatioIndicator = StateSnapshots<BollingerRatioState>;
using RateOfChangeIndicator = StateSnapshots<ChangeState>;
using LinearRegressionIndicator = StateSnapshots<LinregState>;
using PivotIndicator = StateSnapshots<PivotState>;
using VwapBandIndicator = StateSnapshots<VwapBandState>;
using IchimokuIndicator = StateSnapshots<IchimokuState>;

// ---- the chart's own simple average

struct SmaState {
  std::string label;
  std::vector<double> window;
  uint64_t n = 1;
  uint64_t pos = 0;
  uint64_t filled = 0;
  double forming = 0;
  bool seen = false;
  AverageSource source = AverageSource::Close;
};
SmaState sma_state_new(uint64_t period, AverageSource source);

}  // namespace qx::sdk::ind
