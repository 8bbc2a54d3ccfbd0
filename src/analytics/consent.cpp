/*
 * Turns the saved decision into a UsageConsent and back, makes random hex labels, and keeps the
 * process-wide state behind the crash tally. Reading goes from file to text to JSON to record; a
 * member replaces its default only when it has the right shape, so damaged input ends as defaults
 * and not as an error. Saving builds the JSON in a fixed member order and hands the text to the
 * atomic writer. The tally side shares one path buffer and a few atomics: analytics_tally_crash
 * writes nothing until usage_process_set has stored a folder and turned counting on.
 */
#include "analytics/consent.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/json.hpp"
#include "core/trim.hpp"
#include "shell/file_write.hpp"

namespace qx::analytics {
namespace {

using core::JsonValue;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A JSON integer, or a float without a fraction of magnitude at most 9.2e18.
std::optional<int64_t> whole(const JsonValue* v) {
  if (!v) return std::nullopt;
  if (v->is_int()) return v->i;
  // The 9.2e18 bound lies just under 2^63 (about 9.223e18), so the cast cannot overflow. 3.0 gives
  // 3, while 3.5 and infinity give nothing.
  if (v->is_float() && std::isfinite(v->f) && std::trunc(v->f) == v->f && std::fabs(v->f) <= 9.2e18)
    return int64_t(v->f);
  return std::nullopt;
}

// SipHash-1-3 of one 64-bit word (little-endian bytes).
uint64_t siphash13_u64(uint64_t k0, uint64_t k1, uint64_t m) {
  uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1, v1 = std::rotl(v1, 13), v1 ^= v0, v0 = std::rotl(v0, 32);
    v2 += v3, v3 = std::rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = std::rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = std::rotl(v1, 17), v1 ^= v2, v2 = std::rotl(v2, 32);
  };
  v3 ^= m, round(), v0 ^= m;
  const uint64_t last = uint64_t(8) << 56;  // the length byte; no tail bytes
  v3 ^= last, round(), v0 ^= last;
  v2 ^= 0xff;
  round(), round(), round();
  return v0 ^ v1 ^ v2 ^ v3;
}

struct ThreadKeys {
  uint64_t k0 = 0, k1 = 0;
  ThreadKeys() {
    uint64_t k[2] = {};
    size_t got = 0;
    auto* p = reinterpret_cast<uint8_t*>(k);
    while (got < sizeof k) {
      const ssize_t n = getrandom(p + got, sizeof k - got, 0);
      if (n <= 0) break;
      got += size_t(n);
    }
    k0 = k[0];
    k1 = k[1];
  }
};

std::atomic<bool> g_counting{false};
std::atomic<bool> g_folder_set{false};
std::atomic<bool> g_folder_claimed{false};
// Written at most once, before g_folder_set is stored, and read by the tally only after that flag
// is seen, so it needs no lock.
char g_tally_path[4096] = {};

}  // namespace

bool usage_is_hex_label(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool usage_counting_on(const UsageConsent& c) {
  return c.consent == Consent::On && c.notice_version >= 1;
}

UsageConsent usage_consent_from_text(std::string_view text) {
  UsageConsent c;
  size_t pos = 0;
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  auto doc = core::json_parse_value(text, pos, 0);
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  // Blanks around the value are allowed, but anything else after it is not: an object followed by
  // a stray letter leaves pos short of the end and yields the defaults.
  if (!doc || pos != text.size() || !doc->is_object()) return c;
  if (const auto* v = core::json_object_get(*doc, "consent"); v && v->is_string())
    c.consent = v->s == "on" ? Consent::On : v->s == "off" ? Consent::Off : Consent::Unset;
  if (const auto* v = core::json_object_get(*doc, "install_id"); v && v->is_string() && usage_is_hex_label(v->s, 32))
    c.install_id = v->s;
  // Versions out of range are clamped, not refused: -3 becomes 0, which keeps counting off, and
  // 5000000 becomes 1000000. The clamp comes before the narrowing to 32 bits, so a large value
  // cannot wrap to a small one.
  if (auto n = whole(core::json_object_get(*doc, "notice_version")))
    c.notice_version = *n < 1 ? 0 : *n > 1'000'000 ? 1'000'000 : uint32_t(*n);
  if (auto n = whole(core::json_object_get(*doc, "decided_ms"))) c.decided_ms = *n;
  if (const auto* v = core::json_object_get(*doc, "endpoint"); v && v->is_string()) c.endpoint = v->s;
  return c;
}

std::string usage_consent_text(const UsageConsent& c) {
  JsonValue o = JsonValue::object();
  o.obj.emplace_back("v", JsonValue::integer(1));
  o.obj.emplace_back("consent", JsonValue::string(c.consent == Consent::On    ? "on"
                                                  : c.consent == Consent::Off ? "off"
                                                                              : "unset"));
  o.obj.emplace_back("notice_version", JsonValue::integer(c.notice_version));
  o.obj.emplace_back("decided_ms", JsonValue::integer(c.decided_ms));
  o.obj.emplace_back("endpoint", JsonValue::string(c.endpoint));
  o.obj.emplace_back("install_id", JsonValue::string(c.install_id));
  return core::json_to_string_pretty(o);
}

UsageConsent usage_consent_read(const std::string& folder) {
  auto text = shell::read_whole_file(folder + "/settings.json");
  return text ? usage_consent_from_text(*text) : UsageConsent{};
}

std::expected<void, UsageIoError> usage_consent_save(const UsageConsent& c, const std::string& folder) {
  return write_file_atomic(folder + "/settings.json", usage_consent_text(c));
}

std::string usage_random_hex(size_t n) {
  // Keys per thread need no lock. k0 goes up with each block, so two calls that see the same clock
  // value still hash under different keys.
  thread_local ThreadKeys keys;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  uint64_t seed = (ns < 0 ? 0 : uint64_t(ns)) ^ (uint64_t(uint32_t(::getpid())) << 32);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n + 16);
  // Each turn adds 16 digits and the surplus is cut afterwards: n = 20 takes two turns, makes 32
  // digits and keeps the first 20.
  while (out.size() < n) {
    const uint64_t h = siphash13_u64(keys.k0++, keys.k1, seed);
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 15];
    seed = h ^ std::rotl(seed, 17);
  }
  out.resize(n);
  return out;
}

void usage_process_set(bool counting, const std::string& folder) {
  // The path is written once, before the flag that lets the tally read it.
  if (!g_folder_claimed.exchange(true) && folder.size() + 16 < sizeof g_tally_path) {
    // The 15 bytes copied below are the 14 characters of the name plus the ending zero, which the
    // size test left room for. A folder too long for the buffer still uses up the one claim, so
    // the path stays unset and the tally writes nothing.
    std::memcpy(g_tally_path, folder.data(), folder.size());
    std::memcpy(g_tally_path + folder.size(), "/crashes.tally", 15);
    g_folder_set.store(true, std::memory_order_release);
  }
  g_counting.store(counting, std::memory_order_release);
}

bool usage_process_counting() {
  return g_counting.load(std::memory_order_acquire);
}

void analytics_tally_crash(std::string_view kind) {
  if (!g_counting.load(std::memory_order_acquire)) return;
  // This test also bounds the copy below: the longest accepted kind has 8 characters, so with its
  // newline it takes 9 of the 16 bytes.
  if (kind != "panic" && kind != "gpu_lost") return;
  if (!g_folder_set.load(std::memory_order_acquire)) return;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(g_tally_path).parent_path(), ec);
  const int fd = ::open(g_tally_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[16];
  std::memcpy(line, kind.data(), kind.size());
  line[kind.size()] = '\n';
  (void)!::write(fd, line, kind.size() + 1);
  ::close(fd);
}

std::map<std::string, uint64_t> usage_crash_tally_counts(std::string_view text) {
  std::map<std::string, uint64_t> out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    // A last line without a newline still counts. Two panic lines followed by some other word give
    // panic = 2 and no other key.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = core::trim_space_tab_newline(text.substr(from, end - from));
    if (line == "panic" || line == "gpu_lost") out[std::string(line)] += 1;
    from = end + 1;
  }
  return out;
}

}  // namespace qx::analytics
