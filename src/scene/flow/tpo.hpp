#pragma once
// The market-profile (TPO) chart: profiles laid out as columns on a time axis,
// each drawn as cubes with period letters or as bars, with its value area,
// POC, initial balance, poor highs and lows, open and close chevrons and
// developing lines; price grid, tags, date headers and time labels.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "scene/candle/tpo_layout.hpp"
#include "scene/flow/keys.hpp"
#include "scene/nav/price_scale.hpp"
#include "scene/nav/time_axis.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::scene {

struct TpoRow {
  int64_t price = 0;  // the row's lowest tick
  uint32_t tpo_count = 0;
  uint32_t letters_at = 0;
  uint32_t letters_len = 0;
};

struct TpoDevelopingPoint {
  int64_t poc = 0, va_a = 0, va_b = 0;
  uint16_t period = 0;
};

using TpoRange = std::array<int64_t, 2>;  // two prices in either order

struct TpoProfileRecord {
  std::optional<TpoRange> ib;
  std::optional<int64_t> poc;
  std::optional<TpoRange> value_area;
  std::optional<int64_t> open, close;
  std::span<const TpoRow> rows;  // ascending price
  std::span<const uint16_t> period_letters;
  std::span<const TpoRange> single_prints;
  std::span<const TpoDevelopingPoint> developing_points;
  int64_t seq = 0;
  int64_t start_ns = 0;
  uint16_t periods = 0;
  bool poor_high = false, poor_low = false;
};

struct TpoView {
  std::span<const TpoProfileRecord> profiles;
  int64_t period_ns = 1'800'000'000'000;
  uint32_t row_ticks = 1;
};

enum class TpoDisplay : uint8_t { Letters = 0, Blocks = 1, Split = 2 };

// A drawn display row, kept for the hover and hit tests of the chart panel.
struct TpoHitRow {
  int64_t low = 0, high = 0;
  float y = 0;
  uint32_t tpo_count = 0, merged_rows = 0, letters_at = 0, letters_len = 0;
  bool in_value_area = false, has_poc = false, single_print = false;
  float cube_x = 0, pitch = 0, cube_w = 0, right = 0, top = 0, bottom = 0;
  uint32_t column = 0;  // index among the drawn columns (see `drawn_start`)
  bool no_letters = false;
};

// A drawn row's right edge, for the outline of the last drawn column.
struct TpoOutlineRow {
  int64_t low = 0, high = 0;
  float y = 0, right = 0;
};

// The profile view's state; the layout it draws into is kept in its base.
struct TpoSceneState : TpoLayoutState {
  // settings
  bool letters = true, show_poc = true, show_value_area = true, show_ib = true, show_single_prints = true,
       show_poor = true, show_open_close = true;
  uint8_t colors = 0;     // 0 time, 1 single, 2 value area
  uint8_t cube_size = 1;  // 0 small, 1 medium, 2 large
  bool developing = false;
  TpoDisplay display = TpoDisplay::Letters;
  bool auto_scale = true;
  double price_lo = 0, price_hi = 0;
  std::array<double, 4> margins{0.05, 0.05, 0, 0};
  TimeAxisAuto nav{.enabled = true, .pending = true};
  TimeAxisView axis{140, 0.15, 8, 400, 0, 0, -1};
  ChartMargins margin_pct;  // as last set, in percent (tpo_scene_set_margins)
  float max_column_pt = 600;
  PriceScale price_scale;
  double px_per_tick = 1;
  // kept by the builder
  std::vector<int64_t> visible_seq, drawn_start;
  std::vector<uint16_t> letter_work;
  std::vector<TpoHitRow> hit_rows;          // every drawn row of the frame
  std::vector<uint16_t> hover_letters;      // their letters
  std::vector<TpoOutlineRow> outline_rows;  // the rows of the last drawn column
  uint32_t cubes_used = 0, outline_used = 0;
  float column_w = 0, column_x0 = 0, preferred_w = 0;
  int64_t period_ns = 0;
};

// Draws the TPO chart; `sessions` maps split columns to their session profile (empty otherwise).
void tpo_scene(TpoSceneState& st, const TpoView& view, std::span<const TpoProfileRecord> columns,
               std::span<const uint32_t> sessions, const core::Instrument& inst, const ChartStyle& style,
               PanelScene& scene);
// Empty column slots the live edge keeps right of the newest profile.
inline constexpr double kTpoSpareSlots = 0.15;
// The chart's margins in percent: unchanged margins do nothing; new ones put the view back
// under automatic control at the live edge and lay the chart out anew.
void tpo_scene_set_margins(TpoSceneState& st, const ChartMargins& m);
// The period letter: A-Z, a-z, then an apostrophe from period 52 on.
size_t tpo_letter(uint32_t period, char (&out)[2]);

}  // namespace qx::scene
