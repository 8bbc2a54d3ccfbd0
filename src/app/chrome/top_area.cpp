// The top of the main window: the armed-trading banner, the top strip with the
// program, theme, view and workspace menus, and the classic menu bar built from
// the command table. Clicks only leave command ids, a workspace name or UI
// actions in the frame's output.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "app/chrome/detail/widgets.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/shortcut_hints.hpp"
#include "gui/faces.hpp"
#include "gui/keyboard_focus.hpp"
#include "gui/least_width.hpp"
#include "scene/style.hpp"
#include "shell/commands.hpp"
#include "shell/keymap.hpp"

namespace qx::app {
namespace {

using detail::log_item;

// Rows are pairs of a command id and its label. This group stands above the Theme and View
// submenus; groups 1 to 5 follow them, with a separator ahead of each.
constexpr MenuRow kGroup0[] = {
    {"help.tour", "Quick tour"},
    {"help.keys", "Keyboard shortcuts"},
    {"setup.open", "Setup guide..."},
    {"connections.open", "Connections..."},
    {"connections.request", "Request a connection..."},
    {"help.suggest", "Suggest an improvement..."},
    {"help.about", "About Ostrevo"},
    {"diag.open", "Performance diagnostics..."},
};
constexpr MenuRow kGroup1[] = {
    {"feeds.panel", "Data feeds..."},      {"alerts.panel", "Alerts..."},
    {"automation.panel", "Automation..."}, {"tester.open", "Strategy Tester..."},
    {"live.panel", "Live trading..."},     {"ibkr.panel", "Connections (IBKR paper)..."},
};
constexpr MenuRow kGroup2[] = {
    {"sync.open", "Cloud sync..."},
    {"sync.now", "Sync now"},
    {"analytics.open", "Usage data..."},
    {"quant.open", "Quant..."},
    {"macro.open", "Macro..."},
    {"accounts.open", "Accounts and connections..."},
    {"schwab.signin", "Sign in to Schwab..."},
};
constexpr MenuRow kGroup3[] = {
    {"export.open", "Export data..."},
    {"template.import", "Import a template..."},
    {"share.copy_link", "Copy share link..."},
    {"share.import", "Import from a link..."},
};
constexpr MenuRow kGroup4[] = {{"settings.open", "Settings..."}, {"settings.advanced", "Advanced settings..."}};
// Has to stay group 5: program_menu draws the "Classic menu bar" box just before the group with
// that number.
constexpr MenuRow kGroup5[] = {{"app.quit", "Quit"}};
constexpr MenuRow kView[] = {
    {"view.zoom_in", "Bigger text"},
    {"view.zoom_out", "Smaller text"},
    {"view.zoom_reset", "Normal text size"},
    {"view.fullscreen", "Full screen"},
    {"view.color_blind", "Color-blind friendly colors"},
    {"view.theme_next", "Switch light or dark"},
};

// The shortcut is looked up in the key map as the row is drawn, so a changed binding shows the
// next time the menu is drawn.
void rows(std::span<const MenuRow> rs, const TopInputs& in, ChromeOutput& out) {
  for (const auto& r : rs) detail::command_row(r.label, r.id, shell::keymap_shortcut_text(in.bindings, r.id), out);
}

// Nothing is applied here. A click leaves a command built from the theme's id, so the id
// "midnight" gives "theme.set.midnight", and the mark moves only once the caller passes a new
// theme_name.
void theme_menu(const TopInputs& in, ChromeOutput& out) {
  gui::least_width(190);
  for (const auto& t : scene::builtin_themes()) {
    const std::string label(t.display_name);
    if (ImGui::Selectable(label.c_str(), in.theme_name == t.id)) out.command = "theme.set." + std::string(t.id);
    log_item(label);
  }
  // "Custom" is written by hand after the loop over the built-in themes, with its command spelled
  // out in full.
  ImGui::Separator();
  if (ImGui::Selectable("Custom", in.theme_name == "custom")) out.command = "theme.set.custom";
  log_item("Custom");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("The look the app had before the nine styles");
}

void program_menu(const TopInputs& in, ChromeOutput& out) {
  gui::least_width(230);
  rows(kGroup0, in, out);
  // The result is kept so that the submenu's own line is logged whether it is open or closed, and
  // before any row inside it is drawn. EndMenu may be called only when BeginMenu returned true.
  const bool theme_open = ImGui::BeginMenu("Theme");
  log_item("Theme");
  if (theme_open) {
    theme_menu(in, out);
    ImGui::EndMenu();
  }
  const bool view_open = ImGui::BeginMenu("View");
  log_item("View");
  if (view_open) {
    gui::least_width(240);
    rows(view_menu_rows(), in, out);
    ImGui::EndMenu();
  }
  // With g at 5 the box comes first, then the separator, then Quit, so the box sits directly under
  // the settings rows of group 4.
  for (int g = 1; g <= 5; ++g) {
    if (g == 5) {
      // The box shows the setting, never its own toggled state.
      bool on = in.classic_menu;
      // `on` is a copy that is thrown away: the click only sends the command, and the tick changes
      // when in.classic_menu does. A checkbox does not close its popup as a menu item does, hence
      // the explicit close.
      if (ImGui::Checkbox("Classic menu bar", &on)) {
        out.command = "strip.classic_menu";
        ImGui::CloseCurrentPopup();
      }
      log_item("Classic menu bar");
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Show the old File / Layout / View menu bar instead of this strip");
    }
    ImGui::Separator();
    rows(program_menu_group(g), in, out);
  }
}

// A click on a saved workspace leaves its name in out.workspace; the rows under the separator
// leave command ids like those of the other menus.
void workspace_menu(const TopInputs& in, ChromeOutput& out) {
  gui::least_width(200);
  detail::strong_text("Workspaces", in.colors->text);
  if (in.layouts.empty()) detail::weak_text("No saved workspaces yet");
  for (size_t i = 0; i < in.layouts.size(); ++i) {
    // ImGui makes an item's id from its label, so the index is pushed to keep two workspaces of
    // the same name apart.
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::MenuItem(in.layouts[i].c_str())) out.workspace = in.layouts[i];
    log_item(in.layouts[i]);
    ImGui::PopID();
  }
  ImGui::Separator();
  static constexpr MenuRow kRows[] = {{"layout.reset", "Starter workspace"},
                                      {"layout.save", "Save"},
                                      {"layout.save_as", "Save as..."},
                                      {"layout.open", "Open..."}};
  rows(kRows, in, out);
}

// The width ImGui gives a button with this label: the text plus the frame padding on both sides,
// so 60 of text with a padding of 10 makes 80. The strong font has to be current while the text is
// measured, and is popped before returning.
float text_button_width(const char* text, bool strong = false) {
  if (strong) ImGui::PushFont(gui::strong_font());
  const float w = ImGui::CalcTextSize(text).x + 2 * ImGui::GetStyle().FramePadding.x;
  if (strong) ImGui::PopFont();
  return w;
}

// The search button's label: the longest of these that fits the button, so that a
// narrow button never cuts a letter in half. The chord is the one the key map gives the
// palette ("Ctrl+K" by default); the forms that name it go when none does. Its index in
// the list too: 0 is the whole label.
std::pair<std::string, size_t> search_label(float button_w, std::span<const shell::KeyBinding> bindings) {
  // The order, longest first, is what makes the first fit the longest one. Without a chord the
  // first two labels are the same and the third is empty and skipped.
  const std::string chord = shell::command_shortcut_text(bindings, "palette.open");
  const std::string labels[] = {"Search symbols and commands" + (chord.empty() ? "" : "          " + chord),
                                "Search symbols and commands", chord.empty() ? "" : "Search  " + chord, "Search"};
  for (size_t i = 0; i < std::size(labels); ++i)
    if (!labels[i].empty() && text_button_width(labels[i].c_str()) <= button_w) return {labels[i], i};
  // Not even "Search" fits: the button stays blank, and the index 4, being other than 0, still
  // gives it a tooltip in top_strip.
  return {"", std::size(labels)};
}

// The status text at its shortest: its first word and "..", or the whole of a one-word text.
std::string status_least_text(const std::string& status) {
  // "Connecting to the server" becomes "Connecting..", the same form top_strip gives a text cut at
  // a word's end.
  const size_t space = status.find(' ');
  return space == std::string::npos ? status : status.substr(0, space) + "..";
}

// Every item's width in the current font, for the row's layout.
StripWidths strip_widths(const std::string& status) {
  StripWidths w;
  // Search gets no width here: its button has none of its own, and search_label picks a text to
  // suit the width the layout leaves it.
  const auto set = [&](StripItem i, float v) { w.full[static_cast<size_t>(i)] = v; };
  // The gear is drawn at size 16 and the dot at 20 whatever the text size, so their widths,
  // measured in the current font, are scaled: a dot 6 wide at size 15 counts as 6 * 20 / 15 = 8.
  const float base = ImGui::GetFontSize();
  set(StripItem::Logo, 20);
  set(StripItem::Program, text_button_width("Ostrevo", true));
  {
    // The guard lives only to the end of this block, so it does not reach the measurements after
    // it.
    const gui::StrongFace bold;
    set(StripItem::Beta, ImGui::CalcTextSize("BETA").x + 2 * ImGui::GetStyle().FramePadding.x);
  }
  set(StripItem::Workspace, text_button_width("Workspace  \xE2\x96\xBC"));
  set(StripItem::Gear, text_button_width("\xE2\x9A\x99") * 16 / base);
  set(StripItem::Widget, text_button_width("+  Widget", true));
  set(StripItem::Keys, text_button_width("API keys"));
  set(StripItem::Status, ImGui::CalcTextSize(status.c_str()).x);
  set(StripItem::Dot, ImGui::CalcTextSize("\xE2\x80\xA2").x * 20 / base);
  w.status_least = ImGui::CalcTextSize(status_least_text(status).c_str()).x;
  return w;
}

// The whole row is measured and laid out before anything is drawn. The left group then flows from
// item to item with SameLine, while the right group, the dot and the search button are put at the
// x the layout gave them.
void top_strip(const TopInputs& in, ChromeOutput& out) {
  const ChromeColors& c = *in.colors;
  // Read before the first item, since each item moves the cursor; the items placed later all start
  // from this y. `left` and `right` are both relative to the window, as SetCursorPos expects.
  const float row_y = ImGui::GetCursorPosY();
  const float left = ImGui::GetCursorPosX();
  const float right = ImGui::GetWindowContentRegionMax().x;
  const std::string status = strip_status_text(in.source);
  const StripLayout row = strip_layout(strip_widths(status), left, right);
  const auto shown = [&](StripItem i) { return row[i].shown; };
  // Left-hand group, 10-point gaps; an item the row has no room for is left out.
  bool first = true;
  // Besides answering whether the item has room, this moves the cursor to its place, so it must be
  // called once for each item, right before the item is drawn.
  const auto next = [&](StripItem i) {
    if (!shown(i)) return false;
    if (!first) ImGui::SameLine(0, 10);
    first = false;
    return true;
  };
  if (next(StripItem::Logo)) {
    if (in.logo) {
      in.logo(20);
    } else {
      // Without a logo callback a square of 20 in the accent colour stands in, centred in the row:
      // a frame height of 32 puts it 6 down.
      const ImVec2 p = ImGui::GetCursorScreenPos();
      const float top = (ImGui::GetFrameHeight() - 20) / 2;
      ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(p.x, p.y + top), ImVec2(p.x + 20, p.y + top + 20), c.accent,
                                                c.corner_radius);
      // A shape added to the draw list takes no room in the layout. The dummy takes it, and
      // without it the next button would cover the square.
      ImGui::Dummy(ImVec2(20, ImGui::GetFrameHeight()));
    }
    log_item("logo");
  }
  // The answer is not used: the program button is drawn in any case, and the call is there for the
  // gap after the logo.
  next(StripItem::Program);
  // True means that the popup is open and begun, so EndPopup belongs inside the branch and nowhere
  // else.
  if (detail::menu_button("Ostrevo", "qx-menu-app", in.menu_request, in.pass, "app", nullptr, true)) {
    program_menu(in, out);
    ImGui::EndPopup();
  }
  if (next(StripItem::Beta)) {
    // One colour for the idle, hovered and pressed states keeps the badge looking the same under
    // the pointer. The pop below must count all four pushes.
    ImGui::PushStyleColor(ImGuiCol_Button, c.accent);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.accent);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, c.accent);
    ImGui::PushStyleColor(ImGuiCol_Text, c.on_accent);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, c.corner_radius);
    if (const gui::StrongFace bold; ImGui::SmallButton("BETA")) out.beta_notice = true;
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    log_item("BETA");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "Beta version: things may not work correctly and data can be late or wrong. Click for details.");
  }
  if (next(StripItem::Workspace) &&
      detail::menu_button("Workspace  \xE2\x96\xBC", "qx-menu-workspace", in.menu_request, in.pass, "workspace")) {
    workspace_menu(in, out);
    ImGui::EndPopup();
  }

  // Right-hand group, placed from the right edge leftwards with 8-point gaps.
  const float base = ImGui::GetFontSize();
  // Takes x from the layout and y from the row's start, so these items do not depend on the order
  // they are drawn in; `dy` moves an item down within the row.
  const auto place = [&](StripItem i, float dy = 0) { ImGui::SetCursorPos(ImVec2(row[i].x, row_y + dy)); };
  if (shown(StripItem::Gear)) {
    place(StripItem::Gear);
    // `base` was read at scale 1, so 16 / base gives size 16 at any text size. The scale holds for
    // the whole window and must go back to 1 before the next item.
    ImGui::SetWindowFontScale(16 / base);
    if (ImGui::Button("\xE2\x9A\x99")) out.command = "settings.open";
    ImGui::SetWindowFontScale(1);
    log_item("settings");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hint_text(in.bindings, kHintSettings).c_str());
  }

  if (shown(StripItem::Widget)) {
    place(StripItem::Widget);
    ImGui::PushStyleColor(ImGuiCol_Button, c.accent);
    ImGui::PushStyleColor(ImGuiCol_Text, c.on_accent);
    const bool widget_open = detail::menu_button("+  Widget", "qx-menu-widget", in.menu_request, in.pass, "widget",
                                                 "Add a chart, DOM, tape, watchlist ... anywhere", true);
    // Popped before the menu's contents are drawn, which would otherwise take the accent colours
    // too; that is why the result is kept in widget_open.
    ImGui::PopStyleColor(2);
    if (widget_open) {
      // The callback is optional and leaves its choices in out.actions. The popup is ended with or
      // without it.
      if (in.widget_menu) in.widget_menu(out.actions);
      ImGui::EndPopup();
    }
  }

  if (shown(StripItem::Keys)) {
    place(StripItem::Keys);
    // The same command as the program menu's "Accounts and connections..." row.
    if (ImGui::Button("API keys")) out.command = "accounts.open";
    log_item("API keys");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hint_text(in.bindings, kHintAccounts).c_str());
  }

  // A status text cut short, or left out, is shown whole on hover.
  const auto whole_hover = [&] { return status + "\nConnection status: click for the data feeds"; };
  const StripSpan& st = row[StripItem::Status];
  if (st.shown) {
    std::string text = fitted_text(status, st.w);
    // A cut at a word's end reads "Hyperliquid..", not "Hyperliquid ..".
    if (text != status && text.ends_with("..")) {
      // For "Connecting .." of 13 characters, `end` starts at 11, the space before it moves it to
      // 10, and erase(10, 1) leaves "Connecting..".
      size_t end = text.size() - 2;
      while (end > 0 && text[end - 1] == ' ') --end;
      text.erase(end, text.size() - 2 - end);
    }
    // A selectable has no frame padding of its own, so it is moved down by that much to bring its
    // text level with the buttons' text.
    place(StripItem::Status, ImGui::GetStyle().FramePadding.y);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    if (ImGui::Selectable(text.c_str(), false, ImGuiSelectableFlags_DontClosePopups, ImVec2(st.w, 0)))
      out.command = "feeds.panel";
    ImGui::PopStyleColor();
    log_item(status, text);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", text == status ? "Connection status: click for the data feeds" : whole_hover().c_str());
  }

  // The dot is drawn even when the layout leaves out the status text. The offset centres size 20
  // on the text line: with size 15 and a padding of 6 it is 6 - 2.5 = 3.5, and both centres lie
  // 13.5 down.
  place(StripItem::Dot, ImGui::GetStyle().FramePadding.y - (20 - base) / 2);
  ImGui::SetWindowFontScale(20 / base);
  detail::colored_text(source_status_color(in.source, c), "\xE2\x80\xA2");
  ImGui::SetWindowFontScale(1);
  if (!st.shown) {
    // Without its text the dot stands for the status: its hover and its click.
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    // The dot is plain text and takes no clicks, so an invisible button of the same size is laid
    // over it. Its rectangle has to be read before another item is added.
    ImGui::SetCursorScreenPos(a);
    if (ImGui::InvisibleButton("##status-dot", ImVec2(b.x - a.x, b.y - a.y))) out.command = "feeds.panel";
    qx::gui::frame_last_item_when_focused();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", whole_hover().c_str());
  }

  // The search button, centred in what is left between the two groups.
  const StripSpan& search = row[StripItem::Search];
  if (search.shown) {
    ImGui::SetCursorPos(ImVec2(search.x, row_y + (ImGui::GetFrameHeight() - 24) / 2));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    const auto [label, form] = search_label(search.w, in.bindings);
    // One id whatever the label, so a press survives a change of width.
    if (ImGui::Button((label + "###search").c_str(), ImVec2(search.w, 24))) out.command = "palette.open";
    ImGui::PopStyleColor();
    log_item("search", label);
    // Form 0 already shows the whole label, with the chord if there is one, so only a shortened or
    // blank button needs the tooltip.
    if (form != 0 && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hint_text(in.bindings, kHintSearch).c_str());
  }
}

}  // namespace

// The spans point at constant tables and stay valid for the whole run. A number outside 0 to 5
// gives an empty span, which draws no rows.
std::span<const MenuRow> program_menu_group(int group) {
  switch (group) {
    case 0:
      return kGroup0;
    case 1:
      return kGroup1;
    case 2:
      return kGroup2;
    case 3:
      return kGroup3;
    case 4:
      return kGroup4;
    case 5:
      return kGroup5;
    default:
      return {};
  }
}
std::span<const MenuRow> view_menu_rows() {
  return kView;
}

// ---- classic menu bar

namespace {
// Part `n` of a menu path, counted from 0: for "View/Zoom/In", 1 gives "Zoom" and 3 gives an empty
// view. The result points into `path` and lives no longer than its text.
std::string_view segment(std::string_view path, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const size_t s = path.find('/');
    if (s == std::string_view::npos) return {};
    path.remove_prefix(s + 1);
  }
  return path.substr(0, path.find('/'));
}
size_t segments(std::string_view path) {
  return static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}
}  // namespace

// Menus come in the order in which the table first names them, so moving a table row can move a
// whole menu.
std::vector<std::string_view> classic_menu_names(std::span<const shell::CommandSpec> table) {
  std::vector<std::string_view> names;
  for (const auto& r : table) {
    const std::string_view n = segment(r.menu, 0);
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  }
  return names;
}

// Direct commands come first in table order, then the submenus. "File/Save",
// "File/Export/Picture", "File/Open" give Save, Open, Export.
std::vector<ClassicEntry> classic_menu_entries(std::span<const shell::CommandSpec> table, std::string_view menu) {
  std::vector<ClassicEntry> out;
  bool has_quit = false;
  for (const auto& r : table) {
    if (segment(r.menu, 0) != menu) continue;
    // Held back from its place in the table so that it can close the File menu, below the submenus
    // and behind a separator.
    if (r.id == "app.quit") {
      has_quit = true;
      continue;
    }
    if (segments(r.menu) == 2) out.push_back(ClassicEntry{segment(r.menu, 1), r.id});
  }
  std::vector<std::string_view> subs;
  // A second pass over the table, for paths of three parts or more. Each submenu is entered once,
  // at its first row, with an empty id, since it opens rather than runs a command.
  for (const auto& r : table) {
    if (segment(r.menu, 0) != menu || segments(r.menu) < 3) continue;
    const std::string_view s = segment(r.menu, 1);
    if (std::find(subs.begin(), subs.end(), s) != subs.end()) continue;
    subs.push_back(s);
    out.push_back(ClassicEntry{s, {}, true});
  }
  if (menu == "File" && has_quit) out.push_back(ClassicEntry{"Quit", "app.quit", false, true});
  // Added by hand rather than read from the table, which is why classic_menu_bar has a case for
  // its id.
  if (menu == "View") out.push_back(ClassicEntry{"Add a symbol...", "symbol.add", false, true});
  return out;
}

// The pointers lead into the caller's table, which must outlive them. A path of four parts also
// lands in the submenu of its second part, as menus go only two levels deep.
std::vector<const shell::CommandSpec*> classic_submenu_rows(std::span<const shell::CommandSpec> table,
                                                            std::string_view menu, std::string_view sub) {
  std::vector<const shell::CommandSpec*> out;
  for (const auto& r : table)
    if (segment(r.menu, 0) == menu && segments(r.menu) >= 3 && segment(r.menu, 1) == sub) out.push_back(&r);
  return out;
}

namespace {

void classic_menu_bar(const TopInputs& in, ChromeOutput& out) {
  const auto table = shell::command_table();
  for (std::string_view name : classic_menu_names(table)) {
    // A copy, because the view is a piece of a longer path with no zero byte after it, and ImGui
    // needs a C string.
    const std::string title(name);
    const bool open = ImGui::BeginMenu(title.c_str());
    log_item(title);
    if (!open) continue;
    for (const auto& e : classic_menu_entries(table, name)) {
      if (e.separator_before) ImGui::Separator();
      if (!e.submenu) {
        const std::string shortcut =
            e.id == "symbol.add" ? std::string() : shell::keymap_shortcut_text(in.bindings, e.id);
        detail::command_row(e.text, e.id, shortcut, out);
        continue;
      }
      const std::string sub(e.text);
      const bool sub_open = ImGui::BeginMenu(sub.c_str());
      log_item(sub);
      if (!sub_open) continue;
      for (const shell::CommandSpec* r : classic_submenu_rows(table, name, e.text)) {
        const std::string_view path = r->menu;
        // Only the part after the last slash is shown: "View/Zoom/In" reads "In" inside the Zoom
        // submenu.
        detail::command_row(path.substr(path.rfind('/') + 1), r->id, shell::keymap_shortcut_text(in.bindings, r->id),
                            out);
      }
      ImGui::EndMenu();
    }
    ImGui::EndMenu();
  }
}

}  // namespace

// Draws either the strip or the classic bar with its top at `y`. The bottom edge is both returned
// and left in out.top_area_bottom, so the two always agree.
float top_panel(const TopInputs& in, ChromeOutput& out, float y) {
  const ChromeColors& c = *in.colors;
  // A request counts passes, and an idle window makes none: keep frames coming
  // until it is due, so the menu opens without the user moving the pointer.
  if (in.menu_request && in.menu_request->due_pass != UINT64_MAX && in.pass < in.menu_request->due_pass)
    out.ask_repaint(0);
  const float width = in.width > 0 ? in.width : ImGui::GetIO().DisplaySize.x;
  float bottom = y;
  if (in.show_strip) {
    // The 12 is the panel's padding of 6 above and below: a frame height of 24 makes a strip 36
    // high.
    const float h = std::max(20.0f, ImGui::GetFrameHeight() + 12);
    detail::begin_panel("##qx-top-area", y, width, h, c.panel, ImVec2(10, 6));
    top_strip(in, out);
    bottom = y + h;
    // The 1-point line along the strip's bottom edge; the classic menu bar has none.
    ImGui::GetWindowDrawList()->PushClipRectFullScreen();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(0, bottom - 0.5f), ImVec2(width, bottom - 0.5f), c.border | 0xFF000000u,
                                        1.0f);
    ImGui::GetWindowDrawList()->PopClipRect();
  } else {
    const float h = std::max(20.0f, ImGui::GetFrameHeight());
    // BeginMenuBar returns false in a window without the MenuBar flag, and the bar would then stay
    // empty.
    detail::begin_panel("##qx-top-area", y, width, h, c.panel, ImVec2(0, 0), ImGuiWindowFlags_MenuBar);
    if (ImGui::BeginMenuBar()) {
      classic_menu_bar(in, out);
      ImGui::EndMenuBar();
    }
    bottom = y + h;
  }
  detail::end_panel();
  out.top_area_bottom = bottom;
  return bottom;
}

// Without a banner `y` comes back unchanged, so what is placed at the returned value leaves no
// gap.
float armed_banner_panel(const ChromeColors& colors, std::span<const StatusAccountFacts> accounts, float y) {
  const auto b = armed_banner_of(accounts, colors);
  if (!b) return y;
  const float width = ImGui::GetIO().DisplaySize.x;
  // The text is measured at the 15 points it is drawn at, whatever the text-size setting
  // makes the size here: the wrap width in today's units, the height back in points.
  const float now = ImGui::GetFontSize();
  // With a width of 620 and a current size of 20, the wrap width is 600 * 20 / 15 = 800; one line
  // measures 20 high, which is 15 at the drawn size, and the padding of 5 above and below makes
  // 25.
  const float h = ImGui::CalcTextSize(b->text.c_str(), nullptr, false, (width - 20) * now / 15).y * 15 / now + 10;
  detail::begin_panel("##qx-armed-banner", y, width, h, b->fill, ImVec2(10, 5));
  ImGui::SetWindowFontScale(15 / ImGui::GetFontSize());
  ImGui::PushStyleColor(ImGuiCol_Text, b->text_color);
  // 0 wraps at the right edge of the window's content, which matches the width less 20 used for
  // the height above.
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(b->text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  log_item(b->text);
  ImGui::SetWindowFontScale(1);
  detail::end_panel();
  return y + h;
}

}  // namespace qx::app
