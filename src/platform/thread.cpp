#include "platform/thread.hpp"
#include "platform/thread_priority.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>

namespace qx::platform {

namespace {
thread_local std::string t_name;

constexpr int kNoNice = 100;
// The nice value of the threads that are not raised: the raised thread's before its first raise.
std::atomic<int> g_base_nice{kNoNice};
std::atomic<pid_t> g_raised_tid{0};
std::atomic<ThreadPanicReporter> g_panic_reporter{nullptr};

pid_t own_tid() {
  return pid_t(syscall(SYS_gettid));
}

// On Linux a thread id names one thread for getpriority and setpriority.
std::optional<int> nice_of(pid_t tid) {
  errno = 0;
  const int n = getpriority(PRIO_PROCESS, id_t(tid));
  if (errno != 0) return std::nullopt;
  return n;
}

// The highest normal priority: two nice steps above the program's, at most -20.
int raised_nice(int base) {
  return std::max(base - 2, -20);
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  set_current_thread_name(name, ThreadPlace::Worker);
}

void set_current_thread_name(std::string_view name, ThreadPlace place) {
  t_name.assign(name);
  // pthread_setname_np refuses names of 16 bytes or more: hand it the first 15.
  char kernel[16] = {};
  size_t n = name.size() < 15 ? name.size() : 15;
  for (size_t i = 0; i < n; ++i) kernel[i] = name[i] == '\0' ? '?' : name[i];
  // A thread started by the raised one took its nice value with it: it runs as the others.
  // Set before the name, so that a thread seen by its name already runs at its priority.
  const int base = g_base_nice.load(std::memory_order_acquire);
  if (base != kNoNice && own_tid() != g_raised_tid.load(std::memory_order_acquire))
    (void)setpriority(PRIO_PROCESS, id_t(own_tid()), place == ThreadPlace::BesideWindow ? raised_nice(base) : base);
  pthread_setname_np(pthread_self(), kernel);
}

bool raise_current_thread_priority() {
  const pid_t tid = own_tid();
  int base = g_base_nice.load(std::memory_order_acquire);
  if (base == kNoNice) {
    const auto now = nice_of(tid);
    if (!now) return false;
    base = *now;
    g_base_nice.store(base, std::memory_order_release);
  }
  g_raised_tid.store(tid, std::memory_order_release);
  return setpriority(PRIO_PROCESS, id_t(tid), raised_nice(base)) == 0;
}

std::optional<int> current_thread_nice() {
  return nice_of(own_tid());
}

const std::string& current_thread_name() {
  return t_name;
}

std::string kernel_thread_name() {
  char buf[16] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

void set_thread_panic_reporter(ThreadPanicReporter reporter) {
  g_panic_reporter.store(reporter, std::memory_order_release);
}

void report_thread_panic() {
  if (ThreadPanicReporter r = g_panic_reporter.load(std::memory_order_acquire)) {
    r();
    return;
  }
  const char* name = t_name.empty() ? "?" : t_name.c_str();
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' panicked: %s\n", name, e.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' panicked: an exception of an unknown type\n", name);
  }
}

void yield_now() {
  sched_yield();
}

}  // namespace qx::platform
