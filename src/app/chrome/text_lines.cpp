#include "app/chrome/text_lines.hpp"

#include <algorithm>
#include <limits>

namespace qx::app {
namespace {

struct Word {
  size_t begin, end;
};

// The lines of one paragraph: as few as fit, and among those the break whose lines are the
// most even (the least sum of squared room left on each line, the last one included, so a
// lone last word costs more than lines of like length).
void paragraph_lines(const std::vector<Word>& words, float max_width,
                     const std::function<float(size_t, size_t)>& measure, std::vector<TextLine>& out) {
  const size_t n = words.size();
  float limit = max_width;
  for (const Word& w : words) limit = std::max(limit, measure(w.begin, w.end));
  // widths[i][k]: the line of words i..i+k, for every such line that fits.
  std::vector<std::vector<float>> widths(n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i; j < n; ++j) {
      const float w = measure(words[i].begin, words[j].end);
      if (w > limit) break;
      widths[i].push_back(w);
    }
  size_t lines = 0;
  for (size_t i = 0; i < n; i += widths[i].size()) ++lines;
  // cost[l][i]: the least cost of words i.. in l lines; next[l][i]: the first word after its first line.
  constexpr double kNone = std::numeric_limits<double>::infinity();
  std::vector<std::vector<double>> cost(lines + 1, std::vector<double>(n + 1, kNone));
  std::vector<std::vector<size_t>> next(lines + 1, std::vector<size_t>(n + 1, n));
  cost[0][n] = 0;
  for (size_t l = 1; l <= lines; ++l)
    for (size_t i = 0; i < n; ++i)
      for (size_t k = widths[i].size(); k-- > 0;) {  // longer first lines win ties
        const double room = double(limit) - widths[i][k];
        const double c = cost[l - 1][i + k + 1] + room * room;
        if (c < cost[l][i]) cost[l][i] = c, next[l][i] = i + k + 1;
      }
  for (size_t l = lines, i = 0; l > 0 && i < n; --l) {
    const size_t j = next[l][i];
    out.push_back({words[i].begin, words[j - 1].end, widths[i][j - i - 1]});
    i = j;
  }
}

}  // namespace

std::vector<TextLine> centred_text_lines(std::string_view text, float max_width,
                                         const std::function<float(std::string_view)>& width_of) {
  std::vector<TextLine> out;
  const std::function<float(size_t, size_t)> measure = [&](size_t b, size_t e) {
    return width_of(text.substr(b, e - b));
  };
  std::vector<Word> words;
  for (size_t start = 0;;) {
    const size_t nl = std::min(text.find('\n', start), text.size());
    words.clear();
    for (size_t i = start; i < nl;) {
      while (i < nl && text[i] == ' ') ++i;
      const size_t b = i;
      while (i < nl && text[i] != ' ') ++i;
      if (i > b) words.push_back({b, i});
    }
    if (words.empty())
      out.push_back({start, start, 0});
    else
      paragraph_lines(words, max_width, measure, out);
    if (nl >= text.size()) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace qx::app
