/*
 * Runs a test kernel one bar at a time in the IR interpreter, the wasm engine or Node, in each
 * case through a driver function that add_case builds. The first two runners start from the same
 * patterned memory image, keep one machine or store for the whole case so that kernel state
 * carries from bar to bar, and then keep the bytes outside that state for comparison. The Node
 * runner packs many cases into one module and gives each its own stretch of state. Region
 * addresses, initial cell bits and argument order must agree between the module, the memory and
 * the calls.
 */
#include "script/tests/runtime/kernel_run.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "script/emit/mini_module.hpp"
#include "script/ir/interp.hpp"
#include "script/kernels/kernel_table.hpp"
#include "script/tests/runtime/engines.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::script::test {

namespace {

const KernelSpec& spec_of(const KernelCase& c) {
  const KernelSpec* s = kernel_lookup(c.name);
  EXPECT_NE(s, nullptr) << c.name;
  return *s;
}

// Region bases: cells, then each array, 8-byte aligned, from kStateBase.
std::vector<std::uint32_t> region_bases(const KernelLayout& l, std::uint32_t* end, std::uint32_t base = kStateBase) {
  std::vector<std::uint32_t> bases;
  std::uint32_t at = base;
  bases.push_back(at);
  // Cells and array elements take 8 bytes each whatever their type, which keeps the bases aligned.
  // Five cells and one array of 21 give bases 0x10000 and 0x10028 and an end of 0x100d0.
  at += 8 * std::uint32_t(l.cells.size());
  for (std::uint32_t n : l.arrays) {
    bases.push_back(at);
    at += 8 * n;
  }
  *end = at;
  return bases;
}

std::vector<std::uint8_t> initial_memory(const KernelLayout& l, std::uint32_t* end) {
  // A pattern everywhere, so a stray write shows; made once, copied for each run.
  static const std::vector<std::uint8_t> pattern = [] {
    std::vector<std::uint8_t> p(kIrMachineMemory);
    std::uint8_t* b = p.data();
    // The factor 7 is odd, so the low byte takes 256 different values before the pattern repeats.
    for (std::size_t i = 0; i < kIrMachineMemory; ++i) b[i] = std::uint8_t(0xa5 ^ (i * 7));
    return p;
  }();
  std::vector<std::uint8_t> mem = pattern;
  auto bases = region_bases(l, end);
  std::memset(mem.data() + kStateBase, 0, *end - kStateBase);
  for (std::size_t k = 0; k < l.cells.size(); ++k) {
    // An I32 is widened through uint32, which leaves the upper half zero: -1 is stored as
    // 0x00000000ffffffff.
    std::uint64_t bits =
        l.cells[k].type == ValType::F64 ? std::bit_cast<std::uint64_t>(l.cells[k].f) : std::uint32_t(l.cells[k].i);
    std::memcpy(mem.data() + kStateBase + 8 * k, &bits, 8);
  }
  return mem;
}

// Needs end at or below kKernelOut2Address, or the second slice would run backwards. The length
// depends on end, so two results can match only when their layouts have the same size.
std::vector<std::uint8_t> outside(const std::vector<std::uint8_t>& mem, std::uint32_t end) {
  std::vector<std::uint8_t> out(mem.begin(), mem.begin() + kStateBase);
  out.insert(out.end(), mem.begin() + end, mem.begin() + kKernelOut2Address);
  out.insert(out.end(), mem.begin() + kKernelOut3Address + 8, mem.end());
  return out;
}

std::size_t output_count(const KernelCase& c) {
  return spec_of(c).outputs;
}

}  // namespace

namespace {
// Adds k_<name> and a driver `bar<suffix>` for `c`, its state placed from `base`;
// returns the end of that state.
std::uint32_t add_case(IrModule& m, const KernelCase& c, std::uint32_t base, const std::string& suffix,
                       KernelLayout* layout_out) {
  const KernelSpec& spec = spec_of(c);
  std::uint32_t k = add_function(m, kernel_function(spec));
  KernelLayout layout = kernel_layout(spec, c.bounds);
  std::uint32_t end = 0;
  auto bases = region_bases(layout, &end, base);
  // The series count comes from the first bar. A case without bars therefore gets a driver with no
  // series arguments, which the runners then never call.
  const std::size_t nn = c.bounds.size(), ns = c.series.empty() ? 0 : c.series[0].size();
  std::vector<ValType> params(nn + ns, ValType::F64);
  IrFunction bar = new_ir_function("bar" + suffix, params, ValType::F64);
  std::vector<IrExpr> args;
  for (std::uint32_t b : bases) args.push_back(ir_addr(b));
  for (std::size_t i = 0; i < nn; ++i) {
    // Occurrence 0 of value_when is the latest match and a legal argument, while the other kernels
    // need a window of at least 1.
    double minimum = spec.name == "value_when" ? 0.0 : 1.0;
    args.push_back(clamp_window(ir_get(std::uint32_t(i)), minimum, c.bounds[i]));
  }
  for (std::size_t i = 0; i < ns; ++i) args.push_back(ir_get(std::uint32_t(nn + i)));
  bar.body.push_back(ir_return(ir_call(k, std::move(args))));
  add_function(m, std::move(bar));
  if (layout_out) *layout_out = std::move(layout);
  return end;
}
}  // namespace

IrModule kernel_module(const KernelCase& c, KernelLayout* layout_out) {
  // The order of insertion fixes the function indexes: kernel 0, bar 1, o2 2, o3 3. run_kernel_ir
  // calls by these numbers, the engine runner by name.
  IrModule m;
  add_case(m, c, kStateBase, "", layout_out);
  for (std::uint32_t a : {kKernelOut2Address, kKernelOut3Address}) {
    IrFunction o = new_ir_function(a == kKernelOut2Address ? "o2" : "o3", {}, ValType::F64);
    o.body.push_back(ir_return(ir_load(ValType::F64, ir_i(0), a)));
    add_function(m, std::move(o));
  }
  return m;
}

namespace {
std::vector<IrValue> bar_args(const KernelCase& c, std::size_t bar) {
  std::vector<IrValue> a;
  for (double v : c.numbers[bar]) a.push_back(IrValue::f64(v));
  for (double v : c.series[bar]) a.push_back(IrValue::f64(v));
  return a;
}
}  // namespace

KernelRun run_kernel_ir(const KernelCase& c) {
  KernelLayout layout;
  IrModule m = kernel_module(c, &layout);
  std::uint32_t end = 0;
  IrMachine mc;
  mc.memory = initial_memory(layout, &end);
  KernelRun run;
  const std::size_t outs = output_count(c);
  for (std::size_t bar = 0; bar < c.series.size(); ++bar) {
    auto args = bar_args(c, bar);
    auto r = interp_call(mc, m, 1, args);
    if (!r || !*r) {
      run.trapped = true;
      break;
    }
    std::vector<double> o = {(*r)->as_f64()};
    // The output slots are fixed addresses that the next bar writes again, so they are read before
    // it runs. Three outputs call functions 2 and 3, one output calls neither.
    for (std::uint32_t fn = 2; fn < 2 + outs - 1; ++fn) o.push_back((*interp_call(mc, m, fn, {}))->as_f64());
    run.outputs.push_back(std::move(o));
  }
  run.outside = outside(mc.memory, end);
  return run;
}

KernelRun run_kernel_engine(const KernelCase& c) {
  namespace we = wasm_engine;
  KernelLayout layout;
  IrModule m = kernel_module(c, &layout);
  std::uint32_t end = 0;
  auto mem0 = initial_memory(layout, &end);
  KernelRun run;
  auto mod = we::Module::compile(build_ir_module(m));
  EXPECT_TRUE(mod.has_value());
  // The run goes back with no outputs and trapped still false, so a caller has to check the number
  // of outputs too.
  if (!mod) return run;
  we::Store store;
  store.set_fuel_metering(false);
  auto inst = we::Linker{}.instantiate(store, *mod);
  EXPECT_TRUE(inst.has_value());
  if (!inst) return run;
  we::Memory* memory = (*inst)->memory();
  memory->write(0, mem0.data(), mem0.size());
  const std::size_t outs = output_count(c);
  for (std::size_t bar = 0; bar < c.series.size(); ++bar) {
    std::vector<we::Value> args;
    for (const IrValue& v : bar_args(c, bar)) args.push_back({we::ValType::F64, v.bits});
    auto r = store.call((*inst)->func("bar"), args);
    if (!r) {
      run.trapped = true;
      break;
    }
    std::vector<double> o = {(*r)[0].as_f64()};
    for (std::size_t k = 1; k < outs; ++k)
      o.push_back((*store.call((*inst)->func(k == 1 ? "o2" : "o3"), {}))[0].as_f64());
    run.outputs.push_back(std::move(o));
  }
  std::vector<std::uint8_t> mem(kIrMachineMemory);
  memory->read(0, mem.data(), mem.size());
  run.outside = outside(mem, end);
  return run;
}

std::vector<std::vector<std::string>> run_kernels_node(const std::vector<KernelCase>& cases) {
  // Node starts from zeroed memory, so the cells get their initial values through
  // data segments.
  IrModule m;
  std::vector<Job> jobs;
  std::uint32_t base = kStateBase;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    KernelLayout layout;
    std::uint32_t end = add_case(m, cases[i], base, std::to_string(i), &layout);
    // Only the cells go into the segment; the arrays count on the zeroed memory.
    std::vector<std::uint8_t> cells(8 * layout.cells.size());
    for (std::size_t k = 0; k < layout.cells.size(); ++k) {
      std::uint64_t bits = layout.cells[k].type == ValType::F64 ? std::bit_cast<std::uint64_t>(layout.cells[k].f)
                                                                : std::uint32_t(layout.cells[k].i);
      std::memcpy(cells.data() + 8 * k, &bits, 8);
    }
    m.data.push_back({base, std::move(cells)});
    Job job{"bar" + std::to_string(i), {}};
    for (std::size_t bar = 0; bar < cases[i].series.size(); ++bar) job.rows.push_back(bar_args(cases[i], bar));
    jobs.push_back(std::move(job));
    base = (end + 7) & ~7u;
  }
  // State reaching the output slots would be overwritten by the kernels' further outputs.
  EXPECT_LT(base, kKernelOut2Address);
  return run_node(m, jobs);
}

}  // namespace qx::script::test
