#include "script/kernels/kernel_function.hpp"

#include <cassert>
#include <limits>

#include "script/ir/dsl.hpp"

namespace qx::script {

namespace {

using namespace dsl;

// Records what an emission reserves, appending locals to the function being written.
class RecordingCtx final : public KernelCtx {
 public:
  explicit RecordingCtx(IrFunction& f) : f_(f) {}
  std::uint32_t state_slot(CellInit init) override {
    layout.cells.push_back(init);
    return kTagBit + 8u * std::uint32_t(layout.cells.size() - 1);
  }
  std::uint32_t state_array(std::uint32_t count) override {
    layout.arrays.push_back(count);
    return kTagBit + (std::uint32_t(layout.arrays.size()) << kTagRegionShift);
  }
  std::uint32_t new_local(ValType t) override { return ir_add_local(f_, t); }
  std::uint32_t new_label() override { return ++labels_; }
  KernelLayout layout;

 private:
  IrFunction& f_;
  std::uint32_t labels_ = 0;
};

std::size_t count_of(const KernelSpec& spec, KernelParamKind kind, bool match) {
  std::size_t n = 0;
  for (const KernelParam& p : spec.params) n += (p.kind == kind) == match;
  return n;
}

// Runs the emitter with the given number arguments and series locals.
std::vector<std::uint32_t> run_emitter(const KernelSpec& spec, KernelBuilder& b, std::vector<NumberArg>& numbers,
                                       const std::vector<std::uint32_t>& series) {
  KernelEmitter emit = kernel_emitter(spec);
  assert(emit && "kernel has no emitter yet");
  std::vector<std::uint32_t> outputs;
  emit(outputs, b, numbers, series);
  return outputs;
}

void rebase_expr(IrExpr& e, std::span<const std::uint32_t> params);

void rebase_address(std::unique_ptr<IrExpr>& address, std::uint32_t& offset, std::span<const std::uint32_t> params) {
  if (!is_tagged(offset)) return;
  IrExpr base = ir_get(params[tag_region(offset)]);
  offset &= kTagOffsetMask;
  if (address->kind == IrExprKind::I && address->imm == 0)
    *address = std::move(base);
  else
    *address = ir_bin(IrBinOp::IAdd, std::move(*address), std::move(base));
}

void rebase_expr(IrExpr& e, std::span<const std::uint32_t> params) {
  if (e.a) rebase_expr(*e.a, params);
  if (e.b) rebase_expr(*e.b, params);
  if (e.c) rebase_expr(*e.c, params);
  for (IrExpr& x : e.args) rebase_expr(x, params);
  if (e.kind == IrExprKind::Load || e.kind == IrExprKind::Load8) rebase_address(e.a, e.index, params);
}

}  // namespace

void rebase_state_addresses(std::vector<IrInst>& code, std::span<const std::uint32_t> params) {
  for (IrInst& s : code) {
    if (s.a) rebase_expr(*s.a, params);
    if (s.b) rebase_expr(*s.b, params);
    if (s.c) rebase_expr(*s.c, params);
    for (IrExpr& x : s.args) rebase_expr(x, params);
    if (s.kind == IrInstKind::Store || s.kind == IrInstKind::Store8) rebase_address(s.a, s.num, params);
    rebase_state_addresses(s.body, params);
    rebase_state_addresses(s.else_body, params);
  }
}

IrFunction kernel_function(const KernelSpec& spec) {
  const std::size_t n_numbers = count_of(spec, KernelParamKind::number, true);
  const std::size_t n_series = count_of(spec, KernelParamKind::number, false) + spec.implicit.size();

  // A dry run learns how many arrays the kernel reserves.
  std::size_t arrays = 0;
  {
    IrFunction scratch = new_ir_function("dry", {}, ValType::F64);
    std::vector<IrInst> code;
    RecordingCtx ctx(scratch);
    KernelBuilder b{code, ctx};
    std::vector<NumberArg> numbers;
    for (std::size_t i = 0; i < n_numbers; ++i) numbers.push_back({ir_f(1.0), 1});
    std::vector<std::uint32_t> series;
    for (std::size_t i = 0; i < n_series; ++i) series.push_back(ir_add_local(scratch, ValType::F64));
    run_emitter(spec, b, numbers, series);
    arrays = ctx.layout.arrays.size();
  }

  std::vector<ValType> params(arrays + 1, ValType::I32);
  params.insert(params.end(), n_numbers + n_series, ValType::F64);
  IrFunction f = new_ir_function("k_" + std::string(spec.name), params, ValType::F64);
  RecordingCtx ctx(f);
  KernelBuilder b{f.body, ctx};
  std::vector<NumberArg> numbers;
  for (std::size_t i = 0; i < n_numbers; ++i) numbers.push_back({ir_get(std::uint32_t(arrays + 1 + i)), 1});
  std::vector<std::uint32_t> series;
  for (std::size_t i = 0; i < n_series; ++i) series.push_back(std::uint32_t(arrays + 1 + n_numbers + i));
  std::vector<std::uint32_t> outputs = run_emitter(spec, b, numbers, series);

  std::vector<std::uint32_t> regions(arrays + 1);
  for (std::size_t r = 0; r <= arrays; ++r) regions[r] = std::uint32_t(r);
  rebase_state_addresses(f.body, regions);
  // Output j (from 1) goes to its fixed slot, the address carried in the store's offset.
  for (std::size_t k = 1; k < outputs.size(); ++k)
    f.body.push_back(
        ir_store(ValType::F64, ir_i(0), kKernelOut2Address + 8 * std::uint32_t(k - 1), ir_get(outputs[k])));
  f.body.push_back(ir_return(outputs.empty() ? ir_f(std::numeric_limits<double>::quiet_NaN()) : ir_get(outputs[0])));
  return f;
}

KernelLayout kernel_layout(const KernelSpec& spec, std::span<const std::uint32_t> bounds) {
  IrFunction scratch = new_ir_function("size", {}, ValType::F64);
  std::vector<IrInst> code;
  RecordingCtx ctx(scratch);
  KernelBuilder b{code, ctx};
  std::vector<NumberArg> numbers;
  for (std::uint32_t bound : bounds) numbers.push_back({ir_f(double(bound)), bound});
  std::vector<std::uint32_t> series;
  const std::size_t n_series = count_of(spec, KernelParamKind::number, false) + spec.implicit.size();
  for (std::size_t i = 0; i < n_series; ++i) series.push_back(ir_add_local(scratch, ValType::F64));
  run_emitter(spec, b, numbers, series);
  return std::move(ctx.layout);
}

IrExpr clamp_window(IrExpr value, double minimum, std::uint32_t bound) {
  IrExpr t = ftrunc(std::move(value));
  IrExpr c = fmax(fmin(ir_clone(t), F(double(bound))), F(minimum));
  IrExpr t2 = ir_clone(t);
  return sel(std::move(c), F(minimum), feq(std::move(t), std::move(t2)));
}

}  // namespace qx::script
