// Stop all: kill modes per account kind and the three toasts.
#include <gtest/gtest.h>

#include "app/automation/stop_all.hpp"

namespace qx::app {
namespace {

struct Fake final : StopAllTarget {
  std::vector<SlotReportState> states;
  std::vector<bool> real;
  std::vector<std::string> calls;
  std::vector<SlotReportState> slot_states() override { return states; }
  void clear_run_wanted() override { calls.push_back("clear"); }
  void send_stop_all(bool close) override { calls.push_back(close ? "stop_all close" : "stop_all"); }
  size_t session_count() override { return real.size(); }
  bool session_is_real(size_t i) override { return real[i]; }
  void press_kill_switch(size_t i, uint8_t mode) override {
    calls.push_back("kill " + std::to_string(i) + " mode " + std::to_string(mode));
  }
  void toast(std::string t) override { calls.push_back(std::move(t)); }
};

TEST(StopAll, ModesAndToasts) {
  using S = SlotReportState;
  struct Case {
    std::vector<S> states;
    bool close;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {{S::Armed, S::Signals},
       true,
       {"clear", "stop_all close", "kill 0 mode 2", "kill 1 mode 0",
        "All automated trading stopped and positions are being closed."}},
      {{S::Paused},
       false,
       {"clear", "stop_all", "kill 0 mode 0", "kill 1 mode 0",
        "All automated trading stopped. Entry orders are cancelled; stops and targets stay."}},
      {{S::Signals, S::Faulted, S::Stopped},
       true,
       {"clear", "stop_all close", "kill 0 mode 2", "kill 1 mode 0",
        "Nothing was trading. Automated trading is stopped."}},
  };
  for (const Case& c : cases) {
    Fake f;
    f.states = c.states;
    f.real = {false, true};
    automation_stop_all(f, c.close);
    EXPECT_EQ(f.calls, c.calls);
  }
}

// The button takes the danger fill with the text colour made for it (white
// on strong red in the built-in themes), not the loss colour with the accent's text.
TEST(StopAll, ButtonInTheDangerFillWithItsText) {
  ThemePalette pal{};
  pal.error_fill = 1, pal.error_text = 2, pal.negative = 3, pal.accent_text = 4;
  const StopAllColors c = stop_all_button_colors(pal);
  EXPECT_EQ(c.fill, 1u);
  EXPECT_EQ(c.text, 2u);
}

}  // namespace
}  // namespace qx::app
