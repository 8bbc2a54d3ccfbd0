// The diagnostics report's lines and figures.
#include <gtest/gtest.h>

#include "app/chrome/ui_style.hpp"
#include "app/cloud/diagnostics.hpp"

#include <algorithm>

#include <imgui_internal.h>
#include "app/windows/tests/imgui_test_context.hpp"
#include "gui/faces.hpp"

namespace qx::app {
namespace {

TEST(Diagnostics, PercentilesOfOneAndOfAThousandFrames) {
  DiagSnapshot one;
  diagnostics_frames(one, {20'000}, 0, 1);
  EXPECT_EQ(one.p50_us, 20'000u);
  EXPECT_EQ(one.p99_us, 20'000u);
  EXPECT_EQ(one.p999_us, 20'000u);
  EXPECT_EQ(one.max_us, 20'000u);
  std::vector<uint32_t> us;
  for (uint32_t i = 0; i < 1000; ++i) us.push_back((i * 7919u) % 1000u);  // 0..999, shuffled
  DiagSnapshot many;
  diagnostics_frames(many, us, 0, 1000);
  EXPECT_EQ(many.p50_us, 500u) << "round(499.5) is 500";
  EXPECT_EQ(many.p99_us, 989u);
  EXPECT_EQ(many.p999_us, 998u);
  EXPECT_EQ(many.max_us, 999u);
  EXPECT_EQ(many.frames_measured, 1000u);
}

TEST(Diagnostics, GridRowsAndStoreLines) {
  DiagSnapshot s;
  s.p50_us = 16'667;
  auto grid = diagnostics_grid(s);
  ASSERT_EQ(grid.size(), 8u) << "no engine row without feed figures";
  EXPECT_EQ(grid[2].first, "Frame time");
  EXPECT_EQ(grid[2].second, "p50 16.7 ms  p99 0.0 ms  p99.9 0.0 ms  max 0.0 ms  (0 frames)");
  s.totals = DiagTotals{1234.4, 3, {1'500'000, 500'000}, 9, 1, 2};
  grid = diagnostics_grid(s);
  ASSERT_EQ(grid.size(), 9u);
  EXPECT_EQ(grid[7].second, "1234 events/s, queue 3, back-pressure 2.0 ms");
  DiagEngine e{"binance", 10, 2, 3, 4, {}};
  EXPECT_EQ(diagnostics_store_line(e), "binance: tape 10 + 2 rows (0.0 MB), bubble marks 3; no bar series");
  e.series = {{"1 minute", 500, 20, 1'048'576, 2}};
  e.bytes = 4'089'446;  // 3.9 MB
  EXPECT_EQ(diagnostics_store_line(e),
            "binance: tape 10 + 2 rows (3.9 MB), bubble marks 3; 1 minute 500 bars / 20 cells / 1.0 MB");
}

TEST(Diagnostics, ReportLines) {
  DiagSnapshot s;
  s.private_bytes = 1'677'722;
  s.gpu_buffers = 1'677'722;
  s.p99_us = 16'667;
  s.engines.push_back({"binance", 10, 2, 3, 4, {}});
  std::string r = diagnostics_report(s);
  EXPECT_NE(r.find("Process: private 2 MB, working set 0 MB (peak 0 MB), 0 threads\n"), std::string::npos) << r;
  EXPECT_NE(r.find("GPU: buffers 1.6 MB,"), std::string::npos);
  EXPECT_NE(r.find("p99 16.7 ms"), std::string::npos);
  EXPECT_NE(r.find("Engine binance: tape 10 + 2 rows, bubble marks 3, 4 views; series: none\nControl lanes: "),
            std::string::npos)
      << "without totals the lanes follow the engines";
  s.engines[0].series = {{"1 minute", 500, 20, 1'048'576, 2}, {"100 trades", 7, 0, 0, 1}};
  s.totals = DiagTotals{1234.4, 3, {1'500'000, 500'000}, 9, 1, 2};
  r = diagnostics_report(s);
  EXPECT_NE(r.find("series: 1 minute 500 bars / 20 cells / 1.0 MB (x2); 100 trades 7 bars / 0 cells / 0.0 MB (x1)\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("Engine: 1234 events/s, deepest feed queue 3, feed back-pressure 2.0 ms in total, 9 views, 1 gap, "
                   "2 resyncs\n"),
            std::string::npos)
      << r;
  EXPECT_EQ(r.back(), '\n');

  DiagSnapshot f;
  diagnostics_frames(f, {16'000, 40'000, 10'000, 12'000}, 7, 9000);
  EXPECT_EQ(f.frames_measured, 4u);
  EXPECT_EQ(f.max_us, 40'000u);
  EXPECT_EQ(f.frames_drawn, 9000u);
}

// Counts of one are written in the singular, in the window and in the report alike.
TEST(Diagnostics, CountsOfOneAreSingular) {
  DiagSnapshot s;
  s.threads = 1;
  diagnostics_frames(s, {20'000}, 0, 1);
  s.scenes.push_back({"chart #3", 1, 1, 1, 1});
  s.scenes.push_back({"dom #4", 2, 0, 3, 40});
  s.engines.push_back({"binance", 10, 2, 3, 1, {{"1 minute", 1, 1, 0, 1}}});
  const std::string r = diagnostics_report(s);
  const auto grid = diagnostics_grid(s);
  const struct {
    std::string got, want;
  } cases[] = {
      {r, "), 1 thread\n"},
      {r, "Scene chart #3: 1 quad, 1 line, 1 text, 1 text byte\n"},
      {r, "Scene dom #4: 2 quads, 0 lines, 3 texts, 40 text bytes\n"},
      {r, "series: 1 minute 1 bar / 1 cell / 0.0 MB (x1)\n"},
      {grid[2].second, "max 20.0 ms  (1 frame)"},
      {diagnostics_scene_line(s.scenes[0]), "chart #3: 1 quad, 1 line, 1 text, 1 text byte"},
      {diagnostics_store_line(s.engines[0]), "; 1 minute 1 bar / 1 cell / 0.0 MB"},
  };
  for (const auto& c : cases) EXPECT_NE(c.got.find(c.want), std::string::npos) << c.want << " in " << c.got;
}

// The slow frames are the frame update's count over the whole run (a slow phase counts
// too), not the kept durations above 33 ms, and they are given of every frame drawn.
TEST(Diagnostics, FramesOver33MsAreTheRunsSlowFramesOfEveryFrameDrawn) {
  DiagSnapshot f;
  diagnostics_frames(f, {16'000, 40'000, 10'000, 12'000}, 7, 9000);
  EXPECT_EQ(f.frames_over_33ms, 7u) << "one kept duration is over 33 ms, but the run counted seven slow frames";
  const auto grid = diagnostics_grid(f);
  ASSERT_GE(grid.size(), 4u);
  EXPECT_EQ(grid[3].first, "Frames over 33 ms");
  EXPECT_EQ(grid[3].second, "7 of 9000");
}

// The two headings under the grid are drawn in the bold face: a face of another size
// stands in for it, and the headings' letters must come from its glyphs.
TEST(Diagnostics, TheHeadingsAreStrong) {
  test::ImGuiTestContext ui;
  ImGuiIO& io = ImGui::GetIO();
  ImFontConfig cfg;
  cfg.SizePixels = 21;
  ImFont* bold = io.Fonts->AddFontDefault(&cfg);
  io.Fonts->ClearTexData();
  ASSERT_TRUE(io.Fonts->Build());
  gui::set_bold_font(bold);
  DiagSnapshot s;
  bool open = true;
  // A new window is laid out before it is drawn: the second frame draws it.
  for (int i = 0; i < 2; ++i) ui.frame([&] { diagnostics_window(open, s, "/tmp/perf.log"); });
  gui::set_bold_font(nullptr);
  auto in_bold = [&](ImWchar c) {
    const ImFontGlyph* g = bold->FindGlyphNoFallback(c);
    if (!g) return false;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      for (const ImDrawVert& v : w->DrawList->VtxBuffer)
        if (v.uv.x == g->U0 && v.uv.y == g->V0) return true;
    return false;
  };
  // "Engine stores" and "Panels (scene size)": nothing else in the window is strong.
  for (ImWchar c : {ImWchar('E'), ImWchar('P'), ImWchar('z')})
    EXPECT_TRUE(in_bold(c)) << char(c) << " of the headings is not drawn in the bold face";
}

// The grid's figures are drawn in the monospace face, their labels are not: a face of
// another size stands in for it, and the digits (found only in the figures) must come from
// its glyphs, the labels' letters from the body face.
TEST(Diagnostics, TheGridFiguresAreMonospace) {
  test::ImGuiTestContext ui;
  ImGuiIO& io = ImGui::GetIO();
  ImFontConfig cfg;
  cfg.SizePixels = 19;
  ImFont* mono = io.Fonts->AddFontDefault(&cfg);
  io.Fonts->ClearTexData();
  ASSERT_TRUE(io.Fonts->Build());
  set_ui_mono_font(mono);
  DiagSnapshot s;
  bool open = true;
  for (int i = 0; i < 2; ++i) ui.frame([&] { diagnostics_window(open, s, "/tmp/perf.log"); });
  set_ui_mono_font(nullptr);
  auto drawn_in = [&](ImFont* face, ImWchar c) {
    const ImFontGlyph* g = face->FindGlyphNoFallback(c);
    if (!g) return false;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      for (const ImDrawVert& v : w->DrawList->VtxBuffer)
        if (v.uv.x == g->U0 && v.uv.y == g->V0) return true;
    return false;
  };
  EXPECT_TRUE(drawn_in(mono, '0')) << "the figures are not drawn in the monospace face";
  EXPECT_FALSE(drawn_in(io.Fonts->Fonts[0], '0')) << "a figure is drawn in the body face";
  EXPECT_TRUE(drawn_in(io.Fonts->Fonts[0], 'T')) << "the label Threads is not in the body face";
  EXPECT_FALSE(drawn_in(mono, 'T')) << "a label is drawn in the monospace face";
}

}  // namespace
}  // namespace qx::app
