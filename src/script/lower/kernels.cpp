// Indicator calls: one shared kernel function per indicator of the module,
// and per call its own state (cells in the bar state, or in the event state
// for calls in blocks; arrays in the rings region), its length values and its
// series arguments.
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "script/abi/ctx.hpp"
#include "script/emit/function_writer.hpp"
#include "script/kernels/kernel.hpp"
#include "script/kernels/kernel_function.hpp"
#include "script/lower/lowering.hpp"
#include "script/rt/runtime.hpp"
#include "script/sema/calls/binding.hpp"

namespace qx::script::lower {
namespace {

using enum ValType;
// The bar fields a kernel reads without being passed them, in `BarSeries` order.
constexpr uint32_t kImplicitSeries[] = {ctx::high, ctx::low, ctx::close, ctx::volume};
constexpr size_t kMaxKernelParams = 8;

// Process-wide caches shared by every compile, each behind its own lock held
// only for a lookup or an insertion, never while an emitter runs: the encoded
// function of each kernel (its lengths are parameters, so one body serves
// every module and call), and the state layout of each kernel per
// combination of sizes (emptied when it grows past 4096 entries).
struct KernelTemplate {
  std::vector<ValType> params;
  SharedBody body;
};
std::mutex g_template_lock, g_layout_lock;
std::map<uint8_t, std::shared_ptr<const KernelTemplate>> g_templates;
std::map<std::pair<uint8_t, std::vector<uint32_t>>, KernelLayout> g_layouts;
constexpr size_t kMaxCachedLayouts = 4096;

// The kernel's function, emitted, checked and encoded once per process; none
// when its body fails the validator (a fault of the kernel's emitter).
std::shared_ptr<const KernelTemplate> kernel_template(const KernelSpec& spec) {
  {
    std::lock_guard lock(g_template_lock);
    if (auto it = g_templates.find(spec.row); it != g_templates.end()) return it->second;
  }
  IrModule scratch;
  scratch.functions.push_back(kernel_function(spec));
  const IrFunction& f = scratch.functions.back();
  if (!validate_function(scratch, f)) return nullptr;
  auto t = std::make_shared<const KernelTemplate>(
      KernelTemplate{f.params, std::make_shared<const std::vector<uint8_t>>(write_function_body(scratch, f, false))});
  std::lock_guard lock(g_template_lock);
  g_templates[spec.row] = t;
  return t;
}

KernelLayout cached_layout(const KernelSpec& spec, const std::vector<uint32_t>& sizes) {
  auto key = std::pair(spec.row, sizes);
  {
    std::lock_guard lock(g_layout_lock);
    if (auto it = g_layouts.find(key); it != g_layouts.end()) return it->second;
  }
  KernelLayout layout = kernel_layout(spec, sizes);
  std::lock_guard lock(g_layout_lock);
  if (g_layouts.size() >= kMaxCachedLayouts) g_layouts.clear();
  g_layouts.insert_or_assign(std::move(key), layout);
  return layout;
}

// The function index of the kernel, written into the module on first use.
std::optional<uint32_t> kernel_index(LowerCtx& lc, const KernelSpec& spec) {
  auto it = lc.kernels.find(spec.row);
  if (it != lc.kernels.end()) return it->second;
  if (!kernel_emitter(spec)) return std::nullopt;
  std::shared_ptr<const KernelTemplate> t = kernel_template(spec);
  if (!t) return std::nullopt;
  IrFunction f = new_ir_function("k_" + std::string(spec.name), t->params, F64);
  f.encoded = t->body;
  uint32_t index = add_function(lc.module, std::move(f));
  lc.kernels.emplace(spec.row, index);
  return index;
}

// The argument nodes of the call in parameter order, bound as the checker binds them.
std::optional<BoundArgs> bind(const LowerCtx& lc, const KernelSpec& spec, const Expr& call) {
  std::vector<std::string_view> names;
  uint32_t required = 0;
  for (const KernelParam& p : spec.params) {
    if (names.size() == kMaxKernelParams) break;
    names.push_back(p.name);
    if (!p.default_value) required++;
  }
  DiagSink quiet;
  BoundArgs bound =
      bind_call_args(quiet, lc.tree.exprs, spec.name, call.span, ParamList{names, required}, call.args, &spec);
  if (!bound.ok) return std::nullopt;
  return bound;
}

}  // namespace

IrExpr lower_param_expr(LowerCtx& lc, const ArithTree& t) {
  switch (t.node) {
    case ArithTree::Node::Const:
      return ir_f(t.value);
    case ArithTree::Node::Input:
      return ir_load(F64, ir_i(0), abi::kInputsAddress + 8 * uint32_t(t.input));
    case ArithTree::Node::Neg:
      return t.args.empty() ? ir_f(kNaN) : ir_un(IrUnOp::FNeg, lower_param_expr(lc, t.args[0]));
    case ArithTree::Node::Bin: {
      // The chain's operands left to right, each applied to what came before.
      if (t.args.empty() || t.ops.size() + 1 != t.args.size()) return ir_f(kNaN);
      IrExpr acc = lower_param_expr(lc, t.args[0]);
      for (size_t i = 0; i < t.ops.size(); i++) {
        IrExpr r = lower_param_expr(lc, t.args[i + 1]);
        const ArithOp op = t.ops[i];
        acc = op == ArithOp::Rem
                  ? ir_call(lc.runtime(uint8_t(RuntimeFn::rt_fmod)), ir_args(std::move(acc), std::move(r)))
                  : ir_bin(op == ArithOp::Add   ? IrBinOp::FAdd
                           : op == ArithOp::Sub ? IrBinOp::FSub
                           : op == ArithOp::Mul ? IrBinOp::FMul
                                                : IrBinOp::FDiv,
                           std::move(acc), std::move(r));
      }
      return acc;
    }
    case ArithTree::Node::Call: {
      if (t.args.empty()) return ir_f(kNaN);
      if (t.call == "min" || t.call == "max") {
        IrExpr acc = lower_param_expr(lc, t.args[0]);
        for (size_t i = 1; i < t.args.size(); i++)
          acc =
              ir_bin(t.call == "min" ? IrBinOp::FMin : IrBinOp::FMax, std::move(acc), lower_param_expr(lc, t.args[i]));
        return acc;
      }
      IrUnOp op = t.call == "abs" ? IrUnOp::FAbs : t.call == "ceil" ? IrUnOp::FCeil : IrUnOp::FFloor;
      return ir_un(op, lower_param_expr(lc, t.args[0]));
    }
  }
  return ir_f(kNaN);
}

std::vector<uint32_t> kernel_results(LowerCtx& lc, FunctionBuilder& b, uint32_t instance, const Expr& call) {
  const IndicatorCall& ic = lc.checked.indicator_calls[instance];
  if (ic.kernel >= kernel_table().size()) {
    lc.refuse("an indicator outside the kernel table");
    return {};
  }
  const KernelSpec& spec = kernel_table()[ic.kernel];
  auto fn = kernel_index(lc, spec);
  auto bound = bind(lc, spec, call);
  if (!fn || !bound) {
    lc.refuse("`" + std::string(spec.name) + "`");
    return {};
  }
  // Series arguments, each kept in a local before the call.
  std::vector<IrExpr> series;
  for (size_t i = 0; i < spec.params.size() && i < kMaxKernelParams; i++) {
    const KernelParam& p = spec.params[i];
    if (p.kind == KernelParamKind::number) continue;
    IrExpr v;
    if (i < bound->slots.size() && bound->slots[i].given) {
      ExprId node = bound->slots[i].value;
      v = p.kind == KernelParamKind::condition ? ir_un(IrUnOp::FFromIU, lower_expr_as(lc, b, node, ValueKind::Bool))
                                               : lower_expr_as(lc, b, node, ValueKind::Number);
    } else {
      v = ir_f(p.default_value.value_or(kNaN));
    }
    uint32_t local = ir_add_local(b.f, F64);
    b.emit(ir_set(local, std::move(v)));
    series.push_back(ir_get(local));
  }
  // The bar fields the kernel reads on its own, each kept in a local after the arguments.
  for (BarSeries s : spec.implicit) {
    uint32_t local = ir_add_local(b.f, F64);
    b.emit(ir_set(local, ir_load(F64, ir_i(0), abi::kCtxAddress + kImplicitSeries[size_t(s)])));
    series.push_back(ir_get(local));
  }
  // Lengths: constants as they are, input-derived ones clamped into what the
  // arrays were sized for.
  std::vector<IrExpr> numbers;
  std::vector<uint32_t> sizes;
  for (const LookbackLength& len : ic.lengths) {
    uint32_t size = len.is_constant ? len.constant : len.max;
    sizes.push_back(size);
    if (len.is_constant || !len.tree)
      numbers.push_back(ir_f(len.is_constant ? double(len.constant) : 1.0));
    else
      numbers.push_back(clamp_window(lower_param_expr(lc, *len.tree), double(len.minimum), size));
  }
  KernelLayout layout = cached_layout(spec, sizes);
  const uint32_t cells = lc.take_state(abi::Region::BarState, std::max<uint32_t>(8, 8 * uint32_t(layout.cells.size())));
  for (size_t k = 0; k < layout.cells.size(); k++) {
    const CellInit& c = layout.cells[k];
    lc.inits.push_back({cells + uint32_t(8 * k), c.type, c.f, c.i});
  }
  std::vector<IrExpr> args;
  args.push_back(ir_addr(cells));
  for (uint32_t count : layout.arrays)
    args.push_back(ir_addr(lc.take_state(abi::Region::Rings, 8 * std::max<uint32_t>(count, 1))));
  for (IrExpr& n : numbers) args.push_back(std::move(n));
  for (IrExpr& s : series) args.push_back(std::move(s));
  std::vector<uint32_t> results;
  for (uint8_t j = 0; j < spec.outputs; j++) results.push_back(ir_add_local(b.f, F64));
  b.emit(ir_set(results[0], ir_call(*fn, std::move(args))));
  for (size_t j = 1; j < results.size(); j++)
    b.emit(ir_set(results[j], ir_load(F64, ir_i(0), kKernelOut2Address + 8 * uint32_t(j - 1))));
  return results;
}

IrExpr lower_kernel_call(LowerCtx& lc, FunctionBuilder& b, uint32_t instance, const Expr& call, const ExprInfo& in) {
  std::vector<uint32_t> results = kernel_call(lc, b, instance, call);
  if (results.empty()) return kind_na(in.kind);
  if (in.kind == ValueKind::Bool) return ir_bin(IrBinOp::FNe, ir_get(results[0]), ir_f(0.0));
  return ir_get(results[0]);
}

void check_kernel_lengths(LowerCtx& lc, FunctionBuilder& b) {
  for (const IndicatorCall& ic : lc.checked.indicator_calls)
    for (const LookbackLength& len : ic.lengths) {
      if (len.is_constant || !len.tree) continue;
      IrExpr x = spill_to_local(b, F64, lower_param_expr(lc, *len.tree));
      IrExpr inside = ir_bin(IrBinOp::IAnd, ir_bin(IrBinOp::FGe, ir_clone(x), ir_f(double(len.minimum))),
                             ir_bin(IrBinOp::FLe, ir_clone(x), ir_f(double(len.max))));
      b.emit(ir_if(ir_un(IrUnOp::IEqz, std::move(inside)), ir_stmts(ir_line(ic.line), ir_unreachable())));
    }
}

}  // namespace qx::script::lower
