// Collapsing sections with wrapped titles: every line fits the width, no word is lost or
// cut, and the section keeps its open state when the width changes its lines.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <sstream>
#include <string>
#include <vector>

#include "gui/headers.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::gui {
namespace {

std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, c);) out.push_back(part);
  return out;
}

void end_frame() {
  ImGui::End();
  ImGui::Render();
}

constexpr const char* kTitle =
    "feature - How often each feature or panel was used (the command's name, never what you typed or chose).";

TEST(WrappedHeader, LinesFitTheWidthAndKeepEveryWord) {
  test::HeadlessImGui ui(800, 600);
  test::begin_frame(0, 0, false, 0, "host");
  for (const float width : {120.0f, 250.0f, 420.0f, 2000.0f}) {
    const std::string wrapped = wrap_to_width(kTitle, width);
    std::vector<std::string> words;
    for (const std::string& line : split(wrapped, '\n')) {
      EXPECT_LE(ImGui::CalcTextSize(line.c_str()).x, width) << line;
      for (const std::string& w : split(line, ' ')) words.push_back(w);
    }
    EXPECT_EQ(words, split(kTitle, ' ')) << width;
    if (width == 2000.0f) EXPECT_EQ(wrapped, kTitle);
  }
  // A word wider than the width stands alone on its line.
  EXPECT_EQ(wrap_to_width("a abcdefghijklmnopqrstuvwxyz b", ImGui::CalcTextSize("abc").x),
            "a\nabcdefghijklmnopqrstuvwxyz\nb");
  end_frame();
}

TEST(WrappedHeader, ATallHeaderShowsTheWholeTitleAndKeepsItsState) {
  test::HeadlessImGui ui(800, 600);
  float one_line = 0, height = 0;
  bool open = false;
  for (int frame = 0; frame < 4; ++frame) {
    const bool press = frame == 1;
    test::begin_frame(60, 10, press, 0, "host");
    one_line = ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y;
    open = wrapped_collapsing_header(kTitle, "feature", frame < 3 ? 300.0f : 4000.0f);
    height = ImGui::GetItemRectSize().y;
    if (frame < 3) EXPECT_GT(height, 2 * ImGui::GetFontSize() + one_line - ImGui::GetFontSize()) << frame;
    end_frame();
  }
  EXPECT_TRUE(open) << "clicked open, and still open once the wider width gives it one line";
  EXPECT_FLOAT_EQ(height, one_line);
}

}  // namespace
}  // namespace qx::gui
