// Importing CSV files into recording days: every event checked against the
// standard-library reference tools/import_ref.py, the day cut, replacement of
// earlier imports, recorded days left alone, cancel, refusals and import.json.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "import/detect.hpp"
#include "import/importer.hpp"
#include "import/sample.hpp"
#include "import/summary.hpp"
#include "import/tests/test_files.hpp"
#include "store/format.hpp"
#include "store/reader.hpp"
#include "store/seal.hpp"
#include "store/writer.hpp"

namespace qx::import {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;

// Returns what the command wrote to standard output. The exit status is dropped, so a command that
// fails shows up only as empty or partial text, and callers have to notice that by comparing or
// searching the result.
std::string run_command(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  // If popen gave no stream the function has already returned an empty string, so pclose is
  // reached only with an open one.
  return out;
}

// An unmapped column becomes JSON null and not a number, because 0 is a real column index:
// ms_trades_plan() has its time in column 0.
core::JsonValue col(const ColumnIndex& c) {
  return c ? core::JsonValue::integer(static_cast<int64_t>(*c)) : core::JsonValue::null();
}

// The plan as the reference reads it.
std::string plan_json(const CsvImportPlan& p) {
  // The object is built by hand, key by key. A plan field that changes how rows are read must be
  // added here too, or the reference would work from a different plan than the importer.
  core::JsonValue v = core::JsonValue::object();
  auto put = [&](const char* k, core::JsonValue x) { v.obj.emplace_back(k, std::move(x)); };
  // The delimiter goes out as a one-character string, so a tab is passed as the character itself
  // and not as a name.
  put("delimiter", core::JsonValue::string(std::string(1, static_cast<char>(p.delimiter))));
  put("has_header", core::JsonValue::boolean(p.has_header));
  put("kind", core::JsonValue::string(std::string(csv_file_kind_name(p.kind))));
  // Names and columns are paired by position: names[i] labels *cols[i]. A new column needs an
  // entry at the same place in both arrays and a higher bound in the loop below, which is a
  // literal 17.
  const char* names[] = {"time",     "event_time", "price",    "size",      "side",     "action",
                         "trade_id", "bid_price",  "bid_size", "ask_price", "ask_size", "open",
                         "high",     "low",        "close",    "volume",    "sequence"};
  // Pointers are held, not copies, so the table reads straight from the plan passed in, which
  // outlives it.
  const ColumnIndex* cols[] = {&p.time,     &p.event_time, &p.price,    &p.size,      &p.side,     &p.action,
                               &p.trade_id, &p.bid_price,  &p.bid_size, &p.ask_price, &p.ask_size, &p.open,
                               &p.high,     &p.low,        &p.close,    &p.volume,    &p.sequence};
  for (size_t i = 0; i < 17; ++i) put(names[i], col(*cols[i]));
  const char* units[] = {"s", "ms", "us", "ns", "text"};
  // The enum value is used directly as an index, so the order of units must follow the order of
  // CsvTimeUnit. A new unit without a string here would read past the array.
  put("time_unit", core::JsonValue::string(units[static_cast<int>(p.time_unit)]));
  put("price_scale_exp", core::JsonValue::integer(p.price_scale_exp));
  put("size_scale_exp", core::JsonValue::integer(p.size_scale_exp));
  put("price_decimals", core::JsonValue::integer(p.price_decimals));
  put("size_decimals", core::JsonValue::integer(p.size_decimals));
  put("tick_units", core::JsonValue::integer(p.tick_units));
  put("side_is_buyer_maker", core::JsonValue::boolean(p.side_is_buyer_maker));
  put("swap_sides", core::JsonValue::boolean(p.swap_sides));
  put("snapshot_rows", core::JsonValue::boolean(p.snapshot_rows));
  return core::json_to_string(v);
}

// Every event of the import's days, in the reference's form.
std::string dump_days(const ImportReport& rep) {
  // Builds one text for the whole import: a "day" line, then one line per stored event with its
  // fields separated by spaces. Comparing a single string covers order, count and values at once.
  std::ostringstream out;
  bool first = true;
  for (const ImportedDay& d : rep.days) {
    // The line break goes in front of each line but the first, so the text ends without one.
    // reference() strips its trailing line breaks to match.
    out << (first ? "" : "\n") << "day " << d.day;
    first = false;
    auto day = store::store_open_day(d.path);
    // EXPECT and not ASSERT: the function returns a string, and a fatal gtest assertion can only
    // be used in a function returning void. The next line skips the day so that the empty result
    // is not dereferenced.
    EXPECT_TRUE(day.has_value()) << d.path;
    if (!day) continue;
    // Rows 0 up to event_rows, the whole day, so an extra event at the end shows as a difference.
    auto cur = store::day_read_event_range(**day, 0, (*day)->event_rows);
    while (auto e = cur->next()) {
      // The int casts matter for the byte-sized fields: a stream prints a char type as a character
      // and not as its number.
      out << "\n"
          << int(e->kind_byte()) << ' ' << int(e->side()) << ' ' << int(e->flags()) << ' ' << e->ts_exch << ' '
          << e->ts_recv << ' ' << e->seq << ' ' << e->price << ' ' << e->qty << ' ' << e->id << ' ' << e->aux;
      // Slot and venue are not part of the dumped text, so the comparison with the reference
      // cannot see them. They are checked here for each event.
      EXPECT_EQ(e->slot(), kImportSlot);
      EXPECT_EQ(e->venue(), 33);
    }
  }
  return out.str();
}

// Gives the text the reference script prints for the same CSV and the same plan. The plan has to
// be the one the import used, after any edits, or the two sides would differ for no fault in the
// importer.
std::string reference(const TempDir& dir, const CsvImportPlan& plan, const std::string& csv) {
  // Written next to the CSV under a fixed name, so a second call with the same TempDir replaces
  // the first plan.
  const std::string pj = dir.file("plan.json", plan_json(plan));
  std::string out = run_command(std::string("/usr/bin/python3 ") + QX_IMPORT_REF + " " + pj + " '" + csv + "'");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Carries the root along with the result, so that a test can look on disk for what a refused
// import left behind, when there is no report with day paths.
struct Imported {
  std::expected<ImportReport, ImportError> result;
  std::string root;
};

// Calls that share a TempDir share the replay root. That is how the tests import over days stored
// earlier; a test that needs a clean start takes a new TempDir.
Imported import_file(const TempDir& dir, const std::string& csv, const CsvImportPlan& plan) {
  // A fresh progress with no cancel request. Tests that look at the counters call
  // import_csv_file() themselves.
  ImportProgress progress;
  const std::string root = dir.path() + "/replay";
  return Imported{import_csv_file(csv, plan, root, progress), root};
}

// A fixture: text, and the plan edits a user makes after detection.
struct Fixture {
  const char* name;
  std::string text;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*edit)(CsvImportPlan&);
  std::vector<std::string> notes;  // detection notes
};

// For fixtures whose detected plan must work as it stands.
void no_edit(CsvImportPlan&) {}

TEST(Importer, FixturesMatchTheReference) {
  // Several fixtures straddle midnight UTC. 1767571200000 ms is 2026-01-05 00:00:00, so the first
  // file has two rows on 20260104 and two on 20260105, and its dump holds two "day" lines.
  const Fixture fixtures[] = {
      // Binance-style dump without a header: epoch ms, price, quantity, buyer-is-maker.
      {"binance_aggtrades.csv",
       "1767571199998,43000.10,0.00120000,true\n1767571199999,43000.11,0.5,false\n1767571200000,43000.09,"
       "1.25000000,True\n1767571200500,43000.10,0.00000001,False\n",
       [](CsvImportPlan& p) {
         // The expected note says all four rows are unreadable, because detection does not take
         // true/false as sides by itself. The edit is what makes the same file importable.
         p.side_is_buyer_maker = true;
         // The smallest size in the file is 0.00000001, which needs eight decimals to be one whole
         // unit.
         p.size_decimals = 8;
       },
       {"The file has no header line. Columns are taken as time, price, size, side; check the mapping below.",
        "4 of the first 4 rows could not be read with this mapping: check the time unit, the delimiter and the "
        "columns."}},
      // RFC 3339 times with a side word and a trade id.
      {"coinbase_trades.csv",
       "time,trade_id,price,size,side\n2026-01-05T23:59:59.900000Z,101,4300.50,0.5,buy\n"
       "2026-01-05T23:59:59.950000Z,102,4300.25,1,SELL\n2026-01-06T00:00:00.001000Z,103,4300.255,2,buy\n",
       no_edit,
       {}},
      // TAB-delimited, CRLF, a byte-order mark and quoted fields, no sides: the tick rule.
      {"tabbed.tsv",
       "\xEF\xBB\xBF"
       "Timestamp\tPrice\tQty\r\n\"1767600000000\"\t\"100.01\"\t3\r\n1767600000100\t100.02\t1\r\n1767600000200\t100."
       "02\t2\r\n1767600000300\t100.00\t4\r\n",
       no_edit,
       {}},
      // Semicolons and month-first dates.
      {"semi.csv", "Date;Last;Volume\n01/05/2026 14:30:00;101.5;7\n01/05/2026 14:30:01;101.25;3\n", no_edit, {}},
      // Vertical bars, quotes with sizes.
      {"quotes.csv",
       "time|bid|bid_size|ask|ask_size\n1767600000|100.00|5|100.02|7\n1767600001|100.00|5|100.02|7\n1767600002|"
       "100.00|5|100.03|7\n1767600003|100.00|0|100.03|9\n",
       no_edit,
       {}},
      // Depth rows with a snapshot grouping.
      {"depth.csv",
       "time,side,price,size\n1767600000000,bid,99.99,10\n1767600000000,ask,100.01,5\n1767600000000,bid,99.98,3\n"
       "1767600000500,bid,99.99,0\n1767600001000,ask,100.02,1.5\n",
       no_edit,
       {}},
      // Depth rows where one time is one whole book, and sizes in satoshis.
      {"depth_snapshots.csv",
       "time,side,price,size\n1767600000000,bid,99.99,100000000\n1767600000000,ask,100.01,150000\n1767600000500,bid,"
       "99.98,300000000\n1767600000500,ask,100.02,1\n1767600001000,bid,99.97,5\n",
       [](CsvImportPlan& p) {
         p.snapshot_rows = true;
         // A file size of 100000000 times 10^-8 is 1. The smallest row, size 1, becomes
         // 0.00000001, so eight decimals are needed to hold it without rounding.
         p.size_scale_exp = -8;
         p.size_decimals = 8;
       },
       {}},
      // Bars crossing midnight UTC.
      {"bars.csv",
       "time,open,high,low,close,volume\n2026-01-05 23:58:00,100,101,99.5,100.5,1363\n2026-01-05 23:59:00,100.5,101,"
       "100,100.25,10\n2026-01-06 00:00:00,100.25,100.5,100,100.5,2\n",
       no_edit,
       {}},
      // Databento-style: receive and event times in ns, integer prices in 1e-9, actions.
      {"dbn_mbp1.csv",
       "ts_recv,ts_event,rtype,publisher_id,instrument_id,action,side,depth,price,size,flags,ts_in_delta,sequence,"
       "bid_px_00,ask_px_00,bid_sz_00,ask_sz_00\n"
       "1767600000000000100,1767600000000000000,1,1,1,A,B,0,4500250000000,3,0,0,11,4500250000000,4500500000000,3,4\n"
       "1767600000000000200,1767600000000000150,1,1,1,T,A,0,4500250000000,1,0,0,12,4500250000000,4500500000000,2,4\n"
       "1767600000000000300,1767600000000000250,1,1,1,F,B,0,4500500000000,2,0,0,13,4500250000000,4500750000000,2,9\n"
       "1767600000000000400,1767600000000000350,1,1,1,R,N,0,,,0,0,14,,,,\n",
       no_edit,
       {}},
  };
  for (const Fixture& f : fixtures) {
    // A new directory for each fixture, so no stored day or plan file carries over to the next.
    TempDir dir;
    const std::string csv = dir.file(f.name, f.text);
    auto d = detect_csv_layout(csv);
    ASSERT_TRUE(d) << f.name << ": " << d.error();
    // Compared before the edit, since the notes describe the plan as detected and not the one that
    // is imported.
    EXPECT_EQ(d->notes, f.notes) << f.name;
    CsvImportPlan plan = d->plan;
    f.edit(plan);
    auto got = import_file(dir, csv, plan);
    ASSERT_TRUE(got.result) << f.name << ": " << import_error_text(got.result.error());
    // Guards the comparison below: with no days the dump is empty, and it would equal the empty
    // output of a script that failed to run.
    EXPECT_FALSE(got.result->days.empty()) << f.name;
    EXPECT_EQ(dump_days(*got.result), reference(dir, plan, csv)) << f.name;
  }
}

TEST(Importer, EverySampleMatchesTheReference) {
  // Indexed by sample kind together with rows, so both arrays must keep the order of the kinds: 1
  // is trades without sides, 2 is quotes, 4 is bars, as the tests further down use them.
  const char* names[] = {"sample_trades_with_side.csv", "sample_trades_no_side.csv",
                         "sample_quotes.csv",           "sample_depth.csv",
                         "sample_bars_1m.csv",          "sample_trades_and_quotes.csv"};
  const uint32_t rows[] = {4000, 4000, 4000, 3000, 240, 4000};
  for (SampleKind k = 0; k < 6; ++k) {
    TempDir dir;
    const std::string csv = dir.file(names[k], sample_csv_text(k, rows[k]));
    auto d = detect_csv_layout(csv);
    ASSERT_TRUE(d) << names[k];
    // The samples must import with no help from the user, so the detected plan is used unedited
    // and no note is accepted.
    EXPECT_TRUE(d->notes.empty()) << names[k];
    auto got = import_file(dir, csv, d->plan);
    ASSERT_TRUE(got.result) << names[k] << ": " << import_error_text(got.result.error());
    EXPECT_EQ(dump_days(*got.result), reference(dir, d->plan, csv)) << names[k];
  }
}

TEST(Importer, DecimalCommasAreRefusedWithANote) {
  TempDir dir;
  const std::string csv =
      dir.file("comma.csv", "time;price;size\n2026-01-05 10:00:00;100,25;1\n2026-01-05 10:00:01;100,5;2\n");
  auto d = detect_csv_layout(csv);
  ASSERT_TRUE(d);
  // With the semicolon as delimiter, "100,25" stays one field. It is then refused as a number
  // instead of being read as 100.25 or 10025.
  EXPECT_EQ(d->plan.delimiter, ';');
  ASSERT_EQ(d->notes.size(), 1u);
  EXPECT_TRUE(d->notes[0].starts_with("2 of the first 2 rows could not be read")) << d->notes[0];
  ASSERT_FALSE(d->scan.first_errors.empty());
  EXPECT_EQ(d->scan.first_errors[0].message, "price \"100,25\" is not a number");
  // The plan is imported in spite of its note: detection only warns, and the refusal has to come
  // from the import itself.
  auto got = import_file(dir, csv, d->plan);
  ASSERT_FALSE(got.result);
  EXPECT_EQ(import_error_text(got.result.error()),
            "none of the 2 rows could be used with this mapping (2 unreadable). Check the time column and unit, the "
            "price column and the delimiter.");
  // Not even the parent folder may exist, so the refusal has to come before anything is created
  // under the root.
  EXPECT_FALSE(fs::exists(got.root + "/imported"));
}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  // With the error code a missing directory gives an empty list instead of an exception. A check
  // that the listing is empty therefore holds both for an empty folder and for one that was not
  // created.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  // directory_iterator gives entries in no fixed order, so they are sorted before tests compare
  // them with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Importer, SamplesNotesSummariesAndReplacement) {
  TempDir dir;
  const std::string csv = dir.file("sample_trades_no_side.csv", sample_csv_text(1, 4000));
  auto d = detect_csv_layout(csv);
  ASSERT_TRUE(d);
  auto first = import_file(dir, csv, d->plan);
  ASSERT_TRUE(first.result) << import_error_text(first.result.error());
  const ImportReport& rep = *first.result;
  ASSERT_EQ(rep.days.size(), 1u);
  // The symbol folder is the file name without its extension, in upper case, and the day folder is
  // the UTC date as yyyymmdd.
  const std::string day = first.root + "/imported/SAMPLE_TRADES_NO_SIDE/20260105";
  EXPECT_EQ(rep.days[0].path, day);
  EXPECT_EQ(rep.notes,
            (std::vector<std::string>{
                "ESTIMATED (tick rule), not exchange-tagged: 4000 of 4000 prints got their buy/sell side from the tick "
                "rule",
                "No book data in this file: the DOM panel stays empty"}));
  auto v = core::json_parse(read_text(day + "/import.json"));
  ASSERT_TRUE(v);
  EXPECT_EQ(core::json_object_get(*v, "complete")->b, true);
  EXPECT_EQ(core::json_object_get(*v, "format")->s, "trades");
  EXPECT_EQ(core::json_object_get(*v, "day_trades")->i, 4000);
  EXPECT_EQ(core::json_object_get(*v, "rows_read")->i, 4000);
  auto summary = read_import_summary(day);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->side_estimated);
  EXPECT_EQ(summary->source, "sample_trades_no_side.csv");
  // The whole listing is compared, so a temporary folder left beside the finished day would fail
  // here.
  EXPECT_EQ(listing(first.root + "/imported/SAMPLE_TRADES_NO_SIDE"), (std::vector<std::string>{"20260105"}));

  // The same file again replaces the day and reports the same.
  const std::string before = dump_days(rep);
  // Both reports point at the same day folder, so the first dump had to be taken before this
  // import; afterwards the old events can no longer be read.
  auto second = import_file(dir, csv, d->plan);
  ASSERT_TRUE(second.result);
  EXPECT_EQ(second.result->events_written, rep.events_written);
  EXPECT_EQ(dump_days(*second.result), before);
  EXPECT_EQ(listing(first.root + "/imported/SAMPLE_TRADES_NO_SIDE"), (std::vector<std::string>{"20260105"}));

  // Bars: the volume per bar is the file's, split over four prints.
  const std::string bars_csv = dir.file("sample_bars_1m.csv", sample_csv_text(4, 240));
  auto bd = detect_csv_layout(bars_csv);
  ASSERT_TRUE(bd);
  auto bars = import_file(dir, bars_csv, bd->plan);
  ASSERT_TRUE(bars.result);
  EXPECT_EQ(bars.result->bars, 240u);
  EXPECT_EQ(bars.result->notes.size(), 2u);
  EXPECT_TRUE(bars.result->notes[0].starts_with("SYNTHETIC from bars"));
  auto bday = store::store_open_day(bars.result->days[0].path);
  ASSERT_TRUE(bday);
  const auto trades = store::day_trade_columns(**bday);
  // 240 bars at four prints each are 960 trades.
  ASSERT_EQ(trades.qty.size(), 960u);
  EXPECT_EQ(trades.qty[0] + trades.qty[1] + trades.qty[2] + trades.qty[3], 1363);
  int64_t total = 0;
  for (int64_t q : trades.qty) total += q;
  int64_t file_total = 0;
  // The sample text is generated again from the same kind and row count, and must come out
  // identical for the totals to agree.
  std::istringstream lines(sample_csv_text(4, 240));
  std::string line;
  // Drops the header line, whose last field "volume" would make std::stoll throw.
  std::getline(lines, line);
  while (std::getline(lines, line)) file_total += std::stoll(line.substr(line.rfind(',') + 1));
  EXPECT_EQ(total, file_total);

  // Quotes: no trade note, each day opens with a snapshot.
  const std::string q_csv = dir.file("sample_quotes.csv", sample_csv_text(2, 4000));
  auto qd = detect_csv_layout(q_csv);
  ASSERT_TRUE(qd);
  auto quotes = import_file(dir, q_csv, qd->plan);
  ASSERT_TRUE(quotes.result);
  EXPECT_EQ(quotes.result->notes, (std::vector<std::string>{"No trade prints in this file: candles, volume, delta, "
                                                            "volume by price and the tape stay empty"}));
  EXPECT_EQ(quotes.result->snapshots, 1u);
}

// A header line, then time in ms, price, size.
CsvImportPlan ms_trades_plan() {
  // Only the layout is set. Callers give the symbol, which decides the folder the days are stored
  // in.
  CsvImportPlan plan;
  plan.time = 0;
  plan.price = 1;
  plan.size = 2;
  plan.has_header = true;
  plan.time_unit = CsvTimeUnit::Milliseconds;
  return plan;
}

TEST(Importer, RefusalsLeaveEarlierDaysAlone) {
  TempDir dir;
  const std::string root = dir.path() + "/replay";
  // A recorded day (header.json, no import.json) for the second day of the file.
  CsvImportPlan plan = ms_trades_plan();
  plan.symbol = "TWO_DAYS";
  plan.source = "two_days.csv";
  const std::string csv =
      dir.file("two_days.csv",
               "time,price,size\n1767571199000,100.00,1\n1767571199500,100.01,2\n1767571200000,100.02,"
               "1\n1767571201000,100.00,1\n");
  auto ok = import_file(dir, csv, plan);
  ASSERT_TRUE(ok.result);
  // The first two rows are 1 s and 0.5 s before midnight UTC and the third is exactly on it, so
  // midnight itself belongs to the new day and each day gets two trades.
  ASSERT_EQ(ok.result->days.size(), 2u);
  EXPECT_EQ(ok.result->days[0].day, 20260104u);
  EXPECT_EQ(ok.result->days[0].day_trades, 2u);
  EXPECT_EQ(ok.result->days[1].day_trades, 2u);
  const std::string day1 = root + "/imported/TWO_DAYS/20260104";
  const std::string day2 = root + "/imported/TWO_DAYS/20260105";
  const std::string old_summary = read_text(day1 + "/import.json");

  // Turn the second day into a recording: the next import must refuse and keep day 1.
  fs::remove(day2 + "/import.json");
  // Hashes each file of the day in sorted order, so two runs give the same text only if file names
  // and contents are all unchanged.
  const std::string sums = "cd '" + day2 + "' && find . -type f | sort | xargs sha256sum";
  const std::string rec_sha = run_command(sums);
  // Shows that the command really listed the day. Without it, two failed runs would both be empty
  // and compare equal.
  ASSERT_NE(rec_sha.find("header.json"), std::string::npos);
  // With another source name, a summary rewritten for day 1 would not pass as the old one.
  plan.source = "other.csv";
  // Day 1 alone could be replaced, as it came from an import. Because day 2 cannot, the whole
  // import is refused and neither day changes.
  auto refused = import_file(dir, csv, plan);
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(import_error_text(refused.result.error()),
            day2 + " already holds a recording that was not imported from a file; it is never overwritten");
  EXPECT_EQ(read_text(day1 + "/import.json"), old_summary);
  EXPECT_EQ(run_command(sums), rec_sha);
  EXPECT_EQ(listing(root + "/imported/TWO_DAYS"), (std::vector<std::string>{"20260104", "20260105"}));

  // A newest-first file is refused, and so is one where nothing is usable.
  fs::remove_all(day2);
  const std::string backwards =
      dir.file("back.csv", "time,price,size\n1767571203000,1,1\n1767571202000,1,1\n1767571201000,1,1\n");
  auto back = import_file(dir, backwards, plan);
  ASSERT_FALSE(back.result);
  EXPECT_EQ(import_error_text(back.result.error()),
            "the times in this file run backwards (2 of 3 rows are earlier than a row before them): sort it oldest "
            "first and import again");
  EXPECT_EQ(read_text(day1 + "/import.json"), old_summary);
  // All times in the backwards file fall on 20260105, whose folder was removed above, so its
  // absence shows that the refused import stored nothing.
  EXPECT_EQ(listing(root + "/imported/TWO_DAYS"), (std::vector<std::string>{"20260104"}));

  // A bar file with one bar out of four going back is imported: a bar counts once.
  CsvImportPlan bars;
  bars.kind = CsvFileKind::Bars;
  bars.time = 0;
  bars.open = 1;
  bars.high = 2;
  bars.low = 3;
  bars.close = 4;
  bars.has_header = true;
  bars.symbol = "BARS_BACK";
  auto some_back =
      import_file(dir, dir.file("bb.csv", "t,o,h,l,c\n600,1,1,1,1\n660,1,1,1,1\n720,1,1,1,1\n650,1,1,1,1\n"), bars);
  ASSERT_TRUE(some_back.result) << import_error_text(some_back.result.error());
  // This counter counts prints: the bar at 650 comes after the one at 720 and gives four late
  // prints. Held against the file's four rows, that 4 would look like a file wholly out of order,
  // so the refusal has to count the bar once.
  EXPECT_EQ(some_back.result->rows_out_of_order, 4u);
}

// Refusals that name what they count: rows in both counts of a newest-first bar file
// (four prints a bar, one row), and a file whose rows give nothing to store.
TEST(Importer, RefusalsCountRowsAndNeedAnEvent) {
  TempDir dir;
  const std::string root = dir.path() + "/replay";
  CsvImportPlan bars;
  bars.kind = CsvFileKind::Bars;
  bars.time = 0;
  bars.open = 1;
  bars.high = 2;
  bars.low = 3;
  bars.close = 4;
  bars.has_header = true;
  bars.symbol = "BARS_NEWEST_FIRST";
  std::string newest_first = "t,o,h,l,c\n";
  // Times run from 960 down to 660. Every bar after the first is earlier than one before it, which
  // gives the 5 of 6 rows in the message.
  for (int k = 6; k > 0; --k) newest_first += std::to_string(600 + 60 * k) + ",1,1,1,1\n";
  auto back = import_file(dir, dir.file("newest_first.csv", newest_first), bars);
  ASSERT_FALSE(back.result);
  EXPECT_EQ(import_error_text(back.result.error()),
            "the times in this file run backwards (5 of 6 rows are earlier than a row before them): sort it oldest "
            "first and import again");

  CsvImportPlan trades = ms_trades_plan();
  trades.symbol = "ZERO_SIZES";
  // Both rows can be read, so this is a different refusal from the one for unreadable rows: the
  // prints are dropped for their zero size and no event remains.
  auto zero = import_file(
      dir, dir.file("zero.csv", "time,price,size\n1767571200000,100.00,0\n1767571200100,100.01,0\n"), trades);
  ASSERT_FALSE(zero.result);
  EXPECT_EQ(import_error_text(zero.result.error()),
            "nothing in this file could be stored: its 2 usable rows gave no trade, quote or book change (2 prints of "
            "size zero were dropped). Check the file type and the size column.");
  EXPECT_TRUE(listing(root + "/imported/ZERO_SIZES").empty());
}

// A bar's four prints add up to its volume; a volume of under four units (or none)
// gives one unit a print and is no rounded size; a volume off the size grid is one.
TEST(Importer, BarVolumesSplitOverTheirFourPrints) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* text;
    // Whether column 5 is mapped as the volume; false leaves the plan without a volume column.
    bool volume;
    // The prints of both bars in stored order, four for each bar.
    std::vector<int64_t> qty;
    uint64_t sizes_rounded;
  };
  // Each print gets a quarter rounded down and the last one also takes the rest: 10 gives 2, 2, 2,
  // 4. A volume of 9.5 is first rounded to 10 and counted as one rounded size, not four.
  const Case cases[] = {
      {"BARS_TEN", "t,o,h,l,c,v\n600,1,2,1,2,10\n660,2,2,1,1,10\n", true, {2, 2, 2, 4, 2, 2, 2, 4}, 0},
      {"BARS_SMALL", "t,o,h,l,c,v\n600,1,2,1,2,2\n660,2,2,1,1,3\n", true, {1, 1, 1, 1, 1, 1, 1, 1}, 0},
      {"BARS_NO_VOLUME", "t,o,h,l,c\n600,1,2,1,2\n660,2,2,1,1\n", false, {1, 1, 1, 1, 1, 1, 1, 1}, 0},
      {"BARS_HALF", "t,o,h,l,c,v\n600,1,2,1,2,9.5\n660,2,2,1,1,8\n", true, {2, 2, 2, 4, 2, 2, 2, 2}, 1},
  };
  for (const Case& c : cases) {
    CsvImportPlan bars;
    bars.kind = CsvFileKind::Bars;
    bars.time = 0;
    bars.open = 1;
    bars.high = 2;
    bars.low = 3;
    bars.close = 4;
    if (c.volume) bars.volume = 5;
    bars.has_header = true;
    // Zero decimals make the size grid whole units, which is what puts 9.5 off it.
    bars.size_decimals = 0;
    // Each case has its own symbol, so cases sharing this TempDir do not replace each other's
    // days.
    bars.symbol = c.name;
    auto got = import_file(dir, dir.file(std::string(c.name) + ".csv", c.text), bars);
    ASSERT_TRUE(got.result) << c.name << ": " << import_error_text(got.result.error());
    EXPECT_EQ(got.result->sizes_rounded, c.sizes_rounded) << c.name;
    std::vector<int64_t> qty;
    for (const ImportedDay& d : got.result->days) {
      auto day = store::store_open_day(d.path);
      ASSERT_TRUE(day.has_value()) << d.path;
      auto cur = store::day_read_event_range(**day, 0, (*day)->event_rows);
      while (auto e = cur->next())
        if (e->kind_byte() == 1) qty.push_back(e->qty);
    }
    EXPECT_EQ(qty, c.qty) << c.name;
  }
}

// A depth file whose sample holds a clear row (no side: it clears the whole book) is
// still detected as depth, and imports its book.
TEST(Importer, DepthFileWithAClearRowIsDepth) {
  TempDir dir;
  const std::string csv = dir.file("book_clear.csv",
                                   "time,action,side,price,size\n"
                                   "1767571200000,set,bid,100.00,5\n"
                                   "1767571200000,set,ask,100.10,3\n"
                                   "1767571200500,clear,,,\n"
                                   "1767571200500,set,bid,100.01,2\n"
                                   "1767571200500,set,ask,100.11,4\n");
  auto d = detect_csv_layout(csv);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->plan.kind, CsvFileKind::Depth);
  d->plan.symbol = "BOOK_CLEAR";
  auto got = import_file(dir, csv, d->plan);
  ASSERT_TRUE(got.result) << import_error_text(got.result.error());
  // The clear row counts as used although its side, price and size are empty: five data rows, none
  // of them bad.
  EXPECT_EQ(got.result->rows_used, 5u);
  EXPECT_EQ(got.result->rows_bad, 0u);
  EXPECT_GT(got.result->events_written, 0u);
  // A real trade file with an empty side field stays a trade file.
  auto trades = detect_csv_layout(
      dir.file("trades_side.csv", "time,price,size,side\n1767571200000,100.00,1,bid\n1767571200001,100.00,1,\n"));
  ASSERT_TRUE(trades);
  // An empty side alone must not turn a file into depth. This one has no action column that would
  // mark the row as a clear.
  EXPECT_EQ(trades->plan.kind, CsvFileKind::Trades);
}

TEST(Importer, CancelAndEmptyFiles) {
  TempDir dir;
  const std::string root = dir.path() + "/replay";
  CsvImportPlan plan = ms_trades_plan();
  plan.symbol = "CANCEL";
  std::string many = "time,price,size\n";
  for (int i = 0; i < 20000; ++i) many += std::to_string(1767571100000LL + i) + ",100,1\n";
  ImportProgress progress;
  // Set before the import starts, so the row count below shows how far it reads before it notices.
  progress.cancel = true;
  auto cancelled = import_csv_file(dir.file("many.csv", many), plan, root, progress);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(import_error_text(cancelled.error()), "cancelled");
  // The flag is looked at once per batch of 8192 records, so one batch of the 20000 rows is read
  // before the import stops.
  EXPECT_EQ(progress.rows.load(), 8192u);
  EXPECT_TRUE(listing(root + "/imported/CANCEL").empty());

  ImportProgress p2;
  auto header_only = import_csv_file(dir.file("h.csv", "time,price,size\n"), plan, root, p2);
  // A file with only a header succeeds with no days, unlike a file whose rows yield nothing, which
  // is refused.
  ASSERT_TRUE(header_only);
  EXPECT_TRUE(header_only->days.empty());
  EXPECT_EQ(header_only->notes.size(), 2u);
  EXPECT_EQ(p2.phase.load(), 2);
  // "time,price,size" and its line break are 16 bytes, and the header counts as read even though
  // no row follows.
  EXPECT_EQ(p2.total_bytes.load(), 16u);
  EXPECT_EQ(p2.bytes_read.load(), 16u);
  EXPECT_EQ(p2.rows.load(), 0u);

  // The refused count in the progress stays at its last batch of 8192 records;
  // the report carries the total.
  std::string some_bad = "time,price,size\nbad,100,1\nbad,100,1\n";
  // Two bad rows and 8190 good ones fill the first batch exactly. The three bad rows added next
  // fall into a second, partial batch, so the progress stays at 2 while the report says 5.
  for (int i = 0; i < 8190; ++i) some_bad += std::to_string(1767571100000LL + i) + ",100,1\n";
  some_bad += "bad,100,1\nbad,100,1\nbad,100,1\n";
  plan.symbol = "SOMEBAD";
  ImportProgress p3;
  auto partly = import_csv_file(dir.file("some_bad.csv", some_bad), plan, root, p3);
  ASSERT_TRUE(partly) << import_error_text(partly.error());
  EXPECT_EQ(partly->rows_bad, 5u);
  EXPECT_EQ(p3.bad_rows.load(), 2u);
  // The row count, unlike the refused count, does take in the last partial batch: 8192 + 3.
  EXPECT_EQ(p3.rows.load(), 8195u);

  auto missing = import_csv_file(dir.path() + "/nope.csv", plan, root, p2);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(import_error_text(missing.error()).starts_with("file error: "));
}

TEST(Importer, InstrumentFromThePlan) {
  TempDir dir;
  CsvImportPlan plan = ms_trades_plan();
  // 30 ASCII bytes and a two-byte character: the cut at 31 bytes falls inside it.
  plan.symbol = std::string(30, 'A') + "\xC3\xA9";
  // Out-of-range values are brought into range and do not refuse the import: a tick of 0 is stored
  // as 1, and 12 price decimals as 9.
  plan.tick_units = 0;
  plan.price_decimals = 12;
  plan.size_decimals = 3;
  plan.session_hours = SessionHours::UsStocks;
  auto got = import_file(dir, dir.file("i.csv", "time,price,size\n1767571200000,1.5,0.25\n"), plan);
  ASSERT_TRUE(got.result) << import_error_text(got.result.error());
  auto day = store::store_open_day(got.result->days[0].path);
  ASSERT_TRUE(day);
  const core::Instrument& inst = (*day)->header.instrument;
  // The symbol is 32 bytes long. Cutting at 31 would leave half of the last character, so that
  // character is dropped whole and 30 bytes remain.
  EXPECT_EQ(inst.symbol.view(), std::string(30, 'A'));
  EXPECT_EQ(inst.tick_units, 1);
  EXPECT_EQ(inst.price_exp, 9);
  EXPECT_EQ(inst.qty_exp, 3);
  EXPECT_EQ(inst.id, 1u);
  EXPECT_EQ(inst.venue, core::VenueCode::Imported);
  // 570 and 960 are 09:30 and 16:00 in minutes after midnight, the regular US stock hours in New
  // York time.
  EXPECT_EQ(inst.session, (core::SessionSpec{core::ZoneKind::NewYork, 0, 570, 960, 0x1F}));
}

TEST(ImportSummaryFile, ReadingRules) {
  TempDir dir;
  struct Case {
    const char* text;
    bool some;
    size_t notes;
    bool estimated;
  };
  // A note that is not a string is skipped without losing the rest, so three entries give two
  // notes. Text after the object, a missing source and format, or a source that is not a string
  // makes the whole summary unreadable.
  const Case cases[] = {
      {R"({"source":"a.csv","format":"trades","notes":["x",1,"y"],"side_estimated":true})", true, 2, true},
      {R"({"source":"a.csv","format":"trades"})", true, 0, false},
      {R"({"source":"a.csv","format":"trades"},)", false, 0, false},
      {R"({"source":"a.csv","format":"trades"} {})", false, 0, false},
      {R"({"tool":"qx-import","complete":false})", false, 0, false},
      {R"({"source":1,"format":"trades"})", false, 0, false},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same import.json, so the reader sees only the current text.
    dir.file("import.json", c.text);
    auto s = read_import_summary(dir.path());
    ASSERT_EQ(s.has_value(), c.some) << c.text;
    if (!s) continue;
    EXPECT_EQ(s->notes.size(), c.notes);
    EXPECT_EQ(s->side_estimated, c.estimated);
  }
  fs::remove(dir.path() + "/import.json");
  EXPECT_FALSE(read_import_summary(dir.path()));
  // The marker is the same text as the fifth case above, so a day whose import did not finish has
  // no readable summary.
  EXPECT_EQ(import_marker_text(), R"({"tool":"qx-import","complete":false})");
}

}  // namespace
}  // namespace qx::import
