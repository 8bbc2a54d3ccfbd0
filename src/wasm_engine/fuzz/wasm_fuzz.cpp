// Fuzz target over module bytes: decode and validate, then instantiate with
// stand-ins for every import and run each exported function under a small fuel
// budget and small stack limits. Any crash, hang or sanitizer report is a bug.
// The module runs twice, charging fuel per straight-line run and per instruction:
// results, traps, fuel left and memory must be identical.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wasm_engine/wasm_engine.hpp"

using namespace qx::wasm_engine;

namespace {

struct Run {
  Store store;
  Linker linker;
  Instance* inst = nullptr;
  explicit Run(const StoreLimits& lim) : store(lim) {}
};

bool setup(Run& run, const std::shared_ptr<const Module>& m) {
  for (const ExternDesc& imp : m->imports()) {
    Extern e;
    e.kind = imp.kind;
    switch (imp.kind) {
      case ExternKind::Func: {
        size_t nr = imp.func.results.size();
        e.func = run.store.new_host_func(
            imp.func, [nr](Caller& c, const uint64_t*, uint64_t* r) -> std::expected<void, WasmError> {
              if (!c.consume_fuel(10)) return std::unexpected(host_trap(Trap::OutOfFuel));
              for (size_t i = 0; i < nr; i++) r[i] = 0;
              return {};
            });
        break;
      }
      case ExternKind::Memory: {
        auto mem = run.store.new_memory(imp.memory);
        if (!mem) return false;
        e.memory = *mem;
        break;
      }
      case ExternKind::Table: {
        auto t = run.store.new_table(imp.table);
        if (!t) return false;
        e.table = *t;
        break;
      }
      case ExternKind::Global:
        e.global = run.store.new_global(imp.global, 0);
        break;
    }
    run.linker.define(imp.module, imp.name, e);
  }
  run.store.set_fuel(10000);
  auto inst = run.linker.instantiate(run.store, m);
  if (!inst) return false;
  run.inst = *inst;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = Module::compile(std::span<const uint8_t>(data, size));
  if (!m) return 0;
  StoreLimits lim;
  lim.max_memory_bytes = 16u << 20;
  lim.max_table_elements = 10000;
  lim.max_value_stack = 1 << 16;
  lim.max_call_depth = 500;
  Run a(lim), b(lim);
  b.store.set_fuel_per_instruction(true);
  bool ok_a = setup(a, *m), ok_b = setup(b, *m);
  if (ok_a != ok_b || a.store.fuel() != b.store.fuel()) __builtin_trap();
  if (!ok_a) return 0;
  for (const ExternDesc& ex : (*m)->exports()) {
    if (ex.kind != ExternKind::Func) continue;
    Function* fa = a.inst->func(ex.name);
    Function* fb = b.inst->func(ex.name);
    std::vector<uint64_t> args(fa->type->params.size(), 0);
    std::vector<uint64_t> ra(fa->type->results.size() + 1, 0), rb(ra.size(), 0);
    a.store.set_fuel(10000);
    b.store.set_fuel(10000);
    auto xa = a.store.call_raw(fa, args.data(), ra.data());
    auto xb = b.store.call_raw(fb, args.data(), rb.data());
    if (xa.has_value() != xb.has_value()) __builtin_trap();
    if (!xa && (xa.error().kind != xb.error().kind || xa.error().trap != xb.error().trap)) __builtin_trap();
    if (xa && ra != rb) __builtin_trap();
    if (a.store.fuel() != b.store.fuel()) __builtin_trap();
  }
  Memory* ma = a.inst->memories.empty() ? nullptr : a.inst->memories[0];
  Memory* mb = b.inst->memories.empty() ? nullptr : b.inst->memories[0];
  if (ma && (ma->size != mb->size || (ma->size && memcmp(ma->data, mb->data, ma->size) != 0))) __builtin_trap();
  return 0;
}
