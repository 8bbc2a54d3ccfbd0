// Interpreter state of one store: the value and frame stacks and the entry point.
#pragma once

#include <cstdint>
#include <memory>

#include "wasm_engine/detail/module_data.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm_engine::detail {

struct Frame {
  const uint64_t* ret_pc;
  uint64_t* fp;
  Instance* inst;
  const CompiledFunc* func;
};

// Registers of a run, handed between the fast (per-run fuel) and the precise
// (per-instruction fuel) loops.
struct Regs {
  const uint64_t* pc;
  uint64_t* sp;
  uint64_t* fp;
  Instance* inst;
  const CompiledFunc* func;
  uint32_t nframes;
  uint32_t base_frames;
};

struct ExecState {
  explicit ExecState(Store& s) : store(s) {}
  Store& store;
  std::unique_ptr<uint64_t[]> stack;
  uint64_t* stack_end = nullptr;
  uint64_t* sp_top = nullptr;  // first free slot for a new (possibly nested) entry
  std::unique_ptr<Frame[]> frames;
  uint32_t max_frames = 0;
  uint32_t nframes = 0;
  WasmError error;  // set when a run traps
  bool ensure();    // allocates the stacks on first use
  std::expected<void, WasmError> invoke(Function* f, const uint64_t* args, uint64_t* results);
};

}  // namespace qx::wasm_engine::detail
