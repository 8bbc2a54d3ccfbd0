/*
 * Builds a WebAssembly binary from an IrModule by filling one byte buffer per section and then
 * joining them behind the header. Imports come before functions in the shared index space, so
 * types, function entries and exports must all use the same numbering.
 */
#include "script/wasm/mini_module.hpp"

#include <string_view>

#include "script/wasm/function_writer.hpp"
#include "script/wasm/leb.hpp"

namespace qx::script {
namespace {

using Bytes = std::vector<std::uint8_t>;

void section(Bytes& out, std::uint8_t id, const Bytes& content) {
  out.push_back(id);
  write_uleb(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
}
void name(Bytes& out, std::string_view s) {
  write_uleb(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}
void func_type(Bytes& out, const std::vector<ValType>& params, ValType result) {
  out.push_back(0x60);
  write_uleb(out, params.size());
  for (ValType t : params) out.push_back(wasm_value_type(t));
  if (result == ValType::none) {
    out.push_back(0);
  } else {
    out.push_back(1);
    out.push_back(wasm_value_type(result));
  }
}

}  // namespace

std::vector<std::uint8_t> build_ir_module(const IrModule& m, std::uint32_t pages) {
  Bytes out = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  std::uint32_t nimp = std::uint32_t(m.imports.size());
  Bytes types, imports, funcs, mem, globals, exports, code, data;
  // Types are written without merging duplicates, imports first, so a type index equals its
  // function index. With two imports, the first function is function 2 with type 2.
  write_uleb(types, m.imports.size() + m.functions.size());
  for (const IrImport& i : m.imports) func_type(types, i.params, i.result);
  for (const IrFunction& f : m.functions) func_type(types, f.params, f.result);

  write_uleb(imports, nimp);
  for (std::uint32_t i = 0; i < nimp; ++i) {
    name(imports, m.imports[i].module);
    name(imports, m.imports[i].field);
    imports.push_back(0x00);
    write_uleb(imports, i);
  }
  write_uleb(funcs, m.functions.size());
  for (std::size_t i = 0; i < m.functions.size(); ++i) write_uleb(funcs, nimp + i);

  // One memory with a stated maximum of 512 pages (32 MiB); pages must not exceed it or the module
  // is invalid.
  mem = {0x01, 0x01};
  write_uleb(mem, pages);
  write_uleb(mem, 512);
  globals = {0x01, 0x7f, 0x01, 0x41, 0x00, 0x0b};

  // The two extra exports are the memory and the line global.
  write_uleb(exports, m.functions.size() + 2);
  name(exports, "memory");
  exports.insert(exports.end(), {0x02, 0x00});
  name(exports, "qx_line");
  exports.insert(exports.end(), {0x03, 0x00});
  for (std::size_t i = 0; i < m.functions.size(); ++i) {
    name(exports, m.functions[i].name);
    exports.push_back(0x00);
    write_uleb(exports, nimp + i);
  }

  write_uleb(code, m.functions.size());
  for (const IrFunction& f : m.functions) {
    Bytes body = write_function_body(m, f);
    write_uleb(code, body.size());
    code.insert(code.end(), body.begin(), body.end());
  }

  write_uleb(data, m.data.size());
  for (const IrData& d : m.data) {
    data.push_back(0x00);
    data.push_back(0x41);
    // i32.const takes a signed immediate. Address 64 needs the bytes C0 00, since a lone 40 would
    // decode as -64.
    write_sleb(data, std::int32_t(d.address));
    data.push_back(0x0b);
    write_uleb(data, d.bytes.size());
    data.insert(data.end(), d.bytes.begin(), d.bytes.end());
  }

  // Engines require these sections in ascending id order.
  section(out, 1, types);
  if (nimp) section(out, 2, imports);
  section(out, 3, funcs);
  section(out, 5, mem);
  section(out, 6, globals);
  section(out, 7, exports);
  section(out, 10, code);
  if (!m.data.empty()) section(out, 11, data);
  return out;
}

}  // namespace qx::script
