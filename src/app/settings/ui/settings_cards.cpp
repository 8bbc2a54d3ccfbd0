// The rows of schema entries, the text and secret rows, the column-list editor,
// the real-account question, the card body, the theme picker, the DOM's
// "Columns" card and the iceberg card.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/chrome/ui_style.hpp"
#include "app/commands/command_state.hpp"
#include "app/panels/link_change.hpp"
#include "app/settings/card_frame.hpp"
#include "app/settings/dom_columns.hpp"
#include "app/settings/panel_values.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/settings/settings_window.hpp"
#include "app/settings/ui/settings_cards.hpp"
#include "core/multifeed.hpp"
#include "core/utf8.hpp"
#include "gui/faces.hpp"
#include "scene/style.hpp"
#include "shell/bar_type.hpp"

namespace qx::app {

using core::JsonValue;

bool card_input_string(const char* id, const char* hint, std::string& text, int flags) {
  return app::input_string(id, hint, text, flags);  // the commands' field, shared by every window
}

// Returns a pointer into the container itself, or null when the key has no entry yet. Adding or
// erasing an entry can move the others, so do not keep the pointer across set_edit_text with a new
// key or across erase_edit_text.
std::string* edit_text(EditBuffers& b, std::string_view key) {
  for (auto& [k, v] : b)
    if (k == key) return &v;
  return nullptr;
}

// Overwrites in place when the key exists and appends otherwise, so repeated calls keep one entry
// per key.
void set_edit_text(EditBuffers& b, std::string_view key, std::string value) {
  if (std::string* v = edit_text(b, key))
    *v = std::move(value);
  else
    b.emplace_back(std::string(key), std::move(value));
}

// The characters are overwritten while the entry still exists, because erasing it frees the memory
// without clearing it. An absent key is a no-op, so callers need no check first.
void erase_edit_text(EditBuffers& b, std::string_view key) {
  for (auto& [k, v] : b)
    if (k == key) std::fill(v.begin(), v.end(), '\0');  // a secret's text leaves no copy behind
  std::erase_if(b, [&](const auto& e) { return e.first == key; });
}

namespace {

constexpr float kHelpPt = kCompactUi.small_text;

ImVec4 v4(uint32_t c) {
  return ImGui::ColorConvertU32ToFloat4(c);
}

// Reads the rectangle and the disabled flag of ImGui's last item, so it has to run right after the
// widget it describes, before another item is submitted.
void note_item(std::string_view text) {
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  row_item_note(text, a.x, a.y, b.x, b.y, (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0);
}

void refusal_text(std::string_view text) {
  sized_label(text, 15, current_theme_palette().status_bad);
}

// An unset value and a JSON null both become an empty text. A string comes back without quotes,
// and other values as their JSON form, so a stored number 5 gives "5".
std::string value_text(const std::optional<JsonValue>& v) {
  if (!v) return {};
  if (v->is_string()) return v->s;
  if (v->is_null()) return {};
  return core::json_to_string(*v);
}

// Text rows (kinds text and size): the edit text is written on focus loss only.
std::optional<JsonValue> text_row(const shell::SettingSpec& e, std::string_view label, std::string_view help,
                                  const std::optional<JsonValue>& value, EditBuffers& bufs) {
  // The stored text as of this frame, kept to decide at the end whether leaving the field changed
  // anything.
  const std::string current = value_text(value);
  // Seeds the buffer on the first draw. From then on the buffer, not the store, holds what the
  // field shows, so half-typed text survives from frame to frame.
  if (!edit_text(bufs, e.key)) set_edit_text(bufs, e.key, current);
  const RowFrame f = row_frame_begin(label, help, kTextColumn);
  row_control_at(f, 190, ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(190);
  const std::string id = "##" + std::string(e.key);
  // Never null here because of the seeding above, and the reference stays good because nothing is
  // added to the buffers before the return.
  std::string& text = *edit_text(bufs, e.key);
  card_input_string(id.c_str(), "", text);
  note_item("field:" + text);
  // Asks about the last item, so it is read before row_frame_end can submit anything of its own.
  const bool left = ImGui::IsItemDeactivated();
  row_frame_end(f);
  // Clicking into the field and out again returns nothing, so no write happens. With "5" stored,
  // leaving "5" gives no result, while leaving "6" returns the JSON string "6".
  if (left && text != current) return JsonValue::string(text);
  return std::nullopt;
}

// A secret: a masked field that never shows what is stored ("saved" while something is);
// a typed text goes to the credential store when the field loses focus, then is wiped.
bool secret_row(const shell::SettingSpec& e, std::string_view label, std::string_view help,
                const shell::SettingsStore& store, EditBuffers& bufs, const SecretWriter& write) {
  // The stored secret is looked at just to learn whether it is non-empty; its text goes neither
  // into the edit buffer nor to the screen.
  const auto stored = shell::settings_get_string(store, e.key);
  const bool saved = stored && !stored->empty();
  if (!edit_text(bufs, e.key)) set_edit_text(bufs, e.key, "");
  const RowFrame f = row_frame_begin(label, help, kTextColumn);
  row_control_at(f, 190, ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(190);
  const std::string id = "##" + std::string(e.key);
  std::string& text = *edit_text(bufs, e.key);
  card_input_string(id.c_str(), saved ? "saved" : "", text, ImGuiInputTextFlags_Password);
  // Taken while the field is still the last item; it is needed further down to find ImGui's
  // editing state for this field.
  const ImGuiID field = ImGui::GetItemID();
  // The note carries one asterisk per byte instead of the typed text, so four typed ASCII
  // characters are noted as "field:****".
  note_item(saved && text.empty() ? "field:saved" : "field:" + std::string(text.size(), '*'));
  const bool left = ImGui::IsItemDeactivated();
  row_frame_end(f);
  // Leaving an empty field writes nothing, so tabbing through the row does not replace a secret
  // that is already stored.
  if (!left || text.empty()) return false;
  // Without a credential store the value cannot be kept safely, so it is not kept at all.
  std::optional<std::string> error =
      write ? write(e.key, text)
            : std::optional<std::string>("There is no credential store here, so this was not saved.");
  // The toolkit's own copy of the text goes as well.
  if (ImGuiInputTextState* st = ImGui::GetInputTextState(field)) {
    // ImGui holds the text being edited as wide characters, as UTF-8, and as it was when editing
    // began, which is what Escape restores. All three buffers are overwritten.
    std::fill(st->TextW.begin(), st->TextW.end(), ImWchar(0));
    std::fill(st->TextA.begin(), st->TextA.end(), '\0');
    std::fill(st->InitialTextA.begin(), st->InitialTextA.end(), '\0');
  }
  // Runs whether the write succeeded or not. The reference named text points into this entry, so
  // it must not be used after this line.
  erase_edit_text(bufs, e.key);
  if (error) {
    refusal_text(*error);
    return false;
  }
  return true;
}

std::optional<JsonValue> bar_type_row(std::string_view label, std::string_view help, const std::optional<JsonValue>& v,
                                      const std::string& id) {
  shell::BarType current;  // one minute when unreadable
  if (v)
    if (auto b = shell::bar_type_from_json(*v)) current = *b;
  const RowFrame f = row_frame_begin(label, help, kBarTypeColumn);
  row_control_at(f, 200, ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(200);
  std::optional<JsonValue> picked;
  const std::string shown = bar_type_menu_label(current);
  // On the frame the list opens, it scrolls so the current entry sits about mid-window: entry 20
  // with 20-pixel lines in a 200-pixel window gives 400 - 100 = 300. Entries near the top would
  // give a negative offset, which is held at 0. EndCombo belongs inside this branch because it may
  // follow only a successful begin.
  if (ui_begin_combo(("##" + id).c_str(), shown.c_str())) {
    // The list is longer than the drop-down: it opens with the current length in view.
    if (ImGui::IsWindowAppearing())
      if (const std::optional<size_t> at = bar_type_ladder_index(current))
        ImGui::SetScrollY(
            std::max(0.0f, float(*at) * ImGui::GetTextLineHeightWithSpacing() - ImGui::GetWindowHeight() / 2));
    bar_type_preset_list(current, picked);
    ImGui::EndCombo();
  }
  note_item("combo:" + shown);
  row_frame_end(f);
  return picked;
}

// An id that is not among the choices is shown as it is, so an unknown id in a stored list still
// gets a readable row. The returned view points into the choices or into the id passed in, and
// lives no longer than they do.
std::string_view choice_label(const shell::SettingKind& k, std::string_view id) {
  for (const shell::SettingChoice& c : k.choices)
    if (c.value == id) return c.label;
  return id;
}

JsonValue string_array(const std::vector<std::string>& list) {
  JsonValue a = JsonValue::array();
  for (const std::string& s : list) a.arr.push_back(JsonValue::string(s));
  return a;
}

// ↑ and ↓ left of a switch in a 140-wide control column; what was pressed.
struct MoveButtons {
  bool up = false, down = false;
};
// The first row gets no up arrow and the last no down arrow, and a single row gets neither.
// Callers rely on this when they use i - 1 or i + 1 without a bounds check.
MoveButtons move_buttons(const RowFrame& f, bool first, bool last) {
  MoveButtons m;
  // The widths passed grow leftwards from the 46-wide switch. With a button width of 32, the down
  // arrow asks for 46 + 6 + 32 = 84 and the up arrow for 46 + 12 + 64 = 122, which both fit in the
  // 140 column.
  const float gap = 6, w = ui_item_width(32), h = ui_item_height(32);
  if (!last) {
    row_control_at(f, 46 + gap + w, h);
    m.down = ui_button("\xe2\x86\x93", 32, 32);
    note_item("\xe2\x86\x93");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Move down");
  }
  if (!first) {
    row_control_at(f, 46 + 2 * gap + 2 * w, h);
    m.up = ui_button("\xe2\x86\x91", 32, 32);
    note_item("\xe2\x86\x91");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Move up");
  }
  return m;
}

// chart.delta_scopes, chart.delta_columns and dom.columns: shown ids first, each with its
// switch and arrows, then every hidden choice as a switch that appends it.
std::optional<JsonValue> column_list_editor(const shell::SettingSpec& e, std::string_view label, std::string_view help,
                                            const std::optional<JsonValue>& value) {
  // Members that are not strings are dropped here, so the next edit stores the list without them.
  // A missing or non-array value counts as an empty list.
  std::vector<std::string> ids;
  if (value && value->is_array())
    for (const JsonValue& m : value->arr)
      if (m.is_string()) ids.push_back(m.s);
  // Edits go into a copy, while the loops keep running over the unchanged ids, so rows and their
  // ImGui ids stay steady for the whole frame. The new order shows once the caller has stored it.
  std::optional<std::vector<std::string>> next;
  // The heading block.
  if (settings_label_block(label, help, 10) && !help.empty()) ImGui::SetTooltip("%.*s", int(help.size()), help.data());
  ImGui::PushID(e.key.data(), e.key.data() + e.key.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    // The index keeps widget ids apart, even if the stored list names the same column twice.
    ImGui::PushID(int(i));
    const RowFrame f = row_frame_begin(choice_label(e.kind, ids[i]), "", kDomColumnColumn);
    row_control_at(f, 46, 26);
    bool on = true;
    // settings_switch flips the flag in place and reports the press, so the row is removed just
    // when the flag has gone to off. Removing index 1 from a, b, c leaves a, c.
    if (settings_switch(on) && !on) {
      std::vector<std::string> l = ids;
      l.erase(l.begin() + long(i));
      next = std::move(l);
    }
    const MoveButtons m = move_buttons(f, i == 0, i + 1 == ids.size());
    if (m.down || m.up) {
      std::vector<std::string> l = ids;
      // Trades places with the neighbour: pressing down on index 0 of a, b, c gives b, a, c. The
      // neighbour exists because move_buttons offers no arrow past either end.
      std::swap(l[i], l[m.down ? i + 1 : i - 1]);
      next = std::move(l);
    }
    row_frame_end(f);
    ImGui::PopID();
  }
  for (const shell::SettingChoice& c : e.kind.choices) {
    // Hidden columns are listed in the order of the schema's choices, since no stored position
    // exists for them.
    if (std::find(ids.begin(), ids.end(), c.value) != ids.end()) continue;
    if (auto on = settings_toggle_row(c.label, "", false); on && *on) {
      std::vector<std::string> l = ids;
      // A column switched on goes to the end of the shown list, whatever place it had before it
      // was hidden.
      l.emplace_back(c.value);
      next = std::move(l);
    }
  }
  ImGui::PopID();
  ImGui::Dummy(ImVec2(0, 6));
  // The result is the complete new list, not a difference, and an empty list is a real result. No
  // value at all means nothing was pressed.
  if (next) return string_array(*next);
  return std::nullopt;
}

// trading.confirm_live: switching it off asks for the typed phrase first.
bool confirm_live_row(const shell::SettingSpec& e, std::string_view label, std::string_view help,
                      shell::SettingsStore& store, EditBuffers& bufs) {
  // Two buffer entries carry the question from frame to frame: kConfirmLiveAsking exists while it
  // is open, and the entry under the setting's own key holds the phrase typed so far. A value that
  // is missing or not a boolean counts as off.
  const auto value = shell::settings_get_value(store, e.key);
  const bool on = value && value->is_bool() && value->b;
  bool changed = false;
  if (auto r = settings_toggle_row(label, help, on)) {
    if (*r) {
      // Switching on needs no phrase: it is stored at once and closes a question that was still
      // open. The row reports a change only if the store accepted the value.
      changed = bool(shell::shell_settings_set_text(store, e.key, JsonValue::boolean(true)));
      erase_edit_text(bufs, kConfirmLiveAsking);
    } else if (!edit_text(bufs, kConfirmLiveAsking)) {
      // Switching off stores nothing yet. It just opens the question, so the setting stays on and
      // the switch is drawn on again in the next frame.
      set_edit_text(bufs, kConfirmLiveAsking, "1");
    }
  }
  // Read again because the toggle above may have written the value in this frame. The question is
  // drawn only while it is open and the setting is still on.
  const auto now = shell::settings_get_value(store, e.key);
  if (!edit_text(bufs, kConfirmLiveAsking) || !(now && now->is_bool() && now->b)) return changed;
  sized_label(
      "Orders to a real account would then be sent without asking first. To turn the question off, type TURN OFF "
      "in capital letters.",
      15, current_theme_palette().status_bad);
  // The field edits a local copy, which goes back into the buffer at the end unless the question
  // closes.
  std::string typed = edit_text(bufs, e.key) ? *edit_text(bufs, e.key) : std::string();
  bool close = false;
  ImGui::SetNextItemWidth(140);
  card_input_string("##turn-off", "TURN OFF", typed);
  note_item("field:" + typed);
  ImGui::SameLine();
  // White space of any kind around the phrase, as a full-width space an input method adds.
  const bool ready = core::trim_unicode_white(typed) == kTurnOffPhrase;
  ImGui::BeginDisabled(!ready);
  if (ui_button("Turn the question off") && ready) {
    // If the store refuses the write, neither flag is set, so the question and the typed phrase
    // stay and the setting remains on.
    if (shell::shell_settings_set_text(store, e.key, JsonValue::boolean(false))) {
      changed = true;
      close = true;
    }
  }
  note_item("Turn the question off");
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ui_button("Keep asking")) close = true;
  note_item("Keep asking");
  // Both ways of closing remove the marker and the typed phrase, so the next attempt starts with
  // an empty field.
  if (close) {
    erase_edit_text(bufs, kConfirmLiveAsking);
    erase_edit_text(bufs, e.key);
  } else {
    set_edit_text(bufs, e.key, std::move(typed));
  }
  return changed;
}

}  // namespace

// This list has to match the cases of the switch in settings_schema_row. A kind accepted here
// without a case there would end up at the message of the default branch.
bool settings_row_kind_drawable(shell::SettingKindTag tag) {
  using T = shell::SettingKindTag;
  return tag == T::Bool || tag == T::Int || tag == T::Float || tag == T::Choice || tag == T::MultiChoice ||
         tag == T::Text || tag == T::Quantity || tag == T::BarType;
}

// Draws one entry and stores what was changed. The two special rows are chosen by key, before the
// kind is looked at, and do their own writing; the kinds in the switch just fill in next, which is
// written once at the end. True means a new value was stored.
bool settings_schema_row(const shell::SettingSpec& e, shell::SettingsStore& store, EditBuffers& bufs,
                         const SecretWriter& write_secret) {
  const std::optional<JsonValue> value = shell::settings_get_value(store, e.key);
  const std::optional<std::string> column_label = dom_title_setting_label(e.key);
  // A view into column_label when there is one, so that string has to stay alive until the row is
  // drawn.
  const std::string_view label = column_label ? std::string_view(*column_label) : e.label;
  const std::string help = help_first_sentence(e.help);
  if (e.key == "trading.confirm_live") return confirm_live_row(e, label, help, store, bufs);
  if (shell::setting_is_secret(e.key)) return secret_row(e, label, help, store, bufs, write_secret);
  std::optional<JsonValue> next;
  const shell::SettingKind& k = e.kind;
  ImGui::PushID(e.key.data(), e.key.data() + e.key.size());
  switch (k.tag) {
    case shell::SettingKindTag::Bool:
      if (auto r = settings_toggle_row(label, help, value && value->is_bool() && value->b))
        next = JsonValue::boolean(*r);
      break;
    case shell::SettingKindTag::Int: {
      // An unset or unreadable value shows the minimum, and one out of range shows the nearest
      // limit: 500 in a range of 1 to 100 shows 100. The clamped number is not stored unless the
      // user changes the row.
      const int64_t v = std::clamp(value ? json_whole(*value).value_or(k.imin) : k.imin, k.imin, k.imax);
      // Subtracting as unsigned keeps the span right even where the signed difference would
      // overflow: -5 to 10 still gives 15. A span of exactly 100, such as 0 to 100, takes the
      // number row, while 1 to 1000 has a span of 999 and takes the integer row.
      if (uint64_t(k.imax) - uint64_t(k.imin) > 100) {
        if (auto r = settings_int_row(label, help, v, k.imin, k.imax, ""); r.changed)
          next = JsonValue::integer(r.value);
      } else if (auto r = settings_number_row(label, help, double(v), double(k.imin), double(k.imax), 1, "", 0);
                 r.changed) {
        // The number row works in doubles, so the result is rounded to the nearest whole number
        // rather than cut off, which could turn 6.9999 into 6.
        next = JsonValue::integer(std::llround(r.value));
      }
      break;
    }
    case shell::SettingKindTag::Float: {
      double v = k.fmin;
      // A whole number in the store is an integer in JSON and has to be converted, since its value
      // is then in i and not in f.
      if (value && value->is_number()) v = value->is_int() ? double(value->i) : value->f;
      // The result is rounded to hundredths before it is stored, so 1.237 becomes 1.24.
      if (auto r = settings_number_row(label, help, std::clamp(v, k.fmin, k.fmax), k.fmin, k.fmax, 1, "", 2); r.changed)
        next = JsonValue::floating(std::round(r.value * 100) / 100);
      break;
    }
    case shell::SettingKindTag::Choice: {
      std::vector<std::pair<std::string_view, std::string_view>> pairs;
      for (const shell::SettingChoice& c : k.choices) pairs.emplace_back(c.value, c.label);
      const std::string_view current = value && value->is_string() ? std::string_view(value->s) : std::string_view();
      if (auto r = settings_choice_row_simple(label, help, current, pairs)) next = JsonValue::string(*r);
      break;
    }
    case shell::SettingKindTag::MultiChoice:
      next = column_list_editor(e, label, help, value);
      break;
    case shell::SettingKindTag::Text:
    // A quantity is edited and stored as text, like a plain text setting. This row does not check
    // it; a refusal by the store is shown below the row.
    case shell::SettingKindTag::Quantity:
      next = text_row(e, label, help, value, bufs);
      break;
    case shell::SettingKindTag::BarType:
      next = bar_type_row(label, help, value, std::string(e.key));
      break;
    default:
      // No schema entry has another kind; one that did would show what it is rather than nothing.
      sized_label(std::string(label) + ": this kind of setting cannot be changed here", 15,
                  current_theme_palette().status_bad);
      break;
  }
  ImGui::PopID();
  if (!next) return false;
  // A refused write puts the store's reason under the row and counts as no change, so the key does
  // not reach the caller's list of changed keys.
  if (auto r = shell::shell_settings_set_text(store, e.key, std::move(*next)); !r) {
    refusal_text(shell::shell_error_text(r.error()));
    return false;
  }
  return true;
}

// Returns whether the header's reset was pressed and resets nothing itself. picked_theme is
// assigned only on a click in the theme grid and otherwise left as it was; changed_keys is added
// to, never cleared.
bool settings_card(const SettingsCard& card, shell::SettingsStore& store, EditBuffers& bufs,
                   const SecretWriter& write_secret, std::optional<std::string>& picked_theme,
                   std::vector<std::string>& changed_keys) {
  SettingsCardFrame frame;
  settings_card_begin(frame, ImGui::GetContentRegionAvail().x);
  const bool reset = settings_card_header(card.title, card.changed);
  const RowColors colors = current_row_colors();
  if (!card.subtitle.empty()) sized_label(card.subtitle, kHelpPt, colors.help);
  ImGui::Dummy(ImVec2(0, 2));
  ui_set_first_row_flag();
  if (card.prefix == "sync") {
    for (std::string_view t :
         {"What cloud sync copies: your saved layouts, panel templates, settings, key bindings, chart drawings, "
          "watchlists and Vantle scripts.",
          "What it never copies: market data and recordings, passwords and API keys, orders, fills, positions, "
          "journals or your account details. Those stay on this computer.",
          "Where it goes: the folder you choose (for example inside OneDrive or Dropbox) or a sync server address. "
          "Anyone who can open that folder or server can read these files, so pick a place only you can reach. Sync "
          "stays off until you turn it on, and turning it off stops all copying.",
          "Details and the sync status: File, Cloud sync."})
      sized_label(t, 15, ImGui::GetColorU32(ImGuiCol_Text));
  }
  for (const shell::SettingSpec* e : card.entries) {
    // The theme is drawn as a grid of swatches instead of a schema row. A pick is handed to the
    // caller through picked_theme, not stored here, and its key is not added to changed_keys.
    if (e->key == "appearance.theme") {
      ImGui::Dummy(ImVec2(0, 4));
      sized_label(e->label, 15, ImGui::GetColorU32(ImGuiCol_Text));
      ImGui::Dummy(ImVec2(0, 4));
      if (auto name = theme_picker_grid(shell::settings_theme_name(store), shell::settings_color_blind(store)))
        picked_theme = std::move(name);
      ImGui::Dummy(ImVec2(0, 6));
      continue;
    }
    if (settings_schema_row(*e, store, bufs, write_secret)) changed_keys.emplace_back(e->key);
  }
  settings_card_end(frame);
  ImGui::Dummy(ImVec2(0, 8));
  return reset;
}

// ---- theme picker

uint32_t color_blind_buy_rgb(uint32_t panel_rgb) {
  // The darker blue is kept where it stands out from the panel by a ratio of at least 3; otherwise
  // the lighter one is used. By the WCAG formula a white panel gives about 5.2 and keeps the dark
  // blue.
  return scene::color_contrast_ratio(0x0072B2, panel_rgb) >= 3 ? 0x0072B2 : 0x56B4E9;
}

namespace {

// Turns 0xRRGGBB into ImGui's default packing, with red in the lowest byte and alpha in the
// highest. For example, 0x4C8DF6 at full alpha becomes 0xFFF68D4C.
uint32_t rgba(uint32_t rgb, uint8_t alpha = 255) {
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16) | (uint32_t(alpha) << 24);
}

// Colours are kept as 0xRRGGBB and go through rgba when drawn. theme_swatch fills the fields by
// position, so a reordered or added field must be matched in both of its initialisers.
struct Preview {
  uint32_t bg, panel, raised, border, text, accent, grid, up, down;
  float radius;
  bool heat;
};

// Draws one clickable miniature with its caption and returns whether it was clicked. A null theme
// stands for the Custom entry, which has fixed colours.
bool theme_swatch(const scene::Theme* t, std::string_view name, std::string_view label, std::string_view current,
                  bool color_blind, const ThemePalette& pal) {
  constexpr float W = 142, H = 92;
  Preview p =
      t ? Preview{t->bg,    t->panel, t->raised, t->border,        t->text,           t->accent,
                  t->faint, t->up,    t->down,   t->widget_radius, t->heat_by_default}
        : Preview{0x1B1D22, 0x23262D, 0x2C3038, 0x3A3F4A, 0xD7DAE0, 0x4C8DF6, 0x30343C, 0x26A69A, 0xEF5350, 4, false};
  // Replaces just the two candle colours. The rising colour depends on this theme's own panel, so
  // it can differ between swatches.
  if (color_blind) {
    p.down = 0xD55E00;
    p.up = color_blind_buy_rgb(p.panel);
  }
  // The group makes the picture and its caption one item, so the grid's SameLine puts the next
  // swatch beside the whole block.
  ImGui::BeginGroup();
  const ImVec2 a = ImGui::GetCursorScreenPos(), b(a.x + W, a.y + H);
  const std::string id = "##theme-" + std::string(name);
  // The button reserves the space and takes the click; the picture is then painted over it through
  // the draw list, which does not move the cursor. Hover is read at once, because the caption
  // below becomes the last item.
  const bool clicked = ui_invisible_button(id.c_str(), W, H);
  const bool hovered = ImGui::IsItemHovered();
  const float r = t ? std::round(p.radius) : 4;
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled(a, b, rgba(p.bg), r);
  // The panel with its frame, header strip, a line of text, a grid line and candles.
  const ImVec2 pa(a.x + 8, a.y + 8), pb(b.x - 8, b.y - 8);
  d->AddRectFilled(pa, pb, rgba(p.panel), r);
  d->AddRect(pa, pb, rgba(p.border), r);
  d->AddRectFilled(ImVec2(pa.x + 1, pa.y + 1), ImVec2(pb.x - 1, pa.y + 13), rgba(p.raised), r);
  d->AddCircleFilled(ImVec2(pa.x + 8, pa.y + 7), 3, rgba(p.accent));
  d->AddRectFilled(ImVec2(pa.x + 16, pa.y + 5), ImVec2(pa.x + 60, pa.y + 9), rgba(p.text, 200), 2);
  // The candle area inside the panel. With a height of 92 it runs from 28 to 78 below the swatch's
  // top, so it is 50 pixels high.
  const float top = pa.y + 20, bottom = pb.y - 6;
  if (p.heat) d->AddRectFilled(ImVec2(pa.x + 2, top + 14), ImVec2(pb.x - 2, top + 26), rgba(p.accent, 70));
  d->AddLine(ImVec2(pa.x + 4, (top + bottom) / 2), ImVec2(pb.x - 4, (top + bottom) / 2), rgba(p.grid), 1);
  // Heights as fractions measured down from the top, so a smaller number is a higher price. Each
  // candle closes where the next one opens, so ten values make nine candles, and the loop must
  // stop one short of the array's end.
  constexpr float opens[] = {0.7f, 0.55f, 0.6f, 0.35f, 0.45f, 0.25f, 0.4f, 0.2f, 0.3f, 0.15f};
  for (int i = 0; i < 9; ++i) {
    const bool up = opens[i + 1] < opens[i];
    // The first candle goes from 0.7 to 0.55, that is from 35 to 27.5 pixels below the top, and
    // counts as rising. The last one starts at 8 + 8 * 12.5 = 108 and ends at 115, inside the
    // 126-wide panel.
    const float x = pa.x + 8 + i * 12.5f, y0 = top + opens[i] * (bottom - top),
                y1 = top + opens[i + 1] * (bottom - top);
    const uint32_t c = rgba(up ? p.up : p.down);
    d->AddLine(ImVec2(x + 3, std::min(y0, y1) - 4), ImVec2(x + 3, std::max(y0, y1) + 4), c, 1);
    // The extra pixel keeps a body visible even if open and close fall at almost the same height.
    d->AddRectFilled(ImVec2(x, std::min(y0, y1)), ImVec2(x + 7, std::max(y0, y1) + 1), c);
  }
  // The outline of the theme in use takes precedence over the hover outline. Palette colours are
  // already in ImGui's packing and so skip rgba.
  const bool in_use = name == current;
  if (in_use)
    d->AddRect(ImVec2(a.x - 1, a.y - 1), ImVec2(b.x + 1, b.y + 1), pal.accent, r, 0, 2);
  else if (hovered)
    d->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Text), r, 0, 1);
  row_item_note("swatch:" + std::string(name), a.x, a.y, b.x, b.y);
  const std::string caption = std::string(label) + (in_use ? " (in use)" : "");
  sized_label(caption, 14, ImGui::GetColorU32(ImGuiCol_Text), W);
  ImGui::EndGroup();
  // The names are string views, which need not end in a zero byte, so their lengths are passed
  // along with them.
  if (hovered) {
    if (t)
      ImGui::SetTooltip("%.*s - %.*s and %.*s%s", int(label.size()), label.data(), int(t->ui_font.size()),
                        t->ui_font.data(), int(t->mono_font.size()), t->mono_font.data(),
                        t->heat_by_default ? ", with the resting-orders heat behind the candles" : "");
    else
      ImGui::SetTooltip("The look the app had before the nine styles");
  }
  return clicked;
}

}  // namespace

std::optional<std::string> theme_picker_grid(std::string_view current, bool color_blind) {
  std::optional<std::string> picked;
  const ThemePalette pal = current_theme_palette();
  const auto themes = scene::builtin_themes();
  // One more than the built-in themes: the last index has no theme behind it and becomes Custom.
  const size_t n = themes.size() + 1;
  for (size_t i = 0; i < n; ++i) {
    // Three to a row: indexes 1 and 2 continue the line, and 3 starts a new one. With nine
    // built-in themes, Custom is index 9 and opens the fourth row.
    if (i % 3 != 0) ImGui::SameLine(0, 10);
    const scene::Theme* t = i < themes.size() ? &themes[i] : nullptr;
    const std::string_view name = t ? t->id : "custom", label = t ? t->display_name : "Custom";
    if (theme_swatch(t, name, label, current, color_blind, pal)) picked = std::string(name);
    if (i % 3 == 2) ImGui::Dummy(ImVec2(0, 2));
  }
  return picked;
}

// ---- a DOM's "Columns" card

std::optional<JsonValue> dom_columns_card(const JsonValue& settings) {
  // The first list gives the rows and their order, the second says which of them are switched on,
  // so a hidden column keeps its place.
  const std::vector<std::string> order = dom_string_list(settings, "column_order"),
                                 columns = dom_string_list(settings, "columns");
  const bool differs = dom_columns_differ(order, columns);
  std::optional<JsonValue> patch;
  SettingsCardFrame frame;
  settings_card_begin(frame, ImGui::GetContentRegionAvail().x);
  ImGui::PushID("dom-columns");
  const bool reset = settings_card_header("Columns", differs);
  sized_label("Switch a column on or off; the arrows move it", kHelpPt, current_row_colors().help);
  ImGui::Dummy(ImVec2(0, 2));
  ui_set_first_row_flag();
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& k = order[i];
    // Null for an id without column information; the row then shows the id itself as its title.
    const DomColumnInfo* c = dom_column_find(k);
    ImGui::PushID(int(i));
    const RowFrame f = row_frame_begin(c ? c->title : std::string_view(k), dom_column_hint(k), kDomColumnColumn);
    row_control_at(f, 46, 26);
    bool on = std::find(columns.begin(), columns.end(), k) != columns.end();
    // The switch has already flipped the flag when the patch is built, so the patch gets the new
    // state.
    if (settings_switch(on)) patch = dom_column_toggle_patch(order, columns, k, on);
    const MoveButtons m = move_buttons(f, i == 0, i + 1 == order.size());
    // Patches are built from the lists read at the start of the frame, so a later one replaces an
    // earlier one rather than adding to it.
    if (m.down) patch = dom_column_move_patch(order, columns, i, i + 1);
    if (m.up) patch = dom_column_move_patch(order, columns, i, i - 1);
    row_frame_end(f);
    ImGui::PopID();
  }
  ImGui::PopID();
  settings_card_end(frame);
  ImGui::Dummy(ImVec2(0, 8));
  // Reset takes precedence over a row's patch from the same frame. The return waits until the card
  // is closed, so the begin and end calls stay paired.
  if (reset) return dom_columns_reset_patch();
  return patch;
}

// ---- the iceberg card

namespace {

// Charts are searched before DOMs, and null means no panel knows its instrument yet. The pointer
// goes into the caller's lists, and its address is compared later to tell which list it came from.
const PanelCopy* size_panel(const std::vector<PanelCopy>& charts, const std::vector<PanelCopy>& doms) {
  for (const auto* list : {&charts, &doms})
    for (const PanelCopy& p : *list)
      if (p.instrument) return &p;
  return nullptr;
}

}  // namespace

// Changes nothing itself: edits are appended to out as pairs of panel id and patch, for the caller
// to apply.
void iceberg_card(const std::vector<PanelCopy>& charts, const std::vector<PanelCopy>& doms,
                  const std::optional<std::string>& open_at, std::vector<std::pair<uint64_t, JsonValue>>& out) {
  // Uses the current cursor position, so it has to come before the card is drawn to bring the
  // card's top edge to the top of the window.
  if (open_at && *open_at == "iceberg") ImGui::SetScrollHereY(0);
  const RowColors colors = current_row_colors();
  SettingsCardFrame frame;
  ImGui::PushID("iceberg-card");
  if (charts.empty() && doms.empty()) {
    settings_card_begin(frame, ImGui::GetContentRegionAvail().x);
    settings_card_header("Icebergs", false);
    sized_label("Open a chart or a DOM to change its iceberg settings here", kHelpPt, colors.help);
    settings_card_end(frame);
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, 8));
    return;
  }
  // The shared rows show the values of one panel, the first chart or else the first DOM, while an
  // edit goes to all of them. Panels that differed before get the same value after an edit.
  const PanelCopy& ref = charts.empty() ? doms.front() : charts.front();
  // The kind has to match the panel, since charts and DOMs name some settings differently, such as
  // show_iceberg and show_icebergs.
  const IcebergSettings s = read_iceberg_settings(charts.empty() ? "dom" : "chart", ref.settings);
  // Patches for every target, and the size patches that belong to one panel each.
  std::vector<std::pair<std::optional<uint64_t>, JsonValue>> patches;
  // Each chart gets its own copy of the patch. As the parameter is taken by value, a caller can
  // pass the same patch to to_doms afterwards.
  auto to_charts = [&](JsonValue p) {
    for (const PanelCopy& c : charts) out.emplace_back(c.id, p);
  };
  auto to_doms = [&](JsonValue p) {
    for (const PanelCopy& c : doms) out.emplace_back(c.id, p);
  };
  settings_card_begin(frame, ImGui::GetContentRegionAvail().x);
  const bool reset = settings_card_header("Icebergs", iceberg_differs(s, ref.settings));
  sized_label("Big orders that keep refilling. These apply to every chart and DOM", kHelpPt, colors.help);
  ImGui::Dummy(ImVec2(0, 2));
  ui_set_first_row_flag();
  // The two show switches read the first panel of their own kind and write straight to out,
  // because their keys belong to one kind and must not reach the other.
  if (!charts.empty())
    if (auto on = settings_toggle_row("Iceberg lines on the charts",
                                      "A dashed line and a label where a big order keeps refilling",
                                      read_iceberg_settings("chart", charts.front().settings).show))
      to_charts(sdk::json_object_from_pair1({"show_iceberg", JsonValue::boolean(*on)}));
  if (!doms.empty())
    if (auto on =
            settings_toggle_row("Iceberg marks in the DOMs", "A mark in the Refills column and a tint on the price",
                                read_iceberg_settings("dom", doms.front().settings).show))
      to_doms(sdk::json_object_from_pair1({"show_icebergs", JsonValue::boolean(*on)}));
  if (auto r = settings_int_row("Minimum refills", "How often the waiting size was replaced after a hit", s.min_fills,
                                1, 1000, "");
      r.changed)
    patches.emplace_back(std::nullopt, sdk::json_object_from_pair1({"iceberg_min_fills", JsonValue::integer(r.value)}));
  // The size is in each panel's own units: a DOM on another instrument gets its own number,
  // and a panel whose instrument is not known yet gets none.
  const PanelCopy* sized = size_panel(charts, doms);
  {
    // Compares addresses to find out whether the panel is a chart, because the settings reader
    // needs the kind. This panel can differ from ref when the first one has no instrument yet.
    const bool sized_chart =
        sized && std::any_of(charts.begin(), charts.end(), [&](const PanelCopy& c) { return &c == sized; });
    const int64_t units = sized ? read_iceberg_settings(sized_chart ? "chart" : "dom", sized->settings).min_qty : 0;
    const std::string unit =
        sized ? " " + std::string(core::multifeed_split_symbol(sized->instrument->symbol.view()).base.view()) : "";
    ImGui::BeginDisabled(!sized);
    // Stored as whole units but shown as a size, converted with the quantity exponent of the panel
    // found above. Without an instrument there is no exponent, so the row shows 0 and is disabled.
    const auto r =
        settings_float_row("Minimum size", "Least traded at the price (0 = any)",
                           sized ? iceberg_min_qty_size(units, sized->instrument->qty_exp) : 0, 0, 1e9, 0.01, unit);
    ImGui::EndDisabled();
    // ImGui reports a disabled item as not hovered unless this flag is given, and the tip is meant
    // for exactly that state.
    if (!sized && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("Connect first: sizes are in this instrument's own units");
    // The typed size is converted once per panel with that panel's own exponent, so one size can
    // become different whole numbers. That is why these patches carry a panel id.
    if (r.changed && sized)
      for (const auto* list : {&charts, &doms})
        for (const PanelCopy& p : *list)
          if (p.instrument)
            patches.emplace_back(
                p.id, sdk::json_object_from_pair1({"iceberg_min_qty", JsonValue::integer(iceberg_min_qty_units(
                                                                          r.value, p.instrument->qty_exp))}));
  }
  // The fold with timing and colours.
  {
    SettingsCardFrame fold;
    settings_card_begin(fold, std::max(120.0f, row_width()), false, 6);
    ImGui::PushID("qx-more-fold");
    // Taken before the node is drawn, since the heading is painted over it afterwards from this
    // corner.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The node has an empty label, because its heading is painted separately in a bold face.
    // NoTreePushOnOpen means an open node pushes nothing, so there is no TreePop to match.
    const bool open = ImGui::TreeNodeEx(
        "ice-global",
        ImGuiTreeNodeFlags_NoTreePushOnOpen | ImGuiTreeNodeFlags_SpanAvailWidth | ImGuiTreeNodeFlags_FramePadding, "%s",
        "");
    const float h = ImGui::GetItemRectSize().y;
    {
      // The bold face applies until the end of this block, so the text is measured and painted
      // with the same font. A 16-pixel text in a 30-pixel row is moved down by 7 to centre it.
      const gui::StrongFace bold;
      const ImVec2 ts = text_size("Timing and colors", 16, 0);
      paint_text(ImGui::GetWindowDrawList(), ImVec2(at.x + ImGui::GetTreeNodeToLabelSpacing(), at.y + (h - ts.y) / 2),
                 current_theme_palette().text, "Timing and colors", 16, 0);
    }
    ImGui::PopID();
    if (open) {
      ImGui::Dummy(ImVec2(0, 4));
      ui_set_first_row_flag();
      // Read in milliseconds but shown and written in seconds: 90000 shows as 90, and the patch
      // carries 90 under iceberg_stay_s.
      if (auto r = settings_int_row("Keep a level for", "How long it stays after it last moved", s.stay_ms / 1000, 1,
                                    86400, " s");
          r.changed)
        patches.emplace_back(std::nullopt,
                             sdk::json_object_from_pair1({"iceberg_stay_s", JsonValue::integer(r.value)}));
      const ThemePalette pal = current_theme_palette();
      struct Side {
        const char *label, *help, *member;
        uint32_t theme;
      } sides[] = {
          {"Buyers' color", "Lines and marks of big orders waiting to buy", "iceberg_color_buy", pal.positive},
          {"Sellers' color", "Lines and marks of big orders waiting to sell", "iceberg_color_sell", pal.negative}};
      for (const Side& side : sides) {
        // Stays empty when the key is missing, is not a string or does not parse as a colour. The
        // row gets the theme's colour as well, for the case without a custom one.
        std::optional<uint32_t> custom;
        if (const JsonValue* v = core::json_object_get(ref.settings, side.member); v && v->is_string())
          custom = parse_hex_color(v->s);
        const ColorRowResult r = settings_color_row(side.label, side.help, custom, side.theme);
        if (r.kind == ColorRowResult::Kind::Set)
          patches.emplace_back(std::nullopt,
                               sdk::json_object_from_pair1({side.member, JsonValue::string(hex_color_text(r.rgba))}));
        else if (r.kind == ColorRowResult::Kind::Reset)
          patches.emplace_back(std::nullopt, sdk::json_object_from_pair1({side.member, JsonValue::string("")}));
      }
    }
    settings_card_end(fold);
  }
  ImGui::Dummy(ImVec2(0, 8));
  settings_card_end(frame);
  ImGui::PopID();
  ImGui::Dummy(ImVec2(0, 8));
  // A patch with a target goes to that panel; one without goes to every chart and DOM. With two
  // charts and one DOM, a new minimum of refills adds three entries to out.
  for (auto& [target, p] : patches) {
    if (target) {
      out.emplace_back(*target, std::move(p));
      continue;
    }
    to_charts(p);
    to_doms(p);
  }
  // The reset patches are added last, behind edits from the same frame, and go to both kinds of
  // panel.
  if (reset) {
    to_charts(iceberg_reset_patch());
    to_doms(iceberg_reset_patch());
  }
}

}  // namespace qx::app
