/*
 * Turns the compiler's typed tree of statements and expressions into WebAssembly function bodies,
 * and holds the checks that tree must pass first. validate_function walks a body and returns the
 * first fault as text; write_function_body then writes the bytes and reports no errors, so
 * checking has to come before writing. Both sides track the open blocks in an IrLabelStack, and
 * both reach operands through child_count and child, so they agree on operand order. Expressions
 * are walked with explicit stacks, while statements recurse under the nesting limit that the
 * checker enforces.
 */
#include "script/emit/function_writer.hpp"

#include <bit>
#include <charconv>
#include <concepts>
#include <variant>

#include "core/helpers.hpp"
#include "script/emit/leb.hpp"

namespace qx::script {
namespace {

using Bytes = std::vector<std::uint8_t>;

// fmt picks between these two overloads: text of every sort converts to a string_view, integers go
// to the template. A uint8_t operator is printed as a number, not as a character, because
// to_string widens it.
std::string piece(std::string_view s) {
  return std::string(s);
}
template <std::integral T>
std::string piece(T v) {
  return std::to_string(v);
}
// Message text: each "{}" of `pattern` replaced by the next argument.
template <class... A>
std::string fmt(std::string_view pattern, const A&... args) {
  // The extra empty string keeps the array from having zero elements when there are no arguments.
  const std::string pieces[] = {piece(args)..., std::string()};
  std::string out;
  std::size_t k = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Only the pattern is scanned, so a "{}" inside an argument is copied as it stands. Once the
    // arguments run out, further "{}" in the pattern are copied too.
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && k < sizeof...(A)) {
      out += pieces[k++];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Indexed by the operator's numeric value, as is kUnOpcode, so a new operator needs an entry at
// the same position in both tables. An entry missing at the end still compiles: the name is then
// empty and the opcode 0x00, which is `unreachable`.
constexpr std::string_view kUnName[kIrUnOpCount] = {
    "FNeg",    "FAbs",    "FSqrt",   "FFloor",  "FCeil",   "FTrunc",  "FNearest", "IEqz",
    "LEqz",    "IClz",    "LClz",    "FFromIS", "FFromIU", "FFromLS", "FFromLU",  "IFromFS",
    "IFromFU", "LFromFS", "LFromFU", "IFromL",  "LFromIS", "LFromIU", "LBitsF",   "FFromBits"};
constexpr std::string_view kBinName[kIrBinOpCount] = {
    "FAdd",  "FSub",  "FMul", "FDiv",  "FMin",  "FMax",  "FCopysign", "FEq",   "FNe",  "FLt",  "FLe",  "FGt",
    "FGe",   "IAdd",  "ISub", "IMul",  "IDivS", "IDivU", "IRemS",     "IRemU", "IAnd", "IOr",  "IXor", "IShl",
    "IShrS", "IShrU", "IEq",  "INe",   "ILtS",  "ILtU",  "ILeS",      "ILeU",  "IGtS", "IGtU", "IGeS", "IGeU",
    "LAdd",  "LSub",  "LMul", "LDivS", "LDivU", "LRemS", "LRemU",     "LAnd",  "LOr",  "LXor", "LShl", "LShrS",
    "LShrU", "LEq",   "LNe",  "LLtS",  "LLtU",  "LLeS",  "LLeU",      "LGtS",  "LGtU", "LGeS", "LGeU"};

// Instruction bytes; the saturating conversions follow a 0xFC prefix.
constexpr std::uint8_t kUnOpcode[kIrUnOpCount] = {0x9a, 0x99, 0x9f, 0x9c, 0x9b, 0x9d, 0x9e, 0x45,
                                                  0x50, 0x67, 0x79, 0xb7, 0xb8, 0xb9, 0xba, 0x02,
                                                  0x03, 0x06, 0x07, 0xa7, 0xac, 0xad, 0xbd, 0xbf};
// Same order as kBinName, not ascending opcodes: the names run Lt, Le, Gt, Ge while WebAssembly
// numbers gt before le, hence 0x63, 0x65, 0x64, 0x66 for f64.
constexpr std::uint8_t kBinOpcode[kIrBinOpCount] = {
    0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6,                                      // f64 arithmetic
    0x61, 0x62, 0x63, 0x65, 0x64, 0x66,                                            // f64 compare: le before gt
    0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76,  // i32
    0x46, 0x47, 0x48, 0x49, 0x4c, 0x4d, 0x4a, 0x4b, 0x4e, 0x4f,                    // i32 compare
    0x7c, 0x7d, 0x7e, 0x7f, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,  // i64
    0x51, 0x52, 0x53, 0x54, 0x57, 0x58, 0x55, 0x56, 0x59, 0x5a,                    // i64 compare
};

// An operator outside the table is printed by number, as in "UnOp200", so a message about a
// malformed node can still be composed without reading past the table.
std::string un_name(std::uint8_t op) {
  return op < kIrUnOpCount ? std::string(kUnName[op]) : fmt("UnOp{}", op);
}
std::string bin_name(std::uint8_t op) {
  return op < kIrBinOpCount ? std::string(kBinName[op]) : fmt("BinOp{}", op);
}

}  // namespace

// For `none` the result is 0x40, the encoding of an empty block type. That is no value type, so it
// does not belong in a parameter or local list.
std::uint8_t wasm_value_type(ValType t) {
  switch (t) {
    case ValType::I32:
      return 0x7f;
    case ValType::I64:
      return 0x7e;
    case ValType::F64:
      return 0x7c;
    case ValType::none:
      break;
  }
  return 0x40;
}

// Writes one entry of the type section: the 0x60 marker, the counted parameters, then zero or one
// result. For (I32, F64) giving I64 the bytes are 60 02 7f 7c 01 7e.
void write_func_type(std::vector<std::uint8_t>& out, const std::vector<ValType>& params, ValType result) {
  out.push_back(0x60);
  write_uleb(out, params.size());
  for (ValType t : params) out.push_back(wasm_value_type(t));
  if (result == ValType::none) {
    out.push_back(0);
  } else {
    out.push_back(1);
    out.push_back(wasm_value_type(result));
  }
}

namespace {

// Keeps a float recognisable as one in messages: 1 becomes "1.0", while "0.5" and "1e+20" already
// hold a character from the set. The shortest form of a double takes at most 24 characters, so the
// buffer cannot run out.
std::string float_text(double d) {
  char buf[32];
  std::string s(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);  // shortest text that reads back as `d`
  if (s.find_first_of(".eEna") == std::string::npos) s += ".0";     // "nan" and "inf" stay as they are
  return s;
}

// Together with child this is the single definition of a node's operands and their order. A new
// expression kind with operands must be added here, or the default makes it a leaf whose operands
// are neither checked nor written.
std::size_t child_count(const IrExpr& e) {
  switch (e.kind) {
    case IrExprKind::Load:
    case IrExprKind::Load8:
    case IrExprKind::Un:
      return 1;
    case IrExprKind::Bin:
      return 2;
    case IrExprKind::Select:
      return 3;
    case IrExprKind::Call:
      return e.args.size();
    default:
      return 0;
  }
}
// `i` must be below child_count(e); beyond it this would follow an operand pointer the node does
// not use.
const IrExpr& child(const IrExpr& e, std::size_t i) {
  if (e.kind == IrExprKind::Call) return e.args[i];
  return i == 0 ? *e.a : i == 1 ? *e.b : *e.c;
}

// `params` points into the module, so a Callee is valid only while the module's import and
// function lists stay unchanged.
struct Callee {
  const std::vector<ValType>* params;
  ValType result;
};

// Function numbers follow WebAssembly's index space, imports first. With 3 imports, number 5 is
// functions[2]. The subtraction cannot wrap, since the first test has already excluded smaller
// numbers.
std::optional<Callee> find_callee(const IrModule& m, std::uint32_t fn) {
  if (fn < m.imports.size()) return Callee{&m.imports[fn].params, m.imports[fn].result};
  if (fn - m.imports.size() < m.functions.size()) {
    const IrFunction& g = m.functions[fn - m.imports.size()];
    return Callee{&g.params, g.result};
  }
  return std::nullopt;
}

// The callee's signature once it exists and takes `argc` arguments.
std::expected<Callee, std::string> callee(const IrModule& m, std::uint32_t fn, std::size_t argc) {
  auto c = find_callee(m, fn);
  if (!c) return std::unexpected(fmt("unknown function {}", fn));
  if (argc != c->params->size())
    return std::unexpected("call with " + core::count_text(argc, "arg") + fmt(", expected {}", c->params->size()));
  return *c;
}

// Prints the offending operand as a tree, for example "if condition: expected I32, found F64 in
// F(1.0)".
std::string mismatch(std::string_view context, ValType want, ValType found, const IrExpr& e) {
  return fmt("{}: expected {}, found {} in {}", context, ir_type_name(want), ir_type_name(found), ir_expr_text(e));
}

// Looks through the whole subtree, root included, with its own stack, so a deep expression does
// not use up the call stack.
bool contains_call(const IrExpr& root) {
  std::vector<const IrExpr*> todo{&root};
  while (!todo.empty()) {
    const IrExpr& e = *todo.back();
    todo.pop_back();
    if (e.kind == IrExprKind::Call) return true;
    for (std::size_t i = 0; i < child_count(e); ++i) todo.push_back(&child(e, i));
  }
  return false;
}

bool is_zero(const IrExpr* e) {
  return e->kind == IrExprKind::I && std::int32_t(e->imm) == 0;
}

// Writes statements and expressions for a tree that has already been checked: operand pointers are
// followed without a null test. It appends to the caller's buffer and keeps only references to it
// and to the module, which must both outlive the writer.
class BodyWriter {
 public:
  BodyWriter(const IrModule& m, Bytes& out, bool hashing) : m_(m), out_(out), hashing_(hashing) {}

  void statements(const std::vector<IrInst>& list) {
    for (const IrInst& s : list) statement(s);
  }

  // Post-order walk with an explicit stack: a node is visited once to schedule its
  // operands, and once more (`tail`) to write its own instruction after them.
  void expr(const IrExpr& root) {
    struct Item {
      const IrExpr* e;
      bool tail;
    };
    std::vector<Item> todo{{&root, false}};
    while (!todo.empty()) {
      Item it = todo.back();
      todo.pop_back();
      const IrExpr& e = *it.e;
      if (it.tail) {
        tail(e);
        continue;
      }
      // The node goes in beneath its operands, and those are pushed last first, so they are popped
      // and written left to right with the node's instruction after them, as the operand stack
      // needs.
      todo.push_back({&e, true});
      if (e.kind == IrExprKind::Select) {
        auto [a, b, c] = select_operands(e);
        todo.push_back({c, false});
        todo.push_back({b, false});
        todo.push_back({a, false});
        continue;
      }
      for (std::size_t i = child_count(e); i-- > 0;) todo.push_back({&child(e, i), false});
    }
  }

 private:
  const IrModule& m_;
  Bytes& out_;
  bool hashing_;
  IrLabelStack labels_;

  // Drops comparisons of the condition with zero, swapping the arms for `== 0`.
  // Both arms are evaluated in order whatever the condition, so the arms are only
  // swapped when neither holds a call, whose effects would then run reversed.
  static std::tuple<const IrExpr*, const IrExpr*, const IrExpr*> select_operands(const IrExpr& e) {
    const IrExpr* a = e.a.get();
    const IrExpr* b = e.b.get();
    const IrExpr* c = e.c.get();
    // A call in either arm leaves the condition whole too, even a `!= 0` that would need no swap.
    if (contains_call(*a) || contains_call(*b)) return {a, b, c};
    // Repeats until no zero test is left on the outside. For arms p, q and the condition (x == 0)
    // == 0, the first round swaps to q, p and leaves x == 0; the second swaps back to p, q and
    // leaves x, which is right because the first arm is chosen when x is nonzero.
    for (;;) {
      bool swap = false;
      if (c->kind == IrExprKind::Un && c->op == std::uint8_t(IrUnOp::IEqz)) {
        c = c->a.get();
        swap = true;
      } else if (c->kind == IrExprKind::Bin &&
                 (c->op == std::uint8_t(IrBinOp::INe) || c->op == std::uint8_t(IrBinOp::IEq)) &&
                 (is_zero(c->a.get()) || is_zero(c->b.get()))) {
        swap = c->op == std::uint8_t(IrBinOp::IEq);
        c = is_zero(c->b.get()) ? c->a.get() : c->b.get();
      } else {
        break;
      }
      if (swap) std::swap(a, b);
    }
    return {a, b, c};
  }

  // `align` is the exponent of a power of two, as the format demands: 0 for one byte, 2 for four,
  // 3 for eight. `offset` is added to the address operand at run time.
  void memarg(std::uint32_t align, std::uint32_t offset) {
    write_uleb(out_, align);
    write_uleb(out_, offset);
  }

  void tail(const IrExpr& e) {
    switch (e.kind) {
      case IrExprKind::F: {
        out_.push_back(0x44);
        // The raw bits go out lowest byte first, so negative zero and NaN payloads survive. 1.0 is
        // written as 44 00 00 00 00 00 00 f0 3f.
        auto bits = std::bit_cast<std::uint64_t>(e.f);
        for (int i = 0; i < 8; ++i) out_.push_back(std::uint8_t(bits >> (8 * i)));
        return;
      }
      case IrExprKind::I:
        out_.push_back(0x41);
        // i32 constants are encoded as signed numbers, so the value is first cut to 32 signed
        // bits: 0xFFFFFFFF is written as -1.
        write_sleb(out_, std::int32_t(e.imm));
        return;
      case IrExprKind::Addr:
        out_.push_back(0x41);
        // An address from 2^31 upward becomes a negative constant with the same 32 bits, which the
        // memory instructions read as unsigned again.
        write_sleb(out_, std::int32_t(e.index));
        return;
      case IrExprKind::L:
        out_.push_back(0x42);
        write_sleb(out_, e.imm);
        return;
      case IrExprKind::Get:
        out_.push_back(0x20);
        write_uleb(out_, e.index);
        return;
      case IrExprKind::Load:
        out_.push_back(e.type == ValType::I32 ? 0x28 : e.type == ValType::I64 ? 0x29 : 0x2b);
        memarg(e.type == ValType::I32 ? 2 : 3, e.index);
        return;
      case IrExprKind::Load8:
        // This is the unsigned load, so the resulting I32 lies between 0 and 255.
        out_.push_back(0x2d);
        memarg(0, e.index);
        return;
      case IrExprKind::Un: {
        if (e.op >= kIrUnOpCount) break;
        auto op = static_cast<IrUnOp>(e.op);
        // The range test relies on the four float-to-integer operators standing next to each other
        // in IrUnOp. Without the prefix their bytes 0x02, 0x03, 0x06 and 0x07 would be read as
        // other instructions, 0x02 and 0x03 opening a block and a loop.
        if (op >= IrUnOp::IFromFS && op <= IrUnOp::LFromFU) out_.push_back(0xfc);
        out_.push_back(kUnOpcode[e.op]);
        return;
      }
      case IrExprKind::Bin:
        if (e.op >= kIrBinOpCount) break;
        out_.push_back(kBinOpcode[e.op]);
        return;
      case IrExprKind::Select:
        out_.push_back(0x1b);
        return;
      case IrExprKind::Call:
        out_.push_back(0x10);
        write_uleb(out_, e.index);
        return;
    }
    out_.push_back(0x00);  // an operator the checker refuses: trap rather than write a wrong one
  }

  // Turns a label into the relative depth a branch takes, counted outward from the innermost
  // construct. With the open labels 7, unnamed, 9, label 9 has depth 0 and label 7 has depth 2. If
  // a label is open twice, the inner one is found.
  std::uint32_t depth(std::uint32_t label) const {
    for (std::size_t i = labels_.size(); i-- > 0;)
      if (labels_[i] == label) return std::uint32_t(labels_.size() - 1 - i);
    return 0;  // not enclosing: refused by the checker before writing
  }

  void nested(std::uint8_t opcode, std::optional<std::uint32_t> label, const IrInst& s) {
    out_.push_back(opcode);
    // The construct has the empty block type, so nothing may be left on the operand stack at its
    // end; values leave through locals, memory or a return.
    out_.push_back(0x40);
    // An `if` counts as a branch target in WebAssembly, so it takes a place here even without a
    // label; leaving it out would make every branch across it one level short.
    labels_.push_back(label);
    statements(s.body);
    if (s.kind == IrInstKind::If && !s.else_body.empty()) {
      out_.push_back(0x05);
      statements(s.else_body);
    }
    labels_.pop_back();
    out_.push_back(0x0b);
  }

  void statement(const IrInst& s) {
    switch (s.kind) {
      case IrInstKind::SetLocal:
        expr(*s.a);
        out_.push_back(0x21);
        write_uleb(out_, s.num);
        return;
      case IrInstKind::Store:
        expr(*s.a);
        // The address must be written before the value, since the store instructions pop the value
        // first.
        expr(*s.b);
        out_.push_back(s.type == ValType::I32 ? 0x36 : s.type == ValType::I64 ? 0x37 : 0x39);
        memarg(s.type == ValType::I32 ? 2 : 3, s.num);
        return;
      case IrInstKind::Store8:
        expr(*s.a);
        expr(*s.b);
        out_.push_back(0x3a);
        memarg(0, s.num);
        return;
      case IrInstKind::If:
        expr(*s.a);
        nested(0x04, std::nullopt, s);
        return;
      case IrInstKind::Block:
        nested(0x02, s.num, s);
        return;
      case IrInstKind::Loop:
        // Written like a block, but a branch to a loop's label jumps back to its start, while one
        // to a block's label leaves the block.
        nested(0x03, s.num, s);
        return;
      case IrInstKind::Br:
        out_.push_back(0x0c);
        write_uleb(out_, depth(s.num));
        return;
      case IrInstKind::BrIf:
        expr(*s.a);
        out_.push_back(0x0d);
        write_uleb(out_, depth(s.num));
        return;
      case IrInstKind::Return:
        if (s.a) expr(*s.a);
        out_.push_back(0x0f);
        return;
      case IrInstKind::Call: {
        for (const IrExpr& x : s.args) expr(x);
        out_.push_back(0x10);
        write_uleb(out_, s.num);
        auto c = find_callee(m_, s.num);
        // A call used as a statement must leave the operand stack as it was, so a returned value
        // is dropped. A drop after a function without a result would make the module invalid.
        if (c && c->result != ValType::none) out_.push_back(0x1a);
        return;
      }
      case IrInstKind::Drop:
        expr(*s.a);
        out_.push_back(0x1a);
        return;
      case IrInstKind::Line:
        out_.push_back(0x41);
        // Stores the source line in global 0. When hashing, the line is written as 0, so scripts
        // whose code differs only in line positions yield the same bytes.
        write_sleb(out_, hashing_ ? 0 : std::int32_t(s.num));
        out_.push_back(0x24);
        out_.push_back(0x00);
        return;
      case IrInstKind::MemCopy:
      case IrInstKind::MemFill:
        expr(*s.a);
        expr(*s.b);
        expr(*s.c);
        // The trailing zeros are memory indices: the copy names a target and a source memory, the
        // fill names one.
        if (s.kind == IrInstKind::MemCopy)
          out_.insert(out_.end(), {0xfc, 0x0a, 0x00, 0x00});
        else
          out_.insert(out_.end(), {0xfc, 0x0b, 0x00});
        return;
      case IrInstKind::Unreachable:
        out_.push_back(0x00);
        return;
    }
  }
};

std::expected<void, std::string> check_statements(const IrModule& m, const IrFunction& f, IrLabelStack& labels,
                                                  const std::vector<IrInst>& list);

// Checks the bodies of a construct with its label open. Both arms of an `if` share one level, and
// the level is closed again on failure too, so the caller gets the stack back as it was. The limit
// also bounds the recursion here and later in BodyWriter.
std::expected<void, std::string> check_nested(const IrModule& m, const IrFunction& f, IrLabelStack& labels,
                                              std::optional<std::uint32_t> label, const IrInst& s) {
  if (labels.size() >= kIrMaxNesting) return std::unexpected(fmt("statements nested deeper than {}", kIrMaxNesting));
  labels.push_back(label);
  auto r = check_statements(m, f, labels, s.body);
  if (r && s.kind == IrInstKind::If) r = check_statements(m, f, labels, s.else_body);
  labels.pop_back();
  return r;
}

// The unnamed entries pushed for `if` compare unequal to any id, so a branch cannot name one.
bool in_scope(const IrLabelStack& labels, std::uint32_t id) {
  for (const auto& l : labels)
    if (l == id) return true;
  return false;
}

std::expected<void, std::string> check_statement(const IrModule& m, const IrFunction& f, IrLabelStack& labels,
                                                 const IrInst& s) {
  using enum ValType;
  switch (s.kind) {
    case IrInstKind::SetLocal:
      // This test must come before the next line indexes the locals with the same number.
      if (s.num >= f.locals.size()) return std::unexpected("local out of range");
      return expect_type(m, f, *s.a, f.locals[s.num], "set local");
    case IrInstKind::Store: {
      auto r = expect_type(m, f, *s.a, I32, "store address");
      // The address is checked before the value, and a fault there is the one reported, matching
      // the order in which they are evaluated.
      return r ? expect_type(m, f, *s.b, s.type, "store value") : r;
    }
    case IrInstKind::Store8: {
      auto r = expect_type(m, f, *s.a, I32, "store8 address");
      return r ? expect_type(m, f, *s.b, I32, "store8 value") : r;
    }
    case IrInstKind::If: {
      auto r = expect_type(m, f, *s.a, I32, "if condition");
      return r ? check_nested(m, f, labels, std::nullopt, s) : r;
    }
    case IrInstKind::Block:
    case IrInstKind::Loop:
      return check_nested(m, f, labels, s.num, s);
    case IrInstKind::Br:
      if (!in_scope(labels, s.num)) return std::unexpected(fmt("br to label {} not in scope", s.num));
      return {};
    case IrInstKind::BrIf:
      if (!in_scope(labels, s.num)) return std::unexpected(fmt("br_if to label {} not in scope", s.num));
      return expect_type(m, f, *s.a, I32, "br_if condition");
    case IrInstKind::Return:
      // A value must be present exactly when the function has a result; the two mixed cases fall
      // through to the arity error.
      if (s.a && f.result != none) return expect_type(m, f, *s.a, f.result, "return value");
      if (!s.a && f.result == none) return {};
      return std::unexpected("return arity");
    case IrInstKind::Call: {
      // Unlike a call inside an expression, a call statement may target a function without a
      // result, so the result type is not looked at. The argument count is settled here, which
      // makes the parameter index below valid.
      auto c = callee(m, s.num, s.args.size());
      if (!c) return std::unexpected(c.error());
      for (std::size_t i = 0; i < s.args.size(); ++i)
        if (auto r = expect_type(m, f, s.args[i], (*c->params)[i], "argument"); !r) return r;
      return {};
    }
    case IrInstKind::Drop: {
      // The dropped value may have any type, but there must be one: expr_type refuses a call to a
      // function without a result.
      auto t = expr_type(m, f, *s.a);
      if (!t) return std::unexpected(t.error());
      return {};
    }
    case IrInstKind::MemCopy:
    case IrInstKind::MemFill:
      for (const IrExprPtr* p : {&s.a, &s.b, &s.c})
        if (auto r = expect_type(m, f, **p, I32, "bulk memory"); !r) return r;
      return {};
    case IrInstKind::Line:
    case IrInstKind::Unreachable:
      return {};
  }
  return {};
}

std::expected<void, std::string> check_statements(const IrModule& m, const IrFunction& f, IrLabelStack& labels,
                                                  const std::vector<IrInst>& list) {
  for (const IrInst& s : list)
    if (auto r = check_statement(m, f, labels, s); !r) return r;
  return {};
}

}  // namespace

std::string internal_failure_text(std::string_view message) {
  return fmt("the compiler failed on this script (internal: {})", message);
}

std::string_view ir_type_name(ValType t) {
  switch (t) {
    case ValType::I32:
      return "I32";
    case ValType::I64:
      return "I64";
    case ValType::F64:
      return "F64";
    case ValType::none:
      break;
  }
  return "(no value)";
}

// Renders a tree on one line for messages, without recursion and without needing it to be well
// typed. A load prints its type, address and offset, as in "Load(F64, Addr(16), 8)".
std::string ir_expr_text(const IrExpr& root) {
  // Pieces of text and nodes still to print, last first.
  std::vector<std::variant<std::string, const IrExpr*>> todo{&root};
  std::string out;
  while (!todo.empty()) {
    auto item = std::move(todo.back());
    todo.pop_back();
    if (auto* s = std::get_if<std::string>(&item)) {
      out += *s;
      continue;
    }
    const IrExpr& e = *std::get<const IrExpr*>(item);
    // Children interleaved with separators, pushed in reverse.
    auto push_children = [&](std::string_view close) {
      // The closing text goes in first because it must come out last. For two operands the stack
      // then yields the first, ", ", the second and the closing text.
      todo.emplace_back(std::string(close));
      for (std::size_t i = child_count(e); i-- > 0;) {
        todo.emplace_back(&child(e, i));
        if (i > 0) todo.emplace_back(std::string(", "));
      }
    };
    switch (e.kind) {
      case IrExprKind::F:
        out += "F(" + float_text(e.f) + ")";
        break;
      case IrExprKind::I:
        out += fmt("I({})", std::int32_t(e.imm));
        break;
      case IrExprKind::L:
        out += fmt("L({})", e.imm);
        break;
      case IrExprKind::Get:
        out += fmt("Get({})", e.index);
        break;
      case IrExprKind::Addr:
        out += fmt("Addr({})", e.index);
        break;
      case IrExprKind::Load:
        out += fmt("Load({}, ", ir_type_name(e.type));
        push_children(fmt(", {})", e.index));
        break;
      case IrExprKind::Load8:
        out += "Load8(";
        push_children(fmt(", {})", e.index));
        break;
      case IrExprKind::Un:
        out += "Un(" + un_name(e.op) + ", ";
        push_children(")");
        break;
      case IrExprKind::Bin:
        out += "Bin(" + bin_name(e.op) + ", ";
        push_children(")");
        break;
      case IrExprKind::Select:
        out += "Select(";
        push_children(")");
        break;
      case IrExprKind::Call:
        out += fmt("Call({}, [", e.index);
        push_children("])");
        break;
    }
  }
  return out;
}

// Returns the type of the value an expression leaves, or the first fault inside it. In
// Select(F(1.0), I(2), Get(99)) the second arm is refused as I32 where F64 is expected before
// local 99 is looked at.
std::expected<ValType, std::string> expr_type(const IrModule& m, const IrFunction& f, const IrExpr& root) {
  using enum ValType;
  // One frame per node on the path from the root; `next` counts operands already
  // typed, and each operand is checked as soon as its type is known, so the first
  // fault reported is the one a recursive walk would meet first.
  struct Frame {
    const IrExpr* e;
    std::size_t next;
    ValType first;  // `Select`: the first arm's type
    const std::vector<ValType>* params;
  };
  std::vector<Frame> stack{{&root, 0, none, nullptr}};
  // The type of the node finished most recently; when a frame is resumed, that is the operand it
  // was waiting for.
  ValType last = none;
  while (!stack.empty()) {
    Frame& fr = stack.back();
    const IrExpr& e = *fr.e;
    // True on a node's first visit, before any operand is typed. Index and argument count are
    // settled here because the later steps use e.index and fr.params without testing them again.
    if (fr.next == 0) {
      switch (e.kind) {
        case IrExprKind::Get:
          if (e.index >= f.locals.size()) return std::unexpected(fmt("local {} out of range", e.index));
          break;
        case IrExprKind::Call: {
          auto c = callee(m, e.index, e.args.size());
          if (!c) return std::unexpected(c.error());
          fr.params = c->params;
          break;
        }
        default:
          break;
      }
    } else {
      std::size_t i = fr.next - 1;
      const IrExpr& done = child(e, i);
      ValType want = I32;
      std::string_view context;
      switch (e.kind) {
        case IrExprKind::Load:
          context = "load address";
          break;
        case IrExprKind::Load8:
          context = "load8 address";
          break;
        case IrExprKind::Un:
          want = un_op_types(IrUnOp(e.op)).operand;
          context = "unary operand";
          break;
        case IrExprKind::Bin:
          want = bin_op_types(IrBinOp(e.op)).operand;
          context = i == 0 ? "binary lhs" : "binary rhs";
          break;
        case IrExprKind::Select:
          if (i == 0) fr.first = last;
          // The first arm is compared with itself and so always passes; it only sets the type the
          // second arm must have. The condition must be I32.
          want = i == 0 ? last : i == 1 ? fr.first : I32;
          context = i == 1 ? "select arm" : "select condition";
          break;
        case IrExprKind::Call:
          want = (*fr.params)[i];
          context = "argument";
          break;
        default:
          break;
      }
      if (last != want) return std::unexpected(mismatch(context, want, last, done));
    }
    if (fr.next < child_count(e)) {
      const IrExpr* next = &child(e, fr.next);
      ++fr.next;
      stack.push_back({next, 0, none, nullptr});  // `fr` is not used past this point
      continue;
    }
    switch (e.kind) {
      case IrExprKind::F:
        last = F64;
        break;
      case IrExprKind::L:
        last = I64;
        break;
      case IrExprKind::I:
      case IrExprKind::Addr:
      case IrExprKind::Load8:
        last = I32;
        break;
      case IrExprKind::Get:
        last = f.locals[e.index];
        break;
      case IrExprKind::Load:
        last = e.type;
        break;
      case IrExprKind::Un:
        last = un_op_types(IrUnOp(e.op)).result;
        break;
      case IrExprKind::Bin:
        last = bin_op_types(IrBinOp(e.op)).result;
        break;
      case IrExprKind::Select:
        last = fr.first;
        break;
      case IrExprKind::Call: {
        // The lookup succeeded on the first visit with the same number and argument count, so the
        // result is read without a test.
        ValType r = callee(m, e.index, e.args.size())->result;
        if (r == none) return std::unexpected(fmt("call to void function {} used as a value", e.index));
        last = r;
        break;
      }
    }
    stack.pop_back();
  }
  return last;
}

std::expected<void, std::string> expect_type(const IrModule& m, const IrFunction& f, const IrExpr& e, ValType want,
                                             std::string_view context) {
  auto t = expr_type(m, f, e);
  if (!t) return std::unexpected(t.error());
  if (*t != want) return std::unexpected(mismatch(context, want, *t, e));
  return {};
}

// Checks a list against labels the caller may already have open, so branches to those are
// accepted. The stack is returned with the entries it came with, also on failure.
std::expected<void, std::string> validate_statements(const IrModule& m, const IrFunction& f, IrLabelStack& labels,
                                                     const std::vector<IrInst>& statements) {
  return check_statements(m, f, labels, statements);
}

std::expected<void, std::string> validate_function(const IrModule& m, const IrFunction& f) {
  // Parameters and locals share one index space, as in WebAssembly, so `locals` must repeat the
  // parameter types at its front. With too few locals the comparison loop does not run, which
  // keeps its index in range.
  bool starts = f.locals.size() >= f.params.size();
  for (std::size_t i = 0; starts && i < f.params.size(); ++i) starts = f.locals[i] == f.params[i];
  if (!starts) return std::unexpected(fmt("{}: locals must start with the parameters", f.name));
  IrLabelStack labels;
  if (auto r = validate_statements(m, f, labels, f.body); !r) return std::unexpected(fmt("{}: {}", f.name, r.error()));
  return {};
}

std::vector<std::uint8_t> write_function_body(const IrModule& m, const IrFunction& f, bool hashing) {
  // Bytes the function already carries are returned as they are, without looking at its body or at
  // `hashing`.
  if (f.encoded) return *f.encoded;
  Bytes out;
  // Locals after the parameters, as runs of equal adjacent types.
  std::vector<std::pair<std::uint32_t, ValType>> runs;
  // Parameters are skipped because the function's type already declares them. Only neighbours are
  // merged, since the position decides a local's index: F64, F64, I32 after the parameters gives
  // the bytes 02 02 7c 01 7f.
  for (std::size_t i = f.params.size(); i < f.locals.size(); ++i) {
    if (!runs.empty() && runs.back().second == f.locals[i])
      ++runs.back().first;
    else
      runs.push_back({1, f.locals[i]});
  }
  write_uleb(out, runs.size());
  for (auto [n, t] : runs) {
    write_uleb(out, n);
    out.push_back(wasm_value_type(t));
  }
  BodyWriter w(m, out, hashing);
  w.statements(f.body);
  // Control may not be able to reach the end, as after an `if` whose arms both return, yet
  // WebAssembly still expects a result on the stack there. The `unreachable` satisfies that rule,
  // and traps if the end is reached after all. A final Return already has the same effect.
  if (f.result != ValType::none && (f.body.empty() || f.body.back().kind != IrInstKind::Return)) out.push_back(0x00);
  // Closes the function itself. The byte length that precedes each body in the code section is not
  // part of the returned bytes.
  out.push_back(0x0b);
  return out;
}

}  // namespace qx::script
