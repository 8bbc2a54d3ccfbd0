#pragma once
// Binance serves its public data only to some places and pauses addresses that ask
// too often. A failed connect that involves it is told in one sentence that names the
// likely cause; the sentence waits in a process-wide notice for the window, which then
// moves to Hyperliquid.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::app {

// The sentence for a failure detail (a network error's text, "HTTP <status>", a build error).
std::string binance_problem_text(std::string_view detail);

// Asks "<base>/api/v3/ping" (host key "binance", weight 1, 5 s); none when Binance
// answered with a success status, else the sentence. Blocks: connection thread only.
std::optional<std::string> check_binance_reachable(std::string_view base);

// The notice: replaced by a writer, taken (and emptied) by the window. Any thread.
void set_binance_notice(std::string text);
std::optional<std::string> take_binance_notice();
void clear_binance_notice();
// Whether a refusal waits to be taken (the move to the Hyperliquid starter is still to come).
bool binance_notice_waiting();

// One frame's look at a pending Binance fallback. A live Binance feed (state 3) or a layout the
// user changed ends the watch; a posted refusal, or a feed that is neither idle (0) nor unknown
// (255) after 25 s of connection time, makes the move with its reason.
struct BinanceCheckStep {
  enum class Action : uint8_t { Keep, Drop, Fall } action = Action::Keep;
  std::string reason;
};
inline constexpr int64_t kBinanceSilentNs = 25'000'000'001;
BinanceCheckStep binance_check_step(uint8_t feed_state, bool layout_unchanged, std::optional<std::string> posted,
                                    int64_t elapsed_ns);
// What the fallback shows instead, in order (venue name, symbol).
std::vector<std::pair<std::string_view, std::string_view>> binance_fallback_instruments();

// The toast of the move: "{sentence}. Showing Hyperliquid instead. Binance (public data) stays in the exchange menu."
std::string binance_fallback_toast(std::string_view sentence);

}  // namespace qx::app
