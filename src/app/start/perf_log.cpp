/*
 * Passes finished text lines through a locked queue to one writer thread, which appends them to
 * perf.log and rotates it by size. The queue and the closed flag are shared under lock_; the file
 * handle and byte count stay local to run, so disk work happens with the lock released.
 * Destruction sets the flag, wakes the writer and waits for it.
 */
#include "app/start/perf_log.hpp"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/start/crash_log.hpp"
#include "app/start/folders.hpp"

namespace qx::app {

std::string perf_log_rotated_name(const std::string& path, int generation) {
  return path + "." + std::to_string(generation);
}

std::string perf_timestamp(int64_t unix_ns) {
  int64_t secs = unix_ns / 1'000'000'000, nanos = unix_ns % 1'000'000'000;
  // Integer division truncates toward zero, so a time before 1970 can leave a negative remainder;
  // borrowing a second fixes that. For -1 ns, 0 s and -1 ns become -1 s and 999999999 ns, printed
  // as 1969-12-31T23:59:59.999999999Z.
  if (nanos < 0) nanos += 1'000'000'000, secs -= 1;
  const std::time_t t = std::time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, (long long)nanos);
  return buf;
}

std::unique_ptr<PerfLog> PerfLog::start(const std::string& data_folder) {
  std::error_code ec;
  std::filesystem::create_directories(data_folder, ec);
  if (ec && !std::filesystem::is_directory(data_folder)) return nullptr;
  std::unique_ptr<PerfLog> log(new PerfLog());
  try {
    log->thread_ =
        spawn_named("qx-perf-log", [p = log.get(), path = join_path(data_folder, "perf.log")] { p->run(path); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return log;
}

PerfLog::~PerfLog() {
  {
    std::lock_guard g(lock_);
    closed_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PerfLog::send(std::string line) {
  {
    std::lock_guard g(lock_);
    queue_.push_back(std::move(line));
  }
  cv_.notify_one();
}

void PerfLog::run(std::string path) {
  std::FILE* f = std::fopen(path.c_str(), "a");
  uint64_t size = 0;
  if (f) {
    std::error_code ec;
    const auto s = std::filesystem::file_size(path, ec);
    size = ec ? 0 : uint64_t(s);
  }
  for (;;) {
    std::string line;
    {
      std::unique_lock g(lock_);
      cv_.wait(g, [&] { return closed_ || !queue_.empty(); });
      // An empty queue after the wait means closed_ is set, so lines still queued at shutdown are
      // taken before the loop ends.
      if (queue_.empty()) break;
      line = std::move(queue_.front());
      queue_.pop_front();
    }
    if (f && size >= kPerfLogRotateBytes) {
      std::fclose(f);
      // Oldest first: the other order would overwrite a generation before it had moved up.
      std::remove(perf_log_rotated_name(path, 3).c_str());
      std::rename(perf_log_rotated_name(path, 2).c_str(), perf_log_rotated_name(path, 3).c_str());
      std::rename(perf_log_rotated_name(path, 1).c_str(), perf_log_rotated_name(path, 2).c_str());
      std::rename(path.c_str(), perf_log_rotated_name(path, 1).c_str());
      f = std::fopen(path.c_str(), "a");
      size = 0;
    }
    if (f) {
      if (std::fprintf(f, "%s\n", line.c_str()) >= 0 && std::fflush(f) == 0) size += line.size() + 1;
    }
  }
  if (f) std::fclose(f);
}

}  // namespace qx::app
