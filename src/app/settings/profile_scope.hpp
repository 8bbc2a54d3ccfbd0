#pragma once
// What the profile-column cards share: the six time ranges they offer, the label
// of any time-range text, the patch that replaces a chart's "profiles" list, and
// the keyed hash that makes a stable widget id from a text and two numbers.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/ui_action.hpp"

namespace qx::app {

struct ProfileScopeChoice {
  std::string_view value, label;
};
inline constexpr ProfileScopeChoice kProfileScopeChoices[] = {
    {"current_bar", "This candle"},   {"session", "Today"},
    {"visible", "On screen"},         {"composite:5", "Last 5 days"},
    {"composite:20", "Last 20 days"}, {"per_session:5", "Each of the last 5 days"},
};

// "From a candle" for "anchored:…", a choice's label, else the text itself.
std::string profile_scope_label(std::string_view scope);

// Queues {"profiles": [the texts, in order]} for the panel.
void queue_profiles_patch(uint64_t panel, std::vector<UiAction>& queue, std::vector<std::string> profiles);

// A keyed 64-bit hash of the text (its bytes and length) and two numbers. The
// two keys: the chart's click popover and the drawing toolbar take their ids
// with the first, the popover's scroll area and the time-range drop-down with
// the second. A caller using the value as a widget id turns 0 into 1.
using UiHashKey = std::array<uint64_t, 4>;
inline constexpr UiHashKey kUiIdKey1 = {0x6f7374726576f001ull, 0x9e3779b97f4a7c15ull, 0x243f6a8885a308d3ull,
                                        0x13198a2e03707344ull};
inline constexpr UiHashKey kUiIdKey2 = {0x6f7374726576f002ull, 0xa4093822299f31d0ull, 0x082efa98ec4e6c89ull,
                                        0x452821e638d01377ull};
uint64_t ui_hash_str_u64_b(const UiHashKey& key, std::string_view text, uint64_t first, uint64_t second);

}  // namespace qx::app
