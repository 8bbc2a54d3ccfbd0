// The command table and the palette ranking.
//
// Ranking runs on every keystroke over some hundreds of items: texts are first
// rejected by a 64-bit character-set test, alignments whose upper bound cannot
// enter a full top-L heap are skipped, each query row is computed only between
// the greedy first and last match positions, and only the best L + 1
// candidates are kept.
#include "shell/commands.hpp"

#include <algorithm>
#include <queue>
#include <tuple>

#include "shell/detail_unicode.hpp"

namespace qx::shell {
namespace {

// id, label, default chords, chord count, menu path, palette keywords.
// clang-format off
constexpr CommandSpec kCommands[] = {
    {"layout.save", "Save layout", {"Ctrl+S", ""}, 1, "File/Save layout", ""},
    {"layout.save_as", "Save layout as...", {"Ctrl+Shift+S", ""}, 1, "File/Save layout as...", ""},
    {"layout.open", "Open layout...", {"Ctrl+O", ""}, 1, "File/Open layout...", ""},
    {"settings.open", "Settings", {"Ctrl+Comma", ""}, 1, "File/Settings...", ""},
    {"settings.advanced", "Advanced settings", {"Ctrl+Shift+Comma", ""}, 1, "File/Advanced settings...", ""},
    {"template.save", "Save panel template...", {"Ctrl+Alt+S", ""}, 1, "File/Templates/Save panel template...", ""},
    {"template.apply", "Apply panel template...", {"Ctrl+Alt+O", ""}, 1, "File/Templates/Apply panel template...", ""},
    {"template.share", "Copy template link", {"Ctrl+Alt+C", ""}, 1, "File/Templates/Copy template link", ""},
    {"template.import", "Import template...", {"Ctrl+Alt+I", ""}, 1, "File/Templates/Import template...", ""},
    {"sync.open", "Cloud sync...", {"Ctrl+Alt+Y", ""}, 1, "File/Cloud sync...", ""},
    {"sync.now", "Sync now", {"Ctrl+Alt+D", ""}, 1, "File/Sync now", ""},
    {"analytics.open", "Usage data...", {"Ctrl+Alt+U", ""}, 1, "File/Usage data...", ""},
    {"share.copy_link", "Copy share link...", {"Ctrl+Alt+Shift+L", ""}, 1, "File/Share/Copy share link...", ""},
    {"share.import", "Import from link...", {"Ctrl+Alt+M", ""}, 1, "File/Share/Import from link...", ""},
    {"export.open", "Export data...", {"Ctrl+Alt+E", ""}, 1, "File/Export/Export data...", ""},
    {"app.quit", "Quit", {"Ctrl+Q", ""}, 1, "File/Quit", ""},
    {"panel.add_chart", "Add chart", {"Ctrl+Shift+1", ""}, 1, "Layout/Add panel/Chart", "candles delta profile"},
    {"panel.add_dom", "Add DOM", {"Ctrl+Shift+2", ""}, 1, "Layout/Add panel/DOM", "dom order book depth ladder"},
    {"panel.add_watchlist", "Add watchlist", {"Ctrl+Shift+3", ""}, 1, "Layout/Add panel/Watchlist", ""},
    {"panel.add_tape", "Add tape", {"Ctrl+Shift+4", ""}, 1, "Layout/Add panel/Tape", "tape trades list time and sales t&s prints"},
    {"panel.add_positions", "Add positions", {"Ctrl+Shift+5", ""}, 1, "Layout/Add panel/Positions", "positions holdings what i own open profit loss close account"},
    {"panel.add_orders", "Add orders", {"Ctrl+Shift+6", ""}, 1, "Layout/Add panel/Orders", "orders working open orders cancel waiting account"},
    {"panel.add_fills", "Add fills", {"Ctrl+Shift+7", ""}, 1, "Layout/Add panel/Fills", "fills executions trades history account"},
    {"panel.add_balances", "Add balances", {"Ctrl+Shift+8", ""}, 1, "Layout/Add panel/Balances", "balances coins wallet cash free reserved account"},
    {"calendar.open", "Open What's coming", {"Ctrl+Shift+E", ""}, 1, "Layout/Add panel/What's coming", "economic calendar news events jobs report inflation fed interest rate schedule"},
    {"news.open", "Open News", {"Ctrl+Alt+1", ""}, 1, "Layout/Add panel/News", "news headlines articles reuters bitcoin stories feed"},
    {"filings.open", "Open Filings", {"Ctrl+Alt+2", ""}, 1, "Layout/Add panel/Filings", "sec edgar filings 8-k 10-q 10-k insider company reports"},
    {"company_events.open", "Open Company results", {"Ctrl+Alt+3", ""}, 1, "Layout/Add panel/Company results", "company results earnings reported quarter dividend split"},
    {"crypto_derivs.open", "Open Funding and leverage", {"Ctrl+Alt+4", ""}, 1, "Layout/Add panel/Funding and leverage", "funding rate open interest leverage liquidations futures perpetual basis"},
    {"positioning.open", "Open Who is long", {"Ctrl+Alt+5", ""}, 1, "Layout/Add panel/Who is long", "who is long cot commitments of traders futures positions speculators"},
    {"onchain.open", "Open Network", {"Ctrl+Alt+6", ""}, 1, "Layout/Add panel/Network", "network fees mempool hashrate difficulty stablecoins fear greed mood"},
    {"earnings.open", "Open Earnings calendar", {"Ctrl+Alt+7", ""}, 1, "Layout/Add panel/Earnings calendar", "earnings calendar results dates reports quarter eps companies report"},
    {"options_flow.open", "Open Options flow", {"Ctrl+Alt+8", ""}, 1, "Layout/Add panel/Options flow", "options flow unusual activity sweeps blocks calls puts premium your own feed"},
    {"events.toggle_lane", "Show or hide events on the chart", {"Alt+Shift+E", ""}, 1, "View/Events on chart", "economic events marks chart news"},
    {"iceberg.settings", "Iceberg settings", {"Alt+Shift+I", ""}, 1, "View/Icebergs (hidden orders)", ""},
    {"liq.toggle", "Liquidations: turn on or off", {"Alt+Shift+Q", ""}, 1, "View/Liquidations", "liquidations liquidation liq forced selling closed positions stops squeeze heat map on off"},
    {"panel.split_right", "Split right", {"Ctrl+Backslash", ""}, 1, "Layout/Split right", ""},
    {"panel.split_down", "Split down", {"Ctrl+Shift+Backslash", ""}, 1, "Layout/Split down", ""},
    {"panel.float", "Move panel to its own window", {"Ctrl+Shift+F", ""}, 1, "Layout/Move to own window", ""},
    {"panel.dock", "Put panel back in main window", {"Ctrl+Shift+D", ""}, 1, "Layout/Put back in main window", ""},
    {"panel.close", "Close panel", {"Ctrl+W", ""}, 1, "Layout/Close panel", ""},
    {"panel.next_tab", "Next tab", {"Ctrl+Tab", ""}, 1, "Layout/Next tab", ""},
    {"panel.prev_tab", "Previous tab", {"Ctrl+Shift+Tab", ""}, 1, "Layout/Previous tab", ""},
    {"panel.focus_next", "Focus next panel", {"F6", ""}, 1, "Layout/Focus next panel", ""},
    {"link.none", "Unlink panel", {"Alt+0", ""}, 1, "Layout/Link/None", ""},
    {"link.group_1", "Link to group 1", {"Alt+1", ""}, 1, "Layout/Link/Group 1", ""},
    {"link.group_2", "Link to group 2", {"Alt+2", ""}, 1, "Layout/Link/Group 2", ""},
    {"link.group_3", "Link to group 3", {"Alt+3", ""}, 1, "Layout/Link/Group 3", ""},
    {"link.group_4", "Link to group 4", {"Alt+4", ""}, 1, "Layout/Link/Group 4", ""},
    {"link.all", "Link chart, DOM and tape", {"Alt+8", ""}, 1, "Layout/Link/Link all", ""},
    {"link.clear", "Unlink all panels", {"Alt+9", ""}, 1, "Layout/Link/Unlink all", ""},
    {"layout.reset", "Reset to starter layout", {"Ctrl+Shift+R", ""}, 1, "Layout/Reset to starter layout", ""},
    {"palette.open", "Search everything", {"Ctrl+K", "Ctrl+Shift+P"}, 2, "View/Search everything...", "command palette find search"},
    {"symbol.change", "Change symbol", {"Ctrl+L", ""}, 1, "View/Change symbol...", ""},
    {"news.toggle", "Open or close the news panel", {"Ctrl+N", ""}, 1, "View/News panel", ""},
    {"rail.toggle", "Show or hide the tool tabs on the right", {"Ctrl+Shift+T", ""}, 1, "View/Tool tabs", ""},
    {"chart.timeframe_next", "Longer timeframe", {"Alt+Up", ""}, 1, "View/Chart/Longer timeframe", ""},
    {"chart.timeframe_prev", "Shorter timeframe", {"Alt+Down", ""}, 1, "View/Chart/Shorter timeframe", ""},
    {"chart.scope_next", "Next buying and selling range", {"Alt+Right", ""}, 1, "View/Chart/Next buying and selling range", "delta profile scope"},
    {"chart.fit", "Fit chart to screen", {"Ctrl+Shift+Home", ""}, 1, "View/Chart/Fit to screen", ""},
    {"chart.reset_view", "Reset chart view", {"Alt+R", ""}, 1, "View/Chart/Reset chart view", ""},
    {"chart.scale_auto", "Auto price scale (fit to screen)", {"Alt+A", ""}, 1, "View/Chart/Auto price scale", ""},
    {"chart.scale_log", "Logarithmic price scale", {"Alt+L", ""}, 1, "View/Chart/Log price scale", ""},
    {"chart.scale_percent", "Percent price scale", {"Alt+P", ""}, 1, "View/Chart/Percent price scale", ""},
    {"chart.scale_indexed", "Price scale indexed to 100", {"Alt+Shift+P", ""}, 1, "View/Chart/Indexed price scale", ""},
    {"chart.scale_invert", "Inverted price scale", {"Alt+I", ""}, 1, "View/Chart/Invert price scale", ""},
    {"chart.crosshair_next", "Crosshair: free, snapped or off", {"Alt+X", ""}, 1, "View/Chart/Crosshair mode", ""},
    {"chart.legend_toggle", "Legend on or off", {"Alt+K", ""}, 1, "View/Chart/Legend", ""},
    {"chart.smooth_zoom_toggle", "Smooth zoom on or off", {"Alt+Z", ""}, 1, "View/Chart/Smooth zoom", ""},
    {"chart.kinetic_toggle", "Glide after a drag on or off", {"Alt+J", ""}, 1, "View/Chart/Glide after a drag", ""},
    {"dom.center", "Center DOM on last price", {"Home", ""}, 1, "View/DOM/Center on last price", ""},
    {"dom.lock_center", "Keep DOM centered", {"Ctrl+Home", ""}, 1, "View/DOM/Keep centered", ""},
    {"history.open", "Show all trades at price", {"Ctrl+H", ""}, 1, "View/DOM/Trades at price...", "per price history prints"},
    {"dom.reset_recent", "Reset recent trades in the DOM", {"Ctrl+Shift+X", ""}, 1, "View/DOM/Reset recent trades", ""},
    {"feeds.panel", "Data feeds", {"Ctrl+Alt+P", ""}, 1, "View/Data feeds...", "connection status exchanges venues websocket reconnect mbo depth messages age gaps connect disconnect"},
    {"feeds.add", "Combine venues for this symbol", {"Ctrl+Alt+Shift+P", ""}, 1, "View/Combine venues for this symbol...", "overlay another exchange venue kraken binance coinbase combine consolidated merge"},
    {"compare.add", "Compare or overlay a symbol on the chart", {"Ctrl+Alt+Q", ""}, 1, "View/Chart/Compare or overlay a symbol...", "overlay symbol second line percent price scale kraken binance coinbase"},
    {"view.zoom_in", "Bigger text", {"Ctrl+Equals", "Ctrl+Plus"}, 2, "View/Bigger text", ""},
    {"view.zoom_out", "Smaller text", {"Ctrl+Minus", ""}, 1, "View/Smaller text", ""},
    {"view.zoom_reset", "Normal text size", {"Ctrl+0", ""}, 1, "View/Normal text size", ""},
    {"view.theme_next", "Switch light / dark", {"Ctrl+Shift+L", ""}, 1, "View/Switch light or dark", ""},
    {"view.color_blind", "Color-blind friendly colors", {"Ctrl+Shift+B", ""}, 1, "View/Color-blind friendly colors", "okabe ito palette accessibility"},
    {"view.fullscreen", "Full screen", {"F11", ""}, 1, "View/Full screen", ""},
    {"chart.draw_cursor", "Cursor (stop drawing)", {"Alt+C", ""}, 1, "Draw/Cursor (stop drawing)", "drawing stop escape pointer"},
    {"chart.draw_trend", "Trend line", {"Alt+T", ""}, 1, "Draw/Trend line", "draw drawing tool line trendline"},
    {"chart.draw_hline", "Horizontal line", {"Alt+H", ""}, 1, "Draw/Horizontal line", "draw drawing tool horizontal price level support resistance"},
    {"chart.draw_vline", "Vertical line", {"Alt+V", ""}, 1, "Draw/Vertical line", "draw drawing tool vertical time line"},
    {"chart.draw_ray", "Ray", {"Alt+Shift+R", ""}, 1, "Draw/Ray", "draw drawing tool ray half line"},
    {"chart.draw_extended", "Extended line", {"Alt+E", ""}, 1, "Draw/Extended line", "draw drawing tool line extended infinite both ways"},
    {"chart.draw_rect", "Rectangle", {"Alt+B", ""}, 1, "Draw/Rectangle", "draw drawing tool box zone rectangle"},
    {"chart.draw_fib", "Fibonacci retracement", {"Alt+F", ""}, 1, "Draw/Fibonacci retracement", "draw drawing tool fib fibonacci retracement levels"},
    {"chart.draw_measure", "Price range (measure)", {"Alt+M", ""}, 1, "Draw/Price range (measure)", "draw drawing tool measure ruler range distance"},
    {"chart.draw_text", "Text note", {"Alt+N", ""}, 1, "Draw/Text note", "draw drawing tool label note annotation"},
    {"chart.draw_hray", "Horizontal ray", {"Alt+Shift+J", ""}, 1, "Draw/Horizontal ray", ""},
    {"chart.draw_arrow", "Arrow", {"Alt+Shift+A", ""}, 1, "Draw/Arrow", ""},
    {"chart.draw_channel", "Parallel channel", {"Alt+Shift+C", ""}, 1, "Draw/Parallel channel", ""},
    {"chart.draw_fibext", "Fibonacci extension", {"Alt+Shift+F", ""}, 1, "Draw/Fibonacci extension", ""},
    {"chart.draw_position", "Long / short position", {"Alt+Shift+O", ""}, 1, "Draw/Long / short position", ""},
    {"chart.draw_magnet", "Magnet (snap to prices)", {"Alt+G", ""}, 1, "Draw/Magnet (snap to prices)", "drawing snap magnet ohlc"},
    {"chart.draw_delete", "Delete selected drawing", {"Delete", ""}, 1, "Draw/Delete selected drawing", "drawing remove erase"},
    {"chart.draw_hide", "Hide or show all drawings", {"Alt+Shift+H", ""}, 1, "Draw/Hide or show all drawings", "drawings hide show visible"},
    {"chart.draw_lock", "Lock or unlock all drawings", {"Alt+Shift+L", ""}, 1, "Draw/Lock or unlock all drawings", "drawings lock unlock"},
    {"chart.draw_remove_all", "Remove all drawings", {"Alt+Shift+Delete", ""}, 1, "Draw/Remove all drawings", "drawings clear delete everything"},
    {"chart.draw_undo", "Undo the last drawing change", {"Ctrl+Z", ""}, 1, "Draw/Undo", ""},
    {"chart.draw_redo", "Redo the drawing change", {"Ctrl+Shift+Z", "Ctrl+Y"}, 2, "Draw/Redo", ""},
    {"trade.buy", "Buy", {"Ctrl+Alt+B", ""}, 1, "Trade/Buy", "market order long"},
    {"trade.sell", "Sell", {"Ctrl+Alt+V", ""}, 1, "Trade/Sell", "market order short"},
    {"trade.flatten", "Close position", {"Ctrl+Alt+F", ""}, 1, "Trade/Close position", "flatten exit close all"},
    {"trade.reverse", "Reverse position", {"Ctrl+Alt+R", ""}, 1, "Trade/Reverse position", "reverse flip"},
    {"trade.scale_out", "Take half off", {"Ctrl+Alt+H", ""}, 1, "Trade/Take half off", "scale out partial"},
    {"trade.cancel_all", "Cancel all orders", {"Ctrl+Alt+X", ""}, 1, "Trade/Cancel all orders", "cancel orders"},
    {"trade.bracket", "Use stop and target", {"Ctrl+Alt+K", ""}, 1, "Trade/Use stop and target", "bracket oco stop target"},
    {"trade.qty_up", "Larger order size", {"Ctrl+Alt+Up", ""}, 1, "Trade/Larger order size", ""},
    {"trade.qty_down", "Smaller order size", {"Ctrl+Alt+Down", ""}, 1, "Trade/Smaller order size", ""},
    {"replay.toggle", "Pause / resume replay", {"Ctrl+Shift+Space", ""}, 1, "Replay/Pause or resume", ""},
    {"replay.faster", "Replay faster", {"Ctrl+Shift+Up", ""}, 1, "Replay/Faster", ""},
    {"replay.slower", "Replay slower", {"Ctrl+Shift+Down", ""}, 1, "Replay/Slower", ""},
    {"replay.back", "Replay: jump back", {"Ctrl+Shift+Left", ""}, 1, "Replay/Jump back", ""},
    {"replay.forward", "Replay: jump forward", {"Ctrl+Shift+Right", ""}, 1, "Replay/Jump forward", ""},
    {"scripts.panel", "Write your own...", {"Ctrl+Alt+W", ""}, 1, "Scripts/Write your own...", ""},
    {"scripts.new_indicator", "New indicator script", {"Ctrl+Alt+Shift+I", ""}, 1, "Scripts/New indicator script", ""},
    {"scripts.new_oscillator", "New oscillator script (RSI)", {"Ctrl+Alt+J", ""}, 1, "Scripts/New oscillator script (RSI)", ""},
    {"scripts.new_strategy", "New strategy script", {"Ctrl+Alt+G", ""}, 1, "Scripts/New strategy script", ""},
    {"scripts.open", "Open script...", {"Ctrl+Alt+Shift+O", ""}, 1, "Scripts/Open script...", ""},
    {"macro.open", "Macro (recorded world data, open / close)", {"Ctrl+Shift+M", ""}, 1, "Tools/Macro", ""},
    {"quant.open", "Quant (replay and data, open / close)", {"Ctrl+Shift+Q", ""}, 1, "Tools/Quant", ""},
    {"macro.goto_sectors", "Global sectors (Macro, open / close)", {"Ctrl+Shift+G", ""}, 1, "Tools/Global sectors", ""},
    {"tester.open", "Strategy Tester (open / close)", {"Ctrl+T", ""}, 1, "Scripts/Strategy Tester...", ""},
    {"scripts.apply", "Apply to chart", {"Ctrl+Enter", ""}, 1, "Scripts/Apply to chart", ""},
    {"scripts.test", "Test strategy on history", {"Ctrl+Alt+T", ""}, 1, "Scripts/Test strategy on history", ""},
    {"automation.panel", "Automation...", {"Ctrl+Alt+A", ""}, 1, "Trade/Automation...", ""},
    {"automation.kill", "Stop all automated trading", {"Ctrl+Alt+Shift+K", ""}, 1, "Trade/Stop all automated trading", ""},
    {"alerts.panel", "Alerts...", {"Ctrl+Alt+N", ""}, 1, "Trade/Alerts...", ""},
    {"alerts.new", "New alert...", {"Ctrl+Alt+Shift+N", ""}, 1, "Trade/New alert...", ""},
    {"live.panel", "Live trading...", {"Ctrl+Alt+L", ""}, 1, "Trade/Live trading...", ""},
    {"ibkr.panel", "Connections (IBKR paper)...", {"Ctrl+Alt+Shift+H", ""}, 1, "Trade/Connections...", ""},
    {"live.kill", "Kill switch: cancel everything and close positions", {"Ctrl+Alt+Shift+X", ""}, 1, "Trade/Kill switch", ""},
    {"help.tour", "Quick tour", {"F1", ""}, 1, "Help/Quick tour", ""},
    {"help.keys", "Keyboard shortcuts", {"Ctrl+Slash", ""}, 1, "Help/Keyboard shortcuts", ""},
    {"help.suggest", "Suggest an improvement...", {"Ctrl+Alt+Shift+Y", ""}, 1, "Help/Suggest an improvement...", ""},
    {"accounts.open", "Accounts and connections...", {"Ctrl+Alt+Shift+A", ""}, 1, "File/Accounts...", ""},
    {"schwab.signin", "Sign in to Schwab...", {"Ctrl+Alt+Shift+W", ""}, 1, "File/Sign in to Schwab...", ""},
    {"setup.open", "Setup guide...", {"Ctrl+Alt+Shift+G", ""}, 1, "Help/Setup guide...", ""},
    {"connections.open", "Connections...", {"Ctrl+Alt+Shift+J", ""}, 1, "Help/Connections...", ""},
    {"connections.request", "Request a connection...", {"Ctrl+Alt+Shift+Q", ""}, 1, "Help/Request a connection...", ""},
    {"help.about", "About Ostrevo", {"Ctrl+Alt+Shift+B", ""}, 1, "Help/About Ostrevo", ""},
    {"diag.open", "Performance diagnostics...", {"Ctrl+Alt+Shift+D", ""}, 1, "Help/Performance diagnostics...", ""},
};
// clang-format on
static_assert(std::size(kCommands) == 147);

// Marks a cell with no alignment. It must stay below every reachable score, since maxima are taken
// against it, and callers test for it before doing arithmetic on a cell.
constexpr int32_t kNone = -536870912;

// Upper bound of what fuzzy_text_score can return for this query, found from the bag of word-start
// characters without looking at the text. It must never be lower than the real score, or
// palette_rank would drop items that belong in the result; a change to the scoring weights has to
// be repeated here.
int32_t bound_for(std::span<const uint32_t> q, uint64_t starts_bag) {
  if (q.empty()) return 0;
  // A character at a word start is worth 16 points. Elsewhere the first query character earns 1,
  // and later ones at most 8, which they get by directly following the previous match.
  int32_t b = (starts_bag & palette_char_bit(q[0])) ? 16 : 1;
  for (size_t i = 1; i < q.size(); ++i) b += (starts_bag & palette_char_bit(q[i])) ? 16 : 8;
  // The score loses one point per four text positions covered. A match covers at least as many
  // positions as the query has characters, so this much is lost in any case.
  b -= static_cast<int32_t>(q.size() / 4);
  return std::max(b, 0);
}

// Packs score and tie-break into one number where smaller is better: the complemented score fills
// the high half, the label order the low half. Score 40 thus sorts before score 30, and equal
// scores go to the lower order.
uint64_t key_of(uint32_t score, uint32_t order) {
  return (static_cast<uint64_t>(~score) << 32) | order;
}

}  // namespace

// Views the static table in its written order. Adding or removing an entry also means changing the
// count asserted after the table, or the build stops.
std::span<const CommandSpec> command_table() {
  return kCommands;
}

// Linear scan with an exact, case-sensitive comparison; null for an unknown id. The pointer leads
// into the static table and stays valid for the whole run of the program.
const CommandSpec* command_by_id(std::string_view id) {
  for (const auto& c : kCommands)
    if (c.id == id) return &c;
  return nullptr;
}

// Turns each command into an item with two texts that palette_rank scores separately: the label at
// full weight and the search text at half.
std::vector<PaletteItem> command_palette_items() {
  std::vector<PaletteItem> out;
  out.reserve(std::size(kCommands));
  for (const auto& c : kCommands) {
    PaletteItem it;
    it.label = c.label;
    // The search text joins id, menu path, chords and keywords with spaces, so that each part
    // begins at a word start. For trade.buy it is "trade.buy Trade/Buy Ctrl+Alt+B market order
    // long".
    it.search = std::string(c.id) + " " + std::string(c.menu);
    // Going by the count rather than the array size keeps the empty second chord slot from adding
    // a stray space.
    for (uint8_t i = 0; i < c.shortcut_count; ++i) {
      it.search += ' ';
      it.search += c.shortcuts[i];
    }
    if (!c.keywords.empty()) {
      it.search += ' ';
      it.search += c.keywords;
    }
    it.id = c.id;
    it.kind = PaletteKind::Action;
    out.push_back(std::move(it));
  }
  return out;
}

// Maps a lowercased character to one of 64 bits, so a text's character set fits one integer.
// Different characters may share a bit, so a missing bit proves a character absent while a set bit
// proves nothing; the full match still has to decide. Index and query must both use this mapping.
uint64_t palette_char_bit(uint32_t c) {
  if (c >= 'a' && c <= 'z') return uint64_t{1} << (c - 'a');
  // Letters hold bits 0 to 25. The code of '0' is 48, so subtracting 22 puts the digits on bits 26
  // to 35.
  if (c >= '0' && c <= '9') return uint64_t{1} << (c - 22);
  // Everything else is hashed; the multiplication wraps at 32 bits and the top five bits give a
  // number from 0 to 31.
  const uint32_t h = c * 2654435761u;
  const uint32_t t = h >> 27;
  // Only bits 36 to 63 are left, which is 28 places for 32 hash values. Values 0 to 27 go there
  // directly, and 28 to 31 fold back onto bits 36 to 39.
  return uint64_t{1} << (t < 28 ? t + 36 : t + 8);
}

namespace {
// Maps one code point to exactly one, so the character array stays parallel to the word-start
// flags. Query and indexed texts both pass through here; lowering them differently would lose
// matches.
uint32_t palette_lower(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // No code point between the ASCII letters and 0xC0 has a lowercase form, so those skip the
  // lookup.
  if (c >= 0xC0) return detail::to_lower_first(c);
  return c;
}
// The lookup starts at 0x80 here because lowercase characters such as the micro sign, 0xB5, lie
// below 0xC0.
bool ascii_or_lower(uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 0x80 && detail::is_lower(c));
}
// The first uppercase letter beyond ASCII is 0xC0, hence the higher threshold than in
// ascii_or_lower.
bool ascii_or_upper(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && detail::is_upper(c));
}
}  // namespace

// Appends the lowercased code points of a text and a parallel word-start flag for each, and
// returns the bit sets of all characters and of the word starts. The vectors are not cleared,
// which lets palette_index_build store many texts back to back.
std::pair<uint64_t, uint64_t> palette_tokenize(std::string_view text, std::vector<uint32_t>& chars,
                                               std::vector<uint8_t>& starts) {
  uint64_t set = 0, start_set = 0;
  const auto cps = detail::code_points(text);
  for (size_t i = 0; i < cps.size(); ++i) {
    const uint32_t c = cps[i];
    bool start = i == 0;
    if (!start) {
      const uint32_t p = cps[i - 1];
      // A character starts a word at the beginning of the text, after anything that is not
      // alphanumeric, or where lowercase turns to uppercase. In "Add DOM" the starts are A and D;
      // O and M follow uppercase letters and do not count.
      if (!detail::is_alnum(p))
        start = true;
      else if (ascii_or_lower(p) && ascii_or_upper(c))
        start = true;
    }
    // Lowering waits until the start test is done, because that test needs the original case.
    const uint32_t low = palette_lower(c);
    chars.push_back(low);
    starts.push_back(start ? 1 : 0);
    set |= palette_char_bit(low);
    if (start) start_set |= palette_char_bit(low);
  }
  return {set, start_set};
}

// Computed once per label before sorting, so that comparisons need not count code points and
// lowercase the text again and again.
PaletteLabelKey palette_label_key(std::string_view label) {
  return {detail::code_points(label).size(), detail::to_lower_full(label), label};
}

// Order among equally scored items: shorter labels first, counted in code points, then
// alphabetical without case, then by exact text.
bool palette_order_less(size_t a, size_t b, const std::vector<PaletteLabelKey>& labels) {
  const PaletteLabelKey& ka = labels[a];
  const PaletteLabelKey& kb = labels[b];
  if (ka.length != kb.length) return ka.length < kb.length;
  if (ka.lower != kb.lower) return ka.lower < kb.lower;
  if (ka.label != kb.label) return ka.label < kb.label;
  // Identical labels fall back to their item index. No two items ever tie, so ranks and heap keys
  // are unique and results do not change from one run to the next.
  return a < b;
}

// Does the per-item work once so that a keystroke only has to score. The texts of all items share
// one character array and one flag array, and each item keeps its offsets into them. The offsets
// and ranks must be rebuilt whenever the items change.
PaletteIndex palette_index_build(std::vector<PaletteItem> items) {
  PaletteIndex ix;
  ix.items = std::move(items);
  ix.texts.resize(ix.items.size());
  for (size_t i = 0; i < ix.items.size(); ++i) {
    PaletteText& t = ix.texts[i];
    // The offsets are read off the array's size around each append, so the order of these steps
    // matters. The search text begins right where the label ends.
    t.label_start = static_cast<uint32_t>(ix.chars.size());
    std::tie(t.label_bag, t.label_starts_bag) = palette_tokenize(ix.items[i].label, ix.chars, ix.starts);
    t.label_end = static_cast<uint32_t>(ix.chars.size());
    t.search_start = t.label_end;
    std::tie(t.search_bag, t.search_starts_bag) = palette_tokenize(ix.items[i].search, ix.chars, ix.starts);
    t.search_end = static_cast<uint32_t>(ix.chars.size());
    // Length in code points of the longest single text, label or search.
    ix.longest = std::max<uint64_t>(ix.longest, std::max(t.label_end - t.label_start, t.search_end - t.search_start));
  }
  std::vector<PaletteLabelKey> labels;
  labels.reserve(ix.items.size());
  for (const PaletteItem& item : ix.items) labels.push_back(palette_label_key(item.label));
  // Sorts item indexes instead of the items, which keep their places because ids in the hits and
  // the text offsets refer to them.
  std::vector<size_t> pos(ix.items.size());
  for (size_t i = 0; i < pos.size(); ++i) pos[i] = i;
  std::stable_sort(pos.begin(), pos.end(), [&](size_t a, size_t b) { return palette_order_less(a, b, labels); });
  ix.order.resize(pos.size());
  // Inverts the sorted list into a rank per item. For the labels Settings, Buy and Quit the sorted
  // indexes are 1, 2, 0, so the stored ranks are 2, 0, 1.
  for (size_t r = 0; r < pos.size(); ++r) ix.order[pos[r]] = static_cast<uint32_t>(r);
  return ix;
}

// Finds the best way to match q as a subsequence of t, where w flags word starts; none if it is
// not one. Scores are kept in quarter points: a word start gives 64, a direct successor 32,
// another match 4, and each text position moved costs 1. Both texts must already be lowercased.
// "dom" in "Add DOM" gives 63 + 31 + 31 = 125, which becomes 32.
std::optional<uint32_t> fuzzy_text_score(std::span<const uint32_t> q, std::span<const uint32_t> t,
                                         std::span<const uint8_t> w) {
  const size_t n = q.size();
  const size_t m = t.size();
  // An empty query matches everything with score 0, which lets an empty palette search list items
  // in label order.
  if (n == 0) return 0u;
  if (m < n) return std::nullopt;
  // The earliest and latest position each query character can take in a complete match. A forward
  // greedy pass gives the first, a backward one the last; cells outside this window cannot belong
  // to a match.
  std::vector<size_t> first(n), last(n);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    while (k < m && t[k] != q[i]) ++k;
    if (k == m) return std::nullopt;
    first[i] = k++;
  }
  size_t e = m;
  // The forward pass has already proved that a match exists, so this scan finds every character
  // before e could run below zero.
  for (size_t i = n; i-- > 0;) {
    do {
      --e;
    } while (t[e] != q[i]);
    last[i] = e;
  }
  // Two rows suffice, since a query character depends on the one before it alone. Cells outside a
  // row's window may hold leftovers from older rows, so reads must stay within first and last of
  // the row they belong to.
  std::vector<int32_t> prev(m, kNone), cur(m, kNone);
  // The first character already pays for its own position, hence 63 and 3 rather than 64 and 4.
  // Text before it costs nothing.
  for (size_t x = first[0]; x <= last[0]; ++x) prev[x] = t[x] == q[0] ? (w[x] ? 63 : 3) : kNone;
  for (size_t i = 1; i < n; ++i) {
    int32_t best = kNone;
    // Walks the previous row once alongside x and keeps the best value of position plus score.
    // Adding the position lets one running maximum serve every later x, so a row takes linear time
    // instead of a search back for each cell.
    size_t j = first[i - 1];
    for (size_t x = first[i]; x <= last[i]; ++x) {
      while (j <= last[i - 1] && j + 2 <= x) {
        if (prev[j] > kNone && static_cast<int32_t>(j) + prev[j] > best) best = static_cast<int32_t>(j) + prev[j];
        ++j;
      }
      if (t[x] != q[i]) {
        // Written explicitly because this buffer still holds the row from two steps ago, and the
        // next row would read that as a valid score.
        cur[x] = kNone;
        continue;
      }
      int32_t adjacent = kNone;
      // A direct successor gains 31, or 63 at a word start. x is at least 1 here, because query
      // character i cannot match before position i.
      if (x - 1 <= last[i - 1] && prev[x - 1] > kNone) adjacent = prev[x - 1] + 31 + 32 * w[x];
      int32_t gapped = kNone;
      // Subtracting x turns the stored position into the distance moved. For "ad" in "Add DOM" the
      // a at 0 scores 63, and the d at position 4 starts a word, so the result is 63 - 4 + 64 =
      // 123. That beats the adjacent d, which reaches 94.
      if (best > kNone) gapped = best - static_cast<int32_t>(x) + (w[x] ? 64 : 4);
      cur[x] = std::max(adjacent, gapped);
    }
    std::swap(prev, cur);
  }
  int32_t h = kNone;
  for (size_t x = first[n - 1]; x <= last[n - 1]; ++x) h = std::max(h, prev[x]);
  if (h <= kNone) return std::nullopt;
  // Converts quarter points to points; the added 3 means the first three positions covered cost
  // nothing, so 123 gives 31. Long gaps can push the total below zero, which becomes 0: still a
  // match, but the weakest one.
  return static_cast<uint32_t>(std::max(0, (h + 3) >> 2));
}

// Fills hits with at most limit items of the wanted kind, best first. An item's score is the
// larger of its label score and half its search-text score, and ties follow the index's label
// order. Cheap tests run before fuzzy_text_score and may only skip work that cannot change the
// result.
void palette_rank(const PaletteIndex& ix, std::string_view query, size_t limit, PaletteKind kind,
                  std::vector<PaletteHit>& hits) {
  hits.clear();
  // With no places to fill, the heap would count as full while empty, and reading its top would be
  // undefined.
  if (limit == 0) return;
  std::vector<uint32_t> q;
  uint64_t qset = 0;
  // White space is dropped from the query, so "add dom" is matched as "adddom". The space in the
  // text is then merely a position to step over.
  for (uint32_t c : detail::code_points(query)) {
    if (detail::is_white_space(c)) continue;
    const uint32_t low = palette_lower(c);
    q.push_back(low);
    qset |= palette_char_bit(low);
  }
  std::priority_queue<std::pair<uint64_t, uint64_t>> heap;  // (key, item), worst key on top
  // True if even the best score this text could reach would not displace the worst hit held. While
  // places are free nothing is rejected.
  auto rejected = [&](int32_t bound, uint32_t order) {
    return heap.size() >= limit && key_of(static_cast<uint32_t>(bound), order) >= heap.top().first;
  };
  const std::span<const uint32_t> chars(ix.chars);
  const std::span<const uint8_t> starts(ix.starts);
  for (size_t i = 0; i < ix.items.size(); ++i) {
    if (kind != PaletteKind::All && ix.items[i].kind != kind) continue;
    const PaletteText& t = ix.texts[i];
    const uint32_t order = ix.order[i];
    std::optional<uint32_t> s1, s2;
    // A query bit missing from the label's set proves that some query character is absent, so no
    // alignment is tried.
    if ((qset & ~t.label_bag) == 0 && !rejected(bound_for(q, t.label_starts_bag), order))
      s1 = fuzzy_text_score(q, chars.subspan(t.label_start, t.label_end - t.label_start),
                            starts.subspan(t.label_start, t.label_end - t.label_start));
    if ((qset & ~t.search_bag) == 0) {
      // Search-text scores count half, so the bound is halved too; otherwise it would be compared
      // on a different scale from the keys in the heap.
      const int32_t half_bound = bound_for(q, t.search_starts_bag) / 2;
      // Once the label has scored at least this bound, the search text cannot raise the result. A
      // label skipped by the heap test leaves s1 empty, and the search text is then still tried,
      // since its half score may be higher than the label's bound.
      const bool label_enough = s1 && static_cast<int32_t>(*s1) >= half_bound;
      if (!label_enough && !rejected(half_bound, order)) {
        auto s = fuzzy_text_score(q, chars.subspan(t.search_start, t.search_end - t.search_start),
                                  starts.subspan(t.search_start, t.search_end - t.search_start));
        if (s) s2 = *s / 2;
      }
    }
    if (!s1 && !s2) continue;
    // An empty side counts as 0. The check above has already removed items where neither text
    // matched, so a score of 0 here is a real match.
    const uint32_t score = std::max(s1.value_or(0), s2.value_or(0));
    const uint64_t key = key_of(score, order);
    // The earlier tests used bounds; the actual score can be lower, so the key is compared again
    // before it enters a full heap.
    if (heap.size() >= limit && key >= heap.top().first) continue;
    heap.emplace(key, i);
    if (heap.size() > limit) heap.pop();
  }
  std::vector<std::pair<uint64_t, uint64_t>> sorted;
  sorted.reserve(heap.size());
  while (!heap.empty()) {
    sorted.push_back(heap.top());
    heap.pop();
  }
  // The heap gave up its entries worst first, so they are read backwards. Complementing the key's
  // high half and cutting it to 32 bits recovers the score.
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
    hits.push_back({static_cast<uint32_t>(~(it->first >> 32)), it->second});
}

}  // namespace qx::shell
