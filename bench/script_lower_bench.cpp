// The whole script compile (check, lower, write the module with its manifest
// and hashes) of a realistic 4 KiB script, warm, against the checker alone on
// the same script, and the lowering plus writing on an already checked script.
// Each figure is the median run of the thread's CPU clock. The "self" line is
// the compile's speed over the checker's (higher is better: 1.00 would mean
// lowering and writing cost nothing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_common.hpp"
#include "script/compile/compile.hpp"
#include "script/front.hpp"
#include "script/lower/module.hpp"
#include "script_bench_text.hpp"

namespace {

using qx::bench::run_clocked;
using qx::bench::samples;
using qx::bench::spread_of;
using qx::bench::thread_seconds;

// Indicator calls at the top level, in an `if` branch (caught up when the
// branch does not run) and in a def, history, texts, plots and a kept value.
const char* kHead = R"(indicator "Bench" with lookback = 200
input fast = 9, "Fast", min = 1, max = 50
def band(x, n) = x + stdev(x, 20) * n
)";
const char* kBlock = R"(keep total{n} = 0
a{n} = ema(close, fast) + sma(high - low, 20) * 2
if crosses_above(a{n}, session.vwap) and volume > sma(volume, 50):
    log("up {n} at {close:2}")
    plot(rsi(close, 14), "rsi {n}")
elif delta < 0 // sellers
    total{n} = (total{n} if total{n} > 0 else 0) + 1
u{n} = band(close, 2)
plot(u{n} - a{n}[1], "gap {n}", green if close > open else red)
)";

std::string script_of(size_t bytes) {
  return qx::bench::script_text(kHead, kBlock, bytes);
}

const std::string& text() {
  static const std::string t = script_of(4096);
  return t;
}

void BM_Check(benchmark::State& st) {
  const std::string& t = text();
  if (qx::script::front_check(t).errors != 0) {
    qx::bench::fail_run(st, "the benchmark script does not check cleanly");
    return;
  }
  run_clocked(st, "check", 1.0, thread_seconds, [&] {
    auto r = qx::script::front_check(t);
    benchmark::DoNotOptimize(r.tree.exprs.data());
  });
}

void BM_LowerWrite(benchmark::State& st) {
  const std::string& t = text();
  const qx::script::FrontResult r = qx::script::front_check(t);
  if (r.errors != 0 || !qx::script::lower::module_lower(r.checked, r.tree, false)) {
    qx::bench::fail_run(st, "the benchmark script does not lower");
    return;
  }
  run_clocked(st, "lower_write", 1.0, thread_seconds, [&] {
    auto lowered = qx::script::lower::module_lower(r.checked, r.tree, false);
    auto bytes = qx::script::lower::write_module(*lowered, r.checked, t, false);
    benchmark::DoNotOptimize(bytes.data());
  });
}

void BM_Compile(benchmark::State& st) {
  const std::string& t = text();
  const qx::script::CompiledScript first = qx::script::script_compile(t, {});
  if (!first.module || qx::script::has_errors(first.diagnostics)) {
    qx::bench::fail_run(st, "the benchmark script does not compile");
    return;
  }
  run_clocked(st, "compile", 1.0, thread_seconds, [&] {
    auto r = qx::script::script_compile(t, {});
    benchmark::DoNotOptimize(r.module->data());
  });
}

BENCHMARK(BM_Check)->MinTime(1.0);
BENCHMARK(BM_LowerWrite)->MinTime(1.0);
BENCHMARK(BM_Compile)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  // Medians in compiles per second.
  const double check = spread_of(samples()["check"]).median;
  const double lower = spread_of(samples()["lower_write"]).median;
  const double compile = spread_of(samples()["compile"]).median;
  if (check <= 0 || lower <= 0 || compile <= 0) return 1;
  const qx::script::CompiledScript r = qx::script::script_compile(text(), {});
  std::printf("script of %zu bytes: module of %zu bytes\n", text().size(), r.module ? r.module->size() : size_t(0));
  std::printf("compile 4 KiB: %.0f us median (checker alone %.0f us, lower and write %.0f us)\n", 1e6 / compile,
              1e6 / check, 1e6 / lower);
  std::printf("self compile_vs_check_4k: %.2f\n", compile / check);
  return 0;
}
