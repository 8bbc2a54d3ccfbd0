// Position books from order events, fills and position reports, and the fingerprint.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "strat/book.hpp"
#include "wasm/tests/testkit.hpp"

namespace qx::strat {
namespace {

OrderInstrument money_instrument() {
  OrderInstrument in;
  in.tick_units = 1;
  in.point_value = 1'000'000;  // one unit of money per 1.0 of price per unit
  in.last_price = 100;
  return in;
}

// Fills against a plain model: average cost, realised on the closing part.
TEST(StrategyBookFills, TurnOverAndRealised) {
  OrderInstrument in = money_instrument();
  StrategyBook b;
  book_apply_fill(b, 3, 100, 0, in);
  book_apply_fill(b, 1, 104, 0, in);  // 4 at an average of 101
  EXPECT_EQ(b.position, 4);
  EXPECT_EQ(int64_t(b.cost_basis), 404);
  book_apply_fill(b, -6, 110, 2'000'000, in);  // close 4 (+36), open 2 short at 110, fee 2
  EXPECT_EQ(b.position, -2);
  EXPECT_EQ(int64_t(b.cost_basis), -220);
  EXPECT_EQ(b.realised, 34'000'000);
  book_apply_fill(b, 1, 90, 0, in);  // buy back one short: +20
  EXPECT_EQ(b.position, -1);
  EXPECT_EQ(b.realised, 54'000'000);
  book_apply_fill(b, 0, 90, 1'000'000, in);  // the fee of an empty fill still counts
  EXPECT_EQ(b.realised, 53'000'000);
}

TEST(StrategyBookFills, OrderEventsKeepTheBooks) {
  OrderInstrument in = money_instrument();
  StrategyBook b;
  uint64_t coid = client_order_id(3, 5, 1);
  auto v = book_apply_order_event(b, OrderEventRecord{9, 77, coid, 0, 100, 4, 0, 0, 1, 0, 123}, in);
  EXPECT_EQ(v.order[0], 1.0);
  EXPECT_TRUE(std::isnan(v.order[2]));
  EXPECT_EQ(v.order[7], 123.0);
  ASSERT_EQ(b.working_entry_orders.count(77), 1u);
  ASSERT_EQ(b.tagged_orders.at(77).tag, 5u);
  auto f = book_apply_order_event(b, OrderEventRecord{11, 77, coid, 0, 100, 3, 3, 500000, 1, 1, 124}, in);
  EXPECT_TRUE(std::isnan(f.order[0]));
  ASSERT_TRUE(f.fill);
  EXPECT_EQ((*f.fill)[3], 0.5);
  EXPECT_EQ((*f.fill)[4], 1.0);
  EXPECT_EQ(b.position, 3);
  EXPECT_EQ(b.working_entry_orders.at(77).filled, 3);
  book_apply_order_event(b, OrderEventRecord{11, 77, coid, 0, 100, 1, 4, 0, 1, 0, 125}, in);
  EXPECT_TRUE(b.working_entry_orders.empty());
  EXPECT_TRUE(b.tagged_orders.empty());
  auto rej = book_apply_order_event(b, OrderEventRecord{10, 78, coid, 0, 0, 1, 0, 0, 2, 21, 126}, in);
  EXPECT_EQ(rej.order[0], 2.0);
  EXPECT_EQ(rej.order[2], 21.0);
  EXPECT_TRUE(b.working_entry_orders.empty());
}

TEST(StrategyBookFills, PositionReportsReconcile) {
  OrderInstrument in = money_instrument();
  StrategyBook b;
  book_apply_fill(b, 4, 90, 0, in);
  EXPECT_EQ(book_reconcile(b, 5, in), std::nullopt);  // the order side holds more: ours stays
  auto line = book_reconcile(b, 1, in);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "resync: 3 of this strategy's position was closed outside it (booked 30.00)");
  EXPECT_EQ(b.position, 1);
  EXPECT_EQ(int64_t(b.cost_basis), 90);
  EXPECT_EQ(b.realised, 30'000'000);
  in.last_price = 0;
  EXPECT_EQ(*book_reconcile(b, -2, in), "resync: 1 of this strategy's position was closed outside it (booked 0.00)");
  EXPECT_EQ(b.position, 0);
}

// Round trips and the last fill against a plain model that counts each
// trip's cash (sells in, buys out) and fees: a partial fill, a partial
// close, a reversal (the part beyond flat opens the next trip), a losing trip
// and an open one.
TEST(StrategyBookFills, RoundTripResultsAndLastFill) {
  struct F {
    uint64_t order;
    uint8_t side;
    int64_t qty, price, fee, filled;
  };
  const F fills[] = {
      {1, 1, 2, 100, 500'000, 2},  // 2 of 3 filled
      {1, 1, 1, 103, 0, 3},        // the rest: long 3
      {2, 2, 1, 107, 0, 1},        // a partial close
      {3, 2, 5, 99, 200'000, 5},   // closes 2, opens 3 short
      {4, 1, 3, 101, 100'000, 3},  // closes the short at a loss
      {5, 1, 1, 100, 0, 1},        // a trip left open
  };
  struct Model {
    int64_t pos = 0, cash = 0, fees = 0, profit = 0;
    uint32_t trades = 0, wins = 0, losses = 0;
    void close() {
      const int64_t r = cash * 1'000'000 - fees;
      profit += r;
      trades += 1;
      wins += r > 0;
      losses += r < 0;
      cash = fees = 0;
    }
    void fill(int64_t q, int64_t price, int64_t fee) {
      fees += fee;
      const int64_t closing = pos != 0 && (pos > 0) != (q > 0) ? std::min(std::abs(pos), std::abs(q)) : 0;
      if (closing == 0) {
        pos += q;
        cash -= q * price;
        return;
      }
      cash += (pos > 0 ? 1 : -1) * closing * price;
      pos += q > 0 ? closing : -closing;
      if (pos != 0) return;
      close();
      const int64_t rest = std::abs(q) - closing;
      pos = q > 0 ? rest : -rest;
      cash = -pos * price;
    }
  } model;
  const OrderInstrument in = money_instrument();
  StrategyBook b;
  EXPECT_EQ(b.last_fill.side, 0);
  int64_t time = 1'000;
  for (const F& f : fills) {
    book_apply_order_event(b, OrderEventRecord{11, f.order, 0, 0, f.price, f.qty, f.filled, f.fee, f.side, 0, ++time},
                           in);
    model.fill(f.side == 1 ? f.qty : -f.qty, f.price, f.fee);
    SCOPED_TRACE(time);
    EXPECT_EQ(b.position, model.pos);
    EXPECT_EQ(b.results.profit, model.profit);
    EXPECT_EQ(b.results.trades, model.trades);
    EXPECT_EQ(b.results.wins, model.wins);
    EXPECT_EQ(b.results.losses, model.losses);
    EXPECT_EQ(b.last_fill.price, f.price);
    EXPECT_EQ(b.last_fill.qty, f.qty);
    EXPECT_EQ(b.last_fill.side, f.side);
    EXPECT_EQ(b.last_fill.time, time);
  }
  // The trips by hand: +2 less fees of 0.7, then -6 less 0.1.
  EXPECT_EQ(b.results.profit, 1'300'000 - 6'100'000);
  EXPECT_EQ(b.results.trades, 2u);
  // A position closed outside the strategy ends its trip too.
  book_reconcile(b, 0, in);
  EXPECT_EQ(b.results.trades, 3u);
}

TEST(StrategyFingerprint, ChangesWithEveryPart) {
  auto m = wasm::load_script_module(wasm::test::golden());
  ASSERT_TRUE(m);
  StrategyParams p;
  p.size = 1;
  uint64_t base = strategy_fingerprint(**m, {}, p);
  EXPECT_EQ(base, strategy_fingerprint(**m, std::vector<double>{1.0}, p));  // the default again
  EXPECT_NE(base, strategy_fingerprint(**m, std::vector<double>{2.0}, p));
  StrategyParams q = p;
  q.on_fault = OnFault::Exit;
  EXPECT_NE(base, strategy_fingerprint(**m, {}, q));
}

// XXH64, written out from the published algorithm, seed 0.
uint64_t reference_xxh64(const std::string& data) {
  constexpr uint64_t P1 = 0x9E3779B185EBCA87, P2 = 0xC2B2AE3D27D4EB4F, P3 = 0x165667B19E3779F9, P4 = 0x85EBCA77C2B2AE63,
                     P5 = 0x27D4EB2F165667C5;
  const auto rotl = [](uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
  const auto round = [&](uint64_t acc, uint64_t lane) { return rotl(acc + lane * P2, 31) * P1; };
  const auto read = [&](size_t i, size_t n) {
    uint64_t v = 0;
    for (size_t k = 0; k < n; ++k) v |= uint64_t(uint8_t(data[i + k])) << (8 * k);
    return v;
  };
  const size_t n = data.size();
  size_t i = 0;
  uint64_t h;
  if (n >= 32) {
    uint64_t v[4] = {P1 + P2, P2, 0, 0 - P1};
    for (; i + 32 <= n; i += 32)
      for (int k = 0; k < 4; ++k) v[k] = round(v[k], read(i + 8 * k, 8));
    h = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18);
    for (uint64_t x : v) h = (h ^ round(0, x)) * P1 + P4;
  } else {
    h = P5;
  }
  h += n;
  for (; i + 8 <= n; i += 8) h = rotl(h ^ round(0, read(i, 8)), 27) * P1 + P4;
  for (; i + 4 <= n; i += 4) h = rotl(h ^ (read(i, 4) * P1), 23) * P2 + P3;
  for (; i < n; ++i) h = rotl(h ^ (uint64_t(uint8_t(data[i])) * P5), 11) * P1;
  h ^= h >> 33;
  h *= P2;
  h ^= h >> 29;
  h *= P3;
  h ^= h >> 32;
  return h;
}

template <typename T>
void put_le(std::string& s, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  s.append(b, sizeof(T));
}

// The fingerprint is the hash of the strategy's byte layout, ending with the
// parameters' present flag.
TEST(StrategyFingerprint, HashesTheStrategysLayout) {
  EXPECT_EQ(reference_xxh64(""), 0xEF46DB3751D8E999u);  // the published vector
  auto m = wasm::load_script_module(wasm::test::golden());
  ASSERT_TRUE(m);
  ASSERT_EQ((*m)->manifest.input_defaults.size(), 1u);
  const struct {
    Allow allow;
    OnFault fault;
    OnStale stale;
    const char* choice;
  } cases[] = {{Allow::Long, OnFault::Exit, OnStale::Keep, "Long|Exit|Keep|Exit"},
               {Allow::Both, OnFault::CancelAll, OnStale::Exit, "Both|CancelAll|Exit|CancelAll"},
               {Allow::Short, OnFault::KeepProtection, OnStale::Keep, "Short|KeepProtection|Keep|KeepProtection"}};
  for (const auto& c : cases) {
    StrategyParams p;
    p.size = 2.5;
    p.max_position = 10;
    p.max_loss_today = 250;
    p.max_orders_per_minute = 12;
    p.stale_after_ms = 7'000;
    p.allow = c.allow;
    p.on_fault = c.fault;
    p.on_stale = c.stale;
    std::string want = "qx.strategy/1";
    put_le<uint64_t>(want, (*m)->manifest.source_hash);
    want += "0.1.0";
    put_le<uint64_t>(want, 1);
    put_le<double>(want, 3.0);  // the given value in place of the default
    for (double v : {2.5, 10.0, 250.0}) put_le<double>(want, v);
    put_le<uint32_t>(want, 12);
    put_le<uint32_t>(want, 7'000);
    want += c.choice;
    want += char(1);
    EXPECT_EQ(strategy_fingerprint(**m, std::vector<double>{3.0, 9.0}, p), reference_xxh64(want)) << c.choice;
  }
}

}  // namespace
}  // namespace qx::strat
