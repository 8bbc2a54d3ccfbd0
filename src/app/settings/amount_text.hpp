#pragma once
// Fixed-point amounts (signed 64-bit counts of 1/scale units, the scale a power
// of ten) as the decimal text a user reads and types. Both operations are pure
// and keep no state; a caller shows its own text for a failed parse.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::app {

// "1.5" for 150 at scale 100, "-0.5" for -5 at 10, "42" at scale 1: trailing
// zeros of the fraction are dropped. A scale below 2 counts as 1.
std::string format_amount(int64_t amount, int64_t scale);

// The amount a typed text means at `scale`: white space around it is trimmed, a
// comma marks the decimals as a point does, only ASCII digits and one separator
// are taken, extra decimals round half up, and a text with a non-zero digit never
// reads as zero (it reads as one unit). Present only for 1..2^63-1.
std::optional<int64_t> parse_amount(std::string_view text, int64_t scale);

}  // namespace qx::app
