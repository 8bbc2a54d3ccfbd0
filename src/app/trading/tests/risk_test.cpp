// Refusal sentences and the safety limits handed to the engine.
#include <gtest/gtest.h>

#include "app/trading/risk.hpp"
#include "core/instrument.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

// Pins the exact wording for codes 0 to 10 and 39 to 51, so rewording a sentence means changing
// this table too. The second loop probes the codes between and beyond those two ranges: 11 and 38
// are the ends of the gap, 52 is the first code past the table and 255 is the largest a uint8_t
// holds.
TEST(RiskRefusal, EveryReasonHasItsSentence) {
  const std::pair<uint8_t, const char*> table[] = {
      {0, "Refused: the position would be bigger than your limit."},
      {1, "Refused: the order is bigger than your largest single order."},
      {2, "Refused: today's loss limit is reached."},
      {3, "Refused: trading is paused after the daily loss limit (closing orders still work)."},
      {4, "Refused: the size is not valid for this symbol."},
      {5, "Refused: that price is too far from the market."},
      {6, "Refused: unknown symbol."},
      {7, "That order is no longer working."},
      {8, "Refused: there is no market to trade against yet."},
      {9, "There is no position to close."},
      {10, "The trading engine did not answer. Try again."},
      {39, "Refused: this account has no way to reach the broker for this symbol."},
      {40, "Refused: this account was stopped with the kill switch. Turn it back on in Live trading."},
      {41, "Refused: the broker connection is not ready yet (closing orders wait for it)."},
      {42, "Refused: live trading is switched off. Turn on Live trading armed first."},
      {43, "Refused: set every limit for this account before it can trade."},
      {44, "Refused: the broker has not said what happened to your last order yet."},
      {45, "Refused: this chart is not showing live prices."},
      {46, "Refused: the order is worth more than your limit."},
      {47, "Refused: you reached today's limit on the total value traded."},
      {48, "Refused: that price is too far from the live market."},
      {49, "Refused: too many new orders in a minute."},
      {50, "Refused: too many open orders on this symbol."},
      {51, "Wait a moment: the stop and target of this symbol are being changed."},
  };
  // The cast makes a failure print the code as a number; a uint8_t would be streamed as a
  // character.
  for (auto [code, text] : table) EXPECT_EQ(ticket_risk_refusal_message_for_code(code), text) << int(code);
  // Codes that are no reason still say the order was refused.
  for (uint8_t code : {11, 38, 52, 255}) EXPECT_TRUE(ticket_risk_refusal_message_for_code(code).starts_with("Refused"));
}

// Appends straight to the overrides, so values such as "abc" reach the code under test as they
// are. It does not look for an existing entry: a second call with the same key would leave two, so
// each test sets a key once.
void set(shell::SettingsStore& s, const char* key, core::JsonValue v) {
  s.overrides.push_back({key, std::move(v)});
}

// Plays the engine's side: it keeps every set of limits handed to it, in order, so a test can
// check both what was sent and that nothing was.
struct Sent {
  std::vector<engine::SafetyLimits> calls;
  // An empty in_force means the limits now in force are unknown. The returned callback holds a
  // pointer to this object, so the Sent must outlive the io made from it.
  SafetyLimitsIo io(std::optional<engine::SafetyLimits> in_force, bool refuse = false) {
    SafetyLimitsIo r;
    r.in_force = in_force;
    r.set = [this, refuse](const engine::SafetyLimits& l) -> std::expected<engine::SafetyLimits, core::ApiError> {
      // Recorded before the refusal, so a refused attempt still counts as a call.
      calls.push_back(l);
      if (refuse) return std::unexpected(core::ApiError::timeout());
      return l;
    };
    return r;
  }
};

TEST(RiskRefusal, LockoutMinutesAreWholeAndClamped) {
  // Whole numbers are clamped to 0 through 1440: 2000 gives 1440 and -5 gives 0. A float counts
  // only when it is whole, so 30.0 gives 30, while 12.5, a text and null all fall back to 60, the
  // same as an unset key.
  const std::pair<core::JsonValue, uint32_t> cases[] = {
      {core::JsonValue::integer(2000), 1440}, {core::JsonValue::integer(-5), 0},
      {core::JsonValue::floating(12.5), 60},  {core::JsonValue::string("30"), 60},
      {core::JsonValue::floating(30.0), 30},  {core::JsonValue::null(), 60},
  };
  for (const auto& [v, want] : cases) {
    shell::SettingsStore s;
    set(s, "risk.lockout_minutes", v);
    EXPECT_EQ(read_lockout_minutes(s), want);
  }
  EXPECT_EQ(read_lockout_minutes(shell::SettingsStore{}), 60u) << "unset";
}

TEST(RiskRefusal, SafetyLimitsAreSentAtEightDecimalsForEveryInstrument) {
  shell::SettingsStore s;
  set(s, "risk.max_position", core::JsonValue::string("2.5"));
  set(s, "risk.max_order_size", core::JsonValue::string("0.5"));
  set(s, "risk.max_daily_loss", core::JsonValue::string("250.75"));
  set(s, "risk.lockout_minutes", core::JsonValue::integer(15));
  Sent sent;
  auto toasts = apply_safety_limits_with(s, sent.io(engine::SafetyLimits{}), true);
  ASSERT_EQ(sent.calls.size(), 1u);
  // Sizes are scaled by 10^8: 2.5 becomes 250,000,000 and 0.5 becomes 50,000,000.
  EXPECT_EQ(sent.calls[0].max_position, 250'000'000);
  EXPECT_EQ(sent.calls[0].max_order_size, 50'000'000);
  EXPECT_EQ(sent.calls[0].qty_exp, oms::kLimitQtyExp) << "each order's check scales them to its instrument";
  // The loss limit keeps six decimals, not eight: 250.75 becomes 250,750,000.
  EXPECT_EQ(sent.calls[0].max_daily_loss, 250'750'000);
  EXPECT_EQ(sent.calls[0].lockout_minutes, 15u);
  EXPECT_EQ(toasts, std::vector<std::string>{"Safety limits updated."});
  toasts = apply_safety_limits_with(s, sent.io(engine::SafetyLimits{}), false);
  EXPECT_TRUE(toasts.empty()) << "silent when not announcing";
}

TEST(RiskRefusal, AnUnreadableLimitKeepsTheOneInForceAndSaysWhy) {
  shell::SettingsStore s;
  set(s, "risk.max_position", core::JsonValue::string("abc"));
  set(s, "risk.max_order_size", core::JsonValue::string("1"));
  Sent sent;
  engine::SafetyLimits in_force;
  // A value that no setting here would produce, so finding it in the sent limits proves it was
  // carried over.
  in_force.max_position = 777;
  auto toasts = apply_safety_limits_with(s, sent.io(in_force), true);
  ASSERT_EQ(sent.calls.size(), 1u);
  EXPECT_EQ(sent.calls[0].max_position, 777) << "kept";
  EXPECT_EQ(sent.calls[0].max_order_size, 100'000'000) << "the others are still sent";
  const shell::SettingSpec* spec = shell::schema_find("risk.max_position");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(toasts,
            std::vector<std::string>{"\"" + std::string(spec->label) + "\" (abc) was not changed: it is not a number."})
      << "only the message, no \"Safety limits updated.\"";
  // A text below zero is refused the same way.
  s.overrides.front().value = core::JsonValue::string("-1");
  // Announcing is off here, yet the message about the unreadable setting still comes back; only
  // the success message is silenced.
  toasts = apply_safety_limits_with(s, sent.io(in_force), false);
  EXPECT_EQ(sent.calls.back().max_position, 777);
  EXPECT_EQ(toasts,
            std::vector<std::string>{"\"" + std::string(spec->label) + "\" (-1) was not changed: it is below zero."});
}

// More decimals than the limits keep are cut, not refused; a positive limit cut to
// nothing is the smallest unit, so it still limits; white space around is ignored.
TEST(RiskRefusal, ExtraDecimalsOfALimitAreCut) {
  struct Case {
    const char *position, *loss;
    int64_t want_position, want_loss;
  };
  const Case cases[] = {
      {"0.123456789", "10.1234567", 12'345'678, 10'123'456},
      {"0.000000001", "0.0000009", 1, 1},
      {" 2.999999999 ", "0.000000", 299'999'999, 0},
      {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    shell::SettingsStore s;
    set(s, "risk.max_position", core::JsonValue::string(c.position));
    set(s, "risk.max_daily_loss", core::JsonValue::string(c.loss));
    Sent sent;
    engine::SafetyLimits in_force;
    // Both differ from every expected result, so a limit wrongly kept from the ones in force fails
    // the checks.
    in_force.max_position = 777;
    in_force.max_daily_loss = 888;
    const auto toasts = apply_safety_limits_with(s, sent.io(in_force), false);
    ASSERT_EQ(sent.calls.size(), 1u) << c.position;
    EXPECT_EQ(sent.calls[0].max_position, c.want_position) << c.position;
    EXPECT_EQ(sent.calls[0].max_daily_loss, c.want_loss) << c.loss;
    EXPECT_TRUE(toasts.empty()) << c.position << ": " << (toasts.empty() ? "" : toasts[0]);
  }
}

TEST(RiskRefusal, NothingIsSentWhileTheLimitsInForceAreUnknown) {
  shell::SettingsStore s;
  set(s, "risk.max_daily_loss", core::JsonValue::string("-"));
  // The unreadable loss limit would have to be filled from the one in force, which is unknown, so
  // the whole set is held back. The first message concerns the setting, the second the unknown
  // limits.
  Sent sent;
  auto toasts = apply_safety_limits_with(s, sent.io(std::nullopt), false);
  EXPECT_TRUE(sent.calls.empty()) << "a 0 limit nobody chose is never sent";
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[1], kSafetyLimitsUnknown);
  // Every setting readable: the limits do not depend on the ones in force and go out.
  shell::SettingsStore ok;
  toasts = apply_safety_limits_with(ok, sent.io(std::nullopt), true);
  // The recorder is shared with the first half, which sent nothing, so this single call belongs to
  // the readable store.
  EXPECT_EQ(sent.calls.size(), 1u);
  EXPECT_EQ(toasts, std::vector<std::string>{"Safety limits updated."});
}

TEST(RiskRefusal, ARefusedSetShowsTheEngineErrorAndDropsTheMessages) {
  shell::SettingsStore s;
  set(s, "risk.max_position", core::JsonValue::string("x"));
  Sent sent;
  // The limits in force are known, so "x" does not stop the sending and the refusal comes from the
  // callback. The engine's error then replaces both the message about "x" and the success message,
  // although announcing is on.
  auto toasts = apply_safety_limits_with(s, sent.io(engine::SafetyLimits{}, true), true);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0], std::string(kSafetyLimitsFailed) + core::api_error_debug(core::ApiError::timeout()));
}

}  // namespace
}  // namespace qx::app
