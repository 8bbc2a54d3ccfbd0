#include "app/cloud/share_import.hpp"

#include "app/cloud/detail/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "shell/error.hpp"
#include "shell/file_write.hpp"
#include "shell/layout.hpp"
#include "shell/layout_json.hpp"
#include "shell/names.hpp"
#include "shell/templates.hpp"
#include "sync/item.hpp"
#include "sync/merge.hpp"
#include "sync/secret_filter.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;
using sync::SyncError;
using sync::SyncErrorKind;

constexpr uintmax_t kShareFileLimit = 1500016;

std::unexpected<SyncError> other(std::string t) {
  return std::unexpected(SyncError{SyncErrorKind::Other, std::move(t)});
}

// The share's name, or "Name (2)" ... "Name (99)" when taken.
sync::SyncResult<std::string> free_name(const std::string& name, auto exists, const char* limit) {
  if (!exists(name)) return name;
  for (int n = 2; n <= 99; ++n) {
    std::string c = name + " (" + std::to_string(n) + ")";
    if (shell::item_name_is_valid(c) && !exists(c)) return c;
  }
  return other(limit);
}

sync::SyncError file_error(const shell::ShellError& e) {
  return sync::shell_error_to_file_error(e);
}

}  // namespace

std::variant<sync::SharePayload, std::string> share_import_check(std::string_view pasted) {
  const std::string text = detail::trim_space(pasted);
  if (text.empty()) return std::string("Paste a share link first.");
  auto shown = [](const SyncError& e) { return sync::sync_error_display(e); };
  std::string link = text;
  if (!text.starts_with("qx://")) {
    std::string_view path = text;
    while (!path.empty() && path.front() == '"') path.remove_prefix(1);
    while (!path.empty() && path.back() == '"') path.remove_suffix(1);
    std::error_code ec;
    const auto status = fs::status(fs::path(path), ec);
    if (ec) return shown({SyncErrorKind::File, ec.message()});
    if (fs::is_directory(status) || fs::file_size(fs::path(path), ec) > kShareFileLimit || ec)
      return std::string("refused: that file is too large to be a share");
    std::ifstream f{std::string(path), std::ios::binary};
    std::stringstream s;
    s << f.rdbuf();
    if (!f || !sync::text_is_utf8(s.str())) return std::string("that file is not a share (not text)");
    link = s.str();
  }
  auto p = sync::share_decode_link(link);
  if (!p) return shown(p.error());
  return std::move(*p);
}

sync::SyncResult<ImportOutcome> share_import(const std::string& data_folder, const sync::SharePayload& payload) {
  if (auto ok = sync::share_check_payload(payload); !ok) return std::unexpected(ok.error());
  const fs::path data(data_folder);
  ImportOutcome out;
  std::string used = payload.name;
  switch (payload.kind) {
    case sync::ShareKind::Layout: {
      const std::string folder = (data / "layouts").string();
      auto name = free_name(
          payload.name, [&](const std::string& n) { return sync::json_file_exists(folder, n); },
          "too many layouts with that name");
      if (!name) return std::unexpected(name.error());
      auto layout = shell::layout_from_json(payload.data);
      if (!layout) return other(shell::shell_error_text(layout.error()));
      const std::string path = folder + "/" + *name + ".json";
      if (auto w = shell::layout_write_file(*layout, path); !w) return std::unexpected(file_error(w.error()));
      used = *name;
      out.status = "Saved as layout \"" + *name + "\".";
      out.layout_path = path;
      break;
    }
    case sync::ShareKind::Template: {
      auto t = shell::template_from_json(payload.data);
      if (!t) return other(shell::shell_error_text(t.error()));
      auto name = free_name(
          payload.name, [&](const std::string& n) { return sync::template_file_exists(data_folder, t->kind, n); },
          "too many templates with that name");
      if (!name) return std::unexpected(name.error());
      if (auto w = shell::template_save(data_folder, t->kind, *name, t->settings); !w)
        return std::unexpected(file_error(w.error()));
      used = *name;
      out.status = "Saved as template \"" + *name + "\". Use Apply panel template on a panel to use it.";
      break;
    }
    case sync::ShareKind::Drawings: {
      if (!shell::item_name_is_valid(payload.name)) return other("bad drawing set name");
      const fs::path path = data / "drawings" / (payload.name + ".json");
      const std::string imported = core::json_to_string_pretty(payload.data);
      constexpr const char* kUnreadable =
          "the drawings already saved for that symbol cannot be read; nothing was changed";
      // Only a set that is not there is written fresh: one that is there but cannot be
      // read (no permission, a folder, a link that loops) is kept as it is.
      std::string saved;
      struct stat st;
      if (::stat(path.c_str(), &st) == 0) {
        auto text = shell::read_whole_file(path.string());
        if (!text) return other(kUnreadable);
        saved = std::move(*text);
      } else if (errno != ENOENT && errno != ENOTDIR) {
        return other(kUnreadable);
      }
      std::string bytes = imported;
      out.status = "Saved the drawings. Reopen the chart of that symbol to see them.";
      if (!saved.empty()) {
        // The saved set is the base: the import only adds drawings, never replaces one.
        auto merged =
            sync::sync_merge_json("drawings/" + payload.name + ".json", sync::SyncItemKind::Drawings, saved, imported);
        if (!merged) return other(kUnreadable);
        bytes = std::move(*merged);
        out.status = "Added to the drawings you already have for that symbol. Reopen the chart to see them.";
      }
      if (auto w = shell::write_file_atomic(path.string(), bytes); !w) return std::unexpected(file_error(w.error()));
      out.drawings_name = payload.name;
      break;
    }
    case sync::ShareKind::Vantle: {
      const std::string folder = (data / "scripts").string();
      auto name = free_name(
          payload.name, [&](const std::string& n) { return sync::vantle_file_exists(folder, n); },
          "too many scripts with that name");
      if (!name) return std::unexpected(name.error());
      const core::JsonValue* src = core::json_object_get(payload.data, "source");
      const std::string text = src && src->is_string() ? src->s : "";
      if (auto w = shell::write_file_atomic(folder + "/" + *name + ".vantle", text); !w)
        return std::unexpected(file_error(w.error()));
      used = *name;
      out.status = "Saved as script \"" + *name + "\". Open it from the Scripts panel.";
      break;
    }
  }
  if (used != payload.name) out.status += " (That name was taken, so a numbered name was used.)";
  return out;
}

}  // namespace qx::app
