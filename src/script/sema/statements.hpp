// The statement rules that need no types: `break` and `continue` belong in a
// loop, `return` in a def, and a colour alone on a line is almost always a
// comment written with `#`.
#pragma once

#include <string_view>

#include "script/ast/ast.hpp"
#include "script/diag/diag.hpp"

namespace qx::script {

// Walks the bar body, each def body and each `on`/`every` body.
void check_statement_rules(std::string_view text, const SyntaxTree& tree, DiagSink& out);

}  // namespace qx::script
