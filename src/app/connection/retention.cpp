// Marker file "recordings_retention.txt" in the data folder: text lines; removal is
// approved when any line, trimmed of white space, is exactly "approved=1". The program
// writes "approved=1\n"; a missing or unreadable file, or one that is not UTF-8, means
// not approved.
#include "app/connection/retention.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "core/helpers.hpp"
#include "core/instrument.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "platform/thread.hpp"
#include "shell/file_write.hpp"
#include "store/hist.hpp"

namespace qx::app {

// Hands one result from a worker thread to whoever polls for it. The mutex guards value and done,
// and both sides hold the slot through a shared_ptr, so a worker can still finish after the other
// side has let go.
template <class T>
struct OneShot {
  std::mutex m;
  std::condition_variable cv;
  std::optional<T> value;
  bool done = false;
};

namespace {

namespace fs = std::filesystem;
// One nanosecond short of six hours: retention_step asks for more than this, so a rescan is due
// once a full six hours have passed since the last start.
constexpr int64_t kRescanNs = 21'599'999'999'999;

// Days since 1970 of a YYYYMMDD day number that names a real date.
std::optional<int64_t> day_number_days(std::string_view name) {
  // Eight plain digits are required first, so the stoi calls below cannot throw.
  if (name.size() != 8 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int y = std::stoi(std::string(name.substr(0, 4)));
  const unsigned m = unsigned(std::stoi(std::string(name.substr(4, 2))));
  const unsigned d = unsigned(std::stoi(std::string(name.substr(6, 2))));
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month is tested before it indexes kDays. 20240229 passes because 2024 is a leap year (28 +
  // 1 days), while 20230229 and 20241301 give none.
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
  return core::rfc3339_days_from_civil(y, m, d);
}

// Anything but a JSON number gives none, which leaves the caller's default limit in place.
std::optional<int64_t> whole(const core::JsonValue& v) {
  if (!v.is_number()) return std::nullopt;
  return core::json_as_i64(v);
}

// Looks at the path itself and not at a link's target, so a linked folder reads as a symlink and
// never as a directory.
fs::file_type own_type(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type();
}

// The entries `keep` accepts whose names are text: a name that is not UTF-8 names
// nothing the store wrote.
std::vector<std::string> names_of(const fs::path& dir, auto keep) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that cannot be opened, or fails midway, ends the loop without an error; the names
  // collected so far are returned, in no particular order.
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (core::utf8_valid(name) && keep(it->path())) out.push_back(std::move(name));
  }
  return out;
}

// Runs the work on a named thread and returns the slot its result will land in. An earlier thread
// in th is joined first, because assigning over a joinable std::thread ends the program; the call
// therefore blocks if that thread is still busy.
template <class T, class F>
std::shared_ptr<OneShot<T>> spawn(std::thread& th, const char* name, F work) {
  auto slot = std::make_shared<OneShot<T>>();
  if (th.joinable()) th.join();
  try {
    th = std::thread([slot, name, work = std::move(work)]() mutable {
      platform::set_current_thread_name(name);
      // The work runs before the lock is taken, so a poll meanwhile waits at most for the result
      // to be moved in.
      T v = work();
      std::lock_guard lock(slot->m);
      slot->value = std::move(v);
      slot->done = true;
      slot->cv.notify_all();
    });
  } catch (const std::system_error&) {
    // Without a thread the caller gets an empty slot, which poll and retention_wait treat as
    // nothing pending.
    return nullptr;
  }
  return slot;
}

template <class T>
std::optional<T> poll(std::shared_ptr<OneShot<T>>& slot) {
  if (!slot) return std::nullopt;
  std::lock_guard lock(slot->m);
  if (!slot->done) return std::nullopt;
  auto v = std::move(slot->value);
  slot.reset();
  return v;
}

void spawn_removal(RetentionState& st, const std::string& root) {
  // The plan leaves the state before the thread starts: the worker owns its list, and the same
  // plan cannot be started twice.
  auto plan = std::move(st.plan);
  st.plan.clear();
  st.removal = spawn<RetentionOutcome>(st.removal_thread, "qx-rec-retention",
                                       [plan = std::move(plan), root] { return retention_remove(plan, root); });
}

}  // namespace

RetentionLimits read_recording_retention(const core::JsonValue& keep_days, const core::JsonValue& max_gb) {
  RetentionLimits l;
  // Zero switches the age rule off, and negative settings end up there too. Clamping comes before
  // the narrowing cast, so 4294967297 becomes 36500 days instead of wrapping to 1.
  if (const auto k = whole(keep_days)) l.keep_days = uint32_t(std::clamp<int64_t>(*k, 0, 36500));
  if (const auto c = whole(max_gb)) l.cap_gb = double(std::max<int64_t>(*c, 0));
  return l;
}

std::string retention_recordings_root(const std::string& data_folder, const std::string& setting) {
  return setting.empty() ? data_folder + "/recordings" : setting;
}

bool retention_marker_approves(const std::string& data_folder) {
  std::ifstream f(data_folder + "/recordings_retention.txt", std::ios::binary);
  if (!f) return false;
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad() || !core::utf8_valid(text)) return false;
  // Lines end at line feeds; a carriage return before one is white space like any other.
  std::string_view rest = text;
  for (;;) {
    const size_t lf = rest.find('\n');
    // On a last line without a line feed, lf is npos and substr takes the whole rest, so that line
    // is checked before the loop gives up.
    if (core::trim_unicode_white(rest.substr(0, lf)) == "approved=1") return true;
    if (lf == std::string_view::npos) return false;
    rest.remove_prefix(lf + 1);
  }
}

void write_retention_marker(const std::string& data_folder) {
  (void)shell::write_file_atomic(data_folder + "/recordings_retention.txt", "approved=1\n");
}

// Whole days since 1970, rounded down. Division truncates toward zero, so -1 ns gives quotient 0
// and remainder -1, which the correction turns into day -1.
int64_t retention_today(int64_t utc_now_ns) {
  constexpr int64_t kDayNs = 86'400'000'000'000;
  const int64_t q = utc_now_ns / kDayNs;
  return utc_now_ns % kDayNs < 0 ? q - 1 : q;
}

RetentionScanResult retention_scan(const std::string& root, const std::string& data_folder, RetentionLimits limits,
                                   int64_t today) {
  // Today must itself be a day a folder could name (years 0000 to 9999); a clock beyond
  // them plans nothing rather than judging every day old or new.
  if (today < core::rfc3339_days_from_civil(0, 1, 1) || today > core::rfc3339_days_from_civil(9999, 12, 31)) return {};
  std::vector<std::pair<RetentionDay, int64_t>> days;
  // Only folders named like a venue the store records count, and only days it recorded
  // (a header.json inside): a general folder given as the recordings folder loses nothing.
  for (const auto& venue : names_of(root, [](const fs::path& p) { return own_type(p) == fs::file_type::directory; })) {
    if (!core::venue_from_name(venue)) continue;
    const fs::path vdir = fs::path(root) / venue;
    for (const auto& symbol :
         names_of(vdir, [](const fs::path& p) { return own_type(p) == fs::file_type::directory; })) {
      const fs::path sdir = vdir / symbol;
      // Unlike the two levels above, this test follows links: a linked day is listed and marked
      // is_link instead of being passed over.
      for (const auto& name : names_of(sdir, [](const fs::path& p) {
             std::error_code ec;
             return fs::is_directory(p, ec);
           })) {
        const auto n = day_number_days(name);
        const fs::path dir = sdir / name;
        std::error_code ec;
        if (!n || !fs::is_regular_file(dir / "header.json", ec)) continue;
        RetentionDay d{
            venue, symbol, dir.string(), 0, uint32_t(std::stoul(name)), own_type(dir) == fs::file_type::symlink};
        // A linked day keeps size 0, so the data behind it does not count toward the cap.
        if (!d.is_link) d.size = store::store_folder_size_no_links(dir);
        days.emplace_back(std::move(d), *n);
      }
    }
  }
  // Oldest first across all venues and symbols, since the planning loop below takes days in this
  // order; venue and symbol settle ties.
  std::sort(days.begin(), days.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.day, a.first.venue, a.first.symbol) < std::tie(b.first.day, b.first.venue, b.first.symbol);
  });
  std::map<std::pair<std::string, std::string>, std::vector<uint32_t>> per;
  uint64_t total = 0;
  for (const auto& [d, n] : days) {
    per[{d.venue, d.symbol}].push_back(d.day);
    total += d.size;
  }
  std::set<std::tuple<std::string, std::string, uint32_t>> protected_days;
  for (auto& [key, list] : per) {
    std::sort(list.begin(), list.end());
    // The newest two days of each symbol are kept whatever the limits say: of five days, indexes 3
    // and 4, and of a single day, index 0. The total can therefore stay above the cap.
    for (size_t i = list.size() >= 2 ? list.size() - 2 : 0; i < list.size(); ++i)
      protected_days.insert({key.first, key.second, list[i]});
  }
  const double cap_bytes_f = std::max(limits.cap_gb, 0.0) * 1073741824.0;
  // Converting a double of 2^64 or more to uint64_t is undefined, so such a cap becomes the
  // largest value.
  const uint64_t cap = cap_bytes_f >= 1.8446744073709552e19 ? UINT64_MAX : uint64_t(cap_bytes_f);
  RetentionScanResult r;
  for (const auto& [d, n] : days) {
    if (d.is_link || protected_days.contains({d.venue, d.symbol, d.day})) continue;
    // The limit day itself stays: with keep_days 30, a day 30 days back is kept and one 31 days
    // back goes. Days dated in the future come out negative and are never old.
    const bool old = limits.keep_days != 0 && today - n > int64_t(limits.keep_days);
    // The total shrinks with every planned day, so the cap takes only what it needs. With a 10 GB
    // cap and five 3 GB days, 15 drops to 12 and then 9, and the third day stays.
    const bool over = limits.cap_gb > 0 && total > cap;
    if (!old && !over) continue;
    total -= std::min(total, d.size);
    r.plan.push_back(d);
  }
  if (!r.plan.empty()) r.approved = retention_marker_approves(data_folder);
  return r;
}

RetentionOutcome retention_remove(const std::vector<RetentionDay>& plan, const std::string& root) {
  RetentionOutcome o;
  const fs::path base = fs::path(root).lexically_normal();
  // The disk may have changed since the scan, so each path is tested again: it must lie exactly
  // three levels below the root (venue, symbol, day) and end in a real date. Entries that fail are
  // skipped without a report.
  for (const auto& d : plan) {
    const fs::path p = fs::path(d.path).lexically_normal();
    const fs::path rel = p.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") continue;
    if (std::distance(rel.begin(), rel.end()) != 3) continue;
    if (!day_number_days(p.filename().string()) || d.is_link) continue;
    struct stat st;
    // lstat does not follow links, so a day folder replaced by a link since the scan is left
    // alone.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::error_code ec;
    fs::remove_all(p, ec);  // does not follow links inside the folder
    // A removal that stops partway is not counted, though some of its files may be gone.
    if (ec) continue;
    ++o.removed_days;
    // This is the size measured by the scan, not the space actually freed.
    o.removed_bytes += d.size;
  }
  return o;
}

std::string retention_outcome_text(const RetentionOutcome& o, int64_t utc_now_ns) {
  char gb[32];
  // Uses the same 2^30-byte gigabyte as the cap: 1610612736 bytes print as 1.5.
  std::snprintf(gb, sizeof gb, "%.1f", double(o.removed_bytes) / 1073741824.0);
  return "Removed " + core::count_text(o.removed_days, "day") + " of old recordings (" + gb + " GB) " +
         core::format_timestamp_ns_utc(utc_now_ns).substr(0, 10) + ".";
}

RetentionState::RetentionState() = default;
// Waits for running work to end, because destroying a joinable std::thread ends the program; a
// long scan or removal delays this.
RetentionState::~RetentionState() {
  if (scan_thread.joinable()) scan_thread.join();
  if (removal_thread.joinable()) removal_thread.join();
}

void retention_approve(RetentionState& st, const RetentionInputs& in) {
  std::error_code ec;
  fs::create_directories(in.data_folder, ec);
  write_retention_marker(in.data_folder);
  // Approval holds in this state even when the marker could not be written.
  st.approval = RetentionApproval::Approved;
  st.question_shown = false;
  spawn_removal(st, retention_recordings_root(in.data_folder, in.data_folder_setting));
}

// Reports a finished result without taking it; retention_step still has to collect it. The timeout
// applies to each slot, so with both pending the call can last twice as long.
bool retention_wait(RetentionState& st, std::chrono::milliseconds timeout) {
  auto wait = [&](auto& slot) {
    if (!slot) return false;
    std::unique_lock lock(slot->m);
    return slot->cv.wait_for(lock, timeout, [&] { return slot->done; });
  };
  return wait(st.scan) || wait(st.removal);
}

void retention_step(RetentionState& st, const RetentionInputs& in, int64_t now_ns) {
  if (!st.first_frame_ns) st.first_frame_ns = now_ns;
  const std::string root = retention_recordings_root(in.data_folder, in.data_folder_setting);
  if (auto r = poll(st.scan)) {
    st.plan = std::move(r->plan);
    if (!st.plan.empty()) {
      // The marker's answer counts only while approval is unknown; a decision already in the state
      // is not overwritten by a later scan.
      if (st.approval == RetentionApproval::Unknown)
        st.approval = r->approved ? RetentionApproval::Approved : RetentionApproval::NotApproved;
      if (st.approval == RetentionApproval::Approved)
        spawn_removal(st, root);
      else if (!st.ask_later)
        st.question_shown = true;
    }
  }
  if (auto o = poll(st.removal)) {
    st.plan.clear();
    st.retention_status = retention_outcome_text(*o, in.utc_now_ns);
  }
  // No scan starts beside pending work, as it would measure folders while a removal deletes them.
  if (st.scan || st.removal) return;
  const bool first = st.last_scan_start_ns == 0;
  const int64_t since = now_ns - (first ? *st.first_frame_ns : st.last_scan_start_ns);
  if (since <= (first ? in.first_scan_ns : kRescanNs)) return;
  // Stored before the limits are checked, so with both limits off the next look is still a full
  // interval away.
  st.last_scan_start_ns = now_ns;
  if (in.limits.keep_days == 0 && !(in.limits.cap_gb > 0)) return;
  // The worker gets its own copies of root and the inputs, as it outlives this call.
  st.scan = spawn<RetentionScanResult>(
      st.scan_thread, "qx-rec-scan", [root, in] { return retention_scan(root, in.data_folder, in.limits, in.today); });
}

}  // namespace qx::app
