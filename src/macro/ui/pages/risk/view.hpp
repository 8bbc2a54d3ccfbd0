#pragma once
// What the Risk page keeps between frames besides its two worker slots: which scenario
// list the matrix shows, the stress ladders' sector (none: the equal-weight basket), the
// open sector list, and which parts of the numeric report are open.
#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace qx::macro_ui {

struct RiskViewState {
  bool factors_move_together = false;
  std::optional<std::string> ladder_choice;  // a fund's ticker
  bool ladder_list_open = false;
  bool report_open = false;            // closed at first
  std::map<size_t, bool> blocks_open;  // by the block's position; closed at first
};

}  // namespace qx::macro_ui
