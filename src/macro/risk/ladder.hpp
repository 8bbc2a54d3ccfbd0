#pragma once
// The shock ladder: the plain-text honest card of one stress study (which betas lead
// and why, how unusual each shock is, each sector's central move with the band that
// applies or EXTRAPOLATED, the calm-day band and when it is not a 95 % range, the
// model range, recorded analogue days and timing caveats).
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "macro/exposure/fits.hpp"
#include "macro/risk/calib.hpp"
#include "macro/risk/report.hpp"
#include "macro/risk/scenario.hpp"
#include "macro/risk/stress.hpp"

namespace qx::macro {

// One sentence on how unusual a shock is; a tail shock quotes the analogue days of the
// same factor as examples.
std::string shock_check_text(const ShockCheck& check, const AnalogueSet* analogues);

// Appends the card; true when the sink refused a write (what was written stays).
bool shock_ladder_text(TextSink& sink, std::string_view title, const StressStudy& study,
                       std::span<const DvixBucketRow> buckets);

}  // namespace qx::macro
