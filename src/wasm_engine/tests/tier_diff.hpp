// Test helper: runs a module on one engine configuration (tier, fuel charged per
// run or per instruction) and describes everything observable, so that the
// configurations can be compared: instantiation, then every exported function
// called with zero arguments under a fuel budget, each call's results or trap and
// the fuel left, and finally a digest of memory 0 and the globals. Imports get
// stand-ins (host functions that take 10 fuel and return zeros).
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm_engine::test {

struct TierConfig {
  Store::Tier tier = Store::Tier::Register;
  bool per_instruction = false;
};

inline const TierConfig kTierConfigs[] = {
    {Store::Tier::Reference, true},
    {Store::Tier::Reference, false},
    {Store::Tier::Register, true},
    {Store::Tier::Register, false},
};

// FNV-1a over 64-bit words (and the tail bytes): memories of many MiB stay cheap.
inline uint64_t digest(const uint8_t* p, uint64_t n, uint64_t h = 1469598103934665603ull) {
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, p + i, 8);
    h = (h ^ w) * 1099511628211ull;
  }
  for (; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Which NaN an operation on two NaNs gives is not determined, and function
// references are addresses of each store: both are compared by kind only.
inline std::string describe_value(ValType t, uint64_t bits) {
  char buf[48];
  if ((t == ValType::F32 && std::isnan(Value{t, bits}.as_f32())) ||
      (t == ValType::F64 && std::isnan(Value{t, bits}.as_f64())))
    return std::string(val_type_name(t)) + ":nan";
  if (t == ValType::FuncRef) bits = bits != 0;
  snprintf(buf, sizeof buf, "%s:%llx", val_type_name(t), (unsigned long long)bits);
  return buf;
}

inline std::string run_outcome(const std::shared_ptr<const Module>& m, TierConfig cfg, uint64_t budget,
                               const StoreLimits& lim) {
  Store store(lim);
  store.set_tier(cfg.tier);
  store.set_fuel_per_instruction(cfg.per_instruction);
  Linker linker;
  for (const ExternDesc& imp : m->imports()) {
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
        if (!mem) return "import memory refused";
        e.memory = *mem;
        break;
      }
      case ExternKind::Table: {
        auto t = store.new_table(imp.table);
        if (!t) return "import table refused";
        e.table = *t;
        break;
      }
      case ExternKind::Global:
        e.global = store.new_global(imp.global, 0);
        break;
    }
    linker.define(imp.module, imp.name, e);
  }
  store.set_fuel(budget);
  auto made = linker.instantiate(store, m);
  std::string out = "instantiate " + (made ? std::string("ok") : error_text(made.error()));
  out += " fuel " + std::to_string(store.fuel()) + "\n";
  if (!made) return out;
  Instance* inst = *made;
  for (const ExternDesc& ex : m->exports()) {
    if (ex.kind != ExternKind::Func) continue;
    Function* f = inst->func(ex.name);
    std::vector<uint64_t> args(f->type->params.size(), 0), res(f->type->results.size() + 1, 0);
    store.set_fuel(budget);
    auto r = store.call_raw(f, args.data(), res.data());
    out += ex.name + ":";
    if (r) {
      for (size_t i = 0; i < f->type->results.size(); i++) out += " " + describe_value(f->type->results[i], res[i]);
    } else {
      out += std::string(" trap ") + trap_text(r.error().trap);
    }
    out += " fuel " + std::to_string(store.fuel()) + "\n";
  }
  uint64_t h = 0;
  if (!inst->memories.empty()) {
    const Memory* mem = inst->memories[0];
    h = digest(mem->data, mem->size);
    out += "memory pages " + std::to_string(mem->pages());
  }
  for (const Global* g : inst->globals) out += " " + describe_value(g->type.type, g->bits);
  out += " digest " + std::to_string(h) + "\n";
  return out;
}

}  // namespace qx::wasm_engine::test
