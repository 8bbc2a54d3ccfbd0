#pragma once
// The strategy demo: "scripts.demo_test" and "scripts.demo_paper" type an
// example strategy into the script editor, wait for it to compile, put it on
// the focused chart, then test it on history or let it trade on the paper
// account. A small step machine advanced once a frame.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qx::app {

enum class StrategyDemoMode : uint8_t { Test = 0, Paper = 1, Idle = 2 };

struct StrategyDemo {
  StrategyDemoMode mode = StrategyDemoMode::Idle;
  uint8_t step = 0;  // 0 to 9
};

inline constexpr std::string_view kDemoFileName = "Average cross";
// The example, 438 bytes in thirteen lines.
extern const std::string_view kDemoSource;

// What the walkthrough reads and does.
class StrategyDemoHost {
 public:
  virtual ~StrategyDemoHost() = default;
  // Puts the text into the editor as a strategy (marked changed, compile state cleared).
  virtual void set_editor_text(std::string_view name, std::string_view text) = 0;
  // No successful compile yet, a compile pending, nothing sent, or the sent text's length differs.
  virtual bool busy() const = 0;
  virtual bool last_sent_is_editor_text() const = 0;
  virtual void apply_to_chart() = 0;
  // The edited strategy's slot, once it runs on a chart.
  virtual std::optional<uint32_t> strategy_slot() const = 0;
  virtual void open_automation_window() = 0;
  virtual void start_paper(uint32_t slot) = 0;
  virtual void open_test_results() = 0;
  virtual void start_test() = 0;
  virtual bool test_running() const = 0;
  // Selects the trade at or before now in the Test results and centres the
  // chart on its entry; nothing without a result, a trade or a chart.
  virtual void show_latest_trade() = 0;
};

// Starts (or restarts) the walkthrough in a mode.
void strategy_demo_begin(StrategyDemo& d, StrategyDemoMode mode);
// One frame's step.
void strategy_demo_step(StrategyDemo& d, StrategyDemoHost& host);

}  // namespace qx::app
