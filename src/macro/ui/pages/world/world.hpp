#pragma once
// The World page: ship traffic through the chokepoints on a schematic map (each a
// circle sized by traffic against its one-year median and coloured by the 7-day mean
// against the 28 days before), the active storms, the ENSO and hurricane-centre feeds,
// a details panel for the selected marker, and the transits, collapses and link-test
// tables. It starts the world worker once the lake has loaded and polls it each frame.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/workers/world.hpp"

namespace qx::macro_ui {

struct MacroTabState;

inline constexpr Rgba kWorldErrorRed = rgba(255, 128, 128);
inline constexpr Rgba kWorldNoteAmber = rgba(230, 170, 60);
inline constexpr Rgba kTrafficDownStrong = rgba(235, 90, 70);
inline constexpr Rgba kTrafficDown = rgba(235, 170, 70);
inline constexpr Rgba kTrafficUp = rgba(70, 190, 190);
inline constexpr Rgba kTrafficNeutral = rgba(150, 170, 200);
inline constexpr Rgba kSelectionRing = rgba(120, 180, 255);
inline constexpr Rgba kMapLabelText = rgba(230, 236, 246);
inline constexpr Rgba kMapLabelPlate = rgba(8, 13, 21, 210);
inline constexpr Rgba kStormRed = rgba(255, 80, 80);
inline constexpr Rgba kStormLabel = rgba(255, 150, 150);
inline constexpr Rgba kVerdictGreen = rgba(144, 238, 144);
inline constexpr Rgba kVerdictGrey = rgba(160, 160, 160);
inline constexpr Rgba kVerdictViolet = rgba(160, 140, 200);

inline constexpr std::string_view kWorldUnavailable = "World unavailable";
inline constexpr std::string_view kWorldReading = "Reading the physical data on the background worker";
inline constexpr std::string_view kWorldNoNhc = "NHC: no snapshot recorded (run: qx-macro fetch nhc data/macro)";
inline constexpr std::string_view kWorldDetailsHint =
    "Source, timestamp, unit, formula and sample size of the selected marker. Click a circle on the map, a storm, or a "
    "button above.";
inline constexpr std::string_view kWorldDetailsNone =
    "Click a chokepoint circle, a storm, or the ENSO / NHC buttons for its source, timestamp, unit, formula and "
    "sample.";
inline constexpr std::string_view kWorldNoCollapse = "No chokepoint's 7-day mean fell below half of its 90-day base.";
inline constexpr std::string_view kWorldLinkMethod =
    "Lag search over non-overlapping windows; the lag is picked on the first 60 % and scored on the last 40 %. A link "
    "needs |t| >= 3 in train and the same sign with |t| >= 2 out of sample. Anything else is reported as no link.";
// Markers nearer the pointer than this (strictly) are picked.
inline constexpr float kWorldPickRadius = 26.0f;

// Circle radius: 13 without a positive median, else 7 + 6 x clamp(current / median,
// 0.2, 2), within 6..18.
float chokepoint_radius(const macro::WorldRow& r);
// By the 7-day mean against the 28 days before: <= -15 %, <= -5 %, >= +5 %, else neutral.
Rgba chokepoint_traffic_colour(const macro::WorldRow& r);
// "Hormuz 87": the name without leading "Strait of " and then "Bab el-", the latest day.
std::string chokepoint_map_label(const macro::WorldRow& r);
// The details text of the selection, none for nothing or an index past its list.
std::optional<std::string> world_details_text(const WorldResult& w, WorldSelection sel);
std::string world_details_title(const WorldResult& w, WorldSelection sel);
// A storm's name as the hurricane centre gives it ("ALBERTO"), its id when it has none.
std::string storm_name(const macro::StormRow& s);
// "El Nino conditions" at 0.5 and above, "La Nina conditions" at -0.5 and below, else
// "neutral".
std::string_view enso_phase(double oni);
// A chokepoint's button: "Hormuz +3%" (leading "Strait of " removed) or "... n/a".
std::string chokepoint_button_text(const macro::WorldRow& r);

struct MapMarker {
  WorldSelection target;
  std::array<float, 2> centre{};
};
// The marker nearest the point among those closer than 26 points, the first on a tie.
std::optional<size_t> world_nearest_marker(std::span<const MapMarker> markers, float x, float y);
// The map with its markers at (x, y); the marker under the painter's pointer gets the
// map's hit area ("world:pick:<kind>:<index>") with its text as the tooltip. Answers
// the map's rectangle.
std::array<float, 4> world_map_draw(MacroPainter& p, float x, float y, float width, const WorldResult& w,
                                    WorldSelection sel);

// Starts the world worker on the tab's lake root with the App's clock.
void macro_world_start(MacroTabState& s);
float world_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal);
bool world_page_click(MacroTabState& s, std::string_view hit_id);

}  // namespace qx::macro_ui
