// The syntax tree of one script: statements as nested lists, expressions flat in
// one arena referred to by id. A child is always created before its parent, so
// every child id is smaller than its parent's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::script {

using ExprId = uint32_t;

// Byte offsets into the script text, end exclusive.
struct Span {
  uint32_t start = 0;
  uint32_t end = 0;
};

enum class ExprKind : uint8_t {
  Number,
  Duration,
  Text,
  Color,
  Bool,
  Na,
  Name,
  Arith,
  Compare,
  And,
  Or,
  Not,
  Neg,
  Pos,
  Pow,
  Cond,
  Call,
  Index,
  Member,
  WithUnit,
  Tuple,
  List,
  Error,
};

enum class ArithOp : uint8_t { Add = 0, Sub = 1, Mul = 2, Div = 3, Rem = 4 };
enum class CompareOp : uint8_t { Eq = 0, Ne = 1, Lt = 2, Le = 3, Gt = 4, Ge = 5 };
enum class PriceUnit : uint8_t { Ticks = 0, Points = 1, Percent = 2 };
enum class ScriptKind : uint8_t { Indicator = 0, Strategy = 1 };

// A piece of a text literal: its characters, or an interpolated value.
struct TextPart {
  bool is_value = false;
  std::string literal;              // when !is_value
  ExprId value = 0;                 // when is_value
  std::optional<uint8_t> decimals;  // 0..10, from {close:2}
};

struct CallArg {
  std::optional<std::string> name;
  Span name_span;
  ExprId value = 0;
};

// One expression node; which fields are used depends on the kind.
struct Expr {
  ExprKind kind = ExprKind::Error;
  Span span;
  double number = 0;                  // Number, Duration (milliseconds)
  uint32_t color = 0;                 // Color
  bool boolean = false;               // Bool
  PriceUnit unit = PriceUnit::Ticks;  // WithUnit
  std::string name;                   // Name, Member
  Span name_span;                     // Member
  // Not/Neg/Pos: a = operand. Pow: a = base, b = exponent. Cond: a = cond,
  // b = then, c = otherwise. Call: a = callee. Index: a = object, b = index.
  // Member: a = object. WithUnit: a = value.
  ExprId a = 0, b = 0, c = 0;
  std::vector<ExprId> list;     // Arith/Compare/And/Or operands, Tuple/List elements
  std::vector<uint8_t> ops;     // ArithOp or CompareOp codes, one fewer than operands
  std::vector<CallArg> args;    // Call
  std::vector<TextPart> parts;  // Text
};

struct ScriptHeader {
  ScriptKind kind = ScriptKind::Indicator;
  ExprId name = 0;
  struct Option {
    std::string key;
    Span key_span;
    ExprId value = 0;
  };
  std::vector<Option> options;
  Span span;
};

enum class StmtKind : uint8_t {
  Assign,
  CompoundAssign,
  ExprStmt,
  Return,
  Break,
  Continue,
  Pass,
  If,
  For,
  While,
  Input,
  Keep,
  Def,
  On,
  Every,
  Use,
  HeaderStmt,
  Invalid,
};

struct Stmt;

struct NameRef {
  std::string name;
  Span span;
};

struct IfBranch {
  ExprId cond = 0;
  std::vector<Stmt> body;
};

struct InputOption {
  std::string key;
  Span key_span;
  ExprId value = 0;
};

struct Param {
  std::string name;
  Span span;
  std::optional<ExprId> default_value;
};

// One statement; which fields are used depends on the kind.
struct Stmt {
  StmtKind kind = StmtKind::Invalid;
  Span span;
  uint32_t line = 0;
  std::vector<NameRef> targets;  // Assign
  std::vector<ExprId> values;    // Assign values, Return values, For range(...) arguments
  std::string name;              // CompoundAssign, For variable, Input, Keep, Def, On event
  Span name_span;
  ArithOp op = ArithOp::Add;  // CompoundAssign
  // CompoundAssign value, ExprStmt expression, While condition, Input default,
  // Keep value, Every interval, Use path, inline Def body, For's iterated expression.
  ExprId value = 0;
  std::vector<IfBranch> branches;  // If
  std::optional<std::vector<Stmt>> else_body;
  bool for_range = false;                 // For: range(...) or any other expression
  std::vector<Stmt> body;                 // For, While, block Def, On, Every
  std::optional<ExprId> label;            // Input
  std::vector<InputOption> options;       // Input
  std::vector<Param> params;              // Def
  bool def_inline = false;                // Def: `= expression` form
  uint32_t expr_start = 0, expr_end = 0;  // Def: arena ids of defaults and body
  std::optional<NameRef> binding;         // On
  std::optional<ExprId> filter;           // On
  std::optional<ScriptHeader> header;     // HeaderStmt
};

struct SyntaxTree {
  std::optional<ScriptHeader> header;  // absent when the first line is not a header
  std::vector<Stmt> body;
  std::vector<Expr> exprs;
};

// Renders a tree as indented text of its structure without spans, so that two
// parses of equivalent texts compare equal. Expressions nested deeper than
// 512 levels (long call or member chains) are cut short with "…".
std::string dump_tree(const SyntaxTree& tree);
// Renders a tree back to script text that parses to the same structure.
std::string print_script(const SyntaxTree& tree);

}  // namespace qx::script
