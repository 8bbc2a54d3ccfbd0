// The Data and Lab pages: what they say on an empty lake and on the sample lake, the
// lab dates, the catalogue and its failure texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>

#include "macro/lake/sample.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/glossary.hpp"
#include "macro/ui/pages/lab.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/views.hpp"
#include "macro/ui/workers/lake_load.hpp"
#include "test_support.hpp"

namespace qx::macro_ui {
namespace {

// Dark colours shared by most tests below: a near-black background, light text and a grey weak
// text. The last member is true here and false in the light palette that the factor row test
// builds for itself.
const MacroPalette kPal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});

// Returns a new empty folder whose name joins the given name and the process id. Two calls with
// the same name in one process give the same path, and the second empties it, so tests that need
// their folder to themselves must use different names.
std::string temp_dir(const std::string& name) {
  // One folder per process (other checkouts on the machine run these tests too), all
  // removed when the tests end.
  struct Folders {
    std::vector<std::string> made;
    ~Folders() {
      // The error_code form of remove_all does not throw on a file system error. A destructor that
      // let an exception out would end the test program, and a folder that a test has already
      // removed is no error here.
      std::error_code ec;
      for (const std::string& f : made) std::filesystem::remove_all(f, ec);
    }
  };
  static Folders folders;
  const std::string d =
      (std::filesystem::temp_directory_path() / ("qx_macro_ui_" + name + "_" + std::to_string(::getpid()))).string();
  // The path is noted before the folder exists, so it is still cleaned up if one of the next two
  // calls throws.
  folders.made.push_back(d);
  // Clears what an earlier call with this name left, or an earlier process with the same id that
  // ended before its clean-up ran. Without it a lake test could read old files.
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

// Paints the state's current page 900 points wide with a new painter and returns the dump as text.
// The state is passed by reference because painting can change it: on the Lab page it starts a
// worker. A painted text ends its dump line after a space, so a search for " Row05\n" matches the
// end of that text and not a longer one that merely begins so.
std::string page_dump(MacroTabState& s) {
  MacroPainter p;
  macro_tab_paint(p, s, 900, kPal);
  return macro_paint_dump(p);
}

TEST(LabDates, CalendarDatesOnly) {
  // The wanted numbers are days since 1970-01-01, so the day before it is -1. The leap rule is
  // pinned at both century cases: 1900 has no 29 February because 400 does not divide it, 2000 has
  // one. One-digit months and days and a leading plus are accepted, and Unicode white space is
  // dropped around the date but not inside it. Year 0, years above 9999, an empty part, a sign
  // without digits and a day too large for 32 bits give no date.
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {{"1970-01-01", 0},
                                                                       {"1969-12-31", -1},
                                                                       {"2020-03-16", 18337},
                                                                       {"2020-02-29", 18321},
                                                                       {"2020-02-30", std::nullopt},
                                                                       {"2019-02-29", std::nullopt},
                                                                       {"1900-02-29", std::nullopt},
                                                                       {"2000-02-29", 11016},
                                                                       {"10000-01-01", std::nullopt},
                                                                       {"2020-13-01", std::nullopt},
                                                                       {"2020-00-10", std::nullopt},
                                                                       {"2020-1-01", 18262},
                                                                       {"2020-3-5", 18326},
                                                                       {" 2020-03-16 ", 18337},
                                                                       {"\u00A02020-03-16\u00A0", 18337},
                                                                       {"\u3000\t2020-03-16\u2003", 18337},
                                                                       {"2020-03-\u00A016", std::nullopt},
                                                                       {"+2020-+03-16", 18337},
                                                                       {"2020-03", std::nullopt},
                                                                       {"2020-03-16-1", std::nullopt},
                                                                       {"2020/03/16", std::nullopt},
                                                                       {"0000-01-01", std::nullopt},
                                                                       {"2021-02-29", std::nullopt},
                                                                       {"2024-02-29", 19782},
                                                                       {"+-01-01", std::nullopt},
                                                                       {"2020--01", std::nullopt},
                                                                       {"2020-03-99999999999", std::nullopt},
                                                                       {"", std::nullopt},
                                                                       {"   ", std::nullopt},
                                                                       {"9999-12-31", 2932896}};
  for (const auto& [text, want] : cases) EXPECT_EQ(lab_date_parse(text), want) << text;
}

TEST(DataPage, AnEmptyLakeSaysWhatIsMissing) {
  const std::string root = temp_dir("empty");
  // The cutoff is 2026-01-01T00:00:00Z in nanoseconds since 1970, that is 20454 days. The lake
  // tests use this fixed moment in place of the machine's clock, so staleness and ages do not
  // depend on the day the tests run.
  auto snap = lake_snapshot_load(root, "", 1'767'225'600'000'000'000);
  // An empty lake is a successful load with nothing in it, not an error.
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->series.empty());
  EXPECT_FALSE(snap->vix_change.available);
  // The regime is a variant of a finished run or a text with the reason for its absence. This has
  // to be the text, since an empty folder holds nothing to run on.
  ASSERT_TRUE(std::holds_alternative<std::string>(snap->regime)) << "no vintages: the regime says why";
  MacroTabState s;
  s.snapshot = *snap;
  s.page = MacroPage::Data;
  const std::string dump = page_dump(s);
  EXPECT_NE(dump.find("No recorded data at " + root + ". Import a source with qx-macro, then reload the lake."),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find(" Late / very late\n"), std::string::npos) << "the freshness grid's header row alone";
  // With no sources there must be no freshness verdict, and no missing number may reach the page
  // as NaN.
  EXPECT_EQ(dump.find("FRESH"), std::string::npos);
  EXPECT_EQ(dump.find("NaN"), std::string::npos);
}

// "Find a series" stands in the Recorded series card, under its status lines and
// before the count of rows shown: the label, the text field's 260-point slot and,
// only while there is a search text, "clear", which empties it.
TEST(DataPage, TheSearchRowStandsInTheRecordedSeriesCard) {
  const std::string root = temp_dir("search");
  auto snap = lake_snapshot_load(root, "", 1'767'225'600'000'000'000);
  ASSERT_TRUE(snap);
  MacroTabState s;
  s.snapshot = *snap;
  s.page = MacroPage::Data;
  // Gives the top edge of the first text that starts with the prefix, in painting order. A missing
  // text is reported as a failure and returns -1, so the comparisons after it still run instead of
  // reading an invalid op.
  auto text_y = [](const MacroPainter& p, std::string_view prefix) -> float {
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text.starts_with(prefix)) return o.rect[1];
    ADD_FAILURE() << "no text " << prefix;
    return -1;
  };
  // Finds a clickable area by its id. The pointer leads into the painter's own list, so it is good
  // only while that painter lives and is not painted on again.
  auto hit = [](const MacroPainter& p, std::string_view id) -> const HitArea* {
    for (const HitArea& h : p.hits)
      if (h.id == id) return &h;
    return nullptr;
  };
  MacroPainter p;
  macro_tab_paint(p, s, 900, kPal);
  const float title = text_y(p, "Recorded series"), status = text_y(p, "0 series | 0 stored rows"),
              empty = text_y(p, "No recorded data at "), find = text_y(p, "Find a series"),
              shown = text_y(p, "0 of 0 shown");
  EXPECT_LT(title, status);
  EXPECT_LT(status, empty);
  EXPECT_LT(empty, find) << "below the card's notes";
  EXPECT_LT(find, shown);
  const HitArea* field = hit(p, kSeriesFilterField);
  ASSERT_NE(field, nullptr);
  // Rectangles are left, top, width and height, so index 2 is the field's width and rect[1] +
  // rect[3] is its bottom edge.
  EXPECT_EQ(field->rect[2], 260);
  EXPECT_LE(field->rect[1], find);
  EXPECT_GE(field->rect[1] + field->rect[3], find + 10) << "on the label's row";
  // The card's items stand the page's 6 points apart, one under the other.
  EXPECT_FLOAT_EQ(text_y(p, "Values use each series"), text_y(p, "Loaded lake: ") + macro_line_height(kSmallPt) + 6);
  // Each card's section heading: the title row, then its 4 points of space, as on the
  // other pages; the frame timer's row stands its own 4 points lower still.
  EXPECT_FLOAT_EQ(text_y(p, "Loaded lake: "), title + macro_line_height(15.5f) + 4);
  // A row of controls is as tall as the taller of a body text line and a button. Text in it is
  // centred, which is where the (line - kBodyPt) / 2 in the next check comes from.
  const float line = std::max(macro_line_height(kBodyPt), p.button_height);
  EXPECT_FLOAT_EQ(text_y(p, "Frame work"),
                  text_y(p, "Frame timer and load") + macro_line_height(15.5f) + 4 + 4 + (line - kBodyPt) / 2);
  // The count row starts 6 points under the field's bottom edge, not under the label's, because
  // the field sets the height of the search row.
  EXPECT_FLOAT_EQ(shown, field->rect[1] + field->rect[3] + 6);
  EXPECT_EQ(hit(p, "data:series_clear"), nullptr) << "no clear without a search text";
  // From here a second painter is used, because the pointer to the field still leads into the
  // first one and is compared with the new button below.
  s.series_filter = "vix";
  MacroPainter q;
  macro_tab_paint(q, s, 900, kPal);
  const HitArea* clear = hit(q, "data:series_clear");
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->button, "clear") << "the toolkit's standard button";
  EXPECT_GT(clear->rect[0], field->rect[0] + field->rect[2]);
  // A click is handed over by id. True means that the view handled it, and the state is changed at
  // once, without another paint.
  EXPECT_TRUE(macro_view_click(s, "data:series_clear"));
  EXPECT_EQ(s.series_filter, "");
}

// While a page waits for a worker, its waiting mark turns with the painter's clock and
// the page asks for a frame every 100 ms; the same page at another moment shows the mark
// turned, and nothing else changed.
TEST(Pages, EveryPageThatWaitsTurnsItsSpinner) {
  const std::string root = temp_dir("waiting");
  ASSERT_TRUE(testing::sample_lake_copy(root, 7));
  auto snap = lake_snapshot_load(root, "", 1'767'225'600'000'000'000);
  ASSERT_TRUE(snap);
  auto spawns = std::make_shared<testing::Spawns>();
  // Jobs are held instead of run, so each page stays in its waiting state for as many frames as
  // the test paints.
  spawns->run_now = false;  // every worker stays out
  auto clock = std::make_shared<testing::Clock>();
  MacroTabState s = testing::state_with(spawns, clock);
  s.lake_root = root;
  // The book is copied out before the snapshot is moved on the next line. In the other order it
  // would be read from a moved-from object.
  s.book = snap->book;
  s.snapshot = std::move(*snap);
  s.lake_generation = 1;
  // Runs once book and snapshot are in place, since it works from what the state holds after a
  // load.
  macro_derive_after_load(s);
  s.selected_sector = "XLE";
  // The pages start their workers only once the lake load counts as ended. Without this check a
  // page could show another waiting text and the loop below would test the wrong thing.
  ASSERT_TRUE(macro_lake_done(s));
  for (const MacroPage page : {MacroPage::Overview, MacroPage::Sectors, MacroPage::Risk, MacroPage::World,
                               MacroPage::Graph, MacroPage::CalendarNews}) {
    s.page = page;
    // Paints the page as it looks at a given moment. The time comes from the painter and not from
    // a real clock, so the angle of the mark is exact and can be repeated.
    auto frame = [&](double now_s) {
      MacroPainter p;
      p.now_s = now_s;
      macro_tab_paint(p, s, 1000, kPal);
      EXPECT_EQ(p.repaint_after_ns, 100'000'000) << macro_page_id(page);
      return macro_paint_dump(p);
    };
    // The mark turns once a second: at 10.3 s it stands 0.3 of a turn, or 108 degrees, past its
    // place at 10.0 s, and at 11.0 s it is back there. Equal dumps for the first and third frame
    // also show that the first paint, which may start workers, left nothing else different.
    const std::string a = frame(10.0), b = frame(10.3), c = frame(11.0);
    EXPECT_NE(a, b) << macro_page_id(page) << ": the mark turned";
    EXPECT_EQ(a, c) << macro_page_id(page) << ": one turn a second";
  }
}

TEST(DataPage, TheSampleLakeListsItsSeriesAndSources) {
  const std::string root = temp_dir("sample");
  auto written = testing::sample_lake_copy(root, 7);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(lake_root_resolve("data/macro", "/home/u/.ostrevo"), "/home/u/.ostrevo/data/macro")
      << "a relative root is taken under the data folder";
  // An absolute root is returned as it was given, its trailing slash included, and the data folder
  // plays no part.
  EXPECT_EQ(lake_root_resolve("/srv/lake/", "/home/u"), "/srv/lake/");
  auto real = lake_snapshot_load(root, "", 1'767'225'600'000'000'000);
  ASSERT_TRUE(real);
  ASSERT_FALSE(real->series.empty());
  // The message reads the variant's text alternative. GoogleTest evaluates it only when the check
  // fails, and then the variant holds that text, so std::get does not throw on the passing path.
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const macro::RegimeRun>>(real->regime))
      << "the sample records ALFRED vintages: " << std::get<std::string>(real->regime);
  EXPECT_EQ(std::get<0>(real->regime)->cutoff, real->as_of_ns) << "one cutoff for the whole snapshot";
  std::vector<std::string> sources;
  // Collected in the order the function returns them, so the comparison below pins the order as
  // well as the names, and a source listed twice would fail it.
  for (const SourceFreshness& f : macro_source_freshness(*real)) sources.push_back(f.source);
  EXPECT_EQ(sources, (std::vector<std::string>{"alfred", "cboe", "degreedays", "eia", "enso", "fred", "hurdat2", "nhc",
                                               "portwatch", "wasde", "yahoo"}))
      << "one freshness row per source, in name order";
  MacroTabState s;
  s.snapshot = *real;
  // The state keeps the book beside the snapshot, not inside it. Moving from an optional leaves it
  // engaged with a moved-from value, so the next line resets it. The loaded original keeps its own
  // copy for the comparisons that follow.
  s.book = std::move(s.snapshot->book);
  s.snapshot->book.reset();
  s.page = MacroPage::Data;
  macro_derive_after_load(s);
  std::string dump = page_dump(s);
  // The searched text stops just before the load time, which differs from run to run.
  EXPECT_NE(dump.find(macro_format("{} series | {} stored rows in {} files | lake load and aggregation ",
                                   real->series.size(), real->stored_rows, real->files)),
            std::string::npos);
  EXPECT_NE(dump.find("Loaded lake: " + real->lake_root + " | recorded as-of 2026-01-01T00:00:00.000000000Z"),
            std::string::npos);
  EXPECT_NE(dump.find(" VIX close change unavailable: stale: newest observation is "), std::string::npos)
      << "the sample's VIX closes are long past at this as-of: the reason, no number";
  EXPECT_NE(dump.find(macro_format(" {} of {} shown\n", real->series.size(), real->series.size())), std::string::npos);
  EXPECT_NE(dump.find(" Late / very late\n"), std::string::npos);
  EXPECT_NE(dump.find(" fred\n"), std::string::npos) << "a freshness row per source";
  s.series_filter = "  CBOE ";
  dump = page_dump(s);
  // The expected count comes from the filter function itself, so the sample lake may grow without
  // breaking the test. The two bounds below keep that honest: the filter must keep at least one
  // series and drop at least one, or the page's count would also match a filter that does nothing.
  const size_t cboe = recorded_series_filter(*real, "cboe").size();
  EXPECT_EQ(recorded_series_filter(*real, " CBOE  ").size(), cboe) << "trimmed, any case";
  EXPECT_GT(cboe, 0u);
  EXPECT_LT(cboe, real->series.size());
  EXPECT_NE(dump.find(macro_format(" {} of {} shown\n", cboe, real->series.size())), std::string::npos);
  EXPECT_TRUE(recorded_series_filter(*real, "no such series").empty());
  // A hand-made snapshot with one series is enough here, as the filter reads the rows and needs no
  // lake on disk.
  LakeSnapshot accents;
  accents.series.push_back({});
  accents.series.back().source = "insee";
  accents.series.back().name = "Prix de l'énergie";
  // The capital É has to fold to é, which a lower-casing limited to ASCII would leave alone. The
  // query is also trimmed and matches inside the name, not just at its start.
  EXPECT_EQ(recorded_series_filter(accents, " ÉNERGIE ").size(), 1u) << "Unicode lower case";
  EXPECT_EQ(recorded_series_filter(accents, "INSEE").size(), 1u);
  EXPECT_EQ(recorded_series_filter(accents, "L'ÉN").size(), 1u);
  // One letter more than the source holds: the row's text must contain the whole query, so a near
  // match is no match.
  EXPECT_TRUE(recorded_series_filter(accents, "inseee").empty());
}

// The summary and the four named sources are read on five threads; one that ends
// abnormally fails the load as a whole with its text, and without the fault the same
// lake loads again with the same content.
TEST(DataPage, AReadThreadThatEndsAbnormallyFailsTheWholeLoad) {
  const std::string root = temp_dir("panics");
  ASSERT_TRUE(testing::sample_lake_copy(root, 7));
  const int64_t as_of = 1'767'225'600'000'000'000;
  std::mutex mu;
  // A multiset keeps duplicates, so a part that was read twice would show up as an extra entry
  // instead of vanishing.
  std::multiset<std::string> seen;
  // The hook is called on the reading threads at the same time, so the insert needs the lock. It
  // refers to local variables and stays installed after the load, until another hook replaces it.
  lake_snapshot_set_read_hook([&](std::string_view what) {
    std::lock_guard<std::mutex> l(mu);
    seen.insert(std::string(what));
  });
  auto before = lake_snapshot_load(root, "", as_of);
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(seen, (std::multiset<std::string>{"cboe", "cftc", "fred", "summary", "yahoo"})) << "one thread each";
  const std::pair<const char*, const char*> cases[] = {{"summary", "lake summary thread panicked"},
                                                       {"cboe", "lake read thread panicked"},
                                                       {"cftc", "lake read thread panicked"}};
  for (const auto& [target, text] : cases) {
    // Replaces the recording hook with one that throws on a single reader's thread and lets the
    // others go on. The comparison is between a string_view and a C string, so it goes by content
    // and not by address.
    lake_snapshot_set_read_hook([target](std::string_view what) {
      if (what == target) throw std::runtime_error("reader fault");
    });
    auto failed = lake_snapshot_load(root, "", as_of);
    ASSERT_FALSE(failed) << target;
    // The error names the kind of thread, summary or source, and not the exception's own text:
    // "reader fault" must not appear. The two source cases share one text, so it does not say
    // which source failed.
    EXPECT_EQ(failed.error(), text) << target;
  }
  // An empty hook takes the fault away. The hook belongs to the whole process, so later loads
  // would fail too if it stayed.
  lake_snapshot_set_read_hook({});
  auto after = lake_snapshot_load(root, "", as_of);
  ASSERT_TRUE(after) << after.error();
  // A failed load leaves nothing behind that changes the next one. The notes and the VIX text are
  // compared in full, the series and the wall by their number of rows.
  EXPECT_EQ(after->notes, before->notes);
  EXPECT_EQ(after->series.size(), before->series.size());
  EXPECT_EQ(after->wall.size(), before->wall.size());
  EXPECT_EQ(after->vix_change.text, before->vix_change.text);
}

// A clock that reads a time before 1970 fails the whole load with one text, before any
// thread reads the lake; the shell shows that text as the lake's error.
TEST(DataPage, AClockBefore1970FailsTheWholeLoadUnread) {
  const std::string root = temp_dir("before1970");
  ASSERT_TRUE(testing::sample_lake_copy(root, 7));
  std::mutex mu;
  std::multiset<std::string> seen;
  lake_snapshot_set_read_hook([&](std::string_view what) {
    std::lock_guard<std::mutex> l(mu);
    seen.insert(std::string(what));
  });
  // One nanosecond and one whole day before 1970. The int64_t cast makes the product 64 bits wide:
  // -86400 times 1'000'000'000 is about -8.6e13, far outside a 32-bit int.
  for (const int64_t as_of : {int64_t(-1), int64_t(-86'400) * 1'000'000'000}) {
    auto failed = lake_snapshot_load(root, "", as_of);
    ASSERT_FALSE(failed) << as_of;
    EXPECT_EQ(failed.error(), "the system time lies before 1970") << as_of;
  }
  EXPECT_TRUE(seen.empty()) << "nothing is read";
  // The limit itself is allowed: 0 is the first valid cutoff and -1 the last refused one.
  auto at_epoch = lake_snapshot_load(root, "", 0);
  EXPECT_TRUE(at_epoch) << "1970-01-01 itself is a cutoff";
  // Shows that the hook really is called on a good load, so the empty set seen before it means
  // that nothing was read and not that the hook was never reached.
  EXPECT_FALSE(seen.empty());
  lake_snapshot_set_read_hook({});
}

// Each load runs the regime models over what it read: nothing is kept between loads, and
// nothing is written beside the lake.
TEST(DataPage, EachLoadRunsTheRegimeAndWritesNothing) {
  namespace fs = std::filesystem;
  // The lake lies two folders below the one that is listed, so a file written next to the lake is
  // found as well as one written inside it.
  const std::string home = temp_dir("regime_fresh");
  const std::string root = home + "/data/macro";
  ASSERT_TRUE(testing::sample_lake_copy(root, 7));
  // Lists the paths of files and folders at any depth. The order of a directory walk is not
  // specified, so the list is sorted before two of them are compared.
  auto files = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(home)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = files();
  const int64_t as_of = 1'767'225'600'000'000'000;
  auto first = lake_snapshot_load(root, "", as_of);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const macro::RegimeRun>>(first->regime));
  EXPECT_EQ(files(), before);
  auto again = lake_snapshot_load(root, "", as_of);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(files(), before);
  // Two runs over the same files and cutoff must agree on the months covered and the rows used. A
  // second load that reused or skipped work would be likely to differ here.
  const auto& a = *std::get<std::shared_ptr<const macro::RegimeRun>>(first->regime);
  const auto& b = *std::get<std::shared_ptr<const macro::RegimeRun>>(again->regime);
  EXPECT_EQ(a.recent_months.size(), b.recent_months.size());
  EXPECT_EQ(a.rows_used, b.rows_used);
}

TEST(DataPage, OnlyTheRecordedSeriesInViewAreLaidOut) {
  MacroTabState s;
  s.page = MacroPage::Data;
  s.snapshot = LakeSnapshot{};
  // Twenty-five rows with two-digit numbers. The fixed width keeps the names apart and lets the
  // search "row2" below pick out Row20 to Row24 without Row02.
  for (int i = 0; i < 25; ++i) {
    RecordedSeriesRow r;
    r.source = "fred";
    r.name = macro_format("Row{:02}", i);
    r.latest = 0.1;
    r.rows = 3;
    r.unit = "percent";
    s.snapshot->series.push_back(r);
  }
  // Paints the page anew at the current scroll position and search text, and returns the numbers
  // of the rows that were painted.
  auto shown = [&] {
    const std::string d = page_dump(s);
    std::vector<int> rows;
    for (int i = 0; i < 25; ++i)
      if (d.find(macro_format(" Row{:02}\n", i)) != std::string::npos) rows.push_back(i);
    return rows;
  };
  // A half-open range, like the loop it uses: range(0, 10) stands for rows 0 to 9.
  auto range = [](int a, int b) {
    std::vector<int> v;
    for (int i = a; i < b; ++i) v.push_back(i);
    return v;
  };
  const std::string d = page_dump(s);
  EXPECT_NE(d.find(" 25 of 25 shown\n"), std::string::npos);
  EXPECT_NE(d.find(" 0.1\n"), std::string::npos) << "the value in its plain form";
  EXPECT_NE(d.find(" percent\n"), std::string::npos) << "then the unit";
  EXPECT_NE(d.find(" n=3\n"), std::string::npos);
  EXPECT_EQ(shown(), range(0, 10)) << "300 pt of rows 24 pt high with the page's 6 pt under each: ten rows";
  // the toolkit's scroll area: 300 pt high over the 25 rows' 750 pt
  EXPECT_NE(d.find("vscroll series_rows "), std::string::npos) << d;
  // Each row takes 24 + 6 = 30 points, so 25 rows need 750 while the area shows 300 of them.
  EXPECT_NE(d.find("x300 of 750\n"), std::string::npos) << d;
  // scrolled by the wheel or the bar to 154 pt: rows 5 (most of it) to 15 (its top)
  s.options.scroll_y["series_rows"] = 154;
  // At 154 points the view covers 154 to 454. Row 5 spans 150 to 174, so 20 of its points still
  // show, and row 15 begins at 450, so 4 of its points do. A row that is partly in view has to be
  // painted.
  EXPECT_EQ(shown(), range(5, 16));
  // past the end the view stays on the last rows
  s.options.scroll_y["series_rows"] = 5000;
  // The offset is limited to 750 - 300 = 450 points, which puts row 15 at the top edge and row 24
  // at the end.
  EXPECT_EQ(shown(), range(15, 25));
  s.series_filter = "row2";
  s.options.scroll_y["series_rows"] = 0;
  // Five matching rows need 5 * 30 = 150 points, less than the 300 in view, so all of them are
  // painted and there is nothing to scroll.
  EXPECT_EQ(shown(), range(20, 25)) << "a shorter list starts at its top";
  EXPECT_EQ(page_dump(s).find("vscroll series_rows"), std::string::npos) << "no bar when every row fits";
}

TEST(DataPage, FaultsTimerAndWaitingTexts) {
  MacroTabState s;
  s.page = MacroPage::Data;
  // No snapshot and no timing samples yet: the page has to paint in this state too, with a waiting
  // text in place of each number.
  std::string dump = page_dump(s);
  EXPECT_NE(dump.find(" No lake snapshot loaded yet.\n"), std::string::npos);
  EXPECT_NE(dump.find(" Frame work: collecting\n"), std::string::npos);
  EXPECT_NE(dump.find(" | cold start: loading\n"), std::string::npos);
  EXPECT_EQ(dump.find("draw interval"), std::string::npos) << "no interval part without samples";
  // A single sample is at once the median, the 99th percentile and the maximum, so the three
  // figures agree, and the count is worded in the singular.
  s.draw_times_ms.push(3.0);
  s.snapshot = LakeSnapshot{};
  // The load time alone does not end the cold start. The line keeps saying "loading" until the
  // first drawn frame has a time as well, which is set further down.
  s.first_snapshot_ms = 12;
  dump = page_dump(s);
  EXPECT_NE(dump.find(" Frame work p50 3.00 ms | p99 3.00 ms | max 3.00 ms (last 1 draw)\n"), std::string::npos);
  EXPECT_NE(dump.find(" | cold start: loading\n"), std::string::npos) << "first populated frame not known yet";
  // "Repaint every frame" is the toolkit's check box, its tick the tab's switch.
  EXPECT_FALSE(s.repaint_every_frame);
  EXPECT_NE(dump.find("\nhit-check Repaint every frame off\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find(" Repaint every frame\n"), std::string::npos) << "no painted label beside a painted box";
  // The click acts on the state directly, and the next dump shows the tick that follows from it.
  EXPECT_TRUE(macro_view_click(s, "data:repaint_every_frame"));
  EXPECT_TRUE(s.repaint_every_frame);
  EXPECT_NE(page_dump(s).find("\nhit-check Repaint every frame on\n"), std::string::npos);
  {
    // In a narrow window the row wraps: its lines stand the page's 6 points apart, one
    // control's height each, and the items of a line 8 apart.
    s.frame_intervals_ms.push(16.0);
    s.first_drawn_ms = 40;
    MacroPainter p;
    macro_tab_paint(p, s, 520, kPal);
    // Returns the op and not just its height, since the checks below need both coordinates and the
    // text itself. The pointers lead into this block's painter, which is not painted on again.
    auto text_at = [&](std::string_view prefix) -> const PaintOp* {
      for (const PaintOp& o : p.ops)
        if (o.kind == PaintKind::Text && o.text.starts_with(prefix)) return &o;
      ADD_FAILURE() << "no text " << prefix;
      return nullptr;
    };
    const PaintOp *work = text_at("Frame work p50"), *interval = text_at("| draw interval"),
                  *cold = text_at("| cold start: data ready");
    ASSERT_TRUE(work && interval && cold);
    const float line = std::max(macro_line_height(kBodyPt), p.button_height);
    // Both texts are centred in their lines in the same way, so the difference of their tops is
    // exactly one line of the row plus its gap.
    EXPECT_FLOAT_EQ(interval->rect[1], work->rect[1] + line + 6) << "the interval on the second line";
    EXPECT_GT(cold->rect[1], interval->rect[1]);
    // Which line the cold start text falls on depends on the measured widths, so the test asks
    // only that it lies a whole number of lines down.
    EXPECT_FLOAT_EQ(std::fmod(cold->rect[1] - work->rect[1], line + 6), 0) << "whole lines of the row down";
    const HitArea* box = nullptr;
    for (const HitArea& h : p.hits)
      if (h.id == "data:repaint_every_frame") box = &h;
    ASSERT_NE(box, nullptr);
    // Undoes the text's centring to get the top of the line, then adds the centring of a control
    // of button height. When the button is the taller of the two, that second part is 0.
    EXPECT_FLOAT_EQ(box->rect[1], interval->rect[1] - (line - kBodyPt) / 2 + (line - p.button_height) / 2)
        << "the check box on the interval's line";
    // The box starts where the interval text ends, so the text is measured with the painter's own
    // font metrics and not with a fixed number.
    EXPECT_FLOAT_EQ(box->rect[0], interval->rect[0] + p.measure(interval->text, kBodyPt, FontFamily::Proportional) + 8)
        << "the check box 8 after the interval";
    // The interval samples and the first drawn time are taken back, so the fault dumps below show
    // the page without them.
    s.frame_intervals_ms = {};
    s.first_drawn_ms.reset();
  }
  // Six faults are the most that are listed. With six, all of them show and there is no count
  // line. With seven, the seventh is replaced by a line for the 7 - 6 = 1 left over.
  for (const size_t faults : {size_t(6), size_t(7)}) {
    s.snapshot->notes.clear();
    for (size_t i = 0; i < faults; ++i) s.snapshot->notes.push_back(macro_format("fault {}", i + 1));
    dump = page_dump(s);
    EXPECT_NE(dump.find(" fault 6\n"), std::string::npos);
    EXPECT_EQ(dump.find(" fault 7\n"), std::string::npos) << faults;
    // Two truth values are compared, so the count line must be there with seven faults and must be
    // missing with six.
    EXPECT_EQ(dump.find(" ... and 1 more fault\n") != std::string::npos, faults == 7) << faults;
  }
}

// The Lab page's painted part is its note and the two reports: the catalogue thread starts
// once the load has ended, its list arrives on it, and one that dies leaves the explorer
// without a catalogue and says nothing.
TEST(LabPage, TheCatalogueArrivesOnItsThreadAndADeadOneChangesNothing) {
  auto spawns = std::make_shared<testing::Spawns>();
  auto clock = std::make_shared<testing::Clock>();
  // The spawner records the thread names and, as run_now is left alone, runs a job when it is
  // asked for. That is why one paint below is enough to see the catalogue.
  MacroTabState s = testing::state_with(spawns, clock);
  s.page = MacroPage::Lab;
  std::string dump = page_dump(s);
  EXPECT_NE(dump.find(std::string(kLabNote)), std::string::npos);
  EXPECT_NE(dump.find(std::string(kReplayNote)), std::string::npos);
  {
    // The replay's note is a plain label; the page's note above the sections is small.
    MacroPainter body;
    // Paints the replay section on its own, so that its first op is its note and not the one at
    // the head of the page.
    lab_replay_body(body, s, 0, 900, kPal);
    ASSERT_FALSE(body.ops.empty());
    EXPECT_EQ(body.ops[0].size, 14.5f);
    EXPECT_EQ(body.ops[0].colour, kPal.text);
  }
  EXPECT_EQ(dump.find("Factor explorer\n"), std::string::npos) << "the sections are the toolkit's";
  EXPECT_TRUE(spawns->names.empty()) << "no worker before the lake load ended";
  const std::string root = temp_dir("lab");
  ASSERT_TRUE(testing::sample_lake_copy(root, 3));
  s.lake_root = root;
  // Any error text counts as the end of the load. The page needs no snapshot for the catalogue,
  // just the lake folder set on the line before.
  s.lake_error = "x";  // the load ended
  dump = page_dump(s);
  EXPECT_EQ(spawns->names, std::vector<std::string>{"qx-macro-lab-catalog"});
  ASSERT_TRUE(s.lab.catalogue);
  EXPECT_FALSE(s.lab.catalogue->rows.empty());
  // Of the yahoo series, the catalogue offers the closes and the volumes alone.
  for (const CatalogRow& r : s.lab.catalogue->rows)
    if (r.source == "yahoo")
      EXPECT_TRUE(r.key.find("|CLOSE|") != std::string::npos || r.key.find("|VOLUME|") != std::string::npos) << r.key;
  // The order is that of the joined text source:key in bytes, so rows of one source stand together
  // and run by key within it.
  EXPECT_TRUE(std::is_sorted(
      s.lab.catalogue->rows.begin(), s.lab.catalogue->rows.end(),
      [](const CatalogRow& a, const CatalogRow& b) { return a.source + ":" + a.key < b.source + ":" + b.key; }));

  // A source whose dictionary files cannot be read only lacks its rows, as a missing one.
  const std::string broken = temp_dir("lab_broken");
  std::filesystem::create_directories(broken + "/v2/fred/dict");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // catalogue is read.
  std::ofstream(broken + "/v2/fred/dict/part-0.parquet") << "not a parquet file";
  const LabCatalog cat = lab_catalog_read(broken);
  EXPECT_TRUE(cat.rows.empty());

  MacroTabState t = testing::state_with(spawns, clock);
  t.lake_error = "x";
  // Stands in for the real catalogue read and dies at once. The lake root is not needed, as the
  // job ignores its argument.
  t.lab_catalog_job = [](const std::string&) -> LabCatalog { throw std::runtime_error("dead"); };
  t.page = MacroPage::Lab;
  dump = page_dump(t);
  // Painted a second time, so that a worker's end that is noticed only on the next frame would be
  // in the dump too.
  dump = page_dump(t);
  EXPECT_EQ(dump.find("worker thread ended without a result"), std::string::npos) << dump;
  EXPECT_FALSE(t.lab.catalogue);
  // The flag stays set after the failure. If it were cleared, each further frame would start the
  // thread again.
  EXPECT_TRUE(t.lab.catalogue_started) << "not started again before the next load";
}

// The search row is the card's first row: "Find a term", the field's slot and, while a
// search is typed, the slot of its "clear" button, then the terms.
// A lake that records no cftc source is no failure of that source: the lake gives no rows
// for a folder it does not hold, so no note names cftc and the wall holds only the
// catalogue's rows.
TEST(LakeLoad, ALakeWithoutACftcFolderHasNoNoteForIt) {
  const std::string root = temp_dir("no_cftc");
  ASSERT_TRUE(testing::sample_lake_copy(root, 3));
  // The folder is taken out of a complete sample, so the other sources are present and a note
  // about cftc could come only from its absence.
  std::filesystem::remove_all(root + "/v2/cftc");
  ASSERT_FALSE(std::filesystem::exists(root + "/v2/cftc"));
  auto snap = lake_snapshot_load(root, "", 1'767'225'600'000'000'000);
  ASSERT_TRUE(snap.has_value()) << snap.error();
  for (const std::string& n : snap->notes) EXPECT_EQ(n.find("cftc"), std::string::npos) << n;
  // rfind with position 0 looks at the start of the text alone, so this reads as "the subtitle
  // does not begin with cftc".
  for (const WallRow& w : snap->wall) EXPECT_EQ(w.subtitle.rfind("cftc ", 0), std::string::npos) << w.subtitle;
}

TEST(Glossary, TheSearchRowStandsInsideTheCard) {
  auto spawns = std::make_shared<testing::Spawns>();
  auto clock = std::make_shared<testing::Clock>();
  MacroTabState s = testing::state_with(spawns, clock);
  s.page = MacroPage::Glossary;
  // Paints the page and returns the ids of the search row's two slots in painting order, together
  // with the dump. The order matters: the field has to come before its clear button.
  const auto slots = [&] {
    MacroPainter p;
    macro_tab_paint(p, s, 900, kPal);
    std::vector<std::string> ids;
    for (const HitArea& h : p.hits)
      if (h.id == kGlossaryFindField || h.id == kGlossaryClearButton) ids.push_back(h.id);
    return std::make_pair(ids, macro_paint_dump(p));
  };
  auto [ids, dump] = slots();
  EXPECT_EQ(ids, std::vector<std::string>{std::string(kGlossaryFindField)});
  const size_t find = dump.find("Find a term"), beta = dump.find("Beta");
  ASSERT_NE(find, std::string::npos);
  ASSERT_NE(beta, std::string::npos);
  // The dump follows the order of painting, so an earlier position means painted earlier: the
  // search label comes before the term Beta.
  EXPECT_LT(find, beta);
  s.glossary_search = "var";
  std::tie(ids, dump) = slots();
  EXPECT_EQ(ids, (std::vector<std::string>{std::string(kGlossaryFindField), std::string(kGlossaryClearButton)}));
  EXPECT_TRUE(macro_view_click(s, std::string(kGlossaryClearButton))) << "the toolkit's button acts";
}

TEST(Glossary, FindsByTermOrDefinition) {
  EXPECT_EQ(glossary_terms().size(), 39u);
  // A query of white space alone is trimmed to nothing and matches all 39 terms, as no query does.
  EXPECT_EQ(glossary_matches("   ").size(), 39u);
  std::vector<std::string_view> var;
  for (const GlossaryTerm* t : glossary_matches(" VAR ")) var.push_back(t->term);
  EXPECT_NE(std::find(var.begin(), var.end(), "VaR (value at risk)"), var.end());
  // This term does not contain "var" itself, so it is found through its definition. The entry
  // above it is found by its own name.
  EXPECT_NE(std::find(var.begin(), var.end(), "ES (expected shortfall)"), var.end());
  const auto hormuz = glossary_matches("Hormuz");
  ASSERT_FALSE(hormuz.empty());
  EXPECT_EQ(hormuz[0]->term, "Chokepoint");
  // White space of any kind around the query goes: a pasted no-break space, an
  // ideographic space, a vertical tab or a form feed leaves the same matches.
  const auto plain = glossary_matches("Hormuz");
  for (std::string_view padded : {"Hormuz\u00A0", "\u3000Hormuz", "\vHormuz\f", "\u2003 Hormuz \u00A0"})
    EXPECT_EQ(glossary_matches(padded), plain) << padded;
  EXPECT_EQ(glossary_matches("\u00A0\u2009").size(), 39u);
  // Lower case in the Unicode sense: a Kelvin sign (U+212A) folds to "k" and finds what "k" finds.
  ASSERT_FALSE(glossary_matches("k").empty());
  EXPECT_EQ(glossary_matches("\u212A"), glossary_matches("k"));
  MacroTabState s;
  s.page = MacroPage::Glossary;
  // Letters that stand in no term or definition: the page then has to say so instead of leaving
  // the card blank.
  s.glossary_search = "zzqq";
  const std::string dump = page_dump(s);
  EXPECT_NE(dump.find("No term matches."), std::string::npos);
  s.glossary_search = " VAR ";
  EXPECT_NE(page_dump(s).find(" VaR (value at risk)\n"), std::string::npos);
}

// Each entry is its term, its definition the page's 6 points under it, then 5 points before
// the next term.
TEST(Glossary, ADefinitionStandsTheSpacingUnderItsTerm) {
  MacroTabState s;
  s.page = MacroPage::Glossary;
  MacroPainter p;
  macro_tab_paint(p, s, 900, kPal);
  // Returns null when the text is missing and reports nothing itself. The four results are checked
  // together before one of them is used.
  const auto op = [&](std::string_view prefix) -> const PaintOp* {
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text.starts_with(prefix)) return &o;
    return nullptr;
  };
  const PaintOp *beta = op("Beta"), *beta_def = op("How much a sector's price moved"), *r2 = op("R2 (R squared)"),
                *r2_def = op("Share of a sector's daily ups and downs");
  ASSERT_TRUE(beta && beta_def && r2 && r2_def);
  EXPECT_FLOAT_EQ(beta_def->rect[1] - beta->rect[1], macro_line_height(kBodyPt) + 6);
  EXPECT_FLOAT_EQ(r2_def->rect[1] - r2->rect[1], macro_line_height(kBodyPt) + 6);
  EXPECT_FLOAT_EQ(beta_def->size, 14.0f);
  // 5 points follow the definition's last line, however it wraps.
  const PaintOp* last = beta_def;
  // Walks the painted ops from the definition up to the next term. This relies on the ops lying in
  // one array in painting order, with the definition before the term that follows it. The last
  // text met on the way is the definition's last wrapped line.
  for (const PaintOp* o = beta_def; o < r2; ++o)
    if (o->kind == PaintKind::Text) last = o;
  EXPECT_FLOAT_EQ(r2->rect[1] - last->rect[1], macro_line_height(14.0f) + 5);
}

TEST(PoolsPage, BeforeTheLakeIsReadNothingStartsAndNoNumberShows) {
  auto sp = std::make_shared<testing::Spawns>();
  MacroTabState s = testing::state_with(sp, std::make_shared<testing::Clock>());
  // On a state that has no lake yet, both analysis pages show their idle text, give no build time
  // and ask for no worker.
  for (MacroPage p : {MacroPage::Pools, MacroPage::Signals}) {
    s.page = p;
    const std::string d = page_dump(s);
    EXPECT_NE(d.find(kAnalysisIdle), std::string::npos);
    EXPECT_EQ(d.find("Built in"), std::string::npos);
  }
  EXPECT_TRUE(sp->names.empty());
}

}  // namespace
}  // namespace qx::macro_ui

namespace qx::macro_ui {
namespace {

TEST(LabReplay, SliderMonthsAndDefaults) {
  const LabState lab = lab_state_default();
  EXPECT_EQ(lab.replay_date, "2020-03-16");
  // The default slider month and the default date name the same month but not the same day: month
  // 194 stands for 2020-03-15, while the date field starts at 2020-03-16.
  EXPECT_EQ(lab.replay_month, 194);
  // Months are counted from January 2004 and the day is always the 15th. 194 is 16 * 12 + 2, so 16
  // years and 2 months on, which gives March 2020. 274 is 22 * 12 + 10, which gives November 2026.
  // The pair 11 and 12 pins the turn of the year.
  const std::pair<int64_t, std::string_view> cases[] = {{0, "2004-01-15"},   {11, "2004-12-15"},  {12, "2005-01-15"},
                                                        {194, "2020-03-15"}, {195, "2020-04-15"}, {274, "2026-11-15"}};
  for (const auto& [m, want] : cases) EXPECT_EQ(lab_month_date(m), want) << m;
}

TEST(LabReplay, RequestStartsOneWorkerAndKeepsTheLastReport) {
  auto sp = std::make_shared<testing::Spawns>();
  // The jobs are held and run by hand through held[i], so the test can look at the state between
  // the request, the end of the worker and the poll.
  sp->run_now = false;
  LabState lab = lab_state_default();
  std::vector<std::pair<std::string, int64_t>> asked;
  // Notes the arguments of each call. The list is compared later, which shows both what the worker
  // was given and that it ran once.
  auto job = [&](const std::string& root, int64_t day) {
    asked.emplace_back(root, day);
    return macro::TimedCard{std::vector<macro::CardSection>{{"REPLAY: what was knowable", {"x"}}}, 5};
  };
  for (std::string_view bad : {"2020-02-30", "2020/03/16", "", "10000-01-01"}) {
    lab.replay_date = std::string(bad);
    // A date that cannot be read is refused before a thread is asked for, and the refusal is shown
    // as the report's error.
    EXPECT_FALSE(lab_replay_request(lab, "/lake", testing::spawner(sp), nullptr, job)) << bad;
    EXPECT_EQ(lab.replay.part.error, std::string(kDateForm)) << bad;
  }
  EXPECT_TRUE(sp->names.empty());
  lab.replay_date = " 2020-03-16 ";
  // An accepted request clears the error that the refused dates left.
  EXPECT_TRUE(lab_replay_request(lab, "/lake", testing::spawner(sp), nullptr, job));
  EXPECT_FALSE(lab.replay.part.error);
  // While a worker is out, its channel rx is set and a further request returns false, so no second
  // thread is started.
  EXPECT_FALSE(lab_replay_request(lab, "/lake", testing::spawner(sp), nullptr, job));  // one at a time
  EXPECT_EQ(sp->names, std::vector<std::string>{"qx-macro-lab-replay"});
  // Polling before the worker has delivered must keep the channel. Dropping it here would lose the
  // report.
  lab_slot_poll(lab.replay);
  EXPECT_TRUE(lab.replay.rx);
  // Runs the worker's body on this thread. The result then waits in the channel, and it reaches
  // the state only with the next poll, which also closes the channel and so allows a new request.
  sp->held[0]();
  lab_slot_poll(lab.replay);
  EXPECT_FALSE(lab.replay.rx);
  // The worker gets a day number and not the typed text: 2020-03-16 is day 18337. The spaces
  // around the date are gone by then.
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, int64_t>>{{"/lake", 18337}}));
  ASSERT_TRUE(lab.replay.part.result);
  EXPECT_EQ(lab.replay.part.result->blocks[0].title, "REPLAY: what was knowable");

  // A worker that ends without a card: the old card stays under the error.
  EXPECT_TRUE(
      lab_replay_request(lab, "/lake", testing::spawner(sp), nullptr,
                         [](const std::string&, int64_t) -> macro::TimedCard { throw std::runtime_error("boom"); }));
  // The job throws, and the exception does not reach this test: the poll below reports it as a
  // worker that ended without a result.
  sp->held[1]();
  lab_slot_poll(lab.replay);
  EXPECT_EQ(lab.replay.part.error, std::string(kWorkerEnded));
  EXPECT_TRUE(lab.replay.part.result);
  // A replay error replaces the error line.
  EXPECT_TRUE(lab_replay_request(lab, "/lake", testing::spawner(sp), nullptr, [](const std::string&, int64_t) {
    return macro::TimedCard{std::string("SPY is not in the price book"), 1};
  }));
  // This job does return, but its card holds a text in place of the sections. That text becomes
  // the error as it stands, and it takes the place of the one before.
  sp->held[2]();
  lab_slot_poll(lab.replay);
  EXPECT_EQ(lab.replay.part.error, "SPY is not in the price book");

  // The page: the note, then the red line above the last report's four open blocks.
  MacroTabState s = testing::state_with(sp, std::make_shared<testing::Clock>());
  // The replay state is moved into a page state with its error and its older report both set,
  // which is the case where the two have to be painted together.
  s.lab = std::move(lab);
  s.page = MacroPage::Lab;
  const std::string d = page_dump(s);
  EXPECT_NE(d.find(kReplayNote.substr(0, 40)), std::string::npos);
  EXPECT_LT(d.find("#ff8080ff SPY is not in the price book"), d.find("REPLAY: what was knowable"));
}

TEST(LabReplay, TheLongLakeReplaysOnTheWorker) {
  const std::string base = temp_dir("replay_long");
  const std::string lake = base + "/data/macro";
  ASSERT_TRUE(testing::sample_lake_copy(lake, 5, 1500).has_value());
  auto sp = std::make_shared<testing::Spawns>();
  LabState lab = lab_state_default();
  lab.replay_date = "2024-01-01";
  // No job is given, so the real replay runs over the sample lake. The spawner runs it at once,
  // and a single poll is enough to fetch the result.
  ASSERT_TRUE(lab_replay_request(lab, lake, testing::spawner(sp), nullptr));
  lab_slot_poll(lab.replay);
  ASSERT_TRUE(lab.replay.part.result) << lab.replay.part.error.value_or("");
  ASSERT_EQ(lab.replay.part.result->blocks.size(), 4u);
  EXPECT_EQ(lab.replay.part.result->blocks[3].title, "REPLAY: scenario risk by sector");
  // Removed as soon as it is no longer needed. The clean-up at the end of the process finds no
  // folder there and passes over it.
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace qx::macro_ui

#include "macro/ui/workers/catalogue.hpp"

namespace qx::macro_ui {
namespace {

TEST(MacroCatalogueTest, SeventeenSeriesElevenSectorsAndSpy) {
  // Built twice, so the loop below can show that keys and labels come out the same and in the same
  // order on each build.
  const MacroCatalogue a = macro_catalogue_build(), b = macro_catalogue_build();
  ASSERT_EQ(a.series.size(), 17u);
  ASSERT_EQ(a.sectors.size(), 11u);
  EXPECT_EQ(a.series[0].label, "VIX close");
  EXPECT_EQ(a.series[0].source, "cboe");
  EXPECT_EQ(a.series[0].key, "VIX_CLOSE|lin|D");
  EXPECT_EQ(a.series[0].quality_mask, 3u);
  std::vector<std::string> weekly;
  for (size_t i = 0; i < a.series.size(); ++i) {
    EXPECT_EQ(a.series[i].key, b.series[i].key);
    EXPECT_EQ(a.series[i].label, b.series[i].label);
    EXPECT_EQ(a.series[i].role, 2);
    EXPECT_FALSE(a.series[i].max_age_ns);
    // The last part of a three-part key is its frequency, so a key that ends in "|W" is a weekly
    // series. The list below also pins the order in which the three appear.
    if (a.series[i].key.ends_with("|W")) weekly.push_back(a.series[i].key);
  }
  EXPECT_EQ(weekly, (std::vector<std::string>{"NFCI|lin|W", "WALCL|lin|W", "WTREGEN|lin|W"}));
  EXPECT_EQ(a.series[16].label, "Treasury cash (TGA)");
  EXPECT_EQ(a.series[15].unit, macro::SeriesUnit::UsdBillions);
  // Checked by index and not by search: the place in the list is part of what is pinned, as rows
  // are built in this order.
  EXPECT_EQ(a.sectors[7].key, "XLRE|lin|D|CLOSE|split|USD");
  EXPECT_EQ(a.sectors[10].title, "Discretionary");
  EXPECT_EQ(a.benchmark.key, "SPY|lin|D|CLOSE|split|USD");
  EXPECT_EQ(a.benchmark.source, "yahoo");
}

TEST(DataPage, TheFactorVectorOfTheSampleLake) {
  const std::string root = temp_dir("factor_vector");
  ASSERT_TRUE(testing::sample_lake_copy(root, 11).has_value());
  auto snap = lake_snapshot_load(root, "", 1'767'225'600'000'000'000);
  ASSERT_TRUE(snap);
  ASSERT_TRUE(snap->book);
  EXPECT_EQ(snap->book->factor_results.size(), 17u);
  MacroTabState s;
  // The book leaves the snapshot first and the rest follows. The other way round, the book would
  // be taken from a snapshot that has already been moved.
  s.book = std::move(snap->book);
  s.snapshot = std::move(*snap);
  s.page = MacroPage::Data;
  std::string d = page_dump(s);
  EXPECT_NE(d.find("Factor vector (17 declared)"), std::string::npos);
  // A closed section paints its title and none of its rows, so the label's absence shows that it
  // is folded.
  EXPECT_EQ(d.find(" VIX close\n"), std::string::npos);  // closed at first
  // The id is "block:" followed by the section's key in blocks_open, here factor_vector:0. The
  // click turns the section over, and the next dump has its rows.
  EXPECT_TRUE(macro_view_click(s, "block:factor_vector:0"));
  d = page_dump(s);
  EXPECT_NE(d.find(" VIX close\n"), std::string::npos);
  EXPECT_NE(d.find(" Treasury cash (TGA)\n"), std::string::npos);
  std::filesystem::remove_all(root);
}

// The two folding sections at the foot of the Data page are the toolkit's collapsing
// header in its own size and face (the page's button text), with nothing painted in
// their place; the factor vector starts closed, the wall open.
TEST(DataPage, FactorVectorAndSeriesWallFoldUnderTheToolkitsHeader) {
  MacroTabState s;
  s.page = MacroPage::Data;
  s.snapshot = LakeSnapshot{};
  s.book = macro::FactorBook{};
  // Three declared factors without names or results are enough, since the title counts the
  // declarations.
  s.book->factor_specs.resize(3);
  s.wall = {WallRow{"VIX", "cboe VIX", {1, 2, 3}, 1, 3}};
  s.wall_limit = 1;
  MacroPainter p;
  // The button metrics are set before painting, because the headers take their text size and
  // height from the painter. The values 14 and 22 are looked for again below.
  p.button_pt = 14;
  p.button_height = 22;
  macro_page_body(p, s, 900, kPal);
  const struct {
    std::string title, id;
    bool open;
  } cases[] = {{"Factor vector (3 declared)", "block:factor_vector:0", false},
               {"Series wall (1 loaded)", "block:series_wall:0", true}};
  for (const auto& c : cases) {
    const auto h = std::find_if(p.hits.begin(), p.hits.end(), [&](const HitArea& a) { return a.id == c.id; });
    ASSERT_NE(h, p.hits.end()) << c.title;
    EXPECT_EQ(h->control, HitControl::CollapsingHeader) << c.title;
    EXPECT_EQ(h->button, c.title);
    EXPECT_EQ(h->on, c.open) << c.title;
    EXPECT_EQ(h->text_pt, 14.0f) << c.title;
    EXPECT_EQ(h->text_font, FontFamily::Proportional) << c.title;
    EXPECT_FLOAT_EQ(h->rect[0], 12) << c.title;
    // The page keeps a margin of 12 points on each side, so a header starts at 12 and is 900 - 24
    // = 876 points wide.
    EXPECT_FLOAT_EQ(h->rect[2], 900 - 24) << c.title;
    EXPECT_FLOAT_EQ(h->rect[3], 22) << c.title;
    // The toolkit draws the title from the hit area. A painted copy of the same text would show it
    // twice.
    for (const PaintOp& o : p.ops) EXPECT_NE(o.text, c.title) << "nothing painted in its place";
  }
  EXPECT_NE(std::find_if(p.ops.begin(), p.ops.end(), [](const PaintOp& o) { return o.text == "Series drawn"; }),
            p.ops.end())
      << "the wall's body is under its open header";
}

// Each factor row runs left to right: the name, 8 points, then the value; a factor
// without a value gives its reason in yellow in the light colours too.
TEST(DataPage, FactorRowsFollowTheirNameAndTheReasonIsYellow) {
  MacroTabState s;
  s.page = MacroPage::Data;
  s.snapshot = LakeSnapshot{};
  s.book = macro::FactorBook{};
  macro::FactorOutcome with;
  with.label = "VIX close";
  macro::FactorChange c;
  // Shown with a sign and four decimals, so 0.12345 becomes "+0.1235", which is what the search
  // below looks for.
  c.change = 0.12345;
  with.result = c;
  macro::FactorOutcome without;
  without.label = "Brent";
  // A factor's result is either a change or a text that says why there is none.
  without.result = std::string("no rows for eia:BRENT");
  s.book->factor_results = {with, without};
  // The section is closed by default. It is opened straight in the state, without a click, so that
  // its rows are painted.
  s.blocks_open["factor_vector:0"] = true;
  MacroPainter p;
  const MacroPalette light = macro_palette({rgba(245, 245, 245), rgba(20, 20, 20), rgba(110, 110, 110), false});
  macro_tab_paint(p, s, 900, light);
  std::optional<float> name_x, value_x, reason_x;
  std::optional<Rgba> reason_colour;
  for (const PaintOp& o : p.ops) {
    if (o.kind != PaintKind::Text) continue;
    if (o.text == "VIX close") name_x = o.rect[0];
    if (o.text.starts_with("+0.1235 ")) value_x = o.rect[0];
    if (o.text == "no rows for eia:BRENT") reason_x = o.rect[0], reason_colour = o.colour;
  }
  ASSERT_TRUE(name_x && value_x && reason_x);
  // The value has no fixed column: its place follows from the measured width of its own name in
  // the strong face, so a longer name pushes its value further right.
  EXPECT_FLOAT_EQ(*value_x, *name_x + macro_fixed_measure("VIX close", 14.5f, FontFamily::Strong) + 8);
  EXPECT_FLOAT_EQ(*reason_x, *name_x + macro_fixed_measure("Brent", 14.5f, FontFamily::Strong) + 8);
  EXPECT_EQ(*reason_colour, rgba(255, 255, 0));
  // The rows stand the page's 6 points apart, each the toolkit's interactive height (20)
  // or its wrapped reason's, whichever is taller.
  auto top_of = [](const MacroPainter& q, std::string_view t) {
    for (const PaintOp& o : q.ops)
      if (o.kind == PaintKind::Text && o.text == t) return o.rect[1];
    return -1.0f;
  };
  EXPECT_FLOAT_EQ(top_of(p, "Brent"), top_of(p, "VIX close") + 20 + 6);
  s.book->factor_results = {without, with};
  // The two replacements put spaces at positions 100 and 200, which leaves runs of 100, 99 and 199
  // letters. The text is far wider than the page, so it must wrap, and its row grows past the
  // usual 20 points.
  s.book->factor_results[0].result = std::string(400, 'x').replace(100, 1, " ").replace(200, 1, " ");
  MacroPainter q;
  macro_tab_paint(q, s, 900, light);
  float reason_bottom = 0;
  // Takes the lowest bottom edge among the yellow texts. The reason is the yellow text on this
  // page, so that is where its last wrapped line ends.
  for (const PaintOp& o : q.ops)
    if (o.kind == PaintKind::Text && o.colour == rgba(255, 255, 0))
      reason_bottom = std::max(reason_bottom, o.rect[1] + macro_line_height(14.5f));
  EXPECT_GT(reason_bottom, top_of(q, "Brent") + 20) << "the reason takes several rows";
  EXPECT_FLOAT_EQ(top_of(q, "VIX close"), reason_bottom + 6) << "the next row starts under the wrapped reason";
}

}  // namespace
}  // namespace qx::macro_ui

namespace qx::macro_ui {
namespace {

// Makes one observation at a whole number of weeks after 1970. The start is counted in
// nanoseconds, and week is 64 bits wide, so the product does not overflow for the few hundred
// weeks used here. The origin is left unset for the caller to fill in.
macro::MacroObservation cot_row(const std::string& key, int64_t week, double v) {
  macro::MacroObservation o;
  o.series_key = std::make_shared<const std::string>(key);
  o.period_start = week * 7 * 86'400'000'000'000;
  o.value = v;
  return o;
}

TEST(SeriesWall, RowsFromTheBookAndPositioning) {
  const MacroCatalogue cat = macro_catalogue_build();
  macro::FactorBook book = macro::factor_book_new(cat.series, cat.sectors, cat.benchmark, 0, 0);
  std::vector<macro::MacroObservation> vix, spy;
  // Each seventh value, from index 0 on, is not a number. The last row, index 299, is finite
  // because 299 leaves 5 when divided by 7, and it holds 10 + 299 = 309.
  for (int i = 0; i < 300; ++i) vix.push_back(cot_row("VIX_CLOSE|lin|D", i, i % 7 == 0 ? std::nan("") : 10 + i));
  auto from = [](const char* src) {
    auto o = std::make_shared<macro::ObservationOrigin>();
    o->source = src;
    return macro::SharedOrigin(o);
  };
  // The rows carry the source that the catalogue lists for the series, cboe here and yahoo for SPY
  // below.
  for (auto& r : vix) r.origin = from("cboe");
  for (int i = 0; i < 1; ++i) spy.push_back(cot_row("SPY|lin|D|CLOSE|split|USD", i, 400));  // one value: no row
  for (auto& r : spy) r.origin = from("yahoo");
  macro::factor_book_append(book, vix);
  macro::factor_book_append(book, spy);
  std::vector<macro::MacroObservation> cftc;
  auto series = [&](const std::string& key, int weeks) {
    // Rows are added with the newest week first, so the ascending order seen in the finished wall
    // row has to come from the build and not from the input.
    for (int w = weeks - 1; w >= 0; --w) cftc.push_back(cot_row(key, w, 1000 + w));
  };
  // Thirty weekly rows are enough for a tile, and the 29 of the BRENT series two lines down are
  // not.
  series("M_Money_Positions_Long|lin|W|GOLD|x", 30);
  series("Open_Interest|lin|W|CRUDE|x", 40);
  series("Open_Interest|lin|W|BRENT|x", 29);      // too short
  series("Open_Interest_All|lin|W|CRUDE|x", 40);  // not a field: ignored
  series("Open_Interest|lin|W", 31);              // three parts: "?"
  const std::vector<WallRow> wall = series_wall_build(book, cftc);
  // One market series and three positioning series are left. SPY has a single value, BRENT is too
  // short and Open_Interest_All is not a known field.
  ASSERT_EQ(wall.size(), 4u);
  EXPECT_EQ(wall[0].name, "VIX close");
  EXPECT_EQ(wall[0].subtitle, "cboe VIX_CLOSE|lin|D (index points)");
  // the last 104 of 300 rows, their finite values only
  size_t finite = 0;
  // Of the 104 indices from 196 to 299, the 15 multiples of seven from 196 to 294 are dropped,
  // which leaves 89. The cut to the last 104 rows comes first and the gaps are removed after it,
  // so a tile can hold fewer than 104 values.
  for (int i = 196; i < 300; ++i) finite += i % 7 != 0;
  EXPECT_EQ(wall[0].values.size(), finite);
  EXPECT_EQ(wall[0].values.back(), 309.0f);
  EXPECT_EQ(wall[0].max, 309.0f);
  // Open_Interest groups first, in key byte order (a key before its extensions); then
  // the money managers
  EXPECT_EQ(wall[1].name, "? OI");
  EXPECT_EQ(wall[2].name, "CRUDE OI");
  EXPECT_EQ(wall[2].subtitle, "cftc Open_Interest|lin|W|CRUDE|x (contracts, weekly)");
  EXPECT_EQ(wall[2].values.front(), 1000.0f);  // sorted by period start
  EXPECT_EQ(wall[3].name, "GOLD MM long");
  // One finite value out of two gives no row, since a line needs at least two points.
  EXPECT_FALSE(wall_row_finish("a", "b", std::vector<float>{1.0f, std::nanf("")}));
}

TEST(SeriesWall, TilesLimitAndWidth) {
  std::vector<WallRow> items;
  for (int i = 0; i < 10; ++i) items.push_back({"T" + std::to_string(i), "d", {1, float(2 + i)}, 1, float(2 + i)});
  items[1].values = {5};  // a single value: label and hover, no line
  MacroPainter p;
  // A width of 200 holds three columns of 66 points. The limit of 4 takes the first four of the
  // ten rows, which fill two rows of tiles 38 points high, so the wall is 76 high.
  const float h = series_wall_draw(p, 0, 0, 200, items, 4, kPal);
  EXPECT_EQ(h, 76.0f);  // 3 columns, 2 rows
  ASSERT_EQ(p.hits.size(), 4u);
  // The fourth tile begins the second row: left edge 0, top edge 38.
  EXPECT_EQ(p.hits[3].rect, (std::array<float, 4>{0, 38, 66, 38}));
  EXPECT_EQ(macro_hit_at(p, 140, 50), nullptr);  // the empty sixth cell
  // The 2 points right of the third column belong to no tile: the pointer there names none,
  // not the first tile of the next row.
  EXPECT_EQ(macro_hit_at(p, 199, 10), nullptr);
  // The third column covers 132 to 198, so 197 still lies in it, while 199 lies in the strip left
  // over by 200 - 3 * 66.
  ASSERT_NE(macro_hit_at(p, 197, 10), nullptr);
  EXPECT_EQ(macro_hit_at(p, 197, 10)->id, "wall:2");
  EXPECT_EQ(p.hits[0].tooltip, "T0\nd\nfirst 1.0000, last 2.0000, 2 points, low 1.0000, high 2.0000");
  // The low and high come from the row's stored range and not from its values. That is why they
  // read 1 and 3 although the single value is 5.
  EXPECT_EQ(p.hits[1].tooltip, "T1\nd\nfirst 5.0000, last 5.0000, 1 point, low 1.0000, high 3.0000");
  size_t lines = 0;
  for (const PaintOp& o : p.ops) lines += o.kind == PaintKind::Line;
  // Four tiles are drawn and the second has a single value, so there is one line fewer than there
  // are tiles.
  EXPECT_EQ(lines, 3u);
  const std::string d = macro_paint_dump(p);
  // The line keeps 3 points from both sides of the 66-point tile. The row's lowest value lies at
  // height 24 and its highest at 4, so a rise from 1 to 2 runs upwards on the screen.
  EXPECT_NE(d.find("line 3,24 to 63,4 n2 w1 #5abe82ff"), std::string::npos) << d;
  // Each label sits with its bottom-left corner at (tile left + 3, tile bottom - 4).
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text && o.text == "T3") {
      EXPECT_EQ(o.rect[0], 3);
      // The tile's bottom is at 76. Four points up is 72, where the label ends, and its 12-point
      // line then starts at 60.
      EXPECT_EQ(o.rect[1], 38 + 38 - 4 - 12);  // a 9-point text's line is 12 points high
    }
  MacroPainter narrow;
  // A width below one tile still gets one column, so the two tiles stand one under the other: 2 *
  // 38 = 76.
  EXPECT_EQ(series_wall_draw(narrow, 0, 0, 65, items, 2, kPal), 76.0f);  // one column of 66
  MacroPainter none;
  // With a limit of 0 the wall takes no height and paints nothing, so the page leaves no gap for
  // it.
  EXPECT_EQ(series_wall_draw(none, 0, 0, 200, items, 0, kPal), 0.0f);
  EXPECT_TRUE(none.ops.empty());
}

// The Data page's wall section: the header's note is a weak label at the body size.
TEST(SeriesWall, TheHeaderNoteIsAWeakLabel) {
  // No snapshot is set: the wall is painted from the state's own rows, whether or not a lake is
  // loaded.
  MacroTabState s;
  s.page = MacroPage::Data;
  s.wall = {{"A", "d", {1, 2}, 1, 2}};
  s.wall_limit = 1;
  MacroPainter p;
  macro_tab_paint(p, s, 900, kPal);
  const PaintOp* note = nullptr;
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text && o.text == kWallNote) note = &o;
  ASSERT_NE(note, nullptr) << macro_paint_dump(p);
  EXPECT_EQ(note->size, 14.5f);
  EXPECT_EQ(note->colour, kPal.weak_text);
}

// The header row and the tiles are two items one under the other: the page's 6 between
// them; a note that does not fit beside the slider goes onto the row's next line, 6 under.
TEST(SeriesWall, TheHeaderRowStandsSixOverTheTilesAndItsWrappedLine) {
  // A wide and a narrow page, meant to reach both layouts. The test does not fix which width gives
  // which, and goes by where the note was painted.
  for (const float width : {1400.0f, 520.0f}) {
    SCOPED_TRACE(width);
    MacroTabState s;
    s.page = MacroPage::Data;
    s.wall = {{"A", "d", {1, 2}, 1, 2}};
    s.wall_limit = 1;
    MacroPainter p;
    macro_tab_paint(p, s, width, kPal);
    const HitArea* slot = nullptr;
    const HitArea* tile = nullptr;
    for (const HitArea& h : p.hits) {
      if (h.id == kWallLimitField) slot = &h;
      if (h.id == "wall:0") tile = &h;
    }
    ASSERT_TRUE(slot && tile) << macro_paint_dump(p);
    const PaintOp* note = nullptr;
    for (const PaintOp& o : p.ops)
      if (o.kind == PaintKind::Text && o.text.starts_with("tracked market series first")) note = &o;
    ASSERT_NE(note, nullptr);
    const float row_bottom = slot->rect[1] + slot->rect[3];
    // A note whose top lies above the slider's bottom edge shares its line. Otherwise the row has
    // wrapped and the tiles start lower.
    if (note->rect[1] < row_bottom) {  // beside the slider
      EXPECT_FLOAT_EQ(tile->rect[1], row_bottom + 6);
    } else {
      EXPECT_FLOAT_EQ(note->rect[1], row_bottom + 6) << "the row's next line";
      float lines = 0;  // the note's wrapped lines, each a line of 14.5-pt text
      // Counts the weak texts between the note's top and the tile's top. These are the lines of
      // the wrapped note, and their number gives the height that the tile has to clear.
      for (const PaintOp& o : p.ops)
        if (o.kind == PaintKind::Text && o.colour == kPal.weak_text && o.rect[1] >= note->rect[1] &&
            o.rect[1] < tile->rect[1])
          ++lines;
      EXPECT_GE(lines, 2);
      EXPECT_FLOAT_EQ(tile->rect[1], note->rect[1] + lines * macro_line_height(14.5f) + 6);
    }
  }
}

TEST(SeriesWall, ALineOutsideItsBandStaysInsideTheWall) {
  // The first row's values, -50 and 80, lie far outside its stored range of 0 to 1, so its line
  // leaves its own tile by a wide margin.
  std::vector<WallRow> items{{"A", "d", {-50, 80}, 0, 1}, {"B", "d", {1, 2}, 1, 2}, {"C", "d", {1, 2}, 1, 2}};
  MacroPainter p;
  EXPECT_EQ(series_wall_draw(p, 5, 7, 140, items, 3, kPal), 76.0f);  // 2 columns, 2 rows
  ASSERT_FALSE(p.ops.empty());
  for (const PaintOp& o : p.ops) {
    ASSERT_TRUE(o.clip);
    // The clip is the rectangle of the whole wall and not of one tile: it starts at the given
    // corner 5, 7, has the full width of 140 and the returned height of 76. A line may cross a
    // neighbouring tile, but it does not reach the rest of the page.
    EXPECT_EQ(*o.clip, (std::array<float, 4>{5, 7, 140, 76}));
  }
}

}  // namespace
}  // namespace qx::macro_ui

#include "macro/ui/workers/provenance.hpp"

namespace qx::macro_ui {
namespace {

TEST(ProvenanceCard, TimestampsAndBothForms) {
  EXPECT_EQ(timestamp_text(0), "1970-01-01T00:00:00.000000000Z");
  // A negative time is rounded down to the whole second before it, so one nanosecond before 1970
  // shows 59 seconds and 999999999 nanoseconds and no negative fraction.
  EXPECT_EQ(timestamp_text(-1), "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(timestamp_text(1'700'000'000'123'456'789), "2023-11-14T22:13:20.123456789Z");

  macro::SeriesSummary s;
  s.source = "fred";
  s.rows = 42;
  auto origin = std::make_shared<macro::ObservationOrigin>();
  origin->source = "fred";
  origin->url = "https://example.test/a.csv";
  origin->checksum = "ab12";
  s.latest.origin = origin;
  s.latest.batch_id = 7;
  // The value 3 gives two remarks in the card, joined by a semicolon. With 0, set further down,
  // the line reads "none" and does not disappear.
  s.latest.quality = 3;
  s.latest.publication = 1;
  // No definition is set, so the unit line says that there is none, and the lines on the period
  // convention and the transform are missing. The whole text is compared, which pins the order of
  // the lines.
  const std::string bare = series_card_text(s, 0);
  EXPECT_EQ(
      bare,
      "Source: fred\nURL: https://example.test/a.csv\nChecksum: ab12\nBatch: 7\nUnit: unit not in a dictionary "
      "(unmigrated v1 series)\nPeriod: 1970-01-01T00:00:00.000000000Z to 1970-01-01T00:00:00.000000000Z\n"
      "Publication: 1970-01-01T00:00:00.000000000Z (first retrieved (conservative))\nVintage: "
      "1970-01-01T00:00:00.000000000Z\nRetrieved: 1970-01-01T00:00:00.000000000Z\nQuality: filled from close (no "
      "real range); inconsistent OHLC\nFormula: recorded value, no transformation\nAvailable sample: 42 "
      "observations\nReplay cutoff: 1970-01-01T00:00:00.000000000Z (recorded as-of; latest-vintage rows are shown "
      "only because the lake held them then)");
  // One row is worded in the singular. The line after it is part of the search, so a stray plural
  // would not pass.
  s.rows = 1;
  EXPECT_NE(series_card_text(s, 0).find("\nAvailable sample: 1 observation\nReplay cutoff"), std::string::npos);
  s.rows = 42;
  macro::SeriesDefinition d;
  d.unit = macro::SeriesUnit::Percent;
  d.revision = macro::RevisionPolicy::Vintaged;
  d.period_convention = "period start";
  // With a definition, the card names the unit and gains two lines between the unit and the
  // period. The definition's own defaults show there as transform lin and frequency D.
  s.definition = d;
  s.latest.quality = 0;
  const std::string full = series_card_text(s, 0);
  EXPECT_NE(full.find("Unit: percent\nPeriod convention: period start\nTransform lin, frequency D, revision policy "
                      "vintaged\nPeriod: "),
            std::string::npos)
      << full;
  EXPECT_NE(full.find("Quality: none\n"), std::string::npos);
}

}  // namespace
}  // namespace qx::macro_ui
