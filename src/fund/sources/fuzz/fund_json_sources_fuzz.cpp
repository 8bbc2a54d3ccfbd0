// Any bytes as the answer of a JSON source, the source picked by the first byte: parsed or
// refused with a text, never a crash; every event it makes has its texts inside the batch
// and no value field holding a wrapped number. The positioning rows are also read through
// the generic tree, which must give the same result, events, texts and skips.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "fund/sources/fuzz/batch_check.hpp"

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
#include "fund/sources/sec.hpp"
#include "fund/sources/treasury.hpp"

// The first byte chooses a source and a request to go with it, and the remaining bytes become the
// body of a 200 response. One parse call fills a fresh batch, and the checks after it run whether
// the parse succeeded or failed, so a refused answer must leave the batch consistent too. A broken
// rule ends in abort, which the fuzzer reports as a crash. Source, request and batch are built
// anew on each call, so a failing input can be replayed alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::fund;
  if (size == 0) return 0;
  // Picks run from 0 to 23; a first byte of 41, for example, gives 17. Picks 3 to 6 have no case
  // label and reach the default branch, which indexes a four-entry table, so a new source needs a
  // larger modulus and its own label.
  const uint8_t pick = data[0] % 24;
  FundResponse response;
  response.status = 200;
  // An input of one byte gives an empty body; the subtraction cannot wrap because size 0 has
  // already returned.
  response.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::unique_ptr<FundSource> source;
  FundRequest request;
  static const char* const kMempoolPaths[] = {"/api/v1/fees/recommended", "/api/v1/difficulty-adjustment",
                                              "/api/v1/mining/hashrate/3d", "/api/blocks/tip/height"};
  switch (pick) {
    case 0:
      source = std::make_unique<AltmeSource>();
      break;
    case 1:
      source = std::make_unique<DefillamaSource>();
      break;
    case 2:
      source = std::make_unique<DydxSource>();
      break;
    case 9:
      source = std::make_unique<NyfedSource>();
      break;
    case 10:
      source = std::make_unique<EurostatSource>();
      break;
    case 14:
      source = std::make_unique<OnsSource>();
      break;
    case 15:
    case 16:
      source = std::make_unique<TreasurySource>();
      request.url = std::string(kTreasuryBase) + (pick == 15 ? "/TA_WS/securities/upcoming?format=json"
                                                             : "/TA_WS/securities/auctioned?format=json&days=2");
      break;
    case 11:
    case 12:
    case 13: {
      static const char* const kKraken[] = {"/tickers", "/historical-funding-rates?symbol=PF_XBTUSD",
                                            "/history?symbol=PF_ETHUSD"};
      source = std::make_unique<KrakenFutSource>();
      request.url = std::string(kKrakenFutBase) + "/derivatives/api/v3" + kKraken[pick - 11];
      break;
    }
    case 7:
    case 8: {
      auto h = std::make_unique<HyperliquidSource>();
      // The whole request comes from info_request because this parser tells its two answers apart
      // by the request body, not by the url, and reads the coin name back from it.
      request = h->info_request(pick == 7 ? "{\"type\":\"metaAndAssetCtxs\"}"
                                          : "{\"type\":\"fundingHistory\",\"coin\":\"BTC\",\"startTime\":1}");
      source = std::move(h);
      break;
    }
    case 17:
      source = std::make_unique<CftcSource>();
      request.url = std::string(kCftcBase) + "/resource/72hh-3qpy.json?$select=x";
      break;
    case 18:
      source = std::make_unique<GdeltSource>();
      break;
    case 19:
    case 20:
      source = std::make_unique<SecSource>();
      request.url = std::string(kSecWwwBase) +
                    (pick == 19 ? "/files/company_tickers_exchange.json" : "/submissions/CIK0000000320.json");
      break;
    case 21:
      source = std::make_unique<BeaSource>();
      request.url = std::string(kBeaBase) + "/API/signup/release_dates.json";
      break;
    case 22:
    case 23: {
      auto bls = std::make_unique<BlsSource>();
      // The calendar is handed over before parse runs. Its one entry, 13:30:00 UTC on 9 January
      // 2026, lies 45 seconds before the clock value used for picks 17 and up.
      bls->offer_file("bls.ics",
                      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20260109T133000Z\r\nSUMMARY:Employment "
                      "Situation\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                      0);
      source = std::move(bls);
      request.url =
          std::string(kBlsApiBase) + "/publicAPI/v1/timeseries/data/" + (pick == 22 ? "LNS14000000" : "CES0000000001");
      break;
    }
    default:
      source = std::make_unique<MempoolSource>();
      // Only picks 3 to 6 get here, so the index stays within 0 to 3.
      request.url = std::string(kMempoolBase) + kMempoolPaths[pick - 3];
      break;
  }
  qx::core::FundBatch batch;
  const int64_t now = pick >= 17 ? 1'767'965'445'000'000'000 : 1'798'452'000'000'000'000;
  const auto r = source->parse(request, response, now, batch);
  if (!r && r.error().detail.empty()) std::abort();
  if (pick == 17) {
    // A second, new source does the tree reading, so both readers start from the same empty state
    // and the dates compared at the end come from this answer alone.
    CftcSource tree;
    qx::core::FundBatch t;
    const auto rt = tree.parse_through_tree(request, response, now, t);
    // The error texts are compared only once both readings are known to have failed, since reading
    // the error of a successful result is not allowed.
    if (rt.has_value() != r.has_value() || (!r && rt.error().detail != r.error().detail)) std::abort();
    // The event counts are compared before std::equal, which would otherwise read past the end of
    // a shorter batch. Events are compared byte for byte, so a difference in any field counts.
    if (t.skipped != batch.skipped || t.text != batch.text || t.body != batch.body ||
        t.events.size() != batch.events.size() ||
        !std::equal(t.events.begin(), t.events.end(), batch.events.begin(),
                    [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; }) ||
        tree.latest_dates() != static_cast<CftcSource&>(*source).latest_dates())
      std::abort();
  }
  fuzz_check_batch(batch);
  for (const auto& e : batch.events)
    if (e.source != source->id()) std::abort();
  return 0;
}
