/*
 * Checks the JSON text of a usage batch against a fixed list of permitted members and values, and
 * returns the parsed document with its install id and event count. Tables describe the members of
 * the batch and of each event kind. For every object the set of members is settled before its
 * fields are read through the table, because those lookups are dereferenced without a null test.
 * The first failure ends the check with a path such as "$.events[2].count" and a message.
 */
#include "analytics/check.hpp"

#include <cmath>
#include <span>

namespace qx::analytics {
namespace {

using core::JsonValue;
using Err = std::unexpected<UsageCheckError>;

// Selects the test in read_field. Text and Kind ask only for a string, while Number has a fixed
// range of its own.
enum class Rule : uint8_t { Int, Number, Text, List, Name, Symbol, Kind };

struct Field {
  std::string_view name;
  Rule rule;
  // Both bounds are inclusive and are read only for Rule::Int.
  int64_t min = 0;
  int64_t max = 0;
  // Read only for Rule::List. The span does not own its strings, so the array behind it must
  // outlive the table.
  std::span<const std::string_view> list = {};
};

constexpr std::string_view kOs[] = {"windows", "macos", "linux", "other"};
constexpr std::string_view kArch[] = {"x86_64", "aarch64", "other"};
constexpr std::string_view kBackends[] = {"dx12", "vulkan", "metal", "other", "none"};
constexpr std::string_view kCrashTypes[] = {"panic", "gpu_lost"};
// Equals the cap that u64_capped applies in batch.cpp, so a capped counter still passes.
constexpr int64_t kI64Max = INT64_MAX;

// The order matters: usage_batch_check takes entries 0, 4, 5 and 6 by position. For the ids, the
// version and "events", the entry serves only to name a required member; their values are tested
// by hand, and "events" must in fact be an array. The bound on created_hour refuses a time given
// in seconds, such as 1700000000.
constexpr Field kRoot[] = {{"schema", Rule::Int, 0, 1000},
                           {"batch_id", Rule::Text},
                           {"install_id", Rule::Text},
                           {"app_version", Rule::Text},
                           {"os", Rule::List, 0, 0, kOs},
                           {"arch", Rule::List, 0, 0, kArch},
                           {"created_hour", Rule::Int, 0, 10'000'000},
                           {"events", Rule::Text}};

// Counts and units start at 1, so an event with nothing to report must be left out of the batch,
// not sent with zero.
constexpr Field kSession[] = {{"kind", Rule::Kind}, {"count", Rule::Int, 1, 100'000}};
constexpr Field kFeature[] = {{"kind", Rule::Kind}, {"id", Rule::Name}, {"count", Rule::Int, 1, 100'000'000}};
constexpr Field kView[] = {{"kind", Rule::Kind},
                           {"venue", Rule::List, 0, 0, kUsageVenues},
                           {"symbol", Rule::Symbol},
                           {"units", Rule::Int, 1, 100'000'000}};
constexpr Field kPerf[] = {{"kind", Rule::Kind},
                           {"frames", Rule::Int, 0, kI64Max},
                           {"frame_ms_p50", Rule::Number},
                           {"frame_ms_p99", Rule::Number},
                           {"frame_ms_max", Rule::Number},
                           {"lag_samples", Rule::Int, 0, kI64Max},
                           {"feed_lag_ms_p50", Rule::Number},
                           {"feed_lag_ms_p99", Rule::Number},
                           {"gpu_backend", Rule::List, 0, 0, kBackends},
                           {"refresh_hz", Rule::Int, 0, 1000}};
constexpr Field kCrash[] = {
    {"kind", Rule::Kind}, {"type", Rule::List, 0, 0, kCrashTypes}, {"count", Rule::Int, 1, 100'000}};

// One event kind: its name in "kind", its member table and the most events of it that a batch may
// hold.
struct Kind {
  std::string_view name;
  std::span<const Field> fields;
  uint32_t limit;
};
// The names must match usage_event_kind_name, and the position here is also the index into the
// counters in usage_batch_check.
constexpr Kind kKinds[] = {{"session", kSession, 8},
                           {"feature", kFeature, 400},
                           {"view", kView, 400},
                           {"perf", kPerf, 48},
                           {"crash", kCrash, 8}};

// Returns std::unexpected, which converts to the result type of every checker here, whatever its
// success value is.
Err fail(std::string path, std::string message) {
  return Err(UsageCheckError{std::move(path), std::move(message)});
}

// Exactly n characters; upper-case digits are refused.
bool is_lower_hex(std::string_view s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Compares ASCII ranges directly, so the result does not depend on the locale and a negative char
// is harmless.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// No run of more than `max_digits` digits, and no run of 12 or more letters and digits
// that mixes both (such runs look like keys, hashes or user-made codes).
bool runs_are_safe(std::string_view s, size_t max_digits) {
  size_t digits = 0, run = 0;
  bool letter = false, digit = false;
  // Runs one step past the end with a NUL, which closes a run that reaches the last character.
  // With a limit of 7, "abcdef123456" fails at that step as a mixed run of 12, while
  // "abcdef-123456" passes as two runs of 6.
  for (size_t i = 0; i <= s.size(); ++i) {
    const char c = i < s.size() ? s[i] : '\0';
    digits = is_digit(c) ? digits + 1 : 0;
    if (digits > max_digits) return false;
    if (is_digit(c) || is_alpha(c)) {
      ++run;
      letter = letter || is_alpha(c);
      digit = digit || is_digit(c);
    } else {
      if (run >= 12 && letter && digit) return false;
      run = 0;
      letter = digit = false;
    }
  }
  return true;
}

const JsonValue* member(const JsonValue& o, std::string_view name) {
  return core::json_object_get(o, name);
}

// Members outside the table come first, then missing and doubled ones in table order.
std::expected<void, UsageCheckError> member_set(const JsonValue& v, const std::string& path,
                                                std::span<const Field> table) {
  if (!v.is_object()) return fail(path, "must be an object");
  for (const auto& m : v.obj) {
    bool known = false;
    for (const Field& f : table) known = known || f.name == m.key;
    if (!known) return fail(path + "." + m.key, "field is not in the allowed schema");
  }
  // With unknown names already ruled out, passing this loop means each table field is present
  // exactly once, so later member lookups by table name cannot miss. The order of members in the
  // text is not tested.
  for (const Field& f : table) {
    uint32_t n = 0;
    for (const auto& m : v.obj) n += m.key == f.name;
    if (n == 0) return fail(path + "." + std::string(f.name), "required field is missing");
    if (n > 1) return fail(path + "." + std::string(f.name), "field appears twice");
  }
  return {};
}

std::expected<void, UsageCheckError> read_field(const JsonValue& v, const std::string& p, const Field& f) {
  switch (f.rule) {
    case Rule::Int:
      if (!v.is_int()) return fail(p, "must be a whole number");
      if (v.i < f.min || v.i > f.max)
        return fail(p, "must be between " + std::to_string(f.min) + " and " + std::to_string(f.max));
      return {};
    case Rule::Number: {
      if (!v.is_number()) return fail(p, "must be a number");
      // A whole figure may arrive as a JSON integer, so both forms are accepted and compared as
      // double.
      const double d = v.is_int() ? double(v.i) : v.f;
      // NaN compares false with both bounds and would slip through without the isfinite test.
      if (!std::isfinite(d) || d < 0 || d > 3'600'000.0) return fail(p, "must be between 0 and 3600000");
      return {};
    }
    // The text of a kind needs no test here, since the caller has already matched it against
    // kKinds to find this table.
    case Rule::Text:
    case Rule::Kind:
      if (!v.is_string()) return fail(p, "must be text");
      return {};
    case Rule::List:
      if (!v.is_string()) return fail(p, "must be text");
      for (std::string_view e : f.list)
        if (v.s == e) return {};
      return fail(p, "not one of the allowed values");
    case Rule::Name:
      if (!v.is_string()) return fail(p, "must be text");
      if (!usage_name_is_safe(v.s)) return fail(p, "not a built-in command name");
      return {};
    case Rule::Symbol:
      if (!v.is_string()) return fail(p, "must be text");
      if (!usage_symbol_is_safe(v.s)) return fail(p, "not a symbol name");
      return {};
  }
  return {};
}

// The four characters JSON counts as whitespace; isspace would also accept form feed and vertical
// tab.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// Judges the shape alone, without looking the name up in a list of commands. "chart.zoom-2"
// passes, while "cmd123456" fails on its six digits in a row.
bool usage_name_is_safe(std::string_view id) {
  if (id.empty() || id.size() > 48 || !(id[0] >= 'a' && id[0] <= 'z')) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_')) return false;
  return runs_are_safe(id, 5);
}

// Unlike a command name, a symbol may start with a digit and use capitals, and up to seven digits
// may stand together: "ABC-1234567" passes, "ABC-12345678" does not.
bool usage_symbol_is_safe(std::string_view s) {
  if (s.empty() || s.size() > 24 || !(is_alpha(s[0]) || is_digit(s[0]))) return false;
  for (char c : s)
    if (!(is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_')) return false;
  return runs_are_safe(s, 7);
}

// Accepts three dotted numbers of one to six digits each, with an optional suffix after the first
// "-" or "+". "1.2.3-rc.1" passes; "1.2" has too few parts, and "1.2.3-rc-1" fails because the
// suffix may not hold a second hyphen.
bool usage_version_is_valid(std::string_view v) {
  if (v.empty() || v.size() > 32) return false;
  const size_t sep = v.find_first_of("-+");
  const std::string_view core = v.substr(0, sep);
  if (sep != std::string_view::npos) {
    const std::string_view suffix = v.substr(sep + 1);
    if (suffix.empty()) return false;
    for (char c : suffix)
      if (!(is_alpha(c) || is_digit(c) || c == '.')) return false;
  }
  uint32_t parts = 0;
  size_t from = 0;
  while (true) {
    const size_t dot = core.find('.', from);
    const std::string_view part =
        core.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    // An empty part catches leading, trailing and doubled dots, as in "1..3".
    if (part.empty() || part.size() > 6) return false;
    for (char c : part)
      if (!is_digit(c)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return parts == 3;
}

std::expected<UsageCheckOk, UsageCheckError> usage_batch_check(std::string_view text) {
  // Tested before parsing, so oversized input costs no parsing work.
  if (text.size() > kUsageBatchMaxBytes) return fail("$", "batch is too large");
  size_t pos = 0;
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  auto parsed = core::json_parse_value(text, pos, 0);
  if (!parsed) return fail("$", core::json_error_text(parsed.error()));
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  // The text must be a single JSON value with nothing but blanks around it.
  if (pos < text.size()) return fail("$", core::json_error_text({"trailing characters", pos}));
  UsageCheckOk ok;
  ok.doc = std::move(*parsed);
  // Refers to the document inside ok, because parsed has been moved from.
  const JsonValue& doc = ok.doc;
  // The limit also applies to the document as written back out, whose size can differ from that of
  // the input.
  if (core::json_to_string(doc).size() > kUsageBatchMaxBytes) return fail("$", "batch is too large");
  // Must precede the lookups below, which dereference the result of member directly.
  if (auto r = member_set(doc, "$", kRoot); !r) return Err(r.error());

  const JsonValue& schema = *member(doc, "schema");
  if (auto r = read_field(schema, "$.schema", kRoot[0]); !r) return Err(r.error());
  // read_field has already established that this is an integer, so reading i is valid. A 2 ends
  // here, a 1001 at the range test above.
  if (schema.i != 1) return fail("$.schema", "unknown schema version");
  const JsonValue& batch_id = *member(doc, "batch_id");
  if (!batch_id.is_string()) return fail("$.batch_id", "must be text");
  if (!is_lower_hex(batch_id.s, 16)) return fail("$.batch_id", "must be 16 hex digits");
  const JsonValue& install = *member(doc, "install_id");
  if (!install.is_string()) return fail("$.install_id", "must be text");
  if (!is_lower_hex(install.s, 32)) return fail("$.install_id", "must be 32 hex digits");
  const JsonValue& version = *member(doc, "app_version");
  if (!version.is_string()) return fail("$.app_version", "must be text");
  if (!usage_version_is_valid(version.s)) return fail("$.app_version", "not a version number");
  // Positions of os, arch and created_hour in kRoot.
  for (size_t k : {size_t(4), size_t(5), size_t(6)})
    if (auto r = read_field(*member(doc, kRoot[k].name), "$." + std::string(kRoot[k].name), kRoot[k]); !r)
      return Err(r.error());
  const JsonValue& events = *member(doc, "events");
  if (!events.is_array()) return fail("$.events", "must be a list");

  uint32_t counts[std::size(kKinds)] = {};
  for (size_t i = 0; i < events.arr.size(); ++i) {
    const JsonValue& ev = events.arr[i];
    const std::string p = "$.events[" + std::to_string(i) + "]";
    // The kind is needed to choose a table, so it is read before member_set has run and may still
    // be absent. An event that is not an object is reported the same way, and a doubled "kind" is
    // caught by member_set below.
    const JsonValue* kind = ev.is_object() ? member(ev, "kind") : nullptr;
    if (!kind || !kind->is_string()) return fail(p + ".kind", "must be text");
    size_t k = 0;
    while (k < std::size(kKinds) && kKinds[k].name != kind->s) ++k;
    if (k == std::size(kKinds)) return fail(p + ".kind", "unknown event kind");
    if (auto r = member_set(ev, p, kKinds[k].fields); !r) return Err(r.error());
    for (const Field& f : kKinds[k].fields)
      if (auto r = read_field(*member(ev, f.name), p + "." + std::string(f.name), f); !r) return Err(r.error());
    ++counts[k];
  }
  // Limits are compared after all events have been read, so a malformed event is reported ahead of
  // an excess: a ninth session event fails only here.
  for (size_t k = 0; k < std::size(kKinds); ++k)
    if (counts[k] > kKinds[k].limit) return fail("$.events", "too many " + std::string(kKinds[k].name) + " events");
  // Copied while the document is still in place. An empty event list is accepted and gives a count
  // of 0.
  ok.install_id = install.s;
  ok.events = uint32_t(events.arr.size());
  return ok;
}

}  // namespace qx::analytics
