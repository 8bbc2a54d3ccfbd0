#pragma once
// The strategies area: the strategy files a trader keeps in the Strategies folder (.vantle scripts,
// .py files listed), loaded as they change, and the script editor's compiles; for a developer, the
// threads "qx-strategies" and "qx-script-compile", the queue between threads and the tester's walk
// of the recordings folder. Owns the library qx_app_strategies and the state StrategiesWatcher,
// StrategyEntry, ScriptCompileWorker, Channel and RecordingsScan; no window of its own. Uses: runs.
//
// Strategy files: a Vantle source (.vantle) or a Python file (.py, listed, never
// read) in the Strategies folder, and what loading one gives: its status, its
// problems and, when it is a strategy, its compiled module.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qx::wasm {
struct ScriptModule;
}
namespace qx::script {
struct Diagnostic;
}

namespace qx::app {

// Largest strategy file read.
inline constexpr uint64_t kMaxStrategyFileBytes = 1048576;

// One compiler error as the strategy list shows it.
struct StrategyProblem {
  std::string text;
  std::vector<std::string> fix_labels;
  uint32_t line = 1;    // from 1
  uint32_t column = 1;  // from 1
  friend bool operator==(const StrategyProblem&, const StrategyProblem&) = default;
};

// Where loading a file ended.
enum class StrategyFileState : uint8_t { Pending, Ready, Problems, NotAStrategy, Python, Refused };

struct StrategyFileStatus {
  StrategyFileState state = StrategyFileState::Pending;
  uint64_t count = 0;   // Ready: inputs of the manifest; Problems: number of problems
  std::string refused;  // Refused: why
};

// One strategy file as the watcher knows it. Copies share the module, its bytes
// and the source; everything else is copied.
struct StrategyEntry {
  std::string path;
  std::string file_name;     // "?" when not Unicode
  std::string folder;        // subfolder of the Strategies folder, empty at the top
  std::string display_name;  // stem, then the header's name, then the compiler's
  std::vector<StrategyProblem> problems;
  StrategyFileStatus status;
  std::optional<core::JsonValue> manifest;
  std::shared_ptr<const std::vector<uint8_t>> module_bytes;
  std::shared_ptr<const wasm::ScriptModule> module;
  std::shared_ptr<const std::string> source;
  uint64_t source_hash = 0;
  uint64_t semantic_hash = 0;  // what the script does, its comments and layout aside
  uint64_t size = 0;
  int64_t modified_ns = 0;
  uint64_t serial = 0;
  int64_t queued_ns = 0;
  int64_t done_ns = 0;
};

// The last path component, or "?" when there is none or it is not UTF-8.
std::string strategy_file_name(std::string_view path);
// The file name without its last extension ("?" as above).
std::string strategy_file_stem(std::string_view path);
// The text after the last "."; none for a name whose only "." is its first character.
std::optional<std::string_view> file_extension(std::string_view file_name);

// Loads a queued entry: reads, checks, compiles and loads the module. Never fails;
// every outcome is the entry's status.
StrategyEntry load_strategy_file(const StrategyEntry& queued);

// The file's bytes, at most 1 MiB, or why not ("could not read it: …", "this file
// is over 1 MiB; …"). Never blocks on a FIFO or a device.
struct StrategyFileRead {
  std::optional<std::string> bytes;
  std::string error;
};
StrategyFileRead read_strategy_file_limited(const std::string& path);

// Strategy files opened so far by this process (the watcher opens only new and
// changed files).
uint64_t strategy_files_opened();

// The compiler's errors as problems; warnings and hints left out.
std::vector<StrategyProblem> problems_from_diagnostics(const std::vector<script::Diagnostic>& diagnostics);

// The quoted name of a first significant line `strategy "Name" …`, if any.
std::optional<std::string> strategy_name_from_first_line(std::string_view source);

// Whether the first significant line starts a strategy ("strategy " or `strategy"`).
bool looks_like_strategy_source(std::string_view source);

}  // namespace qx::app
