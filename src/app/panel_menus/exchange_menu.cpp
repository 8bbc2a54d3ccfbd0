/*
 * Turns the panel's instrument into its current venue, then lists the offered exchanges with that
 * one selected. An exchange that needs no keys can be picked and queues a command for this panel;
 * the others are shown disabled with a button to request them. The list reports whether something
 * was queued, and that result is passed on to the submenu helper.
 */
#include "app/panel_menus/exchange_menu.hpp"

#include <imgui.h>

#include <string>

#include "app/dock/tab_title.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/strip_controls.hpp"

namespace qx::app {

std::string_view exchange_source_name(core::VenueCode venue) {
  // A tab's title names the broker; here its data is one more feed, and paper data is named.
  if (venue == core::VenueCode::Schwab) return "a feed";
  if (venue == core::VenueCode::Paper) return "paper";
  return source_name(venue);
}

bool exchange_menu_rows(uint64_t panel, core::VenueCode current, std::span<const ExchangeChoice> choices,
                        std::vector<UiAction>& queue) {
  // An owned string is needed because the format call below takes a zero-terminated pointer, which
  // a view does not guarantee.
  const std::string source(exchange_source_name(current));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320);
  ImGui::TextWrapped(
      "This panel shows %s only. Pick another exchange to show the same asset from there instead: each "
      "exchange is its own feed.",
      source.c_str());
  ImGui::PopTextWrapPos();
  bool queued = false;
  for (const ExchangeChoice& c : choices) {
    const std::string label(c.label);
    // The request button has the same label in each row, so the exchange's label keeps the IDs
    // apart.
    ImGui::PushID(label.c_str());
    if (core::venue_needs_no_keys(c.venue)) {
      const std::optional<core::VenueCode> code = core::venue_from_name(c.venue);
      // A name that gives no venue code is never shown as selected, yet it can still be clicked.
      const bool selected = code && *code == current;
      // Clicking the exchange already in use queues nothing, and the result stays false.
      if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_DontClosePopups) && !selected) {
        queue.push_back(ui_run_command("venue.set." + std::string(c.venue), panel));
        queued = true;
      }
      log_control(label);
    } else {
      const std::string soon = label + "  (coming soon)";
      ImGui::BeginDisabled();
      ImGui::Selectable(soon.c_str(), false);
      ImGui::EndDisabled();
      log_control(soon, false);
      // A disabled item reports no hover without this flag. The test must stand before the request
      // button, which then becomes the last item.
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s: coming soon. Waiting for the exchange's permission.", label.c_str());
      if (ImGui::Button("Request this connection")) {
        // With no panel: the form is about the exchange, not this panel.
        queue.push_back(ui_run_command("connections.request:" + label));
        queued = true;
      }
      log_control(label + ": Request this connection");
      hover_text("Opens a short form; nothing is sent until you press send in your own mail program");
    }
    ImGui::PopID();
  }
  return queued;
}

void exchange_submenu(uint64_t panel, const shell::DockLayout& layout, std::span<const ExchangeChoice> choices,
                      bool in_menu, std::vector<UiAction>& queue) {
  const std::optional<uint32_t> index = shell::layout_panel_instrument(layout, panel);
  // Instrument indexes start at 1: with three instruments 1 to 3 are valid, and 3 reads element 2.
  // For a panel without an instrument, or with an index outside that range, no entry is drawn.
  if (!index || *index < 1 || *index > layout.instruments.size()) return;
  const core::VenueCode venue = layout.instruments[*index - 1].venue;
  const std::string label = "Exchange: " + std::string(exchange_source_name(venue));
  submenu_entry(label, "The exchange this panel's data comes from", in_menu,
                [&] { return exchange_menu_rows(panel, venue, choices, queue); });
}

// The same entry in its form outside a menu.
void panel_source_button(uint64_t panel, const shell::DockLayout& layout, std::span<const ExchangeChoice> choices,
                         std::vector<UiAction>& queue) {
  exchange_submenu(panel, layout, choices, false, queue);
}

}  // namespace qx::app
