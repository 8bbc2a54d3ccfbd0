// Folding of the constants the whole-script checks need before expressions are
// typed: numbers, durations, true/false, na and plain texts, and arithmetic of
// them. What it cannot fold is not a constant to these checks.
#pragma once

#include <optional>
#include <string>

#include "script/ast/ast.hpp"

namespace qx::script {

struct ConstValue {
  enum class Kind : uint8_t { Number, Duration, Bool, Text, Na } kind = Kind::Number;
  double number = 0;  // Number, Duration (milliseconds), Bool (0 or 1)
  std::string text;   // Text
};

struct Folded {
  std::optional<ConstValue> value;  // none: not a constant
  bool broken = false;              // the expression holds a part the parser already reported
};

// Folds an expression without recursion.
Folded fold_constant(const SyntaxTree& tree, ExprId root);

}  // namespace qx::script
