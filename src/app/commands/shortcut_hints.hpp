#pragma once
// Tooltips and menu items that name a command's chord. Each is written with the default key
// map's chord; hint_text puts the user's chord in its place, or drops the parenthesis when
// the user's map binds the command to none, so no text names a chord that runs something else.
#include <span>
#include <string>
#include <string_view>

#include "shell/keymap.hpp"

namespace qx::app {

struct ShortcutHint {
  std::string_view command;
  std::string_view text;
};

inline constexpr ShortcutHint kHintDomFlatten{"trade.flatten", "Close the whole position at the market (Ctrl+Alt+F)"};
inline constexpr ShortcutHint kHintDomBracket{
    "trade.bracket", "Every new order gets a protective stop and a profit target (Ctrl+Alt+K)"};
inline constexpr ShortcutHint kHintTicketFlatten{"trade.flatten",
                                                 "Closes the whole position at the market (Ctrl+Alt+F)."};
inline constexpr ShortcutHint kHintTicketCancelAll{"trade.cancel_all",
                                                   "Cancels every order still waiting in this symbol (Ctrl+Alt+X)."};
inline constexpr ShortcutHint kHintTicketBracket{
    "trade.bracket",
    "Every new order from these buttons gets a protective stop and a profit target (Ctrl+Alt+K). Distances are in "
    "Settings."};
inline constexpr ShortcutHint kHintTestOnHistory{
    "scripts.test", "Runs this strategy over recorded data with the same pretend fills as paper trading (Ctrl+Alt+T)"};
inline constexpr ShortcutHint kHintStopAutomation{"automation.kill", "Stop all automated trading (Ctrl+Alt+Shift+K)"};
inline constexpr ShortcutHint kHintKillSwitchReal{
    "live.kill",
    "Stops every connected account at once: cancels the waiting orders (real accounts keep their stops and targets "
    "and are never sold off by this button) and closes simulated positions (Ctrl+Alt+Shift+X)"};
inline constexpr ShortcutHint kHintKillSwitchSim{
    "live.kill",
    "Stops the simulated broker account at once: cancels every order and closes every position (Ctrl+Alt+Shift+X)"};
inline constexpr ShortcutHint kHintSettings{"settings.open", "Settings (Ctrl+,)"};
inline constexpr ShortcutHint kHintAccounts{
    "accounts.open", "Connect your exchange account: add, test and delete API keys (Ctrl+Alt+Shift+A)"};
inline constexpr ShortcutHint kHintSearch{"palette.open", "Search symbols and commands (Ctrl+K)"};
inline constexpr ShortcutHint kHintChangeSymbol{"symbol.change", "Change the symbol (Ctrl+L)"};
inline constexpr ShortcutHint kHintNewsClose{"news.toggle",
                                             "Close the news (Ctrl+N). Double-click: news settings. Drag: width"};
inline constexpr ShortcutHint kHintNewsOpen{"news.toggle", "Open the news (Ctrl+N). Double-click: news settings"};

inline constexpr ShortcutHint kShortcutHints[] = {
    kHintDomFlatten,    kHintDomBracket,     kHintTicketFlatten,  kHintTicketCancelAll, kHintTicketBracket,
    kHintTestOnHistory, kHintStopAutomation, kHintKillSwitchReal, kHintKillSwitchSim,   kHintSettings,
    kHintAccounts,      kHintSearch,         kHintChangeSymbol,   kHintNewsClose,       kHintNewsOpen,
};

// The hint's text with the chord `bindings` (the user's key map) gives its command.
inline std::string hint_text(std::span<const shell::KeyBinding> bindings, const ShortcutHint& h) {
  return shell::shortcut_in_text(bindings, h.command, h.text);
}

// The candle length chooser's hover: "Candle length (Alt+Up / Alt+Down)" with the chords the
// key map gives the longer and the shorter candle length, the one that has a chord alone, or
// "Candle length" when neither has one.
inline std::string bar_length_hover(std::span<const shell::KeyBinding> bindings) {
  const std::string up = shell::command_shortcut_text(bindings, "chart.timeframe_next");
  const std::string down = shell::command_shortcut_text(bindings, "chart.timeframe_prev");
  std::string out = "Candle length";
  if (up.empty() && down.empty()) return out;
  return out + " (" + up + (up.empty() || down.empty() ? "" : " / ") + down + ")";
}

// The quick tour's trading line, ending in "Search everything with Ctrl+K." with the chord the
// key map gives the search; without that sentence when no chord opens it.
inline std::string tour_trade_text(std::span<const shell::KeyBinding> bindings, bool real_money) {
  std::string out = real_money ? "Buy, Sell and Close position trade with the account named on each order panel: "
                                 "PAPER is practice money, REAL and LIVE are real money."
                               : "Buy, Sell and Close position trade with practice money.";
  const std::string chord = shell::command_shortcut_text(bindings, "palette.open");
  if (!chord.empty()) out += " Search everything with " + chord + ".";
  return out;
}

}  // namespace qx::app
