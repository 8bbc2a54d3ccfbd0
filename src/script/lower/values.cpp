// Values of the lowering: kinds and their `na`, conversions, variables in
// locals and keep slots, bar values, inputs, and the expression dispatcher
// with its operator chains.
#include <algorithm>
#include <cmath>
#include <limits>

#include "script/emit/function_writer.hpp"
#include "script/lower/lowering.hpp"
#include "script/lower/manifest.hpp"
#include "script/rt/runtime.hpp"
#include "script/sema/inputs.hpp"

namespace qx::script::lower {
namespace {

using enum ValType;
// The flag word of the context record: bit 1 history, 4 live, 2048 closing call.
constexpr uint32_t kFlagWordAddress = abi::kCtxAddress + 8;
constexpr int32_t kClosingFlag = 2048;
// The low half of a watch record's kind word; emit_watch_records puts the watch entry's number in
// the bits above it.
constexpr uint32_t kWatchKind = 10;
constexpr uint32_t kNow = 0x28;  // the context's clock
// The instrument's price and quantity decimals in the context record.
constexpr uint32_t kPriceDecimals = 0x358, kQuantityDecimals = 0x360;

// Builds the load without emitting anything, so the record is read wherever the returned
// expression ends up in the function. The base is the constant 0 and the whole address sits in the
// load's offset.
IrExpr ctx_f64(uint32_t offset) {
  return ir_load(F64, ir_i(0), abi::kCtxAddress + offset);
}

// True exactly when the number is neither 0 nor `na`.
IrExpr number_truth(FunctionBuilder& b, IrExpr e) {
  // The value is used three times below, so it goes into a local first. NaN differs from 0.0 and
  // passes the first test, but it also differs from itself, so `same` is 0 and the result is
  // false.
  IrExpr t = spill_to_local(b, F64, std::move(e));
  IrExpr same = ir_bin(IrBinOp::FEq, ir_clone(t), ir_clone(t));
  return ir_bin(IrBinOp::IAnd, ir_bin(IrBinOp::FNe, std::move(t), ir_f(0.0)), std::move(same));
}

// Constants and local reads: expressions that can be cloned without repeating work or a call. A
// local read still sees later writes to that local, so a leaf is not a snapshot.
bool is_leaf(const IrExpr& e) {
  return e.kind == IrExprKind::F || e.kind == IrExprKind::I || e.kind == IrExprKind::L || e.kind == IrExprKind::Get;
}

// A text of the static data copied into the text area: its TextRef.
IrExpr static_text(LowerCtx& lc, std::string_view bytes) {
  // The empty text is the zero TextRef, the same value kind_na gives for a text, so an empty text
  // and `na` cannot be told apart later. No call is needed for it.
  if (bytes.empty()) return ir_l(0);
  auto [address, length] = lc.intern_text(bytes);
  return ir_call(lc.runtime(uint8_t(RuntimeFn::rt_txt_append)), ir_args(ir_i(int32_t(address)), ir_i(int32_t(length))));
}

// `kind` matters only in the last case, where it picks the type of the placeholder; the other
// cases go by the constant's own tag. A true/false constant is held in `number`.
IrExpr constant_value(LowerCtx& lc, const ExprConst& k, ValueKind kind) {
  switch (k.kind) {
    case ExprConst::Kind::Number:
      return ir_f(k.number);
    case ExprConst::Kind::Bool:
      return ir_i(k.number != 0 ? 1 : 0);
    case ExprConst::Kind::Color:
      return ir_i(int32_t(k.color));
    case ExprConst::Kind::Text:
      return static_text(lc, k.text ? *k.text : std::string());
    default:
      // An option name stands only for itself, where an argument takes one.
      lc.refuse_script("an option name is not a value; write it only as an argument that takes one");
      return kind_na(kind);
  }
}

// The folded constant of a node when its tag fits the node's kind.
std::optional<IrExpr> folded(LowerCtx& lc, const ExprInfo& in) {
  // Without a constant, or with one whose tag differs from the node's kind, the answer is empty
  // and lower_expr goes on to lower the node from its syntax. A number constant on a true/false
  // node is such a mismatch.
  if (!in.constant) return std::nullopt;
  const ExprConst& k = *in.constant;
  bool fits = (k.kind == ExprConst::Kind::Number && in.kind == ValueKind::Number) ||
              (k.kind == ExprConst::Kind::Bool && in.kind == ValueKind::Bool) ||
              (k.kind == ExprConst::Kind::Color && in.kind == ValueKind::Color);
  if (k.kind == ExprConst::Kind::Text && in.kind == ValueKind::Text) return static_text(lc, k.text ? *k.text : "");
  if (!fits) return std::nullopt;
  return constant_value(lc, k, in.kind);
}

// Reads a bare name or, with `member` set, a field. Each case that cannot serve the request breaks
// out of the switch to the shared refusal at the end, which still returns an `na` of the node's
// type so the callers can go on building.
IrExpr lower_name(LowerCtx& lc, FunctionBuilder& b, const Expr& x, const ExprInfo& in, bool member) {
  const ValueOrigin& o = in.origin;
  if (member)
    if (auto read = lower_record_read(lc, b, x, in)) return std::move(*read);
  switch (o.kind) {
    case OriginKind::Variable: {
      const ScriptVar* v = lc.var(o.index);
      if (member || !v) break;
      // In catch-up mode recompute_name is asked first; when it gives nothing, the ordinary read
      // below applies. Both results have the variable's kind and are converted to the kind the
      // node wants.
      if (b.rec.catch_up)
        if (auto again = recompute_name(lc, b, o.index)) return convert_value(b, std::move(*again), v->kind, in.kind);
      return convert_value(b, variable_read(lc, b, o.index), v->kind, in.kind);
    }
    case OriginKind::Input:
      if (member) break;
      return input_value(lc, b, o.index);
    case OriginKind::BarValue:
      // The origin's index comes from the checker and is tested against the table before use. The
      // nested choice below turns the table's value_kind into a ValueKind: 1 is Bool, 2 is Text,
      // the rest are Number.
      if (o.index >= builtin_vars().size()) break;
      return convert_value(b, bar_source_value(lc, b, builtin_vars()[o.index]),
                           builtin_vars()[o.index].value_kind == 1   ? ValueKind::Bool
                           : builtin_vars()[o.index].value_kind == 2 ? ValueKind::Text
                                                                     : ValueKind::Number,
                           in.kind);
    case OriginKind::NamedConstant:
      // lower_expr tries `folded` first, so a constant that gets here has a tag that does not fit
      // the node's kind. An option name is the typical case, and constant_value refuses it with a
      // message for the script's writer.
      if (in.constant) return constant_value(lc, *in.constant, in.kind);
      return kind_na(in.kind);
    case OriginKind::IndicatorCall:
      // `true_range` and `obv` written bare: kernels called without arguments.
      if (member || o.index >= lc.checked.indicator_calls.size()) break;
      return lower_kernel_call(lc, b, o.index, x, in);
    case OriginKind::EventField: {
      // Event fields exist only while an event block is being lowered, and the index must lie
      // inside the event record. Slots are 8 bytes wide, so index 3 is read at kEventAddress + 24.
      if (!member || b.context != kContextEvent || o.index >= abi::kEventBytes / 8) break;
      IrExpr v = ir_load(F64, ir_i(0), abi::kEventAddress + 8 * o.index);
      // `t.is_buy`: the slot equals a constant; other true/false fields are not 0 and not na.
      if (o.marker != 0) return ir_bin(IrBinOp::FEq, std::move(v), ir_f(o.compare));
      return in.kind == ValueKind::Bool ? number_truth(b, std::move(v)) : std::move(v);
    }
    default:
      break;
  }
  lc.refuse("the value of `" + x.name + "`");
  return kind_na(in.kind);
}

// A text with `{value}` parts, joined left to right; the text built so far is
// kept in a local when a later part appends statements.
IrExpr lower_text_literal(LowerCtx& lc, FunctionBuilder& b, const Expr& x) {
  // The joining function is placed before anything the parts ask for, so the
  // module's functions come in the same order whatever the parts hold.
  const uint32_t cat = lc.runtime(uint8_t(RuntimeFn::rt_txt_cat));
  std::optional<IrExpr> acc;
  for (const TextPart& part : x.parts) {
    // Remembers how many statements the block held, to see below whether lowering this part added
    // some.
    size_t before = b.top().size();
    IrExpr v = part.is_value ? value_as_text(lc, b, part.value, part.decimals) : static_text(lc, part.literal);
    // Statements the part added run before the expression in `acc`, which is not emitted yet. If
    // `acc` holds a call, that call would then run after them, out of order. So the new statements
    // are cut off, `acc` is stored in a local, and they are put back behind it.
    if (acc && b.top().size() > before && expr_has_call(*acc)) {
      std::vector<IrInst> tail(std::make_move_iterator(b.top().begin() + std::ptrdiff_t(before)),
                               std::make_move_iterator(b.top().end()));
      b.top().resize(before);
      uint32_t local = ir_add_local(b.f, I64);
      b.emit(ir_set(local, std::move(*acc)));
      acc = ir_get(local);
      ir_append(b.top(), std::move(tail));
    }
    acc = acc ? ir_call(cat, ir_args(std::move(*acc), std::move(v))) : std::move(v);
  }
  return acc ? std::move(*acc) : ir_l(0);
}

// A chain is either a text join or arithmetic, decided by the node's kind. The join never looks at
// the operators, so only the arithmetic path checks their number.
IrExpr lower_arith(LowerCtx& lc, FunctionBuilder& b, const Expr& x, const ExprInfo& in) {
  if (in.kind == ValueKind::Text) {
    // A join: operands as they are, `na` ones as the empty text.
    std::vector<IrExpr> v = lower_operands(lc, b, x.list, std::nullopt);
    std::optional<IrExpr> acc;
    for (size_t i = 0; i < v.size(); i++) {
      const ExprInfo* oi = lc.info(x.list[i]);
      ValueKind k = oi ? oi->kind : ValueKind::Unknown;
      // An `na` operand is lowered as an F64 NaN, while the joining function works on I64 text
      // references. It is replaced by the zero reference here to keep the call well typed.
      IrExpr part = k == ValueKind::Na || uint8_t(k) > 10 ? ir_l(0) : std::move(v[i]);
      acc = acc ? ir_call(lc.runtime(uint8_t(RuntimeFn::rt_txt_cat)), ir_args(std::move(*acc), std::move(part)))
                : std::move(part);
    }
    return acc ? std::move(*acc) : ir_l(0);
  }
  // A chain of n operands needs n - 1 operators; the loop below reads ops[i - 1] without a further
  // check.
  if (x.ops.size() + 1 != x.list.size()) {
    lc.refuse("an operator chain without its operators");
    return ir_f(kNaN);
  }
  std::vector<IrExpr> v = lower_operands(lc, b, x.list, ValueKind::Number);
  if (v.empty()) return ir_f(kNaN);
  // Folds from the left, as written: `10 - 4 - 3` applies ops[0] to give 6, then ops[1] to give 3.
  IrExpr acc = std::move(v[0]);
  for (size_t i = 1; i < v.size(); i++)
    acc = arith_apply(lc, b, ArithOp(x.ops[i - 1]), std::move(acc), std::move(v[i]));
  return acc;
}

// The test of `x == na` for a value of kind `k`.
IrExpr na_test(FunctionBuilder& b, IrExpr x, ValueKind k) {
  // The test follows what kind_na produces for each kind. For Na and Bool the answer is fixed and
  // `x` is dropped, though statements its lowering already emitted stay in the block. A Bool has
  // no `na` of its own, so the test is false.
  switch (k) {
    case ValueKind::Na:
      return ir_i(1);
    case ValueKind::Bool:
      return ir_i(0);
    case ValueKind::Color:
    case ValueKind::ZoneHandle:
      // A zero word is the `na` of these kinds, so a color whose value is 0 also tests as `na`.
      return ir_un(IrUnOp::IEqz, std::move(x));
    case ValueKind::Text:
      // Only the low 32 bits decide; whatever the upper half holds does not count.
      return ir_un(IrUnOp::LEqz, ir_bin(IrBinOp::LAnd, std::move(x), ir_l(0xFFFFFFFFll)));
    default: {
      // NaN is the one number that differs from itself. The value goes into a local because both
      // sides of the test read it.
      IrExpr t = spill_to_local(b, F64, std::move(x));
      return ir_bin(IrBinOp::FNe, ir_clone(t), std::move(t));
    }
  }
}

// A text is only compared with a constant text: a text input by the position
// of the constant among its options (the host keeps the chosen position).
IrExpr text_compare(LowerCtx& lc, const ExprInfo& l, const ExprInfo& r) {
  auto reference = [](const ExprInfo& x) {
    return x.origin.kind == OriginKind::Input || x.origin.kind == OriginKind::OrderTag;
  };
  // The operands may come in either order. If neither is a reference, `ref` ends up as the right
  // one and the next test rejects the pair. The result means "equal"; lower_compare inverts it for
  // `!=`, so a rejected pair is never equal and always unequal.
  const ExprInfo& ref = reference(l) ? l : r;
  const ExprInfo& other = &ref == &l ? r : l;
  if (!reference(ref) || !other.constant || other.constant->kind != ExprConst::Kind::Text || !other.constant->text)
    return ir_i(0);
  if (ref.origin.kind == OriginKind::OrderTag) {
    // The event's slot holds the tag's position counted from 1 (0 without a
    // tag), so "" matches an untagged order; a text the script never uses as
    // a tag never matches.
    const std::vector<std::string>& tags = lc.checked.tags;
    const std::string& text = *other.constant->text;
    auto at = std::find(tags.begin(), tags.end(), text);
    // With the tags {"in", "out"}, "out" gives 2, "" gives 0 and an unused text gives -1, a number
    // no slot holds. The empty text is tested first, so it gives 0 whatever the list contains.
    double number = text.empty() ? 0.0 : at == tags.end() ? -1.0 : double(at - tags.begin() + 1);
    return ir_bin(IrBinOp::FEq, ir_load(F64, ir_i(0), abi::kEventAddress + 8 * ref.origin.index), ir_f(number));
  }
  if (ref.origin.index >= lc.checked.inputs.size()) return ir_i(0);
  const std::vector<std::string>& options = lc.checked.inputs[ref.origin.index].options;
  auto at = std::find(options.begin(), options.end(), *other.constant->text);
  // A text that is not an option never matches.
  double position = at == options.end() ? 18446744073709551616.0 : double(at - options.begin());
  return ir_bin(IrBinOp::FEq, ir_load(F64, ir_i(0), abi::kInputsAddress + 8 * ref.origin.index), ir_f(position));
}

// A chain is split into neighbouring pairs joined by "and": `1 < x < 5` becomes (1 < x) & (x < 5),
// with `x` lowered once. Each pair picks its own comparison from the kinds and units of its two
// sides.
IrExpr lower_compare(LowerCtx& lc, FunctionBuilder& b, const Expr& x) {
  // At least two operands are needed, since the final return reads `result` without testing that a
  // pair was found.
  if (x.ops.size() + 1 != x.list.size() || x.list.size() < 2) {
    lc.refuse("a comparison without its operators");
    return ir_i(0);
  }
  std::vector<const ExprInfo*> infos;
  for (ExprId id : x.list) {
    const ExprInfo* in = lc.info(id);
    if (!in) {
      lc.refuse("a comparison outside the checker's tables");
      return ir_i(0);
    }
    infos.push_back(in);
  }
  // An event's order tag is only compared with a constant text: neither side
  // has effects, so the test is its tag number against the text's.
  if (x.list.size() == 2 &&
      (infos[0]->origin.kind == OriginKind::OrderTag || infos[1]->origin.kind == OriginKind::OrderTag)) {
    IrExpr c = text_compare(lc, *infos[0], *infos[1]);
    return CompareOp(x.ops[0]) == CompareOp::Ne ? ir_un(IrUnOp::IEqz, std::move(c)) : std::move(c);
  }
  std::vector<IrExpr> v = lower_operands(lc, b, x.list, std::nullopt);
  // True/false operands become 0.0 or 1.0 so they can go through the number comparisons. `infos`
  // keeps the original kind, so a test against `na` still treats them as Bool.
  for (size_t i = 0; i < v.size(); i++)
    if (infos[i]->kind == ValueKind::Bool) v[i] = ir_un(IrUnOp::FFromIU, std::move(v[i]));
  // The type each operand has at this point. It differs from kind_type for Bool, which has just
  // been turned into an F64; a local of the wrong type would be declared otherwise.
  auto wide = [&](size_t i) {
    ValueKind k = infos[i]->kind;
    return k == ValueKind::Color || k == ValueKind::ZoneHandle ? I32 : k == ValueKind::Text ? I64 : F64;
  };
  // Only the middle operands are used twice, so a plain pair needs no locals here.
  if (v.size() > 2)
    for (size_t i = 1; i + 1 < v.size(); i++) v[i] = spill_to_local(b, wide(i), std::move(v[i]));
  std::optional<IrExpr> result;
  for (size_t i = 0; i + 1 < v.size(); i++) {
    // A middle operand serves two comparisons; it is a leaf by now.
    IrExpr l = i == 0 ? std::move(v[i]) : ir_clone(v[i]);
    // The right side is cloned while another pair still needs it and moved for the last pair. With
    // three operands, v[1] is cloned as the right side of pair 0 and again as the left side of
    // pair 1.
    IrExpr r = i + 2 < v.size() ? ir_clone(v[i + 1]) : std::move(v[i + 1]);
    ValueKind lk = infos[i]->kind, rk = infos[i + 1]->kind;
    auto op = CompareOp(x.ops[i]);
    bool equality = op == CompareOp::Eq || op == CompareOp::Ne;
    IrExpr c;
    // This case comes before the others because a plain number comparison with NaN is false, so `x
    // == na` would never hold. The side that is not `na` is tested by its own kind.
    if (equality && (lk == ValueKind::Na || rk == ValueKind::Na)) {
      c = lk == ValueKind::Na ? na_test(b, std::move(r), rk) : na_test(b, std::move(l), lk);
      if (op == CompareOp::Ne) c = ir_un(IrUnOp::IEqz, std::move(c));
    } else if (lk == ValueKind::Text || rk == ValueKind::Text) {
      // The lowered operands are not used here; text_compare builds its test from the checker's
      // information on both sides.
      c = text_compare(lc, *infos[i], *infos[i + 1]);
      if (op == CompareOp::Ne) c = ir_un(IrUnOp::IEqz, std::move(c));
    } else if (lk == ValueKind::Color || rk == ValueKind::Color) {
      c = ir_bin(op == CompareOp::Eq ? IrBinOp::IEq : IrBinOp::INe, std::move(l), std::move(r));
    } else if (equality && infos[i]->unit == Unit::Price && infos[i + 1]->unit == Unit::Price) {
      // Prices are equal when they differ by less than half a tick.
      IrExpr gap = ir_un(IrUnOp::FAbs, ir_bin(IrBinOp::FSub, std::move(l), std::move(r)));
      IrExpr half = ir_bin(IrBinOp::FMul, ir_f(0.5), ctx_f64(ctx::tick_size));
      // `!=` uses "at least half a tick" rather than the negation of `==`. With an `na` price the
      // gap is NaN and both tests are false.
      c = ir_bin(op == CompareOp::Eq ? IrBinOp::FLt : IrBinOp::FGe, std::move(gap), std::move(half));
    } else if (op == CompareOp::Ne) {
      // Every comparison with `na` is false, `!=` included.
      l = spill_to_local(b, F64, std::move(l));
      r = spill_to_local(b, F64, std::move(r));
      // "Less or greater" is false when either side is NaN, where a plain not-equal instruction
      // would be true. Each side is read twice, which is why both were put into locals.
      IrExpr lt = ir_bin(IrBinOp::FLt, ir_clone(l), ir_clone(r));
      c = ir_bin(IrBinOp::IOr, std::move(lt), ir_bin(IrBinOp::FGt, std::move(l), std::move(r)));
    } else {
      IrBinOp bo = op == CompareOp::Eq   ? IrBinOp::FEq
                   : op == CompareOp::Lt ? IrBinOp::FLt
                   : op == CompareOp::Le ? IrBinOp::FLe
                   : op == CompareOp::Gt ? IrBinOp::FGt
                                         : IrBinOp::FGe;
      c = ir_bin(bo, std::move(l), std::move(r));
    }
    result = result ? ir_bin(IrBinOp::IAnd, std::move(*result), std::move(c)) : std::move(c);
  }
  return std::move(*result);
}

// There is no short cut: all operands are lowered first and then combined bit by bit, so a call on
// the right is made whatever the left gives. This relies on operands being exactly 0 or 1; 2 & 1
// would be 0.
IrExpr lower_logical(LowerCtx& lc, FunctionBuilder& b, const Expr& x, bool is_and) {
  std::vector<IrExpr> v = lower_operands(lc, b, x.list, ValueKind::Bool);
  // Without operands the neutral value is returned: true for "and", false for "or".
  if (v.empty()) return ir_i(is_and ? 1 : 0);
  IrExpr acc = std::move(v[0]);
  for (size_t i = 1; i < v.size(); i++)
    acc = ir_bin(is_and ? IrBinOp::IAnd : IrBinOp::IOr, std::move(acc), std::move(v[i]));
  return acc;
}

// Operands with one target kind each (none: kept as they are).
std::vector<IrExpr> lower_list(LowerCtx& lc, FunctionBuilder& b, const std::vector<ExprId>& nodes,
                               const std::vector<std::optional<ValueKind>>& to) {
  // `to` must have an entry for each node. The loop keeps the calls of the operands in source
  // order even when a later operand needs statements of its own.
  std::vector<IrExpr> out;
  for (size_t k = 0; k < nodes.size(); k++) {
    size_t before = b.top().size();
    IrExpr e = to[k] ? lower_expr_as(lc, b, nodes[k], *to[k]) : lower_expr(lc, b, nodes[k]);
    // The operand just lowered added statements, which would run before the operands waiting in
    // `out`. They are taken off, earlier operands with calls are stored in locals, and then they
    // follow. In `f(a) + b`, when `b` needs statements, the call of `f` is stored before them.
    if (b.top().size() > before && k > 0) {
      std::vector<IrInst> tail(std::make_move_iterator(b.top().begin() + std::ptrdiff_t(before)),
                               std::make_move_iterator(b.top().end()));
      b.top().resize(before);
      for (IrExpr& earlier : out) {
        // Operands without a call stay where they are and are evaluated at their point of use. One
        // already stored is a local read by now, so a later round does not store it again.
        if (!expr_has_call(earlier)) continue;
        auto t = expr_type(lc.module, b.f, earlier);
        uint32_t local = ir_add_local(b.f, t ? *t : F64);
        b.emit(ir_set(local, std::move(earlier)));
        earlier = ir_get(local);
      }
      ir_append(b.top(), std::move(tail));
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

// The type a value of this kind has in locals, memory and expressions. Na and Unknown fall to F64,
// so code that expects an I32 or I64 must handle those two before it uses the value.
ValType kind_type(ValueKind k) {
  switch (k) {
    case ValueKind::Bool:
    case ValueKind::Color:
    case ValueKind::ZoneHandle:
      return I32;
    case ValueKind::Text:
      return I64;
    default:
      return F64;
  }
}

// The `na` of each type: false for Bool, 0 for a color or zone, the empty text, NaN for a number.
// It also serves as a well-typed placeholder after a refusal.
IrExpr kind_na(ValueKind k) {
  switch (kind_type(k)) {
    case I32:
      return ir_i(0);
    case I64:
      return ir_l(0);
    default:
      return ir_f(kNaN);
  }
}

LowerCtx::LowerCtx(const CheckedScript& c, const SyntaxTree& t, IrModule& m, bool dbg)
    : checked(c), tree(t), module(m), debug(dbg) {
  // The key combines scope kind, scope id and name, so equal names in different scopes stay apart.
  // resolve_name has to build its keys in the same way.
  for (size_t i = 0; i < c.vars.size(); i++)
    var_ids.emplace(var_identity(c.vars[i].scope_kind, c.vars[i].scope_id, c.vars[i].name), uint32_t(i));
}

// Keeps the first reason only. Lowering does not stop here; it goes on with placeholders, and what
// is refused later may be just a consequence of the first failure.
void LowerCtx::refuse(std::string what) {
  if (failure.empty()) failure = std::move(what);
}

// The counterpart of `refuse` for faults in the script itself, with a message its writer can act
// on. It too keeps the first one, in a separate field.
void LowerCtx::refuse_script(std::string message) {
  if (script_failure.empty()) script_failure = std::move(message);
}

// Reserves state in a region and returns a token for its offset. Sizes are rounded up to 8 bytes:
// 12 bytes asked for at offset 16 give a token for 16 and move the counter to 32.
uint32_t LowerCtx::take_state(abi::Region r, uint32_t bytes) {
  StateReplay& s = state_replay;
  // In replay the recorded tokens are handed out again in order, and the region and size asked for
  // are ignored. The replayed lowering must therefore ask in the same order as the logged one.
  // When the list is used up, fresh state is reserved.
  if (s.replay && s.at < s.replay->size()) return (*s.replay)[s.at++];
  if (s.event_scope && r == abi::Region::BarState) r = abi::Region::EventState;
  // Region numbers start at 1, the array of counters at 0.
  uint32_t& counter = region_bytes[uint32_t(r) - 1];
  uint32_t at = counter;
  // Computed in 64 bits so that neither the rounding nor the sum can wrap before the counter is
  // limited.
  uint64_t next = uint64_t(counter) + ((uint64_t(bytes) + 7) & ~uint64_t(7));
  // Past the largest memory the plan fails anyway; the counter only saturates.
  counter = uint32_t(std::min<uint64_t>(next, abi::kTokenOffsetMask));
  uint32_t token = abi::region_token(r, at);
  // Only fresh reservations are logged; a replayed token has returned above.
  if (s.log) s.log->push_back(token);
  return token;
}

// Each body's entries cover a run of ids from `first`: with first = 40, id 43 is entry 3. The body
// is chosen by `scope`, so the same id can have other information under another scope. Null
// outside the run; callers must test for it.
const ExprInfo* LowerCtx::info(ExprId e) const {
  if (scope >= checked.body_infos.size()) return nullptr;
  const BodyInfo& body = checked.body_infos[scope];
  return e >= body.first && e - body.first < body.info.size() ? &body.info[e - body.first] : nullptr;
}

const Expr* LowerCtx::expr(ExprId e) const {
  return e < tree.exprs.size() ? &tree.exprs[e] : nullptr;
}

const ScriptVar* LowerCtx::var(uint32_t v) const {
  return v < checked.vars.size() ? &checked.vars[v] : nullptr;
}

std::optional<uint32_t> LowerCtx::resolve_name(std::string_view name) const {
  // In a def expansion or a block its own names first, then the kept and bar names.
  if (block_scope && scope == 0)
    if (auto it = var_ids.find(var_identity(ScopeKind::Block, *block_scope, name)); it != var_ids.end())
      return it->second;
  if (scope != 0)
    if (auto it = var_ids.find(var_identity(ScopeKind::DefInstance, scope, name)); it != var_ids.end())
      return it->second;
  // Inside a def expansion kept names come before bar names; in the bar body and in blocks it is
  // the other way round. Both kinds use scope id 0.
  const ScopeKind order[2] = {scope != 0 ? ScopeKind::Keep : ScopeKind::Bar,
                              scope != 0 ? ScopeKind::Bar : ScopeKind::Keep};
  for (ScopeKind k : order) {
    auto it = var_ids.find(var_identity(k, 0, name));
    if (it != var_ids.end()) return it->second;
  }
  return std::nullopt;
}

// Asking for a function is what places it in the module, so the order of first requests decides
// the order of the module's functions. Moving such a call can change the output.
uint32_t LowerCtx::runtime(uint8_t kind) {
  return runtime_fn_index(module.runtime, module, RuntimeFn(kind));
}

// The function returns an I32, and its status local is added before any other. One block is opened
// at once because emitting needs a current block.
FunctionBuilder new_function_builder(std::string name, std::vector<ValType> params, uint32_t context) {
  FunctionBuilder b;
  b.f = new_ir_function(std::move(name), std::move(params), I32);
  b.status = ir_add_local(b.f, I32);
  b.context = context;
  b.blocks.emplace_back();
  return b;
}

// Makes a value that can be cloned and read many times. The store is emitted at once, so it runs
// before expressions the caller still holds; `t` must be the type of `e`. Leaves come back
// unchanged.
IrExpr spill_to_local(FunctionBuilder& b, ValType t, IrExpr e) {
  if (is_leaf(e)) return e;
  uint32_t local = ir_add_local(b.f, t);
  b.emit(ir_set(local, std::move(e)));
  return ir_get(local);
}

IrExpr arith_apply(LowerCtx& lc, FunctionBuilder& b, ArithOp op, IrExpr l, IrExpr r) {
  switch (op) {
    case ArithOp::Add:
      return ir_bin(IrBinOp::FAdd, std::move(l), std::move(r));
    case ArithOp::Sub:
      return ir_bin(IrBinOp::FSub, std::move(l), std::move(r));
    case ArithOp::Mul:
      return ir_bin(IrBinOp::FMul, std::move(l), std::move(r));
    case ArithOp::Div: {
      // A division by zero is `na`, not an infinity.
      l = spill_to_local(b, F64, std::move(l));
      // The divisor is read by both the zero test and the division. The dividend is stored before
      // it, so calls in the two keep their order. Negative zero equals 0.0 and gives `na` as well.
      r = spill_to_local(b, F64, std::move(r));
      IrExpr zero = ir_bin(IrBinOp::FEq, ir_clone(r), ir_f(0.0));
      return ir_select(ir_f(kNaN), ir_bin(IrBinOp::FDiv, std::move(l), std::move(r)), std::move(zero));
    }
    default:
      // The remaining operator is the remainder, left to the runtime function.
      return ir_call(lc.runtime(uint8_t(RuntimeFn::rt_fmod)), ir_args(std::move(l), std::move(r)));
  }
}

// Turns either infinity into `na`. A constant is decided here without emitting code. For NaN the
// "less than infinity" test is false, so the result is again NaN.
IrExpr finite_or_na(FunctionBuilder& b, IrExpr e) {
  if (e.kind == IrExprKind::F) return std::isinf(e.f) ? ir_f(kNaN) : std::move(e);
  IrExpr v = spill_to_local(b, F64, std::move(e));
  IrExpr finite = ir_bin(IrBinOp::FLt, ir_un(IrUnOp::FAbs, ir_clone(v)), ir_f(std::numeric_limits<double>::infinity()));
  return ir_select(std::move(v), ir_f(kNaN), std::move(finite));
}

bool expr_has_call(const IrExpr& e) {
  // Uses its own stack rather than recursion, so a long operator chain does not deepen the native
  // stack. A call's arguments need no visit, as the call itself already answers the question.
  std::vector<const IrExpr*> stack{&e};
  while (!stack.empty()) {
    const IrExpr* x = stack.back();
    stack.pop_back();
    if (x->kind == IrExprKind::Call) return true;
    for (const IrExprPtr* p : {&x->a, &x->b, &x->c})
      if (*p) stack.push_back(p->get());
  }
  return false;
}

// The order of the tests matters: `na` and unknown sources take the target's own `na` before any
// other rule applies. Number to Bool makes 0 and NaN false; Bool to Number gives 0.0 or 1.0. Pairs
// not named here pass through without a change of type.
IrExpr convert_value(FunctionBuilder& b, IrExpr e, ValueKind from, ValueKind to) {
  if (from == to) return e;
  if (from == ValueKind::Na || from == ValueKind::Unknown) return kind_na(to);
  if (to == ValueKind::Unknown) return ir_f(kNaN);
  if (from == ValueKind::Number && to == ValueKind::Bool) return number_truth(b, std::move(e));
  if (from == ValueKind::Bool && to == ValueKind::Number) return ir_un(IrUnOp::FFromIU, std::move(e));
  return e;
}

// One local per variable and function, made on first use with the type of the variable's kind. The
// map filled here is also the list reset_locals works from.
uint32_t variable_local(FunctionBuilder& b, const LowerCtx& lc, uint32_t var) {
  auto it = b.var_locals.find(var);
  if (it != b.var_locals.end()) return it->second;
  const ScriptVar* v = lc.var(var);
  uint32_t local = ir_add_local(b.f, kind_type(v ? v->kind : ValueKind::Number));
  b.var_locals.emplace(var, local);
  return local;
}

// A variable lives in one of three places: kept ones in their memory slot, bar variables read
// outside the bar body in the slot saved for them, all others in a local. store_variable must
// choose the same place for a write. A missing slot is refused and address 0 fills in.
IrExpr variable_read(LowerCtx& lc, FunctionBuilder& b, uint32_t var) {
  const ScriptVar* v = lc.var(var);
  if (!v) {
    lc.refuse("a variable outside the checker's table");
    return ir_f(kNaN);
  }
  ValType t = kind_type(v->kind);
  // A block variable counts as kept only when it has been given a slot; without one it is an
  // ordinary local.
  if (v->scope_kind == ScopeKind::Keep || (v->scope_kind == ScopeKind::Block && lc.keep_slot.contains(var))) {
    auto slot = lc.keep_slot.find(var);
    if (slot == lc.keep_slot.end()) lc.refuse("the kept variable `" + v->name + "`");
    return ir_load(t, ir_i(0), slot == lc.keep_slot.end() ? 0 : slot->second);
  }
  // A block reads a bar variable as the last bar call left it.
  if (v->scope_kind == ScopeKind::Bar && b.context != kContextBar) {
    auto slot = lc.saved_slot.find(var);
    if (slot == lc.saved_slot.end()) lc.refuse("reading `" + v->name + "` there");
    return ir_load(t, ir_i(0), slot == lc.saved_slot.end() ? 0 : slot->second);
  }
  return ir_get(variable_local(b, lc, var));
}

// `value` must already have the variable's kind, since no conversion is made here. Unlike a read,
// a write to a bar variable from another context is refused, so the saved slot is not touched.
void store_variable(LowerCtx& lc, FunctionBuilder& b, uint32_t var, IrExpr value) {
  const ScriptVar* v = lc.var(var);
  if (!v) {
    lc.refuse("a variable outside the checker's table");
    return;
  }
  if (v->scope_kind == ScopeKind::Keep || (v->scope_kind == ScopeKind::Block && lc.keep_slot.contains(var))) {
    auto slot = lc.keep_slot.find(var);
    if (slot == lc.keep_slot.end()) lc.refuse("the kept variable `" + v->name + "`");
    b.emit(ir_store(kind_type(v->kind), ir_i(0), slot == lc.keep_slot.end() ? 0 : slot->second, std::move(value)));
    return;
  }
  if (v->scope_kind == ScopeKind::Bar && b.context != kContextBar) {
    lc.refuse_script("`" + v->name +
                     "` belongs to the bar body; to change it in an event block, declare it with keep at the top and "
                     "change it only in event blocks");
    return;
  }
  b.emit(ir_set(variable_local(b, lc, var), std::move(value)));
}

IrExpr bar_source_value(LowerCtx& lc, FunctionBuilder& b, const BuiltinVar& v) {
  // These are only expressions: the cases below move the ones they need into the result, and the
  // rest vanish without leaving code.
  IrExpr open = ctx_f64(ctx::open), high = ctx_f64(ctx::high), low = ctx_f64(ctx::low), close = ctx_f64(ctx::close);
  IrExpr value;
  switch (v.source) {
    case 0:
      value = ctx_f64(v.offset);
      break;
    case 1:
      // With open 10, high 12, low 8 and close 11, this gives 10, the next case 31 / 3 = 10.33 and
      // the one after it 41 / 4 = 10.25.
      value = ir_bin(IrBinOp::FDiv, ir_bin(IrBinOp::FAdd, std::move(high), std::move(low)), ir_f(2.0));
      break;
    case 2:
      value = ir_bin(IrBinOp::FDiv,
                     ir_bin(IrBinOp::FAdd, ir_bin(IrBinOp::FAdd, std::move(high), std::move(low)), std::move(close)),
                     ir_f(3.0));
      break;
    case 3:
      value = ir_bin(IrBinOp::FAdd, ir_bin(IrBinOp::FAdd, std::move(open), std::move(high)), std::move(low));
      value = ir_bin(IrBinOp::FDiv, ir_bin(IrBinOp::FAdd, std::move(value), std::move(close)), ir_f(4.0));
      break;
    case 4:
      // For this source `offset` is a bit mask for the flag word, not an address. The comparison
      // with 0 turns a masked value such as 4 into a proper 1.
      return ir_bin(IrBinOp::INe,
                    ir_bin(IrBinOp::IAnd, ir_load(I32, ir_i(0), kFlagWordAddress), ir_i(int32_t(v.offset))), ir_i(0));
    case 5:
      // A function with a phase local answers from it: any phase but the forming one counts as
      // closed. Others look at the closing bit in the flag word.
      if (b.phase_local) return ir_bin(IrBinOp::INe, ir_get(*b.phase_local), ir_i(abi::kPhaseForming));
      return ir_bin(IrBinOp::INe, ir_bin(IrBinOp::IAnd, ir_load(I32, ir_i(0), kFlagWordAddress), ir_i(kClosingFlag)),
                    ir_i(0));
    case 6:
      return ir_call(lc.runtime(uint8_t(RuntimeFn::rt_txt_symbol)), {});
    default:
      lc.refuse("the bar value `" + std::string(v.name) + "`");
      return v.value_kind == 1 ? ir_i(0) : ir_f(kNaN);
  }
  // The one text source returned above, so a text value that arrives here has no way to be read.
  if (v.value_kind == 2) {
    lc.refuse("the bar value `" + std::string(v.name) + "`");
    return ir_f(kNaN);
  }
  return v.value_kind == 1 ? number_truth(b, std::move(value)) : std::move(value);
}

IrExpr input_value(LowerCtx& lc, FunctionBuilder& b, uint32_t input) {
  if (input >= lc.checked.inputs.size()) {
    lc.refuse("an input outside the checker's table");
    return ir_f(kNaN);
  }
  const ScriptInput& in = lc.checked.inputs[input];
  // Every input is an F64 in an 8-byte slot, whatever its kind; the cases below turn it into the
  // type the kind calls for.
  IrExpr v = ir_load(F64, ir_i(0), abi::kInputsAddress + 8 * input);
  switch (in.kind) {
    case InputKind::Bool:
      return number_truth(b, std::move(v));
    case InputKind::Color:
      // Converted as unsigned, because a color with its top bit set is above 2147483647 and does
      // not fit a signed I32.
      return ir_un(IrUnOp::IFromFU, std::move(v));
    case InputKind::Text: {
      // The host keeps the chosen option's position; outside the options the text is empty.
      uint32_t k = ir_add_local(b.f, I32);
      // The position is converted once and kept, since each option compares it twice.
      b.emit(ir_set(k, ir_un(IrUnOp::IFromFS, std::move(v))));
      IrExpr address = ir_i(0), length = ir_i(0);
      for (size_t j = 0; j < in.options.size(); j++) {
        auto [a, l] = lc.intern_text(in.options[j]);
        // Each round wraps the result so far in another choice. At most one position can match, so
        // the nesting order does not affect the outcome; with no match address and length stay 0.
        address = ir_select(ir_i(int32_t(a)), std::move(address), ir_bin(IrBinOp::IEq, ir_get(k), ir_i(int32_t(j))));
        length = ir_select(ir_i(int32_t(l)), std::move(length), ir_bin(IrBinOp::IEq, ir_get(k), ir_i(int32_t(j))));
      }
      return ir_call(lc.runtime(uint8_t(RuntimeFn::rt_txt_append)), ir_args(std::move(address), std::move(length)));
    }
    case InputKind::Source: {
      uint32_t k = ir_add_local(b.f, I32);
      b.emit(ir_set(k, ir_un(IrUnOp::IFromFS, std::move(v))));
      IrExpr m = ir_f(kNaN);
      // Builds the nested choice from the last source to the first, starting with NaN for a
      // position outside the table. All the sources' values are built, and the stored position
      // picks one when the code runs.
      for (int j = int(std::size(kInputSources)) - 1; j >= 0; j--) {
        const BuiltinVar* bv = builtin_var_lookup(kInputSources[j]);
        if (!bv) {
          lc.refuse("source value");
          return ir_f(kNaN);
        }
        m = ir_select(bar_source_value(lc, b, *bv), std::move(m), ir_bin(IrBinOp::IEq, ir_get(k), ir_i(j)));
      }
      return m;
    }
    default:
      return v;
  }
}

// Returns the instructions instead of emitting them, so the caller decides where they go. It
// covers only the locals known so far, so it has to be called once everything that creates locals
// has been lowered.
std::vector<IrInst> reset_locals(const LowerCtx& lc, const FunctionBuilder& b) {
  std::vector<std::pair<uint32_t, uint32_t>> entries(b.var_locals.begin(), b.var_locals.end());
  // Sorted by variable, so the instructions come in a fixed order whatever order the map has.
  std::sort(entries.begin(), entries.end());
  std::vector<IrInst> out;
  for (auto [var, local] : entries) {
    const ScriptVar* v = lc.var(var);
    // Kept variables are left out because their value must survive; the others start again as
    // `na`.
    if (v && v->scope_kind != ScopeKind::Keep) out.push_back(ir_set(local, kind_na(v->kind)));
  }
  // A loop item's fields too: an item read after a loop that found nothing is na.
  std::vector<std::pair<uint32_t, std::array<uint32_t, 8>>> records(b.rec.record_locals.begin(),
                                                                    b.rec.record_locals.end());
  std::sort(records.begin(), records.end());
  for (const auto& [var, locals] : records)
    for (uint32_t local : locals) out.push_back(ir_set(local, ir_f(kNaN)));
  return out;
}

// Called separately for the bar body and for handlers, with each call taking its own entries from
// the same list. Without debug information it emits nothing.
void emit_watch_records(LowerCtx& lc, FunctionBuilder& b, bool in_handler) {
  if (!lc.debug) return;
  std::vector<WatchEntry> list = watch_list(lc.checked.vars);
  for (size_t n = 0; n < list.size(); n++) {
    // `n` also counts the entries skipped here, so an entry has the same number in both calls.
    if ((list[n].code == 2) != in_handler) continue;
    const ScriptVar* v = lc.var(list[n].var);
    if (!v) continue;
    IrExpr value = variable_read(lc, b, list[n].var);
    if (kind_type(v->kind) == I32) value = ir_un(IrUnOp::FFromIU, std::move(value));
    // Texts get no record; the read built above is simply dropped.
    if (kind_type(v->kind) == I64) continue;
    value = finite_or_na(b, std::move(value));
    uint32_t rec = lc.runtime(uint8_t(RuntimeFn::rt_out_rec));
    // The entry's number goes above the low 16 bits: entry 3 gives 10 + 3 * 65536 = 196618.
    // Handlers record the clock as the time, the bar body 0.
    b.emit(ir_call_stmt(rec, ir_args(ir_i(int32_t(kWatchKind + n * 65536)), ir_i(0), std::move(value),
                                     in_handler ? ctx_f64(kNow) : ir_f(0.0), ir_l(0))));
  }
}

// Equal texts share one address. The bytes are appended without a terminator, so the address is of
// use only together with the length. Data is only ever added, so addresses given out earlier stay
// valid.
std::pair<uint32_t, uint32_t> LowerCtx::intern_text(std::string_view bytes) {
  auto it = static_texts.find(bytes);
  if (it != static_texts.end()) return {it->second, uint32_t(bytes.size())};
  uint32_t address = abi::kStaticDataAddress + uint32_t(static_data.size());
  static_data.insert(static_data.end(), bytes.begin(), bytes.end());
  static_texts.emplace(std::string(bytes), address);
  return {address, uint32_t(bytes.size())};
}

IrExpr value_as_text(LowerCtx& lc, FunctionBuilder& b, ExprId node, std::optional<uint8_t> decimals) {
  const ExprInfo* in = lc.info(node);
  if (!in) {
    lc.refuse("an expression outside the checker's tables");
    return ir_l(0);
  }
  // Lowered even when the kind alone decides the text, as for `na`: any statements of the
  // expression still go into the function.
  IrExpr v = lower_expr(lc, b, node);
  uint32_t append = lc.runtime(uint8_t(RuntimeFn::rt_txt_append));
  switch (in->kind) {
    case ValueKind::Na:
      return static_text(lc, "na");
    case ValueKind::Bool: {
      IrExpr t = spill_to_local(b, I32, std::move(v));
      // The 4 bytes at offset 6 are the text for true, and the 5 bytes at offset 10, right behind
      // them, the text for false. Address and length are chosen by the same condition and must
      // stay in step.
      IrExpr address =
          ir_select(ir_i(int32_t(abi::kConstTextAddress + 6)), ir_i(int32_t(abi::kConstTextAddress + 10)), ir_clone(t));
      return ir_call(append, ir_args(std::move(address), ir_select(ir_i(4), ir_i(5), std::move(t))));
    }
    case ValueKind::Color:
      return ir_call(lc.runtime(uint8_t(RuntimeFn::rt_txt_color)), ir_args(std::move(v)));
    case ValueKind::Text:
      return v;
    default:
      break;
  }
  // Decimals written out; else times of day, volumes and prices in the
  // instrument's decimals, other numbers with up to 6.
  IrExpr number = convert_value(b, std::move(v), in->kind, ValueKind::Number);
  IrExpr places = ir_i(6), mode = ir_i(1);
  // Decimals written in the script win over the unit, so a price written with 2 shows 2 whatever
  // the instrument says.
  if (decimals) {
    places = ir_i(*decimals);
    mode = ir_i(0);
  } else if (in->unit == Unit::Time) {
    places = ir_i(0);
    mode = ir_i(2);
  } else if (in->unit == Unit::Volume) {
    // The instrument's decimals are read when the code runs, not fixed at lowering. Volumes keep
    // mode 1, while prices switch to mode 0.
    places = ir_un(IrUnOp::IFromFS, ctx_f64(kQuantityDecimals));
  } else if (in->unit == Unit::Price) {
    places = ir_un(IrUnOp::IFromFS, ctx_f64(kPriceDecimals));
    mode = ir_i(0);
  }
  return ir_call(lc.runtime(uint8_t(RuntimeFn::rt_txt_num)),
                 ir_args(std::move(number), std::move(mode), std::move(places)));
}

namespace {

// The f64 of the ring `k` bars back: slot (position + capacity - k) mod capacity.
IrExpr ring_address(const Ring& r, IrExpr k) {
  // One slot more than the lookback, for the current bar's value.
  const int32_t capacity = int32_t(r.lookback + 1);
  // Adding the capacity first keeps the difference from going negative: with capacity 5, position
  // 1 and k = 3 the slot is (1 + 5 - 3) mod 5 = 3. A far larger `k` wraps, but the unsigned
  // remainder is still below the capacity, so the load stays inside the ring.
  IrExpr back =
      ir_bin(IrBinOp::ISub, ir_bin(IrBinOp::IAdd, ir_load(I32, ir_i(0), r.position), ir_i(capacity)), std::move(k));
  IrExpr slot = ir_bin(IrBinOp::IRemU, std::move(back), ir_i(capacity));
  return ir_load(F64, ir_bin(IrBinOp::IShl, std::move(slot), ir_i(3)), r.values);
}

}  // namespace

// The current value of a history series in the form the ring holds. Ring values are F64, so
// true/false and colors are converted here, and lower_history converts them back. `slot` must be a
// valid index into the history table.
IrExpr ring_value(LowerCtx& lc, FunctionBuilder& b, size_t slot) {
  const HistorySlot& h = lc.checked.history[slot];
  IrExpr v;
  if (h.source == HistorySlot::Source::Variable) {
    const ScriptVar* var = lc.var(h.index);
    v = convert_value(b, variable_read(lc, b, h.index), var ? var->kind : ValueKind::Number, h.kind);
  } else if (h.index < builtin_vars().size()) {
    const BuiltinVar& bv = builtin_vars()[h.index];
    v = convert_value(b, bar_source_value(lc, b, bv), bv.value_kind == 1 ? ValueKind::Bool : ValueKind::Number, h.kind);
  } else {
    lc.refuse("a history series outside the checker's tables");
    return ir_f(kNaN);
  }
  return kind_type(h.kind) == I32 ? ir_un(IrUnOp::FFromIU, std::move(v)) : std::move(v);
}

IrExpr lower_history(LowerCtx& lc, FunctionBuilder& b, const Expr& x, const ExprInfo& in) {
  const uint32_t slot = in.origin.index;
  if (kind_type(in.kind) == I64) {
    lc.refuse_script("text has no history; x[k] works on numbers, true/false and colors");
    return kind_na(in.kind);
  }
  if (in.origin.kind != OriginKind::LookBack || slot >= lc.rings.size()) {
    lc.refuse("this past value x[k]");
    return kind_na(in.kind);
  }
  const Ring& r = lc.rings[slot];
  // The current value is lowered whatever the index is, so calls inside `x` are made on each run
  // even if only an older value is wanted.
  IrExpr base = lower_expr_as(lc, b, x.a, in.kind);
  IrExpr current;
  if (in.origin.marker != 0) {
    // x[k] of an expression: its per-bar value is kept in a hidden variable.
    uint32_t local = variable_local(b, lc, lc.checked.history[slot].index);
    b.emit(ir_set(local, std::move(base)));
    current = ir_get(local);
  } else {
    current = spill_to_local(b, kind_type(in.kind), std::move(base));
  }
  // From here on everything is F64, like the values in the ring, so both can be arms of one
  // choice.
  if (kind_type(in.kind) == I32) current = ir_un(IrUnOp::FFromIU, std::move(current));
  const ExprInfo* k = lc.info(x.b);
  std::optional<double> fixed =
      k && k->level == kLevelConstant && k->constant ? k->constant->as_number() : std::nullopt;
  IrExpr result;
  // Only whole, non-negative constants take the short path. An index such as 1.5 or -1 goes the
  // general way, which cuts or rejects it when the code runs.
  if (fixed && *fixed >= 0 && std::floor(*fixed) == *fixed) {
    // Limited before the cast, because converting a double outside the range of int32_t is
    // undefined in C++.
    int32_t back = int32_t(std::min(*fixed, 2147483647.0));
    if (back == 0) {
      result = std::move(current);
    } else {
      // `count` is the number of past values held: with 2 held, x[2] is read and x[3] is `na`.
      IrExpr held = ir_bin(IrBinOp::IGeS, ir_load(I32, ir_i(0), r.count), ir_i(back));
      result = ir_select(ring_address(r, ir_i(back)), ir_f(kNaN), std::move(held));
    }
  } else {
    // A NaN or negative index, or one past the values held, is na; a fraction is cut.
    IrExpr s = spill_to_local(b, F64, lower_expr_as(lc, b, x.b, ValueKind::Number));
    IrExpr back = spill_to_local(b, I32, ir_un(IrUnOp::IFromFS, ir_clone(s)));
    // The sign is tested on the number before it was cut: -0.5 cuts to 0 and would otherwise pass
    // as the current value. An index of 2.7 reads two bars back if at least 2 values are held.
    IrExpr valid = ir_bin(IrBinOp::IAnd,
                          ir_bin(IrBinOp::IAnd, ir_bin(IrBinOp::FEq, ir_clone(s), ir_clone(s)),
                                 ir_bin(IrBinOp::FGe, ir_clone(s), ir_f(0.0))),
                          ir_bin(IrBinOp::ILeS, ir_clone(back), ir_load(I32, ir_i(0), r.count)));
    IrExpr value = ir_select(std::move(current), ring_address(r, ir_clone(back)), ir_un(IrUnOp::IEqz, ir_clone(back)));
    result = ir_select(std::move(value), ir_f(kNaN), std::move(valid));
  }
  // NaN is not equal to 1.0, so a missing past value of a true/false series reads as false.
  if (in.kind == ValueKind::Bool) return ir_bin(IrBinOp::FEq, std::move(result), ir_f(1.0));
  if (kind_type(in.kind) == I32) return ir_un(IrUnOp::IFromFU, std::move(result));
  return result;
}

// Lowers an expression that may give several values, as in a tuple assignment. Kernel and def
// results are already in locals and returned as reads; anything else becomes a single entry. After
// a refusal the list is empty, so callers must not count on its length.
std::vector<std::pair<IrExpr, ValueKind>> lower_multi_value(LowerCtx& lc, FunctionBuilder& b, ExprId node) {
  std::vector<std::pair<IrExpr, ValueKind>> out;
  const Expr* x = lc.expr(node);
  const ExprInfo* in = lc.info(node);
  if (!x || !in) {
    lc.refuse("an expression outside the checker's tables");
    return out;
  }
  if (x->kind == ExprKind::Call) {
    // Plans are keyed by scope and node, so one call written in a def can have a different plan in
    // each expansion.
    auto it = lc.checked.plans.find(plan_key(lc.scope, node));
    if (it != lc.checked.plans.end() && it->second.kind == CallPlan::Kind::Kernel &&
        it->second.index < lc.checked.indicator_calls.size()) {
      for (uint32_t local : kernel_call(lc, b, it->second.index, *x))
        out.emplace_back(ir_get(local), ValueKind::Number);
      return out;
    }
    if (it != lc.checked.plans.end() && it->second.kind == CallPlan::Kind::Def) {
      for (auto [local, kind] : def_results(lc, b, it->second)) out.emplace_back(ir_get(local), kind);
      return out;
    }
  }
  if (x->kind == ExprKind::Tuple) {
    std::vector<IrExpr> v = lower_operands(lc, b, x->list, std::nullopt);
    for (size_t i = 0; i < v.size(); i++) {
      const ExprInfo* e = lc.info(x->list[i]);
      out.emplace_back(std::move(v[i]), e ? e->kind : ValueKind::Unknown);
    }
    return out;
  }
  out.emplace_back(lower_expr(lc, b, node), in->kind);
  return out;
}

std::vector<IrExpr> lower_operands(LowerCtx& lc, FunctionBuilder& b, const std::vector<ExprId>& nodes,
                                   std::optional<ValueKind> to) {
  return lower_list(lc, b, nodes, std::vector<std::optional<ValueKind>>(nodes.size(), to));
}

IrExpr lower_expr_as(LowerCtx& lc, FunctionBuilder& b, ExprId node, ValueKind to) {
  const ExprInfo* in = lc.info(node);
  IrExpr e = lower_expr(lc, b, node);
  // Without information lower_expr has already refused, and its placeholder may have the wrong
  // type; the target's own `na` takes its place.
  return in ? convert_value(b, std::move(e), in->kind, to) : kind_na(to);
}

// The central dispatcher: the result has the type of the node's kind, and statements it needs are
// emitted into the current block before it returns. Callers that hold earlier expressions must
// protect their order, as lower_list does.
IrExpr lower_expr(LowerCtx& lc, FunctionBuilder& b, ExprId node) {
  const Expr* x = lc.expr(node);
  const ExprInfo* in = lc.info(node);
  if (!x || !in) {
    lc.refuse("an expression outside the checker's tables");
    return ir_f(kNaN);
  }
  // A folded node is finished here and its operands are not lowered at all.
  if (auto k = folded(lc, *in)) return std::move(*k);
  const ValueKind kind = in->kind;
  switch (x->kind) {
    case ExprKind::Number:
    case ExprKind::Duration:
      return ir_f(x->number);
    case ExprKind::Text:
      return lower_text_literal(lc, b, *x);
    case ExprKind::Color:
      return ir_i(int32_t(x->color));
    case ExprKind::Bool:
      return ir_i(x->boolean ? 1 : 0);
    case ExprKind::Na:
    case ExprKind::List:
    case ExprKind::Error:
      return kind_na(kind);
    case ExprKind::Name:
      return lower_name(lc, b, *x, *in, false);
    case ExprKind::Member:
      return lower_name(lc, b, *x, *in, true);
    case ExprKind::Arith:
      return lower_arith(lc, b, *x, *in);
    case ExprKind::Compare:
      return lower_compare(lc, b, *x);
    case ExprKind::And:
      return lower_logical(lc, b, *x, true);
    case ExprKind::Or:
      return lower_logical(lc, b, *x, false);
    case ExprKind::Not:
      // An `na` number is false as a Bool, so `not` of it is true.
      return ir_un(IrUnOp::IEqz, lower_expr_as(lc, b, x->a, ValueKind::Bool));
    case ExprKind::Neg:
      return ir_un(IrUnOp::FNeg, lower_expr_as(lc, b, x->a, ValueKind::Number));
    case ExprKind::Pos:
      return lower_expr_as(lc, b, x->a, ValueKind::Number);
    case ExprKind::Pow: {
      std::vector<IrExpr> v = lower_operands(lc, b, {x->a, x->b}, ValueKind::Number);
      return ir_call(lc.runtime(uint8_t(RuntimeFn::rt_pow)), std::move(v));
    }
    case ExprKind::Cond: {
      // Both branches are lowered before the choice, so their statements run whichever one is
      // picked. Each is converted to the node's kind, because the two arms must have one type. The
      // condition is lowered first but is the last argument of the choice.
      std::vector<IrExpr> v = lower_list(lc, b, {x->a, x->b, x->c}, {ValueKind::Bool, kind, kind});
      return ir_select(std::move(v[1]), std::move(v[2]), std::move(v[0]));
    }
    case ExprKind::WithUnit: {
      // With a tick size of 0.25, 5 ticks become 1.25. Other units leave the number as it is.
      IrExpr v = lower_expr_as(lc, b, x->a, ValueKind::Number);
      // A tick is a price distance: the count times the instrument's tick size.
      if (x->unit == PriceUnit::Ticks) return ir_bin(IrBinOp::FMul, std::move(v), ctx_f64(ctx::tick_size));
      return v;
    }
    case ExprKind::Call:
      return lower_call(lc, b, node, *x, *in);
    case ExprKind::Index:
      return lower_history(lc, b, *x, *in);
    case ExprKind::Tuple:
      if (x->list.empty()) return ir_f(kNaN);
      // One element is just an expression in parentheses. More than one cannot be a single value
      // and ends in the refusal below; lower_multi_value handles those.
      if (x->list.size() > 1) break;
      return lower_expr(lc, b, x->list[0]);
    default:
      break;
  }
  lc.refuse("several values");
  return kind_na(kind);
}

}  // namespace qx::script::lower
