// WebAssembly engine: a validating decoder and a fuel-metered interpreter for
// WebAssembly 2.0 core modules without SIMD (MVP, mutable globals, sign
// extension, saturating conversions, multi-value, bulk memory, reference types).
// Threads, 64-bit memory, several memories, exceptions, tail calls and GC are
// refused at validation.
//
// Execution: validation translates every function twice, into the register form
// that runs by default (operands are frame slots or immediates, branches are
// resolved, common pairs and triples are one instruction, dispatch is threaded)
// and into the stack form of the reference tier. No machine code is generated and
// wasm calls never recurse on the native stack.
//
// Usage: Module::compile(bytes) gives an immutable module that threads share;
// a Linker holds host functions and other externs by (module, name); a Store
// owns instances, memories, tables, globals and the fuel counter; Store::call
// runs an exported function under the store's fuel.
//
// Fuel: every instruction costs 1, except nop, block, loop, else and end (0).
// memory.fill/copy/init, table.fill/copy/init, memory.grow and table.grow cost
// 1 + floor(units / 64) (units: bytes, or table elements); so does each active
// data or element segment at instantiation. When fuel runs out the call traps
// (Trap::OutOfFuel) at the instruction that had none left: fuel used = budget.
// Host functions charge what they like through Caller.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::wasm_engine {

// Value types as they are encoded in the binary format.
enum class ValType : uint8_t { I32 = 0x7F, I64 = 0x7E, F32 = 0x7D, F64 = 0x7C, FuncRef = 0x70, ExternRef = 0x6F };

// Name of a value type ("I32", "F64", "FuncRef", ...).
const char* val_type_name(ValType t);

// Parameters and results of a function.
struct FuncType {
  std::vector<ValType> params;
  std::vector<ValType> results;
  bool operator==(const FuncType&) const = default;
};

// "[I32, F64] -> [F64]".
std::string func_type_text(const FuncType& t);

// A value crossing the engine boundary. Floats are kept as their bits so that
// NaN payloads survive; references are 0 for null.
struct Value {
  ValType type = ValType::I32;
  uint64_t bits = 0;
  static Value i32(int32_t v) { return {ValType::I32, uint64_t(uint32_t(v))}; }
  static Value i64(int64_t v) { return {ValType::I64, uint64_t(v)}; }
  static Value f32(float v);
  static Value f64(double v);
  int32_t as_i32() const { return int32_t(uint32_t(bits)); }
  int64_t as_i64() const { return int64_t(bits); }
  float as_f32() const;
  double as_f64() const;
};

// Why a running function stopped.
enum class Trap : uint8_t {
  Unreachable,
  MemoryOutOfBounds,
  DivideByZero,
  IntegerOverflow,
  InvalidConversion,
  IndirectCallTypeMismatch,
  TableOutOfBounds,
  UninitializedElement,
  StackExhausted,
  OutOfFuel,
  MemoryLimit,
  HostError,
};

// Display text of a trap ("integer divide by zero", ...).
const char* trap_text(Trap t);

enum class WasmErrorKind : uint8_t {
  Malformed,    // bytes are not a well-formed binary module
  Invalid,      // the module does not validate
  Unsupported,  // a feature this engine refuses (SIMD, threads, ...)
  Link,         // an import is missing or has the wrong type
  Trap,         // execution trapped (see trap)
  Host,         // a host function returned an error
  Usage,        // wrong use of the API (bad export name, wrong argument types, limits)
};

struct WasmError {
  WasmErrorKind kind = WasmErrorKind::Invalid;
  Trap trap = Trap::Unreachable;  // meaningful for Trap and Host
  std::string message;
};

// One line for the user, e.g. "invalid module: type mismatch (function 3, byte 120)".
std::string error_text(const WasmError& e);

template <class T>
using Result = std::expected<T, WasmError>;

enum class ExternKind : uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3 };

struct Limits {
  uint64_t min = 0;
  std::optional<uint64_t> max;
};

struct TableType {
  ValType elem = ValType::FuncRef;
  Limits limits;
};

struct GlobalType {
  ValType type = ValType::I32;
  bool mut = false;
};

// An import or export with its type.
struct ExternDesc {
  std::string module;  // empty for exports
  std::string name;
  ExternKind kind = ExternKind::Func;
  FuncType func;       // Func
  TableType table;     // Table
  Limits memory;       // Memory (pages of 64 KiB)
  GlobalType global;   // Global
  uint32_t index = 0;  // index in its index space
};

namespace detail {
struct ModuleData;
}

// A decoded and validated module, immutable and safe to share between threads.
class Module {
 public:
  static Result<std::shared_ptr<const Module>> compile(std::span<const uint8_t> bytes);
  ~Module();
  const std::vector<ExternDesc>& imports() const;
  const std::vector<ExternDesc>& exports() const;
  const ExternDesc* find_export(std::string_view name) const;
  const detail::ModuleData& data() const { return *data_; }

 private:
  Module() = default;
  std::unique_ptr<detail::ModuleData> data_;
};

class Store;
struct Instance;
struct Function;
struct Memory;
struct Table;
struct Global;

// What a host function sees of its call.
class Caller {
 public:
  Caller(Store& store, Instance* instance) : store_(store), instance_(instance) {}
  Store& store() { return store_; }
  void* host_data();
  // The calling instance's exported memory "memory", or its memory 0; null when it has none.
  Memory* memory();
  uint64_t fuel() const;
  void set_fuel(uint64_t f);
  // Takes n units; false (fuel unchanged) when fewer are left.
  bool consume_fuel(uint64_t n);

 private:
  Store& store_;
  Instance* instance_;
};

// A host callback. args holds one 64-bit slot per parameter (i32 zero-extended,
// floats as bits); results receives one slot per result. Return an error made by
// host_trap (e.g. Trap::OutOfFuel) or host_error. An exception thrown by a callback
// is caught at the boundary and becomes a host error.
using HostFn = std::function<std::expected<void, WasmError>(Caller&, const uint64_t* args, uint64_t* results)>;

WasmError host_trap(Trap t);
WasmError host_error(std::string message);

// Limits of one store. Memory growth beyond them fails (memory.grow returns -1).
struct StoreLimits {
  uint64_t max_memory_bytes = uint64_t(1) << 32;
  uint64_t max_table_elements = 10'000'000;
  uint32_t max_instances = 10'000;
  uint32_t max_tables = 10'000;
  uint32_t max_memories = 10'000;
  uint32_t max_value_stack = 1u << 20;  // 64-bit slots (locals and operands)
  uint32_t max_call_depth = 20'000;
  // A refused memory.grow / table.grow traps (Trap::MemoryLimit) instead of returning -1.
  bool trap_on_grow_failure = false;
};

struct Memory {
  Limits type;
  uint8_t* data = nullptr;
  uint64_t size = 0;  // bytes
  uint64_t max_bytes = 0;
  ~Memory();
  uint64_t pages() const { return size >> 16; }
  // Bounds-checked copies; false when [offset, offset + n) is outside the memory.
  bool read(uint64_t offset, void* out, uint64_t n) const;
  bool write(uint64_t offset, const void* in, uint64_t n);
  // Returns the old page count or -1.
  int64_t grow(uint64_t delta_pages);
};

struct Table {
  TableType type;
  std::vector<uint64_t> elems;  // Function* for funcref, host value for externref; 0 is null
  uint64_t max_elems = 0;
  int64_t grow(uint64_t delta, uint64_t init);
};

struct Global {
  GlobalType type;
  uint64_t bits = 0;
  Value get() const { return {type.type, bits}; }
};

namespace detail {
struct CompiledFunc;
}

struct Function {
  uint32_t type_id = 0;  // canonical signature id; equal ids mean equal types
  const FuncType* type = nullptr;
  Instance* instance = nullptr;  // owner; null for host functions
  const detail::CompiledFunc* code = nullptr;
  HostFn host;
  bool is_host() const { return code == nullptr; }
};

// An extern value bound in a linker or exported by an instance.
struct Extern {
  ExternKind kind = ExternKind::Func;
  Function* func = nullptr;
  Table* table = nullptr;
  Memory* memory = nullptr;
  Global* global = nullptr;
};

struct Instance {
  std::shared_ptr<const Module> module;
  std::vector<Function*> funcs;
  std::vector<Table*> tables;
  std::vector<Memory*> memories;
  std::vector<Global*> globals;
  std::vector<uint8_t> dropped_elems;
  std::vector<uint8_t> dropped_datas;
  std::vector<std::vector<uint64_t>> elem_values;  // evaluated element segments
  std::optional<Extern> get_export(std::string_view name) const;
  Function* func(std::string_view name) const;
  Memory* memory(std::string_view name = "memory") const;
  Global* global(std::string_view name) const;
  Table* table(std::string_view name) const;
};

namespace detail {
struct ExecState;
}

// Owns everything that runs: instances, their memories, tables, globals, the
// fuel counter and the stacks. One thread at a time.
class Store {
 public:
  explicit Store(StoreLimits limits = {}, void* host_data = nullptr);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  void* host_data() const { return host_data_; }
  void set_host_data(void* p) { host_data_ = p; }
  const StoreLimits& limits() const { return limits_; }

  void set_fuel(uint64_t f) { fuel_ = f; }
  uint64_t fuel() const { return fuel_; }
  bool consume_fuel(uint64_t n);
  // Benchmark-only: run without counting fuel.
  void set_fuel_metering(bool on) { metering_ = on; }
  bool fuel_metering() const { return metering_; }
  // Test-only: charge every instruction on its own instead of per straight-line run.
  // Results, traps and fuel are the same either way; tests compare the two.
  void set_fuel_per_instruction(bool on) { per_instruction_ = on; }
  bool fuel_per_instruction() const { return per_instruction_; }
  // Which interpreter runs calls of this store (the register tier unless set). Both
  // give the same results, traps, fuel and memory; the reference tier, a stack
  // machine, is kept for tests that compare the two.
  enum class Tier : uint8_t { Register, Reference };
  void set_tier(Tier t) { tier_ = t; }
  Tier tier() const { return tier_; }

  Function* new_host_func(const FuncType& type, HostFn fn);
  Result<Memory*> new_memory(Limits pages);
  Result<Table*> new_table(TableType type, uint64_t init = 0);
  Global* new_global(GlobalType type, uint64_t bits);

  // Calls f (a function of this store) with args; results in the returned vector.
  // A trap leaves the store usable: memory, globals and fuel stay readable. Host
  // functions may call back into the store.
  Result<std::vector<Value>> call(Function* f, std::span<const Value> args);
  // Same with raw slots (one per parameter / result), no allocation.
  std::expected<void, WasmError> call_raw(Function* f, const uint64_t* args, uint64_t* results);

  // Internal: used by the linker and the interpreter.
  Instance* add_instance(std::unique_ptr<Instance> inst);
  detail::ExecState& exec();
  size_t instance_count() const { return instances_.size(); }

 private:
  StoreLimits limits_;
  void* host_data_;
  uint64_t fuel_ = 0;
  bool metering_ = true;
  bool per_instruction_ = false;
  Tier tier_ = Tier::Register;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::vector<std::unique_ptr<Function>> funcs_;
  std::vector<std::unique_ptr<Memory>> memories_;
  std::vector<std::unique_ptr<Table>> tables_;
  std::vector<std::unique_ptr<Global>> globals_;
  std::unique_ptr<detail::ExecState> exec_;
  friend struct Linker;
  friend struct detail::ExecState;
};

// Resolves imports by (module, name). Host functions defined here are made in
// each store that instantiates through the linker.
struct Linker {
  // A host function usable by every store.
  void define_func(std::string module, std::string name, FuncType type, HostFn fn);
  // An extern that belongs to one store (an exported memory, another instance's function...).
  void define(std::string module, std::string name, Extern ext);
  // Every export of an instance under the module name.
  void define_instance(std::string module, const Instance& inst);

  // Links, allocates, runs the element and data segments and the start function under the store's fuel.
  Result<Instance*> instantiate(Store& store, const std::shared_ptr<const Module>& module) const;

  struct HostDef {
    FuncType type;
    HostFn fn;
  };
  std::map<std::pair<std::string, std::string>, HostDef, std::less<>> host_funcs;
  std::map<std::pair<std::string, std::string>, Extern, std::less<>> externs;

 private:
  Result<Instance*> instantiate_unguarded(Store& store, const std::shared_ptr<const Module>& module) const;
};

// Looks up an exported function and checks its signature.
Result<Function*> typed_func(const Instance& inst, std::string_view name, const FuncType& want);

}  // namespace qx::wasm_engine
