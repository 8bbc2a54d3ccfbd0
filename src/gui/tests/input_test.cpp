// Input handed to ImGui frame by frame, the scripted-input reader, pictures
// and the per-id memory.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <filesystem>

#include "gui/input.hpp"
#include "gui/memory.hpp"
#include "gui/png.hpp"

namespace qx::gui {
namespace {

// Hand-built events, script texts and small pictures go in, and what the parsers, the recorder and
// the comparer give back is checked field by field. The recorder test depends on order: events are
// pushed in one run, then drained by successive take_frame calls until nothing is pending. The
// script tests read one text into numbered steps and then feed broken texts one by one for their
// messages. The picture test works on files in a temporary directory that it creates and removes
// itself.
InputEvent button(int b, bool down) {
  InputEvent e{InputKind::Button};
  e.code = b, e.down = down;
  return e;
}
InputEvent key(int k, bool down, bool repeat = false) {
  InputEvent e{InputKind::Key};
  e.code = k, e.down = down, e.repeat = repeat;
  return e;
}

TEST(InputRecorder, APressAndItsReleaseNeverShareAFrame) {
  InputRecorder r;
  r.push({InputKind::Move, 10, 20});
  r.push(button(0, true));
  r.push({InputKind::Move, 11, 20});
  r.push(button(0, false));
  r.push(button(1, true));
  r.push(key(GLFW_KEY_A, true));
  r.push(key(GLFW_KEY_A, true, true));  // a repeat changes nothing
  r.push(key(GLFW_KEY_A, false));
  // The first frame stops before the release of button 0, because its press is already in that
  // frame. The move between them stays, which gives move, press, move.
  auto f1 = r.take_frame();
  ASSERT_EQ(f1.events.size(), 3u);
  EXPECT_EQ(f1.events[2].kind, InputKind::Move);
  auto f2 = r.take_frame();
  ASSERT_EQ(f2.events.size(), 4u);  // the release, the other button, the key press and its repeat
  EXPECT_FALSE(f2.events[0].down);
  // The release of A waits for a third frame, since its press went out in the second. Button 1 is
  // never released, and a button still down does not count as pending.
  auto f3 = r.take_frame();
  ASSERT_EQ(f3.events.size(), 1u);
  EXPECT_FALSE(f3.events[0].down);
  EXPECT_FALSE(r.pending());
}

TEST(InputScript, Reads) {
  std::string error;
  auto s = parse_input_script(
      "# start\n0 wait ready\n3 move 640 400\n3 press left\n4 release left\n5 key Ctrl+Shift+S\n"
      "6 wheel 0 -2.5\n7 text héllo wörld \n8 shot after_click\n9 close window\n9 drop /tmp/my strategy.vantle \n9 "
      "close\n50 text 5\n51 wait events\n52 run macro.goto_sectors:xle@560\n53 wait history\n54 wheel 0 -80 points\n"
      "55 wheel 0 1 pages\n56 wheel 0 2 lines\n57 pinch 1.25",
      error);
  ASSERT_TRUE(s) << error;
  // The "# start" line yields no step, so step 0 is the wait of frame 0. Three steps share frame
  // 9: equal frame numbers are accepted and keep their written order.
  ASSERT_EQ(s->steps.size(), 19u);
  EXPECT_EQ(s->steps[0].kind, ScriptStep::Kind::Wait);
  EXPECT_EQ(s->steps[1].x, 640);
  EXPECT_EQ(s->steps[4].key, GLFW_KEY_S);
  EXPECT_EQ(s->steps[4].mods, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
  EXPECT_EQ(s->steps[5].y, -2.5);
  // The script has a space after the last word, and it is dropped, while the one between the words
  // stays.
  EXPECT_EQ(s->steps[6].text, "héllo wörld");
  EXPECT_EQ(s->steps[7].text, "after_click");
  EXPECT_EQ(s->steps[8].kind, ScriptStep::Kind::CloseWindow);
  EXPECT_EQ(s->steps[9].kind, ScriptStep::Kind::Drop);
  EXPECT_EQ(s->steps[9].text, "/tmp/my strategy.vantle");  // spaces inside a path kept
  EXPECT_EQ(s->steps[10].kind, ScriptStep::Kind::Close);
  EXPECT_EQ(s->steps[11].text, "5") << "not the 5 of its frame number";
  EXPECT_EQ(s->steps[12].kind, ScriptStep::Kind::Wait);
  EXPECT_EQ(s->steps[12].text, "events");
  EXPECT_EQ(s->steps[13].kind, ScriptStep::Kind::Run);
  EXPECT_EQ(s->steps[13].text, "macro.goto_sectors:xle@560");
  EXPECT_EQ(s->steps[14].kind, ScriptStep::Kind::Wait);
  EXPECT_EQ(s->steps[14].text, "history");
  // A wheel step carries its unit in the button field, next to the amounts in x and y.
  EXPECT_EQ(s->steps[5].button, kWheelLines) << "a wheel without a unit counts lines";
  EXPECT_EQ(s->steps[15].button, kWheelPoints);
  EXPECT_EQ(s->steps[15].y, -80);
  EXPECT_EQ(s->steps[16].button, kWheelPages);
  EXPECT_EQ(s->steps[17].button, kWheelLines);
  EXPECT_EQ(s->steps[18].kind, ScriptStep::Kind::Pinch);
  EXPECT_EQ(s->steps[18].x, 1.25);
}

TEST(InputScript, RefusesWithTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"x move 1 2", "line 1: a step starts with its frame number"},
      {"3 move 1 2\n2 close", "line 2: frame numbers never decrease"},
      {"1 move 1", "line 1: move needs two numbers"},
      {"1 press thumb", "line 1: buttons are left, right and middle"},
      {"1 key Hyper+A", "line 1: unknown modifier Hyper"},
      {"1 key Ctrl+Nope", "line 1: unknown key Nope"},
      {"1 shot ../x", "line 1: picture names are letters, digits, _ and -"},
      {"1 wait forever", "line 1: only \"wait ready\", \"wait events\" and \"wait history\" are known"},
      {"1 dance", "line 1: unknown action dance"},
      {"1 close door", "line 1: close takes nothing or \"window\""},
      {"1 drop", "line 1: drop needs a path"},
      {"1 run", "line 1: run needs a word"},
      {"1 wheel 0 1 inches", "line 1: wheel units are lines, points and pages"},
      {"1 move 1 2 points", "line 1: move needs two numbers"},
      {"1 pinch", "line 1: pinch needs a zoom factor above 0"},
      {"1 pinch 0", "line 1: pinch needs a zoom factor above 0"},
      {"1 pinch wide", "line 1: pinch needs a zoom factor above 0"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_input_script(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(KeyNames, Codes) {
  EXPECT_EQ(key_code_from_name("F5"), GLFW_KEY_F5);
  EXPECT_EQ(key_code_from_name("pageup"), GLFW_KEY_PAGE_UP);
  EXPECT_EQ(key_code_from_name("7"), GLFW_KEY_7);
  EXPECT_EQ(key_code_from_name("Plus"), GLFW_KEY_KP_ADD);
  // GLFW's function keys end at F25, so F26 is an unknown name, which gives 0.
  EXPECT_EQ(key_code_from_name("F26"), 0);
}

Image gradient(int w, int h) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
      // The cast keeps the low eight bits, so red starts again at 0 from x = 64 (64 * 4 = 256).
      p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 4), p[2] = uint8_t(x ^ y), p[3] = 255;
    }
  return img;
}

TEST(Pictures, PngRoundTripCompareAndSheet) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("qx_png_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Image a = gradient(40, 30);
  // png_write gives a value that tests false on success, the reverse of png_read.
  ASSERT_FALSE(png_write((dir / "a.png").string(), a));
  std::string error;
  auto back = png_read((dir / "a.png").string(), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->rgba, a.rgba);
  Image b = a;
  b.rgba[0] += 3;                       // within a tolerance of 4
  b.rgba[(10 * 40 + 10) * 4 + 1] += 9;  // beyond it
  auto r = image_compare(a, b, 4);
  EXPECT_TRUE(r.same_size);
  EXPECT_EQ(r.differing, 1u);
  EXPECT_EQ(r.max_delta, 9);
  // The right and bottom edges are exclusive: the single pixel (10, 10) gives 10, 10, 11, 11.
  // Pixel (0, 0), off by 3, does not stretch the rectangle.
  EXPECT_EQ(std::vector<int>({r.diff_x0, r.diff_y0, r.diff_x1, r.diff_y1}), std::vector<int>({10, 10, 11, 11}));
  b.rgba[(20 * 40 + 3) * 4 + 2] += 9;  // the rectangle grows to hold a second one
  r = image_compare(a, b, 4);
  EXPECT_EQ(std::vector<int>({r.diff_x0, r.diff_y0, r.diff_x1, r.diff_y1}), std::vector<int>({3, 10, 11, 21}));
  b.rgba[(20 * 40 + 3) * 4 + 2] -= 9;
  // The ignored area is x, y, width, height: 8, 8, 4, 4 covers 8 to 11 both ways and so hides
  // pixel (10, 10).
  EXPECT_EQ(image_compare(a, b, 4, {{8, 8, 4, 4}}).differing, 0u);
  // Both pictures hold 1200 pixels, so equal buffer lengths are not enough to count as the same
  // size.
  EXPECT_FALSE(image_compare(a, gradient(30, 40), 0).same_size);
  EXPECT_FALSE(png_read((dir / "missing.png").string(), error));
  const Image sheet = contact_sheet({a, b, gradient(80, 20)}, 20, 2);
  // Two columns of 20 pixel thumbnails, each with a gap of 8, plus the first gap make 64.
  EXPECT_EQ(sheet.width, 8 + 2 * 28);
  // Thumbnails keep their proportions: 40 x 30 becomes 20 x 15 and 80 x 20 becomes 20 x 5. The
  // third picture starts a second row, giving 44 with the gaps.
  EXPECT_EQ(sheet.height, 8 + 15 + 8 + 5 + 8);
  std::filesystem::remove_all(dir);
}

TEST(IdMemory, TypedValues) {
  IdMemory m;
  m.put<int>(1, 5);
  EXPECT_EQ(*m.get<int>(1), 5);
  EXPECT_EQ(m.get<double>(1), nullptr) << "another type under the same id is not handed out";
  // The result refers to the stored string, so appending changes the memory itself. The next call
  // finds "ab" and ignores its own default "z".
  m.get_or_put<std::string>(2, "a") += "b";
  EXPECT_EQ(m.get_or_put<std::string>(2, "z"), "ab");
  // One id holds one value: storing a double replaces the int instead of standing beside it.
  m.put<double>(1, 2.5);
  EXPECT_EQ(m.get<int>(1), nullptr);
  m.remove(1);
  EXPECT_EQ(m.size(), 1u);
}

}  // namespace
}  // namespace qx::gui
