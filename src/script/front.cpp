#include "script/front.hpp"

#include "script/parse/parser.hpp"
#include "script/sema/checker.hpp"

namespace qx::script {

FrontResult front_check(std::string_view text) {
  FrontResult r;
  DiagSink sink;
  r.tokens = tokenize(text, sink);
  // A text over the size limit has been reported; nothing of it is parsed.
  if (text.size() <= kMaxScriptBytes) {
    r.tree = parse_script(text, r.tokens, sink);
    r.checked = check_script(text, r.tree, sink);
  }
  r.errors = sink.errors;
  r.diagnostics = finish_diagnostics(std::move(sink), text);
  return r;
}

}  // namespace qx::script
