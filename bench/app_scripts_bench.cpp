// What the scripts panel costs a frame, each against a plainer way of doing the same
// work ("self" figures, higher is better), with the p99 of single calls printed
// beside their limits:
// - the editor's pieces of a 100 KB script with 500 problems (limit 0.5 ms), against
//   looking for the most severe covering span of every piece among all problems;
// - one Trade markers candle update over 100,000 markers (limit 2 us), against a
//   scan of every marker;
// - Test results with 100,000 trades: the shading of its equity curve and the rows a
//   190-point list shows (limit 1 ms), against formatting every row.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/scripts/script_problems.hpp"
#include "app/scripts/test_results_text.hpp"
#include "app/scripts/trade_markers.hpp"
#include "bars/series.hpp"
#include "bench_common.hpp"
#include "core/view.hpp"

namespace {

using namespace qx::app;

struct Script {
  uint32_t length = 100'000;
  std::vector<qx::script::Diagnostic> diags;
  Script() {
    std::mt19937 rng(3);
    for (int i = 0; i < 500; ++i) {
      qx::script::Diagnostic d;
      d.start = rng() % length;
      d.end = std::min<uint32_t>(length, d.start + 1 + rng() % 40);
      d.severity = qx::script::Severity(rng() % 3);
      diags.push_back(d);
    }
  }
};

std::vector<double>& p99s(const std::string& name) {
  static std::map<std::string, std::vector<double>> m;
  return m[name];
}

double p99_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
}

template <class Body>
void timed(benchmark::State& state, const std::string& name, Body&& body) {
  std::vector<double>& calls = p99s(name);
  calls.clear();
  qx::bench::run_clocked(state, name, 1, qx::bench::steady_seconds, [&] {
    const double t0 = qx::bench::steady_seconds();
    body();
    calls.push_back(qx::bench::steady_seconds() - t0);
  });
}

void BM_EditorPieces(benchmark::State& state) {
  static Script s;
  EditorPieceScratch scratch;
  std::vector<EditorPiece> out;
  timed(state, "pieces", [&] {
    editor_pieces(s.diags, s.length, scratch, out);
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_EditorPiecesScan(benchmark::State& state) {
  static Script s;
  std::vector<uint32_t> bounds;
  std::vector<EditorPiece> out;
  timed(state, "pieces_scan", [&] {
    bounds.clear();
    out.clear();
    for (const auto& d : s.diags) bounds.push_back(d.start), bounds.push_back(d.end);
    bounds.push_back(s.length);
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    uint32_t at = 0;
    for (uint32_t b : bounds) {
      if (b <= at) continue;
      EditorPiece p{at, b, std::nullopt};
      for (const auto& d : s.diags)
        if (d.start <= p.start && d.end >= p.end && (!p.severity || d.severity < *p.severity)) p.severity = d.severity;
      out.push_back(p);
      at = b;
    }
    benchmark::DoNotOptimize(out.data());
  });
}

struct Markers {
  std::shared_ptr<SharedTradeMarkers> shared = std::make_shared<SharedTradeMarkers>();
  Markers() {
    std::vector<TradeMarker> m;
    for (int i = 0; i < 100'000; ++i) m.push_back({int64_t(i) * 30'000'000'000, 100.0 + i % 50, i % 2 == 1});
    show_trade_markers(*shared, std::move(m));
  }
};

void BM_MarkersUpdate(benchmark::State& state) {
  static Markers m;
  TradeMarkersOverlay o(m.shared);
  (void)o.needs_refeed();
  qx::core::SeriesList out;
  uint64_t k = 0;
  qx::bars::Bar warm;
  o.update(warm, out);
  timed(state, "markers", [&] {
    // The forming candle again and again, as a live chart feeds it.
    qx::bars::Bar b;
    b.index = 25'000 + (k & 1);
    b.open_time = int64_t(b.index) * 60'000'000'000;
    b.end_time = b.open_time + 59'000'000'000;
    ++k;
    o.update(b, out);
    benchmark::DoNotOptimize(out.series.data());
  });
}

void BM_MarkersScan(benchmark::State& state) {
  static Markers m;
  qx::core::SeriesList out;
  timed(state, "markers_scan", [&] {
    const int64_t t0 = 25'000LL * 60'000'000'000, t1 = t0 + 60'000'000'000;
    std::optional<double> entry, exit;
    for (const TradeMarker& x : m.shared->list)
      if (x.time >= t0 && x.time < t1) (x.exit ? exit : entry) = x.price;
    if (entry) qx::core::series_list_put_point(out, 0, 25'000, *entry);
    if (exit) qx::core::series_list_put_point(out, 1, 25'000, *exit);
    benchmark::DoNotOptimize(out.series.data());
  });
}

struct Result {
  std::vector<EquityPoint> equity;
  std::vector<ResultTrade> trades;
  Result() {
    std::mt19937 rng(5);
    double e = 10'000;
    for (int i = 0; i < 100'000; ++i) {
      ResultTrade t;
      t.n = uint32_t(i + 1);
      t.entry_t = int64_t(i) * 60'000'000'000;
      t.exit_t = t.entry_t + 30'000'000'000;
      t.entry_price_units = 60'000 + double(rng() % 1000);
      t.exit_price_units = 60'000 + double(rng() % 1000);
      t.size = 0.01;
      t.pnl = double(int(rng() % 200) - 100) / 10;
      t.fees = 0.02;
      e += t.pnl;
      trades.push_back(t);
      equity.push_back({t.exit_t, e});
    }
  }
};

// One frame's own work: the frame of the curve, its shading (kept while the result
// and the area stay) and the visible rows.
void results_frame(const Result& r, size_t rows) {
  static EquityShadeCache cache;
  const EquityFrame f = equity_frame(r.equity, 10'000, 0, 0, 640, 150);
  const auto& columns = equity_drop_columns_cached(cache, r.equity, f, 1.0f);
  benchmark::DoNotOptimize(columns.data());
  for (size_t i = 0; i < rows; ++i) {
    std::string row = test_trade_row_text(r.trades[i]);
    benchmark::DoNotOptimize(row.data());
  }
}

void BM_ResultsFrame(benchmark::State& state) {
  static Result r;
  timed(state, "results", [&] { results_frame(r, 12); });  // 190 points hold 12 rows
}

// Every row formatted and the shading computed again each frame.
void BM_ResultsFrameEveryRow(benchmark::State& state) {
  static Result r;
  timed(state, "results_every_row", [&] {
    const EquityFrame f = equity_frame(r.equity, 10'000, 0, 0, 640, 150);
    auto columns = equity_drop_columns(r.equity, f, 1.0f);
    benchmark::DoNotOptimize(columns.data());
    for (const ResultTrade& t : r.trades) {
      std::string row = test_trade_row_text(t);
      benchmark::DoNotOptimize(row.data());
    }
  });
}

BENCHMARK(BM_EditorPieces)->MinTime(0.5);
BENCHMARK(BM_EditorPiecesScan)->MinTime(0.5);
BENCHMARK(BM_MarkersUpdate)->MinTime(0.5);
BENCHMARK(BM_MarkersScan)->MinTime(0.5);
BENCHMARK(BM_ResultsFrame)->MinTime(0.5);
BENCHMARK(BM_ResultsFrameEveryRow)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  qx::bench::print_ratios(
      {{"pieces", "pieces_scan"}, {"markers", "markers_scan"}, {"results", "results_every_row"}},
      {"self editor_pieces_vs_scan", "self trade_markers_update_vs_scan", "self test_results_frame_vs_every_row"});
  std::printf("p99 editor_pieces: %.3f ms (limit 0.5)\n", p99_of(p99s("pieces")) * 1e3);
  std::printf("p99 trade_markers_update: %.3f us (limit 2)\n", p99_of(p99s("markers")) * 1e6);
  std::printf("p99 test_results_frame: %.3f ms (limit 1)\n", p99_of(p99s("results")) * 1e3);
  return 0;
}
