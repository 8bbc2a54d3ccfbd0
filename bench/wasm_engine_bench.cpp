// WebAssembly engine: five kernels (recursive fib, a tight integer loop, an f64
// array sum, a memory.copy-heavy kernel, an EMA and RSI over 1 M bars) written as
// .wat in bench/wasm_engine/ and built with wat2wasm at run time. Ours runs
// in-process (Google Benchmark; the register tier and the reference tier, with fuel
// and in the benchmark-only no-fuel mode); wabt's spectest-interp and Node's V8 run
// the same module as subprocesses. Peer times exclude start-up: wabt is timed as
// run(n) minus run(0), Node and ours time the call itself after a warm-up call.
// Ratios: "ours over peer, higher is better" = peer time / our time (ours: the
// register tier with fuel). Self figures: the reference tier's time over the register
// tier's, and no-fuel time / fuel time (1.00 = metering is free). Times are CPU times (ours:
// the calling thread; wabt: the child process; Node: the lower of wall and process
// CPU time of the call) so that a busy machine disturbs the ratios less.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wasm_engine/wasm_engine.hpp"

using namespace qx::wasm_engine;

namespace {

struct Kernel {
  const char* name;
  const char* file;
  const char* result;  // wast2json type of the result
  int n;
};

const Kernel kKernels[] = {
    {"fib", "fib.wat", "i32", 30},
    {"loop", "loop.wat", "i32", 20'000'000},
    {"f64_sum", "f64sum.wat", "f64", 1000},
    {"memory_copy", "memcopy.wat", "i32", 300'000},
    {"ema_rsi", "ema_rsi.wat", "f64", 1'000'000},
};

std::string g_dir;  // temp folder with the .wasm files

bool have_tool(const char* name) {
  return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

double now_s() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double children_cpu_s() {
  rusage ru;
  getrusage(RUSAGE_CHILDREN, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

std::shared_ptr<const Module> load(const Kernel& k) {
  std::string b = slurp(g_dir + "/" + k.name + ".wasm");
  auto m = Module::compile(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
  if (!m) {
    fprintf(stderr, "%s: %s\n", k.name, error_text(m.error()).c_str());
    return nullptr;
  }
  return *m;
}

// Calls run(n) `times` times in one store after a warm-up call with n / 100, as the
// Node script does (so that both time memory already touched); the best time in
// seconds and the last result's bits, or -1 when a call failed.
double run_ours(const std::shared_ptr<const Module>& m, int n, Store::Tier tier, bool fuel, int times,
                uint64_t* result) {
  Store store;
  store.set_tier(tier);
  store.set_fuel_metering(fuel);
  store.set_fuel(UINT64_MAX);
  auto inst = Linker{}.instantiate(store, m);
  if (!inst) return -1;
  Function* f = (*inst)->func("run");
  uint64_t arg = uint32_t(std::max(1, n / 100)), res = 0;
  if (!store.call_raw(f, &arg, &res)) return -1;
  arg = uint32_t(n);
  double best = 1e30;
  for (int i = 0; i < times; i++) {
    store.set_fuel(UINT64_MAX);
    double t0 = now_s();
    auto r = store.call_raw(f, &arg, &res);
    double t = now_s() - t0;
    if (!r) return -1;
    best = std::min(best, t);
  }
  if (result) *result = res;
  return best;
}

// Best of five; -1 when a run failed.
double best_ours(const Kernel& k, const std::shared_ptr<const Module>& m, Store::Tier tier, bool fuel) {
  return run_ours(m, k.n, tier, fuel, 5, nullptr);
}

double time_command(const std::string& cmd) {
  double t0 = children_cpu_s();
  int rc = system(cmd.c_str());
  double t = children_cpu_s() - t0;
  return rc == 0 ? t : -1;
}

double best_wabt(const Kernel& k) {
  auto script = [&](int n) {
    std::string json = g_dir + "/" + k.name + "_" + std::to_string(n) + ".json";
    std::ofstream f(json);
    f << "{\"source_filename\":\"k.wast\",\"commands\":[{\"type\":\"module\",\"line\":1,\"filename\":\"" << k.name
      << ".wasm\"},{\"type\":\"action\",\"line\":2,\"action\":{\"type\":\"invoke\",\"field\":\"run\",\"args\":[{"
         "\"type\":\"i32\",\"value\":\""
      << n << "\"}]},\"expected\":[{\"type\":\"" << k.result << "\"}]}]}";
    return "spectest-interp '" + json + "' >/dev/null 2>&1";
  };
  double best = 1e30;
  for (int i = 0; i < 3; i++) {
    double full = time_command(script(k.n));
    double base = time_command(script(0));
    if (full < 0 || base < 0) return -1;
    best = std::min(best, full - base);
  }
  return best;
}

double best_node(const Kernel& k) {
  std::string js = g_dir + "/run.js";
  {
    std::ofstream f(js);
    f << "const fs = require('fs');\n"
         "const inst = new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(process.argv[2])), {});\n"
         "const run = inst.exports.run;\n"
         "run(Math.max(1, Math.floor(+process.argv[3] / 100)));\n"
         "let best = 1e30;\n"
         "for (let i = 0; i < 3; i++) {\n"
         "  const c0 = process.cpuUsage(), t0 = process.hrtime.bigint();\n"
         "  run(+process.argv[3]);\n"
         "  const t1 = process.hrtime.bigint(), c1 = process.cpuUsage(c0);\n"
         "  best = Math.min(best, Number(t1 - t0) / 1e9, (c1.user + c1.system) / 1e6);\n"
         "}\n"
         "console.log(best);\n";
  }
  std::string out = g_dir + "/node_out.txt";
  std::string cmd =
      "node '" + js + "' '" + g_dir + "/" + k.name + ".wasm' " + std::to_string(k.n) + " > '" + out + "' 2>&1";
  if (system(cmd.c_str()) != 0) return -1;
  return atof(slurp(out).c_str());
}

void BM_Kernel(benchmark::State& state, const Kernel* k, Store::Tier tier, bool fuel) {
  auto m = load(*k);
  if (!m) {
    state.SkipWithError("module did not compile");
    return;
  }
  for (auto _ : state) {
    uint64_t r = 0;
    double t = run_ours(m, k->n, tier, fuel, 1, &r);
    if (t < 0) state.SkipWithError("trap");
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* src = getenv("QX_SOURCE_DIR");
  std::string wat_dir = std::string(src ? src : QX_BENCH_SOURCE_DIR) + "/bench/wasm_engine";
  if (!have_tool("wat2wasm")) {
    fprintf(stderr, "wat2wasm is missing: install the Debian package wabt\n");
    return 1;
  }
  char tmpl[] = "/tmp/qx_wasm_bench_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  for (const Kernel& k : kKernels) {
    std::string cmd = "wat2wasm '" + wat_dir + "/" + k.file + "' -o '" + g_dir + "/" + k.name + ".wasm'";
    if (system(cmd.c_str()) != 0) {
      fprintf(stderr, "wat2wasm failed on %s\n", k.file);
      return 1;
    }
  }
  for (const Kernel& k : kKernels) {
    for (auto [tier, tier_name] : {std::pair{Store::Tier::Register, "register"}, {Store::Tier::Reference, "reference"}})
      for (bool fuel : {true, false})
        benchmark::RegisterBenchmark((std::string(tier_name) + (fuel ? "_fuel/" : "_nofuel/") + k.name).c_str(),
                                     BM_Kernel, &k, tier, fuel)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  if (!have_tool("spectest-interp")) {
    fprintf(stderr, "spectest-interp is missing: install the Debian package wabt\n");
    return 1;
  }
  if (!have_tool("node")) {
    fprintf(stderr, "node is missing: install the Debian package nodejs\n");
    return 1;
  }
  std::vector<std::string> lines;
  bool failed = false;
  for (const Kernel& k : kKernels) {
    auto m = load(k);
    if (!m) return 1;
    double ours = best_ours(k, m, Store::Tier::Register, true);
    double nofuel = best_ours(k, m, Store::Tier::Register, false);
    double ref = best_ours(k, m, Store::Tier::Reference, true);
    double w = best_wabt(k);
    double v8 = best_node(k);
    printf("%-12s register %.3f s (no fuel %.3f s), reference %.3f s, wabt %.3f s, node %.3f s\n", k.name, ours, nofuel,
           ref, w, v8);
    if (ours <= 0 || nofuel <= 0 || ref <= 0 || w <= 0 || v8 <= 0) {
      fprintf(stderr, "%s: a run failed\n", k.name);
      failed = true;
      continue;
    }
    char buf[160];
    snprintf(buf, sizeof buf, "ratio %s_vs_wabt: %.2f", k.name, w / ours);
    lines.push_back(buf);
    snprintf(buf, sizeof buf, "ratio %s_vs_node: %.2f", k.name, v8 / ours);
    lines.push_back(buf);
    snprintf(buf, sizeof buf, "self %s_register_vs_reference_tier: %.2f", k.name, ref / ours);
    lines.push_back(buf);
    snprintf(buf, sizeof buf, "self %s_fuel_metering: %.2f", k.name, nofuel / ours);
    lines.push_back(buf);
  }
  system(("rm -rf '" + g_dir + "'").c_str());
  if (failed) return 1;
  for (auto& l : lines) printf("%s\n", l.c_str());
  return 0;
}
