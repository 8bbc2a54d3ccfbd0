/*
 * Computes overlay values bar by bar and makes the overlays available by name. For the averages, a
 * larger bar index finishes the previous bar, the same index revises the bar still forming, and a
 * smaller one starts the history over, so finished history is kept apart from the forming value.
 * Cumulative delta keeps no state. Both ways of building by name look up a factory, let it read
 * the settings, and pass on a refusal in their own error type.
 */
#include "sdk/panels/chart/ind_overlays.hpp"

#include <string>
#include <vector>

#include "bars/series.hpp"
#include "core/json.hpp"
#include "core/view.hpp"
#include "sdk/indicators/states.hpp"

namespace qx::sdk {
namespace {

double source_value(const bars::Bar& b, AverageSource src) {
  const double h = static_cast<double>(b.high), l = static_cast<double>(b.low), c = static_cast<double>(b.close);
  switch (src) {
    case AverageSource::Median:
      return (h + l) / 2;
    case AverageSource::Typical:
      return (h + l + c) / 3;
    case AverageSource::Close:
      break;
  }
  return c;
}

class SmaOverlay final : public Indicator {
 public:
  explicit SmaOverlay(const AverageSettings& s) : st_(ind::sma_state_new(s.period, s.source)) {}
  std::string_view label() const override { return st_.label; }
  void reset() override {
    clear_window();
    st_.forming = 0;
    st_.seen = false;
  }
  void update(const bars::Bar& bar, core::SeriesList& out) override {
    const int64_t t = static_cast<int64_t>(bar.index);
    const uint64_t n = st_.n;
    if (st_.seen && t < last_) {
      clear_window();
    } else if (st_.seen && t > last_) {
      // The bar before this one is finished now, so its last value enters the ring at `pos`, the
      // next slot to write; once the ring is full this overwrites the oldest value.
      st_.window[st_.pos] = st_.forming;
      if (st_.filled < n) ++st_.filled;
      st_.pos = (st_.pos + 1) % n;
    }
    last_ = t;
    st_.seen = true;
    st_.forming = source_value(bar, st_.source);
    // The forming bar supplies one value, so n - 1 finished ones are needed. With n = 3 the first
    // point appears at the third bar, when `filled` is 2.
    const uint64_t k = std::min(n - 1, st_.filled);
    if (k + 1 < n) return;
    double sum = st_.forming;
    // Walks back from the newest finished value; adding n before subtracting keeps the unsigned
    // index from wrapping. With n = 3 and pos = 1 it reads slots 0 and 2.
    for (uint64_t i = 1; i <= k; ++i) sum += st_.window[(st_.pos + n - i) % n];
    core::series_list_put_point(out, 0, t, sum / static_cast<double>(n));
  }

 private:
  void clear_window() {
    std::fill(st_.window.begin(), st_.window.end(), 0.0);
    st_.pos = st_.filled = 0;
  }

  ind::SmaState st_;
  int64_t last_ = 0;
};

class EmaOverlay final : public Indicator {
 public:
  explicit EmaOverlay(const AverageSettings& s)
      : label_("EMA " + std::to_string(s.period)),
        alpha_(2.0 / (static_cast<double>(s.period) + 1.0)),
        source_(s.source) {}
  std::string_view label() const override { return label_; }
  void reset() override {
    has_prev_ = has_last_ = false;
    value_ = 0;
  }
  void update(const bars::Bar& bar, core::SeriesList& out) override {
    const int64_t t = static_cast<int64_t>(bar.index);
    if (has_last_ && t < last_) {
      has_prev_ = false;
    } else if (has_last_ && t > last_) {
      // `prev_` moves only when the index does, so revising a bar does not apply alpha twice. With
      // period 3 (alpha 0.5) and `prev_` 10, a source value of 14 gives 12, and a revision to 16
      // gives 13.
      prev_ = value_;
      has_prev_ = true;
    }
    last_ = t;
    has_last_ = true;
    double v = source_value(bar, source_);
    if (has_prev_) v = prev_ + (v - prev_) * alpha_;
    value_ = v;
    core::series_list_put_point(out, 0, t, v);
  }

 private:
  std::string label_;
  double alpha_;
  AverageSource source_;
  bool has_prev_ = false, has_last_ = false;
  double prev_ = 0, value_ = 0;
  int64_t last_ = 0;
};

class CumDeltaOverlay final : public Indicator {
 public:
  std::string_view label() const override { return "Cumulative delta"; }
  void reset() override {}
  void update(const bars::Bar& bar, core::SeriesList& out) override {
    core::series_list_put_point(out, 0, static_cast<int64_t>(bar.index), static_cast<double>(bar.cum_delta));
    for (core::OutputSeries& s : out.series) {
      if (s.id != 0) continue;
      // Sets the look while the series still has no title and style 0, so later updates leave a
      // changed title or style alone.
      if (s.style == 0 && s.title.empty()) {
        s.title = "Cum delta";
        s.pane = 1;
        s.style = 1;
      }
      break;
    }
  }
};

class AverageFactory final : public IndicatorFactory {
 public:
  explicit AverageFactory(bool ema) : ema_(ema) {}
  IndicatorResult build(const core::JsonValue& settings) const override {
    auto s = read_average_settings(settings);
    if (!s) return std::unexpected(s.error());
    return ema_ ? ema_overlay_new(*s) : sma_overlay_new(*s);
  }

 private:
  bool ema_;
};

class CumDeltaFactory final : public IndicatorFactory {
 public:
  IndicatorResult build(const core::JsonValue&) const override { return cum_delta_overlay_new(); }
};

}  // namespace

std::unique_ptr<Indicator> sma_overlay_new(const AverageSettings& s) {
  return std::make_unique<SmaOverlay>(s);
}

std::unique_ptr<Indicator> ema_overlay_new(const AverageSettings& s) {
  AverageSettings c = s;
  // A period of 0 would give alpha 2 and overshoot the source; period 1 gives alpha 1, so the line
  // equals the source.
  if (c.period == 0) c.period = 1;
  return std::make_unique<EmaOverlay>(c);
}

std::unique_ptr<Indicator> cum_delta_overlay_new() {
  return std::make_unique<CumDeltaOverlay>();
}

void chart_overlay_registry_fill(IndicatorRegistry& registry) {
  indicator_registry_insert(registry, "sma", std::make_shared<AverageFactory>(false));
  indicator_registry_insert(registry, "ema", std::make_shared<AverageFactory>(true));
  indicator_registry_add_catalogue(registry);
  indicator_registry_insert(registry, "cum_delta", std::make_shared<CumDeltaFactory>());
}

// The maker holds the registry by reference, so the registry must outlive it.
bool RegistryIndicatorMaker::knows(std::string_view name) const {
  return registry_.find(name) != nullptr;
}

std::expected<std::shared_ptr<void>, Msg> RegistryIndicatorMaker::make(std::string_view name,
                                                                       const JsonValue& settings) const {
  std::shared_ptr<const IndicatorFactory> f = registry_.find(name);
  if (!f) return std::unexpected("nothing registered under " + std::string(name));
  IndicatorResult r = f->build(settings);
  if (!r) return std::unexpected(std::move(r.error()));
  // The pointer becomes a `shared_ptr<Indicator>` before its type is erased to void, so the cast
  // in `entry_indicator` gets back the address it expects.
  return std::shared_ptr<Indicator>(std::move(*r));
}

// The cast is unchecked: the entry must hold an instance made by `RegistryIndicatorMaker::make`.
// An empty instance gives an empty pointer.
std::shared_ptr<Indicator> entry_indicator(const IndicatorEntry& entry) {
  return std::static_pointer_cast<Indicator>(entry.instance);
}

std::expected<std::unique_ptr<Indicator>, PanelError> chart_overlay_build(const IndicatorRegistry& registry,
                                                                          std::string_view name,
                                                                          const core::JsonValue& settings) {
  std::shared_ptr<const IndicatorFactory> f = registry.find(name);
  if (!f) return std::unexpected(PanelError::not_registered(std::string(name)));
  IndicatorResult r = f->build(settings);
  if (!r) return std::unexpected(PanelError::invalid_settings(std::move(r.error())));
  return std::move(*r);
}

}  // namespace qx::sdk
