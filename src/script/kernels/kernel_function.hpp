#pragma once
// One function per kernel ("k_<name>") shared by every call site of a module,
// and the per-call-site layout of its state. Call sites pass the base address of
// each state region, then the number arguments, then the series values.
#include <cstdint>
#include <span>
#include <vector>

#include "script/ir/ir.hpp"
#include "script/kernels/kernel.hpp"
#include "script/kernels/kernel_table.hpp"

namespace qx::script {

// Outputs 2 and 3 of a kernel call are left at these addresses.
inline constexpr std::uint32_t kKernelOut2Address = 0x45080;
inline constexpr std::uint32_t kKernelOut3Address = 0x45088;

// State of one call site: its cells (region 0, cell k at byte 8k) and arrays (regions 1..).
struct KernelLayout {
  std::vector<CellInit> cells;
  std::vector<std::uint32_t> arrays;  // element counts (8 bytes each)
};

// The kernel function: params (arrays + 1) I32 region bases, one F64 per number
// argument, one F64 per series input (implicit series last); returns output 1.
IrFunction kernel_function(const KernelSpec& spec);

// The state a call site needs when its number arguments are at most `bounds`.
KernelLayout kernel_layout(const KernelSpec& spec, std::span<const std::uint32_t> bounds);

// Replaces tagged offsets in `code` by `Get(region_params[r])` (+ the address when it is not `I 0`).
void rebase_state_addresses(std::vector<IrInst>& code, std::span<const std::uint32_t> region_params);

// A number argument as a call site must pass it: truncated, NaN and values below
// `minimum` raised to `minimum`, values above `bound` lowered to it. A window
// outside [minimum, bound] would give a ring of no slots (a division by zero) or
// walk past the ring's array into other state.
IrExpr clamp_window(IrExpr value, double minimum, std::uint32_t bound);

}  // namespace qx::script
