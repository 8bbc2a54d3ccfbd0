// The connection banners under the top area and the status bar along the
// bottom: where prices come from, the next big event, automation, live
// accounts with the kill switch, cloud sync, screen delay and the clock.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui_internal.h>

#include "app/chrome/detail/widgets.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/shortcut_hints.hpp"
#include "core/helpers.hpp"
#include "gui/faces.hpp"

namespace qx::app {
namespace {

using detail::log_item;

// The padding is counted once above and once below the row, so callers must pass begin_panel the
// same vertical padding they pass here (3 with ImVec2(10, 3), 4 with ImVec2(10, 4)). Change the
// two together.
float row_panel_height(float pad_y) {
  return ImGui::GetFrameHeight() + 2 * pad_y;
}

void text_colored(Rgba color, const std::string& text) {
  detail::colored_text(color, text);
}

}  // namespace

// Stacks the banners downward from y and returns the y just below the last one drawn, or the y it
// was given when there is nothing to show. The sign-in banner can sit above either of the others.
// Clicks only set flags in out; nothing here clears them.
float connection_banners(const BannerInputs& in, ChromeOutput& out, float y) {
  const ChromeColors& c = *in.colors;
  const ConnectionFacts& cn = *in.connection;
  const float width = in.width > 0 ? in.width : ImGui::GetIO().DisplaySize.x;
  if (!in.signin_hidden && cn.broker_signin_missing && cn.has_broker_instrument) {
    const float h = row_panel_height(3);
    detail::begin_panel("##qx-signin-banner", y, width, h, c.info_fill, ImVec2(10, 3));
    ImGui::AlignTextToFramePadding();
    text_colored(c.on_info, "Schwab is not signed in, so its symbols show no data. The other feeds are not affected.");
    ImGui::SameLine();
    if (ImGui::Button("Sign in")) out.signin_click = true;
    log_item("Sign in");
    ImGui::SameLine();
    if (ImGui::Button("Hide")) out.signin_hide = true;
    log_item("Hide");
    detail::end_panel();
    y += h;
  }
  if (cn.down_names) {
    const float h = row_panel_height(4);
    detail::begin_panel("##qx-feed-banner", y, width, h, c.danger_fill, ImVec2(10, 4));
    ui_spinner(c.on_danger);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    detail::strong_text(feed_down_text(*cn.down_names), c.on_danger);
    ImGui::SameLine();
    text_colored(c.on_danger, cn.no_price_yet ? "No prices yet. Trying again every few seconds."
                                              : "The prices below are the last ones received and may be old.");
    detail::end_panel();
    // A quarter of a second in nanoseconds, requested each time the banner is drawn, so the
    // spinner keeps turning without user input.
    out.ask_repaint(250'000'000);
    // Leaving here skips the connecting check, so the feed-down and connecting banners never
    // appear together.
    return y + h;
  }
  if (const auto names = connecting_banner_names(cn, in.now_ns)) {
    const float h = row_panel_height(3);
    detail::begin_panel("##qx-connecting-banner", y, width, h, c.panel, ImVec2(10, 3));
    ui_spinner(c.muted_text);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    detail::weak_text("Connecting to " + *names + "...");
    detail::end_panel();
    out.ask_repaint(250'000'000);
    y += h;
  }
  return y;
}

namespace {

// Leaves the cursor on the same line, so the label must be the next thing drawn. Callers add 12 to
// the text width they give next_item to leave room for the bullet and this gap.
void bullet(Rgba color) {
  detail::colored_text(color, "\xE2\x80\xA2");
  ImGui::SameLine(0, 4);
}

// Whether the next item of `w` points still fits on this line of the item area.
void next_item(bool& first, float w, float area_right) {
  // The first item stays where the cursor already is, with no separator and no width check, even
  // if it is wider than the area.
  if (first) {
    first = false;
    return;
  }
  ImGui::SameLine(0, 6);
  const float x = ImGui::GetCursorPosX();
  // The 7 is the 1 point separator plus the 6 point gap after it. With x = 400, w = 100 and
  // area_right = 500, the item would end at 507 and so wraps. x is relative to the window, so
  // area_right must be too.
  if (x + 7 + w > area_right) {
    ImGui::NewLine();  // wraps: items continue on a further line instead of being cut
    return;
  }
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // Draw list lines use screen coordinates and take no layout space, so the Dummy below reserves
  // the width of the separator.
  ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y + 2), ImVec2(p.x, p.y + ImGui::GetTextLineHeight() - 2),
                                      ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::Dummy(ImVec2(1, ImGui::GetTextLineHeight()));
  ImGui::SameLine(0, 6);
}

// Text is measured in the current font, so an item drawn in the strong font must be measured with
// strong set, or the wrap check works with the wrong width.
float text_w(const std::string& s, bool strong = false) {
  if (strong) ImGui::PushFont(gui::strong_font());
  const float w = ImGui::CalcTextSize(s.c_str()).x;
  if (strong) ImGui::PopFont();
  return w;
}

bool clickable(const std::string& text, Rgba color, const char* hover) {
  ImGui::PushStyleColor(ImGuiCol_Text, color);
  // The explicit width keeps the Selectable as wide as its text; a width of 0 would stretch it
  // across the rest of the row. The text is also the ImGui ID, so equal labels need a PushID
  // around them.
  const bool clicked = ImGui::Selectable(text.c_str(), false, 0, ImVec2(text_w(text), 0));
  ImGui::PopStyleColor();
  log_item(text);
  if (hover && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover);
  return clicked;
}

bool danger_button(const ChromeColors& c, const char* label, Rgba text, const char* hover, bool strong = false) {
  ImGui::PushStyleColor(ImGuiCol_Button, c.danger_fill);
  ImGui::PushStyleColor(ImGuiCol_Text, text);
  if (strong) ImGui::PushFont(gui::strong_font());
  const bool clicked = ImGui::SmallButton(label);
  if (strong) ImGui::PopFont();
  ImGui::PopStyleColor(2);
  log_item(label);
  if (hover && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover);
  return clicked;
}

// A danger button whose hover names a command's chord: the text is built only while the
// pointer is on the button, not every frame.
bool danger_button(const ChromeColors& c, const char* label, Rgba text, std::span<const shell::KeyBinding> bindings,
                   const ShortcutHint& hint, bool strong = false) {
  // Passing nullptr stops the other overload from setting a tooltip, and the hover test below
  // still refers to the button it just drew.
  const bool clicked = danger_button(c, label, text, nullptr, strong);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hint_text(bindings, hint).c_str());
  return clicked;
}

// Each item passes next_item its expected width before drawing, so the wrap decision comes first
// and must match what is then drawn. The price source is unconditional and uses up `first`; later
// items get a separator or a new line.
void status_items(const StatusInputs& in, ChromeOutput& out, float area_right) {
  const ChromeColors& c = *in.colors;
  bool first = true;
  const SourceStatus& s = in.source;
  {
    const std::string label = status_source_label(s);
    const Rgba color = source_status_color(s, c);
    const Rgba label_color = s.kind == StatusSourceKind::Practice ? c.status_alert : c.text;
    next_item(first, text_w(label) + 12, area_right);
    bullet(color);
    detail::colored_text(label_color, label);
  }
  if (in.event_ns) {
    const int64_t offset = in.clock_offset_ns.value_or(0);
    // The offset moves the event time onto the clock that now_ns is read from, and an unknown
    // offset counts as zero. An event at 1000 s with an offset of 2 s, seen at 940 s, is 62 s
    // away.
    const int64_t remaining = *in.event_ns + offset - in.now_ns;
    const Urgency u = event_urgency(remaining);
    const std::string label = "Next big event: " + in.event_title + ", " + in.event_time_text + " (" +
                              core::format_relative_duration(remaining) + ")";
    next_item(first, text_w(label) + 12, area_right);
    bullet(u == Urgency::Good ? c.status_good : u == Urgency::Caution ? c.status_caution : c.status_alert);
    if (clickable(label, c.text, "Click to open What's coming")) out.command = "calendar.open";
    out.ask_repaint(500'000'000);
  }
  if (in.automation_trading > 0) {
    const std::string label =
        "Automation: " + core::count_text(in.automation_trading, "strategy", "strategies") + " trading (pretend money)";
    // The extra 60 is room for the Stop all button, which follows on the same line without a wrap
    // check of its own.
    next_item(first, text_w(label) + 60, area_right);
    if (clickable(label, c.status_caution, "Click to open the Automation panel")) out.open_automation = true;
    ImGui::SameLine();
    if (danger_button(c, "Stop all", c.on_danger, in.bindings, kHintStopAutomation)) out.stop_automation = true;
  }
  if (!in.accounts.empty()) {
    // Collected over all accounts in the loop and used after it: any_armed shows the badge,
    // any_real picks the kill switch hint.
    bool any_real = false, any_armed = false;
    for (size_t i = 0; i < in.accounts.size(); ++i) {
      const StatusAccountFacts& a = in.accounts[i];
      any_real |= a.real;
      any_armed |= a.armed;
      std::string state;
      Rgba color = c.caution;
      // A real account must be synced before its state is believed, so state 4 does not read as
      // Live until then. Simulated accounts skip this test.
      if (a.real && !a.synced) {
        state = "state unknown, syncing";
      } else {
        switch (a.state) {
          case 0:
          case 255:
            state = "reconnecting", color = c.negative;
            break;
          case 1:
            state = "connecting";
            break;
          case 3:
            state = "checking with the broker";
            break;
          case 4:
            state = "Live", color = c.positive;
            break;
          default:
            state = "not ready";
            break;
        }
      }
      const std::string label = a.name + ": " + state;
      next_item(first, text_w(label) + 12, area_right);
      bullet(color);
      // Two accounts with the same name and state produce the same label, so the index keeps their
      // IDs apart.
      ImGui::PushID(static_cast<int>(i));
      if (clickable(label, c.text,
                    a.real ? "A real exchange account. Click to open Live trading."
                           : "A simulated broker for testing. Click to open Live trading."))
        out.open_live = true;
      ImGui::PopID();
      if (a.killed) {
        ImGui::SameLine();
        detail::strong_text("KILLED", c.negative);
      }
    }
    if (any_armed) {
      next_item(first, text_w(" LIVE ARMED ", true) + 8, area_right);
      // The click result is not used: the badge informs, and its hover text says where to switch
      // live trading off.
      danger_button(c, " LIVE ARMED ", readable_text_color(c.danger_fill, std::nullopt),
                    "Live trading is switched on for at least one account. Open Live trading to switch it off.", true);
    }
    next_item(first, text_w("Kill switch", true) + 8, area_right);
    if (danger_button(c, "Kill switch", c.on_danger, in.bindings, any_real ? kHintKillSwitchReal : kHintKillSwitchSim,
                      true))
      out.kill_switch = true;
  }
  if (in.sync != SyncState::Off) {
    Rgba color = c.caution;
    std::string label, hover;
    switch (in.sync) {
      case SyncState::Waiting:
        label = "Sync: waiting", hover = "Cloud sync is on and will run in a moment. Click to open.";
        break;
      case SyncState::Running:
        label = "Syncing...", hover = "Cloud sync is copying your files. Click to open.";
        break;
      case SyncState::Done:
        color = c.positive, label = "Synced " + sync_age_text(in.sync_age_s);
        hover = in.sync_text + ". Click to open Cloud sync.";
        break;
      // Off was excluded above, so this takes every state not listed, including any added later,
      // and reports it as a problem.
      default:
        color = c.negative, label = "Sync problem", hover = in.sync_text + ". Click to open Cloud sync.";
        break;
    }
    next_item(first, text_w(label) + 12, area_right);
    bullet(color);
    if (clickable(label, c.text, hover.c_str())) out.open_sync = true;
  }
  {
    const std::string label = screen_delay_text(in.screen_delay_p99_ns);
    next_item(first, text_w(label), area_right);
    detail::colored_text(c.text, label);
    // Without a measurement the label has no tooltip. The text is itself the format string, hence
    // the doubled percent sign.
    if (in.screen_delay_p99_ns && ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "From the moment a price arrives from the network until it is on the screen (99%% of updates in the last "
          "5 seconds were at least this fast).");
  }
  if (const auto warn = clock_warning_text(in.clock_offset_ns)) {
    next_item(first, text_w(*warn), area_right);
    detail::colored_text(c.status_caution, *warn);
    // Printed by length, so the text does not need a terminating zero.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", int(kClockWarningHover.size()), kClockWarningHover.data());
  }
}

}  // namespace

// Anchors the bar to the bottom of the screen and returns its top edge. The texts on the right are
// measured first, and the wrapping items get the width that is left.
float status_bar_panel(const StatusInputs& in, ChromeOutput& out) {
  const ChromeColors& c = *in.colors;
  const ImGuiStyle& st = ImGui::GetStyle();
  const float width = in.width > 0 ? in.width : ImGui::GetIO().DisplaySize.x;
  const float height = in.height > 0 ? in.height : ImGui::GetIO().DisplaySize.y;
  const std::string refresh = in.refresh_hz && *in.refresh_hz > 0 ? refresh_text(*in.refresh_hz) : std::string();
  const float refresh_w = refresh.empty() ? 0 : text_w(refresh);
  const float practice_w = in.practice_text ? text_w(*in.practice_text) : 0;
  float right_w = refresh_w + practice_w;
  if (refresh_w > 0 && practice_w > 0) right_w += st.ItemSpacing.x;
  const float pad = 8;
  // With width 1000, refresh 60, practice 100 and spacing 8, right_w is 168 and the area is 808.
  // Items then end at 816, one spacing before the practice text at 824. The minimum of 120 keeps
  // some room for items in a narrow window.
  const float area_w = std::max(120.0f, width - 2 * pad - right_w - (right_w > 0 ? st.ItemSpacing.x : 0));
  // The item area wraps onto further lines; the panel takes the height the items
  // needed last frame, kept in the bar window's own storage.
  ImGuiWindow* self = ImGui::FindWindowByName("##qx-status-bar");
  const ImGuiID kLinesKey = 0x51584C48;
  // On the first frame the window does not exist yet, so the bar starts one line high. A change in
  // wrapping reaches the height one frame later.
  const float last_lines_h = self ? self->StateStorage.GetFloat(kLinesKey, 0) : 0;
  const float line_h = std::max(20.0f, ImGui::GetFrameHeight());
  const float h = std::max(line_h, last_lines_h) + 4;
  const float top = height - h;
  detail::begin_panel("##qx-status-bar", top, width, h, c.panel, ImVec2(pad, 2));
  // Centres text in the first line below the 2 point padding: a 20 point line and 13 point text
  // give 5.5.
  const float row_mid = 2 + line_h / 2 - ImGui::GetTextLineHeight() / 2;
  if (!refresh.empty()) {
    ImGui::SetCursorPos(ImVec2(width - pad - refresh_w, row_mid));
    detail::weak_text(refresh);
  }
  if (in.practice_text) {
    const float x = width - pad - refresh_w - (refresh_w > 0 ? st.ItemSpacing.x : 0) - practice_w;
    ImGui::SetCursorPos(ImVec2(x, row_mid));
    detail::colored_text(c.text, *in.practice_text);
  }
  ImGui::SetCursorPos(ImVec2(pad, row_mid));
  // The group makes wrapped lines start at its left edge and lets the size of all lines be read as
  // one item after EndGroup.
  ImGui::BeginGroup();
  status_items(in, out, pad + area_w);
  ImGui::EndGroup();
  // Must directly follow EndGroup, while the bar is still the current window. The added part
  // restores the space above and below the text: one 13 point line with row_mid 5.5 stores 20, the
  // same as a 20 point line_h.
  ImGui::GetStateStorage()->SetFloat(kLinesKey, ImGui::GetItemRectSize().y + (row_mid - 2) * 2);
  // The half point puts the thin line on the centre of a pixel row, and the mask forces the border
  // colour to full opacity.
  ImGui::GetWindowDrawList()->AddLine(ImVec2(0, top + 0.5f), ImVec2(width, top + 0.5f), c.border | 0xFF000000u);
  detail::end_panel();
  return top;
}

}  // namespace qx::app
