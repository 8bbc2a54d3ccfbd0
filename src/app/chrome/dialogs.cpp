// The bodies of the small layout and template windows. They only edit the
// App's text and report what was clicked; files are the App's business.
#include <imgui.h>

#include <string>

#include "app/chrome/detail/widgets.hpp"
#include "gui/text_field.hpp"

namespace qx::app {
namespace {

using detail::log_item;

std::string trimmed(std::string_view t) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t a = 0, b = t.size();
  while (a < b && ws(t[a])) ++a;
  while (b > a && ws(t[b - 1])) --b;
  return std::string(t.substr(a, b - a));
}

// A one-line field over the App's own text, the whole row wide. It grows with what is
// typed or pasted: a template link runs to thousands of characters.
void text_field(const char* id, std::string& text) {
  (void)gui::string_field(id, nullptr, text, -1);
  log_item(id);
}

bool button(const char* label) {
  const bool clicked = ImGui::Button(label);
  log_item(label);
  return clicked;
}

// One button per name, in order, or the empty-list line; a click reports the name.
void name_buttons(std::span<const std::string> names, const char* empty_line, DialogReport& r) {
  if (names.empty()) ImGui::TextUnformatted(empty_line);
  for (size_t i = 0; i < names.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    if (button(names[i].c_str())) r.result = names[i];
    ImGui::PopID();
  }
}

}  // namespace

void name_entry_body(std::string& text, DialogReport& r) {
  ImGui::TextUnformatted("Name");
  text_field("##name", text);
  if (button("Save")) r.result = trimmed(text);  // the field keeps what was typed
  ImGui::SameLine();
  if (button("Cancel")) r.cancel = true;
}

void layout_list_body(std::span<const std::string> names, DialogReport& r) {
  name_buttons(names, "No saved layouts yet (File, Save layout as...).", r);
  ImGui::Separator();
  if (button("Starter layout")) r.result = std::string();
}

void template_list_body(std::span<const std::string> names, DialogReport& r) {
  name_buttons(names, "No templates for this kind of panel yet.", r);
}

void template_import_body(std::string& text, DialogReport& r) {
  ImGui::TextUnformatted("Paste a template link (qx://template/...) or a file path");
  text_field("##import", text);
  if (button("Import")) r.import = true;
  ImGui::SameLine();
  if (button("Cancel")) r.cancel = true;
}

SaveAsOutcome save_layout_as_body(std::string_view data_folder, SaveAsState& state) {
  SaveAsOutcome out;
  DialogReport r;
  name_entry_body(state.text, r);
  if (r.cancel) {
    out.step = SaveAsStep::Cancel;
    return out;
  }
  if (!r.result) return out;
  const auto path = saved_layout_path(data_folder, *r.result);
  if (!path) {
    out.step = SaveAsStep::Refused;
    out.name = *r.result;
    return out;
  }
  // A layout saved under that name before is replaced, as saving under a name does.
  out.step = SaveAsStep::Write;
  out.name = *r.result;
  out.path = *path;
  return out;
}

std::string open_layout_failed_text(std::string_view name, std::string_view error) {
  return "Could not open \"" + std::string(name) + "\": " + std::string(error);
}

}  // namespace qx::app
