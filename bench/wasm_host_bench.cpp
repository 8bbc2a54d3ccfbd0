// Script host benchmark. Modules are assembled from WebAssembly text by wabt's
// wat2wasm when the benchmark starts (a missing wat2wasm fails the run).
//
// run_update_empty: one bar of a script that plots its close: the host writes the
// call words, runs `qx_on_bar` under fuel, checks and takes the one record. The
// bound is a plain C++ callback doing the same work on the same memory (read the
// close, write the record and header, read them back, clear the header).
// run_update_frame: the same script through the strategy runtime with a feature
// frame, the full bar frame and 384 feature slots written before every call
// (printed as microseconds per bar: no plain callback does that work here).
// at_price: 1000 price lookups inside one call, per lookup.
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_common.hpp"
#include "features/ctx.hpp"
#include "strat/script.hpp"
#include "wasm/instance.hpp"

namespace {

using namespace qx;

std::vector<uint8_t> leb(uint64_t v) {
  std::vector<uint8_t> out;
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? b | 0x80 : b);
  } while (v);
  return out;
}

void custom(std::vector<uint8_t>& out, const std::string& name, const std::string& payload) {
  std::vector<uint8_t> body = leb(name.size());
  body.insert(body.end(), name.begin(), name.end());
  body.insert(body.end(), payload.begin(), payload.end());
  out.push_back(0);
  auto n = leb(body.size());
  out.insert(out.end(), n.begin(), n.end());
  out.insert(out.end(), body.begin(), body.end());
}

std::shared_ptr<const wasm::ScriptModule> assemble(const std::string& bar, const std::string& extra_meta) {
  std::string base = "/tmp/qx_wasm_bench_" + std::to_string(::getpid());
  {
    std::ofstream f(base + ".wat");
    f << "(module (import \"qx\" \"at_price\" (func $at_price (param i32 f64) (result f64)))"
         "(memory (export \"memory\") 5 512) (global $line (export \"qx_line\") (mut i32) (i32.const 0))"
         "(func (export \"qx_abi_version\") (result i32) i32.const 2) (func (export \"qx_kind\") (result i32) "
         "i32.const 5)"
         "(func (export \"qx_init\") (result i32) i32.const 0)"
         "(func (export \"qx_on_bar\") (param $p i32) (result i32) (local $i i32) "
      << bar
      << ")(func (export \"qx_on_event\") (param i32) (result i32) i32.const 0)"
         "(func (export \"qx_on_timer\") (param i32) (result i32) i32.const 0))";
  }
  std::string cmd = "wat2wasm '" + base + ".wat' -o '" + base + ".wasm' 2>&1";
  int rc = std::system(cmd.c_str());
  std::ifstream in(base + ".wasm", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove((base + ".wat").c_str());
  std::remove((base + ".wasm").c_str());
  if (rc != 0 || bytes.empty()) {
    std::fprintf(stderr, "wat2wasm failed (install the Debian package wabt)\n");
    return nullptr;
  }
  custom(bytes, "qx.meta",
         "{\"kind\":\"strategy\",\"plots\":[{}],\"price_queries\":1" + extra_meta +
             ",\"layout\":{\"ctx\":4096,\"inputs\":8192,\"event\":9216,\"out\":12288,\"out_cap\":4096,\"text\":147456,"
             "\"text_cap\":65536,\"seq\":212992,\"seq_cap\":1024,\"heap\":282624}}");
  auto m = wasm::load_script_module(bytes);
  if (!m) {
    std::fprintf(stderr, "%s\n", wasm::script_load_error_text(m.error()).c_str());
    return nullptr;
  }
  return *m;
}

// The plot record of the close: slots 1, record kind 1 at 0x3010, value at 0x3018.
const std::string kPlotClose =
    "(i32.store (i32.const 0x3000) (i32.const 1)) (i32.store (i32.const 0x3010) (i32.const 1))"
    "(f64.store (i32.const 0x3018) (f64.load (i32.const 0x1098))) i32.const 0";

// The same work as the script and the host's take, in plain C++ over the same bytes.
double callback_bar(uint8_t* mem) {
  double close;
  std::memcpy(&close, mem + 0x1098, 8);
  uint32_t one = 1;
  std::memcpy(mem + 0x3000, &one, 4);
  std::memcpy(mem + 0x3010, &one, 4);
  std::memcpy(mem + 0x3018, &close, 8);
  uint32_t slots;
  wasm::OutputRecord r;
  std::memcpy(&slots, mem + 0x3000, 4);
  std::memcpy(&r, mem + 0x3010, 32);
  std::memset(mem + 0x3000, 0, 16);
  benchmark::DoNotOptimize(r);
  return slots ? r.a : 0;
}

void BM_run_update_empty(benchmark::State& state) {
  auto m = assemble(kPlotClose, "");
  if (!m) return bench::fail_run(state, "module");
  auto s = wasm::create_script_instance(m, wasm::kStrategyLimits);
  if (!s) return bench::fail_run(state, "instance");
  auto& inst = **s;
  double close = 100.0, tick = 0.25;
  std::memcpy(inst.ctx_area().data() + 0x98, &close, 8);
  std::memcpy(inst.ctx_area().data() + 0x340, &tick, 8);
  constexpr int kBars = 1000;
  bench::run_clocked(state, "run_update_empty", kBars, bench::thread_seconds, [&] {
    for (int i = 0; i < kBars; i++) {
      if (!inst.script_call(wasm::call_bar(2), nullptr)) return bench::fail_run(state, "call");
      auto out = inst.outputs();
      if (!out || out->size() != 1 || (*out)[0].record.a != 100.0) return bench::fail_run(state, "outputs");
    }
  });
}
BENCHMARK(BM_run_update_empty)->Unit(benchmark::kMicrosecond);

void BM_callback_empty(benchmark::State& state) {
  std::vector<uint8_t> mem(5 * 65536, 0);
  double close = 100.0;
  std::memcpy(mem.data() + 0x1098, &close, 8);
  constexpr int kBars = 1000;
  bench::run_clocked(state, "callback_empty", kBars, bench::thread_seconds, [&] {
    for (int i = 0; i < kBars; i++)
      if (callback_bar(mem.data()) != 100.0) return bench::fail_run(state, "callback");
  });
}
BENCHMARK(BM_callback_empty)->Unit(benchmark::kMicrosecond);

void BM_run_update_frame(benchmark::State& state) {
  std::string features = ",\"features\":[";
  for (int i = 0; i < 384; i++) features += i ? ",{}" : "{}";
  features += "]";
  auto m = assemble(kPlotClose, features);
  if (!m) return bench::fail_run(state, "module");
  auto inst =
      strat::strat_create_instance(strat::StrategyInstanceRequest{"bench", {}, m, std::nullopt, {}, 0, std::nullopt});
  if (!inst) return bench::fail_run(state, "instance");
  features::FrameInstrument fi;
  fi.tick_units = 25;
  fi.price_exp = 2;
  auto frame = features::frame_new(fi, features::FrameSettings{}, 0, false, 0, 0, 0);
  strat::ArmedNeeds armed;
  armed.frame_row = *features::frame_add_series(*frame, {1, 1000, 0});
  std::vector<features::FrameEvent> ev;
  for (int i = 0; i < 50; i++) {
    features::StreamRecord r{};
    r.kind = 1, r.time = 1'000'000'000LL * (i + 1), r.w[1] = 4000 + i % 7, r.w[2] = 2, r.side = 1, r.flags = 2;
    features::frame_feed_record(*frame, r, ev);
  }
  features::FeatureSlots slots;
  features::PriceQueries queries;
  features::SequenceCache cache;
  strat::UpdateOutputList out;
  strat::UpdateContext ctx;
  ctx.frame = frame.get();
  ctx.slots = &slots;
  ctx.queries = &queries;
  ctx.seq_cache = &cache;
  ctx.armed = &armed;
  ctx.out = &out;
  ctx.tick_size = 0.25;
  ctx.last_price = 10.0;
  constexpr int kBars = 1000;
  bench::run_clocked(state, "run_update_frame", kBars, bench::thread_seconds, [&] {
    for (int i = 0; i < kBars; i++) {
      out.clear();
      if (!inst->script->run_update(ctx, strat::ScriptUpdate{1, 0, 2})) return bench::fail_run(state, "update");
      if (out.entries.size() != 1) return bench::fail_run(state, "outputs");
    }
  });
}
BENCHMARK(BM_run_update_frame)->Unit(benchmark::kMicrosecond);

struct PriceHooks : wasm::ScriptHooks {
  double at_price(int32_t, double price) override { return price + 1; }
  wasm::SeqPage seq(int32_t, int32_t, std::span<uint8_t>, uint32_t) override { return {0, true}; }
};

void BM_at_price(benchmark::State& state) {
  auto m = assemble(
      "(loop $l (f64.store (i32.const 0x45000) (call $at_price (i32.const 0) (f64.convert_i32_u (local.get $i))))"
      "(br_if $l (i32.lt_u (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 1000)))) i32.const 0",
      "");
  if (!m) return bench::fail_run(state, "module");
  auto s = wasm::create_script_instance(m, wasm::kStrategyLimits);
  if (!s) return bench::fail_run(state, "instance");
  PriceHooks hooks;
  bench::run_clocked(state, "at_price", 1000, bench::thread_seconds, [&] {
    if (!(*s)->script_call(wasm::call_bar(2), &hooks)) return bench::fail_run(state, "call");
    if (!(*s)->outputs()) return bench::fail_run(state, "outputs");
  });
}
BENCHMARK(BM_at_price)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  for (const char* name : {"run_update_empty", "run_update_frame", "at_price"}) {
    const qx::bench::Tally& t = qx::bench::tallies()[name];
    if (t.rate() > 0) std::printf("%s: %.3f us each\n", name, 1e6 / t.rate());
  }
  // Only the empty bar has a callback doing the same work; the frame update is
  // printed as its time per bar above, with no bound to divide by.
  qx::bench::print_ratios({{"run_update_empty", "callback_empty"}}, {"bound run_update_empty"});
  return 0;
}
