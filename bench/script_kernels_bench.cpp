// Per bar: engine instructions (fuel) and time of ema, sma, rsi, macd, highest
// and stdev compiled to WebAssembly and run on our engine, against the same
// kernels written in plain C++ (printed as "bound": native time over ours), and
// fdlibm pow as WebAssembly against glibc's pow ("ratio": glibc time over ours).
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "script/ir/dsl.hpp"
#include "script/kernels/kernel_function.hpp"
#include "script/kernels/kernel_table.hpp"
#include "script/rt/runtime.hpp"
#include "script/emit/mini_module.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace {

using namespace qx::script;
using namespace qx::script::dsl;
namespace we = qx::wasm_engine;

// build() wraps one kernel in a small module whose run(n) loops over a table of doubles, and run()
// compiles it, fills its memory and calls it once for 200,000 bars. main() runs each kernel twice,
// metered for the instruction count and unmetered for the time, then times native() over the same
// prices. An empty module gives the loop's own instruction count, which is taken off each
// kernel's. Both builders and run() share this memory map: state from kState, input from kData,
// which leaves 0x20000 bytes for state.
constexpr std::uint32_t kState = 0x10000, kData = 0x30000, kDataCount = 4096;
constexpr int kBars = 200000;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A random walk from 100 whose fixed seed repeats the same prices from one execution to the next,
// so checksums stay comparable.
std::vector<double> prices() {
  std::mt19937_64 rng(1);
  std::normal_distribution<double> step(0, 1);
  std::vector<double> v(kDataCount);
  double p = 100;
  for (double& x : v) x = p += step(rng);
  return v;
}

// A module with k_<name> (or nothing) and run(n): feeds n bars of the price table through it.
struct Built {
  std::vector<std::uint8_t> bytes;
  KernelLayout layout;
  // Byte addresses passed as the kernel's leading arguments: the cells first, then one per array.
  // Empty without a kernel.
  std::vector<std::uint32_t> bases;
};

Built build(const KernelSpec* spec, std::vector<double> numbers) {
  IrModule m;
  Built out;
  std::uint32_t k = 0;
  if (spec) {
    k = add_function(m, kernel_function(*spec));
    std::vector<std::uint32_t> bounds;
    // The settings serve twice: as integers here to size the arrays, and as doubles in the call
    // below.
    for (double n : numbers) bounds.push_back(std::uint32_t(n));
    out.layout = kernel_layout(*spec, bounds);
    // State is packed in 8-byte units. With 3 cells and one array of 20, the bases are 0x10000 and
    // 0x10018, and the array ends at 0x100B8.
    std::uint32_t at = kState;
    out.bases.push_back(at);
    at += 8 * std::uint32_t(out.layout.cells.size());
    for (std::uint32_t c : out.layout.arrays) {
      out.bases.push_back(at);
      at += 8 * c;
    }
  }
  IrFunction run = new_ir_function("run", {ValType::I32}, ValType::F64);
  const std::uint32_t i = ir_add_local(run, ValType::I32), acc = ir_add_local(run, ValType::F64),
                      x = ir_add_local(run, ValType::F64), v = ir_add_local(run, ValType::F64);
  // Without a kernel the price itself is summed, so the empty module keeps the same loop, load and
  // NaN test.
  IrExpr value = G(x);
  if (spec) {
    std::vector<IrExpr> args;
    for (std::uint32_t b : out.bases) args.push_back(ir_addr(b));
    for (double n : numbers) args.push_back(F(n));
    args.push_back(G(x));
    value = ir_call(k, std::move(args));
  }
  // Local 0 is the parameter n; the loop leaves through block 1 once i >= n. The mask wraps the
  // index and needs kDataCount to be a power of two: i = 4,097 loads from kData + 8. The result
  // goes through v because it is read three times, while the kernel must run once per bar.
  run.body =
      S(ir_block(1, S(ir_loop(2, S(ir_br_if(1, ige(G(i), G(0))),
                                   set(x, ir_load(ValType::F64, ishl(iand(G(i), I(kDataCount - 1)), I(3)), kData)),
                                   set(v, std::move(value)),
                                   set(acc, G(acc) + sel(G(v), F(0.0), feq(G(v), G(v)))),  // warm-up NaNs
                                   set(i, iadd(G(i), I(1))), ir_br(2))))),
        ret(G(acc)));
  add_function(m, std::move(run));
  out.bytes = build_ir_module(m);
  return out;
}

struct Result {
  double fuel_per_bar = 0;
  double ns_per_bar = 0;
  double checksum = 0;
  bool ok = false;
};

// Each call gets its own store and instance, so no kernel state carries over. A failed compile,
// instantiation or call returns with ok still false, which the caller must test before using the
// numbers.
Result run(const Built& b, const std::vector<double>& data, bool count_fuel) {
  Result r;
  auto mod = we::Module::compile(b.bytes);
  if (!mod) return r;
  we::Store store;
  auto inst = we::Linker{}.instantiate(store, *mod);
  if (!inst) return r;
  we::Memory* mem = (*inst)->memory();
  mem->write(kData, data.data(), data.size() * 8);
  // The cells need their starting values before the first bar. Each fills 8 bytes whatever its
  // type; an i32 of -1 is stored as 0x00000000FFFFFFFF.
  for (std::size_t c = 0; c < b.layout.cells.size(); ++c) {
    std::uint64_t bits = b.layout.cells[c].type == ValType::F64 ? std::bit_cast<std::uint64_t>(b.layout.cells[c].f)
                                                                : std::uint32_t(b.layout.cells[c].i);
    mem->write(kState + 8 * c, &bits, 8);
  }
  store.set_fuel_metering(count_fuel);
  store.set_fuel(std::uint64_t(1) << 60);
  const std::uint64_t fuel0 = store.fuel();
  const we::Value arg = we::Value::i32(kBars);
  // Compiling, instantiating and filling memory stay outside the clocked span.
  const double t0 = now();
  auto res = store.call((*inst)->func("run"), std::span(&arg, 1));
  const double t1 = now();
  if (!res) return r;
  r.ok = true;
  r.checksum = (*res)[0].as_f64();
  r.ns_per_bar = (t1 - t0) * 1e9 / kBars;
  r.fuel_per_bar = double(fuel0 - store.fuel()) / kBars;
  return r;
}

// The same kernels in plain C++, state in locals, one pass over the same bars.
double native(const std::string& name, const std::vector<double>& d, double* ns) {
  const double t0 = now();
  struct Sum {
    double v = 0;
    void operator+=(double x) { v += x == x ? x : 0; }  // warm-up NaNs, as the module's loop skips them
  } acc;
  volatile double hist_sink = 0;
  // Seeds with the mean of the first n inputs, then smooths by a. With n = 14 and a = 2/15, inputs
  // 1 to 13 return NaN, the 14th returns the mean of all 14, and the 15th returns 2/15 of x plus
  // 13/15 of the old value.
  auto ema_step = [](double& v, double& cnt, double& sum, double n, double a, double x) {
    if (cnt < n) {
      sum += x;
      cnt += 1;
      if (cnt == n) v = sum / n;
    } else {
      v = a * x + (1 - a) * v;
    }
    return v;
  };
  if (name == "ema" || name == "rsi" || name == "macd") {
    double v1 = NAN, c1 = 0, s1 = 0, v2 = NAN, c2 = 0, s2 = 0, v3 = NAN, c3 = 0, s3 = 0, prev = NAN;
    for (int i = 0; i < kBars; ++i) {
      double x = d[i & (kDataCount - 1)];
      if (name == "ema") {
        acc += ema_step(v1, c1, s1, 14, 2.0 / 15, x);
      } else if (name == "macd") {
        double line = ema_step(v1, c1, s1, 12, 2.0 / 13, x) - ema_step(v2, c2, s2, 26, 2.0 / 27, x);
        // The signal takes in nothing while the line is NaN. The line starts at bar 26, so the
        // signal's nine-value seed completes at bar 34.
        double sg = line == line ? ema_step(v3, c3, s3, 9, 0.2, line) : v3;
        hist_sink += line - sg;  // computed like the kernel; output 1 (the line) is what both sum
        acc += line;
      } else {
        if (prev == prev) {
          double g = ema_step(v1, c1, s1, 14, 1.0 / 14, std::max(x - prev, 0.0));
          double l = ema_step(v2, c2, s2, 14, 1.0 / 14, std::max(prev - x, 0.0));
          // A zero average loss would divide by zero, so it yields 100. g = 3 and l = 1 give 100 -
          // 100 / 4 = 75.
          acc += l == 0 ? 100 : 100 - 100 / (1 + g / l);
        }
        prev = x;
      }
    }
  } else {
    const int n = 20;
    double ring[n] = {};
    int head = 0, count = 0;
    double sum = 0, comp = 0;
    for (int i = 0; i < kBars; ++i) {
      double x = d[i & (kDataCount - 1)];
      if (name == "sma") {
        // Compensated addition: comp collects what rounding drops from the smaller operand. With
        // sum = 1e16 and v = 1, t stays 1e16 and comp gains 1.
        auto add = [&](double v) {
          double t = sum + v;
          comp += std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
          sum = t;
        };
        // Once the ring is full, head is the oldest price's slot, so that price must leave the sum
        // before the store below overwrites it.
        if (count == n) add(-ring[head]);
        add(x);
      }
      ring[head] = x;
      head = (head + 1) % n;
      count = std::min(count + 1, n);
      if (count < n) continue;
      if (name == "sma") {
        acc += (sum + comp) / n;
      } else if (name == "highest") {
        double best = NAN;
        for (int k = 0; k < n; ++k) {
          // Reads newest to oldest: with head = 5, k = 0 reads slot 4, just written, and k = 19
          // reads slot 5.
          double y = ring[(head + n - 1 - k) % n];
          if (y == y && (best != best || y > best)) best = y;
        }
        acc += best;
      } else {
        double s = 0, q = 0;
        for (int k = 0; k < n; ++k) s += ring[(head + n - 1 - k) % n];
        double m = s / n;
        for (int k = 0; k < n; ++k) {
          double dd = ring[(head + n - 1 - k) % n] - m;
          q += dd * dd;
        }
        acc += std::sqrt(q / n);
      }
    }
  }
  *ns = (now() - t0) * 1e9 / kBars;
  return acc.v;
}

}  // namespace

int main() {
  auto data = prices();
  bool failed = false;
  const std::pair<const char*, std::vector<double>> kernels[] = {
      {"ema", {14}}, {"sma", {20}}, {"rsi", {14}}, {"macd", {12, 26, 9}}, {"highest", {20}}, {"stdev", {20}}};
  Built empty = build(nullptr, {});
  Result base = run(empty, data, true);
  for (const auto& [name, numbers] : kernels) {
    Built b = build(kernel_lookup(name), numbers);
    Result fuel = run(b, data, true), timed = run(b, data, false);
    double native_ns = 0;
    double native_sum = native(name, data, &native_ns);
    if (!fuel.ok || !timed.ok || !base.ok) {
      std::printf("%s: failed to run\n", name);
      failed = true;
      continue;
    }
    std::printf("%-8s instructions per bar %6.1f   %7.1f ns per bar   native %5.1f ns   checksums %.6g %.6g\n", name,
                fuel.fuel_per_bar - base.fuel_per_bar, timed.ns_per_bar, native_ns, timed.checksum, native_sum);
    // Above 1 means the module is faster: 2 ns native against 8 ns here prints 0.250.
    std::printf("bound %s: %.3f\n", name, native_ns / timed.ns_per_bar);
  }

  // pow: the runtime function as WebAssembly against glibc, over the same argument pairs.
  IrModule pm;
  std::uint32_t pow_fn = runtime_fn_index(pm.runtime, pm, RuntimeFn::rt_pow);
  IrFunction drive = new_ir_function("run", {ValType::I32}, ValType::F64);
  const std::uint32_t i = ir_add_local(drive, ValType::I32), acc = ir_add_local(drive, ValType::F64);
  // A pair takes 16 bytes, base then exponent, so the mask covers 2,048 pairs: i = 2,049 reads
  // pair 1 at kData + 16.
  auto at = [&](int off) { return ir_load(ValType::F64, ishl(iand(G(i), I(kDataCount / 2 - 1)), I(4)), kData + off); };
  drive.body =
      S(ir_block(1,
                 S(ir_loop(2, S(ir_br_if(1, ige(G(i), G(0))), set(acc, G(acc) + ir_call(pow_fn, ir_args(at(0), at(8)))),
                                set(i, iadd(G(i), I(1))), ir_br(2))))),
        ret(G(acc)));
  add_function(pm, std::move(drive));
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> pairs(kDataCount);
  for (std::size_t k = 0; k < pairs.size(); k += 2) {
    // Bases are never negative: with a fractional exponent they would give NaN, which this sum,
    // unlike the one in build(), does not filter out.
    pairs[k] = unit(rng) * 10;
    pairs[k + 1] = unit(rng) * 40 - 20;
  }
  Built pb;
  pb.bytes = build_ir_module(pm);
  Result ours = run(pb, pairs, false), fuel = run(pb, pairs, true);
  const double t0 = now();
  volatile double sink = 0;
  double s = 0;
  for (int k = 0; k < kBars; ++k)
    s += std::pow(pairs[2 * (k & (kDataCount / 2 - 1))], pairs[2 * (k & (kDataCount / 2 - 1)) + 1]);
  // The volatile store uses the sum inside the timed span, so the loop cannot be optimized away.
  sink = s;
  const double glibc_ns = (now() - t0) * 1e9 / kBars;
  if (!ours.ok || !fuel.ok) {
    std::printf("pow: failed to run\n");
    return 1;
  }
  std::printf("pow      instructions per call %6.1f   %7.1f ns per call   glibc %5.1f ns   checksums %.6g %.6g\n",
              fuel.fuel_per_bar, ours.ns_per_bar, glibc_ns, ours.checksum, double(sink));
  std::printf("ratio pow: %.3f\n", glibc_ns / ours.ns_per_bar);
  return failed ? 1 : 0;
}
