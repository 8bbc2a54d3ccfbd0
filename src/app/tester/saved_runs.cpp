#include "app/tester/saved_runs.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/tester/tester_links.hpp"
#include "core/json.hpp"

namespace qx::app {
namespace fs = std::filesystem;

namespace {

// The saved run's common values; `common` not an object reads as one without members.
void apply_common(NextRunInputs& settings, const core::JsonValue& common) {
  const auto member = [&](std::string_view k) {
    return common.is_object() ? core::json_object_get(common, k) : nullptr;
  };
  const core::JsonValue* d = member("direction");
  const int64_t dir = d && d->is_int() ? d->i : 0;
  settings.common.direction = uint8_t(dir < 1 ? 0 : dir > 3 ? 3 : dir);
  const core::JsonValue* sz = member("size");
  double size = 0.0;
  if (sz && sz->is_int()) size = double(sz->i);
  if (sz && sz->is_float()) size = sz->f;
  settings.common.size = std::isfinite(size) && size > 0 ? size : 0.0;
  const core::JsonValue* tr = member("trading");
  settings.common.allow_trading = tr && tr->is_bool() ? tr->b : true;
}

}  // namespace

void saved_settings_apply(NextRunInputs& settings, std::string_view text) {
  // Settings that do not read as an object change nothing. With a "common" member the
  // common values all come from the saved run: one it lacks gives that value's default,
  // never the value of an earlier run; without one they stay as they are.
  auto doc = core::json_parse(text);
  if (!doc || !doc->is_object()) return;
  const core::JsonValue* top = &*doc;
  if (const core::JsonValue* common = core::json_object_get(*top, "common")) apply_common(settings, *common);
  if (const core::JsonValue* c = core::json_object_get(*top, "candle_seconds")) {
    std::optional<int64_t> v;
    if (c->is_int()) v = c->i;
    if (c->is_float() && std::isfinite(c->f) && std::trunc(c->f) == c->f && std::fabs(c->f) <= 9.2e18)
      v = int64_t(c->f);
    if (v && *v >= 1) settings.candle_seconds = uint32_t(std::min<int64_t>(*v, 86'400));
  }
  if (const core::JsonValue* q = core::json_object_get(*top, "skip_quiet"); q && q->is_bool())
    settings.skip_quiet = q->b;
}

}  // namespace qx::app
