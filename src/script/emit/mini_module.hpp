#pragma once
// A plain module around a whole IrModule, every function exported under its name,
// so runtime functions and kernels run on real engines. Function bodies come from
// the function writer, as in the script modules.
#include <cstdint>
#include <vector>

#include "script/ir/ir.hpp"

namespace qx::script {

// A module: one type per function, the imports, memory of `pages` (exported as
// "memory"), the mutable I32 line global 0 (exported as "qx_line"), every
// function exported by name, and the data segments.
std::vector<std::uint8_t> build_ir_module(const IrModule& m, std::uint32_t pages = 5);

}  // namespace qx::script
