// Folding of the constants the whole-script checks need before expressions are
// typed: numbers, durations, true/false, na, colours, plain texts, the named
// colours and numbers, and arithmetic of them. Anything else (calls, members,
// look-backs, comparisons, names of variables) is `opaque`: the folder cannot
// tell, and the checks stay silent about it rather than guess.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "script/ast/ast.hpp"

namespace qx::script {

struct ConstValue {
  enum class Kind : uint8_t { Number, Duration, Bool, Text, Na, Color } kind = Kind::Number;
  double number = 0;   // Number, Duration (milliseconds), Bool (0 or 1)
  uint32_t color = 0;  // Color: red in the lowest byte
  std::string text;    // Text
};

struct Folded {
  std::optional<ConstValue> value;  // none: not a constant
  bool broken = false;              // the expression holds a part the parser already reported
  bool opaque = false;              // the expression holds a part this folder cannot judge
};

// Folds an expression without recursion. `assigned` holds the names the script
// assigns, which no longer mean the named constants they may shadow.
Folded fold_constant(const SyntaxTree& tree, ExprId root, const std::unordered_set<std::string>* assigned = nullptr);

// The names a script assigns anywhere (targets, loop variables, keeps, inputs, parameters).
std::unordered_set<std::string> assigned_names(const SyntaxTree& tree);

}  // namespace qx::script
