/*
 * Tests one strategy script on stored days, from the module's bytes to a finished result or a text
 * saying why there is none. The run loads the module, settles which folder, symbol and days to
 * read, opens a batch session, starts the strategy in it and pumps the events to the end. Each
 * step needs the one before, and the first failure becomes the outcome. The thread entry sends
 * that outcome through a channel, while shared atomic cells carry progress out and a cancel
 * request in.
 */
#include "app/tester/strategy_test.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/strategies/channel.hpp"
#include "app/tester/sample_days.hpp"
#include "backtest/error.hpp"
#include "backtest/session.hpp"
#include "core/time.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "platform/thread.hpp"
#include "store/hist.hpp"
#include "strat/errors.hpp"
#include "strat/events.hpp"
#include "strat/params.hpp"
#include "strat/script.hpp"
#include "wasm/module.hpp"

namespace qx::app {

namespace {

constexpr int64_t kNsPerDay = 86'400'000'000'000;
constexpr int64_t kNsPerHour = 3'600'000'000'000;
constexpr size_t kMaxDays = 7;
constexpr uint64_t kDefaultLatencyNs = 500'000;

// The instrument of a run that resolved none.
core::Instrument default_instrument() {
  // With two price decimals and one unit per tick, a tick here is 0.01.
  core::Instrument i;
  i.tick_units = 1;
  i.lot_units = 1;
  i.point_value = 1'000'000;
  i.price_exp = 2;
  i.qty_exp = 8;
  return i;
}

// The context is the cells pointer given to the pump together with this function, so the cast must
// match that call.
bool report_progress(void* ctx, const backtest::RunProgress& p) {
  return test_progress_report(*static_cast<TestProgressCells*>(ctx), p.fraction, p.events);
}

}  // namespace

std::string nothing_recorded_text(std::string_view symbol) {
  return "Nothing recorded yet for " + std::string(symbol) +
         ". The app records while it is open; you can also test on the 3 sample days (synthetic).";
}

std::string test_error_text(const backtest::BacktestError& e) {
  if (e.kind == backtest::BacktestErrorKind::Cancelled) return std::string(kCancelledText);
  return backtest::backtest_error_text(e);
}

bool test_progress_report(TestProgressCells& cells, double fraction, uint64_t events) {
  // NaN is caught first because clamp would let it through, and converting it to an integer is
  // undefined.
  const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  // Thousandths, cut rather than rounded: 0.4567 is stored as 456. Relaxed order is enough, since
  // these numbers publish no other data.
  cells.progress_permille.store(uint32_t(f * 1000.0), std::memory_order_relaxed);
  cells.events.store(events, std::memory_order_relaxed);
  // False once the cancel cell is non-zero, so a cancel request is noticed at the next progress
  // report.
  return cells.cancel.load(std::memory_order_relaxed) == 0;
}

std::expected<TestRange, std::string> test_choose_range(const std::vector<uint32_t>& days, bool sample_data,
                                                        std::optional<uint32_t> hour_limit) {
  if (days.empty()) return std::unexpected(std::string(kBadRecordedDayText));
  // Keeps the newest seven days, which relies on the list being in ascending order: with ten days
  // the first index is 3.
  const size_t first = days.size() > kMaxDays ? days.size() - kMaxDays : 0;
  const auto [first_ok, first_day] = store::day_number_to_days(days[first]);
  const auto [last_ok, last_day] = store::day_number_to_days(days.back());
  // Only the two ends of the chosen days are converted and checked, as the range needs nothing
  // from those between.
  if (!first_ok || !last_ok) return std::unexpected(std::string(kBadRecordedDayText));
  const size_t chosen = days.size() - first;
  // With sample data the first day only feeds the warm-up.
  TestRange r;
  // For the three sample days, 20241004 is day 20000 since 1970, so the range starts at day 20001
  // and ends at the midnight opening day 20003. With one or two days none is held back, or too
  // little would be left to test.
  r.start_ns = (first_day + (sample_data && chosen >= 3 ? 1 : 0)) * kNsPerDay;
  r.end_ns = (last_day + 1) * kNsPerDay;
  // A limit of billions of hours is past any recorded day; the sum saturates rather than wrap.
  if (hour_limit) {
    // The hours count from the start of the range, after any warm-up day has been skipped. The
    // largest limit, about 4.29 billion hours, overflows the multiplication and becomes INT64_MAX.
    int64_t limit_end = 0;
    if (__builtin_mul_overflow(int64_t(*hour_limit), kNsPerHour, &limit_end) ||
        __builtin_add_overflow(r.start_ns, limit_end, &limit_end))
      limit_end = INT64_MAX;
    // The limit can shorten the range but never extend it past the last day.
    r.end_ns = std::min(r.end_ns, limit_end);
  }
  return r;
}

TestOutcome strategy_test_run(const TestRequest& request, TestProgressCells& cells) {
  auto module = wasm::load_script_module(request.module_bytes);
  if (!module) return wasm::script_load_error_text(module.error());
  // The test runs with the manifest's default inputs; the request has no input values of its own
  // used here.
  const std::vector<double> inputs = (*module)->manifest.input_defaults;
  auto params = strat::strat_params_from_manifest((*module)->manifest_json, inputs);
  if (!params) return params.error();

  store::Path root = request.recordings_folder;
  std::string symbol = request.symbol;
  core::VenueCode venue = request.venue;
  // Sample data replaces the request's folder, symbol and venue together, and the days must be
  // generated before the listing below.
  if (request.sample_data) {
    root = sample_folder(request.data_folder);
    if (auto made = sample_days_ensure(root, feed::synthetic_sample_day_config()); !made) return made.error();
    symbol = std::string(kSampleSymbol);
    venue = core::VenueCode(kSampleVenue);
  }

  auto listed = store::store_list_days(root, uint8_t(venue), symbol);
  if (!listed) return store::store_error_text(listed.error());
  if (listed->empty()) return nothing_recorded_text(symbol);
  std::vector<uint32_t> days;
  for (const store::RecordedDay& d : *listed) days.push_back(d.day);
  auto range = test_choose_range(days, request.sample_data, request.hour_limit);
  if (!range) return range.error();

  const std::optional<int64_t> manifest_latency = strat::strat_manifest_latency_us((*module)->manifest_json, inputs);
  const int64_t latency_ns =
      manifest_latency && *manifest_latency >= 0 ? *manifest_latency : int64_t(kDefaultLatencyNs);

  backtest::BacktestConfig config = backtest::backtest_default_engine_config();
  config.data_folder = root.string();
  config.instruments = {{venue, symbol}};
  config.settings_name = request.limits_note;
  config.start_ns = range->start_ns;
  config.end_ns = range->end_ns;
  config.risk = request.risk;
  config.latency_ns = uint64_t(latency_ns);
  config.warmup_sessions = request.warmup_sessions;
  auto session = backtest::backtest_run_batch(config, "qx-bt-feed-0");
  if (!session) return test_error_text(session.error());
  // The hook goes in before the strategy starts and before any event is pumped, so the whole run
  // has it.
  if (request.fundamentals)
    backtest::session_set_event_hook(**session, std::make_shared<strat::EventHook>(*request.fundamentals, [] {
      // A clock reading below zero is passed on as 0.
      return std::max<int64_t>(0, core::anchored_now_ns());
    }));

  const core::Instrument instrument =
      (*session)->instruments.empty() ? default_instrument() : (*session)->instruments.front();
  strat::StrategyInstanceRequest create;
  create.name = request.script_name;
  create.inputs = inputs;
  create.module = *module;
  create.params = *params;
  static_assert(sizeof(create.caller_block) == sizeof(request.bar_context));
  // The bar context crosses as raw bytes, so both types must have the same size, which the
  // assertion above checks at build time.
  std::memcpy(create.caller_block.data(), &request.bar_context, sizeof(request.bar_context));
  create.instrument_id = instrument.id;
  create.instrument = instrument;
  auto instance = strat::strat_create_instance(create);
  if (!instance) return strat::script_control_error_text(instance.error());
  if (auto id = backtest::backtest_start_strategy(**session, std::move(*instance), request.bar_context); !id)
    return test_error_text(id.error());

  // Blocks this thread until the run ends, with the cells receiving its progress meanwhile.
  auto result = backtest::backtest_pump_events(**session, &cells, report_progress);
  if (!result) return test_error_text(result.error());
  return strategy_test_result_from_report(result->report, instrument, request.script_name, latency_ns,
                                          "Risk limits: " + request.limits_note + "; paper fills, same rules as live");
}

TestLimits test_limits_of(const std::optional<backtest::BacktestRisk>& snapshot, int64_t utc_ns) {
  if (!snapshot) return {std::string(kDefaultLimitsNote), {}};
  constexpr int64_t kDayNs = 86'400'000'000'000;
  // The second remainder brings times before 1970 into the day: -1 ns becomes second 86399, shown
  // as 23:59:59.
  const int64_t s = ((utc_ns % kDayNs + kDayNs) % kDayNs) / 1'000'000'000;
  char buf[64];
  // The text is 41 characters long, well within the buffer.
  std::snprintf(buf, sizeof buf, "snapshot of your settings at %02d:%02d:%02d UTC", int(s / 3600), int(s / 60 % 60),
                int(s % 60));
  return {buf, *snapshot};
}

// The request is taken by value and the channel and cells by shared pointer, so the thread does
// not depend on the lifetime of whoever started it.
void strategy_test_thread_main(std::shared_ptr<Channel<TestOutcome>> results, TestRequest request,
                               std::shared_ptr<TestProgressCells> cells) {
  platform::set_current_thread_name("qx-strategy-test");
  TestOutcome outcome = strategy_test_run(request, *cells);
  results->send(std::move(outcome));
}

}  // namespace qx::app
