#include "app/tester/demo_walkthrough.hpp"

namespace qx::app {

// The two crossings exclude each other, so two plain `if`s trade as `if`/`elif` would; a
// crossing asked under `elif` would open the demo with the checker's hint that it still
// sees every bar.
const std::string_view kDemoSource =
    "strategy \"Average cross\" with size = 0.01\n"
    "\n"
    "fast = ema(close, 9)\n"
    "slow = ema(close, 21)\n"
    "plot(fast, \"Fast\", orange)\n"
    "plot(slow, \"Slow\", blue)\n"
    "\n"
    "// buy = be long 0.01 BTC (never adds); sell = get out (long-only by default).\n"
    "// 150 points = a $150 move in BTCUSD's price; stop_risk = 50 would mean \"lose at most $50\".\n"
    "if crosses_above(fast, slow)\n"
    "    buy(stop_loss = 150 points, take_profit = 300 points)\n"
    "if crosses_below(fast, slow)\n"
    "    sell()\n";

void strategy_demo_begin(StrategyDemo& d, StrategyDemoMode mode) {
  d.mode = mode;
  d.step = 0;
}

void strategy_demo_step(StrategyDemo& d, StrategyDemoHost& host) {
  if (d.mode == StrategyDemoMode::Idle) return;
  uint8_t step = d.step;
  switch (step) {
    case 0:
      host.set_editor_text(kDemoFileName, kDemoSource);
      step = 1;
      break;
    case 1:
      if (!host.busy() && host.last_sent_is_editor_text()) {
        host.apply_to_chart();
        step = 2;
      }
      break;
    case 2:
      if (auto slot = host.strategy_slot()) {
        if (d.mode == StrategyDemoMode::Paper) {
          host.open_automation_window();
          host.start_paper(*slot);
          d.mode = StrategyDemoMode::Idle;
          return;
        }
        host.open_test_results();
        host.start_test();
        step = 3;
      }
      break;
    case 3:
      if (!host.test_running()) {
        host.show_latest_trade();
        d.mode = StrategyDemoMode::Idle;
        return;
      }
      break;
    case 9:
      d.mode = StrategyDemoMode::Idle;
      return;
    default:
      break;  // unused steps wait
  }
  d.step = step;
}

}  // namespace qx::app
