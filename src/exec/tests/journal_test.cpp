// The order journal: line texts exactly as the window shows them, the
// 400-line ring, the hash-chained file checked by an independent reader
// (Python's hashlib) that rebuilds every line from its record, damaged files
// refused, and a failed write kept and written later in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "exec/journal.hpp"
#include "exec/tests/journal_fixtures.hpp"

namespace qx::exec {
namespace {

using testing::TempDir;

// Times in this file are nanoseconds counted from 1970, so one day is 86,400 seconds times
// 1,000,000,000.
constexpr int64_t kDay = 86'400'000'000'000;
// 09:05:07.042 UTC on some day.
constexpr int64_t kAt = 20'000 * kDay + (9 * 3600 + 5 * 60 + 7) * 1'000'000'000LL + 42'000'000;

// The 77 put in venue_key[1] is the number the report line prints as #77. The defaults let a case
// vary the kind alone.
LiveJournalEntry report_entry(ExecReportKind kind, int64_t qty = 3, int64_t price = 101, int64_t cum = 3) {
  LiveJournalEntry e;
  e.tag = kEntryReport;
  e.report.kind = kind;
  e.report.qty = qty;
  e.report.price = price;
  e.report.cum_qty = cum;
  e.report.venue_key[1] = 77;
  return e;
}
// The instrument does not show in the REFUSED line. It matters only in the record, where a later
// test replaces the 9 with 42.
LiveJournalEntry refusal(uint8_t reason) {
  LiveJournalEntry e;
  e.tag = kEntryRefusal;
  e.reason = reason;
  e.instrument = 9;
  return e;
}
LiveJournalEntry control(uint16_t sub, int64_t value) {
  return testing::control_entry(sub, value);
}
// The kind is a plain number cast to the enum, so a test can pass one that has no name, such as
// 12.
LiveJournalEntry command(uint8_t kind, uint8_t side, int64_t qty, int64_t price, int64_t stop, uint64_t seq) {
  LiveJournalEntry e;
  e.tag = kEntryCommand;
  e.sub_code = 1;
  e.command.kind = static_cast<oms::live::RouteCommandKind>(kind);
  e.command.side = side;
  e.command.qty = qty;
  e.command.limit_price = price;
  e.command.stop_price = stop;
  e.command.key.seq = seq;
  e.command.flags = 1;
  return e;
}

TEST(OrderJournal, LineTexts) {
  // Codes without a name still give a line: report kind 30 and reason 20 print None, and command
  // kind 12 prints CMD. Side 1 is buy, 2 is sell and 0 is empty text, which leaves the two spaces
  // after CMD.
  const struct {
    LiveJournalEntry e;
    const char* text;
  } cases[] = {
      {report_entry(ExecReportKind::Fill), "09:05:07.042  REPORT Some(Fill) qty 3 @ 101 cum 3 #77"},
      {report_entry(ExecReportKind::None, -1, -5, -1), "09:05:07.042  REPORT None qty -1 @ -5 cum -1 #77"},
      {report_entry(static_cast<ExecReportKind>(30)), "09:05:07.042  REPORT None qty 3 @ 101 cum 3 #77"},
      {refusal(49), "09:05:07.042  REFUSED Some(RateLimited)"},
      {refusal(20), "09:05:07.042  REFUSED None"},
      {command(12, 0, 0, 0, 0, 0), "09:05:07.042  CMD  0 @ 0 stop 0 #0"},
      {command(1, 2, 5, 1000, 990, 12), "09:05:07.042  NEW sell 5 @ 1000 stop 990 #12"},
      {command(6, 1, 1, 5, 0, 3), "09:05:07.042  NEW+BRACKET buy 1 @ 5 stop 0 #3"},
      {control(9, 4), "09:05:07.042  config (4)"},
      {control(kControlKill, 2), "09:05:07.042  KILL SWITCH (2)"},
      {control(kControlArmed, 0), "09:05:07.042  live trading armed (0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(journal_line(c.e, kAt), c.text);
  // Before 1970 the time of day still counts forward from midnight.
  EXPECT_EQ(journal_line(control(1, 1), -1'000'000).substr(0, 14), "23:59:59.999  ");
}

TEST(OrderJournal, KeepsTheLast400Lines) {
  OrderJournal j;
  std::vector<LiveJournalEntry> batch;
  // The values run from 0 to 400, one more than the ring holds, so the entry with value 0 is
  // dropped and the front line shows (1). No file is open here, and the batch still succeeds.
  for (int i = 0; i < 401; ++i) batch.push_back(control(kControlEnabled, i));
  EXPECT_TRUE(journal_write_batch(j, batch, kAt));
  ASSERT_EQ(j.lines.size(), 400u);
  EXPECT_EQ(j.lines.front(), "09:05:07.042  account live-enabled (1)");
  EXPECT_EQ(j.lines.back(), "09:05:07.042  account live-enabled (400)");
}

// Writes the window's lines beside the journal, has the Python reader compare both, and returns
// what it printed. A reader that dies without output gives an empty string, which fails the
// caller's comparison with "ok N".
std::string run_reference(const std::string& journal, const std::deque<std::string>& lines) {
  const char* python = "/usr/bin/python3";
  // This is EXPECT because gtest's ASSERT macros can only be used in functions that return void.
  EXPECT_EQ(access(python, X_OK), 0) << "the journal reference needs Debian's python3 package";
  const std::string lines_path = journal + ".lines";
  {
    // The inner block closes the stream, so the lines are on file before the reader starts.
    std::ofstream out(lines_path);
    for (const std::string& l : lines) out << l << '\n';
  }
  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::string cmd = std::string(python) + " " + (src ? src : QX_EXEC_SOURCE_DIR) +
                          "/src/exec/tests/journal_reference.py " + journal + " " + lines_path;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

TEST(OrderJournal, ChainedFileReadBackIndependently) {
  TempDir dir;
  const std::string path = (dir.path / "orders" / "SIM-broker" / "2026-03-03.ojl").string();
  Hash32 seed{};
  // A seed other than zero shows that the chain starts from the caller's hash. The folders in the
  // path do not exist yet, so journal_open has to make them.
  seed[0] = 0x5E;
  auto w = journal_open(path, seed);
  ASSERT_TRUE(w) << w.error().text;
  OrderJournal j;
  j.file = std::move(*w);
  const std::vector<LiveJournalEntry> first = {command(1, 1, 2, 100, 0, 1), report_entry(ExecReportKind::New),
                                               report_entry(ExecReportKind::Fill), refusal(41)};
  ASSERT_TRUE(journal_write_batch(j, first, kAt));
  const std::vector<LiveJournalEntry> second = {control(kControlLimits, 10), command(2, 0, 0, 0, 0, 1)};
  ASSERT_TRUE(journal_write_batch(j, second, kAt + 1'500'000'000));
  ASSERT_TRUE(journal_flush(*j.file));
  EXPECT_EQ(j.file->unflushed, 0u);
  // The count is 4 entries plus 2. The genesis record at index 0 is not counted, so 6 is also the
  // index of the last record.
  EXPECT_EQ(run_reference(path, j.lines), "ok 6\n");
  const auto v = journal_verify_chain(path);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->first, 6u);
  EXPECT_EQ(v->second, j.file->last_hash);

  // Reopening continues the chain.
  j.file.reset();
  // The zero seed differs from the one the file began with and does no harm: an existing file goes
  // on from its own last hash.
  auto again = journal_open(path, Hash32{});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->last_index, 6u);
  j.file = std::move(*again);
  ASSERT_TRUE(journal_write_batch(j, std::vector{control(kControlUnkill, 0)}, kAt + 2'000'000'000));
  // Nothing was flushed since the last write, yet another process can already read the record. The
  // lines of the first six entries are still in j, as only its file was replaced.
  EXPECT_EQ(run_reference(path, j.lines), "ok 7\n");
  j.file.reset();

  // A changed byte and a cut record are both refused, with the system's words.
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // Records are 256 bytes, so this is byte 40 of record 2, at offset 552. Opening for both
    // reading and writing keeps the rest of the file.
    f.seekp(2 * 256 + 40);
    f.put('\x7F');
  }
  const auto bad = journal_verify_chain(path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "record 2: the chain does not follow (file altered?)");
  const auto refused = journal_open(path, Hash32{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "record 2: the chain does not follow (file altered?)");
  // This leaves three whole records and 10 bytes of a fourth. Record 2 is still altered, but the
  // torn end is what gets reported, so the length is checked before the chain.
  std::filesystem::resize_file(path, 256 * 3 + 10);
  EXPECT_EQ(journal_verify_chain(path).error().text, "the file ends inside a record");
}

// A refusal record has sub-code, flag and reference 0 and holds the code plus
// one, the instrument, the limit and the attempted value, as the independent
// verifier reads them back.
TEST(OrderJournal, ARefusalRecordHoldsItsInstrumentLimitAndAttempt) {
  TempDir dir;
  const std::string path = (dir.path / "day.ojl").string();
  auto w = journal_open(path, Hash32{});
  ASSERT_TRUE(w);
  const int64_t limit = 5, attempted = 6;
  LiveJournalEntry e = refusal(1);
  e.instrument = 42;
  // The detail holds the limit in bytes 0 to 7 and the attempted value in bytes 8 to 15.
  std::memcpy(e.detail, &limit, 8);
  std::memcpy(e.detail + 8, &attempted, 8);
  const JournalRecordFields f = journal_record_of(e);
  EXPECT_EQ(f.kind, 4);
  EXPECT_EQ(f.sub_code, 0);
  EXPECT_EQ(f.flag, 0);
  EXPECT_EQ(f.reference, 0u);
  // The fields are appended straight to the file, without an OrderJournal, so no window line is
  // made.
  ASSERT_TRUE(live_journal_append(*w, f.kind, f.sub_code, f.flag, kAt, f.reference, f.payload));
  ASSERT_TRUE(journal_flush(*w));
  EXPECT_EQ(testing::run_verifier_refusals(path), "1 42 5 6\n");
}

TEST(OrderJournal, FailedWritesAreKeptAndWrittenInOrder) {
  TempDir dir;
  const std::string path = (dir.path / "day.ojl").string();
  auto w = journal_open(path, Hash32{});
  ASSERT_TRUE(w);
  OrderJournal j;
  j.file = std::move(*w);
  ASSERT_TRUE(journal_write_batch(j, std::vector{control(kControlEnabled, 1)}, kAt));
  // The file stops taking writes.
  const int good = j.file->fd;
  // A write to a read-only descriptor fails, which stands for a file that stops taking writes. The
  // good one is kept in order to be put back.
  j.file->fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_FALSE(journal_write_batch(j, std::vector{report_entry(ExecReportKind::Fill), refusal(49)}, kAt + 1'000'000));
  // Failures are counted by batch, not by entry: one failed call leaves two entries waiting.
  EXPECT_EQ(j.write_failures, 1u);
  EXPECT_FALSE(j.last_error.empty());
  EXPECT_EQ(j.unwritten.size(), 2u);
  EXPECT_EQ(j.lines.size(), 3u);  // the window still sees them
  ::close(j.file->fd);
  j.file->fd = good;
  // The next batch writes the two waiting entries first and then its own, so the file has 1 + 2 +
  // 1 = 4 entries in the order of the lines. The waiting entries keep the time of their own batch,
  // or their rebuilt lines would differ.
  ASSERT_TRUE(journal_write_batch(j, std::vector{control(kControlArmed, 1)}, kAt + 2'000'000));
  EXPECT_TRUE(j.unwritten.empty());
  EXPECT_EQ(run_reference(path, j.lines), "ok 4\n");
}

}  // namespace
}  // namespace qx::exec
