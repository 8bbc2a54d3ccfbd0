#pragma once
// A few trade rows of a day, read with pread straight from its ten trade columns:
// for callers that want rows of a day still being written without copying the whole
// day into memory as the day reader does. Rows a writer has not finished on every
// column are not shown; a column cut back under a reader reads as fewer rows.
#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "store/error.hpp"
#include "store/format.hpp"
#include "store/reader.hpp"

namespace qx::store {

class DayTradeFiles {
 public:
  DayTradeFiles() = default;
  DayTradeFiles(DayTradeFiles&& o) noexcept;
  DayTradeFiles& operator=(DayTradeFiles&& o) noexcept;
  DayTradeFiles(const DayTradeFiles&) = delete;
  DayTradeFiles& operator=(const DayTradeFiles&) = delete;
  ~DayTradeFiles();

  // Opens the trade columns of a day folder, each checked against its header.
  static std::expected<DayTradeFiles, StoreError> open(const Path& day_folder);
  // Trade rows every column holds now.
  uint64_t rows() const;
  // Appends rows [from, from + count) (side 0 where the column says so); the range
  // must lie inside rows().
  std::expected<void, StoreError> read(uint64_t from, uint64_t count, std::vector<TradeRow>& out) const;
  // The first row every column still holds on the disk: rows before it were given back
  // (day_writer_let_go) and read as zeros. 0 for a day that never let rows go.
  uint64_t first_held() const;
  // The tr.time of one row.
  std::expected<int64_t, StoreError> time_at(uint64_t row) const;
  // The first row whose tr.time is at least t (rows() when none), by halving.
  std::expected<uint64_t, StoreError> first_at_time(int64_t t) const;

 private:
  void close_all();
  std::array<int, 10> fds_{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // kTradeColumns8 then kTradeByteColumns
};

}  // namespace qx::store
