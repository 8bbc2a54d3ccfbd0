// Calls with a value: dispatch on what the checker resolved each call to,
// order-flow features read from the context record, and the named built-ins
// (math, colours, book depth, sizing) written inline or as runtime calls.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "script/abi/ctx.hpp"
#include "script/lower/lowering.hpp"
#include "script/rt/runtime.hpp"
#include "script/sema/calls/binding.hpp"

namespace qx::script::lower {
namespace {

using enum ValType;
// Order-flow feature slot i of the context record.
constexpr uint32_t kFeatureAddress = abi::kCtxAddress + 0x400;
// Context fields the built-ins read.
constexpr uint32_t kNow = 0x28, kLotSize = 0x348, kPointValue = 0x350;
// Rows are picked by the requested depth and columns by side: column 0 is bid, column 1 is ask. A
// request for 5 reads row 1, so its ask is at 0x290.
constexpr uint32_t kBookDepth[3][2] = {{0x278, 0x280}, {0x288, 0x290}, {0x298, 0x2A0}};
// The calendar: the next event per importance level (low, medium, high), the event at the bar.
constexpr uint32_t kEventsNext = 0x3B0, kEventAt = 0x3C8, kEventAtTime = 0x3D0;
// Time zones of `in_time`, in the order of their codes.
constexpr std::string_view kZones[] = {"UTC", "New York", "Chicago", "London", "Frankfurt", "Tokyo", "Sydney"};

// Builds a fresh load at a constant address: base 0 plus the record's address plus the offset. A
// caller that uses the value more than once spills it to a local first, so that clones repeat a
// local read and not the load.
IrExpr ctx_field(uint32_t offset) {
  return ir_load(F64, ir_i(0), abi::kCtxAddress + offset);
}

IrExpr rt_call(LowerCtx& lc, RuntimeFn fn, std::vector<IrExpr> args) {
  return ir_call(lc.runtime(uint8_t(fn)), std::move(args));
}

// "abs", "book.imbalance": the callee as the script writes it.
std::string callee_name(const LowerCtx& lc, const Expr& call) {
  // Handles a plain name and one level of member access. A deeper chain or a computed callee gives
  // an empty string, which matches no built-in and ends in a refusal.
  const Expr* f = lc.expr(call.a);
  if (!f) return "";
  if (f->kind == ExprKind::Name) return f->name;
  if (f->kind != ExprKind::Member) return "";
  const Expr* owner = lc.expr(f->a);
  return owner && owner->kind == ExprKind::Name ? owner->name + "." + f->name : "";
}

// NaN is the one floating-point value that differs from itself, so comparing x with x yields 1
// exactly for na. The spill comes first because x is used twice and must be evaluated once.
IrExpr is_na_value(FunctionBuilder& b, IrExpr x) {
  x = spill_to_local(b, F64, std::move(x));
  return ir_bin(IrBinOp::FNe, ir_clone(x), ir_clone(x));
}

// The value of a named built-in; `slots` are the argument nodes in parameter
// order (kNoArg where left out), as the checker bound them.
IrExpr lower_builtin(LowerCtx& lc, FunctionBuilder& b, const std::string& name, const std::vector<ExprId>& slots,
                     const ExprInfo& in) {
  // Packs the arguments that are present, so positions in this list can differ from parameter
  // positions: slots {a, kNoArg, c} become {a, c}. Branches where the position itself matters read
  // `slots` instead.
  std::vector<ExprId> given;
  for (ExprId s : slots)
    if (s != kNoArg) given.push_back(s);
  // Lowering is deferred to the branch that needs it. Calling it may emit code into b, so a branch
  // calls it at most once, after its argument count check has passed.
  auto numbers = [&] { return lower_operands(lc, b, given, ValueKind::Number); };
  // On failure this records a refusal and the branch returns a placeholder of the right machine
  // type, so that lowering can carry on to the end.
  auto at_least = [&](size_t n) {
    if (given.size() >= n) return true;
    lc.refuse("`" + name + "` without its arguments");
    return false;
  };
  if (name == "abs" || name == "ceil" || name == "floor" || name == "sqrt") {
    if (!at_least(1)) return ir_f(kNaN);
    IrUnOp op = name == "abs"     ? IrUnOp::FAbs
                : name == "ceil"  ? IrUnOp::FCeil
                : name == "floor" ? IrUnOp::FFloor
                                  : IrUnOp::FSqrt;
    return ir_un(op, std::move(numbers()[0]));
  }
  if (name == "min" || name == "max" || name == "avg") {
    // Folds from the left over however many arguments were given. For avg the fold is a sum
    // divided by the count, so avg(2, 4, 9) becomes ((2 + 4) + 9) / 3 = 5. With no arguments the
    // result is na, without a refusal.
    std::vector<IrExpr> v = numbers();
    if (v.empty()) return ir_f(kNaN);
    IrBinOp op = name == "min" ? IrBinOp::FMin : name == "max" ? IrBinOp::FMax : IrBinOp::FAdd;
    IrExpr acc = std::move(v[0]);
    for (size_t i = 1; i < v.size(); i++) acc = ir_bin(op, std::move(acc), std::move(v[i]));
    if (name == "avg") acc = ir_bin(IrBinOp::FDiv, std::move(acc), ir_f(double(v.size())));
    return acc;
  }
  if (name == "pow") {
    if (!at_least(2)) return ir_f(kNaN);
    std::vector<IrExpr> v = numbers();
    v.resize(2);
    return rt_call(lc, RuntimeFn::rt_pow, std::move(v));
  }
  if (name == "exp" || name == "log" || name == "log10") {
    if (!at_least(1)) return ir_f(kNaN);
    RuntimeFn fn = name == "exp" ? RuntimeFn::rt_exp : name == "log" ? RuntimeFn::rt_log : RuntimeFn::rt_log10;
    return rt_call(lc, fn, ir_args(std::move(numbers()[0])));
  }
  if (name == "sign") {
    if (!at_least(1)) return ir_f(kNaN);
    IrExpr x = spill_to_local(b, F64, std::move(numbers()[0]));
    // ir_select takes the value for true, the value for false, then the condition. The chain is
    // built from the inside out: above 0 gives 1, below 0 gives -1, equal to 0 gives 0. NaN fails
    // the three comparisons and falls through to the innermost na.
    IrExpr zero = ir_select(ir_f(0.0), ir_f(kNaN), ir_bin(IrBinOp::FEq, ir_clone(x), ir_f(0.0)));
    IrExpr neg = ir_select(ir_f(-1.0), std::move(zero), ir_bin(IrBinOp::FLt, ir_clone(x), ir_f(0.0)));
    return ir_select(ir_f(1.0), std::move(neg), ir_bin(IrBinOp::FGt, std::move(x), ir_f(0.0)));
  }
  if (name == "round") {
    if (!at_least(1)) return ir_f(kNaN);
    std::vector<IrExpr> v = numbers();
    // The runtime function takes two arguments, so a missing second one is filled in as 0 and
    // resize cuts the list to exactly two.
    if (v.size() < 2) v.push_back(ir_f(0.0));
    v.resize(2);
    return rt_call(lc, RuntimeFn::rt_round, std::move(v));
  }
  if (name == "clamp") {
    if (!at_least(3)) return ir_f(kNaN);
    std::vector<IrExpr> v = numbers();
    // The upper bound is applied last and therefore wins when the bounds are crossed: clamp(5, 10,
    // 3) takes max(5, 10) = 10, then min(10, 3) = 3.
    return ir_bin(IrBinOp::FMin, ir_bin(IrBinOp::FMax, std::move(v[0]), std::move(v[1])), std::move(v[2]));
  }
  if (name == "rgb") {
    // 0 is the na value of a colour, the same value that `is_na` tests for below, so too few
    // arguments give no colour.
    if (!at_least(3)) return ir_i(0);
    std::vector<IrExpr> v = numbers();
    // The fourth argument defaults to 100, and the list is then brought to the four values the
    // runtime call expects.
    if (v.size() < 4) v.push_back(ir_f(100.0));
    v.resize(4);
    return rt_call(lc, RuntimeFn::rt_rgb, std::move(v));
  }
  if (name == "fade" || name == "mix") {
    bool fade = name == "fade";
    size_t n = fade ? 2 : 3;
    // Checks the slots themselves and not `given`, because the role of an operand depends on its
    // position: the last one is the amount and those before it are colours. A hole in the list
    // would shift them.
    if (slots.size() < n) return ir_i(0);
    for (size_t i = 0; i < n; i++)
      if (slots[i] == kNoArg) return ir_i(0);
    std::vector<ExprId> nodes(slots.begin(), slots.begin() + std::ptrdiff_t(n));
    // With no target kind the operands keep their own kinds, which lets the loop below convert the
    // amount but replace a wrongly typed colour with 0.
    std::vector<IrExpr> v = lower_operands(lc, b, nodes, std::nullopt);
    // Colours as they are (a colour that is not one is none); the amount as a number.
    for (size_t i = 0; i < n; i++) {
      const ExprInfo* x = lc.info(nodes[i]);
      ValueKind k = x ? x->kind : ValueKind::Unknown;
      if (i + 1 == n)
        v[i] = convert_value(b, std::move(v[i]), k, ValueKind::Number);
      else if (k != ValueKind::Color)
        v[i] = ir_i(0);
    }
    return rt_call(lc, fade ? RuntimeFn::rt_fade : RuntimeFn::rt_mix, std::move(v));
  }
  if (name == "str") {
    // 0 is the na value of a text, which is held in 64 bits.
    if (slots.empty() || slots[0] == kNoArg) return ir_l(0);
    std::optional<uint8_t> decimals;
    // The number of decimals must be a constant, since it is settled while lowering. A value known
    // just at run time leaves `decimals` empty, as if the argument had been left out.
    const ExprInfo* d = slots.size() > 1 && slots[1] != kNoArg ? lc.info(slots[1]) : nullptr;
    if (d && d->constant && d->constant->as_number()) {
      double v = *d->constant->as_number();
      // NaN is handled first because std::clamp would pass it through, and converting NaN or an
      // out-of-range double to uint8_t is undefined in C++. Values are clamped and then truncated:
      // 2.7 gives 2, -1 gives 0 and 300 gives 255.
      decimals = uint8_t(std::isnan(v) ? 0 : std::clamp(v, 0.0, 255.0));
    }
    return value_as_text(lc, b, slots[0], decimals);
  }
  if (name == "in_time") {
    // A constant "HH:MM-HH:MM"; anything else is never inside.
    const ExprInfo* r = !slots.empty() && slots[0] != kNoArg ? lc.info(slots[0]) : nullptr;
    if (!r || !r->constant || r->constant->kind != ExprConst::Kind::Text || !r->constant->text) return ir_i(0);
    auto range = parse_time_range(*r->constant->text);
    if (!range) return ir_i(0);
    const uint32_t start = range->start, end = range->end;
    const ExprInfo* tz = slots.size() > 1 && slots[1] != kNoArg ? lc.info(slots[1]) : nullptr;
    // Stays empty when the zone is left out, is not a constant text or does not exactly match a
    // name in kZones. The minute is then taken from the hour and minute fields of the context
    // record.
    std::optional<int32_t> zone;
    if (tz && tz->constant && tz->constant->kind == ExprConst::Kind::Text && tz->constant->text)
      for (size_t z = 0; z < std::size(kZones); z++)
        if (*tz->constant->text == kZones[z]) zone = int32_t(z);
    // Both ways yield a minute of the day. From the context fields, 09:30 becomes 9 * 60 + 30 =
    // 570. The zone index passed to the runtime is the position in kZones, so the order of that
    // table matters.
    IrExpr minute =
        zone ? rt_call(lc, RuntimeFn::rt_tz_minute, ir_args(ctx_field(ctx::bar_time), ir_i(*zone)))
             : ir_bin(IrBinOp::FAdd, ir_bin(IrBinOp::FMul, ctx_field(ctx::hour), ir_f(60.0)), ctx_field(ctx::minute));
    IrExpr m = spill_to_local(b, F64, std::move(minute));
    // Equal ends mean the whole day. Comparing m with itself is true for a real minute and still
    // false when the minute is na, which a constant 1 would not be.
    if (start == end) return ir_bin(IrBinOp::FEq, ir_clone(m), ir_clone(m));
    // The start is inclusive and the end exclusive. For 22:00-02:00 the bounds are 1320 and 120:
    // minute 1400 passes the first test, minute 60 passes the second and minute 720 passes
    // neither, so the two are joined with OR. For 09:00-17:00 both must hold, hence AND.
    IrExpr after = ir_bin(IrBinOp::FGe, ir_clone(m), ir_f(double(start)));
    IrExpr before = ir_bin(IrBinOp::FLt, std::move(m), ir_f(double(end)));
    // A range across midnight holds after its start or before its end.
    return ir_bin(start < end ? IrBinOp::IAnd : IrBinOp::IOr, std::move(after), std::move(before));
  }
  if (name == "since") {
    if (!at_least(1)) return ir_f(kNaN);
    // The result is in the unit of the context's time field, so the argument must be a time in
    // that same unit. An na argument gives na.
    return ir_bin(IrBinOp::FSub, ctx_field(kNow), std::move(numbers()[0]));
  }
  if (name == "is_na") {
    if (slots.empty() || slots[0] == kNoArg) return ir_i(1);
    const ExprInfo* x = lc.info(slots[0]);
    ValueKind k = x ? x->kind : ValueKind::Unknown;
    IrExpr v = lower_expr(lc, b, slots[0]);
    // The test depends on how a kind represents na: NaN for numbers, 0 for colours, a zero low
    // half for texts. A Bool has no na value, so the answer is a constant 0.
    switch (k) {
      case ValueKind::Na:
        return ir_i(1);
      case ValueKind::Bool:
        // The operand was already lowered, so its value is computed and dropped, which keeps its
        // evaluation although the answer does not depend on it.
        b.emit(ir_drop(std::move(v)));
        return ir_i(0);
      case ValueKind::Color:
        return ir_un(IrUnOp::IEqz, std::move(v));
      case ValueKind::Text:
        // Masks off the upper 32 bits before the test, so a text whose low half is 0 counts as na
        // whatever the high half holds.
        return ir_un(IrUnOp::LEqz, ir_bin(IrBinOp::LAnd, std::move(v), ir_l(0xFFFFFFFFll)));
      default:
        return is_na_value(b, std::move(v));
    }
  }
  if (name == "value_or") {
    if (slots.empty() || slots[0] == kNoArg) return kind_na(in.kind);
    // The value is spilled before the fallback is lowered, because it is read both by the na test
    // and as the result.
    IrExpr x = spill_to_local(b, kind_type(in.kind), lower_expr_as(lc, b, slots[0], in.kind));
    // The fallback is lowered whether or not it will be needed, since the select below chooses
    // between two computed values and does not branch. Left out, it is 0 in the machine type of
    // the result.
    IrExpr fallback = slots.size() >= 2 && slots[1] != kNoArg ? lower_expr_as(lc, b, slots[1], in.kind)
                      : kind_type(in.kind) == I32             ? ir_i(0)
                                                              : ir_f(0.0);
    // A Bool cannot be na, so the first value is the answer. The fallback is still evaluated and
    // its result dropped.
    if (in.kind == ValueKind::Bool) {
      b.emit(ir_drop(std::move(fallback)));
      return x;
    }
    if (in.kind == ValueKind::Color)
      return ir_select(std::move(fallback), ir_clone(x), ir_un(IrUnOp::IEqz, ir_clone(x)));
    // Kinds that remain must be held as a double, because the na test below relies on NaN. Others,
    // such as texts, are refused.
    if (kind_type(in.kind) != F64) {
      lc.refuse("`value_or` of this kind");
      return kind_na(in.kind);
    }
    // Built in its own statement because the return moves x, and C++ does not fix the order in
    // which function arguments are evaluated.
    IrExpr test = ir_bin(IrBinOp::FNe, ir_clone(x), ir_clone(x));
    return ir_select(std::move(fallback), std::move(x), std::move(test));
  }
  if (name == "round_to_tick") {
    if (!at_least(1)) return ir_f(kNaN);
    std::vector<IrExpr> v = numbers();
    IrExpr tick = spill_to_local(b, F64, ctx_field(ctx::tick_size));
    IrExpr x = spill_to_local(b, F64, std::move(v[0]));
    // Rounds to the nearest tick with halves going up. With a tick of 0.25, 10.125 is 40.5 ticks;
    // adding 0.5 and flooring gives 41, so the price is 10.25. For -10.125 the same steps give -40
    // ticks, or -10.
    IrExpr steps =
        ir_un(IrUnOp::FFloor, ir_bin(IrBinOp::FAdd, ir_bin(IrBinOp::FDiv, ir_clone(x), ir_clone(tick)), ir_f(0.5)));
    // A tick size that is 0, negative or na fails the comparison, and x is returned as it came.
    // The division above has been computed by then, but its result is not chosen.
    return ir_select(ir_bin(IrBinOp::FMul, std::move(steps), ir_clone(tick)), std::move(x),
                     ir_bin(IrBinOp::FGt, ir_clone(tick), ir_f(0.0)));
  }
  if (name == "risk_size") {
    if (!at_least(2)) return ir_f(kNaN);
    std::vector<IrExpr> v = numbers();
    IrExpr stop = spill_to_local(b, F64, std::move(v[1]));
    IrExpr value = spill_to_local(b, F64, ctx_field(kPointValue));
    IrExpr step = spill_to_local(b, F64, ctx_field(kLotSize));
    // Quantity is money divided by the loss per unit, stop * point value. With money 100, stop 4
    // and point value 5 the raw size is 100 / 20 = 5; with a lot step of 2 that is 2.5 steps,
    // floored to 2, so the size is 4. Flooring keeps the risk within the money given.
    IrExpr raw = spill_to_local(
        b, F64, ir_bin(IrBinOp::FDiv, std::move(v[0]), ir_bin(IrBinOp::FMul, ir_clone(stop), std::move(value))));
    // Whole quantity steps; the factor absorbs a representation error just below a whole number.
    IrExpr whole = ir_un(IrUnOp::FFloor, ir_bin(IrBinOp::FMul, ir_bin(IrBinOp::FDiv, ir_clone(raw), ir_clone(step)),
                                                ir_f(1.000000000001)));
    IrExpr rounded = ir_bin(IrBinOp::FMul, std::move(whole), ir_clone(step));
    // Without a lot step above 0 the raw quantity is used unrounded, since dividing by the step
    // would have no meaning.
    IrExpr sized = ir_select(std::move(rounded), std::move(raw), ir_bin(IrBinOp::FGt, std::move(step), ir_f(0.0)));
    // The outermost check covers a stop of 0, a negative stop and na, each of which gives na and
    // not an infinite or negative size.
    return ir_select(std::move(sized), ir_f(kNaN), ir_bin(IrBinOp::FGt, std::move(stop), ir_f(0.0)));
  }
  if (name == "book.bid_depth" || name == "book.ask_depth" || name == "book.imbalance") {
    // Row 0 serves as the default: it is used when the argument is left out, is not a constant
    // number, or is something other than 5 or 10. The row is fixed at lowering time and no
    // run-time check is emitted.
    size_t group = 0;
    const ExprInfo* n = !slots.empty() && slots[0] != kNoArg ? lc.info(slots[0]) : nullptr;
    if (n && n->constant && n->constant->as_number()) {
      double v = *n->constant->as_number();
      group = v == 10 ? 2 : v == 5 ? 1 : 0;
    }
    if (name == "book.bid_depth") return ctx_field(kBookDepth[group][0]);
    if (name == "book.ask_depth") return ctx_field(kBookDepth[group][1]);
    IrExpr bid = spill_to_local(b, F64, ctx_field(kBookDepth[group][0]));
    IrExpr ask = spill_to_local(b, F64, ctx_field(kBookDepth[group][1]));
    // The imbalance is (bid - ask) / (bid + ask): depths of 30 and 10 give 20 / 40 = 0.5. For
    // non-negative depths it lies between -1 and 1. The sum is spilled because it is both the
    // divisor and the test for an empty book, which gives na.
    IrExpr sum = spill_to_local(b, F64, ir_bin(IrBinOp::FAdd, ir_clone(bid), ir_clone(ask)));
    IrExpr ratio = ir_bin(IrBinOp::FDiv, ir_bin(IrBinOp::FSub, std::move(bid), std::move(ask)), ir_clone(sum));
    return ir_select(ir_f(kNaN), std::move(ratio), ir_bin(IrBinOp::FEq, std::move(sum), ir_f(0.0)));
  }
  lc.refuse("`" + name + "`");
  return kind_na(in.kind);
}

// What an argument of a drawing call becomes in the record.
enum class Role : uint8_t { Number, Color, Text, Condition };

// The given arguments in slot order (the spill rule between them), each made
// a value of its role: a colour or a text of another kind is none.
std::vector<IrExpr> lower_roles(LowerCtx& lc, FunctionBuilder& b, const std::vector<ExprId>& nodes,
                                const std::vector<Role>& roles) {
  // `nodes` and `roles` run in parallel, so there must be a role for each node. The operands are
  // lowered in their own kinds first and adapted afterwards, because what happens on a mismatch
  // differs by role: numbers and conditions are converted, colours and texts are replaced.
  std::vector<IrExpr> v = lower_operands(lc, b, nodes, std::nullopt);
  for (size_t i = 0; i < v.size(); i++) {
    const ExprInfo* x = lc.info(nodes[i]);
    ValueKind k = x ? x->kind : ValueKind::Unknown;
    switch (roles[i]) {
      case Role::Number:
        v[i] = convert_value(b, std::move(v[i]), k, ValueKind::Number);
        break;
      case Role::Condition:
        v[i] = convert_value(b, std::move(v[i]), k, ValueKind::Bool);
        break;
      case Role::Color:
        if (k != ValueKind::Color) v[i] = ir_i(0);
        break;
      case Role::Text:
        if (k != ValueKind::Text) v[i] = ir_l(0);
        break;
    }
  }
  return v;
}

// Words 0 and 4, the two numbers and the text of one 32-byte record.
void write_record(LowerCtx& lc, FunctionBuilder& b, uint32_t kind, uint32_t flags, uint32_t number, IrExpr color,
                  IrExpr value, IrExpr value2, IrExpr text) {
  // The kind takes the low byte, the flags the next byte and the number the upper half. Kind 4
  // with flag 1 and number 3 gives 0x00030104. Nothing is masked, so kind and flags must stay
  // below 256 and the number below 65536 or they would spill into their neighbours.
  int32_t word0 = int32_t(kind | (flags << 8) | (number << 16));
  b.emit(ir_call_stmt(lc.runtime(uint8_t(RuntimeFn::rt_out_rec)),
                      ir_args(ir_i(word0), std::move(color), std::move(value), std::move(value2), std::move(text))));
}

// Treats a slot past the end of a short argument list like one left out, so callers can ask for a
// fixed position without checking the length.
ExprId slot(const CallPlan& p, size_t i) {
  return i < p.args.size() ? p.args[i] : kNoArg;
}

// A mark or an alert: the condition (and the mark's price and colour) are
// worked out first; the text is only built when the record is written.
void lower_conditional_record(LowerCtx& lc, FunctionBuilder& b, const CallPlan& p, bool mark) {
  const std::vector<DrawSpec>& list = mark ? lc.checked.marks : lc.checked.alerts;
  if (p.index >= list.size()) {
    lc.refuse("a mark or alert outside the checker's tables");
    return;
  }
  const DrawSpec& d = list[p.index];
  std::vector<ExprId> nodes;
  std::vector<Role> roles;
  const bool has_cond = slot(p, 0) != kNoArg;
  // A mark's price argument counts only if its third code is 0. Otherwise it is not lowered at
  // all, and the record carries na as its price.
  const bool has_price = mark && d.codes[2] == 0 && slot(p, 2) != kNoArg;
  const bool has_color = mark && slot(p, 4) != kNoArg;
  // These three pushes and the three moves out of v below must keep the same order, since the
  // values are handed back by position.
  if (has_cond) nodes.push_back(slot(p, 0)), roles.push_back(Role::Condition);
  if (has_price) nodes.push_back(slot(p, 2)), roles.push_back(Role::Number);
  if (has_color) nodes.push_back(slot(p, 4)), roles.push_back(Role::Color);
  std::vector<IrExpr> v = lower_roles(lc, b, nodes, roles);
  // The values are fixed in locals before the nested block is opened, so their code runs whether
  // or not the condition holds. Conditions and colours are 32-bit integers, prices are doubles.
  for (size_t i = 0; i < v.size(); i++) v[i] = spill_to_local(b, roles[i] == Role::Number ? F64 : I32, std::move(v[i]));
  size_t at = 0;
  std::optional<IrExpr> cond, price, color;
  if (has_cond) cond = std::move(v[at++]);
  if (has_price) price = std::move(v[at++]);
  if (has_color) color = std::move(v[at++]);
  // From here until close, emitted code is collected in a separate block. The text is lowered
  // inside it, so its code ends up under the condition.
  b.open();
  IrExpr text = ir_l(0);
  if (slot(p, 1) != kNoArg) text = std::move(lower_roles(lc, b, {slot(p, 1)}, {Role::Text})[0]);
  write_record(lc, b, mark ? 4 : 5, d.codes[0] & 1, p.index, color ? std::move(*color) : ir_i(0),
               mark && price ? std::move(*price)
               : mark        ? ir_f(kNaN)
                             : ir_f(0.0),
               ir_f(0.0), std::move(text));
  std::vector<IrInst> block = b.close();
  // With no condition argument the record is unconditional, and the collected instructions are
  // spliced into the current block.
  if (cond)
    b.emit(ir_if(std::move(*cond), std::move(block)));
  else
    ir_append(b.top(), std::move(block));
}

// A zone, ray or ladder: prices, label and colour in source order; a zone or
// ray also keeps its handle record (query, first price, second price).
IrExpr lower_drawing(LowerCtx& lc, FunctionBuilder& b, const CallPlan& p) {
  const bool zone = p.kind == CallPlan::Kind::Zone, ray = p.kind == CallPlan::Kind::Ray;
  const size_t count = zone ? lc.checked.zones.size() : ray ? lc.checked.rays.size() : lc.checked.ladders.size();
  if (p.index >= count) {
    lc.refuse("a drawing outside the checker's tables");
    return ir_i(0);
  }
  // zone(lo, hi, label, color), ray(price, label, color), ladder(price, text, color)
  const size_t text_slot = zone ? 2 : 1, color_slot = zone ? 3 : 2;
  std::vector<ExprId> nodes;
  std::vector<Role> roles;
  std::optional<size_t> lo, hi, label, color;
  // Notes where a slot's value will land in the packed list. For a zone without a label, lo is at
  // 0, hi at 1 and the colour at 2, while `label` stays empty and the record gets no text.
  auto take = [&](size_t s, Role r, std::optional<size_t>& where) {
    if (slot(p, s) == kNoArg) return;
    where = nodes.size();
    nodes.push_back(slot(p, s));
    roles.push_back(r);
  };
  take(0, Role::Number, lo);
  if (zone) take(1, Role::Number, hi);
  take(text_slot, Role::Text, label);
  take(color_slot, Role::Color, color);
  std::vector<IrExpr> v = lower_roles(lc, b, nodes, roles);
  IrExpr value = lo ? std::move(v[*lo]) : ir_f(kNaN);
  // A zone without its second price stores na, whereas a ray or ladder has no second price and
  // stores 0.
  IrExpr value2 = zone ? (hi ? std::move(v[*hi]) : ir_f(kNaN)) : ir_f(0.0);
  // Ladders have no handle table. An index past the end of a table is treated the same way: the
  // record is still written, but no handle is stored and the call's value is 0.
  const std::vector<uint32_t>* handles = zone ? &lc.zone_handles : ray ? &lc.ray_handles : nullptr;
  std::optional<uint32_t> handle;
  if (handles && p.index < handles->size()) {
    handle = (*handles)[p.index];
    // With a handle, the prices go both into the output record and into the handle record, so they
    // are spilled to be computed once.
    value = spill_to_local(b, F64, std::move(value));
    value2 = spill_to_local(b, F64, std::move(value2));
  }
  // The clones must be taken before write_record, which consumes value and value2. A ray has a
  // single price, so it is stored in both price fields of its handle.
  IrExpr first = handle ? ir_clone(value) : ir_f(0.0), second = handle ? ir_clone(zone ? value2 : value) : ir_f(0.0);
  write_record(lc, b,
               zone  ? 7
               : ray ? 8
                     : 9,
               0, p.index, color ? std::move(v[*color]) : ir_i(0), std::move(value), std::move(value2),
               label ? std::move(v[*label]) : ir_l(0));
  if (!handle) return ir_i(0);
  // The price query through which the host reports the drawing's state; 0
  // when the script never reads it.
  double query = 0;
  const std::string_view family = zone ? "zone" : "ray";
  for (size_t i = 0; i < lc.checked.price_queries.size(); i++) {
    const PriceLookup& q = lc.checked.price_queries[i];
    // Zones and rays are numbered separately but share the `zone` field of a query, so the source
    // name has to match as well as the index. The first match is used.
    if (q.kind == PriceLookup::Kind::ZoneState && q.zone == p.index && q.source == family && q.field == "state") {
      query = double(i);
      break;
    }
  }
  // The handle is three doubles in a row, at offsets 0, 8 and 16, at an address fixed during
  // lowering. They are overwritten each time the call runs.
  b.emit(ir_store(F64, ir_i(0), *handle, ir_f(query)));
  b.emit(ir_store(F64, ir_i(0), *handle + 8, std::move(first)));
  b.emit(ir_store(F64, ir_i(0), *handle + 16, std::move(second)));
  return ir_addr(*handle);
}

// Parameters of the order calls in the checker's slot order, by action; the
// names with a field in the request carry its index (size 0 ... stop_risk 9).
constexpr std::string_view kEntryParams[] = {"size",         "limit_at",       "stop_at", "stop_loss",   "take_profit",
                                             "stop_loss_at", "take_profit_at", "trail",   "trail_after", "stop_risk",
                                             "tag"};
constexpr std::string_view kOrderParams[] = {"side",      "size",        "limit_at",     "stop_at",
                                             "stop_loss", "take_profit", "stop_loss_at", "take_profit_at",
                                             "trail",     "trail_after", "stop_risk",    "tag"};
constexpr std::string_view kSizeParams[] = {"size"};
constexpr std::string_view kTagParams[] = {"tag"};
// The position in this list is both the field's index in the request and its bit in the presence
// mask: stop_loss is 3, so it is stored at 8 + 8 * 3 = 32 and sets bit 8. Reordering the names
// would change the record layout.
constexpr std::string_view kRequestFields[] = {"size",        "limit_at",     "stop_at",        "stop_loss",
                                               "take_profit", "stop_loss_at", "take_profit_at", "trail",
                                               "trail_after", "stop_risk"};

// Maps the positions of the plan's arguments to names. The spans point at constants with static
// lifetime. An unlisted action yields an empty span, so its arguments are not read.
std::span<const std::string_view> order_params(uint32_t action) {
  switch (action) {
    case 1:
    case 2:
    case 4:
    case 5:
      return kEntryParams;
    case 9:
      return kOrderParams;
    case 6:
      return kTagParams;
    case 8:
      return kSizeParams;
    default:
      return {};
  }
}

constexpr uint32_t kOrderRequestBytes = 128;  // four out-buffer slots

// An order call: one 128-byte request (four out-buffer slots) when they are
// free. Every value is worked out before the request is touched; a size that
// is not above 0 and finite, or any other value that is not finite, is stored
// as na with its bit set, for the strategy runtime to judge.
void lower_order_call(LowerCtx& lc, FunctionBuilder& b, const CallPlan& p) {
  if (p.index >= lc.checked.order_calls.size()) {
    lc.refuse("an order call outside the checker's tables");
    return;
  }
  const OrderCallRecord& r = lc.checked.order_calls[p.index];
  std::optional<ExprId> side;
  std::vector<uint32_t> fields;
  std::vector<ExprId> nodes;
  std::span<const std::string_view> params = order_params(r.action);
  for (size_t i = 0; i < params.size() && i < p.args.size(); i++) {
    if (p.args[i] == kNoArg) continue;
    // The side has no entry among the request's number fields. It is kept apart here and written
    // as a byte of its own below.
    if (params[i] == "side") {
      side = p.args[i];
      continue;
    }
    auto f = std::find(std::begin(kRequestFields), std::end(kRequestFields), params[i]);
    if (f == std::end(kRequestFields)) continue;  // the tag is a number of the checker's
    // `fields` and `nodes` grow together, so that after lowering the value at i belongs to the
    // field at i.
    fields.push_back(uint32_t(f - std::begin(kRequestFields)));
    nodes.push_back(p.args[i]);
  }
  // The side goes to the front so that it is lowered along with the others and ahead of them. It
  // is taken off again below, which restores the match between v and `fields`.
  if (side) nodes.insert(nodes.begin(), *side);
  std::vector<IrExpr> v = lower_operands(lc, b, nodes, ValueKind::Number);
  for (IrExpr& x : v) x = spill_to_local(b, F64, std::move(x));
  std::optional<IrExpr> side_value;
  if (side) side_value = std::move(v.front()), v.erase(v.begin());

  // Holds the address of the request at run time. An address of 0 means that no slots were
  // available, and the check at the end then skips the whole block of stores.
  const uint32_t rec = ir_add_local(b.f, I32);
  b.emit(ir_set(rec, ir_call(lc.runtime(uint8_t(RuntimeFn::rt_out_alloc)), ir_args(ir_i(4)))));
  b.open();
  // Clearing first makes a field that was not given read as 0 with its bit unset, which sets it
  // apart from a given but unusable value, stored as na with its bit set. It also leaves the side
  // byte 0 for calls without a side.
  b.emit(ir_mem_fill(ir_get(rec), ir_i(0), ir_i(int32_t(kOrderRequestBytes))));
  // Same packing as in write_record: kind 20 in the low byte and the call's index in the upper
  // half.
  b.emit(ir_store(I32, ir_get(rec), 0, ir_i(int32_t(20u | (p.index << 16)))));
  b.emit(ir_store(I32, ir_get(rec), 4, ir_i(int32_t(r.action))));
  uint32_t bits = 0;
  for (size_t i = 0; i < fields.size() && i < v.size(); i++) {
    const uint32_t k = fields[i];
    const IrExpr& x = v[i];
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // NaN fails these comparisons, so one test covers both na and infinity. Size (field 0) must
    // also be above 0, while the other fields may be 0 or negative at this point.
    IrExpr ok = k == 0 ? ir_bin(IrBinOp::IAnd, ir_bin(IrBinOp::FGt, ir_clone(x), ir_f(0.0)),
                                ir_bin(IrBinOp::FLt, ir_clone(x), ir_f(kInf)))
                       : ir_bin(IrBinOp::FLt, ir_un(IrUnOp::FAbs, ir_clone(x)), ir_f(kInf));
    // The ten possible fields occupy bytes 8 to 87: the last, index 9, is at 8 + 72 = 80 and ends
    // right before the mask at 88.
    b.emit(ir_store(F64, ir_get(rec), 8 + 8 * k, ir_select(ir_clone(x), ir_f(kNaN), std::move(ok))));
    // The mask depends on which arguments are written and not on their values, so it is a constant
    // by the time it is stored. Size and stop_loss together give 1 + 8 = 9.
    bits |= 1u << k;
  }
  b.emit(ir_store(I32, ir_get(rec), 88, ir_i(int32_t(bits))));
  b.emit(ir_store(I32, ir_get(rec), 92, ir_i(int32_t(r.tag))));
  b.emit(ir_store(I32, ir_get(rec), 96, ir_i(int32_t(r.bracket_units))));
  if (side_value) {
    // A side other than 1 (buy) or 2 (sell) reaches the runtime as a buy
    // with an unusable size rather than an unchecked side.
    IrExpr two = spill_to_local(b, I32, ir_bin(IrBinOp::FEq, ir_clone(*side_value), ir_f(2.0)));
    b.emit(ir_store8(ir_get(rec), 100, ir_select(ir_i(2), ir_i(1), ir_clone(two))));
    IrExpr known = ir_bin(IrBinOp::IOr, ir_bin(IrBinOp::FEq, std::move(*side_value), ir_f(1.0)), std::move(two));
    // Has to follow the stores above, because it overwrites the size and the mask. With side 3 the
    // byte is 1, the size becomes na and bit 0 is set even if the script gave no size.
    b.emit(ir_if(
        ir_un(IrUnOp::IEqz, std::move(known)),
        ir_stmts(ir_store(F64, ir_get(rec), 8, ir_f(kNaN)), ir_store(I32, ir_get(rec), 88, ir_i(int32_t(bits | 1u))))));
  }
  std::vector<IrInst> body = b.close();
  b.emit(ir_if(ir_get(rec), std::move(body)));
}

// A drawing or message call: its record, when it writes one. The value is a
// zone or ray handle, or `na`.
IrExpr lower_output_call(LowerCtx& lc, FunctionBuilder& b, const CallPlan& p, const ExprInfo& in) {
  lc.runtime(uint8_t(RuntimeFn::rt_out_rec));
  switch (p.kind) {
    case CallPlan::Kind::Plot: {
      if (slot(p, 0) == kNoArg) break;
      if (p.index >= lc.checked.plots.size()) {
        lc.refuse("a plot outside the checker's tables");
        break;
      }
      // The colour is lowered per bar only when the checker marked this plot's colour as dynamic;
      // otherwise the record carries 0 and the colour argument is not evaluated here.
      bool dynamic = lc.checked.plots[p.index].dynamic_color && slot(p, 2) != kNoArg;
      std::vector<IrExpr> v = dynamic ? lower_roles(lc, b, {slot(p, 0), slot(p, 2)}, {Role::Number, Role::Color})
                                      : lower_roles(lc, b, {slot(p, 0)}, {Role::Number});
      IrExpr value = finite_or_na(b, std::move(v[0]));
      write_record(lc, b, 1, 0, p.index, dynamic ? std::move(v[1]) : ir_i(0), std::move(value), ir_f(0.0), ir_l(0));
      break;
    }
    case CallPlan::Kind::Level:
    // These two emit no code and do not lower their arguments; the call just yields na.
    case CallPlan::Kind::Shade:
      break;
    case CallPlan::Kind::Background:
    case CallPlan::Kind::CandleColor: {
      if (slot(p, 0) == kNoArg) break;
      IrExpr color = std::move(lower_roles(lc, b, {slot(p, 0)}, {Role::Color})[0]);
      write_record(lc, b, p.kind == CallPlan::Kind::Background ? 2 : 3, 0, p.index, std::move(color), ir_f(0.0),
                   ir_f(0.0), ir_l(0));
      break;
    }
    case CallPlan::Kind::Mark:
    case CallPlan::Kind::Alert:
      lower_conditional_record(lc, b, p, p.kind == CallPlan::Kind::Mark);
      break;
    case CallPlan::Kind::Log: {
      if (slot(p, 0) == kNoArg) break;
      IrExpr text = std::move(lower_roles(lc, b, {slot(p, 0)}, {Role::Text})[0]);
      write_record(lc, b, 6, 0, p.index, ir_i(0), ir_f(0.0), ir_f(0.0), std::move(text));
      break;
    }
    case CallPlan::Kind::Zone:
    case CallPlan::Kind::Ray:
    case CallPlan::Kind::Ladder:
      return lower_drawing(lc, b, p);
    case CallPlan::Kind::OrderCall:
      lower_order_call(lc, b, p);
      break;
    default:
      lc.refuse("this call");
      break;
  }
  return kind_na(in.kind);
}

// events.next(importance) and event.at(bar, by): the host's calendar values in
// the context record, one field per importance level and per `by`.
IrExpr event_value(LowerCtx& lc, const std::string& name, const Expr& call) {
  static constexpr std::string_view kAt[] = {"bar", "by"};
  static constexpr std::string_view kNext[] = {"importance"};
  const bool at = name == "event.at";
  ParamList params = at ? ParamList{kAt, 1} : ParamList{kNext, 0};
  // The arguments are bound again here to find them by name. Messages from this binding go into a
  // local sink that is discarded, so they do not reach the script's own diagnostics.
  DiagSink quiet;
  BoundArgs bound = bind_call_args(quiet, lc.tree.exprs, name, call.span, params, call.args);
  // Reads an argument as a bare word and not as a value, so `time` or `high` is taken from its
  // spelling. Other expressions, and an argument left out, give an empty word.
  auto word = [&](std::optional<ExprId> n) -> std::string_view {
    const Expr* x = n ? lc.expr(*n) : nullptr;
    return x && x->kind == ExprKind::Name ? std::string_view(x->name) : std::string_view();
  };
  // Leaving `by` out, or writing another word than `time`, selects the first of the two fields.
  if (at) return ctx_field(word(bound_arg(bound, params, "by")) == "time" ? kEventAtTime : kEventAt);
  uint8_t level = 3;  // high when not given
  if (auto imp = bound_arg(bound, params, "importance")) {
    // Three spellings are tried in turn: a bare word, a constant text and a constant number. A
    // number must be exactly 1, 2 or 3, so 2.5 is refused and not rounded.
    std::optional<uint8_t> l = importance_level(word(imp));
    const ExprInfo* x = lc.info(*imp);
    if (!l && x && x->constant && x->constant->kind == ExprConst::Kind::Text && x->constant->text)
      l = importance_level(*x->constant->text);
    if (!l && x && x->constant && x->constant->as_number()) {
      double v = *x->constant->as_number();
      if (v == 1 || v == 2 || v == 3) l = uint8_t(v);
    }
    if (!l) {
      lc.refuse_script(
          "importance is one of low, medium, high (or 1, 2, 3), written out: events.next(importance = high)");
      return ir_f(kNaN);
    }
    level = *l;
  }
  // Levels start at 1 and fields at 0: level 1 reads 0x3B0 and level 3 reads 0x3B0 + 16 = 0x3C0.
  return ctx_field(kEventsNext + 8 * uint32_t(level - 1));
}

}  // namespace

IrExpr lower_call(LowerCtx& lc, FunctionBuilder& b, ExprId node, const Expr& call, const ExprInfo& in) {
  // The key joins the scope with the node, so one call node can have a different plan in different
  // scopes.
  auto it = lc.checked.plans.find(plan_key(lc.scope, node));
  if (it == lc.checked.plans.end()) {
    // `risk_size(money, stop_loss)` is checked with the order calls, which
    // leave no plan; its two arguments are bound here.
    if (callee_name(lc, call) == "risk_size" && call.args.size() == 2) {
      std::vector<ExprId> slots(2, kNoArg);
      bool bound = true;
      for (size_t i = 0; i < 2; i++) {
        const CallArg& a = call.args[i];
        // An unnamed argument takes its own position, a named one the position of its parameter,
        // and an unknown name gets 2 as a marker. So risk_size(stop_loss = 5, money = 100) fills
        // slot 0 with 100 and slot 1 with 5.
        size_t at = !a.name ? i : *a.name == "money" ? 0 : *a.name == "stop_loss" ? 1 : 2;
        // The range check comes first so that slots[2] is not read. A parameter given twice also
        // fails, and once `bound` is false no more slots are filled and the call ends in the
        // refusal below.
        if (at > 1 || slots[at] != kNoArg) bound = false;
        if (bound) slots[at] = a.value;
      }
      if (bound) return lower_builtin(lc, b, "risk_size", slots, in);
    }
    // Order calls are not planned by the checker yet; nothing is dropped silently.
    lc.refuse("the call of `" + callee_name(lc, call) + "`");
    return kind_na(in.kind);
  }
  const CallPlan& plan = it->second;
  switch (plan.kind) {
    case CallPlan::Kind::Feature:
      // An index outside the checker's table leaves the switch and reaches the shared refusal at
      // the end, as do the other guarded cases here.
      if (plan.index >= lc.checked.features.size()) break;
      return convert_value(b, ir_load(F64, ir_i(0), kFeatureAddress + 8 * plan.index), ValueKind::Number, in.kind);
    case CallPlan::Kind::Builtin: {
      std::string name = callee_name(lc, call);
      // These two read their arguments as words and take the call node itself, so they are split
      // off before the built-ins that work on lowered values.
      if (name == "events.next" || name == "event.at")
        return convert_value(b, event_value(lc, name, call), ValueKind::Number, in.kind);
      return lower_builtin(lc, b, name, plan.args, in);
    }
    case CallPlan::Kind::Def:
      return lower_def_call(lc, b, plan, in);
    case CallPlan::Kind::Kernel:
      if (plan.index >= lc.checked.indicator_calls.size()) break;
      return lower_kernel_call(lc, b, plan.index, call, in);
    case CallPlan::Kind::PriceLookup: {
      // The host's value at the price; a price left out asks with na.
      if (plan.index >= lc.checked.price_queries.size() || !lc.at_price) break;
      IrExpr price = plan.args.empty() || plan.args[0] == kNoArg
                         ? ir_f(kNaN)
                         : lower_expr_as(lc, b, plan.args[0], ValueKind::Number);
      // The query's index is passed along with the price, so one imported function can serve the
      // different lookups of a script.
      IrExpr value = ir_call(*lc.at_price, ir_args(ir_i(int32_t(plan.index)), std::move(price)));
      return convert_value(b, std::move(value), ValueKind::Number, in.kind);
    }
    case CallPlan::Kind::Plot:
    case CallPlan::Kind::Level:
    case CallPlan::Kind::Shade:
    case CallPlan::Kind::Background:
    case CallPlan::Kind::CandleColor:
    case CallPlan::Kind::Mark:
    case CallPlan::Kind::Zone:
    case CallPlan::Kind::Ray:
    case CallPlan::Kind::Ladder:
    case CallPlan::Kind::Alert:
    case CallPlan::Kind::Log:
    case CallPlan::Kind::OrderCall:
      return lower_output_call(lc, b, plan, in);
    default:
      break;
  }
  lc.refuse("the call of `" + callee_name(lc, call) + "`");
  return kind_na(in.kind);
}

}  // namespace qx::script::lower
