#pragma once
// The imported recordings: every instrument the user imported from files, as the replay
// window, the import's end and the replay commands list them. A plain blocking walk of
// the store's "databento" and "imported" venue folders (symbol folder / YYYYMMDD day
// folders); it shares nothing, so several may run at once on different threads.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/instrument.hpp"

namespace qx::app {

// One usable day (the store opens it and it holds at least one event).
struct RecordingEntryDay {
  uint64_t event_rows = 0;
  uint64_t trade_rows = 0;
  int64_t first_recv_ns = 0;  // ts_recv of event row 0, UTC ns
  int64_t last_recv_ns = 0;   // ts_recv of the last event row
  uint32_t day = 0;           // YYYYMMDD
};

// One imported instrument; only its first listed day's header and import summary are read.
struct RecordingEntry {
  core::VenueCode venue = core::VenueCode::Imported;  // Databento (32) or Imported (33)
  std::string symbol;  // the first day's header symbol, else the folder's name (invalid UTF-8 as U+FFFD)
  std::optional<std::pair<int64_t, int64_t>> session_window;  // UTC ns of the first event's session
  double tick_size = 0;    // tick_units / 10^price_exp; 0 without the first day's header
  double first_price = 0;  // decimal price of the first day's first trade (ticks x tick_size); 0 without one
  std::vector<RecordingEntryDay> days;  // ascending, never empty
  std::string source;                   // of the first listed day's import.json
  std::vector<std::string> notes;
};

// The entries under `root` (the data folder's "replay"): "databento" first, then
// "imported", each in symbol-folder name order. Never fails: what cannot be read is left out.
std::vector<RecordingEntry> list_recording_days(const std::string& root);

}  // namespace qx::app
