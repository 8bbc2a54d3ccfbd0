// The script front end over a realistic script grown to 4 KiB and 64 KiB:
// microseconds per KiB for the lexer alone and for the whole front end, and the
// front end against the lexer (self) and against one read of the bytes (bound).
// Each figure is the median run: on a shared machine a thread's CPU clock also
// counts time the host takes away, and a few such runs swamp the mean of the
// few dozen runs a 64 KiB script gets.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_common.hpp"
#include "script/front.hpp"
#include "script/lex/token.hpp"
#include "script_bench_text.hpp"

QX_BENCH_COUNT_ALLOCATIONS

namespace {

using qx::bench::AllocCount;
using qx::bench::run_clocked;
using qx::bench::samples;
using qx::bench::spread_of;
using qx::bench::tallies;
using qx::bench::thread_seconds;

const char* kBlock = R"(keep total{n} = 0
a{n} = ema(close, 9) + sma(high - low, 20) * 2
if crosses_above(a{n}, session.vwap) and volume > sma(volume, 50):
    log("up {n} at {close:2}")
elif delta < 0 // sellers
    total{n} = (total{n} if total{n} > 0 else 0) + 1
label{n} = "close {close:2} / vwap {session.vwap:2}"
)";

std::string script_of(size_t bytes) {
  return qx::bench::script_text("indicator \"Bench\" with lookback = 200\n", kBlock, bytes);
}

const std::string& text(size_t kib) {
  static const std::string t4 = script_of(4096), t64 = script_of(65536);
  return kib == 4 ? t4 : t64;
}

void BM_Read(benchmark::State& st) {
  const std::string& t = text(static_cast<size_t>(st.range(0)));
  run_clocked(st, "read" + std::to_string(st.range(0)), static_cast<double>(t.size()), thread_seconds, [&] {
    // one pass over the bytes, as the lexer's lower bound
    size_t lines = 0;
    for (char c : t) lines += c == '\n';
    benchmark::DoNotOptimize(lines);
  });
}

void BM_Lex(benchmark::State& st) {
  const std::string& t = text(static_cast<size_t>(st.range(0)));
  run_clocked(st, "lex" + std::to_string(st.range(0)), static_cast<double>(t.size()), thread_seconds, [&] {
    qx::script::DiagSink sink;
    auto tl = qx::script::tokenize(t, sink);
    benchmark::DoNotOptimize(tl.tokens.data());
  });
}

bool g_failed = false;

void BM_Front(benchmark::State& st) {
  const std::string& t = text(static_cast<size_t>(st.range(0)));
  if (qx::script::front_check(t).errors != 0) {
    g_failed = true;
    st.SkipWithError("the benchmark script does not check cleanly");
    return;
  }
  run_clocked(st, "front" + std::to_string(st.range(0)), static_cast<double>(t.size()), thread_seconds, [&] {
    auto r = qx::script::front_check(t);
    benchmark::DoNotOptimize(r.tree.exprs.data());
  });
}

BENCHMARK(BM_Read)->Arg(4)->Arg(64);
BENCHMARK(BM_Lex)->Arg(4)->Arg(64)->MinTime(1.0);
BENCHMARK(BM_Front)->Arg(4)->Arg(64)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_failed) return 1;
  double per_kib[2] = {0, 0};
  int n = 0;
  for (const char* k : {"4", "64"}) {
    const double read = spread_of(samples()["read" + std::string(k)]).median;
    const double lex = spread_of(samples()["lex" + std::string(k)]).median;
    const double front = spread_of(samples()["front" + std::string(k)]).median;
    const double front_mean = tallies()["front" + std::string(k)].rate();
    if (lex <= 0 || front <= 0 || read <= 0 || front_mean <= 0) return 1;
    per_kib[n++] = 1e6 * 1024 / front;
    // The work itself, free of the machine's noise: heap allocations per KiB.
    const std::string& t = text(k[0] == '4' ? 4 : 64);
    AllocCount count;
    benchmark::DoNotOptimize(qx::script::front_check(t).errors);
    const double allocs = static_cast<double>(count.stop()) * 1024 / static_cast<double>(t.size());
    std::printf("front end %s KiB: %.0f allocations per KiB\n", k, allocs);
    std::printf("front end %s KiB: %.1f us/KiB median, %.1f us/KiB mean (lexer alone %.1f us/KiB)\n", k,
                1e6 * 1024 / front, 1e6 * 1024 / front_mean, 1e6 * 1024 / lex);
    std::printf("self front_over_lex_%s: %.2f\n", k, front / lex);
    std::printf("bound front_read_%s: %.2f\n", k, front / read);
  }
  // Cost per KiB of the short script over the long one: 1.00 when it is flat.
  std::printf("self front_flat_4_over_64: %.2f\n", per_kib[0] / per_kib[1]);
  return 0;
}
