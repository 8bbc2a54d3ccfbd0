#pragma once
// The model check text: the report block that grades one replayed past window (what the
// test is and is not, the per-sector table with hits and misses of the 2 sd band, the
// baselines, when a pass proves nothing, and a one-line reading).
#include "macro/risk/replay.hpp"
#include "macro/risk/report.hpp"

namespace qx::macro {

// Appends the block; true when the sink refused a write (what was written stays).
bool replay_check_text(const ReplayResult& r, TextSink& sink);

}  // namespace qx::macro
