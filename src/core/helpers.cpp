// Text helpers and system program paths.
#include "core/helpers.hpp"

#include <cstdio>
#include <cstdlib>

namespace qx::core {

std::string format_decimal_6(int64_t millionths) {
  // Negating as unsigned keeps the smallest int64_t defined; its magnitude is 2^63.
  uint64_t mag = millionths < 0 ? 0 - static_cast<uint64_t>(millionths) : static_cast<uint64_t>(millionths);
  char buf[32];
  // Digits are filled in from the end backwards. The longest result has a sign, 13 whole digits,
  // the point and 6 decimals, 21 of the 32 bytes.
  size_t pos = sizeof buf;
  for (int k = 0; k < 6; ++k) {
    buf[--pos] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  }
  buf[--pos] = '.';
  // Runs at least once, so a whole part of zero still prints: 250000 gives "0.250000".
  do {
    buf[--pos] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  if (millionths < 0) buf[--pos] = '-';
  return std::string(buf + pos, sizeof buf - pos);
}

std::string count_text(uint64_t n, std::string_view one, std::string_view many) {
  std::string out = std::to_string(n);
  out += ' ';
  if (n == 1) {
    out += one;
  } else if (!many.empty()) {
    out += many;
  } else {
    out += one;
    out += 's';
  }
  return out;
}

std::string count_noun(uint64_t n, std::string_view one, std::string_view many) {
  // No "s" is added here as in count_text: an empty `many` gives an empty word.
  return std::string(n == 1 ? one : many);
}

std::string format_relative_duration(int64_t ns) {
  const uint64_t mag = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  const uint64_t s = mag / 1'000'000'000ull;
  char text[64];
  // Days start at 36 hours: 35 h 59 m keeps hours, and 36 hours reads "1 d 12 h".
  if (s >= 36 * 3600) {
    std::snprintf(text, sizeof text, "%llu d %llu h", static_cast<unsigned long long>(s / 86400),
                  static_cast<unsigned long long>(s % 86400 / 3600));
  } else if (s >= 3600) {
    std::snprintf(text, sizeof text, "%llu h %llu m", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s % 3600 / 60));
  } else if (s >= 600) {
    // Seconds are dropped from ten minutes on: 659 s reads "10 m".
    std::snprintf(text, sizeof text, "%llu m", static_cast<unsigned long long>(s / 60));
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%llu m %llu s", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(s));
  }
  // Zero counts as the future, "in 0 s"; half a second past reads "0 s ago".
  return ns >= 0 ? "in " + std::string(text) : std::string(text) + " ago";
}

namespace {

// "C:name" is refused, since it is relative to the drive's current folder.
bool is_absolute_windows_path(std::string_view p) {
  if (p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
      (p[2] == '\\' || p[2] == '/'))
    return true;
  return p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');  // UNC
}

std::string windows_folder() {
  for (const char* name : {"SystemRoot", "windir"}) {
    const char* v = std::getenv(name);
    // An unset or relative value is passed over, so the result does not depend on the current
    // folder.
    if (v != nullptr && is_absolute_windows_path(v)) return v;
  }
  return "C:\\Windows";
}

std::string join(std::string base, std::string_view part) {
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  base += part;
  return base;
}

}  // namespace

std::string system_program_path(std::string_view program) {
  std::string name(program);
  // Lower-casing comes first so that ".EXE" is stripped too: "Explorer.EXE" becomes "explorer".
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  while (name.size() >= 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  const std::string win = windows_folder();
  if (name == "explorer") return join(win, "explorer.exe");
  if (name == "powershell")
    return join(join(join(join(win, "System32"), "WindowsPowerShell"), "v1.0"), "powershell.exe");
  return join(join(win, "System32"), name + ".exe");
}

StrategyRunContext new_strategy_run_context() {
  StrategyRunContext ctx;
  // The reference matters: it fills the context's own pointers, which start null. Copies of the
  // context share these counters.
  for (auto& c : ctx.shared_counters) c = std::make_shared<std::atomic<uint64_t>>(0);
  return ctx;
}

}  // namespace qx::core
