#pragma once
// The script host's view of a compiled script module: the load errors, the
// faults a running script can raise, the manifest the host reads from the
// `qx.meta` section, and `load_script_module`, which checks a module's bytes,
// manifest, static cost and ABI (with a probe instance) before anything runs it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm {

// What kind of problem a running script had. Every kind but Usage stays on the instance.
enum class ScriptFaultKind : uint8_t {
  Stopped = 0,  // trap, failed check, internal error, host panic
  Fuel = 1,
  Memory = 2,
  Outputs = 3,  // bad output record, too many outputs
  Limit = 4,    // loop, price lookups, sequence pages
  Usage = 5,    // a caller's mistake (unknown handler or timer, outputs not taken)
};

// A script's failure: message, source line (0 when none) and kind.
struct ScriptFault {
  std::string message;
  uint32_t line = 0;
  ScriptFaultKind kind = ScriptFaultKind::Stopped;
  bool operator==(const ScriptFault&) const = default;
};

// "line {line}: {message}", or the message alone when the line is 0.
std::string script_fault_text(const ScriptFault& f);

enum class ScriptLoadErrorKind : uint8_t { Malformed, InvalidWasm, Manifest, Abi, Start, Fault, Limits };

// Why a module could not be loaded (or an instance of it not created).
struct ScriptLoadError {
  ScriptLoadErrorKind kind = ScriptLoadErrorKind::Malformed;
  std::string message;  // unused for Fault
  ScriptFault fault;    // Fault only
};

// The user's text: the kind's prefix ("not a valid script module: ", ...) and the message.
std::string script_load_error_text(const ScriptLoadError& e);

enum class ScriptKind : uint8_t { Indicator = 0, Strategy = 1 };

// Event kinds a handler waits for, numbered as the script ABI's event table.
enum class EventKind : uint8_t {
  Trade = 0,
  Sweep = 1,
  MarketOrder = 2,
  Iceberg = 3,
  Absorption = 4,
  Book = 5,
  Fill = 6,
  Order = 7,
  SessionStart = 8,
  SessionEnd = 9,
  BarOpen = 10,
  BarClose = 11,
  Touch = 12,
  Event = 13,
  Unknown = 255,
};

// A handler's event name ("trade", ...) to its kind; Unknown for any other name.
EventKind event_kind_from_name(std::string_view name);

// A constant, a reference to a script input, or nothing.
struct Operand {
  enum class Kind : uint8_t { Const = 0, Input = 1, Absent = 2 };
  Kind kind = Kind::Absent;
  double value = 0.0;  // Const
  uint8_t input = 0;   // Input: 0..63
  bool operator==(const Operand&) const = default;
};

enum class FieldKind : uint8_t { Number = 0, Flag = 1, Alias = 2 };
enum class Comparison : uint8_t { Eq = 0, Ne = 1, Lt = 2, Le = 3, Gt = 4, Ge = 5 };

// One compiled filter term: event slot `slot` (the value at 0x2400 + 8 slot)
// compared with the operand; an alias is true when the slot equals alias_value.
struct FilterTerm {
  Operand operand;
  FieldKind field_kind = FieldKind::Number;
  uint8_t slot = 0;
  double alias_value = 0.0;
  Comparison comparison = Comparison::Eq;
};

struct HandlerSpec {
  EventKind event = EventKind::Unknown;
  std::vector<FilterTerm> terms;
  uint32_t dropped_terms = 0;  // terms that cannot be evaluated: such a handler never passes
  Operand quiet_period;        // ms
  uint32_t line = 0;
  uint16_t index = 0;
  bool once_per_episode = false;
};

struct TimerSpec {
  double every_ms = 0.0;
  uint32_t line = 0;
  uint16_t index = 0;
};

// The host's reading of the manifest (`qx.meta`).
struct ManifestInfo {
  ScriptKind kind = ScriptKind::Indicator;
  uint32_t min_host_minor = 0;
  std::string name;
  uint64_t source_hash = 0;
  std::optional<uint64_t> semantic_hash;
  uint32_t input_count = 0;
  std::vector<double> input_defaults;
  uint32_t feature_count = 0;
  uint32_t plots = 0, marks = 0, alerts = 0, zones = 0, rays = 0;
  std::vector<uint32_t> plot_lines, mark_lines, alert_lines, zone_lines, ray_lines;
  bool debug = false;
  uint32_t watches = 0;
  uint32_t ladders = 0, logs = 0, tags = 0, price_queries = 0, seqs = 0;
  std::vector<HandlerSpec> handlers;
  std::vector<TimerSpec> timers;
};

// The host's minor version: modules needing a newer host are refused.
inline constexpr uint32_t kHostMinor = 2;

// Reads the manifest object; `module_bytes` gives the default source hash.
// The error is the message of a Manifest load error.
std::expected<ManifestInfo, std::string> read_manifest(const core::JsonValue& manifest,
                                                       std::span<const uint8_t> module_bytes);

// A constant or input reference ({"const": x} or {"input": i} or a plain number);
// `prefix` starts the error message.
std::expected<Operand, std::string> read_operand(const core::JsonValue& v, std::string_view prefix);

struct LineEntry {
  uint32_t function = 0;  // function index (imports included)
  uint32_t line = 0;
};

// Function indices of the four entry exports.
struct EntryPoints {
  std::optional<uint32_t> init, on_bar, on_event, on_timer;
};

// A loaded and checked module; immutable, shared by every instance made from it.
struct ScriptModule {
  ManifestInfo manifest;
  std::vector<LineEntry> lines;
  EntryPoints entries;
  core::JsonValue manifest_json;
  std::shared_ptr<const wasm_engine::Linker> linker;  // holds qx.at_price and qx.seq
  std::shared_ptr<const wasm_engine::Module> module;
  uint32_t initial_pages = 0;
};

// Largest module accepted.
inline constexpr size_t kMaxModuleBytes = 1048576;

// Checks the bytes and builds the module, or says what is wrong with it. Any thread.
std::expected<std::shared_ptr<const ScriptModule>, ScriptLoadError> load_script_module(std::span<const uint8_t> bytes);

// Inputs of the static cost check (see cost.cpp).
struct CostCheckInput {
  std::optional<std::span<const uint8_t>> code;  // payload of the first code section
  uint32_t imported_functions = 0;
  bool has_table = false;
  std::vector<uint32_t> entry_functions;  // function indices, export order
};

struct CostCheckResult {
  uint64_t largest_zero_fill = 0;  // saturating; UINT64_MAX for unbounded
  uint32_t functions = 0;
  uint32_t largest_locals = 0;
};

// Refuses a module whose large functions (over 64 declared locals) can run
// unboundedly or too often in one entry call; the error is the message.
std::expected<CostCheckResult, std::string> check_static_cost(const CostCheckInput& in);

}  // namespace qx::wasm
