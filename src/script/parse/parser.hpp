// The parser: tokens of one script into its syntax tree, with recovery after
// every syntax error (a failed statement stays as `Invalid`, a failed expression
// as `Error`) and a nesting limit that keeps recursion bounded.
#pragma once

#include <string_view>

#include "script/ast/ast.hpp"
#include "script/diag/diag.hpp"
#include "script/lex/token.hpp"

namespace qx::script {

// Deepest nesting of brackets, prefix operators, conditionals and interpolations.
inline constexpr uint32_t kMaxNesting = 128;

// Applies the first-line rule, parses the header line and then every statement.
SyntaxTree parse_script(std::string_view text, const TokenList& tokens, DiagSink& sink);

}  // namespace qx::script
