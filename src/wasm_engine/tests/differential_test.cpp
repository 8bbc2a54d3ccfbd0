// Differential test: modules built from the .wat files in tests/data/diff give the
// same export results in this engine and in Node's WebAssembly (V8).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "wasm_engine/tests/tier_diff.hpp"
#include "wasm_engine/tests/wat_fixture.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm_engine {
namespace {

// The same text form as node_run_exports.js: JS numbers as the bits of a double.
std::string format(const Value& v) {
  char buf[64];
  double d = 0;
  switch (v.type) {
    case ValType::I64:
      snprintf(buf, sizeof buf, "i64:%llu", (unsigned long long)v.bits);
      return buf;
    case ValType::I32:
      d = double(v.as_i32());
      break;
    case ValType::F32:
      d = double(v.as_f32());
      break;
    case ValType::F64:
      d = v.as_f64();
      break;
    default:
      return "ref";
  }
  if (std::isnan(d)) return "num:nan";
  snprintf(buf, sizeof buf, "num:%llx", (unsigned long long)std::bit_cast<uint64_t>(d));
  return buf;
}

std::string run_ours(const std::vector<uint8_t>& bytes) {
  auto m = Module::compile(bytes);
  if (!m) return "compile error: " + error_text(m.error());
  Store store;
  store.set_fuel(UINT64_MAX);
  auto inst = Linker{}.instantiate(store, *m);
  if (!inst) return "instantiate error: " + error_text(inst.error());
  std::string out;
  for (const ExternDesc& e : (*m)->exports()) {
    if (e.kind != ExternKind::Func || !e.func.params.empty()) continue;
    store.set_fuel(UINT64_MAX);
    auto r = store.call((*inst)->func(e.name), {});
    out += e.name + " ";
    if (!r) {
      out += "trap\n";
      continue;
    }
    for (size_t i = 0; i < r->size(); i++) out += (i ? " " : "") + format((*r)[i]);
    out += "\n";
  }
  return out;
}

// Every no-argument export in order under `budget` fuel per call; one line per call
// with the outcome and the fuel left, then a digest of the memory.
std::string run_metered(const std::shared_ptr<const Module>& m, uint64_t budget, test::TierConfig cfg) {
  StoreLimits lim;
  lim.max_value_stack = 1 << 16;
  Store store(lim);
  store.set_tier(cfg.tier);
  store.set_fuel_per_instruction(cfg.per_instruction);
  store.set_fuel(UINT64_MAX);
  auto inst = Linker{}.instantiate(store, m);
  if (!inst) return "instantiate error";
  std::string out;
  for (const ExternDesc& e : m->exports()) {
    if (e.kind != ExternKind::Func || !e.func.params.empty()) continue;
    store.set_fuel(budget);
    auto r = store.call((*inst)->func(e.name), {});
    char buf[96];
    snprintf(buf, sizeof buf, " fuel %llu\n", (unsigned long long)store.fuel());
    out += e.name +
           (r ? " ok " + (r->empty() ? std::string() : format((*r)[0]))
              : std::string(" trap ") + trap_text(r.error().trap)) +
           buf;
  }
  if (Memory* mem = (*inst)->memories.empty() ? nullptr : (*inst)->memories[0]) {
    out += "memory " + std::to_string(test::digest(mem->data, mem->size)) + "\n";
  }
  return out;
}

std::string run_node(const std::string& script, const std::vector<uint8_t>& bytes) {
  char dir[] = "/tmp/qx_diff_XXXXXX";
  if (!mkdtemp(dir)) return "no temp dir";
  std::string wasm = std::string(dir) + "/m.wasm", out = std::string(dir) + "/out.txt";
  {
    std::ofstream f(wasm, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::string cmd = "node '" + script + "' '" + wasm + "' > '" + out + "' 2>&1";
  int rc = system(cmd.c_str());
  std::string text = test::slurp(out);
  unlink(wasm.c_str());
  unlink(out.c_str());
  rmdir(dir);
  return rc == 0 ? text : "node failed: " + text;
}

TEST(Differential, ExportResultsMatchNode) {
  ASSERT_TRUE(test::have_tool("wat2wasm")) << "wat2wasm is missing: install the Debian package wabt";
  ASSERT_TRUE(test::have_tool("node")) << "node is missing: install the Debian package nodejs";
  const char* src = getenv("QX_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::string dir = std::string(src) + "/src/wasm_engine/tests/data/diff";
  std::string script = std::string(src) + "/src/wasm_engine/tests/node_run_exports.js";
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".wat") files.push_back(n);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 4u);
  for (const std::string& f : files) {
    auto bytes = test::wat2wasm(test::slurp(dir + "/" + f));
    ASSERT_TRUE(bytes.has_value()) << f;
    std::string ours = run_ours(*bytes);
    std::string theirs = run_node(script, *bytes);
    EXPECT_EQ(ours, theirs) << f;
    EXPECT_GT(std::count(ours.begin(), ours.end(), '\n'), 3) << f;
  }
}

// Both tiers, charging per straight-line run (with folded instructions) or each
// instruction on its own, must be exactly the same: same results, same trap points,
// same fuel left, same memory.
TEST(Differential, TiersAndFuelModesAgree) {
  ASSERT_TRUE(test::have_tool("wat2wasm")) << "wat2wasm is missing: install the Debian package wabt";
  const char* src = getenv("QX_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::string dir = std::string(src) + "/src/wasm_engine/tests/data/diff";
  for (const char* f : {"integers.wat", "floats.wat", "memory.wat", "control.wat", "aliasing.wat", "fused.wat"}) {
    auto bytes = test::wat2wasm(test::slurp(dir + "/" + f));
    ASSERT_TRUE(bytes.has_value()) << f;
    auto m = Module::compile(*bytes);
    ASSERT_TRUE(m.has_value()) << f;
    for (uint64_t budget :
         {0ull, 1ull, 2ull, 3ull, 5ull, 8ull, 13ull, 21ull, 55ull, 144ull, 610ull, 2584ull, 10946ull, 1000000ull}) {
      std::string want = run_metered(*m, budget, test::kTierConfigs[0]);
      for (const test::TierConfig& cfg : test::kTierConfigs)
        ASSERT_EQ(run_metered(*m, budget, cfg), want)
            << f << " with " << budget << " fuel on the "
            << (cfg.tier == Store::Tier::Register ? "register" : "reference") << " tier, "
            << (cfg.per_instruction ? "per instruction" : "per run");
    }
  }
}

// Kernels that the register tier runs as whole loop passes or fused operators, at
// every budget from none to enough: fuel must run out at the same instruction, with
// the same fuel left and the same memory, as one instruction at a time.
TEST(Differential, KernelsAgreeAtEveryBudget) {
  ASSERT_TRUE(test::have_tool("wat2wasm")) << "wat2wasm is missing: install the Debian package wabt";
  const char* src = getenv("QX_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  auto bytes = test::wat2wasm(test::slurp(std::string(src) + "/src/wasm_engine/tests/data/diff/kernels.wat"));
  ASSERT_TRUE(bytes.has_value());
  auto m = Module::compile(*bytes);
  ASSERT_TRUE(m.has_value());
  const std::string out_of_fuel = trap_text(Trap::OutOfFuel);
  uint64_t budget = 0;
  for (;; budget++) {
    std::string want = run_metered(*m, budget, test::kTierConfigs[0]);
    for (const test::TierConfig& cfg : test::kTierConfigs)
      ASSERT_EQ(run_metered(*m, budget, cfg), want)
          << "kernels.wat with " << budget << " fuel on the "
          << (cfg.tier == Store::Tier::Register ? "register" : "reference") << " tier, "
          << (cfg.per_instruction ? "per instruction" : "per run");
    if (want.find(out_of_fuel) == std::string::npos) break;
    ASSERT_LT(budget, 5000u) << want;
  }
  EXPECT_GT(budget, 300u);  // the longest export needs this much: every budget below it was tried
}

// The fuzzer's corpus (modules found by coverage-guided search, many of them
// exhausting fuel or stack, trapping or growing memory) under a ladder of budgets:
// every tier and fuel mode must give the same outcome at every budget.
TEST(Differential, TiersAgreeOnFuzzCorpus) {
  const char* src = getenv("QX_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::string dir = std::string(src) + "/src/wasm_engine/fuzz/corpus_wasm_fuzz";
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(e->d_name);
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 20u) << dir;
  StoreLimits lim;
  lim.max_memory_bytes = 16u << 20;
  lim.max_table_elements = 10000;
  lim.max_value_stack = 1 << 16;
  lim.max_call_depth = 500;
  int compiled = 0;
  for (const std::string& f : files) {
    std::string b = test::slurp(dir + "/" + f);
    auto m = Module::compile(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
    if (!m) continue;
    compiled++;
    for (uint64_t budget : {0ull, 1ull, 2ull, 3ull, 7ull, 40ull, 400ull, 20000ull}) {
      std::string want = test::run_outcome(*m, test::kTierConfigs[0], budget, lim);
      for (const test::TierConfig& cfg : test::kTierConfigs)
        ASSERT_EQ(test::run_outcome(*m, cfg, budget, lim), want)
            << f << " with " << budget << " fuel on the "
            << (cfg.tier == Store::Tier::Register ? "register" : "reference") << " tier, "
            << (cfg.per_instruction ? "per instruction" : "per run");
    }
  }
  EXPECT_GE(compiled, 15);
}

}  // namespace
}  // namespace qx::wasm_engine
