// What the replay window and the import window's review page say: the entry table,
// the day drop-down, the notes' colours, the column roles and their drop-downs, the
// trial-read line, what a file will drive and the first rows' tags.
#include <gtest/gtest.h>

#include "app/replay/replay_windows.hpp"
#include "app/replay/review_text.hpp"

namespace qx::app {
namespace {

using import::CsvFileKind;

// Each day's first two numbers come from its date, so sums can be worked out by hand: 20240105
// gives 100 + 5 = 105 events and 10 + 5 = 15 trades. The venue keeps its default, which the
// captions below show as an imported file.
ReplayEntry entry_with_days(std::vector<uint32_t> days) {
  ReplayEntry e;
  e.symbol = "ETHTEST";
  for (uint32_t d : days) e.days.push_back({100 + d % 100, 10 + d % 10, 0, 0, d});
  return e;
}

TEST(ReplayList, EntryCells) {
  const ReplayEntry one = entry_with_days({20240105});
  const ReplayEntry four = entry_with_days({20240102, 20240103, 20240104, 20240105});
  EXPECT_EQ(replay_days_text(one), "2024-01-05");
  EXPECT_EQ(replay_days_text(four), "2024-01-02 to 2024-01-05 (4)");
  EXPECT_EQ(replay_entry_events(four), 102u + 103 + 104 + 105);
  EXPECT_EQ(replay_entry_trades(four), 12u + 13 + 14 + 15);
  EXPECT_EQ(replay_source_text(core::VenueCode::Databento), "Databento");
  EXPECT_EQ(replay_source_text(core::VenueCode::Imported), "Imported file");
  ReplayEntry db = one;
  db.venue = core::VenueCode::Databento;
  EXPECT_EQ(replay_entry_caption(db), "ETHTEST (Databento)");
  EXPECT_EQ(replay_entry_caption(one), "ETHTEST (imported file)");
}

TEST(ReplayList, NotesInTheWarningColour) {
  struct Case {
    const char* note;
    bool warns;
  };
  // The pairs fix where and how a word counts. ESTIMATED warns in the middle of a note, but not in
  // lower case; "No book" warns at the start, even as part of "No bookkeeping", and not further in
  // or in lower case.
  const Case cases[] = {{"Side is ESTIMATED (tick rule)", true},
                        {"Prints are SYNTHETIC from bars.", true},
                        {"No bookkeeping", true},
                        {"no book", false},
                        {"There is No book here", false},
                        {"estimated", false},
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(replay_note_warns(c.note), c.warns) << c.note;
}

TEST(ReplayList, DayDropDown) {
  const ReplayEntry none = entry_with_days({});
  const ReplayEntry one = entry_with_days({20240105});
  const ReplayEntry three = entry_with_days({20240102, 20240103, 20240104});
  struct Case {
    const ReplayEntry* e;
    uint64_t day_index;
    const char* closed;
    uint64_t play_day;
  };
  // Day indexes count from 1, and 0 stands for all days. A one-day entry gives day 1 for 0 and 7
  // alike. With three days, index 5 matches no day: the closed text falls back to "All 3 days",
  // while replay_play_day hands the 5 on unchanged.
  const Case cases[] = {{&one, 0, "2024-01-05", 1},   {&one, 7, "2024-01-05", 1},   {&three, 0, "All 3 days", 0},
                        {&three, 5, "All 3 days", 5}, {&three, 2, "2024-01-03", 2}, {&three, 3, "2024-01-04", 3},
                        {&none, 0, "All 0 days", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(replay_day_closed_text(*c.e, c.day_index), c.closed) << c.day_index;
    EXPECT_EQ(replay_play_day(*c.e, c.day_index), c.play_day) << c.day_index;
  }
  using Items = std::vector<std::pair<uint64_t, std::string>>;
  // The "All" item needs more than one day: no days give no items, and one day gives just item 1.
  EXPECT_EQ(replay_day_items(none), Items{});
  EXPECT_EQ(replay_day_items(one), (Items{{1, "2024-01-05"}}));
  EXPECT_EQ(replay_day_items(three),
            (Items{{0, "All 3 days"}, {1, "2024-01-02"}, {2, "2024-01-03"}, {3, "2024-01-04"}}));
}

// "▶ Play": the clamped entry, day 1 for a one-day entry, the clamped speed.
TEST(ReplayList, PlayRequest) {
  ReplayBlock b;
  EXPECT_FALSE(replay_play_request(b)) << "nothing listed";
  b.entries = {entry_with_days({20240102, 20240103, 20240104}), entry_with_days({20240105})};
  b.entry_index = 9;  // past the list: the last entry
  // Entry 9 becomes the last one, which has a single day, so day 3 turns into day 1. Speed 9 is
  // past its list too and becomes 7, the place of "Max".
  b.day_index = 3;
  b.speed_index = 9;
  b.start_text = "14:30";
  auto r = replay_play_request(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entry, 1u);
  EXPECT_EQ(r->day, 1u);
  EXPECT_EQ(r->speed, 7u);
  EXPECT_EQ(r->start_text, "14:30");
  EXPECT_EQ(replay_speed(r->speed).label, std::string("Max"));
  b.entry_index = 0;
  r = replay_play_request(b);
  EXPECT_EQ(r->entry, 0u);
  EXPECT_EQ(r->day, 3u);
}

TEST(ImportColumns, RoleRowsByKind) {
  struct Case {
    CsvFileKind kind;
    std::vector<std::string> labels;
  };
  // The order of the rows counts as well as their labels, since tests below pick rows by position:
  // for trades, 1 is Price and 3 is Side.
  const Case cases[] = {
      {CsvFileKind::Trades, {"Time", "Price", "Size", "Side (optional)", "Trade id (optional)"}},
      {CsvFileKind::Quotes, {"Time", "Bid price", "Bid size", "Ask price", "Ask size"}},
      {CsvFileKind::Depth, {"Time", "Side", "Price", "Size", "Action (optional)"}},
      {CsvFileKind::Bars, {"Time (bar open)", "Open", "High", "Low", "Close", "Volume"}},
      {CsvFileKind::TradesWithTopOfBook,
       {"Time", "Event time (optional)", "Price", "Size", "Side", "Action (optional)", "Bid price", "Bid size",
        "Ask price", "Ask size"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const ImportRoleRow& r : import_role_rows(c.kind)) got.emplace_back(r.label);
    EXPECT_EQ(got, c.labels) << int(c.kind);
  }
  // Each row writes its own field: the bars' rows choose open .. volume.
  import::CsvImportPlan p;
  // Numbers the columns in row order through each row's member pointer, so a row tied to the wrong
  // field shows up as a wrong number: Close is the fifth row and must get 4. No bars row may touch
  // price, which stays empty.
  uint64_t col = 0;
  for (const ImportRoleRow& r : import_role_rows(CsvFileKind::Bars)) p.*r.field = col++;
  EXPECT_EQ(p.time, 0u);
  EXPECT_EQ(p.open, 1u);
  EXPECT_EQ(p.close, 4u);
  EXPECT_EQ(p.volume, 5u);
  EXPECT_FALSE(p.price);
  const auto trades = import_role_rows(CsvFileKind::Trades);
  EXPECT_STREQ(trades[3].help, "Buy or sell. Without it the buy/sell split is ESTIMATED by the tick rule.");
  // EXPECT_STREQ tells a null pointer from "", so a row without help must hold an empty string.
  EXPECT_STREQ(import_role_rows(CsvFileKind::Bars)[1].help, "");
}

// A choice that leaves the column as it was reads nothing again; any other does.
TEST(ImportColumns, OnlyAChangedColumnReadsTheFileAgain) {
  import::CsvImportPlan p;
  p.price = 1;
  const auto rows = import_role_rows(CsvFileKind::Trades);
  const ImportRoleRow& price = rows[1];
  const ImportRoleRow& side = rows[3];
  struct Case {
    const ImportRoleRow* row;
    import::ColumnIndex choice;
    bool changed;
  };
  // The cases share one plan and run in order, each starting from what the one before left: price
  // goes from 1 to 1, 2 and none, side from none to none, 0 and 0. Reordering them can change the
  // expected answers. Column 0 is a real choice, distinct from no column.
  const Case cases[] = {{&side, std::nullopt, false},  // "(none)" for a field already absent
                        {&price, 1, false},            // the column it already has
                        {&price, 2, true},
                        {&price, std::nullopt, true},
                        {&side, 0, true},
                        {&side, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(import_set_column(p, *c.row, c.choice), c.changed) << c.row->label;
  EXPECT_FALSE(p.price);
  EXPECT_EQ(p.side, 0u);
}

TEST(ImportColumns, ColumnDropDownTexts) {
  const std::vector<std::string> header = {"ts", "px", "qty", "side", "id"};
  EXPECT_EQ(import_column_text(std::nullopt, header), "(none)");
  EXPECT_EQ(import_column_text(1, header), "px");
  // Indexes count from 0 and the texts from 1. An index past the five header names falls back to
  // its number: 5 is the first such index and reads "column 6".
  EXPECT_EQ(import_column_text(7, header), "column 8");
  EXPECT_EQ(import_column_text(5, header), "column 6");
  EXPECT_EQ(import_column_item(0, "ts"), "1: ts");
  EXPECT_EQ(import_column_item(4, "id"), "5: id");
}

TEST(ImportColumns, TrialReadLine) {
  struct Case {
    uint64_t examined, refused;
    bool complete;
    int64_t first, last;
    const char* want;
  };
  // Times are nanoseconds since 1970 and are cut, not rounded, to milliseconds: a fraction of
  // .999999999 shows as .999, and 1 ns as .000. A first time of 0 leaves the range out, even with
  // a last time of 5 as in the second case.
  const Case cases[] = {
      {0, 0, true, 0, 0, "Looked at 0 rows (the whole file): 0 could not be read. "},
      {200000, 12, false, 0, 5, "Looked at 200000 rows of the file: 12 could not be read. "},
      {600, 1, true, 1'700'000'000'123'456'789LL, 1'700'000'059'999'999'999LL,
       "Looked at 600 rows (the whole file): 1 could not be read. Data from 2023-11-14 22:13:20.123 to "
       "2023-11-14 22:14:19.999 UTC."},
      {3, 0, true, 1, 1'000'000,
       "Looked at 3 rows (the whole file): 0 could not be read. Data from "
       "1970-01-01 00:00:00.000 to 1970-01-01 00:00:00.001 UTC."},
  };
  for (const Case& c : cases) {
    import::CsvScanSummary s;
    s.rows_examined = c.examined;
    s.rows_refused = c.refused;
    s.complete = c.complete;
    s.first_time = c.first;
    s.last_time = c.last;
    EXPECT_EQ(import_trial_read_line(s), c.want);
  }
  EXPECT_EQ(format_utc_millis(1'700'000'000'123'456'789LL), "2023-11-14 22:13:20.123");
  import::CsvScanSummary s;
  for (uint64_t i = 1; i <= 5; ++i) s.first_errors.push_back({i * 10, "price \"x\" is not a number"});
  const auto lines = import_unreadable_lines(s);
  ASSERT_EQ(lines.size(), 3u) << "at most three";
  EXPECT_EQ(lines[0], "line 10: price \"x\" is not a number");
  EXPECT_EQ(lines[2], "line 30: price \"x\" is not a number");
}

// Cuts the drive rows down to status word and panel, in order, so the cases compare as plain
// pairs. The longer detail text is dropped here and checked on its own at the end of the test
// below.
std::vector<std::pair<std::string, std::string>> drive(const import::CsvImportPlan& p,
                                                       const import::CsvScanSummary& s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ImportDriveRow& r : import_drive_rows(p, s))
    out.emplace_back(std::string(import_drive_word(r.status)), r.panel);
  return out;
}

TEST(ImportColumns, WhatTheFileWillDrive) {
  using Rows = std::vector<std::pair<std::string, std::string>>;
  const std::string delta = "Delta, cumulative delta, volume by price, footprint";
  const std::string dom = "DOM (book column in the chart)";
  import::CsvImportPlan p;
  import::CsvScanSummary s;
  struct Case {
    CsvFileKind kind;
    bool side;
    uint64_t with, without;
    bool quotes;
    Rows want;
  };
  const Rows estimated = {{"Yes", "Candles on any bar type, volume"},
                          {"ESTIMATED", delta},
                          {"ESTIMATED", "Tape (trades)"},
                          {"Not available", dom}};
  const Rows tagged = {
      {"Yes", "Candles on any bar type, volume"}, {"Yes", delta}, {"Yes", "Tape (trades)"}, {"Not available", dom}};
  Rows top = tagged;
  top.back() = {"Yes", dom};
  // Prints count as tagged when the plan has a side column and those with a side are at least as
  // many as those without: 500 against 500 passes, 400 against 600 does not. The first case has
  // 600 with a side but no side column, so it stays estimated. With top of book, the DOM row says
  // Yes only in the case that also sets a quote column.
  const Case cases[] = {
      {CsvFileKind::Trades, false, 600, 0, false, estimated},
      {CsvFileKind::Trades, true, 600, 400, false, tagged},
      {CsvFileKind::Trades, true, 400, 600, false, estimated},
      {CsvFileKind::Trades, true, 500, 500, true, tagged},  // a trades plan has no book whatever its columns
      {CsvFileKind::TradesWithTopOfBook, true, 10, 0, false, tagged},
      {CsvFileKind::TradesWithTopOfBook, true, 10, 0, true, top},
      {CsvFileKind::Quotes,
       false,
       0,
       0,
       true,
       {{"Yes", dom}, {"Not available", "Candles, volume, delta, footprint, tape"}}},
      {CsvFileKind::Depth,
       true,
       0,
       0,
       false,
       {{"Yes", dom}, {"Not available", "Candles, volume, delta, footprint, tape"}}},
      {CsvFileKind::Bars,
       false,
       0,
       0,
       false,
       {{"Yes", "Candles and volume"},
        {"SYNTHETIC", "Delta, cumulative delta, volume by price, footprint, tape"},
        {"Not available", dom},
        {"SYNTHETIC", "Other bar types (tick, volume, range, Renko)"}}},
  };
  for (const Case& c : cases) {
    // A fresh plan for each case keeps a side or ask column from leaking into the next; s needs no
    // reset because both counts are overwritten.
    p = {};
    p.kind = c.kind;
    if (c.side) p.side = 3;
    if (c.quotes) p.ask_price = 5;
    s.trades_with_side = c.with;
    s.trades_without_side = c.without;
    EXPECT_EQ(drive(p, s), c.want) << int(c.kind) << " " << c.with << "/" << c.without;
  }
  p = {};
  // The empty plan has no side column, so row 1, the delta panels, carries the explanation of the
  // estimate.
  const auto rows = import_drive_rows(p, s);
  EXPECT_STREQ(rows[1].detail,
               "ESTIMATED (tick rule), not exchange-tagged: the file has no usable side column, so each print is "
               "called a buy when its price rose and a sell when it fell.");
}

TEST(ImportColumns, FirstRowsTags) {
  import::CsvImportPlan p;
  p.time = 0;
  // Price and close share column 2, volume and event time column 4, so one column can carry
  // several tags. Their order is not that of assignment: volume is set first here, but event time
  // is listed first.
  p.price = 2;
  p.close = 2;
  p.sequence = 3;  // has no tag
  p.volume = 4;
  p.event_time = 4;
  EXPECT_EQ(import_column_tags(p, 0), "time");
  EXPECT_EQ(import_column_tags(p, 1), "(not used)");
  EXPECT_EQ(import_column_tags(p, 2), "price, close");
  EXPECT_EQ(import_column_tags(p, 3), "(not used)");
  EXPECT_EQ(import_column_tags(p, 4), "event time, volume");
}

}  // namespace
}  // namespace qx::app
