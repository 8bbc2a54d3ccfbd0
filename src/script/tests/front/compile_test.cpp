// The compiler entry end to end: text to diagnostics to module, the caller's
// expectations, the stop rule, the size limit and the internal refusals.
// Modules are checked by wabt's validator, not by our own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "golden.hpp"
#include "script/compile/compile.hpp"
#include "script/front.hpp"
#include "script/lower/module.hpp"
#include "script/tests/front/front_test_util.hpp"

namespace qx::script {
namespace {

namespace fs = std::filesystem;

// wasm-validate with every feature the modules do not use switched off.
void expect_valid_module(const std::vector<uint8_t>& bytes, const std::string& what) {
  int st = 0;
  test::run_command("wasm-validate --version >/dev/null 2>&1", &st);
  ASSERT_EQ(st, 0) << "wasm-validate not found: install the Debian package wabt";
  std::string path = test::temp_path("compile.wasm");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::string out = test::run_command(
      "wasm-validate --disable-sign-extension --disable-multi-value "
      "--disable-reference-types --disable-simd '" +
          path + "' 2>&1",
      &st);
  std::remove(path.c_str());
  EXPECT_EQ(st, 0) << what << ": " << out;
}

std::string lines(const CompiledScript& r) {
  return testing::dump_diags(r.diagnostics);
}

const CompileOptions kEither{};

TEST(ScriptCompile, CleanScriptGivesAValidModuleWithItsManifest) {
  const std::string src = "indicator \"Close\"\ninput n = 3, \"N\"\nplot(close)\n";
  CompiledScript r = script_compile(src, kEither);
  ASSERT_TRUE(r.module.has_value()) << lines(r);
  EXPECT_TRUE(r.diagnostics.empty()) << lines(r);
  expect_valid_module(*r.module, src);
  EXPECT_EQ(r.name, "Close");
  EXPECT_EQ(r.kind, 0);
  EXPECT_NE(r.semantic_hash, 0u);
  EXPECT_NE(r.source_hash, 0u);
  const core::JsonValue* name = core::json_object_get(r.manifest, "name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->s, "Close");
  EXPECT_GE(r.total_us, r.lex_us);
  // A comment changes the source hash only; the same text compiles to the same bytes.
  CompiledScript again = script_compile(src, kEither);
  EXPECT_EQ(again.module, r.module);
  CompiledScript commented = script_compile(src + "// a note\n", kEither);
  ASSERT_TRUE(commented.module.has_value());
  EXPECT_NE(commented.source_hash, r.source_hash);
  EXPECT_EQ(commented.semantic_hash, r.semantic_hash);
}

// Compiles share only tables built once; the same text gives the same bytes on any thread.
TEST(ScriptCompile, ParallelCompilesGiveTheSameModule) {
  const std::string src = "indicator \"P\"\ninput n = 3, \"N\"\nplot(close)\nplot(volume, color = #e53935)\n";
  CompiledScript first = script_compile(src, kEither);
  ASSERT_TRUE(first.module.has_value()) << lines(first);
  std::vector<std::optional<std::vector<uint8_t>>> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); i++)
    threads.emplace_back([&, i] { got[i] = script_compile(src, kEither).module; });
  for (std::thread& t : threads) t.join();
  for (const auto& m : got) EXPECT_EQ(m, first.module);
}

// A misspelt name beside an input, in a script whose kinds take more than one pass to
// settle: the name suggestions of a later pass come from that pass's inputs (the earlier
// pass's are gone by then).
TEST(ScriptCompile, SuggestionsOfALaterPassReadItsOwnInputs) {
  // Broken on purpose (the fuzzer's find): misspelt names, an input among them, kinds
  // settled over several passes.
  const std::string src =
      "strate\"\nx = f(ay,\n = ? 1 \"gy)\"S\" wiirsk\ninput qty =xindicatora erBck\"ts\"\nx = f(a,\ny = v = (1\n";
  const CompiledScript r = script_compile(src, kEither);
  EXPECT_FALSE(r.diagnostics.empty());
}

TEST(ScriptCompile, WarningsDoNotStopTheModule) {
  CompiledScript r = script_compile("strategy \"W\" with size = 1\n#fade\nplot(high)\n", kEither);
  ASSERT_TRUE(r.module.has_value()) << lines(r);
  EXPECT_EQ(r.kind, 1);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].code_text(), "W104");
  expect_valid_module(*r.module, "warnings");
}

// Only errors stop a compile, counted whether kept or not: 201 warnings still
// give a module, 200 warnings and a later error do not.
TEST(ScriptCompile, StopRuleCountsErrorsBeyondTheListLimit) {
  std::string warnings = "indicator \"W\"\nplot(close)\n";
  for (int i = 0; i < 200; i++) warnings += "#fade\n";
  CompiledScript many = script_compile(warnings + "#fade\n", kEither);
  EXPECT_TRUE(many.module.has_value());
  ASSERT_EQ(many.diagnostics.size(), 201u);
  EXPECT_EQ(many.diagnostics.back().message, "1 more problem is not shown; fix the ones above first");

  CompiledScript late = script_compile(warnings + "plot(nope)\n", kEither);
  EXPECT_FALSE(late.module.has_value());
  ASSERT_EQ(late.diagnostics.size(), 201u);
  EXPECT_EQ(late.diagnostics[199].code_text(), "W104");
  EXPECT_EQ(late.diagnostics.back().message, "1 more problem is not shown; fix the ones above first");
}

struct Case {
  const char* source;
  CompileOptions options;
  const char* want;  // the finished diagnostics, one per line
};

TEST(ScriptCompile, ErrorsGiveDiagnosticsAndNoModule) {
  const Case cases[] = {
      {"strategy \"S\" with size = 1\nplot(close)\n",
       {0, false, false},
       "E001 1:1 [0,26) this is expected to be an indicator script\n"},
      {"indicator \"I\"\nplot(close)\n",
       {1, false, false},
       "E001 1:1 [0,13) this is expected to be a strategy script\n"},
      {"strategy \"S\" with size = 1\nplot(close)\n",
       {2, true, false},
       "E009 1:1 [0,0) a study is an indicator expression\n"},
      {"indicator \"I\"\nplot(close)\n", {0, true, false}, ""},
      // Without a header the first-line rule has spoken; the kind is not checked again.
      {"plot(close)\n", {1, false, false}, nullptr},
      // A syntax error and a checking error come back together, in source order.
      {"indicator \"I\"\nx = )\nplot(nope)\n", {}, nullptr},
  };
  for (const Case& c : cases) {
    CompiledScript r = script_compile(c.source, c.options);
    std::string got = lines(r);
    if (c.want && std::string(c.want).empty()) {
      EXPECT_TRUE(r.module.has_value()) << c.source << got;
      continue;
    }
    EXPECT_FALSE(r.module.has_value()) << c.source;
    EXPECT_FALSE(r.name.has_value());
    EXPECT_EQ(r.semantic_hash, 0u);
    EXPECT_EQ(r.lower_us, 0u);
    EXPECT_EQ(r.emit_us, 0u);
    if (c.want) {
      EXPECT_NE(got.find(c.want), std::string::npos) << c.source << "\n" << got;
    } else {
      // The compile adds nothing to what the front end reports.
      EXPECT_EQ(got, testing::dump_diags(front_check(c.source).diagnostics)) << c.source;
      EXPECT_TRUE(has_errors(r.diagnostics)) << c.source;
    }
  }
  CompiledScript two = script_compile("indicator \"I\"\nx = )\nplot(nope)\n", kEither);
  ASSERT_GE(two.diagnostics.size(), 2u) << lines(two);
  EXPECT_EQ(two.diagnostics[0].code_text(), "E000");
  EXPECT_EQ(two.diagnostics.back().code_text(), "E020");
}

TEST(ScriptCompile, EmptyTextGetsTheFirstLineError) {
  CompiledScript r = script_compile("", kEither);
  ASSERT_EQ(r.diagnostics.size(), 1u) << lines(r);
  EXPECT_EQ(r.diagnostics[0].code_text(), "E001");
  EXPECT_EQ(r.diagnostics[0].start, 0u);
  EXPECT_FALSE(r.diagnostics[0].fixes.empty());
  EXPECT_FALSE(r.module.has_value());
}

TEST(ScriptCompile, TextSizeLimitIsExact) {
  std::string head = "indicator \"Big\"\nplot(close)\n";
  std::string text = head;
  while (text.size() < kMaxScriptBytes) {
    size_t len = std::min<size_t>(kMaxScriptBytes - text.size(), 2000);
    text += len < 3 ? std::string(len, '\n') : "//" + std::string(len - 3, 'x') + "\n";
  }
  ASSERT_EQ(text.size(), kMaxScriptBytes);
  CompiledScript at = script_compile(text, kEither);
  EXPECT_TRUE(at.module.has_value()) << lines(at);

  CompiledScript over = script_compile(text + "\n", kEither);
  EXPECT_FALSE(over.module.has_value());
  EXPECT_EQ(lines(over), "E015 1:1 [0,0) this script is 64 KiB; the limit is 64 KiB. Split it into smaller scripts\n");
  EXPECT_EQ(over.lex_us + over.parse_us + over.check_us + over.lower_us + over.emit_us, 0u);
}

// The compile that hands back its front end's result gives what front_check
// gives for the same text, and the same compile as without it: a clean script,
// errors from the checker, a caller's refusal added after the front end, and a
// text over the size limit.
TEST(ScriptCompile, HandedBackFrontResultEqualsFrontCheck) {
  std::string big = "indicator \"Big\"\nplot(close)\n";
  big += "//" + std::string(kMaxScriptBytes, 'x') + "\n";
  const std::pair<std::string, CompileOptions> cases[] = {
      {"indicator \"Close\"\ninput n = 3, \"N\"\nplot(close)\n", kEither},
      {"indicator \"E\"\nplot(nope)\nx = clsoe + 1\nplot(x)\n", kEither},
      {"strategy \"S\" with size = 1\nplot(close)\n", CompileOptions{0, false, false}},
      {big, kEither},
  };
  for (const auto& [text, options] : cases) {
    const FrontResult want = front_check(text);
    FrontResult got;
    const CompiledScript with = script_compile(text, options, got);
    const CompiledScript plain = script_compile(text, options);
    const std::string what = text.substr(0, 40);
    EXPECT_EQ(testing::dump_diags(got.diagnostics), testing::dump_diags(want.diagnostics)) << what;
    EXPECT_EQ(got.errors, want.errors) << what;
    EXPECT_EQ(got.tokens.tokens.size(), want.tokens.tokens.size()) << what;
    EXPECT_EQ(got.tokens.pieces, want.tokens.pieces) << what;
    EXPECT_EQ(dump_tree(got.tree), dump_tree(want.tree)) << what;
    EXPECT_EQ(got.checked.vars.size(), want.checked.vars.size()) << what;
    EXPECT_EQ(got.checked.passes, want.checked.passes) << what;
    EXPECT_EQ(lines(with), lines(plain)) << what;
    EXPECT_EQ(with.module, plain.module) << what;
  }
}

// FNV-1a over a module's bytes, written here so the check does not use the compiler's own hashes.
std::string module_digest(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t c : bytes) h = (h ^ c) * 0x100000001b3ull;
  char out[40];
  std::snprintf(out, sizeof out, "%016llx %zu", static_cast<unsigned long long>(h), bytes.size());
  return out;
}

// The modules written for every corpus script that compiles, both ways of the
// lowering's option, are the bytes recorded when they were last checked by
// hand: work on the compile's speed must not change one byte of its output.
// After a deliberate change of the output, the failure prints the new list.
TEST(ScriptCompile, CorpusModulesKeepTheirBytes) {
  const char* root = std::getenv("QX_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "QX_SOURCE_DIR is not set (run through ctest)";
  std::vector<fs::path> scripts = testing::corpus_scripts();
  for (const auto& e : fs::directory_iterator(fs::path(root) / "src/script/fuzz/corpus_script_lower_fuzz"))
    scripts.push_back(e.path());
  std::sort(scripts.begin(), scripts.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  std::string got;
  size_t modules = 0;
  for (const fs::path& path : scripts) {
    const std::string text = testing::read_file(path);
    for (bool option : {false, true}) {
      CompileOptions o;
      o.lower_option = option;
      const CompiledScript r = script_compile(text, o);
      if (!r.module) continue;
      modules++;
      got += path.filename().string() + (option ? " option " : " plain ") + module_digest(*r.module) + "\n";
    }
  }
  EXPECT_GE(modules, 20u);
  const std::string want = testing::read_file(fs::path(root) / "src/script/tests/front/corpus_modules.txt");
  EXPECT_EQ(got, want);
}

// A text with `{value}` parts asks for the joining function before anything its
// parts need, so it is in the module, ahead of the number formatter, even when the
// text is one value alone.
TEST(ScriptCompile, TextLiteralsPlaceTheJoiningFunctionFirst) {
  for (const char* text : {"{close}", "a {close}", "{close} b {open}"}) {
    const std::string src = std::string("indicator \"T\"\nlog(\"") + text + "\")\n";
    const FrontResult front = front_check(src);
    ASSERT_EQ(front.errors, 0) << text;
    auto lowered = lower::module_lower(front.checked, front.tree, false);
    ASSERT_TRUE(lowered.has_value()) << text;
    const auto& fns = lowered->ir.functions;
    const auto at = [&](std::string_view name) {
      return std::find_if(fns.begin(), fns.end(), [&](const IrFunction& f) { return f.name == name; }) - fns.begin();
    };
    ASSERT_LT(size_t(at("rt_txt_cat")), fns.size()) << text << ": no joining function";
    ASSERT_LT(size_t(at("rt_txt_num")), fns.size()) << text;
    EXPECT_LT(at("rt_txt_cat"), at("rt_txt_num")) << text;
  }
}

// No script the lowering accepts today comes near 1 MiB, so the limit is checked on sizes.
TEST(ScriptCompile, ModulesAboveOneMebibyteAreNotKept) {
  EXPECT_EQ(module_size_refusal(1'048'576), std::nullopt);
  EXPECT_EQ(module_size_refusal(1'048'577), "the compiled script is 1024 KiB; the limit is 1 MiB");
  EXPECT_EQ(module_size_refusal(2'000'000), "the compiled script is 1953 KiB; the limit is 1 MiB");
}

TEST(ScriptCompile, KeepChangedInEventBlocksStartsFromAConstantOrAnInput) {
  // The checker says so at the starting value, before any lowering.
  CompiledScript r = script_compile("indicator \"I\"\nkeep n = close\nevery 1s:\n    n += 1\nplot(n)\n", kEither);
  EXPECT_FALSE(r.module.has_value());
  EXPECT_EQ(lines(r), "E012 2:10 [23,28) a keep changed in event blocks starts from a constant or an input\n");
}

// Every corpus script: one with errors compiles to exactly the front end's
// diagnostics and no module; a clean one gives either a module wabt accepts
// or the single internal refusal of the lowering, never a crash.
TEST(ScriptCompile, CorpusScriptsGiveModulesOrTheInternalRefusal) {
  std::vector<fs::path> scripts = testing::corpus_scripts();
  ASSERT_GE(scripts.size(), 10u) << "corpus not found: QX_SOURCE_DIR is not set (run through ctest)";
  size_t modules = 0;
  for (const fs::path& path : scripts) {
    std::string text = testing::read_file(path);
    // The compile hands its record to this thread's reuse slot; the front end
    // then checks from that storage and must find exactly the same.
    CompiledScript r = script_compile(text, kEither);
    FrontResult front = front_check(text);
    std::string name = path.filename().string();
    if (front.errors != 0) {
      EXPECT_FALSE(r.module.has_value()) << name;
      EXPECT_EQ(lines(r), testing::dump_diags(front.diagnostics)) << name;
      continue;
    }
    if (r.module) {
      modules++;
      expect_valid_module(*r.module, name);
      EXPECT_EQ(lines(r), testing::dump_diags(front.diagnostics)) << name;
      continue;
    }
    auto internal = std::count_if(r.diagnostics.begin(), r.diagnostics.end(),
                                  [](const Diagnostic& d) { return d.code_text() == "E999"; });
    EXPECT_EQ(internal, 1) << name << "\n" << lines(r);
    EXPECT_EQ(r.diagnostics.size(), front.diagnostics.size() + 1) << name;
  }
  // How many are refused shrinks as the lowering grows; each outcome is checked above.
  EXPECT_GE(modules, 2u);
}

}  // namespace
}  // namespace qx::script
