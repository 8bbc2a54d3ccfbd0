// The store's periodic passes over its files: sealing finished days, deleting days past
// the retention period (also from memory), and the per-source schedule cache.
#include <sys/stat.h>

#include <algorithm>

#include "fund/address.hpp"
#include "fund/files.hpp"
#include "fund/query.hpp"
#include "fund/store.hpp"

namespace qx::fund {

namespace fs = std::filesystem;

namespace {

// Links to directories fail here: is_directory follows a link, so the second test is what rejects
// one. An error in the first test gives false.
bool is_real_dir(const fs::directory_entry& d) {
  std::error_code ec;
  return d.is_directory(ec) && !d.is_symlink(ec);
}

// The first day to keep. Fewer than 31 days counts as 30, so 7, 0 or a negative value gives 30,
// while 400 stays 400. The 128-bit product keeps a huge keep_days from overflowing, and the result
// is clamped at INT64_MIN.
uint32_t cutoff_day(int64_t now_ns, int64_t keep_days) {
  const int64_t days = keep_days >= 31 ? keep_days : 30;
  const __int128 t = static_cast<__int128>(now_ns) - static_cast<__int128>(days) * core::kNsPerDay;
  return fund_day_number(t < INT64_MIN ? INT64_MIN : static_cast<int64_t>(t));
}

}  // namespace

// Works on disk only and leaves the events in memory alone. A directory error ends the loop it
// occurs in without throwing, and a day that fails to load or write is passed over so the others
// still get their turn.
void fund_seal_past_days(FundStore& st, int64_t now_ns) {
  if (!st.folder) return;
  const uint32_t today = fund_day_number(now_ns);
  std::error_code ec;
  for (fs::directory_iterator d(*st.folder, ec), e; !ec && d != e; d.increment(ec)) {
    const std::string name = d->path().filename().string();
    if (is_reserved_folder(name) || !is_real_dir(*d)) continue;
    const uint8_t source = source_id_of_folder(name);
    std::error_code ec2;
    for (fs::directory_iterator s(d->path(), ec2), se; !ec2 && s != se; s.increment(ec2)) {
      const auto day = parse_day_name(s->path().filename().string());
      if (!day || *day >= today || fund_segment_is_sealed(s->path())) continue;
      // The open segment is closed and dropped from the map before its files are read and
      // replaced, so no entry in st.open outlives the sealing.
      if (auto it = st.open.find({source, *day}); it != st.open.end()) {
        close_segment(it->second);
        st.open.erase(it);
      }
      const auto seg = fund_segment_load(s->path());
      if (!seg) continue;
      const SealFiles f = fund_seal_files(*seg, now_ns);
      // Sealing keeps the creation time from the old header; now stands in only when that cannot
      // be read.
      const auto old = read_whole(s->path() / "header.json");
      const int64_t created = old ? header_created_ns(*old).value_or(now_ns) : now_ns;
      // The order matters: the sealed header goes last, and a failed write of either other file
      // leaves the old header in place.
      if (!fund_write_replace(s->path(), "ids.bin", f.ids_bin)) continue;
      if (!fund_write_replace(s->path(), "summary.json", f.summary_json)) continue;
      (void)fund_write_replace(s->path(), "header.json", fund_sealed_header_json(source, created, now_ns));
    }
  }
}

void fund_purge_old_days(FundStore& st, int64_t now_ns, int64_t keep_days) {
  if (!st.folder) return;
  const uint32_t cutoff = cutoff_day(now_ns, keep_days);
  const uint32_t today = fund_day_number(now_ns);
  std::error_code ec;
  for (fs::directory_iterator d(*st.folder, ec), e; !ec && d != e; d.increment(ec)) {
    const std::string name = d->path().filename().string();
    if (is_reserved_folder(name)) continue;
    const uint8_t source = source_id_of_folder(name);
    std::error_code ec2;
    // Paths are gathered first and removed after the loop, so the directory is not changed while
    // it is being iterated.
    std::vector<fs::path> doomed;
    for (fs::directory_iterator s(d->path(), ec2), se; !ec2 && s != se; s.increment(ec2)) {
      const auto day = parse_day_name(s->path().filename().string());
      // The cutoff day itself stays; only earlier ones go.
      if (day && *day < cutoff && *day != today) {
        doomed.push_back(s->path());
        if (auto it = st.open.find({source, *day}); it != st.open.end()) {
          close_segment(it->second);
          st.open.erase(it);
        }
      }
    }
    for (const auto& p : doomed) fs::remove_all(p, ec2);
  }
  // What the purge took from disk leaves memory too, so the store does not grow for ever.
  // The current version of an event still ahead stays: a repeat of it is never stored
  // again, so it would be gone from the calendar and the schedule cache until its source
  // changed it.
  const auto kept = [&](size_t i) {
    const uint32_t day = st.event_day[i];
    // Day 0 is exempt from the cutoff, so such events stay in memory.
    if (day == 0 || day >= cutoff || day == today) return true;
    // The index holds one position per id, so a superseded version fails the position test and
    // goes even if its time is ahead.
    const auto it = st.index.find(st.events[i].id);
    return st.events[i].time_ns > now_ns && it != st.index.end() && it->second.index == i;
  };
  // Looks for a first event to drop, so the store is compacted only when something leaves.
  bool any = false;
  for (size_t i = 0; i < st.events.size() && !any; ++i) any = !kept(i);
  if (any) fund_store_compact(st, kept);
}

void fund_schedule_save(FundStore& st, int64_t now_ns) {
  if (!st.folder) return;
  const uint32_t day = fund_day_number(now_ns);
  // The day is part of the check because events pass as time goes on: an unchanged store is still
  // written again on a new day.
  if (st.schedule_saved && st.schedule_saved->first == st.generation && st.schedule_saved->second == day) return;
  st.schedule_saved = std::make_pair(st.generation, day);
  std::map<uint8_t, std::vector<uint32_t>> groups;
  for (const auto& [id, entry] : st.index) {
    const core::FundEvent& e = st.events[entry.index];
    if (e.time_ns > now_ns && (e.flags & 0x0006) == 0) groups[e.source].push_back(entry.index);
  }
  std::error_code ec;
  // Removes the caches of sources with no upcoming event left, which the writing loop below would
  // never touch. lstat does not follow links, so only regular files are removed.
  for (fs::directory_iterator d(*st.folder, ec), e; !ec && d != e; d.increment(ec)) {
    const fs::path p = d->path() / "schedule.bin";
    struct stat sb {};
    if (::lstat(p.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) continue;
    const uint8_t id = source_id_of_folder(d->path().filename().string());
    if (id == 0 || !groups.contains(id)) {
      std::error_code ec2;
      fs::remove(p, ec2);
    }
  }
  for (auto& [source, positions] : groups) {
    // Puts the positions in array order, whatever order the index gave them in.
    std::sort(positions.begin(), positions.end());
    std::vector<core::FundEvent> events;
    std::vector<std::string_view> texts;
    for (uint32_t i : positions) {
      events.push_back(st.events[i]);
      // Entry n of texts belongs to entry n of events. The views point into st.text, which must
      // stay unchanged until the bytes are built.
      texts.push_back(event_title_link(st.events[i], st.text));
    }
    const fs::path dir = *st.folder / std::string(fund_source_slug(source));
    std::error_code ec2;
    fs::create_directories(dir, ec2);
    if (ec2) continue;
    (void)fund_write_replace(dir, "schedule.bin", fund_schedule_bytes(events, texts, now_ns));
  }
}

}  // namespace qx::fund
