/*
 * Keeps the texts in one process-wide map that ImGui's settings machinery fills and saves through
 * three callbacks. Reading a matching section hands each line to the map; a change marks the
 * settings dirty so that ImGui writes them out later.
 */
#include "gui/persisted_texts.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <map>

namespace qx::gui {
namespace {

std::map<std::string, std::string, std::less<>>& texts() {
  static std::map<std::string, std::string, std::less<>> m;
  return m;
}

void* texts_open(ImGuiContext*, ImGuiSettingsHandler*, const char* name) {
  // Any other section name gives null, which the line reader then ignores.
  return std::string_view(name) == "values" ? &texts() : nullptr;
}

void texts_line(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
  if (!entry) return;
  const std::string_view l(line);
  // The first '=' splits the line, so a value may hold more of them: "a=b=c" gives key "a" and
  // value "b=c".
  const size_t eq = l.find('=');
  if (eq == std::string_view::npos || eq == 0) return;
  texts()[std::string(l.substr(0, eq))] = std::string(l.substr(eq + 1));
}

void texts_write(ImGuiContext*, ImGuiSettingsHandler* h, ImGuiTextBuffer* buf) {
  if (texts().empty()) return;
  buf->appendf("[%s][values]\n", h->TypeName);
  for (const auto& [k, v] : texts()) buf->appendf("%s=%s\n", k.c_str(), v.c_str());
  buf->append("\n");
}

}  // namespace

std::optional<std::string> persisted_text_get(std::string_view key) {
  auto it = texts().find(key);
  if (it == texts().end()) return std::nullopt;
  return it->second;
}

void persisted_text_set(std::string_view key, std::string_view value) {
  std::string v(value);
  for (char& c : v)
    if (c == '\n' || c == '\r') c = ' ';
  std::string k(key);
  // A '=' in the key would move the split when the line is read back.
  for (char& c : k)
    if (c == '=' || c == '\n' || c == '\r') c = '_';
  texts()[k] = std::move(v);
  if (ImGui::GetCurrentContext()) ImGui::MarkIniSettingsDirty();
}

void persisted_texts_register(ImGuiContext* ctx) {
  ImGuiSettingsHandler handler;
  handler.TypeName = "OstrevoTexts";
  // ImGui finds a section's handler by this hash, so it must be taken from the same string as the
  // type name.
  handler.TypeHash = ImHashStr("OstrevoTexts");
  handler.ReadOpenFn = texts_open;
  handler.ReadLineFn = texts_line;
  handler.WriteAllFn = texts_write;
  ctx->SettingsHandlers.push_back(handler);
}

}  // namespace qx::gui
