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
