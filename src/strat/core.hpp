#pragma once
// The strategy core of one driver: its instruments (each with a feature frame)
// and instances, fed one stream record at a time. A record keeps the last
// price, moves an instance's books on its own order events and fills (and runs
// its `order` and `fill` handlers), reconciles positions with position reports,
// goes through the feature frame whose events become bar runs and script
// events, and at the end of a batch runs the orders step.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "features/frame.hpp"
#include "flow/tape.hpp"
#include "strat/book.hpp"
#include "strat/orders.hpp"
#include "strat/outputs.hpp"
#include "strat/script.hpp"
#include "strat/views.hpp"

namespace qx::strat {

// The stream record fields the core reads.
// Plot series kept per instance.
inline constexpr uint32_t kMaxPlotSeries = 1024;

struct CoreRecord {
  int64_t time = 0;
  int64_t order_time = 0;
  int64_t price = 0;  // steps
  int64_t qty = 0;    // quantity units
  uint64_t order_id = 0;
  uint64_t client_order_id = 0;
  int64_t filled = 0;
  int64_t fee = 0;  // micro-money
  int64_t position_after = 0;
  uint64_t parent = 0;
  int64_t day = 0;
  uint32_t instrument = 0;
  // The whole stream record when the driver has it: it goes to the feature frame
  // in place of a trade made from the fields above, so that book changes,
  // icebergs and absorption reach the scripts.
  const features::StreamRecord* stream = nullptr;
  uint8_t kind = 0;   // 1 trade, 9..15 own order events, 16 position report, 17 closed outside
  uint8_t side = 0;   // 1 buy, 2 sell
  uint8_t flags = 0;  // bit 0: last record of a batch
  uint16_t owner = 0;
  uint8_t reason = 0;
};

struct CoreInstrument {
  OrderInstrument instrument;
  std::unique_ptr<features::FeatureFrame> frame;
  features::FeatureSlots slots;
  features::PriceQueries queries;
  features::SequenceCache seq_cache;
  double last_price_value = 0;
  std::vector<uint32_t> ids;
  // Instances among ids with timers, counted as they are added and removed
  // (never below their true number): 0 spares every record the timer pass.
  uint32_t timer_instances = 0;
  // Set with an instance's fault_unhandled: a record looks for faults to act on only then.
  bool fault_pending = false;
  OrderSideView order_view;
  LevelTable levels;  // lent to the instrument's updates for level queries  // the order side's view when the
                      // instrument was added
  EventFilter event_filter;
  std::shared_ptr<EventHook> event_hook;           // the core's, shared by its instruments
  std::vector<features::FrameEvent> frame_events;  // what the frame made of a record; kept for its capacity
  bool warm = false;                               // its history was replayed (or there was none to replay)
  // None of its instances reads the book in any way (see `instances_fixed`):
  // its book records move the frame's clock and counts only.
  bool book_unread = false;
};

struct CoreInstance {
  uint32_t id = 0;
  uint32_t instrument = 0;
  std::string name;
  std::unique_ptr<StrategyScript> script;
  OrderInstance orders;  // params, guards, book, pending requests, log of the orders step
  RuntimePlan plan;      // the script's declarations and data requests for its inputs
  InstanceOutputs outputs;
  InstanceView view;  // over `outputs`; what the app and the tester read
  ArmedNeeds armed;
  UpdateOutputList scratch;
  // Per handler: the absorption detector of the instrument it listens to (absorption handlers only).
  std::vector<std::optional<uint32_t>> handler_detectors;
  // Per timer: when it next fires, in record time (0 until the first record).
  std::vector<int64_t> timer_due;
  std::optional<ScriptRunFault> fault;
  bool fault_unhandled = false;  // the fault's on_fault action has not run yet
  uint64_t updates = 0, last_fuel = 0, largest_fuel = 0;
};

struct StrategyCore {
  std::map<uint32_t, CoreInstrument> instruments;
  std::map<uint32_t, CoreInstance> instances;
  uint32_t next_id = 1;
  bool live = false;
  // Fundamental event values for scripts that read them; instruments made after
  // it is set share it.
  std::shared_ptr<EventHook> event_hook;
  BackendSharedState* shared = nullptr;  // the backend's, taken when an instance is added
  // Set by a driver that adds every instance before its first record (a
  // strategy test): a frame then skips the book work that none of its
  // instrument's instances reads, which a later instance could not have back.
  bool instances_fixed = false;
  // The instrument the last record was for (map nodes stay where they are and
  // no instrument is ever erased): a run's records name one instrument in a row.
  uint32_t last_instrument_id = 0;
  CoreInstrument* last_instrument = nullptr;
};

// Adds an instance on an instrument with bars of `bars` (the instrument's frame is
// made with the first instance): a trading instance registers its owner; the
// instance's features, price queries and sequences are bound to the
// instrument's shared entries; its init runs (a fault leaves it registered and
// faulted); the first instance on the instrument warms it up from the backend's
// trade log, a later one logs that it starts from now; then it is armed when
// its header asks and no other instance holds the instrument.
std::expected<uint32_t, StrategyCoreError> strat_core_add_instance(StrategyCore& core, StrategyBackend& backend,
                                                                   StrategyInstance instance,
                                                                   const OrderInstrument& instrument,
                                                                   const features::FrameInstrument& frame_instrument,
                                                                   const bars::BarType& bars, int64_t now);

// Arms an instance (running or paused): its orders are then submitted. Refused
// with InstrumentBusy while another instance holds the instrument; an armed,
// faulted or stopped instance is left as it is.
std::expected<void, StrategyCoreError> strat_core_arm(StrategyCore& core, uint32_t id);

// The output key of an update: the open time and mark of the bar a bar run
// names, or of the frame's newest bar for any other update.
OutputKey strat_update_key(const CoreInstrument& ci, const CoreInstance& inst, const ScriptUpdate& update,
                           uint64_t column);

// One update of one instance (run kind 0 init, 1 rerun of the current bar, 2
// closed bar, 3 history, 4 event or timer); a fault stays on the instance.
void strat_core_run_update(CoreInstance& inst, CoreInstrument& instrument, const ScriptUpdate& update, uint64_t column,
                           uint8_t run_kind, int64_t time);

// Runs the handlers of `event` whose filters pass.
void strat_run_event_handlers(CoreInstance& inst, CoreInstrument& instrument, wasm::EventKind event,
                              const std::array<double, 32>& values, int64_t time);

void strat_core_process_update(StrategyCore& core, StrategyBackend& backend, const CoreRecord& record);

// A book record (kinds 2 to 4) as strat_core_process_update takes it, without
// the record itself, when nothing on its instrument reads the book; false,
// having done nothing, when the record needs the whole way.
bool strat_core_skip_book_record(StrategyCore& core, StrategyBackend& backend, uint32_t instrument, uint8_t kind,
                                 int64_t time, int64_t order_time, uint8_t flags);

// The orders step of every instance on the instrument at time `t`: pending
// requests become orders (or refusals, handed to the scripts' order handlers).
void strat_core_place_orders(StrategyCore& core, StrategyBackend& backend, uint32_t instrument, int64_t t);

// Warms the instrument's frame up with recorded trades (oldest first) and runs
// the instance's bar body on every bar that closes during the replay (bar word
// 3), at most `bar_cap` times (0: no cap); then the history-end update. Returns
// the bar closes fed.
uint32_t strat_warm_up(StrategyCore& core, uint32_t id, std::span<const flow::TapeRow> trades, uint32_t bar_cap);
// The same from a trade log: the last `day_count` days of the instrument (5 when
// 0), oldest first, each read in chunks from its sealed rows and then its tail.
// Without a day map for the instrument nothing runs.
uint32_t strat_warm_up_from_log(StrategyCore& core, uint32_t id, const TradeLogCatalogue* catalogue, uint32_t day_count,
                                uint32_t bar_cap);

// The orders that take an instance out of the market: none when it is flat, else
// a cancel for every working entry order, then a market order closing the position.
std::vector<oms::OmsMessage> strat_exit_orders(const CoreInstance& inst);

// Publishes the instance's status from its run state (and fault text).
void strat_core_refresh_status(CoreInstance& inst);

// Halts an instance for a reason (7 and 12 stopped, 8, 10 and 11 running, 9
// faulted, 13 paused for the loss limit): an armed trading instance cancels its
// orders (with protection for on_fault `CancelAll` on reasons 8 to 10) and, with
// `close` or when reason 8 to 10 meets on_fault `Exit`, closes its position first.
void strat_stop_instance(CoreInstance& inst, StrategyBackend& backend, uint8_t reason, bool close);

// Disarms every active instance (reason 11).
void strat_stop_all(StrategyCore& core, StrategyBackend& backend, bool close);

void strat_core_remove_instance(StrategyCore& core, StrategyBackend& backend, uint32_t id);

// Installs the fundamental event values' hook for the core and every instrument it has.
void set_event_hook(StrategyCore& core, std::shared_ptr<EventHook> hook);

const InstanceOutputs* strat_core_instance_outputs(const StrategyCore& core, uint32_t id);

// The time a session's end is handed to the scripts: the open time of the first bar
// the instrument's first bar row still stores; the least time when it stores none.
int64_t strat_session_end_time(const CoreInstrument& ci);

}  // namespace qx::strat
