#pragma once
// The Regime page's cards: "Where the economy sits now" (the sign-rule quadrant in large
// type with its vintage and method badges, the changes, the recent months as a scatter
// and the real GDP cross-check) and the three method cards (how often each quadrant
// occurred, how likely each hidden Markov state is now, which k-means cluster the latest
// month is in). Painted from the regime run the lake load made; nothing is computed
// beyond shares and texts.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macro/regime/engine.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

inline constexpr std::string_view kRegimeCardTitle = "Where the economy sits now";
inline constexpr std::string_view kRegimeCardHelp =
    "Horizontal: change in the growth nowcast (percentage points over 3 months). Vertical: change in the inflation "
    "nowcast. The big dot is the latest month; the tail is the previous 23 months (newer = brighter). Rate changes, "
    "not levels.";
inline constexpr Rgba kRegimeOtherColour = rgba(160, 140, 200);

// The part before the first ':' (the whole text without one), every "-like" removed.
std::string regime_short_label(std::string_view text);
// Goldilocks green, Stagflation orange, Reflation second blue, any other (160, 140, 200).
Rgba regime_label_colour(std::string_view name, const MacroPalette& pal);
// "YYYY-MM" and "YYYY-MM-DD" of an instant, and of an exclusive end (less one ns).
std::string regime_month_text(int64_t ns);
std::string regime_day_text(int64_t ns);
// An exclusive end moved back by one nanosecond, so an end at midnight names the day or
// month before (the earliest instant stays as it is).
inline int64_t regime_before(int64_t ns) {
  return ns == INT64_MIN ? ns : ns - 1;
}
// The latest state: the largest probability in IEEE total order, ties to the later.
size_t regime_latest_state(const std::vector<double>& probabilities);

// The three method cards one under the other, each in its frame, at (x, y); answers
// their height.
float regime_method_cards(MacroPainter& p, float x, float y, float width, const macro::RegimeRun& run,
                          const std::optional<std::string>& label, const MacroPalette& pal);

// The economy card in its frame at (x, y); `copy` is the card's text for the copy
// button; the button's clock is `now_s` with the tab's copied-at times.
float regime_quadrant_card(MacroPainter& p, float x, float y, float width, const std::string& copy,
                           const macro::RegimeRun& run, const std::optional<std::string>& label,
                           const MacroPalette& pal, CopyClock clock);

}  // namespace qx::macro_ui
