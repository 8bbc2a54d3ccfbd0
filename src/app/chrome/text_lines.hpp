#pragma once
// Breaking a short message into lines to show centred in a panel: words stay whole,
// each paragraph (text between newlines) starts on its own line, and a paragraph that
// needs several lines takes as few as fit, of even length, so no word is left alone
// under a full line.
#include <functional>
#include <string_view>
#include <vector>

namespace qx::app {

// One line of the text: bytes [begin, end) and their width as measured.
struct TextLine {
  size_t begin = 0, end = 0;
  float width = 0;
};

// The lines of `text`, each no wider than `max_width` or than the paragraph's widest word
// when that is wider; `width_of` measures a piece of the text.
std::vector<TextLine> centred_text_lines(std::string_view text, float max_width,
                                         const std::function<float(std::string_view)>& width_of);

}  // namespace qx::app
