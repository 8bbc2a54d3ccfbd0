#pragma once
// What the Risk page keeps between frames besides its two worker slots: which scenario
// list the matrix shows, the stress ladders' sector (none: the equal-weight basket), the
// open sector list, and which parts of the numeric report are open.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qx::macro_ui {

// The numeric report's titles and lines as last shown: wrapped into rows of the room they
// had, with the rows' widths. Fitting a long report measures much text; it is done again
// only for a new report, another width or another text measure.
struct FittedLine {
  std::string text;
  float width = 0;
};
struct FittedReport {
  uint64_t generation = 0;
  float room = -1;
  const void* measure = nullptr;
  std::vector<std::vector<FittedLine>> titles;  // the rows of each title
  // Each block's line labels, each as its rows; fitted when the block is first opened.
  std::vector<std::optional<std::vector<std::vector<FittedLine>>>> lines;
};

struct RiskViewState {
  bool factors_move_together = false;
  std::optional<std::string> ladder_choice;  // a fund's ticker
  bool report_open = false;                  // closed at first
  std::map<size_t, bool> blocks_open;        // by the block's position; closed at first
  FittedReport fitted;
};

}  // namespace qx::macro_ui
