// The two writes a sync run makes into the data folder: a version from the other side,
// checked like anything this computer would send plus the reader of its kind, and the
// losing version of a conflict saved beside the item under a name no sync lists.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "scene/nav/drawing.hpp"
#include "shell/error.hpp"
#include "shell/file_write.hpp"
#include "shell/keymap.hpp"
#include "shell/layout_json.hpp"
#include "shell/settings.hpp"
#include "shell/templates.hpp"
#include "sync/run.hpp"
#include "sync/secret_filter.hpp"

namespace qx::sync {
namespace {

using core::JsonValue;

SyncError write_error(const shell::ShellError& e) {
  return {SyncErrorKind::File, shell::shell_error_text(e)};
}

// Both the stripping of a received settings file and the refilling from the local one use this
// test, so the keys taken out are the same ones that are put back.
bool keeps_here(std::string_view key) {
  return is_credential_key(key) || is_local_only_setting(key);
}

// The reason a received value is not a usable file of its kind; empty when it is.
std::string kind_problem(std::string_view id, SyncItemKind kind, const JsonValue& v) {
  // The readers run only for their errors; what they build is thrown away, and the received text
  // is what gets written.
  switch (kind) {
    case SyncItemKind::Layout:
      if (auto r = shell::layout_from_json(v); !r) return shell::shell_error_text(r.error());
      return {};
    case SyncItemKind::Template:
      if (auto r = shell::template_from_json(v); !r) return shell::shell_error_text(r.error());
      return {};
    case SyncItemKind::Settings:
      if (auto r = shell::settings_merge_json(v, false); !r) return shell::shell_error_text(r.error());
      return {};
    case SyncItemKind::Keymap:
      if (auto r = shell::keymap_from_json(v); !r) return shell::shell_error_text(r.error());
      return {};
    case SyncItemKind::Drawings:
      // The styles file shares the Drawings kind but holds no drawing list, so the drawings reader
      // is not used and only its outer shape is checked.
      if (id.ends_with("/_templates.json")) return v.is_object() ? "" : "drawing styles must be an object";
      if (auto r = scene::read_drawings_json(v); !r) return std::string(scene::drawing_error_text(r.error()));
      return {};
    case SyncItemKind::Watchlist: {
      const JsonValue* s = core::json_object_get(v, "symbols");
      if (!s || !s->is_array()) return "a watchlist needs a \"symbols\" list";
      // A list of exactly 5000 symbols still passes.
      return s->arr.size() > 5000 ? "watchlist is too long" : "";
    }
    case SyncItemKind::Script:
      return {};
  }
  return {};
}

// An unreadable file and one that does not parse both give nullopt; the caller cannot tell them
// apart.
std::optional<JsonValue> read_json_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream text;
  text << f.rdbuf();
  auto v = core::json_parse(text.str());
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

// The dot is part of the prefix, so "sync.folder" stays here while a key such as "synced" does not
// match.
bool is_local_only_setting(std::string_view key) {
  return key.starts_with("sync.") || key == "data.folder" || key == "fund.contact" || key == "fund.options_feed_url";
}

// Only direct members of the "values" object are filtered; other members pass through unchanged,
// and a document that is not an object is returned as it came.
JsonValue strip_local_settings(const JsonValue& v) {
  JsonValue out = v;
  if (!out.is_object()) return out;
  for (auto& m : out.obj)
    if (m.key == "values" && m.value.is_object())
      std::erase_if(m.value.obj, [](const core::JsonMember& s) { return keeps_here(s.key); });
  return out;
}

// The kind lookup is the gate for the path: an id it does not recognise never gets joined to the
// folder. The separator is added only if needed, so "/data" and "/data/" give the same path.
std::optional<std::string> item_local_path(const std::string& data_folder, std::string_view id) {
  if (!sync_item_kind(id)) return std::nullopt;
  std::string p = data_folder;
  if (!p.empty() && p.back() != '/') p += '/';
  return p + std::string(id);
}

// Every check comes before the single write at the end, so a refused version leaves the existing
// file untouched. Scripts skip the JSON steps and are written byte for byte.
std::expected<void, SyncError> apply_received_item(const std::string& data_folder, std::string_view id,
                                                   SyncItemKind kind, std::string_view content) {
  if (auto ok = check_item_content(id, kind, content); !ok) return std::unexpected(ok.error());
  std::string bytes(content);
  const auto path = item_local_path(data_folder, id);
  if (kind != SyncItemKind::Script) {
    auto v = core::json_parse(content);
    if (!v) return std::unexpected(SyncError{SyncErrorKind::BadJson, core::json_error_text(v.error())});
    if (auto why = kind_problem(id, kind, *v); !why.empty())
      return std::unexpected(
          SyncError{SyncErrorKind::HeldBack, std::string(id) + ": the received copy is not valid (" + why + ")"});
    if (kind == SyncItemKind::Settings && path) {
      // The sender's values for per-computer keys are removed first, so they cannot replace the
      // ones on this computer.
      JsonValue r = strip_local_settings(*v);
      const auto local = read_json_file(*path);
      JsonValue* rv = core::json_object_get(r, "values");
      const JsonValue* lv = local ? core::json_object_get(*local, "values") : nullptr;
      // Local values are carried over only when both documents have a "values" object. The run
      // strips the same keys again before it hashes the local file, so these additions do not look
      // like a local edit.
      if (rv && rv->is_object() && lv && lv->is_object())
        for (const auto& m : lv->obj)
          if (keeps_here(m.key) && !core::json_object_get(*rv, m.key)) rv->obj.push_back(m);
      bytes = core::json_to_string_pretty(r);
    }
  }
  if (!path) return std::unexpected(SyncError{SyncErrorKind::NotAllowed, std::string(id)});
  if (auto w = shell::write_file_atomic(*path, bytes); !w) return std::unexpected(write_error(w.error()));
  return {};
}

std::expected<std::string, SyncError> write_conflict_copy(const std::string& data_folder, std::string_view id,
                                                          std::string_view content) {
  const auto path = item_local_path(data_folder, id);
  if (!path) return std::unexpected(SyncError{SyncErrorKind::NotAllowed, std::string(id)});
  // The first copy has no number: "a.json.conflict", then "a.json.conflict2", up to
  // "a.json.conflict9".
  for (int n = 1; n <= 9; ++n) {
    const std::string candidate = *path + ".conflict" + (n == 1 ? "" : std::to_string(n));
    struct stat st;
    // lstat does not follow links, so even a link with no target counts as a taken name.
    if (::lstat(candidate.c_str(), &st) == 0) continue;
    // A failed write ends the search at once; the next name is tried only when this one is taken.
    if (auto w = shell::write_file_atomic(candidate, content); !w) return std::unexpected(write_error(w.error()));
    return candidate;
  }
  // Replacing a copy would lose a version the user has not looked at yet.
  return std::unexpected(
      SyncError{SyncErrorKind::Other, std::string(id) + ": nine conflict copies exist; remove one and sync again"});
}

uint64_t filetime_to_unix_ms(uint64_t filetime) {
  constexpr uint64_t kEpoch = 116444736000000000ull;
  // The subtraction is unsigned, so an earlier time would wrap round to a huge value without this
  // test.
  if (filetime < kEpoch) return 0;
  const uint64_t t = filetime - kEpoch;
  // Whole seconds and the rest are converted apart, and parts of a millisecond are cut off:
  // 15000000 units past 1970 give 1 * 1000 + 5000000 / 10000 = 1500.
  return t / 10000000 * 1000 + (t % 10000000) / 10000;
}

}  // namespace qx::sync
