/*
 * Gets a column file's bytes into memory, by a read-only mapping or by a pread copy on the heap,
 * and checks the header before handing them out. The resulting ColumnMap is the sole owner of
 * those bytes, and release() gives them back the way they were obtained. A file too short for a
 * header yields an absent map, not an error.
 */
#include "store/column_map.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace qx::store {

ColumnMap::~ColumnMap() {
  release();
}

// The source keeps a null base_, so its destructor releases nothing.
ColumnMap::ColumnMap(ColumnMap&& o) noexcept
    : base_(std::exchange(o.base_, nullptr)), len_(std::exchange(o.len_, 0)), elem_(o.elem_), mapped_(o.mapped_) {}

ColumnMap& ColumnMap::operator=(ColumnMap&& o) noexcept {
  // Without this test a self-move would release the very bytes it is about to keep.
  if (this != &o) {
    release();
    base_ = std::exchange(o.base_, nullptr);
    len_ = std::exchange(o.len_, 0);
    elem_ = o.elem_;
    mapped_ = o.mapped_;
  }
  return *this;
}

void ColumnMap::release() {
  if (base_ == nullptr) return;
  // mapped_ must match how base_ was obtained, since munmap and free are not interchangeable.
  if (mapped_)
    ::munmap(const_cast<uint8_t*>(base_), len_);
  else
    std::free(const_cast<uint8_t*>(base_));
  base_ = nullptr;
  len_ = 0;
}

namespace {

// Takes the map by value, so on a bad header its destructor unmaps or frees the bytes.
std::expected<ColumnMap, StoreError> finish_map(ColumnMap m, const uint8_t* base, uint64_t len,
                                                const ColumnDesc& desc) {
  if (const char* bad = store_check_column_header(base, len, desc)) return std::unexpected(StoreError::bad_header(bad));
  return m;
}

}  // namespace

std::expected<ColumnMap, StoreError> ColumnMap::map_fd(int fd, const ColumnDesc& desc) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(store_io_error_from_errno());
  uint64_t len = uint64_t(st.st_size);
  ColumnMap m;
  m.elem_ = desc.elem_size;
  // Also keeps an empty file away from mmap, which rejects a zero length.
  if (len < kColumnHeaderSize) return m;
  void* p = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return std::unexpected(store_io_error_from_errno());
  m.base_ = static_cast<const uint8_t*>(p);
  m.len_ = len;
  m.mapped_ = true;
  // Read before the move below, which nulls m.base_.
  const uint8_t* base = m.base_;
  return finish_map(std::move(m), base, len, desc);
}

std::expected<ColumnMap, StoreError> ColumnMap::read_fd(int fd, const ColumnDesc& desc) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(store_io_error_from_errno());
  uint64_t len = uint64_t(st.st_size);
  ColumnMap m;
  m.elem_ = desc.elem_size;
  if (len < kColumnHeaderSize) return m;
  // 64-byte alignment keeps the rows (which start at byte 64) aligned for any view.
  size_t cap = (len + 63) & ~uint64_t(63);
  // aligned_alloc wants a size that is a multiple of the alignment: a len of 100 gives a cap of
  // 128.
  auto* buf = static_cast<uint8_t*>(std::aligned_alloc(64, cap));
  if (buf == nullptr) return std::unexpected(StoreError::io(ENOMEM));
  // The file may be cut back while it is read: whatever was read before the end
  // counts (a partial last row is ignored by the row count).
  uint64_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, buf + got, len - got, off_t(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because free may change errno.
      int err = errno;
      std::free(buf);
      return std::unexpected(StoreError::io(err));
    }
    if (n == 0) break;
    got += uint64_t(n);
  }
  if (got < kColumnHeaderSize) {
    std::free(buf);
    return m;
  }
  m.base_ = buf;
  // The bytes really read, not the fstat size: with 8-byte elements, 100 bytes read give (100 -
  // 64) / 8 = 4 rows.
  m.len_ = got;
  m.mapped_ = false;
  return finish_map(std::move(m), buf, got, desc);
}

std::expected<ColumnMap, StoreError> store_map_column(const Path& dir, const ColumnDesc& desc, bool mapped) {
  int fd = ::open((dir / desc.name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      ColumnMap m;
      return m;
    }
    return std::unexpected(store_io_error_from_errno());
  }
  // The descriptor can be closed right after this, as a mapping stays valid without it.
  auto r = mapped ? ColumnMap::map_fd(fd, desc) : ColumnMap::read_fd(fd, desc);
  ::close(fd);
  return r;
}

std::expected<ColumnMap, StoreError> store_map_required_column(const Path& dir, const ColumnDesc& desc, bool mapped) {
  auto r = store_map_column(dir, desc, mapped);
  if (!r || r->present()) return r;
  // An absent map means a missing file or a short one; stat tells them apart, and a short regular
  // file still comes back as absent.
  struct stat st;
  if (::stat((dir / desc.name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(StoreError::corrupt("missing column file"));
  return r;
}

}  // namespace qx::store
