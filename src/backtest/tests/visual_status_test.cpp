// The status slot and the result slot shared between a visual run and the window.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "backtest/account_buffer.hpp"
#include "backtest/detail/visual_state.hpp"
#include "backtest/visual_status.hpp"

namespace qx::backtest {
namespace {

TEST(VisualStatus, SnapshotsAndFlags) {
  StatusSlot slot;
  EXPECT_EQ(backtest_status_snapshot(slot).kind, VisualStatusKind::Starting);
  publish_visual_status(slot, VisualStatus{VisualStatusKind::Over, 0, "backtest cancelled"});
  EXPECT_EQ(backtest_status_snapshot(slot), (VisualStatus{VisualStatusKind::Over, 0, "backtest cancelled"}));
  const struct {
    VisualStatusKind kind;
    bool idle, ended;
  } cases[] = {{VisualStatusKind::Starting, true, false}, {VisualStatusKind::Paused, true, false},
               {VisualStatusKind::Playing, false, false}, {VisualStatusKind::Stepping, false, false},
               {VisualStatusKind::Busy, false, false},    {VisualStatusKind::AtEnd, true, true},
               {VisualStatusKind::Over, true, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(visual_status_idle(c.kind), c.idle) << int(c.kind);
    EXPECT_EQ(visual_status_ended(c.kind), c.ended) << int(c.kind);
  }
}

TEST(VisualStatus, AResultSlotIsFilledOnce) {
  RunResultSlot slot;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(result_slot_read(slot)));
  auto result = std::make_shared<const RunResult>();
  std::thread run([&] { EXPECT_TRUE(result_slot_fill(slot, result)); });
  run.join();
  EXPECT_FALSE(result_slot_fill(slot, std::string(kTesterStoppedText)));
  const auto held = result_slot_read(slot);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const RunResult>>(held));
  EXPECT_EQ(std::get<std::shared_ptr<const RunResult>>(held), result);
}

// The run publishes snapshots whose lists and totals all name the same
// publication; readers on three threads copy them while it writes and must
// never see a mix of two, nor go back to an older one.
TEST(AccountBuffer, ReadersCopyWholeSnapshotsWhileTheRunWrites) {
  AccountBuffer buffer;
  engine::AccountSnapshot none;
  none.realised_total = 99;
  EXPECT_FALSE(buffer.read(none));
  EXPECT_EQ(none.realised_total, 0);  // replaced by the empty account

  constexpr int64_t kPublications = 20'000;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> torn{0}, backwards{0}, reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; i++)
    readers.emplace_back([&] {
      engine::AccountSnapshot a;
      int64_t last = 0;
      bool end = false;
      while (!end) {
        end = done.load(std::memory_order_acquire);
        if (!buffer.read(a)) continue;
        reads.fetch_add(1, std::memory_order_relaxed);
        const int64_t k = a.realised_total;
        bool whole = a.unrealised_total == -k && a.positions.size() == size_t(k % 7) &&
                     a.orders.size() == size_t(k % 5) && a.max_position == k;
        for (const auto& p : a.positions) whole = whole && p.position == k;
        for (const auto& o : a.orders) whole = whole && o.qty == k;
        if (!whole) torn.fetch_add(1, std::memory_order_relaxed);
        if (k < last) backwards.fetch_add(1, std::memory_order_relaxed);
        last = k;
      }
    });
  for (int64_t k = 1; k <= kPublications; k++) {
    engine::AccountSnapshot& a = buffer.slot();
    a.positions.assign(size_t(k % 7), oms::OmsPositionSnapshot{});
    for (auto& p : a.positions) p.position = k;
    a.orders.assign(size_t(k % 5), oms::OrderRow{});
    for (auto& o : a.orders) o.qty = k;
    a.realised_total = k;
    a.unrealised_total = -k;
    a.max_position = k;
    buffer.publish();
  }
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();
  EXPECT_EQ(buffer.published(), uint64_t(kPublications));
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_EQ(backwards.load(), 0u);
  EXPECT_GE(reads.load(), 3u);  // each reader's last read follows the last publication
  engine::AccountSnapshot last;
  ASSERT_TRUE(buffer.read(last));
  EXPECT_EQ(last.realised_total, kPublications);
}

// The frames whose candles a run follows (for its candle steps).
TEST(VisualRunFrames, WhichFramesTheRunFollows) {
  const struct {
    bars::BarType frame;
    bool followed;
  } cases[] = {
      {{0, 60, 0}, true},  {{0, 0, 0}, false},         {{1, 25, 0}, true},         {{1, 0, 0}, false},
      {{2, 0, 10}, true},  {{2, 0, 0}, false},         {{3, 0, 5}, true},          {{3, 7, 0}, false},
      {{4, 0, 0}, true},   {{4, 2'097'151, 0}, true},  {{4, 2'097'152, 0}, false}, {{5, 0, 0}, false},
      {{5, 4, 0}, true},   {{6, 2'097'151, 0}, true},  {{6, 2'097'152, 0}, false}, {{7, 3, 2}, true},
      {{7, 3, 0}, false},  {{7, 2'000, 2'000}, false}, {{7, 1, 2'097'151}, true},  {{7, 1, 2'097'152}, false},
      {{8, 1, 0}, true},   {{8, 0, 0}, false},         {{9, 0, 1}, true},          {{9, 0, 0}, false},
      {{10, 1, 1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::frame_is_followed(c.frame), c.followed) << bars::bar_type_text(c.frame);
}

// Prints zigzagging one tick at a time in legs of 20 ticks open new renko,
// range and kagi candles (kagi at each turn at least); prints of another
// instrument open none.
TEST(VisualRunFrames, PriceFramesReportNewCandles) {
  core::Instrument in;
  in.id = 1;
  std::vector<core::Instrument> list{in};
  for (const bars::BarType frame : {bars::BarType{5, 4, 0}, bars::BarType{4, 4, 0}, bars::BarType{6, 4, 0}}) {
    SCOPED_TRACE(bars::bar_type_text(frame));
    detail::StepWatch w;
    detail::step_watch_start(w, 1, frame, list);
    ASSERT_TRUE(w.counts_candles);
    int candles = 0;
    const auto print = [&](uint32_t instrument, int64_t t, int64_t price) {
      core::StreamRecord r;
      r.kind = 1;
      r.instrument = instrument;
      r.time = t;
      r.period_start = price;
      r.word3 = 1;
      r.side = 1;
      w.candle = false;
      w.on_record(r);
      candles += w.candle;
    };
    for (int64_t i = 0; i < 400; i++)
      print(1, 1'000'000'000 + i * 1'000'000, 1000 + ((i / 20) % 2 ? 20 - i % 20 : i % 20));
    EXPECT_GE(candles, 15);
    EXPECT_LE(candles, 101);
    const int before = candles;
    for (int64_t i = 0; i < 40; i++) print(2, 2'000'000'000 + i, 5000 + 10 * i);
    EXPECT_EQ(candles, before);
  }
}

}  // namespace
}  // namespace qx::backtest
