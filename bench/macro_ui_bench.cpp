// The Macro tab's own paths against their budgets: the load's book phase over 5 M yahoo
// and 1 M fred rows in memory (300 ms), 1,000 live rows merged into the
// factor book (0.5 ms), the recorded series search over 20,000 series (2 ms), the series
// wall painted with 600 tiles (1 ms), and each of the 14 pages painted headless on the
// sample lake (p50 1.5 ms, p99 4 ms), once as shapes only and once through the window
// layer with the toolkit's tessellation.
// Each prints "self NAME: X.XX", the budget over the median (p99 for the pages' second
// figure) thread CPU time; above 1 is within it.
#include <algorithm>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app_no_window.hpp"
#include "bench_common.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "macro/lake/sample.hpp"
#include "macro/ui/draw/macro_draw.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/views.hpp"
#include "macro/ui/workers/catalogue.hpp"

namespace {

using namespace qx::macro_ui;
using qx::bench::run_clocked;
using qx::bench::thread_seconds;

constexpr int64_t kDayNs = 86'400'000'000'000;
constexpr int64_t kAsOf = 19'905 * kDayNs;  // 2024-07-01, just after the sample lake's last day

const MacroPalette kPal = macro_palette({rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true});

// The sample lake loaded once, as the tab holds it.
const LakeSnapshot& sample_snapshot() {
  static const LakeSnapshot snap = [] {
    const std::string root = (std::filesystem::temp_directory_path() / "qx_macro_ui_bench_lake").string();
    std::filesystem::remove_all(root);
    auto written = qx::macro::macro_sample_lake_write(root, 5);
    if (!written) std::abort();
    auto s = lake_snapshot_load(root, "", kAsOf);
    if (!s || !s->book) std::abort();
    return std::move(*s);
  }();
  return snap;
}

// 1,000 rows after the book's newest: each tracked series' last row moved on by a day
// at a time, values nudged.
RowBatch live_batch(const qx::macro::FactorBook& book) {
  RowBatch b;
  int64_t newest = 0;
  std::vector<const qx::macro::MacroObservation*> lasts;
  for (const auto& [id, rows] : book.series)
    if (!rows.empty()) lasts.push_back(&rows.back());
  for (size_t k = 1; b.rows.size() < 1000; ++k)
    for (const qx::macro::MacroObservation* last : lasts) {
      if (b.rows.size() == 1000) break;
      qx::macro::MacroObservation o = *last;
      const int64_t shift = int64_t(k) * kDayNs;
      o.period_start += shift;
      o.period_end += shift;
      o.published_at += shift;
      o.ingested_at += shift;
      if (o.vintage_at) o.vintage_at += shift;
      o.value += 0.01 * double(k);
      newest = std::max({newest, o.published_at, o.ingested_at, o.period_end});
      b.rows.push_back(std::move(o));
    }
  b.as_of = newest + kDayNs;
  return b;
}

void live_rows(benchmark::State& st) {
  const LakeSnapshot& snap = sample_snapshot();
  const RowBatch batch = live_batch(*snap.book);
  MacroTabState s;
  for (auto _ : st) {
    st.PauseTiming();
    s.book = *snap.book;
    s.rows->send(batch);
    st.ResumeTiming();
    const double t0 = thread_seconds();
    merge_live_rows(s);
    qx::bench::samples()["live"].push_back(thread_seconds() - t0);
    if (s.rows_merged == 0) qx::bench::fail_run(st, "no live row merged");
  }
}

void series_filter(benchmark::State& st) {
  LakeSnapshot snap;
  const char* sources[] = {"fred", "yahoo", "cboe", "cftc", "eia", "alfred", "portwatch", "wasde"};
  for (size_t i = 0; i < 20'000; ++i) {
    RecordedSeriesRow r;
    r.source = sources[i % 8];
    r.name = macro_format("Series {} close of the {} desk", i, i % 97);
    r.key = macro_format("S{}|lin|D", i);
    snap.series.push_back(std::move(r));
  }
  size_t kept = 0;
  run_clocked(st, "filter", 1, thread_seconds, [&] {
    kept = recorded_series_filter(snap, " THE 4 DESK ").size();
    benchmark::DoNotOptimize(kept);
  });
  if (kept == 0) qx::bench::fail_run(st, "the search kept nothing");
}

void wall_tiles(benchmark::State& st) {
  std::vector<WallRow> rows(600);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].name = macro_format("Series {}", i);
    rows[i].subtitle = "fred, weekly";
    for (size_t j = 0; j < kWallValues; ++j) rows[i].values.push_back(float((i * 7 + j * 13) % 101));
    rows[i].min = 0;
    rows[i].max = 100;
  }
  size_t ops = 0;
  run_clocked(st, "wall", 1, thread_seconds, [&] {
    MacroPainter p;
    series_wall_draw(p, 0, 0, 1100, rows, rows.size(), kPal);
    ops = p.ops.size();
    benchmark::DoNotOptimize(ops);
  });
  if (ops < 600) qx::bench::fail_run(st, "the wall painted too little");
}

// Every page of the tab on the sample lake, one after another; each paint is a sample.
void pages(benchmark::State& st) {
  const LakeSnapshot& snap = sample_snapshot();
  MacroTabState s;
  s.snapshot = snap;
  s.book = s.snapshot->book;
  s.snapshot->book.reset();
  s.wall = s.snapshot->wall;
  s.wall_limit = std::min<uint64_t>(s.wall.size(), kWallShown);
  macro_derive_after_load(s);
  s.lake_error.reset();
  // The pages draw; no worker starts.
  s.lab.catalogue_started = true;
  s.analysis.started = true;
  s.spawn = [](const std::string&, std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no threads in the benchmark"));
  };
  std::vector<double>& times = qx::bench::samples()["page"];
  for (auto _ : st)
    for (MacroPage page : macro_pages()) {
      s.page = page;
      MacroPainter p;
      const double t0 = thread_seconds();
      macro_tab_paint(p, s, 1040, kPal);
      times.push_back(thread_seconds() - t0);
      if (p.ops.empty()) qx::bench::fail_run(st, "a page painted nothing");
    }
}

// The load's book phase over rows already in memory: 5 M yahoo rows (500 series, the 12
// tracked closes among them) and 1 M fred rows (100 series, the tracked ones among them)
// taken into a new book of the catalogue, then refreshed.
void book_phase(benchmark::State& st) {
  std::vector<qx::macro::MacroObservation> yahoo, fred;
  auto fill = [](std::vector<qx::macro::MacroObservation>& out, const std::string& source,
                 const std::vector<std::string>& keys, size_t per_series) {
    auto origin = std::make_shared<const qx::macro::ObservationOrigin>(
        qx::macro::ObservationOrigin{source, "https://bench.invalid/" + source, "sha256:bench"});
    out.reserve(keys.size() * per_series);
    for (size_t k = 0; k < keys.size(); ++k) {
      auto key = std::make_shared<const std::string>(keys[k]);
      for (size_t d = 0; d < per_series; ++d) {
        qx::macro::MacroObservation o;
        o.series_key = key;
        o.origin = origin;
        o.period_start = int64_t(d) * kDayNs;
        o.period_end = o.period_start + kDayNs;
        o.published_at = o.ingested_at = o.vintage_at = o.period_end;
        o.value = 50 + double((d * 31 + k * 7) % 1000) / 10;
        o.publication = 2;
        out.push_back(std::move(o));
      }
    }
  };
  MacroCatalogue cat = macro_catalogue_build();
  std::vector<std::string> ykeys, fkeys;
  for (const auto& p : cat.sectors) ykeys.push_back(p.key);
  ykeys.push_back(cat.benchmark.key);
  while (ykeys.size() < 500) ykeys.push_back(macro_format("B{}|lin|D|CLOSE|split|USD", ykeys.size()));
  for (const auto& f : cat.series)
    if (f.source == "fred") fkeys.push_back(f.key);
  while (fkeys.size() < 100) fkeys.push_back(macro_format("F{}|lin|D", fkeys.size()));
  fill(yahoo, "yahoo", ykeys, 10'000);
  fill(fred, "fred", fkeys, 10'000);
  size_t tracked = 0;
  run_clocked(st, "book", 1, thread_seconds, [&] {
    MacroCatalogue c = macro_catalogue_build();
    qx::macro::FactorBook book = qx::macro::factor_book_new(std::move(c.series), std::move(c.sectors),
                                                            std::move(c.benchmark), 20'000 * kDayNs, 0);
    qx::macro::factor_book_append(book, fred);
    qx::macro::factor_book_append(book, yahoo);
    qx::macro::factor_book_refresh(book);
    tracked = 0;
    for (const auto& [id, rows] : book.series) tracked += !rows.empty();
    benchmark::DoNotOptimize(book);
  });
  if (tracked < 12) qx::bench::fail_run(st, "the book took too few series");
}

// The same pages through the window layer in a Dear ImGui context without a renderer:
// the shell, the replayed shapes and the toolkit's tessellation of them, one frame a page.
void pages_drawn(benchmark::State& st) {
  const LakeSnapshot& snap = sample_snapshot();
  MacroTabState s;
  s.open = true;
  s.lake_started = true;
  s.page_restored = true;
  s.snapshot = snap;
  s.book = s.snapshot->book;
  s.snapshot->book.reset();
  s.wall = s.snapshot->wall;
  s.wall_limit = std::min<uint64_t>(s.wall.size(), kWallShown);
  macro_derive_after_load(s);
  s.lab.catalogue_started = true;
  s.analysis.started = true;
  s.spawn = [](const std::string&, std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("no threads in the benchmark"));
  };
  qx::gui::test::HeadlessImGui gui(1280, 800);
  qx::bench::NoWindow tk;
  const ThemeColours theme{rgba(27, 27, 27), rgba(230, 230, 230), rgba(150, 150, 150), true};
  std::vector<double>& times = qx::bench::samples()["frame"];
  for (auto _ : st)
    for (MacroPage page : macro_pages()) {
      s.page = page;
      const double t0 = thread_seconds();
      ImGui::NewFrame();
      macro_panel_shell(s, {0, 0, 1280, 800}, theme, tk, {});
      ImGui::Render();
      times.push_back(thread_seconds() - t0);
      if (ImGui::GetDrawData()->TotalVtxCount == 0) qx::bench::fail_run(st, "a page drew nothing");
    }
}

BENCHMARK(pages_drawn)->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(book_phase)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(live_rows)->Iterations(51)->Unit(benchmark::kMicrosecond);
BENCHMARK(series_filter)->Iterations(51)->Unit(benchmark::kMicrosecond);
BENCHMARK(wall_tiles)->Iterations(51)->Unit(benchmark::kMicrosecond);
BENCHMARK(pages)->Iterations(21)->Unit(benchmark::kMillisecond);

double median_seconds(const std::string& name) {
  auto& v = qx::bench::samples()[name];
  if (name == "filter" || name == "wall" || name == "book") {  // kept as rates of one item: seconds are 1 / rate
    std::vector<double> secs;
    for (double r : v) secs.push_back(1.0 / r);
    return qx::bench::spread_of(secs).median;
  }
  return qx::bench::spread_of(v).median;
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = qx::bench::run_benchmarks(argc, argv)) return rc;
  const std::pair<const char*, double> budgets[] = {
      {"live", 0.0005}, {"filter", 0.002}, {"wall", 0.001}, {"book", 0.3}};
  const char* names[] = {"macro_live_rows_1000", "macro_series_search_20000", "macro_wall_600_tiles",
                         "macro_book_phase_6m_rows"};
  for (size_t i = 0; i < 4; ++i) {
    const double m = median_seconds(budgets[i].first);
    if (m > 0) std::printf("self %s: %.2f\n", names[i], budgets[i].second / m);
  }
  for (const auto& [sample, name] : {std::pair{"page", "macro_page_paint"}, std::pair{"frame", "macro_page_frame"}}) {
    const std::vector<double>& v = qx::bench::samples()[sample];
    if (v.empty()) continue;
    const FrameStats f = frame_stats(v);
    if (f.p50 > 0) std::printf("self %s_p50: %.2f\n", name, 0.0015 / f.p50);
    if (f.p99 > 0) std::printf("self %s_p99: %.2f\n", name, 0.004 / f.p99);
  }
  return 0;
}
