/*
 * Turns the manifest's `strategy` object into checked trading limits. Numbers pass through
 * value_form, which accepts a constant or an input reference, and then through a check or helper
 * that enforces their range. A missing strategy or unusable size yields a message for the user,
 * while other unreadable settings fall back to a default. The latency is read separately and needs
 * no valid size.
 */
#include "strat/params.hpp"

#include <cmath>

namespace qx::strat {
namespace {

using core::JsonValue;

std::optional<double> number(const JsonValue& v) {
  if (v.is_int()) return double(v.i);
  if (v.is_float()) return v.f;
  return std::nullopt;
}

// A number, {"const": n}, or {"input": i} with i below the number of inputs.
std::optional<double> value_form(const JsonValue* v, std::span<const double> inputs) {
  if (!v) return std::nullopt;
  if (auto n = number(*v)) return n;
  if (!v->is_object()) return std::nullopt;
  if (const JsonValue* c = core::json_object_get(*v, "const"))
    if (auto n = number(*c)) return n;
  // Also reached when `const` is present but holds no number. With 3 inputs the indices 0 to 2
  // resolve; 3 gives nothing.
  if (const JsonValue* in = core::json_object_get(*v, "input")) {
    auto i = core::json_as_i64(*in);
    if (i && *i >= 0 && uint64_t(*i) < inputs.size()) return inputs[size_t(*i)];
  }
  return std::nullopt;
}

const JsonValue* strategy_object(const JsonValue& manifest) {
  const JsonValue* s = core::json_object_get(manifest, "strategy");
  return s && s->is_object() && !s->obj.empty() ? s : nullptr;
}

std::string text_of(const JsonValue& s, std::string_view key) {
  const JsonValue* v = core::json_object_get(s, key);
  return v && v->is_string() ? v->s : std::string();
}

// A missing, negative, NaN or infinite cap becomes 0, which means no cap.
double non_negative(std::optional<double> v) {
  double x = v.value_or(0.0);
  return std::isfinite(x) && x > 0 ? x : 0.0;
}

// NaN and infinity become 0 and are then raised to `lo`. For stale_after_ms a missing value gives
// 10000, while 0.5 and infinity both give 1.
uint32_t clamped(std::optional<double> v, double dflt, double lo) {
  double x = v.value_or(dflt);
  if (!std::isfinite(x)) x = 0;
  x = std::fmin(std::fmax(x, lo), 4294967295.0);
  return uint32_t(x);
}

}  // namespace

std::expected<StrategyParams, std::string> strat_params_from_manifest(const JsonValue& manifest,
                                                                      std::span<const double> inputs) {
  if (!manifest.is_object() || !core::json_object_get(manifest, "strategy"))
    return std::unexpected("this script is not a strategy");
  // A `strategy` that is empty or no object passes the check above but is null here, so it ends in
  // the size message.
  const JsonValue* s = strategy_object(manifest);
  std::optional<double> size = s ? value_form(core::json_object_get(*s, "size"), inputs) : std::nullopt;
  // This return also covers a null `s`, whose size is empty; the dereferences below rely on it.
  if (!size || !std::isfinite(*size) || !(*size > 0))
    return std::unexpected(
        "this strategy has no positive `size` in its first line; give it one, for example `strategy \"My idea\" with "
        "size = 0.01`");
  StrategyParams p;
  p.size = *size;
  std::string allow = text_of(*s, "allow");
  p.allow = allow == "both" ? Allow::Both : allow == "short" ? Allow::Short : Allow::Long;
  std::string fault = text_of(*s, "on_fault");
  p.on_fault = fault == "cancel_all" ? OnFault::CancelAll : fault == "exit" ? OnFault::Exit : OnFault::KeepProtection;
  p.max_position = non_negative(value_form(core::json_object_get(*s, "max_position"), inputs));
  p.max_orders_per_minute = clamped(value_form(core::json_object_get(*s, "max_orders_per_minute"), inputs), 20, 0);
  p.max_loss_today = non_negative(value_form(core::json_object_get(*s, "max_loss_today"), inputs));
  p.on_stale = text_of(*s, "on_stale") == "exit" ? OnStale::Exit : OnStale::Keep;
  p.stale_after_ms = clamped(value_form(core::json_object_get(*s, "stale_after_ms"), inputs), 10000, 1);
  p.present = true;
  return p;
}

std::optional<int64_t> strat_manifest_latency_us(const JsonValue& manifest, std::span<const double> inputs) {
  if (!manifest.is_object()) return std::nullopt;
  const JsonValue* s = strategy_object(manifest);
  if (!s) return std::nullopt;
  auto x = value_form(core::json_object_get(*s, "latency_us"), inputs);
  if (!x || !std::isfinite(*x) || *x < 0 || *x >= 1e12) return std::nullopt;
  // Microseconds to nanoseconds: 1.5 gives 1500. The 1e12 bound above keeps the product well
  // inside int64_t.
  return int64_t(std::round(*x * 1000.0));
}

}  // namespace qx::strat
