// The tooltips and menu items that name a command's chord, under the default key map and under
// one where the user moved the command to another chord or bound it to none.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/commands/shortcut_hints.hpp"

namespace qx::app {
namespace {

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const size_t at = out.find(from);
  EXPECT_NE(at, std::string::npos) << text << " names " << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

TEST(ShortcutHints, TextsFollowTheKeyMap) {
  struct Case {
    const ShortcutHint& hint;
    std::string_view chord;  // as the text writes it under the default key map
  } cases[] = {
      {kHintDomFlatten, "Ctrl+Alt+F"},
      {kHintDomBracket, "Ctrl+Alt+K"},
      {kHintTicketFlatten, "Ctrl+Alt+F"},
      {kHintTicketCancelAll, "Ctrl+Alt+X"},
      {kHintTicketBracket, "Ctrl+Alt+K"},
      {kHintTestOnHistory, "Ctrl+Alt+T"},
      {kHintStopAutomation, "Ctrl+Alt+Shift+K"},
      {kHintKillSwitchReal, "Ctrl+Alt+Shift+X"},
      {kHintKillSwitchSim, "Ctrl+Alt+Shift+X"},
      {kHintSettings, "Ctrl+,"},
      {kHintAccounts, "Ctrl+Alt+Shift+A"},
      {kHintSearch, "Ctrl+K"},
      {kHintChangeSymbol, "Ctrl+L"},
      {kHintNewsClose, "Ctrl+N"},
      {kHintNewsOpen, "Ctrl+N"},
  };
  ASSERT_EQ(std::size(cases), std::size(kShortcutHints)) << "every hint is in the table";
  const std::vector<shell::KeyBinding> builtin = shell::keymap_builtin();
  for (const Case& c : cases) {
    const std::string id(c.hint.command);
    EXPECT_EQ(hint_text(builtin, c.hint), c.hint.text) << "the default map leaves the text as written";
    // The command moved: the user's chord in place of the default one.
    std::vector<shell::KeyBinding> moved = builtin;
    std::erase_if(moved, [&](const shell::KeyBinding& b) { return b.action == id; });
    std::vector<shell::KeyBinding> unbound = moved;
    shell::keymap_bind(moved, *shell::key_chord_parse("Ctrl+Alt+Shift+F9"), id);
    const std::string written = "(" + std::string(c.chord) + ")";
    EXPECT_EQ(hint_text(moved, c.hint), replaced(c.hint.text, written, "(Ctrl+Alt+Shift+F9)"));
    // No chord runs it: the parenthesis goes with the space before it.
    EXPECT_EQ(hint_text(unbound, c.hint), replaced(c.hint.text, " " + written, ""));
    // Its default chord given to another command while the command keeps none.
    std::vector<shell::KeyBinding> taken = unbound;
    shell::keymap_bind(taken, *shell::key_chord_parse(c.chord), "layout.save");
    EXPECT_EQ(hint_text(taken, c.hint), replaced(c.hint.text, " " + written, ""));
  }
}

// The candle length hover names both chords, or the one left, or none.
TEST(ShortcutHints, TheCandleLengthHoverNamesBothChords) {
  const auto without = [](std::vector<shell::KeyBinding> list, std::string_view id) {
    std::erase_if(list, [&](const shell::KeyBinding& b) { return b.action == id; });
    return list;
  };
  const std::vector<shell::KeyBinding> builtin = shell::keymap_builtin();
  auto moved = without(builtin, "chart.timeframe_next");
  shell::keymap_bind(moved, *shell::key_chord_parse("Alt+F9"), "chart.timeframe_next");
  EXPECT_EQ(bar_length_hover(builtin), "Candle length (Alt+Up / Alt+Down)");
  EXPECT_EQ(bar_length_hover(moved), "Candle length (Alt+F9 / Alt+Down)");
  EXPECT_EQ(bar_length_hover(without(builtin, "chart.timeframe_prev")), "Candle length (Alt+Up)");
  EXPECT_EQ(bar_length_hover(without(builtin, "chart.timeframe_next")), "Candle length (Alt+Down)");
  EXPECT_EQ(bar_length_hover(without(without(builtin, "chart.timeframe_next"), "chart.timeframe_prev")),
            "Candle length");
}

// The quick tour's trading line names the search's chord, or leaves that sentence out.
TEST(ShortcutHints, TheQuickTourNamesTheSearchChord) {
  const std::vector<shell::KeyBinding> builtin = shell::keymap_builtin();
  auto moved = builtin;
  std::erase_if(moved, [](const shell::KeyBinding& b) { return b.action == "palette.open"; });
  const auto unbound = moved;
  shell::keymap_bind(moved, *shell::key_chord_parse("Alt+F9"), "palette.open");
  const std::string practice = "Buy, Sell and Close position trade with practice money.";
  const std::string real =
      "Buy, Sell and Close position trade with the account named on each order panel: PAPER is practice money, REAL "
      "and LIVE are real money.";
  EXPECT_EQ(tour_trade_text(builtin, false), practice + " Search everything with Ctrl+K.");
  EXPECT_EQ(tour_trade_text(builtin, true), real + " Search everything with Ctrl+K.");
  EXPECT_EQ(tour_trade_text(moved, false), practice + " Search everything with Alt+F9.");
  EXPECT_EQ(tour_trade_text(unbound, true), real);
}

}  // namespace
}  // namespace qx::app
