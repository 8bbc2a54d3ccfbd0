// Each panel's header row (badge, symbol, data source, chart controls, •••), the
// ••• menu with its Indicators and Liquidations submenus, and the link dot with
// its menu. Every click only queues a UiAction or fills the popover request.
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "app/chrome/detail/widgets.hpp"
#include "app/chrome/menu_hover_texts.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/shortcut_hints.hpp"
#include "gui/faces.hpp"
#include "gui/keyboard_focus.hpp"
#include "gui/least_width.hpp"

namespace qx::app {
namespace {

using detail::log_item;

// Commands about the whole tab, such as "link.all", pass std::nullopt as the panel; the others in
// these menus name the panel they were clicked in.
UiAction run_command(std::string id, std::optional<uint64_t> panel) {
  return ui_run_command(std::move(id), panel);
}
UiAction panel_command(std::string_view id, uint64_t panel) {
  return ui_panel_command(std::string(id), panel);
}

// ImGui reports an invalid mouse position while there is no pointer, so a fixed point stands in
// and callers get usable screen coordinates either way.
std::pair<float, float> pointer_or_default() {
  if (ImGui::IsMousePosValid()) return {ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y};
  return {300.0f, 120.0f};
}

// The position is taken at the moment of the click, so the request carries where the pointer was
// then, not where it is when the popover is drawn.
PanelPopoverRequest popover(uint8_t page, uint64_t index, uint64_t panel) {
  const auto [x, y] = pointer_or_default();
  return PanelPopoverRequest{page, 0, index, panel, x, y, 0};
}

// Reads the pane keys from the panel's config in their stored order. A null config, a missing
// "panes" or one of the wrong type gives an empty list, and entries that are not strings are
// skipped. Unknown keys and duplicates are kept.
std::vector<std::string> panes_of(const core::JsonValue* config) {
  std::vector<std::string> panes;
  if (!config || !config->is_object()) return panes;
  const core::JsonValue* p = core::json_object_get(*config, "panes");
  if (!p || !p->is_array()) return panes;
  for (const auto& e : p->arr)
    if (e.is_string()) panes.push_back(e.s);
  return panes;
}

struct Pane {
  std::string_view key, label;
};
// The keys are compared with the strings in the config's "panes" list, so changing one here would
// orphan saved panels. "acceptance" is also tested by name in indicators_menu.
constexpr Pane kPanes[] = {
    {"volume", "Volume"},
    {"buy_sell", "Buy / sell volume"},
    {"delta_hist", "Delta histogram"},
    {"delta_candles", "Delta candles"},
    {"cvd_line", "Cumulative delta"},
    {"cvd_candles", "Cumulative delta candles"},
    {"cvd_trades", "Cumulative delta (every trade)"},
    {"acceptance", "Acceptance"},
};

// The ticks come from the config as it is this frame. A click changes nothing here: it queues a
// patch, and the tick follows once the config itself has changed. A footprint chart is offered the
// Acceptance row only.
void indicators_menu(const HeaderInputs& in, ChromeOutput& out) {
  const bool footprint = in.chart_type == "footprint";
  if (!footprint && detail::menu_item("Add or edit indicators...")) {
    out.actions.push_back(run_command("indicators.open", in.panel));
    ImGui::CloseCurrentPopup();
  }
  ImGui::Separator();
  ImGui::TextUnformatted("Show under the chart (up to 4):");
  const std::vector<std::string> panes = panes_of(in.config);
  for (const Pane& p : kPanes) {
    if (footprint && p.key != "acceptance") continue;
    const bool selected = std::find(panes.begin(), panes.end(), p.key) != panes.end();
    const std::string label(p.label);
    // The menu stays open so several panes can be toggled in a row.
    if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_DontClosePopups)) {
      // The patch carries the complete new list, not just the toggled key, so it is built from all
      // the panes read above.
      core::JsonValue list = core::JsonValue::array();
      for (auto& k : toggle_pane(panes, p.key)) list.arr.push_back(core::JsonValue::string(std::move(k)));
      core::JsonValue patch = core::JsonValue::object();
      patch.obj.emplace_back("panes", std::move(list));
      out.actions.push_back(ui_panel_patch(std::move(patch), in.panel));
    }
    log_item(label);
  }
  if (std::find(panes.begin(), panes.end(), "acceptance") != panes.end()) {
    ImGui::Separator();
    if (detail::menu_item("Acceptance settings...")) {
      // Counts every pane other than Acceptance, including those listed after it: {"volume",
      // "acceptance", "cvd_line"} gives 2. A footprint chart stays at 0, whatever other panes its
      // config lists.
      uint64_t index = 0;
      if (!footprint)
        for (const auto& p : panes) index += p != "acceptance";
      out.popover = popover(5, index, in.panel);
      ImGui::CloseCurrentPopup();
    }
  }
}

// The hook is called with "Liquidations toggle", not with the submenu's own title, so the part
// that fills it must know that exact string. The settings row is disabled while in.liq_on is
// false.
void liquidations_menu(const HeaderInputs& in, ChromeOutput& out) {
  gui::least_width(300);
  if (in.hooks.submenu) in.hooks.submenu("Liquidations toggle", out.actions);
  if (detail::menu_item("Settings...", nullptr, in.liq_on)) {
    out.popover = popover(15, 0, in.panel);
    ImGui::CloseCurrentPopup();
  }
}

// A submenu whose rows belong to another part; empty without its hook.
void hooked_submenu(const HeaderInputs& in, ChromeOutput& out, const char* title, const char* hover = nullptr,
                    bool dense_cards = false) {
  // The entry is logged before the early return, so a closed submenu is in the log too, and before
  // the hook draws, because log_item takes the last item. EndMenu may only be called when the
  // submenu is open. The title doubles as the key by which the hook tells the submenus apart.
  const bool open = detail::begin_submenu(title, hover, dense_cards);
  log_item(title);
  if (!open) return;
  if (in.hooks.submenu) in.hooks.submenu(title, out.actions);
  ImGui::EndMenu();
}

// The icebergs' cards: 440 wide at least, scrolling past 640 tall, in the dense margin.
void icebergs_submenu(const HeaderInputs& in, ChromeOutput& out) {
  // ImGui applies the constraint to the next window begun, so nothing that begins a window may
  // come between this and the submenu.
  ImGui::SetNextWindowSizeConstraints(ImVec2(440, 0), ImVec2(FLT_MAX, 640));
  hooked_submenu(in, out, "Icebergs", kIcebergsHover, true);
}

// These ids go through panel_rows, which sends them as panel commands.
constexpr MenuRow kDomView[] = {{"dom.center", "Center on the last price"},
                                {"dom.lock_center", "Keep centered"},
                                {"dom.reset_recent", "Reset recent trades"}};
constexpr MenuRow kDomTrading[] = {{"trade.flatten", "Close position"},
                                   {"trade.reverse", "Reverse position"},
                                   {"trade.scale_out", "Take half off"},
                                   {"trade.cancel_all", "Cancel all orders"},
                                   {"trade.bracket", "Use stop and target"}};
// Unlike the DOM and chart rows, these are sent with run_command from overflow_menu, so they don't
// belong in a panel_rows call.
constexpr MenuRow kPanelRows[] = {{"panel.split_right", "Split right"},
                                  {"panel.split_down", "Split down"},
                                  {"panel.float", "Move to own window"},
                                  {"template.save", "Save as template..."}};

void panel_rows(std::span<const MenuRow> rows, const HeaderInputs& in, ChromeOutput& out) {
  for (const auto& r : rows)
    if (detail::menu_item(r.label)) {
      out.actions.push_back(panel_command(r.id, in.panel));
      ImGui::CloseCurrentPopup();
    }
}

// A box in the tooltip layer with its own id per salt, so two panels' boxes in
// one frame never merge; kept inside the screen with last frame's size.
// Space between a floating card's edge and its text, in points.
constexpr float kCardPadding = 10;

// The name is the window's identity: begin_float_box and panel_hover_text_box must build it alike,
// or the second would never find the box. The longest case, "##qx-header-help-tt-" plus a
// 20-character salt, takes 40 characters and fits the 64.
void float_box_name(char (&name)[64], const char* base, int64_t salt) {
  std::snprintf(name, sizeof name, "##%s-tt-%lld", base, static_cast<long long>(salt));
}

// Leaves the window begun, so each caller must finish with ImGui::End. Without an anchor the box
// goes to the pointer.
void begin_float_box(const char* base, int64_t salt, std::optional<std::pair<float, float>> anchor) {
  auto [x, y] = anchor ? *anchor : pointer_or_default();
  char name[64];
  float_box_name(name, base, salt);
  // The size is only known from an earlier frame, so a box's first frame is placed unclamped. On a
  // display 1000 wide, a box 340 wide asked for at x = 800 moves to 660. A box larger than the
  // display starts at 0, which keeps the beginning of its text visible.
  if (const ImGuiWindow* w = ImGui::FindWindowByName(name)) {
    const ImVec2 d = ImGui::GetIO().DisplaySize;
    x = std::max(0.0f, std::min(x, d.x - w->Size.x));
    y = std::max(0.0f, std::min(y, d.y - w->Size.y));
  }
  ImGui::SetNextWindowPos(ImVec2(x, y));
  ImGui::SetNextWindowBgAlpha(0.96f);
  // The card brings its own margin, whatever window it is begun in, so its text never
  // touches its edges.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kCardPadding, kCardPadding));
  // NoInputs lets the pointer through to what lies beneath, so a box under the pointer does not
  // end the hover that brought it up. AlwaysAutoResize takes the size from the text, which is why
  // callers set a wrap position.
  ImGui::Begin(name, nullptr,
               ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                   ImGuiWindowFlags_NoNav);
  // Begin has already taken the padding for this window, so it is popped at once; callers then owe
  // only End, and windows begun later are unaffected.
  ImGui::PopStyleVar();
}

}  // namespace

namespace {

// The controls of a header row, in the order the row keeps them as it narrows:
// ••• first (it reaches everything the row drops), the look button last.
enum class Control : uint8_t {
  // Each value is also a bit position in the shown and dropped sets, so there can be at most 32
  // controls.
  Overflow,
  Badge,
  Symbol,
  ChartType,
  BarLength,
  Source,
  TapeFilter,
  Indicators,
  Look,
  // Sizes the arrays in panel_header, so it has to stay last.
  Count
};

// The width a chart header must still have free for its look button and for "Indicators".
constexpr float kLookRoom = 330, kIndicatorsRoom = 90;

// Symbol is 2, for example, so it is in the set when bit 2 (value 4) is on.
bool has(uint32_t set, Control k) {
  return (set >> static_cast<unsigned>(k)) & 1u;
}

// The rows standing in for the header controls a narrow row left out.
void dropped_rows(const HeaderInputs& in, ChromeOutput& out, uint32_t dropped) {
  // The badge and the look button get no row here: the badge only informs, and overflow_menu
  // always offers charts the appearance editor.
  if (has(dropped, Control::Symbol) && detail::menu_item(hint_text(in.bindings, kHintChangeSymbol).c_str())) {
    out.actions.push_back(run_command("symbol.change", in.panel));
    ImGui::CloseCurrentPopup();
  }
  const auto hooked = [&](Control k, const char* title, const char* hover,
                          const std::function<void(std::vector<UiAction>&)>& hook) {
    if (!has(dropped, k)) return;
    const bool open = detail::begin_submenu(title, hover);
    log_item(title);
    if (!open) return;
    if (hook) hook(out.actions);
    ImGui::EndMenu();
  };
  // The data source and the tape filter are buttons of their own: the menu shows them as they are.
  if (has(dropped, Control::Source) && in.hooks.source_button) in.hooks.source_button(out.actions);
  if (has(dropped, Control::TapeFilter) && in.hooks.tape_filter) in.hooks.tape_filter(out.actions);
  hooked(Control::ChartType, "Chart type", kChartTypeHover, in.hooks.chart_type_menu);
  hooked(Control::BarLength, "Candle length", bar_length_hover(in.bindings).c_str(), in.hooks.bar_length_menu);
  // Candle and footprint charts reach their indicators through the Indicators submenu below.
  if (has(dropped, Control::Indicators) && in.chart_type != "candle" && in.chart_type != "footprint" &&
      detail::menu_item("Add or edit indicators...")) {
    out.actions.push_back(run_command("indicators.open", in.panel));
    ImGui::CloseCurrentPopup();
  }
}

// Must run inside an open popup. `dropped` is the set of controls the header row had no room for;
// each section then depends on the panel's kind, and in some places on the chart type.
void overflow_menu(const HeaderInputs& in, ChromeOutput& out, uint32_t dropped) {
  const ChromeColors& c = *in.colors;
  // A caption colour of 0 counts as not set and falls back to the theme's muted text.
  const Rgba caption = in.caption_color ? in.caption_color : c.muted_text;
  // Its destructor restores the font scale and pops the style on every return path, including the
  // early one near the end. That has to happen while the popup is still the current window, so the
  // caller's EndPopup comes after this function has returned.
  const CompactUiStyle dense;  // the dense style of menus, its submenus included
  gui::least_width(260);
  detail::section_heading(caption, "View", true);
  dropped_rows(in, out, dropped);
  if (detail::menu_item("Settings of this panel...")) {
    // A panel kind without a settings page requests no popover; the click then just closes the
    // menu.
    if (const auto page = settings_page_of(in.kind, in.chart_type)) out.popover = popover(*page, 0, in.panel);
    ImGui::CloseCurrentPopup();
  }
  if (in.kind == "dom") {
    panel_rows(kDomView, in, out);
  } else if (in.kind == "chart") {
    if (detail::menu_item("Candle & chart appearance...",
                          "Candle colours and thickness, wick, background, grid, themes")) {
      out.actions.push_back(ui_open_look_editor(in.panel));
      ImGui::CloseCurrentPopup();
    }
    static constexpr MenuRow kChartView[] = {{"chart.fit", "Fit to screen"},
                                             {"chart.scroll_to_now", "Scroll to the latest candle"}};
    panel_rows(kChartView, in, out);
  }
  detail::section_heading(caption, "Overlays and data", false);
  if (in.kind == "dom") {
    hooked_submenu(in, out, "Combine venues", kDomCombineHover);
    icebergs_submenu(in, out);
  } else if (in.kind == "tape") {
    hooked_submenu(in, out, "Combine venues", kTapeCombineHover);
  } else if (in.kind == "chart") {
    hooked_submenu(in, out, "Events", kEventsHover);
    hooked_submenu(in, out, "Compare", kCompareHover);
    icebergs_submenu(in, out);
    if (in.chart_type == "candle") {
      const bool liq = ImGui::BeginMenu("Liquidations");
      log_item("Liquidations");
      if (liq) {
        liquidations_menu(in, out);
        ImGui::EndMenu();
      }
      hooked_submenu(in, out, "DOM on chart");
    }
    if (in.chart_type == "candle" || in.chart_type == "footprint") {
      const bool ind = ImGui::BeginMenu("Indicators");
      log_item("Indicators");
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Volume, delta, cumulative delta and Acceptance, under the chart");
      if (ind) {
        indicators_menu(in, out);
        ImGui::EndMenu();
      }
    }
  }
  detail::section_heading(caption, "Trading", false);
  detail::strong_text("Orders go to", c.text);
  if (in.hooks.route_chooser) {
    in.hooks.route_chooser(out.actions);
    detail::log_item("route chooser");
  }
  if (in.kind == "dom") panel_rows(kDomTrading, in, out);
  detail::section_heading(caption, "Panel", false);
  for (const auto& r : kPanelRows)
    if (detail::menu_item(r.label)) {
      out.actions.push_back(run_command(std::string(r.id), in.panel));
      ImGui::CloseCurrentPopup();
    }
  if (detail::menu_item("Suggest a change to this tool...", "Tell us what you would change or add here")) {
    out.actions.push_back(run_command("help.suggest_tool", in.panel));
    ImGui::CloseCurrentPopup();
  }
  // The control strip row is for charts, DOMs and tapes, so it must stay the last row: anything
  // added below this return would be missing from other panels.
  if (in.kind != "chart" && in.kind != "dom" && in.kind != "tape") return;
  if (detail::menu_item(in.strip_shown ? "Hide the control strip" : "Show the control strip",
                        "Every control of this panel in rows under its header")) {
    core::JsonValue patch = core::JsonValue::object();
    patch.obj.emplace_back("show_strip", core::JsonValue::boolean(!in.strip_shown));
    out.actions.push_back(ui_panel_patch(std::move(patch), in.panel));
    ImGui::CloseCurrentPopup();
  }
}

}  // namespace

void panel_overflow_menu(const HeaderInputs& in, ChromeOutput& out) {
  overflow_menu(in, out, 0);
}

// Returns how many leading controls fit. With widths 30, 50 and 40, spacing 8 and room 100, the
// first two use 88 and the third would need 136, so the result is 2.
size_t row_fit(std::span<const float> widths, float room, float spacing) {
  size_t n = 0;
  float used = 0;
  for (const float w : widths) {
    const float need = used + (n ? spacing : 0) + w;
    // The first control is kept even when it is wider than the room. The count stops at the first
    // one that doesn't fit, even if a narrower one follows, so a less needed control never
    // outlives a more needed one.
    if (n && need > room) break;
    used = need;
    ++n;
  }
  return n;
}

namespace {

// ImGui draws a button as its text plus the frame padding on both sides, and hides everything from
// "##" on, so "5m##tf-min" is measured as "5m". It must be measured in the face the button is
// drawn with, hence the strong font for strong buttons.
float button_width(std::string_view label, bool strong = false) {
  const std::string l(label);
  const char* end = ImGui::FindRenderedTextEnd(l.c_str());
  if (strong) ImGui::PushFont(gui::strong_font());
  const float w = ImGui::CalcTextSize(l.c_str(), end).x + 2 * ImGui::GetStyle().FramePadding.x;
  if (strong) ImGui::PopFont();
  return w;
}

// A control drawn by a hook has no width before it is drawn: the row uses the
// width it took when last drawn, kept per panel. One never drawn yet is drawn
// once under an empty clip rectangle, where it shows nothing and takes no
// click, so even the first frame knows what fits.
ImGuiID hook_key(Control c) {
  // GetID mixes in the current ID stack, so panel_header's PushID is what keeps the widths of two
  // panels apart. Measuring and drawing must both happen at that same stack level, or the stored
  // width would not be found.
  return ImGui::GetCurrentWindow()->GetID(static_cast<int>(c) + 1000);
}

// The group turns whatever the hook draws into one item, so its full width can be read here and
// the caller's log_item covers the whole control. Each draw stores the width again, so a longer
// label counts from the next frame's fit.
void hooked_control(Control c, const std::function<void(std::vector<UiAction>&)>& hook, ChromeOutput& out) {
  ImGui::BeginGroup();
  hook(out.actions);
  ImGui::EndGroup();
  ImGui::GetStateStorage()->SetFloat(hook_key(c), ImGui::GetItemRectSize().x);
}

float hook_width(Control c, const std::function<void(std::vector<UiAction>&)>& hook) {
  ImGuiStorage* store = ImGui::GetStateStorage();
  const ImGuiID key = hook_key(c);
  // GetFloatRef creates a missing entry with -1, so a negative value means not measured yet. The
  // reference is read at once because adding another entry to the storage can invalidate it.
  if (const float* w = store->GetFloatRef(key, -1); *w >= 0) return *w;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushClipRect(at, at, false);
  // Whatever the hook queues during this trial drawing is thrown away.
  std::vector<UiAction> unseen;
  ImGui::BeginGroup();
  hook(unseen);
  ImGui::EndGroup();
  const float w = ImGui::GetItemRectSize().x;
  ImGui::PopClipRect();
  // Puts the cursor back so the trial drawing takes no room and the row starts where it would
  // have.
  ImGui::SetCursorScreenPos(at);
  store->SetFloat(key, w);
  return w;
}

std::string link_label(const LinkInputs& in) {
  return in.linked ? "Linked \xC2\xB7 " + std::string(link_color(in.group).name) : std::string("Not linked");
}

}  // namespace

// Works in three passes: collect the controls with their widths in order of need, let row_fit cut
// the list, then draw what is left. The drawing order differs from the order of need: ••• is first
// to be kept but drawn last, when the set of dropped controls is final.
void panel_header(const HeaderInputs& in, ChromeOutput& out) {
  const ChromeColors& c = *in.colors;
  // ImGui takes an int, so the upper half of the 64-bit id is folded into the lower: 0x100000002
  // becomes 3.
  ImGui::PushID(static_cast<int>(in.panel ^ (in.panel >> 32)));
  const bool chart = in.kind == "chart";
  const std::string type_label = std::string(chart_type_label(in.chart_type, in.chart_style)) + "##charttype";
  const std::string bar_label = in.bar_label + "##tf-min";
  const char* const dots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

  // What this kind of panel shows, with each control's width, most needed first.
  Control order[static_cast<size_t>(Control::Count)];
  float widths[static_cast<size_t>(Control::Count)];
  size_t n = 0;
  // There is no bounds check: the arrays hold one slot per Control, so each control may be added
  // once at most.
  const auto add = [&](Control k, float w) { order[n] = k, widths[n] = w, ++n; };
  // Has to be the first one added: row_fit keeps the first control whatever the room, and the row
  // below draws ••• without checking.
  add(Control::Overflow, button_width(dots, true));
  add(Control::Badge, gui::strong_font()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0, in.badge.c_str()).x + 1);
  add(Control::Symbol, button_width(in.symbol, true));
  if (chart) add(Control::ChartType, button_width(type_label));
  if (chart && in.chart_type == "candle") add(Control::BarLength, button_width(bar_label));
  // On a panel's first frame hook_width runs the hook here as well, so a hook can be called twice
  // in one frame.
  if (in.hooks.source_button) add(Control::Source, hook_width(Control::Source, in.hooks.source_button));
  if (in.kind == "tape" && in.has_instrument && in.hooks.tape_filter)
    add(Control::TapeFilter, hook_width(Control::TapeFilter, in.hooks.tape_filter));
  if (chart && in.chart_type != "footprint") add(Control::Indicators, button_width("Indicators"));
  if (chart && in.hooks.look_button) add(Control::Look, hook_width(Control::Look, in.hooks.look_button));

  const float x0 = ImGui::GetCursorScreenPos().x;
  // The content region's edge is relative to the window, so the window position is added to
  // compare it with screen coordinates: a window at 400 with its edge at 592 gives 992.
  const float right = in.right > 0 ? in.right : ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const size_t kept = row_fit(std::span<const float>(widths, n), right - x0, ImGui::GetStyle().ItemSpacing.x);
  uint32_t shown = 0, dropped = 0;
  // If only ••• , badge and symbol fit, shown becomes 7 (bits 0 to 2) and the remaining controls
  // of this panel go to dropped. Controls that were not added are in neither set.
  for (size_t i = 0; i < n; ++i) (i < kept ? shown : dropped) |= 1u << static_cast<unsigned>(order[i]);
  // Captures shown by reference, so it sees the bits cleared further down. The qualified name is
  // needed because this lambda hides the function it calls.
  const auto has = [&](Control k) { return qx::app::has(shown, k); };

  bool first = true;
  const auto next = [&] {
    if (!first) ImGui::SameLine();
    first = false;
  };
  if (has(Control::Badge)) {
    next();
    ImGui::AlignTextToFramePadding();
    detail::strong_text(in.badge, in.badge_color);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "Where the orders of this panel go. Change it in the \xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 menu.");
  }
  if (has(Control::Symbol)) {
    next();
    // highlight_text is read whenever highlight_fill is set, so a theme has to give both.
    const bool chip = c.highlight_fill.has_value();
    if (chip) {
      ImGui::PushStyleColor(ImGuiCol_Button, *c.highlight_fill);
      ImGui::PushStyleColor(ImGuiCol_Text, *c.highlight_text);
    }
    if (detail::strong_button(in.symbol.c_str())) out.actions.push_back(run_command("symbol.change", in.panel));
    // Popped before the tooltip below, which would otherwise be written in the chip's text colour.
    if (chip) ImGui::PopStyleColor(2);
    log_item("symbol");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hint_text(in.bindings, kHintChangeSymbol).c_str());
  }
  if (has(Control::Source)) {
    next();
    hooked_control(Control::Source, in.hooks.source_button, out);
    log_item("source");
  }
  if (has(Control::TapeFilter)) {
    next();
    hooked_control(Control::TapeFilter, in.hooks.tape_filter, out);
    log_item("tape filter");
  }
  if (has(Control::BarLength)) {
    next();
    const std::string hover = bar_length_hover(in.bindings);
    if (detail::menu_button(bar_label.c_str(), "tf-min", in.menu_request, in.pass, "tf", hover.c_str())) {
      if (in.hooks.bar_length_menu) in.hooks.bar_length_menu(out.actions);
      ImGui::EndPopup();
    }
  }
  if (has(Control::ChartType)) {
    next();
    if (detail::menu_button(type_label.c_str(), "charttype", in.menu_request, in.pass, "charttype", kChartTypeHover)) {
      if (in.hooks.chart_type_menu) in.hooks.chart_type_menu(out.actions);
      ImGui::EndPopup();
    }
  }
  // The width still free where the next control would start (after its spacing).
  const auto free_here = [&] {
    if (!first) ImGui::SameLine();
    return right - ImGui::GetCursorScreenPos().x;
  };
  // The look button only with more than 330 points free, "Indicators" with more than 90
  // (and room left for •••); the ••• menu reaches both when they are left out.
  if (has(Control::Look) && free_here() <= kLookRoom) {
    shown &= ~(1u << static_cast<unsigned>(Control::Look));
    dropped |= 1u << static_cast<unsigned>(Control::Look);
  }
  if (has(Control::Look)) {
    next();
    hooked_control(Control::Look, in.hooks.look_button, out);
    log_item("look");
  }
  // Measured after the look button is drawn, so the room that button took is already gone.
  if (has(Control::Indicators) && free_here() <= kIndicatorsRoom) {
    shown &= ~(1u << static_cast<unsigned>(Control::Indicators));
    dropped |= 1u << static_cast<unsigned>(Control::Indicators);
  }
  if (has(Control::Indicators)) {
    next();
    if (ImGui::Button("Indicators")) out.actions.push_back(run_command("indicators.open", in.panel));
    log_item("Indicators button");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Add RSI, MACD, Bollinger bands and about thirty more");
  }
  next();
  // The key contains the panel's kind, for example "overflow_chart", so an open request is aimed
  // at one kind of panel.
  if (detail::menu_button(dots, "overflow", in.menu_request, in.pass, "overflow_" + in.kind,
                          "More: data menus, the order account, split, own window, templates", true, true)) {
    overflow_menu(in, out, dropped);
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

// Draws the dot and its label, and the menu when it is open. Choices are queued as actions, so the
// dot changes only when the caller passes new inputs.
void link_row(const LinkInputs& in, ChromeOutput& out) {
  const ChromeColors& c = *in.colors;
  ImGui::PushID(static_cast<int>(in.panel ^ (in.panel >> 32)));
  // When unlinked, colour 8 is used by the fading ring alone: the dot and the tooltip read lc only
  // for a linked panel.
  const LinkColor lc = link_color(in.linked ? in.group : 8);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float row_h = ImGui::GetFrameHeight();
  // Centres the 18-point button in the row: with a row height of 24 it starts 3 points down.
  const ImVec2 origin(p.x, p.y + (row_h - 18) / 2);
  ImGui::SetCursorScreenPos(origin);
  const bool clicked = ImGui::InvisibleButton("link-dot", ImVec2(18, 18));
  qx::gui::frame_last_item_when_focused();
  log_item("link-dot");
  const ImVec2 ctr(origin.x + 9, origin.y + 9);
  auto* dl = ImGui::GetWindowDrawList();
  if (in.linked) {
    dl->AddCircleFilled(ctr, 6, lc.color, 24);
    dl->AddCircle(ctr, 6, ImGui::GetColorU32(ImGuiCol_Border), 24, 1.0f);
  } else {
    dl->AddCircle(ctr, 6, ImGui::GetColorU32(ImGuiCol_TextDisabled), 24, 1.5f);
  }
  // The ring runs for 1.2 seconds after a link change; an unset or negative time draws none.
  // Halfway, at 0.6 s, f is 0.5, so the radius is 9.5 and a channel of 200 has faded to 100.
  if (in.since_change_ns && *in.since_change_ns >= 0 && *in.since_change_ns < 1'200'000'000) {
    const float f = static_cast<float>(*in.since_change_ns) / 1.2e9f;
    // Premultiplied fade: every channel and the alpha scaled by (1 - f).
    const float k = 1 - f;
    Rgba fade = 0;
    // k is never above 1, so each scaled channel stays within its byte and cannot spill into the
    // next.
    for (int i = 0; i < 4; ++i) fade |= static_cast<Rgba>(std::lround(((lc.color >> (8 * i)) & 0xFF) * k)) << (8 * i);
    dl->AddCircle(ctr, 6 + 7 * f, fade, 32, 2.0f);
    // Asks for another frame only while the ring is running, so an idle panel causes no repaints.
    out.ask_repaint(0);
  }
  // The circles go straight to the draw list and are no items, so this still asks about the dot's
  // button.
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", in.linked ? ("Linked: follows the " + std::string(lc.name) +
                                         " group. Click to pick another colour or to unlink.")
                                            .c_str()
                                      : "Not linked. Click to pick a colour: panels with the same colour switch "
                                        "symbol together.");
  // Opened under the same PushID as the BeginPopup below; at another level of the ID stack the
  // names would not match and the menu would stay shut.
  if (clicked) ImGui::OpenPopup("link-menu");
  ImGui::SameLine();
  // SameLine returns to the dot's line, which the centring moved down, so y is set back to the top
  // of the row for the label.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, p.y));
  ImGui::AlignTextToFramePadding();
  detail::weak_text(link_label(in));
  ImGui::SetNextWindowPos(ImVec2(origin.x, origin.y + 18), ImGuiCond_Appearing);
  if (ImGui::BeginPopup("link-menu")) {
    detail::strong_text("Link this panel", c.text);
    auto change = [&](uint8_t linked, uint8_t group) {
      out.actions.push_back(ui_set_link(in.panel, linked != 0, group));
    };
    // Unlinking passes the current group along unchanged.
    if (ImGui::Selectable("No link", !in.linked)) change(0, in.group);
    log_item("No link");
    for (uint8_t id = 1; id <= 8; ++id) {
      const LinkColor col = link_color(id);
      const std::string label = "\xE2\x97\x8F " + std::string(col.name);
      ImGui::PushStyleColor(ImGuiCol_Text, col.color);
      if (ImGui::Selectable(label.c_str(), in.linked && in.group == id)) change(1, id);
      ImGui::PopStyleColor();
      log_item(label);
    }
    ImGui::Separator();
    if (detail::menu_item("Link all panels on this tab")) out.actions.push_back(run_command("link.all", std::nullopt));
    if (detail::menu_item("Unlink all")) out.actions.push_back(run_command("link.clear", std::nullopt));
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

// The font scale returns to 1 after each heading because GetFontSize includes the scale. From a
// base of 13, 15 / 13 gives a 15-point title; dividing 11 by the still enlarged 15 would make the
// next heading about 9.5 points instead of 11.
void panel_header_help(int64_t salt, const HeaderHelp& help, const ChromeColors& colors,
                       std::optional<std::pair<float, float>> anchor) {
  begin_float_box("qx-header-help", salt, anchor);
  // The box sizes itself to its content, so this wrap position is what limits the text to 320
  // points.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320);
  ImGui::SetWindowFontScale(15 / ImGui::GetFontSize());
  // Alpha is the top byte, so this makes the accent opaque even if the theme's is translucent.
  detail::colored_text(colors.accent | 0xFF000000u, help.title);
  ImGui::SetWindowFontScale(1);
  ImGui::TextUnformatted(help.explanation.c_str());
  ImGui::Dummy(ImVec2(0, 2));
  ImGui::SetWindowFontScale(11 / ImGui::GetFontSize());
  detail::strong_text("How to read it", colors.text);
  ImGui::SetWindowFontScale(1);
  ImGui::TextUnformatted(help.how_to_read.c_str());
  if (!help.tip.empty()) {
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::TextUnformatted(("Tip: " + help.tip).c_str());
  }
  ImGui::PopTextWrapPos();
  ImGui::End();
}

void panel_hover_text(int64_t salt, std::string_view text, const ChromeColors& colors,
                      std::optional<std::pair<float, float>> anchor) {
  begin_float_box("qx-hover-text", salt, anchor);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320);
  bool first = true;
  // Only a text of several lines has its first line set as a heading; a single line is drawn as
  // plain text.
  const bool heading = text.find('\n') != std::string_view::npos;
  for (const std::string& line : hover_text_lines(text)) {
    if (first && heading) {
      ImGui::SetWindowFontScale(15 / ImGui::GetFontSize());
      detail::colored_text(colors.accent | 0xFF000000u, line);
      ImGui::SetWindowFontScale(1);
    } else {
      ImGui::TextUnformatted(line.c_str());
    }
    first = false;
  }
  ImGui::PopTextWrapPos();
  ImGui::End();
}

// Gives x, y, width and height in screen coordinates. Call it after panel_hover_text in the same
// frame and with the same salt.
std::optional<std::array<float, 4>> panel_hover_text_box(int64_t salt) {
  char name[64];
  float_box_name(name, "qx-hover-text", salt);
  const ImGuiWindow* w = ImGui::FindWindowByName(name);
  // ImGui keeps a window after it is no longer drawn, so finding it by name is not enough: a box
  // not begun this frame counts as absent.
  if (!w || w->LastFrameActive != ImGui::GetFrameCount()) return std::nullopt;
  return std::array<float, 4>{w->Pos.x, w->Pos.y, w->Size.x, w->Size.y};
}

}  // namespace qx::app
