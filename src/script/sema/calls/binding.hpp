// Argument binding of builtin calls and the small pure helpers the call checks
// share: parameter lists, names from other script styles, clock times,
// importance words and duration texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "script/ast/ast.hpp"
#include "script/diag/diag.hpp"
#include "script/kernels/kernel_table.hpp"
#include "script/sema/tables/tables.hpp"

namespace qx::script {

// A parameter list: names in call order and how many leading ones must be given.
struct ParamList {
  std::span<const std::string_view> names;
  uint32_t required = 0;
};

// Parameters of the math, colour, text, time, drawing, output and order calls;
// `log_text` is the output form of `log`. Any other name: empty.
ParamList builtin_params(std::string_view name);
// Parameters of the order-flow feature calls (book., recent., footprint., session.).
ParamList feature_params(std::string_view call_name);

// The name this language uses for a name from another script style
// (crossover → crosses_above), or none.
std::optional<std::string_view> foreign_name(std::string_view name);
// The candidate nearest to `name` within `bound` edits; a tie goes to the name
// that sorts first by bytes. None when no candidate is close enough.
std::optional<std::string_view> nearest_name(std::string_view name, std::span<const std::string_view> candidates,
                                             uint32_t bound);

struct ArgSlot {
  bool given = false;
  ExprId value = 0;
};

struct BoundArgs {
  std::vector<ArgSlot> slots;  // one per parameter, in parameter order
  std::vector<ExprId> extra;   // values that were not bound, in call order
  bool ok = true;              // no message was reported
};

// Binds plain and named arguments to parameters, reporting surplus, misplaced,
// repeated, unknown and missing arguments (E018) with a suggestion where one is
// close. `kernel` is the indicator's parameter list, which only shapes the
// missing-argument message ("a length").
BoundArgs bind_call_args(DiagSink& sink, const std::vector<Expr>& exprs, std::string_view fn, Span call_span,
                         ParamList params, const std::vector<CallArg>& args, const KernelSpec* kernel = nullptr);

// The bound value of a parameter, or none when it was not given.
std::optional<ExprId> bound_arg(const BoundArgs& b, ParamList params, std::string_view name);

// A number as plain decimals, without an exponent ("30000", "0.5", "-6").
std::string plain_number(double v);
// A number the way the language writes one: na for not-a-number, zero without a
// sign, plain decimals without an exponent.
std::string language_number(double v);

// "10d", "5s", "250ms": whole days or seconds where exact, else milliseconds.
std::string format_duration_ms(double ms);

// What a feature-call argument must be.
enum class FeatureArgKind : uint8_t { DurationMs = 0, PerPriceWindow = 1, WholeNumber = 2, Size = 3, TickCount = 4 };
struct FeatureArgRule {
  FeatureArgKind kind;
  double min = 0;
  double max = 0;
};
// The range text of a rule for a parameter of a function.
std::string feature_rule_text(std::string_view param, std::string_view fn, const FeatureArgRule& rule);

// Minutes after midnight of "H:MM" (blanks around it allowed, 24:00 is 1440), or none.
std::optional<uint32_t> parse_clock_time(std::string_view text);
struct TimeRange {
  uint32_t start, end;  // minutes after midnight
};
// "13:30-20:00" (each side trimmed), or none.
std::optional<TimeRange> parse_time_range(std::string_view text);
// low 1, medium 2, high 3.
std::optional<uint8_t> importance_level(std::string_view word);

// The merged kind of value_or's value and fallback, or none on a mismatch.
std::optional<ValueKind> unify_fallback_type(ValueKind value, uint8_t value_sub, ValueKind fallback,
                                             uint8_t fallback_sub);

}  // namespace qx::script
