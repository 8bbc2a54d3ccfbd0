#pragma once
// Keeping user folders and names out of logs, the crash log "crash.log" in the
// data folder, the panic hook (uncaught exceptions, std::terminate and fatal
// signals) and the thread wrapper that reports what escapes a thread.
//
// crash.log: UTF-8 text, only ever appended to. Each entry is
//   "[unix " <whole UTC seconds since 1970, 0 before> "] " <scrubbed text> LF
// and may span several lines (a panic entry carries a stack trace). Entries
// never interleave: one process-wide lock serialises them. A fatal signal
// writes its entry without that lock, with raw addresses as its trace.
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/thread_priority.hpp"

namespace qx::app {

// One scrub pair: every occurrence of `value` (ASCII case ignored) becomes `placeholder`.
struct ScrubEntry {
  std::string value;
  std::string_view placeholder;  // "<data>", "<appdata>", "<home>", "<user>", "<computer>"
};

// Longest value first; equal lengths keep the order they were added in.
struct PathScrubList {
  std::vector<ScrubEntry> entries;
};

// Adds the value (trimmed, trailing separators removed) and its "/" and "\"
// variants unless an equal value is already listed; nothing under 3 bytes.
void scrub_list_add(PathScrubList& list, std::string_view value, std::string_view placeholder);
// Stable sort by value length, longest first.
void scrub_list_sort(PathScrubList& list);
// Replaces the user-folder name after "/home/", "\Users\", "Documents and Settings\" (any case).
std::string scrub_user_paths(std::string_view text);
// The list's replacements, then the user-folder rule.
std::string scrub_text(const PathScrubList& list, std::string_view text);

// Where environment values come from (tests pass their own).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process environment.
std::optional<std::string> process_env(const char* name);

// The scrub list of a process: data folder, application folders, home, user
// name and computer name (HOSTNAME, else the system's host name).
PathScrubList build_scrub_list(std::string_view data_folder, const EnvLookup& env);

// Sets the crash-log folder and the process-wide scrub list once; later calls are ignored.
void crash_log_setup(const std::string& data_folder, PathScrubList list);
// The process-wide list (empty before the setup).
const PathScrubList& process_scrub_list();
// Appends one entry; silent on every failure and before the setup. Any thread.
void append_crash_log(std::string_view text);
// UTC seconds for the entry prefix; tests may fix it.
void crash_log_set_test_time(int64_t unix_seconds);

// Installs std::set_terminate, the fatal-signal handlers (alternate stack) and
// the reporter of the threads below the application (report_current_exception),
// once per process. `tally` is called with "panic" for every panic.
void install_panic_hook(void (*tally)(std::string_view kind));
// Reports a panic of the calling thread: crash log entry with a stack trace,
// the tally, and the report on standard error. Returns; the caller decides
// what ends (the thread, the window run).
void report_panic(std::string_view where, std::string_view message);
// The name used in panic entries: the thread's full name, "main", else "?".
std::string panic_thread_name();
// Marks the calling thread as the main thread.
void mark_main_thread();

// A failed internal check: carries where it was raised, for the crash log.
class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, std::source_location loc) : std::runtime_error(message), where_(where_of(loc)) {}
  const std::string& where() const { return where_; }

 private:
  static std::string where_of(std::source_location l) {
    return std::string(l.file_name()) + ":" + std::to_string(l.line()) + ":" + std::to_string(l.column());
  }
  std::string where_;
};
[[noreturn]] inline void panic(const std::string& message, std::source_location loc = std::source_location::current()) {
  throw Panic(message, loc);
}
// Reports the exception in flight (inside a catch block) as a panic.
void report_current_exception();

// Starts a named thread whose body reports an exception that escapes it as a
// panic and then ends the thread (never the process).
std::thread spawn_named(std::string name, std::function<void()> body);
// The same at a place: a thread that serves the window's frames runs beside the window thread.
std::thread spawn_named(std::string name, std::function<void()> body, platform::ThreadPlace place);

}  // namespace qx::app
