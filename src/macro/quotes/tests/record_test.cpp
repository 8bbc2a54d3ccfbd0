// What a chain gives the lake: the derived series and their names, the batch note, and
// the raw archive (named by sha256sum, at most hourly per symbol, identical bytes shared,
// a different payload under the same name refused, no .partial left behind).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "macro/lake/load.hpp"
#include "macro/quotes/chain_lake.hpp"
#include "macro/quotes/chain_record.hpp"
#include "macro/quotes/tests/test_util.hpp"

namespace qx::macro {
namespace {

// Builds the analysis shared by the tests below: 30 days falls between its two expiries at 20 and
// 45 days. The open-interest ratio is not set here, so five series come out of it; a test that
// needs the sixth sets that ratio itself.
ChainAnalysis sample_analysis() {
  ChainAnalysis a;
  a.spot = 512.5;
  a.rate_used = 4;
  a.rate_source = "assumed";
  a.put_call_volume_ratio = 1.25;
  std::vector<ExpiryStats> ex(2);
  // Volatilities, skews and the rate are in percent, while times are in years of 365.25 days.
  ex[0].years_to_expiry = 20 / 365.25, ex[0].atm_iv = 20, ex[0].skew_25d = 3;
  ex[1].years_to_expiry = 45 / 365.25, ex[1].atm_iv = 24, ex[1].skew_25d = 5;
  a.expiries = ex;
  return a;
}

TEST(ChainRecord, SeriesNamesAndNote) {
  const auto v = option_series_values(sample_analysis());
  std::vector<std::string> names;
  for (const auto& s : v) names.push_back(s.name);
  // 60 and 90 days lie beyond the last expiry; no open-interest ratio.
  EXPECT_EQ(names, (std::vector<std::string>{"ATM_IV_30D", "SKEW25_30D", "SIGMA_MOVE_30D", "PCR_VOLUME", "SPOT"}));
  // The 30-day volatility is interpolated in total variance (volatility squared times days), not
  // in volatility. The ends are 20² * 20 = 8000 and 24² * 45 = 25920; 30 days lies 10/25 of the
  // way, giving 15168, and sqrt(15168 / 30) = 22.4856. Interpolating the volatilities themselves
  // would give 21.6.
  EXPECT_NEAR(v[0].value, 22.4856, 5e-5);
  // The factor is sqrt(30 / 365.25), which scales the annual volatility to a 30-day move of about
  // 6.44 percent.
  EXPECT_DOUBLE_EQ(v[2].value, v[0].value * 0.2865929580676452);
  EXPECT_EQ(v[1].unit, "pp");
  EXPECT_EQ(v[3].unit, "fraction");
  EXPECT_EQ(v[4].unit, "usd");
  EXPECT_EQ(option_series_key("SPY", "ATM_IV_30D"), "SPY|lin|I|ATM_IV_30D|schwab|chain");
  // Only the native id replaces the slash of a futures symbol; the display name and the request
  // URL keep it.
  EXPECT_EQ(option_series_native_id("/ES"), "_ES");
  EXPECT_EQ(option_series_name("/ES", "ATM_IV_30D"), "/ES option ATM_IV_30D");
  EXPECT_EQ(option_series_batch_url("https://api.example", "BRK/B"),
            "https://api.example/marketdata/v1/chains?symbol=BRK/B");
  OptionChain c;
  // The line count in the note comes from the chain's contracts and the expiry count from the
  // analysis, so empty contracts are enough here.
  c.contracts.resize(3);
  EXPECT_EQ(option_series_note(c, sample_analysis(), false),
            "3 lines 2 expiries; rate 4 % (assumed); raw not archived (policy)");
  // The leading bytes outrank the declared type: a body with the zip signature is a zip even when
  // announced as JSON. JSON is recognised after leading blanks and without a type, and the
  // declared type decides when the bytes say nothing, as in the last case.
  EXPECT_EQ(raw_payload_kind("PK\x03\x04...", "application/json"), "zip");
  EXPECT_EQ(raw_payload_kind("  [1]", ""), "json");
  EXPECT_EQ(raw_payload_kind("a,b", "text/plain"), "csv");
  EXPECT_EQ(raw_payload_kind("ab", "application/octet-stream"), "bin");
  EXPECT_EQ(raw_payload_kind("ab", "application/zip"), "zip");
}

TEST(ChainRecord, RawArchivePolicyAndNames) {
  test::TempDir lake;
  RawArchiveState st;
  st.lake_root = lake.path().string();
  st.clock_ns = [] { return int64_t{42}; };
  OptionChain c;
  c.symbol = "SPY";
  c.raw_body = R"({"symbol":"SPY","underlyingPrice":512.5})";
  c.retrieved_at_ms = 1'800'000'000'000;
  auto a = raw_archive_chain_payload(st, c);
  ASSERT_TRUE(a) << a.error();
  // The returned bool tells whether this call archived the payload; a failure is the error side
  // instead.
  EXPECT_TRUE(*a);
  const auto folder = lake.path() / "raw" / "schwab_opt";
  test::write_text(lake.file("body"), c.raw_body);
  // The expected file name comes from the system's sha256sum, so the hash is checked against an
  // independent implementation. The cut keeps the 64 hex digits and drops the file name printed
  // after them.
  ASSERT_EQ(
      std::system(("sha256sum '" + lake.file("body").string() + "' | cut -c1-64 > '" + lake.file("sum").string() + "'")
                      .c_str()),
      0);
  std::string hex = test::read_text(lake.file("sum"));
  // Drops the newline that cut writes; left in, it would become part of the file name looked up
  // next.
  hex.pop_back();
  EXPECT_TRUE(std::filesystem::exists(folder / (hex + ".json")));
  EXPECT_EQ(raw_payload_checksum(c.raw_body), "sha256:" + hex);
  // 59 minutes later: not archived; 60 minutes later: archived again (found identical).
  c.retrieved_at_ms += 59 * 60'000;
  // Comparing the result with a plain bool also fails on an error, so this demands a successful
  // call that declined to archive.
  EXPECT_EQ(raw_archive_chain_payload(st, c), false);
  c.retrieved_at_ms += 60'000;
  // The hour runs from the last archived payload, not from the last attempt: this call comes one
  // minute after the declined one and sixty after the first.
  EXPECT_EQ(raw_archive_chain_payload(st, c), true);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    ++files;
    EXPECT_NE(e.path().extension(), ".partial");
  }
  // The name is derived from the bytes, so archiving the same body twice still leaves one file.
  EXPECT_EQ(files, 1u);
  // Another symbol with a different body whose name is taken by other bytes: refused.
  OptionChain q = c;
  q.symbol = "QQQ";
  q.raw_body = R"({"symbol":"QQQ"})";
  // substr(7) strips the "sha256:" prefix, leaving the hex digits used as the file name.
  test::write_text(folder / (raw_payload_checksum(q.raw_body).substr(7) + ".json"), "tampered");
  auto bad = raw_archive_chain_payload(st, q);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "existing raw payload does not match checksum");
  // A refused payload must not start the symbol's hour, or a retry would be held back although
  // nothing was stored.
  EXPECT_FALSE(st.last_archived_ms.count("QQQ"));
  // A folder that cannot be made gives the system's text.
  RawArchiveState nowhere;
  // Directories cannot be created under /proc, even by root, so the failure does not depend on who
  // runs the test.
  nowhere.lake_root = "/proc/qx-no-lake";
  auto err = raw_archive_chain_payload(nowhere, c);
  ASSERT_FALSE(err);
  EXPECT_FALSE(err.error().empty());
}

TEST(ChainRecord, RecordingHandsOneBatch) {
  test::TempDir lake;
  RawArchiveState st;
  st.lake_root = lake.path().string();
  OptionChain c;
  c.symbol = "/ES";
  c.raw_body = "{}";
  c.retrieved_at_ms = 1'800'000'000'000;
  c.contracts.resize(2);
  std::vector<OptionSeriesBatch> seen;
  // Stands in for the lake: it keeps each batch for inspection and returns the value count, which
  // comes back as rows_written.
  const OptionSeriesAppend append = [&](const OptionSeriesBatch& b) -> std::expected<int64_t, std::string> {
    seen.push_back(b);
    return static_cast<int64_t>(b.values.size());
  };
  auto r = quotes_record_option_series(st, "https://api.example", c, sample_analysis(), append);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->rows_written, 5);
  EXPECT_EQ(r->series_recorded, 5u);
  EXPECT_TRUE(r->raw_archived);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].native_id, "_ES");
  EXPECT_EQ(seen[0].url, "https://api.example/marketdata/v1/chains?symbol=/ES");
  // Milliseconds become nanoseconds, a factor of 1'000'000.
  EXPECT_EQ(seen[0].retrieved_at_ns, 1'800'000'000'000'000'000);
  EXPECT_EQ(seen[0].kind, "snapshot");
  EXPECT_EQ(seen[0].note, "2 lines 2 expiries; rate 4 % (assumed); raw archived");
  // The lake's refusal comes back as it is; an archive failure appends nothing.
  const OptionSeriesAppend refuse = [](const OptionSeriesBatch&) -> std::expected<int64_t, std::string> {
    return std::unexpected(std::string("empty batch"));
  };
  // Ten milliseconds on, the payload is still within the hour and is not archived again, yet the
  // batch goes to the append function, whose error is what the caller sees.
  c.retrieved_at_ms += 10;
  EXPECT_EQ(quotes_record_option_series(st, "b", c, sample_analysis(), refuse).error(), "empty batch");
  RawArchiveState nowhere;
  nowhere.lake_root = "/proc/qx-no-lake";
  // Cleared so that the batch from the first recording cannot hide an append here. An empty list
  // afterwards shows that archiving comes before appending and that its failure stops the
  // recording.
  seen.clear();
  EXPECT_FALSE(quotes_record_option_series(nowhere, "b", c, sample_analysis(), append));
  EXPECT_TRUE(seen.empty());
  // Nothing to record: nothing archived, nothing appended.
  ChainAnalysis empty;
  empty.spot = NAN;
  // The unusable lake root is reused on purpose: had archiving been attempted, the call would have
  // returned an error.
  auto none = quotes_record_option_series(nowhere, "b", c, empty, append);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->series_recorded, 0u);
}

// Recorded chain series read back from a real lake: keys, instants, values, origin with
// the URL cleaned of secrets; the raw archive once per hour; a refused symbol writes
// nothing.
size_t raw_files(const std::filesystem::path& root) {
  const auto folder = root / "raw" / "schwab_opt";
  // A lake that has archived nothing has no such folder, and the iterator below would throw on a
  // missing one.
  if (!std::filesystem::exists(folder)) return 0;
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(ChainLake, RecordedRowsReadBackFromTheLake) {
  test::TempDir dir;
  const MacroLake lake{dir.path().string(), 0};
  // The recorder carries its archive state from call to call, which is what makes the hourly limit
  // below work. The base URL holds a login so that the origin check can show it is removed.
  auto record = chain_recorder_new(lake.root, "https://user:pw@api.example", option_series_lake_append(lake));
  OptionChain c;
  c.symbol = "SPY";
  c.raw_body = "{\"symbol\":\"SPY\"}";
  c.retrieved_at_ms = 1'800'000'000'000;
  c.contracts.resize(4);
  ChainAnalysis a = sample_analysis();
  // Adds the sixth series, PCR_OI, to the five that the sample gives.
  a.put_call_oi_ratio = 0.75;
  auto first = record(c, a);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->rows_written, 6);
  EXPECT_EQ(first->series_recorded, 6u);
  EXPECT_TRUE(first->raw_archived);

  auto rows = lake_load_source_named(lake, "schwab_opt");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->rows.size(), 6u);
  std::vector<std::string> keys;
  // A snapshot has no period of its own, so start, end, publication and vintage all carry the
  // retrieval instant.
  const int64_t t = c.retrieved_at_ms * 1'000'000;
  for (const MacroObservation& r : rows->rows) {
    keys.push_back(*r.series_key);
    EXPECT_EQ(r.period_start, t);
    EXPECT_EQ(r.period_end, t);
    EXPECT_EQ(r.published_at, t);
    EXPECT_EQ(r.vintage_at, t);
    EXPECT_EQ(r.publication, 1);
    EXPECT_EQ(r.origin->source, "schwab_opt");
    EXPECT_EQ(r.origin->url, "https://api.example/marketdata/v1/chains?symbol=SPY");
    EXPECT_EQ(r.origin->checksum, raw_payload_checksum(c.raw_body));
    // These value checks run only for keys that are present; the comparison of the whole key list
    // below ensures that none is skipped unnoticed.
    if (*r.series_key == "SPY|lin|I|SPOT|schwab|chain") EXPECT_EQ(r.value, 512.5);
    if (*r.series_key == "SPY|lin|I|PCR_OI|schwab|chain") EXPECT_EQ(r.value, 0.75);
    if (*r.series_key == "SPY|lin|I|ATM_IV_30D|schwab|chain") EXPECT_NEAR(r.value, 22.4856, 5e-5);
  }
  // Sorted because the order in which the lake returns rows is not part of this test.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"SPY|lin|I|ATM_IV_30D|schwab|chain", "SPY|lin|I|PCR_OI|schwab|chain",
                                      "SPY|lin|I|PCR_VOLUME|schwab|chain", "SPY|lin|I|SIGMA_MOVE_30D|schwab|chain",
                                      "SPY|lin|I|SKEW25_30D|schwab|chain", "SPY|lin|I|SPOT|schwab|chain"}));
  EXPECT_EQ(raw_files(dir.path()), 1u);

  // 59 minutes on: new rows, no second archive; at the hour the new payload is archived.
  c.raw_body = "{\"symbol\":\"SPY\",\"n\":2}";
  c.retrieved_at_ms += 59 * 60'000;
  auto second = record(c, a);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->rows_written, 6);
  // The limit goes by symbol and time, not by content: a changed body inside the hour is not
  // stored, though its six rows are.
  EXPECT_FALSE(second->raw_archived);
  EXPECT_EQ(raw_files(dir.path()), 1u);
  c.retrieved_at_ms += 60'000;
  auto third = record(c, a);
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(third->raw_archived);
  EXPECT_EQ(raw_files(dir.path()), 2u);
  auto again = lake_load_source_named(lake, "schwab_opt");
  ASSERT_TRUE(again) << again.error();
  // Three recordings of six series at three different instants: 18 rows, none replacing another.
  EXPECT_EQ(again->rows.size(), 18u);
}

TEST(ChainLake, RefusedSymbolWritesNoRows) {
  test::TempDir dir;
  const MacroLake lake{dir.path().string(), 0};
  OptionSeriesBatch b;
  // The bar separates the fields of a series key, so a symbol containing one would shift every
  // field after it. The rest of the batch is filled in normally, leaving the symbol as the defect.
  b.symbol = "SP|Y";
  b.native_id = option_series_native_id(b.symbol);
  b.url = "https://api.example/marketdata/v1/chains?symbol=SP|Y";
  b.checksum = raw_payload_checksum("{}");
  b.retrieved_at_ns = 1'800'000'000'000'000'000;
  b.values.push_back({"SPOT", 1.0, "usd"});
  auto r = option_series_lake_append(lake)(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), observation_issue_name(ObservationIssue::InvalidDefinition));
  auto rows = lake_load_source_named(lake, "schwab_opt");
  // A source that was never written may load as an error or as an empty set; both mean that no row
  // was stored.
  EXPECT_TRUE(!rows || rows->rows.empty());
  // An empty batch is the lake's to refuse.
  b.symbol = "SPY";
  b.native_id = "SPY";
  b.values.clear();
  auto empty = option_series_lake_append(lake)(b);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "empty batch");
}

}  // namespace
}  // namespace qx::macro
