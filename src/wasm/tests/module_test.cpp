// The module reader and the ABI check: what is refused, with which text.
#include <gtest/gtest.h>

#include "testkit.hpp"

namespace qx::wasm {
namespace {

using namespace test;

// Feeds whole module binaries to the loader and compares the refusal text, from the section walk
// through the line table and the interpreter's validation to the ABI check. Malformed binaries are
// put together byte by byte from this header; the ABI cases start from the test kit's `ScriptWat`
// text, are changed in one place and assembled by `wat`. `refusal` gives the error text, or
// "(loaded)" when the module is accepted. Cases that must load call `load_script_module` and
// inspect the result. The bytes here are the `\0asm` magic and version 1, so the first section
// begins at byte 8.
const Bytes kHeader = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};

// Appends raw bytes after the header with no check or length fix-up, which is what lets a row
// declare a size that its payload does not have.
Bytes header_and(std::initializer_list<uint8_t> rest) {
  Bytes b = kHeader;
  b.insert(b.end(), rest);
  return b;
}

// Works on its own copy of the module, so `kHeader` stays intact and calls can be nested to add
// several sections.
Bytes custom(Bytes b, const std::string& name, const std::string& payload) {
  put_custom(b, name, payload);
  return b;
}

// Covers what is refused before any code is validated. The section order and byte positions in the
// rows are part of the expected text, so inserting a byte moves the reported offset.
TEST(ModuleReader, SectionWalkRefusals) {
  Bytes too_big = header_and({});
  // One byte above 1 MiB. The message shows 1024 KiB for both size and limit, since the extra byte
  // vanishes in whole KiB; the added zeros are not reported as bad sections, so the size is judged
  // first.
  too_big.resize(1048577, 0);
  // The first section takes 1 id byte, 1 size byte, 1 name length and 8 name bytes, 11 in all, so
  // the duplicate starts at byte 8 + 11 = 19.
  Bytes lines_twice = custom(custom(kHeader, "qx.lines", ""), "qx.lines", "\x00");
  // Section names are case-sensitive: this one is passed over as an unknown custom section, and
  // the module then counts as having no metadata.
  Bytes wrong_case = custom(kHeader, "QX.meta", "{}");
  Bytes version2 = kHeader;
  // The version is little-endian, so its lowest byte is the first one after the four magic bytes.
  version2[4] = 2;
  // Two rows worth tracing: the size FF FF FF FF 1F sets bits above the 32nd in its fifth byte.
  // The export count 3 is refused with 8 bytes left, because an export needs at least 3 bytes
  // (name length, kind, index) and 3 * 3 = 9.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  } cases[] = {
      {"empty", {}, "not a valid script module: not a WebAssembly binary (no \\0asm header) (byte 0)"},
      {"header only", kHeader, "script metadata (qx.meta): the module has no qx.meta section"},
      {"version 2", version2, "not a valid script module: unsupported WebAssembly binary version (byte 4)"},
      {"too big", too_big, "not a valid script module: the module is 1024 KiB; the limit is 1024 KiB"},
      {"id as last byte", header_and({0x00}), "not a valid script module: truncated LEB128 number (byte 9)"},
      {"size above u32", header_and({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}),
       "not a valid script module: LEB128 number too large for u32 (byte 9)"},
      {"payload past the end", header_and({0x01, 0x05, 0x01}),
       "not a valid script module: length runs past the end (byte 10)"},
      {"custom name past the end", header_and({0x00, 0x02, 0x05, 0x61}),
       "not a valid script module: length runs past the end (byte 9)"},
      {"custom name not UTF-8", header_and({0x00, 0x02, 0x01, 0xFF}),
       "not a valid script module: name is not UTF-8 (byte 9)"},
      {"duplicate qx.lines", lines_twice, "not a valid script module: duplicate qx.lines section (byte 19)"},
      {"name in another case", wrong_case, "script metadata (qx.meta): the module has no qx.meta section"},
      {"export count too large", header_and({0x07, 0x09, 0x03, 1, 'a', 0, 0, 1, 'b', 0, 0}),
       "not a valid script module: export count is larger than the section (byte 9)"},
      {"export without kind", header_and({0x07, 0x04, 0x01, 0x02, 'a', 'b'}),
       "not a valid script module: truncated export (byte 12)"},
      {"meta is an array", custom(kHeader, "qx.meta", "[]"), "script metadata (qx.meta): not a JSON object"},
      {"meta not UTF-8", custom(kHeader, "qx.meta", "\"\xFF\""), "script metadata (qx.meta): not UTF-8"},
      {"meta not JSON", custom(kHeader, "qx.meta", "{\"kind\":}"),
       "script metadata (qx.meta): JSON error at byte 8: unexpected character"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.text) << c.name;
}

TEST(ModuleReader, LineTable) {
  // A valid module without a line table; the rows differ from it in the `qx.lines` payload alone.
  Bytes plain = wat(ScriptWat{}.text());
  // The table is a count followed by pairs of function and line, all LEB128. The row with an
  // explicit length of 4 needs it: its last byte is NUL, and a plain C string would end before it
  // and leave a valid table. Byte numbers in these messages count from the start of the payload.
  struct Case {
    std::string payload;
    std::string text;
  } cases[] = {
      {"", "not a valid script module: qx.lines: truncated LEB128 number (byte 0)"},
      {"\x02\x01", "not a valid script module: qx.lines: qx.lines count is larger than the section (byte 0)"},
      {std::string("\x01\x01\x02\x00", 4),
       "not a valid script module: qx.lines: bytes after the qx.lines table (byte 3)"},
      {"\x01\x01\x80", "not a valid script module: qx.lines: truncated LEB128 number (byte 2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(with_sections(plain, meta(), c.payload)), c.text);
  // Two pairs, (3, 10) and (5, 20). Function 5 is read back as 5, not as 3 + 5, so the numbers are
  // stored as they are and not as differences.
  auto m = load_script_module(with_sections(plain, meta(), std::string("\x02\x03\x0A\x05\x14", 5)));
  ASSERT_TRUE(m) << script_load_error_text(m.error());
  ASSERT_EQ((*m)->lines.size(), 2u);
  EXPECT_EQ((*m)->lines[1].function, 5u);
  EXPECT_EQ((*m)->lines[1].line, 20u);
  // No section at all is allowed and gives an empty table, while a section with an empty payload
  // is refused above because its count is missing.
  auto none = load_script_module(with_sections(plain, meta(), std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_TRUE((*none)->lines.empty());
}

TEST(ModuleReader, InvalidWebAssemblyIsRefusedWithTheInterpreterText) {
  ScriptWat w;
  // 1000 is encoded as E8 07, which gives `splice` a distinctive byte run to find in the assembled
  // module.
  w.bar = "i32.const 1000 drop i32.const 0";
  // drop (1A) after i32.const 1000 becomes f32.neg (8C): a type error only the interpreter's validation sees.
  Bytes broken = splice(with_sections(wat(w.text()), meta()), {0x41, 0xE8, 0x07, 0x1A}, {0x41, 0xE8, 0x07, 0x8C});
  // Tests the prefix alone, as the rest is the interpreter's own wording.
  EXPECT_EQ(refusal(broken).rfind("invalid WebAssembly: ", 0), 0u) << refusal(broken);
}

// Each row breaks one rule of an otherwise loadable module, so the check under test is the one
// that answers.
TEST(AbiCheck, ImportsExportsMemoryAndProbe) {
  auto with = [](ScriptWat w) { return with_sections(wat(w.text()), meta()); };
  ScriptWat env_import;
  env_import.imports = "(import \"env\" \"abort\" (func))";
  ScriptWat bad_seq;
  bad_seq.imports = "(import \"qx\" \"seq\" (func (param i32) (result i32)))";
  ScriptWat memory_import;
  memory_import.imports = "(import \"qx\" \"at_price\" (memory 1))";
  memory_import.memory = "5 512";
  ScriptWat four_pages;
  // One page below the minimum of 5. The counterpart rows are at the top: 512 pages of 64 KiB are
  // exactly 32 MiB and load, while 528 pages are 33 MiB and do not.
  four_pages.memory = "4";
  ScriptWat pages_512;
  pages_512.memory = "512";
  ScriptWat pages_528;
  pages_528.memory = "528";
  ScriptWat abi1;
  abi1.extra = "";
  // Edits the first match in the module text. `from` must occur there letter for letter; when it
  // does not, `find` returns npos and `std::string::replace` throws, so a changed template cannot
  // quietly turn a row into a test of the plain module.
  auto replace = [](ScriptWat w, const std::string& from, const std::string& to) {
    std::string t = w.text();
    t.replace(t.find(from), from.size(), to);
    return with_sections(wat(t), meta());
  };
  ScriptWat plain;
  // Loading calls `qx_abi_version` and `qx_kind`, so the last rows plant a wrong result, an
  // endless loop or a trap in them. The loop ends because the calls run on limited fuel.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  } cases[] = {
      {"foreign import", with(env_import),
       "script module ABI error: imports `env.abort`; a script may import only `qx.at_price` and `qx.seq`"},
      {"seq signature", with(bad_seq),
       "script module ABI error: `qx.seq` has the signature [I32] -> [I32], expected [I32, I32] -> [I32]"},
      {"at_price as memory",
       replace(plain, "(memory (export \"memory\") 5 512)",
               "(import \"qx\" \"at_price\" (memory 5 512)) (export \"memory\" (memory 0))"),
       "script module ABI error: `qx.at_price` must be an imported function"},
      {"missing timer", replace(plain, "(export \"qx_on_timer\")", ""),
       "script module ABI error: missing export `qx_on_timer`"},
      {"bar without result",
       replace(plain, "(func $bar (export \"qx_on_bar\") (param $p i32) (result i32) i32.const 0)",
               "(func $bar (export \"qx_on_bar\") (param $p i32))"),
       "script module ABI error: export `qx_on_bar` has the signature [I32] -> [], expected [I32] -> [I32]"},
      {"init as global",
       replace(plain, "(func $init (export \"qx_init\") (result i32) i32.const 0)",
               "(global (export \"qx_init\") i32 (i32.const 0))"),
       "script module ABI error: export `qx_init` must be a function"},
      {"immutable line", replace(plain, "(mut i32)", "i32"),
       "script module ABI error: export `qx_line` must be a mutable i32 global"},
      {"no line", replace(plain, "(export \"qx_line\")", ""), "script module ABI error: missing export `qx_line`"},
      {"no memory export", replace(plain, "(export \"memory\")", ""),
       "script module ABI error: missing export `memory`"},
      {"four pages", with(four_pages),
       "script module ABI error: the memory starts with 4 pages; the ABI needs at least 5 (every host area must exist "
       "before the first call)"},
      {"512 pages", with(pages_512), "(loaded)"},
      {"528 pages", with(pages_528),
       "script cannot be started: the script starts with 33 MiB of memory; the limit is 32 MiB"},
      {"ABI 1", replace(plain, "(result i32) i32.const 2)", "(result i32) i32.const 1)"),
       "script module ABI error: `qx_abi_version` returned 1; a script module is ABI 2"},
      {"kind -1", replace(plain, "(result i32) i32.const 5)", "(result i32) i32.const -1)"),
       "script module ABI error: `qx_kind` returned -1; a script module is kind 5"},
      {"probe loops", replace(plain, "(result i32) i32.const 2)", "(result i32) (loop $l (br $l)) i32.const 2)"),
       "script faulted while loading: `qx_abi_version` failed: trap: out of fuel"},
      {"probe traps", replace(plain, "(result i32) i32.const 5)", "(result i32) unreachable)"),
       "script faulted while loading: `qx_kind` failed: trap: unreachable"},
      // The memory section of 5 to 512 pages, with the 64-bit flag set: the engine runs with
      // 64-bit memories off, so the interpreter refuses the module before its ABI is looked at.
      {"64-bit memory",
       splice(with(plain), {0x05, 0x05, 0x01, 0x01, 0x05, 0x80, 0x04}, {0x05, 0x05, 0x01, 0x05, 0x05, 0x80, 0x04}),
       "invalid WebAssembly: unsupported feature: 64-bit memories are not supported (byte 32)"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.text) << c.name;
  // Index 14 is the "probe loops" row. Adding a row above it moves the index, and the fault kind
  // below would then be checked on another module.
  auto loops = load_script_module(cases[14].bytes);
  ASSERT_FALSE(loops);
  // The text alone is for people; callers can tell running out of fuel from other traps by this
  // kind.
  EXPECT_EQ(loops.error().fault.kind, ScriptFaultKind::Fuel);
}

TEST(ModuleReader, BothImportsAndTheDefaultSourceHash) {
  ScriptWat w;
  // Both permitted imports with their correct signatures, the accepted counterpart to the refused
  // `qx.seq` above.
  w.imports =
      "(import \"qx\" \"at_price\" (func (param i32 f64) (result f64)))"
      "(import \"qx\" \"seq\" (func (param i32 i32) (result i32)))";
  Bytes b = with_sections(wat(w.text()), meta());
  auto m = load_script_module(b);
  ASSERT_TRUE(m) << script_load_error_text(m.error());
  // No `source_hash` is passed to `meta` here, so a nonzero value shows that the loader fills one
  // in. Loading the same bytes again must give the same value.
  EXPECT_NE((*m)->manifest.source_hash, 0u);
  auto again = load_script_module(b);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->manifest.source_hash, (*m)->manifest.source_hash);
  EXPECT_NE((*again)->linker, (*m)->linker);  // each load has its own engine side
}

}  // namespace
}  // namespace qx::wasm
