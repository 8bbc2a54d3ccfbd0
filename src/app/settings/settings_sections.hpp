#pragma once
// The settings window's sections, search and grouping, without drawing: which
// section a key belongs to, which schema entries a frame shows (advanced ones,
// the search, the Custom theme's colours), grouped into one card per key prefix,
// the per-section hit counts, whether the iceberg card shows, where an "open at"
// request leads, the cards' titles and whether a setting differs from its default.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/settings.hpp"

namespace qx::app {

inline constexpr uint32_t kSettingsSections = 7;
// "Appearance", "Charts", "DOM", "Trading", "Data & feeds", "Performance", "Account".
std::string_view settings_section_name(uint32_t section);
// 5 for the four performance keys; otherwise by the key's prefix; 6 for any other prefix.
uint32_t setting_section_index(std::string_view key);
// The section an "open at" text leads to: "dom", "tape", "iceberg", "watchlist" give 2,
// any other text t the section of t + ".x".
uint32_t settings_open_section(std::string_view open_at);

// The search text trimmed of Unicode white space and lower-cased.
std::string settings_query(std::string_view search_text);
// Whether a query shows the iceberg card: empty yes, one byte no, else one of the iceberg
// words contains it or is contained in it.
bool settings_query_shows_iceberg(std::string_view query);

// One card's entries: the settings of one key prefix, in schema order.
struct SettingGroup {
  std::string_view prefix;
  std::vector<const shell::SettingSpec*> entries;
};
struct SettingsView {
  std::string query;
  std::vector<SettingGroup> groups;  // by the first shown entry of each prefix
  bool iceberg = false;
  std::array<uint32_t, kSettingsSections> counts{};  // shown settings per section
};
// The entries one frame shows: data.coinbase_depth never; advanced ones only while
// `show_advanced` or searching; with a query those whose lower-cased label, lower-cased
// help or key holds it; appearance.colors only for the Custom theme or while searching.
SettingsView settings_view(std::string_view search_text, bool show_advanced, std::string_view theme_name);
// The same into a view kept between frames (its vectors keep their room).
void settings_view_fill(SettingsView& view, std::string_view search_text, bool show_advanced,
                        std::string_view theme_name);

// A section button's caption: the title, and with a query two blanks and its count when it has hits.
std::string settings_section_caption(uint32_t section, bool searching, uint32_t count);
// A card's title: "Smoothness", "Performance" and "Start-up and account" for the groups
// appearance and general in sections 5 and 6 without a search, else the schema's section title.
std::string settings_card_title(std::string_view prefix, uint32_t section, bool searching);

// Whether the current value (override, else default) differs from the default: numbers
// within 1e-9 count as equal, anything else compares as JSON.
bool setting_differs(const shell::SettingsStore& store, const shell::SettingSpec& spec);

}  // namespace qx::app
