#pragma once
// The "Setup guide": optional steps to connect an exchange key or the broker, built from
// facts about this computer that a short check ("qx-setup-facts") gathers at most every
// 3 seconds while the window is open.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "import/channel.hpp"

namespace qx::app::windows {

struct SetupFacts {
  uint32_t saved_accounts = 0;
  bool broker_folder = false;  // <data folder>/schwab exists
  bool recordings = false;     // something to replay in <data folder>/replay
};
// The check itself (any thread).
SetupFacts setup_facts_check(const std::string& data_folder);

struct SetupStep {
  std::string text;
  bool done = false;
  std::string command;  // what its button runs; empty: none
  std::string button;
};
std::vector<SetupStep> setup_guide_steps(const SetupFacts& facts);

// A new check is due: none ever started, or more than 3 s since the last start (exactly 3 s is not).
bool setup_facts_due(std::optional<int64_t> started_ns, int64_t now_ns);

struct SetupGuideState {
  bool open = false;
  std::optional<SetupFacts> facts;
  std::optional<import::OneShotReceiver<SetupFacts>> worker;
  std::optional<int64_t> started_ns;
  std::optional<std::string> pending;
};

// One frame of the guide: polls and starts the check, draws the window; the command a
// step's button asks for, if any. True in `repaint` while a check runs (ask again in 100 ms).
std::optional<std::string> setup_guide_frame(SetupGuideState& st, const std::string& data_folder, int64_t now_ns,
                                             bool& repaint);

}  // namespace qx::app::windows
