// The imported recordings list over days written with the store's own day writer:
// venue and folder order, usable days, what only the first listed day gives (symbol,
// session window, tick size, first price, source and notes), and the session windows
// against Python's zoneinfo.
#include "app/connection/recording_list.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "import/summary.hpp"
#include "store/hist.hpp"
#include "store/writer.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;

// Nanoseconds in a day. The product with a day count needs 64 bits, which is why both constants
// are int64_t.
constexpr int64_t kNsPerDay = 86'400'000'000'000;
constexpr int64_t kMinute = 60'000'000'000;

// One root per process and test name, so tests run side by side do not see each other's days. The
// destructor removes it also when an ASSERT leaves the test early.
struct TempRoot {
  fs::path path;
  TempRoot() {
    path = fs::temp_directory_path() / ("qx_reclist_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Days left by an earlier run under the same name would show up as extra entries in the list,
    // so the root starts out empty.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempRoot() { fs::remove_all(path); }
};

// The tick size is tick_units over ten to the power of price_exp: (2, 1) gives 0.01 and (2, 25)
// gives 0.25. The symbol must be one symbol_from_text accepts, since its result is dereferenced
// unchecked.
core::Instrument instrument(std::string_view symbol, uint8_t price_exp, int64_t tick_units,
                            core::SessionSpec session = {}) {
  core::Instrument i;
  i.id = 1;
  i.venue = core::VenueCode::Imported;
  i.symbol = *core::symbol_from_text(symbol);
  i.price_exp = price_exp;
  i.tick_units = tick_units;
  i.qty_exp = 0;
  i.session = session;
  return i;
}

// The price is a count of ticks, not a decimal price. Both timestamps are t, so the receive times
// a test expects are the times it passed in.
core::MarketEvent book(int64_t t, int64_t price) {
  core::MarketEvent e;
  e.ts_exch = e.ts_recv = t;
  e.price = price;
  e.qty = 5;
  e.meta = core::market_event_meta(1, core::MarketEventKind::BookLevel, core::kSideBid, 0, 33);
  return e;
}

// Built on book(), so time, price and quantity are set the same way; the new meta is what turns
// the row into a trade.
core::MarketEvent trade(int64_t t, int64_t price, uint64_t id) {
  core::MarketEvent e = book(t, price);
  e.id = e.seq = id;
  e.meta = core::market_event_meta(1, core::MarketEventKind::Trade, core::kAggressorBuy, 0, 33);
  return e;
}

// Writes one day of `events` for the instrument under the venue's folder; its folder.
fs::path write_day(const fs::path& root, core::VenueCode venue, core::Instrument inst, uint32_t day,
                   const std::vector<core::MarketEvent>& events) {
  // The instrument is a copy, so the caller can reuse its own for another venue. Setting the venue
  // here keeps the instrument given to the writer in step with the folder it is written to.
  inst.venue = venue;
  const fs::path folder = store::store_day_folder(root, uint8_t(venue), inst.symbol.view(), day);
  fs::create_directories(folder);
  auto w = store::day_writer_create(folder, inst, store::BookMode::L2);
  // ASSERT needs a function returning void, so a failed create is recorded here and the next line
  // returns before the writer is dereferenced.
  EXPECT_TRUE(w.has_value());
  if (!w) return folder;
  for (const core::MarketEvent& e : events) EXPECT_TRUE(store::day_writer_append(**w, e).has_value());
  // With no events the loop is skipped but the day is still created and closed; that is how the
  // tests make an empty day.
  store::day_writer_close(std::move(*w));
  return folder;
}

// The row counts passed on are a fixed 1 and 1, whatever the day holds, so a test must not compare
// them with its events. A failed ASSERT leaves only this helper; the calling test goes on.
void write_summary(const fs::path& day_folder, const std::string& source, std::vector<std::string> notes) {
  import::ImportSummaryFacts f;
  f.source = source;
  f.format = "csv";
  f.notes = std::move(notes);
  ASSERT_EQ(import::write_file_replacing((day_folder / import::kImportSummaryFile).string(),
                                         import::import_summary_text(f, 1, 1)),
            0);
}

// Midnight UTC of a YYYYMMDD day.
int64_t midnight(uint32_t day) {
  // The second member is the number of days since 1970: 20240104 gives 19,726, which is
  // 1,704,326,400 seconds.
  return store::day_number_to_days(day).second * kNsPerDay;
}

TEST(RecordingList, ARootWithoutImportFoldersListsNothingAndOnlyImportedGivesVenue33) {
  TempRoot t;
  EXPECT_TRUE(list_recording_days(t.path.string()).empty());
  // A root that does not exist gives an empty list, just like one that is empty.
  EXPECT_TRUE(list_recording_days((t.path / "missing").string()).empty());
  // A recorded venue folder is not an import.
  write_day(t.path, core::VenueCode::Binance, instrument("BTCUSDT", 2, 1), 20240105, {book(midnight(20240105), 1)});
  EXPECT_TRUE(list_recording_days(t.path.string()).empty());
  // The Binance day is still under the same root, so a list of exactly one entry shows it was
  // passed over.
  write_day(t.path, core::VenueCode::Imported, instrument("AAA", 2, 1), 20240105, {book(midnight(20240105), 1)});
  const auto list = list_recording_days(t.path.string());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].venue, core::VenueCode::Imported);
  EXPECT_EQ(list[0].symbol, "AAA");
}

TEST(RecordingList, DatabentoComesFirstFoldersByNameDaysAscendingWithTheirCountsAndTimes) {
  TempRoot t;
  const auto inst = instrument("ZED", 2, 1);
  const int64_t d1 = midnight(20240301), d2 = midnight(20240302);
  // BBB is written before AAA, and ZED's 2 March before its 1 March, so the expected order is not
  // the order of writing. ZED would also come last by name alone; only its venue puts it first.
  write_day(t.path, core::VenueCode::Imported, instrument("BBB", 2, 1), 20240301, {book(d1 + 5, 10)});
  write_day(t.path, core::VenueCode::Imported, instrument("AAA", 2, 1), 20240301, {book(d1 + 5, 10)});
  write_day(t.path, core::VenueCode::Databento, inst, 20240302,
            {book(d2 + 7, 10), trade(d2 + 8, 11, 1), book(d2 + 9, 12), trade(d2 + 20, 12, 2)});
  write_day(t.path, core::VenueCode::Databento, inst, 20240301, {book(d1 + 1, 10), book(d1 + 3, 10)});
  // A folder that looks like a day but holds no header, and a symbol folder of empty days.
  fs::create_directories(t.path / "databento" / "ZED" / "20240303");
  write_day(t.path, core::VenueCode::Imported, instrument("CCC", 2, 1), 20240301, {});

  const auto list = list_recording_days(t.path.string());
  // Four symbol folders exist. CCC is missing from the list because its single day has no events.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].venue, core::VenueCode::Databento);
  EXPECT_EQ(list[0].symbol, "ZED");
  EXPECT_EQ(list[1].symbol, "AAA");
  EXPECT_EQ(list[2].symbol, "BBB");
  EXPECT_EQ(list[1].venue, core::VenueCode::Imported);
  ASSERT_EQ(list[0].days.size(), 2u);
  const RecordingEntryDay& a = list[0].days[0];
  const RecordingEntryDay& b = list[0].days[1];
  EXPECT_EQ(a.day, 20240301u);
  EXPECT_EQ(a.event_rows, 2u);
  EXPECT_EQ(a.trade_rows, 0u);
  EXPECT_EQ(a.first_recv_ns, d1 + 1);
  EXPECT_EQ(a.last_recv_ns, d1 + 3);
  EXPECT_EQ(b.day, 20240302u);
  // Trades count as event rows too: two book rows and two trades make 4.
  EXPECT_EQ(b.event_rows, 4u);
  EXPECT_EQ(b.trade_rows, 2u);
  EXPECT_EQ(b.first_recv_ns, d2 + 7);
  EXPECT_EQ(b.last_recv_ns, d2 + 20);
  // The first listed day (1 March) has no trade: the tick size comes from its header, no first price.
  EXPECT_DOUBLE_EQ(list[0].tick_size, 0.01);
  // The next day's first trade, at 11 ticks, would read 0.11. Zero therefore shows that later days
  // are not searched for a price.
  EXPECT_EQ(list[0].first_price, 0.0);
}

TEST(RecordingList, TheFirstTradeGivesTheDecimalPriceOnAnyTickSize) {
  TempRoot t;
  // Ticks of 0.25 on two decimals: trade price 17,000 ticks is 4,250.00.
  const auto inst = instrument("ES H4", 2, 25);
  const int64_t d = midnight(20240104);
  // The book row comes first and would read 4,249.75, so the expected 4,250 can only come from the
  // trade.
  write_day(t.path, core::VenueCode::Imported, inst, 20240104, {book(d + 1, 16999), trade(d + 2, 17000, 9)});
  const auto list = list_recording_days(t.path.string());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].symbol, "ES H4") << "the header's symbol, not the folder's ES_H4";
  EXPECT_DOUBLE_EQ(list[0].tick_size, 0.25);
  EXPECT_DOUBLE_EQ(list[0].first_price, 4250.0);
}

TEST(RecordingList, ADamagedOrEmptyFirstDayLeavesTheFolderNameAndNoFirstDayFields) {
  TempRoot t;
  // Open and close are minutes after local midnight: 570 is 09:30 and 960 is 16:00. With a real
  // session in the header, a missing window below means the header was not used.
  const core::SessionSpec ny{core::ZoneKind::NewYork, 0, 570, 960, 0};
  for (const bool damaged : {true, false}) {
    SCOPED_TRACE(damaged ? "damaged" : "empty");
    // Both cases share one root, so the damaged case's days must go before the empty case writes
    // its own.
    fs::remove_all(t.path);
    const auto inst = instrument("ES H4", 2, 25, ny);
    const fs::path first =
        write_day(t.path, core::VenueCode::Imported, inst, 20240104,
                  damaged ? std::vector{book(midnight(20240104) + 1, 5)} : std::vector<core::MarketEvent>{});
    // The JSON stops after a key and cannot be parsed. The temporary stream closes at the end of
    // this statement, so the text is on disk before the list is read.
    if (damaged) std::ofstream(first / "header.json", std::ios::trunc) << "{\"instrument\":";
    write_summary(first, "first.csv", {"from the first day"});
    // This day has a good header, a trade and a summary, so a field wrongly filled from it would
    // show in the checks below.
    const fs::path later = write_day(t.path, core::VenueCode::Imported, inst, 20240105,
                                     {book(midnight(20240105) + 1, 5), trade(midnight(20240105) + 2, 7, 1)});
    write_summary(later, "later.csv", {"from a later day"});
    const auto list = list_recording_days(t.path.string());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].symbol, "ES_H4");
    EXPECT_FALSE(list[0].session_window.has_value());
    EXPECT_EQ(list[0].tick_size, 0.0);
    EXPECT_EQ(list[0].first_price, 0.0);
    EXPECT_EQ(list[0].source, "");
    EXPECT_TRUE(list[0].notes.empty());
    // The first folder drops out of the days, yet 5 January does not take over its role as the
    // source of the entry's fields.
    ASSERT_EQ(list[0].days.size(), 1u);
    EXPECT_EQ(list[0].days[0].day, 20240105u);
  }
}

TEST(RecordingList, SourceAndNotesComeFromTheFirstDaysSummaryOnly) {
  TempRoot t;
  const auto inst = instrument("AAA", 2, 1);
  const fs::path a = write_day(t.path, core::VenueCode::Imported, inst, 20240104, {book(midnight(20240104) + 1, 5)});
  const fs::path b = write_day(t.path, core::VenueCode::Imported, inst, 20240105, {book(midnight(20240105) + 1, 5)});
  // Only the second day has a summary at first, so a search through later days would find
  // "later.csv".
  write_summary(b, "later.csv", {"later"});
  auto list = list_recording_days(t.path.string());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source, "") << "the first day has none";
  EXPECT_EQ(list[0].days.size(), 2u);
  write_summary(a, "ticks.csv", {"sides estimated", "sizes rounded"});
  // The list is built again from disk, so the summary written since the last call now counts.
  list = list_recording_days(t.path.string());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source, "ticks.csv");
  EXPECT_EQ(list[0].notes, (std::vector<std::string>{"sides estimated", "sizes rounded"}));
  // An invalid summary on the first day reads as none.
  std::ofstream(a / import::kImportSummaryFile, std::ios::trunc) << "{\"source\": 3}";
  list = list_recording_days(t.path.string());
  ASSERT_EQ(list.size(), 1u);
  // A source that is a number voids the summary, but the entry itself stays listed.
  EXPECT_EQ(list[0].source, "");
  EXPECT_TRUE(list[0].notes.empty());
}

// The UTC nanoseconds of local wall times in an IANA zone, from Python's zoneinfo.
std::vector<int64_t> zoneinfo_ns(const std::vector<std::pair<std::string, std::string>>& zone_and_local) {
  // All pairs go to one Python process, which prints one line per pair in the same order. Each
  // text stands in single quotes for the shell, so it must not contain one.
  std::string args;
  for (const auto& [zone, local] : zone_and_local) args += " '" + zone + "' '" + local + "'";
  const std::string cmd =
      "python3 -c \"import sys,datetime,zoneinfo\n"
      "a=sys.argv[1:]\n"
      "for z,t in zip(a[0::2],a[1::2]):\n"
      "  d=datetime.datetime.fromisoformat(t).replace(tzinfo=zoneinfo.ZoneInfo(z))\n"
      "  print(int(d.timestamp())*1000000000)\"" +
      args;
  std::vector<int64_t> out;
  // If Python is missing or stops at an unknown zone, the result is merely shorter than the
  // question list; the caller has to compare the sizes.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    long long v = 0;
    while (std::fscanf(p, "%lld", &v) == 1) out.push_back(v);
    ::pclose(p);
  }
  return out;
}

TEST(RecordingList, TheSessionWindowHoldsTheFirstEventAsZoneinfoReadsIt) {
  struct Case {
    // After the zone kind come the fixed offset, the open and the close, all in minutes: 330 is
    // +05:30, 555 is 09:15 and 930 is 15:30.
    core::SessionSpec session;
    // Must name the same clock as the session's zone kind, or the two sides would be compared
    // under different rules.
    const char* zone;
    uint32_t day;            // the day folder
    const char* first_utc;   // the first event, UTC
    const char* local_from;  // the window the session gives, local wall time
    const char* local_to;
  };
  // The overnight New York case shows why each end is converted on its own: 22:00 is 03:00 UTC and
  // 06:00 is 10:00 UTC, seven hours apart. Adding 480 minutes to the open would end at 07:00
  // local.
  const Case cases[] = {
      // 09:30-16:00: 390 minutes ending at 16:00 of the first event's trading day.
      {{core::ZoneKind::NewYork, 0, 570, 960, 0},
       "America/New_York",
       20240311,
       "2024-03-11T15:00:00",
       "2024-03-11T09:30:00",
       "2024-03-11T16:00:00"},
      // The day clocks go forward: the same local hours, an hour less of UTC offset.
      {{core::ZoneKind::NewYork, 0, 570, 960, 0},
       "America/New_York",
       20240310,
       "2024-03-10T14:00:00",
       "2024-03-10T09:30:00",
       "2024-03-10T16:00:00"},
      // 22:00-06:00 lasts 480 minutes and starts the calendar day before.
      {{core::ZoneKind::London, 0, 1320, 360, 0},
       "Europe/London",
       20240710,
       "2024-07-10T01:00:00",
       "2024-07-09T22:00:00",
       "2024-07-10T06:00:00"},
      // Overnight across the spring change in New York: each end is its own local time.
      {{core::ZoneKind::NewYork, 0, 1320, 360, 0},
       "America/New_York",
       20240310,
       "2024-03-10T05:00:00",
       "2024-03-09T22:00:00",
       "2024-03-10T06:00:00"},
      // A close of 0 ends at 24:00.
      {{core::ZoneKind::Utc, 0, 480, 0, 0},
       "UTC",
       20240501,
       "2024-05-01T10:00:00",
       "2024-05-01T08:00:00",
       "2024-05-02T00:00:00"},
      // A fixed offset of +05:30.
      {{core::ZoneKind::FixedOffset, 330, 555, 930, 0},
       "Asia/Kolkata",
       20240102,
       "2024-01-02T05:00:00",
       "2024-01-02T09:15:00",
       "2024-01-02T15:30:00"},
  };
  std::vector<std::pair<std::string, std::string>> ask;
  // Three questions per case in a fixed order, so case i finds its first event at 3i, its window
  // start at 3i + 1 and its end at 3i + 2.
  for (const Case& c : cases) {
    ask.emplace_back("UTC", c.first_utc);
    ask.emplace_back(c.zone, c.local_from);
    ask.emplace_back(c.zone, c.local_to);
  }
  const std::vector<int64_t> ns = zoneinfo_ns(ask);
  // This has to stop the test: with fewer answers the indexing below would read past the end of
  // ns.
  ASSERT_EQ(ns.size(), ask.size()) << "python3 with zoneinfo is needed";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.zone) + " " + c.first_utc);
    // Every case has the same path, as the test name does not change. The root is removed at the
    // end of each pass, before the next one is made.
    TempRoot t;
    write_day(t.path, core::VenueCode::Imported, instrument("AAA", 2, 1, c.session), c.day,
              {book(ns[3 * i], 5), book(ns[3 * i] + kMinute, 5)});
    const auto list = list_recording_days(t.path.string());
    ASSERT_EQ(list.size(), 1u);
    ASSERT_TRUE(list[0].session_window.has_value());
    // Compared to the exact nanosecond, with no tolerance.
    EXPECT_EQ(list[0].session_window->first, ns[3 * i + 1]);
    EXPECT_EQ(list[0].session_window->second, ns[3 * i + 2]);
  }
}

}  // namespace
}  // namespace qx::app
