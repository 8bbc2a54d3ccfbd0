#pragma once
// The small windows whose contents the settings area draws: a panel's own
// settings, the keyboard shortcut list, the quick tour, the link offer, the
// "Add a symbol" card and an event card. App-side (settings/ui/).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings/symbol_match.hpp"
#include "core/json.hpp"
#include "sdk/panels/cards/event_card.hpp"

namespace qx::shell {
struct KeyBinding;
}

namespace qx::app {
class App;
}

namespace qx::app {

// What a panel's settings window needs of the App: the instrument names of the layout's
// table (numbered from 1), the quantity exponent of the panel's instrument when known and
// the user's DOM edge margin.
struct PanelBodyContext {
  std::vector<std::string> instrument_names;
  std::optional<uint8_t> qty_exp;
  int64_t band_pct = 20;  // "dom.recenter_band_pct"
};
// The rows of one panel kind from its settings; `patch` gets the one-member patch of the
// row changed last in this frame.
void panel_settings_body(std::string_view kind, const core::JsonValue& settings, std::optional<core::JsonValue>& patch,
                         const PanelBodyContext& context);
// The App's context for a panel.
PanelBodyContext panel_body_context(App& app, uint64_t panel);

// Every command of the table (but the quant., macro., schwab. and ibkr. ones) with its bound chords.
void keyboard_shortcut_list(const std::vector<shell::KeyBinding>& bindings);

// The quick tour's body; "Got it" stores general.show_tour false, saves settings.json and closes.
void quick_tour_body(App& app, bool& open, bool real_money);
// Whether an account of the App is a real-money one (its order panels say REAL): the
// quick tour then says the order panels may trade real money, armed or not.
bool app_has_real_money_account(const App& app);

// The link offer: 1 for "Link", 0 for "Not now", 2 while unanswered.
void link_offer_body(uint8_t& answer);

// The "Add a symbol" card.
struct AddSymbolState {
  std::string& venue;
  std::string& text;
  bool& add;
  std::optional<std::string> message;
  std::vector<MatchProduct> suggestions;
  std::optional<std::string> picked;
  bool cancel = false;
};
void symbol_entry_body(AddSymbolState& state);

// One event card: title, subtitle, detail, rows, note, and with `with_actions` its buttons;
// the action clicked this frame.
std::optional<sdk::CardAction> draw_event_card(const sdk::EventCard& card, bool with_actions);
// The floating card's body: "x" sets `close`, then the card with actions into `result`.
void event_card_panel_body(bool& close, std::optional<sdk::CardAction>& result, const sdk::EventCard& card);

}  // namespace qx::app
