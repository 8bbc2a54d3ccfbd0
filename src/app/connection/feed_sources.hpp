#pragma once
// The sources a layout's connection is made of, in the words the window uses while it
// waits for them: "Binance (public data)", "Hyperliquid perpetuals", ... each once.
#include <string_view>
#include <vector>

#include "shell/layout.hpp"

namespace qx::app {

// The distinct display names of the instruments' venues, in the order they first appear
// (two venues with one name, such as the paper account and an unknown code, give one).
std::vector<std::string_view> describe_feed_sources(const std::vector<shell::InstrumentRef>& instruments);

// The same, without "Schwab" while the broker waits for a sign-in (that has a banner of
// its own); the flag is read once.
std::vector<std::string_view> connecting_source_names(const std::vector<shell::InstrumentRef>& instruments);

}  // namespace qx::app
