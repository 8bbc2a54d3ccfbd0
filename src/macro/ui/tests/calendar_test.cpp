// The Calendar + News page: the calendar worker (clock, start, hand-off, disconnection,
// a start that fails and is tried again), the table's date cells against Python's
// datetime, the event-study cells and hover text against Python's format, the page's
// states and sections, and the headline list (filter, the 40-row cap, links that open
// only when they are plain web addresses).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <tuple>

#include "macro/core/tests/python.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/pages/calendar/calendar.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/tests/paint_helpers.hpp"
#include "macro/ui/tests/test_support.hpp"

namespace qx::macro_ui {
namespace {

// Nanoseconds in one day: 86,400 seconds times 1,000,000,000. The clock values passed to the
// calendar worker in these tests are nanoseconds since 1970, while event dates are whole day
// numbers.
constexpr int64_t kDay = 86'400'000'000'000;

MacroPalette dark() {
  return testing::dark_palette();
}
using testing::has_text;
using testing::hit_named;
using testing::text_op;

// One Python run prints a line per day number, and the cells are compared with those lines in the
// same order. The list holds both ends of Python's date range, -719162 (0001-01-01) and 2932896
// (9999-12-31), so a day outside it would raise in Python instead of giving an expected line. Days
// around 0 cover dates before 1970, where rounding towards zero would give a wrong weekday or
// date.
TEST(CalendarRows, DateCellsAgainstPythonDatetime) {
  const int64_t days[] = {20454, 0, -1, -4, -719162, 2932896, 20455, 20460};
  std::string program = "import datetime\nfor d in [";
  for (int64_t d : days) program += std::to_string(d) + ",";
  // The year goes through {:04} and not strftime's %Y, whose padding of years below 1000 depends
  // on the platform's C library. Year 1 must come out as 0001.
  program +=
      "]:\n    t = datetime.date(1970,1,1)+datetime.timedelta(days=d)\n    print(t.strftime(\"%a\"), "
      "\"{:04}-{:02}-{:02}\".format(t.year, t.month, t.day))\n";
  std::istringstream want(macro::test::python(program));
  for (int64_t d : days) {
    std::string line;
    // ASSERT, not EXPECT: if Python printed too few lines, the remaining comparisons would run
    // against an empty string.
    ASSERT_TRUE(std::getline(want, line));
    EXPECT_EQ(calendar_date_cell(d, d), line) << d;
  }
  // Equal first and last days give one date with its weekday; different days give two dates
  // without weekdays. Day 20460 is six days after 20454, hence 2026-01-07.
  EXPECT_EQ(calendar_date_cell(20454, 20454), "Thu 2026-01-01");
  EXPECT_EQ(calendar_date_cell(20454, 20460), "2026-01-01 to 2026-01-07");
  EXPECT_EQ(calendar_date_cell(-3, -1), "1969-12-29 to 1969-12-31");
}

// Builds one reaction row in which only the event count, the ordinary-day baseline, the adjusted
// p-value and the verdict vary. The fields are set independently and need not agree: mean over
// standard error would be about +2.71, yet t_stat is -2.345. A formatter that recomputed t, or
// derived the verdict from the other figures, would therefore show up in the expected texts.
macro::ReactionStats stats(uint64_t n, double baseline_abs, double p_adj, macro::ReactionVerdict v) {
  macro::ReactionStats r;
  r.label = "XLE";
  r.events = n;
  r.missing_days = 2;
  r.mean = 0.12345;
  r.std_error = 0.0456;
  r.t_stat = -2.345;
  r.hit_rate = 0.55;
  r.mean_abs = 1.5;
  r.baseline_mean_abs = baseline_abs;
  r.first_day = 20454;
  r.last_day = 20460;
  r.welch_z = 1.25;
  r.p_value = 0.0123;
  r.p_adjusted = p_adj;
  r.baseline_days = 400;
  r.t_band = macro::ReactionTBand::From2;
  r.verdict = v;
  return r;
}

// Cells 0 to 6 are joined with bars and compared with one line of Python output, so rounding has
// to match Python's format. The Welch z of 1.25 is a useful case: it is exact in binary, so one
// decimal is a true tie and rounds to the even digit, +1.2 and not +1.3.
TEST(CalendarRows, EventStudyCellsAndExplanationAgainstPythonFormat) {
  const auto cells = event_study_cells(stats(40, 1.2, 0.00032, macro::ReactionVerdict::MovesMore));
  const std::string want = macro::test::python(
      "r = [\"XLE\", str(40), format(0.12345, \"+.3f\"), format(-2.345, \"+.2f\"), format(0.55 * 100, \".0f\") + "
      "\"%\", format(1.5 / 1.2, \".2f\") + \"x\", format(1.25, \"+.1f\")]\nprint(\"|\".join(r))\n"
      "print(format(0.00032, \".1e\"), format(0.0123, \".2e\"))\n");
  std::string got;
  for (size_t i = 0; i < 7; ++i) got += (i ? "|" : "") + cells[i];
  // Python's second line is matched against a literal to pin down that its exponents have two
  // digits (3.2e-04). The checks below then require the page's shorter form, 3.2e-4, which is why
  // these values are not compared with Python directly.
  EXPECT_EQ(got + "\n3.2e-04 1.23e-02\n", want);
  EXPECT_EQ(cells[7], "3.2e-4") << "the exponent plain, without padding";
  EXPECT_EQ(calendar_sci_text(0.0123, 2), "1.23e-2");
  EXPECT_EQ(calendar_sci_text(1.0, 1), "1.0e0");
  EXPECT_EQ(calendar_sci_text(std::nan(""), 1), "NaN");
  EXPECT_EQ(cells[8], "weak (chance-level in a table this size)");
  EXPECT_EQ(cells[9], "LARGER than ordinary days");
  // No ordinary-day movement: the ratio of a NaN.
  EXPECT_EQ(event_study_cells(stats(40, 0, 0.5, macro::ReactionVerdict::NotSignificant))[5], "NaNx");
  // The hover text, with the binomial z over m = 1 when no event day has a close.
  const std::string tip = event_study_explanation(stats(0, 1.2, 0.00032, macro::ReactionVerdict::NotTested));
  // With 0 events the divisor m is taken as 1, so z = (0.55 - 0.5) / sqrt(0.25 / 1) = 0.1, printed
  // as +0.10. Dividing by the real count of 0 would leave no usable number.
  const std::string z = macro::test::python("print(format((0.55 - 0.5) / (0.25 / 1) ** 0.5, \"+.2f\"))\n");
  // Python's print ends its output with a newline, which substr removes before the value is placed
  // inside the sentence.
  EXPECT_NE(tip.find("Hit rate 55% (binomial z " + z.substr(0, z.size() - 1) + " vs 50%)"), std::string::npos) << tip;
  EXPECT_TRUE(
      tip.starts_with("XLE on 0 event days (2026-01-01 to 2026-01-07), 2 skipped (no close that day)\nMean "
                      "+0.123% , standard error 0.046, t -2.35\n"))
      << tip;
  EXPECT_NE(tip.find("Signed bar: n >= 30 and |t| >= 3.0;"), std::string::npos);
  // The hover text gives p-values with two decimals in the mantissa (3.20e-4), where the table
  // cell for the same value has one (3.2e-4).
  EXPECT_NE(tip.find("against 400 ordinary days (no event of any type), t +1.25, p 1.23e-2, Holm-adjusted over "
                     "every cell 3.20e-4; bar 0.01. cells of one event type share the same days"),
            std::string::npos)
      << tip;
}

// Drives the worker slot without a real thread: the spawner keeps each thread body in sp->held,
// and the test runs it by hand between polls. That makes the order start, poll, run, poll fixed
// and repeatable.
TEST(CalendarWorker, ClockStartHandOffAndDisconnection) {
  // A time before 1970 is clamped to 0, for the clock reading as well as the day derived from it.
  EXPECT_EQ(calendar_clock(-5).now, 0);
  EXPECT_EQ(calendar_clock(-5).today, 0);
  // 2026-01-01T23:59:59.9Z builds that day's calendar.
  const int64_t late = 20454 * kDay + 86'399'900'000'000;
  EXPECT_EQ(calendar_clock(late).today, 20454);
  EXPECT_EQ(calendar_clock(late).now, late);

  auto sp = std::make_shared<testing::Spawns>();
  sp->run_now = false;
  CalendarSlot slot;
  std::vector<std::pair<int64_t, int64_t>> asked;
  // The job writes to asked by reference without a lock. This works because the held body is
  // called on the test's own thread.
  const CalendarJob job = [&](const std::string& root, int64_t today, int64_t now) {
    EXPECT_EQ(root, "/lake");
    asked.emplace_back(today, now);
    macro::MacroEventCalendar c;
    c.as_of_day = today;
    return c;
  };
  // A thread that cannot start: the system's text, and the next frame tries again.
  sp->failures_left = 1;
  // A failed spawn must leave started false, or the next frame would not try again. The error text
  // stays in the slot until a later start succeeds and clears it.
  calendar_worker_start(slot, testing::spawner(sp), nullptr, job, "/lake", late);
  EXPECT_FALSE(slot.started);
  EXPECT_EQ(slot.error, "Resource temporarily unavailable");
  // The retry passes -1, a different time from the failed call. The {0, 0} checked further down
  // therefore shows two things: the job got the time of the call that succeeded, and that time
  // went through the clamping clock.
  calendar_worker_start(slot, testing::spawner(sp), nullptr, job, "/lake", -1);
  EXPECT_TRUE(slot.started);
  EXPECT_FALSE(slot.error);
  calendar_worker_start(slot, testing::spawner(sp), nullptr, job, "/lake", late);  // ignored while one runs
  ASSERT_EQ(sp->names, std::vector<std::string>{"qx-macro-calendar"});
  // Polling while the body is still held returns without waiting and leaves the calendar empty.
  calendar_worker_poll(slot);
  EXPECT_FALSE(slot.calendar);
  sp->held[0]();
  calendar_worker_poll(slot);
  ASSERT_TRUE(slot.calendar);
  // Taking the result also drops the receiver. That ends the run, so the later start with the
  // throwing job is accepted, although the test resets nothing in between.
  EXPECT_FALSE(slot.rx);
  EXPECT_EQ(asked, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
  // A worker that ends without a calendar: the text, no receiver, the old calendar kept.
  const CalendarJob throws = [](const std::string&, int64_t, int64_t) -> macro::MacroEventCalendar {
    throw std::runtime_error("boom");
  };
  calendar_worker_start(slot, testing::spawner(sp), nullptr, throws, "/lake", late);
  // The exception must stay inside the thread body; if it escaped, it would surface here in the
  // test. The slot then shows the general disconnection text, not the exception's "boom".
  sp->held[1]();
  calendar_worker_poll(slot);
  EXPECT_EQ(slot.error, "Calendar worker disconnected");
  EXPECT_FALSE(slot.rx);
  EXPECT_TRUE(slot.calendar);
}

// The data the page test paints, with values chosen to reach particular branches: six notes
// against a limit of four, an event spanning several days, one dated before 1970, and a second
// study with no events and no date span. The order of studies matters, since the page's ids carry
// a study's position.
macro::MacroEventCalendar sample_calendar() {
  macro::MacroEventCalendar c;
  // Shown as whole milliseconds: 42.4 becomes "Built in 42 ms".
  c.elapsed_ms = 42.4;
  for (int i = 1; i <= 6; ++i) c.notes.push_back("note " + std::to_string(i));
  c.method_notes = {"Reactions use adjusted closes."};
  c.upcoming.push_back({macro::ReleaseDateBasis::Listed, "FOMC page", 20454, 20454, macro::MacroEventKind::Fomc});
  c.upcoming.push_back({macro::ReleaseDateBasis::Window, "CPI window", 20455, 20460, macro::MacroEventKind::Cpi});
  c.upcoming.push_back({macro::ReleaseDateBasis::Rule, "rule", -1, -1, macro::MacroEventKind::Payrolls});
  macro::MacroEventStudy fomc;
  fomc.kind = macro::MacroEventKind::Fomc;
  fomc.source = "archived FOMC calendar";
  fomc.caveat = "eight meetings a year";
  fomc.event_count = 12;
  // Day 19723 is 2024-01-01 and 20453 is 2025-12-31. These dates appear in the section title, so
  // changing them means changing the titles looked up in the page test.
  fomc.span = std::pair<int64_t, int64_t>{19723, 20453};
  fomc.rows.push_back(stats(12, 1.0, 0.2, macro::ReactionVerdict::MovesMore));
  fomc.skipped = {"XLRE", "XLC"};
  macro::MacroEventStudy cpi;
  cpi.kind = macro::MacroEventKind::Cpi;
  c.studies = {fomc, cpi};
  return c;
}

// Paints the page repeatedly from one state, each time into a new painter, and checks the painted
// operations and hit areas. Painting also has effects on the state: it starts the worker when a
// lake is present and collects a finished result, so the order of paints, clicks and held bodies
// is part of the test.
TEST(CalendarPage, StatesNotesTableAndSections) {
  auto sp = std::make_shared<testing::Spawns>();
  sp->run_now = false;
  MacroTabState s = testing::state_with(sp, std::make_shared<testing::Clock>());
  s.page = MacroPage::CalendarNews;
  s.calendar_job = [](const std::string&, int64_t, int64_t) { return sample_calendar(); };
  // Before the lake is loaded nothing starts.
  MacroPainter before;
  calendar_news_page(before, s, 1200, dark());
  EXPECT_TRUE(sp->names.empty());
  EXPECT_TRUE(has_text(before, "Calendar unavailable"));
  EXPECT_TRUE(has_text(before, kNoNewsSnapshot));
  // The news heading is a plain label; the filter row comes with a news snapshot only.
  EXPECT_EQ(text_op(before, std::string(kNewsHeadingNote))->size, kBodyPt);
  EXPECT_EQ(text_op(before, std::string(kNewsHeadingNote))->colour, dark().text);
  EXPECT_EQ(text_op(before, "NEWS")->font, FontFamily::Strong) << "the tab's label style, as the table headers";
  EXPECT_FALSE(has_text(before, "Filter tag:"));
  // Setting these fields by hand stands in for a finished lake load. The paint that follows is
  // what starts the calendar run; no click is needed.
  s.lake_started = true;
  s.snapshot = LakeSnapshot{};
  s.snapshot->lake_root = "/lake";
  MacroPainter running;
  calendar_news_page(running, s, 1200, dark());
  ASSERT_EQ(sp->names.size(), 1u);
  EXPECT_TRUE(has_text(running, kCalendarRunning));
  ASSERT_TRUE(hit_named(running, "calendar:reload"));
  EXPECT_EQ(hit_named(running, "calendar:reload")->button, "Reload calendar") << "the toolkit's standard button";
  EXPECT_TRUE(hit_named(running, "calendar:reload")->disabled) << "the button is greyed while a run is out";
  // The click handler refuses as well, so a click that arrives despite the greyed button does not
  // start a second run.
  EXPECT_FALSE(macro_page_click(s, "calendar:reload"));
  // Running the body only produces the result. It reaches the page in the next paint, which polls
  // the slot before the checks below.
  sp->held[0]();
  MacroPainter p;
  calendar_news_page(p, s, 1200, dark());
  EXPECT_EQ(sp->names.size(), 1u) << "once per lake load";
  ASSERT_TRUE(hit_named(p, "calendar:reload"));
  EXPECT_FALSE(hit_named(p, "calendar:reload")->disabled);
  EXPECT_EQ(hit_named(p, "calendar:reload")->tooltip, "") << "the button carries no hover text";
  EXPECT_NE(macro_paint_dump(p).find("Built in 42 ms. Dates: Federal Reserve and EIA pages (archived)"),
            std::string::npos);
  // Four notes of six, in the warning colour.
  for (int i = 1; i <= 4; ++i) {
    const PaintOp* o = text_op(p, "note: note " + std::to_string(i));
    ASSERT_TRUE(o) << i;
    EXPECT_EQ(o->colour, kCalendarWarn);
  }
  EXPECT_FALSE(has_text(p, "note: note 5"));
  // The built note, the warnings and the study's small lines stand the page's item spacing
  // (6) apart, one under the other.
  for (int i = 2; i <= 4; ++i)
    EXPECT_FLOAT_EQ(text_op(p, "note: note " + std::to_string(i))->rect[1],
                    text_op(p, "note: note " + std::to_string(i - 1))->rect[1] + macro_line_height(kBodyPt) + 6)
        << i;
  {
    const PaintOp* dates = nullptr;
    const PaintOp* caveat = nullptr;
    for (const PaintOp& o : p.ops) {
      // The match is on the start of the text, because the "Built in 42 ms." line also contains
      // "Dates: ". Keeping the first hit picks the topmost study if more than one is open.
      if (o.kind == PaintKind::Text && o.text.starts_with("Dates: ") && !dates) dates = &o;
      if (o.kind == PaintKind::Text && o.text.starts_with("Caveat: ") && !caveat) caveat = &o;
    }
    ASSERT_TRUE(dates && caveat);
    EXPECT_FLOAT_EQ(caveat->rect[1], dates->rect[1] + macro_line_height(kSmallPt) + 6);
  }
  // The table: a window in the warning colour, a single day plain, a day before 1970.
  EXPECT_EQ(text_op(p, "Thu 2026-01-01")->colour, dark().text);
  EXPECT_EQ(text_op(p, "2026-01-02 to 2026-01-07")->colour, kCalendarWarn);
  EXPECT_TRUE(has_text(p, "Wed 1969-12-31"));
  EXPECT_TRUE(has_text(p, "WINDOW (date unknown)"));
  EXPECT_TRUE(has_text(p, "14:00 ET"));
  // Sections: FOMC open at first with its study, CPI closed and titled without dates.
  ASSERT_TRUE(testing::header_titled(p, "FOMC decision: 12 past events (2024-01-01 to 2025-12-31)"));
  EXPECT_TRUE(testing::header_titled(p, "FOMC decision: 12 past events (2024-01-01 to 2025-12-31)")->on);
  ASSERT_TRUE(testing::header_titled(p, "US CPI: 0 past events"));
  EXPECT_FALSE(testing::header_titled(p, "US CPI: 0 past events")->on);
  {
    // The open study stands the page's item spacing (6) under its title; closed, the
    // sections stand 6 apart.
    const HitArea* fomc = testing::header_titled(p, "FOMC decision: 12 past events (2024-01-01 to 2025-12-31)");
    const PaintOp* dates = nullptr;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text.starts_with("Dates: ")) dates = dates ? dates : &o;
    ASSERT_TRUE(dates);
    EXPECT_FLOAT_EQ(dates->rect[1], fomc->rect[1] + fomc->rect[3] + 6);
    const std::string fomc_id = fomc->id;
    // Clicking a section title toggles it. The id is reused after the second paint to open the
    // section again; left closed, the later click on the same study would open it and the check
    // that its text is gone would fail.
    EXPECT_TRUE(macro_page_click(s, fomc_id));
    MacroPainter q;
    calendar_news_page(q, s, 1200, dark());
    const HitArea* a = testing::header_titled(q, "FOMC decision: 12 past events (2024-01-01 to 2025-12-31)");
    const HitArea* b = testing::header_titled(q, "US CPI: 0 past events");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->on);
    EXPECT_FLOAT_EQ(b->rect[1], a->rect[1] + a->rect[3] + 6);
    EXPECT_TRUE(macro_page_click(s, fomc_id)) << "opened again for what follows";
  }
  // A count of 1 takes the singular "event", while 0 and 12 take the plural. Without a span the
  // title ends after the count.
  EXPECT_EQ(calendar_study_title([] {
              macro::MacroEventStudy one;
              one.kind = macro::MacroEventKind::Eia;
              one.event_count = 1;
              return one;
            }()),
            "EIA petroleum status (Wed): 1 past event");
  EXPECT_TRUE(has_text(p, "No recorded prices: XLRE, XLC"));
  EXPECT_EQ(text_op(p, "LARGER than ordinary days")->colour, kCalendarGreen);
  // The tables' labels at the body size, headers strong; the study's figures monospace
  // at the monospace size.
  for (const auto& [text, face, size] :
       {std::tuple{"date", FontFamily::Strong, 14.5f}, std::tuple{"source of the date", FontFamily::Strong, 14.5f},
        std::tuple{"Thu 2026-01-01", FontFamily::Proportional, 14.5f},
        std::tuple{"14:00 ET", FontFamily::Proportional, 14.5f}, std::tuple{"symbol", FontFamily::Strong, 14.5f},
        std::tuple{"size p (Holm)", FontFamily::Strong, 14.5f},
        std::tuple{"LARGER than ordinary days", FontFamily::Proportional, 14.5f}}) {
    const PaintOp* o = text_op(p, text);
    ASSERT_TRUE(o) << text;
    EXPECT_EQ(o->font, face) << text;
    EXPECT_EQ(o->size, size) << text;
  }
  size_t figures = 0;
  for (const HitArea& h : p.hits)
    if (h.id.starts_with("cal_react:0:1:")) {
      // The prefix "cal_react:0:1:" is 14 characters long, so what follows it is the column
      // number.
      const size_t column = std::stoul(h.id.substr(14));
      // A text belongs to a cell when its left edge equals the hit area's exactly and its top lies
      // within the area's height. Indenting the text inside its cell would make this find nothing,
      // which the count of 8 below catches.
      for (const PaintOp& o : p.ops)
        if (o.kind == PaintKind::Text && o.rect[0] == h.rect[0] && o.rect[1] >= h.rect[1] &&
            o.rect[1] < h.rect[1] + h.rect[3]) {
          ++figures;
          EXPECT_EQ(o.font, column <= 7 ? FontFamily::Monospace : FontFamily::Proportional) << o.text;
          EXPECT_EQ(o.size, column <= 7 ? 13.0f : 14.5f) << o.text;
        }
    }
  EXPECT_EQ(figures, 8u) << "the columns with the row's explanation";
  EXPECT_TRUE(has_text(p, "Reactions use adjusted closes."));
  ASSERT_TRUE(hit_named(p, "fold:1:cal_table:0"));
  ASSERT_TRUE(hit_named(p, "fold:0:cal_table:1"));
  // Of the two ids, the one for the first study starts with 1 and that study begins open; the one
  // for the second starts with 0 and begins closed. After this click the first study's text must
  // be gone from the next paint.
  EXPECT_TRUE(macro_page_click(s, "fold:1:cal_table:0"));
  MacroPainter closed;
  calendar_news_page(closed, s, 1200, dark());
  EXPECT_FALSE(has_text(closed, "No recorded prices: XLRE, XLC"));
  // Reload starts a second run; a lost worker leaves its text and "Calendar unavailable"
  // once a reload drops the calendar.
  EXPECT_TRUE(macro_page_click(s, "calendar:reload"));
  EXPECT_EQ(sp->names.size(), 2u);
  // Overwriting the held body destroys it without running it, along with whatever it owned for
  // handing over a result. The next poll sees a worker that ended with nothing to deliver.
  sp->held[1] = {};
  sp->held.clear();
  MacroPainter lost;
  calendar_news_page(lost, s, 1200, dark());
  ASSERT_TRUE(text_op(lost, "Calendar worker disconnected"));
  EXPECT_EQ(text_op(lost, "Calendar worker disconnected")->colour, kCalendarError);
  // A lost worker leaves the previous calendar in place, so it is removed by hand here to reach
  // the state with neither a calendar nor a run.
  s.calendar.calendar.reset();
  MacroPainter gone;
  calendar_news_page(gone, s, 1200, dark());
  EXPECT_TRUE(has_text(gone, "Calendar unavailable"));
  // A lake reload clears the slot, so the page builds again.
  s.snapshot.reset();
  s.lake_rx.reset();
  macro_lake_load_start(s);
  EXPECT_FALSE(s.calendar.started);
  EXPECT_FALSE(s.calendar.error);
}

// Builds a headline with a fixed source. Countries come before commodities; the page marks the
// former with # and the latter with $, so swapping the two lists would change the painted tags.
MacroNewsRow headline(std::string title, std::string link, std::vector<std::string> countries,
                      std::vector<std::string> commodities) {
  MacroNewsRow r;
  r.source = "Wire";
  r.title = std::move(title);
  r.link = std::move(link);
  r.countries = std::move(countries);
  r.commodities = std::move(commodities);
  return r;
}

// Checks the filter and count functions on 101 rows first, then paints four rows whose links
// differ in whether they may be opened, and clicks them.
TEST(CalendarNews, FilterCapAndLinks) {
  MacroNewsRows news;
  news.list = std::make_shared<const news::NewsSnapshot>();
  news.items = 250;
  for (int i = 0; i < 100; ++i)
    news.rows.push_back(
        headline("Crude rises " + std::to_string(i), "https://example.org/" + std::to_string(i), {"Saudi"}, {"Oil"}));
  news.rows.push_back(headline("Gold and China", "https://example.org/g", {"China"}, {"Gold"}));
  EXPECT_EQ(news_rows_shown(news.rows, "   ").size(), 40u) << "blanks show every headline, at most 40";
  EXPECT_EQ(news_rows_shown(news.rows, " OiL ").size(), 40u) << "capitals and blanks around";
  // The result holds positions in news.rows, not copies of rows. Position 100 lies beyond the
  // first 40 rows, so the filter has to run before the cap; capping first would find nothing.
  EXPECT_EQ(news_rows_shown(news.rows, "CHINA"), std::vector<size_t>{100});
  EXPECT_TRUE(news_rows_shown(news.rows, "crude").empty()) << "only the tag lists are searched";
  EXPECT_EQ(news_needle("  \tOil \n"), "oil");
  // Any white space around the filter goes, a pasted no-break space too; inside it stays.
  EXPECT_EQ(news_needle("\u00a0Oil\u3000"), "oil");
  EXPECT_EQ(news_rows_shown(news.rows, "China\u00a0"), std::vector<size_t>{100});
  EXPECT_TRUE(news_rows_shown(news.rows, "Ch\u00a0ina").empty());
  EXPECT_EQ(news_count_text(news), "101 of 250 recorded items carry a macro tag");
  // The noun follows the total and the verb follows the tagged count, each on its own. Hence "1 of
  // 8 recorded items carries" but "0 of 1 recorded item carry".
  for (const auto& [tagged, items, text] :
       std::vector<std::tuple<size_t, uint64_t, std::string>>{{1, 1, "1 of 1 recorded item carries a macro tag"},
                                                              {1, 8, "1 of 8 recorded items carries a macro tag"},
                                                              {0, 1, "0 of 1 recorded item carry a macro tag"}}) {
    MacroNewsRows few;
    few.items = items;
    few.rows.resize(tagged);
    EXPECT_EQ(news_count_text(few), text);
  }

  auto sp = std::make_shared<testing::Spawns>();
  MacroTabState s = testing::state_with(sp, std::make_shared<testing::Clock>());
  s.news = news;
  s.news.rows.clear();
  s.news.rows.push_back(headline("Plain web", "https://example.org/a?b=1", {"UK"}, {}));
  s.news.rows.push_back(headline("A file", "file:///etc/passwd", {"UK"}, {}));
  // The hex escape ends before the letter x, which is not a hex digit, so the link holds byte 0x01
  // followed by x. It has a valid web prefix and is refused only by the character check.
  s.news.rows.push_back(headline("Control bytes", "https://example.org/\x01x", {"UK"}, {}));
  s.news.rows.push_back(headline("An option", "--help", {"UK"}, {"Gas"}));
  // The App's rule: a plain web address without control characters or blanks.
  s.link_openable = [](std::string_view l) {
    if (!(l.starts_with("https://") || l.starts_with("http://"))) return false;
    // Reading the bytes as unsigned matters: where char is signed, bytes from 0x80 up would be
    // negative, fall under the 0x20 limit and be refused.
    for (unsigned char c : l)
      if (c <= 0x20 || c == 0x7F) return false;
    return true;
  };
  std::vector<std::string> opened;
  // Addresses are recorded instead of opened, so the test can compare the exact list at the end.
  s.open_url = [&](const std::string& a) { opened.push_back(a); };
  MacroPainter p;
  calendar_page_news(p, s, 1200, dark());
  EXPECT_TRUE(has_text(p, "[Wire]"));
  EXPECT_TRUE(has_text(p, "#UK"));
  EXPECT_TRUE(has_text(p, "$Gas"));
  EXPECT_EQ(text_op(p, "Plain web")->colour, dark().blue);
  ASSERT_TRUE(hit_named(p, "news:open:0"));
  {
    // The painted headline has the toolkit's control under it, so Tab reaches it and
    // Space/Enter opens it; a middle click opens a web link as well.
    const HitArea* link = hit_named(p, "news:open:0");
    EXPECT_EQ(link->control, HitControl::Link);
    EXPECT_EQ(link->button, "Plain web");
    EXPECT_TRUE(link->on) << "a middle click opens it too";
  }
  for (const char* plain : {"A file", "Control bytes", "An option"}) EXPECT_EQ(text_op(p, plain)->colour, dark().text);
  EXPECT_FALSE(hit_named(p, "news:open:1"));
  EXPECT_FALSE(hit_named(p, "news:open:2"));
  EXPECT_TRUE(macro_page_click(s, "news:open:0"));
  // Rows 1 to 3 exist but have refused links, 9 is past the four rows, and the last two ids hold
  // no number. The rule is thus applied again on the click, not just when painting, and a bad
  // position is turned down before any row is read.
  for (const char* id : {"news:open:1", "news:open:2", "news:open:3", "news:open:9", "news:open:x", "news:open:"})
    EXPECT_FALSE(macro_page_click(s, id)) << id;
  // One entry after eight clicks: the refused ones returned false and also opened nothing.
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/a?b=1"});
  // Without the App's rule nothing is offered as a link.
  s.link_openable = nullptr;
  // The same row opened a moment ago, so the missing rule alone is what refuses it now.
  EXPECT_FALSE(macro_page_click(s, "news:open:0"));
  s.news_filter = "zzz";
  MacroPainter none;
  calendar_page_news(none, s, 1200, dark());
  EXPECT_TRUE(has_text(none, kNoHeadlineMatches));
}

}  // namespace
}  // namespace qx::macro_ui
