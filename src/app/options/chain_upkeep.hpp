#pragma once
// The broker side kept in step with the screen every frame: the clock label the broker
// status line shows, the contracts of every chain the quote worker holds (per request
// text, for the status line), and which option roots charts show. Both published values
// are process-wide and read from panel drawing.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "macro/quotes/board.hpp"
#include "shell/layout.hpp"

namespace qx::app {

// The clock label of a "time.zone" value: "exchange", "custom", "utc" (exactly), else
// the local "local, UTC+5.5" from the offset in minutes ("local" when it is unknown).
std::string clock_label(std::string_view zone, std::optional<int64_t> local_offset_minutes);
// The computer's offset from UTC now, in minutes east; none when it cannot tell.
std::optional<int64_t> local_utc_offset_minutes();
void time_zone_label_store(std::string label);
std::string time_zone_label();

struct ContractRef {
  std::string symbol;
  std::string expiry;
  double strike = 0;
  bool call = false;
};
using ContractRefs = std::shared_ptr<const std::vector<ContractRef>>;
// Publishes the contracts of every chain of the map when it is another map than the
// last published (identity); entries are replaced, never removed.
void publish_chain_contracts(std::shared_ptr<const macro::ChainBook>& last,
                             const std::shared_ptr<const macro::ChainBook>& now);
// The published contracts under a request text; none when nothing was published for it.
ContractRefs option_contracts_of_root(const std::string& root);

// What the panels on screen show of the broker: the Schwab symbols of DOMs and of charts
// whose first "chart_type" member is "resting_orders" (the order-book heat map), and the
// option roots of charts showing a Schwab option contract; both ascending.
struct PanelBrokerSymbols {
  std::set<std::string> books;
  std::vector<std::string> roots;
};
PanelBrokerSymbols panel_broker_symbols(const shell::DockLayout& layout);

// The roots due for a chain request: each not asked for in the last 120 s (strictly
// more); their times become now.
std::vector<std::string> option_roots_due(std::map<std::string, int64_t>& asked_ns,
                                          const std::vector<std::string>& roots, int64_t now_ns);
inline constexpr int64_t kRootRequestEveryNs = 120'000'000'000;

}  // namespace qx::app
