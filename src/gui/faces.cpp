#include "gui/faces.hpp"

#include <imgui.h>

namespace qx::gui {
namespace {
ImFont* g_bold = nullptr;  // UI thread only
ImFont* g_mono = nullptr;

// `face` only while it is a face of the current context's atlas (a rebuilt or another
// context's atlas does not hold it).
ImFont* in_atlas(ImFont* face) {
  if (!face || !ImGui::GetCurrentContext()) return nullptr;
  const ImVector<ImFont*>& fonts = ImGui::GetIO().Fonts->Fonts;
  for (int i = 0; i < fonts.Size; ++i)
    if (fonts[i] == face) return face;
  return nullptr;
}
}  // namespace

ImFont* bold_font() {
  return in_atlas(g_bold);
}

ImFont* mono_font() {
  return in_atlas(g_mono);
}

void set_mono_font(ImFont* font) {
  g_mono = font;
}

void set_bold_font(ImFont* font) {
  g_bold = font;
}

ImFont* strong_font() {
  ImFont* bold = bold_font();
  return bold ? bold : ImGui::GetFont();
}

StrongFace::StrongFace() {
  ImGui::PushFont(strong_font());
}

StrongFace::~StrongFace() {
  ImGui::PopFont();
}

void strong_label(std::string_view text) {
  const StrongFace bold;
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

float font_scale_for_points(float points) {
  const float base = ImGui::GetFont()->FontSize * ImGui::GetIO().FontGlobalScale;
  return base > 0 ? points / base : 1.0f;
}

}  // namespace qx::gui
