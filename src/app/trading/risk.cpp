#include "app/trading/risk.hpp"

#include <algorithm>
#include <cmath>

#include "app/trading/live_card.hpp"
#include "app/trading/numbers.hpp"
#include "core/instrument.hpp"
#include "shell/settings.hpp"

namespace qx::app {

std::string ticket_risk_refusal_message(oms::RejectReason reason) {
  using R = oms::RejectReason;
  switch (reason) {
    case R::MaxPosition:
      return "Refused: the position would be bigger than your limit.";
    case R::MaxOrderQty:
      return "Refused: the order is bigger than your largest single order.";
    case R::MaxDailyLoss:
      return "Refused: today's loss limit is reached.";
    case R::LockedOut:
      return "Refused: trading is paused after the daily loss limit (closing orders still work).";
    case R::InvalidQty:
      return "Refused: the size is not valid for this symbol.";
    case R::InvalidPrice:
      return "Refused: that price is too far from the market.";
    case R::UnknownInstrument:
      return "Refused: unknown symbol.";
    case R::UnknownOrder:
      return "That order is no longer working.";
    case R::NoMarket:
      return "Refused: there is no market to trade against yet.";
    case R::NoPosition:
      return "There is no position to close.";
    case R::EngineUnavailable:
      return "The trading engine did not answer. Try again.";
    case R::NoRoute:
      return "Refused: this account has no way to reach the broker for this symbol.";
    case R::Killed:
      return "Refused: this account was stopped with the kill switch. Turn it back on in Live trading.";
    case R::VenueNotReady:
      return "Refused: the broker connection is not ready yet (closing orders wait for it).";
    case R::LiveNotArmed:
      return "Refused: live trading is switched off. Turn on Live trading armed first.";
    case R::LimitsNotSet:
      return "Refused: set every limit for this account before it can trade.";
    case R::OrderUnknown:
      return "Refused: the broker has not said what happened to your last order yet.";
    case R::NotLiveData:
      return "Refused: this chart is not showing live prices.";
    case R::MaxNotional:
      return "Refused: the order is worth more than your limit.";
    case R::MaxNotionalDay:
      return "Refused: you reached today's limit on the total value traded.";
    case R::PriceCollar:
      return "Refused: that price is too far from the live market.";
    case R::RateLimited:
      return "Refused: too many new orders in a minute.";
    case R::MaxOpenOrders:
      return "Refused: too many open orders on this symbol.";
    case R::ProtectionBusy:
      return "Wait a moment: the stop and target of this symbol are being changed.";
  }
  return ticket_risk_refusal_message_for_code(static_cast<uint8_t>(reason));
}

std::string ticket_risk_refusal_message_for_code(uint8_t code) {
  if (auto r = oms::reject_reason_from_code(code)) return ticket_risk_refusal_message(*r);
  // A newer engine may refuse for a reason this build has no words for: the
  // order was still refused, and the user must not read it as sent.
  return "Refused (reason " + std::to_string(code) + ").";
}

int64_t read_limit_setting(const shell::SettingsStore& settings, std::string_view key,
                           std::vector<std::string>& messages, uint8_t decimals, int64_t grid, int64_t fallback) {
  const auto v = shell::settings_get_value(settings, key);
  // A number where a text belongs is read by its JSON spelling; any other value is not a decimal.
  std::string text;
  if (v && v->is_string())
    text = v->s;
  else if (v && v->is_int())
    text = i64_to_string(v->i);
  else if (v && !v->is_null())
    text = v->is_bool() ? (v->b ? "true" : "false") : v->is_float() ? std::to_string(v->f) : "?";
  // Read like the live card's boxes: extra decimals are cut, and a positive text cut to
  // nothing is the smallest unit (`grid`), so a limit typed too finely still limits.
  const auto r = parse_limit_text(text, decimals, grid);
  if (r) return *r;
  const shell::SettingSpec* spec = shell::schema_find(key);
  const std::string label = spec ? std::string(spec->label) : "A safety limit";
  messages.push_back("\"" + label + "\" (" + text + ") was not changed: " + std::string(r.error()) + ".");
  return fallback;
}

uint32_t read_lockout_minutes(const shell::SettingsStore& settings) {
  const auto v = shell::settings_get_int(settings, "risk.lockout_minutes");
  if (!v) return 60;
  const int64_t n = *v;
  return static_cast<uint32_t>(std::clamp<int64_t>(n, 0, 1440));
}

std::vector<std::string> apply_safety_limits_with(const shell::SettingsStore& settings, SafetyLimitsIo io,
                                                  bool announce) {
  // Sizes are kept at one scale for every instrument; each order's check scales them to
  // its own instrument, so "10" is ten of whatever is traded.
  constexpr uint8_t qty_exp = oms::kLimitQtyExp;
  const engine::SafetyLimits now = io.in_force.value_or(engine::SafetyLimits{});
  std::vector<std::string> messages;
  engine::SafetyLimits next;
  next.qty_exp = qty_exp;
  next.max_position = read_limit_setting(settings, "risk.max_position", messages, qty_exp, 1, now.max_position);
  next.max_order_size = read_limit_setting(settings, "risk.max_order_size", messages, qty_exp, 1, now.max_order_size);
  next.max_daily_loss = read_limit_setting(settings, "risk.max_daily_loss", messages, 6, 1, now.max_daily_loss);
  next.lockout_minutes = read_lockout_minutes(settings);
  std::vector<std::string> toasts;
  if (!io.in_force && !messages.empty()) {
    // The fallback would be 0, a value nobody chose: keep the engine's limits as they are.
    toasts = std::move(messages);
    toasts.emplace_back(kSafetyLimitsUnknown);
    return toasts;
  }
  if (!io.set) return toasts;
  auto r = io.set(next);
  if (!r) {
    toasts.push_back(std::string(kSafetyLimitsFailed) + core::api_error_debug(r.error()));
    return toasts;
  }
  toasts = std::move(messages);
  if (toasts.empty() && announce) toasts.emplace_back(kSafetyLimitsUpdated);
  return toasts;
}

}  // namespace qx::app
