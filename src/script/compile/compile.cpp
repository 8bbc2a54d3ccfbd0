/*
 * Turns script text into a finished module in one pass: tokens, syntax tree, checks, lowering,
 * bytes. The steps share one diagnostic sink, and lowering starts only while it holds no errors,
 * so a refused script returns diagnostics and no module. The manifest and hashes in the result are
 * read back from the written bytes. A caller can also receive the front end's tokens, tree and
 * checked script, with diagnostics that leave out whatever later steps reported.
 */
#include "script/compile/compile.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "script/emit/function_writer.hpp"
#include "script/front.hpp"
#include "script/lex/token.hpp"
#include "script/lower/module.hpp"
#include "script/parse/parser.hpp"
#include "script/sema/checker.hpp"

namespace qx::script {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped to what 32 bits hold, about 71 minutes, instead of wrapping round.
uint32_t micros_since(Clock::time_point from) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - from).count();
  if (us < 0) return 0;
  return uint64_t(us) > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : uint32_t(us);
}

// The payload of the custom section `name` of a module the writer produced, or empty.
std::string_view custom_section(const std::vector<uint8_t>& m, std::string_view name) {
  // Reads a LEB128 number: seven bits per byte, lowest first, with the top bit set while more
  // follow. The bytes 0x80 0x02 give 0 + (2 << 7) = 256. Fails when the bytes run out or after ten
  // of them without an end.
  auto uleb = [&](size_t& at, uint64_t& v) {
    v = 0;
    for (unsigned shift = 0; at < m.size() && shift < 64; shift += 7) {
      uint8_t b = m[at++];
      v |= uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  // Skips the WebAssembly magic number and version, four bytes each. Shorter input never enters
  // the loop and gives an empty result.
  size_t at = 8;
  while (at < m.size()) {
    uint8_t id = m[at++];
    uint64_t size = 0;
    // Compares with the bytes left rather than adding first, so a huge size cannot overflow the
    // sum below.
    if (!uleb(at, size) || size > m.size() - at) return {};
    size_t end = at + size, p = at;
    uint64_t len = 0;
    if (id == 0 && uleb(p, len) && len <= end - p &&
        std::string_view(reinterpret_cast<const char*>(m.data() + p), len) == name)
      return std::string_view(reinterpret_cast<const char*>(m.data() + p + len), end - p - len);
    at = end;
  }
  return {};
}

// Reads lower-case hex, so "1f" gives 1 * 16 + 15 = 31. A missing key, a value that is not a
// string or any other character gives 0.
uint64_t hex_hash(const core::JsonValue& manifest, std::string_view key) {
  const core::JsonValue* v = core::json_object_get(manifest, key);
  if (!v || !v->is_string()) return 0;
  uint64_t h = 0;
  for (char ch : v->s) {
    int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
    if (d < 0) return 0;
    h = (h << 4) | uint64_t(d);
  }
  return h;
}

// The first fault of the lowered functions, checked before any byte is written.
std::optional<std::string> first_function_fault(const IrModule& m) {
  for (const IrFunction& f : m.functions) {
    if (f.encoded) continue;  // supplied as ready-made bytes
    // The size test must come first: std::equal reads as many locals as there are parameters.
    bool starts = f.locals.size() >= f.params.size() && std::equal(f.params.begin(), f.params.end(), f.locals.begin());
    if (!starts) return f.name + ": locals must start with the parameters";
    if (auto ok = validate_function(m, f); !ok) return ok.error();
  }
  return std::nullopt;
}

}  // namespace

bool has_errors(const std::vector<Diagnostic>& diagnostics) {
  return std::any_of(diagnostics.begin(), diagnostics.end(),
                     [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

std::optional<std::string> module_size_refusal(size_t bytes) {
  // The limit itself is allowed. The size in the message is rounded down, so 1,600,000 bytes reads
  // as 1562 KiB.
  if (bytes <= kMaxModuleBytes) return std::nullopt;
  return "the compiled script is " + std::to_string(bytes / 1024) + " KiB; the limit is 1 MiB";
}

namespace {

// front may be null, when only the compiled script is wanted.
CompiledScript compile(std::string_view source, const CompileOptions& options, FrontResult* front) {
  const Clock::time_point start = Clock::now();
  CompiledScript r;
  DiagSink sink;
  SyntaxTree tree;
  CheckedScript checked;
  TokenList tokens;
  if (source.size() > kMaxScriptBytes) {
    // The lexer reports the size; nothing of the text is parsed or checked.
    tokens = tokenize(source, sink);
  } else {
    Clock::time_point t = Clock::now();
    tokens = tokenize(source, sink);
    r.lex_us = micros_since(t);
    t = Clock::now();
    tree = parse_script(source, tokens, sink);
    r.parse_us = micros_since(t);
    t = Clock::now();
    checked = check_script(source, tree, sink);
    r.check_us = micros_since(t);
  }
  // Where the front end's reports end: later steps only append to the sink.
  const size_t front_kept = sink.kept.size();
  // Both numbers are needed: a later report may be dropped instead of kept, and then only this
  // count shows it.
  const uint32_t front_dropped = sink.dropped;
  if (front) {
    // Taken before the expectation checks below, so it counts only front end errors. The tokens
    // are moved out and must not be used after this.
    front->errors = sink.errors;
    front->tokens = std::move(tokens);
  }

  // What the caller expects of the script.
  if (options.expected_kind != 2 && tree.header &&
      uint8_t(tree.header->kind == ScriptKind::Strategy) != options.expected_kind) {
    // For expected_kind, 0 is an indicator, 1 a strategy and 2 accepts either. A script without a
    // header is not reported here.
    const bool indicator = options.expected_kind == 0;
    diag_emit(sink, Severity::Error, "E001", tree.header->span.start, tree.header->span.end,
              std::string("this is expected to be ") + (indicator ? "an indicator" : "a strategy") + " script");
  }
  if (options.require_indicator && (checked.kind == ScriptKind::Strategy || checked.places_orders))
    diag_push(sink, "E009", 0, 0, "a study is an indicator expression");

  if (sink.errors == 0) {
    Clock::time_point t = Clock::now();
    auto lowered = lower::module_lower(checked, tree, options.lower_option);
    std::optional<std::string> fault;
    if (!lowered) {
      // A refusal naming an internal fault keeps that code; any other is a limit of the compiler.
      std::string prefix = internal_failure_text("");
      // Built from internal_failure_text itself, so the test follows any change in that wording.
      prefix.pop_back();
      const bool internal = lowered.error().starts_with(prefix);
      diag_emit(sink, Severity::Error, internal ? kInternalFailureCode : "E015", 0, 0, lowered.error());
    } else if ((fault = first_function_fault(lowered->ir))) {
      diag_emit(sink, Severity::Error, kInternalFailureCode, 0, 0, internal_failure_text(*fault));
    }
    if (lowered && !fault) {
      // Includes the validation of the lowered functions.
      r.lower_us = micros_since(t);
      t = Clock::now();
      std::vector<uint8_t> bytes = lower::write_module(*lowered, checked, source, options.lower_option);
      auto manifest = core::json_parse(custom_section(bytes, "qx.meta"));
      r.emit_us = micros_since(t);
      if (auto too_large = module_size_refusal(bytes.size())) {
        diag_emit(sink, Severity::Error, "E015", 0, 0, *too_large);
      } else if (!manifest) {
        diag_emit(sink, Severity::Error, kInternalFailureCode, 0, 0,
                  internal_failure_text("the module carries no readable manifest"));
      } else {
        // The result is filled only once size and manifest have both passed. The hashes read
        // r.manifest, so it has to be moved in before them.
        r.manifest = std::move(*manifest);
        r.source_hash = hex_hash(r.manifest, "source_hash");
        r.semantic_hash = hex_hash(r.manifest, "semantic_hash");
        r.kind = uint8_t(checked.kind == ScriptKind::Strategy);
        r.name = checked.header.name.value_or(std::string());
        r.module = std::move(bytes);
      }
    }
  }
  // The front end's own list is the compile's when no later step added to it.
  const bool added = sink.kept.size() != front_kept || sink.dropped != front_dropped;
  if (front && added) {
    // Rebuilds the sink as the front end left it. This copies from sink, so it must happen before
    // sink is moved into the full list below.
    DiagSink early;
    early.kept.assign(sink.kept.begin(), sink.kept.begin() + static_cast<ptrdiff_t>(front_kept));
    early.dropped = front_dropped;
    front->diagnostics = finish_diagnostics(std::move(early), source);
  }
  r.diagnostics = finish_diagnostics(std::move(sink), source);
  if (front) {
    if (!added) front->diagnostics = r.diagnostics;
    front->tree = std::move(tree);
    // The checked script is moved away in either branch, so nothing may read it after this point.
    front->checked = std::move(checked);
  } else {
    checker_keep_for_reuse(std::move(checked));
  }
  // Covers the whole call, including finishing the diagnostics, so it can exceed the sum of the
  // step times.
  r.total_us = micros_since(start);
  return r;
}

}  // namespace

CompiledScript script_compile(std::string_view source, const CompileOptions& options) {
  return compile(source, options, nullptr);
}

CompiledScript script_compile(std::string_view source, const CompileOptions& options, FrontResult& front) {
  return compile(source, options, &front);
}

}  // namespace qx::script
