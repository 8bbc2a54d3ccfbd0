// Store queries: day numbers, day lists and ranges, folder sizes, coverage files and
// the REST history retention.
#include <gtest/gtest.h>

#include "store/hist.hpp"
#include "store/tests/test_util.hpp"

namespace qx::store {
namespace {

using test::TempDir;

// The table pairs each number with a verdict and a day count relative to 1970-01-01. 20240229
// gives 19723 days up to 2024-01-01 plus 31 + 28, so 19782. 2000 is a leap year and 2100 is not,
// which covers the century rule, and dates before 1970 are valid and count negative.
TEST(StoreQueries, DayNumberToDays) {
  struct Case {
    uint32_t n;
    bool ok;
    int64_t days;
  } cases[] = {{19700101, true, 0},  {20240229, true, 19782}, {20230229, false, 0},
               {20241301, false, 0}, {20240100, false, 0},    {20240431, false, 0},
               {19691231, true, -1}, {20000229, true, 11016}, {21000229, false, 0}};
  for (auto& c : cases) {
    auto [ok, days] = day_number_to_days(c.n);
    EXPECT_EQ(ok, c.ok) << c.n;
    // The day count is compared only for valid dates, so what a refused number returns beside the
    // false flag is left open.
    if (c.ok) {
      EXPECT_EQ(days, c.days) << c.n;
    }
  }
  // The inverse has to hold on both sides of the epoch, hence one positive and one negative count.
  EXPECT_EQ(days_to_day_number(19782), 20240229u);
  EXPECT_EQ(days_to_day_number(-1), 19691231u);
}

// A non-empty name replaces the folder name derived from day, which lets callers create folders
// whose names are not valid day numbers; day is then ignored. The header is just an empty JSON
// object, enough for the listing to accept the folder.
void touch_day(const Path& root, uint32_t day, bool with_header = true, const std::string& name = "") {
  Path f = store_instrument_folder(root, 22, "BTC/USDT") / (name.empty() ? store_day_folder_name(day) : name);
  std::filesystem::create_directories(f);
  if (with_header) test::write_bytes(f / "header.json", {'{', '}'});
}

TEST(StoreQueries, ListDaysAndRanges) {
  TempDir t;
  // An instrument that has no folder yet yields an empty list, not an error.
  EXPECT_TRUE(store_list_days(t.path, 22, "BTC/USDT")->empty());
  // The days are created out of order so that the ascending result below comes from the listing
  // and not from creation order.
  for (uint32_t d : {20240311u, 20240309u, 20240310u, 19700101u}) touch_day(t.path, d);
  // Three names that must be skipped: seven digits, a dashed form, and eight digits that form no
  // calendar date.
  touch_day(t.path, 0, true, "2024031");
  touch_day(t.path, 0, true, "2024-03-1");
  touch_day(t.path, 0, true, "20240230");
  // A valid day name without header.json is not listed either, so 20240312 is missing from the
  // expected days.
  touch_day(t.path, 20240312, false);
  auto days = store_list_days(t.path, 22, "BTC/USDT");
  ASSERT_TRUE(days);
  std::vector<uint32_t> got;
  for (auto& d : *days) got.push_back(d.day);
  EXPECT_EQ(got, (std::vector<uint32_t>{19700101, 20240309, 20240310, 20240311}));
  // The slash in the symbol becomes an underscore on disk, so a pair name cannot add a folder
  // level.
  EXPECT_EQ((*days)[1].path, t.path / "binance" / "BTC_USDT" / "20240309");

  // Midnight UTC of 2024-03-10 in nanoseconds, the base for the range bounds below.
  const int64_t d10 = day_number_to_days(20240310).second * kNsPerDay;
  auto range = [&](int64_t from, int64_t to) {
    std::vector<uint32_t> out;
    auto r = store_days_in_range(t.path, 22, "BTC/USDT", from, to);
    for (auto& d : *r) out.push_back(d.day);
    return out;
  };
  // A range that starts 30 s after midnight still includes the previous day, while one that starts
  // an hour after midnight does not. The lookup therefore reaches back across the day boundary by
  // more than 30 s but no more than an hour.
  EXPECT_EQ(range(d10 + 30'000'000'000, d10 + 40'000'000'000), (std::vector<uint32_t>{20240309, 20240310}));
  EXPECT_EQ(range(d10 + 3'600'000'000'000, d10 + 3'600'000'000'000), (std::vector<uint32_t>{20240310}));
  // The extreme bounds must select every day; reaching back from INT64_MIN must not wrap around.
  EXPECT_EQ(range(INT64_MIN, INT64_MAX), (std::vector<uint32_t>{19700101, 20240309, 20240310, 20240311}));
}

TEST(StoreQueries, SubfoldersAndSizes) {
  TempDir t;
  std::filesystem::create_directories(t.path / "b" / "inner");
  std::filesystem::create_directories(t.path / "a");
  test::write_bytes(t.path / "b" / "f", std::vector<uint8_t>(100));
  test::write_bytes(t.path / "b" / "inner" / "g", std::vector<uint8_t>(50));
  test::write_bytes(t.path / "file", std::vector<uint8_t>(7));
  // The link c points at b, so following it would count the contents of b a second time.
  std::filesystem::create_directory_symlink(t.path / "b", t.path / "c");
  // A name that is not text is no folder of the store's, linked or not.
  std::filesystem::create_directories(t.path / "\xff\xfe");
  std::filesystem::create_directory_symlink(t.path / "b", t.path / "d\xc3");
  auto plain = store_list_subfolders(t.path, false);
  // Only a and b remain: the regular file is no folder, and links are left out when the flag is
  // false.
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].name, "a");
  auto linked = store_list_subfolders(t.path, true);
  ASSERT_EQ(linked.size(), 3u);
  EXPECT_TRUE(linked[2].is_link);
  // Both odd names go before the sizes are taken, because the second link would add its own size
  // to the totals.
  std::filesystem::remove(t.path / "\xff\xfe");
  std::filesystem::remove(t.path / "d\xc3");
  // A symlink's own size is the length of the target path it stores, which depends on where the
  // temporary folder lies, so the expected value is computed here.
  uint64_t link_size = std::filesystem::symlink_status(t.path / "c").type() == std::filesystem::file_type::symlink
                           ? std::filesystem::path(t.path / "b").string().size()
                           : 0;
  // 100 + 50 + 7 bytes. Following c would add another 150 and give 307.
  EXPECT_EQ(store_folder_size_no_links(t.path), 157u);
  EXPECT_EQ(store_folder_size(t.path), 157u + link_size);
  EXPECT_EQ(store_folder_size(t.path / "missing"), 0u);
}

TEST(StoreCoverage, ReadWriteAndErrors) {
  TempDir t;
  Path p = coverage_path(t.path, 22, "BTCUSDT", 42);
  EXPECT_EQ(p, t.path / "coverage" / "binance" / "BTCUSDT" / "42.json");
  // A missing file is a successful read with no coverage inside, distinct from the error given for
  // a malformed file.
  EXPECT_FALSE(*store_read_coverage(p));
  Coverage c;
  c.session_first_id = 9;
  // The ids are out of order and the first path uses backslashes. Writing keeps the entry order
  // but turns the separators into slashes; reading sorts by from_id, so 500 comes back last.
  c.entries = {{"rest\\binance\\BTCUSDT\\20240310", 500, 600, CoverageSource::Rest},
               {"binance/BTCUSDT/20240309", 100, 200, CoverageSource::Rec},
               {"binance/BTCUSDT/20240311", 300, 400, CoverageSource::Rec}};
  ASSERT_TRUE(store_write_coverage(p, c));
  auto text = test::read_bytes(p);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            R"({"session_first_id":9,"entries":[{"from_id":500,"to_id":600,"source":"rest",)"
            R"("path":"rest/binance/BTCUSDT/20240310"},{"from_id":100,"to_id":200,"source":"rec",)"
            R"("path":"binance/BTCUSDT/20240309"},{"from_id":300,"to_id":400,"source":"rec",)"
            R"("path":"binance/BTCUSDT/20240311"}]})");
  auto back = store_read_coverage(p);
  // Two layers are checked: the read succeeded, and a file was there.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->session_first_id, 9u);
  ASSERT_EQ((*back)->entries.size(), 3u);
  EXPECT_EQ((*back)->entries[0].from_id, 100u);
  EXPECT_EQ((*back)->entries[2].path, Path("rest/binance/BTCUSDT/20240310"));

  // The error text is the part after the common bad header prefix; an empty one marks input that
  // must load.
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"session_first_id":-4,"entries":[{"from_id":7.0,"to_id":8,"source":"rec","path":"a/b"}]})", ""},
      {R"({"session_first_id":1,"entries":[{"from_id":7.5,"to_id":8,"source":"rec","path":"a"}]})",
       "coverage: bad from_id"},
      {R"({"entries":[]})", "coverage: missing session_first_id"},
      {R"([1])", "coverage: missing session_first_id"},
      {R"({"session_first_id":1})", "coverage: missing entries"},
      {R"({"session_first_id":1,"entries":[{}]})", "coverage: bad from_id"},
      {R"({"session_first_id":1,"entries":[{"from_id":1,"source":"rec","path":"a"}]})", "coverage: bad to_id"},
      {R"({"session_first_id":1,"entries":[{"from_id":1,"to_id":2,"source":"REC","path":"a"}]})",
       "coverage: bad source"},
      {R"({"session_first_id":1,"entries":[{"from_id":1,"to_id":2,"source":"rec","path":3}]})", "coverage: bad path"},
      {R"({"session_first_id":1} x)", "coverage: not JSON"},
      // Paths that would leave the data root are refused.
      {R"({"session_first_id":1,"entries":[{"from_id":1,"to_id":2,"source":"rec","path":"../../etc"}]})",
       "coverage: bad path"},
      {R"({"session_first_id":1,"entries":[{"from_id":1,"to_id":2,"source":"rec","path":"/etc/passwd"}]})",
       "coverage: bad path"},
      {R"({"session_first_id":1,"entries":[{"from_id":1,"to_id":2,"source":"rest","path":"rest\\..\\..\\x"}]})",
       "coverage: bad path"},
      {R"({"session_first_id":1,"entries":[{"from_id":1,"to_id":2,"source":"rest","path":"C:\\x"}]})",
       "coverage: bad path"},
  };
  for (auto& cs : cases) {
    test::write_bytes(p, std::vector<uint8_t>(cs.text.begin(), cs.text.end()));
    auto r = store_read_coverage(p);
    // The accepted case shows the lenient conversions: a session_first_id of -4 reads as 0, and
    // 7.0 counts as the integer 7, whereas 7.5 is refused.
    if (cs.error.empty()) {
      ASSERT_TRUE(r && *r) << cs.text;
      EXPECT_EQ((*r)->session_first_id, 0u);
      EXPECT_EQ((*r)->entries[0].from_id, 7u);
    } else {
      ASSERT_FALSE(r) << cs.text;
      EXPECT_EQ(store_error_text(r.error()), "qx-store bad header: " + cs.error) << cs.text;
    }
  }
  // A bare file name has no parent folder, and the write is refused instead of landing in the
  // working directory.
  auto noparent = store_write_coverage("x.json", c);
  ASSERT_FALSE(noparent);
  EXPECT_EQ(store_error_text(noparent.error()), "qx-store bad header: coverage: no parent dir");
  // Writing takes the entries as they are; a path that is not valid text is written
  // as the empty path, which reads back as the data root itself.
  Coverage odd;
  odd.entries = {{"rest/binance/\xFF/20240309", 1, 2, CoverageSource::Rest}};
  ASSERT_TRUE(store_write_coverage(p, odd));
  auto odd_back = store_read_coverage(p);
  ASSERT_TRUE(odd_back && *odd_back);
  ASSERT_EQ((*odd_back)->entries.size(), 1u);
  EXPECT_EQ((*odd_back)->entries[0].path, Path(""));
  // Joining an empty path leaves a trailing separator, and path comparison sees that as an extra
  // empty element, so the expected value is joined the same way.
  EXPECT_EQ(coverage_entry_folder(t.path, (*odd_back)->entries[0]), t.path / "");
  auto bad_name = store_write_coverage(p.parent_path() / "\xFF.json", c);
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(store_error_text(bad_name.error()), "qx-store bad header: coverage: bad file name");
  // A path that leaves the root is written as given, and refused when it is read.
  Coverage evil;
  evil.entries = {{"../outside", 1, 2, CoverageSource::Rec}};
  ASSERT_TRUE(store_write_coverage(p, evil));
  auto refused = store_read_coverage(p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(store_error_text(refused.error()), "qx-store bad header: coverage: bad path");
  CoverageEntry e{"binance/BTCUSDT/20240309", 0, 1, CoverageSource::Rec};
  EXPECT_EQ(coverage_entry_folder(t.path, e), t.path / "binance/BTCUSDT/20240309");
  // The root check is repeated when an entry is resolved, so an entry built in memory that never
  // went through store_read_coverage is held to it too.
  e.path = "../x";
  EXPECT_FALSE(coverage_entry_folder(t.path, e));
}

// One instrument's REST history days, counted back from today.
struct RestDays {
  TempDir t;
  // Built from t, so t has to be declared first: members are initialized in declaration order.
  Path rest = t.path / "rest" / "binance" / "BTCUSDT";
  static constexpr uint32_t today = 20240310;
  static constexpr uint64_t gib = 1ull << 30;
  // Goes through day counts because day numbers cannot be subtracted across months: 10 days before
  // 20240310 is 20240229, not 20240300. A negative back gives a future day.
  uint32_t day_of(int64_t back) const { return days_to_day_number(day_number_to_days(today).second - back); }
  Path folder(int64_t back) const { return rest / store_day_folder_name(day_of(back)); }
  // Sparse files stand in for large folders without using the disk.
  static void fill(const Path& f, uint64_t bytes) {
    std::filesystem::create_directories(f);
    // The file must exist before it can be resized; rewriting it also lets a folder be filled
    // again with another size.
    test::write_bytes(f / "data", {});
    std::filesystem::resize_file(f / "data", bytes);
  }
};

TEST(StoreRetention, BudgetAgeTodayAndCoverage) {
  RestDays r;
  const TempDir& t = r.t;
  const Path& rest = r.rest;
  const uint32_t today = RestDays::today;
  const uint64_t gib = RestDays::gib;
  auto day_of = [&](int64_t back) { return r.day_of(back); };
  auto make = [&](uint32_t day, uint64_t bytes) { RestDays::fill(rest / store_day_folder_name(day), bytes); };
  make(day_of(40), gib);  // old and over budget
  make(day_of(35), gib);
  make(day_of(20), gib);
  make(day_of(10), gib);
  make(day_of(5), gib);
  make(day_of(1), gib);
  make(today, gib);
  make(day_of(-1), 0);  // tomorrow: kept by the age rule
  make(20240230, 0);    // not a date: removed by the age rule
  Coverage touched;
  // This file names one day that will be pruned and one that stays, so pruning has to drop the
  // first entry and keep the second.
  touched.entries = {{Path("rest/binance/BTCUSDT") / store_day_folder_name(day_of(40)), 1, 2, CoverageSource::Rest},
                     {Path("rest/binance/BTCUSDT") / store_day_folder_name(day_of(5)), 3, 4, CoverageSource::Rest}};
  Coverage untouched;
  // This one names only a kept day, so pruning has no reason to rewrite it; its modification time
  // is compared afterwards.
  untouched.entries = {{Path("rest/binance/BTCUSDT") / store_day_folder_name(day_of(1)), 5, 6, CoverageSource::Rest}};
  ASSERT_TRUE(store_write_coverage(coverage_path(t.path, 22, "BTCUSDT", 1), touched));
  ASSERT_TRUE(store_write_coverage(coverage_path(t.path, 22, "BTCUSDT", 2), untouched));
  auto before = std::filesystem::last_write_time(coverage_path(t.path, 22, "BTCUSDT", 2));
  hist_prune_rest_days(t.path, 22, "BTCUSDT", today);
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(rest)) left.push_back(e.path().filename().string());
  // Directory iteration has no defined order, and names of eight digits sort as text in date
  // order.
  std::sort(left.begin(), left.end());
  // 7 GiB: the two oldest go for the budget; then 5 GiB is within budget and the rest
  // are young enough; the invalid date goes by the age rule.
  EXPECT_EQ(left,
            (std::vector<std::string>{std::to_string(day_of(20)), std::to_string(day_of(10)), std::to_string(day_of(5)),
                                      std::to_string(day_of(1)), std::to_string(today), std::to_string(day_of(-1))}));
  auto cov = store_read_coverage(coverage_path(t.path, 22, "BTCUSDT", 1));
  ASSERT_TRUE(cov && *cov);
  ASSERT_EQ((*cov)->entries.size(), 1u);
  EXPECT_EQ((*cov)->entries[0].from_id, 3u);
  EXPECT_EQ(std::filesystem::last_write_time(coverage_path(t.path, 22, "BTCUSDT", 2)), before);

  // Today survives even when it alone is over the budget.
  make(today, 6 * gib);
  // The folders now hold 10 GiB, and today's 6 GiB stay over budget even with all older days gone,
  // so day 20, which the first pass kept, is removed.
  hist_prune_rest_days(t.path, 22, "BTCUSDT", today);
  EXPECT_TRUE(std::filesystem::exists(rest / std::to_string(today)));
  EXPECT_FALSE(std::filesystem::exists(rest / std::to_string(day_of(20))));
}

// A folder linked in under a day's name counts only its own entry towards the budget (what it
// holds would push real days out), and once too old only the link goes.
TEST(StoreRetention, ALinkedDayCountsOnlyItselfAndGoesAsALink) {
  RestDays r;
  RestDays::fill(r.folder(3), RestDays::gib);
  RestDays::fill(r.folder(1), RestDays::gib);
  const Path outside = r.t.path / "elsewhere";
  // Larger than the whole budget: if either link were followed when sizes are summed, the real day
  // 3 would be pushed out.
  RestDays::fill(outside, 6 * RestDays::gib);
  std::filesystem::create_directory_symlink(outside, r.folder(2));
  std::filesystem::create_directory_symlink(outside, r.folder(40));
  hist_prune_rest_days(r.t.path, 22, "BTCUSDT", RestDays::today);
  EXPECT_TRUE(std::filesystem::exists(r.folder(3)));
  EXPECT_TRUE(std::filesystem::exists(r.folder(1)));
  EXPECT_TRUE(std::filesystem::is_symlink(r.folder(2)));
  // The status of the link itself is queried, because exists follows links and would also return
  // false for a link left dangling.
  EXPECT_EQ(std::filesystem::symlink_status(r.folder(40)).type(), std::filesystem::file_type::not_found);
  // The target keeps its data, so removing the old link did not delete through it.
  EXPECT_EQ(std::filesystem::file_size(outside / "data"), 6 * RestDays::gib);
}

}  // namespace
}  // namespace qx::store
