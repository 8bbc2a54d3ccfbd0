#include "app/tester/saved_runs.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/tester/tester_links.hpp"
#include "core/json.hpp"

namespace qx::app {
namespace fs = std::filesystem;

void saved_settings_apply(NextRunInputs& settings, std::string_view text) {
  auto doc = core::json_parse(text);
  if (!doc || !doc->is_object()) return;
  if (const core::JsonValue* common = core::json_object_get(*doc, "common")) {
    const core::JsonValue* d = common->is_object() ? core::json_object_get(*common, "direction") : nullptr;
    int64_t dir = 0;
    if (d && d->is_int()) dir = d->i;
    settings.common.direction = uint8_t(dir < 1 ? 0 : dir > 3 ? 3 : dir);
    const core::JsonValue* sz = common->is_object() ? core::json_object_get(*common, "size") : nullptr;
    double size = 0.0;
    if (sz && sz->is_int()) size = double(sz->i);
    if (sz && sz->is_float()) size = sz->f;
    settings.common.size = std::isfinite(size) && size > 0 ? size : 0.0;
    const core::JsonValue* tr = common->is_object() ? core::json_object_get(*common, "trading") : nullptr;
    settings.common.allow_trading = tr && tr->is_bool() ? tr->b : true;
  }
  if (const core::JsonValue* c = core::json_object_get(*doc, "candle_seconds")) {
    std::optional<int64_t> v;
    if (c->is_int()) v = c->i;
    if (c->is_float() && std::isfinite(c->f) && std::trunc(c->f) == c->f && std::fabs(c->f) <= 9.2e18)
      v = int64_t(c->f);
    if (v && *v >= 1) settings.candle_seconds = uint32_t(std::min<int64_t>(*v, 86'400));
  }
  if (const core::JsonValue* q = core::json_object_get(*doc, "skip_quiet"); q && q->is_bool())
    settings.skip_quiet = q->b;
}

}  // namespace qx::app
