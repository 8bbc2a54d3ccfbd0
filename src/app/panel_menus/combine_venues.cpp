/*
 * Draws the menus that add other exchanges' feeds to a tape or a DOM, reading the stored settings
 * afresh on every call. Nothing is written back directly: a click queues a patch or a command for
 * the panel, and the ticks follow once the settings have changed. Both menus share the feed rows
 * and the two command buttons, but their switches work differently, since the tape is on whenever
 * it has feeds and the DOM has a flag of its own. Each rows function returns true when the menu
 * should close.
 */
#include "app/panel_menus/combine_venues.hpp"

#include <imgui.h>

#include <functional>
#include <string>

#include "app/chrome/menu_hover_texts.hpp"
#include "app/panel_menus/compare.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/strip_controls.hpp"
#include "sdk/docs/keys.hpp"

namespace qx::app {
namespace {

// Null both for a missing member and for settings that are not an object, so callers need a single
// test.
const core::JsonValue* member(const core::JsonValue& settings, std::string_view key) {
  return settings.is_object() ? core::json_object_get(settings, key) : nullptr;
}

// The stored overlay list; one the reader refuses counts as empty.
std::vector<core::FeedRef> overlay_feeds(const core::JsonValue& settings) {
  if (const core::JsonValue* f = member(settings, "overlay_feeds"))
    if (auto read = core::parse_feed_refs(*f)) return std::move(*read);
  return {};
}

// The menu's explanation, wrapped so that the menu stays narrow beside its parent.
void explanation(const char* text) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

// Logged on every frame the button is drawn, clicked or not.
bool logged_button(const char* label) {
  const bool clicked = ImGui::Button(label);
  log_control(label);
  return clicked;
}

// "Add a venue to combine..." then, after the rows, "Data feeds window..." share both menus.
bool add_button(uint64_t panel, std::vector<UiAction>& queue) {
  // The command carries the panel, so the feed picked is meant for this tape or DOM; the feeds
  // window below is opened without one.
  if (!logged_button("Add a venue to combine...")) return false;
  queue.push_back(ui_run_command("feeds.add", panel));
  return true;
}
bool feeds_window_button(std::vector<UiAction>& queue) {
  ImGui::Separator();
  if (!logged_button("Data feeds window...")) return false;
  queue.push_back(ui_run_command("feeds.panel"));
  return true;
}

void menu(const char* tip, bool in_menu, const std::function<bool()>& rows) {
  submenu_entry("Combine venues", tip, in_menu, rows);
}

}  // namespace

// The instrument number identifies the row: it separates the ids of the "Remove" buttons and
// selects what is removed. `panel_kind` decides which settings member the patch rewrites, and both
// callers here pass a kind that leads to "overlay_feeds".
bool combined_feed_row(const core::FeedRef& feed, std::vector<UiAction>& queue, uint64_t panel,
                       const core::JsonValue& settings, std::string_view panel_kind) {
  ImGui::PushID(int(feed.instrument));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(core::feed_label(feed).c_str());
  ImGui::SameLine();
  const bool clicked = ImGui::SmallButton("Remove");
  log_control("Remove " + std::to_string(feed.instrument));
  if (clicked) queue.push_back(ui_panel_patch(remove_feed_entry(panel_kind, settings, feed.instrument), panel));
  ImGui::PopID();
  return clicked;
}

// The tape has no stored switch: it counts as on when its feed list is not empty. Ticking the box
// therefore only runs the command that adds a feed, and unticking it queues an empty list, which
// drops all the feeds at once.
bool tape_combine_venues_rows(uint64_t panel, const core::JsonValue& settings, std::vector<UiAction>& queue) {
  const std::vector<core::FeedRef> feeds = overlay_feeds(settings);
  explanation(
      "Off by default: this tape shows one exchange only. Turn it on to see other exchanges' trades in the same "
      "list, each tagged with its exchange.");
  bool close = false;
  bool on = !feeds.empty();
  if (ImGui::Checkbox("Combine venues in this tape", &on)) {
    queue.push_back(
        on ? ui_run_command("feeds.add", panel)
           : ui_panel_patch(sdk::json_object_from_pair1({"overlay_feeds", core::JsonValue::array()}), panel));
    close = true;
  }
  log_control("Combine venues in this tape");
  // `|=` calls the right side even when `close` is already true. A short-circuiting `||` would
  // leave out the remaining rows on the frame of a click.
  close |= add_button(panel, queue);
  for (const core::FeedRef& f : feeds) close |= combined_feed_row(f, queue, panel, settings, "tape");
  close |= feeds_window_button(queue);
  return close;
}

bool dom_combine_venues_rows(uint64_t panel, const core::JsonValue& settings, std::vector<UiAction>& queue) {
  const std::vector<core::FeedRef> feeds = overlay_feeds(settings);
  const core::JsonValue* combined = member(settings, "combined_book");
  const core::JsonValue* mix = member(settings, "quote_mix");
  // Only the text "same" counts as same; a missing member or any other value shows as "Keep
  // apart".
  const bool same = mix && mix->is_string() && mix->s == "same";
  explanation(
      "Off by default: this DOM shows one exchange only. Turn it on to add other exchanges' sizes into it, each in "
      "its own colour.");
  bool close = false;
  // Needs the flag and at least one feed, so a flag left on after the last feed was removed shows
  // as unticked.
  bool on = combined && combined->is_bool() && combined->b && !feeds.empty();
  // ImGui has already flipped `on` when the branch runs, so it holds the wanted state. With feeds
  // present the patch changes the flag alone: unticking keeps the feed list, unlike in the tape's
  // menu.
  if (ImGui::Checkbox("Combine venues in this DOM", &on)) {
    // Ticked with nothing to combine: pick a feed first; the switch follows once one is there.
    queue.push_back(
        on && feeds.empty()
            ? ui_run_command("feeds.add", panel)
            : ui_panel_patch(sdk::json_object_from_pair1({"combined_book", core::JsonValue::boolean(on)}), panel));
    close = true;
  }
  log_control("Combine venues in this DOM");
  close |= add_button(panel, queue);
  // The currency choice has no meaning without a second feed, so it is drawn only when there is
  // one.
  if (!feeds.empty()) {
    ImGui::Separator();
    ImGui::TextUnformatted("Different currencies (USDT next to USD)");
    for (const auto& [label, key] : {std::pair{"Keep apart: show them, do not add them", "separate"},
                                     std::pair{"Count USDT, USDC... as USD (1 to 1)", "same"}}) {
      // Compares two truths: with nothing stored `same` is false, so "separate" gives false ==
      // false and is selected, while "same" gives false == true and is not. The popup stays open
      // and `close` is left alone, so the choice can be changed again at once.
      if (ImGui::Selectable(label, same == (std::string_view(key) == "same"), ImGuiSelectableFlags_DontClosePopups))
        queue.push_back(
            ui_panel_patch(sdk::json_object_from_pair1({"quote_mix", core::JsonValue::string(key)}), panel));
      log_control(label);
    }
    ImGui::Separator();
    for (const core::FeedRef& f : feeds) close |= combined_feed_row(f, queue, panel, settings, "dom");
  }
  // Drawn last and outside the feed test, so the window can be reached from an empty menu too.
  close |= feeds_window_button(queue);
  return close;
}

void tape_combine_venues_menu(uint64_t panel, const core::JsonValue& settings, bool in_menu,
                              std::vector<UiAction>& queue) {
  menu(kTapeCombineHover, in_menu, [&] { return tape_combine_venues_rows(panel, settings, queue); });
}

void dom_combine_venues_menu(uint64_t panel, const core::JsonValue& settings, bool in_menu,
                             std::vector<UiAction>& queue) {
  menu(kDomCombineHover, in_menu, [&] { return dom_combine_venues_rows(panel, settings, queue); });
}

}  // namespace qx::app
