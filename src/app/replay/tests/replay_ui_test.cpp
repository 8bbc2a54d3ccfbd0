// The replay and import windows' logic: start-time and ladder arithmetic, the
// chosen days and label, sample files, and an import session driven from sniffing
// to its outcome on real worker threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/replay/import_flow.hpp"
#include "app/replay/import_options.hpp"
#include "app/replay/replay_start.hpp"
#include "import/tests/test_files.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;
using import::test::TempDir;

// One minute in nanoseconds, the unit of the replay times below, so times of day can be written as
// minutes.
constexpr int64_t kMin = 60'000'000'000LL;
constexpr int64_t kDay20240105 = 1'704'412'800'000'000'000LL;  // 2024-01-05 00:00 UTC

TEST(ReplayStart, HhmmTexts) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // The expected value is the time since midnight in nanoseconds: 14:30 is 870 minutes. A leading
  // plus and a one-digit hour are accepted, while a missing colon, a missing minute part, hour 24
  // and minute 60 all give none.
  const Case cases[] = {{"14:30", (14 * 60 + 30) * kMin},
                        {" 9:05 ", (9 * 60 + 5) * kMin},
                        {"+9:05", (9 * 60 + 5) * kMin},
                        // White space of any kind around the text and each side.
                        {"\u00a014:30\u3000", (14 * 60 + 30) * kMin},
                        {"\v9\u2009:\u202f05\f", (9 * 60 + 5) * kMin},
                        {"9\u00a0:\u00a0", std::nullopt},
                        {"0:00", 0},
                        {"24:00", std::nullopt},
                        {"9:60", std::nullopt},
                        {"0930", std::nullopt},
                        {"9:", std::nullopt},
                        {"", std::nullopt},
                        {"-1:00", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_utc_hhmm(c.text), c.want) << c.text;
}

// What counts is the price measured in ticks: 60000 at 0.5 is 120,000 ticks and gives 5 per row,
// at 0.01 it is 6,000,000 and gives 200. A price of 0 still gives 1, since a row cannot hold zero
// ticks, and an absurd ratio of 1e21 ends at 100000.
TEST(ReplayStart, TicksPerRow) {
  EXPECT_EQ(replay_ticks_per_row(60000, 0.5), 5u);
  EXPECT_EQ(replay_ticks_per_row(100, 0.01), 1u);
  EXPECT_EQ(replay_ticks_per_row(0, 0.01), 1u);
  EXPECT_EQ(replay_ticks_per_row(60000, 0.01), 200u);
  EXPECT_EQ(replay_ticks_per_row(1e12, 1e-9), 100000u);
}

// Leaves the session unset, so the default start falls to the first event unless a test adds a
// session open.
ReplayEntry entry_of(std::vector<ReplayDay> days, std::string source = "") {
  ReplayEntry e;
  e.symbol = "ES";
  e.days = std::move(days);
  e.source = std::move(source);
  return e;
}

TEST(ReplayStart, StartsLabelsAndRefusals) {
  // Events run from 09:12 to 21:00; the cases below replace both ends with their own.
  const ReplayDay d1{10, 5, kDay20240105 + (9 * 60 + 12) * kMin, kDay20240105 + 21 * 60 * kMin, 20240105};
  struct Case {
    int64_t first, last;
    const char* text;
    int64_t want;
  };
  // Times are minutes since midnight. A typed 14:30 is kept inside the events, pulled back to
  // 12:00 when they end before it and moved up to 15:00 when they begin after it. An empty text
  // starts at the first event.
  const Case cases[] = {
      {9 * 60 + 12, 21 * 60, "14:30", 14 * 60 + 30},
      {9 * 60 + 12, 12 * 60, "14:30", 12 * 60},
      {15 * 60, 21 * 60, "14:30", 15 * 60},
      {9 * 60 + 12, 21 * 60, "", 9 * 60 + 12},
  };
  for (const Case& c : cases) {
    ReplayDay d = d1;
    d.first_ns = kDay20240105 + c.first * kMin;
    d.last_ns = kDay20240105 + c.last * kMin;
    const auto out = replay_start_plan({entry_of({d})}, 0, 0, c.text, 0);
    ASSERT_EQ(out.kind, ReplayStartKind::Start);
    EXPECT_EQ(out.request.start_ns, kDay20240105 + c.want * kMin) << c.text;
    // The end lies one nanosecond past the last event, so that event still falls before it.
    EXPECT_EQ(out.request.end_ns, d.last_ns + 1);
    EXPECT_EQ(out.request.label, "ES 2024-01-05");
  }
  // A session open inside the first day's events is the default start.
  ReplayEntry with_session = entry_of({d1});
  with_session.session = std::make_pair(kDay20240105 + (14 * 60 + 30) * kMin, kDay20240105 + 21 * 60 * kMin);
  EXPECT_EQ(replay_start_plan({with_session}, 0, 0, "", 0).request.start_ns, kDay20240105 + (14 * 60 + 30) * kMin);
  // A session opening at midnight lies before the first event at 09:12, so it is passed over and
  // the first event is the start.
  with_session.session->first = kDay20240105;
  EXPECT_EQ(replay_start_plan({with_session}, 0, 0, "", 0).request.start_ns, d1.first_ns);

  // Three days, 2 to 4 January, each with events from 01:00 to 02:00: for k = 0 the offset is -3
  // days from 5 January.
  std::vector<ReplayDay> three;
  for (uint32_t k = 0; k < 3; ++k) {
    ReplayDay d = d1;
    d.day = 20240102 + k;
    d.first_ns = kDay20240105 + (int64_t(k) - 3) * 1440 * kMin + 60 * kMin;
    d.last_ns = d.first_ns + 60 * kMin;
    three.push_back(d);
  }
  // Day 0 takes all three days, so the label spans them and names the source file. Speed 7 is the
  // last row of the table, the one without pacing.
  const auto all = replay_start_plan({entry_of(three, "es.csv")}, 0, 0, "", 7);
  EXPECT_EQ(all.request.label, "ES 2024-01-02 to 2024-01-04, from es.csv");
  EXPECT_EQ(all.request.speed_kind, ReplaySpeedKind::AsFastAsPossible);
  // Day 2 is the second day, hence three[1]. Speed 99 lies past the table and must not spoil the
  // plan.
  const auto second = replay_start_plan({entry_of(three)}, 0, 2, "", 99);
  EXPECT_EQ(second.request.label, "ES 2024-01-03");
  EXPECT_EQ(second.request.start_ns, three[1].first_ns);
  // A day past the last, an entry past the list and an entry without days each give Nothing, not a
  // toast.
  EXPECT_EQ(replay_start_plan({entry_of(three)}, 0, 4, "", 0).kind, ReplayStartKind::Nothing);
  EXPECT_EQ(replay_start_plan({entry_of(three)}, 1, 0, "", 0).kind, ReplayStartKind::Nothing);
  EXPECT_EQ(replay_start_plan({entry_of({})}, 0, 0, "", 0).kind, ReplayStartKind::Nothing);
  ReplayEntry long_name = entry_of({d1});
  long_name.symbol = std::string(32, 'A');
  const auto toast = replay_start_plan({long_name}, 0, 0, "", 0);
  EXPECT_EQ(toast.kind, ReplayStartKind::Toast);
  EXPECT_EQ(toast.toast, "That symbol name is too long to replay.");
  EXPECT_EQ(format_day_number(20240105), "2024-01-05");
  EXPECT_STREQ(replay_speed(3).label, "10x");
  EXPECT_STREQ(replay_speed(100).label, "Max");
}

// Polls until the predicate holds, for at most a generous deadline.
template <class F>
bool poll_until(ReplayImportState& state, F done) {
  // A steady clock keeps the limit right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Workers' answers reach the state only through this call, so it comes before the predicate:
    // an answer taken in this round is seen in the same round.
    import_poll(state);
    if (done()) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(Samples, FilesRowsAndFailures) {
  // Data rows expected for each sample kind, indexed by the kind.
  const uint32_t rows[6] = {4000, 4000, 4000, 3000, 240, 4000};
  for (import::SampleKind k = 0; k < 6; ++k) {
    TempDir dir;
    ReplayImportState state;
    // Writing a sample also opens the replay window, sets its note and starts an import session on
    // the new file, as the checks below show.
    replay_write_sample_files(state, dir.path(), k);
    const std::string path = dir.path() + "/replay/samples/" + sample_file_name(k);
    const std::string text = import::test::read_text(path);
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    // The file has one line more than its data rows. Kind 3 has further lines, so only a lower
    // bound is checked for it.
    if (k != 3) EXPECT_EQ(lines, rows[k] + 1u) << sample_kind_label(k);
    if (k == 3) EXPECT_GT(lines, 3000u + 21u);
    EXPECT_TRUE(state.replay.window_open);
    EXPECT_EQ(state.replay.sample_note, "Sample files are in " + dir.path() + "/replay/samples");
    ASSERT_TRUE(state.import);
    EXPECT_EQ(state.import->path, path);
    // Detection can leave the sniffing phase for Ready or for Failed; waiting for the change alone
    // lets a failure show at once in the next check instead of running into the deadline.
    ASSERT_TRUE(poll_until(state, [&] { return !std::holds_alternative<ImportSniffing>(state.import->phase); }));
    ASSERT_TRUE(std::holds_alternative<ImportReady>(state.import->phase)) << sample_kind_label(k);
    EXPECT_TRUE(import_plan_ready(*state.import->detection)) << sample_kind_label(k);
  }
  // Root may write despite the folder's mode, so the refusal can only be provoked as another user.
  // The write permission is given back at the end so that the folder can be removed.
  if (::geteuid() != 0) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0500);
    ReplayImportState state;
    replay_write_sample_files(state, dir.path(), 0);
    EXPECT_EQ(state.toasts, (std::vector<std::string>{"The sample folder could not be created."}));
    EXPECT_FALSE(state.replay.window_open);
    EXPECT_FALSE(state.import);
    ::chmod(dir.path().c_str(), 0700);
  }
}

// One state goes through every step in turn, and each step needs the phase the one before it left,
// so the blocks cannot be reordered. Each wait is there because a worker thread answers later,
// through import_poll.
TEST(ImportFlow, SniffReviewImportAndOneImportAtATime) {
  TempDir dir;
  ReplayImportState state;
  replay_write_sample_files(state, dir.path(), 0);
  // Still sniffing: "Import" does nothing.
  import_file_start(state, dir.path());
  ASSERT_TRUE(poll_until(state, [&] { return std::holds_alternative<ImportReady>(state.import->phase); }));

  // An edit the user made to the grid survives a re-scan; otherwise the grid follows it.
  state.import->detection->plan.tick_units = 7;
  // With the flag set, the re-scan must leave the 7 alone, though the sample's own grid has 1.
  state.import->grid_edited = true;
  import_rescan_start(state);
  // The receiver is emptied once the scan's answer has been applied, so its absence marks the end
  // of the re-scan.
  ASSERT_TRUE(poll_until(state, [&] { return !state.import->scan_rx.has_value(); }));
  EXPECT_EQ(state.import->detection->plan.tick_units, 7);
  // With the flag cleared, the next scan takes the grid back from 7 to 1, and the asset class
  // changed below returns to the detected one as well.
  state.import->grid_edited = false;
  state.import->detection->plan.asset_class = core::AssetClass::Future;
  import_rescan_start(state);
  ASSERT_TRUE(poll_until(state, [&] { return !state.import->scan_rx.has_value(); }));
  EXPECT_EQ(state.import->detection->plan.tick_units, 1);
  EXPECT_EQ(state.import->detection->plan.asset_class, core::AssetClass::CryptoSpot);

  import_file_start(state, dir.path());
  // The phase changes within import_file_start itself, before any poll. The pointer is only
  // compared with null, because a later poll replaces the alternative it points to.
  auto* running = std::get_if<ImportImporting>(&state.import->phase);
  ASSERT_NE(running, nullptr);
  ASSERT_TRUE(poll_until(state, [&] { return !std::holds_alternative<ImportImporting>(state.import->phase); }));
  auto* done = std::get_if<ImportDone>(&state.import->phase);
  ASSERT_NE(done, nullptr);
  // The sample has 4000 data rows, and each of them is written as a trade.
  EXPECT_EQ(done->report.trades_written, 4000u);
  EXPECT_TRUE(state.replay.list_refresh_requested);
  EXPECT_TRUE(fs::exists(dir.path() + "/replay/imported/SAMPLE_TRADES_WITH_SIDE/20260105/import.json"));

  // The import thread takes its name out just after it answered: wait for that first.
  ASSERT_TRUE(poll_until(state, [&] { return !import_running(state); }));
  replay_write_sample_files(state, dir.path(), 1);
  ASSERT_TRUE(poll_until(state, [&] { return std::holds_alternative<ImportReady>(state.import->phase); }));
  // As if an earlier import of this venue and name still ran: "Import" does nothing;
  // under another name the import starts beside it.
  const import::CsvImportPlan& plan = state.import->detection->plan;
  // Plants a name that no thread owns, so nothing will take it out until the test clears the list.
  state.running_imports->names.emplace_back(plan.venue, plan.symbol);
  EXPECT_TRUE(import_running_for(state, plan));
  import_file_start(state, dir.path());
  EXPECT_TRUE(std::holds_alternative<ImportReady>(state.import->phase));
  // The check goes by venue and name together, so a changed symbol alone is enough to let the
  // import start.
  state.import->detection->plan.symbol += "_2";
  EXPECT_FALSE(import_running_for(state, state.import->detection->plan));
  import_file_start(state, dir.path());
  EXPECT_TRUE(std::holds_alternative<ImportImporting>(state.import->phase));
  ASSERT_TRUE(poll_until(state, [&] { return !std::holds_alternative<ImportImporting>(state.import->phase); }));
  EXPECT_TRUE(std::holds_alternative<ImportDone>(state.import->phase));
  // Waits until the second import's thread has taken out its own name; the planted one is still
  // there and is cleared next.
  ASSERT_TRUE(poll_until(state, [&] { return !import_running_for(state, state.import->detection->plan); }));
  state.running_imports->names.clear();

  // Failures of detection end in Failed; closing the window cancels a running import.
  import_sniff_start(state, dir.path() + "/missing.csv");
  ASSERT_TRUE(poll_until(state, [&] { return !std::holds_alternative<ImportSniffing>(state.import->phase); }));
  auto* failed = std::get_if<ImportFailed>(&state.import->phase);
  ASSERT_NE(failed, nullptr);
  // Only the start of the message is compared, as what follows it is not fixed by this test.
  EXPECT_TRUE(failed->message.starts_with("cannot open the file: "));
  // The session has already failed here; closing drops it, and the state holds no import again.
  import_window_closed(state);
  EXPECT_FALSE(state.import);
}

TEST(ImportFlow, Readiness) {
  import::CsvDetection d;
  EXPECT_FALSE(import_plan_ready(d));
  // Column 0 is a real choice, not "none", but with no rows examined the plan is still not ready.
  d.plan.time = 0;
  EXPECT_FALSE(import_plan_ready(d));
  d.scan.rows_examined = 4;
  // All four rows refused means nothing could be imported; at three refused, the single readable
  // row is enough.
  d.scan.rows_refused = 4;
  EXPECT_FALSE(import_plan_ready(d));
  d.scan.rows_refused = 3;
  EXPECT_TRUE(import_plan_ready(d));
  // The time column is needed even when rows were read. The price and size columns stay unset
  // throughout and do not hold readiness back.
  d.plan.time.reset();
  EXPECT_FALSE(import_plan_ready(d));
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

// A worker answers once and ends: its answer is taken after its end, and a channel
// closed without an answer changes nothing (no failure text of its own).
TEST(ImportFlow, WorkersAreHeardWhenTheirAnswerArrives) {
  ReplayImportState state;
  {
    // The sender dies at the end of the block without sending, which closes the channel; the poll
    // after it must leave the phase at sniffing.
    auto [tx, rx] = import::one_shot_channel<import::DetectAnswer>();
    state.import.emplace(ImportSession{std::nullopt, std::nullopt, "/x.csv", ImportSniffing{std::move(rx)}, false});
  }
  import_poll(state);
  EXPECT_TRUE(std::holds_alternative<ImportSniffing>(state.import->phase));
  {
    auto [tx, rx] = import::one_shot_channel<import::DetectAnswer>();
    state.import->phase = ImportSniffing{std::move(rx)};
    // Here the answer is sent before the sender goes, so it has to outlive the sender until the
    // poll takes it. An empty detection still counts as an answer and leads to Ready.
    tx.send(import::CsvDetection{});
  }
  import_poll(state);
  ASSERT_TRUE(std::holds_alternative<ImportReady>(state.import->phase));
  ASSERT_TRUE(state.import->detection);

  {
    auto [tx, rx] = import::one_shot_channel<import::ImportAnswer>();
    state.import->phase = ImportImporting{std::move(rx), std::make_shared<import::ImportProgress>(), {}};
  }
  {
    // The scan's channel is closed unanswered next to the import's, so a single poll meets both:
    // neither the phase nor the receiver may change, and no new list is asked for.
    auto [tx, rx] = import::one_shot_channel<import::ScanAnswer>();
    state.import->scan_rx.emplace(std::move(rx));
  }
  import_poll(state);
  EXPECT_TRUE(std::holds_alternative<ImportImporting>(state.import->phase));
  EXPECT_TRUE(state.import->scan_rx);
  EXPECT_FALSE(state.replay.list_refresh_requested);

  {
    auto [tx, rx] = import::one_shot_channel<import::ScanAnswer>();
    state.import->scan_rx.emplace(std::move(rx));
    import::CsvScanSummary scan;
    // A recognisable count, to show below that this summary really landed in the detection.
    scan.rows_examined = 7;
    tx.send(scan);
  }
  {
    auto [tx, rx] = import::one_shot_channel<import::ImportAnswer>();
    state.import->phase = ImportImporting{std::move(rx), std::make_shared<import::ImportProgress>(), {}};
    // Both answers are waiting before one poll, which must take both: the import's ending must not
    // keep the scan's result from being stored. Even an empty report ends in Done and asks for the
    // list again.
    tx.send(import::ImportReport{});
  }
  import_poll(state);
  EXPECT_TRUE(std::holds_alternative<ImportDone>(state.import->phase));
  EXPECT_TRUE(state.replay.list_refresh_requested);
  EXPECT_FALSE(state.import->scan_rx);
  EXPECT_EQ(state.import->detection->scan.rows_examined, 7u);
}

// Which edits of the review page read the file again: the name and the trading hours
// never do, the price grid only marks itself as the user's, every reading option does.
TEST(ImportOptions, EditsReadTheFileAgainOnlyWhenRowsAreReadDifferently) {
  struct Case {
    ImportEditKind kind;
    bool rescan, grid;
  };
  // The first element names its type because the loop deduces the list's element type from it; the
  // bare braces after it then convert to that type.
  for (const Case c : {Case{ImportEditKind::Name, false, false},
                       {ImportEditKind::TradingHours, false, false},
                       {ImportEditKind::PriceGrid, false, true},
                       {ImportEditKind::TimeUnit, true, false},
                       {ImportEditKind::TimeZone, true, false},
                       {ImportEditKind::FileKind, true, false},
                       {ImportEditKind::PriceScale, true, false},
                       {ImportEditKind::SizeScale, true, false},
                       {ImportEditKind::SwapSides, true, false},
                       {ImportEditKind::BuyerIsMaker, true, false},
                       {ImportEditKind::SnapshotRows, true, false}}) {
    // Adds the kind's number to a failure message, as all cases share the same two checks.
    SCOPED_TRACE(int(c.kind));
    EXPECT_EQ(import_edit_effect(c.kind).rescan, c.rescan);
    EXPECT_EQ(import_edit_effect(c.kind).grid_edited, c.grid);
  }
  // Spaces and the exclamation mark are dropped while the hyphen stays and letters keep their
  // case; a longer name is cut to 24 characters.
  EXPECT_EQ(import_clean_symbol("btc usd-2024!"), "btcusd-2024");
  EXPECT_EQ(import_clean_symbol(std::string(30, 'a')), std::string(24, 'a'));
  EXPECT_EQ(scale_label(-5), "times 10^-5");
  EXPECT_EQ(scale_label(3), "times 10^3");
  // The exponent -9 has a wording of its own instead of the "times 10^n" form.
  EXPECT_EQ(scale_label(-9), "integers in 1e-9 units (Databento)");
  EXPECT_EQ(std::count(size_scale_items().begin(), size_scale_items().end(), -4), 0);
  EXPECT_EQ(import_price_scale_items().size(), 8u);
  EXPECT_EQ(time_unit_items().front(), import::CsvTimeUnit::Text);
  EXPECT_EQ(time_unit_label(import::CsvTimeUnit::Text), "date and time text");
  EXPECT_EQ(zone_items().size(), 8u);
  // The tick is given as whole units and a number of decimals: 25 with 2 decimals reads as 0.25.
  EXPECT_TRUE(tick_line(25, 2).starts_with("Tick = 0.25. Found from the first rows"));
}

}  // namespace
}  // namespace qx::app
