#pragma once
// The trade overlay drawn over a price pane each frame: the position line with
// its quantity and profit or loss, one line per working order, "LINKED"
// connectors between the legs of a pair, the line of a draft or of an order in
// motion, the hint of the pointer state and the entries of an open menu or
// offer. The items are rebuilt every frame from the overlay; the scene writer
// keeps its own reservation and rewrites only the slots that changed.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/style.hpp"
#include "scene/trade_overlay.hpp"
#include "sdk/panels/chart/trade_state.hpp"

namespace qx::sdk {

// A line's kind: 0 position with a known entry, 1 in motion (a draft, an order
// whose move is pending), 2 position with an unknown entry; an order line
// otherwise carries its status (0 working, 1 change in flight, 2 unknown).
struct TradeLineItem {
  std::string label;
  float y = 0;
  scene::Rgba line_color = 0;
  float width = 1;
  scene::Rgba label_color = 0;
  uint8_t kind = 0;
};
struct TradeConnector {
  float y0 = 0, y1 = 0;
  scene::Rgba color = 0;
};
struct TradeOverlayItems {
  std::vector<TradeLineItem> lines;
  std::vector<TradeConnector> connectors;
  std::vector<OrderMenuItem> menu;
  std::string hint;
};

// What the chart's scene build hands the overlay each frame.
struct TradeSceneFrame {
  // The main pane of candle or footprint mode when it is laid out and shown;
  // none in the other modes, which hides the overlay.
  std::optional<OverlayPane> pane;
  std::optional<core::Instrument> instrument;  // none or id 0: no instrument yet
  int64_t now_ns = 0;
  // Where the chart writes its own texts over the pane (the legend, the chips under
  // it, the drawing-tool button), in the panel's pixels: the labels keep clear of them.
  std::array<std::optional<scene::Rect>, 3> keep_clear;
};

// Copies the frame's pane, instrument and clock into the overlay and ends a
// pending move once the order stands at its new price, is gone, or the answer
// is overdue (6 s; 24 s while the order's state is not known).
void trade_overlay_refresh(TradeOverlay& o, const TradeSceneFrame& frame);
// The items of the overlay as it stands.
TradeOverlayItems trade_overlay_items(const TradeOverlay& o, const scene::ChartStyle& style);
// The overlay's reservation in the scene and the inputs it was last drawn from,
// kept by the chart beside its overlay.
struct TradeOverlayDraw {
  scene::SceneBlock block;
  bool drawn = false;
  uint64_t scene_version = 0;
  TradeSnapshot snapshot;
  std::optional<PendingMove> pending;
  OverlayState state = OverlayState::Idle;
  bool is_target = false, hover = false, menu_for_order = false;
  uint64_t hover_index = 0, order_id = 0;
  float anchor_x = 0, anchor_y = 0;
  int64_t draft_price = 0, drag_price = 0;
  OverlayPane pane;
  core::Instrument instrument;
  scene::ChartStyle style{};
  float scale = 1;
  std::array<std::optional<scene::Rect>, 3> keep_clear;
};

// Refreshes, builds the items and writes them into the scene, or hides the
// overlay without a snapshot, pane or instrument. A frame whose inputs equal
// the last drawn ones does no work at all; returns whether it rebuilt.
bool trade_overlay_draw(TradeOverlay& o, TradeOverlayDraw& d, const TradeSceneFrame& frame,
                        const scene::ChartStyle& style, scene::PanelScene& scene);

// Profit or loss in millionths as money: "+$12.35"; the minus sign only from half a cent.
std::string money_text(int64_t millionths);

}  // namespace qx::sdk
