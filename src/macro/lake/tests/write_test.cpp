// The append path: checks before anything is written, repeats, revisions and their
// restamping, definitions, batch ids, concurrent and killed writers, and our files in
// outside readers.
#include <gtest/gtest.h>

#include <map>

#include <set>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "export/tests/readers.hpp"
#include "macro/lake/files.hpp"
#include "macro/lake/load.hpp"
#include "macro/lake/read.hpp"
#include "macro/lake/sample.hpp"
#include "macro/lake/tests/lake_fixture.hpp"
#include "macro/lake/write.hpp"
#include "parquet/reader.hpp"

namespace qx::macro {
namespace {

using namespace test;

// Keys come out as native id, transform word and frequency letter: "K" with Lin and Daily gives
// "K|lin|D", the text the tests below expect in errors and loaded rows. Only unit and name vary
// here, so a test can change one of them and leave the key alone.
SeriesDefinition definition(const std::string& src, const std::string& id, SeriesUnit unit = SeriesUnit::Percent,
                            const std::string& name = "name") {
  // The result is dereferenced unchecked, so callers must pass arguments that
  // series_definition_new accepts.
  return *series_definition_new(src, id, name, unit, Frequency::Daily, SeriesTransform::Lin, RevisionPolicy::Never,
                                "day", "", "", "", "");
}

IngestBatch batch(const std::string& src, std::vector<MacroObservation> rows, std::vector<SeriesDefinition> defs) {
  IngestBatch b;
  b.source = src;
  b.kind = "snapshot";
  // The address carries user info and a key parameter on purpose: a test below reads the stored
  // log back and expects both gone, with the harmless symbol parameter kept.
  b.url = "https://user:pw@api.example/chain?symbol=SPY&apikey=secret";
  b.checksum = "sha256:" + std::string(64, 'a');
  b.content_type = "application/json";
  b.note = "n";
  b.retrieved_at = 1000;
  b.rows = std::move(rows);
  b.definitions = std::move(defs);
  return b;
}

// Names are relative to dir and sorted, because directory iteration has no fixed order and callers
// compare against literal lists. A missing folder gives an empty list, and an error during the
// walk ends it with the names found so far.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  // a writer may be adding and removing names meanwhile: nothing here may throw
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Trouble with a single entry stays in its own code: is_regular_file then answers false, the
    // entry is skipped and the walk goes on.
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) out.push_back(std::filesystem::relative(it->path(), dir, type_ec).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MacroLakeWrite, RefusalsWriteNothing) {
  TempDir t;
  const MacroLake lake{t.path, 0};
  const auto o = origin("s");
  const auto d = definition("s", "K");
  struct Case {
    const char* what;
    IngestBatch b;
    std::string error;
  };
  std::vector<Case> cases;
  // The row and definition still belong to "s", so this case also depends on order: the partition
  // name is checked before any source is compared, otherwise the mismatch text would come back.
  cases.push_back({"bad name", batch("a.b", {simple(d.key, 0, 1, o)}, {d}), "invalid partition component"});
  cases.push_back({"empty", batch("s", {}, {d}), "empty batch"});
  // NaN is refused because the row's status says it holds a value; a NaN row with a non-zero
  // status is accepted in the next test.
  cases.push_back({"bad row", batch("s", {simple(d.key, 0, std::nan(""), o)}, {d}), "NonFinite"});
  cases.push_back(
      {"credentials", batch("s", {simple(d.key, 0, 1, origin("s", "https://h/?token=1"))}, {d}), "CredentialInUrl"});
  cases.push_back(
      {"other source", batch("s", {simple(d.key, 0, 1, origin("t"))}, {d}), "source does not match partition"});
  cases.push_back({"no definition", batch("s", {simple("Z|lin|D", 0, 1, o)}, {d}), "series Z|lin|D has no definition"});
  // The row is valid because rows are checked before the definitions' sources; a bad row would
  // hide this error behind its own.
  cases.push_back({"definition source", batch("s", {simple(d.key, 0, 1, o)}, {d, definition("t", "Q")}),
                   "definition source does not match partition"});
  for (Case& c : cases) {
    auto r = lake_append_batch(lake, std::move(c.b));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  // All cases share one root, so a single look at the end covers them: folders are made only after
  // every check has passed, and even v2 must be absent.
  EXPECT_FALSE(std::filesystem::exists(t.path + "/v2"));
}

TEST(MacroLakeWrite, RepeatsAreNotWrittenAndDefinitionsOnlyWhenChanged) {
  TempDir t;
  const MacroLake lake{t.path, 0};
  const auto o = origin("s");
  const auto d = definition("s", "K");
  // A null row must also count as a repeat. NaN is unequal to itself, but the append compares bit
  // patterns and maps any row with non-zero status to kNullValueBits, so the second append finds
  // it unchanged.
  MacroObservation null_row = simple(d.key, 20, std::nan(""), o);
  null_row.status = 1;
  const std::vector<MacroObservation> rows = {simple(d.key, 0, 1.5, o), simple(d.key, 10, 2.5, o), null_row};
  auto first = lake_append_batch(lake, batch("s", rows, {d}));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->rows_written, 3u);
  ASSERT_TRUE(first->data_file);
  auto second = lake_append_batch(lake, batch("s", rows, {d}));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->rows_written, 0u);
  EXPECT_EQ(second->rows_unchanged, 3u);
  EXPECT_FALSE(second->data_file);
  // An append that drops all its rows still takes an id and writes a batch-log entry, which is why
  // two batches files but one data and one dict file are expected next.
  EXPECT_GT(second->batch_id, first->batch_id);
  const std::string id1 = std::to_string(first->batch_id), id2 = std::to_string(second->batch_id);
  EXPECT_EQ(names_in(t.path + "/v2/s"),
            (std::vector<std::string>{"batches/" + id1 + ".parquet", "batches/" + id2 + ".parquet",
                                      "data/" + id1 + ".parquet", "dict/" + id1 + ".parquet"}));
  // the stored batch log names the redacted address and the counts
  auto log = lake_read_rows(t.path + "/v2/s/batches/" + id2 + ".parquet", kBatchV2Names, "issssssiiiiis");
  ASSERT_TRUE(log) << log.error();
  // Field numbers follow the order in which lake_append_batch fills its thirteen columns: 2 is the
  // address, 8 the rows parsed, 9 the rows written, 10 the rows unchanged. Moving a column there
  // means changing these numbers and the type string above.
  EXPECT_EQ(std::get<std::string>((*log)[0][2]), "https://api.example/chain?symbol=SPY");
  EXPECT_EQ(std::get<int64_t>((*log)[0][9]), 0);
  EXPECT_EQ(std::get<int64_t>((*log)[0][10]), 3);
  // a changed name writes one definition; a changed unit refuses
  auto renamed = lake_append_batch(lake, batch("s", rows, {definition("s", "K", SeriesUnit::Percent, "other")}));
  ASSERT_TRUE(renamed);
  EXPECT_TRUE(std::filesystem::exists(t.path + "/v2/s/dict/" + std::to_string(renamed->batch_id) + ".parquet"));
  EXPECT_EQ(lake_append_batch(lake, batch("s", rows, {definition("s", "K", SeriesUnit::Bp)})).error(),
            "series K|lin|D changes its definition");
  auto defs = lake_read_source(t.path, "s");
  // Two dict files now hold this key, and the reader must give the later name.
  EXPECT_EQ(defs->at(0).name, "other");
}

TEST(MacroLakeWrite, RevisionsAreRestampedToTheirRetrieval) {
  TempDir t;
  const MacroLake lake{t.path, 0};
  const auto o = origin("s");
  const auto d = definition("s", "K");
  ASSERT_TRUE(lake_append_batch(lake, batch("s", {row(d.key, 0, 10, 10, 20, 10, 1.0, o)}, {d})));
  // same vintage and publication, later ingestion, another value: restamped
  auto rev = lake_append_batch(lake, batch("s", {row(d.key, 0, 10, 10, 30, 10, 2.0, o)}, {d}));
  ASSERT_TRUE(rev);
  auto cols = lake_read_macro_v2_file(*rev->data_file, kMacroV2AllColumns);
  ASSERT_TRUE(cols) << cols.error();
  // Traced through the append: the stored row has vintage 10 and publication 10. The new one has
  // another value, ingestion 30 > 10, and times (10, 10) not later than (10, 10), so both become
  // 30 and publication becomes 1. Left at 10, the two rows would claim the same vintage with
  // different values.
  EXPECT_EQ(cols->published_at[0], 30);
  EXPECT_EQ(cols->vintage_at[0], 30);
  EXPECT_EQ(cols->publication[0], 1);
  // latest-vintage evidence keeps its times
  MacroObservation lv = row(d.key, 0, 10, 10, 40, 10, 3.0, o, 3, 0, kQualityLatestVintage);
  auto kept = lake_append_batch(lake, batch("s", {lv}, {d}));
  ASSERT_TRUE(kept);
  cols = lake_read_macro_v2_file(*kept->data_file, kMacroV2AllColumns);
  // The latest stored vintage is now 30 and this row was ingested at 40, so it would be restamped
  // to 40 but for publication 3, which exempts it.
  EXPECT_EQ(cols->published_at[0], 10);
  EXPECT_EQ(cols->publication[0], 3);
  // two rows of one period in one batch: the later equal one is unchanged
  auto two = lake_append_batch(
      lake, batch("s", {row(d.key, 50, 60, 60, 60, 60, 5.0, o), row(d.key, 50, 60, 60, 61, 60, 5.0, o)}, {d}));
  // Period 50 has no stored row, so the first is written and entered in the map; the second then
  // meets it there. Status, quality and value bits decide equality, so ingestion at 61 instead of
  // 60 does not make a new row.
  EXPECT_EQ(two->rows_written, 1u);
  // the latest-vintage row claims the first row's vintage and publication with other
  // quality bits: readers see the conflict
  auto loaded = lake_load_source(lake, "s", kCutoffEverything, 0);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->problems, (std::vector<SeriesProblem>{{"s", "K|lin|D", "ConflictingRevision"}}));
}

TEST(MacroLakeWrite, UnreadableDataSwitchesRepeatDetectionOff) {
  TempDir t;
  const MacroLake lake{t.path, 0};
  const auto o = origin("s");
  const auto d = definition("s", "K");
  const std::vector<MacroObservation> rows = {simple(d.key, 0, 1.5, o)};
  ASSERT_TRUE(lake_append_batch(lake, batch("s", rows, {d})));
  // One file that can't be read leaves the latest stored row unknown, so the append compares
  // nothing and writes every row: a stored duplicate is accepted rather than a revision dropped by
  // mistake.
  write_text(t.path + "/v2/s/data/broken.parquet", "not parquet");
  auto again = lake_append_batch(lake, batch("s", rows, {d}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->rows_written, 1u);
  EXPECT_EQ(again->rows_unchanged, 0u);
}

// A sub-folder name held by a file fails the append with the system's error text for
// a name that exists, as creating the folder gives it, and writes nothing.
TEST(MacroLakeWrite, AFileWhereAFolderGoesGivesTheSystemText) {
  TempDir t;
  const MacroLake lake{t.path, 0};
  const auto o = origin("s");
  const auto d = definition("s", "K");
  make_dirs(t.path + "/v2/s");
  // The name taken is "data", the first of the three sub-folders created, so the append stops
  // before it makes "batches".
  write_text(t.path + "/v2/s/data", "a file");
  auto r = lake_append_batch(lake, batch("s", {simple(d.key, 0, 1.5, o)}, {d}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::strerror(EEXIST));
  EXPECT_FALSE(std::filesystem::exists(t.path + "/v2/s/batches"));
}

TEST(MacroLakeWrite, BatchIdsIncreaseAndSkipTakenNames) {
  // The id counter belongs to the process and other tests may have advanced it, so the checks are
  // relative: this gives 5 only if the last id was below 5, otherwise the last id + 1.
  const int64_t a = lake_next_batch_id(5);
  EXPECT_GT(lake_next_batch_id(-1'000'000), a);  // a clock before 1970 continues from the last id
  const int64_t b = lake_next_batch_id(0);
  // A clock behind the counter gives max(b - 10, b + 1), which is b + 1.
  EXPECT_EQ(lake_next_batch_id(b - 10), b + 1);
  TempDir t;
  const MacroLake lake{t.path, 0};
  const auto d = definition("s", "K");
  // the next ids of the clock are taken by another writer's batch-log files
  make_dirs(t.path + "/v2/s/batches");
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const int64_t last = lake_next_batch_id(now);
  for (int64_t id = last + 1; id < last + 4; ++id)
    write_text(t.path + "/v2/s/batches/" + std::to_string(id) + ".parquet", "");
  auto r = lake_append_batch(lake, batch("s", {simple(d.key, 0, 1, origin("s"))}, {d}));
  ASSERT_TRUE(r) << r.error();
  // Only a lower bound holds: the append reads the clock again and may already be past the three
  // taken ids.
  EXPECT_GE(r->batch_id, last + 1);
  // The files planted above are empty, so a size above zero shows that the batch got a name of its
  // own and not one of theirs.
  EXPECT_TRUE(std::filesystem::file_size(t.path + "/v2/s/batches/" + std::to_string(r->batch_id) + ".parquet") > 0);
}

// Two processes appending together, and a writer killed mid-way: unique ids, every
// published file readable, no temporary name left by a finished writer.
TEST(MacroLakeWrite, ForkedWritersAndKilledWriters) {
  TempDir t;
  const MacroLake lake{t.path, 0};
  auto run = [&](int child, int appends) {
    for (int i = 0; i < appends; ++i) {
      // Each child writes its own series, and each append a new period, so no row is a repeat or a
      // revision and every append must add exactly one row.
      const auto d = definition("s", "K" + std::to_string(child));
      auto r = lake_append_batch(lake, batch("s", {simple(d.key, i * 100, double(i), origin("s"))}, {d}));
      // The child leaves through _exit so that it neither returns into the rest of the test nor
      // runs the parent's destructors on the shared folder.
      if (!r) _exit(2);
    }
    _exit(0);
  };
  std::vector<pid_t> kids;
  for (int c = 0; c < 2; ++c) {
    // Both children inherit the same id and file counters, so they can pick equal names.
    // Uniqueness between processes comes from O_EXCL on the temporary and from link refusing an
    // existing name, after which the append tries another id.
    const pid_t p = ::fork();
    if (p == 0) run(c, 15);
    kids.push_back(p);
  }
  for (pid_t p : kids) {
    int st = 0;
    ::waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  auto loaded = lake_load_source_named(lake, "s");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->rows.size(), 30u);
  EXPECT_TRUE(loaded->file_problems.empty());
  // 2 writers with 15 appends each make 30 log files; two batches sharing an id would leave fewer.
  EXPECT_EQ(names_in(t.path + "/v2/s/batches").size(), 30u);
  for (const auto& n : names_in(t.path)) EXPECT_EQ(n.find(".partial"), std::string::npos) << n;
  // a writer killed at random points leaves only complete published files
  const pid_t p = ::fork();
  if (p == 0) run(3, 1000);
  // Waits for about six logs beyond the 30 present, so the kill lands while the child is still
  // appending. The spin limit keeps the test from hanging if the child makes no progress.
  for (int spin = 0; spin < 200000 && names_in(t.path + "/v2/s/batches").size() < 36; ++spin) ::sched_yield();
  ::kill(p, SIGKILL);
  ::waitpid(p, nullptr, 0);
  for (const auto& n : names_in(t.path + "/v2/s")) {
    if (n.find(".partial") != std::string::npos) continue;  // a killed writer's temporary
    const std::string path = t.path + "/v2/s/" + n;
    // A final name appears only by link, after the file is written whole and synced. A kill may
    // therefore leave a temporary, or a log entry without its data file, but each final name must
    // open.
    auto r = parquet::ParquetReader::open(path);
    EXPECT_TRUE(r) << n << ": " << (r ? "" : r.error().text);
  }
}

TEST(MacroLakeWrite, OurFilesReadBackInOutsideReaders) {
  TempDir t;
  const MacroLake lake{t.path, 0};
  const auto o = origin("s");
  const auto d = definition("s", "K");
  MacroObservation n = simple(d.key, 20, std::nan(""), o);
  n.status = 2;
  auto r = lake_append_batch(lake, batch("s", {simple(d.key, 0, -0.0, o), simple(d.key, 10, 1e300, o), n}, {d}));
  ASSERT_TRUE(r);
  const auto dump = exporter::test::read_with_outside_readers(*r->data_file);
  // Must stop the test here, since the next line indexes the first element.
  ASSERT_FALSE(dump.dk_schema.empty());
  EXPECT_EQ(dump.dk_schema[0][0], "macro_v2");
  bool value_optional = false;
  for (const auto& s : dump.dk_schema)
    if (s[0] == "value") value_optional = s[2] == "OPTIONAL";
  EXPECT_TRUE(value_optional);
  // Must match kCreatedBy in write.cpp, so the two texts change together.
  EXPECT_EQ(dump.hp_meta.at(3), "Ostrevo qx-macro-lake 0.1");
  // Compared as bit texts because -0.0 == 0.0 as doubles, and a lost sign would go unnoticed.
  const std::vector<std::string> values = {exporter::test::bits_text(-0.0), exporter::test::bits_text(1e300)};
  EXPECT_EQ(std::vector<std::string>(dump.dk_cols.at("value").begin(), dump.dk_cols.at("value").begin() + 2), values);
  EXPECT_EQ(std::vector<std::string>(dump.hp_cols.at("value").begin(), dump.hp_cols.at("value").begin() + 2), values);
  // The writer sorts by key and period start, so the row starting at 20 is third. It passes 0.0
  // with a null flag, and both readers must show a null, not a zero.
  EXPECT_EQ(dump.dk_cols.at("value").at(2), "xnull");
  EXPECT_EQ(dump.hp_cols.at("value").at(2), "xnull");
  EXPECT_EQ(dump.dk_cols.at("status"), (std::vector<std::string>{"0", "0", "2"}));
  EXPECT_EQ(dump.hp_cols.at("period_len"), (std::vector<std::string>{"10", "10", "10"}));
}

TEST(MacroLakeWrite, SampleLakeLoadsCleanly) {
  TempDir t;
  auto s = macro_sample_lake_write(t.path, 7);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->batches, 14u);
  const LakeSourceSummary all = lake_load_all_as_of(MacroLake{t.path, 0}, kCutoffEverything, 0);
  EXPECT_TRUE(all.problems.empty());
  EXPECT_TRUE(all.file_problems.empty());
  EXPECT_EQ(all.rows_total, s->rows);
  auto spy = lake_load_source(MacroLake{t.path, 0}, "yahoo", kCutoffEverything, 2);
  size_t closes = 0;
  for (const auto& r : spy->rows) closes += *r.series_key == "SPY|lin|D|CLOSE|split|USD";
  EXPECT_EQ(closes, 320u);
  // the pool funds, with SMH's days before its split and one GLD day fetched twice
  auto raw = lake_load_source_named(MacroLake{t.path, 0}, "yahoo");
  size_t smh = 0, gld = 0;
  for (const auto& r : raw->rows) {
    smh += *r.series_key == "SMH|lin|D|CLOSE|split|USD";
    gld += *r.series_key == "GLD|lin|D|CLOSE|split|USD";
  }
  EXPECT_EQ(smh, 320u + 213u);
  // The named load keeps every stored row, so the day fetched twice counts twice: 320 + 1.
  EXPECT_EQ(gld, 321u);
  // the vintages of the nine ALFRED series, every one of them stored
  auto alfred = lake_load_source_named(MacroLake{t.path, 0}, "alfred");
  std::set<std::string> ids;
  for (const auto& r : alfred->rows) ids.insert(r.series_key->substr(0, r.series_key->find('|')));
  EXPECT_EQ(ids, (std::set<std::string>{"CPIAUCSL", "CPILFESL", "GDPC1", "ICSA", "INDPRO", "PAYEMS", "PCEPILFE",
                                        "RSXFS", "UNRATE"}));
  // Each monthly figure reads back as the decimal it was rounded to (PAYEMS to tenths, the
  // price indices to thousandths), so a list of the series never shows 174660.80000000002.
  const std::map<std::string, int> decimals = {{"PAYEMS", 1},   {"INDPRO", 4},   {"RSXFS", 0}, {"CPIAUCSL", 3},
                                               {"CPILFESL", 3}, {"PCEPILFE", 3}, {"UNRATE", 1}};
  size_t checked = 0;
  for (const auto& r : alfred->rows) {
    const auto d = decimals.find(r.series_key->substr(0, r.series_key->find('|')));
    // GDPC1 and ICSA have no entry in the table and are passed over, as are null rows.
    if (d == decimals.end() || !std::isfinite(r.value)) continue;
    const double scale = std::pow(10.0, d->second);
    // For PAYEMS the scale is 10: 174660.80000000002 rounds to 1746608 and divides back to
    // 174660.8, a different double, so it fails, while 174660.8 gives itself.
    ASSERT_EQ(r.value, std::round(r.value * scale) / scale) << *r.series_key << " " << r.value;
    ++checked;
  }
  // Guards against a loop that skips everything and so passes without comparing.
  EXPECT_GT(checked, 5000u);
  size_t json_alfred = 0;
  // Stepping at past each match is what lets the search move on; find would otherwise return the
  // same position forever.
  for (size_t at = 0; (at = s->rows_jsonl.find("{\"source\":\"alfred\"", at)) != std::string::npos; ++at) ++json_alfred;
  EXPECT_EQ(alfred->rows.size(), json_alfred);
  EXPECT_GT(json_alfred, 8000u);
  EXPECT_TRUE(std::filesystem::exists(t.path + "/sample_rows.jsonl"));
}

}  // namespace
}  // namespace qx::macro
