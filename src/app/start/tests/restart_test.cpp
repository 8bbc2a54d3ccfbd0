// The restart policy and the window loop, with the window runs and the clock
// played by the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/start/crash_log.hpp"
#include "app/start/restart.hpp"
#include "app/start/run_loop.hpp"

namespace qx::app {
namespace {

// One second in nanoseconds, the unit of the policy and of the loop's clock and sleeps.
constexpr int64_t kS = 1'000'000'000;

// Five losses inside the window are accepted and a sixth is refused. With the last loss at 119 s
// the one at 0 s still counts, making six. In the last row the first five have all aged out by 200
// s, so 200 to 204 are again only five.
TEST(RestartPolicy, SixthLossWithinTwoMinutesGivesUp) {
  struct Case {
    std::vector<int64_t> losses;  // seconds
    std::vector<bool> accepted;
  } cases[] = {
      {{0, 1, 2, 3, 4, 5}, {true, true, true, true, true, false}},
      {{0, 10, 20, 30, 40, 120}, {true, true, true, true, true, true}},  // the first is exactly 120 s old
      {{0, 10, 20, 30, 40, 119}, {true, true, true, true, true, false}},
      {{0, 1, 2, 3, 4, 200, 201, 202, 203, 204}, {true, true, true, true, true, true, true, true, true, true}},
  };
  for (const auto& c : cases) {
    // A new policy for each row, since it remembers earlier losses.
    RestartPolicy p;
    for (size_t i = 0; i < c.losses.size(); ++i)
      EXPECT_EQ(p.accept_loss(c.losses[i] * kS), c.accepted[i]) << "loss " << i;
  }
}

// The script for one call of run() and the record of what the loop did. The clock moves only by
// step and by the loop's sleeps, so no test waits in real time.
struct FakeWindows {
  struct Run {
    WindowEnd end = WindowEnd::Closed;
    // The run reports a device loss before it returns its end.
    bool lose = false;
    std::string error;
  };
  // One entry is consumed per window. The list must hold at least as many as the loop opens, since
  // the front is taken without a check for empty.
  std::deque<Run> runs;
  std::vector<bool> after_loss;
  int64_t now = 1000 * kS;
  std::vector<int64_t> sleeps;
  int64_t step = 0;  // clock advance per run
};

// A file that cannot be opened reads as empty text, so a missing log shows up as a failed
// comparison.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs the real loop against the fake windows and returns its exit code with everything it wrote
// to its error stream.
std::pair<int, std::string> run(FakeWindows& w) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* err = open_memstream(&buf, &len);
  RunLoopEnv env;
  env.err = err;
  env.mono_now = [&] { return w.now; };
  env.sleep = [&](int64_t ns) { w.sleeps.push_back(ns), w.now += ns; };
  env.run_window = [&](bool after_loss) {
    w.after_loss.push_back(after_loss);
    EXPECT_FALSE(gpu_lost.load()) << "cleared before every run";
    FakeWindows::Run r = w.runs.front();
    w.runs.pop_front();
    w.now += w.step;
    // Raised after the clock has moved, so the loss falls at the end of the window's life. There
    // is no window to ask to close, hence the null callback.
    if (r.lose) on_gpu_device_lost("test loss", nullptr, nullptr);
    return WindowOutcome{r.end, r.error};
  };
  const int code = run_window_loop(env);
  // Closing comes first: the memory stream's buffer and length are only up to date after a flush
  // or close. The buffer then belongs to the caller and is freed once copied.
  std::fclose(err);
  std::string text(buf, len);
  std::free(buf);
  return {code, text};
}

// The folder and the fixed log time are set once for the suite, and the log file is deleted before
// each test, so a test reads only its own lines. The process id in the folder name keeps test
// processes running side by side apart.
class RunLoop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("qx_loop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    crash_log_setup(dir_.string(), {});
    crash_log_set_test_time(42);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  void SetUp() override { std::filesystem::remove(dir_ / "crash.log"); }
  static std::filesystem::path dir_;
};
std::filesystem::path RunLoop::dir_;

TEST_F(RunLoop, EndsOfOneRun) {
  struct Case {
    FakeWindows::Run run;
    int code;
    std::string err;
  } cases[] = {
      {{WindowEnd::Closed}, 0, ""},
      {{WindowEnd::Error, false, "no display"}, 1, "qx-app: no display\n"},
      {{WindowEnd::Panic}, 101, ""},
  };
  for (const auto& c : cases) {
    FakeWindows w;
    w.runs = {c.run};
    auto [code, err] = run(w);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(err, c.err);
  }
}

// With step at 0 only the 0.5 s pauses move the clock, so all six losses fall within 2.5 s. The
// sixth is followed by no pause. Its log line still says "restarting", because the loss is logged
// before the policy decides, and the giving-up line comes after it.
TEST_F(RunLoop, FiveLossesRestartTheSixthEnds) {
  FakeWindows w;
  for (int i = 0; i < 6; ++i) w.runs.push_back({WindowEnd::Closed, true});
  auto [code, err] = run(w);
  EXPECT_EQ(code, 1);
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += "qx-app: graphics device lost; restarting the renderer\n";
  expected += "qx-app: the graphics driver keeps resetting; closing\n";
  EXPECT_EQ(err, expected);
  EXPECT_EQ(w.after_loss, (std::vector<bool>{false, true, true, true, true, true}));
  EXPECT_EQ(w.sleeps, std::vector<int64_t>(5, 500'000'000));
  std::string log;
  for (int i = 0; i < 6; ++i) log += "[unix 42] GPU device lost: test loss; restarting the renderer\n";
  log += "[unix 42] GPU device lost 6 times in 2 minutes; giving up\n";
  EXPECT_EQ(read_file(dir_ / "crash.log"), log);
}

TEST_F(RunLoop, OldLossesAreForgottenAndALossWinsOverAPanic) {
  FakeWindows w;
  // With the 0.5 s pause, losses are 30.5 s apart, and the fourth one back is already 122 s old.
  w.step = 30 * kS;  // each window lives 30 s: at most four losses stay within 120 s
  for (int i = 0; i < 8; ++i) w.runs.push_back({i == 3 ? WindowEnd::Panic : WindowEnd::Error, true, "lost"});
  // The ninth window ends normally, so code 0 shows that neither the panic nor the errors before
  // it decided the result.
  w.runs.push_back({WindowEnd::Closed});
  auto [code, err] = run(w);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(w.sleeps.size(), 8u);
  EXPECT_EQ(err.find("qx-app: lost"), std::string::npos) << "the run's own end is discarded after a loss";
}

}  // namespace
}  // namespace qx::app
