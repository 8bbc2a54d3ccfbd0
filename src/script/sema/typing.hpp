// The typing passes of the checker: every expression of the script body gets a
// kind, a unit, a level and a folded constant, variables get the kinds of what
// is stored in them, and kind and unit mistakes are reported (E017, E019,
// E020 and the name rules). Silent passes repeat until no variable's kind or
// unit changes (at most five), then one pass reports.
#pragma once

#include <string_view>

#include "script/ast/ast.hpp"
#include "script/diag/diag.hpp"
#include "script/sema/checker.hpp"
#include "script/sema/types.hpp"

namespace qx::script {

inline constexpr uint32_t kMaxPasses = 6;
inline constexpr size_t kMaxSequenceLoops = 16;
// Scope ids of event-block locals: `on` block n is n, `every` block n is
// 8192 + n; a block refused by the block checks is not typed.
inline constexpr uint32_t kEveryScopeBase = 8192;
// Def expansion limits: nesting depth, scopes in one pass, and the source
// bytes of all expanded def bodies together.
inline constexpr uint32_t kMaxDefDepth = 64;
inline constexpr size_t kMaxScopes = 4095;
inline constexpr uint64_t kMaxExpansionBytes = 200000;
// Locals of a def checked where it is written (not for a call) live in
// scopes from here on, apart from the instance scopes of calls.
inline constexpr uint32_t kDefinitionScopeBase = 0x80000000u;

// Runs the passes over a script whose declarations are in `cs`, filling its
// typing tables and variables; the reporting pass's messages go to `out`.
void run_typing_passes(std::string_view text, const SyntaxTree& tree, CheckedScript& cs, DiagSink& out);

// The unit of `l op r`, for arithmetic and compound assignments.
Unit arith_unit(ArithOp op, Unit l, Unit r);

}  // namespace qx::script
