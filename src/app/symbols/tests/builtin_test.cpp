// Built-in rows by date, the venue gate, the assembled order and the examples of
// the scoring rules on the built-in list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/symbols/builtin.hpp"
#include "app/symbols/catalog.hpp"

namespace qx::app {
namespace {

// Checks the built-in symbol rows for fixed dates, from the single rows through the index built of
// them to search hits and scores. The date is passed in, so the expected contract codes and counts
// do not depend on the day of the run. Some tests give builtin_symbol_rows straight to
// build_symbol_index, which keeps closed venues such as schwab; others use
// build_symbol_index_builtin or assemble_catalog_rows, which leave them out. The helpers turn rows
// and hits into plain values that compare as whole lists.
const SymbolRow* find_row(const std::vector<SymbolRow>& rows, std::string_view symbol) {
  for (const auto& r : rows)
    if (r.symbol == symbol) return &r;
  return nullptr;
}

// Lists the dated contracts of one futures root in row order. A code is the slash, the root and
// exactly three characters, a month letter and two year digits: for ES the prefix has 3
// characters, so /ESZ26 passes with 6. The length test keeps out the root's own row and codes of
// longer roots; the dated rows are the ones with preferred 0.
std::vector<std::string> contract_codes(const std::vector<SymbolRow>& rows, std::string_view root) {
  std::vector<std::string> out;
  const std::string prefix = "/" + std::string(root);
  for (const auto& r : rows)
    if (r.symbol.size() == prefix.size() + 3 && r.symbol.starts_with(prefix) && r.preferred == 0)
      out.push_back(r.symbol);
  return out;
}

TEST(BuiltinRows, ContractMonthsByDate) {
  // Pairs of days and roots chosen around the edges: ES loses Z26 between 15 and 16 December and
  // gains Z27 at the end, VX crosses from 2099 into 2100, and years are written with two digits,
  // so 2100 gives 00 and 2009 gives 09 with its zero. Each root has its own cycle of months, which
  // is why GC and SI differ on the same day.
  const struct {
    CivilDate day;
    const char* root;
    std::vector<std::string> codes;
  } cases[] = {
      {{2026, 12, 15}, "ES", {"/ESZ26", "/ESH27", "/ESM27", "/ESU27"}},
      {{2026, 12, 16}, "ES", {"/ESH27", "/ESM27", "/ESU27", "/ESZ27"}},
      {{2026, 11, 20}, "CL", {"/CLZ26", "/CLF27", "/CLG27", "/CLH27"}},
      {{2026, 11, 20}, "GC", {"/GCZ26", "/GCG27", "/GCJ27", "/GCM27"}},
      {{2026, 11, 20}, "SI", {"/SIZ26", "/SIH27", "/SIK27", "/SIN27"}},
      {{2100, 1, 10}, "ES", {"/ESH00", "/ESM00", "/ESU00", "/ESZ00"}},
      {{2099, 12, 20}, "VX", {"/VXF00", "/VXG00", "/VXH00", "/VXJ00"}},
      {{2009, 1, 1}, "ZC", {"/ZCH09", "/ZCK09", "/ZCN09", "/ZCU09"}},
      {{2009, 1, 1}, "6E", {"/6EH09", "/6EM09", "/6EU09", "/6EZ09"}},
  };
  for (const auto& c : cases) {
    const auto rows = builtin_symbol_rows(c.day);
    EXPECT_EQ(contract_codes(rows, c.root), c.codes) << c.day.year << "-" << c.day.month << "-" << c.day.day;
  }
}

TEST(BuiltinRows, RowsOfTheFifteenthOfDecember2026) {
  const auto rows = builtin_symbol_rows({2026, 12, 15});
  // 17 Binance pairs, 15 x 2 Binance.US pairs, 166 universe symbols, 36 roots x 5, 13 indices.
  ASSERT_EQ(rows.size(), 17u + 30u + 166u + 180u + 13u);
  EXPECT_EQ(rows[0].symbol, "BTCUSDT");
  EXPECT_EQ(rows[0].name, "BTC / USDT spot - Bitcoin");
  EXPECT_EQ(rows[0].venue, "binance");
  EXPECT_EQ(rows[0].symbol_class, SymbolClass::CryptoPair);
  EXPECT_EQ(rows[2].name, "BNB / USDT spot - BNB");
  EXPECT_EQ(rows[17].symbol, "BTCUSD");
  EXPECT_EQ(rows[17].venue, "binanceus");
  EXPECT_EQ(rows[18].symbol, "BTCUSDT");
  EXPECT_EQ(rows[18].name, "BTC / USDT spot - Bitcoin");

  const struct {
    const char* symbol;
    const char* name;
    SymbolClass cls;
    uint8_t preferred;
  } cases[] = {
      {"XLE", "SPDR sector ETFs", SymbolClass::Etf, 1},
      {"USO", "Pool and proxy ETFs", SymbolClass::Etf, 1},
      {"$SPX", "Cash indices", SymbolClass::CashIndex, 1},  // the universe's row comes first
      {"/ES", "Futures", SymbolClass::Future, 1},
      {"XOM", "Energy top 10 (top holding of XLE)", SymbolClass::Stock, 1},
      {"BRK/B", "Financials top 10 (top holding of XLF)", SymbolClass::Stock, 1},
      {"/MBT", "Micro Bitcoin futures future, front month /MBTZ26", SymbolClass::Future, 1},
      {"/ESZ26", "E-mini S&P 500 future Z26", SymbolClass::Future, 0},
      {"$SKEW", "Cboe SKEW index", SymbolClass::CashIndex, 1},
  };
  for (const auto& c : cases) {
    // find_row returns the first row of a symbol, so for /ES this is the universe's row named
    // "Futures", not the later futures row that the index merges into it.
    const SymbolRow* r = find_row(rows, c.symbol);
    ASSERT_NE(r, nullptr) << c.symbol;
    EXPECT_EQ(r->name, c.name) << c.symbol;
    EXPECT_EQ(r->symbol_class, c.cls) << c.symbol;
    EXPECT_EQ(r->preferred, c.preferred) << c.symbol;
    EXPECT_EQ(r->venue, "schwab") << c.symbol;
  }
  // The index rows are the last 13 of the list; the size asserted above makes the step back from
  // the end valid.
  const size_t cash = std::count_if(rows.end() - 13, rows.end(), [](const SymbolRow& r) {
    return r.symbol.starts_with('$') && r.symbol_class == SymbolClass::CashIndex && r.preferred == 1;
  });
  EXPECT_EQ(cash, 13u);

  // Merged: the futures and index rows lengthen the universe's entries.
  const SymbolIndex idx = build_symbol_index(rows, 0);
  // 406 is the sum of the row counts above. 21 rows repeat the venue and symbol of an earlier row
  // and merge into its entry, which leaves 385.
  EXPECT_EQ(idx.entries.size(), 406u - 16u - 5u);
  for (const auto& e : idx.entries) {
    if (e.symbol == "/ES") {
      // A merge puts the later row's name in front of the entry's name with " - " between them, so
      // the universe's "Futures" ends up last.
      EXPECT_EQ(e.name, "E-mini S&P 500 future, front month /ESZ26 - Futures");
    }
    if (e.symbol == "$SPX") {
      EXPECT_EQ(e.name, "S&P 500 index - Cash indices");
    }
  }
}

// Owns its texts, so expected lists can be written as literals and compared as a whole.
struct Hit {
  std::string venue, symbol;
  int32_t score;
  bool operator==(const Hit&) const = default;
};
std::vector<Hit> search(const SymbolIndex& idx, std::string_view q) {
  std::vector<Hit> out;
  // Without recents or a memo, the scores depend on the query and the index alone.
  for (const auto& h : symbol_index_search(idx, q, 12, {}))
    out.push_back({std::string(h.entry->venue), std::string(h.entry->symbol), h.score});
  return out;
}

TEST(BuiltinRows, ScoringExamplesOnTheUngatedRows) {
  const SymbolIndex idx = build_symbol_index(builtin_symbol_rows({2026, 12, 15}), 0);
  // /BTC and its four contracts make five schwab futures, the most one venue and class may have
  // while others are left. Equal scores stand in symbol order here, so F27 comes before Z26
  // although Z26 is the earlier contract.
  const std::vector<Hit> btc_head = {
      {"schwab", "/BTC", 1040},    {"schwab", "/BTCF27", 797},    {"schwab", "/BTCG27", 797},
      {"schwab", "/BTCH27", 797},  {"schwab", "/BTCZ26", 797},    {"binanceus", "BTCUSD", 777},
      {"binance", "BTCUSDT", 776}, {"binanceus", "BTCUSDT", 776},
  };
  // Three spellings of one query: lower case, the XBT alias, which the search key turns into BTC,
  // and surrounding spaces. All must give the same head of the list.
  for (const char* q : {"btc", "xbt", " BTC "}) {
    const auto hits = search(idx, q);
    ASSERT_GE(hits.size(), btc_head.size()) << q;
    EXPECT_EQ(std::vector<Hit>(hits.begin(), hits.begin() + 8), btc_head) << q;
  }
  const auto es = search(idx, "/es");
  ASSERT_GE(es.size(), 5u);
  EXPECT_EQ(es[0], (Hit{"schwab", "/ES", 1040}));
  EXPECT_EQ(es[1], (Hit{"schwab", "/ESH27", 797}));
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(es[i].score, 797);
  // "btc usd": the key BTCUSD finds the pairs exactly.
  const auto bu = search(idx, "btc usd");
  ASSERT_GE(bu.size(), 1u);
  EXPECT_EQ(bu[0], (Hit{"binanceus", "BTCUSD", 980}));
}

TEST(BuiltinRows, FirstIndexOffersOnlyOpenVenues) {
  const SymbolIndex idx = build_symbol_index_builtin({2026, 12, 15});
  EXPECT_EQ(idx.fetched_ms, 0u);
  // The 17 Binance and 30 Binance.US pairs. BTCUSDT is listed by both and stays two entries, since
  // an entry is known by venue and symbol together.
  EXPECT_EQ(idx.entries.size(), 47u);
  for (const auto& e : idx.entries) EXPECT_TRUE(e.venue == "binance" || e.venue == "binanceus") << e.venue;
  EXPECT_EQ(
      search(idx, "btc"),
      (std::vector<Hit>{{"binanceus", "BTCUSD", 777}, {"binance", "BTCUSDT", 776}, {"binanceus", "BTCUSDT", 776}}));
  // These three queries name schwab symbols that the ungated rows do hold, so an empty answer
  // shows that the gate removed them before the index was built.
  EXPECT_TRUE(search(idx, "/es").empty());
  EXPECT_TRUE(search(idx, "$spx").empty());
  EXPECT_TRUE(search(idx, "aapl").empty());
}

TEST(VenueGate, ClosedIdsByteForByte) {
  // Ids are compared whole and by exact bytes: another case, an added space or a longer id such as
  // coinbasex is not a closed id. An id nobody listed, even the empty one, counts as open.
  const struct {
    const char* venue;
    bool open;
  } cases[] = {
      {"okx", false},        {"dydx", false},    {"bybit", false},    {"kraken", false},   {"schwab", false},
      {"gemini", false},     {"deribit", false}, {"coinbase", false}, {"bitstamp", false}, {"Kraken", true},
      {"kraken ", true},     {" okx", true},     {"binance", true},   {"binanceus", true}, {"binance-usdm", true},
      {"hyperliquid", true}, {"synth", true},    {"replay", true},    {"paper", true},     {"databento", true},
      {"imported", true},    {"unknown", true},  {"", true},          {"ok", true},        {"coinbasex", true},
  };
  for (const auto& c : cases) EXPECT_EQ(venue_available(c.venue), c.open) << '"' << c.venue << '"';
  // The length is given because a view made from the bare literal would end at the zero byte and
  // be the closed id "kraken"; with 7 bytes it is a different id.
  EXPECT_EQ(venue_available(std::string_view("kraken\0", 7)), true);
}

TEST(BuiltinRows, AssembledRowsAreGatedAndRanked) {
  const std::vector<SymbolRow> fetched = {
      {"BTC-PERP", "", kVenueHyperliquid, 0, SymbolClass::Perpetual},
      {"XBT/USD", "", kVenueKraken, 0, SymbolClass::CryptoPair},
      {"ABC", "", "somewhere", 0, SymbolClass::Stock},
      {"NEWUSDT", "", kVenueBinance, 0, SymbolClass::CryptoPair},
      {"BTCUSDT", "fetched", kVenueBinance, 0, SymbolClass::CryptoPair},
  };
  const auto rows = assemble_catalog_rows(fetched, {2026, 12, 15});
  // The 17 built-in Binance rows, 2 fetched Binance rows, 1 Hyperliquid row, 30 Binance.US rows
  // and 1 row of an unknown venue. The Kraken row is gated out. The fetched BTCUSDT is still here
  // as a second row, since duplicates merge only when the index is built.
  ASSERT_EQ(rows.size(), 17u + 2u + 1u + 30u + 1u);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(std::string(r.venue) + ":" + r.symbol);
  EXPECT_EQ(order[16], "binance:XLMUSDT");
  EXPECT_EQ(order[17], "binance:NEWUSDT");
  EXPECT_EQ(order[18], "binance:BTCUSDT");
  EXPECT_EQ(order[19], "hyperliquid:BTC-PERP");
  EXPECT_EQ(order[20], "binanceus:BTCUSD");
  EXPECT_EQ(order.back(), "somewhere:ABC");
  // The built-in row keeps its place and name.
  const SymbolIndex idx = build_symbol_index(rows, 5);
  EXPECT_EQ(idx.entries[0].name, "BTC / USDT spot - Bitcoin");
  EXPECT_TRUE(venue_rank_less("binance", "hyperliquid"));
  EXPECT_TRUE(venue_rank_less("hyperliquid", "binanceus"));
  EXPECT_TRUE(venue_rank_less("binanceus", "kraken"));
  // Two venues outside the ranked ones come neither before nor after each other, and no venue
  // comes before itself, as a sort needs.
  EXPECT_FALSE(venue_rank_less("kraken", "okx"));
  EXPECT_FALSE(venue_rank_less("binance", "binance"));
}

TEST(BuiltinRows, CoinNamesAndDates) {
  const struct {
    const char* code;
    const char* name;  // nullptr: none
  } coins[] = {{"BTC", "Bitcoin"},   {"XBT", "Bitcoin"}, {"MATIC", "Polygon"},
               {"OP", "Optimism"},   {"btc", nullptr},   {"B", nullptr},
               {"BITCOIN", nullptr}, {"HYPE", nullptr},  {"ICP", "Internet Computer"}};
  for (const auto& c : coins) {
    const auto n = coin_display_name(c.code);
    // A null name means that no name is expected; it gets its own branch because a string_view
    // must not be made from a null pointer.
    if (c.name)
      EXPECT_EQ(n, std::optional<std::string_view>(c.name)) << c.code;
    else
      EXPECT_FALSE(n) << c.code;
  }
  const struct {
    int64_t ms;
    CivilDate day;
  } dates[] = {{0, {1970, 1, 1}},
               {-86'400'000, {1970, 1, 1}},
               {1797379199000, {2026, 12, 15}},
               {1797379200000, {2026, 12, 16}},
               {951782400000, {2000, 2, 29}},
               {4103308799000, {2100, 1, 10}},
               {1230854399000, {2009, 1, 1}}};
  // The dates change at UTC midnight: 1797379199000 is the last second of 15 December 2026, and
  // 1000 ms later it is the 16th. A time before 1970 gives 1 January 1970, not an earlier day.
  for (const auto& d : dates) EXPECT_EQ(civil_date_from_unix_ms(d.ms), d.day) << d.ms;
}

}  // namespace
}  // namespace qx::app
