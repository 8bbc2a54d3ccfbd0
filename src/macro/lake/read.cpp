// Reading a lake source.
//
// Current layout: every batches/*.parquet is read against batch_v2 (rows sorted by
// batch id, the later of equal ids winning), then every data/*.parquet against the
// exact macro_v2 message; a data file is rejected whole (one problem, no rows) for a
// schema that differs in any name, type, repetition or annotation, a status outside
// 0..2, a publication outside 0..3, or a batch id without a log entry. Stored lags
// become instants with wrapping 64-bit sums: end = start + len, published = end +
// publish_lag, vintage = published + vintage_lag.
// Data files are read row group by row group (a file of several on several threads),
// each group's rows built straight from its columns; what a load keeps and refuses is
// what reading each whole file first and then checking its rows in order gives.
// Legacy layout: root/SOURCE/ANY/YYYY-MM-DD/*.parquet with ten columns read by pattern
// "siiiifsssi"; folders that are not valid dates are problems. Legacy `publication`
// is non-zero when the publication instant is evidenced: such rows carry code 0
// (archived release record), the others code 1 (first retrieved).
#include "macro/lake/read.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <deque>
#include <exception>
#include <latch>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "macro/core/dates.hpp"
#include "parquet/reader.hpp"
#include "parquet/schema.hpp"
#include "platform/thread.hpp"

namespace qx::macro {

namespace {

const parquet::MessageSchema& macro_v2_schema() {
  static const parquet::MessageSchema m = *parquet::parse_message(kMacroV2Message);
  return m;
}

constexpr const char* kNotMacroV2 = "not a macro schema-v2 data file";
// Threads reading the row groups of one data file.
constexpr size_t kGroupThreads = 8;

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
  // the bytes compare, not their address: the last key's bytes may have been freed
  // and the same address hold another key since (the next file's columns)
  if (in.last && key == *in.last) return in.last;
  auto it = in.map.find(key);
  if (it == in.map.end()) {
    auto text = std::make_shared<const std::string>(key);
    it = in.map.emplace(std::string_view(*text), text).first;
  }
  in.last = it->second;
  return in.last;
}

ParquetFileList lake_list_data_files(const std::string& root, std::string_view source) {
  return lake_list_parquet_files(lake_source_folder(root, source, LakeLayout::Current) + "/data");
}

namespace {

// Opens a data file and checks its schema against the exact macro_v2 message.
std::expected<parquet::ParquetReader, std::string> open_macro_v2(const std::string& path) {
  using namespace qx::parquet;
  lake_count_file_open();
  auto r = ParquetReader::open(path);
  if (!r) return std::unexpected(r.error().text);
  const MessageSchema& m = macro_v2_schema();
  if (!schema_matches_message(r->metadata().schema, m)) return std::unexpected(std::string(kNotMacroV2));
  for (size_t c = 0; c < m.fields.size(); ++c)
    if (r->column(c).name != m.fields[c].name) return std::unexpected(std::string(kNotMacroV2));
  return std::move(*r);
}

uint32_t widen_mask(uint32_t mask) {
  return (mask & 0b11100) ? mask | 0b11110 : mask;
}

using GroupColumns = parquet::ColumnValues[11];

// Empty columns of the file's types; a null value reads as the quiet NaN.
void prepare_columns(GroupColumns& cols) {
  const parquet::MessageSchema& m = macro_v2_schema();
  for (size_t c = 0; c < 11; ++c) cols[c].type = m.fields[c].type;
  cols[6].fill_nulls = true;
  cols[6].null_fill = kNullValueBits;
}

// Appends the asked columns of row group `g` to `cols`; gives the group's rows.
std::expected<uint64_t, std::string> read_group(parquet::ParquetReader& r, size_t g, uint32_t mask,
                                                GroupColumns& cols) {
  const auto rows = uint64_t(r.row_group_rows(g));
  for (size_t c = 0; c < 11; ++c) {
    if ((mask & (1u << c)) == 0) continue;
    parquet::ColumnValues& v = cols[c];
    const uint64_t before = v.entries;
    if (auto rd = r.read_chunk(g, c, v); !rd) {
      if (c == 6 && rd.error().text == "page values end early")
        return std::unexpected(std::string("value column is short"));
      return std::unexpected(rd.error().text);
    }
    if (v.entries - before < rows) return std::unexpected(std::string("column ended early"));
  }
  return rows;
}

// Stored lags to instants, in wrapping arithmetic: stored lags are outside input.
void lags_to_instants(const int64_t* start, int64_t* end, int64_t* published, int64_t* vintage, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const auto e = uint64_t(start[i]) + uint64_t(end[i]);
    const auto p = e + uint64_t(published[i]);
    end[i] = int64_t(e);
    published[i] = int64_t(p);
    vintage[i] = int64_t(p + uint64_t(vintage[i]));
  }
}

// Keys shared by one load's rows, looked up from several threads: runs of one key
// (the usual order of a data file) take the thread's own shortcut, without the lock.
struct SharedKeys {
  std::mutex mu;
  KeyInterner interner;
};

struct LocalKey {
  SharedText text;
  const char* data = nullptr;
  size_t size = 0;
};

// A key's bytes live as long as its row group's columns: a pointer remembered from
// an earlier group may be the address of other bytes now, so only bytes compare then.
void forget_key_bytes(LocalKey& last) {
  last.data = nullptr;
  last.size = 0;
}

const SharedText& shared_key(SharedKeys& keys, LocalKey& last, std::string_view key) {
  if (!last.text || !((key.data() == last.data && key.size() == last.size) || key == *last.text)) {
    std::lock_guard<std::mutex> l(keys.mu);
    last.text = lake_intern_key(keys.interner, key);
  }
  last.data = key.data();
  last.size = key.size();
  return last.text;
}

using Origins = std::unordered_map<int64_t, SharedOrigin>;

// One reading thread's state. Its origins point to the load's own records, held
// through handles of the thread's own, so that threads building rows of one batch do
// not all count references on one shared counter.
struct GroupReader {
  parquet::ParquetReader reader;
  GroupColumns cols;
  LocalKey key;
  Origins origins;
  int64_t last_batch = 0;
  const SharedOrigin* origin = nullptr;
  explicit GroupReader(parquet::ParquetReader r) : reader(std::move(r)) { prepare_columns(cols); }
};

// Rows of one row group, built into `out` (default rows); gives the message that
// rejects the file at the group's first bad row.
std::optional<std::string> build_rows(GroupReader& gr, const Origins& origins, SharedKeys& keys, size_t n,
                                      MacroObservation* out) {
  const GroupColumns& c = gr.cols;
  for (size_t i = 0; i < n; ++i) {
    const int64_t b = c[10].i64[i];
    if (!gr.origin || b != gr.last_batch) {
      auto mine = gr.origins.find(b);
      if (mine == gr.origins.end()) {
        auto it = origins.find(b);
        if (it == origins.end()) return "batch " + std::to_string(b) + " has no batch-log entry";
        mine = gr.origins.emplace(b, SharedOrigin(std::make_shared<const SharedOrigin>(it->second), it->second.get()))
                   .first;
      }
      gr.origin = &mine->second;
      gr.last_batch = b;
    }
    const int32_t status = c[7].i32[i], publication = c[9].i32[i];
    if (status < 0 || status > 2) return std::string("invalid status code");
    if (publication < 0 || publication > 3) return std::string("invalid publication evidence");
    MacroObservation& r = out[i];
    r.series_key = shared_key(keys, gr.key, c[0].bytes[i]);
    r.period_start = c[1].i64[i];
    r.period_end = c[2].i64[i];
    r.published_at = c[3].i64[i];
    r.ingested_at = c[5].i64[i];
    r.vintage_at = c[4].i64[i];
    r.value = c[6].f64[i];
    r.batch_id = b;
    r.origin = *gr.origin;
    r.quality = uint32_t(c[8].i32[i]);
    r.publication = uint8_t(publication);
    r.status = uint8_t(status);
  }
  return std::nullopt;
}

// What went wrong in one row group: a read error rejects the file before any bad row
// does (the whole file is read before its rows are checked), and among either kind
// the earliest group's counts.
struct GroupFailures {
  std::mutex mu;
  size_t read_group = SIZE_MAX, row_group = SIZE_MAX;
  std::string read_error, row_error;
  std::atomic<size_t> first_read{SIZE_MAX};
  void read_failed(size_t g, std::string e) {
    std::lock_guard<std::mutex> l(mu);
    if (g < read_group) read_group = g, read_error = std::move(e);
    first_read.store(read_group);
  }
  void row_failed(size_t g, std::string e) {
    std::lock_guard<std::mutex> l(mu);
    if (g < row_group) row_group = g, row_error = std::move(e);
  }
};

// Reads row group g into the reader's columns, with the lags made instants; gives its
// rows, or none when the group is not read (an earlier group already rejects the
// file, or this one's read failed and says so).
std::optional<size_t> decode_group(GroupReader& gr, size_t g, GroupFailures& fail) {
  if (g > fail.first_read.load(std::memory_order_relaxed)) return std::nullopt;
  for (parquet::ColumnValues& c : gr.cols) c.clear();
  forget_key_bytes(gr.key);
  auto n = read_group(gr.reader, g, kMacroV2AllColumns, gr.cols);
  if (!n) {
    fail.read_failed(g, std::move(n.error()));
    return std::nullopt;
  }
  GroupColumns& c = gr.cols;
  lags_to_instants(c[1].i64.data(), c[2].i64.data(), c[3].i64.data(), c[4].i64.data(), size_t(*n));
  return size_t(*n);
}

// Asks the system to fault in the pages wholly inside [from, to) now, so that threads
// share the work instead of the thread that first writes them.
void prefault(void* from, void* to) {
  const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t a = (uintptr_t(from) + page - 1) / page * page, b = uintptr_t(to) / page * page;
#ifdef MADV_POPULATE_WRITE
  if (b > a) (void)::madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
#else
  (void)a;
  (void)b;
#endif
}

// Runs body(0, n, sync) on the calling thread and body(1, n, sync) .. body(n - 1, n,
// sync) on threads of their own, n - 1 being as many of `extra` as start, and `sync` a
// barrier of all n (every body learns n before it begins); an exception in any is
// rethrown here once all have ended. A body that leaves early must not leave the
// others waiting at the barrier.
template <typename Body>
void on_threads(size_t extra, Body&& body) {
  std::exception_ptr thrown;
  std::mutex mu;
  size_t count = 1;
  std::optional<std::barrier<>> sync;
  std::latch go(1);
  auto guarded = [&](size_t t) {
    try {
      body(t, count, *sync);
    } catch (...) {
      std::lock_guard<std::mutex> l(mu);
      if (!thrown) thrown = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> threads;
    for (size_t t = 1; t <= extra; ++t) {
      try {
        threads.emplace_back([&guarded, &go, t] {
          platform::set_current_thread_name("qx-lake-group");
          go.wait();
          guarded(t);
        });
      } catch (const std::system_error&) {
        break;  // fewer threads: the others and this one do all the work all the same
      }
    }
    count = threads.size() + 1;
    sync.emplace(ptrdiff_t(count));
    go.count_down();
    guarded(0);
  }
  if (thrown) std::rethrow_exception(thrown);
}

// Whether the footer's row count for the whole file may size the rows now, from the
// groups read so far: at most twice the rows the file's bytes hold at the density of
// the groups read (a footer that lies about later groups sizes nothing by its lie).
bool footer_count_plausible(uint64_t claimed, uint64_t file_bytes, uint64_t read_rows, uint64_t read_bytes) {
  if (claimed <= read_rows) return true;
  if (read_rows == 0 || read_bytes == 0) return false;
  return (long double)claimed * (long double)read_bytes <= 2.0L * (long double)file_bytes * (long double)read_rows;
}

// The bytes of row group g's chunks as the footer gives them, each at most the file.
uint64_t group_bytes(const parquet::ParquetReader& r, size_t g) {
  uint64_t sum = 0;
  for (const parquet::ColumnChunk& ch : r.metadata().row_groups[g].columns)
    sum += std::min<uint64_t>(uint64_t(std::max<int64_t>(0, ch.total_compressed_size)), r.file_size());
  return sum;
}

// One data file's rows, checked against the batch log and appended to `rows`; or the
// message that rejects the file (its rows are cut off again and the room made for
// them given back). Row groups are read a window at a time, one group a thread, each
// into columns of the thread's own reused from window to window; only then do the
// window's rows get their room at the end of `rows`, so that memory follows what the
// groups hold, not what the footer claims; then every thread builds its group's rows
// in their place, so that the rows are those of reading the file in order. Once the
// groups read make the footer's count plausible, the rows get room for all of it at
// once.
std::optional<std::string> load_data_file(const std::string& path, const Origins& origins, SharedKeys& keys,
                                          std::vector<MacroObservation>& rows) {
  auto opened = open_macro_v2(path);
  if (!opened) return opened.error();
  parquet::ParquetReader& r = *opened;
  const size_t groups = r.num_row_groups(), base = rows.size(), kept = rows.capacity();
  const uint64_t file_bytes = r.file_size();
  uint64_t claimed = 0;
  std::vector<uint64_t> bytes(groups);
  for (size_t g = 0; g < groups; ++g) {
    claimed = std::min<uint64_t>(claimed + uint64_t(std::max<int64_t>(0, r.row_group_rows(g))), uint64_t(1) << 40);
    bytes[g] = group_bytes(r, g);
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::max<size_t>(1, std::min<size_t>({groups, cores, kGroupThreads}));
  // each thread reads with a reader of its own over the same open file
  std::deque<GroupReader> readers;
  for (size_t t = 1; t < threads; ++t) {
    auto other = r.another();
    if (!other) break;
    readers.emplace_back(std::move(*other));
  }
  readers.emplace_front(std::move(r));

  GroupFailures fail;
  // Set by the calling thread between barriers, read by all after them.
  bool stop = false, build = true, sized = false;
  uint64_t read_rows = 0, read_bytes = 0;
  std::vector<std::optional<size_t>> got(readers.size());
  std::vector<size_t> at(readers.size());
  std::exception_ptr thrown;
  std::mutex thrown_mu;
  // runs one step of one thread; an exception stops the load at the next barrier
  auto guard = [&](auto&& f) {
    try {
      f();
    } catch (...) {
      std::lock_guard<std::mutex> l(thrown_mu);
      if (!thrown) thrown = std::current_exception();
    }
  };
  // the calling thread between the window's reads and its rows: room for the rows
  auto make_room = [&](size_t first, size_t n) {
    if (thrown || fail.first_read.load() != SIZE_MAX) {
      stop = true;  // a read error rejects the file whatever later groups hold
      return;
    }
    build = fail.row_group == SIZE_MAX;  // a bad row rejects it unless a later read fails first
    if (!build) return;
    size_t end = rows.size();
    for (size_t t = 0; t < n && first + t < groups; ++t) {
      at[t] = end;
      end += got[t].value_or(0);
      read_rows += got[t].value_or(0);
      read_bytes += bytes[first + t];
    }
    if (end <= rows.capacity()) return;
    if (!sized && footer_count_plausible(claimed, file_bytes, read_rows, read_bytes)) {
      sized = true;
      rows.reserve(std::max<size_t>(end, base + size_t(claimed)));
    } else {
      // twice this file's rows so far, never past what the footer says
      const size_t doubled = std::min<size_t>(base + size_t(claimed), end + (end - base));
      rows.reserve(std::max(end, doubled));
    }
  };
  on_threads(readers.size() - 1, [&](size_t t, size_t n, std::barrier<>& sync) {
    GroupReader& gr = readers[t];
    for (size_t first = 0; first < groups; first += n) {
      const size_t g = first + t;
      got[t].reset();
      if (g < groups) guard([&] { got[t] = decode_group(gr, g, fail); });
      sync.arrive_and_wait();
      if (t == 0) guard([&] { make_room(first, n); });
      sync.arrive_and_wait();
      if (stop) return;
      if (!build) continue;
      if (got[t]) prefault(rows.data() + at[t], rows.data() + at[t] + *got[t]);
      sync.arrive_and_wait();
      if (t == 0) {
        size_t end = rows.size();
        for (size_t k = 0; k < n && first + k < groups; ++k) end = std::max(end, at[k] + got[k].value_or(0));
        guard([&] { rows.resize(end); });
        if (thrown) stop = true;
      }
      sync.arrive_and_wait();
      if (stop) return;
      if (got[t]) {
        guard([&] {
          if (auto bad = build_rows(gr, origins, keys, *got[t], rows.data() + at[t]))
            fail.row_failed(g, std::move(*bad));
        });
      }
    }
  });
  std::optional<std::string> reject;
  if (fail.read_group != SIZE_MAX)
    reject = std::move(fail.read_error);
  else if (fail.row_group != SIZE_MAX)
    reject = std::move(fail.row_error);
  if (reject || thrown) {
    rows.resize(base);
    if (rows.capacity() > kept) rows.shrink_to_fit();
  }
  if (thrown) std::rethrow_exception(thrown);
  return reject;
}

}  // namespace

namespace {

std::expected<MacroV2Columns, std::string> read_macro_v2_columns(const std::string& path, uint32_t mask) {
  auto r = open_macro_v2(path);
  if (!r) return std::unexpected(r.error());
  mask = widen_mask(mask);
  MacroV2Columns out;
  // each column accumulates over the row groups and is moved out at the end
  GroupColumns cols;
  prepare_columns(cols);
  // room for every row up front when the footer's count is plausible for the file's
  // size (a lying footer must not size allocations). The room is address space only
  // until values are written into it; where the system will not give that much, the
  // columns grow as the groups are read instead.
  const auto declared = uint64_t(std::max<int64_t>(0, r->metadata().num_rows));
  const uint64_t plausible = std::min<uint64_t>(declared, uint64_t(1) << 31);
  try {
    for (size_t c = 0; c < 11; ++c)
      if ((mask & (1u << c)) && plausible <= r->file_size() * 8) cols[c].reserve(size_t(plausible));
  } catch (const std::bad_alloc&) {
    for (parquet::ColumnValues& c : cols) c = parquet::ColumnValues{};
    prepare_columns(cols);
  }
  for (size_t g = 0; g < r->num_row_groups(); ++g) {
    auto rows = read_group(*r, g, mask, cols);
    if (!rows) return std::unexpected(rows.error());
    out.rows += *rows;
  }
  out.series_key = std::move(cols[0].bytes);
  out.keep = std::move(cols[0].storage);
  out.period_start = std::move(cols[1].i64);
  out.period_end = std::move(cols[2].i64);
  out.published_at = std::move(cols[3].i64);
  out.vintage_at = std::move(cols[4].i64);
  out.ingested_at = std::move(cols[5].i64);
  if (mask & (1u << 6)) {
    // every entry holds a value, nulls the quiet NaN
    if (cols[6].f64.size() != out.rows) return std::unexpected(std::string("value column is short"));
    out.value = std::move(cols[6].f64);
  }
  out.status = std::move(cols[7].i32);
  out.quality = std::move(cols[8].i32);
  out.publication = std::move(cols[9].i32);
  out.batch_id = std::move(cols[10].i64);
  // Only read lags become instants: a mask of period_start alone reads no lag columns.
  if (mask & 0b11100)
    lags_to_instants(out.period_start.data(), out.period_end.data(), out.published_at.data(), out.vintage_at.data(),
                     out.rows);
  return out;
}

}  // namespace

std::expected<MacroV2Columns, std::string> lake_read_macro_v2_file(const std::string& path, uint32_t mask) {
  return lake_within_memory([&] { return read_macro_v2_columns(path, mask); },
                            [] { return std::expected<MacroV2Columns, std::string>(std::unexpected(kNoRoomForFile)); });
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
  SharedKeys keys;
  for (const std::string& f : data.files) {
    ++src.files_visited;
    // a file that fails for memory gives back its rows: the files before it keep theirs
    auto reject = lake_within_memory([&] { return load_data_file(f, origins, keys, src.rows); },
                                     [] { return std::optional<std::string>(kNoRoomForFile); });
    if (reject) src.problems.push_back({f, std::move(*reject)});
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
