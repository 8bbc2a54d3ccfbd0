#pragma once
// Per-panel values that live as long as the toolkit's current context, as the toolkit's
// own temporary memory does: a window opened again after a graphics device loss (a new
// context) starts without what the old one remembered.
#include <imgui.h>
#include <imgui_internal.h>

#include <map>

namespace qx::app {

template <class T>
T& context_memory() {
  static std::map<ImGuiContext*, T> by_context;
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  const auto [it, fresh] = by_context.try_emplace(ctx);
  if (fresh && ctx) {
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = [](ImGuiContext* ended, ImGuiContextHook*) { by_context.erase(ended); };
    ImGui::AddContextHook(ctx, &hook);
  }
  return it->second;
}

}  // namespace qx::app
