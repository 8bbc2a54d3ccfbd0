// Fuzz target over module bytes: decode and validate, then instantiate with
// stand-ins for every import and run each exported function under a small fuel
// budget and small stack limits. Any crash, hang or sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wasm_engine/wasm_engine.hpp"

using namespace qx::wasm_engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = Module::compile(std::span<const uint8_t>(data, size));
  if (!m) return 0;
  StoreLimits lim;
  lim.max_memory_bytes = 16u << 20;
  lim.max_table_elements = 10000;
  lim.max_value_stack = 1 << 16;
  lim.max_call_depth = 500;
  Store store(lim);
  Linker linker;
  for (const ExternDesc& imp : (*m)->imports()) {
    Extern e;
    e.kind = imp.kind;
    switch (imp.kind) {
      case ExternKind::Func: {
        size_t nr = imp.func.results.size();
        e.func = store.new_host_func(imp.func,
                                     [nr](Caller& c, const uint64_t*, uint64_t* r) -> std::expected<void, WasmError> {
                                       if (!c.consume_fuel(10)) return std::unexpected(host_trap(Trap::OutOfFuel));
                                       for (size_t i = 0; i < nr; i++) r[i] = 0;
                                       return {};
                                     });
        break;
      }
      case ExternKind::Memory: {
        auto mem = store.new_memory(imp.memory);
        if (!mem) return 0;
        e.memory = *mem;
        break;
      }
      case ExternKind::Table: {
        auto t = store.new_table(imp.table);
        if (!t) return 0;
        e.table = *t;
        break;
      }
      case ExternKind::Global:
        e.global = store.new_global(imp.global, 0);
        break;
    }
    linker.define(imp.module, imp.name, e);
  }
  store.set_fuel(10000);
  auto inst = linker.instantiate(store, *m);
  if (!inst) return 0;
  for (const ExternDesc& ex : (*m)->exports()) {
    if (ex.kind != ExternKind::Func) continue;
    Function* f = (*inst)->func(ex.name);
    std::vector<uint64_t> args(f->type->params.size(), 0), res(f->type->results.size() + 1, 0);
    store.set_fuel(10000);
    (void)store.call_raw(f, args.data(), res.data());
  }
  return 0;
}
