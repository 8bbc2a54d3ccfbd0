// fired.jsonl, in the alerts folder: UTF-8 text, one entry per line, each line one
// compact JSON object followed by "\n", oldest first:
//   {"ts":int,"alert_id":int,"title":text,"text":text,"problem":bool,"sent":text}
// ts is ns since 1970. Lines are appended with one write(2) on an O_APPEND file,
// so a crash leaves at most a cut last line, which the reader skips. When the file
// passes 524,288 bytes it is rewritten whole (temporary file, flush, rename) with
// the newest entries: at most 500 and at most 262,144 bytes (a lone line feed
// when not even the newest fits). The reader skips
// every line that is not an object with an integral "ts"; a "\r" before the "\n"
// is ignored; other members are optional and unknown ones ignored.
#include "alert/fired_log.hpp"
#include "alert/rule.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/json.hpp"
#include "shell/file_write.hpp"

namespace qx::alert {

using core::JsonValue;

namespace {

std::string log_path(const std::string& folder) {
  return folder + "/fired.jsonl";
}

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::optional<FiredAlert> parse_line(std::string_view line) {
  size_t pos = 0;
  while (pos < line.size() && is_ws(line[pos])) ++pos;
  auto v = core::json_parse_value(line, pos, 0);
  if (!v) return std::nullopt;
  while (pos < line.size() && is_ws(line[pos])) ++pos;
  if (pos != line.size() || !v->is_object() || v->obj.empty()) return std::nullopt;
  const JsonValue* ts = core::json_object_get(*v, "ts");
  auto t = ts ? core::json_as_i64(*ts) : std::nullopt;
  if (!t) return std::nullopt;
  FiredAlert e;
  e.ts = *t;
  if (const JsonValue* id = core::json_object_get(*v, "alert_id")) {
    auto i = core::json_as_i64(*id);
    e.alert_id = i && *i >= 1 ? static_cast<uint64_t>(*i) : 0;
  }
  auto text_of = [&](std::string_view key) {
    const JsonValue* s = core::json_object_get(*v, key);
    return s && s->is_string() ? s->s : std::string();
  };
  e.title = text_of("title");
  e.text = text_of("text");
  e.sent = text_of("sent");
  const JsonValue* p = core::json_object_get(*v, "problem");
  e.problem = p && p->is_bool() && p->b;
  return e;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void trim(const std::string& path, std::string_view text) {
  const auto all = fired_log_parse(text, SIZE_MAX);
  std::vector<std::string> kept;
  uint64_t total = 0;
  for (auto it = all.rbegin(); it != all.rend() && kept.size() < kFiredKeep; ++it) {
    std::string line = fired_alert_to_json(*it);
    // Only the kept lines' own line feeds count against the limit, so a newest line one
    // byte short of it is kept and the file ends at exactly the limit.
    if (total + line.size() >= kFiredTrimTo) break;
    total += line.size() + 1;
    kept.push_back(std::move(line));
  }
  // The kept lines joined by line feeds, with one after the last: keeping nothing
  // leaves a lone line feed, which reads as an empty log.
  std::string out;
  out.reserve(total + 1);
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (it != kept.rbegin()) out.push_back('\n');
    out += *it;
  }
  out.push_back('\n');
  (void)write_file_atomically(path, out);
}

}  // namespace

std::string fired_alert_to_json(const FiredAlert& e) {
  JsonValue o = JsonValue::object();
  o.obj.reserve(6);
  o.obj.emplace_back("ts", JsonValue::integer(e.ts));
  o.obj.emplace_back("alert_id", JsonValue::integer(static_cast<int64_t>(e.alert_id)));
  o.obj.emplace_back("title", JsonValue::string(e.title));
  o.obj.emplace_back("text", JsonValue::string(e.text));
  o.obj.emplace_back("problem", JsonValue::boolean(e.problem));
  o.obj.emplace_back("sent", JsonValue::string(e.sent));
  std::string out;
  core::json_write_value(o, out, false, 0);
  return out;
}

std::vector<FiredAlert> fired_log_parse(std::string_view text, size_t n) {
  std::vector<FiredAlert> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto e = parse_line(line)) out.push_back(std::move(*e));
    start = end + 1;
  }
  if (out.size() > n) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(n));
  return out;
}

std::vector<FiredAlert> fired_log_read(const std::string& folder, size_t n) {
  auto text = shell::read_whole_file(log_path(folder));
  if (!text) return {};
  return fired_log_parse(*text, n);
}

void fired_log_append_file(const std::string& folder, const FiredAlert& e) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string path = log_path(folder);
  std::string line = fired_alert_to_json(e);
  line.push_back('\n');
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool ok = write_all(fd, line);
  struct stat st {};
  const bool big = ok && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kFiredTrimAbove;
  ::close(fd);
  if (!big) return;
  auto text = shell::read_whole_file(path);
  if (text) trim(path, *text);
}

void fired_list_push(std::deque<FiredAlert>& list, FiredAlert e) {
  list.push_back(std::move(e));
  while (list.size() > kFiredKeep) list.pop_front();
}

void fired_log_delete(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove(log_path(folder), ec);
}

}  // namespace qx::alert
