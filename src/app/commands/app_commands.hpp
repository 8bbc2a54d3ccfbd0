#pragma once
// The application's own commands: text size, looks, the palette and settings
// windows, panel tab order, floating and docking, link groups, bar-type steps,
// symbol choices, the windows other parts of the program draw, and the
// inspection commands that put them in a known state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::app {

class App;
struct CommandTable;

// Registers the application's own commands.
void register_app_commands(CommandTable& t);

// Opens the palette on symbols with `query` (the typed text or the command's
// argument); the symbol chosen switches the focused panel.
void open_symbol_search(App& app, std::string_view query);

// Switches a panel (none: the focused one) and its link group to a venue's symbol,
// reshaped for the venue: at once when the running engine serves it, else once the
// connection has started it (a toast says it is connecting). The refusal, already
// shown as a toast, when the text names no market or the venue is not available.
std::optional<std::string> switch_panel_symbol(App& app, std::optional<uint64_t> panel, std::string_view venue,
                                               std::string_view symbol);

// The toasts of the application commands.
inline constexpr const char* kNoReplayToast =
    "No replay is running. Replays are started with the qx command (qx replay).";
inline constexpr const char* kLiqToast =
    "This build has no liquidation data. It comes from a service that only the owner's build reads, so turning "
    "this on shows nothing here.";
inline constexpr const char* kNoVenueSymbolToast = "That exchange has no matching symbol.";

}  // namespace qx::app
