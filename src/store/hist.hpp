#pragma once
// Folder-level store operations: listing recorded days, days of a time range, folder
// sizes, coverage files, and the retention of the REST history store.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.hpp"
#include "store/format.hpp"

namespace qx::store {

// A recorded day: its number YYYYMMDD and its folder.
struct RecordedDay {
  uint32_t day = 0;
  Path path;
};

struct Subfolder {
  std::string name;
  Path path;
  bool is_link = false;
};

enum class CoverageSource : uint8_t { Rec, Rest };

// Trade ids [from_id, to_id) of a session available from one stored day.
struct CoverageEntry {
  Path path;  // relative to the data root
  uint64_t from_id = 0;
  uint64_t to_id = 0;
  CoverageSource source = CoverageSource::Rec;
};

struct Coverage {
  std::vector<CoverageEntry> entries;  // sorted by from_id (stable)
  uint64_t session_first_id = 0;
};

// Validity and days since 1970-01-01 of a day number YYYYMMDD.
std::pair<bool, int64_t> day_number_to_days(uint32_t day_number);
// YYYYMMDD of a day count since 1970-01-01.
uint32_t days_to_day_number(int64_t days);
std::expected<std::vector<RecordedDay>, StoreError> store_list_days(const Path& root, uint8_t venue,
                                                                    std::string_view symbol);
// Recorded days overlapping [from - 60 s, to + 60 s).
std::expected<std::vector<RecordedDay>, StoreError> store_days_in_range(const Path& root, uint8_t venue,
                                                                        std::string_view symbol, int64_t from,
                                                                        int64_t to);
std::vector<Subfolder> store_list_subfolders(const Path& folder, bool include_links);
uint64_t store_folder_size(const Path& folder);
uint64_t store_folder_size_no_links(const Path& folder);

// root / "coverage" / venue folder / symbol folder / "<id>.json".
Path coverage_path(const Path& root, uint8_t venue, std::string_view symbol, int64_t coverage_id);
// None when the file does not exist.
std::expected<std::optional<Coverage>, StoreError> store_read_coverage(const Path& path);
std::expected<void, StoreError> store_write_coverage(const Path& path, const Coverage& coverage);
// The entry's day folder below the root, or none when the path would leave the root
// (absolute, or with ".." components).
std::optional<Path> coverage_entry_folder(const Path& root, const CoverageEntry& entry);

// Keeps one instrument's REST history within 5 GiB and 30 days (today always kept)
// and drops coverage entries that point into deleted days. Never fails.
void hist_prune_rest_days(const Path& root, uint8_t venue, std::string_view symbol, uint32_t today);

}  // namespace qx::store
