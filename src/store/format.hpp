#pragma once
// On-disk records and small file operations of the recording store: column
// table, 64-byte column header, index and sealed-day records, folder names,
// column files and whole-file replacement. The byte layouts are written out
// at the top of format.cpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "store/error.hpp"

namespace qx::store {

using Path = std::filesystem::path;

// One column of the store: file name, column id, bytes per row.
struct ColumnDesc {
  const char* name;
  uint32_t id;
  uint32_t elem_size;
};

inline constexpr ColumnDesc kEvTsExch{"ev.ts_exch", 1, 8};
inline constexpr ColumnDesc kEvTsRecv{"ev.ts_recv", 2, 8};
inline constexpr ColumnDesc kEvSeq{"ev.seq", 3, 8};
inline constexpr ColumnDesc kEvPrice{"ev.price", 4, 8};
inline constexpr ColumnDesc kEvQty{"ev.qty", 5, 8};
inline constexpr ColumnDesc kEvId{"ev.id", 6, 8};
inline constexpr ColumnDesc kEvAux{"ev.aux", 7, 8};
inline constexpr ColumnDesc kEvMeta{"ev.meta", 8, 8};
inline constexpr ColumnDesc kEvSnap{"ev.snap", 9, 8};
inline constexpr ColumnDesc kTrTime{"tr.time", 16, 8};
inline constexpr ColumnDesc kTrTsExch{"tr.ts_exch", 17, 8};
inline constexpr ColumnDesc kTrTsRecv{"tr.ts_recv", 18, 8};
inline constexpr ColumnDesc kTrPrice{"tr.price", 19, 8};
inline constexpr ColumnDesc kTrQty{"tr.qty", 20, 8};
inline constexpr ColumnDesc kTrTradeId{"tr.trade_id", 21, 8};
inline constexpr ColumnDesc kTrEvRow{"tr.ev_row", 22, 8};
inline constexpr ColumnDesc kTrAggr{"tr.aggr", 23, 1};
inline constexpr ColumnDesc kTrVenue{"tr.venue", 24, 1};
inline constexpr ColumnDesc kTrFlags{"tr.flags", 25, 1};
inline constexpr ColumnDesc kTrTidx{"tr.tidx", 26, 32};
inline constexpr ColumnDesc kPxDir{"px.dir", 32, 24};
inline constexpr ColumnDesc kPxTime{"px.time", 33, 8};
inline constexpr ColumnDesc kPxTsExch{"px.ts_exch", 34, 8};
inline constexpr ColumnDesc kPxTsRecv{"px.ts_recv", 35, 8};
inline constexpr ColumnDesc kPxQty{"px.qty", 36, 8};
inline constexpr ColumnDesc kPxTradeId{"px.trade_id", 37, 8};
inline constexpr ColumnDesc kPxAggr{"px.aggr", 38, 1};
inline constexpr ColumnDesc kPxVenue{"px.venue", 39, 1};
inline constexpr ColumnDesc kPxFlags{"px.flags", 40, 1};
inline constexpr ColumnDesc kPxStats{"px.stats", 41, 48};
inline constexpr ColumnDesc kBars1m{"bars_1m.bin", 48, 64};
inline constexpr ColumnDesc kDayCheck{"day.check", 49, 64};
// day.check while a reopening builds it for a day that had none (format.cpp).
inline constexpr ColumnDesc kDayCheckTemp{"day.check.tmp", 49, 64};

// The writer's three column groups, in table order.
inline constexpr ColumnDesc kEventColumns[8] = {kEvTsExch, kEvTsRecv, kEvSeq, kEvPrice, kEvQty, kEvId, kEvAux, kEvMeta};
inline constexpr ColumnDesc kTradeColumns8[7] = {kTrTime, kTrTsExch, kTrTsRecv, kTrPrice, kTrQty, kTrTradeId, kTrEvRow};
inline constexpr ColumnDesc kTradeByteColumns[3] = {kTrAggr, kTrVenue, kTrFlags};
// Files that exist only on a sealed day, in the order they are removed on reopening.
inline constexpr const char* kSealedFileNames[12] = {"px.dir",   "px.time",     "px.ts_exch",  "px.ts_recv",
                                                     "px.qty",   "px.trade_id", "px.aggr",     "px.venue",
                                                     "px.flags", "px.stats",    "bars_1m.bin", "summary.json"};

inline constexpr uint64_t kColumnHeaderSize = 64;
inline constexpr uint64_t kTradeBlockRows = 4096;
// 2200-01-01 00:00 UTC: times beyond it never move a day's watermark.
inline constexpr int64_t kWatermarkLimitNs = 7'258'118'400'000'000'000;
inline constexpr int64_t kNsPerDay = 86'400'000'000'000;

// The 64-byte header at the start of every column file.
struct ColumnHeader {
  char magic[8];
  uint32_t elem_size;
  uint32_t column_id;
  uint64_t stamp;
  uint8_t reserved[40];
};
static_assert(sizeof(ColumnHeader) == 64);
static_assert(offsetof(ColumnHeader, elem_size) == 8);
static_assert(offsetof(ColumnHeader, column_id) == 12);
static_assert(offsetof(ColumnHeader, stamp) == 16);
static_assert(offsetof(ColumnHeader, reserved) == 24);

// Time and receive-time range of one block of 4096 trade rows (tr.tidx row).
struct TradeBlockEntry {
  int64_t time_min;
  int64_t time_max;
  int64_t recv_min;
  int64_t recv_max;
};
static_assert(sizeof(TradeBlockEntry) == 32 && alignof(TradeBlockEntry) == 8);
static_assert(offsetof(TradeBlockEntry, time_max) == 8 && offsetof(TradeBlockEntry, recv_min) == 16 &&
              offsetof(TradeBlockEntry, recv_max) == 24);

// One day.check row: a committed batch with the sums of its rows, or a durable mark
// naming what a completed sync put on the disk.
struct RowCheck {
  uint64_t events;     // event rows complete in all eight event columns after this row
  uint64_t trades;     // trade rows complete in all ten trade columns after this row
  uint64_t event_sum;  // batch: chained XXH64 of the batch's event rows; mark: 0
  uint64_t trade_sum;  // batch: chained XXH64 of the batch's trade rows; mark: 0
  uint64_t snaps;      // mark: ev.snap rows on the disk; batch: 0
  uint64_t blocks;     // mark: tr.tidx rows on the disk; batch: 0
  uint64_t boot;       // identity of the system boot that wrote the row (0: unknown)
  uint32_t kind;       // kRowCheckBatch or kRowCheckMark
  uint32_t check;      // low 32 bits of XXH64 of bytes 0..59
};
static_assert(sizeof(RowCheck) == 64 && alignof(RowCheck) == 8);
static_assert(offsetof(RowCheck, trades) == 8 && offsetof(RowCheck, event_sum) == 16 &&
              offsetof(RowCheck, trade_sum) == 24 && offsetof(RowCheck, snaps) == 32 &&
              offsetof(RowCheck, blocks) == 40 && offsetof(RowCheck, boot) == 48 && offsetof(RowCheck, kind) == 56 &&
              offsetof(RowCheck, check) == 60);
inline constexpr uint32_t kRowCheckBatch = 1;
inline constexpr uint32_t kRowCheckMark = 2;
// Seeds of the row sums and of a day.check row's own check.
inline constexpr uint64_t kRowSumSeed = 0x51584348'4B524F57ull;
inline constexpr uint64_t kRowCheckSeed = 0x51584348'4B524543ull;
// A day.check row with its check field filled in.
RowCheck store_row_check_sealed(RowCheck r);
// True when a row's check field and kind are those of a row the writer wrote.
bool store_row_check_intact(const RowCheck& r);
// Chained XXH64 over n rows of several columns: each column's n x size bytes from its
// base pointer, in list order, every hash seeded with the previous one.
uint64_t store_row_sum(std::span<const uint8_t* const> bases, std::span<const uint32_t> sizes, uint64_t n);

// One distinct trade price of a sealed day and its px rows (px.dir row).
struct PxDirEntry {
  int64_t price;
  uint64_t first;
  uint64_t count;
};
static_assert(sizeof(PxDirEntry) == 24 && alignof(PxDirEntry) == 8);
static_assert(offsetof(PxDirEntry, first) == 8 && offsetof(PxDirEntry, count) == 16);

// In-session totals of one price (px.stats row).
struct PxLevelStats {
  int64_t sell_volume;
  int64_t buy_volume;
  int64_t max_qty;
  int64_t last_qty;
  int64_t last_time;
  uint32_t trades;
  uint8_t last_aggr;
  uint8_t reserved[3];
};
static_assert(sizeof(PxLevelStats) == 48 && alignof(PxLevelStats) == 8);
static_assert(offsetof(PxLevelStats, buy_volume) == 8 && offsetof(PxLevelStats, max_qty) == 16 &&
              offsetof(PxLevelStats, last_qty) == 24 && offsetof(PxLevelStats, last_time) == 32 &&
              offsetof(PxLevelStats, trades) == 40 && offsetof(PxLevelStats, last_aggr) == 44);

// One UTC minute of in-session trades (bars_1m.bin row).
struct MinuteBar {
  int64_t minute;
  int64_t open;
  int64_t high;
  int64_t low;
  int64_t close;
  int64_t volume;
  int64_t delta;
  uint32_t trades;
  uint8_t seconds;
  uint8_t reserved[3];
};
static_assert(sizeof(MinuteBar) == 64 && alignof(MinuteBar) == 8);
static_assert(offsetof(MinuteBar, open) == 8 && offsetof(MinuteBar, high) == 16 && offsetof(MinuteBar, low) == 24 &&
              offsetof(MinuteBar, close) == 32 && offsetof(MinuteBar, volume) == 40 &&
              offsetof(MinuteBar, delta) == 48 && offsetof(MinuteBar, trades) == 56 &&
              offsetof(MinuteBar, seconds) == 60);

// Which book events a day records, for its whole life.
enum class BookMode : uint8_t { None = 0, L2 = 1, Mbo = 2 };
const char* book_mode_name(BookMode m);

// An open file descriptor, closed when the last holder lets go.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// An open column file: shared handle, its descriptor and the rows counted as written.
// The file position is where the next row is appended.
struct ColumnFile {
  std::shared_ptr<FileHandle> file;
  ColumnDesc desc{};
  uint64_t rows = 0;
};

// The store root: the "data.folder" setting's text when it is not empty, else the
// folder "recordings" inside the application's data folder.
Path store_root_folder(std::string_view data_folder_setting, const Path& app_data_folder);
// The symbol folder name: the symbol made safe as a Windows file name.
std::string store_sanitize_symbol(std::string_view symbol);
// The venue folder name of a venue code.
std::string store_venue_folder(uint8_t venue);
// root / venue folder / symbol folder.
Path store_instrument_folder(const Path& root, uint8_t venue, std::string_view symbol);
// instrument folder / day number zero-padded to eight digits.
Path store_day_folder(const Path& root, uint8_t venue, std::string_view symbol, uint32_t day);
// The day number padded to at least eight digits.
std::string store_day_folder_name(uint32_t day);

// Opens a column for appending; a missing or too short file becomes an empty column.
std::expected<ColumnFile, StoreError> store_open_column(const Path& dir, const ColumnDesc& desc, uint64_t stamp);
// Starts a column file afresh (truncating it) with 0 rows.
std::expected<ColumnFile, StoreError> store_create_column(const Path& dir, const ColumnDesc& desc, uint64_t stamp);
// Deletes a file; one that does not exist counts as success.
std::expected<void, StoreError> store_remove_if_present(const Path& path);
// Replaces folder/name through name.tmp, fdatasync, rename and an fsync of the folder.
std::expected<void, StoreError> store_write_file_atomic(const Path& folder, std::string_view name,
                                                        std::span<const uint8_t> bytes);
// Renames folder/from over folder/to and fsyncs the folder, so that the move is on the disk.
std::expected<void, StoreError> store_move_into_place(const Path& folder, std::string_view from, std::string_view to);
// The 64-byte header of a column.
ColumnHeader store_column_header(const ColumnDesc& desc, uint64_t stamp);
// Checks a header against its column: the bad-header texts of the column checks, or nothing.
const char* store_check_column_header(const uint8_t* bytes, uint64_t len, const ColumnDesc& desc);

// Reads a whole file. Fails with Io (ENOENT for a missing file).
std::expected<std::string, StoreError> store_read_file(const Path& path);
// Sets a column file's length to 64 + rows x element size where it differs and moves
// the file position there.
std::expected<void, StoreError> store_cut_column(ColumnFile& col, uint64_t rows);
// Writes all bytes at the current position, retrying interrupted and short writes.
// Returns 0 or the errno of the failure (ENOSPC for a write that wrote nothing).
int store_write_all(int fd, const uint8_t* data, uint64_t len);
// Reads exactly len bytes at offset; returns 0, the errno, or -1 at end of file.
int store_pread_all(int fd, uint8_t* data, uint64_t len, uint64_t offset);

}  // namespace qx::store
