// Binary decoder, validator and translator to the interpreter's instruction form.
//
// Input: the WebAssembly binary format, version 1 (little-endian; magic 00 61 73 6D,
// version 01 00 00 00, then sections of id byte, u32 LEB128 size and payload,
// non-custom sections in increasing order). Everything is validated in one pass;
// function bodies are translated while they are validated, so every branch target
// and stack adjustment is computed once here and never at run time.
//
// Declared counts are checked against the bytes that remain (each item needs at
// least one byte) before anything is reserved, and locals against a fixed limit,
// so hostile counts cannot make the decoder allocate.
//
// This file reads the module's sections; the code section's function bodies are
// validated and translated in decode_code.cpp.
#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>

#include "wasm_engine/detail/decode_reader.hpp"
#include "wasm_engine/detail/module_data.hpp"
#include "wasm_engine/detail/regcode.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm_engine {
namespace detail {

namespace {
// Process-wide table of function signatures. An id is an index into types, and ids finds it by
// parameters and results. The entries are pointers, so a signature keeps its address when the
// vector grows; mu guards both containers.
struct TypeRegistry {
  std::mutex mu;
  std::vector<FuncType*> types;
  std::map<std::pair<std::vector<ValType>, std::vector<ValType>>, uint32_t> ids;
};
TypeRegistry& registry() {
  // Allocated once and not deleted, so it stays usable while other static objects are being
  // destroyed at exit.
  static TypeRegistry* r = new TypeRegistry;
  return *r;
}
}  // namespace

// Equal signatures get the same id even when they come from different modules, so comparing two
// types comes down to comparing two integers. Entries are not removed, which keeps an id valid for
// the life of the process.
uint32_t canonical_type_id(const FuncType& t) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto key = std::make_pair(t.params, t.results);
  auto it = r.ids.find(key);
  if (it != r.ids.end()) return it->second;
  uint32_t id = uint32_t(r.types.size());
  r.types.push_back(new FuncType(t));
  r.ids.emplace(std::move(key), id);
  return id;
}

// The reference remains good after the lock is released, because the FuncType is neither moved nor
// freed. The id must be one that canonical_type_id returned; it is not range-checked.
const FuncType& canonical_type(uint32_t id) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return *r.types[id];
}

}  // namespace detail

namespace {

using namespace detail;
using namespace detail::decoding;

constexpr uint32_t kMaxPages = 65536;  // 4 GiB of 32-bit memory
// The largest u32, which a limit read as u32 cannot exceed; read_limits applies its bound to
// memories only.
constexpr uint64_t kMaxTableLimit = 0xFFFFFFFFull;

// Bit 0 of the flags says that a maximum follows. The memory-only forms are tested before the
// general check so that they are reported as unsupported and not as malformed. Code after a fail
// call relies on it throwing; Module::compile catches the DecodeError.
Limits read_limits(Reader& r, uint64_t bound, bool memory) {
  size_t at = r.pos;
  uint8_t flags = r.u8();
  if (memory && (flags == 2 || flags == 3))
    fail(WasmErrorKind::Unsupported, "shared memories (threads) are not supported", at);
  if (memory && (flags & 4)) fail(WasmErrorKind::Unsupported, "64-bit memories are not supported", at);
  if (flags > 1) fail(WasmErrorKind::Malformed, "integer too large", at);
  Limits l;
  l.min = r.u32();
  if (flags & 1) l.max = r.u32();
  const char* what = memory ? "memory size must be at most 65536 pages (4GiB)" : "table size";
  if (memory) {
    // The maximum is held to the bound as well as the minimum, so a memory that declares 1 page
    // with a maximum of 65537 is refused.
    if (l.min > bound || (l.max && *l.max > bound)) fail(WasmErrorKind::Invalid, what, at);
  }
  if (l.max && *l.max < l.min) fail(WasmErrorKind::Invalid, "size minimum must not be greater than maximum", at);
  return l;
}

// --- module sections -----------------------------------------------------------

ConstExpr read_const_expr(Reader& r, const ModuleData& m, ValType want, size_t visible_globals,
                          std::set<uint32_t>* refs) {
  // Accepts exactly one instruction followed by the end byte 0x0B, and its type must equal `want`.
  // Nothing is evaluated here: constants are kept as raw bits, and ref.func and global.get as an
  // index to resolve later.
  ConstExpr e;
  size_t at = r.pos;
  uint8_t op = r.u8();
  switch (op) {
    case 0x41:
      e.type = ValType::I32;
      // Going through int32_t and uint32_t keeps the upper half of bits clear: -1 is stored as
      // 0x00000000FFFFFFFF, not as 64 one bits.
      e.bits = uint32_t(int32_t(r.sleb(32)));
      break;
    case 0x42:
      e.type = ValType::I64;
      e.bits = uint64_t(r.sleb(64));
      break;
    // Float constants are copied as bits and never pass through a float, so NaN payloads survive
    // unchanged.
    case 0x43: {
      if (r.left() < 4) r.malformed("unexpected end");
      uint32_t b;
      memcpy(&b, r.base + r.pos, 4);
      r.pos += 4;
      e.type = ValType::F32;
      e.bits = b;
      break;
    }
    case 0x44:
      if (r.left() < 8) r.malformed("unexpected end");
      memcpy(&e.bits, r.base + r.pos, 8);
      r.pos += 8;
      e.type = ValType::F64;
      break;
    case 0xD0:
      e.type = read_reftype(r);
      e.bits = 0;
      break;
    case 0xD2:
      e.kind = ConstExpr::RefFunc;
      e.index = r.u32();
      // The bound covers imported and defined functions, as both of those sections come before any
      // section that holds constant expressions.
      if (e.index >= m.func_types.size()) fail(WasmErrorKind::Invalid, "unknown function", at);
      e.type = ValType::FuncRef;
      // Records that the function is referenced outside a body. WebAssembly lets ref.func in a
      // body name only such functions, and the set is handed to compile_function_body for that
      // reason.
      if (refs) refs->insert(e.index);
      break;
    case 0x23:
      e.kind = ConstExpr::GlobalGet;
      e.index = r.u32();
      // Callers pass the number of imported globals, so an initializer cannot read a global that
      // the module defines itself, even an earlier one.
      if (e.index >= visible_globals) fail(WasmErrorKind::Invalid, "unknown global", at);
      if (m.globals[e.index].mut) fail(WasmErrorKind::Invalid, "constant expression required", at);
      e.type = m.globals[e.index].type;
      break;
    // An end byte straight away means an empty expression, which leaves no value of the wanted
    // type.
    case 0x0B:
      fail(WasmErrorKind::Invalid, "type mismatch", at);
    default:
      if (op == 0xFD) fail(WasmErrorKind::Unsupported, "SIMD instructions are not supported", at);
      fail(WasmErrorKind::Invalid, "constant expression required", at);
  }
  size_t end_at = r.pos;
  uint8_t end = r.u8();
  if (end != 0x0B) {
    // A second instruction is refused either way; the opcode only decides which error text is
    // given.
    if (end == 0x41 || end == 0x42 || end == 0x23 || end == 0x6A || end == 0x1A || end == 0x01 || end == 0x7C)
      fail(WasmErrorKind::Invalid, "type mismatch", end_at);
    fail(WasmErrorKind::Invalid, "constant expression required", end_at);
  }
  if (e.type != want) fail(WasmErrorKind::Invalid, "type mismatch", at);
  return e;
}

// Fills m section by section. Later sections are checked against vectors that earlier ones filled,
// which works because the section order is enforced. A failure throws and leaves m half filled, so
// the caller must discard it.
void decode_module(std::span<const uint8_t> bytes, ModuleData& m) {
  Reader r{bytes.data(), 0, bytes.size()};
  if (bytes.size() < 4 || memcmp(bytes.data(), "\0asm", 4) != 0)
    fail(WasmErrorKind::Malformed, "magic header not detected", 0);
  if (bytes.size() < 8) fail(WasmErrorKind::Malformed, "unexpected end", 4);
  uint32_t version;
  memcpy(&version, bytes.data() + 4, 4);
  if (version != 1) fail(WasmErrorKind::Malformed, "unknown binary version", 4);
  r.pos = 8;

  // order of the non-custom sections: type 1, import 2, function 3, table 4, memory 5,
  // global 6, export 7, start 8, elem 9, datacount 12, code 10, data 11
  static const int kOrder[13] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10};
  // Place of the last non-custom section in the order above, not its id.
  int last_order = 0;
  std::optional<uint32_t> data_count;
  // Type indexes of the functions defined here, without the imported ones; the code section must
  // bring one body for each.
  std::vector<uint32_t> defined_func_types;
  bool seen_code = false;
  std::set<uint32_t> refs;
  std::set<std::string> export_names;
  uint32_t num_code = 0;

  while (!r.eof()) {
    size_t id_at = r.pos;
    uint8_t id = r.u8();
    uint32_t size = r.u32();
    if (size > r.left()) r.malformed("length out of bounds");
    // The section gets its own reader that ends where the section ends, so a bad length inside it
    // cannot run into the next one. The outer reader moves on at once.
    Reader s{r.base, r.pos, r.pos + size};
    r.pos += size;
    // Custom sections may stand anywhere and repeat, so they skip the order check. Only the name
    // is read; the payload is ignored.
    if (id == 0) {
      s.name();
      continue;
    }
    if (id > 12) fail(WasmErrorKind::Malformed, "malformed section id", id_at);
    if (id == 13) fail(WasmErrorKind::Unsupported, "exception handling is not supported", id_at);
    int order = kOrder[id];
    // Strictly increasing, so a repeated section is refused too. A data count section (place 10)
    // after the code section (place 11) fails here, although its id 12 is larger.
    if (order <= last_order) fail(WasmErrorKind::Malformed, "unexpected content after last section", id_at);
    last_order = order;
    switch (id) {
      case 1: {
        uint32_t n = s.count(3);
        m.types.reserve(n);
        for (uint32_t i = 0; i < n; i++) {
          size_t at = s.pos;
          uint8_t form = s.u8();
          if (form != 0x60) {
            if (form == 0x5E || form == 0x5F || form == 0x4E || form == 0x4F || form == 0x50)
              fail(WasmErrorKind::Unsupported, "GC types are not supported", at);
            fail(WasmErrorKind::Malformed, "integer representation too long", at);
          }
          FuncType t;
          uint32_t np = s.count(1);
          for (uint32_t k = 0; k < np; k++) t.params.push_back(read_valtype(s));
          uint32_t nr = s.count(1);
          for (uint32_t k = 0; k < nr; k++) t.results.push_back(read_valtype(s));
          m.types.push_back(std::move(t));
          // type_ids runs parallel to types: the same index gives the signature in one and its
          // canonical id in the other.
          m.type_ids.push_back(canonical_type_id(m.types.back()));
        }
        break;
      }
      case 2: {
        // Imports come before definitions, so they take the lowest indexes in each index space.
        // The num_imported counters mark where the module's own items start.
        uint32_t n = s.count(3);
        for (uint32_t i = 0; i < n; i++) {
          ExternDesc d;
          d.module = s.name();
          d.name = s.name();
          size_t at = s.pos;
          uint8_t kind = s.u8();
          switch (kind) {
            case 0: {
              uint32_t ti = s.u32();
              if (ti >= m.types.size()) fail(WasmErrorKind::Invalid, "unknown type", at);
              d.kind = ExternKind::Func;
              d.func = m.types[ti];
              d.index = uint32_t(m.func_types.size());
              m.func_types.push_back(ti);
              m.num_imported_funcs++;
              break;
            }
            case 1: {
              d.kind = ExternKind::Table;
              d.table.elem = read_reftype(s);
              d.table.limits = read_limits(s, kMaxTableLimit, false);
              d.index = uint32_t(m.tables.size());
              m.tables.push_back(d.table);
              m.num_imported_tables++;
              break;
            }
            case 2: {
              d.kind = ExternKind::Memory;
              d.memory = read_limits(s, kMaxPages, true);
              d.index = uint32_t(m.memories.size());
              m.memories.push_back(d.memory);
              m.num_imported_memories++;
              if (m.memories.size() > 1) fail(WasmErrorKind::Unsupported, "multiple memories are not supported", at);
              break;
            }
            case 3: {
              d.kind = ExternKind::Global;
              d.global.type = read_valtype(s);
              size_t mat = s.pos;
              uint8_t mut = s.u8();
              if (mut > 1) fail(WasmErrorKind::Malformed, "malformed mutability", mat);
              d.global.mut = mut;
              d.index = uint32_t(m.globals.size());
              m.globals.push_back(d.global);
              m.num_imported_globals++;
              break;
            }
            case 4:
              fail(WasmErrorKind::Unsupported, "exception handling (tags) is not supported", at);
            default:
              fail(WasmErrorKind::Malformed, "malformed import kind", at);
          }
          m.imports.push_back(std::move(d));
        }
        break;
      }
      case 3: {
        uint32_t n = s.count(1);
        for (uint32_t i = 0; i < n; i++) {
          size_t at = s.pos;
          uint32_t ti = s.u32();
          if (ti >= m.types.size()) fail(WasmErrorKind::Invalid, "unknown type", at);
          // Only the signature is known at this point. Having them all before the code section
          // lets a body call a function whose body comes later.
          m.func_types.push_back(ti);
          defined_func_types.push_back(ti);
        }
        break;
      }
      case 4: {
        uint32_t n = s.count(3);
        for (uint32_t i = 0; i < n; i++) {
          TableType t;
          t.elem = read_reftype(s);
          t.limits = read_limits(s, kMaxTableLimit, false);
          m.tables.push_back(t);
        }
        break;
      }
      case 5: {
        uint32_t n = s.count(2);
        for (uint32_t i = 0; i < n; i++) {
          size_t at = s.pos;
          m.memories.push_back(read_limits(s, kMaxPages, true));
          // An imported memory is already in the vector, so an import plus one definition is
          // refused as well.
          if (m.memories.size() > 1) fail(WasmErrorKind::Unsupported, "multiple memories are not supported", at);
        }
        break;
      }
      case 6: {
        uint32_t n = s.count(3);
        size_t visible = m.num_imported_globals;
        for (uint32_t i = 0; i < n; i++) {
          GlobalType g;
          g.type = read_valtype(s);
          size_t mat = s.pos;
          uint8_t mut = s.u8();
          if (mut > 1) fail(WasmErrorKind::Malformed, "malformed mutability", mat);
          g.mut = mut;
          ConstExpr e = read_const_expr(s, m, g.type, visible, &refs);
          m.globals.push_back(g);
          // Holds entries for defined globals only: global_inits[i] belongs to
          // globals[num_imported_globals + i].
          m.global_inits.push_back(e);
        }
        break;
      }
      case 7: {
        uint32_t n = s.count(3);
        for (uint32_t i = 0; i < n; i++) {
          ExternDesc d;
          d.name = s.name();
          size_t at = s.pos;
          uint8_t kind = s.u8();
          d.index = s.u32();
          switch (kind) {
            case 0:
              if (d.index >= m.func_types.size()) fail(WasmErrorKind::Invalid, "unknown function", at);
              d.kind = ExternKind::Func;
              d.func = m.types[m.func_types[d.index]];
              // An export counts as a reference outside a body, so ref.func may name this
              // function.
              refs.insert(d.index);
              break;
            case 1:
              if (d.index >= m.tables.size()) fail(WasmErrorKind::Invalid, "unknown table", at);
              d.kind = ExternKind::Table;
              d.table = m.tables[d.index];
              break;
            case 2:
              if (d.index >= m.memories.size()) fail(WasmErrorKind::Invalid, "unknown memory", at);
              d.kind = ExternKind::Memory;
              d.memory = m.memories[d.index];
              break;
            case 3:
              if (d.index >= m.globals.size()) fail(WasmErrorKind::Invalid, "unknown global", at);
              d.kind = ExternKind::Global;
              d.global = m.globals[d.index];
              break;
            default:
              fail(WasmErrorKind::Malformed, "malformed export kind", at);
          }
          // One set serves all kinds, so a function and a memory cannot share an export name.
          if (!export_names.insert(d.name).second) fail(WasmErrorKind::Invalid, "duplicate export name", at);
          m.exports.push_back(std::move(d));
        }
        break;
      }
      case 8: {
        size_t at = s.pos;
        uint32_t f = s.u32();
        if (f >= m.func_types.size()) fail(WasmErrorKind::Invalid, "unknown function", at);
        const FuncType& t = m.types[m.func_types[f]];
        // The start function is called with no arguments and nothing takes a result, so its
        // signature must be empty on both sides.
        if (!t.params.empty() || !t.results.empty()) fail(WasmErrorKind::Invalid, "start function", at);
        m.start = f;
        break;
      }
      case 9: {
        uint32_t n = s.count(1);
        size_t visible = m.num_imported_globals;
        for (uint32_t i = 0; i < n; i++) {
          size_t at = s.pos;
          uint32_t flags = s.u32();
          if (flags > 7) fail(WasmErrorKind::Malformed, "malformed elements segment kind", at);
          ElemSeg e;
          // Bit 0 means not active. Bit 1 means an explicit table index on an active segment, but
          // declarative instead of passive on the others. Bit 2 means items are expressions, not
          // function indexes. Flags 5 is thus a passive segment of expressions, and flags 3 a
          // declarative one of indexes.
          bool passive_or_decl = flags & 1;
          bool explicit_table = flags & 2;
          bool exprs = flags & 4;
          if (!passive_or_decl) {
            e.mode = ElemSeg::Active;
            if (explicit_table) e.table = s.u32();
            if (e.table >= m.tables.size()) fail(WasmErrorKind::Invalid, "unknown table", at);
            e.offset = read_const_expr(s, m, ValType::I32, visible, &refs);
          } else {
            e.mode = explicit_table ? ElemSeg::Declarative : ElemSeg::Passive;
          }
          // Flags 0 and 4 have no type or kind byte in the binary; funcref is implied. Reading one
          // here would swallow the item count.
          if (!passive_or_decl && !explicit_table) {
            e.type = ValType::FuncRef;
          } else if (exprs) {
            e.type = read_reftype(s);
          } else {
            size_t kat = s.pos;
            if (s.u8() != 0) fail(WasmErrorKind::Malformed, "malformed element kind", kat);
            e.type = ValType::FuncRef;
          }
          uint32_t k = s.count(1);
          e.items.reserve(k);
          for (uint32_t j = 0; j < k; j++) {
            if (exprs) {
              e.items.push_back(read_const_expr(s, m, e.type, visible, &refs));
            } else {
              size_t fat = s.pos;
              // A plain function index is stored as the equivalent ref.func expression, so later
              // users of the segment handle a single item form.
              ConstExpr c;
              c.kind = ConstExpr::RefFunc;
              c.type = ValType::FuncRef;
              c.index = s.u32();
              if (c.index >= m.func_types.size()) fail(WasmErrorKind::Invalid, "unknown function", fat);
              refs.insert(c.index);
              e.items.push_back(c);
            }
          }
          // Only active segments name a table, so only they can be compared with its element type;
          // e.table was bounds-checked above.
          if (e.mode == ElemSeg::Active && m.tables[e.table].elem != e.type)
            fail(WasmErrorKind::Invalid, "type mismatch", at);
          m.elems.push_back(std::move(e));
        }
        break;
      }
      case 12:
        // Comes before the code section, so bodies that name a data segment can be checked
        // although the segments themselves follow later.
        data_count = s.u32();
        break;
      case 10: {
        seen_code = true;
        uint32_t n = s.count(2);
        // Bodies and declared functions are paired by position, so the counts must agree before
        // the loop uses i for both.
        if (n != defined_func_types.size())
          fail(WasmErrorKind::Malformed, "function and code section have inconsistent lengths", s.pos);
        num_code = n;
        m.code.resize(n);
        // data segments are validated by index in bodies; their count comes from the data count section
        if (data_count) m.datas.resize(*data_count);
        for (uint32_t i = 0; i < n; i++) {
          uint32_t size = s.u32();
          if (size > s.left()) s.malformed("length out of bounds");
          Reader body{s.base, s.pos, s.pos + size};
          const uint8_t* body_bytes = s.base + s.pos;
          s.pos += size;
          // Function indexes include imports: with 3 imported functions, body 0 belongs to
          // function 3. Validation comes first, and translate_reg then goes over the same bytes
          // from the start.
          compile_function_body(m, refs, data_count.has_value(), body, m.code[i], m.num_imported_funcs + i);
          translate_reg(m, body_bytes, body_bytes + size, m.code[i]);
        }
        // Removes the empty placeholders, because the data section appends the real segments. With
        // a data count of 2, keeping them would leave 4 entries and fail the final count check.
        if (data_count) m.datas.clear();
        break;
      }
      case 11: {
        uint32_t n = s.count(1);
        if (data_count && *data_count != n)
          fail(WasmErrorKind::Malformed, "data count and data section have inconsistent lengths", s.pos);
        size_t visible = m.num_imported_globals;
        for (uint32_t i = 0; i < n; i++) {
          size_t at = s.pos;
          uint32_t flags = s.u32();
          DataSeg d;
          // Flags 0 is active in memory 0, 2 is active with a memory index written out, and 1 is
          // passive. An explicit index of 0 is accepted like the short form.
          if (flags == 0 || flags == 2) {
            uint32_t mem = 0;
            if (flags == 2) mem = s.u32();
            if (mem != 0) fail(WasmErrorKind::Unsupported, "multiple memories are not supported", at);
            if (m.memories.empty()) fail(WasmErrorKind::Invalid, "unknown memory 0", at);
            // No reference set is needed: the offset must be an i32, so a ref.func here is refused
            // anyway.
            d.offset = read_const_expr(s, m, ValType::I32, visible, nullptr);
          } else if (flags == 1) {
            d.mode = DataSeg::Passive;
          } else {
            fail(WasmErrorKind::Malformed, "malformed data segment kind", at);
          }
          uint32_t len = s.u32();
          if (len > s.left()) s.malformed("unexpected end of section or function");
          // The bytes are copied, so the segment does not depend on the caller's input buffer.
          d.bytes.assign(s.base + s.pos, s.base + s.pos + len);
          s.pos += len;
          m.datas.push_back(std::move(d));
        }
        break;
      }
    }
    // Each non-custom section must be used up exactly; bytes left after its last item make the
    // module malformed.
    if (s.pos != s.end) fail(WasmErrorKind::Malformed, "section size mismatch", s.pos);
  }
  // Covers a module that declares functions but has no code section, where the count check inside
  // that section did not run.
  if (!seen_code && !defined_func_types.empty())
    fail(WasmErrorKind::Malformed, "function and code section have inconsistent lengths", r.pos);
  (void)num_code;
  // Catches a nonzero data count with no data section after it. A count of 0 without a data
  // section passes.
  if (data_count && m.datas.size() != *data_count)
    fail(WasmErrorKind::Malformed, "data count and data section have inconsistent lengths", r.pos);
}

}  // namespace

Module::~Module() = default;

// Decoding failures and exhausted memory come back as a WasmError, not as an exception. Decode
// errors get their byte offset appended to the message, as in "unknown type (byte 17)".
Result<std::shared_ptr<const Module>> Module::compile(std::span<const uint8_t> bytes) {
  auto data = std::unique_ptr<ModuleData>(new (std::nothrow) ModuleData);
  if (!data) return std::unexpected(WasmError{WasmErrorKind::Invalid, Trap::Unreachable, "out of memory"});
  try {
    decode_module(bytes, *data);
  } catch (const DecodeError& e) {
    char buf[64];
    snprintf(buf, sizeof buf, " (byte %zu)", e.offset);
    return std::unexpected(WasmError{e.kind, Trap::Unreachable, e.message + buf});
  } catch (const std::bad_alloc&) {
    return std::unexpected(WasmError{WasmErrorKind::Invalid, Trap::Unreachable, "out of memory while compiling"});
  } catch (const std::length_error&) {
    return std::unexpected(WasmError{WasmErrorKind::Invalid, Trap::Unreachable, "out of memory while compiling"});
  }
  auto m = std::shared_ptr<Module>(new Module);
  // Attached only after decoding has succeeded, so callers do not get to see a partly filled
  // module.
  m->data_ = std::move(data);
  return std::shared_ptr<const Module>(std::move(m));
}

const std::vector<ExternDesc>& Module::imports() const {
  return data_->imports;
}
const std::vector<ExternDesc>& Module::exports() const {
  return data_->exports;
}
// The pointer refers into the module's own export list and is valid only while the module lives.
// Export names are unique, so the first match is the only one; an unknown name gives nullptr.
const ExternDesc* Module::find_export(std::string_view name) const {
  for (auto& e : data_->exports)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace qx::wasm_engine
