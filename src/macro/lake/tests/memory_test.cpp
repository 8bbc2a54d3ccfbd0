// A data file whose footer lies about its row counts: the load is held to what the
// file's groups really hold, under an address-space limit in a child process of its
// own, and a refused file keeps no room for the rows it claimed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "macro/lake/read.hpp"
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

// Loads `source` of the lake in a child whose address space may grow by at most 1 GiB
// past what it holds at the start, then reads the data file `whole` as columns;
// reports the rows, the room kept for them, the peak resident memory the load added,
// the problems, and what reading `whole` gave.
LimitedLoad load_limited(const std::string& root, const std::string& source, const std::string& whole) {
  const parquet::test::ChildReport r = parquet::test::run_limited(uint64_t(1) << 30, [&] {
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
    auto c = lake_read_macro_v2_file(whole, kMacroV2AllColumns);
    out += "whole: " + (c ? std::to_string(c->rows) + " rows" : c.error()) + "\n";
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

  const LimitedLoad g = load_limited(t.path, "good", good_path);
  ASSERT_TRUE(g.finished) << g.report;
  EXPECT_EQ(g.rows, 40'000u);
  EXPECT_EQ(g.report, "\nwhole: 40000 rows\n");
  const LimitedLoad l = load_limited(t.path, "lie", lie_path);
  ASSERT_TRUE(l.finished) << "the load of the lying file did not finish under the limit";
  EXPECT_EQ(l.report, "\n" + lie_path + ": column ended early\nwhole: column ended early\n");
  EXPECT_EQ(l.rows, 40'000u);
  EXPECT_LE(l.room, 2 * l.rows) << "room kept for rows the file does not hold";
  EXPECT_LE(l.peak_kb, 3 * g.peak_kb + 16 * 1024) << "peak of the file as written: " << g.peak_kb << " kB";
  std::printf("peak resident memory added by the load: %llu kB as written, %llu kB with the file that lies\n",
              static_cast<unsigned long long>(g.peak_kb), static_cast<unsigned long long>(l.peak_kb));
}

}  // namespace
}  // namespace qx::macro
