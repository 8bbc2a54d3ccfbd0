/*
 * Each section is built in its own buffer and joined at the end, because its byte length has to be
 * written ahead of its content. Function indexes count the imports first and then the functions of
 * `m`, and the type list keeps the same order, so a function's index is also its type's index.
 */
#include "script/emit/mini_module.hpp"

#include <string_view>

#include "script/emit/function_writer.hpp"
#include "script/emit/leb.hpp"

namespace qx::script {
namespace {

using Bytes = std::vector<std::uint8_t>;

}  // namespace

std::vector<std::uint8_t> build_ir_module(const IrModule& m, std::uint32_t pages) {
  Bytes out = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  std::uint32_t nimp = std::uint32_t(m.imports.size());
  Bytes types, imports, funcs, mem, globals, exports, code, data;
  write_uleb(types, m.imports.size() + m.functions.size());
  for (const IrImport& i : m.imports) write_func_type(types, i.params, i.result);
  for (const IrFunction& f : m.functions) write_func_type(types, f.params, f.result);

  write_uleb(imports, nimp);
  for (std::uint32_t i = 0; i < nimp; ++i) {
    write_name(imports, m.imports[i].module);
    write_name(imports, m.imports[i].field);
    imports.push_back(0x00);
    write_uleb(imports, i);
  }
  write_uleb(funcs, m.functions.size());
  // With 2 imports, the first function of `m` gets type 2, the entry right after the imports'
  // types.
  for (std::size_t i = 0; i < m.functions.size(); ++i) write_uleb(funcs, nimp + i);

  // One memory, whose limits carry a maximum: 512 pages. `pages` must not exceed it, or the module
  // does not validate.
  mem = {0x01, 0x01};
  write_uleb(mem, pages);
  write_uleb(mem, 512);
  globals = {0x01, 0x7f, 0x01, 0x41, 0x00, 0x0b};

  // The two extra exports are the memory and the line global.
  write_uleb(exports, m.functions.size() + 2);
  write_name(exports, "memory");
  exports.insert(exports.end(), {0x02, 0x00});
  write_name(exports, "qx_line");
  exports.insert(exports.end(), {0x03, 0x00});
  for (std::size_t i = 0; i < m.functions.size(); ++i) {
    write_name(exports, m.functions[i].name);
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
    // An `i32.const` immediate is signed, so an address from 0x80000000 up is written as a
    // negative number with the same 32 bits.
    write_sleb(data, std::int32_t(d.address));
    data.push_back(0x0b);
    write_uleb(data, d.bytes.size());
    data.insert(data.end(), d.bytes.begin(), d.bytes.end());
  }

  // Sections must appear in ascending id order.
  write_section(out, 1, types);
  if (nimp) write_section(out, 2, imports);
  write_section(out, 3, funcs);
  write_section(out, 5, mem);
  write_section(out, 6, globals);
  write_section(out, 7, exports);
  write_section(out, 10, code);
  if (!m.data.empty()) write_section(out, 11, data);
  return out;
}

}  // namespace qx::script
