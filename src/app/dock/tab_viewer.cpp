// The tab viewer, the tab context menu with its link and swap submenus, and
// the widget's options and style.
#include "app/dock/tab_viewer.hpp"

#include <algorithm>
#include <cmath>

#include "app/dock/dock_convert.hpp"
#include "scene/style.hpp"

namespace qx::app {

// Turns what the user does on a docked panel's tab into queued DockAction edits, and answers the
// dock widget's questions about titles, closing and looks. PanelTabViewer holds references to the
// layout and to the caller's action list; it reads the first and only appends to the second. Its
// menu method wraps the popup in an ImGuiMenuUi and hands over to the free functions, which work
// on any MenuUi. Since edits wait in the list, the layout stays the same while a menu is being
// built from it. The options and style functions at the end keep no state.
const std::array<const char*, 8> kLinkColorNames = {"orange", "sky blue", "green",  "yellow",
                                                    "blue",   "red",      "purple", "grey"};

namespace {

void push_and_close(MenuUi& ui, std::vector<DockAction>& actions, DockAction a) {
  actions.push_back(std::move(a));
  ui.close();
}

}  // namespace

// Labels come from a rank by id among the remaining panels of the same kind, while the list keeps
// layout order, main tree first, then floating windows. The asking panel is dropped before
// ranking, so it takes no number: with charts 1, 7 and 9, asking from 7 gives "chart 1" for id 1
// and "chart 2" for id 9. A kind left with one panel gets no number.
std::vector<SwapEntry> swap_place_entries(const shell::DockLayout& layout, uint64_t panel_id) {
  std::vector<const shell::DockPanel*> all;
  shell::layout_collect_panels(layout.root, all);
  for (const auto& w : layout.floating) shell::layout_collect_panels(w.root, all);
  std::erase_if(all, [&](const shell::DockPanel* p) { return p->id == panel_id; });
  std::vector<SwapEntry> out;
  for (const shell::DockPanel* p : all) {
    size_t same = 0, rank = 0;
    for (const shell::DockPanel* q : all) {
      if (q->kind != p->kind) continue;
      ++same;
      if (q->id <= p->id) ++rank;
    }
    out.push_back({p->id, same == 1 ? p->kind : p->kind + " " + std::to_string(rank)});
  }
  return out;
}

void link_menu(MenuUi& ui, const shell::DockLayout& layout, uint64_t panel_id, std::vector<DockAction>& actions) {
  const shell::DockPanel* p = shell::layout_find_panel(layout, panel_id);
  const bool linked = p && p->link.has_value();
  const uint8_t group = linked ? *p->link : 0;
  // A SetLink action built by of() keeps linked false, which is what makes this entry an unlink. A
  // panel id the layout lacks also shows as not linked.
  if (ui.selectable("Not linked", !linked))
    push_and_close(ui, actions, DockAction::of(DockAction::Kind::SetLink, panel_id));
  for (uint8_t g = 1; g <= 8; ++g) {
    const std::string label = std::string("\u2022 ") + kLinkColorNames[g - 1];
    // Only the alpha byte is filled in here; the channel order stays as link_group_color returns
    // it.
    if (ui.selectable(label.c_str(), linked && group == g, shell::link_group_color(g) | 0xFF000000u)) {
      DockAction a = DockAction::of(DockAction::Kind::SetLink, panel_id);
      a.linked = true;
      a.group = g;
      push_and_close(ui, actions, a);
    }
  }
  ui.separator();
  // These two commands carry panel 0, so they name no panel, unlike the commands of the tab menu.
  if (ui.button("Link all panels on this tab")) push_and_close(ui, actions, DockAction::run_command(0, "link.all"));
  if (ui.button("Unlink all")) push_and_close(ui, actions, DockAction::run_command(0, "link.clear"));
}

void swap_places_menu(MenuUi& ui, const std::vector<SwapEntry>& others, std::vector<DockAction>& actions,
                      uint64_t panel_id) {
  for (const auto& e : others) {
    if (ui.button(e.label.c_str(), "The two panels trade places; sizes stay as they are.")) {
      DockAction a = DockAction::of(DockAction::Kind::SwapPanels, panel_id);
      a.other = e.panel_id;
      push_and_close(ui, actions, a);
    }
  }
}

void tab_context_menu(MenuUi& ui, uint64_t panel_id, const shell::DockLayout& layout, std::vector<DockAction>& actions,
                      bool in_floating_window) {
  auto run = [&](const char* label, const char* command, const char* hover = nullptr) {
    if (ui.button(label, hover)) push_and_close(ui, actions, DockAction::run_command(panel_id, command));
  };
  auto panel_command = [&](const char* label, const char* command) {
    if (ui.button(label)) push_and_close(ui, actions, DockAction::panel_command(panel_id, command));
  };
  if (ui.button("Settings..."))
    push_and_close(ui, actions, DockAction::of(DockAction::Kind::OpenPanelSettings, panel_id));
  if (ui.begin_menu("Link to")) {
    link_menu(ui, layout, panel_id, actions);
    ui.end_menu();
  }
  const std::vector<SwapEntry> others = swap_place_entries(layout, panel_id);
  // The empty test comes first so that no submenu is begun with nothing in it; end_menu is called
  // only after begin_menu returned true.
  if (!others.empty() && ui.begin_menu("Swap places with")) {
    swap_places_menu(ui, others, actions, panel_id);
    ui.end_menu();
  }
  ui.separator();
  run("Suggest a change to this tool...", "help.suggest_tool", "Tell us what you would change or add here");
  run("Split right", "panel.split_right");
  run("Split down", "panel.split_down");
  if (in_floating_window)
    run("Put back in main window", "panel.dock");
  else
    run("Move to its own window", "panel.float");
  ui.separator();
  run("Save as template...", "template.save");
  run("Apply a template...", "template.apply");
  run("Copy template link", "template.share");
  const shell::DockPanel* p = shell::layout_find_panel(layout, panel_id);
  // The lookup can give null for an id the layout lacks; the kind-specific entries are then left
  // out and the rest of the menu still stands.
  if (p && p->kind == "dom") {
    ui.separator();
    panel_command("Center", "dom.center");
  } else if (p && p->kind == "chart") {
    ui.separator();
    panel_command("Fit to screen", "chart.fit");
    panel_command("Scroll to now", "chart.scroll_to_now");
    panel_command("DOM on chart", "chart.toggle_orderbook");
  }
}

// The layout, UI state and action list are held by reference and must outlive the viewer. The
// panel count of the main tree is taken once here, without floating windows, so a viewer kept
// across a layout change would answer close questions from the old count.
PanelTabViewer::PanelTabViewer(const shell::DockLayout& layout, OrderContext orders, DockUiState& ui,
                               std::vector<DockAction>& actions, PanelBodyFn body, bool in_floating_window)
    : layout_(layout),
      orders_(orders),
      ui_(ui),
      actions_(actions),
      body_(std::move(body)),
      in_floating_window_(in_floating_window),
      main_single_panel_(layout_panel_count(layout.root) < 2) {}

gui::dock::TabTitle PanelTabViewer::panel_tab_title(uint64_t tab) {
  // The qualified name is needed: inside the class the member of the same name hides the free
  // function.
  return qx::app::panel_tab_title(layout_, orders_, tab);
}

void PanelTabViewer::tab_body(uint64_t tab, const gui::dock::Rect& rect) {
  // Calling an empty std::function throws, so a viewer given no body draws nothing.
  if (body_) body_(tab, rect);
}

// The last panel of the main tree can't be closed, even while floating windows hold others; a
// floating window's panels always can.
bool PanelTabViewer::tab_closeable(uint64_t) {
  return in_floating_window_ || !main_single_panel();
}

// True means the close was accepted and queued; the panel is still in the layout when this
// returns.
bool PanelTabViewer::tab_close_requested(uint64_t tab) {
  if (!tab_closeable(tab)) return false;
  actions_.push_back(DockAction::close_panel(tab));
  return true;
}

uint32_t PanelTabViewer::tab_widget_id(uint64_t tab) {
  return gui::dock::derived_id("qx-tab", tab);
}

void PanelTabViewer::tab_context_menu(uint64_t tab) {
  ImGuiMenuUi menu;
  qx::app::tab_context_menu(menu, tab, layout_, actions_, in_floating_window_);
}

void PanelTabViewer::add_button_menu() {
  ImGuiMenuUi menu;
  add_widget_picker(menu, ui_, actions_);
}

void PanelTabViewer::tab_double_clicked(uint64_t tab, float x, float y) {
  const auto inst = shell::layout_panel_instrument(layout_, tab);
  if (!inst) return;
  const shell::DockPanel* p = shell::layout_find_panel(layout_, tab);
  if (!p || p->kind == "watchlist") return;
  // NaN needs its own test because each comparison with it is false and would let it through.
  if (std::isnan(x) || std::isnan(y) || x <= -256000.0f || y <= -256000.0f) return;  // no pointer position
  if (in_floating_window_) {
    actions_.push_back(DockAction::of(DockAction::Kind::OpenPanelSettings, tab));
    return;
  }
  DockAction a = DockAction::of(DockAction::Kind::AssetPopover, tab);
  a.instrument = *inst;
  a.x = x;
  a.y = y + 18.0f;
  actions_.push_back(a);
}

// A floating window loses the add button, tearing out and the drop hint; the other options are the
// same for both.
gui::dock::DockOptions dock_options(bool floating) {
  gui::dock::DockOptions o;
  o.add_button = !floating;
  o.close_buttons = true;
  o.context_menus = true;
  o.drag = true;
  o.tear_out = !floating;
  o.drop_hint = !floating;
  return o;
}

namespace {

// Swaps red and blue to go from 0xRRGGBB to ImGui's packed order with full alpha: 0x4C8DFF becomes
// 0xFFFF8D4C.
uint32_t opaque(uint32_t rgb) {
  return 0xFF000000u | ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

}  // namespace

gui::dock::DockStyle dock_style_from_theme(const scene::Theme* theme, uint32_t accent_rgb) {
  gui::dock::DockStyle s;
  if (theme) {
    const uint32_t bg = opaque(theme->panel), deep = opaque(theme->bg), raised = opaque(theme->raised);
    const uint32_t text = opaque(theme->text), muted = opaque(theme->text_dim), accent = opaque(theme->accent);
    s.body = bg;
    s.body_outline = raised;
    s.body_outline_width = 1.0f;
    s.tab_row = bg;
    s.tab_outline = raised;
    s.tab_inactive = deep;
    s.text_inactive = muted;
    s.tab_active = bg;
    s.tab_hovered = bg;
    s.text = text;
    s.separator = raised;
    s.separator_active = accent;
    s.button = muted;
    s.button_hovered = text;
    s.rounding = std::clamp(std::round(theme->widget_radius), 0.0f, 255.0f);
  }
  // Premultiplied channels must be scaled by the same alpha that is stored, so both 90s change
  // together. For accent 0x4C8DFF, red 76 gives 27, green 141 gives 50 and blue 255 gives 90,
  // packed as 0x5A5A321B. This runs without a theme too.
  auto pre = [](uint32_t ch) { return uint32_t(std::lround(double(ch) * 90.0 / 255.0)); };
  const uint32_t r = (accent_rgb >> 16) & 0xFF, g = (accent_rgb >> 8) & 0xFF, b = accent_rgb & 0xFF;
  s.overlay = (90u << 24) | (pre(b) << 16) | (pre(g) << 8) | pre(r);
  s.overlay_stroke = 2.0f;
  return s;
}

}  // namespace qx::app
