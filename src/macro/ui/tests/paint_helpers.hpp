#pragma once
// Looking things up in what a view painted: its texts, the op of a text, a hit area by id,
// and the dark palette the page tests draw with.
#include <string>
#include <string_view>
#include <vector>

#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"

namespace qx::macro_ui::testing {

inline MacroPalette dark_palette() {
  return macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});
}
inline std::vector<std::string> painted_texts(const MacroPainter& p) {
  std::vector<std::string> out;
  for (const auto& o : p.ops)
    if (o.kind == PaintKind::Text) out.push_back(o.text);
  return out;
}
inline const PaintOp* text_op(const MacroPainter& p, std::string_view t) {
  for (const auto& o : p.ops)
    if (o.kind == PaintKind::Text && o.text == t) return &o;
  return nullptr;
}
inline bool has_text(const MacroPainter& p, std::string_view t) {
  return text_op(p, t) != nullptr;
}
inline const HitArea* hit_named(const MacroPainter& p, std::string_view id) {
  for (const auto& h : p.hits)
    if (h.id == id) return &h;
  return nullptr;
}
// The toolkit's collapsing header titled `title`, or nullptr.
inline const HitArea* header_titled(const MacroPainter& p, std::string_view title) {
  for (const auto& h : p.hits)
    if (h.control == HitControl::CollapsingHeader && h.button == title) return &h;
  return nullptr;
}

}  // namespace qx::macro_ui::testing
