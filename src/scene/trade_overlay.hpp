#pragma once
// The user's orders and positions drawn over a price panel: price lines with
// labels, brackets, zones, chips and a short notice, in a fixed slot block.
#include <cstdint>
#include <string>
#include <vector>

#include "scene/scene.hpp"

namespace qx::scene {

// The overlay's reservation in a scene, kept by the caller between frames.
struct SceneBlock {
  bool valid = false;
  uint64_t version = 0;
  uint32_t quad_start = 0, line_start = 0, text_start = 0;
  uint32_t quads_used = 0, lines_used = 0, texts_used = 0;
};

inline constexpr uint32_t kOverlayQuads = 48, kOverlayLines = 480, kOverlayTexts = 48;
inline constexpr uint16_t kOverlayTextCap = 120;

struct PriceLineItem {
  std::string label;
  float y = 0;
  uint32_t line_color = 0;
  float line_width = 1;  // logical
  uint32_t text_color = 0;
  uint8_t dash = 0;  // 0 solid, 1 dashed, other dotted
};

struct BracketItem {
  std::string label;
  uint32_t x_mode = 0;  // 1: use x; otherwise 26 x s left of the plot's right edge
  float x = 0, y0 = 0, y1 = 0;
  uint32_t color = 0;
};

struct ZoneItem {
  std::string label;
  float x = 0, y = 0, w = 0, h = 0;
  uint32_t line_color = 0;
  float line_width = 1;
  uint32_t text_color = 0;
  uint8_t dash = 0;  // 1 dashed, 2 dotted, other solid
};

// A label at a point: its box's left edge at x, centred on y.
struct LabelItem {
  std::string label;
  float x = 0, y = 0;
  uint32_t text_color = 0;
};

struct ChipItem {
  std::string label;
  float x = 0, y = 0, w = 0, h = 0;
  uint8_t color_flag = 0;  // 1: the first chip colour pair
};

struct TradeOverlay {
  std::vector<PriceLineItem> lines;
  std::vector<BracketItem> brackets;
  std::vector<ZoneItem> zones;
  std::vector<LabelItem> labels;
  std::vector<ChipItem> chips;
  std::string notice;
  Rect plot{};
  // Areas where the panel writes text of its own over the plot (a chart's legend and
  // the chips under it): a price label that would stand on one moves below it.
  std::vector<Rect> keep_clear;
};

struct OverlayStyle {
  float font_size = 12;  // logical
  float scale = 1;
  uint32_t label_box = 0;
  uint32_t notice_text = 0;
  uint32_t chip_fill[2] = {0, 0};
  uint32_t chip_text[2] = {0, 0};
};

// Draws the overlay into its block (reserving it after a rebuild); k is font scale times display scale.
void trade_overlay_scene(SceneBlock& block, PanelScene& s, const TradeOverlay& o, const OverlayStyle& style, float k);
// Hides every slot the block used.
void trade_overlay_hide(SceneBlock& block, PanelScene& s);

}  // namespace qx::scene
