/*
 * Turns panics, uncaught exceptions and fatal signals into crash log entries along two separate
 * paths. The ordinary path goes from report_current_exception or on_terminate through report_panic
 * to append_crash_log, which scrubs the text and writes it under g_log_lock. The signal path,
 * on_fatal_signal, formats into a stack buffer and writes with plain system calls to a path that
 * crash_log_setup prepared earlier. Until crash_log_setup has run, neither path has a file to
 * write to. install_panic_hook connects the process-wide handlers, while spawn_named gives each
 * thread it starts a name, an alternate signal stack and a catch-all.
 */
#include "app/start/crash_log.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/utf8.hpp"
#include "platform/thread.hpp"

namespace qx::app {
namespace {

// Bytes outside A to Z, including those of multi-byte UTF-8 characters, pass unchanged, so
// lowering never alters a text's length; scrub_text relies on that.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string lower_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Process-wide state. The list is written once before workers start and read
// without a lock afterwards.
std::mutex g_log_lock;
// Set just before an entry is scrubbed and written, cleared just after. If an exception leaves in
// between, it stays set and later entries are dropped.
bool g_log_poisoned = false;
std::optional<std::string> g_log_folder;
PathScrubList g_list;
std::atomic<bool> g_list_set{false};
// A negative value means the real clock; zero or more is used as the time itself.
std::atomic<int64_t> g_test_time{-1};
thread_local bool t_in_append = false;
thread_local bool t_main_thread = false;

// Fatal-signal path: the log file name prepared at set-up (no allocation later).
char g_signal_log_path[4096] = {};
// Never reset: the first fatal signal owns the report and the process ends with it.
std::atomic<bool> g_signal_entered{false};
void (*g_tally)(std::string_view) = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

int64_t now_seconds() {
  const int64_t t = g_test_time.load();
  if (t >= 0) return t;
  const std::time_t now = std::time(nullptr);
  return now < 0 ? 0 : int64_t(now);
}

// Takes at most 64 frames, innermost first. The last line feed is removed because the caller adds
// its own.
std::string stack_trace() {
  void* frames[64];
  const int n = backtrace(frames, 64);
  std::string out;
  char** names = backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%4d: ", i);
    out += buf;
    if (names) {
      out += names[i];
    } else {
      // backtrace_symbols returns null when it can't allocate its result; the raw address then
      // stands in for the name.
      std::snprintf(buf, sizeof buf, "%p", frames[i]);
      out += buf;
    }
    out += '\n';
  }
  // The names share one allocated block, so a single free releases them all; free accepts null.
  std::free(names);
  if (!out.empty()) out.pop_back();
  return out;
}

// The caller holds g_log_lock. The folder is created on each write, so one that was deleted while
// the program runs comes back. A folder or file that can't be created loses the entry without a
// report.
void write_entry_unlocked(std::string_view scrubbed) {
  if (!g_log_folder) return;
  std::error_code ec;
  std::filesystem::create_directories(*g_log_folder, ec);
  const std::string path = (std::filesystem::path(*g_log_folder) / "crash.log").string();
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (!f) return;
  std::fprintf(f, "[unix %lld] %.*s\n", (long long)now_seconds(), int(scrubbed.size()), scrubbed.data());
  std::fclose(f);
}

// ---- async-signal-safe pieces

size_t put_text(char* buf, size_t pos, size_t cap, const char* s) {
  while (*s && pos < cap) buf[pos++] = *s++;
  return pos;
}
// Digits come out lowest first into tmp and are copied back in reverse: 305 is stored as 5, 0, 3
// and written as "305". The do-while gives "0" for zero, and the 20 digits of the largest 64-bit
// value fit tmp.
size_t put_dec(char* buf, size_t pos, size_t cap, uint64_t v) {
  char tmp[24];
  int n = 0;
  do tmp[n++] = char('0' + v % 10), v /= 10;
  while (v);
  while (n && pos < cap) buf[pos++] = tmp[--n];
  return pos;
}
// Same scheme with four bits a digit: 255 gives f, then f, written as "0xff". At most 16 digits
// are needed.
size_t put_hex(char* buf, size_t pos, size_t cap, uint64_t v) {
  pos = put_text(buf, pos, cap, "0x");
  char tmp[20];
  int n = 0;
  do tmp[n++] = "0123456789abcdef"[v & 15], v >>= 4;
  while (v);
  while (n && pos < cap) buf[pos++] = tmp[--n];
  return pos;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

// Builds the whole entry in a fixed buffer and sends it with one write to each target, so no heap
// or lock is needed while the process may be in any state. The put_ helpers stop at cap, which
// cuts an overlong entry short instead of overrunning. _exit ends the process without running
// destructors or exit handlers, which might touch broken state.
void on_fatal_signal(int sig, siginfo_t* info, void*) {
  // A second fault (in this handler or on another thread) ends the process at once.
  if (g_signal_entered.exchange(true)) _exit(101);
  char buf[4096];
  size_t n = 0;
  const size_t cap = sizeof buf;
  n = put_text(buf, n, cap, "[unix ");
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t fixed = g_test_time.load();
  n = put_dec(buf, n, cap, uint64_t(fixed >= 0 ? fixed : (ts.tv_sec < 0 ? 0 : ts.tv_sec)));
  n = put_text(buf, n, cap, "] panic in thread '");
  // The kernel's copy of the name: reading it needs no lock and no allocation.
  char name[16] = {};
  int fd = open("/proc/thread-self/comm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t r = read(fd, name, sizeof name - 1);
    close(fd);
    if (r > 0 && name[r - 1] == '\n') name[r - 1] = 0;
  }
  // The flag set by mark_main_thread wins over the kernel's name, which for the main thread is
  // normally that of the program. "?" remains when the name couldn't be read.
  n = put_text(buf, n, cap, t_main_thread ? "main" : (name[0] ? name : "?"));
  n = put_text(buf, n, cap, "': panicked at ");
  n = put_text(buf, n, cap, signal_name(sig));
  n = put_text(buf, n, cap, ":\nfatal signal at address ");
  n = put_hex(buf, n, cap, uint64_t(uintptr_t(info ? info->si_addr : nullptr)));
  n = put_text(buf, n, cap, "\n");
  void* frames[48];
  const int depth = backtrace(frames, 48);
  for (int i = 0; i < depth; ++i) {
    n = put_text(buf, n, cap, "  ");
    n = put_hex(buf, n, cap, uint64_t(uintptr_t(frames[i])));
    n = put_text(buf, n, cap, "\n");
  }
  // Empty before crash_log_setup, or when the path was too long for the array; the entry then goes
  // to standard error alone.
  if (g_signal_log_path[0]) {
    fd = open(g_signal_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!write(fd, buf, n);
      close(fd);
    }
  }
  (void)!write(2, buf, n);
  _exit(101);
}

// When an uncaught exception led here, it is rethrown inside the try only to learn its type and
// message.
void on_terminate() {
  std::string msg = "std::terminate called";
  if (auto ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      msg = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      msg = "uncaught exception of an unknown type";
    }
  }
  report_panic("std::terminate", msg);
  // Leaving by _exit keeps the default abort from raising SIGABRT, which would enter
  // on_fatal_signal and log the same end twice.
  _exit(101);
}

}  // namespace

// A path may be logged with either separator, so both spellings are listed. "C:\Users\Ann\" loses
// its last separator and yields "C:\Users\Ann" and "C:/Users/Ann"; the third variant equals the
// first and is skipped. When a value is already listed, the placeholder added first stays.
void scrub_list_add(PathScrubList& list, std::string_view value, std::string_view placeholder) {
  // A path or a name from the environment loses Unicode white space at either end.
  std::string_view v = core::trim_unicode_white(value);
  while (!v.empty() && (v.back() == '/' || v.back() == '\\')) v.remove_suffix(1);
  // So short a value would match inside ordinary words and spoil the log.
  if (v.size() < 3) return;
  std::string variants[3] = {std::string(v), std::string(v), std::string(v)};
  std::replace(variants[1].begin(), variants[1].end(), '\\', '/');
  std::replace(variants[2].begin(), variants[2].end(), '/', '\\');
  for (auto& var : variants) {
    bool present = false;
    for (const auto& e : list.entries) present = present || ieq(e.value, var);
    if (!present) list.entries.push_back({var, placeholder});
  }
}

// The order matters when one value contains another. With "/home/ann" ahead of "/home/ann/data",
// the shorter one would rewrite the start of the longer, which could then no longer match.
void scrub_list_sort(PathScrubList& list) {
  std::stable_sort(list.entries.begin(), list.entries.end(),
                   [](const ScrubEntry& a, const ScrubEntry& b) { return a.value.size() > b.value.size(); });
}

// Catches user folders the scrub list doesn't know. In "/home/ann/x" the prefix matches at index
// 1, the name starts at 6 and ends at 9, and the result is "/home/<user>/x". A prefix counts only
// between two separators, so "/homes/ann" is left alone.
std::string scrub_user_paths(std::string_view text) {
  static constexpr std::string_view kPrefixes[] = {"users", "home", "documents and settings"};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (i > 0 && (text[i - 1] == '/' || text[i - 1] == '\\')) {
      bool replaced = false;
      for (std::string_view p : kPrefixes) {
        // The strict comparison guarantees that a byte follows the prefix, so reading the
        // separator there stays inside the text.
        if (i + p.size() < text.size() && ieq(text.substr(i, p.size()), p) &&
            (text[i + p.size()] == '/' || text[i + p.size()] == '\\')) {
          const size_t name_start = i + p.size() + 1;
          size_t j = name_start;
          while (j < text.size()) {
            const unsigned char c = (unsigned char)text[j];
            if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == '"' || c == '$' ||
                c == '%' || c == '\'' || c == '/' || c == '<' || c == '\\')
              break;
            // These two byte pairs are the UTF-8 forms of U+0085 and U+00A0, white space that ends
            // a name just as a plain space does.
            if (c == 0xC2 && j + 1 < text.size() &&
                ((unsigned char)text[j + 1] == 0x85 || (unsigned char)text[j + 1] == 0xA0))
              break;
            // Step over a whole UTF-8 character.
            size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // A character cut off at the end of the text must not carry j past it.
            j = std::min(text.size(), j + len);
          }
          // An empty name is copied as it stands. Since "<" ends a name, a "<user>" already put
          // there is also left alone, and a second pass changes nothing.
          if (j > name_start) {
            out.append(text.substr(i, name_start - i));
            out += "<user>";
            i = j;
            replaced = true;
          }
          break;
        }
      }
      if (replaced) continue;
    }
    out += text[i++];
  }
  return out;
}

// Each entry works on the result of the one before, hence the need for a sorted list. Matches are
// found in a lowered copy but the text between them is taken from cur, which keeps its original
// case; both have equal offsets.
std::string scrub_text(const PathScrubList& list, std::string_view text) {
  std::string cur(text);
  for (const auto& e : list.entries) {
    // An empty needle would match at from without ever moving it on, and the loop would not end.
    if (e.value.empty()) continue;
    const std::string lower = lower_copy(cur), needle = lower_copy(e.value);
    std::string next;
    size_t from = 0;
    for (size_t at = lower.find(needle); at != std::string::npos; at = lower.find(needle, from)) {
      next.append(cur, from, at - from);
      next += e.placeholder;
      from = at + needle.size();
    }
    next.append(cur, from, std::string::npos);
    cur = std::move(next);
  }
  return scrub_user_paths(cur);
}

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// The data folder goes in first, so it keeps "<data>" even if a later variable holds the same
// path. Sorting comes last, once all values are in.
PathScrubList build_scrub_list(std::string_view data_folder, const EnvLookup& env) {
  // A variable counts when it is set, reads as UTF-8 and is not empty: a name in
  // another encoding gives way to the next variable of its kind.
  auto get = [&](const char* n) -> std::optional<std::string> {
    auto v = env(n);
    if (!v || v->empty() || !core::utf8_valid(*v)) return std::nullopt;
    return v;
  };
  auto first = [&](std::initializer_list<const char*> names) -> std::optional<std::string> {
    for (const char* n : names)
      if (auto v = get(n)) return v;
    return std::nullopt;
  };
  PathScrubList list;
  scrub_list_add(list, data_folder, "<data>");
  for (const char* n : {"APPDATA", "LOCALAPPDATA", "TEMP", "TMP", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
    if (auto v = get(n)) scrub_list_add(list, *v, "<appdata>");
  if (auto v = first({"USERPROFILE", "HOME"})) scrub_list_add(list, *v, "<home>");
  if (auto v = first({"USERNAME", "USER", "LOGNAME"})) scrub_list_add(list, *v, "<user>");
  auto computer = first({"COMPUTERNAME", "HOSTNAME"});
  if (!computer) {
    // Linux seldom exports HOSTNAME; the system's own name serves.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) computer = std::string(host);
  }
  if (computer) scrub_list_add(list, *computer, "<computer>");
  scrub_list_sort(list);
  return list;
}

// The first call decides folder and list together, under the lock append_crash_log takes, so a
// writer sees both or neither.
void crash_log_setup(const std::string& data_folder, PathScrubList list) {
  std::lock_guard g(g_log_lock);
  if (g_log_folder) return;
  g_log_folder = data_folder;
  const std::string path = (std::filesystem::path(data_folder) / "crash.log").string();
  if (path.size() < sizeof g_signal_log_path) std::memcpy(g_signal_log_path, path.c_str(), path.size() + 1);
  if (!g_list_set.exchange(true)) g_list = std::move(list);
}

const PathScrubList& process_scrub_list() {
  return g_list;
}

void crash_log_set_test_time(int64_t unix_seconds) {
  g_test_time.store(unix_seconds);
}

// Swallows every exception, because callers are already reporting a failure and on_terminate has
// nowhere to pass another one.
void append_crash_log(std::string_view text) {
  // A failure inside the writer that comes back here on the same thread must
  // not wait for the lock it already holds: the entry is dropped instead.
  if (t_in_append) return;
  t_in_append = true;
  try {
    std::lock_guard g(g_log_lock);
    if (!g_log_poisoned && g_log_folder) {
      g_log_poisoned = true;  // cleared again unless the write below fails midway
      const std::string scrubbed = g_list_set ? scrub_text(g_list, text) : scrub_user_paths(text);
      write_entry_unlocked(scrubbed);
      g_log_poisoned = false;
    }
  } catch (...) {
  }
  t_in_append = false;
}

void mark_main_thread() {
  t_main_thread = true;
}

std::string panic_thread_name() {
  const std::string& n = platform::current_thread_name();
  if (!n.empty()) return n;
  return t_main_thread ? "main" : "?";
}

// The log entry comes first, so it is on its way to the file before the tally callback or standard
// error can cause trouble. An empty message leaves out its line.
void report_panic(std::string_view where, std::string_view message) {
  std::string text = "panic in thread '" + panic_thread_name() + "': panicked at " + std::string(where);
  if (!message.empty()) text += ":\n" + std::string(message);
  text += "\n" + stack_trace() + "\n";
  append_crash_log(text);
  if (g_tally) g_tally("panic");
  std::fprintf(stderr, "thread '%s' panicked at %.*s:\n%.*s\n", panic_thread_name().c_str(), int(where.size()),
               where.data(), int(message.size()), message.data());
}

void report_current_exception() {
  try {
    // Rethrows the exception being handled; with none in flight this would call std::terminate.
    // Panic is caught ahead of std::exception, its base, or its recorded location would be lost.
    throw;
  } catch (const Panic& p) {
    report_panic(p.where(), p.what());
  } catch (const std::exception& e) {
    report_panic("<unknown location>", e.what());
  } catch (...) {
    report_panic("<unknown location>", "an exception of an unknown type");
  }
}

// Only the first call's tally is kept.
void install_panic_hook(void (*tally)(std::string_view kind)) {
  static std::once_flag once;
  std::call_once(once, [&] {
    g_tally = tally;
    // Worker threads of the libraries below (the engine request lanes) report
    // through the same hook as the threads started by spawn_named.
    platform::set_thread_panic_reporter(report_current_exception);
    // backtrace() loads its unwinder on first use, which allocates: do it now,
    // not inside a signal handler.
    void* warm[2];
    backtrace(warm, 2);
    g_previous_terminate = std::set_terminate(on_terminate);
    // Static because the kernel keeps using this memory after the call returns. An alternate stack
    // belongs to one thread, so this one serves just the thread that installs the hook.
    static std::vector<char> alt(1 << 16);
    stack_t ss{};
    ss.ss_sp = alt.data();
    ss.ss_size = alt.size();
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
  });
}

std::thread spawn_named(std::string name, std::function<void()> body) {
  return spawn_named(std::move(name), std::move(body), platform::ThreadPlace::Worker);
}

std::thread spawn_named(std::string name, std::function<void()> body, platform::ThreadPlace place) {
  return std::thread([name = std::move(name), body = std::move(body), place] {
    // Named before the body runs, so that a panic entry can carry the name.
    platform::set_current_thread_name(name, place);
    // Each thread gets its own alternate stack so a stack overflow still reports.
    std::vector<char> alt(1 << 16);
    stack_t ss{};
    ss.ss_sp = alt.data();
    ss.ss_size = alt.size();
    sigaltstack(&ss, nullptr);
    // An exception leaving a std::thread's function would call std::terminate and end the whole
    // process.
    try {
      body();
    } catch (...) {
      report_current_exception();
    }
    // The alternate stack is switched off before alt is freed, or the kernel would still point at
    // released memory.
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
  });
}

}  // namespace qx::app
