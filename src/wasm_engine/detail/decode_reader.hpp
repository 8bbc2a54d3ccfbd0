// The decoder's byte reader and the value-type readers shared by the module's sections
// (decode.cpp) and the code section's validator (decode_code.cpp); DecodeError is what they throw.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "wasm_engine/detail/module_data.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm_engine::detail::decoding {

// Turns the bytes of a WebAssembly module into integers, names and value types, checking bounds
// before each byte is taken. Control runs through one cursor, the reader's pos, which the reads
// advance and which the value-type readers share by reference. Any failure goes through fail,
// which throws instead of returning, so a caller needs no error check and a value that comes back
// has passed its checks.
struct DecodeError {
  WasmErrorKind kind;
  std::string message;
  size_t offset;
};

[[noreturn]] inline void fail(WasmErrorKind k, std::string msg, size_t off) {
  throw DecodeError{k, std::move(msg), off};
}

// Borrows base without owning it; pos and end are indexes into it. Errors raised through malformed
// or invalid carry the current pos, which may already be past the offending byte.
struct Reader {
  const uint8_t* base;
  size_t pos;
  size_t end;

  [[noreturn]] void malformed(const std::string& m) const { fail(WasmErrorKind::Malformed, m, pos); }
  [[noreturn]] void invalid(const std::string& m) const { fail(WasmErrorKind::Invalid, m, pos); }
  bool eof() const { return pos >= end; }
  // Needs pos <= end: the subtraction is unsigned and would wrap to a huge count otherwise.
  size_t left() const { return end - pos; }
  uint8_t u8() {
    if (pos >= end) malformed("unexpected end");
    return base[pos++];
  }
  // Unsigned LEB128: seven value bits per byte, lowest group first, high bit set while more
  // follow. E5 8E 26 gives 0x65 + (0x0E << 7) + (0x26 << 14) = 624485. Zero padding is accepted
  // within the length limit, so 80 00 reads as 0.
  uint64_t uleb(unsigned bits) {
    uint64_t result = 0;
    unsigned shift = 0;
    while (true) {
      if (pos >= end) malformed("unexpected end");
      uint8_t b = base[pos++];
      if (shift + 7 > bits && shift < 64) {
        // last permitted byte: the unused high bits must be zero and no continuation
        unsigned used = bits - shift;
        if (b & 0x80) malformed("integer representation too long");
        // With bits = 32 the fifth byte has shift 28 and used 4: 0x0F passes, 0x10 would set bit
        // 32 and fails.
        if (used < 7 && (b >> used) != 0) malformed("integer too large");
      }
      result |= uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
      shift += 7;
      if (shift >= bits + 7) malformed("integer representation too long");
    }
    return result;
  }
  int64_t sleb(unsigned bits) {
    int64_t result = 0;
    unsigned shift = 0;
    uint8_t b;
    while (true) {
      if (pos >= end) malformed("unexpected end");
      b = base[pos++];
      if (shift + 7 >= bits) {
        // last permitted byte: remaining bits must be a sign extension
        if (b & 0x80) malformed("integer representation too long");
        unsigned used = bits - shift;     // 1..7 bits carry value
        int8_t sb = int8_t(b << 1) >> 1;  // sign-extend 7 bits
        // Keeps the top value bit and everything above it, which must all agree. With bits = 32
        // the fifth byte has used 4: 0x07 gives 0 and 0x78 gives -1, but 0x08 gives 1 and is
        // rejected.
        int8_t top = int8_t(sb) >> (used - 1);
        if (top != 0 && top != -1) malformed("integer too large");
      }
      result |= int64_t(uint64_t(b & 0x7F) << shift);
      shift += 7;
      if (!(b & 0x80)) break;
    }
    // Here shift is already past the last byte, whose bit 0x40 is the sign. A lone 0x7F gives 127,
    // then the bits from 7 up are set, making -1. A ten-byte value reaches shift 70, where
    // shifting would be undefined and no bits remain to fill.
    if (shift < 64 && (b & 0x40)) result |= int64_t(~uint64_t(0) << shift);
    return result;
  }
  uint32_t u32() { return uint32_t(uleb(32)); }
  // Rejects a count whose elements could not fit in the bytes left: with 5 left and a minimum of 2
  // each, 3 fails because 6 > 5. A minimum of 0 turns the check off.
  uint32_t count(size_t min_bytes_each = 1) {
    uint32_t n = u32();
    if (min_bytes_each && uint64_t(n) * min_bytes_each > left()) malformed("length out of bounds");
    return n;
  }
  std::string name() {
    uint32_t n = u32();
    // Must precede the string construction, which reads n bytes from base unchecked.
    if (n > left()) malformed("length out of bounds");
    std::string s(reinterpret_cast<const char*>(base + pos), n);
    pos += n;
    if (!valid_utf8(s)) malformed("malformed UTF-8 encoding");
    return s;
  }
  static bool valid_utf8(const std::string& s) {
    size_t i = 0, n = s.size();
    while (i < n) {
      uint8_t c = uint8_t(s[i]);
      if (c < 0x80) {
        i++;
        continue;
      }
      int len;
      uint32_t cp;
      if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
      } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
      } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
      } else {
        return false;
      }
      if (i + len > n) return false;
      for (int k = 1; k < len; k++) {
        uint8_t d = uint8_t(s[i + k]);
        if ((d & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3F);
      }
      // Rejects overlong forms and values past the Unicode range: C0 80 decodes to 0, which
      // belongs in one byte.
      if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return false;
      // Surrogates are not valid in UTF-8, though ED A0 80 is otherwise well formed and gives
      // 0xD800.
      if (cp >= 0xD800 && cp <= 0xDFFF) return false;
      i += len;
    }
    return true;
  }
};

inline bool is_num_or_ref(uint8_t b) {
  return b == 0x7F || b == 0x7E || b == 0x7D || b == 0x7C || b == 0x70 || b == 0x6F;
}

inline ValType read_valtype(Reader& r) {
  // Taken before u8 advances, so errors point at the type byte itself.
  size_t at = r.pos;
  uint8_t b = r.u8();
  // Recognised but unsupported codes are sorted out first; otherwise the final check would report
  // them as malformed.
  if (b == 0x7B) fail(WasmErrorKind::Unsupported, "SIMD (v128) is not supported", at);
  if (b == 0x63 || b == 0x64 || (b >= 0x69 && b <= 0x6E) || b == 0x71 || b == 0x72 || b == 0x73)
    fail(WasmErrorKind::Unsupported, "GC and typed function reference types are not supported", at);
  if (!is_num_or_ref(b)) fail(WasmErrorKind::Malformed, "malformed value type", at);
  return ValType(b);
}

// Narrower than read_valtype: a number type such as 0x7F is malformed here.
inline ValType read_reftype(Reader& r) {
  size_t at = r.pos;
  uint8_t b = r.u8();
  if (b != 0x70 && b != 0x6F) fail(WasmErrorKind::Malformed, "malformed reference type", at);
  return ValType(b);
}

inline bool is_ref(ValType t) {
  return t == ValType::FuncRef || t == ValType::ExternRef;
}

// Validates one function body read from `body` and translates it into `out`; the
// function is number `func_index` of the module (imports first). `refs` are the
// functions the module declares referenceable.
void compile_function_body(const ModuleData& m, const std::set<uint32_t>& refs, bool has_data_count, Reader& body,
                           CompiledFunc& out, uint32_t func_index);

}  // namespace qx::wasm_engine::detail::decoding
