// The catalogue of the standard indicators: one constant row per indicator,
// in the order the picker and the registry list them.
#include "sdk/indicators/indicator.hpp"

namespace qx::sdk {
namespace {

using P = IndicatorParam;
using O = IndicatorOutput;

// A parameter holds its key, label, default, lowest and highest value, then a 1 on counts of bars
// and a 0 on fractions, multiples and the anchor time. Many rows share this array, from wma to
// vol_sma, so a new default here moves them together. The lowest period of 1 agrees with
// at_least(period, 1), which the averages apply when they build their windows.
constexpr P kPeriod20[] = {{"period", "Period", 20, 1, 500, 1}};
constexpr P kPeriod14[] = {{"period", "Period", 14, 1, 500, 1}};
constexpr P kPeriod12[] = {{"period", "Period", 12, 1, 500, 1}};
constexpr P kPeriod10[] = {{"period", "Period", 10, 1, 500, 1}};
constexpr P kPeriod15[] = {{"period", "Period", 15, 1, 500, 1}};
constexpr P kPeriod25[] = {{"period", "Period", 25, 1, 500, 1}};
constexpr P kPeriod13[] = {{"period", "Period", 13, 1, 500, 1}};
// Shared by bollinger, bb_percent and bb_width, so with equal settings the two derived numbers
// describe the bands that are drawn. Deviations stay above 0: at 0 both bands would lie on the
// mean, and %B, which divides by their distance, would have no value to draw.
constexpr P kBand[] = {{"period", "Period", 20, 1, 500, 1}, {"deviations", "Deviations", 2, 0.1, 10, 0}};
// The two periods are independent: one smooths the close, the other the true range. KeltnerState
// draws nothing while either average is still NaN.
constexpr P kKeltner[] = {{"period", "Average period", 20, 1, 500, 1},
                          {"atr_period", "Range period", 10, 1, 500, 1},
                          {"multiplier", "Multiplier", 2, 0.1, 10, 0}};
// Shared by macd and ppo. Each range bounds one parameter by itself; the order of fast and slow is
// not expressed in the table.
constexpr P kFastSlowSignal[] = {
    {"fast", "Fast", 12, 1, 500, 1}, {"slow", "Slow", 26, 1, 500, 1}, {"signal", "Signal", 9, 1, 500, 1}};
constexpr P kStochastic[] = {{"period", "Period", 14, 1, 500, 1}, {"smooth", "Smoothing", 3, 1, 100, 1}};
constexpr P kKama[] = {
    {"period", "Period", 10, 1, 500, 1}, {"fast", "Fast", 2, 1, 100, 1}, {"slow", "Slow", 30, 2, 500, 1}};
// The offset places the peak of the weights inside the window: 0 is the oldest close, 1 the
// newest. By default the peak is at 0.85 * 8 = 6.8 with a spread of 9 / 6 = 1.5, so the close at
// index 7 weighs most, about 0.99, and the oldest almost nothing. Sigma divides the period, so its
// range has to stay above 0.
constexpr P kAlma[] = {
    {"period", "Period", 9, 1, 500, 1}, {"offset", "Offset", 0.85, 0, 1, 0}, {"sigma", "Sigma", 6, 0.5, 20, 0}};
// The factor sets how the last four of six chained averages are mixed. At 0.7 the coefficients are
// -0.343, 2.499, -6.069 and 4.913, which add up to 1, so a flat price gives a flat line at that
// price. At 0 only the third average remains. The sixth average must be seeded first, so period 5
// draws from bar 6 * 4 + 1 = 25.
constexpr P kT3[] = {{"period", "Period", 5, 1, 200, 1}, {"volume_factor", "Volume factor", 0.7, 0, 1, 0}};
// In percent, not as a fraction: 2.5 gives the factors 1.025 and 0.975, so an average of 200 has
// bands at 205 and 195.
constexpr P kEnvelopes[] = {{"period", "Period", 20, 1, 500, 1}, {"percent", "Percent", 2.5, 0.1, 50, 0}};
// The lowest period is 2 because one point does not determine a slope.
constexpr P kLinreg[] = {{"period", "Period", 20, 2, 500, 1}};
constexpr P kLinregChannel[] = {{"period", "Period", 20, 2, 500, 1}, {"deviations", "Deviations", 2, 0.1, 10, 0}};
constexpr P kChandelier[] = {{"period", "Period", 22, 1, 500, 1}, {"multiplier", "Multiplier", 3, 0.1, 20, 0}};
constexpr P kPsar[] = {{"step", "Step", 0.02, 0.001, 0.5, 0}, {"maximum", "Maximum", 0.2, 0.01, 1, 0}};
constexpr P kSupertrend[] = {{"period", "Period", 10, 1, 500, 1}, {"multiplier", "Multiplier", 3, 0.1, 20, 0}};
// In seconds, while BarIn::start counts nanoseconds. The highest value is 4e18 ns, which still
// fits int64_t, whose limit is about 9.22e18.
constexpr P kAnchor[] = {{"anchor", "Start (s)", 0, 0, 4000000000.0, 0}};
constexpr P kStochRsi[] = {{"period", "RSI period", 14, 1, 500, 1},
                           {"stoch", "Stochastic period", 14, 1, 500, 1},
                           {"smooth_k", "Smooth K", 3, 1, 100, 1},
                           {"smooth_d", "Smooth D", 3, 1, 100, 1}};
constexpr P kCoppock[] = {
    {"long", "Long ROC", 14, 1, 500, 1}, {"short", "Short ROC", 11, 1, 500, 1}, {"wma", "Smoothing", 10, 1, 500, 1}};
constexpr P kHistVol[] = {{"period", "Period", 20, 2, 500, 1}};
constexpr P kMass[] = {{"ema", "Average", 9, 1, 100, 1}, {"sum", "Sum of", 25, 1, 500, 1}};
constexpr P kTsi[] = {{"long", "Long", 25, 1, 500, 1}, {"short", "Short", 13, 1, 500, 1}};
constexpr P kVolOsc[] = {{"fast", "Fast", 5, 1, 500, 1}, {"slow", "Slow", 10, 1, 500, 1}};
constexpr P kChaikin[] = {{"fast", "Fast", 3, 1, 500, 1}, {"slow", "Slow", 10, 1, 500, 1}};

// An output holds its label and a number that is 0 where the value is a price level and 1 where it
// has another scale, as with RSI or ATR.
constexpr O kWma[] = {{"WMA", 0}};
// The second average is fed only once the first has a value, so period 20 draws from bar 39. The
// triple one needs a third seed and draws from bar 58.
constexpr O kDema[] = {{"DEMA", 0}};
constexpr O kTema[] = {{"TEMA", 0}};
// Period 20 uses windows of 20, 10 and 4 values. The last one fills only after the first has
// answered four times, so the line starts at bar 23.
constexpr O kHma[] = {{"HMA", 0}};
constexpr O kVwma[] = {{"VWMA", 0}};
constexpr O kMedianAvg[] = {{"Median avg", 0}};
constexpr O kVwapOut[] = {{"VWAP", 0}};
// The order is a contract with the step functions: output k is named here and filled from v[k].
// BollingerState, EnvelopesState and KeltnerState write middle, upper, lower. StateSnapshots caps
// the outputs at three, so a fourth entry would get no value.
constexpr O kBands[] = {{"Middle", 0}, {"Upper", 0}, {"Lower", 0}};
// Differs from kBands on purpose of the data: DonchianState writes the high, the low and then
// their middle, so swapping in kBands would mislabel all three lines.
constexpr O kDonchian[] = {{"Upper", 0}, {"Lower", 0}, {"Middle", 0}};
constexpr O kAtr[] = {{"ATR", 1}};
constexpr O kStddev[] = {{"Std dev", 1}};
// Not clamped: with bands at 90 and 110 a close of 105 gives 0.75 and one of 112 gives 1.1. When
// the bands coincide the bar gets no point.
constexpr O kBbPercent[] = {{"%B", 1}};
// With a middle of 100 and bands at 90 and 110 the value is 20. A middle of 0 gives no point.
constexpr O kBbWidth[] = {{"Width %", 1}};
constexpr O kRsi[] = {{"RSI", 1}};
constexpr O kMacd[] = {{"MACD", 1}, {"Signal", 1}, {"Histogram", 1}};
constexpr O kKD[] = {{"%K", 1}, {"%D", 1}};
constexpr O kWilliams[] = {{"%R", 1}};
constexpr O kCci[] = {{"CCI", 1}};
constexpr O kRoc[] = {{"ROC %", 1}};
constexpr O kMomentum[] = {{"Momentum", 1}};
constexpr O kTrix[] = {{"TRIX", 1}};
constexpr O kAo[] = {{"AO", 1}};
constexpr O kAdx[] = {{"+DI", 1}, {"-DI", 1}, {"ADX", 1}};
constexpr O kAroon[] = {{"Up", 1}, {"Down", 1}, {"Oscillator", 1}};
constexpr O kObv[] = {{"OBV", 1}};
constexpr O kMfi[] = {{"MFI", 1}};
constexpr O kCmf[] = {{"CMF", 1}};
constexpr O kAdl[] = {{"A/D", 1}};
constexpr O kForce[] = {{"Force", 1}};
constexpr O kKamaOut[] = {{"KAMA", 0}};
// The line is computed from the first bar but drawn only from bar `period` on, which hides its
// start at the first close.
constexpr O kMcGinley[] = {{"McGinley", 0}};
// Period 20 gives a lag of 9 bars. The lag window fills at bar 10 and the average then needs 20
// inputs, so the line starts at bar 29.
constexpr O kZlema[] = {{"ZLEMA", 0}};
constexpr O kAlmaOut[] = {{"ALMA", 0}};
constexpr O kT3Out[] = {{"T3", 0}};
constexpr O kLinregOut[] = {{"LinReg", 0}};
constexpr O kSlope[] = {{"Slope", 1}};
constexpr O kChandelierOut[] = {{"Long exit", 0}, {"Short exit", 0}};
constexpr O kIchiLines[] = {{"Tenkan", 0}, {"Kijun", 0}};
constexpr O kIchiCloud[] = {{"Senkou A", 0}, {"Senkou B", 0}};
constexpr O kSar[] = {{"SAR", 0}};
constexpr O kSupertrendOut[] = {{"Supertrend", 0}};
constexpr O kPivots[] = {{"Pivot", 0}, {"R1", 0}, {"S1", 0}};
constexpr O kVwapBand[] = {{"VWAP", 0}, {"Upper", 0}, {"Lower", 0}};
constexpr O kPpo[] = {{"PPO", 1}, {"Signal", 1}, {"Histogram", 1}};
constexpr O kUo[] = {{"UO", 1}};
constexpr O kVortex[] = {{"+VI", 1}, {"-VI", 1}};
constexpr O kDpo[] = {{"DPO", 1}};
constexpr O kCoppockOut[] = {{"Coppock", 1}};
constexpr O kKst[] = {{"KST", 1}, {"Signal", 1}};
constexpr O kElder[] = {{"Bull power", 1}, {"Bear power", 1}};
constexpr O kZ[] = {{"Z", 1}};
constexpr O kVol[] = {{"Volatility %", 1}};
constexpr O kMassOut[] = {{"Mass", 1}};
constexpr O kCmo[] = {{"CMO", 1}};
constexpr O kTsiOut[] = {{"TSI", 1}};
constexpr O kVolAvg[] = {{"Volume avg", 1}};
constexpr O kVolOscOut[] = {{"Vol osc", 1}};
constexpr O kChaikinOut[] = {{"Chaikin", 1}};
constexpr O kEom[] = {{"EOM", 1}};

// For rows without settings. It fills the same field as the parameter arrays, which differ in
// length.
constexpr std::span<const P> kNone{};

// Each row gives the key, title, group, description, parameters and outputs. The key is what
// indicator_spec looks up, so it must be unique: of two equal keys only the first row would be
// found. The position matters too, because callers get the rows in this order.
constexpr IndicatorSpec kRows[] = {
    {"wma", "Weighted moving average", "Trend", "Recent bars count more than old ones", kPeriod20, kWma},
    {"dema", "Double exponential average", "Trend", "Follows price closer than a plain exponential average", kPeriod20,
     kDema},
    {"tema", "Triple exponential average", "Trend", "Even less lag than the double", kPeriod20, kTema},
    {"hma", "Hull moving average", "Trend", "A smooth average that turns quickly", kPeriod20, kHma},
    {"vwma", "Volume-weighted average", "Trend", "Bars with more volume count more", kPeriod20, kVwma},
    {"median_avg", "Average of the middle price", "Trend", "Average of (high + low) / 2", kPeriod20, kMedianAvg},
    {"vwap", "Volume-weighted price (VWAP)", "Trend",
     "Average price paid since the first bar on the chart; it does not reset each day", kNone, kVwapOut},
    {"bollinger", "Bollinger bands", "Volatility", "A middle average with bands a number of standard deviations away",
     kBand, kBands},
    {"keltner", "Keltner channel", "Volatility", "An average with bands a multiple of the average true range away",
     kKeltner, kBands},
    {"donchian", "Donchian channel", "Volatility", "The highest high and lowest low of the last bars", kPeriod20,
     kDonchian},
    {"atr", "Average true range", "Volatility", "How far a bar typically moves, in price steps", kPeriod14, kAtr},
    {"stddev", "Standard deviation", "Volatility", "How spread out the closes are, in price steps", kPeriod20, kStddev},
    {"bb_percent", "Bollinger %B", "Volatility",
     "Where the close sits inside the bands: 0 at the lower band, 1 at the upper", kBand, kBbPercent},
    {"bb_width", "Bollinger bandwidth", "Volatility", "Band width in percent of the middle band", kBand, kBbWidth},
    {"rsi", "Relative strength index (RSI)", "Momentum", "0 to 100; high means price rose a lot lately", kPeriod14,
     kRsi},
    {"macd", "MACD", "Momentum", "Fast average minus slow average, with a signal line and a histogram", kFastSlowSignal,
     kMacd},
    {"stochastic", "Stochastic", "Momentum", "Where the close sits in the recent range, 0 to 100", kStochastic, kKD},
    {"williams_r", "Williams %R", "Momentum", "-100 to 0; close to 0 means the close is near the recent high",
     kPeriod14, kWilliams},
    {"cci", "Commodity channel index (CCI)", "Momentum", "How far the typical price is from its average", kPeriod20,
     kCci},
    {"roc", "Rate of change", "Momentum", "Percent change of the close over the period", kPeriod12, kRoc},
    {"momentum", "Momentum", "Momentum", "Close minus the close a number of bars ago, in price steps", kPeriod10,
     kMomentum},
    {"trix", "TRIX", "Momentum", "Percent change of a triple-smoothed average", kPeriod15, kTrix},
    {"awesome", "Awesome oscillator", "Momentum", "5-bar average minus 34-bar average of the middle price", kNone, kAo},
    {"adx", "Directional movement (ADX)", "Trend strength", "How strong a trend is, with the up and down pressure",
     kPeriod14, kAdx},
    {"aroon", "Aroon", "Trend strength", "How recently the high and the low were made", kPeriod25, kAroon},
    {"obv", "On-balance volume", "Volume", "Running total: volume added on up closes, taken off on down closes", kNone,
     kObv},
    {"mfi", "Money flow index", "Volume", "Like RSI but weighted by volume, 0 to 100", kPeriod14, kMfi},
    {"cmf", "Chaikin money flow", "Volume", "Buying against selling pressure over the period, -1 to 1", kPeriod20,
     kCmf},
    {"adl", "Accumulation / distribution", "Volume", "Running total of where bars closed in their range, times volume",
     kNone, kAdl},
    {"force", "Force index", "Volume", "Close change times volume, smoothed", kPeriod13, kForce},
    {"kama", "Kaufman adaptive average", "Trend", "Follows price quickly in a trend and slowly in noise", kKama,
     kKamaOut},
    {"mcginley", "McGinley dynamic", "Trend", "An average that adjusts itself to the speed of the market", kPeriod14,
     kMcGinley},
    {"zlema", "Zero-lag exponential average", "Trend", "An exponential average with the lag taken out", kPeriod20,
     kZlema},
    {"alma", "Arnaud Legoux average", "Trend", "A smooth average that can be set to hug price", kAlma, kAlmaOut},
    {"t3", "Tillson T3", "Trend", "A very smooth average with little lag", kT3, kT3Out},
    {"envelopes", "Envelopes", "Volatility", "An average with bands a percent above and below", kEnvelopes, kBands},
    {"linreg", "Linear regression line", "Trend", "The best-fit straight line through the last bars, drawn at its end",
     kLinreg, kLinregOut},
    {"linreg_channel", "Linear regression channel", "Volatility",
     "The best-fit line with a channel of residual deviations", kLinregChannel, kBands},
    {"linreg_slope", "Linear regression slope", "Trend strength",
     "How steeply the best-fit line rises or falls per bar, in price steps", kLinreg, kSlope},
    {"chandelier", "Chandelier exit", "Volatility", "Stop levels a multiple of the average range from the extreme",
     kChandelier, kChandelierOut},
    {"ichimoku_lines", "Ichimoku lines", "Trend", "The turning line (9 bars) and the standard line (26 bars)", kNone,
     kIchiLines},
    {"ichimoku_cloud", "Ichimoku cloud", "Trend", "The two cloud edges, shifted forward 26 bars", kNone, kIchiCloud},
    {"psar", "Parabolic SAR", "Trend", "Trailing stop points that speed up as a trend lasts", kPsar, kSar},
    {"supertrend", "Supertrend", "Trend", "A trailing line that flips to the other side of price when the trend turns",
     kSupertrend, kSupertrendOut},
    {"pivots_classic", "Pivot points (classic)", "Trend", "Support and resistance worked out from the previous bar",
     kNone, kPivots},
    {"pivots_fib", "Pivot points (Fibonacci)", "Trend",
     "Pivot levels at a Fibonacci fraction of the previous bar's range", kNone, kPivots},
    {"session_vwap", "Session VWAP with band", "Trend", "VWAP restarted every UTC day, with a one-deviation band",
     kNone, kVwapBand},
    {"anchored_vwap", "Anchored VWAP with band", "Trend",
     "VWAP from a time you pick (seconds since 1970; 0 starts at the first bar), with a one-deviation band", kAnchor,
     kVwapBand},
    {"stoch_rsi", "Stochastic RSI", "Momentum", "The stochastic of the RSI, 0 to 100", kStochRsi, kKD},
    {"ppo", "Percentage price oscillator", "Momentum", "MACD in percent of the slow average", kFastSlowSignal, kPpo},
    {"ultimate", "Ultimate oscillator", "Momentum", "Three time frames of buying pressure in one 0 to 100 line", kNone,
     kUo},
    {"vortex", "Vortex indicator", "Trend strength", "Upward against downward movement", kPeriod14, kVortex},
    {"dpo", "Detrended price oscillator", "Momentum", "Price with the trend taken out, to see the cycles", kPeriod20,
     kDpo},
    {"coppock", "Coppock curve", "Momentum", "A long-term momentum line smoothed by a weighted average", kCoppock,
     kCoppockOut},
    {"kst", "Know sure thing", "Momentum", "Four smoothed rates of change combined, with a signal line", kNone, kKst},
    {"elder", "Elder ray", "Momentum", "Buying power (the high above the average) and selling power (the low below it)",
     kPeriod13, kElder},
    {"zscore", "Z-score", "Volatility", "How many standard deviations the close is from its average", kPeriod20, kZ},
    {"hist_vol", "Historical volatility", "Volatility", "Spread of the bar-to-bar returns, in percent per bar",
     kHistVol, kVol},
    {"mass_index", "Mass index", "Volatility", "Sums the widening of the range; a bulge can mark a reversal", kMass,
     kMassOut},
    {"cmo", "Chande momentum oscillator", "Momentum", "Up moves against down moves, -100 to 100", kPeriod14, kCmo},
    {"tsi", "True strength index", "Momentum", "A double-smoothed momentum line", kTsi, kTsiOut},
    {"vol_sma", "Volume average", "Volume", "The average volume of the last bars", kPeriod20, kVolAvg},
    {"vol_osc", "Volume oscillator", "Volume", "A fast volume average against a slow one, in percent", kVolOsc,
     kVolOscOut},
    {"chaikin_osc", "Chaikin oscillator", "Volume", "Momentum of the accumulation / distribution line", kChaikin,
     kChaikinOut},
    {"eom", "Ease of movement", "Volume", "How easily price moves for the volume traded", kPeriod14, kEom},
};
// Breaks the build when a row is added or dropped without updating the count. It does not notice
// duplicate keys or a changed order.
static_assert(std::size(kRows) == 65);

}  // namespace

// The span views the constant table itself, so it and pointers to its rows stay valid for the
// whole run.
std::span<const IndicatorSpec> indicator_catalogue() {
  return kRows;
}

const IndicatorSpec* indicator_spec(std::string_view name) {
  // Iterates by reference because the address of the row is returned; a copy would be gone after
  // the loop. The match is exact and case-sensitive, so "RSI" does not find "rsi".
  for (const IndicatorSpec& r : kRows)
    if (r.name == name) return &r;
  // An unknown name is an ordinary result, so callers have to test for null.
  return nullptr;
}

// Gives the text in parentheses when the title has some, otherwise the whole title: "Relative
// strength index (RSI)" becomes "RSI", and "Bollinger bands" stays as it is. The result is a view
// into the title's characters and owns nothing.
std::string_view indicator_short_title(const IndicatorSpec& spec) {
  std::string_view t = spec.title;
  // Takes the first opening and the last closing parenthesis, so nested ones stay inside the
  // result: "a (b (c))" gives "b (c)".
  size_t open = t.find('('), close = t.rfind(')');
  // Covers a missing parenthesis and a closing one that comes before the opening one. Without the
  // order test the length computed below would wrap around, as size_t is unsigned.
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return t;
  return t.substr(open + 1, close - open - 1);
}

}  // namespace qx::sdk
