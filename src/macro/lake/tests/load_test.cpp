// Listing sources, the process-wide cache (one load per change of names), the load
// entry points and the parallel catalogue, and data files read row group by row group
// on several threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "macro/lake/files.hpp"
#include "macro/lake/load.hpp"
#include "macro/lake/read.hpp"
#include "macro/lake/tests/lake_fixture.hpp"
#include "macro/lake/write.hpp"
#include "parquet/reader.hpp"
#include "platform/thread.hpp"

namespace qx::macro {
namespace {

using namespace test;

// A current-layout source with one batch and rows of two series.
void small_source(const std::string& root, const std::string& src, const std::string& name = "a.parquet",
                  double v = 1.0) {
  const auto o = origin(src);
  write_batches(root, src, "1.parquet", {{1, "https://a/", "sha256:1"}});
  write_data(root, src, name,
             {simple("A|lin|D", 0, v, o), simple("A|lin|D", 100, v + 1, o), simple("B|lin|D", 0, v, o)});
}

TEST(MacroLakeLoad, ListingSplitsLayoutsAndReportsBadNames) {
  TempDir t;
  for (const char* d : {"v2/fred", "v2/yahoo", "fred", "old", "raw", "bad name", "v2/x.y", "caf\xe9"})
    make_dirs(t.path + "/" + d);
  write_text(t.path + "/cboe", "a file, not a folder");
  ASSERT_EQ(::symlink((t.path + "/old").c_str(), (t.path + "/linked").c_str()), 0);
  const SourceList l = lake_list_sources(t.path);
  EXPECT_EQ(l.current, (std::vector<std::string>{"fred", "yahoo"}));
  EXPECT_EQ(l.legacy, (std::vector<std::string>{"old"}));
  EXPECT_EQ(l.problems,
            (std::vector<LakeFileProblem>{{t.path + "/v2/x.y", "not a valid source folder name"},
                                          {t.path + "/bad name", "not a valid source folder name"},
                                          {t.path + "/caf\xef\xbf\xbd", "not a valid source folder name"}}));
  const SourceList none = lake_list_sources(t.path + "/missing");
  EXPECT_TRUE(none.current.empty() && none.legacy.empty() && none.problems.empty());
}

TEST(MacroLakeLoad, EntryPointsCheckNamesAndFindLayouts) {
  TempDir t;
  const MacroLake lake{t.path, 0};
  for (const std::string& bad : {std::string("a/b"), std::string("a.b"), std::string(129, 'a'), std::string()})
    EXPECT_EQ(lake_load_source(lake, bad, kCutoffEverything, 0).error(), "invalid partition component");
  EXPECT_TRUE(lake_load_source(lake, std::string(128, 'a'), kCutoffEverything, 0)->rows.empty());
  EXPECT_TRUE(lake_load_source(lake, "nothing", kCutoffEverything, 0)->rows.empty());
  small_source(t.path, "fred");
  make_dirs(t.path + "/fred/any/2024-01-01");  // a legacy twin is not read
  auto s = lake_load_source(lake, "fred", kCutoffEverything, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->rows.size(), 3u);
  EXPECT_EQ(s->rows_total, 3u);
  EXPECT_EQ(s->files_visited, 1u);
  EXPECT_EQ(lake_load_source(lake, "fred", 50, 0)->rows.size(), 2u);
  auto named = lake_load_source_named(lake, "fred");
  EXPECT_EQ(named->rows.size(), 3u);
  EXPECT_TRUE(named->problems.empty());
}

TEST(MacroLakeLoad, CacheLoadsOncePerChangeOfNames) {
  TempDir t;
  const MacroLake lake{t.path, 0};
  small_source(t.path, "s");
  ASSERT_TRUE(lake_load_source(lake, "s", kCutoffEverything, 0));
  const uint64_t opened = lake_files_opened();
  auto again = lake_load_source(lake, "s", kCutoffEverything, 0);
  EXPECT_EQ(lake_files_opened(), opened);  // the second load opens no file
  // an in-place rewrite keeps the cached rows
  write_data(t.path, "s", "tmp.parquet", {simple("C|lin|D", 0, 9, origin("s"))});
  std::filesystem::rename(t.path + "/v2/s/data/tmp.parquet", t.path + "/v2/s/data/a.parquet");
  std::filesystem::remove(t.path + "/v2/s/data/tmp.parquet");
  // renaming over removes tmp.parquet and keeps a.parquet: the names are as before
  EXPECT_EQ(lake_load_source(lake, "s", kCutoffEverything, 0)->rows.size(), 3u);
  // an added name reloads
  write_data(t.path, "s", "b.parquet", {simple("D|lin|D", 0, 9, origin("s"))});
  EXPECT_EQ(lake_load_source(lake, "s", kCutoffEverything, 0)->rows.size(), 2u);
  EXPECT_GT(lake_files_opened(), opened);
  // another flag is another cache entry
  const uint64_t before = lake_files_opened();
  EXPECT_EQ(lake_load_source(MacroLake{t.path, 1}, "s", kCutoffEverything, 0)->rows.size(), 2u);
  EXPECT_GT(lake_files_opened(), before);
}

// A source moved from the legacy layout to the current one under the same name and
// with the same names below it is not served its old rows.
TEST(MacroLakeLoad, CacheKeysOnTheLayout) {
  TempDir t;
  const MacroLake lake{t.path, 0};
  small_source(t.path, "s");
  // the same folder first lies in the legacy place, where its files are not in date
  // folders and give no rows
  std::filesystem::rename(t.path + "/v2/s", t.path + "/s");
  ASSERT_TRUE(lake_load_source(lake, "s", kCutoffEverything, 0)->rows.empty());
  std::filesystem::rename(t.path + "/s", t.path + "/v2/s");
  EXPECT_EQ(lake_load_source(lake, "s", kCutoffEverything, 0)->rows.size(), 3u);
}

TEST(MacroLakeLoad, SixteenThreadsShareOneLoad) {
  TempDir t;
  const MacroLake lake{t.path, 0};
  small_source(t.path, "s");
  const uint64_t before = lake_files_opened();
  std::vector<std::shared_ptr<const LakeSource>> got(16);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 16; ++i)
      threads.emplace_back([&, i] { got[size_t(i)] = *lake_cache_source(lake, "s", LakeLayout::Current); });
  }
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(lake_files_opened() - before, 2u);  // one batch file, one data file
}

TEST(MacroLakeLoad, FailedLoadsAreCachedUntilNamesChange) {
  TempDir t;
  const MacroLake lake{t.path, 0};
  // a load that fails is kept with its cell: the same text comes back from the cache
  EXPECT_EQ(lake_cache_source(lake, "a.b", LakeLayout::Current).error(), "invalid partition component");
  EXPECT_EQ(lake_cache_source(lake, "a.b", LakeLayout::Current).error(), "invalid partition component");
  make_dirs(t.path + "/old/any");
  ::chmod((t.path + "/old/any").c_str(), 0);
  if (::geteuid() == 0) GTEST_SKIP() << "root reads unreadable folders";
  auto first = lake_load_source(lake, "old", kCutoffEverything, 0);
  ASSERT_FALSE(first);
  EXPECT_EQ(lake_load_source(lake, "old", kCutoffEverything, 0).error(), first.error());
  ::chmod((t.path + "/old/any").c_str(), 0755);
}

TEST(MacroLakeLoad, CatalogueOfAllSourcesSkipsTheBrokerSources) {
  TempDir t;
  const MacroLake lake{t.path, 0};
  for (const char* s : {"schwab", "schwab_opt", "yahoo", "zeta"}) small_source(t.path, s);
  LakeSourceSummary all = lake_load_all_as_of(lake, kCutoffEverything, 0);
  std::vector<std::string> seen;
  for (const auto& s : all.series) seen.push_back(s.source + ":" + *s.series_key);
  EXPECT_EQ(seen, (std::vector<std::string>{"yahoo:A|lin|D", "yahoo:B|lin|D", "zeta:A|lin|D", "zeta:B|lin|D"}));
  EXPECT_EQ(all.series[0].rows, 2u);
  EXPECT_EQ(all.series[0].latest.period_start, 100);
  EXPECT_EQ(all.rows_total, 6u);
  // a reader that ends abnormally leaves only its own "*" problem; the readers are named
  std::atomic<int> unnamed{0}, readers{0};
  lake_set_reader_hook([&](std::string_view s) {
    ++readers;
    if (platform::current_thread_name() != "qx-lake-read") ++unnamed;
    if (s == "yahoo") throw std::runtime_error("boom");
  });
  all = lake_load_all_as_of(lake, kCutoffEverything, 0);
  lake_set_reader_hook(nullptr);
  EXPECT_EQ(all.problems, (std::vector<SeriesProblem>{{"yahoo", "*", "reader thread panicked"}}));
  EXPECT_EQ(all.series.size(), 2u);
  EXPECT_EQ(readers.load(), 2);
  EXPECT_EQ(unnamed.load(), 0);
}

// At most eight folders are read at once, by threads named "qx-lake-read" that each take
// the next folder; the merged lists keep folder order whatever order the readers finish in.
TEST(MacroLakeLoad, AtMostEightReadersTakeTheFoldersInTurn) {
  TempDir t;
  const MacroLake lake{t.path, 0};
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("src" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  for (const auto& n : names) small_source(t.path, n);
  std::mutex mu;
  std::set<std::thread::id> threads;
  size_t unnamed = 0;
  lake_set_reader_hook([&](std::string_view) {
    std::lock_guard l(mu);
    threads.insert(std::this_thread::get_id());
    unnamed += platform::current_thread_name() != "qx-lake-read";
  });
  const LakeSourceSummary all = lake_load_all_as_of(lake, kCutoffEverything, 0);
  lake_set_reader_hook(nullptr);
  EXPECT_LE(threads.size(), kLakeReadersAtOnce);
  EXPECT_GE(threads.size(), 1u);
  EXPECT_EQ(unnamed, 0u);
  ASSERT_EQ(all.series.size(), 2 * names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(all.series[2 * i].source, names[i]);
}

TEST(MacroLakeLoad, CatalogueLatestIsTheLaterOfEqualStarts) {
  TempDir t;
  const auto o = origin("s");
  write_batches(t.path, "s", "1.parquet", {{1, "https://a/", "sha256:1"}});
  // two selected rows of one series with the same period start: different periods ends
  write_data(t.path, "s", "a.parquet", {row("K", 0, 10, 10, 10, 10, 1, o, 0, 0, 0, 1)});
  write_data(t.path, "s", "b.parquet", {row("K", 5, 10, 10, 10, 10, 2, o, 0, 0, 0, 1)});
  const LakeSourceSummary s =
      lake_load_source_cached(MacroLake{t.path, 0}, "s", LakeLayout::Current, kCutoffEverything, 0);
  ASSERT_EQ(s.series.size(), 1u);
  EXPECT_EQ(s.series[0].rows, 2u);
  EXPECT_EQ(s.series[0].latest.value, 2);
}

// The rows of one data file the way a load first read the whole file into columns and
// then checked and built its rows in order: the rows, or the message rejecting it.
std::expected<std::vector<MacroObservation>, std::string> whole_file_rows(
    const std::string& path, const std::unordered_map<int64_t, std::string>& urls) {
  auto c = lake_read_macro_v2_file(path, kMacroV2AllColumns);
  if (!c) return std::unexpected(c.error());
  std::vector<MacroObservation> out;
  for (size_t i = 0; i < c->rows; ++i) {
    if (!urls.count(c->batch_id[i]))
      return std::unexpected("batch " + std::to_string(c->batch_id[i]) + " has no batch-log entry");
    if (c->status[i] < 0 || c->status[i] > 2) return std::unexpected(std::string("invalid status code"));
    if (c->publication[i] < 0 || c->publication[i] > 3)
      return std::unexpected(std::string("invalid publication evidence"));
    MacroObservation r;
    r.series_key = std::make_shared<const std::string>(c->series_key[i]);
    r.period_start = c->period_start[i];
    r.period_end = c->period_end[i];
    r.published_at = c->published_at[i];
    r.ingested_at = c->ingested_at[i];
    r.vintage_at = c->vintage_at[i];
    r.value = c->value[i];
    r.batch_id = c->batch_id[i];
    r.quality = uint32_t(c->quality[i]);
    r.publication = uint8_t(c->publication[i]);
    r.status = uint8_t(c->status[i]);
    out.push_back(r);
  }
  return out;
}

// Files of many row groups are read group by group on several threads; what a load
// keeps and refuses is what reading each whole file in order gives: the same rows in
// the same order, one shared text per key and one origin per batch, and for a file
// with several faults the one met first when the whole file is read before its rows
// are checked (a damaged chunk anywhere before a bad row anywhere).
TEST(MacroLakeLoad, RowGroupsReadOnThreadsLoadAsWholeFilesInOrder) {
  TempDir t;
  const auto o = origin("s");
  write_batches(t.path, "s", "1.parquet",
                {{1, "https://a/1", "c1"}, {2, "https://a/2", "c2"}, {3, "https://a/3", "c3"}});
  const std::unordered_map<int64_t, std::string> urls = {{1, "https://a/1"}, {2, "https://a/2"}, {3, "https://a/3"}};
  auto rows_of = [&](size_t n) {
    std::vector<MacroObservation> rows;
    for (size_t i = 0; i < n; ++i) {
      MacroObservation r = row("K" + std::to_string(i / 90 % 5) + "|lin|D", int64_t(i) * 100, int64_t(i) * 100 + 10,
                               int64_t(i) * 100 + 15 + int64_t(i % 4), int64_t(i) * 100 + 40, int64_t(i) * 100 + 20,
                               double(i) * 0.25, o, uint8_t(i % 3), 0, uint32_t(i % 5), int64_t(1 + i / 250 % 3));
      if (i % 11 == 0) {
        r.status = uint8_t(1 + i % 2);
        r.value = std::nan("");
      }
      rows.push_back(r);
    }
    return rows;
  };
  const std::string data = t.path + "/v2/s/data/";
  make_dirs(data);
  struct Case {
    const char* name;
    size_t rows;
    uint64_t group;
    std::vector<std::pair<size_t, int>> edits;  // row, 0 bad status / 1 unknown batch / 2 bad publication
    int damaged_group = -1;                     // a row group whose period_start page header is broken
  };
  const Case cases[] = {
      {"a_clean.parquet", 1000, 64, {}},
      {"b_one_group.parquet", 40, 64, {}},
      {"c_status_late.parquet", 900, 50, {{820, 0}}},
      {"d_batch_before_status.parquet", 900, 50, {{310, 1}, {650, 0}}},
      {"e_status_before_damage.parquet", 900, 50, {{70, 0}}, 12},
      {"f_damage_in_two_groups.parquet", 900, 50, {}, 15},
      {"g_publication_first_row.parquet", 600, 64, {{0, 2}, {500, 0}}},
      {"h_clean_tail.parquet", 777, 100, {}},
      {"i_status_last_row.parquet", 640, 64, {{639, 0}}},
  };
  for (const Case& c : cases) {
    auto rows = rows_of(c.rows);
    for (auto [at, kind] : c.edits) {
      if (kind == 0) rows[at].status = 3;
      if (kind == 1) rows[at].batch_id = 9;
      if (kind == 2) rows[at].publication = 4;
    }
    auto w = lake_write_macro_v2(data + c.name, rows, c.group);
    ASSERT_TRUE(w) << w.error();
    if (c.damaged_group < 0) continue;
    auto r = parquet::ParquetReader::open(data + c.name);
    ASSERT_TRUE(r);
    std::vector<int> groups = {c.damaged_group};
    if (std::string(c.name).find("two") != std::string::npos) groups.push_back(3);
    for (int g : groups) {
      const int64_t at = r->metadata().row_groups.at(size_t(g)).columns.at(1).data_page_offset;
      const int fd = ::open((data + c.name).c_str(), O_WRONLY | O_CLOEXEC);
      const char stop = 0;  // a page header that ends before any field
      ASSERT_EQ(::pwrite(fd, &stop, 1, at), 1);
      ::close(fd);
    }
  }
  std::vector<MacroObservation> want;
  std::vector<LakeFileProblem> want_problems;
  for (const Case& c : cases) {
    auto rows = whole_file_rows(data + c.name, urls);
    if (rows)
      want.insert(want.end(), rows->begin(), rows->end());
    else
      want_problems.push_back({data + c.name, rows.error()});
  }
  ASSERT_EQ(want_problems.size(), 6u) << "every faulty file is refused by the whole-file reading";
  auto loaded = lake_read_partitions(MacroLake{t.path, 0}, "s", LakeLayout::Current);
  ASSERT_TRUE(loaded) << loaded.error();
  const LakeSource& s = *loaded;
  EXPECT_EQ(s.problems, want_problems);
  EXPECT_EQ(s.files_visited, std::size(cases));
  ASSERT_EQ(s.rows.size(), want.size());
  std::unordered_map<std::string, const std::string*> texts;
  std::unordered_map<int64_t, const ObservationOrigin*> origins;
  for (size_t i = 0; i < want.size(); ++i) {
    const MacroObservation &a = s.rows[i], &b = want[i];
    ASSERT_EQ(*a.series_key, *b.series_key) << i;
    ASSERT_EQ(texts.emplace(*a.series_key, a.series_key.get()).first->second, a.series_key.get()) << i;
    ASSERT_EQ(origins.emplace(a.batch_id, a.origin.get()).first->second, a.origin.get()) << i;
    ASSERT_EQ(a.origin->url, urls.at(b.batch_id)) << i;
    ASSERT_EQ(a.origin->source, "s");
    ASSERT_EQ(a.period_start, b.period_start) << i;
    ASSERT_EQ(a.period_end, b.period_end) << i;
    ASSERT_EQ(a.published_at, b.published_at) << i;
    ASSERT_EQ(a.ingested_at, b.ingested_at) << i;
    ASSERT_EQ(a.vintage_at, b.vintage_at) << i;
    ASSERT_EQ(std::bit_cast<uint64_t>(a.value), std::bit_cast<uint64_t>(b.value)) << i;
    ASSERT_EQ(a.batch_id, b.batch_id) << i;
    ASSERT_EQ(a.quality, b.quality) << i;
    ASSERT_EQ(a.publication, b.publication) << i;
    ASSERT_EQ(a.status, b.status) << i;
  }
}

}  // namespace
}  // namespace qx::macro
