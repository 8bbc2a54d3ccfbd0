// Reading a lake source.
//
// Current layout: every batches/*.parquet is read against batch_v2 (rows sorted by
// batch id, the later of equal ids winning), then every data/*.parquet against the
// exact macro_v2 message; a data file is rejected whole (one problem, no rows) for a
// schema that differs in any name, type, repetition or annotation, a status outside
// 0..2, a publication outside 0..3, or a batch id without a log entry. Stored lags
// become instants with wrapping 64-bit sums: end = start + len, published = end +
// publish_lag, vintage = published + vintage_lag.
// Legacy layout: root/SOURCE/ANY/YYYY-MM-DD/*.parquet with ten columns read by pattern
// "siiiifsssi"; folders that are not valid dates are problems. Legacy `publication`
// is non-zero when the publication instant is evidenced: such rows carry code 0
// (archived release record), the others code 1 (first retrieved).
#include "macro/lake/read.hpp"

#include <algorithm>
#include <map>

#include "macro/core/dates.hpp"
#include "parquet/reader.hpp"
#include "parquet/schema.hpp"

namespace qx::macro {

namespace {

const parquet::MessageSchema& macro_v2_schema() {
  static const parquet::MessageSchema m = *parquet::parse_message(kMacroV2Message);
  return m;
}

constexpr const char* kNotMacroV2 = "not a macro schema-v2 data file";

bool date_folder_name(std::string_view n) {
  if (n.size() != 10 || n[4] != '-' || n[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (n[i] < '0' || n[i] > '9') return false;
  const auto y = parse_digits_i64(n.substr(0, 4)), m = parse_digits_i64(n.substr(5, 2)),
             d = parse_digits_i64(n.substr(8, 2));
  return y && m && d && civil_date_days_checked(*y, *m, *d).has_value();
}

}  // namespace

SharedText lake_intern_key(KeyInterner& in, std::string_view key) {
  if (in.last && ((key.data() == in.last_data && key.size() == in.last_size) || key == *in.last)) {
    in.last_data = key.data();
    in.last_size = key.size();
    return in.last;
  }
  auto it = in.map.find(key);
  if (it == in.map.end()) {
    auto text = std::make_shared<const std::string>(key);
    it = in.map.emplace(std::string_view(*text), text).first;
  }
  in.last = it->second;
  in.last_data = key.data();
  in.last_size = key.size();
  return in.last;
}

ParquetFileList lake_list_data_files(const std::string& root, std::string_view source) {
  return lake_list_parquet_files(lake_source_folder(root, source, LakeLayout::Current) + "/data");
}

std::expected<MacroV2Columns, std::string> lake_read_macro_v2_file(const std::string& path, uint32_t mask) {
  using namespace qx::parquet;
  lake_count_file_open();
  auto r = ParquetReader::open(path);
  if (!r) return std::unexpected(r.error().text);
  const MessageSchema& m = macro_v2_schema();
  if (!schema_matches_message(r->metadata().schema, m)) return std::unexpected(std::string(kNotMacroV2));
  for (size_t c = 0; c < m.fields.size(); ++c)
    if (r->column(c).name != m.fields[c].name) return std::unexpected(std::string(kNotMacroV2));
  if (mask & 0b11100) mask |= 0b11110;
  MacroV2Columns out;
  // each column accumulates over the row groups and is moved out at the end
  ColumnValues cols[11];
  // room for every row up front when the footer's count is plausible for the file's
  // size (a lying footer must not size allocations)
  const auto declared = uint64_t(std::max<int64_t>(0, r->metadata().num_rows));
  const uint64_t plausible = std::min<uint64_t>(declared, uint64_t(1) << 31);
  for (size_t c = 0; c < 11; ++c) {
    cols[c].type = m.fields[c].type;
    if ((mask & (1u << c)) && plausible <= r->file_size() * 8) cols[c].reserve(size_t(plausible));
  }
  for (size_t g = 0; g < r->num_row_groups(); ++g) {
    const auto rows = uint64_t(r->row_group_rows(g));
    for (size_t c = 0; c < 11; ++c) {
      if ((mask & (1u << c)) == 0) continue;
      ColumnValues& v = cols[c];
      const uint64_t before = v.entries;
      if (auto rd = r->read_chunk(g, c, v); !rd) {
        if (c == 6 && rd.error().text == "page values end early")
          return std::unexpected(std::string("value column is short"));
        return std::unexpected(rd.error().text);
      }
      if (v.entries - before < rows) return std::unexpected(std::string("column ended early"));
    }
    out.rows += rows;
  }
  out.series_key = std::move(cols[0].bytes);
  out.keep = std::move(cols[0].storage);
  out.period_start = std::move(cols[1].i64);
  out.period_end = std::move(cols[2].i64);
  out.published_at = std::move(cols[3].i64);
  out.vintage_at = std::move(cols[4].i64);
  out.ingested_at = std::move(cols[5].i64);
  if (mask & (1u << 6)) {
    const ColumnValues& v = cols[6];
    if (v.defined.empty()) {
      out.value = std::move(cols[6].f64);
    } else {
      out.value.resize(out.rows);
      const double null = null_value();
      size_t k = 0;
      for (size_t i = 0; i < out.rows; ++i) {
        if (v.defined[i]) {
          if (k >= v.f64.size()) return std::unexpected(std::string("value column is short"));
          out.value[i] = v.f64[k++];
        } else {
          out.value[i] = null;
        }
      }
    }
  }
  out.status = std::move(cols[7].i32);
  out.quality = std::move(cols[8].i32);
  out.publication = std::move(cols[9].i32);
  out.batch_id = std::move(cols[10].i64);
  if (mask & 0b11110) {
    // lags to instants, in wrapping arithmetic: stored lags are outside input
    for (size_t i = 0; i < out.rows; ++i) {
      const auto end = uint64_t(out.period_start[i]) + uint64_t(out.period_end[i]);
      const auto published = end + uint64_t(out.published_at[i]);
      const auto vintage = published + uint64_t(out.vintage_at[i]);
      out.period_end[i] = int64_t(end);
      out.published_at[i] = int64_t(published);
      out.vintage_at[i] = int64_t(vintage);
    }
  }
  return out;
}

namespace {

std::expected<LakeSource, std::string> read_current(const MacroLake& lake, std::string_view source) {
  LakeSource src;
  const std::string folder = lake_source_folder(lake.root, source, LakeLayout::Current);
  ParquetFileList batches = lake_list_parquet_files(folder + "/batches");
  src.problems = std::move(batches.problems);
  std::vector<BatchRecord> records;
  for (const std::string& f : batches.files) {
    auto rows = lake_read_rows(f, kBatchV2Names, "issssssiiiiis");
    if (!rows) {
      src.problems.push_back({f, rows.error()});
      continue;
    }
    for (const LakeRow& row : *rows) {
      BatchRecord b;
      b.batch_id = std::get<int64_t>(row[0]);
      b.kind = std::get<std::string>(row[1]);
      b.url = std::get<std::string>(row[2]);
      b.checksum = std::get<std::string>(row[3]);
      b.content_type = std::get<std::string>(row[4]);
      b.etag = std::get<std::string>(row[5]);
      b.last_modified = std::get<std::string>(row[6]);
      b.retrieved_at = std::get<int64_t>(row[7]);
      b.rows_parsed = std::get<int64_t>(row[8]);
      b.rows_written = std::get<int64_t>(row[9]);
      b.rows_unchanged = std::get<int64_t>(row[10]);
      b.min_ingested_at = std::get<int64_t>(row[11]);
      b.note = std::get<std::string>(row[12]);
      records.push_back(std::move(b));
    }
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const BatchRecord& a, const BatchRecord& b) { return a.batch_id < b.batch_id; });
  std::unordered_map<int64_t, SharedOrigin> origins;
  for (const BatchRecord& b : records)
    origins[b.batch_id] =
        std::make_shared<const ObservationOrigin>(ObservationOrigin{std::string(source), b.url, b.checksum});

  ParquetFileList data = lake_list_data_files(lake.root, source);
  for (auto& p : data.problems) src.problems.push_back(std::move(p));
  KeyInterner interner;
  for (const std::string& f : data.files) {
    ++src.files_visited;
    auto cols = lake_read_macro_v2_file(f, kMacroV2AllColumns);
    if (!cols) {
      src.problems.push_back({f, cols.error()});
      continue;
    }
    // rows go straight to the source; a rejected file's rows are cut off again
    const size_t base = src.rows.size();
    src.rows.reserve(base + cols->rows);
    std::string reject;
    int64_t last_batch = 0;
    SharedOrigin origin;
    for (size_t i = 0; i < cols->rows; ++i) {
      const int64_t b = cols->batch_id[i];
      if (!origin || b != last_batch) {
        auto it = origins.find(b);
        if (it == origins.end()) {
          reject = "batch " + std::to_string(b) + " has no batch-log entry";
          break;
        }
        origin = it->second;
        last_batch = b;
      }
      if (cols->status[i] < 0 || cols->status[i] > 2) {
        reject = "invalid status code";
        break;
      }
      if (cols->publication[i] < 0 || cols->publication[i] > 3) {
        reject = "invalid publication evidence";
        break;
      }
      MacroObservation r;
      r.series_key = lake_intern_key(interner, cols->series_key[i]);
      r.period_start = cols->period_start[i];
      r.period_end = cols->period_end[i];
      r.published_at = cols->published_at[i];
      r.ingested_at = cols->ingested_at[i];
      r.vintage_at = cols->vintage_at[i];
      r.value = cols->value[i];
      r.batch_id = b;
      r.origin = origin;
      r.quality = uint32_t(cols->quality[i]);
      r.publication = uint8_t(cols->publication[i]);
      r.status = uint8_t(cols->status[i]);
      src.rows.push_back(std::move(r));
    }
    if (!reject.empty()) {
      src.rows.resize(base);
      src.problems.push_back({f, reject});
    }
  }
  return src;
}

std::expected<LakeSource, std::string> read_legacy(const MacroLake& lake, std::string_view source) {
  LakeSource src;
  const std::string folder = lake_source_folder(lake.root, source, LakeLayout::Legacy);
  std::vector<FolderEntry> top;
  std::string error;
  const ListStatus s = lake_list_folder(folder, top, error);
  if (s == ListStatus::Missing) return src;
  if (s == ListStatus::Failed) return std::unexpected(error);
  std::vector<std::string> files;
  for (const FolderEntry& first : top) {
    if (!first.is_dir) continue;
    const std::string f1 = folder + "/" + first.name;
    std::vector<FolderEntry> inner;
    if (lake_list_folder(f1, inner, error) == ListStatus::Failed) return std::unexpected(error);
    for (const FolderEntry& e : inner) {
      if (!e.is_dir) continue;
      const std::string f2 = f1 + "/" + e.name;
      if (!date_folder_name(e.name)) {
        src.problems.push_back({f2, "not a date folder"});
        continue;
      }
      ParquetFileList l = lake_list_parquet_files(f2);
      for (auto& f : l.files) files.push_back(std::move(f));
      for (auto& p : l.problems) src.problems.push_back(std::move(p));
    }
  }
  std::sort(files.begin(), files.end(),
            [](const std::string& a, const std::string& b) { return lake_path_less(a, b); });
  KeyInterner interner;
  std::map<std::pair<std::string, std::string>, SharedOrigin> origins;
  for (const std::string& f : files) {
    auto rows = lake_read_rows(f, kLegacyNames, "siiiifsssi");
    if (!rows) {
      src.problems.push_back({f, rows.error()});
      continue;
    }
    for (const LakeRow& row : *rows) {
      const std::string& url = std::get<std::string>(row[7]);
      const std::string& sum = std::get<std::string>(row[8]);
      auto [it, fresh] = origins.try_emplace({url, sum});
      if (fresh)
        it->second =
            std::make_shared<const ObservationOrigin>(ObservationOrigin{std::get<std::string>(row[6]), url, sum});
      MacroObservation r;
      r.series_key = lake_intern_key(interner, std::get<std::string>(row[0]));
      r.period_start = r.period_end = std::get<int64_t>(row[1]);
      r.published_at = std::get<int64_t>(row[2]);
      r.ingested_at = std::get<int64_t>(row[3]);
      r.vintage_at = std::get<int64_t>(row[4]);
      r.value = std::get<double>(row[5]);
      r.origin = it->second;
      // "non-zero when the publication time is evidenced": an evidenced time is an
      // archived release record (0); an unevidenced one is the first retrieval (1).
      r.publication = std::get<int64_t>(row[9]) != 0 ? 0 : 1;
      src.rows.push_back(std::move(r));
    }
  }
  return src;
}

}  // namespace

std::expected<LakeSource, std::string> lake_read_partitions(const MacroLake& lake, std::string_view source,
                                                            LakeLayout layout) {
  if (!lake_valid_source_name(source)) return std::unexpected(std::string(kInvalidPartition));
  return layout == LakeLayout::Current ? read_current(lake, source) : read_legacy(lake, source);
}

}  // namespace qx::macro
