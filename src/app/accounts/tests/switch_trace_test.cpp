// The switch timing log on a fake clock: the data line, the one NO_DATA line after 8 s
// (30 s while the venue is busy), the 16-record bound, and the log file.
#include "app/accounts/switch_trace.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace qx::app {
namespace {

// One second in nanoseconds, the unit of the times given to the trace.
constexpr int64_t kS = 1'000'000'000;

struct Feed {
  uint64_t progress = 10;
  bool busy = false;
  bool present = true;
  // The callbacks hold a pointer to this Feed, so it must outlive the context. They read the
  // fields when called; no progress value means the venue has no feed.
  SwitchTraceContext at(int64_t now) {
    return {now, [this](std::string_view) { return present ? std::optional(progress) : std::nullopt; },
            [this](std::string_view) { return busy; }};
  }
};

class SwitchTrace : public ::testing::Test {
 protected:
  // The records are shared by the whole process, so each test has to drop those of the test before
  // it.
  void SetUp() override { switch_trace_clear(); }
};

TEST_F(SwitchTrace, NoDataOnceAfterEightSecondsThenTheDataLine) {
  // Both ages count from the arrival at the engine, and each pair lies closely around its limit: 8
  // s, or 30 s for a busy venue.
  struct Case {
    bool busy;
    int64_t quiet_ns;  // still quiet at this age
    int64_t late_ns;   // NO_DATA written at this age
  } cases[] = {{false, 7'900'000'000, 8'100'000'000}, {true, 29 * kS, 30 * kS + 100'000'000}};
  for (const auto& c : cases) {
    switch_trace_clear();
    Feed feed;
    feed.busy = c.busy;
    const int64_t t0 = 1'000 * kS;
    switch_trace_begin("binance", "BTCUSDT", false, t0);
    EXPECT_TRUE(switch_trace_pass(feed.at(t0 + kS)).empty());  // still waiting for the engine
    // The 10 is the feed's progress at the arrival; data counts as come only once the feed has
    // moved past it.
    switch_trace_arrival("binance", "BTCUSDT", 10, t0 + 2 * kS);
    // For the idle venue this is 9.9 s after the switch began but 7.9 s after the arrival, so
    // silence here shows that the limit runs from the arrival.
    EXPECT_TRUE(switch_trace_pass(feed.at(t0 + 2 * kS + c.quiet_ns)).empty());
    const auto late = switch_trace_pass(feed.at(t0 + 2 * kS + c.late_ns));
    ASSERT_EQ(late.size(), 1u);
    // The wait in the line counts from the beginning of the switch, though the limit does not: 2 s
    // + 8.1 s gives waited_ms=10100, and 32100 for the busy venue.
    EXPECT_EQ(late[0], "switch_timing venue=binance symbol=BTCUSDT NO_DATA waited_ms=" +
                           std::to_string((2 * kS + c.late_ns) / 1'000'000) + " reused=false");
    EXPECT_TRUE(switch_trace_pass(feed.at(t0 + 60 * kS)).empty());  // written once
    // One step past the 10 noted at the arrival. The record outlived its NO_DATA line, so the late
    // data still gets its own line, and only that line removes the record.
    feed.progress = 11;
    const auto data = switch_trace_pass(feed.at(t0 + 61 * kS));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0], "switch_timing venue=binance symbol=BTCUSDT to_engine_ms=2000 to_data_ms=61000 reused=false");
    EXPECT_TRUE(switch_trace_records().empty());
  }
}

TEST_F(SwitchTrace, ARecordOfAVenueWithoutAFeedStays) {
  Feed feed;
  // With no feed there is nothing to judge: even 100 s later the pass writes no NO_DATA line and
  // keeps the record.
  feed.present = false;
  switch_trace_begin("hyperliquid", "ETH-PERP", true, 0);
  switch_trace_arrival("hyperliquid", "ETH-PERP", 0, 0);
  EXPECT_TRUE(switch_trace_pass(feed.at(100 * kS)).empty());
  EXPECT_EQ(switch_trace_records().size(), 1u);
}

TEST_F(SwitchTrace, SeventeenSwitchesKeepTheLastSixteenAndARepeatReplaces) {
  // Seventeen records against room for sixteen: the oldest, S0, falls out and S1 becomes the
  // first.
  for (int i = 0; i < 17; ++i) switch_trace_begin("binance", "S" + std::to_string(i), false, i);
  auto r = switch_trace_records();
  ASSERT_EQ(r.size(), 16u);
  EXPECT_EQ(r.front().symbol, "S1");
  // A repeat of the same venue and symbol removes the old record and adds the new one at the end,
  // so the count stays 16 and S1 is not pushed out.
  switch_trace_begin("binance", "S5", true, 100);
  r = switch_trace_records();
  ASSERT_EQ(r.size(), 16u);
  EXPECT_EQ(r.back().symbol, "S5");
  EXPECT_TRUE(r.back().reused);
  EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const auto& x) { return x.symbol == "S5"; }), 1);
}

TEST_F(SwitchTrace, LinesGoToStandardErrorAndTheFileWithTheTime) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qx-switch-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> err;
  // The sink writes into the local err, so it has to be taken out again before the test ends.
  set_switch_log_stderr_sink([&](const std::string& l) { err.push_back(l); });
  switch_log_line("before the path", 5);  // no path yet: standard error only
  init_switch_log_path(dir.string());
  init_switch_log_path("/elsewhere");  // once per process
  EXPECT_EQ(switch_log_path(), (dir / "switch_timing.log").string());
  Feed feed;
  switch_trace_begin("binance", "ETHUSDT", true, 0);
  switch_trace_arrival("binance", "ETHUSDT", 10, 1'000'000);
  feed.progress = 12;
  // The trace runs on the small fake times; the second argument is a separate clock value in
  // milliseconds that only starts the line in the file. 40'400'000 ns is cut to to_data_ms=40.
  for (const auto& line : switch_trace_pass(feed.at(40'400'000))) switch_log_line(line, 1'767'000'000'123);
  // Must come before the file is read, or the line may not be there yet.
  switch_log_flush();
  set_switch_log_stderr_sink({});
  ASSERT_EQ(err.size(), 2u);
  EXPECT_EQ(err[1], "switch_timing venue=binance symbol=ETHUSDT to_engine_ms=1 to_data_ms=40 reused=true");
  std::ifstream in(dir / "switch_timing.log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Matched against the whole file, so it also proves that "before the path" never got there.
  const std::regex line(
      R"(^\d+ switch_timing venue=[a-z]+ symbol=[A-Z0-9-]+ to_engine_ms=\d+ to_data_ms=\d+ reused=(true|false)\n$)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  EXPECT_TRUE(text.starts_with("1767000000123 "));
  // Lines sent one after another reach the file whole and in the order sent.
  for (int i = 0; i < 5; ++i) switch_log_line("step " + std::to_string(i), 1000 + i);
  switch_log_flush();
  std::ifstream again(dir / "switch_timing.log");
  const std::string all((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  // Skipping the text read before leaves just the five new lines, which shows that the file is
  // added to and not written anew.
  EXPECT_EQ(all.substr(text.size()), "1000 step 0\n1001 step 1\n1002 step 2\n1003 step 3\n1004 step 4\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::app
