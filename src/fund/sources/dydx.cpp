// Answer of "/v4/perpetualMarkets":
//   {"markets":{"BTC-USD":{"ticker":"BTC-USD","status":"ACTIVE","oraclePrice":"43000.5",
//     "nextFundingRate":"0.0000125","openInterest":"1200.5",...},...}}
// Numbers are JSON numbers or numeric texts.
#include "fund/sources/dydx.hpp"

#include "fund/shared.hpp"
#include "fund/sources/common.hpp"

namespace qx::fund {
namespace {

constexpr std::string_view kHost = "indexer.dydx.trade";
constexpr int64_t kInterval = 60'000'000'000;

}  // namespace

DydxSource::DydxSource(std::string base, bool panel_gate) : base_(std::move(base)), panel_gate_(panel_gate) {}

std::vector<std::string_view> DydxSource::hosts() const {
  return {kHost};
}

std::string_view DydxSource::terms() const {
  return "dYdX's public indexer, no published data terms; its own apps exclude some countries. Off until you turn it "
         "on.";
}

std::vector<HostLimit> DydxSource::host_limits() const {
  return {{kHost, kHost, 1.0, 2.0}};
}

FundPlan DydxSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  // With the gate shut the plan carries no request, only a new look five seconds later, so a panel
  // that opens is noticed well before a full minute has gone by.
  if (deriv_panels_shut(panel_gate_)) {
    plan.next_due_ns = now_ns + kDerivGateWait;
    return plan;
  }
  plan.requests.push_back(source_get(base_ + "/v4/perpetualMarkets", 20000));
  plan.next_due_ns = now_ns + kInterval;
  return plan;
}

ParseResult DydxSource::parse(const FundRequest&, const FundResponse& response, int64_t now_ns,
                              core::FundBatch& batch) {
  auto doc = source_json_body(response.body);
  if (!doc) return std::unexpected(doc.error());
  const core::JsonValue* markets = doc->is_object() ? core::json_object_get(*doc, "markets") : nullptr;
  if (markets == nullptr || !markets->is_object()) return std::unexpected(FetchError::data("no markets"));
  const int64_t bucket = deriv_bucket(now_ns);
  // last_bucket starts empty, so the first answer counts as a new bucket. Funding goes through the
  // book on every answer, open interest once per bucket.
  const bool new_bucket = book_.last_bucket != bucket;
  for (const core::JsonMember& m : markets->obj) {
    const std::string_view name = m.key;
    // "BTC-USD" gives "BTC"; a name without a dash is taken whole, since substr accepts npos as
    // its length.
    const std::string coin = deriv_normalize_coin(name.substr(0, name.find('-')));
    if (!deriv_coin_wanted(coin)) continue;
    const core::JsonValue& v = m.value;
    const core::JsonValue* status = v.is_object() ? core::json_object_get(v, "status") : nullptr;
    if (status == nullptr || !status->is_string() || status->s != "ACTIVE") continue;
    const auto rate = deriv_number_field(v, "nextFundingRate");
    const auto price = deriv_number_field(v, "oraclePrice");
    const auto open = deriv_number_field(v, "openInterest");
    // Unwanted and inactive markets are passed over uncounted; an active one lacking any of the
    // three numbers counts as skipped.
    if (!rate || !price || !open) {
      ++batch.skipped;
      continue;
    }
    const DerivMarket market{63, "dydx", name, coin};
    book_.predicted(batch, market, now_ns, *rate);
    if (new_bucket) {
      // Open interest arrives in coins and is turned into notional here: 1200.5 coins at 43000.5
      // make 51,622,100.25.
      const auto e = deriv_open_interest_event(market, bucket, now_ns, *open * *price, *price);
      if (e)
        deriv_push(batch, *e, name);
      else
        ++batch.skipped;
    }
  }
  // Set after the loop because all markets share new_bucket. An answer that fails to parse returns
  // earlier and leaves the bucket open for the next one.
  if (new_bucket) book_.last_bucket = bucket;
  return {};
}

}  // namespace qx::fund
