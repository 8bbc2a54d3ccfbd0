#pragma once
// The "live." command family's pure parts: the kill switch routine over the
// account sessions and the orders of the scripted live checks, computed from
// the chart's instrument, its last price and the session's position.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::app {

// The kill switch: mode 0 for a session on a real account, 2 for the simulated
// broker; one toast, which promises closed positions only when no account is real.
struct KillSessionFacts {
  uint16_t id = 0;
  bool real = false;
};
struct KillPlan {
  std::vector<std::pair<uint16_t, uint8_t>> presses;  // (session id, mode)
  std::optional<std::string> toast;                   // none: no session, nothing pressed
};
// Every session pressed, mode 0 on a real account and 2 on a simulated one. The toast is
// the command's "cancelling everything" one; the status bar's button (`tell_real`) says
// instead that only the waiting orders go when any account is real.
KillPlan kill_switch_plan(std::span<const KillSessionFacts> sessions, bool tell_real = false);

inline constexpr std::string_view kKillToastReal = "Kill switch pressed: waiting orders are being cancelled.";
inline constexpr std::string_view kKillToastSimulated =
    "Kill switch pressed: cancelling everything and closing positions.";

// What an order check reads of the chart's instrument and account.
struct LiveCheckFacts {
  int64_t last_price = 0;     // O, ticks; 0 when unknown
  int64_t long_quantity = 0;  // L, the position of the chart's route
  int64_t lot_units = 1;
  uint8_t qty_exp = 0;
  // The first working order of the instrument, for "move".
  struct Working {
    uint64_t id = 0;
    uint8_t type = 1;  // 1 limit, 2 stop, 3 stop limit, else market
    int64_t limit_price = 0, trigger_price = 0;
    uint8_t change_state = 0;  // 2: being changed, left alone
  };
  std::optional<Working> first_working;
};

enum class LiveCheckKind : uint8_t { New = 0, Pair = 1, PairReplace = 2, Replace = 3 };

// One command of a live check for the session.
struct LiveCheckCommand {
  LiveCheckKind kind = LiveCheckKind::New;
  int64_t quantity = 0;
  int64_t limit_price = 0, trigger_price = 0;                // New, Replace
  int64_t stop_price = 0, stop_limit = 0, target_price = 0;  // Pair, PairReplace
  uint8_t codes[4] = {};  // New: order type, its second code, side (1 buy, 2 sell), exit flag
  uint64_t order_id = 0;  // Replace
  bool operator==(const LiveCheckCommand&) const = default;
};

// The two risk-limit blocks a simulated session is made ready with ("live.check_prepare",
// and the start option that makes it ready), in the blocks' field order: the simulated
// broker's default limits. The session keeps its size limits at 8 decimals whatever the
// instrument, so one whole unit is 10^8 for every instrument.
struct PreparedLimits {
  std::array<int64_t, 4> first{};
  std::array<int64_t, 5> second{};
  bool operator==(const PreparedLimits&) const = default;
};
PreparedLimits prepared_limits();

// Whether `name` is one of the order checks below; the family's other names do nothing.
bool live_order_check_named(std::string_view name);

// The command of check `name` ("buy", "limit", "target", "stop", "pair",
// "pair_replace", "move") with its optional argument; none when its need is not met.
std::optional<LiveCheckCommand> live_check_command(std::string_view name, std::optional<std::string_view> argument,
                                                   const LiveCheckFacts& facts);

}  // namespace qx::app
