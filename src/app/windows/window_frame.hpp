#pragma once
// What every window the frame draws itself has in common: a title, a default size
// and place (used the first time it shows; afterwards the user's size and place
// stay), and a close button bound to an open flag the caller keeps. Also a text
// field over std::string, which the toolkit's own field lacks.
#include <cstdint>
#include <string>

namespace qx::app {

struct FeatureWindowSpec {
  const char* title = "";  // also the window's identity unless `id` is given
  float width = 0;         // 0: fit the content
  float height = 0;
  float x = -1;  // below 0: the toolkit places it
  float y = -1;
  const char* id = nullptr;  // a fixed identity when the title changes ("Import: a.csv")
};

// Opens the window; `open` follows its close button. Always pair with feature_window_end.
// False when the window is collapsed or clipped (draw nothing then).
bool feature_window_begin(const FeatureWindowSpec& spec, bool& open);
void feature_window_end();

// A one-line (or, with `lines` > 1, multi-line) text field editing `text`; true when it changed.
bool input_text(const char* label, std::string& text, int lines = 1, float width = 0);

// A one-line field with a hint shown while it is empty; `masked` shows dots (addresses
// that carry a token). `width` 0: the toolkit's default, below 0: to the right edge.
bool input_text_hint(const char* id, std::string& text, const char* hint, float width, bool masked = false);
// Before the next item of a row that wraps: on this line when `width` more points fit
// beside the last item, else at the start of the next line.
void same_line_or_wrap(float width);
// Pushes a text colour given as RGBA8 (red in the lowest byte); pop with ImGui::PopStyleColor().
void push_text_color(uint32_t rgba8);
// A text drawn as a link in the colour given (RGBA8), the pointing hand over it; true when clicked
// or, reached with Tab, pressed with Space or Enter.
bool text_link(const char* text, uint32_t rgba8);

// A card: a frame with 14/10 inner margins, corner radius 10, a 1-point border and a
// fill of the background moved 5% toward the text colour; a 16-point title and an
// optional wrapped subtitle. Drawn behind its content once the content's height is known.
struct CardFrame {
  float x = 0, y = 0, width = 0;
};
CardFrame card_begin(const char* title, const char* subtitle);
// The frame alone, for a caller that draws its own header: content starts at the inner
// margins and wraps at card_content_width.
CardFrame card_open();
// The content width inside a card: its width minus 30, never below 120.
float card_content_width(const CardFrame& c);
// Colours as RGBA8 (red in the lowest byte).
void card_end(const CardFrame& c, uint32_t background, uint32_t text, uint32_t border);

// Repaint delays of background work shown by these windows, in ns.
inline constexpr int64_t kRepaintReplayNs = 60'000'000;
inline constexpr int64_t kRepaintWorkerNs = 100'000'000;

}  // namespace qx::app
