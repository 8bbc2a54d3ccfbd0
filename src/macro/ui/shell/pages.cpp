/*
 * Answers every question about a page of the tab from constant tables that share one order, that
 * of the MacroPage values. A lookup turns the page into an index through index_of and reads that
 * entry of the table it needs; macro_page_from_id goes the other way by searching the ids.
 * Stepping forward and back works on the same index and wraps at both ends. Nothing here changes
 * at run time, and the returned views and references point at static data, so callers may keep
 * them. Adding or moving a page means changing the enum, the count and each table together.
 */
#include "macro/ui/shell/pages.hpp"

namespace qx::macro_ui {
namespace {

// These strings are what the shell writes to the page store and what links begin with, so changing
// one makes stored pages and links that use the old spelling resolve to nothing. The shell also
// stores the literal "pools" itself for Alt+0, which has to stay equal to the entry here. An id
// must not contain a colon, because macro_goto cuts the target at the first one: "risk:1200" is
// looked up as "risk".
constexpr std::array<std::string_view, kMacroPageCount> kIds = {"overview", "sectors", "quotes", "options",  "regime",
                                                                "risk",     "world",   "graph",  "calendar", "pools",
                                                                "signals",  "lab",     "data",   "glossary"};

// The array type fixes the size but not the number of initialisers: an extra entry fails to
// compile, while a missing one leaves an empty view at the end and, if dropped from the middle,
// shifts the later names onto the wrong pages. The same holds for the other string tables here.
constexpr std::array<std::string_view, kMacroPageCount> kRailNames = {
    "OVERVIEW", "SECTORS",         "QUOTES", "OPTIONS", "REGIME", "RISK", "WORLD",
    "GRAPH",    "CALENDAR + NEWS", "POOLS",  "SIGNALS", "LAB",    "DATA", "GLOSSARY"};

// Laid out four to a line, so the position has to be counted: "Ships and storms" is the third
// entry of the second line, index 6, which is World.
constexpr std::array<std::string_view, kMacroPageCount> kRailDescriptions = {
    "Today at a glance",           "Who is up, who is down", "Live prices (Schwab)",  "Option chains (Schwab)",
    "Growth and inflation mood",   "What if markets move",   "Ships and storms",      "Who depends on whom",
    "Upcoming events, news",       "Your ETF baskets",       "Rotation ideas (text)", "Test any two series",
    "What is recorded, how fresh", "Plain-words definitions"};

// Only labels: the keys themselves are handled in the shell, where Alt+1 to Alt+9 pick
// macro_pages() at the digit minus one and Alt+0 names Pools directly. Alt+6 thus opens index 5,
// Risk, matching the sixth hint. Pools has index 9, so its hint is the tenth entry. Moving a page
// changes what a digit opens, and moving Pools also needs the hint for Alt+0 moved with it.
constexpr std::array<std::string_view, kMacroPageCount> kHints = {
    "Alt+1", "Alt+2", "Alt+3", "Alt+4", "Alt+5", "Alt+6", "Alt+7", "Alt+8", "Alt+9", "Alt+0", "", "", "", ""};

// name, what, how to read, colours, source, limits
const std::array<MacroPageTexts, kMacroPageCount> kTexts = {{
    {"Overview",
     "A one-screen summary of what the recorded data says today: the growth and inflation mood, which sectors lead and "
     "lag, the market gauges, what changed in the physical world, and how fresh the data is.",
     "Read top to bottom. Every card is clickable and opens the section with the detail. Hover any number for its "
     "source, date and formula.",
     "Bluish green with an up arrow = rising or leading. Orange-red with a down arrow = falling or lagging. Amber "
     "badge = old data. Red badge = very old or missing. The sign and arrow are always printed, so colour is never the "
     "only signal.",
     "Recorded lake: CBOE (VIX), FRED and ALFRED (rates, credit, growth, inflation), Yahoo sector ETFs, IMF PortWatch "
     "(ships), NHC (storms).",
     "Descriptive, not a forecast. Returns are price returns of sector ETFs, not the economy. A gauge older than its "
     "normal publication delay is flagged, never filled in."},
    {"Sectors",
     "How the 11 US stock-market sectors (as ETFs) have performed, which are leading or lagging the S&P 500, and what "
     "each one is sensitive to.",
     "Pick a period, click a column to sort, click a sector row for its detail card. The rotation chart shows who is "
     "gaining or losing strength relative to the market, with a trail of recent weeks.",
     "Heatmap: bluish green = gained, orange-red = lost, stronger colour = bigger move. Rotation quadrants: Leading "
     "(strong and improving), Weakening, Lagging, Improving.",
     "Yahoo split-adjusted daily closes of the sector ETFs and SPY; betas from regressions on VIX, rates, dollar, oil "
     "and the curve (qx-macro-exposure).",
     "Price return excludes dividends. Relative strength compares with SPY over the same two dates. Betas are "
     "estimates with an error: low R2 or t below 2 means weak evidence. Past leadership does not predict future "
     "leadership."},
    {"Quotes",
     "A live watchlist: the 11 sector ETFs (with their ten biggest holdings), the broad market ETFs, pool and proxy "
     "ETFs, the stock indices and the main futures, each with today's change and a 30-day trail.",
     "Rows are grouped; click a group title to fold it. Click a sector's name to open its top-10 holdings. Type in the "
     "filter box to find a symbol. Hover a price for the quote time, the previous close and where the numbers come "
     "from.",
     "Heat colour = today's change versus the previous close: bluish green up, orange-red down, stronger colour = "
     "bigger move (the sign and arrow are always printed). Badge: LIVE = polled recently while the market is open, "
     "CLOSED = market shut so the quote is frozen on purpose, STALE = market open but our poll is old, NO DATA = never "
     "received.",
     "Schwab market-data API (read-only, the owner's personal entitlement), polled every few seconds, not a tick "
     "stream. The 30-day trail is Schwab daily closes. The symbol list is config/macro/symbols.cfg.",
     "Quotes can be delayed by the entitlement (the quote time and lag are shown, never hidden). Futures are the front "
     "month. Index volume is not provided. A symbol Schwab refuses is listed, not filled in. Nothing here can place an "
     "order."},
    {"Options",
     "A full option chain for one underlying and what it implies: how expensive options are (implied volatility), how "
     "much the market expects the price to move, whether puts cost more than calls (skew), and where open interest "
     "sits.",
     "Pick an underlying, pick an expiry from the table, then read the smile (IV across strikes), the term structure "
     "(IV across time), the open-interest bars and the chain. At the bottom, a structure payoff chart shows what a "
     "simple option combination would make or lose if the price moved now.",
     "Calls bluish green, puts orange-red. In the chain, shaded rows are in the money; the strike nearest the price is "
     "marked. Yellow vertical line = current price.",
     "Schwab option chain (read-only). IV is Schwab's own 'volatility' field in percent, as returned. Core underlyings "
     "are recorded to the lake on every refresh (partition schwab_opt).",
     "Outside regular hours the options can be priced off a stale underlying. Schwab's Greeks are not plain "
     "Black-Scholes (see the cross-check). Payoffs are HYPOTHETICAL analytics: no order exists anywhere in this tab."},
    {"Regime",
     "A simple read on the economy's mood: is growth speeding up or slowing, and is inflation rising or falling? "
     "Together that gives four quadrants.",
     "The dot shows where the latest month sits, the path shows the last 24 months. Three independent models are shown "
     "side by side: a sign rule, a hidden-Markov model and k-means clusters.",
     "Goldilocks (growth up, inflation down) bluish green; Reflation (both up) blue; Stagflation (growth down, "
     "inflation up) orange-red; Deflation (both down) grey-violet.",
     "ALFRED vintages (what was public on each release date) for payrolls, production, retail sales, claims, CPI, core "
     "CPI, core PCE.",
     "A sign rule has no probability. The HMM and k-means are fitted on the whole history, so past labels describe "
     "history and are not a tradable signal. A stale component is left out; with too few left the regime is "
     "Unavailable."},
    {"Risk",
     "If a market factor moved by a stated amount (VIX up, rates up, oil up, dollar up), what would each sector's "
     "price roughly do, and how much should you trust that?",
     "The matrix is sectors by scenarios. The ladders show how the answer changes as the shock grows, with the model's "
     "uncertainty band. The full numeric report is below, with every flag.",
     "Same diverging scale as Sectors. A hatched or flagged cell means the shock is beyond anything in the fitted "
     "history (TAIL SHOCK or EXTRAPOLATED): the number is a straight-line extension, not a measurement.",
     "Rolling regressions of daily sector returns on factor changes over the last 500 sessions (latest-vintage FRED "
     "history), plus recorded historical replays.",
     "HYPOTHETICAL means not a measurement or a forecast. Linear beta times shock; calm-day bands are ordinary-day "
     "ranges, not crisis ranges. LATEST VINTAGE blocks are revision-biased."},
    {"World",
     "Physical-world activity that can move prices: ship traffic through the world's key sea chokepoints (Hormuz, "
     "Suez, Panama...) and active Atlantic storms.",
     "Circles are chokepoints: size = traffic vs its usual level, colour = recent change. Click one for its recent "
     "numbers. Link cards below say whether any traffic-to-price relationship has been measured.",
     "Orange-red ring = traffic well below normal, amber = somewhat below, teal = above, grey-blue = normal. Red cross "
     "= active storm.",
     "IMF PortWatch daily ship counts (AIS-estimated), NHC storm feed, NOAA ENSO index.",
     "LATEST VINTAGE: values are the newest revision. Coastlines are a coarse schematic. Link cards are estimates and "
     "often find no link; that is a valid answer."},
    {"Graph",
     "Who depends on whom: if a chokepoint is closed, which importing countries and which US sectors lose supply, "
     "using recorded annual trade flows.",
     "Choose a chokepoint and how much of its traffic stops. The diagram runs left to right: chokepoint, then affected "
     "importers, then US sector proxies. Bar widths show the stopped share.",
     "Line and bar width = size of the stopped flow. Amber = a structural estimate that rests on a written assumption.",
     "UN Comtrade annual trade values, PortWatch traffic, EIA and WASDE stocks.",
     "STRUCTURAL ESTIMATE: arithmetic on annual values under routing assumptions. Volumes and shares only. No price, "
     "earnings or return is predicted."},
    {"Calendar + News",
     "Scheduled events that move markets (jobs report, CPI, Fed) and the latest news headlines tagged to sectors.",
     "Events are listed by time with a countdown. Headlines carry the sectors they were tagged with.",
     "Amber = soon or high importance. Muted = routine.", "Release calendar and the app's news feed.",
     "Tagging is keyword based and can be wrong. A headline is not a measurement."},
    {"Pools",
     "Baskets of ETFs you define, with combined sensitivities, a hypothetical scenario result and a liquidity check.",
     "Baskets come from the pools.cfg file. Open a block to see its numbers.", "Same as Risk.",
     "Recorded ETF prices and volumes; exposures from the same regressions as Risk.",
     "Scenario results are HYPOTHETICAL. Margin is Unavailable (no broker connected)."},
    {"Signals", "A walk-forward test of a sector rotation idea, and a plain verdict on whether it showed any edge.",
     "The verdict comes first. 'NO EDGE' is a normal, honest result. Menus are text, never orders.",
     "Bluish green = positive test result, orange-red = negative.",
     "Recorded sector ETF history tested only on data available at each past date.",
     "Backtests overstate real results. No broker is connected and nothing here places an order."},
    {"Lab",
     "A workbench: compare any recorded series with any other (with lags), and replay what the regime, sectors and "
     "risk looked like on a past date.",
     "Pick two series and run the explorer, or enter a date and replay it. Results are text blocks with their sample "
     "sizes.",
     "Not applicable; numbers only.", "Everything recorded in the lake.",
     "Many comparisons will find some chance correlations. The out-of-sample split is shown so you can check it held."},
    {"Data",
     "What is recorded, how fresh each source is, and every series with its latest value. Use it to check where a "
     "number came from.",
     "Freshness shows the newest observation per source. Search the series list; hover a row for source, checksum, "
     "vintage and quality flags.",
     "Green badge = within its normal publication delay, amber = late, red = very late.",
     "The recorded lake on disk, read once on a background worker.",
     "Latest-vintage rows (FRED history) are revision-biased and are not a true as-of record."},
    {"Glossary", "Plain-words meaning of every term used in this tab.", "Search a term, or read down the list.",
     "Not applicable.", "Definitions written for this app.", "Short on purpose; the docs have the exact formulas."},
}};

// Entry i must be the page whose enum value is i. macro_page_from_id pairs this table with kIds by
// position, and the stepping functions use an enum value as an index into it, so a different order
// here would make an id open one page while its texts come from another.
constexpr std::array<MacroPage, kMacroPageCount> kPages = {
    MacroPage::Overview, MacroPage::Sectors, MacroPage::Quotes, MacroPage::Options,      MacroPage::Regime,
    MacroPage::Risk,     MacroPage::World,   MacroPage::Graph,  MacroPage::CalendarNews, MacroPage::Pools,
    MacroPage::Signals,  MacroPage::Lab,     MacroPage::Data,   MacroPage::Glossary};

// The remainder keeps the index within 0 to 13 even for a value cast from outside the enum, so no
// table is read past its end. Named pages are unchanged by it; a stray 14 reads as Overview and
// 255 as Options, since 255 - 18 * 14 = 3.
size_t index_of(MacroPage p) {
  return static_cast<size_t>(p) % kMacroPageCount;
}

}  // namespace

// The shell indexes this directly with digit minus one for its shortcuts, so the order is part of
// the contract and not just a display matter.
const std::array<MacroPage, kMacroPageCount>& macro_pages() {
  return kPages;
}
// For each of the fourteen pages, passing the result to macro_page_from_id gives the same page
// back, which is what lets the shell store the id and restore the page later.
std::string_view macro_page_id(MacroPage p) {
  return kIds[index_of(p)];
}
std::optional<MacroPage> macro_page_from_id(std::string_view id) {
  // A plain scan is enough for fourteen short strings, and the first equal entry wins, so ids have
  // to be distinct. No id is empty, therefore an empty argument finds nothing: a link such as
  // ":1200" has an empty head and macro_goto rejects it.
  for (size_t i = 0; i < kMacroPageCount; ++i)
    if (kIds[i] == id) return kPages[i];
  // Callers treat this as "leave the page alone": macro_goto returns false before touching any
  // state, and the restore at opening keeps the page already set.
  return std::nullopt;
}
// All six fields are views, so their order in kTexts is checked by nothing but the eye. A comma
// lost between two texts would join them into one, move the following texts one field up and leave
// limits empty without a compile error.
const MacroPageTexts& macro_page_texts(MacroPage p) {
  return kTexts[index_of(p)];
}
// A display text, not a key: CalendarNews shows "CALENDAR + NEWS" here but is stored and linked as
// "calendar".
std::string_view macro_rail_name(MacroPage p) {
  return kRailNames[index_of(p)];
}
// Separate from the longer "what" text of the page's intro, so a change of a page's purpose has to
// be made in both places.
std::string_view macro_rail_description(MacroPage p) {
  return kRailDescriptions[index_of(p)];
}
// Signals, Lab, Data and Glossary give an empty view, so a caller has to allow for a page with no
// hint.
std::string_view macro_page_hint(MacroPage p) {
  return kHints[index_of(p)];
}
bool macro_page_is_market(MacroPage p) {
  // The test relies on the market pages being the first four, indices 0 to 3. A page inserted
  // among them or moved ahead of Options would change which pages make macro_shell_begin call the
  // quote upkeep. The shell asks after restoring the stored page and applying shortcuts, so the
  // answer concerns the page about to be shown.
  return index_of(p) <= 3;
}
MacroPage macro_page_next(MacroPage p) {
  // Wraps from the last page to the first: Glossary gives (13 + 1) % 14 = 0, Overview.
  return kPages[(index_of(p) + 1) % kMacroPageCount];
}
MacroPage macro_page_previous(MacroPage p) {
  // The count is added before the subtraction because size_t is unsigned. Overview gives (0 + 14 -
  // 1) % 14 = 13, Glossary, and Sectors gives 14 % 14 = 0, Overview. Without it, 0 - 1 would
  // become the largest size_t, whose remainder is not 13: with 64 bits it is 1, so stepping back
  // from Overview would land on Sectors.
  return kPages[(index_of(p) + kMacroPageCount - 1) % kMacroPageCount];
}

}  // namespace qx::macro_ui
