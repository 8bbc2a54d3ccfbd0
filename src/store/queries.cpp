// Store queries over folders: recorded days, days of a time range, subfolders,
// folder sizes and the retention of the REST history store.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/time.hpp"
#include "core/utf8.hpp"
#include "store/hist.hpp"

namespace qx::store {

namespace {

// Turns days since 1970-01-01 into a Gregorian date. The count is moved to start at 0000-03-01, so
// the leap day ends a year, and split into 400-year eras of 146097 days. Day 0 becomes 719468: era
// 4, day 135080 of the era, year 369 of it, day 306 of a year that starts in March. That is month
// 1, day 1, and January and February add one to 1969, making 1970.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Division rounds toward zero, so a negative count is lowered first to get the floor: -1 gives
  // era -1, not 0.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool eight_digits(const std::string& name) {
  return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Rounds toward negative infinity, so a time before 1970 falls in its own day: -7 by 2 gives -4,
// where plain division gives -3. b must not be zero.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  // Overflow needs both operands to have the same sign, so b alone tells which end was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Names in a folder other than "." and "..", or the errno of the failed open or read: a
// listing cut short by a read error must not pass for a complete one.
std::expected<std::vector<std::string>, int> folder_names(const Path& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return std::unexpected(errno != 0 ? errno : EIO);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // zeroed before each call.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        // Saved first because closedir may change errno.
        int err = errno;
        ::closedir(d);
        return std::unexpected(err);
      }
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

// Adds up file lengths recursively, not disk blocks. What can't be opened or examined counts as 0,
// so the result may be too small. lstat keeps links from being followed, so a link to a parent
// folder can't cause a loop; a counted link adds only its own size.
uint64_t folder_size(const Path& folder, bool count_links) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return 0;
  uint64_t total = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    Path p = folder / name;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      if (count_links) total += uint64_t(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      total += folder_size(p, count_links);
    } else {
      total += uint64_t(st.st_size);
    }
  }
  ::closedir(d);
  return total;
}

}  // namespace

std::pair<bool, int64_t> day_number_to_days(uint32_t n) {
  unsigned month = (n / 100) % 100, day = n % 100;
  int64_t year = n / 10000;
  if (month < 1 || month > 12 || day < 1 || day > 31) return {false, 0};
  int64_t days = core::days_from_civil(year, month, day);
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  // Converting back catches days the month lacks: 20230230 passes the range checks, but
  // civil_from_days yields only real dates, so the comparison fails.
  if (y != year || m != month || d != day) return {false, 0};
  return {true, days};
}

uint32_t days_to_day_number(int64_t days) {
  int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  // 0 has month 0, so day_number_to_days rejects it.
  if (y < 0) return 0;
  return uint32_t(y * 10000 + m * 100 + d);
}

std::expected<std::vector<RecordedDay>, StoreError> store_list_days(const Path& root, uint8_t venue,
                                                                    std::string_view symbol) {
  Path folder = store_instrument_folder(root, venue, symbol);
  std::vector<RecordedDay> out;
  auto names = folder_names(folder);
  if (!names) {
    // An instrument with no folder has no recorded days; other failures are reported so that they
    // don't look like an empty list.
    if (names.error() == ENOENT) return out;
    return std::unexpected(StoreError::io(names.error()));
  }
  for (const std::string& name : *names) {
    if (!eight_digits(name)) continue;
    uint32_t n = uint32_t(std::stoul(name));
    if (!day_number_to_days(n).first) continue;
    Path p = folder / name;
    struct stat st;
    if (::stat((p / "header.json").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(RecordedDay{n, p});
  }
  std::sort(out.begin(), out.end(), [](const RecordedDay& a, const RecordedDay& b) { return a.day < b.day; });
  return out;
}

std::expected<std::vector<RecordedDay>, StoreError> store_days_in_range(const Path& root, uint8_t venue,
                                                                        std::string_view symbol, int64_t from,
                                                                        int64_t to) {
  constexpr int64_t kMargin = 60'000'000'000;
  // The margin can reach a neighbouring day: a from 30 s after midnight also takes in the day
  // before. Saturation keeps extreme bounds usable as open ends.
  int64_t lo = sat_add(from, -kMargin), hi = sat_add(to, kMargin);
  auto all = store_list_days(root, venue, symbol);
  if (!all) return all;
  std::vector<RecordedDay> out;
  if (!(lo < hi)) return out;
  // hi is exclusive, so the last day is that of hi - 1: a widened end that falls on midnight
  // doesn't take in the next day. lo < hi ensures that hi - 1 can't overflow.
  int64_t first = floor_div(lo, kNsPerDay), last = floor_div(hi - 1, kNsPerDay);
  for (auto& d : *all) {
    auto [ok, days] = day_number_to_days(d.day);
    if (ok && days >= first && days <= last) out.push_back(std::move(d));
  }
  return out;
}

// Link targets aren't looked at, so with include_links a link to a file or to nothing is listed
// too. A folder that can't be opened gives an empty list.
std::vector<Subfolder> store_list_subfolders(const Path& folder, bool include_links) {
  std::vector<Subfolder> out;
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // A name that is not text cannot be shown or typed back: it is none of the store's.
    if (name == "." || name == ".." || !core::utf8_valid(name)) continue;
    Path p = folder / name;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    bool link = S_ISLNK(st.st_mode);
    if (!link && S_ISDIR(st.st_mode)) {
      out.push_back(Subfolder{name, p, false});
    } else if (link && include_links) {
      out.push_back(Subfolder{name, p, true});
    }
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Subfolder& a, const Subfolder& b) {
    if (a.name != b.name) return a.name < b.name;
    if (a.path != b.path) return a.path < b.path;
    return !a.is_link && b.is_link;
  });
  return out;
}

uint64_t store_folder_size(const Path& folder) {
  return folder_size(folder, true);
}
uint64_t store_folder_size_no_links(const Path& folder) {
  return folder_size(folder, false);
}

void hist_prune_rest_days(const Path& root, uint8_t venue, std::string_view symbol, uint32_t today) {
  constexpr uint64_t kBudget = 5'368'709'120;
  const std::string venue_dir = store_venue_folder(venue);
  const std::string symbol_dir = store_sanitize_symbol(symbol);
  Path folder = root / "rest" / venue_dir / symbol_dir;
  struct RestDay {
    Path path;
    uint64_t size;
    uint32_t day;
  };
  std::vector<RestDay> days;
  auto day_names = folder_names(folder);
  if (!day_names) return;
  for (const std::string& name : *day_names) {
    if (!eight_digits(name)) continue;
    Path p = folder / name;
    // A link named like a day counts its own entry's size: what it points at is not this
    // store's, and counting it would push real days out. Removing it removes the link alone.
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    const uint64_t size = S_ISLNK(st.st_mode) ? uint64_t(st.st_size) : store_folder_size(p);
    days.push_back(RestDay{p, size, uint32_t(std::stoul(name))});
  }
  std::sort(days.begin(), days.end(), [](const RestDay& a, const RestDay& b) { return a.day < b.day; });
  uint64_t total = 0;
  for (auto& r : days) total += r.size;
  auto [today_ok, today_days] = day_number_to_days(today);
  std::vector<uint32_t> removed;
  // Days are visited oldest first, and today's size counts toward the budget though it is never
  // removed. Days of 3, 2 and 2 GiB make 7, so the oldest goes; at 4 GiB the other two are judged
  // by age alone.
  for (auto& r : days) {
    bool remove;
    if (r.day == today) {
      remove = false;
    } else if (total > kBudget) {
      remove = true;
    } else {
      auto [ok, dd] = day_number_to_days(r.day);
      int64_t age;
      if (__builtin_sub_overflow(today_ok ? today_days : 0, dd, &age)) age = INT64_MAX;
      // Eight digits that are no real date are removed as well. A day exactly 30 days old stays
      // here, and so does a future day, whose age is negative.
      remove = !ok || age > 30;
    }
    if (!remove) continue;
    std::error_code ec;
    std::filesystem::remove_all(r.path, ec);
    // A day whose removal failed keeps its size in the total and its coverage entries.
    if (ec) continue;
    total = total > r.size ? total - r.size : 0;
    removed.push_back(r.day);
  }
  if (removed.empty()) return;
  std::vector<Path> removed_paths;
  for (uint32_t day : removed)
    removed_paths.push_back(Path("rest") / venue_dir / symbol_dir / store_day_folder_name(day));
  Path cov_dir = root / "coverage" / venue_dir / symbol_dir;
  auto cov_names = folder_names(cov_dir);
  if (!cov_names) return;
  std::vector<std::string> names;
  for (std::string& name : *cov_names) {
    auto dot = name.rfind('.');
    // Needs a name before the extension: 7.json passes, .json doesn't.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());  // a stable order: the same run stops at the same file
  for (auto& name : names) {
    auto cov = store_read_coverage(cov_dir / name);
    if (!cov) return;
    if (!*cov) continue;
    Coverage& c = **cov;
    size_t before = c.entries.size();
    std::erase_if(c.entries, [&](const CoverageEntry& e) {
      // An entry inside a removed day goes with it: its path begins, component by
      // component, with the day's ("a/./b/" is "a/b", "a/b/c" is inside "a/b").
      Path ep = e.path.lexically_normal();
      if (!ep.has_filename() && ep.has_parent_path()) ep = ep.parent_path();
      return std::any_of(removed_paths.begin(), removed_paths.end(), [&](const Path& rp) {
        // True when the whole day path was matched; comparing components keeps a/bc from counting
        // as inside a/b.
        return std::mismatch(rp.begin(), rp.end(), ep.begin(), ep.end()).first == rp.end();
      });
    });
    if (c.entries.size() != before) {
      if (!store_write_coverage(cov_dir / name, c)) return;
    }
  }
}

}  // namespace qx::store
