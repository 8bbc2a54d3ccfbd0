#pragma once
// Thread naming and small scheduling helpers over POSIX.
#include <string>
#include <string_view>

namespace qx::platform {

// Names the calling thread. The kernel keeps 15 bytes; the full name is kept
// for logs and returned by current_thread_name().
void set_current_thread_name(std::string_view name);

// The full name given to the calling thread, or "" when it was never named.
const std::string& current_thread_name();

// The name the kernel holds for the calling thread (at most 15 bytes).
std::string kernel_thread_name();

// The program's panic hook for threads that are not started through its own
// named-thread wrapper (worker pools below the application). The program
// installs its hook once at start; a library's thread calls
// report_thread_panic() inside the catch block of the exception that ends it.
using ThreadPanicReporter = void (*)();
void set_thread_panic_reporter(ThreadPanicReporter reporter);
// Inside a catch block: hands the exception in flight to the installed hook;
// with none installed, writes "thread '<name>' panicked: <text>" to standard error.
void report_thread_panic();

// Gives the processor to another ready thread.
void yield_now();

// Hint to the processor inside a spin-wait.
inline void spin_hint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace qx::platform
