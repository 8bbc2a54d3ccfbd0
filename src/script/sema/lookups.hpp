// Small lookups the checks share: which event field an already typed
// expression reads, and the remainder computed exactly as a running script
// computes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "script/abi/events.hpp"
#include "script/sema/types.hpp"

namespace qx::script {

// The event field (or order tag) an expression reads, for `where` filters.
struct FieldRef {
  uint64_t marker = 0;  // non-zero for a derived true/false field
  double compare = 0;
  std::string_view name;
  ValueKind kind = ValueKind::Number;
  uint8_t sub = 0;
  Unit unit = Unit::None;
  bool is_order_tag = false;
};

// `info` is the typing result of the expression in its body.
std::optional<FieldRef> event_field_of_expr(RecordKind record, const ExprInfo& info);

// The remainder a % b by the runtime library's own routine, run while
// checking, so a folded constant is bit for bit what the script computes.
// NaN when the routine cannot run.
double eval_runtime_remainder(double a, double b);

// Calls with constant arguments folded by the runtime library's own
// routines: round(x, d), rgb(r, g, b, opacity), fade(color, t) and
// mix(c1, c2, t). A routine that cannot run gives NaN (round) or 0 (colours).
double fold_rt_round(double x, double d);
uint32_t fold_rt_rgb(double r, double g, double b, double opacity);
uint32_t fold_rt_fade(uint32_t color, double t);
uint32_t fold_rt_mix(uint32_t c1, uint32_t c2, double t);

}  // namespace qx::script
