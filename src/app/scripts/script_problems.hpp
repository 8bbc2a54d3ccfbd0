#pragma once
// The compiler's problems as the scripts panel shows them: the row texts, a fix
// applied to the text, and the pieces the editor underlines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/diag/diag.hpp"

namespace qx::app {

// "Problems (N)".
std::string problems_tab_label(size_t count);
// "line N: message", the help on a second line after eight spaces, then
// "  (warning)" or "  (hint)" by severity.
std::string problem_row_text(const script::Diagnostic& d);
// Applies a fix's edits, the largest start first (equal starts in fix order); an
// edit whose range is reversed, ends past the text or splits a character is
// skipped. The number applied.
size_t apply_fix_edits(std::string& text, const std::vector<script::TextEdit>& edits);

// One piece of the editor's text: bytes [start, end) and the severity of the most
// severe problem whose span covers it all (none: no underline).
struct EditorPiece {
  uint32_t start = 0;
  uint32_t end = 0;
  std::optional<script::Severity> severity;
  friend bool operator==(const EditorPiece&, const EditorPiece&) = default;
};
// What the cutting keeps between frames (only its capacity matters).
struct EditorPieceScratch {
  std::vector<uint32_t> bounds;
  std::vector<std::pair<uint32_t, uint8_t>> starts, ends;
};
// The pieces of a text of `length` bytes cut at every span's start and end
// (clamped to the text), in one sweep over the sorted boundaries.
void editor_pieces(const std::vector<script::Diagnostic>& diagnostics, uint32_t length, EditorPieceScratch& scratch,
                   std::vector<EditorPiece>& out);
// The stretches of bytes [start, end) of `text` that carry a piece's underline, one per
// line, without the line breaks: a line the piece reaches only with its line break (an
// empty line inside a span, the end of the line a span starts after) has nothing to
// underline, as a line break shows no glyph.
void editor_underline_segments(std::string_view text, uint32_t start, uint32_t end,
                               std::vector<std::pair<uint32_t, uint32_t>>& out);

}  // namespace qx::app
