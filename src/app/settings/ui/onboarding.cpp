// The keyboard shortcut list, the quick tour, the link offer, the "Add a symbol"
// card and the event card.
#include <imgui.h>

#include <string>
#include <variant>

#include "app/app.hpp"
#include "app/commands/shortcut_hints.hpp"
#include "app/settings/card_frame.hpp"
#include "app/settings/row_widgets.hpp"
#include "app/settings/settings_bodies.hpp"
#include "app/trading/trade_desk.hpp"
#include "core/instrument.hpp"
#include "gui/least_width.hpp"
#include "shell/commands.hpp"
#include "shell/keymap.hpp"
#include "shell/settings.hpp"

namespace qx::app {

namespace {

// Draws text that need not end in a null: the length goes in through "%.*s", which also keeps a
// percent sign in the text from being read as a format. The rectangle noted is that of the last
// item, so nothing may be drawn between the text and the note.
void label(std::string_view text) {
  ImGui::TextWrapped("%.*s", int(text.size()), text.data());
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  row_item_note(text, a.x, a.y, b.x, b.y);
}

// The click is kept first and returned last, so the button's rectangle is noted in every frame,
// clicked or not.
bool button(const char* text) {
  const bool clicked = ImGui::Button(text);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  row_item_note(text, a.x, a.y, b.x, b.y);
  return clicked;
}

}  // namespace

// Returns without EndTable when BeginTable gives false, as the toolkit requires that pairing.
void keyboard_shortcut_list(const std::vector<shell::KeyBinding>& bindings) {
  if (!ImGui::BeginTable("##shortcuts", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) return;
  for (const shell::CommandSpec& c : shell::command_table()) {
    const std::string_view id = c.id;
    if (id.starts_with("quant.") || id.starts_with("macro.") || id.starts_with("schwab.") || id.starts_with("ibkr."))
      continue;
    std::string chords;
    // Several chords for one command share a cell, parted by a comma: "A" and "B" become "A, B". A
    // command with no chord keeps its row, with the second cell empty.
    for (const shell::KeyChord& k : shell::chords_for_action(bindings, id))
      chords += (chords.empty() ? "" : ", ") + shell::key_chord_text(k);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    label(c.label);
    ImGui::TableNextColumn();
    label(chords);
  }
  ImGui::EndTable();
}

// One real account is enough. A missing trade desk and null sessions count as having none.
bool app_has_real_money_account(const App& app) {
  if (!app.trade) return false;
  for (const auto& s : app.trade->sessions)
    if (s && s->real_account()) return true;
  return false;
}

void quick_tour_body(App& app, bool& open, bool real_money) {
  // Zero wraps at the right edge of the window's content; the matching pop comes before the
  // button.
  ImGui::PushTextWrapPos(0);
  label(
      "Chart (left): candles, and next to the prices a bar for each price showing how much was bought (right) and "
      "sold (left). Pick the time range above the chart.");
  label(
      "DOM (right): prices down the middle, how much is waiting to buy and to sell on each side, and what traded at "
      "each price. New trades light up where they happen. Click a price to see every trade there.");
  label(
      "Watchlist (bottom right): click a symbol to show it in the chart and the DOM. BTC is Bitcoin and ETH is "
      "Ethereum; prices are in US dollars (or USDT, a coin worth about one dollar).");
  label(tour_trade_text(app.key_bindings, real_money));
  label(
      "API keys (top right): connect your own exchange account. Keys are kept only in this computer's protected "
      "store; you can test and delete them there.");
  ImGui::Spacing();
  ImGui::Separator();
  label(real_money ? "Real money is used only when an order panel says REAL or LIVE."
                   : "Nothing here uses real money.");
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (button("Got it")) {
    (void)shell::shell_settings_set_text(app.settings, "general.show_tour", core::JsonValue::boolean(false));
    // Written out after the setting has changed in memory, so that the saved text carries the new
    // value.
    app.save_settings_json();
    open = false;
  }
}

// A frame without a click leaves the answer untouched, so "no answer yet" needs a starting value
// other than 0 and 1.
void link_offer_body(uint8_t& answer) {
  label("Link the chart, DOM and tape on this tab so they switch together?");
  label("Every panel has a coloured dot at its top left that you can click to change this any time.");
  if (button("Link")) answer = 1;
  ImGui::SameLine();
  if (button("Not now")) answer = 0;
}

// Reports through the state: add and picked are only ever set here, so whoever acts on them has to
// clear them, while cancel is written anew each frame.
void symbol_entry_body(AddSymbolState& st) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Exchange");
  // Only the exchanges open to users: a held-back one's symbol would get no data.
  const auto venues = symbol_entry_venues(core::venue_needs_no_keys);
  for (const auto& [id, name] : venues) {
    ImGui::SameLine();
    const std::string text(name);
    const bool selected = st.venue == id;
    // The explicit size keeps each name as wide as its text; the default would take the rest of
    // the row and leave no room for the next one. Clicking the venue already selected changes
    // nothing.
    if (ImGui::Selectable(text.c_str(), selected, 0, ImGui::CalcTextSize(text.c_str())) && !selected)
      st.venue = std::string(id);
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    row_item_note((selected ? "venue*:" : "venue:") + text, a.x, a.y, b.x, b.y);
  }
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Symbol");
  ImGui::SameLine();
  // Only in the frame the window appears, and before the field, since it applies to the next item.
  // Repeated each frame, it would keep pulling the keyboard back here.
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(-1);
  if (card_input_string("##symbol-typed", "", st.text, ImGuiInputTextFlags_EnterReturnsTrue)) st.add = true;
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Type a coin: BTC, eth, SOL-PERP (Hyperliquid), or a pair such as SOLUSDT (Binance, Binance.US)");
  if (st.message) label(*st.message);
  for (size_t i = 0; i < st.suggestions.size(); ++i) {
    const MatchProduct& p = st.suggestions[i];
    const std::string text = p.id + "   (" + p.base + " priced in " + p.quote + ")";
    // The index keeps two suggestions with the same text from sharing one toolkit ID.
    ImGui::PushID(int(i));
    if (button(text.c_str())) st.picked = p.id;
    ImGui::PopID();
  }
  if (button("Add")) st.add = true;
  ImGui::SameLine();
  st.cancel = button("Cancel");
}

// Empty unless an action button was clicked in this frame; the action is returned as a copy.
std::optional<sdk::CardAction> draw_event_card(const sdk::EventCard& c, bool with_actions) {
  std::optional<sdk::CardAction> out;
  ImGui::BeginGroup();
  gui::least_width(340);
  // The wrap position counts from the window's left, not from the cursor: with the cursor at 8,
  // lines wrap at 348.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 340);
  sized_label(c.title, 15, ImGui::GetColorU32(ImGuiCol_Text), 340);
  if (!c.subtitle.empty()) label(c.subtitle);
  if (c.detail) label(*c.detail);
  if (!c.rows.empty()) {
    ImGui::Dummy(ImVec2(0, 2));
    if (ImGui::BeginTable("##event-rows", 2, ImGuiTableFlags_SizingStretchProp)) {
      for (const auto& [l, v] : c.rows) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        label(l);
        ImGui::TableNextColumn();
        label(v);
      }
      ImGui::EndTable();
    }
  }
  if (c.note) {
    ImGui::Dummy(ImVec2(0, 2));
    label(*c.note);
  }
  ImGui::PopTextWrapPos();
  if (with_actions && !c.actions.empty()) {
    ImGui::Dummy(ImVec2(0, 4));
    for (size_t i = 0; i < c.actions.size(); ++i) {
      // The first button stays on its own line, below the gap.
      if (i) ImGui::SameLine();
      ImGui::PushID(int(i));
      const sdk::CardAction& a = c.actions[i];
      const char* text = std::holds_alternative<sdk::CardRemind>(a)     ? "Remind me"
                         : std::holds_alternative<sdk::CardOpenLink>(a) ? "Open source page"
                                                                        : "Keep open";
      if (button(text)) out = a;
      ImGui::PopID();
    }
  }
  ImGui::EndGroup();
  return out;
}

// The result is overwritten each frame, so a click must be taken in the frame it happens; close is
// only ever set to true.
void event_card_panel_body(bool& close, std::optional<sdk::CardAction>& result, const sdk::EventCard& card) {
  // The close row: "x" at its right end, clear of the card's first lines.
  const float x = ImGui::GetCursorPosX();
  // Right-aligned to the card's 340 width: with x at 8, a 7 wide letter and a padding of 8, the
  // button starts at 8 + 340 - 7 - 16 = 325.
  ImGui::SetCursorPosX(x + 340 - ImGui::CalcTextSize("x").x - 2 * ImGui::GetStyle().FramePadding.x);
  if (ImGui::SmallButton("x")) close = true;
  // The card measures its wrap width from the cursor, so it has to start at the same x as the
  // close row.
  ImGui::SetCursorPosX(x);
  result = draw_event_card(card, true);
}

}  // namespace qx::app
