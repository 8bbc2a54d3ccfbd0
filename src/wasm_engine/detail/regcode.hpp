// The register tier's instruction form and its translator.
//
// Operands are frame slots (64-bit cells at fp + index: the function's locals,
// then one slot per operand-stack position) or immediates, so most instructions
// read their inputs where they lie and write their result straight into the
// local that a following local.set / local.tee names. Every straight-line run
// starts with a kRFuel word holding its whole cost; branch targets, function
// entries and return points are such words.
//
// Word 0: bits 0-15 the opcode, bits 32-63 field "hi" (a destination slot, a
// relative branch offset in words from the instruction start, or an index).
// Word 1 (most instructions): A in bits 0-31 and B in bits 32-63. Word 2 when an
// instruction needs a 64-bit constant or a third operand.
#pragma once

#include <cstdint>

namespace qx::wasm_engine::detail {

struct ModuleData;
struct CompiledFunc;

enum RegOp : uint16_t {
  kRNum = 0x000,      // + numeric opcode: hi = op(A) or hi = A op B
  kRNumC = 0x100,     // + binary opcode: hi = A op constant (B, or word 2 for 64-bit operands)
  kRBrCmp = 0x200,    // + comparison or eqz opcode: branch by hi when A op B is true
  kRBrCmpC = 0x300,   // the same with a constant right operand
  kRBrNCmp = 0x400,   // + comparison or eqz opcode: branch when false
  kRBrNCmpC = 0x500,  // the same with a constant right operand
  kRMem = 0x600,      // + load opcode: hi = mem[A + B]; + store opcode: mem[A + hi] = B
  kRFuel = 0x700,     // hi: cost of the run that follows (free)
  kRNop,              // charges fuel only
  kRMov,              // hi = A
  kRConst,            // hi = word 1
  kRSelect,           // hi = word 2 ? A : B
  kRGlobalGet,        // hi = global A
  kRGlobalSet,        // global hi = A
  kRTableGet,         // hi = table B [A]
  kRTableSet,         // table hi [A] = B
  kRMemorySize,       // hi = pages
  kRMemoryGrow,       // hi = grow(A)
  kRRefFunc,          // hi = function A
  kRMemoryInit,       // data segment hi; operands at slots A, A+1, A+2
  kRDataDrop,         // data segment hi
  kRMemoryCopy,       // operands at A..A+2
  kRMemoryFill,       // operands at A..A+2
  kRTableInit,        // element segment hi; operands at A..A+2; table B
  kRElemDrop,         // element segment hi
  kRTableCopy,        // destination table hi; operands at A..A+2; source table B
  kRTableGrow,        // table hi; operands (init, n) at A, A+1; result at A
  kRTableSize,        // hi = size of table A
  kRTableFill,        // table hi; operands at A..A+2
  kRBr,               // hi: target (one word)
  kRBrIf,             // branch when A is not 0
  kRBrUnless,         // branch when A is 0
  kRBrCopy,           // copy word 2 slots from A to B, then branch
  kRBrIfCopy,         // when slot word-2-high is not 0: copy word-2-low slots from A to B, then branch
  kRBrTable,          // hi: n; index A; values from slot B; then n+1 pairs (relative target, dest << 32 | arity)
  kRReturn,           // hi: result count; results from slot A
  kRCall,             // function hi (index space); arguments from slot A
  kRCallLocal,        // defined function hi; arguments from slot A
  kRCallIndirect,     // canonical type hi; arguments from slot A; table B; index slot word 2
  kRUnreachable,      // one word
  kRReturnTo,         // one word: bits 16-31 result count; results from slot hi
  kRLoopSumF64,       // a loop's whole pass (see rewrite() in regcode.cpp); otherwise the f64 load it replaces
  // An i32 local stepped by a constant and compared with a limit (a slot, or a
  // constant: C) by the compare-and-branch right after it, as one instruction: the
  // words of the two stay as they were (i32.add constant, then kRBrCmp / kRBrCmpC).
  kRStepNe,
  kRStepNeC,
  kRStepLtS,
  kRStepLtSC,
  kRStepLtU,
  kRStepLtUC,
  // An i32 add / sub of a constant whose value is the first argument of the call of
  // a defined function right after it, as one instruction (the words stay as they were).
  kRArgAddCall,
  kRArgSubCall,
  kRNumCL = 0x800,  // + binary opcode: hi = constant op A (the constant as in kRNumC)
  // Two f64 operators (add, sub, mul, div: they never trap) in one instruction, the
  // first one's value going straight into the second: + fused_f64_op(...) below.
  // Four words: hi = destination; word 1 the first operator's slots A, B; word 2
  // its constant; word 3 the second operator's other operand (a slot or constant).
  kRFuseF64 = 0x900,
  // + load or store opcode - 0x28: an i32.shl by a constant whose value is the
  // address of the load or store right after it (an array element), as one
  // instruction; the words of the two stay as they were.
  kRShlMem = kRFuseF64 + 12 * 16,
  kROpCount = kRShlMem + (0x3E - 0x28 + 1)
};

// Operand forms of kRFuseF64: the first operator takes (A, B), (A, constant) or
// (constant, A); the second one's other operand is a slot or a constant and stands
// on its left (t right) or its right (t left) of the first one's value.
enum FuseForm : uint16_t { kFuseSS = 0, kFuseSC = 1, kFuseCS = 2 };
constexpr uint16_t fused_f64_op(uint16_t first_form, bool other_const, bool first_left, uint16_t op1, uint16_t op2) {
  return uint16_t(kRFuseF64 + (first_form + 3 * (uint16_t(other_const) + 2 * uint16_t(first_left))) * 16 +
                  (op1 - 0xA0) * 4 + (op2 - 0xA0));
}

// Translates one validated function body (the bytes after its size) into out.rcode
// and out.rcost. The body must have passed validation: nothing is checked here.
void translate_reg(const ModuleData& m, const uint8_t* body, const uint8_t* end, CompiledFunc& out);

}  // namespace qx::wasm_engine::detail
