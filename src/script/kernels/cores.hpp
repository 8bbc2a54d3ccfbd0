#pragma once
// Building blocks shared by the kernel emitters: the history ring, the counted
// loop and the cores (exponential, SMA, WMA, window extreme, comparison,
// variance, true range, typical price, cross). Each core reserves its own state,
// appends one bar's code and returns the locals holding its results.
#include <cstdint>
#include <functional>

#include "script/ir/ir.hpp"
#include "script/kernels/kernel.hpp"

namespace qx::script::kern {

// A ring of the last values of a series, as the emitter holds it.
struct HistoryRing {
  IrExpr window;            // w, F64
  std::uint32_t array = 0;  // tagged address
  std::uint32_t head = 0;   // tagged cell, I32
  std::uint32_t count = 0;  // tagged cell, F64 (capped at w)
  std::uint32_t cap = 0;    // I32 local: trunc(w) + 1
};

HistoryRing ring_create(KernelBuilder& b, IrExpr window, std::uint32_t bound);
std::vector<IrInst> ring_push(const HistoryRing& r, IrExpr x);
// A ring of window n + 1 (this value and the n before it) with x pushed, valid or not.
HistoryRing lag_ring(KernelBuilder& b, const NumberArg& n, std::uint32_t x);
IrExpr ring_full(const HistoryRing& r);
IrExpr ring_back(const HistoryRing& r, IrExpr k);  // k: I32, 0 = newest
IrExpr ring_count(const HistoryRing& r);           // the count cell, F64
IrExpr ring_count_i32(const HistoryRing& r);       // count as integer
IrExpr cell(std::uint32_t tagged, ValType t = ValType::F64);
IrInst set_cell(std::uint32_t tagged, IrExpr v, ValType t = ValType::F64);
IrExpr valid(std::uint32_t local);  // the local is not NaN

// i = 0, then while i < k: body; i += 1. `k` is an I32 local set before; i is made here.
std::vector<IrInst> counted_loop(KernelBuilder& b, std::uint32_t k,
                                 const std::function<std::vector<IrInst>(std::uint32_t i)>& body);

std::uint32_t exponential_core(KernelBuilder& b, const IrExpr& n, IrExpr factor, std::uint32_t x);
struct SmaResult {
  std::uint32_t value;
  std::uint32_t updated;  // I32
};
SmaResult sma_core(KernelBuilder& b, const NumberArg& n, std::uint32_t x);
std::uint32_t wma_core(KernelBuilder& b, const IrExpr& n, std::uint32_t bound, std::uint32_t x);
std::uint32_t extreme_core(KernelBuilder& b, const NumberArg& n, std::uint32_t x, bool maximum, bool offset);
std::uint32_t comparison_core(KernelBuilder& b, const NumberArg& n, std::uint32_t x, bool rising);
struct VarianceResult {
  std::uint32_t mean;
  std::uint32_t variance;
};
VarianceResult variance_core(KernelBuilder& b, const NumberArg& n, std::uint32_t x);
std::uint32_t true_range_core(KernelBuilder& b, std::uint32_t h, std::uint32_t l, std::uint32_t c);
std::uint32_t typical_price(KernelBuilder& b, std::uint32_t h, std::uint32_t l, std::uint32_t c);
std::uint32_t cross_core(KernelBuilder& b, std::uint32_t a, std::uint32_t bb, bool above, bool below);

IrExpr nan();                           // F64 NaN, the missing value
IrExpr ema_factor(const IrExpr& n);     // 2 / (n + 1)
IrExpr wilder_factor(const IrExpr& n);  // 1 / n

// A new local set to `e`.
std::uint32_t let(KernelBuilder& b, IrExpr e, ValType t = ValType::F64);

}  // namespace qx::script::kern
