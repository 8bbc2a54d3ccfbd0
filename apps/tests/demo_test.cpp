// The demo window under Xvfb: its chart region on screen equals the panel
// texture read back from the GPU.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(ChartDemo, ScreenshotShowsThePanelTexture) {
  ASSERT_EQ(std::system("command -v xvfb-run > /dev/null"), 0)
      << "xvfb-run is missing: install the Debian package xvfb";
  auto dir = std::filesystem::temp_directory_path() / ("qx_demo_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string shot = (dir / "window.png").string();
  // The GL driver is unloaded at exit and its own allocations would read as leaks of an unknown module.
  std::string cmd =
      std::string("ASAN_OPTIONS=detect_leaks=0 LP_NUM_THREADS=2 xvfb-run -a -s '-screen 0 1280x800x24' ") +
      QX_CHART_DEMO + " --frames 5 --screenshot " + shot + " > " + shot + ".log 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "see " << shot << ".log";
  ASSERT_TRUE(std::filesystem::file_size(shot) > 1000);
  int W = 0, H = 0, x = 0, y = 0, w = 0, h = 0;
  std::ifstream(shot + ".txt") >> W >> H >> x >> y >> w >> h;
  ASSERT_EQ(W, 1280);
  ASSERT_EQ(H, 800);
  ASSERT_GT(w, 100);
  ASSERT_GT(h, 100);
  auto win = slurp(shot + ".rgba");
  auto panel = slurp(shot + ".panel.rgba");
  ASSERT_EQ(win.size(), size_t(W) * H * 4);
  ASSERT_EQ(panel.size(), size_t(w) * h * 4);
  long bad = 0, opaque = 0;
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      const uint8_t* t = &panel[(size_t(py) * w + px) * 4];
      const uint8_t* s = &win[(size_t(y + py) * W + x + px) * 4];
      opaque += t[3] == 255;
      // An opaque panel texel composites to itself: compare colour exactly.
      for (int c = 0; c < 3; ++c) bad += t[c] != s[c];
    }
  }
  EXPECT_EQ(opaque, long(w) * h) << "the demo's panel has an opaque background";
  EXPECT_EQ(bad, 0);
}

}  // namespace
