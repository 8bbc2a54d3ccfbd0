#pragma once
// The profile (TPO) mode of the chart: the profiles to draw (one column per
// period in split display), a waiting frame before the first trades, drawing
// skipped while nothing changed, and up to three draws a frame so that the
// column width settles on the width the profiles need.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "scene/flow/keys.hpp"
#include "scene/flow/tpo.hpp"

namespace qx::sdk {

using scene::kTpoWaitingText;
inline constexpr size_t kTpoProfilesMax = 128;

// What the chart keeps of each drawn profile.
struct ProfileSummary {
  int64_t identity = 0;  // the profile's column on the time axis
  int64_t start_ns = 0;
  int64_t anchor = 0;
  int64_t high = 0, low = 0;
  int64_t poc = 0;
};

struct TpoModeState {
  // fit of the column width
  bool fit_pending = false;
  double fit_width = 0;
  // content reuse
  struct ReuseKey {
    uint64_t identity = 0;
    size_t count = 0;
    uint64_t hash = 0;
    bool operator==(const ReuseKey&) const = default;
  };
  std::optional<ReuseKey> reuse;
  uint64_t scene_version = 0;
  // working lists (split display owns its rows and letters)
  std::vector<scene::TpoProfileRecord> work;
  std::vector<uint32_t> sources;
  std::vector<std::vector<scene::TpoRow>> split_rows;
  std::vector<uint16_t> split_letters;  // 0..255 as one-letter lists
  std::vector<ProfileSummary> summaries;
  int64_t session_ns = 0;
  uint32_t draws = 0;  // draws of the last frame (0 when skipped)
};

// The profile's look: letters or cubes, the levels shown, the colouring and the cube size.
struct TpoOptions {
  bool letters = true, show_poc = true, show_value_area = true, show_ib = true, show_single_prints = true,
       show_poor = true, show_open_close = true;
  uint8_t colors = 0, cube_size = 1;
  bool operator==(const TpoOptions&) const = default;
};

// New options are stored and lay the chart out anew; the column width in use is taken as
// the fit's own, so the next frame fits the columns to what the new look needs even after
// the user zoomed. Unchanged options do nothing.
void profile_set_options(TpoModeState& mode, scene::TpoSceneState& st, const TpoOptions& o);

// Minutes of a session from its open and close minutes: 0 means a whole day.
int64_t tpo_session_minutes(uint16_t open, uint16_t close);
// 64-bit FNV-1a over whole 64-bit words.
uint64_t fnv1a_words(std::span<const uint64_t> words);

// One frame in profile mode. `view` is null when the main snapshot is not a profile view;
// `identity` names the snapshot (it changes whenever its content does).
void tpo_mode_scene(TpoModeState& mode, scene::TpoSceneState& st, const scene::TpoView* view, uint64_t identity,
                    const core::Instrument& inst, const scene::ChartStyle& style, scene::PanelScene& scene);

}  // namespace qx::sdk
