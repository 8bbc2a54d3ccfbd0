/*
 * Decides whether a manifest announces a release newer than kProgramVersion and hands the
 * resulting text from a background thread to the frame. start_update_check reads the folder's
 * settings and, when they yield an address, starts a detached thread whose reply passes through
 * update_message into a shared UpdateSlot. The frame then calls update_poll on that slot. Versions
 * that do not parse, replies outside 200 to 299 and unusable JSON all end without a message.
 */
#include "app/start/update_check.hpp"

#include <charconv>
#include <vector>

#include "app/start/crash_log.hpp"
#include "app/start/folders.hpp"
#include "core/json.hpp"
#include "core/trim.hpp"
#include "net/http.hpp"
#include "shell/file_write.hpp"
#include "shell/layout_json.hpp"

namespace qx::app {
namespace {

// The whole piece must be a number: "2x", an empty piece and a value too large for 64 bits all
// give none. One leading plus is dropped first because from_chars does not accept it.
std::optional<uint64_t> parse_u64(std::string_view p) {
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(p.data(), p.data() + p.size(), v);
  if (r.ec != std::errc() || r.ptr != p.data() + p.size()) return std::nullopt;
  return v;
}

// Empty pieces are kept, so "1..2" gives three pieces and an empty text gives one;
// parse_version_core then refuses such a version.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, from)) {
    out.push_back(s.substr(from, at - from));
    from = at + 1;
  }
  out.push_back(s.substr(from));
  return out;
}

std::string_view normalise(std::string_view v) {
  v = core::trim_ascii_white(v);
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return v;
}

std::optional<std::vector<uint64_t>> parse_version_core(std::string_view v) {
  const std::string_view core = v.substr(0, v.find_first_of("-+"));
  std::vector<uint64_t> out;
  for (std::string_view piece : split(core, '.')) {
    auto n = parse_u64(piece);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

std::optional<std::string_view> version_prerelease(std::string_view v) {
  // Build data is cut first, so the dash in "1.0.0+a-b" is not taken for the start of a
  // pre-release.
  v = v.substr(0, v.find('+'));
  const size_t dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return v.substr(dash + 1);
}

// Words are skipped, so "beta.2" gives {2}; the rest compare as numbers, which puts beta.10 after
// beta.2.
std::vector<uint64_t> prerelease_numbers(std::string_view pre) {
  std::vector<uint64_t> out;
  for (std::string_view piece : split(pre, '.'))
    if (auto n = parse_u64(piece)) out.push_back(*n);
  return out;
}

}  // namespace

std::optional<std::string> update_manifest_url(std::string_view text) {
  auto doc = shell::parse_json_text(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const core::JsonValue* enabled = core::json_object_get(*doc, "enabled");
  const core::JsonValue* url = core::json_object_get(*doc, "manifest_url");
  if (!enabled || !enabled->is_bool() || !enabled->b) return std::nullopt;
  if (!url || !url->is_string() || !url->s.starts_with("https://")) return std::nullopt;
  return url->s;
}

bool is_newer_version(std::string_view announced, std::string_view program) {
  announced = normalise(announced);
  program = normalise(program);
  auto a = parse_version_core(announced), p = parse_version_core(program);
  if (!a || !p) return false;
  const size_t n = std::max(a->size(), p->size());
  // Missing trailing parts count as zero, so "1.2" and "1.2.0" have equal cores and the
  // pre-release decides.
  a->resize(n, 0);
  p->resize(n, 0);
  if (*a != *p) return *a > *p;
  const auto ap = version_prerelease(announced), pp = version_prerelease(program);
  if (!ap) return pp.has_value();
  if (!pp) return false;
  // Lexicographic order: a proper prefix is the smaller list.
  return prerelease_numbers(*ap) > prerelease_numbers(*pp);
}

std::optional<std::string> update_message(std::string_view body) {
  // Invalid UTF-8 inside a text becomes U+FFFD instead of losing the whole notice.
  auto doc = shell::parse_json_text(net::lossy_utf8(body));
  if (!doc || !doc->is_object()) return std::nullopt;
  const core::JsonValue* version = core::json_object_get(*doc, "version");
  if (!version || !version->is_string() || !is_newer_version(version->s, kProgramVersion)) return std::nullopt;
  const core::JsonValue* url = core::json_object_get(*doc, "url");
  const std::string msg =
      "A new version of Ostrevo is available: " + version->s + ". " + (url && url->is_string() ? url->s : "");
  // Without a url the text ends in a space, which the trim removes.
  return std::string(core::trim_ascii_white(msg));
}

std::shared_ptr<UpdateSlot> start_update_check(const std::string& data_folder) {
  auto text = shell::read_whole_file(join_path(data_folder, "update.json"));
  if (!text) return nullptr;
  auto url = update_manifest_url(*text);
  if (!url) return nullptr;
  auto slot = std::make_shared<UpdateSlot>();
  try {
    // The thread holds its own reference to the slot, so the slot outlives a caller that drops its
    // pointer while the request runs.
    spawn_named("update-check", [slot, url = *url] {
      auto r = net::http_request("GET", url, {}, nullptr, std::chrono::seconds(10));
      if (!r || r->status < 200 || r->status > 299) return;
      if (auto msg = update_message(r->body_text())) {
        std::lock_guard g(slot->lock);
        slot->message = std::move(*msg);
      }
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return slot;
}

std::optional<std::string> update_poll(UpdateSlot& slot) {
  std::unique_lock g(slot.lock, std::try_to_lock);
  if (!g.owns_lock() || !slot.message) return std::nullopt;
  std::optional<std::string> out = std::move(slot.message);
  // A moved-from optional still holds a value, so without the reset the next poll would return a
  // message again.
  slot.message.reset();
  return out;
}

}  // namespace qx::app
