// The top strip of the real program in the smallest window it allows, 640 by 520: on
// practice prices and on a start where no exchange answers, the status text is cut short
// with ".." (or left out) and the search button narrows, so that nothing overlaps; a rest
// on the status shows it whole. The strip's band of each picture is compared with its
// committed reference; the whole pictures go on the contact sheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

namespace {

namespace fs = std::filesystem;

class TopStripWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_.start("1600x1000x24"); }
  static void TearDownTestSuite() { xvfb_.stop(); }
  static qx::gui::test::XvfbSession xvfb_;
};
qx::gui::test::XvfbSession TopStripWindow::xvfb_;

// A run in the smallest window on the data folder `data` of the scenario's folder.
int run_program(const fs::path& dir, const std::string& data, const std::string& script, std::vector<std::string> args,
                std::vector<std::string> env = {}) {
  std::ofstream(dir / "script.txt") << script;
  std::vector<std::string> argv = {QX_LAUNCHER, "--fund-off", "--data-dir", (dir / data).string(), "--size", "640x520"};
  argv.insert(argv.end(), args.begin(), args.end());
  env.insert(env.end(), {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=2000"});
  return qx::app::test::run_program({argv, qx::app::test::scenario_env(dir, env), false, dir / "stderr.txt"});
}

// The top `rows` rows of a shot (the strip, with its tooltip when one shows) against the
// committed reference of that band: what lies under the strip has scenarios of its own.
void expect_strip_like_reference(const fs::path& dir, const std::string& shot, int rows) {
  std::string error;
  auto img = qx::gui::png_read((dir / "shots" / (shot + ".png")).string(), error);
  ASSERT_TRUE(img) << shot << ": " << error;
  ASSERT_GE(img->height, rows) << shot;
  img->height = rows;
  img->rgba.resize(size_t(img->width) * rows * 4);
  const fs::path band = dir / "shots" / (shot + "_strip.png");
  ASSERT_FALSE(qx::gui::png_write(band.string(), *img)) << shot;
  qx::app::test::expect_like_reference(band, fs::path(QX_SOURCE_TESTS) / "data" / (shot + "_strip.png"));
}

constexpr int kStripRows = 36;  // the strip and its bottom line

TEST_F(TopStripWindow, TheSmallestWindowsStripOverlapsNothing) {
  const fs::path dir = qx::app::test::fresh_scenario_folder("top_strip_640");
  // On practice prices, then with the pointer resting on the status text.
  ASSERT_EQ(run_program(dir, "practice",
                        "0 wait ready\n20 wait ready\n24 shot strip_640_practice\n26 move 395 16\n"
                        "27 move 396 16\n60 shot strip_640_practice_hover\n62 close\n",
                        {"--practice"}),
            0)
      << qx::app::test::read_text(dir / "stderr.txt");
  expect_strip_like_reference(dir, "strip_640_practice", kStripRows);
  expect_strip_like_reference(dir, "strip_640_practice_hover", 100);

  // Every venue at a loopback port where the connect is refused at once.
  const qx::app::test::RefusedPort port;
  ASSERT_FALSE(port.venues().empty());
  const std::string venues = "QX_TEST_VENUES=" + port.venues();
  ASSERT_EQ(run_program(dir, "offline", "0 wait ready\n4 shot strip_640_offline\n5 close\n", {}, {venues}), 0)
      << qx::app::test::read_text(dir / "stderr.txt");
  expect_strip_like_reference(dir, "strip_640_offline", kStripRows);
}

}  // namespace
