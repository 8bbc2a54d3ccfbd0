// Recording day folder: column files and whole-file replacement.
//
// FOLDER LAYOUT
//   root / venue folder / symbol folder / day folder (YYYYMMDD, at least 8 digits)
//   root / "rest" / ... the same below it for REST history days
//   root / "coverage" / venue folder / symbol folder / <id>.json
//
// COLUMN FILE (every file of a day folder except header.json and summary.json)
//   All integers little-endian. A 64-byte header, then fixed-size rows, no trailer.
//   offset  size  field
//        0     8  magic, the ASCII bytes "QXCOL001"
//        8     4  element size, u32, bytes per row
//       12     4  column id, u32 (table below)
//       16     8  stamp, u64: the day's "created_ns"; written, never compared
//       24    40  zero
//   Row i starts at 64 + i * element size. The row count is (length - 64) / element
//   size rounded down: trailing bytes of an unfinished row are not a row, so appending
//   never rewrites the header. A file shorter than 64 bytes is an empty column.
//   A reader rejects a file whose magic, element size or id differ ("bad column
//   magic", "column element size mismatch", "column id mismatch", checked in that
//   order).
//
//   name         id  size  row
//   ev.ts_exch    1     8  exchange time of event row i (i64 ns UTC)
//   ev.ts_recv    2     8  receive time
//   ev.seq        3     8  sequence word
//   ev.price      4     8  price word (ticks)
//   ev.qty        5     8  quantity word
//   ev.id         6     8  id word
//   ev.aux        7     8  aux word
//   ev.meta       8     8  slot bits 0-31, kind 32-39, side 40-47, flags 48-55, venue 56-63
//   ev.snap       9     8  ascending event rows where a book replay starts (u64)
//   tr.time      16     8  day watermark when the trade was appended (non-decreasing)
//   tr.ts_exch   17     8  exchange time of the trade event
//   tr.ts_recv   18     8  receive time of the trade event
//   tr.price     19     8  trade price (ticks)
//   tr.qty       20     8  trade size
//   tr.trade_id  21     8  id word of the trade event
//   tr.ev_row    22     8  event row of the trade (u64, strictly increasing)
//   tr.aggr      23     1  side byte (1 buyer aggressor, 2 seller)
//   tr.venue     24     1  venue byte
//   tr.flags     25     1  flags byte
//   tr.tidx      26    32  TradeBlockEntry of trade rows 4096k..4096k+4095:
//                          time_min, time_max, recv_min, recv_max (i64 each)
//   px.*, px.dir, px.stats, bars_1m.bin (ids 32-41, 48): sealed-day files, see seal.cpp.
//   day.check    49    64  RowCheck (below)
//   No column uses ids 10-15, 27-31 or 42-47.
//
// DAY CHECK FILE (day.check)
//   After a power cut the part of a file beyond its last fdatasync may be gone, or may
//   come back as zero bytes (a file system may commit a file's size before its data).
//   Zero rows would read as events, so the writer keeps sums of what it appended in
//   this column file, written beside the others (same 64-byte header). One row:
//   offset  size  field
//        0     8  events, u64: event rows complete in all eight event columns after it
//        8     8  trades, u64: trade rows complete in all ten trade columns after it
//       16     8  event sum, u64 (batch row, else 0): XXH64 of the batch's bytes of
//                 ev.ts_exch, then of ev.ts_recv, ... ev.meta, each seeded with the
//                 previous hash, the first with 0x515843484B524F57
//       24     8  trade sum, u64 (batch row, else 0): the same over tr.time ... tr.ev_row,
//                 tr.aggr, tr.venue, tr.flags
//       32     8  snaps, u64 (mark, else 0): ev.snap rows flushed to the disk
//       40     8  blocks, u64 (mark, else 0): tr.tidx rows flushed to the disk
//       48     8  boot, u64: XXH64 (seed 0) of the text of /proc/sys/kernel/random/boot_id
//                 of the boot that wrote the row; 0 when it could not be read
//       56     4  kind, u32: 1 batch, 2 mark
//       60     4  check, u32: low 32 bits of XXH64 of bytes 0-59, seed 0x515843484B524543
//   A batch row is appended once a batch is complete in all eighteen data columns; it
//   covers the rows from the previous row's counts up to its own. A mark says that
//   every row below its counts is on the disk: it is appended at the day's creation
//   (all counts 0), after a completed sync (all twenty column files flushed first, then
//   day.check itself) and when a day is reopened after a restart or without a day.check
//   (the reopening syncs). A reopening in the same boot that keeps rows beyond the last
//   row (the consistent part of an unfinished batch) covers them with a batch row whose
//   sums it takes from the files. Counts never decrease from one row to the next and a
//   batch row always adds events. A reader takes rows up to the first that breaks one
//   of these rules or its check.
//
// WHAT IS VALID AFTER A CRASH
//   Rows are appended group by group (8 event columns, then 10 trade columns) and only
//   then are ev.snap and tr.tidx entries written that name them. After a crash the
//   columns of one group may differ in length and may end in a partial row; readers
//   take the smallest row count of a group, and reopening a day cuts every column
//   back to the longest consistent prefix (writer_reopen.cpp). ev.snap never names a
//   row missing from any event column, tr.tidx never a block not complete in all ten
//   trade columns.
//   A process that dies leaves every byte it wrote in the page cache, so when the last
//   readable day.check row was written in the running boot the files hold only what the
//   writer wrote and that repair is all. Otherwise the system has restarted since and a
//   power cut may have zeroed or cut any tail: the rows below the last mark are kept,
//   then each following batch whose sums match the files, up to the first that does
//   not (rows of a batch that was never finished are dropped with it); ev.snap and
//   tr.tidx are trusted up to the mark's counts and rebuilt beyond them. Readers take
//   the files as they are: an unsealed day left by a power cut reads clean once a writer
//   has reopened it (the recorder and the seal worker always do before using a day).
//   A day recorded before day.check existed has no such file: it is repaired as before
//   and gets the file, starting with a mark, when it is reopened. The reopening builds it
//   as "day.check.tmp" and renames it over "day.check" (then fsyncs the folder) only
//   once the mark is on the disk: an empty day.check would vouch for no row and the next
//   reopening after a restart would cut every row. A "day.check.tmp" found by a
//   reopening is what a repair that stopped left behind; it is removed and the day is
//   repaired again as a day without day.check. Readers never need
//   day.check (header.json keeps version 1); a day appended to by a writer that does
//   not keep day.check loses those rows at the first reopening after a restart.
//
// WHOLE FILES
//   header.json, summary.json and coverage files are replaced only through
//   "<name>.tmp": write, fdatasync, rename over the name, fsync of the folder. A
//   reader sees the old or the new complete file. header.json format: header_json.cpp.
#include "store/format.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/hash.hpp"

namespace qx::store {

namespace {

constexpr char kMagic[8] = {'Q', 'X', 'C', 'O', 'L', '0', '0', '1'};

bool is_device_name(std::string_view stem) {
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; };
  std::string s;
  for (char c : stem) s.push_back(upper(c));
  if (s == "CON" || s == "PRN" || s == "AUX" || s == "NUL") return true;
  if (s.size() == 4 && (s.starts_with("COM") || s.starts_with("LPT")) && s[3] >= '0' && s[3] <= '9') return true;
  return false;
}

int open_fd(const Path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::expected<void, StoreError> fsync_folder(const Path& folder) {
  int fd = open_fd(folder.empty() ? Path(".") : folder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::unexpected(store_io_error_from_errno());
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(StoreError::io(err));
  return {};
}

}  // namespace

const char* book_mode_name(BookMode m) {
  switch (m) {
    case BookMode::None:
      return "none";
    case BookMode::L2:
      return "l2";
    case BookMode::Mbo:
      return "mbo";
  }
  return "none";
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Path store_root_folder(std::string_view data_folder_setting, const Path& app_data_folder) {
  if (!data_folder_setting.empty()) return Path(std::string(data_folder_setting));
  return app_data_folder / "recordings";
}

std::string store_sanitize_symbol(std::string_view symbol) {
  std::string out;
  out.reserve(symbol.size());
  for (unsigned char c : symbol) {
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    out.push_back(keep ? char(c) : '_');
  }
  if (out.find_first_not_of('.') == std::string::npos) {
    out.assign(out.empty() ? 1 : out.size(), '_');
  }
  if (out.back() == '.') out.back() = '_';
  std::string_view stem = out;
  if (auto dot = stem.find('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
  if (is_device_name(stem)) out.insert(out.begin(), '_');
  return out;
}

std::string store_day_folder_name(uint32_t day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08u", day);
  return buf;
}

Path store_instrument_folder(const Path& root, uint8_t venue, std::string_view symbol) {
  return root / store_venue_folder(venue) / store_sanitize_symbol(symbol);
}

Path store_day_folder(const Path& root, uint8_t venue, std::string_view symbol, uint32_t day) {
  return store_instrument_folder(root, venue, symbol) / store_day_folder_name(day);
}

ColumnHeader store_column_header(const ColumnDesc& desc, uint64_t stamp) {
  ColumnHeader h{};
  std::memcpy(h.magic, kMagic, 8);
  h.elem_size = desc.elem_size;
  h.column_id = desc.id;
  h.stamp = stamp;
  return h;
}

const char* store_check_column_header(const uint8_t* bytes, uint64_t len, const ColumnDesc& desc) {
  if (len < kColumnHeaderSize) return "column file shorter than its header";
  if (std::memcmp(bytes, kMagic, 8) != 0) return "bad column magic";
  uint32_t elem, id;
  std::memcpy(&elem, bytes + 8, 4);
  std::memcpy(&id, bytes + 12, 4);
  if (elem != desc.elem_size) return "column element size mismatch";
  if (id != desc.id) return "column id mismatch";
  return nullptr;
}

int store_write_all(int fd, const uint8_t* data, uint64_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len > (1ull << 30) ? (1ull << 30) : len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (n == 0) return ENOSPC;
    data += n;
    len -= uint64_t(n);
  }
  return 0;
}

int store_pread_all(int fd, uint8_t* data, uint64_t len, uint64_t offset) {
  while (len > 0) {
    ssize_t n = ::pread(fd, data, len > (1ull << 30) ? (1ull << 30) : len, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (n == 0) return -1;
    data += n;
    len -= uint64_t(n);
    offset += uint64_t(n);
  }
  return 0;
}

std::expected<ColumnFile, StoreError> store_open_column(const Path& dir, const ColumnDesc& desc, uint64_t stamp) {
  int fd = open_fd(dir / desc.name, O_RDWR | O_CREAT);
  if (fd < 0) return std::unexpected(store_io_error_from_errno());
  auto fail = [&](StoreError e) -> std::expected<ColumnFile, StoreError> {
    ::close(fd);
    return std::unexpected(e);
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(store_io_error_from_errno());
  uint64_t len = uint64_t(st.st_size);
  if (len < kColumnHeaderSize) {
    ColumnHeader h = store_column_header(desc, stamp);
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return fail(store_io_error_from_errno());
    if (int err = store_write_all(fd, reinterpret_cast<const uint8_t*>(&h), sizeof h)) return fail(StoreError::io(err));
    return ColumnFile{std::make_shared<FileHandle>(fd), desc, 0};
  }
  uint8_t hdr[kColumnHeaderSize];
  int err = store_pread_all(fd, hdr, sizeof hdr, 0);
  if (err != 0) return fail(StoreError::io(err < 0 ? EIO : err));
  if (const char* bad = store_check_column_header(hdr, sizeof hdr, desc)) return fail(StoreError::bad_header(bad));
  if (::lseek(fd, off_t(kColumnHeaderSize), SEEK_SET) < 0) return fail(store_io_error_from_errno());
  return ColumnFile{std::make_shared<FileHandle>(fd), desc, (len - kColumnHeaderSize) / desc.elem_size};
}

std::expected<ColumnFile, StoreError> store_create_column(const Path& dir, const ColumnDesc& desc, uint64_t stamp) {
  int fd = open_fd(dir / desc.name, O_RDWR | O_CREAT | O_TRUNC);
  if (fd < 0) return std::unexpected(store_io_error_from_errno());
  ColumnHeader h = store_column_header(desc, stamp);
  if (int err = store_write_all(fd, reinterpret_cast<const uint8_t*>(&h), sizeof h)) {
    ::close(fd);
    return std::unexpected(StoreError::io(err));
  }
  return ColumnFile{std::make_shared<FileHandle>(fd), desc, 0};
}

std::expected<void, StoreError> store_remove_if_present(const Path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(store_io_error_from_errno());
  return {};
}

std::expected<void, StoreError> store_write_file_atomic(const Path& folder, std::string_view name,
                                                        std::span<const uint8_t> bytes) {
  std::string tmp_name = std::string(name) + ".tmp";
  Path tmp = folder / tmp_name;
  int fd = open_fd(tmp, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return std::unexpected(store_io_error_from_errno());
  if (int err = store_write_all(fd, bytes.data(), bytes.size())) {
    ::close(fd);
    return std::unexpected(StoreError::io(err));
  }
  if (::fdatasync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(StoreError::io(err));
  }
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(store_io_error_from_errno());
  return store_move_into_place(folder, tmp_name, name);
}

std::expected<void, StoreError> store_move_into_place(const Path& folder, std::string_view from, std::string_view to) {
  if (::rename((folder / std::string(from)).c_str(), (folder / std::string(to)).c_str()) != 0)
    return std::unexpected(store_io_error_from_errno());
  // The rename is durable only once the folder's entry is on disk.
  return fsync_folder(folder);
}

std::expected<std::string, StoreError> store_read_file(const Path& path) {
  int fd = open_fd(path, O_RDONLY);
  if (fd < 0) return std::unexpected(store_io_error_from_errno());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(StoreError::io(err));
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

RowCheck store_row_check_sealed(RowCheck r) {
  r.check = uint32_t(core::hash64_seeded(&r, offsetof(RowCheck, check), kRowCheckSeed));
  return r;
}

bool store_row_check_intact(const RowCheck& r) {
  if (r.kind != kRowCheckBatch && r.kind != kRowCheckMark) return false;
  return r.check == uint32_t(core::hash64_seeded(&r, offsetof(RowCheck, check), kRowCheckSeed));
}

uint64_t store_row_sum(std::span<const uint8_t* const> bases, std::span<const uint32_t> sizes, uint64_t n) {
  uint64_t h = kRowSumSeed;
  for (size_t k = 0; k < bases.size(); ++k) h = core::hash64_seeded(bases[k], size_t(n * sizes[k]), h);
  return h;
}

std::expected<void, StoreError> store_cut_column(ColumnFile& col, uint64_t rows) {
  int fd = col.file->fd();
  uint64_t want = kColumnHeaderSize + rows * col.desc.elem_size;
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(store_io_error_from_errno());
  if (uint64_t(st.st_size) != want && ::ftruncate(fd, off_t(want)) != 0)
    return std::unexpected(store_io_error_from_errno());
  if (::lseek(fd, off_t(want), SEEK_SET) < 0) return std::unexpected(store_io_error_from_errno());
  col.rows = rows;
  return {};
}

}  // namespace qx::store
