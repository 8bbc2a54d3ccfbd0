// Loading a script module. A module file is a WebAssembly binary (core format,
// version 1) with two custom sections written by the script compiler:
//
//   qx.meta   the manifest: one JSON object, UTF-8 (read by manifest.cpp)
//   qx.lines  LEB128 u32 count, then count pairs of LEB128 u32
//             (function index, source line); nothing after the last pair
//
// The reader walks the sections once (ids, sizes, custom names, the first
// export section, the table count, the first code section), refuses anything
// it cannot trust with the byte offset of the problem, then lets the
// interpreter compile and validate the module, runs the static cost check and
// the ABI check, and finally asks a throw-away probe instance for its ABI
// version and kind. Only a module that passes everything is handed out.
#include <cstdio>

#include "core/helpers.hpp"
#include "script/abi/abi.hpp"
#include "wasm/detail/host.hpp"
#include "wasm/detail/text.hpp"
#include "wasm/module.hpp"

namespace qx::wasm {
namespace {

namespace abi = script::abi;
namespace we = wasm_engine;
using Fail = std::unexpected<ScriptLoadError>;

// The fault member stays empty here. An error of kind Fault is put together in probe_export_call
// instead, because script_load_error_text reads `fault` and not `message` for that kind.
ScriptLoadError load_error(ScriptLoadErrorKind k, std::string message) {
  return ScriptLoadError{k, std::move(message), {}};
}
// Each error made here has the kind Malformed and ends with the offset, so a wrong version field
// reads "unsupported WebAssembly binary version (byte 4)".
ScriptLoadError at_byte(std::string_view message, uint64_t offset) {
  return load_error(ScriptLoadErrorKind::Malformed, std::string(message) + " (byte " + std::to_string(offset) + ")");
}

// What one walk gathers for the later steps. The spans are views into the caller's bytes and must
// not outlive them. Being optional, they keep an empty section apart from an absent one, and the
// duplicate test in walk_sections depends on that.
struct Sections {
  std::optional<std::span<const uint8_t>> meta, lines, code;
  uint32_t tables = 0;
  // A flag of its own, because func_exports stays empty after an export section that exports no
  // functions.
  bool saw_exports = false;
  std::vector<std::pair<std::string, uint32_t>> func_exports;
};

// Reads a name (length and UTF-8 bytes) inside a payload; offsets count from `base`.
std::expected<std::string_view, ScriptLoadError> read_name(detail::ByteReader& r, uint64_t base) {
  // The start of the length field is kept because a failed read is reported there, wherever the
  // reader stopped.
  size_t at = r.pos;
  uint32_t len = 0;
  if (auto s = r.u32(len); s != detail::LebStatus::Ok) return Fail(at_byte(detail::leb_text(s), base + at));
  // The length is tested before any name byte is read, and against the bytes left rather than as
  // pos + len, so a huge length cannot overflow the sum.
  if (len > r.left()) return Fail(at_byte("length runs past the end", base + r.pos));
  const uint8_t* p = r.data + r.pos;
  if (!detail::utf8_valid(p, len)) return Fail(at_byte("name is not UTF-8", base + r.pos));
  r.pos += len;
  // The result is a view into the payload. A caller that keeps the name must copy it, as
  // read_exports does.
  return std::string_view(reinterpret_cast<const char*>(p), len);
}

std::expected<void, ScriptLoadError> read_exports(std::span<const uint8_t> payload, uint64_t base, Sections& s) {
  detail::ByteReader r{payload.data(), payload.size(), 0};
  uint32_t count = 0;
  if (auto st = r.u32(count); st != detail::LebStatus::Ok) return Fail(at_byte(detail::leb_text(st), base));
  // An export takes at least three bytes: a one-byte name length, the kind and a one-byte index.
  // With 10 bytes left, a count of 3 passes and 4 is refused. Dividing what is left, instead of
  // multiplying the count, avoids overflow.
  if (r.left() / 3 < count) return Fail(at_byte("export count is larger than the section", base + r.pos));
  for (uint32_t i = 0; i < count; i++) {
    auto name = read_name(r, base);
    if (!name) return Fail(name.error());
    if (r.left() == 0) return Fail(at_byte("truncated export", base + r.pos));
    uint8_t kind = r.data[r.pos++];
    size_t at = r.pos;
    uint32_t index = 0;
    if (auto st = r.u32(index); st != detail::LebStatus::Ok) return Fail(at_byte(detail::leb_text(st), base + at));
    // Kind 0 is a function in the binary format. Other kinds have their index read too, since the
    // next entry starts right behind it, but they are not kept.
    if (kind == 0) s.func_exports.emplace_back(std::string(*name), index);
  }
  return {};
}

// Expects that the caller has checked the 8-byte header, which is why reading starts at byte 8.
// Section ids not handled below are stepped over without complaint; judging them is left to the
// compile step.
std::expected<Sections, ScriptLoadError> walk_sections(std::span<const uint8_t> bytes) {
  Sections s;
  detail::ByteReader r{bytes.data(), bytes.size(), 8};
  while (r.pos < r.size) {
    size_t id_pos = r.pos;
    uint8_t id = r.data[r.pos++];
    size_t size_pos = r.pos;
    uint32_t size = 0;
    if (auto st = r.u32(size); st != detail::LebStatus::Ok) return Fail(at_byte(detail::leb_text(st), size_pos));
    if (size > r.left()) return Fail(at_byte("length runs past the end", r.pos));
    std::span<const uint8_t> payload = bytes.subspan(r.pos, size);
    // The reader moves to the next section before the payload is looked at. A payload that is read
    // in part, or not at all, therefore cannot throw the walk off course.
    r.pos += size;
    if (id == 0) {
      detail::ByteReader pr{payload.data(), payload.size(), 0};
      auto name = read_name(pr, id_pos);
      if (!name) return Fail(name.error());
      std::span<const uint8_t> rest = payload.subspan(pr.pos);
      if (*name == abi::kMetaSection || *name == abi::kLinesSection) {
        // Both sections share one path. A second section of the same name is an error even if the
        // first was empty, so there is no question of which manifest or line table counts. Custom
        // sections with other names are ignored.
        auto& slot = *name == abi::kMetaSection ? s.meta : s.lines;
        if (slot) return Fail(at_byte("duplicate " + std::string(*name) + " section", id_pos));
        slot = rest;
      }
    } else if (id == 4) {
      detail::ByteReader pr{payload.data(), payload.size(), 0};
      uint32_t n = 0;
      if (pr.u32(n) != detail::LebStatus::Ok) n = 1;  // an unreadable count still means a table
      // The sum saturates. Wrapping could bring the total back to 0, and load_script_module would
      // then tell the cost check that the module has no table.
      s.tables = uint64_t(s.tables) + n > UINT32_MAX ? UINT32_MAX : s.tables + n;
    } else if (id == 7 && !s.saw_exports) {
      s.saw_exports = true;
      if (auto e = read_exports(payload, id_pos, s); !e) return Fail(e.error());
    } else if (id == 10 && !s.code) {
      s.code = payload;
    }
  }
  return s;
}

// Pairs are kept in file order. They are not sorted, and function indices are not compared with
// the functions the module really has, so users of the table must expect indices that match
// nothing.
std::expected<std::vector<LineEntry>, ScriptLoadError> read_lines(std::span<const uint8_t> payload) {
  auto bad = [](std::string_view m, uint64_t at) {
    return load_error(ScriptLoadErrorKind::Malformed,
                      "qx.lines: " + std::string(m) + " (byte " + std::to_string(at) + ")");
  };
  detail::ByteReader r{payload.data(), payload.size(), 0};
  uint32_t count = 0;
  if (auto st = r.u32(count); st != detail::LebStatus::Ok) return Fail(bad(detail::leb_text(st), 0));
  // A pair takes at least two bytes, so 9 bytes left allow at most 4 pairs. This has to come
  // before the vector is sized, or a few bytes of count could ask for billions of entries.
  if (r.left() / 2 < count) return Fail(bad("qx.lines count is larger than the section", 0));
  std::vector<LineEntry> out(count);
  for (LineEntry& e : out) {
    // The function index comes first in each pair, then the line. Both go through the same read,
    // and `at` gives the start of the number that failed.
    for (uint32_t* v : {&e.function, &e.line}) {
      size_t at = r.pos;
      if (auto st = r.u32(*v); st != detail::LebStatus::Ok) return Fail(bad(detail::leb_text(st), at));
    }
  }
  if (r.left()) return Fail(bad("bytes after the qx.lines table", r.pos));
  return out;
}

std::string signature_text(const we::FuncType& t) {
  return we::func_type_text(t);
}

// The exact signatures the ABI asks for; check_abi_shape compares whole types with no conversions.
// kNoArg is also the type probe_export_call uses to fetch its functions.
const we::FuncType kAtPriceType{{we::ValType::I32, we::ValType::F64}, {we::ValType::F64}};
const we::FuncType kSeqType{{we::ValType::I32, we::ValType::I32}, {we::ValType::I32}};
const we::FuncType kNoArg{{}, {we::ValType::I32}};
const we::FuncType kOneArg{{we::ValType::I32}, {we::ValType::I32}};

// Looks only at what the compiled module declares and runs none of its code. The first mismatch is
// returned. `initial_pages` is written only once the memory export has been found and is large
// enough.
std::expected<void, ScriptLoadError> check_abi_shape(const we::Module& m, uint32_t& initial_pages) {
  auto abi_error = [](std::string m) { return Fail(load_error(ScriptLoadErrorKind::Abi, std::move(m))); };
  for (const we::ExternDesc& imp : m.imports()) {
    bool known = imp.module == abi::kImportModule && (imp.name == abi::kImportAtPrice || imp.name == abi::kImportSeq);
    if (!known)
      return abi_error("imports `" + imp.module + "." + imp.name +
                       "`; a script may import only `qx.at_price` and `qx.seq`");
    // The kind is tested before the signature because `imp.func` describes a function. A global or
    // memory imported under an allowed name stops here.
    if (imp.kind != we::ExternKind::Func) return abi_error("`qx." + imp.name + "` must be an imported function");
    const we::FuncType& want = imp.name == abi::kImportAtPrice ? kAtPriceType : kSeqType;
    if (!(imp.func == want))
      return abi_error("`qx." + imp.name + "` has the signature " + signature_text(imp.func) + ", expected " +
                       signature_text(want));
  }
  // The order matters: the signature test below takes the first three entries as functions without
  // arguments and the last three as taking one i32. All six return an i32. A new entry has to go
  // into the right half, with both bounds adjusted.
  static constexpr std::string_view kEntries[6] = {abi::kExportAbiVersion, abi::kExportKind,    abi::kExportInit,
                                                   abi::kExportOnBar,      abi::kExportOnEvent, abi::kExportOnTimer};
  for (size_t i = 0; i < 6; i++) {
    std::string name(kEntries[i]);
    const we::ExternDesc* e = m.find_export(name);
    if (!e) return abi_error("missing export `" + name + "`");
    if (e->kind != we::ExternKind::Func) return abi_error("export `" + name + "` must be a function");
    const we::FuncType& want = i < 3 ? kNoArg : kOneArg;
    if (!(e->func == want))
      return abi_error("export `" + name + "` has the signature " + signature_text(e->func) + ", expected " +
                       signature_text(want));
  }
  const we::ExternDesc* line = m.find_export(abi::kExportLine);
  if (!line) return abi_error("missing export `qx_line`");
  // It must be mutable as well as an i32; a constant global of the right type is refused too.
  if (line->kind != we::ExternKind::Global || line->global.type != we::ValType::I32 || !line->global.mut)
    return abi_error("export `qx_line` must be a mutable i32 global");
  const we::ExternDesc* mem = m.find_export(abi::kExportMemory);
  if (!mem) return abi_error("missing export `memory`");
  if (mem->kind != we::ExternKind::Memory) return abi_error("export `memory` must be the linear memory");
  uint64_t pages = mem->memory.min;
  // Too little memory is an ABI error, while too much is reported further down as a Start error,
  // so the two reach the user with different prefixes.
  if (pages < abi::kMinPages)
    return abi_error("the memory starts with " + core::count_text(pages, "page") +
                     "; the ABI needs at least 5 (every host area must exist before the first call)");
  // Clamped before narrowing, so a huge page count cannot wrap to a small one. A page is 64 KiB,
  // hence the division by 16 in the message: 640 pages are 40 MiB.
  initial_pages = pages > UINT32_MAX ? UINT32_MAX : uint32_t(pages);
  if (pages > abi::kMaxPages)
    return Fail(load_error(ScriptLoadErrorKind::Start, "the script starts with " + std::to_string(initial_pages / 16) +
                                                           " MiB of memory; the limit is 32 MiB"));
  return {};
}

// Fuel for instantiating the probe, and again for each of its calls.
constexpr uint64_t kProbeFuel = 10000;

std::expected<int32_t, ScriptLoadError> probe_export_call(we::Store& store, we::Instance& inst,
                                                          const detail::HostData& host, std::string_view name) {
  // The budget is set anew for each call, so fuel spent on instantiation or on the previous call
  // does not count against this one.
  store.set_fuel(kProbeFuel);
  auto f = we::typed_func(inst, name, kNoArg);
  if (!f)
    return Fail(
        load_error(ScriptLoadErrorKind::Abi, "export `" + std::string(name) + "`: " + we::error_text(f.error())));
  uint64_t result = 0;
  auto r = store.call_raw(*f, nullptr, &result);
  if (!r) {
    // The message of the load error stays empty, since the text for this kind comes from the
    // fault. The fault's kind is worked out from the call error and the host state.
    ScriptLoadError e{
        ScriptLoadErrorKind::Fault, {}, detail::classify_call_error(r.error(), host, kProbeFuel, abi::kMaxPages)};
    e.fault.message = "`" + std::string(name) + "` failed: " + we::error_text(r.error());
    e.fault.line = 0;
    return Fail(std::move(e));
  }
  // The raw result is a 64-bit slot of which an i32 uses the low half. 0xFFFFFFFF comes out as -1,
  // so an error message shows the signed value.
  return int32_t(uint32_t(result));
}

// The store and the instance are local and end with this call, so nothing the module writes to its
// memory or globals here carries over to instances made later.
std::expected<void, ScriptLoadError> probe(const we::Linker& linker, const std::shared_ptr<const we::Module>& module,
                                           const ManifestInfo& info) {
  // Declared before the store, which keeps a pointer to it, so that it is destroyed after the
  // store.
  detail::HostData host;
  host.price_queries = info.price_queries;
  host.seqs = info.seqs;
  we::Store store(detail::script_store_limits(abi::kMaxPages), &host);
  // Fuel must be there before instantiation, because a module's start function runs during it.
  store.set_fuel(kProbeFuel);
  auto inst = linker.instantiate(store, module);
  if (!inst) return Fail(load_error(ScriptLoadErrorKind::Start, we::error_text(inst.error())));
  struct Want {
    std::string_view name;
    int32_t value;
    const char* what;
  };
  // The ABI version is asked first, so a module built for another ABI is reported as such before
  // its kind is considered.
  for (Want w :
       {Want{abi::kExportAbiVersion, abi::kAbiMajor, "ABI"}, Want{abi::kExportKind, abi::kModuleKind, "kind"}}) {
    auto v = probe_export_call(store, **inst, host, w.name);
    if (!v) return Fail(v.error());
    if (*v != w.value)
      return Fail(load_error(ScriptLoadErrorKind::Abi, "`" + std::string(w.name) + "` returned " + std::to_string(*v) +
                                                           "; a script module is " + w.what + " " +
                                                           std::to_string(w.value)));
  }
  return {};
}

}  // namespace

std::string script_fault_text(const ScriptFault& f) {
  if (f.line == 0) return f.message;
  return "line " + std::to_string(f.line) + ": " + f.message;
}

std::string script_load_error_text(const ScriptLoadError& e) {
  // There is no default case, which lets a compiler warn about a kind added to the enum without a
  // text here. The return after the switch covers values outside the enum.
  switch (e.kind) {
    case ScriptLoadErrorKind::Malformed:
      return "not a valid script module: " + e.message;
    case ScriptLoadErrorKind::InvalidWasm:
      return "invalid WebAssembly: " + e.message;
    case ScriptLoadErrorKind::Manifest:
      return "script metadata (qx.meta): " + e.message;
    case ScriptLoadErrorKind::Abi:
      return "script module ABI error: " + e.message;
    case ScriptLoadErrorKind::Start:
      return "script cannot be started: " + e.message;
    case ScriptLoadErrorKind::Fault:
      return "script faulted while loading: " + script_fault_text(e.fault);
    case ScriptLoadErrorKind::Limits:
      return "invalid script limits: " + e.message;
  }
  return e.message;
}

// The order of the steps carries weight: none of the module's code runs until the probe, and by
// then the cost check and the ABI check have passed. The input bytes are only viewed during the
// call; what the result keeps from the sections is copied.
std::expected<std::shared_ptr<const ScriptModule>, ScriptLoadError> load_script_module(std::span<const uint8_t> bytes) {
  auto linker = std::make_shared<we::Linker>();
  detail::define_host_functions(*linker);
  // The cap also bounds the work below, since the counts in the sections are checked against the
  // bytes that are really there.
  if (bytes.size() > kMaxModuleBytes)
    return Fail(load_error(ScriptLoadErrorKind::Malformed,
                           "the module is " + std::to_string(bytes.size() / 1024) + " KiB; the limit is 1024 KiB"));
  static constexpr uint8_t kMagic[4] = {0x00, 0x61, 0x73, 0x6D};
  // The size test comes first and guards more than the magic: the version bytes read next and the
  // walk's start at byte 8 both need it.
  if (bytes.size() < 8 || !std::equal(kMagic, kMagic + 4, bytes.data()))
    return Fail(at_byte("not a WebAssembly binary (no \\0asm header)", 0));
  // The version is stored little-endian, so the bytes 01 00 00 00 give 1.
  uint32_t version = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
  if (version != 1) return Fail(at_byte("unsupported WebAssembly binary version", 4));
  auto sections = walk_sections(bytes);
  if (!sections) return Fail(sections.error());

  auto manifest_error = [](std::string m) { return Fail(load_error(ScriptLoadErrorKind::Manifest, std::move(m))); };
  if (!sections->meta) return manifest_error("the module has no qx.meta section");
  std::span<const uint8_t> meta = *sections->meta;
  if (!detail::utf8_valid(meta.data(), meta.size())) return manifest_error("not UTF-8");
  auto json = core::json_parse(std::string_view(reinterpret_cast<const char*>(meta.data()), meta.size()));
  if (!json) return manifest_error(core::json_error_text(json.error()));
  if (!json->is_object()) return manifest_error("not a JSON object");
  auto info = read_manifest(*json, bytes);
  if (!info) return manifest_error(info.error());

  std::vector<LineEntry> lines;
  // The line table is optional. Without it `lines` stays empty and loading goes on, but a table
  // that is present must parse completely.
  if (sections->lines) {
    auto l = read_lines(*sections->lines);
    if (!l) return Fail(l.error());
    lines = std::move(*l);
  }
  EntryPoints entries;
  std::vector<uint32_t> cost_entries;
  for (const auto& [name, index] : sections->func_exports) {
    // Picks the entry point an export name fills, or null for any other name.
    std::optional<uint32_t>* slot = name == abi::kExportInit      ? &entries.init
                                    : name == abi::kExportOnBar   ? &entries.on_bar
                                    : name == abi::kExportOnEvent ? &entries.on_event
                                    : name == abi::kExportOnTimer ? &entries.on_timer
                                                                  : nullptr;
    // The first export of a name sets the entry point, and a later one does not replace it.
    if (slot && !*slot) *slot = index;
    // The kind and ABI version exports have no slot in EntryPoints, yet the host calls them too,
    // in the probe, so the cost check has to cover them.
    if (slot || name == abi::kExportKind || name == abi::kExportAbiVersion) cost_entries.push_back(index);
  }

  auto compiled = we::Module::compile(bytes);
  // The engine has 64-bit memories off: a module declaring one is refused here, in the
  // interpreter's words.
  if (!compiled) return Fail(load_error(ScriptLoadErrorKind::InvalidWasm, we::error_text(compiled.error())));
  CostCheckInput cost;
  cost.code = sections->code;
  cost.has_table = sections->tables > 0;
  for (const we::ExternDesc& imp : (*compiled)->imports()) {
    // Imported functions take the lowest function indices. With two of them, index 2 is the first
    // body in the code section, so the cost check needs this number to match entry indices to
    // bodies.
    if (imp.kind == we::ExternKind::Func) cost.imported_functions++;
    if (imp.kind == we::ExternKind::Table) cost.has_table = true;
  }
  cost.entry_functions = std::move(cost_entries);
  // This must stay ahead of the probe, which is the first step to run the module. Only a refusal
  // matters here; the figures in the result are dropped.
  if (auto c = check_static_cost(cost); !c) return Fail(load_error(ScriptLoadErrorKind::Malformed, c.error()));

  uint32_t pages = 0;
  if (auto a = check_abi_shape(**compiled, pages); !a) return Fail(a.error());
  // The probe relies on check_abi_shape having passed, as it calls exports by name with a fixed
  // signature.
  if (auto p = probe(*linker, *compiled, *info); !p) return Fail(p.error());

  // The module is filled while still mutable and handed out as const, so instances can share it.
  // The moves come last because the probe above still reads the manifest info, the linker and the
  // compiled module.
  auto m = std::make_shared<ScriptModule>();
  m->manifest = std::move(*info);
  m->lines = std::move(lines);
  m->entries = entries;
  m->manifest_json = std::move(*json);
  m->linker = std::move(linker);
  m->module = std::move(*compiled);
  m->initial_pages = pages;
  return std::shared_ptr<const ScriptModule>(std::move(m));
}

}  // namespace qx::wasm
