/*
 * Turns the consent record's text into checked values and keeps a crash tally that outlives the
 * process. usage_set_process must run first: until it has set the flag and the folder,
 * analytics_tally_crash writes nothing. Each crash appends one line, and take_crash_tally later
 * reads the lines back and removes the file.
 */
#include "app/start/usage.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "app/start/folders.hpp"
#include "app/start/restart.hpp"
#include "app/start/text.hpp"
#include "core/json.hpp"
#include "shell/file_write.hpp"
#include "shell/layout_json.hpp"

namespace qx::app {
namespace {

std::mutex g_lock;
bool g_enabled = false;
std::optional<std::string> g_folder;

// A JSON integer, or a number without a fraction of size at most 9.2e18.
std::optional<int64_t> whole_number(const core::JsonValue* v) {
  if (!v) return std::nullopt;
  if (v->is_int()) return v->i;
  // The bound lies just under the int64_t maximum of about 9.223e18, so the cast cannot overflow;
  // 3.0 gives 3 and 3.5 gives none.
  if (v->is_float() && std::isfinite(v->f) && std::trunc(v->f) == v->f && std::fabs(v->f) <= 9.2e18)
    return int64_t(v->f);
  return std::nullopt;
}

}  // namespace

// Each member is checked by itself, so a bad one keeps its default and does not spoil the others.
UsageConsent usage_consent_from_text(std::string_view text) {
  UsageConsent c;
  auto doc = shell::parse_json_text(text);
  if (!doc || !doc->is_object()) return c;
  if (const auto* v = core::json_object_get(*doc, "consent"); v && v->is_string())
    c.consent = v->s == "on" ? Consent::On : v->s == "off" ? Consent::Off : Consent::Unset;
  if (const auto* v = core::json_object_get(*doc, "install_id"); v && v->is_string() && v->s.size() == 32) {
    bool hex = true;
    for (char ch : v->s) hex = hex && ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
    if (hex) c.install_id = v->s;
  }
  // Clamped before narrowing to 32 bits: -5 becomes 0, which usage_enabled refuses, and 2,000,000
  // becomes 1,000,000.
  if (auto n = whole_number(core::json_object_get(*doc, "notice_version")))
    c.notice_version = *n < 1 ? 0 : *n > 1'000'000 ? 1'000'000 : uint32_t(*n);
  if (auto n = whole_number(core::json_object_get(*doc, "decided_ms"))) c.decided_ms = *n;
  if (const auto* v = core::json_object_get(*doc, "endpoint"); v && v->is_string() && !v->s.empty()) c.endpoint = v->s;
  return c;
}

bool usage_enabled(const UsageConsent& c) {
  return c.consent == Consent::On && c.notice_version >= 1;
}

void usage_set_process(bool enabled, const std::string& folder) {
  std::lock_guard g(g_lock);
  g_enabled = enabled;
  if (!g_folder) g_folder = folder;
}

void analytics_tally_crash(std::string_view kind) {
  if (kind != "panic" && kind != "gpu_lost") return;
  std::lock_guard g(g_lock);
  if (!g_enabled || !g_folder) return;
  std::error_code ec;
  std::filesystem::create_directories(*g_folder, ec);
  if (std::FILE* f = std::fopen(join_path(*g_folder, "crashes.tally").c_str(), "a")) {
    // The precision bounds the read, since a string_view need not end in a null character.
    std::fprintf(f, "%.*s\n", int(kind.size()), kind.data());
    std::fclose(f);
  }
}

std::map<std::string, uint64_t> crash_tally_counts(std::string_view text) {
  std::map<std::string, uint64_t> out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_space(text.substr(from, end - from));
    if (line == "panic" || line == "gpu_lost") out[std::string(line)] += 1;
    // For a last line without a newline, end is the text's size, so from passes it and the loop
    // stops.
    from = end + 1;
  }
  return out;
}

std::map<std::string, uint64_t> take_crash_tally(const std::string& folder) {
  const std::string path = join_path(folder, "crashes.tally");
  auto text = shell::read_whole_file(path);
  std::error_code ec;
  // The text is already in memory here; removing the file keeps the next call from counting the
  // same crashes.
  std::filesystem::remove(path, ec);
  return text ? crash_tally_counts(*text) : std::map<std::string, uint64_t>{};
}

}  // namespace qx::app
