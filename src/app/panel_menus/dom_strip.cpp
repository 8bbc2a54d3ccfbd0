/*
 * Lays the strip out from left to right and turns its own clicks into entries of the caller's
 * queue, in the order they happen. The caller's hooks draw the leading menus, then come the close
 * button, the bracket switch and "More". The switch shows the stored setting passed in, and a
 * click queues a patch built from the trading settings instead of changing that value here.
 */
#include "app/panel_menus/dom_strip.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <string>

#include "app/commands/shortcut_hints.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/strip_controls.hpp"

namespace qx::app {
namespace {

struct MoreItem {
  const char* label;
  const char* command;  // nullptr: the panel's settings window
};
// Array order is display order. The entry without a command also gets a separator above it and
// opens the settings window instead of running something.
constexpr std::array<MoreItem, 6> kMore{{
    {"Reverse position", "trade.reverse"},
    {"Take half off", "trade.scale_out"},
    {"Cancel all orders", "trade.cancel_all"},
    {"Center on the last price", "dom.center"},
    {"Keep centered", "dom.lock_center"},
    {"DOM settings...", nullptr},
}};

// An empty hook leaves no gap, because the row is continued only after a hook that was called.
void draw(const std::function<void()>& hook) {
  if (!hook) return;
  hook();
  ImGui::SameLine();
}

}  // namespace

// For example 8 and 8.0 give 8, 8.5 gives the fallback, and 0 or -3 gives 1. The finite and range
// tests stand before the cast because && stops at the first failure.
int64_t dom_bracket_ticks(const std::optional<core::JsonValue>& v, int64_t fallback) {
  std::optional<int64_t> n;
  if (v && v->is_int()) n = v->i;
  // 9.2e18 stays below 2^63, so the cast is defined.
  if (v && v->is_float() && std::isfinite(v->f) && v->f == std::trunc(v->f) && std::fabs(v->f) <= 9.2e18)
    n = static_cast<int64_t>(v->f);
  if (!n) return fallback;
  return *n < 2 ? 1 : *n;
}

// The bracket goes along when switching off too, so both directions write the ticks that are in
// the settings at that moment.
core::JsonValue dom_bracket_patch(const shell::SettingsStore& settings, bool on) {
  const int64_t stop = dom_bracket_ticks(shell::settings_get_value(settings, "trading.stop_ticks"), 20);
  const int64_t target = dom_bracket_ticks(shell::settings_get_value(settings, "trading.target_ticks"), 40);
  core::JsonValue t = core::JsonValue::object();
  t.obj.emplace_back("ticks", core::JsonValue::integer(target));
  t.obj.emplace_back("qty_bp", core::JsonValue::integer(10000));
  core::JsonValue targets = core::JsonValue::array();
  targets.arr.push_back(std::move(t));
  core::JsonValue bracket = core::JsonValue::object();
  bracket.obj.emplace_back("stop_ticks", core::JsonValue::integer(stop));
  bracket.obj.emplace_back("targets", std::move(targets));
  core::JsonValue patch = core::JsonValue::object();
  patch.obj.emplace_back("bracket", std::move(bracket));
  patch.obj.emplace_back("use_bracket", core::JsonValue::boolean(on));
  return patch;
}

void dom_more_menu(std::vector<UiAction>& queue, uint64_t panel) {
  for (const MoreItem& m : kMore) {
    if (!m.command) ImGui::Separator();
    if (ImGui::Button(m.label)) {
      queue.push_back(m.command ? ui_run_command(m.command, panel)
                                : ui_action_for(UiActionKind::OpenPanelSettings, panel));
      ImGui::CloseCurrentPopup();
    }
    log_control(m.label);
  }
}

void dom_panel_menu(uint64_t panel, bool use_bracket, const shell::SettingsStore& settings,
                    std::span<const shell::KeyBinding> bindings, const DomStripHooks& hooks, bool in_menu,
                    std::vector<UiAction>& queue) {
  // The ID scope keeps these labels from clashing with equal ones elsewhere in the same window.
  ImGui::PushID("dom_strip");
  draw(hooks.route);
  draw(hooks.exchange);
  draw(hooks.combine);
  draw(hooks.icebergs);
  const ImGuiStyle& st = ImGui::GetStyle();
  // A button's width must be known before it is drawn: text 80 wide with a horizontal padding of 4
  // needs 88.
  const auto button_width = [&](const char* label) { return ImGui::CalcTextSize(label).x + 2 * st.FramePadding.x; };
  wrap_for(button_width("Close position"));
  if (ImGui::Button("Close position")) queue.push_back(ui_run_command("trade.flatten", panel));
  log_control("Close position");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hint_text(bindings, kHintDomFlatten).c_str());
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine();
  bool on = use_bracket;
  // A checkbox takes a square as high as a frame, the inner spacing and then its label.
  wrap_for(ImGui::GetFrameHeight() + st.ItemInnerSpacing.x + ImGui::CalcTextSize("Stop and target").x);
  if (ImGui::Checkbox("Stop and target", &on)) queue.push_back(ui_panel_patch(dom_bracket_patch(settings, on), panel));
  log_control("Stop and target");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hint_text(bindings, kHintDomBracket).c_str());
  ImGui::SameLine();
  // In a strip the menu drops below its button; each item closes it itself.
  if (!in_menu) wrap_for(button_width("More"));
  submenu_entry("More", "", in_menu, [&] {
    dom_more_menu(queue, panel);
    return false;
  });
  ImGui::PopID();
}

}  // namespace qx::app
