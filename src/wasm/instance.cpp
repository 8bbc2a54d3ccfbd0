// Running one entry point of a script instance under its fuel budget, and
// taking its outputs.
#include <cstring>

#include "core/helpers.hpp"
#include "script/abi/abi.hpp"
#include "wasm/detail/host.hpp"
#include "wasm/detail/text.hpp"
#include "wasm/instance.hpp"

namespace qx::wasm {
namespace {

namespace abi = script::abi;
namespace we = wasm_engine;

constexpr uint32_t kLastPriceAddress = abi::kCtxAddress + script::ctx::close;  // the last price
constexpr uint32_t kTickSizeAddress = abi::kCtxAddress + script::ctx::tick_size;
// Pins both addresses, so a change of the context layout stops the build here.
static_assert(kLastPriceAddress == 0x1098 && kTickSizeAddress == 0x1340);

ScriptFault make_fault(std::string m, ScriptFaultKind k, uint32_t line = 0) {
  return ScriptFault{std::move(m), line, k};
}

std::string fuel_message(uint64_t budget) {
  return "the script ran too long in one update (its fuel budget of " + std::to_string(budget) + " was used up)";
}

// The values are matched by position, so their order must follow the fields of OutputLimits.
OutputLimits output_limits(const ManifestInfo& m) {
  return OutputLimits{m.debug, m.watches, m.plots, m.marks, m.alerts, m.zones, m.rays, m.ladders, m.logs, m.tags};
}

}  // namespace

namespace detail {

ScriptFault classify_call_error(const we::WasmError& e, const HostData& h, uint64_t budget, uint32_t pages) {
  // The host's own kind has to win: too many lookups, for one, reaches the interpreter as a plain
  // host error and would otherwise get only the general wording at the end.
  switch (h.error) {
    case HostError::Fuel:
      return make_fault(fuel_message(budget), ScriptFaultKind::Fuel);
    case HostError::PriceLookups:
      return make_fault("too many price lookups in one update (at most 65536)", ScriptFaultKind::Limit);
    case HostError::SequencePages:
      return make_fault("too many sequence pages in one update (at most 256)", ScriptFaultKind::Limit);
    case HostError::Panic:
      return make_fault("internal: the host panicked during the script call", ScriptFaultKind::Stopped);
    case HostError::None:
      break;
  }
  if (e.kind == we::WasmErrorKind::Trap) {
    switch (e.trap) {
      case we::Trap::Unreachable:
        return make_fault("the script stopped at a check that failed (for example a setting outside its allowed range)",
                          ScriptFaultKind::Stopped);
      case we::Trap::StackExhausted:
        return make_fault("the script's calls nest too deeply (stack overflow)", ScriptFaultKind::Stopped);
      case we::Trap::OutOfFuel:
        return make_fault(fuel_message(budget), ScriptFaultKind::Fuel);
      case we::Trap::MemoryLimit:
        // A page is 64 KiB, so 16 pages make one MiB: a cap of 64 pages reads as 4 MiB.
        return make_fault("the script needs more than " + std::to_string(pages / 16) + " MiB of memory",
                          ScriptFaultKind::Memory);
      default:
        return make_fault(std::string("the script stopped: ") + we::trap_text(e.trap), ScriptFaultKind::Stopped);
    }
  }
  return make_fault("the script stopped: " + we::error_text(e), ScriptFaultKind::Stopped);
}

}  // namespace detail

// Defined here because HostData is a complete type in this file, which deleting it through its
// unique_ptr requires.
ScriptInstance::~ScriptInstance() = default;

// Checks the limits before anything is built, then instantiates, then checks the exports. The init
// entry point is only looked up here; running it is left to script_call.
std::expected<std::unique_ptr<ScriptInstance>, ScriptLoadError> create_script_instance(
    std::shared_ptr<const ScriptModule> module, InstanceLimits limits, std::span<const double> inputs) {
  auto limits_error = [](std::string m) {
    return std::unexpected(ScriptLoadError{ScriptLoadErrorKind::Limits, std::move(m), {}});
  };
  if (limits.memory_pages < abi::kMinPages || limits.memory_pages > 65536)
    return limits_error("memory_pages must be " + std::to_string(abi::kMinPages) + "..=65536 (got " +
                        std::to_string(limits.memory_pages) + ")");
  if (limits.bar_fuel == 0 || limits.event_fuel == 0 || limits.init_fuel == 0)
    return limits_error("fuel budgets must be above 0");
  if (module->initial_pages > limits.memory_pages)
    return std::unexpected(ScriptLoadError{ScriptLoadErrorKind::Start,
                                           "the script starts with " + core::count_text(module->initial_pages, "page") +
                                               " of memory; the limit is " + std::to_string(limits.memory_pages),
                                           {}});
  std::unique_ptr<ScriptInstance> s(new ScriptInstance());
  s->module_ = module;
  s->limits_ = limits;
  s->host_ = std::make_unique<detail::HostData>();
  s->host_->price_queries = module->manifest.price_queries;
  s->host_->seqs = module->manifest.seqs;
  s->store_ = std::make_unique<we::Store>(detail::script_store_limits(limits.memory_pages), s->host_.get());
  // Instantiation can already run code through the module's start function, so fuel must be set
  // first; it gets the init budget.
  s->store_->set_fuel(limits.init_fuel);
  auto inst = module->linker->instantiate(*s->store_, module->module);
  if (!inst) return std::unexpected(ScriptLoadError{ScriptLoadErrorKind::Start, we::error_text(inst.error()), {}});
  s->instance_ = *inst;
  auto abi_error = [](std::string m) {
    return std::unexpected(ScriptLoadError{ScriptLoadErrorKind::Abi, std::move(m), {}});
  };
  s->memory_ = s->instance_->memory(abi::kExportMemory);
  if (!s->memory_) return abi_error("missing export `memory`");
  // The clearing of the context area below and later uses of it rely on this size.
  if (s->memory_->size < abi::kCtxAddress + abi::kCtxBytes || s->memory_->size < uint64_t(abi::kMinPages) * 65536)
    return abi_error("the memory is smaller than the ABI areas");
  s->line_ = s->instance_->global(abi::kExportLine);
  if (!s->line_) return abi_error("missing export `qx_line`");
  static constexpr std::string_view kNames[4] = {abi::kExportInit, abi::kExportOnBar, abi::kExportOnEvent,
                                                 abi::kExportOnTimer};
  // Entry 0 is init, without a parameter; the other three take one i32, and all return an i32. The
  // positions must match the `entry` numbers chosen in script_call.
  for (int i = 0; i < 4; i++) {
    we::FuncType t{{}, {we::ValType::I32}};
    if (i) t.params = {we::ValType::I32};
    auto f = we::typed_func(*s->instance_, kNames[i], t);
    if (!f) return abi_error("export `" + std::string(kNames[i]) + "` has the wrong type");
    s->entry_[i] = *f;
  }
  // Set only after all export checks passed; until then the sequence host function answers with
  // zero records.
  s->host_->memory = s->memory_;
  std::memset(s->memory_->data + abi::kCtxAddress, 0, abi::kCtxBytes);
  const auto& defaults = module->manifest.input_defaults;
  // A given input wins over the manifest's default, and 0 fills the rest. With one input and three
  // defaults, slot 0 is the given value, slots 1 and 2 are defaults and later slots are 0.
  for (size_t i = 0; i < s->inputs_.size(); i++)
    s->inputs_[i] = i < inputs.size() ? inputs[i] : i < defaults.size() ? defaults[i] : 0.0;
  // Makes the first script_call copy the inputs into the script's memory.
  s->inputs_changed_ = true;
  s->taken_.reserve(64);
  return s;
}

// The view must be fetched again after a script_call, because a script that grows its memory may
// move it.
std::span<uint8_t> ScriptInstance::memory() {
  return {memory_->data, size_t(memory_->size)};
}

std::span<uint8_t> ScriptInstance::ctx_area() {
  // The ABI check guarantees at least 5 pages; a smaller memory is a broken invariant.
  if (memory_->size < abi::kCtxAddress + abi::kCtxBytes) std::abort();
  return {memory_->data + abi::kCtxAddress, abi::kCtxBytes};
}

// Surplus values are ignored, and slots beyond the given ones keep their old value. The script's
// memory gets the change at the next script_call.
void ScriptInstance::set_inputs(std::span<const double> values) {
  for (size_t i = 0; i < values.size() && i < inputs_.size(); i++) inputs_[i] = values[i];
  inputs_changed_ = true;
}

// From here on the output check uses this pair, and script_call stops updating the pair it reads
// from the context area.
void ScriptInstance::set_reference(double last_price, double tick_size) {
  reference_given_ = true;
  given_last_ = last_price;
  given_tick_ = tick_size;
}

// In order: price lookups, sequence pages, sequence records and misses. Lookups and pages are
// added when a call ends, the other two while it runs.
std::array<uint64_t, 4> ScriptInstance::host_totals() const {
  return {host_->total_lookups, host_->total_pages, host_->total_records, host_->misses};
}

// Hands over the stored exception and leaves null behind, so a second take gets nothing.
std::exception_ptr ScriptInstance::take_host_panic() {
  return std::exchange(host_->panic, nullptr);
}

// Returns 0, meaning no line, when the exported global is not an i32.
int32_t ScriptInstance::line_value() const {
  return line_->type.type == we::ValType::I32 ? int32_t(uint32_t(line_->bits)) : 0;
}

// A recorded fault is final: script_call and outputs return it from then on without doing any
// work. Usage errors are therefore returned without passing through here.
ScriptFault ScriptInstance::record(ScriptFault f) {
  fault_ = f;
  return f;
}

// Tries the most exact source first: the line the script last noted, then the line of the event
// block or timer, then the first line table entry of the entry function. 0 means that none is
// known.
uint32_t ScriptInstance::fault_line(CallKind kind, uint32_t index) const {
  if (int32_t l = line_value(); l >= 1) return uint32_t(l);
  const ManifestInfo& m = module_->manifest;
  if (kind == CallKind::Event && index < m.handlers.size() && m.handlers[index].line) return m.handlers[index].line;
  if (kind == CallKind::Timer && index < m.timers.size() && m.timers[index].line) return m.timers[index].line;
  const EntryPoints& e = module_->entries;
  const std::optional<uint32_t>* fn = kind == CallKind::Init    ? &e.init
                                      : kind == CallKind::Bar   ? &e.on_bar
                                      : kind == CallKind::Event ? &e.on_event
                                                                : &e.on_timer;
  if (*fn)
    for (const LineEntry& le : module_->lines)
      if (le.function == **fn) return le.line;
  return 0;
}

// Finds the source line of the output that failed the check, falls back to the line the script
// last noted, and records the fault for good.
ScriptFault ScriptInstance::record_output_fault(const OutCheckFailure& f) {
  uint32_t line = 0;
  const ManifestInfo& m = module_->manifest;
  const std::vector<uint32_t>* lines = nullptr;
  switch (OutputKind(f.kind)) {
    case OutputKind::Plot:
      lines = &m.plot_lines;
      break;
    case OutputKind::Mark:
      lines = &m.mark_lines;
      break;
    case OutputKind::Alert:
      lines = &m.alert_lines;
      break;
    case OutputKind::Zone:
      lines = &m.zone_lines;
      break;
    case OutputKind::Ray:
      lines = &m.ray_lines;
      break;
    default:
      break;
  }
  if (lines && f.kind != 0) {
    // The record's item number: read back from its slot.
    uint16_t index = 0;
    // Records are 32 bytes and the item number sits at byte 2, so slot 3 is read at offset 98. The
    // bound check is needed because the failing slot may lie outside the memory.
    uint64_t at = abi::kRecordsAddress + uint64_t(f.index) * 32 + 2;
    if (at + 2 <= memory_->size) std::memcpy(&index, memory_->data + at, 2);
    if (index < lines->size()) line = (*lines)[index];
  }
  if (line == 0 && line_value() >= 1) line = uint32_t(line_value());
  return record(make_fault(f.message, ScriptFaultKind::Outputs, line));
}

// A failure is signalled by `slots` being UINT32_MAX, with the details in `fail`; callers must
// test for it before using any other field.
OutCheck ScriptInstance::check_current(OutCheckFailure& fail) const {
  ReferencePair ref =
      reference_given_ ? ReferencePair{given_last_, given_tick_} : ReferencePair{kept_last_, kept_tick_};
  OutCheck ok;
  if (!check_out_buffer({memory_->data, size_t(memory_->size)}, output_limits(module_->manifest), ref, ok, fail))
    ok.slots = UINT32_MAX;  // marks the failure
  return ok;
}

// The backlog is emptied late because the texts given out by outputs() point into it. They must
// last until the next script_call or outputs().
void ScriptInstance::empty_backlog_if_taken() {
  if (backlog_.taken) backlog_.clear();
}

// Saves outputs that nobody took before the script overwrites them. It checks the buffer, measures
// the room needed, and only then appends to the backlog and clears the header.
std::optional<ScriptFault> ScriptInstance::carry_leftovers() {
  OutCheckFailure fail;
  OutCheck ok = check_current(fail);
  if (ok.slots == UINT32_MAX) return record_output_fault(fail);
  const uint8_t* base = memory_->data + abi::kRecordsAddress;
  const uint8_t* text = memory_->data + abi::kTextAddress;
  // Without a memory that reaches past the text area no text is usable, so separately copied texts
  // come out empty.
  uint64_t usable = memory_->size >= abi::kSeqAddress ? abi::kTextCap : 0;
  uint64_t text_needed = 0;
  if (ok.whole_text) {
    text_needed = ok.text_extent;
  } else {
    for (uint32_t n = 0; n < ok.slots;) {
      OutputRecord r;
      std::memcpy(&r, base + size_t(n) * 32, sizeof r);
      // An order fills four slots (128 bytes). Stepping by one would read its remaining bytes as
      // records of their own.
      if (r.kind == uint8_t(OutputKind::Order)) {
        n += 4;
        continue;
      }
      if (!output_record_skipped(r)) text_needed += r.text_length;
      n++;
    }
  }
  // Tested before anything is appended, so a refusal leaves backlog and buffer as they were. The
  // fault is not recorded, which lets the caller take the outputs and call again.
  if (uint64_t(backlog_.slots()) + ok.slots > kBacklogSlots || backlog_.text.size() + text_needed > kBacklogTextBytes)
    return make_fault(
        "internal: the outputs of earlier calls were not taken (at most 65536 record slots and 1024 KiB of text wait "
        "between two `outputs` calls); take them and call again",
        ScriptFaultKind::Usage);
  uint64_t text_base = backlog_.text.size();
  if (ok.whole_text) backlog_.text.append(reinterpret_cast<const char*>(text), ok.text_extent);
  for (uint32_t n = 0; n < ok.slots;) {
    const uint8_t* rec = base + size_t(n) * 32;
    if (rec[0] == uint8_t(OutputKind::Order)) {
      backlog_.records.insert(backlog_.records.end(), rec, rec + 128);
      n += 4;
      continue;
    }
    n++;
    OutputRecord r;
    std::memcpy(&r, rec, sizeof r);
    if (output_record_skipped(r)) continue;
    if (r.text_length) {
      if (ok.whole_text) {
        // The text was appended as one block, so each offset moves by the old backlog length: with
        // 100 bytes already waiting, offset 20 becomes 120.
        r.text_offset = uint32_t(r.text_offset + text_base);
      } else {
        uint64_t end = uint64_t(r.text_offset) + r.text_length;
        // A slice that runs past the area or is not valid UTF-8 costs the record its text, not its
        // place in the backlog.
        if (end <= usable && detail::utf8_valid(text + r.text_offset, r.text_length)) {
          uint32_t at = uint32_t(backlog_.text.size());
          backlog_.text.append(reinterpret_cast<const char*>(text + r.text_offset), r.text_length);
          r.text_offset = at;
        } else {
          r.text_offset = uint32_t(backlog_.text.size());
          r.text_length = 0;
        }
      }
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    backlog_.records.insert(backlog_.records.end(), p, p + 32);
  }
  backlog_.accepted += ok.accepted;
  backlog_.orders += ok.orders;
  backlog_.skipped += ok.skipped;
  // Without this the same slots would be taken a second time by the next outputs().
  std::memset(memory_->data + abi::kOutAddress, 0, abi::kOutHeaderBytes);
  return std::nullopt;
}

// Runs one entry point: unpacks the word, saves untaken outputs, fills the context area, calls
// under the fuel budget, then books the costs and turns a trap or a nonzero code into a fault. The
// low 16 bits of the word are the kind, the next 16 the index and the upper 32 the bar word.
std::expected<void, ScriptFault> ScriptInstance::script_call(CallWord word, ScriptHooks* hooks) {
  if (fault_) return std::unexpected(*fault_);
  CallKind kind = CallKind(word & 0xFFFF);
  uint32_t index = uint32_t((word >> 16) & 0xFFFF);
  uint32_t bar_word = uint32_t(word >> 32);
  const ManifestInfo& m = module_->manifest;
  uint64_t budget;
  uint32_t argument = 0, reason;
  int entry;
  switch (kind) {
    case CallKind::Init:
      // `reason` is written into the context area, while `argument` is the parameter of the entry
      // point. A bar call uses the bar word for both.
      budget = limits_.init_fuel, reason = 6, entry = 0;
      break;
    case CallKind::Bar:
      budget = limits_.bar_fuel, argument = reason = bar_word, entry = 1;
      break;
    case CallKind::Event:
      // The index is checked before any state changes, and the fault is not recorded, so the
      // instance stays usable.
      if (index >= m.handlers.size())
        return std::unexpected(make_fault("internal: event block " + std::to_string(index) +
                                              " does not exist (the script has " + std::to_string(m.handlers.size()) +
                                              ")",
                                          ScriptFaultKind::Usage));
      budget = limits_.event_fuel, argument = index, reason = 4, entry = 2;
      break;
    case CallKind::Timer:
      if (index >= m.timers.size())
        return std::unexpected(make_fault("internal: timer " + std::to_string(index) +
                                              " does not exist (the script has " + std::to_string(m.timers.size()) +
                                              ")",
                                          ScriptFaultKind::Usage));
      budget = limits_.event_fuel, argument = index, reason = 5, entry = 3;
      break;
    default:
      return std::unexpected(
          make_fault("internal: unknown call kind " + std::to_string(word & 0xFFFF), ScriptFaultKind::Usage));
  }
  empty_backlog_if_taken();
  uint8_t* mem = memory_->data;
  const uint64_t size = memory_->size;
  if (size >= abi::kOutReservedAddress) {
    static const uint8_t kZero[12] = {};
    // Nonzero bytes at the start of the out header mean that outputs are still waiting, since
    // outputs() and carry_leftovers clear it.
    if (std::memcmp(mem + abi::kOutAddress, kZero, 12) != 0)
      if (auto f = carry_leftovers()) return std::unexpected(*f);
  }
  if (size >= abi::kCtxAddress + 4) {
    int32_t two = 2;
    std::memcpy(mem + abi::kCtxAddress, &two, 4);
  }
  if (size >= abi::kCtxAddress + 8) std::memcpy(mem + abi::kCtxAddress + 4, &reason, 4);
  if (inputs_changed_) {
    if (size >= abi::kInputsAddress + abi::kInputsBytes) std::memcpy(mem + abi::kInputsAddress, inputs_.data(), 512);
    inputs_changed_ = false;
  }
  if (kind == CallKind::Event && size >= abi::kEventAddress + abi::kEventBytes)
    std::memcpy(mem + abi::kEventAddress, event_payload_.data(), abi::kEventBytes);
  // Both values are read before the script runs and written back afterwards, so whatever it stores
  // in these two fields does not last.
  double last = NAN, tick = NAN;
  if (size >= kLastPriceAddress + 8) std::memcpy(&last, mem + kLastPriceAddress, 8);
  if (size >= kTickSizeAddress + 8) std::memcpy(&tick, mem + kTickSizeAddress, 8);
  // A zero or non-finite price, or a tick size that is not above 0, leaves the older pair in use
  // for the output check.
  if (!reference_given_ && std::isfinite(last) && last != 0 && std::isfinite(tick) && tick > 0) {
    kept_last_ = last;
    kept_tick_ = tick;
  }
  // Cleared so that a fault in this call cannot report a line left by the previous one.
  if (line_->type.type == we::ValType::I32 && line_->type.mut) line_->bits = 0;
  detail::HostData& h = *host_;
  h.call_lookups = h.call_pages = 0;
  h.error = detail::HostError::None;
  // The hooks are lent for this call only. The pointer is cleared right after it, so it cannot
  // outlive the caller's object.
  h.hooks = hooks;
  store_->set_fuel(budget);
  uint64_t arg = argument, result = 0;
  auto r = store_->call_raw(entry_[entry], entry ? &arg : nullptr, &result);
  h.hooks = nullptr;
  h.total_lookups += h.call_lookups;
  h.total_pages += h.call_pages;
  // The memory may have moved if the script grew it.
  mem = memory_->data;
  if (memory_->size >= kLastPriceAddress + 8) std::memcpy(mem + kLastPriceAddress, &last, 8);
  if (memory_->size >= kTickSizeAddress + 8) std::memcpy(mem + kTickSizeAddress, &tick, 8);
  uint64_t left = store_->fuel();
  // Fuel above the budget counts as nothing used instead of wrapping around to a huge number.
  uint64_t used = left > budget ? 0 : budget - left;
  stats_.last_fuel = used;
  stats_.calls++;
  if (used > stats_.largest_fuel) stats_.largest_fuel = used;
  // The line is worked out before recording, and from then on the instance answers every call with
  // this fault.
  auto fail = [&](ScriptFault f) {
    f.line = fault_line(kind, index);
    return std::unexpected(record(std::move(f)));
  };
  if (!r) return fail(detail::classify_call_error(r.error(), h, budget, limits_.memory_pages));
  // The low 32 bits are the signed return code. Only 0 is success; every other value ends the
  // instance with a fault.
  int32_t code = int32_t(uint32_t(result));
  switch (code) {
    case 0:
      return {};
    case -1:
      return fail(make_fault("internal: the script refused the call (bad mode)", ScriptFaultKind::Stopped));
    case -2:
      return fail(make_fault("too many outputs in one update", ScriptFaultKind::Outputs));
    case -3:
      return fail(make_fault("a loop ran too many times in one update", ScriptFaultKind::Limit));
    default:
      return fail(make_fault("internal: the script returned the unknown code " + std::to_string(code),
                             ScriptFaultKind::Stopped));
  }
}

// Hands over the backlog and the current buffer, then marks both as taken. The span lasts until
// the next outputs(); the texts in it also end with the next script_call, which may reuse the
// memory they point into.
std::expected<std::span<const ScriptOutput>, ScriptFault> ScriptInstance::outputs() {
  if (fault_) return std::unexpected(*fault_);
  empty_backlog_if_taken();
  OutCheckFailure fail;
  OutCheck ok = check_current(fail);
  if (ok.slots == UINT32_MAX) return std::unexpected(record_output_fault(fail));
  // Keeps the next script_call from carrying these slots into the backlog, and a repeated
  // outputs() from returning them again.
  std::memset(memory_->data + abi::kOutAddress, 0, abi::kOutHeaderBytes);
  out_stats_.takes++;
  out_stats_.accepted += ok.accepted + backlog_.accepted;
  out_stats_.orders += ok.orders + backlog_.orders;
  out_stats_.skipped += ok.skipped + backlog_.skipped;
  // Only marked, not cleared, because the texts handed out below still point into it.
  backlog_.taken = true;
  taken_.clear();
  // Turns slots into outputs, four slots for an order and one for a record. With `slices` null the
  // texts are cut from `whole`; otherwise each one is read from the text area and checked by
  // itself.
  auto hand_over = [&](const uint8_t* base, uint32_t slots, std::string_view whole, const uint8_t* slices,
                       uint64_t usable) {
    for (uint32_t n = 0; n < slots;) {
      const uint8_t* rec = base + size_t(n) * 32;
      ScriptOutput out;
      if (rec[0] == uint8_t(OutputKind::Order)) {
        out.is_order = true;
        std::memcpy(&out.order, rec, 128);
        taken_.push_back(out);
        n += 4;
        continue;
      }
      n++;
      std::memcpy(&out.record, rec, 32);
      if (output_record_skipped(out.record)) continue;
      uint64_t off = out.record.text_offset, len = out.record.text_length, end = off + len;
      if (len == 0) {
        // no text
      } else if (!slices) {
        const auto* p = reinterpret_cast<const uint8_t*>(whole.data());
        // A cut out of the whole text must begin and end between characters. If it does not, the
        // record is still handed over, with empty text.
        if (end <= whole.size() && detail::utf8_boundary(p, whole.size(), off) &&
            detail::utf8_boundary(p, whole.size(), end))
          out.text = whole.substr(off, len);
      } else if (end <= usable && detail::utf8_valid(slices + off, len)) {
        out.text = std::string_view(reinterpret_cast<const char*>(slices + off), len);
      }
      taken_.push_back(out);
    }
  };
  // The backlog goes first, so outputs appear in the order of the calls that made them.
  hand_over(backlog_.records.data(), backlog_.slots(), backlog_.text, nullptr, 0);
  const uint8_t* text = memory_->data + abi::kTextAddress;
  // The header was just cleared; the slots and text are still in place until the next call.
  if (ok.whole_text)
    hand_over(memory_->data + abi::kRecordsAddress, ok.slots,
              std::string_view(reinterpret_cast<const char*>(text), ok.text_extent), nullptr, 0);
  else
    hand_over(memory_->data + abi::kRecordsAddress, ok.slots, {}, text, abi::kTextCap);
  return std::span<const ScriptOutput>(taken_);
}

}  // namespace qx::wasm
