/*
 * Keeps a text file of distinct configuration lines and derives from it how many trials a result
 * must be deflated by. A call reads the file into a set, adds the design lines and this run's
 * variant lines, appends those that were new, and counts the set. If reading or writing fails, the
 * count comes from the caller's variant number instead and the note carries the reason. The file
 * itself is the only state shared between runs.
 */
#include "macro/backtest/ledger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "core/utf8.hpp"
#include "macro/core/numbers.hpp"
#include "macro/core/vocabulary.hpp"

namespace qx::macro {

namespace {

std::string fallback_note(const std::string& error) {
  return error + "; using this run's variants plus the " + std::to_string(kDesignLineCount) + " seeded design choices";
}

// Appends the whole buffer, retrying interrupted writes, then flushes to disk.
std::string append_all(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "trial ledger " + path + ": " + os_error_text(errno);
  std::string error;
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the buffer, so done moves on by what was accepted and the next
    // pass sends the rest.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "trial ledger " + path + ": " + (n < 0 ? os_error_text(errno) : "write accepted nothing");
      break;
    }
    done += size_t(n);
  }
  // A failed flush counts as a failed append. It is skipped after a write error so that the first
  // message is kept.
  if (error.empty() && ::fsync(fd) != 0) error = "trial ledger " + path + ": " + os_error_text(errno);
  ::close(fd);
  return error;
}

// The file's bytes; a missing file is empty, any other failure is its message.
std::optional<std::string> read_whole(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;  // no such file yet
    return "trial ledger " + path + ": " + os_error_text(errno);
  }
  char buf[65536];
  std::optional<std::string> error;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "trial ledger " + path + ": " + os_error_text(errno);
      break;
    }
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  ::close(fd);
  return error;
}

}  // namespace

std::string variant_ledger_line(const std::string& name, uint64_t top_k, double cost_bp, double borrow_bp) {
  return "variant|" + name + "|top_k=" + std::to_string(top_k) + "|cost_bp=" + format_shortest(cost_bp) +
         "|borrow_bp=" + format_shortest(borrow_bp);
}

TrialCount record_trials(const std::string& path, std::span<const std::string> variant_lines, uint64_t variants) {
  namespace fs = std::filesystem;
  TrialCount out;
  std::set<std::string> seen;
  bool open_last_line = false;  // a hand-edited ledger may end without a line feed
  {
    std::string text;
    if (auto error = read_whole(path, text)) {
      out.note = fallback_note(*error);
      out.trials = variants + kDesignLineCount;
      return out;
    }
    size_t pos = 0;
    while (pos < text.size()) {
      // A last line without a line feed still counts: it runs to the end of the text, and pos then
      // ends the loop.
      const size_t lf = text.find('\n', pos);
      std::string_view line(text.data() + pos, (lf == std::string::npos ? text.size() : lf) - pos);
      pos = lf == std::string::npos ? text.size() : lf + 1;
      line = core::trim_unicode_white(line);
      if (!line.empty()) seen.emplace(line);
    }
    open_last_line = !text.empty() && text.back() != '\n';
  }
  std::string fresh;
  const auto add = [&](const std::string& line) {
    // The set also catches repeats within this run, so two equal variant lines are appended once.
    if (seen.insert(line).second) fresh += line + "\n";
  };
  for (const char* d : kDesignLines) add(d);
  for (const std::string& v : variant_lines) add(v);
  std::string error;
  // When nothing is new the file is not opened for writing, so repeating a run leaves it
  // unchanged.
  if (!fresh.empty()) {
    // The first new line must not join the ledger's last one.
    if (open_last_line) fresh.insert(fresh.begin(), '\n');
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
    // A bare file name has an empty parent path, and there is then no folder to create.
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec)
      error = "trial ledger: " + os_error_text(ec.value());
    else
      error = append_all(path, fresh);
  }
  if (!error.empty()) {
    out.note = fallback_note(error);
    out.trials = variants + kDesignLineCount;
    return out;
  }
  out.note = "trial ledger " + path + " (" + std::to_string(seen.size()) + " distinct configurations on record)";
  // Variants that share a line still count as separate trials through the maximum. An empty ledger
  // with 14 distinct variant lines gives 8 + 14 = 22.
  out.trials = std::max<uint64_t>(seen.size(), variants);
  return out;
}

}  // namespace qx::macro
