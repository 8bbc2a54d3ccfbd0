// Reads of a name's fields: the fields of a loop's item (locals the loop
// fills, only for the fields read), the state and prices of a zone or ray
// handle, the text of an event's order tag and a touch's label.
#include <algorithm>
#include <limits>
#include <string_view>

#include "script/abi/events.hpp"
#include "script/lower/lowering.hpp"
#include "script/rt/runtime.hpp"

namespace qx::script::lower {
namespace {

using enum ValType;

// Fields of a footprint row and of a stacked run in page slot order;
// `is_sell` shares the slot of `is_buy`.
constexpr std::string_view kRowFields[] = {"price", "volume", "delta", "buy", "sell", "trades", "largest", "imbalance"};
constexpr std::pair<std::string_view, uint32_t> kRunFields[] = {
    {"low", 0}, {"high", 1}, {"is_buy", 2}, {"is_sell", 2}, {"rows", 3}};

std::optional<uint32_t> item_slot(uint8_t item_kind, std::string_view name) {
  if (item_kind == 0) {
    auto at = std::find(std::begin(kRowFields), std::end(kRowFields), name);
    if (at != std::end(kRowFields)) return uint32_t(at - std::begin(kRowFields));
  } else if (item_kind == 1) {
    for (auto [field, slot] : kRunFields)
      if (field == name) return slot;
  }
  return std::nullopt;
}

IrExpr item_field(FunctionBuilder& b, uint32_t var, uint8_t item_kind, const Expr& x) {
  std::optional<uint32_t> slot = item_slot(item_kind, x.name);
  if (!slot) return ir_f(kNaN);
  b.rec.used_fields[var] |= uint8_t(1u << *slot);
  IrExpr v = ir_get(record_locals(b, var)[*slot]);
  // The host writes 1 for a buying run and 0 for a selling one.
  if (item_kind == 1 && x.name == "is_buy") return ir_bin(IrBinOp::FEq, std::move(v), ir_f(1.0));
  if (item_kind == 1 && x.name == "is_sell") return ir_bin(IrBinOp::FEq, std::move(v), ir_f(0.0));
  return v;
}

// Field `code` of a zone or ray handle (0 active, 1 touched, 2 crossed,
// 3 price, 4 lo, 5 hi). The handle is the address of its record: the number
// of the host's state query, then the first and second price; 0 is no handle.
// State and end price come from the host's queries for the handle.
IrExpr handle_field(LowerCtx& lc, FunctionBuilder& b, uint32_t var, uint32_t code) {
  IrExpr a = spill_to_local(b, I32, variable_read(lc, b, var));
  if (code == 4 || code == 5)
    return ir_select(ir_f(kNaN), ir_load(F64, ir_clone(a), code == 4 ? 8 : 16), ir_un(IrUnOp::IEqz, ir_clone(a)));
  if (!lc.at_price) return code == 3 ? ir_f(kNaN) : ir_i(0);
  const uint32_t l = ir_add_local(b.f, F64);
  b.emit(ir_set(l, ir_f(kNaN)));
  IrExpr q = ir_un(IrUnOp::IFromFS, ir_load(F64, ir_clone(a), 0));
  if (code == 3) q = ir_bin(IrBinOp::IAdd, std::move(q), ir_i(1));
  b.emit(ir_if(ir_bin(IrBinOp::INe, ir_clone(a), ir_i(0)),
               ir_stmts(ir_set(l, ir_call(*lc.at_price, ir_args(std::move(q), ir_load(F64, ir_clone(a), 8)))))));
  switch (code) {
    case 0:
      return ir_bin(
          IrBinOp::IAnd, ir_bin(IrBinOp::INe, std::move(a), ir_i(0)),
          ir_bin(IrBinOp::IOr, ir_bin(IrBinOp::FNe, ir_get(l), ir_get(l)), ir_bin(IrBinOp::FLe, ir_get(l), ir_f(1.0))));
    case 1:
      return ir_bin(IrBinOp::FEq, ir_get(l), ir_f(2.0));
    case 2:
      return ir_bin(IrBinOp::FEq, ir_get(l), ir_f(3.0));
    default:
      return ir_get(l);
  }
}

// The text of the order tag whose number (counted from 1) the event slot
// holds; the empty text for 0 or a number that is no tag.
IrExpr tag_text(LowerCtx& lc, FunctionBuilder& b, uint32_t slot) {
  IrExpr k = spill_to_local(b, I32, ir_un(IrUnOp::IFromFS, ir_load(F64, ir_i(0), abi::kEventAddress + 8 * slot)));
  IrExpr address = ir_i(0), length = ir_i(0);
  for (size_t d = 0; d < lc.checked.tags.size(); d++) {
    auto [at, len] = lc.intern_text(lc.checked.tags[d]);
    IrExpr is = ir_bin(IrBinOp::IEq, ir_clone(k), ir_i(int32_t(d + 1)));
    address = ir_select(ir_i(int32_t(at)), std::move(address), ir_clone(is));
    length = ir_select(ir_i(int32_t(len)), std::move(length), std::move(is));
  }
  return ir_call(lc.runtime(uint8_t(RuntimeFn::rt_txt_append)), ir_args(std::move(address), std::move(length)));
}

// A touch's label: its length from the record (at most 200 bytes), then the bytes.
IrExpr label_text(LowerCtx& lc, FunctionBuilder& b) {
  IrExpr n = spill_to_local(b, I32, ir_un(IrUnOp::IFromFS, ir_load(F64, ir_i(0), kEventTextLenAddr)));
  const int32_t most = int32_t(kEventTextMax);
  IrExpr capped = ir_select(ir_clone(n), ir_i(most), ir_bin(IrBinOp::ILeS, ir_clone(n), ir_i(most)));
  IrExpr length = ir_select(std::move(capped), ir_i(0), ir_bin(IrBinOp::IGtS, std::move(n), ir_i(0)));
  return ir_call(lc.runtime(uint8_t(RuntimeFn::rt_txt_append)),
                 ir_args(ir_i(int32_t(kEventTextAddr)), std::move(length)));
}

}  // namespace

std::array<uint32_t, 8> record_locals(FunctionBuilder& b, uint32_t var) {
  auto it = b.rec.record_locals.find(var);
  if (it != b.rec.record_locals.end()) return it->second;
  std::array<uint32_t, 8> locals;
  for (uint32_t& l : locals) l = ir_add_local(b.f, F64);
  b.rec.record_locals.emplace(var, locals);
  return locals;
}

std::optional<IrExpr> lower_record_read(LowerCtx& lc, FunctionBuilder& b, const Expr& x, const ExprInfo& in) {
  if (in.origin.kind == OriginKind::OrderTag && b.context == kContextEvent && in.origin.index < abi::kEventBytes / 8)
    return tag_text(lc, b, in.origin.index);
  if (in.origin.kind == OriginKind::EventField && in.kind == ValueKind::Text && b.context == kContextEvent)
    return label_text(lc, b);
  // A handle's field names its variable; a loop item is found by its name
  // (the checker keeps no typing for the name before the dot).
  if (in.origin.kind == OriginKind::Computed && in.origin.index < 6 && in.origin.marker < lc.checked.vars.size() &&
      lc.checked.vars[in.origin.marker].kind == ValueKind::ZoneHandle)
    return handle_field(lc, b, uint32_t(in.origin.marker), in.origin.index);
  const Expr* owner = lc.expr(x.a);
  std::optional<uint32_t> var = owner && owner->kind == ExprKind::Name ? lc.resolve_name(owner->name) : std::nullopt;
  const ScriptVar* v = var ? lc.var(*var) : nullptr;
  if (v && v->kind == ValueKind::Item) return item_field(b, *var, v->sub, x);
  return std::nullopt;
}

}  // namespace qx::script::lower
