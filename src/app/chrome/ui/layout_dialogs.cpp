/*
 * Runs the dialogs that save and open layouts and that save, apply and import panel templates. The
 * open_ functions and the registered commands only set state in app.trade->dialogs.
 * layout_dialogs_phase then draws each dialog that state marks as open and acts on its answer in
 * the same call. A dialog's body fills an outcome or report, and files, panels and the layout are
 * touched only after its window has ended. Failures come back as toasts.
 */
#include "app/chrome/layout_dialogs.hpp"

#include <imgui.h>

#include "app/app.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/chrome/chrome.hpp"
#include "app/commands/command_table.hpp"
#include "app/panels/panel_config.hpp"
#include "app/start/clock.hpp"
#include "app/start/starter_layout.hpp"
#include "app/trading/trade_desk.hpp"
#include "core/trim.hpp"
#include "sdk/host/host.hpp"
#include "shell/layout_json.hpp"
#include "shell/templates.hpp"

namespace qx::app {
namespace {

void toast(App& app, std::string text) {
  push_toast(app.toasts, std::move(text), clock_now_ns());
}

// A small window at the centre of the screen; false while it is collapsed. The windows
// where a name or a link is typed have no close button (`open` null): Cancel drops the text.
bool begin_dialog(const char* title, bool* open) {
  const ImVec2 d = ImGui::GetIO().DisplaySize;
  // Position and size apply only when the window appears, so the user can move it afterwards. The
  // 0.5 pivot puts its middle on the point: on a 1920 by 1080 display, its centre starts at (960,
  // 540).
  ImGui::SetNextWindowPos(ImVec2(d.x * 0.5f, d.y * 0.5f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  // Height 0 lets the toolkit fit the window to its content.
  ImGui::SetNextWindowSize(ImVec2(360, 0), ImGuiCond_Appearing);
  return ImGui::Begin(title, open, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse);
}

std::string trimmed(std::string_view t) {
  return std::string(core::trim_ascii_white(t));
}

// Runs while d.save_as holds a value. Only Cancel or a finished write clears it, so a refused name
// or a failed write leaves the typed text in place for another try.
void save_layout_as(App& app) {
  LayoutDialogs& d = *app.trade->dialogs;
  if (!d.save_as) return;
  SaveAsOutcome out;
  if (begin_dialog("Save layout as", nullptr)) out = save_layout_as_body(app.data_folder, *d.save_as);
  // ImGui wants End after every Begin, also when Begin returned false, so it stands outside the
  // condition.
  ImGui::End();
  bool close = out.step == SaveAsStep::Cancel;
  if (out.step == SaveAsStep::Refused) toast(app, std::string(kLayoutNameRefused));
  if (out.step == SaveAsStep::Write) {
    // Brings the layout up to date with the open panels first; without this the file would hold
    // their earlier settings.
    sync_panels_into_layout(app.panels, app.layout);
    if (auto w = shell::layout_write_file(app.layout, out.path); !w) {
      toast(app, shell::shell_error_text(w.error()));
    } else {
      toast(app, "Layout \"" + out.name + "\" saved.");
      close = true;
    }
  }
  if (close) d.save_as.reset();
}

void open_layout(App& app) {
  LayoutDialogs& d = *app.trade->dialogs;
  if (!d.open_layout) return;
  bool open = true;
  DialogReport r;
  if (begin_dialog("Open layout", &open)) {
    // Read again on each pass that draws the window, so a layout saved meanwhile shows up in the
    // list.
    const std::vector<std::string> names = list_saved_layouts(app.data_folder);
    layout_list_body(names, r);
  }
  ImGui::End();
  // A chosen name closes the dialog whether or not the file opens. An empty result is still a
  // choice: open_saved_layout takes it as the starter layout.
  if (r.result) {
    open_saved_layout(app, *r.result);
    open = false;
  }
  d.open_layout = open;
}

void save_template(App& app) {
  LayoutDialogs& d = *app.trade->dialogs;
  if (!d.template_name) return;
  DialogReport r;
  if (begin_dialog("Save panel template", nullptr)) name_entry_body(*d.template_name, r);
  ImGui::End();
  bool close = r.cancel;
  if (r.result) {
    // Must come before the lookup, since p->settings is what gets written to the template.
    sync_panels_into_layout(app.panels, app.layout);
    if (const shell::DockPanel* p = shell::layout_find_panel(app.layout, d.template_panel)) {
      if (auto s = shell::template_save(app.data_folder, p->kind, *r.result, p->settings); !s) {
        toast(app, shell::shell_error_text(s.error()));
      } else {
        toast(app, "Template \"" + *r.result + "\" saved.");
        close = true;
      }
    }
  }
  if (close) d.template_name.reset();
}

// Applies a chosen template to the panel d.apply_panel. The new settings are built on a copy,
// offered to the panel if it is live, and stored in the layout only when not refused.
void apply_template(App& app) {
  LayoutDialogs& d = *app.trade->dialogs;
  if (!d.apply_open) return;
  const shell::DockPanel* p = shell::layout_find_panel(app.layout, d.apply_panel);
  // Templates are listed and loaded by panel kind. A panel that is gone gives an empty kind and so
  // an empty list.
  const std::string kind = p ? p->kind : std::string();
  std::vector<std::string> names;
  if (!kind.empty())
    if (auto n = shell::template_names(app.data_folder, kind)) names = std::move(*n);
  bool open = true;
  DialogReport r;
  if (begin_dialog("Apply a template", &open)) template_list_body(names, r);
  ImGui::End();
  if (r.result) {
    open = false;
    // Templates hand back chart and DOM settings with one-click trading off.
    auto settings = shell::template_load(app.data_folder, kind, *r.result);
    const shell::DockPanel* now = shell::layout_find_panel(app.layout, d.apply_panel);
    if (settings && now) {
      // The config can be worked out from this copy while the layout still holds the old settings.
      shell::DockPanel copy = *now;
      // Settings that are not a JSON object are replaced by an empty one, so the instrument can
      // still be inserted.
      core::JsonValue next = settings->is_object() ? *settings : core::JsonValue::object();
      // A template never changes the panel's instrument.
      if (now->settings.is_object())
        if (const core::JsonValue* inst = core::json_object_get(now->settings, "instrument"))
          core::json_object_insert(next, "instrument", *inst);
      copy.settings = next;
      const core::JsonValue config = panel_config_from_layout(app.layout, copy);
      auto it = app.panels.find(d.apply_panel);
      // A panel without a host has nothing to sync, so `taken` stays true and its settings go
      // straight into the layout.
      const bool live = it != app.panels.end() && it->second.host;
      bool taken = true;
      if (live) {
        if (auto ok = sdk::panel_host_sync(*it->second.host, config); !ok) {
          toast(app, sdk::panel_error_text(ok.error()));
          taken = false;  // a template the panel refused is not left for its next build
        }
        it->second.needs_paint = true;
      }
      // The panel's configuration is the template's from now on, also for a panel not built
      // yet, which is built from it.
      if (taken) {
        shell::layout_find_panel_mut(app.layout, d.apply_panel)->settings = std::move(next);
        toast(app, "Template applied.");
      }
      sync_panels_into_layout(app.panels, app.layout);
      // A live panel already got the config through panel_host_sync; only one without a host is
      // refreshed here.
      if (!live) app.refresh_panel(d.apply_panel);
      app.note_layout_changed();
    }
  }
  d.apply_open = open;
}

void import_template(App& app) {
  LayoutDialogs& d = *app.trade->dialogs;
  if (!d.import_text) return;
  DialogReport r;
  if (begin_dialog("Import template", nullptr)) template_import_body(*d.import_text, r);
  ImGui::End();
  bool close = r.cancel;
  if (r.import) {
    // Trimmed first because the prefix test looks at the very first character: a pasted link with
    // a leading space would otherwise be taken for a file path.
    const std::string text = trimmed(*d.import_text);
    const shell::ShellResult<shell::Template> t = text.starts_with("qx://")
                                                      ? shell::template_import_link(app.data_folder, text)
                                                      : shell::template_import_file(app.data_folder, text);
    if (!t) {
      toast(app, shell::shell_error_text(t.error()));
    } else {
      toast(app, "Template \"" + t->name + "\" imported.");
      close = true;
    }
  }
  if (close) d.import_text.reset();
}

}  // namespace

// The workspace is replaced only once the layout has been read, so a refused name or an unreadable
// file leaves the current one as it was. An empty name brings in the starter layout.
void open_saved_layout(App& app, const std::string& name) {
  if (name.empty()) {
    app.apply_workspace_layout(run_starter_layout(app.options.practice));
    return;
  }
  // A listed name the name rule refuses (a file "a..json") opens nothing.
  const auto path = saved_layout_path(app.data_folder, name);
  if (!path) return;
  auto l = shell::layout_read_file(*path);
  if (!l) {
    toast(app, open_layout_failed_text(name, shell::shell_error_text(l.error())));
    return;
  }
  app.apply_workspace_layout(std::move(*l));
}

void open_save_layout_as(App& app) {
  // Builds a fresh state even if the dialog is already open, which drops what was typed.
  app.trade->dialogs->save_as.emplace();
}
void open_open_layout(App& app) {
  app.trade->dialogs->open_layout = true;
}
// The panel is remembered by id and looked up again when the template is saved, so no pointer into
// the layout is held between passes.
void open_save_template(App& app, uint64_t panel) {
  app.trade->dialogs->template_name = std::string();
  app.trade->dialogs->template_panel = panel;
}
void open_apply_template(App& app, uint64_t panel) {
  app.trade->dialogs->apply_open = true;
  app.trade->dialogs->apply_panel = panel;
}
void open_import_template(App& app) {
  app.trade->dialogs->import_text = std::string();
}

// The two template commands that need a panel resolve their target first. Without one,
// "template.save" does nothing, while "template.apply" also closes an apply dialog left open for
// an earlier panel.
void register_chrome_commands(CommandTable& t) {
  using Target = std::optional<uint64_t>;
  command_table_add(t, "layout.save_as", [](App& app, std::string_view, Target) { open_save_layout_as(app); });
  command_table_add(t, "layout.open", [](App& app, std::string_view, Target) { open_open_layout(app); });
  command_table_add(t, "template.import", [](App& app, std::string_view, Target) { open_import_template(app); });
  command_table_add(t, "template.save", [](App& app, std::string_view, Target target) {
    if (const auto panel = resolve_target_panel(app, target, {})) open_save_template(app, *panel);
  });
  command_table_add(t, "template.apply", [](App& app, std::string_view, Target target) {
    if (const auto panel = resolve_target_panel(app, target, {}))
      open_apply_template(app, *panel);
    else
      app.trade->dialogs->apply_open = false;
  });
  // "check.menu:" is 11 characters long, so "check.menu:abc" asks for the menu "abc".
  command_table_add_prefix(
      t, "check.menu:", [](App& app, std::string_view id, Target) { chrome_request_menu(app, id.substr(11)); });
}

// Must run inside an ImGui frame. Each function returns at once when its dialog is closed, and
// several may be open together.
void layout_dialogs_phase(App& app) {
  save_layout_as(app);
  open_layout(app);
  save_template(app);
  apply_template(app);
  import_template(app);
}

}  // namespace qx::app
