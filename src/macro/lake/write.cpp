// The lake's files as the append path writes them.
//
// Current layout, per source: root/v2/SOURCE/{data,batches,dict}/ID.parquet, ID the
// batch id in decimal (nanoseconds since 1970 when the clock allows, else the last id
// + 1, unique within a process by compare-and-swap). One append writes, in this order,
// batches/ID.parquet (one batch_v2 row), dict/ID.parquet (dict_v2 rows of new or
// renamed series, when there are any) and data/ID.parquet (macro_v2 rows, when any
// are left after repeats are dropped), with the messages of records.hpp.
// Publishing a file: create ID-n.partial (batches, dict) or ID.n.partial (data) with
// O_CREAT|O_EXCL, write it whole, open it again and fsync it, link(2) it to its final
// name (which fails rather than replace an existing name), unlink the temporary, then
// fsync the folder, so that a published name survives power loss and names only a
// complete file. A batch-log name already taken by another writer means another id.
// After a crash a folder may hold .partial files; readers never list them. A failed
// dict or data write leaves the batch-log entry: readers treat it like any entry.
#include "macro/lake/write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "macro/lake/files.hpp"
#include "macro/lake/read.hpp"
#include "macro/lake/select.hpp"
#include "parquet/schema.hpp"
#include "parquet/writer.hpp"

namespace qx::macro {

namespace {

std::atomic<int64_t> g_last_batch_id{0};
std::atomic<uint64_t> g_file_counter{0};

constexpr const char* kCreatedBy = "Ostrevo qx-macro-lake 0.1";

std::string sys_error() {
  return std::strerror(errno);
}

bool make_dirs(const std::string& path, std::string& error) {
  std::string at;
  size_t i = 0;
  while (i <= path.size()) {
    const size_t slash = path.find('/', i);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    at = path.substr(0, end);
    if (!at.empty() && ::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
      error = sys_error();
      return false;
    }
    if (slash == std::string::npos) break;
    i = slash + 1;
  }
  // A name held by something that is not a folder is the system's "exists" refusal.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = sys_error();
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = std::strerror(EEXIST);
    return false;
  }
  return true;
}

void sync_folder(const std::string& file) {
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

// Creates the temporary file new, writes the columns, publishes, and removes the
// temporary name whatever happened.
std::expected<void, std::string> write_file(const std::string& tmp, const std::string& final_path,
                                            const parquet::MessageSchema& schema,
                                            const std::vector<parquet::ColumnInput>& cols, bool& final_exists,
                                            uint64_t group_rows = parquet::kWriterRowGroupRows) {
  final_exists = false;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    // another process writing under the same id and file number holds the temporary
    // name (forked writers share both counters): the name is taken, never ours to remove
    if (errno == EEXIST) final_exists = true;
    return std::unexpected(sys_error());
  }
  parquet::WriteOptions opt;
  opt.created_by = kCreatedBy;
  opt.row_group_rows = group_rows;
  auto w = parquet::write_parquet_columns(fd, schema, cols, opt);
  ::close(fd);
  std::expected<void, std::string> result;
  if (!w) {
    result = std::unexpected(w.error().text);
  } else {
    result = lake_publish_file(tmp, final_path);
    if (!result && errno == EEXIST) final_exists = true;
  }
  ::unlink(tmp.c_str());
  sync_folder(final_path);
  return result;
}

parquet::ColumnInput to_input(const ColumnValues& v) {
  parquet::ColumnInput c;
  std::visit([&](const auto& x) { c.values = x; }, v);
  return c;
}

uint64_t value_bits(const MacroObservation& r) {
  return r.status != 0 ? kNullValueBits : std::bit_cast<uint64_t>(r.value);
}

struct Latest {
  int64_t vintage = 0, published = 0, ingested = 0;
  uint8_t status = 0;
  uint32_t quality = 0;
  uint64_t bits = 0;
};

bool later(int64_t v1, int64_t p1, int64_t i1, int64_t v2, int64_t p2, int64_t i2) {
  return std::tie(v1, p1, i1) > std::tie(v2, p2, i2);
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t lake_next_batch_id(int64_t now) {
  int64_t last = g_last_batch_id.load();
  for (;;) {
    const int64_t next = now >= 0 ? std::max(now, last + 1) : last + 1;
    if (g_last_batch_id.compare_exchange_weak(last, next)) return next;
  }
}

uint64_t lake_next_file_number() {
  return g_file_counter.fetch_add(1);
}

std::expected<void, std::string> lake_publish_file(const std::string& tmp, const std::string& final_path) {
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sys_error());
  if (::fsync(fd) != 0) {
    const std::string e = sys_error();
    ::close(fd);
    return std::unexpected(e);
  }
  ::close(fd);
  if (::link(tmp.c_str(), final_path.c_str()) != 0) return std::unexpected(sys_error());
  return {};
}

std::expected<void, std::string> lake_write_columns(const std::string& tmp, const std::string& final_path,
                                                    std::string_view schema_text,
                                                    const std::vector<ColumnValues>& columns) {
  auto schema = parquet::parse_message(schema_text);
  if (!schema) return std::unexpected(schema.error().text);
  // Each column of the list takes the schema's next one: a column left over has none to
  // take. A list that stops short is the writer's to refuse, with its own text.
  if (columns.size() > schema->fields.size()) return std::unexpected(std::string("missing writer column"));
  std::vector<parquet::ColumnInput> cols;
  for (const auto& c : columns) cols.push_back(to_input(c));
  bool exists = false;
  return write_file(tmp, final_path, *schema, cols, exists);
}

std::expected<void, std::string> lake_write_dict_v2(const std::string& folder, std::string_view id,
                                                    const std::vector<SeriesDefinition>& defs) {
  std::vector<std::vector<std::string>> cols(14);
  for (const SeriesDefinition& d : defs) {
    const std::string v[14] = {d.key,
                               d.source,
                               d.native_id,
                               d.name,
                               unit_word(d.unit),
                               frequency_letter(d.frequency),
                               transform_word(d.transform),
                               aggregation_word(d.aggregation),
                               revision_word(d.revision),
                               d.period_convention,
                               d.dim1,
                               d.dim2,
                               d.dim3,
                               d.dim4};
    for (size_t i = 0; i < 14; ++i) cols[i].push_back(v[i]);
  }
  std::vector<ColumnValues> values;
  for (auto& c : cols) values.emplace_back(std::move(c));
  const std::string final_path = folder + "/dict/" + std::string(id) + ".parquet";
  const std::string tmp =
      folder + "/dict/" + std::string(id) + "-" + std::to_string(lake_next_file_number()) + ".partial";
  return lake_write_columns(tmp, final_path, kDictV2Message, values);
}

std::expected<void, std::string> lake_write_macro_v2(const std::string& final_path,
                                                     const std::vector<MacroObservation>& rows, uint64_t group_rows) {
  static const parquet::MessageSchema schema = *parquet::parse_message(kMacroV2Message);
  const size_t dot = final_path.rfind('.');
  const std::string tmp = final_path.substr(0, dot) + "." + std::to_string(lake_next_file_number()) + ".partial";
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const MacroObservation &x = rows[a], &y = rows[b];
    const std::string_view kx = *x.series_key, ky = *y.series_key;
    if (kx != ky) return kx < ky;
    return std::tie(x.period_start, x.vintage_at, x.published_at, x.ingested_at) <
           std::tie(y.period_start, y.vintage_at, y.published_at, y.ingested_at);
  });
  std::vector<std::string> key;
  std::vector<int64_t> start, len, plag, vlag, ingested, batch;
  std::vector<double> value;
  std::vector<uint8_t> nulls;
  std::vector<int32_t> status, quality, publication;
  for (size_t i : order) {
    const MacroObservation& r = rows[i];
    key.push_back(*r.series_key);
    start.push_back(r.period_start);
    len.push_back(int64_t(uint64_t(r.period_end) - uint64_t(r.period_start)));
    plag.push_back(int64_t(uint64_t(r.published_at) - uint64_t(r.period_end)));
    vlag.push_back(int64_t(uint64_t(r.vintage_at) - uint64_t(r.published_at)));
    ingested.push_back(r.ingested_at);
    value.push_back(r.status == 0 ? r.value : 0.0);
    nulls.push_back(r.status != 0);
    status.push_back(r.status);
    quality.push_back(int32_t(r.quality));
    publication.push_back(r.publication);
    batch.push_back(r.batch_id);
  }
  std::vector<parquet::ColumnInput> cols(11);
  cols[0].values = std::move(key);
  cols[1].values = std::move(start);
  cols[2].values = std::move(len);
  cols[3].values = std::move(plag);
  cols[4].values = std::move(vlag);
  cols[5].values = std::move(ingested);
  cols[6].values = std::move(value);
  cols[6].nulls = std::move(nulls);
  cols[7].values = std::move(status);
  cols[8].values = std::move(quality);
  cols[9].values = std::move(publication);
  cols[10].values = std::move(batch);
  bool exists = false;
  return write_file(tmp, final_path, schema, cols, exists, group_rows);
}

std::expected<AppendOutcome, std::string> lake_append_batch(const MacroLake& lake, IngestBatch batch) {
  // 1-5: the batch against itself
  if (!lake_valid_source_name(batch.source)) return std::unexpected(std::string(kInvalidPartition));
  if (batch.rows.empty()) return std::unexpected(std::string("empty batch"));
  std::unordered_map<std::string, const SeriesDefinition*> defs;
  for (const SeriesDefinition& d : batch.definitions) defs[d.key] = &d;
  for (const MacroObservation& r : batch.rows) {
    if (auto issue = observation_check(r)) return std::unexpected(std::string(observation_issue_name(*issue)));
    if (r.origin->source != batch.source) return std::unexpected(std::string("source does not match partition"));
    if (!defs.count(*r.series_key)) return std::unexpected("series " + *r.series_key + " has no definition");
  }
  for (const SeriesDefinition& d : batch.definitions)
    if (d.source != batch.source) return std::unexpected(std::string("definition source does not match partition"));
  // 6-7: against the stored dictionary
  auto stored = lake_read_source(lake.root, batch.source);
  if (!stored) return std::unexpected(stored.error());
  std::unordered_map<std::string, const SeriesDefinition*> existing;
  for (const SeriesDefinition& d : *stored) existing[d.key] = &d;
  std::vector<SeriesDefinition> queue;
  for (const SeriesDefinition& d : batch.definitions) {
    auto it = existing.find(d.key);
    if (it == existing.end()) {
      queue.push_back(d);
      continue;
    }
    const SeriesDefinition& e = *it->second;
    if (d.unit != e.unit || d.frequency != e.frequency || d.transform != e.transform ||
        d.aggregation != e.aggregation || d.revision != e.revision)
      return std::unexpected("series " + d.key + " changes its definition");
    if (d.name != e.name || d.period_convention != e.period_convention) queue.push_back(d);
  }
  // 8-10: the latest stored row of each (key, period) the batch touches
  std::set<std::string_view> keys;
  for (const MacroObservation& r : batch.rows) keys.insert(*r.series_key);
  bool problems = false;
  // by series, then period: a row's lookup compares its key text once and makes no copy of
  // it; rows of one series come together, so the series found last is tried first
  std::map<std::string, std::map<int64_t, Latest>, std::less<>> latest;
  const auto series_of = [&latest](std::string_view key) -> std::map<int64_t, Latest>& {
    auto it = latest.find(key);
    if (it == latest.end()) it = latest.emplace(std::string(key), std::map<int64_t, Latest>{}).first;
    return it->second;
  };
  ParquetFileList files = lake_list_data_files(lake.root, batch.source);
  if (!files.problems.empty()) problems = true;
  for (const std::string& f : files.files) {
    auto cols = lake_read_macro_v2_file(f, kMacroV2WriterColumns);
    if (!cols) {
      problems = true;
      continue;
    }
    std::string_view last_key;
    std::map<int64_t, Latest>* last_series = nullptr;
    for (size_t i = 0; i < cols->rows; ++i) {
      const std::string_view key = cols->series_key[i];
      if (!last_series || key != last_key) {
        if (!keys.count(key)) {
          last_series = nullptr;
          continue;
        }
        last_key = key;
        last_series = &series_of(key);
      }
      Latest l{cols->vintage_at[i],      cols->published_at[i],      cols->ingested_at[i],
               uint8_t(cols->status[i]), uint32_t(cols->quality[i]), std::bit_cast<uint64_t>(cols->value[i])};
      auto [it, fresh] = last_series->try_emplace(cols->period_start[i], l);
      if (!fresh &&
          later(l.vintage, l.published, l.ingested, it->second.vintage, it->second.published, it->second.ingested))
        it->second = l;
    }
  }
  // 11: rows in (vintage, published, ingested) order, each against the map
  std::vector<size_t> order(batch.rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const MacroObservation &x = batch.rows[a], &y = batch.rows[b];
    return std::tie(x.vintage_at, x.published_at, x.ingested_at) <
           std::tie(y.vintage_at, y.published_at, y.ingested_at);
  });
  std::vector<MacroObservation> to_write;
  const std::string* last_text = nullptr;
  std::map<int64_t, Latest>* last_series = nullptr;
  for (size_t i : order) {
    MacroObservation r = batch.rows[i];
    if (!problems) {
      if (r.series_key.get() != last_text) {
        last_text = r.series_key.get();
        last_series = &series_of(*r.series_key);
      }
      std::map<int64_t, Latest>& series = *last_series;
      auto it = series.find(r.period_start);
      if (it != series.end()) {
        const Latest& e = it->second;
        if (e.status == r.status && e.quality == r.quality && e.bits == value_bits(r)) continue;
        const bool not_later = std::tie(r.vintage_at, r.published_at) <= std::tie(e.vintage, e.published);
        if (r.publication != 3 && r.ingested_at > e.vintage && not_later) {
          r.published_at = r.ingested_at;
          r.vintage_at = r.ingested_at;
          r.publication = 1;
        }
      }
      series[r.period_start] = Latest{r.vintage_at, r.published_at, r.ingested_at, r.status, r.quality, value_bits(r)};
    }
    to_write.push_back(std::move(r));
  }
  AppendOutcome out;
  out.rows_parsed = batch.rows.size();
  out.rows_written = to_write.size();
  out.rows_unchanged = out.rows_parsed - out.rows_written;
  int64_t min_ingested = 0;
  for (size_t i = 0; i < to_write.size(); ++i)
    min_ingested = i == 0 ? to_write[i].ingested_at : std::min(min_ingested, to_write[i].ingested_at);
  // 13: folders; nothing on disk changes before this point
  const std::string folder = lake_source_folder(lake.root, batch.source, LakeLayout::Current);
  std::string error;
  for (const char* sub : {"/data", "/batches", "/dict"})
    if (!make_dirs(folder + sub, error)) return std::unexpected(error);
  // 14-15: an id whose batch-log name is free
  static const parquet::MessageSchema batch_schema = *parquet::parse_message(kBatchV2Message);
  const std::string url = url_redact(batch.url);
  for (;;) {
    out.batch_id = lake_next_batch_id(now_ns());
    const std::string id = std::to_string(out.batch_id);
    std::vector<parquet::ColumnInput> cols(13);
    cols[0].values = std::vector<int64_t>{out.batch_id};
    cols[1].values = std::vector<std::string>{batch.kind};
    cols[2].values = std::vector<std::string>{url};
    cols[3].values = std::vector<std::string>{batch.checksum};
    cols[4].values = std::vector<std::string>{batch.content_type};
    cols[5].values = std::vector<std::string>{batch.etag.value_or("")};
    cols[6].values = std::vector<std::string>{batch.last_modified.value_or("")};
    cols[7].values = std::vector<int64_t>{batch.retrieved_at};
    cols[8].values = std::vector<int64_t>{int64_t(out.rows_parsed)};
    cols[9].values = std::vector<int64_t>{int64_t(out.rows_written)};
    cols[10].values = std::vector<int64_t>{int64_t(out.rows_unchanged)};
    cols[11].values = std::vector<int64_t>{min_ingested};
    cols[12].values = std::vector<std::string>{batch.note};
    const std::string final_path = folder + "/batches/" + id + ".parquet";
    const std::string tmp = folder + "/batches/" + id + "-" + std::to_string(lake_next_file_number()) + ".partial";
    bool exists = false;
    auto w = write_file(tmp, final_path, batch_schema, cols, exists);
    if (w) break;
    struct stat st {};
    if (exists || ::lstat(final_path.c_str(), &st) == 0) continue;
    return std::unexpected(w.error());
  }
  const std::string id = std::to_string(out.batch_id);
  // 16-17
  if (!queue.empty())
    if (auto d = lake_write_dict_v2(folder, id, queue); !d) return std::unexpected(d.error());
  if (!to_write.empty()) {
    for (MacroObservation& r : to_write) r.batch_id = out.batch_id;
    const std::string path = folder + "/data/" + id + ".parquet";
    if (auto d = lake_write_macro_v2(path, to_write); !d) return std::unexpected(d.error());
    out.data_file = path;
  }
  return out;
}

}  // namespace qx::macro
