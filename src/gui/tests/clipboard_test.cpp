// The clipboard read as text: bytes that are not UTF-8 shown as U+FFFD, the text up to its
// first NUL, an empty clipboard as no text, and emptying only after a text was read.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>

#include "gui/clipboard.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::gui {
namespace {

TEST(Clipboard, ReadsTextAsUtf8AndEmptiesOnlyWhenAsked) {
  test::HeadlessImGui imgui(400, 300);
  struct Case {
    std::string held;                 // what another program put on the clipboard
    std::optional<std::string> text;  // what the read answers
  };
  const Case cases[] = {
      {"key-123", "key-123"},
      {" spaced \n", " spaced \n"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"ab\xff"
       "cd",
       "ab\xef\xbf\xbd"
       "cd"},                                                      // a byte no sequence starts with
      {"ab\xe2\x82", "ab\xef\xbf\xbd\xef\xbf\xbd"},                // a sequence cut short, per byte
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                    // an overlong slash
      {"\xed\xa0\x80x", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"},  // an encoded lone surrogate
      {std::string("first\0second", 12), "first"},                 // up to the first NUL
      {"", std::nullopt},                                          // an emptied clipboard
  };
  for (const bool empty_after : {false, true})
    for (const Case& c : cases) {
      ImGui::SetClipboardText(c.held.c_str());
      EXPECT_EQ(clipboard_read_text(empty_after), c.text) << c.held;
      const std::string left = ImGui::GetClipboardText() ? ImGui::GetClipboardText() : "";
      const std::string held(c.held.c_str());
      EXPECT_EQ(left, empty_after ? "" : held) << c.held << (empty_after ? " emptied" : " kept");
    }
}

// The window system's clipboard hands the toolkit a buffer that the toolkit gives up when
// the clipboard is set again: a read that empties the clipboard overwrites it with zeros
// first, and a read that keeps the text leaves it as it was.
TEST(Clipboard, ASecretTakenOffLeavesNoCopyInTheToolkitsBuffer) {
  test::HeadlessImGui imgui(400, 300);
  struct System {
    char held[32] = {};
    std::string set;
    int sets = 0;
  } sys;
  ImGuiIO& io = ImGui::GetIO();
  io.ClipboardUserData = &sys;
  io.GetClipboardTextFn = [](void* u) -> const char* { return static_cast<System*>(u)->held; };
  io.SetClipboardTextFn = [](void* u, const char* text) {
    auto* s = static_cast<System*>(u);
    s->set = text;
    ++s->sets;
  };
  const std::string secret = "s3cret-Value-42";
  for (const bool empty_after : {false, true}) {
    std::memset(sys.held, 0, sizeof sys.held);
    std::memcpy(sys.held, secret.data(), secret.size());
    sys.sets = 0;
    EXPECT_EQ(clipboard_read_text(empty_after), secret);
    const std::string left(sys.held, sizeof sys.held);
    if (empty_after) {
      EXPECT_EQ(left, std::string(sizeof sys.held, '\0'));
      EXPECT_EQ(sys.sets, 1);
      EXPECT_EQ(sys.set, "");
    } else {
      EXPECT_EQ(std::string(sys.held), secret);
      EXPECT_EQ(sys.sets, 0);
    }
  }
}

}  // namespace
}  // namespace qx::gui
