#include "app/scripts/chart_script.hpp"

#include <algorithm>
#include <cmath>

#include "app/automation/strat_core_adapter.hpp"
#include "backtest/text.hpp"
#include "core/time.hpp"
#include "core/view.hpp"
#include "features/frame.hpp"
#include "strat/errors.hpp"
#include "strat/params.hpp"
#include "strat/script.hpp"
#include "wasm/module.hpp"

namespace qx::app {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

// The bucket length of a time-like bar type; none for bars that close on events.
std::optional<int64_t> bucket_ns(const bars::BarType& b) {
  if ((b.kind == 0 || b.kind == 8) && b.param > 0) return int64_t(b.param) * kSecond;
  if (b.kind == 9 && b.param2 > 0) return b.param2;
  return std::nullopt;
}

uint8_t chart_style(uint8_t plot_style) {
  switch (plot_style) {
    case 4:  // columns
      return 1;
    case 3:  // dots
      return 2;
    default:
      return 0;
  }
}

}  // namespace

std::optional<std::string> ChartScriptOverlay::start() {
  backend_ = std::make_unique<ChartScriptBackend>();
  core_ = std::make_unique<strat::StrategyCore>();
  // The hook reads the source through a reference: the spec, which holds it, outlives the core.
  if (spec_.fundamentals)
    strat::set_event_hook(*core_, std::make_shared<strat::EventHook>(*spec_.fundamentals, [] {
      return std::max<int64_t>(0, core::anchored_now_ns());
    }));
  instance_.reset();
  fault_.reset();
  log_seen_ = 0;
  fed_time_ = INT64_MIN;
  auto module = wasm::load_script_module(spec_.module);
  if (!module) return wasm::script_load_error_text(module.error());
  strat::StrategyInstanceRequest req;
  req.name = spec_.name;
  req.inputs = (*module)->manifest.input_defaults;
  req.module = *module;
  // A strategy runs as one (its orders reach the backend, which drops them); a
  // script without strategy parameters draws only.
  auto params = strat::strat_params_from_manifest((*module)->manifest_json, req.inputs);
  if (params) req.params = *params;
  req.instrument_id = spec_.instrument.id;
  req.instrument = spec_.instrument;
  auto instance = strat::strat_create_instance(req);
  if (!instance) {
    const strat::ScriptControlError& e = instance.error();
    if (e.kind == strat::ScriptControlError::Kind::Compile && e.compile.size() == 1) return e.compile[0];
    return strat::script_control_error_text(e);
  }
  if (!params) instance->header.state[0] = 0;
  instance->header.state[2] = 0;  // never armed: nothing here trades
  const int64_t now = last_ ? last_->open_time : 0;
  auto id =
      strat::strat_core_add_instance(*core_, *backend_, std::move(*instance), strat_order_instrument(spec_.instrument),
                                     strat_frame_instrument(spec_.instrument), spec_.bars, now);
  if (!id) return strat::strategy_core_error_text(id.error());
  instance_ = *id;
  if (const auto it = core_->instances.find(*id); it != core_->instances.end() && it->second.fault)
    fault_ = it->second.fault->message;
  publish();
  return std::nullopt;
}

std::expected<std::unique_ptr<ChartScriptOverlay>, std::string> chart_script_create(ChartScriptSpec spec) {
  auto overlay = std::make_unique<ChartScriptOverlay>();
  if (spec.instrument.tick_units <= 0) spec.instrument.tick_units = 1;
  if (!spec.status) spec.status = std::make_shared<ScriptSharedStatus>();
  overlay->spec_ = std::move(spec);
  if (auto why = overlay->start()) return std::unexpected(std::move(*why));
  return overlay;
}

void ChartScriptOverlay::reset() {
  candles_.clear();
  last_written_.clear();
  last_.reset();
  // The bars come again from the first: the instance starts over with them.
  (void)start();
}

void ChartScriptOverlay::feed_trade(int64_t time, int64_t price, int64_t qty, uint8_t side, bool last) {
  strat::CoreRecord r;
  r.kind = 1;
  r.instrument = spec_.instrument.id;
  r.time = r.order_time = std::max(time, fed_time_);
  fed_time_ = r.time;
  r.price = int64_t(std::llround(double(price) / double(spec_.instrument.tick_units)));
  r.qty = std::max<int64_t>(qty, 1);
  r.side = side;
  r.flags = last ? 1 : 0;
  // The prints the candle made beyond the trades that stand for them are counted before
  // its last trade, in the candle's own bar: what the script reads then, and the bar a
  // tick frame closes on it, count as many prints as the chart's candle. Trades that
  // stand for more prints than it made (a new high and a close back under it from two
  // prints go in as three) are taken back as soon as its bar is open, before a trade
  // could bring a tick bar to its length ahead of the chart's candle.
  const bool bar_open = records_fed_ > 0 || !new_candle_;
  if (bar_open && (extra_prints_ < 0 || (last && extra_prints_ > 0))) {
    if (auto it = core_->instruments.find(spec_.instrument.id); it != core_->instruments.end() && it->second.frame)
      features::frame_count_prints(*it->second.frame, extra_prints_);
    extra_prints_ = 0;
  }
  ++records_fed_;
  backend_->advance(r.time);
  strat::strat_core_process_update(*core_, *backend_, r);
}

void ChartScriptOverlay::feed_legs(std::span<const Leg> legs, const Traded& traded) {
  if (legs.empty()) return;
  // The quantity bought and sold, so that the script's buy and sell volume and delta are
  // the candle's own (a delta out of reach of the volume is held to it).
  const int64_t volume = std::max<int64_t>(traded.volume, 0);
  int64_t buy = std::clamp<int64_t>((volume + traded.delta) / 2, 0, volume);
  int64_t sell = volume - buy;
  // Every leg but the last takes the smallest size; the last carries the rest. A volume too
  // small to give each leg a unit (a trade has a size) gives each one unit.
  const int64_t n = int64_t(legs.size());
  records_fed_ = 0;
  // The trades it goes in as: a leg's unit comes from the larger side, so a side the legs
  // use up brings no trade of its own at the close.
  int64_t records = n;
  if (volume >= n) {
    int64_t b = buy, s = sell;
    for (int64_t i = 0; i + 1 < n; ++i) (b >= s ? b : s) -= 1;
    records = n - 1 + (s > 0 ? 1 : 0) + (b > 0 ? 1 : 0);
  }
  // A new candle of one trade that stands for more prints goes in as two, so that the
  // prints are counted in its bar, which its first trade opens.
  const bool split = new_candle_ && records == 1 && traded.prints > 1 && volume > 1;
  // A candle with no count of its prints (0) is counted as the trades it goes in as.
  extra_prints_ = traded.prints > 0 ? traded.prints - records - (split ? 1 : 0) : 0;
  if (volume < n) {
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t side = buy >= sell ? 1 : 2;
      (side == 1 ? buy : sell) -= 1;
      feed_trade(legs[size_t(i)].time, legs[size_t(i)].price, 1, side, i + 1 == n);
    }
    return;
  }
  for (int64_t i = 0; i + 1 < n; ++i) {
    const uint8_t side = buy >= sell ? 1 : 2;
    (side == 1 ? buy : sell) -= 1;
    feed_trade(legs[size_t(i)].time, legs[size_t(i)].price, 1, side, false);
  }
  // The last leg's rest goes in as one sell and one buy at most: the candle's buy and sell
  // volume and delta are its own, while its number of prints is not matched, since one
  // record a print would put a busy candle's tens of thousands of trades through the core
  // on the interface thread at every reload of the script's history.
  const Leg& close = legs.back();
  if (split) {
    const uint8_t side = buy > 0 ? 1 : 2;
    feed_trade(close.time, close.price, 1, side, false);
    (side == 1 ? buy : sell) -= 1;
  }
  if (sell > 0) feed_trade(close.time, close.price, sell, 2, buy == 0);
  if (buy > 0) feed_trade(close.time, close.price, buy, 1, true);
}

void ChartScriptOverlay::update(const bars::Bar& bar, core::SeriesList& out) {
  const int64_t t0 = bar.open_time;
  if (fault_ || !instance_) {
    last_ = bar;
    return;
  }
  candles_[t0] = bar.index;
  const std::optional<int64_t> previous_open = last_ ? std::optional(last_->open_time) : std::nullopt;
  // The candle goes in as made-up trades whose sizes and sides are its volume and delta,
  // so that what the script reads of the bar (prices, volume, buy and sell volume, delta)
  // is the chart's own. A price the close reaches anyway needs no
  // trade of its own.
  Leg legs[4];
  size_t n = 0;
  if (last_ && last_->index == bar.index) {
    // The forming candle again: a new extreme, then the close, carrying what it traded since.
    const int64_t t = std::max(bar.end_time, fed_time_);
    if (bar.high > last_->high && bar.high != bar.close) legs[n++] = {t, bar.high};
    if (bar.low < last_->low && bar.low != bar.close) legs[n++] = {t, bar.low};
    if (n > 0 || bar.close != last_->close || bar.volume > last_->volume) legs[n++] = {t, bar.close};
    new_candle_ = false;
    feed_legs({legs, n}, Traded{bar.volume - last_->volume, bar.delta - last_->delta,
                                int64_t(bar.trades) - int64_t(last_->trades)});
  } else if (!last_ || last_->index < bar.index) {
    // Its trades stay inside its own bucket, so the frame closes it only when the next candle opens.
    int64_t close_time = std::max(bar.end_time, t0 + 3);
    if (const auto len = bucket_ns(spec_.bars)) close_time = std::min(close_time, t0 + *len - 1);
    legs[n++] = {t0, bar.open};
    if (bar.high != bar.open && bar.high != bar.close) legs[n++] = {t0 + 1, bar.high};
    if (bar.low != bar.open && bar.low != bar.close) legs[n++] = {t0 + 2, bar.low};
    if (n > 1 || bar.close != bar.open) legs[n++] = {close_time, bar.close};
    new_candle_ = true;
    feed_legs({legs, n}, Traded{bar.volume, bar.delta, int64_t(bar.trades)});
  }
  last_ = bar;
  const auto it = core_->instances.find(*instance_);
  if (it == core_->instances.end()) return;
  if (it->second.fault) fault_ = it->second.fault->message;
  // Points of this candle and of the one the frame closed with it.
  const int64_t from = previous_open ? std::min(*previous_open, t0) : t0;
  const std::vector<std::vector<strat::PlotPoint>>& plots = it->second.outputs.plots;
  for (size_t p = 0; p < plots.size(); ++p) {
    const std::vector<strat::PlotPoint>& points = plots[p];
    size_t at = points.size();
    while (at > 0 && points[at - 1].key.time >= from) --at;
    for (; at < points.size(); ++at) {
      const strat::PlotPoint& pt = points[at];
      if (!std::isfinite(pt.value)) continue;
      const auto candle = candles_.find(pt.key.time);
      if (candle == candles_.end()) continue;
      const auto written = last_written_.find(uint32_t(p));
      if (written != last_written_.end() && written->second > candle->second) continue;
      core::series_list_put_point(out, uint32_t(p), int64_t(candle->second), pt.value * plot_scale(uint16_t(p)));
      last_written_[uint32_t(p)] = candle->second;
    }
  }
  publish();
}

double ChartScriptOverlay::plot_scale(uint16_t plot) const {
  // The script reads and plots prices; the chart's candles and price pane are in price units.
  const auto it = core_->instances.find(*instance_);
  if (it != core_->instances.end() && it->second.view.plot_descriptions)
    for (const strat::PlotPlan& p : *it->second.view.plot_descriptions)
      if (p.number == plot && p.pane != 0) return 1.0;
  return std::pow(10.0, spec_.instrument.price_exp);
}

void ChartScriptOverlay::publish() {
  strat::CoreInstance* inst = nullptr;
  if (instance_)
    if (const auto it = core_->instances.find(*instance_); it != core_->instances.end()) inst = &it->second;
  if (spec_.status) {
    std::lock_guard lock(spec_.status->lock);
    if (inst)
      spec_.status->state = inst->view.status;
    else
      spec_.status->state.reset();
  }
  if (!spec_.log || !inst) return;
  const std::deque<std::string>& log = inst->outputs.log;
  // Counted by lines written, not held: once the log is full its size stays put
  // while every new line still pushes the oldest out.
  if (inst->outputs.log_lines_written == log_seen_ && !fault_) return;
  log_seen_ = inst->outputs.log_lines_written;
  std::lock_guard lock(spec_.log->lock);
  spec_.log->lines.clear();
  for (const std::string& line : log)
    if (backtest::utf8_valid(line)) spec_.log->lines.push_back(line);
  if (fault_) spec_.log->lines.push_back(*fault_);
}

std::vector<ChartScriptOutput> ChartScriptOverlay::outputs() const {
  std::vector<ChartScriptOutput> out;
  if (!instance_) return out;
  const auto it = core_->instances.find(*instance_);
  if (it == core_->instances.end() || !it->second.view.plot_descriptions) return out;
  for (const strat::PlotPlan& p : *it->second.view.plot_descriptions) {
    ChartScriptOutput o;
    o.name = std::string(p.title.view());
    o.id = p.number;
    o.colour = p.color;
    o.pane = uint8_t(std::min<uint32_t>(p.pane, 8));
    o.style = chart_style(p.style);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace qx::app
