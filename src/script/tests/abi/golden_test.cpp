// The golden module against independent tools (wabt, Python's json) and our
// engine: the bytes the compiler and the host are both tested against must
// themselves be right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "golden.hpp"
#include "script/abi/abi.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::script::test {
namespace {

namespace we = qx::wasm_engine;
namespace abi = qx::script::abi;

// Splits a module into its sections; fails the test on a malformed frame.
std::vector<Section> sections(const std::vector<std::uint8_t>& b) {
  // The failure is recorded without stopping the test, and an empty list comes back, so callers
  // check the count before they index.
  auto s = module_sections(b);
  EXPECT_TRUE(s.has_value()) << s.error();
  return s.value_or(std::vector<Section>{});
}

std::vector<std::uint8_t> module_or_fail() {
  auto m = golden_module();
  EXPECT_TRUE(m.has_value()) << m.error();
  return m.value_or(std::vector<std::uint8_t>{});
}

std::string write_temp(const std::vector<std::uint8_t>& bytes, const std::string& stem) {
  std::string path = temp_path(stem);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // an outside tool opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

TEST(GoldenModule, WabtAcceptsTheAssembledModule) {
  auto bytes = module_or_fail();
  ASSERT_FALSE(bytes.empty());
  std::string path = write_temp(bytes, "validate.wasm");
  int st = 0;
  std::string log = run_command("wasm-validate '" + path + "'", &st);
  std::remove(path.c_str());
  EXPECT_EQ(st, 0) << "wasm-validate (Debian package wabt) refused the module: " << log;
}

TEST(GoldenModule, MissingAssemblerNamesItsPackage) {
  // Copied into a string because `setenv` may invalidate the pointer `getenv` returned. PATH is
  // put back before the first assertion, so a failing check cannot leave later tests in this
  // process without their tools.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/nonexistent", 1);
  // The shell still starts, since it is run by full path, and it is the `wat2wasm --version` probe
  // that returns a nonzero status. QX_SOURCE_DIR must be set, or an earlier error without the word
  // wabt comes back.
  auto m = golden_module();
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(m.has_value());
  EXPECT_NE(m.error().find("wabt"), std::string::npos) << m.error();
}

// Only instructions the compiler's function writer emits, read back by
// wabt's disassembler.
TEST(GoldenModule, UsesOnlyInstructionsTheCompilerWrites) {
  auto bytes = module_or_fail();
  ASSERT_FALSE(bytes.empty());
  std::string path = write_temp(bytes, "objdump.wasm");
  int st = 0;
  std::string code = run_command("wasm-objdump -d '" + path + "'", &st);
  std::remove(path.c_str());
  ASSERT_EQ(st, 0) << "wasm-objdump (Debian package wabt) failed: " << code;
  // This also shows that the listing has content; an empty one would pass all the absence checks
  // below.
  EXPECT_NE(code.find("memory.copy"), std::string::npos);
  for (const char* op : {"global.get", "local.tee", "br_table", "select", "memory.grow", "call_indirect", "f32."})
    EXPECT_EQ(code.find(op), std::string::npos) << op;
}

TEST(GoldenModule, SectionsComeInAbiOrderWithTheFixedBytes) {
  auto bytes = module_or_fail();
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<std::uint8_t>{0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00}));
  auto secs = sections(bytes);
  std::vector<std::string> order;
  for (const Section& s : secs) order.push_back(s.id == 0 ? s.name : std::to_string(s.id));
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "5", "6", "7", "10", "11", "qx.meta", "qx.lines"}));
  ASSERT_EQ(secs.size(), 10u);
  // one memory of 5..512 pages; one mutable i32 global set to 0
  EXPECT_EQ(secs[3].payload, (std::vector<std::uint8_t>{0x01, 0x01, 0x05, 0x80, 0x04}));
  EXPECT_EQ(secs[4].payload, (std::vector<std::uint8_t>{0x01, 0x7F, 0x01, 0x41, 0x00, 0x0B}));
  // the line table of a module whose functions carry no line: the count 0 alone
  EXPECT_EQ(secs[9].payload, (std::vector<std::uint8_t>{0x00}));
  // the manifest is stored compact
  std::string meta(secs[8].payload.begin(), secs[8].payload.end());
  // Compacting a compact text must change nothing. This check allows blanks inside strings, which
  // a plain search for spaces would wrongly reject.
  EXPECT_EQ(meta, compact_json(meta));
  EXPECT_EQ(meta.find('\n'), std::string::npos);
}

TEST(GoldenModule, ImportsAndExportsAreTheAbis) {
  auto bytes = module_or_fail();
  ASSERT_FALSE(bytes.empty());
  auto mod = we::Module::compile(bytes);
  ASSERT_TRUE(mod.has_value()) << we::error_text(mod.error());
  std::vector<std::string> imports, exports;
  for (const we::ExternDesc& d : (*mod)->imports())
    imports.push_back(d.module + "." + d.name + " " + we::func_type_text(d.func));
  for (const we::ExternDesc& d : (*mod)->exports())
    exports.push_back(d.name + "/" + std::to_string(int(d.kind)) + "/" + std::to_string(d.index));
  EXPECT_EQ(imports, (std::vector<std::string>{"qx.at_price [I32, F64] -> [F64]", "qx.seq [I32, I32] -> [I32]"}));
  // memory, line register, then the exported functions in function order
  // (imports are functions 0 and 1; on_event_0 and on_timer_0 are 5 and 6)
  EXPECT_EQ(exports, (std::vector<std::string>{"memory/2/0", "qx_line/3/0", "qx_abi_version/0/2", "qx_kind/0/3",
                                               "qx_on_bar/0/4", "qx_on_event/0/7", "qx_on_timer/0/8", "qx_init/0/9"}));
}

// The manifest read by Python's json module, not by our code.
TEST(GoldenModule, ManifestCarriesTheFixedLayout) {
  auto bytes = module_or_fail();
  ASSERT_FALSE(bytes.empty());
  auto secs = sections(bytes);
  ASSERT_EQ(secs.size(), 10u);
  std::string path = write_temp(secs[8].payload, "meta.json");
  int st = 0;
  // The script sits in single quotes for the shell, so it uses only double quotes inside.
  // `run_command` merges stderr into the output, so a Python warning would also show up as a
  // difference.
  std::string out = run_command(
      "/usr/bin/python3 -c 'import json,sys\n"
      "m = json.load(open(sys.argv[1]))\n"
      "for k, v in m[\"layout\"].items(): print(k, v)\n"
      "print(\"memory.heap\", m[\"memory\"][\"heap\"])\n"
      "print(\"min_host_minor\", m[\"min_host_minor\"])\n"
      "print(\"kind\", m[\"kind\"])' '" +
          path + "'",
      &st);
  std::remove(path.c_str());
  ASSERT_EQ(st, 0) << "python3 (Debian package python3) could not read the manifest: " << out;
  std::ostringstream want;
  // Python prints the keys in file order, so the manifest must list its layout in the order of
  // `kLayout` as well as with equal values.
  for (const abi::LayoutEntry& e : abi::kLayout) want << e.key << ' ' << e.value << '\n';
  want << "memory.heap " << abi::kStaticDataAddress << "\nmin_host_minor 1\nkind strategy\n";
  EXPECT_EQ(out, want.str());
}

// An instance of the golden module with inert host functions.
struct Golden {
  std::shared_ptr<const we::Module> module;
  we::Store store;
  // Null when compiling or instantiating failed; the tests assert it before use.
  we::Instance* inst = nullptr;
  // Sequence 0 has seq_items items, item i carrying i + 1 in field 0; with
  // endless_seq every page claims that more follow.
  std::int32_t seq_items = 0;
  bool endless_seq = false;
  int seq_calls = 0;
  std::vector<std::pair<std::int32_t, double>> at_price_calls;

  Golden() {
    auto bytes = module_or_fail();
    auto m = we::Module::compile(bytes);
    if (!m) {
      ADD_FAILURE() << we::error_text(m.error());
      return;
    }
    module = *m;
    we::Linker linker;
    // Both host functions capture `this`, so the object must stay where it was built: the instance
    // held by a copy would still write to the first object's fields.
    linker.define_func(
        "qx", "at_price", {{we::ValType::I32, we::ValType::F64}, {we::ValType::F64}},
        [this](we::Caller&, const std::uint64_t* a, std::uint64_t* r) -> std::expected<void, we::WasmError> {
          at_price_calls.emplace_back(std::int32_t(a[0]), we::Value{we::ValType::F64, a[1]}.as_f64());
          r[0] = we::Value::f64(7.5).bits;
          return {};
        });
    linker.define_func(
        "qx", "seq", {{we::ValType::I32, we::ValType::I32}, {we::ValType::I32}},
        [this](we::Caller& c, const std::uint64_t* a, std::uint64_t* r) -> std::expected<void, we::WasmError> {
          ++seq_calls;
          auto cursor = std::int32_t(a[1]);
          // A page holds at most 1024 items. With 2500 items the cursors 0, 1024 and 2048 give
          // pages of 1024, 1024 and 452; a cursor past the end gives an empty page.
          std::int32_t left = endless_seq ? 1024 : std::max(0, seq_items - cursor);
          std::uint32_t count = std::uint32_t(std::min(left, 1024));
          for (std::uint32_t n = 0; n < count; ++n) {
            // The value follows the item's place in the whole sequence, not in the page: the first
            // item at cursor 1024 carries 1025. Items lie 64 bytes apart after a 16-byte head, and
            // only their first eight bytes are written.
            double v = double(cursor) + n + 1;
            c.memory()->write(0x34010 + 64 * n, &v, 8);
          }
          bool more = endless_seq || cursor + std::int32_t(count) < seq_items;
          // The count, a flag for more, and the cursor of the next page, which is all ones on the
          // last page. The count is also the function's result.
          std::uint32_t head[3] = {count, more ? 1u : 0u, more ? std::uint32_t(cursor) + count : 0xFFFFFFFFu};
          c.memory()->write(0x34000, head, sizeof head);
          r[0] = count;
          return {};
        });
    store.set_fuel(10'000'000);
    auto i = linker.instantiate(store, module);
    if (!i) {
      ADD_FAILURE() << we::error_text(i.error());
      return;
    }
    inst = *i;
  }
  we::Result<std::vector<we::Value>> call(const char* name, std::vector<we::Value> args = {}) {
    // Refilled for every call, so a long call does not starve the next; a test that needs a small
    // budget has to go through `store.call` itself.
    store.set_fuel(10'000'000);
    return store.call(inst->func(name), args);
  }
  void set_input(std::uint32_t i, double v) { inst->memory()->write(abi::kInputsAddress + 8 * i, &v, 8); }
  template <class T>
  T at(std::uint32_t addr) const {
    T v{};
    EXPECT_TRUE(inst->memory()->read(addr, &v, sizeof v));
    return v;
  }
  void put_f64(std::uint32_t addr, double v) { inst->memory()->write(addr, &v, 8); }
  void put_u32(std::uint32_t addr, std::uint32_t v) { inst->memory()->write(addr, &v, 4); }
  // What the host does between calls: takes the outputs and empties the buffer.
  void clear_out() {
    // Only the 16-byte head with the counters is zeroed. Bytes of older records stay behind it
    // from 0x3010 on, so a test should read just the records the head counts.
    std::uint8_t zero[16] = {};
    inst->memory()->write(0x3000, zero, 16);
  }
  std::int32_t status(const char* name, std::int32_t arg) {
    auto r = call(name, {we::Value::i32(arg)});
    EXPECT_TRUE(r.has_value()) << we::error_text(r.error());
    // 99 is none of the statuses tested for, so a trapped call cannot be taken for an expected
    // result.
    return r ? r->at(0).as_i32() : 99;
  }
  std::string text(std::uint32_t offset, std::uint32_t len) const {
    std::string s(len, '\0');
    EXPECT_TRUE(inst->memory()->read(0x24000 + offset, s.data(), len));
    return s;
  }
  // The global can still be read after a trap, which is how tests learn the line where a call
  // stopped.
  std::int32_t line() const { return inst->global(abi::kExportLine)->get().as_i32(); }
};

TEST(GoldenModule, EngineLoadsItAndReadsVersionAndKind) {
  Golden g;
  ASSERT_NE(g.inst, nullptr);
  EXPECT_EQ(g.inst->memory()->pages(), abi::kMinPages);
  auto v = g.call("qx_abi_version");
  ASSERT_TRUE(v.has_value()) << we::error_text(v.error());
  EXPECT_EQ(v->at(0).as_i32(), abi::kAbiMajor);
  auto k = g.call("qx_kind");
  ASSERT_TRUE(k.has_value()) << we::error_text(k.error());
  EXPECT_EQ(k->at(0).as_i32(), abi::kModuleKind);
  // Zero-filled, and it must stay larger than the text read into it, so that the conversion to a
  // string below finds its end.
  char texts[16] = {};
  ASSERT_TRUE(g.inst->memory()->read(abi::kConstTextAddress, texts, abi::kConstTexts.size()));
  EXPECT_EQ(std::string(texts), abi::kConstTexts);
}

TEST(GoldenModule, InitFailsItsCheckOnLineThreeUnlessSizeIsAboveZero) {
  struct Case {
    double size;
    bool traps;
  };
  // NaN has to fail too, so the script's check must be that size is above zero; a test for zero or
  // less would let NaN through, as every ordered comparison with it is false.
  for (Case c : {Case{0.0, true}, Case{-1.0, true}, Case{std::numeric_limits<double>::quiet_NaN(), true},
                 Case{0.5, false}, Case{1.0, false}}) {
    SCOPED_TRACE(c.size);
    Golden g;
    ASSERT_NE(g.inst, nullptr);
    g.set_input(0, c.size);
    auto r = g.call("qx_init");
    if (c.traps) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, we::WasmErrorKind::Trap);
      EXPECT_EQ(r.error().trap, we::Trap::Unreachable);
      EXPECT_EQ(g.line(), 3);
    } else {
      ASSERT_TRUE(r.has_value()) << we::error_text(r.error());
      EXPECT_EQ(r->at(0).as_i32(), int32_t(abi::Status::Done));
    }
  }
}

// Offsets written out here as the record catalogue gives them, not taken
// from our headers.
TEST(GoldenModule, BarCallWritesItsRecordsAndPagesThroughASequence) {
  Golden g;
  ASSERT_NE(g.inst, nullptr);
  g.seq_items = 2500;
  g.set_input(0, 3.0);
  auto init = g.call("qx_init");
  ASSERT_TRUE(init.has_value()) << we::error_text(init.error());
  g.clear_out();
  g.put_f64(0x1000 + 0x98, 101.25);  // close
  ASSERT_EQ(g.status("qx_on_bar", 2), 0);

  // A slot is 32 bytes: the plot starts at 0x3010, the mark at 0x3030 and the order at 0x3050,
  // which fills 128 bytes, so 1 + 1 + 4 slots.
  EXPECT_EQ(g.at<std::uint32_t>(0x3000), 6u);  // plot, mark, order (4 slots)
  EXPECT_EQ(g.at<std::uint32_t>(0x3004), 2u);
  EXPECT_EQ(g.at<std::uint32_t>(0x3008), 0u);
  // plot 0 of close
  EXPECT_EQ(g.at<std::uint32_t>(0x3010), 1u);
  EXPECT_EQ(g.at<double>(0x3018), 101.25);
  // mark 0 above the bar, text "hi"
  EXPECT_EQ(g.at<std::uint32_t>(0x3030), 4u);
  EXPECT_TRUE(std::isnan(g.at<double>(0x3038)));
  EXPECT_EQ(g.at<std::uint32_t>(0x3048), 0u);
  EXPECT_EQ(g.at<std::uint32_t>(0x304C), 2u);
  EXPECT_EQ(g.text(0, 2), "hi");
  // order 0: go_long 3 with tag 1 and a stop_loss distance of 2.0
  const std::uint32_t o = 0x3050;
  EXPECT_EQ(g.at<std::uint32_t>(o), 20u);
  EXPECT_EQ(g.at<std::uint32_t>(o + 4), 1u);
  EXPECT_EQ(g.at<double>(o + 8), 3.0);
  EXPECT_EQ(g.at<double>(o + 32), 2.0);
  // fields the request does not give are zero: the host refuses anything else
  for (std::uint32_t off : {16u, 24u, 40u, 48u, 56u, 64u, 72u, 80u})
    EXPECT_EQ(g.at<double>(o + off), 0.0) << "offset " << off;
  // Bits 0 and 3 match the two number fields that are set, counting eight-byte fields from `o +
  // 8`: the size at `o + 8` and the distance at `o + 32`.
  EXPECT_EQ(g.at<std::uint32_t>(o + 88), 0b1001u);
  EXPECT_EQ(g.at<std::uint32_t>(o + 92), 1u);
  EXPECT_EQ(g.at<std::uint32_t>(o + 96), 0u);
  for (std::uint32_t b = 100; b < 128; ++b) EXPECT_EQ(g.at<std::uint8_t>(o + b), 0u) << b;

  // at_price(0, close); three pages of the sequence, summed
  ASSERT_EQ(g.at_price_calls.size(), 1u);
  EXPECT_EQ(g.at_price_calls[0], (std::pair<std::int32_t, double>{0, 101.25}));
  EXPECT_EQ(g.at<double>(0x45108), 7.5);
  EXPECT_EQ(g.seq_calls, 3);
  // Items 1 to 2500 add up to 3126250, so a page skipped or read twice would change the sum.
  EXPECT_EQ(g.at<double>(0x45110), 2500.0 * 2501.0 / 2.0);
}

TEST(GoldenModule, FormingUpdatesLeaveNoTraceAndClosingOnesCommit) {
  Golden g;
  ASSERT_NE(g.inst, nullptr);
  g.set_input(0, 1.0);
  ASSERT_TRUE(g.call("qx_init").has_value());
  // bars seen after each call: forming calls start from the committed state
  struct Step {
    std::int32_t phase;
    double bars;
  };
  // Phase 1 shows the committed count plus one and keeps nothing, so repeating it still gives 1.
  // Phases 2 and 3 commit: after 2 a forming call sees 2, and after 3 it sees 3.
  for (Step s : {Step{1, 1}, Step{1, 1}, Step{2, 1}, Step{1, 2}, Step{3, 2}, Step{1, 3}}) {
    SCOPED_TRACE(s.phase);
    g.clear_out();
    ASSERT_EQ(g.status("qx_on_bar", s.phase), 0);
    EXPECT_EQ(g.at<double>(0x45100), s.bars);
  }
}

TEST(GoldenModule, EntriesReturnEachStatus) {
  Golden g;
  ASSERT_NE(g.inst, nullptr);
  g.set_input(0, 1.0);
  ASSERT_TRUE(g.call("qx_init").has_value());
  // refused: bad phase, unknown handler or timer; nothing touched
  g.clear_out();
  for (std::int32_t phase : {0, 4, -1}) EXPECT_EQ(g.status("qx_on_bar", phase), -1) << phase;
  EXPECT_EQ(g.status("qx_on_event", 1), -1);
  EXPECT_EQ(g.status("qx_on_timer", 1), -1);
  EXPECT_EQ(g.at<std::uint32_t>(0x3000), 0u);
  EXPECT_EQ(g.at<double>(0x45100), 0.0);
  EXPECT_EQ(g.seq_calls, 0);
  // overflow: a full out-buffer
  g.put_u32(0x3000, 4096);
  // The slot count claims that all 4096 are taken, so the call must raise the flag at 0x3008 and
  // leave the count as it was.
  EXPECT_EQ(g.status("qx_on_bar", 1), -2);
  EXPECT_EQ(g.at<std::uint32_t>(0x3008), 1u);
  EXPECT_EQ(g.at<std::uint32_t>(0x3000), 4096u);
  // loop limit: a sequence that never ends; an endless timer loop
  g.clear_out();
  // The output head was cleared first, or this call would meet the full buffer again and return
  // -2.
  g.endless_seq = true;
  EXPECT_EQ(g.status("qx_on_bar", 1), -3);
  // The full budget of `call` lets the endless loop reach its limit before the fuel runs out;
  // otherwise `status` would report a trap.
  EXPECT_EQ(g.status("qx_on_timer", 0), -3);
}

TEST(GoldenModule, TimerRunsOutOfFuelOnItsLine) {
  Golden g;
  ASSERT_NE(g.inst, nullptr);
  // The direct `store.call` below keeps this small budget, which `Golden::call` would refill. The
  // same timer handler returns -3 when it has ten million units, so 1000 must run out before the
  // loop limit.
  g.store.set_fuel(1000);
  auto r = g.store.call(g.inst->func("qx_on_timer"), std::vector<we::Value>{we::Value::i32(0)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().trap, we::Trap::OutOfFuel);
  EXPECT_EQ(g.line(), 9);
}

TEST(GoldenModule, TouchHandlerLogsTheLabel) {
  struct Case {
    double len;
    std::string want;
  };
  const std::string long_label(250, 'z');
  for (const Case& c : {Case{5, "zone1"}, Case{0, ""}, Case{250, std::string(200, 'z')}}) {
    SCOPED_TRACE(c.len);
    Golden g;
    ASSERT_NE(g.inst, nullptr);
    // The stored length is a double and may exceed the text that follows: in the last case 250 is
    // announced, 200 bytes are written, and the handler must log no more than 200.
    g.put_f64(0x2430, c.len);
    g.inst->memory()->write(0x2438, c.len == 5 ? "zone1" : long_label.data(), std::size_t(std::min(c.len, 200.0)));
    ASSERT_EQ(g.status("qx_on_event", 0), 0);
    EXPECT_EQ(g.at<std::uint32_t>(0x3000), 1u);
    EXPECT_EQ(g.at<std::uint32_t>(0x3010), 6u);
    EXPECT_EQ(g.at<std::uint32_t>(0x3028), 0u);
    EXPECT_EQ(g.at<std::uint32_t>(0x302C), c.want.size());
    EXPECT_EQ(g.text(0, std::uint32_t(c.want.size())), c.want);
  }
}

}  // namespace
}  // namespace qx::script::test
