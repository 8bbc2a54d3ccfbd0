// Listing sources, the process-wide cache (one load per change of names), the load
// entry points and the parallel catalogue.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "macro/lake/files.hpp"
#include "macro/lake/load.hpp"
#include "macro/lake/tests/lake_fixture.hpp"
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
  // a reader that ends abnormally leaves only its own "*" problem
  std::atomic<int> unnamed{0};
  lake_set_reader_hook([&](std::string_view s) {
    if (platform::current_thread_name() != "qx-lake-read") ++unnamed;
    if (s == "yahoo") throw std::runtime_error("boom");
  });
  all = lake_load_all_as_of(lake, kCutoffEverything, 0);
  lake_set_reader_hook(nullptr);
  EXPECT_EQ(all.problems, (std::vector<SeriesProblem>{{"yahoo", "*", "reader thread panicked"}}));
  EXPECT_EQ(all.series.size(), 2u);
  EXPECT_EQ(unnamed.load(), 0);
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

}  // namespace
}  // namespace qx::macro
