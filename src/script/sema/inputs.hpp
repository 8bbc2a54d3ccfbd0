// The script's inputs: `input NAME = default, "Label", key = value, ...`, each
// checked key by key into the record the inputs form and the manifest read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "script/ast/ast.hpp"
#include "script/diag/diag.hpp"
#include "script/sema/fold.hpp"

namespace qx::script {

enum class InputKind : uint8_t { Number, Bool, Color, Duration, Source, Text };

struct ScriptInput {
  std::optional<double> min, max, step;
  std::string name;
  std::string label;  // the name when no label is written
  std::optional<std::string> group, help;
  InputKind kind = InputKind::Number;
  std::vector<std::string> options;  // the choices of a text input
  // Number and Duration (milliseconds): the value; Bool: 0 or 1; Color: the
  // colour word; Text: the index among the options; Source: the source index.
  double default_value = 0;
  Span name_span;
  uint32_t line = 0;
  uint8_t unit = 0;
};

// The bar series an input may default to, in source-index order.
inline constexpr std::string_view kInputSources[] = {"open",  "high",   "low",   "close",      "hl2",        "hlc3",
                                                     "ohlc4", "volume", "delta", "buy_volume", "sell_volume"};

// What typing made of one value of a declaration: whether it reported a mistake
// inside it (the declaration's own checks then stay silent on it), and the constant
// it folds to, none when it is not one.
struct TypedValue {
  bool failed = false;
  std::optional<ConstValue> value;
};

// Types one value of an input's declaration or of the header, reporting what typing
// finds (such as an unknown name).
using InputValueTyper = std::function<TypedValue(ExprId)>;

// Checks every registered input once, in declaration order. Without a typer the
// values are only folded.
std::vector<ScriptInput> check_inputs(const SyntaxTree& tree, const std::unordered_map<std::string, uint16_t>& slots,
                                      const std::unordered_set<std::string>& assigned, DiagSink& out,
                                      const InputValueTyper& type_value = {});

}  // namespace qx::script
