// The one entry into the script compiler: script text in, the finished
// diagnostics and (when the script has no errors) its WebAssembly module with
// the manifest out. A compile never fails as a call; every problem, internal
// faults included, comes back as a diagnostic, and the caller decides by the
// diagnostics and by whether a module is present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "script/diag/diag.hpp"

namespace qx::script {

struct FrontResult;  // script/front.hpp

struct CompileOptions {
  uint8_t expected_kind = 2;       // 0 indicator, 1 strategy, 2 either
  bool require_indicator = false;  // only a plain indicator is accepted
  bool lower_option = false;       // handed unchanged to the lowering (debug members in the manifest)
};

// Everything one compile produced. Durations are microseconds, saturating.
struct CompiledScript {
  std::vector<Diagnostic> diagnostics;  // finished: sorted, de-duplicated, with lines and columns
  std::optional<std::vector<uint8_t>> module;
  std::optional<std::string> name;  // the script's name; present exactly when `module` is
  core::JsonValue manifest;         // the final manifest; meaningful only with `module`
  uint64_t source_hash = 0;         // meaningful only with `module`
  uint8_t kind = 0;                 // 0 indicator, 1 strategy; meaningful only with `module`
  uint32_t lex_us = 0;
  uint32_t parse_us = 0;
  uint32_t check_us = 0;
  uint32_t lower_us = 0;  // 0 when the compile stopped before writing the module
  uint32_t emit_us = 0;   // 0 when the compile stopped before writing the module
  uint32_t total_us = 0;
  uint64_t semantic_hash = 0;  // 0 without a module
};

// Modules above this size are not kept.
inline constexpr size_t kMaxModuleBytes = 1024 * 1024;
// The E015 text for a module of `bytes` bytes, or none when it is kept.
std::optional<std::string> module_size_refusal(size_t bytes);

// Compiles one script on the calling thread; safe to call on several threads at once.
CompiledScript script_compile(std::string_view source, const CompileOptions& options);
// The same compile, also handing back what front_check gives for the text (its
// tokens, tree, checked record and the front end's own finished diagnostics),
// from the compile's one pass over the text instead of a second one.
CompiledScript script_compile(std::string_view source, const CompileOptions& options, FrontResult& front);

// Whether a finished diagnostic list holds an error.
bool has_errors(const std::vector<Diagnostic>& diagnostics);

}  // namespace qx::script
