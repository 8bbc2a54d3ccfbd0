// The suggestion's text pieces: the reply address check as a table, the tidy-up, the
// details lines, the signature and the copy key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/usage/suggest_message.hpp"
#include "app/usage/suggestion.hpp"

namespace qx::app {
namespace {

TEST(SuggestMessage, ReplyAddressesAsATable) {
  const std::pair<std::string, bool> cases[] = {
      {"ann@example.com", true},
      {"  ann@example.com \t", true},  // surrounding blanks are ignored
      {"ann.lee@mail.example.org", true},
      {"ann@localhost", false},     // no "." after the "@"
      {"ann@.example.com", false},  // "." right after the "@"
      {"ann@example.com.", false},  // ends in "."
      {"@example.com", false},      // "@" first
      {"ann@ex@ample.com", false},  // a second "@"
      {"ann@", false},
      {"ann", false},
      {"", false},
      {"   ", false},
      {"ann lee@example.com", false},           // white space inside
      {"ann\xc2\xa0lee@example.com", false},    // a no-break space inside
      {"ann\x01@example.com", false},           // a control character
      {"ann\xc2\x85@example.com", false},       // next line (U+0085)
      {"ann\xc2\x9f@example.com", false},       // a C1 control
      {"j\xc3\xb6rg@example.com", true},        // a letter of two bytes
      {"a@b." + std::string(250, 'c'), true},   // 254 bytes
      {"a@b." + std::string(251, 'c'), false},  // 255 bytes
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(email_looks_valid(text), want) << "\"" << text << "\"";
}

// The reply field warns only about a typed address: blanks of any kind (a pasted no-break
// space, an ideographic space) count as nothing typed, as they do for sending.
TEST(SuggestMessage, TheReplyWarningIgnoresWhiteSpaceOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {" \t ", false},
      {"\xc2\xa0", false},
      {"\xe3\x80\x80 ", false},
      {" ann@example.com\xc2\xa0", false},
      {"ann@", true},
      {"\xc2\xa0" "ann", true},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(suggest_reply_looks_wrong(text), want) << "\"" << text << "\"";
    SuggestForm f;
    f.message = "an idea";
    f.contact = text;
    EXPECT_EQ(suggest_form_sendable(f), !want) << "the warning and the buttons agree on \"" << text << "\"";
  }
}

TEST(SuggestMessage, TidyDetailsAndSendable) {
  SuggestForm f;
  f.category = 4;  // a new exchange or data feed
  f.tool = std::string(100, 't');
  f.other_venue = "Deribit\tfutures";
  f.venues = {"NinjaTrader", "OKX", "OKX", "Mt. Gox", "NinjaTrader"};
  suggest_fields_tidy(f);
  EXPECT_EQ(f.tool, std::string(80, 't'));
  EXPECT_EQ(f.other_venue, "Deribit futures");
  EXPECT_EQ(f.venues, (std::vector<std::string>{"NinjaTrader", "OKX", "NinjaTrader"}));
  EXPECT_EQ(suggest_details_text(f), "Type: New exchange or data feed\nTool: " + std::string(80, 't') +
                                         "\nExchanges: OKX; NinjaTrader; Other: Deribit futures");
  EXPECT_TRUE(suggest_form_sendable(f));  // no message, but venues

  SuggestForm other;
  other.category = 4;
  other.other_venue = "Deribit";
  EXPECT_TRUE(suggest_form_sendable(other));
  EXPECT_EQ(suggest_details_text(other), "Type: New exchange or data feed\nExchanges: Other: Deribit");

  SuggestForm bug;
  bug.category = 5;
  EXPECT_FALSE(suggest_form_sendable(bug));
  bug.message = "  \n ";
  EXPECT_FALSE(suggest_form_sendable(bug));
  bug.message = "It froze.\r\n\r\n\r\n";
  EXPECT_TRUE(suggest_form_sendable(bug));
  EXPECT_EQ(suggest_message_text(bug), "Type: Bug\n\nIt froze.");
  bug.contact = "ann@localhost";
  EXPECT_FALSE(suggest_form_sendable(bug));
  bug.contact = " ann@example.com ";
  EXPECT_TRUE(suggest_form_sendable(bug));

  SuggestForm ind;
  ind.category = 1;
  ind.indicator = "Anchored VWAP bands";
  EXPECT_TRUE(suggest_form_sendable(ind));
  EXPECT_EQ(suggest_details_text(ind), "Type: New indicator\nIndicator: Anchored VWAP bands");
  ind.category = 0;  // the name counts only for its own kind
  EXPECT_FALSE(suggest_form_sendable(ind));
  EXPECT_EQ(suggest_details_text(ind), "Type: Change to a tool");

  suggest_venue_set(f, "OKX", true);
  EXPECT_EQ(f.venues, (std::vector<std::string>{"NinjaTrader", "NinjaTrader", "OKX"}));
  suggest_venue_set(f, "NinjaTrader", false);
  EXPECT_EQ(f.venues, (std::vector<std::string>{"OKX"}));
}

TEST(SuggestMessage, CleanTextSignatureAndKey) {
  EXPECT_EQ(suggest_clean_text("  one\r\ntwo\rthree \n\n \t"), "  one\ntwo\nthree");
  EXPECT_EQ(suggest_clean_text("end\xe3\x80\x80"), "end");  // an ideographic space at the end
  EXPECT_EQ(suggest_clean_line("a\x7f"
                               "b\xc2\x90"
                               "c"),
            "a b c");
  // 80 characters, not bytes: 40 letters and 40 of the 60 two-byte ones.
  std::string line(40, 'x'), want = line;
  for (int i = 0; i < 60; ++i) line += "\xc3\xa9";
  for (int i = 0; i < 40; ++i) want += "\xc3\xa9";
  EXPECT_EQ(suggest_clean_line(line), want);
  EXPECT_EQ(suggest_mail_signature("Linux x86_64", ""), "\n\n--\nOstrevo 0.1.0-beta.2\nLinux x86_64");
  EXPECT_EQ(suggest_mail_signature("Linux x86_64", "  ann@example.com "),
            "\n\n--\nOstrevo 0.1.0-beta.2\nLinux x86_64\nReply to: ann@example.com");
  EXPECT_EQ(suggest_copy_key("Hi\r\n\n", "", "S"), "Hi\n\n--\nOstrevo 0.1.0-beta.2\nS");
  EXPECT_NE(suggest_copy_key("Hi", "", "S"), suggest_copy_key("Ho", "", "S"));
  EXPECT_TRUE(suggest_is_known_venue("Binance.US"));
  EXPECT_FALSE(suggest_is_known_venue("binance.us"));
}

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SuggestMessage, CopiesAreStoredOncePerMessage) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(testing::TempDir()) / "suggest_copies" / "data";
  fs::remove_all(dir.parent_path());
  SuggestForm f;
  f.category = 5;
  f.message = "It froze.\r\n\r\n";
  f.contact = " ann@example.com ";
  const int64_t t = 1'767'225'600 + 3'600 + 5 * 60 + 9;  // 2026-01-01 01:05:09 UTC
  ASSERT_FALSE(save_suggestion_copy(f, dir.string(), t));
  ASSERT_FALSE(save_suggestion_copy(f, dir.string(), t + 60));  // unchanged: nothing new
  const std::string one = "=== 2026-01-01 01:05 UTC | Ostrevo 0.1.0-beta.2 | " + std::string(kSuggestSystemText) +
                          " ===\nReply to: ann@example.com\nType: Bug\n\nIt froze.\n\n";
  EXPECT_EQ(file_text(dir / "suggestions.txt"), one);
  f.message = "It froze!";
  ASSERT_FALSE(save_suggestion_copy(f, dir.string(), t));
  EXPECT_EQ(file_text(dir / "suggestions.txt").size(), one.size() * 2);

  // A folder that cannot be made: the error, and no key kept, so the next try writes.
  const fs::path blocked = dir.parent_path() / "file";
  std::ofstream(blocked) << "x";
  SuggestForm g;
  g.message = "Hello";
  EXPECT_TRUE(save_suggestion_copy(g, (blocked / "data").string(), t));
  EXPECT_FALSE(g.last_saved_key);
  ASSERT_FALSE(save_suggestion_copy(g, dir.string(), t));
  EXPECT_TRUE(g.last_saved_key);

  // A copy file that cannot be opened: the system's own words, not a made-up text.
  const fs::path taken = dir.parent_path() / "taken";
  fs::create_directories(taken / "suggestions.txt");  // a folder where the file would go
  SuggestForm h;
  h.message = "Hi";
  const auto err = save_suggestion_copy(h, taken.string(), t);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, "Is a directory");
  EXPECT_FALSE(h.last_saved_key);
}

}  // namespace
}  // namespace qx::app
