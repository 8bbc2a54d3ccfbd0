#pragma once
// Read-only access to one column file as it was when opened: either a read-only
// shared mapping (files that never change: sealed-day files, or files owned by the
// caller) or a private copy read with pread (files another thread may still cut back,
// which would kill a mapping reader with SIGBUS).
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <span>

#include "store/error.hpp"
#include "store/format.hpp"

namespace qx::store {

class ColumnMap {
 public:
  ColumnMap() = default;
  ~ColumnMap();
  ColumnMap(ColumnMap&& o) noexcept;
  ColumnMap& operator=(ColumnMap&& o) noexcept;
  ColumnMap(const ColumnMap&) = delete;
  ColumnMap& operator=(const ColumnMap&) = delete;

  bool present() const { return base_ != nullptr; }
  // Whole file length (header included), 0 when absent.
  uint64_t length() const { return len_; }
  // Rows held: (length - 64) / element size, 0 when absent.
  uint64_t rows() const { return present() ? (len_ - kColumnHeaderSize) / elem_ : 0; }
  bool is_mapped() const { return mapped_; }
  const uint8_t* data() const { return present() ? base_ + kColumnHeaderSize : nullptr; }
  // Typed view of the rows, limited to `limit` rows.
  template <class T>
  std::span<const T> view(uint64_t limit) const {
    if (!present()) return {};
    uint64_t n = std::min(limit, rows());
    if (reinterpret_cast<uintptr_t>(data()) % alignof(T) != 0) return {};
    return {reinterpret_cast<const T*>(data()), size_t(n)};
  }

  // Maps an open file descriptor read-only (the fd stays the caller's). A file shorter
  // than 64 bytes gives an absent map; the header is checked against desc.
  static std::expected<ColumnMap, StoreError> map_fd(int fd, const ColumnDesc& desc);
  // Copies the whole file of an open descriptor with pread; same checks.
  static std::expected<ColumnMap, StoreError> read_fd(int fd, const ColumnDesc& desc);

 private:
  void release();
  const uint8_t* base_ = nullptr;
  uint64_t len_ = 0;
  uint32_t elem_ = 1;
  bool mapped_ = false;
};

// Opens dir/name for reading and maps it (mapped = true) or copies it; a missing file
// or one shorter than 64 bytes is an absent map.
std::expected<ColumnMap, StoreError> store_map_column(const Path& dir, const ColumnDesc& desc, bool mapped = true);
// As store_map_column, but a missing (or non-regular) file is Corrupt "missing column file".
std::expected<ColumnMap, StoreError> store_map_required_column(const Path& dir, const ColumnDesc& desc,
                                                               bool mapped = true);

}  // namespace qx::store
