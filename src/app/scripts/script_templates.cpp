/*
 * Holds the built-in starter scripts in one fixed table and maps menu commands to its entries by
 * position. The table is built on the first call and lives until the program ends, so references
 * to it stay valid.
 */
#include "app/scripts/script_templates.hpp"

#include "app/tester/demo_walkthrough.hpp"

namespace qx::app {

const std::array<ScriptTemplate, 4>& script_templates() {
  static const std::array<ScriptTemplate, 4> t = {{
      {"Indicator: My first average", "My first average",
       "indicator \"My first average\"\nplot(sma(close, 20), \"20-bar average\", blue)\n", false},
      {"Indicator: RSI (oscillator)", "RSI",
       "indicator \"RSI\"\nplot(rsi(close, 14), \"RSI 14\", purple, pane = new)\n", false},
      {"Strategy: My first strategy", "My first strategy",
       "strategy \"My first strategy\" with size = 0.01\n"
       "fast = ema(close, 9)\n"
       "slow = ema(close, 21)\n"
       "if crosses_above(fast, slow) and position.is_flat\n"
       "    buy()\n"
       "if crosses_below(fast, slow) and not position.is_flat\n"
       "    sell()\n",
       true},
      // The guided run types the same text.
      {"Strategy: Average cross (stop and target)", "Average cross", kDemoSource, true},
  }};
  return t;
}

std::optional<ScriptTemplate> script_template_for_command(std::string_view command) {
  // The indexes are tied to the table's order: moving an entry there changes what a command opens.
  // The last entry has no command here, and an unknown command gives none.
  if (command == "scripts.new_indicator") return script_templates()[0];
  if (command == "scripts.new_oscillator") return script_templates()[1];
  if (command == "scripts.new_strategy") return script_templates()[2];
  return std::nullopt;
}

}  // namespace qx::app
