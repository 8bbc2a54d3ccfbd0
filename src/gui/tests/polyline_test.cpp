// Lines and filled shapes of any length: the thinned path covers every pixel column as
// the whole path does, and drawing them never needs more stack than a small thread has.
#include "gui/polyline.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "gui/tests/headless_imgui.hpp"

namespace qx::gui {
namespace {

// What a path covers in each pixel column: the lowest and highest y of its segments
// clipped to the column [c, c + 1) (scaled by `s`), written out plainly.
std::map<long, std::pair<double, double>> column_spans(const std::vector<ImVec2>& p, double s) {
  std::map<long, std::pair<double, double>> out;
  const auto add = [&](long c, double y) {
    auto [it, fresh] = out.try_emplace(c, y, y);
    if (!fresh) it->second = {std::min(it->second.first, y), std::max(it->second.second, y)};
  };
  for (size_t i = 0; i < p.size(); ++i) {
    const double x0 = p[i].x * s, y0 = p[i].y;
    add(long(std::floor(x0)), y0);
    if (i + 1 == p.size()) break;
    const double x1 = p[i + 1].x * s, y1 = p[i + 1].y;
    // Where the segment crosses a column's edge, both columns see that height.
    const double lo = std::min(x0, x1), hi = std::max(x0, x1);
    for (double edge = std::floor(lo) + 1; edge <= hi; edge += 1) {
      const double y = y0 + (y1 - y0) * (edge - x0) / (x1 - x0);
      add(long(edge) - 1, y);
      add(long(edge), y);
    }
  }
  return out;
}

TEST(Polyline, ThinningKeepsWhatEveryColumnShowsWithAtMostFourPointsAColumn) {
  std::mt19937_64 rng(20260103);
  std::normal_distribution<double> step(0, 3);
  struct Case {
    const char* name;
    float scale;
    std::function<float(size_t, size_t)> x;  // point i of n
  } cases[] = {
      // An equity curve: a point per event, thousands in a column.
      {"dense curve", 1.0f, [](size_t i, size_t n) { return 10.0f + 700.0f * float(i) / float(n); }},
      {"dense curve at twice the pixels", 2.0f,
       [](size_t i, size_t n) { return 10.0f + 700.0f * float(i) / float(n); }},
      // A path that goes back and forth over the columns.
      {"back and forth", 1.0f,
       [](size_t i, size_t) { return 300.0f + 250.0f * std::sin(float(i) * 0.0007f) + 0.3f * float(i % 7); }},
      // Fewer points than columns: nothing to thin.
      {"sparse", 1.0f, [](size_t i, size_t) { return 3.7f * float(i); }},
  };
  for (const Case& c : cases) {
    const size_t n = c.name == std::string("sparse") ? 150 : 300'000;
    std::vector<ImVec2> path;
    double y = 400;
    for (size_t i = 0; i < n; ++i) {
      y += step(rng);
      path.emplace_back(c.x(i, n), float(y));
    }
    std::vector<ImVec2> thin = path;
    thin.resize(thin_to_columns(thin, c.scale));
    const auto want = column_spans(path, c.scale), got = column_spans(thin, c.scale);
    ASSERT_EQ(got.size(), want.size()) << c.name;
    for (const auto& [col, span] : want) {
      ASSERT_TRUE(got.count(col)) << c.name << " column " << col;
      EXPECT_DOUBLE_EQ(got.at(col).first, span.first) << c.name << " column " << col;
      EXPECT_DOUBLE_EQ(got.at(col).second, span.second) << c.name << " column " << col;
    }
    EXPECT_EQ(thin.front().x, path.front().x) << c.name;
    EXPECT_EQ(thin.back().y, path.back().y) << c.name;
    if (c.name == std::string("sparse")) EXPECT_EQ(thin.size(), path.size());
    if (c.name == std::string("dense curve")) EXPECT_LE(thin.size(), 4u * 701u);
    if (c.name == std::string("dense curve at twice the pixels")) EXPECT_LE(thin.size(), 4u * 1401u);
  }
}

TEST(Polyline, PointsThatAreNoNumberAreKeptAsTheyStand) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<ImVec2> p;
  for (int i = 0; i < 10; ++i) p.emplace_back(5.0f + 0.01f * float(i), float(i));
  p.emplace_back(5.5f, nan);
  for (int i = 0; i < 10; ++i) p.emplace_back(5.6f + 0.01f * float(i), float(10 - i));
  p.emplace_back(nan, 3.0f);
  const size_t kept = thin_to_columns(p, 1);
  // Each finite run of ten keeps first, lowest, highest (here the first or last) and last.
  ASSERT_EQ(kept, 2u + 1u + 2u + 1u);
  EXPECT_EQ(p[0].y, 0.0f);
  EXPECT_EQ(p[1].y, 9.0f);
  EXPECT_TRUE(std::isnan(p[2].y));
  EXPECT_EQ(p[3].y, 10.0f);
  EXPECT_EQ(p[4].y, 1.0f);
  EXPECT_TRUE(std::isnan(p[5].x));
}

// Runs `f` on a thread with a 1 MiB stack (the toolkit's normals of 100,000 points would
// need 4 MiB of it).
void on_small_stack(std::function<void()> f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* a) -> void* {
                  (*static_cast<std::function<void()>*>(a))();
                  return nullptr;
                },
                &f),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(Polyline, LongShapesAreDrawnInPiecesThatFitASmallStack) {
  test::HeadlessImGui gui(800, 600);
  // As the program's renderer does: a list of more than 65,536 vertices is drawn in parts.
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  test::begin_frame(0, 0, false, 0, "host");
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // A zigzag between two columns thins to nothing less: 100,000 points go in pieces.
  std::vector<ImVec2> zigzag;
  for (int i = 0; i < 100'000; ++i) zigzag.emplace_back(i % 2 ? 100.0f : 300.0f, 100.0f + float(i % 400));
  const int before = dl->VtxBuffer.Size;
  on_small_stack([&] { draw_polyline(dl, zigzag, IM_COL32_WHITE, ImDrawFlags_None, 1.6f); });
  EXPECT_GT(dl->VtxBuffer.Size - before, 100'000);
  // Corners a pixel apart or more of a circle 2,000 points wide are more than a piece
  // holds; one of 300 points wide thins to its pixels.
  for (const float r : {1000.0f, 150.0f}) {
    std::vector<ImVec2> circle;
    for (int i = 0; i < 300'000; ++i) {
      const double a = 2 * std::numbers::pi * i / 300'000;
      circle.emplace_back(400.0f + r * float(std::cos(a)), 300.0f + r * float(std::sin(a)));
    }
    const int idx = dl->IdxBuffer.Size;
    on_small_stack([&] { fill_convex(dl, circle, IM_COL32_WHITE); });
    EXPECT_GT(dl->IdxBuffer.Size - idx, 3 * 800) << r;
  }
  ImGui::End();
  ImGui::EndFrame();
}

}  // namespace
}  // namespace qx::gui
