// Reading CSV market-data files: the line reader, numbers, times, sides, the row
// parser's refusals, column roles, the trial read and format detection.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "import/detect.hpp"
#include "import/line_reader.hpp"
#include "import/plan.hpp"
#include "import/row.hpp"
#include "import/sample.hpp"
#include "import/tests/test_files.hpp"

namespace qx::import {
namespace {

using test::TempDir;

// Owns copies of the text, so the records can be compared after the reader that produced them is
// gone.
struct ReadLine {
  std::string line;
  std::vector<std::string> fields;
  uint64_t number;
};

// Reads a file to its end, which next() reports as false, or to the first error. If `bytes` is
// given it receives the reader's own byte total.
std::vector<ReadLine> read_all(const std::string& path, uint8_t delim, uint64_t* bytes = nullptr) {
  auto fd = csv_open_file(path);
  EXPECT_TRUE(fd.has_value());
  CsvLineReader r(*fd, delim);
  std::vector<ReadLine> out;
  for (;;) {
    auto n = r.next();
    EXPECT_TRUE(n.has_value());
    if (!n || !*n) break;
    ReadLine l{std::string(r.line()), {}, r.line_count()};
    // A span is a half-open byte range within the line, so the field's length is end - start.
    for (const FieldSpan& s : r.fields()) l.fields.emplace_back(r.line().substr(s.start, s.end - s.start));
    out.push_back(l);
  }
  if (bytes) *bytes = r.byte_count();
  return out;
}

TEST(LineReader, EndsBomBlankLinesAndQuotes) {
  TempDir dir;
  // Six physical lines: the header behind a byte-order mark, an empty line, one of blanks and a
  // tab, the quoted comma, a second mark with a trailing comma, and an unended last line. The two
  // blank ones give no record, hence four.
  const std::string text = "\xEF\xBB\xBFtime,price\r\n\r\n   \t\n1,\"b,c\",d\n\xEF\xBB\xBFx,,y,\nlast";
  const std::string path = dir.file("a.csv", text);
  uint64_t bytes = 0;
  const auto lines = read_all(path, ',', &bytes);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].fields, (std::vector<std::string>{"time", "price"}));
  EXPECT_EQ(lines[0].number, 1u);
  // At this level a quoted comma does not split the field, but the quotes themselves stay in it;
  // taking them off is left to later steps.
  EXPECT_EQ(lines[1].fields, (std::vector<std::string>{"1", "\"b,c\"", "d"}));
  // Blank lines are skipped as records but still counted, so the number matches what an editor
  // shows.
  EXPECT_EQ(lines[1].number, 4u);
  // A byte-order mark on a later line is data; a trailing delimiter gives an empty last field.
  EXPECT_EQ(lines[2].fields, (std::vector<std::string>{"\xEF\xBB\xBFx", "", "y", ""}));
  EXPECT_EQ(lines[3].line, "last");
  // The total covers the byte-order mark, the blank lines and the line ends, not just the text
  // handed out.
  EXPECT_EQ(bytes, text.size());
}

TEST(LineReader, LongLinesCrossTheBufferAndHugeOnesAreRefused) {
  TempDir dir;
  // More than three buffers long, so the line has to be joined across several refills, and the CR
  // in front of its LF must still be dropped afterwards.
  std::string big(3 * kLineReadBuffer + 17, 'x');
  const std::string path = dir.file("b.csv", "a\n" + big + "\r\nz\n");
  const auto lines = read_all(path, ',');
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].line, big);
  EXPECT_EQ(lines[2].line, "z");

  const std::string huge = dir.file("c.csv", "a\n" + std::string(kMaxLineBytes + 10, 'y'));
  auto fd = csv_open_file(huge);
  ASSERT_TRUE(fd);
  CsvLineReader r(*fd, ',');
  ASSERT_TRUE(r.next().value());
  auto n = r.next();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "line 2 is longer than 64 MiB");
}

// Results are fixed-point with nine decimals, and the shift is a further power of ten: "12345"
// with shift -2 is 123.45, or 123'450'000'000. The range is judged after the shift, so
// 1700000000000 does not fit unshifted (1.7e21) but does with shift -3 (1.7e18).
TEST(Decimal, ExactScalingAndRounding) {
  struct Case {
    const char* text;
    int32_t shift;
    std::optional<int64_t> want;
  };
  // Rounding goes half away from zero and is done once on all the digits: 0.0000000005 gives 1 and
  // its negative -1, while 0.00000000049999999999999 gives 0, where rounding in two stages would
  // reach 1. The cases at the ends of int64_t differ by one in the last decimal, and the negative
  // side reaches one further.
  const Case cases[] = {
      {"12.345", 0, 12'345'000'000},
      {"12345", -2, 123'450'000'000},
      {"1.5e-3", 0, 1'500'000},
      {"0.0000000005", 0, 1},
      {"-0.0000000005", 0, -1},
      {"0.0000000004", 0, 0},
      {"0.00000000049999999999999", 0, 0},
      {".5", 0, 500'000'000},
      {"5.", 0, 5'000'000'000},
      {"+7", 0, 7'000'000'000},
      {"1.2.3", 0, std::nullopt},
      {"-", 0, std::nullopt},
      {"e5", 0, std::nullopt},
      {"1e", 0, std::nullopt},
      {"1e+", 0, std::nullopt},
      {"1e2x", 0, std::nullopt},
      {"1e19", 0, std::nullopt},
      {"9223372036.854775807", 0, INT64_MAX},
      {"9223372036.854775808", 0, std::nullopt},
      {"-9223372036.854775808", 0, INT64_MIN},
      {"1700000000000", 0, std::nullopt},
      {"1700000000000", -3, 1'700'000'000'000'000'000},
      {"1700000000.5", 0, 1'700'000'000'500'000'000},
      {"1.7e9", 0, 1'700'000'000'000'000'000},
      {"0.125", -2, 1'250'000},
      {"0.12345678901", 0, 123'456'789},
      {"1e-30", 0, 0},
      {"0e20", 0, std::nullopt},
      {"1,5", 0, std::nullopt},
      {"", 0, std::nullopt},
      {"100000000000000000000", -20, 1'000'000'000},
      {"1000000000000000000000000000000000000000", 0, std::nullopt},
  };
  // The shift is part of the message because the same text appears with different shifts and
  // different results.
  for (const Case& c : cases) EXPECT_EQ(parse_decimal_e9(c.text, c.shift), c.want) << c.text << " shift " << c.shift;
}

// A zone or offset written in the text outranks the zone argument, so "14:30 UTC" read with New
// York as the zone stays 14:30 UTC. An offset is subtracted: 14:30 +0100 is 13:30 UTC, one hour
// less.
TEST(TimeText, FormsAndZones) {
  using core::ZoneKind;
  const int64_t t1430 = 1'793'370'600'000'000'000;  // 2026-10-30 14:30:00 UTC
  struct Case {
    const char* text;
    ZoneKind zone;
    std::optional<int64_t> want;
  };
  // Dates with slashes are month first, so 31/12/2026 is refused. 9:30 in New York on this date is
  // still summer time, four hours behind, hence 13:30 UTC. A day past the month's end rolls over,
  // 2026-02-31 becoming 3 March, and second 60 is held at 59. A tenth fraction digit does not
  // change the nanoseconds here.
  const Case cases[] = {
      {"2026-10-30 14:30", ZoneKind::Utc, t1430},
      {"2026-10-30T14:30:00Z", ZoneKind::Utc, t1430},
      {"2026-10-30 14:30 +0100", ZoneKind::Utc, t1430 - 3'600'000'000'000},
      {"2026-10-30T14:30:00+02:00", ZoneKind::Utc, t1430 - 7'200'000'000'000},
      {"2026-10-30 14:30 UTC", ZoneKind::NewYork, t1430},
      {"2026-10-30 14:30 -08", ZoneKind::Utc, t1430 + 8 * 3'600'000'000'000},
      {"2026-10-30 14:30 CET", ZoneKind::Utc, std::nullopt},
      {"2026-10-30 14:30:00.123", ZoneKind::Utc, t1430 + 123'000'000},
      {"2026-10-30 14:30:00.1234567891", ZoneKind::Utc, t1430 + 123'456'789},
      {"10/30/2026 9:30", ZoneKind::NewYork, t1430 - 3'600'000'000'000},
      {"2026-02-31", ZoneKind::Utc, 1'772'496'000'000'000'000},
      {"31/12/2026", ZoneKind::Utc, std::nullopt},
      {"12/31/2026", ZoneKind::Utc, 1'798'675'200'000'000'000},
      {"2026-10-30 24:00", ZoneKind::Utc, std::nullopt},
      {"2026-10-30 23:59:60", ZoneKind::Utc, t1430 + (9 * 3600 + 29 * 60 + 59) * 1'000'000'000LL},
      {"2026-10-30T", ZoneKind::Utc, std::nullopt},
      // A space after the date starts the clock too: an hour must follow it.
      {"2026-10-30 UTC", ZoneKind::Utc, std::nullopt},
      {"2026-10-30 +0100", ZoneKind::Utc, std::nullopt},
      {"2026-10-30Z", ZoneKind::NewYork, t1430 - (14 * 3600 + 30 * 60) * 1'000'000'000LL},
      {"0999-01-01", ZoneKind::Utc, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_time_text(c.text, c.zone, 0), c.want) << c.text;
}

// The results are 0 for a buy, 1 for a sell, 2 when no side is given and 255 for a word that is
// not understood. The second argument reads the column as a buyer-is-maker flag and the third
// swaps buy and sell.
TEST(Sides, TradeWordsFlagsAndSwap) {
  for (const char* w : {"1", "b", "+1", "up", "BUY", "bid", "long", "bull", "buyer", "bought", " Buy "})
    EXPECT_EQ(parse_trade_side(w, false, false), 0) << w;
  for (const char* w : {"a", "s", "-1", "ask", "SELL", "sold", "bear", "down", "short", "offer", "seller"})
    EXPECT_EQ(parse_trade_side(w, false, false), 1) << w;
  // These placeholders mean that the side is unknown. They must stay apart from 255, since a row
  // with an unknown side is still a usable trade while a strange word refuses the row.
  for (const char* w : {"", "-", "0", "?", "n", "u", "none", "unknown"})
    EXPECT_EQ(parse_trade_side(w, false, false), 2);
  EXPECT_EQ(parse_trade_side("x", false, false), 255);
  EXPECT_EQ(parse_trade_side("SELL", false, true), 0);
  // Swapping exchanges 0 and 1 only; an unknown side stays unknown.
  EXPECT_EQ(parse_trade_side("", false, true), 2);
  // If the buyer was the maker, the seller was the one who took the price, so true reads as a
  // sell.
  EXPECT_EQ(parse_trade_side("True", true, false), 1);
  EXPECT_EQ(parse_trade_side("f", true, false), 0);
  EXPECT_EQ(parse_trade_side("", true, false), 2);
  // As a flag the column takes yes-or-no words, and an ordinary side word is then not understood.
  EXPECT_EQ(parse_trade_side("buy", true, false), 255);
  // "Swap buy and sell" exchanges what the buyer-is-maker flag gives too.
  EXPECT_EQ(parse_trade_side("True", true, true), 0);
  EXPECT_EQ(parse_trade_side("no", true, true), 1);
  EXPECT_EQ(parse_trade_side("", true, true), 2);
  EXPECT_EQ(parse_trade_side("buy", true, true), 255);
}

// Parses one line (comma-delimited) under a plan.
std::expected<CsvRow, std::string> parse(const CsvImportPlan& plan, CsvReaderState& st, const std::string& line) {
  // Builds the spans the way the line reader does, with commas inside quotes kept in their field,
  // so that the row parser can be tested without a file. The state comes from the caller, because
  // depth rows depend on the rows before them.
  std::vector<FieldSpan> spans;
  uint32_t start = 0;
  bool q = false;
  for (uint32_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') q = !q;
    if (line[i] == ',' && !q) {
      spans.push_back({start, i});
      start = i + 1;
    }
  }
  // No comma follows the last field, so it is added after the loop. A trailing comma therefore
  // gives an empty last field, which several depth rows below use for an empty action.
  spans.push_back({start, static_cast<uint32_t>(line.size())});
  CsvRow row;
  auto r = parse_csv_row(plan, st, line, spans, row);
  if (!r) return std::unexpected(r.error());
  return row;
}

CsvImportPlan trades_plan() {
  CsvImportPlan p;
  p.time = 0;
  p.price = 1;
  p.size = 2;
  p.side = 3;
  p.time_unit = CsvTimeUnit::Milliseconds;
  return p;
}

// Time in ms, side, price, size.
CsvImportPlan depth_plan() {
  CsvImportPlan p;
  p.kind = CsvFileKind::Depth;
  p.time = 0;
  p.side = 1;
  p.price = 2;
  p.size = 3;
  p.time_unit = CsvTimeUnit::Milliseconds;
  return p;
}

// Time in s, open, high, low, close, volume.
CsvImportPlan bars_plan() {
  CsvImportPlan p;
  p.kind = CsvFileKind::Bars;
  p.time = 0;
  p.open = 1;
  p.high = 2;
  p.low = 3;
  p.close = 4;
  p.volume = 5;
  return p;
}

// Each row carries a fault and must give the exact message, because csv_scan_file keeps these
// texts beside their line numbers in first_errors.
TEST(RowParser, RefusalsInOrder) {
  CsvImportPlan trades = trades_plan();
  CsvImportPlan quotes;
  quotes.kind = CsvFileKind::Quotes;
  quotes.time = 0;
  // This plan has an action column but no bid or ask column, so a row with a good time still has
  // no quote to give.
  quotes.action = 1;
  const CsvImportPlan depth = depth_plan();
  CsvImportPlan depth_noside = depth;
  // A plan without a side column must be told apart from a side that is present but is not bid or
  // ask; the two messages differ.
  depth_noside.side.reset();
  const CsvImportPlan bars = bars_plan();
  struct Case {
    const CsvImportPlan* plan;
    const char* line;
    const char* error;
  };
  // Quoted field text is made printable in the messages: a backslash is doubled, and the byte FF,
  // which is not valid UTF-8, turns into the replacement character U+FFFD. An empty price counts
  // as missing, while a price of 0 is a number and is refused for its value.
  const Case cases[] = {
      {&trades, "abc,1,2,buy", "time \"abc\" not understood"},
      {&trades, ",1,2,buy", "the row has no time"},
      {&trades, "1700000000000", "the row has no price or size"},
      {&trades, "1700000000000,1e19,2,buy", "price \"1e19\" is not a number"},
      {&trades, "1700000000000,1,x\\y,buy", "size \"x\\\\y\" is not a number"},
      {&trades, "1700000000000,,2,buy", "the row has no price or size"},
      {&trades, "1700000000000,0,2,buy", "the price is zero or negative"},
      {&trades, "1700000000000,1,2,x", "side \"x\" not understood"},
      {&trades, "1700000000000,1,2,\"\xff\"", "side \"\xEF\xBF\xBD\" not understood"},
      {&quotes, "1700000000,r", "the row has no bid or ask"},
      {&depth_noside, "1700000000000,bid,1,1", "no side column"},
      {&depth, "1700000000000,both,1,1", "side is not bid or ask"},
      {&depth, "1700000000000,bid,,1", "the level has no price"},
      {&depth, "1700000000000,bid,-1,1", "a level price is zero or negative"},
      {&bars, ",1,2,3,4,5", "the bar has no time"},
      {&bars, "1700000000,1,2,,4,5", "the bar has no low"},
      {&bars, "1700000000,1,2,0,4,5", "a bar price is zero or negative"},
  };
  for (const Case& c : cases) {
    // A fresh state for each case, so that no row is judged by what an earlier one left behind.
    CsvReaderState st;
    auto r = parse(*c.plan, st, c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error(), c.error) << c.line;
  }
}

TEST(RowParser, RowsOfEachKind) {
  CsvReaderState st;
  auto t = parse(trades_plan(), st, "1700000000000,0.125,3,SELL");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, CsvRowKind::Tick);
  EXPECT_EQ(t->time, 1'700'000'000'000'000'000);
  // Prices and sizes share the nine-decimal scale: 0.125 is held as 125'000'000 and a size of 3 as
  // 3'000'000'000.
  EXPECT_EQ(t->trade_price, 125'000'000);
  EXPECT_EQ(t->trade_size, 3'000'000'000);
  EXPECT_EQ(t->trade_side, 1);
  EXPECT_FALSE(t->quote);

  // A price above 2^62 - 2 counts as missing.
  CsvImportPlan l1 = trades_plan();
  l1.kind = CsvFileKind::TradesWithTopOfBook;
  l1.bid_price = 4;
  l1.ask_price = 5;
  // Scaled, this price is 4'611'686'019'000'000'000, just past 2^62 - 2, which is
  // 4'611'686'018'427'387'902. The trade is dropped but the row is not: its bid still makes a
  // quote, and the empty last field leaves the ask out.
  auto big = parse(l1, st, "1700000000000,4611686019,1,buy,1,");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->trade_side, kNoTrade);
  ASSERT_TRUE(big->quote);
  EXPECT_EQ(big->quote->bid, 1'000'000'000);
  EXPECT_FALSE(big->quote->ask);
  // The plan names no size columns, so the bid that is present gets the smallest size, 1 scaled
  // unit and not 1'000'000'000, and the absent ask gets 0.
  EXPECT_EQ(big->quote->bid_size, 1);
  EXPECT_EQ(big->quote->ask_size, 0);

  // An action that is not a trade, in a file without quote columns, is skipped.
  CsvImportPlan acted = trades_plan();
  acted.action = 4;
  auto skip = parse(acted, st, "1700000000000,1,1,buy,A");
  ASSERT_TRUE(skip);
  EXPECT_EQ(skip->kind, CsvRowKind::Skip);
  // F counts as a trade just as T does, so the row keeps its buy side.
  auto fill = parse(acted, st, "1700000000000,1,1,buy,F");
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->trade_side, 0);
  // The first letter decides, however long the word.
  struct ActionCase {
    const char* action;
    bool trade;
  };
  // T and F mark a trade in either case, and A does not. A blank action does not skip the row, so
  // it stays a trade.
  for (const ActionCase& c :
       {ActionCase{"TRADE_EXECUTED_ON_EXCHANGE", true}, ActionCase{"fill_partial_of_a_resting_order", true},
        ActionCase{"ADD_ORDER_TO_THE_BOOK_AT_LEVEL", false}, ActionCase{" trade ", true},
        // Inside quotes the word is trimmed as well; quoted blanks are no action at all.
        ActionCase{"\" Trade \"", true}, ActionCase{"\"  \"", true}, ActionCase{"\" add \"", false}}) {
    auto r = parse(acted, st, std::string("1700000000000,1,1,buy,") + c.action);
    ASSERT_TRUE(r) << c.action;
    EXPECT_EQ(r->kind, c.trade ? CsvRowKind::Tick : CsvRowKind::Skip) << c.action;
  }

  const CsvImportPlan bars = bars_plan();
  // A volume below zero is read as 0 and the bar is kept, whereas a bar price of zero or less
  // refuses the whole row.
  auto bar = parse(bars, st, "1700000000,1,2,0.5,1.5,-5");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->kind, CsvRowKind::Ohlcv);
  EXPECT_EQ(bar->volume, 0);
  EXPECT_EQ(bar->low, 500'000'000);
}

// Side, action and zone words lose any white space around them, the vertical tab and the
// spreadsheet's no-break space included; a field's own edges keep the narrower rule.
TEST(Sides, WordsLoseUnicodeWhiteSpaceAroundThem) {
  // U+00A0 takes two bytes in UTF-8, so trimming has to work on whole characters, not on single
  // bytes.
  const std::string nbsp = "\xC2\xA0";
  struct Case {
    std::string text;
    uint8_t side;
  };
  // White space is removed around a word but not inside it, so the split "buy" is not understood,
  // and a field of nothing but white space is an unknown side. The em space literal is cut before
  // "bid" because a hex escape takes in all hex digits that follow and would swallow the b.
  for (const Case& c : {Case{nbsp + "buy" + nbsp, 0}, Case{"\vSELL\v", 1}, Case{"sell" + nbsp, 1},
                        Case{"\xE2\x80\x83"
                             "bid",
                             0},
                        Case{nbsp, 2}, Case{"\v", 2}, Case{"b" + nbsp + "uy", 255}})
    EXPECT_EQ(parse_trade_side(c.text, false, false), c.side) << c.text;
  EXPECT_EQ(parse_trade_side("true" + nbsp, true, false), 1);

  CsvReaderState st;
  CsvImportPlan acted = trades_plan();
  acted.action = 4;
  // Both words carry white space here: without trimming, the side would refuse the row and the
  // action would not start with T.
  auto trade = parse(acted, st, "1700000000000,1,1,buy\v," + nbsp + "T");
  ASSERT_TRUE(trade) << trade.error();
  EXPECT_EQ(trade->kind, CsvRowKind::Tick);
  EXPECT_EQ(trade->trade_side, 0);

  CsvImportPlan depth = depth_plan();
  depth.time_unit = CsvTimeUnit::Seconds;
  depth.action = 4;
  auto level = parse(depth, st, "1,ask" + nbsp + ",101,1,");
  ASSERT_TRUE(level) << level.error();
  EXPECT_EQ(level->op.side, 1);
  // A reset row is accepted with its side, price and size empty, and comes back as action 2. The
  // ordinary depth rules would have refused it for the missing side.
  auto clear = parse(depth, st, "2,,,,\vreset" + nbsp);
  ASSERT_TRUE(clear) << clear.error();
  EXPECT_EQ(clear->op.action, 2);

  const int64_t t1430 = 1'793'370'600'000'000'000;  // 2026-10-30 14:30:00 UTC
  EXPECT_EQ(parse_time_text("2026-10-30 14:30 UTC" + nbsp, core::ZoneKind::Utc, 0), t1430);
  // The vertical tab also serves as the gap between clock and offset, and +01 without minutes
  // means one hour.
  EXPECT_EQ(parse_time_text("2026-10-30 14:30\v+01", core::ZoneKind::Utc, 0), t1430 - 3'600'000'000'000);
}

TEST(RowParser, DepthSnapshotsAndDeletes) {
  CsvImportPlan depth = depth_plan();
  depth.time_unit = CsvTimeUnit::Seconds;
  depth.action = 4;
  // With this set, the rows that share a time form one snapshot. The first row of a new time
  // carries the order to clear the book, which the parser finds by comparing with the last depth
  // time in the state.
  depth.snapshot_rows = true;
  CsvReaderState st;
  std::vector<bool> clears;
  for (const char* line :
       {"1,bid,100.5,1,", "1,ask,101,1,", "1,bid,100,0,", "2,bid,1,1,", "2,both,1,1,", "2,ask,2,7,delete"}) {
    auto r = parse(depth, st, line);
    // The row with side "both" is refused and adds no entry, so six lines leave five flags. It
    // comes after an accepted row of the same time, so the delete row that follows does not clear
    // again.
    if (!r) continue;
    clears.push_back(r->snapshot_clear.has_value());
    // The delete word overrides the size column: the row says 7 but the level change carries 0.
    if (std::string(line).ends_with("delete")) EXPECT_EQ(r->op.size, 0);
  }
  // The clears fall on the first row at second 1 and the first at second 2; the other three rows
  // continue a snapshot already begun.
  EXPECT_EQ(clears, (std::vector<bool>{true, false, false, true, false}));
  auto clear = parse(depth, st, "3,,,,reset");
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->op.action, 2);
  // The reset row moves the state on as well, so it now stands at second 3.
  EXPECT_EQ(st.last_depth_time, 3'000'000'000);
}

TEST(ColumnRoles, HeaderMatrix) {
  struct Case {
    std::vector<std::string> header;
    std::vector<std::optional<uint64_t>> want;  // time, event_time, price, size, side, open, volume
    bool buyer_maker;
    bool bars;
    bool databento;
  };
  using O = std::optional<uint64_t>;
  const O n;
  // Where names compete, the header as a whole decides. ts_event is the event time beside ts_recv
  // but the main time when alone, Timestamp outranks Time, and the first of two equal price names
  // wins. Volume doubles as the size next to a last price. The bar columns need all four prices:
  // without a close, open is left unassigned.
  const Case cases[] = {
      {{"Time", "Price", "Size", "Side"}, {0, n, 1, 2, 3, n, n}, false, false, false},
      {{"ts_recv", "ts_event", "rtype", "publisher_id", "instrument_id", "action", "side", "price", "size", "sequence"},
       {0, 1, 7, 8, 6, n, n},
       false,
       false,
       true},
      {{"ts_event", "price", "size"}, {0, n, 1, 2, n, n, n}, false, false, false},
      {{"Date_Time", "Last", "Volume"}, {0, n, 1, 2, n, n, 2}, false, false, false},
      {{"Date", "Open", "High", "Low", "Close", "Volume"}, {0, n, n, n, n, 1, 5}, false, true, false},
      {{"time", "open", "high", "low", "volume"}, {0, n, n, n, n, n, 4}, false, false, false},
      {{"T", "p", "q", "m"}, {0, n, 1, 2, 3, n, n}, true, false, false},
      {{"price", "Price", "Time", "Timestamp"}, {3, n, 0, n, n, n, n}, false, false, false},
      {{"€€", "---"}, {n, n, n, n, n, n, n}, false, false, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    // Roles are matched on normalized names, in which case, blanks and punctuation are gone. A
    // header of symbols alone therefore gets no role.
    for (const auto& h : c.header) names.push_back(normalize_column_name(h));
    CsvImportPlan p;
    const ColumnRoles roles = assign_column_roles(names, p);
    const std::vector<O> got = {p.time, p.event_time, p.price, p.size, p.side, p.open, p.volume};
    EXPECT_EQ(got, c.want) << c.header[0];
    EXPECT_EQ(p.side_is_buyer_maker, c.buyer_maker) << c.header[0];
    EXPECT_EQ(roles.bars_marker, c.bars) << c.header[0];
    EXPECT_EQ(roles.databento_marker, c.databento) << c.header[0];
  }
  EXPECT_EQ(normalize_column_name("Bid Px-00"), "bidpx00");
  CsvImportPlan q;
  assign_column_roles({"time", "bid", "ask", "bidsize", "askqty"}, q);
  EXPECT_EQ(q.bid_price, 1u);
  EXPECT_EQ(q.ask_price, 2u);
  EXPECT_EQ(q.bid_size, 3u);
  EXPECT_EQ(q.ask_size, 4u);
}

TEST(Detection, DelimiterHeaderAndErrors) {
  TempDir dir;
  struct Case {
    std::string text;
    uint8_t delim;
    bool header;
  };
  // The first line pair has two commas against one semicolon, so the comma wins. In the second
  // text four tabs on each line beat commas that number two, two and one. With two of each per
  // line the tie goes to the comma.
  const Case cases[] = {
      {"a,b,c;d\ne,f,g;h\n", ',', false},     {"a,b,c\tx\tx\tx\tx\nd,e,f\tx\tx\tx\tx\ng,h\tx\tx\tx\tx\n", '\t', false},
      {"a,b,c;d;e\nf,g,h;i;j\n", ',', false}, {"time|price\n2024-01-01|1.5\n", '|', true},
      {"a\"x,y\"b,c,d\n", ',', true},
  };
  for (const Case& c : cases) {
    auto d = detect_csv_layout(dir.file("d.csv", c.text));
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->plan.delimiter, c.delim) << c.text;
    EXPECT_EQ(d->plan.has_header, c.header) << c.text;
  }
  // Unlike the line reader's fields, these come back without their quotes. An empty line is still
  // one empty field, not none.
  EXPECT_EQ(split_csv_line("a,\"b,c\",d", ','), (std::vector<std::string>{"a", "b,c", "d"}));
  EXPECT_EQ(split_csv_line("", ','), (std::vector<std::string>{""}));
  // Fields lose every kind of white space at their ends, no-break and ideographic spaces included.
  EXPECT_EQ(split_csv_line("\xC2\xA0"
                           "a\xC2\xA0,\xE3\x80\x80"
                           "b c\xE2\x80\xAF,\t\xC3\xA9 ",
                           ','),
            (std::vector<std::string>{"a", "b c", "\xC3\xA9"}));
  {
    // A price padded with no-break spaces is still a number: the line is data, not a header.
    auto d = detect_csv_layout(dir.file("nbsp.csv",
                                        "abc,\xC2\xA0"
                                        "101.25\xC2\xA0\n"));
    ASSERT_TRUE(d);
    // If the padding hid the number, the line would look like plain words and be taken for a
    // header, and its values would be lost.
    EXPECT_FALSE(d->plan.has_header);
    auto h = detect_csv_layout(dir.file("nbsp2.csv",
                                        "time,price\n\xC2\xA0"
                                        "2024-05-01,\xC2\xA0"
                                        "101.25\n"));
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->plan.has_header);
  }
  EXPECT_EQ(detect_csv_layout(dir.file("e.csv", "")).error(), "the file is empty");
  // Lines of blanks alone count as nothing, so this file gets the same message as one of zero
  // bytes.
  EXPECT_EQ(detect_csv_layout(dir.file("f.csv", "\n  \n\t\n")).error(), "the file is empty");
  EXPECT_EQ(detect_csv_layout(dir.file("g.csv", "a,b\n\xff,1\n")).error(),
            "cannot read the file: stream did not contain valid UTF-8");
  // Only the start is compared, since the rest is whatever reason opening the file gave.
  EXPECT_TRUE(detect_csv_layout(dir.path() + "/missing.csv").error().starts_with("cannot open the file: "));
  // A file with no line end in its first 64 MiB (lines ended by CR alone, or no text at
  // all) is refused before the sampler holds it whole in memory.
  EXPECT_EQ(detect_csv_layout(dir.file("h.csv", "time,price\n" + std::string(kMaxLineBytes + 10, '1'))).error(),
            "cannot read the file: line 2 is longer than 64 MiB");
}

TEST(Detection, TimeUnitsKindsAndScaling) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string text;
    CsvTimeUnit unit;
    CsvFileKind kind;
    int32_t exp;
  };
  // The unit follows from the size of the number: 1.7 times 10^9, 10^12, 10^15 and 10^18 are the
  // same instant in seconds, milliseconds, microseconds and nanoseconds. A fraction or a minus
  // sign does not disturb this. A compact date such as 20240501T100000 must be read as text and
  // not as a large number.
  const Case cases[] = {
      {"s.csv", "time,price,size\n1700000000,1.5,1\n", CsvTimeUnit::Seconds, CsvFileKind::Trades, 0},
      {"ms.csv", "time,price,size\n1700000000000,1.5,1\n", CsvTimeUnit::Milliseconds, CsvFileKind::Trades, 0},
      {"us.csv", "time,price,size\n1700000000000000,1.5,1\n", CsvTimeUnit::Microseconds, CsvFileKind::Trades, 0},
      {"ns.csv", "time,price,size\n1700000000000000000,1.5,1\n", CsvTimeUnit::Nanoseconds, CsvFileKind::Trades, 0},
      {"neg.csv", "time,price,size\n-12.5,1.5,1\n", CsvTimeUnit::Seconds, CsvFileKind::Trades, 0},
      {"txt.csv", "time,price,size\n2024-05-01 10:00:00,1.5,1\n", CsvTimeUnit::Text, CsvFileKind::Trades, 0},
      {"compact.csv", "time,price,size\n20240501T100000,1.5,1\n", CsvTimeUnit::Text, CsvFileKind::Trades, 0},
      {"frac.csv", "time,price,size\n1700000000.123456,1.5,1\n", CsvTimeUnit::Seconds, CsvFileKind::Trades, 0},
      {"depth.csv", "time,price,size,side\n1,1.5,1,Bid\n2,1.5,1,ASK\n", CsvTimeUnit::Seconds, CsvFileKind::Depth, 0},
      {"notdepth.csv", "time,price,size,side\n1,1.5,1,Bid\n2,1.5,1,ASK\n3,1,1,B\n", CsvTimeUnit::Seconds,
       CsvFileKind::Trades, 0},
      {"emptyside.csv", "time,price,size,side\n1,1.5,1,Bid\n2,1.5,1,\n", CsvTimeUnit::Seconds, CsvFileKind::Trades, 0},
      {"q.csv", "time,bid,ask\n1,1,2\n", CsvTimeUnit::Seconds, CsvFileKind::Quotes, 0},
      {"tq.csv", "time,price,size,bid\n1,1,2,1\n", CsvTimeUnit::Seconds, CsvFileKind::TradesWithTopOfBook, 0},
      {"bars.csv", "Date,Open,High,Low,Close,Volume\n2024-01-02,1,2,0.5,1.5,100\n", CsvTimeUnit::Text,
       CsvFileKind::Bars, 0},
      {"dbn.csv",
       "ts_recv,ts_event,rtype,publisher_id,instrument_id,action,side,price,size,bid_px_00,ask_px_00\n"
       "1700000000000000000,1700000000000000000,1,1,1,T,B,4500250000000,1,4500000000000,4500500000000\n",
       CsvTimeUnit::Nanoseconds, CsvFileKind::TradesWithTopOfBook, -9},
      {"dbn2.csv",
       "ts_recv,ts_event,rtype,publisher_id,instrument_id,action,side,price,size,bid_px_00,ask_px_00\n"
       "1700000000000000000,1700000000000000000,1,1,1,T,B,4500.25,1,4500,4500.5\n",
       CsvTimeUnit::Nanoseconds, CsvFileKind::TradesWithTopOfBook, 0},
  };
  for (const Case& c : cases) {
    auto d = detect_csv_layout(dir.file(c.name, c.text));
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->plan.time_unit, c.unit) << c.name;
    // Price, size and side alone could be trades or depth. The file is taken as depth when its
    // sides are all the words bid or ask; one "B" or one empty side makes it trades. A bid column
    // beside a trade price gives trades with top of book.
    EXPECT_EQ(d->plan.kind, c.kind) << c.name;
    // With the same header, the price text settles the exponent: 4500250000000 times 10^-9 is
    // 4500.25, while a price already written as 4500.25 must not be scaled again.
    EXPECT_EQ(d->plan.price_scale_exp, c.exp) << c.name;
  }
}

TEST(Detection, NoHeaderSymbolAndNotes) {
  TempDir dir;
  auto d =
      detect_csv_layout(dir.file("btc usd 2024.csv", "1700000000000,30000.5,0.01,true\n1700000000001,30000,1,false\n"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->plan.has_header);
  // The symbol comes from the file name: extension dropped, letters in upper case and blanks
  // turned into underscores. The source keeps the name as it is.
  EXPECT_EQ(d->plan.symbol, "BTC_USD_2024");
  EXPECT_EQ(d->plan.source, "btc usd 2024.csv");
  EXPECT_EQ(d->header, (std::vector<std::string>{"col1", "col2", "col3", "col4"}));
  ASSERT_EQ(d->notes.size(), 2u);
  EXPECT_EQ(d->notes[0],
            "The file has no header line. Columns are taken as time, price, size, side; check the mapping below.");
  // The fourth column holds true and false. Those are not side words unless the column is read as
  // a buyer-is-maker flag, so both rows are refused and the note follows.
  EXPECT_EQ(d->notes[1],
            "2 of the first 2 rows could not be read with this mapping: check the time unit, the delimiter and the "
            "columns.");
  // The two decimals come from 0.01. They are known although both rows were refused, because the
  // scan measures the text before it parses the row.
  EXPECT_EQ(d->plan.size_decimals, 2);

  auto two = detect_csv_layout(dir.file("abcdefghijklmnopqrstuvwxyz.csv", "1700000000000,1\n"));
  ASSERT_TRUE(two);
  // A long name is cut to 24 characters, here A to X.
  EXPECT_EQ(two->plan.symbol, "ABCDEFGHIJKLMNOPQRSTUVWX");
  EXPECT_FALSE(two->plan.price);

  // A lone line of words is still a header. With no rows behind it the scan examines nothing, and
  // the missing time column is the one thing noted.
  auto header_only = detect_csv_layout(dir.file("h.csv", "open,close\n"));
  ASSERT_TRUE(header_only);
  EXPECT_TRUE(header_only->plan.has_header);
  EXPECT_TRUE(header_only->sample_rows.empty());
  EXPECT_EQ(header_only->scan.rows_examined, 0u);
  EXPECT_EQ(header_only->notes, (std::vector<std::string>{"No time column was found: pick one in the mapping below."}));
}

TEST(TrialRead, GridDecimalsAndLimits) {
  TempDir dir;
  std::string text = "time,price,size,side\n";
  // 2500 rows pass the 2000 prices needed before a common step is trusted as the tick.
  for (int i = 0; i < 2500; ++i) {
    text += std::to_string(1'700'000'000'000LL + i) + "," + (i % 2 ? "100.25" : "100.50") + ",1,buy\n";
  }
  auto d = detect_csv_layout(dir.file("grid.csv", text));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->plan.price_decimals, 2);
  // The step of 0.25 is 25 units of 0.01, the unit that two price decimals give.
  EXPECT_EQ(d->plan.tick_units, 25);
  EXPECT_EQ(d->scan.price_step, 250'000'000);
  EXPECT_EQ(d->scan.min_price, 100'250'000'000);

  CsvImportPlan plan = d->plan;
  std::string few = "time,price,size,side\n";
  // Too few prices for a tick. The one repeated price is its own common step and would otherwise
  // set a tick of 10025 units.
  for (int i = 0; i < 1500; ++i) few += std::to_string(1'700'000'000'000LL + i) + ",100.25,1,buy\n";
  auto d2 = detect_csv_layout(dir.file("few.csv", few));
  ASSERT_TRUE(d2);
  EXPECT_EQ(d2->plan.tick_units, 1);

  // Cents read with an exponent count their decimals from the scaled values; so do
  // scaled sizes (a file in satoshis keeps its fractions of a coin).
  plan.price_scale_exp = -2;
  plan.size_scale_exp = -8;
  // The prices are 123.45 and 100.00, whose greatest common step is 0.05, or 50'000'000. The sizes
  // are 0.0015 and 0.00000001, and the second needs all eight decimals.
  const std::string cents =
      dir.file("cents.csv", "time,price,size,side\n1700000000000,12345,150000,buy\n1700000000001,10000,1,sell\n");
  auto s = csv_scan_file(cents, plan);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->price_decimals, 2u);
  EXPECT_EQ(s->price_step, 50'000'000);
  EXPECT_EQ(s->size_decimals, 8u);

  // Refused rows: the first five kept with their physical line numbers.
  std::string bad = "time,price,size,side\n1700000000000,1,1,buy\nx,1,1,buy\n1700000000000,1,1,buy\n\n";
  for (int i = 0; i < 5; ++i) bad += "y,1,1,buy\n";
  auto r = csv_scan_file(dir.file("bad.csv", bad), d->plan);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows_refused, 6u);
  ASSERT_EQ(r->first_errors.size(), 5u);
  EXPECT_EQ(r->first_errors[0].line, 3u);
  EXPECT_EQ(r->first_errors[1].line, 6u);
  EXPECT_EQ(r->first_errors[4].line, 9u);

  std::string many;
  // One row more than the scan reads, so it stops at 200'000 and reports itself incomplete.
  for (int i = 0; i < 200'001; ++i) many += "1,1,1,buy\n";
  CsvImportPlan p = trades_plan();
  p.has_header = false;
  auto full = csv_scan_file(dir.file("many.csv", many), p);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->rows_examined, 200'000u);
  EXPECT_FALSE(full->complete);
  // Takes off the last row, ten bytes with its line end. The file then ends exactly at the limit
  // and must count as complete, with its bytes read to the last one.
  many.resize(many.size() - 10);
  auto exact = csv_scan_file(dir.file("many2.csv", many), p);
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->complete);
  EXPECT_EQ(exact->bytes_read, many.size());
}

TEST(Samples, FirstLinesAndDeterminism) {
  // Returns the line after n line ends, so n = 0 would be the header and the default is the first
  // row.
  auto second_line = [](SampleKind k, uint32_t rows, int n = 1) {
    const std::string t = sample_csv_text(k, rows);
    size_t pos = 0;
    for (int i = 0; i < n; ++i) pos = t.find('\n', pos) + 1;
    return t.substr(pos, t.find('\n', pos) - pos);
  };
  // These exact values pin the generator, the order of the draws and the formatting. A change in
  // any of them shows here, and kind 1 must match kind 0 without its side.
  EXPECT_EQ(second_line(0, 4000), "2026-01-05 14:30:00.608,100.01,6,buy");
  EXPECT_EQ(second_line(1, 4000), "2026-01-05 14:30:00.608,100.01,6");
  EXPECT_EQ(second_line(2, 4000), "2026-01-05 14:30:00.298,100.00,70,100.02,25");
  EXPECT_EQ(second_line(3, 3000), "2026-01-05 14:30:00.000,bid,99.99,108");
  EXPECT_EQ(second_line(3, 3000, 21), "2026-01-05 14:30:00.168,ask,100.01,0");
  EXPECT_EQ(second_line(3, 3000, 22), "2026-01-05 14:30:00.168,bid,100.00,158");
  EXPECT_EQ(second_line(3, 3000, 23), "2026-01-05 14:30:00.168,bid,99.98,128");
  EXPECT_EQ(second_line(4, 240), "2026-01-05 14:30:00.000,100.00,100.00,99.91,99.91,1363");
  EXPECT_EQ(second_line(5, 4000), "2026-01-05 14:30:00.508,100.02,16,B,100.00,24,100.02,78");
  const std::string a = sample_csv_text(0, 4000);
  EXPECT_EQ(a, sample_csv_text(0, 4000));
  // The row count only ends the loop and never feeds a draw, so a short sample is the beginning of
  // a longer one.
  const std::string ten = sample_csv_text(0, 10);
  EXPECT_EQ(a.substr(0, ten.size()), ten);
  const std::string bars = sample_csv_text(4, 240);
  // Bars start at 14:30 and are a minute apart, so the 240th begins 239 minutes later, at 18:29,
  // and none begins at 18:30.
  EXPECT_NE(bars.find("2026-01-05 18:29:00.000,"), std::string::npos);
  EXPECT_EQ(bars.find("2026-01-05 18:30:00.000,"), std::string::npos);
}

}  // namespace
}  // namespace qx::import
