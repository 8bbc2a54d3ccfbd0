// Small display helpers several windows share.
#include "app/windows/display_helpers.hpp"

#include <algorithm>
#include <cmath>

#include "core/utf8.hpp"
#include "gui/dock/dock_state.hpp"
#include "shell/layout.hpp"

namespace qx::app {

std::optional<uint64_t> first_panel_in_tree(const shell::DockNode& node) {
  if (!node.panels.empty()) return node.panels.front().id;
  for (const auto& child : node.children)
    if (auto id = first_panel_in_tree(child)) return id;
  return std::nullopt;
}

std::vector<PanelRect> visible_panel_rects(const std::vector<const gui::dock::Surface*>& surfaces) {
  std::vector<PanelRect> out;
  for (const gui::dock::Surface* s : surfaces) {
    if (!s) continue;
    for (size_t i : s->tree.leaves()) {
      const gui::dock::Node* n = s->tree.at(i);
      if (!n || n->tabs.empty()) continue;
      const gui::dock::Rect& r = n->rect;
      if (!(r.width() > 4) || !(r.height() > 4)) continue;
      out.push_back({n->tabs[std::min(n->active, n->tabs.size() - 1)], r.x0, r.y0, r.x1, r.y1});
    }
  }
  return out;
}

std::array<float, 3> prewarm_text_sizes(float size, float overall, float main, float secondary) {
  const float s = size * overall;
  const float f = s * main;
  return {f, std::round(0.85f * f), std::min(s * secondary, f)};
}

std::string text_replace_controls(std::string_view text) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < text.size() && chars < 80; ++chars) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    const bool c1 = n == 2 && i + 1 < text.size() && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 32 || c == 127 || c1)
      out.push_back(' ');
    else
      out.append(text.substr(i, n));
    i += std::min(n, text.size() - i);
  }
  // Any Unicode white space at the ends goes too: a pasted name often ends in a no-break
  // or ideographic space that would otherwise ride along into the mail's subject.
  return std::string(core::trim_unicode_white(out));
}

}  // namespace qx::app
