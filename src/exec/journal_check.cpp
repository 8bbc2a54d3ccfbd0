// Day index ("days.index", beside an account's daily journals; replaced whole
// after each check): each earlier day proven sound, by the SHA-256 of its
// whole content, so that a start reads only the first and last record of
// those days and the check of every whole chain can follow on a background
// thread after the start.
//   0-7 "QXJDAYS2", 8-11 entry count (u32), 12-15 zero, then per entry 128 bytes:
//   0-15 file name (zero-filled), 16-23 record count, 24-31 file size,
//   32-63 SHA-256 of the whole file, 64-95 seed (genesis payload), 96-127
//   last hash.
// A start trusts an entry while the file keeps its size, first record and
// last hash; the background check reads the day whole and trusts it only
// while its content still has the entry's hash. An index of another layout
// is ignored (every day is then read whole once).
//
// Control journal ("control.ojl"): the record layout of journal.cpp, with
// these kinds after the genesis record:
//   20 kill         payload: owner id (u16) at 0, kill mode (u64) at 8
//   21 unkill       payload: owner id (u16) at 0; also ends that owner's
//                   unknown kill state
//   22 kill state unknown  payload: the time (ns, i64) from which the kill
//                   state is unknown at 0; every start treats each owner as
//                   killed until an unkill of that owner (the history reports
//                   the unknown state until the first unkill after it)
//   23 finding      payload: what a check found, as text (at most 192 bytes,
//                   zero-filled); shown at every start until acknowledged
//   24 findings acknowledged  payload: the index (u64) of the last finding
//                   the user saw at 0; it and every finding before it are closed
#include "exec/journal_check.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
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
  Hash32 content{}, seed{}, last{};
  bool operator==(const DayIndexEntry&) const = default;
};
constexpr char kIndexMagic[8] = {'Q', 'X', 'J', 'D', 'A', 'Y', 'S', '2'};
constexpr size_t kIndexEntry = 128;

Hash32 content_hash(const std::vector<JournalRecordRead>& records) {
  Hash32 out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (const JournalRecordRead& r : records) EVP_DigestUpdate(ctx, r.raw.data(), r.raw.size());
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  return out;
}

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
    std::memcpy(d.content.data(), e + 32, 32);
    std::memcpy(d.seed.data(), e + 64, 32);
    std::memcpy(d.last.data(), e + 96, 32);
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
    std::memcpy(b.data() + at + 32, d.content.data(), 32);
    std::memcpy(b.data() + at + 64, d.seed.data(), 32);
    std::memcpy(b.data() + at + 96, d.last.data(), 32);
    at += kIndexEntry;
  }
  (void)journal_replace_file(path, b);  // only a shortcut: without it the next check reads every day
}

// The size of a file; none when it cannot be looked at.
std::optional<uint64_t> file_size_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// The first and last record of a day the index vouches for, read alone; the
// whole file when either does not match the index.
WholeRecords read_day(const std::string& path, const DayIndexEntry* known, bool& whole) {
  whole = true;
  const auto size = file_size_of(path);
  if (known != nullptr && size && *size == known->size && known->records >= 1 && known->size == known->records * 256) {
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
  for (const std::string& name : names) {
    const std::string path = (fs::path(folder) / name).string();
    const bool is_today = name == today;
    const auto k = known.find(name);
    bool whole = true;
    WholeRecords w =
        is_today ? read_whole_records(path) : read_day(path, k == known.end() ? nullptr : &k->second, whole);
    if (whole) out.days_read += 1;
    if (!whole) {
      partial.insert(name);
      out.partial.push_back(name);
    }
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
      if (!is_today && !whole) {
        sound[name] = k->second;  // vouched for until the background check reads it whole
      } else if (!is_today && out.problems.size() == problems_before && !w.torn) {
        sound[name] = DayIndexEntry{w.records.size(), w.records.size() * 256, content_hash(w.records),
                                    seed_of(w.records[0]), w.records.back().hash()};
      }
    }
    read.emplace_back(name, std::move(w));
  }
  if (sound != known) index_write(index_path, sound);
  if (previous) out.seed = previous->second;
  const auto head = journal_head_read((fs::path(folder) / kDayHeadName).string());
  if (!head) {
    out.problems.push_back(head.error().text);
  } else if (!*head && !names.empty()) {
    // Every start flushes its day's journal, which writes the head: days
    // without one lost it.
    out.problems.push_back(std::string(kDayHeadName) + ": the head is missing (file deleted?)");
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

std::vector<std::string> journal_verify_days_whole(const std::string& folder, const std::vector<std::string>& days) {
  std::vector<std::string> problems;
  const std::string index_path = (fs::path(folder) / kDayIndexName).string();
  std::map<std::string, DayIndexEntry> index = index_read(index_path);
  const std::map<std::string, DayIndexEntry> before = index;
  for (const std::string& name : days) {
    const WholeRecords w = read_whole_records((fs::path(folder) / name).string());
    const auto it = index.find(name);
    if (!w.error.empty()) {
      problems.push_back(name + ": " + w.error);
    } else if (w.torn) {
      problems.push_back(name + ": the file ends inside a record");
    } else if (w.records.empty()) {
      problems.push_back(name + ": the journal is empty (file cut?)");
    } else if (it != index.end() && content_hash(w.records) == it->second.content) {
      continue;  // the very content proven sound before
    } else if (const auto bad = w.records[0].kind != 0 ? std::optional<size_t>(0) : first_break(w.records)) {
      problems.push_back(name + ": record " + std::to_string(*bad) + ": the chain does not follow (file altered?)");
    } else if (it != index.end() &&
               (seed_of(w.records[0]) != it->second.seed || w.records.back().hash() != it->second.last)) {
      // A whole chain of its own, but not the one that linked the days when the start looked.
      problems.push_back(name + ": record 0: the chain does not follow (file altered?)");
    } else {
      index[name] = DayIndexEntry{w.records.size(), w.records.size() * 256, content_hash(w.records),
                                  seed_of(w.records[0]), w.records.back().hash()};
      continue;
    }
    index.erase(name);
  }
  if (index != before) index_write(index_path, index);
  return problems;
}

ControlReplay journal_control_replay(const std::string& control_path, bool expected) {
  ControlReplay out;
  const std::string name = fs::path(control_path).filename().string();
  const auto head = journal_head_read(journal_control_head_path(control_path), name);
  if (!head) out.problems.push_back(head.error().text);
  const bool had = expected || !head || head->has_value();
  std::error_code ec;
  const bool present = fs::exists(control_path, ec) && fs::file_size(control_path, ec) >= 256 && !ec;
  if (!present) {
    if (had) {
      out.unknown = out.cut = true;
      out.unknown_owners.set();
      out.problems.push_back(name + ": the journal is missing (file deleted?)");
      out.problems.push_back(kKillStateUnknownText);
    }
    return out;
  }
  const WholeRecords w = read_whole_records(control_path);
  if (!w.error.empty()) out.problems.push_back(name + ": " + w.error);
  bool open = false;  // an unknown kill state with no unkill since
  for (size_t i = 0; i < w.records.size(); ++i) {
    const JournalRecordRead& r = w.records[i];
    uint16_t owner = 0;
    std::memcpy(&owner, r.payload().data(), 2);
    uint64_t word = 0;
    std::memcpy(&word, r.payload().data(), 8);
    switch (r.kind) {
      // An owner of 64 or more is never killed: its records leave the mask alone.
      case kControlRecordKill:
        if (owner < 64) out.killed.set(owner);
        break;
      case kControlRecordUnkill:
        if (owner < 64) out.killed.reset(owner);
        out.unknown_owners.reset(owner);
        open = false;
        break;
      case kControlRecordUnknown:
        out.unknown_owners.set();
        open = true;
        break;
      case kControlRecordFinding: {
        const auto* text = reinterpret_cast<const char*>(r.payload().data());
        out.findings.push_back({i, r.time_ns, std::string(text, strnlen(text, 192))});
        break;
      }
      case kControlRecordSeen:
        std::erase_if(out.findings, [&](const ControlFinding& f) { return f.index <= word; });
        break;
      default:
        break;
    }
  }
  bool cut = false;
  if (head && *head) {
    check_head(**head, &w, out.problems, cut);
  } else if (head) {
    // Opening the history writes its head at once: a history without one lost it.
    out.problems.push_back(fs::path(journal_control_head_path(control_path)).filename().string() +
                           ": the head is missing (file deleted?)");
    cut = true;
  }
  if (cut) out.unknown_owners.set();
  out.cut = cut;
  if (cut || open) {
    out.unknown = true;
    out.problems.push_back(kKillStateUnknownText);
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
  for (const std::string& a : accounts) {
    const std::string folder = (fs::path(orders_folder) / a).string();
    DayJournalCheck days = journal_check_days(folder, today);
    for (std::string& p : days.problems) out.problems.push_back(a + "/" + p);
    if (!days.partial.empty()) out.partial_days.emplace_back(folder, std::move(days.partial));
  }
  return out;
}

}  // namespace qx::exec
