// import.json has two forms, both UTF-8 JSON written by the program's own writer:
//   opening marker, compact, written when a day is opened:
//     {"tool":"qx-import","complete":false}
//   final summary, pretty (2-space indent), written when the whole file is read:
//     tool "qx-import", complete true, source (the file's name), format ("trades",
//     "quotes", "depth", "bars" or "l1"), side_estimated (bool), synthetic (bool),
//     notes (array of strings), rows_read and rows_bad (whole file), day_events and
//     day_trades (this day), in this order.
// A reader needs source and format as strings; anything else missing reads as
// false or empty. A file that does not parse as exactly one object reads as none.
#include "import/summary.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json.hpp"

namespace qx::import {

using core::JsonValue;

std::string import_marker_text() {
  JsonValue v = JsonValue::object();
  v.obj.emplace_back("tool", JsonValue::string("qx-import"));
  v.obj.emplace_back("complete", JsonValue::boolean(false));
  return core::json_to_string(v);
}

std::string import_summary_text(const ImportSummaryFacts& f, uint64_t day_events, uint64_t day_trades) {
  JsonValue v = JsonValue::object();
  v.obj.emplace_back("tool", JsonValue::string("qx-import"));
  v.obj.emplace_back("complete", JsonValue::boolean(true));
  v.obj.emplace_back("source", JsonValue::string(f.source));
  v.obj.emplace_back("format", JsonValue::string(f.format));
  v.obj.emplace_back("side_estimated", JsonValue::boolean(f.side_estimated));
  v.obj.emplace_back("synthetic", JsonValue::boolean(f.synthetic));
  JsonValue notes = JsonValue::array();
  for (const std::string& n : f.notes) notes.arr.push_back(JsonValue::string(n));
  v.obj.emplace_back("notes", std::move(notes));
  v.obj.emplace_back("rows_read", JsonValue::integer(static_cast<int64_t>(f.rows_read)));
  v.obj.emplace_back("rows_bad", JsonValue::integer(static_cast<int64_t>(f.rows_bad)));
  v.obj.emplace_back("day_events", JsonValue::integer(static_cast<int64_t>(day_events)));
  v.obj.emplace_back("day_trades", JsonValue::integer(static_cast<int64_t>(day_trades)));
  return core::json_to_string_pretty(v);
}

int write_file_replacing(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return err;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return err;
  }
  const std::string dir = std::filesystem::path(path).parent_path().string();
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

std::optional<ImportSummary> read_import_summary(const std::string& day_folder) {
  std::ifstream in(std::filesystem::path(day_folder) / kImportSummaryFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto v = core::json_parse(ss.str());
  if (!v || !v->is_object()) return std::nullopt;
  const JsonValue* source = core::json_object_get(*v, "source");
  const JsonValue* format = core::json_object_get(*v, "format");
  if (!source || !source->is_string() || !format || !format->is_string()) return std::nullopt;
  ImportSummary s;
  s.source = source->s;
  s.format = format->s;
  if (const JsonValue* b = core::json_object_get(*v, "side_estimated"); b && b->is_bool()) s.side_estimated = b->b;
  if (const JsonValue* b = core::json_object_get(*v, "synthetic"); b && b->is_bool()) s.synthetic = b->b;
  if (const JsonValue* n = core::json_object_get(*v, "notes"); n && n->is_array()) {
    for (const JsonValue& e : n->arr) {
      if (e.is_string()) s.notes.push_back(e.s);
    }
  }
  return s;
}

}  // namespace qx::import
