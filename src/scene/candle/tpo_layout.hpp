#pragma once
// The fixed slot layout of a market-profile (TPO) view: background, grid,
// labels, profile cells and letters, per-session groups and the footer, or the
// "Waiting for the first trades..." text; rebuilt only when its inputs change.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/instrument.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::scene {

inline constexpr uint32_t kTpoMaxColumns = 128;
inline constexpr uint32_t kTpoCells = 6144;
inline constexpr uint32_t kTpoProfileLines = 2048;

struct TpoSlotKey {
  core::Symbol symbol;
  uint64_t tick_units = 0;
  uint32_t instrument_id = 0;
  uint16_t zone = 0;
  int16_t zone_offset = 0;
  uint8_t price_exp = 0, qty_exp = 0;
  float width = 0, height = 0;
  ChartStyle style{};  // bg, text, font_px, row_px and text_scale (the zoom) are read
  float ui_scale = 1;
  uint32_t columns = 0;  // session columns, at most 128
  uint8_t profile_lines = 0, profile_mode = 0, waiting = 0;
};

// Slots of one session column: its quad, four quads, two line pairs, a 24-byte text,
// six 4-byte level labels ("POC", "VAH", "VAL", "IB", "PH", "PL") and the first of its lines.
struct TpoSessionSlots {
  uint32_t column_quad = 0;
  std::array<uint32_t, 4> quads{};
  std::array<uint32_t, 2> lines_a{}, lines_b{};
  uint32_t text = 0;
  std::array<uint32_t, 6> labels{};
  uint32_t first_line = 0;
};

struct TpoSlotLayout {
  TpoSlotKey key;
  float scale = 1, row = 4, font = 4;
  float top = 0, plot_h = 1, plot_bottom = 0, axis_w = 0, plot_w = 0;
  uint32_t q_background = 0, l_grid = 0, t_price = 0, t_time = 0, q_columns = 0, q_cells = 0, t_letters = 0,
           l_profile = 0, q_footer = 0, t_footer = 0, t_waiting = 0;
};

struct TpoSlotState {
  std::optional<TpoSlotLayout> cached;
  float width = 0, height = 0;
  uint8_t profile_lines = 0, profile_mode = 0;
  std::vector<TpoSessionSlots> columns;
  std::array<uint32_t, 3> counters{};
  uint64_t scratch_cached = 0;
};

// Empties the scene and reserves the layout of the key (the waiting text when `waiting` is set).
TpoSlotLayout tpo_layout_build(TpoSlotState& st, const TpoSlotKey& key, PanelScene& scene);
// Makes the waiting layout current, building it only when its inputs changed.
void tpo_layout_ensure(TpoSlotState& st, const core::Instrument& inst, const ChartStyle& style, PanelScene& scene);

}  // namespace qx::scene
