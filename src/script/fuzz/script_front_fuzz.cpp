// Fuzz target over the whole front end and the compile entry: any text must
// come back as a tree, a bounded list of diagnostics and a module only when it
// has no errors, without a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "script/compile/compile.hpp"
#include "script/front.hpp"
#include "script/sema/typing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // One pass of the front end serves both halves: the compile hands back what
  // front_check gives for the same text.
  qx::script::FrontResult r;
  qx::script::CompiledScript c = qx::script::script_compile(text, qx::script::CompileOptions{}, r);
  if (r.diagnostics.size() > qx::script::kMaxDiagnostics + 1) std::abort();
  for (const auto& d : r.diagnostics)
    if (d.start > d.end || d.end > size || d.line == 0 || d.column == 0) std::abort();
  for (size_t i = 0; i < r.tree.exprs.size(); i++) {
    const auto& e = r.tree.exprs[i];
    if (e.span.start > e.span.end || e.span.end > size) std::abort();
    for (auto c : e.list)
      if (c >= i) std::abort();
  }
  // The checker types every expression of a parsed script, in 2 to 6 passes.
  const auto& cs = r.checked;
  if (size <= qx::script::kMaxScriptBytes) {
    if (cs.passes < 2 || cs.passes > qx::script::kMaxPasses) std::abort();
    if (cs.body_infos.empty() || cs.body_infos[0].info.size() != r.tree.exprs.size()) std::abort();
    for (const auto& x : cs.body_infos[0].info)
      if (static_cast<unsigned>(x.kind) > 11 || x.level > 2 || static_cast<unsigned>(x.unit) > 11) std::abort();
    for (const auto& v : cs.vars)
      if (v.kind == qx::script::ValueKind::Na || v.unit == qx::script::Unit::Unknown) std::abort();
    // Order records name tags of the script's own list; plans name records that exist.
    for (const auto& o : cs.order_calls)
      if (o.tag > cs.tags.size() || o.action < 1 || o.action > 9) std::abort();
    for (const auto& [key, plan] : cs.plans)
      if (plan.kind == qx::script::CallPlan::Kind::OrderCall && plan.index >= cs.order_calls.size()) std::abort();
  }
  // The whole compile: a module only without errors, never more than the diagnostics' limit.
  if (c.diagnostics.size() > qx::script::kMaxDiagnostics + 1) std::abort();
  // The closing "more problems" note is an error that counts nothing: 201
  // warnings still give a module.
  std::vector<qx::script::Diagnostic> own = c.diagnostics;
  if (!own.empty() && own.back().message.ends_with("not shown; fix the ones above first"))
    own.pop_back();
  if (c.module.has_value() == qx::script::has_errors(own)) std::abort();
  if (c.module && (c.module->size() > qx::script::kMaxModuleBytes || !c.name)) std::abort();
  // As after any compile, the checker keeps the record's storage for the next one.
  qx::script::checker_keep_for_reuse(std::move(r.checked));
  return 0;
}
