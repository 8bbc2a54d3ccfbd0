#pragma once
// Order-flow overlays over a candle pane's price plot: trade bubbles sized by
// quantity (merged, labelled, highlighted when outsized), sweep strokes,
// iceberg marks and iceberg levels whose boxed labels avoid the candles and do
// not flicker from frame to frame.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/instrument.hpp"
#include "scene/candle/candle_chart.hpp"
#include "scene/nav/price_scale.hpp"
#include "scene/nav/time_axis.hpp"
#include "scene/scene.hpp"

namespace qx::scene {

struct TradeBubble {
  int64_t time = 0;
  int64_t price = 0;  // thousandths of a tick
  int64_t size = 0, buy_size = 0, sell_size = 0;
};
struct SweepMark {
  int64_t time = 0, price = 0;
  uint16_t levels = 0;  // price levels the order took; a sweep takes at least 2
  uint8_t side = 0;     // 1 buyer, 2 seller
  uint8_t end = 0;      // 255: the list ends here
};
struct IcebergMark {
  int64_t price = 0, size = 0;
  uint32_t refills = 0;
  uint8_t side = 0;  // 0 buy, 1 sell
};
struct IcebergLevel {
  int64_t price = 0;
  int64_t size = 0;  // traded at the price against the level's side
  uint32_t refills = 0;
  uint8_t opacity = 255;
  uint8_t side = 0;  // 0 buy, 1 sell
};

inline constexpr uint32_t kBubbleSlots = 2048, kBubbleLabels = 512, kSweepSlots = 64, kIcebergMarks = 8,
                          kIcebergMarkDashes = 18, kIcebergLevels = 10, kIcebergLevelDashes = 200;

struct OverlayColors {
  Rgba background = 0, value_text = 0, buy = 0, sell = 0, up = 0, down = 0, label_text = 0, size_hot_color = 0;
  float size_hot_x = 0;  // 0: no highlighting
  std::optional<Rgba> iceberg_buy, iceberg_sell;
};

struct BubbleSettings {
  double min = 0;  // smallest size shown in instrument units; 0 or less: automatic
  float opacity = 0.6f, size = 1.0f;
  bool cluster = false, outline = false;
  uint8_t labels = 1;  // 0 all, 1 big, 2 off
};

// The reserved slot runs.
struct OverlaySlots {
  uint32_t bubbles = 0, bubble_texts = 0, sweeps = 0, mark_lines = 0, mark_texts = 0, level_lines = 0, level_boxes = 0,
           level_texts = 0;
};
// Reserves every run in the table's order.
OverlaySlots overlay_slots_alloc(PanelScene& scene);

struct OverlayPane {
  Rect plot{};
  float s = 1, font = 12;
  PriceScale scale{};
  TimeAxisView view{};  // bar area ends at plot x + view.width
  float slot_px = 8;
  uint8_t body_pct = 0;
  // Boxes (x0, y0, x1, y1) of labels other layers show over the pane: iceberg level
  // labels are placed where they do not cover them.
  std::span<const std::array<float, 4>> avoid;
};

struct OverlayState {
  std::vector<TradeBubble> bubbles;
  std::vector<SweepMark> sweeps;
  std::vector<IcebergMark> marks;
  std::vector<IcebergLevel> levels;
  BubbleSettings settings;
  // The user's iceberg colours for the buy and the sell side; none: the theme's up and down.
  std::optional<Rgba> iceberg_buy, iceberg_sell;
  int64_t now = 0;
  uint32_t used_bubbles = 0, used_labels = 0, used_sweeps = 0, used_marks = 0, used_levels = 0;
  struct Pick {
    int64_t price;
    uint8_t side;
  };
  std::vector<Pick> picks;
  struct Memo {
    int64_t price;
    uint8_t side;
    int64_t chosen_at;
    uint8_t variant;
    bool right;
  };
  std::vector<Memo> memos;
  // Boxes (x0, y0, x1, y1) of the iceberg mark texts drawn this frame: the level
  // labels keep clear of them.
  std::vector<std::array<float, 4>> mark_boxes;
  // Results kept for hovering and tests: the drawn bubbles.
  struct Drawn {
    int64_t size;
    float x, y, r;
    uint8_t side;
    bool hot;
  };
  std::vector<Drawn> drawn;
  // Working lists of the pass, emptied and reused every frame so that a steady
  // frame allocates nothing.
  struct Cluster {
    Drawn d;
    double sx, sy, total;
  };
  struct CellSlot {
    int32_t cx = 0, cy = 0;
    uint8_t side = 0;
    uint32_t cluster = UINT32_MAX;  // none: the slot is free
  };
  struct Label {
    size_t bubble;
    float font;
    uint8_t where;  // 1 inside, 2 right of the circle
    TextBuf text;
  };
  struct Scratch {
    std::vector<int64_t> sizes, sel;
    std::vector<Cluster> clusters;
    std::vector<CellSlot> cells;
    std::vector<Label> labels;
    std::vector<size_t> order, picked;
    std::vector<Rect> boxes;
    std::vector<Rgba> fills;
    std::vector<Memo> memos;
  } scratch;
};

// Replaces the sweep marks: of the last 64 records, those over at least 2 levels, in
// order, up to the first record whose end byte is 255 (it and the rest are dropped).
void chart_set_trade_marks(OverlayState& st, std::span<const SweepMark> marks);

void candle_overlays_scene(OverlayState& st, const OverlayPane& pane, std::span<const CandleBar> bars,
                           const core::Instrument& inst, const OverlayColors& colors, const OverlaySlots& slots,
                           PanelScene& scene);
// The two halves of the above, for a chart whose other labels must keep clear of the
// bubbles but whose level labels keep clear of those labels in turn.
void candle_overlay_bubbles_scene(OverlayState& st, const OverlayPane& pane, std::span<const CandleBar> bars,
                                  const core::Instrument& inst, const OverlayColors& colors, const OverlaySlots& slots,
                                  PanelScene& scene);
void candle_overlay_marks_scene(OverlayState& st, const OverlayPane& pane, std::span<const CandleBar> bars,
                                const core::Instrument& inst, const OverlayColors& colors, const OverlaySlots& slots,
                                PanelScene& scene);

// The label text of an iceberg level in variant 0..3 and the left and right x of its box.
struct IcebergLabel {
  TextBuf text;
  float left = 0, right = 0;
};
IcebergLabel iceberg_label_layout(const IcebergLevel& lv, const core::Instrument& inst, float font, float right_anchor,
                                  float left_anchor, float margin, uint8_t variant, bool right);

}  // namespace qx::scene
