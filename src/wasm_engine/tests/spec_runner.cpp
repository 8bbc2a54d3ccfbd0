// Runs one file of the WebAssembly core test suite against the engine.
// Usage: wasm_spec_runner NAME   (reads $QX_SHARED_DIR/testdata/wasm-spec-testsuite/NAME.wast)
// The .wast file is turned into JSON and binary modules by wabt's wast2json in a
// temporary folder at run time. Exit 0 when every command passes, 1 otherwise;
// a missing suite file or wast2json fails the run with a message naming what to install.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "wasm_engine/tests/mini_json.hpp"
#include "wasm_engine/tests/tier_diff.hpp"
#include "wasm_engine/wasm_engine.hpp"

using namespace qx::wasm_engine;
using qx::wasm_engine::test::Json;

namespace {

// Replays the commands of one suite file on two engine tiers and compares them step by step. The
// main function converts the suite file in a temporary folder, parses the resulting JSON and hands
// each command to two runners, one per tier, each with its own store, linker and instances. A
// runner loads modules, calls exports, checks results or traps against the expected ones and
// counts passes and failures. It also leaves a text describing what the last recorded run did, and
// main compares the two texts after each command. The folder must stay until the last command,
// because modules are read from it on demand.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The shell builtin exits with 0 when the name resolves to something it can run, so the tool
// itself is not started.
bool have_tool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Handles a flat folder: entries are unlinked without descending into subfolders, and rmdir
// succeeds only once the folder is empty.
void remove_tree(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      unlink((dir + "/" + n).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

// One tier's world. Set dir and call setup_spectest() before the first command, as modules are
// loaded from dir and may import from spectest. Commands depend on earlier ones through current,
// named and the linker, so they must run in file order.
struct Runner {
  std::string dir;
  Store store;
  Linker linker;
  // Modules that the script gave a name, for later commands that refer to them by it. Running a
  // module of the same name again replaces the entry.
  std::map<std::string, Instance*> named;
  Instance* current = nullptr;
  // A successful register command changes none of these counts, so their sum can be less than the
  // number of commands.
  int passed = 0, failed = 0, skipped = 0;
  int line = 0;

  std::string outcome;  // of the last action or instantiation, compared between the tiers
  const char* tier_name;

  explicit Runner(Store::Tier tier)
      : store(make_limits()), tier_name(tier == Store::Tier::Register ? "register" : "reference") {
    store.set_tier(tier);
    store.set_fuel(kBudget);
  }
  // Every action runs under this budget, so that fuel left can be compared.
  static constexpr uint64_t kBudget = uint64_t(1) << 40;

  // Results or trap, fuel left, and a digest of the instance's memories and globals.
  void record(const Instance* inst, const Result<std::vector<Value>>* r) {
    char buf[64];
    // The text is rebuilt from nothing at each call, so it describes one run and not the history.
    outcome.clear();
    if (r && *r) {
      for (const Value& v : **r) {
        // Which NaN an operation on two NaNs gives is not determined (the compiler may
        // order a commutative operation's operands either way): any NaN equals any NaN.
        bool nan =
            (v.type == ValType::F32 && std::isnan(v.as_f32())) || (v.type == ValType::F64 && std::isnan(v.as_f64()));
        // Function references are addresses in each world: only null or not is comparable.
        uint64_t bits = v.type == ValType::FuncRef ? v.bits != 0 : v.bits;
        if (nan)
          snprintf(buf, sizeof buf, "%s:nan ", val_type_name(v.type));
        else
          snprintf(buf, sizeof buf, "%s:%llx ", val_type_name(v.type), (unsigned long long)bits);
        outcome += buf;
      }
    } else if (r) {
      outcome += "trap " + std::string(trap_text(r->error().trap)) + " ";
    }
    // The budget is set afresh before each recorded run, so the fuel left shows what this run
    // alone used.
    snprintf(buf, sizeof buf, "fuel %llu", (unsigned long long)store.fuel());
    outcome += buf;
    // After a failed instantiation there is no instance to digest, and the text ends with the
    // fuel.
    if (!inst) return;
    // Same starting value as digest() has by default. Each memory's hash seeds the next and the
    // globals are mixed in last, so the order of memories and globals counts too.
    uint64_t h = 1469598103934665603ull;
    for (const Memory* m : inst->memories) h = qx::wasm_engine::test::digest(m->data, m->size, h);
    for (const Global* g : inst->globals)
      h = (h ^ (g->type.type == ValType::FuncRef ? g->bits != 0 : g->bits)) * 1099511628211ull;
    snprintf(buf, sizeof buf, " state %llx", (unsigned long long)h);
    outcome += buf;
  }
  // Caps memory at 1 GiB (1 << 30 bytes) for each runner's store.
  static StoreLimits make_limits() {
    StoreLimits l;
    l.max_memory_bytes = uint64_t(1) << 30;
    return l;
  }

  // Returns void so that a check can count, report and leave in one statement, "return fail(...)".
  void fail(const std::string& what) {
    failed++;
    fprintf(stderr, "line %d: FAIL (%s tier) %s\n", line, tier_name, what.c_str());
  }

  // Provides the host module that the suite's scripts import from. The print functions accept
  // their arguments and do nothing, since the suite checks no output. Names, types and values must
  // match what the suite expects, or importing modules fail to link or return wrong results.
  void setup_spectest() {
    auto print = [](Caller&, const uint64_t*, uint64_t*) -> std::expected<void, WasmError> { return {}; };
    using V = ValType;
    linker.define_func("spectest", "print", {{}, {}}, print);
    linker.define_func("spectest", "print_i32", {{V::I32}, {}}, print);
    linker.define_func("spectest", "print_i64", {{V::I64}, {}}, print);
    linker.define_func("spectest", "print_f32", {{V::F32}, {}}, print);
    linker.define_func("spectest", "print_f64", {{V::F64}, {}}, print);
    linker.define_func("spectest", "print_i32_f32", {{V::I32, V::F32}, {}}, print);
    linker.define_func("spectest", "print_f64_f64", {{V::F64, V::F64}, {}}, print);
    Extern g;
    g.kind = ExternKind::Global;
    g.global = store.new_global({V::I32, false}, 666);
    linker.define("spectest", "global_i32", g);
    g.global = store.new_global({V::I64, false}, 666);
    linker.define("spectest", "global_i64", g);
    // Globals are initialised with raw bits, so the float goes through Value to get its bit
    // pattern instead of being converted to an integer.
    g.global = store.new_global({V::F32, false}, Value::f32(666.6f).bits);
    linker.define("spectest", "global_f32", g);
    g.global = store.new_global({V::F64, false}, Value::f64(666.6).bits);
    linker.define("spectest", "global_f64", g);
    Extern t;
    t.kind = ExternKind::Table;
    // The suite's spectest table has 10 elements and may grow to 20; the memory below has 1 page
    // and may grow to 2.
    t.table = *store.new_table({V::FuncRef, {10, 20}});
    linker.define("spectest", "table", t);
    Extern m;
    m.kind = ExternKind::Memory;
    m.memory = *store.new_memory({1, 2});
    linker.define("spectest", "memory", m);
  }

  // Hands a compile error back to the caller, because for assert_invalid and assert_malformed an
  // error is the wanted result.
  Result<std::shared_ptr<const Module>> load(const std::string& file) {
    std::string bytes = read_file(dir + "/" + file);
    return Module::compile(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }

  // wast2json writes numbers as decimal strings of their bit patterns, floats included: the f32
  // 1.0 is "1065353216", which is 0x3F800000.
  static uint64_t parse_u64(const std::string& s) { return strtoull(s.c_str(), nullptr, 10); }

  // References are stored as their number plus one, so that zero stays free for null: externref
  // "0" becomes 1 and "null" becomes 0. The 32-bit types are masked to their low half. An unknown
  // type returns false and leaves v as it was.
  static bool parse_value(const Json& j, Value& v) {
    std::string t = j.s("type"), s = j.s("value");
    if (t == "i32")
      v = {ValType::I32, parse_u64(s) & 0xFFFFFFFFull};
    else if (t == "i64")
      v = {ValType::I64, parse_u64(s)};
    else if (t == "f32")
      v = {ValType::F32, parse_u64(s) & 0xFFFFFFFFull};
    else if (t == "f64")
      v = {ValType::F64, parse_u64(s)};
    else if (t == "externref")
      v = {ValType::ExternRef, s == "null" ? 0 : parse_u64(s) + 1};
    else if (t == "funcref")
      v = {ValType::FuncRef, s == "null" ? 0 : parse_u64(s) + 1};
    else
      return false;
    return true;
  }

  // Apart from NaN patterns and function references, values are compared by type and bits and not
  // with ==. So an f32 of -0.0 (0x80000000) does not match an expected +0.0, and an exact NaN can
  // be matched at all.
  static bool match(const Json& want, const Value& got) {
    std::string t = want.s("type");
    // Some results may legally be one of several values; one matching alternative is enough, and
    // an empty or absent list matches nothing.
    if (t == "either") {
      if (const Json* vs = want.get("values"))
        for (auto& w : vs->arr)
          if (match(w, got)) return true;
      return false;
    }
    std::string s = want.s("value");
    if (t == "f32" || t == "f64") {
      if (got.type != (t == "f32" ? ValType::F32 : ValType::F64)) return false;
      // These two stand for classes of NaN and have no number to parse, so they must be caught
      // before parse_value().
      if (s == "nan:canonical" || s == "nan:arithmetic") {
        if (t == "f32") {
          uint32_t b = uint32_t(got.bits);
          // The exponent must be all ones. Then canonical wants just the top payload bit, and
          // arithmetic wants that bit with any others: 0x7FC00000 fits both, 0x7FC00001 only
          // arithmetic, and infinity (0x7F800000) neither. The sign is ignored, so 0xFFC00000 is
          // canonical too.
          if ((b & 0x7F800000u) != 0x7F800000u) return false;
          uint32_t payload = b & 0x7FFFFFu;
          return s == "nan:canonical" ? payload == 0x400000u : (payload & 0x400000u) != 0;
        }
        // The same test with the f64 masks: 11 exponent bits and 52 payload bits.
        uint64_t b = got.bits;
        if ((b & 0x7FF0000000000000ull) != 0x7FF0000000000000ull) return false;
        uint64_t payload = b & 0xFFFFFFFFFFFFFull;
        return s == "nan:canonical" ? payload == 0x8000000000000ull : (payload & 0x8000000000000ull) != 0;
      }
    }
    // A function reference holds an address that the suite can't know, so anything but "null" just
    // asks for a non-null one.
    if (t == "funcref") return got.type == ValType::FuncRef && (s == "null" ? got.bits == 0 : got.bits != 0);
    Value w;
    if (!parse_value(want, w)) return false;
    return w.type == got.type && w.bits == got.bits;
  }

  // An action without a module name goes to the most recently instantiated module. Null means an
  // unknown name, or that no module has been instantiated yet.
  Instance* target(const Json& action) {
    std::string m = action.s("module");
    if (m.empty()) return current;
    auto it = named.find(m);
    return it == named.end() ? nullptr : it->second;
  }

  // Carries out a "get" or, for any other type, a call. Only a call is recorded for the tier
  // comparison; reading a global runs no code and leaves outcome alone.
  Result<std::vector<Value>> act(const Json& action) {
    Instance* inst = target(action);
    // The trap value is just a filler here. Callers must look at the kind first, or a missing
    // module would pass for a real unreachable trap.
    if (!inst) return std::unexpected(WasmError{WasmErrorKind::Usage, Trap::Unreachable, "no module"});
    std::string type = action.s("type"), field = action.s("field");
    if (type == "get") {
      Global* g = inst->global(field);
      if (!g) return std::unexpected(WasmError{WasmErrorKind::Usage, Trap::Unreachable, "no global " + field});
      return std::vector<Value>{g->get()};
    }
    Function* f = inst->func(field);
    if (!f) return std::unexpected(WasmError{WasmErrorKind::Usage, Trap::Unreachable, "no function " + field});
    std::vector<Value> args;
    if (const Json* a = action.get("args"))
      for (auto& j : a->arr) {
        Value v;
        parse_value(j, v);
        args.push_back(v);
      }
    // Refill before each call, so that the fuel left doesn't depend on what earlier commands used.
    store.set_fuel(kBudget);
    auto r = store.call(f, args);
    record(inst, &r);
    return r;
  }

  // Makes the new instance the default target for later actions. If compiling or instantiating
  // fails, current keeps the previous instance.
  void run_module(const Json& c) {
    auto m = load(c.s("filename"));
    if (!m) return fail("module did not compile: " + error_text(m.error()));
    store.set_fuel(kBudget);
    auto inst = linker.instantiate(store, *m);
    // Recorded before the error check, so that the fuel left after a failed instantiation is
    // compared between the tiers as well.
    record(inst ? *inst : nullptr, nullptr);
    if (!inst) return fail("module did not instantiate: " + error_text(inst.error()));
    current = *inst;
    std::string name = c.s("name");
    if (!name.empty()) named[name] = current;
    passed++;
  }

  // Runs one command. Each branch ends in a pass, a failure or a skip, except that a successful
  // register counts as nothing.
  void command(const Json& c) {
    std::string type = c.s("type");
    // Stored first, so that messages from any later step name the right line of the script.
    if (const Json* l = c.get("line")) line = int(l->num);
    if (type == "module") return run_module(c);
    if (type == "register") {
      std::string name = c.s("name");
      // For an unknown name the map's operator[] adds a null entry, which the check below reports.
      Instance* inst = name.empty() ? current : named[name];
      if (!inst) return fail("register of an unknown module");
      // From here on, later modules can import this instance's exports under the given name.
      linker.define_instance(c.s("as"), *inst);
      return;
    }
    if (type == "action") {
      auto r = act(*c.get("action"));
      if (!r) return fail("action failed: " + error_text(r.error()));
      passed++;
      return;
    }
    if (type == "assert_return") {
      auto r = act(*c.get("action"));
      if (!r) return fail("assert_return " + c.get("action")->s("field") + ": " + error_text(r.error()));
      const Json* exp = c.get("expected");
      // Compare the counts first: the loop below indexes the expected list by the position of the
      // result.
      if (!exp || exp->arr.size() != r->size()) return fail("assert_return: result count");
      for (size_t i = 0; i < r->size(); i++)
        if (!match(exp->arr[i], (*r)[i])) {
          char buf[160];
          // Prints the raw bits because matching is done on bits. snprintf cuts a long message to
          // fit the buffer.
          snprintf(buf, sizeof buf, "assert_return %s: result %zu is %s 0x%llx, expected %s %s",
                   c.get("action")->s("field").c_str(), i, val_type_name((*r)[i].type),
                   (unsigned long long)(*r)[i].bits, exp->arr[i].s("type").c_str(), exp->arr[i].s("value").c_str());
          return fail(buf);
        }
      passed++;
      return;
    }
    if (type == "assert_trap" || type == "assert_exhaustion") {
      if (!c.get("action")) {  // a module whose instantiation traps
        auto m = load(c.s("filename"));
        if (!m) return fail("module did not compile");
        auto inst = linker.instantiate(store, *m);
        if (inst) return fail("instantiation should trap");
        check_trap(type, c.s("text"), inst.error());
        return;
      }
      auto r = act(*c.get("action"));
      if (r) return fail(type + " " + c.get("action")->s("field") + ": no trap, expected " + c.s("text"));
      // Separates a true trap from errors such as a missing function, and reports the latter with
      // its own text.
      if (r.error().kind != WasmErrorKind::Trap) return fail(type + ": not a trap: " + error_text(r.error()));
      // Exhaustion means the call stack: another trap, such as running out of fuel, does not
      // count.
      if (type == "assert_exhaustion" && r.error().trap != Trap::StackExhausted)
        return fail("assert_exhaustion: " + error_text(r.error()));
      check_trap(type, c.s("text"), r.error());
      return;
    }
    if (type == "assert_invalid" || type == "assert_malformed") {
      // These modules are in the text format, which this runner has no parser for. They count as
      // neither passed nor failed.
      if (c.s("module_type") == "text") {
        skipped++;
        return;
      }
      auto m = load(c.s("filename"));
      // Any compile error passes. The suite's message is only printed and not compared, as the
      // engine's wording may differ.
      if (m) return fail(type + " " + c.s("filename") + ": accepted, expected \"" + c.s("text") + "\"");
      passed++;
      return;
    }
    if (type == "assert_uninstantiable" || type == "assert_unlinkable") {
      auto m = load(c.s("filename"));
      if (!m) return fail(type + ": did not compile: " + error_text(m.error()));
      auto inst = linker.instantiate(store, *m);
      if (inst) return fail(type + ": instantiated, expected \"" + c.s("text") + "\"");
      // An unlinkable module must fail with a link error, while for assert_uninstantiable any
      // instantiation error will do.
      if (type == "assert_unlinkable" && inst.error().kind != WasmErrorKind::Link)
        return fail("assert_unlinkable: " + error_text(inst.error()));
      passed++;
      return;
    }
    // An unrecognised command is a failure, so that it can't go unnoticed in a run that otherwise
    // passes.
    fail("unknown command \"" + type + "\"");
  }

  // The trap must be of exactly the class the suite's text names.
  void check_trap(const std::string& type, const std::string& want, const WasmError& e) {
    // Maps the suite's wording to the engine's trap classes. Two texts share TableOutOfBounds,
    // because an indirect call beyond the table's end is "undefined element" in the suite.
    static const std::pair<const char*, Trap> kClasses[] = {
        {"unreachable", Trap::Unreachable},
        {"integer divide by zero", Trap::DivideByZero},
        {"integer overflow", Trap::IntegerOverflow},
        {"invalid conversion to integer", Trap::InvalidConversion},
        {"out of bounds memory access", Trap::MemoryOutOfBounds},
        {"out of bounds table access", Trap::TableOutOfBounds},
        {"undefined element", Trap::TableOutOfBounds},
        {"uninitialized element", Trap::UninitializedElement},
        {"indirect call type mismatch", Trap::IndirectCallTypeMismatch},
        {"call stack exhausted", Trap::StackExhausted},
    };
    const Trap* expected = nullptr;
    // The suite may add detail after the text: "uninitialized element 2" matches "uninitialized
    // element". The required space keeps a longer word from matching. No entry is another one
    // followed by a space, so at most one can match.
    for (auto& [text, trap] : kClasses)
      if (want == text || (want.rfind(text, 0) == 0 && want.size() > strlen(text) && want[strlen(text)] == ' '))
        expected = &trap;
    if (!expected) return fail(type + ": unknown trap text \"" + want + "\"");
    if (e.kind != WasmErrorKind::Trap || e.trap != *expected)
      return fail(type + ": got \"" + error_text(e) + "\", expected the trap \"" + want + "\"");
    passed++;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: wasm_spec_runner NAME\n");
    return 2;
  }
  // The variable may be unset. The path is then built with an empty prefix for the message, and
  // the null check below keeps stat from deciding alone.
  const char* shared = getenv("QX_SHARED_DIR");
  std::string wast = std::string(shared ? shared : "") + "/testdata/wasm-spec-testsuite/" + argv[1] + ".wast";
  struct stat st;
  if (!shared || stat(wast.c_str(), &st) != 0) {
    fprintf(stderr,
            "FAIL: the WebAssembly core test suite file %s is missing (set QX_SHARED_DIR to the shared folder)\n",
            wast.c_str());
    return 1;
  }
  if (!have_tool("wast2json")) {
    fprintf(stderr, "FAIL: wast2json is missing: install the Debian package wabt\n");
    return 1;
  }
  // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/qx_wasm_spec_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string dir = tmpl;
  std::string json = dir + "/" + argv[1] + ".json";
  // wast2json puts the binary modules next to the JSON file, which is why the runners get this
  // folder as dir. The quotes keep a path with spaces in one piece for the shell.
  std::string cmd = "wast2json '" + wast + "' -o '" + json + "'";
  if (system(cmd.c_str()) != 0) {
    fprintf(stderr, "wast2json failed on %s\n", wast.c_str());
    remove_tree(dir);
    return 1;
  }
  Json doc;
  // A named variable, because the reader keeps a reference to it while parsing.
  std::string text = read_file(json);
  if (!qx::wasm_engine::test::JsonReader(text).parse(doc)) {
    fprintf(stderr, "cannot read %s\n", json.c_str());
    remove_tree(dir);
    return 1;
  }
  // Both tiers run every command in worlds of their own; each must pass the suite's
  // checks, and every action and instantiation must leave the same results or trap,
  // fuel and memory and globals in both.
  Runner ref(Store::Tier::Reference), reg(Store::Tier::Register);
  int differ = 0;
  for (Runner* r : {&ref, &reg}) {
    r->dir = dir;
    r->setup_spectest();
  }
  if (const Json* cmds = doc.get("commands"))
    for (auto& c : cmds->arr) {
      // Not every command records an outcome. Without clearing, a difference from an earlier
      // command would be compared and counted again.
      ref.outcome.clear();
      reg.outcome.clear();
      ref.command(c);
      reg.command(c);
      // Catches what the suite's own checks can't see, such as both tiers returning the right
      // result but with different fuel left or different memory.
      if (ref.outcome != reg.outcome) {
        differ++;
        fprintf(stderr, "line %d: FAIL the tiers differ: reference \"%s\", register \"%s\"\n", reg.line,
                ref.outcome.c_str(), reg.outcome.c_str());
      }
    }
  // Not earlier: the commands above read their module files from this folder as they run.
  remove_tree(dir);
  printf("%s: %d/%d passed on the register tier, %d/%d on the reference tier, %d differences (%d text-only skipped)\n",
         argv[1], reg.passed, reg.passed + reg.failed, ref.passed, ref.passed + ref.failed, differ, reg.skipped);
  // A difference between the tiers fails the run even if both passed all checks. Skipped commands
  // don't affect the exit code.
  return reg.failed || ref.failed || differ ? 1 : 0;
}
