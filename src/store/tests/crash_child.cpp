// Records a seeded, deterministic event stream until it is killed, in one of two ways.
//
// store_crash_child writer DAY_FOLDER SEED TOTAL COMMIT_EVERY SYNC_EVERY
//   Drives the day writer directly. Continues the stream where the day on disk ends,
//   commits every COMMIT_EVERY events and reports each committed count ("C n"); every
//   SYNC_EVERY-th commit (0: never) is a sync, reported once it has completed ("Y n").
//   Every flush of a day file to the disk, in a sync or in the reopening, is reported
//   as it returns with the file's length then ("F name length").
//   Seals the day once the whole stream is recorded ("D").
//
// store_crash_child recorder ROOT SEED TOTAL START_NS CHUNK
//   Runs the recorder (routing thread, day-open and seal workers) over a ring fed with
//   the stream from its start, CHUNK events at a time. After each chunk it waits until
//   the recorder has written the chunk and completed a flush pass after it, with no
//   seal in flight, and reports the committed count ("C n"); stops the recorder at the
//   end ("D").
//
// Both report "S" before touching the disk. Lines go straight to the pipe so that a
// kill loses nothing already reported.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "spsc/ring.hpp"
#include "spsc/wake.hpp"
#include "store/recorder.hpp"
#include "store/seal.hpp"
#include "store/tests/test_util.hpp"
#include "store/writer.hpp"

using namespace qx::store;

namespace {

void report(const std::string& s) {
  std::string line = s + "\n";
  (void)!::write(1, line.data(), line.size());
}

void note_synced(int fd) {
  char link[64], name[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, name, sizeof name - 1);
  struct stat st {};
  if (n <= 0 || ::fstat(fd, &st) != 0) std::abort();
  name[n] = 0;
  const char* base = std::strrchr(name, '/');
  report("F " + std::string(base ? base + 1 : name) + " " + std::to_string(st.st_size));
}

int run_writer(char** argv) {
  Path folder = argv[2];
  const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  const uint64_t total = std::strtoull(argv[4], nullptr, 10);
  const uint64_t every = std::strtoull(argv[5], nullptr, 10);
  const uint64_t sync_every = std::strtoull(argv[6], nullptr, 10);
  auto stream = test::make_stream(seed, total, 1'710'028'800'000'000'000);
  day_writer_synced_hook = note_synced;
  report("S");
  auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
  if (!w) {
    std::fprintf(stderr, "%s\n", store_error_text(w.error()).c_str());
    return 3;
  }
  uint64_t start = (*w)->event_rows;
  report("C " + std::to_string(start));
  uint64_t commits = 0;
  for (uint64_t i = start; i < total; ++i) {
    if (!day_writer_append(**w, stream[i])) return 4;
    if ((i + 1) % every != 0) continue;
    if (sync_every != 0 && ++commits % sync_every == 0) {
      if (!day_writer_sync(**w)) return 5;
      report("C " + std::to_string(i + 1));
      report("Y " + std::to_string(i + 1));
    } else {
      if (!day_writer_commit(**w)) return 5;
      report("C " + std::to_string(i + 1));
    }
  }
  if (!day_writer_commit(**w)) return 5;
  report("C " + std::to_string(total));
  auto st = seal_day(std::move(*w));
  if (!st) return 6;
  report("D");
  return 0;
}

int run_recorder(char** argv) {
  const Path root = argv[2];
  const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  const uint64_t total = std::strtoull(argv[4], nullptr, 10);
  const int64_t start_ns = std::strtoll(argv[5], nullptr, 10);
  const uint64_t chunk = std::strtoull(argv[6], nullptr, 10);
  auto stream = test::make_stream(seed, total, start_ns);
  const int64_t today = stream.back().ts_recv;  // the last day is today: kept open, not sealed
  report("S");
  auto [tx, rx] = qx::spsc::channel<qx::core::MarketEvent>(1 << 16);
  RecorderSetup s;
  s.root = root;
  s.instruments = {{test::make_instrument(), BookMode::L2}};
  s.flush_interval_ms = 2;
  s.rings.push_back(std::move(rx));
  s.wake = qx::spsc::WakeSignal::create();
  s.now_ns = [today] { return today; };
  auto wake = s.wake;
  auto h = recorder_start(std::move(s));
  if (!h) {
    std::fprintf(stderr, "%s\n", h.error().c_str());
    return 3;
  }
  auto stats = [&] { return recorder_read_stats(h->status()); };
  auto wait_until = [&](auto pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!pred(stats())) {
      if (std::chrono::steady_clock::now() > deadline) std::exit(8);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  for (uint64_t done = 0; done < total;) {
    const uint64_t end = std::min(total, done + chunk);
    while (done < end) {
      done += tx.push_slice(stream.data() + done, end - done);
      tx.publish();
      wake->notify();
      std::this_thread::yield();
    }
    wait_until([&](const RecorderStats& r) { return r.events_written >= done; });
    const uint64_t flushes = stats().flushes;
    wait_until([&](const RecorderStats& r) { return r.flushes >= flushes + 2 && r.seals_in_flight == 0; });
    const RecorderStats r = stats();
    if (r.errors != 0 || r.dropped_events != 0) {
      std::fprintf(stderr, "recorder: %llu errors, %llu dropped: %s\n", (unsigned long long)r.errors,
                   (unsigned long long)r.dropped_events, recorder_last_error(h->status()).value_or("").c_str());
      return 7;
    }
    report("C " + std::to_string(done));
  }
  const RecorderStats r = recorder_stop(*h);
  if (r.errors != 0 || r.events_written != total) return 7;
  report("D");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "writer") == 0) return run_writer(argv);
  if (argc == 7 && std::strcmp(argv[1], "recorder") == 0) return run_recorder(argv);
  return 2;
}
