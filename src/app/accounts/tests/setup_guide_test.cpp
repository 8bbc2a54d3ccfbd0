// The setup guide: when a facts check is due, what the check reads, and the content
// built from the facts and the key catalogue (numbered titles, marks, links, steps).
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/accounts/accounts_file.hpp"
#include "app/accounts/setup_guide.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::app {
namespace {
namespace fs = std::filesystem;
// The built-in key map, shared by the tests below and not changed by them: a test that needs other
// bindings copies it first.
const std::vector<shell::KeyBinding> kKeys = shell::keymap_builtin();

TEST(SetupGuide, ChecksAtMostEveryThreeSeconds) {
  // No earlier check makes one due at once, whatever the time, even at 0.
  EXPECT_TRUE(setup_facts_due(std::nullopt, 0));
  // The comparison is strict: 4'000'000'000 - 1'000'000'000 is exactly 3 s and is refused; the
  // next line adds one nanosecond and is accepted.
  EXPECT_FALSE(setup_facts_due(1'000'000'000, 4'000'000'000)) << "exactly 3 s: not yet";
  EXPECT_TRUE(setup_facts_due(1'000'000'000, 4'000'000'001));
}

TEST(SetupGuide, TheCheckReadsAccountsAndTheNotice) {
  // The process id keeps runs side by side out of each other's folder. The folder is emptied first
  // because the next check expects to find no files in it.
  const fs::path dir = fs::temp_directory_path() / ("qx_setup_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Missing files are no error: the check answers with default facts, which are no key venues and
  // a notice not accepted.
  EXPECT_EQ(setup_facts_check(dir.string()), SetupFacts{});
  // Two of the three accounts are on kraken, so that the check below shows whether duplicates
  // survive. A failed save stops the test here, as the expectations after it read this file.
  ASSERT_FALSE(
      save_accounts(dir.string(),
                    {{"a1", "kraken", "", "", 0, 0}, {"a2", "binanceus", "", "", 0, 0}, {"a3", "kraken", "", "", 0, 0}})
          .error);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // check reads it. The line has a foreign key before it, leading blanks, a plus sign and a
  // trailing blank, all of which the reader must accept.
  std::ofstream(dir / "first_run.txt") << "other=1\n  legal_notice= +3 \n";
  // The venues come back in the order saved and with kraken twice: one entry per account, not per
  // exchange.
  EXPECT_EQ(setup_facts_check(dir.string()), (SetupFacts{{"kraken", "binanceus", "kraken"}, true}));
  // Opening the stream again replaces the old text, so 2 is now the only value in the file. It
  // does not count as accepted, while 3 did.
  std::ofstream(dir / "first_run.txt") << "legal_notice=2\n";
  EXPECT_FALSE(setup_facts_check(dir.string()).notice_accepted);

  // The window's collect step: a check starts at once, its answer arrives, the next waits 3 s.
  SetupGuideState st;
  // Set by the collect step when an answer has arrived; the loop below ends on it.
  bool changed = false;
  EXPECT_TRUE(setup_guide_collect(st, dir.string(), 10, changed));
  // The answer comes in real time, so the wait runs on the real clock with a limit of 60 s. The
  // collect step itself is told the time is 20 ns, far below the 3 s spacing, so these calls start
  // no second check.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !changed && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    setup_guide_collect(st, dir.string(), 20, changed);
  }
  // Stops the test if the wait ran out, since the next line reads through st.facts.
  ASSERT_TRUE(changed && st.facts);
  EXPECT_EQ(st.facts->key_venues.size(), 3u);
  // The 3 s count from the start of the first check at 10, not from its answer at 20:
  // 3'000'000'010 is exactly 3 s later and too early, 3'000'000'011 is due. Counted from the
  // answer, the next check would be due only at 3'000'000'021.
  EXPECT_FALSE(setup_guide_collect(st, dir.string(), 3'000'000'010, changed)) << "not before 3 s";
  EXPECT_TRUE(setup_guide_collect(st, dir.string(), 3'000'000'011, changed));
  fs::remove_all(dir);
}

// The window first opens at (60, 80), 620 x 640 points.
TEST(SetupGuide, WindowFirstOpensAtItsPlace) {
  gui::test::HeadlessImGui gui(1280, 800);
  SetupGuideState st;
  st.open = true;
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    (void)setup_guide_draw(st, {}, {});
    ImGui::EndFrame();
  }
  // ImGui finds a window by its title and gives null if it was never begun, hence the assertion
  // before the fields are read.
  const ImGuiWindow* w = ImGui::FindWindowByName("Setup guide");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Pos.x, 60);
  EXPECT_EQ(w->Pos.y, 80);
  EXPECT_EQ(w->Size.x, 620);
  EXPECT_EQ(w->Size.y, 640);
}

// Text wraps at the body's 640 points in a wider window and at the window's edge in a
// narrower one (the first size, 620, would otherwise cut every wrapped line).
TEST(SetupGuide, TextWrapsAtTheBodyWidthOrTheWindowEdge) {
  gui::test::HeadlessImGui gui(1280, 800);
  SetupGuideState st;
  st.open = true;
  // The real catalogue is used because its long steps must fill a line; the lower bound at the end
  // of the loop would fail with short texts.
  const auto sections = build_setup_guide(SetupFacts{}, setup_venues(*key_venues_public()), kKeys);
  // One width on each side of the 640-point body: at 620 the window's inner width is the limit, at
  // 1000 the body is.
  for (const float width : {620.0f, 1000.0f}) {
    SCOPED_TRACE(width);
    float inner = 0;
    // Frame 0 makes the window, frame 1 gives it the width, and frame 2 is needed because ImGui
    // works out ContentSize at a window's start from what the frame before had drawn.
    for (int frame = 0; frame < 3; ++frame) {
      ImGui::NewFrame();
      // Setting a size by name does nothing until the window exists, so it waits for frame 1. It
      // stands before the draw call so that this frame already lays its text out in the new width.
      if (frame == 1) ImGui::SetWindowSize("Setup guide", ImVec2(width, 640));
      (void)setup_guide_draw(st, sections, {});
      const ImGuiWindow* w = ImGui::FindWindowByName("Setup guide");
      inner = w->ContentRegionRect.GetWidth();
      ImGui::EndFrame();
    }
    const ImGuiWindow* w = ImGui::FindWindowByName("Setup guide");
    // Half a point is left for rounding. The next line is the other half of the test: text that
    // wrapped much too early would pass the upper limit alone.
    EXPECT_LE(w->ContentSize.x, std::min(640.0f, inner) + 0.5f);
    EXPECT_GT(w->ContentSize.x, std::min(640.0f, inner) - 60) << "long steps fill the line";
  }
}

// Finds the first step by the start of its text, so a test need not know its position. The pointer
// leads into the section's own list and is good only while that section lives; null means no step
// matched.
const SetupItem* find_item(const SetupSection& s, std::string_view start) {
  for (const SetupItem& i : s.items)
    if (i.text.starts_with(start)) return &i;
  return nullptr;
}

// The keys step names the chord the user's key map gives the accounts window, or none.
TEST(SetupGuide, TheKeysStepNamesTheUsersChord) {
  const auto venues = setup_venues(*key_venues_public());
  auto moved = kKeys;
  std::erase_if(moved, [](const shell::KeyBinding& b) { return b.action == "accounts.open"; });
  // Has to be copied between the removal above and the new binding below: it is the map in which
  // no chord opens the accounts window.
  const auto unbound = moved;
  shell::keymap_bind(moved, *shell::key_chord_parse("Alt+F9"), "accounts.open");
  // Starts with the closing bracket, so each case below adds only its chord, and the unbound one
  // leaves out the ", or ..." part altogether.
  const std::string rest =
      "), press Add exchange key, pick the exchange, paste each field with its Paste button, press Test connection, "
      "then Save. The key goes into the protected store of this computer, never into a file.";
  const struct {
    // A reference, not a copy: the key maps named in the cases have to outlive the table.
    const std::vector<shell::KeyBinding>& keys;
    std::string want;
  } cases[] = {
      {kKeys, "Here: open API keys (top right, or Ctrl+Alt+Shift+A" + rest},
      {moved, "Here: open API keys (top right, or Alt+F9" + rest},
      {unbound, "Here: open API keys (top right" + rest},
  };
  for (const auto& c : cases) {
    const auto g = build_setup_guide(SetupFacts{}, venues, c.keys);
    const SetupItem* step = find_item(g[1], "Here: open API keys");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->text, c.want);
  }
}

TEST(SetupGuide, ContentOfThisBuildsCatalogue) {
  const auto venues = setup_venues(*key_venues_public());
  // Facts not yet known differ from empty facts: nullopt leaves every step without a mark, while
  // SetupFacts{} in the first case below marks the steps as not done.
  const auto none = build_setup_guide(std::nullopt, venues, kKeys);
  // An assertion, because the fixed indices below would otherwise read past the end of the list.
  ASSERT_EQ(none.size(), 5u);
  const char* titles[] = {"1. Start here", "2. Exchange API keys (Binance.US)", "3. Schwab prices (coming soon)",
                          "4. Linking panels", "5. Where to get help"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(none[i].title, titles[i]);
  const SetupSection& keys = none[1];
  EXPECT_STREQ(keys.id, "keys");
  ASSERT_EQ(keys.items.size(), 7u);
  ASSERT_EQ(keys.items[0].links.size(), 1u);
  EXPECT_EQ(keys.items[0].links[0].label, "Open Binance.US");
  EXPECT_TRUE(keys.items[1].text.starts_with("Binance.US: On Binance.US open Profile"));
  EXPECT_TRUE(keys.items[1].text.ends_with(
      " You will paste: API key, API secret. Note: Binance.US serves customers in the United States (not every "
      "state)."))
      << keys.items[1].text;
  EXPECT_EQ(keys.items[2].text,
            "Coming soon: Coinbase Exchange, Kraken. Those exchanges are not connected in this beta while we wait for "
            "their permission.");
  EXPECT_TRUE(keys.items[6].text.starts_with("Clock: this computer's time is too far off."));
  EXPECT_TRUE(keys.items[5].text.starts_with("What the test says: Works: the exchange accepted the key."));
  const SetupItem* here = find_item(keys, "Here: open API keys");
  ASSERT_TRUE(here && here->button);
  EXPECT_STREQ(here->button->command, "accounts.open");
  for (const SetupSection& s : none)
    for (const SetupItem& i : s.items) EXPECT_EQ(i.status, StepStatus::no_mark) << "no facts, no marks: " << i.text;
  const SetupItem& mail = none[4].items[1];
  ASSERT_EQ(mail.links.size(), 1u);
  EXPECT_EQ(mail.links[0].address, "mailto:support@ostrevo.app");

  struct Case {
    SetupFacts facts;
    StepStatus notice, venue, here;
  };
  // A kraken key marks only the "Here" step, since kraken is still coming soon. The Binance.US
  // step needs the exact venue name: "binanceus" marks it, "BinanceUS" does not, though it still
  // counts as a key for the "Here" step.
  const Case cases[] = {
      {{{}, false}, StepStatus::not_done, StepStatus::not_done, StepStatus::not_done},
      {{{"kraken"}, true}, StepStatus::done, StepStatus::not_done, StepStatus::done},
      {{{"kraken", "binanceus"}, false}, StepStatus::not_done, StepStatus::done, StepStatus::done},
      {{{"BinanceUS"}, false}, StepStatus::not_done, StepStatus::not_done, StepStatus::done},
  };
  for (const Case& c : cases) {
    const auto g = build_setup_guide(c.facts, venues, kKeys);
    EXPECT_EQ(g[0].items[0].status, c.notice);
    EXPECT_EQ(g[1].items[1].status, c.venue);
    EXPECT_EQ(find_item(g[1], "Here:")->status, c.here);
    // This step keeps no mark even when the facts are known.
    EXPECT_EQ(g[1].items[3].status, StepStatus::no_mark);
  }
}

TEST(SetupGuide, VenuesWithoutSiteOrComingSoonAndNotesEndingInDots) {
  // A made-up venue with no site known to the guide and a note that ends in three dots.
  const std::vector<SetupVenue> venues = {{"hyperliquid", "Hyper", "Make a key.", "Read only...", {"API key"}}};
  const auto g = build_setup_guide(SetupFacts{}, venues, kKeys);
  EXPECT_EQ(g[1].title, "2. Exchange API keys (Hyper)");
  EXPECT_TRUE(g[1].items[0].links.empty()) << "no known site, no link";
  // The note's own dots are cut before the sentence gets its full stop: "Read only..." becomes
  // "Read only." and not four dots.
  EXPECT_EQ(g[1].items[1].text, "Hyper: Make a key. You will paste: API key. Note: Read only.");
  // One fewer than the seven of the full catalogue, because the coming-soon step is left out, not
  // shown empty.
  EXPECT_EQ(g[1].items.size(), 6u) << "no coming-soon venue, no coming-soon step";
  // An empty venue list must still build the section, with nothing between the brackets.
  EXPECT_EQ(build_setup_guide(SetupFacts{}, {}, kKeys)[1].title, "2. Exchange API keys ()");
}

}  // namespace
}  // namespace qx::app
