#include "app/cloud/share_window.hpp"

#include <utility>
#include <variant>

#include "app/cloud/share_import.hpp"
#include "shell/error.hpp"
#include "shell/layout_json.hpp"
#include "sync/error.hpp"

namespace qx::app {

void share_window_pick(ShareWindowState& s, ShareSource source) {
  if (s.source == source) return;
  s.source = source;
  s.selection.reset();
  s.status.clear();
}

std::optional<std::string> share_window_press(ShareWindowState& s, bool save, const std::string& data_folder,
                                              const shell::DockLayout& on_screen) {
  const auto payload = build_share_payload(s.source, data_folder, s.selection, s.name, on_screen);
  ShareActionResult r = share_action(payload, save, data_folder);
  s.status = std::move(r.status);
  return std::move(r.clipboard);
}

void import_window_edited(ImportWindowState& s) {
  s.checked.reset();
  s.check_error.reset();
  s.status.clear();
}

ImportFollowUp import_window_press(ImportWindowState& s, const ImportPress& press, const std::string& data_folder) {
  ImportFollowUp out;
  if (press.check) {
    auto r = share_import_check(s.pasted);
    s.checked.reset();
    s.check_error.reset();
    if (auto* p = std::get_if<sync::SharePayload>(&r))
      s.checked = std::move(*p);
    else
      s.check_error = std::move(std::get<std::string>(r));
    s.status.clear();
    s.layout_path.reset();
  }
  if (press.import && s.checked) {
    auto r = share_import(data_folder, *s.checked);
    if (!r) {
      s.status = sync::sync_error_display(r.error());
    } else {
      s.status = r->status;
      s.layout_path = r->layout_path;
      out.reload_drawings = r->drawings_name;
      out.imported = true;
      s.checked.reset();
    }
  }
  if (press.open_layout && s.layout_path) {
    const std::string path = std::exchange(s.layout_path, std::nullopt).value();
    if (auto l = shell::layout_read_file(path)) {
      out.layout = std::move(*l);
      s.status = "Layout opened.";
    } else {
      s.status = "Could not open it: " + shell::shell_error_text(l.error());
    }
  }
  return out;
}

}  // namespace qx::app
