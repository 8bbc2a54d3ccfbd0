// From a checked script to the bytes of its WebAssembly module: the module
// skeleton (imports, the six exports and their entry functions, the memory
// plan) and the writer that joins the sections, the manifest and the hashes.
//
// Module bytes: magic and version, then the sections type (interned), import
// (only when used), function, memory (5..512 pages), global (the mutable i32
// line register), export (`memory`, `qx_line`, then each exported function in
// function order), code, data (when any), custom `qx.meta` (the manifest's
// compact JSON) and custom `qx.lines` (the line table).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "script/abi/abi.hpp"
#include "script/ir/ir.hpp"
#include "script/lower/manifest.hpp"
#include "script/sema/checker.hpp"

namespace qx::script::lower {

// Everything the writer needs; `exported[i]` says whether function i is exported under its name.
struct LoweredModule {
  IrModule ir;
  std::vector<bool> exported;
  MemoryPlan plan;
  uint32_t min_pages = abi::kMinPages;
  uint32_t max_pages = abi::kMaxPages;
};

// Lowers a checked script; the error is the message the compile reports.
std::expected<LoweredModule, std::string> module_lower(const CheckedScript& checked, const SyntaxTree& tree,
                                                       bool debug);

// Places the state regions after `data_bytes` of static data; fails when the
// script needs more than the 512 pages a module may have.
std::expected<MemoryPlan, std::string> plan_memory(uint32_t data_bytes, uint32_t a, uint32_t b, uint32_t c, uint32_t d);

// The module bytes, with both manifest builds and both hashes.
std::vector<uint8_t> write_module(const LoweredModule& lowered, const CheckedScript& checked, std::string_view source,
                                  bool debug);

}  // namespace qx::script::lower
