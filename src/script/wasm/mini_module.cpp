#include "script/wasm/mini_module.hpp"

#include <bit>
#include <cstring>
#include <string_view>

namespace qx::script {
namespace {

using Bytes = std::vector<std::uint8_t>;

void uleb(Bytes& out, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    out.push_back(v ? (b | 0x80) : b);
  } while (v);
}
void sleb(Bytes& out, std::int64_t v) {
  for (;;) {
    std::uint8_t b = v & 0x7f;
    v >>= 7;  // arithmetic shift
    bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
    out.push_back(done ? b : (b | 0x80));
    if (done) return;
  }
}
std::uint8_t wasm_type(ValType t) {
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

constexpr std::uint8_t kUnOpcode[kIrUnOpCount] = {0x9a, 0x99, 0x9f, 0x9c, 0x9b, 0x9d, 0x9e, 0x45,
                                                  0x50, 0x67, 0x79, 0xb7, 0xb8, 0xb9, 0xba, 0x02,
                                                  0x03, 0x06, 0x07, 0xa7, 0xac, 0xad, 0xbd, 0xbf};
constexpr std::uint8_t kBinOpcode[kIrBinOpCount] = {
    0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6,                                      // f64 arithmetic
    0x61, 0x62, 0x63, 0x65, 0x64, 0x66,                                            // f64 compare: le before gt
    0x6a, 0x6b, 0x6c, 0x6d, 0x6e, 0x6f, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76,  // i32
    0x46, 0x47, 0x48, 0x49, 0x4c, 0x4d, 0x4a, 0x4b, 0x4e, 0x4f,                    // i32 compare
    0x7c, 0x7d, 0x7e, 0x7f, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,  // i64
    0x51, 0x52, 0x53, 0x54, 0x57, 0x58, 0x55, 0x56, 0x59, 0x5a,                    // i64 compare
};

ValType callee_result(const IrModule& m, std::uint32_t fn) {
  if (fn < m.imports.size()) return m.imports[fn].result;
  std::size_t i = fn - m.imports.size();
  return i < m.functions.size() ? m.functions[i].result : ValType::none;
}

class BodyWriter {
 public:
  BodyWriter(const IrModule& m, Bytes& out) : m_(m), out_(out) {}

  void expr(const IrExpr& e) {
    switch (e.kind) {
      case IrExprKind::F: {
        out_.push_back(0x44);
        auto bits = std::bit_cast<std::uint64_t>(e.f);
        for (int i = 0; i < 8; ++i) out_.push_back(std::uint8_t(bits >> (8 * i)));
        return;
      }
      case IrExprKind::I:
        out_.push_back(0x41);
        sleb(out_, std::int32_t(e.imm));
        return;
      case IrExprKind::Addr:
        out_.push_back(0x41);
        sleb(out_, std::int32_t(e.index));
        return;
      case IrExprKind::L:
        out_.push_back(0x42);
        sleb(out_, e.imm);
        return;
      case IrExprKind::Get:
        out_.push_back(0x20);
        uleb(out_, e.index);
        return;
      case IrExprKind::Load:
        expr(*e.a);
        out_.push_back(e.type == ValType::I32 ? 0x28 : e.type == ValType::I64 ? 0x29 : 0x2b);
        memarg(e.type == ValType::I32 ? 2 : 3, e.index);
        return;
      case IrExprKind::Load8:
        expr(*e.a);
        out_.push_back(0x2d);
        memarg(0, e.index);
        return;
      case IrExprKind::Un: {
        expr(*e.a);
        auto op = static_cast<IrUnOp>(e.op);
        bool sat = op >= IrUnOp::IFromFS && op <= IrUnOp::LFromFU;
        if (sat) out_.push_back(0xfc);
        out_.push_back(kUnOpcode[e.op]);
        return;
      }
      case IrExprKind::Bin:
        expr(*e.a);
        expr(*e.b);
        out_.push_back(kBinOpcode[e.op]);
        return;
      case IrExprKind::Select:
        expr(*e.a);
        expr(*e.b);
        expr(*e.c);
        out_.push_back(0x1b);
        return;
      case IrExprKind::Call:
        for (const IrExpr& x : e.args) expr(x);
        out_.push_back(0x10);
        uleb(out_, e.index);
        return;
    }
  }

  void list(const std::vector<IrInst>& l) {
    for (const IrInst& s : l) inst(s);
  }

 private:
  const IrModule& m_;
  Bytes& out_;
  std::vector<std::int64_t> labels_;  // open constructs; -1 for an `If`

  void memarg(std::uint32_t align, std::uint32_t offset) {
    uleb(out_, align);
    uleb(out_, offset);
  }
  std::uint32_t depth(std::uint32_t label) const {
    for (std::size_t i = labels_.size(); i-- > 0;)
      if (labels_[i] == label) return std::uint32_t(labels_.size() - 1 - i);
    return 0;  // not enclosing: ill-formed IR, refused by the checker before writing
  }
  void nested(std::uint8_t opcode, std::int64_t label, const std::vector<IrInst>& body) {
    out_.push_back(opcode);
    out_.push_back(0x40);
    labels_.push_back(label);
    list(body);
  }

  void inst(const IrInst& s) {
    switch (s.kind) {
      case IrInstKind::SetLocal:
        expr(*s.a);
        out_.push_back(0x21);
        uleb(out_, s.num);
        return;
      case IrInstKind::Store:
        expr(*s.a);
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
        nested(0x04, -1, s.body);
        if (!s.else_body.empty()) {
          out_.push_back(0x05);
          list(s.else_body);
        }
        labels_.pop_back();
        out_.push_back(0x0b);
        return;
      case IrInstKind::Block:
      case IrInstKind::Loop:
        nested(s.kind == IrInstKind::Block ? 0x02 : 0x03, s.num, s.body);
        labels_.pop_back();
        out_.push_back(0x0b);
        return;
      case IrInstKind::Br:
        out_.push_back(0x0c);
        uleb(out_, depth(s.num));
        return;
      case IrInstKind::BrIf:
        expr(*s.a);
        out_.push_back(0x0d);
        uleb(out_, depth(s.num));
        return;
      case IrInstKind::Return:
        if (s.a) expr(*s.a);
        out_.push_back(0x0f);
        return;
      case IrInstKind::Call:
        for (const IrExpr& x : s.args) expr(x);
        out_.push_back(0x10);
        uleb(out_, s.num);
        if (callee_result(m_, s.num) != ValType::none) out_.push_back(0x1a);
        return;
      case IrInstKind::Drop:
        expr(*s.a);
        out_.push_back(0x1a);
        return;
      case IrInstKind::Line:
        out_.push_back(0x41);
        sleb(out_, std::int32_t(s.num));
        out_.push_back(0x24);
        out_.push_back(0x00);
        return;
      case IrInstKind::MemCopy:
        expr(*s.a);
        expr(*s.b);
        expr(*s.c);
        out_.insert(out_.end(), {0xfc, 0x0a, 0x00, 0x00});
        return;
      case IrInstKind::MemFill:
        expr(*s.a);
        expr(*s.b);
        expr(*s.c);
        out_.insert(out_.end(), {0xfc, 0x0b, 0x00});
        return;
      case IrInstKind::Unreachable:
        out_.push_back(0x00);
        return;
    }
  }
};

void section(Bytes& out, std::uint8_t id, const Bytes& content) {
  out.push_back(id);
  uleb(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
}
void name(Bytes& out, std::string_view s) {
  uleb(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}
void func_type(Bytes& out, const std::vector<ValType>& params, ValType result) {
  out.push_back(0x60);
  uleb(out, params.size());
  for (ValType t : params) out.push_back(wasm_type(t));
  if (result == ValType::none) {
    out.push_back(0);
  } else {
    out.push_back(1);
    out.push_back(wasm_type(result));
  }
}

}  // namespace

std::vector<std::uint8_t> encode_ir_function(const IrModule& m, const IrFunction& f) {
  if (f.encoded) return *f.encoded;
  Bytes out;
  // Locals after the parameters, as runs of equal types.
  std::vector<std::pair<std::uint32_t, ValType>> runs;
  for (std::size_t i = f.params.size(); i < f.locals.size(); ++i) {
    if (!runs.empty() && runs.back().second == f.locals[i])
      ++runs.back().first;
    else
      runs.push_back({1, f.locals[i]});
  }
  uleb(out, runs.size());
  for (auto [n, t] : runs) {
    uleb(out, n);
    out.push_back(wasm_type(t));
  }
  BodyWriter w(m, out);
  w.list(f.body);
  if (f.result != ValType::none && (f.body.empty() || f.body.back().kind != IrInstKind::Return)) out.push_back(0x00);
  out.push_back(0x0b);
  return out;
}

std::vector<std::uint8_t> build_ir_module(const IrModule& m, std::uint32_t pages) {
  Bytes out = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  std::uint32_t nimp = std::uint32_t(m.imports.size());
  Bytes types, imports, funcs, mem, globals, exports, code, data;
  uleb(types, m.imports.size() + m.functions.size());
  for (const IrImport& i : m.imports) func_type(types, i.params, i.result);
  for (const IrFunction& f : m.functions) func_type(types, f.params, f.result);

  uleb(imports, nimp);
  for (std::uint32_t i = 0; i < nimp; ++i) {
    name(imports, m.imports[i].module);
    name(imports, m.imports[i].field);
    imports.push_back(0x00);
    uleb(imports, i);
  }
  uleb(funcs, m.functions.size());
  for (std::size_t i = 0; i < m.functions.size(); ++i) uleb(funcs, nimp + i);

  mem = {0x01, 0x01};
  uleb(mem, pages);
  uleb(mem, 512);
  globals = {0x01, 0x7f, 0x01, 0x41, 0x00, 0x0b};

  uleb(exports, m.functions.size() + 2);
  name(exports, "memory");
  exports.insert(exports.end(), {0x02, 0x00});
  name(exports, "qx_line");
  exports.insert(exports.end(), {0x03, 0x00});
  for (std::size_t i = 0; i < m.functions.size(); ++i) {
    name(exports, m.functions[i].name);
    exports.push_back(0x00);
    uleb(exports, nimp + i);
  }

  uleb(code, m.functions.size());
  for (const IrFunction& f : m.functions) {
    Bytes body = encode_ir_function(m, f);
    uleb(code, body.size());
    code.insert(code.end(), body.begin(), body.end());
  }

  uleb(data, m.data.size());
  for (const IrData& d : m.data) {
    data.push_back(0x00);
    data.push_back(0x41);
    sleb(data, std::int32_t(d.address));
    data.push_back(0x0b);
    uleb(data, d.bytes.size());
    data.insert(data.end(), d.bytes.begin(), d.bytes.end());
  }

  section(out, 1, types);
  if (nimp) section(out, 2, imports);
  section(out, 3, funcs);
  section(out, 5, mem);
  section(out, 6, globals);
  section(out, 7, exports);
  section(out, 10, code);
  if (!m.data.empty()) section(out, 11, data);
  return out;
}

}  // namespace qx::script
