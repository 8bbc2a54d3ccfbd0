#pragma once
// A saved run's settings taken back into the tester's next run ("Re-run" of
// the Saved runs window).
#include <string_view>

#include "app/runs/run_dialog.hpp"

namespace qx::app {

// Takes a saved run's settings text (JSON object): "common" sets direction (0..3),
// size (0 or more) and trading, each taking its default (0, 0, on) when "common"
// lacks it; "candle_seconds" of 1 or more sets the candle length, at most a day;
// "skip_quiet" a boolean. What the text does not name stays as it was, and a text
// that does not read as an object changes nothing.
void saved_settings_apply(NextRunInputs& settings, std::string_view text);

}  // namespace qx::app
