// A sync run with nothing to do over 2,000 items of 20 KB (40 MB) in a shared folder,
// against the bound of reading and hashing the same files (every run reads and hashes
// each local item; nothing else should cost much). Also the merge of two sets of 10,000
// chart drawings, which runs when both computers changed a symbol's drawings.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_common.hpp"
#include "core/json.hpp"
#include "sync/backend.hpp"
#include "sync/merge.hpp"
#include "sync/run.hpp"

namespace {

namespace fs = std::filesystem;
using qx::bench::run_clocked;
using qx::bench::steady_seconds;

// Passed to run_clocked as the work done per pass, so both rates count items, and used as the
// count that each check expects.
constexpr int kItems = 2000;

// Writes the items once and syncs them once, so that the timed runs find a share that already
// holds everything.
struct Fixture {
  fs::path dir;
  std::unique_ptr<qx::sync::SyncBackend> backend;
  bool ok = false;
  Fixture() {
    std::string t = (fs::temp_directory_path() / "qx_sync_bench_XXXXXX").string();
    // mkdtemp replaces the six X characters inside the string's own buffer, so t has to be a
    // writable string that outlives the call.
    dir = mkdtemp(t.data());
    fs::create_directories(dir / "data/watchlists");
    std::mt19937 rng(7);
    for (int i = 0; i < kItems; ++i) {
      std::string s = "{\"symbols\":[";
      while (s.size() < 20000) s += "{\"venue\":\"binance\",\"symbol\":\"S" + std::to_string(rng()) + "\"},";
      // Each entry ends in a comma, so the last one is overwritten with the closing bracket to
      // keep the JSON valid.
      s.back() = ']';
      s += "}";
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before the first sync reads it.
      std::ofstream(dir / "data/watchlists" / ("w" + std::to_string(i) + ".json")) << s;
    }
    backend = qx::sync::make_folder_backend((dir / "share").string());
    auto first = qx::sync::sync_run(*backend, (dir / "data").string(), 1);
    // A first run that sent fewer items would leave work for the timed runs, which would then not
    // be idle.
    ok = first && first->sent.size() == kItems;
  }
  ~Fixture() { fs::remove_all(dir); }
};

// Built on first use and shared by both benchmarks, so they read the same files; the folder goes
// when the static is destroyed at exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_sync_run_unchanged(benchmark::State& s) {
  auto& f = fixture();
  if (!f.ok) return qx::bench::fail_run(s, "the first sync did not send every item");
  bool same = true;
  run_clocked(s, "sync_run", kItems, steady_seconds, [&] {
    auto r = qx::sync::sync_run(*f.backend, (f.dir / "data").string(), 2);
    same = same && r && r->unchanged == kItems;
  });
  if (!same) qx::bench::fail_run(s, "a run found changes");
}

void BM_read_and_hash(benchmark::State& s) {
  auto& f = fixture();
  size_t n = 0;
  run_clocked(s, "read_and_hash", kItems, steady_seconds, [&] {
    // Reset on every pass, so the check after the loop sees the count of the last pass alone.
    n = 0;
    for (const auto& e : fs::directory_iterator(f.dir / "data/watchlists")) {
      std::ifstream in(e.path(), std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      benchmark::DoNotOptimize(qx::sync::content_hash_hex(text));
      ++n;
    }
  });
  if (n != kItems) qx::bench::fail_run(s, "not every file was read");
}

// Ids run from 1 to n whatever the seed, and only the prices depend on it. Two sets with different
// seeds therefore hold the same ids with differing prices. For n = 2 the ids are 1 and 2, and
// next_id is 3.
std::string drawing_set(uint32_t seed, int n) {
  std::mt19937 rng(seed);
  std::string s = "{\"items\":[";
  for (int i = 0; i < n; ++i)
    s += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i + 1) +
         ",\"kind\":\"hline\",\"price\":" + std::to_string(rng() % 1000000) + "}";
  return s + "],\"next_id\":" + std::to_string(n + 1) + "}";
}

void BM_merge_drawings_10k(benchmark::State& s) {
  const std::string a = drawing_set(1, 10000), b = drawing_set(2, 10000);
  size_t size = 0;
  run_clocked(s, "merge_drawings", 1, steady_seconds, [&] {
    auto m = qx::sync::sync_merge_json("drawings/BTC.json", qx::sync::SyncItemKind::Drawings, a, b);
    size = m ? m->size() : 0;
  });
  if (size == 0) qx::bench::fail_run(s, "the merge declined");
}

BENCHMARK(BM_sync_run_unchanged)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_read_and_hash)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_merge_drawings_10k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// The merge benchmark has no peer, so it is in no pair.
int main(int argc, char** argv) {
  return qx::bench::bench_main(argc, argv, {{"sync_run", "read_and_hash"}}, {"bound sync_run_unchanged"});
}
