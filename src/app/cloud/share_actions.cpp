#include "app/cloud/share_actions.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "scene/nav/drawing.hpp"
#include "shell/error.hpp"
#include "shell/file_write.hpp"
#include "shell/layout.hpp"
#include "shell/layout_json.hpp"
#include "shell/names.hpp"
#include "shell/templates.hpp"
#include "sync/secret_filter.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;
using sync::SyncError;
using sync::SyncErrorKind;

std::unexpected<SyncError> other(std::string text) {
  return std::unexpected(SyncError{SyncErrorKind::Other, std::move(text)});
}

std::vector<std::string> stems(const fs::path& dir, std::string_view ext, bool skip_underscore) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= ext.size() || !name.ends_with(ext) || !sync::text_is_utf8(name)) continue;
    std::string stem = name.substr(0, name.size() - ext.size());
    if (skip_underscore && stem.starts_with("_")) continue;
    out.push_back(std::move(stem));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The panel kinds of the template store whose folder names encode back unchanged.
std::vector<std::string> template_kinds(const std::string& data_folder) {
  std::vector<std::string> kinds;
  const fs::path root = fs::path(data_folder) / "templates";
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->symlink_status(e2).type() != fs::file_type::directory) continue;
    const std::string folder = it->path().filename().string();
    const std::optional<std::string> kind = shell::template_kind_of_dir_name(folder);
    if (kind && shell::template_kind_dir_name(*kind) == folder && shell::item_name_is_valid(*kind))
      kinds.push_back(*kind);
  }
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> share_choice_list(const std::string& data_folder, ShareSource source) {
  std::vector<std::pair<std::string, std::string>> out;
  auto same = [&](const std::vector<std::string>& names) {
    for (const auto& n : names) out.emplace_back(n, n);
  };
  const fs::path data(data_folder);
  switch (source) {
    case ShareSource::LayoutOnScreen:
      break;
    case ShareSource::SavedLayout:
      same(stems(data / "layouts", ".json", false));
      break;
    case ShareSource::Template:
      for (const auto& kind : template_kinds(data_folder))
        if (auto names = shell::template_names(data_folder, kind))
          for (const auto& n : *names) out.emplace_back(n + "  (" + kind + ")", kind + "/" + n);
      break;
    case ShareSource::Drawings:
      same(stems(data / "drawings", ".json", true));
      break;
    case ShareSource::Script:
      same(stems(data / "scripts", ".vantle", false));
      break;
  }
  return out;
}

sync::SyncResult<sync::SharePayload> build_share_payload(ShareSource source, const std::string& data_folder,
                                                         const std::optional<std::string>& selection,
                                                         const std::string& name_text,
                                                         const shell::DockLayout& on_screen) {
  const fs::path data(data_folder);
  switch (source) {
    case ShareSource::LayoutOnScreen: {
      const std::string_view name = core::trim_unicode_white(name_text);
      return sync::share_from_layout(name.empty() ? "My layout" : name, on_screen);
    }
    case ShareSource::SavedLayout: {
      if (!selection) return other("Pick a layout first.");
      if (!shell::item_name_is_valid(*selection)) return other("bad layout name");
      auto l = shell::layout_read_file((data / "layouts" / (*selection + ".json")).string());
      if (!l) return other("cannot read that layout (" + shell::shell_error_text(l.error()) + ")");
      return sync::share_from_layout(*selection, *l);
    }
    case ShareSource::Template: {
      if (!selection || selection->find('/') == std::string::npos) return other("Pick a template first.");
      const size_t slash = selection->find('/');
      return sync::share_from_saved_template(data_folder, selection->substr(0, slash), selection->substr(slash + 1));
    }
    case ShareSource::Drawings: {
      if (!selection) return other("Pick a symbol first.");
      if (!shell::item_name_is_valid(*selection)) return other("bad drawing set name");
      const fs::path path = data / "drawings" / (*selection + ".json");
      // A file that cannot be read says why, in the system's words.
      auto text = shell::read_whole_file(path.string());
      if (!text) return std::unexpected(SyncError{SyncErrorKind::File, shell::shell_error_text(text.error())});
      auto v = core::json_parse(*text);
      if (!v) return std::unexpected(SyncError{SyncErrorKind::BadJson, core::json_error_text(v.error())});
      auto d = scene::read_drawings_json(*v);
      if (!d) return other(std::string(scene::drawing_error_text(d.error())));
      sync::SharePayload p{*selection, scene::write_drawings_json(*d), sync::ShareKind::Drawings};
      if (auto ok = sync::share_check_payload(p); !ok) return std::unexpected(ok.error());
      return p;
    }
    case ShareSource::Script: {
      if (!selection) return other("Pick a script first.");
      if (!shell::item_name_is_valid(*selection)) return other("bad script name");
      const fs::path path = data / "scripts" / (*selection + ".vantle");
      std::error_code ec;
      const auto size = fs::file_size(path, ec);
      if (ec) return std::unexpected(SyncError{SyncErrorKind::File, ec.message()});
      if (size > sync::kShareScriptLimit) return other("refused: the script is too large to share");
      auto text = shell::read_whole_file(path.string());
      if (!text) return std::unexpected(SyncError{SyncErrorKind::File, shell::shell_error_text(text.error())});
      // Text that is not UTF-8 fails as the reader's own error, as a layout file does.
      if (!sync::text_is_utf8(*text))
        return std::unexpected(SyncError{SyncErrorKind::File, "stream did not contain valid UTF-8"});
      core::JsonValue data_obj = core::JsonValue::object();
      data_obj.obj.emplace_back("source", core::JsonValue::string(std::move(*text)));
      sync::SharePayload p{*selection, std::move(data_obj), sync::ShareKind::Vantle};
      if (auto ok = sync::share_check_payload(p); !ok) return std::unexpected(ok.error());
      return p;
    }
  }
  return other("Pick something to share first.");
}

ShareActionResult share_action(const sync::SyncResult<sync::SharePayload>& payload, bool save,
                               const std::string& data_folder) {
  if (!payload) return {sync::sync_error_display(payload.error()), std::nullopt};
  auto link = sync::share_encode(*payload);
  if (!link) return {sync::sync_error_display(link.error()), std::nullopt};
  if (!save)
    return {"Link for the " + sync::share_title(*payload) + " copied (" + std::to_string(link->size()) +
                " characters). Paste it into a message or note.",
            *link};
  const std::string path = (fs::path(data_folder) / "shares" / (payload->name + ".qxshare")).string();
  if (auto ok = sync::share_save_file(path, *payload); !ok)
    return {"Could not save the file: " + sync::sync_error_display(ok.error()), std::nullopt};
  return {"Saved " + path + ".", std::nullopt};
}

}  // namespace qx::app
