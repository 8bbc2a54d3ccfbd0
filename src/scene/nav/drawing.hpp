#pragma once
// User drawings of a chart (lines, rays, zones, Fibonacci levels, texts,
// position boxes): the record, the per-chart list with its id counter, styles
// with their defaults and saved styles, and the JSON form kept with the chart.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "scene/style.hpp"

namespace qx::scene {

enum class DrawingKind : uint8_t {
  Trend = 0,
  HLine = 1,
  VLine = 2,
  Ray = 3,
  Extended = 4,
  Rect = 5,
  Fib = 6,
  Measure = 7,
  Text = 8,
  HRay = 9,
  Arrow = 10,
  Channel = 11,
  FibExt = 12,
  Position = 13,
};
inline constexpr uint8_t kDrawingKindCount = 14;

// JSON name of a kind ("trend", "hline", ...) and its reverse (exact, case-sensitive).
std::string_view drawing_kind_name(DrawingKind k);
std::optional<DrawingKind> drawing_kind_from_name(std::string_view name);
// Kinds with one anchor keep their second anchor equal to the first.
bool drawing_kind_one_anchor(DrawingKind k);

struct DrawingStyle {
  Rgba color = 0;
  float width = 2.0f;  // points
  uint8_t dash = 0;    // 0 solid, 1 dashed, 2 dotted
  uint8_t extend_left = 0;
  uint8_t extend_right = 0;
  uint8_t fill = 0;
  uint8_t labels = 1;
  uint8_t pad_[3] = {};
  bool operator==(const DrawingStyle&) const = default;
};
static_assert(sizeof(DrawingStyle) == 16);
static_assert(offsetof(DrawingStyle, dash) == 8 && offsetof(DrawingStyle, labels) == 12);

struct Drawing {
  std::string text;
  std::vector<double> levels;  // empty: the kind's default levels
  DrawingStyle style;
  uint64_t id = 0;  // unique in its chart, never 0
  int64_t t0 = 0;   // ns since 1970 UTC
  double p0 = 0.0;  // price in ticks
  int64_t t1 = 0;
  double p1 = 0.0;
  double extra = 0.0;  // kind-specific distance in ticks; 0 = kind default
  uint8_t locked = 0;
  DrawingKind kind = DrawingKind::Trend;
  bool operator==(const Drawing&) const = default;
};

// The drawings of one chart; later entries lie on top.
struct Drawings {
  std::vector<Drawing> items;
  uint64_t next_id = 1;
};

// Saved styles of the drawing tools.
struct DrawingStyleStore {
  std::vector<std::pair<DrawingKind, DrawingStyle>> per_kind;
  std::vector<std::pair<std::string, DrawingStyle>> named;
};

// Drawing colours 1..5 come from the current chart style once one is applied.
void set_drawing_colors_from_style(const ChartStyle& style);
// Colour n (1..5): the applied style's, or the built-in one before any style.
Rgba drawing_color(int n);
// The ten colours of the applied style that a drawing's colour swatches offer:
// the five drawing colours, then five the drawing geometry uses; all 0 before
// any style was applied.
std::array<Rgba, 10> drawing_palette();

// Default style of a kind with the current drawing colours.
DrawingStyle default_drawing_style(DrawingKind k);

// Appends a new drawing with id `next_id` and returns that id.
uint64_t drawings_add(Drawings& list, DrawingKind kind, int64_t t0, double p0, int64_t t1, double p1,
                      const DrawingStyle& style);
// Removes every drawing with the id; true when one was removed.
bool drawings_remove(Drawings& list, uint64_t id);
// Moves the drawing to the end of the list (top of the stack).
void drawings_bring_to_front(Drawings& list, uint64_t id);
// Copies another chart's drawings; the id counter never goes back.
void drawings_copy_from(Drawings& list, const Drawings& other);

// Default level lists of retracements and extensions.
std::span<const double> fib_default_levels();
std::span<const double> fibext_default_levels();
// The drawing's levels, or its kind's defaults when it has none.
std::span<const double> drawing_levels(const Drawing& d);
// Stores cleaned levels; a list equal to the kind's defaults is stored as empty.
void drawing_set_levels(Drawing& d, std::span<const double> levels);
// Finite levels within ±20, rounded to 6 decimals, sorted, unique, at most 16.
std::vector<double> read_drawing_levels(std::span<const double> levels);

// The style last used for the kind, else its default.
DrawingStyle drawing_style_for_kind(std::span<const std::pair<DrawingKind, DrawingStyle>> per_kind, DrawingKind k);
void remember_drawing_style(std::vector<std::pair<DrawingKind, DrawingStyle>>& per_kind, DrawingKind k,
                            const DrawingStyle& style);
// Saves under a trimmed name of 1..40 characters; false (nothing changed) otherwise.
bool save_named_drawing_style(DrawingStyleStore& store, std::string_view name, const DrawingStyle& style);
void remove_named_drawing_style(DrawingStyleStore& store, std::string_view name);

enum class DrawingError : uint8_t { MissingItems };
std::string_view drawing_error_text(DrawingError e);

// Reads a stored set; bad drawings are dropped one by one, only a missing list fails.
std::expected<Drawings, DrawingError> read_drawings_json(const core::JsonValue& v);
core::JsonValue write_drawings_json(const Drawings& list);
// The "style" object alone, applied over `base`.
DrawingStyle read_drawing_style(const core::JsonValue& v, DrawingStyle base);
core::JsonValue write_drawing_style(const DrawingStyle& s);

}  // namespace qx::scene
