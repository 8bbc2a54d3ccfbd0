// Palette ranking over the commands, the settings and 5,000 symbols, pruned (as
// the palette runs it) against a full alignment of every item followed by a full
// sort; and queueing a 20 KB layout for the background writer against writing it
// synchronously. Both pairs compare our code with our code ("self" lines).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "bench_common.hpp"
#include "shell/commands.hpp"
#include "shell/file_write.hpp"
#include "shell/settings.hpp"

namespace {

using namespace qx::shell;

// Builds one palette index on first use, and both ranking benchmarks share it. Before the pruned
// ranking is timed, its hits are checked against rank_full for the same queries and limit. The two
// save benchmarks send the same bytes through the queue and through the direct write. A mismatch
// or failed save sets g_failed, which main reads after the runs to return 1 and print no ratios.
const PaletteIndex& index() {
  static const PaletteIndex ix = [] {
    std::vector<PaletteItem> items = command_palette_items();
    for (const auto& s : settings_schema())
      items.push_back({std::string(s.label), std::string(s.key), std::string(s.key), PaletteKind::Setting});
    std::mt19937_64 rng(3);
    const char* quotes[] = {"USDT", "USD", "EUR", "BTC", "PERP"};
    for (int i = 0; i < 5000; ++i) {
      std::string sym;
      // The bound is drawn anew at each check, so a name gets 3 to 5 letters before its quote: k =
      // 3 goes on for a draw of 1 or 2, k = 4 only for a draw of 2. The fixed seed repeats the
      // same names in every run.
      for (int k = 0; k < 3 + static_cast<int>(rng() % 3); ++k) sym += static_cast<char>('A' + rng() % 26);
      sym += quotes[rng() % 5];
      items.push_back({sym, i % 2 ? "binance" : "kraken", sym, PaletteKind::Symbol});
    }
    return palette_index_build(std::move(items));
  }();
  return ix;
}

const std::vector<std::string> kQueries = {"sl", "save", "btc", "chart", "dom rows", "lay", "xq", "buyusdt"};

// Every item aligned, every hit sorted: the same hits without any pruning.
void rank_full(const PaletteIndex& ix, std::string_view query, size_t limit, std::vector<PaletteHit>& hits) {
  std::vector<uint32_t> q;
  std::vector<uint8_t> unused_s;
  std::string compact;
  // Spaces are dropped before tokenizing, so "dom rows" is matched as "domrows".
  for (char c : query)
    if (c != ' ') compact += c;
  palette_tokenize(compact, q, unused_s);
  std::vector<std::pair<uint64_t, uint64_t>> all;
  for (size_t i = 0; i < ix.items.size(); ++i) {
    const auto& t = ix.texts[i];
    auto s1 = fuzzy_text_score(q, std::span(ix.chars).subspan(t.label_start, t.label_end - t.label_start),
                               std::span(ix.starts).subspan(t.label_start, t.label_end - t.label_start));
    auto s2 = fuzzy_text_score(q, std::span(ix.chars).subspan(t.search_start, t.search_end - t.search_start),
                               std::span(ix.starts).subspan(t.search_start, t.search_end - t.search_start));
    // Tests for a missing score, not a zero one: an item that scores 0 is still a hit.
    if (!s1 && !s2) continue;
    // A search-text match counts half: label 40 and search 100 give max(40, 50) = 50.
    const uint32_t s = std::max(s1.value_or(0), s2 ? *s2 / 2 : 0);
    // The complement puts high scores first in an ascending sort: 7 becomes 0xFFFFFFF8 and 5
    // becomes 0xFFFFFFFA. Equal scores fall back to the smaller order value, which has to fit the
    // low 32 bits or it would alter the score half.
    all.emplace_back((static_cast<uint64_t>(~s) << 32) | ix.order[i], i);
  }
  std::sort(all.begin(), all.end());
  hits.clear();
  for (size_t k = 0; k < all.size() && k < limit; ++k)
    hits.push_back({static_cast<uint32_t>(~(all[k].first >> 32)), all[k].second});
}

bool g_failed = false;

void BM_PaletteRank(benchmark::State& state) {
  const auto& ix = index();
  std::vector<PaletteHit> hits, want;
  for (const auto& q : kQueries) {
    palette_rank(ix, q, 14, PaletteKind::All, hits);
    rank_full(ix, q, 14, want);
    // Order counts as well as content, so ties must break the same way in both rankings.
    if (hits != want) {
      std::fprintf(stderr, "pruned ranking differs from the full ranking for %s\n", q.c_str());
      g_failed = true;
    }
  }
  qx::bench::run_clocked(state, "rank", static_cast<double>(kQueries.size()), qx::bench::thread_seconds, [&] {
    for (const auto& q : kQueries) palette_rank(ix, q, 14, PaletteKind::All, hits);
    benchmark::DoNotOptimize(hits.data());
  });
}
BENCHMARK(BM_PaletteRank);

void BM_PaletteRankFull(benchmark::State& state) {
  const auto& ix = index();
  std::vector<PaletteHit> hits;
  qx::bench::run_clocked(state, "rank_full", static_cast<double>(kQueries.size()), qx::bench::thread_seconds, [&] {
    for (const auto& q : kQueries) rank_full(ix, q, 14, hits);
    benchmark::DoNotOptimize(hits.data());
  });
}
BENCHMARK(BM_PaletteRankFull);

const std::string& layout_bytes() {
  static const std::string s(20000, 'x');
  return s;
}
std::string bench_dir() {
  return (std::filesystem::temp_directory_path() / "qx_shell_bench").string();
}

// The writer's own disk time counts: each timed span ends when the queue has drained.
void BM_Enqueue(benchmark::State& state) {
  const std::string path = bench_dir() + "/layout.json";
  qx::bench::run_clocked(state, "enqueue", 1000, qx::bench::steady_seconds, [&] {
    // 1,000 enqueues to one path form a single timed call; the count passed above is enqueues, not
    // writes that reach the disk.
    for (int i = 0; i < 1000; ++i) file_writer_enqueue(path, layout_bytes());
    if (!file_writer_drain(10000)) g_failed = true;
  });
}
BENCHMARK(BM_Enqueue)->Iterations(20);

void BM_SyncWrite(benchmark::State& state) {
  const std::string path = bench_dir() + "/layout_sync.json";
  qx::bench::run_clocked(state, "sync_write", 1, qx::bench::steady_seconds, [&] {
    if (!write_file_atomic(path, layout_bytes())) g_failed = true;
  });
}
BENCHMARK(BM_SyncWrite)->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Comes before the g_failed check so the scratch folder is also removed after a failed run.
  std::filesystem::remove_all(bench_dir());
  if (g_failed) return 1;
  auto& t = qx::bench::tallies();
  const auto pr = [&](const char* label, const char* ours, const char* other) {
    // Skips a pair when either side has no rate, as when a filter left it out.
    if (t[ours].rate() > 0 && t[other].rate() > 0)
      std::printf("self %s: %.2f\n", label, t[ours].rate() / t[other].rate());
  };
  pr("palette_rank_pruned_vs_full", "rank", "rank_full");
  pr("file_writer_saves_per_burst_vs_sync_write", "enqueue", "sync_write");
  return 0;
}
