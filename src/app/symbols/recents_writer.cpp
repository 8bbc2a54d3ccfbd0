// The one writer of the recents file.
#include <condition_variable>
#include <thread>

#include "app/symbols/detail/recents_writer.hpp"
#include "platform/thread.hpp"
#include "shell/file_write.hpp"

namespace qx::app::detail {

namespace {

struct Writer {
  std::mutex mu;
  std::condition_variable idle;
  // One slot, not a queue: while A is being written, submitting B and then C leaves just C to
  // write.
  std::optional<std::pair<std::string, std::vector<std::string>>> pending;
  bool running = false;
};

Writer& writer() {
  // Allocated and not freed, so the detached thread can still use the mutex while statics are
  // destroyed at exit.
  static Writer* w = new Writer;
  return *w;
}

std::string join_lines(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back('\n');
    out += items[i];
  }
  return out;
}

void writer_main() {
  platform::set_current_thread_name("qx-symbol-recents");
  Writer& w = writer();
  for (;;) {
    std::pair<std::string, std::vector<std::string>> job;
    {
      std::lock_guard lock(w.mu);
      if (!w.pending) {
        // Cleared under the lock that found no job: a concurrent submit either left its job before
        // this check or sees running false and starts a new thread.
        w.running = false;
        w.idle.notify_all();
        return;
      }
      job = std::move(*w.pending);
      w.pending.reset();
    }
    try {
      (void)shell::write_file_atomic(job.first, join_lines(job.second));
    } catch (...) {
      // A failed save is silent; the list stays in memory and the next pick saves again.
    }
  }
}

}  // namespace

void recents_writer_submit(std::string path, std::vector<std::string> items) {
  Writer& w = writer();
  {
    std::lock_guard lock(w.mu);
    w.pending.emplace(std::move(path), std::move(items));
    if (w.running) return;
    w.running = true;
  }
  try {
    std::thread(writer_main).detach();
  } catch (...) {
    std::lock_guard lock(w.mu);
    // Undo the claim so a later submit tries a new thread and waiters aren't held by a job nobody
    // will take.
    w.running = false;
    w.pending.reset();
    w.idle.notify_all();
  }
}

bool recents_writer_wait_idle(std::chrono::milliseconds timeout) {
  Writer& w = writer();
  std::unique_lock lock(w.mu);
  // running stays true during the unlocked write, so true here means the last write has ended, not
  // that it succeeded.
  return w.idle.wait_for(lock, timeout, [&] { return !w.running && !w.pending; });
}

}  // namespace qx::app::detail
