// What the checker knows of every expression after typing: its kind, unit,
// level and folded constant, and where the value was read from. The lowering
// reads these records from the checked script's body tables, so they are plain
// data: no pointers into the checker, texts shared and bounded in size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script/ast/ast.hpp"
#include "script/sema/tables/tables.hpp"

namespace qx::script {

// The measure of a number; `Unknown` takes the unit of whatever it meets.
enum class Unit : uint8_t {
  None = 0,
  Price = 1,
  Distance = 2,
  Volume = 3,
  Count = 4,
  Oscillator = 5,
  Ratio = 6,
  Time = 7,
  Duration = 8,
  Percent = 9,
  Money = 10,
  Unknown = 11,
};

// How often a value can change while the script runs.
inline constexpr uint8_t kLevelConstant = 0;
inline constexpr uint8_t kLevelPerScript = 1;  // the same on every bar (an input)
inline constexpr uint8_t kLevelPerBar = 2;

// Longest text a join with + folds to; a longer joined text is simply not
// constant (a doubling chain of 40 assignments would otherwise fold a terabyte).
inline constexpr size_t kMaxFoldedText = 4096;

// A value known while checking.
struct ExprConst {
  enum class Kind : uint8_t { Number = 0, Bool = 1, Color = 2, Text = 3, Option = 4 } kind = Kind::Number;
  uint8_t option = 0;                       // Option: the value within its family
  uint32_t color = 0;                       // Color: red in the lowest byte, alpha in the highest
  double number = 0;                        // Number; Bool as 0 or 1
  std::shared_ptr<const std::string> text;  // Text, shared between copies

  static ExprConst of_number(double v) { return ExprConst{Kind::Number, 0, 0, v, nullptr}; }
  static ExprConst of_bool(bool v) { return ExprConst{Kind::Bool, 0, 0, v ? 1.0 : 0.0, nullptr}; }
  static ExprConst of_color(uint32_t c) { return ExprConst{Kind::Color, 0, c, 0, nullptr}; }
  static ExprConst of_option(uint8_t v) { return ExprConst{Kind::Option, v, 0, 0, nullptr}; }
  static ExprConst of_text(std::string s) {
    return ExprConst{Kind::Text, 0, 0, 0, std::make_shared<const std::string>(std::move(s))};
  }
  // The number a number or true/false constant stands for.
  std::optional<double> as_number() const {
    if (kind == Kind::Number || kind == Kind::Bool) return number;
    return std::nullopt;
  }
};

// Where a value was read from.
enum class OriginKind : uint8_t {
  Computed = 0,
  Variable = 1,       // index: the variable number
  Input = 2,          // index: the input slot
  BarValue = 3,       // index: the row of the bar-value table
  NamedConstant = 4,  // index: the row of the named-constant table
  EventField = 5,     // index: the field's slot; marker and compare for a derived test field
  IndicatorCall = 6,  // index: the indicator call
  OrderTag = 8,
  LookBack = 11,  // index: the history slot
};

struct ValueOrigin {
  OriginKind kind = OriginKind::Computed;
  uint32_t index = 0;
  uint64_t marker = 0;  // EventField: non-zero for a derived true/false entry
  double compare = 0;   // EventField: the compared value of a derived entry
};

// One value of a `Several` result.
struct ElementType {
  ValueKind kind = ValueKind::Unknown;
  uint8_t sub = 0;
  Unit unit = Unit::None;
};

// The result of typing one expression.
struct ExprInfo {
  std::vector<ElementType> elements;  // only for kind Several
  std::optional<ExprConst> constant;
  ValueOrigin origin;
  ValueKind kind = ValueKind::Unknown;
  uint8_t sub = 0;
  uint8_t level = kLevelPerBar;
  Unit unit = Unit::None;

  // The result of an expression in which an error was found; no later check
  // reports anything about it.
  static ExprInfo error() { return ExprInfo{}; }
  static ExprInfo of(ValueKind k, uint8_t level, Unit u = Unit::None) {
    ExprInfo x;
    x.kind = k;
    x.level = level;
    x.unit = u;
    return x;
  }
};

// Where the body being checked runs.
enum class BlockKind : uint8_t { Bar = 0, On = 1, Every = 2, ScriptLevel = 3 };
enum class LocalScope : uint8_t { None = 0, Def = 1, EventBlock = 2 };

// The checking context, handed down by value.
struct CheckContext {
  BlockKind block = BlockKind::Bar;
  uint32_t block_index = 0;  // the `on` or `every` block
  LocalScope local = LocalScope::None;
  uint32_t local_index = 0;          // the def number or the block's scope id
  uint32_t scope_key = 0xFFFFFFFFu;  // the top-level statement of the enclosing def or block; all ones at script level
  uint32_t body = 0;                 // the body table that receives the results
  uint32_t statement = 0;            // ordinal of the top-level statement of the bar body or block being checked
  int32_t on_record = -1;            // the `on` block whose record name is bound (-1: none)
  uint16_t loops = 0, loop_depth = 0;
  uint16_t branches = 0, branch_depth = 0;
  bool in_def = false;
  // A def body checked where it is written rather than for a call: its
  // messages count, but nothing is recorded for the lowering.
  bool def_definition = false;
  bool loop_call = false;  // reached from inside a loop through a def call
  bool percent_allowed = false;
  bool in_where = false;
  bool in_conditional = false;
  bool position_guard = false;
  // Inside a def expansion: the span of the outermost def call that led here.
  std::optional<Span> outer_def_call;
};

// The typing results of one scope: scope 0, the script body (bar body, `on`
// and `every` blocks), covers the whole expression arena; the instance of a
// def expanded at one call covers the def's range of expressions.
struct BodyInfo {
  uint32_t first = 0;              // expression id of the first slot
  std::vector<ExprInfo> info;      // one per expression id from `first`
  std::vector<uint32_t> params;    // a def instance: the variables of its parameters
  uint32_t parent = 0;             // the scope of the call
  int32_t def = -1;                // the def a def instance expands (-1 for the script body and for an
                                   // expansion met where a def is written, which is never lowered)
  uint32_t depth = 0;              // def nesting depth, 0 for the script body
  bool uses_state = false;         // calls an indicator function, directly or through defs
  bool draws_or_trades = false;    // draws, writes output or places orders
  bool returns = false;            // a return with values was met
  std::vector<ElementType> shape;  // the merged shape of the def's returns
};

// "a number", "true/false", ... as in messages.
inline std::string_view describe(const ExprInfo& x) {
  return kind_name(x.kind, x.sub);
}
inline std::string_view describe_unit(Unit u) {
  return unit_name(static_cast<uint8_t>(u));
}

}  // namespace qx::script
