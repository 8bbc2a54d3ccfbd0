#pragma once
// The page painter of the eight fundamentals kinds: header, notices, figure cards, a
// scrolled table and a footer, written whole into the panel's scene, with the hit areas.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::scene {
struct PanelScene;
struct ChartStyle;
}  // namespace qx::scene

namespace qx::fund_ui {

class FundPanel;
struct FundPage;
struct FundColumn;
enum class FundTone : uint8_t;

// Estimated width of a text at a size (the scene's advance table, 1 em for non-ASCII).
float estimated_width(std::string_view text, float size);
// The text cut to the width with ".." appended; empty when nothing fits.
std::string elide_to_width(std::string_view text, float max_width, float size);
// The calendar's cut: characters dropped from the end until it fits, nothing appended.
std::string cut_to_width(std::string_view text, float max_width, float size);

// A shown table column: its index in the page's columns, its left edge and width.
struct ColumnSpan {
  size_t column = 0;
  float x = 0, w = 0;
};
// The page's table columns shown at a panel width and scale: the columns whose min_width
// fits, each as wide as its share of the weights; a text too long for its column is cut
// with "..".
std::vector<ColumnSpan> layout_fund_columns(const FundPage& page, float width, float scale);

struct RectItem {
  float x = 0, y = 0, w = 0, h = 0;
  uint32_t color = 0;
  float radius = 0;
};
struct TextItem {
  std::string text;
  float x = 0, y = 0;
  uint32_t color = 0;
  float size = 0;
  uint8_t align = 0;
};
// Replaces the scene's content with the rectangles and texts (200-byte text slots).
void scene_write_items(scene::PanelScene& scene, float width, float height, const std::vector<RectItem>& rects,
                       const std::vector<TextItem>& texts);

uint32_t tone_color(const scene::ChartStyle& style, FundTone tone);
// The scale of a paint: zoom (1 when not above 0) times the scene's pixel scale.
float paint_scale(const scene::ChartStyle& style, const scene::PanelScene& scene);

void paint_fund_page(FundPanel& panel, const scene::ChartStyle& style, scene::PanelScene& scene);

}  // namespace qx::fund_ui
