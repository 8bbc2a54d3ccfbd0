// The Overview and Quotes pages painted headless: the Overview on the sample lake with
// the quote board fixture (p99 within 4 ms), and the Quotes page with all 166 symbols
// of the universe on the board and every holdings list open (median within 2 ms). Each
// prints "self NAME: X.XX", the budget over the measured thread CPU time (above 1 is
// within it).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_common.hpp"
#include "macro/lake/sample.hpp"
#include "macro/quotes/universe.hpp"
#include "macro/ui/pages/overview/overview.hpp"
#include "macro/ui/pages/quotes/fixture.hpp"
#include "macro/ui/pages/quotes/quotes_page.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/state.hpp"
#include "macro/ui/workers/world.hpp"

namespace {

using qx::bench::run_clocked;
using qx::bench::thread_seconds;
namespace mu = qx::macro_ui;
constexpr int64_t kNowMs = 1'768'838'400'000;

std::string fixture_text() {
  std::stringstream t;
  t << std::ifstream(std::string(QX_SOURCE_ROOT) + "/src/macro/ui/tests/board_fixture.txt").rdbuf();
  return t.str();
}

// A state whose quote handle holds `board` with a threadless worker.
void quotes_with(mu::MacroTabState& s, const qx::macro::QuoteBoard& board) {
  s.quotes.enabled = true;
  s.quotes.worker.emplace();
  s.quotes.worker->shared = std::make_shared<qx::macro::QuoteWorkerShared>();
  s.quotes.worker->shared->board = board;  // what each 250 ms copy reads
  s.quotes.board = board;
  s.quotes.board_taken_at = s.quotes.mono_now();
  s.quotes.wall_now_ms = [] { return kNowMs; };
}

mu::MacroTabState& overview_state() {
  static mu::MacroTabState s = [] {
    mu::MacroTabState st;
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("qx-ov-bench-" + std::to_string(::getpid()))).string();
    if (!qx::macro::macro_sample_lake_write(dir, 7)) std::fprintf(stderr, "sample lake not written\n");
    auto snap = mu::lake_snapshot_load(dir, "", 1'767'225'600'000'000'000);
    // The world card draws the lake's recorded world, read here once instead of by the
    // page's worker.
    st.world.result = mu::world_worker_run(mu::WorldSeam{}, dir, 1'767'225'600'000'000'000);
    st.world.started = true;
    std::filesystem::remove_all(dir);
    if (snap) {
      st.book = std::move(snap->book);
      st.snapshot = std::move(*snap);
      mu::macro_derive_after_load(st);
    }
    auto board = mu::quote_board_fixture(fixture_text(), kNowMs);
    quotes_with(st, board ? *board : qx::macro::board_new());
    return st;
  }();
  return s;
}

mu::MacroTabState& quotes_state() {
  static mu::MacroTabState s = [] {
    mu::MacroTabState st;
    auto board = mu::quote_board_fixture(fixture_text(), kNowMs);
    auto book = std::make_shared<qx::macro::QuoteBook>(*board->quotes);
    const qx::macro::SymbolUniverse u = qx::macro::universe_builtin();
    double pct = -2.0;
    for (const std::string& sym : qx::macro::universe_symbols_unique(u.groups)) {
      if (book->entries.contains(sym)) continue;
      qx::macro::QuoteEntry e = book->entries.at("XLE");
      e.row.symbol = sym;
      e.row.percent_change = pct += 0.025;
      book->entries[sym] = e;
    }
    board->quotes = book;
    quotes_with(st, *board);
    for (const auto& g : u.groups)
      if (g.parent) st.quotes_view.open_holdings.insert(*g.parent);
    return st;
  }();
  return s;
}

const mu::MacroPalette& palette() {
  static const mu::MacroPalette p = mu::macro_palette({0xff1b1b1b, 0xffe6e6e6, 0xff969696, true});
  return p;
}

void overview_page(benchmark::State& st) {
  mu::MacroTabState& s = overview_state();
  run_clocked(st, "overview", 1, thread_seconds, [&] {
    mu::MacroPainter p;
    p.pointer = std::array<float, 2>{300, 200};
    const float h = mu::overview_page(p, s, 1040, palette());
    if (h <= 0 || p.ops.size() < 200) qx::bench::fail_run(st, "overview did not draw");
    benchmark::DoNotOptimize(p);
  });
}

void quotes_page_166(benchmark::State& st) {
  mu::MacroTabState& s = quotes_state();
  if (s.quotes.board.quotes->entries.size() != 166) qx::bench::fail_run(st, "not 166 symbols");
  run_clocked(st, "quotes", 1, thread_seconds, [&] {
    mu::MacroPainter p;
    p.pointer = std::array<float, 2>{300, 400};
    const float h = mu::quotes_page(p, s, 1040, palette());
    if (h <= 0 || p.ops.size() < 166 * 10) qx::bench::fail_run(st, "quotes did not draw");
    benchmark::DoNotOptimize(p);
  });
}

}  // namespace

BENCHMARK(overview_page)->Iterations(101)->Unit(benchmark::kMillisecond);
BENCHMARK(quotes_page_166)->Iterations(51)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  // The Overview's p99: the rate of the slowest 1 % of runs (nearest rank).
  std::vector<double> rates = qx::bench::samples()["overview"];
  if (!rates.empty()) {
    std::sort(rates.begin(), rates.end());
    const double p99_rate = rates[size_t(double(rates.size()) * 0.01)];
    std::printf("self overview_page_p99: %.2f\n", 0.004 * p99_rate);
  }
  const auto q = qx::bench::spread_of(qx::bench::samples()["quotes"]);
  if (q.median > 0) std::printf("self quotes_page_166_symbols: %.2f\n", 0.002 * q.median);
  return 0;
}
