/*
 * Checks the pruning of old recorded days, from reading the limits to deleting folders, on real
 * files in a temporary directory. Scans are compared as ordered lists of planned days, and a plan
 * is then handed to the removal and the disk inspected. The last test takes the same path through
 * the stepped state, where the scan and the removal must each finish before a later step can
 * collect them.
 */
#include "app/connection/retention.hpp"
#include "app/connection/retention_prompt.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "core/time.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;
using core::JsonValue;

// Owns one temporary directory. Recordings live under rec, and the directory itself holds the
// marker and the folders outside the root. The destructor deletes it all, also when an ASSERT
// leaves the test early.
struct Tree {
  fs::path path;
  Tree() {
    std::string t = (fs::temp_directory_path() / "qx_ret_XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~Tree() { fs::remove_all(path); }
  std::string root() const { return (path / "rec").string(); }
  // A recorded day with `bytes` bytes of data.
  void day(const std::string& rel, size_t bytes, bool header = true) const {
    const fs::path d = path / "rec" / rel;
    fs::create_directories(d);
    // The header is two bytes, so a day made with 100 bytes of data takes 102, which the byte
    // totals below rely on.
    if (header) std::ofstream(d / "header.json") << "{}";
    std::ofstream(d / "data.bin") << std::string(bytes, 'x');
  }
};

int64_t days(int y, unsigned m, unsigned d) {
  return core::rfc3339_days_from_civil(y, m, d);
}

// Keeps the plan's order, so a comparison with the result also checks which day goes first.
std::vector<std::string> planned(const RetentionScanResult& r) {
  std::vector<std::string> out;
  for (const auto& d : r.plan) out.push_back(d.venue + "/" + d.symbol + "/" + std::to_string(d.day));
  return out;
}

TEST(Retention, ReadsTheLimits) {
  const struct {
    JsonValue keep, cap;
    uint32_t keep_days;
    double cap_gb;
  } cases[] = {
      {JsonValue::null(), JsonValue::null(), 14, 0},
      {JsonValue::integer(50000), JsonValue::integer(-3), 36500, 0},
      {JsonValue::floating(7.5), JsonValue::floating(2.5), 14, 0},
      {JsonValue::floating(3.0), JsonValue::floating(2.0), 3, 2},
      {JsonValue::string("3"), JsonValue::integer(5), 14, 5},
  };
  // A number with a fraction is not accepted: 7.5 days gives 14 and a cap of 2.5 gives 0, while
  // 3.0 and 2.0 count as whole. Integers out of range are clamped instead, 50000 to 36500 and -3
  // to 0.
  for (const auto& c : cases) {
    const auto l = read_recording_retention(c.keep, c.cap);
    EXPECT_EQ(l.keep_days, c.keep_days);
    EXPECT_EQ(l.cap_gb, c.cap_gb);
  }
}

TEST(Retention, PlansOnlyOldRecordedDaysAndKeepsTheTwoNewest) {
  Tree t;
  for (int d = 1; d <= 5; ++d) t.day("binance/BTCUSDT/2020010" + std::to_string(d), 100);
  t.day("kraken/XBTUSD/20190101", 10);
  t.day("kraken/XBTUSD/20190102", 10);
  t.day("binance/ETHUSDT/20200230", 10);         // no such date
  t.day("photos/trip/20200101", 10);             // not a venue
  t.day("binance/BTCUSDT/20191231", 10, false);  // no header: not a recorded day
  // Three days, because two would be kept as the newest anyway and the folder name would go
  // untested.
  for (const char* d : {"20190101", "20190102", "20190103"})
    t.day(std::string("binance/BTC\xFF/") + d, 10);  // a folder name that is not text
  fs::create_directories(t.path / "elsewhere/20190601");
  std::ofstream(t.path / "elsewhere/20190601/header.json") << "{}";
  t.day("coinbase/ETH-USD/20190101", 10);
  t.day("coinbase/ETH-USD/20190102", 10);
  // A linked day holds one of the two protected places and is never removed.
  fs::create_directory_symlink(t.path / "elsewhere/20190601", t.path / "rec/coinbase/ETH-USD/20190601");

  // A cap of 0 means no cap, so age alone decides here. The plan runs oldest first across symbols,
  // which puts the 2019 coinbase day before the binance ones.
  const auto r = retention_scan(t.root(), t.path.string(), {14, 0}, days(2026, 1, 1));
  EXPECT_EQ(planned(r), (std::vector<std::string>{"coinbase/ETH-USD/20190101", "binance/BTCUSDT/20200101",
                                                  "binance/BTCUSDT/20200102", "binance/BTCUSDT/20200103"}));
  EXPECT_FALSE(r.approved);

  // A clock past the years a day folder can name plans nothing, approved or not.
  std::ofstream(t.path / "recordings_retention.txt") << "approved=1\n";
  for (const int64_t today : {days(10000, 1, 1), days(-1, 12, 31)}) {
    const auto none = retention_scan(t.root(), t.path.string(), {14, 1}, today);
    EXPECT_TRUE(none.plan.empty()) << today;
    EXPECT_FALSE(none.approved) << today;
  }
  EXPECT_TRUE(retention_scan(t.root(), t.path.string(), {14, 0}, days(9999, 12, 31)).approved);
  // Today is the calendar day the clock's instant falls in, before 1970 too.
  constexpr int64_t kDay = 86'400'000'000'000;
  // The division rounds down, not toward zero: -1 ns is already day -1, and INT64_MIN, about
  // -106751.99 days, lands on -106752.
  const std::pair<int64_t, int64_t> dates[] = {
      {0, 0},          {kDay - 1, 0},        {kDay, 1},          {-1, -1}, {-kDay, -1},
      {-kDay - 1, -2}, {INT64_MIN, -106752}, {INT64_MAX, 106751}};
  for (const auto& [ns, day] : dates) EXPECT_EQ(retention_today(ns), day) << ns;
  fs::remove(t.path / "recordings_retention.txt");

  // Keep one day: only the day before yesterday goes.
  Tree u;
  for (int d = 1; d <= 3; ++d) u.day("binance/BTCUSDT/2026010" + std::to_string(d), 1);
  EXPECT_EQ(planned(retention_scan(u.root(), u.path.string(), {1, 0}, days(2026, 1, 3))),
            std::vector<std::string>{"binance/BTCUSDT/20260101"});

  // A removal touches only planned recorded days, never a link or a path outside the root.
  auto plan = r.plan;
  // Neither added entry came from the scan: one path lies outside the root, the other is the link.
  // Their 5 bytes each would show in the total if they were counted.
  plan.push_back({"x", "y", (t.path / "elsewhere/20190601").string(), 5, 20190601, false});
  plan.push_back({"coinbase", "ETH-USD", (t.path / "rec/coinbase/ETH-USD/20190601").string(), 5, 20190601, false});
  const auto o = retention_remove(plan, t.root());
  EXPECT_EQ(o.removed_days, 4u);
  // Three binance days of 100 + 2 bytes and one coinbase day of 10 + 2 make 318.
  EXPECT_EQ(o.removed_bytes, 3 * 102u + 12u);  // data and header.json of each day
  EXPECT_TRUE(fs::exists(t.path / "rec/photos/trip/20200101/data.bin"));
  EXPECT_TRUE(fs::exists(t.path / "elsewhere/20190601/header.json"));
  EXPECT_TRUE(fs::exists(t.path / "rec/binance/BTCUSDT/20200105"));
  EXPECT_TRUE(fs::exists(t.path / "rec/binance/BTCUSDT/20200104"));
  EXPECT_FALSE(fs::exists(t.path / "rec/binance/BTCUSDT/20200101"));
  // The note ends with the UTC date of the removal.
  constexpr int64_t kDec18 = 1'797'586'205'000'000'000;  // 2026-12-18T09:30:05Z
  constexpr int64_t kJan5 = 1'767'657'599'000'000'000;   // 2026-01-05T23:59:59Z
  EXPECT_EQ(retention_outcome_text(o, kDec18).substr(0, 27), "Removed 4 days of old recor");
  // Sizes are shown in units of 2^30 bytes with one decimal: 1610612736 / 1073741824 = 1.5.
  EXPECT_EQ(retention_outcome_text({1, 1610612736ull}, kDec18 + 123'456'789),
            "Removed 1 day of old recordings (1.5 GB) 2026-12-18.");
  EXPECT_EQ(retention_outcome_text({1, 536'870'912ull}, kJan5), "Removed 1 day of old recordings (0.5 GB) 2026-01-05.");
  EXPECT_EQ(retention_outcome_text({2, 0}, kJan5 + 999'999'999),
            "Removed 2 days of old recordings (0.0 GB) 2026-01-05.");
}

TEST(Retention, SizeCapRemovesOldestFirstAndMarkerApproves) {
  Tree t;
  for (int d = 1; d <= 6; ++d) t.day("binance/BTCUSDT/2026010" + std::to_string(d), 1000);
  // A cap that forces all but about 3.5 KB out: protected days still count in the total.
  const double cap = 3500.0 / 1073741824.0;
  // Each day takes 1002 bytes, 6012 in all. Removing three leaves 3006, under 3500, while removing
  // two would leave 4008. The 0 for days to keep turns the age rule off; otherwise 20260104 would
  // be planned as well.
  auto r = retention_scan(t.root(), t.path.string(), {0, cap}, days(2026, 1, 6));
  EXPECT_EQ(planned(r), (std::vector<std::string>{"binance/BTCUSDT/20260101", "binance/BTCUSDT/20260102",
                                                  "binance/BTCUSDT/20260103"}));
  EXPECT_EQ(retention_prompt_text(retention_summary({r.plan[0]}, 14)).substr(0, 62),
            "Your recordings folder holds 1 day of BTCUSDT that are older t");
  // One line has to equal approved=1 once the white space around it is trimmed, and the whole file
  // has to be valid text, so a bad byte on a later line undoes a good one.
  for (const auto& [text, ok] : std::vector<std::pair<std::string, bool>>{{"  approved=1  \n", true},
                                                                          {"x\napproved=1", true},
                                                                          {"x\r\n\tapproved=1\r\r\n", true},
                                                                          {"\xC2\xA0"
                                                                           "approved=1\xE3\x80\x80\n",
                                                                           true},  // no-break and ideographic spaces
                                                                          {"approved = 1\n", false},
                                                                          {"approved=0\n", false},
                                                                          {"approved=10\n", false},
                                                                          {"approved=1;\n", false},
                                                                          {"approved=1\n\xFF\n", false},  // not text
                                                                          {"", false}}) {
    std::ofstream(t.path / "recordings_retention.txt") << text;
    EXPECT_EQ(retention_scan(t.root(), t.path.string(), {0, cap}, days(2026, 1, 6)).approved, ok) << text;
  }
}

TEST(Retention, StepScansAfterThirtySecondsAndRemovesWhenApproved) {
  Tree t;
  for (int d = 1; d <= 4; ++d) t.day("binance/BTCUSDT/2020010" + std::to_string(d), 10);
  write_retention_marker(t.path.string());
  RetentionState st;
  RetentionInputs in{t.path.string(), t.root(), {14, 0}, days(2026, 1, 1)};
  // This clock supplies the date in the note; the waits are measured with the separate time passed
  // to each step.
  in.utc_now_ns = 1'767'254'400'000'000'007;  // 2026-01-01T08:00:00.000000007Z
  constexpr int64_t kS = 1'000'000'000;
  // The first step starts the 30-second wait at 1 s, so one nanosecond short of 31 s is too early
  // and 31 s exactly starts the scan.
  retention_step(st, in, 1 * kS);
  retention_step(st, in, 31 * kS - 1);
  EXPECT_FALSE(st.scan);
  retention_step(st, in, 31 * kS);
  ASSERT_TRUE(st.scan);
  ASSERT_TRUE(retention_wait(st, std::chrono::seconds(60)));
  // Collects the finished scan and, as the marker approves it, starts the removal in the same
  // step.
  retention_step(st, in, 32 * kS);
  EXPECT_EQ(st.approval, RetentionApproval::Approved);
  ASSERT_TRUE(st.removal);
  ASSERT_TRUE(retention_wait(st, std::chrono::seconds(60)));
  // Collects the removal. The two older days are gone, 12 bytes each, and their 24 bytes show as
  // 0.0 GB.
  retention_step(st, in, 33 * kS);
  EXPECT_EQ(st.retention_status, "Removed 2 days of old recordings (0.0 GB) 2026-01-01.");
  EXPECT_FALSE(fs::exists(t.path / "rec/binance/BTCUSDT/20200101"));
  // A later step, at 21600 s, does not begin a second scan in the same state.
  retention_step(st, in, 6 * 3600 * kS);
  EXPECT_FALSE(st.scan);
}

}  // namespace
}  // namespace qx::app
