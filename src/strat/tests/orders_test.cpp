// The orders step: actions, quantities, legs, and each guard, against a
// recording backend.
#include <gtest/gtest.h>

#include <cmath>

#include "strat/orders.hpp"

namespace qx::strat {
namespace {

constexpr int64_t kSec = 1'000'000'000;

struct Recorder : StrategyBackend {
  std::vector<oms::OmsMessage> sent;
  std::vector<uint64_t> ids;
  int cancel_alls = 0;
  SubmitAnswer answer = SubmitAnswer::Accepted;
  std::optional<int64_t> clock;
  std::expected<uint16_t, core::ApiError> register_owner(std::string_view, uint8_t) override { return 1; }
  void cancel_all(uint16_t, uint32_t, uint32_t, bool) override { cancel_alls++; }
  SubmitAnswer submit(const oms::OmsMessage& m, uint64_t id, int64_t) override {
    sent.push_back(m);
    ids.push_back(id);
    return std::holds_alternative<oms::MsgCancel>(m) ? SubmitAnswer::Accepted : answer;
  }
  std::optional<int64_t> now() override { return clock; }
  // The new orders sent, as (side sign × quantity).
  std::vector<int64_t> orders() const {
    std::vector<int64_t> out;
    for (const auto& m : sent) {
      const oms::OrderRequest* r = std::holds_alternative<oms::MsgNew>(m) ? &std::get<oms::MsgNew>(m).request
                                   : std::holds_alternative<oms::MsgNewWithExits>(m)
                                       ? &std::get<oms::MsgNewWithExits>(m).entry
                                       : nullptr;
      if (r) out.push_back(r->side == oms::Side::Buy ? r->qty : -r->qty);
    }
    return out;
  }
};

wasm::OrderRequest request(uint32_t action, double size = 0) {
  wasm::OrderRequest r{};
  r.kind = 20;
  r.action = action;
  r.size = size;
  r.argument_bits = size != 0 ? 1 : 0;
  return r;
}

OrderInstance armed(StrategyParams p = {}, uint8_t qty_exp = 0) {
  if (p.size == 0) p.size = 1;
  OrderInstance i;
  i.params = p;
  i.guards = order_guards_from_params(p, qty_exp);
  i.state = InstanceRunState::Armed;
  i.has_owner = true;
  i.owner_slot = 3;
  return i;
}

OrderInstrument instrument(uint8_t qty_exp = 0) {
  OrderInstrument in;
  in.id = 7;
  in.tick_size = 0.25;
  in.last_price = 400;
  in.qty_exp = qty_exp;
  return in;
}

void run(OrderInstance& i, Recorder& b, std::vector<wasm::OrderRequest> rs, const OrderInstrument& in = instrument(),
         int64_t t = 100 * kSec) {
  i.pending = std::move(rs);
  place_orders(i, in, b, t, true, false);
}

TEST(Orders, TargetsExitsAndQuantities) {
  StrategyParams p;
  p.size = 2;
  OrderInstance i = armed(p, 3);
  Recorder b;
  run(i, b, {request(1)}, instrument(3));
  EXPECT_EQ(b.orders(), std::vector<int64_t>{2000});
  EXPECT_EQ(b.ids[0], client_order_id(3, 0, 1));
  i.book.working_entry_orders[11] = WorkingEntry{2000, 0, oms::Side::Buy};
  run(i, b, {request(1)}, instrument(3));
  EXPECT_EQ(b.orders().size(), 1u);  // still working: nothing more

  StrategyParams shorts;
  shorts.allow = Allow::Short;
  OrderInstance s = armed(shorts);
  s.book.position = -3;
  s.book.working_entry_orders[5] = WorkingEntry{1, 0, oms::Side::Sell};
  Recorder bs;
  run(s, bs, {request(4)});
  ASSERT_EQ(bs.sent.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<oms::MsgCancel>(bs.sent[0]));
  EXPECT_EQ(bs.orders(), std::vector<int64_t>{3});
  s.book.position = 0;
  s.book.working_entry_orders.clear();
  run(s, bs, {request(4)});
  EXPECT_EQ(bs.sent.size(), 2u);

  OrderInstance tiny = armed({}, 3);
  Recorder bt;
  run(tiny, bt, {request(9, 0.0004)}, instrument(3));
  EXPECT_TRUE(bt.sent.empty());
}

TEST(Orders, GuardsRefuseWithTheirTexts) {
  OrderInstance i = armed();  // allow Long
  Recorder b;
  run(i, b, {request(2)});
  EXPECT_TRUE(b.orders().empty());
  ASSERT_EQ(i.refusals.size(), 1u);
  EXPECT_EQ(i.refusals[0].code, 2);
  EXPECT_EQ(i.refusals[0].reason, 21);
  EXPECT_EQ(i.log.back(), "order refused: refused: not allowed by `allow`");

  StrategyParams rate;
  rate.max_orders_per_minute = 20;
  rate.allow = Allow::Both;
  OrderInstance r = armed(rate);
  Recorder br;
  std::vector<wasm::OrderRequest> many(21, request(9, 1));
  run(r, br, many, instrument(), 100 * kSec);
  EXPECT_EQ(br.orders().size(), 20u);
  EXPECT_EQ(r.log.back(), "order refused: refused: order rate limit");
  run(r, br, {request(9, 1), request(9, 1)}, instrument(), 103 * kSec);
  EXPECT_EQ(br.orders().size(), 21u);

  OrderInstance late = armed();
  Recorder bl;
  bl.clock = 100 * kSec + 251'000'000;
  run(late, bl, {request(1)});
  EXPECT_EQ(late.log.back(), "order refused: refused: running behind the market");
  bl.clock.reset();
  run(late, bl, {request(1)});
  EXPECT_EQ(bl.orders().size(), 1u);

  OrderInstance other = armed();
  Recorder bo;
  other.pending = {request(1)};
  place_orders(other, instrument(), bo, 0, true, true);
  EXPECT_EQ(other.log.back(), "order refused: refused: another strategy is armed on this instrument");
}

// One request that closes a short and opens a long, or orders stacked on
// working entries, must not pass the position cap.
// Each refused item is handed on as it is refused, before the next one is checked,
// so the strategy's order handler sees it with the log as it stood then.
TEST(Orders, RefusalsAreHandedOnOneByOne) {
  struct Sink final : RefusalSink {
    OrderInstance* inst = nullptr;
    std::vector<size_t> log_sizes;
    std::vector<uint8_t> reasons;
    void refused(const OrderRefusal& r) override {
      log_sizes.push_back(inst->log.size());
      reasons.push_back(r.reason);
    }
  };
  StrategyParams p;
  p.allow = Allow::Long;
  OrderInstance i = armed(p);
  Sink sink;
  sink.inst = &i;
  i.refusal_sink = &sink;
  Recorder b;
  run(i, b, {request(2), request(2)});  // two shorts under allow Long
  EXPECT_EQ(sink.log_sizes, (std::vector<size_t>{1, 2}));
  EXPECT_EQ(sink.reasons, (std::vector<uint8_t>{21, 21}));
  EXPECT_TRUE(i.refusals.empty());
  EXPECT_TRUE(b.orders().empty());
}

TEST(Orders, PositionCapCountsTheWholeList) {
  StrategyParams p;
  p.max_position = 5;
  p.allow = Allow::Both;
  OrderInstance i = armed(p);
  i.book.position = -5;
  Recorder b;
  run(i, b, {request(1, 10)});
  EXPECT_EQ(b.orders(), std::vector<int64_t>{5});  // the close passes, the new long of 10 does not
  EXPECT_EQ(i.log.back(), "order refused: refused: would exceed max_position");
  EXPECT_EQ(i.refusals.back().reason, 22);

  OrderInstance s = armed(p);
  s.book.working_entry_orders[1] = WorkingEntry{4, 0, oms::Side::Buy};
  Recorder bs;
  run(s, bs, {request(9, 3)});
  EXPECT_TRUE(bs.orders().empty());
  run(s, bs, {request(9, 1)});
  EXPECT_EQ(bs.orders(), std::vector<int64_t>{1});

  OrderInstance ok = armed(p);
  ok.book.position = -5;
  Recorder bk;
  run(ok, bk, {request(1, 5)});
  EXPECT_EQ(bk.orders(), (std::vector<int64_t>{5, 5}));
}

// The allow rule looks where the whole list leads too: a reversal's closing order is
// sent, and its new entry on the side the rule forbids is refused, so a long-only
// strategy never ends short (nor a short-only one long).
TEST(Orders, AllowCountsTheWholeList) {
  const struct {
    Allow allow;
    int64_t position;
    uint8_t action;  // 1 go_long, 2 go_short
    double size;
    std::vector<int64_t> sent;
    bool refused;
  } cases[] = {
      {Allow::Long, 3, 2, 2, {-3}, true},       // the close passes, the new short of 2 does not
      {Allow::Long, 0, 2, 2, {}, true},         // flat: the short is refused
      {Allow::Long, 3, 1, 5, {2}, false},       // adding to the long
      {Allow::Short, -3, 1, 2, {3}, true},      // the close passes, the new long of 2 does not
      {Allow::Short, -3, 2, 5, {-2}, false},    // adding to the short
      {Allow::Both, 3, 2, 2, {-3, -2}, false},  // both ways: the reversal is sent whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.allow) << " " << c.position << " " << int(c.action));
    StrategyParams p;
    p.allow = c.allow;
    OrderInstance i = armed(p);
    i.book.position = c.position;
    Recorder b;
    run(i, b, {request(c.action, c.size)});
    EXPECT_EQ(b.orders(), c.sent);
    EXPECT_EQ(!i.refusals.empty(), c.refused);
    if (c.refused) {
      EXPECT_EQ(i.log.back(), "order refused: refused: not allowed by `allow`");
      EXPECT_EQ(i.refusals.back().reason, 21);
    }
  }
}

TEST(Orders, RejectsPauseTheInstance) {
  for (int64_t spread : {59, 61}) {
    OrderInstance i = armed({1, 0, 0, 100, 10000, Allow::Both});
    Recorder b;
    b.answer = SubmitAnswer::Refused;
    for (int k = 0; k < 5; k++) run(i, b, {request(9, 1)}, instrument(), (100 + k * spread / 4) * kSec);
    EXPECT_EQ(i.state, spread == 59 ? InstanceRunState::PausedRejects : InstanceRunState::Armed) << spread;
  }
}

// The refusal that makes five within a minute ends the request's list: the
// reversal's closing sell is refused and its new short is never sent.
TEST(Orders, TheFifthRejectEndsTheList) {
  for (int held : {2, 4}) {
    OrderInstance i = armed({1, 0, 0, 100, 10000, Allow::Both});
    i.book.position = 5;
    for (int k = 0; k < held; k++) i.guards->reject_times[k] = (90 + k) * kSec;
    i.guards->rejects = uint8_t(held);
    Recorder b;
    b.answer = SubmitAnswer::Refused;
    run(i, b, {request(2, 1)});
    const std::vector<int64_t> want = held == 4 ? std::vector<int64_t>{-5} : std::vector<int64_t>{-5, -1};
    EXPECT_EQ(b.orders(), want) << held;
    EXPECT_EQ(i.state, held == 4 ? InstanceRunState::PausedRejects : InstanceRunState::Armed) << held;
  }
}

TEST(Orders, LegsAndTheirRefusals) {
  auto with = [](auto edit) {
    wasm::OrderRequest r = request(1, 1);
    edit(r);
    return r;
  };
  OrderInstance i = armed();
  Recorder b;
  // stop_loss 2.0 is a price distance: 8 steps at a tick size of 0.25.
  run(i, b, {with([](auto& r) { r.argument_bits |= 8, r.stop_loss = 2.0; })});
  ASSERT_EQ(b.sent.size(), 1u);
  auto& legs = std::get<oms::MsgNewWithExits>(b.sent[0]);
  EXPECT_EQ(legs.exits.stop.tag, oms::PriceTag::Offset);
  EXPECT_EQ(legs.exits.stop.value, 8);
  EXPECT_EQ(legs.exits.target_count, 0);
  i.book.position = 0;
  // stop_loss_at wins over stop_loss; stop_risk over stop_loss.
  Recorder b2;
  OrderInstance j = armed();
  run(j, b2, {with([](auto& r) { r.argument_bits |= 8 | 32, r.stop_loss = 2.0, r.stop_loss_at = 99.0; })});
  EXPECT_EQ(std::get<oms::MsgNewWithExits>(b2.sent[0]).exits.stop.tag, oms::PriceTag::Absolute);
  EXPECT_EQ(std::get<oms::MsgNewWithExits>(b2.sent[0]).exits.stop.value, 396);
  OrderInstrument pv = instrument();
  pv.point_value = 50'000'000;  // 50 per 1.0 of price per unit
  OrderInstance k = armed();
  Recorder b3;
  run(k, b3, {with([](auto& r) { r.argument_bits |= 8 | 512, r.stop_loss = 2.0, r.stop_risk = 100.0; })}, pv);
  EXPECT_EQ(std::get<oms::MsgNewWithExits>(b3.sent[0]).exits.stop.value, 8);  // 100 / (50 × 1 × 0.25)
  OrderInstance small = armed();
  Recorder b4;
  run(small, b4, {with([](auto& r) { r.argument_bits |= 512, r.stop_risk = 5.0; })}, pv);
  EXPECT_TRUE(b4.sent.empty());
  EXPECT_EQ(small.log.back(), "order refused: $5 at 1 is less than one price step");
  // A percent stop without a reference price drops the request.
  OrderInstrument flat = instrument();
  flat.last_price = 0;
  OrderInstance pct = armed();
  Recorder b5;
  run(pct, b5, {with([](auto& r) { r.argument_bits |= 8, r.stop_loss = 1.0, r.unit_bits = 2; })}, flat);
  EXPECT_TRUE(b5.sent.empty());
  EXPECT_EQ(pct.log.back(), "order refused: stop_loss: percent has no reference price");
  // A trail alone is placed without legs.
  OrderInstance tr = armed();
  Recorder b6;
  run(tr, b6, {with([](auto& r) { r.argument_bits |= 128, r.trail = 2.0; })});
  ASSERT_EQ(b6.sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<oms::MsgNew>(b6.sent[0]));
  // A limit entry.
  OrderInstance lim = armed();
  Recorder b7;
  run(lim, b7, {with([](auto& r) { r.argument_bits |= 2, r.limit_at = 99.5; })});
  const auto& e = std::get<oms::MsgNew>(b7.sent[0]).request;
  EXPECT_EQ(e.order_type, oms::OrderType::Limit);
  EXPECT_EQ(e.limit_price, 398);
}

TEST(Orders, NotArmedOnlyLogs) {
  OrderInstance i = armed();
  i.state = InstanceRunState::Running;
  Recorder b;
  wasm::OrderRequest cancel = request(6);
  cancel.tag = 1;
  run(i, b, {request(3), cancel, request(1), request(7)});
  EXPECT_TRUE(b.sent.empty());
  EXPECT_EQ(i.log, (std::vector<std::string>{"would cancel(tag)", "would Target(1.0)", "would cancel_all"}));
}

TEST(Orders, DailyLossBlocksExitsAndPauses) {
  StrategyParams p;
  p.max_loss_today = 100;
  OrderInstance i = armed(p);
  OrderInstrument in = instrument();
  in.point_value = 1'000'000;  // 1 per 1.0 of price per unit, tick units 1, exponents 0
  i.book.position = 2;
  i.book.cost_basis = 2 * 500;  // bought 2 at 500 steps; last 400: open money -200
  EXPECT_EQ(open_money(i.book, in), -200'000'000);
  Recorder b;
  run(i, b, {}, in);
  EXPECT_EQ(i.state, InstanceRunState::PausedLossLimit);
  EXPECT_EQ(i.log.back(), "blocked: max_loss_today reached (exiting and cancelling)");
  EXPECT_EQ(b.orders(), std::vector<int64_t>{-2});
  EXPECT_EQ(b.cancel_alls, 1);
}

TEST(Orders, ActionTextsAndDistances) {
  EXPECT_EQ(order_action_text({ActionKind::Target, 1.0}), "Target(1.0)");
  EXPECT_EQ(order_action_text({ActionKind::Target, -2.5}), "Target(-2.5)");
  EXPECT_EQ(order_action_text({ActionKind::Exit}), "Exit");
  EXPECT_EQ(order_action_text({ActionKind::Reduce, 0.5}), "Reduce(0.5)");
  EXPECT_EQ(order_action_text({ActionKind::Plain, 2.0, oms::Side::Buy}), "Plain(Buy, 2.0)");
  EXPECT_EQ(order_action_text({ActionKind::Target, 1e16}), "Target(1e16)");
  EXPECT_EQ(order_action_text({ActionKind::Target, 5e-5}), "Target(5e-5)");
  EXPECT_EQ(distance_to_ticks(2.0, 0, 0, 0.25, "stop_loss"), 8);
  EXPECT_EQ(distance_to_ticks(-2.0, 3, 0, 0.25, "stop_loss"), 8);
  EXPECT_EQ(distance_to_ticks(10, 2, 400, 0.25, "take_profit"), 40);
  // The percent is taken of the reference as a price and counted back in steps.
  EXPECT_EQ(distance_to_ticks(50, 2, 29, 0.01, "stop_loss"), 14);
  EXPECT_EQ(distance_to_ticks(50, 2, 43, 0.1, "stop_loss"), 21);
  EXPECT_EQ(distance_to_ticks(50, 2, 40, 0.0, "stop_loss").error(), "stop_loss is less than one price step");
  EXPECT_EQ(distance_to_ticks(0.1, 0, 0, 0.25, "trail").error(), "trail is less than one price step");
  EXPECT_EQ(distance_to_ticks(NAN, 0, 0, 0.25, "trail").error(), "trail is not a number");
}

}  // namespace
}  // namespace qx::strat
