#pragma once
// Replaces the global operator new of a test binary so that a test can count
// the allocations made by the threads that ask to be counted (set
// `t_count_new` on the thread, read `g_new_calls`). Include it in exactly one
// source file of a test binary. QX_TRACE_NEW=1 prints the stacks of the first
// counted allocations, to find where a steady state still allocates.
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

inline thread_local bool t_count_new = false;
inline std::atomic<uint64_t> g_new_calls{0};
inline const bool g_trace_new = std::getenv("QX_TRACE_NEW") != nullptr;

void* operator new(std::size_t n) {
  if (t_count_new) {
    const uint64_t k = g_new_calls.fetch_add(1, std::memory_order_relaxed);
    if (g_trace_new && k < 8) {
      t_count_new = false;
      void* frames[24];
      const int depth = backtrace(frames, 24);
      backtrace_symbols_fd(frames, depth, STDERR_FILENO);
      (void)!write(STDERR_FILENO, "----\n", 5);
      t_count_new = true;
    }
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
