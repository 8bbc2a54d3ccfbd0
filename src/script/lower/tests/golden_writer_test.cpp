// Our module writer against the hand-written golden module: the same functions
// (imports, signatures, locals, exports, data) written by `write_module` give
// the sections that wabt's assembler gives for the golden text, and the
// manifest of the script the golden module stands for matches the golden
// manifest member by member.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/json.hpp"
#include "golden.hpp"
#include "script/abi/abi.hpp"
#include "script/front.hpp"
#include "script/lower/module.hpp"
#include "script/emit/function_writer.hpp"
#include "wasm/module.hpp"

namespace qx::script::lower {
namespace {

using Bytes = std::vector<uint8_t>;
using core::JsonValue;
using enum ValType;
using test::Section;

// The script the golden module stands for: each entry of the golden manifest
// that carries a line is on that line here.
constexpr const char* kGoldenScript =
    "strategy \"ABI golden\" with size = size\n"
    "plot(close, \"close\", #e53935)\n"
    "mark(true, \"hi\", shape = circle, at = above)\n"
    "keep bars = 0\n"
    "keep level = 0\n"
    "for r in footprint.rows():\n"
    "    rows_sum += r.price\n"
    "on touch z where z.touched: log(z.label)\n"
    "every 1s:\n"
    "    while true:\n"
    "        pass\n"
    "keep rows_sum = 0\n"
    "bars += 1\n"
    "level = book.bid_size_at(close)\n"
    "go_long(stop_loss = 2.0 points, tag = \"entry\")\n"
    "input size = 1, \"Size\", min = 1\n";

// The golden state: region A (32 bytes) at 0x45100, its copy at 0x45120.
constexpr uint32_t kA = 0x45100, kACopy = 0x45120, kABytes = 32;

IrFunction returning(const char* name, std::vector<ValType> params, int32_t value) {
  IrFunction f = new_ir_function(name, std::move(params), I32);
  f.body = ir_stmts(ir_return(ir_i(value)));
  return f;
}

// Calls function `target` for number 0, else refuses.
IrFunction dispatcher(const char* name, uint32_t target) {
  IrFunction f = new_ir_function(name, {I32}, I32);
  f.body = ir_stmts(ir_if(ir_un(IrUnOp::IEqz, ir_get(0)), ir_stmts(ir_return(ir_call(target, {})))),
                    ir_return(ir_i(int32_t(abi::Status::Refused))));
  return f;
}

// The golden functions in the golden order, with the golden locals; the
// bodies keep the entries' framing (phase check, restore and commit of A,
// the overflow status, the loop guard, the init check).
LoweredModule golden_functions() {
  LoweredModule lm;
  IrModule& m = lm.ir;
  m.imports.push_back({"qx", "at_price", {I32, F64}, F64});
  m.imports.push_back({"qx", "seq", {I32, I32}, I32});
  const uint32_t on_event_0 = 5, on_timer_0 = 6;
  add_function(m, returning("qx_abi_version", {}, abi::kAbiMajor));
  add_function(m, returning("qx_kind", {}, abi::kModuleKind));

  IrFunction bar = new_ir_function("qx_on_bar", {I32}, I32);
  for (ValType t : {I32, I32, I64, I32, I32, I32, I32, F64}) ir_add_local(bar, t);
  IrExpr bad_phase = ir_bin(IrBinOp::IGtU, ir_bin(IrBinOp::ISub, ir_get(0), ir_i(1)), ir_i(2));
  bar.body =
      ir_stmts(ir_if(std::move(bad_phase), ir_stmts(ir_return(ir_i(-1)))),
               ir_mem_copy(ir_i(int32_t(kA)), ir_i(int32_t(kACopy)), ir_i(kABytes)), ir_line(1),
               ir_store(F64, ir_i(int32_t(kA)), 0, ir_bin(IrBinOp::FAdd, ir_load(F64, ir_i(int32_t(kA)), 0), ir_f(1))),
               ir_line(5),
               ir_store(F64, ir_i(int32_t(kA + 8)), 0,
                        ir_call(0, ir_args(ir_i(0), ir_load(F64, ir_i(0), abi::kCtxAddress + ctx::close)))),
               ir_if(ir_bin(IrBinOp::INe, ir_get(0), ir_i(1)),
                     ir_stmts(ir_mem_copy(ir_i(int32_t(kACopy)), ir_i(int32_t(kA)), ir_i(kABytes)))),
               ir_if(ir_load(I32, ir_i(0), abi::kOverflowAddress), ir_stmts(ir_return(ir_i(-2)))), ir_return(ir_i(0)));
  add_function(m, std::move(bar));

  IrFunction event = new_ir_function("on_event_0", {}, I32);
  for (ValType t : {I32, I32, I64, I32}) ir_add_local(event, t);
  event.body =
      ir_stmts(ir_line(8), ir_set(0, ir_un(IrUnOp::IFromFU, ir_load(F64, ir_i(0), abi::kEventAddress + 0x30))),
               ir_if(ir_load(I32, ir_i(0), abi::kOverflowAddress), ir_stmts(ir_return(ir_i(-2)))), ir_return(ir_i(0)));
  add_function(m, std::move(event));

  IrFunction timer = new_ir_function("on_timer_0", {}, I32);
  ir_add_local(timer, I32);
  IrInst guard = ir_if(ir_bin(IrBinOp::IGtU, ir_get(0), ir_i(int32_t(abi::kLoopLimit))),
                       ir_stmts(ir_return(ir_i(int32_t(abi::Status::LoopLimit)))));
  timer.body =
      ir_stmts(ir_line(9),
               ir_loop(1, ir_stmts(ir_set(0, ir_bin(IrBinOp::IAdd, ir_get(0), ir_i(1))), std::move(guard), ir_br(1))),
               ir_return(ir_i(0)));
  add_function(m, std::move(timer));

  add_function(m, dispatcher("qx_on_event", on_event_0));
  add_function(m, dispatcher("qx_on_timer", on_timer_0));

  IrFunction init = new_ir_function("qx_init", {}, I32);
  IrExpr positive = ir_bin(IrBinOp::FGt, ir_load(F64, ir_i(0), abi::kInputsAddress), ir_f(0));
  init.body = ir_stmts(ir_line(3), ir_if(ir_un(IrUnOp::IEqz, std::move(positive)), ir_stmts(ir_unreachable())),
                       ir_mem_fill(ir_i(int32_t(kA)), ir_i(0), ir_i(kABytes)),
                       ir_mem_copy(ir_i(int32_t(kACopy)), ir_i(int32_t(kA)), ir_i(kABytes)),
                       ir_mem_fill(ir_i(int32_t(abi::kOutAddress)), ir_i(0), ir_i(int32_t(abi::kOutHeaderBytes))),
                       ir_return(ir_i(0)));
  add_function(m, std::move(init));

  for (const IrFunction& f : m.functions) lm.exported.push_back(f.name != "on_event_0" && f.name != "on_timer_0");
  m.data.push_back({abi::kConstTextAddress, Bytes(abi::kConstTexts.begin(), abi::kConstTexts.end())});
  m.data.push_back({abi::kStaticDataAddress, Bytes{'h', 'i'}});
  // The golden plan: 2 bytes of static data, A and its copy.
  lm.plan.heap = abi::kStaticDataAddress;
  lm.plan.a_start = kA;
  lm.plan.a_copy = kACopy;
  lm.plan.b_start = lm.plan.c_start = lm.plan.d_start = lm.plan.end = kACopy + kABytes;
  lm.plan.pages = abi::kMinPages;
  lm.plan.w_bytes = kABytes;
  lm.plan.data_bytes = 2;
  return lm;
}

struct Written {
  FrontResult front;
  Bytes ours, golden;
};

const Written& written() {
  static const Written w = [] {
    Written x{front_check(kGoldenScript), {}, {}};
    auto g = test::golden_module();
    EXPECT_TRUE(g.has_value()) << g.error();
    x.golden = g.value_or(Bytes{});
    LoweredModule lm = golden_functions();
    for (const IrFunction& f : lm.ir.functions) {
      auto ok = validate_function(lm.ir, f);
      EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error());
    }
    x.ours = write_module(lm, x.front.checked, kGoldenScript, false);
    return x;
  }();
  return w;
}

std::vector<Section> sections_of(const Bytes& b) {
  auto s = test::module_sections(b);
  EXPECT_TRUE(s.has_value()) << s.error();
  return s.value_or(std::vector<Section>{});
}

// Per function body of a code section: its locals declaration (runs of types).
std::vector<Bytes> locals_declarations(const Bytes& code) {
  std::vector<Bytes> out;
  size_t p = 0;
  const uint64_t count = test::read_leb(code, p);
  for (uint64_t i = 0; i < count && p < code.size(); i++) {
    const size_t size = test::read_leb(code, p), end = p + size;
    const size_t start = p;
    const uint64_t runs = test::read_leb(code, p);
    for (uint64_t r = 0; r < runs; r++) {
      test::read_leb(code, p);
      p++;
    }
    out.emplace_back(code.begin() + std::ptrdiff_t(start), code.begin() + std::ptrdiff_t(p));
    p = end;
  }
  return out;
}

TEST(ScriptGoldenWriter, TheGoldenScriptChecksWithoutErrors) {
  const Written& w = written();
  std::string messages;
  for (const Diagnostic& d : w.front.diagnostics) messages += std::to_string(d.line) + ": " + d.message + "\n";
  EXPECT_EQ(w.front.errors, 0) << messages;
}

// Every section but the code and the manifest byte for byte; the code
// section's function count and each body's locals declaration.
TEST(ScriptGoldenWriter, SectionsMatchTheAssembledGoldenModule) {
  const Written& w = written();
  ASSERT_FALSE(w.golden.empty());
  std::vector<Section> ours = sections_of(w.ours), golden = sections_of(w.golden);
  auto names = [](const std::vector<Section>& s) {
    std::vector<std::string> n;
    for (const Section& x : s) n.push_back(x.id == 0 ? x.name : std::to_string(x.id));
    return n;
  };
  ASSERT_EQ(names(ours), names(golden));
  ASSERT_EQ(names(ours), (std::vector<std::string>{"1", "2", "3", "5", "6", "7", "10", "11", "qx.meta", "qx.lines"}));
  const char* what[] = {"type", "import", "function", "memory", "global", "export"};
  for (size_t i = 0; i < 6; i++) EXPECT_EQ(ours[i].payload, golden[i].payload) << what[i];
  EXPECT_EQ(ours[7].payload, golden[7].payload) << "data";
  EXPECT_EQ(ours[9].payload, golden[9].payload) << "qx.lines";
  EXPECT_EQ(locals_declarations(ours[6].payload), locals_declarations(golden[6].payload));
  EXPECT_EQ(locals_declarations(ours[6].payload).size(), 8u);

  // wabt's own view of both: the same section headers and the same details
  // outside the code and the custom sections.
  auto objdump = [](const Bytes& b, const char* flag, const char* stem) {
    std::string path = test::temp_path(stem);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    int st = 0;
    std::string out = test::run_command(std::string("wasm-objdump ") + flag + " '" + path + "' | tail -n +3", &st);
    std::remove(path.c_str());
    EXPECT_EQ(st, 0) << "wasm-objdump (Debian package wabt) failed: " << out;
    return out;
  };
  auto without = [](const std::string& text, std::initializer_list<const char*> prefixes) {
    std::istringstream in(text);
    std::string out, line;
    bool skipping = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] != ' ') {
        skipping = false;
        for (const char* p : prefixes) skipping = skipping || line.rfind(p, 0) == 0;
      }
      // Sizes and file offsets follow the code and manifest bytes.
      if (!skipping && line.find("Code") == std::string::npos && line.find("Custom") == std::string::npos)
        out += line + "\n";
    }
    return out;
  };
  const std::string ours_x = without(objdump(w.ours, "-x", "ours.wasm"), {"Code", "Custom"});
  const std::string golden_x = without(objdump(w.golden, "-x", "golden.wasm"), {"Code", "Custom"});
  EXPECT_EQ(ours_x, golden_x);
  EXPECT_NE(ours_x.find("qx_on_timer"), std::string::npos) << ours_x;
}

// Our host loads the written module and probes its version and kind.
TEST(ScriptGoldenWriter, OurHostLoadsTheWrittenModule) {
  const Written& w = written();
  auto loaded = wasm::load_script_module(w.ours);
  ASSERT_TRUE(loaded.has_value()) << wasm::script_load_error_text(loaded.error());
}

// Member paths whose golden values the language cannot produce: the hashes
// are placeholders in the golden text, a number input has no unit in the
// language, and a book size lookup always names its side (with the
// lookup's default window).
const std::map<std::string, std::string> kExplained = {
    {"source_hash", "a placeholder in the golden manifest"},
    {"semantic_hash", "a placeholder in the golden manifest"},
    {"inputs.0.unit", "number inputs carry no unit"},
    {"price_queries.0.#4", "book lookups name their side and carry the default window after the golden's members"},
};

// Walks two JSON values in step; each difference as "path: ours | golden".
void compare(const JsonValue& a, const JsonValue& b, const std::string& path, std::vector<std::string>& diffs) {
  if (kExplained.contains(path)) return;
  auto text = [](const JsonValue& v) { return core::json_to_string(v); };
  if (a.tag != b.tag) {
    diffs.push_back(path + ": " + text(a) + " | " + text(b));
    return;
  }
  auto at = [&](const std::string& key) { return path.empty() ? key : path + "." + key; };
  if (a.is_object()) {
    for (size_t i = 0; i < std::max(a.obj.size(), b.obj.size()); i++) {
      if (i >= a.obj.size() || i >= b.obj.size() || a.obj[i].key != b.obj[i].key) {
        if (kExplained.contains(at("#" + std::to_string(i)))) return;
        diffs.push_back(at("#" + std::to_string(i)) + ": member " + (i < a.obj.size() ? a.obj[i].key : "-") + " | " +
                        (i < b.obj.size() ? b.obj[i].key : "-"));
        return;
      }
      compare(a.obj[i].value, b.obj[i].value, at(a.obj[i].key), diffs);
    }
  } else if (a.is_array()) {
    if (a.arr.size() != b.arr.size()) diffs.push_back(path + ": " + text(a) + " | " + text(b));
    for (size_t i = 0; i < std::min(a.arr.size(), b.arr.size()); i++)
      compare(a.arr[i], b.arr[i], at(std::to_string(i)), diffs);
  } else if (!(a == b)) {
    diffs.push_back(path + ": " + text(a) + " | " + text(b));
  }
}

TEST(ScriptGoldenWriter, ManifestMatchesTheGoldenMemberByMember) {
  const Written& w = written();
  std::vector<Section> ours = sections_of(w.ours), golden = sections_of(w.golden);
  ASSERT_EQ(ours.size(), 10u);
  ASSERT_EQ(golden.size(), 10u);
  auto a = core::json_parse(std::string(ours[8].payload.begin(), ours[8].payload.end()));
  auto b = core::json_parse(std::string(golden[8].payload.begin(), golden[8].payload.end()));
  ASSERT_TRUE(a.has_value() && b.has_value());
  std::vector<std::string> diffs;
  compare(*a, *b, "", diffs);
  std::string all;
  for (const std::string& d : diffs) all += d + "\n";
  EXPECT_TRUE(diffs.empty()) << all;
  // The explained members are there, in their places, in their forms.
  const JsonValue* hash = core::json_object_get(*a, "semantic_hash");
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(hash->s.size(), 16u);
  EXPECT_EQ(hash->s.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(hash->s, "0000000000000000");
}

}  // namespace
}  // namespace qx::script::lower
