#pragma once
// The fixed slot layout of a market-profile (TPO) view: background, grid,
// labels, profile cells and letters, per-session groups and the footer, or the
// "Waiting for the first trades..." text; rebuilt only when its inputs change.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "scene/flow/keys.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::scene {

inline constexpr uint32_t kTpoMaxColumns = 128;
inline constexpr uint32_t kTpoCells = 6144;
inline constexpr uint32_t kTpoProfileLines = 2048;
inline constexpr std::string_view kTpoWaitingText = "Waiting for the first trades...";

struct TpoLayoutKey {
  SceneInstrumentKey instrument;
  float width = 0, height = 0;
  ChartStyle style{};  // bg, text, font_px, row_px and text_scale (the zoom) are read
  float ui_scale = 1;
  uint32_t columns = 0;  // session columns, at most 128
  uint8_t profile_lines = 0, profile_mode = 0, waiting = 0;
};

// Slots of one session column, each the first of its group: its quad, four quads, two
// line pairs (the open and close chevrons), a 24-byte text, six 4-byte level labels
// ("POC", "VAH", "VAL", "IB", "PH", "PL") and its profile lines.
struct TpoColumnSlots {
  uint32_t band = 0, quads = 0, chevrons = 0, header = 0, labels = 0, dev_lines = 0, dev_count = 0;
};

struct TpoLayout {
  TpoLayoutKey key;
  // row height (also the top margin), text size, plot and price-axis geometry
  float scale = 1, margin = 4, font_px = 4, plot_top = 0, plot_h = 1, plot_bottom = 0, axis_w = 0, plot_right = 0,
        plot_w = 0;
  uint32_t bg_quad = 0, grid_lines = 0, price_texts = 0, time_texts = 0, column_quads = 0, cube_quads = 0,
           letter_texts = 0, outline_lines = 0, tag_quads = 0, tag_texts = 0, waiting_text = 0;
};

// What the layout keeps in the profile view's state.
struct TpoLayoutState {
  std::optional<TpoLayout> cached;
  float width = 0, height = 0;                  // the panel
  uint8_t profile_lines = 0, profile_mode = 0;  // the display settings the layout depends on
  std::vector<TpoColumnSlots> columns;
  // The drawing's counts of the last frame: cubes, outline lines, price labels, time labels.
  uint32_t cubes_last = 0, outline_last = 0, price_labels = 0, time_labels = 0;
};

// Empties the scene and reserves the layout of the key (the waiting text when `waiting` is set).
TpoLayout tpo_layout_build(TpoLayoutState& st, const TpoLayoutKey& key, PanelScene& scene);
// Makes the waiting layout current, building it only when its inputs changed.
void tpo_layout_ensure(TpoLayoutState& st, const core::Instrument& inst, const ChartStyle& style, PanelScene& scene);
// The cached layout when it is one with profile data (none while waiting).
inline const TpoLayout* tpo_data_layout(const TpoLayoutState& st) {
  return st.cached && !st.cached->key.waiting ? &*st.cached : nullptr;
}

}  // namespace qx::scene
