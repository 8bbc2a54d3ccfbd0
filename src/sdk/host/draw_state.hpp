#pragma once
// A chart's drawing state: its drawings with the selection, the active tool
// and the pointer gesture in progress, the hidden, locked and magnet switches,
// 100 undo steps with redo, the tools' default styles, and the chart's plot
// mapping and bar slots as the scene building last copied them, so drawings
// can be hit and placed between frames. It never touches files: the
// application loads and saves the sets and styles it holds. UI thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/instrument.hpp"
#include "scene/nav/chart_frame.hpp"
#include "scene/nav/drawing.hpp"
#include "scene/nav/drawing_hit.hpp"

namespace qx::sdk {

inline constexpr size_t kMaxUndoSteps = 100;
inline constexpr uint8_t kNoTool = 255;

// A drawing set at one moment.
struct DrawSnapshot {
  std::vector<scene::Drawing> drawings;
  uint64_t next_id = 1;
};

// The pointer gesture in progress.
struct DrawGesture {
  enum class Tag : uint8_t { Creating = 0, Moving = 1, DraggingHandle = 2, None = 255 };
  Tag tag = Tag::None;
  uint64_t id = 0;          // Creating, DraggingHandle
  float x = 0, y = 0;       // Creating, Moving: the press point
  bool moved = false;       // Moving
  scene::Drawing original;  // Moving: the drawing as the drag began
  uint32_t handle = 0;      // DraggingHandle: 0, 1 or 2
};

enum class MagnetMode : uint8_t { Off = 0, Weak = 1, Strong = 2 };

struct DrawState {
  std::optional<uint64_t> selected;
  std::optional<uint64_t> edit_text_request;  // a text drawing became selected: the UI opens its editor
  scene::ChartFrame view;                     // the plot mapping (its anchors point into `bars`)
  bool has_pane = false;                      // false: nothing can be placed or hit
  scene::Drawings set;                        // drawings in drawing order, with the next id
  std::vector<std::pair<scene::DrawingKind, scene::DrawingStyle>> tool_styles;
  std::vector<std::pair<std::string, scene::DrawingStyle>> named_styles;
  std::vector<scene::BarAnchor> bars;
  DrawSnapshot baseline;           // the last committed set
  std::vector<DrawSnapshot> undo;  // newest last, at most 100
  std::vector<DrawSnapshot> redo;  // newest last
  std::string set_key;
  // The chart's instrument as the scene building last saw it, handed to the
  // hit test between frames; none for a placeholder instrument.
  std::optional<core::Instrument> hover_context;
  DrawGesture gesture;
  bool hidden = false;
  bool locked = false;
  bool remove_all_armed = false;
  bool demo_pending = false;
  bool dirty = false;
  bool styles_dirty = false;
  MagnetMode magnet = MagnetMode::Off;
  uint8_t active_tool = kNoTool;
};

// The style a new drawing of the kind takes: the tool's saved style, else the kind's default.
scene::DrawingStyle drawstate_style_for(const DrawState& s, scene::DrawingKind kind);
// Ends the gesture; removes a drawing being created (true when one was removed).
bool drawstate_cancel_creation(DrawState& s);
void drawstate_select(DrawState& s, uint64_t id);
// Records one undo step when the set differs from the baseline.
void drawstate_commit_undo(DrawState& s);
void drawstate_reset_snapshot(DrawState& s);
// Installs a set read from the chart's drawing file: no history, nothing to save.
void drawstate_load_set(DrawState& s, DrawSnapshot set);
void drawstate_set_tool_styles(DrawState& s, std::vector<std::pair<scene::DrawingKind, scene::DrawingStyle>> tools,
                               std::vector<std::pair<std::string, scene::DrawingStyle>> named);
uint64_t drawstate_add_hline(DrawState& s, int64_t time_ns, double price);
std::optional<scene::DrawingHit> drawstate_hover_hit(const DrawState& s, double x, double y);
// Demonstration sets over the chart's bars; false without a pane or with too few bars.
bool drawstate_demo_set_a(DrawState& s, size_t min_bars);
bool drawstate_demo_set_b(DrawState& s, size_t min_bars);
// The strategy tester's fixture: a long/short position across the bars the plot shows,
// its entry 20 % and its target 80 % of the plot's height up from its bottom (prices
// read through the price axis, in whole ticks). False, placing nothing, without a pane
// or with fewer than `min_bars` bars in view.
bool drawstate_place_long_short_setup(DrawState& s, size_t min_bars = 50);
// The first n drawings of both lists equal field by field (a NaN is never equal).
bool drawings_equal(const std::vector<scene::Drawing>& a, const std::vector<scene::Drawing>& b, size_t n);
// The bar interval the hit test and demo sets use: the smallest step of the
// last 17 consecutive bars, else the mapping's bar duration, else 60 s.
int64_t drawstate_bar_interval(const DrawState& s);

// A drawing command ("chart.draw_trend", "chart.draw_undo", ...); whether it
// had an effect. `pending_price` is the chart's one-shot line price of
// "chart.plus_hline" (taken when used), `newest_bar_ns` its newest bar's time.
bool drawstate_command(DrawState& s, std::string_view command, std::optional<double>* pending_price = nullptr,
                       int64_t newest_bar_ns = 0);

}  // namespace qx::sdk
