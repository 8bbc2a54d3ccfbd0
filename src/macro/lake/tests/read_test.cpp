// Loading sources of both layouts: checks per file, lags to instants, origins per
// batch, legacy date folders and evidence, and files of outside writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "macro/lake/read.hpp"
#include "macro/lake/tests/lake_fixture.hpp"
#include "parquet/tests/footer_edit.hpp"
#include "parquet/tests/peers.hpp"

namespace qx::macro {
namespace {

using namespace test;

LakeSource load(const std::string& root, const std::string& src, LakeLayout layout = LakeLayout::Current) {
  auto s = lake_read_partitions(MacroLake{root, 0}, src, layout);
  EXPECT_TRUE(s) << s.error();
  return s ? std::move(*s) : LakeSource{};
}

TEST(MacroLakeRead, CurrentLayoutChecksEachFile) {
  TempDir t;
  const auto o = origin("fred");
  write_batches(t.path, "fred", "1.parquet", {{1, "https://a/1", "sha256:1"}, {5, "https://a/old", "sha256:5"}});
  write_batches(t.path, "fred", "2.parquet", {{5, "https://a/new", "sha256:5b"}, {6, "https://a/6", "sha256:6"}});
  MacroObservation lag = row("K", 100, 110, 115, 115, 115, 1.5, o, 0, 0, 0, 5);
  write_data(t.path, "fred", "a.parquet", {lag, simple("K", 200, 2.0, o, 1)});
  auto bad_status =
      std::vector<MacroObservation>{simple("S", 0, 1, o, 1), simple("S", 10, 1, o, 1), simple("S", 20, 1, o, 1)};
  bad_status[2].status = 3;
  bad_status[2].value = std::nan("");
  write_data(t.path, "fred", "b.parquet", bad_status);
  write_data(t.path, "fred", "c.parquet", {simple("M", 0, 1, o, 7)});
  auto bad_pub = std::vector<MacroObservation>{simple("P", 0, 1, o, 1)};
  bad_pub[0].publication = 4;
  write_data(t.path, "fred", "d.parquet", bad_pub);
  const LakeSource s = load(t.path, "fred");
  const std::string data = t.path + "/v2/fred/data/";
  EXPECT_EQ(s.problems, (std::vector<LakeFileProblem>{{data + "b.parquet", "invalid status code"},
                                                      {data + "c.parquet", "batch 7 has no batch-log entry"},
                                                      {data + "d.parquet", "invalid publication evidence"}}));
  EXPECT_EQ(s.files_visited, 4u);
  ASSERT_EQ(s.rows.size(), 2u);
  const MacroObservation& r = s.rows[0];
  EXPECT_EQ(r.period_end, 110);
  EXPECT_EQ(r.published_at, 115);
  EXPECT_EQ(r.vintage_at, 115);
  EXPECT_EQ(r.origin->url, "https://a/new");  // the later file wins among equal ids
  EXPECT_EQ(r.origin->source, "fred");
  EXPECT_EQ(s.rows[0].series_key, s.rows[1].series_key);  // one shared text
}

// A data file whose footer is damaged is a problem of its own, with the reader's text,
// while the good file beside it loads; none of its rows reach the source.
TEST(MacroLakeRead, DamagedFootersAreProblemsWhileTheRestLoads) {
  TempDir t;
  const auto o = origin("s");
  write_batches(t.path, "s", "1.parquet", {{1, "https://a/", "c"}});
  std::vector<MacroObservation> rows;
  for (int i = 0; i < 12; ++i) rows.push_back(simple("K", i * 100, i, o, 1));
  write_data(t.path, "s", "good.parquet", rows);
  const std::string data = t.path + "/v2/s/data/";
  std::ifstream in(data + "good.parquet", std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const struct {
    const char* name;
    parquet::test::FooterEdit edit;
    const char* error;
  } cases[] = {
      {"no_rows.parquet", {{3}, std::nullopt}, "damaged file footer: file footer without a row count"},
      {"no_groups.parquet", {{4}, std::nullopt}, "damaged file footer: file footer without row groups"},
      {"rows13.parquet", {{3}, 13}, "damaged file footer: the row groups hold 12 rows where the footer says 13"},
      {"rep_minus2.parquet", {{2, 7, 3}, -2}, "damaged file footer: schema element 7 with repetition code -2"},
      {"rep3.parquet", {{2, 7, 3}, 3}, "damaged file footer: schema element 7 with repetition code 3"},
      {"rep_none.parquet", {{2, 7, 3}, std::nullopt}, "damaged file footer: schema element 7 without a repetition"},
      {"nameless.parquet", {{2, 2, 4}, std::nullopt}, "damaged file footer: schema element 2 without a name"},
  };
  std::vector<LakeFileProblem> want;
  for (const auto& c : cases) {
    write_text(data + c.name, parquet::test::edit_footer(good, c.edit));
    want.push_back({data + c.name, c.error});
  }
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  const LakeSource s = load(t.path, "s");
  EXPECT_EQ(s.problems, want);
  ASSERT_EQ(s.rows.size(), 12u) << "only the good file's rows";
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.rows[size_t(i)].period_start, i * 100);
}

// A key read into the bytes where the last key was (a freed and reused buffer, as the
// next file's columns may be) is its own key, not the last one again.
TEST(MacroLakeRead, InternedKeysCompareBytesNotAddresses) {
  KeyInterner in;
  std::string bytes = "A|lin|D";
  const SharedText a = lake_intern_key(in, bytes);
  bytes[0] = 'B';
  const SharedText b = lake_intern_key(in, bytes);
  EXPECT_EQ(*a, "A|lin|D");
  EXPECT_EQ(*b, "B|lin|D");
  bytes[0] = 'A';
  EXPECT_EQ(lake_intern_key(in, bytes), a) << "equal keys share one text";
}

TEST(MacroLakeRead, NullValuesLagsAndWrappingSums) {
  TempDir t;
  const auto o = origin("s");
  write_batches(t.path, "s", "1.parquet", {{1, "https://a/", "c"}});
  MacroObservation null_row = simple("K", 0, std::nan(""), o, 1);
  null_row.status = 1;
  // lags that overflow signed 64-bit sums wrap
  MacroObservation wrap = row("W", INT64_MAX - 5, int64_t(uint64_t(INT64_MAX) + 10), int64_t(uint64_t(INT64_MAX) + 20),
                              0, int64_t(uint64_t(INT64_MAX) + 20), 1.0, o, 0, 0, 0, 1);
  write_data(t.path, "s", "a.parquet", {null_row, wrap});
  const LakeSource s = load(t.path, "s");
  ASSERT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(std::bit_cast<uint64_t>(s.rows[0].value), kNullValueBits);
  EXPECT_EQ(s.rows[1].period_end, int64_t(uint64_t(INT64_MAX) + 10));
  EXPECT_EQ(s.rows[1].published_at, int64_t(uint64_t(INT64_MAX) + 20));
}

// A mask that asks for period_start but for none of the three lags reads the starts as
// stored and turns nothing into instants: the lag columns were not read.
TEST(MacroLakeRead, StartsAloneAreReadWithoutTheLags) {
  TempDir t;
  const auto o = origin("s");
  write_data(t.path, "s", "a.parquet", {row("K", 100, 110, 115, 115, 115, 1.5, o, 0, 0, 0, 1)});
  auto c = lake_read_macro_v2_file(t.path + "/v2/s/data/a.parquet", 1u << 1);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->rows, 1u);
  ASSERT_EQ(c->period_start.size(), 1u);
  EXPECT_EQ(c->period_start[0], 100);
  EXPECT_TRUE(c->period_end.empty());
  EXPECT_TRUE(c->published_at.empty());
  EXPECT_TRUE(c->vintage_at.empty());
}

TEST(MacroLakeRead, MissingFoldersLoadEmpty) {
  TempDir t;
  make_dirs(t.path + "/v2/s");
  const LakeSource s = load(t.path, "s");
  EXPECT_TRUE(s.rows.empty());
  EXPECT_TRUE(s.problems.empty());
  EXPECT_EQ(lake_read_partitions(MacroLake{t.path, 0}, "a.b", LakeLayout::Current).error(),
            "invalid partition component");
  // a missing batch log rejects every data file
  write_data(t.path, "s", "a.parquet", {simple("K", 0, 1, origin("s"), 1)});
  EXPECT_EQ(load(t.path, "s").problems.at(0).message, "batch 1 has no batch-log entry");
}

// Legacy rows through DuckDB: ten columns under date folders.
TEST(MacroLakeRead, LegacyLayoutDateFoldersAndEvidence) {
  TempDir t;
  const std::string base = t.path + "/old/any";
  for (const char* d : {"2024-02-29", "2024-02-30", "2024-1-05", "2023-02-29", "2024-13-01"}) make_dirs(base + "/" + d);
  write_text(base + "/loose.parquet", "ignored");
  const std::string sql =
      "COPY (SELECT * FROM (VALUES ('K', 100::BIGINT, 150::BIGINT, 200::BIGINT, 150::BIGINT, 1.5::DOUBLE, 'legacy', "
      "'https://a/', 'sha256:x', 7::BIGINT), ('K', 300::BIGINT, 350::BIGINT, 350::BIGINT, 350::BIGINT, 2.5::DOUBLE, "
      "'legacy', 'https://a/', 'sha256:x', 0::BIGINT)) v(series_id, observed_at, published_at, ingested_at, "
      "vintage_at, value, source_id, source_url, checksum, publication)) TO '" +
      base + "/2024-02-29/f.parquet' (FORMAT parquet)";
  parquet::test::run_node("duck_sql.mjs", {sql});
  const LakeSource s = load(t.path, "old", LakeLayout::Legacy);
  std::vector<std::string> bad;
  for (const auto& p : s.problems) {
    EXPECT_EQ(p.message, "not a date folder");
    bad.push_back(std::filesystem::path(p.path).filename());
  }
  EXPECT_EQ(bad, (std::vector<std::string>{"2023-02-29", "2024-02-30", "2024-1-05", "2024-13-01"}));
  ASSERT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(s.files_visited, 0u);
  // an evidenced publication time (non-zero) is an archived record; zero is first retrieval
  EXPECT_EQ(s.rows[0].publication, 0);
  EXPECT_EQ(s.rows[1].publication, 1);
  EXPECT_EQ(s.rows[0].period_start, 100);
  EXPECT_EQ(s.rows[0].period_end, 100);
  EXPECT_EQ(s.rows[0].origin->source, "legacy");
  EXPECT_EQ(s.rows[0].origin, s.rows[1].origin);
  EXPECT_EQ(s.rows[0].batch_id, 0);
}

// Exact macro_v2 files written by hyparquet-writer (dictionaries, snappy), and a
// DuckDB file beside them that can never be a lake data file.
TEST(MacroLakeRead, OutsideWritersDataFiles) {
  TempDir t;
  write_batches(t.path, "s", "1.parquet", {{1, "https://a/", "c"}});
  make_dirs(t.path + "/v2/s/data");
  parquet::test::run_node("write_macro_v2.mjs", {t.path + "/v2/s/data/h.parquet", "3000"});
  const std::string duck = "COPY (SELECT 'K' AS series_key, 1::BIGINT AS period_start) TO '" + t.path +
                           "/v2/s/data/duck.parquet' (FORMAT parquet)";
  parquet::test::run_node("duck_sql.mjs", {duck});
  const LakeSource s = load(t.path, "s");
  EXPECT_EQ(s.problems,
            (std::vector<LakeFileProblem>{{t.path + "/v2/s/data/duck.parquet", "not a macro schema-v2 data file"}}));
  ASSERT_EQ(s.rows.size(), 3000u);
  for (size_t i = 0; i < s.rows.size(); ++i) {
    const MacroObservation& r = s.rows[i];
    ASSERT_EQ(*r.series_key, "S" + std::to_string(i % 7) + "|lin|D");
    ASSERT_EQ(r.period_start, int64_t(i) * 1000);
    ASSERT_EQ(r.period_end, r.period_start + 10);
    ASSERT_EQ(r.published_at, r.period_end + int64_t(i % 3));
    ASSERT_EQ(r.vintage_at, r.published_at);
    ASSERT_EQ(r.status, i % 11 == 0 ? 1 : 0);
    if (r.status) {
      ASSERT_EQ(std::bit_cast<uint64_t>(r.value), kNullValueBits);
    } else {
      ASSERT_EQ(r.value, double(i) * 0.25);
    }
    ASSERT_EQ(r.quality, uint32_t(i % 5));
  }
}

}  // namespace
}  // namespace qx::macro
