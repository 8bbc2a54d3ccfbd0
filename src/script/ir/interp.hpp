#pragma once
// Runs IR functions inside the compiler with the results the compiled module gives,
// so the checker can fold runtime-library calls on constant arguments.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "script/ir/ir.hpp"

namespace qx::script {

// Why an interpreted call stopped.
enum class IrTrap : std::uint8_t {
  memory = 0,       // access outside the memory
  division = 1,     // integer division or remainder by zero, or signed overflow
  unreachable = 2,  // `Unreachable`, falling off a function with a result, a bad function index
  call_depth = 3,   // a call made while 65 calls are active
  import = 4,       // call of an imported function: the interpreter has no host
  fuel = 5,         // fuel exhausted
};

// A value: the type and its bits (`I32` in the low 32 bits).
struct IrValue {
  ValType type = ValType::I32;
  std::uint64_t bits = 0;
  static IrValue i32(std::int32_t v) { return {ValType::I32, std::uint32_t(v)}; }
  static IrValue i64(std::int64_t v) { return {ValType::I64, std::uint64_t(v)}; }
  static IrValue f64(double v);
  double as_f64() const;
  std::int32_t as_i32() const { return std::int32_t(std::uint32_t(bits)); }
  std::int64_t as_i64() const { return std::int64_t(bits); }
};

inline constexpr std::size_t kIrMachineMemory = 327680;  // five pages
inline constexpr int kIrMaxCallDepth = 65;

// One interpreter machine; one thread uses it at a time.
struct IrMachine {
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(kIrMachineMemory);
  std::int64_t fuel = -1;  // -1: unlimited
  std::uint32_t line = 0;
  std::uint32_t depth = 0;
};

// A fresh machine with the module's data segments copied in (those that fit).
IrMachine ir_machine_for(const IrModule& m);

// Calls function `fn` of `m` with `args`: a value, no value (nullopt), or a trap.
std::expected<std::optional<IrValue>, IrTrap> interp_call(IrMachine& machine, const IrModule& m, std::uint32_t fn,
                                                          std::span<const IrValue> args);

}  // namespace qx::script
