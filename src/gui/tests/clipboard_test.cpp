// The clipboard read as text: bytes that are not UTF-8 shown as U+FFFD, the text up to its
// first NUL, an empty clipboard as no text, and emptying only after a text was read.
#include <gtest/gtest.h>
#include <imgui.h>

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

}  // namespace
}  // namespace qx::gui
