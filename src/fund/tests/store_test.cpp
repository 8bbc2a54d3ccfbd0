// Ingest, segment files, start load, seal, purge and schedule cache of the store, with
// tools/fundread.py as the outside reader of the files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>

#include "fund/files.hpp"
#include "fund/query.hpp"
#include "fund/store.hpp"
#include "fund/tests/helpers.hpp"

namespace qx::fund {
namespace {

namespace fs = std::filesystem;
using core::FundEvent;
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kDay = 86400 * kSec;
// 2026-12-28 09:00 UTC.
constexpr int64_t kT = 1798448400LL * kSec;

core::FundBatch batch_of(const FundEvent& e, std::string_view title, std::string_view link = "",
                         std::string_view body = "") {
  core::FundBatch b;
  core::fund_batch_push(b, e, title, link, body);
  return b;
}

size_t ingest(FundStore& st, const FundEvent& e, std::string_view title, int64_t at = kT, std::string_view body = "") {
  std::vector<uint32_t> c;
  return fund_store_ingest(st, batch_of(e, title, "", body), at, at, c);
}

const FundEvent& newest(const FundStore& st, uint64_t id) {
  return st.events[st.index.at(id).index];
}

std::string title_of(const FundStore& st, uint64_t id) {
  return std::string(core::fund_event_title(newest(st, id), st.text));
}

uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

std::string fundread(const fs::path& root, int* status, const char* flag = "") {
  return test::run_capture(
      test::python() + " " + test::tool("tools/fundread.py") + " " + root.string() + " " + flag + " 2>&1", status);
}

TEST(FundIngest, MergeRules) {
  struct Step {
    uint8_t source;
    int64_t actual, expected;
    const char* title;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int64_t actual, expected;
    uint8_t actual_source;
    const char* title;
    uint16_t revision;
  };
  constexpr int64_t N = core::kFundNone;
  const Case cases[] = {
      {"a repeat is dropped", {{1, N, N, "CPI"}, {1, N, N, "CPI"}}, N, N, 1, "CPI", 0},
      {"official expected stays over the calendar's", {{1, N, 30, "CPI"}, {90, N, 40, "CPI"}}, N, 30, 1, "CPI", 0},
      {"calendar first, official replaces", {{90, N, 40, "CPI"}, {1, N, 30, "CPI"}}, N, 30, 90, "CPI", 1},
      {"equal rank: the newer wins", {{1, N, 30, "CPI"}, {2, N, 35, "CPI"}}, N, 35, 1, "CPI", 1},
      {"aggregator actual after the official time, then the official actual",
       {{1, N, N, "CPI"}, {11, 50, N, "CPI"}, {1, 52, N, "CPI"}},
       52,
       N,
       1,
       "CPI",
       2},
      {"aggregator actual after the official one is refused",
       {{1, 52, N, "CPI"}, {11, 50, N, "CPI"}},
       52,
       N,
       1,
       "CPI",
       0},
      {"a new title without an actual keeps the stored one",
       {{1, N, N, "CPI"}, {1, N, N, "Consumer prices"}},
       N,
       N,
       1,
       "CPI",
       0},
      {"the resend with the actual takes its title",
       {{1, N, N, "CPI"}, {1, 3, N, "Consumer prices"}},
       3,
       N,
       1,
       "Consumer prices",
       1},
  };
  for (const auto& c : cases) {
    FundStore st;
    for (const Step& s : c.steps) {
      FundEvent e = test::event(42, kT + kDay, s.source);
      e.actual = s.actual;
      e.expected = s.expected;
      e.fetched_ns = kT + static_cast<int64_t>(st.events.size());
      ingest(st, e, s.title);
    }
    const FundEvent& e = newest(st, 42);
    EXPECT_EQ(e.actual, c.actual) << c.what;
    EXPECT_EQ(e.expected, c.expected) << c.what;
    EXPECT_EQ(e.value_sources[0], c.actual_source) << c.what;
    EXPECT_EQ(title_of(st, 42), c.title) << c.what;
    EXPECT_EQ(e.revision, c.revision) << c.what;
    if (e.actual != N) EXPECT_TRUE(e.flags & 0x0002) << c.what;
  }
}

TEST(FundIngest, SeriesHistoryThirteenVersusTwelve) {
  for (int history : {12, 13}) {
    FundStore st;
    for (int i = 0; i < history; ++i) {
      FundEvent e = test::event(100 + i, kT - (history - i) * 30 * kDay);
      e.series = 77;
      e.actual = 100 + (i % 2);  // small steady moves
      ingest(st, e, "US CPI");
    }
    FundEvent e = test::event(500, kT);
    e.series = 77;
    e.actual = 200;  // far outside the usual moves
    e.flags = 0x0002;
    std::vector<uint32_t> cand;
    fund_store_ingest(st, batch_of(e, "US CPI"), kT, kT, cand);
    const FundEvent& got = newest(st, 500);
    EXPECT_EQ(got.before, 100 + ((history - 1) % 2)) << history;  // filled from the latest release
    EXPECT_EQ((got.flags & 0x0010) != 0, history == 13) << history;
    ASSERT_EQ(cand.size(), 1u);
  }
}

TEST(FundIngest, RevisionLimitAndBodies) {
  FundStore st;
  FundEvent e = test::event(9, kT);
  ingest(st, e, "t");
  st.events[st.index.at(9).index].revision = 0xFFFE;
  st.index.at(9).revision = 0xFFFE;
  e.expected = 1;
  ingest(st, e, "t");
  EXPECT_EQ(newest(st, 9).revision, 0xFFFF);
  EXPECT_EQ(newest(st, 9).flags & 0x2000, 0x2000);
  e.expected = 2;
  EXPECT_EQ(ingest(st, e, "t"), 0u);  // no further versions
  EXPECT_EQ(newest(st, 9).expected, 1);

  core::FundBatch b = batch_of(test::event(10, kT), "with body", "", "the body");
  b.events[0].body_off = 1000;  // outside the batch's bodies
  std::vector<uint32_t> c;
  fund_store_ingest(st, b, kT, kT, c);
  EXPECT_EQ(newest(st, 10).body_len, 0u);

  // Texts outside the batch's text: stored as an empty title, and the next event's title is its own.
  core::FundBatch t = batch_of(test::event(11, kT), "lost");
  t.events[0].text_off = 500;
  core::fund_batch_push(t, test::event(12, kT), "kept", "");
  fund_store_ingest(st, t, kT, kT, c);
  EXPECT_EQ(title_of(st, 11), "");
  EXPECT_EQ(newest(st, 11).title_len, 0u);
  EXPECT_EQ(title_of(st, 12), "kept");
}

TEST(FundIngest, ResultCandidatesNeedAReportMarkedOut) {
  struct Case {
    const char* what;
    bool stored_first;  // the time was announced before the result
    uint16_t flags;     // of the report carrying the actual
    bool candidate;
  } cases[] = {
      {"new release marked out", false, 0x0002, true},
      {"new release with an actual, not marked out", false, 0, false},
      {"announced, then the result marked out", true, 0x0002, true},
      {"announced, then an actual not marked out", true, 0, false},
  };
  for (const auto& c : cases) {
    FundStore st;
    FundEvent e = test::event(5, kT);
    if (c.stored_first) ingest(st, e, "GDP");
    e.actual = 21;
    e.flags = c.flags;
    std::vector<uint32_t> cand;
    EXPECT_EQ(fund_store_ingest(st, batch_of(e, "GDP"), kT, kT, cand), 1u) << c.what;
    EXPECT_EQ(cand.size(), c.candidate ? 1u : 0u) << c.what;
    EXPECT_TRUE(newest(st, 5).flags & 0x0002) << c.what;  // an actual always marks it out
  }
}

TEST(FundIngest, ResendIsDroppedEvenWhenHistoryCouldFillTheBefore) {
  FundStore st;
  FundEvent e = test::event(600, kT);
  e.series = 78;
  e.actual = 110;
  ingest(st, e, "Retail sales");
  ASSERT_EQ(newest(st, 600).before, core::kFundNone);  // no history yet
  FundEvent earlier = test::event(601, kT - 30 * kDay);
  earlier.series = 78;
  earlier.actual = 100;
  ingest(st, earlier, "Retail sales");
  // The same report again, only fetched later: it repeats the stored content.
  e.fetched_ns = kT + kSec;
  EXPECT_EQ(ingest(st, e, "Retail sales"), 0u);
  EXPECT_EQ(newest(st, 600).revision, 0);
  EXPECT_EQ(newest(st, 600).before, core::kFundNone);
  // A report with something new is stored, and then the history fills the before.
  e.expected = 105;
  EXPECT_EQ(ingest(st, e, "Retail sales"), 1u);
  EXPECT_EQ(newest(st, 600).revision, 1);
  EXPECT_EQ(newest(st, 600).before, 100);
  // Its resend is dropped too: the stored hash covers the filled-in before.
  e.fetched_ns = kT + 2 * kSec;
  EXPECT_EQ(ingest(st, e, "Retail sales"), 0u);
}

TEST(FundStoreFiles, SegmentsLoadAndFundreadAgrees) {
  test::TempDir dir;
  const fs::path root = dir.path() / "fund";
  {
    FundStore st;
    st.folder = root;
    for (int i = 0; i < 20; ++i) {
      FundEvent e = test::event(1000 + i % 7, kT + i * kSec, static_cast<uint8_t>(i % 2 ? 1 : 2),
                                static_cast<uint8_t>(i % 3 == 0 ? 24 : 1 + i % 5));
      e.expected = i;
      ingest(st, e, "title " + std::to_string(i), kT - kDay, i % 4 == 0 ? "body text" : "");
    }
    ingest(st, test::event(2000, kT), "today", kT);
    // A second seal of yesterday after it was sealed would find nothing to do.
    fund_seal_past_days(st, kT);
    EXPECT_TRUE(fund_segment_is_sealed(root / "bls" / "20261227"));
    EXPECT_FALSE(fund_segment_is_sealed(root / "bls" / "20261228"));
    fund_schedule_save(st, kT - 10 * kSec);
  }
  int status = 0;
  const std::string out = fundread(root, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("ok 3 segments"), std::string::npos) << out;

  // Every record's content hash as the reader computes it with libxxhash.
  const auto lines = test::lines_of(fundread(root, &status, "--hashes"));
  size_t checked = 0;
  for (const auto& l : lines) {
    if (l.rfind("{\"path\"", 0) != 0) continue;
    const auto field = [&](const std::string& k) {
      const size_t at = l.find("\"" + k + "\": ") + k.size() + 4;
      return l.substr(at, l.find_first_of(",}", at) - at);
    };
    const std::string path = field("path");
    const auto seg = fund_segment_load(path.substr(1, path.size() - 2));
    ASSERT_TRUE(seg);
    const uint32_t row = static_cast<uint32_t>(std::stoul(field("row")));
    for (const SegmentRow& r : seg->rows) {
      if (r.row != row) continue;
      EXPECT_EQ(std::to_string(core::fund_content_id(r.event, event_title_link(r.event, seg->text),
                                                     event_body(r.event, seg->body))),
                field("hash"));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 21u);

  // A restart loads the same newest versions and the kept upcoming event.
  FundStore again;
  again.folder = root;
  fund_store_load(again, kT, 400);
  EXPECT_EQ(again.events.size(), 21u);
  EXPECT_EQ(again.index.size(), 8u);
  EXPECT_EQ(title_of(again, 1006), "title 6");  // later titles without an actual do not replace it
  EXPECT_EQ(newest(again, 1006).expected, 13);
  for (const auto& e : again.events) EXPECT_TRUE(e.flags & 0x0040);
  // Loading again leaves repeats out.
  EXPECT_EQ(ingest(again, newest(again, 2000), "today", kT + kSec), 0u);
}

TEST(FundStoreFiles, SealRulesAndHeaders) {
  test::TempDir dir;
  const fs::path root = dir.path() / "fund";
  const fs::path y = root / "weird" / "20261227";
  fs::create_directories(y);
  {
    std::ofstream(y / "ev.bin", std::ios::binary) << column_header(128, kColEvents, 1);
    std::ofstream(y / "text.bin", std::ios::binary) << column_header(1, kColText, 1);
  }
  const fs::path h = root / "bls" / "20261227";
  fs::create_directories(h);
  std::ofstream(h / "ev.bin", std::ios::binary) << column_header(128, kColEvents, 1);
  std::ofstream(h / "text.bin", std::ios::binary) << column_header(1, kColText, 1);
  std::ofstream(h / "header.json") << fund_header_json(1, -5);
  const fs::path spaced = root / "bls" / "20261226";
  fs::create_directories(spaced);
  std::ofstream(spaced / "header.json") << "{\"sealed\": true}";
  const fs::path today = root / "bls" / "20261228";
  fs::create_directories(today);
  std::ofstream(today / "ev.bin", std::ios::binary) << column_header(128, kColEvents, 1);
  std::ofstream(today / "text.bin", std::ios::binary) << column_header(1, kColText, 1);
  FundStore st;
  st.folder = root;
  fund_seal_past_days(st, kT);
  EXPECT_EQ(*read_whole(y / "header.json"), fund_sealed_header_json(0, kT, kT));
  EXPECT_EQ(*read_whole(h / "header.json"), fund_sealed_header_json(1, -5, kT));
  EXPECT_FALSE(fs::exists(today / "header.json"));
  EXPECT_EQ(*read_whole(h / "summary.json"),
            "{\"rows\":0,\"ids\":0,\"dropped\":0,\"first_time_ns\":0,\"last_time_ns\":0,\"bytes\":128,\"kinds\":{}}");
  EXPECT_FALSE(fund_segment_is_sealed(spaced));  // a blank after the colon does not count
  EXPECT_EQ(parse_day_name("+20261227"), 20261227u);
  EXPECT_EQ(parse_day_name("01"), 1u);
  EXPECT_FALSE(parse_day_name("-1"));
  EXPECT_FALSE(parse_day_name("4294967296"));
}

TEST(FundStoreFiles, StartLoadSkipsADayWhoseTextColumnIsNotWhole) {
  // Rows without title, link or body fit any text column, so only the column's own
  // state decides whether the day is read.
  FundEvent a = test::event(3, kT);
  std::string ev = column_header(128, kColEvents, 1);
  ev.append(reinterpret_cast<const char*>(&a), 128);
  struct Case {
    const char* what;
    std::optional<std::string> text;
    bool loads;
  } cases[] = {
      {"whole text column", column_header(1, kColText, 1), true},
      {"text column shorter than its header", std::string("QXCOL0"), false},
      {"empty text column", std::string(), false},
      {"no text column", std::nullopt, false},
      {"text column of another kind", std::string(64, 'z'), false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path root = dir.path() / "fund";
    const fs::path seg = root / "bls" / std::to_string(fund_day_number(kT));
    fs::create_directories(seg);
    std::ofstream(seg / "ev.bin", std::ios::binary) << ev;
    if (c.text) std::ofstream(seg / "text.bin", std::ios::binary) << *c.text;
    FundStore st;
    st.folder = root;
    fund_store_load(st, kT, 10);
    EXPECT_EQ(st.index.contains(3), c.loads) << c.what;
    EXPECT_EQ(st.events.size(), c.loads ? 1u : 0u) << c.what;
  }
}

TEST(FundStoreFiles, TornTailIsCutAndBadRowsDropped) {
  test::TempDir dir;
  const fs::path root = dir.path() / "fund";
  const fs::path seg = root / "bls" / "20261228";
  fs::create_directories(seg);
  FundEvent a = test::event(1, kT);
  a.title_len = 3;
  std::string ev = column_header(128, kColEvents, 1);
  ev.append(reinterpret_cast<const char*>(&a), 128);
  FundEvent b = a;
  b.id = 2;
  b.title_len = 4;  // one byte past the text
  ev.append(reinterpret_cast<const char*>(&b), 128);
  ev.append(44, 'x');  // a torn record
  std::ofstream(seg / "ev.bin", std::ios::binary) << ev;
  std::ofstream(seg / "text.bin", std::ios::binary) << column_header(1, kColText, 1) << "abc";
  const auto loaded = fund_segment_load(seg);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->rows.size(), 1u);
  EXPECT_EQ(loaded->dropped, 1u);
  FundStore st;
  st.folder = root;
  ingest(st, test::event(3, kT), "new", kT);
  EXPECT_EQ(size_of(seg / "ev.bin"), 64u + 3 * 128);  // cut to whole records, then one appended
}

// A segment loads only when its events and texts are both whole columns of ours: a file
// shorter than its header (a writer killed while creating the day's columns) or without
// the magic stops the load; a partial last record is left out.
TEST(FundStoreFiles, ColumnsShorterThanTheirHeaderDoNotLoad) {
  FundEvent a = test::event(1, kT);
  a.title_len = 3;
  std::string rows = column_header(128, kColEvents, 1);
  rows.append(reinterpret_cast<const char*>(&a), 128);
  const std::string text = column_header(1, kColText, 1) + "abc";
  struct Case {
    std::string ev, text;
    bool loads;
    size_t rows, dropped;
  } cases[] = {
      {"", "", false, 0, 0},
      {column_header(128, kColEvents, 1), "QXCOL0", false, 0, 0},
      {rows, "", false, 0, 0},
      {std::string(63, 'z'), text, false, 0, 0},
      {rows, text, true, 1, 0},
      {rows + std::string(50, 'x'), text, true, 1, 0},
      {column_header(128, kColEvents, 1), column_header(1, kColText, 1), true, 0, 0},
      {rows, std::string(64, 'z'), false, 0, 0},
      {std::string(200, 'z'), text, false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto seg = fund_segment_parse(c.ev, c.text, std::nullopt);
    ASSERT_EQ(seg.has_value(), c.loads) << c.ev.size() << " " << c.text.size();
    if (!seg) continue;
    EXPECT_EQ(seg->rows.size(), c.rows) << c.ev.size() << " " << c.text.size();
    EXPECT_EQ(seg->dropped, c.dropped) << c.ev.size() << " " << c.text.size();
  }
}

// A write that runs out of room leaves the three files as they were: no record points
// at text that was never written.
TEST(FundStoreFiles, ShortWriteLeavesConsistentSegment) {
  test::TempDir dir;
  const fs::path root = dir.path() / "fund";
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    FundStore st;
    st.folder = root;
    ingest(st, test::event(1, kT), "first", kT);
    rlimit lim{4096, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &lim);
    ingest(st, test::event(2, kT), "second", kT, std::string(5000, 'b'));  // the body does not fit
    ingest(st, test::event(3, kT), "third", kT);
    _exit(st.events.size() == 3 ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  const auto seg = fund_segment_load(root / "bls" / "20261228");
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg->dropped, 0u);
  ASSERT_EQ(seg->rows.size(), 2u);
  EXPECT_EQ(core::fund_event_title(seg->rows[0].event, seg->text), "first");
  EXPECT_EQ(core::fund_event_title(seg->rows[1].event, seg->text), "third");
  int status = 0;
  const std::string out = fundread(root, &status);
  EXPECT_EQ(status, 0) << out;
}

TEST(FundStoreFiles, UnwritableFolderKeepsEventsInMemory) {
  test::TempDir dir;
  std::ofstream(dir.file("fund")) << "a file where the folder should be";
  FundStore st;
  st.folder = dir.path() / "fund";
  EXPECT_EQ(ingest(st, test::event(1, kT), "kept", kT), 1u);
  EXPECT_EQ(title_of(st, 1), "kept");
  fund_seal_past_days(st, kT);
  fund_schedule_save(st, kT);
  fund_purge_old_days(st, kT, 30);
  EXPECT_EQ(st.events.size(), 1u);
}

// A batch fetched before midnight and stored after the seal goes to the current day.
TEST(FundStoreFiles, LateBatchNeverRegrowsASealedDay) {
  test::TempDir dir;
  const fs::path root = dir.path() / "fund";
  FundStore st;
  st.folder = root;
  ingest(st, test::event(1, kT), "yesterday", kT - kDay);
  fund_seal_past_days(st, kT);
  const auto sealed_ev = read_whole(root / "bls" / "20261227" / "ev.bin");
  std::vector<uint32_t> c;
  fund_store_ingest(st, batch_of(test::event(2, kT), "late"), kT - kDay + 10, kT, c);
  EXPECT_EQ(*read_whole(root / "bls" / "20261227" / "ev.bin"), *sealed_ev);
  EXPECT_EQ(size_of(root / "bls" / "20261228" / "ev.bin"), 64u + 128);
  int status = 0;
  const std::string out = fundread(root, &status);
  EXPECT_EQ(status, 0) << out;
}

TEST(FundStoreFiles, PurgeKeepsThirtyDaysOnDiskAndInMemory) {
  for (int64_t keep : {7, 90}) {
    test::TempDir dir;
    const fs::path root = dir.path() / "fund";
    FundStore st;
    st.folder = root;
    for (int back : {0, 29, 31, 89, 91}) ingest(st, test::event(10 + back, kT), "e", kT - back * kDay);
    fs::create_directories(root / "alerts");
    std::ofstream(root / "alerts" / "20250101.bin") << "x";
    fund_purge_old_days(st, kT, keep);
    const int64_t kept = std::max<int64_t>(keep, 30);
    for (int back : {0, 29, 31, 89, 91}) {
      const bool on_disk = fs::exists(root / "bls" / std::to_string(fund_day_number(kT - back * kDay)));
      EXPECT_EQ(on_disk, back <= kept) << keep << " " << back;
      EXPECT_EQ(st.index.contains(10 + back), back <= kept) << keep << " " << back;
    }
    EXPECT_TRUE(fs::exists(root / "alerts" / "20250101.bin"));
  }
}

// An event still ahead that was fetched before the kept days, and only repeated since,
// stays in memory and in its source's schedule cache; its older version goes.
TEST(FundStoreFiles, PurgeKeepsTheEventsStillAhead) {
  test::TempDir dir;
  const fs::path root = dir.path() / "fund";
  FundStore st;
  st.folder = root;
  FundEvent ahead = test::event(7, kT + 40 * kDay);
  ingest(st, ahead, "FOMC meeting", kT - 95 * kDay);
  ahead.expected = 525;
  ingest(st, ahead, "FOMC meeting", kT - 91 * kDay);  // a second version, also old
  EXPECT_EQ(ingest(st, ahead, "FOMC meeting", kT - 2 * kDay), 0u) << "a repeat is not stored";
  ingest(st, test::event(8, kT - 91 * kDay), "past", kT - 91 * kDay);
  fund_purge_old_days(st, kT, 30);
  EXPECT_FALSE(st.index.contains(8)) << "a past event of a purged day leaves memory";
  ASSERT_TRUE(st.index.contains(7));
  EXPECT_EQ(newest(st, 7).expected, 525);
  EXPECT_EQ(newest(st, 7).revision, 1);
  EXPECT_EQ(st.events.size(), 1u) << "only the current version of the event ahead is kept";
  fund_schedule_save(st, kT);
  FundStore back;
  back.folder = root;
  fund_store_load(back, kT, 30);
  ASSERT_TRUE(back.index.contains(7)) << "the schedule cache still holds it";
  EXPECT_EQ(back.events[back.index.at(7).index].expected, 525);
}

// The start load over damaged and overlapping segments against the files read plainly
// here: every valid row of the kept days, ordered by fetch time, id, revision and then
// reading order (days by number, then path; rows in file order), each with its own texts;
// the index at the highest revision, of equal ones the later row.
TEST(FundStoreFiles, StartLoadTakesEveryValidRowInFetchOrder) {
  test::TempDir dir;
  const fs::path root = dir.path() / "fund";
  {
    FundStore st;
    st.folder = root;
    std::vector<uint32_t> c;
    for (int i = 0; i < 90; ++i) {
      // Ids repeat across days and sources; fetch times repeat, and a later day may carry
      // an earlier fetch time, so that revisions meet out of order.
      FundEvent e = test::event(static_cast<uint64_t>(i % 23), kT - (i % 5) * kDay + (i % 7) * kSec,
                                static_cast<uint8_t>(i % 3 ? 1 : 7), static_cast<uint8_t>(i % 4 ? 1 : 3));
      e.series = i % 2 ? 11 : 0;
      e.fetched_ns = kT - (i % 4) * kDay + (i % 3) * kSec;
      e.expected = i;
      if (i % 6 == 0) e.actual = i * 10;
      const int64_t at = kT - (i % 5) * kDay;
      fund_store_ingest(st,
                        batch_of(e, "title " + std::to_string(i), i % 2 ? "https://l.example/" : "",
                                 i % 3 ? "" : "body " + std::to_string(i)),
                        at, at, c);
    }
  }
  // Damage: a torn record tail, a text file cut short (the last row's texts fall outside),
  // a missing body file, a bad magic, a column shorter than its header, and names that
  // are no days.
  const auto day_dir = [&](const char* slug, int back) {
    return root / slug / std::to_string(fund_day_number(kT - back * kDay));
  };
  std::ofstream(day_dir("bls", 0) / "ev.bin", std::ios::app) << std::string(50, 'x');
  fs::resize_file(day_dir("bls", 1) / "text.bin", size_of(day_dir("bls", 1) / "text.bin") - 3);
  fs::remove(day_dir("bls", 2) / "body.bin");
  {
    std::fstream f(day_dir("ecb", 1) / "ev.bin", std::ios::in | std::ios::out | std::ios::binary);
    f.write("QXCOL00X", 8);
  }
  fs::resize_file(day_dir("ecb", 2) / "text.bin", 20);
  fs::create_directories(root / "bls" / "abc");
  fs::copy(day_dir("bls", 3), root / "bls" / ("+" + std::to_string(fund_day_number(kT - 3 * kDay))));
  fs::create_directories(root / "alerts");
  fs::copy(day_dir("bls", 4), root / "alerts" / std::to_string(fund_day_number(kT)));

  // The plain reading.
  struct Want {
    FundEvent e;
    std::string tl, body;
    uint32_t day;
    size_t seq;
  };
  const auto bytes = [](const fs::path& p) -> std::optional<std::string> {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  std::vector<std::pair<uint32_t, fs::path>> days;
  for (const auto& src : fs::directory_iterator(root)) {
    const std::string name = src.path().filename().string();
    if (name == "alerts" || name == "ref" || name == "cache" || !src.is_directory()) continue;
    for (const auto& d : fs::directory_iterator(src.path())) {
      std::string n = d.path().filename().string();
      if (!n.empty() && n[0] == '+') n.erase(0, 1);
      if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto num = static_cast<uint32_t>(std::stoul(n));
      if (num >= fund_day_number(kT - 30 * kDay)) days.emplace_back(num, d.path());
    }
  }
  std::sort(days.begin(), days.end());
  std::vector<Want> want;
  for (const auto& [num, path] : days) {
    const auto ev = bytes(path / "ev.bin"), text = bytes(path / "text.bin"), body = bytes(path / "body.bin");
    if (!ev || !text) continue;
    const auto ours = [](const std::string& b) { return b.size() >= 64 && b.compare(0, 8, "QXCOL001") == 0; };
    if (!ours(*ev) || !ours(*text)) continue;
    const std::string td = text->substr(64);
    const std::string bd = body && ours(*body) ? body->substr(64) : "";
    for (size_t i = 0; i < (ev->size() - 64) / 128; ++i) {
      FundEvent e;
      std::memcpy(static_cast<void*>(&e), ev->data() + 64 + i * 128, 128);
      if (uint64_t{e.text_off} + e.title_len + e.link_len > td.size()) continue;
      if (e.body_len != 0 && uint64_t{e.body_off} + e.body_len > bd.size()) continue;
      want.push_back({e, td.substr(e.text_off, size_t{e.title_len} + e.link_len),
                      e.body_len ? bd.substr(e.body_off, e.body_len) : "", num, want.size()});
    }
  }
  std::sort(want.begin(), want.end(), [](const Want& a, const Want& b) {
    return std::tie(a.e.fetched_ns, a.e.id, a.e.revision, a.seq) <
           std::tie(b.e.fetched_ns, b.e.id, b.e.revision, b.seq);
  });
  std::map<uint64_t, std::pair<size_t, uint16_t>> want_index;
  for (size_t i = 0; i < want.size(); ++i) {
    auto [it, fresh] = want_index.try_emplace(want[i].e.id, i, want[i].e.revision);
    if (!fresh && want[i].e.revision >= it->second.second) it->second = {i, want[i].e.revision};
  }
  ASSERT_GT(want.size(), 40u);

  // The store's own arrays take the files' data whole; texts that would pass the arenas'
  // limit that way are taken row by row instead, with the same result while the rows'
  // own texts fit.
  uint64_t file_text = 0, row_text = 0, row_body = 0;
  for (const auto& [num, path] : days) file_text += std::max<uint64_t>(size_of(path / "text.bin"), 64) - 64;
  for (const Want& w : want) {
    row_text += w.tl.size();
    row_body += w.body.size();
  }
  const uint64_t tight = std::max(row_text, row_body);
  ASSERT_LT(tight, file_text);
  for (const uint64_t limit : {uint64_t{0xFFFFFFFF}, tight}) {
    FundStore st;
    st.folder = root;
    st.arena_limit = limit;
    fund_store_load(st, kT, 30);
    ASSERT_EQ(st.events.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      FundEvent got = st.events[i], w = want[i].e;
      EXPECT_EQ(event_title_link(got, st.text), want[i].tl) << i;
      EXPECT_EQ(event_body(got, st.body), want[i].body) << i;
      EXPECT_EQ(st.event_day[i], want[i].day) << i;
      w.flags |= 0x0040;
      got.text_off = w.text_off;
      got.body_off = w.body_off;
      EXPECT_EQ(std::memcmp(&got, &w, sizeof got), 0) << i;
    }
    ASSERT_EQ(st.index.size(), want_index.size());
    for (const auto& [id, at] : want_index) {
      EXPECT_EQ(st.index.at(id).index, at.first) << id;
      EXPECT_EQ(st.index.at(id).revision, at.second) << id;
    }
    // A loaded version is known by its content: its repeat stores nothing, a change does
    // (in memory only, so that the next load reads the same files).
    st.folder.reset();
    const FundEvent& last = newest(st, want.back().e.id);
    const std::string tl(event_title_link(last, st.text)), body(event_body(last, st.body));
    std::vector<uint32_t> c;
    FundEvent again = last;
    again.fetched_ns += kSec;
    core::FundBatch b;
    core::fund_batch_push(b, again, tl.substr(0, last.title_len), tl.substr(last.title_len), body);
    EXPECT_EQ(fund_store_ingest(st, b, kT, kT, c), 0u);
    b.events[0].expected = 12345;
    EXPECT_EQ(fund_store_ingest(st, b, kT, kT, c), 1u);
  }
}

// When the arenas would pass their offsets, old versions are compacted away first.
TEST(FundStoreFiles, ArenaLimitCompactsInsteadOfWrapping) {
  FundStore st;
  st.arena_limit = 64;
  FundEvent e = test::event(1, kT);
  for (int i = 0; i < 20; ++i) {
    e.expected = i;
    ingest(st, e, "abcdefgh");
  }
  EXPECT_LE(st.text.size(), 64u);
  EXPECT_EQ(newest(st, 1).expected, 19);
  EXPECT_EQ(title_of(st, 1), "abcdefgh");
  for (const auto& x : st.events) EXPECT_EQ(core::fund_event_title(x, st.text), "abcdefgh");
}

TEST(FundScheduleCache, UpcomingOnlyAndStaleFilesGo) {
  test::TempDir dir;
  const fs::path root = dir.path() / "fund";
  FundStore st;
  st.folder = root;
  ingest(st, test::event(1, kT + 1), "one ns later", kT);
  ingest(st, test::event(2, kT), "now", kT);
  FundEvent cancelled = test::event(3, kT + kDay);
  cancelled.flags = 0x0004;
  ingest(st, cancelled, "cancelled", kT);
  FundEvent v = test::event(4, kT + kDay, 7);
  ingest(st, v, "ecb v0", kT);
  v.expected = 5;
  ingest(st, v, "ecb v1", kT);
  fs::create_directories(root / "nosuch");
  std::ofstream(root / "nosuch" / "schedule.bin") << "stale";
  fund_schedule_save(st, kT);
  EXPECT_FALSE(fs::exists(root / "nosuch" / "schedule.bin"));
  const auto bls = parse_schedule(*read_whole(root / "bls" / "schedule.bin"));
  ASSERT_TRUE(bls);
  ASSERT_EQ(bls->size(), 1u);
  EXPECT_EQ((*bls)[0].event.id, 1u);
  const auto ecb = parse_schedule(*read_whole(root / "ecb" / "schedule.bin"));
  ASSERT_EQ(ecb->size(), 1u);
  EXPECT_EQ((*ecb)[0].event.expected, 5);
  int status = 0;
  const std::string out = fundread(root, &status);
  EXPECT_EQ(status, 0) << out;

  // Offline start: the schedule alone brings the upcoming events back.
  fs::remove_all(root / "bls" / "20261228");
  fs::remove_all(root / "ecb" / "20261228");
  FundStore again;
  again.folder = root;
  fund_store_load(again, kT, 400);
  EXPECT_EQ(again.index.size(), 2u);
  EXPECT_EQ(title_of(again, 4), "ecb v0");
  EXPECT_EQ(newest(again, 4).expected, 5);

  // Once the last upcoming event of a source passes, its cache goes at the next save.
  fund_schedule_save(st, kT + 2 * kDay);
  EXPECT_FALSE(fs::exists(root / "bls" / "schedule.bin"));
  EXPECT_FALSE(fs::exists(root / "ecb" / "schedule.bin"));
}

// The cache is written again only when the events or the UTC day changed since the last save.
TEST(FundScheduleCache, RewrittenAfterMidnightOrAChange) {
  test::TempDir dir;
  const fs::path root = dir.path() / "fund";
  FundStore st;
  st.folder = root;
  ingest(st, test::event(1, kT + 3 * kDay), "later", kT);
  const int64_t before_midnight = kT + 14 * 3600 * kSec + 59 * 60 * kSec;  // 23:59 UTC
  fund_schedule_save(st, before_midnight);
  const fs::path file = root / "bls" / "schedule.bin";
  ASSERT_TRUE(fs::exists(file));
  fs::remove(file);
  fund_schedule_save(st, before_midnight + 30 * kSec);  // same day, same events: no write
  EXPECT_FALSE(fs::exists(file));
  fund_schedule_save(st, before_midnight + 120 * kSec);  // past midnight
  EXPECT_TRUE(fs::exists(file));
  fs::remove(file);
  ingest(st, test::event(2, kT + 4 * kDay), "another", kT);
  fund_schedule_save(st, before_midnight + 180 * kSec);  // the events changed
  const auto recs = parse_schedule(*read_whole(file));
  ASSERT_TRUE(recs);
  EXPECT_EQ(recs->size(), 2u);
}

// What a writer killed while creating a day's columns leaves (the events column's header
// and an empty text column) is skipped at start, and the next writer of that day takes it
// up: the day then loads with the new record.
TEST(FundStoreFiles, ADayLeftWhileItsColumnsWereCreatedIsTakenUpByTheNextWriter) {
  test::TempDir dir;
  const fs::path root = dir.path() / "fund";
  const fs::path seg = root / "bls" / std::to_string(fund_day_number(kT));
  fs::create_directories(seg);
  std::ofstream(seg / "ev.bin", std::ios::binary) << column_header(128, kColEvents, 1);
  std::ofstream(seg / "text.bin", std::ios::binary);
  FundStore st;
  st.folder = root;
  fund_store_load(st, kT, 10);
  EXPECT_TRUE(st.events.empty());
  ingest(st, test::event(5, kT), "after the kill", kT);
  const auto loaded = fund_segment_load(seg);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->rows.size(), 1u);
  EXPECT_EQ(loaded->rows[0].event.id, 5u);
  EXPECT_EQ(loaded->text.substr(0, 14), "after the kill");
}

// A child ingesting and sealing in a loop is killed at random points; every segment it
// leaves still loads, but for one killed while creating the day's columns (before any
// record), and no sealed day changes afterwards.
TEST(FundStoreFiles, KilledWriterLeavesLoadableSegments) {
  test::TempDir dir;
  const fs::path root = dir.path() / "fund";
  std::map<std::string, std::string> sealed_before;
  for (int round = 0; round < 6; ++round) {
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipefd[0]);
      FundStore st;
      st.folder = root;
      fund_store_load(st, kT, 400);
      for (int64_t i = 0;; ++i) {
        const int64_t t = kT + (round * 1000 + i) * 3600 * kSec;
        FundEvent e = test::event(static_cast<uint64_t>(1 + i % 50), t);
        e.expected = i;
        std::vector<uint32_t> c;
        fund_store_ingest(st, batch_of(e, "event " + std::to_string(i), "", i % 3 ? "" : "body"), t, t, c);
        if (i % 24 == 0) fund_seal_past_days(st, t);
        if (i == 40) (void)!write(pipefd[1], "x", 1);
      }
    }
    close(pipefd[1]);
    char x;
    ASSERT_EQ(read(pipefd[0], &x, 1), 1);
    close(pipefd[0]);
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    for (const auto& [path, bytes] : sealed_before)
      EXPECT_EQ(read_whole(fs::path(path) / "ev.bin").value_or(""), bytes) << path;
    for (const auto& d : fs::directory_iterator(root / "bls")) {
      if (!d.is_directory()) continue;
      // Killed between creating the text column and writing its header, the writer leaves a
      // day that does not load (as a column shorter than its header never does) and that
      // holds no record: its events column is no more than its header.
      if (!fund_segment_load(d.path())) {
        EXPECT_LT(size_of(d.path() / "text.bin"), 64u) << d.path();
        EXPECT_LT(size_of(d.path() / "ev.bin"), 64u + 128) << d.path();
      }
      if (fund_segment_is_sealed(d.path())) sealed_before[d.path().string()] = *read_whole(d.path() / "ev.bin");
    }
  }
  EXPECT_FALSE(sealed_before.empty());
}

}  // namespace
}  // namespace qx::fund
