#pragma once
// Number members as the broker's readers take them.
#include <cmath>
#include <optional>

#include "core/json.hpp"

namespace qx::feed_schwab::detail {

// An integer or a float member as a float, when finite; none for anything else.
inline std::optional<double> json_finite(const core::JsonValue* v) {
  if (!v) return std::nullopt;
  double d = 0;
  if (v->is_int())
    d = static_cast<double>(v->i);
  else if (v->is_float())
    d = v->f;
  else
    return std::nullopt;
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace qx::feed_schwab::detail
