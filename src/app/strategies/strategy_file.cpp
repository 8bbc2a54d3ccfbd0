/*
 * Turns a queued entry into a finished one. load_strategy_file settles what the extension and the
 * listed size can decide, then reads the file under a size cap, checks its encoding, compiles it
 * and loads the module. Each step either ends the load with a final status or hands its result to
 * the next, so what earlier steps stored stays in the entry. The helpers for names and first lines
 * scan the text without the compiler, so a script that does not compile can still show its quoted
 * name.
 */
#include "app/strategies/strategy_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "app/runs/text.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "script/compile/compile.hpp"
#include "wasm/module.hpp"

namespace qx::app {
namespace {

std::atomic<uint64_t> g_opened{0};

// Lines split at LF (a CR before it dropped), each trimmed of Unicode white space.
template <class F>
void for_each_trimmed_line(std::string_view text, F&& f) {
  size_t pos = 0;
  // The bound is inclusive so that empty text, and the empty rest after a final LF, still reach
  // the callback: "a\n" gives "a", then "" at pos 2. The callback returns false to stop early.
  while (pos <= text.size()) {
    size_t e = text.find('\n', pos);
    if (e == std::string_view::npos) e = text.size();
    std::string_view line = text.substr(pos, e - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!f(core::trim_unicode_white(line))) return;
    if (e == text.size()) return;
    pos = e + 1;
  }
}

StrategyProblem module_problem(std::string text) {
  return StrategyProblem{std::move(text), {}, 1, 1};
}

}  // namespace

std::string strategy_file_name(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !detail::valid_utf8(name)) return "?";
  return std::string(name);
}

std::optional<std::string_view> file_extension(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  // The test for ".." is needed because its last dot is at 1, not 0, and would give an empty
  // extension.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

std::string strategy_file_stem(std::string_view path) {
  const std::string name = strategy_file_name(path);
  if (name == "?") return name;
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

uint64_t strategy_files_opened() {
  return g_opened.load();
}

StrategyFileRead read_strategy_file_limited(const std::string& path) {
  StrategyFileRead r;
  // Without O_NONBLOCK a FIFO named like a strategy would stall the reader until
  // someone writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    r.error = "could not read it: " + detail::errno_text(errno);
    return r;
  }
  g_opened.fetch_add(1);
  struct stat st {};
  // The check is made on the open descriptor, not the path, so it concerns the same file that is
  // read below even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A folder (a link named like a strategy) is told as reading it would tell it; only
    // what could stall the reader (a FIFO, a device) is refused before reading.
    r.error =
        std::string("could not read it: ") + (S_ISDIR(st.st_mode) ? detail::errno_text(EISDIR) : "not a regular file");
    ::close(fd);
    return r;
  }
  std::string bytes;
  char buf[65536];
  while (bytes.size() <= kMaxStrategyFileBytes) {
    // Reads up to one byte past the limit, which tells a file of exactly 1048576 bytes from a
    // longer one without reading the rest: after 16 full reads want is 1, and either the read
    // returns 0 or the size becomes 1048577 and the loop ends.
    const size_t want = std::min(sizeof buf, static_cast<size_t>(kMaxStrategyFileBytes + 1 - bytes.size()));
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is made before close, which may change errno.
      r.error = "could not read it: " + detail::errno_text(errno);
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (bytes.size() > kMaxStrategyFileBytes) {
    r.error = "this file is over 1 MiB; a strategy file is at most 1 MiB";
    return r;
  }
  r.bytes = std::move(bytes);
  return r;
}

std::vector<StrategyProblem> problems_from_diagnostics(const std::vector<script::Diagnostic>& diagnostics) {
  std::vector<StrategyProblem> out;
  for (const script::Diagnostic& d : diagnostics) {
    if (d.severity != script::Severity::Error) continue;
    StrategyProblem p;
    p.text = d.message;
    if (d.note) p.text += " (" + *d.note + ")";
    for (const script::FixIt& f : d.fixes) p.fix_labels.push_back(f.label);
    p.line = d.line;
    p.column = d.column;
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::string> strategy_name_from_first_line(std::string_view source) {
  std::optional<std::string> name;
  for_each_trimmed_line(source, [&](std::string_view line) {
    if (line.empty() || line.starts_with("//") || line.starts_with("#")) return true;
    if (line.starts_with("strategy")) {
      // The rest after the word, leading white space removed.
      std::string_view after = line.substr(8);
      const std::string_view trimmed = core::trim_unicode_white(after);
      // trimmed is a view into after, so the distance between their starts is the number of white
      // bytes to skip, 3 when three spaces follow the word.
      after = after.substr(static_cast<size_t>(trimmed.data() - after.data()));
      if (after.size() >= 2 && after[0] == '"') {
        const size_t close = after.find('"', 1);
        if (close != std::string_view::npos) name = std::string(after.substr(1, close - 1));
      }
    }
    return false;
  });
  return name;
}

bool looks_like_strategy_source(std::string_view source) {
  bool yes = false;
  for_each_trimmed_line(source, [&](std::string_view line) {
    if (line.empty()) return true;
    const size_t chars = line.size() - static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) {
                           return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
                         }));
    if (chars == 1) {
      if (line == "#") return true;
      return false;
    }
    if (line.starts_with("//") || line.starts_with("#")) return true;
    // The line is trimmed, so the word followed by nothing but spaces is down to 8 characters here
    // and gives no.
    yes = chars >= 9 && (line.starts_with("strategy ") || line.starts_with("strategy\""));
    return false;
  });
  return yes;
}

StrategyEntry load_strategy_file(const StrategyEntry& queued) {
  StrategyEntry e;
  e.path = queued.path;
  e.folder = queued.folder;
  e.size = queued.size;
  e.modified_ns = queued.modified_ns;
  e.serial = queued.serial;
  e.queued_ns = queued.queued_ns;
  e.file_name = strategy_file_name(e.path);
  e.display_name = strategy_file_stem(e.path);
  // Each outcome leaves through here, so done_ns is taken once the work is over. It returns a copy
  // of e, so the other fields must be set before the call.
  const auto finish = [&](StrategyFileStatus s) {
    e.status = std::move(s);
    e.done_ns = core::anchored_now_ns();
    return e;
  };

  // The extension decides before anything is opened, even for a name that is not UTF-8.
  std::string_view raw_name = e.path;
  // Taken from the path because file_name is "?" for a name that is not UTF-8 and has lost its
  // extension.
  if (const size_t slash = raw_name.find_last_of('/'); slash != std::string_view::npos)
    raw_name.remove_prefix(slash + 1);
  const auto raw_ext = file_extension(raw_name);
  if (raw_ext && detail::ascii_iequal(*raw_ext, "py")) return finish({StrategyFileState::Python, 0, {}});
  // The listed size spares opening a file known to be too large; the read has its own cap for one
  // that grew since. The division rounds down, so 1048577 bytes is told as 1024 KiB.
  if (e.size > kMaxStrategyFileBytes)
    return finish({StrategyFileState::Refused, 0,
                   "this file is " + std::to_string(e.size / 1024) + " KiB; a strategy file is at most 1 MiB"});
  StrategyFileRead read = read_strategy_file_limited(e.path);
  if (!read.bytes) return finish({StrategyFileState::Refused, 0, std::move(read.error)});
  if (!detail::valid_utf8(*read.bytes))
    return finish({StrategyFileState::Refused, 0, "this file is not UTF-8 text; save it as UTF-8 and copy it again"});
  // Replaces the stem before compiling, so a script with errors is listed under its own name; the
  // compiler's name takes over only once the module has loaded.
  if (auto name = strategy_name_from_first_line(*read.bytes)) e.display_name = std::move(*name);

  script::CompiledScript c = script::script_compile(*read.bytes, script::CompileOptions{});
  e.problems = problems_from_diagnostics(c.diagnostics);
  // Moved only after the compiler has read the text, and before the returns below, so entries with
  // problems or of another kind keep their source too.
  e.source = std::make_shared<const std::string>(std::move(*read.bytes));
  if (!e.problems.empty()) return finish({StrategyFileState::Problems, e.problems.size(), {}});
  if (!c.module || !c.name) {
    e.problems = {module_problem("the compiler produced no module")};
    return finish({StrategyFileState::Problems, 1, {}});
  }
  if (c.kind != 1) return finish({StrategyFileState::NotAStrategy, 0, {}});
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(*c.module));
  auto module = wasm::load_script_module(*bytes);
  if (!module) {
    e.problems = {
        module_problem("the compiled module could not be loaded: " + wasm::script_load_error_text(module.error()))};
    return finish({StrategyFileState::Problems, 1, {}});
  }
  e.display_name = *c.name;
  e.source_hash = c.source_hash;
  e.semantic_hash = c.semantic_hash;
  const core::JsonValue* inputs = core::json_object_get(c.manifest, "inputs");
  // Counted before the manifest is moved out, since inputs points into c.manifest. A missing or
  // non-array member counts as 0.
  const uint64_t input_count = inputs && inputs->is_array() ? inputs->arr.size() : 0;
  e.manifest = std::move(c.manifest);
  e.module = std::move(*module);
  e.module_bytes = std::move(bytes);
  return finish({StrategyFileState::Ready, input_count, {}});
}

}  // namespace qx::app
