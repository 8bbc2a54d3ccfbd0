/*
 * Checks the helpers that turn stream records, commands and fundamental events into what a
 * strategy slot shows, with no thread or engine. Tests build slots and records by hand, pass them
 * through one function and read the slot's report. State builds up in the slots, so later
 * expectations depend on the records fed before them. The event tests do the same with a
 * per-instrument state that remembers what was already seen.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/automation/automation.hpp"

namespace qx::app {
namespace {

// Codes with a name give that name and the rest fall back to "code N". The cases sit at the edges
// of the named ranges: 11 is named and 12 is not, 39 is not and 40 is.
TEST(Automation, RefusalTexts) {
  struct Case {
    uint8_t carried;
    const char* text;
  } cases[] = {
      {1, "MaxPosition"},     {11, "EngineUnavailable"}, {12, "code 12"}, {39, "code 39"},   {40, "NoRoute"},
      {52, "ProtectionBusy"}, {53, "code 53"},           {0, "code 0"},   {255, "code 255"}, {4, "LockedOut"},
  };
  // The cast makes a failure print the code as a number; a uint8_t would print as a character.
  for (const Case& c : cases) EXPECT_EQ(automation_refusal_text(c.carried), c.text) << int(c.carried);
  EXPECT_EQ(paused_reason_text(3), "paused: running behind the market");
  EXPECT_EQ(paused_reason_text(7), "feed is quiet; waiting");
  EXPECT_EQ(paused_reason_text(9), "paused");
}

// With 25 units per tick and a price exponent of 2, a price of 400 ticks reads 400 * 25 / 100 =
// 100.0.
AutomationSlot slot(uint32_t id, uint32_t instrument, uint16_t owner) {
  AutomationSlot s;
  s.report.slot = id;
  s.record.instrument.id = instrument;
  s.record.instrument.tick_units = 25;
  s.record.instrument.price_exp = 2;
  s.owner = owner;
  return s;
}

// Trades are matched by instrument alone, order records by instrument and owner together. Slot b
// shares a's instrument and slot c shares a's owner, so a match on just one of the two would show
// up in the wrong slot.
TEST(Automation, RecordsReachTheirSlots) {
  AutomationSlot a = slot(1, 7, 4), b = slot(2, 7, 5), c = slot(3, 8, 4);
  std::vector<AutomationSlot*> slots = {&a, &b, &c};
  // A trade moves the last price of every slot on the instrument.
  automation_take_record(slots, {.time = 1, .price = 400, .instrument = 7, .kind = 1});
  EXPECT_EQ(a.last_price, 100.0);
  EXPECT_EQ(b.last_price, 100.0);
  EXPECT_EQ(c.last_price, 0.0);
  // A refusal of slot a's order.
  automation_take_record(slots, {.instrument = 7, .owner = 4, .kind = 10, .reason = 2});
  EXPECT_EQ(a.report.refusals, 1u);
  EXPECT_EQ(a.report.last_message, "The paper account refused an order: MaxOrderQty");
  EXPECT_EQ(a.report.log.back(), "order refused: MaxOrderQty");
  EXPECT_EQ(b.report.refusals + c.report.refusals, 0u);
  // An order of no slot (a manual one, owner 0 or unknown) changes nothing.
  EXPECT_EQ(automation_take_record(slots, {.instrument = 7, .owner = 0, .kind = 10, .reason = 2}), 0u);
  // The return value is 0 when no slot took the record.
  EXPECT_EQ(automation_take_record(slots, {.qty = 1, .instrument = 7, .owner = 9, .kind = 11}), 0u);
  // A buy from flat opens; the sell back to flat does not; a reversal opens.
  automation_take_record(
      slots, {.time = 5, .price = 400, .qty = 3, .fee = 250'000, .instrument = 7, .owner = 4, .kind = 11, .side = 1});
  automation_take_record(
      slots, {.time = 6, .price = 401, .qty = 3, .fee = 250'000, .instrument = 7, .owner = 4, .kind = 11, .side = 2});
  automation_take_record(
      slots, {.time = 7, .price = 402, .qty = 2, .fee = 0, .instrument = 7, .owner = 4, .kind = 11, .side = 2});
  // The position runs 0, +3, 0, -2. The second fill only closes, so its marker is false; the third
  // starts a short from flat, so it is true.
  EXPECT_EQ(a.report.fills, (std::vector<FillMarker>{{5, 400, true}, {6, 401, false}, {7, 402, true}}));
  EXPECT_EQ(a.fill_position, -2);
  // Fees are carried in millionths: 250,000 twice makes 0.5.
  EXPECT_EQ(a.fees, 0.5);
}

// Both lists drop their oldest entries. Of 450 fills the first kept has time 50, so 400 remain; of
// 40 log lines the first kept is "10", so 30 remain.
TEST(Automation, Caps) {
  AutomationSlot a = slot(1, 7, 4);
  std::vector<AutomationSlot*> slots = {&a};
  for (int i = 0; i < 450; ++i)
    automation_take_record(slots,
                           {.time = i, .price = i, .qty = 1, .instrument = 7, .owner = 4, .kind = 11, .side = 1});
  ASSERT_EQ(a.report.fills.size(), kMaxFillMarkers);
  EXPECT_EQ(a.report.fills.front().time, 50);
  for (int i = 0; i < 40; ++i) slot_log(a.report, std::to_string(i));
  ASSERT_EQ(a.report.log.size(), kMaxSlotLogLines);
  EXPECT_EQ(a.report.log.front(), "10");
  AutomationSlot b = slot(2, 9, 6);
  std::vector<AutomationSlot*> both = {&a, &b};
  // The note goes to both slots although their instruments and owners differ, since skipped
  // records could have belonged to either.
  automation_note_lapped(both);
  EXPECT_EQ(b.report.log.back(), "fell behind the market data; some updates were skipped");
  EXPECT_EQ(a.report.log.back(), b.report.log.back());
}

// Only the two Add commands produce reports, in the order received and not sorted by slot. Start
// and StopAll are consumed without one, and the command list ends up empty.
TEST(Automation, UnavailableMode) {
  std::vector<AutomationCommand> commands(4);
  commands[0] = {AutomationCommandKind::Add, false, 3, StrategyRecord{}};
  commands[1] = {AutomationCommandKind::Start, false, 3, std::nullopt};
  commands[2] = {AutomationCommandKind::Add, false, 1, StrategyRecord{}};
  commands[3] = {AutomationCommandKind::StopAll, true, 0, std::nullopt};
  std::vector<SlotReport> reports;
  const std::string text = automation_unavailable_text("Timeout");
  automation_unavailable_take(commands, reports, text);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].slot, 3u);
  EXPECT_EQ(reports[1].slot, 1u);
  EXPECT_EQ(reports[1].state, SlotReportState::Faulted);
  EXPECT_EQ(reports[1].state_text, "automation is not available on this data source (Timeout)");
  EXPECT_TRUE(commands.empty());
}

TEST(Automation, EventsPoll) {
  const EventsWindow w = events_window(1'000'000'000'000'000'000);
  EXPECT_EQ(w.from, 1'000'000'000'000'000'000 - 7 * 86'400'000'000'000);
  EXPECT_EQ(w.to, 1'000'000'000'000'000'000 + 60 * 86'400'000'000'000);
  // Near the ends of the int64 range the window is clamped, because adding 60 days or subtracting
  // 7 would overflow.
  EXPECT_EQ(events_window(INT64_MAX).to, INT64_MAX);
  EXPECT_EQ(events_window(INT64_MIN + 1).from, INT64_MIN);

  // This state carries over between polls; a fresh one would treat its next poll as the first and
  // return nothing.
  InstrumentEvents st;
  FundEvent a{.id = 1, .known = 50}, b{.id = 2, .known = 10};
  // The first poll only learns what exists.
  EXPECT_TRUE(events_take_new(st, {a, b}).empty());
  EXPECT_TRUE(st.primed);
  EXPECT_TRUE(events_take_new(st, {a, b}).empty());
  // A new revision and a new event, sorted by known time, then id.
  FundEvent a2 = a;
  a2.revision = 1;
  FundEvent c{.id = 0, .known = 50};
  // Event b is unchanged and left out. The other two are both known at 50, so the id decides and 0
  // comes before 1.
  const auto got = events_take_new(st, {a2, b, c});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].id, 0u);
  EXPECT_EQ(got[1].id, 1u);
  EXPECT_EQ(got[1].revision, 1);

  FundEvent e{.id = 9,
              .actual = 125,
              .forecast = INT64_MIN,
              .previous = 100,
              .decimal_exp = -1,
              .kind = 3,
              .flags = 2,
              .revision = 4,
              .country = 840};
  // Values are scaled by the decimal exponent: 125 with -1 becomes 12.5 and 100 becomes 10.0.
  // INT64_MIN marks a missing number and turns into NaN, not into a huge negative value.
  const auto v = event_values(e);
  ASSERT_EQ(v.size(), 32u);
  EXPECT_EQ(v[4], 12.5);
  EXPECT_TRUE(std::isnan(v[5]));
  EXPECT_EQ(v[6], 10.0);
  EXPECT_TRUE(std::isnan(v[7]));
  EXPECT_EQ(v[8], 1.0);
  EXPECT_EQ(v[10], 840.0);
  EXPECT_EQ(v[11], 9.0);
  EXPECT_EQ(event_orders_time(77), 77);
}

}  // namespace
}  // namespace qx::app
