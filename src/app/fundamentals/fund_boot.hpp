#pragma once
// The boot's fundamentals service: the sources, the user's country and the hub.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fund/hub.hpp"

namespace qx::app {

// ISO 3166-1 numeric code of two region letters (any case), 0 for letters not in the table.
uint16_t fund_country_code(std::string_view letters);
// The region of a locale name ("en_GB.UTF-8" gives "GB"), empty when it names none.
std::string locale_region(std::string_view locale);
// The setting when not blank, else the region of the first set locale variable.
uint16_t fund_country(std::string_view setting, const char* lc_all, const char* lc_messages, const char* lang);

// The program's sources, one per outside service, with the positioning service's data
// token when one is set.
std::vector<std::unique_ptr<fund::FundSource>> fund_build_sources(std::string_view cftc_token);

// Who the program says it is to the data services; the contact of the user replaces the
// built-in one (for the services that require an address) when given.
fund::FundClientIdentity fund_identity(std::string_view contact_setting);

struct FundBootInputs {
  std::optional<std::filesystem::path> data_folder;
  std::string contact;     // fund.contact
  std::string country;     // fund.country
  std::string cftc_token;  // fund.cftc_token (kept in the credential store)
  bool fund_off = false;
  bool fetch = true;
  std::vector<std::unique_ptr<fund::FundSource>> sources;  // empty: the program's own
  // With the program's own sources: every base address replaced by this one (a loopback
  // server standing in for every service); which sources are left out is still decided
  // by each one's own hosts.
  std::string one_server;
  std::shared_ptr<fund::FetchTransport> transport;  // none: HTTP
  std::shared_ptr<fund::FundClock> clock;           // none: the process clock
  const char* lc_all = nullptr;
  const char* lc_messages = nullptr;
  const char* lang = nullptr;
};

struct FundBootResult {
  std::shared_ptr<fund::FundHub> hub;  // none with --fund-off or when the hub could not start
  uint16_t country = 0;
  std::vector<uint8_t> dropped;  // sources left out at start
  std::string error;             // the start's failure text
};

// Drops the sources whose hosts the network refuses and the Hyperliquid source, then starts the hub
// with the rest in the list's order.
FundBootResult fund_boot_start(FundBootInputs in);

}  // namespace qx::app
