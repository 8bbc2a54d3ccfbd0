#pragma once
// The contract between a kernel emitter and the code that calls it: the kernel
// context through which an emitter reserves persistent state, locals and labels,
// the arguments it receives, and the emitter of each kernel-table row.
#include <cstdint>
#include <span>
#include <vector>

#include "script/ir/ir.hpp"
#include "script/kernels/kernel_table.hpp"

namespace qx::script {

// Initial value of a persistent 8-byte cell: an F64 or an I32 (first 4 bytes).
struct CellInit {
  ValType type = ValType::F64;
  double f = 0;
  std::int32_t i = 0;
  static CellInit nan();
  static CellInit zero() { return {ValType::F64, 0.0, 0}; }
  static CellInit i32_zero() { return {ValType::I32, 0.0, 0}; }
};

// Tagged state addresses: bit 30 set, region in bits 24..29 (0 = cells, r = r-th
// array), byte offset in bits 0..23. They appear only as the offset of a
// `Load`/`Store` inside kernel code, until the caller rebases them.
inline constexpr std::uint32_t kTagBit = 0x40000000u;
inline constexpr std::uint32_t kTagRegionShift = 24;
inline constexpr std::uint32_t kTagOffsetMask = 0x00ffffffu;
inline constexpr bool is_tagged(std::uint32_t offset) {
  return (offset & kTagBit) != 0;
}
inline constexpr std::uint32_t tag_region(std::uint32_t offset) {
  return (offset >> kTagRegionShift) & 0x3f;
}

// What an emitter reserves through; slot order is part of the contract.
class KernelCtx {
 public:
  virtual ~KernelCtx() = default;
  virtual std::uint32_t state_slot(CellInit init) = 0;         // tagged address of a new cell
  virtual std::uint32_t state_array(std::uint32_t count) = 0;  // tagged address of a new F64 array
  virtual std::uint32_t new_local(ValType t) = 0;              // index of a new local
  virtual std::uint32_t new_label() = 0;                       // a label unused so far
};

// The instruction list an emitter appends to, with its context.
struct KernelBuilder {
  std::vector<IrInst>& code;
  KernelCtx& ctx;
};

// A number argument: its value (a whole number, F64) and the largest value it takes at the call site.
struct NumberArg {
  IrExpr value;
  std::uint32_t bound = 1;
};

// emit(outputs, builder, number arguments, series locals): fills `outputs` with
// one F64 local per output of the row, in output order.
using KernelEmitter = void (*)(std::vector<std::uint32_t>& outputs, KernelBuilder& b, std::span<NumberArg> numbers,
                               std::span<const std::uint32_t> series);

// The emitter of a row, or null while that kernel is not built yet.
KernelEmitter kernel_emitter(const KernelSpec& spec);

}  // namespace qx::script
