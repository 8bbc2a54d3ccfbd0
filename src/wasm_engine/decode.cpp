// Binary decoder, validator and translator to the interpreter's instruction form.
//
// Input: the WebAssembly binary format, version 1 (little-endian; magic 00 61 73 6D,
// version 01 00 00 00, then sections of id byte, u32 LEB128 size and payload,
// non-custom sections in increasing order). Everything is validated in one pass;
// function bodies are translated while they are validated, so every branch target
// and stack adjustment is computed once here and never at run time.
//
// Declared counts are checked against the bytes that remain (each item needs at
// least one byte) before anything is reserved, and locals against a fixed limit,
// so hostile counts cannot make the decoder allocate.
#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>

#include "wasm_engine/detail/module_data.hpp"
#include "wasm_engine/detail/regcode.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm_engine {
namespace detail {

namespace {
struct TypeRegistry {
  std::mutex mu;
  std::vector<FuncType*> types;
  std::map<std::pair<std::vector<ValType>, std::vector<ValType>>, uint32_t> ids;
};
TypeRegistry& registry() {
  static TypeRegistry* r = new TypeRegistry;
  return *r;
}
}  // namespace

uint32_t canonical_type_id(const FuncType& t) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto key = std::make_pair(t.params, t.results);
  auto it = r.ids.find(key);
  if (it != r.ids.end()) return it->second;
  uint32_t id = uint32_t(r.types.size());
  r.types.push_back(new FuncType(t));
  r.ids.emplace(std::move(key), id);
  return id;
}

const FuncType& canonical_type(uint32_t id) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return *r.types[id];
}

}  // namespace detail

namespace {

using namespace detail;

constexpr uint32_t kMaxLocals = 50000;  // per function, parameters included
constexpr uint32_t kMaxPages = 65536;   // 4 GiB of 32-bit memory
constexpr uint64_t kMaxTableLimit = 0xFFFFFFFFull;
constexpr uint32_t kMaxBlockDepth = 100000;

struct DecodeError {
  WasmErrorKind kind;
  std::string message;
  size_t offset;
};

[[noreturn]] void fail(WasmErrorKind k, std::string msg, size_t off) {
  throw DecodeError{k, std::move(msg), off};
}

struct Reader {
  const uint8_t* base;
  size_t pos;
  size_t end;

  [[noreturn]] void malformed(const std::string& m) const { fail(WasmErrorKind::Malformed, m, pos); }
  [[noreturn]] void invalid(const std::string& m) const { fail(WasmErrorKind::Invalid, m, pos); }
  bool eof() const { return pos >= end; }
  size_t left() const { return end - pos; }
  uint8_t u8() {
    if (pos >= end) malformed("unexpected end");
    return base[pos++];
  }
  uint64_t uleb(unsigned bits) {
    uint64_t result = 0;
    unsigned shift = 0;
    while (true) {
      if (pos >= end) malformed("unexpected end");
      uint8_t b = base[pos++];
      if (shift + 7 > bits && shift < 64) {
        // last permitted byte: the unused high bits must be zero and no continuation
        unsigned used = bits - shift;
        if (b & 0x80) malformed("integer representation too long");
        if (used < 7 && (b >> used) != 0) malformed("integer too large");
      }
      result |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
      shift += 7;
      if (shift >= bits + 7) malformed("integer representation too long");
    }
    return result;
  }
  int64_t sleb(unsigned bits) {
    int64_t result = 0;
    unsigned shift = 0;
    uint8_t b;
    while (true) {
      if (pos >= end) malformed("unexpected end");
      b = base[pos++];
      if (shift + 7 >= bits) {
        // last permitted byte: remaining bits must be a sign extension
        if (b & 0x80) malformed("integer representation too long");
        unsigned used = bits - shift;     // 1..7 bits carry value
        int8_t sb = int8_t(b << 1) >> 1;  // sign-extend 7 bits
        int8_t top = int8_t(sb) >> (used - 1);
        if (top != 0 && top != -1) malformed("integer too large");
      }
      result |= int64_t(uint64_t(b & 0x7F) << shift);
      shift += 7;
      if (!(b & 0x80)) break;
    }
    if (shift < 64 && (b & 0x40)) result |= int64_t(~uint64_t(0) << shift);
    return result;
  }
  uint32_t u32() { return uint32_t(uleb(32)); }
  uint32_t count(size_t min_bytes_each = 1) {
    uint32_t n = u32();
    if (min_bytes_each && uint64_t(n) * min_bytes_each > left()) malformed("length out of bounds");
    return n;
  }
  std::string name() {
    uint32_t n = u32();
    if (n > left()) malformed("length out of bounds");
    std::string s(reinterpret_cast<const char*>(base + pos), n);
    pos += n;
    if (!valid_utf8(s)) malformed("malformed UTF-8 encoding");
    return s;
  }
  static bool valid_utf8(const std::string& s) {
    size_t i = 0, n = s.size();
    while (i < n) {
      uint8_t c = uint8_t(s[i]);
      if (c < 0x80) {
        i++;
        continue;
      }
      int len;
      uint32_t cp;
      if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
      } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
      } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
      } else {
        return false;
      }
      if (i + len > n) return false;
      for (int k = 1; k < len; k++) {
        uint8_t d = uint8_t(s[i + k]);
        if ((d & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3F);
      }
      if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return false;
      if (cp >= 0xD800 && cp <= 0xDFFF) return false;
      i += len;
    }
    return true;
  }
};

bool is_num_or_ref(uint8_t b) {
  return b == 0x7F || b == 0x7E || b == 0x7D || b == 0x7C || b == 0x70 || b == 0x6F;
}

ValType read_valtype(Reader& r) {
  size_t at = r.pos;
  uint8_t b = r.u8();
  if (b == 0x7B) fail(WasmErrorKind::Unsupported, "SIMD (v128) is not supported", at);
  if (b == 0x63 || b == 0x64 || (b >= 0x69 && b <= 0x6E) || b == 0x71 || b == 0x72 || b == 0x73)
    fail(WasmErrorKind::Unsupported, "GC and typed function reference types are not supported", at);
  if (!is_num_or_ref(b)) fail(WasmErrorKind::Malformed, "malformed value type", at);
  return ValType(b);
}

ValType read_reftype(Reader& r) {
  size_t at = r.pos;
  uint8_t b = r.u8();
  if (b != 0x70 && b != 0x6F) fail(WasmErrorKind::Malformed, "malformed reference type", at);
  return ValType(b);
}

bool is_ref(ValType t) {
  return t == ValType::FuncRef || t == ValType::ExternRef;
}

Limits read_limits(Reader& r, uint64_t bound, bool memory) {
  size_t at = r.pos;
  uint8_t flags = r.u8();
  if (memory && (flags == 2 || flags == 3))
    fail(WasmErrorKind::Unsupported, "shared memories (threads) are not supported", at);
  if (memory && (flags & 4)) fail(WasmErrorKind::Unsupported, "64-bit memories are not supported", at);
  if (flags > 1) fail(WasmErrorKind::Malformed, "integer too large", at);
  Limits l;
  l.min = r.u32();
  if (flags & 1) l.max = r.u32();
  const char* what = memory ? "memory size must be at most 65536 pages (4GiB)" : "table size";
  if (memory) {
    if (l.min > bound || (l.max && *l.max > bound)) fail(WasmErrorKind::Invalid, what, at);
  }
  if (l.max && *l.max < l.min) fail(WasmErrorKind::Invalid, "size minimum must not be greater than maximum", at);
  return l;
}

// Operand type on the validation stack; 0 is "unknown" (polymorphic stack).
using VT = uint8_t;
constexpr VT kUnknown = 0;

struct Ctrl {
  uint8_t kind = 0;  // 0 block, 1 loop, 2 if, 3 else, 4 function
  std::vector<ValType> params, results;
  uint32_t height = 0;  // operand height below the params
  bool unreachable = false;
  size_t loop_pos = 0;                            // loop: target word
  std::pair<size_t, size_t> if_fix{SIZE_MAX, 0};  // if: the branch taken when false (word, instruction)
  std::vector<std::pair<size_t, size_t>> fixups;  // (word holding rel, instruction start)
};

struct FuncCompiler {
  const ModuleData& m;
  const std::set<uint32_t>& refs;
  bool has_data_count;
  Reader& r;
  CompiledFunc& out;
  std::vector<ValType> locals;
  std::vector<VT> stack;
  std::vector<Ctrl> ctrls;
  uint32_t max_operands = 0;
  // fuel runs
  size_t fuel_pos = SIZE_MAX;
  struct RunIns {
    size_t pos;
    uint32_t cost;
  };
  std::vector<RunIns> run_ins;
  size_t last_pos = SIZE_MAX;   // last instruction of the current run, while nothing follows it
  size_t prev_last = SIZE_MAX;  // the instruction before it in the same run

  std::vector<uint64_t>& code() { return out.code; }

  [[noreturn]] void invalid(const std::string& msg) { fail(WasmErrorKind::Invalid, msg, r.pos); }

  // --- emission ---------------------------------------------------------------
  static uint64_t make(uint16_t op, uint32_t imm) { return uint64_t(op) | (uint64_t(imm) << 32); }
  size_t emit(uint16_t op, uint32_t imm = 0) {
    size_t at = code().size();
    code().push_back(make(op, imm));
    run_ins.push_back({at, 1});
    prev_last = last_pos;
    last_pos = at;
    return at;
  }
  size_t emit_free(uint16_t op, uint32_t imm = 0) {
    size_t at = code().size();
    code().push_back(make(op, imm));
    last_pos = prev_last = SIZE_MAX;
    return at;
  }
  void word(uint64_t w) { code().push_back(w); }
  void set_imm(size_t at, uint32_t imm) { code()[at] = (code()[at] & 0xFFFFFFFFull) | (uint64_t(imm) << 32); }
  uint32_t imm_at(size_t at) { return uint32_t(code()[at] >> 32); }
  // The opcode of the previous instruction when it can be folded into the next one.
  int prev_op() { return last_pos == SIZE_MAX ? -1 : int(uint16_t(code()[last_pos])); }
  // Replaces the previous instruction with a folded one covering it and one more.
  void refold(uint16_t op, uint32_t imm) {
    code()[last_pos] = make(op, imm);
    run_ins.back().cost++;
  }
  void close_run() {
    if (fuel_pos == SIZE_MAX) return;
    uint32_t total = 0;
    for (auto& ri : run_ins) total += ri.cost;
    set_imm(fuel_pos, total);
    if (out.refund.size() < code().size()) out.refund.resize(code().size(), 0);
    uint32_t left = total;
    for (auto& ri : run_ins) {
      left -= ri.cost;
      out.refund[ri.pos] = left;
    }
    run_ins.clear();
    fuel_pos = SIZE_MAX;
  }
  // Starts a new straight-line run: every label and every point after a call or a branch.
  void new_run() {
    if (fuel_pos != SIZE_MAX && run_ins.empty() && fuel_pos + 1 == code().size()) return;  // still empty
    close_run();
    fuel_pos = emit_free(kFuel, 0);
  }

  static bool foldable_binop(uint8_t op) {
    return (op >= 0x46 && op <= 0x4F) || (op >= 0x51 && op <= 0x5A) || (op >= 0x6A && op <= 0x6C) ||
           (op >= 0x71 && op <= 0x78) || (op >= 0x7C && op <= 0x7E) || (op >= 0x83 && op <= 0x8A) ||
           (op >= 0xA0 && op <= 0xA3);
  }
  static bool is_i64_binop(uint8_t op) { return (op >= 0x51 && op <= 0x5A) || (op >= 0x7C && op <= 0x8A); }
  static bool is_f64_binop(uint8_t op) { return op >= 0xA0 && op <= 0xA3; }
  static bool is_load(uint8_t op) { return op >= 0x28 && op <= 0x35; }
  uint32_t x_at(size_t at) { return uint32_t(code()[at] >> 16) & 0xFFFF; }
  // A binary operator whose operands come from locals or constants becomes one instruction.
  void emit_binop(uint8_t op) {
    if (foldable_binop(op)) {
      int p = prev_op();
      bool i64 = is_i64_binop(op), f64 = is_f64_binop(op);
      if (p == kLocalGet) return refold(uint16_t(kFoldL + op), imm_at(last_pos));
      if (p == kLocalGet2) {
        uint32_t ab = imm_at(last_pos);
        code()[last_pos] = make(uint16_t(kFoldLL + op), ab >> 16) | (uint64_t(ab & 0xFFFF) << 16);
        run_ins.back().cost++;
        return;
      }
      if (p == kI32Const && !i64 && !f64) return refold(uint16_t(kFoldC + op), imm_at(last_pos));
      if (p == kI64Const && i64) {
        code()[last_pos] = make(uint16_t(kFoldC + op), 0);  // the constant stays in the next word
        run_ins.back().cost++;
        return;
      }
      if ((p == kLocalGetConst && !i64 && !f64) || (p == kLocalGetConst64 && i64)) {
        code()[last_pos] = (code()[last_pos] & ~uint64_t(0xFFFF)) | uint16_t(kFoldLC + op);
        run_ins.back().cost++;
        return;
      }
    }
    emit(op);
  }
  // A load whose address is a local.
  void emit_load(uint8_t op, uint32_t offset) {
    int p = prev_op();
    if (p == kLocalGet) {
      uint32_t x = imm_at(last_pos);
      code()[last_pos] = make(uint16_t(kFoldL + op), offset) | (uint64_t(x) << 16);
      run_ins.back().cost++;
      return;
    }
    if (p == kLocalGet2) {
      uint32_t ab = imm_at(last_pos);
      code()[last_pos] = make(kLocalGet, ab & 0xFFFF);
      run_ins.back().cost = 1;
      emit(uint16_t(kFoldL + op), offset);
      code()[last_pos] |= uint64_t(ab >> 16) << 16;
      run_ins.back().cost = 2;
      return;
    }
    emit(op, offset);
  }
  // br_if / if right after an i32 comparison: one instruction that compares and branches.
  // Returns the position of the branch instruction, whose next word takes the target.
  size_t emit_cmp_branch(bool unless, bool& fused) {
    fused = false;
    int p = prev_op();
    uint16_t base = unless ? kBrUnlessCmp : kBrIfCmp;
    int form = -1, cmp = -1;
    if (p == 0x45 || (p >= 0x46 && p <= 0x4F))
      form = kFormS, cmp = p;
    else if (p >= kFoldL + 0x46 && p <= kFoldL + 0x4F)
      form = kFormL, cmp = p - kFoldL;
    else if (p >= kFoldC + 0x46 && p <= kFoldC + 0x4F)
      form = kFormC, cmp = p - kFoldC;
    else if (p >= kFoldLL + 0x46 && p <= kFoldLL + 0x4F)
      form = kFormLL, cmp = p - kFoldLL;
    else if (p >= kFoldLC + 0x46 && p <= kFoldLC + 0x4F)
      form = kFormLC, cmp = p - kFoldLC;
    if (form < 0) return SIZE_MAX;
    if ((form == kFormL || form == kFormC) && prev_last != SIZE_MAX && prev_last + 1 == last_pos &&
        uint16_t(code()[prev_last]) == kLocalTee && run_ins.size() >= 2) {
      // local.tee x; (local.get y | i32.const c); compare; branch
      uint32_t x = imm_at(prev_last);
      uint32_t operand = imm_at(last_pos);
      size_t at = prev_last;
      code().pop_back();
      code()[at] = make(uint16_t(base + (form == kFormL ? kFormTL : kFormTC) * 16 + (cmp - 0x45)), operand) |
                   (uint64_t(x) << 16);
      uint32_t cost = run_ins.back().cost;
      run_ins.pop_back();
      run_ins.back().cost += cost + 1;
      word(0);
      last_pos = prev_last = SIZE_MAX;
      fused = true;
      return at;
    }
    size_t at = last_pos;
    code()[at] = (code()[at] & ~uint64_t(0xFFFF)) | uint16_t(base + form * 16 + (cmp - 0x45));
    run_ins.back().cost++;
    word(0);
    last_pos = prev_last = SIZE_MAX;
    fused = true;
    return at;
  }

  void patch_to_here(const std::pair<size_t, size_t>& f) { patch_to(f, code().size()); }
  void patch_to(const std::pair<size_t, size_t>& f, size_t target) {
    // every branch lands on the kFuel word of a run: the branch pays for that run
    if (target >= code().size() || uint16_t(code()[target]) != kFuel) invalid("internal: branch target");
    int64_t rel = int64_t(target) - int64_t(f.second);
    if (f.first == f.second)
      set_imm(f.first, uint32_t(int32_t(rel)));
    else
      code()[f.first] = uint64_t(rel);
  }

  // --- operand stack ----------------------------------------------------------
  uint32_t height() const { return uint32_t(stack.size()); }
  void push(VT t) {
    stack.push_back(t);
    if (stack.size() > max_operands) max_operands = uint32_t(stack.size());
  }
  void push(ValType t) { push(VT(t)); }
  VT pop() {
    Ctrl& c = ctrls.back();
    if (stack.size() == c.height) {
      if (c.unreachable) return kUnknown;
      invalid("type mismatch");
    }
    VT t = stack.back();
    stack.pop_back();
    return t;
  }
  VT pop(ValType expect) {
    VT t = pop();
    if (t != kUnknown && t != VT(expect)) invalid("type mismatch");
    return t;
  }
  void pop_list(const std::vector<ValType>& ts) {
    for (size_t i = ts.size(); i-- > 0;) pop(ts[i]);
  }
  void push_list(const std::vector<ValType>& ts) {
    for (auto t : ts) push(t);
  }
  const std::vector<ValType>& label_types(const Ctrl& c) const { return c.kind == 1 ? c.params : c.results; }
  void set_unreachable() {
    Ctrl& c = ctrls.back();
    stack.resize(c.height);
    c.unreachable = true;
  }

  // --- helpers -------------------------------------------------------------------
  uint32_t local_index() {
    uint32_t i = r.u32();
    if (i >= locals.size()) invalid("unknown local");
    return i;
  }
  uint32_t global_index() {
    uint32_t i = r.u32();
    if (i >= m.globals.size()) invalid("unknown global");
    return i;
  }
  uint32_t table_index() {
    uint32_t i = r.u32();
    if (i >= m.tables.size()) invalid("unknown table");
    return i;
  }
  void need_memory() {
    if (m.memories.empty()) invalid("unknown memory 0");
  }
  void read_block_type(std::vector<ValType>& params, std::vector<ValType>& results) {
    if (r.pos >= r.end) r.malformed("unexpected end");
    uint8_t b = r.base[r.pos];
    if (b == 0x40) {
      r.pos++;
      return;
    }
    if (is_num_or_ref(b)) {
      r.pos++;
      results.push_back(ValType(b));
      return;
    }
    if (b == 0x7B) fail(WasmErrorKind::Unsupported, "SIMD (v128) is not supported", r.pos);
    int64_t idx = r.sleb(33);
    if (idx < 0) r.malformed("malformed value type");
    if (uint64_t(idx) >= m.types.size()) invalid("unknown type");
    params = m.types[idx].params;
    results = m.types[idx].results;
  }
  Ctrl& label(uint32_t depth) {
    if (depth >= ctrls.size()) invalid("unknown label");
    return ctrls[ctrls.size() - 1 - depth];
  }
  // Emits a branch to the label at depth; op_plain / op_adj choose the form.
  void emit_branch(uint32_t depth, uint16_t op_plain, uint16_t op_adj) {
    Ctrl& c = label(depth);
    uint32_t arity = uint32_t(label_types(c).size());
    uint32_t cur = height();
    // after an unconditional branch the stack is polymorphic and the code is dead:
    // any form will do, the heights just must not underflow.
    bool plain = cur < arity || cur - arity == c.height;
    size_t at;
    if (c.kind == 4) {
      // The function label: br is a return; br_if skips a return when its condition is false.
      uint32_t n = uint32_t(ctrls.front().results.size());
      if (op_plain == kBr) {
        emit(kReturn, n);
        return;
      }
      bool fused;
      std::pair<size_t, size_t> fix;
      at = emit_cmp_branch(true, fused);
      if (fused) {
        fix = {at + 1, at};
      } else {
        at = emit(kBrUnless);
        fix = {at, at};
      }
      emit_free(kEndReturn, n);
      new_run();
      patch_to(fix, fuel_pos);
      return;
    }
    if (plain && op_plain == kBrIf) {
      bool fused;
      at = emit_cmp_branch(false, fused);
      if (fused) {
        if (c.kind == 1)
          code()[at + 1] = uint64_t(int64_t(c.loop_pos) - int64_t(at));
        else
          c.fixups.push_back({at + 1, at});
        return;
      }
    }
    if (plain) {
      at = emit(op_plain);
    } else {
      at = emit(op_adj);
      word((uint64_t(locals.size() + c.height) << 32) | arity);
    }
    if (c.kind == 1) {
      set_imm(at, uint32_t(int32_t(int64_t(c.loop_pos) - int64_t(at))));
    } else {
      c.fixups.push_back({at, at});
    }
  }

  void mem_arg(uint32_t max_align, uint32_t& offset) {
    need_memory();
    size_t at = r.pos;
    uint32_t align = r.u32();
    if (align & 0x40) fail(WasmErrorKind::Unsupported, "multiple memories are not supported", at);
    offset = r.u32();
    if (align > max_align) invalid("alignment must not be larger than natural");
  }

  void compile(uint32_t func_index) {
    const FuncType& ft = m.types[m.func_types[func_index]];
    out.type_index = m.func_types[func_index];
    out.index = func_index - m.num_imported_funcs;
    out.num_params = uint32_t(ft.params.size());
    out.num_results = uint32_t(ft.results.size());
    locals = ft.params;
    uint32_t groups = r.count(2);
    uint64_t total = locals.size();
    size_t save = r.pos;
    for (uint32_t g = 0; g < groups; g++) {
      uint32_t n = r.u32();
      read_valtype(r);
      total += n;
      if (total > kMaxLocals) fail(WasmErrorKind::Malformed, "too many locals", r.pos);
    }
    r.pos = save;
    for (uint32_t g = 0; g < groups; g++) {
      uint32_t n = r.u32();
      ValType t = read_valtype(r);
      locals.insert(locals.end(), n, t);
    }
    out.num_locals = uint32_t(locals.size());
    Ctrl fc;
    fc.kind = 4;
    fc.results = ft.results;
    fc.height = 0;
    ctrls.push_back(std::move(fc));
    new_run();
    body();
    if (r.pos != r.end) r.malformed("section size mismatch");
    close_run();
    out.refund.resize(code().size(), 0);
    out.max_height = out.num_locals + max_operands + 1;
    code().shrink_to_fit();
  }

  void end_block() {
    Ctrl c = std::move(ctrls.back());
    pop_list(c.results);
    if (height() != c.height) invalid("type mismatch");
    ctrls.pop_back();
    if (c.kind == 4) {
      emit_free(kEndReturn, uint32_t(c.results.size()));
      return;
    }
    if (c.kind == 2) {
      // if without else: the false path runs the (empty) else; params must equal results
      if (c.params != c.results) invalid("type mismatch");
    }
    new_run();
    if (c.if_fix.first != SIZE_MAX) patch_to(c.if_fix, fuel_pos);
    for (auto& f : c.fixups) patch_to(f, fuel_pos);
    push_list(c.results);
  }

  void body();
};

void FuncCompiler::body() {
  while (true) {
    if (r.pos >= r.end) r.malformed("unexpected end of section or function");
    size_t op_at = r.pos;
    uint8_t op = r.u8();
    switch (op) {
      case 0x00:
        emit(kUnreachable);
        set_unreachable();
        new_run();
        break;
      case 0x01:
        break;
      case 0x02:
      case 0x03: {
        if (ctrls.size() > kMaxBlockDepth) invalid("blocks nest too deeply");
        Ctrl c;
        c.kind = op == 0x02 ? 0 : 1;
        read_block_type(c.params, c.results);
        pop_list(c.params);
        c.height = height();
        push_list(c.params);
        if (op == 0x03) {
          new_run();
          c.loop_pos = fuel_pos;
        }
        ctrls.push_back(std::move(c));
        break;
      }
      case 0x04: {
        if (ctrls.size() > kMaxBlockDepth) invalid("blocks nest too deeply");
        Ctrl c;
        c.kind = 2;
        read_block_type(c.params, c.results);
        pop(ValType::I32);
        pop_list(c.params);
        c.height = height();
        push_list(c.params);
        bool fused;
        size_t at = emit_cmp_branch(true, fused);
        if (fused) {
          c.if_fix = {at + 1, at};
        } else {
          at = emit(kBrUnless);
          c.if_fix = {at, at};
        }
        new_run();
        ctrls.push_back(std::move(c));
        break;
      }
      case 0x05: {
        Ctrl& c = ctrls.back();
        if (c.kind != 2) invalid("else without if");
        pop_list(c.results);
        if (height() != c.height) invalid("type mismatch");
        size_t j = emit_free(kJmp);
        c.fixups.push_back({j, j});
        c.kind = 3;
        new_run();
        patch_to(c.if_fix, fuel_pos);
        c.if_fix = {SIZE_MAX, 0};
        c.unreachable = false;
        stack.resize(c.height);
        push_list(c.params);
        break;
      }
      case 0x0B:
        end_block();
        if (ctrls.empty()) return;
        break;
      case 0x0C: {
        uint32_t d = r.u32();
        Ctrl& c = label(d);
        pop_list(label_types(c));
        push_list(label_types(c));
        emit_branch(d, kBr, kBrAdj);
        set_unreachable();
        new_run();
        break;
      }
      case 0x0D: {
        uint32_t d = r.u32();
        pop(ValType::I32);
        Ctrl& c = label(d);
        auto ts = label_types(c);
        pop_list(ts);
        push_list(ts);
        emit_branch(d, kBrIf, kBrIfAdj);
        new_run();
        break;
      }
      case 0x0E: {
        uint32_t n = r.count(1);
        std::vector<uint32_t> depths(n + 1);
        for (uint32_t i = 0; i <= n; i++) depths[i] = r.u32();
        pop(ValType::I32);
        uint32_t arity = uint32_t(label_types(label(depths[n])).size());
        for (uint32_t i = 0; i <= n; i++) {
          auto& ts = label_types(label(depths[i]));
          if (ts.size() != arity) invalid("type mismatch");
          // each target must accept the operands without consuming them
          std::vector<VT> saved = stack;
          pop_list(ts);
          stack = std::move(saved);
        }
        pop_list(label_types(label(depths[n])));
        uint32_t cur = height() + arity;
        size_t at = emit(kBrTable, n);
        std::vector<size_t> to_return;
        for (uint32_t i = 0; i <= n; i++) {
          Ctrl& c = label(depths[i]);
          size_t slot = code().size();
          word(0);
          uint64_t dest = locals.size() + c.height;
          word((dest << 32) | arity);
          if (c.kind == 1)
            code()[slot] = uint64_t(int64_t(c.loop_pos) - int64_t(at));
          else if (c.kind == 4)
            to_return.push_back(slot);
          else
            c.fixups.push_back({slot, at});
        }
        if (!to_return.empty()) {
          new_run();
          for (size_t slot : to_return) patch_to({slot, at}, fuel_pos);
          emit_free(kEndReturn, arity);
        }
        (void)cur;
        set_unreachable();
        new_run();
        break;
      }
      case 0x0F: {
        auto& res = ctrls.front().results;
        pop_list(res);
        emit(kReturn, uint32_t(res.size()));
        set_unreachable();
        new_run();
        break;
      }
      case 0x10: {
        uint32_t f = r.u32();
        if (f >= m.func_types.size()) invalid("unknown function");
        const FuncType& t = m.types[m.func_types[f]];
        pop_list(t.params);
        push_list(t.results);
        if (f >= m.num_imported_funcs)
          emit(kCallLocal, f - m.num_imported_funcs);
        else
          emit(kCall, f);
        new_run();
        break;
      }
      case 0x11: {
        uint32_t ti = r.u32();
        uint32_t tab = r.u32();
        if (tab >= m.tables.size()) invalid("unknown table");
        if (ti >= m.types.size()) invalid("unknown type");
        if (m.tables[tab].elem != ValType::FuncRef) invalid("type mismatch");
        pop(ValType::I32);
        const FuncType& t = m.types[ti];
        pop_list(t.params);
        push_list(t.results);
        emit(kCallIndirect, m.type_ids[ti]);
        word(tab);
        new_run();
        break;
      }
      case 0x12:
      case 0x13:
        fail(WasmErrorKind::Unsupported, "tail calls are not supported", op_at);
      case 0x06:
      case 0x07:
      case 0x08:
      case 0x09:
      case 0x18:
      case 0x19:
        fail(WasmErrorKind::Unsupported, "exception handling is not supported", op_at);
      case 0x1A:
        pop();
        emit(kDrop);
        break;
      case 0x1B: {
        pop(ValType::I32);
        VT a = pop();
        VT b = pop();
        auto numeric = [](VT t) { return t == kUnknown || !is_ref(ValType(t)); };
        if (!numeric(a) || !numeric(b)) invalid("type mismatch");
        if (a != kUnknown && b != kUnknown && a != b) invalid("type mismatch");
        push(a == kUnknown ? b : a);
        emit(kSelect);
        break;
      }
      case 0x1C: {
        uint32_t n = r.u32();
        if (n != 1) invalid("invalid result arity");
        ValType t = read_valtype(r);
        pop(ValType::I32);
        pop(t);
        pop(t);
        push(t);
        emit(kSelect);
        break;
      }
      case 0x20: {
        uint32_t i = local_index();
        push(locals[i]);
        if (prev_op() == kLocalGet && imm_at(last_pos) < 0x10000 && i < 0x10000)
          refold(kLocalGet2, imm_at(last_pos) | (i << 16));
        else
          emit(kLocalGet, i);
        break;
      }
      case 0x21: {
        uint32_t i = local_index();
        pop(locals[i]);
        if (int p = prev_op(); p >= 0 && p < 0x100 && foldable_binop(uint8_t(p)))
          refold(uint16_t(kFoldSet + p), i);
        else
          emit(kLocalSet, i);
        break;
      }
      case 0x22: {
        uint32_t i = local_index();
        pop(locals[i]);
        push(locals[i]);
        emit(kLocalTee, i);
        break;
      }
      case 0x23: {
        uint32_t i = global_index();
        push(m.globals[i].type);
        emit(kGlobalGet, i);
        break;
      }
      case 0x24: {
        uint32_t i = global_index();
        if (!m.globals[i].mut) invalid("global is immutable");
        pop(m.globals[i].type);
        emit(kGlobalSet, i);
        break;
      }
      case 0x25: {
        uint32_t t = table_index();
        pop(ValType::I32);
        push(m.tables[t].elem);
        emit(kTableGet, t);
        break;
      }
      case 0x26: {
        uint32_t t = table_index();
        pop(m.tables[t].elem);
        pop(ValType::I32);
        emit(kTableSet, t);
        break;
      }
      case 0x28 ... 0x35: {
        static const uint8_t align[] = {2, 3, 2, 3, 0, 0, 1, 1, 0, 0, 1, 1, 2, 2};
        static const ValType type[] = {ValType::I32, ValType::I64, ValType::F32, ValType::F64, ValType::I32,
                                       ValType::I32, ValType::I32, ValType::I32, ValType::I64, ValType::I64,
                                       ValType::I64, ValType::I64, ValType::I64, ValType::I64};
        uint32_t off;
        mem_arg(align[op - 0x28], off);
        pop(ValType::I32);
        push(type[op - 0x28]);
        emit_load(op, off);
        break;
      }
      case 0x36 ... 0x3E: {
        static const uint8_t align[] = {2, 3, 2, 3, 0, 1, 0, 1, 2};
        static const ValType type[] = {ValType::I32, ValType::I64, ValType::F32, ValType::F64, ValType::I32,
                                       ValType::I32, ValType::I64, ValType::I64, ValType::I64};
        uint32_t off;
        mem_arg(align[op - 0x36], off);
        pop(type[op - 0x36]);
        pop(ValType::I32);
        emit(op, off);
        break;
      }
      case 0x3F:
      case 0x40: {
        size_t at = r.pos;
        uint8_t z = r.u8();
        if (z != 0)
          fail(z == 1 ? WasmErrorKind::Unsupported : WasmErrorKind::Malformed,
               z == 1 ? "multiple memories are not supported" : "zero byte expected", at);
        need_memory();
        if (op == 0x40) pop(ValType::I32);
        push(ValType::I32);
        emit(op);
        break;
      }
      case 0x41:
        push(ValType::I32);
        {
          uint32_t c = uint32_t(int32_t(r.sleb(32)));
          if (prev_op() == kLocalGet) {
            code()[last_pos] = make(kLocalGetConst, c) | (uint64_t(imm_at(last_pos)) << 16);
            run_ins.back().cost++;
          } else {
            emit(kI32Const, c);
          }
        }
        break;
      case 0x42: {
        int64_t v = r.sleb(64);
        push(ValType::I64);
        if (prev_op() == kLocalGet) {
          code()[last_pos] = make(kLocalGetConst64, 0) | (uint64_t(imm_at(last_pos)) << 16);
          run_ins.back().cost++;
        } else {
          emit(kI64Const);
        }
        word(uint64_t(v));
        break;
      }
      case 0x43: {
        if (r.left() < 4) r.malformed("unexpected end");
        uint32_t b;
        memcpy(&b, r.base + r.pos, 4);
        r.pos += 4;
        push(ValType::F32);
        emit(kF32Const, b);
        break;
      }
      case 0x44: {
        if (r.left() < 8) r.malformed("unexpected end");
        uint64_t b;
        memcpy(&b, r.base + r.pos, 8);
        r.pos += 8;
        push(ValType::F64);
        emit(kF64Const);
        word(b);
        break;
      }
      case 0x45:
      case 0x50:
        pop(op == 0x45 ? ValType::I32 : ValType::I64);
        push(ValType::I32);
        emit(op);
        break;
      case 0x46 ... 0x4F:
        pop(ValType::I32), pop(ValType::I32), push(ValType::I32), emit_binop(op);
        break;
      case 0x51 ... 0x5A:
        pop(ValType::I64), pop(ValType::I64), push(ValType::I32), emit_binop(op);
        break;
      case 0x5B ... 0x60:
        pop(ValType::F32), pop(ValType::F32), push(ValType::I32), emit(op);
        break;
      case 0x61 ... 0x66:
        pop(ValType::F64), pop(ValType::F64), push(ValType::I32), emit(op);
        break;
      case 0x67 ... 0x69:
        pop(ValType::I32), push(ValType::I32), emit(op);
        break;
      case 0x6A ... 0x78:
        pop(ValType::I32), pop(ValType::I32), push(ValType::I32), emit_binop(op);
        break;
      case 0x79 ... 0x7B:
        pop(ValType::I64), push(ValType::I64), emit(op);
        break;
      case 0x7C ... 0x8A:
        pop(ValType::I64), pop(ValType::I64), push(ValType::I64), emit_binop(op);
        break;
      case 0x8B ... 0x91:
        pop(ValType::F32), push(ValType::F32), emit(op);
        break;
      case 0x92 ... 0x98:
        pop(ValType::F32), pop(ValType::F32), push(ValType::F32), emit(op);
        break;
      case 0x99 ... 0x9F:
        pop(ValType::F64), push(ValType::F64), emit(op);
        break;
      case 0xA0 ... 0xA6:
        pop(ValType::F64), pop(ValType::F64), push(ValType::F64), emit_binop(op);
        break;
      case 0xA7 ... 0xBF: {
        // conversions: (from, to)
        static const ValType from[] = {ValType::I64, ValType::F32, ValType::F32, ValType::F64, ValType::F64,  // a7-ab
                                       ValType::I32, ValType::I32, ValType::F32, ValType::F32, ValType::F64,
                                       ValType::F64,                                                          // ac-b1
                                       ValType::I32, ValType::I32, ValType::I64, ValType::I64, ValType::F64,  // b2-b6
                                       ValType::I32, ValType::I32, ValType::I64, ValType::I64, ValType::F32,  // b7-bb
                                       ValType::F32, ValType::F64, ValType::I32, ValType::I64};               // bc-bf
        static const ValType to[] = {ValType::I32, ValType::I32, ValType::I32, ValType::I32, ValType::I32,
                                     ValType::I64, ValType::I64, ValType::I64, ValType::I64, ValType::I64,
                                     ValType::I64, ValType::F32, ValType::F32, ValType::F32, ValType::F32,
                                     ValType::F32, ValType::F64, ValType::F64, ValType::F64, ValType::F64,
                                     ValType::F64, ValType::I32, ValType::I64, ValType::F32, ValType::F64};
        pop(from[op - 0xA7]);
        push(to[op - 0xA7]);
        emit(op);
        break;
      }
      case 0xC0:
      case 0xC1:
        pop(ValType::I32), push(ValType::I32), emit(op);
        break;
      case 0xC2 ... 0xC4:
        pop(ValType::I64), push(ValType::I64), emit(op);
        break;
      case 0xD0: {
        ValType t = read_reftype(r);
        push(t);
        emit(kRefNull);
        break;
      }
      case 0xD1: {
        VT t = pop();
        if (t != kUnknown && !is_ref(ValType(t))) invalid("type mismatch");
        push(ValType::I32);
        emit(kRefIsNull);
        break;
      }
      case 0xD2: {
        uint32_t f = r.u32();
        if (f >= m.func_types.size()) invalid("unknown function");
        if (!refs.count(f)) invalid("undeclared function reference");
        push(ValType::FuncRef);
        emit(kRefFunc, f);
        break;
      }
      case 0xFC: {
        size_t sub_at = r.pos;
        uint32_t sub = r.u32();
        switch (sub) {
          case 0 ... 7: {
            ValType from = (sub & 2) ? ValType::F64 : ValType::F32;
            ValType to = (sub & 4) ? ValType::I64 : ValType::I32;
            pop(from);
            push(to);
            emit(uint16_t(0xE0 + sub));
            break;
          }
          case 8: {
            uint32_t d = r.u32();
            size_t at = r.pos;
            uint8_t z = r.u8();
            if (z != 0) fail(WasmErrorKind::Malformed, "zero byte expected", at);
            need_memory();
            if (!has_data_count) fail(WasmErrorKind::Malformed, "data count section required", at);
            if (d >= m.datas.size()) invalid("unknown data segment");
            pop(ValType::I32), pop(ValType::I32), pop(ValType::I32);
            emit(kMemoryInit, d);
            break;
          }
          case 9: {
            uint32_t d = r.u32();
            if (!has_data_count) fail(WasmErrorKind::Malformed, "data count section required", r.pos);
            if (d >= m.datas.size()) invalid("unknown data segment");
            emit(kDataDrop, d);
            break;
          }
          case 10: {
            size_t at = r.pos;
            uint8_t a = r.u8(), b = r.u8();
            if (a != 0 || b != 0) fail(WasmErrorKind::Malformed, "zero byte expected", at);
            need_memory();
            pop(ValType::I32), pop(ValType::I32), pop(ValType::I32);
            emit(kMemoryCopy);
            break;
          }
          case 11: {
            size_t at = r.pos;
            if (r.u8() != 0) fail(WasmErrorKind::Malformed, "zero byte expected", at);
            need_memory();
            pop(ValType::I32), pop(ValType::I32), pop(ValType::I32);
            emit(kMemoryFill);
            break;
          }
          case 12: {
            uint32_t e = r.u32();
            uint32_t t = table_index();
            if (e >= m.elems.size()) invalid("unknown elem segment");
            if (m.elems[e].type != m.tables[t].elem) invalid("type mismatch");
            pop(ValType::I32), pop(ValType::I32), pop(ValType::I32);
            emit(kTableInit, e);
            word(t);
            break;
          }
          case 13: {
            uint32_t e = r.u32();
            if (e >= m.elems.size()) invalid("unknown elem segment");
            emit(kElemDrop, e);
            break;
          }
          case 14: {
            uint32_t d = table_index();
            uint32_t s = table_index();
            if (m.tables[d].elem != m.tables[s].elem) invalid("type mismatch");
            pop(ValType::I32), pop(ValType::I32), pop(ValType::I32);
            emit(kTableCopy, d);
            word(s);
            break;
          }
          case 15: {
            uint32_t t = table_index();
            pop(ValType::I32);
            pop(m.tables[t].elem);
            push(ValType::I32);
            emit(kTableGrow, t);
            break;
          }
          case 16: {
            uint32_t t = table_index();
            push(ValType::I32);
            emit(kTableSize, t);
            break;
          }
          case 17: {
            uint32_t t = table_index();
            pop(ValType::I32);
            pop(m.tables[t].elem);
            pop(ValType::I32);
            emit(kTableFill, t);
            break;
          }
          default:
            fail(WasmErrorKind::Malformed, "illegal opcode 0xfc " + std::to_string(sub), sub_at);
        }
        break;
      }
      case 0xFD:
        fail(WasmErrorKind::Unsupported, "SIMD instructions are not supported", op_at);
      case 0xFE:
        fail(WasmErrorKind::Unsupported, "threads (atomic instructions) are not supported", op_at);
      case 0xFB:
        fail(WasmErrorKind::Unsupported, "GC instructions are not supported", op_at);
      default: {
        char buf[48];
        snprintf(buf, sizeof buf, "illegal opcode 0x%02x", op);
        fail(WasmErrorKind::Malformed, buf, op_at);
      }
    }
  }
}

// --- module sections -----------------------------------------------------------

ConstExpr read_const_expr(Reader& r, const ModuleData& m, ValType want, size_t visible_globals,
                          std::set<uint32_t>* refs) {
  ConstExpr e;
  size_t at = r.pos;
  uint8_t op = r.u8();
  switch (op) {
    case 0x41:
      e.type = ValType::I32;
      e.bits = uint32_t(int32_t(r.sleb(32)));
      break;
    case 0x42:
      e.type = ValType::I64;
      e.bits = uint64_t(r.sleb(64));
      break;
    case 0x43: {
      if (r.left() < 4) r.malformed("unexpected end");
      uint32_t b;
      memcpy(&b, r.base + r.pos, 4);
      r.pos += 4;
      e.type = ValType::F32;
      e.bits = b;
      break;
    }
    case 0x44:
      if (r.left() < 8) r.malformed("unexpected end");
      memcpy(&e.bits, r.base + r.pos, 8);
      r.pos += 8;
      e.type = ValType::F64;
      break;
    case 0xD0:
      e.type = read_reftype(r);
      e.bits = 0;
      break;
    case 0xD2:
      e.kind = ConstExpr::RefFunc;
      e.index = r.u32();
      if (e.index >= m.func_types.size()) fail(WasmErrorKind::Invalid, "unknown function", at);
      e.type = ValType::FuncRef;
      if (refs) refs->insert(e.index);
      break;
    case 0x23:
      e.kind = ConstExpr::GlobalGet;
      e.index = r.u32();
      if (e.index >= visible_globals) fail(WasmErrorKind::Invalid, "unknown global", at);
      if (m.globals[e.index].mut) fail(WasmErrorKind::Invalid, "constant expression required", at);
      e.type = m.globals[e.index].type;
      break;
    case 0x0B:
      fail(WasmErrorKind::Invalid, "type mismatch", at);
    default:
      if (op == 0xFD) fail(WasmErrorKind::Unsupported, "SIMD instructions are not supported", at);
      fail(WasmErrorKind::Invalid, "constant expression required", at);
  }
  size_t end_at = r.pos;
  uint8_t end = r.u8();
  if (end != 0x0B) {
    if (end == 0x41 || end == 0x42 || end == 0x23 || end == 0x6A || end == 0x1A || end == 0x01 || end == 0x7C)
      fail(WasmErrorKind::Invalid, "type mismatch", end_at);
    fail(WasmErrorKind::Invalid, "constant expression required", end_at);
  }
  if (e.type != want) fail(WasmErrorKind::Invalid, "type mismatch", at);
  return e;
}

void decode_module(std::span<const uint8_t> bytes, ModuleData& m) {
  Reader r{bytes.data(), 0, bytes.size()};
  if (bytes.size() < 4 || memcmp(bytes.data(), "\0asm", 4) != 0)
    fail(WasmErrorKind::Malformed, "magic header not detected", 0);
  if (bytes.size() < 8) fail(WasmErrorKind::Malformed, "unexpected end", 4);
  uint32_t version;
  memcpy(&version, bytes.data() + 4, 4);
  if (version != 1) fail(WasmErrorKind::Malformed, "unknown binary version", 4);
  r.pos = 8;

  // order of the non-custom sections: type 1, import 2, function 3, table 4, memory 5,
  // global 6, export 7, start 8, elem 9, datacount 12, code 10, data 11
  static const int kOrder[13] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10};
  int last_order = 0;
  std::optional<uint32_t> data_count;
  std::vector<uint32_t> defined_func_types;
  bool seen_code = false;
  std::set<uint32_t> refs;
  std::set<std::string> export_names;
  uint32_t num_code = 0;

  while (!r.eof()) {
    size_t id_at = r.pos;
    uint8_t id = r.u8();
    uint32_t size = r.u32();
    if (size > r.left()) r.malformed("length out of bounds");
    Reader s{r.base, r.pos, r.pos + size};
    r.pos += size;
    if (id == 0) {
      s.name();
      continue;
    }
    if (id > 12) fail(WasmErrorKind::Malformed, "malformed section id", id_at);
    if (id == 13) fail(WasmErrorKind::Unsupported, "exception handling is not supported", id_at);
    int order = kOrder[id];
    if (order <= last_order) fail(WasmErrorKind::Malformed, "unexpected content after last section", id_at);
    last_order = order;
    switch (id) {
      case 1: {
        uint32_t n = s.count(3);
        m.types.reserve(n);
        for (uint32_t i = 0; i < n; i++) {
          size_t at = s.pos;
          uint8_t form = s.u8();
          if (form != 0x60) {
            if (form == 0x5E || form == 0x5F || form == 0x4E || form == 0x4F || form == 0x50)
              fail(WasmErrorKind::Unsupported, "GC types are not supported", at);
            fail(WasmErrorKind::Malformed, "integer representation too long", at);
          }
          FuncType t;
          uint32_t np = s.count(1);
          for (uint32_t k = 0; k < np; k++) t.params.push_back(read_valtype(s));
          uint32_t nr = s.count(1);
          for (uint32_t k = 0; k < nr; k++) t.results.push_back(read_valtype(s));
          m.types.push_back(std::move(t));
          m.type_ids.push_back(canonical_type_id(m.types.back()));
        }
        break;
      }
      case 2: {
        uint32_t n = s.count(3);
        for (uint32_t i = 0; i < n; i++) {
          ExternDesc d;
          d.module = s.name();
          d.name = s.name();
          size_t at = s.pos;
          uint8_t kind = s.u8();
          switch (kind) {
            case 0: {
              uint32_t ti = s.u32();
              if (ti >= m.types.size()) fail(WasmErrorKind::Invalid, "unknown type", at);
              d.kind = ExternKind::Func;
              d.func = m.types[ti];
              d.index = uint32_t(m.func_types.size());
              m.func_types.push_back(ti);
              m.num_imported_funcs++;
              break;
            }
            case 1: {
              d.kind = ExternKind::Table;
              d.table.elem = read_reftype(s);
              d.table.limits = read_limits(s, kMaxTableLimit, false);
              d.index = uint32_t(m.tables.size());
              m.tables.push_back(d.table);
              m.num_imported_tables++;
              break;
            }
            case 2: {
              d.kind = ExternKind::Memory;
              d.memory = read_limits(s, kMaxPages, true);
              d.index = uint32_t(m.memories.size());
              m.memories.push_back(d.memory);
              m.num_imported_memories++;
              if (m.memories.size() > 1) fail(WasmErrorKind::Unsupported, "multiple memories are not supported", at);
              break;
            }
            case 3: {
              d.kind = ExternKind::Global;
              d.global.type = read_valtype(s);
              size_t mat = s.pos;
              uint8_t mut = s.u8();
              if (mut > 1) fail(WasmErrorKind::Malformed, "malformed mutability", mat);
              d.global.mut = mut;
              d.index = uint32_t(m.globals.size());
              m.globals.push_back(d.global);
              m.num_imported_globals++;
              break;
            }
            case 4:
              fail(WasmErrorKind::Unsupported, "exception handling (tags) is not supported", at);
            default:
              fail(WasmErrorKind::Malformed, "malformed import kind", at);
          }
          m.imports.push_back(std::move(d));
        }
        break;
      }
      case 3: {
        uint32_t n = s.count(1);
        for (uint32_t i = 0; i < n; i++) {
          size_t at = s.pos;
          uint32_t ti = s.u32();
          if (ti >= m.types.size()) fail(WasmErrorKind::Invalid, "unknown type", at);
          m.func_types.push_back(ti);
          defined_func_types.push_back(ti);
        }
        break;
      }
      case 4: {
        uint32_t n = s.count(3);
        for (uint32_t i = 0; i < n; i++) {
          TableType t;
          t.elem = read_reftype(s);
          t.limits = read_limits(s, kMaxTableLimit, false);
          m.tables.push_back(t);
        }
        break;
      }
      case 5: {
        uint32_t n = s.count(2);
        for (uint32_t i = 0; i < n; i++) {
          size_t at = s.pos;
          m.memories.push_back(read_limits(s, kMaxPages, true));
          if (m.memories.size() > 1) fail(WasmErrorKind::Unsupported, "multiple memories are not supported", at);
        }
        break;
      }
      case 6: {
        uint32_t n = s.count(3);
        size_t visible = m.num_imported_globals;
        for (uint32_t i = 0; i < n; i++) {
          GlobalType g;
          g.type = read_valtype(s);
          size_t mat = s.pos;
          uint8_t mut = s.u8();
          if (mut > 1) fail(WasmErrorKind::Malformed, "malformed mutability", mat);
          g.mut = mut;
          ConstExpr e = read_const_expr(s, m, g.type, visible, &refs);
          m.globals.push_back(g);
          m.global_inits.push_back(e);
        }
        break;
      }
      case 7: {
        uint32_t n = s.count(3);
        for (uint32_t i = 0; i < n; i++) {
          ExternDesc d;
          d.name = s.name();
          size_t at = s.pos;
          uint8_t kind = s.u8();
          d.index = s.u32();
          switch (kind) {
            case 0:
              if (d.index >= m.func_types.size()) fail(WasmErrorKind::Invalid, "unknown function", at);
              d.kind = ExternKind::Func;
              d.func = m.types[m.func_types[d.index]];
              refs.insert(d.index);
              break;
            case 1:
              if (d.index >= m.tables.size()) fail(WasmErrorKind::Invalid, "unknown table", at);
              d.kind = ExternKind::Table;
              d.table = m.tables[d.index];
              break;
            case 2:
              if (d.index >= m.memories.size()) fail(WasmErrorKind::Invalid, "unknown memory", at);
              d.kind = ExternKind::Memory;
              d.memory = m.memories[d.index];
              break;
            case 3:
              if (d.index >= m.globals.size()) fail(WasmErrorKind::Invalid, "unknown global", at);
              d.kind = ExternKind::Global;
              d.global = m.globals[d.index];
              break;
            default:
              fail(WasmErrorKind::Malformed, "malformed export kind", at);
          }
          if (!export_names.insert(d.name).second) fail(WasmErrorKind::Invalid, "duplicate export name", at);
          m.exports.push_back(std::move(d));
        }
        break;
      }
      case 8: {
        size_t at = s.pos;
        uint32_t f = s.u32();
        if (f >= m.func_types.size()) fail(WasmErrorKind::Invalid, "unknown function", at);
        const FuncType& t = m.types[m.func_types[f]];
        if (!t.params.empty() || !t.results.empty()) fail(WasmErrorKind::Invalid, "start function", at);
        m.start = f;
        break;
      }
      case 9: {
        uint32_t n = s.count(1);
        size_t visible = m.num_imported_globals;
        for (uint32_t i = 0; i < n; i++) {
          size_t at = s.pos;
          uint32_t flags = s.u32();
          if (flags > 7) fail(WasmErrorKind::Malformed, "malformed elements segment kind", at);
          ElemSeg e;
          bool passive_or_decl = flags & 1;
          bool explicit_table = flags & 2;
          bool exprs = flags & 4;
          if (!passive_or_decl) {
            e.mode = ElemSeg::Active;
            if (explicit_table) e.table = s.u32();
            if (e.table >= m.tables.size()) fail(WasmErrorKind::Invalid, "unknown table", at);
            e.offset = read_const_expr(s, m, ValType::I32, visible, &refs);
          } else {
            e.mode = explicit_table ? ElemSeg::Declarative : ElemSeg::Passive;
          }
          if (!passive_or_decl && !explicit_table) {
            e.type = ValType::FuncRef;
          } else if (exprs) {
            e.type = read_reftype(s);
          } else {
            size_t kat = s.pos;
            if (s.u8() != 0) fail(WasmErrorKind::Malformed, "malformed element kind", kat);
            e.type = ValType::FuncRef;
          }
          uint32_t k = s.count(1);
          e.items.reserve(k);
          for (uint32_t j = 0; j < k; j++) {
            if (exprs) {
              e.items.push_back(read_const_expr(s, m, e.type, visible, &refs));
            } else {
              size_t fat = s.pos;
              ConstExpr c;
              c.kind = ConstExpr::RefFunc;
              c.type = ValType::FuncRef;
              c.index = s.u32();
              if (c.index >= m.func_types.size()) fail(WasmErrorKind::Invalid, "unknown function", fat);
              refs.insert(c.index);
              e.items.push_back(c);
            }
          }
          if (e.mode == ElemSeg::Active && m.tables[e.table].elem != e.type)
            fail(WasmErrorKind::Invalid, "type mismatch", at);
          m.elems.push_back(std::move(e));
        }
        break;
      }
      case 12:
        data_count = s.u32();
        break;
      case 10: {
        seen_code = true;
        uint32_t n = s.count(2);
        if (n != defined_func_types.size())
          fail(WasmErrorKind::Malformed, "function and code section have inconsistent lengths", s.pos);
        num_code = n;
        m.code.resize(n);
        // data segments are validated by index in bodies; their count comes from the data count section
        if (data_count) m.datas.resize(*data_count);
        for (uint32_t i = 0; i < n; i++) {
          uint32_t size = s.u32();
          if (size > s.left()) s.malformed("length out of bounds");
          Reader body{s.base, s.pos, s.pos + size};
          const uint8_t* body_bytes = s.base + s.pos;
          s.pos += size;
          FuncCompiler fc{m, refs, data_count.has_value(), body, m.code[i], {}, {}, {}, 0, SIZE_MAX, {}, SIZE_MAX};
          fc.compile(m.num_imported_funcs + i);
          translate_reg(m, body_bytes, body_bytes + size, m.code[i]);
        }
        if (data_count) m.datas.clear();
        break;
      }
      case 11: {
        uint32_t n = s.count(1);
        if (data_count && *data_count != n)
          fail(WasmErrorKind::Malformed, "data count and data section have inconsistent lengths", s.pos);
        size_t visible = m.num_imported_globals;
        for (uint32_t i = 0; i < n; i++) {
          size_t at = s.pos;
          uint32_t flags = s.u32();
          DataSeg d;
          if (flags == 0 || flags == 2) {
            uint32_t mem = 0;
            if (flags == 2) mem = s.u32();
            if (mem != 0) fail(WasmErrorKind::Unsupported, "multiple memories are not supported", at);
            if (m.memories.empty()) fail(WasmErrorKind::Invalid, "unknown memory 0", at);
            d.offset = read_const_expr(s, m, ValType::I32, visible, nullptr);
          } else if (flags == 1) {
            d.mode = DataSeg::Passive;
          } else {
            fail(WasmErrorKind::Malformed, "malformed data segment kind", at);
          }
          uint32_t len = s.u32();
          if (len > s.left()) s.malformed("unexpected end of section or function");
          d.bytes.assign(s.base + s.pos, s.base + s.pos + len);
          s.pos += len;
          m.datas.push_back(std::move(d));
        }
        break;
      }
    }
    if (s.pos != s.end) fail(WasmErrorKind::Malformed, "section size mismatch", s.pos);
  }
  if (!seen_code && !defined_func_types.empty())
    fail(WasmErrorKind::Malformed, "function and code section have inconsistent lengths", r.pos);
  (void)num_code;
  if (data_count && m.datas.size() != *data_count)
    fail(WasmErrorKind::Malformed, "data count and data section have inconsistent lengths", r.pos);
}

}  // namespace

Module::~Module() = default;

Result<std::shared_ptr<const Module>> Module::compile(std::span<const uint8_t> bytes) {
  auto data = std::unique_ptr<ModuleData>(new (std::nothrow) ModuleData);
  if (!data) return std::unexpected(WasmError{WasmErrorKind::Invalid, Trap::Unreachable, "out of memory"});
  try {
    decode_module(bytes, *data);
  } catch (const DecodeError& e) {
    char buf[64];
    snprintf(buf, sizeof buf, " (byte %zu)", e.offset);
    return std::unexpected(WasmError{e.kind, Trap::Unreachable, e.message + buf});
  } catch (const std::bad_alloc&) {
    return std::unexpected(WasmError{WasmErrorKind::Invalid, Trap::Unreachable, "out of memory while compiling"});
  } catch (const std::length_error&) {
    return std::unexpected(WasmError{WasmErrorKind::Invalid, Trap::Unreachable, "out of memory while compiling"});
  }
  auto m = std::shared_ptr<Module>(new Module);
  m->data_ = std::move(data);
  return std::shared_ptr<const Module>(std::move(m));
}

const std::vector<ExternDesc>& Module::imports() const {
  return data_->imports;
}
const std::vector<ExternDesc>& Module::exports() const {
  return data_->exports;
}
const ExternDesc* Module::find_export(std::string_view name) const {
  for (auto& e : data_->exports)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace qx::wasm_engine
