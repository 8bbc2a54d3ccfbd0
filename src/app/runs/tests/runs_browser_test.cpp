// The runs browser without a window: filter and order against a Python
// reference, run.json edits, the delete guard, compare, and the exports read
// back by Python's own readers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "app/runs/runs_browser.hpp"
#include "app/runs/tests/test_util.hpp"
#include "core/json.hpp"

namespace qx::app {
namespace {

using test::read_file;
using test::TempDir;
namespace fs = std::filesystem;

std::string bits_hex(double v) {
  unsigned char b[8];
  std::memcpy(b, &v, 8);
  char out[17];
  for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02x", b[i]);
  return out;
}

// Runs a script from the test data and returns what it printed, with the exit status in status.
// args goes into the command line as it stands, several arguments parted by spaces.
std::string python(const std::string& script, const std::string& args, int& status) {
  return test::run_command("python3 " + test::data_path(script) + " " + args, status);
}

// The listed rows of many queries against the reference, over rows in random order or
// held newest first as the scan gives them.
void check_filter_and_order(bool newest_first) {
  // A fixed seed lets a failing query be repeated on the same rows.
  std::mt19937_64 rng(20261229);
  // Pairs that differ in case alone, in and beyond ASCII, make the search fold case as Python does
  // and make text ordering choose between near equals.
  const char* pieces[] = {"trend", "Trend", "BTC", "btc",   "Äpfel", "äpfel", "ÉTÉ",
                          "Жук",   "mean",  "rev", "alpha", "Alpha", "ß",     "x"};
  auto word = [&] { return std::string(pieces[rng() % std::size(pieces)]); };
  // Values that break a plain less-than sort: NaN of either sign compares false with everything,
  // and the two zeros are equal though their bits differ.
  const double numbers[] = {0.0, -0.0, 1.5, -1.5, 2.25, NAN, -NAN, INFINITY, -INFINITY, 1e-300, 100.0};
  RunsBrowserState s;
  core::JsonValue rows = core::JsonValue::array();
  for (int i = 0; i < 2000; ++i) {
    RunListRow r;
    r.folder = "/runs/r" + std::to_string(i);
    r.strategy = word() + (rng() % 2 ? " " + word() : "");
    r.symbol = word();
    r.note = rng() % 3 ? "" : word() + " " + word();
    if (rng() % 2) r.tags = {word()};
    if (rng() % 4 == 0) r.tags.push_back(word());
    // Few distinct stamps: ties fall to the stable order.
    r.timestamp = rng() % 50 == 0 ? "" : "2026-01-0" + std::to_string(1 + rng() % 5) + "T10:00:00Z";
    r.net_profit = numbers[rng() % std::size(numbers)];
    r.max_drawdown = numbers[rng() % std::size(numbers)];
    // About a third of the rows have no profit factor; they go to the reference as null, which is
    // not the same as a NaN factor.
    if (rng() % 3) r.profit_factor = numbers[rng() % std::size(numbers)];
    r.trades = uint32_t(rng() % 4);
    r.starred = rng() % 3 == 0;
    core::JsonValue j = core::JsonValue::object();
    j.obj.emplace_back("strategy", core::JsonValue::string(r.strategy));
    j.obj.emplace_back("symbol", core::JsonValue::string(r.symbol));
    j.obj.emplace_back("note", core::JsonValue::string(r.note));
    core::JsonValue tags = core::JsonValue::array();
    for (const std::string& t : r.tags) tags.arr.push_back(core::JsonValue::string(t));
    j.obj.emplace_back("tags", std::move(tags));
    j.obj.emplace_back("timestamp", core::JsonValue::string(r.timestamp));
    j.obj.emplace_back("net", core::JsonValue::string(bits_hex(r.net_profit)));
    j.obj.emplace_back("drawdown", core::JsonValue::string(bits_hex(r.max_drawdown)));
    j.obj.emplace_back("pf",
                       r.profit_factor ? core::JsonValue::string(bits_hex(*r.profit_factor)) : core::JsonValue::null());
    j.obj.emplace_back("trades", core::JsonValue::integer(r.trades));
    j.obj.emplace_back("starred", core::JsonValue::boolean(r.starred));
    rows.arr.push_back(std::move(j));
    // The row is moved away last, since the JSON twin above is built from its fields. Both lists
    // must stay in step because the answers are compared as row positions.
    s.rows.push_back(std::move(r));
  }
  // An index list is sorted instead of the rows, so one order can be applied to the rows and to
  // their JSON twins alike. Sorting the two separately could place tied rows differently.
  if (newest_first) {
    std::vector<size_t> order(s.rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return saved_run_before(s.rows[a], s.rows[b]); });
    std::vector<RunListRow> sorted_rows;
    core::JsonValue sorted_json = core::JsonValue::array();
    for (size_t i : order) {
      sorted_rows.push_back(s.rows[i]);
      sorted_json.arr.push_back(rows.arr[i]);
    }
    s.rows = std::move(sorted_rows);
    rows = std::move(sorted_json);
  }
  struct Query {
    std::string search;
    bool starred_only;
  };
  // The searches cover nothing, blanks alone, two words, letters beyond ASCII, the wide space
  // U+3000 between words, and a text that matches no row. With 9 keys and 2 directions they make 8
  // * 9 * 2 = 144 answers.
  const Query queries[] = {
      {"", false},    {"  ", true},  {"TREND btc", false},      {"äpfel", false}, {"ÄPFEL\u3000x", true},
      {"жук", false}, {"\n", false}, {"nothing-matches", false}};
  core::JsonValue qs = core::JsonValue::array();
  std::vector<std::string> ours;
  for (const Query& q : queries)
    for (uint8_t key = 0; key < 9; ++key)
      for (bool asc : {false, true}) {
        // The one state is reused for the whole loop, so each field that listed_runs depends on
        // here is set again for every combination.
        s.search = q.search;
        s.starred_only = q.starred_only;
        s.sort_key = RunSortKey(key);
        s.sort_ascending = asc;
        std::string line;
        // listed_runs gives positions in s.rows, best compared as one line of numbers; a query
        // without hits gives an empty line.
        for (size_t i : listed_runs(s)) line += (line.empty() ? "" : " ") + std::to_string(i);
        ours.push_back(line);
        core::JsonValue j = core::JsonValue::object();
        j.obj.emplace_back("search", core::JsonValue::string(q.search));
        j.obj.emplace_back("starred_only", core::JsonValue::boolean(q.starred_only));
        j.obj.emplace_back("key", core::JsonValue::integer(key));
        j.obj.emplace_back("ascending", core::JsonValue::boolean(asc));
        qs.arr.push_back(std::move(j));
      }
  core::JsonValue doc = core::JsonValue::object();
  doc.obj.emplace_back("rows", std::move(rows));
  doc.obj.emplace_back("queries", std::move(qs));
  // The two passes use different folder names, so their input files stay apart.
  TempDir dir(newest_first ? "runs_order_sorted" : "runs_order");
  test::write_file(dir.path("in.json"), core::json_to_string(doc));
  int status = 0;
  const std::string out = python("runs_order_reference.py", dir.path("in.json"), status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> theirs;
  size_t pos = 0;
  // Splits the output at newlines and keeps empty lines, because an empty line is the answer of a
  // query that lists nothing. Dropping it would shift the later answers.
  while (pos < out.size()) {
    const size_t end = out.find('\n', pos);
    theirs.push_back(out.substr(pos, end - pos));
    pos = end + 1;
  }
  ASSERT_EQ(theirs.size(), ours.size());
  // The position tells the query: i / 18 is the search, i % 18 / 2 the key, and an odd i means
  // ascending. Query 39 is therefore search 2, TREND btc, with key 1 ascending.
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << "query " << i;
}

// Both passes start from the same seed, so they differ in the order in which the rows are held,
// and that order settles ties.
TEST(RunsBrowser, FilterAndOrderAgreeWithTheReference) {
  check_filter_and_order(false);
  check_filter_and_order(true);
}

TEST(RunsBrowser, HeaderClicksTagsTimesAndDosStamps) {
  // A fresh state sorts by date, newest first. A click on another column picks its own starting
  // direction, descending for Net and ascending for Strategy, and a second click on the same
  // column turns it round. The arrow belongs to the sorted column, so Net loses it once Strategy
  // is chosen.
  RunsBrowserState s;
  EXPECT_EQ(sort_header_title(s, "Date", RunSortKey::Date), "Date v");
  sort_header_click(s, RunSortKey::Net);
  EXPECT_EQ(sort_header_title(s, "Net", RunSortKey::Net), "Net v");
  sort_header_click(s, RunSortKey::Net);
  EXPECT_EQ(sort_header_title(s, "Net", RunSortKey::Net), "Net ^");
  sort_header_click(s, RunSortKey::Strategy);
  EXPECT_TRUE(s.sort_ascending);
  EXPECT_EQ(sort_header_title(s, "Net", RunSortKey::Net), "Net");
  sort_header_click(s, RunSortKey::Strategy);
  EXPECT_FALSE(s.sort_ascending);

  struct Tags {
    const char* text;
    std::vector<std::string> tags;
  };
  // Commas and white space, U+3000 included, both separate tags, and empty pieces vanish. A repeat
  // is dropped and the first place kept, so the first case gives a, b, c; case matters, so A and a
  // are two tags.
  for (const Tags& c :
       {Tags{"a, b  a,,c", {"a", "b", "c"}}, {"A a", {"A", "a"}}, {"", {}}, {" \t ", {}}, {"x\u3000y", {"x", "y"}}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_tags(c.text), c.tags);
  }
  struct Time {
    const char* text;
    const char* shown;
  };
  // A full stamp is cut after the minutes and its T becomes a blank; a text too short for that
  // comes back unchanged.
  for (const Time& c :
       {Time{"2025-03-07T14:05:09.000000000Z", "2025-03-07 14:05"}, {"2025-03-07", "2025-03-07"}, {"", ""}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(short_run_time(c.text), c.shown);
  }
  EXPECT_EQ(format_utc_datetime(0), "1970-01-01 00:00:00");
  // Times before 1970 round down to the second, so -1 ns belongs to the last second of 1969 and
  // not to second 0.
  EXPECT_EQ(format_utc_datetime(-1), "1969-12-31 23:59:59");
  EXPECT_EQ(format_utc_datetime(951782400'000000000), "2000-02-29 00:00:00");
  EXPECT_EQ(format_utc_datetime(4102444799'999999999), "2099-12-31 23:59:59");
  struct Dos {
    const char* text;
    uint16_t date, time;
  };
  // The date packs year - 1980, month and day, the time packs hours, minutes and half seconds:
  // 2024 gives 44 and second 7 gives 3. Seven bits of year end at 1980 + 127 = 2107. A stamp
  // outside the range, malformed or without seconds becomes 33 and 0, which is 1980-01-01 at
  // midnight, as 33 = (1 << 5) | 1.
  for (const Dos& c : {Dos{"2024-01-05 09:30:07", (44 << 9) | (1 << 5) | 5, (9 << 11) | (30 << 5) | 3},
                       {"2024-01-05 09:30", 33, 0},
                       {"1979-12-31T23:59:59", 33, 0},
                       {"2108-01-01T00:00:00", 33, 0},
                       {"2107-12-31T23:59:58", (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
                       {"2024-13-01T00:00:00", 33, 0},
                       {"2024-01-01T24:00:00", 33, 0}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dos_date_time(c.text), std::make_pair(c.date, c.time));
  }
}

// The trades list: the header, a line column by column, and widths that are minimums (a long side
// or a number of hundreds of digits pushes the rest right and nothing is cut).
TEST(RunsBrowser, TradeLinesKeepEveryColumnWhateverItsLength) {
  EXPECT_EQ(trade_header_text(),
            "   # side  entry               exit                      size     entry px      exit px          P&L  "
            "     fees");
  // The exit at -1 ns and the P&L of -0.004 are edge values: the first prints as the last second
  // of 1969, the second rounds to zero but keeps its minus.
  TradeRow t{"long", 7, 0, -1, 0.25, 100.5, 101, -0.004, 0.5, 0, 0};
  EXPECT_EQ(trade_line_text(t),
            "   7 long  1970-01-01 00:00:00 1969-12-31 23:59:59       0.25        100.5          101        -0.00  "
            "     0.50");
  t.side = std::string(600, 's');
  t.size = 1e300;
  // The double nearest to 1e300 is not exactly that power of ten. The text expected is a 1 with
  // 300 zeros, so the shortest digits are shown and padded, not the exact binary value.
  const std::string big = "1" + std::string(300, '0');
  const std::string line = trade_line_text(t);
  EXPECT_EQ(line, "   7 " + t.side + " 1970-01-01 00:00:00 1969-12-31 23:59:59 " + big +
                      "        100.5          101        -0.00       0.50");
}

// A saved run folder under `runs`, written by the program's own writer.
std::string write_run(const fs::path& runs, const std::string& strategy, const std::string& stamp,
                      std::vector<RunInput> inputs = {}, std::string source_hash = "0123456789abcdef") {
  RunFolderData d;
  d.strategy = strategy;
  d.strategy_file = "/s/" + strategy + ".vantle";
  d.timestamp = stamp;
  d.source_hash_text = std::move(source_hash);
  d.fingerprint_text = "0123456789abcdef";
  d.run_hash = "feedfacefeedface";
  d.symbol = "BTC-USD";
  d.instrument = "coinbase:BTC-USD";
  d.inputs = std::move(inputs);
  d.report.json = core::JsonValue::object();
  // The summary holds no profit factor; the compare test relies on that for its row without two
  // values.
  core::JsonValue summary = core::JsonValue::object();
  summary.obj.emplace_back("net_profit", core::JsonValue::floating(12.5));
  summary.obj.emplace_back("trades", core::JsonValue::integer(2));
  d.report.json.obj.emplace_back("summary", std::move(summary));
  d.report.trades = {RunTrade{1, 1, 1, 1'000'000'000, 2'000'000'000, 10, 100.5, 101, 5'000'000, 10'000, 0, 0},
                     RunTrade{2, 1, 2, 3'000'000'000, 4'000'000'000, 10, 101.0, 100, -4'000, 10'000, 0, 0}};
  // The journal lines carry markup characters, so an HTML export has something to escape.
  d.journal = {"line <one>", "line & two"};
  d.sync = false;
  auto p = run_folder_write(runs.string(), d);
  EXPECT_TRUE(p.has_value()) << (p ? "" : runs_error_text(p.error()));
  // A failed write is reported above and gives an empty path, so the calling test goes on and
  // fails at its own checks.
  return p ? *p : "";
}

TEST(RunsBrowser, EditsKeepTheMemberOrderAndFailuresAreReported) {
  TempDir dir("runs_edit");
  const fs::path runs = dir.dir / "runs";
  const std::string run = write_run(runs, "Alpha", "2026-01-02T10:00:00.000000000Z");
  // Read before the edits, as the actions below rewrite the file in place.
  const std::string before = read_file(fs::path(run) / "run.json");
  RunsBrowserState s;
  std::vector<RunsBrowserEvent> events;
  std::vector<RunRowAction> actions = {{RunActionKind::SetStar, 1, run, {}},
                                       {RunActionKind::SetNote, 0, run, "  my note \u3000"},
                                       {RunActionKind::SetTags, 0, run, "b, a b"}};
  // Runs the actions in order and empties the list. Star, note and tag edits add an event when
  // they fail and stay silent otherwise, so no events means all three were saved.
  apply_run_actions(s, actions, runs.string(), events);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(actions.empty());
  EXPECT_TRUE(s.reload_requested);
  EXPECT_FALSE(fs::exists(fs::path(run) / "run.json.tmp"));
  // Python reads both versions with their member order.
  const std::string script = dir.path("order.py");
  // Reading objects as lists of pairs keeps the member order, which the first printed value
  // compares at the top level. The rest shows the edited members as Python reads them.
  test::write_file(script,
                   "import json,sys\n"
                   "a=json.load(open(sys.argv[1]),object_pairs_hook=list)\n"
                   "b=json.load(open(sys.argv[2]),object_pairs_hook=list)\n"
                   "print([k for k,_ in a]==[k for k,_ in b], dict(b)['starred'], repr(dict(b)['note']),"
                   " dict(b)['tags'])\n");
  test::write_file(dir.path("before.json"), before);
  int status = 0;
  const std::string out =
      test::run_command("python3 " + script + " " + dir.path("before.json") + " " + run + "/run.json", status);
  // The note lost its outer blanks, the U+3000 among them, and the second b in the tags was
  // dropped.
  EXPECT_EQ(out, "True True 'my note' ['b', 'a']\n");
  // Clearing a note keeps the member.
  actions = {{RunActionKind::SetNote, 0, run, "   "}};
  apply_run_actions(s, actions, runs.string(), events);
  EXPECT_EQ(run_list_row_from_json(run, *run_json_read(run)).note, "");
  // A run.json removed by hand: reported, and the rows still reload.
  fs::remove(fs::path(run) / "run.json");
  // Lowered first, so the check at the end shows that the failing edit raises it too.
  s.reload_requested = false;
  actions = {{RunActionKind::SetStar, 0, run, {}}, {RunActionKind::Open, 0, run, {}}};
  apply_run_actions(s, actions, runs.string(), events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::get<RunsBrowserMessage>(events[0]).text.starts_with("Could not save the star: "));
  EXPECT_TRUE(std::get<RunsBrowserMessage>(events[1]).text.starts_with("Could not open the run: "));
  EXPECT_TRUE(s.reload_requested);
}

TEST(RunsBrowser, DeleteRemovesOnlyASavedRunDirectlyUnderTheRunsFolder) {
  TempDir dir("runs_delete");
  const fs::path runs = dir.dir / "runs";
  const std::string good = write_run(runs, "Good", "2026-01-02T10:00:00.000000000Z");
  // A genuine saved run in the wrong place, so a refusal can come from its location alone.
  const std::string outside = write_run(dir.dir / "elsewhere", "Out", "2026-01-02T10:00:00.000000000Z");
  fs::create_directories(runs / "plain");
  // The link lies directly under the runs folder but leads to the run outside, so a guard that
  // looked at the path text alone would accept it.
  fs::create_directory_symlink(outside, runs / "link");
  const std::string refused = "refusing to delete: not a saved run directly under the runs folder";
  // Every candidate breaks one part of the rule: the parent, a link leading out, a folder without
  // a saved run, a run elsewhere, the runs folder itself, and a name that does not exist. All get
  // the same text.
  for (const std::string& f : {(runs / "..").string(), (runs / "link").string(), (runs / "plain").string(), outside,
                               runs.string(), (runs / "missing").string()}) {
    SCOPED_TRACE(f);
    const auto done = delete_saved_run(runs.string(), f);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), refused);
  }
  EXPECT_TRUE(fs::exists(fs::path(outside) / "run.json"));
  EXPECT_TRUE(fs::exists(runs / "plain"));
  // Named through a parent step, judged by its real place.
  RunsBrowserState s;
  s.delete_pending = good;
  std::vector<RunsBrowserEvent> events;
  // The first path goes through plain and back up to the good run, so it must be accepted after
  // resolving; the second must be refused. Both are in one batch to show that the refusal is
  // reported without undoing the deletion.
  std::vector<RunRowAction> actions = {
      {RunActionKind::Delete, 0, (runs / "plain" / ".." / fs::path(good).filename()).string(), {}},
      {RunActionKind::Delete, 0, outside, {}}};
  apply_run_actions(s, actions, runs.string(), events);
  EXPECT_FALSE(fs::exists(good));
  EXPECT_TRUE(fs::exists(outside));
  // The pending confirmation named the deleted run and must not outlive it.
  EXPECT_FALSE(s.delete_pending);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<RunsBrowserMessage>(events[0]).text, "Could not delete: " + refused);
}

TEST(RunsBrowser, TicksAndTheCompareOfTwoRuns) {
  TempDir dir("runs_compare");
  const fs::path runs = dir.dir / "runs";
  const std::string a = write_run(runs, "A", "2026-01-02T10:00:00.000000000Z",
                                  {{"fast", "9", 9}, {"slow", "21", 21}, {"mode", "x", 1}}, "");
  // fast has the text 9 in both runs but the number 9.5 here, slow is missing and extra is new.
  const std::string b =
      write_run(runs, "B", "2026-01-03T11:30:00.000000000Z", {{"fast", "9", 9.5}, {"mode", "y", 1}, {"extra", "1", 1}});
  const std::string c = write_run(runs, "C", "2026-01-04T10:00:00.000000000Z");
  RunsBrowserState s;
  set_compare_tick(s, a, true);
  set_compare_tick(s, b, true);
  build_run_compare(s);
  ASSERT_TRUE(s.compare);
  const RunCompare& cmp = *s.compare;
  EXPECT_EQ(cmp.label_a, "A 2026-01-02 10:00");
  EXPECT_EQ(cmp.label_b, "B 2026-01-03 11:30");
  EXPECT_FALSE(cmp.same_version);  // A has no source hash
  // The order is that of the first run's inputs, then those found in the second alone. fast is
  // listed though both texts read 9, and a missing side is nullopt, not an empty text.
  EXPECT_EQ(cmp.inputs,
            (std::vector<InputDiff>{
                {"fast", "9", "9"}, {"slow", "21", std::nullopt}, {"mode", "x", "y"}, {"extra", std::nullopt, "1"}}));
  // Checked with ASSERT because the rows are indexed below. Both runs have 2 trades, hence the
  // difference of 0.
  ASSERT_EQ(cmp.rows.size(), 5u);
  EXPECT_STREQ(cmp.rows[1].label, "Trades");
  EXPECT_DOUBLE_EQ(cmp.rows[1].difference, 0);
  EXPECT_FALSE(cmp.rows[2].both);  // no profit factor
  // A third tick drops the first; the compare stays until built again.
  set_compare_tick(s, c, true);
  EXPECT_EQ(s.ticked, (std::vector<std::string>{b, c}));
  EXPECT_TRUE(s.compare);
  set_compare_tick(s, (fs::path(c) / ".").string(), false);  // the same folder spelt otherwise
  EXPECT_EQ(s.ticked, (std::vector<std::string>{b}));
  // With one tick left there is no pair to compare, so the comparison goes at once, unlike after
  // the third tick above.
  EXPECT_FALSE(s.compare);
  // Both ticked runs unreadable, each its own way: the first one's error is reported.
  set_compare_tick(s, c, true);
  // One folder is gone and the other has broken JSON, so the two loads fail with different texts.
  // The ASSERT below makes sure of it; with equal texts the test could not tell which error was
  // reported.
  fs::remove_all(b);
  test::write_file(fs::path(c) / "run.json", "{not json");
  const std::string b_error = runs_error_text(run_detail_load(b).error());
  ASSERT_NE(b_error, runs_error_text(run_detail_load(c).error()));
  // A comparison is put in place by hand, since the earlier one was cleared; otherwise its
  // survival of the failed build could not be seen.
  s.compare = run_compare_of(*run_detail_load(a), *run_detail_load(a));
  build_run_compare(s);
  EXPECT_EQ(s.status, "Could not read both runs: " + b_error);
  EXPECT_TRUE(s.compare) << "the compare on show stays";
}

// The compare's differences carry one sign each, a negative zero's minus included: a
// run.json edited to a net profit of -0.0 against a run at 0 reads "-0.00", never "+-0.00".
TEST(RunsBrowser, CompareDifferencesCarryOneSign) {
  // The sign is the number's own even when the digits round to zero: -0.001 and -0.0 both give
  // -0.00, while 0 and 0.004 give +0.00.
  const std::pair<double, const char*> cases[] = {{2, "+2.00"},      {-0.5, "-0.50"}, {0, "+0.00"},
                                                  {-0.001, "-0.00"}, {-0.0, "-0.00"}, {0.004, "+0.00"}};
  for (const auto& [v, want] : cases) EXPECT_EQ(compare_difference_text(v), want) << v;
  TempDir dir("runs_compare_zero");
  const fs::path runs = dir.dir / "runs";
  const std::string a = write_run(runs, "A", "2026-01-02T10:00:00.000000000Z");
  const std::string b = write_run(runs, "B", "2026-01-03T11:30:00.000000000Z");
  // The order matters: the second run minus the first is -0.0 - 0.0 = -0.0, whereas the other way
  // round 0.0 - -0.0 would be +0.0 and lose the minus.
  for (const auto& [folder, net] : {std::pair{a, 0.0}, std::pair{b, -0.0}}) {
    core::JsonValue summary = core::JsonValue::object();
    summary.obj.emplace_back("net_profit", core::JsonValue::floating(net));
    summary.obj.emplace_back("trades", core::JsonValue::integer(2));
    // The edit replaces the whole summary member, so the trade count is written again along with
    // the profit.
    ASSERT_TRUE(edit_run_json(folder, "summary", std::move(summary)));
  }
  RunsBrowserState s;
  set_compare_tick(s, a, true);
  set_compare_tick(s, b, true);
  build_run_compare(s);
  ASSERT_TRUE(s.compare);
  ASSERT_TRUE(s.compare->rows[0].both);
  EXPECT_EQ(compare_difference_text(s.compare->rows[0].difference), "-0.00");
}

// A run deleted outside the window: the rescan drops its tick, closes its detail view and
// clears a comparison that no longer has two runs.
TEST(RunsBrowser, ARescanForgetsRunsThatAreGone) {
  TempDir dir("runs_rescan");
  const fs::path runs = dir.dir / "runs";
  const std::string a = write_run(runs, "A", "2026-01-02T10:00:00.000000000Z");
  const std::string b = write_run(runs, "B", "2026-01-03T11:30:00.000000000Z");
  const std::string c = write_run(runs, "C", "2026-01-04T10:00:00.000000000Z");
  RunsBrowserState s;
  ASSERT_TRUE(runs_browser_refresh(s, false, runs.string(), 1));
  ASSERT_EQ(s.rows.size(), 3u);
  set_compare_tick(s, a, true);
  // This tick keeps its own spelling in the list, while the scanned rows name the folder plainly.
  // The rescan must match them by place and not by text, or it would drop a run that still exists.
  set_compare_tick(s, (fs::path(b) / ".").string(), true);  // the same folder spelt otherwise
  build_run_compare(s);
  ASSERT_TRUE(s.compare);
  // The detail view shows c, which is not ticked, so closing the view and clearing the comparison
  // are tested apart.
  s.detail = *run_detail_load(c);
  // Nothing gone: everything stays.
  ASSERT_TRUE(runs_browser_refresh(s, true, runs.string(), 2));
  EXPECT_EQ(s.ticked.size(), 2u);
  EXPECT_TRUE(s.compare);
  EXPECT_TRUE(s.detail);
  // Losing a leaves one ticked run, which ends the comparison; losing c closes the detail view.
  fs::remove_all(a);
  fs::remove_all(c);
  ASSERT_TRUE(runs_browser_refresh(s, true, runs.string(), 3));
  EXPECT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(s.ticked, (std::vector<std::string>{(fs::path(b) / ".").string()}));
  EXPECT_FALSE(s.compare) << "one ticked run left: no comparison";
  EXPECT_FALSE(s.detail) << "its run is gone";
}

TEST(RunsBrowser, ExportsReadBackByPythonsReaders) {
  TempDir dir("runs_export");
  const fs::path runs = dir.dir / "runs";
  const std::string run = write_run(runs, "Cross \"Q\" & <b>", "2024-01-05T09:30:07.000000000Z");
  // Holds the characters that HTML treats specially, with both kinds of quote, as the note that
  // the exports must carry unharmed.
  const std::string probe = "a<b & \"c\" 'd' >";
  ASSERT_TRUE(edit_run_json(run, "note", core::JsonValue::string(probe)));
  // Leftover files and an empty subfolder are added, so the archive is made from a folder holding
  // more than the writer's own files.
  test::write_file(fs::path(run) / "run.json.tmp", "left over");
  test::write_file(fs::path(run) / "old.part", "left over");
  fs::create_directories(fs::path(run) / "sub");
  RunsBrowserState s;
  std::vector<RunsBrowserEvent> events;
  std::vector<RunRowAction> actions;
  // The second field carries the export kind here: 0 gives the .html, 1 the .csv and 2 the .zip.
  for (uint8_t k = 0; k < 3; ++k) actions.push_back({RunActionKind::Export, k, run, {}});
  actions.push_back({RunActionKind::Export, 2, run, {}});  // again: replaced, same path
  apply_run_actions(s, actions, runs.string(), events);
  // Exports report success as events too, one per action, unlike the edits, so the repeated zip
  // gives a fourth.
  ASSERT_EQ(events.size(), 4u);
  std::vector<std::string> paths;
  for (const RunsBrowserEvent& e : events) paths.push_back(std::get<RunsBrowserExported>(e).path);
  const std::string stem = (runs / "exports" / fs::path(run).filename()).string();
  EXPECT_EQ(paths, (std::vector<std::string>{stem + ".html", stem + ".csv", stem + ".zip", stem + ".zip"}));
  EXPECT_EQ(s.status, "Exported to " + stem + ".zip");
  // Passed as a file, since its quotes and angle brackets would not survive being pasted into a
  // command line.
  test::write_file(dir.path("probe.txt"), probe);
  int status = 0;
  const std::string out = python(
      "export_check.py", run + " " + stem + ".zip " + stem + ".html " + stem + ".csv " + dir.path("probe.txt"), status);
  EXPECT_EQ(status, 0) << out;
  // The stamp ends in second 07, but the archive stores half seconds: 7 / 2 = 3, read back as 6.
  EXPECT_EQ(out, "date_time [(2024, 1, 5, 9, 30, 6)]\nchecked\n");
  const std::string csv = read_file(stem + ".csv");
  EXPECT_TRUE(csv.starts_with("# strategy: Cross \"Q\" & <b>\n# symbol: BTC-USD\n")) << csv.substr(0, 80);
  // A folder name that is not UTF-8 exports as "run".
  const fs::path odd = runs / "bad\xff";
  // After the rename the old path in run is stale, so the checks that need it come before.
  fs::rename(run, odd);
  const auto zip = export_run(runs.string(), odd.string(), ExportKind::Zip);
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(fs::path(*zip).filename(), "run.zip");
  EXPECT_EQ(export_run(runs.string(), (runs / "missing").string(), ExportKind::Html).has_value(), false);
}

TEST(RunsBrowser, ArchiveLimitsStopShortOfTheZip64Markers) {
  struct Case {
    uint64_t offset, length, name, entries;
    bool fits;
  };
  // In a zip, 0xFFFFFFFF as an offset or length and 65535 as an entry count mean that the real
  // value is in a Zip64 record, so the largest plain values are one less. A name length has no
  // such marker and may fill its 16 bits, up to 65535.
  for (const Case c : {Case{0, 0, 0, 1, true},
                       {0xFFFFFFFEull, 0, 0, 1, true},
                       {0xFFFFFFFFull, 0, 0, 1, false},
                       {0, 0xFFFFFFFEull, 0, 1, true},
                       {0, 0xFFFFFFFFull, 0, 1, false},
                       {0, 0, 65535, 1, true},
                       {0, 0, 65536, 1, false},
                       {0, 0, 0, 65534, true},
                       {0, 0, 0, 65535, false}}) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.length) + " " + std::to_string(c.name) + " " +
                 std::to_string(c.entries));
    EXPECT_EQ(zip_fits(c.offset, c.length, c.name, c.entries), c.fits);
  }
  // The same entry limit through the real writer: 65534 empty members pass, and one more makes
  // 65535 and is refused with an error. The names are numbered so that they are distinct.
  std::vector<ZipMember> many(65534);
  for (size_t i = 0; i < many.size(); ++i) many[i].name = std::to_string(i);
  EXPECT_TRUE(zip_stored(many, 33, 0));
  many.push_back({"last", ""});
  const auto refused = zip_stored(many, 33, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "zip: archive too large");
  // The CRC of the format on the check text.
  EXPECT_EQ(crc32_zip("123456789"), 0xCBF43926u);
  // Empty input gives 0, because the starting value of all ones is inverted again at the end.
  EXPECT_EQ(crc32_zip(""), 0u);
}

}  // namespace
}  // namespace qx::app
