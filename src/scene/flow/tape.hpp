#pragma once
// The tape (time and sales): a header with the speed of trades and the
// stream's status words, column titles, and one row per trade with Time,
// Price, Size, Side and Venue in the user's order and widths.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "scene/flow/keys.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::scene {

struct TapeRow {
  int64_t ts_exch = 0;  // 0 unknown
  int64_t ts_recv = 0;
  int64_t price = 0;  // ticks
  int64_t qty = 0;
  uint32_t instrument = 0;
  uint8_t venue = 0;
  uint8_t flags = 0;  // 1 tint, 2 marker bar, 4 side estimated, 8 dim
  uint8_t aggr = 0;   // 0 unknown, 1 buyer, 2 seller
  bool operator==(const TapeRow&) const = default;
};

inline constexpr uint16_t kTapeGaps = 2, kTapeClosed = 8, kTapePartial = 32;

struct TapeView {
  bool ready = false;
  std::span<const TapeRow> rows;  // display order, top first
  uint16_t status = 0;
  double trades_per_sec = 0;
  double ref_trades_per_sec = 0;
};

enum class TapeColumn : uint8_t { Time = 0, Price = 1, Size = 2, Side = 3, Venue = 4 };

struct TapeFeed {
  core::Symbol label;
  uint32_t instrument = 0;
  Rgba color = 0;
  uint8_t venue = 0;
};

struct TapeSceneCache {
  bool valid = false;
  float ui_scale = 0;
  bool ready = false;
  uint32_t price_chars = 0, size_chars = 0;
  float width = 0, height = 0;
  ChartStyle style{};
  SceneInstrumentKey instrument;
  // layout
  float pad = 0, row = 0, size = 0, bar_x = 0;
  uint32_t visible_rows = 0;
  std::array<float, 5> col_x{}, col_w{};  // by display position
  std::array<bool, 5> shown{};
  uint32_t bar_quad = 0, warn_quad = 0, row_quads = 0, speed_text = 0, status_text = 0, title_texts = 0, cell_texts = 0;
  // content caches
  bool speed_set = false, status_set = false;
  uint64_t speed = 0;
  float fraction = 0;
  uint16_t status = 0;
  std::vector<TapeRow> drawn;
  std::vector<bool> drawn_big;
  uint32_t drawn_count = 0;
};

struct TapePanel {
  std::array<TapeColumn, 5> column_order{TapeColumn::Time, TapeColumn::Price, TapeColumn::Size, TapeColumn::Side,
                                         TapeColumn::Venue};
  std::array<float, 5> column_widths{1, 1, 1, 1, 1};  // by kind
  std::span<const core::Instrument> extra_instruments;
  std::span<const TapeFeed> feeds;
  std::optional<int64_t> big_threshold;
  float width = 0, height = 0;
  TapeSceneCache cache;
};

// Builds or updates the tape's scene; a steady tape writes nothing.
void tape_scene(TapePanel& panel, const TapeView& view, const core::Instrument& inst, const ChartStyle& style,
                PanelScene& scene);
// The short badge of a venue code ("KRK", "BIN" ...), "?" for a code without one.
std::string_view venue_badge(uint8_t venue);

}  // namespace qx::scene
