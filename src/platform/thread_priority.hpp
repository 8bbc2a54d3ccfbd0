#pragma once
// The window thread's place above the program's other threads.
#include <optional>
#include <string_view>

namespace qx::platform {

// Puts the calling thread at the highest normal priority: two nice steps above the
// priority it had at the first call (the one the program's other threads run at),
// at most -20. Best effort: going above needs the right to; false when refused.
// Linux hands a thread's nice on to the threads it starts, so every other thread
// named afterwards (set_current_thread_name) goes back to the priority of before,
// unless it is named to run beside this one.
bool raise_current_thread_priority();

// Names the calling thread (set_current_thread_name) at its place: a thread named after
// the raise runs at the priority the program runs at, or beside the raised thread when
// it serves the window's frames; it has that priority before its name can be seen.
enum class ThreadPlace { Worker, BesideWindow };
void set_current_thread_name(std::string_view name, ThreadPlace place);

// The calling thread's nice value (-20 highest to 19 lowest); none when it cannot be read.
std::optional<int> current_thread_nice();

}  // namespace qx::platform
