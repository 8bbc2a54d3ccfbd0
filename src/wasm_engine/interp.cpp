// The interpreter loop: token-threaded dispatch over the translated code.
//
// Fuel: every straight-line run of code starts with a kFuel word holding the
// number of instructions in it; the fast loop pays the whole run there with one
// compare. When a run costs more than is left, the loop hands its registers to
// the precise loop, which charges instruction by instruction and traps at the
// exact instruction that had no fuel left. A trap in the fast loop gives back the
// prepaid part of its run, so fuel is exact after every outcome.
//
// Nothing here recurses on the native stack: wasm calls push a Frame on the
// store's frame stack, and every call checks the frame and value stack limits.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "wasm_engine/detail/exec.hpp"
#include "wasm_engine/detail/interp_common.hpp"
#include "wasm_engine/detail/module_data.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm_engine::detail {

namespace {

// Binary operators that have folded forms (right operand a local or a constant).
// clang-format off
#define I32_BINOPS(X)                                                                                     \
  X(0x46, a == b) X(0x47, a != b) X(0x48, int32_t(a) < int32_t(b)) X(0x49, a < b)                          \
  X(0x4A, int32_t(a) > int32_t(b)) X(0x4B, a > b) X(0x4C, int32_t(a) <= int32_t(b)) X(0x4D, a <= b)       \
  X(0x4E, int32_t(a) >= int32_t(b)) X(0x4F, a >= b) X(0x6A, a + b) X(0x6B, a - b) X(0x6C, a * b)           \
  X(0x71, a & b) X(0x72, a | b) X(0x73, a ^ b) X(0x74, a << (b & 31))                                      \
  X(0x75, uint32_t(int32_t(a) >> (b & 31))) X(0x76, a >> (b & 31))                                         \
  X(0x77, std::rotl(a, int(b & 31))) X(0x78, std::rotr(a, int(b & 31)))
// Each entry pairs a binary opcode with an expression over a and b, and the macro passed as X must
// declare both as unsigned 64-bit values. Signed operations cast to int64_t first. Shift and
// rotate counts are masked to six bits, as wasm requires and because a C++ shift by 64 or more is
// undefined, so a count of 65 shifts by 1. Division and remainder are absent: they can trap and
// have no folded form here.
#define I64_BINOPS(X)                                                                                     \
  X(0x51, a == b) X(0x52, a != b) X(0x53, int64_t(a) < int64_t(b)) X(0x54, a < b)                          \
  X(0x55, int64_t(a) > int64_t(b)) X(0x56, a > b) X(0x57, int64_t(a) <= int64_t(b)) X(0x58, a <= b)       \
  X(0x59, int64_t(a) >= int64_t(b)) X(0x5A, a >= b) X(0x7C, a + b) X(0x7D, a - b) X(0x7E, a * b)           \
  X(0x83, a & b) X(0x84, a | b) X(0x85, a ^ b) X(0x86, a << (b & 63))                                      \
  X(0x87, uint64_t(int64_t(a) >> (b & 63))) X(0x88, a >> (b & 63))                                         \
  X(0x89, std::rotl(a, int(b & 63))) X(0x8A, std::rotr(a, int(b & 63)))
// Only these four f64 operators are folded. They have local-operand forms but no constant ones, so
// users of this list define fewer handlers per entry than for the integer lists.
#define F64_BINOPS(X) X(0xA0, a + b) X(0xA1, a - b) X(0xA2, a * b) X(0xA3, a / b)
// The comparison subset of I32_BINOPS, used to generate the compare-and-branch handlers. The
// opcodes start at 0x46 because 0x45, i32.eqz, takes one operand and is handled by hand.
#define I32_CMPS(X)                                                                                       \
  X(0x46, a == b) X(0x47, a != b) X(0x48, int32_t(a) < int32_t(b)) X(0x49, a < b)                          \
  X(0x4A, int32_t(a) > int32_t(b)) X(0x4B, a > b) X(0x4C, int32_t(a) <= int32_t(b)) X(0x4D, a <= b)       \
  X(0x4E, int32_t(a) >= int32_t(b)) X(0x4F, a >= b)
// clang-format on

template <int M>
RunStatus run(ExecState& ex, Regs& R) {
// Gives the shared macros the fuel still prepaid in the current run. The index is the word offset
// of pc from the start of the function, so pc must still point at the first word of the
// instruction when this is evaluated.
#define BULK_REFUND() func->refund[size_t(pc - func->code.data())]
#include "wasm_engine/detail/loop_macros.hpp"
  // The table maps an opcode to the address of its handler label, using the labels-as-values
  // extension of GCC and Clang. Labels are local to a function, so each instantiation of run needs
  // its own table. An opcode added to Op needs both an entry here and a label below.
  DISPATCH_TABLE_BEGIN(kOpCount);
  // clang-format off
      tbl[kUnreachable] = &&L_unreachable;
      tbl[kDrop] = &&L_drop;
      tbl[kSelect] = &&L_select;
      tbl[kLocalGet] = &&L_local_get;
      tbl[kLocalSet] = &&L_local_set;
      tbl[kLocalTee] = &&L_local_tee;
      tbl[kGlobalGet] = &&L_global_get;
      tbl[kGlobalSet] = &&L_global_set;
      tbl[kTableGet] = &&L_table_get;
      tbl[kTableSet] = &&L_table_set;
      tbl[0x28] = &&L_i32_load;
      tbl[0x29] = &&L_i64_load;
      tbl[0x2A] = &&L_f32_load;
      tbl[0x2B] = &&L_f64_load;
      tbl[0x2C] = &&L_i32_load8_s;
      tbl[0x2D] = &&L_i32_load8_u;
      tbl[0x2E] = &&L_i32_load16_s;
      tbl[0x2F] = &&L_i32_load16_u;
      tbl[0x30] = &&L_i64_load8_s;
      tbl[0x31] = &&L_i64_load8_u;
      tbl[0x32] = &&L_i64_load16_s;
      tbl[0x33] = &&L_i64_load16_u;
      tbl[0x34] = &&L_i64_load32_s;
      tbl[0x35] = &&L_i64_load32_u;
      // Stores that write the same number of low bytes share a handler: i32.store, f32.store and
      // i64.store32 all end in L_store32. Cells hold raw bits, so the value type does not matter.
      tbl[0x36] = &&L_store32;
      tbl[0x37] = &&L_store64;
      tbl[0x38] = &&L_store32;
      tbl[0x39] = &&L_store64;
      tbl[0x3A] = &&L_store8;
      tbl[0x3B] = &&L_store16;
      tbl[0x3C] = &&L_store8;
      tbl[0x3D] = &&L_store16;
      tbl[0x3E] = &&L_store32;
      tbl[kMemorySize] = &&L_memory_size;
      tbl[kMemoryGrow] = &&L_memory_grow;
      tbl[kI32Const] = &&L_i32_const;
      tbl[kI64Const] = &&L_i64_const;
      // Float constants reuse the integer handlers because the immediate already holds their bit
      // pattern; f32 fits in the immediate and f64 takes the next word.
      tbl[kF32Const] = &&L_i32_const;
      tbl[kF64Const] = &&L_i64_const;
      tbl[0x45] = &&L_i32_eqz;
      tbl[0x46] = &&L_i32_eq;
      tbl[0x47] = &&L_i32_ne;
      tbl[0x48] = &&L_i32_lt_s;
      tbl[0x49] = &&L_i32_lt_u;
      tbl[0x4A] = &&L_i32_gt_s;
      tbl[0x4B] = &&L_i32_gt_u;
      tbl[0x4C] = &&L_i32_le_s;
      tbl[0x4D] = &&L_i32_le_u;
      tbl[0x4E] = &&L_i32_ge_s;
      tbl[0x4F] = &&L_i32_ge_u;
      tbl[0x50] = &&L_i64_eqz;
      tbl[0x51] = &&L_i64_eq;
      tbl[0x52] = &&L_i64_ne;
      tbl[0x53] = &&L_i64_lt_s;
      tbl[0x54] = &&L_i64_lt_u;
      tbl[0x55] = &&L_i64_gt_s;
      tbl[0x56] = &&L_i64_gt_u;
      tbl[0x57] = &&L_i64_le_s;
      tbl[0x58] = &&L_i64_le_u;
      tbl[0x59] = &&L_i64_ge_s;
      tbl[0x5A] = &&L_i64_ge_u;
      tbl[0x5B] = &&L_f32_eq;
      tbl[0x5C] = &&L_f32_ne;
      tbl[0x5D] = &&L_f32_lt;
      tbl[0x5E] = &&L_f32_gt;
      tbl[0x5F] = &&L_f32_le;
      tbl[0x60] = &&L_f32_ge;
      tbl[0x61] = &&L_f64_eq;
      tbl[0x62] = &&L_f64_ne;
      tbl[0x63] = &&L_f64_lt;
      tbl[0x64] = &&L_f64_gt;
      tbl[0x65] = &&L_f64_le;
      tbl[0x66] = &&L_f64_ge;
      tbl[0x67] = &&L_i32_clz;
      tbl[0x68] = &&L_i32_ctz;
      tbl[0x69] = &&L_i32_popcnt;
      tbl[0x6A] = &&L_i32_add;
      tbl[0x6B] = &&L_i32_sub;
      tbl[0x6C] = &&L_i32_mul;
      tbl[0x6D] = &&L_i32_div_s;
      tbl[0x6E] = &&L_i32_div_u;
      tbl[0x6F] = &&L_i32_rem_s;
      tbl[0x70] = &&L_i32_rem_u;
      tbl[0x71] = &&L_i32_and;
      tbl[0x72] = &&L_i32_or;
      tbl[0x73] = &&L_i32_xor;
      tbl[0x74] = &&L_i32_shl;
      tbl[0x75] = &&L_i32_shr_s;
      tbl[0x76] = &&L_i32_shr_u;
      tbl[0x77] = &&L_i32_rotl;
      tbl[0x78] = &&L_i32_rotr;
      tbl[0x79] = &&L_i64_clz;
      tbl[0x7A] = &&L_i64_ctz;
      tbl[0x7B] = &&L_i64_popcnt;
      tbl[0x7C] = &&L_i64_add;
      tbl[0x7D] = &&L_i64_sub;
      tbl[0x7E] = &&L_i64_mul;
      tbl[0x7F] = &&L_i64_div_s;
      tbl[0x80] = &&L_i64_div_u;
      tbl[0x81] = &&L_i64_rem_s;
      tbl[0x82] = &&L_i64_rem_u;
      tbl[0x83] = &&L_i64_and;
      tbl[0x84] = &&L_i64_or;
      tbl[0x85] = &&L_i64_xor;
      tbl[0x86] = &&L_i64_shl;
      tbl[0x87] = &&L_i64_shr_s;
      tbl[0x88] = &&L_i64_shr_u;
      tbl[0x89] = &&L_i64_rotl;
      tbl[0x8A] = &&L_i64_rotr;
      tbl[0x8B] = &&L_f32_abs;
      tbl[0x8C] = &&L_f32_neg;
      tbl[0x8D] = &&L_f32_ceil;
      tbl[0x8E] = &&L_f32_floor;
      tbl[0x8F] = &&L_f32_trunc;
      tbl[0x90] = &&L_f32_nearest;
      tbl[0x91] = &&L_f32_sqrt;
      tbl[0x92] = &&L_f32_add;
      tbl[0x93] = &&L_f32_sub;
      tbl[0x94] = &&L_f32_mul;
      tbl[0x95] = &&L_f32_div;
      tbl[0x96] = &&L_f32_min;
      tbl[0x97] = &&L_f32_max;
      tbl[0x98] = &&L_f32_copysign;
      tbl[0x99] = &&L_f64_abs;
      tbl[0x9A] = &&L_f64_neg;
      tbl[0x9B] = &&L_f64_ceil;
      tbl[0x9C] = &&L_f64_floor;
      tbl[0x9D] = &&L_f64_trunc;
      tbl[0x9E] = &&L_f64_nearest;
      tbl[0x9F] = &&L_f64_sqrt;
      tbl[0xA0] = &&L_f64_add;
      tbl[0xA1] = &&L_f64_sub;
      tbl[0xA2] = &&L_f64_mul;
      tbl[0xA3] = &&L_f64_div;
      tbl[0xA4] = &&L_f64_min;
      tbl[0xA5] = &&L_f64_max;
      tbl[0xA6] = &&L_f64_copysign;
      tbl[0xA7] = &&L_i32_wrap_i64;
      tbl[0xA8] = &&L_i32_trunc_f32_s;
      tbl[0xA9] = &&L_i32_trunc_f32_u;
      tbl[0xAA] = &&L_i32_trunc_f64_s;
      tbl[0xAB] = &&L_i32_trunc_f64_u;
      tbl[0xAC] = &&L_i64_extend_i32_s;
      tbl[0xAD] = &&L_i64_extend_i32_u;
      tbl[0xAE] = &&L_i64_trunc_f32_s;
      tbl[0xAF] = &&L_i64_trunc_f32_u;
      tbl[0xB0] = &&L_i64_trunc_f64_s;
      tbl[0xB1] = &&L_i64_trunc_f64_u;
      tbl[0xB2] = &&L_f32_convert_i32_s;
      tbl[0xB3] = &&L_f32_convert_i32_u;
      tbl[0xB4] = &&L_f32_convert_i64_s;
      tbl[0xB5] = &&L_f32_convert_i64_u;
      tbl[0xB6] = &&L_f32_demote_f64;
      tbl[0xB7] = &&L_f64_convert_i32_s;
      tbl[0xB8] = &&L_f64_convert_i32_u;
      tbl[0xB9] = &&L_f64_convert_i64_s;
      tbl[0xBA] = &&L_f64_convert_i64_u;
      tbl[0xBB] = &&L_f64_promote_f32;
      // The four reinterpret instructions share one handler, since the bits of a cell stay as they
      // are.
      tbl[0xBC] = &&L_nop_reinterpret;
      tbl[0xBD] = &&L_nop_reinterpret;
      tbl[0xBE] = &&L_nop_reinterpret;
      tbl[0xBF] = &&L_nop_reinterpret;
      tbl[0xC0] = &&L_i32_extend8_s;
      tbl[0xC1] = &&L_i32_extend16_s;
      tbl[0xC2] = &&L_i64_extend8_s;
      tbl[0xC3] = &&L_i64_extend16_s;
      tbl[0xC4] = &&L_i64_extend32_s;
      tbl[kRefNull] = &&L_ref_null;
      tbl[kRefIsNull] = &&L_ref_is_null;
      tbl[kRefFunc] = &&L_ref_func;
      tbl[0xE0] = &&L_i32_trunc_sat_f32_s;
      tbl[0xE1] = &&L_i32_trunc_sat_f32_u;
      tbl[0xE2] = &&L_i32_trunc_sat_f64_s;
      tbl[0xE3] = &&L_i32_trunc_sat_f64_u;
      tbl[0xE4] = &&L_i64_trunc_sat_f32_s;
      tbl[0xE5] = &&L_i64_trunc_sat_f32_u;
      tbl[0xE6] = &&L_i64_trunc_sat_f64_s;
      tbl[0xE7] = &&L_i64_trunc_sat_f64_u;
      tbl[kMemoryInit] = &&L_memory_init;
      tbl[kDataDrop] = &&L_data_drop;
      tbl[kMemoryCopy] = &&L_memory_copy;
      tbl[kMemoryFill] = &&L_memory_fill;
      tbl[kTableInit] = &&L_table_init;
      tbl[kElemDrop] = &&L_elem_drop;
      tbl[kTableCopy] = &&L_table_copy;
      tbl[kTableGrow] = &&L_table_grow;
      tbl[kTableSize] = &&L_table_size;
      tbl[kTableFill] = &&L_table_fill;
      tbl[kFuel] = &&L_fuel;
      tbl[kBr] = &&L_br;
      tbl[kBrAdj] = &&L_br_adj;
      tbl[kBrIf] = &&L_br_if;
      tbl[kBrIfAdj] = &&L_br_if_adj;
      tbl[kBrUnless] = &&L_br_unless;
      tbl[kBrTable] = &&L_br_table;
      tbl[kJmp] = &&L_jmp;
      tbl[kReturn] = &&L_return;
      tbl[kEndReturn] = &&L_end_return;
      tbl[kCall] = &&L_call;
      tbl[kCallIndirect] = &&L_call_indirect;
      tbl[kLocalGet2] = &&L_local_get2;
      tbl[kCallLocal] = &&L_call_local;
// Handler names are built from the opcode token itself, so the code in the operator list must be
// spelled exactly as it is when the handlers are defined. For 0x6A this fills entry 0x26A with
// L_fl_0x6A and entry 0x36A with L_fc_0x6A.
#define REG_FOLD(code, expr) tbl[kFoldL + code] = &&L_fl_##code; tbl[kFoldC + code] = &&L_fc_##code;
// The local-only variant for f64. Folded loads use the kFoldL range too; the load opcodes 0x28 to
// 0x35 lie below the first binary operator, 0x46, so the two groups cannot collide.
#define REG_FOLD_L(code, expr) tbl[kFoldL + code] = &&L_fl_##code;
      I32_BINOPS(REG_FOLD)
      I64_BINOPS(REG_FOLD)
      F64_BINOPS(REG_FOLD_L)
#define REG_FOLD2(code, expr) tbl[kFoldLL + code] = &&L_fll_##code; tbl[kFoldLC + code] = &&L_flc_##code;
#define REG_FOLD2_L(code, expr) tbl[kFoldLL + code] = &&L_fll_##code;
      I32_BINOPS(REG_FOLD2)
      I64_BINOPS(REG_FOLD2)
      F64_BINOPS(REG_FOLD2_L)
#undef REG_FOLD2
#undef REG_FOLD2_L
#define REG_SET(code, expr) tbl[kFoldSet + code] = &&L_fs_##code;
      I32_BINOPS(REG_SET)
      I64_BINOPS(REG_SET)
      F64_BINOPS(REG_SET)
#undef REG_SET
#define REG_LOAD(code, T, conv) tbl[kFoldL + code] = &&L_fl_##code;
      WASM_LOADS(REG_LOAD)
#undef REG_LOAD
      tbl[kLocalGetConst] = &&L_local_get_const;
      tbl[kLocalGetConst64] = &&L_local_get_const64;
#undef REG_FOLD
#undef REG_FOLD_L
// The first letter of a label tells br_if (b) from if (u), and the rest names the operand form.
// Each form owns 16 entries, indexed by opcode minus 0x45. For example, opcode 0x48 in form LC is
// 0x400 + 4 * 16 + 3 = 0x443. The highest form, 6, ends below 0x80, so the kBrIfCmp entries stay
// clear of kBrUnlessCmp at 0x480.
#define REG_CMPBR(code, expr)                                       \
      tbl[kBrIfCmp + kFormS * 16 + (code - 0x45)] = &&L_bs_##code;     \
      tbl[kBrIfCmp + kFormL * 16 + (code - 0x45)] = &&L_bl_##code;     \
      tbl[kBrIfCmp + kFormC * 16 + (code - 0x45)] = &&L_bc_##code;     \
      tbl[kBrUnlessCmp + kFormS * 16 + (code - 0x45)] = &&L_us_##code; \
      tbl[kBrUnlessCmp + kFormL * 16 + (code - 0x45)] = &&L_ul_##code; \
      tbl[kBrUnlessCmp + kFormC * 16 + (code - 0x45)] = &&L_uc_##code; \
      tbl[kBrIfCmp + kFormLL * 16 + (code - 0x45)] = &&L_bll_##code;   \
      tbl[kBrIfCmp + kFormLC * 16 + (code - 0x45)] = &&L_blc_##code;   \
      tbl[kBrUnlessCmp + kFormLL * 16 + (code - 0x45)] = &&L_ull_##code; \
      tbl[kBrUnlessCmp + kFormLC * 16 + (code - 0x45)] = &&L_ulc_##code; \
      tbl[kBrIfCmp + kFormTL * 16 + (code - 0x45)] = &&L_btl_##code;     \
      tbl[kBrIfCmp + kFormTC * 16 + (code - 0x45)] = &&L_btc_##code;     \
      tbl[kBrUnlessCmp + kFormTL * 16 + (code - 0x45)] = &&L_utl_##code; \
      tbl[kBrUnlessCmp + kFormTC * 16 + (code - 0x45)] = &&L_utc_##code;
      // In the two tee forms the popped value is stored to local x before the right operand is
      // read. If both operands name the same local, the comparison therefore sees the new value,
      // as the separate instructions would.
      I32_CMPS(REG_CMPBR)
#undef REG_CMPBR
      tbl[kBrIfCmp] = &&L_bs_eqz;
      // i32.eqz takes the index 0 that the comparisons leave free in the stack form. No other form
      // has an entry for it.
      tbl[kBrUnlessCmp] = &&L_us_eqz;
  // clang-format on
  DISPATCH_TABLE_END();

  LOOP_STATE();
  // sp points one cell past the top operand. Locals start at fp and the operand stack sits
  // directly above them in the same array, so a slot is reached from either pointer.
  uint64_t* sp = R.sp;

// The immediate is read through pc, so it must be taken before pc moves. Branches cast it to
// int32_t, since a backward target is a negative offset.
#define IMM() uint32_t(*pc >> 32)
// Only 16 bits are available for this local index, so a fold that uses it can name locals 0 to
// 65535.
#define X16() (uint32_t(*pc >> 16) & 0xFFFF)
// Placed first in a handler, so running out of fuel stops before the instruction has any effect.
// Testing for zero before the decrement keeps the unsigned counter from wrapping. In the other
// modes the if constexpr leaves nothing behind, because the fast loop pays at kFuel words.
#define CHARGE()                 \
  if constexpr (M == kPrecise) { \
    if (fuel == 0) {             \
      trap = Trap::OutOfFuel;    \
      goto do_trap;              \
    }                            \
    fuel--;                      \
  }
// A folded instruction stands for n; its leading parts have no effects, so
// stopping before it when fewer than n are left is the same as stopping inside it.
#define CHARGE_N(n)              \
  if constexpr (M == kPrecise) { \
    if (fuel < (n)) {            \
      fuel = 0;                  \
      trap = Trap::OutOfFuel;    \
      goto do_trap;              \
    }                            \
    fuel -= (n);                 \
  }
// Branch of the compare-and-branch forms, whose word 1 is a signed offset counted from the first
// word of the instruction. With pc at word 40 and an offset of -12, execution continues at word
// 28.
#define BRANCH_W() JUMP_TO(pc + int64_t(pc[1]))
// Hook for the state that the stack form has beyond the registers handled by the shared macros.
// Without it, a loop resumed from R would start with a stale operand stack.
#define SAVE_EXTRA() R.sp = sp

  LOOP_ENTRY();

L_unreachable:
  CHARGE();
  TRAP(Trap::Unreachable);

L_drop:
  CHARGE();
  sp--;
  NEXT(1);
L_select : {
  CHARGE();
  // With first, second and condition on the stack, the subtraction leaves sp[-1] on the first
  // value and sp[0] on the second. The second is copied down only when the condition is 0;
  // otherwise the result is already in place.
  uint32_t c = uint32_t(sp[-1]);
  sp -= 2;
  if (!c) sp[-1] = sp[0];
  NEXT(1);
}
L_local_get:
  CHARGE();
  *sp++ = fp[IMM()];
  NEXT(1);
L_local_set:
  CHARGE();
  fp[IMM()] = *--sp;
  NEXT(1);
L_local_tee:
  CHARGE();
  fp[IMM()] = sp[-1];
  NEXT(1);
L_global_get:
  CHARGE();
  *sp++ = inst->globals[IMM()]->bits;
  NEXT(1);
L_global_set:
  CHARGE();
  // Globals are reached through a pointer per index, so a write lands in the global object itself
  // and is visible to whoever else refers to that object.
  inst->globals[IMM()]->bits = *--sp;
  NEXT(1);
L_table_get : {
  CHARGE();
  Table* t = inst->tables[IMM()];
  // The index is the low 32 bits read as unsigned, so an i32 of -1 becomes 4294967295 and fails
  // the single bounds test; no separate check for negatives is needed.
  uint64_t i = uint32_t(sp[-1]);
  if (i >= t->elems.size()) TRAP(Trap::TableOutOfBounds);
  sp[-1] = t->elems[i];
  NEXT(1);
}
L_table_set : {
  CHARGE();
  Table* t = inst->tables[IMM()];
  uint64_t v = sp[-1];
  uint64_t i = uint32_t(sp[-2]);
  if (i >= t->elems.size()) TRAP(Trap::TableOutOfBounds);
  t->elems[i] = v;
  sp -= 2;
  NEXT(1);
}

// The address is the sum of a 32-bit base and a 32-bit offset computed in 64 bits, so it cannot
// wrap: base 0xFFFFFFFF with offset 8 gives 0x100000007, which is then tested against mem_size.
// The size of the access is part of the test, so an access that straddles the end traps. memcpy is
// used because wasm permits unaligned addresses.
#define LOAD(label, T, conv)                                      \
  label : {                                                       \
    CHARGE();                                                     \
    uint64_t ea = uint64_t(uint32_t(sp[-1])) + IMM();             \
    if (ea + sizeof(T) > mem_size) TRAP(Trap::MemoryOutOfBounds); \
    T v;                                                          \
    memcpy(&v, mem + ea, sizeof(T));                              \
    sp[-1] = conv;                                                \
    NEXT(1);                                                      \
  }
  // The third argument widens the loaded value. Signed i32 loads go through uint32_t so that the
  // upper half of the cell stays zero: byte 0xFF becomes 0xFFFFFFFF. The i64 loads extend over all
  // 64 bits, so the same byte becomes 0xFFFFFFFFFFFFFFFF.
  LOAD(L_i32_load, uint32_t, v)
  LOAD(L_i64_load, uint64_t, v)
  LOAD(L_f32_load, uint32_t, v)
  LOAD(L_f64_load, uint64_t, v)
  LOAD(L_i32_load8_s, int8_t, uint32_t(int32_t(v)))
  LOAD(L_i32_load8_u, uint8_t, v)
  LOAD(L_i32_load16_s, int16_t, uint32_t(int32_t(v)))
  LOAD(L_i32_load16_u, uint16_t, v)
  LOAD(L_i64_load8_s, int8_t, uint64_t(int64_t(v)))
  LOAD(L_i64_load8_u, uint8_t, v)
  LOAD(L_i64_load16_s, int16_t, uint64_t(int64_t(v)))
  LOAD(L_i64_load16_u, uint16_t, v)
  LOAD(L_i64_load32_s, int32_t, uint64_t(int64_t(v)))
  LOAD(L_i64_load32_u, uint32_t, v)
#undef LOAD

#define STORE(label, T)                                           \
  label : {                                                       \
    CHARGE();                                                     \
    uint64_t ea = uint64_t(uint32_t(sp[-2])) + IMM();             \
    if (ea + sizeof(T) > mem_size) TRAP(Trap::MemoryOutOfBounds); \
    T v = T(sp[-1]);                                              \
    memcpy(mem + ea, &v, sizeof(T));                              \
    sp -= 2;                                                      \
    NEXT(1);                                                      \
  }
  STORE(L_store8, uint8_t)
  STORE(L_store16, uint16_t)
  STORE(L_store32, uint32_t)
  STORE(L_store64, uint64_t)
#undef STORE

L_memory_size:
  // A wasm page is 65536 bytes, so shifting by 16 turns bytes into pages: 131072 gives 2.
  CHARGE();
  *sp++ = mem_size >> 16;
  NEXT(1);
L_memory_grow : {
  CHARGE();
  // The page count is copied out first because the cell that holds it also receives the result.
  uint64_t delta = uint32_t(sp[-1]);
  MEMORY_GROW_BODY(delta, sp[-1]);
  BULK_NEXT(1);
}
L_i32_const:
  CHARGE();
  *sp++ = IMM();
  NEXT(1);
L_i64_const:
  CHARGE();
  *sp++ = pc[1];
  // The constant occupies the second word, which must be stepped over or it would be dispatched as
  // an instruction.
  NEXT(2);

// Handlers for 32-bit values read only the low half of a cell and write back through uint32_t, so
// the upper half of the result is zero. Signed expressions rely on that cast as well: an
// i32_extend8_s result of -1 is stored as 0xFFFFFFFF.
#define UN32(name, expr)           \
  L_##name : {                     \
    CHARGE();                      \
    uint32_t a = uint32_t(sp[-1]); \
    sp[-1] = uint32_t(expr);       \
    NEXT(1);                       \
  }
// The right operand is on top of the stack. Both operands are read before sp moves, and the result
// replaces the left one. Working on unsigned values makes add, sub and mul wrap modulo 2^32, where
// signed overflow would be undefined in C++.
#define BIN32(name, expr)          \
  L_##name : {                     \
    CHARGE();                      \
    uint32_t b = uint32_t(sp[-1]); \
    uint32_t a = uint32_t(sp[-2]); \
    sp--;                          \
    sp[-1] = uint32_t(expr);       \
    NEXT(1);                       \
  }
#define UN64(name, expr)     \
  L_##name : {               \
    CHARGE();                \
    uint64_t a = sp[-1];     \
    sp[-1] = uint64_t(expr); \
    NEXT(1);                 \
  }
#define BIN64(name, expr)    \
  L_##name : {               \
    CHARGE();                \
    uint64_t b = sp[-1];     \
    uint64_t a = sp[-2];     \
    sp--;                    \
    sp[-1] = uint64_t(expr); \
    NEXT(1);                 \
  }
// Kept apart from BIN64 because the operands are 64-bit while the result is an i32 holding 0 or 1.
#define CMP64(name, expr)    \
  L_##name : {               \
    CHARGE();                \
    uint64_t b = sp[-1];     \
    uint64_t a = sp[-2];     \
    sp--;                    \
    sp[-1] = uint32_t(expr); \
    NEXT(1);                 \
  }
#define FUN32(name, expr)     \
  L_##name : {                \
    CHARGE();                 \
    float a = f32_of(sp[-1]); \
    sp[-1] = of_f32(expr);    \
    NEXT(1);                  \
  }
#define FBIN32(name, expr)    \
  L_##name : {                \
    CHARGE();                 \
    float b = f32_of(sp[-1]); \
    float a = f32_of(sp[-2]); \
    sp--;                     \
    sp[-1] = of_f32(expr);    \
    NEXT(1);                  \
  }
// The C++ operators follow IEEE rules here: when an operand is NaN, a != b gives 1 and the other
// five comparisons give 0, which is what wasm specifies.
#define FCMP32(name, expr)    \
  L_##name : {                \
    CHARGE();                 \
    float b = f32_of(sp[-1]); \
    float a = f32_of(sp[-2]); \
    sp--;                     \
    sp[-1] = uint32_t(expr);  \
    NEXT(1);                  \
  }
#define FUN64(name, expr)      \
  L_##name : {                 \
    CHARGE();                  \
    double a = f64_of(sp[-1]); \
    sp[-1] = of_f64(expr);     \
    NEXT(1);                   \
  }
#define FBIN64(name, expr)     \
  L_##name : {                 \
    CHARGE();                  \
    double b = f64_of(sp[-1]); \
    double a = f64_of(sp[-2]); \
    sp--;                      \
    sp[-1] = of_f64(expr);     \
    NEXT(1);                   \
  }
#define FCMP64(name, expr)     \
  L_##name : {                 \
    CHARGE();                  \
    double b = f64_of(sp[-1]); \
    double a = f64_of(sp[-2]); \
    sp--;                      \
    sp[-1] = uint32_t(expr);   \
    NEXT(1);                   \
  }

  UN32(i32_eqz, a == 0)
  BIN32(i32_eq, a == b)
  BIN32(i32_ne, a != b)
  BIN32(i32_lt_s, int32_t(a) < int32_t(b))
  BIN32(i32_lt_u, a < b)
  BIN32(i32_gt_s, int32_t(a) > int32_t(b))
  BIN32(i32_gt_u, a > b)
  BIN32(i32_le_s, int32_t(a) <= int32_t(b))
  BIN32(i32_le_u, a <= b)
  BIN32(i32_ge_s, int32_t(a) >= int32_t(b))
  BIN32(i32_ge_u, a >= b)
L_i64_eqz : {
  CHARGE();
  sp[-1] = uint32_t(sp[-1] == 0);
  NEXT(1);
}
  CMP64(i64_eq, a == b)
  CMP64(i64_ne, a != b)
  CMP64(i64_lt_s, int64_t(a) < int64_t(b))
  CMP64(i64_lt_u, a < b)
  CMP64(i64_gt_s, int64_t(a) > int64_t(b))
  CMP64(i64_gt_u, a > b)
  CMP64(i64_le_s, int64_t(a) <= int64_t(b))
  CMP64(i64_le_u, a <= b)
  CMP64(i64_ge_s, int64_t(a) >= int64_t(b))
  CMP64(i64_ge_u, a >= b)
  FCMP32(f32_eq, a == b)
  FCMP32(f32_ne, a != b)
  FCMP32(f32_lt, a < b)
  FCMP32(f32_gt, a > b)
  FCMP32(f32_le, a <= b)
  FCMP32(f32_ge, a >= b)
  FCMP64(f64_eq, a == b)
  FCMP64(f64_ne, a != b)
  FCMP64(f64_lt, a < b)
  FCMP64(f64_gt, a > b)
  FCMP64(f64_le, a <= b)
  FCMP64(f64_ge, a >= b)
  UN32(i32_clz, std::countl_zero(a))
  UN32(i32_ctz, std::countr_zero(a))
  UN32(i32_popcnt, std::popcount(a))
  BIN32(i32_add, a + b)
  BIN32(i32_sub, a - b)
  BIN32(i32_mul, a * b)
L_i32_div_s : {
  CHARGE();
  int32_t b = int32_t(sp[-1]), a = int32_t(sp[-2]);
  if (b == 0) TRAP(Trap::DivideByZero);
  // The quotient would be 2^31, one more than an i32 can hold. wasm defines this as a trap, and in
  // C++ the division itself would be undefined, so the test has to come before it.
  if (a == INT32_MIN && b == -1) TRAP(Trap::IntegerOverflow);
  sp--;
  sp[-1] = uint32_t(a / b);
  NEXT(1);
}
L_i32_div_u : {
  CHARGE();
  uint32_t b = uint32_t(sp[-1]), a = uint32_t(sp[-2]);
  if (b == 0) TRAP(Trap::DivideByZero);
  sp--;
  sp[-1] = a / b;
  NEXT(1);
}
L_i32_rem_s : {
  CHARGE();
  int32_t b = int32_t(sp[-1]), a = int32_t(sp[-2]);
  if (b == 0) TRAP(Trap::DivideByZero);
  sp--;
  // wasm defines the remainder by -1 as 0 even for INT32_MIN, unlike division, which traps. The
  // case is taken out first because INT32_MIN % -1 is undefined in C++ and can fault on the
  // hardware divide.
  sp[-1] = b == -1 ? 0 : uint32_t(a % b);
  NEXT(1);
}
L_i32_rem_u : {
  CHARGE();
  uint32_t b = uint32_t(sp[-1]), a = uint32_t(sp[-2]);
  if (b == 0) TRAP(Trap::DivideByZero);
  sp--;
  sp[-1] = a % b;
  NEXT(1);
}
  BIN32(i32_and, a & b)
  BIN32(i32_or, a | b)
  BIN32(i32_xor, a ^ b)
  BIN32(i32_shl, a << (b & 31))
  BIN32(i32_shr_s, uint32_t(int32_t(a) >> (b & 31)))
  BIN32(i32_shr_u, a >> (b & 31))
  BIN32(i32_rotl, std::rotl(a, int(b & 31)))
  BIN32(i32_rotr, std::rotr(a, int(b & 31)))
  UN64(i64_clz, std::countl_zero(a))
  UN64(i64_ctz, std::countr_zero(a))
  UN64(i64_popcnt, std::popcount(a))
  BIN64(i64_add, a + b)
  BIN64(i64_sub, a - b)
  BIN64(i64_mul, a * b)
L_i64_div_s : {
  CHARGE();
  int64_t b = int64_t(sp[-1]), a = int64_t(sp[-2]);
  if (b == 0) TRAP(Trap::DivideByZero);
  // Same overflow case as in the 32-bit division: INT64_MIN / -1 would be 2^63.
  if (a == INT64_MIN && b == -1) TRAP(Trap::IntegerOverflow);
  sp--;
  sp[-1] = uint64_t(a / b);
  NEXT(1);
}
L_i64_div_u : {
  CHARGE();
  uint64_t b = sp[-1], a = sp[-2];
  if (b == 0) TRAP(Trap::DivideByZero);
  sp--;
  sp[-1] = a / b;
  NEXT(1);
}
L_i64_rem_s : {
  CHARGE();
  int64_t b = int64_t(sp[-1]), a = int64_t(sp[-2]);
  if (b == 0) TRAP(Trap::DivideByZero);
  sp--;
  // As for i32, a divisor of -1 must not reach the % operator.
  sp[-1] = b == -1 ? 0 : uint64_t(a % b);
  NEXT(1);
}
L_i64_rem_u : {
  CHARGE();
  uint64_t b = sp[-1], a = sp[-2];
  if (b == 0) TRAP(Trap::DivideByZero);
  sp--;
  sp[-1] = a % b;
  NEXT(1);
}
  BIN64(i64_and, a & b)
  BIN64(i64_or, a | b)
  BIN64(i64_xor, a ^ b)
  BIN64(i64_shl, a << (b & 63))
  BIN64(i64_shr_s, uint64_t(int64_t(a) >> (b & 63)))
  BIN64(i64_shr_u, a >> (b & 63))
  BIN64(i64_rotl, std::rotl(a, int(b & 63)))
  BIN64(i64_rotr, std::rotr(a, int(b & 63)))
L_f32_abs : {
  CHARGE();
  // abs, neg and copysign work on the bits instead of on a float, so a NaN keeps its payload and
  // only its sign bit can change. This mask also clears the upper half of the cell.
  sp[-1] &= 0x7FFFFFFFull;
  NEXT(1);
}
L_f32_neg : {
  CHARGE();
  sp[-1] ^= 0x80000000ull;
  NEXT(1);
}
  FUN32(f32_ceil, ceil32(a))
  FUN32(f32_floor, floor32(a))
  FUN32(f32_trunc, trunc32(a))
  FUN32(f32_nearest, nearest32(a))
  FUN32(f32_sqrt, std::sqrt(a))
  FBIN32(f32_add, a + b)
  FBIN32(f32_sub, a - b)
  FBIN32(f32_mul, a * b)
  FBIN32(f32_div, a / b)
  FBIN32(f32_min, fmin_wasm(a, b))
  FBIN32(f32_max, fmax_wasm(a, b))
L_f32_copysign : {
  CHARGE();
  uint64_t b = sp[-1], a = sp[-2];
  sp--;
  // Magnitude bits come from a and the sign bit from b. With a = 1.0 (0x3F800000) and b = -2.0
  // (0xC0000000) the result is 0xBF800000, which is -1.0.
  sp[-1] = (a & 0x7FFFFFFFull) | (b & 0x80000000ull);
  NEXT(1);
}
L_f64_abs : {
  CHARGE();
  sp[-1] &= 0x7FFFFFFFFFFFFFFFull;
  NEXT(1);
}
L_f64_neg : {
  CHARGE();
  sp[-1] ^= 0x8000000000000000ull;
  NEXT(1);
}
  FUN64(f64_ceil, ceil64(a))
  FUN64(f64_floor, floor64(a))
  FUN64(f64_trunc, trunc64(a))
  FUN64(f64_nearest, nearest64(a))
  FUN64(f64_sqrt, std::sqrt(a))
  FBIN64(f64_add, a + b)
  FBIN64(f64_sub, a - b)
  FBIN64(f64_mul, a * b)
  FBIN64(f64_div, a / b)
  FBIN64(f64_min, fmin_wasm(a, b))
  FBIN64(f64_max, fmax_wasm(a, b))
L_f64_copysign : {
  CHARGE();
  uint64_t b = sp[-1], a = sp[-2];
  sp--;
  sp[-1] = (a & 0x7FFFFFFFFFFFFFFFull) | (b & 0x8000000000000000ull);
  NEXT(1);
}
L_i32_wrap_i64 : {
  CHARGE();
  sp[-1] = uint32_t(sp[-1]);
  NEXT(1);
}
// The conversion helper fills out and returns a status, where 1 and 2 select the two traps. An f32
// source is widened to double first; that is exact, so one helper per target type serves both
// source types. The operand cell is overwritten only after the status has been checked.
#define TRUNC(name, src_conv, fn, T, store_expr) \
  L_##name : {                                   \
    CHARGE();                                    \
    T out;                                       \
    int r = fn(double(src_conv(sp[-1])), out);   \
    if (r == 1) TRAP(Trap::InvalidConversion);   \
    if (r == 2) TRAP(Trap::IntegerOverflow);     \
    sp[-1] = store_expr;                         \
    NEXT(1);                                     \
  }
  TRUNC(i32_trunc_f32_s, f32_of, to_i32_s, int32_t, uint32_t(out))
  TRUNC(i32_trunc_f32_u, f32_of, to_i32_u, uint32_t, out)
  TRUNC(i32_trunc_f64_s, f64_of, to_i32_s, int32_t, uint32_t(out))
  TRUNC(i32_trunc_f64_u, f64_of, to_i32_u, uint32_t, out)
  TRUNC(i64_trunc_f32_s, f32_of, to_i64_s, int64_t, uint64_t(out))
  TRUNC(i64_trunc_f32_u, f32_of, to_i64_u, uint64_t, out)
  TRUNC(i64_trunc_f64_s, f64_of, to_i64_s, int64_t, uint64_t(out))
  TRUNC(i64_trunc_f64_u, f64_of, to_i64_u, uint64_t, out)
#undef TRUNC
  UN64(i64_extend_i32_s, int64_t(int32_t(uint32_t(a))))
  UN64(i64_extend_i32_u, uint32_t(a))
L_f32_convert_i32_s : {
  CHARGE();
  sp[-1] = of_f32(float(int32_t(sp[-1])));
  NEXT(1);
}
L_f32_convert_i32_u : {
  CHARGE();
  sp[-1] = of_f32(float(uint32_t(sp[-1])));
  NEXT(1);
}
L_f32_convert_i64_s : {
  CHARGE();
  // The conversion goes straight from the integer to float. Passing through double would round
  // twice for large values and could give a different last bit.
  sp[-1] = of_f32(float(int64_t(sp[-1])));
  NEXT(1);
}
L_f32_convert_i64_u : {
  CHARGE();
  sp[-1] = of_f32(float(uint64_t(sp[-1])));
  NEXT(1);
}
L_f32_demote_f64 : {
  CHARGE();
  sp[-1] = of_f32(float(f64_of(sp[-1])));
  NEXT(1);
}
L_f64_convert_i32_s : {
  CHARGE();
  sp[-1] = of_f64(double(int32_t(sp[-1])));
  NEXT(1);
}
L_f64_convert_i32_u : {
  CHARGE();
  sp[-1] = of_f64(double(uint32_t(sp[-1])));
  NEXT(1);
}
L_f64_convert_i64_s : {
  CHARGE();
  sp[-1] = of_f64(double(int64_t(sp[-1])));
  NEXT(1);
}
L_f64_convert_i64_u : {
  CHARGE();
  sp[-1] = of_f64(double(uint64_t(sp[-1])));
  NEXT(1);
}
L_f64_promote_f32 : {
  CHARGE();
  sp[-1] = of_f64(double(f32_of(sp[-1])));
  NEXT(1);
}
L_nop_reinterpret:
  // Nothing is computed, yet the instruction still counts as one for fuel.
  CHARGE();
  NEXT(1);
  UN32(i32_extend8_s, int32_t(int8_t(a)))
  UN32(i32_extend16_s, int32_t(int16_t(a)))
  UN64(i64_extend8_s, int64_t(int8_t(a)))
  UN64(i64_extend16_s, int64_t(int16_t(a)))
  UN64(i64_extend32_s, int64_t(int32_t(a)))
L_ref_null:
  CHARGE();
  *sp++ = 0;
  NEXT(1);
L_ref_is_null:
  CHARGE();
  // A null reference is the cell value 0, which ref.null pushes. ref.func pushes the function's
  // pointer, and call_indirect relies on the same encoding when it reads table elements.
  sp[-1] = sp[-1] == 0;
  NEXT(1);
L_ref_func:
  CHARGE();
  *sp++ = reinterpret_cast<uint64_t>(inst->funcs[IMM()]);
  NEXT(1);
L_i32_trunc_sat_f32_s:
  CHARGE();
  // The saturating conversions have no trap path, unlike the TRUNC family above; the helper always
  // yields a value to store.
  sp[-1] = sat_i32_s(f32_of(sp[-1]));
  NEXT(1);
L_i32_trunc_sat_f32_u:
  CHARGE();
  sp[-1] = sat_i32_u(f32_of(sp[-1]));
  NEXT(1);
L_i32_trunc_sat_f64_s:
  CHARGE();
  sp[-1] = sat_i32_s(f64_of(sp[-1]));
  NEXT(1);
L_i32_trunc_sat_f64_u:
  CHARGE();
  sp[-1] = sat_i32_u(f64_of(sp[-1]));
  NEXT(1);
L_i64_trunc_sat_f32_s:
  CHARGE();
  sp[-1] = sat_i64_s(f32_of(sp[-1]));
  NEXT(1);
L_i64_trunc_sat_f32_u:
  CHARGE();
  sp[-1] = sat_i64_u(f32_of(sp[-1]));
  NEXT(1);
L_i64_trunc_sat_f64_s:
  CHARGE();
  sp[-1] = sat_i64_s(f64_of(sp[-1]));
  NEXT(1);
L_i64_trunc_sat_f64_u:
  CHARGE();
  sp[-1] = sat_i64_u(f64_of(sp[-1]));
  NEXT(1);

L_memory_init : {
  CHARGE();
  // The length is on top, then the source, then the destination. Each is cut to 32 bits and kept
  // in a 64-bit variable, so a sum such as d + n cannot wrap.
  uint64_t n = uint32_t(sp[-1]), s = uint32_t(sp[-2]), d = uint32_t(sp[-3]);
  MEMORY_INIT_BODY(IMM(), d, s, n);
  sp -= 3;
  BULK_NEXT(1);
}
L_data_drop:
  CHARGE();
  // Dropping only sets a flag in the instance, so dropping the same segment twice is harmless. The
  // segment's bytes are part of the module data and are left alone.
  inst->dropped_datas[IMM()] = 1;
  NEXT(1);
L_memory_copy : {
  CHARGE();
  uint64_t n = uint32_t(sp[-1]), s = uint32_t(sp[-2]), d = uint32_t(sp[-3]);
  MEMORY_COPY_BODY(d, s, n);
  sp -= 3;
  BULK_NEXT(1);
}
L_memory_fill : {
  CHARGE();
  uint64_t n = uint32_t(sp[-1]), d = uint32_t(sp[-3]);
  MEMORY_FILL_BODY(d, sp[-2], n);
  sp -= 3;
  BULK_NEXT(1);
}
L_table_init : {
  CHARGE();
  uint64_t n = uint32_t(sp[-1]), s = uint32_t(sp[-2]), d = uint32_t(sp[-3]);
  // The table index sits in the second word because the immediate already holds the segment index,
  // hence the step of two words at the end.
  Table* t = inst->tables[uint32_t(pc[1])];
  TABLE_INIT_BODY(IMM(), t, d, s, n);
  sp -= 3;
  BULK_NEXT(2);
}
L_elem_drop:
  CHARGE();
  inst->dropped_elems[IMM()] = 1;
  NEXT(1);
L_table_copy : {
  CHARGE();
  uint64_t n = uint32_t(sp[-1]), s = uint32_t(sp[-2]), d = uint32_t(sp[-3]);
  // The immediate names the destination table and the next word the source. Both may be the same
  // table.
  Table* td = inst->tables[IMM()];
  Table* ts = inst->tables[uint32_t(pc[1])];
  TABLE_COPY_BODY(td, ts, d, s, n);
  sp -= 3;
  BULK_NEXT(2);
}
L_table_grow : {
  CHARGE();
  Table* t = inst->tables[IMM()];
  uint64_t n = uint32_t(sp[-1]);
  // Both operands are read out first because the result is written to the cell that held init. One
  // pop then leaves that result on top.
  uint64_t init = sp[-2];
  TABLE_GROW_BODY(t, init, n, sp[-2]);
  sp--;
  BULK_NEXT(1);
}
L_table_size:
  CHARGE();
  *sp++ = uint32_t(inst->tables[IMM()]->elems.size());
  NEXT(1);
L_table_fill : {
  CHARGE();
  Table* t = inst->tables[IMM()];
  uint64_t n = uint32_t(sp[-1]), v = sp[-2], d = uint32_t(sp[-3]);
  TABLE_FILL_BODY(t, d, v, n);
  sp -= 3;
  BULK_NEXT(1);
}

  // --- folded forms -----------------------------------------------------------------
  // clang-format off
L_local_get2 : {
  CHARGE_N(2);
  // The two indices share the immediate, 16 bits each, with the first in the low half. An
  // immediate of 0x00050002 pushes local 2 and then local 5, so local 5 ends on top.
  uint32_t ab = IMM();
  sp[0] = fp[ab & 0xFFFF];
  sp[1] = fp[ab >> 16];
  sp += 2;
  NEXT(1);
}
// The left operand is on the stack and the right one comes from the instruction, so the stack
// height does not change and the result overwrites the left operand. The charge of 2 covers the
// local.get or constant plus the operator.
#define DEF_I32_FOLD(code, expr)                                                                   \
  L_fl_##code : { CHARGE_N(2); uint32_t b = uint32_t(fp[IMM()]); uint32_t a = uint32_t(sp[-1]);    \
                  sp[-1] = uint32_t(expr); NEXT(1); }                                              \
  L_fc_##code : { CHARGE_N(2); uint32_t b = IMM(); uint32_t a = uint32_t(sp[-1]);                  \
                  sp[-1] = uint32_t(expr); NEXT(1); }
// The local form is one word long, but the constant form keeps its 64-bit constant in the next
// word and so must advance by two.
#define DEF_I64_FOLD(code, expr)                                                                   \
  L_fl_##code : { CHARGE_N(2); uint64_t b = fp[IMM()]; uint64_t a = sp[-1];                        \
                  sp[-1] = uint64_t(expr); NEXT(1); }                                              \
  L_fc_##code : { CHARGE_N(2); uint64_t b = pc[1]; uint64_t a = sp[-1];                            \
                  sp[-1] = uint64_t(expr); NEXT(2); }
#define DEF_F64_FOLD(code, expr)                                                                   \
  L_fl_##code : { CHARGE_N(2); double b = f64_of(fp[IMM()]); double a = f64_of(sp[-1]);            \
                  sp[-1] = of_f64(expr); NEXT(1); }
  I32_BINOPS(DEF_I32_FOLD)
  I64_BINOPS(DEF_I64_FOLD)
  F64_BINOPS(DEF_F64_FOLD)
#undef DEF_I32_FOLD
#undef DEF_I64_FOLD
#undef DEF_F64_FOLD
#define DEF_CMPBR(code, expr)                                                                      \
  L_bs_##code : { CHARGE_N(2); uint32_t b = uint32_t(sp[-1]), a = uint32_t(sp[-2]); sp -= 2;       \
                  if (expr) { BRANCH_W(); } NEXT(2); }                                                 \
  L_bl_##code : { CHARGE_N(3); uint32_t b = uint32_t(fp[IMM()]), a = uint32_t(sp[-1]); sp -= 1;    \
                  if (expr) { BRANCH_W(); } NEXT(2); }                                                 \
  L_bc_##code : { CHARGE_N(3); uint32_t b = IMM(), a = uint32_t(sp[-1]); sp -= 1;                  \
                  if (expr) { BRANCH_W(); } NEXT(2); }                                                 \
  L_us_##code : { CHARGE_N(2); uint32_t b = uint32_t(sp[-1]), a = uint32_t(sp[-2]); sp -= 2;       \
                  if (!(expr)) { BRANCH_W(); } NEXT(2); }                                              \
  L_ul_##code : { CHARGE_N(3); uint32_t b = uint32_t(fp[IMM()]), a = uint32_t(sp[-1]); sp -= 1;    \
                  if (!(expr)) { BRANCH_W(); } NEXT(2); }                                              \
  L_uc_##code : { CHARGE_N(3); uint32_t b = IMM(), a = uint32_t(sp[-1]); sp -= 1;                  \
                  if (!(expr)) { BRANCH_W(); } NEXT(2); }
  I32_CMPS(DEF_CMPBR)
#undef DEF_CMPBR
#define DEF_CMPBR2(code, expr)                                                                     \
  L_bll_##code : { CHARGE_N(4); uint32_t a = uint32_t(fp[X16()]), b = uint32_t(fp[IMM()]);         \
                   if (expr) { BRANCH_W(); } NEXT(2); }                                            \
  L_blc_##code : { CHARGE_N(4); uint32_t a = uint32_t(fp[X16()]), b = IMM();                       \
                   if (expr) { BRANCH_W(); } NEXT(2); }                                            \
  L_ull_##code : { CHARGE_N(4); uint32_t a = uint32_t(fp[X16()]), b = uint32_t(fp[IMM()]);         \
                   if (!(expr)) { BRANCH_W(); } NEXT(2); }                                         \
  L_ulc_##code : { CHARGE_N(4); uint32_t a = uint32_t(fp[X16()]), b = IMM();                       \
                   if (!(expr)) { BRANCH_W(); } NEXT(2); }
  I32_CMPS(DEF_CMPBR2)
#undef DEF_CMPBR2
#define DEF_CMPBR3(code, expr)                                                                     \
  L_btl_##code : { CHARGE_N(4); uint32_t a = uint32_t(fp[X16()] = *--sp), b = uint32_t(fp[IMM()]); \
                   if (expr) { BRANCH_W(); } NEXT(2); }                                            \
  L_btc_##code : { CHARGE_N(4); uint32_t a = uint32_t(fp[X16()] = *--sp), b = IMM();               \
                   if (expr) { BRANCH_W(); } NEXT(2); }                                            \
  L_utl_##code : { CHARGE_N(4); uint32_t a = uint32_t(fp[X16()] = *--sp), b = uint32_t(fp[IMM()]); \
                   if (!(expr)) { BRANCH_W(); } NEXT(2); }                                         \
  L_utc_##code : { CHARGE_N(4); uint32_t a = uint32_t(fp[X16()] = *--sp), b = IMM();               \
                   if (!(expr)) { BRANCH_W(); } NEXT(2); }
  I32_CMPS(DEF_CMPBR3)
#undef DEF_CMPBR3
#define DEF_SET32(code, expr)                                                                      \
  L_fs_##code : { CHARGE_N(2); uint32_t b = uint32_t(sp[-1]), a = uint32_t(sp[-2]); sp -= 2;       \
                  fp[IMM()] = uint32_t(expr); NEXT(1); }
#define DEF_SET64(code, expr)                                                                      \
  L_fs_##code : { CHARGE_N(2); uint64_t b = sp[-1], a = sp[-2]; sp -= 2;                           \
                  fp[IMM()] = uint64_t(expr); NEXT(1); }
#define DEF_SETF64(code, expr)                                                                     \
  L_fs_##code : { CHARGE_N(2); double b = f64_of(sp[-1]), a = f64_of(sp[-2]); sp -= 2;             \
                  fp[IMM()] = of_f64(expr); NEXT(1); }
  I32_BINOPS(DEF_SET32)
  I64_BINOPS(DEF_SET64)
  F64_BINOPS(DEF_SETF64)
#undef DEF_SET32
#undef DEF_SET64
#undef DEF_SETF64
#define DEF_I32_FOLD2(code, expr)                                                                  \
  L_fll_##code : { CHARGE_N(3); uint32_t a = uint32_t(fp[X16()]), b = uint32_t(fp[IMM()]);         \
                   *sp++ = uint32_t(expr); NEXT(1); }                                              \
  L_flc_##code : { CHARGE_N(3); uint32_t a = uint32_t(fp[X16()]), b = IMM();                       \
                   *sp++ = uint32_t(expr); NEXT(1); }
#define DEF_I64_FOLD2(code, expr)                                                                  \
  L_fll_##code : { CHARGE_N(3); uint64_t a = fp[X16()], b = fp[IMM()];                             \
                   *sp++ = uint64_t(expr); NEXT(1); }                                              \
  L_flc_##code : { CHARGE_N(3); uint64_t a = fp[X16()], b = pc[1];                                 \
                   *sp++ = uint64_t(expr); NEXT(2); }
#define DEF_F64_FOLD2(code, expr)                                                                  \
  L_fll_##code : { CHARGE_N(3); double a = f64_of(fp[X16()]), b = f64_of(fp[IMM()]);               \
                   *sp++ = of_f64(expr); NEXT(1); }
  I32_BINOPS(DEF_I32_FOLD2)
  I64_BINOPS(DEF_I64_FOLD2)
  F64_BINOPS(DEF_F64_FOLD2)
#undef DEF_I32_FOLD2
#undef DEF_I64_FOLD2
#undef DEF_F64_FOLD2
#define DEF_LOAD_L(code, T, conv)                                                                  \
  L_fl_##code : { CHARGE_N(2); uint64_t ea = uint64_t(uint32_t(fp[X16()])) + IMM();                \
                  if (ea + sizeof(T) > mem_size) TRAP(Trap::MemoryOutOfBounds);                    \
                  T v; memcpy(&v, mem + ea, sizeof(T)); *sp++ = conv; NEXT(1); }
  WASM_LOADS(DEF_LOAD_L)
#undef DEF_LOAD_L
L_local_get_const:
  // Two pushes in one dispatch, with the constant on top. The pair costs the same fuel as the two
  // separate instructions.
  CHARGE_N(2);
  sp[0] = fp[X16()];
  sp[1] = IMM();
  sp += 2;
  NEXT(1);
L_local_get_const64:
  CHARGE_N(2);
  sp[0] = fp[X16()];
  sp[1] = pc[1];
  sp += 2;
  NEXT(2);
  // clang-format on
L_bs_eqz:
  // Stands for i32.eqz followed by br_if, so the branch is taken when the popped value is 0. The
  // offset sits in the second word, which the fall-through path skips.
  CHARGE_N(2);
  if (uint32_t(*--sp) == 0) BRANCH_W();
  NEXT(2);
L_us_eqz:
  CHARGE_N(2);
  // The if form branches away when its condition is false. The condition is value == 0, so a
  // nonzero value takes the branch.
  if (uint32_t(*--sp) != 0) BRANCH_W();
  NEXT(2);

L_call_local : {
  CHARGE();
  // Defined functions lie in one array and index is the position in it, so stepping back by index
  // reaches element 0. From function 5, a call of function 2 is func - 5 + 2. This holds only
  // while that array is not reallocated.
  const CompiledFunc* cf = func - func->index + IMM();
  // The arguments on top of the caller's operand stack become the callee's first locals in place,
  // without a copy.
  uint64_t* nfp = sp - cf->num_params;
  // max_height counts the locals and the deepest operand stack, so this one test covers every push
  // the callee makes and the handlers need no checks of their own. With 100 cells left and a
  // max_height of 120 the call traps before any frame is pushed.
  if (nframes >= max_frames || size_t(stack_end - nfp) < cf->max_height) TRAP(Trap::StackExhausted);
  // The frame must be written before fp and func are replaced below. It keeps pc + 1, the word
  // after this one-word call, as the place to resume; the instance does not change because the
  // callee is in the same module.
  frames[nframes++] = Frame{pc + 1, fp, inst, func};
  // wasm locals start at zero, but these cells may still hold values left by earlier code, so
  // those beyond the parameters are cleared on each call.
  if (uint32_t extra = cf->num_locals - cf->num_params) memset(nfp + cf->num_params, 0, size_t(extra) * 8);
  fp = nfp;
  sp = nfp + cf->num_locals;
  func = cf;
  JUMP_TO(cf->code.data());
}

// --- control ------------------------------------------------------------------
L_br:
  CHARGE();
  JUMP_TO(pc + int32_t(IMM()));
L_br_adj : {
  CHARGE();
  // The low half of the word is the number of values the branch carries and the high half is the
  // target height counted from fp. For 3 << 32 | 1, the top value moves to fp[3] and sp becomes fp
  // + 4, dropping whatever lay between. memmove is needed because the two ranges can overlap.
  uint64_t w = pc[1];
  uint32_t arity = uint32_t(w);
  uint64_t* dest = fp + (w >> 32);
  memmove(dest, sp - arity, arity * 8);
  sp = dest + arity;
  JUMP_TO(pc + int32_t(IMM()));
}
L_br_if:
  CHARGE();
  if (uint32_t(*--sp)) {
    JUMP_TO(pc + int32_t(IMM()));
  }
  NEXT(1);
L_br_if_adj : {
  CHARGE();
  // The condition is popped before the values are moved, so that sp - arity points at the carried
  // values and not one cell too high.
  if (uint32_t(*--sp)) {
    uint64_t w = pc[1];
    uint32_t arity = uint32_t(w);
    uint64_t* dest = fp + (w >> 32);
    memmove(dest, sp - arity, arity * 8);
    sp = dest + arity;
    JUMP_TO(pc + int32_t(IMM()));
  }
  NEXT(2);
}
L_br_unless:
  CHARGE();
  if (!uint32_t(*--sp)) {
    JUMP_TO(pc + int32_t(IMM()));
  }
  NEXT(1);
L_br_table : {
  CHARGE();
  uint32_t n = IMM();
  uint32_t i = uint32_t(*--sp);
  // The table has n + 1 pairs and the last is the default. The index is unsigned, so large and
  // negative values alike fall to entry n. With n = 2 and index 7, i becomes 2 and the pair starts
  // at pc + 5.
  if (i > n) i = n;
  const uint64_t* e = pc + 1 + 2 * i;
  uint64_t w = e[1];
  uint32_t arity = uint32_t(w);
  uint64_t* dest = fp + (w >> 32);
  // When the values already lie at the target height, sp is also correct, so both the copy and the
  // assignment can be skipped.
  if (dest != sp - arity) {
    memmove(dest, sp - arity, arity * 8);
    sp = dest + arity;
  }
  // Offsets in the table count from the br_table word itself, not from the entry they are stored
  // in.
  JUMP_TO(pc + int64_t(e[0]));
}
L_jmp:
  JUMP_TO(pc + int32_t(IMM()));

L_call:
  CHARGE();
  // An index in the whole function space may name a host function or one from another instance, so
  // this goes through the instance's pointers and the general path at do_call. kCallLocal avoids
  // both the lookup and the host test.
  callee = inst->funcs[IMM()];
  // do_call serves instructions of different lengths, so each caller sets the word to resume at:
  // one further on here, two for call_indirect.
  pc_next = pc + 1;
  goto do_call;
L_call_indirect : {
  CHARGE();
  Table* t = inst->tables[uint32_t(pc[1])];
  uint32_t i = uint32_t(sp[-1]);
  // The three checks must run in this order: the element can be read only when the index is in
  // range, and type_id only when the pointer is not null. Canonical type ids are shared across
  // modules, so comparing two integers is enough even if the callee comes from another module.
  if (i >= t->elems.size()) TRAP(Trap::TableOutOfBounds);
  callee = reinterpret_cast<Function*>(t->elems[i]);
  if (!callee) TRAP(Trap::UninitializedElement);
  if (callee->type_id != IMM()) TRAP(Trap::IndirectCallTypeMismatch);
  // The table index is popped only once the checks have passed. The arguments are then on top of
  // the stack, as do_call expects.
  sp--;
  pc_next = pc + 2;
  goto do_call;
}

do_call : {
  if (callee->is_host()) {
    // A host function gets its arguments where they lie on the stack. Results are left from the
    // same cell upward, so a function with 3 parameters and 1 result lowers sp by two. No frame is
    // pushed for it.
    uint64_t* args = sp - callee->type->params.size();
    CALL_HOST(args, sp);
    sp = args + callee->type->results.size();
    JUMP_TO(pc_next);
  }
  const CompiledFunc* cf = callee->code;
  uint64_t* nfp = sp - cf->num_params;
  PUSH_FRAME(cf, nfp);
  sp = nfp + cf->num_locals;
  JUMP_TO(cf->code.data());
}

L_return:
  // An explicit return costs one unit of fuel and then joins the path that the free end of a
  // function enters directly.
  CHARGE();
  goto do_return;
L_end_return:
do_return : {
  // Results move down to fp, where the caller had put the arguments. If fp is cell 10, sp is cell
  // 15 and there is one result, cell 14 is copied to cell 10 and sp becomes 11. To the caller the
  // arguments have been replaced by the results. sp must be set before the frame is popped,
  // because it is derived from the callee's fp.
  uint32_t nr = IMM();
  if (sp - nr != fp) memmove(fp, sp - nr, size_t(nr) * 8);
  sp = fp + nr;
  // base_frames is the frame count at entry. Frames below it belong to an outer invocation, so
  // reaching it means this invocation is finished and control goes back to C++ instead of into
  // another frame.
  if (nframes == base_frames) {
    SAVE_REGS();
    return RunStatus::Done;
  }
  POP_FRAME();
}

  LOOP_EXITS()
#include "wasm_engine/detail/loop_macros_end.hpp"
#undef IMM
#undef X16
#undef CHARGE
#undef CHARGE_N
#undef BRANCH_W
}

}  // namespace

// Allocates the value and frame stacks on first use and does nothing afterwards, so the limits are
// read only once. A non-null stack implies that frames is allocated too. Returns false when memory
// runs out, which leaves both empty and lets a later call try again.
bool ExecState::ensure() {
  if (stack) return true;
  const StoreLimits& lim = store.limits();
  // A limit of zero still gives a usable array: at least 64 cells and one frame.
  size_t n = std::max<uint32_t>(lim.max_value_stack, 64);
  stack.reset(new (std::nothrow) uint64_t[n]);
  frames.reset(new (std::nothrow) Frame[std::max<uint32_t>(lim.max_call_depth, 1)]);
  if (!stack || !frames) {
    stack.reset();
    frames.reset();
    return false;
  }
  stack_end = stack.get() + n;
  sp_top = stack.get();
  max_frames = std::max<uint32_t>(lim.max_call_depth, 1);
  nframes = 0;
  return true;
}

// Entry point from C++ into a function. A host function is called directly; a wasm function gets a
// base frame on the store's stacks and runs in the loop chosen by tier and fuel mode. args must
// hold one cell per parameter and results one per result; results is written only on success.
std::expected<void, WasmError> ExecState::invoke(Function* f, const uint64_t* args, uint64_t* results) {
  const FuncType& t = *f->type;
  if (f->is_host()) {
    Caller caller(store, nullptr);
    return call_host_fn(f, caller, args, results);
  }
  if (!ensure())
    return std::unexpected(WasmError{WasmErrorKind::Trap, Trap::MemoryLimit, "out of memory for the stack"});
  const CompiledFunc* cf = f->code;
  // The new frame starts at sp_top and not at the bottom of the stack, so cells below it that are
  // in use stay untouched.
  uint64_t* fp = sp_top;
  // The same test as for a call inside the loop, needed here because the entry frame is set up
  // without going through a call instruction.
  if (size_t(stack_end - fp) < cf->max_height || nframes >= max_frames)
    return std::unexpected(WasmError{WasmErrorKind::Trap, Trap::StackExhausted, trap_text(Trap::StackExhausted)});
  for (size_t i = 0; i < t.params.size(); i++) fp[i] = args[i];
  memset(fp + cf->num_params, 0, size_t(cf->num_locals - cf->num_params) * 8);
  bool reg = store.tier() == Store::Tier::Register;
  // The two tiers share the frame layout but not the code, so pc must come from the matching
  // vector. The final two values both start as the current frame count; one stays as the base that
  // tells the loop when to return.
  Regs R{reg ? cf->rcode.data() : cf->code.data(), fp + cf->num_locals, fp, f->instance, cf, nframes, nframes};
  uint64_t* saved_top = sp_top;
  RunStatus st;
  if (!store.fuel_metering()) {
    st = reg ? run_reg_nofuel(*this, R) : run<kNoFuel>(*this, R);
  } else if (store.fuel_per_instruction()) {
    st = reg ? run_reg_precise(*this, R) : run<kPrecise>(*this, R);
  } else {
    st = reg ? run_reg_fast(*this, R) : run<kFast>(*this, R);
    // The fast loop stops when a run costs more than the fuel left. The same R is then passed on,
    // so the precise loop of the same tier continues from that point without restarting the
    // function.
    if (st == RunStatus::SwitchPrecise) st = reg ? run_reg_precise(*this, R) : run<kPrecise>(*this, R);
  }
  sp_top = saved_top;
  if (st == RunStatus::Trapped) {
    // The error is moved out and replaced by an empty one, so the next invocation does not start
    // with an old trap in place.
    WasmError e = std::move(error);
    error = WasmError{};
    return std::unexpected(std::move(e));
  }
  // Both tiers leave the results at the start of the entry frame, so they are read from fp even
  // though sp_top has already been restored.
  for (size_t i = 0; i < t.results.size(); i++) results[i] = fp[i];
  return {};
}

}  // namespace qx::wasm_engine::detail
