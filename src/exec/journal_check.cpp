// Day index ("days.index", beside an account's daily journals; replaced whole
// after each check): what the last check found sound of each earlier day, so
// that the next start reads only the first and last record of those days.
//   0-7 "QXJDAYS1", 8-11 entry count (u32), 12-15 zero, then per entry 112 bytes:
//   0-15 file name (zero-filled), 16-23 record count, 24-31 file size,
//   32-39 modification time (ns), 40-71 seed (genesis payload), 72-103 last
//   hash, 104-111 zero.
// An entry is trusted only while the file keeps its size and modification
// time, and only when that time was at least a second older than the check
// that wrote it (any later write then shows as a newer time).
#include "exec/journal_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

namespace qx::exec {

namespace {

namespace fs = std::filesystem;

// The whole records of a journal (a torn last record is left out) and whether one was torn.
struct WholeRecords {
  std::vector<JournalRecordRead> records;
  bool torn = false;
  std::string error;  // the file could not be read
};

WholeRecords read_whole_records(const std::string& path) {
  WholeRecords out;
  auto r = journal_read_records(path, &out.torn);
  if (r)
    out.records = std::move(*r);
  else
    out.error = r.error().text;
  return out;
}

Hash32 seed_of(const JournalRecordRead& genesis) {
  Hash32 s{};
  std::memcpy(s.data(), genesis.raw.data() + 32, 32);
  return s;
}

// The first record whose hash does not follow, or none.
std::optional<size_t> first_break(const std::vector<JournalRecordRead>& records) {
  if (records.empty()) return std::nullopt;
  Hash32 prev = seed_of(records[0]);
  for (size_t i = 0; i < records.size(); ++i) {
    const JournalRecordBytes again = journal_build(prev, records[i].kind, records[i].sub_code, records[i].raw[2],
                                                   records[i].time_ns, records[i].reference, records[i].payload());
    // Rebuilding from the decoded fields also catches a changed reserved byte.
    if (std::memcmp(again.data(), records[i].raw.data(), 256) != 0) return i;
    prev = records[i].hash();
  }
  return std::nullopt;
}

// The head's journal must still reach as far as the head says, with the same hash there.
void check_head(const JournalHead& head, const WholeRecords* file, std::vector<std::string>& problems, bool& cut_back) {
  if (head.records == 0) return;
  if (file == nullptr || (!file->error.empty() && file->records.empty())) {
    problems.push_back(head.file + ": the journal is missing (file deleted?)");
    cut_back = true;
    return;
  }
  const uint64_t n = file->records.size();
  if (n < head.records) {
    problems.push_back(head.file + ": the journal ends at record " + std::to_string(n == 0 ? 0 : n - 1) +
                       " but had reached record " + std::to_string(head.records - 1) + " (file shortened?)");
    cut_back = true;
  } else if (file->records[head.records - 1].hash() != head.last_hash) {
    problems.push_back(head.file + ": record " + std::to_string(head.records - 1) +
                       ": the chain does not follow the last flush (file altered?)");
    cut_back = true;
  }
}

struct DayIndexEntry {
  uint64_t records = 0, size = 0;
  int64_t mtime_ns = 0;
  Hash32 seed{}, last{};
  bool operator==(const DayIndexEntry&) const = default;
};
constexpr char kIndexMagic[8] = {'Q', 'X', 'J', 'D', 'A', 'Y', 'S', '1'};
constexpr size_t kIndexEntry = 112;

std::map<std::string, DayIndexEntry> index_read(const std::string& path) {
  std::map<std::string, DayIndexEntry> out;
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint32_t n = 0;
  if (data.size() < 16 || std::memcmp(data.data(), kIndexMagic, 8) != 0) return out;
  std::memcpy(&n, data.data() + 8, 4);
  if (data.size() != 16 + size_t{n} * kIndexEntry) return out;
  for (uint32_t i = 0; i < n; ++i) {
    const char* e = data.data() + 16 + size_t{i} * kIndexEntry;
    DayIndexEntry d;
    std::memcpy(&d.records, e + 16, 8);
    std::memcpy(&d.size, e + 24, 8);
    std::memcpy(&d.mtime_ns, e + 32, 8);
    std::memcpy(d.seed.data(), e + 40, 32);
    std::memcpy(d.last.data(), e + 72, 32);
    out.emplace(std::string(e, strnlen(e, 16)), d);
  }
  return out;
}

void index_write(const std::string& path, const std::map<std::string, DayIndexEntry>& days) {
  std::vector<uint8_t> b(16 + days.size() * kIndexEntry, 0);
  std::memcpy(b.data(), kIndexMagic, 8);
  const auto n = static_cast<uint32_t>(days.size());
  std::memcpy(b.data() + 8, &n, 4);
  size_t at = 16;
  for (const auto& [name, d] : days) {
    std::memcpy(b.data() + at, name.data(), std::min<size_t>(name.size(), 16));
    std::memcpy(b.data() + at + 16, &d.records, 8);
    std::memcpy(b.data() + at + 24, &d.size, 8);
    std::memcpy(b.data() + at + 32, &d.mtime_ns, 8);
    std::memcpy(b.data() + at + 40, d.seed.data(), 32);
    std::memcpy(b.data() + at + 72, d.last.data(), 32);
    at += kIndexEntry;
  }
  (void)journal_replace_file(path, b);  // only a shortcut: without it the next check reads every day
}

// Size and modification time of a file; none when it cannot be looked at.
std::optional<std::pair<uint64_t, int64_t>> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair<uint64_t, int64_t>{static_cast<uint64_t>(st.st_size),
                                      st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The first and last record of a day the index vouches for, read alone; the
// whole file when either does not match the index.
WholeRecords read_day(const std::string& path, const DayIndexEntry* known, bool& whole) {
  whole = true;
  const auto stamp = file_stamp(path);
  if (known != nullptr && stamp && stamp->first == known->size && stamp->second == known->mtime_ns &&
      known->records >= 1 && known->size == known->records * 256) {
    WholeRecords out;
    out.records.resize(known->records == 1 ? 1 : 2);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0;
    for (size_t i = 0; ok && i < out.records.size(); ++i) {
      const auto at = static_cast<off_t>(i == 0 ? 0 : (known->records - 1) * 256);
      ok = ::pread(fd, out.records[i].raw.data(), 256, at) == 256;
    }
    if (fd >= 0) ::close(fd);
    if (ok) {
      for (JournalRecordRead& r : out.records) {
        r.kind = r.raw[0];
        r.sub_code = r.raw[1];
        r.flag = r.raw[2] != 0;
        std::memcpy(&r.time_ns, r.raw.data() + 8, 8);
        std::memcpy(&r.reference, r.raw.data() + 24, 8);
      }
      if (out.records[0].kind == 0 && seed_of(out.records[0]) == known->seed &&
          out.records.back().hash() == known->last) {
        whole = false;
        return out;
      }
    }
  }
  return read_whole_records(path);
}

}  // namespace

std::string journal_day_name(int64_t wall_ns) {
  using namespace std::chrono;
  const sys_days day = floor<days>(sys_time<nanoseconds>(nanoseconds(wall_ns)));
  const year_month_day ymd(day);
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u.ojl", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return b;
}

std::string journal_control_head_path(const std::string& control_path) {
  return control_path + ".head";
}

DayJournalCheck journal_check_days(const std::string& folder, const std::string& today) {
  DayJournalCheck out;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name.ends_with(".ojl") && name <= today) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::optional<std::pair<std::string, Hash32>> previous;  // the day before: its name and last hash
  std::vector<std::pair<std::string, WholeRecords>> read;
  const std::string index_path = (fs::path(folder) / kDayIndexName).string();
  const std::map<std::string, DayIndexEntry> known = index_read(index_path);
  std::map<std::string, DayIndexEntry> sound;  // the earlier days found sound, for the next check
  std::set<std::string> partial;               // days read by their first and last record
  const int64_t checked_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const std::string& name : names) {
    const std::string path = (fs::path(folder) / name).string();
    const bool is_today = name == today;
    const auto k = known.find(name);
    bool whole = true;
    WholeRecords w =
        is_today ? read_whole_records(path) : read_day(path, k == known.end() ? nullptr : &k->second, whole);
    if (whole) out.days_read += 1;
    if (!whole) partial.insert(name);
    const size_t problems_before = out.problems.size();
    if (!w.error.empty()) {
      out.problems.push_back(name + ": " + w.error);
    } else if (w.torn && !is_today) {  // today's torn record is cut off when the journal is opened
      out.problems.push_back(name + ": the file ends inside a record");
    }
    if (w.records.empty()) {
      if (w.error.empty() && !is_today) out.problems.push_back(name + ": the journal is empty (file cut?)");
    } else if (w.records[0].kind != 0) {
      out.problems.push_back(name + ": record 0: the chain does not follow (file altered?)");
    } else {
      const Hash32 seed = seed_of(w.records[0]);
      if (previous && seed != previous->second)
        out.problems.push_back(name + ": record 0: the chain does not follow from " + previous->first +
                               " (a day missing or altered?)");
      else if (!previous && seed != Hash32{})
        out.problems.push_back(name +
                               ": record 0: the chain does not follow from any earlier journal (a day missing?)");
      if (const auto bad = whole ? first_break(w.records) : std::nullopt)
        out.problems.push_back(name + ": record " + std::to_string(*bad) +
                               ": the chain does not follow (file altered?)");
      if (!is_today) previous.emplace(name, w.records.back().hash());
      const auto stamp = file_stamp(path);
      if (!is_today && out.problems.size() == problems_before && !w.torn && stamp &&
          stamp->second + 1'000'000'000 <= checked_ns) {
        const uint64_t n = whole ? w.records.size() : k->second.records;
        sound[name] = DayIndexEntry{n, stamp->first, stamp->second, seed_of(w.records[0]), w.records.back().hash()};
      }
    }
    read.emplace_back(name, std::move(w));
  }
  if (sound != known) index_write(index_path, sound);
  if (previous) out.seed = previous->second;
  const auto head = journal_head_read((fs::path(folder) / kDayHeadName).string());
  if (!head) {
    out.problems.push_back(head.error().text);
  } else if (*head) {
    auto it = std::find_if(read.begin(), read.end(), [&](const auto& r) { return r.first == (*head)->file; });
    // The head's own day is read whole, even when the index vouched for it.
    if (it != read.end() && partial.contains(it->first))
      it->second = read_whole_records((fs::path(folder) / it->first).string());
    bool cut = false;
    check_head(**head, it == read.end() ? nullptr : &it->second, out.problems, cut);
  }
  return out;
}

ControlReplay journal_control_replay(const std::string& control_path, bool expected) {
  ControlReplay out;
  const std::string name = fs::path(control_path).filename().string();
  const auto head = journal_head_read(journal_control_head_path(control_path));
  if (!head) out.problems.push_back(head.error().text);
  const bool had = expected || !head || head->has_value();
  std::error_code ec;
  const bool present = fs::exists(control_path, ec) && fs::file_size(control_path, ec) >= 256 && !ec;
  if (!present) {
    if (had) {
      out.unknown = true;
      out.problems.push_back(name + ": the journal is missing (file deleted?)");
      out.problems.push_back(kKillStateUnknownText);
    }
    return out;
  }
  const WholeRecords w = read_whole_records(control_path);
  if (!w.error.empty()) out.problems.push_back(name + ": " + w.error);
  for (const JournalRecordRead& r : w.records) {
    uint16_t owner = 0;
    std::memcpy(&owner, r.payload().data(), 2);
    if (r.kind == 20) out.killed.set(owner);
    if (r.kind == 21) out.killed.reset(owner);
  }
  if (head && *head) {
    bool cut = false;
    check_head(**head, &w, out.problems, cut);
    if (cut) {
      out.unknown = true;
      out.problems.push_back(kKillStateUnknownText);
    }
  }
  return out;
}

OrdersCheck journal_check_orders(const std::string& orders_folder, const std::string& control_name,
                                 const std::string& today) {
  OrdersCheck out;
  std::vector<std::string> accounts;
  std::error_code ec;
  for (fs::directory_iterator it(orders_folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) accounts.push_back(it->path().filename().string());
  std::sort(accounts.begin(), accounts.end());
  bool had_days = false;
  for (const std::string& a : accounts)
    for (fs::directory_iterator it(fs::path(orders_folder) / a, ec), end; !ec && it != end; it.increment(ec))
      had_days = had_days || it->path().extension() == ".ojl";
  const std::string control = (fs::path(orders_folder) / control_name).string();
  out.control = journal_control_replay(control, had_days);
  out.problems = out.control.problems;
  WholeRecords w;
  if (fs::exists(control, ec) && fs::file_size(control, ec) >= 256 && !ec) w = read_whole_records(control);
  if (!w.records.empty()) {
    if (w.records[0].kind != 0 || seed_of(w.records[0]) != Hash32{})
      out.problems.push_back(control_name + ": record 0: the chain does not follow (file altered?)");
    else if (const auto bad = first_break(w.records))
      out.problems.push_back(control_name + ": record " + std::to_string(*bad) +
                             ": the chain does not follow (file altered?)");
  }
  for (const std::string& a : accounts)
    for (std::string& p : journal_check_days((fs::path(orders_folder) / a).string(), today).problems)
      out.problems.push_back(a + "/" + p);
  return out;
}

}  // namespace qx::exec
