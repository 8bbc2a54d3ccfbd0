// The register tier's loop: threaded dispatch (computed goto) over the code that
// regcode.cpp makes, with the same three fuel modes as the reference loop.
//
// Fast: every run of straight-line code is paid in full at its kRFuel word (one
// compare, one subtraction). When a run costs more than is left, the precise loop
// takes over at that word and charges each instruction its `pre` before it acts
// and its `post` before it stores a folded local.set, so a trap or fuel exhaustion
// happens at the same instruction, with the same fuel left, as instruction by
// instruction. A trap in the fast loop gives back the prepaid rest of its run.
//
// No native recursion: wasm calls push a Frame on the store's frame stack, and the
// same frame and value stack checks as in the reference tier decide exhaustion.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include "wasm_engine/detail/exec.hpp"
#include "wasm_engine/detail/interp_common.hpp"
#include "wasm_engine/detail/module_data.hpp"
#include "wasm_engine/detail/regcode.hpp"

namespace qx::wasm_engine::detail {

namespace {

// Numeric bodies: operands a, b (64-bit slots), result r; TRAP() leaves.
// clang-format off
#define DIV_S(T, UT, MIN) if (T(b) == 0) TRAP(Trap::DivideByZero); \
  if (T(a) == MIN && T(b) == -1) TRAP(Trap::IntegerOverflow); r = UT(T(a) / T(b));
// T(b) and UT(b) narrow the slots first, so a 32-bit division ignores the upper halves. Unsigned
// division has no overflow case, which leaves the zero divisor as its one trap.
#define DIV_U(UT) if (UT(b) == 0) TRAP(Trap::DivideByZero); r = UT(a) / UT(b);
// A divisor of -1 gives 0 without dividing: the smallest value % -1 is undefined in C++ and faults
// on some processors, while wasm defines the remainder as 0. Unlike DIV_S this case must not trap.
#define REM_S(T, UT) if (T(b) == 0) TRAP(Trap::DivideByZero); r = T(b) == -1 ? 0 : UT(T(a) % T(b));
#define REM_U(UT) if (UT(b) == 0) TRAP(Trap::DivideByZero); r = UT(a) % UT(b);
// fn reports through its result: 1 for an input that is no number to convert, 2 for one out of
// range, otherwise o_ holds the value. An f32 is widened to double first, which is exact, so one
// helper serves both source types. The cast through UT keeps a negative 32-bit result from being
// sign-extended into the upper half of the slot.
#define TRUNC(conv, fn, T, UT) { T o_; int e_ = fn(double(conv(a)), o_); \
  if (e_ == 1) TRAP(Trap::InvalidConversion); if (e_ == 2) TRAP(Trap::IntegerOverflow); r = UT(o_); }
// Slots hold raw bits, so a float operand is reinterpreted on the way in and out, never converted
// by value.
#define F32B(expr) { float x = f32_of(a); float y = f32_of(b); r = of_f32(expr); }
#define F64B(expr) { double x = f64_of(a); double y = f64_of(b); r = of_f64(expr); }
// The result is 0 or 1. With a NaN operand every ordered comparison gives 0 and only != gives 1,
// which is why the branch-if-false labels test !r instead of using the opposite comparison.
#define F32C(expr) { float x = f32_of(a); float y = f32_of(b); r = (expr); }
#define F64C(expr) { double x = f64_of(a); double y = f64_of(b); r = (expr); }

// Comparisons (also fused with a branch).
#define CMP32(X) \
  X(0x46, r = uint32_t(a) == uint32_t(b);) X(0x47, r = uint32_t(a) != uint32_t(b);)                           \
  X(0x48, r = int32_t(a) < int32_t(b);) X(0x49, r = uint32_t(a) < uint32_t(b);)                              \
  X(0x4A, r = int32_t(a) > int32_t(b);) X(0x4B, r = uint32_t(a) > uint32_t(b);)                              \
  X(0x4C, r = int32_t(a) <= int32_t(b);) X(0x4D, r = uint32_t(a) <= uint32_t(b);)                            \
  X(0x4E, r = int32_t(a) >= int32_t(b);) X(0x4F, r = uint32_t(a) >= uint32_t(b);)                            \
  X(0x5B, F32C(x == y)) X(0x5C, F32C(x != y)) X(0x5D, F32C(x < y)) X(0x5E, F32C(x > y))                       \
  X(0x5F, F32C(x <= y)) X(0x60, F32C(x >= y))
// Kept apart from CMP32 because a constant operand here needs all 64 bits, which makes the
// constant forms one word longer.
#define CMP64(X) \
  X(0x51, r = a == b;) X(0x52, r = a != b;) X(0x53, r = int64_t(a) < int64_t(b);) X(0x54, r = a < b;)         \
  X(0x55, r = int64_t(a) > int64_t(b);) X(0x56, r = a > b;) X(0x57, r = int64_t(a) <= int64_t(b);)            \
  X(0x58, r = a <= b;) X(0x59, r = int64_t(a) >= int64_t(b);) X(0x5A, r = a >= b;)                            \
  X(0x61, F64C(x == y)) X(0x62, F64C(x != y)) X(0x63, F64C(x < y)) X(0x64, F64C(x > y))                       \
  X(0x65, F64C(x <= y)) X(0x66, F64C(x >= y))
// Binary operators whose constant operand fits in 32 bits.
#define BIN32(X)                                                                                             \
  CMP32(X) \
  X(0x6A, r = uint32_t(uint32_t(a) + uint32_t(b));) X(0x6B, r = uint32_t(uint32_t(a) - uint32_t(b));)         \
  X(0x6C, r = uint32_t(uint32_t(a) * uint32_t(b));) X(0x6D, DIV_S(int32_t, uint32_t, INT32_MIN))              \
  X(0x6E, DIV_U(uint32_t)) X(0x6F, REM_S(int32_t, uint32_t)) X(0x70, REM_U(uint32_t))                         \
  X(0x71, r = uint32_t(a) & uint32_t(b);) X(0x72, r = uint32_t(a) | uint32_t(b);)                             \
  X(0x73, r = uint32_t(a) ^ uint32_t(b);) X(0x74, r = uint32_t(uint32_t(a) << (b & 31));)                     \
  X(0x75, r = uint32_t(int32_t(a) >> (b & 31));) X(0x76, r = uint32_t(a) >> (b & 31);)                        \
  X(0x77, r = std::rotl(uint32_t(a), int(b & 31));) X(0x78, r = std::rotr(uint32_t(a), int(b & 31));)         \
  X(0x92, F32B(x + y)) X(0x93, F32B(x - y)) X(0x94, F32B(x * y)) X(0x95, F32B(x / y))                         \
  X(0x96, F32B(fmin_wasm(x, y))) X(0x97, F32B(fmax_wasm(x, y)))                                               \
  X(0x98, r = (uint32_t(a) & 0x7FFFFFFFu) | (uint32_t(b) & 0x80000000u);)
// Binary operators on 64-bit values (a constant operand takes a word of its own).
#define BIN64(X)                                                                                             \
  CMP64(X) \
  X(0x7C, r = a + b;) X(0x7D, r = a - b;) X(0x7E, r = a * b;) X(0x7F, DIV_S(int64_t, uint64_t, INT64_MIN))     \
  X(0x80, DIV_U(uint64_t)) X(0x81, REM_S(int64_t, uint64_t)) X(0x82, REM_U(uint64_t))                         \
  X(0x83, r = a & b;) X(0x84, r = a | b;) X(0x85, r = a ^ b;) X(0x86, r = a << (b & 63);)                      \
  X(0x87, r = uint64_t(int64_t(a) >> (b & 63));) X(0x88, r = a >> (b & 63);)                                  \
  X(0x89, r = std::rotl(a, int(b & 63));) X(0x8A, r = std::rotr(a, int(b & 63));)                             \
  X(0xA0, F64B(x + y)) X(0xA1, F64B(x - y)) X(0xA2, F64B(x * y)) X(0xA3, F64B(x / y))                         \
  X(0xA4, F64B(fmin_wasm(x, y))) X(0xA5, F64B(fmax_wasm(x, y)))                                               \
  X(0xA6, r = (a & 0x7FFFFFFFFFFFFFFFull) | (b & 0x8000000000000000ull);)
// A 32-bit result goes through uint32_t so that the upper half of its slot is zero: extending the
// byte 0x80 (0xC0) gives 0xFFFFFF80, whereas the 64-bit form (0xC2) fills all the upper bits. The
// reinterpretations 0xBC to 0xBF are plain copies, as a slot already holds bits.
#define UNARY(X)                                                                                             \
  X(0x45, r = uint32_t(a) == 0;) X(0x50, r = a == 0;)                                                         \
  X(0x67, r = uint32_t(std::countl_zero(uint32_t(a)));) X(0x68, r = uint32_t(std::countr_zero(uint32_t(a)));) \
  X(0x69, r = uint32_t(std::popcount(uint32_t(a)));)                                                          \
  X(0x79, r = uint64_t(std::countl_zero(a));) X(0x7A, r = uint64_t(std::countr_zero(a));)                     \
  X(0x7B, r = uint64_t(std::popcount(a));)                                                                    \
  X(0x8B, r = uint32_t(a) & 0x7FFFFFFFu;) X(0x8C, r = uint32_t(a) ^ 0x80000000u;)                              \
  X(0x8D, r = of_f32(ceil32(f32_of(a)));) X(0x8E, r = of_f32(floor32(f32_of(a)));)                            \
  X(0x8F, r = of_f32(trunc32(f32_of(a)));) X(0x90, r = of_f32(nearest32(f32_of(a)));)                         \
  X(0x91, r = of_f32(std::sqrt(f32_of(a)));)                                                                  \
  X(0x99, r = a & 0x7FFFFFFFFFFFFFFFull;) X(0x9A, r = a ^ 0x8000000000000000ull;)                              \
  X(0x9B, r = of_f64(ceil64(f64_of(a)));) X(0x9C, r = of_f64(floor64(f64_of(a)));)                            \
  X(0x9D, r = of_f64(trunc64(f64_of(a)));) X(0x9E, r = of_f64(nearest64(f64_of(a)));)                         \
  X(0x9F, r = of_f64(std::sqrt(f64_of(a)));)                                                                  \
  X(0xA7, r = uint32_t(a);)                                                                                   \
  X(0xA8, TRUNC(f32_of, to_i32_s, int32_t, uint32_t)) X(0xA9, TRUNC(f32_of, to_i32_u, uint32_t, uint32_t))    \
  X(0xAA, TRUNC(f64_of, to_i32_s, int32_t, uint32_t)) X(0xAB, TRUNC(f64_of, to_i32_u, uint32_t, uint32_t))    \
  X(0xAC, r = uint64_t(int64_t(int32_t(uint32_t(a))));) X(0xAD, r = uint32_t(a);)                             \
  X(0xAE, TRUNC(f32_of, to_i64_s, int64_t, uint64_t)) X(0xAF, TRUNC(f32_of, to_i64_u, uint64_t, uint64_t))    \
  X(0xB0, TRUNC(f64_of, to_i64_s, int64_t, uint64_t)) X(0xB1, TRUNC(f64_of, to_i64_u, uint64_t, uint64_t))    \
  X(0xB2, r = of_f32(float(int32_t(a)));) X(0xB3, r = of_f32(float(uint32_t(a)));)                            \
  X(0xB4, r = of_f32(float(int64_t(a)));) X(0xB5, r = of_f32(float(uint64_t(a)));)                            \
  X(0xB6, r = of_f32(float(f64_of(a)));)                                                                      \
  X(0xB7, r = of_f64(double(int32_t(a)));) X(0xB8, r = of_f64(double(uint32_t(a)));)                          \
  X(0xB9, r = of_f64(double(int64_t(a)));) X(0xBA, r = of_f64(double(uint64_t(a)));)                          \
  X(0xBB, r = of_f64(double(f32_of(a)));)                                                                     \
  X(0xBC, r = a;) X(0xBD, r = a;) X(0xBE, r = a;) X(0xBF, r = a;)                                             \
  X(0xC0, r = uint32_t(int32_t(int8_t(a)));) X(0xC1, r = uint32_t(int32_t(int16_t(a)));)                      \
  X(0xC2, r = uint64_t(int64_t(int8_t(a)));) X(0xC3, r = uint64_t(int64_t(int16_t(a)));)                      \
  X(0xC4, r = uint64_t(int64_t(int32_t(a)));) X(0xD1, r = a == 0;)                                            \
  X(0xE0, r = sat_i32_s(f32_of(a));) X(0xE1, r = sat_i32_u(f32_of(a));)                                       \
  X(0xE2, r = sat_i32_s(f64_of(a));) X(0xE3, r = sat_i32_u(f64_of(a));)                                       \
  X(0xE4, r = sat_i64_s(f32_of(a));) X(0xE5, r = sat_i64_u(f32_of(a));)                                       \
  X(0xE6, r = sat_i64_s(f64_of(a));) X(0xE7, r = sat_i64_u(f64_of(a));)
// The same two bodies as in UNARY, listed again so that they can also be fused with a branch. They
// have one operand, hence no constant form.
#define EQZ(X) X(0x45, r = uint32_t(a) == 0;) X(0x50, r = a == 0;)
// The pairs of kRFuseF64: every form (0-11, see FuseForm) with every two of f64 add, sub, mul, div.
#define F64_SECOND(X, F, i1, o1) X(F, i1, o1, 0, +) X(F, i1, o1, 1, -) X(F, i1, o1, 2, *) X(F, i1, o1, 3, /)
// Numbers the operators 0 to 3 in the order +, -, *, /. The number goes into the opcode and the
// label name, the operator itself into the body.
#define F64_PAIRS(X, F) F64_SECOND(X, F, 0, +) F64_SECOND(X, F, 1, -) F64_SECOND(X, F, 2, *) F64_SECOND(X, F, 3, /)
// 12 forms times 16 operator pairs give 192 labels.
#define FUSE_F64(X) F64_PAIRS(X, 0) F64_PAIRS(X, 1) F64_PAIRS(X, 2) F64_PAIRS(X, 3) F64_PAIRS(X, 4) \
  F64_PAIRS(X, 5) F64_PAIRS(X, 6) F64_PAIRS(X, 7) F64_PAIRS(X, 8) F64_PAIRS(X, 9) F64_PAIRS(X, 10) F64_PAIRS(X, 11)
// The type is the width written to memory, not that of the operand: 0x3A keeps the low byte of the
// slot. Floats are stored as the integers of their size, since the bits must not change.
#define STORES(X)                                                                                            \
  X(0x36, uint32_t) X(0x37, uint64_t) X(0x38, uint32_t) X(0x39, uint64_t) X(0x3A, uint8_t) X(0x3B, uint16_t)  \
  X(0x3C, uint8_t) X(0x3D, uint16_t) X(0x3E, uint32_t)
// clang-format on

// Moves n values down the frame (results to a label's or the caller's slots). Most
// blocks and functions carry one value: a plain copy, not a call into the C library.
inline void move_slots(uint64_t* dest, const uint64_t* src, uint32_t n) {
  // For more than one value the two ranges can overlap, as both lie in the same frame, so the move
  // must be memmove and not memcpy. A count of 0 moves nothing.
  if (n == 1)
    *dest = *src;
  else if (dest != src)
    memmove(dest, src, size_t(n) * 8);
}

// M picks the fuel mode at compile time, so the loops that do not charge single instructions carry
// no test for it. R brings the machine state in and takes it out again. Done is returned when the
// frame the run was entered with returns, not when an inner wasm call does.
template <int M>
RunStatus run(ExecState& ex, Regs& R) {
// COST is defined further down, which works because a macro is expanded where it is used. It reads
// the cost entry at the current pc, so pc must still be at the instruction when this is evaluated.
#define BULK_REFUND() COST().refund
#include "wasm_engine/detail/loop_macros.hpp"
  // Maps each opcode to the address of its label. Families are laid out as a base plus the wasm
  // opcode, so a label's name and its table index come from the same number.
  DISPATCH_TABLE_BEGIN(kROpCount);
  // clang-format off
#define REG_B(code, body) tbl[kRNum + code] = &&L_n_##code; tbl[kRNumC + code] = &&L_c_##code; \
  tbl[kRNumCL + code] = &&L_l_##code;
// Unary operators have the slot form only.
#define REG_U(code, body) tbl[kRNum + code] = &&L_n_##code;
// Four labels for each comparison: branch if true or if false, with the right operand in a slot or
// constant.
#define REG_CB(code, body) tbl[kRBrCmp + code] = &&L_bt_##code; tbl[kRBrCmpC + code] = &&L_btc_##code; \
  tbl[kRBrNCmp + code] = &&L_bf_##code; tbl[kRBrNCmpC + code] = &&L_bfc_##code;
#define REG_EQZ(code, body) tbl[kRBrCmp + code] = &&L_bt_##code; tbl[kRBrNCmp + code] = &&L_bf_##code;
// Loads and stores share one range from kRMem, which works because their wasm opcodes differ.
#define REG_LD(code, T, conv) tbl[kRMem + code] = &&L_m_##code;
#define REG_ST(code, T) tbl[kRMem + code] = &&L_m_##code;
// The index must agree with what regcode.cpp emits: form 7 with - then * is 7 * 16 + 1 * 4 + 2 =
// 118 past kRFuseF64.
#define REG_FUSE(F, i1, o1, i2, o2) tbl[kRFuseF64 + F * 16 + i1 * 4 + i2] = &&L_f_##F##_##i1##_##i2;
      BIN32(REG_B) BIN64(REG_B) UNARY(REG_U) CMP32(REG_CB) CMP64(REG_CB) EQZ(REG_EQZ) WASM_LOADS(REG_LD) STORES(REG_ST)
      FUSE_F64(REG_FUSE)
#define REG_SHL_MEM(code, ...) tbl[kRShlMem + code - 0x28] = &&L_shl_m_##code;
      WASM_LOADS(REG_SHL_MEM) STORES(REG_SHL_MEM)
#undef REG_SHL_MEM
#undef REG_FUSE
#undef REG_B
#undef REG_U
#undef REG_CB
#undef REG_EQZ
#undef REG_LD
#undef REG_ST
      // clang-format on
      tbl[kRFuel] = &&L_fuel;
  tbl[kRNop] = &&L_nop;
  tbl[kRMov] = &&L_mov;
  tbl[kRConst] = &&L_const;
  tbl[kRSelect] = &&L_select;
  tbl[kRGlobalGet] = &&L_global_get;
  tbl[kRGlobalSet] = &&L_global_set;
  tbl[kRTableGet] = &&L_table_get;
  tbl[kRTableSet] = &&L_table_set;
  tbl[kRMemorySize] = &&L_memory_size;
  tbl[kRMemoryGrow] = &&L_memory_grow;
  tbl[kRRefFunc] = &&L_ref_func;
  tbl[kRMemoryInit] = &&L_memory_init;
  tbl[kRDataDrop] = &&L_data_drop;
  tbl[kRMemoryCopy] = &&L_memory_copy;
  tbl[kRMemoryFill] = &&L_memory_fill;
  tbl[kRTableInit] = &&L_table_init;
  tbl[kRElemDrop] = &&L_elem_drop;
  tbl[kRTableCopy] = &&L_table_copy;
  tbl[kRTableGrow] = &&L_table_grow;
  tbl[kRTableSize] = &&L_table_size;
  tbl[kRTableFill] = &&L_table_fill;
  tbl[kRBr] = &&L_br;
  tbl[kRBrIf] = &&L_br_if;
  tbl[kRBrUnless] = &&L_br_unless;
  tbl[kRBrCopy] = &&L_br_copy;
  tbl[kRBrIfCopy] = &&L_br_if_copy;
  tbl[kRBrTable] = &&L_br_table;
  tbl[kRReturn] = &&L_return;
  tbl[kRCall] = &&L_call;
  tbl[kRCallLocal] = &&L_call_local;
  tbl[kRCallIndirect] = &&L_call_indirect;
  tbl[kRUnreachable] = &&L_unreachable;
  tbl[kRReturnTo] = &&L_return_to;
  // The entries from here on stand for several instructions at once. Their labels in the precise
  // loop go to the first of the plain instructions instead, whose operand words are still in
  // place.
  tbl[kRLoopSumF64] = &&L_loop_sum_f64;
  tbl[kRArgAddCall] = &&L_arg_add_call;
  tbl[kRArgSubCall] = &&L_arg_sub_call;
  tbl[kRStepNe] = &&L_step_ne;
  tbl[kRStepNeC] = &&L_step_ne_c;
  tbl[kRStepLtS] = &&L_step_lt_s;
  tbl[kRStepLtSC] = &&L_step_lt_s_c;
  tbl[kRStepLtU] = &&L_step_lt_u;
  tbl[kRStepLtUC] = &&L_step_lt_u_c;
  DISPATCH_TABLE_END();

  LOOP_STATE();
  // Handed from the call labels to do_call, as ret_count is from the return labels to do_return.
  // Both are declared before the first label because a goto may not jump past an initialised
  // variable in the same scope.
  uint64_t* call_fp = nullptr;
  uint32_t ret_count = 0;
// The low 16 bits of an instruction's first word are its opcode and the upper 32 an operand, here
// called HI. The second word mostly holds two more 32-bit operands, A in its low half and B in its
// high half. They are slot numbers, indexes, constants or displacements, depending on the
// instruction.
#define HI() uint32_t(pc[0] >> 32)
#define A() uint32_t(pc[1])
#define B() uint32_t(pc[1] >> 32)
// rcost runs parallel to rcode with the same index, so func and pc must change together on a call
// or return; otherwise the wrong entry is read.
#define COST() func->rcost[size_t(pc - func->rcode.data())]
// With 5 to pay and 3 left, fuel becomes 0 and the trap is taken; with exactly 5 left it goes on
// at 0. Setting 0 first keeps the unsigned subtraction from wrapping.
#define PAY(n)               \
  do {                       \
    uint32_t n_ = (n);       \
    if (fuel < n_) {         \
      fuel = 0;              \
      TRAP(Trap::OutOfFuel); \
    }                        \
    fuel -= n_;              \
  } while (0)
// Must come before the instruction reads or changes anything, so that running out here leaves no
// trace of it.
#define PRE() \
  if constexpr (M == kPrecise) PAY(COST().pre)
// Stands between computing a result and storing it: if fuel ends here the destination slot keeps
// its old value, and if the body traps first this part is never charged.
#define POST() \
  if constexpr (M == kPrecise) PAY(COST().post)
// HI is read as signed and counts words from the first word of the branch itself: 0xFFFFFFFA goes
// back six words.
#define BRANCH() JUMP_TO(pc + int32_t(HI()))
// The way on past a conditional branch is always the fuel word of a new run: it is
// paid here, as a branch pays its target's, instead of being dispatched.
#define FALL(n) JUMP_TO(pc + (n))
// Nothing to save here: call_fp and ret_count are set right before the goto that leads to their
// use.
#define SAVE_EXTRA() (void)0

  LOOP_ENTRY();

L_nop:
  PRE();
  NEXT(1);
L_unreachable:
  PRE();
  TRAP(Trap::Unreachable);
L_mov:
  PRE();
  fp[HI()] = fp[A()];
  NEXT(2);
// The whole second word is the value, so constants of either width take the same form.
L_const:
  PRE();
  fp[HI()] = pc[1];
  NEXT(2);
// The condition is an i32, so only the low half of its slot counts. All operands are read before
// the store, hence the destination may be one of them.
L_select : {
  PRE();
  uint64_t r = uint32_t(fp[pc[2]]) ? fp[A()] : fp[B()];
  POST();
  fp[HI()] = r;
  NEXT(3);
}
// The value waits in r until POST has been paid. The other labels that have a POST follow the same
// order.
L_global_get : {
  PRE();
  uint64_t r = inst->globals[A()]->bits;
  POST();
  fp[HI()] = r;
  NEXT(2);
}
L_global_set:
  PRE();
  inst->globals[HI()]->bits = fp[A()];
  NEXT(2);
// The index is taken as unsigned 32 bits, so an i32 of -1 becomes 4294967295 and fails the same
// single test as any other index past the end. On an empty table every index traps.
L_table_get : {
  PRE();
  Table* t = inst->tables[B()];
  uint64_t i = uint32_t(fp[A()]);
  if (i >= t->elems.size()) TRAP(Trap::TableOutOfBounds);
  uint64_t r = t->elems[i];
  POST();
  fp[HI()] = r;
  NEXT(2);
}
// HI is the table, A the slot of the index and B the slot of the value. The check comes before the
// write, so a trap leaves the table as it was.
L_table_set : {
  PRE();
  Table* t = inst->tables[HI()];
  uint64_t i = uint32_t(fp[A()]);
  if (i >= t->elems.size()) TRAP(Trap::TableOutOfBounds);
  t->elems[i] = fp[B()];
  NEXT(2);
}
// A wasm page is 65536 bytes: a size of 131072 gives 2.
L_memory_size : {
  PRE();
  uint64_t r = mem_size >> 16;
  POST();
  fp[HI()] = r;
  NEXT(1);
}
// delta is read into a local first because the result may go to the very slot it came from.
L_memory_grow : {
  PRE();
  uint64_t delta = uint32_t(fp[A()]);
  MEMORY_GROW_BODY(delta, fp[HI()]);
  BULK_NEXT(2);
}
// A function reference is the Function pointer kept as 64 bits, with 0 as null; call_indirect
// casts it back.
L_ref_func : {
  PRE();
  uint64_t r = reinterpret_cast<uint64_t>(inst->funcs[A()]);
  POST();
  fp[HI()] = r;
  NEXT(2);
}
// The bulk instructions find their operands in consecutive slots from A on, here destination,
// source and count. Each is cut to 32 bits and held in 64, so that a sum of two cannot wrap. HI is
// the index of the data segment.
L_memory_init : {
  PRE();
  const uint64_t* o = fp + A();
  uint64_t d = uint32_t(o[0]), s = uint32_t(o[1]), n = uint32_t(o[2]);
  MEMORY_INIT_BODY(HI(), d, s, n);
  BULK_NEXT(2);
}
// Only a flag is set, so dropping a segment twice is the same as dropping it once.
L_data_drop:
  PRE();
  inst->dropped_datas[HI()] = 1;
  NEXT(1);
L_memory_copy : {
  PRE();
  const uint64_t* o = fp + A();
  uint64_t d = uint32_t(o[0]), s = uint32_t(o[1]), n = uint32_t(o[2]);
  MEMORY_COPY_BODY(d, s, n);
  BULK_NEXT(2);
}
// The fill value is handed on as a full slot, while the address and count are cut to 32 bits.
L_memory_fill : {
  PRE();
  const uint64_t* o = fp + A();
  uint64_t d = uint32_t(o[0]), n = uint32_t(o[2]);
  MEMORY_FILL_BODY(d, o[1], n);
  BULK_NEXT(2);
}
// Here HI is the element segment and B the table, whereas the other table instructions that write
// keep the table in HI.
L_table_init : {
  PRE();
  const uint64_t* o = fp + A();
  uint64_t d = uint32_t(o[0]), s = uint32_t(o[1]), n = uint32_t(o[2]);
  Table* t = inst->tables[B()];
  TABLE_INIT_BODY(HI(), t, d, s, n);
  BULK_NEXT(2);
}
L_elem_drop:
  PRE();
  inst->dropped_elems[HI()] = 1;
  NEXT(1);
// The two tables may be one and the same, in which case the ranges can overlap.
L_table_copy : {
  PRE();
  const uint64_t* o = fp + A();
  uint64_t d = uint32_t(o[0]), s = uint32_t(o[1]), n = uint32_t(o[2]);
  Table* td = inst->tables[HI()];
  Table* ts = inst->tables[B()];
  TABLE_COPY_BODY(td, ts, d, s, n);
  BULK_NEXT(2);
}
// The result goes to o[0], over the initial value, which is why init and n are read before the
// body runs.
L_table_grow : {
  PRE();
  Table* t = inst->tables[HI()];
  uint64_t* o = fp + A();
  uint64_t init = o[0], n = uint32_t(o[1]);
  TABLE_GROW_BODY(t, init, n, o[0]);
  BULK_NEXT(2);
}
L_table_size : {
  PRE();
  uint64_t r = uint32_t(inst->tables[A()]->elems.size());
  POST();
  fp[HI()] = r;
  NEXT(2);
}
L_table_fill : {
  PRE();
  Table* t = inst->tables[HI()];
  const uint64_t* o = fp + A();
  uint64_t d = uint32_t(o[0]), v = o[1], n = uint32_t(o[2]);
  TABLE_FILL_BODY(t, d, v, n);
  BULK_NEXT(2);
}

// --- numeric instructions -----------------------------------------------------------
// clang-format off
#define DEF_B32(code, body)                                                                         \
  L_n_##code : { PRE(); uint64_t a = fp[A()], b = fp[B()], r; body POST(); fp[HI()] = r; NEXT(2); } \
  L_c_##code : { PRE(); uint64_t a = fp[A()], b = B(), r; body POST(); fp[HI()] = r; NEXT(2); }    \
  L_l_##code : { PRE(); uint64_t a = B(), b = fp[A()], r; body POST(); fp[HI()] = r; NEXT(2); }
// As for 32 bits, but the constant is the whole third word, so the constant forms advance by 3.
// The c form has the constant on the right and the l form on the left, which matters for -, / and
// shifts: 10 - x needs the l form. Operands are read before fp[HI()] is written, so the
// destination may be an operand's slot.
#define DEF_B64(code, body)                                                                         \
  L_n_##code : { PRE(); uint64_t a = fp[A()], b = fp[B()], r; body POST(); fp[HI()] = r; NEXT(2); } \
  L_c_##code : { PRE(); uint64_t a = fp[A()], b = pc[2], r; body POST(); fp[HI()] = r; NEXT(3); }   \
  L_l_##code : { PRE(); uint64_t a = pc[2], b = fp[A()], r; body POST(); fp[HI()] = r; NEXT(3); }
// The body sees a alone; there is no b to read.
#define DEF_U(code, body) \
  L_n_##code : { PRE(); uint64_t a = fp[A()], r; body POST(); fp[HI()] = r; NEXT(2); }
  BIN32(DEF_B32)
  BIN64(DEF_B64)
  UNARY(DEF_U)
#undef DEF_B32
#undef DEF_B64
#undef DEF_U
#define DEF_CB32(code, body)                                                                          \
  L_bt_##code : { PRE(); uint64_t a = fp[A()], b = fp[B()], r; body if (r) BRANCH(); FALL(2); }       \
  L_btc_##code : { PRE(); uint64_t a = fp[A()], b = B(), r; body if (r) BRANCH(); FALL(2); }          \
  L_bf_##code : { PRE(); uint64_t a = fp[A()], b = fp[B()], r; body if (!r) BRANCH(); FALL(2); }      \
  L_bfc_##code : { PRE(); uint64_t a = fp[A()], b = B(), r; body if (!r) BRANCH(); FALL(2); }
#define DEF_CB64(code, body)                                                                          \
  L_bt_##code : { PRE(); uint64_t a = fp[A()], b = fp[B()], r; body if (r) BRANCH(); FALL(2); }       \
  L_btc_##code : { PRE(); uint64_t a = fp[A()], b = pc[2], r; body if (r) BRANCH(); FALL(3); }        \
  L_bf_##code : { PRE(); uint64_t a = fp[A()], b = fp[B()], r; body if (!r) BRANCH(); FALL(2); }      \
  L_bfc_##code : { PRE(); uint64_t a = fp[A()], b = pc[2], r; body if (!r) BRANCH(); FALL(3); }
#define DEF_EQZ(code, body)                                                                           \
  L_bt_##code : { PRE(); uint64_t a = fp[A()], r; body if (r) BRANCH(); FALL(2); }                    \
  L_bf_##code : { PRE(); uint64_t a = fp[A()], r; body if (!r) BRANCH(); FALL(2); }
  CMP32(DEF_CB32)
  CMP64(DEF_CB64)
  EQZ(DEF_EQZ)
#undef DEF_CB32
#undef DEF_CB64
#undef DEF_EQZ
#define DEF_LD(code, T, conv)                                                                         \
  L_m_##code : { PRE(); uint64_t ea = uint64_t(uint32_t(fp[A()])) + B();                              \
                 if (ea + sizeof(T) > mem_size) TRAP(Trap::MemoryOutOfBounds);                        \
                 T v; memcpy(&v, mem + ea, sizeof(T)); POST(); fp[HI()] = uint64_t(conv); NEXT(2); }
#define DEF_ST(code, T)                                                                               \
  L_m_##code : { PRE(); uint64_t ea = uint64_t(uint32_t(fp[A()])) + HI();                             \
                 if (ea + sizeof(T) > mem_size) TRAP(Trap::MemoryOutOfBounds);                        \
                 T v = T(fp[B()]); memcpy(mem + ea, &v, sizeof(T)); NEXT(2); }
  WASM_LOADS(DEF_LD)
  STORES(DEF_ST)
#undef DEF_LD
#undef DEF_ST
  // F is a constant: each label keeps only its own operand loads.
#define DEF_FUSE(F, i1, o1, i2, o2)                                                                            \
  L_f_##F##_##i1##_##i2 : {                                                                                   \
    PRE();                                                                                                    \
    double x = F % 3 == kFuseCS ? f64_of(pc[2]) : f64_of(fp[A()]);                                            \
    double y = F % 3 == kFuseSS ? f64_of(fp[B()]) : F % 3 == kFuseSC ? f64_of(pc[2]) : f64_of(fp[A()]);       \
    double o = (F / 3) % 2 ? f64_of(pc[3]) : f64_of(fp[pc[3]]);                                              \
    double t = x o1 y;                                                                                        \
    double r = F / 6 ? t o2 o : o o2 t;                                                                       \
    POST();                                                                                                   \
    fp[HI()] = of_f64(r);                                                                                     \
    NEXT(4);                                                                                                  \
  }
  FUSE_F64(DEF_FUSE)
#undef DEF_FUSE
  // clang-format on

  // A reduction loop's passes (regcode.cpp's rewrite): the f64 load at pc, the add
  // into the sum at pc + 2, the step at pc + 4 and the compare-and-branch back to the
  // run's fuel word at pc + 6. Each further pass pays the run's cost as the branch
  // would; a pass that would trap, or that fuel does not cover, is left to the plain
  // instructions from the same state, so traps and fuel are those of the plain code.
L_loop_sum_f64 : {
  // 0x2B is the plain f64 load this opcode replaced. Its operands are untouched, so it runs from
  // the same pc and goes on to the add at pc + 2.
  if constexpr (M == kPrecise) goto L_m_0x2B;
  // t receives the loaded value, p holds the address, which is also the counter, and s holds the
  // sum.
  const uint32_t t = HI(), p = A(), off = B(), s = uint32_t(pc[2] >> 32);
  const uint32_t step = uint32_t(pc[5] >> 32);
  // The compare is an unsigned i32 less-than against a constant or a slot. A slot's limit is read
  // once for all passes, so this holds only while that slot is not t, p or s, the ones the loop
  // writes.
  const uint32_t limit = uint16_t(pc[6]) == kRBrCmpC + 0x49 ? uint32_t(pc[7] >> 32) : uint32_t(fp[pc[7] >> 32]);
  // The word before the load is the run's kRFuel word, with the cost in its upper half. The load
  // must therefore be the first instruction of its run.
  const uint32_t cost = uint32_t(pc[-1] >> 32);
  double acc = f64_of(fp[s]);
  uint32_t i = uint32_t(fp[p]);
  // Starts from the slot's present value, so that the write-back changes nothing if not even one
  // load takes place.
  uint64_t v = fp[t];
  // kEnded: the compare failed and the loop is over. kOutOfRun: fuel does not cover another pass.
  // kPlain: the next load would leave memory.
  enum { kEnded, kOutOfRun, kPlain } why;
  // The sum stays the add's left or right operand, as written (NaN bits follow the order).
  // Everything the passes change lives in locals of their own (registers), and goes
  // back once they end.
  auto passes = [&]<bool kSumLeft>(uint64_t& fuel_left, double& sum, uint32_t& at, uint64_t& bits) {
    uint64_t f = fuel_left, w = bits;
    double a = sum;
    uint32_t x = at;
    auto why_end = kEnded;
    for (;;) {
      // Added in 64 bits, so the sum cannot wrap: 0xFFFFFFF8 + 16 is 0x100000008, not 8.
      uint64_t ea = uint64_t(x) + off;
      // With 65536 bytes of memory an address of 65528 still passes and 65529 does not. The test
      // comes before anything in the pass changes, so the plain load can repeat it from the same
      // state.
      if (ea + 8 > mem_size) {
        why_end = kPlain;
        break;
      }
      memcpy(&w, mem + ea, 8);
      a = kSumLeft ? a + f64_of(w) : f64_of(w) + a;
      // Wraps at 32 bits, as the i32.add it stands for does.
      x += step;
      // The test is at the end, as in the plain code, so the first pass runs whatever the limit
      // is. From 0 with step 8 and limit 24, the passes load at 0, 8 and 16.
      if (!(x < limit)) break;
      // The first pass was paid when the run was entered, so only the way back charges. By now the
      // pass is complete, and x and a are what the next one starts with.
      if constexpr (M == kFast) {
        if (f < cost) {
          why_end = kOutOfRun;
          break;
        }
        f -= cost;
      }
    }
    fuel_left = f;
    sum = a;
    at = x;
    bits = w;
    return why_end;
  };
  // The low half of pc[3] is the add's left operand: if it is the sum's slot, the sum stays on the
  // left.
  why = uint32_t(pc[3]) == s ? passes.template operator()<true>(fuel, acc, i, v)
                             : passes.template operator()<false>(fuel, acc, i, v);
  // Written back before any of the three exits, since the code that follows reads these slots, not
  // the locals.
  fp[s] = of_f64(acc);
  fp[p] = i;
  fp[t] = v;
  // Past four instructions of two words each: load, add, step and branch.
  if (why == kEnded) FALL(8);
  // With a cost of 4 and 3 left, nothing has been taken for the coming pass. pc goes back to the
  // fuel word, so the precise loop begins that pass at its head and stops at the exact
  // instruction.
  if (why == kOutOfRun) {
    pc -= 1;
    goto do_switch;
  }
  // This pass is already paid and pc still points at the load, so it must not go through the fuel
  // word again.
  goto L_m_0x2B;
}

// A counter's step and its compare-and-branch (rewrite() in regcode.cpp). The
// precise loop runs the two as they were, each paying its own fuel.
#define DEF_STEP(name, lim, cmp)                               \
  L_step_##name : {                                            \
    if constexpr (M == kPrecise) goto L_c_0x6A;                \
    uint32_t v = uint32_t(uint32_t(fp[A()]) + B());            \
    fp[HI()] = v;                                              \
    uint32_t l = (lim);                                        \
    if (cmp) JUMP_TO(pc + 2 + int32_t(uint32_t(pc[2] >> 32))); \
    FALL(4);                                                   \
  }
  // With 4 in the slot and B() of 0xFFFFFFFF, v is 3, and ne against 0 jumps. The displacement is
  // the second instruction's own, so it counts from pc + 2. The counter is stored before the limit
  // is read, so a limit in the same slot sees the new value, as in the plain code. The names
  // ending in _c take the limit from the instruction.
  DEF_STEP(ne, uint32_t(fp[pc[3] >> 32]), v != l)
  DEF_STEP(ne_c, uint32_t(pc[3] >> 32), v != l)
  DEF_STEP(lt_s, uint32_t(fp[pc[3] >> 32]), int32_t(v) < int32_t(l))
  DEF_STEP(lt_s_c, uint32_t(pc[3] >> 32), int32_t(v) < int32_t(l))
  DEF_STEP(lt_u, uint32_t(fp[pc[3] >> 32]), v < l)
  DEF_STEP(lt_u_c, uint32_t(pc[3] >> 32), v < l)
#undef DEF_STEP

  // --- control ------------------------------------------------------------------------
L_br:
  PRE();
  BRANCH();
// The condition is an i32: the upper half of its slot is ignored.
L_br_if:
  PRE();
  if (uint32_t(fp[A()])) BRANCH();
  FALL(2);
L_br_unless:
  PRE();
  if (!uint32_t(fp[A()])) BRANCH();
  FALL(2);
// The low half of pc[2] is the number of values, moved from slot A to slot B before the jump.
L_br_copy:
  PRE();
  move_slots(fp + B(), fp + A(), uint32_t(pc[2]));
  BRANCH();
L_br_if_copy:
  PRE();
  // The upper half of pc[2] is the condition's slot. Values move only if the branch is taken, as
  // the code after it still expects them where they were.
  if (uint32_t(fp[pc[2] >> 32])) {
    move_slots(fp + B(), fp + A(), uint32_t(pc[2]));
    BRANCH();
  }
  FALL(3);
// HI is the index of the default entry, which follows the n listed ones. Each entry has two words:
// a signed displacement from the first word of this instruction, then the count of values (low
// half) and their destination slot (high half). With n of 2, an index of 7 becomes 2 and its entry
// is at pc + 6.
L_br_table : {
  PRE();
  uint32_t n = HI();
  uint32_t i = uint32_t(fp[A()]);
  if (i > n) i = n;
  const uint64_t* e = pc + 2 + 2 * size_t(i);
  uint32_t arity = uint32_t(e[1]);
  uint64_t* dest = fp + (e[1] >> 32);
  uint64_t* src = fp + B();
  move_slots(dest, src, arity);
  JUMP_TO(pc + int64_t(e[0]));
}

// The argument, then the call (rewrite() in regcode.cpp); the precise loop runs
// the two as they were, each paying its own fuel.
// The address, then the load or store (rewrite() in regcode.cpp); the precise loop
// runs the two as they were. A trap is the memory instruction's, at its own pc.
#define DEF_SHL_MEM(code, ...)                                 \
  L_shl_m_##code : if constexpr (M == kPrecise) goto L_c_0x74; \
  fp[HI()] = uint32_t(uint32_t(fp[A()]) << (B() & 31));        \
  pc += 2;                                                     \
  goto L_m_##code;
  // An index of 3 shifted left by 3 gives the address 24. It is still stored in its slot, where
  // the memory instruction reads it. pc moves on first, so that HI, A and B are then that
  // instruction's.
  WASM_LOADS(DEF_SHL_MEM)
  STORES(DEF_SHL_MEM)
#undef DEF_SHL_MEM
L_arg_add_call:
  // 0x6A is i32.add with a constant, the instruction this opcode replaced; L_arg_sub_call does the
  // same with 0x6B. The argument must be in its slot before the jump, as the callee's frame starts
  // among the caller's slots.
  if constexpr (M == kPrecise) goto L_c_0x6A;
  fp[HI()] = uint32_t(uint32_t(fp[A()]) + B());
  pc += 2;
  goto L_call_local;
L_arg_sub_call:
  if constexpr (M == kPrecise) goto L_c_0x6B;
  fp[HI()] = uint32_t(uint32_t(fp[A()]) - B());
  pc += 2;
  goto L_call_local;
L_call_local : {
  PRE();
  // The functions of a module lie in one array in index order, so func - func->index is its first
  // element: from function 5, a call of 2 goes to func - 3. Caller and callee share the instance,
  // hence inst stays as it is.
  const CompiledFunc* cf = func - func->index + HI();
  // The arguments already stand at slot A, and become the callee's first locals without a copy.
  uint64_t* nfp = fp + A();
  // max_height is the slots the callee needs from nfp on. Both limits are tested before anything
  // is pushed, so a trap leaves the caller's frame current.
  if (nframes >= max_frames || size_t(stack_end - nfp) < cf->max_height) TRAP(Trap::StackExhausted);
  // Has to come before fp and func change: it keeps the caller's values and the word after the
  // call.
  frames[nframes++] = Frame{pc + 2, fp, inst, func};
  // Wasm locals start at zero, but these slots may hold leftovers of earlier calls. num_locals
  // includes the parameters: with 5 locals and 2 parameters, 3 slots are cleared and the arguments
  // kept.
  if (uint32_t extra = cf->num_locals - cf->num_params) memset(nfp + cf->num_params, 0, size_t(extra) * 8);
  fp = nfp;
  func = cf;
  JUMP_TO(cf->rcode.data());
}
// Goes through inst->funcs, so unlike L_call_local it also reaches host functions.
L_call:
  PRE();
  callee = inst->funcs[HI()];
  call_fp = fp + A();
  pc_next = pc + 2;
  goto do_call;
// The checks must keep this order: the index before the element is read, null before type_id is.
// The type check is one integer compare, so equal signatures must have equal type_id values.
L_call_indirect : {
  PRE();
  Table* t = inst->tables[B()];
  uint32_t i = uint32_t(fp[pc[2]]);
  if (i >= t->elems.size()) TRAP(Trap::TableOutOfBounds);
  callee = reinterpret_cast<Function*>(t->elems[i]);
  if (!callee) TRAP(Trap::UninitializedElement);
  if (callee->type_id != HI()) TRAP(Trap::IndirectCallTypeMismatch);
  call_fp = fp + A();
  pc_next = pc + 3;
  goto do_call;
}

// Expects callee, call_fp and pc_next to be set by the call label.
do_call : {
  uint64_t* nfp = call_fp;
  // A host function has no register code to enter, so it is called right here with its arguments
  // from nfp on, and the loop goes on at pc_next. It does so by JUMP_TO, as the code after a call
  // begins a new run.
  if (callee->is_host()) {
    CALL_HOST(nfp, nfp + callee->type->params.size());
    JUMP_TO(pc_next);
  }
  const CompiledFunc* cf = callee->code;
  PUSH_FRAME(cf, nfp);
  JUMP_TO(cf->rcode.data());
}

// The one-word return: the count is in bits 16 to 31 of the first word, so this form carries at
// most 65535 results, and HI is their first slot.
L_return_to:
  PRE();
  ret_count = uint16_t(pc[0] >> 16);
  move_slots(fp, fp + HI(), ret_count);
  goto do_return;
L_return:
  PRE();
  ret_count = HI();
  move_slots(fp, fp + A(), ret_count);
// The results now start at fp, the slot where the caller had put the arguments, so they are in the
// caller's frame without another copy.
do_return : {
  uint32_t nr = ret_count;
  // No frame pushed by this run is left, so there is no caller here to return to. R.sp is set
  // after SAVE_REGS, just past the last result, for whoever entered the loop.
  if (nframes == base_frames) {
    SAVE_REGS();
    R.sp = fp + nr;
    return RunStatus::Done;
  }
  POP_FRAME();
}

  LOOP_EXITS()
#include "wasm_engine/detail/loop_macros_end.hpp"
#undef HI
#undef A
#undef B
#undef COST
#undef PAY
#undef PRE
#undef POST
#undef BRANCH
#undef FALL
}

}  // namespace

// Each mode is its own instance with its own labels. A computed goto cannot lead into another
// function, so a change of mode has to leave one instance and enter the other, with the state
// carried over in R.
RunStatus run_reg_fast(ExecState& ex, Regs& R) {
  return run<kFast>(ex, R);
}
RunStatus run_reg_precise(ExecState& ex, Regs& R) {
  return run<kPrecise>(ex, R);
}
// In this mode PRE and POST are empty and the summing loop makes its passes without a fuel test.
RunStatus run_reg_nofuel(ExecState& ex, Regs& R) {
  return run<kNoFuel>(ex, R);
}

}  // namespace qx::wasm_engine::detail
