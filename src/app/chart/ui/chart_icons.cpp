/*
 * Draws the chart's drawing tool icons as vector shapes and shows the question that comes before
 * all drawings are removed. An icon is built from strokes, dots and filled shapes given in
 * coordinates relative to its centre, so one set of numbers serves every button size. The small
 * helpers turn those coordinates into pixels and append to the caller's draw list, where later
 * shapes cover earlier ones. The question's buttons delete nothing themselves: a click only
 * appends a panel command to the caller's queue. No state is kept here between frames.
 */
#include "app/chart/ui/chart_icons.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "app/chart/toolbar_model.hpp"
#include "app/commands/ui_actions.hpp"
#include "core/helpers.hpp"

namespace qx::app {
namespace {

// Points of the icon in units of its half size r from the centre (y grows downwards).
struct IconFrame {
  // cx, cy and r are in pixels. u is the pixel unit for stroke widths and dot radii, kept apart
  // from r because it has a lower limit.
  float cx, cy, r, u;
  ImVec2 at(float x, float y) const { return ImVec2(cx + x * r, cy + y * r); }
};

// Multiplies all four bytes of a packed colour, alpha included, so the channel order does not
// matter. At 0.45 a byte of 255 gives 114.75, plus 0.5 for rounding, stored as 115. Results are
// capped at 255, but f must not be negative.
uint32_t scaled(uint32_t c, float f) {
  uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) out |= uint32_t(std::min(255.0f, float((c >> sh) & 0xFF) * f + 0.5f)) << sh;
  return out;
}

// Points are in icon units but width is in pixels. The path is left open, so a closed outline has
// to repeat its first point.
void line(ImDrawList* dl, const IconFrame& f, std::initializer_list<std::array<float, 2>> pts, uint32_t col,
          float width) {
  std::vector<ImVec2> p;
  for (auto& q : pts) p.push_back(f.at(q[0], q[1]));
  // A stroke whose width is not above zero is drawn with no colour.
  dl->AddPolyline(p.data(), int(p.size()), width > 0 ? col : 0, 0, std::max(width, 0.0f));
}
void dot(ImDrawList* dl, const IconFrame& f, float x, float y, uint32_t col, float radius) {
  dl->AddCircleFilled(f.at(x, y), radius, col, 12);
}
void levels(ImDrawList* dl, const IconFrame& f, std::initializer_list<float> ys, uint32_t col) {
  for (float y : ys) line(dl, f, {{-0.9f, y}, {0.9f, y}}, col, 1.2f * f.u);
}

}  // namespace

void drawing_tool_icon(ImDrawList* dl, std::array<float, 4> rect, uint8_t kind, uint32_t c, bool active) {
  const float w = rect[2] - rect[0];
  IconFrame f;
  // One unit is a pixel at a width of 28; the floor of 0.8 takes over below 22.4, so strokes stay
  // visible on small buttons.
  f.u = std::max(w / 28.0f, 0.8f);
  // Leaves six units of margin on each side: a width of 28 gives r = 14 - 6 = 8. Only the width
  // sets the scale; the height just centres the icon.
  f.r = w / 2 - 6 * f.u;
  f.cx = (rect[0] + rect[2]) / 2;
  f.cy = (rect[1] + rect[3]) / 2;
  const float lw = 1.6f * f.u, thin = f.u, d = 2 * f.u;
  switch (kind) {
    case 1:
      line(dl, f, {{-1, 0}, {1, 0}}, c, lw);
      dot(dl, f, 0, 0, c, d);
      break;
    case 2:
      line(dl, f, {{0, -1}, {0, 1}}, c, lw);
      dot(dl, f, 0, 0, c, d);
      break;
    case 3:
      dot(dl, f, -0.9f, 0.7f, c, d);
      line(dl, f, {{-0.9f, 0.7f}, {1, -0.9f}}, c, lw);
      line(dl, f, {{1, -0.9f}, {0.3f, -0.85f}}, c, lw);
      line(dl, f, {{1, -0.9f}, {0.95f, -0.2f}}, c, lw);
      break;
    case 4:
      line(dl, f, {{-1, 0.9f}, {1, -0.9f}}, c, lw);
      dot(dl, f, -0.3f, 0.3f, c, d);
      dot(dl, f, 0.3f, -0.3f, c, d);
      break;
    case 5:
      dl->AddRect(f.at(-0.9f, -0.7f), f.at(0.9f, 0.7f), c, 1, 0, lw);
      break;
    case 6:
      levels(dl, f, {-0.9f, -0.3f, 0.3f, 0.9f}, c);
      line(dl, f, {{-0.9f, 0.9f}, {0.9f, -0.9f}}, c, thin);
      break;
    case 7:
      line(dl, f, {{0, -0.95f}, {0, 0.95f}}, c, lw);
      // Each head is two strokes from the tip, not one bent line: the tip stays blunt.
      line(dl, f, {{0, -0.95f}, {-0.45f, -0.45f}}, c, lw);
      line(dl, f, {{0, -0.95f}, {0.45f, -0.45f}}, c, lw);
      line(dl, f, {{0, 0.95f}, {-0.45f, 0.45f}}, c, lw);
      line(dl, f, {{0, 0.95f}, {0.45f, 0.45f}}, c, lw);
      line(dl, f, {{-0.8f, -0.95f}, {0.8f, -0.95f}}, c, thin);
      line(dl, f, {{-0.8f, 0.95f}, {0.8f, 0.95f}}, c, thin);
      break;
    case 8: {
      ImFont* font = ImGui::GetFont();
      const float size = w / 2;
      // Measured with no wrapping, so half the measured size centres the letter.
      const ImVec2 ts = font->CalcTextSizeA(size, 1e9f, 0, "T");
      dl->AddText(font, size, ImVec2(f.cx - ts.x / 2, f.cy - ts.y / 2), c, "T");
      break;
    }
    case 9:
      dot(dl, f, -0.8f, 0, c, d);
      line(dl, f, {{-0.8f, 0}, {1, 0}}, c, lw);
      line(dl, f, {{1, 0}, {0.5f, -0.35f}}, c, lw);
      line(dl, f, {{1, 0}, {0.5f, 0.35f}}, c, lw);
      break;
    case 10:
      line(dl, f, {{-0.9f, 0.9f}, {0.4f, -0.4f}}, c, 2 * f.u);
      // The shaft stops near the middle of the head's base, about (0.43, -0.43), so it does not
      // blunt the tip.
      dl->AddTriangleFilled(f.at(1, -1), f.at(0.05f, -0.8f), f.at(0.8f, -0.05f), c);
      break;
    case 11:
      line(dl, f, {{-0.95f, 0.15f}, {0.95f, -0.85f}}, c, lw);
      line(dl, f, {{-0.95f, 0.95f}, {0.95f, -0.05f}}, c, lw);
      line(dl, f, {{-0.95f, 0.55f}, {0.95f, -0.45f}}, c, thin);
      break;
    case 12:
      levels(dl, f, {-0.95f, -0.55f, -0.1f, 0.9f}, c);
      line(dl, f, {{-0.9f, 0.9f}, {0.5f, -0.55f}}, c, thin);
      dot(dl, f, -0.9f, 0.9f, c, d);
      break;
    case 13:
      // The dimmed fill goes first so that the full-colour outline stays on top.
      dl->AddRectFilled(f.at(-0.85f, -0.9f), f.at(0.85f, 0.85f), scaled(c, 0.45f), 1);
      dl->AddRect(f.at(-0.85f, 0), f.at(0.85f, 0.8f), c, 1, 0, lw);
      line(dl, f, {{-0.85f, 0.85f}, {0.85f, 0.85f}}, c, lw);
      break;
    case 16:
      line(dl, f, {{-0.7f, -0.9f}, {-0.7f, 0.2f}, {-0.35f, 0.8f}, {0.35f, 0.8f}, {0.7f, 0.2f}, {0.7f, -0.9f}}, c,
           2.2f * f.u);
      if (active) dot(dl, f, 0, -0.2f, c, 1.8f * f.u);
      break;
    case 17:
      dl->AddRectFilled(f.at(-0.7f, -0.1f), f.at(0.7f, 0.9f), c, 2);
      // When active, both ends meet the body's top edge at -0.1; otherwise they stop at -0.4 and
      // leave a gap.
      if (active)
        line(dl, f, {{-0.4f, -0.1f}, {-0.4f, -0.6f}, {0, -0.9f}, {0.4f, -0.6f}, {0.4f, -0.1f}}, c, lw);
      else
        line(dl, f, {{0.4f, -0.4f}, {0.4f, -0.7f}, {0, -1}, {-0.4f, -0.7f}, {-0.4f, -0.4f}}, c, lw);
      break;
    case 18:
      line(dl, f, {{-1, 0}, {-0.5f, -0.5f}, {0.5f, -0.5f}, {1, 0}, {0.5f, 0.5f}, {-0.5f, 0.5f}, {-1, 0}}, c, lw);
      dot(dl, f, 0, 0, c, 2.2f * f.u);
      if (active) line(dl, f, {{-0.9f, 0.9f}, {0.9f, -0.9f}}, c, 2 * f.u);
      break;
    case 19:
      line(dl, f, {{-0.8f, -0.8f}, {0.8f, 0.8f}}, c, 2 * f.u);
      line(dl, f, {{-0.8f, 0.8f}, {0.8f, -0.8f}}, c, 2 * f.u);
      break;
    case 20:
      line(dl, f, {{0.8f, 0.8f}, {0.95f, 0}, {0.5f, -0.5f}, {-0.2f, -0.55f}, {-0.5f, -0.55f}}, c, 2 * f.u);
      dl->AddTriangleFilled(f.at(-0.95f, -0.55f), f.at(-0.35f, -1), f.at(-0.35f, -0.1f), c);
      break;
    case 0:
    case 15:
      line(dl, f, {{-0.9f, 0.8f}, {0.9f, -0.8f}}, c, lw);
      dot(dl, f, -0.9f, 0.8f, c, d);
      dot(dl, f, 0.9f, -0.8f, c, d);
      break;
    default: {  // 14 and 21 to 255: the cursor
      // Not convex at its notch: two triangles.
      dl->AddTriangleFilled(f.at(-0.7f, -1), f.at(-0.7f, 0.8f), f.at(-0.2f, 0.4f), c);
      dl->AddTriangleFilled(f.at(-0.7f, -1), f.at(-0.2f, 0.4f), f.at(0.6f, 0.5f), c);
      break;
    }
  }
}

// Must run inside an open ImGui window. The labels also serve as widget ids, so showing this for
// two panels in one window needs a pushed id around each.
void delete_all_drawings_buttons(uint64_t panel, std::vector<UiAction>& queue) {
  if (ImGui::Button("Delete all")) queue.push_back(ui_panel_command("chart.draw_remove_all", panel));
  ImGui::SameLine();
  if (ImGui::Button("Keep them")) queue.push_back(ui_panel_command("chart.draw_cursor", panel));
}

void delete_all_drawings_prompt(uint32_t drawings, uint64_t panel, std::vector<UiAction>& queue) {
  // The same question the remove-all button names while it waits.
  ImGui::TextUnformatted(remove_all_question(drawings).c_str());
  delete_all_drawings_buttons(panel, queue);
}

}  // namespace qx::app
