// The front end of the script compiler: text in, syntax tree and finished
// diagnostics out. It never fails as a call and never hangs: every problem,
// whatever the text, comes back as a diagnostic.
#pragma once

#include <string_view>
#include <vector>

#include "script/ast/ast.hpp"
#include "script/diag/diag.hpp"
#include "script/lex/token.hpp"
#include "script/sema/checker.hpp"

namespace qx::script {

struct FrontResult {
  TokenList tokens;
  SyntaxTree tree;
  CheckedScript checked;
  std::vector<Diagnostic> diagnostics;  // finished: sorted, de-duplicated, with lines and columns
  int32_t errors = 0;                   // every error recorded, kept or not
};

// Lexes, parses and checks one script.
FrontResult front_check(std::string_view text);

}  // namespace qx::script
