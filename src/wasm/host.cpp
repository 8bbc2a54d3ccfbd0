// The two host functions a script may import. Each charges fuel for its work,
// counts its calls against a per-call limit, and hands the real lookup to the
// caller's hooks; a hook that throws is caught here so that nothing unwinds
// through the interpreter.
#include <cmath>
#include <cstring>
#include <limits>

#include "script/abi/abi.hpp"
#include "wasm/detail/host.hpp"

namespace qx::wasm::detail {
namespace {

namespace abi = script::abi;
using wasm_engine::Caller;
using wasm_engine::Trap;
using wasm_engine::ValType;
using wasm_engine::WasmError;

// Emptying the fuel makes script_call book the whole budget as used. The kind left in `h` is what
// classify_call_error looks at first.
std::unexpected<WasmError> out_of_fuel(Caller& c, HostData& h) {
  c.set_fuel(0);
  h.error = HostError::Fuel;
  return std::unexpected(wasm_engine::host_trap(Trap::OutOfFuel));
}

// Must run inside a catch handler, where the current exception exists. It is kept in `h.panic`
// until take_host_panic hands it out.
std::unexpected<WasmError> panicked(HostData& h) {
  h.panic = std::current_exception();
  h.error = HostError::Panic;
  return std::unexpected(wasm_engine::host_error("the host environment panicked"));
}

std::expected<void, WasmError> host_at_price(Caller& c, const uint64_t* args, uint64_t* results) {
  HostData& h = *static_cast<HostData*>(c.host_data());
  if (!c.consume_fuel(abi::kAtPriceFuel)) return out_of_fuel(c, h);
  // Lookup 65536 still passes and the next one fails. script_call sets the counter back to 0
  // before each call.
  if (++h.call_lookups > kMaxLookups) {
    h.error = HostError::PriceLookups;
    return std::unexpected(wasm_engine::host_error("too many price lookups in one update"));
  }
  int32_t query = int32_t(uint32_t(args[0]));
  double price;
  std::memcpy(&price, &args[1], 8);
  double out = std::numeric_limits<double>::quiet_NaN();
  // An unusable query or absent hooks count as a miss. A price that is not finite also returns
  // NaN, but without a miss and without asking the hook.
  if (query < 0 || uint32_t(query) >= h.price_queries || !h.hooks) {
    h.misses++;
  } else if (std::isfinite(price)) {
    try {
      out = h.hooks->at_price(query, price);
    } catch (...) {
      return panicked(h);
    }
  }
  std::memcpy(&results[0], &out, 8);
  return {};
}

// Each field is written only if the memory reaches its end, so a short memory gets just the
// leading fields.
void write_header(wasm_engine::Memory& m, uint32_t count, uint32_t more, int32_t next) {
  if (m.size >= abi::kSeqAddress + 4) std::memcpy(m.data + abi::kSeqCountAddress, &count, 4);
  if (m.size >= abi::kSeqAddress + 8) std::memcpy(m.data + abi::kSeqMoreAddress, &more, 4);
  if (m.size >= abi::kSeqAddress + 12) std::memcpy(m.data + abi::kSeqNextAddress, &next, 4);
}

std::expected<void, WasmError> host_seq(Caller& c, const uint64_t* args, uint64_t* results) {
  HostData& h = *static_cast<HostData*>(c.host_data());
  // Set before anything can return, so every early exit reports zero records.
  results[0] = 0;
  if (!c.consume_fuel(abi::kSeqFuel)) return out_of_fuel(c, h);
  // The pointer is still null while the module is being instantiated, so a start function that
  // calls in gets an empty answer.
  if (!h.memory) return {};
  if (++h.call_pages > kMaxPages) {
    h.error = HostError::SequencePages;
    return std::unexpected(wasm_engine::host_error("too many sequence pages in one update"));
  }
  wasm_engine::Memory& m = *h.memory;
  int32_t query = int32_t(uint32_t(args[0]));
  int32_t from = int32_t(uint32_t(args[1]));
  constexpr uint64_t kPageEnd = abi::kSeqItemsAddress + uint64_t(abi::kSeqCap) * abi::kSeqItemBytes;
  if (query < 0 || uint32_t(query) >= h.seqs || from < 0) {
    h.misses++;
    write_header(m, 0, 0, 0);
    return {};
  }
  if (m.size < kPageEnd || !h.hooks) {
    h.misses++;
    // `from` goes back as the next position, whereas a bad query above gets 0.
    write_header(m, 0, 0, from);
    return {};
  }
  uint8_t* dest = m.data + abi::kSeqItemsAddress;
  // The hook is given an 8-byte aligned guest address directly; otherwise it fills the bounce
  // buffer, which is copied over afterwards.
  bool aligned = (reinterpret_cast<uintptr_t>(dest) & 7) == 0;
  if (!aligned && h.bounce.empty()) h.bounce.assign(size_t(abi::kSeqCap) * abi::kSeqItemBytes, 0);
  std::span<uint8_t> target(aligned ? dest : h.bounce.data(), size_t(abi::kSeqCap) * abi::kSeqItemBytes);
  SeqPage page;
  try {
    page = h.hooks->seq(query, from, target, abi::kSeqCap);
  } catch (...) {
    return panicked(h);
  }
  // The hook's count is capped before it sizes the copy, the fuel charge and the result.
  uint32_t count = page.count > abi::kSeqCap ? abi::kSeqCap : page.count;
  if (!aligned) std::memcpy(dest, h.bounce.data(), size_t(count) * abi::kSeqItemBytes);
  h.total_records += count;
  abi::SeqHeader hd = abi::seq_header(count, from, page.last);
  write_header(m, hd.count, hd.more, hd.next);
  // The record count is known only after the hook has run, so this charge comes last. When it
  // fails, the page is already in memory but the call still traps.
  if (!c.consume_fuel(uint64_t(count) * abi::kSeqItemFuel)) return out_of_fuel(c, h);
  results[0] = count;
  return {};
}

}  // namespace

void define_host_functions(wasm_engine::Linker& linker) {
  linker.define_func(std::string(abi::kImportModule), std::string(abi::kImportAtPrice),
                     {{ValType::I32, ValType::F64}, {ValType::F64}}, host_at_price);
  linker.define_func(std::string(abi::kImportModule), std::string(abi::kImportSeq),
                     {{ValType::I32, ValType::I32}, {ValType::I32}}, host_seq);
}

wasm_engine::StoreLimits script_store_limits(uint32_t pages) {
  wasm_engine::StoreLimits l;
  l.max_memory_bytes = uint64_t(pages) * abi::kPageBytes;
  l.max_table_elements = 65536;
  l.max_instances = 1;
  l.max_tables = 1;
  l.max_memories = 1;
  // A script that grows past the cap then stops with a trap instead of getting -1 from
  // memory.grow.
  l.trap_on_grow_failure = true;
  return l;
}

}  // namespace qx::wasm::detail
