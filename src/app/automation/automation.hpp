#pragma once
// The automation area: a trader's strategies trading on the paper account, one slot per script and
// instrument, started, stopped and reported, and "Stop all automated trading"; for a developer, the
// thread "qx-automation" and the bookkeeping that turns the engine's records into slot reports.
// Owns the library qx_app_automation, the state SlotTable, StrategySlot, SlotReport,
// AutomationWorker and AutomationBackend, and the "Automation" window's body. Uses: strategies; its
// ui/ also chrome, scripts, tester.
//
// Paper trading of the user's strategies: the commands the interface sends, the
// per-slot report it reads back, and the worker's bookkeeping that turns the
// engine's records (trades, refusals, fills) and scheduled fundamental events
// into those reports. The worker's engine side drives these pieces record by
// record; none of them touches the engine.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bars/series.hpp"
#include "core/fund.hpp"
#include "core/instrument.hpp"
#include "strat/params.hpp"

namespace qx::app {

// Most fill markers and log lines a slot keeps.
inline constexpr size_t kMaxFillMarkers = 400;
inline constexpr size_t kMaxSlotLogLines = 30;

// What the interface asks of the worker.
enum class AutomationCommandKind : uint8_t { Add = 0, Start = 1, Stop = 2, Remove = 3, StopAll = 4 };

// The strategy as the user applied it.
struct StrategyRecord {
  std::string name;
  std::vector<uint8_t> module_bytes;
  std::vector<double> input_values;
  std::optional<std::pair<std::string, uint8_t>> text;  // carried unchanged
  uint8_t chart_block[16] = {};                         // carried unchanged
  core::Instrument instrument{};
  std::optional<strat::StrategyParams> params;
  bars::BarType bars{0, 60, 0};            // the bars the instance runs on (the chart's)
  uint64_t fingerprint = 0;                // of module, inputs and parameters, shown on its card
  std::optional<std::string> source_path;  // a file of the Strategies folder it came from
};

struct AutomationCommand {
  AutomationCommandKind kind = AutomationCommandKind::Add;
  bool close = false;  // Stop and StopAll: close the position
  uint32_t slot = 0;
  std::optional<StrategyRecord> record;  // Add only
};

enum class SlotReportState : uint8_t { Signals = 0, Armed = 1, Paused = 2, Faulted = 3, Stopped = 4 };

// One fill as the chart marks it.
struct FillMarker {
  int64_t time = 0;
  double price = 0.0;  // ticks
  bool opening = false;
  friend bool operator==(const FillMarker&, const FillMarker&) = default;
};

// What the interface reads for one slot.
struct SlotReport {
  SlotReportState state = SlotReportState::Signals;
  std::string state_text;  // Paused and Faulted only
  std::vector<FillMarker> fills;
  std::vector<std::string> log;
  std::optional<std::string> last_message;
  double position = 0.0;
  double average_price = 0.0;
  double realized = 0.0;
  double unrealized = 0.0;
  uint64_t orders_sent = 0;
  uint64_t updates_run = 0;
  uint32_t slot = 0;
  uint32_t refusals = 0;
};

// The worker's own record of a slot beside its report.
struct AutomationSlot {
  SlotReport report;
  StrategyRecord record;
  std::optional<uint32_t> instance;
  int64_t fill_position = 0;  // quantity steps
  double fees = 0.0;          // money
  double last_price = 0.0;    // price units
  uint64_t copied_lines = 0;
  uint16_t owner = 0;
};

// One engine record as the bookkeeping reads it.
struct AutomationRecord {
  int64_t time = 0;
  int64_t price = 0;  // ticks
  int64_t qty = 0;    // quantity steps
  int64_t fee = 0;    // millionths
  uint32_t instrument = 0;
  uint16_t owner = 0;
  uint8_t kind = 0;    // 1 trade, 10 refused, 11 fill
  uint8_t side = 0;    // 1 buy, 2 sell
  uint8_t reason = 0;  // refusals: the reason code plus 1
};

// The reason of a refusal record: the reason's name for codes 0 to 10 and 39 to
// 51 (the record carries code + 1), else "code {byte}".
std::string automation_refusal_text(uint8_t carried);

// The text of a paused instance's reason.
std::string paused_reason_text(uint8_t reason);

// Appends a log line, keeping the last 30.
void slot_log(SlotReport& report, std::string line);

// Hands one record to the slots: trades move the last price, refusals and fills
// of a slot's own orders (its owner, its instrument) count. Returns the slots touched.
size_t automation_take_record(std::vector<AutomationSlot*>& slots, const AutomationRecord& record);

// A lapped stream: every slot's log gets the note.
void automation_note_lapped(std::vector<AutomationSlot*>& slots);

// The text of every Add answered while automation cannot run on the engine.
std::string automation_unavailable_text(std::string_view engine_error);

// Unavailable mode: each Add becomes a Faulted report with the text, in order;
// other commands change nothing.
void automation_unavailable_take(std::vector<AutomationCommand>& commands, std::vector<SlotReport>& reports,
                                 const std::string& text);

// --- Scheduled fundamental events ---

// One event as the fundamentals store answers it; absent numbers hold INT64_MIN.
struct FundEvent {
  uint64_t id = 0;
  int64_t second_time = 0;  // a second time field that bounds the event's time from below
  int64_t scheduled = 0;
  int64_t known = 0;
  int64_t actual = INT64_MIN;
  int64_t forecast = INT64_MIN;
  int64_t previous = INT64_MIN;
  int8_t decimal_exp = 0;
  uint8_t kind = 0;
  uint8_t importance = 0;
  uint8_t flags = 0;
  uint16_t revision = 0;
  uint16_t country = 0;
};

// The query window of one poll.
struct EventsWindow {
  int64_t from = 0;
  int64_t to = 0;
  int64_t now = 0;
};
// From 7 days before to 60 days after now (saturating).
EventsWindow events_window(int64_t now);

// One instrument's poll state: the events seen, keyed by (id, revision).
struct InstrumentEvents {
  uint32_t instrument = 0;
  std::vector<core::FundKey> keys;  // the instrument's fundamentals lookup keys
  std::set<std::pair<uint64_t, uint16_t>> seen;
  bool primed = false;
};

// The events of one poll to deliver: none on the instrument's first poll (it
// only learns what exists); later the unseen ones by known time, then id.
std::vector<FundEvent> events_take_new(InstrumentEvents& state, const std::vector<FundEvent>& answer);

// The fields of the store's 128-byte record that the poll reads (little-endian):
// scheduled time i64 at 0, second time i64 at 8, id u64 at 24, actual, forecast
// and previous i64 at 32, 40, 48, country u16 at 92, kind byte at 98,
// importance byte at 99, decimal exponent i8 at 103, flags byte at 104,
// revision u16 at 106, known time i64 at 112.
FundEvent fund_event_read(const core::FundEvent& record);

// The event's own time: the later of its known time and its second time.
int64_t event_time(const FundEvent& e);

// The 32 values a script's event handler receives.
std::vector<double> event_values(const FundEvent& e);

// When the event's handlers and orders run: at delivery, not at the event's own
// time, which lies up to a poll interval back and would be refused as late.
int64_t event_orders_time(int64_t delivery_now);

}  // namespace qx::app
