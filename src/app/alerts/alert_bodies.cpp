// The Alerts window's rule list and the alert editor's form, drawn with the toolkit.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "alert/store.hpp"
#include "app/alerts/alert_windows.hpp"
#include "app/windows/window_frame.hpp"
#include "gui/faces.hpp"

namespace qx::app {
namespace {

// Thin local helpers over the toolkit: they switch to the settings rows' widgets once
// those are shared.
void bold(const char* text) {
  // Goes through the shared strong label so these headings use the same face as gui::StrongFace
  // users.
  gui::strong_label(text);
}
// TextDisabled does not wrap, so the disabled colour is pushed around TextWrapped instead. The
// text goes in as a "%s" argument, so a percent sign in it is printed and not read as a format.
void dim_wrapped(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// A one-line field whose text is shown as dots: the addresses carry a token or a private topic.
void masked_field(const char* id, std::string& text, const char* hint) {
  input_text_hint(id, text, hint, -1, true);
}

// The text, cut with "..." to fit the width.
std::string cut_to_width(std::string text, float width) {
  // Text that fits comes back unchanged. list_tab relies on this: it compares the result with the
  // original to learn whether anything was cut.
  if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
  const float dots = ImGui::CalcTextSize("...").x;
  // Widths are measured in the face active at the call, so the caller must have the drawing face
  // set already. If even one character does not fit, the loop empties the text and the result is
  // "..." alone, which may be wider than asked.
  while (!text.empty() && ImGui::CalcTextSize(text.c_str()).x + dots > width) {
    text.pop_back();
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  }
  return text + "...";
}

// The tab strip with "+ New alert" at its right end.
void tab_strip(const alert::AlertStore& store, const AlertWindowsState& st, std::vector<AlertListAnswer>& answers) {
  // The titles' order is the tab order. The index of a clicked title travels as the answer's id,
  // and alert_windows_frame casts it back to an AlertsTab, so titles and enum values must stay in
  // step.
  const auto titles = alerts_tab_titles(store);
  for (int i = 0; i < 3; ++i) {
    if (i) ImGui::SameLine();
    // Without an explicit width a Selectable takes the rest of the line, which would leave no room
    // for the next tab. Zero as the height means the default text height.
    const ImVec2 size(ImGui::CalcTextSize(titles[size_t(i)].c_str()).x + 8, 0);
    if (ImGui::Selectable(titles[size_t(i)].c_str(), int(st.tab) == i, 0, size))
      answers.push_back({AlertListAnswer::Kind::select_tab, uint64_t(i)});
  }
  const float w = ImGui::CalcTextSize("+ New alert").x + ImGui::GetStyle().FramePadding.x * 2;
  // SameLine with an offset takes an x measured from the window's left edge. With a content edge
  // at 600 and a button 90 wide, the button starts at 510 and ends flush right.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
  if (ImGui::Button("+ New alert")) answers.push_back({AlertListAnswer::Kind::new_alert, 0});
}

// Draws the rules from a const store and only notes what was clicked. The clicks become answers
// after the last row, so no rule changes or disappears while the row pointers are in use.
void list_tab(const alert::AlertStore& store, const AlertWindowsState& st, std::vector<AlertListAnswer>& answers) {
  const ThemePalette& pal = st.palette;
  if (store.rules.empty()) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::TextUnformatted("No alerts yet.");
    ImGui::TextWrapped(
        "Click the + beside the price on a chart, or right-click a line you drew, or press \"+ New alert\".");
    return;
  }
  // EndChild has to be called even when BeginChild returns false, so the early return closes the
  // child as well.
  if (!ImGui::BeginChild("##alertrows", ImVec2(0, 0))) {
    ImGui::EndChild();
    return;
  }
  // Later clicks of one sort in a frame win: one toggle, one edit and one delete at most.
  std::optional<AlertListAnswer> toggle, edit, remove;
  // These pointers refer into store.rules and are rebuilt on each call; nothing here may keep them
  // past the frame.
  const std::vector<const alert::AlertRule*> rows = alert_list_order(store);
  const ImGuiStyle& style = ImGui::GetStyle();
  // Rows of one height (title and one detail line, cut to fit), so only the visible ones
  // are drawn: a list of a thousand rules costs what its screenful costs.
  const float row_h = ImGui::GetTextLineHeightWithSpacing() * 2 + style.ItemSpacing.y + 1;
  // The clipper works out the visible range from row_h alone. Each row therefore has to advance
  // the cursor by exactly row_h, or the scroll position and the drawn rows drift apart.
  ImGuiListClipper clipper;
  clipper.Begin(int(rows.size()), row_h);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const alert::AlertRule* r = rows[size_t(i)];
      const float y0 = ImGui::GetCursorPosY();
      // The rows reuse the labels "##on", "Edit" and "Delete". The pushed id keeps them apart, so
      // a click reaches the widget of its own rule.
      ImGui::PushID(int(r->id));
      // A copy, because the store is const here. The rule itself changes when alert_windows_frame
      // applies the enable or disable answer.
      bool on = r->enabled;
      if (ImGui::Checkbox("##on", &on))
        toggle = AlertListAnswer{on ? AlertListAnswer::Kind::enable : AlertListAnswer::Kind::disable, r->id};
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("On / off");
      ImGui::SameLine();
      const auto [state, colour] = alert_row_state_text(*r);
      // Room for the state text and two buttons: four paddings are the two sides of each button,
      // three spacings the gaps before the state, "Edit" and "Delete". With texts of 40, 25 and
      // 50, padding 4 and spacing 8 this is 115 + 16 + 24 = 155.
      const float actions = ImGui::CalcTextSize("Delete").x + ImGui::CalcTextSize("Edit").x +
                            ImGui::CalcTextSize(state.c_str()).x + style.FramePadding.x * 4 + style.ItemSpacing.x * 3;
      const float x0 = ImGui::GetCursorPosX();
      // With the content edge at 600, actions of 155 and x0 at 40, the text gets 405. The floor of
      // 80 keeps some title visible in a narrow window, at the price of pushing the buttons past
      // the edge.
      const float text_w = std::max(80.0f, ImGui::GetContentRegionMax().x - actions - x0);
      const std::string title = alert::alert_rule_title(*r), detail = alert_row_detail(*r, st.offset_min);
      std::string shown_title;
      // The group turns title and detail into one item, so the IsItemHovered check below answers
      // for both lines.
      ImGui::BeginGroup();
      {
        const gui::StrongFace strong;  // measured in the face it is drawn in
        shown_title = cut_to_width(title, text_w);
        ImGui::TextUnformatted(shown_title.c_str());
      }
      // Measured after the strong face's block has ended, because the detail line is drawn in the
      // regular face.
      const std::string shown_detail = cut_to_width(detail, text_w);
      ImGui::TextDisabled("%s", shown_detail.c_str());
      ImGui::EndGroup();
      // Only a line cut to fit is shown whole under the pointer.
      std::string hover;
      if (shown_title != title) hover = title;
      if (shown_detail != detail) hover += (hover.empty() ? "" : "\n") + detail;
      if (!hover.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover.c_str());
      // Starts at a fixed x and not after the title's real end. Since text_w already leaves out
      // this row's state width, "Edit" and "Delete" line up at the right in rows of different
      // titles and states.
      ImGui::SameLine(x0 + text_w + style.ItemSpacing.x);
      push_text_color(alert_row_state_color(pal, colour));
      ImGui::TextUnformatted(state.c_str());
      ImGui::PopStyleColor();
      ImGui::SameLine();
      if (ImGui::SmallButton("Edit")) edit = AlertListAnswer{AlertListAnswer::Kind::edit, r->id};
      ImGui::SameLine();
      if (ImGui::SmallButton("Delete")) remove = AlertListAnswer{AlertListAnswer::Kind::remove, r->id};
      // The separator takes the row's last unit of height, then the cursor is set to y0 + row_h,
      // where the clipper expects the next row whatever the widgets above used.
      ImGui::SetCursorPosY(y0 + row_h - 1);
      ImGui::Separator();
      ImGui::SetCursorPosY(y0 + row_h);
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  // The order matters if several were clicked in one frame: the edit is handed over before the
  // delete, while its rule can still be found.
  for (const auto* a : {&toggle, &edit, &remove})
    if (*a) answers.push_back(**a);
}

// Draws the log and its two-step clearing. The buttons only send answers; confirm_clear is changed
// by alert_windows_frame after drawing, so the question appears on the next frame.
void fired_tab(const alert::AlertStore& store, const AlertWindowsState& st, std::vector<AlertListAnswer>& answers) {
  const ThemePalette& pal = st.palette;
  ImGui::TextDisabled("What fired, newest first. Kept between runs.");
  const ImGuiStyle& style = ImGui::GetStyle();
  auto width = [&](const char* t) { return ImGui::CalcTextSize(t).x + style.FramePadding.x * 2; };
  const float right = ImGui::GetWindowContentRegionMax().x;
  if (!st.confirm_clear) {
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - width("Clear log")));
    if (ImGui::SmallButton("Clear log")) answers.push_back({AlertListAnswer::Kind::clear_ask, 0});
  } else {
    // Both buttons and the gap between them are taken off the right edge: 600 - 30 - 100 - 8 puts
    // "No" at 462.
    ImGui::SameLine(
        std::max(ImGui::GetCursorPosX(), right - width("No") - width("Yes, clear it") - style.ItemSpacing.x));
    if (ImGui::SmallButton("No")) answers.push_back({AlertListAnswer::Kind::clear_no, 0});
    ImGui::SameLine();
    if (ImGui::SmallButton("Yes, clear it")) answers.push_back({AlertListAnswer::Kind::clear_yes, 0});
  }
  if (store.fired.empty()) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::TextUnformatted("Nothing has fired yet.");
    return;
  }
  if (!ImGui::BeginChild("##firedrows", ImVec2(0, 0))) {
    ImGui::EndChild();
    return;
  }
  // Walking backwards gives newest first, which depends on store.fired being kept oldest first.
  for (auto it = store.fired.rbegin(); it != store.fired.rend(); ++it) {
    ImGui::TextDisabled("%s", local_time_text(it->ts, st.offset_min).c_str());
    ImGui::SameLine();
    ImGui::PushTextWrapPos(0);
    // A problem is drawn in the negative colour without its sent note. Otherwise the note follows
    // in brackets, and is left out when empty so that no bare "()" shows.
    if (it->problem) {
      push_text_color(pal.negative);
      ImGui::TextWrapped("%s", it->text.c_str());
      ImGui::PopStyleColor();
    } else if (it->sent.empty()) {
      ImGui::TextWrapped("%s", it->text.c_str());
    } else {
      ImGui::TextWrapped("%s", it->text.c_str());
      ImGui::SameLine();
      ImGui::TextDisabled("(%s)", it->sent.c_str());
    }
    ImGui::PopTextWrapPos();
  }
  ImGui::EndChild();
}

// The fields edit st.delivery in place, which is why the state is not const here. Typed text does
// not reach the store or the keychain until the save answer is handled.
void delivery_tab(const alert::AlertStore& store, AlertWindowsState& st, std::vector<AlertListAnswer>& answers) {
  const ThemePalette& pal = st.palette;
  bold("Privacy");
  ImGui::TextWrapped(
      "Alerts are checked on this PC. The text of an alert leaves your PC only if you type a webhook address or a "
      "phone topic below, and then only to that address. With both empty nothing is sent anywhere.");
  ImGui::Dummy(ImVec2(0, 6));
  bold("Webhook");
  dim_wrapped("Each alert is posted as JSON (HTTPS only) to this address: Slack, Discord, Zapier or your own server.");
  masked_field("##webhook", st.delivery.webhook_field, "https://hooks.slack.com/services/...");
  ImGui::Dummy(ImVec2(0, 4));
  bold("Phone push (ntfy)");
  dim_wrapped(
      "Install the free ntfy app, subscribe to a topic name nobody can guess, and paste its address here, for example "
      "https://ntfy.sh/my-alerts-7f3k9q2x. Anyone who knows the topic name can read your alerts, so make it long.");
  masked_field("##push", st.delivery.push_field, "https://ntfy.sh/your-long-topic-name");
  ImGui::Dummy(ImVec2(0, 6));
  // Only a running save blocks the button; the read at startup does not. is_read may be looked at
  // without the job's lock because it is set before the thread starts and not written again.
  const bool saving = st.address_job && !st.address_job->is_read;
  ImGui::BeginDisabled(saving);
  if (ImGui::Button("Save")) answers.push_back({AlertListAnswer::Kind::save_addresses, 0});
  ImGui::EndDisabled();
  ImGui::SameLine();
  // The test uses the addresses held in the store, so an address that is typed but not yet saved
  // is not the one tested.
  if (ImGui::Button("Send a test")) answers.push_back({AlertListAnswer::Kind::send_test, 0});
  if (!st.delivery.delivery_status.empty()) {
    // The colour is picked by comparing the exact status text that alerts_delivery_save and
    // alert_address_job_poll set. Rewording "Saved." or "Saving..." there without changing it here
    // would show it as an error.
    const uint32_t c = st.delivery.delivery_status == "Saved."      ? pal.positive
                       : st.delivery.delivery_status == "Saving..." ? pal.text_muted
                                                                    : pal.negative;
    push_text_color(c);
    ImGui::TextWrapped("%s", st.delivery.delivery_status.c_str());
    ImGui::PopStyleColor();
  }
  if (!store.test_result.empty()) ImGui::TextWrapped("%s", store.test_result.c_str());
  ImGui::Dummy(ImVec2(0, 6));
  dim_wrapped(
      "Webhook and phone messages are sent at most a few per minute (a burst of six, then one every two seconds) and "
      "retried a few times if the server is down.");
}

// Not owned. While it is set, the list it points to must outlive the drawing of the form.
std::vector<AlertFormItem>* g_form_log = nullptr;

// Records the last item for the tests (nothing when no one listens).
void note_item(std::string_view text, bool on = false) {
  // Reads the rectangle of the last submitted item, so it must be called right after the widget it
  // describes, before another item is drawn.
  if (!g_form_log) return;
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  g_form_log->push_back({std::string(text), a.x, a.y, b.x, b.y, on});
}

// The form's rows read label first, then their widgets: labels share one column so the
// widgets line up, and a longer label pushes its widgets right rather than under it.
constexpr float kFormLabelColumn = 64;
void row_label(const char* text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  note_item(text);
  // The item's right edge is in screen coordinates, and SameLine wants a window one, hence the
  // window position and scroll. A label ending at 40 with spacing 8 gives 48, so the column at 64
  // wins; one ending at 110 gives 118 and moves its widgets there.
  const float after =
      ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetScrollX() + ImGui::GetStyle().ItemSpacing.x;
  ImGui::SameLine(std::max(kFormLabelColumn, after));
}
// A text between two widgets of a row; the next widget follows on the same line.
void inline_text(const char* text) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  note_item(text);
  ImGui::SameLine();
}
void field(const char* id, std::string& text, const char* hint, float width) {
  // The log gets the widget's id and not the typed text, so a test can find the field whatever it
  // contains.
  input_text_hint(id, text, hint, width);
  note_item(id);
}
// The width a row of toggles takes.
float toggles_width(std::initializer_list<std::pair<const char*, int>> items) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Each toggle counts its circle, inner gap, label and one outer spacing: 20 + 4 + 60 + 8 = 92.
  // The spacing beyond the gaps between toggles covers the gap to the field drawn before them.
  float w = 0;
  for (const auto& item : items)
    w += ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize(item.first).x + style.ItemSpacing.x;
  return w;
}
// One toggle per value on the current line; the picked one shows as on.
template <class E>
void toggles(E& value, std::initializer_list<std::pair<const char*, int>> items) {
  bool first = true;
  for (const auto& [text, v] : items) {
    if (!first) ImGui::SameLine();
    first = false;
    // The integers in the list must be the enum's own values, as they are cast straight to E. The
    // value changes before note_item runs, so the clicked toggle is logged as on in the same
    // frame.
    if (ImGui::RadioButton(text, int(value) == v)) value = E(v);
    note_item(text, int(value) == v);
  }
}

// Holds no state of its own, so one instance can serve every call. It draws contents and reports
// clicks; alert_windows_frame opens and closes the windows and carries out the answers.
class DefaultBody final : public AlertWindowsBody {
 public:
  void list(const alert::AlertStore& store, AlertWindowsState& st, std::vector<AlertListAnswer>& answers) override {
    tab_strip(store, st, answers);
    ImGui::Separator();
    switch (st.tab) {
      case AlertsTab::list:
        list_tab(store, st, answers);
        break;
      case AlertsTab::fired:
        fired_tab(store, st, answers);
        break;
      case AlertsTab::delivery:
        delivery_tab(store, st, answers);
        break;
    }
  }

  // Edits the form's fields in place, while Save, Cancel and Delete are only reported. The rows
  // shown depend on kind_choice, and text in hidden rows stays in the editor.
  void editor(AlertEditor& e, std::span<const app::AlertSymbolChoice> choices, bool webhook_set, bool push_set,
              AlertEditorAnswers& answers) override {
    (void)choices;  // the symbol comes with the rule: from the chart it was made on
    // The two fixed names match the labels alert_editor_build stores for these choices. Other
    // kinds show the label, or the symbol when the label is empty.
    const std::string shown = e.kind_choice == 9                  ? std::string("Economic events")
                              : e.kind_choice == 8 && e.any_chart ? std::string("Any chart")
                              : e.label.empty()                   ? e.symbol
                                                                  : e.label;
    row_label("Symbol");
    ImGui::TextUnformatted(shown.c_str());
    note_item(shown);
    row_label("Name");
    field("##name", e.rule.name, "Optional", 300);
    ImGui::Separator();
    row_label("When");
    int kind = e.kind_choice;
    ImGui::SetNextItemWidth(280);
    // The index picked here is the number used by the switch below, by alert_editor_edit and by
    // alert_editor_build, so reordering kAlertKindChoices means changing all of them. The switch
    // already sees the new kind in this frame.
    if (ImGui::Combo("##when", &kind, kAlertKindChoices, 10)) e.kind_choice = uint8_t(kind);
    note_item("##when");
    auto cmp_row = [&] {
      row_label("Fires when it");
      toggles(e.cmp, {{"reaches at least", 0}, {"drops to at most", 1}});
    };
    auto amount_row = [&] {
      row_label("Amount");
      field("##amount", e.amount, "", 120);
    };
    // The kinds share one price, band and amount text, so a price typed under one kind is still
    // there after switching to another.
    auto price_band_row = [&] {
      row_label("Price");
      field("##price", e.price, "", 110);
      ImGui::SameLine();
      inline_text("within");
      field("##band", e.band, "", 70);
    };
    switch (e.kind_choice) {
      case 0:
      case 1:
      case 2:
        if (e.kind_choice == 0) {
          row_label("Direction");
          toggles(e.cross_dir, {{"Either way", 2}, {"Up", 0}, {"Down", 1}});
        }
        if (e.line) {
          const std::string now = alert::format_price_grouped(e.line->p0, e.decimals);
          ImGui::TextWrapped("Follows your %s (now %s). It moves when you move the line.",
                             e.line_text.empty() ? "line" : e.line_text.c_str(), now.c_str());
          // Dropping the line brings back the typed price field on the next frame, and
          // alert_editor_build then reads e.price instead of the line.
          if (ImGui::SmallButton("Use a typed price instead")) e.line.reset();
        } else {
          row_label("Price");
          field("##price", e.price, "", 120);
        }
        break;
      case 3:
      case 4:
        cmp_row();
        amount_row();
        ImGui::TextDisabled("Counted over one bar, starting again from zero at every new bar.");
        break;
      case 5:
      case 6:
        price_band_row();
        cmp_row();
        amount_row();
        break;
      case 7: {
        // The field gives up width before the side toggles leave the window.
        const std::initializer_list<std::pair<const char*, int>> sides = {
            {"Either side", 0}, {"Buys", 1}, {"Sells", 2}};
        row_label("Size at least");
        // With 300 available and toggles taking 230, the field gets 70. The clamp keeps it between
        // 50 and 100.
        const float room = ImGui::GetContentRegionAvail().x - toggles_width(sides);
        field("##size", e.size, "", std::clamp(room, 50.0f, 100.0f));
        ImGui::SameLine();
        toggles(e.side, sides);
      }
        ImGui::Checkbox("Only near a price", &e.near_price);
        note_item("Only near a price", e.near_price);
        if (e.near_price) price_band_row();
        break;
      case 8:
        row_label("Script name");
        field("##script", e.script_name, "Empty = any script", 200);
        ImGui::Checkbox("From any chart", &e.any_chart);
        note_item("From any chart", e.any_chart);
        ImGui::TextWrapped("Fires when a script calls alert(). The script's own text is the message.");
        break;
      default:
        ImGui::TextWrapped(
            "Reminders and \"released\" notes of the economic calendar (set what counts as big in the Calendar).");
        break;
    }
    ImGui::Separator();
    // Scripts and calendar reminders always repeat: no "How often" for them.
    const bool repeats = e.kind_choice >= 8;
    if (!repeats) {
      row_label("How often");
      toggles(e.rule.trigger, {{"Once", int(alert::AlertRepeat::once)},
                               {"Every time", int(alert::AlertRepeat::every_time)},
                               {"Once per bar", int(alert::AlertRepeat::once_per_bar)}});
    }
    if (repeats || e.rule.trigger == alert::AlertRepeat::every_time) {
      row_label("Wait at least");
      field("##wait", e.wait_secs, "", 50);
      ImGui::SameLine();
      inline_text("seconds between alerts");
      // inline_text leaves the line open for another widget; this closes it, or the next row's
      // label would continue on the same line.
      ImGui::NewLine();
    }
    if ((e.kind_choice >= 3 && e.kind_choice <= 6) || e.rule.trigger == alert::AlertRepeat::once_per_bar) {
      row_label("Bar length");
      field("##bar", e.bar_secs, "", 60);
      ImGui::SameLine();
      inline_text("seconds");
      ImGui::NewLine();
    }
    row_label("Expires");
    const std::string expiry_text = alert_expiry_text(e);
    ImGui::SetNextItemWidth(180);
    if (ImGui::BeginCombo("##expires", expiry_text.c_str())) {
      for (const AlertExpiryOption& o : alert_expiry_options(e)) {
        // The hours are compared only for hour options, because four of them share one expiry
        // value. With 24 chosen, just "In 1 day" is marked.
        const bool current = o.expiry == e.expiry && (o.expiry != AlertExpiry::hours || o.hours == e.expiry_hours);
        if (ImGui::Selectable(o.text, current)) {
          e.expiry = o.expiry;
          if (o.expiry == AlertExpiry::hours) e.expiry_hours = o.hours;
        }
      }
      ImGui::EndCombo();
    }
    note_item("##expires");
    row_label("Message");
    field("##message", e.rule.note, "Empty = made from the condition", 300);
    ImGui::Separator();
    ImGui::TextUnformatted("Tell me by");
    // The channels are written straight into e.rule, and alert_editor_build starts from a copy of
    // that rule, so they need no separate step on saving.
    ImGui::Checkbox("Message on screen", &e.rule.channels.toast);
    ImGui::SameLine();
    ImGui::Checkbox("Sound", &e.rule.channels.sound);
    ImGui::SameLine();
    ImGui::Checkbox("Desktop notification", &e.rule.channels.desktop);
    // A switch without its address shows off and stays as stored, so it works once the address is saved.
    auto delivery_switch = [](const char* label, bool& on, bool address_set, const char* why) {
      if (address_set) {
        ImGui::Checkbox(label, &on);
        return;
      }
      bool shown = false;
      ImGui::BeginDisabled();
      ImGui::Checkbox(label, &shown);
      ImGui::EndDisabled();
      // A disabled item normally reports no hover; the flag is what lets the reason show.
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", why);
    };
    delivery_switch("Webhook", e.rule.channels.webhook, webhook_set,
                    "Set a webhook address in \"Phone and webhook\" first.");
    ImGui::SameLine();
    delivery_switch("Phone", e.rule.channels.push, push_set, "Set a phone topic in \"Phone and webhook\" first.");
    if (!webhook_set && !push_set) {
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
      ImGui::TextWrapped("Webhook and phone are off until you set an address. Nothing leaves this PC.");
      ImGui::PopStyleColor();
    }
    const ThemePalette& pal = e.palette;
    // Holds the reason of the last failed save, set by alert_editor_save. The form stays open with
    // it so the input can be corrected.
    if (!e.error.empty()) {
      push_text_color(pal.status_bad);
      ImGui::TextWrapped("%s", e.error.c_str());
      ImGui::PopStyleColor();
    }
    ImGui::Separator();
    answers.save = ImGui::Button("Save");
    ImGui::SameLine();
    answers.cancel = ImGui::Button("Cancel");
    // A new rule is not in the store yet, so there is nothing to delete.
    if (!e.is_new) {
      ImGui::SameLine();
      push_text_color(pal.error_fill);
      answers.remove = ImGui::Button("Delete");
      ImGui::PopStyleColor();
    }
  }
};

}  // namespace

// Passing null stops the recording.
void alert_editor_set_item_log(std::vector<AlertFormItem>* log) {
  g_form_log = log;
}

AlertWindowsBody& alert_windows_default_body() {
  // Built at the first call and shared by all callers, who do not own it.
  static DefaultBody body;
  return body;
}

}  // namespace qx::app
