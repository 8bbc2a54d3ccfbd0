// Translation of validated function bodies into the register tier's form.
//
// The translator keeps a model of the operand stack in which each entry is a
// value already in its own slot, a local not yet read, or a constant. Reading a
// local or a constant emits nothing; the instruction that consumes the entry
// reads the local's slot or takes the constant as an immediate. Such pure
// instructions are paid for by the next emitted instruction, which is never
// later than the next effect, trap or branch, so fuel runs out at the same
// point as instruction by instruction. Before a local is written, entries that
// still refer to it are copied into their slots; at every block boundary all
// entries are, so that every path reaches a label with the same layout.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>
#include <vector>

#include "wasm_engine/detail/module_data.hpp"
#include "wasm_engine/detail/regcode.hpp"

namespace qx::wasm_engine::detail {

namespace {

struct BodyReader {
  const uint8_t* p;
  const uint8_t* end;
  uint8_t u8() { return *p++; }
  uint8_t peek() const { return p < end ? *p : 0xFF; }
  uint64_t uleb() {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      uint8_t b = *p++;
      if (shift < 64) v |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
  }
  int64_t sleb() {
    uint64_t v = 0;
    int shift = 0;
    uint8_t b;
    do {
      b = *p++;
      if (shift < 64) v |= uint64_t(b & 0x7F) << shift;
      shift += 7;
    } while (b & 0x80);
    if (shift < 64 && (b & 0x40)) v |= ~uint64_t(0) << shift;
    return int64_t(v);
  }
  uint32_t u32() { return uint32_t(uleb()); }
  void skip(size_t n) { p += n; }
};

enum EntKind : uint8_t { kSlot, kLocal, kConst };
struct Ent {
  EntKind kind = kSlot;
  uint32_t local = 0;
  uint64_t bits = 0;
};

struct Ctl {
  uint8_t kind = 0;  // 0 block, 1 loop, 2 if, 3 else, 4 function
  uint32_t height = 0;
  uint32_t nparams = 0, nresults = 0;
  size_t loop_target = 0;
  std::vector<std::pair<size_t, size_t>> fixups;  // (word holding the offset, instruction start)
  std::pair<size_t, size_t> else_fix{SIZE_MAX, 0};
  uint32_t arity() const { return kind == 1 ? nparams : nresults; }
};

bool is_binary(uint8_t op) {
  return (op >= 0x46 && op <= 0x4F) || (op >= 0x51 && op <= 0x66) || (op >= 0x6A && op <= 0x78) ||
         (op >= 0x7C && op <= 0x8A) || (op >= 0x92 && op <= 0x98) || (op >= 0xA0 && op <= 0xA6);
}
// Binary operators on 64-bit values take a constant operand in a word of its own.
bool is_wide(uint8_t op) {
  return (op >= 0x51 && op <= 0x5A) || (op >= 0x61 && op <= 0x66) || (op >= 0x7C && op <= 0x8A) ||
         (op >= 0xA0 && op <= 0xA6);
}
bool is_compare(uint8_t op) {
  return op >= 0x45 && op <= 0x66;
}
bool is_f64_arith(uint8_t op) {
  return op >= 0xA0 && op <= 0xA3;
}

struct Translator {
  Translator(const ModuleData& module, CompiledFunc& code, BodyReader reader) : m(module), out(code), r(reader) {}
  const ModuleData& m;
  CompiledFunc& out;
  BodyReader r;
  uint32_t nl = 0;
  std::vector<Ent> vs;
  size_t clean = 0;
  std::vector<std::vector<uint32_t>> local_refs;  // per local
  std::vector<Ctl> ctls;
  uint32_t pending = 0;  // cost of pure instructions not yet charged
  size_t fuel_pos = SIZE_MAX;
  std::vector<size_t> seg;     // instruction starts of the current run
  std::vector<size_t> starts;  // every instruction's start, for the rewrites after translation
  bool dead = false;

  uint32_t S(size_t i) const { return uint32_t(nl + i); }
  size_t word(uint64_t w) {
    out.rcode.push_back(w);
    out.rcost.push_back({});
    return out.rcode.size() - 1;
  }
  // An instruction costing `cost` plus whatever pure instructions came before it.
  size_t ins(uint16_t op, uint32_t hi, uint32_t cost) {
    size_t at = word(uint64_t(op) | (uint64_t(hi) << 32));
    out.rcost[at].pre = pending + cost;
    pending = 0;
    seg.push_back(at);
    starts.push_back(at);
    return at;
  }
  void set_hi(size_t at, uint32_t hi) { out.rcode[at] = (out.rcode[at] & 0xFFFFFFFFull) | (uint64_t(hi) << 32); }
  void ab(uint32_t a, uint32_t b) { word(uint64_t(a) | (uint64_t(b) << 32)); }

  void close_seg() {
    if (fuel_pos == SIZE_MAX) return;
    uint64_t total = 0;
    for (size_t at : seg) total += out.rcost[at].pre + out.rcost[at].post;
    set_hi(fuel_pos, uint32_t(total));
    uint64_t left = total;
    for (size_t at : seg) {
      left -= out.rcost[at].pre + out.rcost[at].post;
      out.rcost[at].refund = uint32_t(left + out.rcost[at].post);
    }
    seg.clear();
    fuel_pos = SIZE_MAX;
  }
  void flush() {
    if (pending) ins(kRNop, 0, 0);
  }
  // Starts a straight-line run: at labels and after branches and calls.
  void new_seg() {
    flush();
    if (fuel_pos != SIZE_MAX && seg.empty() && fuel_pos + 1 == out.rcode.size()) return;
    close_seg();
    fuel_pos = word(kRFuel);
  }
  void patch(const std::pair<size_t, size_t>& f, size_t target) {
    int64_t rel = int64_t(target) - int64_t(f.second);
    if (f.first == f.second)
      set_hi(f.first, uint32_t(int32_t(rel)));
    else
      out.rcode[f.first] = uint64_t(rel);
  }
  void branch_to(Ctl& c, size_t word_at, size_t ins_at) {
    if (c.kind == 1)
      patch({word_at, ins_at}, c.loop_target);
    else
      c.fixups.push_back({word_at, ins_at});
  }

  // --- the operand model ---------------------------------------------------------
  void mat(size_t i) {
    Ent& e = vs[i];
    if (e.kind == kLocal) {
      ins(kRMov, S(i), 0);
      ab(e.local, 0);
    } else if (e.kind == kConst) {
      ins(kRConst, S(i), 0);
      word(e.bits);
    }
    e.kind = kSlot;
  }
  void mat_from(size_t from) {
    for (size_t i = from; i < vs.size(); i++) mat(i);
  }
  // Work stays linear in the body's size however deep the stack gets: entries below
  // `clean` are known to lie in their slots, and each local keeps the positions of
  // the entries that may still refer to it.
  void mat_all() {
    mat_from(std::min(clean, vs.size()));
    clean = vs.size();
  }
  void mat_top(size_t k) { mat_from(vs.size() - k); }
  void mat_local(uint32_t x) {
    for (uint32_t pos : local_refs[x])
      if (pos < vs.size() && vs[pos].kind == kLocal && vs[pos].local == x) mat(pos);
    local_refs[x].clear();
  }
  void push_local(uint32_t x) {
    local_refs[x].push_back(uint32_t(vs.size()));
    vs.push_back({kLocal, x, 0});
  }
  void truncate(size_t n) {
    vs.resize(n);
    clean = std::min(clean, n);
  }
  // The slot holding entry i (a constant is first put in its slot).
  uint32_t reg(size_t i) {
    if (vs[i].kind == kConst) mat(i);
    return vs[i].kind == kLocal ? vs[i].local : S(i);
  }
  void push_slot() { vs.push_back({kSlot, 0, 0}); }
  void push_slots(uint32_t n) {
    for (uint32_t i = 0; i < n; i++) push_slot();
  }

  // Where the value of an instruction that pops down to `pos` goes: a following
  // local.set / local.tee is folded in (mode 1 / 2) and charged after the effect.
  struct Dst {
    uint32_t slot;
    int mode;
  };
  Dst result_dst() {
    uint8_t nx = r.peek();
    if (nx == 0x21 || nx == 0x22) {
      r.u8();
      uint32_t x = r.u32();
      mat_local(x);
      return {x, nx == 0x21 ? 1 : 2};
    }
    return {S(vs.size()), 0};
  }
  void finish(size_t at, const Dst& d) {
    if (d.mode == 0) return push_slot();
    out.rcost[at].post = 1;
    if (d.mode == 2) push_local(d.slot);
  }
  // An instruction that yields one value, with operands a and b in word 1.
  void value_ins(uint16_t op, uint32_t a, uint32_t b) {
    Dst d = result_dst();
    size_t at = ins(op, d.slot, 1);
    ab(a, b);
    finish(at, d);
  }
  // Pops the top entry; the slot that holds it.
  uint32_t pop_reg() {
    uint32_t a = reg(vs.size() - 1);
    truncate(vs.size() - 1);
    return a;
  }

  // --- control -----------------------------------------------------------------------
  Ctl& label(uint32_t d) { return ctls[ctls.size() - 1 - d]; }
  void block_type(uint32_t& np, uint32_t& nr) {
    uint8_t b = r.peek();
    if (b == 0x40) {
      r.u8();
      np = nr = 0;
    } else if (b == 0x7F || b == 0x7E || b == 0x7D || b == 0x7C || b == 0x70 || b == 0x6F) {
      r.u8();
      np = 0;
      nr = 1;
    } else {
      const FuncType& t = m.types[size_t(r.sleb())];
      np = uint32_t(t.params.size());
      nr = uint32_t(t.results.size());
    }
  }
  void open(uint8_t kind, uint32_t np, uint32_t nr) {
    Ctl c;
    c.kind = kind;
    c.nparams = np;
    c.nresults = nr;
    c.height = uint32_t(vs.size() - np);
    ctls.push_back(std::move(c));
  }
  void emit_return(uint32_t cost) {
    uint32_t nr = ctls.front().nresults;
    mat_top(nr);
    ins(kRReturn, nr, cost);
    ab(S(vs.size() - nr), 0);
  }
  // br / br_if to depth d; cond is the condition's slot for br_if.
  void branch(uint32_t d, bool has_cond, uint32_t cond) {
    Ctl& c = label(d);
    uint32_t k = c.arity();
    if (c.kind == 4) {
      if (!has_cond) return emit_return(1);
      mat_top(k);
      size_t at = ins(kRBrUnless, 0, 1);
      ab(cond, 0);
      new_seg();
      ins(kRReturn, k, 0);
      ab(S(vs.size() - k), 0);
      new_seg();
      patch({at, at}, fuel_pos);
      return;
    }
    mat_top(k);
    uint32_t src = S(vs.size() - k), dest = S(c.height);
    size_t at;
    if (k == 0 || src == dest) {
      at = ins(has_cond ? kRBrIf : kRBr, 0, 1);
      if (has_cond) ab(cond, 0);
    } else {
      at = ins(has_cond ? kRBrIfCopy : kRBrCopy, 0, 1);
      ab(src, dest);
      word(uint64_t(k) | (uint64_t(cond) << 32));
    }
    branch_to(c, at, at);
    if (has_cond) new_seg();
  }
  // Can a br_if to depth d be one compare-and-branch instruction? (values already in place)
  bool plain_target(uint32_t d) {
    Ctl& c = label(d);
    uint32_t k = c.arity();
    return c.kind != 4 && (k == 0 || c.height + k == vs.size());
  }
  // A comparison followed by br_if or if becomes one instruction; true when done.
  bool fuse_branch(uint8_t op, uint32_t a, bool is_const, uint32_t b, uint64_t bits) {
    uint8_t nx = r.peek();
    if (nx != 0x0D && nx != 0x04) return false;
    const uint8_t* save = r.p;
    r.u8();
    uint16_t base;
    uint32_t d = 0, np = 0, nr = 0;
    if (nx == 0x0D) {
      d = r.u32();
      if (!plain_target(d)) {
        r.p = save;
        return false;
      }
      mat_top(label(d).arity());
      base = is_const ? kRBrCmpC : kRBrCmp;
    } else {
      block_type(np, nr);
      mat_all();
      base = is_const ? kRBrNCmpC : kRBrNCmp;
    }
    size_t at = ins(uint16_t(base + op), 0, 2);
    bool wide = is_wide(op);
    ab(a, is_const && !wide ? uint32_t(bits) : b);
    if (is_const && wide) word(bits);
    if (nx == 0x0D) {
      branch_to(label(d), at, at);
    } else {
      open(2, np, nr);
      ctls.back().else_fix = {at, at};
    }
    new_seg();
    return true;
  }

  // An f64 operator whose value only feeds the f64 operator right after it (t op y
  // or y op t, y a local, slot or constant) becomes one kRFuseF64: the value never
  // goes through a frame slot. Neither can trap, so charging both before the pair
  // acts runs out of fuel exactly where the two would.
  bool fuse_f64(uint8_t op1) {
    size_t n = vs.size();
    size_t ia = n - 2, ib = n - 1;
    if (vs[ia].kind == kConst && vs[ib].kind == kConst) return false;
    uint8_t nx = r.peek();
    bool first_left;
    Ent y;
    uint32_t extra = 0;
    if (is_f64_arith(nx) && n >= 3) {
      first_left = false;
      y = vs[n - 3];
    } else if (nx == 0x44 && r.end - r.p > 9 && is_f64_arith(r.p[9])) {
      first_left = true;
      memcpy(&y.bits, r.p + 1, 8);
      y.kind = kConst;
    } else if (nx == 0x20) {
      BodyReader look = r;
      look.u8();
      uint32_t x = look.u32();
      if (!is_f64_arith(look.peek())) return false;
      first_left = true;
      y = {kLocal, x, 0};
      extra = uint32_t(look.p - r.p);
    } else {
      return false;
    }
    uint16_t form = vs[ib].kind == kConst ? kFuseSC : vs[ia].kind == kConst ? kFuseCS : kFuseSS;
    uint64_t bits = form == kFuseSC ? vs[ib].bits : form == kFuseCS ? vs[ia].bits : 0;
    uint32_t a = form == kFuseCS ? reg(ib) : reg(ia);
    uint32_t b = form == kFuseSS ? reg(ib) : 0;
    uint64_t other = y.kind == kConst ? y.bits : y.kind == kLocal ? y.local : S(n - 3);
    if (first_left) {
      truncate(ia);
      r.skip(nx == 0x44 ? 9 : extra);
      pending++;  // the f64.const or local.get read here
    } else {
      truncate(n - 3);
    }
    uint8_t op2 = r.u8();
    Dst d = result_dst();
    size_t at = ins(fused_f64_op(form, y.kind == kConst, first_left, op1, op2), d.slot, 2);
    ab(a, b);
    word(bits);
    word(other);
    finish(at, d);
    return true;
  }

  void numeric(uint8_t op, uint16_t opcode) {
    if (is_f64_arith(op) && fuse_f64(op)) return;
    if (!is_binary(op)) {
      uint32_t a = pop_reg();
      if ((op == 0x45 || op == 0x50) && fuse_branch(op, a, false, 0, 0)) return;
      return value_ins(uint16_t(kRNum + opcode), a, 0);
    }
    size_t ib = vs.size() - 1, ia = vs.size() - 2;
    bool is_const = vs[ib].kind == kConst;
    // a constant left operand (1 - x, 100 / x) is an immediate too
    bool left_const = !is_const && vs[ia].kind == kConst;
    uint64_t bits = left_const ? vs[ia].bits : vs[ib].bits;
    uint32_t a = left_const ? reg(ib) : reg(ia);
    uint32_t b = is_const || left_const ? 0 : reg(ib);
    truncate(ia);
    if (!left_const && is_compare(op) && fuse_branch(op, a, is_const, b, bits)) return;
    is_const = is_const || left_const;
    Dst d = result_dst();
    size_t at = ins(uint16_t((left_const ? kRNumCL : is_const ? kRNumC : kRNum) + opcode), d.slot, 1);
    bool wide = is_wide(op);
    ab(a, is_const && !wide ? uint32_t(bits) : b);
    if (is_const && wide) word(bits);
    finish(at, d);
  }

  // Skips unreachable code up to the end or else that closes the current block.
  void skip_dead() {
    uint32_t depth = 0;
    while (true) {
      uint8_t op = r.peek();
      if ((op == 0x0B || op == 0x05) && depth == 0) return;
      r.u8();
      switch (op) {
        case 0x02:
        case 0x03:
        case 0x04: {
          uint32_t np, nr;
          block_type(np, nr);
          depth++;
          break;
        }
        case 0x0B:
          depth--;
          break;
        case 0x0C:
        case 0x0D:
        case 0x10:
        case 0x20 ... 0x26:
        case 0xD2:
          r.uleb();
          break;
        case 0x0E: {
          uint32_t n = r.u32();
          for (uint32_t i = 0; i <= n; i++) r.uleb();
          break;
        }
        case 0x11:
        case 0x28 ... 0x3E:
          r.uleb();
          r.uleb();
          break;
        case 0x1C: {
          uint32_t n = r.u32();
          r.skip(n);
          break;
        }
        case 0x3F:
        case 0x40:
        case 0xD0:
          r.skip(1);
          break;
        case 0x41:
        case 0x42:
          r.sleb();
          break;
        case 0x43:
          r.skip(4);
          break;
        case 0x44:
          r.skip(8);
          break;
        case 0xFC: {
          uint32_t sub = r.u32();
          if (sub == 8) r.uleb(), r.skip(1);
          if (sub == 9 || sub == 13 || (sub >= 15 && sub <= 17)) r.uleb();
          if (sub == 10) r.skip(2);
          if (sub == 11) r.skip(1);
          if (sub == 12 || sub == 14) r.uleb(), r.uleb();
          break;
        }
        default:
          break;
      }
    }
  }

  void set_local(uint32_t x, bool tee) {
    Ent v = vs.back();
    truncate(vs.size() - 1);
    if (v.kind == kLocal && v.local == x) {
      pending++;
    } else {
      mat_local(x);
      if (v.kind == kConst) {
        ins(kRConst, x, 1);
        word(v.bits);
      } else {
        ins(kRMov, x, 1);
        ab(v.kind == kLocal ? v.local : S(vs.size()), 0);
      }
    }
    if (tee) {
      if (v.kind == kSlot)
        vs.push_back(v);
      else
        push_local(x);
    }
  }

  // Instructions whose operands must lie in consecutive slots (bulk memory and table work).
  uint32_t operands_in_slots(uint32_t n) {
    mat_top(n);
    uint32_t base = S(vs.size() - n);
    truncate(vs.size() - n);
    return base;
  }

  void run(uint32_t func_index);
  void body();
  void rewrite();
};

// Rewrites of the finished code that keep every instruction's fuel and effects:
// - a br whose target run is free and only returns becomes that return, so an
//   if/else at a function's end returns from the branch itself (and a local moved
//   into the value's slot just before is returned from its own slot);
// - a loop counter's step and the compare-and-branch on it run as one instruction,
//   and so do a call and the i32 add / sub of a constant that makes its argument,
//   and a load or store and the i32.shl that makes its address;
// - the plainest reduction loop (s = s + f64.load(p + off); p += step, while
//   p <u limit, nothing else in the loop's run) gets one instruction that makes
//   whole passes with the sum kept in a register. Slots are checked distinct, so
//   the pass reads and writes exactly what the four instructions do.
void Translator::rewrite() {
  std::vector<uint64_t>& c = out.rcode;
  auto op = [&](size_t i) { return uint16_t(c[i]); };
  auto hi = [&](size_t i) { return uint32_t(c[i] >> 32); };
  auto lo = [&](size_t i) { return uint32_t(c[i]); };
  for (size_t at : starts) {
#ifndef NDEBUG
    // The loop pays the run after a conditional branch without dispatching its fuel
    // word (FALL in regrun.cpp): every such branch is followed by one.
    uint16_t o = op(at);
    bool wide_cmp = o >= kRBrCmpC && o < kRBrCmpC + 0x100 && is_wide(uint8_t(o));
    bool wide_ncmp = o >= kRBrNCmpC && o < kRBrNCmpC + 0x100 && is_wide(uint8_t(o));
    if ((o >= kRBrCmp && o < kRMem) || o == kRBrIf || o == kRBrUnless || o == kRBrIfCopy)
      assert(op(at + (o == kRBrIfCopy || wide_cmp || wide_ncmp ? 3 : 2)) == kRFuel);
#endif
    if (op(at) == kRBr) {
      size_t t = size_t(int64_t(at) + int32_t(hi(at)));
      if (op(t) == kRFuel && hi(t) == 0 && op(t + 1) == kRReturn && out.rcost[t + 1].pre == 0 && hi(t + 1) <= 0xFFFF)
        c[at] = uint64_t(kRReturnTo) | (uint64_t(hi(t + 1)) << 16) | (uint64_t(lo(t + 2)) << 32);
      continue;
    }
    if (op(at) != kRMem + 0x2B || at == 0 || op(at - 1) != kRFuel || at + 8 >= c.size()) continue;
    const size_t add = at + 2, inc = at + 4, br = at + 6;
    const uint32_t t = hi(at), p = lo(at + 1), s = hi(add);
    bool cmp_const = op(br) == kRBrCmpC + 0x49;
    if (op(add) != kRNum + 0xA0 || op(inc) != kRNumC + 0x6A || (!cmp_const && op(br) != kRBrCmp + 0x49)) continue;
    bool sum = (lo(add + 1) == s && hi(add + 1) == t) || (lo(add + 1) == t && hi(add + 1) == s);
    bool step = hi(inc) == p && lo(inc + 1) == p;
    bool back = int32_t(hi(br)) == -7 && lo(br + 1) == p;
    bool distinct =
        t != s && t != p && s != p && (cmp_const || (hi(br + 1) != t && hi(br + 1) != s && hi(br + 1) != p));
    if (sum && step && back && distinct) c[at] = (c[at] & ~uint64_t(0xFFFF)) | kRLoopSumF64;
  }
  for (size_t at : starts) {
    static constexpr std::pair<uint16_t, uint16_t> kSteps[] = {
        {kRBrCmp + 0x47, kRStepNe},    {kRBrCmpC + 0x47, kRStepNeC}, {kRBrCmp + 0x48, kRStepLtS},
        {kRBrCmpC + 0x48, kRStepLtSC}, {kRBrCmp + 0x49, kRStepLtU},  {kRBrCmpC + 0x49, kRStepLtUC}};
    uint16_t stepped = 0;
    if (op(at) == kRNumC + 0x6A && at + 4 <= c.size() && lo(at + 3) == hi(at))
      for (auto [br, to] : kSteps)
        if (op(at + 2) == br) stepped = to;
    if (stepped) {
      c[at] = (c[at] & ~uint64_t(0xFFFF)) | stepped;
    } else if (op(at) == kRNumC + 0x74 && at + 2 < c.size() && op(at + 2) >= kRMem + 0x28 &&
               op(at + 2) <= kRMem + 0x3E && lo(at + 3) == hi(at)) {
      c[at] = (c[at] & ~uint64_t(0xFFFF)) | uint16_t(kRShlMem + op(at + 2) - (kRMem + 0x28));
    } else if ((op(at) == kRNumC + 0x6A || op(at) == kRNumC + 0x6B) && at + 2 < c.size() && op(at + 2) == kRCallLocal &&
               lo(at + 3) == hi(at)) {
      c[at] = (c[at] & ~uint64_t(0xFFFF)) | (op(at) == kRNumC + 0x6A ? kRArgAddCall : kRArgSubCall);
    } else if (op(at) == kRMov && at + 2 < c.size() && op(at + 2) == kRReturnTo && hi(at + 2) == hi(at) &&
               uint16_t(c[at + 2] >> 16) == 1) {
      // the value's slot is dead once the frame returns: return the local itself
      c[at] = uint64_t(kRReturn) | (uint64_t(1) << 32);
      out.rcost[at].pre += out.rcost[at + 2].pre;
      out.rcost[at].refund = out.rcost[at + 2].refund;
    }
  }
}

void Translator::run(uint32_t func_index) {
  const FuncType& ft = m.types[m.func_types[func_index]];
  nl = out.num_locals;
  local_refs.resize(nl);
  uint32_t groups = r.u32();
  for (uint32_t g = 0; g < groups; g++) {
    r.uleb();
    r.u8();
  }
  Ctl fc;
  fc.kind = 4;
  fc.nresults = uint32_t(ft.results.size());
  ctls.push_back(std::move(fc));
  new_seg();
  body();
  close_seg();
  rewrite();
  out.rcode.shrink_to_fit();
  out.rcost.shrink_to_fit();
}

void Translator::body() {
  while (true) {
    bool reached = true;  // false at the end / else that closes unreachable code
    if (dead) {
      skip_dead();
      dead = false;
      reached = false;
    }
    uint8_t op = r.u8();
    switch (op) {
      case 0x00:
        ins(kRUnreachable, 0, 1);
        dead = true;
        break;
      case 0x01:
        break;
      case 0x02:
      case 0x03: {
        uint32_t np, nr;
        block_type(np, nr);
        mat_all();
        open(op == 0x02 ? 0 : 1, np, nr);
        if (op == 0x03) {
          new_seg();
          ctls.back().loop_target = fuel_pos;
        }
        break;
      }
      case 0x04: {
        uint32_t np, nr;
        block_type(np, nr);
        uint32_t cond = pop_reg();
        mat_all();
        size_t at = ins(kRBrUnless, 0, 1);
        ab(cond, 0);
        open(2, np, nr);
        ctls.back().else_fix = {at, at};
        new_seg();
        break;
      }
      case 0x05: {
        Ctl& c = ctls.back();
        if (reached) {
          mat_all();
          size_t at = ins(kRBr, 0, 0);
          c.fixups.push_back({at, at});
        }
        new_seg();
        patch(c.else_fix, fuel_pos);
        c.else_fix = {SIZE_MAX, 0};
        c.kind = 3;
        truncate(c.height);
        push_slots(c.nparams);
        break;
      }
      case 0x0B: {
        Ctl c = std::move(ctls.back());
        ctls.pop_back();
        if (c.kind == 4) {
          if (reached) emit_return(0);
          return;
        }
        if (reached) mat_all();
        new_seg();
        if (c.else_fix.first != SIZE_MAX) patch(c.else_fix, fuel_pos);
        for (auto& f : c.fixups) patch(f, fuel_pos);
        truncate(c.height);
        push_slots(c.nresults);
        break;
      }
      case 0x0C:
        branch(r.u32(), false, 0);
        dead = true;
        break;
      case 0x0D: {
        uint32_t d = r.u32();
        uint32_t cond = pop_reg();
        branch(d, true, cond);
        break;
      }
      case 0x0E: {
        uint32_t n = r.u32();
        std::vector<uint32_t> depths(n + 1);
        for (uint32_t i = 0; i <= n; i++) depths[i] = r.u32();
        uint32_t idx = pop_reg();
        uint32_t k = label(depths[n]).arity();
        mat_all();
        size_t at = ins(kRBrTable, n, 1);
        ab(idx, S(vs.size() - k));
        std::vector<size_t> to_return;
        for (uint32_t i = 0; i <= n; i++) {
          Ctl& c = label(depths[i]);
          size_t slot = word(0);
          word((uint64_t(c.kind == 4 ? 0 : S(c.height)) << 32) | k);
          if (c.kind == 4)
            to_return.push_back(slot);
          else
            branch_to(c, slot, at);
        }
        if (!to_return.empty()) {
          new_seg();
          for (size_t slot : to_return) patch({slot, at}, fuel_pos);
          ins(kRReturn, k, 0);
          ab(0, 0);
        }
        dead = true;
        break;
      }
      case 0x0F:
        emit_return(1);
        dead = true;
        break;
      case 0x10: {
        uint32_t f = r.u32();
        const FuncType& t = m.types[m.func_types[f]];
        uint32_t np = uint32_t(t.params.size());
        uint32_t base = operands_in_slots(np);
        if (f >= m.num_imported_funcs)
          ins(kRCallLocal, f - m.num_imported_funcs, 1);
        else
          ins(kRCall, f, 1);
        ab(base, 0);
        push_slots(uint32_t(t.results.size()));
        new_seg();
        break;
      }
      case 0x11: {
        uint32_t ti = r.u32();
        uint32_t tab = r.u32();
        const FuncType& t = m.types[ti];
        uint32_t idx = pop_reg();
        uint32_t base = operands_in_slots(uint32_t(t.params.size()));
        ins(kRCallIndirect, m.type_ids[ti], 1);
        ab(base, tab);
        word(idx);
        push_slots(uint32_t(t.results.size()));
        new_seg();
        break;
      }
      case 0x1A:
        truncate(vs.size() - 1);
        pending++;
        break;
      case 0x1B:
      case 0x1C: {
        if (op == 0x1C) r.skip(r.u32());
        size_t n = vs.size();
        uint32_t a = reg(n - 3), b = reg(n - 2), c = reg(n - 1);
        truncate(n - 3);
        Dst d = result_dst();
        size_t at = ins(kRSelect, d.slot, 1);
        ab(a, b);
        word(c);
        finish(at, d);
        break;
      }
      case 0x20: {
        uint32_t x = r.u32();
        push_local(x);
        pending++;
        break;
      }
      case 0x21:
      case 0x22:
        set_local(r.u32(), op == 0x22);
        break;
      case 0x23: {
        value_ins(kRGlobalGet, r.u32(), 0);
        break;
      }
      case 0x24: {
        uint32_t g = r.u32();
        uint32_t a = pop_reg();
        ins(kRGlobalSet, g, 1);
        ab(a, 0);
        break;
      }
      case 0x25: {
        uint32_t t = r.u32();
        uint32_t a = pop_reg();
        value_ins(kRTableGet, a, t);
        break;
      }
      case 0x26: {
        uint32_t t = r.u32();
        size_t n = vs.size();
        uint32_t i = reg(n - 2), v = reg(n - 1);
        truncate(n - 2);
        ins(kRTableSet, t, 1);
        ab(i, v);
        break;
      }
      case 0x28 ... 0x35: {
        r.uleb();
        uint32_t off = r.u32();
        uint32_t a = pop_reg();
        value_ins(uint16_t(kRMem + op), a, off);
        break;
      }
      case 0x36 ... 0x3E: {
        r.uleb();
        uint32_t off = r.u32();
        size_t n = vs.size();
        uint32_t a = reg(n - 2), v = reg(n - 1);
        truncate(n - 2);
        ins(uint16_t(kRMem + op), off, 1);
        ab(a, v);
        break;
      }
      case 0x3F: {
        r.skip(1);
        Dst d = result_dst();
        size_t at = ins(kRMemorySize, d.slot, 1);
        finish(at, d);
        break;
      }
      case 0x40: {
        r.skip(1);
        uint32_t a = pop_reg();
        ins(kRMemoryGrow, S(vs.size()), 1);
        ab(a, 0);
        push_slot();
        break;
      }
      case 0x41:
        vs.push_back({kConst, 0, uint32_t(int32_t(r.sleb()))});
        pending++;
        break;
      case 0x42:
        vs.push_back({kConst, 0, uint64_t(r.sleb())});
        pending++;
        break;
      case 0x43: {
        uint32_t b;
        memcpy(&b, r.p, 4);
        r.skip(4);
        vs.push_back({kConst, 0, b});
        pending++;
        break;
      }
      case 0x44: {
        uint64_t b;
        memcpy(&b, r.p, 8);
        r.skip(8);
        vs.push_back({kConst, 0, b});
        pending++;
        break;
      }
      case 0x45 ... 0xC4:
      case 0xD1:
        numeric(op, op);
        break;
      case 0xD0:
        r.skip(1);
        vs.push_back({kConst, 0, 0});
        pending++;
        break;
      case 0xD2: {
        value_ins(kRRefFunc, r.u32(), 0);
        break;
      }
      case 0xFC: {
        uint32_t sub = r.u32();
        switch (sub) {
          case 0 ... 7:
            numeric(uint8_t(0xE0 + sub), uint16_t(0xE0 + sub));
            break;
          case 8: {
            uint32_t seg_index = r.u32();
            r.skip(1);
            uint32_t base = operands_in_slots(3);
            ins(kRMemoryInit, seg_index, 1);
            ab(base, 0);
            break;
          }
          case 9:
            ins(kRDataDrop, r.u32(), 1);
            break;
          case 10:
          case 11: {
            r.skip(sub == 10 ? 2 : 1);
            uint32_t base = operands_in_slots(3);
            ins(sub == 10 ? kRMemoryCopy : kRMemoryFill, 0, 1);
            ab(base, 0);
            break;
          }
          case 12: {
            uint32_t e = r.u32();
            uint32_t t = r.u32();
            uint32_t base = operands_in_slots(3);
            ins(kRTableInit, e, 1);
            ab(base, t);
            break;
          }
          case 13:
            ins(kRElemDrop, r.u32(), 1);
            break;
          case 14: {
            uint32_t dt = r.u32();
            uint32_t st = r.u32();
            uint32_t base = operands_in_slots(3);
            ins(kRTableCopy, dt, 1);
            ab(base, st);
            break;
          }
          case 15: {
            uint32_t t = r.u32();
            uint32_t base = operands_in_slots(2);
            ins(kRTableGrow, t, 1);
            ab(base, 0);
            push_slot();
            break;
          }
          case 16: {
            value_ins(kRTableSize, r.u32(), 0);
            break;
          }
          case 17: {
            uint32_t t = r.u32();
            uint32_t base = operands_in_slots(3);
            ins(kRTableFill, t, 1);
            ab(base, 0);
            break;
          }
          default:
            break;
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

void translate_reg(const ModuleData& m, const uint8_t* body, const uint8_t* end, CompiledFunc& out) {
  Translator t(m, out, BodyReader{body, end});
  t.run(out.index + m.num_imported_funcs);
}

}  // namespace qx::wasm_engine::detail
