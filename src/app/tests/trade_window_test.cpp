// A paper order from the ladder in the real program under a virtual X server:
// a click on the book only chooses a price (nothing is asked, nothing sent),
// Buy asks in "Confirm order" naming the practice account, and the confirmed
// order fills and shows as the ladder's position. The pictures join the run's
// contact sheet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class TradeWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_.start("1600x1000x24");
    work_ = fs::path(QX_WINDOW_TEST_OUT) / "window_tests";
    fs::create_directories(work_);
  }
  static void TearDownTestSuite() {
    xvfb_.stop();
    // The contact sheet again, with this suite's pictures on it too.
    std::vector<qx::gui::Image> pics;
    for (const auto& e : fs::recursive_directory_iterator(work_)) {
      if (e.path().extension() != ".png" || e.path().filename() == "contact_sheet.png") continue;
      std::string error;
      if (auto img = qx::gui::png_read(e.path().string(), error)) pics.push_back(std::move(*img));
    }
    if (!pics.empty()) qx::gui::png_write((work_ / "contact_sheet.png").string(), qx::gui::contact_sheet(pics, 640, 2));
  }

  // Runs the program on the practice feed with `script`; its exit code (-1: it did not end in time).
  int run(const std::string& script) {
    dir_ = work_ / ("trade_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "script.txt") << script;
    // The classic menu bar: its Trade menu holds Buy.
    fs::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data" / "settings.json")
        << "{\"version\": 1, \"look\": 2, \"values\": {\"appearance.classic_menu\": true}}";
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string s(*e);
      if (const size_t eq = s.find('='); eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
    }
    env["DISPLAY"] = std::getenv("DISPLAY");
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    env["LP_NUM_THREADS"] = "2";
    env["QX_TEST_SHOTS"] = (dir_ / "shots").string();
    env["QX_TEST_CLOCK"] = "1767571200000000000";
    env["QX_TEST_PRACTICE_STEPS"] = "2000";
    env["QX_TEST_SCRIPT"] = (dir_ / "script.txt").string();
    std::vector<std::string> env_text,
        argv = {QX_LAUNCHER, "--data-dir", (dir_ / "data").string(), "--practice", "--size", "1280x800"};
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);;) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (std::chrono::steady_clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::optional<qx::gui::Image> shot(const std::string& name) {
    std::string error;
    auto img = qx::gui::png_read((dir_ / "shots" / (name + ".png")).string(), error);
    EXPECT_TRUE(img) << error;
    return img;
  }
  std::string err() const { return read_text(dir_ / "stderr.txt"); }

  static qx::gui::test::XvfbSession xvfb_;
  static fs::path work_;
  fs::path dir_;
};
qx::gui::test::XvfbSession TradeWindow::xvfb_;
fs::path TradeWindow::work_;

// How many pixels of a rectangle differ between two pictures by more than `tolerance` in a channel.
uint64_t changed_pixels(const qx::gui::Image& a, const qx::gui::Image& b, int x0, int y0, int x1, int y1,
                        int tolerance = 24) {
  uint64_t n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = &a.rgba[(size_t(y) * a.width + x) * 4];
      const uint8_t* q = &b.rgba[(size_t(y) * b.width + x) * 4];
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - int(q[c])) > tolerance) {
          ++n;
          break;
        }
    }
  return n;
}

TEST_F(TradeWindow, ABookClickOnlyChoosesAPriceAndAConfirmedBuyFillsAsAPosition) {
  const std::string script =
      "0 wait ready\n"
      // A click on the ladder's buy column: with one-click off it only chooses the price.
      "10 move 843 447\n12 press left\n14 release left\n"
      "24 shot trade_price_chosen\n"
      // Buy at the market: the question names the practice account.
      "26 move 209 11\n28 press left\n30 release left\n34 shot trade_menu\n"
      "36 move 203 37\n38 press left\n40 release left\n"
      "50 shot trade_confirm\n"
      "52 move 440 447\n54 press left\n56 release left\n"
      "80 shot trade_filled\n"
      "82 close\n";
  ASSERT_EQ(run(script), 0) << err();
  auto chosen = shot("trade_price_chosen");
  auto asking = shot("trade_confirm");
  auto filled = shot("trade_filled");
  ASSERT_TRUE(chosen && asking && filled);
  // Nothing asked after the book click: the middle of the window is still the panels.
  EXPECT_GT(changed_pixels(*chosen, *asking, 440, 340, 840, 460), 2000u) << "the question is shown after Buy";
  EXPECT_LT(changed_pixels(*chosen, *filled, 440, 340, 840, 460, 60), 6000u) << "and gone once answered";
  // The ladder's position line under the book ("No position" before) changed once the order filled.
  EXPECT_GT(changed_pixels(*chosen, *filled, 584, 260, 760, 276), 40u);
}

}  // namespace
