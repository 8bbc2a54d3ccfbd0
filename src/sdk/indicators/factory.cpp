// Building a standard indicator by name: the parameters are collected from the
// overlay's settings and checked against the catalogue's bounds, the label is
// written from them, and the indicator's initial state is built from them.
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include "bars/series.hpp"
#include "core/json.hpp"
#include "core/view.hpp"
#include "sdk/indicators/states.hpp"

namespace qx::sdk {
namespace ind {

// Turns an indicator name and a settings object into a ready indicator, and carries values into
// and out of the states. indicator_by_name finds the catalogue row, fills an array with the values
// in parameter order and hands it to build, which picks the state by comparing names.
// CatalogueFactory wraps that same path so that the registry can hold it, and the registry guards
// its entries with one shared mutex. bar_in gives a state its prices and volume as doubles, while
// write_outputs files finite results under output id and bar number.
BarIn bar_in(const bars::Bar& bar) {
  return BarIn{bar.index,       bar.open_time,     double(bar.open),  double(bar.high),
               double(bar.low), double(bar.close), double(bar.volume)};
}

// `values` must hold at least `count` entries; entry k goes to the series whose id is k, wherever
// that series sits in the list.
void write_outputs(core::SeriesList& out, size_t count, uint64_t number, const double* values) {
  // A value that is not finite writes nothing: a point an earlier update of the
  // same (forming) bar wrote stays, so a line never loses its last point to an
  // update that has no value (a tick with no volume under a volume average).
  for (size_t k = 0; k < count; ++k) {
    if (!std::isfinite(values[k])) continue;
    // series_list_put_point inline: the first series with id k, its last point
    // replaced when it has the key, else a point appended; a list without the
    // series is left to it.
    core::OutputSeries* s = nullptr;
    for (core::OutputSeries& x : out.series) {
      if (x.id == k) {
        s = &x;
        break;
      }
    }
    if (s == nullptr) {
      core::series_list_put_point(out, uint32_t(k), int64_t(number), values[k]);
      continue;
    }
    // Only the last point is compared, so bar numbers must not go down while old points remain:
    // after 5, 6, 7 a new 5 would be appended behind 7. A caller that feeds again from an earlier
    // bar has to clear the points first.
    if (!s->points.empty() && s->points.back().time == int64_t(number))
      s->points.back().value = values[k];
    else
      s->points.push_back(core::SeriesPoint{int64_t(number), values[k]});
  }
}

}  // namespace ind

namespace {

using namespace ind;

// A count from a parameter: truncated toward zero, NaN and negatives 0, saturating.
uint64_t count(double v) {
  // The test is negated so that NaN, for which v > 0 is false, also ends here.
  if (!(v > 0)) return 0;
  // The bound is 2^64, the first double too large for uint64_t; casting it or anything above is
  // undefined behaviour. So 14.9 gives 14 and 1e30 gives the maximum.
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return uint64_t(v);
}

// The shortest decimal text that reads back to v, never with an exponent.
std::string number_text(double v) {
  char buf[400];
  // A finite double in shortest fixed form stays under 330 characters even for the tiniest
  // fractions, so 400 bytes suffice and r.ec is not looked at.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Builds the indicator of row `name` from its collected parameter values.
std::unique_ptr<Indicator> build(std::string_view name, const double* p, std::string label, size_t outs) {
  // W moves `label` away, so a branch may call it only once; each branch returns its result
  // straight away.
  auto W = [&](auto s) { return snapshots_new(std::move(label), outs, std::move(s)); };
  auto ma = [&](MovingAverageKind k) { return W(moving_average_state_new(k, count(p[0]))); };
  if (name == "wma") return ma(MovingAverageKind::Wma);
  if (name == "dema") return ma(MovingAverageKind::Dema);
  if (name == "tema") return ma(MovingAverageKind::Tema);
  if (name == "hma") return ma(MovingAverageKind::Hma);
  if (name == "t3") return W(t3_state_new(count(p[0]), p[1]));
  if (name == "zlema") return W(zlema_state_new(count(p[0])));
  if (name == "kama") return W(kama_state_new(count(p[0]), count(p[1]), count(p[2])));
  if (name == "mcginley") return W(mcginley_state_new(count(p[0])));
  if (name == "alma") return W(alma_state_new(count(p[0]), p[1], p[2]));
  if (name == "vwma") return W(VwmaState{two_window_state_new(count(p[0]))});
  if (name == "median_avg") return W(MedianAvgState{window_state_new(count(p[0]))});
  if (name == "vwap") return W(VwapState{});
  if (name == "bollinger") return W(BollingerState{band_state_new(count(p[0]), p[1])});
  if (name == "envelopes") return W(EnvelopesState{band_state_new(count(p[0]), p[1])});
  if (name == "bb_percent") return W(bollinger_ratio_state_new(count(p[0]), p[1], 0));
  if (name == "bb_width") return W(bollinger_ratio_state_new(count(p[0]), p[1], 1));
  if (name == "stddev") return W(StddevState{window_state_new(count(p[0]))});
  if (name == "atr") return W(AtrState{{}, WilderAverage(count(p[0]))});
  // The arguments follow the state's member order, not the catalogue's: the second parameter feeds
  // the Wilder average and the first the EMA.
  if (name == "keltner") return W(KeltnerState{{}, WilderAverage(count(p[1])), SeededEma(count(p[0])), p[2]});
  if (name == "donchian") return W(DonchianState{two_window_state_new(count(p[0]))});
  // Gains and losses need separate averages of the same period, since RsiCore steps both on each
  // change in close.
  if (name == "rsi") return W(RsiState{{{}, WilderAverage(count(p[0])), WilderAverage(count(p[0]))}});
  if (name == "stochastic") return W(stochastic_state_new(count(p[0]), count(p[1])));
  if (name == "williams_r") return W(WilliamsState{two_window_state_new(count(p[0]))});
  if (name == "cci") return W(CciState{window_state_new(count(p[0]))});
  if (name == "roc") return W(change_state_new(count(p[0]), 1));
  if (name == "momentum") return W(change_state_new(count(p[0]), 0));
  if (name == "awesome") return W(awesome_state_new());
  if (name == "macd") return W(macd_state_new(count(p[0]), count(p[1]), count(p[2])));
  if (name == "trix") {
    SeededEma e(count(p[0]));
    // Three copies of one unfed average, so each stage has the same period but keeps its own
    // running state.
    return W(TrixState{e, e, e, kNaN});
  }
  if (name == "adx") {
    AdxState s;
    s.n = at_least(count(p[0]), 1);
    return W(s);
  }
  if (name == "aroon") return W(aroon_state_new(count(p[0])));
  if (name == "obv") return W(ObvState{});
  if (name == "adl") return W(AdlState{});
  if (name == "cmf") return W(CmfState{two_window_state_new(count(p[0]))});
  if (name == "mfi") return W(mfi_state_new(count(p[0])));
  if (name == "force") return W(ForceState{{}, SeededEma(count(p[0]))});
  if (name == "tsi") {
    SeededEma r(count(p[0])), s(count(p[1]));
    return W(TsiState{{}, r, s, r, s});
  }
  if (name == "cmo") return W(cmo_state_new(count(p[0])));
  if (name == "kst") return W(kst_state_new());
  if (name == "coppock") return W(coppock_state_new(count(p[0]), count(p[1]), count(p[2])));
  if (name == "dpo") return W(dpo_state_new(count(p[0])));
  if (name == "ppo") return W(PpoState{macd_state_new(count(p[0]), count(p[1]), count(p[2]))});
  if (name == "stoch_rsi") return W(stoch_rsi_state_new(count(p[0]), count(p[1]), count(p[2]), count(p[3])));
  if (name == "ultimate") return W(ultimate_state_new());
  if (name == "elder") return W(ElderState{SeededEma(count(p[0]))});
  if (name == "eom") return W(eom_state_new(count(p[0])));
  if (name == "chaikin_osc") return W(ChaikinOscState{0, SeededEma(count(p[0])), SeededEma(count(p[1]))});
  if (name == "vol_osc") return W(VolOscState{SeededEma(count(p[0])), SeededEma(count(p[1]))});
  if (name == "vol_sma") return W(VolSmaState{window_state_new(count(p[0]))});
  if (name == "zscore") return W(ZscoreState{window_state_new(count(p[0]))});
  if (name == "hist_vol") return W(hist_vol_state_new(count(p[0])));
  if (name == "mass_index") return W(mass_index_state_new(count(p[0]), count(p[1])));
  if (name == "vortex") return W(vortex_state_new(count(p[0])));
  // With a deviation factor of 0 LinregState computes both channel edges equal to the end point; a
  // slope flag of 1 makes it stop after the slope.
  if (name == "linreg") return W(linreg_state_new(count(p[0]), 0, 0));
  if (name == "linreg_channel") return W(linreg_state_new(count(p[0]), p[1], 0));
  if (name == "linreg_slope") return W(linreg_state_new(count(p[0]), 0, 1));
  if (name == "pivots_classic") return W(PivotState{{}, 0});
  if (name == "pivots_fib") return W(PivotState{{}, 1});
  if (name == "session_vwap") return W(VwapBandState{});
  if (name == "anchored_vwap") {
    VwapBandState s;
    s.kind = 1;
    // Whole seconds (NaN 0, saturating) to nanoseconds, saturating.
    double secs = std::isnan(p[0]) ? 0 : std::trunc(p[0]);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // The upper literal rounds to 2^63 as a double, which already does not fit int64_t, hence >=
    // rather than >. Both ends are tested before the cast because an out-of-range cast is
    // undefined.
    int64_t whole = secs >= 9223372036854775807.0 ? kMax : secs <= -9223372036854775808.0 ? kMin : int64_t(secs);
    int64_t ns = 0;
    // On overflow ns holds a wrapped product, so the side to clamp to comes from the sign of
    // `whole`: 10000000000 seconds would be 1e19 ns, above the limit of about 9.22e18, and becomes
    // kMax.
    if (__builtin_mul_overflow(whole, int64_t(1000000000), &ns)) ns = whole < 0 ? kMin : kMax;
    s.anchor = ns;
    return W(s);
  }
  if (name == "chandelier") return W(chandelier_state_new(count(p[0]), p[1]));
  if (name == "supertrend") {
    SupertrendState s;
    s.atr = WilderAverage(count(p[0]));
    s.multiplier = p[1];
    return W(s);
  }
  if (name == "psar") {
    PsarState s;
    s.step_ = p[0];
    s.maximum = p[1];
    s.factor = p[0];
    return W(s);
  }
  if (name == "ichimoku_lines") return W(ichimoku_state_new(0));
  if (name == "ichimoku_cloud") return W(ichimoku_state_new(1));
  // A null pointer converts to a result that counts as success, so a new catalogue row needs its
  // own branch above.
  return nullptr;
}

// Holds only a name and looks the row up on each build, so an unknown name shows as an error from
// build, not when the factory is made. Owning the string keeps it valid after the caller's view is
// gone.
class CatalogueFactory final : public IndicatorFactory {
 public:
  explicit CatalogueFactory(std::string_view name) : name_(name) {}
  IndicatorResult build(const core::JsonValue& settings) const override { return indicator_by_name(name_, settings); }

 private:
  std::string name_;
};

}  // namespace

IndicatorResult indicator_by_name(std::string_view name, const core::JsonValue& settings) {
  const IndicatorSpec* spec = indicator_spec(name);
  if (!spec) return std::unexpected("no indicator " + std::string(name));
  // Room for four parameters, the most a catalogue row has; enlarge it before giving a row a
  // fifth.
  double values[4] = {};
  // Settings that are not an object, or an empty one, give every parameter its default rather than
  // an error.
  bool read = settings.is_object() && !settings.obj.empty();
  for (size_t i = 0; i < spec->params.size(); ++i) {
    const IndicatorParam& p = spec->params[i];
    const core::JsonValue* m = read ? core::json_object_get(settings, p.key) : nullptr;
    double v = p.def;
    // A member that is present but not a number is refused instead of falling back to the default.
    // Keys the row does not list are never looked at.
    if (m) {
      if (m->is_int())
        v = double(m->i);
      else if (m->is_float())
        v = m->f;
      else
        return std::unexpected(std::string(p.key) + " must be a number");
      // Negating the whole range test also refuses NaN. Defaults skip this check because it sits
      // inside the branch for supplied values.
      if (!(p.min <= v && v <= p.max))
        return std::unexpected(std::string(p.key) + " must be between " + number_text(p.min) + " and " +
                               number_text(p.max));
    }
    values[i] = v;
  }
  std::string label(indicator_short_title(*spec));
  for (size_t i = 0; i < spec->params.size(); ++i) {
    // Values 12, 26 and 9 append " 12,26,9" to the short title; a row without parameters keeps the
    // title alone.
    label += i == 0 ? ' ' : ',';
    label += number_text(values[i]);
  }
  return build(spec->name, values, std::move(label), spec->outputs.size());
}

std::shared_ptr<const IndicatorFactory> catalogue_factory(std::string_view name) {
  return std::make_shared<CatalogueFactory>(name);
}

// Replacing an entry may destroy the old factory while the exclusive lock is held, so a factory's
// destructor must not call back into this registry.
void IndicatorRegistry::insert(std::string_view name, std::shared_ptr<const IndicatorFactory> factory) {
  std::unique_lock lock(mu_);
  for (auto& e : entries_) {
    if (e.first == name) {
      e.second = std::move(factory);
      return;
    }
  }
  entries_.emplace_back(std::string(name), std::move(factory));
}

// Returns a shared pointer copied under the lock, so the factory stays alive for the caller even
// if another thread replaces the entry right after.
std::shared_ptr<const IndicatorFactory> IndicatorRegistry::find(std::string_view name) const {
  std::shared_lock lock(mu_);
  for (const auto& e : entries_)
    if (e.first == name) return e.second;
  return nullptr;
}

// The result is a copy taken under the lock; other threads may add names before the caller reads
// it.
std::vector<std::string> IndicatorRegistry::names() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

void indicator_registry_insert(IndicatorRegistry& registry, std::string_view name,
                               std::shared_ptr<const IndicatorFactory> factory) {
  registry.insert(name, std::move(factory));
}

// Each row is inserted under its own lock, so readers can see a partly filled registry. A factory
// already registered under a catalogue name is replaced, so overrides belong after this call.
void indicator_registry_add_catalogue(IndicatorRegistry& registry) {
  for (const IndicatorSpec& r : indicator_catalogue())
    indicator_registry_insert(registry, r.name, catalogue_factory(r.name));
}

std::expected<AverageSettings, std::string> read_average_settings(const core::JsonValue& v) {
  AverageSettings s;
  // Both defaults apply here without an error, as they do for a single missing key below.
  if (!v.is_object() || v.obj.empty()) return s;
  if (const core::JsonValue* p = core::json_object_get(v, "period")) {
    std::optional<int64_t> n = core::json_as_i64(*p);
    if (!n || *n < 1 || *n > 10000) return std::unexpected(std::string("period must be an integer in 1..=10000"));
    s.period = uint64_t(*n);
  }
  if (const core::JsonValue* src = core::json_object_get(v, "source")) {
    // A source that is not a string is turned into text that matches none of the names, so it
    // reaches the same error as an unknown name.
    std::string_view t = src->is_string() ? std::string_view(src->s) : std::string_view("\x01");
    if (t == "close")
      s.source = AverageSource::Close;
    else if (t == "median" || t == "hl2")
      s.source = AverageSource::Median;
    else if (t == "typical" || t == "hlc3")
      s.source = AverageSource::Typical;
    else
      return std::unexpected(std::string("source must be \"close\", \"median\" or \"typical\""));
  }
  return s;
}

namespace ind {
// The label is written from s.n after the lower bound is applied, so it shows the period in use.
// The whole window is allocated here: a period of 10000 takes 80,000 bytes of doubles.
SmaState sma_state_new(uint64_t period, AverageSource source) {
  SmaState s;
  s.n = at_least(period, 1);
  s.label = "SMA " + std::to_string(s.n);
  s.window.assign(s.n, 0.0);
  s.source = source;
  return s;
}
}  // namespace ind

}  // namespace qx::sdk
