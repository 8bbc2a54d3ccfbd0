#include "app/tester/run_saver.hpp"

#include "app/tester/journal_lines.hpp"
#include "backtest/journal.hpp"

namespace qx::app {

RunSettings tester_run_settings(const backtest::TesterRunRequest& request, const TesterStrategyRecord& strategy,
                                const TesterRunChoices& choices) {
  RunSettings s;
  if (request.latency_override_ns) s.latency = static_cast<int64_t>(*request.latency_override_ns);
  // A run without the chart goes as fast as the data allows; a visual run keeps
  // the speed it started with.
  s.speed = choices.speed ? SpeedSetting(*choices.speed) : SpeedSetting(SpeedMax{});
  s.symbol = request.symbol;
  for (const backtest::RecordedDayEntry& d : request.days)
    s.recorded_days.push_back(RecordedDay{d.day, static_cast<uint8_t>(d.depth), 0});
  s.venue = static_cast<uint8_t>(request.venue);
  s.range = request.range_description;
  s.strategy_file = strategy.file;
  s.strategy_source_hash = strategy.source_hash;
  s.live_input_values = choices.live_input_values;
  // Time bars (kind 0) and second bars (kind 8) have a length in seconds.
  s.candle_seconds = request.frame.kind == 0 || request.frame.kind == 8 ? request.frame.param : 0;
  s.size = choices.size;
  s.direction = choices.direction;
  s.allow_trading = choices.allow_trading;
  s.start_ns = request.start_ns;
  s.end_ns = request.end_ns;
  s.deposit = request.capital;
  s.warmup_sessions = request.warmup_sessions;
  s.skip_quiet = choices.skip_quiet;
  return s;
}

RunReport tester_run_report(const backtest::RunResult& result) {
  RunReport r;
  r.json = result.report;
  const backtest::RunTables& t = result.tables;
  r.trades.reserve(t.trades.size());
  for (const backtest::TradeRecord& x : t.trades)
    r.trades.push_back(RunTrade{x.n, x.instrument, x.side, x.entry_t, x.exit_t, x.size, x.entry_price, x.exit_price,
                                x.pnl, x.fees, x.mae, x.mfe});
  r.equity.reserve(t.equity.size());
  for (const backtest::EquityPoint& p : t.equity)
    r.equity.push_back(RunEquityPoint{p.t, p.equity, p.drawdown, p.position});
  r.daily.reserve(t.daily.size());
  for (const backtest::DailyRow& d : t.daily) r.daily.push_back(RunDailyRow{d.day, d.pnl, d.trades, d.wins});
  return r;
}

RunFolderSaver::RunFolderSaver(RunSaveContext context, TesterStrategyRecord strategy, TesterRunChoices choices)
    : context_(std::move(context)), strategy_(std::move(strategy)), choices_(std::move(choices)) {
  if (context_.mode.empty()) context_.mode = "Run without the chart";
}

std::expected<void, std::string> RunFolderSaver::save(const backtest::TesterRunRequest& request,
                                                      const backtest::RunResult& result,
                                                      const backtest::JournalStore& journal) {
  // The run is over when the saver is called, so the journal is read to its
  // last record, not only as far as a window showed it, in the zone of the
  // visual run's chart. A run without the chart hands in an empty journal.
  std::vector<std::string> lines =
      choices_.journal_zone ? journal_saved_lines_in_zone(journal, request.instrument, choices_.journal_zone->first,
                                                          choices_.journal_zone->second)
                            : journal_saved_lines(journal, request.instrument, 0);
  const RunIdentity identity{backtest::hex16(result.run_hash), strategy_.fingerprint};
  auto saved = tester_prepare_run(context_, tester_run_settings(request, strategy_, choices_), strategy_.name,
                                  tester_run_report(result), identity, std::move(lines));
  if (!saved) return std::unexpected(saved.error());
  saved_folder_ = std::move(*saved);
  return {};
}

}  // namespace qx::app
