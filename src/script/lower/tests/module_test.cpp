// Whole modules from checked scripts: wabt accepts them with the section order
// of the ABI, our host loads them, and Node's WebAssembly runs their entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "golden.hpp"
#include "script/front.hpp"
#include "script/lower/module.hpp"
#include "script/sema/tables/tables.hpp"
#include "wasm/instance.hpp"
#include "wasm/module.hpp"

namespace qx::script::lower {
namespace {

using Bytes = std::vector<uint8_t>;

// Compiles scripts to WebAssembly bytes and puts them through wabt's tools, the host's loader and
// Node. Each test starts with compile, which checks, lowers and writes one script; the bytes then
// go to a temporary file for the outside tools or straight to wasm::load_script_module. The two
// plot tests run the same script on the same bar values in Node and in the host, so a change to
// the record layout has to be made in both. wabt and Node must be installed, or the tests that use
// them fail with a message naming the package.
struct Compiled {
  CheckedScript checked;
  Bytes bytes;
};

Compiled compile(std::string_view source, bool debug = false) {
  FrontResult r = front_check(source);
  EXPECT_EQ(r.errors, 0) << source;
  auto lowered = module_lower(r.checked, r.tree, debug);
  EXPECT_TRUE(lowered.has_value()) << (lowered ? "" : lowered.error());
  // An empty result tells the caller that lowering was refused; the reason has already been
  // reported as a test failure.
  if (!lowered) return {};
  // Must come before the return, which moves r.checked away while write_module still needs it.
  Bytes bytes = write_module(*lowered, r.checked, source, debug);
  return {std::move(r.checked), std::move(bytes)};
}

std::string write_temp(const Bytes& bytes, const std::string& stem) {
  std::string path = test::temp_path(stem);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the path reaches another process. The caller removes the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// The output of a wabt tool on the module, failing the test when the tool is missing or refuses it.
std::string wabt(const std::string& tool, const std::string& args, const Bytes& bytes) {
  int st = 0;
  // Asking for the version first tells a missing tool apart from a refused module, which would
  // otherwise both show up only as a nonzero status.
  test::run_command(tool + " --version >/dev/null 2>&1", &st);
  EXPECT_EQ(st, 0) << tool << " not found: install the Debian package wabt";
  std::string path = write_temp(bytes, "lower.wasm");
  std::string out = test::run_command(tool + " " + args + " '" + path + "' 2>&1", &st);
  std::remove(path.c_str());
  EXPECT_EQ(st, 0) << tool << ": " << out;
  return out;
}

// Runs `script` under Node with the module's path as its argument; its output.
std::string run_node(const Bytes& module, const std::string& script) {
  int st = 0;
  test::run_command("node --version >/dev/null 2>&1", &st);
  EXPECT_EQ(st, 0) << "node not found: install the Debian package nodejs";
  std::string path = write_temp(module, "node.wasm");
  std::string js = test::temp_path("run.js");
  // The import object is empty, so only modules without imports can be instantiated here. Under
  // Node, process.argv[2] is the first argument after the script's own path. `e` holds the exports
  // that each test's script uses.
  std::ofstream(js) << "const fs = require('fs');\n"
                       "const m = new WebAssembly.Module(fs.readFileSync(process.argv[2]));\n"
                       "const e = new WebAssembly.Instance(m, {}).exports;\n"
                    << script;
  std::string out = test::run_command("node '" + js + "' '" + path + "' 2>&1", &st);
  std::remove(path.c_str());
  std::remove(js.c_str());
  EXPECT_EQ(st, 0) << out;
  return out;
}

// Tests pick scripts by position: index 0 must stay the empty indicator and index 4 the one with
// two plots, close first and then volume.
const char* const kScripts[] = {
    "indicator \"Empty\"\n",
    "indicator \"Inputs\" with lookback = 50\ninput n = 3, \"N\", min = 1\n",
    "strategy \"S\" with size = 2\n",
    "indicator \"P\"\nplot(close)\n",
    "indicator \"Two\"\ninput n = 3, \"N\"\nplot(close)\nplot(volume, \"Volume\", color = #e53935)\n",
};

TEST(ScriptModuleWriter, WabtAcceptsEveryModuleWithTheSectionsInOrder) {
  for (const char* src : kScripts) {
    Compiled c = compile(src);
    ASSERT_FALSE(c.bytes.empty()) << src;
    // The strict feature set: everything but bulk memory switched off.
    wabt("wasm-validate",
         "--disable-mutable-globals --disable-sign-extension "
         "--disable-multi-value --disable-reference-types --disable-simd",
         c.bytes);
    std::string headers = wabt("wasm-objdump", "-h", c.bytes);
    const char* order[] = {"Type", "Function", "Memory",      "Global",      "Export",
                           "Code", "Data",     "\"qx.meta\"", "\"qx.lines\""};
    // Each search starts at the previous hit, so a section that stands before its predecessor is
    // not found and is reported like a missing one.
    size_t at = 0;
    for (const char* s : order) {
      size_t next = headers.find(s, at);
      ASSERT_NE(next, std::string::npos) << s << " missing or out of order in:\n" << headers;
      at = next;
    }
    EXPECT_EQ(headers.find("Import"), std::string::npos) << "no imports without price queries or sequences";
    EXPECT_EQ(headers.find("Table"), std::string::npos);
  }
}

TEST(ScriptModuleWriter, OurHostLoadsAndProbesTheModule) {
  for (const char* src : kScripts) {
    Compiled c = compile(src);
    auto loaded = wasm::load_script_module(c.bytes);
    ASSERT_TRUE(loaded.has_value()) << src << ": " << wasm::script_load_error_text(loaded.error());
    const wasm::ScriptModule& m = **loaded;
    EXPECT_TRUE(m.entries.init && m.entries.on_bar && m.entries.on_event && m.entries.on_timer);
    // The heap starts at 0x45000, inside the fifth 64 KiB page, so even a script without state
    // needs five pages.
    EXPECT_EQ(m.initial_pages, 5u);
    EXPECT_TRUE(m.manifest.semantic_hash.has_value());
    EXPECT_TRUE(m.lines.empty());
  }
}

TEST(ScriptModuleWriter, HashesFollowTheSourceAndIgnoreLineMoves) {
  auto hashes = [](std::string_view src) {
    Compiled c = compile(src);
    auto loaded = wasm::load_script_module(c.bytes);
    EXPECT_TRUE(loaded.has_value());
    // The hashes are copied out because the loaded module goes away when the lambda returns. A
    // failed load gives two zeros after the failure is recorded.
    return loaded ? std::pair((*loaded)->manifest.source_hash, *(*loaded)->manifest.semantic_hash)
                  : std::pair<uint64_t, uint64_t>{};
  };
  auto a = hashes("indicator \"H\"\ninput n = 3, \"N\"\n");
  auto b = hashes("indicator \"H\"\n\n\ninput n = 3, \"N\"\n");
  auto c = hashes("indicator \"H\"\ninput n = 4, \"N\"\n");
  // The source hash covers the text as written, so the blank lines in `b` change it. The semantic
  // hash ignores them but follows the input's default, 3 against 4, since that is part of the
  // manifest.
  EXPECT_EQ(a.first, manifest_source_hash("indicator \"H\"\ninput n = 3, \"N\"\n"));
  EXPECT_NE(a.first, b.first);
  EXPECT_EQ(a.second, b.second);
  EXPECT_NE(a.second, c.second);
}

// Node's WebAssembly runs the entries: the status codes of the ABI, and A
// restored from its committed copy.
TEST(ScriptModuleWriter, NodeRunsTheEntries) {
  Compiled c = compile(kScripts[0]);
  std::string out =
      run_node(c.bytes,
               "const out = [e.qx_abi_version(), e.qx_kind(), e.qx_init()];\n"
               "for (const p of [0, 1, 2, 3, 4]) out.push(e.qx_on_bar(p));\n"
               "for (const n of [-1, 0, 1]) out.push(e.qx_on_event(n), e.qx_on_timer(n));\n"
               "new Uint32Array(e.memory.buffer)[0x3008 / 4] = 1;\n"
               "out.push(e.qx_on_bar(2));\n"
               "const mem = new Uint8Array(e.memory.buffer);\n"
               "out.push(String.fromCharCode(...mem.slice(0x45000, 0x4500f)), e.memory.buffer.byteLength);\n"
               "console.log(out.join(' '));\n");
  // After version, kind and init, phases 0 to 4 give -1 0 0 0 -1: only 1, 2 and 3 are accepted.
  // The script has no event blocks or timers, so the six calls with -1, 0 and 1 all give -1. With
  // the word at 0x3008 set, the same bar call gives -2. The fixed texts at 0x45000 take 15 bytes,
  // and 327680 is five pages of 65536.
  EXPECT_EQ(out, "2 5 0 -1 0 0 0 -1 -1 -1 -1 -1 -1 -1 -2 na-inftruefalse 327680\n");
}

TEST(ScriptModuleWriter, MemoryPlanPlacesTheRegionsAndRefusesMoreThan512Pages) {
  // 0x450C0 plus 5 rounds up to 0x450C8, and 12 rounds up to 16. That region is laid out twice,
  // the second time as its copy, so the next one starts 32 bytes in; 8 more lead to 40, and the
  // last 32 end at 72.
  auto p = plan_memory(5, 12, 8, 0, 32);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->a_start, 0x450C8u);  // 5 bytes of static data, rounded to 8
  EXPECT_EQ(p->w_bytes, 16u);
  EXPECT_EQ(p->a_copy, 0x450C8u + 16);
  EXPECT_EQ(p->b_start, 0x450C8u + 32);
  EXPECT_EQ(p->c_start, 0x450C8u + 40);
  EXPECT_EQ(p->d_start, 0x450C8u + 40);
  EXPECT_EQ(p->end, 0x450C8u + 72);
  EXPECT_EQ(p->pages, 5u);

  auto empty = plan_memory(0, 0, 0, 0, 0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->a_start, 0x450C0u);
  EXPECT_EQ(empty->end, 0x450C0u);

  // The exact space left under 512 pages once the fixed part up to 0x450C0 is taken, so this size
  // fits and 8 bytes more do not.
  const uint32_t limit = 512u * 65536u - 0x450C0u;
  auto exact = plan_memory(0, 0, 0, 0, limit);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->pages, 512u);
  auto over = plan_memory(0, 0, 0, 0, limit + 8);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "this script needs 32 MiB of memory; the limit is 32 MiB (use shorter lengths)");
  // A sum kept in 32 bits would wrap here: 0x450C0 plus three times 0xFFFFFFF0 comes to 0x45090,
  // which looks small enough to fit. The refusal shows that the total is not cut down that way.
  auto huge = plan_memory(0, 0xFFFFFFF0u, 0, 0, 0xFFFFFFF0u);
  ASSERT_FALSE(huge.has_value());
}

// The plot records of one bar, read back by Node from the out-buffer.
TEST(ScriptModuleWriter, NodeRunsPlotsOfBarValues) {
  Compiled c = compile(kScripts[4]);
  // close at ctx + 152 and volume at its own ctx field, set before the call.
  std::string out = run_node(c.bytes,
                             "const dv = new DataView(e.memory.buffer);\n"
                             "e.qx_init();\n"
                             "dv.setFloat64(0x1000 + 152, 101.25, true);\n"
                             "dv.setFloat64(0x1000 + " +
                                 std::to_string(builtin_var_lookup("volume")->offset) +
                                 ", 7, true);\n"
                                 "const out = [e.qx_on_bar(2), dv.getUint32(0x3000, true)];\n"
                                 "for (let r = 0; r < 2; r++) {\n"
                                 "  const a = 0x3010 + 32 * r;\n"
                                 "  out.push(dv.getUint8(a), dv.getUint8(a + 1), dv.getUint16(a + 2, true),\n"
                                 "    dv.getUint32(a + 4, true), dv.getFloat64(a + 8, true),\n"
                                 "    dv.getFloat64(a + 16, true), dv.getUint32(a + 24, true),\n"
                                 "    dv.getUint32(a + 28, true));\n"
                                 "}\n"
                                 "console.log(out.join(' '));\n");
  // Status 0 and two records, then eight fields for each: kind 1, a zero byte, the plot's index, a
  // zero word, the value, and three zeros. Records start 16 bytes into the out-buffer and are 32
  // bytes apart.
  EXPECT_EQ(out, "0 2 1 0 0 0 101.25 0 0 0 1 0 1 0 7 0 0 0\n");
}

// The same bar in our own host: the plot records it takes and checks.
TEST(ScriptModuleWriter, OurHostRunsPlotsOfBarValues) {
  Compiled c = compile(kScripts[4]);
  auto loaded = wasm::load_script_module(c.bytes);
  ASSERT_TRUE(loaded.has_value()) << wasm::script_load_error_text(loaded.error());
  auto inst = wasm::create_script_instance(*loaded, wasm::kStrategyLimits);
  ASSERT_TRUE(inst.has_value()) << wasm::script_load_error_text(inst.error());
  wasm::ScriptInstance& in = **inst;
  ASSERT_TRUE(in.script_call(wasm::call_init(), nullptr).has_value());
  // Offsets count from the start of the context area, so 152 here is the address 0x1000 + 152 in
  // the Node test. memcpy writes the double without needing the bytes to be aligned.
  auto put = [&](uint32_t offset, double v) { std::memcpy(in.ctx_area().data() + offset, &v, 8); };
  put(152, 101.25);
  put(builtin_var_lookup("volume")->offset, 7);
  auto called = in.script_call(wasm::call_bar(2), nullptr);
  ASSERT_TRUE(called.has_value()) << wasm::script_fault_text(called.error());
  auto outs = in.outputs();
  ASSERT_TRUE(outs.has_value()) << wasm::script_fault_text(outs.error());
  // Has to stop the test on a wrong count, because the lines below index both records.
  ASSERT_EQ(outs->size(), 2u);
  EXPECT_EQ((*outs)[0].record.kind, 1);
  EXPECT_EQ((*outs)[0].record.index, 0);
  EXPECT_EQ((*outs)[0].record.a, 101.25);
  EXPECT_EQ((*outs)[1].record.index, 1);
  EXPECT_EQ((*outs)[1].record.a, 7.0);
}

}  // namespace
}  // namespace qx::script::lower
