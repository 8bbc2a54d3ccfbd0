#pragma once
// An option chain as the broker answers it: the request path and the reader of the reply.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::macro {

// One contract of a chain; optional numbers are present only when the reply gave a
// finite number (greeks and volatility also only above -990: the broker writes -999 for
// "not computed").
struct OptionContract {
  std::optional<double> bid, ask, last, mark;
  std::optional<double> volatility;  // percent: 20 means 20 %
  std::optional<double> delta, gamma, theta, vega, rho;
  std::string symbol;
  std::string expiry;  // the expiry key up to its first ':' (2026-12-18)
  int64_t days_to_expiration = -1;
  double strike = 0;
  double total_volume = 0;
  double open_interest = 0;
  double multiplier = 100;
  bool call = false;
  bool in_the_money = false;
};

struct OptionChain {
  std::optional<double> underlying_price;
  std::optional<double> interest_rate;   // percent per year
  std::optional<double> dividend_yield;  // percent per year
  std::string symbol;
  std::vector<OptionContract> contracts;  // calls first, then puts, in reply order
  std::string raw_body;
  int64_t retrieved_at_ms = 0;
  double elapsed_ms = 0;
};

// Strikes per side asked of the broker.
inline constexpr int kChainStrikeCount = 30;

// "/marketdata/v1/chains?symbol=...&contractType=ALL&includeUnderlyingQuote=true&strikeCount=30&toDate=YYYY-MM-DD",
// the last expiry 100 days after now_ms.
std::string option_chain_request_path(std::string_view symbol, int64_t now_ms);

// Reads a chain reply: "chain: venue status FAILED", or "chain: " and the JSON error.
std::expected<OptionChain, std::string> option_chain_from_reply(std::string_view body, double elapsed_ms,
                                                                std::string_view requested_symbol,
                                                                int64_t retrieved_at_ms);

}  // namespace qx::macro
