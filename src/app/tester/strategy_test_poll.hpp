#pragma once
// "Test strategy on history" from the frame's side: the test runs on the
// thread "qx-strategy-test" and answers once; each frame polls that answer
// without waiting, turns a result's trades into chart marks and keeps the
// result (or the error) for the "Test results" window.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/tester/one_shot.hpp"
#include "app/tester/strategy_test.hpp"

namespace qx::app {

// A trade mark on a chart.
struct TestMarker {
  int64_t time = 0;  // ns since 1970
  double price = 0;
  bool exit = false;
};

// What a test thread that ended without answering leaves behind.
inline constexpr std::string_view kTestStoppedText = "The test stopped unexpectedly.";

struct StrategyTestState {
  std::optional<OneShotReceiver<TestOutcome>> receiver;  // present exactly while a test runs
  std::shared_ptr<TestProgressCells> cells;
  std::optional<StrategyTestResult> last_result;
  std::optional<std::string> last_error;
  std::optional<uint64_t> chart;  // the chart panel the test ran on
  std::optional<size_t> selected_trade;
  bool window_open = false;
};

// Entry then exit of each trade, in trade order.
std::vector<TestMarker> test_markers_from_trades(const std::vector<ResultTrade>& trades);

// The answer of a finished test: the marks for the bound chart, when one is bound.
struct TestFinished {
  std::optional<std::pair<uint64_t, std::vector<TestMarker>>> markers;
};
// Once per frame; an answer when the test ended this frame.
std::optional<TestFinished> strategy_test_poll(StrategyTestState& s);

// Starts a test bound to `chart`: drops the previous result and error, opens
// the window. When the thread cannot start, false, and the result channel holds
// "could not start the test thread", which the next poll shows as any test error.
// `prepare`, when given, runs first on the test's thread; `spawn` (none: the
// named-thread spawner) starts the thread.
using TestThreadSpawn = std::thread (*)(std::string name, std::function<void()> body);
bool strategy_test_start(StrategyTestState& s, TestRequest request, std::optional<uint64_t> chart,
                         std::function<void()> prepare = {}, TestThreadSpawn spawn = nullptr);

// The index of the latest trade whose entry is at or before `t` (the last one when none is).
std::optional<size_t> test_trade_at_or_before(const StrategyTestResult& r, int64_t t);

}  // namespace qx::app
