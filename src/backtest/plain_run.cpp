/*
 * Takes a tester request through a complete batch run: it checks the recorded days, makes the
 * strategy instance, opens a session, pumps it to the end and optionally saves the result. Each
 * step needs what the one before it produced, and the first failure ends the run with its text.
 * Only a failed save is treated differently, because the result is still worth returning. The
 * smaller functions settle the inputs on the way: overrides, latency, configuration and the label
 * for the data used.
 */
#include "backtest/plain_run.hpp"

#include <algorithm>
#include <cmath>

#include "backtest/journal.hpp"
#include "backtest/session.hpp"
#include "backtest/text.hpp"
#include "core/helpers.hpp"
#include "store/hist.hpp"
#include "strat/params.hpp"
#include "strat/script.hpp"

namespace qx::backtest {

namespace {

// The days of the request's range: [first, last] in days since 1970.
std::pair<int64_t, int64_t> day_span(int64_t start_ns, int64_t end_ns) {
  // The end is exclusive, so a range that ends exactly at midnight does not take in the day that
  // starts there.
  return {day_of_ns(start_ns), day_of_ns(end_ns - 1)};
}

}  // namespace

// One trades-only day inside the range refuses the whole request, however many other days have a
// book. Days outside the range, and day numbers that do not convert, are skipped and so cannot
// cause that refusal.
std::expected<core::Instrument, std::string> tester_check_real_tick_days(const TesterRunRequest& r) {
  const auto [first, last] = day_span(r.start_ns, r.end_ns);
  bool any = false;
  for (const RecordedDayEntry& d : r.days) {
    const auto [ok, days] = store::day_number_to_days(d.day);
    if (!ok || days < first || days > last) continue;
    if (d.depth == BookDepth::TradesOnly)
      return std::unexpected(std::to_string(d.day) +
                             ": no DOM was recorded for this day; real-tick testing needs the recorder's live days");
    any = true;
  }
  if (!any)
    return std::unexpected("nothing recorded for " + std::string(venue_name(uint8_t(r.venue))) + ":" + r.symbol +
                           " in " + r.range_description);
  // The id is set on a copy; the request keeps its own.
  core::Instrument i = r.instrument;
  i.id = 1;
  return i;
}

// The weakest day decides the label: two level 3 days and one level 2 day give "level 2". This
// relies on the BookDepth values rising with depth.
std::string data_mode_label(const std::vector<RecordedDayEntry>& days, int64_t start_ns, int64_t end_ns) {
  const auto [first, last] = day_span(start_ns, end_ns);
  std::optional<BookDepth> lowest;
  for (const RecordedDayEntry& d : days) {
    const auto [ok, n] = store::day_number_to_days(d.day);
    if (!ok || n < first || n > last) continue;
    if (!lowest || uint8_t(d.depth) < uint8_t(*lowest)) lowest = d.depth;
  }
  if (!lowest) return "no recorded data in this range";
  switch (*lowest) {
    case BookDepth::TradesOnly:
      return "real ticks, no book (trades only)";
    case BookDepth::Level2:
      return "real ticks + book (level 2)";
    default:
      return "real ticks + book (level 3)";
  }
}

std::string strategy_load_refusal(StrategyLoadState state, std::string_view name, uint32_t errors,
                                  std::string_view stored_text) {
  const std::string n(name);
  switch (state) {
    case StrategyLoadState::Compiling:
      return n + " is still compiling";
    case StrategyLoadState::NoModule:
      return n + " has no module";
    case StrategyLoadState::CompileErrors:
      return n + " has " + core::count_text(errors, "error") + "; fix " + core::count_noun(errors, "it", "them") +
             " first";
    case StrategyLoadState::Indicator:
      return n + ": this is an indicator; put it in scripts\\";
    case StrategyLoadState::PythonFile:
      return "Python strategies run from Python today (qx_bt); visual Python testing is P5";
    case StrategyLoadState::Failed:
      return std::string(stored_text);
  }
  // Every enumerator returns above, so this is reached only by a value outside the enum.
  return std::string(stored_text);
}

void tester_apply_overrides(strat::StrategyParams& params, double size, uint8_t direction) {
  // A NaN or infinite size leaves the strategy's own size in place, as zero and negative sizes do.
  if (std::isfinite(size) && size > 0) params.size = size;
  switch (direction) {
    case 1:
      params.allow = strat::Allow::Long;
      break;
    case 2:
      params.allow = strat::Allow::Short;
      break;
    case 3:
      params.allow = strat::Allow::Both;
      break;
    default:
      break;
  }
}

// An override of 0 counts as given, because presence is tested and not the value. A negative
// manifest latency is passed over, which leads to the 500'000 ns default.
uint64_t tester_order_latency(std::optional<uint64_t> override_ns, std::optional<int64_t> manifest_ns) {
  if (override_ns) return *override_ns;
  if (manifest_ns && *manifest_ns >= 0) return uint64_t(*manifest_ns);
  return 500'000;
}

// Fields not set here keep the values of backtest_default_engine_config. The latency comes as a
// separate argument: latency_override_ns in the request is not read here, so the caller has to
// resolve it first.
BacktestConfig tester_backtest_config(const TesterRunRequest& r, uint64_t latency_ns) {
  BacktestConfig c = backtest_default_engine_config();
  c.data_folder = r.recordings_root;
  c.instruments = {{r.venue, r.symbol}};
  c.settings_name = "tester defaults";
  c.start_ns = r.start_ns;
  c.end_ns = r.end_ns;
  c.capital = r.capital;
  c.warmup_sessions = r.warmup_sessions;
  c.latency_ns = latency_ns;
  c.arm_strategies = r.allow_trading;
  return c;
}

std::expected<PlainRunResult, std::string> tester_plain_run(const TesterRunRequest& request, uint64_t latency_ns,
                                                            const InstanceFactory& make_instance, RunSaver* saver) {
  // This has to come first, since the factory is handed the checked instrument with id 1.
  auto instrument = tester_check_real_tick_days(request);
  if (!instrument) return std::unexpected(instrument.error());
  auto instance = make_instance(*instrument);
  if (!instance) return std::unexpected(instance.error());
  const BacktestConfig config = tester_backtest_config(request, latency_ns);
  auto session = backtest_run_batch(config, "qx-bt-feed-0");
  if (!session) return std::unexpected(backtest_error_text(session.error()));
  if (auto id = backtest_start_strategy(**session, std::move(*instance), request.frame); !id)
    return std::unexpected(backtest_error_text(id.error()));
  auto result = backtest_pump_events(**session, nullptr, nullptr);
  if (!result) return std::unexpected(backtest_error_text(result.error()));
  PlainRunResult out;
  out.data_mode = data_mode_label(request.days, request.start_ns, request.end_ns);
  if (saver) {
    // A run that could not be saved says so; the result is still the run's. A run
    // without the chart keeps no journal: its saved journal is empty.
    const JournalStore no_journal;
    // The saver reads the result by reference, so it must run before the result is moved into
    // `out` below.
    if (auto saved = saver->save(request, *result, no_journal); !saved)
      out.save_status = "the run could not be saved: " + saved.error();
  }
  out.result = std::move(*result);
  return out;
}

}  // namespace qx::backtest
