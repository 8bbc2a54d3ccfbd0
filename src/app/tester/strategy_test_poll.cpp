#include "app/tester/strategy_test_poll.hpp"

#include <system_error>

#include "app/start/crash_log.hpp"

namespace qx::app {

std::vector<TestMarker> test_markers_from_trades(const std::vector<ResultTrade>& trades) {
  std::vector<TestMarker> out;
  out.reserve(trades.size() * 2);
  for (const ResultTrade& t : trades) {
    out.push_back({t.entry_t, t.entry_price_units, false});
    out.push_back({t.exit_t, t.exit_price_units, true});
  }
  return out;
}

std::optional<TestFinished> strategy_test_poll(StrategyTestState& s) {
  if (!s.receiver) return std::nullopt;
  std::optional<TestOutcome> outcome;
  const OneShotState st = s.receiver->poll(outcome);
  if (st == OneShotState::Waiting) return std::nullopt;
  s.receiver.reset();
  s.cells.reset();
  TestFinished done;
  if (!outcome) {
    s.last_error = std::string(kTestStoppedText);
    return done;
  }
  if (auto* r = std::get_if<StrategyTestResult>(&*outcome)) {
    if (s.chart) done.markers.emplace(*s.chart, test_markers_from_trades(r->trades));
    s.last_result = std::move(*r);
  } else {
    s.last_error = std::move(std::get<std::string>(*outcome));
  }
  return done;
}

bool strategy_test_start(StrategyTestState& s, TestRequest request, std::optional<uint64_t> chart,
                         std::function<void()> prepare, TestThreadSpawn spawn) {
  if (!spawn) spawn = spawn_named;
  s.last_result.reset();
  s.last_error.reset();
  s.selected_trade.reset();
  s.chart = chart;
  s.window_open = true;
  auto [tx, rx] = one_shot<TestOutcome>();
  auto cells = std::make_shared<TestProgressCells>();
  auto sender = std::make_shared<OneShotSender<TestOutcome>>(std::move(tx));
  bool started = true;
  try {
    // A body that throws reports the panic; its sender is released unsent,
    // which the frame reads as a test that stopped unexpectedly.
    spawn("qx-strategy-test", [sender, cells, request = std::move(request), prepare = std::move(prepare)]() mutable {
      if (prepare) prepare();
      TestOutcome outcome = strategy_test_run(request, *cells);
      sender->send(std::move(outcome));
    }).detach();
  } catch (const std::system_error&) {
    // Told through the result channel, so the frame shows it as it shows any failed test.
    sender->send(std::string(kTestThreadFailedText));
    started = false;
  }
  s.receiver = std::move(rx);
  s.cells = std::move(cells);
  return started;
}

std::optional<size_t> test_trade_at_or_before(const StrategyTestResult& r, int64_t t) {
  if (r.trades.empty()) return std::nullopt;
  // From the last trade back, the first that had entered by then.
  for (size_t i = r.trades.size(); i-- > 0;)
    if (r.trades[i].entry_t <= t) return i;
  return r.trades.size() - 1;
}

}  // namespace qx::app
