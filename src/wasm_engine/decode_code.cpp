// The code section: each function body validated and translated into the stack
// interpreter's instruction words in one pass, branch targets and fuel runs included.
#include <algorithm>
#include <bit>
#include <cstring>
#include <set>
#include <unordered_map>

#include "wasm_engine/detail/decode_reader.hpp"
#include "wasm_engine/detail/module_data.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm_engine::detail::decoding {

namespace {

// The running total is checked against this before a local is appended. It also keeps each valid
// local index below 65536, so an index fits the 16-bit field in which folded instructions store
// it.
constexpr uint32_t kMaxLocals = 50000;  // per function, parameters included
// The check compares against ctrls.size(), which already counts the function's own frame, so
// exactly 100000 nested blocks are accepted and the next one is rejected.
constexpr uint32_t kMaxBlockDepth = 100000;

// Operand type on the validation stack; 0 is "unknown" (polymorphic stack).
using VT = uint8_t;
constexpr VT kUnknown = 0;

// One open construct on the control stack. It holds what validation needs at its end (types,
// height, reachability) and what emission needs (the loop's word, or the branches still waiting
// for a target).
struct Ctrl {
  uint8_t kind = 0;  // 0 block, 1 loop, 2 if, 3 else, 4 function
  std::vector<ValType> params, results;
  uint32_t height = 0;  // operand height below the params
  bool unreachable = false;
  // Known as soon as the loop opens, so branches to a loop are resolved at once. Other labels lie
  // ahead and collect entries in fixups until their end.
  size_t loop_pos = 0;                            // loop: target word
  // When both numbers are equal, the offset goes into the upper half of the instruction word
  // itself. When they differ, the first names a separate word that holds the whole offset.
  // SIZE_MAX means that no false branch is pending.
  std::pair<size_t, size_t> if_fix{SIZE_MAX, 0};  // if: the branch taken when false (word, instruction)
  std::vector<std::pair<size_t, size_t>> fixups;  // (word holding rel, instruction start)
};

// Validates and emits in the same walk: the type stack and the control stack mirror what the
// emitted code will do at run time. An instruction word holds the opcode in bits 0-15, a second
// small operand in bits 16-31 and a 32-bit immediate in the upper half; some instructions take
// further words after it. The members m, refs, r and out are references and must outlive the
// compilation.
struct FuncCompiler {
  const ModuleData& m;
  // The function indices that ref.func may name; any other index is rejected as undeclared.
  const std::set<uint32_t>& refs;
  bool has_data_count;
  Reader& r;
  CompiledFunc& out;
  std::vector<ValType> locals;
  std::vector<VT> stack;
  std::vector<Ctrl> ctrls;
  // High-water mark of the validation stack. compile() turns it into the frame size, so pushes
  // must go through push() to be counted.
  uint32_t max_operands = 0;
  // fuel runs
  size_t fuel_pos = SIZE_MAX;
  // One emitted instruction of the open run. Its cost is the number of source operators it stands
  // for, so folding changes the code size but not the fuel charged: local.get, local.get, i32.add
  // in one instruction still costs 3.
  struct RunIns {
    size_t pos;
    uint32_t cost;
  };
  std::vector<RunIns> run_ins;
  // SIZE_MAX blocks folding. It is reset at each label, because merging two operators across a
  // label would leave a branch nowhere to land between them. Operand words appended with word() do
  // not reset it, which lets an i64 constant still be folded.
  size_t last_pos = SIZE_MAX;   // last instruction of the current run, while nothing follows it
  size_t prev_last = SIZE_MAX;  // the instruction before it in the same run

  std::vector<uint64_t>& code() { return out.code; }

  [[noreturn]] void invalid(const std::string& msg) { fail(WasmErrorKind::Invalid, msg, r.pos); }

  // --- emission ---------------------------------------------------------------
  static uint64_t make(uint16_t op, uint32_t imm) { return uint64_t(op) | (uint64_t(imm) << 32); }
  // Appends an instruction that costs one unit of fuel and makes it the candidate for folding. The
  // returned word index lets the caller patch the immediate later.
  size_t emit(uint16_t op, uint32_t imm = 0) {
    size_t at = code().size();
    code().push_back(make(op, imm));
    run_ins.push_back({at, 1});
    prev_last = last_pos;
    last_pos = at;
    return at;
  }
  // For words that match no charged operator, such as kFuel, kJmp and kEndReturn. They get no
  // entry in run_ins, and folding across them is cut off.
  size_t emit_free(uint16_t op, uint32_t imm = 0) {
    size_t at = code().size();
    code().push_back(make(op, imm));
    last_pos = prev_last = SIZE_MAX;
    return at;
  }
  void word(uint64_t w) { code().push_back(w); }
  // Replaces the upper half only; the opcode and the 16-bit operand below it stay as they are.
  void set_imm(size_t at, uint32_t imm) { code()[at] = (code()[at] & 0xFFFFFFFFull) | (uint64_t(imm) << 32); }
  uint32_t imm_at(size_t at) { return uint32_t(code()[at] >> 32); }
  // The opcode of the previous instruction when it can be folded into the next one.
  int prev_op() { return last_pos == SIZE_MAX ? -1 : int(uint16_t(code()[last_pos])); }
  // Replaces the previous instruction with a folded one covering it and one more.
  void refold(uint16_t op, uint32_t imm) {
    code()[last_pos] = make(op, imm);
    run_ins.back().cost++;
  }
  // Writes the run's total cost into its kFuel word and records, for each instruction, how much of
  // the run still lies after it. Costs of 1, 2 and 1 give a total of 4 and refunds of 3, 1 and 0.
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
    // Nested ends or a branch followed by an end would otherwise stack up empty kFuel words.
    // Reusing the pending one is sound because nothing has been emitted after it, so both labels
    // mean the same position.
    if (fuel_pos != SIZE_MAX && run_ins.empty() && fuel_pos + 1 == code().size()) return;  // still empty
    close_run();
    fuel_pos = emit_free(kFuel, 0);
  }

  // Selects the operators that have folded forms: integer comparisons, most integer arithmetic,
  // and f64 add, sub, mul and div. Integer division and remainder (0x6D-0x70, 0x7F-0x82) and f64
  // min, max and copysign (0xA4-0xA6) stay plain.
  static bool foldable_binop(uint8_t op) {
    return (op >= 0x46 && op <= 0x4F) || (op >= 0x51 && op <= 0x5A) || (op >= 0x6A && op <= 0x6C) ||
           (op >= 0x71 && op <= 0x78) || (op >= 0x7C && op <= 0x7E) || (op >= 0x83 && op <= 0x8A) ||
           (op >= 0xA0 && op <= 0xA3);
  }
  // The second range also spans operators that do not fold. That does no harm, as emit_binop asks
  // only after foldable_binop has accepted the opcode.
  static bool is_i64_binop(uint8_t op) { return (op >= 0x51 && op <= 0x5A) || (op >= 0x7C && op <= 0x8A); }
  static bool is_f64_binop(uint8_t op) { return op >= 0xA0 && op <= 0xA3; }
  static bool is_load(uint8_t op) { return op >= 0x28 && op <= 0x35; }
  uint32_t x_at(size_t at) { return uint32_t(code()[at] >> 16) & 0xFFFF; }
  // A binary operator whose operands come from locals or constants becomes one instruction.
  void emit_binop(uint8_t op) {
    // The previous instruction supplies the right operand, or both if it pushed two values. An f64
    // operator folds with locals only; there is no case here for an f64 constant.
    if (foldable_binop(op)) {
      int p = prev_op();
      bool i64 = is_i64_binop(op), f64 = is_f64_binop(op);
      if (p == kLocalGet) return refold(uint16_t(kFoldL + op), imm_at(last_pos));
      if (p == kLocalGet2) {
        // kLocalGet2 keeps the first local in the low 16 bits of its immediate and the second in
        // the high 16. The folded form wants the left operand in bits 16-31 of the word and the
        // right one in the immediate, hence the swap.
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
        // Only the opcode changes, since the local in bits 16-31 and the constant already sit
        // where the folded form expects them.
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
      // The memory offset takes the immediate, so the local holding the address moves to bits
      // 16-31.
      code()[last_pos] = make(uint16_t(kFoldL + op), offset) | (uint64_t(x) << 16);
      run_ins.back().cost++;
      return;
    }
    if (p == kLocalGet2) {
      // Only the second local is the address; the first is an operand for later. The pair is
      // therefore split: local.get 3, local.get 5, load becomes a plain get of 3 at cost 1 and a
      // load addressed by local 5 at cost 2, which keeps the sum at 3.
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
    // On success the comparison is rewritten in place and a zero word is appended for the target.
    // If the previous instruction is no i32 comparison, nothing is emitted, fused stays false and
    // the caller must emit its own branch.
    fused = false;
    int p = prev_op();
    // With unless set, the branch is taken when the comparison is false, as an if needs in order
    // to skip its body.
    uint16_t base = unless ? kBrUnlessCmp : kBrIfCmp;
    int form = -1, cmp = -1;
    // 0x45 is i32.eqz, which has one operand and so appears in the plain stack form only. The form
    // records where the operands come from, and cmp is the bare comparison opcode: kFoldL + 0x48
    // gives kFormL and 0x48.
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
    // The two instructions must be adjacent single words of the same run. prev_last is SIZE_MAX
    // when the tee lies before a label, so the merge cannot swallow a branch target.
    if ((form == kFormL || form == kFormC) && prev_last != SIZE_MAX && prev_last + 1 == last_pos &&
        uint16_t(code()[prev_last]) == kLocalTee && run_ins.size() >= 2) {
      // local.tee x; (local.get y | i32.const c); compare; branch
      uint32_t x = imm_at(prev_last);
      uint32_t operand = imm_at(last_pos);
      size_t at = prev_last;
      // Drops the comparison's word. The tee's word becomes the branch, and the target word
      // appended below takes the freed place at at + 1.
      code().pop_back();
      code()[at] = make(uint16_t(base + (form == kFormL ? kFormTL : kFormTC) * 16 + (cmp - 0x45)), operand) |
                   (uint64_t(x) << 16);
      // The tee's entry absorbs the comparison's cost plus one for the branch. With local.tee x,
      // local.get y, i32.lt_s, br_if that is 1 + 2 + 1 = 4.
      uint32_t cost = run_ins.back().cost;
      run_ins.pop_back();
      run_ins.back().cost += cost + 1;
      word(0);
      last_pos = prev_last = SIZE_MAX;
      fused = true;
      return at;
    }
    size_t at = last_pos;
    // Keeps the operands in the upper 48 bits and swaps the opcode. cmp - 0x45 runs from 0 to 10,
    // so each form has its own block of 16 opcodes.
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
    // Offsets count words from the start of the branch instruction, not from the word that stores
    // them. A branch at word 10 whose target is word 25 stores 15, even when the offset sits in
    // word 11.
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
  // Operands below the current frame's height belong to the enclosing block and must not be taken.
  // In dead code a pop at that height yields kUnknown, which matches any expected type, and leaves
  // the stack unchanged.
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
    // The last type in the list is on top of the stack, so the list is checked from back to front.
    for (size_t i = ts.size(); i-- > 0;) pop(ts[i]);
  }
  void push_list(const std::vector<ValType>& ts) {
    for (auto t : ts) push(t);
  }
  // A branch to a loop jumps to its start and so carries the parameters; a branch to any other
  // label goes to the end and carries the results.
  const std::vector<ValType>& label_types(const Ctrl& c) const { return c.kind == 1 ? c.params : c.results; }
  // Called after an instruction that does not fall through. The frame's operands are dropped and
  // later pops become polymorphic, while the dead code behind it is still validated and emitted.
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
  // A block type is 0x40 for no types, a single value type for one result, or a type index. The
  // one-byte cases are looked at before the integer is read, because the index is a signed 33-bit
  // number and those bytes would decode as negative values.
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
  // Depth 0 is the innermost block. The reference points into ctrls, so it must not be kept across
  // a push or pop of a frame.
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
      // The return takes its n results from the top of the stack, so no height adjustment is
      // needed.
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
      // Sequence for br_if to the function label: an inverted branch, then kEndReturn, then the
      // kFuel of the following run, to which the inverted branch goes when the condition is false.
      emit_free(kEndReturn, n);
      new_run();
      patch_to(fix, fuel_pos);
      return;
    }
    if (plain && op_plain == kBrIf) {
      bool fused;
      at = emit_cmp_branch(false, fused);
      if (fused) {
        // A fused branch keeps its operands in the first word, so the offset takes the whole word
        // after it. For a loop it is negative: a branch at word 40 back to word 12 stores -28.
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
      // The second word gives the destination slot in the upper half and the number of values to
      // move in the lower half. Operands follow the locals in the frame, so with 3 locals, a
      // target height of 2 and one value the slot is 5 and the count 1.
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
    // The alignment is an exponent: 2 means 4 bytes. Bit 0x40 marks an explicit memory index, so
    // it is tested before the value is compared with the natural alignment.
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
    // The local declarations are read twice. The first pass only adds up the counts, so an
    // oversized declaration fails before memory is reserved for it; then the reader is rewound and
    // the second pass fills the list.
    uint32_t groups = r.count(2);
    // 64 bits wide because a single group may claim up to 4294967295 locals; added to 2 parameters
    // in 32 bits that would wrap to 1 and slip under the limit.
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
    // The function body is itself a frame, so the final end and branches to the outermost label go
    // through the same paths as blocks.
    ctrls.push_back(std::move(fc));
    new_run();
    body();
    // body() returns at the end that closes the function frame; bytes left after it make the body
    // malformed.
    if (r.pos != r.end) r.malformed("section size mismatch");
    close_run();
    // Words at the tail may have been added after the last resize; this gives refund one entry for
    // each code word.
    out.refund.resize(code().size(), 0);
    // Locals and operands share one frame, so the bound is their sum plus one slot. Folding can
    // only lower the real operand use, since the peak is counted before it.
    out.max_height = out.num_locals + max_operands + 1;
    code().shrink_to_fit();
  }

  void end_block() {
    // Moving takes the vectors but leaves the copied height and unreachable in the old frame,
    // where pop() still reads them. The frame is therefore removed only after the results have
    // been checked.
    Ctrl c = std::move(ctrls.back());
    pop_list(c.results);
    // Values left over beneath the results are an error; a block may not leak extra operands to
    // its parent.
    if (height() != c.height) invalid("type mismatch");
    ctrls.pop_back();
    // Branches to the function label become returns and leave no fixups here, so the closing
    // return is all that has to be emitted.
    if (c.kind == 4) {
      emit_free(kEndReturn, uint32_t(c.results.size()));
      return;
    }
    if (c.kind == 2) {
      // if without else: the false path runs the (empty) else; params must equal results
      if (c.params != c.results) invalid("type mismatch");
    }
    // The label must start a run before branches are patched, because patch_to accepts only a
    // kFuel word as target.
    new_run();
    // Still set only for an if that had no else; its false path then continues right after the
    // end.
    if (c.if_fix.first != SIZE_MAX) patch_to(c.if_fix, fuel_pos);
    for (auto& f : c.fixups) patch_to(f, fuel_pos);
    push_list(c.results);
  }

  void body();
};

void FuncCompiler::body() {
  while (true) {
    if (r.pos >= r.end) r.malformed("unexpected end of section or function");
    // Kept so that errors about an unsupported or illegal opcode report its first byte, not the
    // position after it.
    size_t op_at = r.pos;
    uint8_t op = r.u8();
    switch (op) {
      case 0x00:
        emit(kUnreachable);
        set_unreachable();
        new_run();
        break;
      // A nop emits nothing, costs no fuel and does not interrupt folding.
      case 0x01:
        break;
      case 0x02:
      case 0x03: {
        if (ctrls.size() > kMaxBlockDepth) invalid("blocks nest too deeply");
        Ctrl c;
        c.kind = op == 0x02 ? 0 : 1;
        read_block_type(c.params, c.results);
        // Parameters are popped while the outer frame is still current, so they are checked
        // against its height. Pushing them back with their declared types also replaces unknowns
        // from dead code.
        pop_list(c.params);
        c.height = height();
        push_list(c.params);
        if (op == 0x03) {
          // The run must be opened before its position is taken. Jumping back to this kFuel word
          // charges the run at the top of the loop again on each iteration, while a plain block
          // needs no code at all.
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
        // The condition lies above the block's parameters, so it is popped first.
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
        // The then branch gets its own run, so its cost is not charged when the condition is
        // false.
        new_run();
        ctrls.push_back(std::move(c));
        break;
      }
      case 0x05: {
        Ctrl& c = ctrls.back();
        if (c.kind != 2) invalid("else without if");
        pop_list(c.results);
        if (height() != c.height) invalid("type mismatch");
        // Ends the then branch by jumping over the else part. It is registered like any other
        // branch to the end label, and it is free because it was not in the source as an operator
        // of its own.
        size_t j = emit_free(kJmp);
        c.fixups.push_back({j, j});
        // The changed kind makes a second else fail and exempts the frame from the rule that an if
        // without else must have equal parameters and results.
        c.kind = 3;
        new_run();
        patch_to(c.if_fix, fuel_pos);
        // The false branch now has its target, the start of the else part; clearing the entry
        // keeps end_block from moving it to the end.
        c.if_fix = {SIZE_MAX, 0};
        // The else part can be reached even if the then branch ended in a return or branch, so it
        // starts with a clean state and the original parameters.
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
        // Popping and pushing back checks the carried types and, in dead code, turns unknowns into
        // real entries, so emit_branch sees at least arity values.
        pop_list(label_types(c));
        push_list(label_types(c));
        emit_branch(d, kBr, kBrAdj);
        // Must follow emit_branch, which compares the current height with the target's.
        set_unreachable();
        new_run();
        break;
      }
      case 0x0D: {
        uint32_t d = r.u32();
        pop(ValType::I32);
        Ctrl& c = label(d);
        auto ts = label_types(c);
        // The carried values stay on the stack, since execution goes on with them when the branch
        // is not taken.
        pop_list(ts);
        push_list(ts);
        emit_branch(d, kBrIf, kBrIfAdj);
        new_run();
        break;
      }
      case 0x0E: {
        uint32_t n = r.count(1);
        // The table has n entries plus a default, stored last at depths[n].
        std::vector<uint32_t> depths(n + 1);
        for (uint32_t i = 0; i <= n; i++) depths[i] = r.u32();
        pop(ValType::I32);
        uint32_t arity = uint32_t(label_types(label(depths[n])).size());
        for (uint32_t i = 0; i <= n; i++) {
          auto& ts = label_types(label(depths[i]));
          if (ts.size() != arity) invalid("type mismatch");
          // each target must accept the operands without consuming them
          std::vector<VT> saved = stack;
          // The pops only test the types. The stack is put back afterwards, so the next target is
          // tested against the same operands.
          pop_list(ts);
          stack = std::move(saved);
        }
        pop_list(label_types(label(depths[n])));
        uint32_t cur = height() + arity;
        // Followed by n + 1 pairs of words, one pair for each target: the offset, then destination
        // slot and arity. With n = 2 the instruction takes 7 words, and each offset is relative to
        // the first.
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
          // All entries that leave the function share one return. It needs a kFuel word in front
          // to be a legal target, and since kEndReturn is free that run costs nothing.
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
        // Function indices count imports first. With 3 imports, function 5 becomes local function
        // 2, while function 1 keeps its index as an import.
        if (f >= m.num_imported_funcs)
          emit(kCallLocal, f - m.num_imported_funcs);
        else
          emit(kCall, f);
        // A fresh run after the call means the operators behind it are charged separately and not
        // together with those leading up to it.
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
        // The immediate is the entry from type_ids, not the type index from the body; the table
        // index goes into the next word.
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
        // Without a type annotation both values must be numeric and agree. An unknown from dead
        // code fits either, and the result takes the known type, if there is one.
        VT a = pop();
        VT b = pop();
        auto numeric = [](VT t) { return t == kUnknown || !is_ref(ValType(t)); };
        if (!numeric(a) || !numeric(b)) invalid("type mismatch");
        if (a != kUnknown && b != kUnknown && a != b) invalid("type mismatch");
        push(a == kUnknown ? b : a);
        emit(kSelect);
        break;
      }
      // The annotated form names its type, which is what permits references here. The emitted
      // instruction is the same as for the plain select.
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
        // Two gets in a row become one: local.get 3, local.get 5 store 0x00050003. A third get
        // starts a new instruction, because the previous opcode is then kLocalGet2.
        if (prev_op() == kLocalGet && imm_at(last_pos) < 0x10000 && i < 0x10000)
          refold(kLocalGet2, imm_at(last_pos) | (i << 16));
        else
          emit(kLocalGet, i);
        break;
      }
      case 0x21: {
        uint32_t i = local_index();
        pop(locals[i]);
        // The range test has to come before the cast, which would cut a folded opcode down to its
        // low byte. A plain binary operator has an unused immediate, so the local's index can go
        // there.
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
        // Natural alignments as exponents and result types, both indexed by op - 0x28: 0x29 is
        // i64.load with alignment 3, or 8 bytes.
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
        // The value to store lies above the address.
        pop(type[op - 0x36]);
        pop(ValType::I32);
        emit(op, off);
        break;
      }
      case 0x3F:
      case 0x40: {
        size_t at = r.pos;
        // The byte after the opcode names the memory, and only memory 0 is accepted. The value 1
        // gets its own message as a use of multiple memories.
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
          // Sign-extended when read, then kept as a 32-bit pattern: -1 is stored as 0xFFFFFFFF.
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
          // The constant needs 64 bits and goes into the next word in both forms. last_pos still
          // names the opcode word, so a following i64 operator can fold by rewriting the opcode
          // and leaving the constant where it is.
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
        // The bits are copied without passing through a float, so NaN payloads are preserved.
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
        // Division and remainder take this path as well; emit_binop finds no folded form for them
        // and emits them plain.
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
        // kUnknown has to be let through first, since in dead code there is no real type to test.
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
            // Saturating truncations: bit 1 of the sub-opcode selects the source type and bit 2
            // the result type. Sub-opcode 6 has both set, so it converts f64 to i64.
            ValType from = (sub & 2) ? ValType::F64 : ValType::F32;
            ValType to = (sub & 4) ? ValType::I64 : ValType::I32;
            pop(from);
            push(to);
            // Mapped to 0xE0-0xE7. A body byte with one of these values falls into the default
            // case below, so the numbers are free for internal use.
            emit(uint16_t(0xE0 + sub));
            break;
          }
          case 8: {
            uint32_t d = r.u32();
            size_t at = r.pos;
            uint8_t z = r.u8();
            if (z != 0) fail(WasmErrorKind::Malformed, "zero byte expected", at);
            need_memory();
            // Data segments come after the code section in a module, so the format demands a
            // separate count before a body may refer to one. Its absence is reported as malformed,
            // an index out of range as invalid.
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
            // The segment index comes before the table index in the body. The emitted instruction
            // keeps that order, with the table in the second word.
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
            // The destination table is encoded first, and both tables must hold the same element
            // type.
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
            // The number of new entries is on top, with the initial value beneath it. The i32
            // pushed back is the operator's result.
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
            // Popped from the top: the count, the fill value, then the start index.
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

}  // namespace

void compile_function_body(const ModuleData& m, const std::set<uint32_t>& refs, bool has_data_count, Reader& body,
                           CompiledFunc& out, uint32_t func_index) {
  // The initializers follow the declaration order of the members, so reordering or inserting a
  // member means adjusting this list. prev_last is not listed and takes its default.
  FuncCompiler fc{m, refs, has_data_count, body, out, {}, {}, {}, 0, SIZE_MAX, {}, SIZE_MAX};
  fc.compile(func_index);
}

}  // namespace qx::wasm_engine::detail::decoding
