/*
 * Runs strategies for the automation worker by turning its commands and stream records into calls
 * on the strategy core. Adding a record loads its module, warms the instrument from recorded days
 * and the live tail if needed, and joins the instance to the core; arming is a separate step.
 * Stream records then pass the tail's filter on their way to the strategies, and `view` turns an
 * instance's raw book into report figures. The worker class owns the thread this runs on and
 * shares only a command channel and a locked state with it.
 */
#include "app/automation/strat_core_adapter.hpp"

#include <algorithm>
#include <cmath>

#include "core/time.hpp"
#include "strat/errors.hpp"
#include "strat/local_backend.hpp"
#include "strat/script.hpp"
#include "wasm/module.hpp"

namespace qx::app {

// Prices are whole units scaled by a power of ten: 25 tick units with a price exponent of 2 make a
// tick size of 0.25. The point value is scaled to millionths, the factor `view` divides realised
// money by.
strat::OrderInstrument strat_order_instrument(const core::Instrument& in) {
  strat::OrderInstrument oi;
  oi.id = in.id;
  oi.tick_units = static_cast<uint64_t>(in.tick_units);
  oi.lot_units = static_cast<uint32_t>(in.lot_units);
  oi.price_exp = in.price_exp;
  oi.qty_exp = in.qty_exp;
  oi.tick_size = static_cast<double>(in.tick_units) / std::pow(10.0, in.price_exp);
  oi.point_value = in.point_value * 1'000'000;
  return oi;
}

features::FrameInstrument strat_frame_instrument(const core::Instrument& in) {
  features::FrameInstrument fi;
  const std::string_view sym = in.symbol.view();
  // A symbol longer than the frame's array is cut to fit; the copy writes no terminator, so
  // readers must go by `symbol_len`.
  fi.symbol_len = static_cast<uint8_t>(std::min<size_t>(sym.size(), sizeof fi.symbol));
  std::copy_n(sym.data(), fi.symbol_len, fi.symbol);
  fi.lot_units = in.lot_units;
  fi.point_value = in.point_value * 1'000'000;
  fi.instrument_id = in.id;
  fi.session = in.session;
  fi.tick_units = static_cast<unsigned __int128>(in.tick_units);
  fi.asset_class = static_cast<uint8_t>(in.asset_class);
  fi.venue = static_cast<uint8_t>(in.venue);
  fi.price_exp = in.price_exp;
  fi.qty_exp = in.qty_exp;
  return fi;
}

namespace {

// Every paused state counts as well as Armed, and so does waiting for a quiet feed: a paused
// strategy still holds its instrument.
bool holds_instrument(strat::InstanceRunState s) {
  using S = strat::InstanceRunState;
  return s == S::Armed || s == S::PausedLossLimit || s == S::PausedRejects || s == S::PausedBehind ||
         s == S::PausedSlowUpdate || s == S::PausedFairness || s == S::PausedByUser || s == S::WaitingQuietFeed ||
         s == S::PausedOther;
}

}  // namespace

StratAutomationCore::StratAutomationCore(std::shared_ptr<engine::EngineApi> engine,
                                         std::shared_ptr<strat::EventSource> events,
                                         std::optional<std::string> recordings)
    : events_(std::move(events)), backend_(std::move(engine), 0, std::move(recordings)) {
  // Orders run under the live guards (running behind the market refuses them).
  core_.live = true;
  if (events_) {
    // The hook is built on `*events_`, which this object keeps alive. Its clock never goes below
    // 0.
    strat::set_event_hook(core_, std::make_shared<strat::EventHook>(
                                     *events_, [] { return std::max<int64_t>(0, core::anchored_now_ns()); }));
  }
}

// Answers whether at least one script on the instrument handles events. `time` goes to the
// handlers, `orders_time` to the order step.
bool StratAutomationCore::deliver_event(uint32_t instrument, const std::array<double, 32>& values, int64_t time,
                                        int64_t orders_time) {
  const auto ci = core_.instruments.find(instrument);
  if (ci == core_.instruments.end()) return false;
  bool took = false;
  // Walks a copy of the ids, so the loop does not depend on the instrument's own list staying
  // unchanged while scripts run.
  for (uint32_t id : std::vector<uint32_t>(ci->second.ids)) {
    const auto it = core_.instances.find(id);
    if (it == core_.instances.end() || !it->second.script) continue;
    const auto& subs = it->second.script->data_needs().handlers;
    if (std::find(subs.begin(), subs.end(), wasm::EventKind::Event) == subs.end()) continue;
    strat::strat_run_event_handlers(it->second, ci->second, wasm::EventKind::Event, values, time);
    took = true;
  }
  // Orders are placed once, after every subscribed script has run, not once per script.
  if (took) strat::strat_core_place_orders(core_, backend_, instrument, orders_time);
  return took;
}

// Nothing joins the core until the module has loaded and the instance exists, so a failure in
// either leaves the instruments and recorded days as they were.
std::expected<std::pair<uint32_t, uint16_t>, std::string> StratAutomationCore::add(const StrategyRecord& record) {
  auto module = wasm::load_script_module(record.module_bytes);
  if (!module) return std::unexpected(wasm::script_load_error_text(module.error()));
  // The module's defaults, the first of them replaced by the user's values.
  std::vector<double> inputs = (*module)->manifest.input_defaults;
  // With three defaults and two user values, the first two are replaced and the third keeps its
  // default; values beyond the module's inputs are ignored.
  for (size_t i = 0; i < inputs.size() && i < record.input_values.size(); ++i) inputs[i] = record.input_values[i];
  strat::StrategyInstanceRequest req;
  req.name = record.name;
  req.inputs = std::move(inputs);
  req.module = *module;
  req.params = record.params;
  std::copy_n(record.chart_block, 16, req.caller_block.begin());
  req.instrument_id = record.instrument.id;
  req.instrument = record.instrument;
  auto instance = strat::strat_create_instance(req);
  if (!instance) return std::unexpected(strat::script_control_error_text(instance.error()));
  // An instrument not yet warm replays its recorded days when the instance joins it.
  const auto known = core_.instruments.find(record.instrument.id);
  if (known == core_.instruments.end() || !known->second.warm) {
    // Loading comes first because the tail is joined to the newest day in this log, and both must
    // be done before the instance is added and replays it.
    backend_.load_recorded_days(record.instrument);
    // The day being recorded goes on with the trades read since its files' last one.
    tail_.join(backend_.log(), record.instrument.id);
  }
  auto id =
      strat::strat_core_add_instance(core_, backend_, std::move(*instance), strat_order_instrument(record.instrument),
                                     strat_frame_instrument(record.instrument), record.bars, core::anchored_now_ns());
  // A warm instrument is never replayed again: its days need not stay open.
  backend_.drop_recorded_days(record.instrument.id);
  // Checked only after the days are dropped, so a failed add does not leave them open either.
  if (!id) return std::unexpected(strat::strategy_core_error_text(id.error()));
  return std::pair{*id, backend_.owner()};
}

// The status is refreshed at once, so the next `view` reports the armed state without waiting for
// a market update. A busy instrument is told apart by the flag and carries no text.
std::expected<void, ArmRefusal> StratAutomationCore::arm(uint32_t id) {
  auto r = strat::strat_core_arm(core_, id);
  if (r) {
    if (auto it = core_.instances.find(id); it != core_.instances.end()) strat::strat_core_refresh_status(it->second);
    return {};
  }
  if (r.error().kind == strat::StrategyCoreError::Kind::InstrumentBusy) return std::unexpected(ArmRefusal{true, {}});
  return std::unexpected(ArmRefusal{false, strat::strategy_core_error_text(r.error())});
}

bool StratAutomationCore::active(uint32_t id) {
  const auto it = core_.instances.find(id);
  return it != core_.instances.end() && holds_instrument(it->second.orders.state);
}

// An unknown id is passed over. The refresh lets `view` show the stop straight away.
void StratAutomationCore::stop(uint32_t id, bool close) {
  const auto it = core_.instances.find(id);
  if (it == core_.instances.end()) return;
  strat::strat_stop_instance(it->second, backend_, 7, close);
  strat::strat_core_refresh_status(it->second);
}

void StratAutomationCore::stop_all(bool close) {
  strat::strat_stop_all(core_, backend_, close);
}

void StratAutomationCore::remove(uint32_t id) {
  strat::strat_core_remove_instance(core_, backend_, id);
}

void StratAutomationCore::process(const core::StreamRecord& record) {
  if (backend_.records()) {
    // Kept before the filter is asked, so the tail also holds trades that are not handed to the
    // strategies; a later join may need them.
    tail_.take(record);
    if (!tail_.pass(record)) return;  // the replay had it
  }
  features::StreamRecord frame;
  const strat::CoreRecord c = strat::core_record_from_stream(record, frame);
  strat::strat_core_process_update(core_, backend_, c);
}

std::optional<AutomationInstanceView> StratAutomationCore::view(uint32_t id) {
  const auto it = core_.instances.find(id);
  if (it == core_.instances.end()) return std::nullopt;
  const strat::CoreInstance& inst = it->second;
  AutomationInstanceView v;
  switch (inst.view.status.kind) {
    case strat::StrategyStateKind::Armed:
      v.state = SlotReportState::Armed;
      break;
    case strat::StrategyStateKind::Paused:
      v.state = SlotReportState::Paused;
      v.state_text = paused_reason_text(static_cast<uint8_t>(inst.view.status.payload + 1));
      break;
    case strat::StrategyStateKind::Faulted:
      v.state = SlotReportState::Faulted;
      v.state_text = inst.view.status_text;
      break;
    case strat::StrategyStateKind::Stopped:
      v.state = SlotReportState::Stopped;
      break;
    default:
      v.state = SlotReportState::Signals;
  }
  // The output log: the orders step's lines, the resync notes and the script's own lines.
  v.log.assign(inst.outputs.log.begin(), inst.outputs.log.end());
  v.log_written = inst.outputs.log_lines_written;
  const strat::StrategyBook& book = inst.orders.book;
  const auto ci = core_.instruments.find(inst.instrument);
  // With the instrument unknown to the core, the scales fall back to 1 and the figures are raw
  // units.
  const double qty_scale = ci != core_.instruments.end() ? std::pow(10.0, ci->second.instrument.qty_exp) : 1.0;
  const double price_scale = ci != core_.instruments.end() ? std::pow(10.0, ci->second.instrument.price_exp) : 1.0;
  const double tick_units = ci != core_.instruments.end() ? static_cast<double>(ci->second.instrument.tick_units) : 1.0;
  v.position = static_cast<double>(book.position) / qty_scale;
  if (book.position != 0) {
    // Cost over position is a price in ticks, rounded to a whole one. A cost of 301 for 3 gives
    // 100 ticks; with 25 tick units and a price exponent of 2 that is 25.00. A flat book is
    // skipped, as it would divide by zero.
    const double steps = std::round(static_cast<double>(book.cost_basis) / static_cast<double>(book.position));
    v.average_price = (std::isnan(steps) ? 0.0 : steps) * tick_units / price_scale;
  }
  v.realized_money = static_cast<double>(book.realised) / 1e6;
  v.orders_sent = inst.orders.submissions;
  v.updates_run = inst.updates;
  return v;
}

}  // namespace qx::app

namespace qx::app {

AutomationWorker::AutomationWorker(std::shared_ptr<engine::EngineApi> engine,
                                   std::shared_ptr<strat::EventSource> events, std::optional<std::string> recordings)
    : commands_(std::make_shared<Channel<AutomationCommand>>()), shared_(std::make_shared<AutomationShared>()) {
  // The thread holds its own shares of the channel and the shared state. The core is built on that
  // thread from copies of `engine` and `events`, since the loop uses both as well.
  thread_ = std::thread([commands = commands_, shared = shared_, engine = std::move(engine), events = std::move(events),
                         recordings = std::move(recordings)]() mutable {
    StratAutomationCore core(engine, events, std::move(recordings));
    automation_loop(*commands, engine, *shared, core, events);
  });
}

// The stop command, which leaves positions open, is queued before the flag is raised, so it is
// already in the channel when the loop sees the flag. The join then blocks until the loop has
// returned.
AutomationWorker::~AutomationWorker() {
  commands_->send(AutomationCommand{AutomationCommandKind::StopAll, false, 0, std::nullopt});
  shared_->stop.store(true);
  if (thread_.joinable()) thread_.join();
}

// Returns a copy made under the lock, so the caller can read it while the worker goes on.
std::vector<SlotReport> AutomationWorker::reports() {
  std::lock_guard lock(shared_->lock);
  return shared_->reports;
}

}  // namespace qx::app
