#pragma once
// The closed schema of a usage batch and its check. Every batch is checked when it is
// cut and again before it is sent; nothing outside the schema gets through: no extra
// member, no value outside its list or range, and no free text but command names and
// symbols of a narrow shape.
//
// Root members (each once, any order): schema (integer, must be 1), batch_id (16
// lower-case hex digits), install_id (32), app_version (version rule), os ("windows",
// "macos", "linux", "other"), arch ("x86_64", "aarch64", "other"), created_hour (0 to
// 10000000) and events (a list). Events by kind, with their limits per batch:
//   session  count 1..100000                                               8
//   feature  id (command-name rule), count 1..100000000                    400
//   view     venue (venue list), symbol (symbol rule), units 1..100000000 400
//   perf     frames, lag_samples 0..2^63-1; five "_ms_" numbers 0..3600000;
//            gpu_backend ("dx12", "vulkan", "metal", "other", "none"); refresh_hz 0..1000   48
//   crash    type ("panic", "gpu_lost"), count 1..100000                   8
// A failure names the place ("$", "$.os", "$.events[3].venue") and the problem.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qx::analytics {

inline constexpr size_t kUsageBatchMaxBytes = 131'072;

struct UsageCheckError {
  std::string path;
  std::string message;
  // "path: message".
  std::string text() const { return path + ": " + message; }
};

struct UsageCheckOk {
  core::JsonValue doc;
  std::string install_id;
  uint32_t events = 0;
};

std::expected<UsageCheckOk, UsageCheckError> usage_batch_check(std::string_view text);

// Command ids that may be counted: a-z first, then a-z 0-9 - . _, at most 48 bytes.
bool usage_name_is_safe(std::string_view id);
// Symbols that may be counted: a letter or digit first, letters, digits - . / : _.
bool usage_symbol_is_safe(std::string_view symbol);
// Three dot-separated parts of 1 to 6 digits, then optionally - or + and a suffix.
bool usage_version_is_valid(std::string_view version);

// The venue names a view event may carry, in their order.
inline constexpr std::string_view kUsageVenues[] = {"binanceus", "coinbase", "kraken", "krakenfut", "bitstamp",
                                                    "gemini",    "synth",    "replay", "paper",     "other"};

}  // namespace qx::analytics
