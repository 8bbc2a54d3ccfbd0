// The WebAssembly strategy script. Before each call it writes the bar frame,
// the feature values and the event values into the module's ctx area, lends
// itself to the host functions as their hooks (price queries and sequences
// answered from the instrument's feature frame), and turns what the script
// wrote into the core's output entries:
//
//   entry kind            field 1        field 2              field 3
//   plot, background,     word           a                    b
//   candle_color, zone,
//   watch
//   mark, ray, ladder     word           a                    length << 32 | offset
//   alert, log            text offset    text length          b
//   order (10)            position in the orders list, 0, 0
//
// Texts are cut to 1024 bytes at a character boundary.
#include "strat/script.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "features/ctx.hpp"
#include "script/abi/abi.hpp"
#include "strat/feature_defs.hpp"
#include "wasm/detail/text.hpp"

namespace qx::strat {
namespace {

namespace abi = script::abi;

constexpr size_t kMaxEntryText = 1024;
// Byte offset in the ctx area where run_update copies the event values, and only for scripts whose
// needs ask for them.
constexpr uint32_t kEventValuesCtx = 944;

// Output entries carry a and b in integer fields, so the double's bit pattern is copied unchanged.
// A numeric cast would lose fractions and NaN.
uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// NaN follows the floating-point rules: with NaN on either side Ne holds and every other
// comparison fails. A filter on an unreadable value can therefore pass only through Ne.
bool compare(double v, double t, wasm::Comparison c) {
  switch (c) {
    case wasm::Comparison::Eq:
      return v == t;
    case wasm::Comparison::Ne:
      return !(v == t);
    case wasm::Comparison::Lt:
      return v < t;
    case wasm::Comparison::Le:
      return v <= t;
    case wasm::Comparison::Gt:
      return v > t;
    case wasm::Comparison::Ge:
      return v >= t;
  }
  return false;
}

// Owns one module instance and serves as its own host hooks. The hooks receive no context
// argument, so they reach the update's data through current_, which ties an object to one running
// update at a time.
class WasmStrategyScript final : public StrategyScript, private wasm::ScriptHooks {
 public:
  WasmStrategyScript(std::unique_ptr<wasm::ScriptInstance> s, ScriptDataNeeds needs, std::vector<double> inputs)
      : instance_(std::move(s)), needs_(std::move(needs)), inputs_(std::move(inputs)) {}

  const ScriptDataNeeds& data_needs() const override { return needs_; }
  uint64_t module_source_hash() const override { return instance_->module().manifest.source_hash; }
  std::array<uint64_t, 3> call_statistics() const override {
    const wasm::CallStatistics& c = instance_->call_statistics();
    return {c.calls, c.last_fuel, c.largest_fuel};
  }

  // The terms are joined by "and", so a handler without terms passes every event, while an index
  // beyond the manifest's handlers passes none. Thresholds that refer to an input use the values
  // fixed when the instance was created.
  bool handler_passes(uint16_t handler, const std::array<double, 32>& values) const override {
    const auto& handlers = instance_->module().manifest.handlers;
    if (handler >= handlers.size()) return false;
    const wasm::HandlerSpec& h = handlers[handler];
    // A term whose operand could not be read may not widen the handler: it never passes.
    if (h.dropped_terms) return false;
    for (const wasm::FilterTerm& t : h.terms) {
      // A term naming a slot past the 32 given values is judged as NaN instead of reading out of
      // bounds.
      double raw = t.slot < values.size() ? values[t.slot] : NAN;
      double v = raw;
      // Flag and alias terms compare a 0 or 1, not the raw value. For a flag, 0 and NaN become 0
      // and anything else, such as -1, becomes 1. For an alias, NaN equals nothing and so becomes
      // 0.
      if (t.field_kind == wasm::FieldKind::Flag) v = raw != 0 && !std::isnan(raw) ? 1.0 : 0.0;
      if (t.field_kind == wasm::FieldKind::Alias) v = raw == t.alias_value ? 1.0 : 0.0;
      // The instance has kMaxInputs input slots: one past the given values holds 0.
      double threshold = t.operand.kind == wasm::Operand::Kind::Input
                             ? (t.operand.input < inputs_.size()            ? inputs_[t.operand.input]
                                : t.operand.input < script::abi::kMaxInputs ? 0.0
                                                                            : NAN)
                             : t.operand.value;
      if (!compare(v, threshold, t.comparison)) return false;
    }
    return true;
  }

  // The ctx area is filled before the call because the script reads its data from there. Outputs
  // reach the caller's list only after both the call and the reading of the outputs succeed, so a
  // failed update adds no entries.
  std::expected<void, ScriptRunFault> run_update(UpdateContext& ctx, const ScriptUpdate& u) override {
    // An unknown kind counts as success and returns before the module's memory is touched.
    if (u.kind > 3) return {};
    std::span<uint8_t> area = instance_->ctx_area();
    write_frame(ctx, area);
    if (needs_.event_values) {
      EventValues values = {NAN, NAN, NAN, 0, 0, NAN, NAN, NAN, NAN, NAN};
      if (ctx.event_hook && ctx.event_filter) {
        auto [start, end] = bar_span(ctx);
        values = ctx.event_hook->compute(*ctx.event_filter, start, end);
      }
      std::memcpy(area.data() + kEventValuesCtx, values.data(), sizeof values);
    }
    instance_->set_reference(ctx.last_price, ctx.tick_size);
    wasm::CallWord word = 0;
    switch (u.kind) {
      case 0:
        word = wasm::call_init();
        break;
      case 1:
        word = wasm::call_bar(u.bar_word);
        break;
      case 2:
        // The payload is 32 doubles of 8 bytes, hence 256 bytes. With no values given the copy is
        // skipped and the call still runs.
        if (u.event_values) std::memcpy(instance_->event_payload().data(), u.event_values->data(), 256);
        word = wasm::call_event(u.index);
        break;
      default:
        word = wasm::call_timer(u.index);
        break;
    }
    // The hooks can run only inside script_call, so the context is lent just for that long.
    // Clearing it afterwards keeps no pointer to an object the caller owns and may destroy.
    current_ = &ctx;
    auto r = instance_->script_call(word, this);
    current_ = nullptr;
    if (!r) return std::unexpected(script_run_fault(r.error(), instance_->take_host_panic()));
    auto out = instance_->outputs();
    if (!out) return std::unexpected(ScriptRunFault{out.error().message, out.error().line});
    // With no output list the outputs are dropped, though an error in reading them has already
    // been reported above.
    if (ctx.out) append(*out, *ctx.out);
    return {};
  }

 private:
  // The bar's start from its record; its end one bar length later for time bars,
  // else the later of the update's time and the start.
  static std::pair<int64_t, int64_t> bar_span(const UpdateContext& ctx) {
    // The update's own time stands in when the armed row or the column lies outside the frame's
    // series.
    int64_t start = ctx.time;
    int64_t length = 0;
    if (ctx.frame && ctx.armed && ctx.armed->frame_row < ctx.frame->series.size()) {
      const features::FrameSeries& s = ctx.frame->series[ctx.armed->frame_row];
      if (ctx.column < s.series.bars.size()) start = s.series.bars[ctx.column].open_time;
      // Kinds 0 and 8 carry their length in seconds, scaled here to nanoseconds: a param of 60
      // gives 60,000,000,000. Length stays 0 for other kinds, which selects the fallback end
      // below.
      if ((s.type.kind == 0 || s.type.kind == 8) && s.type.param > 0) length = int64_t(s.type.param) * 1'000'000'000;
    }
    if (length > 0) {
      int64_t end;
      // A bar whose end would not fit in 64 bits ends at the largest time instead of wrapping to a
      // negative one.
      if (__builtin_add_overflow(start, length, &end)) end = INT64_MAX;
      return {start, end};
    }
    return {start, std::max(ctx.time, start)};
  }

  // The slots are built in a local frame: first the feature frame's sections, or a cleared frame,
  // then the core's own values over them. That order matters, since the core's values must win in
  // the slots both could fill.
  void write_frame(UpdateContext& ctx, std::span<uint8_t> area) {
    features::CtxFrame frame;
    if (ctx.frame && ctx.armed && ctx.armed->frame_row < ctx.frame->series.size())
      features::ctx_write_frame(*ctx.frame, ctx.armed->frame_row, int64_t(ctx.column), needs_.frame_groups, frame);
    else
      features::ctx_clear(frame);
    if (needs_.frame_groups & features::kSecBasics) {
      // The bar number counts from the core's offset, not from the frame's first column: column 10
      // with an offset of 200 is shown as 210.
      frame.slot[0] = double(ctx.column + ctx.column_offset);
      frame.slot[12] = double(ctx.word_b);
    }
    // The two halves of the block change places: value_block[8..15] lands in slots 84 to 91 and
    // value_block[0..7] in slots 92 to 99.
    for (int i = 0; i < 8; i++) {
      frame.slot[84 + i] = ctx.value_block[8 + i];
      frame.slot[92 + i] = ctx.value_block[i];
    }
    frame.slot[100] = ctx.value16;
    frame.slot[114] = ctx.value17;
    // This slot holds a 64-bit integer, so its bits are copied instead of being converted to a
    // double.
    std::memcpy(&frame.slot[108], &ctx.value18, 8);
    // Reads 1 only when both values are zero; a NaN in either gives 0.
    frame.slot[115] = ctx.value_block[8] == 0 && ctx.value17 == 0 ? 1.0 : 0.0;
    std::memcpy(area.data() + features::kCtxFirstByte, frame.slot, sizeof frame.slot);
    std::memcpy(area.data() + 8, &ctx.word_a, 4);
    // The bar's statistics mark (bars opening at the same time are told apart by it).
    uint32_t mark = 0;
    if (ctx.frame && ctx.armed && ctx.armed->frame_row < ctx.frame->series.size()) {
      const features::FrameSeries& s = ctx.frame->series[ctx.armed->frame_row];
      if (ctx.column < s.series.bars.size() && ctx.column < s.stats.size()) mark = s.stats[ctx.column].same_time_bar;
    }
    std::memcpy(area.data() + 12, &mark, 4);
    // The cap keeps a manifest with a larger feature count from writing beyond the feature slots.
    size_t n = std::min<size_t>(needs_.features, features::kMaxScriptFeatures);
    if (n == 0) return;
    if (ctx.frame && ctx.slots && ctx.armed) {
      features::feature_values_write(*ctx.frame, *ctx.slots, ctx.armed->feature_slots.data(),
                                     ctx.armed->feature_slots.size(), n, area.data(), area.size());
    } else {
      // Module memory outlives a call, so the slots are set to NaN; otherwise the script would
      // read values left by an earlier update.
      for (size_t j = 0; j < n; j++) {
        double nan = NAN;
        std::memcpy(area.data() + features::kFeatureValuesOffset + 8 * j, &nan, 8);
      }
    }
  }

  double at_price(int32_t query, double price) override {
    UpdateContext* c = current_;
    // A negative query index turns into a huge size_t and fails the same range check as one that
    // is too large.
    if (!c || !c->armed || size_t(query) >= c->armed->price_queries.size()) return NAN;
    const PriceQueryDescriptor& d = c->armed->price_queries[size_t(query)];
    if (d.type == 0) {
      if (!c->frame || !c->queries) return NAN;
      return features::price_query_value(*c->frame, *c->queries, d.registry, price, int64_t(c->column), c->tick_size);
    }
    // Price in ticks, halves away from zero.
    if (!std::isfinite(price) || !(c->tick_size > 0)) return NAN;
    // At a tick size of 0.25 a price of 100.25 becomes 401, and -0.125 becomes -1.
    const double q = std::round(price / c->tick_size);
    // Up to 9e15, just under 2^53, whole numbers are exact in a double and fit int64_t. The
    // negated test also refuses NaN, and an infinite quotient fails it too.
    if (!(std::fabs(q) <= 9e15)) return NAN;
    // A missing table answers like an empty one: a count query gives 0 and an amount query NaN.
    static const LevelTable kNoLevels;
    return level_table_query(c->levels ? *c->levels : kNoLevels, d, int64_t(q), c->tick_size);
  }

  wasm::SeqPage seq(int32_t query, int32_t from, std::span<uint8_t> dest, uint32_t capacity) override {
    UpdateContext* c = current_;
    // An empty page marked as the last one, so the reader is not told to ask for more.
    if (!c || !c->frame || !c->seq_cache || !c->armed || size_t(query) >= c->armed->seqs.size()) return {0, true};
    // The page lies 8-byte aligned in the module memory (or the host's bounce buffer).
    auto* out = reinterpret_cast<double*>(dest.data());
    features::SequenceRead r = features::sequence_read(*c->frame, *c->seq_cache, c->armed->seqs[size_t(query)],
                                                       int64_t(c->column), uint64_t(from), out, capacity);
    return {uint32_t(r.written), !r.more};
  }

  // Adds to whatever the list already holds, so text offsets and order positions count from the
  // start of the whole list, not from this call.
  static void append(std::span<const wasm::ScriptOutput> outputs, UpdateOutputList& list) {
    for (const wasm::ScriptOutput& o : outputs) {
      if (o.is_order) {
        // The entry is pushed before its order, so the current size of the orders list is exactly
        // the position the order will take.
        list.entries.push_back(UpdateOutputEntry{kEntryOrder, 0, 0, uint32_t(list.orders.size()), 0, 0, 0, 0});
        list.orders.push_back(o.order);
        continue;
      }
      // The cut steps back until it falls between characters: if a three-byte character fills
      // bytes 1022 to 1024, the length drops from 1024 to 1022.
      size_t len = std::min(o.text.size(), kMaxEntryText);
      const auto* p = reinterpret_cast<const uint8_t*>(o.text.data());
      while (len > 0 && !wasm::detail::utf8_boundary(p, o.text.size(), len)) len--;
      uint32_t off = uint32_t(list.text.size());
      list.text.append(o.text.data(), len);
      const wasm::OutputRecord& r = o.record;
      UpdateOutputEntry e{uint8_t(r.kind - 1), uint8_t(r.flags & 1), r.index, r.word,
                          bits_of(r.a),        bits_of(r.b),         off,     uint32_t(len)};
      switch (wasm::OutputKind(r.kind)) {
        case wasm::OutputKind::Mark:
        case wasm::OutputKind::Ray:
        case wasm::OutputKind::Ladder:
          // Text takes the place of b here, while a stays in field 2. A length of 5 at offset 12
          // packs to 21474836492.
          e.field3 = (uint64_t(len) << 32) | off;
          break;
        case wasm::OutputKind::Alert:
        case wasm::OutputKind::Log:
          // The text's place replaces both the word and a; b remains in field 3.
          e.field1 = off;
          e.field2 = len;
          break;
        default:
          break;
      }
      list.entries.push_back(e);
    }
  }

  std::unique_ptr<wasm::ScriptInstance> instance_;
  ScriptDataNeeds needs_;
  std::vector<double> inputs_;
  // Borrowed, and null except while script_call runs; the hooks answer NaN or an empty page when
  // it is null.
  UpdateContext* current_ = nullptr;
};

}  // namespace

double level_table_query(const LevelTable& table, const PriceQueryDescriptor& d, int64_t price, double tick_size) {
  if (d.type != 1 && d.type != 2) return NAN;
  const LevelEntry* hit = nullptr;
  // Searched from the back, so of several entries with the same key the one added last decides.
  for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it)
    if (it->selector == d.selector && it->index == d.level_index && it->price == price) {
      hit = &*it;
      break;
    }
  std::optional<LevelRecordState> rec;
  // The lookup runs only for an entry that has no values of its own (state other than 1) and
  // refers to a record. The result stays empty if the record is gone.
  if (hit && hit->state != 1 && hit->ref_kind == 2 && table.record) rec = table.record(hit->ref);
  if (d.type == 1) {
    if (!hit) return 0.0;
    if (hit->state == 1) return double(hit->count);
    // Record states 0 to 4 map to counts 1, 2, 3, 4 and 4, so a level that exists never reports 0,
    // the answer for no entry.
    if (rec) return double(std::clamp<int>(rec->state, 0, 3) + 1);
    return 1.0;
  }
  if (!hit) return NAN;
  // Amounts are stored in ticks: 8 at a tick size of 0.25 gives 2.0. A record in state 0 has no
  // usable amount and yields NaN.
  if (hit->state == 1) return tick_size * double(hit->amount);
  if (rec && rec->state != 0) return tick_size * double(rec->amount);
  return NAN;
}

namespace {

// The feature-frame sections a script reads, from the needs its compiler
// wrote: the bar's time and values, the account block and the instrument
// always; the footprint, session, previous-session and book sections only when
// the script reads one of their values (every section without the needs).
uint8_t frame_groups_of(const core::JsonValue* needs) {
  if (!needs || !needs->is_object()) return 0xFF;
  // Only an explicit false leaves a section out. A missing or non-boolean value counts as read, so
  // an incomplete needs object costs extra work but never hides data.
  const auto flag = [&](std::string_view key) {
    const core::JsonValue* v = core::json_object_get(*needs, key);
    return !v || !v->is_bool() || v->b;
  };
  const core::JsonValue* book = core::json_object_get(*needs, "book");
  const bool no_book = book && book->is_string() && book->s == "none";
  uint8_t g = features::kSecBasics | features::kSecBar | features::kSecState | features::kSecInstrument;
  if (flag("footprint")) g |= features::kSecFootprint;
  if (flag("session")) g |= features::kSecSession;
  if (flag("prev")) g |= features::kSecPrev;
  if (!no_book) g |= features::kSecBook;
  return g;
}

}  // namespace

ScriptDataNeeds script_data_needs_build(const wasm::ScriptModule& module, std::span<const double> inputs,
                                        std::optional<uint8_t> qty_exp) {
  const wasm::ManifestInfo& m = module.manifest;
  ScriptDataNeeds n;
  n.features = m.feature_count;
  n.price_queries = m.price_queries;
  n.seqs = m.seqs;
  n.plots = m.plots;
  // Handlers keep the manifest's order, the same order handler_passes indexes by.
  for (const wasm::HandlerSpec& h : m.handlers) n.handlers.push_back(h.event);
  const core::JsonValue* needs = core::json_object_get(module.manifest_json, "needs");
  const core::JsonValue* events = needs ? core::json_object_get(*needs, "events") : nullptr;
  // Unlike the frame sections, a missing flag here means the values are not needed, though an
  // Event handler below turns them on regardless.
  n.event_values = events && events->is_bool() && events->b ? 1 : 0;
  for (const wasm::HandlerSpec& h : m.handlers)
    if (h.event == wasm::EventKind::Event) n.event_values = 1;
  n.frame_groups = frame_groups_of(needs);
  // Slot i is entry i of `features`, whatever the entry's own `slot` says.
  if (const core::JsonValue* f = core::json_object_get(module.manifest_json, "features"); f && f->is_array())
    for (const core::JsonValue& e : f->arr) n.feature_specs.push_back(feature_spec_from_entry(e, inputs, qty_exp));
  return n;
}

std::expected<StrategyInstance, ScriptControlError> strat_create_instance(const StrategyInstanceRequest& request) {
  auto fail = [](std::string message) {
    ScriptControlError e;
    e.kind = ScriptControlError::Kind::Compile;
    e.compile.push_back(std::move(message));
    return std::unexpected(std::move(e));
  };
  if (!request.module) return fail("no script module");
  // Given inputs replace the defaults by position: missing ones keep their default and extra ones
  // are ignored. Defaults {1} with inputs {3, 9} give {3}. The instance, needs, plan and filter
  // thresholds must all be built from this one list to agree.
  std::vector<double> values = request.module->manifest.input_defaults;
  for (size_t i = 0; i < values.size() && i < request.inputs.size(); i++) values[i] = request.inputs[i];
  auto inst = wasm::create_script_instance(request.module, wasm::kStrategyLimits, values);
  if (!inst) {
    const wasm::ScriptLoadError& e = inst.error();
    return fail(e.kind == wasm::ScriptLoadErrorKind::Fault ? wasm::script_fault_text(e.fault)
                                                           : wasm::script_load_error_text(e));
  }
  StrategyInstance out;
  out.header.name = request.name;
  std::optional<uint8_t> qty_exp;
  if (request.instrument) qty_exp = request.instrument->qty_exp;
  out.header.needs = script_data_needs_build(*request.module, values, qty_exp);
  out.header.plan = build_runtime_plan(*request.module, values, qty_exp);
  out.header.instrument = request.instrument;
  out.header.caller_block = request.caller_block;
  out.header.params = request.params;
  out.header.instrument_id = request.instrument_id;
  // The script receives its own copy of the needs, so later changes to the header's needs do not
  // reach it.
  out.script = std::make_unique<WasmStrategyScript>(std::move(*inst), out.header.needs, values);
  return out;
}

ScriptRunFault script_run_fault(const wasm::ScriptFault& fault, std::exception_ptr host_panic) {
  ScriptRunFault out{fault.message, fault.line};
  if (!host_panic) return out;
  // Stays as the text when the hook threw something not derived from std::exception, which carries
  // no message to read.
  std::string what = "an unknown failure";
  try {
    // An exception_ptr cannot be inspected directly; rethrowing it here and catching it at once is
    // how its message is obtained.
    std::rethrow_exception(host_panic);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  out.message += ": " + what;
  return out;
}

}  // namespace qx::strat
