// The palette's list and entries, key chords and the bar-type ladder, without an App.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "app/commands/keys_phase.hpp"
#include "app/commands/palette.hpp"
#include "app/panels/link_change.hpp"
#include "app/settings/settings_phase.hpp"
#include "app/symbols/search_thread.hpp"
#include "app/tests/user_keymap.hpp"
#include "shell/keymap.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

using shell::PaletteItem;
using shell::PaletteKind;

// The keys a user has without a keymap.json.
const std::vector<shell::KeyBinding>& builtin_keys() {
  // The vector is built on the first call and lives until the program ends, so callers may hold a
  // reference or take its address, as the key map test does for its pairs.
  static const std::vector<shell::KeyBinding> keys = shell::keymap_builtin();
  return keys;
}

// GLFW's code of a key name, written out here rather than taken from the program.
int glfw_code(std::string_view name) {
  // GLFW numbers letters and digits consecutively, so the offset from 'A' or '0' carries over: "C"
  // gives GLFW_KEY_A + 2.
  if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return GLFW_KEY_A + (name[0] - 'A');
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return GLFW_KEY_0 + (name[0] - '0');
  // The digit check keeps other names that start with F out of std::stoi, which would throw on
  // them. "F12" gives GLFW_KEY_F1 + 11.
  if (name.size() >= 2 && name[0] == 'F' && std::isdigit((unsigned char)name[1]))
    return GLFW_KEY_F1 + std::stoi(std::string(name.substr(1))) - 1;
  // "Plus" stands for the keypad's add key, while the main block's key goes by "Equals". The two
  // must stay apart, because a chord on one is not a chord on the other.
  const std::pair<std::string_view, int> named[] = {
      {"Up", GLFW_KEY_UP},
      {"Down", GLFW_KEY_DOWN},
      {"Left", GLFW_KEY_LEFT},
      {"Right", GLFW_KEY_RIGHT},
      {"Home", GLFW_KEY_HOME},
      {"End", GLFW_KEY_END},
      {"Tab", GLFW_KEY_TAB},
      {"Delete", GLFW_KEY_DELETE},
      {"Comma", GLFW_KEY_COMMA},
      {"Space", GLFW_KEY_SPACE},
      {"Slash", GLFW_KEY_SLASH},
      {"Backslash", GLFW_KEY_BACKSLASH},
      {"Plus", GLFW_KEY_KP_ADD},
      {"Minus", GLFW_KEY_MINUS},
      {"Equals", GLFW_KEY_EQUAL},
      {"Enter", GLFW_KEY_ENTER},
      {"Escape", GLFW_KEY_ESCAPE},
      {"PageUp", GLFW_KEY_PAGE_UP},
      {"PageDown", GLFW_KEY_PAGE_DOWN},
      {"Period", GLFW_KEY_PERIOD},
      {"Backspace", GLFW_KEY_BACKSPACE},
  };
  for (const auto& [n, c] : named)
    if (n == name) return c;
  // GLFW assigns no key the code 0, so callers can use it to tell that a name is not known here.
  return 0;
}

// The modifiers come out in the fixed order Ctrl, Alt, Shift before the key, whatever order the
// flags are combined in. Keymap lookups compare this text, so the order is part of the format.
TEST(KeyChords, TextOfAPress) {
  struct Case {
    int key, mods;
    const char* text;
  } cases[] = {
      {GLFW_KEY_A, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT, "Ctrl+Shift+A"},
      {GLFW_KEY_A, GLFW_MOD_SHIFT | GLFW_MOD_ALT, "Alt+Shift+A"},
      {GLFW_KEY_S, GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SHIFT, "Ctrl+Alt+Shift+S"},
      {GLFW_KEY_F5, 0, "F5"},
      {GLFW_KEY_PAGE_UP, 0, "PageUp"},
      {GLFW_KEY_ESCAPE, 0, "Escape"},
      {GLFW_KEY_DOWN, GLFW_MOD_SUPER, "Down"},  // a separate Meta modifier is not written
  };
  // An empty result becomes "none", which no case expects, so a missing chord shows up as a
  // readable mismatch.
  for (const Case& c : cases) EXPECT_EQ(key_chord_text_of(c.key, c.mods).value_or("none"), c.text);
  EXPECT_FALSE(key_chord_text_of(GLFW_KEY_LEFT_SHIFT, GLFW_MOD_SHIFT)) << "a modifier alone is no chord";
}

// Takes each built-in binding through the path of a real key press: key name to GLFW code, GLFW
// code and modifiers to chord text, chord text back to an action. Two different actions on one
// chord would fail here, since the lookup returns a single action.
TEST(KeyChords, EveryDefaultChordRunsItsCommand) {
  const std::vector<shell::KeyBinding> builtin = shell::keymap_builtin();
  // The exact count must be changed along with the built-in key map. It also keeps the loop below
  // from passing on an empty list.
  ASSERT_EQ(builtin.size(), 150u);
  for (const shell::KeyBinding& b : builtin) {
    const int code = glfw_code(b.chord.key());
    // A default bound to a key name that glfw_code does not know stops the test here; such a name
    // needs a row in its table.
    ASSERT_NE(code, 0) << b.chord.key();
    int mods = 0;
    // The modifier flags are translated one by one, so the test does not depend on the shell's
    // bits having the same values as GLFW's.
    if (b.chord.mods & shell::kModCtrl) mods |= GLFW_MOD_CONTROL;
    if (b.chord.mods & shell::kModAlt) mods |= GLFW_MOD_ALT;
    if (b.chord.mods & shell::kModShift) mods |= GLFW_MOD_SHIFT;
    const auto text = key_chord_text_of(code, mods);
    ASSERT_TRUE(text) << b.action;
    EXPECT_EQ(shell::keymap_action_for(builtin, *text).value_or("none"), b.action) << *text;
  }
}

// Ladder positions are zero-based and checked by number, so a step inserted near the front shifts
// the indexes expected here. The menu label and the index lookup are then tried with bar types on
// and off the ladder.
TEST(BarLadder, LabelsStepsAndText) {
  const auto& ladder = bar_type_ladder();
  EXPECT_EQ(ladder[7].label, "15 seconds");
  EXPECT_EQ(ladder[8].label, "1 minute");
  EXPECT_EQ(ladder[14].label, "20-step range");
  EXPECT_EQ(bar_type_menu_label({shell::BarKind::Time, 60, 0}), "1 minute");
  EXPECT_EQ(bar_type_menu_label({shell::BarKind::Time, 120, 0}), shell::bar_type_label({shell::BarKind::Time, 120, 0}));
  EXPECT_EQ(bar_type_menu_label({shell::BarKind::Nanos, 500'000, 0}), "500 microseconds");
  // Kinds outside volume, delta and sub-second compare the low 32 bits only.
  EXPECT_EQ(bar_type_ladder_index({shell::BarKind::Tick, 100 + (uint64_t(1) << 32), 0}), 12u);
  // 100'000 + 2^32 has 100'000 as its low 32 bits, yet it must not match a step, because
  // sub-second sizes are compared in full. The tick size above, 4'294'967'396, has the low bits
  // 100 and does match.
  EXPECT_FALSE(bar_type_ladder_index({shell::BarKind::Nanos, 100'000 + (uint64_t(1) << 32), 0}));
  // Each step has to survive being written as text and read back, including its second parameter.
  for (const LadderStep& s : ladder) EXPECT_EQ(bar_type_from_text(bar_type_text(s.bars)), s.bars) << s.label;
  EXPECT_EQ(bar_type_from_text("pnf:4:3"), (shell::BarType{shell::BarKind::Pnf, 4, 3}));
  // A known kind without a number and an unknown kind word are both refused, not given a default
  // size.
  EXPECT_FALSE(bar_type_from_text("time:"));
  EXPECT_FALSE(bar_type_from_text("minutes:5"));
}

// The result is the typed decimal times 10^exp, and it must be a whole positive number. With exp
// 2, "0.010" is 1 unit because its last digit is zero, while "0.015" would be 1.5 units and is
// refused instead of rounded. With exp 18, "1" still fits in int64_t but "10" does not; 10^19 is
// already too large on its own, so exp 19 is refused.
TEST(DomOrderSize, DecimalTextInSizeUnits) {
  struct Case {
    const char* text;
    uint32_t exp;
    std::optional<int64_t> units;
  } cases[] = {
      {"0.010", 2, 1},
      {"0.015", 2, std::nullopt},
      {"-1", 2, std::nullopt},
      {"", 2, std::nullopt},
      {"0.01", 2, 1},
      {" 2.5 ", 1, 25},
      {"+3", 0, 3},
      {"0", 2, std::nullopt},
      {"1.2.3", 2, std::nullopt},
      {"-", 2, std::nullopt},
      {"1e3", 2, std::nullopt},
      {"5.", 3, 5000},
      {".5", 1, 5},
      {"1", 18, 1'000'000'000'000'000'000},
      {"10", 18, std::nullopt},
      {"99999999999999999999", 0, std::nullopt},
      {"1", 19, std::nullopt},
  };
  // The text is printed in quotes so that an empty input or one with outer spaces can be
  // recognised in a failure.
  for (const Case& c : cases) EXPECT_EQ(order_size_units(c.text, c.exp), c.units) << '"' << c.text << "\" " << c.exp;
}

// The arguments are the highlighted row, the number of rows, then the down and up presses of the
// frame. The highlight stops at both ends without wrapping, opposite presses cancel out, and an
// empty list gives 0.
TEST(PaletteMove, OneStepPerDirectionPerFrame) {
  EXPECT_EQ(palette_move(0, 3, 2, 0), 1u) << "two presses in one frame move one row";
  EXPECT_EQ(palette_move(0, 3, 0, 1), 0u);
  EXPECT_EQ(palette_move(2, 3, 1, 0), 2u);
  EXPECT_EQ(palette_move(1, 3, 1, 1), 1u);
  EXPECT_EQ(palette_move(7, 3, 0, 0), 0u) << "a highlight past the list starts over";
  EXPECT_EQ(palette_move(0, 0, 1, 1), 0u);
}

// Builds a prepared row from a "venue:symbol" id, with the part after the colon as its label.
// Without a colon, npos + 1 wraps to 0 and the whole id becomes the label. The detail is the same
// for each id; the tests using these rows compare ids and kinds.
PaletteRow sym(std::string id) {
  const size_t colon = id.find(':');
  return {id, id.substr(colon + 1), "Binance (public data) crypto", PaletteKind::Symbol};
}

// Rows come from two sources, the index and the prepared rows, and must be merged into one ranking
// without repeats.
TEST(PaletteList, SymbolsByExactThenQuoteCurrency) {
  std::vector<PaletteItem> items = {
      {"ETH-USD", "coinbase", "coinbase:ETH-USD", PaletteKind::Symbol},
      {"BTC-USD-PERP", "hyperliquid", "hyperliquid:BTC-USD-PERP", PaletteKind::Symbol},
      {"Save layout", "layout.save", "layout.save", PaletteKind::Action},
  };
  const shell::PaletteIndex index = shell::palette_index_build(items);
  // The prepared rows are out of order and hold BTC-USD twice, so the expected order and the
  // single entry have to come from palette_list.
  const std::vector<PaletteRow> prepared = {sym("coinbase:BTC-USDT"), sym("coinbase:ETH-USD"), sym("coinbase:BTC-USD"),
                                            sym("coinbase:BTC-USD")};
  std::vector<shell::PaletteHit> hits;
  // The filter is a mask of palette kinds, and 255 lets all of them through. "btcusd" equals
  // BTC-USD once the dash is ignored, so that symbol goes ahead of the longer USDT and PERP names.
  const auto rows = palette_list(index, "btcusd", 255, prepared, builtin_keys(), hits);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids[0], "coinbase:BTC-USD");
  EXPECT_EQ(ids[1], "coinbase:BTC-USDT");
  EXPECT_EQ(ids[2], "hyperliquid:BTC-USD-PERP");
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "coinbase:BTC-USD"), 1) << "each symbol once";
  // ETH-USD is in both sources but does not match the query. It stays in the list, below the three
  // BTC rows.
  const auto eth = std::find(ids.begin(), ids.end(), "coinbase:ETH-USD");
  ASSERT_NE(eth, ids.end());
  EXPECT_GT(eth - ids.begin(), 2) << "ETH-USD is not promoted";
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "coinbase:ETH-USD"), 1)
      << "a symbol among the hits and the prepared rows is listed once";
}

// Gives one instrument on a named venue and one with venue code 9, which the entries test expects
// to appear as "unknown:ODD". Both texts must parse, since the results are dereferenced unchecked.
shell::DockLayout layout_with_instruments() {
  shell::DockLayout l;
  shell::InstrumentRef a{*core::symbol_from_text("BTCUSDT"), core::VenueCode::Binance};
  shell::InstrumentRef b{*core::symbol_from_text("ODD"), core::VenueCode(9)};
  l.instruments = {a, b};
  return l;
}

TEST(PaletteEntries, FixedItemsAndEmptyQuerySuggestions) {
  const std::vector<std::string> kinds = {"chart", "dom", "heatwall"};
  const auto items = palette_fixed_items(kinds, layout_with_instruments());
  // Flags are gathered over the whole list because the order of the fixed items is not part of
  // what is tested.
  bool unknown_venue = false, heat_panel = false, chart_panel = false, midnight = false;
  for (const PaletteItem& it : items) {
    EXPECT_FALSE(it.id.starts_with("macro.") || it.id.starts_with("quant.") || it.id.starts_with("schwab.") ||
                 it.id.starts_with("ibkr."))
        << it.id;
    EXPECT_NE(it.id, "data.coinbase_depth");
    unknown_venue |= it.id == "unknown:ODD" && it.search == "unknown";
    heat_panel |= it.kind == PaletteKind::Panel && it.id == "heatwall" && it.label == "Add heatwall";
    chart_panel |= it.kind == PaletteKind::Panel && it.id == "chart";
    if (it.id == "theme.set.midnight") {
      midnight = it.label == "Theme: Midnight Pro" && it.search.ends_with("midnight Manrope");
    }
  }
  EXPECT_TRUE(unknown_venue);
  EXPECT_TRUE(heat_panel);
  EXPECT_FALSE(chart_panel) << "panel.add_chart is a command of its own";
  EXPECT_TRUE(midnight);

  const shell::PaletteIndex index = shell::palette_index_build(items);
  std::vector<shell::PaletteHit> hits;
  auto rows = palette_list(index, "  ", 255, {}, builtin_keys(), hits);
  // A query of blanks counts as empty and yields suggestions, which here fill the list exactly to
  // its limit.
  ASSERT_EQ(rows.size(), kPaletteRowLimit);
  int last_rank = -1;
  // The groups must come as symbols, panels, settings, then the rest. Ranks may repeat but not
  // fall from one row to the next.
  auto rank = [](PaletteKind k) {
    return k == PaletteKind::Symbol ? 0 : k == PaletteKind::Panel ? 1 : k == PaletteKind::Setting ? 2 : 3;
  };
  for (const PaletteRow& r : rows) {
    EXPECT_GE(rank(r.kind), last_rank) << r.id;
    last_rank = rank(r.kind);
    EXPECT_FALSE(r.kind == PaletteKind::Action && r.id.starts_with("trade.")) << r.id;
  }
  // The rank check alone would also pass with no symbols at all, so the first row is checked
  // separately.
  EXPECT_EQ(rows[0].kind, PaletteKind::Symbol);
  // Filtered on symbols: only symbol entries.
  rows = palette_list(index, "", uint8_t(PaletteKind::Symbol), {}, builtin_keys(), hits);
  // The two rows are the two instruments of the layout.
  ASSERT_EQ(rows.size(), 2u);
  for (const PaletteRow& r : rows) EXPECT_EQ(r.kind, PaletteKind::Symbol);

  // The palette's own row: label, three spaces, the group word, two spaces and its first chord.
  rows = palette_list(index, "Search everything", 255, {}, builtin_keys(), hits);
  const auto it = std::find_if(rows.begin(), rows.end(), [](const PaletteRow& r) { return r.id == "palette.open"; });
  ASSERT_NE(it, rows.end());
  EXPECT_EQ(it->detail, "Action  Ctrl+K");
  rows = palette_list(index, "text size", uint8_t(PaletteKind::Setting), {}, builtin_keys(), hits);
  ASSERT_FALSE(rows.empty());
  // A setting has no chord to show, but the two spaces after the group word remain.
  EXPECT_EQ(rows[0].detail, "Setting  ");
  // The rail's folding is found by the words the user sees on it.
  rows = palette_list(index, "hide the tool tabs", uint8_t(PaletteKind::Setting), {}, builtin_keys(), hits);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].id, "appearance.rail_collapsed");
}

// The strategy demo is found by typing "demo": both of its ways, each with its own label,
// and each runs its own command.
TEST(PaletteEntries, TheStrategyDemoIsFoundByItsName) {
  const auto items = palette_fixed_items({"chart"}, shell::DockLayout{});
  const shell::PaletteIndex index = shell::palette_index_build(items);
  std::vector<shell::PaletteHit> hits;
  const auto rows = palette_list(index, "demo", 255, {}, builtin_keys(), hits);
  // The search below uses rows.begin() + 2 as its end, which is valid only with at least two rows.
  ASSERT_GE(rows.size(), 2u);
  const std::pair<std::string, std::string> want[] = {{"Strategy demo: test on history", "scripts.demo_test"},
                                                      {"Strategy demo: paper trading", "scripts.demo_paper"}};
  for (const auto& [label, id] : want) {
    // Either demo may come first, but both must be within the first two rows. "Not found" is
    // therefore begin() + 2, not rows.end().
    const auto it = std::find_if(rows.begin(), rows.begin() + 2, [&](const PaletteRow& r) { return r.id == id; });
    ASSERT_NE(it, rows.begin() + 2) << id << " is not among the first two rows for \"demo\"";
    EXPECT_EQ(it->label, label);
    EXPECT_EQ(it->kind, PaletteKind::Action);
  }
  for (const char* query : {"demo paper", "strategy demo paper", "demo: paper trading"}) {
    const auto paper = palette_list(index, query, 255, {}, builtin_keys(), hits);
    ASSERT_FALSE(paper.empty()) << query;
    EXPECT_EQ(paper[0].id, "scripts.demo_paper") << query;
  }
  const auto test = palette_list(index, "demo test", 255, {}, builtin_keys(), hits);
  ASSERT_FALSE(test.empty());
  EXPECT_EQ(test[0].id, "scripts.demo_test");
}

// An action row names the chord that runs its command under the user's keymap.json, never a
// default the user has given to another command or removed; with the built-in keys each row
// names its command's first default chord.
TEST(PaletteList, ActionRowsNameTheChordsOfTheUsersKeyMap) {
  const shell::PaletteIndex index = shell::palette_index_build(palette_fixed_items({"chart"}, shell::DockLayout{}));
  // The user's map stands in place of the defaults and is not added to them: Alt+R, which it does
  // not mention, ends up bound to nothing. For "view.zoom_in" it lists Ctrl+Plus first, yet the
  // row shows Ctrl+Equals, because a command's first default wins while it is still bound.
  const auto keys = test::user_keymap(R"({"Ctrl+K": "layout.save", "Ctrl+Shift+K": "palette.open",)"
                                      R"( "Ctrl+Y": "chart.draw_redo", "Ctrl+Plus": "view.zoom_in",)"
                                      R"( "Ctrl+Equals": "view.zoom_in"})");
  struct Case {
    const char* query;
    const char* id;
    const char* builtin;  // the detail with the built-in keys
    const char* user;     // the detail with the user's map
  };
  const Case cases[] = {
      {"Search everything", "palette.open", "Action  Ctrl+K", "Action  Ctrl+Shift+K"},  // rebound
      {"Save layout", "layout.save", "Action  Ctrl+S", "Action  Ctrl+K"},               // given the palette's default
      {"Redo the drawing change", "chart.draw_redo", "Action  Ctrl+Shift+Z", "Action  Ctrl+Y"},  // its second
      {"Bigger text", "view.zoom_in", "Action  Ctrl+Equals", "Action  Ctrl+Equals"},  // its first, still bound
      {"Reset chart view", "chart.reset_view", "Action  Alt+R", "Action  "},          // the map binds it nothing
  };
  std::vector<shell::PaletteHit> hits;
  // Each case runs under both maps against the same index, so the difference in detail can come
  // only from the keys passed in.
  for (const Case& c : cases)
    for (const auto& [map, want] : {std::pair{&builtin_keys(), c.builtin}, std::pair{&keys, c.user}}) {
      const auto rows = palette_list(index, c.query, 255, {}, *map, hits);
      const auto it = std::find_if(rows.begin(), rows.end(), [&](const PaletteRow& r) { return r.id == c.id; });
      ASSERT_NE(it, rows.end()) << c.query;
      EXPECT_EQ(it->detail, want) << c.id;
    }
}

// Whether the query's letters occur in order in the text (case-insensitive): a
// row the ranking returns for a query must at least do that.
bool subsequence(std::string_view query, std::string_view text) {
  // `at` counts the query letters matched so far. For "c123" in "C0123-USD", C matches, 0 is
  // skipped, then 1, 2 and 3 bring it to 4, the query's length. An empty query matches any text.
  size_t at = 0;
  for (char c : text)
    if (at < query.size() && std::tolower((unsigned char)c) == std::tolower((unsigned char)query[at])) ++at;
  return at == query.size();
}

TEST(PaletteList, FiveThousandSymbols) {
  shell::DockLayout l;
  auto items = palette_fixed_items({"chart", "dom"}, l);
  // Taken before the symbols are appended, so the index size can be checked without a fixed
  // number.
  const size_t fixed = items.size();
  std::vector<PaletteRow> prepared;
  for (int i = 0; i < 5000; ++i) {
    char sym[32];
    // Names run from C0000-USD to C4999-USDT, with the quote currency cycling by i % 3. 1234 % 3
    // is 1, so the prepared row C1234-USDT is also in the index, while the bare C123 exists only
    // among the prepared rows.
    std::snprintf(sym, sizeof sym, "C%04d-%s", i, i % 3 == 0 ? "USD" : i % 3 == 1 ? "USDT" : "EUR");
    items.push_back({sym, "binance", std::string("binance:") + sym, PaletteKind::Symbol});
  }
  const shell::PaletteIndex index = shell::palette_index_build(items);
  ASSERT_EQ(index.items.size(), fixed + 5000);
  std::vector<shell::PaletteHit> hits;
  // Prepared rows, as the search thread answers for "c123".
  for (const char* s : {"binance:C1234-USDT", "binance:C1230-USD", "binance:C123", "binance:C1235-EUR"})
    prepared.push_back(sym(s));
  const auto rows = palette_list(index, "c123", 255, prepared, builtin_keys(), hits);
  EXPECT_LE(hits.size(), kPaletteRowLimit);
  // After the call, `hits` holds the index matches behind the rows, each with a position in
  // index.items.
  for (const shell::PaletteHit& h : hits) {
    const PaletteItem& it = index.items[h.item];
    EXPECT_TRUE(subsequence("c123", it.label) || subsequence("c123", it.search)) << it.label;
  }
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].id, "binance:C123") << "the exact symbol first";
  // Then the symbols whose letters and digits begin with C123, by quote
  // currency (USD, USDT, EUR), before every other symbol row.
  auto key_of = [](std::string_view id) {
    // Drops the venue and the punctuation and upper-cases the rest: "binance:C1234-USDT" becomes
    // "C1234USDT".
    std::string k;
    for (char c : id.substr(id.find(':') + 1))
      if (std::isalnum((unsigned char)c)) k += char(std::toupper((unsigned char)c));
    return k;
  };
  // Only the order of these numbers matters, so gaps between them are harmless. An unlisted quote
  // currency sorts last.
  auto quote = [](const std::string& id) {
    const std::string q = id.substr(id.rfind('-') + 1);
    return q == "USD" ? 0 : q == "USDT" ? 2 : q == "EUR" ? 3 : 6;
  };
  bool in_prefix = true;
  int last = 0;
  size_t prefixed = 0;
  // Row 0 is the exact symbol, checked above, so the walk starts after it. Rows of other kinds are
  // skipped and do not end the run of prefixed symbols.
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].kind != PaletteKind::Symbol) continue;
    const std::string k = key_of(rows[i].id);
    // A key longer than four characters excludes the exact C123 itself.
    const bool prefix = k.size() > 4 && k.starts_with("C123");
    if (!prefix) {
      in_prefix = false;
      continue;
    }
    ++prefixed;
    EXPECT_TRUE(in_prefix) << rows[i].id << " after a symbol that does not match";
    EXPECT_LE(last, quote(rows[i].id)) << rows[i].id;
    last = quote(rows[i].id);
  }
  // Three of the prepared rows have the prefix, so finding fewer means rows were lost, and the
  // order checks above cannot pass by seeing nothing.
  EXPECT_GE(prefixed, 3u);
  std::vector<std::string> ids;
  for (const PaletteRow& r : rows) ids.push_back(r.id);
  // Sorting puts equal ids side by side, which is what adjacent_find needs to detect a repeat.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "no id twice";
}

// The row's id joins venue and symbol with a colon, the same form the index items use, so repeats
// can be found by id. The final `true` of the hit shows up as "(recent)" in the detail. A venue
// without a display name gives an empty string.
TEST(PaletteRows, SymbolHitAndVenueNames) {
  SymbolSearchRow hit{"BTC-USD", "Bitcoin", "coinbase", 0, SymbolClass::CryptoPair, true};
  const PaletteRow r = palette_symbol_row(hit);
  EXPECT_EQ(r.label, "BTC-USD   Bitcoin");
  EXPECT_EQ(r.id, "coinbase:BTC-USD");
  EXPECT_EQ(r.detail, "Coinbase crypto (recent)");
  EXPECT_EQ(palette_venue_name("binance"), "Binance (public data)");
  EXPECT_EQ(palette_venue_name("synth"), "");
}

TEST(SymbolEntry, ProductMatchesAndTheNoMatchText) {
  const std::vector<std::string> products = {"BTC-USD", "BTC-EUR", "ETH-USD", "SOL-USD"};
  // Matching ignores case and keeps the order of the product list; the last argument caps the
  // number of results, so 1 leaves just BTC-USD.
  EXPECT_EQ(product_matches(products, "btc", 8), (std::vector<std::string>{"BTC-USD", "BTC-EUR"}));
  EXPECT_EQ(product_matches(products, "btc", 1), (std::vector<std::string>{"BTC-USD"}));
  EXPECT_TRUE(product_matches(products, "--!", 8).empty()) << "punctuation only: an empty key";
  // The typed text is trimmed first and then cut to 24 characters, so the 26 letters end at x.
  EXPECT_EQ(no_product_match_text("  abcdefghijklmnopqrstuvwxyz  "),
            "No Coinbase product matches \"abcdefghijklmnopqrstuvwx\". Try the coin name, like BTC or SOL.");
}

}  // namespace
}  // namespace qx::app
