// sync_state.json, in the data folder: pretty JSON, written whole by an atomic rename.
//
//   {"version": 1,                      format number (not read back)
//    "device": "dev-0123abcd",          this computer's name, sent with every put
//    "items": {ID: {"version": N, "hash": "64 hex"}, ...}}   byte order of the id
//
// A missing or damaged file reads as an empty state (the next run is a first sync, which
// sends what is only here, receives what is only there and merges or copies the rest);
// entries whose version is not a whole number or whose hash is not a string are dropped.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/helpers.hpp"
#include "core/json.hpp"
#include "net/digest.hpp"
#include "shell/error.hpp"
#include "shell/file_write.hpp"
#include "sync/run.hpp"
#include "sync/secret_filter.hpp"

namespace qx::sync {

std::string make_device_name() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string host;
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    const char* v = std::getenv(var);
    if (v && text_is_utf8(v)) {
      host = v;
      break;
    }
  }
  if (host.empty()) {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) == 0) host = buf;
  }
  const std::string seed = std::to_string(ns < 0 ? 0 : ns) + "-" + std::to_string(getpid()) + "-" + host;
  return "dev-" + net::sha256_hex(seed).substr(0, 8);
}

SyncState sync_state_from_text(std::string_view text) {
  SyncState s;
  auto v = core::json_parse(text);
  if (!v || !v->is_object()) return s;
  const core::JsonValue* dev = core::json_object_get(*v, "device");
  if (dev && dev->is_string()) s.device = dev->s;
  const core::JsonValue* items = core::json_object_get(*v, "items");
  if (!items || !items->is_object()) return s;
  for (const auto& m : items->obj) {
    const core::JsonValue* ver = core::json_object_get(m.value, "version");
    const auto n = ver ? core::json_as_i64(*ver) : std::nullopt;
    const core::JsonValue* hash = core::json_object_get(m.value, "hash");
    if (!n || !hash || !hash->is_string()) continue;
    s.items[m.key] = SyncStateEntry{uint64_t(*n < 0 ? 0 : *n), hash->s};
  }
  return s;
}

SyncState sync_state_load(const std::string& data_folder) {
  std::ifstream f(data_folder + "/sync_state.json", std::ios::binary);
  std::stringstream text;
  if (f) text << f.rdbuf();
  SyncState s = f ? sync_state_from_text(text.str()) : SyncState{};
  if (s.device.empty()) s.device = make_device_name();
  return s;
}

std::expected<void, SyncError> sync_state_save(const std::string& data_folder, const SyncState& s) {
  core::JsonValue items = core::JsonValue::object();
  for (const auto& [id, e] : s.items) {
    core::JsonValue entry = core::JsonValue::object();
    entry.obj.emplace_back("version", core::JsonValue::integer(int64_t(e.version)));
    entry.obj.emplace_back("hash", core::JsonValue::string(e.hash));
    items.obj.emplace_back(id, std::move(entry));
  }
  core::JsonValue doc = core::JsonValue::object();
  doc.obj.emplace_back("version", core::JsonValue::integer(1));
  doc.obj.emplace_back("device", core::JsonValue::string(s.device));
  doc.obj.emplace_back("items", std::move(items));
  if (auto w = shell::write_file_atomic(data_folder + "/sync_state.json", core::json_to_string_pretty(doc)); !w)
    return std::unexpected(SyncError{SyncErrorKind::File, shell::shell_error_text(w.error())});
  return {};
}

std::string sync_report_text(const SyncReport& r) {
  std::string out;
  auto part = [&](size_t n, std::string_view word) {
    if (n == 0) return;
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + " " + std::string(word);
  };
  part(r.sent.size(), "sent");
  part(r.received.size(), "received");
  part(r.merged.size(), "merged");
  part(r.conflicts.size(), "in conflict");
  part(r.held_back.size(), "held back");
  part(r.failed.size(), "failed");
  if (out.empty()) return "everything up to date (" + std::to_string(r.unchanged) + " items)";  // plural for one too
  return out;
}

}  // namespace qx::sync
