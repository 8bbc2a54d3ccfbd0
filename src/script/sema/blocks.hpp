// `on`, `every` and `use` at the top level: which event a block reacts to, the
// name its record goes by, the timer intervals, and the limits on both.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "script/abi/events.hpp"
#include "script/ast/ast.hpp"
#include "script/diag/diag.hpp"

namespace qx::script {

// One term of a `where` condition the host tests before running a block.
struct HandlerFilter {
  std::string field;
  std::string op;  // "==", "!=", "<", "<=", ">", ">="
  bool from_input = false;
  uint16_t input = 0;
  double value = 0;
};

// One accepted `on` block; its index is the handler id.
struct ScriptHandler {
  std::vector<HandlerFilter> filters;
  std::optional<std::string> record;  // the name the block reads the event's record by
  const EventKindSpec* event = nullptr;
  uint64_t stmt = 0;  // index among the top-level statements
  uint32_t line = 0;
};

// One accepted `every` block.
struct ScriptTimer {
  uint64_t stmt = 0;
  double every_ms = 0;
  uint32_t line = 0;
  // The interval names variables or calls the folder cannot judge alone: the
  // typing passes decide it (a constant duration, else an error).
  bool interval_typed_later = false;
};

struct BlockTables {
  std::vector<ScriptHandler> handlers;
  std::vector<ScriptTimer> timers;
  std::optional<double> min_every_ms;
  bool uses_book_events = false;
  bool uses_order_events = false;
};

inline constexpr size_t kMaxHandlers = 16;
inline constexpr size_t kMaxTimers = 8;

// Checks the top-level `on`, `every` and `use` statements in source order and
// records the accepted blocks. The statements inside the blocks and the terms
// of `where` conditions are checked with the rest of the body.
BlockTables check_blocks(const SyntaxTree& tree, ScriptKind kind, DiagSink& out);

}  // namespace qx::script
