#pragma once
// The series wall: one row of recent values per tracked series (the 17 gauges, the 12
// price series) and per CFTC positioning series of the lake, built once per lake load
// and only drawn by the pages.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "macro/factors/book.hpp"

namespace qx::macro_ui {

struct WallRow {
  std::string name, subtitle;
  std::vector<float> values;  // oldest first, at most 104, all finite
  float min = 0, max = 0;
};

inline constexpr size_t kWallValues = 104;
inline constexpr size_t kWallRows = 500;
inline constexpr size_t kWallMinPositioning = 30;
inline constexpr uint64_t kWallShown = 300;

// The finite values in order; no row with fewer than 2.
std::optional<WallRow> wall_row_finish(std::string name, std::string subtitle, std::span<const float> values);
std::optional<WallRow> wall_row_from_points(std::string name, std::string subtitle,
                                            std::span<const macro::MacroObservation> rows);
std::vector<WallRow> series_wall_build(const macro::FactorBook& book, std::span<const macro::MacroObservation> cftc);

}  // namespace qx::macro_ui
