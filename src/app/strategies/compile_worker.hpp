#pragma once
// The script editor's compiles run on thread "qx-script-compile": editor texts go
// in, one reply per compile comes back. Only the newest queued text is compiled;
// the editor sends a text after a 300 ms pause in typing, when it changed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/strategies/channel.hpp"
#include "script/diag/diag.hpp"

namespace qx::app {

// Pause in typing before a text is compiled.
inline constexpr int64_t kCompilePauseNs = 300'000'000;

// One compile's answer. `module` is present only when no diagnostic is an error.
struct CompileReply {
  std::string source;  // the text compiled, handed back unchanged
  std::vector<script::Diagnostic> diagnostics;
  std::optional<std::vector<uint8_t>> module;
  uint64_t semantic_hash = 0;
};

// The worker's body: compiles the newest queued text, answers, until either
// channel end is gone.
void script_compile_thread_main(Channel<std::string>& requests, Channel<CompileReply>& replies);

// The application's end of the worker: sends texts, takes replies without waiting.
class ScriptCompileWorker {
 public:
  ScriptCompileWorker();
  // Closes both channels; a compile in progress finishes and its reply is dropped.
  ~ScriptCompileWorker();
  ScriptCompileWorker(const ScriptCompileWorker&) = delete;
  ScriptCompileWorker& operator=(const ScriptCompileWorker&) = delete;

  bool send(std::string text) { return requests_->send(std::move(text)); }
  std::optional<CompileReply> try_take() { return replies_->try_receive(); }

 private:
  std::shared_ptr<Channel<std::string>> requests_;
  std::shared_ptr<Channel<CompileReply>> replies_;
  std::thread thread_;
};

// The editor's side: when to send, and what a reply changes.
struct EditorCompileState {
  bool edited = false;
  std::optional<int64_t> edit_ns;
  std::optional<std::string> last_sent;
  bool compiling = false;
  std::vector<script::Diagnostic> diagnostics;
  std::optional<std::vector<uint8_t>> module;
  uint64_t compiled_hash = 0;
  std::string status;
};

// Every edit of the text.
void editor_text_edited(EditorCompileState& s, int64_t now_ns);
// A compile asked for now, without the pause an edit waits for: the text no edit has
// touched yet (the editor's first text) is sent at the next request. Nothing changes
// while the text is compiling or was sent already.
void editor_compile_now(EditorCompileState& s, std::string_view text, int64_t now_ns);

// Once per frame: the text to send when the pause has passed and it differs from
// the last one sent.
std::optional<std::string> editor_compile_request(EditorCompileState& s, std::string_view text, int64_t now_ns);

// Whether an edit still waits for its pause: a text that differs from the last one sent
// will be sent. The application is not settled for a script while one does.
bool editor_compile_due(const EditorCompileState& s, std::string_view text);

// A reply: false when it is stale (its source is not the editor's text); else the
// diagnostics are taken and, without a module, the status reads "not updated: N
// problems" (N errors; "1 problem" for one) and the previous module stays.
bool editor_take_reply(EditorCompileState& s, std::string_view text, CompileReply reply);

}  // namespace qx::app
