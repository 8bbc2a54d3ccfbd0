// The switch timing records, their check and the log writer.
#include "app/accounts/switch_trace.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/start/crash_log.hpp"

namespace qx::app {

namespace {

std::mutex g_records_lock;
std::vector<SwitchTraceRecord> g_records;

std::mutex g_path_lock;
std::optional<std::string> g_path;
std::once_flag g_path_once;

std::mutex g_sink_lock;
std::function<void(const std::string&)> g_sink;

// The writer's queue: (path, line) in the order they were sent.
struct LogQueue {
  // Guards `lines` and `writing` together; both have to be read under it to know whether the
  // writer is idle.
  std::mutex lock;
  std::condition_variable wake, drained;
  std::deque<std::pair<std::string, std::string>> lines;
  bool writing = false;
};

LogQueue& log_queue() {
  static LogQueue* q = [] {
    auto* made = new LogQueue;  // lives as long as the process: the writer never ends
    try {
      spawn_named("qx-switch-log", [made] {
        for (;;) {
          std::unique_lock g(made->lock);
          made->wake.wait(g, [&] { return !made->lines.empty(); });
          auto [path, line] = std::move(made->lines.front());
          made->lines.pop_front();
          // Set before the lock is released. Otherwise switch_log_flush could see an empty queue
          // while the last line is still on its way to the file.
          made->writing = true;
          // The file is written without the lock, so a slow disk does not hold up the threads that
          // send lines.
          g.unlock();
          // Opened and closed again for each line, so every line is handed to the system at once.
          // If the file cannot be opened, the line is dropped and the writer goes on.
          if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
          }
          g.lock();
          made->writing = false;
          if (made->lines.empty()) made->drained.notify_all();
        }
      }).detach();
    } catch (const std::system_error&) {
    }
    return made;
  }();
  return *q;
}

std::string ms_text(int64_t ns) {
  char buf[32];
  // Rounds to whole milliseconds: 1,600,000 ns gives "2".
  std::snprintf(buf, sizeof buf, "%.0f", double(ns) / 1e6);
  return buf;
}

std::string head(const SwitchTraceRecord& r) {
  return "switch_timing venue=" + r.venue + " symbol=" + r.symbol;
}

const char* flag(bool b) {
  return b ? "true" : "false";
}

}  // namespace

void switch_trace_begin(std::string_view venue, std::string_view symbol, bool reused, int64_t now) {
  std::lock_guard g(g_records_lock);
  // Switching to the same symbol again restarts its timing. The new record goes to the end, which
  // keeps the list oldest first and makes begin() the one to drop below.
  std::erase_if(g_records, [&](const SwitchTraceRecord& r) { return r.venue == venue && r.symbol == symbol; });
  SwitchTraceRecord r;
  r.venue = std::string(venue);
  r.symbol = std::string(symbol);
  r.start = now;
  r.reused = reused;
  g_records.push_back(std::move(r));
  if (g_records.size() > kSwitchTraceRecords) g_records.erase(g_records.begin());
}

void switch_trace_arrival(std::string_view venue, std::string_view symbol, uint64_t progress, int64_t now) {
  std::lock_guard g(g_records_lock);
  for (auto& r : g_records)
    if (r.state == 0 && r.venue == venue && r.symbol == symbol) {
      r.state = 1;
      r.arrival = now;
      r.progress_at_arrival = progress;
    }
}

// Both callbacks run while the records are locked, so they must not call the other switch_trace
// functions that take this lock: std::mutex cannot be locked twice by one thread.
std::vector<std::string> switch_trace_pass(const SwitchTraceContext& ctx) {
  std::vector<std::string> lines;
  std::lock_guard g(g_records_lock);
  if (g_records.empty()) return lines;
  std::map<std::string, std::optional<uint64_t>, std::less<>> cache;
  std::erase_if(g_records, [&](SwitchTraceRecord& r) {
    auto it = cache.find(r.venue);
    if (it == cache.end()) it = cache.emplace(r.venue, ctx.progress ? ctx.progress(r.venue) : std::nullopt).first;
    if (!it->second || r.state != 1) return false;
    // Data counts only if it came after the arrival: with progress 40 at arrival, 40 now still
    // waits and 41 finishes the record.
    if (r.progress_at_arrival < *it->second) {
      lines.push_back(head(r) + " to_engine_ms=" + ms_text(r.arrival - r.start) +
                      " to_data_ms=" + ms_text(ctx.now - r.start) + " reused=" + flag(r.reused));
      return true;
    }
    // The limit runs from the arrival, while waited_ms below counts from the start of the switch.
    // A record logged as NO_DATA stays in the list, so it can still give its timing line when data
    // comes later.
    const int64_t limit = ctx.busy && ctx.busy(r.venue) ? 30'000'000'000 : 8'000'000'000;
    if (!r.no_data_logged && ctx.now - r.arrival > limit) {
      lines.push_back(head(r) + " NO_DATA waited_ms=" + ms_text(ctx.now - r.start) + " reused=" + flag(r.reused));
      r.no_data_logged = true;
    }
    return false;
  });
  return lines;
}

std::vector<SwitchTraceRecord> switch_trace_records() {
  std::lock_guard g(g_records_lock);
  return g_records;
}

void switch_trace_clear() {
  std::lock_guard g(g_records_lock);
  g_records.clear();
}

void init_switch_log_path(const std::string& data_folder) {
  // Only the first call counts; a later one with another folder changes nothing.
  std::call_once(g_path_once, [&] {
    const std::filesystem::path settings = std::filesystem::path(data_folder) / "settings.json";
    std::lock_guard g(g_path_lock);
    g_path = (settings.parent_path() / "switch_timing.log").string();
  });
}

std::optional<std::string> switch_log_path() {
  std::lock_guard g(g_path_lock);
  return g_path;
}

void set_switch_log_stderr_sink(std::function<void(const std::string&)> sink) {
  std::lock_guard g(g_sink_lock);
  g_sink = std::move(sink);
}

void switch_log_line(const std::string& line, int64_t now_ms) {
  {
    // Held during the sink call, so lines from several threads do not mix. The sink itself must
    // not log a line or replace the sink, as both take this lock.
    std::lock_guard g(g_sink_lock);
    if (g_sink)
      g_sink(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
  }
  const auto path = switch_log_path();
  if (!path) return;
  LogQueue& q = log_queue();
  std::lock_guard g(q.lock);
  // The path travels with the line, so the writer never needs the path lock.
  q.lines.emplace_back(*path, std::to_string(now_ms) + " " + line);
  q.wake.notify_one();
}

void switch_log_flush() {
  LogQueue& q = log_queue();
  std::unique_lock g(q.lock);
  // An empty queue is not enough: the writer removes a line before it writes it, so `writing` must
  // be false too.
  q.drained.wait(g, [&] { return q.lines.empty() && !q.writing; });
}

}  // namespace qx::app
