/*
 * Executes IR functions directly on an IrMachine, following WebAssembly's arithmetic and traps. A
 * call gets its locals in `call_step`, `run` and `step` walk its statements, and `eval` computes
 * expressions, going back to `call_step` for a call inside one. Values travel as raw 64-bit
 * patterns, and the operation decides whether they are read as float or integer. Failure passes
 * outward as false or `Flow::trap`, with the reason left in `trap_`. Memory, fuel, depth and the
 * current line belong to the machine, so they outlast the call.
 */
#include "script/ir/interp.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace qx::script {

// Storing the bits rather than a number keeps the sign of zero and a NaN's payload.
IrValue IrValue::f64(double v) {
  return {ValType::F64, std::bit_cast<std::uint64_t>(v)};
}
double IrValue::as_f64() const {
  return std::bit_cast<double>(bits);
}

IrMachine ir_machine_for(const IrModule& m) {
  IrMachine mc;
  // The sum is formed in 64 bits, so an address near 2^32 cannot wrap round and pass. A segment
  // that does not fit is left out whole.
  for (const IrData& d : m.data)
    if (std::uint64_t(d.address) + d.bytes.size() <= mc.memory.size())
      std::memcpy(mc.memory.data() + d.address, d.bytes.data(), d.bytes.size());
  return mc;
}

namespace {

double fd(std::uint64_t b) {
  return std::bit_cast<double>(b);
}
std::uint64_t bd(double d) {
  return std::bit_cast<std::uint64_t>(d);
}
// Widens with zeros, so I32 results computed here have a clear upper half; a sign-extended one
// would differ from the same value read from memory.
std::uint64_t u32(std::uint32_t v) {
  return v;
}

// WebAssembly min/max: NaN wins, and -0 orders below +0.
double wasm_min(double a, double b) {
  if (a != a || b != b) return std::numeric_limits<double>::quiet_NaN();
  // `<` treats both zeros as equal, so the sign bit decides: for a = +0 and b = -0 this returns b.
  if (a == 0 && b == 0) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
double wasm_max(double a, double b) {
  if (a != a || b != b) return std::numeric_limits<double>::quiet_NaN();
  if (a == 0 && b == 0) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// Saturating truncations; the bounds are exact powers of two so the comparisons are exact.
std::int32_t sat_i32s(double x) {
  // C++ leaves the cast of a NaN or an out-of-range double undefined, so those are answered before
  // it. 2147483647.9 does reach the cast and truncates to 2147483647.
  if (x != x) return 0;
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (x >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(x);
}
std::uint32_t sat_i32u(double x) {
  // Values between -1 and 0 truncate to 0, so -0.9 may go through the cast; -1.0 may not.
  if (x != x || x <= -1.0) return 0;
  if (x >= 4294967296.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(x);
}
std::int64_t sat_i64s(double x) {
  if (x != x) return 0;
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // The largest double below 2^63 is 2^63 - 1024, so whatever passes this test fits the cast.
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(x);
}
std::uint64_t sat_i64u(double x) {
  if (x != x || x <= -1.0) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// How a statement ended. `branch` goes with `branch_label_`, `ret` with `ret_has_` and
// `ret_value_`, and `trap` with `trap_`; those fields mean something only while the matching flow
// is on its way out.
enum class Flow : std::uint8_t { normal, branch, ret, trap };

// Serves one outer call together with the calls nested in it, which share the stacks and the
// result fields below.
class Interp {
 public:
  Interp(IrMachine& mc, const IrModule& m) : mc_(mc), m_(m) {
    // Room for a typical call's stacks at once, rather than growing them step by step
    // on every call (each growth an allocation).
    work_.reserve(64);
    vals_.reserve(64);
  }

  std::expected<std::optional<IrValue>, IrTrap> call(std::uint32_t fn, std::span<const IrValue> args) {
    // The caller's values become the callee's first locals. One of another type than
    // its local reads as that type's zero for an integer and NaN for a float, as any
    // operand of the wrong type does; the reinterpreted bits would be a different number.
    std::vector<IrValue> typed(args.begin(), args.end());
    // The first test keeps the subtraction from wrapping. An import or an index out of range skips
    // the type check and is reported as a trap by `call_step`.
    if (fn >= m_.imports.size() && fn - m_.imports.size() < m_.functions.size()) {
      const std::vector<ValType>& want = m_.functions[fn - m_.imports.size()].locals;
      for (std::size_t i = 0; i < typed.size() && i < want.size(); ++i)
        if (typed[i].type != want[i])
          typed[i] = want[i] == ValType::F64 ? IrValue::f64(std::numeric_limits<double>::quiet_NaN())
                                             : IrValue{want[i], 0};
    }
    std::uint64_t result = 0;
    bool has = false;
    if (!call_step(fn, typed.data(), typed.size(), result, has)) return std::unexpected(trap_);
    if (!has) return std::optional<IrValue>{};
    // Nested calls set `result_type_` as well, but the outermost one finishes last, so it holds
    // the type of `fn`.
    return std::optional<IrValue>{IrValue{result_type_, result}};
  }

 private:
  IrMachine& mc_;
  const IrModule& m_;
  IrTrap trap_ = IrTrap::unreachable;
  ValType result_type_ = ValType::none;
  // Label of the branch under way; blocks and loops compare it with their own.
  std::uint32_t branch_label_ = 0;
  std::uint64_t ret_value_ = 0;
  bool ret_has_ = false;

  // Returns false so that a bool method can record the reason and leave in one statement; methods
  // returning Flow add `Flow::trap` themselves.
  bool fail(IrTrap t) {
    trap_ = t;
    return false;
  }
  // Fuel -1 means no limit. The zero test comes before the decrement, so a budget running out
  // stops at 0 and never reaches -1, which would lift the limit.
  bool pay() {
    if (mc_.fuel == -1) return true;
    if (mc_.fuel <= 0) return fail(IrTrap::fuel);
    --mc_.fuel;
    return true;
  }

  // Returns false on a trap. True with `has` false means the function ended properly without a
  // value, and `out` is then left untouched.
  bool call_step(std::uint32_t fn, const IrValue* args, std::size_t nargs, std::uint64_t& out, bool& has) {
    if (fn < m_.imports.size()) return fail(IrTrap::import);
    std::size_t idx = fn - m_.imports.size();
    if (idx >= m_.functions.size()) return fail(IrTrap::unreachable);
    if (mc_.depth >= kIrMaxCallDepth) return fail(IrTrap::call_depth);
    const IrFunction& f = m_.functions[idx];
    // Locals beyond the arguments start at zero, as WebAssembly requires. Surplus arguments are
    // ignored, and a missing one reads as zero.
    std::vector<std::uint64_t> locals(f.locals.size(), 0);
    for (std::size_t i = 0; i < nargs && i < locals.size(); ++i) locals[i] = args[i].bits;
    ++mc_.depth;
    Flow flow = run(locals, f.body);
    // A trap comes back as a return value, so the depth is restored on that path too.
    --mc_.depth;
    if (flow == Flow::trap) return false;
    if (flow == Flow::ret && ret_has_) {
      out = ret_value_;
      has = true;
      result_type_ = f.result;
      return true;
    }
    has = false;
    // Reached by running off the end, by a return without a value, or by a branch no enclosing
    // label took; a function that owes a result traps for it.
    if (f.result != ValType::none) return fail(IrTrap::unreachable);
    return true;
  }

  // Effective address of an access of `width` bytes, or a memory trap.
  bool address(std::uint64_t base, std::uint32_t offset, std::uint64_t width, std::uint64_t& ea) {
    // The base is cut to 32 bits but the sum is 64 bits wide: base 0xFFFFFFFF with offset 8 gives
    // 0x100000007 and fails the check below instead of wrapping to 7.
    ea = (base & 0xffffffffu) + offset;
    if (ea + width > mc_.memory.size()) return fail(IrTrap::memory);
    return true;
  }

  // An expression node waiting for its operands (`ready`) or not yet entered.
  struct Pending {
    // Points into the module's own tree, which must stay in place and unchanged while the call
    // runs.
    const IrExpr* e;
    bool ready;
  };
  // Work and operand stacks of `eval`, shared by the evaluations a call nests inside
  // another (each uses only what lies above the sizes it found).
  std::vector<Pending> work_;
  std::vector<std::uint64_t> vals_;

  // Evaluates an expression with explicit stacks, so that a deeply nested one (a long
  // chain of additions) needs no machine stack in proportion to its depth. Each node
  // pays one unit of fuel when it is entered; operands run in order, left to right.
  bool eval(std::vector<std::uint64_t>& L, const IrExpr& root, std::uint64_t& out) {
    // A nested evaluation starts on top of the outer one's entries. These sizes mark where its own
    // part begins, so it neither runs nor removes what lies below.
    const std::size_t work_base = work_.size(), val_base = vals_.size();
    // On a trap, drops what this evaluation pushed; each outer evaluation does the same as the
    // failure passes through it.
    auto stop = [&] {
      work_.resize(work_base);
      vals_.resize(val_base);
      return false;
    };
    auto pop = [&] {
      const std::uint64_t v = vals_.back();
      vals_.pop_back();
      return v;
    };
    work_.push_back({&root, false});
    // Inner nodes are visited twice. For FSub(Get(0), F(2.0)) with local 0 at 5.0, the first visit
    // marks FSub ready and pushes both operands; they leave 5.0 and then 2.0 on `vals_`, and the
    // second visit pops them and pushes 3.0.
    while (work_.size() > work_base) {
      // A copy, because the pushes below may reallocate `work_`. `e` stays valid, as it refers to
      // the module and not to the stack.
      const Pending top = work_.back();
      const IrExpr& e = *top.e;
      if (!top.ready) {
        if (!pay()) return stop();
        std::uint64_t v = 0;
        switch (e.kind) {
          case IrExprKind::F:
            v = bd(e.f);
            break;
          case IrExprKind::I:
            // Going through 32 bits turns -1 into 0xFFFFFFFF with the upper half clear.
            v = u32(std::uint32_t(e.imm));
            break;
          case IrExprKind::L:
            v = std::uint64_t(e.imm);
            break;
          case IrExprKind::Addr:
            v = e.index;
            break;
          case IrExprKind::Get:
            v = e.index < L.size() ? L[e.index] : 0;
            break;
          default: {
            // Operands go on in reverse, so that the first runs first.
            work_.back().ready = true;
            // The node is marked before this point because, after the first push, `back()` is an
            // operand.
            if (e.kind == IrExprKind::Call) {
              for (std::size_t i = e.args.size(); i-- > 0;) work_.push_back({&e.args[i], false});
            } else {
              if (e.c) work_.push_back({e.c.get(), false});
              if (e.b) work_.push_back({e.b.get(), false});
              if (e.a) work_.push_back({e.a.get(), false});
            }
            continue;
          }
        }
        work_.pop_back();
        vals_.push_back(v);
        continue;
      }
      work_.pop_back();
      std::uint64_t v = 0;
      switch (e.kind) {
        case IrExprKind::Load: {
          std::uint64_t ea;
          const std::uint64_t w = e.type == ValType::I32 ? 4 : 8;
          if (!address(pop(), e.index, w, ea)) return stop();
          // A 4-byte load on a little-endian host fills the low half of `v`, and its zero start
          // keeps the high half clear.
          std::memcpy(&v, mc_.memory.data() + ea, w);
          break;
        }
        case IrExprKind::Load8: {
          std::uint64_t ea;
          if (!address(pop(), e.index, 1, ea)) return stop();
          v = mc_.memory[ea];
          break;
        }
        case IrExprKind::Un:
          v = unop(static_cast<IrUnOp>(e.op), pop());
          break;
        case IrExprKind::Bin: {
          // Declarators are initialised left to right, so the right operand, which was pushed
          // last, is popped first. Swapping them would turn 5 - 2 into 2 - 5.
          const std::uint64_t b = pop(), a = pop();
          if (!binop(static_cast<IrBinOp>(e.op), a, b, v)) return stop();
          break;
        }
        case IrExprKind::Select: {
          // Both values are already computed, so a trap in the one not chosen has stopped the
          // evaluation before this.
          const std::uint64_t c = pop(), b = pop(), a = pop();
          v = std::uint32_t(c) != 0 ? a : b;
          break;
        }
        case IrExprKind::Call: {
          std::vector<IrValue> args(e.args.size());
          // The last argument is on top, so the array is filled from the back. Types stay unset,
          // since `call_step` reads only the bits.
          for (std::size_t i = args.size(); i-- > 0;) args[i].bits = pop();
          bool has = false;
          if (!call_step(e.index, args.data(), args.size(), v, has)) return stop();
          // An expression needs a value here, whereas the Call statement accepts a function
          // without a result.
          if (!has) {
            fail(IrTrap::unreachable);
            return stop();
          }
          break;
        }
        default:
          fail(IrTrap::unreachable);
          return stop();
      }
      vals_.push_back(v);
    }
    // A finished evaluation leaves exactly one value above `val_base`; popping it restores the
    // size found at entry.
    out = pop();
    return true;
  }

  bool do_call(std::vector<std::uint64_t>& L, std::uint32_t fn, const std::vector<IrExpr>& args, std::uint64_t& v,
               bool& has) {
    std::vector<IrValue> vals(args.size());
    // Arguments are computed in the caller's locals, in order, before the callee gets its own.
    for (std::size_t i = 0; i < args.size(); ++i)
      if (!eval(L, args[i], vals[i].bits)) return false;
    return call_step(fn, vals.data(), vals.size(), v, has);
  }

  static std::uint64_t unop(IrUnOp op, std::uint64_t a) {
    using enum IrUnOp;
    // Both readings of the operand are prepared at once; each case uses the one its operation
    // calls for.
    double x = fd(a);
    auto i = std::uint32_t(a);
    switch (op) {
      case FNeg:
        // Flipping the sign bit also turns 0.0 into -0.0, which subtracting from 0.0 would not do.
        return a ^ 0x8000000000000000ull;
      case FAbs:
        return a & 0x7fffffffffffffffull;
      case FSqrt:
        return bd(std::sqrt(x));
      case FFloor:
        return bd(std::floor(x));
      case FCeil:
        return bd(std::ceil(x));
      case FTrunc:
        return bd(std::trunc(x));
      case FNearest:
        // In the default rounding mode ties go to the even neighbour, as WebAssembly's nearest
        // does: 2.5 gives 2 and 3.5 gives 4.
        return bd(std::nearbyint(x));
      case IEqz:
        return i == 0;
      case LEqz:
        return a == 0;
      case IClz:
        // A zero operand gives 32, the full width.
        return u32(std::countl_zero(i));
      case LClz:
        return std::uint64_t(std::countl_zero(a));
      case FFromIS:
        return bd(double(std::int32_t(i)));
      case FFromIU:
        return bd(double(i));
      case FFromLS:
        return bd(double(std::int64_t(a)));
      case FFromLU:
        return bd(double(a));
      case IFromFS:
        return u32(std::uint32_t(sat_i32s(x)));
      case IFromFU:
        return u32(sat_i32u(x));
      case LFromFS:
        return std::uint64_t(sat_i64s(x));
      case LFromFU:
        return sat_i64u(x);
      case IFromL:
        return u32(std::uint32_t(a));
      case LFromIS:
        // Extends the sign: 0xFFFFFFFF becomes -1 in 64 bits, where LFromIU below gives
        // 4294967295.
        return std::uint64_t(std::int64_t(std::int32_t(i)));
      case LFromIU:
        return i;
      // Floats are already carried as their bits, so both reinterpretations leave the pattern as
      // it is.
      case LBitsF:
        return a;
      case FFromBits:
        return a;
    }
    return 0;
  }

  // Returns false only after `fail`; the integer divisions and remainders are the operations that
  // can trap.
  bool binop(IrBinOp op, std::uint64_t a, std::uint64_t b, std::uint64_t& v) {
    using enum IrBinOp;
    double x = fd(a), y = fd(b);
    std::uint32_t p = std::uint32_t(a), q = std::uint32_t(b);
    auto ps = std::int32_t(p), qs = std::int32_t(q);
    auto as = std::int64_t(a), bs = std::int64_t(b);
    switch (op) {
      case FAdd:
        v = bd(x + y);
        return true;
      case FSub:
        v = bd(x - y);
        return true;
      case FMul:
        v = bd(x * y);
        return true;
      case FDiv:
        v = bd(x / y);
        return true;
      case FMin:
        v = bd(wasm_min(x, y));
        return true;
      case FMax:
        v = bd(wasm_max(x, y));
        return true;
      case FCopysign:
        v = (a & 0x7fffffffffffffffull) | (b & 0x8000000000000000ull);
        return true;
      case FEq:
        // Comparisons store 0 or 1. With a NaN operand they all give 0 except FNe, which gives 1.
        v = x == y;
        return true;
      case FNe:
        v = x != y;
        return true;
      case FLt:
        v = x < y;
        return true;
      case FLe:
        v = x <= y;
        return true;
      case FGt:
        v = x > y;
        return true;
      case FGe:
        v = x >= y;
        return true;
      case IAdd:
        // Wraps modulo 2^32 on unsigned operands, since signed overflow is undefined in C++:
        // 0xFFFFFFFF + 1 gives 0.
        v = u32(p + q);
        return true;
      case ISub:
        v = u32(p - q);
        return true;
      case IMul:
        v = u32(p * q);
        return true;
      case IDivS:
        // The smallest I32 divided by -1 would be 2^31, which does not fit, so it traps just as a
        // zero divisor does.
        if (q == 0 || (ps == std::numeric_limits<std::int32_t>::min() && qs == -1)) return fail(IrTrap::division);
        v = u32(std::uint32_t(ps / qs));
        return true;
      case IDivU:
        if (q == 0) return fail(IrTrap::division);
        v = p / q;
        return true;
      case IRemS:
        if (q == 0) return fail(IrTrap::division);
        // A remainder by -1 is always 0. It is answered without `%`, which is undefined in C++ for
        // the smallest value.
        v = qs == -1 ? 0 : u32(std::uint32_t(ps % qs));
        return true;
      case IRemU:
        if (q == 0) return fail(IrTrap::division);
        v = p % q;
        return true;
      case IAnd:
        v = p & q;
        return true;
      case IOr:
        v = p | q;
        return true;
      case IXor:
        v = p ^ q;
        return true;
      case IShl:
        // The count is taken modulo 32, so a shift by 33 shifts by 1; C++ leaves a count of 32 or
        // more undefined.
        v = u32(p << (q & 31));
        return true;
      case IShrS:
        // The signed operand makes this shift copy the sign: -8 by 1 gives -4, while IShrU gives
        // 0x7FFFFFFC.
        v = u32(std::uint32_t(ps >> (q & 31)));
        return true;
      case IShrU:
        v = p >> (q & 31);
        return true;
      case IEq:
        v = p == q;
        return true;
      case INe:
        v = p != q;
        return true;
      case ILtS:
        v = ps < qs;
        return true;
      case ILtU:
        v = p < q;
        return true;
      case ILeS:
        v = ps <= qs;
        return true;
      case ILeU:
        v = p <= q;
        return true;
      case IGtS:
        v = ps > qs;
        return true;
      case IGtU:
        v = p > q;
        return true;
      case IGeS:
        v = ps >= qs;
        return true;
      case IGeU:
        v = p >= q;
        return true;
      case LAdd:
        v = a + b;
        return true;
      case LSub:
        v = a - b;
        return true;
      case LMul:
        v = a * b;
        return true;
      case LDivS:
        // The same two trap cases as IDivS, at 64 bits.
        if (b == 0 || (as == std::numeric_limits<std::int64_t>::min() && bs == -1)) return fail(IrTrap::division);
        v = std::uint64_t(as / bs);
        return true;
      case LDivU:
        if (b == 0) return fail(IrTrap::division);
        v = a / b;
        return true;
      case LRemS:
        if (b == 0) return fail(IrTrap::division);
        v = bs == -1 ? 0 : std::uint64_t(as % bs);
        return true;
      case LRemU:
        if (b == 0) return fail(IrTrap::division);
        v = a % b;
        return true;
      case LAnd:
        v = a & b;
        return true;
      case LOr:
        v = a | b;
        return true;
      case LXor:
        v = a ^ b;
        return true;
      case LShl:
        v = a << (b & 63);
        return true;
      case LShrS:
        v = std::uint64_t(as >> (b & 63));
        return true;
      case LShrU:
        v = a >> (b & 63);
        return true;
      case LEq:
        v = a == b;
        return true;
      case LNe:
        v = a != b;
        return true;
      case LLtS:
        v = as < bs;
        return true;
      case LLtU:
        v = a < b;
        return true;
      case LLeS:
        v = as <= bs;
        return true;
      case LLeU:
        v = a <= b;
        return true;
      case LGtS:
        v = as > bs;
        return true;
      case LGtU:
        v = a > b;
        return true;
      case LGeS:
        v = as >= bs;
        return true;
      case LGeU:
        v = a >= b;
        return true;
    }
    return fail(IrTrap::unreachable);
  }

  // Stops at the first statement that does not end normally and hands its flow to the enclosing
  // one. Nested statements recurse through `step`, so their depth, unlike that of expressions,
  // uses the machine stack.
  Flow run(std::vector<std::uint64_t>& L, const std::vector<IrInst>& list) {
    for (const IrInst& s : list) {
      Flow f = step(L, s);
      if (f != Flow::normal) return f;
    }
    return Flow::normal;
  }

  Flow step(std::vector<std::uint64_t>& L, const IrInst& s) {
    // The statement pays for itself here; its expressions pay separately, node by node.
    if (!pay()) return Flow::trap;
    std::uint64_t a = 0, b = 0, c = 0, ea = 0;
    switch (s.kind) {
      case IrInstKind::SetLocal:
        if (!eval(L, *s.a, a)) return Flow::trap;
        if (s.num < L.size()) L[s.num] = a;
        return Flow::normal;
      case IrInstKind::Store: {
        // The address operand runs before the value, and both run before the range check, so their
        // own traps come first.
        if (!eval(L, *s.a, a) || !eval(L, *s.b, b)) return Flow::trap;
        std::uint64_t w = s.type == ValType::I32 ? 4 : 8;
        if (!address(a, s.num, w, ea)) return Flow::trap;
        std::memcpy(mc_.memory.data() + ea, &b, w);
        return Flow::normal;
      }
      case IrInstKind::Store8:
        if (!eval(L, *s.a, a) || !eval(L, *s.b, b) || !address(a, s.num, 1, ea)) return Flow::trap;
        mc_.memory[ea] = std::uint8_t(b);
        return Flow::normal;
      case IrInstKind::If:
        if (!eval(L, *s.a, a)) return Flow::trap;
        // An `If` takes no label: a branch out of the chosen list passes through to an enclosing
        // block or loop.
        return run(L, std::uint32_t(a) != 0 ? s.body : s.else_body);
      case IrInstKind::Block: {
        Flow f = run(L, s.body);
        // A branch to this label resumes after the block; one to another label travels on outward.
        if (f == Flow::branch && branch_label_ == s.num) return Flow::normal;
        return f;
      }
      case IrInstKind::Loop:
        for (;;) {
          // Charged for each pass, on top of the unit paid on entering the statement.
          if (!pay()) return Flow::trap;
          Flow f = run(L, s.body);
          // A branch to the loop's label starts the next pass. Reaching the end of the body leaves
          // the loop.
          if (f == Flow::branch && branch_label_ == s.num) continue;
          return f;
        }
      case IrInstKind::Br:
        branch_label_ = s.num;
        return Flow::branch;
      case IrInstKind::BrIf:
        if (!eval(L, *s.a, a)) return Flow::trap;
        if (std::uint32_t(a) == 0) return Flow::normal;
        branch_label_ = s.num;
        return Flow::branch;
      case IrInstKind::Return:
        // A call inside the expression overwrites `ret_has_`, but evaluation goes on only if that
        // call returned a value, which leaves it true again. `ret_value_` is written once the
        // whole expression is done.
        ret_has_ = s.a != nullptr;
        if (s.a && !eval(L, *s.a, ret_value_)) return Flow::trap;
        return Flow::ret;
      case IrInstKind::Call: {
        bool has = false;
        return do_call(L, s.num, s.args, a, has) ? Flow::normal : Flow::trap;
      }
      case IrInstKind::Drop:
        return eval(L, *s.a, a) ? Flow::normal : Flow::trap;
      case IrInstKind::Line:
        // Stays in the machine after a trap, so it still holds the last line reached.
        mc_.line = s.num;
        return Flow::normal;
      case IrInstKind::MemCopy:
      case IrInstKind::MemFill: {
        if (!eval(L, *s.a, a) || !eval(L, *s.b, b) || !eval(L, *s.c, c)) return Flow::trap;
        std::uint64_t dst = a & 0xffffffffu, src = b & 0xffffffffu, len = c & 0xffffffffu;
        // The whole range is checked before a byte changes, so a trapping copy or fill leaves
        // memory as it was. A length of 0 exactly at the end of memory passes.
        if (dst + len > mc_.memory.size()) return fail(IrTrap::memory), Flow::trap;
        if (s.kind == IrInstKind::MemCopy) {
          if (src + len > mc_.memory.size()) return fail(IrTrap::memory), Flow::trap;
          // The ranges may overlap, which `memcpy` does not allow.
          std::memmove(mc_.memory.data() + dst, mc_.memory.data() + src, len);
        } else {
          std::memset(mc_.memory.data() + dst, int(std::uint8_t(b)), len);
        }
        return Flow::normal;
      }
      case IrInstKind::Unreachable:
        fail(IrTrap::unreachable);
        return Flow::trap;
    }
    fail(IrTrap::unreachable);
    return Flow::trap;
  }
};

}  // namespace

// Each call gets fresh stacks, while memory changes and spent fuel stay in `machine`, even when
// the call traps.
std::expected<std::optional<IrValue>, IrTrap> interp_call(IrMachine& machine, const IrModule& m, std::uint32_t fn,
                                                          std::span<const IrValue> args) {
  Interp in(machine, m);
  return in.call(fn, args);
}

}  // namespace qx::script
