// What one function builder remembers of the code it already emitted, so
// that later code can reach back to it: each indicator call's result locals
// and ran-flag (for the catch-up after a top-level statement), the names
// recomputed for a catch-up, and the locals of record variables (loop items)
// with the fields the code reads. Also the module-wide replay of state
// tokens, which lets an indicator call be emitted again on the state it has.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "script/ir/ir.hpp"

namespace qx::script::lower {

// The last emission of one indicator call in this function.
struct KernelCallRecord {
  std::vector<uint32_t> results;  // one F64 local per output
  std::vector<uint32_t> tokens;   // the state it runs on, in the order it was taken
  std::optional<uint32_t> ran;    // I32 local set to 1 after the call, for calls that may be skipped
};

struct BuilderRecords {
  // Set while a catch-up emission lowers its arguments: indicator calls give
  // their earlier results and names are recomputed from their definitions.
  bool catch_up = false;
  std::unordered_map<uint32_t, KernelCallRecord> kernels;               // by indicator call
  std::vector<IrInst> hoisted;                                          // recomputations, placed before the emission
  std::unordered_map<uint32_t, uint32_t> memo;                          // recomputed variable -> its local
  std::vector<uint32_t> recomputing;                                    // cycle guard
  std::unordered_map<uint32_t, std::array<uint32_t, 8>> record_locals;  // record variable -> its fields
  std::unordered_map<uint32_t, uint8_t> used_fields;                    // record variable -> fields read
};

// While `log` is set, every state token handed out is appended to it; while
// `replay` is set, the tokens are handed out again in that order instead.
struct StateReplay {
  std::vector<uint32_t>* log = nullptr;
  const std::vector<uint32_t>* replay = nullptr;
  size_t at = 0;
  bool event_scope = false;  // bar-state requests go to the event state (calls in blocks)
};

}  // namespace qx::script::lower
