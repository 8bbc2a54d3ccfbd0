#pragma once
// What the commands, the keys phase, the command palette, the settings window
// and the symbol entry dialog keep between frames. One value per App, made on
// first use; each window reads and clears its own part.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/symbols/product_list.hpp"
#include "shell/commands.hpp"

namespace qx::app {

class App;
struct SymbolSearchShared;

// One line of the palette's list.
struct PaletteRow {
  std::string id;
  std::string label;
  std::string detail;
  shell::PaletteKind kind = shell::PaletteKind::Action;
  friend bool operator==(const PaletteRow&, const PaletteRow&) = default;
};

// The "Add a symbol" dialog's request.
struct SymbolEntryRequest {
  std::string venue;  // lower-case venue name
  std::string typed;
};
// What the dialog's form answered in a frame.
struct SymbolEntryAnswers {
  std::optional<std::string> picked;  // a product chosen from the list
  bool submit = false;                // the typed text, confirmed
  bool close = false;
};
// The dialog's form: edits the typed text, shows the status and the matching products.
using SymbolEntryForm = std::function<SymbolEntryAnswers(SymbolEntryRequest&, const std::optional<std::string>& status,
                                                         const std::vector<std::string>& matches)>;

// Windows of other parts of the program that commands open: the command sets
// the flag and the window's owner draws it and clears it.
struct CommandWindows {
  bool feeds = false;
  bool scripts = false;
  bool tester = false;
  bool broker_signin = false;
  bool one_click_confirm = false;
  std::optional<uint64_t> one_click_panel;
  // Cards placed by commands: kind (14 icebergs, 15 liquidations), panel, anchor.
  struct Card {
    uint8_t kind = 0;
    uint64_t panel = 0;
    float x = 0, y = 0;
  };
  std::optional<Card> settings_card;
  // A feed shown as down in the connection banner whatever the connection says:
  // its name and its feed state (5 reconnecting), until the run ends.
  std::optional<std::pair<std::string, uint8_t>> feed_down;
};

struct CommandState {
  CommandState();
  ~CommandState();

  // ---- command palette
  bool palette_open = false;
  bool palette_focus_request = false;
  uint8_t palette_filter = 255;  // 255 every kind, else one PaletteKind
  std::string palette_query;
  uint32_t palette_selected = 0;
  std::optional<uint64_t> palette_target_panel;
  std::optional<shell::PaletteIndex> palette_index;
  std::vector<shell::PaletteHit> palette_hits;
  std::vector<PaletteRow> palette_symbol_rows;  // the symbol search's rows for the query
  // The last symbol answer, kept while its text and the recent picks are unchanged.
  std::string symbol_cache_query;
  uint64_t symbol_cache_generation = UINT64_MAX;
  std::vector<PaletteRow> symbol_cache_rows;
  std::shared_ptr<SymbolSearchShared> symbol_search;
  uint64_t recent_picks = 0;  // symbols picked in this run: the recent marks changed

  // ---- keys
  // This frame's ArrowDown, ArrowUp and Enter presses (the palette's list
  // moves by them; the panels take the frame's events before the dialogs).
  uint32_t frame_downs = 0, frame_ups = 0, frame_enters = 0;
  std::optional<uint64_t> active_panel;  // the panel the keys are aimed at, when one is chosen
  bool tester_shown = false;
  std::vector<std::pair<std::string, std::string>> tester_bindings;  // chord text, command id
  // Runs a tester command for a chord; false when the tester did not handle it.
  std::function<bool(App&, const std::string&)> tester_key;

  // ---- settings window
  bool settings_open = false;
  bool settings_advanced = false;
  std::optional<std::string> settings_section_request;
  std::string settings_search_text;
  uint32_t settings_section = 0;
  std::vector<std::pair<std::string, std::string>> settings_edit_texts;

  // ---- indicators window
  std::optional<uint64_t> indicators_window_panel;
  std::string indicators_window_search;

  // ---- symbol entry dialog
  std::optional<SymbolEntryRequest> symbol_entry_request;
  std::optional<std::vector<std::string>> product_list;  // product ids once loaded, kept for the run
  std::optional<std::string> product_list_error;
  std::optional<import::OneShotReceiver<ProductListResult>> product_list_worker;  // while a load runs
  std::shared_ptr<ProductListLoader> product_loader;                              // none: the products this build knows
  SymbolEntryForm symbol_entry_form;                                              // none: the built-in form

  // ---- switch timing: when each panel's instrument switch started (monotonic ns)
  std::vector<std::pair<uint64_t, int64_t>> switch_started;

  CommandWindows windows;
};

// A one-line text field editing `text` in place (`hint` shown while it is empty).
bool input_string(const char* id, const char* hint, std::string& text, int flags = 0);

// The App's command state (made on first use).
CommandState& command_state(App& app);

}  // namespace qx::app
