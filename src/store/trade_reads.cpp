/*
 * Opens a day folder's ten trade columns, holds one descriptor for each, and turns row numbers
 * into byte offsets past the column header. Seven columns have 8-byte elements and three have
 * single bytes, so the slot index alone decides descriptor and width. The file lengths are looked
 * up afresh when a row count is needed, so the count follows a writer that is still appending.
 */
#include "store/trade_reads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace qx::store {

namespace {

const ColumnDesc& desc_of(size_t k) {
  return k < 7 ? kTradeColumns8[k] : kTradeByteColumns[k - 7];
}

uint64_t elem_of(size_t k) {
  return k < 7 ? 8 : 1;
}

}  // namespace

DayTradeFiles::DayTradeFiles(DayTradeFiles&& o) noexcept : fds_(o.fds_) {
  // Both objects would otherwise close the same descriptors; -1 marks a slot that owns nothing.
  o.fds_.fill(-1);
}

DayTradeFiles& DayTradeFiles::operator=(DayTradeFiles&& o) noexcept {
  if (this != &o) {
    close_all();
    fds_ = o.fds_;
    o.fds_.fill(-1);
  }
  return *this;
}

DayTradeFiles::~DayTradeFiles() {
  close_all();
}

void DayTradeFiles::close_all() {
  for (int& fd : fds_)
    if (fd >= 0) ::close(std::exchange(fd, -1));
}

std::expected<DayTradeFiles, StoreError> DayTradeFiles::open(const Path& day_folder) {
  DayTradeFiles f;
  for (size_t k = 0; k < f.fds_.size(); ++k) {
    const ColumnDesc& d = desc_of(k);
    const int fd = ::open((day_folder / d.name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(StoreError::io(errno));
    // Stored before the header is checked, so that an early return closes this descriptor, and
    // those opened before it, through f's destructor.
    f.fds_[k] = fd;
    uint8_t hdr[kColumnHeaderSize];
    if (const int err = store_pread_all(fd, hdr, sizeof hdr, 0); err != 0) {
      if (err < 0) return std::unexpected(StoreError::corrupt("missing column file"));
      return std::unexpected(StoreError::io(err));
    }
    if (const char* bad = store_check_column_header(hdr, sizeof hdr, d))
      return std::unexpected(StoreError::bad_header(bad));
  }
  return f;
}

// The shortest column decides, and a half-written element is dropped by the division: 805 bytes of
// 8-byte rows count as 100. One unreadable or headerless column makes the whole count 0.
uint64_t DayTradeFiles::rows() const {
  uint64_t n = UINT64_MAX;
  for (size_t k = 0; k < fds_.size(); ++k) {
    struct stat st {};
    if (fds_[k] < 0 || ::fstat(fds_[k], &st) != 0 || uint64_t(st.st_size) < kColumnHeaderSize) return 0;
    n = std::min(n, (uint64_t(st.st_size) - kColumnHeaderSize) / elem_of(k));
  }
  return n == UINT64_MAX ? 0 : n;
}

uint64_t DayTradeFiles::first_held() const {
  constexpr off_t kPage = 4096;  // the first page, with the header, is never given back
  uint64_t first = 0;
  for (size_t k = 0; k < fds_.size(); ++k) {
    if (fds_[k] < 0) continue;
    const off_t at = ::lseek(fds_[k], kPage, SEEK_DATA);
    if (at <= kPage) continue;  // no hole (or nothing past the first page)
    const uint64_t e = elem_of(k);
    // Rounds up, since a row partly inside the hole is lost: data resuming 8,100 bytes into 8-byte
    // rows gives 8,107 / 8 = 1,013, as row 1,012 covers bytes 8,096 to 8,103. The largest result
    // wins because a hole ends at different rows in wide and byte columns.
    first = std::max(first, (uint64_t(at) - kColumnHeaderSize + e - 1) / e);
  }
  return first;
}

std::expected<void, StoreError> DayTradeFiles::read(uint64_t from, uint64_t count, std::vector<TradeRow>& out) const {
  if (count == 0) return {};
  // Column k fills its own run of count elements. Rows are assembled only after all ten reads
  // succeed, so a failed read leaves out unchanged.
  std::vector<uint64_t> wide(count * 7);
  std::vector<uint8_t> narrow(count * 3);
  for (size_t k = 0; k < fds_.size(); ++k) {
    uint8_t* dst = k < 7 ? reinterpret_cast<uint8_t*>(wide.data() + k * count) : narrow.data() + (k - 7) * count;
    const int err = store_pread_all(fds_[k], dst, count * elem_of(k), kColumnHeaderSize + from * elem_of(k));
    if (err < 0) return std::unexpected(StoreError::corrupt("trade rows past the end of a column"));
    if (err != 0) return std::unexpected(StoreError::io(err));
  }
  out.reserve(out.size() + count);
  for (uint64_t i = 0; i < count; ++i) {
    TradeRow r;
    r.time = int64_t(wide[i]);
    r.ts_exch = int64_t(wide[count + i]);
    r.ts_recv = int64_t(wide[2 * count + i]);
    r.price = int64_t(wide[3 * count + i]);
    r.qty = int64_t(wide[4 * count + i]);
    r.trade_id = wide[5 * count + i];
    r.side = narrow[i];
    r.venue = narrow[count + i];
    r.flags = narrow[2 * count + i];
    out.push_back(r);
  }
  return {};
}

std::expected<int64_t, StoreError> DayTradeFiles::time_at(uint64_t row) const {
  uint64_t v = 0;
  const int err = store_pread_all(fds_[0], reinterpret_cast<uint8_t*>(&v), 8, kColumnHeaderSize + row * 8);
  if (err < 0) return std::unexpected(StoreError::corrupt("trade rows past the end of a column"));
  if (err != 0) return std::unexpected(StoreError::io(err));
  return int64_t(v);
}

// Relies on tr.time never decreasing, which holds because the writer stores its running watermark
// there. With times 10, 20, 20, 30 and t = 20, the probes at rows 2, 1 and 0 end at row 1, the
// first of the equals.
std::expected<uint64_t, StoreError> DayTradeFiles::first_at_time(int64_t t) const {
  uint64_t lo = 0, hi = rows();
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    auto v = time_at(mid);
    if (!v) return std::unexpected(v.error());
    if (*v < t)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace qx::store
