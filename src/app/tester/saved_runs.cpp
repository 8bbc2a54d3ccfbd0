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
// Path order by components, "/" and "\" alike.
bool path_less(std::string_view a, std::string_view b) {
  auto split = [](std::string_view p) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i <= p.size()) {
      size_t j = i;
      while (j < p.size() && p[j] != '/' && p[j] != '\\') ++j;
      if (j > i) out.push_back(p.substr(i, j - i));
      i = j + 1;
    }
    return out;
  };
  const auto ca = split(a), cb = split(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}
}  // namespace

bool saved_run_before(const RunListRow& a, const RunListRow& b) {
  if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
  return path_less(b.folder, a.folder);
}

std::vector<RunListRow> saved_runs_scan(const std::string& folder) {
  std::vector<RunListRow> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    const std::string name = p.filename().string();
    if (name.empty() || name.front() == '.') continue;
    // A link to a folder does not count: a run folder is always a real one.
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec || !fs::is_directory(st)) continue;
    auto json = run_json_read(p.string());
    if (!json) continue;
    out.push_back(run_list_row_from_json(p.string(), *json));
  }
  std::sort(out.begin(), out.end(), saved_run_before);
  return out;
}

bool saved_runs_refresh(SavedRunsState& s, std::atomic<bool>& runs_changed, const std::string& folder, uint64_t frame) {
  if (runs_changed.exchange(false)) s.dirty = true;
  if ((s.last_drawn_frame && *s.last_drawn_frame + 1 < frame) || !s.folder)
    s.dirty = true;
  else if (*s.folder != folder)
    s.dirty = true;
  s.last_drawn_frame = frame;
  if (!s.dirty) return false;
  s.runs = saved_runs_scan(folder);
  s.folder = folder;
  s.dirty = false;
  auto listed = [&](const std::string& f) {
    return std::any_of(s.runs.begin(), s.runs.end(),
                       [&](const RunListRow& r) { return tester_paths_equal(r.folder, f); });
  };
  std::erase_if(s.compare, [&](const std::string& f) { return !listed(f); });
  if (s.detail_folder && !listed(*s.detail_folder)) s.detail_folder.reset();
  if (s.compare.size() < 2) s.compare_ready = false;
  return true;
}

void saved_settings_apply(TesterRunSettings& settings, std::string_view text) {
  auto doc = core::json_parse(text);
  if (!doc || !doc->is_object()) return;
  if (const core::JsonValue* common = core::json_object_get(*doc, "common")) {
    const core::JsonValue* d = common->is_object() ? core::json_object_get(*common, "direction") : nullptr;
    int64_t dir = 0;
    if (d && d->is_int()) dir = d->i;
    settings.direction = uint8_t(dir < 1 ? 0 : dir > 3 ? 3 : dir);
    const core::JsonValue* sz = common->is_object() ? core::json_object_get(*common, "size") : nullptr;
    double size = 0.0;
    if (sz && sz->is_int()) size = double(sz->i);
    if (sz && sz->is_float()) size = sz->f;
    settings.size = std::isfinite(size) && size > 0 ? size : 0.0;
    const core::JsonValue* tr = common->is_object() ? core::json_object_get(*common, "trading") : nullptr;
    settings.trading = tr && tr->is_bool() ? tr->b : true;
  }
  if (const core::JsonValue* c = core::json_object_get(*doc, "candle_seconds")) {
    std::optional<int64_t> v;
    if (c->is_int()) v = c->i;
    if (c->is_float() && std::isfinite(c->f) && std::trunc(c->f) == c->f && std::fabs(c->f) <= 9.2e18)
      v = int64_t(c->f);
    if (v && *v >= 1) settings.candle_seconds = int32_t(std::min<int64_t>(*v, 86'400));
  }
  if (const core::JsonValue* q = core::json_object_get(*doc, "skip_quiet"); q && q->is_bool())
    settings.skip_quiet = q->b;
}

}  // namespace qx::app
