// Store, linker and instantiation.
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "wasm_engine/detail/exec.hpp"
#include "wasm_engine/detail/module_data.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::wasm_engine {

using detail::ConstExpr;
using detail::ModuleData;

// Builds running instances out of decoded modules and keeps everything they use alive. A Store
// owns the functions, memories, tables, globals and instances, and hands out raw pointers that
// instances, exports and linker entries share. Linker::instantiate resolves imports by module and
// name, creates the module's own objects in the store, copies active segments and finally runs the
// start function. Exports found through Instance can then be called with Store::call, which checks
// arguments and passes raw 64-bit slots to the execution state. Failures come back as WasmError
// values, whose wording is also produced here.
const char* val_type_name(ValType t) {
  switch (t) {
    case ValType::I32:
      return "I32";
    case ValType::I64:
      return "I64";
    case ValType::F32:
      return "F32";
    case ValType::F64:
      return "F64";
    case ValType::FuncRef:
      return "FuncRef";
    case ValType::ExternRef:
      return "ExternRef";
  }
  return "?";
}

// Renders a signature for link and usage messages: two parameters I32 and I64 with one F32 result
// give "[I32, I64] -> [F32]", and an empty signature gives "[] -> []".
std::string func_type_text(const FuncType& t) {
  std::string s = "[";
  for (size_t i = 0; i < t.params.size(); i++) s += (i ? ", " : "") + std::string(val_type_name(t.params[i]));
  s += "] -> [";
  for (size_t i = 0; i < t.results.size(); i++) s += (i ? ", " : "") + std::string(val_type_name(t.results[i]));
  return s + "]";
}

// Stores the bit pattern, not a numeric conversion, so 1.0f becomes 0x3F800000 in the low 32 bits
// and the upper 32 are zero.
Value Value::f32(float v) {
  return {ValType::F32, std::bit_cast<uint32_t>(v)};
}
Value Value::f64(double v) {
  return {ValType::F64, std::bit_cast<uint64_t>(v)};
}
// Uses only the low 32 bits and does not check the type tag, so the caller must know that the
// value is an F32.
float Value::as_f32() const {
  return std::bit_cast<float>(uint32_t(bits));
}
double Value::as_f64() const {
  return std::bit_cast<double>(bits);
}

const char* trap_text(Trap t) {
  switch (t) {
    case Trap::Unreachable:
      return "unreachable";
    case Trap::MemoryOutOfBounds:
      return "out of bounds memory access";
    case Trap::DivideByZero:
      return "integer divide by zero";
    case Trap::IntegerOverflow:
      return "integer overflow";
    case Trap::InvalidConversion:
      return "invalid conversion to integer";
    case Trap::IndirectCallTypeMismatch:
      return "indirect call type mismatch";
    case Trap::TableOutOfBounds:
      return "undefined element: out of bounds table access";
    case Trap::UninitializedElement:
      return "uninitialized element 2";
    case Trap::StackExhausted:
      return "call stack exhausted";
    case Trap::OutOfFuel:
      return "out of fuel";
    case Trap::MemoryLimit:
      return "memory limit exceeded";
    case Trap::HostError:
      return "host error";
  }
  return "trap";
}

// Prefixes the message by kind, so a division trap reads "trap: integer divide by zero". Usage
// errors go out as they are, since their messages are complete sentences about the caller's
// request.
std::string error_text(const WasmError& e) {
  switch (e.kind) {
    case WasmErrorKind::Malformed:
      return "malformed module: " + e.message;
    case WasmErrorKind::Invalid:
      return "invalid module: " + e.message;
    case WasmErrorKind::Unsupported:
      return "unsupported feature: " + e.message;
    case WasmErrorKind::Link:
      return "link error: " + e.message;
    case WasmErrorKind::Trap:
      return "trap: " + e.message;
    case WasmErrorKind::Host:
      return "host error: " + e.message;
    case WasmErrorKind::Usage:
      return e.message;
  }
  return e.message;
}

WasmError host_trap(Trap t) {
  return WasmError{WasmErrorKind::Trap, t, trap_text(t)};
}
WasmError host_error(std::string message) {
  return WasmError{WasmErrorKind::Host, Trap::HostError, std::move(message)};
}

namespace {
// The trap field has to hold something, so Unreachable is a filler here and in link_error. Look at
// kind before reading trap.
WasmError usage(std::string m) {
  return WasmError{WasmErrorKind::Usage, Trap::Unreachable, std::move(m)};
}
WasmError link_error(std::string m) {
  return WasmError{WasmErrorKind::Link, Trap::Unreachable, std::move(m)};
}
WasmError trap_error(Trap t) {
  return WasmError{WasmErrorKind::Trap, t, trap_text(t)};
}
}  // namespace

// --- memory and table ------------------------------------------------------------

Memory::~Memory() {
  std::free(data);
}

// Copies all n bytes or none. Comparing n with size - offset instead of adding offset + n avoids
// wraparound: with size 65536 and offset 65530, n = 8 fails because only 6 bytes remain.
bool Memory::read(uint64_t offset, void* out, uint64_t n) const {
  if (offset > size || n > size - offset) return false;
  // An empty memory has no buffer, so a zero-length copy skips memcpy rather than handing it a
  // null pointer.
  if (n) memcpy(out, data + offset, n);
  return true;
}

bool Memory::write(uint64_t offset, const void* in, uint64_t n) {
  if (offset > size || n > size - offset) return false;
  if (n) memcpy(data + offset, in, n);
  return true;
}

// Returns the old page count, or -1 with the memory unchanged. Growing 1 page by 2 gives 196608
// bytes, zeroes the last 131072 and returns 1. The buffer may move, so a data pointer taken before
// a successful grow must be fetched again.
int64_t Memory::grow(uint64_t delta_pages) {
  uint64_t old = pages();
  uint64_t want = old + delta_pages;
  // The 65536-page test comes first, which keeps want * 65536 within 64 bits for the byte limit
  // test.
  if (want > 65536 || (type.max && want > *type.max) || want * 65536 > max_bytes) return -1;
  // Growing by zero only reports the size. Returning here also keeps an empty memory from calling
  // realloc with zero bytes.
  if (delta_pages == 0) return int64_t(old);
  uint64_t bytes = want * 65536;
  auto* p = static_cast<uint8_t*>(std::realloc(data, bytes));
  // A failed realloc leaves the old block valid, and data and size have not been touched yet, so
  // the memory stays usable.
  if (!p) return -1;
  memset(p + size, 0, bytes - size);
  data = p;
  size = bytes;
  return int64_t(old);
}

// Same contract as Memory::grow: the old element count on success, -1 on a limit or failed
// allocation. New slots are filled with init and existing ones keep their values.
int64_t Table::grow(uint64_t delta, uint64_t init) {
  uint64_t old = elems.size();
  uint64_t want = old + delta;
  if (want > 0xFFFFFFFFull || want > max_elems || (type.limits.max && want > *type.limits.max)) return -1;
  try {
    elems.resize(want, init);
  } catch (...) {
    return -1;
  }
  return int64_t(old);
}

// --- instance --------------------------------------------------------------------

std::optional<Extern> Instance::get_export(std::string_view name) const {
  const ExternDesc* d = module->find_export(name);
  if (!d) return std::nullopt;
  Extern e;
  e.kind = d->kind;
  switch (d->kind) {
    case ExternKind::Func:
      e.func = funcs[d->index];
      break;
    case ExternKind::Table:
      e.table = tables[d->index];
      break;
    case ExternKind::Memory:
      e.memory = memories[d->index];
      break;
    case ExternKind::Global:
      e.global = globals[d->index];
      break;
  }
  return e;
}

// A missing name and an export of another kind both give null. Use typed_func when the caller
// needs to know which it was.
Function* Instance::func(std::string_view name) const {
  auto e = get_export(name);
  return e && e->kind == ExternKind::Func ? e->func : nullptr;
}
Memory* Instance::memory(std::string_view name) const {
  auto e = get_export(name);
  return e && e->kind == ExternKind::Memory ? e->memory : nullptr;
}
Global* Instance::global(std::string_view name) const {
  auto e = get_export(name);
  return e && e->kind == ExternKind::Global ? e->global : nullptr;
}
Table* Instance::table(std::string_view name) const {
  auto e = get_export(name);
  return e && e->kind == ExternKind::Table ? e->table : nullptr;
}

// Checks name, kind and signature in that order, so each failure has its own message. The
// signature must match exactly, results included.
Result<Function*> typed_func(const Instance& inst, std::string_view name, const FuncType& want) {
  auto e = inst.get_export(name);
  if (!e) return std::unexpected(usage("missing export `" + std::string(name) + "`"));
  if (e->kind != ExternKind::Func)
    return std::unexpected(usage("export `" + std::string(name) + "` must be a function"));
  if (*e->func->type != want)
    return std::unexpected(usage("export `" + std::string(name) + "` has the signature " +
                                 func_type_text(*e->func->type) + ", expected " + func_type_text(want)));
  return e->func;
}

// --- caller ----------------------------------------------------------------------

void* Caller::host_data() {
  return store_.host_data();
}
// Null when the call has no instance behind it or that instance has no memory, so host functions
// must test the result.
Memory* Caller::memory() {
  // a module has at most one memory
  return !instance_ || instance_->memories.empty() ? nullptr : instance_->memories[0];
}
uint64_t Caller::fuel() const {
  return store_.fuel();
}
void Caller::set_fuel(uint64_t f) {
  store_.set_fuel(f);
}
bool Caller::consume_fuel(uint64_t n) {
  return store_.consume_fuel(n);
}

// --- store -----------------------------------------------------------------------

Store::Store(StoreLimits limits, void* host_data) : limits_(limits), host_data_(host_data) {}
// Defaulted here because unique_ptr can only delete ExecState where the type is complete.
Store::~Store() = default;

// All or nothing: with 5 units left, asking for 6 returns false and leaves the 5 in place. It does
// not look at whether metering is on.
bool Store::consume_fuel(uint64_t n) {
  if (fuel_ < n) return false;
  fuel_ -= n;
  return true;
}

// The execution state is created on the first call and then reused for every later call in this
// store.
detail::ExecState& Store::exec() {
  if (!exec_) exec_ = std::make_unique<detail::ExecState>(*this);
  return *exec_;
}

// The vector holds owning pointers, so the returned address stays valid when later additions make
// the vector reallocate.
Instance* Store::add_instance(std::unique_ptr<Instance> inst) {
  instances_.push_back(std::move(inst));
  return instances_.back().get();
}

// The type pointer refers to the canonical entry for the signature's id, not to the parameter, so
// the caller's FuncType may go away afterwards. Instance is not set here, unlike for functions
// defined by a module.
Function* Store::new_host_func(const FuncType& type, HostFn fn) {
  auto f = std::make_unique<Function>();
  f->type_id = detail::canonical_type_id(type);
  f->type = &detail::canonical_type(f->type_id);
  f->host = std::move(fn);
  funcs_.push_back(std::move(f));
  return funcs_.back().get();
}

Result<Memory*> Store::new_memory(Limits pages) {
  if (memories_.size() >= limits_.max_memories) return std::unexpected(usage("too many memories in this store"));
  // The page test guards the multiplication. With a store limit of 131072 bytes, 2 pages pass and
  // 3 are refused. Only the initial size is checked here; a larger declared maximum is accepted
  // and max_bytes holds back later growth.
  if (pages.min > 65536 || pages.min * 65536 > limits_.max_memory_bytes) {
    char buf[128];
    snprintf(buf, sizeof buf, "memory limit exceeded: %llu pages asked, the store allows %llu",
             (unsigned long long)pages.min, (unsigned long long)(limits_.max_memory_bytes / 65536));
    return std::unexpected(WasmError{WasmErrorKind::Trap, Trap::MemoryLimit, buf});
  }
  auto m = std::make_unique<Memory>();
  m->type = pages;
  m->max_bytes = limits_.max_memory_bytes;
  if (pages.min) {
    // calloc supplies the zeroed pages that a fresh memory must have. With a minimum of 0 nothing
    // is allocated and data stays unset until the first grow.
    m->data = static_cast<uint8_t*>(std::calloc(pages.min, 65536));
    if (!m->data) return std::unexpected(trap_error(Trap::MemoryLimit));
    m->size = pages.min * 65536;
  }
  memories_.push_back(std::move(m));
  return memories_.back().get();
}

Result<Table*> Store::new_table(TableType type, uint64_t init) {
  if (tables_.size() >= limits_.max_tables) return std::unexpected(usage("too many tables in this store"));
  if (type.limits.min > limits_.max_table_elements) {
    char buf[128];
    snprintf(buf, sizeof buf, "table of %llu elements; the store allows %llu", (unsigned long long)type.limits.min,
             (unsigned long long)limits_.max_table_elements);
    return std::unexpected(WasmError{WasmErrorKind::Trap, Trap::MemoryLimit, buf});
  }
  auto t = std::make_unique<Table>();
  t->type = type;
  t->max_elems = limits_.max_table_elements;
  // An allocation failure is turned into a MemoryLimit trap, and the table joins the store only
  // once its elements exist.
  try {
    t->elems.assign(type.limits.min, init);
  } catch (...) {
    return std::unexpected(trap_error(Trap::MemoryLimit));
  }
  tables_.push_back(std::move(t));
  return tables_.back().get();
}

// Globals have no count limit in the store, so this returns a plain pointer instead of a Result.
Global* Store::new_global(GlobalType type, uint64_t bits) {
  auto g = std::make_unique<Global>();
  g->type = type;
  g->bits = bits;
  globals_.push_back(std::move(g));
  return globals_.back().get();
}

// Makes no checks of its own: args and results must have one slot for each parameter and result of
// the function's signature. Null is fine for a side that has none, as the start call does.
std::expected<void, WasmError> Store::call_raw(Function* f, const uint64_t* args, uint64_t* results) {
  return exec().invoke(f, args, results);
}

// Checks the function, the argument count and each type before running anything, so a usage error
// means no code has run. For (I32, I64) -> F32 it passes two raw slots in, gets one back and tags
// it F32 from the signature.
Result<std::vector<Value>> Store::call(Function* f, std::span<const Value> args) {
  if (!f) return std::unexpected(usage("no function to call"));
  const FuncType& t = *f->type;
  if (args.size() != t.params.size()) return std::unexpected(usage("wrong number of arguments"));
  std::vector<uint64_t> a(args.size()), r(t.results.size());
  for (size_t i = 0; i < args.size(); i++) {
    if (args[i].type != t.params[i]) return std::unexpected(usage("argument type mismatch"));
    a[i] = args[i].bits;
  }
  auto res = exec().invoke(f, a.data(), r.data());
  if (!res) return std::unexpected(std::move(res.error()));
  std::vector<Value> out(r.size());
  for (size_t i = 0; i < r.size(); i++) out[i] = Value{t.results[i], r[i]};
  return out;
}

// --- linker ----------------------------------------------------------------------

void Linker::define_func(std::string module, std::string name, FuncType type, HostFn fn) {
  host_funcs[{std::move(module), std::move(name)}] = HostDef{std::move(type), std::move(fn)};
}

// Holds a borrowed pointer to an existing object, so the store that owns it must outlive its use
// through this linker.
void Linker::define(std::string module, std::string name, Extern ext) {
  externs[{std::move(module), std::move(name)}] = ext;
}

// Publishes each export under the given module name. They refer to the live objects, so a later
// importer shares state with inst.
void Linker::define_instance(std::string module, const Instance& inst) {
  for (auto& e : inst.module->exports())
    if (auto x = inst.get_export(e.name)) define(module, e.name, *x);
}

namespace {

// The minimum is compared with the current size, not the declared one: a memory declared with 1
// page and grown to 3 satisfies a wanted minimum of 2. If a maximum is wanted, the object must
// declare one no larger, so an unbounded object fails.
bool limits_match(const Limits& actual, uint64_t actual_size, const Limits& want) {
  if (actual_size < want.min) return false;
  if (want.max) {
    if (!actual.max || *actual.max > *want.max) return false;
  }
  return true;
}

// Yields raw slot bits. A function reference is the Function's address, so the functions must be
// in inst before this runs, and a global must already have been appended when its index is read.
uint64_t eval_const(const ConstExpr& e, const Instance& inst) {
  switch (e.kind) {
    case ConstExpr::Value:
      return e.bits;
    case ConstExpr::GlobalGet:
      return inst.globals[e.index]->bits;
    case ConstExpr::RefFunc:
      return reinterpret_cast<uint64_t>(inst.funcs[e.index]);
  }
  return 0;
}

}  // namespace

// Turns allocation failures anywhere in the process into a MemoryLimit trap. Objects already added
// to the store stay there; nothing is rolled back.
Result<Instance*> Linker::instantiate(Store& store, const std::shared_ptr<const Module>& module) const {
  try {
    return instantiate_unguarded(store, module);
  } catch (const std::bad_alloc&) {
    return std::unexpected(WasmError{WasmErrorKind::Trap, Trap::MemoryLimit, "out of memory while instantiating"});
  } catch (const std::length_error&) {
    return std::unexpected(WasmError{WasmErrorKind::Trap, Trap::MemoryLimit, "out of memory while instantiating"});
  }
}

Result<Instance*> Linker::instantiate_unguarded(Store& store, const std::shared_ptr<const Module>& module) const {
  if (!module) return std::unexpected(usage("no module"));
  if (store.instance_count() >= store.limits().max_instances) {
    char buf[96];
    snprintf(buf, sizeof buf, "this store allows %u instance%s", store.limits().max_instances,
             store.limits().max_instances == 1 ? "" : "(s)");
    return std::unexpected(usage(buf));
  }
  const ModuleData& m = module->data();
  auto inst = std::make_unique<Instance>();
  // The instance shares ownership of the module because its functions point straight into the
  // module's code.
  inst->module = module;

  // imports
  for (const ExternDesc& imp : m.imports) {
    std::string where = "`" + imp.module + "." + imp.name + "`";
    auto key = std::make_pair(imp.module, imp.name);
    auto it = externs.find(key);
    std::optional<Extern> ext;
    if (it != externs.end()) ext = it->second;
    // An entry from define takes precedence over a host function of the same name. Even one of the
    // wrong kind is not skipped, and ends in a link error below.
    if (!ext && imp.kind == ExternKind::Func) {
      auto h = host_funcs.find(key);
      if (h != host_funcs.end()) {
        // Compared before the function is created, so a mismatch here adds no function to the
        // store for this import.
        if (h->second.type != imp.func)
          return std::unexpected(link_error("incompatible import type for " + where + ": the host defines " +
                                            func_type_text(h->second.type) + ", the module expects " +
                                            func_type_text(imp.func)));
        Extern e;
        e.kind = ExternKind::Func;
        e.func = store.new_host_func(h->second.type, h->second.fn);
        ext = e;
      }
    }
    if (!ext) return std::unexpected(link_error("unknown import " + where));
    if (ext->kind != imp.kind) return std::unexpected(link_error("incompatible import type for " + where));
    switch (imp.kind) {
      case ExternKind::Func:
        if (*ext->func->type != imp.func)
          return std::unexpected(link_error("incompatible import type for " + where + ": " +
                                            func_type_text(*ext->func->type) + " given, " + func_type_text(imp.func) +
                                            " expected"));
        // Imports are appended in order before any definitions, which is what makes indices into
        // these vectors agree with the module's index spaces.
        inst->funcs.push_back(ext->func);
        break;
      case ExternKind::Table:
        if (ext->table->type.elem != imp.table.elem ||
            !limits_match(ext->table->type.limits, ext->table->elems.size(), imp.table.limits))
          return std::unexpected(link_error("incompatible import type for " + where));
        inst->tables.push_back(ext->table);
        break;
      case ExternKind::Memory:
        if (!limits_match(ext->memory->type, ext->memory->pages(), imp.memory))
          return std::unexpected(link_error("incompatible import type for " + where));
        inst->memories.push_back(ext->memory);
        break;
      case ExternKind::Global:
        // Globals need an exact match of both value type and mutability.
        if (ext->global->type.type != imp.global.type || ext->global->type.mut != imp.global.mut)
          return std::unexpected(link_error("incompatible import type for " + where));
        inst->globals.push_back(ext->global);
        break;
    }
  }

  // definitions
  for (size_t i = 0; i < m.code.size(); i++) {
    // func_types lists imported functions first. With 3 imports, code body 0 belongs to function
    // 3.
    uint32_t ti = m.func_types[m.num_imported_funcs + i];
    auto f = std::make_unique<Function>();
    f->type_id = m.type_ids[ti];
    f->type = &detail::canonical_type(f->type_id);
    f->code = &m.code[i];
    store.funcs_.push_back(std::move(f));
    inst->funcs.push_back(store.funcs_.back().get());
  }
  for (size_t i = m.num_imported_tables; i < m.tables.size(); i++) {
    auto t = store.new_table(m.tables[i]);
    if (!t) return std::unexpected(t.error());
    inst->tables.push_back(*t);
  }
  for (size_t i = m.num_imported_memories; i < m.memories.size(); i++) {
    auto mem = store.new_memory(m.memories[i]);
    if (!mem) return std::unexpected(mem.error());
    inst->memories.push_back(*mem);
  }
  // function objects need their instance before globals can hold references
  Instance* ip = inst.get();
  // Starts after the imports, since an imported function must keep running against the instance
  // that defined it.
  for (size_t i = m.num_imported_funcs; i < inst->funcs.size(); i++) inst->funcs[i]->instance = ip;
  // Globals are appended one at a time, so an initializer can read the imports and the globals
  // created before it.
  for (size_t i = 0; i < m.global_inits.size(); i++) {
    const GlobalType& gt = m.globals[m.num_imported_globals + i];
    inst->globals.push_back(store.new_global(gt, eval_const(m.global_inits[i], *inst)));
  }
  inst->elem_values.resize(m.elems.size());
  // Evaluated after all globals exist, because items may read them. The values are stored once per
  // instance and copied from there for active segments.
  for (size_t i = 0; i < m.elems.size(); i++) {
    auto& v = inst->elem_values[i];
    v.reserve(m.elems[i].items.size());
    for (auto& e : m.elems[i].items) v.push_back(eval_const(e, *inst));
  }
  inst->dropped_elems.assign(m.elems.size(), 0);
  inst->dropped_datas.assign(m.datas.size(), 0);

  // Ownership moves to the store before segments are written, and inst is empty from here on. A
  // segment that fails later may already have put this instance's functions into a shared table,
  // so the instance must stay alive even though the caller gets an error.
  Instance* out = store.add_instance(std::move(inst));
  bool metering = store.fuel_metering();
  auto charge = [&](uint64_t units) -> bool {
    if (!metering) return true;
    // One unit per segment plus one for each full 64 elements or bytes: 200 bytes cost 1 + 3 = 4,
    // and an empty segment costs 1.
    uint64_t cost = 1 + units / 64;
    if (store.fuel() < cost) {
      // Running short empties the tank, unlike Store::consume_fuel, which leaves the remainder.
      store.set_fuel(0);
      return false;
    }
    store.set_fuel(store.fuel() - cost);
    return true;
  };

  // element segments, then data segments; a failed bounds check stops here with
  // what was written so far left in place
  for (size_t i = 0; i < m.elems.size(); i++) {
    const auto& seg = m.elems[i];
    if (seg.mode == detail::ElemSeg::Active) {
      Table* t = out->tables[seg.table];
      // The offset is read as unsigned 32-bit, so -1 means 4294967295. Being that small, it cannot
      // make off + n wrap in 64 bits.
      uint64_t off = uint32_t(eval_const(seg.offset, *out));
      uint64_t n = out->elem_values[i].size();
      // Charged before the bounds check, so a segment that fails both reports OutOfFuel.
      if (!charge(n)) return std::unexpected(trap_error(Trap::OutOfFuel));
      // Applies to empty segments too: in a table of 10, offset 10 with no items passes and offset
      // 11 traps.
      if (off + n > t->elems.size()) return std::unexpected(trap_error(Trap::TableOutOfBounds));
      if (n) memcpy(t->elems.data() + off, out->elem_values[i].data(), n * 8);
    }
    // Only passive segments stay available after instantiation; an active one is marked once its
    // copy is done.
    if (seg.mode != detail::ElemSeg::Passive) out->dropped_elems[i] = 1;
  }
  for (size_t i = 0; i < m.datas.size(); i++) {
    const auto& seg = m.datas[i];
    if (seg.mode != detail::DataSeg::Active) continue;
    // Active data goes to memory 0, so a module with such a segment must have imported or defined
    // a memory.
    Memory* mem = out->memories[0];
    uint64_t off = uint32_t(eval_const(seg.offset, *out));
    uint64_t n = seg.bytes.size();
    if (!charge(n)) return std::unexpected(trap_error(Trap::OutOfFuel));
    if (off + n > mem->size) return std::unexpected(trap_error(Trap::MemoryOutOfBounds));
    if (n) memcpy(mem->data + off, seg.bytes.data(), n);
    out->dropped_datas[i] = 1;
  }
  // The start function runs last, when tables and memory are filled. It gets no argument or result
  // slots, so its signature must be empty. If it traps, the error is returned but the instance and
  // its writes remain in the store.
  if (m.start) {
    auto r = store.call_raw(out->funcs[*m.start], nullptr, nullptr);
    if (!r) return std::unexpected(r.error());
  }
  return out;
}

}  // namespace qx::wasm_engine
