// Data files that claim more than they hold (a footer's row counts, a page's count of
// dictionary indices), or hold more than memory: the load is held to what the file's
// groups really hold, under an address-space limit in a child process of its own; a
// refused file keeps no room for the rows it claimed, and the source's other files
// load. The large arrays of a read come from mapped blocks that the limit sees and
// that give std::bad_alloc when refused, with or without the sanitizers (whose own
// reserved address space is inside the limit, which counts from the child's start).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "macro/lake/read.hpp"
#include "macro/lake/tests/keys_dictionary.hpp"
#include "macro/lake/tests/lake_fixture.hpp"
#include "macro/lake/write.hpp"
#include "parquet/tests/footer_edit.hpp"
#include "parquet/tests/limited_child.hpp"

namespace qx::macro {
namespace {

using namespace test;
using parquet::test::status_kb;

struct LimitedLoad {
  bool finished = false;  // the child ended normally and reported
  std::string report;     // rows, room, peak, then one line per problem
  uint64_t rows = 0, room = 0, peak_kb = 0;
};

// Loads `source` of the lake in a child whose address space may grow by at most
// `extra` bytes (1 GiB unless told) past what it holds at the start, then reads the
// data files `whole` as columns; reports the rows, the room kept for them, the peak
// resident memory the load added, the problems, and what reading each of `whole` gave.
LimitedLoad load_limited(const std::string& root, const std::string& source, const std::vector<std::string>& whole,
                         uint64_t extra = uint64_t(1) << 30) {
  const parquet::test::ChildReport r = parquet::test::run_limited(extra, [&] {
    // the peak counts from now
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t before = status_kb("VmRSS");
    auto s = lake_read_partitions(MacroLake{root, 0}, source, LakeLayout::Current);
    const uint64_t peak = status_kb("VmHWM");
    std::string out;
    if (s) {
      out = std::to_string(s->rows.size()) + " " + std::to_string(s->rows.capacity()) + " " +
            std::to_string(peak > before ? peak - before : 0) + "\n";
      for (const LakeFileProblem& p : s->problems) out += p.path + ": " + p.message + "\n";
    } else {
      out = "0 0 0\nload failed: " + s.error() + "\n";
    }
    for (const std::string& w : whole) {
      auto c = lake_read_macro_v2_file(w, kMacroV2AllColumns);
      out += "whole: " + (c ? std::to_string(c->rows) + " rows" : c.error()) + "\n";
    }
    return out;
  });
  LimitedLoad l;
  l.finished = r.finished;
  l.report = r.text;
  std::istringstream in(l.report);
  in >> l.rows >> l.room >> l.peak_kb;
  std::getline(in, l.report, '\0');
  return l;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A valid 40,000-row file of two groups (about 3 MB), then the same file whose footer
// says each group holds 12 M rows (about 2.3 GB of rows, within 8 rows a byte of the
// file): the lie is a problem of the lake, the load's memory stays within a few times
// that of the file as written, and no room is kept for the claimed rows; read whole as
// columns (as the lake's writer reads its files) the file is refused the same way.
TEST(MacroLakeMemory, AFooterThatLiesAboutItsRowsTakesNoMemoryForThem) {
  TempDir t;
  const auto o = origin("good");
  std::vector<MacroObservation> rows;
  for (int i = 0; i < 40'000; ++i)
    rows.push_back(row("SERIES" + std::to_string(i / 1000) + "|lin|D", int64_t(i) * 86'400, int64_t(i) * 86'400 + 10,
                       int64_t(i) * 86'400 + 20, int64_t(i) * 86'400 + 30, int64_t(i) * 86'400 + 20, i * 0.5, o, 0, 0,
                       uint32_t(i % 3), 1));
  for (const char* source : {"good", "lie"}) {
    write_batches(t.path, source, "1.parquet", {{1, "https://a/1", "c1"}});
    make_dirs(t.path + "/v2/" + source + "/data");
  }
  const std::string good_path = t.path + "/v2/good/data/a.parquet";
  ASSERT_TRUE(lake_write_macro_v2(good_path, rows, 20'000));
  const std::string good = read_all(good_path);
  std::string lie = parquet::test::edit_footer(good, {{3}, 24'000'000});
  lie = parquet::test::edit_footer(lie, {{4, 0, 3}, 12'000'000});
  lie = parquet::test::edit_footer(lie, {{4, 1, 3}, 12'000'000});
  ASSERT_LE(24'000'000u, lie.size() * 8) << "the claim passes for plausible by the file's size";
  const std::string lie_path = t.path + "/v2/lie/data/b.parquet";
  write_all(t.path + "/v2/lie/data/a.parquet", good);
  write_all(lie_path, lie);

  const LimitedLoad g = load_limited(t.path, "good", {good_path});
  ASSERT_TRUE(g.finished) << g.report;
  EXPECT_EQ(g.rows, 40'000u);
  EXPECT_EQ(g.report, "\nwhole: 40000 rows\n");
  const LimitedLoad l = load_limited(t.path, "lie", {lie_path});
  ASSERT_TRUE(l.finished) << "the load of the lying file did not finish under the limit";
  EXPECT_EQ(l.report, "\n" + lie_path + ": column ended early\nwhole: column ended early\n");
  EXPECT_EQ(l.rows, 40'000u);
  EXPECT_LE(l.room, 2 * l.rows) << "room kept for rows the file does not hold";
  EXPECT_LE(l.peak_kb, 3 * g.peak_kb + 16 * 1024) << "peak of the file as written: " << g.peak_kb << " kB";
  std::printf("peak resident memory added by the load: %llu kB as written, %llu kB with the file that lies\n",
              static_cast<unsigned long long>(g.peak_kb), static_cast<unsigned long long>(l.peak_kb));
}

// Rows of `n` daily observations of a few series, from day `first`.
std::vector<MacroObservation> daily_rows(const SharedOrigin& o, int first, int n) {
  std::vector<MacroObservation> rows;
  for (int i = first; i < first + n; ++i)
    rows.push_back(row("SERIES" + std::to_string(i % 7) + "|lin|D", int64_t(i) * 86'400, int64_t(i) * 86'400 + 10,
                       int64_t(i) * 86'400 + 20, int64_t(i) * 86'400 + 30, int64_t(i) * 86'400 + 20, i * 0.25, o, 0, 0,
                       0, 1));
  return rows;
}

// Eleven good files of 43,000 rows in all, and beside them a file of 930 rows whose
// keys' page and footer claim 2^27 values (about 80 kB: its page holds 930 dictionary
// indices), and one whose keys' page truly holds 2^27 (one run of one index): the
// claim is refused without room for it, with or without a limit; under an address
// space of the good files' own need plus 1 GiB the file that holds more than that is
// refused alone, and so is a batch log whose footer claims 2^27 rows. Either way the
// other files' rows all load.
TEST(MacroLakeMemory, AFileThatClaimsOrHoldsMoreThanMemoryFailsAloneAndItsSourceLoads) {
  TempDir t;
  const auto o = origin("s");
  const std::string a = t.path + "/v2/all/data/", c = t.path + "/v2/claims/data/", g = t.path + "/v2/good/data/";
  for (const char* source : {"good", "claims", "all"}) {
    write_batches(t.path, source, "1.parquet", {{1, "https://a/1", "c1"}});
    make_dirs(t.path + "/v2/" + source + "/data");
  }
  for (int f = 0; f < 11; ++f) {
    const std::string name = std::string(f < 6 ? "a" : "d") + std::to_string(f) + ".parquet";
    ASSERT_TRUE(lake_write_macro_v2(g + name, daily_rows(o, f * 4'000, f == 10 ? 3'000 : 4'000), 131'072));
    std::filesystem::copy_file(g + name, c + name);
    std::filesystem::copy_file(g + name, a + name);
  }
  ASSERT_TRUE(lake_write_macro_v2(g + "small.parquet", daily_rows(o, 50'000, 930), 131'072));
  const std::string small = read_all(g + "small.parquet");
  std::filesystem::remove(g + "small.parquet");
  const std::string claims = test::keys_in_dictionary(small, daily_rows(o, 50'000, 930), uint64_t(1) << 27, false);
  const std::string holds = test::keys_in_dictionary(small, daily_rows(o, 50'000, 930), uint64_t(1) << 27, true);
  EXPECT_LT(claims.size(), 90'000u);
  write_all(c + "b.parquet", claims);
  write_all(a + "b.parquet", claims);
  write_all(a + "c.parquet", holds);
  // and a batch log whose footer claims 2^27 rows
  const std::string log = t.path + "/v2/all/batches/";
  std::string log_lie = parquet::test::edit_footer(read_all(log + "1.parquet"), {{3}, int64_t(1) << 27});
  write_all(log + "2.parquet", parquet::test::edit_footer(log_lie, {{4, 0, 3}, int64_t(1) << 27}));

  const uint64_t unlimited = uint64_t(64) << 30;
  const LimitedLoad good = load_limited(t.path, "good", {}, unlimited);
  ASSERT_TRUE(good.finished) << good.report;
  ASSERT_EQ(good.rows, 43'000u);
  EXPECT_EQ(good.report, "\n");
  const LimitedLoad lie = load_limited(t.path, "claims", {c + "b.parquet"}, unlimited);
  ASSERT_TRUE(lie.finished) << "the load of the file that claims 2^27 keys did not finish";
  EXPECT_EQ(lie.report, "\n" + c + "b.parquet: damaged dictionary indices\nwhole: damaged dictionary indices\n");
  EXPECT_EQ(lie.rows, 43'000u);
  EXPECT_LE(lie.peak_kb, good.peak_kb + 16 * 1024) << "peak of the good files alone: " << good.peak_kb << " kB";

  const LimitedLoad all =
      load_limited(t.path, "all", {a + "b.parquet", a + "c.parquet"}, good.peak_kb * 1024 + (uint64_t(1) << 30));
  ASSERT_TRUE(all.finished) << "the load under the limit did not finish";
  EXPECT_EQ(all.report, "\n" + log + "2.parquet: column ended early\n" + a + "b.parquet: damaged dictionary indices\n" +
                            a +
                            "c.parquet: not enough memory for the column\nwhole: damaged dictionary indices\n"
                            "whole: not enough memory for the column\n");
  EXPECT_EQ(all.rows, 43'000u);
  EXPECT_LE(all.peak_kb, good.peak_kb + 16 * 1024);
  std::printf(
      "peak resident memory added: %llu kB by the good files, %llu kB beside the claim of %zu bytes, %llu kB "
      "under the limit beside both\n",
      static_cast<unsigned long long>(good.peak_kb), static_cast<unsigned long long>(lie.peak_kb), claims.size(),
      static_cast<unsigned long long>(all.peak_kb));
}

}  // namespace
}  // namespace qx::macro
