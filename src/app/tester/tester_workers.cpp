/*
 * Runs a strategy test off the caller's thread and sends back one reply, either the outcome or a
 * failure text. Both workers check the tick days, build a strategy load from the picked entry,
 * then make an instance from that load. The start worker opens a visual run and hands it over
 * live; the plain worker runs to the end, saves the run's folder and answers with a result row.
 * The load keeps the strategy's own parameters, while size and direction are applied afresh to a
 * copy for each instance. The spawn functions put each worker on a detached thread whose end
 * closes the reply channel.
 */
#include "app/tester/tester_workers.hpp"

#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "app/runs/text.hpp"
#include "app/strategies/channel.hpp"
#include "app/tester/run_saver.hpp"
#include "backtest/error.hpp"
#include "backtest/report.hpp"
#include "backtest/text.hpp"
#include "core/helpers.hpp"
#include "core/json.hpp"
#include "platform/thread.hpp"
#include "strat/book.hpp"
#include "strat/errors.hpp"
#include "strat/script.hpp"
#include "wasm/module.hpp"

namespace qx::app {

namespace {

int64_t mono_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Never with an exponent (0.0001, not 1e-04).
std::string shortest(double v) {
  return detail::number_text(v);
}

// "+12.50", "-0.25": sign always, two decimals, no locale.
std::string signed_two_decimals(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  std::string s(buf, r.ptr);
  // The minus is already in the text, and a small loss keeps it: -0.001 gives "-0.00".
  return s.empty() || s[0] == '-' ? s : "+" + s;
}

// A decimal text of the report ("12.500000") as a number; 0 when it is none.
double report_money(const core::JsonValue* v) {
  // A path the report lacks counts as 0, like a text that is no number.
  if (!v) return 0;
  if (v->is_string()) {
    double out = 0;
    std::from_chars(v->s.data(), v->s.data() + v->s.size(), out);
    return out;
  }
  if (v->is_float()) return v->f;
  return v->is_int() ? double(v->i) : 0;
}

std::string instrument_detail(const backtest::TesterRunRequest& r) {
  return std::string(backtest::venue_name(uint8_t(r.venue))) + ":" + r.symbol + ", " + r.range_description;
}

// Sends the answer, or drops it when there is no channel. Callers name T, so that a plain error
// text converts to the reply type.
template <class T>
void reply_once(const std::shared_ptr<Channel<T>>& channel, T value) {
  if (channel) channel->send(std::move(value));
}

}  // namespace

// Builds what a run needs from a listed strategy file. States other than Ready end in a refusal
// text worded by the backtest library; Problems adds the error count and Refused its reason. The
// run flag is left for the caller to set.
std::expected<StrategyLoad, std::string> strategy_load_from_entry(const StrategyEntry& entry,
                                                                  const std::vector<double>& inputs,
                                                                  const core::Instrument& instrument,
                                                                  const bars::BarType& frame) {
  using backtest::StrategyLoadState;
  const std::string& name = entry.display_name;
  switch (entry.status.state) {
    case StrategyFileState::Pending:
      return std::unexpected(backtest::strategy_load_refusal(StrategyLoadState::Compiling, name, 0, {}));
    case StrategyFileState::Problems:
      return std::unexpected(
          backtest::strategy_load_refusal(StrategyLoadState::CompileErrors, name, uint32_t(entry.status.count), {}));
    case StrategyFileState::NotAStrategy:
      return std::unexpected(backtest::strategy_load_refusal(StrategyLoadState::Indicator, name, 0, {}));
    case StrategyFileState::Python:
      return std::unexpected(backtest::strategy_load_refusal(StrategyLoadState::PythonFile, name, 0, {}));
    case StrategyFileState::Refused:
      return std::unexpected(backtest::strategy_load_refusal(StrategyLoadState::Failed, name, 0, entry.status.refused));
    case StrategyFileState::Ready:
      break;
  }
  // Ready alone is not enough: the lines below read the manifest through this pointer.
  if (!entry.module) return std::unexpected(backtest::strategy_load_refusal(StrategyLoadState::NoModule, name, 0, {}));
  StrategyLoad load;
  load.values = entry.module->manifest.input_defaults;
  // Given inputs replace the defaults by position, so the list keeps the manifest's length.
  // Defaults 10, 20, 30 with the single input 5 give 5, 20, 30, and surplus inputs are ignored.
  for (size_t i = 0; i < std::min(inputs.size(), load.values.size()); i++) load.values[i] = inputs[i];
  // The parameters are derived from the merged values, so this has to follow the loop above.
  auto params = strat::strat_params_from_manifest(entry.module->manifest_json, load.values);
  if (!params) return std::unexpected(params.error());
  load.name = name;
  load.path = entry.path;
  load.params = *params;
  load.frame = frame;
  load.instrument = instrument;
  load.module = entry.module;
  return load;
}

// Makes a fresh instance and leaves the load untouched, so one load can serve the first start and
// every later restart.
std::expected<strat::StrategyInstance, std::string> strategy_load_instance(const StrategyLoad& load, double size,
                                                                           uint8_t direction) {
  strat::StrategyInstanceRequest create;
  create.name = load.name;
  create.inputs = load.values;
  create.module = load.module;
  strat::StrategyParams params = load.params;
  // The overrides go into a local copy. Written into the load, they would change the strategy
  // fingerprint, which is computed from the load's parameters.
  backtest::tester_apply_overrides(params, size, direction);
  create.params = params;
  // The candle type travels as raw bytes in the caller block, so the two sizes must agree; a
  // change to either type stops the build here.
  static_assert(sizeof(create.caller_block) == sizeof(load.frame));
  std::memcpy(create.caller_block.data(), &load.frame, sizeof(load.frame));
  create.instrument_id = load.instrument.id;
  create.instrument = load.instrument;
  auto instance = strat::strat_create_instance(create);
  if (!instance) return std::unexpected(strat::script_control_error_text(instance.error()));
  return std::move(*instance);
}

// Hands the backtest library both candidates, the request's override and the manifest's latency.
// The latter is read with the chosen input values and is absent without a module.
uint64_t strategy_load_latency(const StrategyLoad& load, std::optional<uint64_t> override_ns) {
  const std::optional<int64_t> manifest =
      load.module ? strat::strat_manifest_latency_us(load.module->manifest_json, load.values) : std::nullopt;
  return backtest::tester_order_latency(override_ns, manifest);
}

// Covers the module, the input values and the load's parameters, before size and direction are
// applied; 0 stands for a load without a module.
uint64_t strategy_load_fingerprint(const StrategyLoad& load) {
  return load.module ? strat::strategy_fingerprint(*load.module, load.values, load.params) : 0;
}

// A rewind starts the strategy again from a copy of its load, on the instrument the new run reports.
backtest::RestartFactory strategy_restart_factory(const StrategyLoad& load, double size, uint8_t direction) {
  // The load is captured by value because the factory outlives this call, and the start worker
  // moves its own load away once the run is open.
  return [copy = load, size, direction](const std::vector<core::Instrument>& instruments)
             -> std::expected<strat::StrategyInstance, backtest::BacktestError> {
    StrategyLoad l = copy;
    // Only the first reported instrument is used; with an empty list the one in the copied load
    // stays.
    if (!instruments.empty()) l.instrument = instruments.front();
    auto made = strategy_load_instance(l, size, direction);
    if (!made) return std::unexpected(backtest::BacktestError::strategy_core(made.error()));
    return std::move(*made);
  };
}

// Each step that fails sends its text and returns, so exactly one reply leaves on each path that
// does not throw.
void tester_start_worker(TesterStartRequest request, std::shared_ptr<Channel<TesterStartReply>> reply) {
  // This refers into the request, which is why the request is moved only at the very end.
  const backtest::TesterRunRequest& run = request.run;
  auto instrument = backtest::tester_check_real_tick_days(run);
  if (!instrument) return reply_once<TesterStartReply>(reply, instrument.error());
  auto load = strategy_load_from_entry(request.strategy, request.inputs, *instrument, run.frame);
  if (!load) return reply_once<TesterStartReply>(reply, load.error());
  load->run_flag = request.run_flag;
  auto instance = strategy_load_instance(*load, request.size, request.direction);
  if (!instance) return reply_once<TesterStartReply>(reply, instance.error());
  // Fingerprint and latency are taken while the load is still whole; it is moved into the reply
  // further down.
  const uint64_t fingerprint = strategy_load_fingerprint(*load);
  const uint64_t latency = strategy_load_latency(*load, run.latency_override_ns);
  backtest::VisualRunOptions options;
  options.speed = request.speed;
  options.skip_quiet = request.skip_quiet;
  options.start_paused = request.start_paused;
  // The run gets the first instance, plus a factory that makes the next one after a rewind.
  auto handle =
      backtest::visual_run_open(backtest::tester_backtest_config(run, latency), run.frame, options,
                                std::move(*instance), strategy_restart_factory(*load, request.size, request.direction));
  if (!handle) return reply_once<TesterStartReply>(reply, backtest::backtest_error_text(handle.error()));
  auto started = std::make_shared<TesterStarted>();
  started->instrument = *instrument;
  started->load = std::move(*load);
  started->strategy_fingerprint = fingerprint;
  started->latency_ns = latency;
  started->run = std::move(*handle);
  started->request = std::move(request);
  reply_once<TesterStartReply>(reply, std::move(started));
}

// Fills the fields both kinds of run share. The card line, note, data text and duration are not
// set here; the plain worker adds the last three itself.
RunResultRow tester_result_row(const backtest::RunResult& result, const StrategyLoad& load,
                               const backtest::TesterRunRequest& request, uint64_t fingerprint, bool visual) {
  RunResultRow row;
  row.run_fingerprint = backtest::hex16(result.run_hash);
  row.strategy_name = load.path.empty() ? std::string("strategy") : strategy_file_stem(load.path);
  row.detail = instrument_detail(request);
  row.net = report_money(core::json_get_path(result.report, "summary.net_profit"));
  // A missing or non-numeric count leaves the row's default, and a negative one becomes 0.
  if (const core::JsonValue* t = core::json_get_path(result.report, "summary.trades"); t && t->is_number())
    row.trades = uint32_t(std::max<int64_t>(0, core::json_as_i64(*t).value_or(0)));
  row.strategy_fingerprint = fingerprint;
  row.visual = visual;
  return row;
}

std::string run_summary_line(const RunResultRow& row) {
  char fp[17];
  static const char* kHex = "0123456789abcdef";
  // Writes the highest four bits first and keeps leading zeros, so the text has 16 digits: 0x1a
  // becomes 000000000000001a.
  for (int i = 0; i < 16; i++) fp[i] = kHex[(row.strategy_fingerprint >> (60 - 4 * i)) & 0xF];
  fp[16] = 0;
  return std::string(row.visual ? "Visual run" : "Run without the chart") + ": net " + signed_two_decimals(row.net) +
         "  |  " + core::count_text(row.trades, "trade") + "  |  run fingerprint " +
         (row.run_fingerprint.empty() ? std::string("-") : row.run_fingerprint) + "  |  strategy fingerprint " + fp +
         "  |  " + row.card_line;
}

std::string card_line_text(const backtest::TestCardForm& form) {
  std::string costs;
  auto parsed = backtest::card_costs_parse(form);
  // A parse error comes before the no-costs choice, so unreadable cost fields show even when the
  // form asks for no costs.
  if (!parsed)
    costs = parsed.error();
  else if (form.no_costs)
    costs = "NO COSTS (exploratory)";
  else
    costs = "costs: commission " + shortest(parsed->commission_per_side) + "/side, slippage " +
            shortest(parsed->slippage_ticks) + " ticks";
  return std::string(form.owner_signed ? "signed" : "not signed") + " | " + costs;
}

// Same opening steps as the start worker, but the run is finished before the reply, and the
// request stays in place because the saver and the instance factory read it.
void tester_plain_worker(TesterStartRequest request, std::shared_ptr<Channel<PlainRunReply>> reply,
                         RunSaveContext save) {
  // Taken before the tick-day check, so the duration includes checking and loading as well as the
  // run.
  const int64_t t0 = mono_ms();
  const backtest::TesterRunRequest& run = request.run;
  auto instrument = backtest::tester_check_real_tick_days(run);
  if (!instrument) return reply_once<PlainRunReply>(reply, instrument.error());
  auto load = strategy_load_from_entry(request.strategy, request.inputs, *instrument, run.frame);
  if (!load) return reply_once<PlainRunReply>(reply, load.error());
  load->run_flag = request.run_flag;
  const uint64_t fingerprint = strategy_load_fingerprint(*load);
  const uint64_t latency = strategy_load_latency(*load, run.latency_override_ns);
  const std::string stem = load->path.empty() ? std::string("strategy") : strategy_file_stem(load->path);
  RunFolderSaver saver(
      std::move(save), TesterStrategyRecord{stem, load->path, request.strategy.source_hash, fingerprint},
      TesterRunChoices{request.size, request.direction, request.run.allow_trading, request.skip_quiet, request.inputs});
  // Captures by reference, so it is valid only while this function runs. Each call works on its
  // own copy of the load with the instrument it is given.
  const backtest::InstanceFactory make = [&](const core::Instrument& i) {
    StrategyLoad l = *load;
    l.instrument = i;
    return strategy_load_instance(l, request.size, request.direction);
  };
  // The saver is passed along, and how the saving went comes back in the save status used below.
  auto result = backtest::tester_plain_run(run, latency, make, &saver);
  if (!result) return reply_once<PlainRunReply>(reply, result.error());
  RunResultRow row = tester_result_row(result->result, *load, run, fingerprint, false);
  row.data_text = result->data_mode;
  // A run whose folder could not be written says so in its row (and so in the status), as a
  // watched run does: its Results row would otherwise pass for a kept run. The saved
  // folder is not part of the reply.
  if (!result->save_status.empty()) row.note = result->save_status;
  row.duration_ms = mono_ms() - t0;
  reply_once<PlainRunReply>(reply, std::move(row));
}

namespace {

// Runs a worker's body on its named thread. However the body ends, the reply
// channel's sender closes, so the runner never waits for an answer that
// cannot come; a fault the body throws becomes its failure text.
template <class T, class Body>
bool spawn_named(const char* name, std::shared_ptr<Channel<T>> reply, Body body) {
  // Guards the creation of the thread; what the body throws is caught inside the thread.
  try {
    std::thread([name, reply = std::move(reply), body = std::move(body)]() mutable {
      platform::set_current_thread_name(name);
      // Declared outside the inner try, so it closes the channel after the catch block has sent
      // its failure text.
      struct Closer {
        Channel<T>* channel;
        ~Closer() {
          if (channel) channel->close_senders();
        }
      } closer{reply.get()};
      try {
        // The body receives its own shared pointer, so this one is still usable in the catch block
        // and by the closer.
        body(reply);
      } catch (const std::exception& e) {
        if (reply) reply->send(T(backtest::backtest_error_text(backtest::BacktestError::failed(e.what()))));
      }
    }).detach();
    // True says only that the thread started; the outcome arrives over the channel.
    return true;
  } catch (const std::system_error&) {
    // The body never ran and nothing was sent, so this false is the caller's only sign of the
    // failure.
    return false;
  }
}

}  // namespace

bool tester_spawn_start(TesterStartRequest request, std::shared_ptr<Channel<TesterStartReply>> reply) {
  // The lambda is mutable so that the request can be moved on into the worker, which makes it good
  // for a single call.
  return spawn_named("qx-tester-start", std::move(reply),
                     [request = std::move(request)](std::shared_ptr<Channel<TesterStartReply>> reply) mutable {
                       tester_start_worker(std::move(request), std::move(reply));
                     });
}

bool tester_spawn_plain(TesterStartRequest request, std::shared_ptr<Channel<PlainRunReply>> reply,
                        RunSaveContext save) {
  // The save context moves along with the request, so the thread owns what it needs after the
  // caller has returned.
  return spawn_named(
      "qx-tester-plain", std::move(reply),
      [request = std::move(request), save = std::move(save)](std::shared_ptr<Channel<PlainRunReply>> reply) mutable {
        tester_plain_worker(std::move(request), std::move(reply), std::move(save));
      });
}

}  // namespace qx::app
