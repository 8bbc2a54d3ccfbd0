#pragma once
// Checks lowered IR functions before any module byte is written, and encodes one
// function body as the code section stores it. A function that fails the check is
// a fault of the compiler, not of the script: the compile stops with one internal
// diagnostic. Expression trees are walked with explicit stacks, so a script summing
// thousands of terms neither overflows the stack here nor in the writer; statement
// nesting is refused past `kIrMaxNesting`.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/ir/ir.hpp"

namespace qx::script {

// One open `If` (no id), `Block` or `Loop` (its label id); innermost last.
using IrLabelStack = std::vector<std::optional<std::uint32_t>>;

// Deepest nesting of `If`, `Block` and `Loop` the checker accepts.
inline constexpr std::size_t kIrMaxNesting = 1000;

// The diagnostic a failed check becomes.
inline constexpr std::string_view kInternalFailureCode = "E999";
// "the compiler failed on this script (internal: {message})".
std::string internal_failure_text(std::string_view message);

// The WebAssembly value type byte (0x7F, 0x7E, 0x7C; 0x40, the empty block type, for none).
std::uint8_t wasm_value_type(ValType t);
// Appends a function type entry (0x60, parameters, at most one result).
void write_func_type(std::vector<std::uint8_t>& out, const std::vector<ValType>& params, ValType result);
// "I32", "I64", "F64", "(no value)".
std::string_view ir_type_name(ValType t);
// Debug form of an expression, e.g. "Bin(FAdd, Get(0), F(0.5))".
std::string ir_expr_text(const IrExpr& e);

std::expected<ValType, std::string> expr_type(const IrModule& m, const IrFunction& f, const IrExpr& e);
std::expected<void, std::string> expect_type(const IrModule& m, const IrFunction& f, const IrExpr& e, ValType want,
                                             std::string_view context);
std::expected<void, std::string> validate_statements(const IrModule& m, const IrFunction& f, IrLabelStack& labels,
                                                     const std::vector<IrInst>& statements);
// Message "{name}: {fault}" for the first fault of `f`.
std::expected<void, std::string> validate_function(const IrModule& m, const IrFunction& f);

// Locals declaration, code and final `end` of `f` (ready-made bytes unchanged). In
// hashing mode source lines are written as 0, so the hash ignores line moves.
std::vector<std::uint8_t> write_function_body(const IrModule& m, const IrFunction& f, bool hashing = false);

}  // namespace qx::script
