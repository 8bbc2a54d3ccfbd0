/*
 * Finds the source folders of a lake root in two layouts, loads each source at most once per
 * folder stamp, and answers from the loaded rows either as rows or as one summary per series. A
 * request first settles the layout, then goes through lake_cache_source, which calls
 * lake_read_partitions when the cache has no current cell, and the cutoff is applied afterwards on
 * every call, so one cached load serves every cutoff and mode. Cached sources are const and shared
 * between threads, which is why results are copied out of them. The cache and the reader hook each
 * have a mutex of their own.
 */
#include "macro/lake/load.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "macro/lake/files.hpp"
#include "macro/lake/read.hpp"
#include "platform/thread.hpp"

namespace qx::macro {

namespace {

// One loaded source or the text of the error that stopped its load; initialised once.
struct Cell {
  std::once_flag once;
  std::shared_ptr<const LakeSource> source;
  // A failed load is kept like a good one: while the stamp stays the same, later calls get this
  // text without reading again.
  std::string error;
};

// The layout is part of the key: a source moved from the legacy to the current layout
// under the same name must not be served its old rows.
using CacheKey = std::tuple<std::string, uint8_t, std::string, uint8_t>;
struct Entry {
  // The initial 0 is not taken for a match, because lookup also requires a cell.
  uint64_t stamp = 0;
  std::shared_ptr<Cell> cell;
};

// `mu` guards the flag and the map, not what a cell holds; the cell's once_flag orders that.
// Entries are not erased, only given a new cell.
struct Cache {
  std::mutex mu;
  bool poisoned = false;
  std::map<CacheKey, Entry> entries;
};

Cache& cache() {
  // With no destructor run at exit, a thread still loading then finds the mutex and map intact.
  static Cache* c = new Cache;  // lives to the end of the process
  return *c;
}

std::mutex g_hook_mu;
std::function<void(std::string_view)> g_hook;

}  // namespace

// A reader that has already copied the previous hook still calls that one. An empty function turns
// the hook off.
void lake_set_reader_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard<std::mutex> l(g_hook_mu);
  g_hook = std::move(hook);
}

std::vector<std::string> lake_list_source_folders(const std::string& folder, std::vector<LakeFileProblem>& problems) {
  std::vector<FolderEntry> entries;
  std::string error;
  const ListStatus s = lake_list_folder(folder, entries, error);
  std::vector<std::string> out;
  // A missing folder is an empty list and no problem, unlike one that exists but cannot be listed.
  if (s == ListStatus::Missing) return out;
  if (s == ListStatus::Failed) {
    problems.push_back({folder, error});
    return out;
  }
  for (const FolderEntry& e : entries) {
    if (!e.is_dir) continue;
    if (lake_valid_source_name(e.name))
      out.push_back(e.name);
    else
      problems.push_back({folder + "/" + lake_name_text(e.name), "not a valid source folder name"});
  }
  // lake_list_sources does a binary search in this list, so it must be sorted.
  std::sort(out.begin(), out.end());
  return out;
}

SourceList lake_list_sources(const std::string& root) {
  SourceList l;
  l.current = lake_list_source_folders(root + "/v2", l.problems);
  const std::vector<std::string> all = lake_list_source_folders(root, l.problems);
  for (const std::string& n : all) {
    // A name present in both layouts counts as current only. With a, b, raw and v2 under the root
    // and b under v2, current is {b} and legacy is {a}.
    if (n == "v2" || n == "raw" || std::binary_search(l.current.begin(), l.current.end(), n)) continue;
    l.legacy.push_back(n);
  }
  return l;
}

std::expected<std::shared_ptr<const LakeSource>, std::string> lake_cache_source(const MacroLake& lake,
                                                                                std::string_view source,
                                                                                LakeLayout layout) {
  // Taken before the load: if the folder's stamp changes while it is being read, the cell carries
  // the older stamp and the next call loads again.
  const uint64_t stamp = lake_source_stamp(lake_source_folder(lake.root, source, layout));
  std::shared_ptr<Cell> cell;
  {
    Cache& c = cache();
    std::lock_guard<std::mutex> l(c.mu);
    if (c.poisoned) return std::unexpected(std::string("lake cache poisoned"));
    try {
      Entry& e = c.entries[CacheKey{lake.root, lake.flag, std::string(source), uint8_t(layout)}];
      // A changed stamp gets a new cell, since a once_flag cannot be reset and other threads may
      // still be using the old cell through their own handles.
      if (!e.cell || e.stamp != stamp) {
        e.stamp = stamp;
        e.cell = std::make_shared<Cell>();
      }
      cell = e.cell;
    } catch (...) {
      // The stamp is set before the cell is made, so a throw in between could leave old rows under
      // the new stamp. The flag is not cleared again, so every later call is refused.
      c.poisoned = true;
      return std::unexpected(std::string("lake cache poisoned"));
    }
  }
  // Runs outside the cache mutex: callers of the same cell wait for its one load, while other
  // sources go on.
  std::call_once(cell->once, [&] {
    try {
      auto loaded = lake_read_partitions(lake, source, layout);
      if (loaded)
        cell->source = std::make_shared<const LakeSource>(std::move(*loaded));
      else
        cell->error = loaded.error();
    } catch (const std::bad_alloc&) {
      // a file that needs more is refused alone; this is the source's own rows
      cell->error = "not enough memory to load the source";
    } catch (const std::exception& e) {
      cell->error = e.what();
    }
  });
  if (!cell->source) return std::unexpected(cell->error);
  return cell->source;
}

LakeSourceSummary lake_load_source_cached(const MacroLake& lake, std::string_view source, LakeLayout layout,
                                          int64_t cutoff, uint8_t mode) {
  LakeSourceSummary out;
  auto src = lake_cache_source(lake, source, layout);
  if (!src) {
    // A failed load becomes a problem with "*" in place of a series key, so a caller merging many
    // sources can carry on.
    out.problems.push_back({std::string(source), "*", src.error()});
    return out;
  }
  const LakeSource& s = **src;
  std::unordered_map<std::string, SeriesDefinition> dict;
  if (layout == LakeLayout::Current) {
    if (auto defs = lake_read_source(lake.root, source))
      for (auto& d : *defs) dict.emplace(d.key, std::move(d));
  }
  AsOfSelection sel = macro_select_as_of(s.rows, cutoff, mode);
  out.problems = std::move(sel.problems);
  const auto& pos = sel.positions;
  // Each pass takes one run of neighbouring positions with the same key, so the selection must
  // keep a series together or it would yield several summaries.
  for (size_t i = 0; i < pos.size();) {
    const MacroObservation& first = s.rows[pos[i]];
    size_t j = i + 1;
    size_t best = pos[i];
    while (j < pos.size()) {
      const MacroObservation& r = s.rows[pos[j]];
      // Equal pointers settle the usual case cheaply; the text is compared because equal keys may
      // be separate objects.
      if (r.series_key != first.series_key && *r.series_key != *first.series_key) break;
      // On a tie the later position wins: periods 10, 30, 30, 20 give the third row as latest,
      // with a row count of 4.
      if (r.period_start >= s.rows[best].period_start) best = pos[j];
      ++j;
    }
    SeriesSummary sum;
    sum.source = std::string(source);
    if (auto it = dict.find(*first.series_key); it != dict.end()) sum.definition = it->second;
    sum.latest = s.rows[best];
    sum.series_key = sum.latest.series_key;
    sum.rows = j - i;
    out.series.push_back(std::move(sum));
    i = j;
  }
  out.file_problems = s.problems;
  out.files_visited = s.files_visited;
  out.rows_total = s.rows.size();
  return out;
}

namespace {

// The bool tells an unknown source (null pointer, false) from a failed load (the error); callers
// turn the former into empty rows.
std::expected<std::pair<std::shared_ptr<const LakeSource>, bool>, std::string> find_source(const MacroLake& lake,
                                                                                           std::string_view source) {
  if (!lake_valid_source_name(source)) return std::unexpected(std::string(kInvalidPartition));
  const SourceList list = lake_list_sources(lake.root);
  LakeLayout layout;
  if (std::find(list.current.begin(), list.current.end(), source) != list.current.end())
    layout = LakeLayout::Current;
  else if (std::find(list.legacy.begin(), list.legacy.end(), source) != list.legacy.end())
    layout = LakeLayout::Legacy;
  else
    return std::make_pair(std::shared_ptr<const LakeSource>(), false);
  auto src = lake_cache_source(lake, source, layout);
  if (!src) return std::unexpected(src.error());
  return std::make_pair(*src, true);
}

}  // namespace

std::expected<SourceRows, std::string> lake_load_source(const MacroLake& lake, std::string_view source, int64_t cutoff,
                                                        uint8_t mode) {
  auto found = find_source(lake, source);
  if (!found) return std::unexpected(found.error());
  SourceRows out;
  if (!found->second) return out;
  const LakeSource& s = *found->first;
  AsOfSelection sel = macro_select_as_of(s.rows, cutoff, mode);
  out.rows.reserve(sel.positions.size());
  for (size_t p : sel.positions) out.rows.push_back(s.rows[p]);
  out.problems = std::move(sel.problems);
  out.file_problems = s.problems;
  out.files_visited = s.files_visited;
  out.rows_total = s.rows.size();
  return out;
}

// Makes no selection, so `problems` stays empty and `rows` holds every loaded row.
std::expected<SourceRows, std::string> lake_load_source_named(const MacroLake& lake, std::string_view source) {
  auto found = find_source(lake, source);
  if (!found) return std::unexpected(found.error());
  SourceRows out;
  if (!found->second) return out;
  const LakeSource& s = *found->first;
  out.rows = s.rows;
  out.file_problems = s.problems;
  out.files_visited = s.files_visited;
  out.rows_total = s.rows.size();
  return out;
}

LakeSourceSummary lake_load_all_as_of(const MacroLake& lake, int64_t cutoff, uint8_t mode) {
  const SourceList list = lake_list_sources(lake.root);
  std::vector<std::pair<std::string, LakeLayout>> reads;
  // The names skipped here are left out of this load only; find_source still serves them.
  for (const auto& n : list.current)
    if (n != "schwab" && n != "schwab_opt") reads.emplace_back(n, LakeLayout::Current);
  for (const auto& n : list.legacy)
    if (n != "schwab" && n != "schwab_opt") reads.emplace_back(n, LakeLayout::Legacy);
  // Sized before any thread starts and never resized, so each reader writes its own slot without a
  // lock.
  std::vector<LakeSourceSummary> results(reads.size());
  // At most eight readers named "qx-lake-read" at once, each taking the next folder of the
  // list: a lake root holding many folders must not exhaust threads. The results keep the
  // list's order whatever order the readers finish in. A thread that cannot start ends the
  // load abnormally, which its caller reports.
  std::atomic<size_t> next{0};
  auto reader = [&] {
    platform::set_current_thread_name("qx-lake-read");
    for (;;) {
      // The counter runs past the end: three folders and three readers leave it at 6, as each
      // reader takes one index too many before it returns.
      const size_t i = next.fetch_add(1);
      if (i >= reads.size()) return;
      try {
        // Copied under the lock but called outside it, so hooks can run in parallel and may
        // themselves set a new hook.
        std::function<void(std::string_view)> hook;
        {
          std::lock_guard<std::mutex> l(g_hook_mu);
          hook = g_hook;
        }
        if (hook) hook(reads[i].first);
        results[i] = lake_load_source_cached(lake, reads[i].first, reads[i].second, cutoff, mode);
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is recorded
        // against this one source.
        results[i] = LakeSourceSummary{};
        results[i].problems.push_back({reads[i].first, "*", "reader thread panicked"});
      }
    }
  };
  {
    // Leaving this block joins the threads, so the merge below sees finished results.
    std::vector<std::jthread> threads;
    const size_t n = std::min<size_t>(kLakeReadersAtOnce, reads.size());
    threads.reserve(n);
    for (size_t t = 0; t < n; ++t) threads.emplace_back(reader);
  }
  LakeSourceSummary out;
  out.file_problems = list.problems;
  for (LakeSourceSummary& r : results) {
    for (auto& s : r.series) out.series.push_back(std::move(s));
    for (auto& p : r.problems) out.problems.push_back(std::move(p));
    for (auto& p : r.file_problems) out.file_problems.push_back(std::move(p));
    out.files_visited += r.files_visited;
    out.rows_total += r.rows_total;
  }
  return out;
}

}  // namespace qx::macro
