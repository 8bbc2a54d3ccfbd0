/*
 * Builds the script modules that tests load, and a fake host for them to call. ScriptWat::text
 * wraps the replaceable pieces in a complete module, wat assembles it with the external wat2wasm,
 * with_sections appends the custom sections, and load and instance turn the bytes into a script
 * instance. The golden helpers start from the stored ABI module instead, while splice and
 * with_locals alter finished bytes. Problems are recorded with ADD_FAILURE, which does not stop
 * the test, so helpers still return, with an empty, null or unedited value.
 */
#include "testkit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "golden.hpp"

namespace qx::wasm::test {
namespace {

// A file that cannot be opened gives an empty string, so a wrong directory shows up later, as an
// edit that is not found or a failed assembly.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string golden_dir() {
  const char* src = std::getenv("QX_SOURCE_DIR");
  return std::string(src ? src : ".") + "/src/script/abi/golden/";
}

}  // namespace

Bytes wat(const std::string& text) {
  // Counts up across calls, so modules assembled in one process do not share file names.
  static int serial = 0;
  std::string stem = "host" + std::to_string(serial++);
  std::string in = script::test::temp_path(stem + ".wat"), out = script::test::temp_path(stem + ".wasm");
  {
    // The inner scope closes the stream, which flushes the text to disk before wat2wasm reads it.
    std::ofstream f(in);
    f << text;
  }
  int st = 0;
  script::test::run_command("wat2wasm --version", &st);
  if (st != 0) ADD_FAILURE() << "wat2wasm is missing: install the Debian package wabt";
  std::string log = script::test::run_command("wat2wasm '" + in + "' -o '" + out + "'", &st);
  std::remove(in.c_str());
  if (st != 0) {
    ADD_FAILURE() << "wat2wasm refused the module: " << log << "\n" << text;
    return {};
  }
  std::string bytes = read_text(out);
  std::remove(out.c_str());
  return Bytes(bytes.begin(), bytes.end());
}

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
// The do loop makes zero come out as one 00 byte rather than nothing.
void put_leb(Bytes& out, uint64_t v) {
  do {
    uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? b | 0x80 : b);
  } while (v);
}

void put_custom(Bytes& out, const std::string& name, const std::string& payload) {
  // Built apart because the section size goes in front and covers the name length, the name and
  // the payload.
  Bytes body;
  put_leb(body, name.size());
  body.insert(body.end(), name.begin(), name.end());
  body.insert(body.end(), payload.begin(), payload.end());
  out.push_back(0);
  put_leb(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

Bytes with_sections(Bytes wasm, const std::string& meta_text, std::optional<std::string> lines) {
  put_custom(wasm, "qx.meta", meta_text);
  if (lines) put_custom(wasm, "qx.lines", *lines);
  return wasm;
}

std::string meta(const std::string& extra) {
  return "{\"kind\":\"strategy\"" + extra +
         ",\"layout\":{\"ctx\":4096,\"inputs\":8192,\"event\":9216,\"out\":12288,\"out_cap\":4096,\"text\":147456,"
         "\"text_cap\":65536,\"seq\":212992,\"seq_cap\":1024,\"heap\":282624}}";
}

// Imports come first because the text format wants them ahead of definitions. The bar, event and
// timer bodies can read their argument as $p, init has none, and all of them and `extra` can use
// the global $line.
std::string ScriptWat::text() const {
  return "(module\n" + imports + "\n(memory (export \"memory\") " + memory +
         ")\n(global $line (export \"qx_line\") (mut i32) (i32.const 0))\n"
         "(func (export \"qx_abi_version\") (result i32) i32.const 2)\n"
         "(func (export \"qx_kind\") (result i32) i32.const 5)\n"
         "(func $init (export \"qx_init\") (result i32) " +
         init + ")\n(func $bar (export \"qx_on_bar\") (param $p i32) (result i32) " + bar +
         ")\n(func $event (export \"qx_on_event\") (param $p i32) (result i32) " + event +
         ")\n(func $timer (export \"qx_on_timer\") (param $p i32) (result i32) " + timer + ")\n" + extra + ")\n";
}

std::shared_ptr<const ScriptModule> load(const ScriptWat& w, const std::string& meta_text,
                                         std::optional<std::string> lines) {
  Bytes b = with_sections(wat(w.text()), meta_text, lines);
  auto m = load_script_module(b);
  if (!m) {
    ADD_FAILURE() << script_load_error_text(m.error());
    return nullptr;
  }
  return *m;
}

std::string refusal(const Bytes& bytes) {
  auto m = load_script_module(bytes);
  if (m) return "(loaded)";
  return script_load_error_text(m.error());
}

std::unique_ptr<ScriptInstance> instance(const std::shared_ptr<const ScriptModule>& m, InstanceLimits limits,
                                         std::vector<double> inputs) {
  // A null module has already been reported by load, so calls can be chained without a second
  // failure.
  if (!m) return nullptr;
  auto s = create_script_instance(m, limits, inputs);
  if (!s) {
    ADD_FAILURE() << script_load_error_text(s.error());
    return nullptr;
  }
  return std::move(*s);
}

std::string golden_meta(const std::string& from, const std::string& to) {
  std::string m = script::test::compact_json(read_text(golden_dir() + "abi_v2.meta.json"));
  // Only the first occurrence is replaced, and the search runs on compacted JSON, so `from` must
  // be written in compact form.
  if (!from.empty()) {
    size_t at = m.find(from);
    if (at == std::string::npos)
      ADD_FAILURE() << "not in the golden manifest: " << from;
    else
      m.replace(at, from.size(), to);
  }
  return m;
}

Bytes golden(const Edits& edits) {
  if (edits.empty()) {
    auto g = script::test::golden_module();
    if (!g) {
      ADD_FAILURE() << g.error();
      return {};
    }
    return *g;
  }
  std::string text = read_text(golden_dir() + "abi_v2.wat");
  for (const auto& [from, to] : edits) {
    size_t at = text.find(from);
    if (at == std::string::npos) ADD_FAILURE() << "not in the golden module: " << from;
    // Resumes after the inserted text, so a `to` that contains `from` does not loop. Edits run in
    // order, and later ones see the results of earlier ones.
    for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  }
  return with_sections(wat(text), golden_meta());
}

// Sizes stored in the module are not recomputed; a replacement of another length needs its own
// edits to the section and body sizes.
Bytes splice(Bytes b, const Bytes& from, const Bytes& to) {
  auto it = std::search(b.begin(), b.end(), from.begin(), from.end());
  if (it == b.end()) {
    ADD_FAILURE() << "byte pattern not found";
    return b;
  }
  size_t at = size_t(it - b.begin());
  b.erase(b.begin() + at, b.begin() + at + from.size());
  b.insert(b.begin() + at, to.begin(), to.end());
  return b;
}

}  // namespace qx::wasm::test

namespace qx::wasm::test {

double FakeHooks::at_price(int32_t, double price) {
  // Counted before the throw, so a failing call shows up in the counter too.
  at_price_calls++;
  if (throw_in_at_price) throw std::runtime_error("hook failed");
  return price * 2;
}

// Records are 64 bytes apart and only their first 8 bytes are written. With items 5 and capacity
// 4, from 0 gives 4 records and false, then from 4 gives 1 record and true.
SeqPage FakeHooks::seq(int32_t, int32_t from, std::span<uint8_t> dest, uint32_t capacity) {
  seq_calls++;
  uint32_t n = 0;
  for (uint32_t i = uint32_t(from); i < items && n < capacity; i++, n++) {
    double v = double(i);
    std::memcpy(dest.data() + size_t(n) * 64, &v, 8);
  }
  return SeqPage{n, uint32_t(from) + n >= items};
}

namespace {
// Holds a reference, so the vector must outlive it, and expects well-formed input because pos is
// not compared with the size.
struct Reader {
  const Bytes& b;
  size_t pos;
  uint64_t leb() {
    uint64_t v = 0;
    for (int s = 0;; s += 7) {
      uint8_t x = b[pos++];
      v |= uint64_t(x & 0x7F) << s;
      if (!(x & 0x80)) return v;
    }
  }
};
}  // namespace

// `defined` counts bodies in the code section, so imported functions are not included. Sizes are
// encoded again on the way out, since a changed body alters its own length and that of the
// section.
Bytes with_locals(const Bytes& module, uint32_t defined, uint32_t count) {
  Bytes out(module.begin(), module.begin() + 8);
  Reader r{module, 8};
  while (r.pos < module.size()) {
    uint8_t id = module[r.pos++];
    uint64_t size = r.leb();
    size_t start = r.pos;
    r.pos += size;
    Bytes payload(module.begin() + start, module.begin() + r.pos);
    if (id == 10) {
      Reader c{payload, 0};
      uint64_t n = c.leb();
      Bytes code;
      put_leb(code, n);
      for (uint64_t i = 0; i < n; i++) {
        uint64_t len = c.leb();
        size_t body = c.pos;
        c.pos += len;
        Bytes b(payload.begin() + body, payload.begin() + c.pos);
        if (i == defined) {
          Reader br{b, 0};
          uint64_t decls = br.leb();
          // Steps over the old declarations, each a count and a one-byte type, so that br.pos ends
          // on the first instruction.
          for (uint64_t d = 0; d < decls; d++) {
            br.leb();
            br.pos++;
          }
          Bytes nb;
          put_leb(nb, 1);
          put_leb(nb, count);
          nb.push_back(0x7E);
          nb.insert(nb.end(), b.begin() + br.pos, b.end());
          b = nb;
        }
        put_leb(code, b.size());
        code.insert(code.end(), b.begin(), b.end());
      }
      payload = code;
    }
    out.push_back(id);
    put_leb(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
  }
  return out;
}

}  // namespace qx::wasm::test
