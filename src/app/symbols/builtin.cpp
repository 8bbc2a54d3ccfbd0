// The built-in symbol rows and the venue gate.
#include "app/symbols/builtin.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "app/symbols/detail/text.hpp"
#include "core/instrument.hpp"
#include "macro/quotes/universe.hpp"

namespace qx::app {

namespace {

// Indexed by month - 1, so F is January, H is March and Z is December. The order is the calendar's
// and must stay so.
constexpr std::string_view kMonthLetters = "FGHJKMNQUVXZ";

// Which months a root lists contracts in. A root's cycle decides how far ahead its four generated
// contracts reach: four months for Monthly, about a year for Quarterly.
enum class Cycle : uint8_t { Quarterly, Monthly, EvenMonths, FiveAYear };

// `month` is 1-12. The contract loop in builtin_symbol_rows ends only because every cycle accepts
// at least one month of the year; a new cycle must do so too.
bool in_cycle(Cycle c, uint32_t month) {
  switch (c) {
    case Cycle::Quarterly:
      return month % 3 == 0;
    case Cycle::Monthly:
      return true;
    case Cycle::EvenMonths:
      return month % 2 == 0;
    case Cycle::FiveAYear:
      return month == 3 || month == 5 || month == 7 || month == 9 || month == 12;
  }
  // Reached only by a value outside the enumerators, as each named cycle returns above.
  return false;
}

// `root` is stored without its slash, which the row builder puts in front. `name` becomes the
// start of the name of every row made from the root.
struct FuturesRoot {
  std::string_view root;
  std::string_view name;
  Cycle cycle;
};

// Each root gives five rows: the root itself and its next four contracts. The rows come out in
// table order.
constexpr FuturesRoot kFuturesRoots[] = {
    {"ES", "E-mini S&P 500", Cycle::Quarterly},
    {"MES", "Micro E-mini S&P 500", Cycle::Quarterly},
    {"NQ", "E-mini Nasdaq-100", Cycle::Quarterly},
    {"MNQ", "Micro E-mini Nasdaq-100", Cycle::Quarterly},
    {"YM", "E-mini Dow", Cycle::Quarterly},
    {"MYM", "Micro E-mini Dow", Cycle::Quarterly},
    {"RTY", "E-mini Russell 2000", Cycle::Quarterly},
    {"M2K", "Micro E-mini Russell 2000", Cycle::Quarterly},
    {"CL", "Crude oil (WTI)", Cycle::Monthly},
    {"MCL", "Micro crude oil", Cycle::Monthly},
    {"NG", "Natural gas", Cycle::Monthly},
    {"RB", "RBOB gasoline", Cycle::Monthly},
    {"HO", "Heating oil", Cycle::Monthly},
    {"GC", "Gold", Cycle::EvenMonths},
    {"MGC", "Micro gold", Cycle::EvenMonths},
    {"SI", "Silver", Cycle::FiveAYear},
    {"HG", "Copper", Cycle::FiveAYear},
    {"PL", "Platinum", Cycle::Quarterly},
    {"ZB", "30-year Treasury bond", Cycle::Quarterly},
    {"ZN", "10-year Treasury note", Cycle::Quarterly},
    {"ZF", "5-year Treasury note", Cycle::Quarterly},
    {"ZT", "2-year Treasury note", Cycle::Quarterly},
    {"UB", "Ultra Treasury bond", Cycle::Quarterly},
    {"ZC", "Corn", Cycle::FiveAYear},
    {"ZS", "Soybeans", Cycle::FiveAYear},
    {"ZW", "Wheat", Cycle::FiveAYear},
    {"6E", "Euro FX", Cycle::Quarterly},
    {"6J", "Japanese yen", Cycle::Quarterly},
    {"6B", "British pound", Cycle::Quarterly},
    {"6A", "Australian dollar", Cycle::Quarterly},
    {"6C", "Canadian dollar", Cycle::Quarterly},
    {"VX", "VIX futures", Cycle::Monthly},
    {"BTC", "Bitcoin futures (CME)", Cycle::Monthly},
    {"MBT", "Micro Bitcoin futures", Cycle::Monthly},
    {"ETH", "Ether futures (CME)", Cycle::Monthly},
    {"MET", "Micro Ether futures", Cycle::Monthly},
};

// The symbols carry their `$` here, unlike the futures roots with their slash, and go into the
// rows as they stand.
constexpr std::pair<std::string_view, std::string_view> kCashIndices[] = {
    {"$SPX", "S&P 500 index"},
    {"$NDX", "Nasdaq-100 index"},
    {"$VIX", "Cboe Volatility Index"},
    {"$DJI", "Dow Jones Industrial Average"},
    {"$RUT", "Russell 2000 index"},
    {"$COMPX", "Nasdaq Composite index"},
    {"$SOX", "Philadelphia Semiconductor index"},
    {"$TNX", "10-year Treasury yield index"},
    {"$TYX", "30-year Treasury yield index"},
    {"$FVX", "5-year Treasury yield index"},
    {"$DXY", "US Dollar index"},
    {"$VVIX", "Volatility of VIX index"},
    {"$SKEW", "Cboe SKEW index"},
};

// One USDT pair is made per coin; the Binance US list below gives two per coin, USD and USDT.
constexpr std::string_view kBinanceCoins[] = {"BTC",  "ETH", "BNB", "SOL", "XRP",  "DOGE", "ADA",  "TRX", "AVAX",
                                              "LINK", "DOT", "LTC", "BCH", "SHIB", "UNI",  "ATOM", "XLM"};
constexpr std::string_view kBinanceUsCoins[] = {"BTC",  "ETH", "SOL",  "XRP", "DOGE", "ADA", "LTC", "LINK",
                                                "AVAX", "DOT", "SHIB", "BCH", "XLM",  "UNI", "ATOM"};

// Compared exactly and in upper case. Alternate codes such as BTC and XBT each need their own
// line. Codes must be 2 to 5 characters long, or coin_display_name turns them away before it looks
// here.
constexpr std::pair<std::string_view, std::string_view> kCoinNames[] = {
    {"BTC", "Bitcoin"},
    {"XBT", "Bitcoin"},
    {"ETH", "Ether Ethereum"},
    {"SOL", "Solana"},
    {"XRP", "Ripple XRP"},
    {"ADA", "Cardano"},
    {"LTC", "Litecoin"},
    {"DOT", "Polkadot"},
    {"BCH", "Bitcoin Cash"},
    {"XLM", "Stellar"},
    {"UNI", "Uniswap"},
    {"ETC", "Ethereum Classic"},
    {"POL", "Polygon"},
    {"MATIC", "Polygon"},
    {"TRX", "Tron"},
    {"ARB", "Arbitrum"},
    {"SUI", "Sui"},
    {"OP", "Optimism"},
    {"DOGE", "Dogecoin"},
    {"XDG", "Dogecoin"},
    {"LINK", "Chainlink"},
    {"AVAX", "Avalanche"},
    {"SHIB", "Shiba Inu"},
    {"ATOM", "Cosmos"},
    {"AAVE", "Aave"},
    {"ALGO", "Algorand"},
    {"NEAR", "Near"},
    {"USDT", "Tether"},
    {"USDC", "USD Coin"},
    {"PEPE", "Pepe"},
    {"HBAR", "Hedera"},
    {"BNB", "BNB"},
    {"FIL", "Filecoin"},
    {"APT", "Aptos"},
    {"ICP", "Internet Computer"},
};
static_assert(std::size(kCoinNames) == 35);

// BTC with USDT gives "BTC / USDT spot - Bitcoin". A coin without a long name gets the same text
// without the dash and tail. The long name lets a search for the word find the pair.
std::string pair_name(std::string_view coin, std::string_view quote) {
  std::string name = std::string(coin) + " / " + std::string(quote) + " spot";
  if (auto long_name = coin_display_name(coin)) name += " - " + std::string(*long_name);
  return name;
}

// Cuts at the first parenthesis, then trims: "Gold miners (large)" gives "Gold miners". Without
// one, find returns npos and the whole title is kept. The result is a view into `title`, so the
// caller copies it before the title can go away.
std::string_view trimmed_title(std::string_view title) {
  return core::trim_unicode_white(title.substr(0, title.find('(')));
}

}  // namespace

// Counts in years that begin on 1 March, which puts the leap day last and keeps it out of the
// month arithmetic. Example: 951,782,400,000 ms is day 11,016, so z is 730,484, era 4, doe
// 146,096, yoe 399, doy 365 and mp 11, which gives 2000-02-29.
CivilDate civil_date_from_unix_ms(int64_t ms) {
  // The divisions below truncate toward zero and equal a floor only for values that are not
  // negative.
  if (ms < 0) ms = 0;
  // Days to civil date over 400-year eras (the proleptic Gregorian calendar).
  const int64_t z = ms / 86'400'000 + 719'468;
  const int64_t era = z / 146'097;
  const int64_t doe = z - era * 146'097;
  // Takes out the leap days passed so far (one per 4 years, none per 100, one per 400) so that
  // dividing by 365 gives the year of the era, 0-399, even on an era's last day.
  const int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March as 0. From March on, each five months span 153 days, so this line
  // and the next need no table of month lengths.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began the year before, hence the
  // extra 1.
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {static_cast<int32_t>(y), static_cast<uint32_t>(m), static_cast<uint32_t>(d)};
}

int64_t unix_now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

// assemble_catalog_rows filters rows with this, and fetch_candle_history asks it when its
// environment brings no check of its own.
bool venue_available(std::string_view v) {
  return core::venue_needs_no_keys(v);
}

// All unlisted venues share rank 3 and so compare as equal. A stable sort therefore keeps them in
// their incoming order, not grouped by venue.
bool venue_rank_less(std::string_view a, std::string_view b) {
  const auto rank = [](std::string_view v) {
    if (v == kVenueBinance) return 0;
    if (v == kVenueHyperliquid) return 1;
    if (v == kVenueBinanceUs) return 2;
    return 3;
  };
  return rank(a) < rank(b);
}

// An exact, case-sensitive scan: "btc" finds nothing. The returned view points at a literal in the
// table, so it stays valid for the whole process.
std::optional<std::string_view> coin_display_name(std::string_view code) {
  if (code.size() < 2 || code.size() > 5) return std::nullopt;
  for (const auto& [c, name] : kCoinNames)
    if (c == code) return name;
  return std::nullopt;
}

// The order of the rows matters: build_symbol_index places an entry where its first row stood, and
// a later row of the same venue and symbol can only add to it.
std::vector<SymbolRow> builtin_symbol_rows(CivilDate today) {
  std::vector<SymbolRow> rows;
  // A size hint, not a limit: the tables in this file make 240 rows and the universe adds its own.
  rows.reserve(512);
  for (std::string_view coin : kBinanceCoins)
    rows.push_back({std::string(coin) + "USDT", pair_name(coin, "USDT"), kVenueBinance, 0, SymbolClass::CryptoPair});
  for (std::string_view coin : kBinanceUsCoins)
    for (std::string_view quote : {std::string_view("USD"), std::string_view("USDT")})
      rows.push_back({std::string(coin) + std::string(quote), pair_name(coin, quote), kVenueBinanceUs, 0,
                      SymbolClass::CryptoPair});

  for (const macro::UniverseGroup& g : macro::universe_builtin().groups) {
    std::string name(trimmed_title(g.title));
    if (g.parent) name += " (top holding of " + *g.parent + ")";
    // Holdings groups are known by their id as well, since such a group may have no parent.
    const bool holdings = g.id == "holdings" || g.id.starts_with("holdings_");
    for (const macro::UniverseSymbol& s : g.symbols) {
      // The symbol's prefix decides before the group does: a `$` symbol in a holdings group is
      // still a cash index. A plain symbol is a stock only in a group with a parent or a holdings
      // id, otherwise an ETF.
      SymbolClass c = SymbolClass::Etf;
      if (s.symbol.starts_with('$'))
        c = SymbolClass::CashIndex;
      else if (s.symbol.starts_with('/'))
        c = SymbolClass::Future;
      else if (g.parent || holdings)
        c = SymbolClass::Stock;
      // A symbol listed in two groups gives two rows with different names; build_symbol_index
      // joins them into one entry.
      rows.push_back({s.symbol, name, kVenueSchwab, 1, c});
    }
  }

  // Contracts from this month while the day is 15 or less, else from the next month.
  int32_t start_year = today.year;
  uint32_t start_month = today.month;
  // The increment runs only when the day is past 15, because && stops early. 2025-12-16 makes the
  // month 13, which wraps to January 2026; 2025-12-15 stays in December.
  if (today.day > 15 && ++start_month > 12) {
    start_month = 1;
    ++start_year;
  }
  for (const FuturesRoot& f : kFuturesRoots) {
    std::array<std::string, 4> codes;
    int32_t y = start_year;
    uint32_t m = start_month;
    // `n` advances only on a month of the cycle, while the month advances on every pass. From
    // December 2025 a quarterly ES gives /ESZ25, /ESH26, /ESM26 and /ESU26.
    for (size_t n = 0; n < codes.size();) {
      if (in_cycle(f.cycle, m)) {
        // The second modulo keeps the two digits within 0-99 for a negative year as well.
        const int32_t yy = ((y % 100) + 100) % 100;
        codes[n++] = "/" + std::string(f.root) + kMonthLetters[m - 1] + static_cast<char>('0' + yy / 10) +
                     static_cast<char>('0' + yy % 10);
      }
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
    // The bare root is preferred, which the search rewards with 40 points, so it tends to stand
    // above its dated contracts. Its name carries the nearest contract's code.
    rows.push_back({"/" + std::string(f.root), std::string(f.name) + " future, front month " + codes[0], kVenueSchwab,
                    1, SymbolClass::Future});
    // Dropping the slash and the root leaves month and year: "/ESZ25" is named "E-mini S&P 500
    // future Z25".
    for (const std::string& code : codes)
      rows.push_back({code, std::string(f.name) + " future " + code.substr(1 + f.root.size()), kVenueSchwab, 0,
                      SymbolClass::Future});
  }

  for (const auto& [symbol, name] : kCashIndices)
    rows.push_back({std::string(symbol), std::string(name), kVenueSchwab, 1, SymbolClass::CashIndex});
  return rows;
}

// The built-in rows go in first and the sort is stable, so within a ranked venue they stay ahead
// of the given rows. On a duplicate symbol the built-in row is then the one that founds the index
// entry.
std::vector<SymbolRow> assemble_catalog_rows(const std::vector<SymbolRow>& rows, CivilDate today) {
  std::vector<SymbolRow> out = builtin_symbol_rows(today);
  out.insert(out.end(), rows.begin(), rows.end());
  // The gate covers the built-in rows as well as the given ones.
  std::erase_if(out, [](const SymbolRow& r) { return !venue_available(r.venue); });
  std::stable_sort(out.begin(), out.end(),
                   [](const SymbolRow& a, const SymbolRow& b) { return venue_rank_less(a.venue, b.venue); });
  return out;
}

}  // namespace qx::app
