// CSV import throughput on three shapes of trade files (epoch milliseconds,
// Databento-style nanoseconds with integer prices in 1e-9, text times):
//   bound import_<shape>: whole import rows/s over our own read + parse rows/s of the
//     same file (the part every import must do; events and the store come on top);
//   ratio parse_python_<shape>: our read + parse over Python's csv + Decimal reading the
//     same file (a real peer doing the same parse, interpreter start included).
// Rows: QX_IMPORT_BENCH_ROWS (default 10,000,000; the Python peer reads the first
// 1,000,000 rows of its own copy).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_common.hpp"
#include "import/detect.hpp"
#include "import/importer.hpp"
#include "import/line_reader.hpp"
#include "import/row.hpp"

namespace {

namespace fs = std::filesystem;

// Writes synthetic trade files into a temporary directory, then times parsing and importing them,
// with Python parsing a smaller copy as the peer. Each benchmark takes an index into the table of
// shapes, creates the file if it is not there yet, and detects its column plan before the clock
// starts. Every timed pass must account for exactly the number of rows written, or the run fails.
// Results are filed under a prefix plus the shape's name; main builds its pairs from the same
// prefixes and removes the directory at the end.
uint64_t bench_rows() {
  const char* env = std::getenv("QX_IMPORT_BENCH_ROWS");
  // Only an unset variable gives the default; text that does not begin with a number reads as 0.
  return env ? std::strtoull(env, nullptr, 10) : 10'000'000ULL;
}

const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "qx-import-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable buffer. Its result points into tmpl,
    // so it is copied into a path before tmpl goes away. The static makes this happen once per
    // process.
    return fs::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

// One file layout. The row function returns a whole line with its newline and depends only on i,
// so a shorter file is a prefix of a longer one.
struct Shape {
  const char* name;
  std::string header;
  std::string (*row)(uint64_t i);
};

// Four rows share each millisecond. Row 5 is 1767571200001,43005.15,0.1005,buy. The decimals start
// at 10 and 1000, so they keep their width without zero padding.
std::string epoch_row(uint64_t i) {
  const uint64_t t = 1'767'571'200'000ULL + i / 4;
  return std::to_string(t) + "," + std::to_string(43000 + i % 97) + "." + std::to_string(10 + i % 90) + ",0." +
         std::to_string(1000 + i % 9000) + (i % 3 ? ",buy\n" : ",sell\n");
}
// Rows are 250 microseconds apart and prices move in steps of 0.25, written in units of 1e-9: row
// 1 has 4500250000000, which is 4500.25. The ask is one step above the bid. The 14 fields must
// stay in the order of the header in kShapes.
std::string dbn_row(uint64_t i) {
  const uint64_t t = 1'767'571'200'000'000'000ULL + i * 250'000;
  const uint64_t px = 4'500'000'000'000ULL + (i % 40) * 250'000'000ULL;
  return std::to_string(t) + "," + std::to_string(t - 100) + ",1,1,1,T," + (i % 2 ? "B" : "A") + "," +
         std::to_string(px) + "," + std::to_string(1 + i % 9) + "," + std::to_string(i) + "," + std::to_string(px) +
         "," + std::to_string(px + 250'000'000ULL) + "," + std::to_string(5 + i % 20) + "," +
         std::to_string(5 + i % 30) + "\n";
}
std::string text_row(uint64_t i) {
  // Rows are 7 ms apart on a fixed date: row 1,000,000 is 2026-01-05 01:56:40.000,101.00,1. The
  // default 10,000,000 rows end before 19:27; from row 12,342,858 on, the clock would start again
  // at midnight of the same date.
  const uint64_t ms = i * 7;
  char buf[96];
  std::snprintf(buf, sizeof buf, "2026-01-05 %02llu:%02llu:%02llu.%03llu,%llu.%02llu,%llu\n",
                static_cast<unsigned long long>(ms / 3'600'000 % 24), static_cast<unsigned long long>(ms / 60'000 % 60),
                static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000),
                static_cast<unsigned long long>(100 + i % 13), static_cast<unsigned long long>(i % 100),
                static_cast<unsigned long long>(1 + i % 40));
  return buf;
}

// The position here is the benchmark argument, so the DenseRange(0, 2) registrations below have to
// follow any change in the number of shapes.
const Shape kShapes[] = {
    {"epoch_ms", "time,price,size,side\n", epoch_row},
    {"databento",
     "ts_recv,ts_event,rtype,publisher_id,instrument_id,action,side,price,size,sequence,bid_px_00,ask_px_00,"
     "bid_sz_00,ask_sz_00\n",
     dbn_row},
    {"text_times", "time,price,size\n", text_row},
};

// The shape's file (written once) with `rows` rows.
std::string shape_file(const Shape& s, uint64_t rows, const char* suffix = "") {
  const fs::path p = work_dir() / (std::string(s.name) + suffix + ".csv");
  // The name carries the shape and suffix but not the row count, so a caller wanting another count
  // must pass its own suffix or it gets the file already there.
  if (!fs::exists(p)) {
    std::ofstream out(p, std::ios::binary);
    out << s.header;
    std::string chunk;
    for (uint64_t i = 0; i < rows; ++i) {
      chunk += s.row(i);
      // Rows are gathered into pieces of about 1 MiB to keep the number of writes low; the write
      // after the loop stores the last partial piece. The stream closes at the end of this block,
      // before the path is handed out.
      if (chunk.size() > (1 << 20)) {
        out << chunk;
        chunk.clear();
      }
    }
    out << chunk;
  }
  return p.string();
}

qx::import::CsvImportPlan plan_for(const std::string& path) {
  auto d = qx::import::detect_csv_layout(path);
  // A layout that cannot be detected gives a default plan, not an error.
  return d ? d->plan : qx::import::CsvImportPlan{};
}

// Our read + parse of the whole file; the row count parsed, or 0 on failure.
uint64_t read_parse(const std::string& path, const qx::import::CsvImportPlan& plan) {
  auto fd = qx::import::csv_open_file(path);
  if (!fd) return 0;
  qx::import::CsvLineReader reader(*fd, plan.delimiter);
  qx::import::CsvReaderState state;
  qx::import::CsvRow row;
  uint64_t n = 0;
  int64_t sink = 0;
  // The header is read past here so that it is neither parsed nor counted.
  if (plan.has_header && !reader.next()) return 0;
  while (true) {
    auto r = reader.next();
    // Stops both on a read error and at the end of the file. An error partway therefore returns
    // the rows read so far, and the callers notice because the count falls short.
    if (!r || !*r) break;
    if (!qx::import::parse_csv_row(plan, state, reader.line(), reader.fields(), row)) return 0;
    // Summing the prices and handing the sum to DoNotOptimize keeps the compiler from dropping the
    // parsing as unused.
    sink += row.trade_price;
    ++n;
  }
  benchmark::DoNotOptimize(sink);
  return n;
}

void BM_ReadParse(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  const uint64_t rows = bench_rows();
  const std::string path = shape_file(s, rows);
  const auto plan = plan_for(path);
  // Wall time is used, so waiting on the disk counts as well as the parsing.
  qx::bench::run_clocked(state, std::string("parse_") + s.name, static_cast<double>(rows), qx::bench::steady_seconds,
                         [&] {
                           if (read_parse(path, plan) != rows) qx::bench::fail_run(state, "rows refused");
                         });
}

void BM_Import(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  const uint64_t rows = bench_rows();
  const std::string path = shape_file(s, rows);
  const auto plan = plan_for(path);
  // All shapes and repeated passes import into this one store, and each pass must still report
  // every row as used.
  const std::string root = (work_dir() / "store").string();
  qx::bench::run_clocked(state, std::string("import_") + s.name, static_cast<double>(rows), qx::bench::steady_seconds,
                         [&] {
                           qx::import::ImportProgress progress;
                           auto r = qx::import::import_csv_file(path, plan, root, progress);
                           if (!r || r->rows_used != rows) qx::bench::fail_run(state, "import failed");
                         });
}

void BM_ParseSmall(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  // At most 1,000,000 rows: the default is cut to that, while a setting of 5,000 stays 5,000. The
  // suffix keeps this file apart from the full-size one.
  const uint64_t rows = std::min<uint64_t>(bench_rows(), 1'000'000);
  const std::string path = shape_file(s, rows, "_small");
  const auto plan = plan_for(path);
  qx::bench::run_clocked(state, std::string("ours_small_") + s.name, static_cast<double>(rows),
                         qx::bench::steady_seconds, [&] {
                           if (read_parse(path, plan) != rows) qx::bench::fail_run(state, "rows refused");
                         });
}

// Python's csv module with Decimal for the price and size columns.
void BM_PythonParse(benchmark::State& state) {
  const Shape& s = kShapes[state.range(0)];
  const uint64_t rows = std::min<uint64_t>(bench_rows(), 1'000'000);
  const std::string path = shape_file(s, rows, "_small");
  const auto plan = plan_for(path);
  // The column numbers come from the detected plan, so Python adds up the same price and size
  // columns; the plan must have both. For epoch_ms these are columns 1 and 2, counted from 0.
  const std::string script =
      "import csv,sys,decimal\n"
      "n=0\nt=decimal.Decimal(0)\n"
      "with open(sys.argv[1],newline='') as f:\n"
      " r=csv.reader(f)\n next(r)\n"
      " for row in r:\n  t+=decimal.Decimal(row[" +
      std::to_string(*plan.price) + "])+decimal.Decimal(row[" + std::to_string(*plan.size) +
      "])\n  n+=1\n"
      "print(n)\n";
  const fs::path py = work_dir() / "parse.py";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python starts. Each shape overwrites it with its own column numbers.
  std::ofstream(py) << script;
  const std::string cmd = "/usr/bin/python3 " + py.string() + " " + path;
  qx::bench::run_clocked(state, std::string("python_") + s.name, static_cast<double>(rows), qx::bench::steady_seconds,
                         [&] {
                           FILE* p = ::popen(cmd.c_str(), "r");
                           unsigned long long n = 0;
                           // Reading waits until Python prints its count after the last row, so
                           // the whole run is inside the clock. A failed start, missing output or
                           // a wrong count all fail the run.
                           if (!p || std::fscanf(p, "%llu", &n) != 1 || n != rows) qx::bench::fail_run(state, "python");
                           // Also waits for the process to exit, including after a bad count.
                           if (p) ::pclose(p);
                         });
}

BENCHMARK(BM_ReadParse)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Import)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseSmall)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// A single pass per shape, against three for the others.
BENCHMARK(BM_PythonParse)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> labels;
  // Pairs and labels are filled in step, as each label names the pair at the same index. An import
  // at 2 million rows/s beside a parse at 5 million gives a bound of 0.40.
  for (const Shape& s : kShapes) {
    pairs.emplace_back(std::string("import_") + s.name, std::string("parse_") + s.name);
    labels.push_back(std::string("bound import_") + s.name);
    pairs.emplace_back(std::string("ours_small_") + s.name, std::string("python_") + s.name);
    labels.push_back(std::string("parse_python_") + s.name);
  }
  const int rc = qx::bench::bench_main(argc, argv, pairs, labels);
  std::error_code ec;
  // The error code overload does not throw on a file system error, so a failed cleanup leaves the
  // exit code as it was.
  fs::remove_all(work_dir(), ec);
  return rc;
}
