#pragma once
// The script IR: typed expression trees and structured statements that mirror,
// one construct for one instruction, the WebAssembly subset the compiler writes.
// Builders (lowering, kernel and runtime-library emitters) construct it, the
// checker and writer turn it into a module, and the interpreter runs it at
// compile time with the results the module would give.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::script {

// Value type byte; `none` marks a function without result.
enum class ValType : std::uint8_t { I32 = 0, I64 = 1, F64 = 2, none = 255 };

// Unary operators. Float-to-integer conversions always saturate (NaN gives 0).
enum class IrUnOp : std::uint8_t {
  FNeg,
  FAbs,
  FSqrt,
  FFloor,
  FCeil,
  FTrunc,
  FNearest,
  IEqz,
  LEqz,
  IClz,
  LClz,
  FFromIS,
  FFromIU,
  FFromLS,
  FFromLU,
  IFromFS,
  IFromFU,
  LFromFS,
  LFromFU,
  IFromL,
  LFromIS,
  LFromIU,
  LBitsF,
  FFromBits,
};
inline constexpr int kIrUnOpCount = 24;

// Binary operators; within each group the names are in code order (so `FLe` is 10, `FGt` 11).
enum class IrBinOp : std::uint8_t {
  FAdd,
  FSub,
  FMul,
  FDiv,
  FMin,
  FMax,
  FCopysign,
  FEq,
  FNe,
  FLt,
  FLe,
  FGt,
  FGe,
  IAdd,
  ISub,
  IMul,
  IDivS,
  IDivU,
  IRemS,
  IRemU,
  IAnd,
  IOr,
  IXor,
  IShl,
  IShrS,
  IShrU,
  IEq,
  INe,
  ILtS,
  ILtU,
  ILeS,
  ILeU,
  IGtS,
  IGtU,
  IGeS,
  IGeU,
  LAdd,
  LSub,
  LMul,
  LDivS,
  LDivU,
  LRemS,
  LRemU,
  LAnd,
  LOr,
  LXor,
  LShl,
  LShrS,
  LShrU,
  LEq,
  LNe,
  LLtS,
  LLtU,
  LLeS,
  LLeU,
  LGtS,
  LGtU,
  LGeS,
  LGeU,
};
inline constexpr int kIrBinOpCount = 59;

// Operand and result types of an operator.
struct IrOpTypes {
  ValType operand;
  ValType result;
};
IrOpTypes un_op_types(IrUnOp op);
IrOpTypes bin_op_types(IrBinOp op);

// Expression kinds; the names are those of the debug listing.
enum class IrExprKind : std::uint8_t { F, I, L, Get, Load, Load8, Un, Bin, Select, Call, Addr };

struct IrExpr;
using IrExprPtr = std::unique_ptr<IrExpr>;

// An expression. Operands are owned; freeing a tree never recurses through its depth.
struct IrExpr {
  IrExprKind kind = IrExprKind::I;
  ValType type = ValType::I32;  // `Load`: the loaded type
  std::uint8_t op = 0;          // `Un`: IrUnOp, `Bin`: IrBinOp
  double f = 0;                 // `F`
  std::int64_t imm = 0;         // `I` (low 32 bits, signed), `L`
  std::uint32_t index = 0;      // `Get` local, `Load`/`Load8` offset, `Call` function, `Addr` address
  IrExprPtr a, b, c;            // operands in order (`Load` address in a; `Select` arms a, b, condition c)
  std::vector<IrExpr> args;     // `Call` arguments

  IrExpr() = default;
  IrExpr(IrExpr&&) noexcept = default;
  IrExpr& operator=(IrExpr&&) noexcept = default;
  ~IrExpr();
};

// Statement kinds.
enum class IrInstKind : std::uint8_t {
  SetLocal,
  Store,
  Store8,
  If,
  Block,
  Loop,
  Br,
  BrIf,
  Return,
  Call,
  Drop,
  Line,
  MemCopy,
  MemFill,
  Unreachable,
};

// A statement.
struct IrInst {
  IrInstKind kind = IrInstKind::Unreachable;
  ValType type = ValType::I32;  // `Store`
  std::uint32_t num = 0;        // local, offset, label, function or line, by kind
  IrExprPtr a, b, c;            // value / address,value / condition / dest,src,len; `Return` value may be null
  std::vector<IrExpr> args;     // `Call` arguments
  std::vector<IrInst> body;     // `If` then-list, `Block`/`Loop` body
  std::vector<IrInst> else_body;
};

// Encoded function body shared between modules (locals declaration, code, final end).
using SharedBody = std::shared_ptr<const std::vector<std::uint8_t>>;

// One function of a module. Parameter i is local i.
struct IrFunction {
  std::string name;
  std::vector<ValType> params;
  std::vector<ValType> locals;  // starts as a copy of params
  std::vector<IrInst> body;
  ValType result = ValType::none;
  SharedBody encoded;  // when set, written instead of encoding locals and body
};

// One imported host function; imports take function indices 0..imports-1.
struct IrImport {
  std::string module;
  std::string field;
  std::vector<ValType> params;
  ValType result = ValType::none;
};

// One data segment.
struct IrData {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

// Two byte strings the lowering keeps per module.
struct IrBytesPair {
  std::vector<std::uint8_t> first;
  std::vector<std::uint8_t> second;
};

inline constexpr int kRuntimeFnCount = 21;

// Function index of each runtime function already in a module.
struct RuntimeIndexCache {
  std::optional<std::uint32_t> slots[kRuntimeFnCount];
};

// A module under construction.
struct IrModule {
  std::vector<IrImport> imports;
  std::vector<IrFunction> functions;
  std::vector<IrData> data;
  std::vector<IrBytesPair> extra;
  RuntimeIndexCache runtime;
};

// ---- construction helpers ----

IrExpr ir_f(double v);
IrExpr ir_i(std::int32_t v);
IrExpr ir_l(std::int64_t v);
IrExpr ir_addr(std::uint32_t address);
IrExpr ir_get(std::uint32_t local);
IrExpr ir_load(ValType t, IrExpr address, std::uint32_t offset);
IrExpr ir_load8(IrExpr address, std::uint32_t offset);
IrExpr ir_un(IrUnOp op, IrExpr a);
IrExpr ir_bin(IrBinOp op, IrExpr a, IrExpr b);               // make binary
IrExpr ir_select(IrExpr first, IrExpr second, IrExpr cond);  // make select
IrExpr ir_call(std::uint32_t fn, std::vector<IrExpr> args);
IrExpr ir_clone(const IrExpr& e);  // deep copy

IrInst ir_set(std::uint32_t local, IrExpr value);
IrInst ir_store(ValType t, IrExpr address, std::uint32_t offset, IrExpr value);
IrInst ir_store8(IrExpr address, std::uint32_t offset, IrExpr value);
IrInst ir_if(IrExpr cond, std::vector<IrInst> then_list, std::vector<IrInst> else_list = {});
IrInst ir_block(std::uint32_t label, std::vector<IrInst> body);
IrInst ir_loop(std::uint32_t label, std::vector<IrInst> body);
IrInst ir_br(std::uint32_t label);
IrInst ir_br_if(std::uint32_t label, IrExpr cond);
IrInst ir_return(std::optional<IrExpr> value = std::nullopt);
IrInst ir_call_stmt(std::uint32_t fn, std::vector<IrExpr> args);
IrInst ir_drop(IrExpr e);
IrInst ir_line(std::uint32_t line);
IrInst ir_mem_copy(IrExpr dest, IrExpr src, IrExpr len);
IrInst ir_mem_fill(IrExpr dest, IrExpr value, IrExpr len);
IrInst ir_unreachable();

// A list built from moved-in expressions or statements (brace lists would copy).
template <class T, class... Ts>
std::vector<T> ir_list(Ts&&... xs) {
  std::vector<T> v;
  v.reserve(sizeof...(xs));
  (v.push_back(std::forward<Ts>(xs)), ...);
  return v;
}
template <class... Ts>
std::vector<IrExpr> ir_args(Ts&&... xs) {
  return ir_list<IrExpr>(std::forward<Ts>(xs)...);
}
template <class... Ts>
std::vector<IrInst> ir_stmts(Ts&&... xs) {
  return ir_list<IrInst>(std::forward<Ts>(xs)...);
}

// Moves every instruction of `source` to the end of `target`, in order.
void ir_append(std::vector<IrInst>& target, std::vector<IrInst>&& source);

// An empty function; locals start as a copy of the parameters.
IrFunction new_ir_function(std::string name, std::vector<ValType> params, ValType result);
// Appends a local and returns its index.
std::uint32_t ir_add_local(IrFunction& f, ValType t);
// Appends `f` to the module and returns its function index (imports come first).
std::uint32_t add_function(IrModule& m, IrFunction f);

}  // namespace qx::script
