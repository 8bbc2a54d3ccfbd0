// Names, listings, the folder stamp and rows read against a pattern.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "macro/core/hash.hpp"
#include "macro/lake/files.hpp"
#include "macro/lake/tests/lake_fixture.hpp"
#include "macro/lake/write.hpp"

namespace qx::macro {
namespace {

using namespace test;

TEST(MacroLakeFiles, SourceNames) {
  // The length limit is inclusive: 128 characters pass here and 129 fail in the list below.
  EXPECT_TRUE(lake_valid_source_name(std::string(128, 'a')));
  EXPECT_TRUE(lake_valid_source_name("fred_2-X"));
  // A dot is refused wherever it stands, which also rules out "..", and so is a slash, so a source
  // name stays one path component. The last entry is a letter outside ASCII, written as its two
  // UTF-8 bytes.
  for (const std::string& bad : {std::string(129, 'a'), std::string(), std::string("a/b"), std::string("a.b"),
                                 std::string("a b"), std::string(".."), std::string("\xc3\xa9")})
    EXPECT_FALSE(lake_valid_source_name(bad)) << bad;
}

TEST(MacroLakeFiles, ListingTakesRegularParquetFilesOnly) {
  TempDir t;
  const std::string d = t.path + "/data";
  // A folder with the right suffix: the name alone must not get it listed.
  make_dirs(d + "/y.parquet");
  make_dirs(d + "/sub");
  for (const char* f :
       {"x.PARQUET", ".parquet", "a.b.parquet", "b.parquet", "B.parquet", "c.parquet.tmp", "sub/inner.parquet"})
    write_text(d + "/" + f, "x");
  // One link points to a regular file that is itself listed, the other to a folder. Neither may
  // appear, so a file is not listed twice under two names.
  ASSERT_EQ(::symlink((d + "/b.parquet").c_str(), (d + "/z.parquet").c_str()), 0);
  ASSERT_EQ(::symlink((d + "/y.parquet").c_str(), (d + "/w.parquet").c_str()), 0);
  const ParquetFileList l = lake_list_parquet_files(d);
  // Names sort by bytes, so "B" (0x42) comes before "a" (0x61). The suffix is matched in lower
  // case, a bare ".parquet" does not count, and sub is not descended into.
  EXPECT_EQ(l.files, (std::vector<std::string>{d + "/B.parquet", d + "/a.b.parquet", d + "/b.parquet"}));
  EXPECT_TRUE(l.problems.empty());
  // A missing folder is an empty listing, not a problem.
  EXPECT_TRUE(lake_list_parquet_files(t.path + "/missing").files.empty());
  EXPECT_TRUE(lake_list_parquet_files(t.path + "/missing").problems.empty());
  EXPECT_TRUE(lake_path_less("a/b/c", "a/b0"));  // component order, not byte order of the whole path
  // A path sorts before whatever lies below it.
  EXPECT_TRUE(lake_path_less("a/b", "a/b/c"));
}

TEST(MacroLakeFiles, StampFollowsNamesOnly) {
  TempDir t;
  const std::string s = t.path + "/src";
  // Zero stands for a missing folder, which is why the stamp of an existing source is checked
  // against it below.
  EXPECT_EQ(lake_source_stamp(s), 0u);
  make_dirs(s + "/data");
  write_text(s + "/data/a.parquet", "one");
  const uint64_t first = lake_source_stamp(s);
  EXPECT_NE(first, 0u);
  write_text(s + "/data/a.parquet", "rewritten in place, longer");
  // Neither the bytes nor the size of a file enter the stamp, so a rewrite under the same name
  // goes unnoticed.
  EXPECT_EQ(lake_source_stamp(s), first);
  write_text(s + "/data/b.parquet", "");
  const uint64_t second = lake_source_stamp(s);
  EXPECT_NE(second, first);
  // The number of entries stays the same here and one name changes, so a stamp that merely counted
  // files would fail.
  std::filesystem::rename(s + "/data/b.parquet", s + "/data/c.parquet");
  EXPECT_NE(lake_source_stamp(s), second);
  // names five levels below count, the sixth does not
  make_dirs(s + "/1/2/3/4/5");
  // Taken after the folders exist, so their own names are already in the stamp and just the new
  // file can change it. Folder "1" is level one, which puts "six" at level six and "five" at level
  // five.
  const uint64_t deep = lake_source_stamp(s);
  write_text(s + "/1/2/3/4/5/six", "");
  EXPECT_EQ(lake_source_stamp(s), deep);
  write_text(s + "/1/2/3/4/five", "");
  EXPECT_NE(lake_source_stamp(s), deep);
}

TEST(MacroLakeFiles, StampIsSipHashOverSortedNames) {
  TempDir t;
  make_dirs(t.path + "/s");
  // Written in reverse order, while the expected fold takes "a" first.
  write_text(t.path + "/s/b", "");
  write_text(t.path + "/s/a", "");
  // the same fold written out: stamp = SipHash13(stamp LE, length LE, name)
  auto fold = [](uint64_t stamp, const std::string& n) {
    // The stamp and the length take 16 bytes, leaving room for names of up to 48.
    uint8_t buf[64];
    // Shifting gives little-endian bytes on any host: a length of 1 becomes 01 followed by seven
    // zeros.
    for (int i = 0; i < 8; ++i) buf[i] = uint8_t(stamp >> (8 * i));
    for (int i = 0; i < 8; ++i) buf[8 + i] = uint8_t(uint64_t(n.size()) >> (8 * i));
    std::memcpy(buf + 16, n.data(), n.size());
    return siphash13(0, 0, buf, 16 + n.size());
  };
  // The stamp of "a", begun from 0, is the start value for "b", so the order of names matters.
  EXPECT_EQ(lake_source_stamp(t.path + "/s"), fold(fold(0, "a"), "b"));
}

// A column list must match the schema it is written with: a column left over, or one
// missing, refuses the file and leaves no file behind under either name.
TEST(MacroLakeFiles, ColumnListsMatchTheirSchema) {
  TempDir t;
  const std::string dict = t.path + "/v2/src/dict";
  make_dirs(dict);
  // The dictionary schema has 14 columns, so 15 leaves one over and 13 is one short. Both get the
  // same message.
  struct Case {
    size_t columns;
    std::string error;
  } cases[] = {{15, "missing writer column"}, {13, "missing writer column"}};
  for (const Case& c : cases) {
    std::vector<ColumnValues> cols;
    for (size_t i = 0; i < c.columns; ++i) cols.emplace_back(std::vector<std::string>{"x"});
    auto w = lake_write_columns(dict + "/a.partial", dict + "/a.parquet", kDictV2Message, cols);
    ASSERT_FALSE(w) << c.columns;
    EXPECT_EQ(w.error(), c.error) << c.columns;
    EXPECT_FALSE(std::filesystem::exists(dict + "/a.parquet")) << c.columns;
    EXPECT_FALSE(std::filesystem::exists(dict + "/a.partial")) << c.columns;
  }
}

TEST(MacroLakeFiles, RowsReadAgainstPatternsAndDictionaries) {
  TempDir t;
  const std::string dict = t.path + "/v2/src/dict";
  make_dirs(dict);
  // One dictionary row under a fixed key, so files written with it compete for the same entry.
  auto defs = [](const std::string& name, const std::string& unit, const std::string& freq) {
    std::vector<ColumnValues> c;
    const std::string v[14] = {"K|lin|D", "src", "K", name, unit, freq, "lin", "none", "never", "pc", "", "", "", ""};
    for (const auto& s : v) c.emplace_back(std::vector<std::string>{s});
    return c;
  };
  ASSERT_TRUE(
      lake_write_columns(dict + "/a.partial", dict + "/a.parquet", kDictV2Message, defs("first", "percent", "D")));
  ASSERT_TRUE(
      lake_write_columns(dict + "/b.partial", dict + "/b.parquet", kDictV2Message, defs("second", "percent", "D")));
  auto d = lake_read_source(t.path, "src");
  ASSERT_TRUE(d);
  // Two files define the same key and one entry remains, that of the later file, b.parquet.
  ASSERT_EQ(d->size(), 1u);
  EXPECT_EQ((*d)[0].name, "second");
  // unknown words drop the row silently
  ASSERT_TRUE(
      lake_write_columns(dict + "/c.partial", dict + "/c.parquet", kDictV2Message, defs("third", "Percent", "D")));
  ASSERT_TRUE(
      lake_write_columns(dict + "/d.partial", dict + "/d.parquet", kDictV2Message, defs("fourth", "percent", "d")));
  // Units and frequencies are matched by case. Files c and d come after b, so an accepted row
  // would have replaced "second".
  EXPECT_EQ(lake_read_source(t.path, "src")->at(0).name, "second");
  EXPECT_EQ(lake_read_source(t.path, "a.b").error(), "invalid partition component");
  // a wrong pattern or names make the whole file unreadable
  EXPECT_EQ(lake_read_rows(dict + "/a.parquet", kBatchV2Names, "issssssiiiiis").error(),
            "unexpected columns in " + dict + "/a.parquet");
  // The names are right this time, but 'i' at index 3 asks for an integer where the fourth column,
  // name, holds text.
  std::string pattern(14, 's');
  pattern[3] = 'i';
  EXPECT_EQ(lake_read_rows(dict + "/a.parquet", kDictV2Names, pattern).error(), "column name is not a 64-bit integer");
}

}  // namespace
}  // namespace qx::macro
