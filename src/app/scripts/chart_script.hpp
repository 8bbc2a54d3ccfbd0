#pragma once
// A Vantle script shown on a chart: an overlay that owns one script instance in a
// strategy core of its own. The chart feeds it candle by candle; each candle goes
// into the core as the trades that make it (open, high, low, close), the instance
// runs on the bars its feature frame closes, and the instance's plots become the
// overlay's series at the candles' keys. The core trades through a passive
// backend: the chart supplies the data and every order is dropped.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/scripts/script_editor.hpp"
#include "bars/series.hpp"
#include "core/instrument.hpp"
#include "sdk/indicators/indicator.hpp"
#include "strat/core.hpp"
#include "strat/events.hpp"

namespace qx::app {

// The backend of a script shown on a chart: nothing is asked of an engine, orders
// are accepted and dropped, the clock is the newest candle fed.
class ChartScriptBackend final : public strat::StrategyBackend {
 public:
  std::expected<uint16_t, core::ApiError> register_owner(std::string_view, uint8_t) override { return 1; }
  void cancel_all(uint16_t, uint32_t, uint32_t, bool) override {}
  strat::SubmitAnswer submit(const oms::OmsMessage&, uint64_t, int64_t) override {
    ++dropped_;
    return strat::SubmitAnswer::Accepted;
  }
  std::optional<int64_t> now() override { return now_; }
  void advance(int64_t t) {
    if (!now_ || t > *now_) now_ = t;
  }
  uint64_t dropped() const { return dropped_; }

 private:
  std::optional<int64_t> now_;
  uint64_t dropped_ = 0;
};

// One output the instance declares, as the chart styles it.
struct ChartScriptOutput {
  std::string name;  // at most 31 bytes
  uint32_t id = 0;   // the plot's number: the overlay's series id
  uint32_t colour = 0;
  uint8_t pane = 0;   // 0 the price pane
  uint8_t style = 0;  // the chart's: 0 line, 1 histogram, 2 dots
};

// What a script on a chart is made from; kept so that a refeed starts a fresh instance.
struct ChartScriptSpec {
  std::string name;
  std::vector<uint8_t> module;
  core::Instrument instrument;  // the chart's; prices of its candles are in its units
  bars::BarType bars{0, 60, 0};
  std::shared_ptr<ScriptSharedStatus> status;  // what the scripts panel reads
  std::shared_ptr<ScriptOutputLog> log;        // the instance's log lines for the Output tab
  // The economic-event calendar the script's event values read; none while the
  // fundamentals hub does not run (the values then stay empty).
  std::shared_ptr<strat::EventSource> fundamentals;
};

class ChartScriptOverlay final : public sdk::Indicator {
 public:
  std::string_view label() const override { return spec_.name; }
  // A candle: recorded under its open time, fed to the core (a new candle as trades at
  // its open, high, low and close, the forming one again as its new extremes and close,
  // their sizes and sides the candle's volume and delta, its bar counting the candle's
  // prints), then the plots' points
  // at known candles written, none over a later candle's point of the same plot.
  void update(const bars::Bar& bar, core::SeriesList& out) override;
  // A refeed from the first candle: a fresh instance, the maps emptied.
  void reset() override;

  const std::optional<std::string>& fault() const { return fault_; }
  uint64_t dropped_orders() const { return backend_ ? backend_->dropped() : 0; }
  std::vector<ChartScriptOutput> outputs() const;

 private:
  friend std::expected<std::unique_ptr<ChartScriptOverlay>, std::string> chart_script_create(ChartScriptSpec spec);
  std::optional<std::string> start();
  struct Leg {
    int64_t time = 0;
    int64_t price = 0;
  };
  // What a candle traded, or what a forming one traded since its last update: its
  // quantity and buyers' minus sellers' quantity.
  struct Traded {
    int64_t volume = 0;
    int64_t delta = 0;
    int64_t prints = 0;  // the chart's count of trades; 0 when it has none
  };
  void feed_trade(int64_t time, int64_t price, int64_t qty, uint8_t side, bool last);
  void feed_legs(std::span<const Leg> legs, const Traded& traded);
  void publish();
  double plot_scale(uint16_t plot) const;

  ChartScriptSpec spec_;
  std::unique_ptr<ChartScriptBackend> backend_;
  std::unique_ptr<strat::StrategyCore> core_;
  std::optional<uint32_t> instance_;
  std::optional<std::string> fault_;
  std::map<int64_t, uint64_t> candles_;        // open time -> candle key
  std::map<uint32_t, uint64_t> last_written_;  // plot -> key of its last point
  std::optional<bars::Bar> last_;              // the candle fed last
  int64_t fed_time_ = INT64_MIN;               // the newest trade time fed
  // Of the candle being fed: whether it is a new one, the trades fed for it so far and
  // the prints still to count in its bar (negative: counted beyond the candle's own).
  bool new_candle_ = false;
  size_t records_fed_ = 0;
  int64_t extra_prints_ = 0;
  uint64_t log_seen_ = 0;
};

// The overlay of a script on a chart, its instance made and initialised; else the
// module reader's text, the instance's ("line 3: ..." when it names a line) or the
// strategy core's.
std::expected<std::unique_ptr<ChartScriptOverlay>, std::string> chart_script_create(ChartScriptSpec spec);

}  // namespace qx::app
