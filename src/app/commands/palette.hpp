#pragma once
// The command palette ("Search everything"): one field over commands, looks,
// settings, panel kinds to add, the layout's instruments and the symbols of
// every venue. The index of fixed entries is built once when the palette is
// first shown; the symbol search runs on its own thread for the typed text;
// the list is rebuilt from the index every frame (at most 14 rows from it).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_state.hpp"
#include "shell/commands.hpp"

namespace qx::shell {
struct DockLayout;
struct KeyBinding;
}  // namespace qx::shell

namespace qx::app {

class App;
struct SymbolSearchRow;

inline constexpr const char* kPaletteHint = "Type a setting, panel, symbol or action...";
inline constexpr size_t kPaletteRowLimit = 14;

// The fixed entries: commands (not the quant, macro, broker ones), the looks,
// the settings (not data.coinbase_depth), the panel kinds without an add
// command of their own, and the layout's instruments.
std::vector<shell::PaletteItem> palette_fixed_items(const std::vector<std::string>& panel_kinds,
                                                    const shell::DockLayout& layout);

// A symbol search hit as a palette row: "SYMBOL   Name", "venue:SYMBOL", "Venue class (recent)".
PaletteRow palette_symbol_row(const SymbolSearchRow& hit);
// "Binance (public data)", "Coinbase", ...; empty for other venues.
std::string_view palette_venue_name(std::string_view venue);
// The group word of a kind: "Setting", "Panel", "Symbol", "Action".
std::string_view palette_kind_word(shell::PaletteKind kind);

// The list for a query: ranked index hits (filter 255: every kind), their
// rows, then the symbol rows merged in (exact symbol matches first, then
// prefix matches by quote currency, each symbol id once). An action row's
// detail names the chord the user's key map `bindings` gives its command
// (shell::command_shortcut_text: "Action  Ctrl+K"), nothing after the group word when the
// map binds it none.
std::vector<PaletteRow> palette_list(const shell::PaletteIndex& index, std::string_view query, uint8_t filter,
                                     const std::vector<PaletteRow>& symbol_rows,
                                     std::span<const shell::KeyBinding> bindings, std::vector<shell::PaletteHit>& hits);

// The highlight after a frame's ArrowDown and ArrowUp presses (at most one row each way).
uint32_t palette_move(uint32_t selected, size_t rows, uint32_t downs, uint32_t ups);

// Carries out a chosen entry (closing the palette).
void palette_choose(App& app, shell::PaletteKind kind, const std::string& id);

// The palette's part of the dialogs pass: the index, the symbol rows, the window, the choice.
void palette_phase(App& app);

}  // namespace qx::app
