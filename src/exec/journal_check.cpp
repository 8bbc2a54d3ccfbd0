#include "exec/journal_check.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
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
  for (const std::string& name : names) {
    WholeRecords w = read_whole_records((fs::path(folder) / name).string());
    const bool is_today = name == today;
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
      if (const auto bad = first_break(w.records))
        out.problems.push_back(name + ": record " + std::to_string(*bad) +
                               ": the chain does not follow (file altered?)");
      if (!is_today) previous.emplace(name, w.records.back().hash());
    }
    read.emplace_back(name, std::move(w));
  }
  if (previous) out.seed = previous->second;
  const auto head = journal_head_read((fs::path(folder) / kDayHeadName).string());
  if (!head) {
    out.problems.push_back(head.error().text);
  } else if (*head) {
    const auto it = std::find_if(read.begin(), read.end(), [&](const auto& r) { return r.first == (*head)->file; });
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
