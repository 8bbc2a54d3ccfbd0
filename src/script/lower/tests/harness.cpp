/*
 * Turns script text into module bytes and reduces each call into a module to one line of text, so
 * that runs in the native host and in Node can be compared as strings. The native side writes a
 * bar into the instance's context area and formats the output memory afterwards; the Node side
 * does the same through generated JavaScript that node_runs executes and splits into runs. Both
 * sides must agree on addresses, field order, status folding and hex format, so a change to one
 * needs the same change to the other.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "golden.hpp"
#include "script/abi/abi.hpp"
#include "script/abi/ctx.hpp"
#include "script/lower/module.hpp"

namespace qx::script::lower::harness {

Compiled compile(const std::string& src, bool debug) {
  Compiled c{src, front_check(src), {}};
  std::string messages;
  for (const Diagnostic& d : c.front.diagnostics) messages += std::to_string(d.line) + ": " + d.message + "\n";
  // EXPECT does not stop the function: lowering is still tried after front-end errors, and a
  // failed lowering leaves `bytes` empty.
  EXPECT_EQ(c.front.errors, 0) << src << messages;
  auto lowered = module_lower(c.front.checked, c.front.tree, debug);
  EXPECT_TRUE(lowered.has_value()) << src << (lowered ? "" : lowered.error());
  if (lowered) c.bytes = write_module(*lowered, c.front.checked, src, debug);
  return c;
}

std::vector<double> input_defaults(const CheckedScript& c) {
  std::vector<double> v;
  for (const ScriptInput& in : c.inputs) v.push_back(in.default_value);
  return v;
}

// Fills the context fields by byte offset, the flags as 4 bytes at offset 8. The bar's phase is
// not stored here. node_put_bar writes the same fields.
void put_bar(wasm::ScriptInstance& in, const Bar& b, double tick) {
  auto put = [&](uint32_t offset, double v) { std::memcpy(in.ctx_area().data() + offset, &v, 8); };
  put(ctx::open, b.open);
  put(ctx::high, b.high);
  put(ctx::low, b.low);
  put(ctx::close, b.close);
  put(ctx::volume, b.volume);
  put(ctx::tick_size, tick);
  std::memcpy(in.ctx_area().data() + 8, &b.flags, 4);
}

// Folds a call's outcome to 0, the loop limit status or 99, the same three classes kNodeDump
// prints. A fault counts as the loop limit only if its message contains "loop".
int status_of(const std::expected<void, wasm::ScriptFault>& called) {
  if (called) return 0;
  return called.error().message.find("loop") != std::string::npos ? int(abi::Status::LoopLimit) : 99;
}

std::string call_line(int status, std::span<const uint8_t> mem) {
  uint32_t count = 0, text = 0;
  std::memcpy(&count, mem.data() + abi::kOutCountAddress, 4);
  std::memcpy(&text, mem.data() + abi::kTextUsedAddress, 4);
  // The count comes from module memory, so it is capped before it sets the end of the dump.
  size_t end = abi::kRecordsAddress + size_t(std::min<uint32_t>(count, abi::kOutCap)) * abi::kRecordSize;
  std::string out = std::to_string(status) + ' ';
  char hex[3];
  auto add = [&](size_t from, size_t to) {
    for (size_t a = from; a < to; a++) {
      std::snprintf(hex, sizeof hex, "%02x", mem[a]);
      out += hex;
    }
  };
  add(abi::kOutCountAddress, end);
  out += ' ';
  add(abi::kTextAddress, abi::kTextAddress + std::min<uint32_t>(text, abi::kTextCap));
  return out + '\n';
}

std::string write_temp(const Bytes& bytes, const std::string& stem) {
  std::string path = test::temp_path(stem);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path is handed out. Removing the file is left to the caller.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

std::string wabt_strict(const std::vector<Compiled>& modules) {
  int st = 0;
  test::run_command("wasm-validate --version >/dev/null 2>&1 && wasm-objdump --version >/dev/null 2>&1", &st);
  if (st != 0) return "wasm-validate or wasm-objdump not found: install the Debian package wabt";
  std::string list;
  std::vector<std::string> paths;
  for (size_t i = 0; i < modules.size(); i++) {
    paths.push_back(write_temp(modules[i].bytes, "strict" + std::to_string(i) + ".wasm"));
    list += " '" + paths.back() + "'";
  }
  // Only the output text tells the result, and empty means every module passed. The exit status is
  // no use: when grep finds no table, the loop itself ends with a nonzero status.
  std::string out = test::run_command(
      "for f in" + list +
          "; do wasm-validate --disable-mutable-globals --disable-sign-extension --disable-multi-value "
          "--disable-reference-types --disable-simd \"$f\" || echo \"invalid $f\"; "
          "wasm-objdump -h \"$f\" | grep -q Table && echo \"table in $f\"; done 2>&1",
      &st);
  for (const std::string& p : paths) std::remove(p.c_str());
  return out;
}

std::string node_bars(std::span<const Bar> bars) {
  std::ostringstream js;
  // 17 significant digits bring a finite double back unchanged: 0.1 is written as
  // 0.10000000000000001 and parses to the same value.
  js.precision(17);
  js << "const bars = [";
  for (const Bar& b : bars)
    js << '[' << b.phase << ',' << b.open << ',' << b.high << ',' << b.low << ',' << b.close << ',' << b.volume << ','
       << b.flags << "],";
  js << "];\n";
  return js.str();
}

// The snippet expects the instance's exports as `e` and a row of node_bars as `b`, where b[0] is
// the phase, b[1] to b[5] the prices and volume, and b[6] the flags. Its own braces keep `d`
// local.
std::string node_put_bar(double tick) {
  std::ostringstream js;
  js.precision(17);
  js << "    {\n      const d = new DataView(e.memory.buffer);\n";
  for (auto [i, off] : {std::pair{1, ctx::open}, {2, ctx::high}, {3, ctx::low}, {4, ctx::close}, {5, ctx::volume}})
    js << "      d.setFloat64(" << abi::kCtxAddress + off << ", b[" << i << "], true);\n";
  js << "      d.setFloat64(" << abi::kCtxAddress + ctx::tick_size << ", " << tick << ", true);\n"
     << "      d.setUint32(" << abi::kCtxAddress + 8 << ", b[6], true);\n    }\n";
  return js.str();
}

// JavaScript counterpart of call_line, with addresses and caps as literals. With a count of 2 it
// dumps 0x3000 up to 0x3050, 80 bytes. It then zeroes the 16 header bytes, so the next call starts
// with a count of zero.
const char* const kNodeDump =
    "const dump = (e, st) => {\n"
    "  const d = new DataView(e.memory.buffer), mem = new Uint8Array(e.memory.buffer);\n"
    "  const count = Math.min(d.getUint32(0x3000, true), 4096);\n"
    "  let hex = '';\n"
    "  for (let a = 0x3000; a < 0x3010 + 32 * count; a++) hex += mem[a].toString(16).padStart(2, '0');\n"
    "  hex += ' ';\n"
    "  const used = Math.min(d.getUint32(0x3004, true), 65536);\n"
    "  for (let a = 0x24000; a < 0x24000 + used; a++) hex += mem[a].toString(16).padStart(2, '0');\n"
    "  mem.fill(0, 0x3000, 0x3010);\n"
    "  return (st === 0 ? 0 : st === -3 ? -3 : 99) + ' ' + hex + '\\n';\n"
    "};\n";

std::vector<std::string> node_runs(const std::string& js, const std::vector<std::string>& remove) {
  int st = 0;
  test::run_command("node --version >/dev/null 2>&1", &st);
  EXPECT_EQ(st, 0) << "node not found: install the Debian package nodejs";
  std::string js_path = test::temp_path("runs.js");
  std::ofstream(js_path) << js;
  std::string out = test::run_command("node '" + js_path + "' 2>&1", &st);
  for (const std::string& p : remove) std::remove(p.c_str());
  std::remove(js_path.c_str());
  EXPECT_EQ(st, 0) << out;
  // Each "end" line closes a run and opens the next, so "a, end, b, end" gives "a", "b" and an
  // empty last entry, which is dropped below. Output after the last "end" is dropped with it.
  std::vector<std::string> runs(1);
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "end")
      runs.emplace_back();
    else
      runs.back() += line + "\n";
  }
  runs.pop_back();
  return runs;
}

}  // namespace qx::script::lower::harness
