// The share codec against zlib on layout-like JSON of 1 KB, 64 KB and 4 MiB.
// Compression: zlib at level 3 with the default strategy, one stream set up once with
// deflateInit and reused through deflateReset, the way zlib advises for many buffers;
// its output buffer is sized once by deflateBound. Decompression: zlib's uncompress on
// the stream our compressor writes (what share links carry). Each side's output is
// checked, and the compressed sizes are reported beside the speeds.
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "sync/zlib.hpp"

namespace {

using qx::bench::run_clocked;
using qx::bench::thread_seconds;

// The seed is fixed, so for a given size all four benchmarks work on identical bytes and their
// times and compressed sizes can be compared.
std::vector<uint8_t> json_input(size_t n) {
  std::mt19937 rng(42);
  static const char* kinds[] = {"chart", "dom", "tape", "orders", "positions"};
  std::string s = "{\"panels\":[";
  while (s.size() < n) {
    s += "{\"kind\":\"" + std::string(kinds[rng() % 5]) + "\",\"id\":" + std::to_string(rng() % 100000) +
         ",\"symbol\":\"" + (rng() % 2 ? "BTCUSDT" : "ETHUSDT") +
         "\",\"settings\":{\"depth\":" + std::to_string(rng() % 50) + ",\"ratio\":0." + std::to_string(rng() % 1000) +
         "}},";
  }
  // The loop stops after the entry that reaches n, so the excess is cut off. The text may end in
  // the middle of an entry, which does not matter to a codec that sees only bytes.
  s.resize(n);
  return {s.begin(), s.end()};
}

// Joins the name and size, as in "deflate_ours_1024". main builds the same strings for its pairs,
// so a change here must be made there too.
std::string name_of(const char* what, int64_t n) {
  return std::string(what) + "_" + std::to_string(n);
}

void BM_deflate_ours(benchmark::State& s) {
  const auto in = json_input(size_t(s.range(0)));
  std::vector<uint8_t> out;
  run_clocked(s, name_of("deflate_ours", s.range(0)), double(in.size()), thread_seconds, [&] {
    out = qx::sync::share_deflate(in);
    benchmark::DoNotOptimize(out.data());
  });
  // Checked once after the timing, on the output of the last pass, so that inflating does not
  // count as compression time.
  auto back = qx::sync::share_inflate(out);
  if (!back || *back != in) qx::bench::fail_run(s, "our stream does not round-trip");
  s.counters["out_bytes"] = double(out.size());
  s.SetBytesProcessed(int64_t(s.iterations()) * s.range(0));
}

void BM_deflate_zlib3(benchmark::State& s) {
  const auto in = json_input(size_t(s.range(0)));
  // Zeroing the struct leaves the allocator hooks null, which makes zlib use its own defaults.
  z_stream z{};
  if (deflateInit(&z, 3) != Z_OK) {
    qx::bench::fail_run(s, "deflateInit failed");
    return;
  }
  // With deflateBound bytes of room a single deflate call with Z_FINISH can complete the stream,
  // so the timed code needs no output loop.
  std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())));
  bool ok = true;
  size_t size = 0;
  run_clocked(s, name_of("deflate_zlib3", s.range(0)), double(in.size()), thread_seconds, [&] {
    // Keeps the memory that deflateInit allocated but clears the stream state; without it the
    // second pass would start on a finished stream.
    deflateReset(&z);
    // next_in is a pointer to non-const in zlib's default build, though deflate only reads from
    // it.
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    ok = ok && deflate(&z, Z_FINISH) == Z_STREAM_END;
    // avail_out is what remains of the buffer, so the difference is the compressed size.
    size = out.size() - z.avail_out;
    benchmark::DoNotOptimize(out.data());
  });
  deflateEnd(&z);
  if (!ok) qx::bench::fail_run(s, "zlib deflate failed");
  s.counters["out_bytes"] = double(size);
  s.SetBytesProcessed(int64_t(s.iterations()) * s.range(0));
}

void BM_inflate_ours(benchmark::State& s) {
  const auto in = json_input(size_t(s.range(0)));
  const auto z = qx::sync::share_deflate(in);
  bool ok = true;
  // The rate is taken over the uncompressed size, as for compression, so the inflate figures do
  // not depend on how small the stream is.
  run_clocked(s, name_of("inflate_ours", s.range(0)), double(in.size()), thread_seconds, [&] {
    auto out = qx::sync::share_inflate(z);
    // Only the length is compared inside the timed code; a full comparison would add its own cost
    // to each pass.
    ok = ok && out && out->size() == in.size();
    benchmark::DoNotOptimize(out);
  });
  if (!ok) qx::bench::fail_run(s, "our inflate failed");
  s.SetBytesProcessed(int64_t(s.iterations()) * s.range(0));
}

void BM_inflate_zlib(benchmark::State& s) {
  const auto in = json_input(size_t(s.range(0)));
  const auto z = qx::sync::share_deflate(in);
  std::vector<uint8_t> out(in.size());
  bool ok = true;
  run_clocked(s, name_of("inflate_zlib", s.range(0)), double(in.size()), thread_seconds, [&] {
    // uncompress reads len as the room available and overwrites it with the size produced, so it
    // is set again on every pass.
    uLongf len = uLongf(out.size());
    ok = ok && uncompress(out.data(), &len, z.data(), uLong(z.size())) == Z_OK && len == in.size();
    benchmark::DoNotOptimize(out.data());
  });
  // The bytes are compared once, after the timing.
  if (!ok || out != in) qx::bench::fail_run(s, "zlib uncompress failed");
  s.SetBytesProcessed(int64_t(s.iterations()) * s.range(0));
}

// These sizes must match the strings in main, since they become the ends of the names.
BENCHMARK(BM_deflate_ours)->Arg(1024)->Arg(65536)->Arg(4194304);
BENCHMARK(BM_deflate_zlib3)->Arg(1024)->Arg(65536)->Arg(4194304);
BENCHMARK(BM_inflate_ours)->Arg(1024)->Arg(65536)->Arg(4194304);
BENCHMARK(BM_inflate_zlib)->Arg(1024)->Arg(65536)->Arg(4194304);

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> labels;
  // pairs and labels are filled together, so that each label has the same index as its pair.
  for (const char* n : {"1024", "65536", "4194304"}) {
    pairs.push_back({std::string("deflate_ours_") + n, std::string("deflate_zlib3_") + n});
    labels.push_back(std::string("share_deflate_") + n);
  }
  for (const char* n : {"1024", "65536", "4194304"}) {
    pairs.push_back({std::string("inflate_ours_") + n, std::string("inflate_zlib_") + n});
    labels.push_back(std::string("share_inflate_") + n);
  }
  return qx::bench::bench_main(argc, argv, pairs, labels);
}
