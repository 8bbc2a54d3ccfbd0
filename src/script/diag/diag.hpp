// Coded diagnostics of the script compiler: one sink per compile collects what
// every stage reports; finishing it gives the sorted list the editor shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::script {

// Only errors stop a compile.
enum class Severity : uint8_t { Error = 0, Warning = 1, Hint = 2 };

// One replacement: bytes [start, end) of the script become `text`.
struct TextEdit {
  std::string text;
  uint32_t start = 0;
  uint32_t end = 0;
};

// One offered correction: a button label and the edits it applies together.
struct FixIt {
  std::string label;
  std::vector<TextEdit> edits;
};

// One message with its code, span and optional fix-its and note.
struct Diagnostic {
  std::string message;
  std::vector<FixIt> fixes;
  std::optional<std::string> note;
  char code[5] = {};  // four characters and a terminating zero
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t line = 0;    // 1-based, 0 until finished
  uint32_t column = 0;  // 1-based, in characters, 0 until finished
  Severity severity = Severity::Error;

  std::string_view code_text() const { return std::string_view(code, 4); }
};

// Most diagnostics one compile keeps; later ones are only counted.
inline constexpr size_t kMaxDiagnostics = 200;

// The collector every stage reports into.
struct DiagSink {
  std::vector<Diagnostic> kept;
  Diagnostic spare;      // receives everything beyond the 200th
  int32_t errors = 0;    // every error recorded, kept or not
  uint32_t dropped = 0;  // recorded after `kept` was full
};

// Records an error with a fixed message; the reference is valid until the next push.
Diagnostic& diag_push(DiagSink& sink, std::string_view code, uint32_t start, uint32_t end, std::string_view message);
// Records a diagnostic of any severity, taking over a composed message.
Diagnostic& diag_emit(DiagSink& sink, Severity severity, std::string_view code, uint32_t start, uint32_t end,
                      std::string message);
// Moves everything a stage collector recorded into the compile's sink, in
// order, so the sink's limit and error count cover the whole compile.
void diag_append(DiagSink& to, DiagSink&& from);
// Sorts, removes duplicates, fills line and column and appends the overflow note.
std::vector<Diagnostic> finish_diagnostics(DiagSink&& sink, std::string_view text);

// 0, then the offset just after every line feed.
std::vector<uint32_t> line_starts(std::string_view text);
struct LineCol {
  uint32_t line;
  uint32_t column;
};
// 1-based line and column (in characters) of a byte offset.
LineCol line_col(const std::vector<uint32_t>& starts, std::string_view text, uint32_t offset);
// Optimal-string-alignment distance of two names, or bound + 1 once it is
// certainly larger than bound. Names over 64 characters are never close.
uint32_t edit_distance_bounded(std::string_view a, std::string_view b, uint32_t bound);

// One name measured against many, as the suggestion scans do: the name is
// decoded once. `to(b, bound)` is edit_distance_bounded(name, b, bound).
class NameDistance {
 public:
  static constexpr size_t kMaxChars = 64;
  explicit NameDistance(std::string_view name);
  uint32_t to(std::string_view other, uint32_t bound) const;

 private:
  uint32_t chars_[kMaxChars + 1];
  size_t count_;  // over kMaxChars for a name that is never close
  uint64_t mask_ = 0;
};

// The row of `rows` whose name (`name_of(row)`) is nearest to `name`, within
// 2 edits measured with the bound 3; on equal distances the earlier row.
// Null when none is that close.
template <class Row, class NameOf>
const Row* nearest_row(std::string_view name, const Row* first, const Row* last, NameOf name_of) {
  const Row* best = nullptr;
  uint32_t best_d = 3;
  const NameDistance from(name);
  for (const Row* r = first; r != last; ++r) {
    uint32_t d = from.to(name_of(*r), 3);
    if (d <= 2 && d < best_d) {
      best = r;
      best_d = d;
    }
  }
  return best;
}

// A one-line rendering ("E000 3:5 [12,14) message") used by the editor's log and the tests.
std::string diag_to_line(const Diagnostic& d);

}  // namespace qx::script
