#include "app/chart/chart_looks.hpp"

#include <mutex>

#include "app/start/folders.hpp"
#include "core/json.hpp"
#include "sdk/docs/keys.hpp"
#include "shell/file_write.hpp"

namespace qx::app {
namespace {

std::mutex g_looks_lock;
ChartLooks g_looks;

std::string_view trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The first `n` characters of UTF-8 text (continuation bytes stay with their character).
std::string first_chars(std::string_view s, size_t n) {
  size_t at = 0, chars = 0;
  while (at < s.size()) {
    if ((uint8_t(s[at]) & 0xC0) != 0x80 && chars++ == n) break;
    ++at;
  }
  return std::string(s.substr(0, at));
}

}  // namespace

ChartLooks chart_looks_from_text(std::string_view text) {
  ChartLooks out;
  auto parsed = core::json_parse(text);
  if (!parsed || !parsed->is_object()) return out;
  if (const core::JsonValue* mine = core::json_object_get(*parsed, "mine"); mine && mine->is_array()) {
    for (const core::JsonValue& e : mine->arr) {
      if (out.mine.size() >= kMaxSavedLooks) break;
      if (!e.is_object()) continue;
      const core::JsonValue* name = core::json_object_get(e, "name");
      const core::JsonValue* look = core::json_object_get(e, "look");
      if (!name || !name->is_string() || !look) continue;
      SavedLook s;
      if (!scene::read_candle_appearance(s.look, *look)) continue;
      s.name = first_chars(trimmed(name->s), kMaxLookNameChars);
      out.mine.push_back(std::move(s));
    }
  }
  if (const core::JsonValue* recent = core::json_object_get(*parsed, "recent"); recent && recent->is_array()) {
    for (const core::JsonValue& e : recent->arr) {
      if (out.recent.size() >= kMaxRecentColors) break;
      if (!e.is_string()) continue;
      const std::string_view t = trimmed(e.s);
      if (t.size() != 7) continue;  // "#RRGGBB" only
      if (auto c = sdk::parse_color_hex(t)) out.recent.push_back(*c);
    }
  }
  return out;
}

ChartLooks chart_looks_current() {
  std::lock_guard lock(g_looks_lock);
  return g_looks;
}

void chart_looks_replace(ChartLooks looks) {
  std::lock_guard lock(g_looks_lock);
  g_looks = std::move(looks);
}

void load_chart_looks(const std::string& data_folder) {
  auto text = shell::read_whole_file(join_path(data_folder, "chart_looks.json"));
  chart_looks_replace(text ? chart_looks_from_text(*text) : ChartLooks{});
}

}  // namespace qx::app
