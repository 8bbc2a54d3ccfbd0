/*
 * Builds IR nodes from C++ expressions without computing anything: `G(0) * F(2.0) + F(1.0)` yields
 * an FAdd node over an FMul node. Operands are taken by value and moved into the new node. In the
 * short names the first letter gives the operand type (f for F64, i for I32, l for I64), and a
 * trailing u marks the unsigned form of an operation.
 */
#pragma once
// Shorthand for the runtime-library emitters: float arithmetic as operators,
// integer operations and comparisons as short names, statements as calls.
// For the emitters of this module (runtime library and kernels).
#include <bit>
#include <cstdint>
#include <utility>

#include "script/ir/ir.hpp"

namespace qx::script::dsl {

inline IrExpr F(double v) {
  return ir_f(v);
}
// Takes the bit pattern, so an exact NaN payload can be given; Fb(0x3FF0000000000000) is 1.0.
inline IrExpr Fb(std::uint64_t bits) {
  return ir_f(std::bit_cast<double>(bits));
}
inline IrExpr I(std::int32_t v) {
  return ir_i(v);
}
// Keeps the 32 bits and changes only their reading: Iu(0xFFFFFFFF) builds the same constant as
// I(-1).
inline IrExpr Iu(std::uint32_t v) {
  return ir_i(std::int32_t(v));
}
inline IrExpr L(std::int64_t v) {
  return ir_l(v);
}
inline IrExpr G(std::uint32_t local) {
  return ir_get(local);
}

// These operators emit F64 operations whatever the operands are; integers need `iadd`, `ladd` and
// the like. C++ precedence shapes the tree, so `a + b * c` multiplies first.
inline IrExpr operator+(IrExpr a, IrExpr b) {
  return ir_bin(IrBinOp::FAdd, std::move(a), std::move(b));
}
inline IrExpr operator-(IrExpr a, IrExpr b) {
  return ir_bin(IrBinOp::FSub, std::move(a), std::move(b));
}
inline IrExpr operator*(IrExpr a, IrExpr b) {
  return ir_bin(IrBinOp::FMul, std::move(a), std::move(b));
}
inline IrExpr operator/(IrExpr a, IrExpr b) {
  return ir_bin(IrBinOp::FDiv, std::move(a), std::move(b));
}

// `op` must be an enumerator of IrBinOp. Operand order is kept, which matters for `isub`, the
// shifts and the ordered comparisons.
#define QX_DSL_BIN(name, op)                                \
  inline IrExpr name(IrExpr a, IrExpr b) {                  \
    return ir_bin(IrBinOp::op, std::move(a), std::move(b)); \
  }
QX_DSL_BIN(fmin, FMin)
QX_DSL_BIN(fmax, FMax)
QX_DSL_BIN(fcopysign, FCopysign)
QX_DSL_BIN(feq, FEq)
QX_DSL_BIN(fne, FNe)
QX_DSL_BIN(flt, FLt)
QX_DSL_BIN(fle, FLe)
QX_DSL_BIN(fgt, FGt)
QX_DSL_BIN(fge, FGe)
QX_DSL_BIN(iadd, IAdd)
QX_DSL_BIN(isub, ISub)
QX_DSL_BIN(imul, IMul)
QX_DSL_BIN(iand, IAnd)
QX_DSL_BIN(ior, IOr)
QX_DSL_BIN(ixor, IXor)
QX_DSL_BIN(ishl, IShl)
QX_DSL_BIN(ishrs, IShrS)
QX_DSL_BIN(ishru, IShrU)
QX_DSL_BIN(ieq, IEq)
QX_DSL_BIN(ine, INe)
QX_DSL_BIN(ilt, ILtS)
QX_DSL_BIN(ile, ILeS)
QX_DSL_BIN(igt, IGtS)
QX_DSL_BIN(ige, IGeS)
QX_DSL_BIN(iltu, ILtU)
QX_DSL_BIN(ileu, ILeU)
QX_DSL_BIN(igtu, IGtU)
QX_DSL_BIN(igeu, IGeU)
QX_DSL_BIN(ladd, LAdd)
QX_DSL_BIN(lsub, LSub)
QX_DSL_BIN(land, LAnd)
QX_DSL_BIN(lor, LOr)
QX_DSL_BIN(lshl, LShl)
QX_DSL_BIN(lshru, LShrU)
QX_DSL_BIN(leq, LEq)
QX_DSL_BIN(lne, LNe)
QX_DSL_BIN(lltu, LLtU)
QX_DSL_BIN(lges, LGeS)
#undef QX_DSL_BIN

#define QX_DSL_UN(name, op)                 \
  inline IrExpr name(IrExpr a) {            \
    return ir_un(IrUnOp::op, std::move(a)); \
  }
QX_DSL_UN(fneg, FNeg)
QX_DSL_UN(fabs_, FAbs)
QX_DSL_UN(fsqrt, FSqrt)
QX_DSL_UN(ffloor, FFloor)
QX_DSL_UN(ftrunc, FTrunc)
QX_DSL_UN(fnearest, FNearest)
QX_DSL_UN(ieqz, IEqz)
QX_DSL_UN(leqz, LEqz)
QX_DSL_UN(f_from_i, FFromIS)
QX_DSL_UN(i_from_f, IFromFS)
QX_DSL_UN(l_from_i, LFromIS)
QX_DSL_UN(l_from_iu, LFromIU)
QX_DSL_UN(i_from_l, IFromL)
QX_DSL_UN(bits_of, LBitsF)
QX_DSL_UN(f_from_bits, FFromBits)
#undef QX_DSL_UN

inline IrExpr sel(IrExpr a, IrExpr b, IrExpr cond) {
  // Gives `a` when `cond` is nonzero, else `b`. Both values are evaluated either way, so an
  // operand that may trap belongs under `when` instead.
  return ir_select(std::move(a), std::move(b), std::move(cond));
}

using Stmts = std::vector<IrInst>;
template <class... Ts>
Stmts S(Ts&&... xs) {
  return ir_stmts(std::forward<Ts>(xs)...);
}
inline IrInst set(std::uint32_t local, IrExpr v) {
  return ir_set(local, std::move(v));
}
inline IrInst ret(IrExpr v) {
  return ir_return(std::move(v));
}
// Only the chosen list runs; without `else_list` a zero condition does nothing.
inline IrInst when(IrExpr cond, Stmts then_list, Stmts else_list = {}) {
  return ir_if(std::move(cond), std::move(then_list), std::move(else_list));
}

// Locals of a function under construction, declared in order.
inline std::uint32_t local(IrFunction& f, ValType t) {
  return ir_add_local(f, t);
}

}  // namespace qx::script::dsl
