// Any bytes as the answer of an XML feed, the reader picked by the first byte (the user's
// feeds, the status pages, the filing feed, the central banks' press feeds, the labour
// statistics and economic accounts feeds): parsed or refused with a text, never a crash;
// every event keeps its texts inside the batch.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "fund/sources/fuzz/batch_check.hpp"

#include "fund/sources/bea.hpp"
#include "fund/sources/bls.hpp"
#include "fund/sources/press.hpp"
#include "fund/sources/sec.hpp"
#include "fund/sources/statuspage.hpp"
#include "fund/sources/user_feeds.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::fund;
  if (size == 0) return 0;
  const uint8_t pick = data[0] % 8;
  FundResponse response;
  response.status = 200;
  response.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::unique_ptr<FundSource> source;
  FundRequest request;
  switch (pick) {
    case 0:
      source = std::make_unique<UserFeedsSource>();
      request.url = "https://feeds.example.org/rss";
      break;
    case 1:
      source = std::make_unique<StatusPageSource>();
      request.url = std::string(kKrakenStatusBase) + "/history.atom";
      break;
    case 2:
      source = std::make_unique<SecSource>();
      request.url = std::string(kSecWwwBase) + "/cgi-bin/browse-edgar?action=getcurrent&start=100";
      break;
    case 3:
      source = std::make_unique<EcbSource>();
      request.url = std::string(kEcbBase) + "/rss/press.html";
      break;
    case 4:
    case 5:
      source = std::make_unique<FedSource>();
      request.url = std::string(kFedBase) + (pick == 4 ? "/feeds/press_monetary.xml" : "/feeds/speeches.xml");
      break;
    case 6: {
      auto bls = std::make_unique<BlsSource>();
      bls->offer_file("bls.ics",
                      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20260109T133000Z\r\nSUMMARY:Employment "
                      "Situation\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                      0);
      source = std::move(bls);
      request.url = std::string(kBlsWebBase) + "/feed/bls_latest.rss";
      break;
    }
    default:
      source = std::make_unique<BeaSource>();
      request.url = std::string(kBeaBase) + "/rss/rss.xml";
      break;
  }
  qx::core::FundBatch batch;
  const int64_t now = 1'768'000'000'000'000'000;
  const auto r = source->parse(request, response, now, batch);
  if (!r && r.error().detail.empty()) std::abort();
  fuzz_check_batch(batch);
  uint32_t skipped = 0;
  const auto feed = read_filing_feed(response.body, &skipped);
  if (!feed && feed.error().empty()) std::abort();
  return 0;
}
