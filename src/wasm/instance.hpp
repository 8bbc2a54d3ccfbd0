#pragma once
// One running instance of a script module: `script_call` runs an entry point
// under its fuel budget and turns every failure into a `ScriptFault` with a
// source line; `outputs` checks and takes what the call wrote into the
// out-buffer (records, texts, order requests), carrying untaken outputs of
// earlier calls in a bounded backlog. One thread at a time per instance.
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wasm/module.hpp"
#include "wasm/out.hpp"

namespace qx::wasm {

// Fuel budgets per entry point and the memory an instance may reach.
struct InstanceLimits {
  uint64_t bar_fuel = 0;
  uint64_t event_fuel = 0;  // also timers
  uint64_t init_fuel = 0;
  uint32_t memory_pages = 0;  // 5..65536
};

// What the strategy runtime gives its instances.
inline constexpr InstanceLimits kStrategyLimits{2'000'000, 200'000, 5'000'000, 512};

enum class CallKind : uint16_t { Init = 0, Bar = 1, Event = 2, Timer = 3 };

// Bits 0-15 the kind, 16-31 the handler or timer index, 32-63 the bar word.
using CallWord = uint64_t;
constexpr CallWord call_init() {
  return CallWord(CallKind::Init);
}
constexpr CallWord call_bar(uint32_t bar_word) {
  return CallWord(CallKind::Bar) | (CallWord(bar_word) << 32);
}
constexpr CallWord call_event(uint16_t handler) {
  return CallWord(CallKind::Event) | (CallWord(handler) << 16);
}
constexpr CallWord call_timer(uint16_t timer) {
  return CallWord(CallKind::Timer) | (CallWord(timer) << 16);
}

// One page of a sequence as the hooks deliver it.
struct SeqPage {
  uint32_t count = 0;
  bool last = true;
};

// How the host functions reach the caller's data during one call.
class ScriptHooks {
 public:
  virtual ~ScriptHooks() = default;
  // The value of price query `query` at `price` (NaN when unknown).
  virtual double at_price(int32_t query, double price) = 0;
  // Writes up to `capacity` 64-byte records of sequence `query` from record `from` into `dest`.
  virtual SeqPage seq(int32_t query, int32_t from, std::span<uint8_t> dest, uint32_t capacity) = 0;
};

namespace detail {
struct HostData;
}

struct CallStatistics {
  uint64_t last_fuel = 0;
  uint64_t calls = 0;
  uint64_t largest_fuel = 0;
};

struct OutputStatistics {
  uint64_t takes = 0;
  uint64_t accepted = 0;
  uint64_t orders = 0;
  uint64_t skipped = 0;
};

class ScriptInstance {
 public:
  ~ScriptInstance();
  ScriptInstance(const ScriptInstance&) = delete;
  ScriptInstance& operator=(const ScriptInstance&) = delete;

  // Runs one entry point; hooks are lent to the host functions for this call only (may be null).
  std::expected<void, ScriptFault> script_call(CallWord word, ScriptHooks* hooks);
  // Checks and takes what was written since the last take. Valid until the next call.
  std::expected<std::span<const ScriptOutput>, ScriptFault> outputs();

  // The 4096-byte ctx area, for the caller to fill before a call.
  std::span<uint8_t> ctx_area();
  // The 256-byte event record copied to the module before an Event call.
  std::span<uint8_t, 256> event_payload() { return event_payload_; }
  // Replaces input values (missing ones keep their defaults); copied before the next call.
  void set_inputs(std::span<const double> values);
  // The (last price, tick size) pair the output checks measure distances from;
  // without one, the pair the caller left in the ctx area is kept.
  void set_reference(double last_price, double tick_size);
  void clear_reference() { reference_given_ = false; }

  const ScriptModule& module() const { return *module_; }
  const InstanceLimits& limits() const { return limits_; }
  const std::optional<ScriptFault>& fault() const { return fault_; }
  const CallStatistics& call_statistics() const { return stats_; }
  const OutputStatistics& output_statistics() const { return out_stats_; }
  // Totals of the host functions: lookups, pages, records delivered, misses.
  std::array<uint64_t, 4> host_totals() const;
  // A failure a hook threw during a call; the call faulted with "internal: the
  // host panicked during the script call". Taken once.
  std::exception_ptr take_host_panic();
  // Bytes of the module memory (tests and diagnostics).
  std::span<uint8_t> memory();

 private:
  ScriptInstance() = default;
  friend std::expected<std::unique_ptr<ScriptInstance>, ScriptLoadError> create_script_instance(
      std::shared_ptr<const ScriptModule>, InstanceLimits, std::span<const double>);

  ScriptFault record(ScriptFault f);
  ScriptFault record_output_fault(const OutCheckFailure& f);
  ScriptFault classify(const wasm_engine::WasmError& e, uint64_t budget) const;
  uint32_t fault_line(CallKind kind, uint32_t index) const;
  int32_t line_value() const;
  std::optional<ScriptFault> carry_leftovers();
  void empty_backlog_if_taken();
  OutCheck check_current(OutCheckFailure& fail) const;

  std::shared_ptr<const ScriptModule> module_;
  InstanceLimits limits_;
  std::unique_ptr<detail::HostData> host_;
  std::unique_ptr<wasm_engine::Store> store_;
  wasm_engine::Instance* instance_ = nullptr;
  wasm_engine::Memory* memory_ = nullptr;
  wasm_engine::Global* line_ = nullptr;
  wasm_engine::Function* entry_[4] = {};
  std::array<double, 64> inputs_{};
  bool inputs_changed_ = true;
  std::array<uint8_t, 256> event_payload_{};
  bool reference_given_ = false;
  double given_last_ = NAN, given_tick_ = NAN;
  double kept_last_ = NAN, kept_tick_ = NAN;
  OutputBacklog backlog_;
  std::vector<ScriptOutput> taken_;
  std::optional<ScriptFault> fault_;
  CallStatistics stats_;
  OutputStatistics out_stats_;
};

// Instantiates a module: checks the limits, binds the exports, zeroes the ctx
// area and fills the inputs (defaults overlaid by `inputs`). Runs no entry point.
std::expected<std::unique_ptr<ScriptInstance>, ScriptLoadError> create_script_instance(
    std::shared_ptr<const ScriptModule> module, InstanceLimits limits, std::span<const double> inputs = {});

}  // namespace qx::wasm
