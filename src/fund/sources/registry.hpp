#pragma once
// The program's fundamentals sources: one object per outside service, built with its
// fixed base addresses and the few settings it needs, in the order the hub staggers
// their first runs by.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fund/source.hpp"

namespace qx::fund {

struct FundSourceConfig {
  std::optional<std::string> cftc_token;    // the positioning service's data token; blank is none
  std::optional<std::string> mempool_base;  // an explorer the user named; blank is none
};

// The 21 sources, in their fixed order, whatever the configuration.
std::vector<std::unique_ptr<FundSource>> fund_build_sources(const FundSourceConfig& config);

// The same list with every base address replaced by one (a loopback server in tests and
// the boot's "all sources on one server" hook); the status pages keep their own paths.
std::vector<std::unique_ptr<FundSource>> fund_build_sources_on(const FundSourceConfig& config, std::string_view base);

}  // namespace qx::fund
