// Which addresses may go to the browser or mail program, UTF-16 conversion and the
// settings patch builders.
#include "app/accounts/address_open.hpp"

#include <gtest/gtest.h>

#include "sdk/docs/keys.hpp"

namespace qx::app {
namespace {

TEST(AddressOpen, SchemesAnyCaseAndNoControlCharacters) {
  const std::string scheme = "only web and mail addresses can be opened",
                    control = "the address has a control character";
  struct Case {
    const char* address;
    std::string refusal;  // empty: handed on
  } cases[] = {
      {"https://ostrevo.app", ""},
      {"HTTP://Example.com", ""},
      {"MailTo:a@b.c", ""},
      {"mailto:", ""},
      {"ftp://x", scheme},
      {"file:///etc/passwd", scheme},
      {"example.com", scheme},
      {"https://a\tb", control},
      {"https://a\nb", control},
      {"https://a\x7f", control},
      {"https://a\xC2\x85", control},  // U+0085
      {"https://a\xC2\xA0"
       "b",
       ""},  // U+00A0 passes
  };
  for (const auto& c : cases) {
    // A fresh list for each case makes its size meaningful: an accepted address reaches the opener
    // exactly once, a refused one not at all.
    std::vector<std::string> opened;
    const auto r = open_web_or_mail_address(c.address, [&](const std::string& a) {
      opened.push_back(a);
      return true;
    });
    EXPECT_EQ(r.value_or(""), c.refusal) << c.address;
    EXPECT_EQ(opened.size(), c.refusal.empty() ? 1u : 0u) << c.address;
  }
  // An opener that returns false gets a message of its own, so a computer without a handler can be
  // told from an address that was turned down.
  EXPECT_EQ(open_web_or_mail_address("https://x", [](const std::string&) { return false; }),
            "This computer could not open it (is a default mail program or browser set up?)");
}

TEST(AddressOpen, WideTextAndPatches) {
  EXPECT_EQ(to_wide_nul(""), (std::vector<uint16_t>{0}));
  // Code points are converted, not bytes: C3 A9 becomes the single unit E9. U+1F600 lies above
  // FFFF and needs a pair: 1F600 - 10000 = F600, whose upper ten bits (3D) give D83D and lower ten
  // bits (200) give DE00.
  EXPECT_EQ(to_wide_nul("a\xC3\xA9\xF0\x9F\x98\x80"), (std::vector<uint16_t>{'a', 0xE9, 0xD83D, 0xDE00, 0}));
  EXPECT_EQ(core::json_to_string(sdk::json_object_from_pair1({"a", core::JsonValue::null()})), R"({"a":null})");
  // A repeated key is neither merged nor overwritten: both x members stay, in the order given.
  EXPECT_EQ(core::json_to_string(json_object_from_pairs3({"x", core::JsonValue::integer(1)},
                                                         {"y", core::JsonValue::boolean(true)},
                                                         {"x", core::JsonValue::string("s")})),
            R"({"x":1,"y":true,"x":"s"})");
}

}  // namespace
}  // namespace qx::app
