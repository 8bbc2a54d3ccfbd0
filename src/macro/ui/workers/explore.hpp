#pragma once
// The factor explorer's run on "qx-macro-lab-explore": does a change in one lake series
// (the signal) tell anything about a later change in another (the response), judged
// without look-ahead and out of sample? Both series are sampled as known on a grid of
// windows over their overlap, transformed, and correlated at lags -L..+L; the lag is
// chosen on the first part of the windows and scored on the rest against a Bonferroni
// bar. The answer is the "FACTOR EXPLORER" and "Lag table" sections, or an error text.
#include <cstdint>
#include <string>

#include "macro/backtest/lab.hpp"
#include "macro/backtest/replay.hpp"

namespace qx::macro_ui {

enum class ExplorerTransform : uint8_t { Level = 0, Difference = 1, LogChange = 2 };
std::string_view explorer_transform_label(ExplorerTransform t);
// The list's order (log change, difference, level) to the transform.
ExplorerTransform explorer_transform_of_choice(uint8_t choice);

struct ExploreRequest {
  bool assume = false;
  int64_t assume_days = 1;
  int64_t window_days = 7;
  int64_t max_lag = 8;
  double train_fraction = 0.6;
  ExplorerTransform signal_transform = ExplorerTransform::LogChange;
  ExplorerTransform response_transform = ExplorerTransform::LogChange;
  std::string lake_root, signal_id, response_id;
};

// The sections on success (elapsed_ms 0: the worker frame measures), else the error.
macro::TimedCard lab_explore(const ExploreRequest& r);
// The run on two series already loaded.
macro::TimedCard lab_explore_series(const ExploreRequest& r, const macro::LabSeries& signal,
                                    const macro::LabSeries& response);

}  // namespace qx::macro_ui
