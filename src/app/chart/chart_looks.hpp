#pragma once
// The user's saved chart looks and recently used colours (chart_looks.json in the data
// folder), read at every window start into one process-wide store that the look editor
// shares.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scene/appearance.hpp"

namespace qx::app {

inline constexpr size_t kMaxSavedLooks = 24;
inline constexpr size_t kMaxLookNameChars = 24;
inline constexpr size_t kMaxRecentColors = 10;

struct SavedLook {
  std::string name;  // trimmed, at most 24 characters
  scene::CandleAppearance look;
  bool operator==(const SavedLook&) const = default;
};

struct ChartLooks {
  std::vector<SavedLook> mine;   // at most 24
  std::vector<uint32_t> recent;  // opaque RGBA8, at most 10
  bool operator==(const ChartLooks&) const = default;
};

// The file's text as looks: anything unusable is left out; a text that is not one JSON
// object gives none.
ChartLooks chart_looks_from_text(std::string_view text);

// The process-wide store (a copy under its lock), and its replacement.
ChartLooks chart_looks_current();
void chart_looks_replace(ChartLooks looks);
// Reads chart_looks.json in the data folder into the store (a missing file gives none).
// A store this process changed since it was read from that same file is kept: its
// writes may still wait in the file writer (a restart after a GPU loss reads again).
void load_chart_looks(const std::string& data_folder);

// The file's text: {"version": 1, "mine": [{"name", "look"}...], "recent": ["#RRGGBB"...]}, pretty.
std::string chart_looks_text(const ChartLooks& looks);
// Each change below is written at once through the file writer (nothing is written before a
// folder was loaded).
// The colour goes to the front of the recent colours, once, at most 10 kept.
void chart_looks_add_recent(uint32_t rgba);
// Saves the look (its theme switch off) under the name trimmed and cut to 24 characters:
// an existing name keeps its place, a new one is appended while fewer than 24 are saved.
// False when nothing was saved (an empty name, or 24 others).
bool chart_looks_save(std::string_view name, scene::CandleAppearance look);
// Removes every saved look of exactly this name.
void chart_looks_delete(std::string_view name);

}  // namespace qx::app
