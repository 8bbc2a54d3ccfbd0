#pragma once
// The options chain window without its drawing: the window's state, the 20-second chain
// request, the strike rows of one expiry (the strike nearest the price, N each side,
// the row filter and the sort), the fourteen cells of a contract merged with its live
// quote, the in-the-money tint and the volume heat, the expiry tags and every text the
// window shows (messages, heading, summary, Greeks check, hover card, payoff card).
// Per-frame work writes into buffers kept in the state, so a frame allocates nothing
// once they have grown.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feed_schwab/state.hpp"
#include "macro/quotes/board.hpp"
#include "macro/quotes/strategy.hpp"

namespace qx::app {

// A strike × 1000 rounded to the nearest integer (NaN 0, saturating); a shown strike is key / 1000.
using StrikeKey = int64_t;
StrikeKey strike_key(double strike);

inline constexpr uint32_t kStrikesEachSideMin = 3, kStrikesEachSideMax = 60;
inline constexpr size_t kStreamedContractsMax = 200;
inline constexpr int64_t kChainRequestEveryNs = 20'000'000'000;
inline constexpr int64_t kChainStaleMs = 120'000;
inline constexpr int64_t kLiveQuoteStaleMs = 60'000;
inline constexpr size_t kContractButtonsMax = 10;

enum class RowFilter : uint8_t { All = 0, Itm = 1, Otm = 2 };
enum class SortMode : uint8_t { Strike = 0, Volume = 1, OpenInterest = 2, Iv = 3 };

struct StrikeRow {
  StrikeKey key = 0;
  const macro::OptionContract* call = nullptr;
  const macro::OptionContract* put = nullptr;
};

// The payoff card's strategy, kept while its inputs stay the same.
struct PayoffCache {
  const macro::ChainSnapshot* chain = nullptr;
  int64_t fetched_ms = 0;  // with the address: another reply at a reused address is seen
  uint64_t preset = 0;
  double lower = 0, upper = 0;
  size_t expiry = 0;
  std::optional<macro::OptionStrategy> strategy;
  std::string text;  // the card's line, or "No profile for these strikes."
  bool valid = false;
};

// What one frame prepared from the chain of the selected expiry.
struct ChainFrame {
  std::vector<StrikeRow> strikes;           // every strike of the expiry, ascending
  size_t atm = 0;                           // index into strikes
  std::vector<uint32_t> rows;               // indices into strikes, in display order
  std::vector<const std::string*> visible;  // contract symbols in row order
  double spot = 0;
  bool stale = false;
};

struct OptionsChainState {
  bool open = false;
  std::string underlying = "SPY";
  std::string edit = "SPY";
  std::string last_requested;
  std::optional<int64_t> last_request_ns;  // monotonic; none: request at once
  std::optional<std::string> expiry;       // none: the chain's first
  std::optional<std::string> contract;     // last clicked
  std::string scroll_key;                  // "<underlying>/<expiry>" of the last centring
  uint32_t strikes_each_side = 12;
  RowFilter filter = RowFilter::All;
  SortMode sort = SortMode::Strike;
  uint64_t preset = 0;
  double lower = 0, upper = 0;  // payoff strikes, 0 = not set
  // The broker upkeep of every frame.
  std::vector<std::string> book_symbols;
  std::map<std::string, int64_t> root_requested_ns;
  std::shared_ptr<const macro::ChainBook> published;
  std::vector<std::string> watched;  // the contracts last handed to the broker feed
  // Frame buffers.
  ChainFrame frame;
  PayoffCache payoff;
};

// Opens the window on an underlying, taken as given, with no contract selected: a request
// goes out on the next frame.
void chain_open(OptionsChainState& s, std::string_view underlying);
// The text up to its first ':', trimmed of white space, upper-cased in ASCII.
std::string chain_underlying_text(std::string_view text);
// A request is due: none yet, more than 20 s since the last, or another underlying.
bool chain_request_due(const OptionsChainState& s, int64_t now_ns);
// Futures roots ("/ES", "./ES") have no chains.
bool chain_text_is_futures(std::string_view text);
// The root a text names: the part after its first ':' (the whole text without one), trimmed
// of white space of any kind. The request step and the body's message both judge it.
std::string_view chain_root(std::string_view underlying);
// Records a request when one is due and the text can have a chain; true when it should
// be pushed to the worker now.
bool chain_request_step(OptionsChainState& s, int64_t now_ns);
// A new underlying from the header row: expiry and request time cleared.
void chain_set_underlying(OptionsChainState& s, std::string underlying);

// The message shown without a chain reply.
struct ChainMessage {
  std::string text;
  bool error = false;  // in the down colour
};
ChainMessage chain_message(std::string_view underlying, const std::string* error_text);

// "01-17 M 30d": the date without its year, "M" for a Friday on days 15-21, else "W".
std::string expiry_button_text(std::string_view date, int64_t days);
bool expiry_is_monthly(std::string_view date);
// The selected expiry's index; the first when none or unknown is selected (the state
// follows); none when the chain has no expiry.
std::optional<size_t> chain_expiry_index(OptionsChainState& s, const macro::ChainAnalysis& a);

// IEEE total order "a before b" of the sort metric, largest first.
bool strike_rank_before(const StrikeRow& a, const StrikeRow& b, SortMode mode);
// The frame's strikes, ATM index, rows and visible contracts. The row filter follows the
// call side: ITM keeps the strikes below the price, OTM the others (all with an unknown price).
void chain_frame_build(ChainFrame& f, const macro::ChainSnapshot& snap, size_t expiry_index, uint32_t each_side,
                       RowFilter filter, SortMode mode, int64_t now_ms);

// The contracts handed to the broker feed to stream: the first 200 visible ones in row
// order (none while the window is closed); true when they differ from the last handed.
bool chain_watch_update(std::vector<std::string>& watched, std::span<const std::string* const> visible);

// A contract's values with its live quote's present values laid over them.
struct MergedQuote {
  std::optional<double> bid, ask, last, mark, iv, delta, gamma, theta, vega, rho;
  std::optional<double> close, bid_size, ask_size;
  double volume = 0, open_interest = 0;
  int64_t quote_time_ms = 0, refreshed_ms = 0;
  bool live = false;
};
MergedQuote merge_quote(const macro::OptionContract& c, const feed_schwab::OptionQuote* live);

inline constexpr size_t kChainColumns = 14;
inline constexpr std::array<const char*, kChainColumns> kChainColumnLabels = {
    "Bid", "Ask", "Last", "Mark", "Chg", "Vol", "OI", "IV%", "\xce\x94", "\xce\x93", "\xce\x98", "Vega", "BSz", "ASz"};
inline constexpr size_t kVolColumn = 5;
using CellTexts = std::array<std::array<char, 24>, kChainColumns>;
void contract_cells(const MergedQuote& q, CellTexts& out);

// A colour as red, green, blue, alpha bytes.
struct ChainRgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const ChainRgba&, const ChainRgba&) = default;
};
// The share of the largest figure a contract colours its "Vol" cell with.
double heat_fraction(SortMode mode, const MergedQuote& q, double largest_volume);
// trunc(fraction × 160) clamped to 0..255.
int heat_intensity(double fraction);
// Each channel × alpha / 255 rounded, the given alpha (premultiplied).
ChainRgba premultiplied(ChainRgba opaque, int alpha);
inline constexpr int kInTheMoneyAlpha = 40;
// Strict: a call below the spot, a put above it; nothing with an unknown spot.
bool contract_in_the_money(bool call, double strike, double spot);
bool contract_stale(const MergedQuote& q, bool chain_stale, int64_t now_ms);
// The largest volume of the rows' contracts in the chain reply, at least 1: the heat
// scale holds still between replies while live volumes move the cells over it.
double rows_largest_volume(const ChainFrame& f);

// "▶ underlying 452.31"
std::string separator_text(double spot);
// Index into f.rows before which the separator stands (strike order only), or none.
std::optional<size_t> separator_row(const ChainFrame& f, SortMode mode);
// The strike as the shortest decimal that reads back the same (450, 452.5).
std::string strike_text(StrikeKey key);
// "12 s ago" below 90,000 ms, else "3 min ago".
std::string age_text(int64_t now_ms, int64_t t_ms);

std::string chain_heading(const macro::ChainSnapshot& snap, const feed_schwab::SchwabStatus& status, int64_t now_ms);
// The two summary lines of an expiry.
std::pair<std::string, std::string> expiry_summary_lines(const macro::ExpiryStats& e, double spot);
std::string greeks_line(const macro::ChainAnalysis& a);
// The hover card's lines of one contract.
std::vector<std::string> chain_hover_card_lines(const std::string& symbol, const MergedQuote& q, int64_t chain_fetch_ms,
                                                int64_t now_ms);
// The recent and favourite buttons: favourites first, then the recent ones, at most 10.
std::vector<std::string> contract_buttons(const std::vector<std::string>& recent,
                                          const std::set<std::string>& favourites);

inline constexpr std::array<const char*, 5> kPayoffPresets = {"Bull call spread", "Bear put spread", "Risk reversal",
                                                              "Collar", "Calendar (call)"};
inline constexpr const char* kPayoffTitle = "Model P&L now vs spot";
inline constexpr const char* kNoProfileText = "No profile for these strikes.";
// Strikes not set: 0.98 and 1.02 × spot, each rounded half away from zero.
void payoff_default_strikes(OptionsChainState& s, double spot);
// The card's strategy and line for the inputs (rebuilt only when they changed); the
// calendar's far expiry is the next one, none after the last.
const PayoffCache& payoff_card(OptionsChainState& s, const macro::ChainSnapshot& snap, size_t expiry_index);
std::string payoff_text(const macro::OptionStrategy& st);
// A click on a strike: the lower payoff strike when it is not set, else the upper one.
void payoff_strike_click(OptionsChainState& s, double strike);

// "Underlying" edit text: "Load" or Enter asks for the text before ':' trimmed, upper-cased.
// The scroll key of the table: "<underlying>/<expiry>".
std::string chain_scroll_key(std::string_view underlying, std::string_view expiry);

}  // namespace qx::app
