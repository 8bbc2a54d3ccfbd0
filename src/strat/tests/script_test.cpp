// The WebAssembly strategy script over a real feature frame: creation, one
// update of each kind with its output entries, handler filters and text cuts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "features/ctx.hpp"
#include "strat/script.hpp"
#include "wasm/tests/testkit.hpp"

namespace qx::strat {
namespace {

using namespace wasm::test;

constexpr int64_t kSec = 1'000'000'000;
const int64_t kT0 = 20'000 * 86'400 * kSec + 3600 * kSec;

StrategyInstance create(const Bytes& bytes, std::vector<double> inputs = {}) {
  auto m = wasm::load_script_module(bytes);
  EXPECT_TRUE(m) << (m ? "" : wasm::script_load_error_text(m.error()));
  StrategyInstanceRequest req;
  req.name = "golden";
  req.inputs = std::move(inputs);
  req.module = m ? *m : nullptr;
  req.instrument_id = 9;
  auto s = strat_create_instance(req);
  EXPECT_TRUE(s) << (s ? "" : script_control_error_text(s.error()));
  return s ? std::move(*s) : StrategyInstance{};
}

struct Frame {
  std::unique_ptr<features::FeatureFrame> f;
  features::FeatureSlots slots;
  features::PriceQueries queries;
  features::SequenceCache cache;
  ArmedNeeds armed;
  UpdateOutputList out;
  Frame() {
    features::FrameInstrument inst;
    inst.tick_units = 25;
    inst.price_exp = 2;
    inst.qty_exp = 0;
    f = features::frame_new(inst, features::FrameSettings{}, kT0, false, 0, 0, 0);
    armed.frame_row = *features::frame_add_series(*f, {1, 1000, 0});  // 1000-trade bars: one open bar
    std::vector<features::FrameEvent> ev;
    for (int i = 0; i < 5; i++) {
      features::StreamRecord r{};
      r.kind = 1, r.time = kT0 + i * kSec, r.w[1] = 4000 + i, r.w[2] = 3, r.side = 1, r.flags = 2;
      features::frame_feed_record(*f, r, ev);
    }
    armed.seqs.push_back(features::SequenceSite{0, 2, armed.frame_row});
  }
  UpdateContext context() {
    UpdateContext c;
    c.frame = f.get();
    c.slots = &slots;
    c.queries = &queries;
    c.seq_cache = &cache;
    c.armed = &armed;
    c.out = &out;
    c.tick_size = 0.25;
    c.last_price = 10.0;
    return c;
  }
};

TEST(StrategyScript, CreationAndOneBarOverTheFeatureFrame) {
  StrategyInstance s = create(golden(), {2.0, 99.0});
  ASSERT_TRUE(s.script);
  EXPECT_EQ(s.header.name, "golden");
  EXPECT_EQ(s.header.state, (std::array<uint8_t, 4>{1, 0, 0, 1}));
  EXPECT_EQ(s.header.instrument_id, 9u);
  EXPECT_EQ(s.header.needs.handlers, std::vector<wasm::EventKind>{wasm::EventKind::Touch});
  EXPECT_EQ(s.header.needs.seqs, 1u);
  Frame fr;
  UpdateContext ctx = fr.context();
  ASSERT_TRUE(s.script->run_update(ctx, ScriptUpdate{0}));
  auto r = s.script->run_update(ctx, ScriptUpdate{1, 0, 2});
  ASSERT_TRUE(r) << r.error().message;
  // The frame's last price (slot 17) is what the golden bar plots.
  features::CtxFrame expect;
  features::ctx_write_frame(*fr.f, fr.armed.frame_row, 0, 0xFF, expect);
  ASSERT_EQ(fr.out.entries.size(), 3u);
  const UpdateOutputEntry& plot = fr.out.entries[0];
  EXPECT_EQ(plot.kind, 0);
  double close;
  std::memcpy(&close, &plot.field2, 8);
  EXPECT_EQ(close, expect.slot[17]);
  EXPECT_TRUE(std::isfinite(close));
  const UpdateOutputEntry& mark = fr.out.entries[1];
  EXPECT_EQ(mark.kind, 3);
  EXPECT_EQ(mark.field3, (uint64_t(2) << 32) | mark.text_offset);
  EXPECT_EQ(fr.out.text.substr(mark.text_offset, mark.text_length), "hi");
  const UpdateOutputEntry& order = fr.out.entries[2];
  EXPECT_EQ(order.kind, kEntryOrder);
  EXPECT_EQ(order.field1, 0u);
  ASSERT_EQ(fr.out.orders.size(), 1u);
  EXPECT_EQ(fr.out.orders[0].size, 2.0);  // the first request value replaced the default size
  EXPECT_EQ(fr.out.orders[0].stop_loss, 2.0);
  auto stats = s.script->call_statistics();
  EXPECT_EQ(stats[0], 2u);
  EXPECT_GT(stats[2], 0u);
  // Kind 4 does nothing.
  ASSERT_TRUE(s.script->run_update(ctx, ScriptUpdate{4}));
  EXPECT_EQ(s.script->call_statistics()[0], 2u);
  EXPECT_EQ(fr.out.entries.size(), 3u);
}

// A hook that failed during the call: the strategy's fault names the failure,
// not only that the host panicked; other faults pass unchanged.
TEST(StrategyScript, AHostPanicIsHandedOnWithItsText) {
  const wasm::ScriptFault panicked{"internal: the host panicked during the script call", 7,
                                   wasm::ScriptFaultKind::Stopped};
  struct Case {
    std::exception_ptr panic;
    std::string message;
  } cases[] = {
      {nullptr, "internal: the host panicked during the script call"},
      {std::make_exception_ptr(std::runtime_error("level table is gone")),
       "internal: the host panicked during the script call: level table is gone"},
      {std::make_exception_ptr(42), "internal: the host panicked during the script call: an unknown failure"},
  };
  for (const Case& c : cases) {
    ScriptRunFault f = script_run_fault(panicked, c.panic);
    EXPECT_EQ(f.message, c.message);
    EXPECT_EQ(f.line, 7u);
  }
}

TEST(StrategyScript, HandlerFilters) {
  StrategyInstance s = create(golden());
  ASSERT_TRUE(s.script);
  std::array<double, 32> v{};
  v[1] = 1;  // touched
  EXPECT_TRUE(s.script->handler_passes(0, v));
  v[1] = 2;  // crossed
  EXPECT_FALSE(s.script->handler_passes(0, v));
  v[1] = NAN;
  EXPECT_FALSE(s.script->handler_passes(0, v));
  EXPECT_FALSE(s.script->handler_passes(1, v));

  ScriptWat w;
  auto m = wasm::load_script_module(with_sections(
      wat(w.text()),
      meta(",\"inputs\":[{\"default\":5}],\"handlers\":[{\"on\":\"trade\",\"filter\":[[\"is_big\",\"==\",1],[\"size\","
           "\">\","
           "{\"input\":0}],[\"price\",\"!=\",3]]},{\"on\":\"trade\"},{\"on\":\"trade\",\"filter\":[[\"price\",\">\","
           "{\"const\":null}]]},{\"on\":\"trade\",\"filter\":[[\"size\",\">\",{\"input\":3}]]}]")));
  ASSERT_TRUE(m);
  auto t = strat_create_instance(StrategyInstanceRequest{"t", {}, *m, std::nullopt, {}, 0, std::nullopt});
  ASSERT_TRUE(t);
  std::array<double, 32> trade{};
  trade[0] = NAN;  // price: != with NaN passes
  trade[1] = 6;    // size above the input
  trade[4] = 7;    // is_big: any value other than 0 and NaN
  EXPECT_TRUE(t->script->handler_passes(0, trade));
  trade[1] = 5;
  EXPECT_FALSE(t->script->handler_passes(0, trade));
  EXPECT_TRUE(t->script->handler_passes(1, trade));
  EXPECT_FALSE(t->script->handler_passes(2, trade));  // a dropped term never passes
  // An input slot the script does not declare holds 0: a size of 5 is above it.
  EXPECT_TRUE(t->script->handler_passes(3, trade));
  trade[1] = 0;
  EXPECT_FALSE(t->script->handler_passes(3, trade));
}

TEST(StrategyScript, TextsAreCutAtACharacterBoundary) {
  ScriptWat w;
  // Two logs: 1500 'a', then 1022 'b' followed by a three-byte character at 1022..1024.
  w.bar =
      "(memory.fill (i32.const 0x24000) (i32.const 97) (i32.const 1500))"
      "(memory.fill (i32.const 0x245DC) (i32.const 98) (i32.const 1022))"
      "(i32.store8 (i32.const 0x249DA) (i32.const 0xE2)) (i32.store8 (i32.const 0x249DB) (i32.const 0x82))"
      "(i32.store8 (i32.const 0x249DC) (i32.const 0xAC))"
      "(i32.store (i32.const 0x3000) (i32.const 2)) (i32.store (i32.const 0x3004) (i32.const 2525))"
      "(i32.store8 (i32.const 0x3010) (i32.const 6)) (i32.store (i32.const 0x302C) (i32.const 1500))"
      "(i32.store8 (i32.const 0x3030) (i32.const 6)) (i32.store (i32.const 0x3048) (i32.const 1500))"
      "(i32.store (i32.const 0x304C) (i32.const 1025)) i32.const 0";
  auto m = wasm::load_script_module(with_sections(wat(w.text()), meta(",\"logs\":1")));
  ASSERT_TRUE(m);
  auto s = strat_create_instance(StrategyInstanceRequest{"t", {}, *m, std::nullopt, {}, 0, std::nullopt});
  ASSERT_TRUE(s);
  UpdateOutputList out;
  UpdateContext ctx;
  ctx.out = &out;
  auto r = s->script->run_update(ctx, ScriptUpdate{1, 0, 1});
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(out.entries.size(), 2u);
  EXPECT_EQ(out.entries[0].kind, 5);
  EXPECT_EQ(out.entries[0].field1, 0u);
  EXPECT_EQ(out.entries[0].field2, 1024u);
  EXPECT_EQ(out.entries[1].text_length, 1022u);
  EXPECT_EQ(out.text.size(), 1024u + 1022u);
}

// A script that reads fundamental events gets the hook's values for its bar.
TEST(StrategyScript, EventValuesOfTheBar) {
  struct Source final : EventSource {
    int64_t asked_from = 0, asked_to = 0;
    std::expected<std::vector<core::FundEvent>, std::string> query(int64_t from, int64_t to,
                                                                   std::span<const core::FundKey>) override {
      asked_from = from, asked_to = to;
      core::FundEvent e;
      const int64_t scheduled = kT0 + kSec, known = kT0 + 2 * kSec, actual = 42;
      std::memcpy(core::fund_event_raw(e) + 0, &scheduled, 8);
      std::memcpy(core::fund_event_raw(e) + 32, &actual, 8);
      std::memcpy(core::fund_event_raw(e) + 112, &known, 8);
      core::fund_event_raw(e)[99] = 2;
      return std::vector<core::FundEvent>{e};
    }
  } source;
  EventHook hook(source, [] { return kT0 + 100 * kSec; });
  EventFilter filter{1, {}};
  // The bar plots event value 6 (the actual of the event known during the bar).
  wasm::test::ScriptWat w;
  w.bar =
      "(i32.store (i32.const 0x3000) (i32.const 1)) (i32.store (i32.const 0x3010) (i32.const 1))"
      "(f64.store (i32.const 0x3018) (f64.load (i32.const 0x13E0))) i32.const 0";
  auto m = wasm::test::load(w, wasm::test::meta(",\"plots\":[{}],\"needs\":{\"events\":true}"));
  ASSERT_TRUE(m);
  auto s = strat_create_instance(StrategyInstanceRequest{"e", {}, m, std::nullopt, {}, 0, std::nullopt});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->header.needs.event_values, 1);
  Frame fr;
  UpdateContext ctx = fr.context();
  ctx.time = kT0 + 10 * kSec;
  ctx.event_hook = &hook;
  ctx.event_filter = &filter;
  ASSERT_TRUE(s->script->run_update(ctx, ScriptUpdate{1, 0, 2}));
  ASSERT_EQ(fr.out.entries.size(), 1u);
  double v;
  std::memcpy(&v, &fr.out.entries[0].field2, 8);
  EXPECT_EQ(v, 42.0);
  // The bar runs from its first trade to the update's time (trade-count bars).
  EXPECT_EQ(source.asked_from, kT0 - 14 * 86'400 * kSec);
  EXPECT_EQ(source.asked_to, kT0 + 10 * kSec + 30 * 86'400 * kSec);
}

// Level counts and amounts: the last matching entry wins, own state 1 carries
// its values, a reference reads the referred record while it exists.
TEST(LevelTable, CountsAndAmounts) {
  LevelTable t;
  t.entries = {
      {1, 2, 100, 1, 3, 8, 0, 0},  // own count 3, amount 8
      {1, 2, 101, 0, 0, 0, 2, 7},  // refers to record 7 (state 3, amount 5)
      {1, 2, 102, 0, 0, 0, 2, 9},  // refers to a record that no longer exists
      {1, 2, 103, 0, 0, 0, 2, 4},  // record 4 has state 0
      {1, 2, 104, 0, 0, 0, 2, 6},  // record 6 has state 4
      {1, 2, 100, 1, 5, 9, 0, 0},  // a later entry at 100 wins
      {2, 2, 105, 1, 6, 1, 0, 0},  // another selector
  };
  t.record = [](uint32_t ref) -> std::optional<LevelRecordState> {
    if (ref == 7) return LevelRecordState{3, 5};
    if (ref == 4) return LevelRecordState{0, 2};
    if (ref == 6) return LevelRecordState{4, 1};
    return std::nullopt;
  };
  const PriceQueryDescriptor count{1, 1, 2, 0}, amount{2, 1, 2, 0}, other{3, 1, 2, 0};
  struct Row {
    int64_t price;
    double count, amount;  // NaN: unavailable
  };
  const Row rows[] = {{100, 5, 2.25}, {101, 4, 1.25}, {102, 1, NAN}, {103, 1, NAN},
                      {104, 4, 0.25}, {105, 0, NAN},  {99, 0, NAN}};
  for (const Row& r : rows) {
    EXPECT_EQ(level_table_query(t, count, r.price, 0.25), r.count) << r.price;
    const double a = level_table_query(t, amount, r.price, 0.25);
    if (std::isnan(r.amount)) {
      EXPECT_TRUE(std::isnan(a)) << r.price;
    } else {
      EXPECT_EQ(a, r.amount) << r.price;
    }
  }
  EXPECT_TRUE(std::isnan(level_table_query(t, other, 100, 0.25)));
}

}  // namespace
}  // namespace qx::strat
