// The drawing toolbar's icons against the strokes they are made of, written out here
// with the toolkit's own calls: every stroke its own line (an arrow's head is two strokes
// from its tip), dots as discs, in units of the button's size.
#include "app/chart/ui/chart_icons.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/commands/ui_actions.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::app {
namespace {

struct Drawn {
  std::vector<ImDrawVert> vtx;
  std::vector<ImDrawIdx> idx;  // counted from the first vertex of the drawing
};

// What `paint` adds to an empty window's draw list.
Drawn drawn(const std::function<void(ImDrawList*)>& paint) {
  gui::test::begin_frame(0, 0, false, 0, "icons");
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const int v0 = dl->VtxBuffer.Size, i0 = dl->IdxBuffer.Size;
  paint(dl);
  Drawn d;
  for (int i = v0; i < dl->VtxBuffer.Size; ++i) d.vtx.push_back(dl->VtxBuffer[i]);
  for (int i = i0; i < dl->IdxBuffer.Size; ++i) d.idx.push_back(ImDrawIdx(dl->IdxBuffer[i] - v0));
  ImGui::End();
  ImGui::EndFrame();
  return d;
}

TEST(ToolbarIcons, EachStrokeOfTheTableIsItsOwnLine) {
  gui::test::HeadlessImGui ui(200, 200);
  const uint32_t col = 0xFF40C0E0u;
  // A 56-point button: u = 2, r = 16, centre (38, 38).
  const std::array<float, 4> rect = {10, 10, 66, 66};
  const float u = 2, r = 16, cx = 38, cy = 38, lw = 1.6f * u, thin = u, dot = 2 * u;
  const auto at = [&](float x, float y) { return ImVec2(cx + x * r, cy + y * r); };
  const auto stroke = [&](ImDrawList* dl, ImVec2 a, ImVec2 b, float w) {
    const ImVec2 p[2] = {a, b};
    dl->AddPolyline(p, 2, col, 0, w);
  };
  struct Case {
    uint8_t kind;
    std::function<void(ImDrawList*)> strokes;
  };
  const Case cases[] = {
      {1,
       [&](ImDrawList* dl) {
         stroke(dl, at(-1, 0), at(1, 0), lw);
         dl->AddCircleFilled(at(0, 0), dot, col, 12);
       }},
      {3,
       [&](ImDrawList* dl) {
         dl->AddCircleFilled(at(-0.9f, 0.7f), dot, col, 12);
         stroke(dl, at(-0.9f, 0.7f), at(1, -0.9f), lw);
         stroke(dl, at(1, -0.9f), at(0.3f, -0.85f), lw);
         stroke(dl, at(1, -0.9f), at(0.95f, -0.2f), lw);
       }},
      {7,
       [&](ImDrawList* dl) {
         stroke(dl, at(0, -0.95f), at(0, 0.95f), lw);
         stroke(dl, at(0, -0.95f), at(-0.45f, -0.45f), lw);
         stroke(dl, at(0, -0.95f), at(0.45f, -0.45f), lw);
         stroke(dl, at(0, 0.95f), at(-0.45f, 0.45f), lw);
         stroke(dl, at(0, 0.95f), at(0.45f, 0.45f), lw);
         stroke(dl, at(-0.8f, -0.95f), at(0.8f, -0.95f), thin);
         stroke(dl, at(-0.8f, 0.95f), at(0.8f, 0.95f), thin);
       }},
      {9,
       [&](ImDrawList* dl) {
         dl->AddCircleFilled(at(-0.8f, 0), dot, col, 12);
         stroke(dl, at(-0.8f, 0), at(1, 0), lw);
         stroke(dl, at(1, 0), at(0.5f, -0.35f), lw);
         stroke(dl, at(1, 0), at(0.5f, 0.35f), lw);
       }},
      {19,
       [&](ImDrawList* dl) {
         stroke(dl, at(-0.8f, -0.8f), at(0.8f, 0.8f), 2 * u);
         stroke(dl, at(-0.8f, 0.8f), at(0.8f, -0.8f), 2 * u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind));
    const Drawn ours = drawn([&](ImDrawList* dl) { drawing_tool_icon(dl, rect, c.kind, col, false); });
    const Drawn want = drawn(c.strokes);
    ASSERT_EQ(ours.vtx.size(), want.vtx.size());
    for (size_t i = 0; i < want.vtx.size(); ++i) {
      EXPECT_FLOAT_EQ(ours.vtx[i].pos.x, want.vtx[i].pos.x) << i;
      EXPECT_FLOAT_EQ(ours.vtx[i].pos.y, want.vtx[i].pos.y) << i;
      EXPECT_EQ(ours.vtx[i].col, want.vtx[i].col) << i;
    }
    EXPECT_EQ(ours.idx, want.idx);
  }
}

// The question asked before all of a chart's drawings go fills its template with the
// count as it is: one drawing is "1 drawings", as the remove-all button's hover names it.
// The window fits its widest line, the question, so its width is the question's.
TEST(RemoveAllQuestion, NamesTheDrawingsWithTheirCount) {
  gui::test::HeadlessImGui ui(800, 600);
  const struct {
    uint32_t drawings;
    const char* question;
  } cases[] = {{1, "Delete all 1 drawings on this chart?"}, {3, "Delete all 3 drawings on this chart?"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    const std::string name = "question" + std::to_string(c.drawings);
    std::vector<UiAction> queue;
    float want = 0;
    for (int frame = 0; frame < 3; ++frame) {
      ImGui::NewFrame();
      want = ImGui::CalcTextSize(c.question).x;
      ImGui::Begin(name.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
      delete_all_drawings_prompt(c.drawings, 7, queue);
      ImGui::End();
      ImGui::EndFrame();
    }
    const ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->ContentSize.x, want, 1.0f);
    EXPECT_TRUE(queue.empty()) << "nothing pressed, nothing asked";
  }
}

}  // namespace
}  // namespace qx::app
