// The Saved runs window's costs: filtering and ordering 10,000 rows (one frame's
// work, bound 1 ms), scanning 10,000 run folders with a warm cache (bound 150 ms),
// the web page, CSV and ZIP of a run with 100,000 trades and 50,000 journal lines
// (bounds 150, 40 and 120 ms), and our CRC-32 against zlib's on the same bytes.
// Prints "bound NAME: X" (the bound over our best time; at least 1 holds it) and
// "ratio crc32: X" (zlib's time over ours).
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/runs/run_export.hpp"
#include "app/runs/runs_browser.hpp"

namespace fs = std::filesystem;
using namespace qx::app;

namespace {

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Keeps the shortest of n runs, since other work on the machine can only lengthen a run. With n =
// 0 it would return the starting 1e9.
double best_of(int n, const std::function<void()>& f) {
  double best = 1e9;
  for (int i = 0; i < n; ++i) {
    const double t0 = now_s();
    f();
    best = std::min(best, now_s() - t0);
  }
  return best;
}

// The fixed seed gives the same rows each time. The names mix capitals, a lower-case one and a
// non-ASCII one, so ordering by strategy has more than plain capitals to compare.
std::vector<RunListRow> random_rows(size_t n) {
  std::mt19937_64 rng(7);
  const char* names[] = {"Trend follow", "Mean reversion", "Breakout", "Äpfel", "scalper", "Momentum"};
  std::vector<RunListRow> rows(n);
  for (size_t i = 0; i < n; ++i) {
    RunListRow& r = rows[i];
    r.folder = "/runs/" + std::to_string(i);
    r.strategy = names[rng() % 6];
    r.symbol = rng() % 2 ? "BTC-USD" : "ETHUSDT";
    r.note = rng() % 3 ? "" : "a note about trend days";
    r.tags = {"t" + std::to_string(rng() % 9)};
    // 10 to 29 always has two digits, so the stamps have equal length and order by date even as
    // text.
    r.timestamp = "2026-01-" + std::to_string(10 + rng() % 20) + "T10:00:00.000000000Z";
    // The cast to signed comes before the subtraction, otherwise values under 10,000 would wrap to
    // huge ones. The result lies between about -1428.57 and 1428.43.
    r.net_profit = double(int64_t(rng() % 20000) - 10000) / 7;
    // About one row in four keeps no profit factor, so ordering by it also meets rows without a
    // value.
    if (rng() % 4) r.profit_factor = double(rng() % 300) / 100;
    r.trades = uint32_t(rng() % 200);
    r.starred = rng() % 5 == 0;
  }
  return rows;
}

void filter_and_order() {
  RunsBrowserState s;
  s.rows = random_rows(10'000);
  std::sort(s.rows.begin(), s.rows.end(), saved_run_before);  // held newest first, as the scan gives them
  size_t listed = 0;
  // The dearest frames: text keys lower-cased at each comparison, and a search.
  const double best = best_of(30, [&] {
    s.search = "";
    s.sort_key = RunSortKey::Strategy;
    listed += listed_runs(s).size();
    s.search = "trend btc";
    s.sort_key = RunSortKey::Pf;
    listed += listed_runs(s).size();
  });
  // Each timed run makes two listings, hence best / 2: 0.8 ms for the pair is 0.4 ms a frame,
  // which prints 2.50 against the 1 ms bound.
  std::printf("bound runs_filter_order_10k: %.2f\n", 0.001 / (best / 2));
  if (listed == 0) std::printf("(nothing listed)\n");
}

void scan_runs(const fs::path& root) {
  const fs::path runs = root / "runs";
  for (int i = 0; i < 10'000; ++i) {
    // i = 123 gives 20260113-100033_S_123. Date and time repeat over the 10,000 folders; the
    // number at the end keeps the names apart.
    const fs::path d =
        runs / ("2026011" + std::to_string(i % 10) + "-1000" + std::to_string(10 + i % 50) + "_S_" + std::to_string(i));
    fs::create_directories(d);
    std::ofstream(d / "run.json") << "{\"schema\": \"qx.run/1\", \"timestamp\": \"2026-01-1" << i % 10
                                  << "T10:00:00.000000000Z\", \"strategy\": \"S" << i % 17
                                  << "\", \"symbol\": \"BTC-USD\", \"summary\": {\"net_profit\": " << i % 300
                                  << ".5, \"trades\": " << i % 40 << ", \"profit_factor\": 1.2, \"max_drawdown\": 3, "
                                  << "\"win_rate\": 0.5}, \"note\": \"\", \"starred\": false, \"tags\": [\"a\"]}";
  }
  size_t n = saved_runs_scan(runs.string()).size();  // warms the cache
  // The sizes are added to n so the results are used; with the warming scan that makes 60,000 when
  // all six find every folder.
  const double best = best_of(5, [&] { n += saved_runs_scan(runs.string()).size(); });
  std::printf("bound runs_scan_10k_warm: %.2f\n", 0.150 / best);
  if (n < 10'000) std::printf("(scan found %zu)\n", n);
}

void exports() {
  RunDetail d;
  // The name, the note and the journal lines hold &, <, > and quotes, so the exports meet
  // characters that HTML and CSV must escape.
  d.row.strategy = "Trend & <follow>";
  d.row.symbol = "BTC-USD";
  d.row.timestamp = "2026-01-10T10:00:00.000000000Z";
  d.row.note = "a \"quoted\" note";
  d.instrument = "coinbase:BTC-USD";
  std::mt19937_64 rng(3);
  std::vector<RunTrade> trades;
  for (uint32_t i = 0; i < 100'000; ++i) {
    const int64_t t = 1'700'000'000'000'000'000 + int64_t(i) * 1'000'000'000;
    const int64_t pnl = int64_t(rng() % 2'000'000) - 1'000'000;
    // The same trade is kept in two forms: RunTrade holds money as whole millionths and TradeRow
    // as a double. A pnl of 250,000 here is 0.25 there, and the fee of 1,000 is 0.001, so change
    // both together.
    trades.push_back(
        RunTrade{i + 1, 1, uint8_t(1 + i % 2), t, t + 500'000'000, 3, 60'000.25 + i % 100, 60'010, pnl, 1'000, 0, 0});
    d.trades.push_back(TradeRow{i % 2 ? "long" : "short", i + 1, t, t + 500'000'000, 3, 60'000.25 + i % 100, 60'010,
                                double(pnl) / 1e6, 0.001, 0, 0});
  }
  for (int i = 0; i < 50'000; ++i)
    d.journal.push_back("10:00:" + std::to_string(i % 60) + " order #" + std::to_string(i) + " buy 3 @ 60000.25 <ok>");
  // Built outside the clocks, so the CSV and ZIP times do not include formatting the trades.
  const std::string trades_csv = run_trades_csv(trades);
  std::string journal_text;
  for (const std::string& l : d.journal) journal_text += l + "\n";
  size_t bytes = 0;
  const double html = best_of(5, [&] { bytes += run_to_html(d).size(); });
  const double csv = best_of(5, [&] { bytes += run_to_csv(d, trades_csv).size(); });
  const std::vector<ZipMember> members = {
      {"run/journal.txt", journal_text}, {"run/run.json", std::string(4000, '{')}, {"run/trades.csv", trades_csv}};
  const double zip = best_of(5, [&] { bytes += zip_stored(members, 33, 0)->size(); });
  std::printf("bound runs_export_html_100k: %.2f\n", 0.150 / html);
  std::printf("bound runs_export_csv_100k: %.2f\n", 0.040 / csv);
  std::printf("bound runs_export_zip_100k: %.2f\n", 0.120 / zip);
  if (bytes == 0) std::printf("(nothing written)\n");
}

void crc() {
  // 64 MiB, which fits the 32-bit length zlib's crc32 takes. It is filled before either clock
  // starts.
  std::string data(64 << 20, '\0');
  std::mt19937_64 rng(11);
  for (char& c : data) c = char(rng());
  // Keeping both sums lets them be compared below and gives each timed call a result that is used.
  uint32_t ours_v = 0, theirs_v = 0;
  const double ours = best_of(5, [&] { ours_v = crc32_zip(data); });
  const double theirs = best_of(
      5, [&] { theirs_v = uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()))); });
  if (ours_v != theirs_v) std::printf("(crc32 differs from zlib's)\n");
  std::printf("ratio crc32: %.2f\n", theirs / ours);
}

}  // namespace

int main() {
  const fs::path root = fs::exists("/dev/shm") ? fs::path("/dev/shm") / ("qx_runs_bench_" + std::to_string(::getpid()))
                                               : fs::temp_directory_path() / "qx_runs_bench";
  // The fallback name has no process id, so a folder left by an earlier run could still be there
  // and add to the scan.
  fs::remove_all(root);
  fs::create_directories(root);
  filter_and_order();
  scan_runs(root);
  exports();
  crc();
  fs::remove_all(root);
  return 0;
}
