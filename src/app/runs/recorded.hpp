#pragma once
// What the tester knows of the recorded data: per instrument its recorded days
// and the book each day holds.
#include <cstdint>
#include <string>
#include <vector>

#include "core/instrument.hpp"

namespace qx::app {

// One recorded day: YYYYMMDD, its book (0 trades only, 1 level-2 book, 2 level-3
// book, that is market by order) and, for a sealed day, its event count (else 0).
struct RecordedDay {
  uint32_t day = 0;
  uint8_t book = 0;
  uint64_t events = 0;
  friend bool operator==(const RecordedDay&, const RecordedDay&) = default;
};

// One recorded instrument: its symbol and record from the first readable day
// header, the venue of its folder, its days in the store's listing order.
struct TesterRecording {
  std::string symbol;
  core::Instrument instrument{};
  uint8_t venue = 0;
  std::vector<RecordedDay> days;
};

}  // namespace qx::app
