/*
 * Builds the whole set of fund sources in a fixed order and hands their ownership to the caller.
 * Both public functions run the same builder: one leaves every service at its own address, the
 * other puts a single base address in place of them all. The configuration changes only the CFTC
 * token and the mempool explorer; the other sources are made the same way whatever it holds.
 */
#include "fund/sources/registry.hpp"

#include "core/utf8.hpp"

#include "fund/calendar.hpp"
#include "fund/sources/altme.hpp"
#include "fund/sources/bea.hpp"
#include "fund/sources/bls.hpp"
#include "fund/sources/cftc.hpp"
#include "fund/sources/defillama.hpp"
#include "fund/sources/dydx.hpp"
#include "fund/sources/eurostat.hpp"
#include "fund/sources/gdelt.hpp"
#include "fund/sources/hyperliquid.hpp"
#include "fund/sources/krakenfut.hpp"
#include "fund/sources/mempool.hpp"
#include "fund/sources/nyfed.hpp"
#include "fund/sources/ons.hpp"
#include "fund/sources/options_feed.hpp"
#include "fund/sources/press.hpp"
#include "fund/sources/sec.hpp"
#include "fund/sources/statuspage.hpp"
#include "fund/sources/treasury.hpp"
#include "fund/sources/user_feeds.hpp"

namespace qx::fund {
namespace {

// White space of any kind: a pasted token or address may carry a no-break space.
std::string_view trim_blank(std::string_view s) {
  return core::trim_unicode_white(s);
}

// base: one address for every source, or empty for each service's own.
std::vector<std::unique_ptr<FundSource>> build(const FundSourceConfig& config, std::string_view base) {
  // A non-empty base wins over the service's own address, so a source with two addresses, such as
  // BlsSource, gets the same base twice. The result is an owned string, so no source depends on
  // the caller's view.
  const auto at = [&](std::string_view own) { return std::string(base.empty() ? own : base); };
  std::vector<std::unique_ptr<FundSource>> out;
  out.reserve(9);
  out.push_back(std::make_unique<CalendarSource>());
  out.push_back(std::make_unique<BlsSource>(at(kBlsWebBase), at(kBlsApiBase)));
  out.push_back(std::make_unique<BeaSource>(at(kBeaBase)));
  out.push_back(std::make_unique<FedSource>(at(kFedBase)));
  out.push_back(std::make_unique<NyfedSource>(at(kNyfedBase)));
  out.push_back(std::make_unique<TreasurySource>(at(kTreasuryBase)));
  out.push_back(std::make_unique<EcbSource>(at(kEcbBase)));
  out.push_back(std::make_unique<EurostatSource>(at(kEurostatBase)));
  out.push_back(std::make_unique<OnsSource>(at(kOnsBase)));
  out.push_back(std::make_unique<SecSource>(at(kSecWwwBase), at(kSecDataBase), true));
  out.push_back(std::make_unique<GdeltSource>(at(kGdeltBase), true));
  out.push_back(std::make_unique<StatusPageSource>(at(kCoinbaseStatusBase), at(kKrakenStatusBase)));
  // This source and the next take no address here, so a shared base does not reach them; the same
  // holds for CalendarSource.
  out.push_back(std::make_unique<UserFeedsSource>());
  out.push_back(std::make_unique<OptionsFeedSource>());
  out.push_back(std::make_unique<KrakenFutSource>(at(kKrakenFutBase), true));
  out.push_back(std::make_unique<HyperliquidSource>(at(kHyperliquidBase), true));
  out.push_back(std::make_unique<DydxSource>(at(kDydxBase), true));
  std::optional<std::string> token;
  // A token that is absent, empty or only white space is passed on as none.
  if (config.cftc_token && !trim_blank(*config.cftc_token).empty()) token = *config.cftc_token;
  out.push_back(std::make_unique<CftcSource>(at(kCftcBase), std::move(token)));
  const std::string_view explorer = config.mempool_base ? trim_blank(*config.mempool_base) : std::string_view{};
  // Exactly one MempoolSource is added either way. A configured explorer flips both flags even
  // when a base replaces its address, so the flags follow the configuration and not the address in
  // use.
  if (!explorer.empty())
    out.push_back(
        std::make_unique<MempoolSource>(base.empty() ? trim_base_address(explorer) : std::string(base), false, true));
  else
    out.push_back(std::make_unique<MempoolSource>(at(kMempoolBase), true, false));
  out.push_back(std::make_unique<DefillamaSource>(at(kDefillamaBase)));
  out.push_back(std::make_unique<AltmeSource>(at(kAltmeBase)));
  return out;
}

}  // namespace

std::vector<std::unique_ptr<FundSource>> fund_build_sources(const FundSourceConfig& config) {
  return build(config, {});
}

// An empty base gives the same result as fund_build_sources.
std::vector<std::unique_ptr<FundSource>> fund_build_sources_on(const FundSourceConfig& config, std::string_view base) {
  return build(config, base);
}

}  // namespace qx::fund
