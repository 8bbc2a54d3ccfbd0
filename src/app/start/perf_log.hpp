#pragma once
// perf.log in the data folder: performance lines from the whole program,
// appended by the thread "qx-perf-log" so the UI never waits on the disk.
//
// perf.log: UTF-8 text, one line per message, each ended by one LF; only ever
// appended to. Before a line is written to a file of 1,048,576 bytes or more,
// the file is rotated: perf.log.3 is deleted, perf.log.2 becomes .3, .1
// becomes .2, perf.log becomes .1 (each step's error ignored) and a new
// perf.log is started. At most four files exist.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qx::app {

inline constexpr uint64_t kPerfLogRotateBytes = 1'048'576;

// "<path>.<generation>".
std::string perf_log_rotated_name(const std::string& path, int generation);

// "2026-12-18T06:32:02.123456789Z" for a time in ns since 1970.
std::string perf_timestamp(int64_t unix_ns);

// The sending end and the writer thread; destroying it writes what is queued and joins.
class PerfLog {
 public:
  // None when the folder cannot be created or the thread cannot start.
  static std::unique_ptr<PerfLog> start(const std::string& data_folder);
  ~PerfLog();
  // Queues one line (without its line end); never waits for the disk.
  void send(std::string line);

 private:
  PerfLog() = default;
  void run(std::string path);
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace qx::app
