// The script manifest: one JSON object, stored as the payload of the module's
// `qx.meta` custom section, that tells the host what a compiled script is and
// what it needs. This header and manifest.cpp are the one definition of the
// format; every reader (the host's loader, the strategy runtime) follows it.
//
// Format (compact JSON, members in exactly this order):
//   "vantle": 1, "edition": 1, "compiler": "0.1.0", "min_host_minor": 1 or 2,
//   "source_hash", "semantic_hash" (16 lowercase hex digits; final form only),
//   "kind", "name", "update", "pane", "lookback", "history", "needs",
//   "inputs", "plots", "levels", "shades", "marks", "alerts", "zones", "rays",
//   "ladders", "logs", "handlers", "timers", "features", "price_queries",
//   "seqs", "tags", "keep", "strategy" (strategies only), "settings",
//   "layout", "memory", then "debug": true and "watches" for debug compiles.
// A number is a JSON integer when it is whole and below 9e15 in magnitude,
// else a float (NaN is written as null). An operand is {"const": v} or
// {"input": i}. Every "line" member, at any depth, is removed from the form
// that enters the semantic hash.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "script/sema/checker.hpp"

namespace qx::script::lower {

// What the module lowering decided about the script's memory.
// The script's state lies after the static data: A (bar state, rolled back),
// its committed copy, B (event state), C (saved bar values), D (rings).
struct MemoryPlan {
  uint32_t heap = 0;  // start of the static data
  uint32_t a_start = 0, a_copy = 0, b_start = 0, c_start = 0, d_start = 0;
  uint32_t end = 0;          // first byte after the script's state
  uint32_t pages = 0;        // 64 KiB pages of the memory
  uint32_t w_bytes = 0;      // size of A
  uint32_t event_bytes = 0;  // size of B
  uint32_t saved_bytes = 0;  // size of C
  uint32_t ring_bytes = 0;   // size of D
  uint32_t data_bytes = 0;   // size of the static data
};

struct ManifestHashes {
  uint64_t source = 0;
  uint64_t semantic = 0;
};

// The seed of the semantic hash; fixed for every script and every build.
inline constexpr uint64_t kSemanticHashSeed = 22295;
inline constexpr std::string_view kCompilerVersion = "0.1.0";

// A variable shown in debug builds: its number and 0 per-bar, 1 keep, 2 event keep.
struct WatchEntry {
  uint32_t var = 0;
  uint8_t code = 0;
};

// The manifest without the debug members; the hashes are written when given.
core::JsonValue manifest_build(const CheckedScript& checked, const MemoryPlan& plan,
                               std::optional<ManifestHashes> hashes);
// The form stored in the module: debug members appended when asked, and every
// "line" removed when the hashes are absent (the form that is hashed).
core::JsonValue manifest_for_module(const CheckedScript& checked, const MemoryPlan& plan,
                                    std::optional<ManifestHashes> hashes, bool debug);
// Removes every object member named exactly "line", at every depth.
void manifest_strip_lines(core::JsonValue& value);

std::vector<WatchEntry> watch_list(const std::vector<ScriptVar>& vars);
// The keep scope of a kept variable: 0 bar (rolled back with the bar state),
// 1 event (one declared in a block, or one that event or every blocks change:
// their changes must outlast the next bar call).
uint8_t keep_scope(const ScriptVar& v);
// Names of the keep variables of that scope (0 bar, 1 event), in keep-list order.
std::vector<std::string> keep_names(const CheckedScript& checked, uint8_t scope);
// A `with` option of the first line: a number, {"input": i} or a text; none when absent.
std::optional<core::JsonValue> header_option_value(const std::vector<ScriptOption>& options, std::string_view name);

// The number rule of the manifest.
core::JsonValue manifest_number(double v);

// XXH64 (seed 0) of the source text followed by the compiler version.
uint64_t manifest_source_hash(std::string_view source);
// One data segment as it enters the semantic hash.
struct HashedSegment {
  uint32_t offset = 0;
  std::span<const uint8_t> bytes;
};
// XXH64 with the semantic seed of: the code-section payload in hashing form,
// each data segment (offset as u32 little-endian, then its bytes), then the
// compact text of the line-free manifest.
uint64_t manifest_semantic_hash(std::span<const uint8_t> code_payload, std::span<const HashedSegment> segments,
                                const core::JsonValue& line_free_manifest);

// 16 lowercase hexadecimal digits, zero-padded.
std::string hash_hex(uint64_t h);

}  // namespace qx::script::lower
