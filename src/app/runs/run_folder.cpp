// A saved run: one folder inside the runs folder.
//
// Name: "YYYYMMDD-HHMMSS_<strategy>_<symbol>" from the save time (UTC) and
// folder_name_part of the two texts; when taken, "-2" … "-9999" appended. While it
// is filled the folder is ".saving-<pid>-<counter>"; it gets its final name by one
// rename that never replaces anything, after every file and the folder itself are
// flushed, so a reader (or a crash) never finds a half-written folder under a final
// name. A ".saving-" folder left by a crash is removed by the next save that uses
// the same process id and counter.
//
// Files (UTF-8, line feeds only; the CSVs and inputs.set end with a line feed,
// journal.txt and the JSON files do not; nothing in the CSVs is quoted):
//   report.json   the metrics report, compact JSON
//   trades.csv    n,instrument,side,entry_t,exit_t,size,entry_price,exit_price,pnl,fees,mae,mfe
//                 side "long" for side byte 1 else "short"; entry_price the shortest
//                 decimal reading back to the same double; money with six decimals
//   equity.csv    t,equity,drawdown,position
//   daily.csv     day,pnl,trades,wins
//   run.json      pretty JSON, members in this order: schema ("qx.run/1"), timestamp,
//                 strategy, strategy_file, strategy_source_hash, strategy_fingerprint,
//                 run_hash, instrument, symbol, range, data_source, mode, candle_secs,
//                 deposit, latency, speed, card {id, path}, inputs [{name, text,
//                 value}], set_text, settings, summary {net_profit, trades,
//                 profit_factor, max_drawdown, win_rate}, note, starred, tags
//   inputs.set    the .set text of the inputs
//   journal.txt   the journal lines joined with line feeds
//
// A reader accepts run.json when it is one JSON value (white space around it
// allowed) that is an object whose first "schema" member is the string "qx.run/1";
// members are found by key, so a hand-edited file still opens.
#include "app/runs/run_folder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "app/runs/text.hpp"
#include "core/helpers.hpp"
#include "core/trim.hpp"

namespace qx::app {
namespace {

using core::JsonValue;

std::mutex g_save_lock;
uint64_t g_save_counter = 0;  // changed under g_save_lock only

RunsError io_error(int err) {
  return {RunsErrorKind::Io, detail::errno_text(err)};
}
RunsError backtest_io(int err) {
  return {RunsErrorKind::Io, "backtest I/O error: " + detail::errno_text(err)};
}

void append_int(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
void append_uint(std::string& out, uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Money with six decimals, the program's one form of it.
char* put_decimal_6(char* p, int64_t millionths) {
  const std::string t = core::format_decimal_6(millionths);
  std::memcpy(p, t.data(), t.size());
  return p + t.size();
}

void append_decimal_6(std::string& out, int64_t millionths) {
  out += core::format_decimal_6(millionths);
}

char* put_int(char* p, int64_t v) {
  return std::to_chars(p, p + 24, v).ptr;
}

// Writes one new file inside the folder and, when asked, flushes it; errno on failure.
int write_new_file(int dirfd, const char* name, std::string_view bytes, bool sync) {
  const int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return err;
    }
    done += static_cast<size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return err;
  }
  return ::close(fd) == 0 ? 0 : errno;
}

// A summary number: float, integer or numeric string; none for anything else.
std::optional<double> summary_number(const JsonValue* v) {
  if (!v) return std::nullopt;
  if (v->is_float()) return v->f;
  if (v->is_int()) return static_cast<double>(v->i);
  if (v->is_string()) return detail::parse_decimal(core::trim_space_tab_newline(v->s));
  return std::nullopt;
}

double finite_or_zero(std::optional<double> v) {
  return v && std::isfinite(*v) ? *v : 0.0;
}

JsonValue number_or_null(double v) {
  return std::isfinite(v) ? JsonValue::floating(v) : JsonValue::null();
}

JsonValue summary_of(const JsonValue& report) {
  const JsonValue* s = core::json_object_get(report, "summary");
  if (s && !s->is_object()) s = nullptr;
  const auto get = [&](std::string_view k) { return s ? core::json_object_get(*s, k) : nullptr; };
  JsonValue out = JsonValue::object();
  out.obj.emplace_back("net_profit", JsonValue::floating(finite_or_zero(summary_number(get("net_profit")))));
  int64_t trades = 0;
  if (const JsonValue* t = get("trades")) {
    if (const auto n = core::json_as_i64(*t)) trades = std::max<int64_t>(*n, 0);
  }
  out.obj.emplace_back("trades", JsonValue::integer(trades));
  const auto pf = summary_number(get("profit_factor"));
  out.obj.emplace_back("profit_factor", pf && std::isfinite(*pf) ? JsonValue::floating(*pf) : JsonValue::null());
  out.obj.emplace_back("max_drawdown", JsonValue::floating(finite_or_zero(summary_number(get("max_drawdown")))));
  out.obj.emplace_back("win_rate", JsonValue::floating(finite_or_zero(summary_number(get("win_rate")))));
  return out;
}

JsonValue settings_value(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) ++pos;
  auto v = core::json_parse_value(text, pos, 0);
  if (v && core::trim_space_tab_newline(text.substr(pos)).empty()) return std::move(*v);
  return core::json_string_value(text);
}

// "YYYYMMDD-HHMMSS" from the digits of the timestamp.
std::string stamp_of(std::string_view timestamp) {
  std::string d;
  for (char c : timestamp)
    if (c >= '0' && c <= '9') d += c;
  if (d.size() < 14) return "00000000-000000";
  return d.substr(0, 8) + "-" + d.substr(8, 6);
}

// Gives the temporary folder the name unless something is there already.
// 0 on success, EEXIST when taken, another errno on failure.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without the no-replace flag: check, then rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

int sync_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

}  // namespace

std::string runs_error_text(const RunsError& e) {
  return e.text;
}

std::string folder_name_part(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size() && out.size() < 40;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // One "_" per character: a multi-byte UTF-8 sequence counts once.
    size_t len = 1;
    if (c >= 0xC0) {
      while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80 && len < 4) ++len;
    }
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? static_cast<char>(c) : '_';
    i += len;
  }
  size_t a = 0, e = out.size();
  while (a < e && (out[a] == '_' || out[a] == '.')) ++a;
  while (e > a && (out[e - 1] == '_' || out[e - 1] == '.')) --e;
  out = out.substr(a, e - a);
  return out.empty() ? "x" : out;
}

std::string run_trades_csv(const std::vector<RunTrade>& trades) {
  std::string out = "n,instrument,side,entry_t,exit_t,size,entry_price,exit_price,pnl,fees,mae,mfe\n";
  out.reserve(out.size() + trades.size() * 96);
  for (const RunTrade& t : trades) {
    append_uint(out, t.n);
    out += ',';
    append_uint(out, t.instrument);
    out += t.side == 1 ? ",long," : ",short,";
    append_int(out, t.entry_t);
    out += ',';
    append_int(out, t.exit_t);
    out += ',';
    append_int(out, t.size);
    out += ',';
    detail::append_number_text(out, t.entry_price);
    out += ',';
    append_int(out, t.exit_price);
    for (int64_t m : {t.pnl, t.fees, t.mae, t.mfe}) {
      out += ',';
      append_decimal_6(out, m);
    }
    out += '\n';
  }
  return out;
}

std::string run_equity_csv(const std::vector<RunEquityPoint>& points) {
  std::string out = "t,equity,drawdown,position\n";
  out.reserve(out.size() + points.size() * 64);
  // One row at a time into a local buffer, one append per row.
  char row[128];
  for (const RunEquityPoint& pt : points) {
    char* p = put_int(row, pt.t);
    *p++ = ',';
    p = put_decimal_6(p, pt.equity);
    *p++ = ',';
    p = put_decimal_6(p, pt.drawdown);
    *p++ = ',';
    p = put_int(p, pt.position);
    *p++ = '\n';
    out.append(row, p);
  }
  return out;
}

std::string run_daily_csv(const std::vector<RunDailyRow>& days) {
  std::string out = "day,pnl,trades,wins\n";
  for (const RunDailyRow& d : days) {
    append_int(out, d.day);
    out += ',';
    append_decimal_6(out, d.pnl);
    out += ',';
    append_uint(out, d.trades);
    out += ',';
    append_uint(out, d.wins);
    out += '\n';
  }
  return out;
}

std::string run_json_text(const RunFolderData& d) {
  JsonValue v = JsonValue::object();
  const auto str = [&](const char* k, const std::string& s) { v.obj.emplace_back(k, JsonValue::string(s)); };
  str("schema", "qx.run/1");
  str("timestamp", d.timestamp);
  str("strategy", d.strategy);
  str("strategy_file", d.strategy_file);
  str("strategy_source_hash", d.source_hash_text);
  str("strategy_fingerprint", d.fingerprint_text);
  str("run_hash", d.run_hash);
  str("instrument", d.instrument);
  str("symbol", d.symbol);
  str("range", d.range);
  str("data_source", d.data_source);
  str("mode", d.mode);
  v.obj.emplace_back("candle_secs", JsonValue::integer(d.candle_seconds));
  v.obj.emplace_back("deposit", number_or_null(d.deposit));
  str("latency", d.latency_text);
  str("speed", d.speed_text);
  JsonValue card = JsonValue::object();
  card.obj.emplace_back("id", JsonValue::string(d.card_id));
  card.obj.emplace_back("path", JsonValue::string(d.card_path));
  v.obj.emplace_back("card", std::move(card));
  JsonValue inputs = JsonValue::array();
  for (const RunInput& in : d.inputs) {
    JsonValue o = JsonValue::object();
    o.obj.emplace_back("name", JsonValue::string(in.name));
    o.obj.emplace_back("text", JsonValue::string(in.text));
    o.obj.emplace_back("value", number_or_null(in.value));
    inputs.arr.push_back(std::move(o));
  }
  v.obj.emplace_back("inputs", std::move(inputs));
  str("set_text", d.set_text);
  v.obj.emplace_back("settings", settings_value(d.settings_text));
  v.obj.emplace_back("summary", summary_of(d.report.json));
  str("note", "");
  v.obj.emplace_back("starred", JsonValue::boolean(false));
  v.obj.emplace_back("tags", JsonValue::array());
  return core::json_to_string_pretty(v);
}

std::expected<std::string, RunsError> run_folder_write(const std::string& runs_folder, const RunFolderData& d) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(runs_folder, ec);
  if (ec) return std::unexpected(io_error(ec.value()));

  std::lock_guard lock(g_save_lock);
  ++g_save_counter;
  const std::string tmp =
      runs_folder + "/" + ".saving-" + std::to_string(::getpid()) + "-" + std::to_string(g_save_counter);
  fs::remove_all(tmp, ec);
  const auto fail = [&](RunsError e) {
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
    return std::unexpected(std::move(e));
  };
  if (::mkdir(tmp.c_str(), 0755) != 0) return fail(backtest_io(errno));
  const int dirfd = ::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return fail(backtest_io(errno));

  std::string journal;
  for (size_t i = 0; i < d.journal.size(); ++i) {
    if (i) journal += '\n';
    journal += d.journal[i];
  }
  int err = 0;
  const auto put = [&](const char* name, const std::string& bytes) {
    if (err == 0) err = write_new_file(dirfd, name, bytes, d.sync);
  };
  put("report.json", core::json_to_string(d.report.json));
  put("trades.csv", run_trades_csv(d.report.trades));
  put("equity.csv", run_equity_csv(d.report.equity));
  put("daily.csv", run_daily_csv(d.report.daily));
  put("run.json", run_json_text(d));
  put("inputs.set", d.set_text);
  put("journal.txt", journal);
  if (err == 0 && d.sync && ::fsync(dirfd) != 0) err = errno;
  ::close(dirfd);
  if (err != 0) return fail(backtest_io(err));

  const std::string base =
      runs_folder + "/" + stamp_of(d.timestamp) + "_" + folder_name_part(d.strategy) + "_" + folder_name_part(d.symbol);
  for (uint32_t n = 1; n <= 9999; ++n) {
    const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
    const int rc = rename_no_replace(tmp, target);
    if (rc == EEXIST || rc == ENOTEMPTY) continue;
    if (rc != 0) {
      if (exists(target)) continue;
      return fail(io_error(rc));
    }
    // The new name lives in the runs folder's entry list; flush it too. The folder
    // is complete either way, so a failure here is not the save's failure.
    if (d.sync) sync_folder(runs_folder);
    return target;
  }
  return fail(RunsError{RunsErrorKind::NoFreeName, "no free run folder name"});
}

std::expected<core::JsonValue, RunsError> run_json_parse(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) ++pos;
  const auto dump = [](const char* msg, uint64_t at) {
    return RunsError{RunsErrorKind::InvalidData,
                     "run.json: JsonError { pos: " + std::to_string(at) + ", msg: \"" + msg + "\" }"};
  };
  auto v = core::json_parse_value(text, pos, 0);
  if (!v) return std::unexpected(dump(v.error().message, v.error().offset));
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) ++pos;
  if (pos < text.size()) return std::unexpected(dump("trailing characters", pos));
  const JsonValue* schema = core::json_object_get(*v, "schema");
  if (!v->is_object() || !schema || !schema->is_string() || schema->s != "qx.run/1")
    return std::unexpected(RunsError{RunsErrorKind::InvalidData, "not a qx.run/1 folder"});
  return std::move(*v);
}

std::expected<core::JsonValue, RunsError> run_json_read(const std::string& folder) {
  std::string error;
  const auto text = detail::read_regular_file(folder + "/run.json", error);
  if (!text) return std::unexpected(RunsError{RunsErrorKind::Io, error});
  return run_json_parse(*text);
}

}  // namespace qx::app
