#pragma once
// The rows a session tape let go, read back from the instrument's recorded days.
// The shard hands every applied event to the recorder in the order it applies them,
// so the trade rows of the recorded days, from the row that is the tape's first row
// on, are the tape's rows in order. The archive finds that row once per tape (by
// the first row's receive time, id, price and size), checks that the row the tape
// let go last lies where the count says, and then reads any range of older rows with
// pread, without copying a whole day. A recording with a gap (events the recorder
// lost) fails the check, and readers then see the rows the tape holds.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "flow/tape.hpp"
#include "store/trade_reads.hpp"

namespace qx::engine {

class StoreTapeArchive final : public flow::TapeArchive {
 public:
  StoreTapeArchive(std::filesystem::path root, uint8_t venue, std::string symbol);
  bool read_rows(const flow::TradeTape& t, uint32_t from, uint32_t to, std::vector<flow::TapeRow>& out) override;
  // The first row let go whose recorded day still holds it: all of them when the day
  // that held the tape's first row gave it back (the rows can no longer be found);
  // rows of a day not yet found or found whole count as readable.
  uint32_t first_readable_row(const flow::TradeTape& t) override;

  // One recorded day's share of the rows let go: tape rows [first, first + count) are
  // its trade rows [day_row, day_row + count).
  struct Stretch {
    uint32_t day = 0;  // YYYYMMDD
    uint32_t first = 0;
    uint32_t count = 0;
    uint64_t day_row = 0;
  };

 private:
  // What is known of one tape (a session's current and previous tapes each have one).
  struct Found {
    flow::TapeRow anchor{};  // the tape's row 0 when found
    uint32_t covered = 0;    // rows [0, covered) are mapped by stretches
    uint32_t failed_at = 0;  // first_row of a failed search (0: none)
    std::vector<Stretch> stretches;
  };
  Found* locate(const flow::TradeTape& t);
  bool extend(Found& f, const flow::TradeTape& t);
  store::DayTradeFiles* files_of(uint32_t day);

  std::filesystem::path root_;
  uint8_t venue_;
  std::string symbol_;
  Found found_[2];
  uint8_t next_slot_ = 0;
  uint32_t open_day_ = 0;  // the day of open_
  std::optional<store::DayTradeFiles> open_;
  std::vector<store::TradeRow> scratch_;
};

// A trade row as the tape wrote it: receive time, id, price and size.
bool tape_row_matches(const flow::TapeRow& a, const store::TradeRow& b);

}  // namespace qx::engine
