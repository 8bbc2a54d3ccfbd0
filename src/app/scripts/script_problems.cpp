/*
 * Turns script diagnostics into row texts, applies a fix's edits to the source, and works out
 * which byte ranges get an underline. For the underlines, editor_pieces first cuts the text into
 * consecutive pieces with at most one severity each, then editor_underline_segments splits such a
 * range into one stretch per line. Offsets are bytes throughout, and only the edit path checks
 * that they fall between UTF-8 characters.
 */
#include "app/scripts/script_problems.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace qx::app {

std::string problems_tab_label(size_t count) {
  return "Problems (" + std::to_string(count) + ")";
}

std::string problem_row_text(const script::Diagnostic& d) {
  std::string s = "line " + std::to_string(d.line) + ": " + d.message;
  if (d.note) s += "\n        " + *d.note;
  if (d.severity == script::Severity::Warning)
    s += "  (warning)";
  else if (d.severity != script::Severity::Error)
    s += "  (hint)";
  return s;
}

namespace {
// A UTF-8 continuation byte has the form 10xxxxxx, so an offset that points at one lies inside a
// character.
bool on_boundary(std::string_view text, uint32_t at) {
  return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}
}  // namespace

size_t apply_fix_edits(std::string& text, const std::vector<script::TextEdit>& edits) {
  std::vector<size_t> order(edits.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Working from the back keeps the offsets of edits further forward valid: replacing bytes 10 to
  // 12 with longer text does not move an edit at 4.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return edits[a].start > edits[b].start; });
  size_t applied = 0;
  for (size_t i : order) {
    const script::TextEdit& e = edits[i];
    if (e.start > e.end || e.end > text.size() || !on_boundary(text, e.start) || !on_boundary(text, e.end)) continue;
    text.replace(e.start, e.end - e.start, e.text);
    ++applied;
  }
  return applied;
}

void editor_pieces(const std::vector<script::Diagnostic>& diagnostics, uint32_t length, EditorPieceScratch& scratch,
                   std::vector<EditorPiece>& out) {
  out.clear();
  std::vector<uint32_t>& bounds = scratch.bounds;
  bounds.clear();
  scratch.starts.clear();
  scratch.ends.clear();
  for (const script::Diagnostic& d : diagnostics) {
    bounds.push_back(d.start);
    bounds.push_back(d.end);
    if (d.end <= d.start) continue;  // covers no piece
    // The sweep's counters have three slots, so higher severity values share the last one.
    const uint8_t sev = std::min<uint8_t>(uint8_t(d.severity), 2);
    scratch.starts.emplace_back(d.start, sev);
    scratch.ends.emplace_back(d.end, sev);
  }
  // With the length as a bound the last piece reaches the text's end: length 10 and one span [2,
  // 5) give [0, 2), [2, 5) and [5, 10).
  bounds.push_back(length);
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  std::sort(scratch.starts.begin(), scratch.starts.end());
  std::sort(scratch.ends.begin(), scratch.ends.end());
  // Spans that started at or before a piece and end after its start cover it whole,
  // since every span end is a boundary.
  uint32_t active[3] = {0, 0, 0};
  size_t si = 0, ei = 0;
  uint32_t at = 0;
  for (uint32_t b : bounds) {
    if (b < at) continue;
    const uint32_t end = std::min(b, length);
    if (end <= at) continue;
    for (; si < scratch.starts.size() && scratch.starts[si].first <= at; ++si) ++active[scratch.starts[si].second];
    // Starts are counted first, so a span's start is in before its end is taken out and the
    // unsigned counter cannot wrap.
    for (; ei < scratch.ends.size() && scratch.ends[ei].first <= at; ++ei) --active[scratch.ends[ei].second];
    EditorPiece p{at, end, std::nullopt};
    for (uint8_t s = 0; s < 3; ++s)
      if (active[s] > 0) {
        p.severity = script::Severity(s);
        break;
      }
    out.push_back(p);
    at = end;
  }
}

void editor_underline_segments(std::string_view text, uint32_t start, uint32_t end,
                               std::vector<std::pair<uint32_t, uint32_t>>& out) {
  out.clear();
  const size_t stop = std::min<size_t>(end, text.size());
  size_t at = start;
  while (at < stop) {
    const size_t nl = text.find('\n', at);
    const size_t line_end = std::min(stop, nl == std::string_view::npos ? text.size() : nl);
    if (line_end > at) out.emplace_back(uint32_t(at), uint32_t(line_end));
    // Steps over the line break: "ab\n\ncd" with [1, 6) gives [1, 2) and [4, 6).
    at = line_end + 1;
  }
}

}  // namespace qx::app
