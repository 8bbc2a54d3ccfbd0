// Every JSON source over the JSON test suite's documents: each answer is parsed or refused
// with a text, and a refused one leaves nothing in the batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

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
#include "fund/sources/sec.hpp"
#include "fund/sources/tests/source_helpers.hpp"
#include "fund/sources/treasury.hpp"

namespace qx::fund {
namespace {

// Runs each document of the suite through each source's parse and checks only the refusals: they
// need an error text and an empty event list. Whether a document is accepted is left open, since
// the sources differ in the shape they expect. A source that reads several kinds of answer is
// listed once per kind, with the request that selects it. The sources live through the whole run,
// so what one document leaves in them is still there for the next.
TEST(FundJsonSources, TestSuiteNeverCrashes) {
  const std::filesystem::path dir = net::test::shared_dir() / "testdata/json-test-suite/test_parsing";
  // Iterating over a missing directory would throw, so the test stops here and names the path.
  ASSERT_TRUE(std::filesystem::exists(dir)) << dir;
  struct Target {
    std::unique_ptr<FundSource> source;
    // Put into the request so that parse picks the right reader. "history" is no address but a
    // mark that the loop turns into a request body.
    std::string url;
  };
  std::vector<Target> targets;
  targets.push_back({std::make_unique<AltmeSource>(), ""});
  targets.push_back({std::make_unique<DefillamaSource>(), ""});
  targets.push_back({std::make_unique<DydxSource>(), ""});
  for (const char* p : {"/api/v1/fees/recommended", "/api/v1/difficulty-adjustment", "/api/v1/mining/hashrate/3d"})
    targets.push_back({std::make_unique<MempoolSource>(), std::string(kMempoolBase) + p});
  targets.push_back({std::make_unique<NyfedSource>(), ""});
  targets.push_back({std::make_unique<EurostatSource>(), ""});
  targets.push_back({std::make_unique<OnsSource>(), ""});
  targets.push_back({std::make_unique<TreasurySource>(), std::string(kTreasuryBase) + "/TA_WS/securities/upcoming"});
  targets.push_back({std::make_unique<TreasurySource>(), std::string(kTreasuryBase) + "/TA_WS/securities/auctioned"});
  for (const char* p : {"/tickers", "/historical-funding-rates?symbol=PF_XBTUSD", "/history?symbol=PF_ETHUSD"})
    targets.push_back({std::make_unique<KrakenFutSource>(), std::string(kKrakenFutBase) + "/derivatives/api/v3" + p});
  targets.push_back({std::make_unique<HyperliquidSource>(), ""});
  targets.push_back({std::make_unique<HyperliquidSource>(), "history"});
  targets.push_back({std::make_unique<CftcSource>(), std::string(kCftcBase) + "/resource/gpe5-46if.json?$select=x"});
  targets.push_back({std::make_unique<GdeltSource>(), ""});
  targets.push_back({std::make_unique<SecSource>(), std::string(kSecWwwBase) + "/files/company_tickers_exchange.json"});
  targets.push_back({std::make_unique<SecSource>(), std::string(kSecDataBase) + "/submissions/CIK0000000320.json"});
  targets.push_back({std::make_unique<BeaSource>(), std::string(kBeaBase) + "/API/signup/release_dates.json"});
  targets.push_back(
      {std::make_unique<BlsSource>(), std::string(kBlsApiBase) + "/publicAPI/v1/timeseries/data/LNS14000000"});
  targets.push_back({std::make_unique<OptionsFeedSource>(), ""});
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Binary mode, so that broken encodings and odd line ends reach the parser unchanged.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    ++files;
    for (Target& t : targets) {
      FundRequest req;
      req.url = t.url;
      // Hyperliquid tells its answers apart by the body of the request.
      if (t.url == "history") req.body = "{\"type\":\"fundingHistory\",\"coin\":\"BTC\"}";
      // A new batch each time, so events found after a refusal can only come from this answer.
      core::FundBatch b;
      const auto r = t.source->parse(req, test::answer(ss.str()), 1'798'452'000'000'000'000, b);
      if (!r) {
        EXPECT_FALSE(r.error().detail.empty()) << entry.path();
        EXPECT_TRUE(b.events.empty()) << entry.path();
      }
    }
  }
  // Keeps an empty or cut-down directory from passing without testing anything.
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace qx::fund
