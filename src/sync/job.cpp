/*
 * Does one sync from start to end on the calling thread. Symbols of open watchlists are first
 * merged into their files, then sync_run works on the data folder, and the files it received or
 * merged are read back into the result. The local items are counted last, whether or not the run
 * succeeded. All steps share just the data folder on disk, so their order decides what each of
 * them sees.
 */
#include "sync/job.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "shell/file_write.hpp"
#include "shell/names.hpp"

namespace qx::sync {
namespace {

using core::JsonValue;

std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream s;
  s << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return s.str();
}

std::string_view kind_label(SyncItemKind k) {
  switch (k) {
    case SyncItemKind::Layout:
      return "layouts";
    case SyncItemKind::Template:
      return "templates";
    case SyncItemKind::Settings:
      return "settings";
    case SyncItemKind::Keymap:
      return "key bindings";
    case SyncItemKind::Drawings:
      return "drawings";
    case SyncItemKind::Watchlist:
      return "watchlists";
    case SyncItemKind::Script:
      return "Vantle scripts";
  }
  return "";
}

}  // namespace

void save_watchlist_snapshots(const std::string& data_folder, const std::vector<WatchlistSnapshot>& lists) {
  for (const auto& w : lists) {
    // The name becomes a file name: a name that could leave the folder is never used.
    if (!shell::item_name_is_valid(w.name)) continue;
    const std::string path = data_folder + "/watchlists/" + w.name + ".json";
    const auto text = read_whole(path);
    std::optional<JsonValue> doc;
    if (text) {
      auto v = core::json_parse(*text);
      const JsonValue* s = v ? core::json_object_get(*v, "symbols") : nullptr;
      // The existing document is the base only if it has a "symbols" array; its other members then
      // survive the rewrite. Otherwise a fresh document is built below, so "symbols" is present in
      // either case.
      if (s && s->is_array()) doc = std::move(*v);
    }
    if (!doc) {
      doc = JsonValue::object();
      doc->obj.emplace_back("version", JsonValue::integer(1));
      doc->obj.emplace_back("name", JsonValue::string(w.name));
      doc->obj.emplace_back("symbols", JsonValue::array());
    }
    JsonValue& symbols = *core::json_object_get(*doc, "symbols");
    bool added = false;
    for (const auto& sym : w.symbols) {
      // Searches the growing array, so a symbol that appears twice in the snapshot is added once
      // too.
      if (std::find(symbols.arr.begin(), symbols.arr.end(), sym) != symbols.arr.end()) continue;
      symbols.arr.push_back(sym);
      added = true;
    }
    struct stat st;
    // An empty watchlist without a file still gets one, while an unchanged existing file is not
    // rewritten.
    if (added || ::stat(path.c_str(), &st) != 0)
      (void)shell::write_file_atomic(path, core::json_to_string_pretty(*doc));
  }
}

std::vector<ItemCount> local_item_counts(const std::string& data_folder) {
  std::vector<ItemCount> out;
  for (const auto& id : local_item_set(data_folder)) {
    const auto kind = sync_item_kind(id);
    if (!kind) continue;
    // The item set always names these two; only files that exist are counted.
    struct stat st;
    if ((id == "settings.json" || id == "keymap.json") && ::stat((data_folder + "/" + id).c_str(), &st) != 0) continue;
    const std::string label(kind_label(*kind));
    // A linear search keeps the labels in the order they are first met; there are at most seven.
    auto it = std::find_if(out.begin(), out.end(), [&](const ItemCount& c) { return c.first == label; });
    if (it == out.end())
      out.emplace_back(label, 1);
    else
      ++it->second;
  }
  return out;
}

SyncJobResult app_sync_job(SyncJobRequest req, uint64_t now_ms) {
  // Must run before sync_run, or symbols added in an open panel would miss this sync.
  save_watchlist_snapshots(req.data_folder, req.watchlists);
  SyncJobResult res;
  auto run = sync_run(*req.backend, req.data_folder, now_ms);
  if (run) {
    // Only these ids can have changed on disk during the run, so only they are read back.
    std::vector<std::string> ids = run->received;
    ids.insert(ids.end(), run->merged.begin(), run->merged.end());
    for (const auto& id : ids) {
      if (id == "keymap.json")
        res.keymap_bytes = read_whole(req.data_folder + "/keymap.json");
      else if (id == "settings.json")
        res.settings_bytes = read_whole(req.data_folder + "/settings.json");
      else if (id.starts_with("watchlists/"))
        if (const auto path = item_local_path(req.data_folder, id))
          if (auto bytes = read_whole(*path)) res.watchlist_files.emplace_back(id, std::move(*bytes));
    }
    res.outcome = std::move(*run);
  } else {
    // The variant then holds the display text instead of a report, and the byte members stay
    // empty.
    res.outcome = sync_error_display(run.error());
  }
  // Counted after the run so that newly received files are included.
  res.item_counts = local_item_counts(req.data_folder);
  return res;
}

}  // namespace qx::sync
