// The shell's frame steps: page restore and store, shortcuts, timing rings, closing,
// deep links and the repaint pacing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "macro/ui/pages/overview/overview.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/views.hpp"
#include "test_support.hpp"

namespace qx::macro_ui {
namespace {

using testing::Clock;
using testing::Spawns;

// In-memory page store for the tests. Both lambdas of the seam capture this, so the Store must
// stay alive and in place while the shell uses the seam. A write replaces the value, so a later
// read sees it, and is also logged, so a test can check how many stores a frame made as well as
// the last one.
struct Store {
  std::optional<std::string> value;
  std::vector<std::string> writes;
  PageStore seam() {
    return {[this] { return value; },
            [this](const std::string& v) {
              value = v;
              writes.push_back(v);
            }};
  }
};

// Fixture with a fake clock and a spawner that only records, so timings are exact and no load
// runs. The state and the store are fresh for each test, but loops that reuse them carry values
// from one case to the next.
struct ShellTest : ::testing::Test {
  std::shared_ptr<Spawns> spawns = std::make_shared<Spawns>();
  std::shared_ptr<Clock> clock = std::make_shared<Clock>();
  MacroTabState s = testing::state_with(spawns, clock);
  Store store;
  void SetUp() override {
    spawns->run_now = false;  // the load stays pending: these tests are about the shell
    s.open = true;
  }
  // Runs one full frame of 16 ms: the 5 ms between begin and end count as draw time, the 11 ms
  // after end are idle. A failed ASSERT_TRUE leaves only this helper, so the calling test goes on
  // without the clock having moved.
  void frame(const ShellKeys& k = {}) {
    ASSERT_TRUE(macro_shell_begin(s, k, store.seam()));
    clock->advance_ms(5);
    macro_shell_end(s);
    clock->advance_ms(11);
  }
};

TEST_F(ShellTest, RestoresOnlyAnExactPageIdOnce) {
  // Ids match by exact case: "risk" restores Risk, while "Risk", an unknown id, an empty string
  // and no value all end on Overview.
  const std::pair<std::optional<std::string>, MacroPage> cases[] = {
      {"risk", MacroPage::Risk},           {"Risk", MacroPage::Overview},         {"macro", MacroPage::Overview},
      {std::nullopt, MacroPage::Overview}, {"calendar", MacroPage::CalendarNews}, {"", MacroPage::Overview}};
  for (const auto& [stored, want] : cases) {
    MacroTabState t = testing::state_with(spawns, clock);
    t.open = true;
    Store st;
    st.value = stored;
    ASSERT_TRUE(macro_shell_begin(t, {}, st.seam()));
    EXPECT_EQ(t.page, want) << stored.value_or("(none)");
    EXPECT_TRUE(st.writes.empty()) << "a restore stores nothing";
    // The stored id changes between two frames of the same state. Were the store read on each
    // frame, the second begin would move the page to Glossary.
    st.value = "glossary";
    macro_shell_begin(t, {}, st.seam());
    EXPECT_EQ(t.page, want) << "restored once only";
  }
}

// Broker quotes are kept going for the page the frame shows: a tab that opens on a stored
// page that shows no market data starts no quote worker; one restored to a market page, or
// taken there by a shortcut, does in that same frame.
TEST_F(ShellTest, QuotesFollowThePageTheFrameShows) {
  struct Case {
    std::optional<std::string> stored;
    ShellKeys keys;
    size_t workers;
  };
  ShellKeys to_sectors;
  to_sectors.alt_digit[2] = true;
  // The last case stores Risk, which alone starts no worker, and presses a shortcut in the first
  // frame. It expects one worker, so begin must settle restore and shortcut before it decides
  // about quotes.
  const Case cases[] = {{"risk", {}, 0}, {"sectors", {}, 1}, {std::nullopt, {}, 1}, {"risk", to_sectors, 1}};
  for (const Case& c : cases) {
    MacroTabState t = testing::state_with(spawns, clock);
    t.open = true;
    size_t started = 0;
    t.quotes.enabled = true;
    // Counts starts and hands back a worker with just its shared state and stop flag, so no quotes
    // are fetched.
    t.quotes.spawner = [&started](macro::QuoteWorkerSettings) {
      ++started;
      macro::QuoteWorker w;
      w.shared = std::make_shared<macro::QuoteWorkerShared>();
      w.stop = std::make_shared<std::atomic<bool>>(false);
      return w;
    };
    Store st;
    st.value = c.stored;
    ASSERT_TRUE(macro_shell_begin(t, c.keys, st.seam()));
    EXPECT_EQ(started, c.workers) << c.stored.value_or("(none)") << " page " << int(t.page);
    // Drops the stub worker while the counter and the state it belongs to still exist.
    t.quotes.worker.reset();
  }
}

TEST_F(ShellTest, AnExplicitPageBeforeTheFirstFrameWins) {
  store.value = "risk";
  // The jump comes before the first begin, so the stored "risk" must not replace Lab. The frame
  // then stores "lab", exactly once.
  ASSERT_TRUE(macro_goto(s, "lab"));
  frame();
  EXPECT_EQ(s.page, MacroPage::Lab);
  EXPECT_EQ(store.writes, std::vector<std::string>{"lab"});
}

TEST_F(ShellTest, ShortcutsWrapAndResolveInOrder) {
  struct Case {
    MacroPage from;
    ShellKeys keys;
    MacroPage want;
    std::string stored;
  };
  ShellKeys alt_right, ctrl_pgup, right_and_3, alt0_and_all, alt_left, digits;
  alt_right.alt_right = true;
  ctrl_pgup.ctrl_page_up = true;
  right_and_3.alt_right = true;
  right_and_3.alt_digit[3] = true;
  alt0_and_all.alt_right = true;
  alt0_and_all.alt_digit = {true, true, false, false, false, false, false, false, false, true};
  alt_left.alt_left = true;
  alt_left.ctrl_page_down = true;  // next wins over previous
  digits.alt_digit[2] = digits.alt_digit[7] = true;
  // Overview is first and Glossary last, so next from Glossary and previous from Overview wrap
  // around. A digit beats Alt+Right: from Overview with both, the page is Quotes, not Overview's
  // neighbour. Several digits held together still settle on one page and one store.
  const Case cases[] = {
      {MacroPage::Glossary, alt_right, MacroPage::Overview, "overview"},
      {MacroPage::Overview, ctrl_pgup, MacroPage::Glossary, "glossary"},
      {MacroPage::Overview, right_and_3, MacroPage::Quotes, "quotes"},
      {MacroPage::Data, alt0_and_all, MacroPage::Pools, "pools"},
      {MacroPage::Risk, alt_left, MacroPage::World, "world"},
      {MacroPage::Overview, digits, MacroPage::World, "world"},
  };
  for (const Case& c : cases) {
    // Marks the restore as done, so the page set by hand is the real starting point and the value
    // stored by the previous case can't replace it.
    s.page_restored = true;
    s.page = c.from;
    store.writes.clear();
    frame(c.keys);
    EXPECT_EQ(s.page, c.want) << c.stored;
    EXPECT_EQ(store.writes, std::vector<std::string>{c.stored});
    // The frame that stores the new page also clears the flag; left set, it would carry over into
    // later frames.
    EXPECT_FALSE(s.page_changed);
  }
}

TEST_F(ShellTest, RingsKeepTheNewest240AndClosingEmptiesTheFrameRingsOnly) {
  // 300 frames give 300 draw times but 299 intervals, as the first frame has no predecessor. Both
  // exceed 240, so the oldest entries must have been dropped.
  for (int i = 0; i < 300; ++i) frame();
  EXPECT_EQ(s.frame_intervals_ms.values.size(), 240u);
  EXPECT_EQ(s.draw_times_ms.values.size(), 240u);
  EXPECT_DOUBLE_EQ(s.draw_times_ms.values.back(), 5.0);
  EXPECT_DOUBLE_EQ(s.frame_intervals_ms.values.front(), 16.0);
  s.merge_times_ms.push(1.5);
  s.open = false;
  // Begin on a closed tab returns false and does the clean-up itself, so no end follows. Merge
  // times aren't tied to frames and survive.
  EXPECT_FALSE(macro_shell_begin(s, {}, store.seam()));
  EXPECT_TRUE(s.frame_intervals_ms.values.empty());
  EXPECT_TRUE(s.draw_times_ms.values.empty());
  EXPECT_EQ(s.merge_times_ms.values.size(), 1u);
  EXPECT_FALSE(s.opened_at);
  s.open = true;
  frame();
  EXPECT_TRUE(s.frame_intervals_ms.values.empty()) << "the first frame after reopening has no interval";
  EXPECT_TRUE(s.opened_at);
}

TEST_F(ShellTest, AClosedTabStartsNoLoad) {
  s.open = false;
  EXPECT_FALSE(macro_shell_begin(s, {}, store.seam()));
  EXPECT_FALSE(s.lake_started);
  EXPECT_TRUE(spawns->names.empty());
}

TEST_F(ShellTest, RepaintsAfter100msUnlessEveryFrame) {
  macro_shell_begin(s, {}, store.seam());
  // The result is a delay in nanoseconds: 100,000,000 is 100 ms, and 0 asks for a repaint at once.
  EXPECT_EQ(macro_shell_end(s), 100'000'000);
  s.repaint_every_frame = true;
  macro_shell_begin(s, {}, store.seam());
  EXPECT_EQ(macro_shell_end(s), 0);
}

TEST_F(ShellTest, DeepLinks) {
  struct Case {
    std::string target;
    bool ok;
    MacroPage page;
    std::optional<float> scroll;
    std::optional<std::string> sector;
  };
  // An offset after "@" beats one after ":", so "lab:100@200" gives 200. Text after ":" is an
  // offset only if all of it is a finite number: "12abc" fails, and 1e39 is beyond the float
  // range. One leading plus is allowed, but "+-5" isn't. Only on sectors does text that is no
  // number become an upper-cased sector, so "x-1e" gives X-1E while "+5" scrolls to 5.
  const Case cases[] = {
      {"regime", true, MacroPage::Regime, std::nullopt, std::nullopt},
      {"risk:1200", true, MacroPage::Risk, 1200.0f, std::nullopt},
      {"sectors:xle", true, MacroPage::Sectors, std::nullopt, "XLE"},
      {"sectors:xle@640", true, MacroPage::Sectors, 640.0f, "XLE"},
      {"sectors:x-1e", true, MacroPage::Sectors, std::nullopt, "X-1E"},
      {"quotes:abc", true, MacroPage::Quotes, std::nullopt, std::nullopt},
      {"lab:100@200", true, MacroPage::Lab, 200.0f, std::nullopt},
      {"overview", true, MacroPage::Overview, std::nullopt, std::nullopt},
      {"risk:nan", true, MacroPage::Risk, std::nullopt, std::nullopt},
      {"risk:inf", true, MacroPage::Risk, std::nullopt, std::nullopt},
      {"risk:-inf@nan", true, MacroPage::Risk, std::nullopt, std::nullopt},
      {"risk:1e39", true, MacroPage::Risk, std::nullopt, std::nullopt},
      {"risk:12abc", true, MacroPage::Risk, std::nullopt, std::nullopt},
      {"Regime", false, MacroPage::Glossary, std::nullopt, std::nullopt},
      {"", false, MacroPage::Glossary, std::nullopt, std::nullopt},
      {"calendar:@", true, MacroPage::CalendarNews, std::nullopt, std::nullopt},
      {"risk:+1200", true, MacroPage::Risk, 1200.0f, std::nullopt},
      {"sectors:xle@+640", true, MacroPage::Sectors, 640.0f, "XLE"},
      {"sectors:+5", true, MacroPage::Sectors, 5.0f, std::nullopt},
      {"risk:.5@5.", true, MacroPage::Risk, 5.0f, std::nullopt},
      {"risk:+-5", true, MacroPage::Risk, std::nullopt, std::nullopt},
      {"risk:++5", true, MacroPage::Risk, std::nullopt, std::nullopt},
      {"risk:+", true, MacroPage::Risk, std::nullopt, std::nullopt},
      {"sectors:+", true, MacroPage::Sectors, std::nullopt, "+"},
  };
  for (const Case& c : cases) {
    MacroTabState t = testing::state_with(spawns, clock);
    // Starts on a page no valid target here names, so a rejected target shows up as an unchanged
    // Glossary.
    t.page = MacroPage::Glossary;
    EXPECT_EQ(macro_goto(t, c.target), c.ok) << c.target;
    EXPECT_EQ(t.page, c.page) << c.target;
    EXPECT_EQ(t.page_explicit, c.ok) << c.target;
    EXPECT_EQ(t.page_changed, c.ok) << c.target;
    EXPECT_EQ(t.selected_sector, c.sector) << c.target;
    // Must be an ASSERT: the lines below dereference the hold, which would be undefined if it were
    // empty.
    ASSERT_EQ(t.scroll_hold.has_value(), c.scroll.has_value()) << c.target;
    if (c.scroll) {
      EXPECT_EQ(t.scroll_hold->first, *c.scroll);
      EXPECT_TRUE(std::isfinite(t.scroll_hold->first));
    }
  }
}

TEST_F(ShellTest, AScrollHoldLasts40Seconds) {
  ASSERT_TRUE(macro_goto(s, "risk:1200"));
  // Taking the hold doesn't use it up before the deadline, so each frame can ask again. At 39,999
  // ms it stays; the take at 40,000 ms returns it one last time and clears it.
  EXPECT_EQ(macro_scroll_hold_take(s), 1200.0f);
  clock->advance_ms(39'999);
  EXPECT_EQ(macro_scroll_hold_take(s), 1200.0f);
  clock->advance_ms(1);
  EXPECT_EQ(macro_scroll_hold_take(s), 1200.0f) << "the first frame at the deadline still scrolls to the hold";
  EXPECT_EQ(s.scroll_hold, std::nullopt) << "and drops it";
  EXPECT_EQ(macro_scroll_hold_take(s), std::nullopt) << "the frames after it scroll freely";
}

// Within an earlier link's hold, a link without an offset opens its page without that
// offset; one that names an offset holds its own, and a target that is no page changes
// nothing.
TEST_F(ShellTest, ALinkWithoutAnOffsetEndsAnEarlierHold) {
  const std::pair<std::string, std::optional<float>> cases[] = {
      {"signals", std::nullopt}, {"sectors:xle", std::nullopt}, {"risk:720", 720.0f}, {"Regime", 1200.0f}};
  for (const auto& [target, held] : cases) {
    MacroTabState t = testing::state_with(spawns, clock);
    ASSERT_TRUE(macro_goto(t, "sectors:xle@1200"));
    clock->advance_ms(1'000);
    // The result is ignored because "Regime" is meant to fail, and the earlier 1200 must then
    // survive. "sectors:xle" names the same page and sector as the first link and still ends the
    // hold.
    macro_goto(t, target);
    EXPECT_EQ(macro_scroll_hold_take(t), held) << target;
  }
}

// A hold ends when another page is shown by any way in: the page list, a card's link or
// a page shortcut; the page it was made for keeps it.
TEST_F(ShellTest, AHoldEndsWhenAnotherPageIsShown) {
  struct Case {
    const char* way;
    std::function<void(MacroTabState&)> act;
    std::optional<float> held;
  };
  const Case cases[] = {
      {"list click on another page", [](MacroTabState& t) { macro_view_click(t, "page:regime"); }, std::nullopt},
      {"list click on the same page", [](MacroTabState& t) { macro_view_click(t, "page:risk"); }, 1200.0f},
      {"overview sector link", [](MacroTabState& t) { overview_page_click(t, "overview:sector:XLE:1"); }, std::nullopt},
      {"overview page link", [](MacroTabState& t) { overview_page_click(t, "overview:page:world"); }, std::nullopt},
  };
  for (const Case& c : cases) {
    MacroTabState t = testing::state_with(spawns, clock);
    ASSERT_TRUE(macro_goto(t, "risk:1200"));
    // Shows that the hold is live before the action. With only one second passing afterwards, far
    // below the 40, a missing hold can only come from the page change.
    EXPECT_EQ(macro_scroll_hold_take(t), 1200.0f) << c.way;
    clock->advance_ms(1'000);
    c.act(t);
    EXPECT_EQ(macro_scroll_hold_take(t), c.held) << c.way;
    EXPECT_EQ(t.scroll_hold.has_value(), c.held.has_value()) << c.way;
  }
}

}  // namespace
}  // namespace qx::macro_ui
