/*
 * Moves script compiles off the application's thread and decides when the editor's text is worth
 * sending. Each frame editor_compile_request may yield a text for ScriptCompileWorker::send; the
 * worker thread compiles it and queues a reply, which editor_take_reply matches against the
 * current text. EditorCompileState has no lock and the worker does not touch it: the two threads
 * share the two channels instead.
 */
#include "app/strategies/compile_worker.hpp"

#include <algorithm>
#include <system_error>

#include "core/helpers.hpp"
#include "platform/thread.hpp"
#include "script/compile/compile.hpp"

namespace qx::app {

void script_compile_thread_main(Channel<std::string>& requests, Channel<CompileReply>& replies) {
  for (;;) {
    std::optional<std::string> text = requests.receive();
    if (!text) break;
    // Only the newest text queued now is compiled; older ones are never answered.
    while (std::optional<std::string> newer = requests.try_receive()) text = std::move(newer);
    script::CompiledScript c = script::script_compile(*text, script::CompileOptions{});
    CompileReply reply;
    reply.source = std::move(*text);
    const bool errors = script::has_errors(c.diagnostics);
    reply.diagnostics = std::move(c.diagnostics);
    if (!errors) reply.module = std::move(c.module);
    reply.semantic_hash = c.semantic_hash;
    if (!replies.send(std::move(reply))) break;
  }
  // Closing both ends makes later sends of texts fail and lets a reader of the replies see their
  // end.
  requests.close_receiver();
  replies.close_senders();
}

ScriptCompileWorker::ScriptCompileWorker()
    : requests_(std::make_shared<Channel<std::string>>()), replies_(std::make_shared<Channel<CompileReply>>()) {
  try {
    thread_ = std::thread([req = requests_, rep = replies_] {
      platform::set_current_thread_name("qx-script-compile");
      script_compile_thread_main(*req, *rep);
    });
  } catch (const std::system_error&) {
    // Without the worker every request fails to send and no reply comes.
    requests_->close_receiver();
    replies_->close_senders();
  }
}

ScriptCompileWorker::~ScriptCompileWorker() {
  // Replies close first, so the worker's next send fails and ends its loop even with texts still
  // queued; closing the requests wakes a worker that is waiting. The join must come after both.
  replies_->close_receiver();
  requests_->close_senders();
  if (thread_.joinable()) thread_.join();
}

void editor_text_edited(EditorCompileState& s, int64_t now_ns) {
  s.edited = true;
  s.edit_ns = now_ns;
}

void editor_compile_now(EditorCompileState& s, std::string_view text, int64_t now_ns) {
  if (s.compiling || (s.last_sent && *s.last_sent == text)) return;
  s.edited = true;
  // Backdated so the next request passes at once: at 1,000,000,000 the edit is set to 700,000,000,
  // and a gap of exactly 300,000,000 is not below the pause.
  s.edit_ns = now_ns - kCompilePauseNs;
}

std::optional<std::string> editor_compile_request(EditorCompileState& s, std::string_view text, int64_t now_ns) {
  if (!s.edited || !s.edit_ns || now_ns - *s.edit_ns < kCompilePauseNs) return std::nullopt;
  // The edited flag stays true after a send, so this comparison is what stops the same text going
  // out every frame.
  if (s.last_sent && *s.last_sent == text) return std::nullopt;
  s.last_sent = std::string(text);
  s.compiling = true;
  return std::string(text);
}

bool editor_compile_due(const EditorCompileState& s, std::string_view text) {
  return s.edited && s.edit_ns && !(s.last_sent && *s.last_sent == text);
}

bool editor_take_reply(EditorCompileState& s, std::string_view text, CompileReply reply) {
  if (reply.source.size() != text.size() || reply.source != text) return false;
  s.compiling = false;
  s.diagnostics = std::move(reply.diagnostics);
  if (!reply.module) {
    // The count of errors, so a user fixing several problems sees them go down.
    size_t errors = 0;
    for (const script::Diagnostic& d : s.diagnostics) errors += d.severity == script::Severity::Error;
    // A missing module with no error among the diagnostics still reads as "1 problem".
    errors = std::max<size_t>(errors, 1);
    s.status = "not updated: " + core::count_text(errors, "problem");
    return true;
  }
  s.status.clear();
  s.module = std::move(reply.module);
  s.compiled_hash = reply.semantic_hash;
  return true;
}

}  // namespace qx::app
