#pragma once
// A strategy's script as the strategy core drives it: the `StrategyScript`
// interface, its one implementation over a WebAssembly script instance, and
// `strat_create_instance`, which fixes the limits every strategy runs under.
#include <array>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "features/frame.hpp"
#include "features/queries.hpp"
#include "features/sequences.hpp"
#include "features/slots.hpp"
#include "strat/errors.hpp"
#include "strat/events.hpp"
#include "strat/params.hpp"
#include "strat/plan.hpp"
#include "wasm/instance.hpp"

namespace qx::strat {

// What a script needs from the feature context, rebuilt from its input values.
struct ScriptDataNeeds {
  uint32_t features = 0;
  std::vector<features::FeatureSpec> feature_specs;  // one per slot, in slot order
  uint32_t price_queries = 0;
  uint32_t seqs = 0;
  uint32_t plots = 0;
  std::vector<wasm::EventKind> handlers;  // one subscription per handler
  uint8_t event_values = 0;               // 1: the fundamental event values are written
  uint8_t frame_groups = 0;               // feature-frame section bits the script reads
};

// The needs of a module for these input values.
// `qty_exp` is the quantity exponent of the instance's instrument, none without one.
ScriptDataNeeds script_data_needs_build(const wasm::ScriptModule& module, std::span<const double> inputs,
                                        std::optional<uint8_t> qty_exp = std::nullopt);

// How one price query of the script is answered: type 0 from the feature
// context's price query registry, 1 a level count and 2 a level amount from the
// core's level table.
struct PriceQueryDescriptor {
  uint8_t type = 0;
  uint8_t selector = 0;      // types 1 and 2
  uint16_t level_index = 0;  // types 1 and 2
  uint32_t registry = 0;     // type 0
};
static_assert(sizeof(PriceQueryDescriptor) == 8);

// One entry of the core's level table, keyed by selector, index and price (steps).
// State 1 carries its own count and amount; reference kind 2 refers to a record
// of the instrument's order-flow state, read through the table's lookup.
struct LevelEntry {
  uint8_t selector = 0;
  uint16_t index = 0;
  int64_t price = 0;
  uint8_t state = 0;
  uint8_t count = 0;
  int64_t amount = 0;
  uint8_t ref_kind = 0;
  uint32_t ref = 0;
};

// The state (0..4) and amount of a referred record.
struct LevelRecordState {
  uint8_t state = 0;
  int64_t amount = 0;
};

struct LevelTable {
  std::vector<LevelEntry> entries;
  // The referred record, none when it no longer exists.
  std::function<std::optional<LevelRecordState>(uint32_t)> record;
};

// A level count (type 1) or amount (type 2) at a price in steps; NaN when unavailable.
double level_table_query(const LevelTable& table, const PriceQueryDescriptor& d, int64_t price, double tick_size);

// Where the strategy core armed the script: the context's registry entries of its
// features, price queries and sequences, and its frame row (bar series).
struct ArmedNeeds {
  std::vector<uint32_t> feature_slots;
  std::vector<PriceQueryDescriptor> price_queries;
  std::vector<features::SequenceSite> seqs;
  uint16_t frame_row = 0;
};

// One output of an update in the core's form (see the table in script.cpp).
struct UpdateOutputEntry {
  uint8_t kind;  // OutputKind - 1, or 10 for an order
  uint8_t flag;  // bit 0 of the record's flags
  uint16_t index;
  uint32_t field1;
  uint64_t field2;
  uint64_t field3;
  uint32_t text_offset;
  uint32_t text_length;
};
static_assert(sizeof(UpdateOutputEntry) == 32);
inline constexpr uint8_t kEntryOrder = 10;

struct UpdateOutputList {
  std::vector<UpdateOutputEntry> entries;
  std::string text;
  std::vector<wasm::OrderRequest> orders;
  void clear() {
    entries.clear();
    text.clear();
    orders.clear();
  }
};

// The instrument's data and the core's values for one update of one instance.
struct UpdateContext {
  features::FeatureFrame* frame = nullptr;
  const features::FeatureSlots* slots = nullptr;
  const features::PriceQueries* queries = nullptr;
  features::SequenceCache* seq_cache = nullptr;
  const ArmedNeeds* armed = nullptr;
  UpdateOutputList* out = nullptr;
  uint64_t column = 0;
  uint64_t column_offset = 0;
  int64_t time = 0;
  double value_block[16] = {};
  double value16 = 0, value17 = 0;
  uint64_t value18 = 0;
  double tick_size = 0, last_price = 0;
  uint32_t word_a = 0, word_b = 0;
  // The core's shared event hook and the instrument's event filter; without them
  // the event values are those of a bar with no known event.
  const LevelTable* levels = nullptr;
  EventHook* event_hook = nullptr;
  const EventFilter* event_filter = nullptr;
};

// What to run: kind 0 Init, 1 Bar, 2 Event, 3 Timer; anything larger does nothing.
struct ScriptUpdate {
  uint16_t kind = 0;
  uint16_t index = 0;
  uint32_t bar_word = 0;
  const std::array<double, 32>* event_values = nullptr;
};

// A failed update: the fault's message and line.
struct ScriptRunFault {
  std::string message;
  uint32_t line = 0;
};

// The fault of a failed call. When one of our hooks failed during the call,
// the instance recorded only that the host panicked; the failure it caught is
// handed on here so the strategy is stopped with what actually went wrong.
ScriptRunFault script_run_fault(const wasm::ScriptFault& fault, std::exception_ptr host_panic);

class StrategyScript {
 public:
  virtual ~StrategyScript() = default;
  virtual const ScriptDataNeeds& data_needs() const = 0;
  virtual std::expected<void, ScriptRunFault> run_update(UpdateContext& ctx, const ScriptUpdate& update) = 0;
  // Whether an event with these values passes the handler's filter.
  virtual bool handler_passes(uint16_t handler, const std::array<double, 32>& values) const = 0;
  virtual bool capability_a() const { return true; }
  virtual bool capability_b() const { return true; }
  virtual std::optional<uint64_t> optional_a() const { return std::nullopt; }
  virtual std::optional<uint64_t> optional_b() const { return std::nullopt; }
  virtual uint64_t module_source_hash() const = 0;
  // Calls, fuel of the last call, largest fuel of one call.
  virtual std::array<uint64_t, 3> call_statistics() const = 0;
};

struct StrategyInstanceRequest {
  std::string name;
  std::vector<double> inputs;
  std::shared_ptr<const wasm::ScriptModule> module;
  std::optional<StrategyParams> params;
  std::array<uint8_t, 16> caller_block{};
  uint32_t instrument_id = 0;
  std::optional<core::Instrument> instrument;  // the instrument the instance runs on, when it has one
};

struct StrategyInstanceHeader {
  std::string name;
  ScriptDataNeeds needs;
  RuntimePlan plan;  // for the instance's input values and instrument
  std::array<uint8_t, 16> caller_block{};
  std::optional<StrategyParams> params;
  uint32_t instrument_id = 0;
  std::optional<core::Instrument> instrument;
  uint64_t counter = 0;
  // 0: 1 a trading instance (may place orders); 1: kept for the caller; 2: 1 arm
  // when adding it, if no other instance holds the instrument; 3: the flag its
  // order owner is registered with.
  std::array<uint8_t, 4> state{1, 0, 0, 1};
  uint32_t history_days = 0;     // days of recorded trades the first instance replays (0: 5)
  uint32_t history_bar_cap = 0;  // bar closes the replay runs at most (0: no cap)
};

struct StrategyInstance {
  StrategyInstanceHeader header;
  std::unique_ptr<StrategyScript> script;
};

// Creates the instance under the strategy limits; failures are Compile with one message.
std::expected<StrategyInstance, ScriptControlError> strat_create_instance(const StrategyInstanceRequest& request);

}  // namespace qx::strat
