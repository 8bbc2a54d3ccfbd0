/*
 * Checks the compile thread and the editor's side of it. The first test runs the thread function
 * on channels filled beforehand, the second follows texts from an edit through the worker to a
 * taken or dropped reply, and the last checks the failure status on replies made by hand. The
 * editor functions are given the time as an argument, so the pause is tested without sleeping;
 * only the real worker is polled.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/strategies/compile_worker.hpp"

namespace qx::app {
namespace {

constexpr const char* kWarnings = "strategy \"W\" with size = 1\n#fade\nplot(high)\n";
// The text above gives a module along with its warnings, this one at least two errors and no
// module.
constexpr const char* kError = "strategy \"E\" with size = 1\n#fade\n#fade\nplot(\n";

TEST(CompileWorker, OnlyTheNewestQueuedTextIsAnswered) {
  Channel<std::string> requests;
  Channel<CompileReply> replies;
  requests.send("indicator \"one\"\nplot(close)\n");
  requests.send("indicator \"two\"\nplot(close)\n");
  requests.send(kWarnings);
  // All three texts are queued and the sending end is closed before the worker runs on this
  // thread, so it finds them together and the call can return.
  requests.close_senders();
  script_compile_thread_main(requests, replies);
  const auto r = replies.try_receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, kWarnings);
  EXPECT_TRUE(r->module);  // warnings keep the module
  EXPECT_FALSE(r->diagnostics.empty());
  EXPECT_NE(r->semantic_hash, 0u);
  EXPECT_FALSE(replies.try_receive());
  EXPECT_FALSE(requests.send("late"));  // the worker's end is closed
}

TEST(CompileWorker, ThreadAnswersAndTheEditorTakesReplies) {
  ScriptCompileWorker worker;
  EditorCompileState ed;
  const int64_t t0 = 1'000'000'000;
  EXPECT_FALSE(editor_compile_due(ed, kWarnings));  // nothing typed yet
  editor_text_edited(ed, t0);
  // One nanosecond short of 300 ms after the edit; the request at exactly 300 ms goes out.
  EXPECT_FALSE(editor_compile_request(ed, kWarnings, t0 + 299'999'999));  // the pause has not passed
  EXPECT_TRUE(editor_compile_due(ed, kWarnings)) << "an edit waiting for its pause is still to be sent";
  auto text = editor_compile_request(ed, kWarnings, t0 + 300'000'000);
  ASSERT_TRUE(text);
  EXPECT_TRUE(ed.compiling);
  EXPECT_FALSE(editor_compile_due(ed, kWarnings));
  EXPECT_TRUE(editor_compile_due(ed, std::string(kWarnings) + "x")) << "typed on since the send";
  EXPECT_FALSE(editor_compile_request(ed, kWarnings, t0 + 900'000'000));  // the same text is not sent again
  ASSERT_TRUE(worker.send(*text));
  std::optional<CompileReply> reply;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(reply = worker.try_take()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(reply);
  // Typed on meanwhile: the reply is stale and dropped.
  CompileReply copy = *reply;
  // Taking a reply uses it up, so a copy is offered against the changed text and the original is
  // kept for the matching one.
  EXPECT_FALSE(editor_take_reply(ed, std::string(kWarnings) + "x", std::move(copy)));
  EXPECT_TRUE(ed.compiling);
  EXPECT_TRUE(editor_take_reply(ed, kWarnings, std::move(*reply)));
  EXPECT_FALSE(ed.compiling);
  ASSERT_TRUE(ed.module);
  const auto module = ed.module;

  // Errors: no module, the status counts them, the old module stays.
  editor_text_edited(ed, t0 + 2'000'000'000);
  text = editor_compile_request(ed, kError, t0 + 2'400'000'000);
  ASSERT_TRUE(text);
  ASSERT_TRUE(worker.send(*text));
  while (!(reply = worker.try_take()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->module);
  EXPECT_GE(reply->diagnostics.size(), 2u);
  // Counted from the reply, so the expected status does not rest on how many errors the compiler
  // finds; two or more are needed for the plural "problems".
  size_t errors = 0;
  for (const auto& d : reply->diagnostics) errors += d.severity == script::Severity::Error;
  ASSERT_GE(errors, 2u);
  EXPECT_TRUE(editor_take_reply(ed, kError, std::move(*reply)));
  EXPECT_EQ(ed.status, "not updated: " + std::to_string(errors) + " problems");
  EXPECT_EQ(ed.module, module);
}

// A failed compile says how many errors it found; warnings are not counted.
TEST(EditorCompile, FailedCompileCountsItsErrors) {
  struct Case {
    std::vector<script::Severity> kinds;
    const char* status;
  };
  const Case cases[] = {
      {{script::Severity::Error}, "not updated: 1 problem"},
      {{script::Severity::Error, script::Severity::Error, script::Severity::Warning, script::Severity::Error},
       "not updated: 3 problems"},
      {{}, "not updated: 1 problem"},  // no diagnostic at all still failed once
  };
  for (const Case& c : cases) {
    EditorCompileState ed;
    CompileReply reply;
    // The reply must carry the same text it is taken against, or it would be dropped as stale.
    reply.source = "x";
    for (script::Severity k : c.kinds) {
      script::Diagnostic d;
      d.severity = k;
      reply.diagnostics.push_back(d);
    }
    EXPECT_TRUE(editor_take_reply(ed, "x", std::move(reply)));
    EXPECT_EQ(ed.status, c.status);
  }
}

}  // namespace
}  // namespace qx::app
