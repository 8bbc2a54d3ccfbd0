/*
 * Lists lake folders, fingerprints the names in them, and reads small Parquet files into typed
 * rows. lake_list_folder is the base for both the Parquet listing and the recursive stamp, and its
 * sorted output makes their results repeatable. lake_read_source ties the parts together: it
 * checks the source name, lists the dict folder, reads each file through lake_read_rows and merges
 * the rows by key. Failures travel as status values, problem lists or std::expected. The one piece
 * of shared mutable state is an atomic count of opened files.
 */
#include "macro/lake/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "macro/core/hash.hpp"
#include "parquet/reader.hpp"

namespace qx::macro {

// The order is part of the contract: read_rows compares names position by position, and
// lake_read_source picks cells by index, such as 4 for unit.
const std::vector<std::string> kDictV2Names = {"key",       "source",    "native_id",   "name",     "unit",
                                               "frequency", "transform", "aggregation", "revision", "period_convention",
                                               "dim1",      "dim2",      "dim3",        "dim4"};
const std::vector<std::string> kBatchV2Names = {
    "batch_id",     "kind",        "url",          "checksum",       "content_type",    "etag", "last_modified",
    "retrieved_at", "rows_parsed", "rows_written", "rows_unchanged", "min_ingested_at", "note"};
const std::vector<std::string> kLegacyNames = {"series_id",  "observed_at", "published_at", "ingested_at",
                                               "vintage_at", "value",       "source_id",    "source_url",
                                               "checksum",   "publication"};

namespace {
std::atomic<uint64_t> g_files_opened{0};
}

uint64_t lake_files_opened() {
  // Relaxed order is enough because the counter stands alone and publishes no other data.
  return g_files_opened.load(std::memory_order_relaxed);
}
void lake_count_file_open() {
  g_files_opened.fetch_add(1, std::memory_order_relaxed);
}

// The name becomes one path component, so separators and dots are refused; neither "a/b" nor ".."
// passes. The length must be 1 to 128 bytes.
bool lake_valid_source_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

double null_value() {
  return std::bit_cast<double>(kNullValueBits);
}

// Check the status before using out: when reading fails midway, out already holds the entries read
// so far. Missing leaves error untouched.
ListStatus lake_list_folder(const std::string& folder, std::vector<FolderEntry>& out, std::string& error) {
  out.clear();
  DIR* d = ::opendir(folder.c_str());
  if (!d) {
    if (errno == ENOENT) return ListStatus::Missing;
    error = std::strerror(errno);
    return ListStatus::Failed;
  }
  const int dfd = ::dirfd(d);
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it first is what tells the two apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        // The text is taken before closedir, which may itself change errno.
        error = std::strerror(errno);
        ::closedir(d);
        return ListStatus::Failed;
      }
      break;
    }
    const std::string_view n = e->d_name;
    // Keeping these would send the recursive stamp back into the same folder and up into its
    // parent.
    if (n == "." || n == "..") continue;
    FolderEntry fe;
    fe.name = std::string(n);
    struct stat st {};
    // Not following links leaves both flags false for a symbolic link, so it is neither descended
    // into nor read as a file.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      fe.is_dir = S_ISDIR(st.st_mode);
      fe.is_file = S_ISREG(st.st_mode);
    } else if (errno == ENOENT) {
      continue;  // removed since it was listed (a writer's temporary): not there
    } else {
      // The entry stays in the list with its error and both flags false, so one bad entry does not
      // fail the whole listing.
      fe.error = std::strerror(errno);
    }
    out.push_back(std::move(fe));
  }
  ::closedir(d);
  // readdir promises no order; the stamp depends on order, so the names are sorted.
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return ListStatus::Ok;
}

std::string lake_program_folder(const std::string& lake_root) {
  // "data/macro" and "data/macro/" both give "data/macro_config". A bare "macro" has an empty
  // parent and gives "./macro_config", as does the root "/".
  std::filesystem::path parent = std::filesystem::path(lake_root).lexically_normal();
  if (!parent.has_filename() && parent.has_parent_path()) parent = parent.parent_path();  // "data/macro/"
  // A root folder ("/") has no parent: its own path is not one.
  parent = parent.has_relative_path() ? parent.parent_path() : std::filesystem::path();
  if (parent.empty()) parent = ".";
  return (parent / "macro_config").string();
}

std::string lake_name_text(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    size_t n = 1;
    const auto b = uint8_t(name[i]);
    // The lead byte gives the sequence length; a stray continuation byte or an impossible lead
    // gives 0.
    if (b >= 0x80) n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > name.size() || !parquet::valid_utf8(name.substr(i, n))) {
      // Writes U+FFFD and moves on by one byte only, so a valid character right after the bad byte
      // is kept. A sequence cut off after two of its three bytes gives two replacements.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(name.substr(i, n));
    i += n;
  }
  return out;
}

// Case matters and just the last extension counts, so "a.parquet.partial" and "a.PARQUET" are both
// refused.
bool lake_has_parquet_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;  // ".parquet" is a dot-name
  return name.substr(dot + 1) == "parquet";
}

// Differs from comparing whole strings where a byte sorts below '/': "a/b" comes before "a-b" here
// because "a" is less than "a-b", while plain byte order puts "a-b" first.
bool lake_path_less(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view p) {
    std::vector<std::string_view> out;
    size_t at = 0;
    for (;;) {
      const size_t slash = p.find('/', at);
      out.push_back(p.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
      if (slash == std::string_view::npos) break;
      at = slash + 1;
    }
    return out;
  };
  const auto pa = parts(a), pb = parts(b);
  return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
}

// A missing folder counts as empty, with no problem recorded. A folder that cannot be listed gives
// one problem and no files, while a single unreadable entry adds a problem and the rest are still
// listed.
ParquetFileList lake_list_parquet_files(const std::string& folder) {
  ParquetFileList out;
  std::vector<FolderEntry> entries;
  std::string error;
  const ListStatus s = lake_list_folder(folder, entries, error);
  if (s == ListStatus::Missing) return out;
  if (s == ListStatus::Failed) {
    out.problems.push_back({folder, error});
    return out;
  }
  for (const FolderEntry& e : entries) {
    if (!e.error.empty()) {
      out.problems.push_back({folder, e.error});
      continue;
    }
    if (e.is_file && lake_has_parquet_extension(e.name)) out.files.push_back(folder + "/" + e.name);
  }
  std::sort(out.files.begin(), out.files.end(),
            [](const std::string& a, const std::string& b) { return lake_path_less(a, b); });
  return out;
}

// Covers names alone: rewriting a file under the same name leaves the stamp unchanged. A folder
// that cannot be listed adds nothing beyond its own name.
void lake_folder_stamp(const std::string& folder, uint64_t& stamp, int depth) {
  std::vector<FolderEntry> entries;
  std::string error;
  if (lake_list_folder(folder, entries, error) != ListStatus::Ok) return;
  for (const FolderEntry& e : entries) {
    SipHasher13 h(0, 0);
    // Hashing the previous stamp in chains the entries, so order matters, and the length before
    // the name marks where each name ends.
    h.update_u64_le(stamp);
    h.update_u64_le(e.name.size());
    h.update(e.name.data(), e.name.size());
    stamp = h.finish();
    // Depth starts at 0 and the last descent is from 3 to 4, which makes five levels and bounds
    // the recursion.
    if (e.is_dir && depth < 4) lake_folder_stamp(folder + "/" + e.name, stamp, depth + 1);
  }
}

uint64_t lake_source_stamp(const std::string& folder) {
  uint64_t stamp = 0;
  lake_folder_stamp(folder, stamp, 0);
  return stamp;
}

std::string lake_source_folder(const std::string& root, std::string_view source, LakeLayout layout) {
  return layout == LakeLayout::Current ? root + "/v2/" + std::string(source) : root + "/" + std::string(source);
}

namespace {

std::expected<std::vector<LakeRow>, std::string> read_rows(const std::string& path,
                                                           const std::vector<std::string>& names,
                                                           std::string_view pattern) {
  using namespace qx::parquet;
  lake_count_file_open();
  auto r = ParquetReader::open(path);
  if (!r) return std::unexpected(r.error().text);
  // Both counts are checked first because the loops below index the columns and the pattern up to
  // names.size().
  if (r->num_columns() != names.size() || pattern.size() != names.size())
    return std::unexpected("unexpected columns in " + path);
  for (size_t c = 0; c < names.size(); ++c)
    if (r->column(c).name != names[c]) return std::unexpected("unexpected columns in " + path);
  for (size_t c = 0; c < names.size(); ++c)
    if (auto m = pattern_mismatch(r->column(c), pattern[c])) return std::unexpected(*m);
  std::vector<LakeRow> rows;
  std::vector<ColumnValues> cols(names.size());
  for (size_t g = 0; g < r->num_row_groups(); ++g) {
    const auto n = size_t(r->row_group_rows(g));
    // every column is read and checked first: each holds the group's rows or fails,
    // so the rows below take room only for entries that are there
    for (size_t c = 0; c < names.size(); ++c) {
      ColumnValues& v = cols[c];
      // The buffers in cols are reused from one row group to the next, so each must be emptied and
      // given its type again before reading.
      v.clear();
      v.type = *r->column(c).type;
      if (auto rd = r->read_chunk(g, c, v); !rd) return std::unexpected(rd.error().text);
      // The copy loop below indexes the values up to n, so a column with any other count refuses
      // the file.
      if (v.entries != n) return std::unexpected(std::string("column ended early"));
      for (size_t i = 0; i < n; ++i) {
        // An empty defined list skips the null test. One null anywhere refuses the whole file,
        // since LakeCell has no null state.
        if (!v.defined.empty() && !v.defined[i]) return std::unexpected("column " + names[c] + " holds a null");
        if (pattern[c] == 's' && !valid_utf8(v.bytes[i]))
          return std::unexpected("column " + names[c] + " holds invalid UTF-8");
      }
    }
    // Rows of this group go after those of earlier groups: if the first group held 16 rows, the
    // second starts at index 16.
    const size_t first = rows.size();
    rows.resize(first + n, LakeRow(names.size()));
    for (size_t c = 0; c < names.size(); ++c) {
      const ColumnValues& v = cols[c];
      for (size_t i = 0; i < n; ++i) {
        // Text is copied into an owning string, because the next row group overwrites the column
        // buffers.
        LakeCell& cell = rows[first + i][c];
        if (pattern[c] == 's')
          cell = std::string(v.bytes[i]);
        else if (pattern[c] == 'i')
          cell = v.i64[i];
        else
          cell = v.f64[i];
      }
    }
  }
  return rows;
}

}  // namespace

// Turns running out of memory into an ordinary error for this one file, so a caller looping over
// files can carry on with the next.
std::expected<std::vector<LakeRow>, std::string> lake_read_rows(const std::string& path,
                                                                const std::vector<std::string>& names,
                                                                std::string_view pattern) {
  return lake_within_memory(
      [&] { return read_rows(path, names, pattern); },
      [] { return std::expected<std::vector<LakeRow>, std::string>(std::unexpected(kNoRoomForFile)); });
}

// An invalid source name is the one error returned here. A missing dict folder gives an empty
// list, and a file that cannot be read is passed over.
std::expected<std::vector<SeriesDefinition>, std::string> lake_read_source(const std::string& root,
                                                                           std::string_view source) {
  if (!lake_valid_source_name(source)) return std::unexpected(std::string(kInvalidPartition));
  const ParquetFileList list = lake_list_parquet_files(lake_source_folder(root, source, LakeLayout::Current) + "/dict");
  std::map<std::string, SeriesDefinition> by_key;
  for (const std::string& f : list.files) {
    auto rows = lake_read_rows(f, kDictV2Names, "ssssssssssssss");
    if (!rows) continue;
    for (const LakeRow& row : *rows) {
      // std::get throws when the cell holds another type; the all-'s' pattern above guarantees
      // that each cell is a string.
      auto s = [&](size_t i) -> const std::string& { return std::get<std::string>(row[i]); };
      const auto unit = unit_from_word(s(4));
      const auto freq = frequency_from_letter(s(5));
      const auto tr = transform_from_word(s(6));
      const auto agg = aggregation_from_word(s(7));
      const auto rev = revision_from_word(s(8));
      // An unknown word in any of these five columns drops that row alone, so an earlier
      // definition with the same key stays in place.
      if (!unit || !freq || !tr || !agg || !rev) continue;
      SeriesDefinition d;
      d.key = s(0);
      d.source = s(1);
      d.native_id = s(2);
      d.name = s(3);
      d.unit = *unit;
      d.frequency = *freq;
      d.transform = *tr;
      d.aggregation = *agg;
      d.revision = *rev;
      d.period_convention = s(9);
      d.dim1 = s(10);
      d.dim2 = s(11);
      d.dim3 = s(12);
      d.dim4 = s(13);
      // Files arrive in path order, so a later row replaces an earlier one with the same key.
      // std::move is just a cast here, so d.key is still intact when the map looks it up.
      by_key[d.key] = std::move(d);
    }
  }
  std::vector<SeriesDefinition> out;
  out.reserve(by_key.size());
  // The map iterates in key order, which gives the sorted result without another sort.
  for (auto& [k, d] : by_key) out.push_back(std::move(d));
  return out;
}

}  // namespace qx::macro
