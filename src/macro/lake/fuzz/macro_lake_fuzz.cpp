// Any bytes as a data file of a small macro lake, beside a good file of its own: the
// load never crashes, the good file's rows always load, and the file is either
// refused whole (none of its rows reach the source) or loads exactly the rows that
// reading it whole as columns gives, in order. Inputs whose footer claims more rows
// than a bounded run can hold are not loaded: a file of a few bytes can truly hold
// millions of rows (runs of one dictionary index), and those rows take their memory.
#include <unistd.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "macro/lake/read.hpp"
#include "macro/lake/write.hpp"
#include "parquet/reader.hpp"

namespace {

using namespace qx::macro;
namespace fs = std::filesystem;

// Rows the footer of an input may claim in all (about 0.5 GB of rows and columns).
constexpr uint64_t kMaxClaimedRows = uint64_t(1) << 21;
constexpr size_t kGoodRows = 50;

// The lake: root/v2/s with a batch log of batches 1 to 3 and a good data file
// "a.parquet"; the input goes to "b.parquet". One folder for the process, gone when
// it ends.
struct Lake {
  fs::path root = fs::temp_directory_path() / ("qx-macro-lake-fuzz-" + std::to_string(::getpid()));
  std::string input;
  std::vector<uint64_t> good;  // the value bits of the good file's rows as loaded alone
  bool ok = false;
  Lake() {
    const fs::path src = root / "v2" / "s";
    fs::create_directories(src / "batches");
    fs::create_directories(src / "data");
    const std::string b = (src / "batches").string();
    auto batches = lake_write_columns(
        b + "/1.partial", b + "/1.parquet", kBatchV2Message,
        {std::vector<int64_t>{1, 2, 3}, std::vector<std::string>{"k", "k", "k"},
         std::vector<std::string>{"https://a/1", "https://a/2", "https://a/3"},
         std::vector<std::string>{"c1", "c2", "c3"}, std::vector<std::string>{"", "", ""},
         std::vector<std::string>{"", "", ""}, std::vector<std::string>{"", "", ""}, std::vector<int64_t>{0, 0, 0},
         std::vector<int64_t>{0, 0, 0}, std::vector<int64_t>{0, 0, 0}, std::vector<int64_t>{0, 0, 0},
         std::vector<int64_t>{0, 0, 0}, std::vector<std::string>{"", "", ""}});
    auto o = std::make_shared<const ObservationOrigin>(ObservationOrigin{"s", "https://a/1", "c1"});
    std::vector<MacroObservation> rows;
    for (size_t i = 0; i < kGoodRows; ++i) {
      MacroObservation r;
      r.series_key = std::make_shared<const std::string>("G" + std::to_string(i % 3) + "|lin|D");
      r.period_start = int64_t(i) * 100;
      r.period_end = r.period_start + 10;
      r.published_at = r.vintage_at = r.ingested_at = r.period_end;
      r.value = double(i);
      r.origin = o;
      r.batch_id = 1 + int64_t(i % 3);
      rows.push_back(r);
    }
    auto data = lake_write_macro_v2((src / "data" / "a.parquet").string(), rows, 16);
    input = (src / "data" / "b.parquet").string();
    auto alone = lake_read_partitions(MacroLake{root.string(), 0}, "s", LakeLayout::Current);
    if (!batches || !data || !alone || !alone->problems.empty() || alone->rows.size() != kGoodRows) return;
    for (const MacroObservation& r : alone->rows) good.push_back(std::bit_cast<uint64_t>(r.value));
    ok = true;
  }
  ~Lake() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

bool claims_too_many_rows(const uint8_t* data, size_t size) {
  auto r = qx::parquet::ParquetReader::from_bytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!r) return false;
  uint64_t sum = 0;
  for (const auto& g : r->metadata().row_groups) {
    sum += uint64_t(g.num_rows);
    if (sum > kMaxClaimedRows) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Lake lake;
  if (!lake.ok) __builtin_trap();
  if (claims_too_many_rows(data, size)) return 0;
  std::ofstream(lake.input, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), long(size));
  auto loaded = lake_read_partitions(MacroLake{lake.root.string(), 0}, "s", LakeLayout::Current);
  if (!loaded) __builtin_trap();
  const LakeSource& s = *loaded;
  if (s.files_visited != 2 || s.rows.size() < kGoodRows) __builtin_trap();
  for (size_t i = 0; i < kGoodRows; ++i)
    if (std::bit_cast<uint64_t>(s.rows[i].value) != lake.good[i] || !s.rows[i].origin) __builtin_trap();
  if (s.problems.size() > 1) __builtin_trap();
  if (!s.problems.empty()) {
    // refused whole
    if (s.problems[0].path != lake.input || s.problems[0].message.empty() || s.rows.size() != kGoodRows)
      __builtin_trap();
    return 0;
  }
  auto cols = lake_read_macro_v2_file(lake.input, kMacroV2AllColumns);
  if (!cols || s.rows.size() != kGoodRows + cols->rows) __builtin_trap();
  for (size_t i = 0; i < cols->rows; ++i) {
    const MacroObservation& r = s.rows[kGoodRows + i];
    if (!r.series_key || *r.series_key != cols->series_key[i] || r.period_start != cols->period_start[i] ||
        r.period_end != cols->period_end[i] || r.published_at != cols->published_at[i] ||
        r.vintage_at != cols->vintage_at[i] || r.ingested_at != cols->ingested_at[i] ||
        std::bit_cast<uint64_t>(r.value) != std::bit_cast<uint64_t>(cols->value[i]) ||
        r.batch_id != cols->batch_id[i] || r.status != uint8_t(cols->status[i]) || !r.origin ||
        r.origin->url != "https://a/" + std::to_string(r.batch_id))
      __builtin_trap();
  }
  return 0;
}
