// Saved runs: run_folder_write of 100,000 trades and 1,000,000 equity points on a
// memory file system against Python's json and csv writing the same files (the
// data handed to Python before its clock starts), with and without flushing;
// reading the trades back against Python's csv reader; and a pass of the
// Strategies folder watcher over 1,000 unchanged files against a bare listing of
// the same folder. Prints "ratio NAME: X.XX" (peer time over ours) and "self".
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/runs/run_detail.hpp"
#include "app/runs/run_folder.hpp"
#include "app/strategies/strategy_file.hpp"
#include "app/strategies/watcher.hpp"

namespace fs = std::filesystem;
using namespace qx::app;

namespace {

// Seconds on the steady clock, which never steps back; only the difference between two readings
// means anything.
double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a copy, so the caller's order is kept. The list must not be empty; five times give index
// 2, twenty-one give index 10.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The seed is fixed and values come from plain remainders of mt19937_64, whose sequence the C++
// standard fixes, so each run of the bench writes the same data. Adding or reordering an rng call
// changes all values after it.
RunFolderData make_data() {
  RunFolderData d;
  d.strategy = "bench";
  d.symbol = "BTCUSD";
  d.timestamp = "2026-12-15T22:37:05.123456700Z";
  d.set_text = "; Ostrevo inputs (.set): name=value[||start||step||stop||Y]\nfast=9\n";
  d.settings_text = "{\"speed\":\"Max\"}";
  d.report.json = *qx::core::json_parse("{\"summary\":{\"net_profit\":1.5,\"trades\":100000}}");
  std::mt19937_64 rng(1);
  for (uint32_t i = 0; i < 100'000; ++i) {
    RunTrade t;
    t.n = i + 1;
    // 1 or 2; the Python peer writes 1 as long and the other as short.
    t.side = static_cast<uint8_t>(1 + rng() % 2);
    // Entries are one second apart and each trade lasts half a second, so no two trades overlap.
    t.entry_t = 1'700'000'000'000'000'000 + static_cast<int64_t>(i) * 1'000'000'000;
    t.exit_t = t.entry_t + 500'000'000;
    t.size = static_cast<int64_t>(rng() % 100);
    t.entry_price = 60000.0 + static_cast<double>(rng() % 1'000'000) / 100.0;
    t.exit_price = static_cast<int64_t>(rng() % 10'000'000);
    // The cast comes before the subtraction because rng() is unsigned and would wrap below zero.
    // The range is -1,000,000,000 to 999,999,999, which the peer prints as -1000.000000 to
    // 999.999999.
    t.pnl = static_cast<int64_t>(rng() % 2'000'000'000) - 1'000'000'000;
    t.fees = static_cast<int64_t>(rng() % 1'000'000);
    t.mae = -static_cast<int64_t>(rng() % 1'000'000'000);
    t.mfe = static_cast<int64_t>(rng() % 1'000'000'000);
    d.report.trades.push_back(t);
  }
  for (int64_t i = 0; i < 1'000'000; ++i)
    d.report.equity.push_back({1'700'000'000'000'000'000 + i * 1'000'000,
                               10'000'000'000 + static_cast<int64_t>(rng() % 1'000'000'000),
                               -static_cast<int64_t>(rng() % 100'000'000), static_cast<int64_t>(rng() % 5)});
  for (int64_t i = 0; i < 100; ++i)
    d.report.daily.push_back({20240101 + i, static_cast<int64_t>(rng() % 1'000'000), 3, 1});
  return d;
}

// The same data as text lines Python reads before its clock starts.
void write_peer_input(const RunFolderData& d, const std::string& path) {
  std::ofstream f(path);
  // The peer reads this line first and then exactly that many lines of trades, equity and daily
  // rows, so the three loops below must keep this order.
  f << d.report.trades.size() << " " << d.report.equity.size() << " " << d.report.daily.size() << "\n";
  char buf[64];
  for (const RunTrade& t : d.report.trades) {
    // %a writes the double in hexadecimal with no rounding, and float.fromhex in the peer gets the
    // same value back. The stream's default of six digits would turn 61234.56 into 61234.6.
    std::snprintf(buf, sizeof buf, "%a", t.entry_price);
    // side goes through int because a uint8_t would be written as a character. The price must stay
    // the seventh field, the one the peer parses as a float.
    f << t.n << " " << t.instrument << " " << int(t.side) << " " << t.entry_t << " " << t.exit_t << " " << t.size << " "
      << buf << " " << t.exit_price << " " << t.pnl << " " << t.fees << " " << t.mae << " " << t.mfe << "\n";
  }
  for (const RunEquityPoint& p : d.report.equity)
    f << p.t << " " << p.equity << " " << p.drawdown << " " << p.position << "\n";
  for (const RunDailyRow& r : d.report.daily) f << r.day << " " << r.pnl << " " << r.trades << " " << r.wins << "\n";
}

// The peer has two modes and prints the median of its own times in seconds. "write" parses the
// input and makes each folder outside the clock, then times writing the seven files, with an fsync
// for each when sync is 1. "read" times opening the CSV and converting its columns except the
// instrument. money takes the absolute value first because Python's // rounds down: -1,500,000
// must give -1.500000, while -1500000 // 1000000 is -2.
constexpr const char* kPeer = R"PY(
import csv, json, os, sys, time
mode, src, out, reps, sync = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5] == "1"
def money(v):
    s = "-" if v < 0 else ""
    v = abs(v)
    return "%s%d.%06d" % (s, v // 1000000, v % 1000000)
def put(path, text):
    with open(path, "w", newline="") as f:
        f.write(text) if isinstance(text, str) else text(f)
        if sync:
            f.flush(); os.fsync(f.fileno())
if mode == "write":
    with open(src) as f:
        nt, ne, nd = map(int, f.readline().split())
        trades = [f.readline().split() for _ in range(nt)]
        trades = [[int(x) for x in t[:6]] + [float.fromhex(t[6])] + [int(x) for x in t[7:]] for t in trades]
        equity = [tuple(map(int, f.readline().split())) for _ in range(ne)]
        daily = [tuple(map(int, f.readline().split())) for _ in range(nd)]
    times = []
    for r in range(reps):
        d = os.path.join(out, "peer%d" % r)
        os.makedirs(d, exist_ok=True)
        t0 = time.perf_counter()
        put(os.path.join(d, "report.json"), json.dumps({"summary": {"net_profit": 1.5, "trades": nt}}, separators=(",", ":")))
        def trades_csv(f):
            w = csv.writer(f, lineterminator="\n")
            w.writerow("n,instrument,side,entry_t,exit_t,size,entry_price,exit_price,pnl,fees,mae,mfe".split(","))
            w.writerows([t[0], t[1], "long" if t[2] == 1 else "short", t[3], t[4], t[5], repr(t[6]), t[7],
                         money(t[8]), money(t[9]), money(t[10]), money(t[11])] for t in trades)
        put(os.path.join(d, "trades.csv"), trades_csv)
        def equity_csv(f):
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["t", "equity", "drawdown", "position"])
            w.writerows([p[0], money(p[1]), money(p[2]), p[3]] for p in equity)
        put(os.path.join(d, "equity.csv"), equity_csv)
        def daily_csv(f):
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["day", "pnl", "trades", "wins"])
            w.writerows([x[0], money(x[1]), x[2], x[3]] for x in daily)
        put(os.path.join(d, "daily.csv"), daily_csv)
        put(os.path.join(d, "run.json"), json.dumps({"schema": "qx.run/1", "strategy": "bench", "tags": []}, indent=2))
        put(os.path.join(d, "inputs.set"), "; Ostrevo inputs (.set): name=value[||start||step||stop||Y]\nfast=9\n")
        put(os.path.join(d, "journal.txt"), "")
        times.append(time.perf_counter() - t0)
    times.sort()
    print(times[len(times) // 2])
else:
    times = []
    for r in range(reps):
        t0 = time.perf_counter()
        with open(src, newline="") as f:
            rows = csv.reader(f)
            next(rows)
            got = [(int(x[0]), x[2], int(x[3]), int(x[4]), float(x[5]), float(x[6]), float(x[7]), float(x[8]),
                    float(x[9]), float(x[10]), float(x[11])) for x in rows if len(x) >= 12]
        times.append(time.perf_counter() - t0)
    times.sort()
    print(times[len(times) // 2])
)PY";

// Returns the seconds the script printed, or -1 if it could not be started, printed nothing or
// ended with a non-zero status. The command goes through a shell, so an argument with a space in
// it would be split in two.
double run_peer(const std::string& script, const std::string& args) {
  FILE* p = ::popen(("/usr/bin/python3 " + script + " " + args).c_str(), "r");
  if (!p) return -1;
  char buf[128] = {};
  const bool ok = std::fgets(buf, sizeof buf, p) != nullptr;
  // Called even when nothing was read, since it closes the pipe, waits for the child and yields
  // its status.
  const int rc = ::pclose(p);
  return ok && rc == 0 ? std::atof(buf) : -1;
}

}  // namespace

int main() {
  const fs::path root = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path dir = root / ("qx_app_runs_bench" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string script = (dir / "peer.py").string();
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // Python opens it.
  std::ofstream(script) << kPeer;
  bool failed = false;

  RunFolderData d = make_data();
  write_peer_input(d, (dir / "input.txt").string());
  std::string last;
  // The flushed round comes second, so last ends up naming a folder from that round, which the
  // read test below loads.
  for (const bool sync : {false, true}) {
    d.sync = sync;
    std::vector<double> ours;
    for (int r = 0; r < 5; ++r) {
      const double t0 = now_s();
      const auto p = run_folder_write((dir / "runs").string(), d);
      ours.push_back(now_s() - t0);
      if (!p) {
        std::fprintf(stderr, "run_folder_write failed: %s\n", runs_error_text(p.error()).c_str());
        failed = true;
        // Leaves only the inner loop: the peer still runs once, and the test of failed after it
        // ends the outer loop.
        break;
      }
      last = *p;
    }
    const double peer =
        run_peer(script, "write " + (dir / "input.txt").string() + " " + dir.string() + " 5 " + (sync ? "1" : "0"));
    // Covers the -1 of run_peer, and a zero time, before anything is divided or printed.
    if (failed || peer <= 0) {
      failed = true;
      break;
    }
    std::printf("run_folder_write%s: ours %.1f ms, python %.1f ms\n", sync ? " (fsync)" : "", median(ours) * 1e3,
                peer * 1e3);
    // Python 900 ms against our 300 ms prints 3.00, so above 1 means ours is faster.
    std::printf("ratio run_folder_write%s_vs_python: %.2f\n", sync ? "_fsync" : "", peer / median(ours));
  }

  if (!failed) {
    std::vector<double> ours;
    for (int r = 0; r < 5; ++r) {
      const double t0 = now_s();
      // Our call gets the whole run folder, while the peer below gets only its trades.csv.
      const auto detail = run_detail_load(last);
      ours.push_back(now_s() - t0);
      if (!detail || detail->trades.size() != 100'000) failed = true;
    }
    // The script unpacks five arguments before it looks at the mode, so "-" and 0 must be passed
    // although reading uses neither.
    const double peer = run_peer(script, "read " + last + "/trades.csv - 5 0");
    if (peer <= 0) failed = true;
    if (!failed) {
      std::printf("run_detail_load: ours %.1f ms, python csv %.1f ms\n", median(ours) * 1e3, peer * 1e3);
      std::printf("ratio run_detail_load_vs_python_csv: %.2f\n", peer / median(ours));
    }
  }

  if (!failed) {
    const fs::path strategies = dir / "strategies";
    fs::create_directories(strategies);
    for (int i = 0; i < 1000; ++i)
      std::ofstream(strategies / ("s" + std::to_string(i) + ".vantle")) << "strategy \"S\"\n";
    // Taken after the files are written and before the first pass, so a later difference comes
    // from the scans.
    const uint64_t opened = strategy_files_opened();
    std::vector<double> pass, bare;
    for (int r = 0; r < 21; ++r) {
      double t0 = now_s();
      const auto stamps = scan_strategies_full(strategies.string());
      pass.push_back(now_s() - t0);
      if (stamps.size() != 1000) failed = true;
      t0 = now_s();
      size_t n = 0;
      if (DIR* dd = ::opendir(strategies.c_str())) {
        while (const dirent* e = ::readdir(dd)) {
          // The bare pass stats each entry, "." and ".." included, so n reaches 1,002 here; that
          // is why the test below is a lower limit while the scan must return exactly 1,000.
          struct stat st {};
          n += ::fstatat(::dirfd(dd), e->d_name, &st, 0) == 0;
        }
        ::closedir(dd);
      }
      bare.push_back(now_s() - t0);
      if (n < 1000) failed = true;
    }
    // This check is what allows the line below to print "files opened: 0" as fixed text: any file
    // opened in the 21 passes sets failed and nothing is printed.
    if (strategy_files_opened() != opened) failed = true;
    if (!failed) {
      std::printf("watcher pass over 1000 unchanged files: %.2f ms, files opened: 0\n", median(pass) * 1e3);
      // A bare listing of 1.0 ms against a pass of 1.25 ms prints 0.80; the nearer to 1, the less
      // the watcher adds to the listing.
      std::printf("self watcher_pass_vs_bare_listing: %.2f\n", median(bare) / median(pass));
    }
  }
  // Failures above set the flag instead of returning, so the folder is removed on those paths too.
  fs::remove_all(dir);
  return failed ? 1 : 0;
}
