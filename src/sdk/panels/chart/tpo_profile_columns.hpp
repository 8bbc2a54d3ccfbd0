#pragma once
// Volume profiles laid over the candles they cover: one column per profile
// (at most 16), a sell and a buy bar per price row, an optional value-area
// marker and point-of-control line, written into a fixed reservation of the
// scene so that only changed slots become dirty.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "scene/nav/price_scale.hpp"
#include "scene/nav/time_axis.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::sdk {

inline constexpr uint32_t kProfileSlots = 16;
inline constexpr uint32_t kProfileRowsMax = 400;
inline constexpr uint32_t kProfileSlotQuads = 2 * kProfileRowsMax + 1;  // 801: the last is the value-area marker

struct ProfileRow {
  int64_t sell = 0;
  int64_t buy = 0;
  int64_t price = 0;  // ticks of the pane's price axis
};

struct ProfileColumn {
  uint32_t kind = 0;  // 1: has a value area and a point of control
  int64_t poc = 0;
  int64_t va_low = 0, va_high = 0;
  std::vector<ProfileRow> rows;
  uint32_t row_size = 1;  // ticks, at least 1 used
  int64_t start_ns = 0, end_ns = 0;
  uint32_t column = 0;  // its index in the chart's profile list
};

struct ProfileColumnsSettings {
  float width_pct = 30;  // used within 1..100
  bool poc = true;
  bool value_area = true;
};

// One bar slot of the candle window: its bar index and start time.
struct BarSlot {
  int64_t index = 0;
  int64_t start_ns = 0;
};

struct ProfileColumnsState {
  bool reserved = false;
  uint64_t generation = 0;
  uint32_t first_quad = 0;
  uint32_t first_line = 0;
  uint32_t used[kProfileSlots] = {};
  // Where each column's bars were drawn last (from the column's left edge, its full width,
  // over its rows); empty for a column not drawn. A click there is on that column.
  scene::Rect drawn[kProfileSlots] = {};
  uint32_t drawn_count = 0;  // columns drawn last: none lets a hit test skip the slots
  // scratch
  struct Merged {
    double sell, buy;
    float top, bottom;
    bool va;
  };
  std::vector<Merged> merged;
};

// Draws up to 16 profiles over the pane; without profiles or pane, blanks what the last frame drew.
// Notes where each column was drawn in `st.drawn`.
void profile_columns_layer(ProfileColumnsState& st, std::span<const ProfileColumn> profiles,
                           const ProfileColumnsSettings& set, std::span<const BarSlot> time_slots,
                           const scene::Rect* pane, const scene::PriceScale& price, const scene::TimeAxisView& time,
                           const scene::ChartStyle& style, scene::PanelScene& scene);
// The column under a point: the narrowest drawn column holding it (a bar's own column lies
// over its session's); none off every column.
std::optional<uint32_t> profile_column_at(const ProfileColumnsState& st, float x, float y);

}  // namespace qx::sdk
