// Keep variables changed both per bar and in event blocks: the per-bar change
// undoes what the events counted, so the script is told to reset the variable
// in `on bar_open` instead, with the edit that does it where that is safe.
#pragma once

#include <string_view>

#include "script/ast/ast.hpp"
#include "script/diag/diag.hpp"
#include "script/sema/checker.hpp"

namespace qx::script {

void check_keep_changes(std::string_view text, const SyntaxTree& tree, const CheckedScript& cs, DiagSink& out);

}  // namespace qx::script
