// The catalogue files: a table of load cases, the written form, the recents reader,
// and the recent picks saved by the one writer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/symbols/catalog.hpp"
#include "app/symbols/detail/recents_writer.hpp"
#include "app/symbols/files.hpp"

namespace qx::app {
namespace {

// Checks how the saved symbol list and the recent picks turn into text and back. The load cases
// run on literals and touch no disk, with kNow passed in as the current time so that the clamping
// of late timestamps gives fixed results. The written form is checked as text, then saved into a
// temporary folder, read back as bytes and handed to the loader again. The recents test works on
// process-wide state in a fixed order: a pick before the load, the load, many picks, then a wait
// for the writer before the file is read.
constexpr int64_t kNow = 1'797'379'199'000;

// A timestamp may be written as a float if its value is whole and fits int64: 1.0e12 loads, while
// 1.5 and 9.3e18 (above about 9.22e18) reject the whole file. An empty row list is valid, yet a
// file whose only row is unusable is rejected. In the mixed case the row with extra fields counts
// and the three-field row is skipped, which leaves one.
TEST(SymbolIndexFile, LoadCases) {
  const struct {
    const char* text;
    bool valid;
    // The timestamp and the row count are compared only for valid cases; the zeros of rejected
    // cases are filler.
    int64_t fetched_ms;
    size_t rows;
  } cases[] = {
      {R"({"fetched_ms":1000,"rows":[["binance","BTCUSDT","n","cx"]]})", true, 1000, 1},
      {R"( {"rows":[["binance","BTCUSDT","n","cx"]],"fetched_ms":1000} )", true, 1000, 1},
      {"\n\t{\"fetched_ms\":1.0e12,\"rows\":[]}\r\n", true, 1'000'000'000'000, 0},
      {R"({"fetched_ms":1.5,"rows":[]})", false, 0, 0},
      {R"({"fetched_ms":"1","rows":[]})", false, 0, 0},
      {R"({"rows":[]})", false, 0, 0},
      {R"({"fetched_ms":1})", false, 0, 0},
      {R"({"fetched_ms":1,"rows":{}})", false, 0, 0},
      {R"({"fetched_ms":1,"rows":[]} x)", false, 0, 0},
      {R"([{"fetched_ms":1,"rows":[]}])", false, 0, 0},
      {R"({"fetched_ms":1e19,"rows":[]})", false, 0, 0},
      {R"({"fetched_ms":9.3e18,"rows":[]})", false, 0, 0},
      // clamped into [0, now]
      {R"({"fetched_ms":99999999999999,"rows":[]})", true, kNow, 0},
      {R"({"fetched_ms":-5,"rows":[]})", true, 0, 0},
      {R"({"fetched_ms":-9223372036854775808,"rows":[]})", true, 0, 0},
      {R"({"fetched_ms":9223372036854775807,"rows":[]})", true, kNow, 0},
      // rows
      {R"({"fetched_ms":1,"rows":[["binance","A","n","cx",5,"x"],["binance","B","n"]]})", true, 1, 1},
      {R"({"fetched_ms":1,"rows":[["okx","A","n","cx"]]})", false, 0, 0},
      {R"({"fetched_ms":1,"rows":[["Binance","A","n","cx"]]})", false, 0, 0},
      {R"({"fetched_ms":1,"rows":[["binance","A","n","stock"]]})", false, 0, 0},
      {R"({"fetched_ms":1,"rows":[["binance",5,"n","cx"]]})", false, 0, 0},
      {R"({"fetched_ms":1,"rows":[["binance","A",null,"cx"]]})", false, 0, 0},
      {R"({"fetched_ms":1,"rows":["binance"]})", false, 0, 0},
      {R"({"fetched_ms":1,"rows":[["schwab","/ES","","fut"],["coinbase","BTC-USD","","cx"]],"x":1})", true, 1, 2},
      {"{\"fetched_ms\":1,\"rows\":[[\"binance\",\"A\",\"\xff\",\"cx\"]]}", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto f = load_symbol_index_file(c.text, kNow);
    ASSERT_EQ(f.has_value(), c.valid) << c.text;
    // Cases that are meant to be rejected get past the assertion with an empty optional, which
    // must not be dereferenced below.
    if (!f) continue;
    EXPECT_EQ(f->fetched_ms, c.fetched_ms) << c.text;
    EXPECT_EQ(f->rows.size(), c.rows) << c.text;
  }
  // The alias is applied while loading: the text says XBT/EUR and the row comes out as BTC/EUR.
  const auto k = load_symbol_index_file(R"({"fetched_ms":7,"rows":[["kraken","XBT/EUR","Bitcoin","cx"]]})", kNow);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->rows[0].symbol, "BTC/EUR");
  EXPECT_EQ(k->rows[0].venue, kVenueKraken);
  // A venue that pointed into the parsed text would pass the comparison above and dangle once the
  // text is gone, so the address is compared as well.
  EXPECT_EQ(k->rows[0].venue.data(), kVenueKraken.data());  // the program's constant, not a copy
  EXPECT_EQ(k->rows[0].preferred, 0);
}

// The first row is preferred on purpose: the written form holds only venue, symbol, name and class
// code, so that flag must come back as 0.
TEST(SymbolIndexFile, WrittenFormReadsBack) {
  const std::vector<SymbolRow> rows = {
      {"BTCUSDT", "BTC / USDT spot - Bitcoin", kVenueBinance, 1, SymbolClass::CryptoPair},
      {"kPEPE-PERP", "kPEPE-USD perpetual - Pepe", kVenueHyperliquid, 0, SymbolClass::Perpetual},
      {"SPY", "say \"hi\"", kVenueSchwab, 0, SymbolClass::Etf},
      {"$SPX", "", kVenueSchwab, 0, SymbolClass::CashIndex},
      {"AAPL", "", kVenueSchwab, 0, SymbolClass::Stock},
      {"/ES", "", kVenueSchwab, 0, SymbolClass::Future},
  };
  const std::string text = symbol_index_file_text(rows, 1234);
  // Pins the order of the keys and the absence of spaces, which a reader that parses JSON would
  // not notice changing.
  EXPECT_TRUE(text.starts_with(R"({"fetched_ms":1234,"rows":[["binance","BTCUSDT","BTC / USDT spot - Bitcoin","cx"],)"))
      << text;
  EXPECT_NE(text.find(R"(["schwab","SPY","say \"hi\"","etf"])"), std::string::npos);
  EXPECT_NE(text.find(R"(["schwab","$SPX","","ix"],["schwab","AAPL","","eq"],["schwab","/ES","","fut"]]})"),
            std::string::npos);

  // The process id keeps runs that overlap apart; the removal clears what an earlier process with
  // the same id left.
  const auto dir = std::filesystem::temp_directory_path() / ("qx_symfile_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // What an interrupted save left under the temporary name goes with the next save.
  std::filesystem::create_directories(dir);
  // The unnamed stream is destroyed at the end of the statement, so the partial text is on disk
  // before the save starts.
  std::ofstream(dir / "symbol_index.json.tmp") << "{\"fetched_ms\":1,\"ro";
  save_symbol_index_file(dir.string(), rows, 1234);
  std::ifstream in(dir / "symbol_index.json", std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(saved, text);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"symbol_index.json"});
  const auto back = load_symbol_index_file(saved, kNow);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->rows.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(back->rows[i].symbol, rows[i].symbol);
    EXPECT_EQ(back->rows[i].name, rows[i].name);
    EXPECT_EQ(back->rows[i].venue, rows[i].venue);
    EXPECT_EQ(back->rows[i].symbol_class, rows[i].symbol_class);
    EXPECT_EQ(back->rows[i].preferred, 0);
  }
  // A folder that cannot be written is silent.
  save_symbol_index_file("/proc/qx-no-such-folder", rows, 1);
  std::filesystem::remove_all(dir);
}

// Only a whole part between slashes is replaced, and only in upper case. XBTUSD has no slash and
// stays, as does the XBTX in ETH/XBTX, while the empty parts of /XBT/ are kept.
TEST(SymbolIndexFile, KrakenPairAlias) {
  const std::pair<const char*, const char*> cases[] = {
      {"XBT/USD", "BTC/USD"}, {"XDG/XBT", "DOGE/BTC"},  {"XBTUSD", "XBTUSD"},
      {"xbt/usd", "xbt/usd"}, {"/XBT/", "/BTC/"},       {"", ""},
      {"XBT", "BTC"},         {"ETH/XBTX", "ETH/XBTX"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(kraken_pair_alias(in), out) << in;
}

// Lines are trimmed of Unicode white space, and those without a colon are dropped. A single byte
// sequence that is not valid UTF-8 empties the whole result, even when an earlier line was good.
TEST(RecentSymbolsFile, ReaderCases) {
  using V = std::vector<std::string>;
  const std::pair<std::string, V> cases[] = {
      {"binance:BTCUSDT\nbinanceus:ETHUSD", {"binance:BTCUSDT", "binanceus:ETHUSD"}},
      {"  binance:BTCUSDT \t\nnocolon\n\n", {"binance:BTCUSDT"}},
      {"a:1\r\nb:2\r\n", {"a:1", "b:2"}},
      {"a:1\nb:2\n", {"a:1", "b:2"}},
      {"a:1\na:1", {"a:1", "a:1"}},  // repeats go at the merge
      {"\xC2\xA0"
       "a:1\xE3\x80\x80",
       {"a:1"}},
      {"a:1\n\xff", {}},
      {"a:1\n\xC0\xAF", {}},
      {"", {}},
      {":", {":"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_recent_symbols_text(text), want) << text;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The recent picks are process-wide: this is the one case that touches them.
TEST(RecentSymbolsFile, LoadThenPicksSaveTheNewestList) {
  const auto dir = std::filesystem::temp_directory_path() / ("qx_symrec_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  recent_symbols_push("early:PICK");  // before the file is known: memory only
  EXPECT_EQ(recent_symbols_list(), (std::vector<std::string>{"early:PICK"}));
  EXPECT_FALSE(std::filesystem::exists(dir / "symbol_recents.txt"));

  std::string text;
  for (int i = 0; i < 20; ++i) text += "v:S" + std::to_string(i) + "\r\n";
  // None of these three lines adds an item: the first repeats v:S3 once trimmed, the second
  // repeats the pick already in memory, the third has no colon. That leaves 20 + 1 = 21.
  text += " v:S3 \nearly:PICK\nno colon";
  std::ofstream(dir / "symbol_recents.txt", std::ios::binary) << text;
  load_recent_symbols(dir.string());
  auto items = recent_symbols_list();
  ASSERT_EQ(items.size(), 21u);  // the long file loads whole
  // The pick made before the load stays ahead of everything the file brings.
  EXPECT_EQ(items[0], "early:PICK");
  EXPECT_EQ(items[1], "v:S0");
  EXPECT_EQ(items[20], "v:S19");

  // The last of these picks is 199 % 15 = 4, so p:4 stands right behind the final v:S5. The pushes
  // also cut the list to 12, which the load did not do.
  for (int i = 0; i < 200; ++i) recent_symbols_push("p:" + std::to_string(i % 15));
  recent_symbols_push("v:S5");
  // The file is written apart from the pushes, so reading it before the writer is idle could find
  // an older list.
  ASSERT_TRUE(detail::recents_writer_wait_idle(std::chrono::seconds(30)));
  items = recent_symbols_list();
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items[0], "v:S5");
  EXPECT_EQ(items[1], "p:4");
  std::string joined;
  for (const auto& s : items) joined += (joined.empty() ? "" : "\n") + s;
  EXPECT_EQ(read_file(dir / "symbol_recents.txt"), joined);
  // Twelve items have eleven line breaks between them: the file does not end with one.
  EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 11);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::app
