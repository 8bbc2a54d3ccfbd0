/*
 * Builds usage events, turns a batch of them into one JSON object and writes bytes to a file
 * through a temporary name. The event builders set a kind together with the fields that belong to
 * it, and the serializer switches on that kind to decide which fields to write. Members are
 * appended in call order, so the sequence of add calls fixes their order in the object.
 */
#include "analytics/batch.hpp"

#include <cmath>
#include <filesystem>

#include "shell/file_write.hpp"

namespace qx::analytics {
namespace {

using core::JsonValue;

// Scales to thousandths, rounds and scales back: 16.66667 becomes 16667, then 16.667. NaN and
// infinity come through the arithmetic as they are.
JsonValue ms3(double v) {
  // std::round rounds halves away from zero.
  return JsonValue::floating(std::round(v * 1000.0) / 1000.0);
}

// JSON integers are signed here, so a plain cast of 2^63 would come out negative; it is written as
// 2^63 - 1 instead.
JsonValue u64_capped(uint64_t v) {
  return JsonValue::integer(v > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(v));
}

// Appends without looking for the key, so adding a name twice leaves two members, which
// usage_batch_check refuses.
void add(JsonValue& o, const char* key, JsonValue v) {
  o.obj.emplace_back(key, std::move(v));
}

}  // namespace

UsageEvent usage_session_event(uint32_t count) {
  // The kind stays at its default, Session.
  UsageEvent e;
  e.count = count;
  return e;
}

UsageEvent usage_feature_event(std::string id, uint32_t count) {
  UsageEvent e;
  e.kind = UsageEventKind::Feature;
  e.id = std::move(id);
  e.count = count;
  return e;
}

UsageEvent usage_view_event(std::string venue, std::string symbol, uint32_t units) {
  UsageEvent e;
  e.kind = UsageEventKind::View;
  e.venue = std::move(venue);
  e.symbol = std::move(symbol);
  e.units = units;
  return e;
}

UsageEvent usage_crash_event(std::string type, uint32_t count) {
  UsageEvent e;
  e.kind = UsageEventKind::Crash;
  e.type = std::move(type);
  e.count = count;
  return e;
}

const char* usage_event_kind_name(UsageEventKind k) {
  switch (k) {
    case UsageEventKind::Session:
      return "session";
    case UsageEventKind::Feature:
      return "feature";
    case UsageEventKind::View:
      return "view";
    case UsageEventKind::Perf:
      return "perf";
    case UsageEventKind::Crash:
      return "crash";
  }
  // Reached only by a value outside the enum, such as one cast from an integer.
  return "session";
}

core::JsonValue usage_batch_to_json(const UsageBatch& b) {
  JsonValue o = JsonValue::object();
  add(o, "schema", JsonValue::integer(1));
  add(o, "batch_id", JsonValue::string(b.batch_id));
  add(o, "install_id", JsonValue::string(b.install_id));
  add(o, "app_version", JsonValue::string(b.app_version));
  add(o, "os", JsonValue::string(b.os));
  add(o, "arch", JsonValue::string(b.arch));
  add(o, "created_hour", JsonValue::integer(b.created_hour));
  JsonValue events = JsonValue::array();
  events.arr.reserve(b.events.size());
  for (const UsageEvent& e : b.events) {
    JsonValue ev = JsonValue::object();
    add(ev, "kind", JsonValue::string(usage_event_kind_name(e.kind)));
    // Zeros and empty strings are written too, because the checker requires each field of the kind
    // and refuses any other. A field added here must also go into that kind's table in check.cpp.
    switch (e.kind) {
      case UsageEventKind::Session:
        add(ev, "count", JsonValue::integer(e.count));
        break;
      case UsageEventKind::Feature:
        add(ev, "id", JsonValue::string(e.id));
        add(ev, "count", JsonValue::integer(e.count));
        break;
      case UsageEventKind::View:
        add(ev, "venue", JsonValue::string(e.venue));
        add(ev, "symbol", JsonValue::string(e.symbol));
        add(ev, "units", JsonValue::integer(e.units));
        break;
      case UsageEventKind::Perf:
        add(ev, "frames", u64_capped(e.frames));
        add(ev, "frame_ms_p50", ms3(e.frame_ms_p50));
        add(ev, "frame_ms_p99", ms3(e.frame_ms_p99));
        add(ev, "frame_ms_max", ms3(e.frame_ms_max));
        add(ev, "lag_samples", u64_capped(e.lag_samples));
        add(ev, "feed_lag_ms_p50", ms3(e.feed_lag_ms_p50));
        add(ev, "feed_lag_ms_p99", ms3(e.feed_lag_ms_p99));
        add(ev, "gpu_backend", JsonValue::string(e.gpu_backend));
        add(ev, "refresh_hz", JsonValue::integer(e.refresh_hz));
        break;
      case UsageEventKind::Crash:
        add(ev, "type", JsonValue::string(e.type));
        add(ev, "count", JsonValue::integer(e.count));
        break;
    }
    events.arr.push_back(std::move(ev));
  }
  add(o, "events", std::move(events));
  return o;
}

std::expected<void, UsageIoError> write_file_atomic(const std::string& path, std::string_view bytes) {
  // Only the extension changes, so the temporary file sits in the target's own folder.
  const std::string tmp = std::filesystem::path(path).replace_extension("tmp").string();
  auto w = shell::write_file_through(path, tmp, bytes);
  if (!w) return std::unexpected(UsageIoError{w.error().text});
  return {};
}

}  // namespace qx::analytics
