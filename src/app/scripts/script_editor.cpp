/*
 * Applies the rules of the editor's record: replacing its text, following whether a strategy has
 * moved away from its applied version, and turning lines into character cursors and those into
 * byte offsets. A new text clears the applied hash, which makes the next good compile ask for
 * Apply; once a strategy has an applied hash, later compiles only set or clear its draft mark. The
 * functions work on the record the caller passes and keep no state of their own.
 */
#include "app/scripts/script_editor.hpp"

namespace qx::app {

void script_editor_set_text(ScriptEditorState& e, std::string_view name, std::string_view text, bool is_strategy,
                            int64_t now_ns) {
  e.name = std::string(name);
  e.text = std::string(text);
  e.is_strategy = is_strategy;
  e.path.reset();
  e.goto_line.reset();
  // Emptied before the edit is noted: the other order would wipe what editor_text_edited records.
  e.compile = EditorCompileState{};
  editor_text_edited(e.compile, now_ns);
  e.applied_hash.reset();
  e.applied_text.reset();
  e.draft = false;
  e.slot.reset();
  ++e.text_version;
}

bool script_text_is_strategy(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\f' || text[i] == '\v'))
    ++i;
  return text.substr(i).starts_with("strategy");
}

namespace {
bool is_continuation(char c) {
  // UTF-8 bytes after a character's first have the form 10xxxxxx, so counting the other bytes
  // counts characters.
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
}  // namespace

size_t editor_cursor_for_line(std::string_view text, uint32_t line) {
  size_t at = 0;
  for (uint32_t l = 1; l < line; ++l) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) {
      at = text.size();
      break;
    }
    at = nl + 1;
  }
  size_t chars = 0;
  for (size_t i = 0; i < at; ++i)
    if (!is_continuation(text[i])) ++chars;
  return chars;
}

size_t editor_byte_of_cursor(std::string_view text, size_t chars) {
  size_t i = 0;
  for (size_t c = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    // Compared before counting, so the result is a character's first byte: in "éa", cursor 1 gives
    // byte 2, and cursor 2 runs on to the end, 3.
    if (c++ == chars) return i;
  }
  return text.size();
}

CompileFollowUp script_after_good_compile(ScriptEditorState& e, uint64_t hash) {
  if (!e.is_strategy || !e.applied_hash) return CompileFollowUp::Apply;
  // Assigned both ways: a text that compiles back to the applied hash loses the mark.
  e.draft = hash != *e.applied_hash;
  return CompileFollowUp::None;
}

bool script_discard_draft(ScriptEditorState& e, int64_t now_ns) {
  if (!e.applied_text) return false;
  e.text = *e.applied_text;
  ++e.text_version;
  editor_text_edited(e.compile, now_ns);
  e.draft = false;
  return true;
}

std::string strategy_state_text(const strat::StrategyState& s) {
  using K = strat::StrategyStateKind;
  switch (s.kind) {
    case K::Compiling:
      return "Compiling";
    case K::LoadingHistory:
      return "LoadingHistory { pct: " + std::to_string(s.payload) + " }";
    case K::Running:
      return "Running";
    case K::Signals:
      return "Signals";
    case K::Armed:
      return "Armed";
    case K::Degraded:
      return "Degraded(" + std::to_string(s.payload) + ")";
    case K::Paused:
      return "Paused(" + std::to_string(s.payload) + ")";
    case K::Faulted:
      return "Faulted { line: " + std::to_string(s.line) + " }";
    case K::Stopped:
      return "Stopped";
  }
  // Reached only by a kind outside the listed values.
  return "Stopped";
}

std::string script_state_label(ScriptEditorState& e) {
  std::optional<strat::StrategyState> state;
  if (e.shared) {
    // The chart overlay's publish writes the state under this same lock; it is copied here and
    // worded after release.
    std::lock_guard lock(e.shared->lock);
    state = e.shared->state;
  }
  return state ? strategy_state_text(*state) : e.compile.status;
}

}  // namespace qx::app
