// Internal form of a compiled module and the interpreter's instruction set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm_engine::detail {

// Interpreter instructions. One 64-bit word per instruction: bits 0-15 the
// opcode, bits 32-63 a 32-bit immediate; some take further words. Numeric,
// memory and 0xFC instructions keep their binary opcode (0xFC n becomes 0xE0 + n).
enum Op : uint16_t {
  kUnreachable = 0x00,
  kDrop = 0x1A,
  kSelect = 0x1B,
  kLocalGet = 0x20,
  kLocalSet = 0x21,
  kLocalTee = 0x22,
  kGlobalGet = 0x23,
  kGlobalSet = 0x24,
  kTableGet = 0x25,
  kTableSet = 0x26,
  kMemorySize = 0x3F,
  kMemoryGrow = 0x40,
  kI32Const = 0x41,  // imm: value
  kI64Const = 0x42,  // next word: value
  kF32Const = 0x43,  // imm: bits
  kF64Const = 0x44,  // next word: bits
  kRefNull = 0xD0,
  kRefIsNull = 0xD1,
  kRefFunc = 0xD2,     // imm: function index
  kMemoryInit = 0xE8,  // imm: data index
  kDataDrop = 0xE9,
  kMemoryCopy = 0xEA,
  kMemoryFill = 0xEB,
  kTableInit = 0xEC,  // imm: elem index, next word: table
  kElemDrop = 0xED,
  kTableCopy = 0xEE,  // imm: dst table, next word: src table
  kTableGrow = 0xEF,
  kTableSize = 0xF0,
  kTableFill = 0xF1,
  kFuel = 0x100,  // imm: cost of the straight-line run that follows (free)
  kBr,            // imm: relative target
  kBrAdj,         // imm: relative target; next word: dest height << 32 | arity
  kBrIf,          // as kBr
  kBrIfAdj,       // as kBrAdj
  kBrUnless,      // if: imm relative target taken when the condition is 0
  kBrTable,       // imm: n; then n+1 pairs (relative target, dest << 32 | arity)
  kJmp,           // else: imm relative target (free)
  kReturn,        // imm: result count
  kEndReturn,     // end of function: imm result count (free)
  kCall,          // imm: function index
  kCallIndirect,  // imm: canonical type id; next word: table index
  kLocalGet2,     // two local.get: imm = first | second << 16
  kCallLocal,     // call of a function defined in the same module: imm = defined index
  // Folded forms (one dispatch for two or three instructions):
  kLocalGetConst,    // local.get x; i32.const: x in bits 16-31, the constant in imm
  kLocalGetConst64,  // local.get x; i64.const: x in bits 16-31, the constant in the next word
  // Folded forms (one dispatch for two to four instructions). "x" is a local index
  // kept in bits 16-31 of the word.
  kFoldL = 0x200,        // + binary opcode: right operand local imm; + load opcode: address local x, offset imm
  kFoldC = 0x300,        // + binary opcode: right operand the constant imm (i64: next word)
  kBrIfCmp = 0x400,      // + form * 16 + (opcode - 0x45): i32 comparison then br_if; next word: target
  kBrUnlessCmp = 0x480,  // the same for if (branch when the comparison is false)
  kFoldLL = 0x500,       // + binary opcode: operands locals x and imm
  kFoldLC = 0x600,       // + binary opcode: operands local x and the constant imm (i64: next word)
  kFoldSet = 0x700,      // + binary opcode: operands on the stack, the result goes to local imm
  kOpCount = 0x800
};
// Forms of kBrIfCmp / kBrUnlessCmp: where the two operands come from (stack, local, constant).
// TL and TC: a local.tee x gives the left operand (stored to x on the way).
enum CmpForm : uint16_t { kFormS = 0, kFormL = 1, kFormC = 2, kFormLL = 3, kFormLC = 4, kFormTL = 5, kFormTC = 6 };

// Fuel of one register-tier instruction: `pre` is charged before it acts (it covers
// the pure instructions folded into it), `post` after its effect and before its
// result is stored (a folded local.set / local.tee). `refund` is what the fast loop
// gives back when it traps: the rest of its straight-line run plus `post`.
struct RegCost {
  uint32_t pre = 0;
  uint32_t post = 0;
  uint32_t refund = 0;
};

// A constant expression as used by globals and segments.
struct ConstExpr {
  enum Kind : uint8_t { Value, GlobalGet, RefFunc } kind = Value;
  ValType type = ValType::I32;
  uint64_t bits = 0;   // Value
  uint32_t index = 0;  // GlobalGet, RefFunc
};

struct CompiledFunc {
  uint32_t index = 0;  // among the module's defined functions
  uint32_t type_index = 0;
  uint32_t num_params = 0;
  uint32_t num_results = 0;
  uint32_t num_locals = 0;  // parameters included
  uint32_t max_height = 0;  // locals + deepest operand stack
  std::vector<uint64_t> code;
  std::vector<uint32_t> refund;  // per word: cost left in the run after this instruction
  // Register tier (regcode.hpp): its code and, per word, the fuel of the instruction starting there.
  std::vector<uint64_t> rcode;
  std::vector<RegCost> rcost;
};

struct ElemSeg {
  enum Mode : uint8_t { Active, Passive, Declarative } mode = Active;
  uint32_t table = 0;
  ConstExpr offset;
  ValType type = ValType::FuncRef;
  std::vector<ConstExpr> items;
};

struct DataSeg {
  enum Mode : uint8_t { Active, Passive } mode = Active;
  ConstExpr offset;
  std::vector<uint8_t> bytes;
};

struct ModuleData {
  std::vector<FuncType> types;
  std::vector<uint32_t> type_ids;  // canonical id per type
  std::vector<ExternDesc> imports;
  std::vector<ExternDesc> exports;
  std::vector<uint32_t> func_types;  // type index per function (imports first)
  uint32_t num_imported_funcs = 0;
  std::vector<TableType> tables;  // imports first
  uint32_t num_imported_tables = 0;
  std::vector<Limits> memories;  // imports first
  uint32_t num_imported_memories = 0;
  std::vector<GlobalType> globals;      // imports first
  std::vector<ConstExpr> global_inits;  // defined globals only
  uint32_t num_imported_globals = 0;
  std::optional<uint32_t> start;
  std::vector<ElemSeg> elems;
  std::vector<DataSeg> datas;
  std::vector<CompiledFunc> code;  // defined functions
};

// Canonical id of a function type, shared by every module in the process.
uint32_t canonical_type_id(const FuncType& t);
const FuncType& canonical_type(uint32_t id);

}  // namespace qx::wasm_engine::detail
