#pragma once
// The least WebAssembly writer for IR: encodes function bodies and wraps a whole
// IrModule in a module that exports each function under its name, so runtime
// functions and kernels run on real engines. The full module writer of the
// lowering (manifest, sections of the script ABI) builds on the same encoding.
#include <cstdint>
#include <vector>

#include "script/ir/ir.hpp"

namespace qx::script {

// Locals declaration, code and the final `end` of one function of `m`.
std::vector<std::uint8_t> encode_ir_function(const IrModule& m, const IrFunction& f);

// A module: one type per function, the imports, memory of `pages` (exported as
// "memory"), the mutable I32 line global 0 (exported as "qx_line"), every
// function exported by name, and the data segments.
std::vector<std::uint8_t> build_ir_module(const IrModule& m, std::uint32_t pages = 5);

}  // namespace qx::script
