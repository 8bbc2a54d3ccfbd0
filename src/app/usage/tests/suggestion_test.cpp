// The "Old recordings" summary, and the suggestion mail: the link within its 1,800-byte budget, the cut one byte over
// it, the encoding's costs, the subject, and what send and copy leave on the clipboard.
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <filesystem>

#include "app/accounts/connections.hpp"
#include "app/connection/retention.hpp"
#include "app/connection/retention_prompt.hpp"
#include "app/usage/suggestion.hpp"
#include "app/windows/help_windows.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "shell/keymap.hpp"

namespace qx::app {
namespace {
namespace fs = std::filesystem;

// Head, details lines and footer of a form's link, to size a message that fills the budget
// exactly: the link of a one-letter message less that letter.
size_t fixed_part(const SuggestForm& f) {
  // Measuring with an empty message would come out short. The body then drops the blank line after
  // the details, and its two line breaks cost 12 encoded bytes. One plain letter keeps that blank
  // line and costs exactly one byte, which is taken off again.
  SuggestForm one = f;
  one.message = "a";
  return suggestion_mail_link(one, kSuggestAddress, kSuggestSystemText).link.size() - 1;
}

TEST(SuggestionMail, WholeAtTheBudgetCutOneByteOver) {
  SuggestForm f;
  // The tool stays empty, so the subject ends at the category and the expected start of the link
  // has no third part.
  f.category = 5;
  f.contact = "me@example.org";
  // Each letter 'a' costs one byte when encoded, so the bytes left over are also the number of
  // letters that fit.
  const size_t budget = kMailLinkBudget - fixed_part(f);
  f.message = std::string(budget, 'a');
  SuggestionMail m = suggestion_mail_link(f, kSuggestAddress, kSuggestSystemText);
  EXPECT_TRUE(m.whole);
  EXPECT_EQ(m.link.size(), kMailLinkBudget);
  // One more letter makes the link one byte too long. The cut has to free room for the three dots
  // as well, so more than this letter goes, while the footer stays complete after the dots.
  f.message.push_back('b');
  m = suggestion_mail_link(f, kSuggestAddress, kSuggestSystemText);
  EXPECT_FALSE(m.whole);
  EXPECT_LE(m.link.size(), kMailLinkBudget);
  // The footer is built and encoded on its own here, so the check follows the system text and
  // contact and needs no second copy of them.
  const std::string footer = percent_encode_mail(suggestion_mail_footer(kSuggestSystemText, f.contact));
  EXPECT_TRUE(m.link.ends_with("..." + footer));
  EXPECT_NE(footer.find("Linux%20x86_64"), std::string::npos);
  EXPECT_TRUE(
      m.link.starts_with(std::string("mailto:") + kSuggestAddress + "?subject=Ostrevo%20suggestion%20%7C%20Bug&body="));
}

// The mail's body is tidied as a mail text before it is encoded: a tool line typed with
// trailing blanks and no message leaves no encoded blanks before the signature.
TEST(SuggestionMail, TheBodyLosesWhiteSpaceAtItsEnd) {
  // The blanks have to go before the footer is joined on. Once the footer follows, they are no
  // longer at the end of the text and trimming the end would miss them.
  SuggestForm f;
  f.category = 0;
  f.tool = "Chart  ";
  const SuggestionMail m = suggestion_mail_link(f, kSuggestAddress, kSuggestSystemText);
  const std::string footer = percent_encode_mail(suggestion_mail_footer(kSuggestSystemText, f.contact));
  EXPECT_TRUE(m.whole);
  EXPECT_TRUE(m.link.ends_with("&body=Type%3A%20Change%20to%20a%20tool%0D%0ATool%3A%20Chart" + footer)) << m.link;
}

TEST(SuggestionMail, CostsPerCharacter) {
  // The cost is in encoded bytes. Letters and the marks - . _ ~ stay as they are at 1 each, and
  // any other byte becomes %XX at 3. A line break is sent as CR and LF, so it costs 6, and a
  // three-byte character such as the euro sign costs 9.
  struct Case {
    const char* text;
    size_t cost;
  };
  const Case cases[] = {
      {"a", 1}, {"-._~", 4}, {" ", 3}, {"\n", 6}, {"\xC3\xA9", 6}, {"\xE2\x82\xAC", 9}, {"\xF0\x9F\x98\x80", 12}};
  for (const Case& c : cases) {
    // The cost function and the encoder are held to the same number, so a change to one that the
    // other does not follow fails here.
    EXPECT_EQ(mail_encoded_cost(c.text), c.cost) << c.text;
    EXPECT_EQ(percent_encode_mail(c.text).size(), c.cost) << c.text;
  }
  EXPECT_EQ(percent_encode_mail("a\nb"), "a%0D%0Ab");
  SuggestForm f;
  // Both CR LF and a lone CR turn into a single LF in the body, so "one\r\ntwo" gives one line
  // break and not two.
  f.message = "one\r\ntwo\rthree";
  EXPECT_EQ(suggestion_mail_body(f), "Type: Change to a tool\n\none\ntwo\nthree");
  // A multi-byte character is never split by the cut.
  f.message = std::string(5000, '\xC3');
  // Every odd byte becomes the second half of a pair, so the 5000 bytes form 2500 two-byte
  // characters. At 6 encoded bytes each they need 15,000 bytes, far more than a link may hold, so
  // the cut falls somewhere inside the run.
  for (size_t i = 1; i < f.message.size(); i += 2) f.message[i] = '\xA9';
  const auto m = suggestion_mail_link(f, kSuggestAddress, kSuggestSystemText);
  EXPECT_FALSE(m.whole);
  // The dots must follow a complete pair. A cut between the two bytes would leave %C3 alone in
  // front of them.
  EXPECT_NE(m.link.find("%C3%A9..."), std::string::npos);
}

TEST(SuggestionMail, SubjectCapsAndAnOversizedFooter) {
  SuggestForm f;
  f.category = 0;
  EXPECT_EQ(suggestion_subject(f), "Ostrevo suggestion | Change to a tool");
  // The subject tests for an empty tool, not a blank one: three blanks still add the separator and
  // are kept as typed. A tab, in contrast, is replaced by a blank, so the subject stays on one
  // line of plain text.
  f.tool = "   ";
  EXPECT_EQ(suggestion_subject(f), "Ostrevo suggestion | Change to a tool |    ");
  f.tool = "a\tb";
  EXPECT_EQ(suggestion_subject(f), "Ostrevo suggestion | Change to a tool | a b");

  // The limit counts characters and not bytes: these 2000 characters take 4000 bytes and still
  // pass untouched. A limit in bytes would cut this message in half.
  std::string chars;
  for (int i = 0; i < 2000; ++i) chars += "\xC3\xA9";
  f.message = chars;
  suggest_form_tidy(f);
  EXPECT_EQ(f.message, chars) << "2000 characters are kept whole";
  f.message = chars + "x";
  suggest_form_tidy(f);
  EXPECT_EQ(f.message, chars) << "the 2001st goes";

  f.message = "hello";
  // The contact goes into the footer, which alone is now longer than the whole link may be. The
  // room left for text must stop at 0 and not wrap round to a huge unsigned number, so even the
  // short "hello" and the details lines give way to the dots.
  f.contact = std::string(2000, 'c');
  const auto m = suggestion_mail_link(f, kSuggestAddress, kSuggestSystemText);
  EXPECT_FALSE(m.whole);
  EXPECT_NE(m.link.find("&body=...%0D%0A"), std::string::npos) << "budget 0: no body text at all";
}

// The mail and the clipboard carry the details lines before the message and the same
// closing lines as the saved copy: product and version, the system, the trimmed contact.
TEST(SuggestionMail, BodyHoldsTheDetailsAndTheFooterNamesTheVersion) {
  SuggestForm f;
  f.category = 5;  // Bug
  f.tool = "chart";
  // The message mixes a CR LF in the middle with blanks at the end, to show in one body that line
  // breaks are unified and the end is trimmed.
  f.message = "It froze.\r\nTwice.  ";
  f.contact = "  me@example.org ";
  EXPECT_EQ(suggestion_mail_body(f), "Type: Bug\nTool: chart\n\nIt froze.\nTwice.");
  // The version is written out in the expected text here, in the link below and in the clipboard
  // test, so all of them change together with the product version.
  EXPECT_EQ(suggestion_mail_footer("Linux x86_64", f.contact),
            "\n\n--\nOstrevo 0.1.0-beta.2\nLinux x86_64\nReply to: me@example.org");
  // An empty contact drops the whole "Reply to" line and does not leave an empty label.
  EXPECT_EQ(suggestion_mail_footer("Linux x86_64", ""), "\n\n--\nOstrevo 0.1.0-beta.2\nLinux x86_64");
  const SuggestionMail m = suggestion_mail_link(f, kSuggestAddress, kSuggestSystemText);
  EXPECT_TRUE(m.whole);
  // The "Tool" typed in the form is the subject's summary.
  EXPECT_TRUE(m.link.starts_with("mailto:" + std::string(kSuggestAddress) +
                                 "?subject=Ostrevo%20suggestion%20%7C%20Bug%20%7C%20chart&body="))
      << m.link;
  EXPECT_TRUE(
      m.link.ends_with("&body=Type%3A%20Bug%0D%0ATool%3A%20chart%0D%0A%0D%0AIt%20froze.%0D%0ATwice."
                       "%0D%0A%0D%0A--%0D%0AOstrevo%200.1.0-beta.2%0D%0ALinux%20x86_64%0D%0A"
                       "Reply%20to%3A%20me%40example.org"))
      << m.link;
  f.message.clear();
  EXPECT_EQ(suggestion_mail_body(f), "Type: Bug\nTool: chart") << "no message: no blank line";
}

TEST(SuggestionMail, SendThatCannotOpenPutsTheWholeTextOnTheClipboard) {
  // The process id in the name keeps test runs at the same time out of each other's folder, and
  // the removal below clears what an earlier process with the same id left behind.
  const fs::path dir = fs::temp_directory_path() / ("qx_suggest_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  SuggestForm f;
  f.message = "Please add a volume profile.";
  std::string clipboard, opened;
  SuggestActions act;
  act.set_clipboard = [&](const std::string& t) { clipboard = t; };
  // The callback's result is the reason for a failure, and nullopt means the link was opened. The
  // reason ends up in brackets in the status.
  act.open_link = [&](const std::string& l) -> std::optional<std::string> {
    opened = l;
    return std::string("xdg-open is missing");
  };
  suggestion_send(f, dir.string(), 1'700'000'000, act);
  EXPECT_EQ(f.status, std::string("Could not open a mail program (xdg-open is missing). Use Copy to clipboard and "
                                  "write to ") +
                          kSuggestAddress + ". A copy is saved on this computer in suggestions.txt.");
  // The clipboard gets the plain text with its footer, with LF line breaks and no percent
  // encoding, ready to be pasted.
  EXPECT_EQ(clipboard,
            "Type: Change to a tool\n\nPlease add a volume profile.\n\n--\nOstrevo 0.1.0-beta.2\nLinux x86_64");
  EXPECT_TRUE(fs::exists(dir / "suggestions.txt"));

  // Emptied so that the check after the second send can tell that a send which opens the mail
  // program leaves the clipboard alone.
  clipboard.clear();
  act.open_link = [&](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  suggestion_send(f, dir.string(), 1'700'000'000, act);
  EXPECT_EQ(f.status,
            "Your mail program was opened with the message. Press Send there. A copy is saved on this "
            "computer in suggestions.txt.");
  EXPECT_TRUE(clipboard.empty());
  suggestion_copy(f, dir.string(), 1'700'000'000, act);
  EXPECT_EQ(f.status, std::string("Copied. Paste it into an e-mail to ") + kSuggestAddress +
                          ". A copy is saved on this computer in suggestions.txt.");
  EXPECT_FALSE(clipboard.empty());
  fs::remove_all(dir);
}

// The twelve venue boxes of "New exchange or data feed" wrap inside the window: none runs past
// its right edge.
TEST(SuggestionForm, VenueBoxesWrapInsideTheWindow) {
  gui::test::HeadlessImGui gui(1280, 800);
  SuggestForm f;
  f.category = 4;
  bool open = true;
  const SuggestActions act;
  // ImGui works out a window's content size at the start of a frame from what the frame before
  // drew, so a single frame would not yet give the real width.
  for (int frame = 0; frame < 3; ++frame) {
    ImGui::NewFrame();
    suggestion_window_frame(open, f, "/nonexistent", 0, act);
    ImGui::EndFrame();
  }
  const ImGuiWindow* w = ImGui::FindWindowByName("Suggest an improvement");
  ASSERT_NE(w, nullptr);
  // ContentSize leaves out the window's padding, so the padding is taken off both sides before the
  // two are compared. The half point allows for rounding.
  const float inner = w->Size.x - 2 * w->WindowPadding.x;
  EXPECT_LE(w->ContentSize.x, inner + 0.5f) << "a venue box runs past the right edge";
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

TEST(RetentionPrompt, SummaryOfTheCandidates) {
  // The days are out of order and BTCUSDT appears twice. The summary counts all 3 entries, but
  // lists each symbol once, sorted, and takes the lowest and highest day whatever their place in
  // the list.
  std::vector<RetentionDay> days = {{"binance", "ETHUSDT", "", 1u << 30, 20250301, false},
                                    {"binance", "BTCUSDT", "", 1u << 29, 20250302, false},
                                    {"binance", "BTCUSDT", "", 0, 20250228, false}};
  const RetentionSummary s = retention_summary(days, 14);
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(s.symbols, (std::vector<std::string>{"BTCUSDT", "ETHUSDT"}));
  EXPECT_EQ(s.first_day, 20250228u);
  EXPECT_EQ(s.last_day, 20250302u);
  // 2^30 bytes are 1 GiB and 2^29 are 0.5, and the empty day adds nothing. The sum 1.5 has an
  // exact binary form, so comparing for equality works.
  EXPECT_EQ(s.total_gib, 1.5);
  // With no days there is no first or last to take, so both are 0, while the number of days to
  // keep is still passed through.
  const RetentionSummary none = retention_summary({}, 30);
  EXPECT_EQ(none.first_day, 0u);
  EXPECT_EQ(none.last_day, 0u);
  EXPECT_EQ(none.total_gib, 0.0);
  EXPECT_EQ(none.keep_days, 30u);
}

TEST(RetentionPrompt, TheQuestionNamesEverySymbolAndTheSizeWithOneDecimal) {
  // The initialisers follow the summary's field order: count, symbols, days to keep, first day,
  // last day, size. The sizes test the rounding, as 0.04 reads 0.0 and 1.26 reads 1.3, and the ten
  // symbols show that a long list is not shortened.
  struct Case {
    RetentionSummary s;
    const char* text;
  };
  const Case cases[] = {
      {{1, {"BTCUSDT"}, 14, 20250301, 20250301, 0.04},
       "Your recordings folder holds 1 day of BTCUSDT that are older than the 14 days the settings keep (the days run "
       "from 20250301 to 20250301, 0.0 GB in all)."},
      {{12, {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}, 7, 20241230, 20250102, 1.26},
       "Your recordings folder holds 12 days of A, B, C, D, E, F, G, H, I, J that are older than the 7 days the "
       "settings keep (the days run from 20241230 to 20250102, 1.3 GB in all)."},
      // A setting of one day reads in the singular, as the count of days does.
      {{2, {"BTCUSDT"}, 1, 20250227, 20250228, 0.5},
       "Your recordings folder holds 2 days of BTCUSDT that are older than the 1 day the settings keep (the days run "
       "from 20250227 to 20250228, 0.5 GB in all)."},
      {{3, {"BTCUSDT", "ETHUSDT"}, 30, 20250228, 20250302, 1.5},
       "Your recordings folder holds 3 days of BTCUSDT, ETHUSDT that are older than the 30 days the settings keep (the "
       "days run from 20250228 to 20250302, 1.5 GB in all)."},
  };
  for (const Case& c : cases) EXPECT_EQ(retention_prompt_text(c.s), c.text);
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

TEST(Shortcuts, RowsAndTheirSearch) {
  std::vector<shell::KeyBinding> bindings;
  for (const char* text : {"Ctrl+K", "Ctrl+Alt+N"}) {
    shell::KeyBinding b;
    // The parse result is dereferenced at once, so the texts in this list must be chords the
    // parser accepts.
    b.chord = *shell::key_chord_parse(text);
    bindings.push_back(b);
  }
  bindings[0].action = "palette.open";
  bindings[1].action = "alerts.panel";
  auto rows = shortcut_rows(bindings, "");
  ASSERT_EQ(rows.size(), 2u);
  // Rows keep the order of the bindings, and the chord is turned back into the text it was parsed
  // from.
  EXPECT_EQ(rows[1].chord, "Ctrl+Alt+N");
  EXPECT_EQ(rows[1].label, "Alerts...");
  rows = shortcut_rows(bindings, "ALERT");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].command, "alerts.panel");
  // The chord's own text is searched too, and like the search for "ALERT" it ignores upper and
  // lower case.
  EXPECT_EQ(shortcut_rows(bindings, "ctrl+k").size(), 1u);
  EXPECT_TRUE(shortcut_rows(bindings, "nothing like it").empty());
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

TEST(ConnectionRequest, SendAndCopyStatuses) {
  ConnectionRequest f;
  f.venue = "Bybit";
  f.traded = "perpetuals";
  std::string clipboard, link;
  SuggestActions act;
  act.set_clipboard = [&](const std::string& t) { clipboard = t; };
  act.open_link = [&](const std::string& l) -> std::optional<std::string> {
    link = l;
    return std::nullopt;
  };
  connection_request_send(f, act);
  EXPECT_EQ(f.status, "Your mail program should open now. Press send there. If nothing opened, use Copy text.");
  EXPECT_TRUE(link.starts_with(std::string("mailto:") + kSupportAddress + "?subject="));
  EXPECT_TRUE(clipboard.empty()) << "nothing is copied or sent by a send";
  // These letters cost at least one byte each, so the note alone is over the link budget and the
  // mail can carry only a part of it.
  f.note = std::string(3000, 'n');
  connection_request_send(f, act);
  EXPECT_EQ(f.status,
            "Your mail program should open. The text was long, so the mail holds only the first part: use Copy text "
            "for all of it.");
  EXPECT_LE(link.size(), kMailLinkBudget);
  act.open_link = [&](const std::string&) -> std::optional<std::string> { return std::string("no mail program"); };
  // The note is still too long here, but the status reports the failed opening: that message wins
  // over the one about the cut text.
  connection_request_send(f, act);
  EXPECT_EQ(f.status, "Could not open a mail program (no mail program). Use Copy text instead.");
  connection_request_copy(f, act);
  EXPECT_EQ(f.status, std::string("Copied. Paste it into a mail to ") + kSupportAddress + " (nothing has been sent).");
  // The copy holds all 3000 letters, which is what the status for a cut mail promises.
  EXPECT_NE(clipboard.find(f.note), std::string::npos);
}

}  // namespace
}  // namespace qx::app
