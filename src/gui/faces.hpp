#pragma once
// The toolkit atlas's bold face, which every strong text is drawn in, and its monospace
// face, for script text and text laid out in columns by spaces. The application sets
// them whenever it builds the atlas's fonts; UI thread only.
#include <string_view>

struct ImFont;

namespace qx::gui {

// The bold face of the current atlas, or null before one is built (or after a build without one).
ImFont* bold_font();
void set_bold_font(ImFont* font);
// The monospace face of the current atlas, or null before one is built (or after a build without one).
ImFont* mono_font();
void set_mono_font(ImFont* font);
// The bold face, or the current face when there is none.
ImFont* strong_font();
// The strong face for the items drawn while it lives.
struct StrongFace {
  StrongFace();
  ~StrongFace();
  StrongFace(const StrongFace&) = delete;
  StrongFace& operator=(const StrongFace&) = delete;
};
// A label in strong text.
void strong_label(std::string_view text);
// The window font scale that draws the current face at `points` (the text size setting's
// global scale counted); 1 while the face has no size.
float font_scale_for_points(float points);

}  // namespace qx::gui
