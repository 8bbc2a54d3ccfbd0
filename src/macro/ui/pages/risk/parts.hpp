#pragma once
// Building blocks of the Risk page's cards: the card heading (title, help mark, copy
// button), a row of labels, badges and buttons that wraps and centres its items
// vertically, the spinner, the shock kinds' words and colours and the funds' labels.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui {

inline constexpr float kRiskHeadingPt = 15.5f;

// "XLE Energy": the ticker and the fund's short name; an unknown ticker alone.
std::string risk_sector_label(std::string_view ticker);
// "in fit range", "TAIL SHOCK", "EXTRAPOLATED" by the kind's code (0, 1, 2 and above).
std::string_view shock_kind_text(uint8_t kind);
// green, amber, red.
Rgba shock_kind_colour(uint8_t kind, const MacroPalette& pal);

// Title at 15.5 pt, the help mark after it and, when a copy text is given, the copy button
// at the right end of the row `width` wide; answers the height.
float risk_card_heading(MacroPainter& p, float x, float y, float width, std::string_view title, std::string_view help,
                        const std::string* copy, std::string_view scope, const CopyClock& clock,
                        const MacroPalette& pal);

// The busy mark of a running worker.
void risk_spinner(MacroPainter& p, float x, float ym, const MacroPalette& pal);

// Items laid left to right, onto a new line when the next does not fit; each line's
// items are centred on its tallest one, and the lines stand the page's item spacing (6) apart.
class FlowRow {
 public:
  FlowRow(MacroPainter& p, float x, float y, float width) : p_(p), x0_(x), y0_(y), width_(width) {}
  void label(std::string_view text, float size, Rgba colour, std::string_view tooltip = {}, std::string_view id = {});
  // A label that wraps: its first line takes the room left on the current line (or starts
  // a new one when not even its first word fits), its last line is an item of the line the
  // next items follow on.
  void wrapped_label(std::string_view text, float size, Rgba colour);
  // A label in strong text.
  void strong_label(std::string_view text, float size, Rgba colour);
  void badge(std::string_view text, MacroTone tone, const MacroPalette& pal);
  // A button; disabled it is greyed and takes no click.
  void button(std::string_view text, bool enabled, std::string_view id, std::string_view tooltip,
              const MacroPalette& pal);
  // The toolkit's selectable label: a button's size, framed only while selected.
  void selectable(std::string_view text, bool selected, std::string_view id, std::string_view tooltip,
                  const MacroPalette& pal);
  void spinner(const MacroPalette& pal);
  // The toolkit's combo box: `text` on its face, `items` in its popup with `chosen`
  // selected; a pick of entry i arrives as "<id>:<i>".
  void combo(std::string_view text, std::vector<std::string> items, size_t chosen, std::string_view id);
  // Ends the row; answers its height.
  float finish();

 private:
  void text_item(std::string_view text, float size, Rgba colour, FontFamily face, std::string_view tooltip,
                 std::string_view id);
  struct Item {
    size_t first_op, first_hit;
    float height;
  };
  // Room for an item `w` wide: a new line when the current one is full; the item's left.
  float place(float w);
  void placed(size_t first_op, size_t first_hit, float w, float h);
  void flush();
  MacroPainter& p_;
  float x0_, y0_, width_;
  float x_ = 0, y_ = 0, line_h_ = 0;
  std::vector<Item> line_;
};

}  // namespace qx::macro_ui
