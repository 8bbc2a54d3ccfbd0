#pragma once
// Writes what a run's engine reports into the run journal: orders placed,
// changed, moved, ended and refused, fills, position changes and openings,
// closed trades, equity points after fills and new candles and the run's
// milestones.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backtest/journal.hpp"
#include "backtest/tracker.hpp"

namespace qx::core {
struct StreamRecord;
}

namespace qx::backtest {

// What the journal remembers of a working order.
struct OrderNote {
  int64_t price = 0;
  int64_t qty = 0;
  int64_t linked = 0;  // the order's linked stop order, 0 when none
  uint8_t role = 0;
};

// Journal kinds.
enum class JournalKind : uint8_t {
  Mark = 1,
  OrderPlaced = 2,
  OrderChanged = 3,
  StopMoved = 4,
  TargetMoved = 5,
  OrderEnded = 6,
  OrderRefused = 7,
  OrderNotice = 8,
  Fill = 9,
  PositionChanged = 10,
  PositionOpened = 11,
  TradeClosed = 12,
  EquityPoint = 13,
  TextLine = 14,
  Milestone = 15,
};

// A record's flag: written while the run was in its warm-up.
inline constexpr uint8_t kJournalInWarmup = 4;

struct JournalWriter {
  RunJournal* journal = nullptr;
  uint32_t run_instrument = 1;
  std::unordered_map<int64_t, OrderNote> notes;
  std::unordered_map<uint32_t, int64_t> positions;  // the last position of each instrument
  size_t trades_journaled = 0;
  bool fill_seen = false;
  // A driver that steps the run (the visual run) journals each step's records
  // at its end, at the run clock, and writes the equity point after each step
  // with a fill or a new candle; otherwise records are journaled as they come
  // and an equity point follows each pass over the engine's records that held a fill.
  bool stepped = false;
  int64_t clock = 0;       // a stepped run's clock: the time of its records, never moving back
  uint8_t step_flags = 0;  // the flags of the current step's records
  // The (epoch key, account profit) of the latest position record of a stepped run.
  std::optional<std::pair<int64_t, int64_t>> last_position;
};

// One record of the engine's stream, after the run's accounting took it;
// `later` holds the records that follow it in the same batch.
void journal_write_record(JournalWriter& w, const core::StreamRecord& r, const RunTracker& tracker, bool warm,
                          std::span<const core::StreamRecord> later = {});
// One step of a stepped run, after the run's accounting took its records: the
// orders, fills and refusals first, then the position changes, then every
// closed trade not yet journaled; all at the run clock (raised to `clock`),
// flagged as warm-up when the step's first event lay in the warm-up.
void journal_write_step(JournalWriter& w, std::span<const core::StreamRecord> records, const RunTracker& tracker,
                        int64_t clock, bool warm);
// The step's equity point, when the step held a fill or started a new candle:
// the tracker's equity as the last position record tells it.
void journal_write_step_equity(JournalWriter& w, const RunTracker& tracker, bool candle);
// An equity point when the records since the last call held a fill, or when
// a new candle started.
void journal_write_equity(JournalWriter& w, const RunTracker& tracker, int64_t t, bool candle = false);
// "run start", "warm-up end", "run end": at the later of `t` and the run clock,
// which is first raised to `latest_ns` (the engine's latest event time) and
// then takes the mark's time, so a milestone never lies before a record written
// ahead of it.
void journal_mark(JournalWriter& w, std::string_view text, int64_t t, uint8_t flags = 0, int64_t latest_ns = 0);

}  // namespace qx::backtest
