/*
 * Keeps one in-memory set of saved chart looks and recent colours, and converts it to and from the
 * JSON text of chart_looks.json. Loading fixes the path that later edits are written to. Edits go
 * through one helper, which changes the set and renders the new file text under the lock, then
 * queues that text for writing.
 */
#include "app/chart/chart_looks.hpp"

#include <cstdio>
#include <mutex>

#include "app/settings/row_model.hpp"
#include "app/start/folders.hpp"
#include "core/json.hpp"
#include "core/trim.hpp"
#include "core/utf8.hpp"
#include "shell/file_write.hpp"

namespace qx::app {
namespace {

std::mutex g_looks_lock;
ChartLooks g_looks;
std::string g_looks_path;      // chart_looks.json of the folder last loaded; empty before
bool g_looks_changed = false;  // changed by this process since it was loaded

}  // namespace

// Text that does not parse to an object gives empty looks, while a bad entry inside a list is
// skipped alone and the rest still load.
ChartLooks chart_looks_from_text(std::string_view text) {
  ChartLooks out;
  auto parsed = core::json_parse(text);
  if (!parsed || !parsed->is_object()) return out;
  if (const core::JsonValue* mine = core::json_object_get(*parsed, "mine"); mine && mine->is_array()) {
    for (const core::JsonValue& e : mine->arr) {
      // Counts accepted entries, so skipped ones use up no room.
      if (out.mine.size() >= kMaxSavedLooks) break;
      if (!e.is_object()) continue;
      const core::JsonValue* name = core::json_object_get(e, "name");
      const core::JsonValue* look = core::json_object_get(e, "look");
      if (!name || !name->is_string() || !look) continue;
      SavedLook s;
      if (!scene::read_candle_appearance(s.look, *look)) continue;
      // The blanks around a name are the ones the file's reader skips, nothing else.
      s.name = std::string(core::utf8_first_chars(core::trim_space_tab_newline(name->s), kMaxLookNameChars));
      out.mine.push_back(std::move(s));
    }
  }
  if (const core::JsonValue* recent = core::json_object_get(*parsed, "recent"); recent && recent->is_array()) {
    for (const core::JsonValue& e : recent->arr) {
      if (out.recent.size() >= kMaxRecentColors) break;
      if (!e.is_string()) continue;
      // "#RRGGBB" as the colour rows read it: blanks around and bytes after it do not matter.
      if (auto c = parse_hex_color(e.s)) out.recent.push_back(*c);
    }
  }
  return out;
}

// Returns a copy, so the caller can read it after the lock is released.
ChartLooks chart_looks_current() {
  std::lock_guard lock(g_looks_lock);
  return g_looks;
}

// Neither marks a change nor writes the file; the next edit that is written carries the replaced
// set with it.
void chart_looks_replace(ChartLooks looks) {
  std::lock_guard lock(g_looks_lock);
  g_looks = std::move(looks);
}

void load_chart_looks(const std::string& data_folder) {
  const std::string path = join_path(data_folder, "chart_looks.json");
  {
    std::lock_guard lock(g_looks_lock);
    // Memory already holds this process's edits, and the file may not have received them yet, so
    // reading the same path again could lose them.
    if (g_looks_changed && g_looks_path == path) return;
  }
  auto text = shell::read_whole_file(path);
  ChartLooks looks = text ? chart_looks_from_text(*text) : ChartLooks{};
  std::lock_guard lock(g_looks_lock);
  g_looks = std::move(looks);
  g_looks_path = path;
  g_looks_changed = false;
}

std::string chart_looks_text(const ChartLooks& looks) {
  core::JsonValue mine = core::JsonValue::array();
  for (const SavedLook& l : looks.mine) {
    core::JsonValue o = core::JsonValue::object();
    o.obj.emplace_back("name", core::JsonValue::string(l.name));
    scene::CandleAppearance a = l.look;
    a.use_theme = false;
    o.obj.emplace_back("look", scene::write_candle_appearance(a));
    mine.arr.push_back(std::move(o));
  }
  core::JsonValue recent = core::JsonValue::array();
  for (uint32_t c : looks.recent) {
    char hex[8];
    // Red is the lowest byte and alpha is dropped: 0xFF3366CC becomes "#CC6633". The seven
    // characters and the terminator fill the buffer exactly.
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", unsigned(c & 0xFF), unsigned((c >> 8) & 0xFF),
                  unsigned((c >> 16) & 0xFF));
    recent.arr.push_back(core::JsonValue::string(hex));
  }
  core::JsonValue root = core::JsonValue::object();
  root.obj.emplace_back("version", core::JsonValue::integer(1));
  root.obj.emplace_back("mine", std::move(mine));
  root.obj.emplace_back("recent", std::move(recent));
  std::string out;
  core::json_write_value(root, out, true, 0);
  return out;
}

namespace {

// Runs one change under the lock, then hands the new file text to the writer.
template <typename F>
bool change_looks(F&& change) {
  std::string path, text;
  {
    std::lock_guard lock(g_looks_lock);
    // A change that returns false must leave the looks untouched, since nothing is marked or
    // written for it.
    if (!change(g_looks)) return false;
    // Before any load there is no file to write: the edit counts as done but lives in memory only,
    // and the next load replaces it.
    if (g_looks_path.empty()) return true;
    g_looks_changed = true;
    path = g_looks_path;
    text = chart_looks_text(g_looks);
  }
  shell::file_writer_enqueue(path, std::move(text));
  return true;
}

}  // namespace

void chart_looks_add_recent(uint32_t rgba) {
  // Forcing full alpha makes 0x003366CC and 0xFF3366CC the same entry.
  const uint32_t c = rgba | 0xFF000000u;
  change_looks([&](ChartLooks& l) {
    // Erasing first moves a repeated colour to the front: adding B to A, B, C gives B, A, C.
    std::erase(l.recent, c);
    l.recent.insert(l.recent.begin(), c);
    if (l.recent.size() > kMaxRecentColors) l.recent.resize(kMaxRecentColors);
    return true;
  });
}

bool chart_looks_save(std::string_view name, scene::CandleAppearance look) {
  // Trimmed and cut as the loader does, so the name reads back unchanged; long names that differ
  // only past the limit count as one.
  const std::string n(core::utf8_first_chars(core::trim_space_tab_newline(name), kMaxLookNameChars));
  if (n.empty()) return false;
  look.use_theme = false;
  return change_looks([&](ChartLooks& l) {
    // An existing name is overwritten in place, which works even when the list is full.
    for (SavedLook& s : l.mine)
      if (s.name == n) {
        s.look = look;
        return true;
      }
    if (l.mine.size() >= kMaxSavedLooks) return false;
    l.mine.push_back({n, look});
    return true;
  });
}

void chart_looks_delete(std::string_view name) {
  change_looks([&](ChartLooks& l) {
    // Matches the exact stored name, without trimming; an unknown name removes nothing.
    std::erase_if(l.mine, [&](const SavedLook& s) { return s.name == name; });
    return true;
  });
}

}  // namespace qx::app
