// The checker's entry: declares the script's inputs, keep variables and defs
// and checks the whole-script rules that need no types. Its result is the
// start of the checked script the lowering reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/ast/ast.hpp"
#include "script/diag/diag.hpp"
#include "script/sema/blocks.hpp"
#include "script/sema/header.hpp"

namespace qx::script {

// Scope kinds of variables: the bar body, top-level keep, a def expansion, an
// `on`/`every` block, loop items.
enum class ScopeKind : uint32_t { Bar = 0, Keep = 1, DefInstance = 2, Block = 3, LoopItem = 4 };

struct ScriptVar {
  std::string name;
  ScopeKind scope_kind = ScopeKind::Bar;
  uint32_t scope_id = 0;  // part of the identity only for def instances and blocks
  Span name_span;
};

struct ScriptDef {
  std::string name;
  std::vector<Param> params;
  uint64_t stmt = 0;  // index in the top-level statement list
  uint32_t expr_start = 0, expr_end = 0;
};

struct CheckedScript {
  ScriptKind kind = ScriptKind::Indicator;
  std::unordered_map<std::string, uint16_t> input_slots;  // input name to its index (at most 64)
  std::vector<ScriptVar> vars;
  std::vector<uint32_t> keep_list;  // variable numbers of the top-level keeps, in source order
  std::vector<ScriptDef> defs;
  std::vector<uint64_t> body_order;  // top-level statements of the per-bar body
  std::vector<ScriptInput> inputs;   // one per checked input, in slot order
  BlockTables blocks;                // `on` and `every` blocks
  HeaderInfo header;                 // name, options, lookback and update mode
};

inline constexpr size_t kMaxInputs = 64;

// Checks a parsed script, reporting into the compile's sink. Never fails.
CheckedScript check_script(std::string_view text, const SyntaxTree& tree, DiagSink& sink);

}  // namespace qx::script
