#pragma once
// State the host functions `qx.at_price` and `qx.seq` share with `script_call`,
// reachable from the interpreter store. Private to the script host.
#include <cstdint>
#include <exception>
#include <vector>

#include "wasm/instance.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm::detail {

enum class HostError : uint8_t { Fuel = 0, PriceLookups = 1, SequencePages = 2, Panic = 3, None = 255 };

inline constexpr uint32_t kMaxLookups = 65536;
inline constexpr uint32_t kMaxPages = 256;

struct HostData {
  ScriptHooks* hooks = nullptr;           // lent for one call
  wasm_engine::Memory* memory = nullptr;  // once the instance exists
  uint32_t price_queries = 0, seqs = 0;   // from the manifest
  uint32_t call_lookups = 0, call_pages = 0;
  uint64_t total_lookups = 0, total_pages = 0, total_records = 0, misses = 0;
  std::vector<uint8_t> bounce;  // 64 KiB, made at first use
  HostError error = HostError::None;
  std::exception_ptr panic;
};

// Adds `qx.at_price` and `qx.seq` to a linker; they find HostData through the store.
void define_host_functions(wasm_engine::Linker& linker);

// Store limits of a script: memory at most `pages` pages, one instance, table and
// memory, tables of 65536 elements, and a refused growth traps.
wasm_engine::StoreLimits script_store_limits(uint32_t pages);

}  // namespace qx::wasm::detail

namespace qx::wasm::detail {

// Words a failed call: the host error kind left in `h` first, then the
// interpreter's error. `budget` names the fuel budget; `pages` the memory cap. Line 0.
ScriptFault classify_call_error(const wasm_engine::WasmError& e, const HostData& h, uint64_t budget, uint32_t pages);

}  // namespace qx::wasm::detail
