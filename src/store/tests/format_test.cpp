// Folder names, column files, header.json and whole-file replacement.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "store/error.hpp"
#include "store/format.hpp"
#include "store/header.hpp"
#include "store/io_pool.hpp"
#include "store/tests/test_util.hpp"

namespace qx::store {
namespace {

using test::TempDir;

// The rules these rows pin down: a byte other than an ASCII letter, digit, '_', '-' or '.' becomes
// one '_', so the two UTF-8 bytes C3 A9 give "__". Trailing dots are replaced too, and an empty
// symbol becomes "_". A Windows device name is matched without regard to case and only up to the
// first dot, so "nul.x" gets a '_' in front while "COM10" and a bare "LPT" stay as they are.
TEST(StoreFormat, SanitizeSymbolTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"BTC/USDT", "BTC_USDT"},
      {"ES 06-25", "ES_06-25"},
      {".", "_"},
      {"..", "__"},
      {"", "_"},
      {"ABC.", "ABC_"},
      {"aux", "_aux"},
      {"Com1", "_Com1"},
      {"nul.x", "_nul.x"},
      {"COM10", "COM10"},
      {"LPT", "LPT"},
      {"\xC3\xA9", "__"},
      {"a.b-c_D9", "a.b-c_D9"},
      {"lpt9.txt", "_lpt9.txt"},
  };
  for (auto& c : cases) EXPECT_EQ(store_sanitize_symbol(c.in), c.out) << c.in;
}

// The path is root, venue, symbol, day. The day is padded to eight digits, so 101 becomes
// "00000101". A code without a name falls back to "unknown" instead of failing.
TEST(StoreFormat, FolderNamesAndVenues) {
  Path root = "/r";
  EXPECT_EQ(store_day_folder(root, 22, "BTCUSDT", 20240310), Path("/r/binance/BTCUSDT/20240310"));
  EXPECT_EQ(store_day_folder(root, 1, "X", 101), Path("/r/synth/X/00000101"));
  EXPECT_EQ(store_venue_folder(99), "unknown");
  // Binance USD-M futures have no name of their own: their code shares "unknown".
  EXPECT_EQ(store_venue_folder(23), "unknown");
  // These names are part of the path on disk: with a changed name, days already recorded would no
  // longer be found under the folder built here.
  const std::pair<uint8_t, const char*> names[] = {
      {1, "synth"},        {2, "binanceus"}, {3, "coinbase"}, {4, "replay"},     {5, "paper"},    {10, "kraken"},
      {11, "hyperliquid"}, {22, "binance"},  {30, "schwab"},  {32, "databento"}, {33, "imported"}};
  for (auto [code, name] : names) EXPECT_EQ(store_venue_folder(code), name);
}

// A non-empty setting is taken as it is; an empty one selects "recordings" inside the second
// argument.
TEST(StoreFormat, RootFolderFromSetting) {
  EXPECT_EQ(store_root_folder("/data/rec", "/home/u/.ostrevo"), Path("/data/rec"));
  EXPECT_EQ(store_root_folder("", "/home/u/.ostrevo"), Path("/home/u/.ostrevo/recordings"));
}

// Compares raw bytes because the header is a disk format. The stamp fills bytes 16 to 23, lowest
// byte first, so 0x0102030405060708 is stored as 8, 7, 6 down to 1. The rest, up to byte 63, must
// be zero.
TEST(StoreFormat, ColumnHeaderBytes) {
  ColumnHeader h = store_column_header(kTrTidx, 0x0102030405060708ull);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&h);
  EXPECT_EQ(std::memcmp(b, "QXCOL001", 8), 0);
  const uint8_t expect[16] = {32, 0, 0, 0, 26, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(std::memcmp(b + 8, expect, 16), 0);
  for (int i = 24; i < 64; ++i) EXPECT_EQ(b[i], 0);
}

TEST(StoreFormat, OpenColumnRepairsShortFilesAndCountsRows) {
  TempDir d;
  // 63 bytes is one short of a whole header, so nothing in the file can be a row. Opening it
  // writes a fresh header and leaves an empty column of exactly 64 bytes.
  test::write_bytes(d.path / "ev.price", std::vector<uint8_t>(63, 0xAB));
  auto c = store_open_column(d.path, kEvPrice, 42);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->rows, 0u);
  auto bytes = test::read_bytes(d.path / "ev.price");
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(std::memcmp(bytes.data(), "QXCOL001", 8), 0);
  c->file.reset();

  auto made = store_create_column(d.path, kEvQty, 1);
  ASSERT_TRUE(made);
  made->file.reset();
  auto b2 = test::read_bytes(d.path / "ev.qty");
  // 64 + 8 * 5 + 3 = 107 bytes: the header, five whole 8-byte rows and three bytes of a torn
  // sixth, which must not count as a row.
  b2.resize(64 + 8 * 5 + 3, 1);
  test::write_bytes(d.path / "ev.qty", b2);
  auto again = store_open_column(d.path, kEvQty, 999);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->rows, 5u);
  // The handle is left just past the header, at the first row, and not at the end of the five
  // rows.
  EXPECT_EQ(::lseek(again->file->fd(), 0, SEEK_CUR), 64);
  // The stamp is never compared.
  auto wrong = store_open_column(d.path, kEvPrice, 7);
  ASSERT_TRUE(wrong);
}

// Unlike a short file, a complete header that does not match the requested column is refused and
// not repaired, since the file may hold another column's data.
TEST(StoreFormat, OpenColumnHeaderChecks) {
  TempDir d;
  struct Case {
    ColumnDesc written;
    const char* magic;
    const char* text;
  } cases[] = {
      {kEvPrice, "QXCOL002", "bad column magic"},
      {ColumnDesc{"ev.price", 5, 16}, "QXCOL001", "column element size mismatch"},
      {kEvQty, "QXCOL001", "column id mismatch"},
  };
  for (auto& c : cases) {
    ColumnHeader h = store_column_header(c.written, 0);
    std::memcpy(h.magic, c.magic, 8);
    std::vector<uint8_t> b(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + 64);
    test::write_bytes(d.path / "ev.price", b);
    auto r = store_open_column(d.path, kEvPrice, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(store_error_text(r.error()), std::string("qx-store bad header: ") + c.text);
    // The refused file keeps its length.
    EXPECT_EQ(test::read_bytes(d.path / "ev.price").size(), 64u);
  }
}

TEST(StoreFormat, ErrorTexts) {
  EXPECT_EQ(store_error_text(StoreError::unsupported_version(2)), "qx-store unsupported format version 2");
  EXPECT_EQ(store_error_text(StoreError::not_sealed()), "qx-store: the day is not sealed");
  EXPECT_EQ(store_error_text(StoreError::corrupt("missing column file")),
            "qx-store corrupt recording: missing column file");
  // The errno value is turned into the system's own message, so this expectation depends on the C
  // library's wording.
  EXPECT_EQ(store_error_text(StoreError::io(ENOSPC)), "qx-store I/O error: No space left on device");
}

// The seal values differ from each other so that swapped members would show up in the JSON: 10
// events, 4 trades, 3 prices, 2 minutes, then the sealing time.
DayHeader sample_header(bool sealed) {
  DayHeader h;
  h.instrument = test::make_instrument(7, 22, "BTCUSDT");
  h.created_ns = 1710000000123456789;
  h.book = BookMode::L2;
  h.sealed = sealed;
  if (sealed) h.seal = SealInfo{10, 4, 3, 2, 1710086400000000000};
  return h;
}

// The text is compact and its member order fixed. The counts and sealed_ns appear only when the
// day is sealed; an unsealed header ends at "sealed":false.
TEST(StoreFormat, HeaderJsonMembersInOrder) {
  std::string t = store_header_json_text(sample_header(false));
  EXPECT_TRUE(t.starts_with(R"({"magic":"QXSTORE","version":1,"schema":1,"chunk_rows":65536,)"
                            R"("created_ns":1710000000123456789,"instrument":{"id":7,"venue":"binance",)"))
      << t;
  EXPECT_TRUE(t.ends_with(R"(},"book":"l2","sealed":false})")) << t;
  EXPECT_EQ(t.find(' '), std::string::npos);
  std::string s = store_header_json_text(sample_header(true));
  EXPECT_TRUE(s.ends_with(R"("book":"l2","sealed":true,"events":10,"trades":4,"prices":3,"minutes":2,)"
                          R"("sealed_ns":1710086400000000000})"))
      << s;
  auto back = store_parse_header_json(s);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->sealed);
  ASSERT_TRUE(back->seal);
  EXPECT_EQ(back->seal->prices, 3u);
  EXPECT_EQ(back->created_ns, 1710000000123456789);
  EXPECT_EQ(back->book, BookMode::L2);
  // Parsing and writing again must give the same bytes, which also covers members not compared one
  // by one above.
  EXPECT_EQ(store_header_json_text(*back), s);
}

// Code 23 is written "unknown" in the header, which reads back as no venue.
TEST(StoreFormat, Venue23IsWrittenAsUnknownInTheHeader) {
  DayHeader h = sample_header(false);
  h.instrument = test::make_instrument(3, 23, "BTCUSDT");
  const std::string text = store_header_json_text(h);
  EXPECT_NE(text.find(R"("venue":"unknown")"), std::string::npos) << text;
  auto back = store_parse_header_json(text);
  ASSERT_TRUE(back);
  // The code itself is lost in the round trip (23 comes back as 0), yet the text stays stable
  // because 0 is written as "unknown" as well.
  EXPECT_EQ(static_cast<uint8_t>(back->instrument.venue), 0);
  EXPECT_EQ(store_header_json_text(*back), text);
}

TEST(StoreFormat, HeaderParseCases) {
  std::string inst = store_header_json_text(sample_header(false));
  // Pull the instrument object out of a written header to build variants.
  auto a = inst.find("\"instrument\":") + 13;
  // The object ends at the comma before "book", which works only while the writer puts that member
  // right after the instrument.
  auto b = inst.find(",\"book\"");
  std::string io = inst.substr(a, b - a);
  // The arguments are pasted in as raw JSON, so a case can pass a fraction, a quoted string or
  // additional members.
  auto hdr = [&](std::string version, std::string extra = "", std::string book = "\"l2\"") {
    return "{\"magic\":\"QXSTORE\",\"version\":" + version + ",\"schema\":1,\"instrument\":" + io +
           ",\"book\":" + book + extra + "}";
  };
  // A whole number may be written 1.0, but 1.5 or "1" counts as a missing version. Versions
  // outside 32 bits are reported as 4294967295, and so is -1. Whitespace around the object is
  // fine, other trailing text is not. The last row shows that member order is free, unknown
  // members are ignored and the first of two "magic" members wins.
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {hdr("1"), ""},
      {hdr("1.0"), ""},
      {" \n" + hdr("1") + "\t ", ""},
      {hdr("1.5"), "qx-store bad header: missing version"},
      {hdr("\"1\""), "qx-store bad header: missing version"},
      {hdr("2"), "qx-store unsupported format version 2"},
      {hdr("-1"), "qx-store unsupported format version 4294967295"},
      {hdr("99999999999"), "qx-store unsupported format version 4294967295"},
      {hdr("1", "", "\"L2\""), "qx-store bad header: bad book mode in header.json"},
      {hdr("1", "", "2"), "qx-store bad header: bad book mode in header.json"},
      {hdr("1") + "x", "qx-store bad header: header.json is not JSON"},
      {"", "qx-store bad header: header.json is not JSON"},
      {"[1]", "qx-store bad header: bad magic in header.json"},
      {"{\"magic\":\"QXSTORF\"}", "qx-store bad header: bad magic in header.json"},
      {"{\"magic\":\"QXSTORE\",\"version\":1}", "qx-store bad header: unsupported schema"},
      {"{\"magic\":\"QXSTORE\",\"version\":1,\"schema\":2}", "qx-store bad header: unsupported schema"},
      {"{\"magic\":\"QXSTORE\",\"version\":1,\"schema\":1,\"instrument\":{}}",
       "qx-store bad header: bad instrument in header.json"},
      {"{\"book\":\"none\",\"magic\":\"QXSTORE\",\"magic\":\"x\",\"schema\":1,\"x\":[1],\"version\":1,"
       "\"instrument\":" +
           io + "}",
       ""},
  };
  for (auto& c : cases) {
    auto r = store_parse_header_json(c.text);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.text << " -> " << (r ? "" : store_error_text(r.error()));
    else
      EXPECT_EQ(r ? std::string("accepted") : store_error_text(r.error()), c.error) << c.text;
  }
  // A sealed header without counts still gets a seal, with zeros in it. An unsealed one gets none,
  // even if counts are present.
  auto sealed_bare = store_parse_header_json(hdr("1", ",\"sealed\":true"));
  ASSERT_TRUE(sealed_bare);
  ASSERT_TRUE(sealed_bare->seal);
  EXPECT_EQ(sealed_bare->seal->events, 0u);
  auto unsealed = store_parse_header_json(hdr("1", ",\"sealed\":false,\"events\":5"));
  ASSERT_TRUE(unsealed);
  EXPECT_FALSE(unsealed->seal);
  // A negative count reads as 0 and does not wrap to a huge unsigned value; 2.0 reads as 2.
  auto neg = store_parse_header_json(hdr("1", ",\"sealed\":true,\"events\":-5,\"trades\":2.0"));
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->seal->events, 0u);
  EXPECT_EQ(neg->seal->trades, 2u);
}

TEST(StoreFormat, AtomicWriteReplacesAndOverwritesStaleTemp) {
  TempDir d;
  // The stale temporary is longer than the new text (1000 bytes against 7), so a write that did
  // not truncate it would leave a tail of 'z' in header.json.
  test::write_bytes(d.path / "header.json.tmp", std::vector<uint8_t>(1000, 'z'));
  std::string text = "{\"a\":1}";
  ASSERT_TRUE(
      store_write_file_atomic(d.path, "header.json", {reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
  auto got = test::read_bytes(d.path / "header.json");
  EXPECT_EQ(std::string(got.begin(), got.end()), text);
  EXPECT_FALSE(std::filesystem::exists(d.path / "header.json.tmp"));
  // Removing a file that does not exist counts as success.
  EXPECT_TRUE(store_remove_if_present(d.path / "nope"));
  auto bad = store_write_file_atomic(d.path / "missing", "x", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, StoreErrorKind::Io);
}

// --- I/O pool -------------------------------------------------------------------

TEST(StoreIoPool, ThreadCounts) {
  // Half the processors, rounded down and held between 2 and 4: 7 gives 3, 1 is raised to 2 and 16
  // is cut to 4.
  const std::pair<unsigned, unsigned> cases[] = {{1, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {16, 4}};
  for (auto [cpus, threads] : cases) EXPECT_EQ(io_pool_thread_count(cpus), threads) << cpus;
}

// Jobs point straight into the fixture's data string, so the fixture has to outlive the batch:
// wait for the slot before it goes out of scope.
struct PoolFixture {
  TempDir d;
  std::vector<std::shared_ptr<FileHandle>> files;
  std::string data = std::string(100, 'q');
  PoolFixture(int n) {
    for (int i = 0; i < n; ++i) {
      int fd = ::open((d.path / ("f" + std::to_string(i))).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      files.push_back(std::make_shared<FileHandle>(fd));
    }
  }
  // Builds one job for each file in [from, to), each writing the same 100 bytes. A file's size
  // then tells whether its job ran: 100 or 0.
  std::vector<IoJob> jobs(IoBatchSlot& slot, int from, int to) {
    std::vector<IoJob> out;
    for (int i = from; i < to; ++i)
      out.push_back(IoJob{files[size_t(i)], slot.batch, reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    return out;
  }
  uint64_t size(int i) { return std::filesystem::file_size(d.path / ("f" + std::to_string(i))); }
};

// The inline pool (no thread could be started) runs a batch with a follow-up group to
// the end on the submitting thread, without deadlocking on its own follow-up list.
TEST(StoreIoPool, InlinePoolRunsFollowUpGroup) {
  IoPool pool(0);
  ASSERT_TRUE(pool.is_inline());
  PoolFixture f(4);
  IoBatchSlot slot;
  auto first = f.jobs(slot, 0, 2);
  auto follow = f.jobs(slot, 2, 4);
  io_batch_start(pool, slot, first, follow);
  // The sizes are checked before the wait on purpose: with an inline pool, both groups have
  // already run when io_batch_start returns.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.size(i), 100u);
  EXPECT_EQ(io_batch_wait(slot), 0);
  EXPECT_EQ(io_batch_wait(slot), 0);
}

// A global because the fault hook is a plain function that cannot capture; -1 matches no open
// file.
int fail_fd = -1;
// Returns the errno the write should fail with, or 0 to let it go ahead.
int fault_on_fd(int fd, uint64_t) {
  return fd == fail_fd ? EIO : 0;
}

TEST(StoreIoPool, FailedFirstGroupSkipsFollowUp) {
  // The 2 merely selects the shared pool and does not set its size.
  for (unsigned threads : {0u, 2u}) {
    static IoPool inline_pool(0);
    IoPool& pool = threads == 0 ? inline_pool : io_pool_get();
    PoolFixture f(5);
    IoBatchSlot slot;
    // The descriptor is known only once this pass's fixture has opened its files, and it must be
    // set before the batch starts because pool threads read it.
    fail_fd = f.files[1]->fd();
    io_pool_set_write_fault(fault_on_fd);
    auto first = f.jobs(slot, 0, 3);
    auto follow = f.jobs(slot, 3, 5);
    io_batch_start(pool, slot, first, follow);
    EXPECT_EQ(io_batch_wait(slot), EIO);
    // The first wait hands over the error and clears it, so the slot reports 0 afterwards.
    EXPECT_EQ(io_batch_wait(slot), 0);
    // The hook is removed only after the wait, when no job of this batch can still need it, and
    // before any later test writes through the pool.
    io_pool_set_write_fault(nullptr);
    EXPECT_EQ(f.size(0), 100u);
    EXPECT_EQ(f.size(1), 0u);
    // A failure does not stop the other jobs of its own group: file 2 is written although file 1
    // failed. Only the follow-up group, files 3 and 4, is skipped.
    EXPECT_EQ(f.size(2), 100u);
    EXPECT_EQ(f.size(3), 0u);
    EXPECT_EQ(f.size(4), 0u);
  }
}

}  // namespace
}  // namespace qx::store
